// The small questions asked of a patcher: counts, indexes, enclosing
// patchers, edit and save state, the new-object log, the filters over lists
// of boxes, and the patcher-class methods of lookup and traversal.
#include <cstring>
#include "kiv/atom.h"
#include "kiv/boxtext.h"
#include "kiv/dictionary.h"
#include "kiv/globalsymbol.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/outside_services.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

using kiv::box::asPatcher;

namespace {

using kiv::box::asBox;

// A null list and an index outside 0 to size - 1 both answer null, so the public lookups can pass
// on the patcher's list and the caller's index unchecked.
t_object *nth(t_linklist *l, long n)
{
    if (!l || n < 0 || n >= linklist_getsize(l))
        return nullptr;
    return static_cast<t_object *>(linklist_getindex(l, n));
}

// Entries that asBox rejects count in neither group, so the background and foreground counts
// together can be less than jpatcher_getcount, which answers the plain list size.
long countBoxes(t_object *patcher, bool background)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !x->boxlist)
        return 0;
    long n = 0;
    for (t_object *o : kiv::box::snapshot<t_object>(x->boxlist)) {
        t_jbox *b = asBox(o);
        // The field is reduced to true or false before comparing, so any nonzero value counts as
        // background.
        if (b && (b->background != 0) == background)
            ++n;
    }
    return n;
}

// The one rule behind the noedit, save and save-as answers. `noedit` blocks by itself; an
// abstraction blocks only until modification is allowed, and that permission does not lift
// `noedit`.
bool editBlocked(t_jpatcher *x) { return x->noedit || (x->isabstraction && !x->modificationallowed); }

// Keeps, in order, the atoms whose object passes `test`.
template <typename Test>
long filter(long *count, t_atom *atoms, Test test)
{
    if (!count)
        return -1;
    // An empty list is a success even when the atom pointer is null, so this test has to come
    // before the one on `atoms`.
    if (*count == 0)
        return 0;
    if (!atoms)
        return -1;
    // The list is compacted in place. `kept` never runs ahead of `i`, so no unread atom is
    // overwritten. If atoms 0 and 3 of four pass, atom 3 moves to slot 1 and the count becomes 2;
    // the slots past the count keep stale values. Atoms that hold no object are dropped without
    // being tested.
    long kept = 0;
    for (long i = 0; i < *count; ++i) {
        t_object *o = atom_gettype(atoms + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(atoms + i)) : nullptr;
        if (o && test(o))
            atoms[kept++] = atoms[i];
    }
    *count = kept;
    return 0;
}

// Only "presentation_rect" selects the presentation rectangle. Any other name, null included,
// means the patching one.
bool boxRect(t_object *o, symbol *rectname, t_rect *r)
{
    t_jbox *b = asBox(o);
    if (!b)
        return false;
    *r = rectname == sym<"presentation_rect">() ? b->presentation_rect : b->patching_rect;
    return true;
}

