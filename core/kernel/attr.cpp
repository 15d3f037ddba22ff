// Attribute objects: the common record and method table, the four storage
// classes with their default accessors, filter wrapping, and the text and
// format forms of a value.
#include "kiv/attr.h"

#include <cstring>
#include <mutex>

#include "core/kernel/attr_internal.h"
#include "core/kernel/lightmutex.h"
#include "core/kernel/obex_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"


using kiv::objsys::as_method;

namespace kiv::attr {

// Implements attribute objects, which present a value as atoms, whether it lies in an owner
// object, in the attribute itself or in a per-thread slot. The four classes share the methods
// added by attr_setup_class and differ in their default accessors, clone and free. A get or set
// message goes through getter_of or setter_of, which put a wrapper in front of the stored accessor
// when a filter is installed; the typed accessors then convert with load_elem and store_elem
// according to kind_of. The class pointers are shared state filled by attr_init, which the
// creation functions run when their class is still missing. A value kept in an "attribute" record
// is guarded by that record's mutex.
const TypeSyms &types()
{
    // Built once on the first call, and C++ makes that initialization thread-safe. Types and
    // message names are later compared by pointer against these symbols.
    static const TypeSyms t = [] {
        TypeSyms v{};
        v.chr = gensym("char");
        v.lng = gensym("long");
        v.int32 = gensym("int32");
        v.atom_long = gensym("atom_long");
        v.float32 = gensym("float32");
        v.float64 = gensym("float64");
        v.sym = gensym("symbol");
        v.object = gensym("object");
        v.pointer = gensym("pointer");
        v.atom = gensym("atom");
        v.filepath = gensym("filepath");
        v.empty = gensym("");
        v.get = gensym("get");
        v.set = gensym("set");
        v.filter = gensym("filter");
        v.nobox = gensym("nobox");
        return v;
    }();
    return t;
}

namespace {

// Messages an attribute is sent about itself, so that a subclass can answer with its own default
// accessors or size.
struct MsgSyms {
    symbol *get_default, *set_default, *getsize;
};
const MsgSyms &msyms()
{
    static const MsgSyms m = {gensym("get_default"), gensym("set_default"), gensym("getsize")};
    return m;
}

enum class Kind { Unknown, Char, Long, Int32, Float32, Float64, Sym, Obj, Atom, Filepath };

// Compares pointers, so a type has to be a symbol from gensym. "long" and "atom_long" share one
// kind, as do "object" and "pointer"; null and any unlisted name give Unknown.
Kind kind_of(symbol *type)
{
    const TypeSyms &T = types();
    if (!type)
        return Kind::Unknown;
    if (type == T.chr)
        return Kind::Char;
    if (type == T.lng || type == T.atom_long)
        return Kind::Long;
    if (type == T.int32)
        return Kind::Int32;
    if (type == T.float32)
        return Kind::Float32;
    if (type == T.float64)
        return Kind::Float64;
    if (type == T.sym)
        return Kind::Sym;
    if (type == T.object || type == T.pointer)
        return Kind::Obj;
    if (type == T.atom)
        return Kind::Atom;
    if (type == T.filepath)
        return Kind::Filepath;
    return Kind::Unknown;
}

// Sizes in bytes, which must agree with what load_elem and store_elem read and write, since arrays
// are stepped by them. Unknown has size 0, and those two functions do not touch memory for it.
long kind_size(Kind k)
{
    switch (k) {
    case Kind::Char: return 1;
    case Kind::Int32:
    case Kind::Float32: return 4;
    case Kind::Long:
    case Kind::Float64:
    case Kind::Sym:
    case Kind::Obj: return 8;
    case Kind::Atom: return long(sizeof(t_atom));
    case Kind::Filepath: return 2;
    case Kind::Unknown: return 0;
    }
    return 0;
}

// Copies bytes instead of dereferencing a typed pointer, so an offset need not be aligned for its
// type.
template <typename T> T load_raw(const char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void store_raw(char *p, T v) { std::memcpy(p, &v, sizeof v); }

// One stored element into an atom. Path IDs are read only by the offset
// class; elsewhere they read as 0 like unknown types.
void load_elem(Kind k, const char *p, t_atom *a, bool filepath)
{
    switch (k) {
    // A stored byte reads as unsigned: 0xFF gives 255, not -1.
    case Kind::Char: atom_setlong(a, load_raw<uint8_t>(p)); return;
    case Kind::Long: atom_setlong(a, load_raw<int64_t>(p)); return;
    case Kind::Int32: atom_setlong(a, load_raw<int32_t>(p)); return;
    case Kind::Float32: atom_setfloat(a, load_raw<float>(p)); return;
    case Kind::Float64: atom_setfloat(a, load_raw<double>(p)); return;
    case Kind::Sym: atom_setsym(a, load_raw<symbol *>(p)); return;
    case Kind::Obj: atom_setobj(a, load_raw<void *>(p)); return;
    case Kind::Atom: std::memcpy(a, p, sizeof(t_atom)); return;
    case Kind::Filepath: atom_setlong(a, filepath ? load_raw<int16_t>(p) : 0); return;
    case Kind::Unknown: atom_setlong(a, 0); return;
    }
}

void store_elem(Kind k, char *p, const t_atom *a, bool filepath)
{
    switch (k) {
    // Keeps the low byte: 300 is stored as 44. The 32-bit and path cases below likewise keep their
    // low bits.
    case Kind::Char: store_raw(p, uint8_t(uint64_t(atom_getlong(a)))); return;
    case Kind::Long: store_raw(p, int64_t(atom_getlong(a))); return;
    case Kind::Int32: store_raw(p, int32_t(uint32_t(uint64_t(atom_getlong(a))))); return;
    case Kind::Float32: store_raw(p, float(atom_getfloat(a))); return;
    case Kind::Float64: store_raw(p, double(atom_getfloat(a))); return;
    case Kind::Sym: store_raw(p, atom_getsym(a)); return;
    case Kind::Obj: store_raw(p, atom_getobj(a)); return;
    case Kind::Atom: std::memcpy(p, a, sizeof(t_atom)); return;
    // Outside the offset class the stored path ID is left unchanged, matching load_elem, which
    // reads it as 0 there.
    case Kind::Filepath:
        if (filepath)
            store_raw(p, int16_t(uint16_t(uint64_t(atom_getlong(a)))));
        return;
    case Kind::Unknown: return;
    }
}

inline t_attr *A(void *attr) { return static_cast<t_attr *>(attr); }

// An "attribute" record and the word its plain lock lives in: one
// allocation fewer per attribute (objects get theirs by the thousand), and
// nothing to free. Records of a subclass keep a lock of their own making.
struct AttributeRecord {
    // Must stay the first member, because t_attribute pointers are cast to AttributeRecord and
    // back.
    t_attribute a;
    kiv::lightmutex::Word lockword;
};

// The caller must first make sure that x is of exactly the "attribute" class; a subclass record
// need not have the lock word at this place, and init would overwrite other data.
t_systhread_mutex inline_lock(t_attribute *x)
{
    auto *r = reinterpret_cast<AttributeRecord *>(x);
    kiv::lightmutex::init(&r->lockword);
    return kiv::lightmutex::handle(&r->lockword);
}

// Compares addresses without reading the word, so it can also be asked about a subclass record
// whose mutex was made separately.
bool has_inline_lock(t_attribute *x)
{
    return x->mutex && x->mutex == kiv::lightmutex::handle(&reinterpret_cast<AttributeRecord *>(x)->lockword);
}


// This and the next three are null until attr_init has run; the creation functions test them to
// decide whether to call it.
t_class *g_offset_class = nullptr;
t_class *g_offset_array_class = nullptr;
t_class *g_attribute_class = nullptr;
t_class *g_threadspecific_class = nullptr;

// An attribute made with its value's size known (attribute_new_atoms) keeps
// a value that fits in room at the end of its own block: no block of its
// own. Bytes of that room (0 for any other attribute).
size_t value_room(t_attribute *x)
{
    // A different message list means a subclass, whose extra bytes are its own fields and not room
    // for a value. Needs g_attribute_class to be set.
    if (x->attr.ob.o_messlist != g_attribute_class->c_messlist)
        return 0;
    const size_t size = sysmem_ptrsize(x);
    // A block 24 bytes larger than the record has 24 bytes of room.
    return size > sizeof(AttributeRecord) ? size - sizeof(AttributeRecord) : 0;
}

inline char *room_of(t_attribute *x) { return reinterpret_cast<char *>(x) + sizeof(AttributeRecord); }

// The address alone does not settle it: for a record without room, a separate heap block could
// start right where the record ends. The last test rules that out.
inline bool value_inline(t_attribute *x) { return x->data && x->data == room_of(x) && value_room(x); }

// Lets go of the value block (the room stays with the attribute).
void release_value(t_attribute *x)
{
    // The room is the tail of the record's own block, so passing it to sysmem_freeptr would hand
    // over a pointer that was not allocated.
    if (x->data && !value_inline(x))
        sysmem_freeptr(x->data);
    x->data = nullptr;
}

// A block for a value of that many bytes: the room when it fits, else a
// block of its own; null when out of memory.
void *value_block(t_attribute *x, size_t bytes, bool clear)
{
    // Callers test for 0 bytes beforehand: with no room, 0 bytes would pass this test and give an
    // address past the record. The old value is not released here, and clearing would wipe one
    // that lies in the room.
    if (bytes <= value_room(x)) {
        if (clear)
            std::memset(room_of(x), 0, bytes);
        return room_of(x);
    }
    return clear ? sysmem_newptrclear(t_ptr_size(bytes)) : sysmem_newptr(t_ptr_size(bytes));
}

// ---- Filter wrapping ----

t_atom_long filter_get_wrapper(void *owner, void *attr, long *ac, t_atom **av)
{
    t_attr *x = A(attr);
    // The filter is checked again because m_getmethod gives this wrapper out as a plain method
    // pointer, which may be called after the filter has been removed.
    if (!x || !x->filterget)
        return KERNEL_ERR_INVALID_PTR;
    auto get = reinterpret_cast<attr_getter>(x->get);
    t_atom_long r = get ? get(owner, attr, ac, av) : t_atom_long(KERNEL_ERR_GENERIC);
    // The filter runs after the getter and works on the delivered atoms in place. It gets the
    // count by value, so it cannot change it, and the status returned is still the getter's.
    if (ac && av)
        object_method(x->filterget, types().filter, types().filter, reinterpret_cast<void *>(intptr_t(*ac)), *av,
                      owner, attr);
    return r;
}

// Limit for setting through a filter: of 300 atoms, the first 256 are filtered and set and the
// rest are ignored.
constexpr long kFilterAtoms = 256;

// Works the other way round from the getter's wrapper: the filter runs first, on a copy, and the
// real setter then gets the filtered atoms. The caller's array stays as it was.
t_atom_long filter_set_wrapper(void *owner, void *attr, long ac, t_atom *av)
{
    t_attr *x = A(attr);
    if (!x || !x->filterset)
        return KERNEL_ERR_INVALID_PTR;
    long n = ac < 0 ? 0 : (ac > kFilterAtoms ? kFilterAtoms : ac);
    if (!av)
        n = 0;
    t_atom copy[kFilterAtoms];
    if (n)
        std::memcpy(copy, av, size_t(n) * sizeof(t_atom));
    object_method(x->filterset, types().filter, types().filter, reinterpret_cast<void *>(intptr_t(n)), copy, owner,
                  attr);
    auto set = reinterpret_cast<attr_setter>(x->set);
    return set ? set(owner, attr, n, copy) : t_atom_long(KERNEL_ERR_GENERIC);
}

// Lookups from outside must come through here or setter_of, or they would miss an installed
// filter. The wrappers read x->get and x->set directly, since going through these functions would
// make them call themselves.
method getter_of(t_attr *x)
{
    return x->filterget ? as_method(filter_get_wrapper) : x->get;
}
method setter_of(t_attr *x)
{
    return x->filterset ? as_method(filter_set_wrapper) : x->set;
}

// Message methods return a pointer, so status codes and numbers travel in the pointer's value.
void *ret_long(t_atom_long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// ---- Common messages ----

void *m_getname(t_attr *x) { return x ? x->name : types().empty; }
void *m_gettype(t_attr *x) { return x ? x->type : types().empty; }

// Gives the filter wrapper when a filter is installed, so a caller that keeps the pointer still
// goes through the filter.
void *m_getmethod(t_attr *x, symbol *which)
{
    if (!x)
        return nullptr;
    if (which == types().get)
        return reinterpret_cast<void *>(getter_of(x));
    if (which == types().set)
        return reinterpret_cast<void *>(setter_of(x));
    return nullptr;
}

// Several flags may be set at once, and the order of the tests decides: usurp before defer, and
// low before plain. With both usurp_low and defer set for the getter, the answer is A_USURP_LOW;
// with none set it is A_GIMME.
void *m_getmethodtype(t_attr *x, symbol *which)
{
    if (!x)
        return ret_long(A_GIMME);
    t_int64 f = x->flags;
    if (which == types().get) {
        if (f & attr_flag_get_usurp_low)
            return ret_long(A_USURP_LOW);
        if (f & attr_flag_get_usurp)
            return ret_long(A_USURP);
        if (f & attr_flag_get_defer_low)
            return ret_long(A_DEFER_LOW);
        if (f & attr_flag_get_defer)
            return ret_long(A_DEFER);
    } else if (which == types().set) {
        if (f & attr_flag_set_usurp_low)
            return ret_long(A_USURP_LOW);
        if (f & attr_flag_set_usurp)
            return ret_long(A_USURP);
        if (f & attr_flag_set_defer_low)
            return ret_long(A_DEFER_LOW);
        if (f & attr_flag_set_defer)
            return ret_long(A_DEFER);
    }
    return ret_long(A_GIMME);
}

// The flags say what is forbidden, so a clear bit answers 1. A null attribute answers 0.
void *flag_clear(t_attr *x, t_int64 bit) { return ret_long(x && !(x->flags & bit) ? 1 : 0); }
void *m_canget(t_attr *x) { return flag_clear(x, attr_flag_get_opaque); }
void *m_canset(t_attr *x) { return flag_clear(x, attr_flag_set_opaque); }
void *m_usercanget(t_attr *x) { return flag_clear(x, attr_flag_get_opaque_user); }
void *m_usercanset(t_attr *x) { return flag_clear(x, attr_flag_set_opaque_user); }

// A null filter removes the present one. Any other object must answer "filter", and an answer of
// method_false counts as not having the method. On an error the slot keeps its old content; a
// filter still in the slot when the attribute is freed is freed with it.
long install_filter(t_attr *x, t_object *filter, t_object **slot)
{
    if (!x)
        return KERNEL_ERR_INVALID_PTR;
    if (filter) {
        method m = object_getmethod(filter, types().filter);
        if (!m || m == as_method(method_false))
            return KERNEL_ERR_GENERIC;
    }
    *slot = filter;
    return KERNEL_ERR_NONE;
}
// The slot address is formed only for a non-null attribute; install_filter returns before using
// the slot when x is null.
void *m_filterget(t_attr *x, t_object *filter) { return ret_long(install_filter(x, filter, x ? &x->filterget : nullptr)); }
void *m_filterset(t_attr *x, t_object *filter) { return ret_long(install_filter(x, filter, x ? &x->filterset : nullptr)); }
void *m_get_filterset(t_attr *x) { return x ? x->filterset : nullptr; }

void *m_get(t_attr *x, void *owner, long *ac, t_atom **av)
{
    if (!x)
        return ret_long(KERNEL_ERR_INVALID_PTR);
    auto get = reinterpret_cast<attr_getter>(getter_of(x));
    return ret_long(get ? get(owner, x, ac, av) : t_atom_long(KERNEL_ERR_GENERIC));
}

void *m_set(t_attr *x, void *owner, long ac, t_atom *av)
{
    if (!x)
        return ret_long(KERNEL_ERR_INVALID_PTR);
    auto set = reinterpret_cast<attr_setter>(setter_of(x));
    return ret_long(set ? set(owner, x, ac, av) : t_atom_long(KERNEL_ERR_GENERIC));
}

// Byte index just past the first maxchars UTF-8 characters, or -1 when the
// text holds no more than that.
long utf8_cut(const char *s, long len, long maxchars)
{
    long chars = 0;
    for (long i = 0; i < len; i++) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
        // characters. For "héllo" and a limit of 2 the result is 3, because é takes two bytes.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == maxchars)
                return i;
            chars++;
        }
    }
    return -1;
}

// Fetches the value through m_get, so filters apply, and then formats it. Empty values and kinds
// without a text form return success and leave the caller's text and size untouched.
void *m_gettext(t_attr *x, void *owner, long *textsize, char **text, long maxatoms, long maxchars, long flags)
{
    if (!x || !owner || !textsize || !text)
        return ret_long(KERNEL_ERR_GENERIC);
    long ac = 0;
    // Starting from null makes the default getters allocate, and this method frees that array on
    // each path below.
    t_atom *av = nullptr;
    m_get(x, owner, &ac, &av);
    if (!av || ac <= 0) {
        if (av)
            sysmem_freeptr(av);
        return ret_long(KERNEL_ERR_NONE);
    }
    Kind k = kind_of(x->type);
    bool textual = k == Kind::Long || k == Kind::Int32 || k == Kind::Char || k == Kind::Float32 ||
                   k == Kind::Float64 || k == Kind::Sym || k == Kind::Atom;
    // Object, pointer, path and unknown types have no text form here.
    if (!textual) {
        sysmem_freeptr(av);
        return ret_long(KERNEL_ERR_NONE);
    }
    long count = ac;
    // Applies to the numeric kinds; symbols and atoms are formatted in full and are shortened by
    // maxchars alone.
    if (k != Kind::Sym && k != Kind::Atom && maxatoms > 0 && maxatoms < ac)
        count = maxatoms;
    long tsize = 0;
    char *t = nullptr;
    atom_gettext(count, av, &tsize, &t, flags);
    sysmem_freeptr(av);
    if (!t)
        return ret_long(KERNEL_ERR_NONE);
    long len = long(std::strlen(t));
    // Set when atoms were left out here, or further down when characters were cut.
    bool ellipsis = count < ac;
    if (maxchars > 0) {
        long cut = utf8_cut(t, len, maxchars);
        if (cut >= 0) {
            len = cut;
            t[len] = 0;
            ellipsis = true;
        }
    }
    if (!*text || *textsize <= 0) {
        // Text, terminator and four bytes for " ...": 10 bytes of text that were shortened need
        // 15.
        long need = len + 1 + (ellipsis ? 4 : 0);
        *text = static_cast<char *>(sysmem_newptr(t_ptr_size(need)));
        if (!*text) {
            *textsize = 0;
            sysmem_freeptr(t);
            return ret_long(KERNEL_ERR_OUT_OF_MEM);
        }
        *textsize = need;
    }
    long size = *textsize;
    long n = len < size - 1 ? len : size - 1;
    std::memcpy(*text, t, size_t(n));
    (*text)[n] = 0;
    if (ellipsis) {
        static const char dots[] = " ...";
        long room = size - 1 - n;
        // The dots are cut to the space left too. With a buffer of 8 and 5 bytes of text, two are
        // free and " ." is added; with 7 bytes of text or more, nothing is.
        long m = room < 4 ? room : 4;
        std::memcpy(*text + n, dots, size_t(m));
        (*text)[n + m] = 0;
    }
    sysmem_freeptr(t);
    return ret_long(KERNEL_ERR_NONE);
}

// Produces the placeholders $1, $2 and so on, one for each element, with at least one and at most
// nine.
void *m_getformat(t_attr *x, void *owner, long *ac, t_atom **av)
{
    if (!x || !ac || !av)
        return ret_long(KERNEL_ERR_INVALID_PTR);
    long size = long(intptr_t(object_method(x, msyms().getsize)));
    // Larger sizes are checked against the value itself: its current count replaces the reported
    // size unless it is 0. The value is fetched just to be counted and is freed at once.
    if (size > 4) {
        long vc = 0;
        t_atom *vv = nullptr;
        m_get(x, owner, &vc, &vv);
        if (vv)
            sysmem_freeptr(vv);
        if (vc)
            size = vc;
    }
    // A size of 0 gives one placeholder, 6 gives six and 12 gives nine.
    long n = size <= 1 ? 1 : (size < 9 ? size : 9);
    // Remembered beforehand, because atom_alloc_array receives both by address and the case below
    // needs what the caller passed in.
    long cap = *ac;
    t_atom *given = *av;
    kernel_err e = atom_alloc_array(n, ac, av, nullptr);
    if (e == KERNEL_ERR_GENERIC && given && cap > 0) {
        n = cap; // a caller's array too small: fill the room there is
        *ac = cap;
    } else if (e != KERNEL_ERR_NONE) {
        return ret_long(e);
    }
    for (long i = 0; i < n && i < *ac; i++) {
        (*av)[i].a_type = A_DOLLAR;
        (*av)[i].a_w.w_long = i + 1;
    }
    return ret_long(KERNEL_ERR_NONE);
}

void *m_setname(t_attr *x, symbol *s)
{
    if (x)
        x->name = s ? s : types().empty;
    return nullptr;
}

// Null and the empty symbol both mean "atom", the type that can hold any value.
void *m_settype(t_attr *x, symbol *s)
{
    if (x)
        x->type = (!s || s == types().empty) ? types().atom : s;
    return nullptr;
}

// A null function restores the default, which is asked for by message so that a subclass supplies
// its own. A name other than get or set changes nothing.
void *m_setmethod(t_attr *x, symbol *which, method fn)
{
    if (!x)
        return nullptr;
    if (which == types().get)
        x->get = fn ? fn : reinterpret_cast<method>(object_method(x, msyms().get_default));
    else if (which == types().set)
        x->set = fn ? fn : reinterpret_cast<method>(object_method(x, msyms().set_default));
    return nullptr;
}

void *m_setflags(t_attr *x, long flags)
{
    if (x)
        x->flags = flags;
    return nullptr;
}
void *m_getflags(t_attr *x) { return ret_long(x ? x->flags : 0); }

void *m_register(t_attr *x)
{
    return x ? object_register(nullptr, x->name, x) : nullptr;
}

// A clone's filters are its own.
t_attr *clone_common(t_attr *x)
{
    auto *y = static_cast<t_attr *>(object_clone_generic(&x->ob));
    if (!y)
        return nullptr;
    // free_common frees the filters of each attribute, so sharing them between the original and
    // the copy would free them twice.
    y->filterget = x->filterget ? static_cast<t_object *>(object_clone(x->filterget)) : nullptr;
    y->filterset = x->filterset ? static_cast<t_object *>(object_clone(x->filterset)) : nullptr;
    return y;
}

void free_common(t_attr *x)
{
    if (x->filterget)
        object_free(x->filterget);
    if (x->filterset)
        object_free(x->filterset);
    // Cleared so that a second call finds nothing left to free.
    x->filterget = x->filterset = nullptr;
}

// True for an instance of exactly one of the four classes. The functions below rely on this to
// read the record's fields directly; for any other object they return false and leave *out alone.
bool is_storage_record(void *attr)
{
    auto *o = static_cast<t_object *>(attr);
    if (!o || o->o_magic != OB_MAGIC || !o->o_messlist)
        return false;
    t_class *c = kiv::objsys::messlist_class(o->o_messlist);
    // The class must be tested for null first: before attr_init the four pointers are null
    // themselves and would match it.
    return c && (c == g_attribute_class || c == g_offset_class || c == g_offset_array_class ||
                 c == g_threadspecific_class);
}

} // namespace

// Gives the same accessor as the "getmethod" message, filter wrapper included, without sending
// one. A kind other than get or set returns true with a null method.
bool storage_accessor(void *attr, symbol *kind, method *out)
{
    if (!is_storage_record(attr))
        return false;
    const TypeSyms &t = types();
    *out = kind == t.get ? getter_of(A(attr)) : kind == t.set ? setter_of(A(attr)) : nullptr;
    return true;
}

bool storage_setter(void *attr, method *out)
{
    if (!is_storage_record(attr))
        return false;
    *out = setter_of(A(attr));
    return true;
}

bool storage_name(void *attr, symbol **out)
{
    if (!is_storage_record(attr))
        return false;
    *out = A(attr)->name;
    return true;
}

bool storage_flags(void *attr, t_atom_long *out)
{
    if (!is_storage_record(attr))
        return false;
    *out = A(attr)->flags;
    return true;
}

} // namespace kiv::attr

