// The memory table: structure, navigation, typed access, marks, views, progress and its errors.
#include "MemTable.h"

#include "BinaryStreamFormat.h"
#include "RecordBlock.h"
#include "StreamBuilder.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>

namespace {

// An open table "MemTab" with float fields Sec and AccXg and the given Sec values (NaN = null AccXg).
void fill(TMemTable& t, std::initializer_list<double> secs) {
    // The name is set because errors from the table are prefixed with it, as in the "MemTab: Field
    // ... not found" message checked below.
    t.Name = "MemTab";
    t.CreateField("Sec", ftFloat);
    t.CreateField("AccXg", ftFloat);
    t.Open();
    // Each record gets AccXg equal to twice its Sec value.
    for (double s : secs) {
        t.AppendRecord();
        t.SetValueAsFloat(t.Fields(0), s);
        t.SetValueAsFloat(t.Fields(1), s * 2);
    }
}

// Counts each notification so tests can check how many DataChanged and ActiveChanged calls a step
// produces.
struct CountingView : TMemTableView {
    int changes = 0;
    int activeChanges = 0;
    void DataChanged(TCustomMemTable&) override { ++changes; }
    void ActiveChanged(TCustomMemTable&) override { ++activeChanges; }
};

} // namespace

TEST(MemTable, FieldLookupIgnoresCaseAndNamesTheTableWhenItFails) {
    TMemTable t;
    fill(t, {1});
    for (const char* name : {"Sec", "sec", "SEC", "sEc"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(&t.FieldNamed(name), &t.Fields(0));
        EXPECT_EQ(t.LookupField(name), &t.Fields(0));
    }
    // A near-miss name is not matched by prefix: LookupField returns nullptr, while FieldNamed
    // throws.
    EXPECT_EQ(t.LookupField("Secs"), nullptr);
    EXPECT_EQ(ErrorOf([&] { t.FieldNamed("accyg"); }), "EDatabaseError: MemTab: Field 'accyg' not found");
}

TEST(MemTable, NavigationWalksVisibleRecordsInRowOrder) {
    TMemTable t;
    fill(t, {10, 20, 30});
    std::vector<double> seen;
    for (t.GoFirst(); !t.AtEnd(); t.GoNext())
        seen.push_back(t.ValueAsFloat(t.Fields(0)));
    EXPECT_EQ(seen, (std::vector<double>{10, 20, 30}));
    // At the end the last record stays current; GoNext does nothing more.
    EXPECT_EQ(t.ValueAsFloat(t.Fields(0)), 30);
    t.GoNext();
    EXPECT_EQ(t.CurrentRow(), 2);
    t.GoFirst();
    EXPECT_FALSE(t.AtEnd());
    // GoLast lands on the last record and already reports AtEnd, unlike GoFirst on a non-empty
    // table.
    t.GoLast();
    EXPECT_TRUE(t.AtEnd());
    EXPECT_EQ(t.ValueAsFloat(t.Fields(0)), 30);
    EXPECT_EQ(t.RecordId(), 2);
}

TEST(MemTable, EmptyOpenTableHasNoCurrentRecordAndReadsZero) {
    TMemTable t;
    fill(t, {});
    t.GoFirst();
    EXPECT_TRUE(t.AtEnd());
    t.GoLast();
    EXPECT_TRUE(t.AtEnd());
    // With no current record, the read yields 0 and the field counts as null rather than raising.
    EXPECT_EQ(t.ValueAsFloat(t.Fields(0)), 0.0);
    EXPECT_TRUE(t.IsNull(t.Fields(0)));
    EXPECT_EQ(t.VisibleRecordCount(), 0);
}

TEST(MemTable, NullReadsAsZeroEverywhere) {
    TMemTable t;
    fill(t, {1});
    t.GoFirst();
    // Clearing makes the field null; every accessor then reads 0 or an empty string, while the
    // neighbouring field keeps its value.
    t.Clear(t.Fields(1));
    EXPECT_TRUE(t.IsNull(t.Fields(1)));
    EXPECT_EQ(t.ValueAsFloat(t.Fields(1)), 0.0);
    EXPECT_EQ(t.FloatAt(t.Fields(1), 0), 0.0);
    EXPECT_EQ(t.ValueAsText(t.Fields(1)), "");
    EXPECT_EQ(t.FloatAt(t.Fields(0), 0), 1.0);
}

TEST(MemTable, DoubleColumnReadsTheRecordBytesOnlyWhereTheyAreTheVisibleRows) {
    TMemTable t;
    fill(t, {1, 2, 3});
    t.GoToRow(1);
    t.Clear(t.Fields(1));
    // The column reads values straight from the record bytes, so a null reads 0 just as FloatAt
    // does.
    const auto sec = t.DoubleColumn(t.Fields(0));
    const auto acc = t.DoubleColumn(t.Fields(1));
    ASSERT_TRUE(sec && acc);
    ASSERT_EQ(sec->Size(), 3u);
    for (size_t row = 0; row < 3; ++row) {
        EXPECT_EQ((*sec)[row], t.FloatAt(t.Fields(0), row));
        EXPECT_EQ((*acc)[row], t.FloatAt(t.Fields(1), row));
    }
    EXPECT_EQ((*acc)[1], 0.0); // null

    TMemTable other;
    fill(other, {1});
    // DoubleColumn gives an empty result instead of throwing in each refused case: a field from
    // another table, a closed table, a field not stored as double, or deleted records among the
    // stored rows.
    EXPECT_FALSE(t.DoubleColumn(other.Fields(0))); // not a field of this table
    t.Close();
    EXPECT_FALSE(t.DoubleColumn(t.Fields(0)));

    TMemTable mixed;
    mixed.CreateField("N", ftInteger);
    mixed.Open();
    EXPECT_FALSE(mixed.DoubleColumn(mixed.Fields(0))); // not held as doubles

    // A deleted record sits among the stored ones: the rows are no longer one stride apart.
    TMemTable withDeleted;
    // Two stored records, the second of them deleted, so one is visible and the stored rows no
    // longer match the visible rows one for one.
    StreamBuilder b = FloatStream({"Sec"});
    b.Begin().Int(0).Bool(false).Ext(1).End();
    b.Begin().Int(3).Bool(false).Ext(2).End();
    b.End();
    LoadBytes(withDeleted, b.bytes, withDeleted.DefaultFormat);
    EXPECT_EQ(withDeleted.VisibleRecordCount(), 1);
    EXPECT_FALSE(withDeleted.DoubleColumn(withDeleted.Fields(0)));
}

// The record block starts on the heap, moves to a mapping of its own and is then remapped as it grows:
// every record must survive each move.
TEST(MemTable, RecordsSurviveTheRecordBlockGrowingPastEveryBoundary) {
    TMemTable t;
    t.CreateField("Sec", ftFloat);
    t.Open();
    const size_t n = 1'000'001; // 11 bytes each: three growths beyond 4 MiB
    for (size_t i = 0; i < n; ++i) {
        t.AppendRecord();
        // Every seventh record, i = 0 included, is left null so the check below also covers nulls
        // that read as 0 after each move.
        if (i % 7)
            t.SetValueAsFloat(t.Fields(0), i * 0.5);
    }
    ASSERT_EQ(t.VisibleRecordCount(), static_cast<int64_t>(n));
    const auto sec = t.DoubleColumn(t.Fields(0));
    ASSERT_TRUE(sec);
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i)
        wrong += (*sec)[i] != (i % 7 ? i * 0.5 : 0.0);
    EXPECT_EQ(wrong, 0u);
    t.GoLast();
    EXPECT_EQ(t.ValueAsFloat(t.Fields(0)), (n - 1) * 0.5);
}

