// The chart index against brute-force answers over every point of real memory tables.
#include "SeriesIndex.h"

#include "Exceptions.h"
#include "MemTable.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

using TPoints = std::vector<std::pair<double, double>>;

// A table with float fields "Sec" and "Val" holding the points in the given record order.
void FillTable(TMemTable& table, const TPoints& points) {
    table.Name = "Points";
    table.AddFieldDef(TFieldDef{"Sec", ftFloat});
    table.AddFieldDef(TFieldDef{"Val", ftFloat});
    table.Open();
    for (const auto& [x, y] : points) {
        table.AppendRecord();
        table.SetValueAsFloat(table.Fields(0), x);
        table.SetValueAsFloat(table.Fields(1), y);
    }
}

TPoints RandomPoints(bool shuffled, int count, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-5, 5);
    TPoints points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(shuffled ? (rng() % 300) * 0.1 : i * 0.01, value(rng));
    return points;
}

// The points in X order, ties in record order: what the index promises.
TPoints Sorted(TPoints points) {
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return points;
}

struct TEnvelopeCase {
    const char* Name;
    bool Shuffled;
    double Lo, Hi;
    int Columns;
};

class EnvelopeTest : public ::testing::TestWithParam<TEnvelopeCase> {};

// The envelope against a min/max over every point, with X ascending in the records and with X
// shuffled (points are then taken in X order, ties in record order).
TEST_P(EnvelopeTest, MatchesBruteForce) {
    const TEnvelopeCase& tc = GetParam();
    const TPoints points = RandomPoints(tc.Shuffled, 5000);
    TMemTable table;
    FillTable(table, points);
    TSeriesIndex index;
    index.SetTable(&table);
    index.SetXSource("SEC");
    index.SetYSource("val");

    ASSERT_EQ(index.PointCount(), points.size());
    const TPoints sorted = Sorted(points);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(index.PointX(i), sorted[i].first) << i;
        ASSERT_EQ(index.PointY(i), sorted[i].second) << i;
    }

    const auto env = index.Envelope(tc.Lo, tc.Hi, tc.Columns);
    ASSERT_EQ(env.size(), std::size_t(tc.Columns));
    const double width = (tc.Hi - tc.Lo) / tc.Columns;
    for (int c = 0; c < tc.Columns; ++c) {
        const double from = tc.Lo + width * c;
        const double to = tc.Lo + width * (c + 1);
        bool any = false;
        double mn = 0, mx = 0, first = 0, last = 0;
        // First and last: the smallest and largest X, the earliest and latest record among ties.
        double firstX = INFINITY, lastX = -INFINITY;
        for (const auto& [x, y] : points) {
            const bool inside = x >= from && (c + 1 == tc.Columns ? x <= tc.Hi : x < to);
            if (!inside)
                continue;
            mn = any ? std::min(mn, y) : y;
            mx = any ? std::max(mx, y) : y;
            any = true;
            if (x < firstX) {
                firstX = x;
                first = y;
            }
            if (x >= lastX) {
                lastX = x;
                last = y;
            }
        }
        const auto& col = env[static_cast<std::size_t>(c)];
        ASSERT_EQ(col.HasPoints, any) << "column " << c;
        if (any) {
            EXPECT_EQ(col.Min, mn) << "column " << c;
            EXPECT_EQ(col.Max, mx) << "column " << c;
            EXPECT_EQ(col.First, first) << "column " << c;
            EXPECT_EQ(col.Last, last) << "column " << c;
            EXPECT_EQ(col.FirstX, firstX) << "column " << c;
            EXPECT_EQ(col.LastX, lastX) << "column " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeTest,
    ::testing::Values(TEnvelopeCase{"AscendingWholeRangeWideColumns", false, -1.0, 60.0, 7},
                      TEnvelopeCase{"AscendingPartOfTheRange", false, 10.0, 20.25, 37},
                      TEnvelopeCase{"AscendingMoreColumnsThanPoints", false, 3.0, 3.5, 200},
                      TEnvelopeCase{"ShuffledWithTiesWholeRange", true, 0.0, 29.9, 9},
                      TEnvelopeCase{"ShuffledWithTiesPart", true, 5.05, 17.0, 41}),
    [](const auto& info) { return std::string(info.param.Name); });

// Key searches, point spans, the nearest point and span min/max against a scan of the sorted points.
TEST(SeriesIndexTest, SearchesMatchAScan) {
    for (bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "shuffled" : "ascending");
        const TPoints points = RandomPoints(shuffled, 3000, 11);
        const TPoints sorted = Sorted(points);
        TMemTable table;
        FillTable(table, points);
        TSeriesIndex index;
        index.SetTable(&table);
        index.SetXSource("Sec");
        index.SetYSource("Val");
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> key(-2, 32);
        for (int probe = 0; probe < 300; ++probe) {
            const double k = probe % 3 == 0 ? sorted[rng() % sorted.size()].first : key(rng);
            const auto lower = static_cast<std::size_t>(
                std::find_if(sorted.begin(), sorted.end(), [k](const auto& p) { return p.first >= k; }) -
                sorted.begin());
            const auto upper = static_cast<std::size_t>(
                std::find_if(sorted.begin(), sorted.end(), [k](const auto& p) { return p.first > k; }) -
                sorted.begin());
            ASSERT_EQ(index.LowerBound(k), lower) << k;
            ASSERT_EQ(index.UpperBound(k), upper) << k;

            std::size_t nearest = 0;
            ASSERT_TRUE(index.NearestPoint(k, nearest));
            double best = INFINITY;
            for (const auto& p : sorted)
                best = std::min(best, std::abs(p.first - k));
            EXPECT_EQ(std::abs(index.PointX(nearest) - k), best) << k;

            const double k2 = k + (rng() % 500) * 0.01;
            const auto span = index.PointsBetween(k, k2);
            EXPECT_EQ(span.First, lower);
            EXPECT_EQ(span.Last, index.UpperBound(k2));
            double lo = 0, hi = 0;
            index.MinMax(span.First, span.Last, lo, hi);
            double mn = INFINITY, mx = -INFINITY;
            for (std::size_t i = span.First; i < span.Last; ++i) {
                mn = std::min(mn, sorted[i].second);
                mx = std::max(mx, sorted[i].second);
            }
            EXPECT_EQ(lo, mn);
            EXPECT_EQ(hi, mx);
        }
        EXPECT_EQ(index.PointsBetween(5, 4).Count(), 0u);
    }
}

