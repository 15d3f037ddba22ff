// The patch cord object: joins an outlet of a source box to an inlet of a
// destination box, keeps its drawing state and writes its dictionary.
#include "kiv/jbox.h"
// jbox.h brings the colour and rectangle records under its own guard.
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "kiv/jpatchline.h"
#include "kiv/jpatchlineprobe.h"
#include "kiv/jpatchlinepaint.h"
#include "kiv/jpatcher.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcherload.h"
#include "kiv/obj.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/floattolong.h"
#include "kiv/linklist.h"
#include "kiv/hashtab.h"
#include "kiv/dictionary.h"
#include "kiv/attr.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/kivstring.h"

#include "kiv/jpatchlinegeometry.h"
#include "jpatcherlib/model/jpatchline_internal.h"
#include "jpatcherlib/model/jpatcher_loadreport.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

// Null until jpatchline_initclass has registered the class. It is assigned last there, so a set
// pointer means a complete class, and it is what makes repeated init calls return at once.
t_class *g_jpatchline_class = nullptr;
constexpr long kMaxTypeDepth = 256; // guards a chain of ports that loops

template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

t_jpatcher *patcher_of(t_jpatchline *x) { return reinterpret_cast<t_jpatcher *>(x->patcher); }
t_jpatcher *patcher_of_object(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }
t_jbox *box_of(t_object *b) { return reinterpret_cast<t_jbox *>(b); }

// A bogus box is exempt from the port range checks, because jpatchline_plugin makes its missing
// inlets and outlets on demand. An open end (null box) counts as not bogus.
bool box_isbogus(t_object *box) { return box && box_of(box)->bogus; }

void *box_inlet(t_object *box, long n) { return jbox_getinlet(box, n); }
void *box_outlet(t_object *box, long n) { return jbox_getoutlet(box, n); }
long box_numinlets(t_object *box) { return jbox_numinlets(box); }
long box_numoutlets(t_object *box) { return jbox_numoutlets(box); }

void *bogus_make(t_object *box, long n, bool outlet)
{
    return outlet ? jbogus_makeoutlet(box, n) : jbogus_makeinlet(box, n);
}

void link_line(t_object *patcher, t_object *line) { jpatcher_linkline(patcher, line); }
void unlink_line(t_object *patcher, t_object *line) { jpatcher_unlinkline(patcher, line); }

// Most cords have no midpoints: they share this empty trail (capacity 0, so
// nothing is ever stored in it; read-only memory, so a stray write faults
// rather than changing every cord) and get their own only when given points.
const t_jpatchline_trail s_noTrail = {0, 0, {0.0}};

t_jpatchline_trail *no_trail() { return const_cast<t_jpatchline_trail *>(&s_noTrail); }

// Tells a cord's own allocation from the shared empty trail. Each free of a trail must pass this
// test first, since s_noTrail was not allocated by sysmem_newptr.
bool owns_trail(const t_jpatchline *x) { return x->trail && x->trail != &s_noTrail; }

// Capacity counts points, and each point takes two doubles: a capacity of 3 adds room for 6
// doubles after the record. The memory is cleared, so count starts at 0. Returns null when the
// allocation fails.
t_jpatchline_trail *trail_new(long capacity)
{
    size_t size = sizeof(t_jpatchline_trail) + sizeof(double) * (2 * capacity);
    auto *t = reinterpret_cast<t_jpatchline_trail *>(sysmem_newptr(size));
    if (t) {
        std::memset(t, 0, size);
        t->capacity = capacity;
    }
    return t;
}

bool is_dictionary(t_object *o) { return o && object_classname(o) == sym<"dictionary">(); }

// Cord drawing state changed: the cached path is stale.
void drop_path(t_jpatchline *x) { jpatchline_freepath(x); }

// Sends the message twice: to the patcher with the cord as its data, then from the cord itself
// with no data. The patcher step is skipped once x->patcher is null, which a cord that failed to
// connect relies on while it is freed.
void linenotify(t_jpatchline *x, symbol *msg)
{
    if (x->patcher)
        object_notify(x->patcher, msg, x);
    object_notify(x, msg, nullptr);
}

// The patcher's cord colour, or opaque black for a cord without a patcher. It is read afresh on
// each call, so a cord without a custom colour follows a change of the patcher's default.
void default_color(t_jpatchline *x, t_jrgba *c)
{
    t_jpatcher *p = patcher_of(x);
    if (p)
        *c = p->default_plcolor;
    else
        *c = t_jrgba{0.0, 0.0, 0.0, 1.0};
}

