// The build writes a reference page for every class a box can be made of,
// into the documentation folder beside the executable, where the
// documentation window, "showdoc" and box help look for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/obj.h"
#include "kiv/refpage.h"
#include "kiv/startup.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace {

namespace fs = std::filesystem;

// A class whose bare box cannot be made (it needs arguments) has no test
// instance to take its messages from.
bool makesABareBox(t_object *patcher, t_symbol *name)
{
    for (const char *suffix : {"", " a", " 1"}) {
        t_object *b = newobject_sprintf(patcher, "@kivclass newobj @text \"%s%s\"", name->name, suffix);
        t_object *o = b ? jbox_getobject(b) : nullptr;
        const bool made = o && object_classname(o) == name;
        if (b)
            jpatcher_deleteobj(patcher, b);
        if (made)
            return true;
    }
    return false;
}

TEST(RefpagesBuild, EveryBoxClassAfterStartupHasItsPage)
{
    ASSERT_EQ(kiv_startup(), 0);
    const fs::path folder = fs::path(KIV_BINARY).parent_path() / "docs/refpages/kiv-ref";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    long count = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(class_namespace_getclassnames(CLASS_BOX, &count, &names), KERNEL_ERR_NONE);
    ASSERT_GT(count, 50);
    std::set<t_symbol *> classes;
    for (long i = 0; i < count; ++i)
        if (t_class *c = class_findbyname(CLASS_BOX, names[i]))
            classes.insert(c->c_sym);
    sysmem_freeptr(names);
    t_object *patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    std::vector<std::string> missing;
    long pages = 0;
    for (t_symbol *name : classes) {
        const std::string page = std::string(object_refpage_objname2objname(name)->name) + ".kivref.xml";
        const std::string text = kivtest::readFile((folder / page).string());
        if (text.find("<ov9object") != std::string::npos) {
            ++pages;
            continue;
        }
        // Classes that ask to stay out of the documentation have no page.
        t_class *c = class_findbyname(CLASS_BOX, name);
        if ((c && class_method(c, gensym("undocumented"))) || (!class_is_ui(c) && !makesABareBox(patcher, name)))
            continue;
        missing.push_back(name->name);
    }
    object_free(patcher);
    EXPECT_GT(pages, 50);
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

} // namespace
