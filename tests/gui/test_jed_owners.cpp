// Text editor windows opened by the objects that use them, with real
// windows: a dict box's editor writes its JSON back when it closes and asks
// about text that is no JSON; seq's "dump" shows a file's bytes; a
// watchpoint's history and the file list open titled windows; a save that
// fails keeps the window open when it closes.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/files/dialogfolders_internal.h"
#include "jpatcherlib/editors/JedFrameComponent.h"
#include "jpatcherlib/editors/JedTextEditor.h"
#include "jpatcherlib/editors/jed_private.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/loader.h"
#include "kiv/clipboard.h"
#include "kiv/dependencylist.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jbox.h"
#include "kiv/jed.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/wiretap.h"
#include "kivtest.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
using windowtest::WindowHarness;

namespace {

// Equal strings give the same symbol, which is why the code below can compare symbols with a plain
// ==.
symbol *K(const char *s) { return gensym(s); }

// Goes through the names registered in CLASS_NOBOX and keeps the objects whose class is "jed". The
// result is a snapshot of borrowed pointers; only the name array is freed here.
std::set<t_object *> editors()
{
    std::set<t_object *> out;
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(CLASS_NOBOX, &n, &names);
    for (long i = 0; i < n; i++) {
        auto *o = static_cast<t_object *>(object_findregistered(CLASS_NOBOX, names[i]));
        if (o && object_classname(o) == K("jed"))
            out.insert(o);
    }
    sysmem_freeptr(names);
    return out;
}

// The set is ordered by address, so with two new editors the one returned need not be the first
// opened. Take a fresh snapshot before each opening.
t_object *newOne(const std::set<t_object *> &before)
{
    for (t_object *o : editors())
        if (!before.count(o))
            return o;
    return nullptr;
}

// The buffer handed back by "gettext" is the caller's to free, so it is copied first. A null
// result reads as an empty string.
std::string textOf(t_object *ed)
{
    char *text = nullptr;
    object_method(ed, K("gettext"), &text);
    std::string s = text ? text : "";
    sysmem_freeptr(text);
    return s;
}

// The desktop window of an editor: shown and titled as the X server sees it.
kiv::KivTopLevelWindow *windowOf(t_object *ed)
{
    t_object *w = nullptr;
    object_method(ed, K("getwind"), &w);
    juce::Component *c = nullptr;
    object_method(ed, K("getcomponent"), &c);
    // An editor not yet placed in a KivTopLevelWindow gives null here, so callers that poll check
    // the pointer before using it.
    return c ? dynamic_cast<kiv::KivTopLevelWindow *>(c->getTopLevelComponent()) : nullptr;
}

// Replies for coming alerts, used from the front. Once the queue is empty, alertHandler answers 0.
std::deque<long> g_answers;
std::vector<std::string> g_alerts;
// Records each alert as "message|first button|second button", with a missing button left empty,
// then returns the next queued reply without showing anything.
long alertHandler(void *, const char *message, const char *, const char *b1, const char *b2, const char *)
{
    g_alerts.push_back(std::string(message) + "|" + (b1 ? b1 : "") + "|" + (b2 ? b2 : ""));
    if (g_answers.empty())
        return 0;
    const long a = g_answers.front();
    g_answers.pop_front();
    return a;
}

std::string g_chosen;
// Takes the place of the open dialog: returns 1 for cancelled when g_chosen is empty, else 0 with
// the path split into a file name and a folder id.
short chooseFile(char *name, short *path, t_fourcc *type, t_fourcc *, short, short, const char *, const char *)
{
    if (g_chosen.empty())
        return 1;
    const fs::path p(g_chosen);
    // The temporary path made by filename() lives until the end of this statement, long enough for
    // the copy.
    std::strcpy(name, p.filename().c_str());
    *path = kivtest::pathIdOf(p.parent_path().string());
    if (type)
        *type = 0;
    return 0;
}
// Reports a cancel every time, so no test here can pick a save location through a dialog.
short cancelSave(char *, short *, t_fourcc *, t_fourcc *, short, short, const char *, const char *, const char *,
                 short)
{
    return 1;
}
// setPlatform gets the address of this table, so it has static lifetime and outlasts every test
// that installs it.
const kiv::dialogs::Platform s_dialogs{chooseFile, cancelSave, nullptr};

struct JedOwners : windowtest::WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here.
        if (IsSkipped())
            return;
        windowtest::startOnce();
        // SetUp runs for each test, but m_obj_init must run once per process.
        static bool once = false;
        if (!once) {
            once = true;
            m_obj_init();
        }
        g_answers.clear();
        g_alerts.clear();
        savedAlert = post_setalerthandler(alertHandler);
        kiv::dialogs::setPlatform(&s_dialogs);
        // Taken at the end of the setup, so editors that already exist are neither mistaken for
        // the test's own nor freed by TearDown.
        before = editors();
    }
    void TearDown() override
    {
        // After a skip nothing was installed, and savedAlert is still null, so there is nothing to
        // put back.
        if (!IsSkipped()) {
            // editors() returns a copy, so freeing objects does not disturb the loop. The alert
            // handler is still installed here and catches a question raised while an editor is
            // freed.
            for (t_object *o : editors())
                if (!before.count(o))
                    object_free(o);
            kiv::dialogs::setPlatform(nullptr);
            post_setalerthandler(savedAlert);
            g_chosen.clear();
        }
        WindowTest::TearDown();
    }
    // Closes the editor's window as its close button does.
    void closeWindow(t_object *ed)
    {
        t_object *w = nullptr;
        object_method(ed, K("getwind"), &w);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_NE(w, nullptr);
        jwind_close(w);
        WindowHarness::pump(30);
    }
    post_alert_handler savedAlert = nullptr;
    std::set<t_object *> before;
};