using namespace kiv::attr;

extern "C" {

// Posts a message for an unknown type and returns 0; callers treat 0 as an attribute without
// stored data.
long attribute_sizeof(symbol *type)
{
    Kind k = kind_of(type);
    if (k == Kind::Unknown)
        post("attribute: unknown type '%s'", type && type->name ? type->name : "NULL");
    return kind_size(k);
}

// ---- attr_offset ----

t_atom_long attr_offset_get(void *owner, void *attr, long *ac, t_atom **av)
{
    auto *x = static_cast<t_attr_offset *>(attr);
    if (!x || !ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    // Without an array from the caller, one atom is allocated, and the caller frees it.
    if (!*ac || !*av) {
        *ac = 0;
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    // Comes after the allocation, so a missing owner still gives the caller an atom, holding 0,
    // along with the error.
    if (!owner) {
        atom_setlong(*av, 0);
        return KERNEL_ERR_INVALID_PTR;
    }
    load_elem(kind_of(x->attr.type), static_cast<char *>(owner) + x->offset, *av, true);
    return KERNEL_ERR_NONE;
}

t_atom_long attr_offset_set(void *owner, void *attr, long ac, t_atom *av)
{
    auto *x = static_cast<t_attr_offset *>(attr);
    if (!x || !owner || ac <= 0 || !av)
        return KERNEL_ERR_INVALID_PTR;
    // Uses the first atom and ignores the rest.
    store_elem(kind_of(x->attr.type), static_cast<char *>(owner) + x->offset, av, true);
    return KERNEL_ERR_NONE;
}

// ---- attr_offset_array ----

t_atom_long attr_offset_array_get(void *owner, void *attr, long *ac, t_atom **av)
{
    auto *x = static_cast<t_attr_offset_array *>(attr);
    if (!x || !owner || !ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    t_int64 max = x->size < 0 ? 0 : x->size;
    t_int64 n = max;
    // An offset of 0 means there is no count field, and the full size is used. With a field
    // holding 20 and a size of 8, n becomes 8.
    if (x->offsetcount) {
        // The owner's count never reaches past the storage the attribute describes.
        n = load_raw<int64_t>(static_cast<char *>(owner) + x->offsetcount);
        n = n < 0 ? 0 : (n > max ? max : n);
    }
    if (*ac && *av) {
        // A caller's count can shrink but not grow: asking for 10 of 4 elements sets it to 4, and
        // asking for 2 leaves it at 2.
        if (*ac > n)
            *ac = long(n);
    } else {
        *ac = long(n);
        if (!n) {
            *av = nullptr;
            return KERNEL_ERR_NONE;
        }
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(n) * sizeof(t_atom)));
        if (!*av) {
            *ac = 0;
            return KERNEL_ERR_OUT_OF_MEM;
        }
    }
    Kind k = kind_of(x->attr.type);
    long esize = attribute_sizeof(x->attr.type);
    const char *base = static_cast<char *>(owner) + x->offset;
    for (long i = 0; i < *ac; i++)
        load_elem(k, base + i * esize, *av + i, false);
    return KERNEL_ERR_NONE;
}

t_atom_long attr_offset_array_set(void *owner, void *attr, long ac, t_atom *av)
{
    auto *x = static_cast<t_attr_offset_array *>(attr);
    if (!x || !owner)
        return KERNEL_ERR_INVALID_PTR;
    t_int64 max = x->size < 0 ? 0 : x->size;
    // Atoms beyond the attribute's size are ignored, so the owner's memory after the array is not
    // written.
    long n = (ac < 0 || !av) ? 0 : (ac > max ? long(max) : ac);
    Kind k = kind_of(x->attr.type);
    long esize = attribute_sizeof(x->attr.type);
    char *base = static_cast<char *>(owner) + x->offset;
    for (long i = 0; i < n; i++)
        store_elem(k, base + i * esize, av + i, false);
    // With a count field, the new count marks where the value ends and the elements behind it keep
    // their bytes. Without one the unused rest is cleared: setting 2 of 4 float32 elements zeroes
    // the last 8 bytes.
    if (x->offsetcount) {
        store_raw(static_cast<char *>(owner) + x->offsetcount, int64_t(n));
    } else if (k != Kind::Atom && k != Kind::Filepath && k != Kind::Unknown && n < max) {
        std::memset(base + n * esize, 0, size_t((max - n) * esize));
    }
    return KERNEL_ERR_NONE;
}

// ---- attribute: the value lives in the attribute ----

t_atom_long attribute_method_get(void *, void *attr, long *ac, t_atom **av)
{
    auto *x = static_cast<t_attribute *>(attr);
    if (!x || !ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    // Held until the atoms are written, since a set or resize on another thread could otherwise
    // free the data during the copy. Every return below has to unlock.
    systhread_mutex_lock(x->mutex);
    long count = long(x->size);
    if (*ac && *av) {
        if (*ac > count)
            *ac = count;
    } else {
        *ac = count;
        *av = count ? reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(count) * sizeof(t_atom))) : nullptr;
        if (count && !*av) {
            *ac = 0;
            systhread_mutex_unlock(x->mutex);
            return KERNEL_ERR_OUT_OF_MEM;
        }
    }
    Kind k = kind_of(x->attr.type);
    long esize = attribute_sizeof(x->attr.type);
    const char *base = static_cast<const char *>(x->data);
    for (long i = 0; i < *ac; i++) {
        // An attribute whose type has no size holds a count but no data, and its elements read as
        // 0.
        if (base)
            load_elem(k, base + i * esize, *av + i, false);
        else
            atom_setlong(*av + i, 0);
    }
    systhread_mutex_unlock(x->mutex);
    return KERNEL_ERR_NONE;
}

t_atom_long attribute_method_set(void *, void *attr, long ac, t_atom *av)
{
    auto *x = static_cast<t_attribute *>(attr);
    if (!x)
        return KERNEL_ERR_INVALID_PTR;
    systhread_mutex_lock(x->mutex);
    // Setting nothing empties the attribute: the value is released and the size becomes 0.
    if (ac <= 0 || !av) {
        release_value(x);
        x->size = 0;
        systhread_mutex_unlock(x->mutex);
        return KERNEL_ERR_NONE;
    }
    Kind k = kind_of(x->attr.type);
    long esize = attribute_sizeof(x->attr.type);
    // With an unchanged count, the present storage is overwritten in place and no allocation can
    // fail.
    if (ac != x->size) {
        release_value(x);
        // Set before the allocation, so a failure leaves an empty attribute and not a count
        // without data.
        x->size = 0;
        if (esize) {
            x->data = value_block(x, size_t(ac) * size_t(esize), false);
            if (!x->data) {
                systhread_mutex_unlock(x->mutex);
                return KERNEL_ERR_OUT_OF_MEM;
            }
        }
    }
    x->size = ac;
    if (x->data)
        for (long i = 0; i < ac; i++)
            store_elem(k, static_cast<char *>(x->data) + i * esize, av + i, false);
    systhread_mutex_unlock(x->mutex);
    return KERNEL_ERR_NONE;
}

} // extern "C"

