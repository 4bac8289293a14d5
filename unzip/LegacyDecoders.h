// Decoders for the old PKZIP methods: Shrink (1), Reduce (2-5) and Implode (6).
#pragma once

#include <cstddef>
#include <cstdint>

namespace unzip {

// Pulls compressed bytes; Read returns 0 when the entry's data is used up.
class CompressedInput {
public:
    virtual ~CompressedInput() = default;
    virtual size_t Read(uint8_t* buffer, size_t max) = 0;
};

// Receives decoded blocks of at most 32768 bytes.
class DecodedOutput {
public:
    virtual ~DecodedOutput() = default;
    virtual void Write(const uint8_t* data, size_t size) = 0;
};

// Each decoder stops when it has produced uncompressedSize bytes or the input is used up; corrupt
// input never reads or writes out of bounds and never loops forever (it stops; the caller's CRC check
// then fails the entry). They allocate a bounded work area (no more than ~64 KiB + tables).
void Unshrink(CompressedInput& in, DecodedOutput& out, uint64_t uncompressedSize);
void Unreduce(CompressedInput& in, DecodedOutput& out, uint64_t uncompressedSize, int factor); // 1..4
void Explode(CompressedInput& in, DecodedOutput& out, uint64_t uncompressedSize, uint16_t generalFlags);

} // namespace unzip
