// "singleinspector": one object's attributes in a window of their own (the
// Preferences window, a patcher's own inspector). At most one window per
// object; the object shapes the window through optional messages and its
// font attributes follow the font panel while the window is its target.
#include <cstdint>
#include <unordered_map>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/fontpanel.h"
#include "kiv/jdataview.h"
#include "kiv/jinspector.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;

namespace {

// State of one inspector window. The patcher and the object list belong to this object, and
// singleinspector_free frees both. The inspectee, the view, the inspector and the two boxes are
// borrowed: their "free" notifications in singleinspector_notify clear the matching field, so code
// that uses one tests it for null first.
struct t_single {
    t_object ob;
    t_object *inspectee;
    t_object *windowpatcher;
    t_object *windowview;
    t_jinspector *inspector;
    t_object *tab;    // boxes
    t_object *search;
    symbol *category;
    t_objectlist *list;
    // Height handed to the maker calls and again to inspector_resized through layout, so the bar
    // keeps one height from opening through later resizes.
    double barheight;
    // Zero keeps the "showattrs" command disabled. The class attribute of the same name is how it
    // gets another value.
    char canshowattrs;
};

t_class *s_class = nullptr;

// gensym gives one pointer for one text, which is why names in this file are compared with == and
// not by characters.
symbol *S(const char *s) { return gensym(s); }
void *P(t_ptr_int n) { return reinterpret_cast<void *>(n); }

// Held while the program runs (never written to a file).
struct Tables {
    // Looked up first by singleinspector_new, which is how a second request for an object finds
    // the window it already has.
    std::unordered_map<t_object *, t_single *> windows;
    // Keyed by the object itself, so two objects of one class remember separate places. The tabs
    // and widths below are keyed by class name and shared by objects of that class.
    std::unordered_map<t_object *, t_rect> rects;
    std::unordered_map<symbol *, symbol *> tabs;
    // The table owns these dictionaries: storeWidths frees the old one when it puts a new one in
    // its place.
    std::unordered_map<symbol *, t_dictionary *> widths;
};
Tables &tables()
{
    // Made on first use and not deleted, so no destructor runs at exit while objects might still
    // reach the tables.
    static Tables *t = new Tables;
    return *t;
}

// A null object counts as not answering, so callers may pass x->inspectee without testing it.
bool answers(t_object *o, const char *msg) { return o && zgetfn(o, S(msg)); }

// The field holds the box, while notifications come from the object inside it. Attaching,
// detaching and sender tests all go through this function so that they mean the same object.
t_object *tabObject(t_single *x) { return x->tab ? jbox_get_object(x->tab) : nullptr; }
t_object *searchObject(t_single *x) { return x->search ? jbox_get_object(x->search) : nullptr; }
t_object *inspectorBox(t_single *x) { return x->inspector ? &x->inspector->box.b_ob : nullptr; }

symbol *inspecteeClass(t_single *x) { return x->inspectee ? object_classname(x->inspectee) : nullptr; }

// The three font attribute names the object names (any may be null).
void fontAttrs(t_single *x, symbol *names[3])
{
    // Cleared first: an object that lacks the message, or fills in fewer than three names, leaves
    // null for the rest.
    names[0] = names[1] = names[2] = nullptr;
    // Some objects fill three out-arguments, others an array of three:
    // pointers into one array serve both.
    if (answers(x->inspectee, "inspector_fontattr"))
        object_method(x->inspectee, S("inspector_fontattr"), &names[0], &names[1], &names[2]);
}

// The window takes the object's font. Answers 1 for a font attribute of the
// object's own class that is not one of the named three (its value cell
// needs redrawing).
long fontupdate(t_single *x, symbol *name)
{
    symbol *names[3];
    fontAttrs(x, names);
    long answer = 0;
    // A null name, as at the opening, skips this test and refreshes the panel. One of the three
    // named attributes also refreshes it and answers 0. For instance, if the object names no size
    // attribute, a change of its "fontsize" gets past the return below and answers 1, while
    // "color" returns 0 before anything is read.
    if (name && name != names[0] && name != names[1] && name != names[2]) {
        if (name != S("fontname") && name != S("fontsize") && name != S("fontface"))
            return 0;
        answer = 1;
    }
    symbol *font = names[0] ? object_attr_getsym(x->inspectee, names[0]) : nullptr;
    const double size = names[1] ? object_attr_getfloat(x->inspectee, names[1]) : 0;
    const long face = names[2] ? long(object_attr_getlong(x->inspectee, names[2])) : 0;
    // An empty font name is passed as null. The face comes before the size here, while
    // fontpanel_clientwindow_getfontinfo takes the size first.
    fontpanel_clientwindow_setfontinfo(&x->ob, font && font->name[0] ? font : nullptr, face, size);
    return answer;
}

void storeRect(t_single *x)
{
    if (!x->inspectee)
        return;
    // The views may be gone while the patcher is freed: its own rectangle
    // holds where its last window was.
    t_rect r{0, 0, 0, 0};
    bool have = false;
    double v[4] = {0, 0, 0, 0};
    // The live window counts only when it yields all four numbers and a positive width; otherwise
    // the patcher's own rectangle is tried.
    if (x->windowview && object_attr_getdouble_array(x->windowview, S("rect"), 4, v) == 4 && v[2] > 0) {
        r = t_rect{v[0], v[1], v[2], v[3]};
        have = true;
    }
    if (!have && x->windowpatcher && jpatcher_get_defrect(x->windowpatcher, &r) == KERNEL_ERR_NONE)
        have = r.width > 0;
    // With no usable rectangle from either source, the one remembered earlier stays.
    if (have)
        tables().rects[x->inspectee] = r;
}

void storeWidths(t_single *x)
{
    symbol *cls = inspecteeClass(x);
    if (!cls || !x->inspector || !x->inspector->dv)
        return;
    t_dictionary *d = nullptr;
    // The new widths are fetched before the old dictionary is touched, so a failure here keeps
    // what was stored.
    if (jdataview_savecolumnwidths(x->inspector->dv, &d) != 0 || !d)
        return;
    auto &widths = tables().widths;
    if (auto it = widths.find(cls); it != widths.end() && it->second)
        object_free(it->second);
    widths[cls] = d;
}

void restoreWidths(t_single *x)
{
    symbol *cls = inspecteeClass(x);
    auto &widths = tables().widths;
    auto it = cls ? widths.find(cls) : widths.end();
    // The dictionary stays in the table, so later windows for the same class can use it again.
    if (it != widths.end() && it->second && x->inspector && x->inspector->dv)
        jdataview_restorecolumnwidths(x->inspector->dv, it->second);
}

void layout(t_single *x)
{
    // Needs just the patcher; the inspector, tab and search go along as they are, null or not.
    // Runs at the end of the opening and again when the view's "rect" changes.
    if (x->windowpatcher)
        inspector_resized(x->windowpatcher, x->inspector, x->tab, x->search, x->barheight);
}

// The patcher views no longer name the window as their owner.
void releaseOwner(t_single *x)
{
    for (long i = 0; x->windowpatcher; ++i) {
        t_object *view = jpatcher_getnthview(x->windowpatcher, i);
        if (!view)
            break;
        // A view that names some other owner keeps it.
        if (object_attr_getobj(view, S("owner")) == &x->ob)
            object_attr_setobj(view, S("owner"), nullptr);
    }
}

void detachBoxes(t_single *x)
{
    // tabObject and searchObject read x->tab and x->search, so the fields are cleared after all
    // the detaching. The patcher is left alone: callers still need it for releaseOwner.
    if (t_object *t = tabObject(x))
        object_detach_byptr(x, t);
    if (t_object *s = searchObject(x))
        object_detach_byptr(x, s);
    if (x->inspector) {
        object_detach_byptr(x, x->inspector);
        // The inspector can outlive this object for a while, so its back pointers are cleared, but
        // only where they still point here.
        if (x->inspector->controller == &x->ob)
            x->inspector->controller = nullptr;
        if (x->inspector->ownerwindow == &x->ob)
            x->inspector->ownerwindow = nullptr;
    }
    if (x->windowview)
        object_detach_byptr(x, x->windowview);
    x->tab = x->search = nullptr;
    x->inspector = nullptr;
    x->windowview = nullptr;
}

void changeCategory(t_single *x, symbol *name)
{
    if (!name)
        return;
    x->category = name;
    if (x->inspector)
        jinspector_selectcategory(x->inspector, name);
    // Remembered by class: the next window opened for another object of this class starts on the
    // same tab.
    if (symbol *cls = inspecteeClass(x))
        tables().tabs[cls] = name;
}

// ---- opening ----

t_rect openingRect(t_object *o)
{
    // A remembered rectangle is used as it is, without the defaults below.
    if (auto it = tables().rects.find(o); it != tables().rects.end())
        return it->second;
    t_rect r{0, 0, 0, 0};
    if (answers(o, "inspector_rect"))
        object_method(o, S("inspector_rect"), &r);
    // Zero means "not given" for each of the four values. An object that answers only width 500
    // and height 600 opens at 100, 100 with that size, and an x of exactly 0 becomes 100.
    if (r.x == 0)
        r.x = 100;
    if (r.y == 0)
        r.y = 100;
    if (r.width == 0)
        r.width = 300;
    if (r.height == 0)
        r.height = 400;
    return r;
}

symbol *answeredSymbol(t_object *o, const char *msg)
{
    // An object that lacks the message and one that answers null look the same to callers.
    if (!answers(o, msg))
        return nullptr;
    return static_cast<symbol *>(object_method(o, S(msg)));
}

void *singleinspector_new(symbol *, long argc, t_atom *argv)
{
    // The first argument must be an atom holding the object to inspect; anything else creates
    // nothing.
    t_object *o = argc > 0 && argv && atom_gettype(argv) == A_OBJ ? static_cast<t_object *>(atom_getobj(argv)) : nullptr;
    if (!o)
        return nullptr;
    // object_alloc below needs s_class, and a window can be asked for before the class is set up.
    if (!s_class)
        jinspector_initclass();
    if (auto it = tables().windows.find(o); it != tables().windows.end()) {
        t_single *x = it->second;
        // The existing window is shown again and the same object returned. Showing can produce a
        // view other than the one known here, so the attachment moves to the new view and the
        // owner is set again.
        if (x->windowpatcher) {
            object_method(x->windowpatcher, S("vis"));
            if (t_object *view = jpatcher_get_firstview(x->windowpatcher)) {
                if (view != x->windowview) {
                    if (x->windowview)
                        object_detach_byptr(x, x->windowview);
                    x->windowview = view;
                    object_attach_byptr_register(x, view, CLASS_NOBOX);
                }
                object_attr_setobj(view, S("owner"), &x->ob);
            }
        }
        return x;
    }
    auto *x = static_cast<t_single *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->inspectee = o;
    x->windowpatcher = x->windowview = x->tab = x->search = nullptr;
    x->inspector = nullptr;
    x->category = S("");
    x->list = nullptr;
    x->barheight = 23.0;
    x->canshowattrs = 0;
    // Registered before the attachments: an object must be registered before others can attach to
    // it. The first attachment lets this object hear the inspectee's changes and its freeing; the
    // second lets the inspectee hear this one.
    object_register(CLASS_NOBOX, symbol_unique(), x);
    object_attach_byptr_register(x, o, CLASS_NOBOX);
    object_attach_byptr(o, x);
    // Stored first, so that a second request during the opening finds it.
    tables().windows[o] = x;

    const t_rect rect = openingRect(o);
    symbol *toolbar = answeredSymbol(o, "inspector_toolbarid");
    if (!toolbar)
        toolbar = S("\"\"");
    x->windowpatcher = inspector_makepatcher(&x->ob, &rect, toolbar);
    // A list of one, because the inspector takes an object list. It is made even when there is no
    // patcher, and singleinspector_free releases it.
    x->list = objectlist_new(1, &o);
    // If no patcher could be made, the object is still returned, without a window: the steps below
    // test for the patcher, the inspector or the tab before using them.
    if (x->windowpatcher) {
        const t_jrgba white{1, 1, 1, 1};
        x->inspector = inspector_makeinspector(&x->ob, x->windowpatcher, x->list, &white, 0, x->barheight, 0, 0, 1);
    }
    if (t_jinspector *insp = x->inspector) {
        if (insp->dv)
            jdataview_setautosizebottom(insp->dv, 1);
        t_object *box = inspectorBox(x);
        // These settings come before the object's own adjustments so that the object can override
        // them.
        object_attr_setlong(box, S("objtype"), 0);
        object_attr_setlong(box, S("top_inset"), 0);
        object_attr_setlong(box, S("bottom_inset"), 0);
        object_attr_setparse(box, S("brgba"), "1 1 1 1.");
        // The object may adjust the new inspector.
        if (answers(o, "inspector_editor"))
            object_method(o, S("inspector_editor"), box);
        else if (answers(o, "inspector_customize"))
            object_method(o, S("inspector_customize"), box);
        // Set after the object's adjustments, so the class answered here replaces a clue class set
        // there.
        if (symbol *clue = answeredSymbol(o, "inspector_clueclass")) {
            object_attr_setsym(box, S("clueclass"), clue);
            object_attr_setlong(box, S("cluelookupattr"), 1);
        }
    }
    if (x->windowpatcher) {
        inspector_maketab(&x->ob, x->windowpatcher, x->inspector, "", x->barheight, &x->tab, &x->search);
        if (x->inspector)
            x->inspector->ownerwindow = &x->ob;
    }
    if (t_object *tab = tabObject(x)) {
        // Attached before a tab is chosen below, so the choice comes back through
        // singleinspector_notify as an "activetab" change, and changeCategory then selects the
        // category in the inspector.
        object_attach_byptr_register(x, tab, CLASS_BOX);
        if (t_object *s = searchObject(x))
            object_attach_byptr_register(x, s, CLASS_BOX);
        symbol *cls = inspecteeClass(x);
        auto it = cls ? tables().tabs.find(cls) : tables().tabs.end();
        // The tab last used for this class is chosen by name; without one, the first tab is chosen
        // by index.
        if (it != tables().tabs.end() && it->second)
            object_method(tab, S("symbol"), it->second);
        else
            object_method(tab, S("int"), P(0));
    }
    if (symbol *title = answeredSymbol(o, "inspector_title"); title && x->windowpatcher)
        object_attr_setsym(x->windowpatcher, S("title"), title);
    if (x->windowpatcher) {
        object_method(x->windowpatcher, S("vis"));
        // The view is read after "vis" has shown the window. Owner, attachment and column widths
        // all depend on it and are skipped when there is none.
        if ((x->windowview = jpatcher_get_firstview(x->windowpatcher))) {
            object_attr_setobj(x->windowview, S("owner"), &x->ob);
            object_attach_byptr_register(x, x->windowview, CLASS_NOBOX);
            restoreWidths(x);
            object_attr_setlong(x->windowview, S("statusbarvisible"), 1);
        }
    }
    // Both wait until the parts exist: layout places the boxes, and fontupdate with no name gives
    // the font panel the object's current font.
    layout(x);
    fontupdate(x, nullptr);
    return x;
}

void singleinspector_free(t_single *x)
{
    auto &windows = tables().windows;
    if (auto it = windows.find(x->inspectee); it != windows.end() && it->second == x)
        windows.erase(it);
    // Detached before the patcher is freed, so the boxes and view that go with it do not notify an
    // object that is half taken down.
    detachBoxes(x);
    if (x->inspectee) {
        object_detach_byptr(x, x->inspectee);
        object_detach_byptr(x->inspectee, x);
        x->inspectee = nullptr;
    }
    // releaseOwner walks the patcher's views and so runs while the field is still set. The field
    // is then cleared before object_free, leaving no pointer to a dying patcher. When the patcher
    // itself started the teardown, singleinspector_notify has already set the field to null and
    // this block is skipped, which avoids a second free.
    if (t_object *p = x->windowpatcher) {
        releaseOwner(x);
        x->windowpatcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (x->list) {
        objectlist_free(x->list);
        x->list = nullptr;
    }
    object_unregister(x);
}

// ---- following the window ----

void singleinspector_notify(t_single *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!msg || !sender)
        return;
    if (msg == S("free")) {
        // The part is going by itself: only its pointer is dropped, and the rest of the window
        // carries on without it.
        if (sender == x->inspector) {
            object_detach_byptr(x, sender);
            x->inspector = nullptr;
        } else if (sender == searchObject(x)) {
            object_detach_byptr(x, sender);
            x->search = nullptr;
        } else if (sender == tabObject(x)) {
            object_detach_byptr(x, sender);
            x->tab = nullptr;
        } else if (sender == x->windowview) {
            // storeRect reads the view, so it comes before the pointer is cleared. The object
            // stays alive without a view, and singleinspector_new picks up a new one on the next
            // request.
            storeRect(x);
            object_detach_byptr(x, sender);
            x->windowview = nullptr;
        } else if (sender == x->windowpatcher) {
            // The order matters: the rectangle is read while the pointers are set, releaseOwner
            // still needs the patcher, and the patcher field must be null before object_free.
            // After that call x is gone, so nothing but the return may follow.
            storeRect(x);
            detachBoxes(x);
            releaseOwner(x);
            object_detach_byptr(x, x->windowpatcher);
            x->windowpatcher = nullptr; // going already
            object_free(x);
        } else if (sender == x->inspectee) {
            object_detach_byptr(x, x->inspectee);
            object_detach_byptr(x->inspectee, x);
            storeRect(x);
            // The key dies with the object: another object made at its
            // address must not open where this one was.
            tables().rects.erase(x->inspectee);
            x->inspectee = nullptr;
            object_free(x);
        }
        return;
    }
    if (msg == S("attr_modified") && data) {
        // For this message, data is the attribute object, and its name decides what to do.
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (sender == tabObject(x)) {
            // The tab bar notifies "activetab" and "activetabname" for one choice. Acting on the
            // first alone changes the category once, and the name is already current by then.
            if (name == S("activetab"))
                changeCategory(x, object_attr_getsym(sender, S("activetabname")));
        } else if (sender == x->inspectee) {
            // A nonzero answer means a font attribute outside the named three, whose row is
            // redrawn by hand. An attribute without an editor in the inspector is skipped.
            if (fontupdate(x, name) && x->inspector)
                if (t_attreditor *ed = jinspector_geteditor(x->inspector, name))
                    attreditor_redrawvalue(ed);
        } else if (sender == x->windowview) {
            if (name == S("rect"))
                layout(x);
        }
        return;
    }
    if (msg == S("searchtext") && sender == searchObject(x)) {
        auto *av = static_cast<t_atom *>(data);
        // Anything but a symbol filters with the empty symbol.
        symbol *text = av && atom_gettype(av) == A_SYM ? atom_getsym(av) : S("");
        if (x->inspector)
            jinspector_setfilter(x->inspector, text);
        // The category is selected again after the filter changes. Until a tab has been chosen its
        // name is empty and this is skipped.
        if (x->category && x->category->name[0])
            changeCategory(x, x->category);
    }
}

// ---- messages ----

void singleinspector_patcherview_invis(t_single *x) { storeWidths(x); }

void *singleinspector_getcommontabname(t_single *x, symbol **out)
{
    symbol *name = nullptr;
    // The object's own name wins, then the shared colour symbol, then the translated "Color". The
    // result goes out both ways, through the pointer and as the return value.
    if (answers(x->inspectee, "inspector_getcommontabname"))
        object_method(x->inspectee, S("inspector_getcommontabname"), &name);
    if (!name)
        name = g_insp.color ? g_insp.color : gensym_tr("Color");
    if (out)
        *out = name;
    return name;
}

long styleIsColour(t_jinspector *, t_attreditor *ed)
{
    // Default filter for the common tab: it accepts an attribute whose editor type is "rgba",
    // judged by the editor's first object. An editor without an object is rejected.
    t_object *o = ed ? attreditor_firstobject(ed) : nullptr;
    return o && object_attr_geteditortype(o, ed->name) == S("rgba");
}

void *singleinspector_getcommontabfiltermethod(t_single *x, t_inspfilter *out)
{
    t_inspfilter fn = nullptr;
    // The object hands back its filter through the pointer; if it leaves it null, styleIsColour is
    // used.
    if (answers(x->inspectee, "inspector_getcommontabfiltermethod"))
        object_method(x->inspectee, S("inspector_getcommontabfiltermethod"), &fn);
    if (!fn)
        fn = &styleIsColour;
    if (out)
        *out = fn;
    return reinterpret_cast<void *>(fn);
}

void singleinspector_fontinfochanged(t_single *x)
{
    symbol *names[3];
    fontAttrs(x, names);
    if (!names[0] && !names[1] && !names[2])
        return;
    symbol *font = nullptr;
    double size = 0;
    long face = 0;
    // The opposite direction of fontupdate. All three values are read before the first one is set,
    // because setting an attribute can come back through singleinspector_notify to fontupdate,
    // which would write the object's old size and face into the panel.
    fontpanel_clientwindow_getfontinfo(&x->ob, &font, &size, &face);
    // A missing or empty font and a size of 0 mean "no change" and are skipped. The face is
    // written even when it is 0, since that is a real value: no style set.
    if (names[0] && font && font->name[0])
        object_attr_setsym(x->inspectee, names[0], font);
    if (names[1] && size != 0)
        object_attr_setfloat(x->inspectee, names[1], size);
    if (names[2])
        object_attr_setlong(x->inspectee, names[2], face);
}

void *singleinspector_getfontview(t_single *x, t_ptr_int count, t_atom *av)
{
    // The window object itself is the font client, given both in the first atom and as the return
    // value.
    if (count > 0 && av)
        atom_setobj(av, &x->ob);
    return &x->ob;
}

void singleinspector_updatelookandfeel(t_single *x)
{
    symbol *font = preferences_getsym("system_fontname");
    // Without a system font the tab and search boxes keep the font they have.
    if (!font || !font->name[0])
        return;
    for (t_object *box : {x->tab, x->search})
        if (box)
            object_attr_setsym(box, S("fontname"), font);
}

void *singleinspector_getinspector(t_single *x) { return x->inspector; }

// ---- commands ----

t_attreditor *selected(t_single *x) { return x->inspector ? jinspector_selectededitor(x->inspector) : nullptr; }

long askEnable(t_single *x, const char *msg, symbol *a, symbol *b)
{
    // An object that lacks the message disables the command. Otherwise its pointer-sized answer is
    // reduced to 0 or 1.
    if (!answers(x->inspectee, msg))
        return 0;
    return object_method(x->inspectee, S(msg), a, b) != nullptr;
}

bool isPatcher(t_object *o) { return o && object_classname(o) == S("jpatcher"); }

// Undo and redo act on a patcher's view, so any other kind of inspectee gives null here and both
// commands stay disabled.
t_object *patcherView(t_single *x) { return isPatcher(x->inspectee) ? jpatcher_get_firstview(x->inspectee) : nullptr; }

long en_addattr(t_single *x, symbol *) { return askEnable(x, "addattr_enable", nullptr, nullptr); }

long en_removeattr(t_single *x, symbol *)
{
    t_attreditor *ed = selected(x);
    // With no attribute selected there is nothing to remove, and the object is not asked.
    return ed ? askEnable(x, "removeattr_enable", ed->name, nullptr) : 0;
}

long en_forward(t_single *x, symbol *cmd)
{
    t_attreditor *ed = selected(x);
    // One message serves all the forwarded commands: the object gets the command's symbol and the
    // selected attribute's name, or null when nothing is selected.
    return askEnable(x, "command_enable", cmd, ed ? ed->name : nullptr);
}

long en_copyattribute(t_single *x, symbol *)
{
    t_attreditor *ed = selected(x);
    // Copying needs a revert value with at least one atom in the selected editor.
    return ed && ed->revertcount > 0 && ed->revertvalue;
}

long en_tool(t_single *x, symbol *cmd)
{
    t_attreditor *ed = selected(x);
    if (!ed)
        return 0;
    // One function serves the three commands, told apart by symbol. Each has its own test, and
    // cmd_tool calls this again before acting.
    if (cmd == S("revert"))
        return jinspector_canrevert(x->inspector, ed);
    if (cmd == S("setdefault"))
        return jinspector_candefault(x->inspector, ed);
    if (cmd == S("setnameddefault"))
        return jinspector_cannameddefault(x->inspector, ed);
    return 0;
}

long en_undo(t_single *x, symbol *cmd)
{
    t_object *view = patcherView(x);
    return view ? object_commandenabled(view, cmd) : 0;
}

long attrVisible(t_single *x)
{
    return x->inspector ? long(object_attr_getlong(inspectorBox(x), S("attrvisible"))) : 0;
}

long en_showattrs(t_single *x, symbol *cmd)
{
    if (!x->canshowattrs)
        return 0;
    // Asking whether the command is enabled also refreshes its menu check mark, so the menu shows
    // the current state of the column.
    jmenu_command_setstate(cmd, attrVisible(x));
    return 1;
}

void *cmd_addattr(t_single *x, symbol *, long ac, t_atom *av, t_atom *)
{
    if (!answers(x->inspectee, "addattr"))
        return nullptr;
    t_atom result;
    // Starts as a number, so an object that adds nothing can leave it alone. Only a symbol, the
    // new attribute's name, makes a row appear.
    atom_setlong(&result, 0);
    object_method_typed(x->inspectee, S("addattr"), ac, av, &result);
    if (atom_gettype(&result) == A_SYM && x->inspector)
        jinspector_addvisibleeditor(x->inspector, atom_getsym(&result), 0);
    return nullptr;
}

void *cmd_removeattr(t_single *x, symbol *, long, t_atom *, t_atom *)
{
    t_attreditor *ed = selected(x);
    if (!ed || !answers(x->inspectee, "removeattr"))
        return nullptr;
    // Taken before the call, because the editor may go while the object removes its attribute; the
    // symbol stays valid.
    symbol *name = ed->name;
    t_atom arg, result;
    atom_setsym(&arg, name);
    atom_setlong(&result, 0);
    object_method_typed(x->inspectee, S("removeattr"), 1, &arg, &result);
    // The row goes only when the object answers a nonzero number. An untouched result is 0 and
    // keeps the row.
    if (atom_gettype(&result) == A_LONG && atom_getlong(&result) != 0 && x->inspector)
        jinspector_removeeditor(x->inspector, name);
    return nullptr;
}

void *cmd_forward(t_single *x, symbol *cmd, long ac, t_atom *av, t_atom *rv)
{
    if (!answers(x->inspectee, cmd->name))
        return nullptr;
    t_attreditor *ed = selected(x);
    t_atom result;
    // The atom works in both directions: it goes in holding the selected attribute's name, or the
    // empty symbol, and whatever the object leaves in it is passed on through rv.
    atom_setsym(&result, ed ? ed->name : S(""));
    object_method_typed(x->inspectee, cmd, ac, av, &result);
    if (rv)
        *rv = result;
    return nullptr;
}

void *cmd_copyattribute(t_single *x, symbol *, long, t_atom *, t_atom *)
{
    if (t_attreditor *ed = selected(x))
        jinspector_copyeditor(x->inspector, ed);
    return nullptr;
}

void *cmd_tool(t_single *x, symbol *cmd, long, t_atom *, t_atom *)
{
    t_attreditor *ed = selected(x);
    // The enabling test is repeated here, so a command sent without a menu check obeys the same
    // rule.
    if (!ed || !en_tool(x, cmd))
        return nullptr;
    if (cmd == S("revert"))
        jinspector_tool_revert(x->inspector, ed);
    else if (cmd == S("setdefault"))
        jinspector_tool_default(x->inspector, ed);
    else if (cmd == S("setnameddefault"))
        jinspector_tool_settonamedvalue(x->inspector, ed);
    return nullptr;
}

void *cmd_undo(t_single *x, symbol *cmd, long ac, t_atom *av, t_atom *rv)
{
    t_object *view = patcherView(x);
    if (view && object_commandenabled(view, cmd)) {
        object_method_typed(view, cmd, ac, av, rv);
        return nullptr;
    }
    // -1, in the atom and as the return value, means nothing was done: the inspectee is no
    // patcher, has no view, or its view has the command disabled.
    if (rv)
        atom_setlong(rv, -1);
    return P(-1);
}

void *cmd_showattrs(t_single *x, symbol *cmd, long, t_atom *, t_atom *)
{
    if (!x->canshowattrs || !x->inspector)
        return nullptr;
    // The column shows or hides with the attribute.
    const long shown = inspector_setattrnames(x->inspector, attrVisible(x) ? 0 : 1);
    preferences_setlong("inspector_showattrs", shown);
    jmenu_command_setstate(cmd, shown);
    return nullptr;
}

void *singleinspector_updatecommand(t_single *x, symbol *cmd, long *handled)
{
    method fn = nullptr;
    // For an unknown command *handled is left untouched, which tells this null apart from a known
    // command that is disabled and also returns 0.
    if (!cmd || object_getcommand(&x->ob, cmd, &fn) != KERNEL_ERR_NONE)
        return nullptr;
    if (handled)
        *handled = 1;
    return P(object_commandenabled(&x->ob, cmd));
}

} // namespace