// The left and top edges belong to the rectangle, the right and bottom ones do not. With x = 10
// and width = 20, 10 is inside and 30 is outside, so two boxes that share an edge never both claim
// a point on it.
bool pointIn(t_pt p, const t_rect &r)
{
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Rectangles that merely touch do not overlap: with `a` from 0 to 10 and `b` starting at 10, the
// test 10 < 10 fails. Only `a`, the caller's rectangle, is refused when empty; a box of zero width
// lying strictly inside it still counts.
bool rectsOverlap(const t_rect &a, const t_rect &b)
{
    if (a.width <= 0 || a.height <= 0)
        return false;
    return b.x < a.x + a.width && b.y < a.y + a.height && a.x < b.x + b.width && a.y < b.y + b.height;
}

// One query, bundled for the filter's callback. `values` is borrowed from the caller and used only
// while the filter runs.
struct AttrQuery {
    symbol *name;
    // 0 asks for equality, -1 for below the value, and 1 for not below it.
    long op;
    long invert;
    long count;
    t_atom *values;
};

bool attrMatches(t_object *o, const AttrQuery &q)
{
    long ac = 0;
    t_atom *av = nullptr;
    // An object without the attribute fails before `invert` is looked at, so an inverted query
    // does not pick up objects that lack it.
    if (object_attr_getvalueof(o, q.name, &ac, &av) != KERNEL_ERR_NONE)
        return false;
    bool match = false;
    // A different number of values is simply no match, which an inverted query turns into a match.
    // Past this test, both arrays can be indexed up to `ac`.
    if (ac == q.count) {
        if (q.op == 0) {
            match = true;
            // Equality means the same atom type and the same bits, without conversion: the integer
            // 1 does not equal the float 1.0.
            for (long i = 0; i < ac && match; ++i)
                match = av[i].a_type == q.values[i].a_type &&
                        std::memcmp(&av[i].a_w, &q.values[i].a_w, sizeof av[i].a_w) == 0;
        } else if (q.op == -1 || q.op == 1) {
            // The attribute's type decides how both sides are read. With the attribute at 5 and
            // the value at 5, `below` is false, so op 1 matches and op -1 does not. Arrays and
            // other types post an error and leave `match` false.
            bool below = false;
            if (ac != 1) {
                kiv_error("jpatcher_queryattr: can't test array attr in this way");
            } else if (av[0].a_type == A_LONG) {
                below = atom_getlong(av) < atom_getlong(q.values);
            } else if (av[0].a_type == A_FLOAT) {
                below = atom_getfloat(av) < atom_getfloat(q.values);
            } else {
                kiv_error("jpatcher_queryattr: not meaningful on this data type");
            }
            if (ac == 1 && (av[0].a_type == A_LONG || av[0].a_type == A_FLOAT))
                match = q.op == -1 ? below : !below;
        } else {
            kiv_error("jpatcher_queryattr: unknown attr_op");
        }
    }
    // The attribute getter was started with a null pointer and allocated the array, so it has to
    // be released on every path that reaches this point.
    if (av)
        sysmem_freeptr(av);
    // This acts as an exclusive or: a nonzero `invert` flips the result, including the false left
    // by an error above.
    return match != (q.invert != 0);
}

// Method adapters: each internal message answers through its out-argument
// or its return value.
void *getnameM(t_jpatcher *x, symbol **out)
{
    if (out)
        *out = x->name;
    return nullptr;
}
void *getvnewobjM(t_jpatcher *x, t_object **out)
{
    if (out)
        *out = x->box;
    return nullptr;
}
void *getvnewobjparentM(t_jpatcher *x, t_object **out)
{
    // Without a box the answer is null straight away, and the parent lookup is not made.
    if (out)
        *out = x->box ? jpatcher_get_parentpatcher(&x->ob) : nullptr;
    return nullptr;
}
void *getparentM(t_jpatcher *, t_object **out)
{
    // The answer is null for every patcher; "getvnewobjparent" is the message that gives the
    // enclosing one.
    if (out)
        *out = nullptr;
    return nullptr;
}
void *getlockedM(t_jpatcher *, long *out)
{
    if (out)
        *out = 0;
    return nullptr;
}
void *getcompiledflagM(t_jpatcher *x, long *out)
{
    if (out)
        *out = x->compiled;
    return nullptr;
}
void *setcompiledflagM(t_jpatcher *x, void *flag)
{
    // The flag arrives as a pointer-sized argument, and any nonzero value is stored as 1.
    x->compiled = flag ? 1 : 0;
    return nullptr;
}
void *getfreedM(t_jpatcher *x, long *out)
{
    if (out)
        *out = x->freed;
    return nullptr;
}
void *getassocM(t_jpatcher *x, t_object **out)
{
    if (out)
        *out = x->assocobject;
    return nullptr;
}
void *setassocM(t_jpatcher *x, t_object *o)
{
    x->assocobject = o;
    return nullptr;
}
// A patcher holds just itself here: index 0 gives it and every other index gives null, so a caller
// counting up from 0 stops after one.
void *subpatcherM(t_jpatcher *x, long index, void *) { return index == 0 ? &x->ob : nullptr; }
void *setclassnamespaceM(t_jpatcher *x, symbol *s)
{
    x->classnamespace = s;
    return nullptr;
}
// The count itself travels in the pointer-sized return value. The sender must cast it back to a
// number and never follow it, as with the other adapters that cast a long result.
void *getlinecountM(t_jpatcher *x) { return reinterpret_cast<void *>(x->legacylinecount); }
void *getnamedboxM(t_jpatcher *x, symbol *name) { return jpatcher_getnamedbox(&x->ob, name); }
void *dumpboxesM(t_jpatcher *x)
{
    if (!x->boxlist)
        return nullptr;
    symbol *dump = sym<"dump">();
    // The size is read once, before any box gets the message. An index with no entry behind it
    // gives null and is skipped.
    t_atom_long n = linklist_getsize(x->boxlist);
    for (t_atom_long i = 0; i < n; ++i)
        if (auto *b = static_cast<t_object *>(linklist_getindex(x->boxlist, i)))
            object_method(b, dump);
    return nullptr;
}
void *iterateM(t_jpatcher *x, t_jpatcher_iterfn fn, void *data, long flags, long *stopped)
{
    return jpatcher_iterate(&x->ob, fn, data, flags, stopped);
}
void *traverseM(t_jpatcher *x, t_jpatcher_travfn fn, void *data, long *result)
{
    jpatcher_traverse(&x->ob, fn, data, result);
    return nullptr;
}
void *traverseuniqueM(t_jpatcher *x, t_jpatcher_travfn fn, void *data, t_hashtab *table, long *result)
{
    jpatcher_traverseunique(&x->ob, fn, data, table, result);
    return nullptr;
}
void *traverseclearM(t_jpatcher *x)
{
    jpatcher_traverseclear(&x->ob);
    return nullptr;
}
void *findM(t_jpatcher *x, const char *text, long flags, long *bc, t_atom **bi, long *pc, t_atom **pi)
{
    // The status comes back as the return value, while the boxes and patchers found go out through
    // the two pairs of pointers.
    return reinterpret_cast<void *>(jpatcher_find(&x->ob, text, flags, bc, bi, pc, pi));
}
void *getneighborsM(t_jpatcher *x, t_object *box, long flags, long max, symbol **excluded, long *count, t_atom **out)
{
    return reinterpret_cast<void *>(jpatcher_getneighbors(&x->ob, box, flags, max, excluded, count, out));
}
void *findconnectedM(t_jpatcher *x, long count, t_atom *atoms, long *rc, t_atom **result)
{
    return reinterpret_cast<void *>(jpatcher_findconnected(&x->ob, count, atoms, rc, result));
}
void *notifypreviewM(t_jpatcher *x, symbol *name)
{
    jpatcher_notifypreview(&x->ob, name);
    return nullptr;
}
void *noeditM(t_jpatcher *x)
{
    jpatcher_noedit(&x->ob);
    return nullptr;
}
void *alloweditM(t_jpatcher *x, symbol *word)
{
    jpatcher_allowedit(&x->ob, word);
    return nullptr;
}
void *setclassM(t_jpatcher *x)
{
    jpatcher_setabstraction(&x->ob, 1);
    return nullptr;
}
void *clearclassM(t_jpatcher *x)
{
    jpatcher_setabstraction(&x->ob, 0);
    return nullptr;
}
void *classupdateM(t_jpatcher *x, symbol *filename)
{
    return reinterpret_cast<void *>(jpatcher_classupdate(&x->ob, filename));
}
void *gethubM(t_jpatcher *x, long flag) { return jpatcher_gethub(&x->ob, flag); }
void *updatepathidsM(t_jpatcher *x) { return reinterpret_cast<void *>(jpatcher_updatepathids(&x->ob)); }
void *updatedependenciesM(t_jpatcher *x)
{
    jpatcher_updatedependencies(&x->ob);
    return nullptr;
}
void *inspectorRectM(t_jpatcher *, t_rect *r)
{
    // The same rectangle for every patcher; nothing of the patcher's own state goes into it.
    if (r)
        *r = t_rect{100, 100, 560, 500};
    return nullptr;
}
void *inspectorColorM(t_jpatcher *, t_jrgba *c)
{
    // Channels given on a 0 to 255 scale are divided down to the 0 to 1 range of t_jrgba, so 243
    // becomes about 0.953.
    if (c)
        *c = t_jrgba{243.0 / 255, 237.0 / 255, 235.0 / 255, 1};
    return nullptr;
}
// Fills three names; answers their count.
void *inspectorFontattrM(t_jpatcher *, symbol **names)
{
    // The array must have room for three symbols. With a null array the count is still answered,
    // so a sender can ask for the size alone.
    if (names) {
        names[0] = sym<"default_fontname">();
        names[1] = sym<"default_fontsize">();
        names[2] = sym<"default_fontface">();
    }
    return reinterpret_cast<void *>(3L);
}
void *inspectorToolbaridM(t_jpatcher *) { return sym<"patcherinspector">(); }
// Shared by several messages that have to be understood by the class but have nothing to report.
void *answersNothingM(t_jpatcher *) { return nullptr; }
void *extensionM(t_jpatcher *x, char *buffer, long size)
{
    jpatcher_extension(&x->ob, buffer, size);
    return nullptr;
}

template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

} // namespace

