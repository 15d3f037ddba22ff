// Window objects on the desktop with owners made here, so that every owner
// answer of the window protocol can be chosen: the closing rules, closing
// everything, the window walks, the stacking order, attributes, activation
// and saving.
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_harness.h"
#include "core/files/dialogfolders_internal.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/jwind_private.h"
#include "kiv/appcommands.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/jwind.h"
#include "kiv/kernelservices.h"
#include "kiv/kivdocs.h"
#include "kiv/kivobject.h"
#include "kiv/legacy.h"
#include "kiv/legacycompat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "gui_process.h"

// nativeOrder keeps the sequence of these ids and compares it with a list that starts at the front
// window, so they have to come front first.
std::vector<unsigned long> x11StackingOrder(); // x11_stack.cpp

namespace KIV_TEST_UNIT {

extern "C" void jpatcher_api_init(void);

using kiv::objsys::as_method;

namespace {

// Shared by the methods of all owners, so its order is the order of messages across windows. Many
// tests compare the whole vector; logging one more message in an owner method changes what they
// expect. SetUp empties it before each test.
std::vector<std::string> g_log;
// Used up from the front, one per alert. When it runs out alertHandler answers 0, which is itself
// a tested case: nobody answered.
std::deque<long> g_alertAnswers;
std::vector<std::string> g_alerts;

// %g drops trailing zeros, so a click at 12.5, 3.0 is logged as "12.5 3" and can be compared as
// text.
std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Counts the calls the library makes, so a test can tell how often a repaint or a restyling really
// reached the component shown in the window.
struct Content : juce::Component {
    int paints = 0;
    int restyles = 0;
    void paint(juce::Graphics &g) override
    {
        ++paints;
        g.fillAll(juce::Colours::white);
    }
    void lookAndFeelChanged() override { ++restyles; }
};

// An owner of a window object whose answers the test sets.
struct Owner {
    // Has to stay the first member: an Owner pointer is handed out as a t_object pointer, and
    // collect casts one back to an Owner.
    t_object ob;
    char label[16];
    // Belongs to the fixture and not to the window: made in owner(), deleted in TearDown once the
    // window that shows it is gone.
    Content *content;
    // Set by window() and cleared by closeM. Null therefore means that there is no window left to
    // free, and tests read it as "closed".
    t_object *wind;
    char dirty;
    symbol *title, *filename, *name, *filepath, *savefilepath;
    t_object *patcher;
    double windowrect[4];
    long refcountoverride, forbidclose;
    // The table in ClosingRules gives the meanings: 4 cancels the close, 3 closes and leaves the
    // edited state, 2 closes and clears it, and 0 leaves the question to the user. It is consulted
    // only for an edited owner.
    short okclose;
    long saveto;  // the answer to "saveto"
    long rawsave; // -1: declines (flag left 0), else the answer with the flag set
    void *nativewind;
};

t_class *s_owner = nullptr; // answers everything
t_class *s_plain = nullptr; // no okclose, hidewindow, rawsave, atbclick, getnativewind

// "verb label rest": what the owner was sent.
void logf(Owner *o, const std::string &verb, const std::string &rest = "")
{
    // The label is followed by a space only when there is a rest, so a message without arguments
    // is logged as exactly "close w", the form the searches in the log look for.
    g_log.push_back(verb + " " + o->label + (rest.empty() ? "" : " " + rest));
}

// Registered under two names, and not logged, so lookups of the component don't disturb the
// message sequences that tests compare.
void componentM(Owner *o, juce::Component **c)
{
    if (c)
        *c = o->content;
}
void *refcountoverrideM(Owner *o) { return reinterpret_cast<void *>(o->refcountoverride); }
void *forbidcloseM(Owner *o) { return reinterpret_cast<void *>(o->forbidclose); }
// The answer goes out through the pointer, not as a return value. The call is logged even when the
// answer is 0, which is why "okclose sub" shows up before a prompt that the user then answers.
void okcloseM(Owner *o, char *, short *result)
{
    logf(o, "okclose");
    *result = o->okclose;
}
void hidewindowM(Owner *o) { logf(o, "hidewindow"); }
// Closing frees the window object but leaves the owner alive, so tests can still read its fields.
// The pointer is cleared before the free, so the owner no longer names a window that is being torn
// down, and TearDown won't free it a second time.
void closeM(Owner *o)
{
    logf(o, "close");
    t_object *w = o->wind;
    o->wind = nullptr;
    if (w)
        object_free(w);
}
void activateM(Owner *o, long a) { logf(o, "activate", std::to_string(a)); }
void processactiveM(Owner *o, long a) { logf(o, "processactive", std::to_string(a)); }
void *rawsaveM(Owner *o, t_atom_long *flag)
{
    logf(o, "rawsave");
    if (o->rawsave < 0)
        return nullptr;
    *flag = 1;
    return reinterpret_cast<void *>(o->rawsave);
}
// Only whether the path is nonzero is logged, since its number can differ between runs. A save
// into /tmp logs 1; the file confirmed by saveDialog logs 0, because that dialog sets the path to
// 0.
void *savetoM(Owner *o, char *name, long path, long flag)
{
    logf(o, "saveto", std::string(name) + " " + std::to_string(path != 0) + " " + std::to_string(flag));
    return reinterpret_cast<void *>(o->saveto);
}
void getdeftypeM(Owner *, t_fourcc *t) { *t = 'JSON'; }
// Hands out a newly allocated list with one entry and keeps no pointer to it, so releasing it is
// up to the caller.
void gettypelistM(Owner *, long *count, t_fourcc **types)
{
    *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    **types = 'JSON';
    *count = 1;
}
// Writes 8 bytes, the terminating null included, so the caller's buffer must hold at least that.
// The text ends up in proposed names: "mypatch" becomes "mypatch.kivpat".
void getdefextM(Owner *, char *ext) { std::strcpy(ext, ".kivpat"); }
void atbclickM(Owner *o, double x, double y) { logf(o, "atbclick", num(x) + " " + num(y)); }
void getnativewindM(Owner *o, void **h) { *h = o->nativewind; }

// Builds either owner class over the same Owner struct. The plain one leaves out several optional
// messages, so tests can see what a window does when its owner doesn't understand them.
t_class *ownerClass(const char *name, bool plain)
{
    t_class *c = class_new(name, nullptr, nullptr, sizeof(Owner), nullptr, 0);
    // The attribute reads and writes the struct field directly at the given offset, so the type
    // name must match the field's C type. A test can then set a field in the struct and have the
    // window see it as an attribute.
    auto attr = [&](const char *n, const char *type, size_t off) {
        class_addattr(c, attr_offset_new(n, gensym(type), 0, nullptr, nullptr, long(off)));
    };
    attr("dirty", "char", offsetof(Owner, dirty));
    attr("title", "symbol", offsetof(Owner, title));
    attr("filename", "symbol", offsetof(Owner, filename));
    attr("name", "symbol", offsetof(Owner, name));
    attr("filepath", "symbol", offsetof(Owner, filepath));
    attr("savefilepath", "symbol", offsetof(Owner, savefilepath));
    attr("patcher", "object", offsetof(Owner, patcher));
    // Four doubles in a row: x, y, width and height, filled by owner() from its rectangle.
    class_addattr(c, attr_offset_array_new("windowrect", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(Owner, windowrect))));
    // The same function serves both names, so whichever one is asked for leads to the same
    // component.
    class_addmethod(c, as_method(componentM), "getcomponent", A_CANT, 0);
    class_addmethod(c, as_method(componentM), "patchercomponent", A_CANT, 0);
    class_addmethod(c, as_method(refcountoverrideM), "refcountoverride", A_CANT, 0);
    class_addmethod(c, as_method(forbidcloseM), "forbidclose", A_CANT, 0);
    class_addmethod(c, as_method(closeM), "close", A_CANT, 0);
    class_addmethod(c, as_method(activateM), "activate", A_CANT, 0);
    class_addmethod(c, as_method(processactiveM), "processactive", A_CANT, 0);
    class_addmethod(c, as_method(savetoM), "saveto", A_CANT, 0);
    class_addmethod(c, as_method(getdeftypeM), "getdeftype", A_CANT, 0);
    class_addmethod(c, as_method(gettypelistM), "gettypelist", A_CANT, 0);
    class_addmethod(c, as_method(getdefextM), "getdefext", A_CANT, 0);
    // Whether these are present decides some outcomes: a retained window whose owner lacks
    // "hidewindow" gets hidden itself, while an owner that has it is told to do the hiding.
    if (!plain) {
        class_addmethod(c, as_method(okcloseM), "okclose", A_CANT, 0);
        class_addmethod(c, as_method(hidewindowM), "hidewindow", A_CANT, 0);
        class_addmethod(c, as_method(rawsaveM), "rawsave", A_CANT, 0);
        class_addmethod(c, as_method(atbclickM), "atbclick", A_CANT, 0);
        class_addmethod(c, as_method(getnativewindM), "getnativewind", A_CANT, 0);
    }
    class_register(CLASS_NOBOX, c);
    return c;
}

// The kiv object's window attributes and its documented messages.
t_object *kivHost()
{
    // Made once and kept for the whole process, since its class can't be registered again for each
    // test. What one test leaves in its attributes would show in the next, so SetUp clears both.
    static t_object *host = [] {
        t_class *c = class_new("jwindtest_kiv", nullptr, nullptr, sizeof(t_kivobject), nullptr, 0);
        kiv_docs_addmethods(c);
        kiv_appcommands_addmethods(c);
        class_addattr(c, attr_offset_new("activewindow", gensym("object"), 0, nullptr, nullptr,
                                         long(offsetof(t_kivobject, activewindow))));
        class_addattr(c, attr_offset_new("activenonfloatingwindow", gensym("object"), 0, nullptr, nullptr,
                                         long(offsetof(t_kivobject, activenonfloatingwindow))));
        class_register(CLASS_NOBOX, c);
        return static_cast<t_object *>(object_alloc(c));
    }();
    return host;
}

// Stands in for the user. The answers are not the button positions: the buttons arrive as Save,
// Cancel, Don't Save, but the tests use 1 for Save, 2 for Don't Save and 3 for Cancel.
long alertHandler(void *, const char *message, const char *, const char *b1, const char *b2, const char *b3)
{
    g_alerts.push_back(std::string(message) + "|" + b1 + "|" + b2 + "|" + b3);
    // An alert that no test expected gets 0 and doesn't block. The closing code treats 0 as a
    // refusal, so the window stays open.
    if (g_alertAnswers.empty())
        return 0;
    long a = g_alertAnswers.front();
    g_alertAnswers.pop_front();
    return a;
}

// The save dialog: records what it proposed and confirms with s_chosen
// unless that is empty.
std::string s_proposed;
// Cleared in SetUp, so a dialog is cancelled unless the test names a file first.
std::string s_chosen;
// Returns 0 for a confirmed name and 1 for a cancelled dialog. In the cancelled case name and path
// are left as they were, and only the proposal is recorded.
short saveDialog(char *name, short *path, t_fourcc *, t_fourcc *, short, short, const char *proposed, const char *,
                 const char *, short)
{
    s_proposed = proposed ? proposed : "";
    if (s_chosen.empty())
        return 1;
    std::snprintf(name, 512, "%s", s_chosen.c_str());
    *path = 0;
    return 0;
}
// Just the save dialog is replaced; the other two entries stay null. The object must outlive each
// test because setPlatform is given its address.
const kiv::dialogs::Platform s_dialogs{nullptr, saveDialog, nullptr};

// Runs the GUI message loop for this long, so window events and repaints that are only posted get
// delivered. Without it a test would see the state before they arrive.
void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// Methods return a pointer-sized value even when the answer is a number. Going through intptr_t
// keeps the sign, so a refusal reads as -1.
long answerOf(void *v) { return long(reinterpret_cast<intptr_t>(v)); }

// Owns everything the tests create. Each test makes owners and windows through the helpers below
// and may leave windows open, since TearDown frees what remains.
struct JwindTest : ::testing::Test {
    std::vector<Owner *> owners;
    post_alert_handler savedAlert = nullptr;
    t_object *savedKiv = nullptr;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        // Real desktop windows need an X display. Skipping here comes before any global state is
        // changed, which TearDown relies on.
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        // Classes and the GUI are set up once per process and shared by all tests of this fixture;
        // the flag keeps a second test from registering the same classes again.
        static bool started = false;
        if (!started) {
            started = true;
            startGuiForProcess();
            obex_init();
            qnew_init();
            jpatcher_api_init();
            jwind_initclass();
            s_owner = ownerClass("jwindtest_owner", false);
            s_plain = ownerClass("jwindtest_plain", true);
        }
        g_log.clear();
        g_alerts.clear();
        g_alertAnswers.clear();
        savedAlert = post_setalerthandler(alertHandler);
        // The window code finds the kiv object through the symbol's thing, so the test host is put
        // there and the previous value is kept for TearDown.
        savedKiv = gensym("kiv")->thing;
        gensym("kiv")->thing = kivHost();
        object_attr_setobj(kivHost(), gensym("activewindow"), nullptr);
        object_attr_setobj(kivHost(), gensym("activenonfloatingwindow"), nullptr);
        s_proposed.clear();
        s_chosen.clear();
        kiv::dialogs::setPlatform(&s_dialogs);
    }

