// The expr and if boxes: the expression language put into patchers. Both
// keep the last value of every input; only the left inlet (and bang) fires.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "internals/expr_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/expr.h"
#include "kiv/exprobj.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

using kiv::objsys::as_method;

// Bounds exp_var, kinds and args alike. The hand-written name tables in both constructors hold
// nine strings and are read up to index kSlots - 1, so a larger value also needs longer tables and
// longer integer sequences in the class setup.
constexpr long kSlots = EXPR_MAX_VARS;

// The box under construction, which refusals of the constructors are posted
// against.
void *boxBeingMade() { return gensym("#B")->thing; }

// ---- expr ----

t_class *s_expr_class = nullptr;

// Shared end of the left-inlet handlers: evaluates the stored expression over the current slots
// and sends the result with its own type. The handlers store their input first, so the result
// already reflects it.
void expr_send(t_expr *x)
{
    // Without a compiled expression there is nothing to run, and the box stays silent.
    if (!x->exp_stack)
        return;
    // A zero return means the evaluation failed. Nothing goes out then, so exp_res is not read as
    // if it held a fresh result.
    if (!ex_eval(x, x->exp_stack, &x->exp_res))
        return;
    auto *out = static_cast<t_outlet *>(x->exp_outlet);
    if (x->exp_res.ex_type == ET_FLT)
        outlet_float(out, x->exp_res.ex_cont.v_flt);
    else if (x->exp_res.ex_type == ET_INT)
        outlet_int(out, x->exp_res.ex_cont.v_int);
    else
        object_error(x, "bang: unrecognized result %ld", long(x->exp_res.ex_type));
}

// A number for slot idx; left is true at the left inlet, where a slot that
// takes no numbers ignores it quietly.
void expr_integer(t_expr *x, long idx, t_atom_long n, bool left)
{
    // The index comes from the template argument of the slot methods, so "in9" arrives here as idx
    // 9 and is reported as inlet 10, counted from 1. The test must stand before the reference into
    // exp_var is formed.
    if (idx < 0 || idx >= kSlots) {
        object_error(x, "expr_integer: inlet out of range %d", int(idx + 1));
        return;
    }
    t_ex_ex &slot = x->exp_var[idx];
    // The type of the slot was fixed by the expression text and decides how the number is stored:
    // an integer slot takes n as it is, a float slot takes it as a double. The type itself stays
    // unchanged. A slot of type 0 is not used by the expression, so a number for it is dropped
    // without an error at any inlet.
    if (slot.ex_type == ET_II)
        slot.ex_cont.v_int = n;
    else if (slot.ex_type == ET_FI)
        slot.ex_cont.v_flt = double(n);
    else if (!left && slot.ex_type)
        object_error(x, "expr_integer: bad type for inlet %d", int(idx + 1));
}

// Float counterpart of expr_integer with the same range and type rules; an integer slot gets the
// value through truncInt.
void expr_flt(t_expr *x, long idx, double f, bool left)
{
    if (idx < 0 || idx >= kSlots) {
        object_error(x, "expr_flt: inlet out of range %d", int(idx + 1));
        return;
    }
    t_ex_ex &slot = x->exp_var[idx];
    if (slot.ex_type == ET_II)
        slot.ex_cont.v_int = kiv::expr::truncInt(f);
    else if (slot.ex_type == ET_FI)
        slot.ex_cont.v_flt = f;
    else if (!left && slot.ex_type)
        object_error(x, "expr_flt: bad type for inlet %d", int(idx + 1));
}

// Stores a symbol in a symbol slot. Just the first atom is used, and further ones are ignored.
void expr_list(t_expr *x, long idx, long ac, t_atom *av, bool left)
{
    if (idx < 0 || idx >= kSlots) {
        object_error(x, "list: inlet out of range %d", int(idx + 1));
        return;
    }
    t_ex_ex &slot = x->exp_var[idx];
    if (slot.ex_type == ET_SI) {
        // The count and the pointer are tested before av[0] is read. This refusal is posted for
        // the left inlet too, since here the slot does want a symbol; the slot then keeps its
        // previous one.
        if (ac < 1 || !av || av[0].a_type != A_SYM) {
            object_error(x, "list: inlet %d expects a symbol", int(idx + 1));
            return;
        }
        slot.ex_cont.v_sym = av[0].a_w.w_sym;
    } else if (!left && slot.ex_type) {
        object_error(x, "expr: list: bad type for inlet %d", int(idx + 1));
    }
}

