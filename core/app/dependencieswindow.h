// The Dependencies and Conflicts tool windows: a locked patcher holding one
// data-view box, tied to the patcher it lists by a controller without a box.
// Both viewer box classes share their attributes and box methods (below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/obj.h"
#include "kiv/types.h"

KIV_BEGIN_C

// Registers "dpviewer" (box), "dependencies" and "dependencyprefrences"
// (nobox); once.
void dependencies_initclass(void);
// Shows the patcher's Dependencies window, making it on first use.
void dependencies_show(t_object *patcher);

// Registers "rcviewer" (box), "resolveconflicts" and "rcpreferences"; once.
void resolveconflicts_initclass(void);
// Shows the Conflicts window of the patcher's collective.
void resolveconflicts_show(t_object *patcher);

KIV_END_C

namespace kiv::toolwindow {

// The box both viewers are: the data view it hosts and its look.
struct t_viewer {
    t_jbox b;
    t_object *dv;
    t_jrgba brgba;
    t_jrgba frgba;
    t_jrgba frgba2;
    double rowheight;
    t_object *controller; // the window's controller, told by the controller itself
};

// How both controllers begin: the window patcher, its viewer box and the
// patcher the window lists.
struct t_toolcontroller {
    t_object ob;
    t_object *windowpatcher;
    t_viewer *viewer;
    t_object *target;
};

// The controller stored in the patcher under key ("dependencies_editor",
// "resolveconflicts_editor"), or null.
t_toolcontroller *controllerFor(t_object *patcher, const char *key);

struct Column {
    const char *name;
    const char *label;
    long width, minwidth, maxwidth;
    const char *rowcomponentmsg; // null: none
    const char *valuemsg;
    const char *textcolormsg;
    const char *textstylemsg;
};

// A viewer class with the shared attributes and box methods; the caller
// adds its client messages and registers it (registerViewerClass).
t_class *newViewerClass(const char *name, method mnew);
t_class *registerViewerClass(t_class *c);
// The box from its dictionary, with its data view and these columns.
t_viewer *newViewer(t_class *c, long argc, t_atom *argv, const Column *columns, size_t count, bool translate);
void freeViewer(t_viewer *x);

// The window patcher: locked, no scroll bars, made from its attribute text;
// the title is set as an attribute afterwards, so a patcher name never
// becomes attribute text.
t_object *newWindowPatcher(const double rect[4], const char *title, const char *toolbarid);
// The viewer box in it, filling it; null when it cannot be made.
t_object *newViewerBox(t_object *windowpatcher, const char *classname, double width, double height);

// Rows are numbers from 1.
inline void *rowref(long n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }
inline long rownumber(void *rr) { return static_cast<long>(reinterpret_cast<intptr_t>(rr)); }
// Adds rows (each shown) up to the new count, deletes them from the last
// down to it, or redraws them all when the count stays; then re-sorts.
void updateRows(t_object *dv, long oldcount, long newcount);
// The first selected row's number, or 0.
long firstSelectedRow(t_object *dv);

// Copies text into a client buffer of size bytes (cut at a character
// boundary is not needed: cells are shown whole up to their buffer).
void copyText(char *buffer, long size, const std::string &text);

// The window's views stop naming the controller as their owner: it goes
// before them.
void releaseOwner(t_object *windowpatcher, t_object *controller);

// The window patcher's rectangle (its view stores it when it hides).
void windowRect(t_object *windowpatcher, double rect[4]);

// Shows the patcher's window of the controller class (registered), making
// the controller on first use and storing it under key; update refreshes
// its rows either way.
void showController(t_object *patcher, const char *key, const char *classname, void (*update)(t_toolcontroller *));
// A controller being freed lets go of all it is tied to: its entry under key
// in the target, the viewer, and the window patcher, which it frees.
void releaseController(t_toolcontroller *x, const char *key);
// "free" from the window patcher (save, when given, runs first) or from the
// target: the controller detaches from it and answers true, to be freed now.
bool heardFree(t_toolcontroller *x, symbol *msg, void *sender, void (*save)(t_toolcontroller *));

// The setter of an attribute its box sets itself (the data view): writes are refused.
inline t_atom_long refuseSet(void *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

// The "rowheight" setter of a data-view box: its data view's rows follow.
template <class Box>
t_atom_long rowheightSet(Box *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    x->rowheight = atom_getfloat(av);
    if (x->dv)
        jdataview_setheight(x->dv, long(x->rowheight));
    return KERNEL_ERR_NONE;
}

// The view and notify methods of a box that hosts a data view in its field
// dv: the table shows in every view of the box's patcher and follows the
// container's size.
template <class Box>
void addDataViewBoxMethods(t_class *c)
{
    using NewView = void (*)(Box *, t_object *);
    using Notify = t_atom_long (*)(Box *, symbol *, symbol *, void *, void *);
    NewView show = [](Box *x, t_object *view) {
        if (x->dv)
            jdataview_patchervis(x->dv, view, &x->b.b_ob);
    };
    NewView hide = [](Box *x, t_object *view) {
        if (x->dv)
            jdataview_patcherinvis(x->dv, view);
    };
    Notify notify = [](Box *x, symbol *s, symbol *msg, void *sender, void *data) -> t_atom_long {
        jbox_notify(&x->b, s, msg, sender, data);
        return 0;
    };
    // Through void (*)(): a method entry holds functions of any signature.
    auto m = [](auto *f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); };
    class_addmethod(c, m(notify), "notify", A_CANT, 0);
    class_addmethod(c, m(show), "newpatcherview", A_CANT, 0);
    class_addmethod(c, m(hide), "freepatcherview", A_CANT, 0);
    class_addmethod(c, m(jdataview_containersizechange), "containersizechange", A_CANT, 0);
}

} // namespace kiv::toolwindow
