// The console object: made once when the console is first needed, it owns
// the post queue, the viewer and a locked patcher holding one viewer box.
// Its window (the "Kiv Window") and the drawer's console views come and go;
// the object stays until quit.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/kivviewer.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/fontpanel.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivapplication.h"
#include "kiv/kivobject.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objreveal.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/windows/toolwindow.h"

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

t_class *s_class = nullptr;
// Set by jkivwindow_getinstance once the object is complete, and cleared by jkivwindowFree. The
// accessors in kiv::console answer null while it is null.
t_jkivwindow *s_instance = nullptr;

// Console-wide state: it exists before the console object and survives it.
double s_rect[4] = {730, 100, 575, 480};
// Null until jkivwindow_initclass sets it; fontName() answers Arial until then, but makePatcher
// reads it directly and so needs the class set-up first.
symbol *s_fontname = nullptr;
double s_fontsize = 12;
// The view of the console's own window, not owned. Views from jkivwindow_makeview stand in s_views
// but do not become this one there.
t_object *s_consoleView = nullptr;
// Every view made of a console patcher, told when the console goes.
std::vector<t_object *> s_views;

constexpr const char *kLayoutFile = "kivwindow.kivpref";

// Puts the text in double quotes with a backslash before each quote or backslash, so that a font
// name with spaces stays one value in the box text: My "A" becomes "My \"A\"". Null gives a bare
// pair of quotes.
std::string quoted(const char *text)
{
    std::string q = "\"";
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '"' || *p == '\\')
            q += '\\';
        q += *p;
    }
    return q + '"';
}

// False for a null view or when the view does not answer all four numbers; callers use r only
// after true.
bool viewRect(t_object *view, double r[4])
{
    return view && object_attr_getdouble_array(view, S("rect"), 4, r) == 4;
}

void forgetViewNamed(t_object *view)
{
    s_views.erase(std::remove(s_views.begin(), s_views.end(), view), s_views.end());
}

// The console view goes: what it showed is kept for the next one.
void keepViewState(t_jkivwindow *x, t_object *view)
{
    // The rectangle goes to s_rect, which outlives the patcher, and to the patcher's default
    // rectangle, which a new view of the same patcher can use.
    double r[4];
    if (viewRect(view, r)) {
        std::copy(r, r + 4, s_rect);
        if (x->patcher) {
            const t_rect rect{r[0], r[1], r[2], r[3]};
            jpatcher_set_defrect(x->patcher, &rect);
        }
    }
    if (x->viewer && x->viewer->dv) {
        t_dictionary *d = nullptr;
        jdataview_savecolumnwidths(x->viewer->dv, &d);
        if (d) {
            // An empty answer (no component any more) keeps the old layout.
            if (dictionary_getentrycount(d) > 0) {
                if (x->columnlayout)
                    object_free(x->columnlayout);
                // The dictionary belongs to the console from here on; jkivwindow_show restores
                // widths from it, jkivwindow_shutdown writes it out and jkivwindowFree frees it.
                x->columnlayout = d;
            } else {
                object_free(d);
            }
        }
    }
}

void releaseConsoleView(t_jkivwindow *x)
{
    if (!s_consoleView)
        return;
    object_detach_byptr(x, s_consoleView);
    s_consoleView = nullptr;
}

// Builds a patcher with one viewer box that fills it, for the console window and for each view
// made by jkivwindow_makeview. The caller owns the result; null means no patcher was made.
t_object *makePatcher(t_jkivwindow *x, const double rect[4])
{
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f "
                                         "@presentation 0 @toolbarid kivwindow @defaultfocusbox thekivviewer",
                                         rect[0], rect[1], rect[2], rect[3], "Kiv", 0.999, 0.999, 0.999, 1.0);
    t_object *p = kiv::toolwindow::newPatcher(d);
    if (!p)
        return nullptr;
    // Filled from rect first, so that the box still gets a sensible size if the patcher gives no
    // default rectangle.
    t_rect r{rect[0], rect[1], rect[2], rect[3]};
    jpatcher_get_defrect(p, &r);
    const std::string font = quoted(s_fontname->name);
    newobject_sprintf(p,
                      "@kivclass kivviewerbox @patching_rect %.6f %.6f %.6f %.6f @fontname %s @fontsize %.2f "
                      "@varname thekivviewer",
                      0.0, 0.0, r.width, r.height, font.c_str(), s_fontsize);
    if (x)
        fontpanel_clientwindow_setfontinfo(&x->ob, s_fontname, 0, s_fontsize);
    return p;
}

// Registers for the patcher's notifications, so that notifyM hears it being freed and clears
// x->patcher. Does nothing when makePatcher failed.
void attachPatcher(t_jkivwindow *x)
{
    if (x->patcher)
        object_attach_byptr_register(x, x->patcher, CLASS_NOBOX);
}

