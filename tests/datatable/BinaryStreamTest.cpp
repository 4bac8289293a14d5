// Reading binary table streams: every stream version, the value rules, the failures and the table's
// state after them.
#include "BinaryStreamFormat.h"
#include "MemTable.h"
#include "StreamBuilder.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> withoutLast(std::vector<uint8_t> v, size_t n) {
    v.resize(v.size() - n);
    return v;
}

// A memory stream whose read at an offset fails once; after that it reports its end there. The
// failure must reach the reader when the bytes before it are used up, whoever read it.
class FailingStream : public TMemoryStream {
public:
    FailingStream(std::vector<uint8_t> bytes, size_t failAt)
        : TMemoryStream(std::move(bytes)), failAt_(failAt) {}
    size_t Read(void* buffer, size_t count) override {
        const size_t pos = static_cast<size_t>(Position());
        if (pos >= failAt_ && !failed_) {
            failed_ = true;
            throw EReadError("device gone");
        }
        return pos >= failAt_ ? 0 : TMemoryStream::Read(buffer, std::min(count, failAt_ - pos));
    }

private:
    size_t failAt_;
    bool failed_ = false;
};

} // namespace

TEST(BinaryStreamReader, ExampleStreamLoads) {
    TMemTable t;
    t.Name = "MemTab";
    // The player's designed fields; the load replaces them.
    for (const char* n : {"FFTXg", "FFTYg", "FFTZg", "AccXg", "AccYg", "AccZg"})
        t.CreateField(n, ftFloat);
    LoadBytes(t, kExampleStream, t.DefaultFormat);
    ASSERT_EQ(t.FieldCount(), 1u);
    const TField& sec = t.FieldNamed("sec");
    EXPECT_EQ(sec.DataType, ftFloat);
    EXPECT_EQ(sec.DisplayWidth, 10);
    EXPECT_EQ(sec.DisplayLabel, ""); // the stored label equals the name
    EXPECT_EQ(t.LookupField("AccXg"), nullptr);
    EXPECT_EQ(t.VisibleRecordCount(), 2);
    EXPECT_EQ(t.CurrentRow(), 0);
    EXPECT_FALSE(t.AtEnd());
    EXPECT_EQ(t.ValueAsFloat(sec), 0.0);
    EXPECT_FALSE(t.IsNull(sec));
    t.GoLast();
    EXPECT_EQ(t.ValueAsFloat(sec), 0.5);
    EXPECT_EQ(static_cast<TBinaryStreamFormat*>(t.DefaultFormat)->StreamVersion(), 251);
}

// One stream per version boundary: what each version carries (index list from 200, record lists and
// statuses from 230, null flags from 249, field kind from 250, default expression from 251).
TEST(BinaryStreamReader, EveryVersionBoundary) {
    for (int v : {100, 200, 229, 230, 248, 249, 250, 251}) {
        SCOPED_TRACE(v);
        StreamBuilder b;
        b.Header(v)
            .Begin()
            .Def(v, "Sec", "Float")
            .Def(v, "Name", "String", 8, "InternalCalc", "'none'")
            .End();
        if (v >= 200)
            b.Begin()
                .Str("ByName")
                .Str("Name")
                .Str("ByName")
                .Bool(true)
                .Bool(false)
                .Bool(false)
                .Bool(true)
                .End();
        b.TypeHeader({ftFloat, ftString}).Begin();
        const std::pair<double, const char*> rows[] = {{1.5, "b"}, {2.5, nullptr}, {3.5, "a"}};
        for (const auto& [sec, name] : rows) {
            if (v >= 230)
                b.Begin().Int(0);
            if (v >= 249)
                b.Bool(false);
            b.Ext(sec);
            if (v >= 249) {
                b.Bool(name == nullptr);
                if (name)
                    b.Str(name);
            } else {
                b.Str(name ? name : "");
            }
            if (v >= 230)
                b.End();
        }
        b.End();

        TMemTable t;
        t.Name = "MemTab";
        LoadBytes(t, b.bytes, t.DefaultFormat);
        EXPECT_EQ(static_cast<TBinaryStreamFormat*>(t.DefaultFormat)->StreamVersion(), v);
        ASSERT_EQ(t.FieldCount(), 2u);
        TField& name = t.Fields(1);
        EXPECT_EQ(name.FieldKind, v >= 250 ? fkInternalCalc : fkData);
        EXPECT_EQ(name.DefaultExpression, v >= 251 ? "'none'" : "");
        EXPECT_EQ(name.Size, 8);
        ASSERT_EQ(t.IndexDefs().size(), v >= 200 ? 1u : 0u);
        if (v >= 200) {
            EXPECT_EQ(t.IndexDefs()[0].Options, unsigned{ixDescending | ixUnique});
            // Descending by name: "b", "a", then the null / empty one.
            EXPECT_EQ(t.IndexOrder("ByName"), (std::vector<uint32_t>{0, 2, 1}));
        }
        ASSERT_EQ(t.VisibleRecordCount(), 3);
        t.GoFirst();
        t.GoNext();
        EXPECT_EQ(t.ValueAsFloat(t.Fields(0)), 2.5);
        EXPECT_EQ(t.IsNull(name), v >= 249); // older versions have no null flags: an empty text
        EXPECT_EQ(t.FloatAt(t.Fields(0), 2), 3.5);
    }
}

