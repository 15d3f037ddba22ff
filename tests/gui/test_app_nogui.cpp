// "-nogui" on a desktop: the real application shows nothing, even for a
// patcher named on the command line; the same run without it does.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

std::string displayName()
{
    const char *d = std::getenv("DISPLAY");
    return d ? d : "";
}

TEST(AppNogui, NoguiUnderADisplayAddsNoWindowToTheRoot)
{
    if (displayName().empty() || !apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    const std::string file = kivtest::tempHome() + "/nogui_shown.kivpat";
    kivtest::writeFile(file, R"({"patcher":{"rect":[0,0,300,200],"boxes":[)"
                             R"({"box":{"kivclass":"newobj","id":"a","text":"loadbang","patching_rect":[20,20,80,22]}},)"
                             R"({"box":{"kivclass":"newobj","id":"b","text":"print shown","patching_rect":[20,80,80,22]}}],)"
                             R"("lines":[{"patchline":{"source":["a",0],"destination":["b",0]}}]}})");
    struct Case {
        std::vector<std::string> args;
        bool windows;
    } cases[] = {
        {{"-nogui", "-time=300", file}, false},
        // The probe sees windows when there are some.
        {{"-time=300", file}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front());
        apptest::RootWatch watch;
        ASSERT_TRUE(watch.ok());
        apptest::KivProcess kiv;
        ASSERT_TRUE(kiv.start(c.args, displayName()));
        EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
        EXPECT_EQ(kiv.out(), "shown: bang\n");
        if (c.windows)
            EXPECT_GT(watch.created(), 0);
        else
            EXPECT_EQ(watch.created(), 0);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
