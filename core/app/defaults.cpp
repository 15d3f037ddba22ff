// Object defaults: the "defaults" object whose attributes are the named
// defaults of class attributes, the definition files of packages, the
// user's defaults file and skins; and the per-patcher named defaults.
#include "kiv/defaults.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/app/defaults_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/packages.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

// Read by defaults_startup and written by defaults_shutdown, both in the preferences folder that
// userFolder finds.
const char *k_userfile = "defaults.kivdefaults";

// The one process-wide record behind the extern "C" functions. The global instance and the class
// are made on demand and stay; the file-related fields are filled by defaults_startup and
// settingsFolder.
struct State {
    t_class *cls = nullptr;
    t_object *global = nullptr;
    // Set by defaultSet when the global object is the one written to, which includes values
    // restored from a file, since those go through the same setter. defaults_shutdown writes the
    // user file only when this is true.
    bool changed = false;
    t_dictionary *userdict = nullptr; // the user file as read, kept for its unknown keys
    // Null until loadDefinitions has run; dumpclassMethod uses that to decide whether it must run
    // defaults_startup first.
    t_linklist *defpaths = nullptr;   // "default-definitions" folders
    short settingspath = 0;
    // Only a folder that was found is remembered; after a miss the next call of settingsFolder
    // searches again.
    bool settingsfound = false;
};

State &state()
{
    // A function-local static is built on first use, so a call made during another file's static
    // initialization still finds it constructed.
    static State s;
    return s;
}

using PatcherTable = std::unordered_map<t_object *, std::vector<t_atom>>;
using NameTable = std::unordered_map<symbol *, PatcherTable>;
// Default name, then patcher, then atoms. Made on first need by patcher_initdefault and null when
// that allocation failed, so the functions below call it before touching the table.
NameTable *s_patcherdefaults = nullptr;

// ---- values ----

t_atomarray *asArray(const t_atom *a)
{
    // The type is tested first because the object pointer of an atom means something only for
    // A_OBJ.
    if (atom_gettype(a) != A_OBJ)
        return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    return o && object_classname(o) == S("atomarray") ? reinterpret_cast<t_atomarray *>(o) : nullptr;
}

// Object values are copied so that each holder owns its own.
t_atom copyValue(const t_atom *a)
{
    // Starts as a plain copy of the atom, which is enough for numbers and symbols. Atom arrays and
    // dictionaries are then duplicated; an object of another class stays shared with the source.
    t_atom out = *a;
    if (atom_gettype(a) != A_OBJ)
        return out;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    if (!o)
        return out;
    if (t_atomarray *arr = asArray(a))
        atom_setobj(&out, atomarray_duplicate(arr));
    else if (object_classname(o) == S("dictionary"))
        atom_setobj(&out, dictionary_clone(reinterpret_cast<t_dictionary *>(o)));
    return out;
}

// The atoms of a value: an atom array's own atoms, else the one atom.
void valueAtoms(const t_atom *v, long *ac, t_atom **av)
{
    // Both results are borrowed. For an array they point into its storage, so a later
    // atomarray_setatoms may invalidate them; for a single value *av is v itself, so v must
    // outlive the use of *av.
    if (t_atomarray *arr = asArray(v)) {
        *ac = 0;
        *av = nullptr;
        // The count and pointer were cleared just before, so an array that yields nothing reads as
        // an empty list.
        atomarray_getatoms(arr, ac, av);
        return;
    }
    *ac = 1;
    *av = const_cast<t_atom *>(v);
}

// Order matters and two empty lists are equal. The count is compared first, so neither list is
// read past its end.
bool sameAtoms(long ac, const t_atom *av, long bc, const t_atom *bv)
{
    if (ac != bc)
        return false;
    for (long i = 0; i < ac; i++)
        if (!atom_equal(av + i, bv + i))
            return false;
    return true;
}

symbol *attrNameOf(t_object *attr) { return static_cast<symbol *>(object_method(attr, S("getname"))); }

// Copies the first atom of the attribute's "value" into out and frees the buffer the getter
// returned. The copy is shallow: an object in it still belongs to the attribute and must not be
// freed by a mere reader. On false, out is left untouched.
bool readValue(t_object *attr, t_atom *out)
{
    long ac = 0;
    t_atom *av = nullptr;
    static symbol *const s_value = S("value");
    bool ok = object_attr_getvalueof(attr, s_value, &ac, &av) == KERNEL_ERR_NONE && ac >= 1 && av;
    if (ok)
        *out = av[0];
    if (av)
        sysmem_freeptr(av);
    return ok;
}

// Stores the atom as it is, with no copy of an object in it. This goes straight to the attribute's
// "value", so unlike defaultSet it sends no notification and does not mark the state changed.
void writeValue(t_object *attr, const t_atom *v)
{
    object_attr_setvalueof(attr, S("value"), 1, const_cast<t_atom *>(v));
}

// A named default of d: an attribute of d carrying a "value".
t_object *namedDefault(t_object *d, symbol *name)
{
    // Accepts null for both arguments, so lookups can be chained over defaults objects that may
    // not exist. Testing for "value" keeps ordinary attributes of the object from being taken for
    // defaults.
    if (!d || !name)
        return nullptr;
    static symbol *const s_value = S("value");
    auto *attr = static_cast<t_object *>(object_attr_get(d, name));
    if (!attr || !object_attr_get(attr, s_value))
        return nullptr;
    return attr;
}

