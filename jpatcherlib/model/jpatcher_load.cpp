// Filling a patcher from its dictionary: patcher keys, pasting boxes and
// cords, one box at a time, placeholders, paste offset, loadbang passes.
#include "core/kernel/obex_internal.h"
#include "kiv/dependencylist.h"
#include "kiv/jpatcherload.h"

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/textmeasure.h"
#include "parameter/param_object.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/jpatcher_boxindex.h"
#include "jpatcherlib/model/jpatcher_consume.h"
#include "jpatcherlib/model/jpatcher_loadreport.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unordered_set>


#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

std::atomic<t_atom_long> g_loadbang_serial{1};

symbol *symOf(const char *s)
{
    return gensym(s);
}

t_jpatcher *jp(t_object *p)
{
    return reinterpret_cast<t_jpatcher *>(p);
}

bool is_dictionary(t_object *o)
{
    return o && object_classname(o) == sym<"dictionary">();
}

// Event class of a paste into a patcher.
constexpr long kPasteEventClass = 10;

// Saves a symbol's binding and puts it back on scope exit.
struct Binding {
    symbol *s;
    t_object *saved;
    explicit Binding(symbol *sy) : s(sy), saved(sy->thing) {}
    Binding(symbol *sy, t_object *value) : s(sy), saved(sy->thing) { s->thing = value; }
    ~Binding() { s->thing = saved; }
    Binding(const Binding &) = delete;
    Binding &operator=(const Binding &) = delete;
};

// Keys applied as attributes of the same name, in this order.
const char *const k_attribute_keys[] = {
    "rect", "defrect", "openrect", "bgcolor", "default_fontname", "default_fontface", "default_fontsize",
    "bglocked", "boxanimatetime", "openinpresentation", "globalpatchername", "toolbarid", "gridonopen",
    "gridsnaponopen", "statusbarvisible", "toolbarvisible", "enablehscroll", "enablevscroll", "defaultfocusbox",
    "imprint", "devicewidth", "showrootpatcherontab", "showontab", "description", "digest", "tags",
};

// Reads exactly `n` numbers of a key; false when absent or malformed.
bool get_numbers(t_dictionary *d, symbol *key, long n, double *out)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != KERNEL_ERR_NONE || ac != n || !av)
        return false;
    for (long i = 0; i < n; i++) {
        if (av[i].a_type != A_LONG && av[i].a_type != A_FLOAT)
            return false;
    }
    for (long i = 0; i < n; i++)
        out[i] = atom_getfloat(av + i);
    return true;
}

// Geometry keys the record keeps even when the class has no attribute for
// them yet: the window rect is needed with no view.
void apply_rect_key(t_jpatcher *x, t_dictionary *d, const char *key)
{
    double r[4];
    if (!get_numbers(d, symOf(key), 4, r))
        return;
    double *dst = !std::strcmp(key, "openrect") ? x->openrect : x->defrect;
    std::memcpy(dst, r, sizeof r);
}

void apply_attribute_key(t_jpatcher *x, t_dictionary *d, const char *key, symbol *file)
{
    symbol *k = symOf(key);
    if (!dictionary_hasentry(d, k)) {
        // A missing key takes the class prototype's value when there is one.
        t_dictionary *proto = dictionary_prototypefromclass(object_class(x));
        if (proto && dictionary_hasentry(proto, k))
            dictionary_getattribute(proto, k, k, &x->ob);
        return;
    }
    if (!std::strcmp(key, "rect") || !std::strcmp(key, "defrect") || !std::strcmp(key, "openrect")) {
        double r[4];
        if (!get_numbers(d, k, 4, r)) {
            // The patcher takes its file name only later, from the same dictionary.
            if (file && file->name[0])
                kiv_error("%s: \"%s\" is not four numbers: ignored", file->name, key);
            else
                kiv::load::document_error(&x->ob, "\"%s\" is not four numbers: ignored", key);
            return;
        }
        if (dictionary_getattribute(d, k, k, &x->ob) != KERNEL_ERR_NONE)
            apply_rect_key(x, d, key);
        return;
    }
    dictionary_getattribute(d, k, k, &x->ob);
}

// Files older than version 1 give the default font size in the old unit:
// converted through the font's height-to-character-height ratio.
void convert_old_fontsize(t_jpatcher *x, t_dictionary *d)
{
    t_atom a;
    if (dictionary_getatom(d, sym<"default_fontsize">(), &a) != KERNEL_ERR_NONE ||
        (a.a_type != A_LONG && a.a_type != A_FLOAT))
        return;
    double size = atom_getfloat(&a);
    double ratio = textmeasure_heighttocharheightratio(x->default_fontname, size, x->default_fontface);
    if (ratio > 0)
        x->default_fontsize = size * 1.333333333333 / ratio;
}

