// The index of one chart series over a memory table: X from one field (or the record number when no
// X field is named) and Y from another. It keeps no copy of the values; a build makes one pass over
// the table and keeps a per-block Y min/max, the first X of every block and, only when the records'
// X values do not ascend, the row order by X. Envelopes, key searches and ranges answer from that
// index with a few reads of the records, so tens of millions of points draw in a few milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TMemTable;
class TField;

class TSeriesIndex {
public:
    // The table is not owned. Whoever binds the index passes on the table's change notices through
    // Invalidate: a load or refresh frees the field objects the index holds on to.
    void SetTable(TMemTable* table);
    TMemTable* Table() const { return m_Table; }
    // Field names, matched without regard to case. An empty X source numbers the points; an empty Y
    // source gives no points.
    void SetXSource(const std::string& fieldName);
    void SetYSource(const std::string& fieldName);
    const std::string& XSource() const { return m_XSource; }
    const std::string& YSource() const { return m_YSource; }
    // Y values the owner derives from the table (an axis through a filter, the vector magnitude) in
    // place of the Y field's: one per visible row, asked for at every build, so they follow the
    // table's changes as the field would. A provider that answers nullptr, or none, reads the field;
    // with values, the Y source needs no field. Rows the values do not reach read NaN.
    using TYValues = std::shared_ptr<const std::vector<double>>;
    void SetYValuesProvider(std::function<TYValues()> provider);
    bool HasYValuesProvider() const { return static_cast<bool>(m_YProvider); }
    // Raises the table's field-not-found error for a source that names no field (nothing when unbound).
    void CheckSources() const;
    // Drops everything derived from the table; the next use builds again.
    void Invalidate();
    bool Built() const { return m_Built; }
    // Records the next build walks (0 when built, unbound or nothing to walk).
    std::size_t PendingRecords() const;
    // Builds every index of the list that needs it; indexes over the same table share one pass over
    // its records (a record's values share a cache line).
    static void BuildAll(const std::vector<const TSeriesIndex*>& indexes);

    // Points in ascending X order (X ties keep record order; NaN X sorts last).
    std::size_t PointCount() const;
    double PointX(std::size_t i) const;
    double PointY(std::size_t i) const;
    // The first point whose X is not below `key`, and the first whose X is above it.
    std::size_t LowerBound(double key) const;
    std::size_t UpperBound(double key) const;
    // The points with lo <= X <= hi, as [first, last).
    struct TIndexRange {
        std::size_t First = 0, Last = 0;
        std::size_t Count() const { return Last - First; }
    };
    TIndexRange PointsBetween(double lo, double hi) const;
    // The point whose X lies nearest to `key` (the earlier one on a tie); false when there are none.
    bool NearestPoint(double key, std::size_t& index) const;
    // Smallest and largest Y of points [from, to); NaN is left out, an empty span gives lo > hi.
    void MinMax(std::size_t from, std::size_t to, double& lo, double& hi) const;

    // X range without NaN keys, and Y range; false when there is none.
    bool KeyRange(double& lo, double& hi) const;
    bool ValueRange(double& lo, double& hi) const;

    // One pixel column of the drawn envelope: the smallest and largest Y of the points whose X falls
    // in the column, and the X and Y of its first and last point.
    struct TColumn {
        bool HasPoints = false;
        double Min = 0, Max = 0, First = 0, Last = 0;
        double FirstX = 0, LastX = 0;
    };
    // Splits [keyLo, keyHi) into `columns` equal columns (the last one closed) and returns each one's
    // envelope.
    std::vector<TColumn> Envelope(double keyLo, double keyHi, int columns) const;

private:
    void Resolve() const;
    bool PrepareBuild() const;
    void SortByX() const;
    void FinishBuild() const;
    void EnsureBuilt() const;
    // The searches and the span min/max on a built index.
    std::size_t FindLower(double key) const;
    std::size_t FindUpper(double key) const;
    void SpanMinMax(std::size_t from, std::size_t to, double& lo, double& hi) const;
    double RawX(std::size_t row) const;
    double RawY(std::size_t row) const;
    std::size_t RowOf(std::size_t i) const { return m_Order.empty() ? i : m_Order[i]; }

    TMemTable* m_Table = nullptr;
    std::string m_XSource;
    std::string m_YSource;
    std::function<TYValues()> m_YProvider;

    // Everything below is derived from the table and rebuilt by a build.
    mutable bool m_Built = false;
    mutable const TField* m_XField = nullptr;
    mutable const TField* m_YField = nullptr;
    // The provider's values for this build; m_YData points into them.
    mutable TYValues m_YValues;
    mutable const double* m_YData = nullptr;
    mutable std::size_t m_YDataSize = 0;
    mutable std::size_t m_Count = 0;
    // Row numbers in X order, only when the records' X values are not already ascending.
    mutable std::vector<uint32_t> m_Order;
    // Y min/max of each block of consecutive points; NaN values are left out.
    mutable std::vector<double> m_BlockMin, m_BlockMax;
    // X of each block's first point (point order), for key searches.
    mutable std::vector<double> m_BlockKey;
    mutable double m_XMin = 0, m_XMax = 0, m_YMin = 0, m_YMax = 0;
    mutable bool m_HasY = false;
};