// NaN keys sort last and stay out of the key range and of the nearest point; NaN values stay out
// of the value range and the envelope.
TEST(SeriesIndexTest, NotANumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TMemTable table;
    FillTable(table, {{2, 1}, {nan, 9}, {1, nan}, {3, -4}, {nan, 8}});
    TSeriesIndex index;
    index.SetTable(&table);
    index.SetXSource("Sec");
    index.SetYSource("Val");
    ASSERT_EQ(index.PointCount(), 5u);
    EXPECT_EQ(index.PointX(0), 1);
    EXPECT_EQ(index.PointX(2), 3);
    EXPECT_TRUE(std::isnan(index.PointX(3)));
    EXPECT_EQ(index.PointY(3), 9); // ties among NaN keys keep record order
    double lo = 0, hi = 0;
    ASSERT_TRUE(index.KeyRange(lo, hi));
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
    ASSERT_TRUE(index.ValueRange(lo, hi));
    EXPECT_EQ(lo, -4);
    EXPECT_EQ(hi, 9); // the NaN-keyed points still have values
    std::size_t at = 99;
    ASSERT_TRUE(index.NearestPoint(100, at));
    EXPECT_EQ(at, 2u);
    EXPECT_FALSE(index.NearestPoint(nan, at));
    const auto env = index.Envelope(0.5, 1.5, 1);
    EXPECT_FALSE(env[0].HasPoints); // the one point there has no value
}

// The record number as X, an unbound index, a missing field and a table that changes under it.
TEST(SeriesIndexTest, SourcesAndRebuilds) {
    TMemTable table;
    FillTable(table, {{10, 1}, {20, 2}, {30, 3}});
    TSeriesIndex index;
    index.SetYSource("Val");
    EXPECT_EQ(index.PointCount(), 0u);
    EXPECT_NO_THROW(index.CheckSources());

    index.SetTable(&table);
    ASSERT_EQ(index.PointCount(), 3u);
    EXPECT_EQ(index.PointX(2), 2.0); // no X source: the record number
    EXPECT_EQ(index.PointY(2), 3.0);

    index.SetXSource("Nope");
    try {
        index.CheckSources();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message, "Points: Field 'Nope' not found");
    }
    EXPECT_EQ(index.PointCount(), 0u);

    index.SetXSource("sec");
    EXPECT_EQ(index.PointCount(), 3u);
    EXPECT_EQ(index.PendingRecords(), 0u);
    table.AppendRecord();
    table.SetValueAsFloat(table.Fields(0), 5);
    table.SetValueAsFloat(table.Fields(1), 7);
    // The owner passes on the table's change notice; until then the index answers from the old build.
    index.Invalidate();
    EXPECT_EQ(index.PendingRecords(), 4u);
    ASSERT_EQ(index.PointCount(), 4u);
    EXPECT_EQ(index.PointX(0), 5.0);
    EXPECT_EQ(index.PointY(0), 7.0);
}