extern "C" {

// Tries the name table first and falls back to a walk of the box list. Names are interned symbols,
// so comparing pointers is enough.
t_object *jpatcher_getnamedbox(t_object *patcher, symbol *name)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !name || name == sym<"">())
        return nullptr;
    t_object *box = nullptr;
    // A hit in the table counts only if it is still a box and still carries this name. A stale
    // entry falls through to the list instead of being returned.
    if (x->boxnames && hashtab_lookup(x->boxnames, name, &box) == KERNEL_ERR_NONE && asBox(box) &&
        asBox(box)->varname == name)
        return box;
    // Boxes whose name was set as a plain attribute never told the table:
    // the box list is the truth.
    if (!x->boxlist)
        return nullptr;
    // When several boxes carry the same name, the first in list order wins.
    for (t_object *o : kiv::box::snapshot<t_object>(x->boxlist)) {
        t_jbox *b = asBox(o);
        if (b && b->varname == name)
            return &b->b_ob;
    }
    return nullptr;
}

long jpatcher_getcount(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    // The plain size of the list, without checking that each entry is a box.
    return x && x->boxlist ? long(linklist_getsize(x->boxlist)) : 0;
}

t_object *jpatcher_getnthobject(t_object *patcher, long n)
{
    t_jpatcher *x = asPatcher(patcher);
    return x ? nth(x->boxlist, n) : nullptr;
}