    void TearDown() override
    {
        // The test framework calls TearDown even after a skip. SetUp then returned before it saved
        // the alert handler and the kiv object, so restoring would put null values in their place.
        if (IsSkipped())
            return;
        for (Owner *o : owners) {
            // The order matters: the window goes first because it shows the content, then the
            // content, and the owner last because the window refers to it. A window already closed
            // by closeM has left null here.
            if (o->wind)
                object_free(o->wind);
            delete o->content;
            object_free(o);
        }
        owners.clear();
        kiv::dialogs::setPlatform(nullptr);
        post_setalerthandler(savedAlert);
        gensym("kiv")->thing = savedKiv;
        // Gives messages still pending from the freed windows time to be delivered before the next
        // test starts.
        pump(20);
    }

    // Fills in every field the test methods read. The defaults describe an unedited owner that
    // allows closing but can't save: rawsave declines and saveto fails. The label is cut to 15
    // characters, and the log entries use it.
    Owner *owner(const char *label, bool plain = false, juce::Rectangle<int> rect = {})
    {
        auto *o = static_cast<Owner *>(object_alloc(plain ? s_plain : s_owner));
        std::snprintf(o->label, sizeof o->label, "%s", label);
        o->content = new Content;
        o->wind = nullptr;
        o->dirty = 0;
        o->title = gensym(label);
        o->filename = o->name = o->filepath = o->savefilepath = gensym("");
        o->patcher = nullptr;
        // With the default rectangle all four are zero. A position of 0, 0 counts as no saved
        // position, so such a window is placed by the cascade.
        o->windowrect[0] = rect.getX(), o->windowrect[1] = rect.getY();
        o->windowrect[2] = rect.getWidth(), o->windowrect[3] = rect.getHeight();
        o->refcountoverride = o->forbidclose = 0;
        o->okclose = 0;
        o->saveto = -1;
        o->rawsave = -1;
        o->nativewind = nullptr;
        owners.push_back(o);
        return o;
    }