// Each view made here is owned by the console, listed in s_views and attached, so that notifyM can
// drop it when it is freed. The optional symbol goes to the view as a second argument.
t_object *makeViewForPatcher(t_object *patcher, symbol *s)
{
    t_jkivwindow *x = jkivwindow_getinstance();
    if (!x || !patcher)
        return nullptr;
    t_atom av[2];
    atom_setobj(av, patcher);
    long ac = 1;
    if (s)
        atom_setsym(av + ac++, s);
    auto *view = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("patcherview"), ac, av));
    if (!view)
        return nullptr;
    // Sent once for the console's own patcher: the flag holds it back until the window closes or
    // the patcher is freed, which both reset it. Patchers of other views do not get it here.
    if (!x->embedded && patcher == x->patcher) {
        jpatcher_patchernotify(patcher, S("imbed"));
        x->embedded = 1;
    }
    object_attr_setobj(view, S("owner"), &x->ob);
    object_attr_setlong(view, S("listwindow"), 0);
    s_views.push_back(view);
    object_attach_byptr_register(x, view, CLASS_NOBOX);
    return view;
}

void *jkivwindowNew(symbol *, long, t_atom *)
{
    auto *x = static_cast<t_jkivwindow *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Everything the free method looks at starts empty.
    x->viewer = nullptr;
    x->patcher = nullptr;
    x->columnlayout = nullptr;
    x->embedded = 0;
    // On failure object_free runs jkivwindowFree on this half-made object, which is why the fields
    // above are cleared first.
    if (jkivwindow_initqueue(x) != 0) {
        object_free(x);
        return nullptr;
    }
    x->patcher = makePatcher(x, s_rect);
    // The layout is only kept here. jkivwindow_show applies it just before it makes a view, when
    // the viewer has its data view. Without a readable file columnlayout stays null and the
    // default widths hold.
    t_dictionary *layout = nullptr;
    if (preferences_readdictionary(kLayoutFile, &layout) == 0 && layout)
        x->columnlayout = layout;
    x->viewer = static_cast<t_kivviewer *>(object_new_typed(CLASS_NOBOX, S("kivviewer"), 0, nullptr));
    attachPatcher(x);
    return x;
}

// Takes the console apart from the outside in: queue, views, patcher, then viewer and layout. Each
// link is detached or nulled before its object is freed, so that nothing called on the way finds a
// pointer to something already gone.
void jkivwindowFree(t_jkivwindow *x)
{
    // Posts stop reaching the ring before anything else goes.
    jkivwindow_freequeue(x);
    // Views outliving the console (the drawer's) must not call it.
    for (t_object *view : s_views) {
        // Only an owner that is still this console is cleared; a view that has since been given to
        // another object keeps it.
        if (object_attr_getobj(view, S("owner")) == &x->ob)
            object_attr_setobj(view, S("owner"), nullptr);
        object_detach_byptr(x, view);
    }
    s_views.clear();
    s_consoleView = nullptr;
    if (t_object *p = x->patcher) {
        // Detached first, so that freeing the patcher does not come back through notifyM.
        object_detach_byptr(x, p);
        // Its boxes let go of the data view while this is still the console.
        object_free(p);
        x->patcher = nullptr;
    }
    if (s_instance == x)
        s_instance = nullptr;
    t_kivviewer *viewer = x->viewer;
    if (viewer) {
        x->viewer = nullptr;
        if (t_linklist *rows = viewer->rows) {
            // The list owns its rows.
            viewer->rows = nullptr;
            object_free(rows);
        }
        object_free(viewer);
    }
    if (x->columnlayout) {
        object_free(x->columnlayout);
        x->columnlayout = nullptr;
    }
}

// Reacts only to "free" from something the console is attached to. The console survives the loss
// of its patcher or views: the pointers are cleared and jkivwindow_show builds a new patcher when
// asked.
void *notifyM(t_jkivwindow *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg != S("free") || !sender)
        return nullptr;
    if (sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        x->embedded = 0;
    }
    if (std::find(s_views.begin(), s_views.end(), sender) != s_views.end()) {
        object_detach_byptr(x, sender);
        forgetViewNamed(static_cast<t_object *>(sender));
        if (sender == s_consoleView)
            s_consoleView = nullptr;
    }
    return nullptr;
}

// Runs when a view is hidden, and acts only for the console window's own view. The rectangle and
// widths are read while the view is still there, and only then is it let go.
void patcherview_invisM(t_jkivwindow *x, t_object *view)
{
    if (!view || view != s_consoleView)
        return;
    x->embedded = 0;
    keepViewState(x, view);
    auto *kiv = reinterpret_cast<t_kivobject *>(S("kiv")->thing);
    // Any close outside quitting clears the flag that jkivwindow_show set; during quit it keeps
    // its value. With no kiv object the close counts as an ordinary one.
    if (!kiv || !kiv->quitting)
        g_kiv_startupwind = 0;
    releaseConsoleView(x);
}

