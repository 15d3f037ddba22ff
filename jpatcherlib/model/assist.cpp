// Assistance texts for a box's inlets and outlets.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include "jpatcherlib/model/jbox_private.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

// Builds the hover text for one inlet or outlet of a box and writes it into two caller buffers.
// assist_getstring first looks for an "assist" method on the box's object: if there is one, the
// box's description goes in front and the method writes on after it. Otherwise the text is put
// together from description, scripting name, port number, and either the port's type or, for inlet
// 0, a short list of messages. Text copied by copyOut is cut to ASSIST_STRING_MAX, end mark
// included.
void copyOut(char *dst, const std::string &s)
{
    std::snprintf(dst, ASSIST_STRING_MAX, "%s", s.c_str());
}

// The box's "description", or null.
const char *description(t_object *b)
{
    if (!object_attr_get(b, sym<"description">()))
        return nullptr;
    symbol *d = object_attr_getsym(b, sym<"description">());
    return d ? d->name : nullptr;
}

// A null or empty type gives an empty string, so a port without a type shows just its number.
std::string typeText(symbol *type) { return type && type != sym<"">() ? "(" + std::string(type->name) + ")" : ""; }

// Box inlet n (at least 1) as the box numbers them: entry n of the inlet list.
t_inlet *boxInlet(t_jbox *b, long n)
{
    t_inlet *in = b->b_ob.o_inlet;
    // Counting starts at 1 because inlet 0 has no entry in this list: n = 1 gives the head, n = 3
    // follows two links. A list that ends early gives null.
    for (long i = 1; in && i < n; i++)
        in = in->i_next;
    return n >= 1 ? in : nullptr;
}

t_outlet *boxOutlet(t_jbox *b, long n)
{
    // Outlets count from 0, so n = 0 is the head itself.
    t_outlet *out = b->b_ob.o_outlet;
    for (long i = 0; out && i < n; i++)
        out = out->o_next;
    return n >= 0 ? out : nullptr;
}

// Messages a user can send to inlet 0, at most four, then "...".
std::string messageList(t_object *o)
{
    t_class *c = object_class(o);
    if (!c || !c->c_messlist)
        return "";
    std::string list;
    int listed = 0;
    for (long i = 1; i < c->c_messcount; i++) {
        messlist *m = c->c_messlist + i;
        if (!m->m_sym)
            break;
        const char *n = m->m_sym->name;
        // A_CANT marks methods a user cannot send as a message.
        if (m->m_type[0] == A_CANT || !std::strcmp(n, "preset"))
            continue;
        // The digit must follow the two letters directly: "in1" and "ft2" are left out, while
        // "int" stays in the list.
        if ((!std::strncmp(n, "in", 2) || !std::strncmp(n, "ft", 2)) && n[2] >= '0' && n[2] <= '9')
            continue;
        // Tested before adding, so four names stand alone and only a fifth usable one turns
        // "a,b,c,d" into "a,b,c,d...".
        if (listed == 4) {
            list += "...";
            break;
        }
        if (listed)
            list += ",";
        list += n;
        listed++;
    }
    return list;
}

} // namespace

extern "C" {

void assist_getstring(t_object *x, long io, long n, char *text, char *info)
{
    auto *b = reinterpret_cast<t_jbox *>(x);
    if (!b || !b->object || !text || !info)
        return;
    t_object *o = b->object;
    const char *desc = description(x);
    symbol *var = b->varname;
    bool named = var && var != sym<"">();
    if (method am = zgetfn(o, sym<"assist">())) {
        std::string prefix;
        if (desc && *desc)
            prefix = named ? std::string(desc) + " (" + var->name + "): " : std::string(desc) + ": ";
        copyOut(text, prefix);
        size_t used = std::strlen(text);
        am(o, b, io, n, text + used);
        text[ASSIST_STRING_MAX - 1] = 0;
        if (io == ASSIST_INLET) {
            info[0] = 0;
            if (method im = zgetfn(o, sym<"inletinfo">()))
                im(o, b, n, info);
        }
        return;
    }
    std::string d = desc ? desc : "";
    std::string name = named ? "(" + std::string(var->name) + ") " : "";
    std::string out;
    if (io == ASSIST_OUTLET) {
        // Without a description an outlet gets an empty text, while an inlet still gets its
        // number. Description "gain", name "g1", n = 0 and type "signal" give "gain (g1) outlet 1
        // (signal)".
        if (desc) {
            t_outlet *ot = boxOutlet(b, n);
            out = d + " " + name + "outlet " + std::to_string(n + 1) + " " + typeText(ot ? ot->o_type : nullptr);
        }
    } else if (io == ASSIST_INLET) {
        if (n >= 1) {
            t_inlet *in = boxInlet(b, n);
            out = d + " " + name + "inlet " + std::to_string(n + 1) + " " + typeText(in ? in->i_type : nullptr);
        } else if (object_classname(o) == sym<"jpatcher">() || object_classname(o) == sym<"patcher">()) {
            out = d + " " + name + "inlet 1";
        } else {
            std::string list = messageList(o);
            out = d + " " + name + "inlet 1" + (list.empty() ? "" : " (" + list + ")");
        }
    }
    copyOut(text, out);
    info[0] = 0;
}

void jpatcher_assist(t_object *, void *, long, long, char *) {}

} // extern "C"