// Store, then fire. If the first input is a symbol, expr_integer leaves it alone, but the
// expression is still evaluated with the values already held.
void expr_int(t_expr *x, t_atom_long n)
{
    expr_integer(x, 0, n, true);
    expr_send(x);
}

void expr_float(t_expr *x, double f)
{
    expr_flt(x, 0, f, true);
    expr_send(x);
}

void expr_bang(t_expr *x) { expr_send(x); }

// Evaluates even when expr_list has refused the input, so the output may come from the earlier
// symbol.
void expr_symbol(t_expr *x, t_symbol *, long ac, t_atom *av)
{
    expr_list(x, 0, ac, av, true);
    expr_send(x);
}

// Same storing path as expr_symbol but without expr_send, so the new value waits for the next bang
// or left input.
void expr_set(t_expr *x, t_symbol *, long ac, t_atom *av) { expr_list(x, 0, ac, av, true); }

// A slot method receives the value but not which inlet it came from. Instantiating the template
// per slot bakes the index in, and left is false, so a wrong type is reported and nothing fires.
template <long N>
void expr_in(t_expr *x, t_atom_long n)
{
    expr_integer(x, N, n, false);
}

template <long N>
void expr_ft(t_expr *x, double f)
{
    expr_flt(x, N, f, false);
}

template <long N>
void expr_sm(t_expr *x, t_symbol *, long ac, t_atom *av)
{
    expr_list(x, N, ac, av, false);
}

void expr_assist(t_expr *, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    // Inlets are counted from 0 and the variables in the text from 1: arg 2 gives "int $i3, float
    // $f3, table $s3".
    if (msg == ASSIST_INLET) {
        if (arg == 0)
            std::snprintf(dst, ASSIST_STRING_MAX, " Evaluate Expression, int $i1, float $f1, table $s1");
        else
            std::snprintf(dst, ASSIST_STRING_MAX, "int $i%ld, float $f%ld, table $s%ld", arg + 1, arg + 1,
                          arg + 1);
    } else {
        std::snprintf(dst, ASSIST_STRING_MAX, " Expression Result");
    }
}

void expr_box_free(t_expr *x) { ex_free(x); }

