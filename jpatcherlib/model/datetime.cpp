// Wall-clock date and time for objects: local date and time, seconds since
// 1904 in local time, the millisecond counter and display text.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <langinfo.h>

#include <juce_core/juce_core.h>

#include "jpatcherlib/model/datetime_internal.h"
#include "kiv/strutil.h"

namespace {

constexpr int64_t kSecondsFrom1904To1970 = 2082844800;
constexpr size_t kTextSize = 256;

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Local date and time of an instant in milliseconds since 1970 UTC. Floor
// division keeps instants before 1970 on the right second.
t_datetime localFields(int64_t ms)
{
    t_datetime d{};
    auto secs = static_cast<time_t>(floorDiv(ms, 1000));
    std::tm t{};
    if (!localtime_r(&secs, &t))
        return d;
    d.year = t.tm_year + 1900;
    d.month = t.tm_mon + 1;
    d.day = t.tm_mday;
    d.hour = t.tm_hour;
    d.minute = t.tm_min;
    d.second = t.tm_sec;
    d.millisecond = static_cast<t_int32>(ms - static_cast<int64_t>(secs) * 1000);
    return d;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    int64_t era = floorDiv(y, 400);
    int64_t yoe = y - era * 400;
    int64_t mp = (m + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Cuts text to size bytes without splitting a UTF-8 sequence.
void copyCut(char *buf, long size, const char *text)
{
    size_t n = std::strlen(text);
    if (n >= static_cast<size_t>(size)) {
        n = static_cast<size_t>(size) - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(buf, text, n);
    buf[n] = 0;
}

// Short time in the current time locale: 12-hour where it names AM/PM.
size_t formatTime(char *out, size_t size, const std::tm &t)
{
    const char *am = nl_langinfo(AM_STR);
    return std::strftime(out, size, (am && *am) ? "%-I:%M %p" : "%H:%M", &t);
}

// Medium date: abbreviated month name, day, four-digit year.
size_t formatDate(char *out, size_t size, const std::tm &t)
{
    return std::strftime(out, size, "%b %-d, %Y", &t);
}

} // namespace

namespace kiv::datetime {

long secondsBehindUtc()
{
    int64_t local = juce::Time(2011, 11, 31, 0, 0, 0, 0, true).toMilliseconds();
    int64_t utc = juce::Time(2011, 11, 31, 0, 0, 0, 0, false).toMilliseconds();
    return static_cast<long>((local - utc) / 1000);
}

bool isYesterday(const t_datetime &day, const t_datetime &today)
{
    return daysFromCivil(day.year, day.month, day.day) + 1 == daysFromCivil(today.year, today.month, today.day);
}

void formatDateTime(const t_datetime &d, long flags, const t_datetime &today, char *buf, long size)
{
    if (!buf || size <= 0)
        return;
    // The record is read as UTC and shown in local time.
    int64_t instant = juce::Time(d.year, d.month - 1, d.day, d.hour, d.minute, d.second, 0, false).toMilliseconds();
    auto secs = static_cast<time_t>(floorDiv(instant, 1000));
    std::tm lt{};
    if (!localtime_r(&secs, &lt)) {
        buf[0] = 0;
        return;
    }
    char date[kTextSize] = "";
    char time[kTextSize] = "";
    formatDate(date, sizeof date, lt);
    formatTime(time, sizeof time, lt);

    char text[kTextSize];
    const char *prefix = nullptr;
    if (flags & SYSDATEFORMAT_RELATIVE) {
        t_datetime local{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, 0, 0, 0, 0};
        if (local.year == today.year && local.month == today.month && local.day == today.day)
            prefix = "Today ";
        else if (isYesterday(local, today))
            prefix = "Yesterday ";
    }
    if (prefix)
        snprintf_zero(text, sizeof text, "%s%s", prefix, time);
    else
        snprintf_zero(text, sizeof text, "%s %s", date, time);
    copyCut(buf, size, text);
}

} // namespace kiv::datetime

extern "C" {

t_uint32 systime_ms(void)
{
    return juce::Time::getMillisecondCounter();
}

t_uint32 systime_ticks(void)
{
    return static_cast<t_uint32>(systime_ms() * 0.06);
}

t_atom_ulong systime_seconds(void)
{
    int64_t now = floorDiv(juce::Time::currentTimeMillis(), 1000);
    return static_cast<t_atom_ulong>(now - kiv::datetime::secondsBehindUtc() + kSecondsFrom1904To1970);
}

void systime_datetime(t_datetime *d)
{
    if (d)
        *d = localFields(juce::Time::currentTimeMillis());
}

void systime_secondstodate(t_atom_ulong secs, t_datetime *d)
{
    if (!d)
        return;
    *d = t_datetime{};
    int64_t s = 0, ms = 0;
    // Counts too large for a millisecond instant leave the record empty.
    if (secs > static_cast<t_atom_ulong>(INT64_MAX)
        || __builtin_add_overflow(static_cast<int64_t>(secs), static_cast<int64_t>(kiv::datetime::secondsBehindUtc()), &s)
        || __builtin_mul_overflow(s, int64_t{1000}, &ms))
        return;
    *d = localFields(ms - kSecondsFrom1904To1970 * 1000);
    d->millisecond = 0;
}

t_atom_ulong systime_datetoseconds(const t_datetime *d)
{
    if (!d)
        return 0;
    int64_t instant = juce::Time(d->year, d->month - 1, d->day, d->hour, d->minute, d->second, d->millisecond, true)
                          .toMilliseconds();
    int64_t secs = floorDiv(instant, 1000) - kiv::datetime::secondsBehindUtc() + kSecondsFrom1904To1970;
    // An unsigned count cannot hold dates before 1904.
    return secs < 0 ? 0 : static_cast<t_atom_ulong>(secs);
}

void sysdateformat_strftimetodatetime(const char *text, t_datetime *d)
{
    if (!d)
        return;
    int v[6] = {};
    int n = text ? std::sscanf(text, "%d-%d-%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) : 0;
    t_int32 *fields[6] = {&d->year, &d->month, &d->day, &d->hour, &d->minute, &d->second};
    for (int i = 0; i < n && i < 6; ++i)
        *fields[i] = v[i];
    d->millisecond = 0;
}

void sysdateformat_formatdatetime(const t_datetime *d, long flags, void *unused, char *buf, long size)
{
    if (!d || !buf || size <= 0)
        return;
    t_datetime today{};
    systime_datetime(&today);
    kiv::datetime::formatDateTime(*d, flags, today, buf, size);
}

} // extern "C"
