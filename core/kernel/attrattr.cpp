// Attributes of attributes: attributes that hold their own value, attached
// to a class attribute (shared by every instance) or to an object's own
// copy of one; freezing, hiding and disabling built on them; and attribute
// values arriving as @name runs of arguments or as dictionaries.
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <vector>


#include "core/kernel/attr_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atomarray.h"
#include "kiv/kivstring.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Builds value-holding attributes from atoms, text, formats, binbufs or objects, by paths that all
// end in attribute_new_atoms, and hands them to an owner through attach, which frees what the
// owner refuses. Adding to an object's attribute first gives the object its own clone, so the
// class's attribute is left alone, while setting an attribute-attribute that is already there acts
// on the attribute in force, which may be the class's. Freezing and hiding keep their state in
// attribute-attributes; disabling keeps it in a table in the object's obex. Runs of @name
// arguments and dictionary entries are matched to attributes one by one.
struct Syms {
    // disabledattrs is the obex key of an object's table of disabled names, whereas disabled is an
    // attribute-attribute; the attr_ symbols name the notifications sent after a change.
    symbol *frozen, *freezevalue, *invisible, *disabled, *disabledattrs, *attributes, *atomarray, *set,
        *getflags, *symtype, *chartype, *atomtype, *attr_freeze, *attr_setinvisible, *attr_setdisabled,
        *poundP, *empty;
};

// The symbols are looked up once, on the first call, so nothing here calls gensym while static
// objects are being initialised. Callers can then compare symbols by pointer.
const Syms &syms()
{
    static const Syms s = [] {
        Syms v{};
        v.frozen = gensym("frozen");
        v.freezevalue = gensym("freezevalue");
        v.invisible = gensym("invisible");
        v.disabled = gensym("disabled");
        v.disabledattrs = gensym("disabledattrs");
        v.attributes = gensym("attributes");
        v.atomarray = gensym("atomarray");
        v.set = gensym("set");
        v.getflags = gensym("getflags");
        v.symtype = gensym("symbol");
        v.chartype = gensym("char");
        v.atomtype = gensym("atom");
        v.attr_freeze = gensym("attr_freeze");
        v.attr_setinvisible = gensym("attr_setinvisible");
        v.attr_setdisabled = gensym("attr_setdisabled");
        v.poundP = gensym("#P");
        v.empty = gensym("");
        return v;
    }();
    return s;
}

// An atom vector that frees itself when it was allocated for us.
struct Value {
    // Both start at zero so that the atom_set and getvalueof calls that receive them allocate the
    // vector. A Value must not be copied: both copies would free the same av.
    long ac = 0;
    t_atom *av = nullptr;
    ~Value()
    {
        if (av)
            sysmem_freeptr(av);
    }
};

bool is_at_name(const t_atom &a)
{
    return a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->name && a.a_w.w_sym->name[0] == '@';
}

// Looks only in the object's own table, never in its class. Null when x has no obex, no attribute
// table or no entry of that name, which is how callers tell a local attribute from a shared one.
t_object *own_attribute(void *x, symbol *name)
{
    t_obexrecord *r = object_obex_get(x) ? object_obex_record(x) : nullptr;
    t_object *a = nullptr;
    if (r && r->attributes)
        hashtab_lookup(r->attributes, name, &a);
    return a;
}

// The attribute x answers for attrname, about to be changed: when it is its
// class's, the class's own (a class holding a set shared with others gets
// its copy first).
void *attr_for_change(void *x, symbol *attrname)
{
    void *attr = object_attr_get(x, attrname);
    // An attribute of the object's own needs no further step: changing it touches no other object.
    if (!attr || own_attribute(x, attrname) == attr)
        return attr;
    t_class *c = object_class(x);
    // The pointer comparison proves that the answer came from the class's set. An attribute that
    // comes from neither the object nor that set is returned as it is.
    if (c && kiv::objsys::class_attr_find(c, attrname) == attr)
        return kiv::objsys::class_attr_own(c, attrname);
    return attr;
}

t_atom_long attr_flags_of(void *attr)
{
    return t_atom_long(object_method(attr, syms().getflags));
}

