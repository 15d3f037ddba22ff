// The completion popup of an object box being typed, on a real desktop
// (Xvfb), with candidates from a fixture file database and class
// documentation from a fixture lookup: the sections and their rows, autofill
// and Backspace, the blank that accepts an autofill, a double-click that
// completes and ends the edit, argument and attribute modes, the popup's
// size, place and colours.
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "eventually.h"
#include "core/files/pathcache_db_internal.h"
#include "core/files/sqlitedb_internal.h"
#include "jpatcherlib/canvas/AutoCompletion.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/TextfieldComponent.h"
#include "jpatcherlib/model/objbox_query_internal.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/attr.h"
#include "kiv/jtextfield.h"
#include "kiv/kivobject.h"
#include "kiv/options.h"
#include "kiv/pathcache_db.h"
#include "kiv/preferences.h"
#include "kiv/userhistory.h"
#include "tests/core/files/watch_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::AutoCompletionComponent;
using canvastest::BoxPlan;

t_dictionary *s_doc = nullptr;
// Documentation for "pack" only.
t_dictionary *packOnly(symbol *, symbol *name) { return name == gensym("pack") ? s_doc : nullptr; }

struct Row {
    std::string name, text;
    bool header;
};

struct AutoCompletionScreen : canvastest::CanvasTest {
    void SetUp() override
    {
        canvastest::CanvasTest::SetUp();
        if (IsSkipped())
            return;
        watchtest::setup();
        // The preferences live on the kiv object, as start-up makes it.
        kiv_initclass();
        m_obj_init();
        ASSERT_TRUE(h.open(canvastest::patcherJson({BoxPlan{"obj", 20, 20, 120, 22, R"("text":"")", "newobj"}})));
        preferences_setlong("autocompletion", 1);
        userhistory_reset();
        AutoCompletionComponent::forgetRememberedSize();
        g_kiv_enabledatabase = 1;
        static int serial = 0;
        const std::string dir = watchtest::makeDir("acdb");
        ASSERT_TRUE(kiv::pathcache::openForTest(dir + "/ac" + std::to_string(++serial) + ".db3"));
        pathcache_role_define(gensym("patcher"), 0);
        for (const char *n : {"print", "prepend", "pack", "pak", "sprintf", "gate"})
            object(n, "x");
        object("post", "prints a message");
        s_doc = nullptr;
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        canvastest::CanvasTest::TearDown();
        kiv::objboxquery::setDocLookup(nullptr);
        if (s_doc)
            object_free(s_doc);
        s_doc = nullptr;
        pathcache_free();
        g_kiv_enabledatabase = 0;
        AutoCompletionComponent::forgetRememberedSize();
    }
    void sql(const std::string &text, const std::vector<kiv::sqlitedb::Value> &values)
    {
        ASSERT_EQ(kiv::sqlitedb::exec(pathcache_getdb(), text, values), 0) << text;
    }
    // A valid object of the file database with a description.
    void object(const char *name, const char *description)
    {
        sql("INSERT INTO files (filename, validity) VALUES (?, 1)", {std::string_view(name)});
        sql("INSERT INTO objects (file_id_ext, name, role_id_ext, typed_usage_count, flags) VALUES "
            "((SELECT max(file_id) FROM files), ?, (SELECT role_id FROM roles WHERE rolename = 'object'), 0, 0)",
            {std::string_view(name)});
        sql("INSERT INTO metadata (object_id_ext, class, data) VALUES ((SELECT max(object_id) FROM objects), "
            "'description', ?)",
            {std::string_view(description)});
    }

