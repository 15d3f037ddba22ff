// The colour panel without a display: the client protocol as a proxy's
// callback sees it (phases 1, 2, ..., 3, 4), and the swatch palette with its
// file. Each test runs in a process of its own, so the palette is read
// fresh from the test's preferences folder.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/atom.h"
#include "kiv/colorpanel.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kivapplication.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "system/cocoa_utils_colour_private.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// Drives the colour panel headless and compares what its clients are told. Proxies report to
// record, which appends to g_calls, and the tests compare that list whole, so order and number of
// calls both count. pick plays the platform panel, assigning currentModifiers plays the mouse
// button, and pump runs the message loop in which the end of a gesture arrives. The Swatches tests
// share this setup but work on one process-wide palette that is loaded at first use, so a test of
// that loading must write its files before its first swatch call.
struct Call {
    int proxy;
    long phase;
    double red; // -1 without a colour
    // Red is compared exactly, so a picked value such as 0.1 must come back as the same double; a
    // detour through float would already fail the comparison.
    bool operator==(const Call &o) const { return proxy == o.proxy && phase == o.phase && red == o.red; }
};

std::vector<Call> g_calls;

struct Tag {
    int id;
};

// data is the Tag given to colorproxy_new, and its id tells which proxy was called. Phases 1 and 2
// bring a colour, while 3 and 4 come with null, recorded as -1 since no picked red can have that
// value.
void record(void *data, long phase, t_jrgba *c)
{
    g_calls.push_back({static_cast<Tag *>(data)->id, phase, c ? c->red : -1.0});
}

// Blocks for the given time while messages and timers are delivered. Without it, nothing that the
// panel defers would happen during a test.
void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// A colour picked in the platform panel, as its glue delivers it.
void pick(double red)
{
    // Green, blue and alpha are fixed because only red is recorded. The array lives just for the
    // duration of the call.
    double rgba[4] = {red, 0.5, 0.25, 1.0};
    object_method(colorpanel_getinstance(), gensym("colorchanged"), rgba);
}

class ColourPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Headless mode is set before the panel class is initialised, and creating the
        // MessageManager here makes this the message thread that pump later runs on.
        kivapp_setheadless(1);
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        jsonwriter_initclass(); // the swatch file's writer
        ASSERT_NE(m_obj_init(), nullptr);
        colorpanel_initclass();
        ASSERT_NE(colorpanel_getinstance(), nullptr);
    }
    void SetUp() override
    {
        g_calls.clear();
        // The modifier state is global in JUCE, so a button left down by an earlier test must not
        // look like a drag in this one.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }
    void TearDown() override
    {
        // Freeing a proxy that is still attached calls record once more, which reads its Tag. The
        // tags are fixture members and so are still alive here.
        for (t_object *p : proxies)
            object_free(p);
        g_kiv_testing_dialogsuppress = 0;
    }
    t_object *proxy(Tag *tag)
    {
        t_object *p = colorproxy_new(record, tag);
        proxies.push_back(p);
        return p;
    }
    void freeProxy(t_object *p)
    {
        // Taken off the list before it is freed, or TearDown would free it a second time.
        std::erase(proxies, p);
        object_free(p);
    }
    std::vector<t_object *> proxies;
    Tag one{1}, two{2};
    t_jrgba grey{0.5, 0.5, 0.5, 1};
};

TEST_F(ColourPanel, ADragReportsBeginContinueAndOneEndAfterTheButtonIsUp)
{
    t_object *p = proxy(&one);
    colorproxy_enable(p, &grey);
    EXPECT_TRUE(g_calls.empty());

    // Assigning the modifiers sends no mouse event, so the panel has to look at the button state
    // itself to find out that a drag has ended.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    pick(0.1);
    pick(0.2);
    pick(0.3);
    pump(300); // the button is still down: no end yet
    EXPECT_EQ(g_calls, (std::vector<Call>{{1, 1, 0.1}, {1, 2, 0.2}, {1, 2, 0.3}}));

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    pump(300);
    pump(300); // the end comes once only
    pick(0.4); // the next drag starts again with 1
    EXPECT_EQ(g_calls, (std::vector<Call>{{1, 1, 0.1}, {1, 2, 0.2}, {1, 2, 0.3}, {1, 3, -1}, {1, 1, 0.4}}));
}

