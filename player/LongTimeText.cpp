#include "LongTimeText.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

QString LongTimeText(uint32_t Milliseconds) {
    // Qt's long format also names the time zone ("t"), which is no part of a time of day.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    format.remove(zone);
    const int seconds = static_cast<int>(Milliseconds % 86400000u / 1000u);
    return QLocale().toString(QTime(0, 0).addSecs(seconds), format.trimmed());
}