// A mapped block that cannot grow in place (the next page is taken) moves whole onto a fresh
// huge-page-aligned mapping.
TEST(MemTable, RecordBlockMovesWithItsBytesWhenItCannotGrowInPlace) {
    // 8 MiB grown to 12 MiB, so the old contents must move and new room must be added.
    const size_t oldSize = size_t{8} << 20, newSize = size_t{12} << 20;
    auto* block = static_cast<uint8_t*>(detail::GrowBlock(nullptr, 0, oldSize));
    // MAP_FIXED_NOREPLACE claims the page just past the block and fails rather than replacing an
    // existing mapping; the assert confirms it really sits there, so growth in place is
    // impossible.
    void* blocker =
        ::mmap(block + oldSize, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(blocker, static_cast<void*>(block + oldSize));
    detail::PrefaultBlock(block, oldSize, 0, oldSize);
    // Each page is stamped with the low byte of its page index, so after the move a page that was
    // lost, shifted or zeroed is detected.
    for (size_t i = 0; i < oldSize; i += 4096)
        block[i] = static_cast<uint8_t>(i >> 12);
    auto* grown = static_cast<uint8_t*>(detail::GrowBlock(block, oldSize, newSize));
    EXPECT_NE(grown, block);
    // The moved block must start on a 2 MiB boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % (size_t{2} << 20), 0u);
    size_t wrong = 0;
    for (size_t i = 0; i < oldSize; i += 4096)
        wrong += grown[i] != static_cast<uint8_t>(i >> 12);
    EXPECT_EQ(wrong, 0u);
    grown[newSize - 1] = 1; // the new room is writable
    // The block is freed with its new size, and the blocking page is unmapped separately.
    detail::FreeBlock(grown, newSize);
    ::munmap(blocker, 4096);
}
TEST(MemTable, ClosedTableRefusesNavigationAndCounting) {
    TMemTable t;
    t.Name = "MemTab";
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"GoFirst", [&] { t.GoFirst(); }},
        {"GoNext", [&] { t.GoNext(); }},
        {"GoLast", [&] { t.GoLast(); }},
        {"VisibleRecordCount", [&] { (void)t.VisibleRecordCount(); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        // Each operation on a closed table raises the same error, prefixed with the table name.
        EXPECT_EQ(ErrorOf(op), "EDatabaseError: MemTab: Cannot perform this operation on a closed dataset");
    }
}

TEST(MemTable, OpenChecksTheDefinitions) {
    {
        TMemTable t;
        EXPECT_EQ(ErrorOf([&] { t.Open(); }), "EMemTableError: There must be at least one field");
    }
    {
        TMemTable t;
        // A cursor-typed definition is refused when Open lays out records, not when the definition
        // is added.
        t.AddFieldDef({"Ptr", ftCursor});
        EXPECT_EQ(ErrorOf([&] { t.Open(); }),
                  "EMemTableError: Fielddef Ptr (Ptr) Datatype 22 not supported.");
    }
    {
        // Only calculated fields: no definition to lay records out by.
        TMemTable t;
        // A calculated field alone gives Open nothing to lay records out by, so it fails with the
        // same message as no fields at all.
        t.CreateField("Calc", ftFloat, 0, fkCalculated);
        EXPECT_EQ(ErrorOf([&] { t.Open(); }), "EMemTableError: There must be at least one field");
    }
    TMemTable t;
    t.Name = "MemTab";
    t.AddFieldDef({"Sec", ftFloat});
    // Duplicate names are found regardless of case, and the check runs when the definition is
    // added.
    EXPECT_EQ(ErrorOf([&] {
                  t.AddFieldDef({"SEC", ftInteger});
              }),
              "EDatabaseError: A component named SEC already exists");
    EXPECT_EQ(ErrorOf([&] { t.AddFieldDef({"", ftInteger}); }), "EDatabaseError: MemTab: Field name missing");
    t.Open(); // definitions become field objects
    EXPECT_EQ(t.FieldCount(), 1u);
    EXPECT_EQ(t.Fields(0).DataType, ftFloat);
}

// 256 fields are accepted; the 257th is refused when it is created, and the last allowed field
// still stores and reads a value.
TEST(MemTable, FieldLimitIs256) {
    TMemTable t;
    for (int i = 0; i < 256; ++i)
        t.CreateField(std::string("F").append(std::to_string(i)), ftFloat);
    EXPECT_EQ(ErrorOf([&] { t.CreateField("F256", ftFloat); }),
              "EMemTableError: Too many fielddefs. Please raise MAX_FIELDS value.");
    t.Open();
    t.AppendRecord();
    t.SetValueAsFloat(t.Fields(255), 2.5);
    EXPECT_EQ(t.FloatAt(t.Fields(255), 0), 2.5);
}

TEST(MemTable, ReadOnlyFieldRefusesWritesOutsideLoading) {
    TMemTable t;
    fill(t, {1});
    t.Fields(0).ReadOnly = true;
    t.Fields(0).DisplayLabel = "Time (s)";
    t.GoFirst();
    // The read-only error names the field by its display label, and the stored value stays
    // unchanged.
    EXPECT_EQ(ErrorOf([&] { t.SetValueAsFloat(t.Fields(0), 3); }),
              "EDatabaseError: Field Time (s) is read only");
    EXPECT_EQ(t.ValueAsFloat(t.Fields(0)), 1.0);
}

TEST(MemTable, TypedAccessConvertsBetweenStorages) {
    TMemTable t;
    t.CreateField("Money", ftCurrency);
    t.CreateField("Big", ftLargeint);
    t.CreateField("Small", ftSmallint);
    t.CreateField("Flag", ftBoolean);
    t.CreateField("Text", ftString, 20);
    t.CreateField("Wide", ftWideString, 20);
    t.Open();
    t.AppendRecord();
    // Money keeps four decimals: 1.23456 is held as 12346 ten-thousandths and reads back as text
    // "1.2346".
    t.SetValueAsFloat(t.Fields(0), 1.23456); // money keeps four decimals
    // 2.5 lies halfway between 2 and 3 and rounds to the even 2.
    t.SetValueAsFloat(t.Fields(1), 2.5);     // nearest integer, ties to even
    t.SetValueAsInteger(t.Fields(2), -7);
    t.SetValueAsBoolean(t.Fields(3), true);
    // The UTF-8 é is stored as the single byte 0xE9 and converted back to UTF-8 when read as text.
    t.SetValueAsText(t.Fields(4), "caf\xC3\xA9"); // UTF-8 in, held as ANSI
    t.SetValueAsWideText(t.Fields(5), u"\u4e2d\u6587");
    EXPECT_EQ(t.ValueAsScaledMoney(t.Fields(0)), 12346);
    EXPECT_EQ(t.ValueAsText(t.Fields(0)), "1.2346");
    EXPECT_EQ(t.ValueAsInteger(t.Fields(1)), 2);
    EXPECT_EQ(t.FloatAt(t.Fields(2), 0), -7.0);
    EXPECT_EQ(t.ValueAsText(t.Fields(3)), "True");
    EXPECT_EQ(t.ValueAsBytes(t.Fields(4)), "caf\xE9");
    EXPECT_EQ(t.ValueAsText(t.Fields(4)), "caf\xC3\xA9");
    EXPECT_EQ(t.ValueAsWideText(t.Fields(5)), u"\u4e2d\u6587");
    // Text that does not parse as a number raises a conversion error on a money field.
    EXPECT_EQ(ErrorOf([&] { t.SetValueAsText(t.Fields(0), "abc"); }),
              "EConvertError: 'abc' is not a valid floating point value");
}

TEST(MemTable, MarksReturnToTheirRecordAndDieWithIt) {
    TMemTable t;
    fill(t, {1, 2, 3});
    t.GoFirst();
    t.GoNext();
    const TMemTableMark mark = t.CurrentMark();
    t.GoLast();
    // The mark brings the cursor back to the second record even though GoLast moved it away.
    t.MoveToMark(mark);
    EXPECT_EQ(t.ValueAsFloat(t.Fields(0)), 2.0);
    EXPECT_FALSE(t.AtEnd());
    t.Close();
    t.Open();
    // After reopening, two appended records occupy the same row positions, yet the old mark stays
    // invalid: a mark is tied to its record, not to a row number.
    t.AppendRecord();
    t.AppendRecord();
    EXPECT_FALSE(t.IsValidMark(mark));
    EXPECT_EQ(ErrorOf([&] { t.MoveToMark(mark); }), "EDatabaseError: MemTab: Record not found");
}

TEST(MemTable, ViewsHearOfChangesOnlyWhenNotSuspended) {
    TMemTable t;
    CountingView view;
    // The view is attached before fill, so it sees the one ActiveChanged caused by Open.
    t.AttachView(&view);
    fill(t, {1});
    EXPECT_EQ(view.activeChanges, 1);
    view.changes = 0;
    // Suspension nests: the Refresh is held back until the second ResumeViews brings the count to
    // zero, then delivered as a single change.
    t.SuspendViews();
    t.SuspendViews();
    t.Refresh();
    t.ResumeViews();
    EXPECT_EQ(view.changes, 0);
    t.ResumeViews();
    EXPECT_EQ(view.changes, 1);

    // A load tells the view once, at its end, when the new records are in place.
    t.Close();
    view.changes = view.activeChanges = 0;
    int rowsSeen = -1;
    struct LoadView : TMemTableView {
        int* rows;
        // The count is read inside the notification to prove the loaded records are already in
        // place when the view hears of the change.
        void DataChanged(TCustomMemTable& table) override {
            *rows = static_cast<int>(table.VisibleRecordCount());
        }
    } loadView;
    loadView.rows = &rowsSeen;
    t.AttachView(&loadView);
    StreamBuilder b;
    b.Header(251).Begin().Def(251, "Sec", "Float").End().Begin().End().TypeHeader({6}).Begin();
    for (int i = 0; i < 3; ++i)
        b.Begin().Int(0).Bool(false).Ext(i).End();
    b.End();
    LoadBytes(t, b.bytes, t.DefaultFormat);
    EXPECT_EQ(view.changes, 1);
    // The load on a closed table opens it, which views hear of once.
    EXPECT_EQ(view.activeChanges, 1);
    EXPECT_EQ(rowsSeen, 3);
    t.DetachView(&view);
    t.DetachView(&loadView);
}

TEST(MemTable, ProgressIsReportedPerHundredRecordsForChosenCodes) {
    TMemTable t;
    t.Name = "MemTab";
    StreamBuilder b;
    b.Header(251).Begin().Def(251, "Sec", "Float").End().Begin().End().TypeHeader({6}).Begin();
    for (int i = 0; i < 250; ++i)
        b.Begin().Int(0).Bool(false).Ext(i).End();
    b.End();
    std::vector<std::pair<int, TMemTableProgressCode>> reports;
    t.OnProgress = [&](TCustomMemTable&, int percent, TMemTableProgressCode code) {
        reports.emplace_back(percent, code);
    };
    LoadBytes(t, b.bytes, t.DefaultFormat);
    EXPECT_TRUE(reports.empty()); // no code chosen

    t.ProgressFlags = {mtpcLoad};
    LoadBytes(t, b.bytes, t.DefaultFormat);
    // With 250 records, progress is reported at 0, after records 100 and 200, and at 100, so four
    // reports.
    ASSERT_EQ(reports.size(), 4u); // 0, after records 100 and 200, 100
    EXPECT_EQ(reports.front(), std::make_pair(0, mtpcLoad));
    EXPECT_EQ(reports.back(), std::make_pair(100, mtpcLoad));
    EXPECT_GT(reports[1].first, 0);
    EXPECT_LT(reports[1].first, reports[2].first);

    // Throwing from the hook cancels the load; the table is left usable and views resume.
    t.OnProgress = [](TCustomMemTable&, int percent, TMemTableProgressCode) {
        if (percent > 0 && percent < 100)
            throw EMemTableError("canceled");
    };
    // The hook throws at the first mid-load report; only the 99 records stored before it remain,
    // views are resumed and loading is over.
    EXPECT_EQ(ErrorOf([&] { LoadBytes(t, b.bytes, t.DefaultFormat); }), "EMemTableError: canceled");
    EXPECT_EQ(t.ViewSuspendCount(), 0);
    EXPECT_EQ(t.VisibleRecordCount(), 99);
    EXPECT_FALSE(t.IsLoading());
}

TEST(MemTable, LoadFileErrors) {
    TMemTable t;
    EXPECT_EQ(ErrorOf([&] { t.LoadFile("/nonexistent-dir/data.vdf"); }),
              "EFOpenError: Cannot open file \"/nonexistent-dir/data.vdf\". No such file or directory");
    TMemoryStream empty;
    // A null format is rejected even for an empty stream.
    EXPECT_EQ(ErrorOf([&] { t.LoadStream(empty, nullptr); }), "EMemTableError: No format specified.");
    t.DefaultFormat = nullptr;
    // The file exists and opens, so the error comes from the missing default format, not from
    // opening.
    EXPECT_EQ(ErrorOf([&] { t.LoadFile("/proc/self/exe"); }), "EMemTableError: No format specified.");
}