// Makes one cord from a "lines" element (`inner`: from the "patchline"
// dictionary it held); the cord class reports what it refuses.
void paste_line(t_jpatcher *x, t_object *element, bool inner)
{
    t_dictionary *ld = reinterpret_cast<t_dictionary *>(element);
    t_object *pl = inner ? element : nullptr;
    if (!pl && (dictionary_getdictionary(ld, sym<"patchline">(), &pl) != KERNEL_ERR_NONE || !is_dictionary(pl)))
        return; // not a cord: skipped silently
    t_atom args[2];
    atom_setobj(args, &x->ob);
    atom_setobj(args + 1, pl);
    object_new_typed(sym<"nobox">(), sym<"jpatchline">(), 2, args);
}

// A JSON array is held as an atom array.
bool holds_array(t_dictionary *d, symbol *key)
{
    t_object *o = nullptr;
    return dictionary_getatomarray(d, key, &o) == KERNEL_ERR_NONE && o;
}

// Reports a box id that an earlier box of the same document already had.
// `el` is the "boxes" element, or with `inner` the box dictionary itself.
void note_box_id(t_object *patcher, t_dictionary *el, bool inner, std::unordered_set<symbol *> &ids)
{
    t_dictionary *box = el;
    t_object *sub = nullptr;
    if (!inner && dictionary_getdictionary(el, sym<"box">(), &sub) == KERNEL_ERR_NONE && is_dictionary(sub))
        box = reinterpret_cast<t_dictionary *>(sub);
    symbol *id = nullptr;
    if (dictionary_getsym(box, sym<"id">(), &id) != KERNEL_ERR_NONE || !id || !id->name[0])
        return;
    if (!ids.insert(id).second)
        kiv::load::document_error(patcher, "box id \"%s\" is used twice: cords naming it join the later box", id->name);
}

// Frees element i of the array under `key` of a consumable document once it
// has been built from. The array keeps a null object in its place, which its
// own free passes over. Nothing is freed unless the array still holds that
// element and owns it.
void releaseElement(t_dictionary *d, symbol *key, long i, t_object *element)
{
    t_object *arr = nullptr;
    if (dictionary_getatomarray(d, key, &arr) != KERNEL_ERR_NONE || !arr)
        return;
    auto *a = reinterpret_cast<t_atomarray *>(arr);
    if (!(atomarray_getflags(a) & ATOMARRAY_FLAG_FREECHILDREN) || i >= a->ac || !a->av ||
        a->av[i].a_type != A_OBJ || a->av[i].a_w.w_obj != element)
        return;
    a->av[i].a_w.w_obj = nullptr;
    object_free(element);
}

// Makes element i of the array `key` from the source and puts it in its place
// in the array (which then owns it), so that the document reads as the whole
// one would while the element is built. *placed says whether it went there;
// when it did not, the caller owns it.
// With `inner` given the source may answer the object the element wraps
// (*inner set), which is not put in the array: the caller owns it.
t_object *takeElement(t_dictionary *d, symbol *key, long i, kiv::load::ElementSource *source, bool *placed,
                      bool *inner = nullptr)
{
    *placed = false;
    t_object *el = source->element(key, i, inner);
    if (!el || (inner && *inner))
        return el;
    t_object *arr = nullptr;
    if (dictionary_getatomarray(d, key, &arr) == KERNEL_ERR_NONE && arr) {
        auto *a = reinterpret_cast<t_atomarray *>(arr);
        if ((atomarray_getflags(a) & ATOMARRAY_FLAG_FREECHILDREN) && i < a->ac && a->av &&
            a->av[i].a_type != A_OBJ) {
            atom_setobj(a->av + i, el);
            *placed = true;
        }
    }
    return el;
}

// Puts every element the source holds in its place: the whole document.
void materialize(t_dictionary *d, kiv::load::ElementSource *source)
{
    for (symbol *key : {sym<"boxes">(), sym<"lines">()}) {
        long count = 0;
        t_atom *items = nullptr;
        if (dictionary_getatoms(d, key, &count, &items) != KERNEL_ERR_NONE)
            continue;
        for (long i = 0; i < count; i++) {
            bool placed = false;
            t_object *el = takeElement(d, key, i, source, &placed);
            if (el && !placed)
                object_free(el);
        }
    }
}