// The name of the default of a class's attribute, "class_attr". Loading asks
// for one per key of every box made, so each name is formed once; symbols
// live as long as the process, and so does this table (never destroyed, so
// that no thread finds it gone at exit).
symbol *defaultName(symbol *classname, symbol *attrname)
{
    struct Hash {
        size_t operator()(const std::pair<symbol *, symbol *> &k) const noexcept
        {
            // Multiplying one half by 31 makes the order of the pair count, so (a, b) and (b, a)
            // normally hash differently.
            return std::hash<symbol *>()(k.first) * 31 + std::hash<symbol *>()(k.second);
        }
    };
    // A name once formed is the same for good, so each thread keeps the
    // names it asked for lately beside the shared table and takes no lock
    // for them.
    struct Recent {
        symbol *classname, *attrname, *name;
    };
    // On the heap: a thread's static storage comes out of its stack.
    // Two ways per set: a class's dozen keys seldom push each other out.
    thread_local std::unique_ptr<Recent[]> recent;
    // If this allocation fails, r below is null and the call simply falls through to the shared
    // table; the next call tries again. The trailing parentheses zero the entries, which the
    // lookup relies on.
    if (!recent)
        recent.reset(new (std::nothrow) Recent[256]());
    const uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(classname)) * 0x9E3779B97F4A7C15ull) ^
                       (uint64_t(reinterpret_cast<uintptr_t>(attrname)) * 0xC2B2AE3D27D4EB4Full);
    // Shifting by 56 leaves the top 8 bits, 0 to 255, and clearing the lowest bit picks the first
    // entry of a pair. For example 173 becomes 172, so the set is entries 172 and 173; the largest
    // start is 254, which keeps r[1] inside the 256 entries.
    Recent *r = recent ? &recent[((h ^ (h >> 29)) >> 56) & ~uint64_t(1)] : nullptr;
    if (r) {
        // The test of name rejects entries that were never filled. A hit does not reorder the
        // pair, so entries leave in the order they were stored, not by last use.
        for (int way = 0; way < 2; way++)
            if (r[way].classname == classname && r[way].attrname == attrname && r[way].name)
                return r[way].name;
        r[1] = r[0]; // the older one makes way
    }
    static auto *mutex = new std::mutex;
    static auto *names = new std::unordered_map<std::pair<symbol *, symbol *>, symbol *, Hash>;
    symbol *s;
    {
        // The lock spans lookup and insertion, so two threads asking for the same new pair cannot
        // both form it.
        std::lock_guard<std::mutex> lock(*mutex);
        auto it = names->find({classname, attrname});
        if (it != names->end()) {
            s = it->second;
        } else {
            char name[MAX_PATH_CHARS];
            // Class "jpatcher" and attribute "bgcolor" give "jpatcher_bgcolor". defineDefault and
            // defaults_register build the same text with the same buffer size; change the three
            // together or lookups will miss the defaults that were defined. Neither symbol may be
            // null here.
            std::snprintf(name, sizeof name, "%s_%s", classname->name, attrname->name);
            s = gensym(name);
            names->emplace(std::make_pair(classname, attrname), s);
        }
    }
    // Done after the lock is released: this entry belongs to the calling thread alone.
    if (r)
        *r = {classname, attrname, s};
    return s;
}

// Turns a missing symbol into the empty one, so callers can compare the result or read its name
// without a null test.
symbol *attrSym(t_object *attr, const char *key)
{
    symbol *s = object_attr_getsym(attr, S(key));
    return s ? s : S("");
}

// Follows the attribute getter convention. With *ac > 0 and a buffer in *av, at most *ac atoms are
// written: a buffer of 2 asked for 4 atoms receives the first 2 and *ac stays 2. Otherwise a
// buffer is allocated, which the caller frees.
void fillOut(long n, const t_atom *src, long *ac, t_atom **av)
{
    if (*ac > 0 && *av) {
        *ac = std::min(*ac, n);
    } else {
        *ac = n;
        *av = n ? reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(n) * sizeof(t_atom))) : nullptr;
        // A failed allocation is reported as zero atoms with a null pointer. With n == 0 no buffer
        // is made at all, and the copy below does nothing.
        if (n && !*av) {
            *ac = 0;
            return;
        }
    }
    std::copy(src, src + *ac, *av);
}

// ---- accessors of a named default ----

t_atom_long defaultGet(t_object *, t_object *attr, long *ac, t_atom **av)
{
    // The value is stored as one atom, but an atom array is unpacked here, so a reader of the
    // default sees four atoms for a four-part value instead of one object atom.
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    t_atom v;
    if (!readValue(attr, &v))
        return KERNEL_ERR_GENERIC;
    long n = 0;
    t_atom *src = nullptr;
    valueAtoms(&v, &n, &src);
    fillOut(n, src, ac, av);
    return KERNEL_ERR_NONE;
}

// Setter of a named default. It reads the old value, tells the listeners, and only then stores the
// new one, either inside the existing array or as the attribute's single atom.
t_atom_long defaultSet(t_object *x, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    t_atom cur;
    bool has = readValue(attr, &cur);
    t_atomarray *arr = has ? asArray(&cur) : nullptr;
    long oldc = 0;
    t_atom *olda = nullptr;
    if (has)
        valueAtoms(&cur, &oldc, &olda);
    // The record only borrows: the old atoms lie in cur or in the array's storage, the new ones
    // are the caller's. It is valid just for the length of the notification, so a listener that
    // needs the atoms later must copy them.
    t_defaults_change rec{x, oldc, olda, attrSym(attr, "attrname"), attrSym(attr, "classname"), ac, av,
                          attrNameOf(attr)};
    // Must come before the write. For an array value olda points into the storage that
    // atomarray_setatoms is about to change, and defaults_setdefaultvalue compares an object's
    // value with those old atoms.
    object_notify(x, S("defaultvaluechanged"), &rec);
    // An array stays an array, even when it now receives a single atom, and its contents change in
    // place. Anything sharing that array would change with it, which is why values are copied with
    // copyValue when handed to another holder.
    if (arr) {
        atomarray_setatoms(arr, ac, av);
    } else if (ac == 1) {
        writeValue(attr, av);
    } else {
        // A single value growing to several atoms becomes an atom array.
        t_atom a;
        atom_setobj(&a, atomarray_new(ac, av));
        writeValue(attr, &a);
    }
    // Defaults held by other "defaults" objects, such as a patcher's own, do not cause the user
    // file to be written.
    if (x == state().global)
        state().changed = true;
    return KERNEL_ERR_NONE;
}

// ---- definitions ----

symbol *categoryFor(symbol *category, symbol *classname)
{
    // A given category wins. Without one, class "jpatcher" falls under "Patcher" and any other
    // class under its own name.
    if (category && category->name[0])
        return category;
    return classname == S("jpatcher") ? S("Patcher") : classname;
}

