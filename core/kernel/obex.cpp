// The obex: the keyed store of extras of an object, found through its class's
// obex offset, and attribute access built on it. Registration and
// notification live in registry.cpp.
#include "kiv/obex.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/attr_internal.h"
#include "core/kernel/hashtab_internal.h"
#include "core/kernel/obex_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attrattr.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "core/kernel/posting_internal.h"

// Gives objects a keyed store made on demand, and answers attribute reads, writes and listings
// through it. The class decides where an object's store hangs: in a field at a fixed offset, or in
// a record at the head of its inlet list. Stores made here are hash tables with an extra record
// carved into the same block, and a few keys live in that record's fields. One attribute of three
// longs can wait there unmade, so code that needs the attribute table settles it first. Attribute
// lookup tries the object's own table, then the class's table, then a class hook.
t_class *g_obex_container_class = nullptr;

namespace kiv::obex {

// Interning the names together lets the code below compare keys by pointer instead of by text.
Syms make_syms()
{
    Syms v{};
    {
        v.poundP = gensym("#P");
        v.poundB = gensym("#B");
        v.poundS = gensym("#S");
        v.attributes = gensym("attributes");
        v.time = gensym("time");
        v.dumpout = gensym("dumpout");
        v.methods = gensym("methods");
        v.sticky_method = gensym("sticky_method");
        v.all = gensym("all");
        v.getname = gensym("getname");
        v.gettype = gensym("gettype");
        v.getmethod = gensym("getmethod");
        v.get = gensym("get");
        v.set = gensym("set");
        v.usercanget = gensym("usercanget");
        v.usercanset = gensym("usercanset");
        v.attr_added = gensym("attr_added");
        v.attr_deleted = gensym("attr_deleted");
        v.attr_modified = gensym("attr_modified");
        v.attr_get = gensym("attr_get");
        v.attr_gettarget = gensym("attr_gettarget");
        v.attr_getnames = gensym("attr_getnames");
        v.typedfun = gensym("typedfun");
        v.notify = gensym("notify");
        v.free = gensym("free");
        v.newcopy = gensym("newcopy");
        v.box = gensym("box");
        v.nobox = gensym("nobox");
        v.ravlix = gensym("ravlix");
        v.empty = gensym("");
    }
    return v;
}

} // namespace kiv::obex

using namespace kiv::obex;