thread_local t_dictionary *t_consumable = nullptr;
thread_local kiv::load::ElementSource *t_source = nullptr;

} // namespace

namespace kiv::load {

t_dictionary *consumable_document() { return t_consumable; }
ElementSource *consumable_source() { return t_source; }

ConsumableDocument::ConsumableDocument(t_dictionary *d, ElementSource *source)
    : saved_(t_consumable), savedSource_(t_source)
{
    t_consumable = d;
    t_source = d ? source : nullptr;
}

ConsumableDocument::~ConsumableDocument()
{
    t_consumable = saved_;
    t_source = savedSource_;
}

namespace {

// A live patcher record still being built: by its constructor, or by the
// older text form until its "pop".
t_jpatcher *loading_patcher(t_object *o)
{
    if (!o || o->o_magic != OB_MAGIC || object_classname(o) != sym<"jpatcher">())
        return nullptr;
    t_jpatcher *x = jp(o);
    return x->constructing || x->importing ? x : nullptr;
}

} // namespace

long nesting_depth(t_object *parent)
{
    long n = 0;
    for (t_jpatcher *x = loading_patcher(parent); x && n <= kMaxPatcherNesting;
         x = loading_patcher(static_cast<t_object *>(x->savedpatcher)))
        n++;
    return n;
}

bool may_nest(t_object *parent)
{
    if (!parent)
        return true;
    const long depth = nesting_depth(parent);
    if (depth >= kMaxPatcherNesting) {
        document_error(parent, "patcher nesting too deep (more than %ld levels)", kMaxPatcherNesting);
        return false;
    }
    // Room for the deepest level seen (an abstraction and its boxes) many times over.
    constexpr std::ptrdiff_t kStackRoom = 256 * 1024;
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    const char *end = systhread_getstackbase();
    if (end && here - end < kStackRoom) {
        document_error(parent, "patcher nesting too deep (no stack left for level %ld)", depth + 1);
        return false;
    }
    return true;
}

void document_error(t_object *patcher, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // A patcher's own file, else that of the nearest patcher whose load
    // builds it (a subpatcher has none of its own).
    symbol *file = nullptr;
    t_object *p = patcher;
    for (long n = 0; p && p->o_magic == OB_MAGIC && n <= kMaxPatcherNesting && !file; n++) {
        t_jpatcher *x = object_classname(p) == sym<"jpatcher">() ? jp(p) : nullptr;
        if (!x)
            break;
        if (x->filename && x->filename->name[0])
            file = x->filename;
        else if (!x->constructing && !x->importing)
            break;
        p = static_cast<t_object *>(x->savedpatcher);
    }
    if (file)
        kiv_error("%s: %s", file->name, text);
    else if (patcher)
        object_error(patcher, "%s", text);
    else
        kiv_error("%s", text);
}

} // namespace kiv::load

extern "C" {

t_atom_long jpatcher_loadbang_serial(void)
{
    return g_loadbang_serial.load();
}

void jpatcher_loadbang_serial_advance(void)
{
    g_loadbang_serial.fetch_add(1);
}

long jpatcher_fromdictionary(t_object *patcher, t_dictionary *d)
{
    if (!patcher || !d)
        return -1;
    t_jpatcher *x = jp(patcher);
    jpatcher_initdefaults(patcher);

    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym<"arguments">(), &ac, &av) == KERNEL_ERR_NONE && ac > 0) {
        object_deleteattr(patcher, sym<"arguments">());
        if (object_addattr_atoms(patcher, "arguments", sym<"atom">(), 0, ac, av) == KERNEL_ERR_NONE)
            object_attr_setinvisible(patcher, sym<"arguments">(), 1);
    }

    t_atom_long version = 0;
    dictionary_getdeflong(d, sym<"fileversion">(), &version, 0);
    x->fileversion = version;

    symbol *ns = nullptr;
    if (dictionary_getsym(d, sym<"classnamespace">(), &ns) == KERNEL_ERR_NONE && ns && ns->name[0])
        x->classnamespace = ns;
    else
        x->classnamespace = sym<"box">();

    symbol *file = nullptr;
    dictionary_getsym(d, sym<"filename">(), &file);
    for (const char *key : k_attribute_keys) {
        if (version <= 0 && !std::strcmp(key, "default_fontsize"))
            convert_old_fontsize(x, d);
        else
            apply_attribute_key(x, d, key, file);
    }

    double grid[2];
    if (get_numbers(d, sym<"gridsize">(), 2, grid)) {
        x->gridsize[0] = grid[0];
        x->gridsize[1] = grid[1];
    }

    symbol *name = nullptr;
    if (dictionary_getsym(d, sym<"name">(), &name) == KERNEL_ERR_NONE && name)
        x->name = name;
    if (dictionary_hasentry(d, sym<"title">()))
        dictionary_getattribute(d, sym<"title">(), sym<"title">(), patcher);

    if (x->openrect[0] != 0 && x->openrect[1] != 0) {
        x->defrect[0] = x->openrect[0];
        x->defrect[1] = x->openrect[1];
    }
    if (x->openrect[2] != 0 && x->openrect[3] != 0) {
        x->defrect[2] = x->openrect[2];
        x->defrect[3] = x->openrect[3];
    }

    symbol *filename = nullptr;
    if (dictionary_getsym(d, sym<"filename">(), &filename) != KERNEL_ERR_NONE)
        object_obex_lookupsym(patcher, sym<"filename">(), &filename);
    t_atom_long vol = 0;
    if (dictionary_getlong(d, sym<"vol">(), &vol) != KERNEL_ERR_NONE)
        object_obex_lookuplong(patcher, sym<"vol">(), &vol);
    if (filename && filename->name[0] && vol) {
        x->filename = filename;
        x->pathid = vol;
    } else {
        x->pathid = vol;
    }

    jpatcher_restoredependencies(patcher, d);
    jpatcher_pastefromdictionary(patcher, d);
    x->fileversion = 1;
    return 0;
}