// Runs when a default is defined and again when its class registers, so it updates an existing
// "category" and adds the attribute only when it is absent.
void setCategory(t_object *attr, symbol *category)
{
    t_atom a;
    atom_setsym(&a, category);
    if (object_attr_get(attr, S("category")))
        object_attr_setsym(attr, S("category"), category);
    else
        object_addattr_atoms(attr, "category", S("symbol"), 0, 1, &a);
    // Checked for presence because setCategory may run more than once on the same default.
    if (category == S("Patcher") && !object_attr_get(attr, S("category_first"))) {
        t_atom one;
        atom_setlong(&one, 1);
        object_addattr_atoms(attr, "category_first", S("atom"), 0, 1, &one);
    }
}

// A null value is stored as the empty symbol, so the key exists either way; updateFromClass relies
// on this when it tests for an empty label.
void addSym(t_object *attr, const char *key, symbol *value)
{
    t_atom a;
    atom_setsym(&a, value ? value : S(""));
    object_addattr_atoms(attr, key, S("symbol"), 0, 1, &a);
}

// The factory values: the prototype dictionary of the defaults class.
t_dictionary *factory() { return dictionary_prototypefromclass(state().cls); }

// Builds one named default, not yet attached to any object; addDefault does that. The value is
// taken over without a copy, so an object in it must belong to the caller and must not be used
// elsewhere afterwards. With setFactory the value is also recorded as the factory value.
t_object *defineDefault(symbol *classname, symbol *attrname, symbol *label, symbol *style, symbol *category,
                        long enumc, t_atom *enumv, const t_atom *value, bool setFactory = true)
{
    char name[MAX_PATH_CHARS];
    std::snprintf(name, sizeof name, "%s_%s", classname->name, attrname->name);
    t_object *attr = attribute_new(name, S("atom"), 0, as_method(defaultGet), as_method(defaultSet));
    if (!attr)
        return nullptr;
    object_addattr_atoms(attr, "value", S("atom"), 0, 1, const_cast<t_atom *>(value));
    addSym(attr, "label", label);
    addSym(attr, "style", style);
    addSym(attr, "classname", classname);
    addSym(attr, "attrname", attrname);
    if (enumc > 0 && enumv)
        object_addattr_atoms(attr, "enumvals", S("atom"), 0, enumc, enumv);
    setCategory(attr, categoryFor(category, classname));
    // The factory dictionary receives its own copy, because defaultSet edits arrays in place and
    // would otherwise change the factory value along with the current one.
    t_dictionary *proto = setFactory ? factory() : nullptr;
    if (proto) {
        t_atom copy = copyValue(value);
        // Removing the earlier entry first lets a repeated definition replace the factory value.
        dictionary_deleteentry(proto, S(name));
        dictionary_appendatom(proto, S(name), &copy);
    }
    return attr;
}

// Attaches the default under its own name, replacing whatever attribute d had there, so the last
// definition of a name wins. Null is accepted, which lets callers pass the result of defineDefault
// or defineFromClass unchecked.
void addDefault(t_object *d, t_object *attr)
{
    if (!attr)
        return;
    symbol *name = attrNameOf(attr);
    if (name && object_attr_get(d, name))
        object_deleteattr(d, name);
    object_addattr(d, attr);
}

