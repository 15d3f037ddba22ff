// The operator boxes. One record per operator drives the set-up; each
// operator's methods are instantiated from its own result function, so a
// message is one store and one outlet call with no type test at run time.
#include "kiv/operators.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/kernel/floattolong.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/boxtext.h"
#include "kiv/externals.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::objsys::as_method;
using I64 = t_atom_long;
using U64 = uint64_t;

// ---- Results ----

// Two's complement arithmetic that wraps instead of overflowing.
I64 i_plus(I64 a, I64 b) { return I64(U64(a) + U64(b)); }
// The subtraction is done unsigned, so the lowest value minus 1 wraps to the highest.
I64 i_minus(I64 a, I64 b) { return I64(U64(a) - U64(b)); }
I64 i_times(I64 a, I64 b) { return I64(U64(a) * U64(b)); }
// The right operand is never 0 (replaced by 1); the one quotient and
// remainder that overflow (the lowest value by -1) answer the lowest value
// and 0 instead of trapping.
I64 i_div(I64 a, I64 b)
{
    // Negating in unsigned arithmetic gives the right quotient for -1 and wraps for the lowest
    // value, where a / b would overflow.
    if (b == -1)
        return I64(0 - U64(a));
    // The quotient is cut toward zero: -7 / 2 gives -3.
    return b ? a / b : a;
}
// Both special divisors are caught before the % is reached. Otherwise the result takes the sign of
// the left operand: -7 % 3 gives -1.
I64 i_mod(I64 a, I64 b) { return (b == 0 || b == -1) ? 0 : a % b; }
// The comparisons and logical operators answer 1 for true and 0 for false.
I64 i_gt(I64 a, I64 b) { return a > b; }
I64 i_ge(I64 a, I64 b) { return a >= b; }
I64 i_lt(I64 a, I64 b) { return a < b; }
I64 i_le(I64 a, I64 b) { return a <= b; }
I64 i_eq(I64 a, I64 b) { return a == b; }
I64 i_ne(I64 a, I64 b) { return a != b; }
I64 i_logand(I64 a, I64 b) { return a && b; }
I64 i_bitand(I64 a, I64 b) { return a & b; }
I64 i_logor(I64 a, I64 b) { return a || b; }
I64 i_bitor(I64 a, I64 b) { return a | b; }
// The mask keeps the count within 0 to 63, since a shift by 64 or more, or by a negative count, is
// undefined: 65 shifts by 1 and -1 by 63. The sign is kept, so -8 >> 1 gives -4.
I64 i_shiftright(I64 a, I64 b) { return a >> (b & 63); }
// Shifted as unsigned, so bits moved into or past the sign bit are simply wrapped or lost.
I64 i_shiftleft(I64 a, I64 b) { return I64(U64(a) << (b & 63)); }

double f_plus(double a, double b) { return a + b; }
double f_minus(double a, double b) { return a - b; }
double f_times(double a, double b) { return a * b; }
// The right operand holds the reciprocal.
double f_div(double a, double b) { return a * b; }
// The result has the sign of the left operand: fmod(-7.5, 2) gives -1.5.
double f_mod(double a, double b) { return std::fmod(a, b); }
// The comparisons return I64 although they take doubles. That return type is what makes the float
// class use an integer outlet and outlet_int.
I64 f_gt(double a, double b) { return a > b; }
I64 f_ge(double a, double b) { return a >= b; }
I64 f_lt(double a, double b) { return a < b; }
I64 f_le(double a, double b) { return a <= b; }
I64 f_eq(double a, double b) { return a == b; }
I64 f_ne(double a, double b) { return a != b; }

t_outlet *result(t_binop *x) { return x->b_ob.o_outlet; }

// ---- Methods made per operator ----

template <auto F>
void ibinop_int(t_binop *x, I64 n)
{
    // Kept so that a bang can calculate again with a new right operand: for "+" with 3 at the
    // right, 5 sends 8; after 10 at the right inlet, a bang sends 15.
    x->b_left.i = n;
    outlet_int(result(x), F(n, x->b_right.i));
}

// In an integer class the float is converted before it is stored, so both the calculation and a
// later bang use the integer.
template <auto F>
void ibinop_float(t_binop *x, double f)
{
    ibinop_int<F>(x, kiv::floatToLong(f));
}

// Uses the stored operands, which also makes it the way to get a result after "set", as that
// stores without output.
template <auto F>
void ibinop_bang(t_binop *x)
{
    outlet_int(result(x), F(x->b_left.i, x->b_right.i));
}

