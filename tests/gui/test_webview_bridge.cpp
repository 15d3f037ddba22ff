// The web view's own program (kivwebview) driven through its wrapper, as a
// web box drives it: what a page does reaches the owner's callbacks, the page
// shows on screen, find and edit commands act on the page, special links
// never load, a program that dies is reported and replaced, and the
// documentation window's search page counts its pages in agreeing words.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_harness.h"
#include "gui_process.h"
#include "guilib-ext/webview/KivWeb.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using namespace kiv::web;

// What the owner was told, in order.
struct Seen {
    std::vector<std::string> titles, history, errors, links;
    std::array<long, 3> resources{0, 0, 0};
};

void onTitle(void *c, const char *t) { static_cast<Seen *>(c)->titles.push_back(t); }
void onHistory(void *c, const char *a) { static_cast<Seen *>(c)->history.push_back(a); }
void onError(void *c, const char *e) { static_cast<Seen *>(c)->errors.push_back(e); }
void onResource(void *c, long r, long f, long x) { static_cast<Seen *>(c)->resources = {r, f, x}; }
void onLink(void *c, int flag, const char *text, const char *page)
{
    static_cast<Seen *>(c)->links.push_back(std::to_string(flag) + " " + text + " " + page);
}

std::string program() { return (fs::path(KIV_BINARY).parent_path() / "kivwebview").string(); }

using canvastest::pumpUntil;

// A 4 by 4 PNG of one colour.
void writePng(const std::string &path, juce::Colour c)
{
    juce::Image img(juce::Image::RGB, 4, 4, true);
    img.clear(img.getBounds(), c);
    juce::File f(path);
    f.deleteFile();
    juce::FileOutputStream out(f);
    juce::PNGImageFormat().writeImageToStream(img, out);
}

// A free local port with nothing listening on it.
int closedPort()
{
    juce::StreamingSocket s;
    s.createListener(0, "127.0.0.1");
    return s.getBoundPort(); // closed with s
}

// One view in a window at (100, 100) of 400 by 300, with its wrapper.
struct View {
    explicit View(int x = 100)
    {
        holder.setBounds(x, 100, 400, 300);
        browser = std::make_unique<WebBrowser>(program());
        browser->setBounds(holder.getLocalBounds());
        holder.addAndMakeVisible(browser.get());
        holder.addToDesktop(0);
        holder.setVisible(true);
        web = NewKivWebInstance(*browser, &seen);
        SetTitleCallback(web, onTitle);
        SetHistoryCallback(web, onHistory);
        SetErrorCallback(web, onError);
        SetResourceCallback(web, onResource);
        SetKivUrlCallback(web, onLink);
    }
    ~View()
    {
        FreeKivWebInstance(web);
        browser.reset();
    }
    // Loads the address; true when the page's title came.
    bool load(const std::string &address, const std::string &title)
    {
        seen.titles.clear();
        if (!browser->goToURL(address))
            return false;
        return waitTitle(title);
    }
    bool waitTitle(const std::string &title)
    {
        return pumpUntil([&] { return !seen.titles.empty() && seen.titles.back() == title; });
    }
    juce::Component holder;
    std::unique_ptr<WebBrowser> browser;
    KivWeb *web = nullptr;
    Seen seen;
};

