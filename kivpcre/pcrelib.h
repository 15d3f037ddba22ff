// The PCRE functions the regular-expression object calls, taken from
// libpcre opened on first use instead of with the program: most runs never
// match a pattern. Null when the library cannot be had.
#pragma once

#include <pcre.h>

namespace kiv::pcrelib {

struct Api {
    pcre *(*compile)(const char *, int, const char **, int *, const unsigned char *);
    pcre_extra *(*study)(const pcre *, int, const char **);
    void (*free_study)(pcre_extra *);
    int (*exec)(const pcre *, const pcre_extra *, const char *, int, int, int, int *, int);
    int (*fullinfo)(const pcre *, const pcre_extra *, int, void *);
    int (*config)(int, void *);
    const unsigned char *(*maketables)(void);
    // The library's own release function (what pcre_free points at).
    void (*release)(void *);
    // Bytes of C stack one level of the matcher's recursion takes.
    int frameSize;
};

const Api *api();

} // namespace kiv::pcrelib