    kiv::TextfieldComponent *text() const
    {
        kiv::BoxComponent *b = h.componentOf("obj");
        return b ? b->getTextComponent() : nullptr;
    }
    juce::TextEditor *editor() const
    {
        kiv::TextfieldComponent *t = text();
        return t ? reinterpret_cast<juce::TextEditor *>(t->getEditor()) : nullptr;
    }
    AutoCompletionComponent *popup() const
    {
        kiv::TextfieldComponent *t = text();
        return t ? t->getCompletion() : nullptr;
    }
    void beginEdit()
    {
        // As object boxes have it: Return ends the edit.
        object_attr_setchar(jbox_get_textfield(h.box("obj")), gensym("wantsreturn"), 0);
        ASSERT_TRUE(h.canvas->beginEditBox(h.box("obj"), nullptr));
        h.pump(50);
        ASSERT_NE(editor(), nullptr);
        ASSERT_EQ(preferences_getchar("autocompletion"), 1);
        ASSERT_NE(jbox_get_autocompletion(h.box("obj")), nullptr);
        ASSERT_NE(popup(), nullptr) << "an object box edits with a completion popup";
    }
    void type(const std::string &s)
    {
        for (char c : s) {
            h.key(juce::KeyPress(c, 0, (juce::juce_wchar)c));
            h.pump(40);
        }
    }
    void key(int code, juce::ModifierKeys mods = {})
    {
        h.key(juce::KeyPress(code, mods, 0));
        h.pump(40);
    }
    // Puts text in the editor with the caret at caret (-1: the end) and
    // lets the popup complete, as after a key.
    void setText(const std::string &s, int caret = -1)
    {
        editor()->setText(juce::String(s), true);
        editor()->setCaretPosition(caret < 0 ? (int)s.size() : caret);
        popup()->tryToComplete(false);
        h.pump(40);
    }
    // The list as shown: headers and items of open sections.
    std::vector<Row> rows() const
    {
        std::vector<Row> out;
        kiv::HierarchicalListBox *list = popup()->getListBox();
        if (!list)
            return out;
        for (int r = 0; r < list->getNumRows(); ++r) {
            void *section = nullptr;
            int row = 0;
            bool header = false;
            list->rowToSectionAndRow(r, section, row, header);
            if (header) {
                out.push_back({popup()->getSectionHeaderName(section).toStdString(), "", true});
                continue;
            }
            juce::Image icon;
            juce::String name, t;
            popup()->getSectionItem(section, row, icon, name, t);
            out.push_back({name.toStdString(), t.toStdString(), false});
        }
        return out;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Row &r : rows())
            out.push_back(r.header ? "[" + r.name + "]" : r.name);
        return out;
    }
    juce::Rectangle<int> contentBounds() const
    {
        juce::Component *c = popup()->getContentComponent();
        return c ? c->getBounds() : juce::Rectangle<int>();
    }
    // A press and release on the popup at a point of its own, t ms after
    // the previous one.
    void clickPopup(juce::Point<float> p, juce::int64 &clock)
    {
        auto *peer = popup()->getPeer();
        ASSERT_NE(peer, nullptr);
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        peer->handleMouseEvent(mouse, p, {}, 0, 0, clock += 20);
        peer->handleMouseEvent(mouse, p, left, 0, 0, clock += 20);
        peer->handleMouseEvent(mouse, p, {}, 0, 0, clock += 20);
    }
    void useDocumentation()
    {
        s_doc = patcherprobe_dict(R"({
            "digest": "combine into a list",
            "objargs": {"count": {"type": "int", "description": "how many"},
                        "extra": {"type": "symbol", "optional": 1}, "untyped": {"optional": 1}},
            "attributes": {"active": {"type": "long", "digest": "on or off", "description": "whether it runs"},
                           "Actions": {"type": "symbol"},
                           "color": {"type": "float", "size": 4, "digest": "TEXT_HERE"},
                           "bgcolor": {"type": "float", "size": 4}, "border": {"type": "long"},
                           "fontname": {"type": "symbol"}, "fontsize": {"type": "float"},
                           "hidden": {"type": "long"}, "ignoreclick": {"type": "long"},
                           "varname": {"type": "symbol"}}})");
        kiv::objboxquery::setDocLookup(packOnly);
    }
    static t_dictionary *patcherprobe_dict(const std::string &json)
    {
        t_dictionary *d = dictionary_new();
        EXPECT_EQ(dictionary_deserializeblob(d, long(json.size()), json.c_str()), KERNEL_ERR_NONE);
        return d;
    }
};