namespace kiv::attr {
namespace {

// ---- attribute_threadspecific: one value per thread ----

t_atom_long threadspecific_get(void *, void *attr, long *ac, t_atom **av)
{
    auto *x = static_cast<t_attribute_threadspecific *>(attr);
    if (!x)
        return KERNEL_ERR_INVALID_PTR;
    kernel_err e = atom_alloc(ac, av, nullptr);
    if (e != KERNEL_ERR_NONE)
        return e;
    *ac = 1;
    // The slot stores the integer itself in place of a pointer, so a null slot reads as 0.
    atom_setlong(*av, t_atom_long(intptr_t(systhread_getspecific(x->key))));
    return KERNEL_ERR_NONE;
}

t_atom_long threadspecific_set(void *, void *attr, long ac, t_atom *av)
{
    auto *x = static_cast<t_attribute_threadspecific *>(attr);
    if (!x)
        return KERNEL_ERR_INVALID_PTR;
    // An empty set stores 0 for the calling thread; other threads keep their values.
    t_atom_long v = (ac > 0 && av) ? atom_getlong(av) : 0;
    systhread_setspecific(x->key, reinterpret_cast<const void *>(intptr_t(v)));
    return KERNEL_ERR_NONE;
}

// ---- Per-class messages ----

void *offset_get_default(void *) { return reinterpret_cast<void *>(as_method(attr_offset_get)); }
// These functions return an accessor and do not run it. The unused argument lets them serve both
// as message methods and as the direct calls in init_common.
void *offset_set_default(void *) { return reinterpret_cast<void *>(as_method(attr_offset_set)); }
void *array_get_default(void *) { return reinterpret_cast<void *>(as_method(attr_offset_array_get)); }
void *array_set_default(void *) { return reinterpret_cast<void *>(as_method(attr_offset_array_set)); }
void *attribute_get_default(void *) { return reinterpret_cast<void *>(as_method(attribute_method_get)); }
void *attribute_set_default(void *) { return reinterpret_cast<void *>(as_method(attribute_method_set)); }
void *ts_get_default(void *) { return reinterpret_cast<void *>(as_method(threadspecific_get)); }
void *ts_set_default(void *) { return reinterpret_cast<void *>(as_method(threadspecific_set)); }

void *one(void *) { return ret_long(1); }
// Answers "size" for the thread-specific class, which holds a single value and ignores a new size.
void *nothing(void *, long) { return nullptr; }

void *offset_setoffset(t_attr_offset *x, long off)
{
    if (!x)
        return ret_long(KERNEL_ERR_INVALID_PTR);
    x->offset = off;
    return ret_long(0);
}
void *offset_getoffset(t_attr_offset *x) { return ret_long(x ? x->offset : 0); }

void *array_setoffset(t_attr_offset_array *x, long off)
{
    if (!x)
        return ret_long(KERNEL_ERR_INVALID_PTR);
    x->offset = off;
    return ret_long(0);
}
void *array_getoffset(t_attr_offset_array *x) { return ret_long(x ? x->offset : 0); }
void *array_setoffsetcount(t_attr_offset_array *x, long off)
{
    if (!x)
        return ret_long(KERNEL_ERR_INVALID_PTR);
    // Storing 0 switches the count field off, since the accessors take 0 to mean there is none.
    x->offsetcount = off;
    return ret_long(0);
}
void *array_getoffsetcount(t_attr_offset_array *x) { return ret_long(x ? x->offsetcount : 0); }
void *array_setsize(t_attr_offset_array *x, long size)
{
    if (!x)
        return ret_long(KERNEL_ERR_INVALID_PTR);
    // Changes the description alone; the owner's storage must really have space for this many
    // elements.
    x->size = size < 0 ? 0 : size;
    return ret_long(0);
}
void *array_getsize(t_attr_offset_array *x) { return ret_long(x ? x->size : 0); }

void *attribute_getsize(t_attribute *x)
{
    if (!x)
        return ret_long(0);
    systhread_mutex_lock(x->mutex);
    t_int64 n = x->size;
    systhread_mutex_unlock(x->mutex);
    return ret_long(n);
}

// Resizes while keeping the old elements and zeroing added ones. A negative size is ignored, and
// when memory runs out the old value and size stay in place.
void *attribute_size(t_attribute *x, long n)
{
    if (!x || n < 0)
        return nullptr;
    systhread_mutex_lock(x->mutex);
    if (n != x->size) {
        long esize = attribute_sizeof(x->attr.type);
        size_t oldbytes = x->data ? size_t(x->size) * size_t(esize) : 0;
        size_t bytes = size_t(n) * size_t(esize);
        // The room is handled here, not through value_block, because clearing it there would erase
        // the old elements. Growing from 2 to 3 float32 values clears bytes 8 to 11, so nothing
        // left from an earlier, longer value shows up.
        if (bytes && value_inline(x) && bytes <= value_room(x)) {
            // Resized in place: only the new elements are cleared.
            if (bytes > oldbytes)
                std::memset(room_of(x) + oldbytes, 0, bytes - oldbytes);
            x->size = n;
            systhread_mutex_unlock(x->mutex);
            return nullptr;
        }
        // The new storage is obtained before the old is given up, which is what keeps the value
        // intact on failure.
        void *block = bytes ? value_block(x, bytes, true) : nullptr;
        if (bytes && !block) {
            systhread_mutex_unlock(x->mutex);
            return nullptr;
        }
        if (block && x->data)
            std::memcpy(block, x->data, oldbytes < bytes ? oldbytes : bytes);
        // Must come before x->data is replaced, because release_value looks at that field to
        // decide what to free.
        release_value(x);
        x->data = block;
        x->size = n;
    }
    systhread_mutex_unlock(x->mutex);
    return nullptr;
}

// ---- Clone and free ----

void *offset_clone(t_attr *x) { return x ? clone_common(x) : nullptr; }

void *attribute_clone(t_attribute *x)
{
    if (!x)
        return nullptr;
    // Locks the original for the whole copy, so its size and data belong together.
    systhread_mutex_lock(x->mutex);
    auto *y = reinterpret_cast<t_attribute *>(clone_common(&x->attr));
    if (y) {
        // The generic copy may carry the original's pointers. They are cleared at once, so that
        // freeing the copy cannot release the original's lock or value.
        y->mutex = nullptr;
        y->data = nullptr;
        long esize = attribute_sizeof(x->attr.type);
        size_t bytes = size_t(x->size) * size_t(esize);
        if (bytes && x->data) {
            // Uses the copy's own room if it has enough, and a separate block otherwise.
            y->data = value_block(y, bytes, false);
            if (y->data)
                std::memcpy(y->data, x->data, bytes);
        }
        if (!y->data)
            y->size = bytes ? 0 : x->size;
        // The lock word exists in records of exactly this class, so a subclass gets a mutex made
        // separately.
        if (object_class(y) == g_attribute_class)
            y->mutex = inline_lock(y);
        else
            systhread_mutex_new(&y->mutex, SYSTHREAD_MUTEX_NORMAL);
    }
    systhread_mutex_unlock(x->mutex);
    // Done after the original is unlocked. attribute_free accepts the null mutex, so the
    // half-built copy can be freed the normal way.
    if (y && !y->mutex) {
        object_free(y);
        return nullptr;
    }
    return y;
}

void *threadspecific_clone(t_attribute_threadspecific *x)
{
    if (!x)
        return nullptr;
    // The copy gets a key of its own (per-thread values are not copied).
    t_systhread_key key;
    // Created first, so that a failure here leaves no object to undo; a failed clone below has
    // just the key to delete.
    if (systhread_key_create(&key, nullptr) != 0)
        return nullptr;
    auto *y = reinterpret_cast<t_attribute_threadspecific *>(clone_common(&x->attr));
    if (!y) {
        systhread_key_delete(key);
        return nullptr;
    }
    // Without a key of its own, the copy and the original would each delete the same key when
    // freed.
    y->key = key;
    return y;
}

void offset_free(t_attr *x) { free_common(x); }

void attribute_free(t_attribute *x)
{
    free_common(&x->attr);
    release_value(x);
    // An inline lock is part of the record and goes with it; just a mutex made separately is freed
    // here.
    if (x->mutex && !has_inline_lock(x))
        systhread_mutex_free(x->mutex);
    x->mutex = nullptr;
}

void threadspecific_free(t_attribute_threadspecific *x)
{
    free_common(&x->attr);
    systhread_key_delete(x->key);
}

// Converting to a plain method drops the signature, so the compiler cannot check a function's
// parameters against what the message's senders pass.
template <typename F> void add(t_class *c, F *f, const char *name)
{
    class_addmethod(c, as_method(f), name, A_CANT, 0);
}

// Returns null if the class cannot be created, which attr_init checks for all four classes
// together.
t_class *make_class(const char *name, long size, method mfree, method getdef, method setdef, method clone)
{
    t_class *c = class_new(name, nullptr, mfree, size, nullptr, 0);
    if (!c)
        return nullptr;
    attr_setup_class(c);
    class_addmethod(c, getdef, "get_default", A_CANT, 0);
    class_addmethod(c, setdef, "set_default", A_CANT, 0);
    class_addmethod(c, clone, "object_clone", A_CANT, 0);
    class_register(types().nobox, c);
    return c;
}

// The fields every creation function fills the same way. `own` is the class
// the caller allocated and `dget`/`dset` its "get_default"/"set_default"
// methods: a record of that very class answers them without a message; one
// made as a subclass (inheritance) asks its own class.
void init_common(t_attr *x, const char *name, symbol *type, long flags, method mget, method mset, t_class *own,
                 void *(*dget)(void *), void *(*dset)(void *))
{
    x->name = gensym(name ? name : "");
    // Stored as given. The classes that hold their own value pass it through type_or_atom first,
    // while the two offset classes do not, so a null type stays null there.
    x->type = type;
    x->flags = flags;
    const bool plain = object_class(x) == own;
    if (mget)
        x->get = mget;
    else
        x->get = reinterpret_cast<method>(plain ? dget(x) : object_method(x, msyms().get_default));
    if (mset)
        x->set = mset;
    else
        x->set = reinterpret_cast<method>(plain ? dset(x) : object_method(x, msyms().set_default));
    x->filterget = x->filterset = nullptr;
    x->reserved = nullptr;
}

symbol *type_or_atom(symbol *type) { return (!type || type == types().empty) ? types().atom : type; }

} // namespace
} // namespace kiv::attr