    // The owner's window object, made and shown.
    t_object *window(Owner *o, bool show = true)
    {
        // The creation argument must be an object atom that names the owner. Creation checks that
        // a missing argument, or a number in its place, gives no window.
        t_atom a;
        atom_setobj(&a, o);
        o->wind = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jwind"), 1, &a));
        // A window starts out unshown. Tests about saving or the first bounds pass false to keep
        // it that way.
        if (o->wind && show)
            object_method(o->wind, gensym("vis"), reinterpret_cast<void *>(1));
        return o->wind;
    }

    // Null when the window object has no desktop window. The result belongs to the window object
    // and is gone after a close, so ask again and don't keep it across one.
    static kiv::KivTopLevelWindow *desktop(t_object *w)
    {
        t_jwind *x = kiv::wind::asWind(w);
        return x ? x->window : nullptr;
    }

    // Gives 0 when the close went through and -1 when it was refused. Hiding a retained window
    // also gives 0, so the answer alone doesn't prove that the window is gone.
    static long close(t_object *w) { return answerOf(object_method(w, gensym("close"))); }
};

// ---- closing ----

TEST_F(JwindTest, ClosingRules)
{
    // An array and not a literal, since mkstemps writes the chosen name over the X's. The 7 passed
    // to it is the length of ".kivpat", the part it must keep.
    char docPath[] = "/tmp/jwindtest_XXXXXX.kivpat";
    int fd = mkstemps(docPath, 7);
    ASSERT_GE(fd, 0);
    ::close(fd);

    struct Row {
        const char *what;
        bool plain;
        // A new window counts 0. A negative value is reached by sending "release", any other is
        // set through the attribute.
        long refcount;
        long refcountoverride, forbidclose;
        char dirty;
        short okclose;
        std::vector<long> alerts; // the user's answers, in order
        long saveto;
        bool hasFile;
        long expect;
        // Here "hidden" is the state of the desktop window and "hidewindow" is whether the owner
        // was told to hide it. They differ when the owner answers: hidewindowM only logs, so the
        // window stays visible and "hidden" is false.
        bool closed, hidden, hidewindow;
        // Don't Save clears the edited state, while a successful Save leaves it at 1 in this
        // table, because savetoM only reports success and doesn't touch the field.
        char dirtyAfter;
        size_t alertsShown;
    };
    // Initialized by position, so a new field in Row has to be added at the same place in each
    // line. Reading one: "edited, user: Don't Save" has dirty 1, okclose 0 and answer 2; it
    // expects result 0, closed, dirty 0 and one alert.
    const Row rows[] = {
        {"clean window closes", false, 0, 0, 0, 0, 0, {}, -1, false, 0, true, false, false, 0, 0},
        {"retained: the owner hides it", false, 1, 0, 0, 0, 0, {}, -1, false, 0, false, false, true, 0, 0},
        {"retained, owner cannot hide: window hidden", true, 1, 0, 0, 0, 0, {}, -1, false, 0, false, true, false, 0, 0},
        {"released below zero is retained", true, -1, 0, 0, 0, 0, {}, -1, false, 0, false, true, false, 0, 0},
        {"retained but refcountoverride: closes", false, 1, 1, 0, 0, 0, {}, -1, false, 0, true, false, false, 0, 0},
        {"retained and edited: hidden without asking", false, 1, 0, 0, 1, 0, {}, -1, false, 0, false, false, true, 1, 0},
        {"forbidclose refuses", false, 0, 0, 1, 0, 0, {}, -1, false, -1, false, false, false, 0, 0},
        {"edited, okclose 4: cancelled", false, 0, 0, 0, 1, 4, {}, -1, false, -1, false, false, false, 1, 0},
        {"edited, okclose 3: closes, still edited", false, 0, 0, 0, 1, 3, {}, -1, false, 0, true, false, false, 1, 0},
        {"edited, okclose 2: changes discarded", false, 0, 0, 0, 1, 2, {}, -1, false, 0, true, false, false, 0, 0},
        {"edited, user cancels", false, 0, 0, 0, 1, 0, {3}, -1, false, -1, false, false, false, 1, 1},
        {"edited, user: Don't Save", false, 0, 0, 0, 1, 0, {2}, -1, false, 0, true, false, false, 0, 1},
        {"edited, user: Save, nothing can be saved", false, 0, 0, 0, 1, 0, {1}, -1, true, -1, false, false, false, 1, 1},
        {"edited, user: Save, saved", false, 0, 0, 0, 1, 0, {1}, 0, true, 0, true, false, false, 1, 1},
        {"edited, no okclose, user cancels", true, 0, 0, 0, 1, 0, {3}, -1, false, -1, false, false, false, 1, 1},
        {"edited, no one answers: stays open", false, 0, 0, 0, 1, 0, {0}, -1, false, -1, false, false, false, 1, 1},
        {"edited, an answer not asked for: stays open", false, 0, 0, 0, 1, 0, {7}, -1, false, -1, false, false, false, 1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // All rows use the label "w", so entries left over from an earlier row would be taken for
        // this one's.
        g_log.clear();
        g_alerts.clear();
        g_alertAnswers.assign(r.alerts.begin(), r.alerts.end());
        Owner *o = owner("w", r.plain);
        o->refcountoverride = r.refcountoverride;
        o->forbidclose = r.forbidclose;
        o->dirty = r.dirty;
        o->okclose = r.okclose;
        o->saveto = r.saveto;
        o->filename = gensym("doc.kivpat");
        if (r.hasFile)
            o->filepath = gensym(docPath);
        t_object *w = window(o);
        ASSERT_NE(w, nullptr);
        // Takes the count from 0 to -1, through the message and not by writing the attribute.
        if (r.refcount < 0)
            object_method(w, gensym("release"));
        else
            object_attr_setlong(w, gensym("refcount"), r.refcount);
        // Set for every row, including those that show no prompt, so the check after the close
        // proves that each way out clears the request.
        g_kiv_advise_nocancel = 1;
        EXPECT_EQ(close(w), r.expect);
        EXPECT_EQ(g_kiv_advise_nocancel, 0) << "a no-cancel request lasts for one close";
        // Read from the log because w itself may no longer exist at this point.
        bool closed = std::find(g_log.begin(), g_log.end(), "close w") != g_log.end();
        EXPECT_EQ(closed, r.closed);
        EXPECT_EQ(std::find(g_log.begin(), g_log.end(), "hidewindow w") != g_log.end(), r.hidewindow);
        // Only an unclosed window may be looked at; after a close, closeM has already freed w.
        if (!closed)
            EXPECT_EQ(!desktop(w)->isVisible(), r.hidden);
        EXPECT_EQ(o->dirty, r.dirtyAfter);
        // Has to stop the test on a mismatch, since the next check reads the first alert.
        ASSERT_EQ(g_alerts.size(), r.alertsShown);
        if (r.alertsShown)
            EXPECT_EQ(g_alerts[0], "Save changes to doc.kivpat before closing?|Save|Cancel|Don't Save");
    }
    std::remove(docPath);
}

// The file name wins over the name, and the name over the title. Answer 3 cancels each close, so
// the windows stay until TearDown.
TEST_F(JwindTest, SavePromptNamesTheDocument)
{
    struct Row {
        const char *filename, *name, *title, *shown;
    } rows[] = {
        {"a.kivpat", "b", "c", "a.kivpat"},
        {"", "b", "c", "b"},
        {"", "", "c", "c"},
    };
    for (const Row &r : rows) {
        g_alerts.clear();
        g_alertAnswers = {3};
        Owner *o = owner("n");
        o->dirty = 1;
        o->filename = gensym(r.filename);
        o->name = gensym(r.name);
        o->title = gensym(r.title);
        close(window(o));
        ASSERT_EQ(g_alerts.size(), 1u);
        // The recorded alert has the button texts after the first bar; only the message before it
        // is compared.
        EXPECT_EQ(g_alerts[0].substr(0, g_alerts[0].find('|')),
                  std::string("Save changes to ") + r.shown + " before closing?");
    }
}

// A top patcher with one subpatcher, for edited descendants.
struct Patchers {
    // Only top is owned. The subpatcher lives inside it and goes with it, so sub must not be freed
    // or used after top.
    t_object *top = nullptr, *sub = nullptr;
    Patchers()
    {
        const std::string json =
            R"({"patcher":{"fileversion":1,"rect":[0,0,200,200],"boxes":[{"box":{"kivclass":"newobj","id":"obj-1",)"
            R"("text":"p sub","patching_rect":[10,10,50,20],"patcher":{"fileversion":1,"rect":[0,0,100,100],)"
            R"("boxes":[],"lines":[]}}}],"lines":[]}})";
        jsonreader_initclass();
        t_jsonreader *r = jsonreader_new();
        t_atom result;
        atom_setlong(&result, 0);
        jsonreader_parse(r, json.c_str(), &result);
        object_free(r);
        auto *d = static_cast<t_dictionary *>(atom_getobj(&result));
        t_dictionary *pd = nullptr;
        // The patcher's dictionary is looked up inside d and isn't freed on its own, so d has to
        // live until jpatcher_new has read it.
        dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<t_object **>(&pd));
        t_atom a;
        atom_setobj(&a, pd);
        top = jpatcher_new(gensym("jpatcher"), 1, &a);
        object_free(d);
        // Leaves sub null as well, which the tests check before they use either patcher.
        if (!top)
            return;
        // Iteration state for object_subpatcher; starting at 0 asks for the first subpatcher of
        // the box.
        long index = 0;
        sub = static_cast<t_object *>(
            object_subpatcher(jbox_get_object(jpatcher_get_firstobject(top)), &index, nullptr));
    }
    ~Patchers()
    {
        if (top)
            object_free(top);
    }
};

