// The last stage of decoding an entry: each decoded block is checked against the announced size
// (EBiggerThanUncompressed "File is larger than uncompressed size!" past it), written to the output
// file (ECantWriteUCF "Cant write uncompressed file" on a short write), added to the CRC-32 and
// reported as progress.
#pragma once

#include "LegacyDecoders.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class TBufferedFileStream;

namespace unzip {

class EntryOutput final : public DecodedOutput {
public:
    EntryOutput(TBufferedFileStream& file, uint64_t uncompressedSize)
        : file_(file), size_(uncompressedSize) {}

    // Called after every block with its length.
    void AfterEachBlock(std::function<void(size_t)> hook) { afterBlock_ = std::move(hook); }

    void Write(const uint8_t* data, size_t size) override;
    // Puts the next blocks (of blockSize bytes, the last one maybe shorter) in the file at once, ahead
    // of their Write calls, which then check, count and report each block without writing it again.
    // Only blocks within the announced size go; a block the file did not take in full fails in its
    // Write as a refused write does there.
    void WriteAhead(const uint8_t* data, size_t size, size_t blockSize);

    uint64_t Written() const { return written_; }
    uint64_t AnnouncedSize() const { return size_; }
    uint32_t Crc() const { return ~crcRegister_; }

private:
    TBufferedFileStream& file_;
    uint64_t size_;
    uint64_t written_ = 0;
    uint64_t ahead_ = 0;      // bytes in the file beyond written_, put there by WriteAhead
    bool aheadShort_ = false; // the file took fewer bytes than WriteAhead gave it
    uint32_t crcRegister_ = 0xFFFFFFFF;
    std::function<void(size_t)> afterBlock_;
};

} // namespace unzip