extern "C" {

// Can be used on any class whose records begin with a t_attr, because the methods added here read
// their object as one.
void attr_setup_class(t_class *c)
{
    if (!c)
        return;
    add(c, m_getname, "getname");
    add(c, m_gettype, "gettype");
    add(c, m_getmethod, "getmethod");
    add(c, m_getmethodtype, "getmethodtype");
    add(c, m_canget, "canget");
    add(c, m_canset, "canset");
    add(c, m_usercanget, "usercanget");
    add(c, m_usercanset, "usercanset");
    add(c, m_filterget, "filterget");
    add(c, m_filterset, "filterset");
    add(c, m_get_filterset, "get_filterset");
    add(c, m_get, "get");
    add(c, m_set, "set");
    add(c, m_gettext, "gettext");
    add(c, m_getformat, "getformat");
    add(c, m_setname, "setname");
    add(c, m_settype, "settype");
    add(c, m_setmethod, "setmethod");
    add(c, m_setflags, "setflags");
    add(c, m_getflags, "getflags");
    add(c, m_register, "register");
    // Gives attribute classes a message that answers true.
    add(c, method_true, "class_attribute");
}

kernel_err attr_init(void)
{
    // Outside the once: the object system's start-up calls back in here, and
    // re-entering a running once would block forever.
    obex_init();
    static std::once_flag once;
    // Keeps the result of the single run. Later calls return it unchanged, so a failed start is
    // not tried again.
    static kernel_err result = KERNEL_ERR_NONE;
    std::call_once(once, [] {
        gensym("atom_long");
        g_offset_class = make_class("attr_offset", sizeof(t_attr_offset), as_method(offset_free),
                                    as_method(offset_get_default), as_method(offset_set_default),
                                    as_method(offset_clone));
        g_offset_array_class = make_class("attr_offset_array", sizeof(t_attr_offset_array), as_method(offset_free),
                                          as_method(array_get_default), as_method(array_set_default),
                                          as_method(offset_clone));
        // Registered with the larger AttributeRecord size, so that each instance has space for its
        // lock word.
        g_attribute_class = make_class("attribute", sizeof(AttributeRecord), as_method(attribute_free),
                                       as_method(attribute_get_default), as_method(attribute_set_default),
                                       as_method(attribute_clone));
        g_threadspecific_class = make_class("attribute_threadspecific", sizeof(t_attribute_threadspecific),
                                            as_method(threadspecific_free), as_method(ts_get_default),
                                            as_method(ts_set_default), as_method(threadspecific_clone));
        // All four must exist before any of the class-specific messages are added below.
        if (!g_offset_class || !g_offset_array_class || !g_attribute_class || !g_threadspecific_class) {
            result = KERNEL_ERR_GENERIC;
            return;
        }
        add(g_offset_class, one, "getsize");
        add(g_offset_class, offset_setoffset, "offset");
        add(g_offset_class, offset_getoffset, "getoffset");
        add(g_offset_array_class, array_setoffset, "offset");
        add(g_offset_array_class, array_getoffset, "getoffset");
        add(g_offset_array_class, array_setoffsetcount, "offsetcount");
        add(g_offset_array_class, array_getoffsetcount, "getoffsetcount");
        add(g_offset_array_class, array_setsize, "size");
        add(g_offset_array_class, array_getsize, "getsize");
        add(g_attribute_class, attribute_getsize, "getsize");
        add(g_attribute_class, attribute_size, "size");
        add(g_threadspecific_class, one, "getsize");
        add(g_threadspecific_class, nothing, "size");
        // The filter classes come last, and their status becomes the overall result.
        result = filter_classes_init();
    });
    return result;
}

t_object *attribute_new(const char *name, symbol *type, long flags, method mget, method mset)
{
    // Asks for no extra room, so the value gets a block of its own.
    return kiv::attr::attribute_new_room(name, type, flags, mget, mset, 0);
}

} // extern "C"