TEST_F(JedOwners, ADictBoxEditorWritesItsJsonBackOnCloseAndAsksAboutBadJson)
{
    ASSERT_TRUE(h.open(windowtest::patcherJson({{"d", 20, 20, 100, 22, R"("text":"dict jedt_d")", "newobj"}})));
    t_object *dict = jbox_getobject(h.box("d"));
    ASSERT_NE(dict, nullptr);
    object_method(dict, K("dblclick"));
    t_object *ed = newOne(before);
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(object_attr_getsym(ed, K("title")), K("Dictionary Editor"));
    EXPECT_EQ(object_attr_getsym(ed, K("syntax")), K(".js")) << "the box chooses the syntax";
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return windowOf(ed) && windowOf(ed)->isShowing(); }));
    EXPECT_EQ(windowOf(ed)->getName(), "Dictionary Editor");

    // Text that is no JSON: the box asks; "Stop and Fix Problem" keeps the window.
    auto &doc = kiv::jed::asJed(ed)->editor->getDocument();
    // The object breaks off after the colon, so it cannot be parsed.
    doc.replaceAllContent("{\"a\": ");
    ASSERT_EQ(object_attr_getchar(ed, K("dirty")), 1);
    g_answers = {1};
    closeWindow(ed);
    ASSERT_EQ(g_alerts.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the prefix of the message.
    EXPECT_EQ(g_alerts[0].rfind("Cannot Parse JSON", 0), 0u) << g_alerts[0];
    ASSERT_EQ(editors().count(ed), 1u);
    EXPECT_TRUE(windowOf(ed)->isShowing());

    // Good JSON: written back into the box's dictionary when the window closes.
    doc.replaceAllContent("{\"a\": 7, \"b\": \"x\"}");
    // The one queued reply is used up, so this close has to succeed without a scripted answer.
    closeWindow(ed);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return editors().count(ed) == 0; }));
    // The lookup retains the dictionary. Only EXPECT checks follow until the release, so a wrong
    // value cannot skip it.
    t_dictionary *d = dictobj_findregistered_retain(K("jedt_d"));
    ASSERT_NE(d, nullptr);
    t_atom_long a = 0;
    EXPECT_EQ(dictionary_getlong(d, K("a"), &a), KERNEL_ERR_NONE);
    EXPECT_EQ(a, 7);
    dictobj_release(d);
}

