// Series pictures taken from real memory tables, against what the index itself answers.
#include "SeriesPicture.h"

#include "MemTable.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

// Float fields "Sec" and "Val": `count` points a millisecond apart from 2 s on, with random values
// and a NaN value now and then.
void FillTable(TMemTable& table, int count) {
    table.Name = "Points";
    table.AddFieldDef(TFieldDef{"Sec", ftFloat});
    table.AddFieldDef(TFieldDef{"Val", ftFloat});
    table.Open();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-5, 5);
    for (int i = 0; i < count; ++i) {
        table.AppendRecord();
        table.SetValueAsFloat(table.Fields(0), 2 + i * 0.001);
        table.SetValueAsFloat(table.Fields(1), i % 97 == 5 ? NAN : value(rng));
    }
}

void ExpectSameColumns(const std::vector<TSeriesIndex::TColumn>& got,
                       const std::vector<TSeriesIndex::TColumn>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t c = 0; c < want.size(); ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(got[c].HasPoints, want[c].HasPoints);
        if (!want[c].HasPoints)
            continue;
        EXPECT_EQ(got[c].Min, want[c].Min);
        EXPECT_EQ(got[c].Max, want[c].Max);
        EXPECT_EQ(got[c].FirstX, want[c].FirstX);
        EXPECT_EQ(got[c].LastX, want[c].LastX);
        EXPECT_TRUE(got[c].First == want[c].First || (std::isnan(got[c].First) && std::isnan(want[c].First)));
        EXPECT_TRUE(got[c].Last == want[c].Last || (std::isnan(got[c].Last) && std::isnan(want[c].Last)));
    }
}

} // namespace

// Many points per column: the picture is the envelope. Drawn again at its own geometry it gives the
// captured columns; at half the columns, the columns the index itself makes at that width. Its
// ranges, span extremes and readout come from the picture alone, the table emptied meanwhile.
TEST(SeriesPictureTest, EnvelopeRedrawsAtAnySize) {
    TMemTable table;
    FillTable(table, 20000);
    TSeriesIndex index;
    index.SetTable(&table);
    index.SetXSource("sec");
    index.SetYSource("val");
    const double lo = 3.3, hi = 17.9;
    const int columns = 400;

    const TSeriesPicture picture = TSeriesPicture::Capture(index, lo, hi, columns);
    ASSERT_TRUE(picture.IsEnvelope());
    ExpectSameColumns(picture.Envelope(lo, hi, columns), index.Envelope(lo, hi, columns));
    ExpectSameColumns(picture.Envelope(lo, hi, columns / 2), index.Envelope(lo, hi, columns / 2));
    const std::vector<TSeriesIndex::TColumn> wider = picture.Envelope(lo, hi, columns * 3);
    int filled = 0;
    for (const auto& col : wider)
        filled += col.HasPoints;
    EXPECT_EQ(filled, columns);

    double keyLo = 0, keyHi = 0, valueLo = 0, valueHi = 0, min = 0, max = 0;
    ASSERT_TRUE(index.KeyRange(keyLo, keyHi));
    ASSERT_TRUE(index.ValueRange(valueLo, valueHi));
    const auto span = index.PointsBetween(lo, hi);
    double wantMin = 0, wantMax = 0;
    index.MinMax(span.First, span.Last, wantMin, wantMax);
    std::size_t near = 0;
    ASSERT_TRUE(index.NearestPoint(10.0004, near));
    const double nearX = index.PointX(near);

    table.Close();
    index.Invalidate();
    double lo2 = 0, hi2 = 0;
    ASSERT_TRUE(picture.KeyRange(lo2, hi2));
    EXPECT_EQ(lo2, keyLo);
    EXPECT_EQ(hi2, keyHi);
    ASSERT_TRUE(picture.ValueRange(lo2, hi2));
    EXPECT_EQ(lo2, valueLo);
    EXPECT_EQ(hi2, valueHi);
    ASSERT_TRUE(picture.MinMax(lo, hi, min, max));
    EXPECT_EQ(min, wantMin);
    EXPECT_EQ(max, wantMax);
    EXPECT_FALSE(picture.MinMax(20, 30, min, max));
    // The readout shows a real sample within one column of the cursor.
    TSeriesPicture::TSample sample;
    ASSERT_TRUE(picture.NearestSample(10.0004, sample));
    EXPECT_LE(std::abs(sample.X - nearX), (hi - lo) / columns);
}

// Few points per column: the picture keeps the samples in view, one beyond each edge, NaN left out.
// An empty index gives an empty picture.
TEST(SeriesPictureTest, LinesKeepTheSamplesInView) {
    TMemTable table;
    FillTable(table, 1000);
    TSeriesIndex index;
    index.SetTable(&table);
    index.SetXSource("Sec");
    index.SetYSource("Val");

    const TSeriesPicture picture = TSeriesPicture::Capture(index, 2.1005, 2.3005, 400);
    ASSERT_FALSE(picture.IsEnvelope());
    std::vector<TSeriesPicture::TSample> want;
    for (std::size_t i = 100; i <= 301; ++i)
        if (!std::isnan(index.PointY(i)))
            want.push_back({index.PointX(i), index.PointY(i)});
    ASSERT_EQ(picture.Samples().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(picture.Samples()[i].X, want[i].X);
        EXPECT_EQ(picture.Samples()[i].Y, want[i].Y);
    }
    TSeriesPicture::TSample sample;
    ASSERT_TRUE(picture.NearestSample(2.2003, sample));
    EXPECT_EQ(sample.X, index.PointX(200));
    double min = 0, max = 0;
    ASSERT_TRUE(picture.MinMax(2.15, 2.25, min, max));
    const auto span = index.PointsBetween(2.15, 2.25);
    double wantMin = 0, wantMax = 0;
    index.MinMax(span.First, span.Last, wantMin, wantMax);
    EXPECT_EQ(min, wantMin);
    EXPECT_EQ(max, wantMax);

    TSeriesIndex unbound;
    const TSeriesPicture empty = TSeriesPicture::Capture(unbound, 0, 1, 100);
    EXPECT_TRUE(empty.Empty());
    EXPECT_FALSE(empty.KeyRange(min, max));
    EXPECT_FALSE(empty.NearestSample(0.5, sample));
}
