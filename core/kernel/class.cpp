// Class records, method lists and class namespaces.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/kernel/hashtab_internal.h"
#include "core/kernel/methodscan.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/defaults.h"
#include "core/app/externals_internal.h"
#include "kiv/legacy.h"
#include "kiv/argdict.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using namespace kiv::objsys;

namespace {

std::atomic<_hashtab *> s_classNamespaces{nullptr};
std::mutex s_namespaceMutex; // get-or-make of namespace tables, duplicate check + store

thread_local t_class *t_inheritance = nullptr;

// Every class made at start-up gets a table of extras and most get a table
// of method objects: slot counts sized for what they hold (a few extras, a
// few dozen methods) keep the default's 59-slot array and a slot list per
// key out of each. Neither table is listed in an order anyone sees, and
// look-ups of methods go through the list's index.
constexpr long kExtraSlots = 7;
constexpr long kMethodSlots = 17;

t_hashtab *extra_table(t_class *c, symbol *kind, bool make)
{
    t_object *t = nullptr;
    if (c->c_extra && hashtab_lookup(c->c_extra, kind, &t) == 0 && t)
        return reinterpret_cast<t_hashtab *>(t);
    if (!make)
        return nullptr;
    t_hashtab *nt = hashtab_new(kind == syms().methods ? kMethodSlots : 0);
    if (!nt)
        return nullptr;
    if (class_extra_storeflags(c, kind, reinterpret_cast<t_object *>(nt), 0) != 0) {
        object_free(nt);
        return nullptr;
    }
    return nt;
}

// Up to seven type codes from a variable list ended by 0; a seventh is kept
// and reported.
long read_types(va_list ap, char *types)
{
    long n = 0;
    std::memset(types, 0, 8);
    for (;;) {
        int t = va_arg(ap, int);
        if (t == 0)
            break;
        types[n++] = static_cast<char>(t);
        if (n == 7) {
            bug("class_addmethod: too many args!");
            break;
        }
    }
    return n;
}

// Gives x a copy of each attribute in a class's sticky table, as
// object_attrhash_apply does, in one walk of the table: this runs for every
// method and attribute a class gets at start-up, and listing the keys first
// walked the slots twice and allocated the list.
void apply_sticky(t_object *x, t_hashtab *sticky)
{
    hashtab_funall(
        sticky,
        reinterpret_cast<method>(+[](t_hashtab_entry *e, t_object *target) -> void * {
            if (!e || !e->value)
                return nullptr;
            auto *copy = static_cast<t_object *>(object_clone(e->value));
            if (copy && object_addattr(target, copy) != KERNEL_ERR_NONE)
                object_free(copy);
            return nullptr;
        }),
        x);
}

bool is_suffix_file(const char *style)
{
    const char *f = std::strstr(style, "file");
    return f && std::strcmp(f, "file") == 0;
}

} // namespace