// The comparison is exact, with no tolerance: a colour that differs from the default by a rounding
// error counts as custom in jpatchline_setcolor.
bool same_color(const t_jrgba &a, const t_jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// Whether o is one of the patcher's boxes. A dictionary's value can be
// anything a file holds: only one of the patcher's own boxes is taken as one.
bool is_box_of(t_object *o, t_object *patcher)
{
    t_jpatcher *p = patcher_of_object(patcher);
    return o && p && p->boxlist && linklist_objptr2index(p->boxlist, o) >= 0;
}

// Reads one end's pair (box, index) and consumes it; false when the end is
// there but names no box the way an end can (a symbol id or the box itself;
// a null object leaves the end open). `checked`: an object must be one of
// the patcher's boxes (the ends of a dictionary); code that gives the
// atoms themselves gives its boxes.
bool read_end(t_jpatchline *x, long &ac, t_atom *&av, t_object **box, long *index, bool checked)
{
    // Too few atoms is not an error: box and index keep the values the caller gave them (null and
    // -1 in the constructor), which leaves this end open.
    if (ac < 2)
        return true;
    // A symbol that finds no box gives null here, so the end is treated as open and not as
    // refused. Only a value of the wrong kind, in a checked dictionary, makes this function return
    // false.
    if (av[0].a_type == A_SYM)
        *box = jpatchline_findbox(x->patcher, av[0].a_w.w_sym);
    else if (av[0].a_type == A_OBJ && (!checked || !av[0].a_w.w_obj || is_box_of(av[0].a_w.w_obj, x->patcher)))
        *box = av[0].a_w.w_obj; // no object: the end is left open (a cord being drawn)
    else if (checked)
        return false;
    if (av[1].a_type == A_LONG)
        *index = static_cast<long>(av[1].a_w.w_long);
    else if (av[1].a_type == A_FLOAT)
        *index = static_cast<long>(kiv::floatToLong(av[1].a_w.w_float)); // out-of-range numbers give no port
    // Moving on by two lets the constructor call this twice over one atom list. For patcher, boxA,
    // 1, boxB, 0 it starts with ac 4 at boxA, and the second call sees ac 2 at boxB.
    ac -= 2;
    av += 2;
    return true;
}

// A cord whose end is no box id is not made: the rest of the patcher is.
void *refuse_end(t_object *patcher, const char *end)
{
    kiv::load::document_error(patcher, "patchcord %s is not a box id: deleting patchcord", end);
    return nullptr;
}

// The first two atoms of a cord end in the dictionary, read as
// dictionary_getatoms reads them (a string object as the symbol of its
// text), into out; the count of atoms the entry holds, or -1 without the
// entry. An array is read in place: the dictionary keeps no converted copy
// of it for a cord that reads it once.
long end_atoms(t_dictionary *d, symbol *key, t_atom out[2])
{
    long ac = 0;
    t_atom *av = nullptr;
    t_object *arr = nullptr;
    if (dictionary_getatomarray(d, key, &arr) == KERNEL_ERR_NONE && arr) {
        if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(arr), &ac, &av) != KERNEL_ERR_NONE)
            return -1;
        // Only the first two atoms are copied, yet the full count is returned. With a count of 0
        // or 1, part of out stays unset, which is harmless because read_end looks at no atom when
        // it is given fewer than two.
        for (long i = 0; i < ac && i < 2; i++) {
            out[i] = av[i];
            if (av[i].a_type == A_OBJ && av[i].a_w.w_obj && object_classname(av[i].a_w.w_obj) == sym<"string">()) {
                const char *text = string_getptr(av[i].a_w.w_obj);
                atom_setsym(out + i, gensym(text ? text : ""));
            }
        }
        return ac;
    }
    // Reached when the entry is not held as an atom array; the dictionary's general atom reader
    // then supplies the values.
    if (dictionary_getatoms(d, key, &ac, &av) != KERNEL_ERR_NONE)
        return -1;
    for (long i = 0; i < ac && i < 2; i++)
        out[i] = av[i];
    return ac;
}

// Goes through jpatchline_setdisabled so that a cord already plugged is also taken off its outlet.
// On a cord with an open end it sets the flag alone, and jpatchline_plugin later honours it by not
// adding the connection.
void apply_disabled(t_jpatchline *x, t_dictionary *d)
{
    t_atom_long v = 0;
    if (dictionary_getlong(d, sym<"disabled">(), &v) == KERNEL_ERR_NONE)
        jpatchline_setdisabled(x, v);
}

// Keys that are absent leave the cord's present state alone, so this works both while a cord is
// being made and for a dictionary that arrives later.
void apply_dictionary(t_jpatchline *x, t_dictionary *d)
{
    t_atom_long v = 0;
    // Stored straight in the field, so no "hidden" notification goes out here, unlike with
    // jpatchline_sethidden.
    if (dictionary_getlong(d, sym<"hidden">(), &v) == KERNEL_ERR_NONE)
        x->hidden = v ? 1 : 0;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym<"color">(), &ac, &av) == KERNEL_ERR_NONE && ac >= 3) {
        // Alpha starts at 1, so three values give an opaque colour: the integers 1 0 0 become 1.0,
        // 0.0, 0.0, 1.0. An atom that is not a number counts as 0.0, in the alpha place too.
        double c[4] = {0, 0, 0, 1};
        for (long i = 0; i < ac && i < 4; i++)
            c[i] = av[i].a_type == A_FLOAT ? av[i].a_w.w_float
                   : av[i].a_type == A_LONG ? static_cast<double>(av[i].a_w.w_long)
                                             : 0.0;
        t_jrgba rgba{c[0], c[1], c[2], c[3]};
        jpatchline_setcolor(x, &rgba);
    }
    // Through the "midpoints" attribute: the paste offset, snapping and
    // straight ends apply as when the points are set later.
    if (dictionary_getatoms(d, sym<"midpoints">(), &ac, &av) == KERNEL_ERR_NONE && ac >= 2)
        object_attr_setvalueof(x, sym<"midpoints">(), ac, av);
    apply_disabled(x, d);
}

