// Box geometry: text measuring, size rules, presentation membership, text
// fitting, font changes, views and hit testing. Text is measured by the
// deterministic measurer: at 12 points a character is 6 wide and a line 16
// high, with margins 4, 3, 4, 3 (one line of text: 22 high).
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/textmeasure.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/jbox_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks the text measurer directly, then box geometry through a shared fixture. One constructor
// serves several small box classes, registered once for the suite, whose flags and default
// rectangles decide which sizing rule applies. A test builds a box from JSON inside a fresh
// patcher, usually clears its layout-pending bit so the size rules take effect, drives it through
// the jbox calls or attributes, and reads the rectangles back. A small view in the patcher's view
// list supplies the locked and presentation state and logs what it is told, so tests can count
// notifications. Expected numbers rest on the deterministic measurer, so a test that switches to
// real fonts must switch back.
symbol *K(const char *s) { return gensym(s); }
using kiv::objsys::as_method;

using jboxprobe::J;

// ---- Text measuring ----

TEST(TextMeasure, LayoutWrapsWordsBreaksLongWordsAndCountsLines)
{
    // The expected sizes follow from the margins: laidWidth is the longest line times 6 plus 4 +
    // 4, and height is the line count times 16 plus 3 + 3. Empty text has no lines, so only the
    // margins remain, 8 by 6. A final newline opens a second, empty line, so "a\n" is 38 high.
    struct Case {
        const char *text;
        double width;
        long lines;
        double laidWidth;
        double height;
    };
    const Case cases[] = {
        {"abc", 100, 1, 3 * 6 + 8, 22},
        {"", 100, 0, 8, 6},
        {"aaaa bbbb", 100, 1, 9 * 6 + 8, 22},
        {"aaaa bbbb", 32, 2, 4 * 6 + 8, 2 * 16 + 6},   // room 24: one word a line
        {"abcdefghij", 38, 2, 5 * 6 + 8, 2 * 16 + 6},  // room 30: five characters a line
        {"a\nb", 100, 2, 6 + 8, 38},
        {"a\r\nb", 100, 2, 6 + 8, 38},
        {"a\n", 100, 2, 6 + 8, 38},
        {"\xC3\xA9\xC3\xA9", 100, 1, 2 * 6 + 8, 22}, // two characters, four bytes
        {"ab   ", 100, 1, 2 * 6 + 8, 22},            // trailing spaces take no width
    };
    // The font argument is 12 points in every case, so one set of per-character numbers covers the
    // table.
    for (const Case &c : cases) {
        t_textmeasure_layout L{};
        textmeasure_layout(c.text, K("Arial"), 12, 0, c.width, nullptr, &L);
        EXPECT_EQ(L.lines, c.lines) << '"' << c.text << "\" at " << c.width;
        EXPECT_DOUBLE_EQ(L.width, c.laidWidth) << '"' << c.text << "\" at " << c.width;
        EXPECT_DOUBLE_EQ(L.height, c.height) << '"' << c.text << "\" at " << c.width;
        // The minimum is one character and one line whatever the text, even when it is empty: 6 +
        // 8 = 14 wide and 16 + 6 = 22 high.
        EXPECT_DOUBLE_EQ(L.minwidth, 14);
        EXPECT_DOUBLE_EQ(L.minheight, 22);
    }
    // A width with no room still puts one character on each line.
    t_textmeasure_layout L{};
    // The margins alone take 8, so a width of 0 leaves less than nothing for text. The layout must
    // still advance one character at a time, or it would never reach the end of "abc".
    textmeasure_layout("abc", K("Arial"), 12, 0, 0, nullptr, &L);
    EXPECT_EQ(L.lines, 3);
}