struct WebViewBridge : ::testing::Test {
    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        if (access(program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "no " << program();
        startGuiForProcess();
        dir = kivtest::tempHome() + "/webpages";
        fs::create_directories(dir);
        writePng(dir + "/a.png", juce::Colours::green);
        writePng(dir + "/b.png", juce::Colours::blue);
        // The selection's start offset (or "none") goes into the title.
        const std::string offsets = "<script>document.addEventListener('selectionchange', function () {"
                                    " var s = getSelection(); document.title = s.rangeCount ?"
                                    " 'at ' + s.anchorOffset : 'none'; });</script>";
        kivtest::writeFile(dir + "/probe.html",
                           "<html><head><title>Probe Page</title></head><body style='margin:0'>"
                           "<div style='width:400px;height:120px;background:rgb(200,30,60)'></div>"
                           "<img src='a.png'><img src='b.png'><img src='http://127.0.0.1:" +
                               std::to_string(closedPort()) + "/c.png'><p id='a'>anchor</p></body></html>");
        kivtest::writeFile(dir + "/find.html", "<html><head><title>Find</title>" + offsets +
                                                   "</head><body><p>apple one apple two apple three</p></body></html>");
        kivtest::writeFile(dir + "/script.html",
                           "<html><head><title>before</title></head><body onload=\""
                           "document.title = JSON.stringify(KivScript.exec('x')) + (typeof KivScript.other)\"></body></html>");
        kivtest::writeFile(dir + "/untitled.html", "<html><body>no title</body></html>");
    }
    std::string url(const std::string &name) const { return "file://" + dir + "/" + name; }
    std::string dir;
};

TEST_F(WebViewBridge, APageReportsTitleAddressResourcesAndShowsOnScreen)
{
    View v;
    ASSERT_TRUE(v.load(url("probe.html"), "Probe Page")) << (v.seen.errors.empty() ? "" : v.seen.errors[0]);
    ASSERT_FALSE(v.seen.history.empty());
    EXPECT_EQ(v.seen.history.back(), url("probe.html"));
    // The page, two images and one from a closed port.
    EXPECT_TRUE(pumpUntil([&] { return v.seen.resources == std::array<long, 3>{4, 3, 1}; }))
        << v.seen.resources[0] << " " << v.seen.resources[1] << " " << v.seen.resources[2];
    EXPECT_TRUE(v.seen.errors.empty());
    // The block's colour where the view is on screen.
    EXPECT_TRUE(pumpUntil([&] { return screenPixel(100 + 50, 100 + 50) == 0xC81E3C; }))
        << std::hex << screenPixel(150, 150);

    // Hidden and shown again, the page stays loaded: nothing loads meanwhile.
    const size_t titles = v.seen.titles.size();
    v.browser->setVisible(false);
    EXPECT_TRUE(pumpUntil([&] { return screenPixel(150, 150) != 0xC81E3C; })) << "hidden";
    v.browser->setVisible(true);
    EXPECT_TRUE(pumpUntil([&] { return screenPixel(150, 150) == 0xC81E3C; })) << "shown";
    EXPECT_EQ(v.seen.titles.size(), titles);
    EXPECT_EQ(v.seen.resources, (std::array<long, 3>{4, 3, 1}));

    // No address: a blank page, with nothing to report (what it reported
    // would come before the next page's title).
    const auto titlesBefore = v.seen.titles.size(), historyBefore = v.seen.history.size();
    ASSERT_TRUE(v.browser->goToURL(""));
    EXPECT_TRUE(pumpUntil([&] { return screenPixel(150, 150) != 0xC81E3C; }));

    // A page without a title goes under its address; a missing file is an error.
    ASSERT_TRUE(v.browser->goToURL(url("untitled.html")));
    EXPECT_TRUE(v.waitTitle(url("untitled.html")));
    const std::vector<std::string> untitled{url("untitled.html")};
    EXPECT_EQ(std::vector<std::string>(v.seen.titles.begin() + long(titlesBefore), v.seen.titles.end()), untitled);
    EXPECT_EQ(std::vector<std::string>(v.seen.history.begin() + long(historyBefore), v.seen.history.end()), untitled);
    EXPECT_TRUE(v.seen.errors.empty());
    ASSERT_TRUE(v.browser->goToURL(url("missing.html")));
    EXPECT_TRUE(pumpUntil([&] { return !v.seen.errors.empty(); }));
    // What the view cannot show is an error too, and never saved anywhere.
    kivtest::writeFile(dir + "/archive.zip", "PK not really");
    v.seen.errors.clear();
    ASSERT_TRUE(v.browser->goToURL(url("archive.zip")));
    EXPECT_TRUE(pumpUntil([&] { return !v.seen.errors.empty(); }));
    EXPECT_FALSE(fs::exists(kivtest::tempHome() + "/Downloads/archive.zip"));
}

// A page larger than its parent shows only inside it, as a scrolled
// viewport shows a box half out of view.
TEST_F(WebViewBridge, APageShowsOnlyWhereItsParentsLeaveItVisible)
{
    View v;
    juce::Component parent;
    parent.setBounds(0, 0, 200, 150);
    v.holder.addAndMakeVisible(parent);
    parent.addAndMakeVisible(v.browser.get());
    ASSERT_TRUE(v.load(url("probe.html"), "Probe Page"));
    // The block is 400 wide and 120 high at the page's top left.
    EXPECT_TRUE(pumpUntil([&] { return screenPixel(100 + 150, 100 + 60) == 0xC81E3C; }));
    EXPECT_NE(screenPixel(100 + 300, 100 + 60), 0xC81E3C) << "beside the parent";
    // The parent grown, the page shows further.
    parent.setSize(400, 300);
    EXPECT_TRUE(pumpUntil([&] { return screenPixel(100 + 300, 100 + 60) == 0xC81E3C; }));
    v.holder.removeChildComponent(&parent);
}

TEST_F(WebViewBridge, TheScriptObjectOffersExecAlone)
{
    View v;
    EXPECT_TRUE(v.load(url("script.html"), "\"A String\\n\"undefined")) << (v.seen.titles.empty() ? "" : v.seen.titles.back());
}

TEST_F(WebViewBridge, AnAnchorReportsItsAddressWithoutALoad)
{
    View v;
    ASSERT_TRUE(v.load(url("probe.html"), "Probe Page"));
    ASSERT_TRUE(pumpUntil([&] { return v.seen.resources[0] == 4 && v.seen.resources[1] + v.seen.resources[2] == 4; }));
    v.seen.history.clear();
    // A page's own move to its anchor, as a click on an anchor link makes.
    kivtest::writeFile(dir + "/jump.html", "<html><head><title>Jump</title></head><body onload=\""
                                           "setTimeout(function () { location.hash = 'a'; }, 0)\">"
                                           "<p id='a'>a</p></body></html>");
    ASSERT_TRUE(v.load(url("jump.html"), "Jump"));
    const auto before = v.seen.resources;
    EXPECT_TRUE(pumpUntil([&] { return !v.seen.history.empty() && v.seen.history.back() == url("jump.html#a"); }));
    EXPECT_EQ(v.seen.resources, before) << "no new load";
}

TEST_F(WebViewBridge, SpecialLinksReachTheOwnerAndNeverLoad)
{
    View v;
    kivtest::writeFile(dir + "/links.html",
                       "<html><head><title>Links</title></head><body onload=\""
                       "location.href = 'kiv:sel/a%20b/c%2Fd'; setTimeout(function () {"
                       " location.href = 'kivmessage:foo/1/2.5'; }, 50)\"></body></html>");
    ASSERT_TRUE(v.load(url("links.html"), "Links"));
    ASSERT_TRUE(pumpUntil([&] { return v.seen.links.size() == 2; }));
    EXPECT_EQ(v.seen.links[0], "0 sel/a b/c%2Fd " + url("links.html"));
    EXPECT_EQ(v.seen.links[1], "1 foo/1/2.5 " + url("links.html"));
    EXPECT_TRUE(v.seen.errors.empty());
    EXPECT_EQ(v.seen.titles.back(), "Links") << "the page stays";
}

// The documentation window's search page over a catalogue of three pages:
// the line above the list it shows for words that name no page says how
// many pages hold them, the verb agreeing with the number.
TEST_F(WebViewBridge, TheDocumentationSearchSaysHowManyPagesHoldTheWords)
{
    std::string page = kivtest::readFile(std::string(KIV_TEST_SOURCE_DIR) + "/resources/docs/dynamic/ov9_docs.html");
    const size_t end = page.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    // The list's last line becomes the title as soon as the list is written.
    page.insert(end, "<script>new MutationObserver(function () {"
                     " var lines = document.querySelectorAll('#results p');"
                     " if (lines.length) document.title = lines[lines.length - 1].textContent; })"
                     ".observe(document.getElementById('results'), {childList: true});</script>");
    kivtest::writeFile(dir + "/docs/dynamic/search.html", page);
    kivtest::writeFile(dir + "/interfaces/doc-qlookup.json",
                       R"({"refpages": {"kiv-ref": {"alpha.kivref.xml": {"digest": "Adds numbers"},)"
                       R"( "beta.kivref.xml": {"digest": "Prints numbers"}, "gamma.kivref.xml": {"digest": "Shows a window"}}}})");
    const struct {
        const char *words, *line;
    } cases[] = {
        {"prints", "1 page holds \u201cprints\u201d"},
        {"numbers", "2 pages hold \u201cnumbers\u201d"},
        {"nothing", "0 pages hold \u201cnothing\u201d"},
    };
    // Pages in the documentation folder read the catalogue beside it, as
    // the documentation window's do (the folders go to the program at its start).
    struct DocumentFolder {
        explicit DocumentFolder(const std::string &folder) { SetDocumentFolders({folder}); }
        ~DocumentFolder() { SetDocumentFolders({}); }
    } docs(dir + "/docs");
    View v;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_TRUE(v.load(url("docs/dynamic/search.html#") + c.words, c.line))
            << (v.seen.titles.empty() ? "no title" : v.seen.titles.back());
    }
}

