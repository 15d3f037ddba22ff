// Typed front ends over attribute values, and the clip/scale and function
// filters an attribute can carry.
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "core/kernel/attr_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace kiv::attr {
namespace {

// Lets callers read and set attributes as plain C values, and builds the filter objects that
// limit, rescale or hand over a value on its way into or out of an attribute. The setters turn
// their input into atoms and pass through set_atoms, while the getters fetch atoms through
// object_attr_getvalueof and convert them. The attr_addfilter calls make a filter object, fill it
// in and attach it by sending the attribute a filterset or filterget message. Both filter classes
// live in two shared pointers that filter_classes_init fills, so the filter constructors call
// attr_init before they create anything.
t_class *g_clip_class = nullptr;
t_class *g_proc_class = nullptr;

// Values of up to this many atoms are built on the stack by set_array; longer ones go to the heap.
constexpr long kLocalAtoms = 256;

// ---- Clip filter ----

void *clip_new()
{
    auto *x = static_cast<t_attr_filter_clip *>(object_alloc(g_clip_class));
    if (!x)
        return nullptr;
    // These defaults clamp to 0..1 without scaling. new_clip replaces the type, the limits and
    // their flags, but leaves scale and usescale to add_clip_scale.
    x->type = types().float64;
    x->scale = 1.0;
    x->min = 0.0;
    x->max = 1.0;
    x->usescale = 0;
    x->usemin = 1;
    x->usemax = 1;
    return x;
}

// Truncation toward zero that stays defined for NaN and out-of-range values.
t_atom_long to_long(double v)
{
    // NaN compares false with everything, so it would slip past both range checks below and reach
    // a cast that is undefined for it.
    if (std::isnan(v))
        return 0;
    // As a double this constant rounds up to 2^63, one more than INT64_MAX, so >= is needed to
    // catch 2^63 itself. The largest double below it still fits the cast.
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    return t_atom_long(v);
}

// Rewrites the atoms in place, so the caller sees the result in av. The return value is an error
// code carried in a pointer; a null x is the only case reported as an error.
void *clip_filter(t_attr_filter_clip *x, symbol *, long ac, t_atom *av, void *, void *)
{
    if (!x)
        return reinterpret_cast<void *>(intptr_t(KERNEL_ERR_INVALID_PTR));
    const TypeSyms &T = types();
    bool integer = x->type == T.chr || x->type == T.lng || x->type == T.int32 || x->type == T.atom_long;
    bool real = x->type == T.float32 || x->type == T.float64;
    // With a type that is neither integer nor real, such as a symbol, the atoms are left
    // untouched, and so is a null av.
    if ((!integer && !real) || !av)
        return nullptr;
    // Scaling comes before the limits, so min and max are in scaled units: with scale 2 and max 1,
    // an input of 0.7 becomes 1.4 and then 1.0. The maximum is checked last and wins if the limits
    // cross: min 5 and max 2 turn 3 into 5 and then 2. NaN passes both limits, ending as 0 for
    // integer types and staying NaN for real ones.
    for (long i = 0; i < ac; i++) {
        double v = atom_getfloat(av + i);
        if (x->usescale)
            v *= x->scale;
        if (x->usemin && x->min > v)
            v = x->min;
        if (x->usemax && v > x->max)
            v = x->max;
        // Integer types are computed as doubles and truncated only here, after scaling and
        // clamping, so 2.9 is written as 2.
        if (integer)
            atom_setlong(av + i, to_long(v));
        else
            atom_setfloat(av + i, v);
    }
    return nullptr;
}

void *generic_clone(t_object *x) { return object_clone_generic(x); }

// ---- Function filter ----

void *proc_new(method proc)
{
    auto *x = static_cast<t_attr_filter_proc *>(object_alloc(g_proc_class));
    // A null proc is accepted here; proc_filter then answers with an error until setproc supplies
    // a function.
    if (x)
        x->proc = proc;
    return x;
}

// Adapts the filter message to the user function: the selector is dropped, and owner and attr move
// to the front of the argument list. The atoms are passed on unchecked, so the function has to
// cope with a null av or a zero count itself.
void *proc_filter(t_attr_filter_proc *x, symbol *, long ac, t_atom *av, void *owner, void *attr)
{
    if (!x || !owner || !x->proc || !attr)
        return reinterpret_cast<void *>(intptr_t(KERNEL_ERR_INVALID_PTR));
    // proc is stored as an untyped method pointer and must be cast back to its real signature
    // before the call, so whatever is installed has to match attr_filter_fn.
    auto fn = reinterpret_cast<attr_filter_fn>(x->proc);
    return reinterpret_cast<void *>(intptr_t(fn(owner, attr, ac, av)));
}

void *proc_setproc(t_attr_filter_proc *x, method proc)
{
    if (x)
        x->proc = proc;
    return nullptr;
}
void *proc_getproc(t_attr_filter_proc *x) { return x ? reinterpret_cast<void *>(x->proc) : nullptr; }

// The type symbol must agree with the C type of the field at offset, since the value is reached
// through that offset without an accessor method.
void add_field(t_class *c, const char *name, symbol *type, size_t offset)
{
    // The new attribute is freed here only when the class refuses it; once added, it must stay
    // alive for the class.
    if (t_object *a = attr_offset_new(name, type, 0, nullptr, nullptr, long(offset)))
        if (class_addattr(c, a) != KERNEL_ERR_NONE)
            object_free(a);
}

// ---- Helpers of the typed accessors ----

kernel_err set_atoms(void *x, symbol *s, long ac, t_atom *av) { return object_attr_setvalueof(x, s, ac, av); }

// One atom of the value into *out; false when there is none.
bool get_one(void *x, symbol *s, t_atom *out)
{
    if (!x || !s)
        return false;
    // A one-atom buffer is offered for the value. If av comes back pointing somewhere else, that
    // block has to be released here.
    t_atom local;
    long ac = 1;
    t_atom *av = &local;
    kernel_err e = object_attr_getvalueof(x, s, &ac, &av);
    bool ok = e == KERNEL_ERR_NONE && ac > 0 && av;
    // Copied out before the free below, because av may point into the block being released. On
    // failure *out is left as it was, so callers must test the result first.
    if (ok)
        *out = av[0];
    if (av && av != &local)
        sysmem_freeptr(av);
    return ok;
}

// Atoms for an array setter: the local array when it is large enough.
template <typename T, typename Conv>
kernel_err set_array(void *x, symbol *s, long count, const T *vals, Conv conv)
{
    if (!x || !s || !vals)
        return KERNEL_ERR_GENERIC;
    // A negative count is treated as an empty value, which is still sent to the attribute as zero
    // atoms.
    if (count < 0)
        count = 0;
    t_atom local[kLocalAtoms];
    t_atom *av = local;
    // A count of 256 still uses the local array, while 257 takes a heap block that is freed after
    // the set, whether or not the set succeeded.
    if (count > kLocalAtoms) {
        av = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(count) * sizeof(t_atom)));
        if (!av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    for (long i = 0; i < count; i++)
        conv(av + i, vals[i]);
    kernel_err e = set_atoms(x, s, count, av);
    if (av != local)
        sysmem_freeptr(av);
    return e;
}

// Returns the count reported for the value, not the number of elements written: with max 4 and a
// value of 10 atoms, vals gets the first 4 and the result is 10. Callers must cap the result at
// max before walking vals.
template <typename T, typename Conv> long get_array(void *x, symbol *s, long max, T *vals, Conv conv)
{
    if (!x || !s || !vals)
        return 0;
    // Starting with no buffer leaves the allocation to object_attr_getvalueof, so whatever block
    // comes back is freed below, even after an error.
    long ac = 0;
    t_atom *av = nullptr;
    kernel_err e = object_attr_getvalueof(x, s, &ac, &av);
    if (e == KERNEL_ERR_NONE && av)
        for (long i = 0; i < ac && i < max; i++)
            vals[i] = conv(av + i);
    if (av)
        sysmem_freeptr(av);
    return ac;
}

// Takes over av and frees it whatever the set returns, so the caller must not touch the block
// afterwards. A null av is passed on and not freed.
kernel_err set_built(void *x, symbol *s, long ac, t_atom *av)
{
    kernel_err e = set_atoms(x, s, ac, av);
    if (av)
        sysmem_freeptr(av);
    return e;
}

// One value written by set into a single atom.
template <typename Set, typename V>
kernel_err set_one(void *x, symbol *s, Set set, V v)
{
    if (!x || !s)
        return KERNEL_ERR_GENERIC;
    // The atom lives on this stack frame, so it is valid only until set_atoms returns.
    t_atom a;
    set(&a, v);
    return set_atoms(x, s, 1, &a);
}

// A value built by build(&ac, &av) into a block that set_built frees.
template <typename Build>
kernel_err set_from(void *x, symbol *s, Build build)
{
    if (!x || !s)
        return KERNEL_ERR_GENERIC;
    long ac = 0;
    t_atom *av = nullptr;
    build(&ac, &av);
    // The result of build is not inspected: if it produces nothing, the attribute is set with zero
    // atoms.
    return set_built(x, s, ac, av);
}

// ---- Filter installers ----

t_object *new_clip(void *attr, long usemin, long usemax, double min, double max)
{
    t_object *f = attr_filter_clip_new();
    if (!f)
        return nullptr;
    // clip_filter picks long or float output from this type, so it is taken from the attribute
    // itself. Without it the filter would keep float64 and write floats into an integer
    // attribute's value.
    object_attr_setsym(f, gensym("type"), static_cast<symbol *>(object_method(attr, gensym("gettype"))));
    object_attr_setfloat(f, gensym("min"), min);
    object_attr_setfloat(f, gensym("max"), max);
    object_attr_setlong(f, gensym("usemin"), usemin);
    object_attr_setlong(f, gensym("usemax"), usemax);
    return f;
}

// Attaches f under the message named by which, filterset or filterget. A null f, meaning the
// filter could not be made, becomes an error here, so callers can pass a constructor's result
// straight in.
kernel_err install(void *attr, const char *which, t_object *f)
{
    if (!f)
        return KERNEL_ERR_GENERIC;
    object_method(attr, gensym(which), f);
    return KERNEL_ERR_NONE;
}

kernel_err add_clip(void *attr, const char *which, long usemin, long usemax, double min, double max)
{
    // Checked before new_clip runs, because that function already sends attr a gettype message.
    if (!attr)
        return KERNEL_ERR_GENERIC;
    return install(attr, which, new_clip(attr, usemin, usemax, min, max));
}

kernel_err add_clip_scale(void *attr, const char *which, long usemin, long usemax, double scale, double min,
                          double max)
{
    if (!attr)
        return KERNEL_ERR_GENERIC;
    t_object *f = new_clip(attr, usemin, usemax, min, max);
    // A failed allocation skips the scale settings and is reported by install.
    if (f) {
        object_attr_setfloat(f, gensym("scale"), scale);
        object_attr_setlong(f, gensym("usescale"), 1);
    }
    return install(attr, which, f);
}

kernel_err add_proc(void *attr, const char *which, method proc)
{
    if (!attr)
        return KERNEL_ERR_GENERIC;
    return install(attr, which, attr_filter_proc_new(proc));
}

} // namespace