// The headless half pins exact values, while the font half checks only proportions, because real
// glyph widths depend on the fonts installed on the machine.
TEST(TextMeasure, AliasesHeadlessRatioAndFontMeasurer)
{
    EXPECT_EQ(textmeasure_fontalias(K("Arial")), K("Liberation Sans"));
    // The lower-case spelling resolves as well, and a name without an alias comes back as it was
    // given.
    EXPECT_EQ(textmeasure_fontalias(K("courier new")), K("Liberation Mono"));
    EXPECT_EQ(textmeasure_fontalias(K("Some Face")), K("Some Face"));
    EXPECT_EQ(textmeasure_usingfonts(), 0);
    EXPECT_DOUBLE_EQ(textmeasure_heighttocharheightratio(K("Arial"), 12, 0), 1);
    // The deterministic width scales with the size: a character is half the point size wide, so
    // four characters at 10 points take 4 × 5 = 20.
    EXPECT_DOUBLE_EQ(textmeasure_textwidth("abcd", K("Arial"), 10, 0), 20);

    // The GUI library's fonts: real widths that grow with the text and the size.
    textmeasure_usefonts(1);
    // The results go into locals so that the font measurer can be switched off before anything is
    // checked.
    double w3 = textmeasure_textwidth("abc", K("Arial"), 12, 0);
    double w6 = textmeasure_textwidth("abcabc", K("Arial"), 12, 0);
    double big = textmeasure_textwidth("abc", K("Arial"), 24, 0);
    double lineh = textmeasure_lineheight(K("Arial"), 12, 0);
    // The choice of measurer is global to the process. Left on, it would make the exact numbers in
    // the later tests depend on the machine's fonts.
    textmeasure_usefonts(0);
    // The font caches are process singletons: release them as the GUI's shutdown does.
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_GT(w3, 0);
    // The half-unit tolerance leaves room for kerning and rounding where the two halves of
    // "abcabc" meet.
    EXPECT_NEAR(w6, 2 * w3, 0.5);
    EXPECT_GT(big, 1.5 * w3);
    EXPECT_GT(lineh, 0);
}

// ---- Boxes ----

struct GeomBox {
    t_jbox b;
};

// The answer geombox_hittest gives for any point. It is shared by the whole process, so a test
// that depends on it sets it before each hit test.
long g_hitAnswer = 1;

// Constructor for every class made by makeClass. The class is told apart only by the symbol it was
// created under, so "geomtest_text" must match the name used in SetUpTestSuite for the box to get
// a text field. Returns null when the box cannot be made.
void *geombox_new(symbol *s, long argc, t_atom *argv)
{
    bool text = s == K("geomtest_text");
    auto *x = reinterpret_cast<GeomBox *>(
        jboxprobe::newBox(s, JBOX_BINBUF | JBOX_DRAWFIRSTIN | (text ? JBOX_TEXTFIELD : 0), argc, argv));
    if (!x)
        return nullptr;
    // One inlet added here gives two in all, since the box has its own first inlet. HitTestZones
    // asserts two inlets and two outlets, and the port width in the fit-width test depends on the
    // same counts.
    inlet_new(x, nullptr);
    outlet_new(x, nullptr);
    outlet_new(x, nullptr);
    jbox_ready(&x->b);
    return x;
}
void geombox_free(GeomBox *x) { jbox_free(&x->b); }
long geombox_hittest(GeomBox *, t_object *, double, double) { return g_hitAnswer; }

// Registers a box class built on the shared constructor. classHittest adds a method that lets the
// class refuse a hit, and defaultRect gives the prototype size that boxes without text take when
// fitted. Everything is added to the class before it is registered.
t_class *makeClass(const char *name, long flags, bool classHittest, const char *defaultRect = nullptr)
{
    t_class *c = class_new(name, as_method(geombox_new), as_method(geombox_free), sizeof(GeomBox), nullptr, A_GIMME, 0);
    jbox_initclass(c, flags);
    // The default minimum size every box class has.
    if (!class_attr_get(c, K("patching_size")))
        class_addattr(c, attribute_new("patching_size", K("float64"), 0, nullptr, nullptr));
    // This minimum is what turns a width of 3 or 4 into 10 in the size rule test. The attribute
    // has to exist first, hence the check above.
    class_attr_addattr_parse(c, "patching_size", "min", K("float64"), 0, "10. 10.");
    if (classHittest)
        class_addmethod(c, as_method(geombox_hittest), "hittest", A_CANT, 0);
    if (defaultRect)
        class_attr_addattr_parse(c, "patching_rect", "default", K("float64"), 0, defaultRect);
    class_register(CLASS_BOX, c);
    return c;
}

