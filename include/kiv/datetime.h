/* Wall-clock date and time: the local date and time, seconds since
   1904-01-01 in local time, the millisecond counter and display text. */
#ifndef KIV_DATETIME_H
#define KIV_DATETIME_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct datetime {
    t_int32 year;
    t_int32 month; /* 1 to 12 */
    t_int32 day;   /* 1 to 31 */
    t_int32 hour;  /* 0 to 23 */
    t_int32 minute;
    t_int32 second;
    t_int32 millisecond;
} t_datetime;

/* sysdateformat_formatdatetime: put "Today " or "Yesterday " before the time
   instead of the date when the record is today or yesterday. */
#define SYSDATEFORMAT_RELATIVE 0x10

/* Milliseconds since start-up (32 bits) and the same as 60ths of a second. */
KIV_EXPORT t_uint32 systime_ms(void);
KIV_EXPORT t_uint32 systime_ticks(void);
/* Now, in seconds since 1904-01-01 local time (the winter offset of the zone
   is used all year round). */
KIV_EXPORT t_atom_ulong systime_seconds(void);
KIV_EXPORT void systime_datetime(t_datetime *d);
KIV_EXPORT void systime_secondstodate(t_atom_ulong secs, t_datetime *d);
/* The record read as local time, milliseconds dropped; 0 for a date before
   1904. */
KIV_EXPORT t_atom_ulong systime_datetoseconds(const t_datetime *d);

/* Reads "%d-%d-%d %d:%d:%d" into year, month, day, hour, minute, second;
   fields the text does not supply keep their values; millisecond 0. */
KIV_EXPORT void sysdateformat_strftimetodatetime(const char *text, t_datetime *d);
/* The record, read as UTC, as local display text (medium date, short time),
   cut to the buffer. */
KIV_EXPORT void sysdateformat_formatdatetime(const t_datetime *d, long flags, void *unused,
                                             char *buf, long size);

KIV_END_C

#endif
