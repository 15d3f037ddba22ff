// The selection inspector ("inspectorcontroller"): an inspector of the boxes
// selected in a patcher view, in a window of its own or in a patcher
// window's drawer; and the window-building steps it shares with the
// one-object inspector window.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "jpatcherlib/dataview/inspector_private.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attrattr.h"
#include "kiv/attr.h"
#include "jpatcherlib/canvas/jboxquickref.h"
#include "kiv/dictionary.h"
#include "kiv/jclue.h"
#include "kiv/jdataview.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherview.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objreveal.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/refpage.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "jpatcherlib/windows/toolwindow.h"

namespace {

// gensym gives back the same symbol for the same text, so the code below compares names by
// pointer, as in msg == S("free").
symbol *S(const char *s) { return gensym(s); }

// One grey for the window background and the tab bar's border colour, so the border blends into
// the window; change both together.
constexpr double kGrey = 0.91328;

// A value as it goes into an attribute text: quoted when it needs quotes.
std::string quoted(const char *text) { return mayquote(text ? text : ""); }

// Falls back to Arial when the preference is missing or empty, because the result goes straight
// into an "@fontname" text, which needs a word after it.
std::string quotedSystemFont()
{
    symbol *font = preferences_getsym("system_fontname");
    return quoted(font && font->name[0] ? font->name : "Arial");
}

} // namespace

namespace {
// Declared early because inspector_makeinspector calls it, while its definition has to follow the
// getters and setters it registers.
void definePreferences();
} // namespace

// ---- window-building steps ----

t_object *inspector_makepatcher(t_object *owner, const t_rect *rect, symbol *toolbarid)
{
    // The translated title may hold spaces and the toolbar name may be null. Both are quoted here
    // so that each stays one value in the attribute text parsed below.
    const std::string title = quoted(gensym_tr("inspector")->name);
    const std::string toolbar = quoted(toolbarid ? toolbarid->name : "");
    // The "insp" in @defaultfocusbox is the varname that inspector_makeinspector gives its box;
    // the two texts must stay equal for the window to find its focus box.
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f "
                                         "@presentation 0 @toolbarid %s @defaultfocusbox insp",
                                         rect->x, rect->y, rect->width, rect->height, title.c_str(), kGrey, kGrey,
                                         kGrey, 1.0, toolbar.c_str());
    t_object *p = kiv::toolwindow::newPatcher(d);
    if (!p)
        return nullptr;
    // The "nomenu" flag is only recorded by the first message; "exec" makes the window take it up,
    // so the order matters.
    object_method_parse(p, S("window"), "nomenu", nullptr);
    object_method_parse(p, S("window"), "exec", nullptr);
    // Registers the owner as a client of the patcher, so it hears the patcher's "free" notice. The
    // controller relies on this to drop its pointers and remember the window's place.
    if (owner)
        object_attach_byptr_register(owner, p, CLASS_NOBOX);
    return p;
}

// Makes the tab bar and the search field and hands back their boxes through tab and search, either
// of which may be null. Pass the inspector in insp, so it has to exist before the bar is made.
// Final positions come from inspector_resized.
void inspector_maketab(t_object *owner, t_object *patcher, t_jinspector *insp, const char *extra, double barheight,
                       t_object **tab, t_object **search)
{
    // Both results are cleared before the first early return, so a caller without a patcher reads
    // null and not an old pointer.
    if (tab)
        *tab = nullptr;
    if (search)
        *search = nullptr;
    if (!patcher)
        return;
    t_rect pr{0, 0, 0, 0};
    jpatcher_get_rect(patcher, &pr);
    const std::string font = quotedSystemFont();

    // An owner can name the second tab itself. It writes through the pointer, and common stays
    // null when there is no owner, in which case "Layout" is used.
    symbol *common = nullptr;
    if (owner)
        object_method(owner, S("getcommontabname"), &common);
    std::string tabs;
    // The order fixes the tab indexes used elsewhere: with four names present, Basic is 0, the
    // common tab 1, Recent 2 and g_insp.all 3. inspectorcontroller_vis sends 3 and chooseTab falls
    // back to 0 or 1, so a reordering has to change them too.
    for (symbol *name : {gensym_tr("Basic"), common ? common : gensym_tr("Layout"), gensym_tr("Recent"), g_insp.all}) {
        if (!name)
            continue;
        if (!tabs.empty())
            tabs += ' ';
        tabs += quoted(name->name);
    }
    const std::string annotationName = quoted(gensym_tr("View Selector")->name);
    const std::string annotation = quoted(gensym_tr("Use this tab to filter the attributes you are viewing")->name);

    t_object *t = newobject_sprintf(
        patcher,
        "@kivclass tab\t@patching_rect 0. 0. %.6f %.6f\t@fontsize 11.6\t@fontname %s\t@fontface bold\t@tabs %s"
        "\t@mode 1\t@rounded 18\t@textcolor .45 .45 .45 1.\t@tabcolor .8 .8 .8 1.\t@htextcolor 1. 1. 1. 1."
        "\t@htabcolor .6 .6 .6 1.\t@clicktextcolor 1. 1. 1. 1.\t@clicktabcolor .65 .67 .75 1."
        "\t@hovertextcolor .22 .22 .22 1.\t@hovertabcolor .65 .67 .75 1.\t@valign 1\t@segmented 1\t@border 1"
        "\t@borderoncolor %.6f %.6f %.6f 1.\t@annotation_name %s\t@annotation %s %s",
        pr.width, barheight, font.c_str(), tabs.c_str(), kGrey, kGrey, kGrey, annotationName.c_str(),
        annotation.c_str(), extra ? extra : "");
    // newobject_sprintf gives the box; messages such as the drag callback go to the object inside
    // it. insp travels along as the callback's argument.
    t_object *tabobj = t ? jbox_get_object(t) : nullptr;
    if (tabobj && insp)
        object_method(tabobj, S("setdragcallback"), reinterpret_cast<void *>(&jinspector_tabdrag), insp);

    // The translated word is shown while the field is empty. It is quoted like the other
    // translated texts, since it may hold spaces.
    const std::string filter = quoted(gensym_tr("Filter")->name);
    t_object *s = newobject_sprintf(patcher,
                                    "@kivclass searchentry\t@patching_rect 0. 0. %.6f %.6f\t@deboss 1\t@indent 3"
                                    "\t@fontname %s\t@fontsize 11.6\t@has_history_popup 2\t@emptytext %s",
                                    pr.width, barheight, font.c_str(), filter.c_str());
    if (tab)
        *tab = t;
    if (search)
        *search = s;
}

