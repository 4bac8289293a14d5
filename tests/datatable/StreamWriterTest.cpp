// Writing binary table streams: the exact bytes, the string rules, record selection and round trips.
#include "BinaryStreamFormat.h"
#include "MemTable.h"
#include "ScratchDir.h"
#include "StreamBuilder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// True when the needle occurs as one unbroken run anywhere in hay. It is used to find an encoded
// item without knowing its offset.
bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

} // namespace

// Two records, 0 and 0.5, in a table with one float field must give exactly the example stream.
// This ties the writer to the format byte for byte.
TEST(BinaryStreamWriter, ExampleTableGivesTheExampleBytes) {
    TMemTable t;
    t.CreateField("Sec", ftFloat);
    t.Open();
    for (double v : {0.0, 0.5}) {
        t.AppendRecord();
        t.SetValueAsFloat(t.Fields(0), v);
    }
    TBinaryStreamFormat format;
    EXPECT_EQ(SaveToBytes(t, format), kExampleStream);
    EXPECT_EQ(t.SavedRecordCount(), 2);
    EXPECT_TRUE(t.SavedCompletely());

    // And what the reader made of the example writes back unchanged.
    TMemTable u;
    // Reading with the table's own format and writing with a fresh one must reproduce the input.
    // This shows that nothing read is lost or reordered on save.
    LoadBytes(u, kExampleStream, u.DefaultFormat);
    EXPECT_EQ(SaveToBytes(u, format), kExampleStream);
}

TEST(BinaryStreamWriter, StringItemsByLengthAndCharacters) {
    const std::string longName(300, 'n');
    TMemTable t;
    t.CreateField(longName, ftFloat);
    t.CreateField("Zeit \xC3\xA4", ftFloat); // UTF-8 "Zeit ä"
    t.CreateField("Wide", ftWideString, 10);
    t.Open();
    t.AppendRecord();
    t.SetValueAsWideText(t.Fields(2), u"\u00e9");
    TBinaryStreamFormat format;
    const auto bytes = SaveToBytes(t, format);
    // A name over 255 bytes is expected as item 0x0C with a four-byte length: 2C 01 00 00 is
    // 0x012C, which is 300.
    EXPECT_TRUE(contains(bytes, bytesOf(std::string("\x0C\x2C\x01\x00\x00", 5) + longName)));
    // A name with non-ASCII bytes is expected as item 0x14 with a four-byte length. "Zeit ä" is 7
    // bytes in UTF-8, because ä takes C3 A4.
    EXPECT_TRUE(contains(bytes, bytesOf(std::string("\x14\x07\x00\x00\x00Zeit \xC3\xA4", 12))));
    // The wide value's UTF-8 (C3 A9) taken as 8-bit text and encoded to UTF-8 again.
    EXPECT_TRUE(contains(bytes, bytesOf(std::string("\x14\x04\x00\x00\x00\xC3\x83\xC2\xA9", 9))));

    TMemTable u;
    LoadBytes(u, bytes, u.DefaultFormat);
    EXPECT_EQ(u.Fields(0).FieldName, longName);
    EXPECT_EQ(u.Fields(1).FieldName, "Zeit \xC3\xA4");
    u.GoFirst();
    // Even with the double encoding in the stream, the reader must give back the original é.
    EXPECT_EQ(u.ValueAsWideText(u.Fields(2)), u"\u00e9");
}