// Two argument forms are accepted after the patcher: a dictionary with "source" and "destination"
// entries, or the flat list box, outlet, box, inlet. One open end is allowed, for a cord still
// being drawn, but not both. The ends are settled first, then the connection is made, then the
// remaining keys are applied, and only then does the patcher get the cord in its list.
void *jpatchline_new_imp(symbol *s, long argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return nullptr;
    if (argv[0].a_type != A_OBJ || !argv[0].a_w.w_obj) {
        kiv_error("jpatchline_new: missing patcher");
        return nullptr;
    }
    t_object *patcher = argv[0].a_w.w_obj;
    t_dictionary *dict = nullptr;
    if (argc >= 2 && argv[1].a_type == A_OBJ && is_dictionary(argv[1].a_w.w_obj))
        dict = reinterpret_cast<t_dictionary *>(argv[1].a_w.w_obj);

    // A probe record only: the ends are read before anything is allocated.
    t_jpatchline probe{};
    // read_end needs only the patcher, to look up names and to check box membership, so the
    // probe's other fields stay zero.
    probe.patcher = patcher;
    t_object *box1 = nullptr, *box2 = nullptr;
    long outnum = -1, innum = -1;
    long ac = 0;
    t_atom *av = nullptr;
    long read = 0; // dictionary entries read for the ends
    t_atom end[2];
    if (dict) {
        // A missing entry gives -1 and leaves the end open. It is not counted in read, which keeps
        // the entry count test further down correct.
        if ((ac = end_atoms(dict, sym<"source">(), end)) >= 0) {
            read++;
            av = end;
            if (!read_end(&probe, ac, av, &box1, &outnum, true))
                return refuse_end(patcher, "source");
        }
    } else {
        ac = argc - 1;
        av = argv + 1;
        if (!read_end(&probe, ac, av, &box1, &outnum, false))
            return refuse_end(patcher, "source");
    }
    // This only reports. With both boxes present, the cord is refused later, when
    // jpatchline_plugin finds no such outlet; a bogus box is left out because it can make the
    // port.
    if (box1 && !box_isbogus(box1) && outnum >= box_numoutlets(box1))
        object_error(box_of(box1)->object ? box_of(box1)->object : box1,
                     "patchcord outlet out of range: deleting patchcord");
    if (dict) {
        if ((ac = end_atoms(dict, sym<"destination">(), end)) >= 0) {
            read++;
            av = end;
            if (!read_end(&probe, ac, av, &box2, &innum, true))
                return refuse_end(patcher, "destination");
        }
    } else if (!read_end(&probe, ac, av, &box2, &innum, false)) {
        return refuse_end(patcher, "destination");
    }
    if (!box1 && !box2)
        return nullptr;
    // Each end that names a box also needs a port number. The numbers start at -1, so a missing or
    // non-numeric index ends here, as does a negative one.
    if ((box1 && outnum < 0) || (box2 && innum < 0))
        return nullptr;

    auto *x = static_cast<t_jpatchline *>(object_alloc(g_jpatchline_class));
    if (!x)
        return nullptr;
    x->patcher = patcher;
    x->box1 = box1;
    // An open end keeps -1 even when an index was given with it, so box and port number are set or
    // unset together.
    x->outletnum = box1 ? outnum : -1;
    x->box2 = box2;
    x->inletnum = box2 ? innum : -1;
    x->trail = no_trail();
    x->straightthresh = 6.0;
    default_color(x, &x->color);
    // The null box means "use the two ends already stored". A cord with one open end skips this
    // and waits for a later completeconnection.
    if (box1 && box2 && jpatchline_completeconnection(x, nullptr, 0) != 0) {
        // The cord was never linked into the patcher. Clearing the pointer makes jpatchline_free
        // skip the "free" notification and the unlinking.
        x->patcher = nullptr;
        object_free(x);
        return nullptr;
    }
    // A dictionary holding only the two ends (as most saved cords do) has
    // nothing more to look up.
    if (dict && dictionary_getentrycount(dict) <= read)
        dict = nullptr;
    if (dict)
        apply_dictionary(x, dict);
    // A cord with an open end has not been through jpatchline_plugin, so this is where its paint
    // method is first set.
    jpatchline_initpaintmethod(x);
    // Linked before "newobject" is sent, so a listener that looks through the patcher's cords on
    // that message can find this one.
    link_line(patcher, &x->ob);
    linenotify(x, sym<"newobject">());
    if (dict) {
        t_atom_long id = 0, flags = 0;
        // Both keys are required; an id without flags, or the reverse, adds no watchpoint.
        if (dictionary_getlong(dict, sym<"watchpoint_id">(), &id) == KERNEL_ERR_NONE &&
            dictionary_getlong(dict, sym<"watchpoint_flags">(), &flags) == KERNEL_ERR_NONE)
            jpatchline_addwiretap(x, static_cast<long>(id), static_cast<long>(flags));
    }
    return x;
}

long completeconnection_m(t_jpatchline *x, t_object *box, long index)
{
    return jpatchline_completeconnection(x, box, index);
}

long appendtodictionary_m(t_jpatchline *x, t_dictionary *d) { return jpatchline_appendtodictionary(x, d); }