// Describes the inspector box in a dictionary, has the patcher build it, checks the result and
// ties it to owner. toprow and tabrow each reserve one bar's height above it when non-zero.
// Returns null, after an error post if the box failed, when there is no inspector to give.
t_jinspector *inspector_makeinspector(t_object *owner, t_object *patcher, t_objectlist *targets, const t_jrgba *color,
                                      long boxtarget, double barheight, long tabrow, long attrvisible, long toprow)
{
    if (!patcher)
        return nullptr;
    definePreferences(); // every inspector window reads or sets them
    t_rect r{0, 0, 0, 0};
    jpatcher_get_rect(patcher, &r);
    // The patcher's rectangle has its place on screen; boxes are placed from the patcher's own
    // corner, so only the size is kept.
    r.x = 0;
    r.y = 0;
    // Each row in use moves the top down and shortens the box by the same amount, so the bottom
    // edge stays put. With height 400, barheight 23 and just toprow set, the box gets y 23 and
    // height 377.
    for (long lowered : {toprow, tabrow})
        if (lowered) {
            r.y += barheight;
            r.height -= barheight;
        }
    const t_jrgba c = color ? *color : t_jrgba{1, 1, 1, 1};
    const std::string font = quotedSystemFont();
    t_dictionary *d = dictionary_sprintf("@kivclass inspector @patching_rect %.6f %.6f %.6f %.6f @autosize 1 "
                                         "@fontname %s \t\t@fontsize 14. @rowheight 21. @frgba %.6f %.6f %.6f %.6f "
                                         "@brgba 1.0 1.0 1.0 1.0 @boxtarget %d @attrvisible %ld",
                                         r.x, r.y, r.width, r.height, font.c_str(), c.red, c.green, c.blue, c.alpha,
                                         int(boxtarget), attrvisible);
    t_object *box = nullptr;
    if (d) {
        const long n = targets ? targets->count : 0;
        std::vector<t_atom> av(size_t(n > 0 ? n : 1));
        // The target pointers go in as plain integers, so the dictionary holds numbers and no
        // object atoms. Whoever reads "inspectees" has to turn them back into pointers.
        for (long i = 0; i < n; ++i)
            atom_setlong(&av[size_t(i)], t_atom_long(reinterpret_cast<uintptr_t>(targets->objects[i])));
        dictionary_appendatoms(d, S("inspectees"), n, n ? av.data() : nullptr);
        // newobject_fromdictionary expects the box description nested under the key "box". Once d
        // is inside outer, outer owns it; only when outer could not be made does d need freeing by
        // itself.
        t_dictionary *outer = dictionary_new();
        if (outer) {
            dictionary_appenddictionary(outer, S("box"), reinterpret_cast<t_object *>(d));
            box = newobject_fromdictionary(patcher, outer);
            object_free(outer); // frees d with it
        } else {
            object_free(d);
        }
    }
    auto *insp = box ? reinterpret_cast<t_jinspector *>(jbox_get_object(box)) : nullptr;
    // The class name is tested before a t_jinspector field is written, because a box of another
    // class would make the cast wrong.
    if (!insp || object_classname(insp) != S("inspector")) {
        object_error(owner, "could not make inspector");
        return nullptr;
    }
    if (owner) {
        // The owner gets the inspector's notices, and the inspector gets a pointer back to its
        // owner. Without an owner neither link is made.
        object_attach_byptr_register(owner, insp, CLASS_BOX);
        insp->controller = owner;
    }
    // This is the name the window's @defaultfocusbox refers to, see inspector_makepatcher.
    object_attr_setsym(box, S("varname"), S("insp"));
    return insp;
}

void inspector_resized(t_object *patcher, t_jinspector *insp, t_object *tab, t_object *search, double barheight)
{
    // Sizes are taken from the patcher's first view, so nothing is laid out until a view exists.
    // Callers have to lay out again once it does.
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    if (!view)
        return;
    t_rect vr{0, 0, 0, 0};
    patcherview_get_rect(view, &vr);
    const double W = vr.width, V = vr.height, H = barheight;
    // Above 324 the tab bar takes 260 and the search field the rest: at W 500 the field starts at
    // 266, is 230 wide and ends at 496. At 324 or less the bar gets the full width and the field
    // is parked outside the visible area at -10, -10.
    const bool wide = W > 324;
    if (tab) {
        t_rect r{1, 1, wide ? 260 : W - 1, H - 1};
        jbox_set_patching_rect(tab, &r);
    }
    if (search) {
        t_rect r = wide ? t_rect{266, 2, W - 270, H - 2} : t_rect{-10, -10, 1, 1};
        jbox_set_patching_rect(search, &r);
    }
    // The inspector fills what is left below the bar: with V 400 and H 23 it starts at y 23 and is
    // 377 high.
    if (insp) {
        t_rect r{0, H, W, V - H};
        jbox_set_patching_rect(&insp->box.b_ob, &r);
    }
}

// ---- the controller ----

