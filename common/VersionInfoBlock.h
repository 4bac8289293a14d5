// The standard version-information block (VS_VERSIONINFO) and the name queries made on it. The
// block is a tree of nodes: WORD wLength, WORD wValueLength, WORD wType (1 text, 0 binary), the key
// in UTF-16 with its NUL, padding to 4 bytes, the value, padding, and the children, each 4-aligned
// from the block's start. All parsing is bounds-checked: a damaged block answers fewer queries.
#pragma once

#include "MiscRefs.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace versioninfo {

// True when the bytes start with a node keyed "VS_VERSION_INFO" (letter case ignored).
bool IsVersionBlock(std::span<const uint8_t> block);

// The value bytes of the node named by path: backslash-separated keys from the root, matched without
// regard to ASCII letter case ("\" alone is the root's fixed info). A text value spans its declared
// characters, a binary value its declared bytes, both cut at the node's end.
std::optional<std::span<const uint8_t>> QueryValue(std::span<const uint8_t> block, std::string_view path);

// The text of the node named by path, read up to its terminating NUL (or the node's end).
std::optional<std::u16string> QueryText(std::span<const uint8_t> block, std::string_view path);

// Fills Info from a block: the first "\VarFileInfo\Translation" entry picks the string table
// "StringFileInfo\<language><code page>\" (each "%.4x"); each key found there replaces its field,
// the others keep their value.
void ReadVersionStrings(std::span<const uint8_t> block, TFileVersionInfo& Info);

} // namespace versioninfo
