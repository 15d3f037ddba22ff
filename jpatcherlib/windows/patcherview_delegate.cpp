// What the view passes on: window handles and window-level commands to its
// window object, the file-saving questions of the window's save rules to
// its owner or patcher, the tree of views within one window, and the
// drawer. A missing window object or owner answers 0 or null.
#include <cstdint>
#include <cstring>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/kivwindow.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/PatcherTabbedComponent.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

void *asLong(intptr_t v) { return reinterpret_cast<void *>(v); }

bool hasMethod(t_object *o, symbol *s) { return o && zgetfn(o, s); }

template <typename T>
void *answer(T **out, T *value)
{
    if (out)
        *out = value;
    return value;
}

// The window object's peer gets the window object as its event-context
// parameter again: a rebuilt or re-screened window has a new peer.
void refreshEventContext(t_patcherview *x)
{
    if (x->windowobject)
        object_method(x, sym<"seteventcontextparam">(), x->windowobject);
}

// ---- window object and window tree ----

void *getwindM(t_patcherview *x, t_object **out)
{
    if (!x->windowobject)
        return answer(out, &x->ob);
    return answer(out, static_cast<t_object *>(object_method(x->windowobject, sym<"getwind">())));
}

void *getsyswindM(t_patcherview *x)
{
    return x->windowobject ? object_method(x->windowobject, sym<"getsyswind">()) : nullptr;
}

void *nativewindowM(t_patcherview *x, void **handle)
{
    void *h = nullptr;
    if (hasMethod(x->windowobject, sym<"getsyswind">()))
        h = object_method(x->windowobject, sym<"getsyswind">());
    if (!h && x->canvas)
        if (juce::ComponentPeer *peer = x->canvas->getPeer())
            h = peer->getNativeHandle();
    return answer(handle, h);
}

void moveifoffdisplayM(t_patcherview *x)
{
    if (x->windowobject)
        object_method(x->windowobject, sym<"moveifoffdisplay">());
}

// The patcher sends itself as the first argument; it is passed on as it came.
void *topmostM(t_patcherview *x, void *s, void *flag)
{
    return x->windowobject ? object_method(x->windowobject, sym<"topmost">(), s, flag) : nullptr;
}

void *fullscreenM(t_patcherview *x, void *s, void *flag)
{
    if (!x->windowobject)
        return nullptr;
    void *r = object_method(x->windowobject, sym<"fullscreen">(), s, flag);
    refreshEventContext(x);
    return r;
}

void *savewindowM(t_patcherview *x, void *buffer, void *s)
{
    return x->windowobject ? object_method(x->windowobject, sym<"savewindow">(), buffer, s) : nullptr;
}

// The patcher passes its "window" words on with itself as the first atom;
// the window object gets the words alone.
void windowM(t_patcherview *x, symbol *s, long ac, t_atom *av)
{
    if (ac > 0 && av && atom_gettype(av) == A_OBJ)
        ++av, --ac;
    if (ac <= 0 || !av || !x->windowobject)
        return;
    char rebuilding = x->windowrebuild;
    if (x->visible && atom_gettype(av) == A_SYM && atom_getsym(av) == sym<"exec">()) {
        x->skipactivation = 1;
        x->windowrebuild = 1;
    }
    object_method(x->windowobject, sym<"window">(), s, asLong(ac), av);
    if (x->windowrebuild)
        refreshEventContext(x);
    x->windowrebuild = rebuilding;
}

void *wcloseM(t_patcherview *x)
{
    if (!x->windowobject || kiv::view::mainView(x) != x)
        return asLong(0);
    return object_method(x->windowobject, sym<"close">());
}

void *rootpatcherviewM(t_patcherview *x, t_object **out)
{
    return answer(out, &kiv::view::mainView(x)->ob);
}

// The view of the current tab when the main view's frame shows subpatcher
// tabs, else the view itself.
void *currenttabpatcherviewM(t_patcherview *x, t_object **out)
{
    t_patcherview *main = kiv::view::mainView(x);
    if (main->frame)
        if (auto *tabs = main->frame->getTabBar())
            if (t_object *v = tabs->getCurrentTabPatcherview())
                return answer(out, v);
    return answer(out, &x->ob);
}

