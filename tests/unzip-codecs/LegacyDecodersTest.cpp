#include "LegacyDecoders.h"

#include "CodecTestSupport.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace codectest;

namespace {

const std::string kFixtures = ONDEXA_SHARED_DIR "/testdata/legacy-zip/";
constexpr uint64_t kFixtureSize = 1092;

// The legacy fixtures live beside the project, not in it: a clone without them skips these tests.
#define SKIP_WITHOUT_FIXTURES()                                                                              \
    if (!std::filesystem::is_directory(kFixtures))                                                           \
    GTEST_SKIP() << "missing folder " << kFixtures

std::string expectedSha256() {
    std::ifstream in(kFixtures + "expected.sha256");
    std::string hex;
    in >> hex;
    return hex;
}

using Decoder = std::function<void(unzip::CompressedInput&, unzip::DecodedOutput&, uint64_t)>;

struct Fixture {
    const char* file;
    Decoder decode;
};

const Fixture kFixtureCases[] = {
    {"shrink.zip", [](auto& in, auto& out, uint64_t n) { unzip::Unshrink(in, out, n); }},
    {"reduce.zip", [](auto& in, auto& out, uint64_t n) { unzip::Unreduce(in, out, n, 4); }},
    {"implode.zip", [](auto& in, auto& out, uint64_t n) { unzip::Explode(in, out, n, 0x06); }},
};

Bytes decode(const Decoder& d, const Bytes& input, uint64_t size, size_t chunk = SIZE_MAX) {
    VectorInput in(input, chunk);
    VectorOutput out;
    d(in, out, size);
    EXPECT_LE(out.largestBlock, 32768u);
    return out.bytes;
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Least-significant-bit-first writer for hand-made streams.
class BitWriter {
public:
    void put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            putBit((value >> i) & 1);
    }
    // A code given most significant bit first, as the Shannon-Fano codes are read.
    void putMsbFirst(uint32_t code, int count) {
        for (int i = count - 1; i >= 0; --i)
            putBit((code >> i) & 1);
    }
    void putBit(uint32_t bit) {
        if (used_ == 0)
            bytes.push_back(0);
        bytes.back() |= static_cast<uint8_t>(bit << used_);
        used_ = (used_ + 1) & 7;
    }
    Bytes bytes;

private:
    int used_ = 0;
};

// Reference model of a back reference: bytes before the start of the output read as zeros.
void modelCopy(Bytes& out, size_t distance, size_t length) {
    for (size_t i = 0; i < length; ++i)
        out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
}

} // namespace

TEST(LegacyDecoders, RealFixturesDecodeToTheExpectedText) {
    SKIP_WITHOUT_FIXTURES();
    const std::string expected = expectedSha256();
    ASSERT_EQ(expected.size(), 64u);
    for (const Fixture& f : kFixtureCases) {
        SCOPED_TRACE(f.file);
        const RawEntry e = readFirstEntry(kFixtures + f.file);
        ASSERT_EQ(e.uncompressedSize, kFixtureSize);
        EXPECT_EQ(sha256Hex(decode(f.decode, e.data, kFixtureSize)), expected);
        // One byte per Read exercises every refill of the bit reader.
        EXPECT_EQ(sha256Hex(decode(f.decode, e.data, kFixtureSize, 1)), expected);
        // The size given is where output stops, even with input left over.
        const Bytes full = decode(f.decode, e.data, kFixtureSize);
        const Bytes head = decode(f.decode, e.data, 500);
        EXPECT_EQ(head, Bytes(full.begin(), full.begin() + 500));
        EXPECT_TRUE(decode(f.decode, e.data, 0).empty());
    }
}

// Cut anywhere, a stream yields no more than a correct beginning of the text: no bytes are made up
// from bits past the end.
TEST(LegacyDecoders, TruncatedFixturesYieldOnlyAPrefix) {
    SKIP_WITHOUT_FIXTURES();
    for (const Fixture& f : kFixtureCases) {
        SCOPED_TRACE(f.file);
        const RawEntry e = readFirstEntry(kFixtures + f.file);
        const Bytes full = decode(f.decode, e.data, kFixtureSize);
        for (size_t cut = 0; cut < e.data.size(); ++cut) {
            const Bytes part = decode(f.decode, Bytes(e.data.begin(), e.data.begin() + cut), kFixtureSize);
            ASSERT_TRUE(isPrefix(part, full)) << "cut at " << cut;
            ASSERT_LT(part.size(), full.size()) << "cut at " << cut;
        }
    }
}