// A view: its state as attributes; it records the box notifications it hears.
struct TestView {
    t_object ob;
    void *obex;
    char locked;
    char presentation;
    char unlockedinteraction;
    char visible;
    t_rect visiblerect;
    std::vector<std::string> *heard;
};

// Only the first atom is kept, as the notification's name; the other arguments are dropped. An
// empty list, or a view with no vector attached, records nothing.
void view_boxnotify(TestView *v, symbol *, long ac, t_atom *av)
{
    if (v->heard && ac >= 1)
        v->heard->push_back(atom_getsym(av)->name);
}
// Answers the query for the visible canvas, which limits how wide a text box may grow when it is
// fitted for this view.
void view_getvisiblecanvasrect(TestView *v, t_rect *r) { *r = v->visiblerect; }

// The static initialiser runs once, so SetUpTestSuite and each SetUp get the same class and it is
// registered a single time. There is no constructor, which is why views are made with
// object_alloc.
t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("geomtest_view", nullptr, nullptr, sizeof(TestView), nullptr, 0, 0);
        class_obexoffset_set(k, offsetof(TestView, obex));
        class_addmethod(k, as_method(view_boxnotify), "boxnotify", A_GIMME, 0);
        // A_CANT because the argument is a raw t_rect pointer, not atoms that a message could
        // carry.
        class_addmethod(k, as_method(view_getvisiblecanvasrect), "getvisiblecanvasrect", A_CANT, 0);
        // Each attribute reads straight from its char field, so a test can assign view->locked and
        // have code that asks for the attribute see the new value. The declared type must match
        // the field's size.
        for (auto [n, off] : {std::pair{"locked", offsetof(TestView, locked)},
                              std::pair{"presentation", offsetof(TestView, presentation)},
                              std::pair{"unlockedinteraction", offsetof(TestView, unlockedinteraction)},
                              std::pair{"visible", offsetof(TestView, visible)}})
            class_addattr(k, attr_offset_new(n, K("char"), 0, nullptr, nullptr, static_cast<long>(off)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Owns the patcher and the view; each test frees the boxes it makes. Registration happens once per
// suite, while the patcher, view and notification log are new for every test.
class Geometry : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The object and attribute systems and the patcher class come up before the box classes,
        // which register attributes of their own.
        obex_init();
        attr_init();
        jpatcher_initclass();
        makeClass("geomtest_text", JBOX_TEXTFIELD | JBOX_FONTATTR | JBOX_FIXWIDTH | JBOX_DRAWFIRSTIN, false);
        makeClass("geomtest_plain", JBOX_DRAWFIRSTIN, false);
        makeClass("geomtest_hit", JBOX_DRAWFIRSTIN, true);
        // This class is fitted by width but has no text field, so its fitted size comes from the
        // 80 by 30 in its default rectangle.
        makeClass("geomtest_sized", JBOX_DRAWFIRSTIN | JBOX_FIXWIDTH, false, "0. 0. 80. 30.");
        viewClass();
    }
    void SetUp() override
    {
        patcher = jpatcher_new(K("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        jpatcher_pop(patcher, 0);
        view = static_cast<TestView *>(object_alloc(viewClass()));
        ASSERT_NE(view, nullptr);
        view->heard = &heard;
        // The right edge at 100 is the limit used in the arithmetic of the fit-width test.
        view->visiblerect = {0, 0, 100, 100};
        // Joining the patcher's view list is what makes the view hear box notifications.
        linklist_append(P()->viewlist, view);
    }
    void TearDown() override
    {
        // The view leaves the list before it is freed, so the patcher, freed last, does not hold a
        // dangling pointer. Chucking removes the entry without freeing the view.
        linklist_chuckobject(P()->viewlist, view);
        object_free(view);
        object_free(patcher);
    }
    t_jpatcher *P() { return reinterpret_cast<t_jpatcher *>(patcher); }
    t_jbox *make(const char *cls, const char *json)
    {
        return jboxprobe::boxIn(patcher, cls, J(json));
    }
    // What the canvas's first paint does to the layout-pending state.
    static void firstPaint(t_jbox *b) { b->boxstate &= ~JBOX_STATE_LAYOUTPENDING; }
    // Counts exact name matches since heard was last cleared, so "presentation_rect" does not add
    // to the count for "presentation".
    long count(const char *msg)
    {
        long n = 0;
        for (const std::string &s : heard)
            n += s == msg;
        return n;
    }
    t_object *patcher = nullptr;
    TestView *view = nullptr;
    std::vector<std::string> heard;
};

// The loop wrapper makes the four checks a single statement. The rectangle argument is evaluated
// four times, so pass a plain variable or field.
#define EXPECT_RECT(r, X, Y, W, H)                                                                                 \
    do {                                                                                                           \
        EXPECT_DOUBLE_EQ((r).x, X);                                                                                \
        EXPECT_DOUBLE_EQ((r).y, Y);                                                                                \
        EXPECT_DOUBLE_EQ((r).width, W);                                                                            \
        EXPECT_DOUBLE_EQ((r).height, H);                                                                           \
    } while (0)

TEST_F(Geometry, SizeRulesWaitForTheFirstLayoutThenApplyMinimumAndNotifyOnlyChanges)
{
    t_jbox *b = make("geomtest_plain", R"({"patching_rect":[10,20,3,40]})");
    ASSERT_NE(b, nullptr);
    // Saved rectangles stand as they are until the first paint.
    EXPECT_RECT(b->patching_rect, 10, 20, 3, 40);
    // While layout is pending even an explicit change escapes the minimum: 4 is below 10 but is
    // stored as given.
    jbox_setrect(b, K("patching_rect"), 10, 20, 4, 40);
    EXPECT_DOUBLE_EQ(b->patching_rect.width, 4);

    firstPaint(b);
    heard.clear();
    // The arguments equal the stored rectangle, but the minimum now applies, so the width goes
    // from 4 to 10 and counts as a change.
    jbox_setrect(b, K("patching_rect"), 10, 20, 4, 40);
    EXPECT_RECT(b->patching_rect, 10, 20, 10, 40); // the class's minimum size
    EXPECT_EQ(count("patching_rect"), 1);
    jbox_setrect(b, K("patching_rect"), 10, 20, 10, 40);
    EXPECT_EQ(count("patching_rect"), 1) << "setting the current value notifies nothing";

    // The attribute goes through the same rules.
    t_atom av[4];
    // Width and height of 5 are both below the minimum and become 10, while the position 1, 2 is
    // taken as given.
    atom_setfloat(av, 1), atom_setfloat(av + 1, 2), atom_setfloat(av + 2, 5), atom_setfloat(av + 3, 5);
    object_attr_setvalueof(b, K("patching_rect"), 4, av);
    EXPECT_RECT(b->patching_rect, 1, 2, 10, 10);
    EXPECT_EQ(count("patching_rect"), 2);

    // Other names do nothing; an empty presentation rectangle out of presentation is accepted.
    jbox_setrect(b, K("rect"), 0, 0, 1, 1);
    jbox_setrect(b, K("presentation_rect"), 0, 0, 0, 0);
    EXPECT_RECT(b->presentation_rect, 0, 0, 0, 0);
    t_rect r{};
    jbox_getrect(b, K("patching_rect"), &r);
    EXPECT_RECT(r, 1, 2, 10, 10);
    object_free(b);
}

TEST_F(Geometry, TextBoxesTakeTheHeightOfTheirText)
{
    t_jbox *b = make("geomtest_text", R"({"patching_rect":[0,0,100,5],"text":"abc"})");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(jbox_hastextfield(b));
    EXPECT_DOUBLE_EQ(b->patching_rect.height, 5) << "until its first paint";
    firstPaint(b);
    // Applies the size rules to the rectangle already stored, without a new one being set: one
    // line of text makes 5 into 16 + 6 = 22.
    jbox_validaterects(b);
    EXPECT_RECT(b->patching_rect, 0, 0, 100, 22);
    // A requested height is overridden by the text: 200 falls back to 22.
    jbox_setrect(b, K("patching_rect"), 0, 0, 100, 200);
    EXPECT_DOUBLE_EQ(b->patching_rect.height, 22);
    // Too narrow for one character: widened to it.
    jbox_setrect(b, K("patching_rect"), 0, 0, 12, 22);
    EXPECT_DOUBLE_EQ(b->patching_rect.width, 14);
    // growboth lets the height be anything.
    b->growboth = 1;
    jbox_setrect(b, K("patching_rect"), 0, 0, 100, 200);
    EXPECT_DOUBLE_EQ(b->patching_rect.height, 200);
    object_free(b);

    t_jbox *plain = make("geomtest_plain", R"({"patching_rect":[0,0,100,200]})");
    EXPECT_FALSE(jbox_hastextfield(plain));
    object_free(plain);
}

TEST_F(Geometry, PresentationJoinCopiesThePatchingRectangleAndLeaveEmptiesIt)
{
    t_jbox *b = make("geomtest_plain", R"({"patching_rect":[10,20,100,22]})");
    firstPaint(b);
    heard.clear();
    // Joining through the attribute copies the rectangle; assigning the field directly, as other
    // tests do, would skip that step.
    object_attr_setlong(b, K("presentation"), 1);
    EXPECT_EQ(b->presentation, 1);
    EXPECT_RECT(b->presentation_rect, 10, 20, 100, 22);
    object_attr_setlong(b, K("presentation"), 5);
    EXPECT_EQ(b->presentation, 1) << "normalised";
    EXPECT_EQ(count("presentation"), 1) << "no change, no notification";
    // Moves the box away from its patching position, so the check after leaving shows that the
    // rectangle was emptied and not merely left as the copy.
    jbox_setrect(b, K("presentation_rect"), 50, 60, 70, 30);
    object_attr_setlong(b, K("presentation"), 0);
    EXPECT_EQ(b->presentation, 0);
    EXPECT_RECT(b->presentation_rect, 0, 0, 0, 0);
    EXPECT_EQ(count("presentation"), 2);
    object_free(b);

    // A saved box: "presentation" then its saved rectangle.
    t_jbox *s = make("geomtest_plain",
                     R"({"patching_rect":[10,20,100,22],"presentation":1,"presentation_rect":[1,2,30,40]})");
    // The saved rectangle must win over the copy made on joining, which would have given 10, 20,
    // 100, 22.
    EXPECT_RECT(s->presentation_rect, 1, 2, 30, 40);
    object_free(s);
}

TEST_F(Geometry, FixWidthFitsTheTextThePortsAndTheView)
{
    // 24 characters: 144 wide, 152 with margins, 154 fitted.
    t_jbox *b = make("geomtest_text", R"({"patching_rect":[10,20,50,22],"text":"abcdefghijklmnopqrstuvwx"})");
    firstPaint(b);
    heard.clear();
    // Sent as a typed message with no arguments, so no view limits the width and the text stays on
    // one line.
    object_method_typed(b, K("bfixwidth"), 0, nullptr, nullptr);
    EXPECT_RECT(b->patching_rect, 10, 20, 154, 22);
    EXPECT_EQ(count("textchanged"), 1);

    // In a view, the room ends 5 short of the visible canvas's right edge:
    // 100 - 10 - 5 = 85, 12 characters a line.
    t_atom a;
    atom_setobj(&a, view);
    jbox_bfixwidth(b, K("bfixwidth"), 1, &a);
    // The room of 85 less margins of 8 is 77, which holds 12 characters. They take 72 + 8 + 2 =
    // 82, and the 24 characters fill two lines, 2 × 16 + 6 = 38 high.
    EXPECT_RECT(b->patching_rect, 10, 20, 82, 38);

    // A short text is as wide as its ports need: 2 × 5 + 2 × 9 + 4.5.
    t_jbox *s = make("geomtest_text", R"({"patching_rect":[0,0,100,22],"text":"ab"})");
    firstPaint(s);
    jbox_bfixwidth(s, K("bfixwidth"), 0, nullptr);
    // Two characters would need only 12 + 8 + 2 = 22, so the ports set the width.
    EXPECT_DOUBLE_EQ(s->patching_rect.width, jbox_iowidth(&s->b_ob, nullptr));
    EXPECT_DOUBLE_EQ(s->patching_rect.width, 32.5);

    // Not in presentation with an empty presentation rectangle: nothing.
    t_atom name;
    atom_setsym(&name, K("presentation_rect"));
    jbox_bfixwidth(s, K("bfixwidth"), 1, &name);
    EXPECT_RECT(s->presentation_rect, 0, 0, 0, 0);
    object_free(s);
    object_free(b);
}

TEST_F(Geometry, FixWidthWithoutTextTakesThePrototypeSize)
{
    t_jbox *b = make("geomtest_sized", R"({"patching_rect":[5,6,200,100]})");
    firstPaint(b);
    object_method_typed(b, K("bfixwidth"), 0, nullptr, nullptr);
    // Only the size comes from the prototype; the box keeps its position 5, 6.
    EXPECT_RECT(b->patching_rect, 5, 6, 80, 30);
    // Out of presentation the prototype's presentation rectangle is empty: the patching one is read.
    b->presentation = 1;
    t_atom name;
    atom_setsym(&name, K("presentation_rect"));
    jbox_setrect(b, K("presentation_rect"), 1, 2, 3, 4);
    jbox_set_to_defaultsize(b, K("bfixwidth"), 1, &name);
    EXPECT_RECT(b->presentation_rect, 1, 2, 80, 30);
    object_free(b);
}

TEST_F(Geometry, RelineSearchesForTheLineCountOrRestoresTheWidth)
{
    t_jbox *b = make("geomtest_text", R"({"patching_rect":[0,0,200,22],"text":"aaaa bbbb cccc"})");
    firstPaint(b);
    long lines = 0;
    double ratio = 0;
    jbox_measuretext(b, K("patching_rect"), &lines, &ratio);
    EXPECT_EQ(lines, 1);
    // The ratio is the width the text needs over the width of the box: 14 characters take 14 × 6 +
    // 8 = 92.
    EXPECT_DOUBLE_EQ(ratio, 92.0 / 200.0);

    heard.clear();
    jbox_reline(b, K("patching_rect"), 3);
    // At 62 the room is 54, exactly the nine characters of "aaaa bbbb", which gives two lines. At
    // 60 it is 52, so each word gets its own line.
    EXPECT_RECT(b->patching_rect, 0, 0, 60, 3 * 16 + 6); // the first width, in steps of 2, giving 3 lines
    EXPECT_EQ(count("textchanged"), 1);

    // No width gives 5 lines: the starting width comes back.
    jbox_setrect(b, K("patching_rect"), 0, 0, 200, 22);
    jbox_reline(b, K("patching_rect"), 5);
    EXPECT_DOUBLE_EQ(b->patching_rect.width, 200);

    // Back to 1 line: widen until the text fits.
    jbox_setrect(b, K("patching_rect"), 0, 0, 60, 54);
    jbox_reline(b, K("patching_rect"), 1);
    // All 14 characters fit on one line at 84 + 8 = 92, and the height drops from 54 to 22 with
    // the line count.
    EXPECT_RECT(b->patching_rect, 0, 0, 92, 22);
    object_free(b);
}

TEST_F(Geometry, FontSizeFollowsTheFileVersionAndKeepsTheLineCount)
{
    t_jbox *b = make("geomtest_text", R"({"patching_rect":[0,0,60,54],"text":"aaaa bbbb cccc"})");
    firstPaint(b);
    jbox_validaterects(b);
    long before = 0;
    double ratio = 0;
    jbox_measuretext(b, K("patching_rect"), &before, &ratio);
    // If the starting count were not 3, the comparison after the font change would prove nothing,
    // so the test stops here.
    ASSERT_EQ(before, 3);

    heard.clear();
    object_attr_setfloat(b, K("fontsize"), 24);
    EXPECT_DOUBLE_EQ(b->fontsize, 24);
    long after = 0;
    jbox_measuretext(b, K("patching_rect"), &after, &ratio);
    EXPECT_EQ(after, 3) << "the width is refitted to keep the lines";
    EXPECT_GT(b->patching_rect.width, 60);
    // At 24 points a line is twice as high, 32, while the margins stay at 3 + 3.
    EXPECT_DOUBLE_EQ(b->patching_rect.height, 3 * 32 + 6);
    EXPECT_EQ(count("fontchanged"), 1);

    // An old-format patcher's sizes are converted (no typeface headless: ratio 1).
    P()->fileversion = 0;
    object_attr_setfloat(b, K("fontsize"), 12);
    EXPECT_NEAR(b->fontsize, 16, 1e-9);
    P()->fileversion = 1;
    object_attr_setfloat(b, K("fontsize"), 12);
    EXPECT_DOUBLE_EQ(b->fontsize, 12);

    object_attr_setsym(b, K("fontname"), K("Courier"));
    EXPECT_EQ(b->fontname, K("Courier"));
    object_attr_setlong(b, K("fontface"), 1);
    EXPECT_EQ(b->fontface, 1);

    // Old font numbers: a size above 0 and a known name are taken.
    jbox_bfont(b, 0, 4);
    // The size passed is 0, which is not above 0, so the earlier 12 stays.
    EXPECT_DOUBLE_EQ(b->fontsize, 12);
    object_free(b);
}

TEST_F(Geometry, HitTestZones)
{
    t_jbox *b = make("geomtest_plain", R"({"patching_rect":[100,100,100,22]})");
    t_jbox *h = make("geomtest_hit", R"({"patching_rect":[100,100,100,22]})");
    firstPaint(b);
    ASSERT_EQ(jbox_numinlets(&b->b_ob), 2);
    ASSERT_EQ(jbox_numoutlets(&b->b_ob), 2);
    t_rect in1{}, out0{};
    double radius = 0;
    ASSERT_EQ(jbox_ioplacement(&b->b_ob, nullptr, 1, &in1, &radius, 0), 0);
    ASSERT_EQ(jbox_ioplacement(&b->b_ob, nullptr, 0, &out0, &radius, 1), 0);
    // Port rectangles are relative to the box, so the box's position of 100 is added to get canvas
    // coordinates. The outlet point lies 1 below the drawn port, inside the taller hit area.
    double inX = 100 + in1.x + in1.width / 2, inY = 100 + in1.y;
    double outX = 100 + out0.x + out0.width / 2, outBelow = 100 + out0.y + out0.height + 1;

    struct Case {
        t_jbox *box;
        char locked;
        double x, y;
        long hit; // the class's own answer
        long zone, index;
    };
    // Both boxes cover 100 to 200 across, so 99 and 250 fall outside. Locking the view turns the
    // inlet point into a plain body hit. The plain class has no hittest method, so the hit column
    // matters only for the rows using h.
    const Case cases[] = {
        {b, 0, inX, inY, 1, JBOX_HITTEST_INLET, 1},
        {b, 1, inX, inY, 1, JBOX_HITTEST_BODY, 0},
        {b, 0, outX, outBelow, 1, JBOX_HITTEST_OUTLET, 0}, // the hit rectangle is 2 taller than drawn
        {b, 0, 150, 111, 1, JBOX_HITTEST_BODY, 0},
        {b, 0, 99, 111, 1, JBOX_HITTEST_NONE, 0},
        {h, 1, 150, 111, 0, JBOX_HITTEST_NONE, 0}, // locked: the class decides
        {h, 1, 150, 111, 1, JBOX_HITTEST_BODY, 0},
        {h, 1, 250, 111, 1, JBOX_HITTEST_NONE, 0}, // outside, whatever the class says
    };
    for (const Case &c : cases) {
        view->locked = c.locked;
        g_hitAnswer = c.hit;
        // Starting from -1 makes an output that was left unwritten fail the checks, since 0 is a
        // valid index.
        long zone = -1, index = -1;
        jbox_hittest(c.box, &view->ob, &zone, &index, c.x, c.y);
        EXPECT_EQ(zone, c.zone) << c.x << "," << c.y << " locked " << int(c.locked);
        EXPECT_EQ(index, c.index) << c.x << "," << c.y;
    }
    view->locked = 0;
    long zone = -1, index = -1;
    jbox_hittest(b, nullptr, &zone, &index, inX, inY);
    EXPECT_EQ(zone, JBOX_HITTEST_INLET) << "no view: unlocked patching layout";
    object_free(h);
    object_free(b);
}

TEST_F(Geometry, ViewsContainmentAndRepaintRequests)
{
    t_jbox *b = make("geomtest_plain", R"({"patching_rect":[10,20,100,22],"hidden":1})");
    struct Case {
        char locked, presentation, inPresentation;
        long hidden;
    };
    // The box is marked hidden throughout. That hides it in a locked view only, so it can still be
    // edited when unlocked. A presentation view also hides a box that has not joined presentation.
    for (const Case &c : {Case{0, 0, 0, 0}, Case{1, 0, 0, 1}, Case{0, 1, 0, 1}, Case{0, 1, 1, 0}}) {
        view->locked = c.locked;
        view->presentation = c.presentation;
        b->presentation = c.inPresentation;
        EXPECT_EQ(jbox_hiddenforview(b, &view->ob), c.hidden)
            << int(c.locked) << int(c.presentation) << int(c.inPresentation);
    }
    // The view is still in presentation from the last case, so the next check shows that the view
    // decides which rectangle is used, not the box.
    b->presentation = 0;
    t_object *v = nullptr;
    t_atom a;
    atom_setobj(&a, view);
    EXPECT_EQ(jbox_whichviewrect(b, 1, &a, &v), K("presentation_rect"));
    EXPECT_EQ(v, &view->ob);
    view->presentation = 0;
    EXPECT_EQ(jbox_whichviewrect(b, 1, &a, &v), K("patching_rect"));
    // A symbol names the rectangle directly, with no view involved; with no arguments the patching
    // rectangle is the default.
    atom_setsym(&a, K("presentation_rect"));
    EXPECT_EQ(jbox_whichviewrect(b, 1, &a, &v), K("presentation_rect"));
    EXPECT_EQ(jbox_whichviewrect(b, 0, nullptr, &v), K("patching_rect"));

    // The left and top edges belong to the box and the right edge, 10 + 100 = 110, does not. A
    // rectangle that starts at 110 therefore only touches the box and does not intersect it.
    EXPECT_TRUE(jbox_intersectspt(b, K("patching_rect"), t_pt{10, 20}));
    EXPECT_FALSE(jbox_intersectspt(b, K("patching_rect"), t_pt{110, 20})) << "right edge is outside";
    EXPECT_FALSE(jbox_intersectspt(b, K("rect"), t_pt{10, 20}));
    EXPECT_TRUE(jbox_intersectsrect(b, K("patching_rect"), t_rect{100, 0, 50, 30}));
    EXPECT_FALSE(jbox_intersectsrect(b, K("patching_rect"), t_rect{110, 0, 50, 30}));

    jbox_redraw(b);
    // A full repaint is recorded as 2 and a contents-only one as 1. The later request replaces the
    // value; the two are not combined.
    EXPECT_EQ(b->redrawpending, 2);
    jbox_redrawcontents(b);
    EXPECT_EQ(b->redrawpending, 1) << "the latest request wins";
    // No text field: nothing to update, nothing breaks.
    jbox_updatetextfield(b);
    jbox_updatetextfield_safe(b, 1);
    jbox_settext(b, "x");
    object_free(b);
}

} // namespace

} // namespace KIV_TEST_UNIT