void extensionM(t_patcherview *x, void *data, long length)
{
    if (x->patcher)
        object_method(x->patcher, sym<"extension">(), data, asLong(length));
}

// ---- owner questions ----

void *ownerdrawsresizerM(t_patcherview *x)
{
    return x->owner ? object_method(x->owner, sym<"drawsresizer">()) : nullptr;
}

void updatelookandfeelM(t_patcherview *x)
{
    if (x->owner)
        object_method(x->owner, sym<"updatelookandfeel">());
}

void *rawsaveM(t_patcherview *x, t_atom_long *flag)
{
    if (!x || !x->owner || !hasMethod(x->owner, sym<"rawsave">()))
        return asLong(-1);
    if (flag)
        *flag = 1;
    return object_method(x->owner, sym<"rawsave">(), flag);
}

// Patchers are not saved by this runtime. Saying so, and failing, keeps the
// window's save rules from closing an edited window as if it were saved.
void *savetoM(t_patcherview *x, char *name, short path, long flag)
{
    // An owner that writes a file of its own (the console) saves itself.
    if (hasMethod(x->owner, sym<"saveto">()))
        return object_method(x->owner, sym<"saveto">(), name, reinterpret_cast<void *>(intptr_t(path)),
                             reinterpret_cast<void *>(intptr_t(flag)));
    static bool told = false;
    if (!told) {
        told = true;
        object_error(&x->ob, "patchers cannot be saved in this version");
    }
    return asLong(-1);
}

void *getdeftypeM(t_patcherview *x, t_fourcc *type)
{
    if (hasMethod(x->owner, sym<"getdeftype">()))
        return object_method(x->owner, sym<"getdeftype">(), type);
    if (type)
        *type = x->patcher ? jpatcher_filetype(x->patcher) : 0;
    return nullptr;
}

// The list is the caller's to free.
void *gettypelistM(t_patcherview *x, long *count, t_fourcc **list)
{
    if (hasMethod(x->owner, sym<"gettypelist">()))
        return object_method(x->owner, sym<"gettypelist">(), count, list);
    if (!count || !list)
        return asLong(-1);
    *list = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    if (!*list) {
        *count = 0;
        return asLong(-1);
    }
    **list = x->patcher ? jpatcher_filetype(x->patcher) : 0;
    *count = 1;
    return asLong(0);
}

bool endsWith(const char *s, const char *suffix)
{
    size_t n = std::strlen(s), k = std::strlen(suffix);
    return n >= k && std::strcmp(s + n - k, suffix) == 0;
}

void *getdefextM(t_patcherview *x, char *ext)
{
    if (hasMethod(x->owner, sym<"getdefext">()))
        return object_method(x->owner, sym<"getdefext">(), ext);
    if (!ext)
        return nullptr;
    symbol *suffix = nullptr;
    if (x->patcher)
        fileformat_typetofirstsuffix(jpatcher_filetype(x->patcher), &suffix);
    const char *text = suffix && *suffix->name ? suffix->name : ".kivpat";
    // A patcher converted from a help file is saved as a help patcher.
    if (auto *p = reinterpret_cast<t_jpatcher *>(x->patcher)) {
        symbol *original = p->originalfilename;
        if (original && *original->name && original != p->filename && endsWith(original->name, ".help"))
            text = ".kivhelp";
    }
    std::strncpy(ext, text, kiv::view::kDefExtCapacity - 1);
    ext[kiv::view::kDefExtCapacity - 1] = 0;
    return nullptr;
}

// ---- drawer ----

// Shows view d (or, for null, what the drawer showed last) in the drawer of
// this view's frame. A view shown there gets a frame of its own and shares
// this view's window object.
void opendrawerwithpatcherviewM(t_patcherview *x, t_object *d)
{
    if (!x->frame || !x->drawercontroller)
        return;
    t_object *controller = x->drawercontroller;
    auto *active = static_cast<t_object *>(object_attr_getobj(controller, sym<"activeview">()));
    if (!d)
        d = active;
    if (!d) {
        if (x->patcher && object_attr_getchar(x->patcher, sym<"ishelpfile">()))
            drawercontroller_reference(controller, 1);
        else
            drawercontroller_clicked(controller, drawercontroller_defaulttab(controller));
        return;
    }
    t_patcherview *v = kiv::view::asView(d);
    if (!v || v == x)
        return;
    if (t_patcherview *a = kiv::view::asView(active); a && a != v && a->visible) {
        object_method(&a->ob, sym<"activate">(), asLong(0));
        kiv::view::hide(a);
    }
    if (!v->frame) {
        try {
            v->frame = new kiv::PatcherFrameComponent(d);
        } catch (...) {
            v->frame = nullptr;
        }
    }
    v->windowobject = x->windowobject;
    kiv::view::show(v, 0);
    juce::Component *c = nullptr;
    object_method(d, sym<"getcomponent">(), &c);
    x->frame->openDrawer(c);
    object_attr_setobj(controller, sym<"activeview">(), d);
    x->frame->updateDrawerButtonState(object_attr_getsym(controller, sym<"activeviewname">()));
}

