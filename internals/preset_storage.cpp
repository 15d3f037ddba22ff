// What the slots of a preset box hold and how they are filled, recalled,
// cleared, saved with the patcher, written to and read from preset files,
// converted from the legacy list form, and handed to a linked storage object.
//
// A snapshot in memory is a run of entries [L, object, class name, selector,
// L - 4 arguments]. Every walk stops at an entry shorter than four atoms or
// one running past the end, so a damaged slot can neither stall nor overrun.
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "internals/preset_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/fileformat.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

using kiv::objsys::as_method;

namespace kiv::preset {

namespace {

// Both class pointers stay null until makeStorageClasses has run, and adoptLegacy takes a null
// s_vpreset to mean that there is no legacy list to adopt.
t_class *s_preobj = nullptr;
t_class *s_vpreset = nullptr;

// Holds a legacy slot list for as long as it takes to load. adoptLegacy swaps the list out, and
// vpreset_free releases whatever is left here. slots is null if its allocation failed, so users
// test it first.
struct t_vpreset {
    t_object ob;
    std::vector<t_preobj *> *slots;
};

symbol *S(const char *s) { return gensym(s); }

// Calls f(i, L) for each well-formed entry; answers the atoms walked.
template <typename F> long walk(long ac, const t_atom *av, F &&f)
{
    // With [5, obj, class, int, 7] the step is 5 and the answer 5, equal to ac. The placeholder
    // [0] stops at once and answers 0. Callers compare the answer with ac to detect a damaged
    // tail.
    long i = 0;
    while (i < ac) {
        if (av[i].a_type != A_LONG)
            break;
        t_atom_long len = av[i].a_w.w_long;
        // The length is compared with the atoms left, not added to i, so a huge stored value
        // cannot overflow the sum. It also proves that the casts to long below lose nothing.
        if (len < 4 || len > ac - i)
            break;
        f(i, long(len));
        // The step uses the length read before f ran, so f may rewrite the entry's atoms in place.
        i += long(len);
    }
    return i;
}

t_object *patcherOf(t_jpreset *x) { return x->b.patcher; }

// Registers for the free notification of the object in atom a, which must lie in the slot's own
// storage, because a failed registration nulls the atom there.
void watch(t_jpreset *x, t_atom *a)
{
    if (a->a_type != A_OBJ)
        return;
    t_object *o = a->a_w.w_obj;
    if (!o)
        return;
    if (o == &x->b.b_ob) {
        // Never attached to itself: its own free ends the slots too.
        return;
    }
    auto &w = *x->watched;
    // One registration per object is enough however many entries name it, since forget goes
    // through the slots for the pointer.
    if (w.count(o))
        return;
    if (object_attach_byptr_register(x, o, S("nobox")) != KERNEL_ERR_NONE) {
        // An object that cannot tell us of its free is not held.
        atom_setobj(a, nullptr);
        return;
    }
    // The key alone carries meaning; the 1 is never read.
    w.emplace(o, 1);
}

// Walks the whole array, older entries included. Objects already in the watch list are passed over
// by watch, so calling this after each append is harmless.
void watchEntries(t_jpreset *x, t_atomarray *arr)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (atomarray_getatoms(arr, &ac, &av) != KERNEL_ERR_NONE)
        return;
    walk(ac, av, [&](long i, long) { watch(x, av + i + 1); });
}

// The id of the box holding o, or null.
symbol *boxIdOf(t_object *o)
{
    if (!o)
        return nullptr;
    if (jbox_isbox(o))
        return jbox_get_id(o);
    // An object that is not itself a box finds the box around it through the "#B" entry of its
    // obex.
    t_object *box = nullptr;
    if (object_obex_lookup(o, S("#B"), &box) == KERNEL_ERR_NONE && box)
        return jbox_get_id(box);
    return nullptr;
}

// Turns a collecting buffer into entries appended to the slot.
void appendBinbuf(t_jpreset *x, t_preobj *slot, void *buf)
{
    // Splits the buffer at its semicolons and puts a length before each message, turning [obj,
    // class, int, 7] into [5, obj, class, int, 7]. Atoms after the last semicolon are dropped.
    std::vector<t_atom> out;
    std::vector<t_atom> msg;
    long ti = 0, vo = 0;
    t_atom a;
    while (binbuf_getatom(buf, &ti, &vo, &a) == 0) {
        if (a.a_type != A_SEMI) {
            msg.push_back(a);
            continue;
        }
        // Recall needs object, class name and selector, so a message without these three in front
        // is left out. Three atoms give L = 4, the shortest entry walk accepts.
        if (msg.size() >= 3 && msg[0].a_type == A_OBJ && msg[1].a_type == A_SYM && msg[2].a_type == A_SYM) {
            t_atom len;
            atom_setlong(&len, t_atom_long(msg.size() + 1));
            out.push_back(len);
            out.insert(out.end(), msg.begin(), msg.end());
        }
        msg.clear();
    }
    if (out.empty())
        return;
    atomarray_appendatoms(slot->atoms, long(out.size()), out.data());
    watchEntries(x, slot->atoms);
}

// What storeBox needs for one store, passed through the void pointer of jpatcher_iterate.
struct StoreWalk {
    t_jpreset *x;
    t_preobj *slot;
    bool excludeConnected;
};

// Asks one box for its state. The object answers "preset" by calling preset_int, preset_set or
// preset_store, which write into the buffer bound to the symbol _preset. Returning 0 lets the
// iteration go on to the next box, also when this one is passed over.
long storeBox(void *data, t_object *box)
{
    auto *w = static_cast<StoreWalk *>(data);
    static symbol *const s_newobj = gensym("newobj");
    static symbol *const s_jpatcher = gensym("jpatcher");
    static symbol *const s_presetsel = gensym("preset");
    static symbol *const s_under = gensym("_preset");
    if (!box || object_classname(box) == s_newobj)
        return 0;
    t_object *o = jbox_getobject(box);
    // The method is looked up before anything is sent, so objects that do not take part in presets
    // never get the message.
    if (!o || object_classname(o) == s_jpatcher || !zgetfn(o, s_presetsel))
        return 0;
    if (w->excludeConnected && outlet_connected(w->x->excludeout, o))
        return 0;
    void *buf = binbuf_new();
    if (!buf)
        return 0;
    // The previous binding is put back afterwards, so a store started inside another one does not
    // cut the outer one off from its buffer.
    t_object *saved = s_under->thing;
    s_under->thing = static_cast<t_object *>(buf);
    object_method(o, s_presetsel);
    s_under->thing = saved;
    appendBinbuf(w->x, w->slot, buf);
    freeobject(buf);
    return 0;
}

// The legacy entries of one slot in memory form: [L, box object, class, selector, args].
std::vector<t_atom> convertLegacy(t_jpreset *x, long ac, const t_atom *av)
{
    static symbol *const s_semi = gensym(";");
    static symbol *const s_invalid = gensym("<invalid>");
    std::vector<t_atom> out;
    t_object *p = patcherOf(x);
    // Legacy entries name boxes by position in the patcher, so this gives the right objects only
    // once the boxes are loaded and still in their saved order.
    long count = p ? jpatcher_getcount(p) : 0;
    long c = 0;
    for (long a = 0; a < ac; ++a) {
        if (!(av[a].a_type == A_SYM && av[a].a_w.w_sym == s_semi))
            continue;
        // The start of the next group is moved on before the checks, so a malformed group is
        // skipped without disturbing the one after it.
        long start = c;
        c = a + 1;
        // [index, three ignored, selector, args...] before the ";".
        if (a - start < 5 || av[start].a_type != A_LONG || av[start + 4].a_type != A_SYM)
            continue;
        t_atom_long index = av[start].a_w.w_long;
        // A position outside the patcher gives a null object under the class name <invalid>. The
        // entry keeps its shape, and recall passes over it.
        t_object *box = index >= 0 && index < count ? jpatcher_getnthobject(p, long(index)) : nullptr;
        t_object *o = box ? jbox_getobject(box) : nullptr;
        t_atom h[3];
        // The group has a - start atoms; four leading ones go and three header atoms come in. [2,
        // x, y, z, int, 7, ;] has 6 before the semicolon, so L = 5 and the result is [5, obj,
        // class, int, 7].
        atom_setlong(h, t_atom_long(a - start - 1));
        atom_setobj(h + 1, o);
        atom_setsym(h + 2, o ? object_classname(o) : s_invalid);
        out.insert(out.end(), h, h + 3);
        out.insert(out.end(), av + start + 4, av + a);
    }
    return out;
}

// Turns the box ids of a restored slot into object pointers, in place. The class name in the entry
// is not refreshed, so if the id now belongs to an object of another class, jpreset_execute skips
// it.
void reformat(t_jpreset *x, t_preobj *slot)
{
    static symbol *const s_invalid = gensym("<invalid>");
    static symbol *const s_newobj = gensym("newobj");
    long ac = 0;
    t_atom *av = nullptr;
    if (atomarray_getatoms(slot->atoms, &ac, &av) != KERNEL_ERR_NONE)
        return;
    t_object *p = patcherOf(x);
    walk(ac, av, [&](long i, long) {
        t_atom *a = av + i + 1;
        // An entry that already holds an object is left alone, so running this again over a
        // resolved slot changes nothing. Anything else that is not a symbol becomes a null object.
        if (a->a_type != A_SYM) {
            if (a->a_type != A_OBJ)
                atom_setobj(a, nullptr);
            return;
        }
        symbol *id = a->a_w.w_sym;
        t_object *box = (id && id != s_invalid && p) ? jpatcher_getboxfromid(p, id) : nullptr;
        t_object *o = nullptr;
        // For a newobj box the entry must name the object inside it; for other boxes the box
        // itself is the object.
        if (box)
            o = object_classname(box) == s_newobj ? jbox_getobject(box) : box;
        atom_setobj(a, o);
        // Without this the entry would never be recalled, because jpreset_execute skips objects
        // that are not in the watch list.
        watch(x, a);
    });
}

// A copy of the slot's entries with objects replaced by their box ids.
std::vector<t_atom> toSaveFormat(t_jpreset *x, t_preobj *slot)
{
    static symbol *const s_invalid = gensym("<invalid>");
    std::vector<t_atom> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (atomarray_getatoms(slot->atoms, &ac, &av) != KERNEL_ERR_NONE)
        return out;
    long walked = walk(ac, av, [&](long i, long len) {
        size_t at = out.size();
        out.insert(out.end(), av + i, av + i + len);
        // The copy of this entry is complete, so nothing reallocates out while the reference is in
        // use. The slot's own atoms keep their pointers.
        t_atom &a = out[at + 1];
        if (a.a_type == A_OBJ) {
            t_object *o = a.a_w.w_obj;
            // The pointer is followed only if the object is still watched. One that is null or
            // unknown is saved as <invalid>, which reformat later turns into a null object.
            symbol *id = (o && isWatched(x, o)) ? boxIdOf(o) : nullptr;
            atom_setsym(&a, id ? id : s_invalid);
        } else if (a.a_type != A_SYM) {
            atom_setsym(&a, s_invalid);
        }
    });
    // A walk that ends early means damaged atoms, and just the well-formed front part is saved.
    // The single long 0 of a fresh slot is the one early stop that is no damage.
    if (walked != ac && !(ac == 1 && walked == 0))
        kiv::posting::cpostWarning("overwrite detected\n");
    return out;
}

// Restores one slot from a dictionary {"number", "data"}; true when it did.
bool appendFromDictionary(t_jpreset *x, t_dictionary *d)
{
    t_atom_long n = 0;
    // A missing number or 0 is passed over silently, while a number outside the range is reported
    // below.
    if (!d || dictionary_getlong(d, S("number"), &n) != KERNEL_ERR_NONE || n == 0)
        return false;
    if (n < 0 || n > JPRESET_MAXSLOT) {
        object_error(x, "slot %lld out of range", static_cast<long long>(n));
        return false;
    }
    long ac = 0;
    t_atom *av = nullptr;
    if (!dictionary_hasentry(d, S("data")) || dictionary_getatoms(d, S("data"), &ac, &av) != KERNEL_ERR_NONE)
        return false;
    // Saved entries name boxes by id: position 1 a symbol, 2 and 3 symbols.
    // An object among the arguments belongs to this dictionary, which goes
    // once it is read: the slot would keep a dangling pointer.
    bool good = true;
    long walked = walk(ac, av, [&](long i, long len) {
        if (av[i + 1].a_type != A_SYM || av[i + 2].a_type != A_SYM || av[i + 3].a_type != A_SYM)
            good = false;
        for (long k = 4; k < len; ++k)
            if (av[i + k].a_type == A_OBJ)
                good = false;
    });
    // One bad entry, or atoms left over after the last whole one, rejects the slot entirely. This
    // comes before expandTo, so a rejected slot neither grows the list nor replaces an older
    // snapshot.
    if (!good || walked != ac) {
        object_error(x, "slot %lld holds damaged data, not restored", static_cast<long long>(n));
        return false;
    }
    if (!expandTo(x, n))
        return false;
    t_preobj *s = slotAt(x, n);
    atomarray_setatoms(s->atoms, ac, av);
    s->stored = 1;
    // The entries still hold ids. jpreset_loadbang resolves them, and jpreset_execute and
    // jpreset_jsave call it first while this flag is set.
    x->reformatpending = 1;
    return true;
}

void appendFromAtoms(t_jpreset *x, long ac, t_atom *av)
{
    static symbol *const s_dictionary = gensym("dictionary");
    for (long i = 0; i < ac; ++i) {
        if (av[i].a_type != A_OBJ || !av[i].a_w.w_obj)
            continue;
        t_object *o = av[i].a_w.w_obj;
        // The class name is checked before the cast. A dictionary that fails to restore does not
        // stop those after it, and slots that none of them names keep their contents.
        if (object_classname(o) == s_dictionary)
            appendFromDictionary(x, reinterpret_cast<t_dictionary *>(o));
    }
}

// Parses [slot] [name] of the file messages.
void parseFileArgs(long ac, const t_atom *av, t_atom_long *slot, symbol **name)
{
    *slot = 0;
    *name = nullptr;
    // "3 foo" gives slot 3 and the name foo; "foo" alone leaves the slot at 0, which writeFile
    // takes as no restriction. A name counts only directly after the optional number.
    long i = 0;
    if (ac > 0 && (av[0].a_type == A_LONG || av[0].a_type == A_FLOAT)) {
        *slot = atom_getlong(av);
        i = 1;
    }
    if (i < ac && av[i].a_type == A_SYM)
        *name = av[i].a_w.w_sym;
}

// A message with one number to the storage object, as a typed message so
// that any method signature of its class receives it.
void tellStorage(t_jpreset *x, const char *sel, t_atom_long n, bool withNumber = true)
{
    if (!x->storage)
        return;
    t_atom a;
    atom_setlong(&a, n);
    object_method_typed(x->storage, gensym(sel), withNumber ? 1 : 0, &a, nullptr);
}

void forward(t_jpreset *x, const char *sel, long ac, t_atom *av)
{
    if (x->storage)
        object_method_typed(x->storage, gensym(sel), ac, av, nullptr);
}

void writeFile(t_jpreset *x, symbol *, short ac, t_atom *av)
{
    t_atom_long slot = 0;
    symbol *name = nullptr;
    parseFileArgs(ac, av, &slot, &name);
    char filename[MAX_PATH_CHARS];
    short path = 0;
    if (!name || !name->name[0]) {
        std::strncpy(filename, "untitled.kivpresets", sizeof filename);
        t_fourcc type = KIV_FOURCC('J', 'S', 'O', 'N');
        t_fourcc types[1] = {type};
        if (saveasdialog_extended(filename, &path, &type, types, 1) != 0)
            return;
    } else {
        // Refused rather than cut short, since a truncated name would write to a different file.
        if (std::strlen(name->name) >= sizeof filename) {
            object_error(x, "file name too long");
            return;
        }
        std::strncpy(filename, name->name, sizeof filename);
        filename[sizeof filename - 1] = 0;
    }
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    // Narrows jpreset_jsave to this slot number; 0 lets it save every stored slot.
    x->writeslot = slot > 0 ? slot : 0;
    jpreset_jsave(&x->b.b_ob, d);
    if (dictionary_write(d, filename, path) != 0)
        object_error(x, "could not write %s", filename);
    // Must be reset on failure too. jpreset_jsave reads this field whoever calls it, so a leftover
    // 3 would make a later save drop every slot but the third.
    x->writeslot = 0;
    object_free(d);
}

void readFile(t_jpreset *x, symbol *, short ac, t_atom *av)
{
    t_atom_long unused = 0;
    symbol *name = nullptr;
    parseFileArgs(ac, av, &unused, &name);
    t_fourcc types[16];
    short ntypes = 0;
    if (!x->name || !x->name->name[0]) {
        typelist_make(types, TYPELIST_KIVFILES, &ntypes);
    } else {
        // The type code is built from the first four characters of the name, padded with spaces:
        // "ab" gives 'a', 'b', ' ', ' '.
        char four[4] = {' ', ' ', ' ', ' '};
        for (int i = 0; i < 4 && x->name->name[i]; ++i)
            four[i] = x->name->name[i];
        types[0] = KIV_FOURCC(four[0], four[1], four[2], four[3]);
        ntypes = 1;
    }
    char filename[MAX_PATH_CHARS];
    short path = 0;
    t_fourcc type = 0;
    if (name && name->name[0]) {
        if (std::strlen(name->name) >= sizeof filename) {
            object_error(x, "preset: file %s not found", name->name);
            return;
        }
        std::strncpy(filename, name->name, sizeof filename);
        filename[sizeof filename - 1] = 0;
        if (locatefile_extended(filename, &path, &type, types, ntypes) != 0) {
            object_error(x, "preset: file %s not found", name->name);
            return;
        }
    } else {
        filename[0] = 0;
        if (open_dialog(filename, &path, &type, types, ntypes) != 0)
            return;
    }
    if (type != KIV_FOURCC('J', 'S', 'O', 'N')) {
        object_error(x, "importing old preset files not implemented");
        return;
    }
    t_dictionary *d = nullptr;
    if (dictionary_read(filename, path, &d) != 0 || !d)
        return;
    if (dictionary_hasentry(d, S("preset_data"))) {
        long n = 0;
        t_atom *av2 = nullptr;
        if (dictionary_getatoms(d, S("preset_data"), &n, &av2) == KERNEL_ERR_NONE)
            appendFromAtoms(x, n, av2);
        // Resolves the box ids just read at once, so that the slots are ready for recall.
        jpreset_loadbang(&x->b.b_ob);
        redraw(x);
    }
    // The slot dictionaries found under preset_data belong to d, so it may go only after
    // appendFromAtoms has put their atoms into the slots.
    object_free(d);
}

// Links to the named storage box and marks the slots it uses. It neither drops an earlier link nor
// clears old marks, so callers run detachStorage first. If the name resolves to no box, the preset
// stays unlinked.
void attachStorage(t_jpreset *x, symbol *name)
{
    t_object *p = patcherOf(x);
    t_object *box = p ? jpatcher_resolvebox(p, name, nullptr) : nullptr;
    if (!box)
        return;
    if (object_attach_byptr_register(x, box, S("box")) != KERNEL_ERR_NONE)
        return;
    x->storagename = name;
    x->storagebox = box;
    x->storage = jbox_getobject(box);
    long count = 0;
    t_atom_long *list = nullptr;
    // The method returns its error code through the pointer-sized result and hands over a list
    // that we must free, whether or not the code is zero.
    t_atom_long err = reinterpret_cast<t_atom_long>(object_method(x->storage, S("usedslotlist"), &count, &list));
    if (err == 0 && list) {
        for (long i = 0; i < count; ++i) {
            // Only the stored mark is set, for display. The values stay in the storage object, and
            // the slot's own atoms are not filled. Numbers outside 1 to JPRESET_MAXSLOT are passed
            // over.
            if (list[i] > 0 && list[i] <= JPRESET_MAXSLOT && expandTo(x, list[i]))
                slotAt(x, list[i])->stored = 1;
        }
    }
    if (list)
        sysmem_freeptr(list);
    redraw(x);
}

// Deferred half of setPattrstorage. An empty name unlinks; any other name replaces the current
// link. The attribute is touched at the end even if no box was found.
void linkLater(t_jpreset *x, symbol *, short ac, t_atom *av)
{
    symbol *name = ac > 0 && av[0].a_type == A_SYM ? av[0].a_w.w_sym : nullptr;
    if (!name || !name->name[0]) {
        detachStorage(x);
    } else if (gensym("#P")->thing || x->b.patcher) {
        detachStorage(x);
        attachStorage(x, name);
    }
    object_attr_touch(x, S("pattrstorage"));
}

// ---- "preobj" and "vpreset" ----

void preobj_free(t_preobj *s)
{
    if (s->atoms)
        object_free(s->atoms);
    s->atoms = nullptr;
}

t_preobj *preobjNew()
{
    auto *s = static_cast<t_preobj *>(object_alloc(s_preobj));
    if (!s)
        return nullptr;
    t_atom zero;
    // The placeholder makes the array size 1, so a size above 1 tells a real snapshot from a fresh
    // record in jpreset_execute and vpreset_append.
    atom_setlong(&zero, 0);
    s->stored = 0;
    s->atoms = atomarray_new(1, &zero);
    if (!s->atoms) {
        // Freeing runs preobj_free, which accepts the null atoms left here.
        object_free(s);
        return nullptr;
    }
    return s;
}

bool growList(std::vector<t_preobj *> &v, t_atom_long n)
{
    if (n > JPRESET_MAXSLOT)
        return false;
    // With 3 records and n = 5, records 4 and 5 are added unstored. If one cannot be made, those
    // added before it stay in the list, which is still whole. An n at or below the size changes
    // nothing and succeeds.
    while (t_atom_long(v.size()) < n) {
        t_preobj *s = preobjNew();
        if (!s)
            return false;
        v.push_back(s);
    }
    return true;
}

// Takes the slot number, one ignored atom, then a piece of the slot's contents. A long slot may
// come in several messages, which are joined in order of arrival.
void vpreset_append(t_vpreset *x, symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !x->slots)
        return;
    t_atom_long n = atom_getlong(av);
    if (n < 1 || n > JPRESET_MAXSLOT || !growList(*x->slots, n))
        return;
    t_preobj *s = (*x->slots)[size_t(n - 1)];
    s->stored = 1;
    // The first piece replaces the placeholder 0, which would otherwise sit in front of the first
    // legacy group and shift its positions.
    if (atomarray_getsize(s->atoms) < 2)
        atomarray_setatoms(s->atoms, ac - 2, av + 2);
    else
        atomarray_appendatoms(s->atoms, ac - 2, av + 2);
}

