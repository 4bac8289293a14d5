// Internal to the legacy decoders: a least-significant-bit-first reader over CompressedInput and a
// 32 KiB output window that hands full blocks to DecodedOutput.
#pragma once

#include "LegacyDecoders.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace unzip::detail {

class LegacyBitReader {
public:
    explicit LegacyBitReader(CompressedInput& in) : in_(in) {}

    // Takes n bits (0..24), first bit in the low position. Past the end of the input it returns 0 and
    // sets overrun(); a decoder checks that after each symbol and stops without using it.
    uint32_t bits(int n) {
        while (count_ < n) {
            if (pos_ == size_ && !refill()) {
                overrun_ = true;
                return 0;
            }
            buffer_ |= static_cast<uint32_t>(bytes_[pos_++]) << count_;
            count_ += 8;
        }
        const uint32_t value = buffer_ & ((1u << n) - 1);
        buffer_ = n == 32 ? 0 : buffer_ >> n;
        count_ -= n;
        return value;
    }

    bool overrun() const { return overrun_; }

private:
    bool refill() {
        if (ended_)
            return false;
        size_ = in_.Read(bytes_.data(), bytes_.size());
        if (size_ > bytes_.size()) // a source that claims more than it was given is not trusted
            size_ = bytes_.size();
        pos_ = 0;
        ended_ = size_ == 0;
        return !ended_;
    }

    CompressedInput& in_;
    std::array<uint8_t, 4096> bytes_{};
    size_t pos_ = 0, size_ = 0;
    uint32_t buffer_ = 0;
    int count_ = 0;
    bool ended_ = false, overrun_ = false;
};

// Output bytes go into a zero-filled circular window of 32 KiB; each time it fills, the block is
// handed on. Back references reach at most 8 KiB, so a reference before the start of the output reads
// window slots that were never written, i.e. the zeros the formats ask for.
class LegacyOutput {
public:
    static constexpr size_t kWindowSize = 32768;

    LegacyOutput(DecodedOutput& out, uint64_t limit)
        : out_(out), window_(std::make_unique<uint8_t[]>(kWindowSize)), limit_(limit) {}

    bool done() const { return written_ >= limit_; }

    void put(uint8_t b) {
        window_[pos_++] = b;
        ++written_;
        if (pos_ == kWindowSize) {
            out_.Write(window_.get() + flushed_, kWindowSize - flushed_);
            pos_ = flushed_ = 0;
        }
    }

    // Copies length bytes from distance bytes back (distance 1 = the last byte); stops at the limit.
    void copy(uint32_t distance, uint32_t length) {
        size_t from = (pos_ + kWindowSize - (distance & (kWindowSize - 1))) & (kWindowSize - 1);
        for (uint32_t i = 0; i < length && !done(); ++i) {
            put(window_[from]);
            from = (from + 1) & (kWindowSize - 1);
        }
    }

    // Hands on whatever is waiting; called once when decoding stops.
    void flush() {
        if (pos_ > flushed_) {
            out_.Write(window_.get() + flushed_, pos_ - flushed_);
            flushed_ = pos_;
        }
    }

private:
    DecodedOutput& out_;
    std::unique_ptr<uint8_t[]> window_;
    size_t pos_ = 0, flushed_ = 0;
    uint64_t written_ = 0, limit_;
};

} // namespace unzip::detail