// One field of each type, one record with a value in each and one record of nulls. Everything must
// come back with the same type, size and text.
TEST(BinaryStreamWriter, EveryAllowedTypeRoundTrips) {
    struct Col {
        TFieldType type;
        int size;
        std::string text; // set and expected back through the text accessors
    };
    const Col cols[] = {
        {ftString, 20, "caf\xC3\xA9"},
        {ftSmallint, 0, "-123"},
        {ftInteger, 0, "2000000000"},
        {ftWord, 0, "65535"},
        {ftBoolean, 0, "True"},
        {ftFloat, 0, "0.1"},
        {ftCurrency, 0, "-12.3456"},
        {ftBCD, 0, "99.5"},
        {ftDate, 0, "45000"},
        {ftTime, 0, "0.25"},
        {ftDateTime, 0, "45000.75"},
        {ftBytes, 4, "\x01\x02\xff\x80"},
        {ftVarBytes, 8, "\x81\x8d"},
        {ftAutoInc, 0, "17"},
        {ftBlob, 0, std::string("\0\x9d\xff", 3)},
        {ftMemo, 0, std::string(20000, 'm')}, // longer than the buffer
        {ftGraphic, 0, "png"},
        {ftFmtMemo, 0, "rtf"},
        {ftParadoxOle, 0, "ole"},
        {ftDBaseOle, 0, "ole2"},
        {ftTypedBinary, 0, "bin"},
        {ftFixedChar, 4, "abcd"},
        {ftWideString, 10, "\xE4\xB8\xAD\xE6\x96\x87"},
        {ftLargeint, 0, "9007199254740992"},
        {ftADT, 0, "(1,2)"},
        {ftArray, 0, "[1,2]"},
        {ftOraBlob, 0, "blob"},
        {ftOraClob, 0, "clob"},
        {ftGuid, 38, "{00000000-0000-0000-0000-000000000001}"},
        {ftTimeStamp, 0, "2026-12-12 23:00:00"},
        {ftFMTBcd, 0, "123.456789"},
    };
    // Must stay aligned with cols, 31 entries each. Only ftBytes, ftVarBytes and ftBlob (indices
    // 11, 12 and 14) go through the byte accessors, because their test values are not text.
    const bool isBytes[] = {false, false, false, false, false, false, false, false, false, false, false,
                            true,  true,  false, true,  false, false, false, false, false, false, false,
                            false, false, false, false, false, false, false, false, false};
    TMemTable t;
    for (size_t i = 0; i < std::size(cols); ++i)
        t.CreateField(std::string("F").append(std::to_string(i)), cols[i].type, cols[i].size);
    t.Open();
    t.AppendRecord();
    for (size_t i = 0; i < std::size(cols); ++i) {
        if (isBytes[i])
            t.SetValueAsBytes(t.Fields(i), cols[i].text);
        else
            t.SetValueAsText(t.Fields(i), cols[i].text);
    }
    // Appended and left unset, so the second record checks that nulls survive as nulls and do not
    // become zero or empty.
    t.AppendRecord(); // all null
    TBinaryStreamFormat format;
    TMemTable u;
    LoadBytes(u, SaveToBytes(t, format), u.DefaultFormat);
    ASSERT_EQ(u.FieldCount(), std::size(cols));
    u.GoFirst();
    for (size_t i = 0; i < std::size(cols); ++i) {
        SCOPED_TRACE(FieldTypeName(cols[i].type));
        EXPECT_EQ(u.Fields(i).DataType, cols[i].type);
        // The size must come back too. The ftGuid field, for example, keeps 38 and ftWideString
        // keeps 10.
        EXPECT_EQ(u.Fields(i).Size, cols[i].size);
        if (isBytes[i])
            EXPECT_EQ(u.ValueAsBytes(u.Fields(i)), cols[i].text);
        else
            EXPECT_EQ(u.ValueAsText(u.Fields(i)), cols[i].text);
    }
    u.GoNext();
    for (size_t i = 0; i < std::size(cols); ++i)
        EXPECT_TRUE(u.IsNull(u.Fields(i))) << i;
}

// With SaveLimit 1, only the first of three records is written, and the save reports that it did
// not finish.
TEST(BinaryStreamWriter, SaveLimitStopsEarlyAndClosesTheList) {
    TMemTable t;
    t.CreateField("Sec", ftFloat);
    t.Open();
    for (int i = 0; i < 3; ++i) {
        t.AppendRecord();
        t.SetValueAsFloat(t.Fields(0), i);
    }
    t.SaveLimit = 1;
    TBinaryStreamFormat format;
    const auto bytes = SaveToBytes(t, format);
    EXPECT_FALSE(t.SavedCompletely());
    EXPECT_EQ(t.SavedRecordCount(), 1);
    TMemTable u;
    LoadBytes(u, bytes, u.DefaultFormat);
    EXPECT_EQ(u.VisibleRecordCount(), 1);
    // The record list is still closed, so the last byte is the list's End. That is why the reader
    // accepts the cut stream and finds one record.
    EXPECT_EQ(bytes.back(), 0x00);
}