// A colour on the screen, as (r, g, b).
juce::Colour screenColour(juce::Point<int> p)
{
    const long v = screenPixel(p.x, p.y);
    return juce::Colour(juce::uint8((v >> 16) & 255), juce::uint8((v >> 8) & 255), juce::uint8(v & 255));
}

TEST_F(AutoCompletionScreen, TypingShowsTheSectionsAutofillsAndBackspaceDoesNotRefill)
{
    beginEdit();
    AutoCompletionComponent *p = popup();
    EXPECT_FALSE(p->isOnDesktop()) << "nothing typed, nothing shown";

    type("pri");
    ASSERT_TRUE(p->listBoxVisible());
    ASSERT_TRUE(p->isOnDesktop());
    EXPECT_EQ(names(), (std::vector<std::string>{"[Text Completion]", "print", "[Name Matches]", "sprintf",
                                                 "[Descriptions and Tags]", "post"}));
    // Autofill: the rest of the only name is put in and highlighted.
    EXPECT_EQ(editor()->getText(), "print");
    EXPECT_EQ(editor()->getHighlightedRegion(), juce::Range<int>(3, 5));
    EXPECT_TRUE(p->isAutofilled());

    // Under the editor, 4 pixels down; 6 rows give the smallest list.
    const juce::Point<int> e = editor()->getScreenPosition();
    EXPECT_EQ(p->getScreenPosition(), juce::Point<int>(e.x, e.y + editor()->getHeight() + 4));
    EXPECT_EQ(contentBounds().getWidth(), 350);
    EXPECT_EQ(contentBounds().getHeight(), 207);
    EXPECT_EQ(p->getHeight(), 207 + 20) << "the resize strip below the content";
    // The description pane's strip and the resize strip's top row, on screen.
    const juce::Point<int> w = p->getScreenPosition();
    canvastest::eventually(
        [&] { return screenColour(w + juce::Point<int>(175, 207 - 30)) == juce::Colour(222, 228, 234); });
    EXPECT_EQ(screenColour(w + juce::Point<int>(175, 207 - 30)), juce::Colour(222, 228, 234));
    const juce::Colour strip = screenColour(w + juce::Point<int>(100, 207));
    EXPECT_NEAR(strip.getRed(), 202, 3);
    EXPECT_NEAR(strip.getBlue(), 202, 3);
    const juce::Colour bottom = screenColour(w + juce::Point<int>(100, 207 + 19));
    EXPECT_LT(bottom.getRed(), 175) << "darker towards the bottom edge";

    // Backspace takes the highlighted letters and fills nothing back in.
    key(juce::KeyPress::backspaceKey);
    h.pump(60);
    EXPECT_EQ(editor()->getText(), "pri");
    EXPECT_TRUE(editor()->getHighlightedRegion().isEmpty());
    EXPECT_TRUE(p->listBoxVisible());

    // The next letter autofills again; a blank accepts the name and types
    // itself, and the text is then an argument with nothing to offer.
    type("n");
    EXPECT_EQ(editor()->getText(), "print");
    EXPECT_EQ(editor()->getHighlightedRegion(), juce::Range<int>(4, 5));
    type(" ");
    EXPECT_EQ(editor()->getText(), "print ");
    EXPECT_EQ(editor()->getCaretPosition(), 6);
    EXPECT_FALSE(p->isAutofilled());
    EXPECT_EQ(p->getMode(), 1u);
    EXPECT_FALSE(p->listBoxVisible());
    EXPECT_FALSE(p->isOnDesktop());

    // Escape closes the list; erasing everything leaves it closed.
    editor()->setText("", true);
    h.pump(40);
    type("g");
    EXPECT_TRUE(p->listBoxVisible()) << editor()->getText() << " mode " << p->getMode();
    key(juce::KeyPress::escapeKey);
    EXPECT_FALSE(p->listBoxVisible());
}

