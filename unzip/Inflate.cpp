#include "Inflate.h"

#include "Exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <libdeflate.h>
#include <new>
#include <sys/mman.h>
#include <zlib.h>

namespace unzip {

namespace {
constexpr uint64_t kWholeInMax = 16u << 20, kWholeOutMax = 24u << 20;
}

void InflateStream(CompressedInput& in, DecodedOutput& out, uint8_t* inBlock, uint8_t* outBlock) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        throw EZCompressionError("error");
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};
    size_t fill = 0;
    bool inputEnded = false;
    for (;;) {
        if (zs.avail_in == 0 && !inputEnded) {
            zs.avail_in = static_cast<uInt>(in.Read(inBlock, kDataBlock));
            zs.next_in = inBlock;
            inputEnded = zs.avail_in == 0;
        }
        zs.next_out = outBlock + fill;
        zs.avail_out = static_cast<uInt>(kDataBlock - fill);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        fill = kDataBlock - zs.avail_out;
        if (fill == kDataBlock || ret == Z_STREAM_END) {
            out.Write(outBlock, fill);
            fill = 0;
        }
        if (ret == Z_STREAM_END)
            return;
        if (ret == Z_BUF_ERROR && zs.avail_in == 0 && inputEnded) {
            // The compressed data ended inside the stream: keep what was decoded and let the CRC
            // check judge the entry.
            out.Write(outBlock, fill);
            return;
        }
        if (ret < 0)
            throw EZCompressionError("error");
    }
}

void WholeInflater::Buffer::Free::operator()(uint8_t* p) const {
    std::free(p);
}

uint8_t* WholeInflater::Buffer::reserve(size_t n) {
    if (n <= capacity)
        return data.get();
    constexpr size_t kHugePage = 2u << 20;
    const bool huge = n >= kHugePage;
    const size_t size = huge ? (n + kHugePage - 1) / kHugePage * kHugePage : n;
    data.reset(); // before the new one: the two need not be held at once
    capacity = 0;
    auto* p = static_cast<uint8_t*>(huge ? std::aligned_alloc(kHugePage, size) : std::malloc(size));
    if (!p)
        throw std::bad_alloc();
    if (huge)
        ::madvise(p, size, MADV_HUGEPAGE); // a hint: without huge pages the buffer works as well
    data.reset(p);
    capacity = size;
    return p;
}

WholeInflater::WholeInflater()
    : decompressor_(libdeflate_alloc_decompressor(), libdeflate_free_decompressor) {}

WholeInflater::~WholeInflater() = default;

bool WholeInflater::Suits(uint64_t compressed, uint64_t uncompressed, uint64_t present) {
    return uncompressed > 0 && uncompressed <= kWholeOutMax && compressed <= kWholeInMax &&
           compressed <= present && uncompressed <= compressed * kDeflateMaxRatio + 1024;
}

bool WholeInflater::Inflate(EntryInput& in, EntryOutput& out) {
    const EntryInput::Mark start = in.Here();
    // In one read; the input hook runs for each block afterwards, as Read would have run it.
    const size_t total = static_cast<size_t>(in.Left());
    uint8_t* src = in_.reserve(total);
    const size_t got = in.ReadSpan(src, total);
    for (size_t p = 0; p < total; p += kDataBlock) {
        in.RunBeforeReadHook();
        if (p + std::min(kDataBlock, total - p) > got)
            throw EFatalUnzipError("Premature end of file reached");
    }
    const size_t capacity = static_cast<size_t>(out.AnnouncedSize());
    uint8_t* dst = out_.reserve(capacity);
    size_t used = 0, produced = 0;
    if (!decompressor_ || libdeflate_deflate_decompress_ex(decompressor_.get(), src, got, dst, capacity,
                                                           &used, &produced) != LIBDEFLATE_SUCCESS) {
        in.Rewind(start);
        return false;
    }
    // The input was read (and events pumped) before any output; pump again between the output
    // blocks so a cancel requested from a progress handler still stops this entry. The blocks go
    // to the file a span at a time.
    for (size_t span = 0; span < produced; span += kIoSpan) {
        const size_t spanEnd = std::min(produced, span + kIoSpan);
        out.WriteAhead(dst + span, spanEnd - span, kDataBlock);
        for (size_t p = span; p < spanEnd; p += kDataBlock) {
            if (p > 0)
                in.RunBeforeReadHook();
            out.Write(dst + p, std::min(kDataBlock, produced - p));
        }
    }
    return true;
}

} // namespace unzip
