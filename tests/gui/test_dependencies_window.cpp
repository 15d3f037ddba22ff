// The Dependencies window in the application's windows: the view's
// "dependencies" command opens it once per patcher, its window names the
// patcher, and closing it keeps its rectangle for the next one.
#include <gtest/gtest.h>

#include <string>

#include "core/app/dependencieswindow.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/attr.h"
#include "kiv/dependencylist.h"
#include "kiv/jdataview.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/jpatcherquery.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kivtest.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

using kiv::toolwindow::controllerFor;
using kiv::toolwindow::t_toolcontroller;
using windowtest::WindowHarness;
using windowtest::WindowTest;

namespace {

// Opens the Dependencies window for a host patcher and checks its controller, its table and the
// commands it accepts. Each test finds the controller with controllerFor, by host patcher and
// editor name, and reads the table through the controller's viewer. Native windows, table contents
// and enabled commands may lag behind a call, so the tests pump messages before checking them.
// Freeing the window's patcher closes the window and takes the controller with it, so a controller
// pointer must be looked up again after that.
symbol *K(const char *s) { return gensym(s); }

// The host has no boxes; its one dependency is declared in the file itself. That gives the table
// exactly one row, and one that can be removed.
const char *kHost = R"({"patcher":{"fileversion":1,"rect":[100,100,300,200],"boxes":[],"lines":[],)"
                    R"("dependencies":[{"name":"missing.txt","type":"TEXT"}]}})";

TEST_F(WindowTest, TheDependenciesCommandOpensOneWindowThatKeepsItsRectangle)
{
    ASSERT_TRUE(h.open(kHost));
    patcherview_command(h.view, K("dependencies"), 0, nullptr);
    t_toolcontroller *c = controllerFor(h.patcher, "dependencies_editor");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->windowpatcher, nullptr);
    t_object *view = jpatcher_get_firstview(c->windowpatcher);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_getobj(view, K("owner")), &c->ob) << "the window's commands reach the controller";
    // The view exists at once, but its native window may appear only after some messages have run.
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return windowtest::windowOf(view) != nullptr; }));
    // Symbols are unique per string, so comparing pointers compares the texts, and the leading
    // space counts. The name is printed because a pointer would say little on failure.
    EXPECT_EQ(object_attr_getsym(c->windowpatcher, K("title")), K(" Dependencies"))
        << object_attr_getsym(c->windowpatcher, K("title"))->name;
    // A second command must find the existing controller, so the same pointer comes back.
    patcherview_command(h.view, K("dependencies"), 0, nullptr);
    EXPECT_EQ(controllerFor(h.patcher, "dependencies_editor"), c) << "one window per patcher";

    // Closing the window frees its controller and keeps the rectangle.
    double r[4] = {0, 0, 0, 0};
    // The rectangle is read while the view still exists. The check on its width keeps the later
    // comparison from passing on an array left at zero.
    object_attr_getdouble_array(view, K("rect"), 4, r);
    ASSERT_GT(r[2], 0);
    object_free(c->windowpatcher);
    WindowHarness::pump(50);
    EXPECT_EQ(controllerFor(h.patcher, "dependencies_editor"), nullptr);
    dependencies_show(h.patcher);
    // The earlier controller went with its window, so c is fetched anew instead of reused.
    c = controllerFor(h.patcher, "dependencies_editor");
    ASSERT_TRUE(c && c->windowpatcher);
    t_rect d{};
    jpatcher_get_defrect(c->windowpatcher, &d);
    // Only the size is compared; the position of the new window is left open.
    EXPECT_EQ(d.width, r[2]);
    EXPECT_EQ(d.height, r[3]);
}

// The row showing the dependency of that name, from 1; 0 when none does.
long rowNamed(t_object *dv, const char *name)
{
    // Row references count from 1, so the loop includes the last number and 0 is free to mean not
    // found.
    for (long n = 1; n <= jdataview_getnumrows(dv); ++n) {
        // Emptied on each turn, so a cell that gives no text cannot match through what the
        // previous row left behind.
        char buf[256] = "";
        jdataview_getcelltext(dv, K("name"), kiv::toolwindow::rowref(n), buf, sizeof buf);
        if (std::string(buf) == name)
            return n;
    }
    return 0;
}

