/*
 * Draws the chart's custom pieces with QCustomPlot painters. The check legend item narrows its
 * rect around the stock drawing so icon and name land right of the box, and its size hint adds box
 * and gap to the stock measures. The axis title box copies its text to the axis as a transparent
 * label so the layout leaves room, then recomputes where the axis puts that label and draws its
 * box there. The link text anchors to the viewport's lower left; the cursor line widens its clip
 * sideways by half its pen.
 */
#include "ChartElements.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>

namespace {

constexpr int CheckBoxSize = 11;
constexpr int CheckBoxGap = 4;

} // namespace

// ---------------------------------------------------------------------------------------------------
TCheckLegendItem::TCheckLegendItem(QCPLegend* parent, QCPAbstractPlottable* plottable)
    : QCPPlottableLegendItem(parent, plottable) {}

// Centred vertically on the item: with a centre at y 20, 11 / 2 = 5 puts the box from 15 to 25.
QRect TCheckLegendItem::CheckBoxRect() const {
    return QRect(mRect.left(), mRect.center().y() - CheckBoxSize / 2, CheckBoxSize, CheckBoxSize);
}

namespace {

// A one-pixel outline of a QRect covers one pixel more than its width and height; this is the rect
// whose outline covers exactly `box`, so the item's clip keeps all four edges.
QRect OutlineOf(const QRect& box) {
    // E.g. an 11 × 11 box becomes a 10 × 10 rect, whose outline covers pixels 0 through 10, the
    // box's eleven.
    return box.adjusted(0, 0, -1, -1);
}

} // namespace

void TCheckLegendItem::draw(QCPPainter* painter) {
    // An item without a plottable draws nothing.
    if (!mPlottable)
        return;
    const QRect box = CheckBoxRect();
    painter->setAntialiasing(false);
    painter->setPen(QPen(getTextColor(), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(OutlineOf(box));
    // The tick appears only for a shown series, antialiased, unlike the crisp outline.
    if (mPlottable->visible()) {
        painter->setAntialiasing(true);
        QPen tick(getTextColor(), 2);
        tick.setCapStyle(Qt::RoundCap);
        painter->setPen(tick);
        // Kept a pixel clear of the outline on every side.
        const QPointF a(box.left() + 2.5, box.center().y() + 0.5);
        const QPointF b(box.left() + box.width() * 0.42, box.bottom() - 2.5);
        const QPointF c(box.right() - 3.0, box.top() + 3.0);
        painter->drawPolyline(QPolygonF{a, b, c});
    }

    // The stock entry (icon and name) follows the box.
    const QRect whole = mRect;
    // mRect is moved for the base draw so icon and name start past the box and gap, then restored.
    mRect.setLeft(box.right() + 1 + CheckBoxGap);
    QCPPlottableLegendItem::draw(painter);
    mRect = whole;
}

QSize TCheckLegendItem::minimumOuterSizeHint() const {
    if (!mPlottable)
        return QSize();
    const QFontMetrics fm(getFont());
    const QSize icon = mParentLegend->iconSize();
    // E.g. icon 32, padding 7 and a 40-pixel name give 11 + 4 + 32 + 7 + 40 + 2 = 96 before
    // margins.
    const int w = CheckBoxSize + CheckBoxGap + icon.width() + mParentLegend->iconTextPadding() +
                  fm.horizontalAdvance(mPlottable->name()) + 2;
    const int h = std::max({fm.height(), icon.height(), CheckBoxSize});
    return QSize(w + mMargins.left() + mMargins.right(), h + mMargins.top() + mMargins.bottom());
}

void TCheckLegendItem::mousePressEvent(QMouseEvent* event, const QVariant&) {
    // Other buttons are ignored so the event goes on to the plot.
    if (event->button() != Qt::LeftButton || !mPlottable) {
        event->ignore();
        return;
    }
    mPlottable->setVisible(!mPlottable->visible());
    event->accept();
    // A full replot redraws both the tick and the series itself.
    mParentPlot->replot();
}

// ---------------------------------------------------------------------------------------------------
void TShadowLegend::draw(QCPPainter* painter) {
    // A blurred shadow: nested rectangles below and right of the box, fading outwards.
    painter->save();
    painter->setAntialiasing(true);
    painter->setPen(Qt::NoPen);
    const QRectF base = QRectF(mRect).translated(3, 3);
    // With ShadowBlur 5, six layers at alpha 120 / 6 = 20 each grow half a pixel per side per
    // step; the centre lies under all six, the rim under fewer, so the shadow thins outwards.
    for (int i = ShadowBlur; i >= 0; --i) {
        const int alpha = 120 / (ShadowBlur + 1);
        painter->setBrush(QColor(0, 0, 0, alpha));
        painter->drawRoundedRect(base.adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), i / 2.0, i / 2.0);
    }
    painter->restore();
    QCPLegend::draw(painter);
}

// ---------------------------------------------------------------------------------------------------
TAxisTitleBox::TAxisTitleBox(QCustomPlot* plot, QCPAxis* axis) : QCPLayerable(plot, "axes"), m_Axis(axis) {
    Font = QFont("Tahoma");
    Font.setPixelSize(13);
}

void TAxisTitleBox::SetText(const QString& text) {
    m_Text = text;
    // The axis carries the text as an invisible label so its layout reserves the room.
    m_Axis->setLabel(text);
    m_Axis->setLabelFont(Font);
    m_Axis->setLabelColor(Qt::transparent);
}

QRectF TAxisTitleBox::BoxRect() const {
    if (m_Text.isEmpty())
        return QRectF();
    QCPAxisRect* ar = m_Axis->axisRect();
    const QFontMetrics labelMetrics(Font);
    const QFontMetrics tickMetrics(m_Axis->tickLabelFont());
    // Where the axis painter puts its label: past the ticks, the tick labels and the label padding.
    double y = ar->bottom() + m_Axis->offset();
    if (m_Axis->ticks())
        y += std::max(0, std::max(m_Axis->tickLengthOut(), m_Axis->subTickLengthOut()));
    if (m_Axis->tickLabels())
        y += m_Axis->tickLabelPadding() + tickMetrics.height();
    y += m_Axis->labelPadding();
    const QSize text = labelMetrics.size(Qt::TextSingleLine, m_Text);
    // Six pixels of padding left and right and one above and below; the box is centred on the axis
    // rect and lifted a pixel to hold the top padding.
    const double w = text.width() + 12, h = text.height() + 2;
    const double x = ar->left() + (ar->width() - w) / 2.0;
    return QRectF(x, y - 1, w, h);
}

void TAxisTitleBox::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    painter->setAntialiasing(true);
}

