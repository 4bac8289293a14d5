#include "LangDateRefs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

std::string hex(unsigned Code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", Code);
    return text;
}

enum class Set { Big5, Gb };

struct EntryCase {
    Set set;
    uint16_t code;
    std::size_t index;
    uint16_t entry;
};

// Known entries and indices, including both ends and the seams of each byte range.
const EntryCase entryCases[] = {
    {Set::Big5, 0xA140, 0, NoCounterpart}, // ideographic space
    {Set::Big5, 0xA141, 1, 0xA3AC},        // full-width comma
    {Set::Big5, 0xA142, 2, 0xA1A2},        // ideographic comma
    {Set::Big5, 0xA143, 3, 0xA1A3},        // ideographic full stop
    {Set::Big5, 0xA144, 4, NoCounterpart},
    {Set::Big5, 0xA145, 5, 0xA1A4},           // raised dot -> middle dot
    {Set::Big5, 0xB0EA, 2491, 0xB9FA},        // 國 -> 国
    {Set::Big5, 0xBEC7, 4654, 0xD1A7},        // 學 -> 学
    {Set::Big5, 0xA17E, 62, 0xA3A9},          // last low trail byte: small ) -> full-width )
    {Set::Big5, 0xA1A1, 63, 0xA3FB},          // first high trail byte: small { -> full-width {
    {Set::Big5, 0xA240, 157, 0xA3DC},         // second lead byte: full-width backslash
    {Set::Big5, 0xC6A1, 5872, NoCounterpart}, // the vendor extension block is not part of the set
    {Set::Big5, 0xC7FC, 6120, NoCounterpart},
    {Set::Big5, 0xF9FE, 13972, NoCounterpart}, // last code of the last lead byte with characters
    {Set::Big5, 0xFA40, 13973, NoCounterpart},
    {Set::Big5, 0xFEFE, 14757, NoCounterpart}, // last code
    {Set::Gb, 0xA1A1, 0, NoCounterpart},       // ideographic space
    {Set::Gb, 0xA1A2, 1, 0xA142},              // ideographic comma
    {Set::Gb, 0xA1A4, 3, 0xA150},              // middle dot (read as the katakana one) -> middle dot
    {Set::Gb, 0xA1FE, 93, NoCounterpart},      // 〓: no counterpart
    {Set::Gb, 0xA2A1, 94, NoCounterpart},      // no character at this code
    {Set::Gb, 0xB9FA, 2345, 0xB0EA},           // 国 -> 國
    {Set::Gb, 0xC3C7, 3234, 0xADCC},           // 们 -> 們
    {Set::Gb, 0xF7FD, 8176, 0xC24D},           // 鼾: the last filled entry
    {Set::Gb, 0xF7FE, 8177, NoCounterpart},    // last code
};

TEST(LangDateTables, EntriesAndIndices) {
    for (const EntryCase& c : entryCases) {
        SCOPED_TRACE((c.set == Set::Big5 ? "Big5 " : "GB2312 ") + hex(c.code));
        const auto index = c.set == Set::Big5 ? Big5Index(c.code) : GbIndex(c.code);
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(*index, c.index);
        const auto entry = c.set == Set::Big5 ? Big5ToGb(c.code) : GbToBig5(c.code);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(hex(*entry), hex(c.entry));
        EXPECT_EQ(*entry, c.set == Set::Big5 ? Big5ToGbTable[c.index] : GbToBig5Table[c.index]);
    }
}

TEST(LangDateTables, CodesOutsideTheRangesHaveNoEntry) {
    // Lead byte below/above the range, trail byte below, in the gap between the halves, above.
    for (uint16_t code : {0x0000, 0x4141, 0xA0A1, 0xFF40, 0xA13F, 0xA17F, 0xA1A0, 0xA1FF}) {
        SCOPED_TRACE("Big5 " + hex(code));
        EXPECT_FALSE(Big5Index(code).has_value());
        EXPECT_FALSE(Big5ToGb(code).has_value());
    }
    // Valid Big5 codes that GB2312 lacks (low trail bytes, lead bytes past 0xF7), and the edges.
    for (uint16_t code : {0x0000, 0xA0A1, 0xF8A1, 0xA1A0, 0xA1FF, 0xA140, 0xB07E, 0xFEFE}) {
        SCOPED_TRACE("GB2312 " + hex(code));
        EXPECT_FALSE(GbIndex(code).has_value());
        EXPECT_FALSE(GbToBig5(code).has_value());
    }
}

