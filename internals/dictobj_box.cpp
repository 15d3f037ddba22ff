// dict (box) and dictwrap (scripting): views of a named dictionary shared
// by every instance of the name.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/dictobj.h"
#include "kiv/fileformat.h"
#include "kiv/inout.h"
#include "kiv/json.h"
#include "kiv/kivpcre.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::objsys::as_method;

// State of one instance of either class. The box fills out, proxy and in; a dictwrap has no
// outlets, so shared methods test an outlet before sending. All instances with one name point dict
// at the same registered dictionary, so edits are made inside that dictionary and its pointer is
// not swapped.
struct t_dictobj {
    t_object ob;
    void *obex;
    // Outlet 0 sends the dictionary's name, 1 answers get and getsize, 2 answers getkeys and
    // contains, 3 answers getnames.
    t_outlet *out[4];
    void *proxy;
    long in;
    symbol *name;
    // A counted reference: dictobj_setname takes it from the registry, and either a later rename
    // or dictobj_free releases it.
    t_dictionary *dict;
    t_object *editor; // while one exists; cleared by its free notice
    // When set, dictobj_appendtodictionary saves the contents with the object.
    char embed;
    char isbox;
};

t_class *s_dict_class = nullptr;
t_class *s_dictwrap_class = nullptr;

// Every dict and dictwrap, in creation order.
std::mutex s_listLock;
// Guarded by s_listLock. An instance enters at the end of dictobj_new and leaves at the start of
// dictobj_free, so half-built or half-freed ones are not listed.
std::vector<t_dictobj *> s_instances;

const t_fourcc kJSON = KIV_FOURCC('J', 'S', 'O', 'N');
const t_fourcc kYAML = KIV_FOURCC('Y', 'A', 'M', 'L');

// gensym gives one symbol per distinct string, which is why symbols throughout are compared by
// pointer.
symbol *S(const char *s) { return gensym(s); }

// False for null. It guards the casts from t_object to t_dictionary, which are valid for this
// class name only.
bool isDictionary(t_object *o) { return o && object_classname(o) == S("dictionary"); }

// Announces a change to the nested dictionary that was edited, then to the root, then to each
// instance of the same name. Pass null for changed when the edit was in the root itself.
void notifyModified(t_dictobj *x, t_dictionary *changed)
{
    // The root is notified below, so it is skipped here to avoid telling it twice.
    if (changed && changed != x->dict)
        object_notify(changed, S("modified"), nullptr);
    object_notify(x->dict, S("modified"), nullptr);
    std::vector<t_dictobj *> same;
    {
        // Only the collecting happens under the lock. A notification can run code that creates or
        // frees a dict, which takes this same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> hold(s_listLock);
        for (t_dictobj *o : s_instances)
            if (o->name == x->name)
                same.push_back(o);
    }
    for (t_dictobj *o : same)
        object_notify(o, S("modified"), nullptr);
}

// ---- naming ----

t_atom_long dictobj_setname(t_dictobj *x, void *, long ac, t_atom *av)
{
    // A missing, non-symbol or empty name becomes a freshly made unique one, so each instance has
    // some name.
    symbol *name = ac > 0 && av && av[0].a_type == A_SYM ? av[0].a_w.w_sym : nullptr;
    if (!name || name == S(""))
        name = symbol_unique();
    // Setting the current name again changes nothing. The dict test lets the first call through
    // while the object is still being built.
    if (name == x->name && x->dict)
        return 0;
    t_dictionary *fresh = dictionary_new();
    if (!fresh)
        return -1;
    // Use the returned dictionary from here on, not fresh: when the name is already in use, the
    // shared one comes back. The name goes in by address, so x->name is set from it only after the
    // call.
    t_dictionary *d = dictobj_register(fresh, &name);
    if (!d) {
        object_error(&x->ob, "name %s is taken by another kind of object", name->name);
        return -1;
    }
    // The new reference is stored before the old one is released, so x->dict does not point at a
    // released dictionary in between. A failure above leaves the old name and dictionary as they
    // were.
    t_dictionary *old = x->dict;
    x->dict = d;
    x->name = name;
    if (old)
        dictobj_release(old);
    return 0;
}

// ---- key paths ----

struct KeyPath {
    t_dictionary *d = nullptr; // the dictionary holding the final key
    // The last part of the path with any "[index]" removed.
    symbol *key = nullptr;
    bool indexed = false;
    // Meaningful only when indexed is true; -1 marks an index that could not be used.
    long index = 0;
    std::string text; // the whole path, for messages
};

// get and set both stop at a missing dictionary and differ only in the error text; replace creates
// what is missing.
enum class Walk { get, set, replace };

// Reads the key atom; walks "::" parts (creating them for replace). False
// when the path fails (the error is posted).
bool parseKey(t_dictobj *x, const t_atom *a, Walk walk, KeyPath &kp)
{
    // Example: "a::b[2]" walks into the dictionary under a and yields key b, indexed true, index
    // 2, while text keeps the full "a::b[2]".
    char buf[64];
    if (a->a_type == A_SYM && a->a_w.w_sym) {
        kp.text = a->a_w.w_sym->name;
    } else if (a->a_type == A_LONG) {
        // An integer key is stored by its decimal text, so 5 and the symbol "5" name the same
        // entry.
        std::snprintf(buf, sizeof buf, "%lld", (long long)a->a_w.w_long);
        kp.text = buf;
    } else {
        return false;
    }
    t_dictionary *d = x->dict;
    std::string rest = kp.text;
    // Each pass cuts off the part before the first "::" and steps into it. "a::b::c" visits a,
    // then b, and leaves "c" in rest as the final key.
    for (size_t at; (at = rest.find("::")) != std::string::npos;) {
        std::string part = rest.substr(0, at);
        rest = rest.substr(at + 2);
        t_object *sub = nullptr;
        // A part that exists but is not a dictionary counts as missing. With replace, if a holds
        // the number 5, then a::b puts a new dictionary where the 5 was.
        if (dictionary_getdictionary(d, S(part.c_str()), &sub) != KERNEL_ERR_NONE || !isDictionary(sub)) {
            if (walk != Walk::replace) {
                object_error(&x->ob, walk == Walk::get ? "no dictionary named %s, cannot get value"
                                                        : "no dictionary named %s, cannot set value",
                             part.c_str());
                return false;
            }
            t_dictionary *made = dictionary_new();
            if (!made || dictionary_appenddictionary(d, S(part.c_str()), &made->d_obj) != KERNEL_ERR_NONE) {
                // The append failed, so d did not take the new dictionary and it must be freed
                // here.
                if (made)
                    object_free(made);
                return false;
            }
            sub = &made->d_obj;
        }
        // Either isDictionary accepted sub or it was created just above, so the cast holds.
        d = reinterpret_cast<t_dictionary *>(sub);
    }
    if (!rest.empty() && rest.back() == ']') {
        // Only the last bracket pair is an index: "b[1][2]" gives key "b[1]" and index 2. A
        // closing bracket with no opening one stays part of the key.
        size_t open = rest.rfind('[');
        if (open != std::string::npos) {
            // The length leaves out both brackets. For "b[12]" the size is 5 and open is 1, so 2
            // characters are taken: "12".
            std::string digits = rest.substr(open + 1, rest.size() - open - 2);
            char *end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so a stale value
            // would make a good index look bad.
            errno = 0;
            long long n = std::strtoll(digits.c_str(), &end, 0); // as "%i": 0x and leading zeros
            // Set even when the number is unusable, so that callers treat the path as an index out
            // of range and do not act on the whole value.
            kp.indexed = true;
            // Negative, unreadable or huge indexes name no atom.
            kp.index = (digits.empty() || *end || errno || n < 0 || n > 0x7fffffff) ? -1 : long(n);
            rest.resize(open);
        }
    }
    kp.d = d;
    kp.key = S(rest.c_str());
    return true;
}

