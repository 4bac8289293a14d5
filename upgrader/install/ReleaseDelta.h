// Only what changed: the entries of a release's package that the application folder lacks, fetched
// as byte ranges of the package and put together as a package of their own.
//
// A file or link of the record counts as present when the folder holds it exactly: same kind, link
// text or size and SHA-256, same permission bits. Everything else, and always the manifest, is
// fetched: each entry's local header and stored data, [offset, offset + header + compressed), with
// neighbours closer than a gap joined into one span, so many small changes cost few requests. The
// spans arrive in one file (never in memory); the entries are taken out of it, each checked against
// the record (name, method, inflated size and SHA-256), and written as a package that the ordinary
// whole-or-nothing extraction installs. The files it leaves alone are already what a full install
// would write.
#pragma once

#include "ReleaseRecord.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TDeltaSpan {
    uint64_t First = 0, Last = 0; // bytes of the package, inclusive
};

struct TDeltaPlan {
    std::vector<size_t> Entries; // indices into the record's files, in package order
    std::vector<TDeltaSpan> Spans;
    uint64_t Bytes = 0; // what the spans hold together
};

// Spans closer than this are fetched as one: a request costs more than a few KiB of bytes between.
constexpr uint64_t kDeltaCoalesceGap = 64 << 10;

// Spans asked for in one request when the server answers several ranges at once: a Range header of
// this many stays far below the 8 KiB that servers commonly allow for a header line.
constexpr size_t kRangesPerRequest = 64;

TDeltaPlan PlanDelta(const TReleaseRecord& record, const std::filesystem::path& appFolder,
                     uint64_t coalesceGap = kDeltaCoalesceGap);

// Builds the package of the planned entries from spansFile (the spans' bytes one after another, in
// plan order) into package. Empty on success, else what did not match the record.
std::string AssembleDeltaPackage(const TReleaseRecord& record, const TDeltaPlan& plan,
                                 const std::filesystem::path& spansFile,
                                 const std::filesystem::path& package);
