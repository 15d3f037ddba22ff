// Web boxes on a real canvas showing pages of tests/webpages through the
// web-view program, over the local web server and as files: what the box
// sends out, what shows on screen, which links it follows, find in two boxes,
// copying, and a web-view program that dies.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "gui_process.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/documentation/WebBoxComponent.h"
#include "jpatcherlib/documentation/webbox_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/inout.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jweb.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "web_server.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using namespace canvastest;
using kiv::objsys::as_method;

std::string program() { return (fs::path(KIV_BINARY).parent_path() / "kivwebview").string(); }
// A copy of tests/webpages whose third image comes from a port nothing listens on.
std::string pagesDir()
{
    static const std::string dir = [] {
        const std::string to = kivtest::tempHome() + "/webpages";
        fs::create_directories(to);
        const std::string port = std::to_string(webtest::freePort());
        for (const auto &e : fs::directory_iterator(std::string(KIV_TEST_SOURCE_DIR) + "/tests/webpages")) {
            std::string text = kivtest::readFile(e.path().string());
            for (size_t at; (at = text.find("{{closed_port}}")) != std::string::npos;)
                text.replace(at, 15, port);
            kivtest::writeFile(to + "/" + e.path().filename().string(), text);
        }
        return to;
    }();
    return dir;
}

// Whatever reaches a receiver, as text.
struct Receiver {
    t_object ob;
};
std::vector<std::string> &heard()
{
    static std::vector<std::string> log;
    return log;
}
void receiver_anything(Receiver *, symbol *s, long ac, t_atom *av)
{
    std::string line = s->name;
    if (ac > 0) {
        char *text = nullptr;
        long size = 0;
        atom_gettext(ac, av, &size, &text, 0);
        line += std::string(" ") + (text ? text : "");
        sysmem_freeptr(text);
    }
    heard().push_back(line);
}

bool heardLine(const std::string &line)
{
    for (const std::string &h : heard())
        if (h == line)
            return true;
    return false;
}

// Whether the load of the page has ended (its address is reported then,
// after every resource was asked for) and the last resource report counts
// each of them come or failed: nothing more of the load is on its way.
bool loadedWhole(const std::string &page)
{
    if (!heardLine("url " + page))
        return false;
    for (auto line = heard().rbegin(); line != heard().rend(); ++line) {
        long asked = 0, came = 0, failed = 0;
        if (std::sscanf(line->c_str(), "resource %ld %ld %ld", &asked, &came, &failed) == 3)
            return asked > 0 && came + failed == asked;
    }
    return false;
}

// The web-view programs this process started that are still there (zombies too).
std::vector<pid_t> webViewChildren()
{
    std::vector<pid_t> out;
    DIR *d = ::opendir("/proc");
    if (!d)
        return out;
    while (dirent *e = ::readdir(d)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos || text.find("(kivwebview)") == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
            out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

std::string commandOutput(const std::string &cmd)
{
    std::string out;
    if (FILE *f = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, f))
            out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

struct WebBoxPages : CanvasTest {
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(access(program().c_str(), X_OK), 0) << "no " << program();
        startGuiForProcess();
        ASSERT_TRUE(kiv::makeBridgePage({}, program())) << "no web-view bridge";
        jweb_initclass();
        static t_class *receiver = [] {
            t_class *c = class_new("webboxpages_receiver", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0, 0);
            class_addmethod(c, as_method(receiver_anything), "anything", A_GIMME, 0);
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        rx = static_cast<t_object *>(object_alloc(receiver));
        previous = kiv::setWebPageMaker(
            [](kiv::WebPage::Events e) { return kiv::makeBridgePage(std::move(e), program()); });
        heard().clear();
        ASSERT_TRUE(server.start(pagesDir()));
    }
    void TearDown() override
    {
        CanvasTest::TearDown();
        if (rx) {
            kiv::setWebPageMaker(previous);
            object_free(rx);
        }
    }
    // Boxes "a" (and "b" beside it when two) of 340 x 220, each outlet to the receiver.
    void open(bool two = false)
    {
        std::vector<BoxPlan> boxes = {{"a", 20, 20, 340, 220, "\"res_report\":1", "jweb"}};
        if (two)
            boxes.push_back({"b", 380, 20, 340, 220, "", "jweb"});
        ASSERT_TRUE(h.open(patcherJson(boxes), two ? 760 : 400, 300));
        for (const char *id : {"a", "b"})
            if (t_object *b = h.box(id))
                outlet_add(outlet_nth(b, 0), rx);
    }
    void read(const char *id, const std::string &address)
    {
        t_atom a;
        atom_setsym(&a, gensym(address.c_str()));
        typedmess(h.box(id), gensym("read"), 1, &a);
    }
    void click(const char *id, double px, double py)
    {
        t_rect r{};
        jbox_get_rect_for_view(h.box(id), h.view, &r);
        const juce::Point<int> p = h.screenPoint(r.x + px, r.y + py);
        ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1")
                                  .c_str()),
                  0);
    }
    std::string fileUrl(const std::string &path) const { return "file://" + path; }

    webtest::LocalWebServer server;
    t_object *rx = nullptr;
    kiv::WebPageMaker previous;
};