// ---- Attribute accessors ----

t_atom *want_atoms(long *ac, t_atom **av, long want)
{
    if (!ac || !av)
        return nullptr;
    if (!*av || *ac < want) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (want > 0 ? want : 1)));
        if (!*av)
            return nullptr;
    }
    *ac = want;
    return *av;
}

t_atom_long hidden_set(t_jpatchline *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    return jpatchline_sethidden(x, atom_getlong(av) ? 1 : 0);
}

t_atom_long disabled_set(t_jpatchline *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    return jpatchline_setdisabled(x, atom_getlong(av) ? 1 : 0);
}

t_atom_long editactive_set(t_jpatchline *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    char v = atom_getlong(av) ? 1 : 0;
    // Only a real change is announced. The "color" message is used for it, so listeners that
    // redraw on a colour change also react to this flag.
    if (v != x->editactive) {
        x->editactive = v;
        linenotify(x, sym<"color">());
    }
    return KERNEL_ERR_NONE;
}

t_atom_long color_get(t_jpatchline *x, void *, long *ac, t_atom **av)
{
    if (!want_atoms(ac, av, 4))
        return KERNEL_ERR_OUT_OF_MEM;
    t_jrgba c{};
    jpatchline_getcolor(x, &c);
    double v[4] = {c.red, c.green, c.blue, c.alpha};
    for (int i = 0; i < 4; i++)
        atom_setfloat(*av + i, v[i]);
    return KERNEL_ERR_NONE;
}

t_atom_long color_set(t_jpatchline *x, void *, long ac, t_atom *av)
{
    if (ac < 3 || !av)
        return KERNEL_ERR_GENERIC;
    t_jrgba c{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), ac > 3 ? atom_getfloat(av + 3) : 1.0};
    jpatchline_setcolor(x, &c);
    return KERNEL_ERR_NONE;
}

t_atom_long pending_get(t_jpatchline *x, void *, long *ac, t_atom **av)
{
    if (!want_atoms(ac, av, 1))
        return KERNEL_ERR_OUT_OF_MEM;
    // Looks at the destination alone: a cord that has box2 but no box1 yet reports 0.
    atom_setlong(*av, x->box2 ? 0 : 1);
    return KERNEL_ERR_NONE;
}

t_atom_long nummidpoints_get(t_jpatchline *x, void *, long *ac, t_atom **av)
{
    if (!want_atoms(ac, av, 1))
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*av, x->trail ? x->trail->count : 0);
    return KERNEL_ERR_NONE;
}

t_atom_long nextline_get(t_jpatchline *x, void *, long *ac, t_atom **av)
{
    if (!want_atoms(ac, av, 1))
        return KERNEL_ERR_OUT_OF_MEM;
    t_object *next = nullptr;
    t_jpatcher *p = patcher_of(x);
    if (p && p->linelist) {
        // The list position is searched for on each call. The answer is a null object for the last
        // cord, for one not in the list, and for one without a patcher.
        t_atom_long i = linklist_objptr2index(p->linelist, x);
        if (i >= 0 && i + 1 < linklist_getsize(p->linelist))
            next = static_cast<t_object *>(linklist_getindex(p->linelist, i + 1));
    }
    atom_setobj(*av, next);
    return KERNEL_ERR_NONE;
}

// A new default look applies at once.
t_atom_long defpaintmethod_set(t_jpatchline *x, void *, long ac, t_atom *av)
{
    // Anything but a leading symbol, including an empty argument list, clears the stored name.
    x->defpaintmethod = (ac > 0 && av && av[0].a_type == A_SYM) ? av[0].a_w.w_sym : nullptr;
    jpatchline_initpaintmethod(x);
    return KERNEL_ERR_NONE;
}

constexpr long kReadOnly = attr_flag_set_opaque | attr_flag_set_opaque_user;

void add_attr(t_class *c, t_object *attr)
{
    if (attr)
        class_addattr(c, attr);
}

