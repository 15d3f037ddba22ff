// A box's dictionary: writing it, and the attribute state (frozen values,
// instance attributes, saved attribute-attributes) that travels with it.
#include "jpatcherlib/model/jbox_private.h"
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/defaults.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"
#include "parameter/param_side.h"

using kiv::box::sym;

namespace {

// Takes names known only at run time, such as the gate string passed to writeAttr; names fixed in
// the source use sym<"..."> instead.
symbol *S(const char *s) { return gensym(s); }

// Owns an atom array handed out by the attribute getters.
struct Atoms {
    // Both start out empty so a getter receives no stale buffer, and the destructor releases
    // whatever it hands back on every return path. Use a fresh holder for each getter call and
    // pass it by reference: a second fetch into the same one would lose the first pointer, and a
    // copy would free the same memory twice.
    long ac = 0;
    t_atom *av = nullptr;
    ~Atoms() { sysmem_freeptr(av); }
};

// A missing attribute-attribute reads as 0, so callers can treat "not declared" and "switched off"
// alike.
long attrAttrLong(t_object *x, symbol *name, const char *which)
{
    if (!object_attr_attr_get(x, name, S(which)))
        return 0;
    return (long)object_attr_attr_getlong(x, name, S(which));
}

// Decides from the class name of the attribute object, except for outlettype, which counts as an
// array whatever its attribute object is. An attribute that can't be found counts as a single
// value.
bool isArrayAttr(t_object *x, symbol *name)
{
    if (name == sym<"outlettype">())
        return true;
    t_object *attr = static_cast<t_object *>(object_attr_get(x, name));
    symbol *cls = attr ? object_classname(attr) : nullptr;
    return cls && std::strstr(cls->name, "array");
}

// A lone value of an ordinary attribute is stored as a plain atom, while an array attribute goes
// in through the atom-list call even when it holds one element. So an outlettype with one entry
// takes the second branch.
void appendValue(t_dictionary *d, t_object *x, symbol *name, long ac, t_atom *av)
{
    if (ac == 1 && !isArrayAttr(x, name))
        dictionary_appendatom(d, name, av);
    else
        dictionary_appendatoms(d, name, ac, av);
}

// Writes one attribute by the saving rule; true when it was written frozen
// and not automatically.
enum class Wrote { No, Plain, Frozen };
// The gate names the attribute-attribute that must be set for the value to be saved, and a frozen
// attribute passes without it. With useFrozen off, the frozen state is ignored and the live value
// is written. Any failed or empty read counts as No and leaves the dictionary untouched.
Wrote writeAttr(t_object *x, symbol *name, t_dictionary *d, const char *gate, bool imprint, bool useFrozen)
{
    long frozen = useFrozen ? attrAttrLong(x, name, "frozen") : 0;
    if (gate && !attrAttrLong(x, name, gate) && !frozen)
        return Wrote::No;
    // Defaults are left out to keep the dictionary small, with two exceptions: a frozen value is
    // kept even if it equals the default, and a patcher with imprint set writes its defaults too.
    if (!frozen && !imprint && jbox_isdefaultattribute(x, name))
        return Wrote::No;
    Atoms v;
    kernel_err err = frozen ? object_attr_getvalueof_frozen(x, name, 0, &v.ac, &v.av)
                            : object_attr_getvalueof(x, name, &v.ac, &v.av);
    if (err != KERNEL_ERR_NONE || v.ac < 1 || !v.av)
        return Wrote::No;
    appendValue(d, x, name, v.ac, v.av);
    // An autofrozen attribute still has its frozen value written, but is reported as Plain, so its
    // name stays out of the frozen_box_attributes list.
    if (frozen && !attrAttrLong(x, name, "autofrozen"))
        return Wrote::Frozen;
    return Wrote::Plain;
}

// Returns a copy of the key list, so the array from the hashtab can be freed here; the symbols
// themselves are not freed. An object without a class attribute table gives an empty vector.
std::vector<symbol *> classAttrNames(t_object *x)
{
    std::vector<symbol *> out;
    t_class *c = object_class(x);
    if (!c || !c->c_attributes)
        return out;
    long kc = 0;
    symbol **kv = nullptr;
    if (hashtab_getkeys(c->c_attributes, &kc, &kv) == KERNEL_ERR_NONE && kv) {
        out.assign(kv, kv + kc);
        sysmem_freeptr(kv);
    }
    return out;
}

// Attribute names of this object alone (not of its class).
std::vector<symbol *> instanceAttrNames(t_object *x)
{
    std::vector<symbol *> out;
    long n = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(x, &n, &names) != KERNEL_ERR_NONE || !names)
        return out;
    // The names fetched above can include class attributes, so those found in the class table are
    // dropped. With names a, b, c and a class table holding a and c, only b is returned.
    t_class *c = object_class(x);
    for (long i = 0; i < n; i++) {
        t_object *own = nullptr;
        bool inClass = c && c->c_attributes && hashtab_lookup(c->c_attributes, names[i], &own) == KERNEL_ERR_NONE;
        if (!inClass)
            out.push_back(names[i]);
    }
    sysmem_freeptr(names);
    return out;
}