TEST_F(AutoCompletionScreen, ArrowsChooseRowsAndADoubleClickCompletesAndEndsTheEdit)
{
    beginEdit();
    type("p");
    AutoCompletionComponent *p = popup();
    ASSERT_TRUE(p->listBoxVisible());
    EXPECT_EQ(names(), (std::vector<std::string>{"[Text Completion]", "pack", "pak", "post", "prepend", "print",
                                                 "[Name Matches]", "sprintf", "[Descriptions and Tags]"}));
    EXPECT_EQ(editor()->getText(), "pack") << "the first name fills in";
    EXPECT_EQ(contentBounds().getHeight(), 9 * 20 + 67);

    // Down selects the next row and puts its name in, caret after it.
    key(juce::KeyPress::downKey);
    EXPECT_EQ(editor()->getText(), "pack");
    key(juce::KeyPress::downKey);
    EXPECT_EQ(editor()->getText(), "pak");
    EXPECT_EQ(editor()->getCaretPosition(), 3);
    key(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(editor()->getText(), "pack");
    ASSERT_TRUE(p->listBoxVisible()) << "choosing rows keeps the list";

    // A double-click on "print" (row 5) completes the name and ends the edit.
    juce::int64 clock = juce::Time::currentTimeMillis();
    const juce::Point<float> at(100, 5 * 20 + 10);
    clickPopup(at, clock);
    clickPopup(at, clock);
    h.pump(150);
    EXPECT_EQ(h.canvas->getCurrentEditBox(), nullptr) << "the edit ended";
    t_object *box = jpatcher_get_firstobject(h.patcher);
    ASSERT_NE(box, nullptr);
    t_object *tf = jbox_get_textfield(box);
    ASSERT_NE(tf, nullptr);
    EXPECT_STREQ(textfield_getptr(tf), "print");
}

TEST_F(AutoCompletionScreen, ArgumentAndAttributeModesListWhatTheClassDocumentationGives)
{
    useDocumentation();
    beginEdit();
    AutoCompletionComponent *p = popup();

    struct Case {
        const char *text;
        int caret; // -1: at the end
        unsigned mode;
        std::vector<std::string> names;
    } cases[] = {
        // The caret inside the class name: the name is typed.
        {"pack 3", 2, 0u, {"[Text Completion]", "pack", "[Name Matches]", "[Descriptions and Tags]"}},
        // After it: arguments, the attributes section closed.
        {"pack 3", -1, 1u, {"[pack Arguments (3)]", "count", "extra", "untyped", "[pack Attributes (10)]"}},
        // A partial attribute: those beginning with it, whatever the case.
        {"pack 3 @act", -1, 2u, {"[pack Arguments (3)]", "[pack Attributes (10)]", "@active", "@Actions"}},
        {"pack 3 @zz", -1, 2u, {"[pack Arguments (3)]", "[pack Attributes (10)]"}},
        // A class without documentation has nothing to offer.
        {"gate 1", -1, 1u, {}},
    };
    for (const Case &c : cases) {
        setText(c.text, c.caret);
        EXPECT_EQ(p->getMode(), c.mode) << c.text;
        EXPECT_EQ(names(), c.names) << c.text << " caret " << c.caret;
    }

    // Item texts: required and optional arguments, an untyped one, and an
    // attribute of size 4 whose digest is the placeholder.
    setText("pack 3");
    std::vector<Row> r = rows();
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[1].text, "(int, required)");
    EXPECT_EQ(r[2].text, "(symbol)");
    EXPECT_EQ(r[3].text, "");
    setText("pack @co");
    r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].name, "@color");
    EXPECT_EQ(r[2].text, "(4 floats)");
    EXPECT_EQ(contentBounds().getWidth(), 350);
    EXPECT_EQ(contentBounds().getHeight(), 207) << "3 rows: the list is 7 rows high";
    setText("pack @act");
    r = rows();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2].text, "(long) - on or off");

    // Choosing an attribute puts its whole name in place of the partial
    // one and shows its description.
    setText("pack @ac 5");
    p->getListBox()->selectRow(2);
    key(juce::KeyPress::downKey);
    EXPECT_EQ(editor()->getText(), "pack @Actions 5");
    key(juce::KeyPress::upKey);
    EXPECT_EQ(editor()->getText(), "pack @active 5");
    EXPECT_EQ(editor()->getCaretPosition(), 12);
    EXPECT_EQ(p->getDescriptionPane()->getDescriptionText(), "whether it runs");

    // Descriptions are markup: an "o" element is an object link, drawn in
    // blue on the pane.
    p->getDescriptionPane()->setDescriptionText("see <o>metro</o>, <b>or</b> this");
    EXPECT_EQ(p->getDescriptionPane()->getDescriptionText(), "see metro, or this");
    kiv::HypertextComponent &ht = *p->getDescriptionPane()->getMarkup()->getLayout();
    ASSERT_EQ(ht.getNumLinks(), 1);
    EXPECT_EQ(ht.getLink(0).target, "object metro");
    EXPECT_TRUE(ht.getTextLayout().getToken(ht.getLink(0).lastToken).font.isUnderlined());
    h.pump(100);
    int blueInk = 0;
    const juce::Rectangle<int> pane = ht.getScreenBounds();
    for (int y = pane.getY(); y < pane.getY() + 20; ++y)
        for (int x = pane.getX(); x < pane.getX() + 120; ++x) {
            const juce::Colour c = screenColour({x, y});
            blueInk += c.getBlue() > 180 && c.getRed() < 100 && c.getGreen() < 100;
        }
    EXPECT_GT(blueInk, 10);

    // All ten attributes: 12 rows make the tallest list.
    setText("pack 1 @");
    EXPECT_EQ(p->getMarkedCount(), 10);
    EXPECT_EQ(contentBounds().getHeight(), 267);

    // A size the user gives the window is kept for later lists.
    p->setSize(420, 320);
    setText("pack 1 @c");
    EXPECT_EQ(contentBounds().getWidth(), 420);
    EXPECT_EQ(contentBounds().getHeight(), 300);
}

} // namespace