TEST(BinaryStreamReader, ValueRules) {
    // Float from integer items, date 0 as null, money rounded to four decimals (ties to even), 64-bit
    // integers rounded to the nearest, wide strings in their double encoding.
    StreamBuilder b;
    b.Header(251).Begin();
    b.Def(251, "F", "Float").Def(251, "D", "DateTime").Def(251, "C", "Currency").Def(251, "L", "LargeInt");
    b.Def(251, "W", "WideString", 10)
        .Def(251, "A", "AutoInc")
        .Def(251, "S", "SmallInt")
        .Def(251, "B", "Boolean");
    b.End().Begin().End().TypeHeader({6, 11, 7, 25, 24, 14, 2, 5}).Begin();
    struct Row {
        std::function<void(StreamBuilder&)> f, d, c, l;
        std::string w;
        int a;
    };
    const Row rows[] = {
        {[](auto& s) {
             s.Raw({0x02, 0x05});
         },
         [](auto& s) { s.Ext(0.0); }, [](auto& s) { s.Ext(1.23456); }, [](auto& s) { s.Ext(2.5); },
         "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9", 7},
        {[](auto& s) {
             s.Raw({0x13, 0, 0, 0, 0, 0, 0, 0, 1});
         },
         [](auto& s) { s.Ext(45000.25); }, [](auto& s) { s.Ext(0.03125); }, [](auto& s) { s.Ext(3.5); }, "ab",
         3},
        {[](auto& s) { s.Int(-300); }, [](auto& s) { s.Int(2); }, [](auto& s) { s.Ext(0.09375); },
         [](auto& s) { s.Int(-7); }, "", 100000},
    };
    for (const Row& r : rows) {
        b.Begin().Int(0);
        b.Bool(false), r.f(b);
        b.Bool(false), r.d(b);
        b.Bool(false), r.c(b);
        b.Bool(false), r.l(b);
        b.Bool(false).Raw({0x14, static_cast<int>(r.w.size()), 0, 0, 0}).Raw(r.w);
        b.Bool(false).Int(r.a);
        b.Bool(false).Int(-2);
        b.Bool(false).Raw({0x07}); // a boolean of any other tag reads as false
        b.End();
    }
    b.End();
    TMemTable t;
    LoadBytes(t, b.bytes, t.DefaultFormat);
    ASSERT_EQ(t.VisibleRecordCount(), 3);
    auto F = [&](size_t i) -> TField& { return t.Fields(i); };
    t.GoFirst();
    EXPECT_EQ(t.ValueAsFloat(F(0)), 5.0);
    EXPECT_TRUE(t.IsNull(F(1)));
    EXPECT_EQ(t.ValueAsScaledMoney(F(2)), 12346);
    EXPECT_EQ(t.ValueAsInteger(F(3)), 2);
    EXPECT_EQ(t.ValueAsWideText(F(4)), u"\u00e9t\u00e9");
    EXPECT_FALSE(t.ValueAsBoolean(F(7)));
    EXPECT_FALSE(t.IsNull(F(7)));
    t.GoNext();
    EXPECT_EQ(t.ValueAsFloat(F(0)), 72057594037927936.0);
    EXPECT_EQ(t.ValueAsFloat(F(1)), 45000.25);
    EXPECT_EQ(t.ValueAsScaledMoney(F(2)), 312);
    EXPECT_EQ(t.ValueAsInteger(F(3)), 4);
    EXPECT_EQ(t.ValueAsText(F(4)), "ab");
    t.GoNext();
    EXPECT_EQ(t.ValueAsFloat(F(0)), -300.0);
    EXPECT_EQ(t.ValueAsFloat(F(1)), 2.0);
    EXPECT_EQ(t.ValueAsScaledMoney(F(2)), 938);
    EXPECT_EQ(t.ValueAsInteger(F(5)), 100000);
    EXPECT_EQ(t.ValueAsInteger(F(6)), -2);
}

