// Objects: allocation, creation by class name, reference counts and the
// small per-object queries.
#include <climits>
#include <cstdarg>
#include <cstring>

#include "core/kernel/obex_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/argdict.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

using namespace kiv::objsys;

namespace {

// Making an obex allocates its table, itself an object: the table's own
// obex is left for later so that allocation does not recurse.
thread_local bool t_makingObex = false;

// The dictionary object_new_typed is handing a constructor, with the class
// whose defaults were copied into it.
struct WithDefaults {
    t_dictionary *d;
    // The class the dictionary was prepared for. dictionary_with_defaults compares against it, so
    // a constructor of another class gets nothing.
    t_class *c;
};
// Set only around the constructor call in newTypedOfClass, which saves and restores the old value
// so that nested creations on one thread do not see each other's dictionary.
thread_local WithDefaults t_withDefaults = {nullptr, nullptr};

// The count lives in the obex record, so an object without an obex has no count and gives null.
// Callers read null as "no counted references"; nothing is created here.
t_int32 *refcount_of(void *x)
{
    t_obexrecord *rec = object_obex_get(x) ? object_obex_record(x) : nullptr;
    return rec ? &rec->refcount : nullptr;
}

// Caps the upper end only, which is enough because the callers pass counts above zero: 2147483648
// becomes 2147483647 instead of wrapping to a negative count.
t_int32 clamp32(long n) { return static_cast<t_int32>(n > INT32_MAX ? INT32_MAX : n); }

} // namespace

extern "C" {

// A one-shot request: object_alloc_extra reads it for the next object of a box class and then
// clears it, whether or not poundB was stored.
long g_jnewobj_fresh_poundb = 0;

void *object_alloc(t_class *c) { return kiv::obex::object_alloc_extra(c, 0); }

} // extern "C"

t_dictionary *kiv::obex::dictionary_with_defaults(t_class *c)
{
    return c && c == t_withDefaults.c ? t_withDefaults.d : nullptr;
}

void *kiv::obex::object_alloc_extra(t_class *c, size_t extra)
{
    // Both the header and the pin below come from c_messlist, so a class without one cannot have
    // objects.
    if (!c || !c->c_messlist)
        return nullptr;
    bool inherited = false;
    // When a superclass's constructor allocates its own class on behalf of a subclass, the block
    // must have the subclass's size and messages. If c is an ancestor of the stacked class, the
    // stacked class replaces it. The stack is cleared at once so that later allocations in the
    // same constructor get the class they ask for.
    if (t_class *stacked = class_inheritance_stack_get()) {
        for (t_class *a = stacked->c_superclass; a; a = a->c_superclass)
            if (a == c) {
                class_inheritance_stack_set(nullptr);
                c = stacked;
                inherited = true;
                break;
            }
    }
    size_t header = c->c_tiny ? sizeof(t_tinyobject) : sizeof(t_object);
    // A class may declare less than its header needs; the header is then the minimum, which also
    // keeps size - header from underflowing in the memset below.
    size_t size = static_cast<size_t>(c->c_size) < header ? header : static_cast<size_t>(c->c_size);
    // The extra bytes start on an 8-byte boundary after the object: size 52 with extra 16 gives 56
    // + 16 = 72. Without extra, the size is not rounded.
    auto *x = reinterpret_cast<t_object *>(sysmem_newptr(extra ? ((size + 7) & ~size_t(7)) + extra : size));
    if (!x)
        return nullptr;
    messlist_pin(c->c_messlist - 1);
    x->o_messlist = c->c_messlist;
    x->o_magic = OB_MAGIC;
    if (!c->c_tiny) {
        x->o_inlet = nullptr;
        x->o_outlet = nullptr;
    }
    // A subclass allocated through its superclass's constructor is cleared even if it asks not to
    // be. Only the class's own size is covered; the extra tail stays as sysmem_newptr returned it.
    if (inherited || !(c->c_flags & class_flag_no_zero))
        std::memset(reinterpret_cast<char *>(x) + header, 0, size - header);

    // The object is still returned, with a valid header but without an obex, box links or
    // parameters.
    if (!obex_isinit()) {
        kiv::posting::cpostError("trying to do this too early\n");
        return x;
    }
    // A short header with no obex field has nowhere to keep the links below, so the object is
    // finished here.
    if (c->c_tiny && c->c_obexoffset <= 0)
        return x;
    if (c->c_obexoffset > 0 && !t_makingObex) {
        t_makingObex = true;
        // A class that keeps its obex in a field (boxes, interface objects)
        // has its own attributes stored there from the start.
        kiv::obex::enforce(x, true);
        t_makingObex = false;
    }
    if (c->c_flags & class_flag_box) {
        const Syms &S = syms();
        if (S.poundP->thing)
            object_obex_store(x, S.poundP, S.poundP->thing);
        // UI classes are not linked to poundB this way even when the flag is raised.
        if (g_jnewobj_fresh_poundb && !(c->c_flags & class_flag_ui) && S.poundB->thing)
            object_obex_store(x, S.poundB, S.poundB->thing);
        g_jnewobj_fresh_poundb = 0;
    }
    if (c->c_flags & class_flag_parameter)
        object_parameter_alloc(x);
    return x;
}

