// The patcher class's attributes, in registration order, with the getters
// and setters that do more than store a value.
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>
#include "kiv/atom.h"
#include "kiv/jpatcherwindow.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictfiles.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/jpatcherwindow.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/patchercompanions.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/jpatcher_notify_private.h"
#include "jpatcherlib/model/attr_answer.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

using X = t_jpatcher;

symbol *symOf(const char *s) { return gensym(s); }

template <typename F>
method asMethod(F *f)
{
    // The cast goes through void (*)() because the attribute calls take one untyped method
    // pointer. Nothing checks the signature any more, so each getter and setter must keep the
    // parameter list its attribute is called with.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Guards s_boguscolor, which is one colour shared by all patchers rather than a field of each.
std::mutex s_boguslock;
t_jrgba s_boguscolor{0.73, 0.62, 0.52, 0.35};

using kiv::attranswer::one;

// Hands out room for n atoms and forces *ac to n, so a rectangle reports 4. Null means that a
// pointer was missing or that no array came back; the getters turn that into -1.
t_atom *many(long n, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc_array(n, ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return nullptr;
    *ac = n;
    return *av;
}

void notify(X *x, const char *what) { jpatcher_patchernotify(&x->ob, symOf(what)); }

using kiv::attranswer::getLong;
using kiv::attranswer::getObj;
using kiv::attranswer::getSym;

// ---- accessors ----

t_atom_long lockedGet(X *, void *, long *ac, t_atom **av) { return getLong(ac, av, 1); }
// Accepts a write, changes nothing and reports success, so setting "locked", "filename" or "dirty"
// by attribute is no error.
t_atom_long ignoreSet(X *, void *, long, t_atom *) { return 0; }
t_atom_long dirtyGet(X *, void *, long *ac, t_atom **av) { return getLong(ac, av, 0); }

// The first view's own state wins over the stored field, which answers only while the patcher has
// no view. zoomfactorGet follows the same order.
t_atom_long presentationGet(X *x, void *, long *ac, t_atom **av)
{
    if (t_object *v = jpatcher_getfirstview(&x->ob))
        return getLong(ac, av, object_attr_getchar(v, sym<"presentation">()) ? 1 : 0);
    return getLong(ac, av, x->presentation);
}

t_atom_long presentationSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // The value is reduced to on or off first: 0 switches presentation off, 5 counts as 1.
    jpatcher_setpresentation(&x->ob, atom_getlong(av) != 0);
    return 0;
}

// A call without a value is no error here, unlike in most setters below: the field keeps its
// value, the redraw notice still goes out and the result is 0.
t_atom_long openinpresentationSet(X *x, void *, long ac, t_atom *av)
{
    if (ac >= 1 && av)
        x->openinpresentation = char(atom_getlong(av));
    notify(x, "redraw");
    return 0;
}

// Foreground and background counts add up to the full count: with five objects, two of them
// background boxes, which = 0, 1 and 2 give 5, 3 and 2. A missing list counts as 0.
long countBoxes(X *x, int which) // 0 all, 1 foreground, 2 background
{
    long n = 0;
    if (!x->boxlist)
        return 0;
    for (t_object *o : kiv::box::snapshot<t_object>(x->boxlist)) {
        // The class is checked before the cast because only a real box has the t_jbox layout; any
        // other object in the list counts as foreground.
        bool bg = class_is_box(object_class(o)) && reinterpret_cast<t_jbox *>(o)->background;
        // For which = 1 the inner test is false, so it matches where bg is false; for which = 2 it
        // is true and matches where bg is true.
        n += which == 0 || (which == 2) == bg;
    }
    return n;
}

t_atom_long countGet(X *x, void *, long *ac, t_atom **av) { return getLong(ac, av, countBoxes(x, 0)); }
t_atom_long fgcountGet(X *x, void *, long *ac, t_atom **av) { return getLong(ac, av, countBoxes(x, 1)); }
t_atom_long bgcountGet(X *x, void *, long *ac, t_atom **av) { return getLong(ac, av, countBoxes(x, 2)); }
t_atom_long numviewsGet(X *x, void *, long *ac, t_atom **av) { return getLong(ac, av, jpatcher_getnumviews(&x->ob)); }
t_atom_long numwindowviewsGet(X *x, void *, long *ac, t_atom **av)
{
    return getLong(ac, av, jpatcher_getnumwindowviews(&x->ob));
}
t_atom_long firstobjectGet(X *x, void *, long *ac, t_atom **av) { return getObj(ac, av, jpatcher_getfirstobject(&x->ob)); }
t_atom_long lastobjectGet(X *x, void *, long *ac, t_atom **av) { return getObj(ac, av, jpatcher_getlastobject(&x->ob)); }
t_atom_long firstlineGet(X *x, void *, long *ac, t_atom **av)
{
    // The size is checked before index 0 is read, so a missing or empty line list answers a null
    // object.
    void *l = (x->linelist && linklist_getsize(x->linelist) > 0) ? linklist_getindex(x->linelist, 0) : nullptr;
    return getObj(ac, av, l);
}
t_atom_long firstviewGet(X *x, void *, long *ac, t_atom **av) { return getObj(ac, av, jpatcher_getfirstview(&x->ob)); }

// All atoms given are joined into one text, so a title of several words needs no quoting. Without
// arguments, or when the conversion fails, the title becomes the empty symbol.
t_atom_long titleSet(X *x, void *, long ac, t_atom *av)
{
    symbol *title = sym<"">();
    if (ac > 0 && av) {
        long size = 0;
        char *text = nullptr;
        if (atom_gettext(ac, av, &size, &text, 2) == KERNEL_ERR_NONE && text) {
            if (std::strlen(text) > 511)
                text[511] = 0; // at most 511 bytes, as the name table allows
            // The symbol has to be made before the next line frees the text buffer.
            title = gensym(text);
            sysmem_freeptr(text);
        }
    }
    x->title = title;
    // Sent after the field is stored, so whoever reacts to the notice reads the new title.
    notify(x, "title");
    return 0;
}

// Null and the empty symbol both count as unset. The comparison is by address, which works because
// equal texts share one symbol.
bool empty(symbol *s) { return !s || s == sym<"">(); }

// Looks for a title in three places: the associated object's "titleassoc" answer, the patcher's
// own title, then its name. An object without that method, or one that answers null or an empty
// name, falls through to the next.
t_atom_long fulltitleGet(X *x, void *, long *ac, t_atom **av)
{
    // The associated object may title the patcher it shows.
    if (x->assocobject && object_getmethod(x->assocobject, sym<"titleassoc">()))
        if (auto *t = static_cast<symbol *>(object_method(x->assocobject, sym<"titleassoc">(), x)); t && *t->name)
            return getSym(ac, av, t);
    return getSym(ac, av, empty(x->title) ? x->name : x->title);
}

// A patcher without a file name answers its title instead, so a non-empty result does not prove
// that a file exists.
t_atom_long filenameGet(X *x, void *, long *ac, t_atom **av)
{
    return getSym(ac, av, empty(x->filename) ? x->title : x->filename);
}

// Builds a full path only from a negative pathid together with a file name. In every other case,
// and when the conversion fails, the bare file name comes back, or the empty symbol when that is
// null; callers never get null from here.
symbol *filepathOf(X *x)
{
    if (x->pathid < 0 && !empty(x->filename)) {
        char buf[4096];
        if (path_topathname(short(x->pathid), x->filename->name, buf) == 0)
            return gensym(buf);
    }
    return x->filename ? x->filename : sym<"">();
}

t_atom_long filepathGet(X *x, void *, long *ac, t_atom **av) { return getSym(ac, av, filepathOf(x)); }
t_atom_long volGet(X *x, void *, long *ac, t_atom **av) { return getLong(ac, av, x->pathid); }

// Climbs from the patcher through its parents until one has a file path. For a patcher two levels
// inside a saved one, with no file name on either inner level, the first two lookups are empty and
// the third gives the outer patcher's path.
t_atom_long savefilepathGet(X *x, void *, long *ac, t_atom **av)
{
    symbol *s = filepathOf(x);
    t_object *p = &x->ob;
    // The depth limit ends the climb even if the parent links should form a ring; the parent == p
    // test below catches only a patcher that is its own parent.
    for (int depth = 0; empty(s) && depth < 4096; ++depth) {
        X *px = reinterpret_cast<X *>(p);
        // A patcher that sits in no box has nothing above it to ask, so the climb ends with what
        // was found so far.
        if (!px->box)
            break;
        t_object *parent = jpatcher_get_parentpatcher(p);
        // The class name is compared before the parent is cast to a patcher, as filepathOf reads
        // patcher fields straight from the struct.
        if (!parent || parent == p || object_classname(parent) != sym<"jpatcher">())
            break;
        p = parent;
        s = filepathOf(reinterpret_cast<X *>(p));
    }
    return getSym(ac, av, s);
}

// Converts the pathid alone, without the patcher's file name. A pathid of zero or above, or a
// failed conversion, answers the empty symbol.
t_atom_long pathnameGet(X *x, void *, long *ac, t_atom **av)
{
    symbol *s = sym<"">();
    if (x->pathid < 0) {
        char buf[4096];
        if (path_topathname(short(x->pathid), "", buf) == 0)
            s = gensym(buf);
    }
    return getSym(ac, av, s);
}

t_atom_long noeditGet(X *x, void *, long *ac, t_atom **av)
{
    // Derived, not just read: an abstraction with modificationallowed at 0 reports 1 even when its
    // own noedit flag is 0.
    return getLong(ac, av, (x->noedit || (x->isabstraction && !x->modificationallowed)) ? 1 : 0);
}

// Works in one direction only. A value of 0 is refused with -1, so this attribute can forbid
// editing but not allow it again.
t_atom_long noeditSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_getlong(av) == 0)
        return -1;
    jpatcher_setnoedit(&x->ob, 1);
    return 0;
}

