// Interface definition files ("kivinterface.json"): the file goes through
// the dictionary reader and the interface reader builds its commands, menus,
// bar and toolbars; then every menu must agree with its platform menu and
// every command item's id must select its command. Everything built is
// freed after each input.
//
// Enumerated commands would send their enumeration message to whatever
// object the file names, which is the enumerators' business and not the
// reader's: "enummsg" is dropped from the commands before they are built.
#include "fuzzcases.h"

#include <string>

#include "jpatcherlib/windows/jmenu_private.h"
#include "kiv/atom.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/jm.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kivfuzz {

namespace case_interface {

void dropEnumerations(t_dictionary *interface)
{
    long argc = 0;
    t_atom *argv = nullptr;
    if (!dictionary_entryisatomarray(interface, gensym("commands")) ||
        dictionary_getatoms(interface, gensym("commands"), &argc, &argv) != KERNEL_ERR_NONE)
        return;
    for (long i = 0; i < argc; i++) {
        t_object *o = atom_gettype(argv + i) == A_OBJ ? argv[i].a_w.w_obj : nullptr;
        if (o && object_classname(o) == gensym("dictionary"))
            dictionary_deleteentry(reinterpret_cast<t_dictionary *>(o), gensym("enummsg"));
    }
}

void checkMenu(t_jmenu *m)
{
    const t_atom_long n = linklist_getsize(m->items);
    if (m->jm && jm_itemcount(m->jm) != n)
        fail("a menu and its platform menu differ in length");
    for (t_atom_long i = 0; i < n; i++) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        if (!item)
            fail("a menu holds a null item");
        if (item->kind == JMENUITEM_SEPARATOR)
            continue;
        if (item->index != i + 1 || item->menu != m)
            fail("a menu item has the wrong index or menu");
        if (item->kind == JMENUITEM_COMMAND && jcommand_fromid(item->id) != item->command)
            fail("a command item's id does not select its command");
        if (item->kind == JMENUITEM_SUBMENU && item->submenu == m)
            fail("a menu contains itself");
    }
}

int run(const uint8_t *data, size_t size)
{
    jmenu_init();
    const std::string path = scratch() + "/kivinterface.json";
    writeBytes(path, data, size);
    t_dictionary *file = nullptr;
    dictionary_read(path.c_str(), 0, &file);
    t_object *interface = nullptr;
    if (file && dictionary_getdictionary(file, gensym("interface"), &interface) == KERNEL_ERR_NONE && interface) {
        dictionary_chuckentry(file, gensym("interface"));
        auto *d = reinterpret_cast<t_dictionary *>(interface);
        dropEnumerations(d);
        jmenu_interface_fromdictionary(d);
        // Every menu named in the file (and so registered) is checked.
        t_object *menus = nullptr;
        long argc = 0;
        t_atom *argv = nullptr;
        if (dictionary_getatomarray(d, gensym("menus"), &menus) == KERNEL_ERR_NONE &&
            dictionary_getatoms(d, gensym("menus"), &argc, &argv) == KERNEL_ERR_NONE) {
            for (long i = 0; i < argc; i++) {
                t_object *o = atom_gettype(argv + i) == A_OBJ ? argv[i].a_w.w_obj : nullptr;
                symbol *id = nullptr;
                if (o && object_classname(o) == gensym("dictionary") &&
                    dictionary_getsym(reinterpret_cast<t_dictionary *>(o), gensym("id"), &id) == KERNEL_ERR_NONE)
                    if (t_jmenu *m = jmenu_lookup(id))
                        checkMenu(m);
            }
        }
    }
    if (file)
        object_free(file);
    kiv::jmenu::freeAll();
    return 0;
}

} // namespace case_interface

int runInterface(const uint8_t *data, size_t size) { return case_interface::run(data, size); }

} // namespace kivfuzz
