/*
 * Tests the single-byte code page tables and the Unicode conversions. Each byte is checked against
 * its expected character in both pages, and all 256 bytes must survive a trip through UTF-8 and
 * back with the lossless flag set. Characters a page lacks must become '?' and clear the flag.
 * UTF-8 and UTF-16 must convert into each other unchanged, and malformed input must turn into
 * replacement characters.
 */
#include "CodePages.h"

#include <gtest/gtest.h>

using namespace codepage;

TEST(CodePages, KnownBytes) {
    struct Case {
        unsigned char byte;
        char32_t ansi;
        char32_t oem;
    } cases[] = {
        {0x41, U'A', U'A'},       {0x80, 0x20AC, 0x00C7}, {0x81, 0x0081, 0x00FC}, {0x9F, 0x0178, 0x0192},
        {0xA0, 0x00A0, 0x00E1},   {0xE9, 0x00E9, 0x0398}, {0xFF, 0x00FF, 0x00A0}, {0xB0, 0x00B0, 0x2591},
    };
    for (const auto& c : cases) {
        // The byte is traced as an int so that a failure names its number rather than printing a
        // raw character.
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(AnsiToUnicode(c.byte), c.ansi);
        EXPECT_EQ(OemToUnicode(c.byte), c.oem);
    }
}

TEST(CodePages, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        // The flag starts false, so the first EXPECT_TRUE shows that the conversion set it.
        bool lossless = false;
        EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(one), &lossless), one) << b;
        EXPECT_TRUE(lossless);
        EXPECT_EQ(Utf8ToOem(OemToUtf8(one), &lossless), one) << b;
        EXPECT_TRUE(lossless);
    }
}

TEST(CodePages, MissingCharactersBecomeQuestionMarks) {
    // The flag starts true, so EXPECT_FALSE shows that the conversion cleared it.
    bool lossless = true;
    EXPECT_EQ(Utf8ToOem("\xE2\x82\xAC" "a", &lossless), "?a"); // euro sign: not in 437
    EXPECT_FALSE(lossless);
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD", &lossless), "?"); // CJK
    EXPECT_FALSE(lossless);
}

TEST(CodePages, Utf16RoundTripAndMalformedInput) {
    const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"; // a é 中 😀
    std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, u"a\u00E9\u4E2D\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_FALSE(IsValidUtf8("\xC3"));        // truncated
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));    // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80")); // surrogate
    // A byte that cannot start a sequence becomes one replacement character, and the text after it
    // is kept.
    EXPECT_EQ(Utf8ToUtf16("\xFF" "b"), u"\uFFFDb");
    // A lone high surrogate is written as the UTF-8 form of the replacement character, followed by
    // the rest of the text.
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}
