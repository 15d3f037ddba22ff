// trigger ("t"): one input sent out of every outlet, rightmost first, each
// outlet converting it to its own kind.
#include <cstdio>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "internals/lists_internal.h"
#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/lists.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::lists::atomFloat;
using kiv::lists::atomLong;
using kiv::lists::outCount;
using kiv::lists::toLong;
using kiv::objsys::as_method;

// Takes one incoming message and sends it through its outlets, from the last to the first, in the
// form each outlet was set up for. Creation turns the arguments into an array of items, each
// pairing an outlet with a kind and perhaps a constant. The message handlers walk that array
// through one helper, which settles the items that ignore the input and hands the rest to the
// handler's own conversion. The walk relies on the array staying fixed until the object is freed.
// The class must be set up first, since creation returns null without it.
t_class *s_trigger_class = nullptr;

symbol *emptySym() { return ps_; }

// Matches "#" followed by a digit, such as "#1" but not "#x". The second character is read only
// when the first is "#", so an empty string is never read past its end.
bool isPoundArg(const char *s) { return s[0] == '#' && s[1] >= '0' && s[1] <= '9'; }

// Sends item's constant, or "bang" for "b" items and unknown kinds. False
// when the item takes the input instead.
bool sendFixed(const t_trigitem &it)
{
    // The kinds that take the input are listed by name, which leaves TRIG_BANG and unknown values
    // to the default. A new converting kind must join the false group, or its outlet will only
    // ever send a bang.
    switch (it.t_kind) {
    case TRIG_CONSTINT:
        outlet_int(it.t_out, it.t_value.i);
        return true;
    case TRIG_CONSTFLOAT:
        outlet_float(it.t_out, it.t_value.f);
        return true;
    case TRIG_CONSTSYM:
        // The constant goes out as a bare selector with no arguments.
        outlet_anything(it.t_out, it.t_value.s, 0, nullptr);
        return true;
    case TRIG_INT:
    case TRIG_FLOAT:
    case TRIG_SYMBOL:
    case TRIG_LIST:
    case TRIG_PASS:
        return false;
    default:
        outlet_bang(it.t_out);
        return true;
    }
}

// Calls F on every item from the last to the first. The item array never
// changes after creation, so an outlet call that reaches back into this
// trigger cannot disturb the walk.
template <typename F>
void each(t_trigger *x, F f)
{
    // With three items the walk visits 2, 1, 0; with none it does nothing. The index must be
    // signed, or the test against zero could not end the loop.
    for (t_atom_long k = x->t_count - 1; k >= 0; k--) {
        const t_trigitem &it = x->t_items[k];
        if (!sendFixed(it))
            f(it);
    }
}

void trigger_int(t_trigger *x, t_atom_long n)
{
    each(x, [n](const t_trigitem &it) {
        switch (it.t_kind) {
        case TRIG_INT:
        case TRIG_LIST:
        case TRIG_PASS:
            outlet_int(it.t_out, n);
            break;
        case TRIG_FLOAT:
            outlet_float(it.t_out, double(n));
            break;
        default: // "s"
            // Only the symbol kind gets here, as sendFixed has taken the rest. The number is
            // dropped and the empty symbol sent in its place.
            outlet_anything(it.t_out, emptySym(), 0, nullptr);
        }
    });
}

void trigger_float(t_trigger *x, double f)
{
    each(x, [f](const t_trigitem &it) {
        switch (it.t_kind) {
        case TRIG_INT:
            // Only int outlets convert the float; list and pass outlets send it on as a plain
            // float, not as a list of one.
            outlet_int(it.t_out, toLong(f));
            break;
        case TRIG_FLOAT:
        case TRIG_LIST:
        case TRIG_PASS:
            outlet_float(it.t_out, f);
            break;
        default:
            outlet_anything(it.t_out, emptySym(), 0, nullptr);
        }
    });
}

// Int and float outlets give zero for a message that carries no number;
// false for the other kinds, which the caller sends.
bool sendZero(const t_trigitem &it)
{
    // A true result means the outlet has already been served, so the caller must not send to it
    // again.
    if (it.t_kind == TRIG_INT) {
        outlet_int(it.t_out, 0);
        return true;
    }
    if (it.t_kind == TRIG_FLOAT) {
        outlet_float(it.t_out, 0.0);
        return true;
    }
    return false;
}