namespace {

enum class Where { None, Field, InletList };

// Where the class of x keeps an object's obex. Every obex access passes
// here: the class comes straight from the method list's header entry.
inline Where obex_where(void *x, t_class **clsOut = nullptr)
{
    if (!is_object(x))
        return Where::None;
    t_class *c = kiv::objsys::messlist_class(static_cast<t_object *>(x)->o_messlist);
    if (clsOut)
        *clsOut = c;
    if (!c)
        return Where::None;
    // A positive offset wins even for a tiny class, because c_tiny is looked at only afterwards. A
    // negative offset means no obex at all. Offset zero means the inlet list, unless the class is
    // tiny, which leaves nowhere to keep one.
    if (c->c_obexoffset > 0)
        return Where::Field;
    if (c->c_obexoffset < 0 || c->c_tiny)
        return Where::None;
    return Where::InletList;
}

inline t_hashtab **obex_field(void *x, t_class *c)
{
    return reinterpret_cast<t_hashtab **>(static_cast<char *>(x) + c->c_obexoffset);
}

// Whatever heads the inlet list is read as a container record. Both reading and storing an obex go
// through this cast, so they depend on inlets and containers agreeing on where the obex pointer
// lies.
inline t_obex_container *first_inlet_record(void *x)
{
    return reinterpret_cast<t_obex_container *>(static_cast<t_object *>(x)->o_inlet);
}

// The record obex_new carves after the table, inside the table's block.
inline t_obexrecord *carved_record(t_hashtab *h)
{
    static_assert(sizeof(t_hashtab) % alignof(t_obexrecord) == 0, "the record follows the table aligned");
    const t_class *c = kiv::objsys::messlist_class(h->ob.o_messlist);
    // The record starts at the table's class size, taken as at least a t_object and rounded up to
    // a multiple of 8: a size of 60 gives offset 64, and 64 stays 64. Anything that allocates an
    // obex must leave room from that offset on.
    const size_t size = size_t(c->c_size) < sizeof(t_object) ? sizeof(t_object) : size_t(c->c_size);
    return reinterpret_cast<t_obexrecord *>(reinterpret_cast<char *>(h) + ((size + 7) & ~size_t(7)));
}

// The three longs of an attribute not made yet, after the record in the
// block of an obex made with its slots (objects that keep it in a field:
// boxes and interface objects).
struct PendingAttr {
    symbol *name;
    t_atom_long v[3];
};

// The obex's room for them; null for an obex without it.
PendingAttr *pending_room(t_hashtab *obex)
{
    // A record that is not the carved one was put there by someone else, so nothing can be assumed
    // about the memory behind it.
    t_obexrecord *r = carved_record(obex);
    if (obex->reserved != r)
        return nullptr;
    // The block's measured size decides, not a flag: the record, one PendingAttr and the slot
    // array must all fit before its end. The plain allocation in obex_make asks for the record
    // alone, with no space for the other two.
    const char *end = reinterpret_cast<const char *>(r + 1) + sizeof(PendingAttr);
    const size_t slots = size_t(obex->slotcount) * sizeof(t_linklist *);
    return end + slots <= reinterpret_cast<const char *>(obex) + sysmem_ptrsize(obex)
               ? reinterpret_cast<PendingAttr *>(r + 1)
               : nullptr;
}

// The room of an obex marked pending (only one with room is marked).
inline PendingAttr *pending_of(t_hashtab *obex)
{
    return reinterpret_cast<PendingAttr *>(static_cast<t_obexrecord *>(obex->reserved) + 1);
}

inline bool is_pending(t_hashtab *obex)
{
    return (__atomic_load_n(&obex->flags, __ATOMIC_ACQUIRE) & HASHTAB_FLAGS_PRIVATE) != 0;
}

// The record of the obex, its pending attribute made first: the record
// leads to the object's attribute table.
inline t_obexrecord *settled_record(t_hashtab *obex)
{
    t_obexrecord *r = record_of(obex);
    if (r && is_pending(obex))
        settle_pending(obex);
    return r;
}

// The record handed out of the kernel: its holder may read it at any time,
// so no attribute waits in it from now on.
t_obexrecord *shown_record(t_hashtab *obex)
{
    t_obexrecord *r = record_of(obex);
    if (!r)
        return nullptr;
    // Testing the flag first makes repeated calls cost a load instead of an atomic write. The flag
    // goes up before the settling, so an attribute that was already waiting is still made before
    // the record is returned.
    if (!(__atomic_load_n(&obex->flags, __ATOMIC_ACQUIRE) & HASHTAB_FLAG_SHOWN))
        __atomic_fetch_or(&obex->flags, HASHTAB_FLAG_SHOWN, __ATOMIC_ACQ_REL);
    return settled_record(obex);
}

// Makes what object_addattr made for the pending attribute, telling nobody:
// nobody could hear of it when it was added.
void make_pending(t_hashtab *obex)
{
    t_obexrecord *r = record_of(obex);
    PendingAttr *p = r ? pending_room(obex) : nullptr;
    // An existing attribute table is left as it is, since the pending path only ever creates the
    // first one.
    if (!p || r->attributes)
        return;
    static symbol *const s_long = gensym("long");
    t_atom av[3];
    for (int i = 0; i < 3; i++)
        atom_setlong(av + i, p->v[i]);
    t_object *attr = attribute_new_atoms(p->name->name, s_long, 0, 3, av);
    if (!attr)
        return;
    t_hashtab *t = hashtab_new_inline_internal(3);
    // The table is stored directly instead of through object_addattr. That function asks for a
    // settled record, and a settle_pending entered by this same thread while the building flag is
    // up would wait for itself forever.
    if (t && hashtab_storequiet_internal(obex, syms().attributes, reinterpret_cast<t_object *>(t)) != KERNEL_ERR_NONE) {
        object_free(t);
        t = nullptr;
    }
    // The attribute belongs to no table until the last store succeeds, so each failure from here
    // on has to free it.
    if (!t) {
        object_free(attr);
        return;
    }
    r->attributes = t;
    if (hashtab_store(t, p->name, attr) != KERNEL_ERR_NONE)
        object_free(attr);
}

bool is_container(const void *p)
{
    return g_obex_container_class && is_object(p) && object_class(const_cast<void *>(p)) == g_obex_container_class;
}

// The container's free method: it leaves its owner's inlet list first.
void *obex_container_free(t_obex_container *c)
{
    t_object *owner = c->owner;
    // The owner's list is changed only when this container is its head; the head then moves on to
    // the container's next record.
    if (owner && is_object(owner) && owner->o_inlet == reinterpret_cast<struct inlet *>(c))
        owner->o_inlet = static_cast<struct inlet *>(c->next);
    c->owner = nullptr;
    c->obex = nullptr;
    return nullptr;
}

kernel_err store_in_inlet_list(void *x, t_hashtab *obex)
{
    // An existing first record is reused, also for clearing, when obex is null. With no record,
    // clearing has nothing to do and succeeds; otherwise a new container is put at the head, where
    // first_inlet_record will find it.
    if (t_obex_container *first = first_inlet_record(x)) {
        first->obex = obex;
        return KERNEL_ERR_NONE;
    }
    if (!obex)
        return KERNEL_ERR_NONE;
    t_obex_container *c = obex_container_new(static_cast<t_object *>(x));
    if (!c)
        return KERNEL_ERR_GENERIC;
    c->obex = obex;
    return KERNEL_ERR_NONE;
}

// Points field at the record member that holds key and returns true. For any other key it returns
// false and leaves field untouched, which tells the caller that the value lives in the hash table
// alone.
inline bool fixed_field(t_obexrecord *r, symbol *key, t_object ***field)
{
    const Syms &s = syms();
    if (key == s.poundP)
        *field = &r->patcher;
    else if (key == s.poundB)
        *field = &r->box;
    else if (key == s.poundS)
        *field = &r->scheduler;
    else if (key == s.attributes)
        *field = reinterpret_cast<t_object **>(&r->attributes);
    else if (key == s.time)
        *field = &r->time;
    else
        return false;
    return true;
}

// These three keys live only in the record. "attributes" and "time" have a record field too, but
// they are also stored in the table.
inline bool kept_out_of_table(symbol *key)
{
    const Syms &s = syms();
    return key == s.poundP || key == s.poundB || key == s.poundS;
}

// Changes one bit atomically, so bits that other threads set or clear at the same time survive. It
// fails when the object has no obex; flag_enforced makes one first.
kernel_err flag_existing(void *x, t_atom_long bit, long on)
{
    t_obexrecord *r = record_of_object(x);
    if (!r)
        return KERNEL_ERR_GENERIC;
    if (on)
        __atomic_fetch_or(&r->flags, bit, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(&r->flags, ~bit, __ATOMIC_ACQ_REL);
    return KERNEL_ERR_NONE;
}

kernel_err flag_enforced(void *x, t_atom_long bit, long on)
{
    if (!object_obex_enforce(x))
        return KERNEL_ERR_GENERIC;
    return flag_existing(x, bit, on);
}

// Settles a waiting attribute first, so a null result means that the object has no attribute
// table, not that one is still to come.
t_hashtab *own_attributes(void *x)
{
    t_obexrecord *r = is_object(x) ? settled_record(object_obex_get(x)) : nullptr;
    return r ? r->attributes : nullptr;
}

// A class hook looked up once: null when the class has none.
method class_hook(void *x, t_class *c, method *slot, symbol *name)
{
    // The slot has three states: null means not looked up yet, -1 means looked up and absent,
    // anything else is the hook. Threads that race here each do the lookup and store what they
    // found, so no lock is needed. A lookup that yields nullfn counts as absent.
    method m = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!m) {
        m = zgetfn(static_cast<t_object *>(x), name);
        if (!m || m == fn_cast<method>(nullfn))
            m = reinterpret_cast<method>(intptr_t(-1));
        __atomic_store_n(slot, m, __ATOMIC_RELEASE);
    }
    return m == reinterpret_cast<method>(intptr_t(-1)) ? nullptr : m;
}

symbol *attr_name(void *attr)
{
    symbol *name = nullptr;
    // Attributes whose name can be read from storage answer without a message; the rest are asked
    // through their getname method. accessor below follows the same two steps for getters and
    // setters.
    if (kiv::attr::storage_name(attr, &name))
        return name;
    return static_cast<symbol *>(object_method(attr, syms().getname));
}

method accessor(void *attr, symbol *kind)
{
    method m = nullptr;
    if (kiv::attr::storage_accessor(attr, kind, &m))
        return m;
    return reinterpret_cast<method>(object_method(attr, syms().getmethod, kind));
}

using t_getter = t_atom_long (*)(void *, void *, long *, t_atom **);
using t_setter = t_atom_long (*)(void *, void *, long, t_atom *);

// The attribute of x of that name, looking into an object box's inner
// object when the box itself has none. *owner is where it was found.
void *find_attr(void *x, symbol *name, void **owner)
{
    // The class name is compared with a symbol interned once: attributes of
    // attributes miss here on every read.
    static symbol *const s_newobj = gensym("newobj");
    *owner = x;
    // owner matters to the callers: the target of a read or write is asked of the object that has
    // the attribute, which may be the one inside the box.
    void *attr = object_attr_get(x, name);
    if (!attr && is_object(x) && object_classname(x) == s_newobj) {
        t_object *inner = jbox_get_object(static_cast<t_object *>(x));
        if (inner && inner != x) {
            attr = object_attr_get(inner, name);
            if (attr)
                *owner = inner;
        }
    }
    return attr;
}

symbol *name_after_get(symbol *s)
{
    // "getfoo" gives "foo", while plain "get" and names with another beginning give null. The
    // buffer keeps 255 characters after the prefix and cuts off the rest.
    if (!s || !s->name || std::strncmp(s->name, "get", 3) != 0 || std::strlen(s->name) <= 3)
        return nullptr;
    char buf[256];
    std::strncpy(buf, s->name + 3, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    return gensym(buf);
}

// The accessor a method name asks for from a table of attributes: "getfoo"
// is foo's getter, any other name the setter of that attribute.
method attr_method_in(t_hashtab *table, symbol *methodname, void **attr, long *get)
{
    symbol *kind = syms().set;
    symbol *name = methodname;
    // get is only ever raised here, so callers clear it beforehand. It is raised before the lookup
    // and therefore stays 1 when "getfoo" names an attribute that the table lacks.
    if (symbol *after = name_after_get(methodname)) {
        kind = syms().get;
        name = after;
        if (get)
            *get = 1;
    }
    t_object *a = nullptr;
    if (hashtab_lookup(table, name, &a) != KERNEL_ERR_NONE || !a)
        return nullptr;
    if (attr)
        *attr = a;
    return accessor(a, kind);
}

// A stored value read back as the plain value it was stored from.
template <typename T>
kernel_err lookup_as(void *x, symbol *key, T *val)
{
    if (!val)
        return KERNEL_ERR_GENERIC;
    // When the lookup fails, o is still null, so val receives null or zero together with the error
    // code.
    t_object *o = nullptr;
    kernel_err e = object_obex_lookup(x, key, &o);
    *val = reinterpret_cast<T>(o);
    return e;
}

// A new table stored in the obex of x under key, or null. A table that gets
// its first key at once carries its slots in its own block.
t_hashtab *stored_table_new(void *x, symbol *key, long slots, bool filledNow = false)
{
    t_hashtab *t = filledNow ? hashtab_new_inline_internal(slots) : hashtab_new(slots);
    if (!t)
        return nullptr;
    // When the store fails the table is freed here, so a null result leaves the caller nothing to
    // clean up.
    if (object_obex_store(x, key, reinterpret_cast<t_object *>(t)) != KERNEL_ERR_NONE) {
        object_free(t);
        return nullptr;
    }
    return t;
}

// Stores value under name in the table kept under key, making the table on first use.
kernel_err store_in_table(void *x, symbol *key, long slots, symbol *name, t_object *value)
{
    // The slots argument counts only when this call makes the table; an existing one is used as it
    // is. On failure value has not been taken over and remains the caller's to free.
    t_object *t = nullptr;
    object_obex_lookup(x, key, &t);
    if (!t && !(t = reinterpret_cast<t_object *>(stored_table_new(x, key, slots))))
        return KERNEL_ERR_GENERIC;
    return hashtab_store(reinterpret_cast<t_hashtab *>(t), name, value);
}

// Runs drop on the object's own attribute table, when it has one.
template <typename Drop>
kernel_err drop_own_attr(void *x, symbol *attrname, Drop drop)
{
    // Success means only that a table was there for drop to work on. A name missing from it is not
    // reported, unlike drop_method below, which returns the table's own answer.
    if (!x || !attrname)
        return KERNEL_ERR_INVALID_PTR;
    t_hashtab *t = own_attributes(x);
    if (!t)
        return KERNEL_ERR_GENERIC;
    drop(t);
    return KERNEL_ERR_NONE;
}

// Applies drop (delete or chuck) to name in the object's method table.
kernel_err drop_method(void *x, symbol *methodname, kernel_err (*drop)(t_hashtab *, symbol *))
{
    if (!x || !methodname)
        return KERNEL_ERR_INVALID_PTR;
    t_object *t = nullptr;
    if (object_obex_lookup(x, syms().methods, &t) != KERNEL_ERR_NONE || !t)
        return KERNEL_ERR_GENERIC;
    return drop(reinterpret_cast<t_hashtab *>(t), methodname);
}

void print_attr_level(void *attr, void *x, int level);

struct PrintArgs {
    void *x;
    int level;
};

void print_attr_table(t_hashtab *table, void *x, int level)
{
    if (!table)
        return;
    long n = 0;
    symbol **keys = nullptr;
    // The key array is a separate copy that has to be freed here. Each key is looked up again, and
    // one that no longer gives a value is skipped.
    if (hashtab_getkeys(table, &n, &keys) != KERNEL_ERR_NONE || !keys)
        return;
    for (long i = 0; i < n; i++) {
        t_object *attr = nullptr;
        if (hashtab_lookup(table, keys[i], &attr) == KERNEL_ERR_NONE && attr)
            print_attr_level(attr, x, level);
    }
    sysmem_freeptr(keys);
}

void print_attr_level(void *attr, void *x, int level)
{
    std::string indent(size_t(level) * 5, ' ');
    symbol *name = attr_name(attr);
    auto *type = static_cast<symbol *>(object_method(attr, syms().gettype));
    std::string line = indent + "attribute: name=" + (name ? name->name : "") +
                       " type=" + (type && type->name && *type->name ? type->name : "undefined");
    if (x && name) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(x, name, &ac, &av) == KERNEL_ERR_NONE && av) {
            if (ac > 0) {
                std::vector<char> text(4096);
                // The count is capped at 32767 because atoms_totext takes it as a short, and the
                // text is limited to the 4096 bytes of the buffer.
                atoms_totext(text.data(), short(ac > 32767 ? 32767 : ac), av, long(text.size()));
                line += " value=";
                line += text.data();
            }
            sysmem_freeptr(av);
        }
    }
    line += "\n";
    cpost("%s", line.c_str());
    // An attribute can have attributes of its own, so they are printed the same way with attr as
    // the object. Each level adds five spaces of indent: level 1 starts at column 5, level 2 at
    // column 10.
    print_attr_table(own_attributes(attr), attr, level + 1);
}

} // namespace

