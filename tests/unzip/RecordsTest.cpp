// Entry records: name decoding, date sanitising, extra fields and the sorted lists.
#include "Exceptions.h"
#include "ExpectRaises.h"
#include "SortedEntryList.h"
#include "UnZip.h"
#include "ZipEntryInfo.h"

#include <gtest/gtest.h>

namespace {

// One row of the name table: the stored bytes, the Flags, VersionMadeBy and OEMConvert values the
// entry holds while decoding, and the Folder and FileName the decode must yield.
struct NameCase {
    const char* label;
    std::string stored;
    uint16_t flags;
    uint16_t madeBy;
    TOEMConvert oem;
    const char* folder;
    const char* fileName;
};

// The rows cover both separators, a directory entry, the UTF-8 flag (bit 0x0800 of Flags),
// code-page conversion under oemFlexible and oemNever, and the host in the high byte of
// VersionMadeBy (0x03 and 0x0B here). The GBK and Shift-JIS rows carry no UTF-8 flag, so their
// bytes come out as code-page 437 box and accent characters, not as Chinese or Japanese text.
TEST(ZipEntryName, DecodesAndSplits) {
    const NameCase cases[] = {
        {"folder and file", "bin/app.exe", 0, 0x0314, oemFlexible, "bin/", "app.exe"},
        {"backslash separates too", "bin\\app.exe", 0, 0, oemFlexible, "bin/", "app.exe"},
        {"directory entry", "bin/", 0, 0, oemFlexible, "bin/", ""},
        {"short name stays whole", "a/b", 0, 0, oemFlexible, "a/", "a/b"},
        {"plain name", "readme.txt", 0, 0, oemFlexible, "", "readme.txt"},
        {"drive letter folder", "C:x.txt", 0, 0, oemFlexible, "C:/", "C:x.txt"},
        {"utf-8 flag", "\xC3\xA9t\xC3\xA9.txt", 0x0800, 0, oemFlexible, "", "\xC3\xA9t\xC3\xA9.txt"},
        // 0x82 is e-acute in code page 437 and survives the trip to 1252 and back.
        {"oem round trip", "caf\x82.txt", 0, 0, oemFlexible, "", "caf\xC3\xA9.txt"},
        {"oem never reads utf-8", "caf\xC3\xA9", 0, 0, oemNever, "", "caf\xC3\xA9"},
        // C3 A9 in 437 are box and hook characters that 1252 lacks: the name is read as UTF-8.
        {"failed round trip falls to utf-8", "caf\xC3\xA9", 0, 0x0300, oemFlexible, "", "caf\xC3\xA9"},
        // Bytes that are not UTF-8 decode by the OEM code page, which maps every byte: a file entry
        // never loses its name and turns into a folder entry.
        {"host 11 skips the round trip", "caf\x82", 0, 0x0B00, oemFlexible, "", "caf\xC3\xA9"},
        {"malformed utf-8 with the flag", "a\xB3\xFF.txt", 0x0800, 0, oemFlexible, "", "a\u2502\u00A0.txt"},
        {"gbk bytes", "\xD6\xD0\xCE\xC4.txt", 0, 0, oemFlexible, "", "\u2553\u2568\u256C\u2500.txt"},
        {"shift-jis bytes", "\x93\xFA\x95\xB6.txt", 0, 0, oemFlexible, "", "\u00F4\u00B7\u00F2\u2562.txt"},
        {"colon is an ordinary character", "123456789:;<=>?@", 0, 0, oemFlexible, "", "123456789:;<=>?@"},
        {"colon inside a folder", "x:y/f.txt", 0, 0, oemFlexible, "x:y/", "f.txt"},
        {"four-byte utf-8", "\xF0\x9F\x98\x80.txt", 0x0800, 0, oemFlexible, "", "\xF0\x9F\x98\x80.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh entry per row keeps one row's fields from reaching the next. The three settings
        // come before SetStoredName because the expected results depend on them.
        TZipEntryInfo e;
        e.Flags = c.flags;
        e.VersionMadeBy = c.madeBy;
        e.OEMConvert = c.oem;
        e.SetStoredName(c.stored);
        EXPECT_EQ(e.Folder, c.folder);
        EXPECT_EQ(e.FileName, c.fileName);
    }
}

TEST(ZipEntryDate, SanitisesOutOfRangeParts) {
    // Packs an MS-DOS date and time: year minus 1980 from bit 9, month from bit 5 and day in the
    // low bits of the high word; hour from bit 11, minute from bit 5 and seconds halved in the low
    // word. For example, dos(2020, 6, 15, 12, 30, 58) gives a high word of 40<<9|6<<5|15 = 20687
    // and a low word of 12<<11|30<<5|29 = 25565.
    auto dos = [](int y, int mo, int d, int h, int mi, int s) {
        return static_cast<uint32_t>(((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s / 2));
    };
    // Expected clamps: month 0 and day 0 become 1, hour 24 becomes 23, minute 61 becomes 59,
    // seconds 62 (stored as 31) become 58, and month 13 becomes 12. Year 2107, the largest the
    // 7-bit field holds, comes down to 2099.
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {dos(2020, 6, 15, 12, 30, 58), dos(2020, 6, 15, 12, 30, 58)},
        {dos(2020, 0, 0, 24, 61, 62), dos(2020, 1, 1, 23, 59, 58)},
        {dos(2020, 13, 31, 0, 0, 0), dos(2020, 12, 31, 0, 0, 0)},
        {dos(2107, 2, 30, 0, 0, 0), dos(2099, 2, 30, 0, 0, 0)}, // the day is not checked
    };
    for (const auto& c : cases)
        EXPECT_EQ(SanitizeDosDateTime(c.in), c.out) << std::hex << c.in;
}

// Builds one extra-field block: a 2-byte little-endian tag, a 2-byte little-endian body length,
// then the body. For example, block(0x0001, "abc") starts with 01 00 03 00.
std::string block(uint16_t tag, const std::string& body) {
    std::string b;
    b += static_cast<char>(tag & 0xFF);
    b += static_cast<char>(tag >> 8);
    b += static_cast<char>(body.size() & 0xFF);
    b += static_cast<char>(body.size() >> 8);
    return b + body;
}
std::string le64(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

// Only CompressedSize32 holds the 0xFFFFFFFF marker, so only the first 8 bytes of the Zip64 body
// are read, and the 12 surplus bytes must not break the blocks after it. Zip64BlockLength counts
// the 4-byte header plus the 20-byte body. The 0x7075 block's name after its first 5 bytes
// replaces the entry name. The 0x9901 block holds version 2, vendor "AE", strength 3 and method 8.
TEST(ZipEntryExtra, Zip64BlockWithSurplusBytesAndFollowingBlocks) {
    TZipEntryInfo e;
    e.CompressedSize32 = 0xFFFFFFFF; // only the compressed size defers to the block
    const std::string extra = block(0x0001, le64(0x123456789ULL) + std::string(12, '\x55')) +
                              block(0x7075, std::string("\x01\0\0\0\0", 5) + "dir/n\xC3\xA9.txt") +
                              block(0x9901, std::string("\x02\0AE\x03\x08\0", 7));
    e.ParseExtraField(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
    EXPECT_EQ(e.CompressedSize(), 0x123456789ULL);
    // UncompressedSize32 is still 0 rather than the marker, so the Zip64 block supplies no value
    // for it.
    EXPECT_EQ(e.UncompressedSize(), 0u);
    EXPECT_EQ(e.Zip64BlockLength, 4 + 20);
    EXPECT_EQ(e.Folder, "dir/");
    EXPECT_EQ(e.FileName, "n\xC3\xA9.txt");
    ASSERT_TRUE(e.Aes);
    EXPECT_EQ(e.Aes->Strength, 3);
    EXPECT_EQ(e.Aes->Method, 8);
}

// The Zip64 body has 3 bytes where 8 are needed. The trailing 5 bytes are a 0x7075 header that
// claims 0xFFFF bytes but has one. Parsing must stop at the buffer's end and leave both the size
// and the name unset.
TEST(ZipEntryExtra, TruncatedBlocksAreIgnoredSafely) {
    TZipEntryInfo e;
    e.UncompressedSize32 = 0xFFFFFFFF;
    const std::string extra = block(0x0001, "\x01\x02\x03") + "\x75\x70\xFF\xFF\x01";
    e.ParseExtraField(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
    EXPECT_EQ(e.UncompressedSize(), 0u); // the block was too short to carry the size
    EXPECT_EQ(e.FileName, "");
}

// Values of 0xFFFFFFFF and up go to the Zip64 record, and the 32-bit field holds the marker.
// Offset 12 fits, so it stays in LocalHeaderOffset32. The copy must carry the record with it.
TEST(ZipEntryInfo, WideSettersUseTheZip64Record) {
    TZipEntryInfo e;
    e.SetUncompressedSize(5'000'000'000ULL);
    e.SetCompressedSize(0xFFFFFFFFULL); // the marker value itself must go to the record too
    e.SetLocalHeaderOffset(12);
    EXPECT_EQ(e.UncompressedSize32, 0xFFFFFFFFu);
    EXPECT_EQ(e.UncompressedSize(), 5'000'000'000ULL);
    EXPECT_EQ(e.CompressedSize(), 0xFFFFFFFFULL);
    EXPECT_EQ(e.LocalHeaderOffset32, 12u);
    TZipEntryInfo copy = e;
    EXPECT_EQ(copy.UncompressedSize(), 5'000'000'000ULL);
}

// Returns a heap entry. An owning list deletes it; otherwise the caller must. The compressed size
// is set to half the uncompressed size.
TZipEntryInfo* entry(uint64_t offset, const char* name, uint32_t size = 0, uint32_t date = 0) {
    auto* e = new TZipEntryInfo;
    e->SetLocalHeaderOffset(offset);
    e->SetStoredName(name);
    e->UncompressedSize32 = size;
    e->CompressedSize32 = size / 2;
    e->LastModified = date;
    return e;
}

// An owning list (third argument true) in ByNone mode keeps entries ordered by local header
// offset, so adding 300, 100, 200 reads back a, b, c. Under dupError a second entry at offset 200
// raises EListError, and the list does not take it, so the test deletes it.
TEST(SortedEntryList, OwningListOrdersByLocalHeaderAndRefusesDuplicates) {
    TSortedEntryList list(TZipSortMode::ByNone, dupError, true);
    list.Add(entry(300, "c"));
    list.Add(entry(100, "a"));
    list.Add(entry(200, "b"));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0]->FileName, "a");
    EXPECT_EQ(list[2]->FileName, "c");
    auto* dup = entry(200, "again");
    EXPECT_RAISES(list.Add(dup), EListError, "Duplicate Object index");
    delete dup;
    EXPECT_RAISES(list.Items(3), EListError, "Index 3 is out of range");
}

// Views that neither own nor reject duplicates share the owner's pointers. Names compare without
// case: a/alpha, B/beta, b/Zeta. Dates sort descending (0x60000000 beta, 0x50000000 Zeta,
// 0x40000000 alpha), and sizes also descend (30, 20, 10).
TEST(SortedEntryList, ViewsSortByMode) {
    TSortedEntryList owner(TZipSortMode::ByNone, dupError, true);
    owner.Add(entry(1, "b/Zeta", 10, 0x50000000));
    owner.Add(entry(2, "a/alpha", 30, 0x40000000));
    owner.Add(entry(3, "B/beta", 20, 0x60000000));
    struct Case {
        TZipSortMode mode;
        std::vector<std::string> order;
    } cases[] = {
        {TZipSortMode::ByName, {"alpha", "beta", "Zeta"}},
        {TZipSortMode::ByFileName, {"alpha", "beta", "Zeta"}},
        {TZipSortMode::ByDate, {"beta", "Zeta", "alpha"}},
        {TZipSortMode::ByUnCompressedSize, {"alpha", "beta", "Zeta"}},
    };
    for (const auto& c : cases) {
        TSortedEntryList view(c.mode, dupAccept, false);
        for (int i = 0; i < owner.Count(); ++i)
            view.Add(owner[i]);
        std::vector<std::string> got;
        for (int i = 0; i < view.Count(); ++i)
            got.push_back(view[i]->FileName);
        EXPECT_EQ(got, c.order) << static_cast<int>(c.mode);
    }
}

// Half-way values go to the even neighbour: 1/200 is 0.5 and gives 0, 3/200 is 1.5 and gives 2,
// 5/200 is 2.5 and gives 2, 7/200 is 3.5 and gives 4. A total of zero or below gives 0, done
// beyond the total caps at 100, and (2^40-1)/2^40 rounds up to 100.
TEST(Progress, PercentRoundsHalfToEven) {
    struct Case {
        int64_t done, total;
        int percent;
    } cases[] = {
        {1, 200, 0}, {3, 200, 2},     {5, 200, 2},     {7, 200, 4}, {0, 0, 0},
        {5, -1, 0},  {200, 200, 100}, {300, 200, 100}, {1, 3, 33},  {(1LL << 40) - 1, 1LL << 40, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(TUnZip::Percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

} // namespace