namespace kiv::objsys {

messlist *messlist_alloc(long capacity)
{
    if (capacity < 3)
        capacity = 3;
    if (capacity > INT32_MAX / 2)
        return nullptr;
    auto *block = static_cast<char *>(sysmem_newptrclear(sizeof(MessPrefix) + capacity * sizeof(messlist)));
    if (!block)
        return nullptr;
    auto *pre = new (block) MessPrefix;
    pre->capacity = static_cast<int32_t>(capacity);
    pre->pinned.store(0, std::memory_order_relaxed);
    pre->indexed.store(0, std::memory_order_relaxed);
    pre->adding.store(0, std::memory_order_relaxed);
    pre->index.store(nullptr, std::memory_order_relaxed);
    pre->retired = nullptr;
    pre->making.store(0, std::memory_order_relaxed);
    pre->unindexedLookups.store(0, std::memory_order_relaxed);
    return reinterpret_cast<messlist *>(block + sizeof(MessPrefix));
}

void messlist_free(messlist *list)
{
    if (!list)
        return;
    MessPrefix *pre = prefix_of(list);
    MethodIndex *ix = pre->index.load(std::memory_order_acquire);
    if (!ix) {
        ix = pre->retired;
    } else {
        // The published one leads the chain of those it replaced.
        ix->retired = pre->retired;
    }
    while (ix) {
        MethodIndex *next = ix->retired;
        sysmem_freeptr(ix);
        ix = next;
    }
    pre->~MessPrefix();
    sysmem_freeptr(pre);
}

namespace {
// Making and dropping indexes; look-ups never take it.
std::mutex s_indexMutex;
// Look-ups of a changed list that scan before one makes its index.
constexpr int32_t kScansBeforeIndex = 4;
} // namespace

MethodIndex *methodindex_make(t_class *c)
{
    std::lock_guard<std::mutex> lock(s_indexMutex);
    messlist *first = c->c_messlist;
    MessPrefix *pre = prefix_of(first - 1);
    if (MethodIndex *ix = pre->index.load(std::memory_order_acquire))
        return ix;
    if (pre->adding.load(std::memory_order_acquire) || (c->c_flags & class_flag_no_method_list))
        return nullptr;
    // Announced before the list is read: a change made meanwhile sees it
    // and drops what is published (methodindex_invalidate).
    pre->making.store(1, std::memory_order_seq_cst);
    struct Done {
        MessPrefix *pre;
        ~Done() { pre->making.store(0, std::memory_order_seq_cst); }
    } done{pre};
    const t_int64 count = __atomic_load_n(&c->c_messcount, __ATOMIC_ACQUIRE);
    // Entries whose method object the record's table holds answer as that
    // object's entry, as the table look-up does; others as the list's.
    const bool viaTable = c->c_methods && count >= 21;
    t_int64 n = 0;
    while (__atomic_load_n(&first[n].m_sym, __ATOMIC_ACQUIRE))
        n++;
    uint32_t bits = 4;
    while ((t_int64(1) << bits) < 2 * n)
        bits++;
    const size_t slots = size_t(1) << bits;
    auto *ix = reinterpret_cast<MethodIndex *>(
        sysmem_newptrclear(long(offsetof(MethodIndex, slots) + slots * sizeof(MethodIndex::Slot))));
    if (!ix)
        return nullptr;
    ix->owner = c;
    ix->covered = n + 2;
    ix->shift = 64 - bits;
    ix->mask = uint32_t(slots - 1);
    ix->viaTable = viaTable;
    for (t_int64 k = 0; k < n; k++) {
        symbol *sym = first[k].m_sym;
        messlist *entry = first + k;
        if (viaTable)
            if (t_object *mo = hashtab_find_internal(c->c_methods, sym))
                entry = &reinterpret_cast<t_method_object *>(mo)->messlist;
        size_t i = methodindex_slot(ix, sym);
        while (ix->slots[i].sym && ix->slots[i].sym != sym)
            i = (i + 1) & ix->mask;
        if (!ix->slots[i].sym) // the first of a selector listed twice answers, as a scan finds it
            ix->slots[i] = {sym, entry};
    }
    pre->index.store(ix, std::memory_order_seq_cst);
    return ix;
}

void methodindex_invalidate(messlist *list)
{
    MessPrefix *pre = prefix_of(list);
    pre->unindexedLookups.store(0, std::memory_order_relaxed);
    // The change is made: with no index published or being made, none can
    // miss it (a later one reads the list after this). Classes being
    // defined take this way, with no lock.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!pre->index.load(std::memory_order_seq_cst) && !pre->making.load(std::memory_order_seq_cst))
        return;
    std::lock_guard<std::mutex> lock(s_indexMutex);
    if (MethodIndex *ix = pre->index.exchange(nullptr, std::memory_order_acq_rel)) {
        ix->retired = pre->retired;
        pre->retired = ix;
    }
}

bool messlist_pinned(const messlist *list)
{
    return list && prefix_of(list)->pinned.load(std::memory_order_acquire);
}

_hashtab *class_namespace_table() { return s_classNamespaces.load(std::memory_order_acquire); }
void class_namespace_table_set(_hashtab *t) { s_classNamespaces.store(t, std::memory_order_release); }

const Syms &syms()
{
    static const Syms s = {
        gensym("box"), gensym("nobox"), gensym("classname"), gensym("free"), gensym("anything"),
        gensym("list"), gensym("int"), gensym("float"), gensym("get"), gensym("decorator"),
        gensym("getvalueof"), gensym("setvalueof"), gensym("getvalueof_ext"), gensym("setvalueof_ext"),
        gensym("attr_modified"), gensym("object_clone"), gensym("methods"), gensym("sticky_attr"),
        gensym("sticky_method"), gensym("typedwrapper"), gensym("adornments"), gensym("namespace"),
        gensym("filevolume"), gensym("getname"), gensym("usercanget"), gensym("usercanset"),
        gensym("class_stack"), gensym("#P"), gensym("#B"), gensym("patcher"), gensym("p"),
        gensym("nonmethod"), gensym("sendbox"), gensym("dumpout"), gensym(""), gensym("new"),
        gensym("stdargs"), gensym("all"), gensym("time"), gensym("#S"), gensym("parameter_enable"),
        gensym("g_mess_attr_getdump"), gensym("g_mess_attr_setvalueof"),
    };
    return s;
}

kernel_err class_addmethod_types(t_class *c, method m, symbol *s, const char *types, long ntypes)
{
    if (!c)
        return KERNEL_ERR_INVALID_PTR;
    messlist entry{};
    entry.m_sym = s;
    entry.m_fun = m;
    for (long i = 0; i < ntypes && i < 7; i++)
        entry.m_type[i] = types[i];

    // The prefix of a list this call appends to, while the entry has no method object stored yet.
    MessPrefix *adding = nullptr;
    if (!(c->c_flags & class_flag_no_method_list)) {
        if (!c->c_messlist)
            return KERNEL_ERR_GENERIC;
        messlist *base = c->c_messlist - 1; // entry 0: the header
        messlist *found = nullptr;
        for (messlist *e = base + 1; e->m_sym; e++)
            if (e->m_sym == s) {
                found = e;
                break;
            }
        if (found) {
            found->m_fun = m;
            std::memcpy(found->m_type, entry.m_type, 8);
        } else {
            long count = static_cast<long>(c->c_messcount); // header and terminator included
            MessPrefix *pre = prefix_of(base);
            if (count + 1 > pre->capacity) {
                if (pre->pinned.load(std::memory_order_acquire)) {
                    // Instances point into this list: moving it would leave them dangling.
                    bug("class_addmethod: %s: no room for %s once instances exist", c->c_sym->name, s->name);
                    return KERNEL_ERR_GENERIC;
                }
                messlist *grown = messlist_alloc(pre->capacity * 2);
                if (!grown)
                    return KERNEL_ERR_OUT_OF_MEM;
                std::memcpy(grown, base, count * sizeof(messlist));
                messlist_free(base);
                base = grown;
                c->c_messlist = base + 1;
            }
            // Fill the old terminator, publishing its selector last, so a
            // concurrent scan sees either the end or the whole entry.
            messlist *slot = base + count - 1;
            adding = prefix_of(base);
            adding->adding.fetch_add(1, std::memory_order_acq_rel);
            std::memset(base + count, 0, sizeof(messlist));
            slot->m_fun = m;
            std::memcpy(slot->m_type, entry.m_type, 8);
            __atomic_store_n(&slot->m_sym, s, __ATOMIC_RELEASE);
            __atomic_store_n(&c->c_messcount, count + 1, __ATOMIC_RELEASE);
        }
    }

    bool stored = false;
    t_method_object *mo = method_object_new_messlist(&entry);
    if (mo) {
        // One look-up of each table and one store: this runs for every
        // method of every class at start-up.
        const Syms &S = syms();
        t_hashtab *sticky = extra_table(c, S.sticky_method, false);
        t_hashtab *methods = extra_table(c, S.methods, false);
        if (sticky)
            apply_sticky(reinterpret_cast<t_object *>(mo), sticky);
        t_object *old = nullptr;
        // Only a subclass can override: it starts with its superclass's methods.
        if (c->c_superclass && methods && hashtab_lookup(methods, s, &old) == 0 && old) {
            t_hashtab *oldattrs = nullptr;
            if (t_obexrecord *rec = object_obex_record(old))
                oldattrs = rec->attributes;
            if (oldattrs)
                object_attrhash_apply(mo, oldattrs);
            object_obex_storelong(mo, gensym("overridden"), 1);
        }
        if (!methods && s)
            methods = extra_table(c, S.methods, true);
        if (!methods || !s || hashtab_store(methods, s, reinterpret_cast<t_object *>(mo)) != 0)
            object_free(mo);
        else
            stored = true;
    }
    // The list's index, made before this entry or its method object, is
    // dropped once both are in place.
    if (c->c_messlist && !(c->c_flags & class_flag_no_method_list))
        methodindex_invalidate(c->c_messlist - 1);
    if (adding) {
        if (!stored)
            adding->indexed.store(2, std::memory_order_release);
        adding->adding.fetch_sub(1, std::memory_order_acq_rel);
    }
    return KERNEL_ERR_NONE;
}

struct CommonAttrs {
    t_class *proto;
    std::atomic<long> holders; // the maker and each class given the set
};

namespace {
std::atomic<long> s_commonLive{0};
// The set each class's attribute table holds (an alias's record shares its
// class's table); copies made on a first change. Recursive: a
// copy is made under it, and making one may look attributes up.
std::recursive_mutex s_commonMutex;
std::unordered_map<t_hashtab *, CommonAttrs *> &commonHolders()
{
    static auto *m = new std::unordered_map<t_hashtab *, CommonAttrs *>;
    return *m;
}
} // namespace

CommonAttrs *commonattrs_new(t_class *proto)
{
    if (!proto || !proto->c_attributes)
        return nullptr;
    auto *set = new (std::nothrow) CommonAttrs{proto, {1}};
    if (set)
        s_commonLive.fetch_add(1, std::memory_order_acq_rel);
    return set;
}

void commonattrs_release(CommonAttrs *set)
{
    if (!set || set->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    class_free(set->proto);
    delete set;
    s_commonLive.fetch_sub(1, std::memory_order_acq_rel);
}

long commonattrs_live() { return s_commonLive.load(std::memory_order_acquire); }

bool class_addattrs_common(t_class *c, CommonAttrs *set)
{
    if (!c || !set || extra_table(c, syms().sticky_attr, false))
        return false;
    std::lock_guard<std::recursive_mutex> lock(s_commonMutex);
    auto &holders = commonHolders();
    if (c->c_attributes && holders.count(c->c_attributes))
        return false;
    if (!c->c_attributes && !(c->c_attributes = hashtab_new(0)))
        return false;
    long kc = 0;
    symbol **kv = nullptr;
    if (hashtab_getkeys(set->proto->c_attributes, &kc, &kv) != 0 || !kv)
        return false;
    try {
        holders.emplace(c->c_attributes, set);
    } catch (...) {
        sysmem_freeptr(kv);
        return false;
    }
    set->holders.fetch_add(1, std::memory_order_acq_rel);
    // In the set's own order, so that the table lists them as one made here
    // would. Held, never freed, by c's table: the set frees them.
    for (long i = 0; i < kc; i++)
        if (t_object *attr = hashtab_find_internal(set->proto->c_attributes, kv[i]))
            hashtab_storeflags(c->c_attributes, kv[i], attr, OBJ_FLAG_REF);
    sysmem_freeptr(kv);
    return true;
}

t_object *class_attr_find(t_class *c, symbol *name)
{
    return c && c->c_attributes && name ? hashtab_find_internal(c->c_attributes, name) : nullptr;
}

t_object *class_attr_own(t_class *c, symbol *name)
{
    if (!c || !c->c_attributes || !name)
        return nullptr;
    // Only the set's attributes stand in a class's table with this flag.
    t_hashtab_entry *entry = nullptr;
    if (hashtab_lookupentry(c->c_attributes, name, &entry) != 0 || !entry)
        return nullptr;
    if (!(entry->flags & OBJ_FLAG_REF) || !s_commonLive.load(std::memory_order_acquire))
        return entry->value;
    std::lock_guard<std::recursive_mutex> lock(s_commonMutex);
    auto &holders = commonHolders();
    auto it = holders.find(c->c_attributes);
    t_object *attr = class_attr_find(c, name);
    if (it == holders.end() || !attr || hashtab_find_internal(it->second->proto->c_attributes, name) != attr)
        return attr;
    auto *copy = static_cast<t_object *>(object_clone(attr));
    if (!copy)
        return nullptr;
    // The set's attribute stays with the set (and the other classes).
    if (hashtab_storeflags(c->c_attributes, name, copy, 0) != 0) {
        object_free(copy);
        return nullptr;
    }
    return copy;
}

} // namespace kiv::objsys

namespace {
// Calls fn(name) for each attribute name of the class; false when it has none to walk.
template <typename F>
bool each_attr_name(t_class *c, F &&fn)
{
    if (!c || !c->c_attributes)
        return false;
    long kc = 0;
    symbol **kv = nullptr;
    if (hashtab_getkeys(c->c_attributes, &kc, &kv) != 0 || !kv)
        return false;
    for (long i = 0; i < kc; i++)
        fn(kv[i]);
    sysmem_freeptr(kv);
    return true;
}
} // namespace

extern "C" {

t_class *class_new(const char *name, method mnew, method mfree, long size, method mmenu, short type, ...)
{
    try {
        if (!name)
            return nullptr;
        auto *c = reinterpret_cast<t_class *>(sysmem_newptrclear(sizeof(t_class)));
        if (!c)
            return nullptr;
        c->c_sym = c->c_filename = gensym(name);
        c->c_freefun = mfree;
        c->c_size = size;
        c->c_menufun = mmenu;

        auto *ne = reinterpret_cast<messlist *>(sysmem_newptrclear(sizeof(messlist)));
        if (!ne) {
            sysmem_freeptr(c);
            return nullptr;
        }
        ne->m_sym = c->c_sym;
        ne->m_fun = mnew;
        if (type) {
            ne->m_type[0] = static_cast<char>(type);
            va_list ap;
            va_start(ap, type);
            for (int i = 1; i < 6; i++) {
                short t = static_cast<short>(va_arg(ap, int));
                if (!t)
                    break;
                ne->m_type[i] = static_cast<char>(t);
            }
            va_end(ap);
        }
        ne->m_type[6] = ne->m_type[7] = 0;
        c->c_newmess = ne;

        messlist *list = messlist_alloc(8);
        if (!list) {
            post("class_new: could not allocate messlist handle");
            sysmem_freeptr(ne);
            sysmem_freeptr(c);
            return nullptr;
        }
        list[0].m_sym = reinterpret_cast<symbol *>(c);
        uint64_t tag = CLASS_OBEX_TAG;
        std::memcpy(list[0].m_type, &tag, 8);
        list[1].m_sym = syms().classname;
        list[1].m_fun = as_method(object_classname);
        list[1].m_type[0] = A_CANT;
        c->c_messlist = list + 1;
        c->c_messcount = 3;
        return c;
    } catch (...) {
        return nullptr;
    }
}

kernel_err class_addmethod(t_class *c, method m, const char *name, ...)
{
    if (!c || !name)
        return KERNEL_ERR_INVALID_PTR;
    char types[8];
    va_list ap;
    va_start(ap, name);
    long n = read_types(ap, types);
    va_end(ap);
    try {
        return class_addmethod_types(c, m, gensym(name), types, n);
    } catch (...) {
        return KERNEL_ERR_GENERIC;
    }
}

kernel_err class_addattr(t_class *c, t_object *attr)
{
    if (!c || !attr)
        return KERNEL_ERR_INVALID_PTR;
    auto *name = static_cast<symbol *>(object_method(attr, syms().getname));
    if (!name)
        return KERNEL_ERR_INVALID_PTR;
    if (!c->c_attributes) {
        c->c_attributes = hashtab_new(0);
        if (!c->c_attributes)
            return KERNEL_ERR_GENERIC;
    }
    if (t_hashtab *sticky = extra_table(c, syms().sticky_attr, false))
        apply_sticky(attr, sticky);
    return hashtab_store(c->c_attributes, name, attr);
}

kernel_err class_register(symbol *name_space, t_class *c)
{
    if (!c)
        return KERNEL_ERR_INVALID_PTR;
    if (!class_namespace_table())
        return KERNEL_ERR_GENERIC;
    const Syms &S = syms();
    if (!name_space)
        name_space = S.nobox;
    bool box = name_space == S.box;

    // A box class with its own value methods can be put in parameter mode.
    if (box && class_fastmess(c, S.getvalueof) && class_fastmess(c, S.setvalueof) &&
        !class_attr_get(c, S.parameter_enable)) {
        class_parameter_init(c);
        c->c_flags |= class_flag_parameter;
    }
    if (box && g_kiv_qnewobj && g_kiv_qnewobj->o_messlist && c->c_newmess) {
        if (messlist *legacy = getml(g_kiv_qnewobj, c->c_sym)) {
            for (int i = 0; i < 6; i++) {
                c->c_newmess->m_type[i] = legacy->m_type[i];
                if (!legacy->m_type[i])
                    break;
            }
        }
    }
    if (c->c_attributes) {
        class_buildprototype(c);
        hashtab_readonly(c->c_attributes, 1);
        if (box) {
            long kc = 0;
            symbol **kv = nullptr;
            if (hashtab_getkeys(c->c_attributes, &kc, &kv) == 0 && kv) {
                for (long i = 0; i < kc; i++) {
                    t_object *attr = nullptr;
                    hashtab_lookup(c->c_attributes, kv[i], &attr);
                    t_object *style = nullptr;
                    if (attr && object_obex_lookup(attr, gensym("style"), &style) == 0 && style &&
                        is_suffix_file(reinterpret_cast<symbol *>(style)->name)) {
                        class_extra_storeflags(c, gensym("file"), reinterpret_cast<t_object *>(kv[i]), 2);
                        break;
                    }
                }
                sysmem_freeptr(kv);
            }
        }
    }
    if (box) {
        c->c_flags |= class_flag_box;
        class_addmethod(c, as_method(object_sendbox), "sendbox", A_GIMME, 0);
    }
    if (c->c_extra) {
        if (t_hashtab *methods = extra_table(c, S.methods, false)) {
            hashtab_readonly(methods, 1);
            c->c_methods = methods;
            // Entries now answer as their method objects' (21 or more).
            if (c->c_messlist)
                methodindex_invalidate(c->c_messlist - 1);
        }
        hashtab_readonly(c->c_extra, 1);
    }
    return class_doregister(name_space, c);
}

kernel_err class_doregister(symbol *name_space, t_class *c)
{
    if (!c)
        return KERNEL_ERR_INVALID_PTR;
    const Syms &S = syms();
    if (!name_space)
        name_space = S.nobox;
    if (g_kiv_debug)
        post("registering class %s in %s", c->c_sym->name, name_space->name);
    t_hashtab *table = class_namespace_fromsym(name_space);
    if (!table)
        return KERNEL_ERR_GENERIC;
    {
        std::lock_guard<std::mutex> lock(s_namespaceMutex);
        t_object *existing = nullptr;
        if (hashtab_lookup(table, c->c_sym, &existing) == 0 && existing)
            return KERNEL_ERR_DUPLICATE;
        if (hashtab_storeflags(table, c->c_sym, reinterpret_cast<t_object *>(c), OBJ_FLAG_DATA) != 0)
            return KERNEL_ERR_GENERIC;
    }
    if (!(c->c_flags & class_flag_alias)) {
        t_object *old = nullptr;
        if (c->c_extra && hashtab_lookup(c->c_extra, S.name_space, &old) == 0 && old) {
            post("warning duplicate class registration for %s (was %s, registering %s)", c->c_sym->name,
                 reinterpret_cast<symbol *>(old)->name, name_space->name);
            hashtab_chuckkey(c->c_extra, S.name_space);
        }
        class_extra_storeflags(c, S.name_space, reinterpret_cast<t_object *>(name_space), OBJ_FLAG_DATA);
        if (short path = install_loadingpath())
            class_setpath(c, path);
    }
    return KERNEL_ERR_NONE;
}

kernel_err class_alias(t_class *c, symbol *aliasname)
{
    if (!c || !aliasname)
        return KERNEL_ERR_INVALID_PTR;
    auto *copy = reinterpret_cast<t_class *>(sysmem_newptr(sizeof(t_class)));
    if (!copy)
        return KERNEL_ERR_GENERIC;
    *copy = *c;
    copy->c_sym = aliasname;
    copy->c_flags |= class_flag_alias;
    messlist_pin(c->c_messlist - 1);
    kernel_err err = class_doregister((c->c_flags & class_flag_box) ? syms().box : syms().nobox, copy);
    if (err != 0)
        sysmem_freeptr(copy);
    return err;
}

kernel_err class_copy(symbol *src_name_space, symbol *src_classname, symbol *dst_name_space, symbol *dst_classname)
{
    t_class *c = class_findbyname(src_name_space, src_classname);
    if (!c)
        return KERNEL_ERR_GENERIC;
    auto *copy = reinterpret_cast<t_class *>(sysmem_newptr(sizeof(t_class)));
    if (!copy)
        return KERNEL_ERR_GENERIC;
    *copy = *c;
    bool wasbox = c->c_flags & class_flag_box;
    copy->c_flags &= ~static_cast<t_int64>(class_flag_box);
    copy->c_flags |= class_flag_alias;
    copy->c_sym = dst_classname ? dst_classname : src_classname;
    messlist_pin(c->c_messlist - 1);
    kernel_err err = class_register(dst_name_space ? dst_name_space : src_name_space, copy);
    if (wasbox)
        copy->c_flags |= class_flag_box;
    return err;
}

kernel_err class_subclass(t_class *superclass, t_class *subclass)
{
    if (!superclass || !subclass)
        return KERNEL_ERR_INVALID_PTR;
    subclass->c_superclass = superclass;
    subclass->c_tiny = superclass->c_tiny;
    subclass->c_noinlet = superclass->c_noinlet;
    subclass->c_flags = superclass->c_flags;
    subclass->c_obexoffset = superclass->c_obexoffset;
    if (subclass->c_newmess && !subclass->c_newmess->m_fun && superclass->c_newmess)
        subclass->c_newmess->m_fun = superclass->c_newmess->m_fun;
    if (!subclass->c_freefun)
        subclass->c_freefun = superclass->c_freefun;

    const Syms &S = syms();
    t_hashtab *submethods = nullptr;
    for (messlist *e = superclass->c_messlist + 1; e->m_sym; e++) {
        long n = 0;
        while (n < 7 && e->m_type[n])
            n++;
        class_addmethod_types(subclass, e->m_fun, e->m_sym, e->m_type, n);
        if (!submethods)
            submethods = extra_table(subclass, S.methods, false);
        t_object *mo = nullptr;
        if (submethods && hashtab_lookup(submethods, e->m_sym, &mo) == 0 && mo) {
            if (auto *supermo = static_cast<t_object *>(class_getmethod_object(superclass, e->m_sym)))
                if (t_obexrecord *rec = object_obex_record(supermo))
                    if (rec->attributes)
                        object_attrhash_apply(mo, rec->attributes);
            object_obex_storeflags(mo, gensym("derived"), reinterpret_cast<t_object *>(superclass->c_sym),
                                   OBJ_FLAG_DATA);
        }
    }
    if (superclass->c_attributes) {
        long kc = 0;
        symbol **kv = nullptr;
        if (hashtab_getkeys(superclass->c_attributes, &kc, &kv) == 0 && kv) {
            for (long i = 0; i < kc; i++) {
                t_object *attr = nullptr;
                hashtab_lookup(superclass->c_attributes, kv[i], &attr);
                if (auto *copy = static_cast<t_object *>(attr ? object_clone(attr) : nullptr))
                    if (class_addattr(subclass, copy) != 0)
                        object_free(copy);
            }
            sysmem_freeptr(kv);
        }
    }
    return KERNEL_ERR_NONE;
}

kernel_err class_free(t_class *c)
{
    if (!c)
        return KERNEL_ERR_INVALID_PTR;
    CommonAttrs *common = nullptr;
    if (s_commonLive.load(std::memory_order_acquire)) {
        std::lock_guard<std::recursive_mutex> lock(s_commonMutex);
        auto &holders = commonHolders();
        if (auto it = holders.find(c->c_attributes); it != holders.end()) {
            common = it->second;
            holders.erase(it);
        }
    }
    if (c->c_messlist)
        messlist_free(c->c_messlist - 1);
    // Tables are objects; only live ones are freed.
    if (c->c_attributes && c->c_attributes->ob.o_magic == OB_MAGIC)
        object_free(c->c_attributes);
    if (c->c_extra && c->c_extra->ob.o_magic == OB_MAGIC)
        object_free(c->c_extra);
    if (c->c_newmess)
        sysmem_freeptr(c->c_newmess);
    sysmem_freeptr(c);
    // After the table: its entries of the set are the set's to free.
    commonattrs_release(common);
    return KERNEL_ERR_NONE;
}

// ---- extras ----

kernel_err class_extra_store(t_class *c, symbol *key, t_object *value)
{
    return class_extra_storeflags(c, key, value, 0);
}

kernel_err class_extra_storeflags(t_class *c, symbol *key, t_object *value, long flags)
{
    if (!c || !key)
        return KERNEL_ERR_INVALID_PTR;
    if (!c->c_extra) {
        c->c_extra = hashtab_new(kExtraSlots);
        if (!c->c_extra)
            return KERNEL_ERR_GENERIC;
    }
    return hashtab_storeflags(c->c_extra, key, value, flags);
}

void *class_extra_lookup(t_class *c, symbol *key)
{
    // Every box made asks for its class's prototype here.
    return c && key && c->c_extra ? hashtab_find_internal(c->c_extra, key) : nullptr;
}

kernel_err class_sticky(t_class *c, symbol *stickyname, symbol *s, t_object *o)
{
    if (!c || !stickyname || !s || !o)
        return KERNEL_ERR_INVALID_PTR;
    t_hashtab *t = extra_table(c, stickyname, true);
    if (!t)
        return KERNEL_ERR_GENERIC;
    return hashtab_store(t, s, o);
}

kernel_err class_sticky_clear(t_class *c, symbol *stickyname, symbol *s)
{
    if (!c || !stickyname)
        return KERNEL_ERR_INVALID_PTR;
    if (!s || s == syms().all)
        return c->c_extra ? hashtab_delete(c->c_extra, stickyname) : KERNEL_ERR_GENERIC;
    t_hashtab *t = extra_table(c, stickyname, false);
    if (!t)
        return KERNEL_ERR_GENERIC;
    return hashtab_delete(t, s);
}

kernel_err class_addtypedwrapper(t_class *c, method m, const char *name, ...)
{
    if (!c || !name)
        return KERNEL_ERR_INVALID_PTR;
    t_hashtab *t = extra_table(c, syms().typedwrapper, true);
    if (!t)
        return KERNEL_ERR_INVALID_PTR;
    auto *e = reinterpret_cast<messlist *>(sysmem_newptrclear(sizeof(messlist)));
    if (!e)
        return KERNEL_ERR_OUT_OF_MEM;
    e->m_sym = gensym(name);
    e->m_fun = m;
    va_list ap;
    va_start(ap, name);
    for (int i = 0; i < 7; i++) {
        int t2 = va_arg(ap, int);
        if (!t2)
            break;
        e->m_type[i] = static_cast<char>(t2);
    }
    va_end(ap);
    kernel_err err = hashtab_storeflags(t, e->m_sym, reinterpret_cast<t_object *>(e), OBJ_FLAG_MEMORY);
    if (err != 0)
        sysmem_freeptr(e);
    return err;
}

messlist *class_typedwrapper_get(t_class *c, symbol *s)
{
    t_hashtab *t = c ? extra_table(c, syms().typedwrapper, false) : nullptr;
    t_object *e = nullptr;
    if (t)
        hashtab_lookup(t, s, &e);
    return reinterpret_cast<messlist *>(e);
}

kernel_err class_addadornment(t_class *c, t_object *o)
{
    if (!c || !o)
        return KERNEL_ERR_INVALID_PTR;
    t_hashtab *t = extra_table(c, syms().adornments, true);
    if (!t)
        return KERNEL_ERR_INVALID_PTR;
    return hashtab_store(t, object_classname(o), o);
}

void *class_adornment_get(t_class *c, symbol *classname)
{
    t_hashtab *t = c ? extra_table(c, syms().adornments, false) : nullptr;
    t_object *o = nullptr;
    if (t)
        hashtab_lookup(t, classname, &o);
    return o;
}

void class_setpath(t_class *c, short vol)
{
    class_extra_storeflags(c, syms().filevolume, reinterpret_cast<t_object *>(static_cast<intptr_t>(vol)),
                           OBJ_FLAG_DATA);
}

short class_getpath(t_class *c)
{
    return static_cast<short>(reinterpret_cast<intptr_t>(class_extra_lookup(c, syms().filevolume)));
}

long class_isexternal(t_class *c) { return class_getpath(c) != 0; }
long classname_isexternal(symbol *name) { return class_isexternal(class_getifloaded(syms().box, name)); }
short classname_getpath(symbol *name) { return class_getpath(class_getifloaded(syms().box, name)); }

// ---- queries ----

symbol *class_nameget(t_class *c) { return c ? c->c_sym : nullptr; }
long class_is_box(t_class *c) { return c ? (c->c_flags & class_flag_box) : 0; }
long class_is_ui(t_class *c) { return c ? (c->c_flags & class_flag_ui) : 0; }
void class_set_ui(t_class *c)
{
    if (c)
        c->c_flags |= class_flag_ui;
}
long class_obexoffset_get(t_class *c) { return c ? static_cast<long>(c->c_obexoffset) : 0; }
void class_obexoffset_set(t_class *c, long offset)
{
    if (c)
        c->c_obexoffset = offset;
}
method class_menufun_get(t_class *c) { return c ? c->c_menufun : nullptr; }

void *class_attr_get(t_class *c, symbol *attrname)
{
    // The caller may change what it gets: a class's own attribute.
    return class_attr_own(c, attrname);
}

void *class_getmethod_object(t_class *c, symbol *s)
{
    if (!c || !s)
        return nullptr;
    // Before registration the table is only in the extras.
    t_hashtab *t = c->c_methods ? c->c_methods : extra_table(c, syms().methods, false);
    t_object *mo = nullptr;
    if (t)
        hashtab_lookup(t, s, &mo);
    return mo;
}

symbol *class_namespace(t_class *c)
{
    auto *s = static_cast<symbol *>(class_extra_lookup(c, syms().name_space));
    return s ? s : syms().empty;
}

symbol *object_namespace(t_object *x)
{
    t_class *c = object_class(x);
    return c ? class_namespace(c) : syms().empty;
}

kernel_err class_namespace_getclassnames(symbol *name_space, long *kc, symbol ***kv)
{
    if (!kc || !kv)
        return KERNEL_ERR_INVALID_PTR;
    t_hashtab *t = class_namespace_fromsym(name_space);
    if (!t)
        return KERNEL_ERR_GENERIC;
    *kc = 0;
    *kv = nullptr;
    return hashtab_getkeys(t, kc, kv);
}

// ---- method access ----

namespace {

// Whether every entry of c's list has its method object in c->c_methods
// (found out on the first miss, with no entry being added meanwhile).
bool methodsIndexed(t_class *c)
{
    MessPrefix *pre = prefix_of(c->c_messlist - 1);
    if (pre->adding.load(std::memory_order_acquire))
        return false;
    int32_t state = pre->indexed.load(std::memory_order_acquire);
    if (state)
        return state == 1;
    // The "classname" entry every list starts with has none: it is always
    // looked for in the list.
    for (messlist *e = c->c_messlist; symbol *s = __atomic_load_n(&e->m_sym, __ATOMIC_ACQUIRE); e++)
        if (s != syms().classname && !hashtab_find_internal(c->c_methods, s)) {
            pre->indexed.compare_exchange_strong(state, 2, std::memory_order_acq_rel);
            return false;
        }
    // An entry added during the walk has its method object, or marked the
    // list as not indexed.
    return pre->indexed.compare_exchange_strong(state, 1, std::memory_order_acq_rel) &&
           !pre->adding.load(std::memory_order_acquire);
}

} // namespace

} // extern "C"

messlist *kiv::objsys::class_fastmess_slow(t_class *c, t_int64 count, symbol *s)
{
    if (c->c_methods && count >= 21) {
        if (t_object *mo = hashtab_find_internal(c->c_methods, s))
            return &reinterpret_cast<t_method_object *>(mo)->messlist;
        // Entries added without a method object are still in the list.
        if (s != syms().classname && methodsIndexed(c))
            return nullptr;
    }
    return scanMethods(c->c_messlist, count - 2, s);
}

messlist *kiv::objsys::class_fastmess_unindexed(t_class *c, t_int64 count, symbol *s)
{
    MessPrefix *pre = prefix_of(c->c_messlist - 1);
    const MethodIndex *ix = pre->index.load(std::memory_order_acquire);
    if (!ix) {
        // The first few look-ups after a change scan; the next one makes the
        // index. (A count lost to a race only delays it.)
        const int32_t seen = pre->unindexedLookups.load(std::memory_order_relaxed);
        if (seen < kScansBeforeIndex) {
            pre->unindexedLookups.store(seen + 1, std::memory_order_relaxed);
            return class_fastmess_slow(c, count, s);
        }
        ix = methodindex_make(c);
    }
    if (ix && ix->owner == c) {
        if (messlist *e = methodindex_find(ix, s))
            return e;
        if (ix->covered == count && !pre->adding.load(std::memory_order_acquire))
            return nullptr;
    }
    return class_fastmess_slow(c, count, s);
}

extern "C" {

messlist *class_fastmess(t_class *c, symbol *s) { return fastmess(c, s); }

messlist *class_mess(t_class *c, symbol *s)
{
    if (!c || !c->c_messlist)
        return &mess_nonmethod;
    if (s == syms().free)
        return &mess_freemethod;
    return class_fastmess(c, s);
}

method class_method(t_class *c, symbol *s)
{
    if (s == syms().free)
        return as_method(object_free);
    messlist *e = class_fastmess(c, s);
    return e ? e->m_fun : as_method(method_false);
}

long class_clonable(t_class *c)
{
    method m = class_method(c, syms().object_clone);
    return m && m != as_method(method_false);
}

void class_attr_prototype_cb(t_object *attr, t_class *c)
{
    if (!attr || !c)
        return;
    auto *name = static_cast<symbol *>(object_method(attr, syms().getname));
    if (!name)
        return;
    static symbol *const s_default = gensym("default");
    static symbol *const s_defaultname = gensym("defaultname");
    symbol *kind = s_default;
    bool named = false;
    if (!object_attr_get(attr, kind)) {
        kind = s_defaultname;
        if (!object_attr_get(attr, kind))
            return;
        named = true;
    }
    if (t_dictionary *proto = dictionary_prototypefromclass(c))
        dictionary_appendattribute(proto, name, kind, attr);
    if (named)
        defaults_register(c, attr);
}

void class_buildprototype(t_class *c)
{
    each_attr_name(c, [c](symbol *name) {
        t_object *attr = nullptr;
        if (hashtab_lookup(c->c_attributes, name, &attr) == 0 && attr)
            class_attr_prototype_cb(attr, c);
    });
}

t_dictionary *class_cloneprototype(t_class *c)
{
    if (!c)
        return nullptr;
    // Looked up, not made: a registered class's extras are not changed
    // after registration, and instances may be made on any thread.
    auto *proto = static_cast<t_object *>(class_extra_lookup(c, gensym("prototype")));
    t_dictionary *copy = proto && object_classname_compare(proto, gensym("dictionary"))
                             ? dictionary_clone(reinterpret_cast<t_dictionary *>(proto))
                             : dictionary_new();
    if (copy)
        dictionary_readonly(copy, 1);
    return copy;
}

kernel_err class_dumpout_wrap(t_class *c)
{
    if (!c || !c->c_attributes)
        return KERNEL_ERR_GENERIC;
    each_attr_name(c, [c](symbol *attrname) {
        t_object *attr = nullptr;
        hashtab_lookup(c->c_attributes, attrname, &attr);
        if (attr && object_method(attr, syms().usercanget)) {
            char name[512];
            snprintf(name, sizeof name, "get%s", attrname->name);
            class_addmethod(c, as_method(object_attr_dumpout), name, A_GIMME, 0);
        }
    });
    return KERNEL_ERR_NONE;
}

void class_print_attrs(t_class *c)
{
    cpost("CLASS: %s\n", c ? c->c_sym->name : "undefined");
    each_attr_name(c, [c](symbol *name) {
        t_hashtab_entry *entry = nullptr;
        if (hashtab_lookupentry(c->c_attributes, name, &entry) == 0 && entry)
            object_print_attr(entry, nullptr);
    });
}

// ---- finding ----

_hashtab *class_namespace_fromsym(symbol *name_space)
{
    t_hashtab *all = class_namespace_table();
    if (!all)
        return nullptr;
    if (!name_space)
        name_space = syms().nobox;
    // A namespace's table, once made, stays in the table of namespaces as
    // long as that does: each thread keeps the last two it found (every box
    // made asks for "box" and "nobox" several times).
    struct Found {
        t_hashtab *all;
        symbol *name;
        t_hashtab *table;
    };
    thread_local Found t_found[2] = {};
    for (const Found &f : t_found)
        if (f.name == name_space && f.all == all)
            return f.table;
    t_object *t = nullptr;
    if (hashtab_lookup(all, name_space, &t) == 0 && t) {
        t_found[1] = t_found[0];
        t_found[0] = {all, name_space, reinterpret_cast<t_hashtab *>(t)};
        return reinterpret_cast<t_hashtab *>(t);
    }
    std::lock_guard<std::mutex> lock(s_namespaceMutex);
    if (hashtab_lookup(all, name_space, &t) == 0 && t)
        return reinterpret_cast<t_hashtab *>(t);
    t_hashtab *nt = hashtab_new(0);
    if (!nt)
        return nullptr;
    if (hashtab_store(all, name_space, reinterpret_cast<t_object *>(nt)) != 0) {
        object_free(nt);
        return nullptr;
    }
    return nt;
}

t_class *class_getifloaded(symbol *name_space, symbol *classname)
{
    if (!classname)
        return nullptr;
    t_hashtab *t = class_namespace_fromsym(name_space);
    if (!t)
        return nullptr;
    t_object *c = hashtab_find_internal(t, classname);
    if (c)
        return reinterpret_cast<t_class *>(c);
    // Every suffix starts with a dot: a plain name (most misses, once per
    // box for a class not built) has none to strip.
    if (!std::strchr(classname->name, '.'))
        return nullptr;
    char stripped[513];
    snprintf(stripped, sizeof stripped, "%s", classname->name);
    if (external_stripsuffix(stripped) && hashtab_lookup(t, gensym(stripped), &c) == 0 && c)
        return reinterpret_cast<t_class *>(c);
    return nullptr;
}

t_class *class_getifloaded_casefree(symbol *name_space, symbol *classname)
{
    if (t_class *c = class_getifloaded(name_space, classname))
        return c;
    if (!classname)
        return nullptr;
    t_hashtab *t = class_namespace_fromsym(name_space);
    if (!t)
        return nullptr;
    char stripped[513];
    snprintf(stripped, sizeof stripped, "%s", classname->name);
    bool hasStripped = external_stripsuffix(stripped);
    long kc = 0;
    symbol **kv = nullptr;
    if (hashtab_getkeys(t, &kc, &kv) != 0 || !kv)
        return nullptr;
    t_class *found = nullptr;
    for (int pass = 0; pass < (hasStripped ? 2 : 1) && !found; pass++) {
        const char *want = pass == 0 ? classname->name : stripped;
        for (long i = 0; i < kc && !found; i++)
            if (stringcasecmp(kv[i]->name, want) == 0) {
                t_object *c = nullptr;
                hashtab_lookup(t, kv[i], &c);
                found = reinterpret_cast<t_class *>(c);
            }
    }
    sysmem_freeptr(kv);
    return found;
}

static bool never_loaded(symbol *name_space, symbol *classname)
{
    const Syms &S = syms();
    if (name_space && name_space != S.box)
        return false;
    if (classname == S.patcher || classname == S.p)
        return true;
    return g_kiv_qnewobj && g_kiv_qnewobj->o_messlist && zgetfn(g_kiv_qnewobj, classname);
}

t_class *class_findbyname(symbol *name_space, symbol *classname)
{
    if (!classname)
        return nullptr;
    if (t_class *c = class_getifloaded(name_space, classname))
        return c;
    if (never_loaded(name_space, classname))
        return nullptr;
    return class_load(classname) == 0 ? class_getifloaded(name_space, classname) : nullptr;
}

t_class *class_findbyname_casefree(symbol *name_space, symbol *classname)
{
    if (!classname)
        return nullptr;
    if (t_class *c = class_getifloaded_casefree(name_space, classname))
        return c;
    if (never_loaded(name_space, classname))
        return nullptr;
    return class_load(classname) == 0 ? class_getifloaded_casefree(name_space, classname) : nullptr;
}

// ---- construction through a class ----

void *object_new_menufun(symbol *name_space, symbol *classname, void *w, long x, long y, long z)
{
    t_class *c = class_findbyname(name_space, classname);
    if (!c || !c->c_menufun)
        return nullptr;
    using fn = void *(*)(void *, long, long, long);
    return reinterpret_cast<fn>(c->c_menufun)(w, x, y, z);
}

void *class_super_construct_imp(t_class *c, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6, void *p7,
                                void *p8)
{
    if (!c || !c->c_superclass)
        return nullptr;
    t_class *saved = t_inheritance;
    if (!(saved && saved->c_superclass == c))
        t_inheritance = c;
    t_class *super = c->c_superclass;
    void *x = object_new_imp(class_namespace(super), super->c_sym, p1, p2, p3, p4, p5, p6, p7, p8);
    t_inheritance = saved;
    return x;
}

KIV_READS_UNPASSED_VARARGS void *class_super_construct(t_class *c, ...)
{
    void *p[8];
    va_list ap;
    va_start(ap, c);
    for (auto &a : p)
        a = va_arg(ap, void *);
    va_end(ap);
    return class_super_construct_imp(c, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

t_class *class_inheritance_stack_get(void) { return t_inheritance; }
void class_inheritance_stack_set(t_class *c) { t_inheritance = c; }

} // extern "C"