extern "C" {

// ---- obex management ----

t_hashtab *obex_new(void) { return kiv::obex::obex_make(false); }

} // extern "C"

// With withSlots the block also holds room for one pending attribute and the slot array, in the
// layout that pending_room measures; otherwise it holds the table and record alone. The result is
// not attached to any object, and the caller must attach it or pass it to obex_free.
t_hashtab *kiv::obex::obex_make(bool withSlots)
{
    // The table of 3 slots hashtab_new would make, with the record carved
    // from its block: one block, and the record beside the table that leads
    // to it. Only obex_free lets the record go, and the table's block with it.
    if (!g_hashtab_class)
        hashtab_initclass();
    t_hashtab *h;
    if (withSlots) {
        // With room for an attribute made later (see addattr_longs_later).
        h = hashtab_new_inline_internal(3, sizeof(t_obexrecord) + sizeof(PendingAttr));
    } else {
        h = static_cast<t_hashtab *>(object_alloc_extra(g_hashtab_class, sizeof(t_obexrecord)));
        if (h) {
            // object_alloc_extra does not go through the table's own constructor, so its fields
            // are set by hand. slots stays null until a first key is stored, which obex_free uses
            // to skip its key removal.
            h->slotcount = 3;
            h->slots = nullptr;
            h->readonly = 0;
            h->flags = 0;
        }
    }
    if (!h)
        return nullptr;
    auto *r = carved_record(h);
    // Zeroing leaves the record's pointers null and its flags clear. notify and refcount are the
    // two members that start with another value.
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->notify = OBEX_NOTIFY_UNSET;
    r->refcount = 1;
    h->reserved = r;
    return h;
}