// Builds the box in a fixed order: fields cleared, text compiled, inlets derived from the slot
// types that compiling found, and the outlet last. A null return refuses the box.
void *expr_box_new(t_symbol *, long ac, t_atom *av)
{
    // Tested before the allocation, so there is no object yet to post against and boxBeingMade
    // stands in.
    if (ac <= 0) {
        object_error(boxBeingMade(), "missing an expression");
        return nullptr;
    }
    auto *x = static_cast<t_expr *>(object_alloc(s_expr_class));
    if (!x)
        return nullptr;
    // Cleared before ex_new can fail, because object_free then hands this half-built object to
    // expr_box_free.
    x->exp_outlet = nullptr;
    x->exp_stack = nullptr;
    std::memset(x->exp_var, 0, sizeof x->exp_var);
    std::memset(&x->exp_res, 0, sizeof x->exp_res);
    char text[EXPR_ARGSTR_SIZE];
    text[0] = 0;
    // The atoms are joined back into one string for the expression compiler; the buffer size is
    // passed along so that the text stays within EXPR_ARGSTR_SIZE.
    argstostr(ac, av, text, sizeof text);
    // Nonzero means the text was refused; the object is released here and must not be touched
    // afterwards.
    if (ex_new(x, text)) {
        object_free(x);
        return nullptr;
    }
    // Inlet positions match the numbers in the text: an unused slot gets an
    // inlet once a slot to its right has one.
    static const char *const ins[] = {"in0", "in1", "in2", "in3", "in4", "in5", "in6", "in7", "in8"};
    static const char *const fts[] = {"ft0", "ft1", "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "ft8"};
    static const char *const sms[] = {"sm0", "sm1", "sm2", "sm3", "sm4", "sm5", "sm6", "sm7", "sm8"};
    bool any = false;
    // Inlets are made from right to left, and slot 0 is left out because the box's own left inlet
    // serves it. For "$i1 + $f3" slots 8 to 3 are unused and any is false, so they get nothing;
    // slot 2 gets a float inlet calling "ft2"; slot 1 is unused but now gets an int inlet calling
    // "in1", whose numbers expr_integer drops quietly.
    for (long i = kSlots - 1; i >= 1; i--) {
        switch (x->exp_var[i].ex_type) {
        case ET_II:
            inlet4(x, x, "int", ins[i]);
            any = true;
            break;
        case ET_FI:
            inlet4(x, x, "float", fts[i]);
            any = true;
            break;
        case ET_SI:
            inlet4(x, x, "symbol", sms[i]);
            any = true;
            break;
        case 0:
            if (any)
                inlet4(x, x, "int", ins[i]);
            break;
        // An unexpected type is reported but does not stop the box from being made. The slot gets
        // no inlet and leaves any as it was.
        default:
            object_error(x, "bad type (%lx) inlet = %d\n", long(x->exp_var[i].ex_type), int(i));
            break;
        }
    }
    x->exp_outlet = outlet_new(x, nullptr);
    return x;
}

template <long... N>
void addSlotMethods(t_class *c, std::integer_sequence<long, N...>)
{
    // One buffer serves all registrations, so the name must be used by class_addmethod before the
    // next snprintf overwrites it. The comma operator guarantees that order within each pair and
    // from one pair to the next.
    char name[8];
    ((std::snprintf(name, sizeof name, "in%ld", N), class_addmethod(c, as_method(expr_in<N>), name, A_LONG, 0)), ...);
    ((std::snprintf(name, sizeof name, "ft%ld", N), class_addmethod(c, as_method(expr_ft<N>), name, A_FLOAT, 0)),
     ...);
    ((std::snprintf(name, sizeof name, "sm%ld", N), class_addmethod(c, as_method(expr_sm<N>), name, A_GIMME, 0)),
     ...);
}

void makeExprClass()
{
    t_class *c = class_new("expr", as_method(expr_box_new), as_method(expr_box_free), sizeof(t_expr), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(expr_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(expr_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(expr_bang), "bang", 0);
    class_addmethod(c, as_method(expr_symbol), "symbol", A_GIMME, 0);
    class_addmethod(c, as_method(expr_set), "set", A_GIMME, 0);
    // "in9", "ft9" and "sm9" name a tenth slot: they are answered with the
    // out-of-range error.
    addSlotMethods(c, std::integer_sequence<long, 1, 2, 3, 4, 5, 6, 7, 8, 9>{});
    class_addmethod(c, as_method(expr_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(CLASS_BOX, c);
    // Set last, so expr_box_new allocates from a class whose methods are already registered.
    s_expr_class = c;
}

// ---- if ----

struct t_ifthen {
    // The object header leads the struct, since pointers to the box are handed to the object
    // functions as they are.
    t_object ob;
    void *cond;      // expression object of the condition
    void *thenmsg;   // message buffer
    void *thenout;   // its outlet, or null for a "send" form
    void *elsemsg;   // message buffer or null
    void *elseout;
    // Written by expr_eval and read straight afterwards by ifthen_eval to choose the branch.
    t_atom result;
    long count;      // inputs handed to expr_eval, 1 to 9
    char kinds[kSlots]; // 0 none, 1 integer, 2 float, 3 symbol, 4 signal
    // The remembered inputs. The same array feeds the condition and fills the "$" places of the
    // chosen message, so both see the same values.
    t_atom args[kSlots];
};

t_class *s_if_class = nullptr;

// Stores atoms from argument position p on, converting numbers to the
// input's kind.
void ifthen_lst(t_ifthen *x, long p, long ac, t_atom *av)
{
    // Stops at the last slot as well as at the last atom: four atoms from position 7 fill slots 7
    // and 8, and the other two are dropped. For position 9, reached through "in9", "ft9" and
    // "sm9", the loop does not run at all, so nothing is stored or posted.
    for (long k = 0; k < ac && p < kSlots; k++, p++) {
        const t_atom &a = av[k];
        // The kinds share their numbers with the atom types, which is why they can be compared
        // directly. Kind 0 accepts an atom of any type. On a conflict the slot keeps its old value
        // and the loop goes on with the next atom.
        const int kind = x->kinds[p];
        if (kind == 0 || a.a_type == kind)
            x->args[p] = a;
        else if (kind == A_LONG && a.a_type == A_FLOAT)
            atom_setlong(&x->args[p], kiv::expr::truncInt(a.a_w.w_float));
        else if (kind == A_FLOAT && a.a_type == A_LONG)
            atom_setfloat(&x->args[p], double(a.a_w.w_long));
        else
            object_error(x, "type conflict, %d, if %d, in %d", int(p), kind, int(a.a_type));
    }
}

// The firing step: evaluates the condition over the first count inputs, then runs the then- or
// else-message.
void ifthen_eval(t_ifthen *x)
{
    // When the condition can't be evaluated, neither message is sent.
    if (!expr_eval(x->cond, x->count, x->args, &x->result))
        return;
    // The raw value word decides: -0.0 counts as true.
    const bool yes = x->result.a_w.w_long != 0;
    // Without an else part elsemsg is null, so a false condition simply sends nothing.
    void *msg = yes ? x->thenmsg : x->elsemsg;
    void *out = yes ? x->thenout : x->elseout;
    // The whole argument array is passed, not just count of it. For a "send" form out is null, and
    // the leading semicolon atom put in by prepareMessage directs the message to the named
    // receiver.
    if (msg)
        binbuf_eval_dynamic(msg, short(kSlots), x->args, out, 0);
}

// Converts by the kind of the first input. A symbol input is left unchanged without an error,
// which is why this doesn't go through ifthen_lst, and the box still evaluates.
void ifthen_int(t_ifthen *x, t_atom_long n)
{
    if (x->kinds[0] == A_FLOAT)
        atom_setfloat(&x->args[0], double(n));
    else if (x->kinds[0] != A_SYM)
        atom_setlong(&x->args[0], n);
    ifthen_eval(x);
}

// Mirror of ifthen_int: an integer input is truncated, while an untyped one keeps the float as it
// came.
void ifthen_float(t_ifthen *x, double f)
{
    if (x->kinds[0] == A_LONG)
        atom_setlong(&x->args[0], kiv::expr::truncInt(f));
    else if (x->kinds[0] != A_SYM)
        atom_setfloat(&x->args[0], f);
    ifthen_eval(x);
}

void ifthen_bang(t_ifthen *x) { ifthen_eval(x); }

// Spreads the atoms over the inputs from the first one on, so one message can set several inputs
// before the single evaluation.
void ifthen_symbol(t_ifthen *x, t_symbol *, long ac, t_atom *av)
{
    ifthen_lst(x, 0, ac, av);
    ifthen_eval(x);
}

void ifthen_set(t_ifthen *x, t_symbol *, long ac, t_atom *av) { ifthen_lst(x, 0, ac, av); }

// Wraps the number in an atom so that ifthen_lst applies its range check and conversion. It
// doesn't evaluate, since only the left inlet fires.
template <long N>
void ifthen_in(t_ifthen *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    ifthen_lst(x, N, 1, &a);
}

template <long N>
void ifthen_ft(t_ifthen *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    ifthen_lst(x, N, 1, &a);
}

template <long N>
void ifthen_sm(t_ifthen *x, t_symbol *, long ac, t_atom *av)
{
    // At most one atom is used, so a list at this inlet can't spill into the inputs to its right.
    // An empty message changes nothing.
    ifthen_lst(x, N, ac > 0 ? 1 : 0, av);
}

void ifthen_assist(t_ifthen *, void *, long msg, long arg, char *dst)
{
    if (!dst)
        return;
    if (msg == ASSIST_INLET)
        std::snprintf(dst, ASSIST_STRING_MAX, "int = $i%ld, float = $f%ld", arg + 1, arg + 1);
    else if (arg == 0)
        std::snprintf(dst, ASSIST_STRING_MAX, " Message Following \"then\" or \"else\"");
    else
        std::snprintf(dst, ASSIST_STRING_MAX, " Message if \"out2\" Follows then or else");
}

// Also runs on objects the constructor gives up on, so each pointer may still be null and is
// tested.
void ifthen_free(t_ifthen *x)
{
    // The buffers are objects: freeing them frees their storage too.
    if (x->thenmsg)
        freeobject(static_cast<t_object *>(x->thenmsg));
    if (x->elsemsg)
        freeobject(static_cast<t_object *>(x->elsemsg));
    if (x->cond)
        object_free(x->cond);
    x->thenmsg = x->elsemsg = x->cond = nullptr;
}

// Where a message goes. Left is the default; Named means a receiver found by name, which needs no
// outlet.
enum class Target { Left, Right, Named };

// Turns the atoms of a then- or else-message into its buffer: a leading
// "send" names a receiver, a leading "out2" picks the right outlet, and
// "$iN", "$fN", "$sN" become the arguments, typing inputs not yet typed.
void *prepareMessage(t_ifthen *x, std::vector<t_atom> atoms, Target *target)
{
    *target = Target::Left;
    // The vector was passed by value, so these edits leave the box's own arguments untouched.
    if (!atoms.empty() && atoms[0].a_type == A_SYM) {
        if (atoms[0].a_w.w_sym == gensym("send")) {
            // The word itself becomes a semicolon atom: "send foo 1" is stored as "; foo 1", the
            // form in which a message buffer addresses a named receiver.
            atoms[0].a_type = A_SEMI;
            atoms[0].a_w.w_long = 0;
            *target = Target::Named;
        } else if (atoms[0].a_w.w_sym == gensym("out2")) {
            // Dropped so that "out2" is not sent as part of the message.
            atoms.erase(atoms.begin());
            *target = Target::Right;
        }
    }
    for (t_atom &a : atoms) {
        if (a.a_type != A_SYM || !a.a_w.w_sym)
            continue;
        const char *t = a.a_w.w_sym->name;
        // The tests run left to right, so t[2] is read only when t[1] is not the terminator. A
        // bare "$", or "$i" with no digit, stays an ordinary symbol.
        if (t[0] != '$' || t[1] == 0 || t[2] < '1' || t[2] > '9')
            continue;
        int kind = t[1] == 'i' ? A_LONG : t[1] == 'f' ? A_FLOAT : t[1] == 's' ? A_SYM : 0;
        if (!kind)
            continue;
        const long n = t[2] - '0';
        // The first typing wins, and the condition was typed earlier: with "$i1" in the condition,
        // "$f1" in a message still refers to an integer input.
        if (!x->kinds[n - 1])
            x->kinds[n - 1] = char(kind);
        // Raises the count to the highest input named, which later decides the inlets. A "$f4" in
        // a message gives count 4 even if the condition names just "$i1".
        if (x->count < n)
            x->count = n;
        // Becomes a placeholder that is filled from args, counted from 1, when the message is run.
        a.a_type = A_DOLLAR;
        a.a_w.w_long = n;
    }
    void *b = binbuf_new();
    if (!b)
        return nullptr;
    // An empty message still yields a valid, empty buffer, so a null return means failure and
    // nothing else.
    if (!atoms.empty())
        binbuf_set(b, nullptr, short(atoms.size()), atoms.data());
    return b;
}

// Splits the arguments at "then" and "else", compiles the condition, prepares the messages and
// finally makes outlets and inlets. The condition must come first because its input kinds take
// precedence over those in the messages.
void *ifthen_new(t_symbol *, long ac, t_atom *av)
{
    auto isWord = [&](long i, const char *w) { return av[i].a_type == A_SYM && av[i].a_w.w_sym == gensym(w); };
    // The first "then" counts. In "$i1 > 5 then out2 $i1 else send foo 0", thenAt is 3 and elseAt
    // is 6: atoms 0 to 2 are the condition, 4 to 5 the then-message and 7 to 9 the else-message.
    long thenAt = -1;
    for (long i = 0; i < ac && thenAt < 0; i++)
        if (isWord(i, "then"))
            thenAt = i;
    if (thenAt < 0) {
        object_error(boxBeingMade(), "if: missing then");
        return nullptr;
    }
    // Searched after "then", so an earlier "else" would stay in the condition text.
    long elseAt = -1;
    for (long i = thenAt + 1; i < ac && elseAt < 0; i++)
        if (isWord(i, "else"))
            elseAt = i;

    auto *x = static_cast<t_ifthen *>(object_alloc(s_if_class));
    if (!x)
        return nullptr;
    // Must precede the first object_free below, since ifthen_free tests these pointers.
    x->cond = x->thenmsg = x->thenout = x->elsemsg = x->elseout = nullptr;
    atom_setlong(&x->result, 0);
    // Starts at 1 because the left inlet exists even when no input is named.
    x->count = 1;
    std::memset(x->kinds, 0, sizeof x->kinds);

    t_atom types[kSlots];
    std::memset(types, 0, sizeof types);
    // Compiles the atoms before "then" and reports in types which kind of input each slot is.
    x->cond = expr_new(thenAt, av, types);
    if (!x->cond) {
        object_free(x);
        return nullptr;
    }
    // Takes over the kinds and gives the inputs a starting value of matching type, so a bang works
    // before anything has arrived.
    for (long i = 0; i < kSlots; i++) {
        x->kinds[i] = char(types[i].a_type);
        if (x->kinds[i] == A_FLOAT)
            atom_setfloat(&x->args[i], 0.0);
        else if (x->kinds[i] == A_SYM)
            atom_setsym(&x->args[i], gensym("")); // never a null symbol in a message
        else
            atom_setlong(&x->args[i], 0);
        if (x->kinds[i] && x->count < i + 1)
            x->count = i + 1;
    }

    const long thenEnd = elseAt >= 0 ? elseAt : ac;
    // elseTarget starts as Named so that a box without an else part asks for no outlet on its
    // behalf. prepareMessage sets thenTarget on entry.
    Target thenTarget, elseTarget = Target::Named;
    x->thenmsg = prepareMessage(x, std::vector<t_atom>(av + thenAt + 1, av + thenEnd), &thenTarget);
    if (elseAt >= 0)
        x->elsemsg = prepareMessage(x, std::vector<t_atom>(av + elseAt + 1, av + ac), &elseTarget);
    if (!x->thenmsg || (elseAt >= 0 && !x->elsemsg)) {
        object_free(x);
        return nullptr;
    }

    // Outlets right to left.
    t_outlet *right = nullptr, *left = nullptr;
    // The right outlet is made when either message starts with "out2". Such a message also causes
    // the left one to be made below, so "out2" stays the second outlet. If both messages are
    // "send" forms, the box has no outlets.
    if (thenTarget == Target::Right || elseTarget == Target::Right)
        right = outlet_new(x, nullptr);
    if (thenTarget != Target::Named || (elseAt >= 0 && elseTarget != Target::Named))
        left = outlet_new(x, nullptr);
    auto outletFor = [&](Target t) -> void * { return t == Target::Left ? left : t == Target::Right ? right : nullptr; };
    x->thenout = outletFor(thenTarget);
    x->elseout = outletFor(elseTarget);

    static const char *const ins[] = {"in0", "in1", "in2", "in3", "in4", "in5", "in6", "in7", "in8"};
    static const char *const fts[] = {"ft0", "ft1", "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "ft8"};
    static const char *const sms[] = {"sm0", "sm1", "sm2", "sm3", "sm4", "sm5", "sm6", "sm7", "sm8"};
    // Here count already marks the highest input used, so an untyped input below it gets an int
    // inlet without further tests. Input 0 is again the box's own left inlet.
    for (long i = x->count - 1; i >= 1; i--) {
        switch (x->kinds[i]) {
        case 0:
        case A_LONG:
            inlet4(x, x, "int", ins[i]);
            break;
        case A_FLOAT:
            inlet4(x, x, "float", fts[i]);
            break;
        case A_SYM:
            inlet4(x, x, "symbol", sms[i]);
            break;
        default: // a signal input takes nothing here
            break;
        }
    }
    return x;
}

template <long... N>
void addIfSlotMethods(t_class *c, std::integer_sequence<long, N...>)
{
    char name[8];
    ((std::snprintf(name, sizeof name, "in%ld", N), class_addmethod(c, as_method(ifthen_in<N>), name, A_LONG, 0)),
     ...);
    ((std::snprintf(name, sizeof name, "ft%ld", N), class_addmethod(c, as_method(ifthen_ft<N>), name, A_FLOAT, 0)),
     ...);
    ((std::snprintf(name, sizeof name, "sm%ld", N), class_addmethod(c, as_method(ifthen_sm<N>), name, A_GIMME, 0)),
     ...);
}

void makeIfClass()
{
    t_class *c =
        class_new("if", as_method(ifthen_new), as_method(ifthen_free), sizeof(t_ifthen), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(ifthen_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(ifthen_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(ifthen_bang), "bang", 0);
    class_addmethod(c, as_method(ifthen_symbol), "symbol", A_GIMME, 0);
    class_addmethod(c, as_method(ifthen_set), "set", A_GIMME, 0);
    addIfSlotMethods(c, std::integer_sequence<long, 1, 2, 3, 4, 5, 6, 7, 8, 9>{});
    class_addmethod(c, as_method(ifthen_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_if_class = c;
}

} // namespace

extern "C" {

void expr_initclass(void)
{
    // Makes repeated or simultaneous calls harmless: the class is built once. A failed class_new
    // also counts as done and is not tried again.
    static std::once_flag once;
    std::call_once(once, makeExprClass);
}

void ifthen_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, makeIfClass);
}

} // extern "C"