// The window code links windows through their owners' patchers: sub counts as a descendant because
// its patcher's parent is top's patcher. The third owner has no patcher and must be left alone
// although it is edited.
TEST_F(JwindTest, EditedDescendantsAreAskedFirst)
{
    Patchers p;
    ASSERT_NE(p.sub, nullptr);
    ASSERT_EQ(jpatcher_get_parentpatcher(p.sub), p.top);
    Owner *top = owner("top");
    Owner *sub = owner("sub");
    Owner *other = owner("other"); // edited, but not below top
    top->patcher = p.top;
    sub->patcher = p.sub;
    sub->dirty = 1;
    other->dirty = 1;
    sub->filename = gensym("sub");
    window(top);
    window(sub);
    window(other);

    // Cancelling the subpatcher's prompt leaves both open.
    g_alertAnswers = {3};
    EXPECT_EQ(close(top->wind), -1);
    ASSERT_EQ(g_alerts.size(), 1u);
    // 33 characters reach just far enough to include the document's name: 16 for "Save changes to
    // ", 3 for "sub" and 14 of the rest.
    EXPECT_EQ(g_alerts[0].substr(0, 33), "Save changes to sub before closin");
    EXPECT_TRUE(g_log.empty() || std::find(g_log.begin(), g_log.end(), "close top") == g_log.end());
    EXPECT_NE(top->wind, nullptr);
    EXPECT_NE(sub->wind, nullptr);

    // Don't Save: the subpatcher closes first, then the top.
    g_log.clear();
    g_alertAnswers = {2};
    EXPECT_EQ(close(top->wind), 0);
    // There is no "okclose top" because top isn't edited. The subpatcher's window must go before
    // the one that holds it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"okclose sub", "close sub", "close top"}));
    EXPECT_EQ(sub->dirty, 0);
    EXPECT_NE(other->wind, nullptr);
}

