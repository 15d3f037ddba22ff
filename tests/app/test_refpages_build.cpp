// The build writes a reference page for every class a box can be made of,
// into the documentation folder beside the executable, where the
// documentation window, "showdoc" and box help look for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/obj.h"
#include "kiv/refpage.h"
#include "kiv/startup.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace {

namespace fs = std::filesystem;

TEST(RefpagesBuild, EveryBoxClassAfterStartupHasItsPage)
{
    ASSERT_EQ(kiv_startup(), 0);
    const fs::path folder = fs::path(KIV_BINARY).parent_path() / "docs/refpages/kiv-ref";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    long count = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(class_namespace_getclassnames(CLASS_BOX, &count, &names), KERNEL_ERR_NONE);
    ASSERT_GT(count, 50);
    std::vector<std::string> missing;
    for (long i = 0; i < count; ++i) {
        t_class *c = class_findbyname(CLASS_BOX, names[i]);
        // Classes that ask to stay out of the documentation have no page.
        if (c && class_method(c, gensym("undocumented")))
            continue;
        const std::string page = std::string(object_refpage_objname2objname(names[i])->name) + ".kivref.xml";
        const std::string text = kivtest::readFile((folder / page).string());
        if (text.find("<ov9object") == std::string::npos)
            missing.push_back(names[i]->name);
    }
    sysmem_freeptr(names);
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

} // namespace