// Returns null when the class attribute lacks the key, the key has no atoms, or its first atom is
// not a symbol. The buffer is freed in every case; the symbol itself is not part of it.
symbol *classAttrSym(t_class *c, symbol *attrname, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    symbol *s = nullptr;
    if (class_attr_attr_getvalueof(c, attrname, S(key), &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av &&
        atom_gettype(av) == A_SYM)
        s = atom_getsym(av);
    if (av)
        sysmem_freeptr(av);
    return s;
}

// A key that is missing or empty counts as false.
bool classAttrLong(t_class *c, symbol *attrname, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    bool on = class_attr_attr_getvalueof(c, attrname, S(key), &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av &&
              atom_getlong(av) != 0;
    if (av)
        sysmem_freeptr(av);
    return on;
}

// The class's prototype value of the attribute (copied); the long 0 when none.
t_atom prototypeValue(t_class *c, symbol *attrname, bool *found = nullptr)
{
    t_atom v;
    atom_setlong(&v, 0);
    t_dictionary *proto = dictionary_prototypefromclass(c);
    // The atom read here still refers to the prototype's own object; the copy in the return makes
    // the result the caller's to store or free.
    bool ok = proto && dictionary_getatom(proto, attrname, &v) == KERNEL_ERR_NONE;
    if (found)
        *found = ok;
    return ok ? copyValue(&v) : v;
}

// Makes a default for a class attribute that no definition file has described. Null means the
// attribute opted out with "nodefaultname" or the default could not be made.
t_object *defineFromClass(t_class *c, symbol *attrname)
{
    symbol *cn = class_nameget(c);
    symbol *label = nullptr, *style = nullptr;
    long enumc = 0;
    t_atom *enumv = nullptr;
    // When the class has no such attribute, label and style stay null and end up as empty symbols,
    // and the value is whatever the prototype gives, or 0.
    if (class_attr_get(c, attrname)) {
        if (classAttrLong(c, attrname, "nodefaultname"))
            return nullptr;
        label = classAttrSym(c, attrname, "label");
        style = classAttrSym(c, attrname, "style");
        class_attr_attr_getvalueof(c, attrname, S("enumvals"), &enumc, &enumv);
    }
    t_atom value = prototypeValue(c, attrname);
    t_object *attr = defineDefault(cn, attrname, label, style, nullptr, enumc, enumv, &value);
    if (enumv)
        sysmem_freeptr(enumv);
    return attr;
}

// Counts the atoms a reader would see: the size of an array, or 1 for anything else.
long valueCount(const t_atom *v)
{
    t_atomarray *arr = asArray(v);
    return arr ? long(atomarray_getsize(arr)) : 1;
}

// Completes a default that already exists once its class is known. Style and category are
// refreshed from the class, a label is added only if none was given, and the value is kept unless
// its atom count disagrees with the prototype's.
void updateFromClass(t_object *attr, t_class *c, symbol *attrname)
{
    symbol *cn = class_nameget(c);
    // A label "Color" on class "toggle" becomes "Color (toggle)".
    if (attrSym(attr, "label") == S("")) {
        if (symbol *label = classAttrSym(c, attrname, "label")) {
            char text[MAX_PATH_CHARS];
            std::snprintf(text, sizeof text, "%s (%s)", label->name, cn->name);
            object_attr_setsym(attr, S("label"), S(text));
        }
    }
    if (symbol *style = classAttrSym(c, attrname, "style"))
        object_attr_setsym(attr, S("style"), style);
    setCategory(attr, categoryFor(nullptr, cn));
    bool found = false;
    t_atom proto = prototypeValue(c, attrname, &found);
    t_atom cur;
    // When nothing was found, proto is the plain long 0 and holds no object that would need
    // freeing.
    if (!found || !readValue(attr, &cur))
        return;
    // Only the shape is judged. A single 0 where the prototype has four atoms is replaced by those
    // four; a different four-atom value stays as it is.
    if (valueCount(&proto) != valueCount(&cur)) {
        if (t_atomarray *old = asArray(&cur))
            object_free(old);
        // proto was copied by prototypeValue, so the attribute now owns it. In the other branch
        // that copy is not needed and its array is freed.
        writeValue(attr, &proto);
    } else if (t_atomarray *spare = asArray(&proto)) {
        object_free(spare);
    }
}

// ---- files ----

// Restores the "defaults" object of a file onto d: named defaults through
// their setters; other keys stay only in the returned dictionary.
t_dictionary *restoreFile(t_object *d, const char *filename, short path)
{
    // The returned dictionary belongs to the caller. Null means the file could not be read, in
    // which case d has not been touched.
    t_dictionary *file = nullptr;
    if (dictionary_read(filename, path, &file) != 0 || !file)
        return nullptr;
    t_object *sub = nullptr;
    if (dictionary_getdictionary(file, S("defaults"), &sub) == KERNEL_ERR_NONE && sub) {
        auto *values = reinterpret_cast<t_dictionary *>(sub);
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(values, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; i++) {
                // A key is applied only if its default already exists on d, so the definitions
                // have to be in place before a file is restored.
                if (!namedDefault(d, keys[i]))
                    continue;
                long ac = 0;
                t_atom *av = nullptr;
                // Goes through defaultSet, so listeners are notified for each restored value. The
                // atoms belong to the dictionary and are not freed here.
                if (dictionary_getatoms(values, keys[i], &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av)
                    object_attr_setvalueof(d, keys[i], ac, av);
            }
            dictionary_freekeys(values, n, keys);
        }
    }
    return file;
}

// A default without a factory value counts as different, so it is saved rather than dropped.
bool equalsFactory(symbol *name, long ac, const t_atom *av)
{
    t_dictionary *proto = factory();
    long fc = 0;
    t_atom *fv = nullptr;
    if (!proto || dictionary_getatoms(proto, name, &fc, &fv) != KERNEL_ERR_NONE)
        return false;
    return sameAtoms(ac, av, fc, fv);
}

// SAVE_SKIPFACTORY leaves out values equal to the factory ones. The user file is written with it;
// a skin is written without it, so loading the skin also brings back values that happen to match
// the factory.
enum { SAVE_ALL = 1, SAVE_SKIPFACTORY = 2 };

// Writes d's named defaults under "defaults"; base's other top-level keys
// and its saved values that no named default answers are written back.
t_atom_long saveFileImpl(t_object *d, const char *filename, short path, long flags, t_dictionary *base);

// No exception leaves the kernel: a failed allocation is a failed save.
t_atom_long saveFile(t_object *d, const char *filename, short path, long flags, t_dictionary *base)
{
    try {
        return saveFileImpl(d, filename, path, flags, base);
    } catch (...) {
        return -1;
    }
}

t_atom_long saveFileImpl(t_object *d, const char *filename, short path, long flags, t_dictionary *base)
{
    // Working on a clone keeps base unchanged; it remains the caller's to free.
    t_dictionary *out = base ? dictionary_clone(base) : dictionary_new();
    t_dictionary *values = dictionary_new();
    if (!out || !values) {
        if (out)
            object_free(out);
        if (values)
            object_free(values);
        return -1;
    }
    t_object *kept = nullptr;
    if (base && dictionary_getdictionary(base, S("defaults"), &kept) == KERNEL_ERR_NONE && kept) {
        auto *old = reinterpret_cast<t_dictionary *>(kept);
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(old, &n, &keys) == KERNEL_ERR_NONE) {
            std::vector<symbol *> unknown;
            // Gathers saved values that no present default answers, for instance those of a class
            // not registered in this session, so that saving does not lose them.
            for (long i = 0; i < n; i++)
                if (!namedDefault(d, keys[i]))
                    unknown.push_back(keys[i]);
            symbol *none = nullptr;
            // The key list passed to dictionary_copyentries ends with a null entry.
            unknown.push_back(none);
            dictionary_copyentries(old, values, unknown.data());
            dictionary_freekeys(old, n, keys);
        }
    }
    long n = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(d, &n, &names) == KERNEL_ERR_NONE && names) {
        // Sorting by name makes the order in the file independent of the order in the attribute
        // table.
        std::sort(names, names + n, [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
        for (long i = 0; i < n; i++) {
            if (!namedDefault(d, names[i]))
                continue;
            long ac = 0;
            t_atom *av = nullptr;
            if (object_attr_getvalueof(d, names[i], &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av) {
                // An omitted value is not lost: with no entry in the file, the default keeps its
                // factory value at the next start.
                bool skip = (flags & SAVE_SKIPFACTORY) && equalsFactory(names[i], ac, av);
                if (!skip) {
                    // defaultGet has already unpacked arrays, so an array of one atom arrives as
                    // that atom and is written like a plain value. A lone object atom is not
                    // written.
                    if (ac == 1 && atom_gettype(av) != A_OBJ)
                        dictionary_appendatom(values, names[i], av);
                    else if (ac > 1)
                        dictionary_appendatoms(values, names[i], ac, av);
                }
            }
            if (av)
                sysmem_freeptr(av);
        }
        sysmem_freeptr(names);
    }
    // The clone may still carry the old "defaults" entry, so it goes before the new one is added.
    // From then on values belongs to out and is freed with it, which is why it has no free of its
    // own.
    dictionary_deleteentry(out, S("defaults"));
    dictionary_appenddictionary(out, S("defaults"), &values->d_obj);
    t_atom_long err = dictionary_write(out, filename, path);
    object_free(out);
    return err;
}

short userFolder(short create)
{
    // Returns 0 when there is no folder. Startup passes 0 so that merely reading does not ask for
    // the folder to be created; shutdown passes 1 because it is about to write.
    short path = 0;
    return preferences_path(nullptr, create, &path) == 0 ? path : 0;
}

short settingsFolder()
{
    State &s = state();
    // Only the first "default-settings" folder is used. The list carries folder ids stored in the
    // pointer values themselves, hence the double cast.
    if (!s.settingsfound) {
        if (t_linklist *list = packages_createsubpathlist("default-settings", 0)) {
            if (linklist_getsize(list) > 0)
                s.settingspath = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, 0)));
            object_free(list);
        }
        s.settingsfound = s.settingspath != 0;
    }
    return s.settingspath;
}

