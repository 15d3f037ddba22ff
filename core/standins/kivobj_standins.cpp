// STAND-INS for the kiv object's neighbours (see kivobj_standins.h).
#include "core/standins/kivobj_standins.h"

#include <map>
#include <mutex>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// What a command holds before anything is asked: unchecked but enabled. A command given only a
// state thus still reads as enabled.
struct MenuState {
    long state = 0;
    long enabled = 1;
};

// Guards the map that menus() returns; hold it for every access.
std::mutex s_menuLock;
std::map<symbol *, MenuState> &menus()
{
    static std::map<symbol *, MenuState> m;
    return m;
}

t_atom_long overdrive_get(void *, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    // The caller either brings room for at least one atom, with a nonzero count, or receives a
    // newly allocated atom that it must free.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    atom_setlong(*av, g_kiv_wantpreempt);
    return KERNEL_ERR_NONE;
}

// The option's byte is written, then its notifier is told.
t_atom_long overdrive_set(void *, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    // Narrowed once, so that the stored option and the notifier get the same value; with 8-bit
    // chars, 256 becomes 0.
    char v = static_cast<char>(atom_getlong(av));
    g_kiv_wantpreempt = v;
    kiv_overdrive(v);
    return KERNEL_ERR_NONE;
}

template <typename F>
method as_method(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void *>(f));
}

} // namespace

extern "C" {

long g_kiv_optionsdirty = 0;

void preferences_kivclass(t_class *c)
{
    // Adds the attribute only once, so a second call for the same class changes nothing.
    if (!c || class_attr_get(c, gensym("overdrive")))
        return;
    if (t_object *a = attribute_new("overdrive", gensym("char"), 0, as_method(overdrive_get),
                                    as_method(overdrive_set)))
        class_addattr(c, a);
}

void preferences_defaults(void) {}

void dll_initclass(void) {}

long jmenu_command_setstate(symbol *command, long state)
{
    if (command) {
        std::lock_guard<std::mutex> lock(s_menuLock);
        // Indexing creates the entry with its defaults on first use, then only the one field is
        // changed.
        menus()[command].state = state;
    }
    return -1;
}

long jmenu_command_enable(symbol *command, long flag)
{
    if (command) {
        std::lock_guard<std::mutex> lock(s_menuLock);
        menus()[command].enabled = flag;
    }
    return -1;
}

} // extern "C"

namespace kiv::kivobj_standin {
bool menuCommand(symbol *command, long *state, long *enabled)
{
    std::lock_guard<std::mutex> lock(s_menuLock);
    // Uses find rather than indexing, so that asking about a command does not create an entry and
    // later make it look as if it had been set.
    auto it = menus().find(command);
    if (it == menus().end())
        return false;
    if (state)
        *state = it->second.state;
    if (enabled)
        *enabled = it->second.enabled;
    return true;
}
} // namespace kiv::kivobj_standin