TEST(BinaryStreamReader, CalculatedFieldIsSkippedByTheTypeHeader) {
    // The calculated field's entries are strings of a different shape; only the header tells how to
    // step over them.
    StreamBuilder b;
    b.Header(251).Begin().Def(251, "Sec", "Float").Def(251, "Calc", "String", 20, "Calculated");
    b.Def(251, "AccXg", "Float").End().Begin().End().TypeHeader({6, 1, 6}).Begin();
    for (int i = 0; i < 3; ++i)
        b.Begin().Int(0).Bool(false).Ext(i).Bool(false).Str("x12345").Bool(false).Ext(i * 0.25).End();
    b.End();
    TMemTable t;
    LoadBytes(t, b.bytes, t.DefaultFormat);
    ASSERT_EQ(t.VisibleRecordCount(), 3);
    EXPECT_EQ(t.Fields(1).FieldKind, fkCalculated);
    EXPECT_EQ(t.FloatAt(t.FieldNamed("AccXg"), 2), 0.5);
    EXPECT_EQ(t.FloatAt(t.FieldNamed("Sec"), 2), 2.0);
    t.GoLast();
    EXPECT_TRUE(t.IsNull(t.Fields(1)));
}

// Records of a data file's common shape are read in runs straight from the buffer, split between
// two threads; whatever happens inside a run (a null or a deleted record in either half, runs across
// buffer refills, a progress report that aborts the load) must leave the table exactly as reading
// item by item does. An OnLoadRecord hook sends every record the item-by-item way.
TEST(BinaryStreamReader, RecordRunsLoadExactlyAsItemByItem) {
    // 52-byte records in runs of blocks read ahead while the one before is parsed: nulls early in the
    // first run and late in it (its rest then waits in front of the block read ahead), whole runs one
    // after another, a null and a deleted record in a later run, and streams that end or fail in a
    // later block.
    StreamBuilder b = FloatStream({"Sec", "AccXg", "AccYg", "AccZg"});
    const int n = 300000;
    for (int i = 0; i < n; ++i) {
        b.Begin().Int(i == 290000 ? 3 : 0).Bool(false).Ext(i / 1000.0);
        for (int k = 1; k < 4; ++k) {
            if ((i == 10000 || i == 60000 || i == 250000 || i == 299990) && k == 2)
                b.Bool(true);
            else
                b.Bool(false).Ext(std::sin(i * 0.01 * k));
        }
        b.End();
    }
    b.End();
    const size_t lateBlock = b.bytes.size() - 52 * 30000 - 20; // inside record 269999
    const size_t aheadBlock =
        b.bytes.size() - 52 * 200000 - 20; // record 99999: in the first block read ahead

    struct Result {
        std::string error;
        size_t held = 0;
        std::vector<double> values;
        std::vector<int> nulls;
        std::vector<int> progress;
    };
    auto load = [&](TStream& in, bool itemByItem, bool withProgress, size_t abortAtReport) {
        Result res;
        TMemTable t;
        t.ProgressFlags = {mtpcLoad};
        if (withProgress)
            t.OnProgress = [&](TCustomMemTable&, int percent, TMemTableProgressCode) {
                res.progress.push_back(percent);
                if (res.progress.size() == abortAtReport)
                    throw EMemTableError("canceled");
            };
        if (itemByItem)
            t.OnLoadRecord = [](TCustomMemTable&, bool&) {};
        res.error = ErrorOf([&] { t.LoadStream(in, t.DefaultFormat); });
        res.held = t.RecordCount();
        int64_t row = 0;
        for (t.GoFirst(); !t.AtEnd(); t.GoNext(), ++row)
            for (size_t k = 0; k < 4; ++k) {
                if (t.IsNull(t.Fields(k)))
                    res.nulls.push_back(static_cast<int>(row));
                res.values.push_back(t.ValueAsFloat(t.Fields(k)));
            }
        return res;
    };
    // The stream: whole, cut short, or failing from an offset on as a device that goes away would.
    enum class Source { Whole, Cut, Failing, FailingAhead };
    auto loadFrom = [&](Source source, bool itemByItem, bool withProgress, size_t abortAtReport) {
        if (source == Source::Failing || source == Source::FailingAhead) {
            FailingStream in(b.bytes, source == Source::Failing ? lateBlock : aheadBlock);
            return load(in, itemByItem, withProgress, abortAtReport);
        }
        TMemoryStream in(source == Source::Cut ? withoutLast(b.bytes, b.bytes.size() - lateBlock) : b.bytes);
        return load(in, itemByItem, withProgress, abortAtReport);
    };
    const struct {
        Source source;
        bool withProgress;
        size_t abortAtReport;
    } cases[] = {{Source::Whole, false, 0},  {Source::Whole, true, 0},        {Source::Whole, true, 1500},
                 {Source::Cut, false, 0},    {Source::Cut, true, 0},          {Source::Failing, false, 0},
                 {Source::Failing, true, 0}, {Source::FailingAhead, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << static_cast<int>(c.source) << ", progress "
                                        << c.withProgress << ", abort at report " << c.abortAtReport);
        const Result items = loadFrom(c.source, true, c.withProgress, c.abortAtReport);
        const Result runs = loadFrom(c.source, false, c.withProgress, c.abortAtReport);
        EXPECT_EQ(runs.error, items.error);
        EXPECT_EQ(runs.held, items.held);
        EXPECT_EQ(runs.nulls, items.nulls);
        EXPECT_EQ(runs.progress, items.progress);
        EXPECT_TRUE(runs.values == items.values);
    }
    EXPECT_EQ(loadFrom(Source::Whole, false, false, 0).held, static_cast<size_t>(n));
    // Report 1 is the load's start, report k + 1 comes before record 100 k: the 1500th before record
    // 149900, which is not kept.
    EXPECT_EQ(loadFrom(Source::Whole, false, true, 1500).held, 149899u);
    // A failure keeps the records before the block it hit, and says what it was.
    const Result failed = loadFrom(Source::Failing, false, false, 0);
    EXPECT_EQ(failed.error, "EReadError: device gone");
    EXPECT_EQ(failed.held, 269999u);
    EXPECT_EQ(loadFrom(Source::FailingAhead, false, false, 0).held, 99999u);
}

