// Delimited text into the chart's table: what is detected, what each cell becomes, the errors with
// their line and column, pieces parsed on several threads, and a cancel that frees the partial table.
#include "DelimitedTextImport.h"
#include "ExpectRaises.h"
#include "ImportError.h"
#include "MemTable.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace dataimport;

namespace {

struct Row {
    double Sec, X, Y, Z; // NaN: null
};

// Reads each record through the four standard field names; a null cell becomes NaN.
std::vector<Row> rowsOf(TMemTable& t) {
    std::vector<Row> rows;
    const char* names[4] = {"Sec", "AccXg", "AccYg", "AccZg"};
    for (t.GoFirst(); !t.AtEnd(); t.GoNext()) {
        double v[4];
        for (int i = 0; i < 4; ++i) {
            const TField& f = t.FieldNamed(names[i]);
            v[i] = t.IsNull(f) ? NAN : t.ValueAsFloat(f);
        }
        rows.push_back({v[0], v[1], v[2], v[3]});
    }
    return rows;
}

void expectRows(const std::vector<Row>& got, const std::vector<Row>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const double g[4] = {got[i].Sec, got[i].X, got[i].Y, got[i].Z};
        const double w[4] = {want[i].Sec, want[i].X, want[i].Y, want[i].Z};
        for (int k = 0; k < 4; ++k) {
            if (std::isnan(w[k]))
                EXPECT_TRUE(std::isnan(g[k])) << "field " << k << " should be null, is " << g[k];
            else
                EXPECT_NEAR(g[k], w[k], 1e-9 * std::max(1.0, std::fabs(w[k]))) << "field " << k;
        }
    }
}

} // namespace

TEST(TextImport, DetectsLayoutsAsLoggersWriteThem) {
    const double n = NAN;
    struct Case {
        const char* label;
        std::string text;
        ImportOptions options;
        std::string describe; // the detection's first lines, up to "Records"
        std::vector<Row> rows;
    };
    ImportOptions rate;
    rate.RateHz = 200;
    ImportOptions byName;
    byName.TimeColumn = "stamp";
    byName.Columns = {"3", "Z", "x"};
    byName.Units = AccelUnit::MetresPerSecond2;
    // Worked values: mg divides by 1000 (1,5 becomes 0.0015, 1001,25 becomes 1.00125); the ISO
    // times cross midnight into 1 March, 0.75 s apart; 9.80665 m/s² is 1 g; 200 Hz spaces rows by
    // 0.005 s. In the last case "3" picks the third column y, "Z" matches z, and the short second
    // row leaves Y and Z null.
    const Case cases[] = {
        {"comma, header, comments, empty cells, CRLF",
         "# logger 7\r\ntime,ax,ay,az\r\n0,0.1,0.2,1\r\n# a "
         "note\r\n0.005,,0.25,\r\n\r\n0.01,-1e-2,+0.5,0.99\r\n"
         "0.02,0.5\r\n",
         {},
         "Source: delimited text\nSeparator: ,\nDecimal mark: .\nHeader row: yes\nTime: column time in "
         "seconds\n"
         "Columns: ax, ay, az\nUnits: g\nRecords: 4\n",
         {{0, 0.1, 0.2, 1}, {0.005, n, 0.25, n}, {0.01, -0.01, 0.5, 0.99}, {0.02, 0.5, n, n}}},
        {"semicolon with decimal commas, mg in the header, a byte order mark, time of day",
         "\xEF\xBB\xBFZeit;X (mg);Y (mg);Z (mg)\n23:59:59,990;1,5;-2;1000\n23:59:59,995;1,5e1;;1001,25\n",
         {},
         "Source: delimited text\nSeparator: ;\nDecimal mark: ,\nHeader row: yes\n"
         "Time: column Zeit as hh:mm:ss timestamps, seconds from the first row\nColumns: X (mg), Y (mg), Z "
         "(mg)\n"
         "Units: mg\nRecords: 2\n",
         {{0, 0.0015, -0.002, 1}, {0.005, 0.015, n, 1.00125}}},
        {"tab, ISO 8601 with a zone, m/s2 and the axes named out of order",
         "date\taz [m/s2]\tax [m/s2]\tay [m/s2]\n2024-02-29T23:59:59.5+01:00\t9.80665\t0\t-9.80665\n"
         "2024-03-01T00:00:00.25+01:00\t0\t19.6133\t0\n",
         {},
         "Source: delimited text\nSeparator: tab\nDecimal mark: .\nHeader row: yes\n"
         "Time: column date as ISO 8601 timestamps, seconds from the first row\n"
         "Columns: ax [m/s2], ay [m/s2], az [m/s2]\nUnits: m/s2\nRecords: 2\n",
         {{0, 0, -1, 1}, {0.75, 2, 0, 0}}},
        {"blanks, no header, no time column, a rate",
         "  0.1   0.2 0.3\n\n0.4\t0.5  0.6  \n",
         rate,
         "Source: delimited text\nSeparator: blanks\nDecimal mark: .\nHeader row: no\nTime: sample rate 200 "
         "Hz\n"
         "Columns: Column 1, Column 2, Column 3\nUnits: g\nRecords: 2\n",
         {{0, 0.1, 0.2, 0.3}, {0.005, 0.4, 0.5, 0.6}}},
        {"columns chosen by name and position, the unit given, extra columns and short rows",
         "id,x,y,z,stamp,note\n1,0,9.80665,19.6133,0.5,a\n2,9.80665,,,1.5\n",
         byName,
         "Source: delimited text\nSeparator: ,\nDecimal mark: .\nHeader row: yes\nTime: column stamp in "
         "seconds\n"
         "Columns: y, z, x\nUnits: m/s2\nRecords: 2\n",
         {{0.5, 1, 2, 0}, {1.5, n, n, 1}}},
    };
    // An import that throws is reported as a failure and its case skipped, so the other layouts
    // are still checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TMemTable t;
        Detection d;
        try {
            d = ImportDelimitedText(c.text, "data.csv", c.options, t);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message;
            continue;
        }
        EXPECT_EQ(DescribeDetection(d), c.describe);
        expectRows(rowsOf(t), c.rows);
    }
}