namespace {

// State of one selection inspector: the view it follows, the boxes it shows and the window it
// shows them in. The patcher, target list and column widths are freed by controllerFree; the
// views, holder and kivobject are borrowed.
struct t_inspectorcontroller {
    // Has to stay the first member: the code passes &x->ob out as a t_object and casts such
    // pointers back to the controller.
    t_object ob;
    // Null when nothing is inspected. sameTargets compares new requests with this list to decide
    // whether a rebuild is needed.
    t_objectlist *targets;
    t_object *windowpatcher; // owned
    // With perwindow clear this is the window patcher's first view, otherwise a view made in
    // inspectorcontroller_vis for the drawer. It is watched for changes of "visible" and "rect".
    t_object *windowview;
    t_jinspector *inspector;
    // Watched for "activewindow". May be null at construction, so inspectorcontroller_setup looks
    // again.
    t_object *kivobject;
    // The patcher view whose selection is inspected. While it is set the controller is registered
    // as its client, so replace it only together with a detach and an attach.
    t_object *activeview;
    t_object *holder; // key of the per-window table
    t_object *tab, *search;
    // Index of the tab last chosen, sent to the inspector again after a redraw or a new search
    // text.
    long currentview;
    double barheight;
    // Widths saved when the window is hidden and given to the next inspector box, since the box
    // itself is rebuilt for each new selection.
    t_dictionary *columnwidths;
    // dragging and intransaction hold back selection checks, checkpending remembers that one was
    // held back, and dying keeps the deferred free from being queued twice.
    char perwindow, dragging, intransaction, checkpending, detailsshown, dying;
};

t_class *s_class = nullptr;
t_inspectorcontroller *s_single = nullptr;
// Controllers by window holder, for requests with perwindow set. The table does not own them; a
// controller takes itself out through leaveTable.
std::unordered_map<t_object *, t_inspectorcontroller *> *s_perwindow = nullptr;
// Place of the last inspector window. A width of 0 in s_rect[2] means none is known yet, see
// defaultRect.
double s_rect[4] = {0, 0, 0, 0};
// Tab to reopen when neither the object nor its class has one of its own; -1 means none was chosen
// yet.
t_atom_long s_tab = -1;
t_atom_long s_showattrs = 0;

// Tests the class name before the cast, so an object of another class gives null instead of a
// wrongly typed pointer.
t_inspectorcontroller *asController(void *o)
{
    return o && object_classname(o) == S("inspectorcontroller") ? static_cast<t_inspectorcontroller *>(o) : nullptr;
}

// The object bound to the symbol "kiv", null while nothing is bound to it.
t_object *kivObject() { return gensym("kiv")->thing; }

t_object *firstView(t_object *patcher) { return patcher ? jpatcher_get_firstview(patcher) : nullptr; }

// Compares position by position, so the same boxes in another order count as different and cause a
// rebuild. The "matchinspectees" message ignores the order.
bool sameTargets(t_inspectorcontroller *x, long count, t_atom *av)
{
    const long n = x->targets ? x->targets->count : 0;
    if (n != count)
        return false;
    for (long i = 0; i < n; ++i)
        if (atom_getobj(av + i) != x->targets->objects[i])
            return false;
    return true;
}

void detachFrom(t_inspectorcontroller *x, t_object *o)
{
    if (o)
        object_detach_byptr(x, o);
}

// Frees the inspector, the tab bar and the search field (detached first).
void freeBoxes(t_inspectorcontroller *x)
{
    // The pointers are copied out and the fields cleared before anything is freed, so that notices
    // arriving during the deletion no longer match the inspector, tab or search field in notifyM.
    t_object *boxes[3] = {x->inspector ? &x->inspector->box.b_ob : nullptr, x->tab, x->search};
    x->inspector = nullptr;
    x->tab = x->search = nullptr;
    for (t_object *b : boxes) {
        if (!b)
            continue;
        detachFrom(x, jbox_get_object(b));
        // A box inside a patcher has to be removed by that patcher, which keeps it in its list of
        // boxes; a plain free is for the case that the patcher is already gone.
        if (x->windowpatcher)
            jpatcher_deleteobj(x->windowpatcher, b);
        else
            object_free(b);
    }
}

void layout(t_inspectorcontroller *x)
{
    if (x->windowpatcher)
        inspector_resized(x->windowpatcher, x->inspector, x->tab, x->search, x->barheight);
}

// Picks the opening tab for new targets: the single object's own tab, then the tab of the class if
// the targets share one, then s_tab, then the fallback. Needs both the inspector and the tab bar.
void chooseTab(t_inspectorcontroller *x)
{
    t_jinspector *insp = x->inspector;
    t_object *tab = x->tab ? jbox_get_object(x->tab) : nullptr;
    if (!insp || !tab)
        return;
    const long fallback = insp->objects ? 1 : 0;
    // An inspector that does not remember tabs opens on the fallback and skips the lookups below.
    if (!insp->savelasttab) {
        object_method(tab, S("int"), fallback);
        return;
    }
    symbol *name = nullptr;
    if (x->targets && x->targets->count == 1)
        name = jinspector_objecttab(x->targets->objects[0]);
    if (!name && x->targets && objectlist_sameclass(x->targets))
        name = jinspector_classtab(objectlist_classname(x->targets));
    if (name)
        object_method(tab, S("symbol"), name);
    else
        object_method(tab, S("int"), s_tab == -1 ? fallback : long(s_tab));
}

// The table is made with the class, so before inspectorcontroller_initclass there is nothing to
// find.
t_inspectorcontroller *perWindowFor(t_object *holder)
{
    if (!s_perwindow)
        return nullptr;
    auto it = s_perwindow->find(holder);
    return it == s_perwindow->end() ? nullptr : it->second;
}

void leaveTable(t_inspectorcontroller *x)
{
    if (!s_perwindow || !x->perwindow)
        return;
    // The entry is erased only if it still points to this controller; a newer controller may have
    // been stored under the same holder.
    auto it = s_perwindow->find(x->holder);
    if (it != s_perwindow->end() && it->second == x)
        s_perwindow->erase(it);
}

t_rect defaultRect()
{
    // A zero width stands for "no place known", whatever the other three numbers are.
    if (s_rect[2] != 0)
        return t_rect{s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
    return t_rect{200, 200, 500, 400};
}

void setupWith(t_inspectorcontroller *x, t_object *view, long count, t_atom *boxes)
{
    // Hands perwindow on, so that setup picks the same kind of controller: the single one, or the
    // one stored for the view's holder.
    inspectorcontroller_setup(view, count, boxes, x->perwindow);
}

// Brings the inspector in line with the active view's selection. Unchanged boxes are left alone
// unless force is set, and an empty selection empties the window without closing it.
void checkSelection(t_inspectorcontroller *x, long force)
{
    // A per-window inspector that is not visible does no work. The "visible" change in notifyM
    // calls this again and catches up.
    if (x->perwindow && (!x->windowview || !object_attr_getchar(x->windowview, S("visible"))))
        return;
    // A locked view has no selection of the user's: the boxes it asked to
    // inspect stay (activation ignores locked views for the same reason).
    if (x->activeview && object_attr_getchar(x->activeview, S("locked")))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    // Asked with null and 0, the attribute allocates the atoms itself; they belong to this
    // function and are freed at its end.
    if (x->activeview)
        object_attr_getvalueof(x->activeview, S("selectedboxes"), &ac, &av);
    if (!av)
        ac = 0;
    t_object *view = x->activeview;
    if (ac > 0) {
        if (force || !sameTargets(x, ac, av)) {
            // Setup returns early when it gets the boxes it already shows. Emptying the targets
            // first makes a forced check rebuild them even though they are the same.
            if (x->targets && x->targets->count)
                setupWith(x, view, 0, nullptr);
            setupWith(x, view, ac, av);
            layout(x);
        }
    } else {
        setupWith(x, view, 0, nullptr);
    }
    if (av)
        sysmem_freeptr(av);
}

void setActiveView(t_inspectorcontroller *x, t_object *view)
{
    // The old view is detached before the field is overwritten, as its pointer is needed for that.
    // Setup, called through checkSelection, then finds the view unchanged and does not register a
    // second time.
    detachFrom(x, x->activeview);
    x->activeview = view;
    if (view)
        object_attach_byptr_register(x, view, CLASS_NOBOX);
    checkSelection(x, 0);
}

void endEdit(t_jinspector *insp)
{
    // The selected row is the one being edited; with none selected there is nothing to end.
    if (t_attreditor *ed = jinspector_selectededitor(insp))
        jinspector_value_endchange(insp, ed);
}

void activeWindow(t_inspectorcontroller *x, t_object *window)
{
    // The window's associated object is its view, which may be of a class other than patcherview.
    t_object *view = window ? static_cast<t_object *>(object_method(window, S("getassoc"))) : nullptr;
    // A per-window controller reacts just to views with its own holder and leaves other windows'
    // activations to other controllers.
    if (x->perwindow) {
        t_object *holder = nullptr;
        if (view)
            object_method(view, S("getholder"), &holder);
        if (holder != x->holder)
            return;
    }
    if (!window)
        return;
    // An activation that comes during a value edit only ends that edit; the boxes shown stay for
    // this time.
    if (x->inspector && x->inspector->editing) {
        endEdit(x->inspector);
        return;
    }
    // The inspector's own window must not count as a view to inspect, or clicking into it would
    // replace the boxes it shows. The view already followed needs no change.
    if (!x->windowpatcher || view == firstView(x->windowpatcher) || view == x->activeview)
        return;
    const bool modal = x->inspector && x->inspector->modal;
    if (view && object_classname(view) == S("patcherview")) {
        t_object *patcher = static_cast<t_object *>(object_attr_getobj(view, S("patcher")));
        t_object *panel = nullptr;
        // A patcher with an object stored under "colorpanel" is not followed, so the inspector
        // keeps its boxes while such a window is in front.
        const bool colorpanel =
            patcher && object_obex_lookup(patcher, S("colorpanel"), &panel) == KERNEL_ERR_NONE && panel;
        if (object_attr_getchar(view, S("locked")) || modal || colorpanel)
            return;
        setActiveView(x, view);
        return;
    }
    // A modal inspector keeps its boxes also when a window without a patcher view comes to the
    // front.
    if (modal)
        return;
    detachFrom(x, x->activeview);
    x->activeview = nullptr;
    inspectorcontroller_setup(nullptr, 0, nullptr, 0);
}

// Has the argument list that defer_low calls with; only the object is used.
void deferredFree(t_inspectorcontroller *x, symbol *, short, t_atom *) { object_free(x); }

// The data of an "attr_modified" notice is the attribute object, which is asked for its name.
symbol *attrName(void *data) { return data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr; }

// ---- messages ----

void *notifyM(t_inspectorcontroller *x, symbol *, symbol *msg, void *sender, void *data)
{
    // First works out who sent the notice, since the tab bar and search field may report as the
    // box or as the object inside it. Then "free" drops pointers, "attr_modified" follows changes,
    // and what remains is drag, transaction, redraw and search messages.
    auto *o = static_cast<t_object *>(sender);
    const bool fromInspector = x->inspector && o == &x->inspector->box.b_ob;
    const bool fromTab = x->tab && (o == x->tab || o == jbox_get_object(x->tab));
    const bool fromSearch = x->search && (o == x->search || o == jbox_get_object(x->search));
    if (msg == S("free")) {
        if (fromInspector) {
            x->inspector = nullptr;
        } else if (o == x->windowpatcher) {
            // The window is closing, so its place is kept for the next one: the view's current
            // rectangle if there is a view, otherwise the patcher's default one.
            t_rect r{0, 0, 0, 0};
            if (t_object *v = firstView(x->windowpatcher); v && patcherview_get_rect(v, &r) == KERNEL_ERR_NONE) {
                s_rect[0] = r.x, s_rect[1] = r.y, s_rect[2] = r.width, s_rect[3] = r.height;
            } else if (jpatcher_get_defrect(x->windowpatcher, &r) == KERNEL_ERR_NONE) {
                s_rect[0] = r.x, s_rect[1] = r.y, s_rect[2] = r.width, s_rect[3] = r.height;
            }
            detachFrom(x, x->windowpatcher);
            x->windowpatcher = nullptr;
            // The tab bar, search field and inspector are boxes of this patcher and go away with
            // it, so the pointers are just dropped and not freed.
            x->tab = x->search = nullptr;
            x->inspector = nullptr;
            if (x->activeview) {
                detachFrom(x, x->activeview);
                x->activeview = nullptr;
                leaveTable(x);
                // The targets have to go as well. If they stayed, a later request for the same
                // boxes would match in sameTargets and return before a new window is made.
                if (x->targets) {
                    objectlist_free(x->targets);
                    x->targets = nullptr;
                }
            }
        } else if (o == x->windowview) {
            x->windowview = nullptr;
        } else if (o == x->activeview) {
            detachFrom(x, x->activeview);
            x->activeview = nullptr;
            // The single controller outlives the view and is merely emptied. A per-window
            // controller has lost its purpose and frees itself.
            if (x == s_single) {
                x->holder = nullptr;
                inspectorcontroller_setup(nullptr, 0, nullptr, 0);
            } else if (!x->dying) {
                x->dying = 1;
                leaveTable(x);
                // Freed later from the queue, because this code runs inside a notice sent to the
                // very object to be freed. It leaves the table first, so a new request for the
                // holder makes a new controller meanwhile.
                defer_low(x, kiv::objsys::as_method(deferredFree), nullptr, 0, nullptr);
            }
        } else if (fromTab) {
            x->tab = nullptr;
        } else if (fromSearch) {
            x->search = nullptr;
        }
        return nullptr;
    }
    if (msg == S("attr_modified")) {
        symbol *name = attrName(data);
        if (o == x->kivobject && name == S("activewindow")) {
            activeWindow(x, static_cast<t_object *>(object_attr_getobj(o, S("activewindow"))));
        } else if (o == x->activeview && name == S("selectedboxes")) {
            // Changes during a drag are skipped, as "enddrag" checks anyway. Changes inside a
            // transaction are noted in checkpending and handled once at its end.
            if (x->dragging)
                ;
            else if (x->intransaction)
                x->checkpending = 1;
            else
                checkSelection(x, 0);
        } else if (fromTab && name == S("activetab")) {
            // A new tab starts unfiltered: the search field and the inspector's filter are both
            // cleared before "selectview" builds the rows, so the field's text and the rows agree.
            const long index = long(object_attr_getlong(jbox_get_object(x->tab), S("activetab")));
            if (x->search)
                object_method(jbox_get_object(x->search), S("safeclear"));
            x->currentview = index;
            if (t_jinspector *insp = x->inspector) {
                insp->filter = gensym("");
                object_method(insp, S("selectview"), index);
                // Only an inspector that remembers tabs updates s_tab, which also serves as a
                // stored preference.
                if (insp->savelasttab)
                    s_tab = index;
            }
        } else if (o == x->windowview && name == S("visible")) {
            // Checks are skipped while a per-window view is hidden, so the selection may have
            // moved on in the meantime.
            if (object_attr_getchar(o, S("visible"))) {
                checkSelection(x, 0);
                layout(x);
            }
        } else if (o == x->windowview && name == S("rect")) {
            layout(x);
        }
        return nullptr;
    }
    if (o == x->activeview) {
        if (msg == S("startdrag")) {
            x->dragging = 1;
        } else if (msg == S("enddrag")) {
            x->dragging = 0;
            checkSelection(x, 0);
        } else if (msg == S("begintransaction")) {
            x->intransaction = 1;
            x->checkpending = 0;
        } else if (msg == S("endtransaction")) {
            x->intransaction = 0;
            // The flag is read and cleared before the check. A pending change becomes force, so
            // the boxes are rebuilt even if the transaction ended with the same selection it began
            // with.
            const long pending = x->checkpending;
            x->checkpending = 0;
            checkSelection(x, pending);
        }
        return nullptr;
    }
    if (fromInspector && msg == S("redraw")) {
        // The tab index is sent again so that the rows are built anew for the tab in use.
        object_method(x->inspector, S("selectview"), x->currentview);
    } else if (fromSearch && msg == S("searchtext") && x->inspector) {
        // The field tells its text as one symbol atom.
        auto *text = static_cast<t_atom *>(data);
        // Data that is missing or is no symbol counts as an empty filter. The filter is set before
        // "selectview", which then picks the rows with it.
        jinspector_setfilter(x->inspector, text && atom_gettype(text) == A_SYM ? atom_getsym(text) : gensym(""));
        object_method(x->inspector, S("selectview"), x->currentview);
    }
    return nullptr;
}

void *updatecommandM(t_inspectorcontroller *x, symbol *name, long *handled)
{
    // Marks the command as dealt with in every case; whether it is enabled is the return value,
    // found by the enabler registered beside the command in inspectorcontroller_initclass.
    if (handled)
        *handled = 1;
    return reinterpret_cast<void *>(t_ptr_int(object_commandenabled(&x->ob, name)));
}

void patcherview_invisM(t_inspectorcontroller *x)
{
    if (!x->inspector || !x->inspector->dv)
        return;
    t_dictionary *d = nullptr;
    // The dictionary is made by the call and kept by the controller. The old one is freed only
    // once a new one has arrived, so a failed save keeps the earlier widths.
    jdataview_savecolumnwidths(x->inspector->dv, &d);
    if (!d)
        return;
    if (x->columnwidths)
        object_free(x->columnwidths);
    x->columnwidths = d;
}

void *getcommontabnameM(t_inspectorcontroller *, symbol **out)
{
    // Answers both through out and as the return value; inspector_maketab reads it through out.
    symbol *s = gensym_tr("Layout");
    if (out)
        *out = s;
    return s;
}

void *getcommontabfiltermethodM(t_inspectorcontroller *, method *out)
{
    // Goes with the tab named by "getcommontabname": the function decides, row by row, which
    // attributes that tab lists.
    auto fn = kiv::objsys::as_method(&inspectorcontroller_layoutfilter);
    if (out)
        *out = fn;
    return reinterpret_cast<void *>(fn);
}

void *matchinspecteesM(t_inspectorcontroller *x, long count, t_object **objects)
{
    // Looks up each given object anywhere in the targets, so the order does not matter: targets A,
    // B match a request for B, A. Different counts or no targets answer 0.
    long same = 0;
    if (x->targets && objects && x->targets->count == count) {
        same = 1;
        for (long i = 0; i < count && same; ++i) {
            bool found = false;
            for (long j = 0; j < count && !found; ++j)
                found = x->targets->objects[j] == objects[i];
            same = found ? 1 : 0;
        }
    }
    return reinterpret_cast<void *>(t_ptr_int(same));
}

// The inspector shown, or null once it is gone (a value edit's end asks).
void *getinspectorM(t_inspectorcontroller *x) { return x->inspector; }

void checkselectionM(t_inspectorcontroller *x, long force) { checkSelection(x, force); }

void *getfontviewM(t_inspectorcontroller *x, long, t_atom *) { return x->activeview; }

void updatelookandfeelM(t_inspectorcontroller *x)
{
    // Without a preference the fonts stay as they are; there is no fallback here as in
    // quotedSystemFont. The inspector box itself is not touched.
    symbol *font = preferences_getsym("system_fontname");
    if (!font)
        return;
    for (t_object *b : {x->tab, x->search})
        if (b)
            object_attr_setsym(jbox_get_object(b), S("fontname"), font);
}

// ---- commands ----

t_attreditor *selectedEditor(t_inspectorcontroller *x)
{
    // Null without an inspector or without a selected row; the commands below test just this one
    // result.
    return x->inspector ? jinspector_selectededitor(x->inspector) : nullptr;
}

// Puts a command's result into rv, which may be null. The commands answer 1 even if they had
// nothing to act on; undoC alone can answer -1 or the view's own result.
void answer(t_atom *rv, long n)
{
    if (rv)
        atom_setlong(rv, n);
}

long hasInspector(t_inspectorcontroller *x, symbol *) { return x->inspector ? 1 : 0; }
long hasSelectedRow(t_inspectorcontroller *x, symbol *) { return selectedEditor(x) ? 1 : 0; }

void *addattrC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (x->inspector)
        jinspector_tool_addinstance(x->inspector);
    answer(rv, 1);
    return nullptr;
}

long removeattrE(t_inspectorcontroller *x, symbol *)
{
    t_attreditor *ed = selectedEditor(x);
    return ed && jinspector_canremove(x->inspector, ed) ? 1 : 0;
}

void *removeattrC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    t_attreditor *ed = selectedEditor(x);
    // The attribute is tested here again: without a non-zero "instanceattr" it is left alone,
    // whatever the enabler said.
    if (ed && objectlist_firstattrlong(ed->list, ed->name, S("instanceattr")))
        jinspector_tool_removeinstance(x->inspector, ed);
    answer(rv, 1);
    return nullptr;
}