// ---- preferences ----

// Any failure answers -1.
t_atom_long answerFloats(long *ac, t_atom **av, const double *v, long n)
{
    return kiv::toolwindow::answerFloats(ac, av, v, n, kiv::toolwindow::AtomRoom::Caller) ? -1 : 0;
}

// An open console window answers with its present place; otherwise the kept rectangle is given.
t_atom_long rectGet(void *, void *, long *ac, t_atom **av)
{
    double r[4];
    if (s_instance && s_instance->patcher && viewRect(s_consoleView, r))
        return answerFloats(ac, av, r, 4);
    return answerFloats(ac, av, s_rect, 4);
}

t_atom_long rectSet(void *, void *, long ac, t_atom *av)
{
    if (!kiv::toolwindow::readFloats(ac, av, s_rect, 4))
        return -1;
    // Width and height are held to at least 100, so a stored 730 100 40 480 becomes 730 100 100
    // 480. The position is taken as it comes.
    s_rect[2] = std::max(s_rect[2], 100.0);
    s_rect[3] = std::max(s_rect[3], 100.0);
    return 0;
}

t_atom_long fontnameGet(void *, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    *ac = 1;
    atom_setsym(*av, s_fontname);
    return 0;
}

t_atom_long fontnameSet(void *, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return -1;
    // Null for the object means the value is only stored, without touching a data view; -1 leaves
    // the size alone, since setfont takes only sizes above zero.
    jkivwindow_setfont(nullptr, atom_getsym(av), -1);
    return 0;
}

t_atom_long fontsizeGet(void *, void *, long *ac, t_atom **av) { return answerFloats(ac, av, &s_fontsize, 1); }

t_atom_long fontsizeSet(void *, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    jkivwindow_setfont(nullptr, nullptr, atom_getfloat(av));
    return 0;
}

bool s_prefsDefined = false;

// Needs the kiv object's class: until it exists a later set-up tries again.
void definePreferences()
{
    if (s_prefsDefined)
        return;
    const long invisible = PREFERENCES_FLAG_INVISIBLE;
    // The first definition decides: if it fails, the other two are not attempted and the flag
    // stays false, so the next call starts again.
    s_prefsDefined = preferences_define("kivwindow_rect", "atom", "Kiv Window Location", "rect", "Windows", 0,
                                        as_method(rectGet), as_method(rectSet), invisible) != nullptr;
    if (!s_prefsDefined)
        return;
    preferences_define("kivwindow_fontname", "symbol", "Kiv Window Font Name", "font", "Windows", 0,
                       as_method(fontnameGet), as_method(fontnameSet), invisible);
    preferences_define("kivwindow_fontsize", "long", "Kiv Window Font Size", nullptr, "Windows", 0,
                       as_method(fontsizeGet), as_method(fontsizeSet), invisible);
}

void makeClass()
{
    t_class *c = class_new("jkivwindow", as_method(jkivwindowNew), as_method(jkivwindowFree),
                           sizeof(t_jkivwindow), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, as_method(patcherview_invisM), "patcherview_invis", A_CANT, 0);
    kiv::console::addCommands(c);
    fontpanel_clientwindow_initclass(c, 0);
    class_register(CLASS_NOBOX, c);
    // Set last, because jkivwindow_getinstance takes a non-null s_class as leave to create the
    // object.
    s_class = c;
}

} // namespace

namespace kiv::console {

symbol *fontName() { return s_fontname ? s_fontname : gensym("Arial"); }
double fontSize() { return s_fontsize; }
t_kivviewer *consoleViewer() { return s_instance ? s_instance->viewer : nullptr; }
t_object *consoleView() { return s_consoleView; }
t_object *consolePatcher() { return s_instance ? s_instance->patcher : nullptr; }

} // namespace kiv::console