// The return type of F picks the outlet call at compile time. The call inside decltype is not
// evaluated, and the branch not taken is discarded.
template <auto F>
void fbinop_bang(t_binop *x)
{
    if constexpr (std::is_same_v<decltype(F(0.0, 0.0)), double>)
        outlet_float(result(x), F(x->b_left.f, x->b_right.f));
    else
        outlet_int(result(x), F(x->b_left.f, x->b_right.f));
}

// The operand must be stored first, because fbinop_bang reads it from the object.
template <auto F>
void fbinop_float(t_binop *x, double f)
{
    x->b_left.f = f;
    fbinop_bang<F>(x);
}

// Integers beyond 2^53 in size may be rounded by the conversion to double.
template <auto F>
void fbinop_int(t_binop *x, I64 n)
{
    fbinop_float<F>(x, double(n));
}

// ---- Methods shared by every operator ----

void ibinop_set(t_binop *x, I64 n) { x->b_left.i = n; }
// The right inlet stores without sending; the new operand counts from the next left input or bang.
void ibinop_in1(t_binop *x, I64 n) { x->b_right.i = n; }
// Replacing 0 by 1 keeps the promise i_div relies on: "/" by 0 then returns the left operand, and
// "%" by 0 gives 0.
void div_in1(t_binop *x, I64 n) { x->b_right.i = n ? n : 1; }
void fbinop_set(t_binop *x, double f) { x->b_left.f = f; }
void fbinop_ft1(t_binop *x, double f) { x->b_right.f = f; }
// Division is paid for once here and f_div multiplies: 4 is stored as 0.25, so 10 at the left
// sends 2.5. A 0 is stored as an infinity.
void fdiv_ft1(t_binop *x, double f) { x->b_right.f = 1.0 / f; }

// ---- The operator table ----

// What a constructor does to the right operand after storing the argument.
enum class Fix { none, zeroIsOne, zeroIsOneOrReciprocal };

// One table row per operator, holding the methods for both classes. The two class pointers lead to
// the statics in Classes, which makeClasses fills and the constructor reads, so both sides must
// use the same pair of functions. A null fint tells makeClasses to make no float class.
struct OpDef {
    const char *box;
    const char *file;
    method ctor;
    method iint, ibang, ifloat, iright;
    // Null for the integer-only operators.
    method fint, fbang, ffloat, fright;
    bool floatOut;
    t_class **intClass;
    t_class **floatClass;
};

// Gives each pair of result functions its own two class pointers. Both stay null until makeClasses
// has run, and floats stays null for an integer-only operator.
template <auto IF, auto FF>
struct Classes {
    static inline t_class *ints = nullptr;
    static inline t_class *floats = nullptr;
};

void *binop_new(long argc, t_atom *argv, t_class *ic, t_class *fc, bool floatOut, Fix fix);

// The constructor's arguments do not identify the class to make, so the template parameters carry
// it. One constructor serves both classes of an operator, and binop_new chooses between them by
// the argument.
template <auto IF, auto FF, Fix X>
void *op_new(symbol *, long argc, t_atom *argv)
{
    using C = Classes<IF, FF>;
    constexpr bool floats = !std::is_same_v<decltype(FF), std::nullptr_t>;
    bool floatOut = false;
    // With nullptr for FF there is no function to ask for a result type, so the test is compiled
    // for operators with a float form.
    if constexpr (floats)
        floatOut = std::is_same_v<decltype(FF(0.0, 0.0)), double>;
    return binop_new(argc, argv, C::ints, floats ? C::floats : nullptr, floatOut, X);
}

template <auto IF, auto FF, Fix X = Fix::none>
OpDef def(const char *box, const char *file)
{
    using C = Classes<IF, FF>;
    OpDef d{};
    d.box = box;
    d.file = file;
    d.ctor = as_method(&op_new<IF, FF, X>);
    d.iint = as_method(&ibinop_int<IF>);
    d.ibang = as_method(&ibinop_bang<IF>);
    d.ifloat = as_method(&ibinop_float<IF>);
    // Either fix makes the integer right inlet replace 0 by 1, as binop_new does for the argument.
    d.iright = as_method(X == Fix::none ? &ibinop_in1 : &div_in1);
    d.intClass = &C::ints;
    d.floatClass = &C::floats;
    if constexpr (!std::is_same_v<decltype(FF), std::nullptr_t>) {
        d.fint = as_method(&fbinop_int<FF>);
        d.fbang = as_method(&fbinop_bang<FF>);
        d.ffloat = as_method(&fbinop_float<FF>);
        // The reciprocal is stored for "/" alone. The float "%" takes its operand unchanged, as
        // fmod needs the divisor itself.
        d.fright = as_method(X == Fix::zeroIsOneOrReciprocal ? &fdiv_ft1 : &fbinop_ft1);
        d.floatOut = std::is_same_v<decltype(FF(0.0, 0.0)), double>;
    }
    return d;
}

