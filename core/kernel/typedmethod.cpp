// Adapters that build an atom vector from a plain source and then send it
// as a message, call a typed method directly, or create an object with it.
#include <cstdarg>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/sysmem.h"

namespace {

// Arrays up to this many atoms are built on the stack.
constexpr long kLocalAtoms = 2048;

using Typed = t_atom_long (*)(void *, symbol *, long, t_atom *, t_atom *);

// Builds count atoms with fill(count, atoms) and hands them to use(count,
// atoms); large arrays get a block of exactly count atoms.
template <typename Fill, typename Use>
auto with_array(long count, Fill fill, Use use) -> decltype(use(0L, (t_atom *)nullptr))
{
    // A negative count is treated as an empty array, so fill and use still run once with 0; a
    // count of -3 sends the message with no atoms.
    if (count < 0)
        count = 0;
    // 2048 atoms still fit the stack buffer, while 2049 take the heap path. Both paths run fill
    // before use, and the atoms last only until use returns, so whatever use calls must copy any
    // atoms it wants to keep.
    if (count <= kLocalAtoms) {
        t_atom local[kLocalAtoms];
        fill(count, local);
        return use(count, local);
    }
    auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
    // The error comes back in the result type of use, a kernel_err for sender and a t_atom_long
    // for caller, and use is not called. maker yields a pointer, to which this cast could not
    // convert the code, so it is paired with with_built only.
    if (!block)
        return static_cast<decltype(use(0L, (t_atom *)nullptr))>(KERNEL_ERR_OUT_OF_MEM);
    fill(count, block);
    // The result is held in r because the block may be released only after use has finished
    // reading it.
    auto r = use(count, block);
    sysmem_freeptr(block);
    return r;
}

// Lets build(&ac, &av) allocate the atoms, hands them to use, frees them.
template <typename Build, typename Use>
auto with_built(Build build, Use use) -> decltype(use(0L, (t_atom *)nullptr))
{
    // Both start out empty, so a build that writes neither of them gives use an empty list.
    long ac = 0;
    t_atom *av = nullptr;
    build(&ac, &av);
    // A count without atoms is dropped: if build leaves ac at 3 and av null, use gets 0 and null.
    // A build that yields nothing therefore does not stop the message, call or creation; it goes
    // ahead without arguments.
    if (!av)
        ac = 0;
    auto r = use(ac, av);
    if (ac && av)
        sysmem_freeptr(av);
    return r;
}

// Makes the fill step for with_array. n is passed both beside the atoms and beside the values, as
// each value takes one atom. Only the pointer is captured, so vals must hold at least n values
// until the fill has run.
template <typename T, typename Set>
auto filler(const T *vals, Set set)
{
    return [vals, set](long n, t_atom *av) { set(n, av, n, vals); };
}

// Makes the use step that sends s to x by name. The captures are copies because the closure
// outlives this function's own parameters.
auto sender(void *x, symbol *s, t_atom *rv)
{
    return [x, s, rv](long ac, t_atom *av) { return object_method_typed(x, s, ac, av, rv); };
}

// Makes the use step that calls fn directly: s is only handed on as an argument, not looked up.
// The cast is unchecked, so fn must really have the Typed signature. A null fn gives
// KERNEL_ERR_INVALID_PTR as an ordinary return value, which looks the same as a method returning
// that number.
auto caller(method fn, void *x, symbol *s, t_atom *rv)
{
    return [fn, x, s, rv](long ac, t_atom *av) -> t_atom_long {
        return fn ? reinterpret_cast<Typed>(fn)(x, s, ac, av, rv) : t_atom_long(KERNEL_ERR_INVALID_PTR);
    };
}

// Makes the use step that creates an object, so with_built returns the new object's pointer
// instead of an error code.
auto maker(symbol *ns, symbol *name)
{
    return [ns, name](long ac, t_atom *av) { return object_new_typed(ns, name, ac, av); };
}

} // namespace