namespace {

// The saved "parameters" entry (names and order by box path) goes to the
// top-level patcher's hub before any box exists, its "#N" markers replaced
// by this patcher's arguments.
void handParametersToHub(t_object *patcher, t_dictionary *pdict)
{
    t_object *entry = nullptr;
    if (dictionary_getdictionary(pdict, sym<"parameters">(), &entry) != KERNEL_ERR_NONE || !is_dictionary(entry))
        return;
    t_dictionary *names = dictionary_clone(reinterpret_cast<t_dictionary *>(entry));
    if (!names)
        return;
    t_atom *args = nullptr;
    long nargs = kiv::box::patcherArguments(patcher, &args);
    if (nargs > 0) {
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys(names, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; i++) {
                long oldac = 0;
                t_atom *oldav = nullptr;
                if (dictionary_replaceargs(names, keys[i], nargs, args, '#', 0, &oldac, &oldav))
                    sysmem_freeptr(oldav);
            }
            dictionary_freekeys(names, n, keys);
        }
    }
    sysmem_freeptr(args);
    t_object *top = jpatcher_get_toppatcher(patcher);
    // A sub-patcher is pasted before its box links it to its parent: the
    // patcher whose construction is under way is then the one it joins.
    if (top == patcher && !jpatcher_get_parentpatcher(patcher)) {
        for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous) {
            if (ec->ec_class == EVENTCONTEXT_CLASS_LOADING && ec->ec_variant == EVENTCONTEXT_VARIANT_CONSTRUCTION &&
                ec->ec_object && ec->ec_object != patcher && kiv::box::asPatcher(ec->ec_object)) {
                top = jpatcher_get_toppatcher(ec->ec_object);
                break;
            }
        }
    }
    if (t_object *hub = parameter_get_hub_for_patcher(top ? top : patcher, 1))
        object_method(hub, sym<"restorefromdictionary">(), names);
    object_free(names);
}

} // namespace