bool isDefinitionFile(t_fourcc type, const char *name)
{
    // The file type alone is enough; otherwise the text after the last dot decides, with case
    // significant. ".kivdefines" is the extension that dumpclassMethod writes.
    if (type == KIV_FOURCC('J', 'S', 'O', 'N'))
        return true;
    const char *dot = std::strrchr(name, '.');
    return dot && (!std::strcmp(dot, ".json") || !std::strcmp(dot, ".kivdefines"));
}

void loadDefinitionFile(t_object *d, const char *name, short path)
{
    // The file is read as a "definitions" array of dictionaries, each naming "class" and "attr"
    // and optionally "style", "label", "default" and "enumvals". An unsuitable entry is skipped
    // and the rest still load.
    t_dictionary *file = nullptr;
    if (dictionary_read(name, path, &file) != 0 || !file)
        return;
    t_object *defs = nullptr;
    long count = 0;
    t_atom *items = nullptr;
    if (dictionary_getatomarray(file, S("definitions"), &defs) == KERNEL_ERR_NONE && defs)
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(defs), &count, &items);
    for (long i = 0; i < count; i++) {
        auto *o = static_cast<t_object *>(atom_getobj(items + i));
        if (atom_gettype(items + i) != A_OBJ || !o || object_classname(o) != S("dictionary"))
            continue;
        auto *e = reinterpret_cast<t_dictionary *>(o);
        symbol *cls = nullptr, *attr = nullptr, *style = nullptr, *label = nullptr;
        if (dictionary_getsym(e, S("class"), &cls) != KERNEL_ERR_NONE || !cls || !cls->name[0] ||
            dictionary_getsym(e, S("attr"), &attr) != KERNEL_ERR_NONE || !attr || !attr->name[0])
            continue;
        dictionary_getsym(e, S("style"), &style);
        dictionary_getsym(e, S("label"), &label);
        t_atom value;
        atom_setlong(&value, 0);
        // The file dictionary is freed at the end of this function, so an array or dictionary used
        // as a default has to be copied out of it. Without a "default" key the value is 0.
        if (dictionary_getatom(e, S("default"), &value) == KERNEL_ERR_NONE)
            value = copyValue(&value);
        else
            atom_setlong(&value, 0);
        long enumc = 0;
        t_atom *enumv = nullptr;
        // These atoms stay the dictionary's own, unlike those from class_attr_attr_getvalueof, so
        // they are not freed here.
        dictionary_getatoms(e, S("enumvals"), &enumc, &enumv);
        addDefault(d, defineDefault(cls, attr, label, style, nullptr, enumc, enumv, &value));
    }
    object_free(file);
}

void loadDefinitions(t_object *d)
{
    State &s = state();
    // The function can run again, from another defaults_startup or by way of dumpclassMethod, and
    // then replaces the earlier folder list.
    if (s.defpaths)
        object_free(s.defpaths);
    s.defpaths = packages_createsubpathlist("default-definitions", 0);
    for (t_atom_long i = 0; s.defpaths && i < linklist_getsize(s.defpaths); i++) {
        short path = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(s.defpaths, i)));
        t_pathfolder *folder = path_openfolder(path);
        if (!folder)
            continue;
        // The names are collected and the folder closed before a file is loaded. Sorting fixes the
        // order, so when two files in a folder define the same name, the one later in the alphabet
        // wins.
        std::vector<std::string> files;
        t_fourcc type = 0;
        char name[MAX_FILENAME_CHARS];
        while (path_foldernextfile(folder, &type, name, 0))
            if (isDefinitionFile(type, name))
                files.emplace_back(name);
        path_closefolder(folder);
        std::sort(files.begin(), files.end());
        for (const std::string &f : files)
            loadDefinitionFile(d, f.c_str(), path);
    }
    // Main thread only from here on: lookups need no lock.
    if (t_obexrecord *r = object_obex_record(d))
        if (r->attributes)
            hashtab_readonly(r->attributes, 1);
}

// ---- messages ----