TEST_F(WebBoxPages, AServedPageReportsAddressTitleAndResourcesAndShowsItsBlock)
{
    open();
    const std::string url = server.url("probe.html");
    read("a", url);
    // The address comes first; the page's own title when its head is read.
    ASSERT_TRUE(pumpUntil([&] { return heardLine("url " + url); })) << ::testing::PrintToString(heard());
    EXPECT_TRUE(pumpUntil([&] { return heardLine("title \"Probe Page\""); })) << ::testing::PrintToString(heard());
    EXPECT_TRUE(pumpUntil([&] { return heardLine("resource 4 3 1"); })) << ::testing::PrintToString(heard());
    const juce::Point<int> p = h.screenPoint(20 + 50, 20 + 30);
    EXPECT_TRUE(pumpUntil([&] { return screenPixel(p.x, p.y) == 0x1E905A; }))
        << std::hex << screenPixel(p.x, p.y);

    // An anchor: its address without a load; a new window: loaded in place.
    heard().clear();
    click("a", 50, 140);
    EXPECT_TRUE(pumpUntil([&] { return heardLine("url " + url + "#part"); })) << ::testing::PrintToString(heard());
    for (const std::string &line : heard())
        EXPECT_EQ(line.rfind("resource", 0), std::string::npos) << "no load for an anchor";
    read("a", url);
    ASSERT_TRUE(pumpUntil([&] { return heardLine("resource 4 3 1"); }));
    heard().clear();
    click("a", 270, 90);
    EXPECT_TRUE(pumpUntil([&] { return heardLine("title \"Second Page\""); })) << ::testing::PrintToString(heard());
    EXPECT_TRUE(pumpUntil([&] { return heardLine("url " + server.url("second.html")); }))
        << ::testing::PrintToString(heard());
}

// The box reports the address as the title before the page's own title
// arrives: the history entry ends up with the real title.
TEST_F(WebBoxPages, HistoryEntriesTakeThePagesRealTitle)
{
    open();
    const std::string url = server.url("probe.html");
    read("a", url);
    ASSERT_TRUE(pumpUntil([&] { return heardLine("title \"Probe Page\""); })) << ::testing::PrintToString(heard());
    const auto entry = [&] {
        for (const std::string &h : heard())
            if (h.rfind("history " + url + " ", 0) == 0)
                return h;
        return std::string();
    };
    heard().clear();
    typedmess(h.box("a"), gensym("gethistory"), 0, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return heardLine("history done"); })) << ::testing::PrintToString(heard());
    EXPECT_EQ(entry().rfind("history " + url + " \"Probe Page\" 1 ", 0), 0u) << ::testing::PrintToString(heard());
}

TEST_F(WebBoxPages, LinksAreFollowedOnlyFromPagesTrustedWithThem)
{
    open();
    symbol *kiv = gensym("kiv");
    t_object *saved = kiv->thing;
    kiv->thing = rx;
    // The results folder is trusted with "kiv:"; the fixture folder is not.
    t_fsref ref;
    ASSERT_EQ(path_tofsref(path_tempfolder(), nullptr, &ref), 0);
    const std::string trusted = std::string(ref.path) + "/probe.html";
    fs::copy_file(pagesDir() + "/probe.html", trusted, fs::copy_options::overwrite_existing);
    kivtest::PostCapture posts;
    auto refusals = [&posts] {
        int n = 0;
        for (const std::string &t : posts.texts())
            n += t.find("refused") != std::string::npos;
        return n;
    };
    struct Case {
        std::string page;
        double x;
        std::string heard; // empty: refused
    } cases[] = {
        {fileUrl(pagesDir() + "/probe.html"), 50, "kivmessage foo 1 2.5"},
        {fileUrl(trusted), 160, "webboxprobe \"hello there\" 3"},
        {server.url("probe.html"), 50, ""},
        {server.url("probe.html"), 160, ""},
        {fileUrl(pagesDir() + "/probe.html"), 160, ""},
    };
    const juce::Point<int> block = h.screenPoint(20 + 50, 20 + 30);
    for (const auto &c : cases) {
        // The click comes once the page is loaded whole and shows (the copy
        // in the results folder has no pictures beside it: they fail).
        heard().clear();
        read("a", c.page);
        ASSERT_TRUE(pumpUntil([&] { return heardLine("title \"Probe Page\"") && loadedWhole(c.page); }))
            << c.page << ::testing::PrintToString(heard());
        ASSERT_TRUE(pumpUntil([&] { return screenPixel(block.x, block.y) == 0x1E905A; })) << c.page;
        heard().clear();
        posts.clear();
        click("a", c.x, 90);
        if (c.heard.empty()) {
            EXPECT_TRUE(pumpUntil([&] { return refusals() == 1; })) << c.page;
            Harness::pump(100);
            EXPECT_TRUE(heard().empty()) << c.page << ::testing::PrintToString(heard());
        } else {
            EXPECT_TRUE(pumpUntil([&] { return heardLine(c.heard); }))
                << c.page << ::testing::PrintToString(heard());
            EXPECT_EQ(refusals(), 0);
        }
        for (const std::string &line : heard())
            EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
    }
    kiv->thing = saved;
}