extern "C" {

// ---- by message ----

kernel_err object_method_long(void *x, symbol *s, t_atom_long v, t_atom *rv)
{
    // The atom lives in this stack frame and is valid only while the message is being handled.
    t_atom a;
    atom_setlong(&a, v);
    return object_method_typed(x, s, 1, &a, rv);
}

// The unsigned value is widened to a long atom, so 200 arrives as 200 and not as a negative
// number.
kernel_err object_method_char(void *x, symbol *s, unsigned char v, t_atom *rv)
{
    return object_method_long(x, s, v, rv);
}

// Widening to double is exact but keeps the float's rounding: 0.1f arrives as about 0.10000000149.
kernel_err object_method_float(void *x, symbol *s, float v, t_atom *rv)
{
    return object_method_double(x, s, v, rv);
}

kernel_err object_method_double(void *x, symbol *s, double v, t_atom *rv)
{
    t_atom a;
    atom_setfloat(&a, v);
    return object_method_typed(x, s, 1, &a, rv);
}

kernel_err object_method_sym(void *x, symbol *s, symbol *v, t_atom *rv)
{
    t_atom a;
    atom_setsym(&a, v);
    return object_method_typed(x, s, 1, &a, rv);
}

kernel_err object_method_obj(void *x, symbol *s, void *v, t_atom *rv)
{
    t_atom a;
    atom_setobj(&a, v);
    return object_method_typed(x, s, 1, &a, rv);
}

kernel_err object_method_long_array(void *x, symbol *s, long ac, const t_atom_long *v, t_atom *rv)
{
    // filler takes its element type from v, and the setter given here has to accept that same
    // type. Above the stack limit, a failed allocation returns before anything is sent.
    return with_array(ac, filler(v, atom_setlong_array), sender(x, s, rv));
}

kernel_err object_method_char_array(void *x, symbol *s, long ac, const unsigned char *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setchar_array), sender(x, s, rv));
}

kernel_err object_method_float_array(void *x, symbol *s, long ac, const float *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setfloat_array), sender(x, s, rv));
}

kernel_err object_method_double_array(void *x, symbol *s, long ac, const double *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setdouble_array), sender(x, s, rv));
}

kernel_err object_method_sym_array(void *x, symbol *s, long ac, symbol *const *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setsym_array), sender(x, s, rv));
}

kernel_err object_method_obj_array(void *x, symbol *s, long ac, void *const *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setobj_array), sender(x, s, rv));
}

kernel_err object_method_format(void *x, symbol *s, t_atom *rv, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The lambda reads ap by reference and uses it up. This works because with_built runs build
    // exactly once; a second pass would need its own va_copy. The message has also been handled by
    // the time va_end runs.
    kernel_err r = with_built([&](long *ac, t_atom **av) { atom_setformat_va(ac, av, fmt, ap); }, sender(x, s, rv));
    va_end(ap);
    return r;
}

kernel_err object_method_parse(void *x, symbol *s, const char *text, t_atom *rv)
{
    // Text that yields no atoms still sends s, with an empty list.
    return with_built([text](long *ac, t_atom **av) { atom_setparse(ac, av, text); }, sender(x, s, rv));
}

// The value is read from src and sent to x, which may be different objects. The cast to t_object
// is unchecked, so src must point to one.
kernel_err object_method_objval(void *x, symbol *s, void *src, t_atom *rv)
{
    return with_built([src](long *ac, t_atom **av) { atom_setobjval(ac, av, static_cast<t_object *>(src)); },
                      sender(x, s, rv));
}

// attrname names an attribute of src, not of the receiver x.
kernel_err object_method_attrval(void *x, symbol *s, symbol *attrname, void *src, t_atom *rv)
{
    return with_built(
        [attrname, src](long *ac, t_atom **av) { atom_setattrval(ac, av, attrname, static_cast<t_object *>(src)); },
        sender(x, s, rv));
}

kernel_err object_method_binbuf(void *x, symbol *s, void *binbuf, t_atom *rv)
{
    return with_built([binbuf](long *ac, t_atom **av) { atom_setbinbuf(ac, av, binbuf); }, sender(x, s, rv));
}

// ---- direct calls ----

t_atom_long call_method_typed(method fn, void *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    // The caller's atoms are passed straight through, neither copied nor freed here; the null
    // check on fn comes from caller.
    return caller(fn, x, s, rv)(ac, av);
}

t_atom_long call_method_long(method fn, void *x, symbol *s, t_atom_long v, t_atom *rv)
{
    t_atom a;
    atom_setlong(&a, v);
    return caller(fn, x, s, rv)(1, &a);
}

t_atom_long call_method_char(method fn, void *x, symbol *s, unsigned char v, t_atom *rv)
{
    return call_method_long(fn, x, s, v, rv);
}

t_atom_long call_method_float(method fn, void *x, symbol *s, float v, t_atom *rv)
{
    return call_method_double(fn, x, s, v, rv);
}

t_atom_long call_method_double(method fn, void *x, symbol *s, double v, t_atom *rv)
{
    t_atom a;
    atom_setfloat(&a, v);
    return caller(fn, x, s, rv)(1, &a);
}

