// pcontrol: opens, closes and enables the subpatchers its outlet is
// connected to, and loads patcher files by name. Every effect runs later on
// the main thread.
#include <climits>
#include <cstdint>
#include <cstdio>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/dictfiles.h"
#include "kiv/inout.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/pcontrol.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

namespace {

// Message methods here do no work themselves: they queue a matching do-function with defer_low,
// which later acts on the queued symbol and atoms. The open, close and enable paths end in
// tellSubpatchers, which sends through the outlet and filters by the class name of the patcher
// captured at creation. Loading and help use only the queued arguments. pcontrol_initclass has to
// succeed before pcontrol_new can allocate anything.
struct t_pcontrol {
    t_object ob;
    t_outlet *out;
    t_object *patcher;
};

using kiv::objsys::as_method;

t_class *s_pcontrol_class = nullptr;

// The do-functions take a short count, so a long list is capped instead of cast: 40000 atoms
// become 32767, where a plain cast would give a negative count. A null list counts as empty.
short clampCount(long ac, t_atom *av) { return (!av || ac <= 0) ? 0 : (short)(ac > SHRT_MAX ? SHRT_MAX : ac); }

// Only the patcher objects of subpatcher boxes are reached: the connected
// objects of the same class as the pcontrol's own patcher.
void tellSubpatchers(t_pcontrol *x, symbol *s, void *a, void *b)
{
    // Without a patcher there is no class name to filter on, so the message is dropped.
    if (!x->patcher)
        return;
    outlet_msg(x->out, object_classname(x->patcher), s, a, b);
}

void pcontrol_doopen(t_pcontrol *x, symbol *, short, t_atom *) { tellSubpatchers(x, gensym("dblclick"), nullptr, nullptr); }

void pcontrol_doclose(t_pcontrol *x, symbol *, short, t_atom *) { tellSubpatchers(x, gensym("wclose"), nullptr, nullptr); }

void pcontrol_doenable(t_pcontrol *x, symbol *, short ac, t_atom *av)
{
    if (ac < 2 || !av)
        return;
    tellSubpatchers(x, gensym("setrock"), reinterpret_cast<void *>(intptr_t{2}), av);
}

void pcontrol_doload(t_pcontrol *x, symbol *s, short ac, t_atom *av)
{
    static symbol *const s_shroud = gensym("shroud");
    static symbol *const s_loadunique = gensym("loadunique");
    (void)x;
    if (ac < 1 || !av || atom_gettype(av) != A_SYM || !atom_getsym(av))
        return;
    // One function serves three selectors: load gives vis 1 and unique 0, shroud gives 0 and 0,
    // loadunique gives 1 and 1.
    long vis = s == s_shroud ? 0 : 1;
    long unique = s == s_loadunique ? 1 : 0;
    // The first atom is the file name and the rest become its arguments: "load foo 1 2" passes foo
    // with a count of 2, and a bare name passes 0 and null.
    nameload_unique(atom_getsym(av)->name, ac - 1, ac > 1 ? av + 1 : nullptr, vis, unique);
}

void pcontrol_dohelp(t_pcontrol *, symbol *s, short, t_atom *)
{
    if (s)
        classname_openhelp(s->name);
}

void pcontrol_open(t_pcontrol *x, symbol *s, long, t_atom *)
{
    defer_low(x, as_method(pcontrol_doopen), s, 0, nullptr);
}

void pcontrol_close(t_pcontrol *x, symbol *s, long, t_atom *)
{
    defer_low(x, as_method(pcontrol_doclose), s, 0, nullptr);
}

void pcontrol_enable(t_pcontrol *x, t_atom_long a, t_atom_long b)
{
    t_atom av[2];
    atom_setlong(av, a);
    atom_setlong(av + 1, b);
    defer_low(x, as_method(pcontrol_doenable), gensym("enable"), 2, av);
}

void pcontrol_load(t_pcontrol *x, symbol *s, long ac, t_atom *av)
{
    defer_low(x, as_method(pcontrol_doload), s, clampCount(ac, av), av);
}

void pcontrol_help(t_pcontrol *x, symbol *name)
{
    defer_low(x, as_method(pcontrol_dohelp), name, 0, nullptr);
}

void pcontrol_assist(t_pcontrol *, void *, long msg, long, char *dst)
{
    if (!dst)
        return;
    if (msg == 1)
        std::snprintf(dst, 512, "%s", " Control Message to Send to Patcher Window");
    else if (msg == 2)
        std::snprintf(dst, 512, "%s", " Connect to Inlet of Patcher to be Controlled");
}

void *pcontrol_new(void)
{
    static symbol *const s_poundP = gensym("#P");
    auto *x = static_cast<t_pcontrol *>(object_alloc(s_pcontrol_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    // Read once, from whatever #P is bound to during creation; a null here makes open, close and
    // enable do nothing.
    x->patcher = s_poundP->thing;
    return x;
}

} // namespace

extern "C" void pcontrol_initclass(void)
{
    if (s_pcontrol_class)
        return;
    t_class *c = class_new("pcontrol", as_method(pcontrol_new), nullptr, sizeof(t_pcontrol), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(pcontrol_open), "open", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_close), "close", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_enable), "enable", A_LONG, A_DEFLONG, 0);
    class_addmethod(c, as_method(pcontrol_load), "load", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_load), "shroud", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_load), "loadunique", A_GIMME, 0);
    class_addmethod(c, as_method(pcontrol_help), "help", A_SYM, 0);
    class_addmethod(c, as_method(pcontrol_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    // Set last, so a failed class_new leaves it null and a later call tries again.
    s_pcontrol_class = c;
}