// Reads one byte at the given offset of the patcher struct, so the offset must belong to a
// byte-wide field of t_jpatcher; a wider one would be tested by its first byte alone. Without a
// patcher the flag reads as off.
bool patcherFlag(t_object *patcher, size_t offset)
{
    auto *p = reinterpret_cast<char *>(kiv::box::asPatcher(patcher));
    return p && p[offset];
}

} // namespace

extern "C" {

// A 0 means "write it": null arguments, unknown attributes, attributes without a default and
// failed reads all give 0, so a value is left out only on a proven match.
long jbox_isdefaultattribute(t_object *x, symbol *name)
{
    if (!x || !name || !object_attr_get(x, name))
        return 0;
    // A user-changeable default: left out only while it matches the
    // object defaults' current value for this object.
    if (object_attr_attr_get(x, name, sym<"defaultname">()))
        return defaults_comparevalue(x, name) ? 1 : 0;
    Atoms def, cur;
    if (object_attr_attr_getvalueof(x, name, sym<"default">(), &def.ac, &def.av) != KERNEL_ERR_NONE || def.ac < 1)
        return 0;
    // The counts must agree before the loop, which indexes both arrays by the default's length. A
    // default of 1 2 3 against a current value of 1 2 is therefore a difference, not a partial
    // match.
    if (object_attr_getvalueof(x, name, &cur.ac, &cur.av) != KERNEL_ERR_NONE || cur.ac != def.ac)
        return 0;
    for (long i = 0; i < def.ac; i++)
        if (!atom_equal(cur.av + i, def.av + i))
            return 0;
    return 1;
}

// Prunes a dictionary that has already been filled. Its top-level keys are matched against the
// attributes of x, and keys that name no such attribute are left alone.
void jbox_removedefaultattributes(t_object *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    long nkeys = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(d, &nkeys, &keys) != KERNEL_ERR_NONE)
        return;
    for (long i = 0; i < nkeys; i++) {
        symbol *k = keys[i];
        if (!object_attr_get(x, k))
            continue;
        // A nested dictionary holds attribute-attributes, so its keys are compared with the
        // defaults of the attribute object itself and not with those of x.
        if (dictionary_entryisdictionary(d, k)) {
            t_object *sub = nullptr;
            t_object *attr = static_cast<t_object *>(object_attr_get(x, k));
            if (dictionary_getdictionary(d, k, &sub) != KERNEL_ERR_NONE || !sub)
                continue;
            auto *sd = reinterpret_cast<t_dictionary *>(sub);
            long sn = 0;
            symbol **skeys = nullptr;
            if (dictionary_getkeys(sd, &sn, &skeys) == KERNEL_ERR_NONE) {
                for (long j = 0; j < sn; j++)
                    if (jbox_isdefaultattribute(attr, skeys[j]))
                        dictionary_deleteentry(sd, skeys[j]);
                dictionary_freekeys(sd, sn, skeys);
            }
            // A sub-dictionary emptied by the pruning goes as well, which lets the caller tell
            // from the entry count whether anything is left to save.
            if (dictionary_getentrycount(sd) == 0)
                dictionary_deleteentry(d, k);
        } else if (jbox_isdefaultattribute(x, k)) {
            dictionary_deleteentry(d, k);
        }
    }
    dictionary_freekeys(d, nkeys, keys);
}