extern "C" {

void *object_new_imp(void *p1, void *p2, void *p3, void *p4, void *p5, void *p6, void *p7, void *p8, void *p9,
                     void *p10)
{
    t_class *c = class_findbyname(static_cast<symbol *>(p1), static_cast<symbol *>(p2));
    // The constructor is called straight through its pointer, with no look at its type codes, and
    // gets eight argument slots however many it declares.
    if (!c || !c->c_newmess || !c->c_newmess->m_fun)
        return nullptr;
    using fn = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *);
    return reinterpret_cast<fn>(c->c_newmess->m_fun)(p3, p4, p5, p6, p7, p8, p9, p10);
}

KIV_READS_UNPASSED_VARARGS void *object_new(symbol *name_space, symbol *classname, ...)
{
    void *p[8];
    va_list ap;
    va_start(ap, classname);
    // Nothing tells how many arguments were passed, so eight are read every time; a constructor
    // must use only those its callers supply.
    for (auto &a : p)
        a = va_arg(ap, void *);
    va_end(ap);
    return object_new_imp(name_space, classname, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

void *object_new_typed(symbol *name_space, symbol *classname, long ac, t_atom *av)
{
    return object_new_typed_flags(name_space, classname, ac, av, 0);
}

void *object_new_typed_flags(symbol *name_space, symbol *classname, long ac, t_atom *av, long flags)
{
    return kiv::obex::object_new_typed_class(class_findbyname(name_space, classname), ac, av, flags);
}

} // extern "C"

static void *newTypedOfClass(t_class *c, long ac, t_atom *av, long flags)
{
    if (!c || !c->c_newmess || !c->c_newmess->m_fun)
        return nullptr;
    messlist *entry = c->c_newmess;
    // An A_CANT constructor cannot be called from atoms. If the class has a typed wrapper for it,
    // the wrapper takes its place.
    if (entry->m_type[0] == A_CANT)
        if (messlist *w = class_typedwrapper_get(c, syms().newsym))
            entry = w;
    if (!(c->c_flags & class_flag_dictionary_args))
        return typedmess_fun(g_kiv_qnewobj, entry, c->c_sym, ac, av);

    long made = 0;
    // A dictionary given in front has the class's defaults copied in below.
    static symbol *const s_dictionary = gensym("dictionary");
    bool given = ac > 0 && av && av[0].a_type == A_OBJ && av[0].a_w.w_obj &&
                 object_classname_compare(av[0].a_w.w_obj, s_dictionary);
    // made tells who owns d: 1 for a dictionary cloned for this call, which is freed below, and 0
    // for one the caller passed in, which is left alone.
    t_dictionary *d = object_dictionary_fromnewargs(syms().poundP->thing, c, ac, av, flags, &made);
    if (!d)
        return nullptr;
    // Our own hold on a dictionary made here, so that a constructor that
    // frees what it was lent cannot make us free it twice.
    if (made && object_retain(&d->d_obj) != KERNEL_ERR_NONE) {
        object_free(d);
        return nullptr;
    }
    // However many atoms came in, a dictionary class's constructor gets just one, holding d; the
    // arguments have already been merged into it.
    t_atom a;
    a.a_type = A_OBJ;
    a.a_w.w_obj = &d->d_obj;
    static symbol *const poundD = gensym("#D");
    t_object *savedD = poundD->thing;
    bool ui = c->c_flags & class_flag_ui;
    if (ui)
        poundD->thing = &d->d_obj;
    WithDefaults savedWithDefaults = t_withDefaults;
    // Cleared, not left as it was, when no dictionary was given, so that an inner creation does
    // not find the outer one's.
    t_withDefaults = given ? WithDefaults{d, c} : WithDefaults{nullptr, nullptr};
    void *x = typedmess_fun(g_kiv_qnewobj, entry, c->c_sym, 1, &a);
    t_withDefaults = savedWithDefaults;
    if (ui)
        poundD->thing = savedD;
    if (made) {
        // Read before the hold is dropped, since d may be gone afterwards. From one reference, the
        // hold makes 2. If the constructor left it alone, 2 is seen and both are released; if it
        // freed d once, 1 is seen and only the hold is released.
        t_int32 *count = refcount_of(d);
        bool stillOurs = count && __atomic_load_n(count, __ATOMIC_SEQ_CST) >= 2;
        object_free(d); // the hold
        if (stillOurs)
            object_free(d); // the reference it was made with
    }
    return x;
}

void *kiv::obex::object_new_typed_class(t_class *c, long ac, t_atom *av, long flags)
{
    return newTypedOfClass(c, ac, av, flags);
}

extern "C" {

// Builds the constructor's dictionary from the first source that applies: one given in front, the
// patcher's overridden prototype, or the class's prototype. Plain arguments and @name runs are
// then added to it. With *made set to 1 the caller must free the result; with 0 it is the caller's
// own dictionary, changed in place.
t_dictionary *object_dictionary_fromnewargs(t_object *patcher, t_class *c, long ac, t_atom *av, long flags,
                                            long *made)
{
    if (made)
        *made = 0;
    if (!c)
        return nullptr;
    if (ac < 0 || !av)
        ac = 0;
    t_dictionary *d = nullptr;
    bool fresh = true;
    // A dictionary in front, as object_dictionaryarg finds it, with the class name prepared.
    static symbol *const s_dictionary = gensym("dictionary");
    t_object *given = ac > 0 && av[0].a_type == A_OBJ && av[0].a_w.w_obj &&
                              object_classname_compare(av[0].a_w.w_obj, s_dictionary)
                          ? av[0].a_w.w_obj
                          : nullptr;
    if (given) {
        d = reinterpret_cast<t_dictionary *>(given);
        fresh = false;
        dictionary_copyunique_defaults(d, c);
        ac--;
        av++;
    } else if (patcher) {
        static symbol *const s_getoverriddenprototype = gensym("getoverriddenprototype");
        auto *over = static_cast<t_object *>(object_method(patcher, s_getoverriddenprototype, c));
        if (over && object_classname_compare(over, s_dictionary)) {
            // Cloned because the arguments below are written into d, and the patcher's prototype
            // must not pick them up. If the clone fails, the whole call returns null without
            // trying the class's prototype.
            d = static_cast<t_dictionary *>(object_clone(over));
        } else if ((d = class_cloneprototype(c))) {
            dictionary_appendobject_flags(d, syms().poundP, patcher, DICTIONARY_FLAG_REF);
        }
    } else {
        d = class_cloneprototype(c);
    }
    if (!d)
        return nullptr;
    if (ac > 0) {
        method stdargs = class_method(c, syms().stdargs);
        if (stdargs && stdargs != as_method(method_false)) {
            // Normally the class sees only what comes before the first @name. For 10 20 @size 3, n
            // is 2, and the run of 2 atoms from index 2 goes to attr_args_dictionary. With the
            // class flag or bit 2 of flags, n is 4 and the run is still read below.
            bool all = (c->c_flags & class_flag_stdargs_all) || (flags & 2);
            long n = all ? ac : attr_args_offset(clamp32(ac), av);
            using fn = kernel_err (*)(t_dictionary *, symbol *, long, t_atom *);
            reinterpret_cast<fn>(stdargs)(d, c->c_sym, n, av);
        }
        // The @name runs start at the first @name; what follows fits the
        // reader's count unless the argument list is absurdly long.
        long first = attr_args_offset(clamp32(ac), av);
        long rest = ac - first;
        if (rest > 0)
            attr_args_dictionary(&d->d_obj, static_cast<short>(rest > SHRT_MAX ? SHRT_MAX : rest), av + first);
    }
    if (made)
        *made = fresh;
    return d;
}

t_object *object_dictionaryarg(long ac, t_atom *av)
{
    if (ac > 0 && av && av[0].a_type == A_OBJ && av[0].a_w.w_obj &&
        object_classname_compare(av[0].a_w.w_obj, gensym("dictionary")))
        return av[0].a_w.w_obj;
    return nullptr;
}

// KERNEL_ERR_NONE means the pointer was handed to freeobject, not that the object is gone: with a
// count above 1, freeobject only takes one reference away.
kernel_err object_free(void *x)
{
    if (!x || !static_cast<t_object *>(x)->o_messlist)
        return KERNEL_ERR_INVALID_PTR;
    freeobject(x);
    return KERNEL_ERR_NONE;
}

kernel_err object_release(t_object *x)
{
    freeobject(x);
    return KERNEL_ERR_NONE;
}

kernel_err object_retain(t_object *x)
{
    // The obex is enforced first because the count is kept in its record; an object that had none
    // gets its count here.
    if (!x || !object_obex_enforce(x))
        return KERNEL_ERR_GENERIC;
    t_int32 *rc = refcount_of(x);
    if (!rc)
        return KERNEL_ERR_GENERIC;
    __atomic_add_fetch(rc, 1, __ATOMIC_SEQ_CST);
    return KERNEL_ERR_NONE;
}

long object_release_canfree(t_object *x)
{
    t_int32 *rc = x ? refcount_of(x) : nullptr;
    if (!rc)
        return 1;
    // Gives up one reference and tells whether it was the last: from 2 the answer is 0, from 1 it
    // is 1. An object without a record has a single owner, so the answer is 1 at once.
    return __atomic_sub_fetch(rc, 1, __ATOMIC_SEQ_CST) <= 0;
}

long object_canfree(t_object *x)
{
    t_int32 *rc = x ? refcount_of(x) : nullptr;
    return !rc || __atomic_load_n(rc, __ATOMIC_SEQ_CST) <= 0;
}

t_class *object_class(void *x)
{
    if (!x || !static_cast<t_object *>(x)->o_messlist)
        return nullptr;
    return messlist_class(static_cast<t_object *>(x)->o_messlist);
}

t_class *object_class_internal(void *x) { return object_class(x); }

} // extern "C"

namespace {

// object_classname, inline: boxes and containers ask for class names all
// the time.
inline symbol *classname_of(void *x)
{
    const messlist *m = x ? static_cast<t_object *>(x)->o_messlist : nullptr;
    t_class *c = m ? messlist_class(m) : nullptr;
    // Never a null symbol for an invalid object, so callers such as object_getvalueof_default can
    // read its name directly.
    return c ? c->c_sym : syms().empty;
}

} // namespace

extern "C" {

symbol *object_classname(void *x) { return classname_of(x); }

// Symbols are compared by address, so name must come from gensym.
long object_classname_compare(void *x, symbol *name) { return name && classname_of(x) == name; }

void *object_clone(t_object *x)
{
    if (!x || !x->o_messlist || !class_clonable(object_class(x)))
        return nullptr;
    return object_method(x, syms().object_clone);
}

long object_clonable(t_object *x) { return x ? class_clonable(object_class(x)) : 0; }

void *object_clone_generic(t_object *x)
{
    t_class *c = object_class(x);
    if (!c)
        return nullptr;
    auto *y = static_cast<t_object *>(object_alloc(c));
    if (!y)
        return nullptr;
    // The copy keeps the obex object_alloc gave it, never x's.
    _hashtab *own = nullptr;
    if (c->c_obexoffset > 0)
        std::memcpy(&own, reinterpret_cast<char *>(y) + c->c_obexoffset, sizeof own);
    // A shallow copy: pointers in the fields now refer to the same memory from both objects.
    std::memcpy(y, x, static_cast<size_t>(c->c_size));
    if (c->c_obexoffset > 0)
        std::memcpy(reinterpret_cast<char *>(y) + c->c_obexoffset, &own, sizeof own);
    // The inlets and outlets belong to x. If y kept these pointers, freeing both objects would
    // free each of them twice.
    if (!c->c_tiny) {
        y->o_inlet = nullptr;
        y->o_outlet = nullptr;
    }
    t_obexrecord *rec = object_obex_get(x) ? object_obex_record(x) : nullptr;
    if (rec && rec->attributes && hashtab_getsize(rec->attributes) > 0) {
        long kc = 0;
        symbol **kv = nullptr;
        if (hashtab_getkeys(rec->attributes, &kc, &kv) == 0 && kv) {
            for (long i = 0; i < kc; i++) {
                t_object *attr = nullptr;
                hashtab_lookup(rec->attributes, kv[i], &attr);
                // Each of the object's own attributes is cloned so that x and y can be freed
                // independently. A clone that y refuses is still ours and is freed here.
                if (auto *copy = static_cast<t_object *>(attr ? object_clone(attr) : nullptr))
                    if (object_addattr(y, copy) != 0)
                        object_free(copy);
            }
            sysmem_freeptr(kv);
        }
    }
    return y;
}

void object_zero(t_object *x) {}

} // extern "C"
