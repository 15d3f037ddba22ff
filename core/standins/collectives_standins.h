// STAND-INS for collectives (application kernel: the collective files and
// their loader, not built yet) and projects (documentation, projects and
// editors subsystem, not built yet). File lookup and the search path call
// these; each owner defines its functions and its stand-ins here go.
//
// Without those subsystems no collective is open and no event belongs to a
// project, so every stand-in answers "nothing there". Tests may install
// hooks that play a collective or a project, to check the lookup order.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// The collective a patcher on this thread is being built from: searched by
// name, then with suffixes. 0 found (*weak nonzero for a weak entry).
KIV_EXPORT short event_locatefile_collectiveload(char *name, short *outvol, t_fourcc *outtype,
                                                 const t_fourcc *types, short count, long *weak);
// The project of the current event, or null.
KIV_EXPORT t_object *event_getproject(void);
// The project's own lookup: 0 found.
KIV_EXPORT short project_object_locatefile(t_object *project, char *name, short *outpath,
                                           t_fourcc *outtype, const t_fourcc *types, short count,
                                           long flags);
// The project's search path: the count; *ids a new array or null.
KIV_EXPORT long project_getsearchpath(t_object *project, long *count, short **ids);
// The open collectives searched by name (with a type list). 0 found.
KIV_EXPORT short xpcoll_filesearch(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *types,
                                   short count, long *weak);

KIV_END_C

#ifdef __cplusplus
namespace kiv::collectives_standin {
// Test hooks: play an open collective, a collective being loaded and a
// current project. Null hooks (the default) mean there is none.
struct Hooks {
    short (*collectiveload)(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *types, short count,
                            long *weak) = nullptr;
    short (*xpcoll)(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *types, short count,
                    long *weak) = nullptr;
    t_object *project = nullptr;
    short (*projectlocate)(t_object *project, char *name, short *outpath, t_fourcc *outtype, const t_fourcc *types,
                           short count, long flags) = nullptr;
};
KIV_EXPORT void setHooks(const Hooks &hooks);
} // namespace kiv::collectives_standin
#endif