t_object *jpatcher_getfirstline(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    return x ? nth(x->linelist, 0) : nullptr;
}

long jpatcher_getbgcount(t_object *patcher) { return countBoxes(patcher, true); }
long jpatcher_getfgcount(t_object *patcher) { return countBoxes(patcher, false); }

t_int16 jpatcher_getvol(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    // The path id is narrowed to the 16 bits of the return type. Code that needs the full value
    // reads the field, as jpatcher_save_disabled does.
    return x ? t_int16(x->pathid) : 0;
}

symbol *jpatcher_getfilename(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return sym<"">();
    if (x->filename && x->filename != sym<"">())
        return x->filename;
    // The title answers when the patcher has no file name, so a result from here does not prove
    // that a file exists.
    return x->title ? x->title : sym<"">();
}

symbol *jpatcher_getkivclass(t_object *patcher) { return patcher ? object_classname(patcher) : nullptr; }

symbol *jpatcher_getpatcherid(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    return x ? x->patcherid : nullptr;
}

long jpatcher_getnoedit(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    return x && editBlocked(x) ? 1 : 0;
}

long jpatcher_save_disabled(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return 0;
    if (editBlocked(x))
        return 1;
    // A patcher without a box, or one with a path id, can be saved. Only a patcher inside a box
    // with path id 0 goes on to the check of its save path.
    if (!x->box || x->pathid != 0)
        return 0;
    symbol *path = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(patcher, sym<"savefilepath">(), &ac, &av) == KERNEL_ERR_NONE && ac > 0 &&
        atom_gettype(av) == A_SYM)
        path = atom_getsym(av);
    // The array can go now: `path` is an interned symbol and stays valid without the atom it was
    // read from.
    if (av)
        sysmem_freeptr(av);
    return !path || path == sym<"">() ? 1 : 0;
}