void TAxisTitleBox::draw(QCPPainter* painter) {
    const QRectF box = BoxRect();
    if (box.isEmpty())
        return;
    painter->setPen(Qt::NoPen);
    painter->setBrush(Shadow);
    // The shadow goes first, 2 pixels down and right, so the box covers all but its offset edge.
    painter->drawRoundedRect(box.translated(2, 2), CornerSize, CornerSize);
    painter->setBrush(Fill);
    // The border is the fill darkened by QColor::darker at 130.
    painter->setPen(QPen(Fill.darker(130), 1));
    painter->drawRoundedRect(box, CornerSize, CornerSize);
    painter->setFont(Font);
    painter->setPen(TextColor);
    painter->drawText(box, Qt::AlignCenter, m_Text);
}

// ---------------------------------------------------------------------------------------------------
TLinkText::TLinkText(QCustomPlot* plot, const QString& text) : QCPLayerable(plot, "overlay"), Text(text) {
    // Starts from the plot's font, underlined to read as a link.
    Font = plot->font();
    Font.setUnderline(true);
}

QRect TLinkText::TextRect() const {
    const QFontMetrics fm(Font);
    const QSize size = fm.size(Qt::TextSingleLine, Text);
    const int bottom = mParentPlot->viewport().bottom() - BottomMargin;
    // QRect's bottom is inclusive, hence the + 1 so the text's last row sits on the bottom line.
    return QRect(mParentPlot->viewport().left() + LeftMargin, bottom - size.height() + 1, size.width(),
                 size.height());
}

void TLinkText::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    painter->setAntialiasing(false);
}

void TLinkText::draw(QCPPainter* painter) {
    painter->setFont(Font);
    painter->setPen(Color);
    painter->drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, Text);
}

// ---------------------------------------------------------------------------------------------------
QRect TCursorLine::clipRect() const {
    // E.g. a 3-pixel pen gives ceil(1.5) = 2 extra pixels each side; only the horizontal extent
    // grows.
    const int half = static_cast<int>(std::ceil(pen().widthF() / 2));
    return QCPItemStraightLine::clipRect().adjusted(-half, 0, half, 0);
}