void vpreset_free(t_vpreset *x)
{
    symbol *poundX = gensym("#X");
    // The symbol is unbound only if it still points here, as a later vpreset may have taken it
    // over.
    if (poundX->thing == &x->ob)
        poundX->thing = nullptr;
    if (x->slots) {
        for (t_preobj *s : *x->slots)
            object_free(s);
        delete x->slots;
        x->slots = nullptr;
    }
}

} // namespace

t_class *preobjClass() { return s_preobj; }
t_class *vpresetClass() { return s_vpreset; }

void makeStorageClasses()
{
    // Each class is made once, so repeated calls, such as the one in vpreset_new, cost nothing.
    if (!s_preobj)
        s_preobj = class_new("preobj", nullptr, as_method(preobj_free), sizeof(t_preobj), nullptr, 0);
    if (!s_vpreset) {
        s_vpreset = class_new("vpreset", as_method(vpreset_new), as_method(vpreset_free), sizeof(t_vpreset), nullptr,
                              A_DEFLONG, 0);
        if (s_vpreset)
            class_addmethod(s_vpreset, as_method(vpreset_append), "append", A_GIMME, 0);
    }
}

t_preobj *slotAt(t_jpreset *x, t_atom_long n)
{
    if (!x->slots || n < 1 || n > t_atom_long(x->slots->size()))
        return nullptr;
    return (*x->slots)[size_t(n - 1)];
}