TEST(BinaryStreamWriter, DeltaRules) {
    // Records: unchanged; deleted after being inserted; deleted (no history); modified with an older version.
    StreamBuilder b = FloatStream({"Sec"});
    // Each record in the fixture is a status Int, a flag and an Ext value. A record with an older
    // version repeats the three items inside the same Begin/End.
    b.Begin().Int(0).Bool(false).Ext(1).End();
    b.Begin().Int(3).Bool(false).Ext(2).Int(2).Bool(false).Ext(2).End();
    b.Begin().Int(3).Bool(false).Ext(3).End();
    b.Begin().Int(1).Bool(false).Ext(4).Int(0).Bool(false).Ext(40).End();
    b.End();
    TMemTable t;
    LoadBytes(t, b.bytes, t.DefaultFormat);

    struct Case {
        const char* label;
        std::vector<TStreamFlag> add, remove;
        int saved;
        size_t records; // held after loading what was written
        bool olderVersions;
    };
    // With the default flags and with sfSaveDeltas, three of the four records are written.
    // sfSaveDontFilterDeltas writes all four. Only sfSaveDeltas keeps the older version of the
    // last record, whose current value is 4.
    const Case cases[] = {
        {"defaults", {}, {}, 3, 3, false},
        {"don't filter deltas", {sfSaveDontFilterDeltas}, {}, 4, 4, false},
        {"deltas", {sfSaveDeltas}, {}, 3, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TBinaryStreamFormat format;
        for (auto f : c.add)
            format.Flags.Include(f);
        for (auto f : c.remove)
            format.Flags.Exclude(f);
        const auto bytes = SaveToBytes(t, format);
        EXPECT_EQ(t.SavedRecordCount(), c.saved);
        TMemTable u;
        LoadBytes(u, bytes, u.DefaultFormat);
        EXPECT_EQ(u.RecordCount(), c.records);
        u.GoLast();
        EXPECT_EQ(u.ValueAsFloat(u.Fields(0)), 4.0);
        EXPECT_EQ(u.RecordStatus(), 1);
        EXPECT_EQ(u.HasOlderVersion(), c.olderVersions);
    }
}

// Four fields: a plain one, a hidden one, a calculated one and a blob. Each case switches one flag
// to show which fields the writer keeps.
TEST(BinaryStreamWriter, FieldSelection) {
    TMemTable t;
    t.CreateField("Sec", ftFloat);
    t.CreateField("Hidden", ftFloat).Visible = false;
    t.CreateField("Calc", ftFloat, 0, fkCalculated);
    t.CreateField("Blob", ftBlob);
    t.Open();
    t.AppendRecord();
    t.SetValueAsFloat(t.Fields(0), 1);
    t.SetValueAsFloat(t.Fields(1), 2);
    t.SetValueAsBytes(t.Fields(3), "b");
    struct Case {
        const char* label;
        std::vector<TStreamFlag> add, remove;
        std::vector<std::string> names;
    };
    // The defaults keep hidden fields and blobs but leave out calculated fields. Excluding
    // sfSaveData leaves only the blob field.
    const Case cases[] = {
        {"defaults", {}, {}, {"Sec", "Hidden", "Blob"}},
        {"no hidden fields", {}, {sfSaveNonVisible}, {"Sec", "Blob"}},
        {"calculated too", {sfSaveCalculated}, {}, {"Sec", "Hidden", "Calc", "Blob"}},
        {"no blobs", {}, {sfSaveBlobs}, {"Sec", "Hidden"}},
        {"blobs without data", {}, {sfSaveData}, {"Blob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TBinaryStreamFormat format;
        for (auto f : c.add)
            format.Flags.Include(f);
        for (auto f : c.remove)
            format.Flags.Exclude(f);
        const auto bytes = SaveToBytes(t, format);
        TMemTable u;
        LoadBytes(u, bytes, u.DefaultFormat); // header and records must agree with the definitions
        std::vector<std::string> names;
        for (size_t i = 0; i < u.FieldCount(); ++i)
            names.push_back(u.Fields(i).FieldName);
        EXPECT_EQ(names, c.names);
        // The type header has to list exactly the fields that were written. Otherwise the loaded
        // records would not match the definitions.
        EXPECT_EQ(static_cast<TBinaryStreamFormat*>(u.DefaultFormat)->DataTypeHeader().size(), names.size());
    }
}

namespace {

// A destination that refuses every write.
struct FullDisk : TStream {
    // Every write throws, so this stream tests how a save cleans up after its destination fails
    // midway.
    size_t Read(void*, size_t) override { return 0; }
    void Write(const void*, size_t) override { throw EWriteError("Stream write error"); }
    int64_t Position() const override { return 0; }
    void SetPosition(int64_t) override {}
    int64_t Size() const override { return 0; }
    void SetSize(int64_t) override {}
};

} // namespace

TEST(BinaryStreamWriter, Failures) {
    TMemTable t;
    t.Name = "MemTab";
    TBinaryStreamFormat format;
    const ScratchDir dir("dt-writer");
    const std::string neverWritten = dir / "never-written.vdf";
    // A save on a closed table fails before it creates the file or writes to the stream, as the
    // untouched bytes and the zero suspend count show next.
    EXPECT_EQ(ErrorOf([&] { t.SaveFile(neverWritten, &format); }),
              "EDatabaseError: MemTab: Cannot perform this operation on a closed dataset");
    TMemoryStream untouched(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(ErrorOf([&] { t.SaveStream(untouched, &format); }),
              "EDatabaseError: MemTab: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(untouched.Bytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(t.ViewSuspendCount(), 0);
    t.CreateField("Sec", ftFloat);
    t.Open();
    t.AppendRecord();
    // Once the table is open, a null format is refused with its own message. A path that cannot be
    // created fails with the system's reason.
    EXPECT_EQ(ErrorOf([&] { t.SaveFile(neverWritten, nullptr); }), "EMemTableError: No format specified.");
    EXPECT_EQ(ErrorOf([&] { t.SaveFile("/nonexistent-dir/out.vdf", &format); }),
              "EFCreateError: Cannot create file \"/nonexistent-dir/out.vdf\". No such file or directory");
    FullDisk disk;
    std::vector<int> progress;
    // Progress is reported for saves only. The failing save must still report 100, so the list
    // holds the start, one step and the end.
    t.ProgressFlags = {mtpcSave};
    t.OnProgress = [&](TCustomMemTable&, int percent, TMemTableProgressCode) { progress.push_back(percent); };
    EXPECT_EQ(ErrorOf([&] { t.SaveStream(disk, &format); }), "EWriteError: Stream write error");
    // The end steps ran: views resumed, progress finished.
    EXPECT_EQ(t.ViewSuspendCount(), 0);
    EXPECT_FALSE(t.IsSaving());
    EXPECT_EQ(progress, (std::vector<int>{0, 0, 100}));
}

TEST(BinaryStreamWriter, FilesAndAppending) {
    const ScratchDir dir("dt-writer");
    const std::string path = dir / "appended.vdf";
    TMemTable t;
    t.CreateField("Sec", ftFloat);
    t.Open();
    for (double v : {0.0, 0.5}) {
        t.AppendRecord();
        t.SetValueAsFloat(t.Fields(0), v);
    }
    TBinaryStreamFormat format;
    t.SaveFile(path, &format);
    // A second save to the same path leaves one stream's worth of bytes, not two.
    t.SaveFile(path, &format); // an existing file is emptied first
    EXPECT_EQ(std::filesystem::file_size(path), kExampleStream.size());
    // With sfSaveAppend the stream goes after the existing bytes, which doubles the file size.
    format.Flags.Include(sfSaveAppend);
    t.SaveFile(path, &format);
    EXPECT_EQ(std::filesystem::file_size(path), 2 * kExampleStream.size());
    TMemTable u;
    u.LoadFile(path); // the first stream; what follows its record list is not read
    EXPECT_EQ(u.VisibleRecordCount(), 2);
}

// The stream is 20000 records of more than 163840 bytes, so both the writer's and the reader's
// buffers refill many times within records.
TEST(BinaryStreamWriter, LargeTableRoundTripsAcrossBufferBoundaries) {
    TMemTable t;
    t.CreateField("Sec", ftFloat);
    t.CreateField("Note", ftString, 40);
    t.Open();
    for (int i = 0; i < 20000; ++i) {
        t.AppendRecord();
        t.SetValueAsFloat(t.Fields(0), i * 0.001);
        // A record whose index is a multiple of 3 keeps a null Note. Every other record gets i %
        // 41 letters. Record 41, for instance, gets an empty string that is not null.
        if (i % 3)
            t.SetValueAsText(t.Fields(1), std::string(static_cast<size_t>(i % 41), 'a' + i % 26));
    }
    TBinaryStreamFormat format;
    const auto bytes = SaveToBytes(t, format);
    ASSERT_GT(bytes.size(), 10u * 16384);
    TMemTable u;
    LoadBytes(u, bytes, u.DefaultFormat);
    ASSERT_EQ(u.VisibleRecordCount(), 20000);
    size_t row = 0;
    for (u.GoFirst(); !u.AtEnd(); u.GoNext(), ++row) {
        ASSERT_EQ(u.FloatAt(u.Fields(0), row), row * 0.001);
        // Nulls and empty strings must stay apart. Record 41 has to be non-null with length 0.
        ASSERT_EQ(u.IsNull(u.Fields(1)), row % 3 == 0);
        if (row % 3) {
            ASSERT_EQ(u.ValueAsText(u.Fields(1)).size(), row % 41);
        }
    }
}