TEST_F(WebBoxPages, ScriptObjectFindAndCopy)
{
    open(true);
    read("a", server.url("script.html"));
    auto *web = reinterpret_cast<t_jweb *>(h.box("a"));
    EXPECT_TRUE(pumpUntil([&] { return std::string(web->title->name) == "\"A String\\n\""; }))
        << web->title->name;

    // Three steps forward select matches 1, 2 and 3, one back match 2, in
    // each box in turn: the boxes keep their own counts.
    read("a", server.url("find.html"));
    read("b", server.url("find.html"));
    ASSERT_TRUE(pumpUntil([&] {
        int n = 0;
        for (const std::string &l : heard())
            n += l == "title Find";
        return n == 2;
    }));
    for (const char *id : {"a", "b"})
        *reinterpret_cast<t_jweb *>(h.box(id))->findtext = "needle";
    struct Step {
        const char *id, *msg, *title;
    } steps[] = {
        {"a", "findnextclicked", "at 0"},  {"a", "findnextclicked", "at 11"}, {"b", "findnextclicked", "at 0"},
        {"a", "findnextclicked", "at 22"}, {"b", "findnextclicked", "at 11"}, {"a", "findprevclicked", "at 11"},
    };
    for (const Step &s : steps) {
        heard().clear();
        object_method(h.box(s.id), gensym(s.msg));
        EXPECT_TRUE(pumpUntil([&] { return heardLine(std::string("title \"") + s.title + "\""); }))
            << s.id << " " << s.msg << ::testing::PrintToString(heard());
    }

    if (std::system("command -v xclip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xclip";
    // Both go to the page in order, so the copy takes the whole selection.
    object_method(h.box("a"), gensym("selectall"));
    object_method(h.box("a"), gensym("bcopy"));
    std::string copied;
    EXPECT_TRUE(pumpUntil(
        [&] {
            copied = commandOutput("xclip -o -selection clipboard 2>/dev/null");
            return copied.find("needle three") != std::string::npos;
        }))
        << copied;
}

// Hidden, a view's page stays loaded and loads nothing; shown again, it is
// reloaded once.
TEST_F(WebBoxPages, AHiddenViewLoadsNothingAndReloadsOnceWhenShown)
{
    open();
    const std::string url = server.url("probe.html");
    read("a", url);
    // The whole load reported: its resources, and the address again once
    // the page's own title came.
    ASSERT_TRUE(pumpUntil([&] {
        bool titled = false, readdressed = false;
        for (const std::string &l : heard()) {
            readdressed = readdressed || (titled && l == "url " + url);
            titled = titled || l == "title \"Probe Page\"";
        }
        return readdressed && heardLine("resource 4 3 1");
    })) << ::testing::PrintToString(heard());
    auto loadsStarted = [] {
        int n = 0;
        for (const std::string &l : heard())
            n += l == "resource 1 0 0";
        return n;
    };
    heard().clear();
    // As a view's window goes off the screen and comes back.
    h.holder->setVisible(false);
    object_method(h.box("a"), gensym("patcherview_invis"), h.view);
    Harness::pump(500);
    EXPECT_TRUE(heard().empty()) << ::testing::PrintToString(heard());
    h.holder->setVisible(true);
    object_method(h.box("a"), gensym("patcherview_vis"), h.view);
    EXPECT_TRUE(pumpUntil([&] { return heardLine("resource 4 3 1"); })) << ::testing::PrintToString(heard());
    Harness::pump(500);
    EXPECT_EQ(loadsStarted(), 1) << ::testing::PrintToString(heard());
}

TEST_F(WebBoxPages, AKilledWebViewIsAnErrorAndTheNextReadStartsAnother)
{
    open();
    read("a", server.url("second.html"));
    ASSERT_TRUE(pumpUntil([&] { return heardLine("title \"Second Page\""); }));
    const std::vector<pid_t> running = webViewChildren();
    ASSERT_EQ(running.size(), 1u);
    heard().clear();
    ::kill(running[0], SIGKILL);
    EXPECT_TRUE(pumpUntil([&] {
        for (const std::string &l : heard())
            if (l.rfind("error", 0) == 0)
                return true;
        return false;
    })) << ::testing::PrintToString(heard());
    heard().clear();
    read("a", server.url("probe.html"));
    EXPECT_TRUE(pumpUntil([&] { return heardLine("title \"Probe Page\""); })) << ::testing::PrintToString(heard());
    // Closing the patcher leaves no web-view program behind.
    h.close();
    EXPECT_TRUE(pumpUntil([] { return webViewChildren().empty(); }));
}

} // namespace

} // namespace KIV_TEST_UNIT