t_atom_long call_method_sym(method fn, void *x, symbol *s, symbol *v, t_atom *rv)
{
    t_atom a;
    atom_setsym(&a, v);
    return caller(fn, x, s, rv)(1, &a);
}

t_atom_long call_method_obj(method fn, void *x, symbol *s, void *v, t_atom *rv)
{
    t_atom a;
    atom_setobj(&a, v);
    return caller(fn, x, s, rv)(1, &a);
}

t_atom_long call_method_long_array(method fn, void *x, symbol *s, long ac, const t_atom_long *v, t_atom *rv)
{
    // A null fn is noticed only after the atoms are built, so if the block for a large array
    // cannot be allocated, that error is returned instead.
    return with_array(ac, filler(v, atom_setlong_array), caller(fn, x, s, rv));
}

t_atom_long call_method_char_array(method fn, void *x, symbol *s, long ac, const unsigned char *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setchar_array), caller(fn, x, s, rv));
}

t_atom_long call_method_float_array(method fn, void *x, symbol *s, long ac, const float *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setfloat_array), caller(fn, x, s, rv));
}

t_atom_long call_method_double_array(method fn, void *x, symbol *s, long ac, const double *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setdouble_array), caller(fn, x, s, rv));
}

t_atom_long call_method_sym_array(method fn, void *x, symbol *s, long ac, symbol *const *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setsym_array), caller(fn, x, s, rv));
}

t_atom_long call_method_obj_array(method fn, void *x, symbol *s, long ac, void *const *v, t_atom *rv)
{
    return with_array(ac, filler(v, atom_setobj_array), caller(fn, x, s, rv));
}

t_atom_long call_method_format(method fn, void *x, symbol *s, t_atom *rv, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The method's whole t_atom_long result is kept, unlike the by-message form, which returns a
    // kernel_err.
    t_atom_long r =
        with_built([&](long *ac, t_atom **av) { atom_setformat_va(ac, av, fmt, ap); }, caller(fn, x, s, rv));
    va_end(ap);
    return r;
}

t_atom_long call_method_parse(method fn, void *x, symbol *s, const char *text, t_atom *rv)
{
    return with_built([text](long *ac, t_atom **av) { atom_setparse(ac, av, text); }, caller(fn, x, s, rv));
}

t_atom_long call_method_objval(method fn, void *x, symbol *s, void *src, t_atom *rv)
{
    return with_built([src](long *ac, t_atom **av) { atom_setobjval(ac, av, static_cast<t_object *>(src)); },
                      caller(fn, x, s, rv));
}

t_atom_long call_method_attrval(method fn, void *x, symbol *s, symbol *attrname, void *src, t_atom *rv)
{
    return with_built(
        [attrname, src](long *ac, t_atom **av) { atom_setattrval(ac, av, attrname, static_cast<t_object *>(src)); },
        caller(fn, x, s, rv));
}

t_atom_long call_method_binbuf(method fn, void *x, symbol *s, void *binbuf, t_atom *rv)
{
    return with_built([binbuf](long *ac, t_atom **av) { atom_setbinbuf(ac, av, binbuf); }, caller(fn, x, s, rv));
}

// ---- construction ----

void *object_new_format(symbol *name_space, symbol *classname, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The atoms are freed before the pointer is returned, so the new object has to copy the
    // arguments it keeps.
    void *r = with_built([&](long *ac, t_atom **av) { atom_setformat_va(ac, av, fmt, ap); },
                         maker(name_space, classname));
    va_end(ap);
    return r;
}

void *object_new_parse(symbol *name_space, symbol *classname, const char *text)
{
    // The object is created even when the text yields no atoms, so a non-null result does not show
    // that the text was parsed.
    return with_built([text](long *ac, t_atom **av) { atom_setparse(ac, av, text); }, maker(name_space, classname));
}

void *object_new_objval(symbol *name_space, symbol *classname, void *src)
{
    return with_built([src](long *ac, t_atom **av) { atom_setobjval(ac, av, static_cast<t_object *>(src)); },
                      maker(name_space, classname));
}

void *object_new_attrval(symbol *name_space, symbol *classname, symbol *attrname, void *src)
{
    return with_built(
        [attrname, src](long *ac, t_atom **av) { atom_setattrval(ac, av, attrname, static_cast<t_object *>(src)); },
        maker(name_space, classname));
}

void *object_new_binbuf(symbol *name_space, symbol *classname, void *binbuf)
{
    return with_built([binbuf](long *ac, t_atom **av) { atom_setbinbuf(ac, av, binbuf); },
                      maker(name_space, classname));
}

} // extern "C"