// Don't Save on the top window must not take effect until its descendants have agreed as well. If
// the edited state were cleared at once, a cancelled close would leave an edited patcher that no
// longer asks.
TEST_F(JwindTest, DontSaveKeepsEditedStateWhenADescendantRefuses)
{
    Patchers p;
    ASSERT_NE(p.sub, nullptr);
    Owner *top = owner("top");
    Owner *sub = owner("sub");
    top->patcher = p.top;
    sub->patcher = p.sub;
    top->dirty = sub->dirty = 1;
    window(top);
    window(sub);
    // Used in this order: the window being closed asks for itself first, then for its edited
    // descendants.
    g_alertAnswers = {2, 3}; // top: Don't Save; sub: Cancel
    EXPECT_EQ(close(top->wind), -1);
    EXPECT_EQ(g_alerts.size(), 2u);
    EXPECT_EQ(top->dirty, 1); // a later close asks again
    EXPECT_EQ(sub->dirty, 1);
    g_alerts.clear();
    g_alertAnswers = {3};
    EXPECT_EQ(close(top->wind), -1);
    // Just one alert: cancelling at top's own prompt ends the close before the subpatcher is
    // asked.
    EXPECT_EQ(g_alerts.size(), 1u);
}

// Windows are taken last made first, but those that can't be closed by the user wait for the end.
// Without the change to b the order would be c, b, a; with it, b comes last.
TEST_F(JwindTest, CloseAllClosesClosableWindowsFirst)
{
    Owner *a = owner("a"), *b = owner("b"), *c = owner("c");
    window(a);
    window(b);
    window(c);
    object_attr_setchar(b->wind, gensym("hasclose"), 0);
    EXPECT_EQ(answerOf(object_method(b->wind, gensym("canclose"))), 0);
    EXPECT_EQ(answerOf(object_method(a->wind, gensym("canclose"))), 1);
    // As quitting reaches it: by name, without a window object.
    method closeall = class_method(class_findbyname(CLASS_NOBOX, gensym("jwind")), gensym("closeall"));
    ASSERT_NE(closeall, nullptr);
    EXPECT_EQ(closeall(nullptr), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"close c", "close a", "close b"}));
}

// An edited window asks before any other closes, wherever it stands: the
// others' owners may own it.
TEST_F(JwindTest, CloseAllAsksTheEditedWindowsFirst)
{
    // The edited window is made first, so the usual last-first order would reach it last. That
    // makes the expected order prove that edited windows are moved ahead.
    Owner *edited = owner("edited"), *a = owner("a"), *b = owner("b");
    window(edited);
    window(a);
    window(b);
    edited->dirty = 1;
    method closeall = class_method(class_findbyname(CLASS_NOBOX, gensym("jwind")), gensym("closeall"));
    ASSERT_NE(closeall, nullptr);
    g_alertAnswers = {3};
    EXPECT_EQ(answerOf(closeall(nullptr)), -1);
    EXPECT_EQ(g_alerts.size(), 1u);
    // Cancelling at the first prompt must leave the unedited windows untouched, not just stop
    // partway through them.
    EXPECT_EQ(std::find(g_log.begin(), g_log.end(), "close a"), g_log.end());
    EXPECT_EQ(std::find(g_log.begin(), g_log.end(), "close b"), g_log.end());
    g_log.clear();
    g_alertAnswers = {2};
    EXPECT_EQ(closeall(nullptr), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"okclose edited", "close edited", "close b", "close a"}));
}

// Going from last to first, c closes, b refuses, and a is not reached. Windows closed before the
// refusal stay closed.
TEST_F(JwindTest, CloseAllStopsAtARefusal)
{
    Owner *a = owner("a"), *b = owner("b"), *c = owner("c");
    window(a);
    window(b);
    window(c);
    b->forbidclose = 1;
    // The kiv object's "closeall" runs the same class operation.
    object_method_typed(kivHost(), gensym("closeall"), 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"close c"}));
    EXPECT_NE(a->wind, nullptr);
    EXPECT_NE(b->wind, nullptr);
    method closeall = class_method(class_findbyname(CLASS_NOBOX, gensym("jwind")), gensym("closeall"));
    EXPECT_EQ(answerOf(closeall(nullptr)), -1);
}

// ---- the window walks ----

void *collect(t_object *owner, void *arg, t_object *window)
{
    // Works as the callback of both walks. A non-null return ends the walk and becomes its result;
    // null moves on to the next window. The argument is the label to stop at.
    auto *o = reinterpret_cast<Owner *>(owner);
    g_log.push_back(std::string("visit ") + o->label);
    EXPECT_EQ(o->wind, window);
    return std::string(o->label) == static_cast<const char *>(arg) ? window : nullptr;
}

TEST_F(JwindTest, WalksOverTheWindows)
{
    Owner *a = owner("a"), *b = owner("b", true), *c = owner("c");
    window(a);
    window(b);
    window(c);
    method iterate = class_method(class_findbyname(CLASS_NOBOX, gensym("jwind")), gensym("iterate"));
    ASSERT_NE(iterate, nullptr);
    using Iterate = void *(*)(void *, void *, const void *);
    // The walk runs c, b, a, so stopping at "b" means that a is not visited. The method is called
    // without a window object, through a cast to its real signature, because it belongs to the
    // class.
    EXPECT_EQ(reinterpret_cast<Iterate>(iterate)(nullptr, reinterpret_cast<void *>(collect), "b"), b->wind);
    EXPECT_EQ(g_log, (std::vector<std::string>{"visit c", "visit b"}));

    // The kernel's walks: every window, last first.
    g_log.clear();
    // No owner has the label "none", so the callback returns null each time and the walk covers
    // every window.
    windowlist_traverse(reinterpret_cast<method>(collect), const_cast<char *>("none"));
    EXPECT_EQ(g_log, (std::vector<std::string>{"visit c", "visit b", "visit a"}));
    // Cleaning clears the edited state of each window's patcher.
    Owner *docA = owner("docA"), *docC = owner("docC");
    // Owners serve as patchers here only because their class has a "dirty" attribute; they get no
    // windows of their own.
    docA->dirty = docC->dirty = 1;
    a->patcher = &docA->ob;
    c->patcher = &docC->ob;
    wind_allclean();
    EXPECT_EQ(docA->dirty, 0);
    EXPECT_EQ(docC->dirty, 0);

    g_log.clear();
    jwind_notifyprocessactive(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"processactive c 1", "processactive b 1", "processactive a 1"}));

    // Native handles: the owner's own answer first, else the peer's.
    auto handle = [](Owner *o) { return desktop(o->wind)->getPeer()->getNativeHandle(); };
    // Only compared, not used as a window. It shows that an owner's answer replaces the peer's
    // handle: the lookup by handle(c) then finds nothing, while jwind_fromsyswind still goes by
    // the peer's handle and finds c.
    c->nativewind = reinterpret_cast<void *>(0x1234);
    method withnative = class_method(class_findbyname(CLASS_NOBOX, gensym("jwind")), gensym("withnativehandle"));
    using WithNative = void *(*)(void *, void *);
    auto find = reinterpret_cast<WithNative>(withnative);
    EXPECT_EQ(find(nullptr, handle(b)), b->wind);
    EXPECT_EQ(find(nullptr, reinterpret_cast<void *>(0x1234)), c->wind);
    EXPECT_EQ(find(nullptr, handle(c)), nullptr);
    EXPECT_EQ(jwind_fromsyswind(handle(c)), c->wind);
    EXPECT_EQ(jwind_fromsyswind(nullptr), nullptr);
    EXPECT_EQ(object_method(c->wind, gensym("getsyswind")), handle(c));

    long found = 0;
    // Counts only the windows made here, so the check still holds if the list has others in it.
    for (long i = 0; i < jwind_getcount(); ++i)
        found += jwind_getat(i) == a->wind || jwind_getat(i) == b->wind || jwind_getat(i) == c->wind;
    EXPECT_EQ(found, 3);
    EXPECT_EQ(jwind_getat(-1), nullptr);
    EXPECT_EQ(jwind_getat(jwind_getcount()), nullptr);
}