void trigger_bang(t_trigger *x)
{
    // With the arguments "i b l", a bang gives a bang from "l", then a bang from "b", then 0 from
    // "i".
    each(x, [](const t_trigitem &it) {
        if (!sendZero(it))
            outlet_bang(it.t_out);
    });
}

void trigger_list(t_trigger *x, symbol *, long ac, t_atom *av)
{
    // An empty list sends nothing at all, not even constants, because this return comes before the
    // walk. It also guarantees that the first element can be read below.
    if (ac <= 0 || !av)
        return;
    static symbol *const s_list = gensym("list");
    short n = outCount(ac);
    each(x, [=](const t_trigitem &it) {
        const t_atom *e = av;
        switch (it.t_kind) {
        case TRIG_INT:
            outlet_int(it.t_out, atomLong(e));
            break;
        case TRIG_FLOAT:
            outlet_float(it.t_out, atomFloat(e));
            break;
        case TRIG_LIST:
            outlet_list(it.t_out, s_list, n, av);
            break;
        case TRIG_PASS:
            // A pass outlet is steered by the first element alone: 5 6 7 leaves as the int 5. When
            // the first element is not a number, the whole list goes out as for a symbol outlet.
            if (e->a_type == A_LONG) {
                outlet_int(it.t_out, e->a_w.w_long);
                break;
            }
            if (e->a_type == A_FLOAT) {
                outlet_float(it.t_out, e->a_w.w_float);
                break;
            }
            [[fallthrough]];
        default: // "s": the elements as arguments of the empty selector
            outlet_anything(it.t_out, emptySym(), n, av);
        }
    });
}

void trigger_anything(t_trigger *x, symbol *s, long ac, t_atom *av)
{
    short n = av ? outCount(ac) : short(0);
    // Arguments are not searched for numbers: "foo 1 2" gives 0 from an int or float outlet, while
    // symbol, list and pass outlets send "foo 1 2" on with its selector.
    each(x, [=](const t_trigitem &it) {
        if (!sendZero(it))
            outlet_anything(it.t_out, s, n, n ? av : nullptr);
    });
}

const char *kindText(short kind)
{
    switch (kind) {
    case TRIG_INT:
        return "int";
    case TRIG_FLOAT:
        return "float";
    case TRIG_SYMBOL:
        return "symbol";
    case TRIG_LIST:
        return "list";
    case TRIG_PASS:
        return "anything";
    default:
        return "bang";
    }
}

void trigger_assist(t_trigger *x, void *, long kind, long index, char *dst)
{
    if (!dst)
        return;
    if (kind == ASSIST_INLET) {
        std::snprintf(dst, ASSIST_STRING_MAX, "Message to be Fanned to Multiple Outputs");
        return;
    }
    // An index with no item leaves the buffer as it was.
    if (index < 0 || index >= x->t_count)
        return;
    const t_trigitem &it = x->t_items[index];
    // Counts from the right to match the sending order: with three outlets, index 2 shows 1 and
    // index 0 shows 3.
    long order = long(x->t_count - index);
    // snprintf cuts a long symbol name to the buffer.
    switch (it.t_kind) {
    case TRIG_CONSTINT:
        std::snprintf(dst, ASSIST_STRING_MAX, "Output Order %ld (%lld)", order, (long long)it.t_value.i);
        break;
    case TRIG_CONSTFLOAT:
        std::snprintf(dst, ASSIST_STRING_MAX, "Output Order %ld (%f)", order, it.t_value.f);
        break;
    case TRIG_CONSTSYM:
        std::snprintf(dst, ASSIST_STRING_MAX, "Output Order %ld (%s)", order,
                      it.t_value.s && it.t_value.s->name ? it.t_value.s->name : "");
        break;
    default:
        std::snprintf(dst, ASSIST_STRING_MAX, "Output Order %ld (%s)", order, kindText(it.t_kind));
    }
}

