// STAND-INS for projects (see collectives_standins.h).
#include "core/files/searchpath_internal.h"
#include "core/standins/collectives_standins.h"

namespace {
// Both members start null, which means no current project.
kiv::collectives_standin::Hooks g_hooks;
}

void kiv::collectives_standin::setHooks(const Hooks &hooks)
{
    g_hooks = hooks;
    // Another project may hold other files.
    kiv::searchpath::touch();
}

t_object *event_getproject(void) { return g_hooks.project; }

short project_object_locatefile(t_object *project, char *name, short *outpath, t_fourcc *outtype,
                                const t_fourcc *types, short count, long flags)
{
    // The hook is asked only for a non-null project; otherwise the nonzero answer below tells the
    // caller to go on looking elsewhere.
    if (project && g_hooks.projectlocate)
        return g_hooks.projectlocate(project, name, outpath, outtype, types, count, flags);
    return 1;
}

// Clears both outputs, so a caller that ignores the result still sees an empty path.
long project_getsearchpath(t_object *, long *count, short **ids)
{
    if (count)
        *count = 0;
    if (ids)
        *ids = nullptr;
    return 0;
}