// Read-only fields refuse every setter call, whoever makes it.
t_atom_long refuse_set(t_jpatchline *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

// A read-only attribute given no setter of its own gets refuse_set. Fields such as box1 and
// inletnum must agree with the outlet and inlet pointers that jpatchline_plugin stores, so a
// direct write would leave the cord describing one connection while holding another.
void add_offset(t_class *c, const char *name, const char *type, long offset, long flags, method set = nullptr)
{
    if (!set && (flags & attr_flag_set_opaque))
        set = as_method(refuse_set);
    add_attr(c, attr_offset_new(name, gensym(type), flags, nullptr, set, offset));
}

void add_computed(t_class *c, const char *name, const char *type, long flags, method get, method set = nullptr)
{
    if (!set && (flags & attr_flag_set_opaque))
        set = as_method(refuse_set);
    add_attr(c, attribute_new(name, gensym(type), flags, get, set));
}

// Attributes whose change must be announced, or must alter the connection, come with their own
// setter; one added by offset without a setter is for values that need no such step here.
void add_attributes(t_class *c)
{
    jpatchline_geometry_addendpointattrs(c);
    add_computed(c, "nummidpoints", "long", kReadOnly, as_method(nummidpoints_get));
    jpatchline_geometry_addtrailattrs(c);
    add_offset(c, "box1", "object", offsetof(t_jpatchline, box1), kReadOnly);
    add_offset(c, "outletnum", "long", offsetof(t_jpatchline, outletnum), kReadOnly);
    add_offset(c, "box2", "object", offsetof(t_jpatchline, box2), kReadOnly);
    add_offset(c, "inletnum", "long", offsetof(t_jpatchline, inletnum), kReadOnly);
    add_computed(c, "pending", "char", kReadOnly, as_method(pending_get));
    add_offset(c, "hidden", "char", offsetof(t_jpatchline, hidden), 0, as_method(hidden_set));
    add_computed(c, "color", "float64", 0, as_method(color_get), as_method(color_set));
    add_offset(c, "straightthresh", "float64", offsetof(t_jpatchline, straightthresh), 0);
    add_offset(c, "straightstart", "char", offsetof(t_jpatchline, straightstart), 0);
    add_offset(c, "straightend", "char", offsetof(t_jpatchline, straightend), 0);
    add_computed(c, "nextline", "object", kReadOnly, as_method(nextline_get));
    add_offset(c, "wiretap", "object", offsetof(t_jpatchline, wiretap), kReadOnly);
    add_offset(c, "inlet", "object", offsetof(t_jpatchline, inlet), kReadOnly);
    add_offset(c, "outlet", "object", offsetof(t_jpatchline, outlet), kReadOnly);
    add_offset(c, "disabled", "char", offsetof(t_jpatchline, disabled), 0, as_method(disabled_set));
    add_offset(c, "defpaintmethod", "symbol", offsetof(t_jpatchline, defpaintmethod), 0, as_method(defpaintmethod_set));
    add_offset(c, "editactive", "char", offsetof(t_jpatchline, editactive), 0, as_method(editactive_set));
}

} // namespace