TEST_F(WebViewBridge, NewWindowsLoadInPlace)
{
    View v;
    kivtest::writeFile(dir + "/second.html", "<html><head><title>Second</title></head></html>");
    kivtest::writeFile(dir + "/blank.html",
                       "<html><head><title>Blank</title></head><body style='margin:0'>"
                       "<a target='_blank' href='second.html' style='display:block;width:400px;height:300px;"
                       "background:rgb(20,160,200)'>go</a></body></html>");
    ASSERT_TRUE(v.load(url("blank.html"), "Blank"));
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    // The link on the screen, where the pointer clicks it.
    ASSERT_TRUE(pumpUntil([] { return screenPixel(300, 250) == 0x14A0C8; })) << std::hex << screenPixel(300, 250);
    ASSERT_EQ(std::system("xdotool mousemove 300 250 click 1"), 0);
    EXPECT_TRUE(v.waitTitle("Second"));
    EXPECT_EQ(v.seen.history.back(), url("second.html"));
}

TEST_F(WebViewBridge, KeysTypedReachAFieldClickedInThePage)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    View v;
    kivtest::writeFile(dir + "/field.html",
                       "<html><head><title>Field</title></head><body style='margin:0'>"
                       "<input style='width:400px;height:300px;background:rgb(20,160,200);border:0'"
                       " onfocus='document.title = \"focused\"' oninput='document.title = this.value'></body></html>");
    ASSERT_TRUE(v.load(url("field.html"), "Field"));
    // No window manager: the window is made the active one by hand. The
    // field on the screen, where the pointer clicks it.
    v.holder.toFront(true);
    ASSERT_TRUE(pumpUntil([&] { return v.holder.getPeer() && v.holder.getPeer()->isFocused(); }));
    ASSERT_TRUE(pumpUntil([] { return screenPixel(300, 250) == 0x14A0C8; })) << std::hex << screenPixel(300, 250);
    // The page's process takes the click's focus in its own time: keys typed
    // before the field says it has it would go elsewhere.
    ASSERT_EQ(std::system("xdotool mousemove 0 0 mousemove 300 250 click 1"), 0);
    ASSERT_TRUE(v.waitTitle("focused")) << v.seen.titles.back();
    ASSERT_EQ(std::system("xdotool type metro"), 0);
    EXPECT_TRUE(v.waitTitle("metro")) << v.seen.titles.back();
    // The edit commands act on the field: its text copied, pasted at its end.
    EXPECT_TRUE(pumpUntil([&] { return CanPaste(v.web); }));
    SelectAll(v.web);
    ASSERT_TRUE(pumpUntil([&] { return CanCut(v.web); })) << "editable text selected";
    CopySelected(v.web);
    ASSERT_EQ(std::system("xdotool key End"), 0);
    PasteSelected(v.web);
    EXPECT_TRUE(v.waitTitle("metrometro")) << v.seen.titles.back();
}