void dumpclassMethod(t_object *, symbol *classname, symbol *ns)
{
    // Writes a definition file for one class, in the format loadDefinitionFile reads, into the
    // first "default-definitions" folder. The namespace falls back to "box" when it is missing or
    // empty.
    State &s = state();
    t_class *c = class_findbyname(ns && ns->name[0] ? ns : S("box"), classname);
    if (!c) {
        kiv_error("defaults dump: unknown class %s", classname ? classname->name : "");
        return;
    }
    if (!s.defpaths)
        defaults_startup();
    if (!s.defpaths || linklist_getsize(s.defpaths) < 1) {
        kiv_error("defaults dump: no default-definitions folder");
        return;
    }
    t_atomarray *defs = atomarray_new(0, nullptr);
    // The definition dictionaries go with the list that holds them.
    atomarray_flags(defs, ATOMARRAY_FLAG_FREECHILDREN);
    long n = 0;
    symbol **names = nullptr;
    if (c->c_attributes && hashtab_getkeys(c->c_attributes, &n, &names) == KERNEL_ERR_NONE && names) {
        std::sort(names, names + n, [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
        for (long i = 0; i < n; i++) {
            long ac = 0;
            t_atom *av = nullptr;
            // Only attributes that carry "defaultname" are dumped, and its atoms become the
            // entry's "default". The buffer is freed on both the skipping path and the normal one.
            if (class_attr_attr_getvalueof(c, names[i], S("defaultname"), &ac, &av) != KERNEL_ERR_NONE || ac < 1) {
                if (av)
                    sysmem_freeptr(av);
                continue;
            }
            t_dictionary *e = dictionary_new();
            if (ac == 1)
                dictionary_appendatom(e, S("default"), av);
            else
                dictionary_appendatoms(e, S("default"), ac, av);
            sysmem_freeptr(av);
            dictionary_appendsym(e, S("class"), classname);
            dictionary_appendsym(e, S("attr"), names[i]);
            if (symbol *label = classAttrSym(c, names[i], "label"))
                dictionary_appendsym(e, S("label"), label);
            if (symbol *style = classAttrSym(c, names[i], "style"))
                dictionary_appendsym(e, S("style"), style);
            long ec = 0;
            t_atom *ev = nullptr;
            if (class_attr_attr_getvalueof(c, names[i], S("enumvals"), &ec, &ev) == KERNEL_ERR_NONE && ec > 0)
                dictionary_appendatoms(e, S("enumvals"), ec, ev);
            if (ev)
                sysmem_freeptr(ev);
            t_atom a;
            atom_setobj(&a, e);
            atomarray_appendatom(defs, &a);
        }
        sysmem_freeptr(names);
    }
    // With nothing to describe, no file is written and the empty list is freed here, since no
    // dictionary has taken it over.
    if (atomarray_getsize(defs) == 0) {
        object_free(defs);
        return;
    }
    t_dictionary *out = dictionary_new();
    // From here out owns defs, and defs owns its entries through the flag set above, so freeing
    // out at the end releases the whole tree.
    dictionary_appendatomarray(out, S("definitions"), &defs->ob);
    char filename[MAX_FILENAME_CHARS];
    std::snprintf(filename, sizeof filename, "%s.kivdefines", classname->name);
    short path = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(s.defpaths, 0)));
    t_atom_long err = dictionary_write(out, filename, path);
    if (err)
        kiv_error("error %ld writing %s", static_cast<long>(err), filename);
    object_free(out);
}

bool skinFilename(symbol *name, char *out, size_t size)
{
    if (!name || !name->name[0])
        return false;
    // A skin name never leaves the settings folder.
    if (std::strchr(name->name, '/') || std::strchr(name->name, ':') || !std::strcmp(name->name, ".") ||
        !std::strcmp(name->name, ".."))
        return false;
    // snprintf returns the length the full name needs, so a name that would be cut is refused
    // instead of naming another file. "dark" gives "dark.kivdefaults", 16 characters, and needs a
    // buffer of at least 17.
    int n = std::snprintf(out, size, "%s.kivdefaults", name->name);
    return n > 0 && size_t(n) < size;
}

t_atom_long loadskinMethod(t_object *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    // The result stays 0 on every path; success or failure is told by the return value.
    if (rv)
        atom_setlong(rv, 0);
    char filename[MAX_FILENAME_CHARS];
    short path = settingsFolder();
    if (ac < 1 || !av || atom_gettype(av) != A_SYM || !path ||
        !skinFilename(atom_getsym(av), filename, sizeof filename))
        return KERNEL_ERR_GENERIC;
    // Defaults the skin does not mention keep their current values. The dictionary is freed right
    // away, so a skin's unknown keys are not carried into the user file as those read at startup
    // are.
    t_dictionary *read = restoreFile(x, filename, path);
    if (!read)
        return KERNEL_ERR_GENERIC;
    object_free(read);
    return KERNEL_ERR_NONE;
}

// The name comes from a text dialog; without a GUI a name given as the
// first argument stands for the dialog's answer.
t_atom_long saveskinMethod(t_object *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    short path = settingsFolder();
    char filename[MAX_FILENAME_CHARS];
    if (!path || ac < 1 || !av || atom_gettype(av) != A_SYM ||
        !skinFilename(atom_getsym(av), filename, sizeof filename))
        return KERNEL_ERR_GENERIC;
    // No base dictionary is passed, so the skin holds only the named defaults x has now.
    t_atom_long err = saveFile(x, filename, path, SAVE_ALL, nullptr);
    if (rv)
        atom_setlong(rv, err);
    return err ? KERNEL_ERR_GENERIC : KERNEL_ERR_NONE;
}

// Puts the defaults back to their factory values through the setter, so listeners hear of each
// one. Names without a factory value keep what they have.
t_atom_long defaultdefaultsMethod(t_object *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    t_dictionary *proto = factory();
    long n = 0;
    symbol **names = nullptr;
    if (!proto || object_attr_getnames(x, &n, &names) != KERNEL_ERR_NONE || !names)
        return KERNEL_ERR_NONE;
    for (long i = 0; i < n; i++) {
        long fc = 0;
        t_atom *fv = nullptr;
        if (namedDefault(x, names[i]) && dictionary_getatoms(proto, names[i], &fc, &fv) == KERNEL_ERR_NONE &&
            fc > 0 && fv)
            object_attr_setvalueof(x, names[i], fc, fv);
    }
    sysmem_freeptr(names);
    return KERNEL_ERR_NONE;
}

// Gives a "defaults" object other than the global one its own copy of a global default, which it
// can then change alone. An attribute already present under that name is left as it is.
void initnameddefaultMethod(t_object *x, symbol *name)
{
    t_object *global = defaults_getinstance();
    if (!name || x == global || object_attr_get(x, name))
        return;
    t_object *src = namedDefault(global, name);
    t_atom v;
    if (!src || !readValue(src, &v))
        return;
    // A shared array would tie the two objects together, because defaultSet changes arrays in
    // place.
    t_atom own = copyValue(&v);
    long enumc = 0;
    t_atom *enumv = nullptr;
    object_attr_getvalueof(src, S("enumvals"), &enumc, &enumv);
    t_object *copy = defineDefault(attrSym(src, "classname"), attrSym(src, "attrname"), attrSym(src, "label"),
                                   attrSym(src, "style"), attrSym(src, "category"), enumc, enumv, &own,
                                   false); // the factory value stays the global one
    if (enumv)
        sysmem_freeptr(enumv);
    addDefault(x, copy);
}