bool expandTo(t_jpreset *x, t_atom_long n) { return x->slots && growList(*x->slots, n); }

void clearSlot(t_preobj *s)
{
    if (!s)
        return;
    // Leaves an empty array, not the placeholder. The watch list is not touched, so an object that
    // no slot names any more stays watched.
    atomarray_clear(s->atoms);
    s->stored = 0;
}

void freeSlots(t_jpreset *x)
{
    if (!x->slots)
        return;
    for (t_preobj *s : *x->slots)
        object_free(s);
    delete x->slots;
    x->slots = nullptr;
}

// The pointer serves as a key and is never followed, so this may be asked about an object that is
// already gone.
bool isWatched(t_jpreset *x, t_object *o) { return o && x->watched && x->watched->count(o); }

void forget(t_jpreset *x, t_object *o)
{
    // Erasing first also answers whether the object was known; if not, the slots need no search.
    if (!x->watched || !x->watched->erase(o) || !x->slots)
        return;
    for (t_preobj *s : *x->slots) {
        long ac = 0;
        t_atom *av = nullptr;
        if (atomarray_getatoms(s->atoms, &ac, &av) != KERNEL_ERR_NONE)
            continue;
        walk(ac, av, [&](long i, long) {
            // Only the pointer is nulled. Length, class name and arguments stay, so the entries
            // after this one can still be reached by the walk.
            if (av[i + 1].a_type == A_OBJ && av[i + 1].a_w.w_obj == o)
                atom_setobj(av + i + 1, nullptr);
        });
    }
}