// Keys typed into a page: the page keeps those it takes (a field's select
// all, cut and undo, though they are key commands too); of those it leaves,
// the key commands reach the window as keys typed there, the others (Ctrl+J
// here) never do.
TEST_F(WebViewBridge, KeyCommandsThePageLeavesReachTheWindow)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    struct Keys : juce::KeyListener {
        std::vector<juce::String> typed;
        bool keyPressed(const juce::KeyPress &key, juce::Component *) override
        {
            typed.push_back(key.getTextDescription());
            return true;
        }
    } keys;
    SetKeyCommandTest([](const juce::KeyPress &key) {
        for (const char c : {'w', 'a', 'x', 'z'})
            if (key == juce::KeyPress(c, juce::ModifierKeys::ctrlModifier, 0))
                return true;
        return false;
    });
    struct Unset {
        ~Unset() { SetKeyCommandTest(nullptr); }
    } unset;
    View v;
    v.holder.addKeyListener(&keys);
    kivtest::writeFile(dir + "/keys.html",
                       "<html><head><title>Keys</title></head><body style='margin:0'>"
                       "<input value='metro' style='width:400px;height:300px;background:rgb(20,160,200);border:0'"
                       " onfocus='document.title = \"focused\"'"
                       " onselect='document.title = this.selectionStart + \"-\" + this.selectionEnd'"
                       " oninput='document.title = \"[\" + this.value + \"]\"'></body></html>");
    ASSERT_TRUE(v.load(url("keys.html"), "Keys"));
    v.holder.toFront(true);
    ASSERT_TRUE(pumpUntil([&] { return v.holder.getPeer() && v.holder.getPeer()->isFocused(); }));
    ASSERT_TRUE(pumpUntil([] { return screenPixel(300, 250) == 0x14A0C8; })) << std::hex << screenPixel(300, 250);
    ASSERT_EQ(std::system("xdotool mousemove 0 0 mousemove 300 250 click 1"), 0);
    ASSERT_TRUE(v.waitTitle("focused")) << v.seen.titles.back();
    const struct {
        const char *key, *title;
    } kept[] = {{"ctrl+a", "0-5"}, {"ctrl+x", "[]"}, {"ctrl+z", "[metro]"}};
    for (const auto &k : kept) {
        ASSERT_EQ(std::system((std::string("xdotool key ") + k.key).c_str()), 0);
        ASSERT_TRUE(v.waitTitle(k.title)) << k.key << " in the field: " << v.seen.titles.back();
    }
    ASSERT_EQ(std::system("xdotool key ctrl+j ctrl+w"), 0);
    ASSERT_TRUE(pumpUntil([&] { return !keys.typed.empty(); })) << "no key came back";
    // What the page hands back comes in order: the others first, had they come.
    EXPECT_EQ(keys.typed, std::vector<juce::String>{"ctrl + W"});
    v.holder.removeKeyListener(&keys);
}

