// The patcher class's own files share these.
#pragma once

#include "kiv/jpatcher.h"
#include "jpatcherlib/model/jbox_private.h"

#include <vector>

struct kivclass;

// Messages of the notification, view and window part.
void jpatcher_notify_addmethods(struct kivclass *c);
// "view", "helpname", "forbidclose", the collective and file-change messages.
extern "C" void jpatcher_windowqueries_addmethods(struct kivclass *c);
// The class's attributes in registration order (the methods "noedit" and
// "allowedit" follow attribute 23 and are added elsewhere).
void jpatcher_attrs_addattrs(struct kivclass *c);
// True while the top-level patcher of x is still being built from its file.
extern "C" bool jpatcher_toplevel_loading(t_jpatcher *x);
// Frees the kept vis messages with the monikers they own.
extern "C" void jpatcher_dropvismessages(t_jpatcher *x);

namespace kiv::patcher {

// A snapshot of the views: a view may free itself (and leave the list)
// while it is told.
inline std::vector<t_object *> viewsOf(t_jpatcher *x) { return kiv::box::snapshot(x ? x->viewlist : nullptr); }

// While one lives, patchers saved open stay hidden as they are built: a
// bpatcher shows the patcher it holds inside itself.
struct HideSubpatchers {
    HideSubpatchers();
    ~HideSubpatchers();
    HideSubpatchers(const HideSubpatchers &) = delete;
    HideSubpatchers &operator=(const HideSubpatchers &) = delete;
};

} // namespace kiv::patcher