t_object *kiv::attr::attribute_new_room(const char *name, symbol *type, long flags, method mget, method mset,
                                        long count)
{
    if (!g_attribute_class && attr_init() != KERNEL_ERR_NONE)
        return nullptr;
    const long esize = attribute_sizeof(type_or_atom(type));
    // Room for a value of up to 32 bytes.
    const size_t room = count > 0 && size_t(count) * size_t(esize) <= 32 ? size_t(count) * size_t(esize) : 0;
    // Four float64 values take 32 bytes and get room inside the record; five would take 40, so the
    // extra is 0 and their storage is allocated separately.
    auto *x = static_cast<t_attribute *>(kiv::obex::object_alloc_extra(g_attribute_class, room));
    if (!x)
        return nullptr;
    // Cleared before init_common, which may send messages to a subclass instance, so its methods
    // find no stray pointers.
    x->data = nullptr;
    x->size = 0;
    x->mutex = nullptr;
    init_common(&x->attr, name, type_or_atom(type), flags, mget, mset, g_attribute_class, attribute_get_default,
                attribute_set_default);
    // Starts with one zeroed element whatever count was passed; the count decides just how much
    // room is reserved for later.
    x->data = esize ? value_block(x, size_t(esize), true) : nullptr;
    x->size = 1;
    if (object_class(x) == g_attribute_class)
        x->mutex = inline_lock(x);
    else if (systhread_mutex_new(&x->mutex, SYSTHREAD_MUTEX_NORMAL) != 0)
        x->mutex = nullptr;
    // A type without a size legitimately has no data, so a null block counts as a failure only
    // when esize is not 0. Freeing works at this stage because init_common has already cleared the
    // filter slots.
    if ((esize && !x->data) || !x->mutex) {
        object_free(x);
        return nullptr;
    }
    return &x->attr.ob;
}

