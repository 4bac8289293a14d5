// The chart's small custom-drawn pieces: legend entries with check boxes, the legend's soft shadow,
// the bottom axis title in its rounded box, the credit link text and the cursor line.
#pragma once

#include <QString>
#include <qcustomplot.h>

// A legend entry with a check box in front; clicking it shows or hides the entry's series.
class TCheckLegendItem : public QCPPlottableLegendItem {
    Q_OBJECT
public:
    TCheckLegendItem(QCPLegend* parent, QCPAbstractPlottable* plottable);
    // The check box's place in widget pixels (valid after the chart was laid out).
    QRect CheckBoxRect() const;

protected:
    void draw(QCPPainter* painter) override;
    QSize minimumOuterSizeHint() const override;
    void mousePressEvent(QMouseEvent* event, const QVariant& details) override;
};

// The legend with a shadow blurred over a few pixels behind its box.
class TShadowLegend : public QCPLegend {
    Q_OBJECT
public:
    int ShadowBlur = 5;

protected:
    void draw(QCPPainter* painter) override;
};

// The bottom axis title, drawn opaque inside a rounded rectangle with a shadow. The axis keeps the
// same text as an invisible label so that its layout leaves room for the box.
class TAxisTitleBox : public QCPLayerable {
    Q_OBJECT
public:
    TAxisTitleBox(QCustomPlot* plot, QCPAxis* axis);
    void SetText(const QString& text);
    const QString& Text() const { return m_Text; }
    QFont Font;
    QColor Fill{209, 209, 233};
    QColor Shadow{170, 170, 170};
    QColor TextColor{Qt::black};
    double CornerSize = 5;
    // The box in widget pixels, as last drawn.
    QRectF BoxRect() const;

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;

private:
    QCPAxis* m_Axis;
    QString m_Text;
};

// The credit link text at the chart's lower left corner.
class TLinkText : public QCPLayerable {
    Q_OBJECT
public:
    TLinkText(QCustomPlot* plot, const QString& text);
    QString Text;
    QFont Font;
    QColor Color{0, 255, 128};
    int LeftMargin = 10;
    int BottomMargin = 20;
    // Where the text lies in widget pixels.
    QRect TextRect() const;

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;
};

// The vertical cursor line on the bottom axis. Counts its paints so that callers can see which
// layers a change redrew.
class TCursorLine : public QCPItemStraightLine {
    Q_OBJECT
public:
    explicit TCursorLine(QCustomPlot* plot) : QCPItemStraightLine(plot) {}
    int DrawCount() const { return m_DrawCount; }

protected:
    void draw(QCPPainter* painter) override {
        ++m_DrawCount;
        QCPItemStraightLine::draw(painter);
    }
    // The plotting area widened by the pen: a line on its first or last key is drawn whole, not half.
    QRect clipRect() const override;

private:
    int m_DrawCount = 0;
};
