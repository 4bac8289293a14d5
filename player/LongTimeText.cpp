#include "LongTimeText.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

namespace {

// The user's long time format without the time zone ("t"), which is no part of a time of day.
QString TimeOfDayFormat() {
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    format.remove(zone);
    return format.trimmed();
}

} // namespace

QString LongTimeText(uint32_t Milliseconds) {
    const int seconds = static_cast<int>(Milliseconds % 86400000u / 1000u);
    return QLocale().toString(QTime(0, 0).addSecs(seconds), TimeOfDayFormat());
}

QString LongTimeTextMs(uint32_t Milliseconds) {
    QString format = TimeOfDayFormat();
    static const QRegularExpression seconds(QStringLiteral("s+"));
    const QRegularExpressionMatch match = seconds.match(format);
    if (match.hasMatch())
        format.insert(match.capturedEnd(), QStringLiteral(".zzz"));
    else
        format += QStringLiteral(".zzz");
    return QLocale().toString(QTime(0, 0).addMSecs(static_cast<int>(Milliseconds % 86400000u)), format);
}