void singleinspector_initclass()
{
    if (s_class)
        return;
    t_class *c = class_new("singleinspector", as_method(singleinspector_new), as_method(singleinspector_free),
                           sizeof(t_single), nullptr, A_GIMME, 0);
    // s_class stays null on failure, so a later call tries again; it is set only after the class
    // is registered.
    if (!c)
        return;
    // The user cannot change the inspectee by message. The patcher below is closed to setting from
    // code as well, since singleinspector_free frees whatever the field holds.
    class_addattr(c, attr_offset_new("inspectee", S("object"), attr_flag_set_opaque_user, nullptr, nullptr,
                                     long(offsetof(t_single, inspectee))));
    class_addattr(c, attr_offset_new("inspector_patcher", S("object"), attr_flag_set_opaque_user | attr_flag_set_opaque,
                                     nullptr, nullptr, long(offsetof(t_single, windowpatcher))));
    class_addattr(c, attr_offset_new("canshowattrs", S("char"), 0, nullptr, nullptr,
                                     long(offsetof(t_single, canshowattrs))));
    fontpanel_clientwindow_initclass(c, 0);

    class_addmethod(c, as_method(singleinspector_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(singleinspector_updatecommand), "updatecommand", A_CANT, 0);
    class_addmethod(c, as_method(singleinspector_patcherview_invis), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, as_method(singleinspector_getcommontabname), "getcommontabname", A_CANT, 0);
    class_addmethod(c, as_method(singleinspector_getcommontabfiltermethod), "getcommontabfiltermethod", A_CANT, 0);
    class_addmethod(c, as_method(singleinspector_fontinfochanged), "fontinfochanged", A_CANT, 0);
    class_addmethod(c, as_method(singleinspector_getfontview), "getfontview", A_CANT, 0);
    class_addmethod(c, as_method(singleinspector_updatelookandfeel), "updatelookandfeel", A_CANT, 0);
    class_addmethod(c, as_method(singleinspector_getinspector), "getinspector", A_CANT, 0);

    class_addcommand(c, as_method(cmd_addattr), as_method(en_addattr), nullptr, "addattr_single");
    class_addcommand(c, as_method(cmd_removeattr), as_method(en_removeattr), nullptr, "removeattr_single");
    // These names share one handler pair. The command's symbol arrives as an argument and is also
    // the message sent on to the inspectee.
    for (const char *name : {"loadskin", "saveskin", "listpaths", "defaultdefaults", "showprefsfolder"})
        class_addcommand(c, as_method(cmd_forward), as_method(en_forward), nullptr, name);
    class_addcommand(c, as_method(cmd_copyattribute), as_method(en_copyattribute), nullptr, "copyattribute");
    for (const char *name : {"revert", "setdefault", "setnameddefault"})
        class_addcommand(c, as_method(cmd_tool), as_method(en_tool), nullptr, name);
    for (const char *name : {"undo", "redo"})
        class_addcommand(c, as_method(cmd_undo), as_method(en_undo), nullptr, name);
    class_addcommand(c, as_method(cmd_showattrs), as_method(en_showattrs), nullptr, "showattrs");
    class_register(CLASS_NOBOX, c);
    s_class = c;
}