void *attr_revealC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (x->inspector && x->targets && x->targets->count)
        object_show(x->targets->count, x->targets->objects, nullptr);
    answer(rv, 1);
    return nullptr;
}

// The test is a template argument, so each use becomes a function with the plain enabler signature
// that class_addcommand can take.
template <long (*CAN)(t_jinspector *, t_attreditor *)>
long toolE(t_inspectorcontroller *x, symbol *)
{
    t_attreditor *ed = selectedEditor(x);
    return ed && CAN(x->inspector, ed) ? 1 : 0;
}

void *freezeC(t_inspectorcontroller *x, symbol *s, long, t_atom *, t_atom *rv)
{
    // Serves both "freeze" and "unfreeze"; the command's symbol tells which, giving 1 for the
    // first and 0 otherwise.
    if (t_attreditor *ed = selectedEditor(x))
        jinspector_tool_freeze(x->inspector, ed, s == S("freeze") ? 1 : 0);
    answer(rv, 1);
    return nullptr;
}

// The counterpart of toolE for actions: one function per tool, doing nothing if no row is
// selected.
template <void (*TOOL)(t_jinspector *, t_attreditor *)>
void *toolC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (t_attreditor *ed = selectedEditor(x))
        TOOL(x->inspector, ed);
    answer(rv, 1);
    return nullptr;
}