void deactivatedrawerviewM(t_patcherview *x)
{
    if (!x->drawercontroller)
        return;
    auto *active = static_cast<t_object *>(object_attr_getobj(x->drawercontroller, sym<"activeview">()));
    if (t_patcherview *v = kiv::view::asView(active); v && v->visible) {
        object_method(&v->ob, sym<"activate">(), asLong(0));
        kiv::view::hide(v);
    }
}

// The console goes into the drawer while it is open, else into a window of
// its own.
void kivwindowM(t_patcherview *x)
{
    t_patcherview *main = kiv::view::mainView(x);
    if (main->owner)
        jkivwindow_show();
    else if (main->drawercontroller)
        drawercontroller_kivwindow(main->drawercontroller, main->frame && main->frame->isDrawerOpen() ? 1 : 0);
}

} // namespace

namespace kiv::view {

t_patcherview *mainView(t_patcherview *x)
{
    if (x->windowobject)
        if (t_patcherview *v = asView(static_cast<t_object *>(object_attr_getobj(x->windowobject, sym<"assoc">()))))
            return v;
    return x;
}

void addDelegateMethods(::kivclass *c)
{
    auto M = [](auto f) { return as_method(f); };
    class_addmethod(c, M(getwindM), "getwind", A_CANT, 0);
    class_addmethod(c, M(getsyswindM), "getsyswind", A_CANT, 0);
    class_addmethod(c, M(nativewindowM), "nativewindow", A_CANT, 0);
    class_addmethod(c, M(moveifoffdisplayM), "moveifoffdisplay", A_CANT, 0);
    class_addmethod(c, M(topmostM), "topmost", A_CANT, 0);
    class_addmethod(c, M(fullscreenM), "fullscreen", A_CANT, 0);
    class_addmethod(c, M(savewindowM), "savewindow", A_CANT, 0);
    class_addmethod(c, M(windowM), "window", A_GIMME, 0);
    class_addmethod(c, M(wcloseM), "wclose", A_CANT, 0);
    class_addmethod(c, M(rootpatcherviewM), "rootpatcherview", A_CANT, 0);
    class_addmethod(c, M(currenttabpatcherviewM), "currenttabpatcherview", A_CANT, 0);
    class_addmethod(c, M(extensionM), "extension", A_CANT, 0);
    class_addmethod(c, M(ownerdrawsresizerM), "ownerdrawsresizer", A_CANT, 0);
    class_addmethod(c, M(updatelookandfeelM), "updatelookandfeel", A_CANT, 0);
    class_addmethod(c, M(rawsaveM), "rawsave", A_CANT, 0);
    class_addmethod(c, M(savetoM), "saveto", A_CANT, 0);
    class_addmethod(c, M(getdeftypeM), "getdeftype", A_CANT, 0);
    class_addmethod(c, M(gettypelistM), "gettypelist", A_CANT, 0);
    class_addmethod(c, M(getdefextM), "getdefext", A_CANT, 0);
    class_addmethod(c, M(opendrawerwithpatcherviewM), "opendrawerwithpatcherview", A_CANT, 0);
    class_addmethod(c, M(deactivatedrawerviewM), "deactivatedrawerview", A_CANT, 0);
    class_addmethod(c, M(kivwindowM), "kivwindow", A_CANT, 0);
    class_addmethod(c, M(patcherview_inspector), "inspector", A_GIMME, 0);
    class_addmethod(c, M(patcherview_nameinspector), "nameinspector", A_GIMME, 0);
}

} // namespace kiv::view