// ---- set, append ----

// Objects among a message's atoms stay their sender's: a list holding one is
// kept by reference, so the dictionary never frees it.
bool hasObject(long ac, const t_atom *av)
{
    for (long i = 0; i < ac; i++)
        if (av[i].a_type == A_OBJ)
            return true;
    return false;
}

// Whether the object value under key is the dictionary's own (freed with
// its entry) rather than one it was only given.
bool ownsValue(t_dictionary *d, symbol *key)
{
    struct Find {
        symbol *key;
        bool owned;
    } f{key, false};
    // The lambda captures nothing, so unary plus can turn it into the plain function pointer the
    // visitor needs; its state travels through f instead.
    auto visit = [](t_dictionary_entry *e, Find *f) {
        // Either flag marks a value the dictionary does not free. With no entry under the key,
        // owned stays false.
        if (e && e->de_key == f->key)
            f->owned = !(e->de_flags & (DICTIONARY_FLAG_REF | DICTIONARY_FLAG_DATA));
    };
    dictionary_funall(d, as_method(+visit), &f);
    return f.owned;
}

// One value stored under key (steps 3 and 5 of setting); false when the
// value has no stored form.
bool storeValues(t_dictobj *x, t_dictionary *d, symbol *key, long ac, t_atom *av)
{
    // A key given without values holds the empty symbol. dictobj_append recognises that form and
    // replaces it rather than adding to it.
    if (ac == 0)
        return dictionary_appendsym(d, key, S("")) == KERNEL_ERR_NONE;
    if (ac == 1) {
        const t_atom &v = av[0];
        switch (v.a_type) {
        case A_LONG:
            return dictionary_appendlong(d, key, v.a_w.w_long) == KERNEL_ERR_NONE;
        case A_FLOAT:
            return dictionary_appendfloat(d, key, v.a_w.w_float) == KERNEL_ERR_NONE;
        case A_SYM:
            return dictionary_appendsym(d, key, v.a_w.w_sym) == KERNEL_ERR_NONE;
        // Dictionaries, whether bare or inside a dictwrap, are copied, so later edits by the
        // sender do not reach the stored value. Other objects are kept by reference only, and null
        // is refused.
        case A_OBJ: {
            t_object *o = v.a_w.w_obj;
            t_dictionary *src = nullptr;
            if (o && object_classname(o) == S("dictwrap"))
                src = reinterpret_cast<t_dictobj *>(o)->dict;
            else if (isDictionary(o))
                src = reinterpret_cast<t_dictionary *>(o);
            if (src) {
                t_dictionary *copy = dictionary_clone(src);
                return copy && dictionary_appenddictionary(d, key, &copy->d_obj) == KERNEL_ERR_NONE;
            }
            return o && dictionary_appendobject_flags(d, key, o, DICTIONARY_FLAG_REF) == KERNEL_ERR_NONE;
        }
        default:
            object_error(&x->ob, "can't set key with this data type");
            return false;
        }
    }
    // At least two atoms are here, since 0 and 1 returned above, so av[1] can be read. "dictionary
    // foo" stores a copy of the registered foo; if there is no such name, the atoms are stored
    // below as an ordinary list.
    if (av[0].a_type == A_SYM && av[0].a_w.w_sym == S("dictionary") && av[1].a_type == A_SYM) {
        if (t_dictionary *copy = dictobj_findregistered_clone(av[1].a_w.w_sym))
            return dictionary_appenddictionary(d, key, &copy->d_obj) == KERNEL_ERR_NONE;
    }
    // The flag covers the whole list, so a single object in it makes the entire entry a reference.
    return dictionary_appendatoms_flags(d, key, ac, av, hasObject(ac, av) ? DICTIONARY_FLAG_REF : 0) ==
           KERNEL_ERR_NONE;
}

// Shared body of set and replace: find the target dictionary and key, write either one array slot
// or the whole value, then notify. Each failure returns before the notification.
void dictobj_doset(t_dictobj *x, long ac, t_atom *av, Walk walk)
{
    if (ac < 1 || !av)
        return;
    KeyPath kp;
    if (!parseKey(x, av, walk, kp))
        return;
    // The key atom is used up; from here av[0] is the first value and ac counts values only.
    ac--, av++;
    if (kp.indexed) {
        if (ac != 1) {
            object_error(&x->ob, "wrong number of values for setting array member %s", kp.text.c_str());
            return;
        }
        long n = 0;
        t_atom *cur = nullptr;
        // The result is not tested because n stays 0 when nothing is found, and the range check
        // below then rejects any index.
        dictionary_getatoms(kp.d, kp.key, &n, &cur);
        if (kp.index < 0 || kp.index >= n) {
            object_error(&x->ob, "index out of range for key %s", kp.text.c_str());
            return;
        }
        // A slot takes only numbers and symbols. Objects would need ownership rules that a single
        // slot cannot record, since the array has one flag for all its children.
        if (av[0].a_type != A_LONG && av[0].a_type != A_FLOAT && av[0].a_type != A_SYM) {
            object_error(&x->ob, "can't set key with this data type");
            return;
        }
        // An atom array is changed in place, which leaves its other slots alone. A value not kept
        // as an array is instead stored anew as a whole.
        t_object *arr = nullptr;
        if (dictionary_getatomarray(kp.d, kp.key, &arr) == KERNEL_ERR_NONE && arr) {
            auto *aa = reinterpret_cast<t_atomarray *>(arr);
            // What the slot held, freed below if the array owns it: nothing
            // when the array is shorter than the dictionary said.
            t_atom old{};
            // The old atom has to be read before the slot is overwritten, and its object is freed
            // only after the slot no longer refers to it.
            const bool held = atomarray_getindex(aa, kp.index, &old) == KERNEL_ERR_NONE;
            atomarray_setindex(aa, kp.index, &av[0]);
            if (held && old.a_type == A_OBJ && old.a_w.w_obj && (atomarray_getflags(aa) & ATOMARRAY_FLAG_FREECHILDREN))
                object_free(old.a_w.w_obj);
        } else if (!storeValues(x, kp.d, kp.key, 1, av)) {
            return;
        }
    } else if (!storeValues(x, kp.d, kp.key, ac, av)) {
        return;
    }
    // Passing kp.d lets listeners on the nested dictionary hear about the change as well as those
    // on the root.
    notifyModified(x, kp.d);
}

