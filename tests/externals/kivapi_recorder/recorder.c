/*
 * Appends each binding call as one line to a lazily opened file, flushed at once so readers see it
 * before unload.
 */
#include "recorder.h"

#include <stdio.h>
#include <stdlib.h>

static FILE *f = 0;

/* Closed when the application unloads the framework. */
__attribute__((destructor)) static void kivrec_done(void)
{
    if (f)
        fclose(f);
    f = 0;
}

static FILE *record(void)
{
    /* While the variable is unset or fopen fails, f stays null, so each call tries again. */
    if (!f) {
        const char *path = getenv("KIVAPI_RECORD");
        f = path ? fopen(path, "a") : 0;
    }
    return f;
}

void kivrec_abi(int version)
{
    FILE *f = record();
    if (f) {
        fprintf(f, "abi_set %d\n", version);
        fflush(f);
    }
}

void kivrec_set(const char *name, void *address)
{
    FILE *f = record();
    if (f) {
        fprintf(f, "%s %p\n", name, address);
        fflush(f);
    }
}