// Every filled entry must be a code of the other set, and only lead bytes that have characters
// may hold one; a generator fault that shifts rows or mixes the sets up breaks this.
TEST(LangDateTables, FilledEntriesAreCodesOfTheOtherSet) {
    std::size_t filledBig5 = 0, filledGb = 0;
    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        if (const auto entry = Big5ToGb(code); entry && *entry != NoCounterpart) {
            ++filledBig5;
            EXPECT_TRUE(GbIndex(*entry).has_value()) << hex(code) << " -> " << hex(*entry);
            EXPECT_LE(code >> 8, 0xF9u) << hex(code);
        }
        if (const auto entry = GbToBig5(code); entry && *entry != NoCounterpart) {
            ++filledGb;
            EXPECT_TRUE(Big5Index(*entry).has_value()) << hex(code) << " -> " << hex(*entry);
        }
    }
    // Most characters have a counterpart; the exact numbers vary with the data's version.
    EXPECT_GT(filledBig5, 7000u);
    EXPECT_GT(filledGb, 6700u);
}

TEST(LangDateNames, GbkBytes) {
    ASSERT_EQ(LunarDayNames.size(), 30u);
    ASSERT_EQ(LunarMonthNames.size(), 12u);
    ASSERT_EQ(WeekdayNames.size(), 7u);
    // Expected bytes are python3's "gbk" codec output.
    EXPECT_EQ(LunarDayNames[0], "\xB3\xF5\xD2\xBB");  // 初一
    EXPECT_EQ(LunarDayNames[19], "\xB6\xFE\xCA\xAE"); // 二十
    EXPECT_EQ(LunarDayNames[20], "\xD8\xA5\xD2\xBB"); // 廿一
    EXPECT_EQ(LunarDayNames[29], "\xC8\xFD\xCA\xAE"); // 三十
    EXPECT_EQ(LunarMonthNames[0], "\xD5\xFD");        // 正
    EXPECT_EQ(LunarMonthNames[10], "\xB6\xAC");       // 冬
    EXPECT_EQ(LunarMonthNames[11], "\xC0\xB0");       // 腊
    EXPECT_EQ(WeekdayNames[0], "\xCC\xEC");           // 天
    EXPECT_EQ(WeekdayNames[6], "\xC1\xF9");           // 六
    for (auto name : LunarDayNames)
        EXPECT_EQ(name.size(), 4u);
    for (auto name : LunarMonthNames)
        EXPECT_EQ(name.size(), 2u);
    for (auto name : WeekdayNames)
        EXPECT_EQ(name.size(), 2u);
}

std::string readFile(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The committed table must be what the generator makes of the data on this machine.
TEST(LangDateTables, CommittedTableMatchesGenerator) {
    namespace fs = std::filesystem;
    const fs::path source = ONDEXA_SOURCE_DIR;
    for (const char* needed :
         {"/usr/bin/python3", "/usr/bin/opencc_dict", "/usr/share/opencc/TSCharacters.ocd2",
          "/usr/share/opencc/STCharacters.ocd2", "/usr/share/unicode/Unihan_Variants.txt.bz2"})
        if (!fs::exists(needed))
            GTEST_SKIP() << needed << " is missing (packages python3, opencc, unicode-data); the "
                         << "generator cannot run here";

    const fs::path output =
        fs::temp_directory_path() / ("LangDateTables-" + std::to_string(getpid()) + ".cpp");
    const std::string command = "/usr/bin/python3 '" +
                                (source / "tools/codetables/gen_codetables.py").string() + "' -o '" +
                                output.string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    const std::string generated = readFile(output);
    fs::remove(output);
    ASSERT_EQ(status, 0) << command;
    const std::string committed = readFile(source / "common/LangDateTables.cpp");
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(generated == committed)
        << "common/LangDateTables.cpp differs from a fresh run of tools/codetables/gen_codetables.py";
}

} // namespace
