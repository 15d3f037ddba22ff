// STAND-INS for the loader, the file-format table and the general free
// path (see objcore_standins.h).
#include "core/standins/objcore_standins.h"

#include <atomic>
#include <cstring>

#include "core/objsys_internal.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {
std::atomic<long> s_loadCount{0};
}

extern "C" {

short objcore_standin_install_loadingpath(void) { return 0; }

long objcore_standin_stripexternalsuffix(char *name)
{
    size_t n = name ? std::strlen(name) : 0;
    if (n > 4 && std::strcmp(name + n - 4, ".kvo") == 0) {
        name[n - 4] = 0;
        return 1;
    }
    return 0;
}

long objcore_standin_loadcount(void) { return s_loadCount.load(); }

// No loader yet: nothing can be found on the search path.
long class_load(symbol *classname)
{
    if (!classname)
        return -1;
    s_loadCount.fetch_add(1);
    return -1;
}

// The free path without schedulers, queue elements, inlets and outlets,
// which do not exist yet.
void freeobject(void *p)
{
    auto *x = static_cast<t_object *>(p);
    if (!x || x->o_magic != OB_MAGIC) {
        post("freeobject: %lx: bad object", reinterpret_cast<unsigned long>(p));
        return;
    }
    if (!object_release_canfree(x))
        return;
    t_class *c = object_class(x);
    bool hasObex = object_obex_get(x) != nullptr;
    if (hasObex) {
        object_notify(x, gensym("willfree"), nullptr);
        if (object_unregister(x) != 0)
            return;
    }
    // Free methods up the superclass chain; an inherited free method is
    // called once, not once per class that inherited it.
    method last = nullptr;
    for (t_class *k = c; k; k = k->c_superclass) {
        if (k->c_freefun && k->c_freefun != last)
            reinterpret_cast<void (*)(void *)>(k->c_freefun)(x);
        last = k->c_freefun;
    }
    if (hasObex || object_obex_get(x))
        object_obex_free_internal(x);
    x->o_magic = 0;
    sysmem_freeptr(x);
}

void obj_free(void *x) { freeobject(x); }

} // extern "C"