// Besides enabling the command this sets the menu item's check mark, so the mark is brought up to
// date whenever the menu asks.
long showattrsE(t_inspectorcontroller *x, symbol *s)
{
    if (!x->inspector)
        return 0;
    jmenu_command_setstate(s, x->inspector->attrvisible ? 1 : 0);
    return 1;
}

void *showattrsC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (x->inspector)
        s_showattrs = inspector_setattrnames(x->inspector, x->inspector->attrvisible ? 0 : 1);
    answer(rv, 1);
    return nullptr;
}

long showattrdetailsE(t_inspectorcontroller *x, symbol *s)
{
    if (!x->inspector)
        return 0;
    jmenu_command_setstate(s, x->detailsshown);
    return 1;
}

void *showattrdetailsC(t_inspectorcontroller *, symbol *, long, t_atom *, t_atom *rv)
{
    answer(rv, 1);
    return nullptr;
}

// An object's magic word is OB_MAGIC while it is a valid object; anything else is treated as no
// view.
bool liveView(t_object *v) { return v && v->o_magic == OB_MAGIC; }

long undoE(t_inspectorcontroller *x, symbol *s)
{
    // Undo and redo belong to the inspected view, not to the inspector, so that view is asked
    // whether it can carry out the command.
    if (!liveView(x->activeview))
        return 0;
    long handled = 0;
    return object_method(x->activeview, S("updatecommand"), s, &handled) ? 1 : 0;
}

