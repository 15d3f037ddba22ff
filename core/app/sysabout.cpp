// The about box and the version texts (being built: no box yet).
#include "kiv/sysabout.h"

#include <cstdio>

#include "kiv/translation.h"

extern "C" {

t_object *sysabout_show(t_object *) { return nullptr; }
t_object *sysabout_new(void) { return nullptr; }
void sysabout_free(t_object *) {}

void sysabout_getversion(char *buf, size_t size)
{
    if (buf && size)
        std::snprintf(buf, size, "%s %s", str_tr("Version"), SYSABOUT_VERSION);
}

long sysabout_getappversion(char *buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    return 0;
}

void sysabout_getversionprefix(char *buf, size_t size)
{
    if (buf && size)
        std::snprintf(buf, size, "%s", str_tr("Version"));
}

void sysabout_post(const char *, ...) {}

} // extern "C"