// The counter is shared by the process, so the first number isn't known and only the step is
// checked. If the first name is "Untitled4", cutting 8 characters leaves 4 and the second must be
// "Untitled5".
TEST_F(JwindTest, UntitledNamesCount)
{
    std::string first = jwind_nextuntitled()->name;
    std::string second = jwind_nextuntitled()->name;
    ASSERT_EQ(first.rfind("Untitled", 0), 0u);
    EXPECT_EQ(second, "Untitled" + std::to_string(std::stol(first.substr(8)) + 1));
}

// ---- stacking order ----

// The native stacking order of these windows, front first, once it is want
// (the GUI library's requests reach the server some time later) or the wait
// for it ends.
std::vector<t_object *> nativeOrder(const std::vector<t_object *> &winds, const std::vector<t_object *> &want)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(canvastest::waitMs);
    std::vector<t_object *> order;
    for (;;) {
        // Each round starts from a new reading. If time runs out, the last one is returned and the
        // caller's comparison shows the order that was really seen.
        order.clear();
        // The server's list has other windows too; only those in winds are kept, in the server's
        // order.
        for (unsigned long id : x11StackingOrder())
            for (t_object *w : winds)
                if (reinterpret_cast<unsigned long>(object_method(w, gensym("getsyswind"))) == id)
                    order.push_back(w);
        if (order == want || juce::Time::getMillisecondCounter() >= end)
            return order;
        pump(10);
    }
}

TEST_F(JwindTest, StackingOrder)
{
    Owner *a = owner("a"), *b = owner("b"), *c = owner("c");
    t_object *A = window(a), *B = window(b), *C = window(c);
    pump(50);
    using V = std::vector<t_object *>;
    // Follows the list from the front through jwind_getnext. The limit of 5 ends the walk even if
    // the links ever formed a circle, so a wrong order fails the check and doesn't hang.
    auto order = [&] {
        V v;
        for (t_object *w = jwind_gettopwindow(); w && v.size() < 5; w = jwind_getnext(w))
            v.push_back(w);
        return v;
    };
    EXPECT_EQ(order(), (V{C, B, A}));
    EXPECT_EQ(nativeOrder({A, B, C}, V{C, B, A}), (V{C, B, A}));
    EXPECT_EQ(jwind_getbottomwindow(), A);
    EXPECT_EQ(jwind_getprev(A), B);
    EXPECT_EQ(jwind_getprev(C), A); // past the front it wraps to the back
    EXPECT_EQ(object_attr_getobj(B, gensym("next")), A);
    EXPECT_EQ(object_attr_getobj(B, gensym("prev")), C);
    // The back-most window has no next one, so the attribute must report an error and not wrap
    // around. Memory that was handed out all the same is released.
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_NE(object_attr_getvalueof(A, gensym("next"), &ac, &av), KERNEL_ERR_NONE);
    if (av)
        sysmem_freeptr(av);

    // Sends the front window to the back: C, B, A becomes B, A, C. The order is then checked
    // twice, in the window list and, after waiting, on the server.
    object_method_typed(C, gensym("nextwindow"), 0, nullptr, nullptr);
    EXPECT_EQ(order(), (V{B, A, C}));
    EXPECT_EQ(nativeOrder({A, B, C}, V{B, A, C}), (V{B, A, C}));
    object_method_typed(B, gensym("previouswindow"), 0, nullptr, nullptr); // the back-most comes forward
    EXPECT_EQ(order(), (V{C, B, A}));
    object_method_typed(C, gensym("sendwindowtoback"), 0, nullptr, nullptr);
    EXPECT_EQ(order(), (V{B, A, C}));
    EXPECT_EQ(nativeOrder({A, B, C}, V{B, A, C}), (V{B, A, C}));
    // Puts B directly behind A, so B, A, C becomes A, B, C.
    object_method(B, gensym("sendbehind"), A);
    EXPECT_EQ(order(), (V{A, B, C}));
    object_method_typed(C, gensym("selectwindow"), 0, nullptr, nullptr);
    EXPECT_EQ(order(), (V{C, A, B}));
    EXPECT_EQ(nativeOrder({A, B, C}, V{C, A, B}), (V{C, A, B}));

    // Hidden windows are not in the order.
    object_method(A, gensym("invis"), nullptr);
    EXPECT_EQ(order(), (V{C, B}));
}

// Moving the only window to the back must leave it in front and visible. The pauses let the
// requests take effect before the result is read.
TEST_F(JwindTest, NextWindowWithASingleWindowStaysInFront)
{
    Owner *a = owner("a");
    t_object *A = window(a);
    pump(100);
    object_method_typed(A, gensym("nextwindow"), 0, nullptr, nullptr);
    pump(100);
    EXPECT_EQ(jwind_gettopwindow(), A);
    EXPECT_EQ(jwind_getnext(A), nullptr);
    EXPECT_TRUE(desktop(A)->isVisible());
}

// ---- attributes ----

