// Deflate decoding of an entry's data, two ways: streaming through zlib (any size, bounded memory),
// and in one piece through libdeflate (about twice as fast) for entries that fit the memory bound.
#pragma once

#include "EntryInput.h"
#include "EntryOutput.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct libdeflate_decompressor;

namespace unzip {

// Deflate's largest possible expansion is 1032:1, so a size claim beyond it cannot be honest.
inline constexpr uint64_t kDeflateMaxRatio = 1032;

// Raw inflate (window bits -15) from in to out, through the caller's two kDataBlock-byte buffers.
// Corrupt data raises EZCompressionError "error"; data that ends inside the stream keeps what was
// decoded (the CRC check then judges the entry); bytes after the end of the stream are ignored.
void InflateStream(CompressedInput& in, DecodedOutput& out, uint8_t* inBlock, uint8_t* outBlock);

// Buffers for whole-entry decoding, reused across the entries of a run.
class WholeInflater {
public:
    WholeInflater();
    ~WholeInflater();
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;

    // Whether an entry of these sizes goes the whole way: both within the memory bound (16 MiB in,
    // 24 MiB out, 40 MiB for the run), the input present in the archive, and the claim plausible.
    static bool Suits(uint64_t compressed, uint64_t uncompressed, uint64_t presentInArchive);

    // Decodes the whole entry in memory. On any doubt (damaged or truncated data, more output than
    // announced) it returns false with the input rewound, and the streaming decoder decides.
    bool Inflate(EntryInput& in, EntryOutput& out);

private:
    // Grows, never clears. Large buffers sit on huge pages: each fresh 4 KiB page would otherwise
    // cost a page fault on first touch, a large share of decoding an entry of several megabytes.
    struct Buffer {
        struct Free {
            void operator()(uint8_t* p) const;
        };
        std::unique_ptr<uint8_t, Free> data;
        size_t capacity = 0;
        uint8_t* reserve(size_t n);
    };
    Buffer in_, out_;
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor_;
};

} // namespace unzip
