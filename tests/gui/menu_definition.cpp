/*
 * Builds a menu bar from JSON text, in an order that matters: the GUI library and the kiv object
 * first, then the target object, then the parsed definition, and jmenu_startup last. The ASSERT
 * macros return from install alone, so a caller goes on after a failure unless it checks for one.
 */
#include "menu_definition.h"

#include <gtest/gtest.h>

#include "jpatcherlib/windows/KivMenuModel.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/json.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"

namespace menutest {

void install(const char *definition, const char *target, const char *message, method fn)
{
    static bool done = false;
    if (done)
        return;
    // Set before the work starts, so an install that fails partway is not tried again.
    done = true;
    windowtest::startOnce();
    if (!gensym("kiv")->thing)
        m_obj_init();
    struct Target {
        t_object ob;
    };
    t_class *c = class_new(target, nullptr, nullptr, sizeof(Target), nullptr, 0);
    class_addmethod(c, fn, message, A_GIMME, 0);
    class_register(CLASS_NOBOX, c);
    gensym(target)->thing = static_cast<t_object *>(object_alloc(c));

    // The definition's "interface" dictionary, which the reader keeps.
    jmenu_init();
    jsonreader_initclass();
    t_jsonreader *reader = jsonreader_new();
    t_atom result;
    atom_setlong(&result, 0);
    ASSERT_EQ(jsonreader_parse(reader, definition, &result), 0);
    object_free(reader);
    ASSERT_EQ(atom_gettype(&result), A_OBJ);
    auto *file = static_cast<t_dictionary *>(atom_getobj(&result));
    t_object *interface = nullptr;
    ASSERT_EQ(dictionary_getdictionary(file, gensym("interface"), &interface), KERNEL_ERR_NONE);
    // Taken out of file before file is freed, so that the interface dictionary outlives its
    // container and can be handed to the menu code.
    dictionary_chuckentry(file, gensym("interface"));
    object_free(file);
    ASSERT_EQ(jmenu_interface_fromdictionary(reinterpret_cast<t_dictionary *>(interface)), 0);
    jmenu_startup();
    ASSERT_NE(kiv::jm::installed(), nullptr);
}

} // namespace menutest
