/*
 * Converts packed DOS date-times (date in the high 16 bits, time in the low 16) into fields or
 * local time_t, and local times into two-second DOS fields.
 */
#include "DosDateTime.h"

#include "Exceptions.h"
#include "ZipEntryInfo.h"

namespace unzip::detail {

namespace {

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, since it indexes the table directly.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

} // namespace

DosStamp SplitDos(uint32_t v) {
    // Example: 0x5A6F63C5 splits into 2025-03-15 12:30:10, because seconds are stored in
    // two-second units.
    const unsigned t = v & 0xFFFF, d = v >> 16;
    return {static_cast<int>((d >> 9) + 1980), static_cast<int>((d >> 5) & 15),
            static_cast<int>(d & 31),          static_cast<int>(t >> 11),
            static_cast<int>((t >> 5) & 63),   static_cast<int>((t & 31) * 2)};
}

DosStamp CheckedEntryStamp(uint32_t dos) {
    DosStamp s = SplitDos(SanitizeDosDateTime(dos));
    if (s.day > daysInMonth(s.year, s.month))
        throw EConvertError("Invalid argument to date encode");
    return s;
}

DosStamp LocalDosStamp(const struct timespec& ts) {
    const time_t t = ts.tv_sec;
    struct tm tm {};
    localtime_r(&t, &tm);
    // Odd seconds round down (59 becomes 58) to match DOS two-second resolution.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2};
}

time_t DosToLocalTime(uint32_t dos) {
    const DosStamp s = SplitDos(SanitizeDosDateTime(dos));
    struct tm tm {};
    tm.tm_year = s.year - 1900;
    tm.tm_mon = s.month - 1;
    tm.tm_mday = s.day;
    tm.tm_hour = s.hour;
    tm.tm_min = s.minute;
    tm.tm_sec = s.second;
    // A value of -1 lets mktime decide whether daylight saving applies at that local time.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace unzip::detail
