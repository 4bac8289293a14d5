// The axes by table row as the chart draws them through a filter, against scipy.signal.filtfilt over
// the same samples: rows in time order at an even rate, and rows out of order at uneven steps with a
// row without a time (NumPy sorts them, interpolates onto the median step's grid and back).
#include "RowAxes.h"

#include "AnalysisError.h"
#include "MemTable.h"
#include "PythonReference.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace analysis;

namespace {

// Records of (Sec, AccXg, AccYg, AccZg) in the given order.
void FillTable(TMemTable& t, const std::vector<std::array<double, 4>>& rows) {
    t.Name = "MemTab";
    for (const char* n : {"Sec", "AccXg", "AccYg", "AccZg"})
        t.AddFieldDef(TFieldDef{n, ftFloat});
    t.Open();
    for (const auto& r : rows) {
        t.AppendRecord();
        for (int f = 0; f < 4; ++f)
            t.SetValueAsFloat(t.Fields(f), r[static_cast<std::size_t>(f)]);
    }
}

std::array<double, 4> Sample(double t) {
    return {t, std::sin(2 * M_PI * 3 * t) + 0.5 * std::sin(2 * M_PI * 90 * t), std::cos(2 * M_PI * 7 * t),
            -1 + 0.2 * std::sin(2 * M_PI * 150 * t)};
}

FilterSpec LowPass40() {
    FilterSpec f;
    f.Type = FilterSpec::Kind::LowPass;
    f.LowHz = 40;
    f.Order = 4;
    return f;
}

// The reference: rows sorted by time (NaN times keep their values), the grid of the median step,
// filtfilt of butter(4, 40 Hz) on it, read back at each time, put back in row order.
const char* const Reference = R"(
t, x, y, z = ins
ok = ~np.isnan(t)
order = np.argsort(t[ok], kind='stable')
rows = np.nonzero(ok)[0][order]
ts = t[rows]
steps = np.diff(ts)
mean = (ts[-1] - ts[0]) / (len(ts) - 1)
even = np.all(np.abs(steps - mean) <= 1e-3 * mean)
step = mean if even else np.median(steps[steps > 0])
count = len(ts) if even else int(np.floor((ts[-1] - ts[0]) / step + 1e-9)) + 1
grid = ts[0] + np.arange(count) / (1 / step)
b, a = ss.butter(4, 40, 'lowpass', fs=1 / step)
for v in (x, y, z):
    out = v.copy()
    vs = v[rows]
    g = vs if even else np.interp(grid, ts, vs)
    f = ss.filtfilt(b, a, g, padlen=3 * max(len(a), len(b)))
    out[rows] = f if even else np.interp(ts, grid, f)
    outs.append(out)
)";

void ExpectMatchesReference(TMemTable& table) {
    std::array<std::vector<double>, 4> columns;
    for (std::size_t r = 0; r < static_cast<std::size_t>(table.VisibleRecordCount()); ++r)
        for (std::size_t f = 0; f < 4; ++f)
            columns[f].push_back(table.FloatAt(table.Fields(static_cast<int>(f)), r));
    const testref::Arrays ref =
        testref::RunPython(Reference, {columns[0], columns[1], columns[2], columns[3]});
    ASSERT_EQ(ref.size(), 3u);
    const RowAxes got = ReadRowAxes(table, LowPass40());
    for (std::size_t a = 0; a < 3; ++a) {
        ASSERT_EQ(got.Axes[a].size(), ref[a].size());
        for (std::size_t r = 0; r < ref[a].size(); ++r)
            ASSERT_NEAR(got.Axes[a][r], ref[a][r], 1e-9) << "axis " << a << ", row " << r;
    }
}

} // namespace

TEST(RowAxes, EvenRowsInTimeOrder) {
    SKIP_WITHOUT_SCIPY();
    std::vector<std::array<double, 4>> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(Sample(i / 1000.0));
    TMemTable table;
    FillTable(table, rows);
    ExpectMatchesReference(table);
    // Without a filter: the stored values, and the rate.
    const RowAxes stored = ReadRowAxes(table, std::nullopt);
    EXPECT_NEAR(stored.Rate, 1000, 1e-6);
    EXPECT_FALSE(stored.Resampled);
    for (std::size_t r = 0; r < rows.size(); ++r)
        ASSERT_EQ(stored.Axes[1][r], rows[r][2]);
}

TEST(RowAxes, UnevenRowsOutOfOrderAndARowWithoutTime) {
    SKIP_WITHOUT_SCIPY();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-0.3e-3, 0.3e-3);
    std::vector<std::array<double, 4>> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(Sample(i / 1000.0 + (i > 0 ? jitter(rng) : 0)));
    std::shuffle(rows.begin() + 1, rows.end(), rng);
    rows.insert(rows.begin() + 700, {NAN, 9, 9, 9});
    TMemTable table;
    FillTable(table, rows);
    ExpectMatchesReference(table);
    const RowAxes got = ReadRowAxes(table, LowPass40());
    EXPECT_TRUE(got.Resampled);
    EXPECT_EQ(got.Axes[0][700], 9.0); // the row without a time keeps its value
}

TEST(RowAxes, AFilterTheRateCannotTake) {
    std::vector<std::array<double, 4>> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back(Sample(i / 60.0));
    TMemTable table;
    FillTable(table, rows);
    EXPECT_THROW(ReadRowAxes(table, LowPass40()), EAnalysisError); // 40 Hz at 60 Hz
}