// In the order the classes are made.
const OpDef *ops(size_t *count)
{
    static const OpDef table[] = {
        def<i_plus, f_plus>("+", "plus"),
        def<i_minus, f_minus>("-", "minus"),
        def<i_times, f_times>("*", "times"),
        def<i_div, f_div, Fix::zeroIsOneOrReciprocal>("/", "div"),
        def<i_gt, f_gt>(">", "greaterthan"),
        def<i_ge, f_ge>(">=", "greaterthaneq"),
        def<i_lt, f_lt>("<", "lessthan"),
        def<i_le, f_le>("<=", "lessthaneq"),
        def<i_eq, f_eq>("==", "equals"),
        def<i_ne, f_ne>("!=", "notequals"),
        def<i_logand, nullptr>("&&", "logand"),
        def<i_bitand, nullptr>("&", "bitand"),
        def<i_logor, nullptr>("||", "logor"),
        def<i_bitor, nullptr>("|", "bitor"),
        def<i_mod, f_mod, Fix::zeroIsOne>("%", "modulo"),
        def<i_shiftright, nullptr>(">>", "shiftright"),
        def<i_shiftleft, nullptr>("<<", "shiftleft"),
    };
    *count = sizeof table / sizeof table[0];
    return table;
}

void *binop_new(long argc, t_atom *argv, t_class *ic, t_class *fc, bool floatOut, Fix fix)
{
    t_atom zero;
    atom_setlong(&zero, 0);
    // A missing argument counts as the integer 0 and so makes an integer box: "+" alone adds 0,
    // and "/" alone divides by 1.
    const t_atom *arg = (argc > 0 && argv) ? argv : &zero;
    // The type of the first argument decides the class, not its value: "+ 1." makes a float box
    // and "+ 1" an integer one.
    if (arg->a_type == A_FLOAT) {
        if (!fc) {
            // No object has been allocated at this point, so the error is posted to whatever "#B"
            // is bound to.
            object_error(gensym("#B")->thing, "int only");
            return nullptr;
        }
        auto *x = static_cast<t_binop *>(object_alloc(fc));
        if (!x)
            return nullptr;
        x->b_left.f = 0.0;
        x->b_right.f = arg->a_w.w_float;
        // A zero float argument of "%" stays zero: fmod by it gives NaN,
        // as a zero arriving at the right inlet does.
        if (fix == Fix::zeroIsOneOrReciprocal)
            x->b_right.f = 1.0 / x->b_right.f;
        outlet_new(x, floatOut ? "float" : "int");
        // The message name must be the one makeClass registers for the right operand: "ft1" for
        // the float class and "in1" for the integer class.
        inlet4(x, x, "float", "ft1");
        return x;
    }
    if (!ic)
        return nullptr;
    auto *x = static_cast<t_binop *>(object_alloc(ic));
    if (!x)
        return nullptr;
    x->b_left.i = 0;
    // An argument that is neither float nor integer, such as a symbol, counts as 0 and is then
    // subject to the fix below.
    x->b_right.i = arg->a_type == A_LONG ? arg->a_w.w_long : 0;
    if (fix != Fix::none && x->b_right.i == 0)
        x->b_right.i = 1;
    outlet_new(x, "int");
    inlet4(x, x, "int", "in1");
    return x;
}

