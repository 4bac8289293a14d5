// The versions of the binary table stream that changed its layout; a reader branches on them.
#pragma once

namespace streamversion {

// A stream whose byte after the signature is a list start has no version item: the oldest layout.
inline constexpr int kNoVersionItem = 100;
// The index definition list follows the field definitions.
inline constexpr int kIndexDefinitions = 200;
// A record is a list of versions, each starting with its status.
inline constexpr int kRecordLists = 230;
// Every entry starts with a null flag.
inline constexpr int kNullFlags = 249;
// A field definition carries its kind.
inline constexpr int kFieldKind = 250;
// A field definition carries its default expression; the version the writer writes.
inline constexpr int kDefaultExpression = 251;
inline constexpr int kWritten = kDefaultExpression;

} // namespace streamversion
