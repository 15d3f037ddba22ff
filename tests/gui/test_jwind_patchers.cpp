// Window objects of real patcher views: a subpatcher's window is kept when
// closed, closing every window frees the patchers, and a file shown in a
// window is found rather than loaded again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/jwind.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/symbol.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

using windowtest::WindowTest;

namespace {

const char *kWithSubpatcher =
    R"({"patcher":{"fileversion":1,"rect":[100,100,300,200],"boxes":[{"box":{"kivclass":"newobj","id":"obj-1",)"
    R"("text":"p sub","patching_rect":[10,10,50,20],"patcher":{"fileversion":1,"rect":[400,100,200,150],)"
    R"("boxes":[],"lines":[]}}}],"lines":[]}})";

t_object *subpatcherOf(t_object *patcher)
{
    long index = 0;
    return static_cast<t_object *>(
        object_subpatcher(jbox_get_object(jpatcher_get_firstobject(patcher)), &index, nullptr));
}

// Whether a window object still has a desktop window in the GUI library's list.
bool listed(t_object *w)
{
    for (long i = 0; i < jwind_getcount(); ++i)
        if (jwind_getat(i) == w)
            return true;
    return false;
}

TEST_F(WindowTest, ClosingASubpatcherWindowHidesIt)
{
    ASSERT_TRUE(h.open(kWithSubpatcher));
    t_object *sub = subpatcherOf(h.patcher);
    ASSERT_NE(sub, nullptr);
    object_method(sub, gensym("vis"));
    t_object *view = jpatcher_get_firstview(sub);
    ASSERT_NE(view, nullptr);
    auto *w = static_cast<t_object *>(object_method(view, gensym("getwind")));
    ASSERT_TRUE(listed(w));
    EXPECT_EQ(object_attr_getlong(w, gensym("refcount")), 1);
    kiv::KivTopLevelWindow *win = windowtest::windowOf(view);
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->isVisible());

    EXPECT_EQ(jwind_close(w), 0);
    h.pump(50);
    EXPECT_EQ(jpatcher_get_firstview(sub), view);
    EXPECT_TRUE(listed(w));
    EXPECT_FALSE(win->isVisible());
    EXPECT_FALSE(patcherview_isvisible(view));

    object_method(view, gensym("vis"));
    EXPECT_TRUE(win->isVisible());
}

TEST_F(WindowTest, CloseAllFreesThePatchers)
{
    ASSERT_TRUE(h.open(kWithSubpatcher));
    t_object *sub = subpatcherOf(h.patcher);
    ASSERT_NE(sub, nullptr);
    object_method(sub, gensym("vis"));
    t_object *top = h.windowObject;
    auto *subw = static_cast<t_object *>(object_method(jpatcher_get_firstview(sub), gensym("getwind")));
    ASSERT_TRUE(listed(top));
    ASSERT_TRUE(listed(subw));
    method closeall = class_method(class_findbyname(CLASS_NOBOX, gensym("jwind")), gensym("closeall"));
    ASSERT_NE(closeall, nullptr);
    EXPECT_EQ(closeall(nullptr), nullptr);
    // The views go on the low-priority queue, their windows with them.
    EXPECT_TRUE(h.pumpUntil([&] { return !listed(top) && !listed(subw); }));
    // The patcher went with its window: the harness has nothing left to free.
    h.patcher = nullptr;
}

TEST_F(WindowTest, AFileShownInAWindowIsFoundRatherThanLoadedAgain)
{
    ASSERT_NE(class_findbyname(CLASS_NOBOX, gensym("jwind")), nullptr);
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kiv-onecopy-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "onecopy.kivpat";
    std::ofstream(file) << R"({"patcher":{"fileversion":1,"rect":[0,0,200,100],"boxes":[],"lines":[]}})";
    short path = 0;
    char name[MAX_FILENAME_CHARS] = {};
    ASSERT_EQ(path_frompathname(file.c_str(), &path, name), 0);

    auto *first = static_cast<t_object *>(stringload_path_unique(name, path, 1));
    ASSERT_NE(first, nullptr);
    h.pump(50);
    ASSERT_NE(jpatcher_get_firstview(first), nullptr) << "the patcher is shown";
    // Asked for once more, the open window's patcher answers; without
    // "unique" a second copy loads.
    EXPECT_EQ(stringload_path_unique(name, path, 1), first);
    auto *second = static_cast<t_object *>(stringload_path_unique(name, path, 0));
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first);
    object_free(second);
    object_free(first);
    h.pump(50);
    fs::remove_all(dir);
}

} // namespace

} // namespace KIV_TEST_UNIT
