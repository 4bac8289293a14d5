// The three-axis filter (the chart's road) against the axis-by-axis one: the same values for every
// kind of filter, over signals of every length from one sample up, from arrays and straight from a
// table's records; tables it must not take (uneven or unordered times, other storage) go the general
// road. Both roads are checked against SciPy in FilterTest.
#include "AxesFilter.h"

#include "AnalysisError.h"
#include "AxisSamples.h"
#include "EvenSampling.h"
#include "ExpectRaises.h"
#include "MemTable.h"
#include "RowAxes.h"
#include "Signals.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace analysis;

namespace {

using Axes = std::array<std::vector<double>, 3>;

FilterSpec Butter(FilterSpec::Kind kind, int order, double low, double high = 0) {
    return FilterSpec{kind, order, low, high};
}

FilterSpec Cfc(int cfc) {
    FilterSpec f;
    f.Type = FilterSpec::Kind::Cfc;
    f.CfcClass = cfc;
    return f;
}

// Long signals are filtered on two threads, the second half of each pass started from a guessed
// state and mended; SplitFrom makes short ones take that road too.
struct TwoThreadRoad {
    explicit TwoThreadRoad(bool on) { detail::SplitFrom(on ? 4 : std::size_t{1} << 20); }
    ~TwoThreadRoad() { detail::SplitFrom(std::size_t{1} << 20); }
};

// One to ten sections, with and without padding: groups of sections past the first four start from
// their own steady state, which the fused loop must do as the axis-by-axis one does.
const FilterSpec Filters[] = {
    Butter(FilterSpec::Kind::LowPass, 1, 100),
    Butter(FilterSpec::Kind::LowPass, 4, 250),
    Butter(FilterSpec::Kind::LowPass, 10, 300),
    Butter(FilterSpec::Kind::HighPass, 3, 40),
    Butter(FilterSpec::Kind::BandPass, 2, 50, 150),
    Butter(FilterSpec::Kind::BandPass, 5, 20, 400),
    Butter(FilterSpec::Kind::BandPass, 10, 100, 600),
    Cfc(60),
    Cfc(1000),
    // A corner so low that, split in two, the second half's start is mended over the whole signal.
    Butter(FilterSpec::Kind::LowPass, 2, 1.5),
};
constexpr double Rate = 5000;

Axes KnownSignals(std::size_t n) {
    using namespace testsig;
    return {Sum(Sine(n, Rate, 35, 1), Noise(n, 0.05, 1)), Sum(Step(n, n / 3, -0.5, 2), Sine(n, Rate, 7, 1.5)),
            Sum(HalfSine(n, n / 2, std::max<std::size_t>(n / 40, 1), 50), Noise(n, 0.2, 2))};
}

// One thread does the axis-by-axis arithmetic lane by lane: the same values but for the last digits.
// Two threads mend the second half of each pass by the difference of two runs, which rounds
// differently: for a corner far below the rate each road lies some 1e-11 from SciPy's values, so the
// two roads are held to 1e-10 of each other.
double Tolerance(bool twoThreads) {
    return twoThreads ? 1e-10 : 1e-12;
}

void ExpectSame(const Axes& actual, const Axes& expected, double tolerance) {
    for (std::size_t a = 0; a < 3; ++a) {
        ASSERT_EQ(actual[a].size(), expected[a].size()) << "axis " << a;
        for (std::size_t i = 0; i < actual[a].size(); ++i)
            ASSERT_NEAR(actual[a][i], expected[a][i], tolerance) << "axis " << a << ", sample " << i;
    }
}

Axes AxisByAxis(const FilterSpec& filter, double rate, Axes axes) {
    for (std::vector<double>& axis : axes)
        filter.ApplyInPlace(rate, axis);
    return axes;
}

// A table of Sec, AccXg, AccYg, AccZg (all float fields) with the given rows.
void Fill(TMemTable& table, const std::vector<double>& seconds, const Axes& axes) {
    table.Name = "MemTab";
    for (const char* name : {"Sec", "AccXg", "AccYg", "AccZg"})
        table.AddFieldDef(TFieldDef{name, ftFloat});
    table.Open();
    TField* fields[4] = {&table.FieldNamed("Sec"), &table.FieldNamed("AccXg"), &table.FieldNamed("AccYg"),
                         &table.FieldNamed("AccZg")};
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        table.AppendRecord();
        table.SetValueAsFloat(*fields[0], seconds[i]);
        for (std::size_t a = 0; a < 3; ++a)
            if (!std::isnan(axes[a][i])) // NaN stands for a null value: left unset
                table.SetValueAsFloat(*fields[a + 1], axes[a][i]);
    }
}

std::vector<double> EvenTimes(std::size_t n, double rate, double start = 12.5) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i)
        t[i] = start + static_cast<double>(i) / rate;
    return t;
}

} // namespace