TEST_F(JedOwners, SeqDumpShowsTheFilesBytesEightToALine)
{
    const fs::path dir = fs::path(kivtest::tempHome()) / "jedowners";
    fs::create_directories(dir);
    // The length is given because the bytes hold NULs, which would otherwise end the string after
    // "MThd". The 16 bytes make two full lines of eight; \x60 shows as 96.
    const std::string midi("MThd\0\0\0\x06\0\0\0\x01\0\x60MT", 16);
    kivtest::writeFile((dir / "tiny.mid").string(), midi);
    g_chosen = (dir / "tiny.mid").string();
    ASSERT_TRUE(h.open(windowtest::patcherJson({{"s", 20, 20, 60, 22, R"("text":"seq")", "newobj"}})));
    object_method(jbox_getobject(h.box("s")), K("dump"));
    t_object *ed = nullptr;
    // The editor may appear only after messages have run, so each pass looks again and stores what
    // it finds in ed.
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return (ed = newOne(before)) != nullptr; }));
    EXPECT_EQ(textOf(ed), "77 84 104 100 0 0 0 6 \n0 0 0 1 0 96 77 84 \n");
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return windowOf(ed) && windowOf(ed)->isShowing(); }));
}

TEST_F(JedOwners, AWatchpointsHistoryAndTheFileListOpenTitledWindows)
{
    t_history *hist = history_new(8);
    for (long v : {3, 4, 5}) {
        t_atom a;
        atom_setlong(&a, v);
        history_appendatom(hist, &a);
    }
    history_open(hist, K("counter"));
    t_object *ed = newOne(before);
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(textOf(ed), "3 4 5");
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return windowOf(ed) && windowOf(ed)->isShowing(); }));
    EXPECT_EQ(windowOf(ed)->getName(), "Wiretap History (counter)");
    object_free(hist);

    ASSERT_TRUE(h.open(windowtest::patcherJson({{"p", 20, 20, 60, 22}})));
    // The history's editor is still open and is not in the fixture's snapshot, so newOne(before)
    // could return it instead of the file list.
    const auto now = editors();
    jpatcher_listfiles(h.patcher);
    t_object *list = newOne(now);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return windowOf(list) && windowOf(list)->isShowing(); }));
    EXPECT_TRUE(windowOf(list)->getName().startsWith("File List (")) << windowOf(list)->getName();
}

TEST_F(JedOwners, NewFromClipboardOpensPlainTextInAnUntitledEditor)
{
    juce::SystemClipboard::copyTextToClipboard("plain words\nsecond line");
    auto *clip = static_cast<t_object *>(object_new(CLASS_NOBOX, K("clipboard")));
    ASSERT_NE(clip, nullptr);
    clipboard_newfrom(clip);
    // The clipboard object goes before the checks: the editor must keep its text without it.
    object_free(clip);
    t_object *ed = newOne(before);
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(textOf(ed), "plain words\nsecond line");
    EXPECT_TRUE(juce::String(object_attr_getsym(ed, K("title"))->name).startsWith("Untitled"));
    EXPECT_EQ(object_attr_getsym(ed, K("filename")), K(""));
}

TEST_F(JedOwners, TheLoaderOpensATextFileThatIsNoPatcherInAnEditor)
{
    const fs::path dir = fs::path(kivtest::tempHome()) / "jedloader";
    fs::create_directories(dir);
    kivtest::writeFile((dir / "words.txt").string(), "not a patcher at all\n");
    EXPECT_EQ(dropload("words.txt", kivtest::pathIdOf(dir.string())), 1);
    t_object *ed = newOne(before);
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(textOf(ed), "not a patcher at all\n");
    EXPECT_EQ(object_attr_getsym(ed, K("filename")), K("words.txt"));
}

// A mouse event at a point of a component, as the library delivers it.
juce::MouseEvent mouseAt(juce::Component &c, juce::Point<float> at)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // A plain move: the press position equals the current one, with no clicks and no drag. The
    // point is relative to the component.
    return juce::MouseEvent(source, at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 0, false);
}

