// System-log lines that report trouble: logged at their kind's level, they
// reach standard error as well as the machine's log (cpost's lines go to the
// log alone, as information).
#pragma once

namespace kiv::posting {
// Formats like cpost; the line is logged as an error.
void cpostError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats like cpost; the line is logged as a warning.
void cpostWarning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
} // namespace kiv::posting