// Clones the class prototype and lays x's defaults for that class over it. The caller owns the
// result; the class prototype itself is not changed. Null when the class is null or has no
// prototype.
void *createoverridenprototypeMethod(t_object *x, t_class *c)
{
    t_dictionary *proto = c ? dictionary_prototypefromclass(c) : nullptr;
    if (!proto)
        return nullptr;
    t_dictionary *copy = dictionary_clone(proto);
    if (!copy)
        return nullptr;
    symbol *cn = class_nameget(c);
    long n = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(x, &n, &names) == KERNEL_ERR_NONE && names) {
        for (long i = 0; i < n; i++) {
            t_object *attr = namedDefault(x, names[i]);
            t_atom v;
            // Symbols are unique per text, so comparing pointers compares the class names.
            if (!attr || attrSym(attr, "classname") != cn || !readValue(attr, &v))
                continue;
            // The prototype is keyed by the bare attribute name, not by the "class_attr" name of
            // the default.
            symbol *key = attrSym(attr, "attrname");
            t_atom own = copyValue(&v);
            dictionary_deleteentry(copy, key);
            dictionary_appendatom(copy, key, &own);
        }
        sysmem_freeptr(names);
    }
    return copy;
}

// Every instance is attached to itself in defaultsNew, so its own notifications arrive here as
// well and are ignored.
void notifyMethod(t_object *, symbol *, symbol *, void *, void *) {}
long commandEnableMethod(t_object *) { return 1; }

void *defaultsNew(symbol *)
{
    // The object is registered and attached under its own address, so other objects can be
    // attached to it and receive "defaultvaluechanged".
    auto *x = static_cast<t_object *>(object_alloc(state().cls));
    if (x)
        object_attach_byptr_register(x, x, CLASS_NOBOX);
    return x;
}

// Does nothing once the class exists. If class_new fails, s.cls stays null and the next
// defaults_getinstance tries again.
void makeClass()
{
    State &s = state();
    if (s.cls)
        return;
    t_class *c = class_new("defaults", as_method(defaultsNew), nullptr, sizeof(t_object), nullptr, A_DEFSYM, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(dumpclassMethod), "dumpclass", A_SYM, A_DEFSYM, 0);
    class_addmethod(c, as_method(loadskinMethod), "loadskin", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(saveskinMethod), "saveskin", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(defaultdefaultsMethod), "defaultdefaults", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(initnameddefaultMethod), "initnameddefault", A_CANT, 0);
    class_addmethod(c, as_method(createoverridenprototypeMethod), "createoverridenprototype", A_CANT, 0);
    class_addmethod(c, as_method(notifyMethod), "notify", A_CANT, 0);
    class_addmethod(c, as_method(commandEnableMethod), "command_enable", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s.cls = c;
}

} // namespace

namespace kiv::defaults {

// Clears what startup and the folder search have gathered. The class, the global object and the
// defaults already attached to it remain, with their current values.
void resetForTest()
{
    State &s = state();
    s.changed = false;
    if (s.userdict)
        object_free(s.userdict);
    s.userdict = nullptr;
    if (s.defpaths)
        object_free(s.defpaths);
    s.defpaths = nullptr;
    s.settingspath = 0;
    s.settingsfound = false;
}

bool changed() { return state().changed; }

} // namespace kiv::defaults

extern "C" {

// Returns the single global object, making the class and the object on first use. Null on failure,
// with nothing remembered, so a later call tries again.
t_object *defaults_getinstance(void)
{
    State &s = state();
    if (s.global)
        return s.global;
    makeClass();
    if (!s.cls)
        return nullptr;
    auto *x = static_cast<t_object *>(defaultsNew(S("")));
    if (!x)
        return nullptr;
    s.global = x;
    // Binds the object to the symbol "defs", so it can be reached by that name.
    S("defs")->thing = x;
    return x;
}

// Works whichever comes first. If a definition file already described the default, the class only
// completes it; if not, one is made from the class, and a definition file loaded later replaces
// it.
void defaults_register(t_class *c, t_object *attr)
{
    if (!c || !attr)
        return;
    symbol *attrname = attrNameOf(attr);
    symbol *cn = class_nameget(c);
    t_object *d = defaults_getinstance();
    // The defaults class itself registers while the instance is made.
    if (!attrname || !cn || !d)
        return;
    char name[MAX_PATH_CHARS];
    std::snprintf(name, sizeof name, "%s_%s", cn->name, attrname->name);
    if (t_object *existing = namedDefault(d, S(name)))
        updateFromClass(existing, c, attrname);
    else
        addDefault(d, defineFromClass(c, attrname));
}

long defaults_getatom(t_object *defaults, symbol *classname, symbol *attrname, t_atom *value)
{
    // Returns 0 with the value, or -1. An atom array comes back as one object atom that still
    // belongs to the default, so the caller must not free it.
    if (!defaults || !classname || !attrname || !value)
        return -1;
    static symbol *const s_newex = S("newex");
    static symbol *const s_newobj = S("newobj");
    // Both class names share the defaults stored under "newobj".
    if (classname == s_newex)
        classname = s_newobj;
    t_object *attr = namedDefault(defaults, defaultName(classname, attrname));
    return attr && readValue(attr, value) ? 0 : -1;
}

// Finds the default that applies to x and reports through allocated who owns the atoms: 1 means
// the caller frees *argv, 0 means it points into the default's own array and must not be freed or
// kept past a change of that default.
long defaults_attr_getvalueof(t_object *x, symbol *attrname, long *argc, t_atom **argv, char *allocated)
{
    if (!x || !attrname || !argc || !argv)
        return -1;
    symbol *cn = object_classname(x);
    if (!cn)
        return -1;
    symbol *name = defaultName(cn, attrname);
    t_object *own = nullptr, *patcher = nullptr, *patcherown = nullptr;
    object_obex_lookup(x, S("defaults"), &own);
    if (object_obex_lookup(x, S("#P"), &patcher) == KERNEL_ERR_NONE && patcher)
        object_obex_lookup(patcher, S("defaults"), &patcherown);
    // The nearest source wins: the object's own defaults, then its patcher's, then the global
    // ones. A missing object or one without this name is passed over by namedDefault.
    for (t_object *d : {own, patcherown, defaults_getinstance()}) {
        t_object *attr = namedDefault(d, name);
        t_atom v;
        if (!attr || !readValue(attr, &v))
            continue;
        if (t_atomarray *arr = asArray(&v)) {
            *argc = 0;
            *argv = nullptr;
            atomarray_getatoms(arr, argc, argv);
            if (allocated)
                *allocated = 0;
            return 0;
        }
        // v is a local, so a single value needs a heap atom to outlive the call.
        auto *one = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!one)
            return -1;
        *one = v;
        *argc = 1;
        *argv = one;
        if (allocated)
            *allocated = 1;
        return 0;
    }
    return -1;
}