// Several indexes over one table built in one pass give what each built alone gives, also with
// two X fields among them.
TEST(SeriesIndexTest, SharedBuildMatchesSingleBuilds) {
    TMemTable table;
    table.Name = "T";
    for (const char* name : {"Sec", "A", "B", "C", "Back"})
        table.AddFieldDef(TFieldDef{name, ftFloat});
    table.Open();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(-3, 3);
    for (int i = 0; i < 1000; ++i) {
        table.AppendRecord();
        table.SetValueAsFloat(table.Fields(0), i * 0.5);
        for (int f = 1; f < 4; ++f)
            table.SetValueAsFloat(table.Fields(static_cast<std::size_t>(f)), value(rng));
        table.SetValueAsFloat(table.Fields(4), 1000 - i);
    }
    auto make = [&](const char* x, const char* y) {
        TSeriesIndex s;
        s.SetTable(&table);
        s.SetXSource(x);
        s.SetYSource(y);
        return s;
    };
    for (bool twoKeys : {false, true}) {
        std::vector<TSeriesIndex> together = {make("Sec", "A"), make(twoKeys ? "Back" : "Sec", "B"),
                                              make("Sec", "C")};
        TSeriesIndex::BuildAll({&together[0], &together[1], &together[2]});
        for (const auto& s : together) {
            ASSERT_TRUE(s.Built());
            const TSeriesIndex alone = make(s.XSource().c_str(), s.YSource().c_str());
            const auto a = s.Envelope(0, 600, 13), b = alone.Envelope(0, 600, 13);
            for (std::size_t c = 0; c < a.size(); ++c) {
                EXPECT_EQ(a[c].HasPoints, b[c].HasPoints);
                EXPECT_EQ(a[c].Min, b[c].Min);
                EXPECT_EQ(a[c].Max, b[c].Max);
                EXPECT_EQ(a[c].First, b[c].First);
                EXPECT_EQ(a[c].Last, b[c].Last);
            }
        }
    }
}

} // namespace

// Y values supplied by the owner replace the field's, row by row, in the index's searches and
// min/max (shuffled X: the rows are reordered by X), are asked for again after the table changes,
// and rows past their end read NaN and are left out of the ranges.
TEST(SeriesIndexYValues, ReplaceTheFieldByRow) {
    for (bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "shuffled" : "ascending");
        const TPoints points = RandomPoints(shuffled, 3000, 11);
        TMemTable table;
        FillTable(table, points);
        TSeriesIndex index;
        index.SetTable(&table);
        index.SetXSource("Sec");
        int asked = 0;
        // One value per row but the last: 1000 + the row number.
        index.SetYValuesProvider([&asked, n = points.size()] {
            ++asked;
            auto v = std::make_shared<std::vector<double>>(n - 1);
            for (std::size_t r = 0; r + 1 < n; ++r)
                (*v)[r] = 1000.0 + static_cast<double>(r);
            return std::shared_ptr<const std::vector<double>>(v);
        });
        ASSERT_EQ(index.PointCount(), points.size());
        TPoints expected;
        for (std::size_t r = 0; r < points.size(); ++r)
            expected.emplace_back(points[r].first, r + 1 < points.size()
                                                       ? 1000.0 + r
                                                       : std::numeric_limits<double>::quiet_NaN());
        const TPoints sorted = Sorted(expected);
        double lo = 1e300, hi = -1e300;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            ASSERT_EQ(index.PointX(i), sorted[i].first);
            if (std::isnan(sorted[i].second)) {
                ASSERT_TRUE(std::isnan(index.PointY(i)));
                continue;
            }
            ASSERT_EQ(index.PointY(i), sorted[i].second);
            lo = std::min(lo, sorted[i].second);
            hi = std::max(hi, sorted[i].second);
        }
        double a = 0, b = 0;
        ASSERT_TRUE(index.ValueRange(a, b));
        EXPECT_EQ(a, lo);
        EXPECT_EQ(b, hi);
        index.MinMax(100, 2000, a, b);
        double bl = 1e300, bh = -1e300;
        for (std::size_t i = 100; i < 2000; ++i)
            if (!std::isnan(sorted[i].second)) {
                bl = std::min(bl, sorted[i].second);
                bh = std::max(bh, sorted[i].second);
            }
        EXPECT_EQ(a, bl);
        EXPECT_EQ(b, bh);
        EXPECT_EQ(asked, 1);
        index.Invalidate(); // what a table change does
        index.PointCount();
        EXPECT_EQ(asked, 2);

        // No provider: the field again.
        index.SetYSource("Val");
        index.SetYValuesProvider(nullptr);
        EXPECT_EQ(index.PointY(0), Sorted(points)[0].second);
    }
}