TEST_F(JwindTest, Attributes)
{
    Owner *a = owner("a");
    t_object *w = window(a);
    kiv::KivTopLevelWindow *win = desktop(w);
    ASSERT_NE(win, nullptr);

    // Coordinates are rounded to whole pixels with halves going up: 10.5 gives 11 and 20.5 gives
    // 21, while 100.4 gives 100.
    double r[4] = {10.5, 20.5, 100.4, 50.5};
    object_attr_setdouble_array(w, gensym("rect"), 4, r);
    EXPECT_EQ(win->getBounds(), juce::Rectangle<int>(11, 21, 100, 51));
    double got[4] = {};
    EXPECT_EQ(object_attr_getdouble_array(w, gensym("rect"), 4, got), 4);
    EXPECT_EQ(got[0], 11);
    EXPECT_EQ(got[3], 51);
    // Changes the size only: the corner stays at 11, 21, and 300.5 by 200.4 becomes 301 by 200.
    double size[2] = {300.5, 200.4};
    object_attr_setdouble_array(w, gensym("size"), 2, size);
    EXPECT_EQ(win->getBounds(), juce::Rectangle<int>(11, 21, 301, 200));

    t_rect tr{};
    // For these two messages -1 is the answer of a call that worked, unlike "close", where it
    // means refused.
    EXPECT_EQ(answerOf(object_method(w, gensym("getrect"), &tr)), -1);
    EXPECT_EQ(tr.width, 301);
    tr = t_rect{40, 50, 320.5, 240};
    EXPECT_EQ(answerOf(object_method(w, gensym("setrect"), &tr)), -1);
    EXPECT_EQ(win->getBounds(), juce::Rectangle<int>(40, 50, 321, 240));
    object_method(w, gensym("movetomainscreen")); // the first monitor's work area starts at 0, 0
    EXPECT_EQ(win->getBounds(), juce::Rectangle<int>(100, 100, 321, 240));

    // Style flags: floating rebuilds only on a change; the buttons always.
    long before = kiv::KivTopLevelWindow::rebuildCount();
    object_attr_setchar(w, gensym("floating"), 0);
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before);
    object_attr_setchar(w, gensym("floating"), 1);
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before + 1);
    EXPECT_EQ(object_attr_getchar(w, gensym("floating")), 1);
    object_attr_setchar(w, gensym("haszoom"), 1);
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before + 2);
    object_attr_setchar(w, gensym("hastitlebar"), 0);
    EXPECT_EQ(object_attr_getchar(w, gensym("hastitlebar")), 0);
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before + 3);
    // Setting the title bar to the value it already has must not rebuild the window again.
    object_attr_setchar(w, gensym("hastitlebar"), 0);
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before + 3);
    object_attr_setchar(w, gensym("hasgrow"), 0);
    EXPECT_FALSE(win->isResizable());

    // Forwarded to the owner.
    object_attr_setsym(w, gensym("title"), gensym("Renamed"));
    EXPECT_EQ(a->title, gensym("Renamed"));
    // Written straight into the struct, without a notification. The window must still report it,
    // so it has to ask the owner and not keep its own copy.
    a->dirty = 1;
    EXPECT_EQ(object_attr_getchar(w, gensym("dirty")), 1);

    EXPECT_EQ(object_attr_getobj(w, gensym("assoc")), &a->ob);
    EXPECT_EQ(object_attr_getobj(w, gensym("commandtarget")), &a->ob);
    EXPECT_EQ(object_method(w, gensym("getassoc")), &a->ob);
    EXPECT_EQ(object_method(w, gensym("getowner")), &a->ob);
    EXPECT_EQ(object_method(w, gensym("getwind")), w);
    EXPECT_EQ(object_attr_getchar(w, gensym("reallyhasmenu")), 1);
    EXPECT_EQ(object_attr_getchar(w, gensym("hasmenu")), 1);
    // Retain and imbed each add one and release takes one away: 0, 1, 2, 1.
    object_method(w, gensym("retain"));
    object_method(w, gensym("imbed"));
    object_method(w, gensym("release"));
    EXPECT_EQ(object_attr_getlong(w, gensym("refcount")), 1);
    EXPECT_EQ(answerOf(object_method(w, gensym("focusonvis"))), 1);
    EXPECT_EQ(answerOf(object_method(w, gensym("paintsbackground"))), 1);
}

TEST_F(JwindTest, Creation)
{
    t_atom n;
    atom_setlong(&n, 3);
    EXPECT_EQ(object_new_typed(CLASS_NOBOX, gensym("jwind"), 0, nullptr), nullptr);
    EXPECT_EQ(object_new_typed(CLASS_NOBOX, gensym("jwind"), 1, &n), nullptr);

    // A saved position replaces the cascade; one at 0, 0 only sizes the window.
    Owner *placed = owner("placed", false, {40, 60, 300, 200});
    Owner *sized = owner("sized", false, {0, 0, 300, 200});
    // Not shown, so the bounds are those given at creation, before the window manager could move
    // anything.
    kiv::KivTopLevelWindow *p = desktop(window(placed, false));
    kiv::KivTopLevelWindow *s = desktop(window(sized, false));
    EXPECT_EQ(p->getBounds(), juce::Rectangle<int>(40, 60, 300, 200));
    EXPECT_EQ(s->getWidth(), 300);
    EXPECT_EQ(s->getHeight(), 200);
    // A window placed by the cascade holds a slot, and its left edge follows from it: slot 0 is at
    // 25, slot 2 at 75. The slot is read from the window since earlier windows may hold the lower
    // ones.
    ASSERT_NE(s->cascadeSlot, kiv::KivTopLevelWindow::noSlot);
    EXPECT_EQ(s->getX(), 25 + 25 * s->cascadeSlot);
}

// ---- activation, notifications, repaint ----

TEST_F(JwindTest, Activation)
{
    Owner *a = owner("a"), *b = owner("b");
    t_object *A = window(a), *B = window(b);
    pump(50);
    // Showing the windows can bring real activation messages; those are let through and dropped so
    // the log holds only the calls made below.
    g_log.clear();
    t_object *kiv = kivHost();
    object_attr_setobj(kiv, gensym("activewindow"), nullptr);
    object_attr_setobj(kiv, gensym("activenonfloatingwindow"), nullptr);
    kiv::wind::activationChanged(kiv::wind::asWind(A), true);
    EXPECT_EQ(object_attr_getobj(kiv, gensym("activewindow")), A);
    EXPECT_EQ(object_attr_getobj(kiv, gensym("activenonfloatingwindow")), A);
    EXPECT_EQ(object_attr_getchar(A, gensym("active")), 1);
    // Set directly in the window, which avoids the rebuild that the attribute causes. A floating
    // window becomes the active window but must not replace the active non-floating one, so A
    // stays there.
    desktop(B)->floating = 1; // a palette
    kiv::wind::activationChanged(kiv::wind::asWind(B), true);
    EXPECT_EQ(object_attr_getobj(kiv, gensym("activewindow")), B);
    EXPECT_EQ(object_attr_getobj(kiv, gensym("activenonfloatingwindow")), A);
    kiv::wind::activationChanged(kiv::wind::asWind(A), false);
    EXPECT_EQ(object_attr_getchar(A, gensym("active")), 0);
    // Activation is sent to the owner as -1 and deactivation as 0.
    EXPECT_EQ(g_log, (std::vector<std::string>{"activate a -1", "activate b -1", "activate a 0"}));

    // Activation goes to the command target.
    object_attr_setobj(A, gensym("commandtarget"), b);
    g_log.clear();
    kiv::wind::activationChanged(kiv::wind::asWind(A), true);
    EXPECT_EQ(g_log, (std::vector<std::string>{"activate b -1"}));

    // Clears the kiv object's active window only when the window passed in is that one, so a call
    // for B must leave A in place.
    jwind_checkactive(B); // not the active window: nothing
    EXPECT_EQ(object_attr_getobj(kiv, gensym("activewindow")), A);
    jwind_checkactive(A);
    EXPECT_EQ(object_attr_getobj(kiv, gensym("activewindow")), nullptr);
}