TEST_F(ColourPanel, EnablingASecondProxyEndsAndDetachesTheFirstBeforeTheSecondAttaches)
{
    t_object *a = proxy(&one);
    t_object *b = proxy(&two);
    // The starting colour is set without being reported: a fresh proxy hears nothing until a
    // colour is picked.
    colorproxy_enable(a, &grey);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    pick(0.1);
    pick(0.2);
    colorproxy_enable(b, &grey);
    // The first one's tracking must not end the second one's first gesture.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    pump(300);
    EXPECT_EQ(g_calls, (std::vector<Call>{{1, 1, 0.1}, {1, 2, 0.2}, {1, 3, -1}, {1, 4, -1}}));

    // Cleared so that the check below sees the second proxy alone. It has to begin with phase 1,
    // not go on with the first one's phase 2.
    g_calls.clear();
    pick(0.6);
    EXPECT_EQ(g_calls, (std::vector<Call>{{2, 1, 0.6}}));
}

// However the client goes, it hears phase 4 once. If a drag is running, phase 3 comes first, so a
// client that opened a gesture at phase 1 always gets to close it.
TEST_F(ColourPanel, LosingTheClientTellsItOnceAndLeavesThePanelWithoutOne)
{
    struct Case {
        const char *how;
        bool gesture; // a drag is running when the client goes
        std::vector<Call> expected;
    };
    const Case cases[] = {
        {"panel closed", false, {{1, 4, -1}}},
        {"panel closed", true, {{1, 1, 0.1}, {1, 3, -1}, {1, 4, -1}}},
        {"proxy freed", true, {{1, 1, 0.1}, {1, 3, -1}, {1, 4, -1}}},
        {"detached", false, {{1, 4, -1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        g_calls.clear();
        t_object *p = proxy(&one);
        colorproxy_enable(p, &grey);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
        if (c.gesture)
            pick(0.1);
        // A std::string makes the comparisons below compare text; on the plain pointers == would
        // compare addresses.
        const std::string how = c.how;
        if (how == "panel closed")
            object_method(colorpanel_getinstance(), gensym("panelclosing"));
        else if (how == "proxy freed")
            freeProxy(p);
        else
            colorpanel_enable(p, nullptr);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        pick(0.9); // no client: nothing reaches the proxy
        // Long enough for a leftover timer to fire, which would show up as a second phase 3.
        pump(250);
        EXPECT_EQ(g_calls, c.expected);
        if (how != "proxy freed")
            freeProxy(p);
        EXPECT_EQ(g_calls, c.expected); // freeing it later tells it nothing more
    }
}

// The freed proxy was never the panel's client, so the gesture must still end normally with phase
// 3, and no phase 4 may be sent to the attached one.
TEST_F(ColourPanel, FreeingAnotherProxyLeavesTheRunningGestureAlone)
{
    t_object *a = proxy(&one);
    t_object *other = proxy(&two);
    colorproxy_enable(a, &grey);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    pick(0.1);
    freeProxy(other);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    pump(300);
    EXPECT_EQ(g_calls, (std::vector<Call>{{1, 1, 0.1}, {1, 3, -1}}));
}

TEST_F(ColourPanel, WithDialogsSuppressedAProxyIsNeverAttached)
{
    g_kiv_testing_dialogsuppress = 1;
    t_object *p = proxy(&one);
    colorproxy_enable(p, &grey);
    pick(0.1);
    EXPECT_TRUE(g_calls.empty());
    // A proxy without a callback could report to nobody, so none is created.
    EXPECT_EQ(colorproxy_new(nullptr, &one), nullptr);
}

// The receiver is registered although no window exists, and closing the panel has to clear it so
// that no later colour is delivered to the panel object.
TEST_F(ColourPanel, HeadlessNothingIsShownButTheGlueKnowsItsReceiver)
{
    t_object *p = proxy(&one);
    colorproxy_enable(p, &grey);
    EXPECT_EQ(kiv::colourglue::panelWindow(), nullptr);
    EXPECT_EQ(kiv::colourglue::panelReceiver(), colorpanel_getinstance());
    object_method(colorpanel_getinstance(), gensym("panelclosing"));
    EXPECT_EQ(kiv::colourglue::panelReceiver(), nullptr);
}

// ---- the swatch palette ----

std::string prefsDir()
{
    // The folder id is turned into a native system path, so that std::filesystem and the test's
    // file helpers can open it. prefsPath gives the same folder as an id, for the calls that want
    // one.
    short folder = 0;
    char name[MAX_PATH_CHARS], out[MAX_PATH_CHARS];
    EXPECT_EQ(preferences_path(nullptr, 1, &folder), 0);
    path_topathname(folder, "", name);
    path_nameconform(name, out, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM);
    return out;
}

short prefsPath()
{
    short folder = 0;
    preferences_path(nullptr, 1, &folder);
    return folder;
}

// The strings go in unchecked, which lets a test write malformed entries. {"0.3, 0, 0, 1"} becomes
// {"swatches":[{"color":[0.3, 0, 0, 1]}]}.
std::string entries(const std::vector<std::string> &colors)
{
    std::string s = "{\"swatches\":[";
    for (size_t i = 0; i < colors.size(); i++)
        s += (i ? "," : "") + std::string("{\"color\":[") + colors[i] + "]}";
    return s + "]}";
}

t_jrgba swatch(long i)
{
    // c is left unset on purpose of being filled by the call, which must therefore write a colour
    // for indexes outside the palette too.
    t_jrgba c;
    swatches_getcolor(i, &c);
    return c;
}

void expectColour(const t_jrgba &c, double r, double g, double b, double a)
{
    EXPECT_NEAR(c.red, r, 1e-6);
    EXPECT_NEAR(c.green, g, 1e-6);
    EXPECT_NEAR(c.blue, b, 1e-6);
    EXPECT_NEAR(c.alpha, a, 1e-6);
}

// A suite of its own that inherits the static setup as well, so the panel and writer classes are
// also initialised when just these tests run.
class Swatches : public ColourPanel {};

TEST_F(Swatches, WithoutAFileThePaletteIsTheDefaultOneAndNothingIsWrittenAtQuit)
{
    EXPECT_EQ(swatches_count(), 56);
    expectColour(swatch(0), 0, 0, 0, 1);
    expectColour(swatch(1), 1, 1, 1, 1);
    expectColour(swatch(8), 0.811765, 0.372549, 0.372549, 1);
    expectColour(swatch(55), 0.741176, 0.184314, 0.756863, 1);
    expectColour(swatch(56), 0, 0, 0, 1); // outside: opaque black
    // Reading colours does not mark the palette as changed, so quitting has nothing to write.
    swatches_shutdown();
    EXPECT_FALSE(fs::exists(prefsDir() + "/swatches.kivswatches"));
}

TEST_F(Swatches, AFileAppliesEntryByEntryCheckedAndClamped)
{
    // The grey filler shows that a bad entry is skipped alone: entries after it still apply. Four
    // entries more than the palette holds test the upper bound.
    std::vector<std::string> colors(60, "0.5, 0.5, 0.5, 1");
    colors[0] = "0.1, 0.2, 0.3, 0.4, 0.9";     // more than four: the first four
    colors[2] = "0.3, 0.3, 0.3";               // three values: entry 3 unchanged
    colors[3] = "1.5, -0.25, 2, 7";            // clamped to 0..1
    colors[4] = "0.2, \"red\", 0.2, 1";        // not a number: unchanged
    colors[5] = "1e999, -1e999, 0, 1";         // infinities: clamped
    colors[56] = "0.9, 0.9, 0.9, 1";           // past the 56th: ignored
    const std::string dir = kivtest::tempHome() + "/swatchfiles";
    kivtest::writeFile(dir + "/mixed.kivswatches", entries(colors));
    // Taken before the read, since entries 2 and 4 are expected to keep these values.
    const t_jrgba before2 = swatch(2), before4 = swatch(4);

    ASSERT_EQ(swatches_read("mixed.kivswatches", kivtest::pathIdOf(dir)), 0);
    expectColour(swatch(0), 0.1, 0.2, 0.3, 0.4);
    expectColour(swatch(1), 0.5, 0.5, 0.5, 1);
    expectColour(swatch(2), before2.red, before2.green, before2.blue, before2.alpha);
    expectColour(swatch(3), 1, 0, 1, 1);
    expectColour(swatch(4), before4.red, before4.green, before4.blue, before4.alpha);
    expectColour(swatch(5), 1, 0, 0, 1);
    expectColour(swatch(55), 0.5, 0.5, 0.5, 1);
}

TEST_F(Swatches, UnreadableFilesLeaveThePaletteAsItWas)
{
    const std::string dir = kivtest::tempHome() + "/badswatches";
    const struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"broken.kivswatches", "{\"swatches\": [ {\"color\": [1, 0, 0, 1] "},
        {"nokey.kivswatches", "{\"colors\": [{\"color\": [1, 0, 0, 1]}]}"},
        {"empty.kivswatches", "{\"swatches\": []}"},
        {"notobjects.kivswatches", "{\"swatches\": [1, 2, 3]}"},
        {"toplist.kivswatches", "[1, 2, 3]"},
    };
    for (const auto &c : cases)
        kivtest::writeFile(dir + "/" + c.name, c.text);
    const short path = kivtest::pathIdOf(dir);
    const t_jrgba first = swatch(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A file that cannot be used as a whole gives -1: broken JSON, no "swatches" key, an empty
        // list, or a list at the top level. A list whose elements are unusable still counts as
        // read.
        const long r = swatches_read(c.name, path);
        if (std::string(c.name) == "notobjects.kivswatches")
            EXPECT_EQ(r, 0); // read, but no entry applies
        else
            EXPECT_EQ(r, -1);
        expectColour(swatch(0), first.red, first.green, first.blue, first.alpha);
    }
    EXPECT_EQ(swatches_read("missing.kivswatches", path), -1);
}

TEST_F(Swatches, AStoredSwatchIsWrittenAtQuitAsFiftySixEntriesThatReadBack)
{
    const t_jrgba c = {0.25, 0.5, 0.75, 0.5};
    swatches_setcolor(9, &c);
    // Storing a swatch marks the palette as changed, so shutdown now writes the file, with the
    // whole palette rather than the one entry.
    swatches_shutdown();
    const std::string file = prefsDir() + "/swatches.kivswatches";
    ASSERT_TRUE(fs::exists(file));

    t_dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("swatches.kivswatches", prefsPath(), &d), 0);
    ASSERT_NE(d, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("swatches"), &ac, &av), 0);
    EXPECT_EQ(ac, 56);
    long cc = 0;
    t_atom *cv = nullptr;
    // The position in the list is the swatch index, so element 9 must be the colour stored above.
    ASSERT_EQ(dictionary_getatoms(static_cast<t_dictionary *>(atom_getobj(av + 9)), gensym("color"), &cc, &cv), 0);
    ASSERT_EQ(cc, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(cv + 2), 0.75);
    object_free(d);

    // Back into a palette that differs: the stored entry returns.
    const t_jrgba black = {0, 0, 0, 1};
    // Changed in memory first, because otherwise a read that did nothing would pass the check
    // below.
    swatches_setcolor(9, &black);
    ASSERT_EQ(swatches_read("swatches.kivswatches", prefsPath()), 0);
    expectColour(swatch(9), 0.25, 0.5, 0.75, 0.5);
    expectColour(swatch(1), 1, 1, 1, 1);
}