// Each view keeps its own find counter: steps on one never move the other.
TEST_F(WebViewBridge, FindStepsSelectMatchesFromTheTopPerView)
{
    View a(100), b(520);
    ASSERT_TRUE(a.load(url("find.html"), "Find"));
    ASSERT_TRUE(b.load(url("find.html"), "Find"));
    // "apple" starts at 0, 10 and 20 of the paragraph's text.
    const struct {
        View *v;
        bool forward;
        bool reset;
        const char *title;
        long counter;
    } steps[] = {
        {&a, true, true, "at 0", 2},   {&a, true, false, "at 10", 3}, {&b, true, true, "at 0", 2},
        {&a, true, false, "at 20", 4}, {&a, false, false, "at 10", 3}, {&b, true, false, "at 10", 3},
        {&b, false, false, "at 0", 2}, {&b, false, false, "at 0", 1},
        // From the first match back: a walk to the last, counting them.
        {&b, false, false, "at 20", 3},
    };
    int i = 0;
    for (const auto &s : steps) {
        ++i;
        if (s.forward)
            SearchForward(s.v->web, "APPLE", s.reset);
        else
            SearchBackward(s.v->web, "APPLE", s.reset);
        EXPECT_TRUE(pumpUntil([&] { return s.v->seen.titles.back() == s.title && SearchCounter(s.v->web) == s.counter; }))
            << "step " << i << ": " << s.v->seen.titles.back() << ", counter " << SearchCounter(s.v->web);
    }
}