long jpatcher_saveas_disabled(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    // Being blocked for editing is not enough here. Such a patcher can still be saved under
    // another name unless it was also converted, whereas jpatcher_save_disabled refuses it either
    // way.
    return x && editBlocked(x) && x->converted ? 1 : 0;
}

t_object *jpatcher_getparentpatcher(t_object *patcher) { return jpatcher_get_parentpatcher(patcher); }

symbol *jpatcher_getparentclass(t_object *patcher)
{
    t_object *p = jpatcher_getparentpatcher(patcher);
    return p ? object_classname(p) : nullptr;
}

t_object *jpatcher_gettoppatcher(t_object *patcher) { return jpatcher_get_toppatcher(patcher); }

t_object *jpatcher_getjboxfromobj(t_object *, t_object *object)
{
    // The patcher argument plays no part: the object's own "#B" entry names its box. An object
    // that has no such entry answers null.
    t_object *box = nullptr;
    if (!object || object_obex_lookup(object, sym<"#B">(), &box) != KERNEL_ERR_NONE)
        return nullptr;
    return box;
}

t_object *jpatcher_frompatcherid(symbol *id) { return jpatcher_findbyid(id); }

void jpatcher_setoffset(t_object *patcher, double x, double y)
{
    if (t_jpatcher *p = asPatcher(patcher)) {
        p->pasteoffset[0] = x;
        p->pasteoffset[1] = y;
    }
}

void jpatcher_getoffset(t_object *patcher, double *x, double *y)
{
    t_jpatcher *p = asPatcher(patcher);
    // Either pointer may be null when only one coordinate is wanted, and a null patcher gives 0
    // for both.
    if (x)
        *x = p ? p->pasteoffset[0] : 0;
    if (y)
        *y = p ? p->pasteoffset[1] : 0;
}

void jpatcher_clearlinecount(t_object *patcher)
{
    if (t_jpatcher *x = asPatcher(patcher))
        x->legacylinecount = 0;
}

void jpatcher_clearsetfont(t_object *patcher)
{
    if (t_jpatcher *x = asPatcher(patcher); x && x->fontstate)
        x->fontstate->fontnum = -1;
}

long jpatcher_clearvisited(t_object *patcher)
{
    if (t_jpatcher *x = asPatcher(patcher))
        x->visited = 0;
    return 0;
}

// The object hangs on a global symbol, so there is one slot for the whole process and a second
// call replaces the first object.
void jpatcher_setobexprototype(t_object *object) { sym<"##nextobexprototype##">()->thing = object; }

void jpatcher_beginlognewobjects(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    // Beginning again while a log is open keeps that log and its entries; nesting is not counted,
    // so a single end closes it.
    if (x && !x->newobjects) {
        x->newobjects = linklist_new();
        // The log only refers to its objects. Without this flag, clearing the list would free
        // objects that belong to the patcher.
        if (x->newobjects)
            linklist_flags(x->newobjects, OBJ_FLAG_REF);
    }
}

void jpatcher_endlognewobjects(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (x && x->newobjects) {
        // Chucking releases the list but not the objects in it. The log must be read before this
        // call, since afterwards there is none.
        linklist_chuck(x->newobjects);
        x->newobjects = nullptr;
    }
}

