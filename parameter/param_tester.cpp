// "param_tester": a small float parameter box that exercises the hub of its
// top-level patcher from a patcher (print, gather, the blob transport and the
// Parameters window).
#include <cstddef>

#include "kiv/atom.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/param_global.h"
#include "parameter/param_hub.h"
#include "parameter/param_object.h"

namespace {

// A float parameter box holds one list of atoms, filled by setvalueof and handed out by
// getvalueof, both of which copy. The print, gather, blobtest and dblclick messages look up the
// hub of the top-level patcher and pass the request on to it. The init function at the end
// registers the class once and then sets up the Parameters window.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

symbol *S(const char *s) { return gensym(s); }

struct t_param_tester {
    t_object ob;
    t_atom_long count; // held atoms
    t_atom *atoms;
    void *obex;
};

t_class *s_class = nullptr;

// The hub of the tester's top-level patcher, never made here; without one
// the user is told and nothing happens.
t_object *hubOf(t_param_tester *x)
{
    t_object *patcher = nullptr;
    object_obex_lookup(x, S("#P"), &patcher);
    // Each step runs only when the one before gave something, so a box without a patcher ends in
    // the same error as a patcher without a hub.
    t_object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
    t_object *hub = top ? parameter_get_hub_for_patcher(top, 0) : nullptr;
    if (!hub)
        object_error_obtrusive(&x->ob, "parameter: missing parameter hub.");
    return hub;
}

void dropAtoms(t_param_tester *x)
{
    if (x->atoms)
        sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
    x->count = 0;
}

// The wrapped messages act only through the parameter system around them.
void intM(t_param_tester *, t_atom_long) {}
void floatM(t_param_tester *, double) {}
void listM(t_param_tester *, symbol *, long, t_atom *) {}

// An empty box returns 0 and leaves the caller's count and array alone; a failed allocation
// returns -1.
t_atom_long getvalueofM(t_param_tester *x, long *count, t_atom **atoms)
{
    if (!x->atoms || x->count <= 0 || !count || !atoms)
        return 0;
    char alloc = 0;
    if (atom_alloc_array(long(x->count), count, atoms, &alloc) != KERNEL_ERR_NONE || !*atoms)
        return -1;
    for (t_atom_long i = 0; i < x->count && i < *count; ++i)
        (*atoms)[i] = x->atoms[i];
    *count = long(x->count);
    return 0;
}

t_atom_long setvalueofM(t_param_tester *x, long count, t_atom *atoms)
{
    if (count <= 0 || !atoms)
        return 0;
    auto *copy = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom)) * t_ptr_size(count)));
    if (!copy)
        return 0;
    for (long i = 0; i < count; ++i)
        copy[i] = atoms[i];
    // The old atoms go after the copy is made, so a failed allocation keeps the old value and the
    // incoming atoms may even lie in the held array.
    dropAtoms(x);
    x->atoms = copy;
    x->count = count;
    return 0;
}

void blobtestM(t_param_tester *x)
{
    if (t_object *hub = hubOf(x))
        object_method(hub, S("blobtest"));
}

void dblclickM(t_param_tester *x)
{
    if (t_object *hub = hubOf(x))
        object_method(hub, S("show_window"));
}

void printM(t_param_tester *x)
{
    if (t_object *hub = hubOf(x))
        param_hub_print(hub);
}

void gatherM(t_param_tester *x)
{
    if (t_object *hub = hubOf(x)) {
        // The gather is sent before the swap. Its zero is widened to pointer size because
        // object_method takes untyped arguments.
        object_method(hub, S("gather"), reinterpret_cast<void *>(t_atom_long(0)));
        object_method(hub, S("swap"));
    }
}

void *testerNew(symbol *, long, t_atom *)
{
    auto *x = static_cast<t_param_tester *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // testerFree and getvalueofM rely on these: a null array means that nothing is held.
    x->count = 0;
    x->atoms = nullptr;
    object_parameter_init(&x->ob, PARAMETER_TYPE_FLOAT);
    return x;
}

void testerFree(t_param_tester *x) { dropAtoms(x); }

} // namespace

KIV_BEGIN_C

void param_tester_init(void)
{
    if (!s_class) {
        t_class *c = class_new("param_tester", as_method(testerNew), as_method(testerFree), sizeof(t_param_tester),
                               nullptr, A_GIMME, 0);
        if (c) {
            // hubOf finds the patcher through the obex, so the class must say where that field
            // sits.
            class_obexoffset_set(c, long(offsetof(t_param_tester, obex)));
            class_parameter_addmethod(c, as_method(intM), "int", 0, A_LONG, 0);
            class_parameter_addmethod(c, as_method(floatM), "float", 0, A_FLOAT, 0);
            class_parameter_addmethod(c, as_method(listM), "list", 0, A_GIMME, 0);
            class_parameter_addmethod(c, as_method(listM), "anything", 0, A_GIMME, 0);
            class_addmethod(c, as_method(getvalueofM), "getvalueof", A_CANT, 0);
            class_addmethod(c, as_method(setvalueofM), "setvalueof", A_CANT, 0);
            class_addmethod(c, as_method(blobtestM), "blobtest", 0);
            class_addmethod(c, as_method(dblclickM), "dblclick", A_CANT, 0);
            class_addmethod(c, as_method(printM), "print", 0);
            class_addmethod(c, as_method(gatherM), "gather", 0);
            class_register(CLASS_BOX, c);
            s_class = c;
        }
    }
    // This stands outside the guard because param_window_init has its own. After a failed
    // class_new s_class stays null, so a later call tries again.
    param_window_init();
}

KIV_END_C