void unwatchAll(t_jpreset *x)
{
    if (!x->watched)
        return;
    // Objects freed earlier were taken out by forget, so those listed here can still be detached.
    for (auto &kv : *x->watched)
        object_detach_byptr(x, kv.first);
    x->watched->clear();
}

bool adoptLegacy(t_jpreset *x)
{
    symbol *poundX = gensym("#X");
    t_object *o = poundX->thing;
    if (!o || !s_vpreset || object_class(o) != s_vpreset)
        return false;
    auto *v = reinterpret_cast<t_vpreset *>(o);
    if (v->slots) {
        // The swap leaves the box's former records with the vpreset, whose free method releases
        // them, so each record keeps exactly one owner. x->slots must already exist here.
        std::swap(*x->slots, *v->slots);
    }
    object_free(o);
    if (poundX->thing == o)
        poundX->thing = nullptr;
    // Conversion needs the boxes by position, so it is left to jpreset_loadbang.
    x->convertpending = 1;
    return true;
}

// Clears the slots and the current number even if no storage was linked, so local snapshots go as
// well.
void detachStorage(t_jpreset *x)
{
    if (x->storage) {
        // By the box observed, not by name: it may have been renamed since.
        if (x->storagebox)
            object_detach_byptr(x, x->storagebox);
        x->storage = nullptr;
        x->storagebox = nullptr;
        x->storagename = nullptr;
    }
    if (x->slots)
        for (t_preobj *s : *x->slots)
            clearSlot(s);
    if (x->current)
        x->current = 0;
    redraw(x);
}

