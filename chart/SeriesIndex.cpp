/*
 * Builds and queries a per-series index over a memory table's records. The setters clear all
 * derived state through Invalidate, and the first query then runs EnsureBuilt, which calls
 * BuildAll. BuildAll runs PrepareBuild on each series, groups the series that read the same table,
 * and sweeps each group's records once. That sweep fills the per-block Y min/max and each block's
 * first key, and checks whether X ascends. Where X does not ascend, SortByX reorders the points;
 * FinishBuild then derives the key and value ranges. Queries turn point numbers into rows through
 * RowOf and read values straight from the table, using block keys to narrow searches to one block
 * and block extremes to answer spans.
 */
#include "SeriesIndex.h"

#include "MemTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace {

// Points per min/max block: a pixel column of a 10-million-point series spans a few thousand points,
// so it reads about a hundred block entries and at most two partial blocks of raw values.
constexpr std::size_t BlockSize = 64;

// NaN sorts after every number so that a sorted key array can be binary-searched.
bool KeyLess(double a, double b) {
    // Any NaN `a` is never less, while any number is less than a NaN `b`: KeyLess(1, NaN) is true,
    // KeyLess(NaN, 1) is false and KeyLess(NaN, NaN) is false, so NaNs compare equal to each
    // other.
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

// A field's values by row through the table: any storage, deleted records skipped.
struct TTableColumn {
    const TMemTable* table;
    const TField* field;
    double operator[](std::size_t row) const { return table->FloatAt(*field, row); }
};

// Y values an owner supplies by row; rows past their end read NaN.
struct TValuesColumn {
    const double* values;
    std::size_t size;
    double operator[](std::size_t row) const {
        return row < size ? values[row] : std::numeric_limits<double>::quiet_NaN();
    }
};

// One pass over the records: checks that X ascends and fills the per-block Y min/max of G series.
// Each block's extremes stay in registers until the block ends. NaN values fail every comparison
// and so are left out. No X column numbers the points.
template <int G, typename XColumn, typename YColumn>
void SweepWith(const XColumn* x, const YColumn* const* ys, double* const* mins, double* const* maxs,
               double* keys, std::size_t n, bool& ascending) {
    // Starting at -infinity lets the first key always pass. A NaN first key also passes, but any
    // number after a NaN fails, since KeyLess(number, NaN) is true.
    double prev = -std::numeric_limits<double>::infinity();
    bool asc = true;
    // `b` counts blocks. keys[b] is the block's first X, or its first row number when there is no
    // X column; for example, block 2 gets 128.
    for (std::size_t first = 0, b = 0; first < n; first += BlockSize, ++b) {
        const std::size_t end = std::min(n, first + BlockSize);
        // The extremes start reversed, so a block whose Y values are all NaN ends with lo > hi,
        // which FinishBuild and SpanMinMax read as no value.
        double lo[G], hi[G];
        for (int g = 0; g < G; ++g) {
            lo[g] = std::numeric_limits<double>::infinity();
            hi[g] = -std::numeric_limits<double>::infinity();
        }
        keys[b] = x ? (*x)[first] : static_cast<double>(first);
        for (std::size_t row = first; row < end; ++row) {
            if (x) {
                const double key = (*x)[row];
                // Once a key sorts below its predecessor, `asc` stays false; equal keys keep it
                // true.
                asc = asc && !KeyLess(key, prev);
                prev = key;
            }
            for (int g = 0; g < G; ++g) {
                const double y = (*ys[g])[row];
                // Written so that a NaN `y` fails the comparison and leaves the running extreme as
                // it was.
                lo[g] = y < lo[g] ? y : lo[g];
                hi[g] = y > hi[g] ? y : hi[g];
            }
        }
        for (int g = 0; g < G; ++g) {
            mins[g][b] = lo[g];
            maxs[g][b] = hi[g];
        }
    }
    ascending = asc;
}

// Straight from the record bytes when every column read holds doubles and no record is deleted
// (the usual data file), through the table otherwise.
template <int G>
void Sweep(const TMemTable& table, const TField* xField, const TField* const* yFields, double* const* mins,
           double* const* maxs, double* keys, std::size_t n, bool& ascending) {
    // A missing X field counts as direct, since the record number needs no column. If any Y column
    // yields no TDoubleColumn, every column, X included, goes through the table.
    std::optional<TDoubleColumn> x = xField ? table.DoubleColumn(*xField) : std::nullopt;
    bool direct = !xField || x;
    std::optional<TDoubleColumn> ys[G];
    for (int g = 0; g < G; ++g) {
        ys[g] = table.DoubleColumn(*yFields[g]);
        direct = direct && ys[g];
    }
    if (direct) {
        const TDoubleColumn* yc[G];
        for (int g = 0; g < G; ++g)
            yc[g] = &*ys[g];
        // The pointers into the optionals stay valid for the whole call, because the optionals
        // outlive it.
        SweepWith<G>(x ? &*x : nullptr, yc, mins, maxs, keys, n, ascending);
    } else {
        // `xc` is built even without an X field, but it is passed only when `xField` is set.
        TTableColumn xc{&table, xField};
        TTableColumn columns[G];
        const TTableColumn* yc[G];
        for (int g = 0; g < G; ++g) {
            columns[g] = TTableColumn{&table, yFields[g]};
            yc[g] = &columns[g];
        }
        SweepWith<G>(xField ? &xc : nullptr, yc, mins, maxs, keys, n, ascending);
    }
}

// One series whose Y values the owner supplies; X as above.
void SweepValues(const TMemTable& table, const TField* xField, const TValuesColumn& values, double* min,
                 double* max, double* keys, std::size_t n, bool& ascending) {
    // Y always comes from the supplied values, so only the X column decides between direct and
    // table reads.
    const TValuesColumn* yc[1] = {&values};
    double* mins[1] = {min};
    double* maxs[1] = {max};
    if (std::optional<TDoubleColumn> x = xField ? table.DoubleColumn(*xField) : std::nullopt; x || !xField) {
        SweepWith<1>(x ? &*x : nullptr, yc, mins, maxs, keys, n, ascending);
    } else {
        TTableColumn xc{&table, xField};
        SweepWith<1>(&xc, yc, mins, maxs, keys, n, ascending);
    }
}

} // namespace