long jpatcher_pastefromdictionary(t_object *patcher, t_dictionary *d)
{
    if (!patcher || !d)
        return -1;
    t_jpatcher *x = jp(patcher);
    Binding pd(sym<"#PD">());
    // Work done while pasting into a patcher that has a folder of its own is
    // reported as a paste of that patcher.
    struct PasteContext {
        bool on;
        explicit PasteContext(t_object *p, bool on_) : on(on_ && eventcontext_begin(kPasteEventClass, EVENTCONTEXT_VARIANT_NONE, nullptr, p))
        {
        }
        ~PasteContext()
        {
            if (on)
                eventcontext_end();
        }
    } ec(patcher, static_cast<short>(x->pathid) > 0);

    bool own_namechanges = false;
    if (!x->namechanges) {
        x->namechanges = dictionary_new();
        own_namechanges = x->namechanges != nullptr;
    }

    t_dictionary *pdict = d;
    t_object *sub = nullptr;
    if (dictionary_getdictionary(d, sym<"patcher">(), &sub) == KERNEL_ERR_NONE && is_dictionary(sub))
        pdict = reinterpret_cast<t_dictionary *>(sub);
    sym<"#PD">()->thing = &pdict->d_obj;

    handParametersToHub(patcher, pdict);

    // When the loader frees the document right after this paste, each box
    // and cord description goes as soon as it is built. Not when an
    // attribute definer is to be handed the dictionary after the paste.
    t_object *definer = nullptr;
    const bool loaders = d == kiv::load::consumable_document();
    const bool consume =
        loaders && !(object_obex_lookup(patcher, sym<"##attributedefiner##">(), &definer) == KERNEL_ERR_NONE && definer);
    // Descriptions handed over one at a time are made when their turn comes;
    // a dictionary that outlives the paste gets them all first.
    kiv::load::ElementSource *source = loaders ? kiv::load::consumable_source() : nullptr;
    if (source && !consume) {
        materialize(pdict, source);
        source = nullptr;
    }

    long count = 0;
    t_atom *items = nullptr;
    if (dictionary_hasentry(pdict, sym<"boxes">())) {
        if (!holds_array(pdict, sym<"boxes">()) ||
            dictionary_getatoms(pdict, sym<"boxes">(), &count, &items) != KERNEL_ERR_NONE) {
            kiv::load::document_error(patcher, "\"boxes\" is not an array: no boxes made");
            count = 0;
        }
        long notBoxes = 0;
        // A box id met twice in one document: cords naming it go to the later box.
        std::unordered_set<symbol *> ids;
        // Copy: making a box may touch the dictionary that holds the array.
        t_atom *copy = count > 0 ? reinterpret_cast<t_atom *>(sysmem_newptr(count * sizeof(t_atom))) : nullptr;
        if (copy)
            jpatcher_reserveindex(patcher, count, 0);
        if (copy)
            std::memcpy(copy, items, count * sizeof(t_atom));
        for (long i = 0; copy && i < count; i++) {
            t_object *el = copy[i].a_type == A_OBJ ? static_cast<t_object *>(atom_getobj(copy + i)) : nullptr;
            bool placed = false, inner = false;
            // A box dictionary handed over without its "box" wrapper holds no
            // "box" key itself: "newobject" takes it as the wrapped one.
            if (source)
                el = takeElement(pdict, sym<"boxes">(), i, source, &placed, &inner);
            if (is_dictionary(el)) {
                note_box_id(patcher, reinterpret_cast<t_dictionary *>(el), inner, ids);
                t_atom arg, result;
                atom_setobj(&arg, el);
                jpatcher_newobject(patcher, sym<"newobject">(), 1, &arg, &result);
            } else {
                notBoxes++;
            }
            if (source && !placed) {
                if (el)
                    object_free(el);
            } else if (consume && is_dictionary(el)) {
                releaseElement(pdict, sym<"boxes">(), i, el);
            }
        }
        sysmem_freeptr(copy);
        if (notBoxes)
            kiv::load::document_error(patcher, "%ld %s of \"boxes\" %s not a box: skipped", notBoxes,
                                      notBoxes == 1 ? "entry" : "entries", notBoxes == 1 ? "is" : "are");
    }

    if (dictionary_hasentry(pdict, sym<"lines">())) {
        count = 0;
        items = nullptr;
        if (!holds_array(pdict, sym<"lines">()) ||
            dictionary_getatoms(pdict, sym<"lines">(), &count, &items) != KERNEL_ERR_NONE) {
            kiv::load::document_error(patcher, "\"lines\" is not an array: no cords made");
            count = 0;
        }
        t_atom *copy = count > 0 ? reinterpret_cast<t_atom *>(sysmem_newptr(count * sizeof(t_atom))) : nullptr;
        if (copy) {
            std::memcpy(copy, items, count * sizeof(t_atom));
            jpatcher_reserveindex(patcher, 0, count);
        }
        // Each outlet is sorted once for the whole batch of cords.
        kiv::box::OutletSortBatch batch(patcher);
        for (long i = 0; copy && i < count; i++) {
            t_object *el = copy[i].a_type == A_OBJ ? static_cast<t_object *>(atom_getobj(copy + i)) : nullptr;
            bool placed = false, inner = false;
            if (source)
                el = takeElement(pdict, sym<"lines">(), i, source, &placed, &inner);
            if (is_dictionary(el))
                paste_line(x, el, inner);
            if (source && !placed) {
                if (el)
                    object_free(el);
            } else if (consume && is_dictionary(el)) {
                releaseElement(pdict, sym<"lines">(), i, el);
            }
        }
        sysmem_freeptr(copy);
    }

    if (own_namechanges) {
        object_free(x->namechanges);
        x->namechanges = nullptr;
    }
    return 0;
}

