// The object catalogue against what start-up registers: every class a box
// can be made of is listed, so a class added later cannot be left out, and
// nothing else is.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "jpatcherlib/documentation/objdata_internal.h"
#include "kiv/hashtab.h"
#include "kiv/obj.h"
#include "kiv/objdata.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

long collect(void *data, symbol *name, symbol *, t_atom_long, symbol *)
{
    if (name)
        static_cast<std::set<std::string> *>(data)->insert(name->name);
    return 0;
}

TEST(ObjectCatalogue, ListsEveryBuiltInBoxClass)
{
    ASSERT_EQ(kiv_startup(), 0);
    // The catalogue the application ships.
    ASSERT_EQ(kiv::objdata::load(kivtest::pathIdOf(std::string(KIV_TEST_SOURCE_DIR) + "/resources/interfaces"), {}), 0);
    std::set<std::string> listed;
    t_hashtab *none = objdata_performfilter(collect, &listed, 0, 0, nullptr);
    ASSERT_NE(none, nullptr) << "the catalogue did not load";
    objdata_freefilterresult(none);

    std::set<std::string> made;
    long n = 0;
    symbol **names = nullptr;
    ASSERT_EQ(class_namespace_getclassnames(gensym("box"), &n, &names), KERNEL_ERR_NONE);
    for (long i = 0; i < n; i++)
        made.insert(names[i]->name);
    sysmem_freeptr(names);
    // Names the new-object table answers by itself.
    for (messlist *e = g_kiv_qnewobj ? g_kiv_qnewobj->o_messlist : nullptr; e && e->m_sym; e++)
        made.insert(e->m_sym->name);
    // A subpatcher box is made by the patcher class factory.
    made.insert("p");
    made.insert("patcher");

    // Registered for the program's own use, never typed into a box by a user.
    const std::set<std::string> internal = {
        // the new-object table's fallback, not a class
        "anything",
        // box kinds a patcher file names, and the placeholders of failed boxes
        "newobj", "newex", "jbogus", "juibogus",
        // records of the old text patcher format
        "vpatcher", "vpreset", "picture", "comlet", "vtable",
        // parts of the application's own windows (some made only with a display)
        "details", "dvwindow", "explorer", "fpviewer", "helpoverui", "inspector", "kivviewerbox", "module_helper",
        "obc", "param_hub_windata", "projectview", "querylist", "refbar", "rolodex", "tab", "tapviewer",
        // kernel services
        "eventreporter", "onecopy", "toolfile",
        // test boxes
        "fcb", "jdatatest", "jdatatreetest", "jgraphics_tester", "param_tester",
    };
    std::string missing;
    for (const std::string &name : made)
        if (!listed.count(name) && !internal.count(name))
            missing += " " + name;
    EXPECT_EQ(missing, "");
    // And nothing that makes no box.
    std::string unknown;
    for (const std::string &name : listed)
        if (!made.count(name))
            unknown += " " + name;
    EXPECT_EQ(unknown, "");
}

} // namespace

} // namespace KIV_TEST_UNIT