TEST(TextImport, ShortRowWithoutItsTimeIsAnError) {
    TMemTable t;
    EXPECT_RAISES(ImportDelimitedText(
                      "id,x,y,z,stamp\n1,0,1,2,0.5\n2,1,2\n", "d.csv",
                      [] {
                          ImportOptions o;
                          o.TimeColumn = "stamp";
                          return o;
                      }(),
                      t),
                  EImportError, "d.csv line 3, column \"stamp\": the time is missing");
    EXPECT_FALSE(t.Active());
}

TEST(TextImport, KeepsTheSourceNamesForDisplay) {
    TMemTable t;
    ImportDelimitedText("t (s);Acc X;Acc Y;Acc Z\n0;1;2;3\n", "d.csv", {}, t);
    ASSERT_EQ(t.FieldCount(), 4u);
    // Fields get the standard names the chart reads, while DisplayName() keeps the header's text.
    EXPECT_EQ(t.Fields(0).FieldName, "Sec");
    EXPECT_EQ(t.Fields(1).FieldName, "AccXg");
    EXPECT_EQ(t.Fields(0).DisplayName(), "t (s)");
    EXPECT_EQ(t.Fields(3).DisplayName(), "Acc Z");
    // The chart's bulk reader reads the imported records straight from their bytes.
    auto column = t.DoubleColumn(t.FieldNamed("AccZg"));
    ASSERT_TRUE(column.has_value());
    EXPECT_EQ((*column)[0], 3.0);
}