extern "C" {

t_object *attribute_threadspecific_new(const char *name, symbol *type, long flags, method mget, method mset)
{
    if (!g_threadspecific_class && attr_init() != KERNEL_ERR_NONE)
        return nullptr;
    t_systhread_key key;
    // The key is made before the object, because threadspecific_free deletes x->key and must find
    // a real one. If the object cannot be allocated, the key is deleted here.
    if (systhread_key_create(&key, nullptr) != 0)
        return nullptr;
    auto *x = static_cast<t_attribute_threadspecific *>(object_alloc(g_threadspecific_class));
    if (!x) {
        systhread_key_delete(key);
        return nullptr;
    }
    x->key = key;
    init_common(&x->attr, name, type_or_atom(type), flags, mget, mset, g_threadspecific_class, ts_get_default,
                ts_set_default);
    return &x->attr.ob;
}

t_object *attr_offset_new(const char *name, symbol *type, long flags, method mget, method mset, long offset)
{
    if (!g_offset_class && attr_init() != KERNEL_ERR_NONE)
        return nullptr;
    auto *x = static_cast<t_attr_offset *>(object_alloc(g_offset_class));
    if (!x)
        return nullptr;
    x->offset = offset;
    // The type is not replaced by "atom" here: with a null type the default getter gives 0 and the
    // default setter stores nothing.
    init_common(&x->attr, name, type, flags, mget, mset, g_offset_class, offset_get_default, offset_set_default);
    return &x->attr.ob;
}

t_object *attr_offset_array_new(const char *name, symbol *type, long size, long flags, method mget, method mset,
                                long offsetcount, long offset)
{
    if (!g_offset_array_class && attr_init() != KERNEL_ERR_NONE)
        return nullptr;
    auto *x = static_cast<t_attr_offset_array *>(object_alloc(g_offset_array_class));
    if (!x)
        return nullptr;
    x->offset = offset;
    // A negative size becomes 0, as in array_setsize, giving an attribute without elements.
    x->size = size < 0 ? 0 : size;
    // Takes the position of the count field in the owner, or 0 for none. It comes before offset in
    // the parameter list, and since both are long, the compiler will not notice a swap.
    x->offsetcount = offsetcount;
    init_common(&x->attr, name, type, flags, mget, mset, g_offset_array_class, array_get_default,
                array_set_default);
    return &x->attr.ob;
}

} // extern "C"