// Collects the saveable attributes that belong to one attribute object alone, and files them under
// key. The selector and frozen arguments have no effect; the frozen state is read for each
// attribute in the loop.
void jbox_appendobjectattributes(t_object *attr, t_dictionary *d, symbol *selector, long frozen, symbol *key)
{
    (void)selector;
    (void)frozen;
    if (!attr || !d || !key)
        return;
    t_dictionary *sub = dictionary_new();
    if (!sub)
        return;
    for (symbol *n : instanceAttrNames(attr)) {
        if (!attrAttrLong(attr, n, "save"))
            continue;
        Atoms v;
        // A frozen attribute contributes its frozen value, not the live one. Defaults are not
        // filtered here; jbox_appendattrattributes prunes them once all the sub-dictionaries are
        // in place.
        kernel_err err = attrAttrLong(attr, n, "frozen") ? object_attr_getvalueof_frozen(attr, n, 0, &v.ac, &v.av)
                                                          : object_attr_getvalueof(attr, n, &v.ac, &v.av);
        if (err == KERNEL_ERR_NONE && v.ac > 0)
            appendValue(sub, attr, n, v.ac, v.av);
    }
    // The sub-dictionary is handed to d only if it has entries; otherwise it is still owned here
    // and must be freed.
    if (dictionary_getentrycount(sub) > 0) {
        dictionary_readonly(sub, 1);
        dictionary_appenddictionary(d, key, &sub->d_obj);
    } else {
        object_free(sub);
    }
}

// Builds a two-level dictionary, attribute name to attribute-attributes, for the attributes marked
// attr_attr_save. Objects without a valueof attribute write nothing.
void jbox_appendattrattributes(t_object *b, t_dictionary *d)
{
    if (!b || !d || !object_attr_get(b, sym<"valueof">()))
        return;
    t_dictionary *saved = dictionary_new();
    if (!saved)
        return;
    long n = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(b, &n, &names) == KERNEL_ERR_NONE && names) {
        for (long i = 0; i < n; i++) {
            if (!attrAttrLong(b, names[i], "attr_attr_save"))
                continue;
            t_object *attr = static_cast<t_object *>(object_attr_get(b, names[i]));
            jbox_appendobjectattributes(attr, saved, nullptr, 0, names[i]);
        }
        sysmem_freeptr(names);
    }
    // Pruning must come before the count below, since it can empty the whole dictionary, and an
    // empty one is freed instead of saved.
    jbox_removedefaultattributes(b, saved);
    if (dictionary_getentrycount(saved) > 0)
        dictionary_appenddictionary(d, sym<"saved_attribute_attributes">(), &saved->d_obj);
    else
        object_free(saved);
}

// The value itself goes in under valueof, and only if that attribute is marked save. Its settings
// are written separately under saved_attribute_attributes, whether or not the value was.
void jbox_appendparameters(t_object *b, t_dictionary *d)
{
    if (!b || !d || !object_attr_get(b, sym<"valueof">()))
        return;
    if (attrAttrLong(b, sym<"valueof">(), "save")) {
        Atoms v;
        if (object_attr_getvalueof(b, sym<"valueof">(), &v.ac, &v.av) == KERNEL_ERR_NONE && v.ac > 0)
            appendValue(d, b, sym<"valueof">(), v.ac, v.av);
    }
    jbox_appendattrattributes(b, d);
}

