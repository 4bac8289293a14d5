/*
 * Parses timestamps into nanoseconds. ParseTimeStamp reads either a time of day (nanoseconds since
 * midnight) or an ISO date and time (nanoseconds since 1970-01-01, adjusted to UTC by any offset).
 * The whole text must be consumed. TimeStampKind tries both forms and returns Seconds as its
 * "neither" result. Each reader takes a string_view by reference and advances it past what it
 * reads.
 */
#include "TimeStamp.h"

namespace dataimport {

namespace {

// Reads exactly n digits.
bool digits(std::string_view& s, int n, int64_t& value) {
    // On failure nothing is removed from s; value may already hold partial digits.
    if (s.size() < static_cast<size_t>(n))
        return false;
    value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    s.remove_prefix(n);
    return true;
}

bool take(std::string_view& s, char c) {
    if (s.empty() || s[0] != c)
        return false;
    s.remove_prefix(1);
    return true;
}

// hh:mm:ss with an optional fraction ('.' or ','), as nanoseconds since midnight. An hour of one digit
// is accepted (loggers write "9:05:00.5").
bool timeOfDay(std::string_view& s, int64_t& ns) {
    int64_t h, m, sec;
    // A ':' in the second character means a one-digit hour.
    if (s.size() > 1 && s[1] == ':') {
        if (!digits(s, 1, h))
            return false;
    } else if (!digits(s, 2, h)) {
        return false;
    }
    if (!take(s, ':') || !digits(s, 2, m) || !take(s, ':') || !digits(s, 2, sec))
        return false;
    // Second 60 is allowed for a leap second.
    if (h > 24 || m > 59 || sec > 60)
        return false;
    int64_t fraction = 0;
    if (!s.empty() && (s[0] == '.' || s[0] == ',')) {
        s.remove_prefix(1);
        int64_t scale = 100000000; // the first digit is tenths: 1e8 ns
        bool any = false;
        while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
            fraction += (s[0] - '0') * scale;
            // After nine digits the scale reaches 0, so any further digits are read but ignored;
            // ".5" gives 500000000.
            scale /= 10; // digits beyond nanoseconds add nothing
            s.remove_prefix(1);
            any = true;
        }
        if (!any)
            return false;
    }
    // "9:05:00.5" gives ((9 * 60 + 5) * 60 + 0) = 32700 s, plus the fraction: 32700500000000000
    // ns.
    ns = ((h * 60 + m) * 60 + sec) * 1000000000 + fraction;
    return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian), after H. Hinnant's days_from_civil.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so February falls at the end of the year; 1970-01-01 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool isoDateTime(std::string_view& s, int64_t& ns) {
    int64_t y, mo, d;
    if (!digits(s, 4, y) || !take(s, '-') || !digits(s, 2, mo) || !take(s, '-') || !digits(s, 2, d))
        return false;
    // Days up to 31 are accepted in every month.
    if (mo < 1 || mo > 12 || d < 1 || d > 31)
        return false;
    if (!take(s, 'T') && !take(s, ' ') && !take(s, 't'))
        return false;
    int64_t inDay;
    if (!timeOfDay(s, inDay))
        return false;
    int64_t offsetMinutes = 0;
    // 'Z' means an offset of zero.
    if (take(s, 'Z') || take(s, 'z')) {
    } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        const bool minus = s[0] == '-';
        s.remove_prefix(1);
        int64_t oh, om = 0;
        if (!digits(s, 2, oh))
            return false;
        if (take(s, ':')) {
            if (!digits(s, 2, om))
                return false;
        } else if (!s.empty()) {
            if (!digits(s, 2, om))
                return false;
        }
        // The offset is subtracted, so 12:00 at "+02:00" (120 minutes) becomes 10:00 UTC.
        offsetMinutes = (oh * 60 + om) * (minus ? -1 : 1);
    }
    ns = daysFromCivil(y, mo, d) * 86400 * int64_t{1000000000} + inDay -
         offsetMinutes * 60 * int64_t{1000000000};
    return true;
}

} // namespace

bool ParseTimeStamp(std::string_view text, TimeKind kind, int64_t& nanoseconds) {
    std::string_view s = text;
    const bool ok = kind == TimeKind::IsoDateTime ? isoDateTime(s, nanoseconds) : timeOfDay(s, nanoseconds);
    // Trailing text after a valid prefix makes the whole parse fail.
    return ok && s.empty();
}

// IsoDateTime is tried first, then TimeOfDay.
TimeKind TimeStampKind(std::string_view text) {
    int64_t ns;
    if (ParseTimeStamp(text, TimeKind::IsoDateTime, ns))
        return TimeKind::IsoDateTime;
    if (ParseTimeStamp(text, TimeKind::TimeOfDay, ns))
        return TimeKind::TimeOfDay;
    return TimeKind::Seconds;
}

} // namespace dataimport