symbol *slotName(t_jpreset *x, t_atom_long n)
{
    if (!x->storage)
        return nullptr;
    return reinterpret_cast<symbol *>(object_method(x->storage, S("slotname_get"), reinterpret_cast<void *>(n)));
}

void doRead(t_jpreset *x, long ac, t_atom *av)
{
    if (x->storage) {
        forward(x, "read", ac, av);
        return;
    }
    // The dialog and file work is deferred. The argument count is passed as a short, so it is
    // capped at 32767 instead of wrapping to a negative number.
    defer(x, as_method(readFile), nullptr, short(ac > 32767 ? 32767 : ac), av);
}

void doWrite(t_jpreset *x, long ac, t_atom *av)
{
    if (x->storage) {
        forward(x, "write", ac, av);
        return;
    }
    defer(x, as_method(writeFile), nullptr, short(ac > 32767 ? 32767 : ac), av);
}

kernel_err setPresetData(t_jpreset *x, void *, long ac, t_atom *av)
{
    if (ac <= 0 || !av)
        return KERNEL_ERR_NONE;
    // Replaces the slots named in the data and keeps the rest. Their ids stay unresolved until
    // jpreset_loadbang runs.
    appendFromAtoms(x, ac, av);
    redraw(x);
    return KERNEL_ERR_NONE;
}

