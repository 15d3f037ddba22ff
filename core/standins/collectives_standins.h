// STAND-INS for projects (documentation, projects and editors subsystem,
// not built yet). File lookup and the search path call these; the owner
// defines its functions and its stand-ins here go. Collectives are real
// (kiv/collective.h).
//
// Without that subsystem no event belongs to a project, so every stand-in
// answers "nothing there". Tests may install hooks that play a project, to
// check the lookup order.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// The project of the current event, or null.
KIV_EXPORT t_object *event_getproject(void);
// The project's own lookup: 0 found.
KIV_EXPORT short project_object_locatefile(t_object *project, char *name, short *outpath,
                                           t_fourcc *outtype, const t_fourcc *types, short count,
                                           long flags);
// The project's search path: the count; *ids a new array or null.
KIV_EXPORT long project_getsearchpath(t_object *project, long *count, short **ids);

KIV_END_C

#ifdef __cplusplus
namespace kiv::collectives_standin {
// Test hooks: play a current project. Null hooks (the default) mean there
// is none.
struct Hooks {
    t_object *project = nullptr;
    short (*projectlocate)(t_object *project, char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types,
                           short count, long flags) = nullptr;
};
KIV_EXPORT void setHooks(const Hooks &hooks);
} // namespace kiv::collectives_standin
#endif