// Garbage in every decoder variant must stop within the limit (ASan/UBSan catch any stray access).
TEST(LegacyDecoders, RandomInputTerminatesWithinTheLimit) {
    std::vector<std::pair<std::string, Decoder>> variants = {
        {"unshrink", [](auto& in, auto& out, uint64_t n) { unzip::Unshrink(in, out, n); }}};
    for (int factor = 0; factor <= 5; ++factor)
        variants.push_back({"unreduce " + std::to_string(factor), [factor](auto& in, auto& out, uint64_t n) {
                                unzip::Unreduce(in, out, n, factor);
                            }});
    for (uint16_t flags : {0x0, 0x2, 0x4, 0x6, 0xFFFF})
        variants.push_back({"explode " + std::to_string(flags),
                            [flags](auto& in, auto& out, uint64_t n) { unzip::Explode(in, out, n, flags); }});
    std::mt19937 rng(99);
    for (int round = 0; round < 150; ++round) {
        Bytes input(rng() % 3000);
        for (auto& b : input)
            b = static_cast<uint8_t>(rng());
        // Mostly-zero and mostly-ones inputs reach the degenerate trees and long runs.
        if (round % 5 == 1)
            for (auto& b : input)
                b &= 0x01;
        if (round % 5 == 2)
            for (auto& b : input)
                b |= 0xFE;
        const uint64_t limit = round % 3 == 0 ? (1u << 20) : 40000;
        for (const auto& [label, d] : variants) {
            const Bytes out = decode(d, input, limit);
            ASSERT_LE(out.size(), limit) << label;
        }
    }
}

// Reduce streams written here by a scripted encoder with empty follower sets (so every byte is
// stored as 8 plain bits), for each factor: literal DLE, copies reaching before the start, the
// longest lengths and distances, and more than one 32 KiB block of output.
TEST(LegacyDecoders, UnreduceScriptedStreamsForEveryFactor) {
    for (int factor = 1; factor <= 4; ++factor) {
        SCOPED_TRACE(factor);
        const uint32_t lengthMask = (1u << (8 - factor)) - 1;
        const uint32_t maxDistance = (1u << factor) * 256;
        BitWriter w;
        for (int j = 0; j < 256; ++j)
            w.put(0, 6); // every follower set empty
        Bytes expected;
        std::mt19937 rng(factor);
        auto literal = [&](uint8_t c) {
            w.put(c, 8);
            if (c == 144)
                w.put(0, 8);
            expected.push_back(c);
        };
        auto copy = [&](uint32_t distance, uint32_t length) {
            const uint32_t high = (distance - 1) >> 8, low = (distance - 1) & 0xFF;
            const uint32_t lengthField = std::min(length - 3, lengthMask);
            const uint32_t v = high << (8 - factor) | lengthField;
            ASSERT_NE(v, 0u);
            w.put(144, 8);
            w.put(v, 8);
            if (lengthField == lengthMask)
                w.put(length - 3 - lengthMask, 8);
            w.put(low, 8);
            modelCopy(expected, distance, length);
        };
        copy(maxDistance, 10); // all before the start: zeros
        literal(144);
        literal('x');
        copy(1, lengthMask + 3 + 255); // longest run of one byte
        while (expected.size() < 3 * 32768) {
            if (rng() % 2)
                literal(static_cast<uint8_t>(rng()));
            else
                copy(1 + rng() % maxDistance, 4 + rng() % (lengthMask + 255));
        }
        EXPECT_EQ(decode([factor](auto& in, auto& out, uint64_t n) { unzip::Unreduce(in, out, n, factor); },
                         w.bytes, expected.size()),
                  expected);
    }
}