kernel_err setPattrstorage(t_jpreset *x, void *, long ac, t_atom *av)
{
    symbol *name = ac > 0 && av && av[0].a_type == A_SYM ? av[0].a_w.w_sym : gensym("");
    x->pattrstorage = name;
    t_atom a;
    atom_setsym(&a, name);
    // The link is made later because the named box may not exist yet while the patcher is loading.
    defer_low(x, as_method(linkLater), nullptr, 1, &a);
    return KERNEL_ERR_NONE;
}

// Sorts notifications by sender: our own go to the box code, the free of a watched object nulls
// its entries, and the storage box either makes us link again or drops the link.
void notify(t_jpreset *x, symbol *s, symbol *msg, void *sender, void *data)
{
    static symbol *const s_free = gensym("free");
    static symbol *const s_willfree = gensym("willfree");
    static symbol *const s_slotmod = gensym("slot_modified");
    if (sender == x) {
        jbox_notify(&x->b, s, msg, sender, data);
        return;
    }
    t_object *o = static_cast<t_object *>(sender);
    if ((msg == s_free || msg == s_willfree) && isWatched(x, o)) {
        forget(x, o);
        return;
    }
    if (msg == s_slotmod && x->storage && o && jbox_isbox(o) && jbox_getobject(o) == x->storage) {
        // The name is kept aside because detachStorage nulls it. Linking again reads the list of
        // used slots afresh.
        symbol *name = x->storagename;
        detachStorage(x);
        if (name)
            attachStorage(x, name);
        return;
    }
    if ((msg == s_free || msg == s_willfree) && x->storage && o && jbox_isbox(o) && jbox_getobject(o) == x->storage) {
        // The storage box is going: forget it without touching it again.
        x->storage = nullptr;
        x->storagebox = nullptr;
        x->storagename = nullptr;
        if (x->slots)
            for (t_preobj *sl : *x->slots)
                clearSlot(sl);
        x->current = 0;
    }
}

} // namespace kiv::preset

using namespace kiv::preset;