symbol *jpatcher_getnamechange(t_object *patcher, symbol *id)
{
    if (!patcher || !id)
        return id;
    t_jpatcher *x = jp(patcher);
    symbol *out = nullptr;
    if (x->namechanges && dictionary_getsym(x->namechanges, id, &out) == KERNEL_ERR_NONE && out)
        return out;
    return id;
}

void jpatcher_addnamechange(t_object *patcher, symbol *savedid, symbol *newid)
{
    if (!patcher || !savedid || !newid)
        return;
    t_jpatcher *x = jp(patcher);
    if (x->namechanges) {
        dictionary_deleteentry(x->namechanges, savedid);
        dictionary_appendsym(x->namechanges, savedid, newid);
    }
}

void jpatcher_appendnewobject(t_object *patcher, t_object *obj)
{
    if (!patcher || !obj)
        return;
    t_jpatcher *x = jp(patcher);
    if (!x->newobjects)
        return;
    t_atom_long n = linklist_getsize(x->newobjects);
    if (n > 0 && linklist_getindex(x->newobjects, n - 1) == obj)
        return;
    linklist_append(x->newobjects, obj);
}

t_object *jpatcher_makejuibogus(t_object *patcher, symbol *classname, t_dictionary *boxdict)
{
    if (!patcher)
        return nullptr;
    t_dictionary *clone = boxdict ? dictionary_clone(boxdict) : dictionary_new();
    if (!clone)
        return nullptr;
    dictionary_readonly(clone, 1);
    dictionary_appendobject_flags(clone, sym<"#P">(), patcher, DICTIONARY_FLAG_REF);
    dictionary_appendsym(clone, sym<"realclass">(), classname ? classname : sym<"">());
    t_atom arg;
    atom_setobj(&arg, clone);
    t_object *box = static_cast<t_object *>(object_new_typed(sym<"box">(), sym<"juibogus">(), 1, &arg));
    object_free(clone);
    if (box && object_classname(box) == sym<"juibogus">())
        reinterpret_cast<t_jbox *>(box)->bogus = 1;
    if (box)
        object_error(box, "%s: no such object", classname ? classname->name : "");
    return box;
}

void jpatcher_offsetobject(t_object *patcher, t_object *box)
{
    if (!patcher || !box)
        return;
    t_jpatcher *x = jp(patcher);
    if (x->pasteoffset[0] == 0 && x->pasteoffset[1] == 0)
        return;
    double r[4];
    if (object_attr_getdouble_array(box, sym<"patching_rect">(), 4, r) == 4) {
        r[0] += x->pasteoffset[0];
        r[1] += x->pasteoffset[1];
        object_attr_setdouble_array(box, sym<"patching_rect">(), 4, r);
        if (object_attr_getdouble_array(box, sym<"presentation_rect">(), 4, r) == 4 && r[2] != 0 && r[3] != 0) {
            r[0] += x->pasteoffset[0];
            r[1] += x->pasteoffset[1];
            object_attr_setdouble_array(box, sym<"presentation_rect">(), 4, r);
        }
        return;
    }
    // A box whose class has no geometry attributes yet: its record.
    t_class *c = object_class(box);
    if (!c || !(c->c_flags & class_flag_box))
        return;
    t_jbox *b = reinterpret_cast<t_jbox *>(box);
    b->patching_rect.x += x->pasteoffset[0];
    b->patching_rect.y += x->pasteoffset[1];
    if (b->presentation_rect.width != 0 && b->presentation_rect.height != 0) {
        b->presentation_rect.x += x->pasteoffset[0];
        b->presentation_rect.y += x->pasteoffset[1];
    }
}

t_dictionary *jpatcher_getoverriddenprototype(t_object *patcher, struct kivclass *c)
{
    if (!patcher || !c)
        return nullptr;
    t_object *defaults = nullptr;
    if (object_obex_lookup(patcher, sym<"defaults">(), &defaults) != KERNEL_ERR_NONE || !defaults)
        return nullptr;
    t_object *table = nullptr;
    if (object_obex_lookup(patcher, sym<"overriddenprototypes">(), &table) != KERNEL_ERR_NONE || !table) {
        t_dictionary *t = dictionary_new();
        if (!t)
            return nullptr;
        dictionary_readonly(t, 1);
        object_obex_store(patcher, sym<"overriddenprototypes">(), &t->d_obj);
        table = &t->d_obj;
    }
    t_dictionary *td = reinterpret_cast<t_dictionary *>(table);
    t_object *proto = nullptr;
    if (dictionary_getdictionary(td, c->c_sym, &proto) == KERNEL_ERR_NONE && proto)
        return reinterpret_cast<t_dictionary *>(proto);
    t_dictionary *made =
        static_cast<t_dictionary *>(object_method(defaults, sym<"createoverridenprototype">(), c));
    if (!made)
        return nullptr;
    dictionary_appendobject_flags(made, sym<"#P">(), patcher, DICTIONARY_FLAG_REF);
    dictionary_appenddictionary(td, c->c_sym, &made->d_obj);
    return made;
}