long jpatcher_getnewobjectssize(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    return x && x->newobjects ? long(linklist_getsize(x->newobjects)) : 0;
}

long jpatcher_getnewobjects(t_object *patcher, long *count, t_atom **atoms)
{
    // Both results are reset before anything can fail, so the caller never sees leftovers after a
    // -1.
    if (count)
        *count = 0;
    if (atoms)
        *atoms = nullptr;
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !count || !atoms || !x->newobjects)
        return -1;
    long n = long(linklist_getsize(x->newobjects));
    // An open log without entries is reported as -1, just like having no log at all.
    if (n == 0)
        return -1;
    // The array passes to the caller, who has to release it with sysmem_freeptr.
    auto *a = reinterpret_cast<t_atom *>(sysmem_newptr(long(n * sizeof(t_atom))));
    if (!a)
        return -1;
    *count = long(linklist_makeatomarray(x->newobjects, n, a));
    *atoms = a;
    return 0;
}

long jpatcher_obtrusiveerror_count(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    return x && x->obtrusiveerrors ? long(linklist_getsize(x->obtrusiveerrors)) : 0;
}

long jpatcher_ptintersectsboxrect(t_object *patcher, long *count, t_atom *atoms, t_pt point, symbol *rectname)
{
    // The patcher is only tested for null. The boxes examined are those in the caller's atoms, and
    // they are not checked for belonging to this patcher.
    if (!patcher)
        return -1;
    return filter(count, atoms, [&](t_object *o) {
        t_rect r;
        return boxRect(o, rectname, &r) && pointIn(point, r);
    });
}

long jpatcher_rectintersectsboxrect(t_object *patcher, long *count, t_atom *atoms, t_rect rect, symbol *rectname)
{
    if (!patcher)
        return -1;
    // The caller's rectangle goes in first because rectsOverlap refuses only its first argument
    // when it is empty.
    return filter(count, atoms, [&](t_object *o) {
        t_rect r;
        return boxRect(o, rectname, &r) && rectsOverlap(rect, r);
    });
}

long jpatcher_understands(t_object *patcher, long *count, t_atom *atoms, symbol *message)
{
    if (!patcher || !message)
        return -1;
    // The method is looked up, never called, so the filter has no effect on the objects.
    return filter(count, atoms, [&](t_object *o) { return my_object_getmethod(o, message) != nullptr; });
}

long jpatcher_queryattr(t_object *patcher, long *count, t_atom *atoms, symbol *attrname, long op, long invert,
                        long valuecount, t_atom *values)
{
    // At least one value is required, because the ordering comparisons read the first one.
    if (!patcher || !attrname || valuecount == 0 || !values)
        return -1;
    AttrQuery q{attrname, op, invert, valuecount, values};
    return filter(count, atoms, [&](t_object *o) { return attrMatches(o, q); });
}

long jpatcher_apply_selector(t_object *, long *count, t_atom *atoms, t_jpatcher_selectorfn test, void *arg)
{
    if (!test)
        return -1;
    // The callback keeps an object by returning nonzero. `arg` is handed through untouched.
    return filter(count, atoms, [&](t_object *o) { return test(o, arg) != 0; });
}

long jpatcher_excludemarkedboxes(t_object *patcher, long *count, t_atom *atoms)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return -1;
    // The mark is a set of bits, and sharing any one of them excludes a box. With a mark of 4, a
    // box holding 6 is dropped and one holding 3 is kept. A mark of 0 excludes nothing, and
    // objects that are not boxes are kept.
    uint64_t mark = uint64_t(x->tempmark);
    return filter(count, atoms, [&](t_object *o) {
        t_jbox *b = asBox(o);
        return !b || !(b->tempmark & mark);
    });
}

