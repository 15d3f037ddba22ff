// Hover help of an operator box, opened the way the canvas opens it: a popup
// 200 wide centred 4 px under the box, (lines + 1) line heights + 32 high,
// on a bubble darkening downward; its "i" button and its link open the
// domain's operators document and the popup goes; a help patcher named
// after the namespace and the operator opens instead when there is one. The
// class information the canvas reads stays the documentation's.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/documentation/refpage_internal.h"
#include "docwindow_recorder.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/documentation/MarkupComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/searchpath.h"
#include "kivtest.h"
#include "desktop_snapshot.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

using windowtest::WindowHarness;
using windowtest::WindowTest;

namespace {

symbol *S(const char *s) { return gensym(s); }

const char *kPatcher = R"({"patcher":{"fileversion":1,"rect":[80,80,400,300],"boxes":[
 {"box":{"kivclass":"comment","id":"op","text":"<=","patching_rect":[100,60,40,22]}}],"lines":[]}})";

t_dictionary *g_description = nullptr; // what the canvas reads for the box
t_dictionary *g_operator = nullptr;    // the operator's own, with its domain
// Answers the documentation lookup from the fixture's two dictionaries: ("box", "NS") is the box's
// class information, ("NS", "<=") the operator's. Other pairs answer null, meaning no information.
// There is one symbol per string, so comparing pointers is enough. The dictionaries stay the
// fixture's, and a caller must not free them.
t_dictionary *source(symbol *ns, symbol *name)
{
    if (ns == S("box") && name == S("NS"))
        return g_description;
    if (ns == S("NS") && name == S("<="))
        return g_operator;
    return nullptr;
}

std::vector<void *> g_freed;
void earNotify(t_object *, symbol *, symbol *msg, void *sender, void *)
{
    if (msg == gensym("free"))
        g_freed.push_back(sender);
}

std::vector<juce::Component *> desktop()
{
    std::vector<juce::Component *> out;
    auto &d = juce::Desktop::getInstance();
    for (int i = 0; i < d.getNumComponents(); ++i)
        out.push_back(d.getComponent(i));
    return out;
}

// Searches depth first, the root itself included; the first match wins, and a null root answers
// null.
template <class C> C *findComponent(juce::Component *root)
{
    if (!root)
        return nullptr;
    if (auto *c = dynamic_cast<C *>(root))
        return c;
    for (auto *child : root->getChildren())
        if (auto *c = findComponent<C>(child))
            return c;
    return nullptr;
}

struct HoverHelpTest : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip inside the base SetUp returns from that function alone, so without this check the
        // rest would still run in a skipped test.
        if (IsSkipped())
            return;
        m_obj_init();
        // The height test measures this same font at size 11, so the preference is set before a
        // popup is laid out.
        preferences_setsym("system_fontname", S("Liberation Sans"));
        g_description = dictionary_new();
        dictionary_appendsym(g_description, S("description_xml"), S("<p>Is <b>less</b> or equal</p>"));
        g_operator = dictionary_new();
        dictionary_appendsym(g_operator, S("domain"), S("dsp"));
        refpage_setinfosource(source);
        ASSERT_TRUE(h.open(kPatcher));
        box = h.box("op");
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            h.close();
            WindowHarness::pump(30);
        }
        // Unhooked before the dictionaries go, so that a late lookup cannot return a freed one.
        refpage_setinfosource(nullptr);
        // These are references to the two globals, so that the null lands in them and not in
        // copies of the pointers.
        for (t_dictionary *&d : {std::ref(g_description), std::ref(g_operator)})
            if (d) {
                object_free(d);
                d = nullptr;
            }
        WindowTest::TearDown();
    }
    // Opens the hover help and answers the desktop window it made.
    juce::Component *hover(const char *ns = "NS")
    {
        // Taken before the call, so that a window which shows afterwards and is not in it is the
        // one just made. Null comes back when nothing new shows in time.
        const guitest::DesktopSnapshot before;
        char name[] = "<=";
        h.canvas->openHelpPopover(box, name, S(ns));
        juce::Component *made = nullptr;
        WindowHarness::pumpUntil([&] { return (made = before.newShowing()) != nullptr; });
        WindowHarness::pump(30);
        return made;
    }
    // The popup may already be deleted, so its address is first looked for among the live desktop
    // windows; isShowing is called only once it was found there.
    static bool onDesktop(juce::Component *c)
    {
        const auto now = desktop();
        return std::find(now.begin(), now.end(), c) != now.end() && c->isShowing();
    }
    t_object *box = nullptr;
};