t_atom_long collectiveSet(X *x, void *, long ac, t_atom *av)
{
    // Only an atom of object type gets through; numbers and symbols are refused and leave the
    // current collective in place.
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return -1;
    // Referenced through jpatcher_setcoll, so the collective outlives the pointer.
    return jpatcher_setcoll(&x->ob, static_cast<t_object *>(atom_getobj(av)));
}

t_atom_long bglockedSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // Stored as exactly 0 or 1, and before the notice, so that listeners see the new state.
    x->bglocked = atom_getlong(av) ? 1 : 0;
    notify(x, "bglocked");
    return 0;
}

t_atom_long rectGet(X *x, void *, long *ac, t_atom **av)
{
    // Starts from defrect, which stays the answer when there is no view or when the view cannot
    // give its rectangle.
    double r[4] = {x->defrect[0], x->defrect[1], x->defrect[2], x->defrect[3]};
    if (t_object *v = jpatcher_getfirstview(&x->ob)) {
        t_rect vr;
        if (patcherview_get_rect(v, &vr) == KERNEL_ERR_NONE)
            r[0] = vr.x, r[1] = vr.y, r[2] = vr.width, r[3] = vr.height;
    }
    t_atom *a = many(4, ac, av);
    if (!a)
        return -1;
    for (int i = 0; i < 4; ++i)
        atom_setfloat(a + i, r[i]);
    return 0;
}

