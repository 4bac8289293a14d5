// Timestamps of a time column against Python's datetime (the seconds since 1970 below are its
// datetime.fromisoformat(...).timestamp()).
#include "TimeStamp.h"

#include <gtest/gtest.h>

using namespace dataimport;

// Each case is checked twice: TimeStampKind must classify the text, then ParseTimeStamp with that
// kind must give nanoseconds since 1970 in UTC. An offset is taken away, so 23:30 at -0230 is
// 02:00 UTC the next day, and 23:59:59.5Z just before 1970 gives -500000000.
TEST(TimeStamp, ReadsIsoDateTimesAndTimesOfDay) {
    struct Case {
        const char* text;
        TimeKind kind;
        int64_t ns;
    };
    const Case cases[] = {
        {"2000-01-01T00:00:00Z", TimeKind::IsoDateTime, 946684800LL * 1000000000},
        {"2024-02-29 12:00:00", TimeKind::IsoDateTime, 1709208000LL * 1000000000},
        {"1969-12-31T23:59:59.5Z", TimeKind::IsoDateTime, -500000000},
        {"2100-03-01T00:00:00.000000001+00:00", TimeKind::IsoDateTime, 4107542400LL * 1000000000 + 1},
        {"2024-06-30T23:30:00-0230", TimeKind::IsoDateTime, 1719799200LL * 1000000000},
        {"12:34:56.789", TimeKind::TimeOfDay, ((12 * 60 + 34) * 60 + 56) * 1000000000LL + 789000000},
        {"9:05:00,5", TimeKind::TimeOfDay, (9 * 3600 + 5 * 60) * 1000000000LL + 500000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TimeStampKind(c.text), c.kind);
        int64_t ns = 0;
        // ASSERT ends the whole test at the first text that fails to parse, not just this case.
        ASSERT_TRUE(ParseTimeStamp(c.text, c.kind, ns));
        EXPECT_EQ(ns, c.ns);
    }
    // These texts are not rejected outright: missing seconds, an empty fraction, a bad month or
    // minute, a date alone, a bare number, empty text and trailing words are all classified as
    // Seconds.
    for (const char* bad :
         {"12:34", "12:34:56.", "2024-13-01T00:00:00", "2024-01-01", "12:61:00", "1.5", "", "12:00:00 x"})
        EXPECT_EQ(TimeStampKind(bad), TimeKind::Seconds) << bad;
}