// Each setter ends with Invalidate, so the next query rebuilds against the new binding.
void TSeriesIndex::SetTable(TMemTable* table) {
    m_Table = table;
    Invalidate();
}

void TSeriesIndex::SetXSource(const std::string& fieldName) {
    m_XSource = fieldName;
    Invalidate();
}

void TSeriesIndex::SetYSource(const std::string& fieldName) {
    m_YSource = fieldName;
    Invalidate();
}

void TSeriesIndex::SetYValuesProvider(std::function<TYValues()> provider) {
    m_YProvider = std::move(provider);
    Invalidate();
}

// The fields FieldNamed returns are discarded; the lookup is made only so that it can fail.
void TSeriesIndex::CheckSources() const {
    if (!m_Table)
        return;
    if (!m_XSource.empty())
        m_Table->FieldNamed(m_XSource);
    if (!m_YSource.empty())
        m_Table->FieldNamed(m_YSource);
}

// m_Order also gives back its memory, up to four bytes per row, while the block vectors keep their
// capacity. Dropping m_YValues releases the provider's vector.
void TSeriesIndex::Invalidate() {
    m_Built = false;
    m_XField = m_YField = nullptr;
    m_YValues.reset();
    m_YData = nullptr;
    m_YDataSize = 0;
    m_Count = 0;
    m_Order.clear();
    m_Order.shrink_to_fit();
    m_BlockMin.clear();
    m_BlockMax.clear();
    m_BlockKey.clear();
}

// A name that finds no field leaves its pointer null, which PrepareBuild then treats as nothing to
// build.
void TSeriesIndex::Resolve() const {
    m_XField = m_YField = nullptr;
    if (!m_Table)
        return;
    if (!m_XSource.empty())
        m_XField = m_Table->LookupField(m_XSource);
    if (!m_YSource.empty())
        m_YField = m_Table->LookupField(m_YSource);
}

double TSeriesIndex::RawX(std::size_t row) const {
    // Without an X field, the points are numbered 0, 1, 2 and so on by row.
    return m_XField ? m_Table->FloatAt(*m_XField, row) : static_cast<double>(row);
}