// The counterpart of rectGet. With a view open only the view is moved and defrect keeps its old
// value; without one, 100 120 640 480 goes into defrect and is what rectGet then reports. Fewer
// than four values change nothing.
t_atom_long rectSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 4 || !av)
        return -1;
    double r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = atom_getfloat(av + i);
    if (t_object *v = jpatcher_getfirstview(&x->ob)) {
        t_rect vr{r[0], r[1], r[2], r[3]};
        patcherview_set_rect(v, &vr);
        return 0;
    }
    std::memcpy(x->defrect, r, sizeof r);
    return 0;
}

t_atom_long openrectSet(X *x, void *, long ac, t_atom *av) { return jpatcher_setopenrect(&x->ob, ac, av); }

// Without a value the width stays as it is, yet the redraw notice is sent and the call succeeds.
t_atom_long devicewidthSet(X *x, void *, long ac, t_atom *av)
{
    if (ac >= 1 && av)
        x->devicewidth = atom_getfloat(av);
    notify(x, "redraw");
    return 0;
}

t_atom_long parentpatcherGet(X *x, void *, long *ac, t_atom **av)
{
    return getObj(ac, av, jpatcher_get_parentpatcher(&x->ob));
}
t_atom_long toppatcherGet(X *x, void *, long *ac, t_atom **av) { return getObj(ac, av, jpatcher_get_toppatcher(&x->ob)); }
t_atom_long kivclassGet(X *x, void *, long *ac, t_atom **av) { return getSym(ac, av, object_classname(&x->ob)); }
// The type of the answer depends on the case: a symbol with the parent's class name, or a null
// object for a patcher without a parent.
t_atom_long parentclassGet(X *x, void *, long *ac, t_atom **av)
{
    t_object *p = jpatcher_get_parentpatcher(&x->ob);
    if (!p)
        return getObj(ac, av, nullptr);
    return getSym(ac, av, object_classname(p));
}

t_atom_long filetypeGet(X *x, void *, long *ac, t_atom **av) { return getSym(ac, av, jpatcher_getfiletype(&x->ob)); }