TEST(AxesFilter, ArraysGiveTheAxisByAxisValues) {
    // Both builds of the loop (the one this processor is given, and the baseline one), on one thread
    // and on two.
    for (int road = 0; road < 4; ++road) {
        const bool baseline = road & 1;
        const TwoThreadRoad split(road & 2);
        detail::UseBaselineLanes(baseline);
        for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{29},
                              std::size_t{31}, std::size_t{4000}}) {
            const Axes in = KnownSignals(n);
            for (const FilterSpec& filter : Filters) {
                SCOPED_TRACE(filter.Name() + " over " + std::to_string(n) + " samples" +
                             (baseline ? ", baseline build" : "") + ((road & 2) ? ", two threads" : ""));
                Axes together = in;
                filter.ApplyToAxes(Rate, together);
                ExpectSame(together, AxisByAxis(filter, Rate, in), Tolerance(road & 2));
            }
        }
    }
    detail::UseBaselineLanes(false);
    Axes uneven = KnownSignals(10);
    uneven[2].pop_back();
    EXPECT_RAISES(Filters[0].ApplyToAxes(Rate, uneven), EAnalysisError,
                  "The three axes must hold equally many samples");
}

TEST(AxesFilter, TableRowsGiveTheAxisByAxisValues) {
    // Straight from the records: the times checked on the way, null values read as 0 as the table
    // reads them, and the rate the even grid gives.
    const std::size_t n = 6000;
    Axes in = KnownSignals(n);
    in[1][17] = NAN;
    in[0][n - 1] = NAN;
    TMemTable table;
    Fill(table, EvenTimes(n, Rate), in);
    Axes stored;
    for (std::size_t a = 0; a < 3; ++a)
        ReadFieldValues(table, AxisFieldNames[a], stored[a]);
    EXPECT_EQ(stored[1][17], 0);
    std::vector<double> seconds;
    ReadFieldValues(table, TimeFieldName, seconds);
    const EvenGrid grid = EvenGridFor(seconds);
    ASSERT_FALSE(grid.Resampled);
    for (bool twoThreads : {false, true}) {
        const TwoThreadRoad split(twoThreads);
        for (const FilterSpec& filter : Filters) {
            SCOPED_TRACE(filter.Name() + (twoThreads ? ", two threads" : ""));
            const RowAxes rows = ReadRowAxes(table, filter);
            EXPECT_EQ(rows.Rate, grid.Rate);
            EXPECT_FALSE(rows.Resampled);
            ExpectSame(rows.Axes, AxisByAxis(filter, grid.Rate, stored), Tolerance(twoThreads));
        }
    }
}

TEST(AxesFilter, TablesTheFusedRoadMustNotTake) {
    // Each table is filtered as its time-ordered samples on the even grid, resampled where the steps
    // are uneven; the fused road must see that from the times and leave it to the general one.
    const std::size_t n = 3000;
    const Axes in = KnownSignals(n);
    struct Case {
        const char* Name;
        std::vector<double> Seconds;
    };
    std::vector<Case> cases;
    {
        std::vector<double> t = EvenTimes(n, Rate);
        t[1500] += 0.3 / Rate; // one step 30 % long, the next 30 % short
        cases.push_back({"one uneven step", t});
    }
    {
        std::vector<double> t = EvenTimes(n, Rate);
        t[1500] += 0.0015 / Rate; // just past the tolerance of steps that count as even
        cases.push_back({"one step 0.15 % long", t});
    }
    {
        std::vector<double> t = EvenTimes(n, Rate);
        std::swap(t[10], t[11]); // every step but two is even; the rows are out of time order
        cases.push_back({"two rows swapped", t});
    }
    {
        std::vector<double> t = EvenTimes(n, Rate);
        t[200] = NAN;
        cases.push_back({"a time that is not a number", t});
    }
    const FilterSpec filter = Butter(FilterSpec::Kind::LowPass, 4, 250);
    for (const Case& c : cases)
        for (bool twoThreads : {false, true}) {
            // On two threads the rows split at 1500: the uneven step there lies between the halves.
            const TwoThreadRoad split(twoThreads);
            SCOPED_TRACE(std::string(c.Name) + (twoThreads ? ", two threads" : ""));
            TMemTable table;
            Fill(table, c.Seconds, in);
            const RowAxes rows = ReadRowAxes(table, filter);
            // The general road written out: time order, the grid, the filter there, back at each time.
            const AxisSamples samples = ReadAxisSamples(table);
            const EvenGrid grid = EvenGridFor(samples.Seconds);
            EXPECT_EQ(rows.Rate, grid.Rate);
            Axes expected = in;
            for (std::size_t a = 0; a < 3; ++a) {
                const std::vector<double> filtered =
                    FromGrid(grid, filter.Apply(grid.Rate, OnGrid(grid, samples.Seconds, samples.Axes[a])),
                             samples.Seconds);
                for (std::size_t i = 0; i < samples.Size(); ++i)
                    expected[a][samples.Rows[i]] = filtered[i];
            }
            ExpectSame(rows.Axes, expected, Tolerance(twoThreads));
        }
}