long jpatcher_newobject(t_object *patcher, symbol *s, long argc, t_atom *argv, t_atom *result)
{
    (void)s;
    if (result)
        atom_setobj(result, nullptr);
    if (!patcher || argc < 1 || !argv)
        return -1;
    t_jpatcher *x = jp(patcher);
    Binding pb(sym<"#P">(), patcher);
    short savedpath = path_getdefault();
    short savedrecursive = path_getdefaultrecursive();
    short p = static_cast<short>(x->pathid);
    if (p == 0 && !x->savedpatcher && !x->box)
        p = path_getapppath();
    path_setdefault(p, 0);

    long err = 0;
    t_object *made = nullptr;
    t_object *arg = argc == 1 && argv[0].a_type == A_OBJ ? static_cast<t_object *>(atom_getobj(argv)) : nullptr;
    if (is_dictionary(arg)) {
        t_dictionary *bd = reinterpret_cast<t_dictionary *>(arg);
        t_object *inner = nullptr;
        if (dictionary_getdictionary(bd, sym<"box">(), &inner) == KERNEL_ERR_NONE && is_dictionary(inner))
            bd = reinterpret_cast<t_dictionary *>(inner);
        symbol *classname = nullptr;
        kernel_err lookup = dictionary_getsym(bd, sym<"kivclass">(), &classname);
        if (lookup != KERNEL_ERR_NONE || !classname) {
            // Such a box is skipped without a word.
            err = lookup != KERNEL_ERR_NONE ? static_cast<long>(lookup) : -1;
        } else {
            symbol *ns = x->classnamespace ? x->classnamespace : sym<"box">();
            t_class *c = class_findbyname_casefree(ns, classname);
            if (c && (c->c_flags & class_flag_dictionary_args)) {
                // An older file's "rect" becomes the patching rectangle here: once the class's
                // defaults are added, their "patching_rect" would hide it from the box.
                if (!dictionary_hasentry(bd, sym<"patching_rect">()) && dictionary_hasentry(bd, sym<"rect">())) {
                    long rc = 0;
                    t_atom *rv = nullptr;
                    if (dictionary_copyatoms(bd, sym<"rect">(), &rc, &rv) == KERNEL_ERR_NONE) {
                        dictionary_appendatoms(bd, sym<"patching_rect">(), rc, rv);
                        sysmem_freeptr(rv);
                    }
                }
                dictionary_appendobject_flags(bd, sym<"#P">(), patcher, DICTIONARY_FLAG_REF);
                t_atom da;
                atom_setobj(&da, bd);
                // The class just found: its name need not be looked up again.
                made = static_cast<t_object *>(kiv::obex::object_new_typed_class(c, 1, &da, 0));
                dictionary_deleteentry(bd, sym<"#P">());
                t_object *replaced = nullptr;
                if (dictionary_getdictionary(bd, sym<"replaced_args">(), &replaced) == KERNEL_ERR_NONE &&
                    is_dictionary(replaced)) {
                    t_dictionary *rd = reinterpret_cast<t_dictionary *>(replaced);
                    long nk = 0;
                    symbol **keys = nullptr;
                    if (dictionary_getkeys_ordered(rd, &nk, &keys) == KERNEL_ERR_NONE) {
                        for (long i = 0; i < nk; i++) {
                            long vc = 0;
                            t_atom *vv = nullptr;
                            if (dictionary_copyatoms(rd, keys[i], &vc, &vv) != KERNEL_ERR_NONE)
                                continue;
                            dictionary_deleteentry(bd, keys[i]);
                            dictionary_appendatoms(bd, keys[i], vc, vv);
                            sysmem_freeptr(vv);
                        }
                        dictionary_freekeys(rd, nk, keys);
                    }
                    dictionary_deleteentry(bd, sym<"replaced_args">());
                }
            } else if (c) {
                t_atom two[2];
                atom_setobj(two, patcher);
                atom_setobj(two + 1, bd);
                made = static_cast<t_object *>(kiv::obex::object_new_typed_class(c, 2, two, 0));
            }
            if (made) {
                jpatcher_offsetobject(patcher, made);
            } else {
                double pos[2];
                if (!dictionary_hasentry(bd, sym<"patching_rect">()) &&
                    get_numbers(bd, sym<"patching_position">(), 2, pos)) {
                    t_atom r[4];
                    atom_setfloat(r, pos[0]);
                    atom_setfloat(r + 1, pos[1]);
                    atom_setfloat(r + 2, 100);
                    atom_setfloat(r + 3, 20);
                    dictionary_appendatoms(bd, sym<"patching_rect">(), 4, r);
                }
                made = jpatcher_makejuibogus(patcher, classname, bd);
                if (!made) {
                    object_error(patcher, "%s: could not be made", classname->name);
                    err = -1;
                }
            }
        }
    } else {
        if (argv[0].a_type != A_SYM) {
            err = -1;
        } else {
            t_atom rv;
            object_method_typed(patcher, nullptr, argc, argv, &rv);
            made = rv.a_type == A_OBJ ? static_cast<t_object *>(atom_getobj(&rv)) : nullptr;
            if (!made)
                err = -1;
        }
    }

    if (result) {
        atom_setobj(result, made);
        x->lastcreated = made;
        if (made) {
            jpatcher_appendnewobject(patcher, made);
            if (x->hidenewboxes)
                object_attr_setlong(made, sym<"hidden">(), 1);
        }
    }
    path_setdefault(savedpath, savedrecursive);
    return err;
}

