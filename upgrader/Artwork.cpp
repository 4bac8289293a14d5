/*
 * Draws every window picture in code with QPainter instead of loading files. The banners are
 * opaque vertical blue gradients with faint diagonal stripes. The logo and title icon carry the
 * circular arrow, and the two window buttons are rounded glyphs. The three shared blues keep the
 * pictures consistent. Only LogoPicture is passed through PNG bytes before it is returned.
 */
#include "Artwork.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>
#include <cmath>

namespace {

const QColor kDeepBlue(18, 74, 122);
const QColor kMidBlue(42, 120, 176);
const QColor kLightBlue(231, 244, 248);

// Premultiplied ARGB cleared to transparent, so only the painted parts show over the window.
QImage Transparent(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A circular arrow: the mark of the program, used both large and small.
void DrawRenewArrow(QPainter& p, const QRectF& box, const QColor& colour, qreal width) {
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The ring is inset by the pen width so the thick stroke stays inside the box. Qt angles are
    // sixteenths of a degree, counter-clockwise, so 100 to 390 degrees leaves a gap between 30 and
    // 100 degrees.
    QRectF ring = box.adjusted(width, width, -width, -width);
    p.drawArc(ring, 100 * 16, 290 * 16);
    // The head sits at the arc's open end (100 degrees), pointing along the turn.
    QPointF c = ring.center();
    qreal r = ring.width() / 2;
    qreal a = qDegreesToRadians(100.0);
    // Screen y grows downward, hence the minus. For the logo, box (18,18,50,50) and width 5 give
    // centre (43,43), r 20, and a tip near (39.5, 23.3).
    QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
    // The head's size scales with the stroke: 9 px for the logo and 4.5 px for the title icon.
    qreal s = width * 1.8;
    QPainterPath head;
    head.moveTo(tip + QPointF(s, 0));
    head.lineTo(tip + QPointF(-s * 0.6, -s));
    head.lineTo(tip + QPointF(-s * 0.6, s));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(head);
}

QPixmap Banner(int w, int h, bool top) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    // top swaps the gradient's ends and moves the light edge line to the bottom row (y = h-1); the
    // bottom banner has it on row 0.
    g.setColorAt(0, top ? kMidBlue : kDeepBlue);
    g.setColorAt(1, top ? kDeepBlue : kMidBlue);
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // The stripes start at -h so that lines beginning left of the image still cross its left part.
    // They are 18 px apart and rise at 45 degrees.
    for (int x = -h; x < w; x += 18)
        p.drawLine(QPointF(x, h), QPointF(x + h, 0));
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.drawLine(0, top ? h - 1 : 0, w, top ? h - 1 : 0);
    return QPixmap::fromImage(image);
}

QPixmap Glyph(int w, int h, bool close) {
    QImage image = Transparent(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset puts the 1 px border on pixel centres, so it is not smeared across two
    // pixels.
    QRectF frame(0.5, 0.5, w - 1, h - 1);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1));
    p.setBrush(close ? QColor(196, 43, 28, 220) : QColor(255, 255, 255, 40));
    p.drawRoundedRect(frame, 3, 3);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    QPointF c = frame.center();
    // Close gets an 8 x 8 cross; minimise gets a 10 px bar 4 px below the centre.
    if (close) {
        p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    } else {
        p.drawLine(c + QPointF(-5, 4), c + QPointF(5, 4));
    }
    return QPixmap::fromImage(image);
}

} // namespace

QPixmap LogoPicture() {
    QImage image = Transparent(86, 86);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QRadialGradient g(QPointF(34, 30), 60);
        g.setColorAt(0, QColor(92, 170, 222));
        g.setColorAt(1, kDeepBlue);
        p.setPen(QPen(QColor(255, 255, 255, 200), 2));
        p.setBrush(g);
        p.drawEllipse(QRectF(3, 3, 80, 80));
        DrawRenewArrow(p, QRectF(18, 18, 50, 50), Qt::white, 5);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QPixmap pixmap;
    pixmap.loadFromData(png, "PNG");
    return pixmap;
}

QPixmap TopBanner() {
    return Banner(900, 50, true);
}

QPixmap BottomBanner() {
    return Banner(900, 40, false);
}

QPixmap TitleIcon() {
    QImage image = Transparent(24, 24);
    QPainter p(&image);
    DrawRenewArrow(p, QRectF(1, 1, 22, 22), Qt::white, 2.5);
    return QPixmap::fromImage(image);
}

QPixmap MinimiseGlyph() {
    return Glyph(29, 18, false);
}

QPixmap CloseGlyph() {
    return Glyph(48, 18, true);
}