long atom_copyargv(long count, t_atom *atoms, t_atom **destination)
{
    // Nothing to copy counts as success and leaves the destination untouched, even if it is null.
    if (count == 0)
        return 0;
    if (count < 0 || !atoms || !destination)
        return -1;
    // With a null *destination the array is allocated here and becomes the caller's to free.
    // Otherwise the caller's own array is written, and it must hold at least `count` atoms.
    if (!*destination) {
        *destination = reinterpret_cast<t_atom *>(sysmem_newptr(long(count * sizeof(t_atom))));
        if (!*destination)
            return -1;
    }
    // Only type and value are copied, so an atom holding an object refers to the same object as
    // before.
    for (long i = 0; i < count; ++i) {
        (*destination)[i].a_type = atoms[i].a_type;
        (*destination)[i].a_w = atoms[i].a_w;
    }
    return 0;
}

long jpatcher_findbox(t_object *box, t_object *object)
{
    t_jbox *b = asBox(box);
    return b && b->object == object ? 1 : 0;
}

long jpatcher_findnamedpatcher(t_object *patcher, symbol *name)
{
    t_jpatcher *x = asPatcher(patcher);
    // This compares pointers, so a null name matches a patcher that has no name.
    return x && x->name == name ? 1 : 0;
}

long jpatcher_findnamedextern(t_object *object, symbol *classname)
{
    return object && object_classname(object) == classname ? 1 : 0;
}

long jpatcher_atombuf_match(t_object *box, long count, t_atom *atoms)
{
    t_jbox *b = asBox(box);
    // A box without text matches nothing, not even a count of 0. Comparing the lengths first keeps
    // the loop inside both arrays.
    if (!b || !b->boxtext || b->boxtext->a_argc != count || (count > 0 && !atoms))
        return 0;
    // Exact in type and bits, like the equality test in attrMatches: the text "1" read as an
    // integer does not match the float 1.0.
    for (long i = 0; i < count; ++i)
        if (b->boxtext->a_argv[i].a_type != atoms[i].a_type ||
            std::memcmp(&b->boxtext->a_argv[i].a_w, &atoms[i].a_w, sizeof atoms[i].a_w) != 0)
            return 0;
    return 1;
}

void jpatcher_setproject(t_object *patcher, t_object *project)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return;
    // The old project is detached before the field is overwritten, since its pointer is needed for
    // that. Setting the same project again therefore detaches and reattaches it and leaves one
    // registration.
    if (x->project)
        object_detach_byptr(patcher, x->project);
    x->project = project;
    if (project) {
        object_attach_byptr_register(patcher, project, sym<"nobox">());
        x->toolbarid = sym<"projectpatcher">();
    }
}

void jpatcher_updatedependencies(t_object *patcher)
{
    t_object *editor = nullptr;
    // The editor is found through the patcher's "dependencies_editor" entry; while there is none,
    // the call does nothing.
    if (patcher && object_obex_lookup(patcher, sym<"dependencies_editor">(), &editor) == KERNEL_ERR_NONE && editor)
        object_method(editor, sym<"updatedependencies">());
}

t_object *jpatcher_gethub(t_object *patcher, long flag)
{
    if (!asPatcher(patcher))
        return nullptr;
    return parameter_get_hub_for_patcher(patcher, flag);
}

long jpatcher_box_updatepath_iterfun(void *, t_object *box)
{
    // Asks the box itself with "box_updatepath", while the next function asks an object with
    // "updatepath". The unused first argument keeps the callback form.
    if (box)
        object_method(box, sym<"box_updatepath">());
    return 0;
}

long jpatcher_obj_updatepath_iterfun(void *, t_object *object)
{
    if (object)
        object_method(object, sym<"updatepath">());
    return 0;
}