// The embedproject flag decides who owns the old project. An embedded one belongs to the patcher
// and is freed when replaced; any other is only referred to and gets detached. Every project taken
// on here is stored as not embedded.
t_atom_long projectSet(X *x, void *, long ac, t_atom *av)
{
    // Opening a device's own item names the project it already embeds: it
    // stays embedded, so it is still freed and saved with the patcher.
    if (x->project && x->embedproject && ac >= 1 && av && atom_gettype(av) == A_OBJ &&
        atom_getobj(av) == x->project)
        return 0;
    // Undoes the attachment made further down for a project that is only referred to, before the
    // pointer to it is cleared.
    if (x->project && !x->embedproject)
        object_detach_byptr(x, x->project);
    if (!x->embedproject)
        x->project = nullptr;
    // An empty or non-object argument ends here. A project that was only referred to is gone by
    // now, while an embedded one is still in place.
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ || !atom_getobj(av))
        return 0;
    auto *p = static_cast<t_object *>(atom_getobj(av));
    // Reached with an embedded project only when another object takes its place; freeing it here
    // matters because the pointer is overwritten just below.
    if (x->project && x->embedproject && x->project != p)
        object_free(x->project);
    x->embedproject = 0;
    x->project = p;
    // Attached so that the patcher hears of the project's notifications; the detach above must
    // stay paired with this.
    object_attach_byptr_register(x, p, sym<"nobox">());
    // Written straight to the field, so neither the "toolbarid" notice nor the status bar rule of
    // toolbaridSet applies.
    x->toolbarid = sym<"projectpatcher">();
    return 0;
}

t_atom_long bgcolorSet(X *x, void *, long ac, t_atom *av)
{
    t_jrgba rgba;
    atomstojrgba(ac, av, &rgba);
    jpatcher_setbgcolor(&x->ob, &rgba);
    return 0;
}

// Three or four numbers (alpha 1 with three); fewer leave the colour.
void readColor(t_jrgba &c, long ac, t_atom *av)
{
    // A null array or a short list returns before c is touched, so callers can pass the live field
    // itself.
    if (!av || ac < 3)
        return;
    atomstojrgba(ac, av, &c);
}

// One setter body for every colour field; the field and the notice to send are fixed at compile
// time. The notice goes out even when too few numbers left the colour as it was.
template <t_jrgba X::*Field, const char *What>
t_atom_long colorSet(X *x, void *, long ac, t_atom *av)
{
    readColor(x->*Field, ac, av);
    notify(x, What);
    return 0;
}

// Patch line colours are announced to each line in the list instead of through a patcher notice,
// since it is the lines that are drawn with them.
template <t_jrgba X::*Field>
t_atom_long cordColorSet(X *x, void *, long ac, t_atom *av)
{
    readColor(x->*Field, ac, av);
    if (x->linelist) {
        for (t_jpatchline *l : kiv::box::snapshot<t_jpatchline>(x->linelist))
            jpatchline_notifychanged(l);
    }
    return 0;
}

// Named arrays, because a string literal cannot be a template argument; constexpr objects at
// namespace scope can.
constexpr char kRedraw[] = "redraw";
constexpr char kBgcolor[] = "bgcolor";

t_atom_long boguscolorGet(X *, void *, long *ac, t_atom **av)
{
    t_atom *a = many(4, ac, av);
    if (!a)
        return -1;
    t_jrgba c;
    // Copied out under the lock in one go, so the four numbers belong to the same colour even if
    // another thread is setting it.
    jpatcher_getboguscolor(&c);
    atom_setfloat(a, c.red), atom_setfloat(a + 1, c.green), atom_setfloat(a + 2, c.blue), atom_setfloat(a + 3, c.alpha);
    return 0;
}

// Sets the shared colour, so the change holds for all patchers, while the redraw notice goes to
// this one.
t_atom_long boguscolorSet(X *x, void *, long ac, t_atom *av)
{
    {
        // The lock ends with this block, before the notice. The mutex is not recursive, so a
        // listener that read the colour back while it was held would hang.
        std::lock_guard<std::mutex> lock(s_boguslock);
        readColor(s_boguscolor, ac, av);
    }
    notify(x, "redraw");
    return 0;
}

t_atom_long gridsizeSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // A single number makes a square grid: 15 gives 15 by 15, while 15 20 gives 15 across and 20
    // down.
    double gx = atom_getfloat(av), gy = ac >= 2 ? atom_getfloat(av + 1) : gx;
    jpatcher_setgridsize(&x->ob, gx, gy);
    return 0;
}

// Shared by both scroll bar attributes. The value is stored as 0 or 1 and announced under the
// attribute's own name.
template <char X::*Field, const char *What>
t_atom_long scrollSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    x->*Field = atom_getlong(av) ? 1 : 0;
    notify(x, What);
    return 0;
}
constexpr char kHscroll[] = "enablehscroll";
constexpr char kVscroll[] = "enablevscroll";

t_atom_long boxanimatetimeSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    t_atom_long v = atom_getlong(av);
    // Limited to 0 to 10000 before the cast to 32 bits: -5 becomes 0 and 25000 becomes 10000, and
    // a huge value cannot wrap round into the range.
    x->boxanimatetime = t_int32(v < 0 ? 0 : v > 10000 ? 10000 : v);
    return 0;
}

t_atom_long statusbarvisibleSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    t_atom_long v = atom_getlong(av);
    // Only 0, 1 and 2 are kept; anything else becomes 0 rather than the nearest limit, so 3 gives
    // 0, not 2. Testing before the cast to char keeps 257 from turning into 1.
    x->statusbarvisible = char(v >= 0 && v <= 2 ? v : 0);
    return 0;
}