double TSeriesIndex::RawY(std::size_t row) const {
    // Provider values take priority over the Y field.
    if (m_YData)
        return row < m_YDataSize ? m_YData[row] : std::numeric_limits<double>::quiet_NaN();
    return m_Table->FloatAt(*m_YField, row);
}

std::size_t TSeriesIndex::PendingRecords() const {
    // These are the same conditions under which PrepareBuild stops before walking; a count of zero
    // or below gives 0.
    if (m_Built || !m_Table || !m_Table->Active() || m_Table->IsLoading())
        return 0;
    const auto visible = m_Table->VisibleRecordCount();
    return visible > 0 ? static_cast<std::size_t>(visible) : 0;
}

void TSeriesIndex::EnsureBuilt() const {
    // A table in the middle of a load (a progress handler may let the chart paint) has no records
    // worth drawing yet; the load's change notice brings the series back afterwards.
    if (m_Table && m_Table->IsLoading()) {
        // Clearing m_Built makes the first query after the load build again, and m_Count 0 lets
        // queries in the meantime see an empty series.
        m_Built = false;
        m_Count = 0;
        return;
    }
    if (!m_Built)
        BuildAll({this});
}

bool TSeriesIndex::PrepareBuild() const {
    // m_Built is set first, so a series that fails any check below counts as built with no points
    // and is not retried until Invalidate.
    m_Built = true;
    m_Count = 0;
    m_Order.clear();
    m_BlockMin.clear();
    m_BlockMax.clear();
    m_BlockKey.clear();
    m_HasY = false;
    m_XMin = m_XMax = m_YMin = m_YMax = 0;
    if (!m_Table || !m_Table->Active() || m_Table->IsLoading())
        return false;
    Resolve();
    // The provider is asked at every build. Holding its shared_ptr keeps m_YData valid until the
    // next Invalidate or build.
    m_YValues = m_YProvider ? m_YProvider() : nullptr;
    m_YData = m_YValues ? m_YValues->data() : nullptr;
    m_YDataSize = m_YValues ? m_YValues->size() : 0;
    // There is nothing to build when neither a Y field nor values exist, or when an X source is
    // named but not found.
    if ((!m_YField && !m_YValues) || (!m_XSource.empty() && !m_XField))
        return false;
    const auto visible = m_Table->VisibleRecordCount();
    if (visible <= 0)
        return false;
    m_Count = static_cast<std::size_t>(visible);
    // Ceiling division: 130 records give 3 blocks of 64, 64 and 2 points.
    const std::size_t blocks = (m_Count + BlockSize - 1) / BlockSize;
    m_BlockMin.assign(blocks, std::numeric_limits<double>::infinity());
    m_BlockMax.assign(blocks, -std::numeric_limits<double>::infinity());
    return true;
}