TEST_F(JwindTest, OwnerNotificationsReachTheWindow)
{
    Owner *a = owner("a");
    t_object *w = window(a);
    // Set through the attribute call, unlike a plain write to the field: the call is what notifies
    // the window, which then updates the desktop window's name.
    object_attr_setsym(a, gensym("title"), gensym("Fresh title"));
    EXPECT_EQ(desktop(w)->getName(), "Fresh title");
    object_attr_setchar(a, gensym("dirty"), 1);
    EXPECT_EQ(desktop(w)->edited, 1);
}

TEST_F(JwindTest, RepaintsOnceFromTheQueue)
{
    Owner *a = owner("a");
    t_object *w = window(a);
    // The window's first paint (from its mapping) has come and gone.
    ASSERT_TRUE(canvastest::waitOnScreen(*desktop(w)));
    ASSERT_TRUE(canvastest::pumpUntil([&] { return a->content->paints > 0; }));
    pump(100);
    // Runs whatever is still queued from showing the window, so an earlier repaint request can't
    // be counted as one of those below.
    sched_dequeue();
    pump(100);
    a->content->paints = 0;
    // Five requests must merge into a single paint, and that one may come only after the queue has
    // run.
    for (int i = 0; i < 5; ++i)
        object_method(w, gensym("repaint"));
    pump(100);
    EXPECT_EQ(a->content->paints, 0); // nothing until the queue runs
    sched_dequeue();
    EXPECT_TRUE(canvastest::pumpUntil([&] { return a->content->paints > 0; }));
    // Keeps the loop going past the first paint, so a second one would have time to arrive and be
    // counted.
    pump(200);
    EXPECT_EQ(a->content->paints, 1);
}

TEST_F(JwindTest, KivRefreshRestylesEveryWindow)
{
    Owner *a = owner("a"), *b = owner("b");
    window(a);
    window(b);
    // Restyling may already have happened while the windows were made, so the test compares with
    // these counts and doesn't expect an exact number.
    int ra = a->content->restyles, rb = b->content->restyles;
    object_method(kivHost(), gensym("refresh"));
    sched_dequeue();
    pump(50);
    EXPECT_GT(a->content->restyles, ra);
    EXPECT_GT(b->content->restyles, rb);
}

// The plain owner has no "atbclick" method. Its click must be dropped without an entry, so only
// the first click is in the log.
TEST_F(JwindTest, TitleBarClickReachesOwnersThatAnswer)
{
    Owner *a = owner("a"), *b = owner("b", true);
    window(a);
    window(b);
    kiv::wind::titleBarClicked(kiv::wind::asWind(a->wind), 12.5, 3);
    kiv::wind::titleBarClicked(kiv::wind::asWind(b->wind), 1, 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"atbclick a 12.5 3"}));
}

TEST_F(JwindTest, TemporaryWindowsCloseAtShutDown)
{
    // Bare components without window objects: what decides is the temporary flag given when they
    // are put on the desktop. As locals they leave the desktop at the end of the test.
    juce::Component temporary, ordinary;
    temporary.setBounds(10, 10, 50, 50);
    ordinary.setBounds(70, 10, 50, 50);
    temporary.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    ordinary.addToDesktop(0);
    temporary.setVisible(true);
    ordinary.setVisible(true);
    jwind_close_temporaries();
    EXPECT_FALSE(temporary.isVisible());
    EXPECT_TRUE(ordinary.isVisible());
}

// ---- saving ----

TEST_F(JwindTest, Saving)
{
    char docPath[] = "/tmp/jwindtest_XXXXXX.kivpat";
    int fd = mkstemps(docPath, 7);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Drops the 5 characters of "/tmp/", since the owner is given the file name and its folder
    // separately.
    std::string file = std::string(docPath).substr(5);

    // The owner saves by itself.
    Owner *raw = owner("raw");
    // Here 0 is an answer with the flag set, so the owner has done the save and no "saveto" may
    // follow.
    raw->rawsave = 0;
    EXPECT_EQ(jwind_save(window(raw, false)), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"rawsave raw"}));

    // To its file, or to the file it would be saved to (flag 1).
    g_log.clear();
    Owner *doc = owner("doc");
    doc->saveto = 0;
    doc->filepath = gensym(docPath);
    EXPECT_EQ(jwind_save(window(doc, false)), 0);
    // The default rawsave declines, so the save goes on to "saveto". The 1 says that a folder was
    // given, the 0 is the flag for a document saved to its own file.
    EXPECT_EQ(g_log, (std::vector<std::string>{"rawsave doc", "saveto doc " + file + " 1 0"}));
    g_log.clear();
    doc->filepath = gensym("");
    doc->savefilepath = gensym(docPath);
    EXPECT_EQ(jwind_save(doc->wind), 0);
    EXPECT_EQ(g_log.back(), "saveto doc " + file + " 1 1");

    // A save that writes nothing fails, and the save dialog is offered.
    g_log.clear();
    doc->filepath = gensym(docPath);
    // The dialog opens after the failed write and, with no chosen name, counts as cancelled. The
    // save as a whole therefore fails, but the proposal shows that the document's own name was
    // offered.
    doc->saveto = -1;
    EXPECT_EQ(jwind_save(doc->wind), -1);
    EXPECT_EQ(s_proposed, file);

    // Save as: a proposed name, confirmed or cancelled.
    Owner *plain = owner("plain", true);
    plain->saveto = 0;
    t_object *pw = window(plain, false);
    // The name proposed is "Untitled.kivpat" although the owner's title is "plain": the title
    // isn't used for the proposal.
    EXPECT_EQ(jwind_saveas(pw), -1);
    EXPECT_EQ(s_proposed, "Untitled.kivpat");
    plain->name = gensym("mypatch");
    s_chosen = "chosen.kivpat";
    g_log.clear();
    EXPECT_EQ(jwind_saveas(pw), 0);
    EXPECT_EQ(s_proposed, "mypatch.kivpat");
    // The owner is given the name confirmed in the dialog, not the proposed one, and the folder 0
    // that saveDialog set.
    EXPECT_EQ(g_log, (std::vector<std::string>{"saveto plain chosen.kivpat 0 0"}));
    std::remove(docPath);
}

} // namespace

} // namespace KIV_TEST_UNIT
