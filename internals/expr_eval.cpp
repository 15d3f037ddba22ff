// Evaluation of compiled expressions: operators with their integer and
// float typing, table reads, function calls, and expr_eval for external
// objects. Nothing here allocates.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "internals/expr_internal.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using namespace kiv::expr;

namespace {

// Symbols fail this test, and binop and unop call it first because asDouble and asInt would read
// any non-float node as an integer.
bool isNum(const t_ex_ex &c) { return c.ex_type == ET_INT || c.ex_type == ET_FLT; }
double asDouble(const t_ex_ex &c) { return c.ex_type == ET_FLT ? c.ex_cont.v_flt : double(c.ex_cont.v_int); }
t_atom_long asInt(const t_ex_ex &c) { return c.ex_type == ET_FLT ? truncInt(c.ex_cont.v_flt) : c.ex_cont.v_int; }
// A float counts by its whole part, so 0.5 is false here and 0.5 && 1 gives 0.
bool truth(const t_ex_ex &c) { return asInt(c) != 0; }

// Must pass before a slot indexes exp_var.
bool validSlot(t_atom_long s) { return s >= 0 && s < EXPR_MAX_VARS; }

// Reads one table element. The table node is followed by its index expression, and the return
// value is the node after that expression, or null once an error has been posted.
t_ex_ex *evalTable(t_expr *x, t_ex_ex *eptr, t_ex_ex *result)
{
    t_symbol *name;
    if (eptr->ex_type == ET_TBL) {
        name = eptr->ex_cont.v_sym;
    } else {
        // Here the table is named by the symbol held in an inlet's slot, so the same expression
        // can read another table when that symbol changes.
        t_atom_long slot = eptr->ex_cont.slot;
        if (!validSlot(slot)) {
            object_error(x, "ex_eval: inlet number not set");
            return nullptr;
        }
        name = x->exp_var[slot].ex_cont.v_sym;
        if (!name) {
            object_error(x, "no string for inlet %ld", long(slot));
            return nullptr;
        }
    }
    t_ex_ex index;
    if (eptr[1].ex_type == ET_END) {
        object_error(x, "ex_eval: not enough nodes 1");
        return nullptr;
    }
    // The index is evaluated before the table is fetched, so nothing a nested table read or
    // function call does falls between the fetch and the reads below.
    t_ex_ex *next = ex_eval(x, eptr + 1, &index);
    if (!next)
        return nullptr;
    t_atom_long **values = nullptr;
    long size = 0;
    if (!tableFetch(name, values, size)) {
        setInt(result, 0);
        object_error(x, "no such table \"%s\"", name->name);
        return nullptr;
    }
    // An empty table reads as 0 and evaluation goes on, while a table that can't be found ends it.
    if (size <= 0 || !values || !*values) {
        setInt(result, 0);
        return next;
    }
    if (index.ex_type != ET_INT && index.ex_type != ET_FLT) {
        object_error(x, "bad argument for table \"%s\"", name->name);
        return nullptr;
    }
    const t_atom_long *v = *values;
    if (index.ex_type == ET_INT) {
        t_atom_long i = index.ex_cont.v_int;
        // An integer index of -1 gives the table's name as a symbol instead of an element. Other
        // indexes wrap at the end: with 4 elements, 6 reads element 2.
        if (i == -1) {
            setSym(result, name);
            return next;
        }
        // Other negative positions read the first element.
        setInt(result, v[i < 0 ? 0 : i % size]);
        return next;
    }
    double f = index.ex_cont.v_flt;
    // Written as a negation so that NaN lands here along with the negative numbers. A float -1.0
    // therefore reads the first element, not the name.
    if (!(f >= 0)) {
        setInt(result, v[0]);
        return next;
    }
    t_atom_long i = truncInt(f) % size;
    t_atom_long r = v[i];
    // A fractional index interpolates towards the next element: between 10 and 20, index 0.25 adds
    // 2.5 cut to 2 and gives 12. The last element has no neighbour, so it is returned as it is,
    // which keeps v[i + 1] inside the table.
    if (i != size - 1) {
        double step = double(float(wrapSub(v[i + 1], v[i])));
        r = wrapAdd(r, truncInt(step * (f - std::trunc(f))));
    }
    setInt(result, r);
    return next;
}

// Evaluates a function's arguments one after another, each starting at the node where the previous
// one ended, then calls it. With no arguments the next node is simply the one after the function.
t_ex_ex *evalFunc(t_expr *x, t_ex_ex *eptr, t_ex_ex *result)
{
    const t_ex_funcs *f = eptr->ex_cont.func;
    // args has a fixed size, so the count is checked before anything is stored in it.
    if (f->f_argc > EXPR_MAX_FUNC_ARGS) {
        object_error(x, "eval_func: asking too many arguments");
        return nullptr;
    }
    t_ex_ex args[EXPR_MAX_FUNC_ARGS];
    t_ex_ex *p = eptr + 1;
    for (long i = 0; i < f->f_argc; ++i) {
        if (p->ex_type == ET_END) {
            object_error(x, "ex_eval: not enough nodes 1");
            return nullptr;
        }
        p = ex_eval(x, p, &args[i]);
        if (!p)
            return nullptr;
    }
    // A function that leaves its result alone yields integer 0.
    setInt(result, 0);
    f->f_func(f->f_argc, args, result, x);
    return p;
}

// Binary operators; false after posting an error.
bool binop(t_expr *x, t_atom_long op, const t_ex_ex &l, const t_ex_ex &r, t_ex_ex *res)
{
    // Messages show the low 16 bits of the operator code; the switch compares the whole code.
    int id = int(op & 0xffff);
    if (!isNum(l)) {
        object_error(x, "ex_eval(%d): bad left type %ld", id, long(l.ex_type));
        return false;
    }
    if (!isNum(r)) {
        object_error(x, "ex_eval(%d): bad right type %ld", id, long(r.ex_type));
        return false;
    }
    // Two integers stay in integer arithmetic, and one float turns the operation into a float one:
    // 7 / 2 is 3, 7 / 2.0 is 3.5. a and b are meaningful only when ints is true.
    bool ints = l.ex_type == ET_INT && r.ex_type == ET_INT;
    t_atom_long a = l.ex_cont.v_int, b = r.ex_cont.v_int;
    switch (op) {
    case OP_ADD:
        ints ? setInt(res, wrapAdd(a, b)) : setFlt(res, asDouble(l) + asDouble(r));
        return true;
    case OP_SUB:
        ints ? setInt(res, wrapSub(a, b)) : setFlt(res, asDouble(l) - asDouble(r));
        return true;
    case OP_MUL:
        ints ? setInt(res, wrapMul(a, b)) : setFlt(res, asDouble(l) * asDouble(r));
        return true;
    case OP_DIV:
        if (ints) {
            // A zero divisor is replaced by 1 after the error, so 5 / 0 yields 5 and evaluation
            // continues.
            if (b == 0) {
                object_error(x, "divide by zero detected");
                b = 1;
            }
            // The lowest integer over -1 wraps to itself instead of trapping.
            setInt(res, b == -1 ? wrapSub(0, a) : a / b);
        } else {
            double d = asDouble(r);
            if (d == 0) {
                if (l.ex_type == ET_INT)
                    object_error(x, "divide by zero detected");
                d = 1;
            }
            setFlt(res, asDouble(l) / d);
        }
        return true;
    case OP_MOD: {
        // Modulo works on integers even for floats: 7.9 % 3 is 1, and a divisor of 0.5 counts as
        // zero. The sign follows the left side, so -7 % 3 is -1.
        t_atom_long ia = asInt(l), ib = asInt(r);
        if (ib == 0) {
            object_error(x, "divide by zero detected");
            ib = 1;
        }
        // The lowest integer % -1 can trap in hardware, and the remainder by -1 is 0 anyway.
        setInt(res, ib == -1 ? 0 : ia % ib);
        return true;
    }
    case OP_EQ:
    case OP_NE:
    case OP_LT:
    case OP_LE:
    case OP_GT:
    case OP_GE: {
        bool v;
        if (ints) {
            v = op == OP_EQ ? a == b : op == OP_NE ? a != b : op == OP_LT ? a < b : op == OP_LE ? a <= b
                : op == OP_GT ? a > b : a >= b;
            setInt(res, v);
        } else {
            double da = asDouble(l), db = asDouble(r);
            v = op == OP_EQ ? da == db : op == OP_NE ? da != db : op == OP_LT ? da < db : op == OP_LE ? da <= db
                : op == OP_GT ? da > db : da >= db;
            // The answer keeps the operands' typing, which matters further on: (1 < 2) / 2 is 0,
            // but (1 < 2.0) / 2 is 0.5.
            setFlt(res, v ? 1.0 : 0.0);
        }
        return true;
    }
    // Both sides were evaluated by ex_eval before this point, so && and || don't short-circuit:
    // errors and function calls on the right happen whatever the left is.
    case OP_LAND: setInt(res, truth(l) && truth(r)); return true;
    case OP_LOR: setInt(res, truth(l) || truth(r)); return true;
    case OP_AND: setInt(res, asInt(l) & asInt(r)); return true;
    case OP_OR: setInt(res, asInt(l) | asInt(r)); return true;
    case OP_XOR: setInt(res, asInt(l) ^ asInt(r)); return true;
    // Shifting as unsigned keeps negative values and overflow defined. The count is taken modulo
    // 64, so 1 << 64 is 1 and a count of -1 shifts by 63.
    case OP_SL: setInt(res, t_atom_long(uint64_t(asInt(l)) << (asInt(r) & 63))); return true;
    case OP_SR: setInt(res, asInt(l) >> (asInt(r) & 63)); return true;
    default:
        object_error(x, "ex_print: bad op 0x%p", reinterpret_cast<void *>(op));
        return false;
    }
}

bool unop(t_expr *x, t_atom_long op, const t_ex_ex &v, t_ex_ex *res)
{
    if (!isNum(v)) {
        object_error(x, "ex_eval(%d): bad left type %ld", int(op & 0xffff), long(v.ex_type));
        return false;
    }
    switch (op) {
    case OP_NEG:
        // Negating the lowest integer wraps to itself, since wrapSub avoids signed overflow.
        v.ex_type == ET_INT ? setInt(res, wrapSub(0, v.ex_cont.v_int)) : setFlt(res, -v.ex_cont.v_flt);
        return true;
    case OP_NOT: setInt(res, ~asInt(v)); return true;
    case OP_LNOT:
        setInt(res, v.ex_type == ET_INT ? v.ex_cont.v_int == 0 : v.ex_cont.v_flt == 0.0);
        return true;
    default:
        object_error(x, "ex_print: bad op 0x%p", reinterpret_cast<void *>(op));
        return false;
    }
}

} // namespace