void dictobj_set(t_dictobj *x, symbol *, long ac, t_atom *av) { dictobj_doset(x, ac, av, Walk::set); }
void dictobj_replace(t_dictobj *x, symbol *, long ac, t_atom *av) { dictobj_doset(x, ac, av, Walk::replace); }

// The key is taken literally: "::" and "[n]" have no special meaning here, and only x->dict itself
// is changed. An existing array grows in place, an absent or empty value is stored as set would
// do, and anything else is joined with the new atoms into a list.
void dictobj_append(t_dictobj *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    symbol *key;
    char buf[64];
    if (av[0].a_type == A_SYM)
        key = av[0].a_w.w_sym;
    else if (av[0].a_type == A_LONG)
        std::snprintf(buf, sizeof buf, "%lld", (long long)av[0].a_w.w_long), key = S(buf);
    else
        return;
    ac--, av++;
    t_object *arr = nullptr;
    long n = 0;
    t_atom *cur = nullptr;
    // True when the message carries objects, which belong to the sender and must not end up in an
    // array that frees its children.
    const bool given = hasObject(ac, av);
    if (dictionary_getatomarray(x->dict, key, &arr) == KERNEL_ERR_NONE && arr &&
        object_classname(arr) == S("atomarray")) {
        auto *aa = reinterpret_cast<t_atomarray *>(arr);
        if (given && (atomarray_getflags(aa) & ATOMARRAY_FLAG_FREECHILDREN)) {
            // An array that frees its children cannot hold the sender's
            // objects; one holding no objects of its own need not free any.
            long have = 0;
            t_atom *held = nullptr;
            atomarray_getatoms(aa, &have, &held);
            // The array owns objects already, so its flag can be neither kept, which would free
            // the sender's, nor dropped, which would leak its own.
            if (hasObject(have, held)) {
                object_error(&x->ob, "can't set key with this data type");
                return;
            }
            atomarray_flags(aa, atomarray_getflags(aa) & ~long(ATOMARRAY_FLAG_FREECHILDREN));
        }
        if (ac > 0)
            atomarray_appendatoms(aa, ac, av);
    } else if (dictionary_getatoms(x->dict, key, &n, &cur) != KERNEL_ERR_NONE || n == 0 ||
               (n == 1 && cur[0].a_type == A_SYM && cur[0].a_w.w_sym == S(""))) {
        // Absent, zero atoms or just the empty symbol: the new atoms become the whole value. After
        // "set k" with no value, "append k 1" gives 1, not an empty symbol followed by 1.
        if (!storeValues(x, x->dict, key, ac, av))
            return;
    } else {
        // Copied first, because cur points at the dictionary's storage and the entry is removed or
        // replaced below. With 1 stored, appending 2 3 makes all hold 1 2 3.
        std::vector<t_atom> all(cur, cur + n);
        // An owned object moves into the new array (the old entry lets go);
        // one only given stays a reference, as the sender's objects do.
        const bool owned = n == 1 && cur[0].a_type == A_OBJ && ownsValue(x->dict, key);
        // One flag decides for the whole list. An owned object needs freeing and a sender's object
        // must not be freed, so the two cannot share an entry.
        if (owned && given) {
            object_error(&x->ob, "can't set key with this data type");
            return;
        }
        // Chucking drops the entry without freeing its object. Otherwise replacing the entry would
        // free an object that the new list still holds.
        if (owned)
            dictionary_chuckentry(x->dict, key);
        all.insert(all.end(), av, av + ac);
        // With flag 0 the new entry takes over freeing the owned object. A list with objects that
        // were only given is marked as a reference, and a list without objects needs no mark.
        dictionary_appendatoms_flags(x->dict, key, long(all.size()), all.data(),
                                     owned || !hasObject(long(all.size()), all.data()) ? 0 : DICTIONARY_FLAG_REF);
    }
    notifyModified(x, nullptr);
}

// ---- get ----

void dictobj_get(t_dictobj *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    KeyPath kp;
    long n = 0;
    t_atom *v = nullptr;
    // The result is kept rather than returned on, so a path that fails also reaches the message
    // below.
    bool found = parseKey(x, av, Walk::get, kp);
    if (found) {
        dictionary_getatoms(kp.d, kp.key, &n, &v);
        if (kp.indexed) {
            // With 10 20 30 stored under a, "a[1]" moves v to the 20 and sets n to 1. An index
            // past the end sets n to 0 and ends in the error.
            if (kp.index >= 0 && kp.index < n)
                v += kp.index, n = 1;
            else
                n = 0;
        }
    }
    if (!found || n <= 0 || !v) {
        object_error(&x->ob, "index out of range for key %s", kp.text.c_str());
        return;
    }
    // The prefix is the path as it was asked for, brackets included, so a receiver can match the
    // answer to its request.
    if (x->out[1])
        dictobj_outlet_atoms_prefix(x->out[1], S(kp.text.c_str()), n, v);
}

void dictobj_getsize(t_dictobj *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    KeyPath kp;
    long n = 0;
    t_atom *v = nullptr;
    if (!parseKey(x, av, Walk::get, kp))
        return;
    // A missing final key is not an error here: n stays 0 and 0 is sent. Only a failing path ends
    // without an answer.
    dictionary_getatoms(kp.d, kp.key, &n, &v);
    // An indexed path asks about one element, so the size is 1 when it exists and 0 when it does
    // not.
    if (kp.indexed)
        n = kp.index >= 0 && kp.index < n ? 1 : 0;
    t_atom a;
    atom_setlong(&a, n);
    if (x->out[1])
        outlet_anything(x->out[1], S(kp.text.c_str()), 1, &a);
}

// Tests for the entry only; an index is stripped but not compared with the length, so "a[9]" is
// true whenever a exists.
bool containsKey(t_dictobj *x, const t_atom *a)
{
    KeyPath kp;
    // A missing intermediate dictionary is a plain "no".
    std::string text = a->a_type == A_SYM ? a->a_w.w_sym->name : "";
    // This walk mirrors the one in parseKey but stays silent. Once it succeeds, parseKey below
    // finds the same dictionaries and has no missing part to complain about.
    if (a->a_type == A_SYM && text.find("::") != std::string::npos) {
        t_dictionary *d = x->dict;
        std::string rest = text;
        for (size_t at; (at = rest.find("::")) != std::string::npos;) {
            t_object *sub = nullptr;
            if (dictionary_getdictionary(d, S(rest.substr(0, at).c_str()), &sub) != KERNEL_ERR_NONE ||
                !isDictionary(sub))
                return false;
            d = reinterpret_cast<t_dictionary *>(sub);
            rest = rest.substr(at + 2);
        }
    }
    if (!parseKey(x, a, Walk::get, kp))
        return false;
    return dictionary_hasentry(kp.d, kp.key);
}