extern "C" {

t_obexrecord *obex_record(t_hashtab *obex) { return shown_record(obex); }

void obex_free(t_hashtab *obex)
{
    if (!is_object(obex))
        return;
    // A pending attribute nobody saw is not made just to be freed.
    __atomic_fetch_and(&obex->flags, ~HASHTAB_FLAGS_PRIVATE, __ATOMIC_ACQ_REL);
    // A table that never held a key has no slots yet: nothing to take out.
    if (__atomic_load_n(&obex->slots, __ATOMIC_ACQUIRE)) {
        const Syms &s = syms();
        // These values belong to others. Chucking removes a key without freeing its value, so the
        // object_free below cannot take them along with the table.
        hashtab_chuckkey(obex, s.dumpout);
        hashtab_chuckkey(obex, s.poundP);
        hashtab_chuckkey(obex, s.poundB);
    }
    if (obex->reserved) {
        // A carved record is part of the table's own block and goes with it; handing it to
        // sysmem_freeptr would pass a pointer into the middle of an allocation.
        if (obex->reserved != carved_record(obex))
            sysmem_freeptr(obex->reserved); // a record someone gave the table
        obex->reserved = nullptr;
    }
    object_free(obex);
}

// Returns the table without settling a waiting attribute. Code that goes on to read the attribute
// table must use settled_record or own_attributes.
t_hashtab *object_obex_get(void *x)
{
    if (!is_object(x))
        return nullptr;
    auto *o = static_cast<t_object *>(x);
    return obex_of(o, kiv::objsys::messlist_class(o->o_messlist));
}

// Unlike object_obex_get, this hands out the record, so the obex is marked as shown and any
// waiting attribute is made before the return.
t_obexrecord *object_obex_record(void *x)
{
    if (!is_object(x))
        return nullptr;
    auto *o = static_cast<t_object *>(x);
    return shown_record(obex_of(o, kiv::objsys::messlist_class(o->o_messlist)));
}

// Only the pointer is replaced: the previous obex is not freed, and a caller that drops it must
// have kept its own pointer to it, as object_obex_free_internal does.
kernel_err object_obex_set(void *x, t_hashtab *obex)
{
    t_class *c = nullptr;
    switch (obex_where(x, &c)) {
    case Where::Field:
        *obex_field(x, c) = obex;
        return KERNEL_ERR_NONE;
    case Where::InletList:
        return store_in_inlet_list(x, obex);
    default:
        return KERNEL_ERR_GENERIC;
    }
}

// Looks at the inlet list whatever the class's offset says, so for a class that keeps its obex in
// a field it does not give the same answer as object_obex_get.
t_hashtab *object_obex_get_sneaky(void *x)
{
    t_class *c = nullptr;
    if (!is_object(x) || !(c = object_class(x)) || c->c_tiny)
        return nullptr;
    t_obex_container *first = first_inlet_record(x);
    return first ? first->obex : nullptr;
}

kernel_err object_obex_set_sneaky(void *x, t_hashtab *obex)
{
    t_class *c = nullptr;
    if (!is_object(x) || !(c = object_class(x)) || c->c_tiny)
        return KERNEL_ERR_GENERIC;
    t_obex_container *first = first_inlet_record(x);
    // A different obex is refused, as replacing the pointer would lose the one already there.
    // Storing the same obex again passes, and so does null, which clears it.
    if (obex && first && first->obex && first->obex != obex) {
        kiv_error("object_obex_set_sneaky: already existing outlet object %s for %s",
                  object_classname(first->obex)->name, object_classname(x)->name);
        return KERNEL_ERR_GENERIC;
    }
    return store_in_inlet_list(x, obex);
}

t_hashtab *object_obex_enforce(void *x) { return kiv::obex::enforce(x, false); }

} // extern "C"

t_hashtab *kiv::obex::enforce(void *x, bool withSlots)
{
    t_class *c = nullptr;
    if (obex_where(x, &c) == Where::None)
        return nullptr;
    // withSlots has an effect only when an obex is made here; an existing one is returned in the
    // form it already has.
    if (t_hashtab *o = obex_of(static_cast<t_object *>(x), c))
        return o;
    t_hashtab *o = obex_make(withSlots);
    if (!o)
        return nullptr;
    if (object_obex_set(x, o) != KERNEL_ERR_NONE) {
        obex_free(o);
        return nullptr;
    }
    return o;
}

kernel_err kiv::obex::addattr_longs_later(void *x, symbol *name, long ac, t_atom *av)
{
    static symbol *const s_long = gensym("long");
    bool later = name && ac == 3 && av;
    // Only three atoms that are all A_LONG can wait, since PendingAttr keeps plain longs and
    // make_pending rebuilds them as such. With ac 4, or a float among the three, the attribute is
    // made at once by the last line.
    for (long i = 0; later && i < ac; i++)
        later = av[i].a_type == A_LONG;
    t_class *c = nullptr;
    t_hashtab *obex = later && obex_where(x, &c) != Where::None ? obex_of(static_cast<t_object *>(x), c) : nullptr;
    t_obexrecord *r = obex ? record_of(obex) : nullptr;
    // Nobody could hear of it now: x neither hears itself nor has clients
    // (nor is the object of a box, which hears it), nobody observes its
    // obex, and nobody holds its record to read later.
    if (r && !r->attributes && !(__atomic_load_n(&obex->flags, __ATOMIC_ACQUIRE) & HASHTAB_FLAGS_HIDDEN) &&
        !(__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & (OBEX_FLAG_AUTOSTIMULATE | OBEX_FLAG_HAS_CLIENTS)) &&
        !((c->c_flags & class_flag_box) && !(c->c_flags & class_flag_ui)) && !has_obex(&obex->ob)) {
        if (PendingAttr *p = pending_room(obex)) {
            p->name = name;
            for (int i = 0; i < 3; i++)
                p->v[i] = av[i].a_w.w_long;
            // Raised after the name and values are written, with release order, so a thread that
            // sees the flag through an acquiring load also sees the complete values.
            __atomic_fetch_or(&obex->flags, HASHTAB_FLAG_PENDING, __ATOMIC_RELEASE);
            return KERNEL_ERR_NONE;
        }
    }
    return object_addattr_atoms(x, name ? name->name : nullptr, s_long, 0, ac, av);
}