namespace kiv::expr {

// values and size are cleared only after the name check, so a caller should initialise them
// itself. Success doesn't promise data: evalTable still tests for an empty table.
bool tableFetch(t_symbol *name, t_atom_long **&values, long &size)
{
    if (!name)
        return false;
    values = nullptr;
    size = 0;
    return table_get(name, &values, &size) == 0;
}

} // namespace kiv::expr

void run_err(t_expr *x, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign in it isn't read as a format
    // again. Text beyond 255 characters is cut.
    object_error(x, "%s", buf);
}

// Evaluates the expression starting at eptr, stored operator first, and returns the node after it,
// or null on failure. That return value is how an operator finds its right operand: for + 2 * 3 4,
// the left side takes 2 and returns the * node, which yields 12 and returns the node after 4,
// giving 14. After a null return, result must not be relied on.
t_ex_ex *ex_eval(t_expr *x, t_ex_ex *eptr, t_ex_ex *result)
{
    if (!eptr)
        return nullptr;
    switch (eptr->ex_type) {
    case ET_INT:
    case ET_FLT:
    case ET_SYM:
        *result = *eptr;
        return eptr + 1;
    case ET_II:
    case ET_FI:
    case ET_VSYM: {
        // The node's type, not the slot's, decides which field of the slot is read.
        t_atom_long slot = eptr->ex_cont.slot;
        if (!validSlot(slot)) {
            object_error(x, "ex_eval: inlet number not set");
            return nullptr;
        }
        const t_ex_ex &v = x->exp_var[slot];
        if (eptr->ex_type == ET_II)
            setInt(result, v.ex_cont.v_int);
        else if (eptr->ex_type == ET_FI)
            setFlt(result, v.ex_cont.v_flt);
        else // an input that never got a symbol reads as the empty one
            setSym(result, v.ex_cont.v_sym ? v.ex_cont.v_sym : gensym(""));
        return eptr + 1;
    }
    case ET_TBL:
    case ET_SI:
        return evalTable(x, eptr, result);
    case ET_FUNC:
        return evalFunc(x, eptr, result);
    case ET_OP: {
        t_atom_long op = eptr->ex_cont.op;
        t_ex_ex left, right;
        if (eptr[1].ex_type == ET_END) {
            object_error(x, "ex_eval: not enough nodes 1");
            return nullptr;
        }
        t_ex_ex *next = ex_eval(x, eptr + 1, &left);
        if (!next)
            return nullptr;
        // Unary operators stop after one operand, so the node after it belongs to the enclosing
        // expression.
        if (op == OP_NEG || op == OP_NOT || op == OP_LNOT)
            return unop(x, op, left, result) ? next : nullptr;
        if (next->ex_type == ET_END) {
            object_error(x, "ex_eval: not enough nodes 2");
            return nullptr;
        }
        next = ex_eval(x, next, &right);
        if (!next)
            return nullptr;
        return binop(x, op, left, right, result) ? next : nullptr;
    }
    default:
        object_error(x, "ex_eval: unexpected type %d", int(eptr->ex_type));
        return nullptr;
    }
}