long jpatcher_objbox_updatepath_iterfun(void *, t_object *box)
{
    t_jbox *b = asBox(box);
    if (!b)
        return 0;
    symbol *updatepath = sym<"updatepath">(), *boxUpdatepath = sym<"box_updatepath">();
    bool ran = false;
    // The box's own "updatepath" takes precedence over that of the object inside it, so only one
    // of them runs. The test against `box` keeps a box that is its own object from being asked
    // twice.
    if (my_object_getmethod(box, updatepath)) {
        object_method(box, updatepath);
        ran = true;
    } else if (b->object && b->object != box && my_object_getmethod(b->object, updatepath)) {
        object_method(b->object, updatepath);
        ran = true;
    }
    // This runs in addition to the message above, not instead of it.
    if (my_object_getmethod(box, boxUpdatepath)) {
        object_method(box, boxUpdatepath);
        ran = true;
    }
    // The last resort, used only when neither message found a method: an object whose class has a
    // "file" attribute. A box with nothing inside stands in for its own object.
    t_object *o = b->object ? b->object : box;
    if (!ran && class_attr_get(object_class(o), sym<"file">())) {
        // Setting the file to itself makes the object look it up again.
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(o, sym<"file">(), &ac, &av) == KERNEL_ERR_NONE) {
            object_attr_setvalueof(o, sym<"file">(), ac, av);
            // The getter allocated these atoms, so they are freed once the setter has been given
            // them.
            sysmem_freeptr(av);
        }
    }
    return 0;
}

void jpatcher_lookup_addmethods(t_class *c)
{
    if (!c)
        return;
    struct Entry {
        const char *name;
        method m;
    };
    // Each row pairs a message name with its adapter. All rows are registered as A_CANT, so no
    // argument list is declared for them, and an adapter's parameters must match what senders of
    // that name pass.
    const Entry entries[] = {
        {"getname", asMethod(getnameM)},
        {"getvnewobj", asMethod(getvnewobjM)},
        {"getvnewobjparent", asMethod(getvnewobjparentM)},
        {"getparent", asMethod(getparentM)},
        {"getlocked", asMethod(getlockedM)},
        {"getcompiledflag", asMethod(getcompiledflagM)},
        {"setcompiledflag", asMethod(setcompiledflagM)},
        {"getfreed", asMethod(getfreedM)},
        {"getassoc", asMethod(getassocM)},
        {"setassoc", asMethod(setassocM)},
        {"subpatcher", asMethod(subpatcherM)},
        {"setclassnamespace", asMethod(setclassnamespaceM)},
        {"getlinecount", asMethod(getlinecountM)},
        {"getnamedbox", asMethod(getnamedboxM)},
        {"dumpboxes", asMethod(dumpboxesM)},
        {"iterate", asMethod(iterateM)},
        {"traverse", asMethod(traverseM)},
        {"traverseunique", asMethod(traverseuniqueM)},
        {"traverseclear", asMethod(traverseclearM)},
        {"find", asMethod(findM)},
        {"getneighbors", asMethod(getneighborsM)},
        {"findconnected", asMethod(findconnectedM)},
        {"notifypreview", asMethod(notifypreviewM)},
        {"noedit", asMethod(noeditM)},
        {"allowedit", asMethod(alloweditM)},
        {"setclass", asMethod(setclassM)},
        {"clearclass", asMethod(clearclassM)},
        {"extension", asMethod(extensionM)},
        {"classupdate", asMethod(classupdateM)},
        {"updatedependencies", asMethod(updatedependenciesM)},
        {"gethub", asMethod(gethubM)},
        {"updatepathids", asMethod(updatepathidsM)},
        {"inspector_rect", asMethod(inspectorRectM)},
        {"inspector_color", asMethod(inspectorColorM)},
        {"inspector_fontattr", asMethod(inspectorFontattrM)},
        {"inspector_toolbarid", asMethod(inspectorToolbaridM)},
        {"origin", asMethod(answersNothingM)},
        {"savetohandle", asMethod(answersNothingM)},
        {"buildtohandle", asMethod(answersNothingM)},
    };
    for (const Entry &e : entries)
        class_addmethod(c, e.m, e.name, A_CANT, 0);
    // Kept out of the table because it takes a list of atoms and has to be registered as A_GIMME.
    class_addmethod(c, asMethod(jpatcher_setrock), "setrock", A_GIMME, 0);
}

} // extern "C"