// One item for a creation argument; false for an atom that makes none.
bool makeItem(t_trigger *x, const t_atom *a, t_trigitem *it)
{
    it->t_value.i = 0;
    const char *type = nullptr;
    switch (a->a_type) {
    case A_LONG:
        it->t_kind = TRIG_CONSTINT;
        it->t_value.i = a->a_w.w_long;
        type = "int";
        break;
    case A_FLOAT:
        it->t_kind = TRIG_CONSTFLOAT;
        it->t_value.f = a->a_w.w_float;
        type = "float";
        break;
    case A_SYM: {
        symbol *s = a->a_w.w_sym;
        const char *name = s && s->name ? s->name : "";
        // The test for a first character is needed because strchr also finds the terminating null,
        // so an empty name would count as a match. Only single letters select a kind; the word
        // "bang" becomes a constant symbol.
        if (name[0] && !name[1] && std::strchr("ifslb", name[0])) {
            switch (name[0]) {
            case 'i':
                it->t_kind = TRIG_INT;
                type = "int";
                break;
            case 'f':
                it->t_kind = TRIG_FLOAT;
                type = "float";
                break;
            case 'l':
                it->t_kind = TRIG_LIST;
                break;
            case 's':
                it->t_kind = TRIG_SYMBOL;
                break;
            default:
                it->t_kind = TRIG_BANG;
                type = "bang";
            }
        } else if (isPoundArg(name)) {
            it->t_kind = TRIG_PASS;
        } else {
            it->t_kind = TRIG_CONSTSYM;
            it->t_value.s = s ? s : emptySym();
            // The symbol's own name becomes the outlet type, except for names beginning with
            // "get", whose outlet is left with a null type like those of the list, symbol and pass
            // kinds.
            if (std::strncmp(name, "get", 3) != 0)
                type = name;
        }
        break;
    }
    default:
        return false;
    }
    it->t_out = outlet_new(x, type);
    return true;
}

void *trigger_new(symbol *, long ac, t_atom *av)
{
    if (!s_trigger_class)
        return nullptr;
    t_atom defaults[2];
    // Without arguments the object acts as if "i i" had been typed and gets two int outlets.
    if (ac <= 0 || !av) {
        atom_setsym(&defaults[0], gensym("i"));
        atom_setsym(&defaults[1], gensym("i"));
        ac = 2;
        av = defaults;
    }
    auto *x = static_cast<t_trigger *>(object_alloc(s_trigger_class));
    if (!x)
        return nullptr;
    // Zero is set before anything can fail, and trigger_free accepts a null array, so a half-built
    // object can be given to object_free.
    x->t_count = 0;
    x->t_items = reinterpret_cast<t_trigitem *>(sysmem_newptrclear(t_ptr_size(ac) * sizeof(t_trigitem)));
    if (!x->t_items) {
        object_free(x);
        return nullptr;
    }
    // Outlets are made right to left: the last argument's first. Skipped
    // arguments leave no hole, so the items are packed at the end and then
    // moved down.
    t_atom_long slot = ac;
    for (long i = ac - 1; i >= 0; i--) {
        t_trigitem it{};
        if (makeItem(x, &av[i], &it))
            x->t_items[--slot] = it;
    }
    // With four arguments of which the third makes no item, slot ends at 1 and the count is 3.
    // Items 1 to 3 then move down to 0 to 2; the ranges overlap, hence memmove.
    x->t_count = ac - slot;
    if (slot > 0)
        std::memmove(x->t_items, x->t_items + slot, size_t(x->t_count) * sizeof(t_trigitem));
    return x;
}

void trigger_free(t_trigger *x)
{
    if (x->t_items) {
        sysmem_freeptr(x->t_items);
        x->t_items = nullptr;
    }
    x->t_count = 0;
}

} // namespace

extern "C" void trigger_initclass(void)
{
    if (s_trigger_class)
        return;
    t_class *c = class_new("trigger", as_method(trigger_new), as_method(trigger_free), long(sizeof(t_trigger)),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(trigger_bang), "bang", 0);
    class_addmethod(c, as_method(trigger_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(trigger_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(trigger_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(trigger_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(trigger_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    class_alias(c, gensym("t"));
    // Set last, so a failed class_new leaves it null and a later call tries again.
    s_trigger_class = c;
}
