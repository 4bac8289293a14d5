// A line series that reads its points straight from a memory table's records: X from one field (or
// the record number when no X field is named) and Y from another. It keeps no copy of the values;
// a fill makes one pass over the table and builds a per-block min/max index, and drawing turns that
// index into a per-pixel-column envelope, so tens of millions of records draw in a few milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <qcustomplot.h>
#include <string>
#include <vector>

class TMemTable;
class TField;

class TTableSeries : public QCPAbstractPlottable {
    Q_OBJECT
public:
    TTableSeries(QCPAxis* keyAxis, QCPAxis* valueAxis);
    ~TTableSeries() override;

    // Binding: a bound series is filled from the table at once (field names are looked up without
    // regard to case; a name that no field has raises the table's field-not-found error). Passing
    // nullptr detaches the series and empties it.
    void SetDataSource(TMemTable* table);
    TMemTable* DataSource() const { return m_Table; }
    // Value sources keep their names while unbound; changing one while bound fills again.
    void SetXValueSource(const std::string& fieldName);
    void SetYValueSource(const std::string& fieldName);
    const std::string& XValueSource() const { return m_XSource; }
    const std::string& YValueSource() const { return m_YSource; }
    // Fills the series again from its table (nothing when unbound).
    void Fill();
    // Makes the walk over the records that a fill leaves for the next use, for several series at
    // once: those reading the same table share one pass.
    static void BuildAll(const std::vector<const TTableSeries*>& series);

    // Points in ascending X order (X ties keep record order).
    std::size_t PointCount() const;
    double PointX(std::size_t i) const;
    double PointY(std::size_t i) const;

    // One pixel column of the drawn envelope: the smallest and largest Y of the points whose X falls
    // in the column, and the Y of its first and last point.
    struct TColumn {
        bool HasPoints = false;
        double Min = 0, Max = 0, First = 0, Last = 0;
    };
    // Splits [keyLo, keyHi) into `columns` equal columns (the last one closed) and returns each one's
    // envelope. This is what drawing uses.
    std::vector<TColumn> Envelope(double keyLo, double keyHi, int columns) const;

    // How many times the series has been painted; lets callers check that a cursor move left the
    // series layer alone.
    int DrawCount() const { return m_DrawCount; }

    // QCPAbstractPlottable
    double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details = nullptr) const override;
    QCPRange getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange& inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter* painter) override;
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

private:
    class TView;
    friend class TView;

    void Resolve(bool raise) const;
    bool PrepareBuild() const;
    void SortByX() const;
    void FinishBuild() const;
    void EnsureBuilt() const;
    void Invalidate();
    double RawX(std::size_t row) const;
    double RawY(std::size_t row) const;
    std::size_t RowOf(std::size_t i) const { return m_Order.empty() ? i : m_Order[i]; }
    std::size_t LowerBound(double key) const;
    std::size_t UpperBound(double key) const;
    void MinMax(std::size_t from, std::size_t to, double& lo, double& hi) const;

    TMemTable* m_Table = nullptr;
    std::unique_ptr<TView> m_View;
    std::string m_XSource;
    std::string m_YSource;

    // Everything below is derived from the table and rebuilt by a fill.
    mutable bool m_Built = false;
    mutable const TField* m_XField = nullptr;
    mutable const TField* m_YField = nullptr;
    mutable std::size_t m_Count = 0;
    // Row numbers in X order, only when the records' X values are not already ascending.
    mutable std::vector<uint32_t> m_Order;
    // Y min/max of each block of BlockSize consecutive points; NaN values are left out.
    mutable std::vector<double> m_BlockMin, m_BlockMax;
    // X of each block's first point (point order), for key searches.
    mutable std::vector<double> m_BlockKey;
    mutable double m_XMin = 0, m_XMax = 0, m_YMin = 0, m_YMax = 0;
    mutable bool m_HasY = false;
    int m_DrawCount = 0;
};