void dictobj_contains(t_dictobj *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av || !x->out[2])
        return;
    outlet_int(x->out[2], containsKey(x, av) ? 1 : 0);
}

void dictobj_remove(t_dictobj *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    KeyPath kp;
    // Walk::get is used so that removing a key under a missing dictionary does not create that
    // dictionary.
    if (!parseKey(x, av, Walk::get, kp))
        return;
    if (dictionary_deleteentry(kp.d, kp.key) != KERNEL_ERR_NONE)
        object_error(&x->ob, "failed to remove key named '%s'", kp.text.c_str());
    notifyModified(x, kp.d);
}

void dictobj_clear(t_dictobj *x)
{
    // Emptied in place, so the other instances of the name go on sharing the same, now empty,
    // dictionary.
    dictionary_clear(x->dict);
    notifyModified(x, nullptr);
}

// The keys (sorted when asked), or the registered names.
std::vector<symbol *> keysOf(t_dictobj *x, bool sorted)
{
    long n = 0;
    symbol **keys = nullptr;
    std::vector<symbol *> out;
    if (dictionary_getkeys_ordered(x->dict, &n, &keys) == KERNEL_ERR_NONE && keys) {
        // The symbols are copied out before the key array is given back to the dictionary.
        out.assign(keys, keys + n);
        dictionary_freekeys(x->dict, n, keys);
    }
    // strcmp compares bytes, so "B" sorts before "a". Unsorted, the keys keep the order
    // dictionary_getkeys_ordered gives them.
    if (sorted)
        std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

std::vector<symbol *> registeredNames(bool withUnique)
{
    long n = 0;
    symbol **names = nullptr;
    std::vector<symbol *> out;
    if (object_register_getnames(S("dictionary"), &n, &names) == KERNEL_ERR_NONE && names) {
        // Unique names are the ones made up for instances that were given none; they are listed
        // only on request.
        for (long i = 0; i < n; i++)
            if (withUnique || !symbol_is_unique(names[i]))
                out.push_back(names[i]);
        // Only the array is freed. The symbols belong to the symbol table and live on in out.
        sysmem_freeptr(names);
    }
    std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

void sendSymbols(t_outlet *out, const std::vector<symbol *> &syms)
{
    // An empty list sends nothing, since there would be no first symbol to use as the message
    // name.
    if (!out || syms.empty())
        return;
    // Capped at 32767 because the count is passed to the outlet as a short.
    std::vector<t_atom> av(std::min<size_t>(syms.size(), 32767));
    for (size_t i = 0; i < av.size(); i++)
        atom_setsym(&av[i], syms[i]);
    // The first symbol becomes the message name and the rest its arguments: a b c is sent as
    // message a with the 2 atoms b and c.
    outlet_anything(out, syms[0], short(av.size() - 1), av.size() > 1 ? av.data() + 1 : nullptr);
}

void dictobj_getkeys(t_dictobj *x, symbol *, long ac, t_atom *av)
{
    sendSymbols(x->out[2], keysOf(x, ac > 0 && atom_getlong(av) != 0));
}

void dictobj_getnames(t_dictobj *x, symbol *, long ac, t_atom *av)
{
    sendSymbols(x->out[3], registeredNames(ac > 0 && atom_getlong(av) != 0));
}

// ---- clone, bang ----

void sendName(t_dictobj *x)
{
    // What travels is the name, not the contents; the receiver looks the dictionary up by it. A
    // dictwrap has no outlet, so this does nothing there.
    t_atom a;
    atom_setsym(&a, x->name);
    if (x->out[0])
        outlet_anything(x->out[0], S("dictionary"), 1, &a);
}

// 0 done, -1 nothing done.
int cloneFrom(t_dictobj *x, symbol *name)
{
    if (!name)
        return -1;
    // Source and destination would be the same dictionary, so there is nothing to copy.
    if (name == x->name) {
        object_warn(&x->ob, "cannot clone dictionary '%s' to itself.", name->name);
        return -1;
    }
    // The reference keeps the source alive during the copy and is given back afterwards whether or
    // not the copy worked.
    t_dictionary *src = dictobj_findregistered_retain(name);
    if (!src)
        return -1;
    // Copying into the existing dictionary keeps its identity, so each instance sharing the name
    // sees the new contents.
    kernel_err e = dictionary_clone_to_existing(src, x->dict);
    dictobj_release(src);
    return e == KERNEL_ERR_NONE ? 0 : -1;
}

void dictobj_bang(t_dictobj *x) { sendName(x); }

void dictobj_dictionary(t_dictobj *x, symbol *name)
{
    if (cloneFrom(x, name) != 0)
        return;
    // Only the left inlet passes the name on; the right one just copies. The isbox test comes
    // first because a dictwrap has no proxy to ask.
    if (!x->isbox || proxy_getinlet(&x->ob) == 0)
        sendName(x);
    notifyModified(x, nullptr);
}

// The same copy as the dictionary message, but without sending the name out.
void dictobj_clone(t_dictobj *x, symbol *name) { cloneFrom(x, name); }

// ---- files ----

void dictobj_doimport(t_dictobj *x, symbol *, short ac, t_atom *av)
{
    char name[MAX_PATH_CHARS] = {};
    short path = 0;
    t_fourcc type = 0, found = 0;
    if (ac > 0 && av && av[0].a_type == A_SYM && *av[0].a_w.w_sym->name) {
        std::snprintf(name, sizeof name, "%s", av[0].a_w.w_sym->name);
        dictobj_enforce_filesuffix(name, &type);
        // Kept for the error message, since locatefile_extended is given name itself and may
        // change it.
        char shown[MAX_PATH_CHARS];
        std::snprintf(shown, sizeof shown, "%s", name);
        if (locatefile_extended(name, &path, &found, nullptr, 0)) {
            object_error(&x->ob, "file not found: %s", shown);
            return;
        }
    } else {
        // A nonzero answer means that no file was chosen, so the import ends quietly.
        if (open_dialog(name, &path, &found, nullptr, 0))
            return;
        type = 0;
        // The suffix check may rewrite its argument. Running it on a copy finds the type while the
        // chosen file's name stays exact.
        char probe[MAX_PATH_CHARS];
        std::snprintf(probe, sizeof probe, "%s", name);
        dictobj_enforce_filesuffix(probe, &type);
    }
    t_dictionary *read = nullptr;
    // YAML is used when either the file's own type or the suffix says so; everything else is read
    // as JSON.
    t_atom_long r = (found == kYAML || type == kYAML) ? dictionary_read_yaml(name, path, &read)
                                                      : dictionary_read(name, path, &read);
    // The file is read into a separate dictionary and copied over only on success, so a failed
    // read leaves the shared contents untouched.
    if (r == 0 && read) {
        dictionary_clone_to_existing(read, x->dict);
        object_free(read);
        notifyModified(x, nullptr);
        return;
    }
    if (read)
        object_free(read);
    // A read that reports success but yields no dictionary is shown as -1 rather than 0.
    object_error(&x->ob, "cannot read dictionary: %ld", long(r ? r : -1));
}

void dictobj_doexport(t_dictobj *x, symbol *, short ac, t_atom *av)
{
    char name[MAX_PATH_CHARS] = {};
    short path = 0;
    t_fourcc type = 0;
    if (ac > 0 && av && av[0].a_type == A_SYM && *av[0].a_w.w_sym->name) {
        std::snprintf(name, sizeof name, "%s", av[0].a_w.w_sym->name);
        // A name given in the message is written to the default folder, and its suffix decides the
        // type below because type is still 0.
        path = path_getdefault();
    } else {
        t_fourcc types[2] = {kJSON, kYAML};
        saveas_promptset("Export as file...");
        if (saveasdialog_extended(name, &path, &type, types, 2))
            return;
    }
    // Done before the format is chosen, since type may be filled in from the suffix.
    dictobj_enforce_filesuffix(name, &type);
    t_atom_long r = type == kYAML ? dictionary_write_yaml(x->dict, name, path) : dictionary_write(x->dict, name, path);
    if (r != 0)
        object_error(&x->ob, "cannot write dictionary: %ld", long(r));
}

void dictobj_read(t_dictobj *x, symbol *s, long ac, t_atom *av)
{
    // File and dialog work is handed to defer to run on the main thread. At most one atom, the
    // file name, is passed along.
    defer(x, as_method(dictobj_doimport), s, short(std::min<long>(ac, 1)), av);
}

void dictobj_write(t_dictobj *x, symbol *s, long ac, t_atom *av)
{
    defer(x, as_method(dictobj_doexport), s, short(std::min<long>(ac, 1)), av);
}

// ---- coll exchange ----

// The live coll data bound to name, or null (posted). Liveness is the
// registry's word: a freed data object is no longer registered, and the
// pointer is looked up without being read.
t_dictobj_colldata *collData(t_dictobj *x, symbol *name)
{
    t_object *thing = name ? name->thing : nullptr;
    if (!thing) {
        object_error(&x->ob, "%s is not an object reference", name ? name->name : "");
        return nullptr;
    }
    t_class *c = nullptr;
    // The order of these tests matters: the registry is asked before the object is read at all,
    // and the class size is checked before the name field, which a smaller object would not have.
    // The name must also match the symbol it was found by.
    if (object_findregisteredbyptr(nullptr, nullptr, thing) != KERNEL_ERR_NONE ||
        !(c = object_class(thing)) || c->c_size < t_int64(sizeof(t_dictobj_colldata)) ||
        reinterpret_cast<t_dictobj_colldata *>(thing)->name != name) {
        object_error(&x->ob, "%s is not a valid coll reference", name->name);
        return nullptr;
    }
    return reinterpret_cast<t_dictobj_colldata *>(thing);
}

// Copies each coll row into the dictionary under the row's key. Keys that no row mentions keep
// their values.
void dictobj_dopull(t_dictobj *x, symbol *, short ac, t_atom *av)
{
    symbol *name = ac > 0 && av && av[0].a_type == A_SYM ? av[0].a_w.w_sym : nullptr;
    t_dictobj_colldata *data = collData(x, name);
    if (!data)
        return;
    const t_atom_long rows = data->rows ? linklist_getsize(data->rows) : 0;
    for (t_atom_long i = 0; i < rows; i++) {
        auto *row = static_cast<t_dictobj_collrow *>(linklist_getindex(data->rows, i));
        if (!row)
            continue;
        symbol *key = nullptr;
        char buf[32];
        // A symbol key wins over a number. A numeric key 5 becomes "5", and a row with neither is
        // skipped.
        if ((row->flags & 2) && row->symkey) {
            key = row->symkey;
        } else if (row->flags & 1) {
            std::snprintf(buf, sizeof buf, "%i", int(row->intkey));
            key = S(buf);
        } else {
            continue;
        }
        // The old entry goes first, so a row whose value cannot be stored leaves its key absent
        // rather than stale.
        dictionary_deleteentry(x->dict, key);
        // The row follows the rules of set: no atoms give the empty symbol, one gives a single
        // value, more give a list.
        storeValues(x, x->dict, key, long(row->count), row->atoms);
    }
    // One notification covers all rows instead of one per key.
    notifyModified(x, nullptr);
}

void dictobj_dopush(t_dictobj *x, symbol *, short ac, t_atom *av)
{
    symbol *name = ac > 0 && av && av[0].a_type == A_SYM ? av[0].a_w.w_sym : nullptr;
    if (!name)
        return;
    t_atom args[2];
    atom_setsym(&args[0], name);
    atom_setlong(&args[1], 1);
    // A temporary coll with the target name receives the store messages and is freed at the end.
    auto *coll = static_cast<t_object *>(object_new_typed(CLASS_BOX, S("coll"), 2, args));
    if (!coll)
        return;
    for (symbol *key : keysOf(x, false)) {
        long n = 0;
        t_atom *v = nullptr;
        if (dictionary_getatoms(x->dict, key, &n, &v) != KERNEL_ERR_NONE || n <= 0 || !v)
            continue;
        // The message is the key followed by its values, so key a with 1 2 is sent as "store a 1
        // 2".
        std::vector<t_atom> msg(1);
        atom_setsym(&msg[0], key);
        for (long i = 0; i < n; i++) {
            t_atom a = v[i];
            // A registered nested dictionary is written as the two atoms "dictionary" and its
            // name. storeValues knows this pair and turns it back into a copy on a later pull.
            if (a.a_type == A_OBJ && isDictionary(a.a_w.w_obj)) {
                symbol *dn = dictobj_namefromptr(reinterpret_cast<t_dictionary *>(a.a_w.w_obj));
                if (dn && *dn->name) {
                    t_atom d;
                    atom_setsym(&d, S("dictionary"));
                    msg.push_back(d);
                    atom_setsym(&a, dn);
                }
            }
            msg.push_back(a);
        }
        typedmess(coll, S("store"), long(std::min<size_t>(msg.size(), 32767)), msg.data());
    }
    object_free(coll);
}

void dictobj_pull(t_dictobj *x, symbol *name)
{
    t_atom a;
    atom_setsym(&a, name);
    defer(x, as_method(dictobj_dopull), S("pull_from_coll"), 1, &a);
}

void dictobj_push(t_dictobj *x, symbol *name)
{
    t_atom a;
    atom_setsym(&a, name);
    defer(x, as_method(dictobj_dopush), S("push_to_coll"), 1, &a);
}

// ---- editor ----

void forgetEditor(t_dictobj *x)
{
    // Detaching before the pointer is dropped ends the free notices; afterwards there would be no
    // pointer left to detach with.
    if (x->editor)
        object_detach_byptr(x, x->editor);
    x->editor = nullptr;
}

void dictobj_dblclick(t_dictobj *x)
{
    // One editor per instance: a second double-click brings up the open window and leaves its
    // unsaved text alone.
    if (x->editor) {
        object_attr_setchar(x->editor, S("visible"), 1);
        return;
    }
    t_jsonwriter *w = jsonwriter_new();
    if (!w)
        return;
    t_handle text = nullptr;
    jsonwriter_writedictionary(w, x->dict);
    jsonwriter_getoutput(w, &text);
    auto *ed = static_cast<t_object *>(object_new(CLASS_NOBOX, S("jed"), x, 0L));
    if (ed) {
        x->editor = ed;
        // Told when the editor goes, however it goes.
        object_attach_byptr_register(x, ed, CLASS_NOBOX);
        object_attr_setsym(ed, S("title"), S("Dictionary Editor"));
        object_attr_setchar(ed, S("scratch"), 1);
        // The editor gets the dictionary as JSON text, or an empty string when the writer produced
        // none.
        object_method(ed, S("settext"), text && *text ? *text : const_cast<char *>(""), S("utf-8"));
    }
    // Freed last, after the text it produced has been handed to the editor.
    object_free(w);
}

// Checks the text before the editor closes. On success it is copied into the shared dictionary and
// result is 3; if it does not parse, the user chooses between going on editing (4) and dropping
// the edit (3). Listeners are told later, in dictobj_edclose.
void dictobj_okclose(t_dictobj *x, char *, short *result)
{
    if (!x->editor)
        return;
    char *text = nullptr;
    object_method(x->editor, S("gettext"), &text);
    // Empty text is not treated as an empty dictionary: the contents and result both stay as they
    // were.
    if (!text || !*text) {
        sysmem_freeptr(text);
        return;
    }
    t_dictionary *d = nullptr;
    char *why = nullptr;
    if (dictobj_dictionaryfromstring(&d, text, 1, &why) == 0 && d) {
        // Parsed into a separate dictionary first, so bad JSON does not disturb the live contents.
        dictionary_clone_to_existing(d, x->dict);
        object_free(d);
        if (result)
            *result = 3;
    } else {
        t_object *wind = nullptr;
        object_method(x->editor, S("getwind"), &wind);
        short answer = wind_advise_explain(wind, "Cannot Parse JSON: Please Fix The Errors", why ? why : "",
                                           "Stop and Fix Problem", "Discard Changes and Continue", nullptr);
        // Only "Discard Changes and Continue" lets the edit go; no answer keeps it.
        if (answer != 3) {
            if (result)
                *result = 4;
        } else {
            if (result)
                *result = 3;
            object_error(&x->ob, "unable to parse dictionary from the editor window");
        }
        if (d)
            object_free(d);
    }
    sysmem_freeptr(why);
    sysmem_freeptr(text);
}

void dictobj_edclose(t_dictobj *x, char **, long)
{
    // The link to the closing editor is dropped before anyone is notified, so a handler that
    // reopens the editor gets a new one.
    forgetEditor(x);
    object_notify(x, S("editor_closed"), x->name);
    notifyModified(x, nullptr);
}

void dictobj_getsyntax(t_dictobj *, symbol **syntax)
{
    if (syntax)
        *syntax = S(".js");
}

void *dictobj_notify(t_dictobj *x, symbol *, symbol *msg, void *sender, void *)
{
    // Without this, a later double-click would address a freed editor and dictobj_free would free
    // it a second time.
    if (msg == S("free") && sender && sender == x->editor)
        x->editor = nullptr; // already going: nothing to detach
    return nullptr;
}

// ---- box protocol ----

void dictobj_appendtodictionary(t_dictobj *x, t_dictionary *d)
{
    if (!x->embed || !d)
        return;
    // A copy is stored, so the saved data does not follow later edits. dictobj_new looks for the
    // same "data" key when the object is loaded again.
    if (t_dictionary *copy = dictionary_clone(x->dict))
        dictionary_appenddictionary(d, S("data"), &copy->d_obj);
}

void dictobj_assist(t_dictobj *, void *, long io, long index, char *dst)
{
    if (!dst)
        return;
    static const char *const ins[] = {"dictionary input clones and sends, bang sends",
                                      "dictionary input clones but does not send"};
    static const char *const outs[] = {"dictionary", "value for an invidual key in response to the 'get' message",
                                       "list of keys in response to 'getkeys' message",
                                       "list of dictionaries in response to 'getnames' message"};
    // An io of 1 means inlets and anything else outlets; an index outside the table gives an empty
    // text.
    const char *text = io == 1 ? (index >= 0 && index < 2 ? ins[index] : "")
                               : (index >= 0 && index < 4 ? outs[index] : "");
    // The caller's buffer must have room for 512 characters, including the final zero.
    std::snprintf(dst, 512, "%s", text);
}

kernel_err dictobj_getvalueof(t_dictobj *x, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    // An array brought by the caller is reused; otherwise one atom is allocated here and left to
    // the caller.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    // The atom refers to the live dictionary, not to a copy, and adds no reference to it.
    atom_setobj(*av, x->dict);
    return KERNEL_ERR_NONE;
}

kernel_err dictobj_setvalueof(t_dictobj *x, long ac, t_atom *av)
{
    if (ac < 1 || !av || av[0].a_type != A_OBJ || !isDictionary(av[0].a_w.w_obj))
        return KERNEL_ERR_GENERIC;
    auto *src = reinterpret_cast<t_dictionary *>(av[0].a_w.w_obj);
    // getvalueof hands out the live dictionary, so it can come straight back. The copy onto itself
    // is then skipped, but the name is still sent.
    if (src != x->dict && dictionary_clone_to_existing(src, x->dict) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    sendName(x);
    return KERNEL_ERR_NONE;
}

// ---- dictwrap methods: atoms in, a value atom back ----

t_atom_long wrap_clear(t_dictobj *x, symbol *, long, t_atom *, t_atom *)
{
    // Methods in this group share one signature: results go into the last argument and the return
    // value is 0 or -1.
    dictobj_clear(x);
    return 0;
}
// A dictwrap method that runs the box's message of the same kind and
// answers 0.
template <void (*F)(t_dictobj *, symbol *, long, t_atom *)>
t_atom_long wrapMessage(t_dictobj *x, symbol *s, long ac, t_atom *av, t_atom *)
{
    // F is a template argument, so each box message gets a wrapper function of its own that can be
    // registered by address.
    F(x, s, ac, av);
    return 0;
}
t_atom_long wrap_clone(t_dictobj *x, symbol *, long ac, t_atom *av, t_atom *)
{
    return ac > 0 && av[0].a_type == A_SYM ? cloneFrom(x, av[0].a_w.w_sym) : -1;
}

// Declared early because wrap_get creates dictwrap objects.
void *dictobj_new(symbol *s, long ac, t_atom *av);

t_atom_long wrap_get(t_dictobj *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || !av || !rv)
        return -1;
    KeyPath kp;
    long n = 0;
    t_atom *v = nullptr;
    if (!parseKey(x, av, Walk::get, kp))
        return -1;
    dictionary_getatoms(kp.d, kp.key, &n, &v);
    // The same index rule as in dictobj_get, but a failure is returned as -1 without a range
    // message.
    if (kp.indexed) {
        if (kp.index < 0 || kp.index >= n)
            n = 0;
        else
            v += kp.index, n = 1;
    }
    if (n <= 0 || !v)
        return -1;
    if (n == 1) {
        *rv = v[0];
        if (rv->a_type == A_OBJ && isDictionary(rv->a_w.w_obj)) {
            // Created without arguments, so the new dictwrap gets a unique name. It is filled with
            // a copy, and edits made through it do not reach the dictionary it came from.
            auto *w = static_cast<t_dictobj *>(dictobj_new(S("dictwrap"), 0, nullptr));
            if (!w)
                return -1;
            dictionary_clone_to_existing(reinterpret_cast<t_dictionary *>(rv->a_w.w_obj), w->dict);
            atom_setobj(rv, w);
        } else {
            dictobj_atom_safety(rv);
        }
        return 0;
    }
    // Copied so that dictobj_atom_safety works on these atoms and not on those stored in the
    // dictionary.
    std::vector<t_atom> copy(v, v + n);
    for (t_atom &a : copy)
        dictobj_atom_safety(&a);
    t_atomarray *arr = atomarray_new(long(copy.size()), copy.data());
    if (!arr)
        return -1;
    atom_setobj(rv, arr);
    return 0;
}

t_atom_long symbolArray(const std::vector<symbol *> &syms, t_atom *rv)
{
    if (!rv)
        return -1;
    std::vector<t_atom> av(syms.size());
    for (size_t i = 0; i < syms.size(); i++)
        atom_setsym(&av[i], syms[i]);
    // An empty list still gives an array object, of length 0, so a script can read its length
    // without a special case.
    t_atomarray *arr = atomarray_new(long(av.size()), av.empty() ? nullptr : av.data());
    if (!arr)
        return -1;
    atom_setobj(rv, arr);
    return 0;
}

t_atom_long wrap_getkeys(t_dictobj *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return symbolArray(keysOf(x, ac > 0 && atom_getlong(av) != 0), rv);
}
t_atom_long wrap_getnames(t_dictobj *, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return symbolArray(registeredNames(ac > 0 && atom_getlong(av) != 0), rv);
}
t_atom_long wrap_contains(t_dictobj *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    // A call without a key answers 0 instead of failing.
    if (rv)
        atom_setlong(rv, ac > 0 && av && containsKey(x, av) ? 1 : 0);
    return 0;
}
t_atom_long wrap_pull(t_dictobj *x, symbol *s, long ac, t_atom *av, t_atom *)
{
    // The work goes through defer, so the 0 returned says nothing about whether the pull
    // succeeded.
    if (ac > 0 && av[0].a_type == A_SYM)
        dictobj_pull(x, av[0].a_w.w_sym);
    return 0;
}
t_atom_long wrap_push(t_dictobj *x, symbol *s, long ac, t_atom *av, t_atom *)
{
    if (ac > 0 && av[0].a_type == A_SYM)
        dictobj_push(x, av[0].a_w.w_sym);
    return 0;
}

// ---- life ----

void *dictobj_new(symbol *s, long ac, t_atom *av)
{
    // One constructor serves both classes; every name other than dictwrap makes a box.
    const bool box = s != S("dictwrap");
    t_class *c = box ? s_dict_class : s_dictwrap_class;
    if (!c)
        return nullptr;
    auto *x = static_cast<t_dictobj *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->isbox = box;
    if (ac < 0 || !av)
        ac = 0;
    // Counts the atoms before the first attribute. For "foo bar.json @embed 1" ac is 4 and plain
    // is 2, so foo is the name, bar.json the file, and the last two go to attr_args_process.
    const long plain = attr_args_offset(t_int32(ac), av);
    symbol *name = plain > 0 && av[0].a_type == A_SYM ? av[0].a_w.w_sym : nullptr;
    symbol *file = plain > 1 && av[1].a_type == A_SYM ? av[1].a_w.w_sym : nullptr;
    if (box) {
        // Outlets are created from right to left, so out[0], made last, is the leftmost.
        for (int i = 3; i >= 1; i--)
            x->out[i] = outlet_new(x, nullptr);
        x->out[0] = outlet_new(x, "dictionary");
        x->proxy = proxy_new(x, 1, &x->in);
    }
    // A name attribute runs dictobj_setname here and sets x->dict, so it takes precedence over the
    // plain name argument used below.
    attr_args_process(x, short(ac - plain), av + plain);
    if (!x->dict) {
        t_atom a;
        atom_setsym(&a, name ? name : S(""));
        dictobj_setname(x, nullptr, 1, &a);
    }
    if (!x->dict) {
        // This runs dictobj_free on the unfinished object, which copes with a null dict and with
        // an instance not yet in the list.
        object_free(x);
        return nullptr;
    }
    // While a saved object is being loaded, "#D" may be bound to its saved dictionary; "data" in
    // it is what dictobj_appendtodictionary stored.
    if (t_object *saved = S("#D")->thing; isDictionary(saved)) {
        t_object *data = nullptr;
        if (dictionary_getdictionary(reinterpret_cast<t_dictionary *>(saved), S("data"), &data) == KERNEL_ERR_NONE &&
            isDictionary(data))
            dictionary_clone_to_existing(reinterpret_cast<t_dictionary *>(data), x->dict);
    }
    // Requested after the embedded data is restored, so a file that can be read replaces that
    // data.
    if (file) {
        t_atom a;
        atom_setsym(&a, file);
        dictobj_read(x, S("read"), 1, &a);
    }
    std::lock_guard<std::mutex> hold(s_listLock);
    // Listed last, once name and dict are set, because notifyModified compares names over the
    // whole list.
    s_instances.push_back(x);
    return x;
}

// Leaves the list first so that no new notification picks this instance, then closes the editor,
// then gives up the proxy and the dictionary reference.
void dictobj_free(t_dictobj *x)
{
    {
        std::lock_guard<std::mutex> hold(s_listLock);
        s_instances.erase(std::remove(s_instances.begin(), s_instances.end(), x), s_instances.end());
    }
    // The pointer is saved because forgetEditor clears the field. Detaching before the free keeps
    // the editor's free notice from coming back to this dying object.
    if (t_object *ed = x->editor) {
        forgetEditor(x);
        object_free(ed);
    }
    if (x->proxy)
        object_free(x->proxy);
    x->proxy = nullptr;
    // Null when construction failed. Otherwise only this instance's reference ends, and others of
    // the name keep the dictionary.
    if (x->dict)
        dictobj_release(x->dict);
    x->dict = nullptr;
}

void addNameAttr(t_class *c)
{
    // Writing the attribute goes through dictobj_setname, so a rename also switches dictionaries;
    // reading takes the field at this offset directly.
    if (t_object *a = attr_offset_new("name", S("symbol"), 0, nullptr, as_method(dictobj_setname),
                                      long(offsetof(t_dictobj, name)))) {
        class_addattr(c, a);
        class_attr_addattr_parse(c, "name", "category", S("symbol"), 0, "Dictionary");
        class_attr_addattr_parse(c, "name", "label", S("symbol"), 0, "Name");
        class_attr_addattr_parse(c, "name", "basic", S("long"), 0, "1");
    }
}

} // namespace

extern "C" {

void dictwrap_initclass(void)
{
    // Makes repeated calls harmless: dictobj_initclass calls this each time, and it can also be
    // called by itself.
    if (s_dictwrap_class)
        return;
    t_class *c = class_new("dictwrap", as_method(dictobj_new), as_method(dictobj_free), long(sizeof(t_dictobj)),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    // Tells the object system where in the struct it may keep its own per-object data.
    class_obexoffset_set(c, long(offsetof(t_dictobj, obex)));
    struct {
        const char *name;
        method m;
    } const methods[] = {
        {"clear", as_method(wrap_clear)},         {"remove", as_method(wrapMessage<dictobj_remove>)},
        {"clone", as_method(wrap_clone)},         {"get", as_method(wrap_get)},
        {"set", as_method(wrapMessage<dictobj_set>)},             {"replace", as_method(wrapMessage<dictobj_replace>)},
        {"append", as_method(wrapMessage<dictobj_append>)},       {"getkeys", as_method(wrap_getkeys)},
        {"contains", as_method(wrap_contains)},   {"getnames", as_method(wrap_getnames)},
        {"import_json", as_method(wrapMessage<dictobj_read>)},  {"export_json", as_method(wrapMessage<dictobj_write>)},
        {"pull_from_coll", as_method(wrap_pull)}, {"push_to_coll", as_method(wrap_push)},
    };
    // With A_GIMMEBACK a method receives a trailing atom for its result, which is why these are
    // the wrap functions and not the box's own.
    for (const auto &m : methods)
        class_addmethod(c, m.m, m.name, A_GIMMEBACK, 0);
    class_addmethod(c, as_method(dictobj_notify), "notify", A_CANT, 0);
    addNameAttr(c);
    class_register(CLASS_NOBOX, c);
    // Set only after registration; until then dictobj_new returns null for a dictwrap.
    s_dictwrap_class = c;
}

void dictobj_initclass(void)
{
    if (!s_dict_class) {
        t_class *c = class_new("dict", as_method(dictobj_new), as_method(dictobj_free), long(sizeof(t_dictobj)),
                               nullptr, A_GIMME, 0);
        if (!c)
            return;
        class_obexoffset_set(c, long(offsetof(t_dictobj, obex)));
        class_addmethod(c, as_method(dictobj_bang), "bang", 0);
        class_addmethod(c, as_method(dictobj_dictionary), "dictionary", A_SYM, 0);
        class_addmethod(c, as_method(dictobj_clone), "clone", A_SYM, 0);
        class_addmethod(c, as_method(dictobj_clear), "clear", 0);
        class_addmethod(c, as_method(dictobj_get), "get", A_GIMME, 0);
        class_addmethod(c, as_method(dictobj_getsize), "getsize", A_GIMME, 0);
        class_addmethod(c, as_method(dictobj_set), "set", A_GIMME, 0);
        class_addmethod(c, as_method(dictobj_replace), "replace", A_GIMME, 0);
        class_addmethod(c, as_method(dictobj_append), "append", A_GIMME, 0);
        class_addmethod(c, as_method(dictobj_remove), "remove", A_GIMME, 0);
        class_addmethod(c, as_method(dictobj_contains), "contains", A_GIMME, 0);
        class_addmethod(c, as_method(dictobj_getkeys), "getkeys", A_GIMME, 0);
        class_addmethod(c, as_method(dictobj_getnames), "getnames", A_GIMME, 0);
        // Each pair of names runs the same function, so read and import behave alike, as do write
        // and export below.
        for (const char *m : {"read", "import"})
            class_addmethod(c, as_method(dictobj_read), m, A_GIMME, 0);
        for (const char *m : {"write", "export"})
            class_addmethod(c, as_method(dictobj_write), m, A_GIMME, 0);
        class_addmethod(c, as_method(dictobj_pull), "pull_from_coll", A_SYM, 0);
        class_addmethod(c, as_method(dictobj_push), "push_to_coll", A_SYM, 0);
        // The same action as a double-click, registered as an ordinary message because the A_CANT
        // entry below cannot be sent by a user.
        class_addmethod(c, as_method(dictobj_dblclick), "edit", 0);
        class_addmethod(c, as_method(dictobj_appendtodictionary), "appendtodictionary", A_CANT, 0);
        class_addmethod(c, as_method(dictobj_dblclick), "dblclick", A_CANT, 0);
        class_addmethod(c, as_method(dictobj_edclose), "edclose", A_CANT, 0);
        class_addmethod(c, as_method(dictobj_okclose), "okclose", A_CANT, 0);
        class_addmethod(c, as_method(dictobj_getsyntax), "getsyntax", A_CANT, 0);
        class_addmethod(c, as_method(dictobj_assist), "assist", A_CANT, 0);
        class_addmethod(c, as_method(dictobj_getvalueof), "getvalueof", A_CANT, 0);
        class_addmethod(c, as_method(dictobj_setvalueof), "setvalueof", A_CANT, 0);
        class_addmethod(c, as_method(dictobj_notify), "notify", A_CANT, 0);
        addNameAttr(c);
        // No accessor functions are given, so the attribute reads and writes the embed byte
        // directly.
        if (t_object *a = attr_offset_new("embed", S("char"), 0, nullptr, nullptr, long(offsetof(t_dictobj, embed)))) {
            class_addattr(c, a);
            class_attr_addattr_parse(c, "embed", "style", S("symbol"), 0, "onoff");
            class_attr_addattr_parse(c, "embed", "category", S("symbol"), 0, "Storage");
            class_attr_addattr_parse(c, "embed", "label", S("symbol"), 0, "Embed");
            class_attr_addattr_parse(c, "embed", "basic", S("long"), 0, "1");
            // The flag itself is saved with the object, so a reloaded dict goes on embedding its
            // contents.
            class_attr_addattr_parse(c, "embed", "save", S("long"), 0, "1");
            class_attr_addattr_parse(c, "embed", "default", S("char"), 0, "0");
        }
        class_register(CLASS_BOX, c);
        s_dict_class = c;
    }
    // Outside the test above, so dictwrap is registered even when the dict class already exists.
    dictwrap_initclass();
}

} // extern "C"