TEST_F(HoverHelpTest, APopupCentredUnderTheBoxSizedForItsTextOnADarkeningBubble)
{
    // Made once, since the class is registered for the whole process; a repeated run of the test
    // reuses it.
    static t_class *ear = [] {
        t_class *c = class_new("hoverhelptest_ear", nullptr, nullptr, long(sizeof(t_object)), nullptr, 0, 0);
        class_addmethod(c, reinterpret_cast<method>(earNotify), "notify", A_CANT, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    auto *listener = static_cast<t_object *>(object_alloc(ear));
    // With the listener attached, freeing the dictionary would put its address in g_freed.
    object_attach_byptr_register(listener, g_description, S("nobox"));
    g_freed.clear();

    juce::Component *popup = hover();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(g_freed.empty()) << "the canvas freed the documentation's dictionary";
    object_detach_byptr(listener, g_description);
    object_free(listener);

    t_jfont *f = jfont_create("Liberation Sans", 0, 0, 11);
    double w = 0, lh = 0;
    jfont_text_measure(f, "foo", &w, &lh);
    jfont_destroy(f);
    // The box is [100, 60, 40, 22]: its centre is at 100 + 20 = 120 and the popup's top belongs at
    // 60 + 22 + 4 = 86, in patcher coordinates until screenPoint converts them.
    const auto under = h.screenPoint(100 + 20, 60 + 22 + 4);
    const auto b = popup->getScreenBounds();
    EXPECT_EQ(b.getWidth(), 200);
    // One line of text counts as two line heights: a measured height of 12.6 rounds to 13 and
    // gives 2 * 13 + 32 = 58.
    EXPECT_EQ(b.getHeight(), int(2 * std::round(lh) + 32)) << "one line of text";
    EXPECT_EQ(b.getCentreX(), under.x);
    EXPECT_EQ(b.getY(), under.y);

    const juce::Image img = popup->createComponentSnapshot(popup->getLocalBounds());
    // Both samples lie in one column, so they differ in height alone. Near the bottom red may be
    // at most 76 (0.3 * 255 = 76.5), and the top must be lighter by more than 40.
    const juce::Colour top = img.getPixelAt(3, 20), bottom = img.getPixelAt(3, b.getHeight() - 6);
    EXPECT_NEAR(top.getRed(), top.getBlue(), 2);
    EXPECT_GT(top.getRed(), bottom.getRed() + 40) << "lighter at the top";
    EXPECT_LT(bottom.getRed(), 0.3 * 255);
}

TEST_F(HoverHelpTest, TheButtonOpensTheDomainsOperatorsDocumentAndThePopupGoes)
{
    guitest::DocWindowRecorder recorder;
    juce::Component *popup = hover();
    ASSERT_NE(popup, nullptr);
    auto *peer = popup->getPeer();
    ASSERT_NE(peer, nullptr);
    juce::int64 clock = juce::Time::currentTimeMillis();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    // A move, a press and a release at one point, 200 - 188 = 12 px from the popup's right edge.
    // The global modifier state is set along with the event, for code that asks it instead of the
    // event.
    for (auto mods : {juce::ModifierKeys(), left, juce::ModifierKeys()}) {
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {188.f, 26.f}, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clock += 100);
    }
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return !onDesktop(popup); })) << "the popup goes";
    EXPECT_EQ(guitest::DocWindowRecorder::heard(), std::vector<std::string>{"zun~_operators.kivvig.xml"});
}

TEST_F(HoverHelpTest, TheLinkOpensTheDocumentToo)
{
    dictionary_deleteentry(g_operator, S("domain")); // "common"
    guitest::DocWindowRecorder recorder;
    juce::Component *popup = hover();
    ASSERT_NE(popup, nullptr);
    auto *markup = findComponent<kiv::MarkupComponent>(popup);
    ASSERT_NE(markup, nullptr);
    markup->linkClicked(markup->getLayout(), "doc");
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return !onDesktop(popup); }));
    EXPECT_EQ(guitest::DocWindowRecorder::heard(), std::vector<std::string>{"zun_common_operators.kivvig.xml"});
}

TEST_F(HoverHelpTest, AHelpPatcherOfTheNamespaceAndOperatorOpensInstead)
{
    const std::string dir = kivtest::tempHome() + "/hoverhelp_files";
    kivtest::writeFile(dir + "/NS-lte.kivhelp",
                       R"({"patcher":{"fileversion":1,"rect":[300,300,200,100],"boxes":[],"lines":[]}})");
    // The same file name in a folder that is not searched. Joined as plain text, the namespace
    // passed below and "-lte.kivhelp" make exactly this path, so the file exists and must still
    // not open.
    const std::string outside = kivtest::tempHome() + "/hoverhelp_outside";
    kivtest::writeFile(outside + "/NS-lte.kivhelp",
                       R"({"patcher":{"fileversion":1,"rect":[300,300,200,100],"boxes":[],"lines":[]}})");
    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0), 0);
    path_buildcache();
    // A namespace naming a folder finds no help file there: the popup shows.
    juce::Component *popup = hover((outside + "/NS").c_str());
    EXPECT_EQ(dynamic_cast<kiv::KivTopLevelWindow *>(popup), nullptr);
    EXPECT_EQ(popup ? popup->getWidth() : 0, 200);
    juce::PopupMenu::dismissAllActiveMenus();
    if (popup)
        popup->setVisible(false);
    WindowHarness::pump(30);
    juce::Component *shown = hover();
    // Taken off before the assertions below, which could leave the test early and keep the folder
    // on the path for later tests.
    path_removenamed(PATHLIST_SEARCH, dir.c_str());
    auto *w = dynamic_cast<kiv::KivTopLevelWindow *>(shown);
    ASSERT_NE(w, nullptr) << "a patcher window, not a popup";
    t_object *patcher = w->owner ? static_cast<t_object *>(object_attr_getobj(w->owner, S("patcher"))) : nullptr;
    ASSERT_NE(patcher, nullptr);
    EXPECT_EQ(object_attr_getlong(patcher, S("ishelpfile")), 1);
    // The fixture closes its own patcher and not this one, so it is freed here; the pump gives its
    // window time to go.
    object_free(patcher);
    WindowHarness::pump(30);
}

} // namespace

} // namespace KIV_TEST_UNIT