TEST_F(Swatches, FirstUseFallsBackOnTheOldFileWhenTheCurrentOneCannotBeRead)
{
    const std::string dir = prefsDir();
    kivtest::writeFile(dir + "/swatches.kivpref", entries({"0.3, 0, 0, 1"}));
    kivtest::writeFile(dir + "/swatches.kivswatches", "not json");
    // This first access to the palette triggers the load. The current file exists but does not
    // parse, so the other one supplies entry 0, and entry 1 keeps its default white.
    expectColour(swatch(0), 0.3, 0, 0, 1);
    expectColour(swatch(1), 1, 1, 1, 1);
}

TEST_F(Swatches, FirstUsePrefersTheCurrentFile)
{
    const std::string dir = prefsDir();
    kivtest::writeFile(dir + "/swatches.kivpref", entries({"0.3, 0, 0, 1"}));
    kivtest::writeFile(dir + "/swatches.kivswatches", entries({"0.6, 0, 0, 1"}));
    expectColour(swatch(0), 0.6, 0, 0, 1);
    // Reading at first use changes nothing to write back.
    swatches_shutdown();
    // The comparison is exact: had the palette been written back, the file would hold 56 entries
    // instead of this single one.
    EXPECT_EQ(kivtest::readFile(dir + "/swatches.kivswatches"), entries({"0.6, 0, 0, 1"}));
}

TEST_F(Swatches, CancelledDialogsReadAndWriteNothing)
{
    // Suppressed dialogs behave as cancelled ones and return -1. The palette stays unchanged, so
    // the shutdown below writes no file either.
    g_kiv_testing_dialogsuppress = 1;
    EXPECT_EQ(swatches_savedialog(), -1);
    EXPECT_EQ(swatches_loaddialog(), -1);
    swatches_shutdown();
    EXPECT_FALSE(fs::exists(prefsDir() + "/swatches.kivswatches"));
}

} // namespace

} // namespace KIV_TEST_UNIT