TEST(BinaryStreamReader, AStreamFailingBeforeAnyDefinitionLeavesItsErrorNestedInTheClosedTableError) {
    StreamBuilder badSize;
    badSize.Header(251).Begin().Str("Sec").Str("Float").Str("0");
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {{'T', 'P', 'F', '1', 0x01}, "EReadError: Invalid stream format"},
        {{'T', 'P', 'F', '0'}, "EReadError: Stream read error"},
        {badSize.bytes, "EReadError: Invalid property value"},
    };
    for (const auto& [bytes, cause] : cases) {
        SCOPED_TRACE(cause);
        TMemTable t;
        t.Name = "MemTab";
        std::string nested = "none";
        try {
            LoadBytes(t, bytes, t.DefaultFormat);
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.ClassName(), "EDatabaseError");
            EXPECT_EQ(e.Message, "MemTab: Cannot perform this operation on a closed dataset");
            nested = ErrorOf([&] { std::rethrow_if_nested(e); });
        }
        EXPECT_EQ(nested, cause);
    }
}

TEST(BinaryStreamReader, StatusesAndRecordVersions) {
    // Statuses 0, 3 (deleted, with an older inserted version), 1 (with two older versions).
    StreamBuilder b = FloatStream({"Sec"});
    b.Begin().Int(0).Bool(false).Ext(1).End();
    b.Begin().Int(3).Bool(false).Ext(2).Int(2).Bool(false).Ext(2).End();
    b.Begin().Int(1).Bool(false).Ext(3).Int(1).Bool(false).Ext(30).Int(0).Bool(true).End();
    b.End();
    TMemTable t;
    LoadBytes(t, b.bytes, t.DefaultFormat);
    EXPECT_EQ(t.RecordCount(), 3u);
    EXPECT_EQ(t.DeletedCount(), 1u);
    EXPECT_EQ(t.VisibleRecordCount(), 2);
    std::vector<double> seen;
    for (t.GoFirst(); !t.AtEnd(); t.GoNext())
        seen.push_back(t.ValueAsFloat(t.Fields(0)));
    EXPECT_EQ(seen, (std::vector<double>{1, 3}));
    EXPECT_EQ(t.FloatAt(t.Fields(0), 1), 3.0);
    t.GoLast();
    EXPECT_EQ(t.RecordStatus(), 1);
    EXPECT_TRUE(t.HasOlderVersion());
    EXPECT_EQ(t.RecordId(), 2); // identifiers follow the record list, deleted records included
    EXPECT_EQ(t.UniqueRecordId(), 2);
}

