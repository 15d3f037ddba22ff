// The drawer controller: tabs, tool views and the shared drawer width.
#include "jpatcherlib/windows/drawercontroller.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "kiv/kivwindow.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/jinspector.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

// The console's drawer view and help file names belong to subsystems that
// come later: weak, so each tab does nothing until its owner defines the
// function.
extern "C" {
__attribute__((weak)) t_object *jkivwindow_makeview(symbol *owner);
__attribute__((weak)) void object_gethelpfilename(t_object *x, char *name);
}

namespace {

// One controller serves one owner view. The explorer, console and reference views are made on
// first use, kept for later clicks and closed with the controller. The inspector's view is only
// remembered, and activeview is a watched pointer that may equal one of the others.
struct t_drawercontroller {
    t_object ob;
    t_object *ownerview;
    t_object *explorerview;
    t_object *consoleview;
    t_object *inspectorview;
    t_object *referenceview;
    t_object *activeview;
    symbol *activeviewname;
};

constexpr t_atom_long kMaxWidth = 4096;

t_class *s_class = nullptr;
// Indexed by Tab, so the names array in drawercontroller_initclass must keep the enum's order.
symbol *s_tabs[4] = {};
// Shared by all controllers: a width set through one drawer, or through the preference, is what
// every other one reads.
t_atom_long s_width = 400;
char s_newpatchershowsdrawer = 1;
char s_helppatchershowsdrawer = 1;
bool s_prefsDefined = false;

symbol *S(const char *s) { return gensym(s); }
template <typename F>
method M(F *f)
{
    return kiv::objsys::as_method(f);
}

// Every public call that takes a controller to open a tab goes through this check, so null or an
// object of another class is ignored. The cast relies on ob being the first member.
t_drawercontroller *asController(t_object *x)
{
    return x && s_class && object_classname(x) == S("drawercontroller") ? reinterpret_cast<t_drawercontroller *>(x)
                                                                          : nullptr;
}

t_object *ownerPatcher(t_drawercontroller *x)
{
    return x->ownerview ? static_cast<t_object *>(object_attr_getobj(x->ownerview, S("patcher"))) : nullptr;
}

// The patcher is looked up afresh on each call and writes its answer through the pointer, so the
// result stays null when there is no owner, no patcher or no answer.
t_object *assocOf(t_drawercontroller *x)
{
    t_object *patcher = ownerPatcher(x);
    t_object *assoc = nullptr;
    if (patcher)
        object_method(patcher, S("getassoc"), &assoc);
    return assoc;
}

// Tab indexes of the default names: Explorer, Inspector, Reference, Kiv.
enum Tab { kExplorer, kInspector, kReference, kKiv };

void setActiveName(t_drawercontroller *x, Tab tab) { x->activeviewname = s_tabs[tab]; }

void openInDrawer(t_drawercontroller *x, t_object *view)
{
    if (x->ownerview)
        object_method(x->ownerview, S("opendrawerwithpatcherview"), view);
}

// ---- attributes ----

t_atom_long answerLong(long *ac, t_atom **av, t_atom_long v)
{
    // The atom may be the caller's own or newly allocated; whoever asked for the value frees it in
    // the second case.
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return KERNEL_ERR_GENERIC;
    *ac = 1;
    atom_setlong(*av, v);
    return KERNEL_ERR_NONE;
}

t_atom_long widthGet(void *, void *, long *ac, t_atom **av) { return answerLong(ac, av, s_width); }

t_atom_long widthSet(void *, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    drawercontroller_setwidth(atom_getlong(av));
    return KERNEL_ERR_NONE;
}

// The old view is detached before its pointer is overwritten, or its messages would keep coming
// here. An empty list or an atom that is not an object just clears the field.
t_atom_long activeviewSet(t_drawercontroller *x, void *, long ac, t_atom *av)
{
    if (x->activeview)
        object_detach_byptr(x, x->activeview);
    x->activeview = ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    if (x->activeview)
        object_attach_byptr(x, x->activeview);
    return KERNEL_ERR_NONE;
}

// An associated object that has a "drawertabs" attribute replaces the default tabs entirely.
// Otherwise the answer is the four names in enum order.
t_atom_long tabsGet(t_drawercontroller *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    if (t_object *assoc = assocOf(x); assoc && object_attr_get(assoc, S("drawertabs")))
        return object_attr_getvalueof(assoc, S("drawertabs"), ac, av);
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return KERNEL_ERR_GENERIC;
    *ac = 4;
    for (int i = 0; i < 4; ++i)
        atom_setsym(*av + i, s_tabs[i]);
    return KERNEL_ERR_NONE;
}

// Makes the tabs readable only: any attempt to set them returns an error.
t_atom_long refuseSet(void *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

// ---- lifetime ----

void *controllerNew(t_object *view)
{
    auto *x = static_cast<t_drawercontroller *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // A borrowed pointer: controllerFree neither closes nor frees the owner.
    x->ownerview = view;
    x->explorerview = x->consoleview = x->inspectorview = x->referenceview = x->activeview = nullptr;
    x->activeviewname = S("");
    return x;
}

// Takes the pointer by reference so that the caller's own field becomes null, and closing the same
// field twice does nothing.
void closeView(t_object *&view)
{
    if (!view)
        return;
    object_method(view, S("close"));
    view = nullptr;
}

// A view shown in the drawer shares the owner's window object, which goes
// with the owner: the view keeps no pointer to it.
void releaseWindow(t_drawercontroller *x, t_object *view)
{
    t_patcherview *owner = kiv::view::asView(x->ownerview);
    t_patcherview *v = kiv::view::asView(view);
    // The pointer is cleared only if it is the owner's window and the view does not own it. The
    // owner itself, and a view in a window of its own, keep theirs.
    if (owner && v && v != owner && v->windowobject && v->windowobject == owner->windowobject && !v->viewownswindow)
        v->windowobject = nullptr;
}

void controllerFree(t_drawercontroller *x)
{
    // The inspector's view belongs to its inspector controller and may be
    // gone already; the others are live (attached, or closed right here).
    for (t_object *v : {x->activeview, x->explorerview, x->consoleview, x->referenceview})
        releaseWindow(x, v);
    // Detached before the closing below, so that the end of the shown view sends no message to a
    // controller that is being taken apart.
    if (x->activeview)
        object_detach_byptr(x, x->activeview);
    x->activeview = nullptr;
    closeView(x->explorerview);
    closeView(x->consoleview);
    closeView(x->referenceview);
}

void *notifyM(t_drawercontroller *x, symbol *, symbol *msg, void *sender, void *)
{
    // A tool view freed elsewhere leaves the drawer showing nothing.
    if (msg == S("free") && sender && sender == x->activeview)
        x->activeview = nullptr;
    return nullptr;
}

void definePreferences()
{
    if (s_prefsDefined)
        return;
    const long invisible = PREFERENCES_FLAG_INVISIBLE;
    // The first option doubles as the test for whether preferences can be defined yet. On failure
    // the flag stays false, and the next drawercontroller_initclass, which each new controller
    // calls, tries again.
    if (!preferences_defineoption("newpatchershowsdrawer", "New Patcher Shows Sidebar", "Interface",
                                  &s_newpatchershowsdrawer, nullptr, invisible))
        return; // no kiv class yet: a later set-up tries again
    s_prefsDefined = true;
    preferences_defineoption("helppatchershowsdrawer", "Help Patcher Shows Sidebar", "Interface",
                             &s_helppatchershowsdrawer, nullptr, invisible);
    // The width goes through functions and not a plain variable, so a stored value is clamped like
    // any other. It is hidden by an attribute on the preferences class, while the two options
    // above take a flag for that.
    preferences_define("drawerwidth", "long", "Patcher Drawer Width", nullptr, "Drawer", 0, M(widthGet), M(widthSet), 0);
    if (t_class *kc = preferences_class())
        class_attr_addattr_parse(kc, "drawerwidth", "invisible", S("long"), 0, "1");
}

// The class pointer is set last, so it is non-null only for a registered class, and a failed
// attempt is repeated at the next set-up.
void makeClass()
{
    t_class *c = class_new("drawercontroller", M(controllerNew), M(controllerFree), sizeof(t_drawercontroller),
                           nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    // This attribute needs its own setter because a change must also move the attachment from the
    // old view to the new one; activeviewname below has nothing to keep in step.
    class_addattr(c, attr_offset_new("activeview", S("object"), 0, nullptr, M(activeviewSet),
                                     long(offsetof(t_drawercontroller, activeview))));
    class_addattr(c, attr_offset_new("activeviewname", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_drawercontroller, activeviewname))));
    class_addattr(c, attribute_new("tabs", S("symbol"), 0, M(tabsGet), M(refuseSet)));
    class_addattr(c, attribute_new("drawerwidth", S("long"), 0, M(widthGet), M(widthSet)));
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // namespace

extern "C" {

void drawercontroller_initclass(void)
{
    if (!s_class) {
        makeClass();
        const char *names[4] = {"Explorer", "Inspector", "Reference", "Kiv"};
        // The names are translated here once, and clicks are compared with the resulting symbols,
        // so a caller must pass the translated name and not the English one.
        for (int i = 0; i < 4; ++i)
            s_tabs[i] = gensym_tr(names[i]);
    }
    definePreferences();
}

// Can be called without earlier set-up, as it does that itself. The result is null if the class
// could not be made.
t_object *drawercontroller_new(t_object *ownerview)
{
    drawercontroller_initclass();
    if (!s_class)
        return nullptr;
    return static_cast<t_object *>(object_new(CLASS_NOBOX, S("drawercontroller"), ownerview));
}

t_atom_long drawercontroller_getwidth(void) { return s_width; }

// Out-of-range widths are pulled in and not refused: 5000 becomes 4096 and -20 becomes 0.
void drawercontroller_setwidth(t_atom_long width) { s_width = std::clamp<t_atom_long>(width, 0, kMaxWidth); }

// Reads the "tabs" attribute, so an associated object's own first tab wins over Explorer. The
// array was allocated for this call because av went in null, and is freed here.
symbol *drawercontroller_defaulttab(t_object *cx)
{
    symbol *first = S("");
    long ac = 0;
    t_atom *av = nullptr;
    if (cx && object_attr_getvalueof(cx, S("tabs"), &ac, &av) == KERNEL_ERR_NONE && av) {
        if (ac > 0 && atom_gettype(av) == A_SYM)
            first = atom_getsym(av);
        sysmem_freeptr(av);
    }
    return first;
}

// An associated object gets the click first and can end it by setting handled to something other
// than null. If it does not, the name is matched against the default tabs by pointer, which works
// because equal symbols are the same object. An unknown name opens nothing.
void drawercontroller_clicked(t_object *cx, symbol *name)
{
    t_drawercontroller *x = asController(cx);
    if (!x || !name)
        return;
    if (t_object *assoc = assocOf(x)) {
        // Stored before the call so that the associated object can already read the new tab name
        // from the controller.
        x->activeviewname = name;
        void *handled = nullptr;
        if (zgetfn(assoc, S("drawertabclicked")))
            object_method(assoc, S("drawertabclicked"), x->ownerview, name, &handled);
        if (handled)
            return;
    }
    if (name == s_tabs[kExplorer])
        drawercontroller_objectexplorer(cx, 1, 0, 0);
    else if (name == s_tabs[kInspector])
        drawercontroller_inspector(cx, 1, 0);
    else if (name == s_tabs[kReference])
        drawercontroller_reference(cx, 1);
    else if (name == s_tabs[kKiv])
        drawercontroller_kivwindow(cx, 1);
}

void drawercontroller_objectexplorer(t_object *cx, long indrawer, double px, double py)
{
    t_drawercontroller *x = asController(cx);
    if (!x)
        return;
    double point[2] = {px, py};
    if (!indrawer) {
        // The one floating explorer, made on first use and kept by name.
        symbol *bound = S("##explorer##");
        // The symbol's thing field holds the floating explorer, so all controllers find the same
        // one. It is given this owner as its target each time, before it is shown.
        auto *floating = static_cast<t_object *>(bound->thing);
        if (!floating && class_findbyname(CLASS_BOX, S("explorer")))
            if ((floating = static_cast<t_object *>(object_new(CLASS_BOX, S("explorer")))))
                bound->thing = floating;
        if (floating) {
            object_method(floating, S("settarget"), x->ownerview, point);
            object_method(floating, S("show"), reinterpret_cast<void *>(0));
        }
        return;
    }
    setActiveName(x, kExplorer);
    t_object *explorer = nullptr;
    if (!x->explorerview) {
        // The explorer comes with the documentation subsystem: without its
        // class the tab leaves the drawer as it is.
        if (!class_findbyname(CLASS_BOX, S("explorer")))
            return;
        explorer = static_cast<t_object *>(object_new(CLASS_BOX, S("explorer")));
        if (!explorer)
            return;
        x->explorerview = static_cast<t_object *>(object_method(explorer, S("show"), reinterpret_cast<void *>(1)));
        object_attr_setobj(explorer, S("ownerpatcherview"), x->ownerview);
    } else {
        // Only the view is kept in the record, so on later clicks the explorer is found again as
        // its view's owner and pointed at the current target.
        explorer = static_cast<t_object *>(object_attr_getobj(x->explorerview, S("owner")));
    }
    if (explorer)
        object_method(explorer, S("settarget"), x->ownerview, point);
    if (x->explorerview)
        openInDrawer(x, x->explorerview);
}

// Inspects the selection of the tab in front, or of the owner view when there is no such tab. It
// does not call openInDrawer as the other tabs do; indrawer is passed to the inspector's set-up
// instead. The result is null if no controller could be set up.
t_object *drawercontroller_inspector(t_object *cx, long indrawer, long editname)
{
    t_drawercontroller *x = asController(cx);
    if (!x || !x->ownerview)
        return nullptr;
    t_object *view = static_cast<t_object *>(object_method(x->ownerview, S("currenttabpatcherview")));
    if (!view)
        view = x->ownerview;
    if (indrawer)
        setActiveName(x, kInspector);
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(view, S("selectedboxes"), &ac, &av);
    // The count is forced to 0 when no array came back, so the set-up never gets a count without
    // atoms. The array is freed only after this call has used it.
    t_object *controller = inspectorcontroller_setup(view, av ? ac : 0, av, indrawer);
    if (av)
        sysmem_freeptr(av);
    x->inspectorview = controller ? inspectorcontroller_vis(controller, editname) : nullptr;
    return x->inspectorview;
}

// Chooses a page name, then rebuilds the view if needed. The first selected box gives its help
// file name; with nothing selected, the patcher's file name without its suffix is used.
void drawercontroller_reference(t_object *cx, long indrawer)
{
    t_drawercontroller *x = asController(cx);
    if (!x || !x->ownerview)
        return;
    if (indrawer)
        setActiveName(x, kReference);
    std::string name;
    t_object *view = static_cast<t_object *>(object_method(x->ownerview, S("currenttabpatcherview")));
    if (!view)
        view = x->ownerview;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(view, S("selectedboxes"), &ac, &av);
    if (av && ac > 0) {
        t_object *box = atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
        t_object *obj = box ? jbox_get_object(box) : nullptr;
        // The function is weak, so its address is tested first. With a selection but no name, name
        // stays empty and the patcher's file is not tried.
        if (obj && object_gethelpfilename) {
            char buffer[MAX_PATH_CHARS] = {};
            object_gethelpfilename(obj, buffer);
            buffer[MAX_PATH_CHARS - 1] = 0;
            name = buffer;
        }
    } else if (t_object *patcher = ownerPatcher(x)) {
        symbol *file = jpatcher_get_filename(patcher);
        if (file && file->name[0]) {
            std::string buffer(file->name);
            // The suffix is stripped in place in a C string, which may leave the std::string
            // longer than its text. Reading it back through c_str stops at the first zero byte.
            buffer.push_back('\0');
            t_fourcc types[16];
            short count = 0;
            typelist_make(types, TYPELIST_KIVFILES, &count);
            fileformat_stripsuffixnosub(buffer.data(), types, count, 1);
            name = buffer.c_str();
        }
    }
    if (av)
        sysmem_freeptr(av);
    // With no name, an existing view keeps the page it shows, and only a missing view is made.
    // With a name the old view is always closed first, so the field is null if no new one can be
    // made.
    if (!name.empty() || !x->referenceview) {
        closeView(x->referenceview);
        // The reference window comes with the documentation subsystem.
        // It takes (name, an argument it ignores, the owner view).
        if (class_findbyname(CLASS_NOBOX, S("refbarwindow"))) {
            t_atom av[3];
            atom_setsym(av, gensym(name.c_str()));
            atom_setobj(av + 1, nullptr);
            atom_setobj(av + 2, x->ownerview);
            if (auto *w = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("refbarwindow"), 3, av)))
                x->referenceview =
                    static_cast<t_object *>(object_method(w, S("makepatcherview"), reinterpret_cast<void *>(1)));
        }
    }
    setActiveName(x, kReference);
    // With no view to show, the owner is told to deactivate its drawer view, so the drawer does
    // not go on presenting another tab's view under this name.
    if (x->referenceview)
        openInDrawer(x, x->referenceview);
    else
        object_method(x->ownerview, S("deactivatedrawerview"), x->ownerview);
}

void drawercontroller_kivwindow(t_object *cx, long indrawer)
{
    t_drawercontroller *x = asController(cx);
    if (!x)
        return;
    if (!indrawer) {
        jkivwindow_show();
        return;
    }
    setActiveName(x, kKiv);
    // The weak function is tested before use. The view is made once and reused by later clicks
    // until controllerFree closes it.
    if (!x->consoleview && jkivwindow_makeview)
        x->consoleview = jkivwindow_makeview(S(""));
    // Without a console view the drawer is left as it is (opening it with
    // nothing would click the default tab again).
    if (x->consoleview)
        openInDrawer(x, x->consoleview);
}

} // extern "C"