extern "C" {

long jpatchline_ownstrail(const t_jpatchline *x) { return owns_trail(x) ? 1 : 0; }

t_jpatchline_trail *jpatchline_newtrail(long capacity) { return trail_new(capacity); }

// Puts the cord back on the shared empty trail, so x->trail is never left null and a second call
// does nothing further.
void jpatchline_droptrail(t_jpatchline *x)
{
    if (owns_trail(x))
        sysmem_freeptr(x->trail);
    x->trail = no_trail();
}

// Turns an id from a cord end into a box, trying box ids first and then varnames, so an id wins
// over another box's equal varname. Returns null when nothing matches.
t_object *jpatchline_findbox(t_object *patcher, symbol *id)
{
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    if (!p || !id)
        return nullptr;
    // If the patcher has a replacement for this name, only the replacement is looked up; the old
    // name is not tried as well.
    symbol *changed = jpatcher_getnamechange(patcher, id);
    if (changed)
        id = changed;
    if (p->boxlist) {
        // The patcher's id index; only a miss pays for the passes below, which
        // also see list members that are not of a box class.
        if (t_object *byId = jpatcher_findboxfromid(patcher, id))
            return byId;
        void *found = nullptr;
        // Symbols are unique per text, so comparing pointers compares names.
        linklist_findfirst(p->boxlist, &found, [](void *b, void *key) -> long {
            return box_of(static_cast<t_object *>(b))->id == static_cast<symbol *>(key);
        }, id);
        if (found)
            return static_cast<t_object *>(found);
        if (id != sym<"">()) {
            linklist_findfirst(p->boxlist, &found, [](void *b, void *key) -> long {
                return box_of(static_cast<t_object *>(b))->varname == static_cast<symbol *>(key);
            }, id);
            if (found)
                return static_cast<t_object *>(found);
        }
    }
    return nullptr;
}

// Cheap to call again, and jpatchline_new does so every time. If class_new fails the global stays
// null and the next call tries once more. Methods and attributes are all added before the class is
// registered.
void jpatchline_initclass(void)
{
    if (g_jpatchline_class)
        return;
    t_class *c = class_new("jpatchline", as_method(jpatchline_new), as_method(jpatchline_free),
                           sizeof(t_jpatchline), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(completeconnection_m), "completeconnection", A_OBJ, A_LONG, 0);
    class_addmethod(c, as_method(appendtodictionary_m), "appendtodictionary", A_CANT, 0);
    jpatchline_geometry_addmethods(c);
    add_attributes(c);
    jpatchline_probe_addtoclass(c);
    jpatchline_paint_initclass(c);
    class_register(sym<"nobox">(), c);
    g_jpatchline_class = c;
}

void *jpatchline_new(symbol *s, long argc, t_atom *argv)
{
    // Callers come in through a C interface, so a standard exception must not travel past this
    // point; it becomes a null result.
    try {
        jpatchline_initclass();
        // Reached through the untyped object_new(ns, "jpatchline", patcher, dict):
        // the first pointer is then an object, never a symbol (a symbol's second
        // word is a pointer and cannot hold the object magic).
        if (s && reinterpret_cast<t_object *>(s)->o_magic == OB_MAGIC) {
            t_atom av[2];
            av[0].a_type = A_OBJ;
            av[0].a_w.w_obj = reinterpret_cast<t_object *>(s);
            av[1].a_type = A_OBJ;
            // In this calling form the dictionary pointer arrives in the place of argc and has to
            // be cast back. It must prove to be a dictionary, or no cord is made; argv is not
            // used.
            av[1].a_w.w_obj = reinterpret_cast<t_object *>(argc);
            if (!is_dictionary(av[1].a_w.w_obj))
                return nullptr;
            return jpatchline_new_imp(sym<"jpatchline">(), 2, av);
        }
        return jpatchline_new_imp(s, argc, argv);
    } catch (const std::exception &) {
        return nullptr;
    }
}

// The order matters: probe and watchpoint end while the outlet is still known, then the connection
// is removed, then the patcher is told and drops the cord from its list, and the trail and cached
// path go last.
void jpatchline_free(t_jpatchline *x)
{
    if (!x)
        return;
    // Every started probe is ended, whatever state the cord is in; the
    // watchpoint's monitor goes while the outlet can still be reached.
    jpatchline_endprobe(x);
    jpatchline_dropwiretap(x);
    if (x->plugged && x->box1 && x->box2)
        jpatchline_unplug(x);
    if (x->patcher && x->trail) {
        linenotify(x, sym<"free">());
        unlink_line(x->patcher, &x->ob);
        t_jpatcher *p = patcher_of(x);
        // Otherwise the patcher would go on holding a pointer to a freed cord.
        if (p->lastline == &x->ob)
            p->lastline = nullptr;
    }
    if (owns_trail(x))
        sysmem_freeptr(x->trail);
    x->trail = nullptr;
    jpatchline_freepath(x);
}

// Fills the open end and plugs the cord. With box1 set, the given box becomes the destination and
// index its inlet; with box1 open, it becomes the source and index its outlet. A cord from boxA
// outlet 1, completed with (boxB, 0), ends as boxA 1 to boxB 0. A null box uses the ends already
// stored. Returns 0 on success and -1 otherwise, also when already plugged.
long jpatchline_completeconnection(t_jpatchline *x, t_object *box, long index)
{
    if (!x)
        return -1;
    if (x->plugged) {
        kiv_error("jpatchline_completeconnection: connection already completed.");
        return -1;
    }
    if (box) {
        if (x->box1) {
            x->box2 = box;
            x->inletnum = index;
        } else {
            x->box1 = box;
            x->outletnum = index;
        }
    }
    if (!x->box1 || !x->box2) {
        kiv_error("jpatchline_completeeconnection: not enough information.");
        return -1;
    }
    if (!box_isbogus(x->box2) && (x->inletnum < 0 || x->inletnum >= box_numinlets(x->box2))) {
        object_error(box_of(x->box2)->object ? box_of(x->box2)->object : x->box2,
                     "patchcord inlet out of range: deleting patchcord");
        return -1;
    }
    return jpatchline_plugin(x);
}

// Finds the two port pointers from the box and index pairs, connects them and brings the dependent
// state up to date. The pointers are cleared first and stored only after success, so a failed call
// leaves both null. Any failure returns -1.
long jpatchline_plugin(t_jpatchline *x)
{
    if (!x || !x->box1 || !x->box2 || x->outletnum < 0 || x->inletnum < 0)
        return -1;
    x->outlet = nullptr;
    x->inlet = nullptr;
    auto *outlet = static_cast<t_outlet *>(box_outlet(x->box1, x->outletnum));
    if (!outlet) {
        // An ordinary box without this outlet fails the plug; a bogus one gets the port made at
        // that index. The inlet below is handled the same way.
        if (!box_isbogus(x->box1))
            return -1;
        outlet = static_cast<t_outlet *>(bogus_make(x->box1, x->outletnum, true));
        if (!outlet)
            return -1;
    }
    void *inlet = box_inlet(x->box2, x->inletnum);
    if (!inlet) {
        if (!box_isbogus(x->box2))
            return -1;
        inlet = bogus_make(x->box2, x->inletnum, false);
        if (!inlet)
            return -1;
    }
    // A disabled cord skips outlet_add but still counts as plugged and keeps its port pointers, so
    // jpatchline_setdisabled can add the connection later without a new lookup. outlet_add
    // returning 0 means success.
    if (x->disabled || outlet_add(outlet, inlet) == 0) {
        x->plugged = 1;
        x->outlet = outlet;
        x->inlet = inlet;
        // Flags kept from an earlier connection put the watchpoint back on the new one. The outlet
        // has to be stored before this.
        if (x->wiretapflags)
            jpatchline_addwiretap(x, x->wiretapid, x->wiretapflags);
        // A list of one node is in order already (a sort of it, now or at the
        // end of a batch, leaves it as it is).
        if (outlet->o_dll && outlet->o_dll->d_next)
            jbox_sort_outlet(x->box1, outlet);
        jpatchline_initpaintmethod(x);
        jpatchline_straightenends(x);
        drop_path(x);
        // By now the order of connections, the paint method, the end points and the path are all
        // settled, so listeners and the two end objects see the finished cord.
        linenotify(x, sym<"linechanged">());
        jpatchline_patchlineupdate(x, 1);
        return 0;
    }
    t_object *srcobj = box_of(x->box1)->object ? box_of(x->box1)->object : x->box1;
    t_object *dstobj = box_of(x->box2)->object ? box_of(x->box2)->object : x->box2;
    // Counted from 1; a port number from a file can be the largest a long holds.
    object_error(srcobj, "error connecting outlet %lu to %s inlet %lu", static_cast<unsigned long>(x->outletnum) + 1,
                 object_classname(dstobj) ? object_classname(dstobj)->name : "?",
                 static_cast<unsigned long>(x->inletnum) + 1);
    return -1;
}

// The reverse of jpatchline_plugin. Boxes and port numbers are kept, so the same cord can be
// plugged again. Path and listeners are refreshed even when there was no connection to remove.
void jpatchline_unplug(t_jpatchline *x)
{
    if (!x)
        return;
    // The source may lose the outlet next: end a probe while it is reachable.
    jpatchline_endprobe(x);
    if (x->outlet && x->inlet) {
        x->plugged = 0;
        // The end objects are told while the port pointers are still set and before the outlet
        // lets go of the inlet.
        jpatchline_patchlineupdate(x, 0);
        // A disabled cord is already off its outlet, so there is nothing to remove.
        if (!x->disabled)
            outlet_rm(x->outlet, x->inlet);
        x->outlet = nullptr;
        x->inlet = nullptr;
    }
    drop_path(x);
    linenotify(x, sym<"linechanged">());
}

// After a box gains, loses or reorders inlets, the stored pointer still identifies the port and
// the number is worked out again from it. If a new inlet is put before the one at index 1, the
// pointer is found at i = 2 and inletnum becomes 2. Cords that are not plugged have no pointer to
// search for and are left alone.
void jpatchline_updateinletnum(t_jpatchline *x, long notify)
{
    if (!x || !x->plugged || !x->box2)
        return;
    long n = box_numinlets(x->box2);
    for (long i = 0; i < n; i++) {
        if (box_inlet(x->box2, i) == x->inlet) {
            x->inletnum = i;
            if (notify)
                jpatchline_notifychanged(x);
            return;
        }
    }
    kiv_error("jpatchline_updateinletnum: inlet not found");
}

// The same search for the source end: the outlet pointer is the fixed point and outletnum follows
// it.
void jpatchline_updateoutletnum(t_jpatchline *x, long notify)
{
    if (!x || !x->plugged || !x->box1)
        return;
    long n = box_numoutlets(x->box1);
    for (long i = 0; i < n; i++) {
        if (box_outlet(x->box1, i) == x->outlet) {
            x->outletnum = i;
            if (notify)
                jpatchline_notifychanged(x);
            return;
        }
    }
    kiv_error("jpatchline_updateoutletnum: outlet not found");
}

// Tells the objects inside both boxes that the cord was connected (1) or disconnected (0). An end
// without an object, or whose object has no such method, is passed over. A cord from a box to
// itself reaches the same object twice. Returns -1 while an end is open.
long jpatchline_patchlineupdate(t_jpatchline *x, long connected)
{
    if (!x || !x->box1 || !x->box2)
        return -1;
    t_object *src = box_of(x->box1)->object;
    t_object *dst = box_of(x->box2)->object;
    symbol *sel = sym<"patchlineupdate">();
    t_object *ends[2] = {src, dst};
    for (t_object *o : ends) {
        if (!o)
            continue;
        method m = object_getmethod(o, sel);
        if (m)
            m(o, x, connected, src, x->outletnum, dst, x->inletnum);
    }
    return 0;
}

// Writes each end as a box id and port number, the pair that read_end takes back.
long jpatchline_appendtodictionary(t_jpatchline *x, t_dictionary *d)
{
    if (!x || !d)
        return -1;
    t_atom end[2];
    end[0].a_type = A_SYM;
    end[0].a_w.w_sym = x->box1 ? box_of(x->box1)->id : sym<"">();
    end[1].a_type = A_LONG;
    end[1].a_w.w_long = x->outletnum;
    dictionary_appendatoms(d, sym<"source">(), 2, end);
    end[0].a_w.w_sym = x->box2 ? box_of(x->box2)->id : sym<"">();
    end[1].a_w.w_long = x->inletnum;
    dictionary_appendatoms(d, sym<"destination">(), 2, end);
    dictionary_appendlong(d, sym<"hidden">(), x->hidden);
    t_jpatcher *p = patcher_of(x);
    // An uncustomised cord normally stores no colour, so it takes the default of the patcher it is
    // loaded into. With imprint set, the present default is written out as a fixed colour.
    if ((p && p->imprint) || x->customcolor) {
        t_jrgba c;
        jpatchline_getcolor(x, &c);
        t_atom a[4];
        double v[4] = {c.red, c.green, c.blue, c.alpha};
        for (int i = 0; i < 4; i++) {
            a[i].a_type = A_FLOAT;
            a[i].a_w.w_float = v[i];
        }
        dictionary_appendatoms(d, sym<"color">(), 4, a);
    }
    if (x->trail && x->trail->count > 0) {
        // Points are stored as a flat run of coordinates, two per point: three midpoints give 6
        // float atoms. If the temporary array can't be allocated, the midpoints are left out and
        // the other keys are still written.
        long n = 2 * x->trail->count;
        auto *a = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * n));
        if (a) {
            for (long i = 0; i < n; i++) {
                a[i].a_type = A_FLOAT;
                a[i].a_w.w_float = x->trail->points[i];
            }
            dictionary_appendatoms(d, sym<"midpoints">(), n, a);
            sysmem_freeptr(a);
        }
    }
    jpatchline_appendwiretap(x, d);
    dictionary_appendlong(d, sym<"disabled">(), x->disabled);
    return 0;
}