void *undoC(t_inspectorcontroller *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    if (!liveView(x->activeview)) {
        answer(rv, -1);
        return nullptr;
    }
    answer(rv, long(patcherview_command(x->activeview, s, ac, av)));
    return nullptr;
}

long cutE(t_inspectorcontroller *x, symbol *)
{
    // Cutting needs a selected row and selected text within it.
    return selectedEditor(x) && object_method(x->inspector, S("textselected")) ? 1 : 0;
}

void *cutC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (selectedEditor(x))
        object_method(x->inspector, S("cut"));
    answer(rv, 1);
    return nullptr;
}

// Gets the command symbol as well, since "copy" and "copyattribute" share this enabler.
long copyE(t_inspectorcontroller *x, symbol *s) { return x->inspector ? jinspector_copy_enabled(x->inspector, s) : 0; }
long pasteE(t_inspectorcontroller *x, symbol *s) { return x->inspector ? jinspector_paste_enabled(x->inspector, s) : 0; }

void *copyC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (x->inspector)
        jinspector_copy(x->inspector);
    answer(rv, 1);
    return nullptr;
}

void *pasteC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (x->inspector)
        jinspector_paste(x->inspector);
    answer(rv, 1);
    return nullptr;
}

} // namespace

// Goes from the object to its box, from the box to its description and from that to the page's
// file name. A "+" box gives "plus.kivref.xml". A null object gives an empty string.
std::string inspector_refpagefile(t_object *object)
{
    // An inner object's box describes it; a box describes itself.
    t_object *box = nullptr;
    if (!object || object_obex_lookup(object, S("#B"), &box) != KERNEL_ERR_NONE || !box)
        box = object;
    if (!box)
        return {};
    // The page is the class's: a patcher box's description names its file,
    // and an operator's page has a name of its own ("+" is plus).
    t_object *inner = jbox_getobject(box);
    symbol *name = jbox_getdescription(box);
    if (inner && object_classname(inner) == S("jpatcher"))
        name = S("jpatcher");
    symbol *page = object_refpage_objname2objname(name);
    return std::string(page && page->name ? page->name : "") + ".kivref.xml";
}

namespace {

void *attr_refC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    t_attreditor *ed = selectedEditor(x);
    t_object *first = ed ? attreditor_firstobject(ed) : nullptr;
    t_object *kiv = kivObject();
    if (first && kiv) {
        // The kiv object is asked to show three things in order: the page's file name, the word
        // "reference", and the attribute's name, which picks the place on the page.
        const std::string page = inspector_refpagefile(first);
        t_atom av[3];
        atom_setsym(av, gensym(page.c_str()));
        atom_setsym(av + 1, S("reference"));
        atom_setsym(av + 2, ed->name);
        object_method_typed(kiv, S("showdoc"), 3, av, nullptr);
    }
    answer(rv, 1);
    return nullptr;
}

void *makeselectedattrC(t_inspectorcontroller *x, symbol *, long, t_atom *, t_atom *rv)
{
    t_attreditor *ed = selectedEditor(x);
    t_object *first = ed ? attreditor_firstobject(ed) : nullptr;
    t_object *box = nullptr;
    if (first && object_obex_lookup(first, S("#B"), &box) != KERNEL_ERR_NONE)
        box = nullptr;
    if (ed && x->activeview) {
        jbox_quickref_makeobject(box, x->activeview, 0, ed->name);
        // After the new object is made the selection is set to the inspected box, or to nothing if
        // the object has no box, so the inspector stays with what it was showing.
        t_atom a;
        atom_setobj(&a, box);
        object_attr_setvalueof(x->activeview, S("selectedboxes"), box ? 1 : 0, &a);
    }
    answer(rv, 1);
    return nullptr;
}

// ---- construction and freeing ----

void *controllerNew()
{
    // Sets each field itself; a new field in the struct needs its starting value here. perwindow
    // and holder get their real values from inspectorcontroller_setup.
    auto *x = static_cast<t_inspectorcontroller *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->targets = nullptr;
    x->windowpatcher = x->windowview = x->activeview = x->holder = x->tab = x->search = nullptr;
    x->inspector = nullptr;
    x->currentview = 0;
    // Height of the row with the tab bar and search field; the same value goes to the makers and
    // to layout, so that the inspector starts right below the bar.
    x->barheight = 23.0;
    x->columnwidths = nullptr;
    x->perwindow = 0;
    // Both start clear: a view that is neither dragging nor inside a
    // transaction sends no end notice, so set flags would never clear.
    x->dragging = 0;
    x->intransaction = 0;
    x->checkpending = 0;
    x->detailsshown = 0;
    x->dying = 0;
    x->kivobject = kivObject();
    if (x->kivobject)
        object_attach_byptr_register(x, x->kivobject, CLASS_NOBOX);
    return x;
}

void controllerFree(t_inspectorcontroller *x)
{
    // Leaves the table first, so that no lookup finds a controller being taken apart. Everything
    // watched is detached before it is freed, which keeps "free" notices from coming back to this
    // object.
    leaveTable(x);
    detachFrom(x, x->activeview);
    x->activeview = nullptr;
    detachFrom(x, x->windowview);
    x->windowview = nullptr;
    if (t_object *p = x->windowpatcher) {
        detachFrom(x, p);
        x->windowpatcher = nullptr;
        x->inspector = nullptr;
        x->tab = x->search = nullptr;
        // The view may name this controller as its owner. The link is cut before the patcher is
        // freed, so the view does not reach back into a controller that is going away.
        if (t_object *v = firstView(p); v && object_attr_getobj(v, S("owner")) == &x->ob)
            object_attr_setobj(v, S("owner"), nullptr);
        object_free(p);
    }
    if (x->targets) {
        objectlist_free(x->targets);
        x->targets = nullptr;
    }
    if (x->columnwidths) {
        object_free(x->columnwidths);
        x->columnwidths = nullptr;
    }
    detachFrom(x, x->kivobject);
    x->kivobject = nullptr;
    // From here on setup requests for the single controller find null and return null.
    if (x == s_single)
        s_single = nullptr;
}

// Preferences: the window rectangle and two longs.
t_atom_long rectGet(void *, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    // The caller's array is used if it holds at least four atoms; otherwise a new one is allocated
    // and handed to the caller.
    if (!*av || *ac < 4) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom) * 4)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 4;
    for (int i = 0; i < 4; ++i)
        atom_setfloat(*av + i, s_rect[i]);
    return KERNEL_ERR_NONE;
}

t_atom_long rectSet(void *, void *, long ac, t_atom *av)
{
    // Fewer than four values are refused as a whole, so the rectangle is not left half changed.
    if (ac < 4 || !av)
        return KERNEL_ERR_GENERIC;
    for (int i = 0; i < 4; ++i)
        s_rect[i] = atom_getfloat(av + i);
    return KERNEL_ERR_NONE;
}

// The variable's address is the template argument, so s_tab and s_showattrs each get an accessor
// with the plain signature and no data pointer.
template <t_atom_long *V>
t_atom_long longGet(void *, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    if (!*av || *ac < 1) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom))));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    atom_setlong(*av, *V);
    return KERNEL_ERR_NONE;
}