void TSeriesIndex::BuildAll(const std::vector<const TSeriesIndex*>& list) {
    std::vector<const TSeriesIndex*> pending;
    for (const TSeriesIndex* s : list)
        if (!s->m_Built && !(s->m_Table && s->m_Table->IsLoading()) && s->PrepareBuild())
            pending.push_back(s);
    while (!pending.empty()) {
        // Every series of the group reads this table, so the front's record count serves them all.
        TMemTable* table = pending.front()->m_Table;
        const std::size_t n = pending.front()->m_Count;
        std::vector<const TSeriesIndex*> group;
        for (auto it = pending.begin(); it != pending.end();) {
            if ((*it)->m_Table == table) {
                group.push_back(*it);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }

        // The distinct X fields of the group (nullptr: the record number), each with its order check.
        std::vector<const TField*> xFields;
        // xOf gives each series its slot in xFields, with nullptr counted as a field of its own.
        // For example, X fields A, null, A give xFields {A, null} and xOf {0, 1, 0}.
        std::vector<std::size_t> xOf(group.size());
        for (std::size_t g = 0; g < group.size(); ++g) {
            auto at = std::find(xFields.begin(), xFields.end(), group[g]->m_XField);
            xOf[g] = static_cast<std::size_t>(at - xFields.begin());
            if (at == xFields.end())
                xFields.push_back(group[g]->m_XField);
        }
        // There is one flag per distinct X field, because the order depends on X alone.
        std::vector<char> ascending(xFields.size(), 1);
        const bool supplied = std::any_of(group.begin(), group.end(),
                                          [](const TSeriesIndex* s) { return s->m_YValues != nullptr; });
        // One sweep fills every series' blocks here, and the keys are collected once into
        // group[0].
        if (xFields.size() == 1 && group.size() <= 3 && !supplied) {
            // The usual chart: one X field shared by up to three series.
            const TField* ys[3] = {};
            double* mins[3] = {};
            double* maxs[3] = {};
            for (std::size_t g = 0; g < group.size(); ++g) {
                ys[g] = group[g]->m_YField;
                mins[g] = group[g]->m_BlockMin.data();
                maxs[g] = group[g]->m_BlockMax.data();
            }
            bool asc = true;
            std::vector<double>& keys = group[0]->m_BlockKey;
            // The keys are sized to the block count that PrepareBuild set.
            keys.resize(group[0]->m_BlockMin.size());
            switch (group.size()) {
            case 1:
                Sweep<1>(*table, xFields[0], ys, mins, maxs, keys.data(), n, asc);
                break;
            case 2:
                Sweep<2>(*table, xFields[0], ys, mins, maxs, keys.data(), n, asc);
                break;
            // The group holds 1 to 3 series here, so `default` covers exactly three.
            default:
                Sweep<3>(*table, xFields[0], ys, mins, maxs, keys.data(), n, asc);
                break;
            }
            ascending[0] = asc;
            // The series share X, so they share the first keys and the ascending flag.
            for (std::size_t g = 1; g < group.size(); ++g)
                group[g]->m_BlockKey = keys;
        } else {
            // Each series sweeps alone here, even when it shares an X field with another series;
            // ascending is ANDed over those sweeps.
            for (std::size_t g = 0; g < group.size(); ++g) {
                bool asc = true;
                if (const TSeriesIndex* s = group[g]; s->m_YValues) {
                    s->m_BlockKey.resize(s->m_BlockMin.size());
                    SweepValues(*table, s->m_XField, TValuesColumn{s->m_YData, s->m_YDataSize},
                                s->m_BlockMin.data(), s->m_BlockMax.data(), s->m_BlockKey.data(), n, asc);
                    ascending[xOf[g]] = ascending[xOf[g]] && asc;
                    continue;
                }
                const TField* ys[1] = {group[g]->m_YField};
                double* mins[1] = {group[g]->m_BlockMin.data()};
                double* maxs[1] = {group[g]->m_BlockMax.data()};
                group[g]->m_BlockKey.resize(group[g]->m_BlockMin.size());
                Sweep<1>(*table, group[g]->m_XField, ys, mins, maxs, group[g]->m_BlockKey.data(), n, asc);
                ascending[xOf[g]] = ascending[xOf[g]] && asc;
            }
        }
        // The sort must come before FinishBuild, which reads points through RowOf.
        for (std::size_t g = 0; g < group.size(); ++g) {
            if (!ascending[xOf[g]])
                group[g]->SortByX();
            group[g]->FinishBuild();
        }
    }
}

void TSeriesIndex::SortByX() const {
    // Points are kept in X order; a stable sort keeps records with equal X in record order.
    const std::size_t n = m_Count;
    m_Order.resize(n);
    std::iota(m_Order.begin(), m_Order.end(), 0u);
    std::stable_sort(m_Order.begin(), m_Order.end(),
                     [this](uint32_t a, uint32_t b) { return KeyLess(RawX(a), RawX(b)); });
    // The sweep collected the block extremes in record order; after sorting, each block holds 64
    // consecutive points in X order, so the extremes are computed again.
    std::fill(m_BlockMin.begin(), m_BlockMin.end(), std::numeric_limits<double>::infinity());
    std::fill(m_BlockMax.begin(), m_BlockMax.end(), -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < n; ++i) {
        const double y = RawY(m_Order[i]);
        const std::size_t b = i / BlockSize;
        m_BlockMin[b] = std::min(m_BlockMin[b], y);
        m_BlockMax[b] = std::max(m_BlockMax[b], y);
    }
}

void TSeriesIndex::FinishBuild() const {
    const std::size_t n = m_Count;
    const std::size_t blocks = m_BlockMin.size();
    // The first key of every block lets a key search touch one block of records only. The sweep
    // collects them in record order, which is the point order unless the points were sorted.
    if (!m_Order.empty()) {
        // Only a sorted index recomputes its keys; an unsorted one keeps the sweep's keys.
        m_BlockKey.resize(blocks);
        for (std::size_t b = 0; b < blocks; ++b)
            m_BlockKey[b] = RawX(RowOf(b * BlockSize));
    }
    // Key range: NaN keys sort last and are left out.
    std::size_t last = n;
    // Trailing NaN keys are skipped: X values 1, 5, NaN, NaN give last = 2 and m_XMax = 5.
    while (last > 0 && std::isnan(RawX(RowOf(last - 1))))
        --last;
    if (last > 0) {
        m_XMin = RawX(RowOf(0));
        m_XMax = RawX(RowOf(last - 1));
    }
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t b = 0; b < blocks; ++b) {
        lo = std::min(lo, m_BlockMin[b]);
        hi = std::max(hi, m_BlockMax[b]);
    }
    // lo <= hi only when some block held a Y value that was not NaN.
    m_HasY = lo <= hi;
    if (m_HasY) {
        m_YMin = lo;
        m_YMax = hi;
    }
}

