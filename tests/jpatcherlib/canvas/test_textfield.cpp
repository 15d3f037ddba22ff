// The textfield object of text-bearing boxes: the text buffer, change reports,
// attribute notifications, layout measuring and its cache, and painting.
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/jpatcherview.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jtextfield.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/textmeasure.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/jbox_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "kiv/jpatcherquery.h"

namespace KIV_TEST_UNIT {

namespace {

symbol *K(const char *s) { return gensym(s); }
using kiv::objsys::as_method;

// The box struct comes first, so one pointer serves as TfBox, t_jbox and t_object through the
// casts used here. A new field must go after b.
struct TfBox {
    t_jbox b;
    std::vector<std::string> *heard; // "textchanged" sent to the box itself
};

// heard gets its null before jbox_ready, because tfbox_textchanged tests the pointer and SetUp
// sets it only once the finished box has been returned. A null result from newBox is passed on
// before anything is written.
void *tfbox_new(symbol *s, long argc, t_atom *argv)
{
    auto *x = reinterpret_cast<TfBox *>(jboxprobe::newBox(s, JBOX_TEXTFIELD | JBOX_FONTATTR, argc, argv));
    if (!x)
        return nullptr;
    x->heard = nullptr;
    jbox_ready(&x->b);
    return x;
}
void tfbox_free(TfBox *x) { jbox_free(&x->b); }
void tfbox_textchanged(TfBox *x)
{
    if (x->heard)
        x->heard->push_back("box:textchanged");
}

// A view: its lock as an attribute; it records the box notifications it hears.
struct TfView {
    t_object ob;
    void *obex;
    char locked;
    std::vector<std::string> *heard;
};
// The first atom names the notification and is the part that is kept; further atoms are ignored.
// An empty argument list, or a view without a log, records nothing.
void tfview_boxnotify(TfView *v, symbol *, long ac, t_atom *av)
{
    if (v->heard && ac >= 1)
        v->heard->push_back(atom_getsym(av)->name);
}

// The static local runs the lambda on the first call, so the class is built and registered once,
// and later calls get the same pointer. SetUp can therefore call this for each test.
t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("tftest_view", nullptr, nullptr, sizeof(TfView), nullptr, 0, 0);
        class_obexoffset_set(k, offsetof(TfView, obex));
        class_addmethod(k, as_method(tfview_boxnotify), "boxnotify", A_GIMME, 0);
        class_addattr(k, attr_offset_new("locked", K("char"), 0, nullptr, nullptr, offsetof(TfView, locked)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// The fixture joins one patcher, one hand-made view and one box. View and box write to the same
// heard vector, and the "box:" prefix tells the box's own message from the view's notification.
class Textfield : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The object and attribute systems are set up before the classes that use them, and the
        // textfield class before the box class that carries a text field.
        obex_init();
        attr_init();
        jpatcher_initclass();
        textfield_initclass();
        t_class *c = class_new("tftest_box", as_method(tfbox_new), as_method(tfbox_free), sizeof(TfBox), nullptr,
                               A_GIMME, 0);
        jbox_initclass(c, JBOX_TEXTFIELD | JBOX_FONTATTR);
        class_addmethod(c, as_method(tfbox_textchanged), "textchanged", A_CANT, 0);
        class_register(CLASS_BOX, c);
        viewClass();
    }
    void SetUp() override
    {
        patcher = jpatcher_new(K("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        jpatcher_pop(patcher, 0);
        view = static_cast<TfView *>(object_alloc(viewClass()));
        ASSERT_NE(view, nullptr);
        view->locked = 1;
        view->heard = &heard;
        // The view is put into the patcher's view list by hand. That is how box notifications
        // reach tfview_boxnotify without a real patcher view.
        linklist_append(reinterpret_cast<t_jpatcher *>(patcher)->viewlist, view);
        box = reinterpret_cast<TfBox *>(
            jboxprobe::boxIn(patcher, "tftest_box", jboxprobe::J(R"({"patching_rect":[10,20,100,22]})")));
        ASSERT_NE(box, nullptr);
        box->heard = &heard;
        tf = jbox_get_textfield(&box->b.b_ob);
        ASSERT_NE(tf, nullptr);
        // Drops whatever was logged while the box was being made, so that each test counts from an
        // empty log.
        heard.clear();
    }
    void TearDown() override
    {
        // The view leaves the list before it is freed; otherwise the patcher, freed last, would
        // still hold a pointer to freed memory. Chucking only unlinks the view, so object_free is
        // still needed.
        linklist_chuckobject(reinterpret_cast<t_jpatcher *>(patcher)->viewlist, view);
        object_free(view);
        jboxprobe::freePatcher(patcher);
    }
    // Compares whole strings, so counting "textchanged" does not also count "box:textchanged".
    long count(const char *msg) const
    {
        long n = 0;
        for (const std::string &s : heard)
            n += s == msg;
        return n;
    }
    // textfield_getptr also empties the layout cache, so calling this between two measurements
    // makes the second one measure again.
    std::string text() const { return textfield_getptr(tf); }
    // The capacity counts text bytes without the terminating zero: a text of 40 characters fits a
    // capacity of 40. The -1 stays if the call fails to fill it in.
    long capacity() const
    {
        char *p = nullptr;
        long cap = -1;
        textfield_gettextptr(tf, &p, &cap);
        return cap;
    }

    t_object *patcher = nullptr;
    TfView *view = nullptr;
    TfBox *box = nullptr;
    t_object *tf = nullptr;
    std::vector<std::string> heard;
};

TEST_F(Textfield, BufferGrowsToTheTextAndSameTextChangesNothing)
{
    EXPECT_EQ(text(), "");
    EXPECT_EQ(capacity(), 31);
    const std::string forty(40, 'x');
    EXPECT_EQ(textfield_settext(tf, forty.c_str()), 0);
    EXPECT_EQ(text(), forty);
    EXPECT_EQ(capacity(), 40);
    // One change: the views' box notification and the box's own message.
    EXPECT_EQ(count("textchanged"), 1);
    EXPECT_EQ(count("box:textchanged"), 1);

    heard.clear();
    // Setting the same text still answers 0 for success, but neither the view nor the box is told.
    EXPECT_EQ(textfield_settext(tf, forty.c_str()), 0);
    EXPECT_TRUE(heard.empty());
    // A null text is refused with -1, which is distinct from the empty string, a valid text.
    EXPECT_EQ(textfield_settext(tf, nullptr), -1);
    // The message forms answer the same.
    EXPECT_EQ(reinterpret_cast<long>(object_method(tf, K("settext"), "abc")), 0);
    EXPECT_EQ(static_cast<const char *>(object_method(tf, K("getptr"))), std::string("abc"));
    // Asking for neither the pointer nor the capacity is an error, although either one alone may
    // be null, as in the caching test.
    EXPECT_EQ(textfield_gettextptr(tf, nullptr, nullptr), -1);
}

TEST_F(Textfield, AppendAndPrependKeepTheOldTextAndReportOnce)
{
    textfield_settext(tf, "middle");
    heard.clear();
    EXPECT_EQ(textfield_appendtext(tf, " end"), 0);
    EXPECT_EQ(count("textchanged"), 1);
    EXPECT_EQ(textfield_prependtext(tf, "start "), 0);
    EXPECT_EQ(count("textchanged"), 2);
    EXPECT_EQ(text(), "start middle end");
    // Growing past the capacity keeps both parts.
    const std::string tail(50, 'z');
    // The text so far has 16 characters, so 50 more make 66, well past the starting capacity of
    // 31.
    EXPECT_EQ(textfield_appendtext(tf, tail.c_str()), 0);
    EXPECT_EQ(text(), "start middle end" + tail);
    EXPECT_GE(capacity(), long(text().size()));
    // The text field's own text, added to itself as the buffer grows.
    const std::string twenty = "0123456789abcdefghij";
    // Cutting the capacity to 20 makes the next text fill the buffer exactly, so the append must
    // grow it while its source points into that same buffer. The source has to survive the move.
    textfield_resizetextbuffer(tf, 20);
    textfield_settext(tf, twenty.c_str());
    EXPECT_EQ(textfield_appendtext(tf, textfield_getptr(tf)), 0);
    // After the append the text is the twenty characters twice, 40 in all. Offset 30 is the tenth
    // character of the second copy, so the source is "abcdefghij" and the result has 50
    // characters.
    EXPECT_EQ(textfield_prependtext(tf, textfield_getptr(tf) + 30), 0);
    EXPECT_EQ(text(), "abcdefghij" + twenty + twenty);
}

TEST_F(Textfield, ShrinkingTheBufferCutsTheTextOnACharacterAndTerminatesIt)
{
    // "aé" then "€": 1 + 2 + 3 bytes.
    textfield_settext(tf, "a\xC3\xA9\xE2\x82\xAC tail");
    struct Case {
        long capacity;
        const char *left;
    };
    // The rows run in order on one field, each cutting what the last one left. The text starts at
    // 11 bytes. At capacity 5 the euro sign would end at byte 6, so only the first 3 bytes stay;
    // at 2 the accented letter would end at byte 3, so only "a" stays.
    const Case cases[] = {
        {10, "a\xC3\xA9\xE2\x82\xAC tai"}, // plain cut
        {5, "a\xC3\xA9"},                // the euro sign does not fit whole
        {2, "a"},                        // nor does the e acute
        {0, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(textfield_resizetextbuffer(tf, c.capacity), 0);
        char *p = nullptr;
        long cap = -1;
        ASSERT_EQ(textfield_gettextptr(tf, &p, &cap), 0);
        EXPECT_EQ(cap, c.capacity);
        EXPECT_LE(std::strlen(p), size_t(c.capacity));
        EXPECT_STREQ(p, c.left) << "capacity " << c.capacity;
    }
    // Growing again keeps what is there.
    EXPECT_EQ(textfield_resizetextbuffer(tf, 64), 0);
    EXPECT_EQ(text(), "");
    // A negative capacity and a null text field are both refused with -1.
    EXPECT_EQ(textfield_resizetextbuffer(tf, -1), -1);
    EXPECT_EQ(textfield_resizetextbuffer(nullptr, 4), -1);
}

TEST_F(Textfield, AttributeChangesTellTheViewsOnlyWhenReadyAndNamed)
{
    const double red[4] = {1, 0, 0, 1};
    object_attr_setdouble_array(tf, K("textcolor"), 4, red);
    // The notification carries the attribute's own name, which is what the log is searched for.
    EXPECT_EQ(count("textcolor"), 1);
    object_attr_setchar(tf, K("wordwrap"), 0);
    EXPECT_EQ(count("wordwrap"), 1);
    object_attr_setchar(tf, K("dontsave"), 1);
    object_attr_setchar(tf, K("isediting"), 1);
    // These two attributes change without telling the views.
    EXPECT_EQ(count("dontsave") + count("isediting"), 0);

    // Not ready: nothing is sent.
    object_attr_setchar(tf, K("ready"), 0);
    // Cleared after ready is switched off, so anything that switch itself sends does not count
    // against the silence checked below.
    heard.clear();
    object_attr_setdouble_array(tf, K("textcolor"), 4, red);
    textfield_settext(tf, "quiet");
    EXPECT_TRUE(heard.empty());
}

TEST_F(Textfield, ANewTextFieldNeedsItsOwnerAndTakesTheSavedText)
{
    // Captures the posted messages, since the refusal shows in two ways: a null object and a
    // posted explanation.
    kivtest::PostCapture cap;
    EXPECT_EQ(object_new_typed(CLASS_NOBOX, K("textfield"), 0, nullptr), nullptr);
    bool posted = false;
    for (const std::string &t : cap.texts())
        posted = posted || t.find("textfield_new: first parameter needs to be the owner.") != std::string::npos;
    EXPECT_TRUE(posted);

    t_dictionary *d = dictionary_new();
    dictionary_appendstring(d, K("text"), "saved text");
    t_atom av[2];
    // The owner goes first and the dictionary with the saved text second. This makes another text
    // field for the same box, apart from the box's own, so the test frees it itself.
    atom_setobj(av, &box->b.b_ob);
    atom_setobj(av + 1, d);
    auto *other = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, K("textfield"), 2, av));
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(textfield_getptr(other), "saved text");
    EXPECT_EQ(object_attr_getobj(other, K("owner")), &box->b.b_ob);
    // The owner is set by the program, never by a message.
    t_atom none;
    atom_setobj(&none, nullptr);
    // The message's result is not looked at; what counts is that the owner read back afterwards is
    // still the box.
    object_method_typed(other, K("owner"), 1, &none, nullptr);
    EXPECT_EQ(object_attr_getobj(other, K("owner")), &box->b.b_ob);

    t_dictionary *out = dictionary_new();
    textfield_appendtodictionary(other, out);
    const char *saved = nullptr;
    EXPECT_EQ(dictionary_getstring(out, K("text"), &saved), KERNEL_ERR_NONE);
    // Compared before out is freed, as the string is read from that dictionary.
    EXPECT_STREQ(saved, "saved text");
    object_free(out);
    object_free(other);
    object_free(d);
}

TEST_F(Textfield, EditViewMarksTheFieldAsEditing)
{
    textfield_seteditview(tf, &view->ob);
    EXPECT_EQ(object_attr_getchar(tf, K("isediting")), 1);
    EXPECT_EQ(object_attr_getobj(tf, K("editview")), &view->ob);
    // A null view ends the editing state, so isediting follows the edit view in both directions.
    textfield_seteditview(tf, nullptr);
    EXPECT_EQ(object_attr_getchar(tf, K("isediting")), 0);
}

// Without the GUI library's fonts the measurer's deterministic layout answers
// (6 units a character, 16 a line at 12 points, margins 4 3 4 3).
TEST_F(Textfield, LayoutWithoutFontsFollowsTheMeasurer)
{
    struct Case {
        const char *text;
        char wordwrap, editing;
        double width;
        long lines;
        double laidWidth, height;
    };
    // In the second row a width of 32 less 8 for the side margins leaves 24, room for 4 characters
    // of 6, so each word takes a line. Two lines of 16 plus 6 for the top and bottom margins give
    // 38.
    const Case cases[] = {
        {"abc", 1, 0, 100, 1, 3 * 6 + 8, 22},
        {"aaaa bbbb", 1, 0, 32, 2, 4 * 6 + 8, 38},
        {"aaaa bbbb", 0, 0, 32, 1, 9 * 6 + 8, 22}, // no wrapping: the width does not matter
        {"ab\n", 1, 1, 100, 2, 2 * 6 + 8, 38},     // while editing the empty last line counts
    };
    for (const Case &c : cases) {
        textfield_settext(tf, c.text);
        object_attr_setchar(tf, K("wordwrap"), c.wordwrap);
        object_attr_setchar(tf, K("isediting"), c.editing);
        // Width and height go both ways: the wrap width goes in and the laid-out size comes back,
        // so they are set afresh for each row.
        double w = c.width, h = 22, minw = 0, minh = 0;
        long lines = -1;
        textfield_getlayoutinfo(tf, 1, &w, &h, &lines, &minw, &minh);
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_DOUBLE_EQ(w, c.laidWidth) << c.text;
        EXPECT_DOUBLE_EQ(h, c.height) << c.text;
        // The smallest size is the same in each row: one character and the side margins, 6 + 8, by
        // one line and its margins, 16 + 6.
        EXPECT_DOUBLE_EQ(minw, 14);
        EXPECT_DOUBLE_EQ(minh, 22);
    }
}

// With the fonts, a measurement with the same font, include flag and wrap
// width is answered from the cache until the text pointer is handed out.
TEST_F(Textfield, LayoutWithFontsIsCachedPerFontAndWrapWidth)
{
    // This switch outlives the test, so it is turned back at the end; the layout test above relies
    // on the measurer without fonts.
    textmeasure_usefonts(1);
    textfield_settext(tf, "abc");
    char *p = nullptr;
    // The pointer is fetched before the first measurement, because handing it out empties the
    // cache. Later writes through it go unnoticed by the text field.
    textfield_gettextptr(tf, &p, nullptr);
    // Passes the width in as the wrap width and returns the laid-out width that replaces it.
    auto measure = [&](double width, long *lines = nullptr) {
        double w = width, h = 22;
        textfield_getlayoutinfo(tf, 1, &w, &h, lines, nullptr, nullptr);
        return w;
    };
    const double three = measure(200);
    EXPECT_GT(three, 8);
    // Changed in place behind the cache's back: the cache still answers.
    std::strcpy(p, "abcabcabc");
    // The buffer now holds nine characters, yet the width of three comes back, which shows that
    // the cached result was used.
    EXPECT_DOUBLE_EQ(measure(200), three);
    // A new wrap width measures again.
    const double nine = measure(300);
    EXPECT_GT(nine, three);
    // Without wrapping the width given does not matter.
    object_attr_setchar(tf, K("wordwrap"), 0);
    long lines = 0;
    const double unwrapped = measure(40, &lines);
    EXPECT_EQ(lines, 1);
    EXPECT_DOUBLE_EQ(measure(500), unwrapped);
    // Handing out the text empties the cache.
    std::strcpy(p, "a");
    EXPECT_DOUBLE_EQ(measure(500), unwrapped);
    textfield_getptr(tf);
    // The one-letter text is measured only now. The same call two lines earlier still gave the old
    // width, so it was textfield_getptr that emptied the cache.
    EXPECT_LT(measure(500), unwrapped);
    textmeasure_usefonts(0);
    // Deletes the JUCE objects registered for deletion at shutdown, so none that the font work
    // made are left over.
    juce::DeletedAtShutdown::deleteAll();
}

// Paints the text field of the box into an image through the view's context.
juce::Image paintText(t_object *tf, t_object *view)
{
    juce::Image img(juce::Image::ARGB, 100, 22, true);
    {
        // The inner block ends the drawing context before the image is returned to be read pixel
        // by pixel.
        juce::Graphics gr(img);
        gr.fillAll(juce::Colours::white);
        t_jgraphics *g = jgraphics_create_internal(gr, juce::AffineTransform(), 100, 22);
        patcherview_set_jgraphics(view, g);
        textfield_paint(tf, view);
        // The view lets go of the context before it is destroyed, so it never holds a dead
        // pointer. The context in turn goes before the juce::Graphics it was made from.
        patcherview_set_jgraphics(view, nullptr);
        jgraphics_destroy(g);
    }
    return img;
}

// Dark pixels, and pixels near the grey of the empty text.
void inkOf(const juce::Image &img, int &dark, int &grey)
{
    dark = grey = 0;
    for (int y = 0; y < img.getHeight(); y++)
        for (int x = 0; x < img.getWidth(); x++) {
            const juce::Colour c = img.getPixelAt(x, y);
            const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
            // Both tests rely on the white ground from paintText. Grey means three equal channels
            // from 120 to 136, so (128, 128, 128) counts, while the paler edges of smoothed grey
            // letters count as neither.
            if (r < 60 && g < 60 && b < 60)
                dark++;
            else if (r == g && g == b && r >= 120 && r <= 136)
                grey++;
        }
}

TEST_F(Textfield, PaintDrawsTheTextOrTheEmptyTextInGreyButNotInTheEditView)
{
    int dark = 0, grey = 0;
    textfield_settext(tf, "WWWW");
    inkOf(paintText(tf, &view->ob), dark, grey);
    EXPECT_GT(dark, 20);

    textfield_settext(tf, "");
    textfield_set_emptytext(tf, K("WWWW"));
    inkOf(paintText(tf, &view->ob), dark, grey);
    // No dark pixels shows that the empty text is not drawn in the normal text colour. The grey
    // threshold is low because only pixels close to the full grey are counted.
    EXPECT_EQ(dark, 0);
    EXPECT_GT(grey, 5);

    textfield_settext(tf, "WWWW");
    textfield_seteditview(tf, &view->ob);
    inkOf(paintText(tf, &view->ob), dark, grey);
    EXPECT_EQ(dark, 0);
    // Takes the view out of the field again before TearDown frees that view.
    textfield_seteditview(tf, nullptr);
    juce::DeletedAtShutdown::deleteAll();
}

} // namespace

// Object boxes with text fields (as in a run with a GUI): the field holds the
// box's text, and the model's readers of it get the text.
namespace {

TEST(TextfieldObjectBox, TheFieldHoldsTheBoxTextAndTheModelReadsIt)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    patcherprobe::Probe<3301>::registerAs("tfobj_add", "tfobj_rec");
    // The textfield class must be registered before the load, which makes the boxes whose fields
    // are read below.
    textfield_initclass();
    patcherprobe::Patchers patchers;
    t_object *p = patchers.load(
        R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"tfobj_add 1",)"
        R"("patching_rect":[10,10,80,22]}},{"box":{"kivclass":"newobj","id":"obj-2","text":"",)"
        R"("patching_rect":[10,50,80,22]}}]}})");
    ASSERT_NE(p, nullptr);
    t_object *add = nullptr, *empty = nullptr;
    // Whatever is not "obj-1" lands in empty, which works because the patcher above holds just two
    // boxes.
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        (jbox_get_id(b) == K("obj-1") ? add : empty) = b;
    ASSERT_NE(add, nullptr);
    ASSERT_NE(empty, nullptr);
    t_object *tf = jbox_get_textfield(add);
    ASSERT_NE(tf, nullptr);
    EXPECT_STREQ(textfield_getptr(tf), "tfobj_add 1");

    EXPECT_EQ(jbox_is_empty_newobj(add), 0);
    EXPECT_EQ(jbox_is_empty_newobj(empty), 1);
    char name[64] = "";
    // The help name is the object's name alone: the argument "1" in the box text is left out.
    jbox_get_helpname_for_namespace(add, K("other"), name, sizeof name);
    EXPECT_STREQ(name, "tfobj_add");

    long boxes = 0, patcherCount = 0;
    t_atom *ids = nullptr, *counts = nullptr;
    // The search text starts inside the object name and runs on into the argument, so it matches
    // only if the whole box text is searched as one string.
    ASSERT_EQ(jpatcher_find(p, "add 1", FIND_TEXT, &boxes, &ids, &patcherCount, &counts), 0);
    EXPECT_EQ(boxes, 1);
    // Both arrays are handed over by jpatcher_find, and the caller has to free them.
    sysmem_freeptr(ids);
    sysmem_freeptr(counts);
    patchers.freeAll();
}

} // namespace

} // namespace KIV_TEST_UNIT