template <t_atom_long *V>
t_atom_long longSet(void *, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    *V = atom_getlong(av);
    return KERNEL_ERR_NONE;
}

// On the kiv object's class; a start-up that makes that class after the
// inspector classes gets them with the first setup.
void definePreferences()
{
    // Set only after the definitions were made. Until the preferences class exists a call does
    // nothing and a later one tries again; after that calls cost just this test. The three callers
    // can therefore call it freely.
    static bool defined = false;
    if (defined || !preferences_class())
        return;
    auto M = [](auto f) { return kiv::objsys::as_method(f); };
    preferences_define("inspectorwindow_rect", "atom", "Inspector Location", "rect", "Inspector", 0, M(rectGet),
                       M(rectSet), PREFERENCES_FLAG_INVISIBLE);
    preferences_define("inspector_tab", "long", "Inspector Tab", nullptr, "Inspector", 0, M(longGet<&s_tab>),
                       M(longSet<&s_tab>), PREFERENCES_FLAG_INVISIBLE);
    preferences_define("inspector_showattrs", "long", "Inspector Show Attribute Names", nullptr, "Inspector", 0,
                       M(longGet<&s_showattrs>), M(longSet<&s_showattrs>), PREFERENCES_FLAG_INVISIBLE);

    defined = true;
}

} // namespace

// ---- operations ----

long inspector_setattrnames(t_jinspector *insp, long visible)
{
    if (!insp)
        return 0;
    // Any non-zero value becomes 1, and the value kept is returned, so the caller can store it.
    // The rows are shown again for the change to appear.
    insp->attrvisible = visible ? 1 : 0;
    jinspector_show(insp);
    return insp->attrvisible;
}

long inspectorcontroller_layoutfilter(t_jinspector *, t_attreditor *ed)
{
    // Decides what the "Layout" tab lists: attributes of the box itself, except the four names
    // below. A box attribute such as "fontsize" gives 1, "varname" gives 0.
    if (!ed || !ed->boxattr)
        return 0;
    for (const char *n : {"ignoreclick", "varname", "hint", "annotation"})
        if (ed->name == S(n))
            return 0;
    return 1;
}

// Null before inspectorcontroller_initclass has run and after the single controller was freed.
t_object *inspectorcontroller_single() { return s_single ? &s_single->ob : nullptr; }

void inspectorcontroller_initclass()
{
    // A second call does nothing. If class_new fails, s_class stays null and setup refuses
    // requests.
    if (s_class)
        return;
    t_class *c = class_new("inspectorcontroller", kiv::objsys::as_method(controllerNew),
                           kiv::objsys::as_method(controllerFree), sizeof(t_inspectorcontroller), nullptr, 0);
    if (!c)
        return;
    auto M = [](auto f) { return kiv::objsys::as_method(f); };
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(updatecommandM), "updatecommand", A_CANT, 0);
    class_addmethod(c, M(patcherview_invisM), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, M(getcommontabnameM), "getcommontabname", A_CANT, 0);
    class_addmethod(c, M(getcommontabfiltermethodM), "getcommontabfiltermethod", A_CANT, 0);
    class_addmethod(c, M(matchinspecteesM), "matchinspectees", A_CANT, 0);
    class_addmethod(c, M(getfontviewM), "getfontview", A_CANT, 0);
    class_addmethod(c, M(getinspectorM), "getinspector", A_CANT, 0);
    class_addmethod(c, M(checkselectionM), "checkselection", A_CANT, 0);
    class_addmethod(c, M(updatelookandfeelM), "updatelookandfeel", A_CANT, 0);
    struct Command {
        const char *name;
        method cmd, enabler;
    };
    // One row per command: its name, the function that carries it out and the one that says
    // whether it is enabled. Rows sharing a function, such as "undo" and "redo", rely on the
    // command symbol passed to it.
    const Command commands[] = {
        {"addattr", M(addattrC), M(hasInspector)},
        {"removeattr", M(removeattrC), M(removeattrE)},
        {"attr_reveal", M(attr_revealC), M(hasInspector)},
        {"freeze", M(freezeC), M(toolE<jinspector_canfreeze>)},
        {"unfreeze", M(freezeC), M(toolE<jinspector_canunfreeze>)},
        {"showattrs", M(showattrsC), M(showattrsE)},
        {"showattrdetails", M(showattrdetailsC), M(showattrdetailsE)},
        {"undo", M(undoC), M(undoE)},
        {"redo", M(undoC), M(undoE)},
        {"cut", M(cutC), M(cutE)},
        {"copy", M(copyC), M(copyE)},
        {"copyattribute", M(copyC), M(copyE)},
        {"paste", M(pasteC), M(pasteE)},
        {"attr_ref", M(attr_refC), M(hasSelectedRow)},
        {"makeselectedattr", M(makeselectedattrC), M(hasSelectedRow)},
        {"revert", M(toolC<jinspector_tool_revert>), M(toolE<jinspector_canrevert>)},
        {"setdefault", M(toolC<jinspector_tool_default>), M(toolE<jinspector_candefault>)},
        {"setnameddefault", M(toolC<jinspector_tool_settonamedvalue>), M(toolE<jinspector_cannameddefault>)},
        {"setfrozen", M(toolC<jinspector_tool_settofrozenvalue>), M(toolE<jinspector_canfrozen>)},
    };
    for (const Command &k : commands)
        class_addcommand(c, k.cmd, k.enabler, nullptr, k.name);
    class_register(CLASS_NOBOX, c);
    // The class must be registered and s_class set before the single controller is made below,
    // because controllerNew allocates from s_class.
    s_class = c;
    if (!s_perwindow)
        s_perwindow = new std::unordered_map<t_object *, t_inspectorcontroller *>;

    definePreferences();

    s_single = static_cast<t_inspectorcontroller *>(object_new(CLASS_NOBOX, S("inspectorcontroller")));
}