void jpatchline_setcolor(t_jpatchline *x, const t_jrgba *c)
{
    if (!x || !c)
        return;
    x->color = *c;
    t_jrgba def;
    default_color(x, &def);
    // Setting exactly the patcher's default colour clears the custom mark, so the cord follows
    // later changes of that default and jpatchline_appendtodictionary need not store a colour.
    x->customcolor = same_color(*c, def) ? 0 : 1;
    linenotify(x, sym<"color">());
}

void jpatchline_getcolor(t_jpatchline *x, t_jrgba *c)
{
    if (!x || !c)
        return;
    if (x->customcolor)
        *c = x->color;
    else
        default_color(x, c);
}

long jpatchline_sethidden(t_jpatchline *x, long hidden)
{
    if (!x)
        return -1;
    x->hidden = hidden ? 1 : 0;
    linenotify(x, sym<"hidden">());
    return 0;
}

// Switches the signal path on or off while the cord stays in place, with its port pointers and
// plugged state kept. Setting the present value again changes nothing, which also prevents a
// second outlet_add or outlet_rm for one connection.
long jpatchline_setdisabled(t_jpatchline *x, long disabled)
{
    if (!x)
        return -1;
    char v = disabled ? 1 : 0;
    if (v == x->disabled)
        return 0;
    x->disabled = v;
    if (!v) {
        if (x->outlet && x->inlet)
            outlet_add(x->outlet, x->inlet);
        else
            jpatchline_plugin(x);
    } else if (x->outlet && x->inlet) {
        outlet_rm(x->outlet, x->inlet);
    }
    // The outlet is notified only if the box still has that same outlet at outletnum.
    if (x->box1 && x->outlet && box_outlet(x->box1, x->outletnum) == x->outlet)
        outlet_notify(x->outlet);
    return 0;
}