t_atom_long toolbarvisibleSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    x->toolbarvisible = atom_getlong(av) ? 1 : 0;
    return 0;
}

t_atom_long toolbaridSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // An atom that is not a symbol counts as no id, and the empty symbol is stored for it.
    symbol *id = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    symbol *stored = id ? id : sym<"">();
    // The status bar is touched only when the id really changes, but the notice below is sent on
    // every valid call, even with the same id.
    if (stored != x->toolbarid) {
        x->toolbarid = stored;
        // No toolbar registry here: only a null id is known to lack a status bar.
        if (empty(id) && x->statusbarvisible == 2)
            x->statusbarvisible = 0;
    }
    notify(x, "toolbarid");
    return 0;
}

t_atom_long zoomfactorGet(X *x, void *, long *ac, t_atom **av)
{
    t_atom *a = one(ac, av);
    if (!a)
        return -1;
    t_object *v = jpatcher_getfirstview(&x->ob);
    // With a view open its own zoom is reported; the stored factor answers only without one.
    atom_setfloat(a, v ? object_attr_getfloat(v, sym<"zoomfactor">()) : x->zoomfactor);
    return 0;
}

t_atom_long zoomfactorSet(X *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    jpatcher_setzoomfactor(&x->ob, atom_getfloat(av));
    return 0;
}

// "tags", "digest", "description": the first symbol given, the empty symbol
// without one.
template <symbol *X::*Field>
t_atom_long firstSymbolSet(X *x, void *, long ac, t_atom *av)
{
    // Only the first atom is looked at, so a number placed before a symbol stores the empty
    // symbol.
    symbol *s = ac >= 1 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    x->*Field = s ? s : sym<"">();
    return 0;
}

// The show flag lives in the patcher's tab record (none: 0).
t_atom_long showontabGet(X *x, void *, long *ac, t_atom **av)
{
    return getLong(ac, av, patchertabimpl_getshowontab(x->tabobject));
}
t_atom_long showontabSet(X *x, void *attr, long ac, t_atom *av)
{
    return jpatcher_attrset_showontab(&x->ob, attr, ac, av);
}

t_atom_long showrootSet(X *x, void *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    return jpatcher_attrset_showrootpatcherontab(&x->ob, attr, ac, av);
}

// Once quitting began the table is gone for good: no patcher takes or gives
// up a global name while the others are being freed.
std::mutex s_globalNamesLock;
// Read and written only under s_globalNamesLock, and never set back to false.
bool s_globalNamesClosed = false;

// Finds the shared table of global patcher names under its registered name, making it on first use
// if asked to. Null means that quitting has begun, that there is no table and none was wanted, or
// that making one failed.
t_hashtab *globalNames(bool make)
{
    // Held from the lookup to the registration, so two threads cannot both find no table and each
    // make one.
    std::lock_guard<std::mutex> guard(s_globalNamesLock);
    if (s_globalNamesClosed)
        return nullptr;
    auto *t = static_cast<t_hashtab *>(object_findregistered(sym<"nobox">(), sym<"__pattr_marker_tab">()));
    if (t || !make)
        return t;
    t = hashtab_new(0);
    if (!t)
        return nullptr;
    // Marks the table as one that only refers to its entries: freeing it must not free the
    // patchers in it.
    hashtab_flags(t, OBJ_FLAG_REF);
    return static_cast<t_hashtab *>(object_register(sym<"nobox">(), sym<"__pattr_marker_tab">(), t));
}

// The quit task: frees the table (it only refers to its patchers).
void globalNamesQuit(void *)
{
    t_hashtab *t = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_globalNamesLock);
        // Closed under the same lock as the lookup. From here on globalNames answers null, so
        // nobody can fetch the table that is about to be freed.
        s_globalNamesClosed = true;
        t = static_cast<t_hashtab *>(object_findregistered(sym<"nobox">(), sym<"__pattr_marker_tab">()));
    }
    // Freed after the lock is released, so code that runs during the freeing can still call
    // globalNames without hanging.
    if (t)
        object_free(t);
}