void jbox_appendattributes(t_object *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    auto *b = reinterpret_cast<t_jbox *>(x);
    bool imprint = patcherFlag(b->patcher, offsetof(t_jpatcher, imprint));
    std::vector<symbol *> frozenNames;
    // Class attributes go straight into d. Names reported as Frozen are gathered here and in the
    // instance pass, so that one list at the end covers both.
    for (symbol *n : classAttrNames(x))
        if (writeAttr(x, n, d, "save", imprint, true) == Wrote::Frozen)
            frozenNames.push_back(n);

    std::vector<symbol *> inst;
    for (symbol *n : instanceAttrNames(x))
        if (attrAttrLong(x, n, "instanceattr"))
            inst.push_back(n);
    // Instance attributes get a dictionary of their own, which lets jbox_getinstanceattributes
    // recreate them on loading. It is appended even if writeAttr skipped every entry.
    if (!inst.empty()) {
        t_dictionary *sub = dictionary_new();
        if (sub) {
            for (symbol *n : inst)
                if (writeAttr(x, n, sub, "instanceattr", imprint, true) == Wrote::Frozen)
                    frozenNames.push_back(n);
            dictionary_readonly(sub, 1);
            dictionary_appenddictionary(d, sym<"instance_attributes">(), &sub->d_obj);
        }
    }
    // These attributes are written at the top level of d with their live values; as the frozen
    // state is not consulted, they never add to frozenNames.
    if (b->bogus)
        for (symbol *n : instanceAttrNames(x))
            if (attrAttrLong(x, n, "bogus"))
                writeAttr(x, n, d, "bogus", imprint, false);

    // The values alone don't show which of them were frozen, so their names are stored as a list
    // of symbols, which jbox_markfrozenattributes reads back.
    if (!frozenNames.empty()) {
        std::vector<t_atom> av(frozenNames.size());
        for (size_t i = 0; i < frozenNames.size(); i++)
            atom_setsym(&av[i], frozenNames[i]);
        dictionary_appendatoms(d, sym<"frozen_box_attributes">(), (long)av.size(), av.data());
    }
}

// Writes identity and text first, then attributes, then parameters, and lets the object's own
// jsave method run last.
void jbox_appendtodictionary(t_object *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    auto *b = reinterpret_cast<t_jbox *>(x);
    // An object with a non-null realclass is saved under that name; the others use their actual
    // class name.
    symbol *cls = object_attr_get(x, sym<"realclass">()) ? object_attr_getsym(x, sym<"realclass">()) : nullptr;
    dictionary_appendsym(d, sym<"kivclass">(), cls ? cls : object_classname(x));
    if (b->hint && *b->hint)
        dictionary_appendsym(d, sym<"hint">(), gensym(b->hint));
    if (b->annotation && *b->annotation)
        dictionary_appendsym(d, sym<"annotation">(), gensym(b->annotation));
    if (b->varname && b->varname != sym<"">())
        dictionary_appendsym(d, sym<"varname">(), b->varname);
    if (b->prototypename && b->prototypename != sym<"">())
        dictionary_appendsym(d, sym<"prototypename">(), b->prototypename);
    if (b->boxtext) {
        t_object *frozen = object_attr_get(x, sym<"frozen_text">())
                               ? static_cast<t_object *>(object_attr_getobj(x, sym<"frozen_text">()))
                               : nullptr;
        // The frozen text is used only if the patcher asks for it. In all other cases the live box
        // text is converted, and nothing is written when it is empty.
        if (frozen && patcherFlag(b->patcher, offsetof(t_jpatcher, save_frozen_text))) {
            dictionary_appendstring(d, sym<"text">(), string_getptr(frozen));
        } else if (char *text = kiv::box::boxtextToText(b)) {
            if (*text)
                dictionary_appendstring(d, sym<"text">(), text);
            // The converted text is a buffer owned by this function, so it is freed even when it
            // was empty and not stored.
            sysmem_freeptr(text);
        }
    }
    jbox_appendattributes(x, d);
    jbox_appendparameters(x, d);
    // Called after everything else is in the dictionary, so the method can see the entries written
    // above and add to them.
    if (method m = zgetfn(x, sym<"jsave">()))
        m(x, d);
}