// Has to succeed before any filter is created. The fields must be added under exactly the names
// new_clip and add_clip_scale use, since those set the filter through its attributes by name.
kernel_err filter_classes_init()
{
    g_clip_class = class_new("attr_filter_clip", as_method(clip_new), nullptr, sizeof(t_attr_filter_clip), nullptr,
                             0);
    // The constructor takes the function pointer that attr_filter_proc_new passes to object_new,
    // hence the A_CANT argument; clip filters are created without arguments.
    g_proc_class = class_new("attr_filter_proc", as_method(proc_new), nullptr, sizeof(t_attr_filter_proc), nullptr,
                             A_CANT, 0);
    if (!g_clip_class || !g_proc_class)
        return KERNEL_ERR_GENERIC;
    const TypeSyms &T = types();
    add_field(g_clip_class, "type", T.sym, offsetof(t_attr_filter_clip, type));
    add_field(g_clip_class, "scale", T.float64, offsetof(t_attr_filter_clip, scale));
    add_field(g_clip_class, "min", T.float64, offsetof(t_attr_filter_clip, min));
    add_field(g_clip_class, "max", T.float64, offsetof(t_attr_filter_clip, max));
    add_field(g_clip_class, "usescale", T.chr, offsetof(t_attr_filter_clip, usescale));
    add_field(g_clip_class, "usemin", T.chr, offsetof(t_attr_filter_clip, usemin));
    add_field(g_clip_class, "usemax", T.chr, offsetof(t_attr_filter_clip, usemax));
    class_addmethod(g_clip_class, as_method(clip_filter), "filter", A_CANT, 0);
    class_addmethod(g_clip_class, as_method(generic_clone), "object_clone", A_CANT, 0);
    class_register(T.nobox, g_clip_class);

    // The function pointer is not exposed as an attribute; it is reached through the setproc and
    // getproc messages instead.
    class_addmethod(g_proc_class, as_method(proc_filter), "filter", A_CANT, 0);
    class_addmethod(g_proc_class, as_method(proc_setproc), "setproc", A_CANT, 0);
    class_addmethod(g_proc_class, as_method(proc_getproc), "getproc", A_CANT, 0);
    class_addmethod(g_proc_class, as_method(generic_clone), "object_clone", A_CANT, 0);
    class_register(T.nobox, g_proc_class);
    return KERNEL_ERR_NONE;
}

} // namespace kiv::attr

