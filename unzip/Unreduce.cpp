// Reduce (methods 2-5, compression factors 1-4): a byte stream coded with per-byte "follower sets"
// (each byte value predicts up to 32 likely successors), which after decoding is a run-length style
// stream where DLE (144) introduces a (length, distance) copy from the last 4 KiB of output.
#include "LegacyDecoderIo.h"
#include "LegacyDecoders.h"

#include <array>

namespace unzip {
namespace {

constexpr uint8_t kDle = 144;
constexpr uint32_t kMaxFollowers = 32;

struct FollowerSet {
    uint8_t count = 0;
    uint8_t indexBits = 0; // bits needed for an index below `count`, at least 1
    std::array<uint8_t, kMaxFollowers> bytes{};
};

uint8_t indexBitsFor(uint32_t count) {
    uint8_t bits = 1;
    while ((1u << bits) < count)
        ++bits;
    return bits;
}

// Reads the sets, stored from S(255) down to S(0); false when the data is cut short or a set claims
// more than 32 members.
bool readFollowerSets(detail::LegacyBitReader& reader, std::array<FollowerSet, 256>& sets) {
    for (int j = 255; j >= 0; --j) {
        FollowerSet& set = sets[j];
        const uint32_t count = reader.bits(6);
        if (reader.overrun() || count > kMaxFollowers)
            return false;
        set.count = static_cast<uint8_t>(count);
        set.indexBits = indexBitsFor(count);
        for (uint32_t i = 0; i < count; ++i)
            set.bytes[i] = static_cast<uint8_t>(reader.bits(8));
        if (reader.overrun())
            return false;
    }
    return true;
}

} // namespace

void Unreduce(CompressedInput& in, DecodedOutput& out, uint64_t uncompressedSize, int factor) {
    detail::LegacyBitReader reader(in);
    detail::LegacyOutput output(out, uncompressedSize);
    if (factor < 1 || factor > 4 || output.done()) {
        output.flush();
        return;
    }
    std::array<FollowerSet, 256> sets;
    if (!readFollowerSets(reader, sets)) {
        output.flush();
        return;
    }

    // The length takes the low (8 - factor) bits of the byte after DLE; its high bits are the high
    // byte of the distance. An all-ones length field means one more length byte follows.
    const uint32_t lengthMask = (1u << (8 - factor)) - 1;
    uint8_t last = 0;
    int state = 0;
    uint32_t v = 0, length = 0;

    while (!output.done()) {
        // The follower-set layer yields one byte C.
        const FollowerSet& set = sets[last];
        uint32_t c;
        if (set.count == 0 || reader.bits(1) != 0) {
            c = reader.bits(8);
        } else {
            const uint32_t index = reader.bits(set.indexBits);
            if (index >= set.count)
                break;
            c = set.bytes[index];
        }
        if (reader.overrun())
            break;
        last = static_cast<uint8_t>(c);

        switch (state) {
        case 0:
            if (c != kDle)
                output.put(static_cast<uint8_t>(c));
            else
                state = 1;
            break;
        case 1:
            if (c != 0) {
                v = c;
                length = v & lengthMask;
                state = length == lengthMask ? 2 : 3;
            } else {
                output.put(kDle);
                state = 0;
            }
            break;
        case 2:
            length += c;
            state = 3;
            break;
        default: {
            const uint32_t distance = (v >> (8 - factor)) * 256 + c + 1;
            output.copy(distance, length + 3);
            state = 0;
            break;
        }
        }
    }
    output.flush();
}

} // namespace unzip