TEST(TextImport, ErrorsNameTheFileLineAndColumn) {
    struct Case {
        std::string text;
        ImportOptions options;
        std::string error;
    };
    ImportOptions rate;
    rate.RateHz = 10;
    ImportOptions noSuch;
    noSuch.Columns = {"ax", "ay", "bz"};
    ImportOptions both;
    both.RateHz = 10;
    both.TimeColumn = "t";
    // In the first case the quoted "1,2,3" is one cell despite its commas; in the second the blank
    // does not split "3 4"; without a header, columns are named by their position from 1.
    const Case cases[] = {
        {"t;ax;ay;az\n0;1;2;3\n0,1;1;\"1,2,3\";4\n",
         {},
         "EImportError: data.csv line 3, column \"ay\": \"1,2,3\" is not a number"},
        {"t,ax,ay,az\n0,1,2,3\n0.1,1,2,3 4\n",
         {},
         "EImportError: data.csv line 3, column \"az\": \"3 4\" is not a number"},
        {"1 2 3\n4 5 x\n", rate, "EImportError: data.csv line 2, column 3: \"x\" is not a number"},
        {"t,ax,ay,az\n0,1,2,3\n,1,2,3\n",
         {},
         "EImportError: data.csv line 3, column \"t\": the time is missing"},
        {"t,ax,ay,az\n12:00:00,1,2,3\n12:00:01.5Z,1,2,3\n",
         {},
         "EImportError: data.csv line 3, column \"t\": \"12:00:01.5Z\" is not a timestamp like the first "
         "row's"},
        {"t,ax,ay,az\nsoon,1,2,3\n",
         {},
         "EImportError: data.csv line 2, column \"t\": \"soon\" is neither seconds nor a timestamp"},
        {"ax,ay,az\n1,2,3\n",
         {},
         "EImportError: data.csv: no time column was found; give the sample rate or the time column"},
        {"t,ax,ay,az\n0,1,2,3\n", noSuch,
         "EImportError: data.csv: there is no column \"bz\" (the file has 4 columns)"},
        {"t,ax,ay,az\n0,1,2,3\n", both,
         "EImportError: data.csv: give either the time column or the rate, not both"},
        {"t,ax\n0,1\n", {}, "EImportError: data.csv: 2 columns are too few for a time and X, Y and Z"},
        {"# only a comment\n\n", {}, "EImportError: data.csv: the file holds no data"},
        {"t,ax,ay,az\n# nothing after\n",
         {},
         "EImportError: data.csv: the file holds no data rows after its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TMemTable t;
        EXPECT_EQ(ErrorOf([&] { ImportDelimitedText(c.text, "data.csv", c.options, t); }), c.error);
        // Each failure leaves the table closed.
        EXPECT_FALSE(t.Active());
    }
}

// A text long enough to be parsed in pieces on every core: the records keep the file's order, a
// comment inside a piece moves the later pieces' records up, and of two bad cells in two pieces the
// first in the file is the one reported.
TEST(TextImport, PiecesKeepTheFileOrderAndReportTheFirstFault) {
    std::string text = "t,ax,ay,az\n";
    const size_t rows = 200000; // about 6 MB: several pieces
    for (size_t i = 0; i < rows; ++i) {
        // One comment line every 1000 rows, first before row 7: 200 in all.
        if (i % 1000 == 7)
            text += "# a comment line, not a record\n";
        text +=
            std::to_string(i) + "," + std::to_string(i % 97) + ".5,-" + std::to_string(i % 13) + ",1.25\n";
    }
    TMemTable t;
    const Detection d = ImportDelimitedText(text, "big.csv", {}, t);
    ASSERT_EQ(d.Records, rows);
    auto sec = t.DoubleColumn(t.FieldNamed("Sec"));
    auto x = t.DoubleColumn(t.FieldNamed("AccXg"));
    auto y = t.DoubleColumn(t.FieldNamed("AccYg"));
    ASSERT_TRUE(sec && x && y);
    size_t wrong = 0;
    for (size_t i = 0; i < rows; ++i)
        wrong += (*sec)[i] != double(i) || (*x)[i] != double(i % 97) + 0.5 || (*y)[i] != -double(i % 13);
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(d.Warnings.empty());

    // Bad cells near the end and near the start: line numbers count header and comments.
    std::string bad = text;
    const size_t late = bad.rfind("199990,");
    // Row 199990's line is 199990 + 2 (header, 1-based) + 200 comments = 200192.
    bad.replace(late, 6, "19999x");
    EXPECT_EQ(ErrorOf([&] { ImportDelimitedText(bad, "big.csv", {}, t); }),
              "EImportError: big.csv line 200192, column \"t\": \"19999x\" is not a number");
    const size_t early = bad.find("\n3,") + 1;
    bad.replace(early, 1, "?");
    EXPECT_EQ(ErrorOf([&] { ImportDelimitedText(bad, "big.csv", {}, t); }),
              "EImportError: big.csv line 5, column \"t\": \"?\" is not a number");
    EXPECT_FALSE(t.Active());
}

TEST(TextImport, TimeThatDoesNotAscendIsKeptWithOneWarning) {
    TMemTable t;
    const Detection d =
        ImportDelimitedText("t,x,y,z\n0,1,1,1\n2,1,1,1\n1,1,1,1\n0.5,1,1,1\n", "d.csv", {}, t);
    // Time drops twice (2 to 1 and 1 to 0.5), yet one warning is given, for the first drop.
    ASSERT_EQ(d.Warnings.size(), 1u);
    EXPECT_EQ(d.Warnings[0],
              "d.csv: the time does not ascend (record 3 is at 1 s, after 2 s); it is drawn as given");
    expectRows(rowsOf(t), {{0, 1, 1, 1}, {2, 1, 1, 1}, {1, 1, 1, 1}, {0.5, 1, 1, 1}});
}

TEST(TextImport, ProgressReachesTheTableAndACancelFreesThePartialTable) {
    std::string text = "t,ax,ay,az\n";
    for (int i = 0; i < 300000; ++i)
        text += std::to_string(i) + ",1,2,3\n";
    TMemTable t;
    t.ProgressFlags.Include(mtpcLoad);
    std::vector<int> seen;
    t.OnProgress = [&seen](TCustomMemTable&, int percent, TMemTableProgressCode code) {
        if (code == mtpcLoad)
            seen.push_back(percent);
    };
    ImportDelimitedText(text, "p.csv", {}, t);
    // At least three load reports, starting at 0, ending at 100 and never going back.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    struct Cancelled : Exception {
        using Exception::Exception;
    };
    int reports = 0;
    t.OnProgress = [&reports](TCustomMemTable&, int, TMemTableProgressCode code) {
        // Throws on the second load report, in the middle of the import.
        if (code == mtpcLoad && ++reports == 2)
            throw Cancelled("cancelled");
    };
    // The handler's own exception type comes out of the import as thrown, and the partial table is
    // closed and emptied.
    EXPECT_THROW(ImportDelimitedText(text, "p.csv", {}, t), Cancelled);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.RecordCount(), 0u);
}