namespace {

// Checks the class before the cast, so the extern functions below do nothing when given null or
// another kind of object.
t_jpreset *asPreset(t_object *x)
{
    return x && object_class(x) == presetClass() ? reinterpret_cast<t_jpreset *>(x) : nullptr;
}

void presetAppend(long ac, t_atom *av)
{
    t_object *buf = gensym("_preset")->thing;
    // The symbol is bound to a binbuf only while a store is collecting; a call at any other time
    // has no effect.
    if (!buf || object_classname(buf) != gensym("binbuf"))
        return;
    binbuf_insert(buf, nullptr, short(ac), av);
}

void presetValue(t_object *x, const char *sel, t_atom_long n)
{
    if (!x)
        return;
    // preset_int(x, 7) gives [x, class, int, 7]. appendBinbuf puts 5 in front, and recall then
    // sends "int 7" back to x.
    t_atom a[4];
    atom_setobj(a, x);
    atom_setsym(a + 1, object_classname(x));
    atom_setsym(a + 2, gensym(sel));
    atom_setlong(a + 3, n);
    presetAppend(4, a);
}

} // namespace

extern "C" {

void preset_int(t_object *x, t_atom_long n) { presetValue(x, "int", n); }
void preset_set(t_object *x, t_atom_long n) { presetValue(x, "set", n); }

void preset_store(const char *fmt, ...)
{
    if (!fmt)
        return;
    t_atom atoms[32];
    long n = 0;
    va_list ap;
    va_start(ap, fmt);
    // Each known letter takes one argument and makes one atom, so "ossl" makes four. Other
    // characters are skipped without taking an argument. Collecting stops at 32 atoms, the size of
    // the array.
    for (const char *f = fmt; *f && n < 32; ++f) {
        switch (*f) {
        case 'o':
            atom_setobj(atoms + n++, va_arg(ap, void *));
            break;
        case 's':
            atom_setsym(atoms + n++, va_arg(ap, symbol *));
            break;
        case 'l':
            // The argument must be passed as a t_atom_long; a plain int where that type is wider
            // would be read wrongly.
            atom_setlong(atoms + n++, va_arg(ap, t_atom_long));
            break;
        case 'f':
            atom_setfloat(atoms + n++, va_arg(ap, double));
            break;
        default:
            break;
        }
    }
    va_end(ap);
    presetAppend(n, atoms);
}

void *vpreset_new(t_atom_long)
{
    makeStorageClasses();
    if (!vpresetClass())
        return nullptr;
    auto *v = static_cast<t_vpreset *>(object_alloc(vpresetClass()));
    if (!v)
        return nullptr;
    v->slots = new (std::nothrow) std::vector<t_preobj *>();
    // Binding makes the new object reachable through #X, which is where adoptLegacy looks for it.
    gensym("#X")->thing = &v->ob;
    return v;
}

// Fills slot n by one of three routes: the linked storage, the objects patched to includeout, or a
// sweep over the patcher's boxes. The slot is marked stored even if nothing answered.
void jpreset_store(t_object *xo, t_atom_long n)
{
    t_jpreset *x = asPreset(xo);
    if (!x || n > JPRESET_MAXSLOT || n < 0 || x->busy)
        return;
    // Zero means the current slot, or slot 1 when there is none.
    if (n == 0) {
        if (!x->current)
            x->current = 1;
        n = x->current;
    }
    if (!expandTo(x, n))
        return;
    t_preobj *slot = slotAt(x, n);
    // appendBinbuf adds to what is there, so the old snapshot or the placeholder has to go first.
    atomarray_clear(slot->atoms);
    if (x->storage) {
        tellStorage(x, "store", n);
    } else if (x->includeout && x->includeout->o_dll) {
        void *buf = binbuf_new();
        if (buf) {
            symbol *under = gensym("_preset");
            t_object *saved = under->thing;
            under->thing = static_cast<t_object *>(buf);
            outlet_anything_exact(x->includeout, gensym("preset"), 0, nullptr);
            under->thing = saved;
            appendBinbuf(x, slot, buf);
            freeobject(buf);
        }
    } else if (x->b.patcher) {
        // Whether excludeout has any connection is settled once here, which spares storeBox the
        // lookup for each box when there is none.
        StoreWalk w{x, slot, x->excludeout && x->excludeout->o_dll};
        long stopped = 0;
        jpatcher_iterate(x->b.patcher, storeBox, &w, ITERATE_BOXES, &stopped);
    }
    slot->stored = 1;
    redraw(x);
}

void jpreset_execute(t_object *xo, t_atom_long n)
{
    t_jpreset *x = asPreset(xo);
    if (!x)
        return;
    // Unresolved entries hold symbols where recall expects objects, and the walk below would skip
    // them all.
    if (x->convertpending || x->reformatpending)
        jpreset_loadbang(xo);
    if (n < 1 || x->busy)
        return;
    t_preobj *slot = slotAt(x, n);
    if (!slot)
        return;
    if (x->storage) {
        tellStorage(x, "int", n);
    } else if (atomarray_getsize(slot->atoms) > 1) {
        // A copy: a recalled object may change the slots (a restore) while
        // the walk runs; liveness is asked of the watch list at each entry.
        long ac = 0;
        t_atom *av = nullptr;
        if (atomarray_copyatoms(slot->atoms, &ac, &av) == KERNEL_ERR_NONE && av) {
            // Blocks store, clear and a nested recall on this preset while the recalled objects
            // react to their messages.
            x->busy = 1;
            walk(ac, av, [&](long i, long len) {
                t_atom *e = av + i;
                if (e[1].a_type != A_OBJ || e[2].a_type != A_SYM || e[3].a_type != A_SYM)
                    return;
                t_object *o = e[1].a_w.w_obj;
                // The order matters. forget nulls entries in the slots but not in this copy, so a
                // pointer here may be stale; it must pass the watch list before object_classname
                // follows it.
                if (!o || !isWatched(x, o) || object_classname(o) != e[2].a_w.w_sym)
                    return;
                // With L = 5 one argument is sent, starting at the fifth atom of the entry.
                object_method_typed(o, e[3].a_w.w_sym, len - 4, e + 4, nullptr);
            });
            x->busy = 0;
            sysmem_freeptr(av);
        }
    }
    // The slot becomes current even if it was empty and nothing was sent.
    x->current = n;
    redraw(x);
}

void jpreset_clear(t_object *xo, t_atom_long n)
{
    t_jpreset *x = asPreset(xo);
    // -1 stands for all slots and 0 for the current one; anything lower is refused.
    if (!x || n < -1 || n > JPRESET_MAXSLOT || x->busy)
        return;
    if (n == 0) {
        if (!x->current)
            x->current = 1;
        n = x->current;
    }
    if (x->storage) {
        // -1 becomes a bare "delete" without a number.
        tellStorage(x, "delete", n, n > 0);
    } else if (n == -1) {
        if (x->slots)
            for (t_preobj *s : *x->slots)
                clearSlot(s);
    } else if (t_preobj *s = slotAt(x, n)) {
        clearSlot(s);
    }
    if (n == -1 || n == x->current)
        x->current = 0;
    redraw(x);
}

void jpreset_jsave(t_object *xo, t_dictionary *d)
{
    t_jpreset *x = asPreset(xo);
    if (!x || !d)
        return;
    if (x->convertpending || x->reformatpending)
        jpreset_loadbang(xo);
    if (x->storage) {
        // The snapshots live in the storage object, so only the link is saved.
        dictionary_appendsym(d, gensym("pattrstorage"), x->storagename ? x->storagename : gensym(""));
        return;
    }
    if (!x->slots)
        return;
    std::vector<t_atom> dicts;
    for (size_t i = 0; i < x->slots->size(); ++i) {
        t_preobj *s = (*x->slots)[i];
        t_atom_long number = t_atom_long(i + 1);
        // The position in the list gives the number, so unstored slots leave gaps: with slots 1
        // and 3 stored, the saved numbers are 1 and 3.
        if (!s->stored || (x->writeslot && x->writeslot != number) || atomarray_getsize(s->atoms) < 1)
            continue;
        std::vector<t_atom> data = toSaveFormat(x, s);
        t_dictionary *sd = dictionary_new();
        if (!sd)
            continue;
        dictionary_appendlong(sd, gensym("number"), number);
        // An object a box reported among its values stays that box's: the
        // saved dictionary only refers to it.
        bool objects = false;
        for (const t_atom &a : data)
            objects = objects || a.a_type == A_OBJ;
        dictionary_appendatoms_flags(sd, gensym("data"), long(data.size()), data.data(),
                                     objects ? DICTIONARY_FLAG_REF : 0);
        t_atom a;
        atom_setobj(&a, sd);
        dicts.push_back(a);
    }
    // With nothing to save the key is left out, which readFile tests for.
    if (dicts.empty())
        return;
    t_atomarray *arr = atomarray_new(long(dicts.size()), dicts.data());
    if (!arr) {
        // Without the array nobody owns the slot dictionaries yet, so they are freed one by one.
        for (t_atom &a : dicts)
            object_free(a.a_w.w_obj);
        return;
    }
    // From here the array owns the slot dictionaries and frees them with itself.
    atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
    dictionary_appendatomarray(d, gensym("preset_data"), &arr->ob);
}

// Finishes loading once the boxes exist, turning legacy positions or saved ids into watched
// objects. With neither flag set it does nothing, so it may be called repeatedly.
void jpreset_loadbang(t_object *xo)
{
    t_jpreset *x = asPreset(xo);
    if (!x || !x->slots)
        return;
    if (x->convertpending) {
        for (t_preobj *s : *x->slots) {
            if (!s->stored)
                continue;
            long ac = 0;
            t_atom *av = nullptr;
            if (atomarray_getatoms(s->atoms, &ac, &av) != KERNEL_ERR_NONE)
                continue;
            std::vector<t_atom> conv = convertLegacy(x, ac, av);
            if (!conv.empty()) {
                atomarray_setatoms(s->atoms, long(conv.size()), conv.data());
                // convertLegacy writes plain pointers; they count as live for recall and saving
                // only after being watched.
                watchEntries(x, s->atoms);
            } else {
                // Nothing convertible: legacy atoms left in place would later
                // be read as entries naming boxes by whatever they hold.
                atomarray_clear(s->atoms);
            }
        }
        // The flag must drop after one pass. Converted entries have lost their semicolons, so a
        // second pass would find no group and clear the slot.
        x->convertpending = 0;
    } else if (x->reformatpending) {
        for (t_preobj *s : *x->slots)
            if (s->stored && atomarray_getsize(s->atoms) > 0)
                reformat(x, s);
        x->reformatpending = 0;
    }
}

} // extern "C"
