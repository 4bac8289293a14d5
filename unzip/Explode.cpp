// Implode (method 6): an LZ77 stream over a 4 KiB or 8 KiB window (general flag bit 1) whose
// literals, lengths and distance high bits are coded with Shannon-Fano trees (three trees with
// literals, two without: general flag bit 2), stored at the start of the data as run-length coded bit
// lengths.
//
// The codes are built as the format prescribes (from the longest length down, incrementing by
// 2^(16 - length)) and put into an explicit binary tree walked one input bit at a time. Lengths that
// do not describe a prefix code make the tree invalid and decoding stops before any output.
#include "LegacyDecoderIo.h"
#include "LegacyDecoders.h"
#include "ZipFormat.h"

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>

namespace unzip {
namespace {

constexpr int kMaxBitLength = 16;

class ShannonFanoTree {
public:
    // Reads a tree of `symbolCount` (64 or 256) symbols; false when the data is short or invalid.
    bool read(detail::LegacyBitReader& reader, int symbolCount) {
        std::array<uint8_t, 256> lengths{};
        const uint32_t byteCount = reader.bits(8) + 1;
        int filled = 0;
        for (uint32_t i = 0; i < byteCount; ++i) {
            const uint32_t b = reader.bits(8);
            const int count = static_cast<int>(b >> 4) + 1;
            const int length = static_cast<int>(b & 0x0F) + 1;
            if (reader.overrun() || filled + count > symbolCount)
                return false;
            std::fill_n(lengths.begin() + filled, count, static_cast<uint8_t>(length));
            filled += count;
        }
        return filled == symbolCount && build(lengths.data(), symbolCount);
    }

    // Decodes one symbol; returns -1 on a code the tree lacks (the reader's overrun is checked by the
    // caller).
    int decode(detail::LegacyBitReader& reader) const {
        int node = 0;
        for (int depth = 0; depth < kMaxBitLength; ++depth) {
            node = nodes_[node].child[reader.bits(1)];
            if (node <= 0)
                return -1;
            if (nodes_[node].symbol >= 0)
                return nodes_[node].symbol;
        }
        return -1;
    }

private:
    struct Node {
        int16_t child[2] = {0, 0}; // 0: absent (the root is never a child)
        int16_t symbol = -1;
    };

    bool build(const uint8_t* lengths, int symbolCount) {
        // Stable sort by length keeps equal lengths in their stored order.
        std::array<int, 256> order{};
        std::iota(order.begin(), order.begin() + symbolCount, 0);
        std::stable_sort(order.begin(), order.begin() + symbolCount,
                         [&](int a, int b) { return lengths[a] < lengths[b]; });

        nodeCount_ = 1;
        nodes_[0] = Node{};
        uint32_t code = 0, increment = 0;
        int lastLength = 0;
        for (int i = symbolCount - 1; i >= 0; --i) {
            code += increment;
            const int symbol = order[i];
            const int length = lengths[symbol];
            if (length != lastLength) {
                lastLength = length;
                increment = 1u << (kMaxBitLength - length);
            }
            if (code > 0xFFFF) // lengths over-subscribe the code space
                return false;
            // The code's top `length` bits, most significant first, are the bits as read.
            if (!insert(code >> (kMaxBitLength - length), length, symbol))
                return false;
        }
        return true;
    }

    bool insert(uint32_t code, int length, int symbol) {
        int node = 0;
        for (int bit = length - 1; bit >= 0; --bit) {
            if (nodes_[node].symbol >= 0)
                return false;
            const int side = (code >> bit) & 1;
            int next = nodes_[node].child[side];
            if (next == 0) {
                if (nodeCount_ >= static_cast<int>(nodes_.size()))
                    return false;
                next = nodeCount_++;
                nodes_[next] = Node{};
                nodes_[node].child[side] = static_cast<int16_t>(next);
            }
            node = next;
        }
        if (nodes_[node].symbol >= 0 || nodes_[node].child[0] != 0 || nodes_[node].child[1] != 0)
            return false;
        nodes_[node].symbol = static_cast<int16_t>(symbol);
        return true;
    }

    // A prefix code of at most 256 symbols has at most 255 inner nodes; the slack covers the
    // over-long paths of an incomplete code (still bounded by 256 codes of 16 bits).
    std::array<Node, 256 * kMaxBitLength + 1> nodes_{};
    int nodeCount_ = 1;
};

} // namespace

void Explode(CompressedInput& in, DecodedOutput& out, uint64_t uncompressedSize, uint16_t generalFlags) {
    detail::LegacyBitReader reader(in);
    detail::LegacyOutput output(out, uncompressedSize);
    const bool bigWindow = (generalFlags & format::kFlagImplodeBigWindow) != 0;
    const bool literalTree = (generalFlags & format::kFlagImplodeLiteralTree) != 0;
    const int lowDistanceBits = bigWindow ? 7 : 6;
    const uint32_t minMatch = literalTree ? 3 : 2;

    if (output.done()) {
        output.flush();
        return;
    }
    auto literals = std::make_unique<ShannonFanoTree>();
    auto lengths = std::make_unique<ShannonFanoTree>();
    auto distances = std::make_unique<ShannonFanoTree>();
    if ((literalTree && !literals->read(reader, 256)) || !lengths->read(reader, 64) ||
        !distances->read(reader, 64)) {
        output.flush();
        return;
    }

    while (!output.done()) {
        if (reader.bits(1) != 0) {
            const int literal = literalTree ? literals->decode(reader) : static_cast<int>(reader.bits(8));
            if (reader.overrun() || literal < 0)
                break;
            output.put(static_cast<uint8_t>(literal));
            continue;
        }
        const uint32_t low = reader.bits(lowDistanceBits);
        const int high = distances->decode(reader);
        const int lengthCode = high < 0 ? -1 : lengths->decode(reader);
        if (reader.overrun() || lengthCode < 0)
            break;
        uint32_t length = static_cast<uint32_t>(lengthCode) + minMatch;
        if (lengthCode == 63) {
            length += reader.bits(8);
            if (reader.overrun())
                break;
        }
        const uint32_t distance = ((static_cast<uint32_t>(high) << lowDistanceBits) | low) + 1;
        output.copy(distance, length);
    }
    output.flush();
}

} // namespace unzip