using namespace kiv::attr;

extern "C" {

// ---- Single values ----

kernel_err object_attr_setlong(void *x, symbol *s, t_atom_long c)
{
    return set_one(x, s, atom_setlong, c);
}

kernel_err object_attr_setfloat(void *x, symbol *s, double c)
{
    return set_one(x, s, atom_setfloat, c);
}

kernel_err object_attr_setchar(void *x, symbol *s, char c)
{
    // Going through signed char gives the same number whether plain char is signed or not: byte
    // 0xFF is stored as -1. The array version uses unsigned char and stores 255.
    return set_one(x, s, atom_setlong, t_atom_long(static_cast<signed char>(c)));
}

kernel_err object_attr_setsym(void *x, symbol *s, symbol *c)
{
    return set_one(x, s, atom_setsym, c);
}

kernel_err object_attr_setobj(void *x, symbol *s, void *o)
{
    return set_one(x, s, atom_setobj, o);
}

t_atom_long object_attr_getlong(void *x, symbol *s)
{
    t_atom a;
    // A missing attribute or an empty value also gives 0, so the result alone can't tell that from
    // a stored 0. The other single getters likewise fall back to zero or null.
    return get_one(x, s, &a) ? atom_getlong(&a) : 0;
}

double object_attr_getfloat(void *x, symbol *s)
{
    t_atom a;
    return get_one(x, s, &a) ? atom_getfloat(&a) : 0.0;
}

char object_attr_getchar(void *x, symbol *s)
{
    t_atom a;
    // Keeps the low eight bits and reads them as signed, so a stored 200 comes back as -56.
    return get_one(x, s, &a) ? static_cast<char>(static_cast<signed char>(atom_getlong(&a) & 0xFF)) : 0;
}

symbol *object_attr_getsym(void *x, symbol *s)
{
    t_atom a;
    return get_one(x, s, &a) ? atom_getsym(&a) : nullptr;
}

void *object_attr_getobj(void *x, symbol *s)
{
    t_atom a;
    return get_one(x, s, &a) ? atom_getobj(&a) : nullptr;
}

// ---- Arrays ----

kernel_err object_attr_setlong_array(void *x, symbol *s, long count, const t_atom_long *vals)
{
    return set_array(x, s, count, vals, [](t_atom *a, t_atom_long v) { atom_setlong(a, v); });
}

kernel_err object_attr_setchar_array(void *x, symbol *s, long count, const unsigned char *vals)
{
    return set_array(x, s, count, vals, [](t_atom *a, unsigned char v) { atom_setlong(a, v); });
}

kernel_err object_attr_setfloat_array(void *x, symbol *s, long count, const float *vals)
{
    return set_array(x, s, count, vals, [](t_atom *a, float v) { atom_setfloat(a, v); });
}

kernel_err object_attr_setdouble_array(void *x, symbol *s, long count, const double *vals)
{
    return set_array(x, s, count, vals, [](t_atom *a, double v) { atom_setfloat(a, v); });
}

kernel_err object_attr_setsym_array(void *x, symbol *s, long count, symbol *const *vals)
{
    return set_array(x, s, count, vals, [](t_atom *a, symbol *v) { atom_setsym(a, v); });
}

long object_attr_getlong_array(void *x, symbol *s, long max, t_atom_long *vals)
{
    return get_array(x, s, max, vals, [](const t_atom *a) { return atom_getlong(a); });
}

long object_attr_getchar_array(void *x, symbol *s, long max, unsigned char *vals)
{
    // Only the low eight bits survive: 300 becomes 44 and -1 becomes 255.
    return get_array(x, s, max, vals, [](const t_atom *a) { return static_cast<unsigned char>(atom_getlong(a)); });
}

long object_attr_getfloat_array(void *x, symbol *s, long max, float *vals)
{
    return get_array(x, s, max, vals, [](const t_atom *a) { return static_cast<float>(atom_getfloat(a)); });
}

long object_attr_getdouble_array(void *x, symbol *s, long max, double *vals)
{
    return get_array(x, s, max, vals, [](const t_atom *a) { return atom_getfloat(a); });
}

long object_attr_getsym_array(void *x, symbol *s, long max, symbol **vals)
{
    return get_array(x, s, max, vals, [](const t_atom *a) { return atom_getsym(a); });
}

// ---- Values from other sources ----

kernel_err object_attr_setattrval(void *x, symbol *s, symbol *srcattr, void *src)
{
    return set_from(x, s, [&](long *ac, t_atom **av) { atom_setattrval(ac, av, srcattr, static_cast<t_object *>(src)); });
}

kernel_err object_attr_setobjval(void *x, symbol *s, void *src)
{
    return set_from(x, s, [&](long *ac, t_atom **av) { atom_setobjval(ac, av, static_cast<t_object *>(src)); });
}

kernel_err object_attr_setbinbuf(void *x, symbol *s, void *binbuf)
{
    return set_from(x, s, [&](long *ac, t_atom **av) { atom_setbinbuf(ac, av, binbuf); });
}

kernel_err object_attr_setparse(void *x, symbol *s, const char *text)
{
    return set_from(x, s, [&](long *ac, t_atom **av) { atom_setparse(ac, av, text); });
}

// Follows the same steps as set_from, but written out, since the variable arguments must be opened
// and closed in this function. The null checks come first so that an early return never leaves the
// list open.
kernel_err object_attr_setformat(void *x, symbol *s, const char *fmt, ...)
{
    if (!x || !s)
        return KERNEL_ERR_GENERIC;
    long ac = 0;
    t_atom *av = nullptr;
    va_list args;
    va_start(args, fmt);
    atom_setformat_va(&ac, &av, fmt, args);
    va_end(args);
    return set_built(x, s, ac, av);
}

// ---- Filters ----

t_object *attr_filter_clip_new(void)
{
    // Makes sure the filter classes are registered, since object_new looks the class up by name.
    if (attr_init() != KERNEL_ERR_NONE)
        return nullptr;
    return static_cast<t_object *>(object_new(types().nobox, gensym("attr_filter_clip")));
}

t_object *attr_filter_proc_new(method proc)
{
    if (attr_init() != KERNEL_ERR_NONE)
        return nullptr;
    // proc must have the attr_filter_fn signature, because proc_filter casts it to that type when
    // calling it.
    return static_cast<t_object *>(object_new(types().nobox, gensym("attr_filter_proc"), proc));
}

kernel_err attr_addfilterset_clip(void *attr, long usemin, long usemax, double min, double max)
{
    return add_clip(attr, "filterset", usemin, usemax, min, max);
}

kernel_err attr_addfilterget_clip(void *attr, long usemin, long usemax, double min, double max)
{
    return add_clip(attr, "filterget", usemin, usemax, min, max);
}

kernel_err attr_addfilterset_clip_scale(void *attr, long usemin, long usemax, double scale, double min, double max)
{
    return add_clip_scale(attr, "filterset", usemin, usemax, scale, min, max);
}

kernel_err attr_addfilterget_clip_scale(void *attr, long usemin, long usemax, double scale, double min, double max)
{
    return add_clip_scale(attr, "filterget", usemin, usemax, scale, min, max);
}

// Only the set side gets a filter; values are read back without further clipping.
kernel_err attr_addfilter_clip(void *attr, long usemin, long usemax, double min, double max)
{
    return attr_addfilterset_clip(attr, usemin, usemax, min, max);
}

// scale must not be 0, as its inverse is used for reading. With scale 0.01 and limits 0 and 1,
// setting 50 stores 0.5 and reading multiplies by 100 to give 50 again, while setting 250 is
// clipped to 1 and reads as 100. On an integer attribute the scaled 0.5 is truncated to 0, so 50
// reads back as 0.
kernel_err attr_addfilter_clip_scale(void *attr, long usemin, long usemax, double scale, double min, double max)
{
    kernel_err e = attr_addfilterset_clip_scale(attr, usemin, usemax, scale, min, max);
    // Both limit flags are 0 here, so the two 0.0 limits are ignored. If this step fails, the set
    // filter installed above stays in place.
    if (e == KERNEL_ERR_NONE)
        e = attr_addfilterget_clip_scale(attr, 0, 0, 1.0 / scale, 0.0, 0.0);
    return e;
}

// On every set, proc is called through proc_filter with the owner, the attribute and the atoms,
// and its return value is passed back as the filter's result.
kernel_err attr_addfilterset_proc(void *attr, method proc) { return add_proc(attr, "filterset", proc); }

kernel_err attr_addfilterget_proc(void *attr, method proc) { return add_proc(attr, "filterget", proc); }

} // extern "C"