// Loads the atoms into the object's variables, evaluates its expression and converts the answer to
// an atom. Returns 1 on success and 0 on failure, in which case the caller's atom is left
// untouched.
extern "C" short expr_eval(void *ob, long argc, t_atom *argv, t_atom *result)
{
    auto *x = static_cast<t_expr *>(ob);
    t_class *c = expr_getclass();
    if (!x || x->exp_ob.o_magic != OB_MAGIC || !c || object_class(x) != c) {
        post("invalid object for expr_eval");
        return 0;
    }
    for (long i = 0; i < EXPR_MAX_VARS; ++i) {
        t_ex_ex &v = x->exp_var[i];
        if (i < argc && argv) {
            const t_atom &a = argv[i];
            // Nothing is converted: an atom whose type doesn't match its slot, such as an integer
            // for a float slot, is ignored and the slot keeps its earlier value.
            if (a.a_type == A_LONG && (v.ex_type == ET_INT || v.ex_type == ET_II))
                v.ex_cont.v_int = a.a_w.w_long;
            else if (a.a_type == A_FLOAT && (v.ex_type == ET_FLT || v.ex_type == ET_FI))
                v.ex_cont.v_flt = a.a_w.w_float;
            else if (a.a_type == A_SYM && (v.ex_type == ET_SYM || v.ex_type == ET_SI))
                v.ex_cont.v_sym = a.a_w.w_sym;
        } else {
            // Slots beyond argc, or all of them when argv is null, are reset to integer 0.
            v.ex_cont.v_int = 0;
            v.ex_type = ET_INT;
        }
    }
    if (!x->exp_stack || !ex_eval(x, x->exp_stack, &x->exp_res))
        return 0;
    // The answer stays in exp_res, so a caller may pass a null result and still get 1.
    if (!result)
        return 1;
    switch (x->exp_res.ex_type) {
    case ET_INT: result->a_type = A_LONG; result->a_w.w_long = x->exp_res.ex_cont.v_int; break;
    case ET_FLT: result->a_type = A_FLOAT; result->a_w.w_float = x->exp_res.ex_cont.v_flt; break;
    case ET_SYM: result->a_type = A_SYM; result->a_w.w_sym = x->exp_res.ex_cont.v_sym; break;
    case ET_END: result->a_type = A_NOTHING; result->a_w.w_long = 0; break;
    default:
        post("extoa: unknown expr type %ld", long(x->exp_res.ex_type));
        result->a_type = A_LONG;
        result->a_w.w_long = 0;
        break;
    }
    return 1;
}
