/*
 * Each picture is drawn into a 16 x 16 image filled with magenta. The coloured disc is painted
 * first and the caller's lambda then adds the white symbol. Every magenta pixel is masked out at
 * the end, so only the disc and the symbol show.
 */
#include "PictureButtons.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

namespace {

constexpr int kSize = 16;
const QColor kTransparent(255, 0, 255);
const QColor kBlue(0, 90, 200);
const QColor kOrange(245, 140, 20);

template <typename DrawSymbol>
QPixmap Picture(const QColor& disc, DrawSymbol drawSymbol) {
    QImage image(kSize, kSize, QImage::Format_RGB32);
    image.fill(kTransparent);
    {
        QPainter painter(&image);
        // Without antialiasing the edge pixels stay pure disc colour or pure magenta; blended
        // edges would miss the mask colour and leave a pink fringe.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        // The half-pixel offset with a diameter of 15 keeps the disc's edge inside the 16 pixels.
        painter.drawEllipse(QRectF(0.5, 0.5, kSize - 1, kSize - 1));
        painter.setBrush(Qt::white);
        drawSymbol(painter);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setMask(pixmap.createMaskFromColor(kTransparent, Qt::MaskInColor));
    return pixmap;
}

} // namespace

QPixmap PlayPicture() {
    return Picture(kBlue, [](QPainter& p) { p.drawPolygon(QPolygonF({{6, 4}, {6, 12}, {12, 8}})); });
}

QPixmap PausePicture() {
    return Picture(kOrange, [](QPainter& p) {
        p.drawRect(QRectF(5, 4, 2, 8));
        p.drawRect(QRectF(9, 4, 2, 8));
    });
}

QPixmap StopPicture() {
    return Picture(kOrange, [](QPainter& p) { p.drawRect(QRectF(5, 5, 6, 6)); });
}