TEST(BinaryStreamReader, FailureRows) {
    StreamBuilder twoDefs = [] {
        StreamBuilder b;
        b.Header(251).Begin().Def(251, "Sec", "Float");
        return b;
    }();
    auto withSecond = [&](std::string_view name, std::string_view type) {
        StreamBuilder b = twoDefs;
        b.Def(251, name, type).End().Begin().End().TypeHeader({6, 6}).Begin().End().End();
        return b.bytes;
    };
    StreamBuilder noHeader;
    noHeader.Header(251).Begin().Def(251, "Sec", "Float").End().Begin().End().Begin();
    noHeader.Begin().Int(0).Bool(false).Ext(1).End().End();
    StreamBuilder tooMany;
    tooMany.Header(251).Begin();
    for (int i = 0; i < 257; ++i)
        tooMany.Def(251, std::string("F").append(std::to_string(i)), "Float");
    tooMany.End().Begin().End().Begin().Int(0).End().Begin().End();
    StreamBuilder hugeString = FloatStream({"Sec"});
    hugeString.bytes.resize(7); // keep signature and version
    hugeString.Begin().Raw({0x0C, 0xF0, 0xFF, 0xFF, 0x7F}).Raw("Sec");
    StreamBuilder hugeHeader;
    hugeHeader.Header(251)
        .Begin()
        .Def(251, "Sec", "Float")
        .End()
        .Begin()
        .End()
        .Begin()
        .Int(0x7FFFFFFF)
        .Int(6);
    StreamBuilder stringAsFloat = FloatStream({"Sec"});
    stringAsFloat.Begin().Int(0).Bool(false).Str("1.5").End().End();
    StreamBuilder badSize;
    badSize.Header(251).Begin().Str("Sec").Str("Float").Str("0");
    StreamBuilder emptyDefs;
    emptyDefs.Header(251).Begin().End().Begin().End().TypeHeader({}).Begin().End();
    StreamBuilder deepList = FloatStream({"Sec"});
    deepList.Raw({0x01, 0x01, 0x01});

    const std::string closed = "EDatabaseError: MemTab: Cannot perform this operation on a closed dataset";
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        bool openBefore; // the table already holds an earlier load
        std::string error;
    };
    const Case cases[] = {
        {"bad signature", {'T', 'P', 'F', '1', 0x03, 0xFB, 0x00}, true, "EReadError: Invalid stream format"},
        {"bad signature, closed table", {'T', 'P', 'F', '1', 0x01}, false, closed},
        {"empty stream", {}, true, "EReadError: Stream read error"},
        {"empty stream, closed table", {}, false, closed},
        {"signature only", {'T', 'P', 'F', '0'}, true, "EReadError: Stream read error"},
        {"string where the size belongs", badSize.bytes, true, closed}, // inside the first definition
        {"unknown type name", withSecond("Bad", "Foo"), false, "EMemTableError: Unknown field type (Foo)"},
        {"type names match case", withSecond("Bad", "float"), false,
         "EMemTableError: Unknown field type (float)"},
        {"type not allowed", withSecond("Ptr", "Cursor"), false,
         "EMemTableError: Unknown field type (Cursor)"},
        {"empty field name", withSecond("", "Float"), false, "EDatabaseError: MemTab: Field name missing"},
        {"repeated field name", withSecond("SEC", "Float"), false,
         "EDatabaseError: A component named SEC already exists"},
        {"no data type header", noHeader.bytes, true, "EReadError: Invalid property value"},
        {"more than 256 fields", tooMany.bytes, true,
         "EMemTableError: Too many fielddefs. Please raise MAX_FIELDS value."},
        {"declared 2 GB string", hugeString.bytes, true, closed},
        {"declared 2 G header entries", hugeHeader.bytes, true, "EReadError: Stream read error"},
        {"string where a float belongs", stringAsFloat.bytes, true, "EReadError: Invalid property value"},
        {"empty definitions, closed table", emptyDefs.bytes, false, closed},
        {"list where a status belongs", deepList.bytes, true, "EReadError: Invalid property value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TMemTable t;
        t.Name = "MemTab";
        if (c.openBefore)
            LoadBytes(t, kExampleStream, t.DefaultFormat);
        EXPECT_EQ(ErrorOf([&] { LoadBytes(t, c.bytes, t.DefaultFormat); }), c.error);
        EXPECT_FALSE(t.IsLoading());
        EXPECT_EQ(t.ViewSuspendCount(), 0);
        EXPECT_TRUE(t.EnableIndexes);
    }
}