std::size_t TSeriesIndex::PointCount() const {
    EnsureBuilt();
    return m_Count;
}

double TSeriesIndex::PointX(std::size_t i) const {
    EnsureBuilt();
    // An index past the end reads 0.0.
    return i < m_Count ? RawX(RowOf(i)) : 0.0;
}

double TSeriesIndex::PointY(std::size_t i) const {
    EnsureBuilt();
    return i < m_Count ? RawY(RowOf(i)) : 0.0;
}

std::size_t TSeriesIndex::LowerBound(double key) const {
    EnsureBuilt();
    return FindLower(key);
}

std::size_t TSeriesIndex::UpperBound(double key) const {
    EnsureBuilt();
    return FindUpper(key);
}

void TSeriesIndex::MinMax(std::size_t from, std::size_t to, double& lo, double& hi) const {
    EnsureBuilt();
    // Only `to` is clamped; a `from` at or past it gives the empty result.
    SpanMinMax(from, std::min(to, m_Count), lo, hi);
}

std::size_t TSeriesIndex::FindLower(double key) const {
    // The first block whose first key is not below `key`; the answer lies in the block before it.
    const auto bb =
        static_cast<std::size_t>(std::partition_point(m_BlockKey.begin(), m_BlockKey.end(),
                                                      [key](double k) { return KeyLess(k, key); }) -
                                 m_BlockKey.begin());
    // Block bb-1 starts below `key` and block bb starts at or above it, so the answer lies in
    // block bb-1 or is block bb's first point, which is `hi`. With X equal to the point number and
    // key 70, bb is 2 and the search covers 64 to 128, giving 70. A key at or below the first key
    // gives bb = 0 and returns 0.
    std::size_t lo = bb > 0 ? (bb - 1) * BlockSize : 0, hi = std::min(m_Count, bb * BlockSize);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (KeyLess(RawX(RowOf(mid)), key))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::size_t TSeriesIndex::FindUpper(double key) const {
    // The first block whose first key lies above `key`; keys equal to `key` stay before the split,
    // so the answer is the first point above the last tie.
    const auto bb =
        static_cast<std::size_t>(std::partition_point(m_BlockKey.begin(), m_BlockKey.end(),
                                                      [key](double k) { return !KeyLess(key, k); }) -
                                 m_BlockKey.begin());
    std::size_t lo = bb > 0 ? (bb - 1) * BlockSize : 0, hi = std::min(m_Count, bb * BlockSize);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (KeyLess(key, RawX(RowOf(mid))))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

TSeriesIndex::TIndexRange TSeriesIndex::PointsBetween(double lo, double hi) const {
    TIndexRange r;
    // Reversed or NaN bounds give an empty range without a build.
    if (!(lo <= hi))
        return r;
    EnsureBuilt();
    r.First = FindLower(lo);
    // The max keeps Last at or above First.
    r.Last = std::max(r.First, FindUpper(hi));
    return r;
}

bool TSeriesIndex::NearestPoint(double key, std::size_t& index) const {
    EnsureBuilt();
    if (m_Count == 0 || std::isnan(key))
        return false;
    const std::size_t after = FindLower(key);
    // NaN keys sort last and are never the nearest.
    const bool hasAfter = after < m_Count && !std::isnan(RawX(RowOf(after)));
    // `after` > 0 means some point sorts below `key`.
    const bool hasBefore = after > 0;
    if (!hasAfter && !hasBefore)
        return false;
    if (!hasAfter) {
        index = after - 1;
    } else if (!hasBefore) {
        index = after;
    } else {
        const double dBefore = key - RawX(RowOf(after - 1));
        const double dAfter = RawX(RowOf(after)) - key;
        // The strict < picks the earlier point on a tie: with key 5 between X values 4 and 6, both
        // distances are 1 and `after - 1` wins.
        index = dAfter < dBefore ? after : after - 1;
    }
    return true;
}

void TSeriesIndex::SpanMinMax(std::size_t from, std::size_t to, double& lo, double& hi) const {
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    auto raw = [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i) {
            const double y = RawY(RowOf(i));
            if (y < lo)
                lo = y;
            if (y > hi)
                hi = y;
        }
    };
    // An empty span leaves lo = +infinity and hi = -infinity.
    if (from >= to)
        return;
    // firstFull rounds up and endFull rounds down. For from 10 and to 200: raw values 10 to 64,
    // blocks 1 and 2, then raw values 192 to 200. For from 10 and to 100, both are 1, so the whole
    // span is read raw.
    const std::size_t firstFull = (from + BlockSize - 1) / BlockSize;
    const std::size_t endFull = to / BlockSize;
    if (firstFull >= endFull) {
        raw(from, to);
        return;
    }
    raw(from, firstFull * BlockSize);
    for (std::size_t b = firstFull; b < endFull; ++b) {
        lo = std::min(lo, m_BlockMin[b]);
        hi = std::max(hi, m_BlockMax[b]);
    }
    raw(endFull * BlockSize, to);
}

bool TSeriesIndex::KeyRange(double& lo, double& hi) const {
    EnsureBuilt();
    if (m_Count == 0 || !std::isfinite(m_XMin) || !std::isfinite(m_XMax))
        return false;
    lo = m_XMin;
    hi = m_XMax;
    return true;
}

bool TSeriesIndex::ValueRange(double& lo, double& hi) const {
    EnsureBuilt();
    if (!m_HasY || !std::isfinite(m_YMin) || !std::isfinite(m_YMax))
        return false;
    lo = m_YMin;
    hi = m_YMax;
    return true;
}

std::vector<TSeriesIndex::TColumn> TSeriesIndex::Envelope(double keyLo, double keyHi, int columns) const {
    EnsureBuilt();
    // A column count of zero or below gives an empty vector.
    std::vector<TColumn> out(columns > 0 ? static_cast<std::size_t>(columns) : 0);
    if (out.empty() || m_Count == 0 || !(keyLo <= keyHi))
        return out;
    const double width = (keyHi - keyLo) / columns;
    // Each column starts where the previous one ended, so each point lands in at most one column,
    // and points below keyLo are left out.
    std::size_t from = FindLower(keyLo);
    for (int c = 0; c < columns; ++c) {
        std::size_t to;
        if (c + 1 < columns) {
            // Each boundary is computed from keyLo, so rounding does not build up from column to
            // column.
            to = FindLower(keyLo + width * (c + 1));
        } else {
            // The last column is closed: a point exactly on keyHi belongs to it.
            to = FindUpper(keyHi);
        }
        to = std::max(to, from);
        if (to > from) {
            TColumn& col = out[static_cast<std::size_t>(c)];
            SpanMinMax(from, to, col.Min, col.Max);
            // A column whose Y values are all NaN keeps HasPoints false. First and Last are the Y
            // values of the span's end points and can still be NaN.
            if (col.Min <= col.Max) {
                col.HasPoints = true;
                col.First = RawY(RowOf(from));
                col.Last = RawY(RowOf(to - 1));
                col.FirstX = RawX(RowOf(from));
                col.LastX = RawX(RowOf(to - 1));
            }
        }
        from = to;
    }
    return out;
}
