// The date and time services that tests drive with a fixed "today".
#pragma once

#include "kiv/datetime.h"

namespace kiv::datetime {

// The zone's offset at local midnight starting 2011-12-31, in seconds,
// positive west of Greenwich.
long secondsBehindUtc();

// True when day is the calendar day before today (both local dates).
bool isYesterday(const t_datetime &day, const t_datetime &today);

// sysdateformat_formatdatetime with the current local date given.
void formatDateTime(const t_datetime &d, long flags, const t_datetime &today, char *buf, long size);

} // namespace kiv::datetime
