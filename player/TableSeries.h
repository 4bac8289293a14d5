// A line series that reads its points straight from a memory table's records through the chart
// index (X from one field, or the record number when no X field is named, and Y from another). The
// index knows the points and a series picture what of them a view shows; this plottable only binds
// the table and draws the picture.
#pragma once

#include "SeriesIndex.h"
#include "SeriesPicture.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <qcustomplot.h>
#include <string>
#include <vector>

class TMemTable;

class TTableSeries : public QCPAbstractPlottable {
    Q_OBJECT
public:
    TTableSeries(QCPAxis* keyAxis, QCPAxis* valueAxis);
    ~TTableSeries() override;

    // Binding: a bound series is filled from the table at once (field names are looked up without
    // regard to case; a name that no field has raises the table's field-not-found error). Passing
    // nullptr detaches the series and empties it.
    void SetDataSource(TMemTable* table);
    TMemTable* DataSource() const { return m_Index.Table(); }
    // Value sources keep their names while unbound; changing one while bound fills again.
    void SetXValueSource(const std::string& fieldName);
    void SetYValueSource(const std::string& fieldName);
    const std::string& XValueSource() const { return m_Index.XSource(); }
    const std::string& YValueSource() const { return m_Index.YSource(); }
    // Y values the owner derives from the table in place of the Y field's (see TSeriesIndex); an
    // empty provider reads the field again. The series draws them from its next use on.
    void SetYValuesProvider(std::function<TSeriesIndex::TYValues()> provider);
    // Fills the series again from its table (nothing when unbound) and ends a hold.
    void Fill();
    // Makes the walk over the records that a fill leaves for the next use, for several series at
    // once: those reading the same table share one pass. Held series are left alone.
    static void BuildAll(const std::vector<const TTableSeries*>& series);

    // Draws a one-pixel line as one device pixel also where the picture is drawn a little enlarged
    // (an export's chart at 1080 lines is 1.06 times the window): Qt's one-pixel line drawing, which
    // the window uses, instead of its general outline filling, many times slower over the envelope's
    // thousands of short strokes. Off in the window.
    bool KeepHairline = false;

    // The points, in ascending X order (X ties keep record order).
    const TSeriesIndex& Index() const { return m_Index; }
    std::size_t PointCount() const { return m_Index.PointCount(); }
    double PointX(std::size_t i) const { return m_Index.PointX(i); }
    double PointY(std::size_t i) const { return m_Index.PointY(i); }

    // Holding: the series goes on drawing what it draws now, at any size, without reading the table,
    // until it is filled or bound again. A load that may fail runs under a hold, so that the table's
    // change notice after a failed load leaves the picture as it was.
    void Hold();
    bool Held() const { return m_Held.has_value(); }
    // The sample nearest to `key`, and the smallest and largest value between two keys: from the held
    // picture while held, else from the index.
    bool NearestSample(double key, double& x, double& y) const;
    bool ValueRangeBetween(double lo, double hi, double& min, double& max) const;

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

    void Invalidate();
    // The stretch of keys the plotting area shows and its width in pixel columns; false without axes.
    bool ViewColumns(double& keyLo, double& keyHi, int& columns) const;

    TSeriesIndex m_Index;
    std::optional<TSeriesPicture> m_Held;
    std::unique_ptr<TView> m_View;
    int m_DrawCount = 0;
};
