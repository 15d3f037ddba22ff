// Local date and time, seconds since 1904 and display text.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "jpatcherlib/model/datetime_internal.h"
#include "kiv/datetime.h"

namespace KIV_TEST_UNIT {

namespace {

// Runs a test in a fixed time zone and restores the process's zone after.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *tz)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable changes.
        if (const char *old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; without this, local time conversions could go on
        // using the zone read earlier.
        tzset();
    }
    ~ZoneGuard()
    {
        // An unset TZ and an empty one mean different things to the C library, so a variable that
        // was not there before is removed and not set to an empty text.
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// POSIX zone strings need no zone database.
const char *const kUtc = "UTC0";
// POSIX zone strings count hours west of UTC as positive, so EST5 is five hours behind. Summer
// time runs from the second Sunday in March to the first Sunday in November.
const char *const kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// CET-1 is one hour ahead of UTC. Week 5 stands for the last one of the month, so summer time runs
// from the last Sunday in March to the last Sunday in October, ending at 03:00.
const char *const kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// Seconds from 1904 to 1970: 66 years with 17 leap days are 66 * 365 + 17 = 24107 days, times
// 86400.
constexpr t_atom_ulong k1970 = 2082844800;

t_datetime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return t_datetime{y, mo, d, h, mi, s, ms};
}

// Each field has its own check, so a failure names the field that differs as well as the case.
void expectSame(const t_datetime &a, const t_datetime &b, const std::string &what)
{
    EXPECT_EQ(a.year, b.year) << what;
    EXPECT_EQ(a.month, b.month) << what;
    EXPECT_EQ(a.day, b.day) << what;
    EXPECT_EQ(a.hour, b.hour) << what;
    EXPECT_EQ(a.minute, b.minute) << what;
    EXPECT_EQ(a.second, b.second) << what;
    EXPECT_EQ(a.millisecond, b.millisecond) << what;
}

TEST(DateTime, SecondsBehindUtcUsesTheWinterOffset)
{
    // Positive means behind UTC, the same sign as in the zone string: EST5 gives 5 * 3600 = 18000
    // and IST-5:30 gives -(5 * 3600 + 30 * 60) = -19800. New York and Berlin have summer rules,
    // yet the expected value is the same whatever the date of the run.
    struct Case {
        const char *tz;
        long behind;
    } cases[] = {{kUtc, 0}, {kNewYork, 18000}, {kBerlin, -3600}, {"IST-5:30", -19800}};
    for (const auto &c : cases) {
        ZoneGuard zone(c.tz);
        EXPECT_EQ(kiv::datetime::secondsBehindUtc(), c.behind) << c.tz;
    }
}

TEST(DateTime, Since1904InUtc)
{
    ZoneGuard zone(kUtc);
    struct Case {
        t_datetime date;
        t_atom_ulong seconds;
    } cases[] = {
        {dt(1904, 1, 1), 0},
        {dt(1904, 1, 1, 0, 0, 1), 1},
        {dt(1969, 12, 31, 23, 59, 59), k1970 - 1},
        {dt(1970, 1, 1), k1970},
        {dt(2000, 1, 1), 946684800 + k1970},
        {dt(2024, 2, 29, 23, 59, 59), 1709251199 + k1970},
    };
    // Each row is used in both directions, from date to count and back, so an error in one
    // conversion is not hidden by the opposite error in the other.
    for (const auto &c : cases) {
        std::string what = std::to_string(c.seconds);
        EXPECT_EQ(systime_datetoseconds(&c.date), c.seconds) << what;
        t_datetime back{};
        systime_secondstodate(c.seconds, &back);
        expectSame(back, c.date, what);
    }
    // Milliseconds are dropped; dates before 1904 cannot be counted.
    t_datetime withMs = dt(1970, 1, 1, 0, 0, 0, 999);
    // 999 milliseconds do not round up to the next second.
    EXPECT_EQ(systime_datetoseconds(&withMs), k1970);
    t_datetime early = dt(1903, 12, 31, 23, 59, 59);
    // The count is unsigned and cannot go below its start, so an earlier date gives 0, which is
    // also the count of 1904-01-01 00:00:00 itself.
    EXPECT_EQ(systime_datetoseconds(&early), 0u);
}

TEST(DateTime, SummerTimeKeepsTheWinterOffset)
{
    ZoneGuard zone(kNewYork);
    // 2024-07-01 12:00 New York summer time is 16:00 UTC.
    const t_atom_ulong utc = 1719792000 + 16 * 3600;
    // The winter offset of 18000 is applied in July too, so 16:00 UTC is counted as 11:00, an hour
    // less than the wall clock shows. The conversion back has to add that hour again to reach
    // noon.
    const t_atom_ulong expected = utc - 18000 + k1970;
    t_datetime noon = dt(2024, 7, 1, 12);
    EXPECT_EQ(systime_datetoseconds(&noon), expected);
    t_datetime back{};
    systime_secondstodate(expected, &back);
    expectSame(back, noon, "summer noon");

    // A winter date converts with the same offset.
    t_datetime winter = dt(2024, 1, 15, 8, 30, 5);
    t_datetime again{};
    systime_secondstodate(systime_datetoseconds(&winter), &again);
    expectSame(again, winter, "winter");
}

TEST(DateTime, NowAgreesAcrossTheServices)
{
    ZoneGuard zone(kBerlin);
    // The clock is read twice, and a second may end between the two reads. Such an attempt is
    // dropped and repeated, and three in a row count as a failure.
    for (int attempt = 0; attempt < 3; ++attempt) {
        t_datetime now{};
        systime_datetime(&now);
        t_atom_ulong secs = systime_seconds();
        t_datetime fromSecs{};
        systime_secondstodate(secs, &fromSecs);
        if (fromSecs.second != now.second)
            continue; // a second boundary passed between the calls
        EXPECT_EQ(fromSecs.year, now.year);
        EXPECT_EQ(fromSecs.month, now.month);
        EXPECT_EQ(fromSecs.day, now.day);
        EXPECT_EQ(fromSecs.hour, now.hour);
        EXPECT_EQ(fromSecs.minute, now.minute);
        EXPECT_GE(now.millisecond, 0);
        EXPECT_LT(now.millisecond, 1000);
        // The count holds whole seconds, so a date made from it has no milliseconds, while the
        // direct reading may have some.
        EXPECT_EQ(fromSecs.millisecond, 0);
        EXPECT_EQ(systime_datetoseconds(&fromSecs), secs);
        return;
    }
    FAIL() << "clock kept crossing second boundaries";
}

TEST(DateTime, TicksAreSixtiethsOfTheMillisecondCounter)
{
    // Both counters are read back to back at each end, so they span nearly the same time. The
    // unsigned subtraction below stays right even if a counter wraps in between.
    t_uint32 ms0 = systime_ms(), t0 = systime_ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t_uint32 ms1 = systime_ms(), t1 = systime_ticks();
    EXPECT_GE(ms1 - ms0, 300u);
    EXPECT_LT(ms1 - ms0, 2000u);
    // Sixty ticks in 1000 ms are 0.06 ticks per millisecond, so 300 ms make 18 ticks. The
    // tolerance of 2 covers the rounding at both ends and the short gap between the paired reads.
    double expectedTicks = (ms1 - ms0) * 0.06;
    EXPECT_NEAR(static_cast<double>(t1 - t0), expectedTicks, 2.0);
}

TEST(DateTime, NumericTextFillsWhatItHas)
{
    // Each case starts from year 1, month 2, day 3, 21:22:23.456, so a field that was not in the
    // text shows its old value. "1999-12" sets year and month and keeps day 3 and the time. The
    // milliseconds become 0 in each case, even when nothing could be read.
    struct Case {
        const char *text;
        t_datetime expected;
    } cases[] = {
        {"2024-03-05 14:07:09", dt(2024, 3, 5, 14, 7, 9)},
        {"2024-03-05", dt(2024, 3, 5, 21, 22, 23)},
        {"1999-12", dt(1999, 12, 3, 21, 22, 23)},
        {"", dt(1, 2, 3, 21, 22, 23)},
        {"garbage", dt(1, 2, 3, 21, 22, 23)},
    };
    for (const auto &c : cases) {
        t_datetime d = dt(1, 2, 3, 21, 22, 23, 456);
        sysdateformat_strftimetodatetime(c.text, &d);
        expectSame(d, c.expected, c.text);
    }
    t_datetime d = dt(1, 2, 3, 4, 5, 6, 7);
    sysdateformat_strftimetodatetime(nullptr, &d);
    expectSame(d, dt(1, 2, 3, 4, 5, 6, 0), "null text");
}

TEST(DateTime, YesterdayFollowsTheCalendar)
{
    // Covers the ends of months with 31, 30, 29 and 28 days and the end of a year. In the last row
    // day and month would fit, but the year differs.
    struct Case {
        t_datetime day, today;
        bool yesterday;
    } cases[] = {
        {dt(2024, 3, 4), dt(2024, 3, 5), true},
        {dt(2024, 3, 3), dt(2024, 3, 5), false},
        {dt(2024, 3, 5), dt(2024, 3, 5), false},
        {dt(2024, 1, 31), dt(2024, 2, 1), true},
        {dt(2024, 4, 30), dt(2024, 5, 1), true},
        {dt(2024, 2, 29), dt(2024, 3, 1), true},
        {dt(2024, 2, 28), dt(2024, 3, 1), false},
        {dt(2023, 2, 28), dt(2023, 3, 1), true},
        {dt(2100, 2, 28), dt(2100, 3, 1), true}, // 2100 is not a leap year
        {dt(2000, 2, 28), dt(2000, 3, 1), false}, // 2000 is
        {dt(2023, 12, 31), dt(2024, 1, 1), true},
        {dt(2023, 3, 4), dt(2024, 3, 5), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kiv::datetime::isYesterday(c.day, c.today), c.yesterday)
            << c.day.year << "-" << c.day.month << "-" << c.day.day << " before " << c.today.year << "-"
            << c.today.month << "-" << c.today.day;
}

TEST(DateTime, DisplayTextPlainAndRelative)
{
    ZoneGuard zone(kUtc);
    // The current day is passed in, so the expected texts do not depend on the clock. Seconds are
    // not shown, hour 0 reads as 12 AM, and a record two days old gets the full date even with the
    // relative flag.
    struct Case {
        t_datetime record;
        long flags;
        t_datetime today;
        const char *expected;
    } cases[] = {
        {dt(2024, 3, 5, 14, 7, 9), 0, dt(2024, 3, 5), "Mar 5, 2024 2:07 PM"},
        {dt(2024, 3, 5, 14, 7, 9), SYSDATEFORMAT_RELATIVE, dt(2024, 3, 5), "Today 2:07 PM"},
        {dt(2024, 3, 5, 14, 7, 9), SYSDATEFORMAT_RELATIVE, dt(2024, 3, 6), "Yesterday 2:07 PM"},
        {dt(2024, 3, 5, 14, 7, 9), SYSDATEFORMAT_RELATIVE, dt(2024, 3, 7), "Mar 5, 2024 2:07 PM"},
        {dt(2024, 3, 1, 0, 30), SYSDATEFORMAT_RELATIVE, dt(2024, 3, 2), "Yesterday 12:30 AM"},
        {dt(2100, 2, 28, 9, 0), SYSDATEFORMAT_RELATIVE, dt(2100, 3, 1), "Yesterday 9:00 AM"},
        {dt(2023, 12, 31, 23, 59), SYSDATEFORMAT_RELATIVE, dt(2024, 1, 1), "Yesterday 11:59 PM"},
    };
    for (const auto &c : cases) {
        char buf[64];
        kiv::datetime::formatDateTime(c.record, c.flags, c.today, buf, sizeof buf);
        EXPECT_STREQ(buf, c.expected);
    }
}

TEST(DateTime, DisplayTextShowsTheUtcRecordInLocalTime)
{
    ZoneGuard zone(kNewYork);
    // 03:00 UTC on 5 March is 22:00 on 4 March in New York.
    t_datetime record = dt(2024, 3, 5, 3, 0);
    char buf[64];
    kiv::datetime::formatDateTime(record, 0, dt(2024, 3, 5), buf, sizeof buf);
    EXPECT_STREQ(buf, "Mar 4, 2024 10:00 PM");
    // The day is judged after the shift to local time: the record's UTC date equals the given day,
    // 5 March, but its local date is the day before.
    kiv::datetime::formatDateTime(record, SYSDATEFORMAT_RELATIVE, dt(2024, 3, 5), buf, sizeof buf);
    EXPECT_STREQ(buf, "Yesterday 10:00 PM");
}

TEST(DateTime, DisplayTextIsCutToTheBuffer)
{
    ZoneGuard zone(kUtc);
    t_datetime record = dt(2024, 3, 5, 14, 7, 9);
    char buf[16] = "xxxxxxxxxxxxxxx";
    // A size of 8 leaves room for the seven characters of "Today 2" and the terminator. The buffer
    // was filled with x beforehand, so a write beyond the given size would show in buf[8].
    kiv::datetime::formatDateTime(record, SYSDATEFORMAT_RELATIVE, dt(2024, 3, 5), buf, 8);
    EXPECT_STREQ(buf, "Today 2");
    EXPECT_EQ(buf[8], 'x');
    // With a size of 1 there is room for the terminator alone.
    kiv::datetime::formatDateTime(record, 0, dt(2024, 3, 5), buf, 1);
    EXPECT_STREQ(buf, "");

    // The exported entry formats against today's date: a record of now
    // (in UTC) is "Today".
    t_datetime now{};
    // systime_datetime gives local time while the formatter expects a UTC record; the UTC zone set
    // above makes the two equal.
    systime_datetime(&now);
    sysdateformat_formatdatetime(&now, SYSDATEFORMAT_RELATIVE, nullptr, buf, sizeof buf);
    // rfind with position 0 looks at the start of the text and nowhere else, so this is a test for
    // the prefix.
    EXPECT_EQ(std::string(buf).rfind("Today ", 0), 0u) << buf;
}

} // namespace

} // namespace KIV_TEST_UNIT
