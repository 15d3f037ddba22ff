// A small view class for patcher tests: it records every notification it
// gets and carries the attributes a view answers ("presentation",
// "zoomfactor", "viewownswindow").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace notifytest {

// The log belongs to the test and must outlive the view's use of it; a null log turns recording
// off.
struct View {
    t_object ob;
    // view_free unlinks the view from this patcher, so free the view first or set this to null.
    t_object *patcher;
    char presentation;
    double zoomfactor;
    t_atom_long viewownswindow;
    std::vector<std::string> *log;
};

using kiv::objsys::as_method;

// One handler serves three messages, and the channel tells them apart. A "boxnotify" with
// varname_set about some box is logged as "boxnotify:varname_set:other"; the subject reads
// "patcher" only for the view's own patcher.
inline void view_record(View *v, symbol *channel, long ac, t_atom *av)
{
    // Atoms 0 and 1 are both read below, so shorter messages are dropped.
    if (!v->log || ac < 2)
        return;
    std::string subject = atom_getobj(av + 1) == v->patcher ? "patcher" : "other";
    v->log->push_back(std::string(channel->name) + ":" + atom_getsym(av)->name + ":" + subject);
}

// "window" comes with the patcher first, then the patcher's arguments.
inline void view_window(View *v, symbol *, long ac, t_atom *av)
{
    // Messages about another patcher are ignored; for its own, the first argument is logged, as in
    // "window:front".
    if (v->log && ac >= 2 && atom_getobj(av) == v->patcher)
        v->log->push_back(std::string("window:") + atom_getsym(av + 1)->name);
}

inline void view_free(View *v)
{
    if (v->patcher)
        jpatcher_unlinkview(v->patcher, &v->ob);
}

inline t_class *viewClass()
{
    // Built once per process and shared by every view.
    static t_class *c = [] {
        t_class *k = class_new("notifytest_view", nullptr, as_method(view_free), sizeof(View), nullptr, 0, 0);
        class_addmethod(k, as_method(view_record), "patchernotify", A_GIMME, 0);
        class_addmethod(k, as_method(view_record), "boxnotify", A_GIMME, 0);
        class_addmethod(k, as_method(view_record), "linenotify", A_GIMME, 0);
        class_addmethod(k, as_method(view_window), "window", A_GIMME, 0);
        class_addattr(k, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(View, presentation))));
        class_addattr(k, attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                         long(offsetof(View, zoomfactor))));
        class_addattr(k, attr_offset_new("viewownswindow", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(View, viewownswindow))));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

inline View *addView(t_object *patcher, std::vector<std::string> *log)
{
    auto *v = static_cast<View *>(object_alloc(viewClass()));
    v->patcher = patcher;
    v->zoomfactor = 1;
    v->log = log;
    // Linking comes last, so a notification sent while linking already finds the patcher and the
    // log in place.
    jpatcher_linkview(patcher, &v->ob);
    return v;
}

} // namespace notifytest