// Gives 1 when the object's current value equals its default, and 0 when it differs or when no
// default exists.
long defaults_comparevalue(t_object *x, symbol *attrname)
{
    long dc = 0, cc = 0;
    t_atom *dv = nullptr, *cv = nullptr;
    char alloc = 0;
    if (defaults_attr_getvalueof(x, attrname, &dc, &dv, &alloc) != 0)
        return 0;
    bool same = object_attr_getvalueof(x, attrname, &cc, &cv) == KERNEL_ERR_NONE && sameAtoms(cc, cv, dc, dv);
    if (cv)
        sysmem_freeptr(cv);
    // Freed only when alloc says so; for an array dv lies inside the default itself. cv, by
    // contrast, is a buffer from the getter and is always released.
    if (alloc && dv)
        sysmem_freeptr(dv);
    return same;
}

long defaults_comparecolor(t_object *x, symbol *attrname, const t_jrgba *color)
{
    long dc = 0;
    t_atom *dv = nullptr;
    char alloc = 0;
    if (!color || defaults_attr_getvalueof(x, attrname, &dc, &dv, &alloc) != 0)
        return 0;
    // The count is tested first, so the later atoms are read only when all four are there.
    // Components are compared exactly, in the order red, green, blue, alpha, with no tolerance for
    // rounding.
    bool same = dc == 4 && atom_getfloat(dv) == color->red && atom_getfloat(dv + 1) == color->green &&
                atom_getfloat(dv + 2) == color->blue && atom_getfloat(dv + 3) == color->alpha;
    if (alloc && dv)
        sysmem_freeptr(dv);
    return same;
}

// Lets an object follow a change of its default only while it still holds the old one. If the
// default goes from 0 to 5, an object at 0 becomes 5 and an object set to 3 stays at 3.
void defaults_setdefaultvalue(t_object *x, t_defaults_change *change)
{
    if (!x || !change || !change->attrname || change->newcount < 1 || !change->newatoms)
        return;
    long cc = 0;
    t_atom *cv = nullptr;
    if (object_attr_getvalueof(x, change->attrname, &cc, &cv) != KERNEL_ERR_NONE)
        return;
    bool holdsOld = sameAtoms(cc, cv, long(change->oldcount), change->oldatoms);
    if (cv)
        sysmem_freeptr(cv);
    if (holdsOld)
        object_attr_setvalueof(x, change->attrname, long(change->newcount), change->newatoms);
}

void defaults_startup(void)
{
    State &s = state();
    t_object *d = defaults_getinstance();
    if (!d)
        return;
    try {
        // Must precede the reading of the user file, since restoreFile sets only defaults that
        // already exist. Catching here also keeps exceptions from crossing the C interface.
        loadDefinitions(d);
    } catch (...) {
        // Out of memory while listing files: the definitions read so far stay.
    }
    short path = userFolder(0);
    if (!path)
        return;
    if (s.userdict)
        object_free(s.userdict);
    // Kept after loading because it holds the keys no default answers, which defaults_shutdown
    // writes back. A failed read leaves null, which saveFile accepts as no base.
    s.userdict = restoreFile(d, k_userfile, path);
}

void defaults_shutdown(void)
{
    State &s = state();
    if (s.global && s.changed) {
        // The folder may be created here, and the dictionary read at startup serves as base. It
        // has to be freed only after the save.
        if (short path = userFolder(1))
            saveFile(s.global, k_userfile, path, SAVE_ALL | SAVE_SKIPFACTORY, s.userdict);
    }
    if (s.userdict)
        object_free(s.userdict);
    s.userdict = nullptr;
}

// ---- per-patcher named defaults ----

void *patcher_initdefault(void)
{
    // Repeated calls return the same table. Null means out of memory, which the functions below
    // report as -1.
    if (!s_patcherdefaults)
        s_patcherdefaults = new (std::nothrow) NameTable;
    return s_patcherdefaults;
}

// Replaces any value this patcher had under the name. The atoms are copied, but an object in one
// is not duplicated. argc 0 is allowed and stores an empty list, which patcher_getdefault then
// finds and reports as zero atoms.
long patcher_setdefault(t_object *patcher, symbol *name, long argc, t_atom *argv)
{
    if (!name || argc < 0 || (argc > 0 && !argv) || !patcher_initdefault())
        return -1;
    try {
        (*s_patcherdefaults)[name][patcher] = std::vector<t_atom>(argv, argv + argc);
    } catch (...) {
        return -1;
    }
    return 0;
}

// Looks in the patcher, then in its parents, then in the entry stored under the address -1. argc
// is only written, not read as a capacity, so argv must have room for as many atoms as were
// stored.
long patcher_getdefault(t_object *patcher, symbol *name, long *argc, t_atom *argv)
{
    if (!name || !argc || !argv || !patcher_initdefault())
        return -1;
    auto table = s_patcherdefaults->find(name);
    if (table == s_patcherdefaults->end())
        return -1;
    const PatcherTable &t = table->second;
    auto found = t.end();
    // Bounded: a corrupt parent chain must not hang the walk.
    for (int depth = 0; patcher && depth < 4096 && found == t.end(); depth++) {
        found = t.find(patcher);
        // A value set two levels up is found on the third pass; the walk ends at the first hit or
        // when there is no parent left.
        if (found == t.end())
            patcher = jpatcher_get_parentpatcher(patcher);
    }
    // The entry under -1 serves patchers with no value of their own or in their parents. It is set
    // by passing that address as the patcher to patcher_setdefault.
    if (found == t.end())
        found = t.find(reinterpret_cast<t_object *>(-1));
    if (found == t.end())
        return -1;
    *argc = long(found->second.size());
    std::copy(found->second.begin(), found->second.end(), argv);
    return 0;
}

// Removes the value of exactly this patcher; values of its parents stay and show through again.
// Returns -1 when there was nothing to remove.
long patcher_removedefault(t_object *patcher, symbol *name)
{
    if (!name || !patcher_initdefault())
        return -1;
    auto table = s_patcherdefaults->find(name);
    if (table == s_patcherdefaults->end() || !table->second.erase(patcher))
        return -1;
    return 0;
}

} // extern "C"