TEST_F(JedOwners, TheStatusLineFollowsTheMouseOverTheTextAndForgetsItWhenItLeaves)
{
    t_object *ed = jed_new(nullptr, 0);
    ASSERT_NE(ed, nullptr);
    object_method(ed, K("settext"), const_cast<char *>("a\nb\nc\nd\n"), K("utf-8"));
    auto *frame = kiv::jed::asJed(ed)->frame;
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return frame->isShowing(); }));
    auto *status = frame->getStatusLine();
    auto &code = kiv::jed::asJed(ed)->editor->getCodeEditor();
    EXPECT_EQ(status->lineText(), "Insertion Point Line: 1") << "before any mouse move only the caret's line";
    // Two and a half line heights down is the middle of the third line, so the status line should
    // say 3.
    const float y = 2.5f * float(code.getLineHeight());
    status->mouseMove(mouseAt(code, {40.0f, y}));
    EXPECT_EQ(status->lineText(), "Cursor Line: 3   Insertion Point Line: 1");
    status->mouseExit(mouseAt(code, {40.0f, y}));
    EXPECT_EQ(status->lineText(), "Insertion Point Line: 1");
    // A key that moves the caret tells the status line.
    code.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return status->getCaretLine() == 1; }));
    EXPECT_EQ(status->lineText(), "Insertion Point Line: 2");
}

TEST_F(JedOwners, OpenAsTextOpensTheChosenFileWhateverItIs)
{
    const fs::path dir = fs::path(kivtest::tempHome()) / "jedopen";
    fs::create_directories(dir);
    kivtest::writeFile((dir / "patch.kivpat").string(), R"({"patcher":{"fileversion":1,"boxes":[]}})");
    // The file is a valid patcher, so seeing its JSON unchanged proves it was opened as text.
    g_chosen = (dir / "patch.kivpat").string();
    jed_open();
    t_object *ed = newOne(before);
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(textOf(ed), R"({"patcher":{"fileversion":1,"boxes":[]}})");
    EXPECT_EQ(object_attr_getsym(ed, K("filename")), K("patch.kivpat"));
    // With no chosen path, chooseFile reports a cancel to the next jed_open.
    g_chosen.clear();
    const auto now = editors();
    jed_open(); // cancelled
    // Equal sets mean the cancelled dialog neither opened an editor nor closed one.
    EXPECT_EQ(editors(), now);
}

TEST_F(JedOwners, AFailedSaveOnClosingKeepsTheWindowAndItsText)
{
    const fs::path dir = fs::path(kivtest::tempHome()) / "jedfail";
    fs::create_directories(dir);
    kivtest::writeFile((dir / "keep.txt").string(), "old\n");
    jed_openfile("keep.txt", kivtest::pathIdOf(dir.string()));
    t_object *ed = newOne(before);
    ASSERT_NE(ed, nullptr);
    kiv::jed::asJed(ed)->editor->getDocument().insertText(0, "new ");
    // A file-size limit (its signal ignored): the write fails.
    struct rlimit before;
    // This local hides the fixture's snapshot of the same name, so newOne(before) has to be called
    // above it.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process; when ignored, the write past the limit returns an error
    // instead.
    auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // The new text "new old\n" has 8 bytes, over the limit of 4. Only the soft limit is lowered,
    // so it can be raised again afterwards.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    g_answers = {1}; // Save
    closeWindow(ed);
    // The limit holds for the whole process, so it is lifted before any assertion can leave the
    // test, and before the signal gets its old handler back.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_NE(g_alerts[0].find("Save changes to keep.txt"), std::string::npos) << g_alerts[0];
    ASSERT_EQ(editors().count(ed), 1u) << "closed although nothing was saved";
    EXPECT_TRUE(windowOf(ed)->isShowing());
    EXPECT_EQ(textOf(ed), "new old\n");
    EXPECT_EQ(object_attr_getchar(ed, K("dirty")), 1);
    EXPECT_EQ(object_attr_getsym(ed, K("filename")), K("keep.txt"));
    // A write cut off in place after 4 bytes would have left "new ", so this also shows that the
    // old file was not damaged.
    EXPECT_EQ(kivtest::readFile((dir / "keep.txt").string()), "old\n");
}

} // namespace

} // namespace KIV_TEST_UNIT