void jpatcher_loadbangfun(t_object *box, long pass)
{
    if (!box)
        return;
    t_object *obj = jbox_getobject(box);
    if (!obj)
        obj = box;
    static symbol *const s_preset = sym<"preset">();
    static symbol *const s_loadbang = sym<"loadbang">();
    static symbol *const s_loadmess = sym<"loadmess">();
    static symbol *const s_patcherargs = sym<"patcherargs">();
    symbol *cn = object_classname(obj);
    bool first = cn == s_preset;
    bool last = cn == s_loadbang || cn == s_loadmess || cn == s_patcherargs;
    bool served = pass == 0 ? first : pass == 2 ? last : pass == 1 ? (!first && !last) : false;
    if (!served)
        return;
    // zgetfn: object_getmethod answers a do-nothing method for a missing one.
    if (method m = zgetfn(box, s_loadbang))
        m(box);
    else if (obj != box)
        if (method wm = zgetfn(obj, s_loadbang))
            wm(obj);
}

void jpatcher_loadbang(t_object *patcher)
{
    if (!patcher)
        return;
    t_jpatcher *x = jp(patcher);
    t_atom_long serial = jpatcher_loadbang_serial();
    if (x->loadbangserial == serial)
        return;
    x->loadbangserial = serial;
    object_notify(patcher, sym<"loadbang_start">(), nullptr);
    object_notify(patcher, sym<"loadbang_parameter">(), nullptr);
    object_notify(patcher, sym<"loadbang_pattr">(), nullptr);
    const char *between[] = {"loadbang_internal", "loadbang_loadbang", "loadbang_end"};
    for (long pass = 0; pass < 3; pass++) {
        long n = 0;
        t_atom *boxes = nullptr;
        // A snapshot: a loadbang may add or remove boxes.
        if (jpatcher_getboxes(patcher, &n, &boxes) == 0) {
            // An earlier loadbang may free boxes of the snapshot: once any box
            // was unlinked, only boxes still in the patcher are served.
            t_atom_long seen = jpatcher_unlinkserial();
            std::unordered_set<t_object *> live;
            bool checking = false;
            for (long i = 0; i < n; i++) {
                auto *box = static_cast<t_object *>(atom_getobj(boxes + i));
                if (jpatcher_unlinkserial() != seen) {
                    seen = jpatcher_unlinkserial();
                    checking = true;
                    live.clear();
                    long m = 0;
                    t_atom *now = nullptr;
                    if (jpatcher_getboxes(patcher, &m, &now) == 0) {
                        for (long k = 0; k < m; k++)
                            live.insert(static_cast<t_object *>(atom_getobj(now + k)));
                        sysmem_freeptr(now);
                    }
                }
                if (checking && !live.count(box))
                    continue;
                jpatcher_loadbangfun(box, pass);
            }
            sysmem_freeptr(boxes);
        }
        object_notify(patcher, symOf(between[pass]), nullptr);
    }
}

} // extern "C"