TEST(BinaryStreamReader, EveryTruncationFails) {
    // Reading the first definition replaces the table's fields (closing it); a stream that ends before
    // that definition is complete leaves the table closed, and the closed-table error of the final
    // repositioning is what the caller gets. Elsewhere the read error comes through.
    for (size_t cut = 1; cut < kExampleStream.size(); ++cut) {
        const size_t kept = kExampleStream.size() - cut;
        SCOPED_TRACE(kept);
        TMemTable t;
        t.Name = "MemTab";
        LoadBytes(t, kExampleStream, t.DefaultFormat);
        const bool insideFirstDefinition = kept >= 9 && kept <= 40;
        EXPECT_EQ(ErrorOf([&] { LoadBytes(t, withoutLast(kExampleStream, cut), t.DefaultFormat); }),
                  insideFirstDefinition
                      ? "EDatabaseError: MemTab: Cannot perform this operation on a closed dataset"
                      : "EReadError: Stream read error");
        EXPECT_EQ(t.Active(), !insideFirstDefinition);
    }
}

TEST(BinaryStreamReader, StateAfterAFailedLoad) {
    // With definitions applied: the new fields and the records read completely; the broken one is gone.
    StreamBuilder b = FloatStream({"Sec", "AccXg"});
    b.Begin().Int(0).Bool(false).Ext(1).Bool(false).Ext(2).End();
    b.Begin().Int(0).Bool(false).Ext(3);
    TMemTable t;
    t.Name = "MemTab";
    EXPECT_EQ(ErrorOf([&] { LoadBytes(t, b.bytes, t.DefaultFormat); }), "EReadError: Stream read error");
    ASSERT_TRUE(t.Active());
    EXPECT_EQ(t.FieldCount(), 2u);
    EXPECT_EQ(t.VisibleRecordCount(), 1);
    EXPECT_EQ(t.CurrentRow(), 0);
    EXPECT_EQ(t.ValueAsFloat(t.Fields(1)), 2.0);

    // Without definitions: the earlier fields and records, then the complete new ones.
    StreamBuilder append;
    append.Header(251).Begin().End().Begin().End().TypeHeader({6, 6}).Begin();
    append.Begin().Int(0).Bool(false).Ext(5).Bool(true).End();
    append.Begin().Int(0).Bool(false);
    EXPECT_EQ(ErrorOf([&] { LoadBytes(t, append.bytes, t.DefaultFormat); }), "EReadError: Stream read error");
    EXPECT_EQ(t.VisibleRecordCount(), 2);
    EXPECT_EQ(t.FloatAt(t.Fields(0), 1), 5.0);
    EXPECT_TRUE(std::isfinite(t.FloatAt(t.Fields(1), 1)));
}