// Adds attr to an owner with add; frees it when that fails.
template <typename Add>
kernel_err attach(t_object *attr, Add add)
{
    // A failed constructor arrives here as null, so callers can pass its result straight in and
    // get an error back.
    if (!attr)
        return KERNEL_ERR_GENERIC;
    // On success the owner keeps attr, so it must not be freed here; on failure nobody else holds
    // it.
    if (add(attr) != KERNEL_ERR_NONE) {
        object_free(attr);
        return KERNEL_ERR_GENERIC;
    }
    return KERNEL_ERR_NONE;
}

// The next "@name values..." run at or after *pos; false at the end.
bool next_run(short ac, t_atom *av, long *pos, symbol **name, long *first, long *count)
{
    // Atoms before the first @name are skipped. With foo 1 @a 3 4 @b, the first call gives name a,
    // first 3, count 2 and leaves *pos at 5; the second gives b with count 0 and *pos 6; the third
    // returns false.
    long i = *pos;
    while (i < ac && !is_at_name(av[i]))
        i++;
    if (i >= ac)
        return false;
    *name = gensym(av[i].a_w.w_sym->name + 1);
    long j = i + 1;
    while (j < ac && !is_at_name(av[j]))
        j++;
    *first = i + 1;
    *count = j - i - 1;
    *pos = j;
    return true;
}

// A string object as the symbol of its text; anything else unchanged.
void string_to_symbol(t_atom *a)
{
    if (!atomisstring(a))
        return;
    // The symbol replaces the object in this atom only; the string object is not freed, so whoever
    // owns it keeps it.
    const char *text = string_getptr(a->a_w.w_obj);
    atom_setsym(a, gensym(text ? text : ""));
}

struct DictApply {
    void *x;
    // True to report keys that cannot be set without setting anything, false to set those that
    // can.
    bool check;
};

bool settable_from_dictionary(void *x, symbol *key, void **attr)
{
    *attr = object_attr_get(x, key);
    // *attr is written even when the answer is false, as for an attribute flagged to skip
    // dictionaries, so callers use it only after true.
    if (!*attr)
        return false;
    t_atom_long flags = 0;
    // The flags are read from storage when that is possible; the getflags message is the fallback
    // for attributes where it is not.
    if (!kiv::attr::storage_flags(*attr, &flags))
        flags = attr_flags_of(*attr);
    return !(flags & attr_flag_skip_dictionary);
}

// Sets attr, found settable, from the entry's value: out of line, so that
// the many keys that name no settable attribute keep a small frame.
__attribute__((noinline)) void dictionary_entry_set(void *x, t_object *entry, symbol *key, void *attr)
{
    // The attribute just found is the one object_attr_setvalueof would find:
    // it is set without being looked up again.
    t_atom value{};
    // value starts zeroed, so the type tests below have something defined to read whatever the
    // entry yields.
    dictionary_entry_getvalue(entry, &value);
    // Most attributes have no "atomarray" of their own: reading a value
    // that is not there would go all the way to a getter to find nothing.
    if (atomisatomarray(&value) &&
        !(object_attr_get(attr, syms().atomarray) && object_attr_getlong(attr, syms().atomarray))) {
        long ac = 0;
        t_atom *av = nullptr;
        // An array that cannot be read leaves the attribute at its present value.
        if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(value.a_w.w_obj), &ac, &av) != KERNEL_ERR_NONE)
            return;
        // Convert a copy: the dictionary keeps its strings, owned or not.
        // Most values are a few atoms: those are copied on the stack.
        constexpr long kLocal = 16;
        t_atom local[kLocal];
        std::vector<t_atom> heap;
        t_atom *copy = local;
        // Up to 16 atoms stay in local; with 17 the vector is sized to 17 and copy points into it.
        // The vector is declared outside this block so that it still exists when the setter reads
        // copy.
        if (ac > kLocal) {
            heap.resize(size_t(ac));
            copy = heap.data();
        }
        for (long i = 0; i < ac; i++) {
            copy[i] = av[i];
            string_to_symbol(copy + i);
        }
        kiv::attr::setvalueof_found(x, x, attr, key, ac, copy);
        return;
    }
    string_to_symbol(&value);
    // A symbol atom with a null pointer becomes the empty symbol, so the setter gets a symbol it
    // can dereference.
    if (value.a_type == A_SYM && !value.a_w.w_sym)
        value.a_w.w_sym = syms().empty;
    kiv::attr::setvalueof_found(x, x, attr, key, 1, &value);
}

