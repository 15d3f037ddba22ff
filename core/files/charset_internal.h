// Our own MacRoman table (Apple's mapping, with the euro sign at 0xDB):
// glibc's "MACINTOSH" maps some bytes differently.
#pragma once

#include <cstddef>

namespace kiv::charset {

// out must hold 3 * n bytes; returns the bytes written. Never fails: every
// byte has a character.
size_t macroman_to_utf8(const unsigned char *in, size_t n, char *out);
// out must hold n bytes. False for bytes that are not UTF-8 or a character
// MacRoman lacks; *written holds the bytes converted up to there.
bool utf8_to_macroman(const unsigned char *in, size_t n, char *out, size_t *written);

// While alive, a conversion error on this thread names the file whose text
// was being converted.
class ErrorSubject {
public:
    explicit ErrorSubject(const char *name);
    ~ErrorSubject();
    ErrorSubject(const ErrorSubject &) = delete;
    ErrorSubject &operator=(const ErrorSubject &) = delete;

private:
    const char *saved_;
};

} // namespace kiv::charset