void kiv::obex::settle_pending(t_hashtab *obex)
{
    for (;;) {
        // The flags are read afresh on each turn: after a lost exchange another thread may be
        // building, or may have finished already.
        t_atom_long f = __atomic_load_n(&obex->flags, __ATOMIC_ACQUIRE);
        if (f & HASHTAB_FLAG_PENDING) {
            // One thread makes it; others calling meanwhile wait for it.
            if (!__atomic_compare_exchange_n(&obex->flags, &f, (f & ~HASHTAB_FLAG_PENDING) | HASHTAB_FLAG_BUILDING,
                                             false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                continue;
            make_pending(obex);
            // The release order publishes the new table along with the cleared flag, so a waiting
            // thread that then returns finds it in the record.
            __atomic_fetch_and(&obex->flags, ~HASHTAB_FLAG_BUILDING, __ATOMIC_RELEASE);
            return;
        }
        if (!(f & HASHTAB_FLAG_BUILDING))
            return;
        std::this_thread::yield();
    }
}

extern "C" {

void object_obex_free_internal(void *x)
{
    t_hashtab *obex = object_obex_get(x);
    if (!obex)
        return;
    if (!is_object(obex)) {
        kiv::posting::cpostError("object_obex_free: %lx: bad obex object\n", (unsigned long)(uintptr_t)obex);
        return;
    }
    // The order matters: the registry is told while the object still has its obex, then the
    // pointer is cleared, and only then is the table freed. Code called while the table's values
    // are freed finds no obex on x instead of one half gone.
    kiv::obex::registry_forget_client(static_cast<t_object *>(x));
    object_obex_set(x, nullptr);
    obex_free(obex);
    // A container that only carried the obex goes with it.
    t_class *c = nullptr;
    if (obex_where(x, &c) == Where::InletList) {
        // The head may be an ordinary inlet that merely carried the pointer. Such an inlet stays
        // with the object, and only a real container is freed.
        t_obex_container *first = first_inlet_record(x);
        if (first && is_container(first))
            object_free(first);
    }
}

// Does nothing when called: the freeing is done by object_obex_free_internal.
void object_obex_free(void *) {}

kernel_err obex_container_init(void)
{
    if (g_obex_container_class)
        return KERNEL_ERR_NONE;
    t_class *c = class_new("obex_container", nullptr, fn_cast<method>(obex_container_free),
                           long(sizeof(t_obex_container)), nullptr, 0);
    if (!c)
        return KERNEL_ERR_GENERIC;
    // A tiny class with a negative offset makes obex_where answer None for containers. Without
    // that, giving a container an obex could mean making another container to hold it.
    c->c_tiny = 1;
    c->c_obexoffset = -1;
    class_register(syms().nobox, c);
    g_obex_container_class = c;
    return KERNEL_ERR_NONE;
}

t_obex_container *obex_container_new(t_object *owner)
{
    if (!g_obex_container_class)
        obex_container_init();
    if (!g_obex_container_class || !is_object(owner))
        return nullptr;
    auto *c = static_cast<t_obex_container *>(object_alloc(g_obex_container_class));
    if (!c)
        return nullptr;
    c->destination = nullptr;
    c->owner = owner;
    c->type = nullptr;
    c->fn = nullptr;
    c->reverse = nullptr;
    c->flags = 0;
    c->obex = nullptr;
    // The new container becomes the head and the former head its next record, because lookups read
    // only the first record of the list.
    c->next = owner->o_inlet;
    owner->o_inlet = reinterpret_cast<struct inlet *>(c);
    return c;
}

// ---- Keyed store ----

kernel_err object_obex_lookup(void *x, symbol *key, t_object **val)
{
    if (!x || !val)
        return KERNEL_ERR_GENERIC;
    *val = nullptr;
    if (!is_object(x))
        return KERNEL_ERR_GENERIC;
    auto *o = static_cast<t_object *>(x);
    t_hashtab *obex = obex_of(o, kiv::objsys::messlist_class(o->o_messlist));
    t_obexrecord *r = record_of(obex);
    if (!r)
        return KERNEL_ERR_GENERIC;
    // Keys with a record field are answered from the record alone. An unset one returns success
    // with a null value, so callers must test the value as well as the error code.
    t_object **field = nullptr;
    if (fixed_field(r, key, &field)) {
        // Only the attributes key forces a waiting attribute to be made; looking up "#B", for
        // instance, leaves it waiting.
        if (key == syms().attributes && is_pending(obex))
            settle_pending(obex);
        *val = *field;
        return KERNEL_ERR_NONE;
    }
    return hashtab_lookup(obex, key, val);
}

kernel_err object_obex_lookupsym(void *x, symbol *key, symbol **val) { return lookup_as(x, key, val); }
kernel_err object_obex_lookuplong(void *x, symbol *key, t_atom_long *val) { return lookup_as(x, key, val); }

kernel_err object_obex_storeflags(void *x, symbol *key, t_object *val, long flags)
{
    if (!x || !key)
        return KERNEL_ERR_GENERIC;
    t_hashtab *obex = object_obex_enforce(x);
    t_obexrecord *r = record_of(obex);
    if (!r)
        return KERNEL_ERR_GENERIC;
    // The table is written before the record, so when the table refuses the value the record field
    // keeps its old one. For "#P", "#B" and "#S" the table is skipped and flags has no effect.
    if (!kept_out_of_table(key)) {
        kernel_err e = hashtab_storeflags(obex, key, val, flags);
        if (e != KERNEL_ERR_NONE)
            return e;
    }
    t_object **field = nullptr;
    if (fixed_field(r, key, &field))
        *field = val;
    return KERNEL_ERR_NONE;
}

kernel_err object_obex_store(void *x, symbol *key, t_object *val) { return object_obex_storeflags(x, key, val, 0); }

kernel_err object_obex_storesym(void *x, symbol *key, symbol *val)
{
    // The symbol travels in a t_object pointer, and OBJ_FLAG_DATA marks it as plain data so the
    // table does not free it as an object. object_obex_storelong does the same with an integer.
    return object_obex_storeflags(x, key, reinterpret_cast<t_object *>(val), OBJ_FLAG_DATA);
}

kernel_err object_obex_storelong(void *x, symbol *key, t_atom_long val)
{
    return object_obex_storeflags(x, key, reinterpret_cast<t_object *>(intptr_t(val)), OBJ_FLAG_DATA);
}

kernel_err object_obex_chuck(void *x, symbol *key)
{
    t_hashtab *obex = object_obex_get(x);
    // Settling comes first so that chucking the attributes key removes a table that exists,
    // instead of having a waiting attribute create one afterwards. The value is not freed and
    // belongs to whoever still holds it.
    t_obexrecord *r = settled_record(obex);
    if (!r)
        return KERNEL_ERR_GENERIC;
    t_object **field = nullptr;
    if (fixed_field(r, key, &field))
        *field = nullptr;
    if (kept_out_of_table(key))
        return KERNEL_ERR_NONE;
    return hashtab_chuckkey(obex, key);
}

// ---- Flags ----

t_atom_long object_obex_flags_get(void *x)
{
    t_obexrecord *r = record_of_object(x);
    return r ? __atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) : 0;
}

kernel_err object_obex_flags_set(void *x, t_atom_long flags)
{
    t_obexrecord *r = record_of_object(x);
    if (!r)
        return KERNEL_ERR_GENERIC;
    // Replaces the whole word, so bits missing from flags are cleared. The setters below change a
    // single bit instead.
    __atomic_store_n(&r->flags, flags, __ATOMIC_RELEASE);
    return KERNEL_ERR_NONE;
}

t_atom_long object_obex_registered_get(void *x) { return object_obex_flags_get(x) & OBEX_FLAG_REGISTERED; }
// This setter and the one for clients fail on an object without an obex. The autostimulate and
// purge setters make one, even when on is 0.
kernel_err object_obex_registered_set(void *x, long on) { return flag_existing(x, OBEX_FLAG_REGISTERED, on); }
kernel_err object_obex_has_clients_set(void *x, long on) { return flag_existing(x, OBEX_FLAG_HAS_CLIENTS, on); }
kernel_err object_obex_autostimulate_set(void *x, long on) { return flag_enforced(x, OBEX_FLAG_AUTOSTIMULATE, on); }
kernel_err object_obex_needsschedpurge_set(void *x, long on)
{
    return flag_enforced(x, OBEX_FLAG_NEEDSCHEDPURGE, on);
}
kernel_err object_obex_needsqueuepurge_set(void *x, long on)
{
    return flag_enforced(x, OBEX_FLAG_NEEDSQUEUEPURGE, on);
}

// ---- Object attributes and methods ----

kernel_err object_addattr(void *x, t_object *attr)
{
    if (!x || !attr)
        return KERNEL_ERR_INVALID_PTR;
    symbol *name = attr_name(attr);
    if (!name)
        return KERNEL_ERR_INVALID_PTR;
    t_obexrecord *r = settled_record(object_obex_enforce(x));
    if (!r)
        return KERNEL_ERR_GENERIC;
    // The new table needs no assignment here: storing it under the attributes key also fills
    // r->attributes, which the next statement reads. It gets its first key at once, so its slots
    // are made in its own block.
    if (!r->attributes && !stored_table_new(x, syms().attributes, 3, true))
        return KERNEL_ERR_GENERIC;
    // On this and every earlier failure attr still belongs to the caller, as object_attrhash_apply
    // relies on when it frees a clone that was refused.
    kernel_err e = hashtab_store(r->attributes, name, attr);
    if (e != KERNEL_ERR_NONE)
        return e;
    // Sent after the store, so a listener that looks the attribute up finds it.
    object_notify(x, syms().attr_added, attr);
    return KERNEL_ERR_NONE;
}

kernel_err object_deleteattr(void *x, symbol *attrname)
{
    return drop_own_attr(x, attrname, [&](t_hashtab *t) {
        t_object *attr = nullptr;
        if (hashtab_lookup(t, attrname, &attr) == KERNEL_ERR_NONE && attr) {
            // The notification goes out before the deletion because it carries the attribute
            // itself, which must still exist while listeners use it.
            object_notify(x, syms().attr_deleted, attr);
            hashtab_delete(t, attrname);
        }
    });
}

kernel_err object_chuckattr(void *x, symbol *attrname)
{
    // Takes the attribute out without freeing it and without a notification, unlike
    // object_deleteattr.
    return drop_own_attr(x, attrname, [&](t_hashtab *t) { hashtab_chuckkey(t, attrname); });
}

kernel_err object_addmethod(void *x, method m, const char *name, ...)
{
    if (!x)
        return KERNEL_ERR_INVALID_PTR;
    if (!name)
        return KERNEL_ERR_INVALID_PTR;
    messlist entry{};
    entry.m_sym = gensym(name);
    entry.m_fun = m;
    va_list ap;
    va_start(ap, name);
    // Reads argument types up to the closing 0, seven at most: A_LONG, A_SYM, 0 fills the first
    // two places, and the zeroed entry ends the list after them.
    for (int i = 0; i < 7; i++) {
        int t = va_arg(ap, int);
        if (!t)
            break;
        entry.m_type[i] = char(t);
    }
    va_end(ap);
    t_method_object *mo = method_object_new_messlist(&entry);
    if (!mo)
        return KERNEL_ERR_GENERIC;
    t_object *sticky = nullptr;
    // Attributes kept under sticky_method are cloned onto the new method before it is stored, so
    // it is complete when others can find it.
    if (object_obex_lookup(x, syms().sticky_method, &sticky) == KERNEL_ERR_NONE && sticky)
        object_attrhash_apply(mo, reinterpret_cast<t_hashtab *>(sticky));
    kernel_err e = object_sticky(x, syms().methods, entry.m_sym, reinterpret_cast<t_object *>(mo));
    // The table did not take the method object, so it is freed here.
    if (e != KERNEL_ERR_NONE)
        object_free(mo);
    return e;
}

kernel_err object_addmethod_object(void *x, t_object *mo)
{
    if (!x || !mo)
        return KERNEL_ERR_INVALID_PTR;
    symbol *name = attr_name(mo);
    if (!name)
        return KERNEL_ERR_INVALID_PTR;
    // The 13 slots apply only if this call makes the methods table. When object_addmethod came
    // first, the table was made through object_sticky with 0.
    return store_in_table(x, syms().methods, 13, name, mo);
}

kernel_err object_deletemethod(void *x, symbol *methodname) { return drop_method(x, methodname, hashtab_delete); }
kernel_err object_chuckmethod(void *x, symbol *methodname) { return drop_method(x, methodname, hashtab_chuckkey); }

kernel_err object_sticky(void *x, symbol *stickykind, symbol *name, t_object *value)
{
    if (!x || !stickykind || !name || !value)
        return KERNEL_ERR_INVALID_PTR;
    return store_in_table(x, stickykind, 0, name, value);
}

kernel_err object_sticky_clear(void *x, symbol *stickykind, symbol *name)
{
    t_object *t = nullptr;
    if (!stickykind || object_obex_lookup(x, stickykind, &t) != KERNEL_ERR_NONE || !t)
        return KERNEL_ERR_GENERIC;
    // A single name removes one entry. A null name or "all" falls through to deleting the whole
    // table from the obex, and the next object_sticky makes a new one.
    if (name && name != syms().all)
        return hashtab_delete(reinterpret_cast<t_hashtab *>(t), name);
    return hashtab_delete(object_obex_get(x), stickykind);
}

kernel_err object_attrhash_apply(void *x, t_hashtab *attrhash)
{
    if (!x || !attrhash)
        return KERNEL_ERR_INVALID_PTR;
    long n = 0;
    symbol **keys = nullptr;
    // A table whose keys cannot be read counts as nothing to apply, which is reported as success.
    if (hashtab_getkeys(attrhash, &n, &keys) != KERNEL_ERR_NONE)
        return KERNEL_ERR_NONE;
    for (long i = 0; i < n; i++) {
        t_object *attr = nullptr;
        if (hashtab_lookup(attrhash, keys[i], &attr) != KERNEL_ERR_NONE || !attr)
            continue;
        // x gets its own clone, since the original stays in attrhash for later use. A clone that x
        // refuses is freed and the loop goes on, so one failure does not stop the other
        // attributes.
        auto *copy = static_cast<t_object *>(object_clone(attr));
        if (copy && object_addattr(x, copy) != KERNEL_ERR_NONE)
            object_free(copy);
    }
    if (keys)
        sysmem_freeptr(keys);
    return KERNEL_ERR_NONE;
}

// ---- Attribute access ----

void *object_attr_get(void *x, symbol *attrname)
{
    if (!is_object(x) || !attrname)
        return nullptr;
    // The class is found once, for the obex and for the class's own table:
    // loading asks this dozens of times per box.
    t_class *c = nullptr;
    t_hashtab *obex = nullptr;
    // Reads the obex pointer directly here, since obex_where has already found the class and
    // calling object_obex_get would find it again.
    switch (obex_where(x, &c)) {
    case Where::Field:
        obex = *obex_field(x, c);
        break;
    case Where::InletList:
        if (t_obex_container *first = first_inlet_record(x))
            obex = first->obex;
        break;
    default:
        break;
    }
    t_obexrecord *r = obex ? record_of(obex) : nullptr;
    t_hashtab *own = nullptr;
    if (r && __builtin_expect(is_pending(obex), 0)) {
        // Until it is made (maybe now, on another thread) the object's
        // table holds nothing but the waiting attribute.
        if (pending_of(obex)->name == attrname) {
            settle_pending(obex);
            own = r->attributes;
        }
    } else if (r) {
        own = r->attributes;
    }
    // The object's own attribute hides a class attribute of the same name, and the hook is asked
    // only when both tables miss.
    if (own)
        if (t_object *attr = hashtab_find_internal(own, attrname))
            return attr;
    if (!c)
        return nullptr;
    if (c->c_attributes)
        if (t_object *attr = hashtab_find_internal(c->c_attributes, attrname))
            return attr;
    if (method hook = class_hook(x, c, &c->c_attr_get, syms().attr_get))
        return hook(x, attrname);
    return nullptr;
}

void *object_attr_gettarget(void *x, symbol *attrname)
{
    t_class *c = is_object(x) ? kiv::objsys::messlist_class(static_cast<t_object *>(x)->o_messlist) : nullptr;
    if (!c)
        return x;
    // Without a hook the attribute's value lives in x itself. A hook may name another object,
    // which the accessors are then called on.
    if (method hook = class_hook(x, c, &c->c_attr_gettarget, syms().attr_gettarget))
        return hook(x, attrname);
    return x;
}

kernel_err object_attr_getnames(void *x, long *argc, symbol ***argv)
{
    if (!is_object(x) || !argc || !argv)
        return KERNEL_ERR_INVALID_PTR;
    t_class *c = object_class(x);
    // Returns success before argc and argv are written, so the caller has to set them to 0 and
    // null beforehand.
    if (!c || (c->c_flags & class_flag_no_attributes))
        return KERNEL_ERR_NONE;
    // A class with this hook answers entirely by itself, and neither table is read.
    if (method hook = class_hook(x, c, &c->c_attr_getnames, syms().attr_getnames))
        return kernel_err(t_atom_long(hook(x, argc, argv)));
    std::vector<symbol *> names;
    long n = 0;
    symbol **keys = nullptr;
    if (c->c_attributes && hashtab_getkeys(c->c_attributes, &n, &keys) == KERNEL_ERR_NONE && keys) {
        names.assign(keys, keys + n);
        sysmem_freeptr(keys);
    }
    n = 0;
    keys = nullptr;
    if (t_hashtab *own = own_attributes(x); own && hashtab_getkeys(own, &n, &keys) == KERNEL_ERR_NONE && keys) {
        for (long i = 0; i < n; i++) {
            t_object *dummy = nullptr;
            // An own attribute that shares its name with a class attribute is listed once: class
            // names a, b and own names b, c give a, b, c.
            if (!(c->c_attributes && hashtab_lookup(c->c_attributes, keys[i], &dummy) == KERNEL_ERR_NONE))
                names.push_back(keys[i]);
        }
        sysmem_freeptr(keys);
    }
    *argc = 0;
    *argv = nullptr;
    if (names.empty())
        return KERNEL_ERR_NONE;
    // The result is allocated with sysmem_newptr and belongs to the caller, who frees it with
    // sysmem_freeptr. With no names there is no array, and the call succeeds with a count of 0.
    auto *out = reinterpret_cast<symbol **>(sysmem_newptr(names.size() * sizeof(symbol *)));
    if (!out)
        return KERNEL_ERR_OUT_OF_MEM;
    std::memcpy(out, names.data(), names.size() * sizeof(symbol *));
    *argc = long(names.size());
    *argv = out;
    return KERNEL_ERR_NONE;
}

method class_attr_method(t_class *c, symbol *methodname, void **attr, long *get)
{
    if (get)
        *get = 0;
    if (attr)
        *attr = nullptr;
    if (!c || !methodname || !c->c_attributes)
        return nullptr;
    return attr_method_in(c->c_attributes, methodname, attr, get);
}

method object_attr_method(void *x, symbol *methodname, void **attr, long *get)
{
    if (get)
        *get = 0;
    if (attr)
        *attr = nullptr;
    if (!is_object(x) || !methodname)
        return nullptr;
    t_class *c = object_class(x);
    if (!c || (c->c_flags & class_flag_no_attributes))
        return nullptr;
    // The class table is tried before the object's own, the reverse of object_attr_get. If both
    // have foo, "getfoo" gives the class attribute's getter.
    if (method m = class_attr_method(c, methodname, attr, get))
        return m;
    t_hashtab *own = own_attributes(x);
    if (!own)
        return nullptr;
    return attr_method_in(own, methodname, attr, get);
}

kernel_err object_attr_getvalueof(void *x, symbol *attrname, long *argc, t_atom **argv)
{
    if (!is_object(x) || !attrname || !argc || !argv)
        return KERNEL_ERR_GENERIC;
    void *owner = nullptr;
    void *attr = find_attr(x, attrname, &owner);
    if (!attr)
        return KERNEL_ERR_GENERIC;
    // The target is asked of owner rather than x, because the attribute may have been found in the
    // object inside a box. The getter then receives the target as its object.
    void *target = object_attr_gettarget(owner, attrname);
    auto getter = fn_cast<t_getter>(accessor(attr, syms().get));
    if (!getter)
        return KERNEL_ERR_GENERIC;
    return kernel_err(getter(target, attr, argc, argv));
}

kernel_err object_attr_setvalueof(void *x, symbol *attrname, long argc, t_atom *argv)
{
    if (!is_object(x) || !attrname)
        return KERNEL_ERR_GENERIC;
    void *owner = nullptr;
    void *attr = find_attr(x, attrname, &owner);
    if (!attr)
        return KERNEL_ERR_GENERIC;
    return kiv::attr::setvalueof_found(x, owner, attr, attrname, argc, argv);
}

} // extern "C"

kernel_err kiv::attr::setvalueof_found(void *x, void *owner, void *attr, symbol *attrname, long argc, t_atom *argv)
{
    void *target = object_attr_gettarget(owner, attrname);
    method m = nullptr;
    // The setter is taken from storage when the attribute has one there; otherwise accessor finds
    // it, by message if need be.
    if (!kiv::attr::storage_setter(attr, &m))
        m = accessor(attr, syms().set);
    auto setter = fn_cast<t_setter>(m);
    if (!setter)
        return KERNEL_ERR_GENERIC;
    auto result = kernel_err(setter(target, attr, argc, argv));
    // x is notified in both cases, so for an attribute found inside a box the box announces the
    // change. When x has the attribute itself but the value lives in another target, that target
    // is notified as well. The setter's result does not affect either message.
    if (owner != x) {
        object_notify(x, syms().attr_modified, attr);
    } else {
        object_notify(x, syms().attr_modified, attr);
        if (target && target != x)
            object_notify(target, syms().attr_modified, attr);
    }
    return result;
}

extern "C" {

kernel_err object_attr_touch(void *x, symbol *attrname)
{
    void *attr = object_attr_get(x, attrname);
    if (!attr)
        return KERNEL_ERR_GENERIC;
    // Sends the same notification as a write but calls no setter, so listeners read the value
    // again although it was not set here.
    object_notify(x, syms().attr_modified, attr);
    return KERNEL_ERR_NONE;
}

kernel_err object_attr_touch_parse(void *x, const char *attrnames)
{
    if (!x || !attrnames)
        return KERNEL_ERR_GENERIC;
    std::vector<t_atom> av(256);
    short ac = 0;
    text_toatoms(attrnames, &ac, av.data(), long(av.size()));
    // Only symbols are touched and other atoms are passed over: "foo 3 bar" touches foo and bar.
    // The atom array has room for 256.
    for (short i = 0; i < ac; i++)
        if (av[size_t(i)].a_type == A_SYM)
            object_attr_touch(x, av[size_t(i)].a_w.w_sym);
    return KERNEL_ERR_GENERIC;
}

long object_attr_usercanget(void *x, symbol *attrname)
{
    void *attr = object_attr_get(x, attrname);
    return attr ? long(t_atom_long(object_method(attr, syms().usercanget))) : 0;
}

long object_attr_usercanset(void *x, symbol *attrname)
{
    void *attr = object_attr_get(x, attrname);
    return attr ? long(t_atom_long(object_method(attr, syms().usercanset))) : 0;
}

kernel_err object_attr_dumpout(void *x, symbol *s, long, t_atom *)
{
    symbol *name = name_after_get(s);
    if (!name)
        return KERNEL_ERR_GENERIC;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, name, &ac, &av) != KERNEL_ERR_NONE || !av) {
        if (av)
            sysmem_freeptr(av);
        return KERNEL_ERR_GENERIC;
    }
    // "getfoo" sends dumpout with the name foo and its values. The count is passed as a
    // pointer-sized argument because object_method takes its arguments that way. The atoms are
    // freed afterwards, so the receiver must copy what it wants to keep.
    object_method(x, syms().dumpout, name, reinterpret_cast<void *>(intptr_t(ac)), av);
    sysmem_freeptr(av);
    return KERNEL_ERR_NONE;
}