TEST_F(WindowTest, RemovingASelectedDependencyIsOneUndoStep)
{
    ASSERT_TRUE(h.open(kHost));
    dependencies_show(h.patcher);
    t_toolcontroller *c = controllerFor(h.patcher, "dependencies_editor");
    ASSERT_TRUE(c && c->viewer && c->windowpatcher);
    t_object *dv = c->viewer->dv;
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return jdataview_getnumrows(dv) == 1; }));
    const long row = rowNamed(dv, "missing.txt");
    // Stops the test here, since 0 is no row and must not be turned into a reference.
    ASSERT_GT(row, 0);

    long handled = 0;
    // The command depends on the selection, so the row is selected and messages are run before its
    // state is asked for.
    jdataview_selectcell(dv, K("name"), kiv::toolwindow::rowref(row));
    WindowHarness::pump(50);
    EXPECT_EQ(jdataview_selectedrowcount(dv), 1);
    // A non-null answer means the command is enabled.
    EXPECT_NE(object_method(&c->ob, K("updatecommand"), K("removedependency"), &handled), nullptr)
        << "enabled once a declared row is selected";
    object_method_typed(&c->ob, K("removedependency"), 0, nullptr, nullptr);
    EXPECT_EQ(jpatcher_getnumdependencies(h.patcher), 0);
    // One undo must bring the count from 0 back to 1. Had the removal been recorded as several
    // steps, a single undo could leave it half restored.
    jpatchercontroller_undo(jpatcher_get_controller(h.patcher));
    EXPECT_EQ(jpatcher_getnumdependencies(h.patcher), 1) << "one step";

    // The window is closed while its host is still open.
    object_free(c->windowpatcher);
    WindowHarness::pump(50);
}

TEST_F(WindowTest, DoubleClickingASourceShowsThePatcherThatUsesTheFile)
{
    // host holds the abstraction "user", which holds "inner": inner's source is user.
    const std::string dir = kivtest::tempHome() + "/dep_sources";
    const std::string empty = R"({"patcher":{"fileversion":1,"rect":[0,0,200,100],"boxes":[],"lines":[]}})";
    kivtest::writeFile(dir + "/inner.kivpat", empty);
    kivtest::writeFile(dir + "/user.kivpat",
                       R"({"patcher":{"fileversion":1,"rect":[0,0,200,100],"lines":[],"boxes":[)"
                       R"({"box":{"id":"obj-1","kivclass":"newobj","text":"inner","patching_rect":[10,10,60,22]}}]}})");
    // The folder joins the search path before the host is loaded, because loading is what resolves
    // the box texts "user" and "inner" to the files written here.
    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 1), 0);
    kivtest::writeFile(dir + "/host.kivpat",
                       R"({"patcher":{"fileversion":1,"rect":[100,100,300,200],"lines":[],"boxes":[)"
                       R"({"box":{"id":"obj-1","kivclass":"newobj","text":"user","patching_rect":[10,10,60,22]}}]}})");
    auto *host = static_cast<t_object *>(fileload("host.kivpat", kivtest::pathIdOf(dir)));
    ASSERT_NE(host, nullptr);
    object_method(host, K("vis"));
    dependencies_show(host);
    t_toolcontroller *c = controllerFor(host, "dependencies_editor");
    ASSERT_TRUE(c && c->viewer && c->windowpatcher);
    t_object *dv = c->viewer->dv;
    const long row = rowNamed(dv, "inner.kivpat");
    ASSERT_GT(row, 0);
    char source[256] = "";
    jdataview_getcelltext(dv, K("sources"), kiv::toolwindow::rowref(row), source, sizeof source);
    // The cell shows the source without its extension, while the lookup below needs the full file
    // name "user.kivpat".
    EXPECT_STREQ(source, "user");

    t_object *user = jpatcher_findnamedsubpatcher(host, K("user.kivpat"));
    ASSERT_NE(user, nullptr);
    // The abstraction has no view yet, so one that appears later can only come from the double
    // click.
    EXPECT_EQ(jpatcher_get_firstview(user), nullptr);
    jdataview_doubleclick(dv, K("sources"), kiv::toolwindow::rowref(row));
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return jpatcher_get_firstview(user) != nullptr; }))
        << "the abstraction inside the patcher is shown";
    // The Dependencies window goes before the host it describes, and the search path entry goes
    // last, once nothing loaded from the folder is in use.
    object_free(c->windowpatcher);
    object_free(host);
    WindowHarness::pump(50);
    path_removenamed(PATHLIST_SEARCH, dir.c_str());
}

} // namespace

} // namespace KIV_TEST_UNIT