TEST_F(WebViewBridge, CopyReachesTheClipboardAndTheEditStateFollowsTheSelection)
{
    if (std::system("command -v xclip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xclip";
    View v;
    ASSERT_TRUE(v.load(url("find.html"), "Find"));
    EXPECT_TRUE(CanSelectAll(v.web));
    SelectAll(v.web);
    ASSERT_TRUE(pumpUntil([&] { return CanCopy(v.web); }));
    EXPECT_FALSE(CanCut(v.web)) << "nothing is editable";
    CopySelected(v.web);
    std::string text;
    pumpUntil([&] {
        text.clear();
        // xclip asks the program, which answers from its own loop.
        if (FILE *p = popen("timeout 2 xclip -o -selection clipboard 2>/dev/null", "r")) {
            char buf[256];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                text.append(buf, n);
            pclose(p);
        }
        return text.find("apple one apple two") != std::string::npos;
    });
    EXPECT_NE(text.find("apple one apple two apple three"), std::string::npos) << text;
    // A search that fails leaves nothing selected: nothing to copy.
    SearchForward(v.web, "pear", true);
    EXPECT_TRUE(pumpUntil([&] { return !CanCopy(v.web); }));
}

// The program killed: an error reaches the owner, the next load starts
// another; a view freed leaves no process of its group behind.
TEST_F(WebViewBridge, AKilledProgramIsReportedAndReplacedAndNoneOutlivesItsView)
{
    auto v = std::make_unique<View>();
    ASSERT_TRUE(v->load(url("find.html"), "Find"));
    const pid_t first = v->browser->processId();
    ASSERT_GT(first, 0);
    // The page's own web process killed: an error; the program lives on.
    pid_t page = 0;
    std::ifstream children("/proc/" + std::to_string(first) + "/task/" + std::to_string(first) + "/children");
    for (long c; children >> c && !page;)
        if (kivtest::readFile("/proc/" + std::to_string(c) + "/comm").rfind("WebKitWebProces", 0) == 0)
            page = pid_t(c);
    ASSERT_GT(page, 0);
    ASSERT_EQ(kill(page, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return !v->seen.errors.empty(); }));
    EXPECT_NE(v->seen.errors[0].find("web process"), std::string::npos) << v->seen.errors[0];
    EXPECT_EQ(v->browser->processId(), first);
    v->seen.errors.clear();

    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return !v->seen.errors.empty(); }));
    EXPECT_EQ(v->browser->processId(), 0);
    // Its group goes too (webkit's processes are reaped by whoever adopts them).
    EXPECT_TRUE(pumpUntil([&] { return kill(-first, 0) == -1 && errno == ESRCH; })) << "its group is gone";

    ASSERT_TRUE(v->load(url("probe.html"), "Probe Page"));
    const pid_t second = v->browser->processId();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    v.reset();
    EXPECT_TRUE(pumpUntil([&] { return kill(-second, 0) == -1 && errno == ESRCH; }))
        << "nothing of the view's program is left";
}

// A program that breaks the protocol, or is missing, is an error for the
// owner, and nothing of it is left running.
TEST_F(WebViewBridge, AProgramThatBreaksTheProtocolIsEndedWithAnError)
{
    const std::string fake = dir + "/fake.sh";
    kivtest::writeFile(fake, "#!/bin/sh\nprintf '\\377\\377\\377\\177' >&3\nexec sleep 60\n");
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    const struct {
        std::string program;
        bool starts;
        const char *error;
    } cases[] = {
        {fake, true, "the web view program broke its protocol"},
        {dir + "/none", false, "cannot be run"},
    };
    for (const auto &c : cases) {
        Seen seen;
        WebBrowser view(c.program);
        KivWeb *web = NewKivWebInstance(view, &seen);
        EXPECT_EQ(NewKivWebInstance(view, &seen), nullptr) << "one wrapper a view";
        SetErrorCallback(web, onError);
        EXPECT_EQ(view.goToURL(url("probe.html")), c.starts) << c.program;
        const pid_t pid = view.processId();
        ASSERT_TRUE(pumpUntil([&] { return !seen.errors.empty(); })) << c.program;
        EXPECT_NE(seen.errors[0].find(c.error), std::string::npos) << seen.errors[0];
        EXPECT_EQ(view.processId(), 0);
        if (pid > 0)
            EXPECT_TRUE(pumpUntil([&] { return kill(-pid, 0) == -1 && errno == ESRCH; })) << "the fake is ended";
        FreeKivWebInstance(web);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
