// Shrink (method 1): LZW with codes of 9 to 13 bits whose size the compressor raises explicitly
// (code 256 followed by 1) and a partial clear (256 followed by 2) that frees every leaf of the code
// tree. Freed codes are reused lowest first. Code 256 is never a table entry.
//
// Each table entry is a prefix code plus one suffix byte; a string is rebuilt by walking prefixes to a
// literal, onto a stack. Corrupt data can make a chain run through freed or reused slots, even in a
// cycle, so every walk is bounded by the table size.
#include "LegacyDecoderIo.h"
#include "LegacyDecoders.h"

#include <array>
#include <memory>

namespace unzip {
namespace {

constexpr int kInitialCodeSize = 9;
constexpr int kMaxCodeSize = 13;
constexpr uint32_t kTableSize = 1u << kMaxCodeSize;
constexpr uint32_t kControlCode = 256;
constexpr uint32_t kFirstFreeCode = 257;

struct ShrinkTable {
    std::array<uint16_t, kTableSize> prefix{};
    std::array<uint8_t, kTableSize> suffix{};
    std::array<bool, kTableSize> used{};
    std::array<uint8_t, kTableSize> stack{};
    uint32_t nextFree = kFirstFreeCode;

    ShrinkTable() {
        for (uint32_t c = 0; c < 256; ++c) {
            suffix[c] = static_cast<uint8_t>(c);
            used[c] = true;
        }
        used[kControlCode] = true; // never handed out
    }

    void advanceNextFree() {
        while (nextFree < kTableSize && used[nextFree])
            ++nextFree;
    }

    // Frees every entry no other entry uses as its prefix.
    void partialClear() {
        std::array<bool, kTableSize> hasChild{};
        for (uint32_t c = kFirstFreeCode; c < kTableSize; ++c)
            if (used[c])
                hasChild[prefix[c]] = true;
        for (uint32_t c = kFirstFreeCode; c < kTableSize; ++c)
            if (used[c] && !hasChild[c])
                used[c] = false;
        nextFree = kFirstFreeCode;
        advanceNextFree();
    }

    // Writes the string of `code` onto the stack (last byte at the bottom); returns the index of its
    // first byte, or kTableSize when the chain is longer than any valid string.
    uint32_t unwind(uint32_t code) {
        uint32_t top = kTableSize;
        while (code >= 256) {
            if (top == 0 || code == kControlCode)
                return kTableSize;
            stack[--top] = suffix[code];
            code = prefix[code];
        }
        if (top == 0)
            return kTableSize;
        stack[--top] = static_cast<uint8_t>(code);
        return top;
    }
};

} // namespace

void Unshrink(CompressedInput& in, DecodedOutput& out, uint64_t uncompressedSize) {
    detail::LegacyBitReader reader(in);
    detail::LegacyOutput output(out, uncompressedSize);
    auto table = std::make_unique<ShrinkTable>();
    int codeSize = kInitialCodeSize;
    bool havePrevious = false;
    uint32_t previous = 0;

    while (!output.done()) {
        const uint32_t code = reader.bits(codeSize);
        if (reader.overrun())
            break;
        if (code == kControlCode) {
            const uint32_t command = reader.bits(codeSize);
            if (reader.overrun())
                break;
            if (command == 1 && codeSize < kMaxCodeSize) {
                ++codeSize;
                continue;
            }
            if (command == 2) {
                table->partialClear();
                continue;
            }
            break; // no other command exists, and 13 bits is the largest code size
        }

        if (!havePrevious) {
            if (code > 255)
                break; // the first code can only be a literal
            output.put(static_cast<uint8_t>(code));
            previous = code;
            havePrevious = true;
            continue;
        }

        // A code not yet in the table is the one about to be added: previous string + its first byte.
        const bool pending = !table->used[code];
        if (pending && code != table->nextFree)
            break;
        const uint32_t first = table->unwind(pending ? previous : code);
        if (first == kTableSize)
            break;
        const uint8_t firstByte = table->stack[first];
        for (uint32_t i = first; i < kTableSize && !output.done(); ++i)
            output.put(table->stack[i]);
        if (pending && !output.done())
            output.put(firstByte);

        if (table->nextFree < kTableSize) {
            const uint32_t slot = table->nextFree;
            table->prefix[slot] = static_cast<uint16_t>(previous);
            table->suffix[slot] = firstByte;
            table->used[slot] = true;
            table->advanceNextFree();
        }
        previous = code;
    }
    output.flush();
}

} // namespace unzip