namespace {

TEST_F(AutoCompletionScreen, ShowingAtOnceIsForUnlockedViewsAndMovingOrLosingFocusCloses)
{
    beginEdit();
    kiv::BoxComponent *b = h.componentOf("obj");
    editor()->setText("pri", false);
    editor()->moveCaretToEnd();
    b->showAutocompletion();
    h.pump(40);
    EXPECT_FALSE(popup()->listBoxVisible()) << "a locked view asks for nothing";
    h.canvas->endEditBox();

    reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
    h.canvas->patcherviewnotify_locked();
    b = h.componentOf("obj");
    ASSERT_NE(b, nullptr);
    b->getTextComponent()->setEditWhenUnlocked(true); // as object boxes are made
    beginEdit();
    editor()->setText("pri", false);
    editor()->moveCaretToEnd();
    b->showAutocompletion();
    h.pump(40);
    ASSERT_TRUE(popup()->listBoxVisible());
    EXPECT_EQ(names().size(), 6u);

    // The window holding the editor moves: the list closes.
    h.holder->setTopLeftPosition(h.holder->getX() + 30, h.holder->getY() + 10);
    h.pump(40);
    EXPECT_FALSE(popup()->listBoxVisible());
    EXPECT_FALSE(popup()->isOnDesktop());

    // So it does when the editor loses the keyboard focus.
    b->showAutocompletion();
    h.pump(40);
    ASSERT_TRUE(popup()->listBoxVisible());
    editor()->giveAwayKeyboardFocus();
    h.pump(40);
    EXPECT_FALSE(popup()->listBoxVisible());
}

} // namespace

} // namespace KIV_TEST_UNIT
