#include "Crc32.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>
#include <random>
#include <string_view>
#include <zlib.h>

using namespace codectest;

TEST(Crc32, KnownVectors) {
    struct Case {
        std::string_view text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unzip::Crc32(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.crc)
            << '"' << c.text << '"';
}

// Every length up to a few slices, at every alignment, plus larger blocks: the sliced loop, the folding
// paths, their tails and their seams must agree with zlib bit for bit.
TEST(Crc32, MatchesZlibOnRandomBuffersOfManyLengthsAndAlignments) {
    std::mt19937 rng(12345);
    Bytes buffer(70000 + 16);
    for (auto& b : buffer)
        b = static_cast<uint8_t>(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 80; ++n)
        lengths.push_back(n);
    // From 256 bytes on, the widest folding takes over: its first stride alone, one more, and every
    // kind of rest after them.
    for (size_t n : {127u, 255u, 256u, 257u, 271u, 511u, 512u, 767u, 1000u, 4096u, 32767u, 32768u, 32769u,
                     65537u, 70000u})
        lengths.push_back(n);
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t n : lengths) {
            const uint8_t* p = buffer.data() + offset;
            ASSERT_EQ(unzip::Crc32(p, n), crc32(0L, p, static_cast<uInt>(n)))
                << "offset " << offset << " length " << n;
        }
}

TEST(Crc32, RegisterFormContinuesAcrossUnevenBlocks) {
    const Bytes data = sampleContent(100000, 7);
    const uint32_t whole = unzip::Crc32(data.data(), data.size());
    uint32_t reg = 0xFFFFFFFFu;
    size_t pos = 0, step = 1;
    while (pos < data.size()) {
        const size_t n = std::min(step, data.size() - pos);
        reg = unzip::Crc32Update(reg, data.data() + pos, n);
        pos += n;
        step = step * 3 + 1;
    }
    EXPECT_EQ(~reg, whole);
}