extern "C" {

void jkivwindow_initclass(void)
{
    if (!s_class) {
        for (const char *s : {"free", "object", "message", "postname", ""})
            gensym(s);
        s_fontname = S("Arial");
        s_fontsize = 12;
        // Rows and viewer are registered before the console class, since jkivwindowNew makes a
        // kivviewer as soon as an instance can be asked for.
        postrow_initclass();
        kiv::console::viewerInitclass();
        makeClass();
    }
    // Outside the test above on purpose: a call that finds the classes made can still define
    // preferences that failed earlier.
    definePreferences();
}

// Creates the console on first use. Answers null when headless, before jkivwindow_initclass, or
// when creation fails; a failed creation is tried again on the next call.
t_jkivwindow *jkivwindow_getinstance(void)
{
    if (s_instance || !s_class || kivapp_headless())
        return s_instance;
    definePreferences();
    auto *x = static_cast<t_jkivwindow *>(object_new_typed(CLASS_NOBOX, S("jkivwindow"), 0, nullptr));
    if (!x)
        return nullptr;
    // Set before prepost_empty runs, so that a call back into this function from there gets this
    // object and does not make a second one.
    s_instance = x;
    prepost_empty(x);
    return x;
}

void jkivwindow_show(void)
{
    t_jkivwindow *x = jkivwindow_getinstance();
    if (!x)
        return;
    // The window was closed (its patcher went with it): a new one where
    // the last one was.
    if (!x->patcher) {
        x->patcher = makePatcher(x, s_rect);
        attachPatcher(x);
    }
    if (!x->patcher)
        return;
    // A view that already exists is reused with its widths as they are. Only a new one gets the
    // kept layout, put into the data view before the view is made.
    if (!jpatcher_get_firstview(x->patcher)) {
        if (x->columnlayout && x->viewer && x->viewer->dv)
            jdataview_restorecolumnwidths(x->viewer->dv, x->columnlayout);
        makeViewForPatcher(x->patcher, nullptr);
    }
    object_method(x->patcher, S("vis"));
    // The patcher's first view becomes the console view, whichever way it was made. One from
    // makeViewForPatcher is already listed and attached; the search keeps it from being added
    // twice.
    if (t_object *view = jpatcher_get_firstview(x->patcher); view && view != s_consoleView) {
        releaseConsoleView(x);
        s_consoleView = view;
        if (std::find(s_views.begin(), s_views.end(), view) == s_views.end()) {
            s_views.push_back(view);
            object_attach_byptr_register(x, view, CLASS_NOBOX);
        }
        if (object_attr_getobj(view, S("owner")) != &x->ob)
            object_attr_setobj(view, S("owner"), &x->ob);
    }
    g_kiv_startupwind = 1;
}

// Makes a further console view on a patcher of its own, so x->patcher and its window are not
// affected. If the view fails the new patcher is freed here, since nothing else refers to it.
t_object *jkivwindow_makeview(symbol *s)
{
    t_jkivwindow *x = jkivwindow_getinstance();
    if (!x)
        return nullptr;
    t_object *p = makePatcher(x, s_rect);
    if (!p)
        return nullptr;
    t_object *view = makeViewForPatcher(p, s);
    if (!view)
        object_free(p);
    return view;
}

void jkivwindow_shutdown(void)
{
    t_jkivwindow *x = s_instance;
    if (!x)
        return;
    // A window still open at quit keeps its place and widths as well.
    if (s_consoleView)
        keepViewState(x, s_consoleView);
    // Must come before object_free, which frees the layout.
    if (x->columnlayout)
        preferences_writedictionary(x->columnlayout, kLayoutFile);
    object_free(x);
    s_instance = nullptr;
}

void jkivwindow_showpostrow(t_postrow *row)
{
    t_object *poster = row ? postrow_getobject(row) : nullptr;
    if (!poster)
        return;
    // The text travels as a string object in one atom. It is freed here after object_show returns,
    // so it lives only for that call.
    t_object *text = string_new(row->text ? row->text : "");
    t_atom extra;
    atom_setobj(&extra, text);
    object_show(1, &poster, text ? &extra : nullptr);
    if (text)
        object_free(text);
}

// A null or empty name, or a size of zero or less, keeps the present value. The font is shared by
// the whole console; x is needed only to update a data view that already exists.
void jkivwindow_setfont(t_jkivwindow *x, symbol *name, double size)
{
    if (name && name->name[0])
        s_fontname = name;
    if (size > 0)
        s_fontsize = size;
    if (!x || !x->viewer || !x->viewer->dv)
        return;
    t_object *dv = x->viewer->dv;
    jdataview_setfontname(dv, kiv::console::fontName());
    jdataview_setfontsize(dv, s_fontsize);
    // Rows are a third taller than the font, cut to a whole number: a measured height of 15 gives
    // 19.95 and so 19. The new font is already stored, so the measurement uses it.
    jdataview_setheight(dv, long(jkivwindow_fontheight() * 1.33));
}

// Measures the present console font with a temporary font object; the answer is 0 if that font
// cannot be made.
double jkivwindow_fontheight(void)
{
    double width = 0, height = 0;
    if (t_jfont *f = jfont_create(kiv::console::fontName()->name, 0, 0, s_fontsize)) {
        jfont_text_measure(f, "", &width, &height);
        jfont_destroy(f);
    }
    return height;
}

} // extern "C"