// Methods every class has besides its own.
void addCommon(t_class *c)
{
    class_addmethod(c, as_method(&binop_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(&stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(&binop_opname), "opname", A_CANT, 0);
}

void finish(t_class *c, const char *file)
{
    c->c_filename = gensym(file);
    class_register(CLASS_BOX, c);
}

// The methods that differ between an operator's integer and float classes.
struct Handlers {
    method onInt, onBang, onFloat, onSet;
    short valueType; // of "set" and the right inlet
    method onRight;
    const char *rightName;
};

// Builds either class of an operator from the handlers given. Null means the class could not be
// made, and the pointer in Classes then remains null.
t_class *makeClass(const OpDef &d, const Handlers &h)
{
    t_class *c = class_new(d.box, d.ctor, nullptr, long(sizeof(t_binop)), nullptr, A_GIMME, 0);
    if (!c)
        return nullptr;
    class_addmethod(c, h.onInt, "int", A_LONG, 0);
    class_addmethod(c, h.onBang, "bang", 0);
    class_addmethod(c, h.onFloat, "float", A_FLOAT, 0);
    class_addmethod(c, h.onSet, "set", h.valueType, 0);
    class_addmethod(c, h.onRight, h.rightName, h.valueType, 0);
    addCommon(c);
    finish(c, d.file);
    return c;
}

// Besides making the integer class, ties the box name to its file name, since a name like "/" or
// "*" differs from its file, "div" or "times".
t_class *mkfix(const OpDef &d)
{
    t_class *c = makeClass(d, {d.iint, d.ibang, d.ifloat, as_method(&ibinop_set), A_LONG, d.iright, "in1"});
    if (!c)
        return nullptr;
    // An empty help name: the help file is named after the file.
    nametab_add(gensym(d.box), gensym(d.file), gensym(""));
    return c;
}

// Registered under the name its integer class already holds, so the name
// keeps resolving to the integer class; only the constructor reaches it.
t_class *mkflt(const OpDef &d)
{
    return makeClass(d, {d.fint, d.fbang, d.ffloat, as_method(&fbinop_set), A_FLOAT, d.fright, "ft1"});
}

void makeClasses()
{
    size_t n = 0;
    const OpDef *table = ops(&n);
    // The integer classes must all be made first: mkflt relies on the box name being held by the
    // integer class already.
    for (size_t i = 0; i < n; i++)
        *table[i].intClass = mkfix(table[i]);
    for (size_t i = 0; i < n; i++)
        if (table[i].fint)
            *table[i].floatClass = mkflt(table[i]);
}

} // namespace

extern "C" {

void obj2_init(void)
{
    // Repeated calls, from several threads too, make the classes a single time.
    static std::once_flag once;
    std::call_once(once, makeClasses);
}

// Copies the first word of the box's text into name and returns 0. On failure it returns -1 and
// leaves name alone. The buffer must hold BINOP_OPNAME_MAX characters.
long binop_opname(t_binop *x, char *name)
{
    if (!x || !name)
        return -1;
    t_object *box = nullptr;
    // The jbox_isbox test must come before the cast to t_jbox below, which reads the box's text.
    if (object_obex_lookup(x, gensym("#B"), &box) != 0 || !box || !jbox_isbox(box))
        return -1;
    t_atombuf *text = reinterpret_cast<t_jbox *>(box)->boxtext;
    if (!text || text->a_argc <= 0)
        return -1;
    char *chars = nullptr;
    long size = 0;
    if (atom_gettext(long(text->a_argc), text->a_argv, &size, &chars, 0) != 0 || !chars)
        return -1;
    // The name ends at the first blank: "+ 5" gives "+".
    size_t len = strcspn(chars, " ");
    long rv = -1;
    if (len > 0) {
        // A long name is cut so that the terminating zero still fits.
        if (len > BINOP_OPNAME_MAX - 1)
            len = BINOP_OPNAME_MAX - 1;
        memcpy(name, chars, len);
        name[len] = 0;
        rv = 0;
    }
    // Reached for an empty name too, so the text from atom_gettext is released on both outcomes.
    sysmem_freeptr(chars);
    return rv;
}

void binop_assist(t_binop *x, void *, long kind, long index, char *text)
{
    if (!text)
        return;
    if (kind == ASSIST_INLET) {
        const char *s = index == 0 ? "Set Left Operand, Trigger the Calculation" : index == 1 ? "Set Right Operand" : "";
        snprintf(text, ASSIST_STRING_MAX, "%s", s);
        return;
    }
    char name[BINOP_OPNAME_MAX];
    // Without a readable operator name the outlet text falls back to the bare word, and the unset
    // name buffer is not used.
    if (binop_opname(x, name) == 0)
        snprintf(text, ASSIST_STRING_MAX, "Result = Left %s Right", name);
    else
        snprintf(text, ASSIST_STRING_MAX, "Result");
}

} // extern "C"