// Reads back what jbox_appendattributes stored under instance_attributes. An attribute the object
// lacks is created first; one that exists is kept and just given the stored value.
void jbox_getinstanceattributes(t_object *b, t_dictionary *d)
{
    if (!b || !d)
        return;
    t_object *sub = nullptr;
    if (dictionary_getdictionary(d, sym<"instance_attributes">(), &sub) != KERNEL_ERR_NONE || !sub)
        return;
    auto *sd = reinterpret_cast<t_dictionary *>(sub);
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(sd, &n, &keys) != KERNEL_ERR_NONE)
        return;
    for (long i = 0; i < n; i++) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(sd, keys[i], &ac, &av) != KERNEL_ERR_NONE || ac < 1)
            continue;
        if (!object_attr_get(b, keys[i]) &&
            object_addattr_atoms(b, keys[i]->name, sym<"atom">(), 0x300, ac, av) != KERNEL_ERR_NONE)
            continue;
        // Without this mark the attribute would fail the instanceattr test in
        // jbox_appendattributes and be missing from the next save.
        t_atom one;
        atom_setlong(&one, 1);
        kiv::box::setAttrAttr(b, keys[i], "instanceattr", 1, &one);
        object_attr_setvalueof(b, keys[i], ac, av);
    }
    dictionary_freekeys(sd, n, keys);
}

// Only notes the names; nothing is frozen yet. Freezing takes the current value, so it has to wait
// until the dictionary's values have been set, when jbox_process_frozen_pendingattrs works through
// the list.
void jbox_markfrozenattributes(t_object *b, t_dictionary *d)
{
    if (!b || !d)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym<"frozen_box_attributes">(), &ac, &av) != KERNEL_ERR_NONE || ac < 1)
        return;
    t_object *list = nullptr;
    // An existing list is reused, so names from repeated calls add up instead of replacing those
    // still pending.
    if (object_obex_lookup(b, sym<"frozen_pendingattrs">(), &list) != KERNEL_ERR_NONE || !list) {
        t_linklist *ll = linklist_new();
        if (!ll)
            return;
        // The entries are symbols, not objects owned by the list, so they are flagged as plain
        // data and survive when the list is freed.
        linklist_flags(ll, OBJ_FLAG_DATA);
        list = reinterpret_cast<t_object *>(ll);
        object_obex_store(b, sym<"frozen_pendingattrs">(), list);
    }
    // A name may arrive as a symbol or as a string object; both end up as symbols. Atoms of other
    // types and empty names are skipped.
    for (long i = 0; i < ac; i++) {
        symbol *name = nullptr;
        if (atom_gettype(av + i) == A_SYM)
            name = atom_getsym(av + i);
        else if (atom_gettype(av + i) == A_OBJ && object_classname(static_cast<t_object *>(atom_getobj(av + i))) == sym<"string">())
            name = gensym(string_getptr(static_cast<t_object *>(atom_getobj(av + i))));
        if (name && name != sym<"">())
            linklist_append(reinterpret_cast<t_linklist *>(list), name);
    }
}

// Call this after the attribute values have been set. Names the object has no attribute for are
// passed over, and the list is used up, so a second call finds nothing to do.
void jbox_process_frozen_pendingattrs(t_object *b)
{
    t_object *list = nullptr;
    if (!b || object_obex_lookup(b, sym<"frozen_pendingattrs">(), &list) != KERNEL_ERR_NONE || !list)
        return;
    auto *ll = reinterpret_cast<t_linklist *>(list);
    t_atom_long n = linklist_getsize(ll);
    for (t_atom_long i = 0; i < n; i++) {
        auto *name = static_cast<symbol *>(linklist_getindex(ll, i));
        if (!name || !object_attr_get(b, name))
            continue;
        // Freezing takes the value the dictionary just gave as the freeze value.
        object_attr_freeze(b, name, 1);
    }
    object_obex_chuck(b, sym<"frozen_pendingattrs">());
    object_free(ll); // the list too, not only its entries
}

