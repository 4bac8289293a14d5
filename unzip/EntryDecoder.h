// Decoding one entry's data: the compression method chooses the middle stage between the input
// (archive bytes, decrypted) and the output (size check, file, CRC-32, progress).
#pragma once

#include "EntryInput.h"
#include "EntryOutput.h"
#include "Inflate.h"

#include <cstdint>
#include <vector>

namespace unzip {

// The run's decoding buffers, allocated once per run.
struct DecodeBuffers {
    std::vector<uint8_t> in = std::vector<uint8_t>(kDataBlock);
    std::vector<uint8_t> out = std::vector<uint8_t>(kDataBlock);
    std::vector<uint8_t> span; // kIoSpan bytes once a stored entry needs them
    WholeInflater whole;
};

enum class DecodeEnd {
    Normal,
    TooLong,      // more data than announced (EBiggerThanUncompressed, absorbed here)
    UnknownMethod // nothing was decoded
};

// Decodes by method (0 stored, 1 Shrink, 2-5 Reduce, 6 Implode, 8 Deflate). presentInArchive is how
// many compressed bytes the archive really holds from the data's start. Any other failure (damaged
// data, a short archive, a short write, a cancel) leaves as an exception.
DecodeEnd DecodeEntryData(uint16_t method, uint16_t flags, EntryInput& in, EntryOutput& out,
                          DecodeBuffers& buffers, uint64_t presentInArchive);

} // namespace unzip
