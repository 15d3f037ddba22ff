// Box lookup by id, scripting name, path and moniker, and the boxes reached
// downstream of a set of boxes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/globalsymbol.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatcherquery.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

using kiv::box::asPatcher;

namespace {

using kiv::box::asBox;

symbol *idOf(t_object *b)
{
    t_jbox *jb = asBox(b);
    return jb ? jb->id : nullptr;
}

// The object hosted inside a box, as opposed to the box itself; null when `b` is not a box.
t_object *boxObject(t_object *b)
{
    t_jbox *jb = asBox(b);
    return jb ? jb->object : nullptr;
}

bool isPoly(t_object *o) { return o && object_classname(o) == sym<"poly~">(); }

// Instance `n` (from 1) of a poly~, or null.
t_object *polyInstance(t_object *poly, long n)
{
    // `index` is the cursor of object_subpatcher and has to survive from one call to the next, so
    // instance 3 is reached by asking three times. A null before then means there are fewer than
    // `n` instances. With `n` below 1 the loop never runs and the result is null.
    long index = 0;
    t_object *sub = nullptr;
    for (long i = 0; i < n; ++i) {
        sub = static_cast<t_object *>(object_subpatcher(poly, &index, nullptr));
        if (!sub)
            return nullptr;
    }
    return sub;
}

// Looks up `key` with `find`; failing that, tries ".N" suffixes from the
// right. `keepPolyWithoutInstance`: a poly~ without instance N is still the answer.
template <typename Find>
t_object *lookupWithInstance(t_object *patcher, symbol *key, t_object **instance, bool keepPolyWithoutInstance,
                             Find find)
{
    // `instance` is required: without it nothing is looked up at all. It is cleared before the
    // other checks, so after any miss it reads null.
    if (!instance)
        return nullptr;
    *instance = nullptr;
    if (!patcher || !key)
        return nullptr;
    // The whole key wins over a suffix reading, so a box actually called "voice.2" is found before
    // "voice" with instance 2 is considered.
    if (t_object *b = find(patcher, key))
        return b;
    std::string text = key->name;
    for (size_t dot = text.rfind('.'); dot != std::string::npos && dot > 0; dot = text.rfind('.', dot - 1)) {
        const char *num = text.c_str() + dot + 1;
        char *end = nullptr;
        // The digit test keeps out the signs and blanks that strtol would accept. Without a
        // leading digit `n` stays 0 and `end` stays null, which fails the next test.
        long n = *num >= '0' && *num <= '9' ? std::strtol(num, &end, 10) : 0;
        // The number must be positive and run to the end of the key: "voice.3" gives "voice" and
        // 3, while "voice.0" and "voice.3x" are not taken as instances.
        if (n > 0 && end && *end == '\0') {
            t_object *b = find(patcher, gensym(text.substr(0, dot).c_str()));
            if (!b)
                return nullptr;
            t_object *o = boxObject(b);
            // A box that holds no poly~ is returned with its suffix ignored and `instance` left
            // null, so callers cannot take a null `instance` to mean that the key had no suffix.
            if (!isPoly(o))
                return b;
            if (t_object *inst = polyInstance(o, n)) {
                *instance = inst;
                return b;
            }
            return keepPolyWithoutInstance ? b : nullptr;
        }
        if (dot == 0)
            break;
    }
    return nullptr;
}

// Counts the elements of a null-terminated symbol array; a null array counts as 0.
long symarrayLength(symbol **elements)
{
    long n = 0;
    while (elements && elements[n])
        ++n;
    return n;
}

t_hashtab *globalPatcherNames()
{
    return static_cast<t_hashtab *>(object_findregistered(sym<"nobox">(), sym<"__pattr_marker_tab">()));
}

// The parent patcher, or what a hosting poly~ reports.
t_object *parentOf(t_object *patcher)
{
    if (t_object *p = jpatcher_get_parentpatcher(patcher))
        return p;
    // `assoc` starts out null so that a patcher whose getassoc writes nothing falls through to the
    // null return.
    t_object *assoc = nullptr;
    object_method(patcher, sym<"getassoc">(), &assoc);
    if (isPoly(assoc) && my_object_getmethod(assoc, sym<"parentpatcher">())) {
        t_object *p = nullptr;
        object_method(assoc, sym<"parentpatcher">(), &p);
        return p;
    }
    return nullptr;
}

// Asks whether the attribute exists on the object, whatever its value.
bool hasAttribute(t_object *o, symbol *name) { return o && name && object_attr_get(o, name); }

} // namespace