// Implode streams for all four flag combinations, with uniform trees (every literal 8 bits, every
// length and distance code 6 bits), so the code of symbol s is (count - 1 - s) by the construction
// rule. Covers the 6- and 7-bit low distance, minimum match 2 and 3, and the extra length byte.
TEST(LegacyDecoders, ExplodeScriptedStreamsForBothWindowsAndTreeCounts) {
    for (uint16_t flags : {0x0, 0x2, 0x4, 0x6}) {
        SCOPED_TRACE(flags);
        const bool bigWindow = flags & 0x2, literalTree = flags & 0x4;
        const int lowBits = bigWindow ? 7 : 6;
        const uint32_t minMatch = literalTree ? 3 : 2;
        const uint32_t window = bigWindow ? 8192 : 4096;
        BitWriter w;
        auto uniformTree = [&](int symbols, int bitLength) {
            w.put(symbols / 16 - 1, 8);
            for (int i = 0; i < symbols / 16; ++i)
                w.put(0xF0 | (bitLength - 1), 8);
        };
        if (literalTree)
            uniformTree(256, 8);
        uniformTree(64, 6);
        uniformTree(64, 6);
        Bytes expected;
        auto literal = [&](uint8_t c) {
            w.putBit(1);
            if (literalTree)
                w.putMsbFirst(255 - c, 8);
            else
                w.put(c, 8);
            expected.push_back(c);
        };
        auto copy = [&](uint32_t distance, uint32_t length) {
            const uint32_t d = distance - 1;
            const uint32_t code = std::min(length - minMatch, 63u);
            w.putBit(0);
            w.put(d & ((1u << lowBits) - 1), lowBits);
            w.putMsbFirst(63 - (d >> lowBits), 6);
            w.putMsbFirst(63 - code, 6);
            if (code == 63)
                w.put(length - minMatch - 63, 8);
            modelCopy(expected, distance, length);
        };
        std::mt19937 rng(flags + 1);
        copy(window, 20);
        literal('a');
        copy(1, minMatch + 63 + 255);
        copy(1, minMatch);
        while (expected.size() < 3 * 32768) {
            if (rng() % 2)
                literal(static_cast<uint8_t>(rng()));
            else
                copy(1 + rng() % window, minMatch + rng() % (64 + 255));
        }
        EXPECT_EQ(decode([flags](auto& in, auto& out, uint64_t n) { unzip::Explode(in, out, n, flags); },
                         w.bytes, expected.size()),
                  expected);
    }
}

// A Shrink stream with a code size increase, the not-yet-defined code, and a partial clear after
// which the kept codes still mean what they meant and freed slots are reused lowest first; a code
// that is neither defined nor next ends the output.
TEST(LegacyDecoders, UnshrinkCodeSizeIncreaseAndPartialClear) {
    BitWriter w;
    for (uint32_t c : {97u, 98u, 257u, 256u, 1u})
        w.put(c, 9);
    // 257 "ab", 258 "ba", 259 "abb", 260 "baa", 261 "abba" (read before it is defined), 262 "abbaa".
    // The clear frees the leaves 260 and 262; "c" then makes 260 = "ab" + "c".
    for (uint32_t c : {258u, 259u, 261u, 257u, 256u, 2u, 99u, 260u, 262u, 300u, 97u})
        w.put(c, 10);
    const std::string text =
        std::string("a") + "b" + "ab" + "ba" + "abb" + "abba" + "ab" + "c" + "abc" + "ca";
    const Bytes out = decode([](auto& in, auto& o, uint64_t n) { unzip::Unshrink(in, o, n); }, w.bytes, 1000);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
}

// Headers that cannot be right end decoding before any byte is produced.
TEST(LegacyDecoders, MalformedHeadersProduceNothing) {
    auto tree = [](std::initializer_list<uint8_t> entries) {
        // Built in one go: GCC 12 warns falsely (-Warray-bounds) on inserting after a one-byte vector.
        Bytes b(entries.size() + 1);
        b[0] = static_cast<uint8_t>(entries.size() - 1);
        std::copy(entries.begin(), entries.end(), b.begin() + 1);
        return b;
    };
    const Bytes validLengthTree = tree({0xF5, 0xF5, 0xF5, 0xF5}); // 64 codes of 6 bits
    auto explodeInput = [&](const Bytes& first) {
        Bytes b = first;
        b.insert(b.end(), validLengthTree.begin(), validLengthTree.end());
        b.insert(b.end(), 64, 0xAA); // data that would decode to something
        return b;
    };
    BitWriter oversizedSet; // S(255) claims 33 followers
    oversizedSet.put(33, 6);
    oversizedSet.bytes.resize(400, 0x55);
    BitWriter shrinkStartsWithString;
    shrinkStartsWithString.put(257, 9);
    shrinkStartsWithString.put(65, 9);

    struct Case {
        const char* label;
        Decoder decode;
        Bytes input;
    };
    const Decoder explode2 = [](auto& in, auto& out, uint64_t n) { unzip::Explode(in, out, n, 0); };
    const Case cases[] = {
        {"tree with too few lengths", explode2, explodeInput(tree({0xF5, 0xF5, 0xF5}))},
        {"tree with too many lengths", explode2, explodeInput(tree({0xF5, 0xF5, 0xF5, 0xF5, 0x05}))},
        {"over-subscribed tree", explode2, explodeInput(tree({0xF0, 0xF0, 0xF0, 0xF0}))},
        {"follower set over 32", [](auto& in, auto& out, uint64_t n) { unzip::Unreduce(in, out, n, 2); },
         oversizedSet.bytes},
        {"first code not a literal", [](auto& in, auto& out, uint64_t n) { unzip::Unshrink(in, out, n); },
         shrinkStartsWithString.bytes},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(decode(c.decode, c.input, 10000).empty()) << c.label;
}