TEST(BinaryStreamReader, EmptyDefinitionsAppendByPosition) {
    TMemTable t;
    LoadBytes(t, kExampleStream, t.DefaultFormat);
    t.FieldNamed("Sec").FieldName = "Renamed"; // names in the stream play no part
    StreamBuilder b;
    b.Header(251).Begin().End().Begin().End().TypeHeader({6}).Begin();
    b.Begin().Int(0).Bool(false).Ext(7).End().End();
    LoadBytes(t, b.bytes, t.DefaultFormat);
    ASSERT_EQ(t.VisibleRecordCount(), 3);
    EXPECT_EQ(t.FloatAt(t.Fields(0), 2), 7.0);
    t.GoLast();
    EXPECT_EQ(t.RecordId(), 2);
}

TEST(BinaryStreamReader, SecondLoadReplacesEverythingAndRestartsIds) {
    TMemTable t;
    StreamBuilder b = FloatStream({"Time", "Value"});
    for (int i = 0; i < 5; ++i)
        b.Begin().Int(0).Bool(false).Ext(i).Bool(false).Ext(-i).End();
    b.End();
    LoadBytes(t, b.bytes, t.DefaultFormat);
    EXPECT_EQ(t.VisibleRecordCount(), 5);
    LoadBytes(t, kExampleStream, t.DefaultFormat);
    EXPECT_EQ(t.FieldCount(), 1u);
    EXPECT_EQ(t.LookupField("Time"), nullptr);
    EXPECT_EQ(t.VisibleRecordCount(), 2);
    t.GoFirst();
    EXPECT_EQ(t.RecordId(), 0);
    EXPECT_EQ(t.UniqueRecordId(), 0);
}

TEST(BinaryStreamReader, AutoRepositionReturnsToTheRecordHeldBefore) {
    StreamBuilder append;
    append.Header(251).Begin().End().Begin().End().TypeHeader({6}).Begin();
    append.Begin().Int(0).Bool(false).Ext(9).End().End();
    for (bool reposition : {false, true}) {
        SCOPED_TRACE(reposition);
        TMemTable t;
        LoadBytes(t, kExampleStream, t.DefaultFormat);
        t.AutoReposition = reposition;
        t.GoLast();
        LoadBytes(t, append.bytes, t.DefaultFormat);
        EXPECT_EQ(t.CurrentRow(), reposition ? 1 : 0);
    }
}