void *object_attr_getdump(void *x, symbol *s, long, t_atom *)
{
    method dump = object_getmethod(x, syms().dumpout);
    // Checked before the value is fetched, so an object that has no dumpout method does not pay
    // for running the getter.
    if (!dump || dump == fn_cast<method>(method_false))
        return nullptr;
    symbol *name = name_after_get(s);
    if (!name)
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, name, &ac, &av) == KERNEL_ERR_NONE)
        dump(x, name, ac, av);
    // The getter may have allocated atoms even when it reported an error, so they are freed in
    // either case.
    if (av)
        sysmem_freeptr(av);
    return nullptr;
}

kernel_err attr_typedfun_set(void *x, void *attr, long argc, t_atom *argv)
{
    if (!attr)
        return KERNEL_ERR_INVALID_PTR;
    long ac = 0;
    t_atom *av = nullptr;
    t_object *mo = nullptr;
    // The attribute's own typedfun attribute must hold an object atom in first place; anything
    // else leaves mo null, which the check below rejects.
    if (object_attr_getvalueof(attr, syms().typedfun, &ac, &av) == KERNEL_ERR_NONE && av && ac > 0 &&
        av[0].a_type == A_OBJ)
        mo = av[0].a_w.w_obj;
    // mo was already copied out of the array, so the array can go before the method is called.
    if (av)
        sysmem_freeptr(av);
    if (!is_object(mo)) {
        kiv_error("attr_typedfun_set: no method object");
        return KERNEL_ERR_NONE;
    }
    messlist *m = method_object_getmesslist(reinterpret_cast<t_method_object *>(mo));
    object_method_typedfun(x, m, m ? m->m_sym : nullptr, argc, argv, nullptr);
    return KERNEL_ERR_NONE;
}

void object_print_attrs(void *x)
{
    t_class *c = is_object(x) ? object_class(x) : nullptr;
    cpost("OBJECT: ptr=%p class=%s\n", x, c && c->c_sym ? c->c_sym->name : "undefined");
    cpost("     OBJECT LOCAL ATTRIBUTES:\n");
    // Own attributes come before class attributes, and x is passed along so that each line can
    // show the current value in x.
    print_attr_table(own_attributes(x), x, 1);
    cpost("     CLASS ATTRIBUTES:\n");
    if (c)
        print_attr_table(c->c_attributes, x, 1);
}

void object_print_attr(void *entry, void *x)
{
    auto *e = static_cast<t_hashtab_entry *>(entry);
    // A table entry can also hold plain data, such as a stored symbol or long, which must not be
    // printed as an attribute.
    if (e && is_object(e->value))
        print_attr_level(e->value, x, 1);
}

} // extern "C"
