// Feeds arbitrary data to the Shrink, Reduce and Implode decoders. Input layout: a selector byte
// (bits 0-1: 0 Shrink, 1 Reduce, 2-3 Implode; bits 2-3: Reduce factor - 1, or Implode flag bits 1-2;
// bit 7: read in pieces of 1 + bits 4-6 bytes), the output limit in bytes (16-bit little-endian,
// times 16, plus 1), then the compressed data.
#include "LegacyDecoders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

class FuzzInput : public unzip::CompressedInput {
public:
    FuzzInput(const uint8_t* data, size_t size, size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
    size_t Read(uint8_t* buffer, size_t max) override {
        const size_t n = std::min({max, chunk_, size_ - pos_});
        if (n > 0)
            std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_, chunk_, pos_ = 0;
};

class CountingOutput : public unzip::DecodedOutput {
public:
    void Write(const uint8_t* data, size_t size) override {
        if (size == 0 || size > 32768)
            std::abort();
        volatile uint8_t touch = data[0] ^ data[size - 1]; // the whole block must be readable
        (void)touch;
        total += size;
    }
    uint64_t total = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t selector = data[0];
    const uint64_t limit = static_cast<uint64_t>(data[1] | data[2] << 8) * 16 + 1; // up to ~1 MiB
    const size_t chunk = (selector & 0x80) ? 1 + ((selector >> 4) & 0x07) : 4096;
    FuzzInput in(data + 3, size - 3, chunk);
    CountingOutput out;
    switch (selector & 0x03) {
    case 0:
        unzip::Unshrink(in, out, limit);
        break;
    case 1:
        unzip::Unreduce(in, out, limit, 1 + ((selector >> 2) & 0x03));
        break;
    default:
        unzip::Explode(in, out, limit, static_cast<uint16_t>((selector >> 1) & 0x06));
        break;
    }
    if (out.total > limit)
        std::abort();
    return 0;
}