extern "C" {

t_object *jpatcher_getboxfromid(t_object *patcher, symbol *id) { return jpatcher_findboxfromid(patcher, id); }

t_object *jpatcher_getboxfromid_ex(t_object *patcher, symbol *id, t_object **instance)
{
    // Passing false makes an id such as "obj-4.9" fail when the poly~ has no ninth instance. The
    // lookup by name below passes true and still returns the box, with `instance` null.
    return lookupWithInstance(patcher, id, instance, false, jpatcher_findboxfromid);
}

t_object *jpatcher_getnamedbox_ex(t_object *patcher, symbol *name, t_object **instance)
{
    return lookupWithInstance(patcher, name, instance, true, jpatcher_getnamedbox);
}

// The patcher a path enters when it steps into this box: the hosted object if it is itself a
// patcher, or the first instance of a poly~. Other objects have nothing to enter and give null.
t_object *jpatcher_subpatcherfrombox(t_object *box)
{
    t_object *o = boxObject(box);
    if (!o)
        return nullptr;
    if (asPatcher(o))
        return o;
    if (isPoly(o))
        return polyInstance(o, 1);
    return nullptr;
}

t_object *jpatcher_resolvebox_boxpath_symarray(t_object *patcher, symbol **elements)
{
    long n = symarrayLength(elements);
    if (!patcher || n == 0)
        return nullptr;
    // Each element but the last must open into a patcher, which becomes the place to search for
    // the next one. With a single element the loop is skipped and the id is looked up directly in
    // `patcher`.
    t_object *p = patcher;
    for (long i = 0; i < n - 1; ++i) {
        t_object *instance = nullptr;
        t_object *b = jpatcher_getboxfromid_ex(p, elements[i], &instance);
        if (!b)
            return nullptr;
        p = instance ? instance : jpatcher_subpatcherfrombox(b);
        if (!p)
            return nullptr;
    }
    // The last element is a plain id lookup, so a ".N" suffix selects an instance only in the
    // earlier elements.
    return jpatcher_findboxfromid(p, elements[n - 1]);
}

t_object *jpatcher_resolvebox_boxpath(t_object *patcher, symbol *path)
{
    if (!patcher || !path)
        return nullptr;
    // The unsplit text is tried as an id first; only when that misses is it broken into elements.
    // The array made for that belongs to this function and is freed once the box is known.
    if (t_object *b = jpatcher_findboxfromid(patcher, path))
        return b;
    symbol **elements = nullptr;
    if (jpatcher_namepath_symarray_new(path->name, &elements) < 0)
        return nullptr;
    t_object *b = jpatcher_resolvebox_boxpath_symarray(patcher, elements);
    jpatcher_namepath_symarray_free(elements);
    return b;
}

t_object *jpatcher_resolveobj_boxpath(t_object *patcher, symbol *path)
{
    return boxObject(jpatcher_resolvebox_boxpath(patcher, path));
}

// Walks a path of scripting names. `owner` can be set even though the returned box is null, which
// is how a path that names a patcher is reported. `attribute` is written only when the last
// element turns out to be an attribute, so callers should set it to null beforehand.
t_object *jpatcher_resolvebox_symarray_ex(t_object *patcher, symbol **elements, symbol **attribute, t_object **owner)
{
    if (owner)
        *owner = nullptr;
    long n = symarrayLength(elements);
    if (!patcher || n == 0)
        return nullptr;
    symbol *parentS = sym<"parent">(), *globalS = sym<"global">();
    t_object *p = patcher;
    long i = 0;
    // "global" is special only as the first of two or more elements; alone it is looked up as an
    // ordinary box name.
    if (elements[0] == globalS && n >= 2) {
        t_hashtab *names = globalPatcherNames();
        t_object *found = nullptr;
        if (!names || hashtab_lookup(names, elements[1], &found) != KERNEL_ERR_NONE || !found)
            return nullptr;
        // The two elements global and main name a patcher and no box, so the answer goes out
        // through `owner`. With global, main, dial the walk starts at index 2 and looks for dial
        // inside main.
        if (n == 2) {
            if (owner)
                *owner = found;
            return nullptr;
        }
        p = found;
        i = 2;
    }
    for (; i < n - 1; ++i) {
        t_object *next = nullptr;
        // Before the last position "parent" always means going up, so a box with that name cannot
        // be stepped into here.
        if (elements[i] == parentS) {
            next = parentOf(p);
        } else {
            t_object *instance = nullptr;
            t_object *b = jpatcher_getnamedbox_ex(p, elements[i], &instance);
            if (b) {
                next = instance ? instance : jpatcher_subpatcherfrombox(b);
                // Only the element just before the last may be a box without a patcher inside, and
                // then the last must be one of its object's attributes. For dial, size this
                // returns the box dial, sets `attribute` to size and `owner` to the patcher
                // holding dial.
                if (!next && i == n - 2 && hasAttribute(boxObject(b), elements[n - 1])) {
                    if (attribute)
                        *attribute = elements[n - 1];
                    if (owner)
                        *owner = p;
                    return b;
                }
            }
        }
        if (!next)
            return nullptr;
        p = next;
    }
    t_object *instance = nullptr;
    if (t_object *b = jpatcher_getnamedbox_ex(p, elements[n - 1], &instance)) {
        if (owner)
            *owner = instance ? instance : p;
        return b;
    }
    // In last position a box named "parent" has already had its chance, so the word now means the
    // patcher above, reported through `owner` with no box.
    if (elements[n - 1] == parentS && owner)
        *owner = parentOf(p);
    return nullptr;
}

t_object *jpatcher_resolvebox_symarray(t_object *patcher, symbol **elements, symbol **attribute)
{
    return jpatcher_resolvebox_symarray_ex(patcher, elements, attribute, nullptr);
}

t_object *jpatcher_resolvebox_ex(t_object *patcher, symbol *name, symbol **attribute, t_object **owner)
{
    if (owner)
        *owner = nullptr;
    if (!patcher || !name)
        return nullptr;
    // A box whose name equals the whole text is taken before the text is split into a path.
    // `attribute` is not touched on this route.
    if (t_object *b = jpatcher_getnamedbox(patcher, name)) {
        if (owner)
            *owner = patcher;
        return b;
    }
    symbol **elements = nullptr;
    if (jpatcher_namepath_symarray_new(name->name, &elements) < 0)
        return nullptr;
    t_object *b = jpatcher_resolvebox_symarray_ex(patcher, elements, attribute, owner);
    jpatcher_namepath_symarray_free(elements);
    return b;
}

t_object *jpatcher_resolvebox(t_object *patcher, symbol *name, symbol **attribute)
{
    return jpatcher_resolvebox_ex(patcher, name, attribute, nullptr);
}

t_object *jpatcher_resolveobj(t_object *patcher, symbol *name, symbol **attribute)
{
    return boxObject(jpatcher_resolvebox(patcher, name, attribute));
}

t_object *jpatcher_resolvepatcher(t_object *patcher, symbol *name)
{
    if (!patcher || !name)
        return nullptr;
    t_object *instance = nullptr;
    // A direct hit settles the answer: if that box has no patcher inside, the result is null and
    // the name is not retried as a path.
    if (t_object *b = jpatcher_getnamedbox_ex(patcher, name, &instance))
        return instance ? instance : jpatcher_subpatcherfrombox(b);
    symbol **elements = nullptr;
    if (jpatcher_namepath_symarray_new(name->name, &elements) < 0)
        return nullptr;
    t_object *owner = nullptr;
    symbol *attribute = nullptr;
    t_object *b = jpatcher_resolvebox_symarray_ex(patcher, elements, &attribute, &owner);
    jpatcher_namepath_symarray_free(elements);
    // No box but an owner means that the path named a patcher, as global, main or a trailing
    // parent does. If nothing resolved, `owner` is null too.
    return b ? jpatcher_subpatcherfrombox(b) : owner;
}

// Describes a box, a boxed object or a patch line as a dictionary of ids and port numbers, which
// jpatcher_objectformoniker turns back into the object. Returns null when an id is missing, since
// the description could not be resolved later.
t_dictionary *jpatcher_monikerforobject(t_object *patcher, t_object *object)
{
    if (!patcher || !object)
        return nullptr;
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    bool ok = false;
    if (object_classname(object) == sym<"jpatchline">()) {
        auto *l = reinterpret_cast<t_jpatchline *>(object);
        symbol *id1 = l->box1 ? idOf(l->box1) : nullptr;
        symbol *id2 = l->box2 ? idOf(l->box2) : nullptr;
        if (id1 && id2) {
            dictionary_appendsym(d, sym<"type">(), sym<"jpatchline">());
            dictionary_appendsym(d, sym<"box1">(), id1);
            dictionary_appendlong(d, sym<"outletnum">(), l->outletnum);
            dictionary_appendsym(d, sym<"box2">(), id2);
            dictionary_appendlong(d, sym<"inletnum">(), l->inletnum);
            ok = true;
        }
    } else {
        // `firstin` records which of the two was passed, the box or the object within it, so that
        // resolving the moniker gives back the same one.
        t_object *box = asBox(object) ? object : nullptr;
        long firstin = 0;
        if (!box) {
            box = jpatcher_getjboxfromobj(patcher, object);
            firstin = 1;
        }
        symbol *id = idOf(box);
        if (id) {
            dictionary_appendsym(d, sym<"type">(), sym<"jbox">());
            dictionary_appendsym(d, sym<"id">(), id);
            dictionary_appendlong(d, sym<"isfirstin">(), firstin);
            ok = true;
        }
    }
    if (!ok) {
        object_free(d);
        return nullptr;
    }
    // Locked only after all entries are in, since the appends above need a writable dictionary.
    dictionary_readonly(d, 1);
    return d;
}

t_object *jpatcher_objectformoniker(t_object *patcher, t_object *moniker)
{
    // Anything that is not a dictionary, null included, is handed back unchanged, so callers may
    // pass either an object or its moniker.
    if (!moniker || object_classname(moniker) != sym<"dictionary">())
        return moniker;
    auto *d = reinterpret_cast<t_dictionary *>(moniker);
    symbol *type = nullptr;
    if (dictionary_getsym(d, sym<"type">(), &type) != KERNEL_ERR_NONE)
        return nullptr;
    if (type == sym<"jbox">()) {
        symbol *id = nullptr;
        t_atom_long firstin = 0;
        if (dictionary_getsym(d, sym<"id">(), &id) != KERNEL_ERR_NONE)
            return nullptr;
        // The result is not checked because the entry is optional: when it is missing `firstin`
        // stays 0 and the box itself is returned.
        dictionary_getlong(d, sym<"isfirstin">(), &firstin);
        t_object *b = jpatcher_findboxfromid(patcher, id);
        return firstin ? boxObject(b) : b;
    }
    if (type == sym<"jpatchline">()) {
        symbol *id1 = nullptr, *id2 = nullptr;
        t_atom_long out = 0, in = 0;
        dictionary_getsym(d, sym<"box1">(), &id1);
        dictionary_getsym(d, sym<"box2">(), &id2);
        dictionary_getlong(d, sym<"outletnum">(), &out);
        dictionary_getlong(d, sym<"inletnum">(), &in);
        t_object *b1 = jpatcher_findboxfromid(patcher, id1), *b2 = jpatcher_findboxfromid(patcher, id2);
        t_jpatcher *x = asPatcher(patcher);
        if (!b1 || !b2 || !x || !x->linelist)
            return nullptr;
        for (t_jpatchline *l : kiv::box::snapshot<t_jpatchline>(x->linelist)) {
            // All four values must agree, because two boxes can be joined by several lines that
            // differ only in outlet or inlet.
            if (l->box1 == b1 && l->box2 == b2 && l->outletnum == out && l->inletnum == in)
                return &l->ob;
        }
    }
    return nullptr;
}

t_object *jpatcher_boxfromatom(t_object *patcher, t_atom *a)
{
    if (!a)
        return nullptr;
    // An object atom may hold a moniker or the object itself, while a symbol atom is read as a box
    // id. Other atom types give null.
    if (atom_gettype(a) == A_OBJ)
        return jpatcher_objectformoniker(patcher, static_cast<t_object *>(atom_getobj(a)));
    if (atom_gettype(a) == A_SYM)
        return jpatcher_findboxfromid(patcher, atom_getsym(a));
    return nullptr;
}

// Marks live in a set of our own rather than in the boxes' mark bits, so a
// walk never disturbs a mark another operation holds.
long jpatcher_findconnected(t_object *patcher, long count, t_atom *atoms, long *resultcount, t_atom **result)
{
    t_jpatcher *x = asPatcher(patcher);
    // The outputs are cleared before the arguments are checked, so a failing call leaves a count
    // of 0 and a null array.
    if (resultcount)
        *resultcount = 0;
    if (result)
        *result = nullptr;
    if (!x || !resultcount || !result || (count > 0 && !atoms))
        return -1;
    // Exceptions from the containers must not escape through the C interface. Both outputs are
    // assigned only at the very end, so they still read 0 and null if one is caught.
    try {
        std::unordered_set<t_object *> marked;
        std::vector<t_object *> todo;
        for (long i = 0; i < count; ++i) {
            t_object *b = jpatcher_boxfromatom(patcher, atoms + i);
            // Atoms that resolve to no box are skipped, and a box given twice is queued once.
            if (b && asBox(b) && marked.insert(b).second)
                todo.push_back(b);
        }
        const std::vector<t_jpatchline *> cords = kiv::box::snapshot<t_jpatchline>(x->linelist);
        while (!todo.empty()) {
            t_object *b = todo.back();
            todo.pop_back();
            for (t_jpatchline *l : cords)
                if (l->box1 == b && l->box2 && marked.insert(l->box2).second)
                    todo.push_back(l->box2);
        }
        if (marked.empty())
            return 0;
        auto *out = reinterpret_cast<t_atom *>(sysmem_newptr(long(marked.size() * sizeof(t_atom))));
        if (!out)
            return -1;
        // Walking the box list makes the result follow that list and not the order of discovery. A
        // marked box that is not in this patcher's list is left out, so `k` can be smaller than
        // the number of atoms allocated.
        long k = 0;
        for (t_object *b : kiv::box::snapshot(x->boxlist, true))
            if (marked.count(b))
                atom_setobj(out + k++, b);
        *resultcount = k;
        *result = out;
    } catch (...) {
        return -1;
    }
    return 0;
}

} // extern "C"