// Makes the controller show the given boxes of view and returns it, without bringing a window to
// the front; inspectorcontroller_vis does that. A count of 0 empties the inspector. Returns null
// if there is no class or no controller.
t_object *inspectorcontroller_setup(t_object *view, long count, t_atom *boxes, long perwindow)
{
    if (!s_class)
        return nullptr;
    if (!boxes)
        count = 0;
    t_object *holder = nullptr;
    if (view)
        object_method(view, S("getholder"), &holder);
    t_inspectorcontroller *x = nullptr;
    // A per-window controller is made on the first request for a holder and found in the table
    // afterwards. The table exists whenever s_class is set.
    if (perwindow) {
        x = perWindowFor(holder);
        if (!x) {
            x = static_cast<t_inspectorcontroller *>(object_new(CLASS_NOBOX, S("inspectorcontroller")));
            if (!x)
                return nullptr;
            x->perwindow = 1;
            x->holder = holder;
            (*s_perwindow)[holder] = x;
        }
    } else {
        x = s_single;
    }
    if (!x)
        return nullptr;
    definePreferences();
    if (!x->kivobject && (x->kivobject = kivObject()))
        object_attach_byptr_register(x, x->kivobject, CLASS_NOBOX); // made after the class
    // The boxes are already shown in this order, so the inspector stays as it is, with its
    // selected row and tab. An empty request does not stop here and goes on to clear.
    if (count > 0 && sameTargets(x, count, boxes))
        return &x->ob;

    // The old boxes go first, while their patcher still exists and before the target list they
    // were built from is freed.
    freeBoxes(x);
    x->holder = holder;
    // Registered only when the view changes, so that one view does not get the controller as a
    // client twice.
    if (view != x->activeview) {
        detachFrom(x, x->activeview);
        x->activeview = view;
        if (view)
            object_attach_byptr_register(x, view, CLASS_NOBOX);
    }
    // The patcher is made once and reused for later selections. After it was closed notifyM has
    // cleared the pointer, and a new one opens at the remembered place.
    if (!x->windowpatcher) {
        const t_rect r = defaultRect();
        x->windowpatcher = inspector_makepatcher(&x->ob, &r, S("inspectorwindow"));
    }
    if (x->targets) {
        objectlist_free(x->targets);
        x->targets = nullptr;
    }
    if (count > 0) {
        x->targets = objectlist_new_fromatoms(count, boxes, 0);
        const t_jrgba white{1, 1, 1, 1};
        // The arguments reserve one bar's height through toprow and none through tabrow, so the
        // inspector starts at y 23, below the bar made next.
        x->inspector =
            inspector_makeinspector(&x->ob, x->windowpatcher, x->targets, &white, 1, x->barheight, 0, s_showattrs, 1);
        if (t_jinspector *insp = x->inspector) {
            object_attr_setchar(insp, S("objtype"), 1);
            object_attr_setchar(insp, S("showsaveable"), 1);
            object_attr_setlong(insp, S("top_inset"), 0);
            object_attr_setlong(insp, S("bottom_inset"), 0);
            object_attr_setparse(insp, S("brgba"), "1 1 1 1.");
            // Has to be set before chooseTab, which goes by this flag when it looks for a
            // remembered tab.
            object_attr_setchar(insp, S("savelasttab"), 1);
        }
        inspector_maketab(&x->ob, x->windowpatcher, x->inspector, "", x->barheight, &x->tab, &x->search);
        // The objects inside the boxes send the "activetab" and "searchtext" notices. Registering
        // comes before chooseTab, so that its choice reaches notifyM and currentview follows.
        for (t_object *b : {x->tab, x->search})
            if (b)
                object_attach_byptr_register(x, jbox_get_object(b), CLASS_BOX);
        chooseTab(x);
        if (x->windowpatcher) {
            symbol *name = x->targets ? objectlist_objectname(x->targets) : nullptr;
            // For a target named "button" the title reads "button inspector", with the last word
            // translated.
            std::string title = std::string(name && name->name ? name->name : "") + " " + gensym_tr("inspector")->name;
            object_attr_setsym(x->windowpatcher, S("title"), gensym(title.c_str()));
        }
        if (x->columnwidths && x->inspector && x->inspector->dv)
            jdataview_restorecolumnwidths(x->inspector->dv, x->columnwidths);
    } else {
        // With no boxes the window stays, under its plain title.
        if (x->windowpatcher)
            object_attr_setsym(x->windowpatcher, S("title"), gensym_tr("inspector"));
        jclue_clear();
    }
    return &x->ob;
}

// Brings the controller's inspector on screen, in its own window or in the drawer, and gives it
// the keyboard focus. A non-zero focus also opens "varname" for editing. Returns the view used, or
// null.
t_object *inspectorcontroller_vis(t_object *controller, long focus)
{
    t_inspectorcontroller *x = asController(controller);
    if (!x)
        return nullptr;
    if (t_object *p = x->windowpatcher) {
        if (!x->perwindow) {
            object_attr_setchar(p, S("statusbarvisible"), 1);
            // The view is read after "ownervis", since showing the patcher may be what creates it.
            // If it is a new one, the controller moves its registration over to it.
            object_method(p, S("ownervis"), &x->ob);
            t_object *view = firstView(p);
            if (view != x->windowview) {
                detachFrom(x, x->windowview);
                x->windowview = view;
                if (view)
                    object_attach_byptr_register(x, view, CLASS_NOBOX);
            }
            object_method_parse(p, S("window"), "constraincontent 310 280 3000 3000", nullptr);
        } else {
            // The drawer's view is made once and kept for later calls until a "free" notice clears
            // the pointer.
            if (!x->windowview) {
                t_atom av[2];
                atom_setobj(av, p);
                atom_setsym(av + 1, gensym(""));
                x->windowview = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("patcherview"), 2, av));
                if (x->windowview) {
                    object_attr_setobj(x->windowview, S("owner"), &x->ob);
                    object_attr_setchar(x->windowview, S("statusbarvisible"), 1);
                    object_attach_byptr_register(x, x->windowview, CLASS_NOBOX);
                }
            }
            // The inspected view may be nested inside another; the drawer belongs to the outermost
            // one, so the root view is asked to open it.
            t_object *root = nullptr;
            if (x->activeview)
                object_method(x->activeview, S("rootpatcherview"), &root);
            if (root && x->windowview)
                object_method(root, S("opendrawerwithpatcherview"), x->windowview);
        }
        // Comes after the branches above, as inspector_resized does nothing until the patcher has
        // a view.
        layout(x);
    }
    if (t_jinspector *insp = x->inspector) {
        jbox_grabfocus(&insp->box.b_ob);
        if (focus) {
            // Index 3 is the last tab, g_insp.all. It is chosen first because the "Layout" tab's
            // filter leaves "varname" out, and the row has to be listed before it can be edited.
            if (x->tab)
                object_method(jbox_get_object(x->tab), S("int"), 3L);
            object_method(insp, S("editattr"), S("varname"), 0L);
        }
    }
    return x->windowview;
}

// ---- the patcher view's inspector requests ----

namespace {

// With boxes the single controller is set up and shown. Without boxes a separate "singleinspector"
// opens on the view's patcher, and focus plays no part.
void viewInspector(t_object *view, long ac, t_atom *av, long focus)
{
    if (!view)
        return;
    if (ac > 0 && av) {
        if (t_object *c = inspectorcontroller_setup(view, ac, av, 0))
            inspectorcontroller_vis(c, focus);
        return;
    }
    // No boxes: the inspector of the view's own patcher.
    auto *patcher = static_cast<t_object *>(object_attr_getobj(view, S("patcher")));
    if (!patcher)
        return;
    t_atom a;
    atom_setobj(&a, patcher);
    if (auto *w = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("singleinspector"), 1, &a)))
        object_attr_setchar(w, S("canshowattrs"), 1);
}

} // namespace

void patcherview_inspector(t_object *view, symbol *, long ac, t_atom *av) { viewInspector(view, ac, av, 0); }
// Differs from the request above only in focus: the inspector opens with "varname" ready for
// editing.
void patcherview_nameinspector(t_object *view, symbol *, long ac, t_atom *av) { viewInspector(view, ac, av, 1); }