void jpatchline_notifychanged(t_jpatchline *x)
{
    if (!x)
        return;
    drop_path(x);
    linenotify(x, sym<"linechanged">());
}

// ---- Cord type ----

symbol *outlet_gets2_nth(t_outlet *x, long n, t_object **owner, symbol **type, long *ordinal)
{
    t_outlet *o = x;
    bool followed = false;
    for (long depth = 0; o && depth < kMaxTypeDepth; depth++) {
        t_inlet *chained = o->o_chained;
        if (!chained) {
            // An outlet without a chain has one type whatever n is, so *type is filled only for n
            // = 0 or when a chain led here. The return value carries the type in either case.
            if (type && (n == 0 || followed))
                *type = o->o_type;
            if (ordinal)
                *ordinal = outlet_ordinal(o);
            return o->o_type;
        }
        if (!inlet_isinlet(chained))
            return nullptr;
        t_outlet *next = nullptr;
        long pos = 0;
        for (t_dll *d = chained->i_dll; d; d = d->d_next, pos++) {
            auto *src = static_cast<t_object *>(d->d_x2);
            if (pos < n || !src || !outlet_isoutlet(src))
                continue;
            next = reinterpret_cast<t_outlet *>(src);
            break;
        }
        if (!next)
            return nullptr;
        if (owner)
            *owner = next->o_owner;
        followed = true;
        o = next;
    }
    return nullptr;
}

symbol *outlet_gets2(t_outlet *x, t_object **owner, long *ordinal)
{
    return outlet_gets2_nth(x, 0, owner, nullptr, ordinal);
}

// The outlet's type comes first, and the inlet's is used only when there is no outlet. An
// unplugged cord has neither pointer and gives null.
symbol *jpatchline_gettype(t_jpatchline *x)
{
    if (!x)
        return nullptr;
    if (x->outlet)
        return outlet_gets2(x->outlet, nullptr, nullptr);
    if (x->inlet && inlet_isinlet(x->inlet))
        return static_cast<t_inlet *>(x->inlet)->i_type;
    return nullptr;
}

// True if any source feeding the cord has the type. It asks for source 0, 1, 2 and so on until
// none is left, with 4096 as the upper limit.
long jpatchline_istype(t_jpatchline *x, symbol *type)
{
    if (!x)
        return 0;
    if (x->outlet) {
        for (long n = 0; n < 4096; n++) {
            symbol *t = outlet_gets2_nth(x->outlet, n, nullptr, nullptr, nullptr);
            if (!t)
                return 0;
            if (t == type)
                return 1;
            // Without a chain the lookup ignores n and would return the same type each time, so
            // one comparison is enough.
            if (n == 0 && !x->outlet->o_chained)
                return 0; // a real outlet has one type
        }
        return 0;
    }
    if (x->inlet && inlet_isinlet(x->inlet))
        return static_cast<t_inlet *>(x->inlet)->i_type == type;
    return 0;
}

} // extern "C"

// Keys of a cord dictionary given after the cord was made ("fasten" adds
// its midpoints this way).
extern "C" void jpatchline_applydictionary(t_jpatchline *x, t_dictionary *d)
{
    if (x && d)
        apply_dictionary(x, d);
}