// Keeps a private copy of the saved attribute-attributes on the box until jbox_getattrattributes
// applies them. A copy is needed because the entries are changed below and used after this call
// returns.
void jbox_cacheattrattributes(t_object *b, t_dictionary *d)
{
    if (!b || !d)
        return;
    t_object *src = nullptr;
    if (dictionary_getdictionary(d, sym<"saved_attribute_attributes">(), &src) != KERNEL_ERR_NONE || !src)
        return;
    t_dictionary *clone = dictionary_clone(reinterpret_cast<t_dictionary *>(src));
    if (!clone)
        return;
    t_atom *args = nullptr;
    long nargs = kiv::box::patcherArguments(jbox_get_patcher(b), &args);
    t_object *vo = nullptr;
    if (dictionary_getdictionary(clone, sym<"valueof">(), &vo) == KERNEL_ERR_NONE && vo) {
        auto *vd = reinterpret_cast<t_dictionary *>(vo);
        // The object has read the file's settings by now, an old speed limit
        // of 0 as 1 ms; this copy, applied later, must not bring the 0 back.
        kiv::param::param_saved_speedlim_fix(vd);
        long n = 0;
        symbol **keys = nullptr;
        // Placeholders marked with # are filled in from the patcher's arguments, so with a first
        // argument of 5 a stored #1 becomes 5. This covers the valueof settings only, and without
        // arguments they stay as saved.
        if (nargs > 0 && dictionary_getkeys(vd, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; i++) {
                long oldac = 0;
                t_atom *oldav = nullptr;
                // A successful replacement hands back the old atoms, which then have to be freed
                // here.
                if (dictionary_replaceargs(vd, keys[i], nargs, args, '#', 0, &oldac, &oldav))
                    sysmem_freeptr(oldav);
            }
            dictionary_freekeys(vd, n, keys);
        }
    }
    sysmem_freeptr(args);
    object_obex_store(b, sym<"saved_attribute_attributes">(), &clone->d_obj);
}

// Applies the copy left by jbox_cacheattrattributes. It must run once the attributes exist, since
// entries whose attribute is found on neither the box nor its object are skipped.
void jbox_getattrattributes(t_object *b)
{
    t_object *saved = nullptr;
    if (!b || object_obex_lookup(b, sym<"saved_attribute_attributes">(), &saved) != KERNEL_ERR_NONE || !saved)
        return;
    auto *sd = reinterpret_cast<t_dictionary *>(saved);
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(sd, &n, &keys) == KERNEL_ERR_NONE) {
        for (long i = 0; i < n; i++) {
            t_object *sub = nullptr;
            // An object box's "valueof" lives on its object, an interface box's on the box.
            t_object *owner = object_attr_get(b, keys[i]) ? b : jbox_get_object(b);
            if (!object_attr_get(owner, keys[i]) || dictionary_getdictionary(sd, keys[i], &sub) != KERNEL_ERR_NONE ||
                !sub)
                continue;
            auto *ad = reinterpret_cast<t_dictionary *>(sub);
            long an = 0;
            symbol **akeys = nullptr;
            if (dictionary_getkeys(ad, &an, &akeys) != KERNEL_ERR_NONE)
                continue;
            // Each inner entry becomes one attribute-attribute on the owner: a minimum of 0 stored
            // under valueof sets "minimum" on the valueof attribute. Entries without atoms leave
            // the present setting alone.
            for (long j = 0; j < an; j++) {
                long ac = 0;
                t_atom *av = nullptr;
                if (dictionary_getatoms(ad, akeys[j], &ac, &av) == KERNEL_ERR_NONE && ac > 0)
                    kiv::box::setAttrAttr(owner, keys[i], akeys[j]->name, ac, av);
            }
            dictionary_freekeys(ad, an, akeys);
        }
        dictionary_freekeys(sd, n, keys);
    }
    // Removing the entry frees the clone.
    object_obex_chuck(b, sym<"saved_attribute_attributes">());
    object_free(saved);
}

} // extern "C"