// Gives up the old name first and then claims the new one, keeping the table and the field in
// step. After quitting has begun it returns -1 and leaves the field alone.
t_atom_long globalpatchernameSet(X *x, void *, long ac, t_atom *av)
{
    t_hashtab *t = globalNames(true);
    if (!t)
        return -1;
    if (!empty(x->globalpatchername)) {
        t_object *held = nullptr;
        // The key is removed only if it still leads to this patcher; an entry that another patcher
        // holds under the same name stays.
        if (hashtab_lookup(t, x->globalpatchername, &held) == KERNEL_ERR_NONE && held == &x->ob)
            hashtab_chuckkey(t, x->globalpatchername);
        x->globalpatchername = sym<"">();
    }
    // A call without arguments succeeds at this point and leaves the patcher with no global name.
    if (ac < 1 || !av)
        return 0;
    symbol *name = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (!empty(name)) {
        // What is stored is the name returned here, which need not be the one asked for. On
        // failure the old name has already been given up.
        symbol *unique = jpatcher_uniqueglobalpatchername(&x->ob, name);
        if (!unique)
            return -1;
        // The table entry and the field get the same symbol; the next call relies on that to find
        // and remove its own entry.
        hashtab_storeflags(t, unique, &x->ob, OBJ_FLAG_REF);
        x->globalpatchername = unique;
    }
    return 0;
}

// ---- registration ----

struct Reg {
    t_class *c;
    symbol *S(const char *s) { return gensym(s); }

    // Every attribute passes through here. One that could not be made is skipped with null, so the
    // rest are still registered.
    t_object *add(t_object *a, const char *name, bool hidden, const char *label = nullptr)
    {
        if (!a)
            return nullptr;
        // Must come before the calls below, which find the attribute in the class by its name.
        class_addattr(c, a);
        if (hidden)
            class_attr_addattr_parse(c, name, "invisible", sym<"long">(), 0, "1");
        // The label travels as one ready-made symbol, so spaces as in "Open in Presentation"
        // cannot split it into several values.
        if (label)
            class_attr_addattr_format(c, name, "label", sym<"symbol">(), 0, "s", gensym(label));
        return a;
    }
    // For values that live in a patcher field. No getter is passed, so reads come straight from
    // the offset, and so do writes unless a setter is given. Attributes are hidden unless the call
    // says otherwise.
    void off(const char *name, const char *type, long flags, size_t offset, method set = nullptr, bool hidden = true,
             const char *label = nullptr)
    {
        add(attr_offset_new(name, S(type), flags, nullptr, set, long(offset)), name, hidden, label);
    }
    // For fields holding n doubles in a row. The colours rely on this too: a t_jrgba is registered
    // as four float64 values.
    void arr(const char *name, long n, long flags, size_t offset, method get = nullptr, method set = nullptr,
             bool hidden = true, const char *label = nullptr)
    {
        add(attr_offset_array_new(name, sym<"float64">(), n, flags, get, set, 0, long(offset)), name, hidden, label);
    }
    // For values without a field of their own behind them: no offset is passed, so reading depends
    // wholly on the getter.
    void val(const char *name, const char *type, long flags, method get, method set, bool hidden = true,
             const char *label = nullptr)
    {
        add(attribute_new(name, S(type), flags, get, set), name, hidden, label);
    }
    // A second name for a field that is already registered: "fontname" and "default_fontname"
    // share one offset, so a write through either shows in both. The alias mark is added only if
    // the attribute itself was made.
    void alias(const char *name, const char *of, const char *type, size_t offset)
    {
        if (add(attr_offset_new(name, S(type), 0, nullptr, nullptr, long(offset)), name, true))
            class_attr_addattr_format(c, name, "alias", sym<"symbol">(), 0, "s", gensym(of));
    }
};

// Only the offset is passed on, so the compiler cannot check the type string next to it. That
// string must match the member's real type, or the wrong bytes are read and written.
#define OFF(f) offsetof(t_jpatcher, f)
// A template with two arguments needs an extra pair of parentheses inside this macro, as the
// preprocessor would otherwise split it at the comma.
#define M(f) asMethod(f)

} // namespace

void jpatcher_getboguscolor(t_jrgba *c)
{
    if (!c)
        return;
    // Held while the return value is copied, so no caller sees a half-written colour.
    std::lock_guard<std::mutex> lock(s_boguslock);
    *c = s_boguscolor;
}

void jpatcher_get_boguscolor(t_jrgba *c)
{
    // The user's object default, when there is one, is taken once.
    static std::once_flag once;
    // Runs once per process; other threads calling at the same time wait until it is done. The
    // mutex is taken only to store the result, not while the default is being looked up.
    std::call_once(once, [] {
        t_jrgba d;
        if (jpatcher_getdefaultcolor(sym<"boguscolor">(), &d) == 0) {
            std::lock_guard<std::mutex> lock(s_boguslock);
            s_boguscolor = d;
        }
    });
    jpatcher_getboguscolor(c);
}