void dictionary_entry_apply(t_object *entry, void *arg)
{
    auto *d = static_cast<DictApply *>(arg);
    symbol *key = dictionary_entry_getkey(entry);
    if (!key)
        return;
    void *attr = nullptr;
    // Checking posts an error for each key that names no attribute or one that skips dictionaries,
    // and goes on to the next entry. The #P key is exempt.
    if (d->check) {
        if (key != syms().poundP && !settable_from_dictionary(d->x, key, &attr))
            object_error(d->x, "invalid attribute %s", key->name);
        return;
    }
    // When setting, a key that matches nothing is passed over silently; attr_dictionary_check is
    // the call that reports it.
    if (settable_from_dictionary(d->x, key, &attr))
        dictionary_entry_set(d->x, entry, key, attr);
}

} // namespace

extern "C" {

// ---- Reading and writing ----

void *object_attr_attr_get(void *x, symbol *attrname, symbol *s)
{
    // Two lookups: attrname on the object, then s on the attribute found, since an attribute is
    // itself an object that can have attributes. Null when either is missing.
    void *attr = object_attr_get(x, attrname);
    return attr ? object_attr_get(attr, s) : nullptr;
}

void *class_attr_attr_get(t_class *c, symbol *attrname, symbol *s)
{
    void *attr = kiv::objsys::class_attr_find(c, attrname);
    return attr ? object_attr_get(attr, s) : nullptr;
}

kernel_err object_attr_attr_getvalueof(void *x, symbol *attrname, symbol *s, long *argc, t_atom **argv)
{
    // Argc and argv are left untouched when attrname is not found.
    void *attr = object_attr_get(x, attrname);
    return attr ? object_attr_getvalueof(attr, s, argc, argv) : KERNEL_ERR_GENERIC;
}

kernel_err class_attr_attr_getvalueof(t_class *c, symbol *attrname, symbol *s, long *argc, t_atom **argv)
{
    void *attr = kiv::objsys::class_attr_find(c, attrname);
    return attr ? object_attr_getvalueof(attr, s, argc, argv) : KERNEL_ERR_GENERIC;
}

kernel_err object_attr_attr_setvalueof(void *x, symbol *attrname, symbol *s, long argc, t_atom *argv)
{
    // Nothing is made local here: if the object has no copy of its own, the class's attribute is
    // changed and the other instances sharing it see the new value. Call object_attr_enforcelocal
    // first to keep the change to x.
    void *attr = attr_for_change(x, attrname);
    return attr ? object_attr_setvalueof(attr, s, argc, argv) : KERNEL_ERR_GENERIC;
}

kernel_err class_attr_attr_setvalueof(t_class *c, symbol *attrname, symbol *s, long argc, t_atom *argv)
{
    void *attr = class_attr_get(c, attrname);
    return attr ? object_attr_setvalueof(attr, s, argc, argv) : KERNEL_ERR_GENERIC;
}

t_atom_long object_attr_attr_getlong(void *x, symbol *attrname, symbol *s)
{
    void *attr = object_attr_get(x, attrname);
    // A missing attribute reads as 0, the same as a stored 0, which lets flags such as frozen be
    // tested without first asking whether they exist.
    return attr ? object_attr_getlong(attr, s) : 0;
}

// ---- Attributes made with a value ----

t_object *attribute_new_atoms(const char *name, symbol *type, long flags, long ac, t_atom *av)
{
    // A small value (a few numbers) lives in the attribute's own block.
    t_object *a = kiv::attr::attribute_new_room(name, type, flags, nullptr, nullptr, ac > 0 && av ? ac : 0);
    if (!a)
        return nullptr;
    t_atom empty;
    // A symbol attribute given no value holds the empty symbol instead of nothing. Other types
    // pass their empty value on to the setter. The atom lives on this stack frame, which is enough
    // because the setter is called before the function returns.
    if ((ac <= 0 || !av) && type == syms().symtype) {
        atom_setsym(&empty, syms().empty);
        ac = 1;
        av = &empty;
    }
    // The new record is a plain attribute: its setter is called straight,
    // as its "set" message would call it (one per attribute-attribute made
    // while classes are built).
    method set = nullptr;
    // When the accessor is known but null there is no setter to call, and the attribute is
    // returned without its value being set. The message is sent only when the accessor cannot be
    // read from storage.
    if (kiv::attr::storage_accessor(a, kiv::attr::types().set, &set)) {
        if (set)
            reinterpret_cast<attr_setter>(set)(a, a, ac, av);
    } else {
        object_method(a, syms().set, a, reinterpret_cast<void *>(intptr_t(ac)), av);
    }
    return a;
}

namespace {

// Attribute-attribute texts are nearly always a few plain words or a small
// whole number ("onoff", "Appearance", "Patching Rectangle", "1"): those are
// read here as the text parser reads them (a word starting with a letter or
// "_" is a symbol, digits alone a long), without setting the parser up.
// Anything else, or more, is left to the parser: false.
bool parsePlain(const char *text, t_atom *out, long room, long *count)
{
    constexpr long kLongestWord = 128;
    char word[kLongestWord + 1];
    long n = 0;
    const char *p = text;
    // For Bold 12 the first pass stores the symbol Bold, the second builds 1 then 12 and stores a
    // long, and *count becomes 2. A false return can leave earlier entries of out filled, but
    // *count is written only on success, so callers must ignore out after false.
    while (*p) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        long len = 0;
        if (*p == '"') {
            // A quoted label or category ("Default Font Size"): one symbol
            // of letters, digits, spaces and harmless punctuation.
            const char *q = p + 1;
            // The text must open with a letter, so an empty pair of quotes, or quoted digits such
            // as "12", goes to the parser.
            if (!((*q >= 'A' && *q <= 'Z') || (*q >= 'a' && *q <= 'z')))
                return false;
            for (; *q && *q != '"'; ++q) {
                const char c = *q;
                if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      std::strchr(" _()./-&'+:!?", c)))
                    return false;
                if (len == kLongestWord)
                    return false;
                word[len++] = c;
            }
            // The loop also stops at the end of the text, so the closing quote is tested here. It
            // must be followed by a space or the end: "a b"c is left to the parser.
            if (*q != '"' || (q[1] && q[1] != ' ') || n == room)
                return false;
            word[len] = 0;
            atom_setsym(&out[n++], gensym(word));
            p = q + 1;
            continue;
        }
        // The first character settles the kind of the whole word: 12 is a number, but 12pt fails
        // at the p, and a sign or a decimal point is refused as well.
        const bool number = *p >= '0' && *p <= '9';
        if (!number && !((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == '_'))
            return false;
        for (; *p && *p != ' '; ++p) {
            const char c = *p;
            const bool digit = c >= '0' && c <= '9';
            if (number ? !digit : !(digit || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'))
                return false;
            if (len == kLongestWord)
                return false;
            word[len++] = c;
        }
        // Whole numbers short enough never to overflow, without leading zeros.
        if (number && (len > 18 || (len > 1 && word[0] == '0')))
            return false;
        // More words than room means false, not a shortened list, so no value is silently cut off.
        if (n == room)
            return false;
        word[len] = 0;
        if (number) {
            t_atom_long v = 0;
            for (long i = 0; i < len; ++i)
                v = v * 10 + (word[i] - '0');
            atom_setlong(&out[n], v);
        } else {
            atom_setsym(&out[n], gensym(word));
        }
        ++n;
    }
    *count = n;
    return true;
}

} // namespace

t_object *attribute_new_parse(const char *name, symbol *type, long flags, const char *text)
{
    t_atom plain[16];
    long count = 0;
    // Empty or blank text succeeds with count 0 and is passed on as no atoms, which
    // attribute_new_atoms turns into the empty symbol for a symbol attribute. A seventeenth word
    // sends the whole text to the parser.
    if (text && parsePlain(text, plain, long(std::size(plain)), &count))
        return attribute_new_atoms(name, type, flags, count, count ? plain : nullptr);
    Value v;
    // v owns the parsed atoms and frees them on return, so the attribute must have taken its value
    // by then; attribute_new_atoms sets it before returning.
    atom_setparse(&v.ac, &v.av, text);
    return attribute_new_atoms(name, type, flags, v.ac, v.av);
}

static t_object *attribute_new_format_va(const char *name, symbol *type, long flags, const char *fmt, va_list args)
{
    // A short format of one atom per letter ("s", "ll") is read into a
    // small array of ours: the general reader clears room for thousands.
    constexpr size_t kShort = 16;
    // Every character must be one of these letters, so the length is also the number of atoms and
    // cannot exceed few. A null, empty or longer format, or one with any other character, takes
    // the general path.
    if (fmt && std::strlen(fmt) <= kShort && std::strspn(fmt, "aclxdfszo") == std::strlen(fmt) && *fmt) {
        t_atom few[kShort];
        // ac goes in as the room available and comes back as the number of atoms written, unlike
        // the zeroed Value below, which asks for an allocation.
        long ac = long(kShort);
        t_atom *av = few;
        // A format that cannot be read still makes an attribute, only without a value. The
        // arguments are consumed here and nowhere else on this path, since a va_list cannot be
        // read twice.
        if (atom_setformat_va(&ac, &av, fmt, args) != KERNEL_ERR_NONE)
            ac = 0;
        return attribute_new_atoms(name, type, flags, ac, ac ? few : nullptr);
    }
    Value v;
    atom_setformat_va(&v.ac, &v.av, fmt, args);
    return attribute_new_atoms(name, type, flags, v.ac, v.av);
}

// The attribute a variadic format function describes by name, type, flags and fmt.
#define KIV_NEW_FORMAT_ATTR(a)                                                                                         \
    va_list args;                                                                                                      \
    va_start(args, fmt);                                                                                               \
    t_object *a = attribute_new_format_va(name, type, flags, fmt, args);                                             \
    va_end(args)

t_object *attribute_new_format(const char *name, symbol *type, long flags, const char *fmt, ...)
{
    // The macro reads this function's parameters by name, so name, type, flags and fmt must keep
    // those names, and fmt must stay the last one before the dots.
    KIV_NEW_FORMAT_ATTR(a);
    return a;
}

t_object *attribute_new_binbuf(const char *name, symbol *type, long flags, void *binbuf)
{
    Value v;
    atom_setbinbuf(&v.ac, &v.av, binbuf);
    return attribute_new_atoms(name, type, flags, v.ac, v.av);
}

t_object *attribute_new_objval(const char *name, symbol *type, long flags, t_object *obj)
{
    Value v;
    atom_setobjval(&v.ac, &v.av, obj);
    return attribute_new_atoms(name, type, flags, v.ac, v.av);
}

t_object *attribute_new_attrval(const char *name, symbol *type, long flags, symbol *attrname, t_object *obj)
{
    Value v;
    atom_setattrval(&v.ac, &v.av, attrname, obj);
    return attribute_new_atoms(name, type, flags, v.ac, v.av);
}

// ---- Adders ----

#define KIV_ADD_OBJECT(x) [&](t_object *a) { return (x) ? object_addattr((x), a) : KERNEL_ERR_GENERIC; }
// A null owner gives an error instead of a call, and attach then frees the attribute that was
// already made.
#define KIV_ADD_CLASS(c) [&](t_object *a) { return (c) ? class_addattr((c), a) : KERNEL_ERR_GENERIC; }
// The attribute name is tested before gensym sees it; a null name fails like a null owner, and
// attach frees the new attribute.
#define KIV_ADD_OBJECT_ATTR(x, n) \
    [&](t_object *a) { return (n) ? object_attr_addattr((x), gensym(n), a) : KERNEL_ERR_GENERIC; }
#define KIV_ADD_CLASS_ATTR(c, n) \
    [&](t_object *a) { return (n) ? class_attr_addattr((c), gensym(n), a) : KERNEL_ERR_GENERIC; }

kernel_err object_addattr_atoms(void *x, const char *name, symbol *type, long flags, long ac, t_atom *av)
{
    return attach(attribute_new_atoms(name, type, flags, ac, av), KIV_ADD_OBJECT(x));
}

kernel_err object_addattr_parse(void *x, const char *name, symbol *type, long flags, const char *text)
{
    return attach(attribute_new_parse(name, type, flags, text), KIV_ADD_OBJECT(x));
}

kernel_err object_addattr_format(void *x, const char *name, symbol *type, long flags, const char *fmt, ...)
{
    KIV_NEW_FORMAT_ATTR(a);
    return attach(a, KIV_ADD_OBJECT(x));
}

kernel_err class_addattr_atoms(t_class *c, const char *name, symbol *type, long flags, long ac, t_atom *av)
{
    return attach(attribute_new_atoms(name, type, flags, ac, av), KIV_ADD_CLASS(c));
}

kernel_err class_addattr_parse(t_class *c, const char *name, symbol *type, long flags, const char *text)
{
    return attach(attribute_new_parse(name, type, flags, text), KIV_ADD_CLASS(c));
}

kernel_err class_addattr_format(t_class *c, const char *name, symbol *type, long flags, const char *fmt, ...)
{
    KIV_NEW_FORMAT_ATTR(a);
    return attach(a, KIV_ADD_CLASS(c));
}

kernel_err object_attr_addattr_atoms(void *x, const char *attrname, const char *name, symbol *type, long flags,
                                     long ac, t_atom *av)
{
    return attach(attribute_new_atoms(name, type, flags, ac, av), KIV_ADD_OBJECT_ATTR(x, attrname));
}

kernel_err object_attr_addattr_parse(void *x, const char *attrname, const char *name, symbol *type, long flags,
                                     const char *text)
{
    return attach(attribute_new_parse(name, type, flags, text), KIV_ADD_OBJECT_ATTR(x, attrname));
}

kernel_err object_attr_addattr_format(void *x, const char *attrname, const char *name, symbol *type, long flags,
                                      const char *fmt, ...)
{
    KIV_NEW_FORMAT_ATTR(a);
    return attach(a, KIV_ADD_OBJECT_ATTR(x, attrname));
}

kernel_err class_attr_addattr_atoms(t_class *c, const char *attrname, const char *name, symbol *type, long flags,
                                    long ac, t_atom *av)
{
    return attach(attribute_new_atoms(name, type, flags, ac, av), KIV_ADD_CLASS_ATTR(c, attrname));
}

kernel_err class_attr_addattr_parse(t_class *c, const char *attrname, const char *name, symbol *type, long flags,
                                    const char *text)
{
    return attach(attribute_new_parse(name, type, flags, text), KIV_ADD_CLASS_ATTR(c, attrname));
}

kernel_err class_attr_addattr_format(t_class *c, const char *attrname, const char *name, symbol *type, long flags,
                                     const char *fmt, ...)
{
    KIV_NEW_FORMAT_ATTR(a);
    return attach(a, KIV_ADD_CLASS_ATTR(c, attrname));
}

#undef KIV_ADD_OBJECT
#undef KIV_ADD_CLASS
#undef KIV_ADD_OBJECT_ATTR
#undef KIV_ADD_CLASS_ATTR
#undef KIV_NEW_FORMAT_ATTR

kernel_err object_attr_addattr(void *x, symbol *attrname, t_object *attr)
{
    // The object gets its own copy before anything is added, so the addition shows in x and not in
    // the other instances of its class.
    if (!attr || object_attr_enforcelocal(x, attrname) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    t_object *local = own_attribute(x, attrname);
    // On failure attr still belongs to the caller, which is why attach frees it. The local copy
    // made above stays in place even then.
    if (!local || object_addattr(local, attr) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    return KERNEL_ERR_NONE;
}

kernel_err class_attr_addattr(t_class *c, symbol *attrname, t_object *attr)
{
    // No object's copy is involved: the addition goes on the class's attribute and is seen by the
    // instances that use it.
    void *a = class_attr_get(c, attrname);
    if (!a || !attr || object_addattr(a, attr) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    return KERNEL_ERR_NONE;
}

kernel_err object_attr_enforcelocal(void *x, symbol *attrname)
{
    if (!x || !attrname)
        return KERNEL_ERR_GENERIC;
    // An existing local copy is kept, so repeated calls are harmless and do not discard
    // attribute-attributes already added to it.
    if (own_attribute(x, attrname))
        return KERNEL_ERR_NONE;
    if (auto *attr = static_cast<t_object *>(object_attr_get(x, attrname))) {
        if (auto *clone = static_cast<t_object *>(object_clone(attr))) {
            // The clone belongs to x once added. If it is refused it is freed and the error
            // returned without the message below, which is for an attribute that was not found or
            // could not be cloned.
            kernel_err e = object_addattr(x, clone);
            if (e != KERNEL_ERR_NONE)
                object_free(clone);
            return e;
        }
    }
    symbol *cls = object_classname(x);
    kiv_error("object_attr_enforcelocal: could not enforce %s in %s", attrname->name, cls ? cls->name : "");
    return KERNEL_ERR_GENERIC;
}

// ---- Freezing, hiding, disabling ----

kernel_err object_attr_freeze(void *x, symbol *attrname, long freeze)
{
    const Syms &S = syms();
    void *attr = attr_for_change(x, attrname);
    if (!attr)
        return KERNEL_ERR_GENERIC;
    Value current;
    // The value is read before anything is changed, so what gets frozen is the value at the time
    // of the call. Freezing again replaces the stored value with the present one.
    object_attr_getvalueof(x, attrname, &current.ac, &current.av);
    if (object_attr_get(attr, S.frozen)) {
        object_attr_setlong(attr, S.frozen, freeze);
        // Unfreezing clears the flag but leaves the old freezevalue behind; readers go by the flag
        // first, so it is not used.
        if (freeze)
            object_attr_setvalueof(attr, S.freezevalue, current.ac, current.av);
    } else {
        // Unfreezing an attribute that was never frozen is an error and adds nothing.
        if (!freeze)
            return KERNEL_ERR_GENERIC;
        t_atom on;
        atom_setlong(&on, freeze);
        // freezevalue goes on before frozen, so if the first addition fails the attribute is not
        // marked frozen without a value to answer with. Its type is atom because the value can be
        // of any kind.
        if (object_attr_addattr_atoms(x, attrname->name, S.freezevalue->name, S.atomtype, 0, current.ac,
                                      current.av) != KERNEL_ERR_NONE ||
            object_attr_addattr_atoms(x, attrname->name, S.frozen->name, S.chartype, 0, 1, &on) != KERNEL_ERR_NONE)
            return KERNEL_ERR_GENERIC;
        // Adding may have given x its own clone, so attr can still point at the class's attribute.
        // It is looked up again so that the notification carries the one now in force.
        attr = object_attr_get(x, attrname);
    }
    object_notify(x, S.attr_freeze, attr);
    return KERNEL_ERR_NONE;
}

kernel_err object_attr_getvalueof_frozen(void *x, symbol *attrname, long frozen_only, long *argc, t_atom **argv)
{
    // A frozen attribute answers with the stored value, even if its live value has changed since.
    // Otherwise frozen_only decides between an error and the live value.
    if (object_attr_attr_getlong(x, attrname, syms().frozen))
        return object_attr_attr_getvalueof(x, attrname, syms().freezevalue, argc, argv);
    if (frozen_only)
        return KERNEL_ERR_GENERIC;
    return object_attr_getvalueof(x, attrname, argc, argv);
}

kernel_err object_attr_copyfrozenvalue(void *x, symbol *attrname)
{
    Value v;
    kernel_err e = object_attr_getvalueof_frozen(x, attrname, 1, &v.ac, &v.av);
    if (e != KERNEL_ERR_NONE)
        return e;
    // An empty frozen value counts as success and leaves the live value alone. The attribute stays
    // frozen after the copy.
    if (v.ac > 0 && v.av)
        object_attr_setvalueof(x, attrname, v.ac, v.av);
    return KERNEL_ERR_NONE;
}

kernel_err object_attr_setinvisible(void *x, symbol *attrname, long invisible)
{
    const Syms &S = syms();
    void *attr = attr_for_change(x, attrname);
    if (!attr)
        return KERNEL_ERR_GENERIC;
    // An invisible flag already there is set where it stands, which may be on the class's
    // attribute. Only when it is missing does x get a local copy to hold it.
    if (object_attr_get(attr, S.invisible)) {
        object_attr_setlong(attr, S.invisible, invisible);
    } else {
        t_atom on;
        atom_setlong(&on, invisible);
        // Unlike unfreezing, showing an attribute that was never hidden succeeds: it stores a 0 on
        // a local copy.
        if (object_attr_addattr_atoms(x, attrname->name, S.invisible->name, S.chartype, 0, 1, &on) !=
            KERNEL_ERR_NONE)
            return KERNEL_ERR_GENERIC;
        // The addition may have put a clone in front of the class's attribute, so the old pointer
        // must not go out with the notification.
        attr = object_attr_get(x, attrname);
    }
    object_notify(x, S.attr_setinvisible, attr);
    return KERNEL_ERR_NONE;
}

kernel_err object_attr_setdisabled(void *x, symbol *attrname, long disabled)
{
    const Syms &S = syms();
    // The attribute is looked up to make sure it exists and to name it in the notification. It is
    // not changed, so no local copy is needed and other instances are unaffected.
    void *attr = object_attr_get(x, attrname);
    if (!attr)
        return KERNEL_ERR_GENERIC;
    t_object *table = nullptr;
    // The table is made the first time an attribute of x is disabled or enabled, and reused after
    // that.
    if (object_obex_lookup(x, S.disabledattrs, &table) != KERNEL_ERR_NONE || !table) {
        t_hashtab *t = hashtab_new(3);
        if (!t)
            return KERNEL_ERR_GENERIC;
        // The table holds plain longs, not objects, and this flag marks its contents as data.
        hashtab_flags(t, OBJ_FLAG_DATA);
        // Once stored, the table stays with x's obex; it is freed here only when storing fails.
        if (object_obex_store(x, S.disabledattrs, reinterpret_cast<t_object *>(t)) != KERNEL_ERR_NONE) {
            object_free(t);
            return KERNEL_ERR_GENERIC;
        }
        table = reinterpret_cast<t_object *>(t);
    }
    // Any nonzero argument is stored as 1. Enabling stores a 0 and does not remove the entry.
    hashtab_storelong(reinterpret_cast<t_hashtab *>(table), attrname, disabled ? 1 : 0);
    object_notify(x, S.attr_setdisabled, attr);
    return KERNEL_ERR_NONE;
}

long object_attr_getdisabled(void *x, symbol *attrname)
{
    t_object *table = nullptr;
    // An object with a table is answered from it alone, and a name not in it reads as 0. The
    // disabled attribute-attribute is consulted only for objects without a table.
    if (object_obex_lookup(x, syms().disabledattrs, &table) == KERNEL_ERR_NONE && table) {
        t_atom_long v = 0;
        hashtab_lookuplong(reinterpret_cast<t_hashtab *>(table), attrname, &v);
        return v ? 1 : 0;
    }
    return object_attr_attr_getlong(x, attrname, syms().disabled) ? 1 : 0;
}

// ---- Arguments and dictionaries ----

long attr_args_offset(t_int32 ac, t_atom *av)
{
    // The result is the number of ordinary arguments before the first @name: 2 for 10 20 @size 5,
    // and ac when there is no @name.
    if (!av)
        return ac;
    for (long i = 0; i < ac; i++)
        if (is_at_name(av[i]))
            return i;
    return ac;
}

void attr_args_process(void *x, short ac, t_atom *av)
{
    if (!x || !av)
        return;
    long pos = 0, first = 0, count = 0;
    symbol *name = nullptr;
    // Each call moves pos past the run it returned, so the loop ends when no @name is left.
    while (next_run(ac, av, &pos, &name, &first, &count)) {
        // Only attributes the user may set are accepted. They are set by sending the name as a
        // message, and a name with no values is still sent, with count 0. A refused name is
        // reported and the remaining runs go on.
        if (object_attr_usercanset(x, name)) {
            object_method_typed(x, name, count, av + first, nullptr);
        } else {
            symbol *cls = object_classname(x);
            kiv_error("%s: \"%s\" is not a valid attribute argument", cls ? cls->name : "", name->name);
        }
    }
}

void attr_args_dictionary(t_object *d, short ac, t_atom *av)
{
    if (!d || !av)
        return;
    long pos = 0, first = 0, count = 0;
    symbol *name = nullptr;
    while (next_run(ac, av, &pos, &name, &first, &count)) {
        // Several values are stored as an array and a single one as a plain atom; a name with no
        // values adds no entry.
        if (count > 1)
            dictionary_appendatoms(d, name, count, av + first);
        else if (count == 1)
            dictionary_appendatom(d, name, av + first);
    }
}

kernel_err attr_dictionary_process(void *x, t_object *d)
{
    if (!x || !d)
        return KERNEL_ERR_GENERIC;
    // arg lives on this stack frame, which suffices because dictionary_funall has finished with it
    // when it returns.
    DictApply arg{x, false};
    return dictionary_funall(d, kiv::objsys::as_method(dictionary_entry_apply), &arg);
}

kernel_err attr_dictionary_check(void *x, t_object *d)
{
    if (!x || !d)
        return KERNEL_ERR_GENERIC;
    DictApply arg{x, true};
    // Invalid keys show up only as posted errors: the callback returns nothing, so the result here
    // does not tell whether any were found.
    return dictionary_funall(d, kiv::objsys::as_method(dictionary_entry_apply), &arg);
}

} // extern "C"