TEST(BinaryStreamReader, HooksAndFlags) {
    TMemTable t;
    TBinaryStreamFormat format;
    StreamBuilder b = FloatStream({"Sec"});
    for (int i = 0; i < 6; ++i)
        b.Begin().Int(0).Bool(false).Ext(i).End();
    b.End();
    // OnLoadRecord refuses odd values; identifiers stay contiguous.
    int fieldCalls = 0;
    t.OnLoadRecord = [](TCustomMemTable& table, bool& accept) {
        accept = static_cast<int>(table.ValueAsFloat(table.Fields(0))) % 2 == 0;
    };
    t.OnLoadField = [&](TCustomMemTable&, int index, TField&) { fieldCalls += index == 0; };
    std::vector<std::string> steps;
    format.OnBeforeLoad = [&](TCustomMemTable&) { steps.push_back("before"); };
    format.OnAfterLoad = [&](TCustomMemTable&) { steps.push_back("after"); };
    LoadBytes(t, b.bytes, &format);
    EXPECT_EQ(steps, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(fieldCalls, 6);
    ASSERT_EQ(t.VisibleRecordCount(), 3);
    t.GoLast();
    EXPECT_EQ(t.ValueAsFloat(t.Fields(0)), 4.0);
    EXPECT_EQ(t.RecordId(), 2);

    // The decompression hook supplies the stream the format reads.
    TMemTable u;
    TBinaryStreamFormat reversed;
    reversed.OnDeCompress = [](TCustomMemTable&, TStream& from, TStream& to) {
        std::vector<uint8_t> all(static_cast<size_t>(from.Size()));
        from.Read(all.data(), all.size());
        to.Write(std::vector<uint8_t>(all.rbegin(), all.rend()).data(), all.size());
    };
    LoadBytes(u, std::vector<uint8_t>(kExampleStream.rbegin(), kExampleStream.rend()), &reversed);
    EXPECT_EQ(u.VisibleRecordCount(), 2);

    // Without sfLoadDef the definitions are read but the table keeps its own fields.
    TMemTable v;
    v.CreateField("Mine", ftFloat);
    v.Open();
    TBinaryStreamFormat noDef;
    noDef.Flags.Exclude(sfLoadDef);
    LoadBytes(v, kExampleStream, &noDef);
    EXPECT_EQ(v.Fields(0).FieldName, "Mine");
    EXPECT_EQ(v.FloatAt(v.Fields(0), 1), 0.5);

    noDef.SetBufferSize(100);
    EXPECT_EQ(noDef.BufferSize(), 16384);
    EXPECT_EQ(noDef.Version(), "3.00");
}

TEST(BinaryStreamReader, FloatRecordsOfEveryShapeMixed) {
    // Float-only files are read straight from the buffer; records of any other shape in between
    // (integer items, a 16-bit status, older versions, deletions, nulls) must read the same way.
    StreamBuilder b = FloatStream({"Sec", "AccXg"});
    std::vector<double> expected;
    for (int i = 0; i < 3000; ++i) {
        const double sec = i * 0.5;
        switch (i % 6) {
        case 0:
            b.Begin().Int(0).Bool(false).Ext(sec).Bool(false).Ext(-sec).End();
            break;
        case 1:
            b.Begin().Int(0).Bool(false).Ext(sec).Bool(false).Raw({0x02, 0x07}).End();
            break;
        case 2:
            b.Begin().Raw({0x03, 0x00, 0x00}).Bool(false).Ext(sec).Bool(true).End();
            break;
        case 3:
            b.Begin().Int(3).Bool(false).Ext(sec).Bool(false).Ext(1).End(); // deleted: not visible
            continue;
        case 4:
            b.Begin().Int(1).Bool(false).Ext(sec).Bool(false).Ext(2).Int(0).Bool(true).Bool(true).End();
            break;
        default:
            b.Begin().Int(0).Bool(true).Bool(false).Ext(sec).End();
            break;
        }
        expected.push_back(i % 6 == 5 ? 0.0 : sec);
        expected.push_back(i % 6 == 0 ? -sec : i % 6 == 1 ? 7.0 : i % 6 == 4 ? 2.0 : i % 6 == 5 ? sec : 0.0);
    }
    b.End();
    TMemTable t;
    LoadBytes(t, b.bytes, t.DefaultFormat);
    ASSERT_EQ(t.VisibleRecordCount(), 2500);
    EXPECT_EQ(t.DeletedCount(), 500u);
    for (size_t row = 0; row < 2500; ++row) {
        ASSERT_EQ(t.FloatAt(t.Fields(0), row), expected[2 * row]) << row;
        ASSERT_EQ(t.FloatAt(t.Fields(1), row), expected[2 * row + 1]) << row;
    }
    t.GoToRow(3); // record 4 (record 3 is deleted), the one with an older version
    EXPECT_TRUE(t.HasOlderVersion());
    EXPECT_EQ(t.RecordId(), 4);
}