void jpatcher_attrs_addattrs(t_class *c)
{
    // Arranges for the global name table, which the "globalpatchername" setter may create later,
    // to be freed at quit.
    quittask_install(asMethod(globalNamesQuit), nullptr);
    Reg r{c};
    const long RO = 0x202, ROU = 0x302, INT = 0x300;
    r.off("box", "object", RO, OFF(box));
    r.val("locked", "char", RO, M(lockedGet), M(ignoreSet));
    r.val("presentation", "char", 0, M(presentationGet), M(presentationSet));
    r.off("openinpresentation", "char", 0, OFF(openinpresentation), M(openinpresentationSet), false,
          "Open in Presentation");
    r.val("count", "long", RO, M(countGet), nullptr);
    r.val("fgcount", "long", RO, M(fgcountGet), nullptr);
    r.val("bgcount", "long", RO, M(bgcountGet), nullptr);
    r.val("numviews", "long", RO, M(numviewsGet), nullptr);
    r.val("numwindowviews", "long", RO, M(numwindowviewsGet), nullptr);
    r.val("firstobject", "object", RO, M(firstobjectGet), nullptr);
    r.val("lastobject", "object", RO, M(lastobjectGet), nullptr);
    r.val("firstline", "object", RO, M(firstlineGet), nullptr);
    r.val("firstview", "object", RO, M(firstviewGet), nullptr);
    r.off("title", "symbol", 0, OFF(title), M(titleSet), false, "Title");
    r.val("fulltitle", "symbol", RO, M(fulltitleGet), nullptr);
    r.off("name", "symbol", RO, OFF(name));
    r.val("filename", "symbol", 0, M(filenameGet), M(ignoreSet));
    r.val("filepath", "symbol", RO, M(filepathGet), nullptr, false, "File Path");
    r.val("vol", "long", RO, M(volGet), nullptr);
    r.val("savefilepath", "symbol", RO, M(savefilepathGet), nullptr);
    r.val("pathname", "symbol", ROU, M(pathnameGet), nullptr);
    r.off("fileversion", "long", 0, OFF(fileversion));
    r.val("noedit", "char", 0, M(noeditGet), M(noeditSet));
    // "noedit" and "allowedit" methods come here; they are added with the queries.
    r.off("collective", "object", 0, OFF(collective), M(collectiveSet));
    r.off("cansave", "char", RO, OFF(cansave));
    r.val("dirty", "char", RO, M(dirtyGet), M(ignoreSet));
    r.off("bglocked", "char", 0, OFF(bglocked), M(bglockedSet));
    r.off("savingdefault", "char", 0, OFF(savingdefault));
    r.val("rect", "float64", 0, M(rectGet), M(rectSet));
    r.arr("defrect", 4, 0, OFF(defrect));
    r.arr("openrect", 4, 0, OFF(openrect), nullptr, M(openrectSet), false, "Fixed Initial Window Location");
    r.off("devicewidth", "float64", 0, OFF(devicewidth), M(devicewidthSet), true, "Device Width");
    r.off("deviceheight", "float64", 0, OFF(deviceheight));
    r.val("parentpatcher", "object", RO, M(parentpatcherGet), nullptr);
    r.val("toppatcher", "object", RO, M(toppatcherGet), nullptr);
    r.val("kivclass", "object", RO, M(kivclassGet), nullptr);
    r.val("parentclass", "object", RO, M(parentclassGet), nullptr);
    r.off("controller", "object", RO, OFF(controller));
    r.off("classnamespace", "symbol", INT, OFF(classnamespace));
    r.val("filetype", "object", RO, M(filetypeGet), nullptr);
    r.off("project", "object", 0, OFF(project), M(projectSet));
    r.arr("bgcolor", 4, 0, OFF(bgcolor), nullptr, M(bgcolorSet), false, "Background Color");
    r.arr("editing_bgcolor", 4, 0, OFF(editing_bgcolor), nullptr, M((colorSet<&X::editing_bgcolor, kBgcolor>)), false,
          "Unlocked Background Color");
    r.arr("edit_framecolor", 4, 0, OFF(edit_framecolor), nullptr, M((colorSet<&X::edit_framecolor, kRedraw>)), false,
          "Text Editing Frame Color");
    r.arr("default_plcolor", 4, 0, OFF(default_plcolor), nullptr, M(cordColorSet<&X::default_plcolor>), true,
          "Default Patchline Color");
    r.arr("default_sigplcolor", 4, 0, OFF(default_sigplcolor), nullptr, M(cordColorSet<&X::default_sigplcolor>), true,
          "Default Signal Patchline Color");
    r.arr("default_matrixplcolor", 4, 0, OFF(default_matrixplcolor), nullptr,
          M(cordColorSet<&X::default_matrixplcolor>), true, "Default Matrix Patchline Color");
    r.arr("locked_iocolor", 4, 0, OFF(locked_iocolor), nullptr, M((colorSet<&X::locked_iocolor, kRedraw>)), true,
          "Locked Inlet Outlet Color");
    r.arr("unlocked_iocolor", 4, 0, OFF(unlocked_iocolor), nullptr, M((colorSet<&X::unlocked_iocolor, kRedraw>)), true,
          "Unlocked Inlet Outlet Color");
    // Registered without an offset because the colour is shared and not a field of the patcher.
    r.val("boguscolor", "float64", 0, M(boguscolorGet), M(boguscolorSet), true, "Bogus Object Color");
    r.arr("gridsize", 2, 0, OFF(gridsize), nullptr, M(gridsizeSet), false, "Grid Size");
    r.off("gridonopen", "char", 0, OFF(gridonopen), nullptr, false, "Show Grid on Open");
    r.off("gridsnaponopen", "char", 0, OFF(gridsnaponopen), nullptr, false, "Snap to Grid on Open");
    r.off("imprint", "char", 0, OFF(imprint), nullptr, false, "Save Default-Valued Object Attributes");
    r.off("defaultfocusbox", "symbol", 0, OFF(defaultfocusbox), nullptr, false, "Default Focus Box");
    r.off("enablehscroll", "char", 0, OFF(enablehscroll), M((scrollSet<&X::enablehscroll, kHscroll>)), false,
          "Show Horizontal Scrollbar");
    r.off("enablevscroll", "char", 0, OFF(enablevscroll), M((scrollSet<&X::enablevscroll, kVscroll>)), false,
          "Show Vertical Scrollbar");
    r.off("boxanimatetime", "int32", 0, OFF(boxanimatetime), M(boxanimatetimeSet), false, "Box Animate Time");
    r.off("default_fontname", "symbol", 0, OFF(default_fontname), nullptr, false, "Default Font Name");
    r.alias("fontname", "default_fontname", "symbol", OFF(default_fontname));
    r.off("default_fontface", "int32", 0, OFF(default_fontface), nullptr, false, "Default Font Style");
    r.alias("fontface", "default_fontface", "int32", OFF(default_fontface));
    r.off("default_fontsize", "float64", 0, OFF(default_fontsize), nullptr, false, "Default Font Size");
    r.alias("fontsize", "default_fontsize", "float64", OFF(default_fontsize));
    r.off("statusbarvisible", "char", 0, OFF(statusbarvisible), M(statusbarvisibleSet), false,
          "Show Status Bar on Open");
    r.off("toolbarvisible", "char", 0, OFF(toolbarvisible), M(toolbarvisibleSet), false, "Show Toolbar on Open");
    r.off("toolbarid", "symbol", 0, OFF(toolbarid), M(toolbaridSet), true, "Toolbar ID");
    r.off("savetoolbarid", "symbol", 0, OFF(savetoolbarid));
    r.off("readonlytoolbarid", "symbol", 0, OFF(readonlytoolbarid));
    r.off("importing", "char", 0, OFF(importing));
    r.off("save_frozen_text", "char", 0, OFF(save_frozen_text));
    // Calls add directly because off passes no getter, and this attribute needs one to ask the
    // view as well as an offset.
    r.add(attr_offset_new("zoomfactor", sym<"float64">(), 0, M(zoomfactorGet), M(zoomfactorSet), long(OFF(zoomfactor))),
          "zoomfactor", true);
    r.off("inlettargetwidth", "float64", 0, OFF(inlettargetwidth), nullptr, true, "Inlet/Outlet Width");
    r.off("inletscaleratio", "float64", 0, OFF(inletscaleratio), nullptr, true, "Inlet/Outlet Scale Ratio");
    r.off("inletinset", "float64", 0, OFF(inletinset), nullptr, true, "Inlet/Outlet Inset");
    // The flag is kept in the tab record, not in a patcher field, so both directions go through
    // functions.
    r.val("showontab", "symbol", 0, M(showontabGet), M(showontabSet), false, "Show on Parent Patcher Tab");
    r.off("showrootpatcherontab", "char", 0, OFF(showrootpatcherontab), M(showrootSet), true,
          "Show Root Patcher on Tab");
    r.off("description", "symbol", 0, OFF(description), M(firstSymbolSet<&X::description>), false, "Description");
    r.off("digest", "symbol", 0, OFF(digest), M(firstSymbolSet<&X::digest>), false, "Digest");
    r.off("tags", "symbol", 0, OFF(tags), M(firstSymbolSet<&X::tags>), false, "Tags");
    r.off("saver", "object", INT, OFF(saver));
    r.off("showcpuusage", "char", 0, OFF(showcpuusage));
    r.off("ishelpfile", "char", 0, OFF(ishelpfile));
    r.off("lockededit", "char", 0, OFF(lockededit));
    // Reads come straight from the field, but writes must use the setter: storing into the field
    // directly would leave the name table out of step.
    r.off("globalpatchername", "symbol", 0, OFF(globalpatchername), M(globalpatchernameSet), false,
          "Global Patcher Name");
}
