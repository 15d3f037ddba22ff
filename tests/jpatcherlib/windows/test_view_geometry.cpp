// The view's geometry without a display: the zoom arithmetic, rectangles
// answered by the owner, the canvas or the patcher, the window object asked
// to move, zoom refusal, the scroll bars, fitting a canvas rectangle,
// pictures of the canvas and of a box, and PNG export (through the kiv
// object's message too).
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/files/dialogfolders_internal.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/patcherview_geometry.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/jtextfield.h"
#include "kiv/kivdocs.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using kiv::objsys::as_method;
using kiv::view::geometry::exportZoom;
using kiv::view::geometry::zoomToShow;
// Short form of gensym, used for the attribute, message and class names throughout the tests.
symbol *K(const char *s) { return gensym(s); }
// Comparisons with NaN are false, so a check such as "width <= 0" lets it through; the tests feed
// it in to see that it is refused as well.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The result is the smaller of width fit and height fit, after a shown bar's thickness t is taken
// from the other axis. In the 2.85 row the horizontal bar leaves 300 - 15 = 285 of height, and 285
// / 100 is less than 400 / 100. In the row with t = 20 the bars would give 280 / 290, but without
// them both fits exceed 1, so the answer is exactly 1. Unusable input answers -1.
TEST(ViewGeometryMath, ZoomThatShowsARectangle)
{
    const t_rect span{0, 0, 400, 300};
    struct Case {
        t_rect r;
        double w, h, t;
        bool hbar, vbar;
        double zoom;
        const char *what;
    } cases[] = {
        {{0, 0, 800, 600}, 400, 300, 15, false, false, 0.5, "twice the viewport"},
        {{0, 0, 200, 150}, 400, 300, 15, false, false, 2.0, "half the viewport"},
        {{0, 0, 400, 100}, 400, 300, 15, false, false, 1.0, "the narrower fit wins"},
        {{0, 0, 400, 300}, 400, 300, 15, true, true, 1.0, "covering the span: bars take no room"},
        {{10, 0, 100, 100}, 400, 300, 15, true, false, 2.85, "a horizontal bar takes height"},
        {{10, 10, 390, 290}, 400, 300, 20, true, true, 1.0, "below 1 only because of the bars: exactly 1"},
        {{0, 0, 0, 100}, 400, 300, 15, false, false, -1, "zero width"},
        {{0, 0, 100, -5}, 400, 300, 15, false, false, -1, "negative height"},
        {{0, 0, NaN, 100}, 400, 300, 15, false, false, -1, "width not a number"},
        {{0, 0, 100, 100}, 0, 300, 15, false, false, -1, "a viewport of no width"},
        {{0, 10, 100, 100}, 400, 10, 15, true, false, -1, "the bar leaves no room"},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(zoomToShow(c.r, span, c.w, c.h, c.t, c.hbar, c.vbar), c.zoom, 1e-9) << c.what;
}

// The quotient is dpi / 72 with the fraction dropped, then held to 1..4: 143 gives 1, 144 gives 2,
// 300 gives 4, and 7200 would be 100 but stays at 4. Zero and negative resolutions end at 1.
TEST(ViewGeometryMath, ExportZoomIsTheWholeQuotientWithinOneToFour)
{
    const std::pair<long, int> cases[] = {{72, 1}, {96, 1}, {143, 1}, {144, 2}, {150, 2},
                                          {300, 4}, {7200, 4}, {0, 1}, {-72, 1}, {36, 1}};
    for (auto [dpi, zoom] : cases)
        EXPECT_EQ(exportZoom(dpi), zoom) << dpi;
}

// ---- a view without a display ----

// The owner and the window object record what they are asked; the owner
// answers the rectangle questions only when told to.
struct Recorder {
    // The object header must stay the first member, because the same memory is handled both as a
    // t_object and as a Recorder.
    t_object ob;
    t_object *view;
};
// Shared by the recorder methods and the tests: the methods append to lines, and a test sets
// ownerAnswers to choose whether the owner takes a request or passes it on.
struct Log {
    std::vector<std::string> lines;
    bool ownerAnswers = false;
    // Differs from the 10 20 400 300 that makeView gives the patcher, so a test can tell from the
    // numbers who answered.
    t_rect ownerRect{1, 2, 3, 4};
};
// The recorder methods are plain functions with no link to the fixture, so the log is one static
// object. SetUp assigns a new Log to it, which keeps lines and the ownerAnswers switch from
// reaching the next test.
Log &heard()
{
    static Log log;
    return log;
}
// %g drops trailing zeros, so 60.0 is logged as "60" and 50.5 as "50.5". The strings expected in
// the placing test depend on this form.
std::string text(const char *what, const t_rect *r)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s %g %g %g %g", what, r->x, r->y, r->width, r->height);
    return buf;
}

// A null result means "not answered" and leaves r alone; the non-null -1 means r was filled. It is
// registered for both getrect and getwindowrect, so both questions get the same rectangle.
void *ownerGetrect(Recorder *, t_rect *r)
{
    if (!heard().ownerAnswers)
        return nullptr;
    *r = heard().ownerRect;
    return reinterpret_cast<void *>(intptr_t(-1));
}
// The request is logged before the answer is decided, so a refusing owner still leaves a trace
// that it was asked.
void *ownerSetrect(Recorder *, t_rect *r)
{
    heard().lines.push_back(text("owner setrect", r));
    return heard().ownerAnswers ? reinterpret_cast<void *>(intptr_t(-1)) : nullptr;
}
void *ownerSetwindowrect(Recorder *, t_rect *r)
{
    heard().lines.push_back(text("owner setwindowrect", r));
    return heard().ownerAnswers ? reinterpret_cast<void *>(intptr_t(-1)) : nullptr;
}
// Unlike the owner, the window object accepts each request. Placing by "rect" and by "windowrect"
// both arrive here, so both are logged as "wind setrect".
void *windSetrect(Recorder *, t_rect *r)
{
    heard().lines.push_back(text("wind setrect", r));
    return reinterpret_cast<void *>(intptr_t(-1));
}
// Declared ahead because the two need each other: recorderClass takes the address of windNew, and
// windNew allocates from the class recorderClass makes.
void *windNew(symbol *, long ac, t_atom *av);

// Only the window class gets a constructor, since the view creates its window object from a class
// name. Owners are allocated directly in makeOwner and need none.
t_class *recorderClass(const char *name, bool wind)
{
    t_class *c = class_new(name, wind ? as_method(windNew) : nullptr, nullptr, sizeof(Recorder), nullptr,
                           A_GIMME, 0);
    if (wind) {
        class_addmethod(c, as_method(windSetrect), "setrect", A_CANT, 0);
    } else {
        class_addmethod(c, as_method(ownerGetrect), "getrect", A_CANT, 0);
        class_addmethod(c, as_method(ownerGetrect), "getwindowrect", A_CANT, 0);
        class_addmethod(c, as_method(ownerSetrect), "setrect", A_CANT, 0);
        class_addmethod(c, as_method(ownerSetwindowrect), "setwindowrect", A_CANT, 0);
    }
    class_register(CLASS_NOBOX, c);
    return c;
}
// The local static registers the class on the first call and hands back the same one afterwards.
// SetUpTestSuite makes that first call, so the name can be looked up before a view asks for it.
t_class *windClass()
{
    static t_class *c = recorderClass("geomtest_wind", true);
    return c;
}
t_class *ownerClass()
{
    static t_class *c = recorderClass("geomtest_owner", false);
    return c;
}
// The first atom, if there is one, is taken as the view. A failed allocation is returned as null
// without touching the field.
void *windNew(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<Recorder *>(object_alloc(windClass()));
    if (x)
        x->view = ac > 0 ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    return x;
}

// A stand-in for the kiv object carrying its document messages.
t_object *hostObject()
{
    // Built once for the process, because the class should be registered only once. Its instances
    // have the size of a t_kivobject, the type whose messages kiv_docs_addmethods installs, and
    // the single instance is kept for later calls.
    static t_object *host = [] {
        t_class *c = class_new("geomtest_host", nullptr, nullptr, sizeof(t_kivobject), nullptr, 0);
        kiv_docs_addmethods(c);
        class_register(CLASS_NOBOX, c);
        return static_cast<t_object *>(object_alloc(c));
    }();
    return host;
}

// The save dialog of the tests: records the proposal, answers a name or
// cancels.
struct SaveDialog {
    // The dialog is reached through a bare function pointer in kDialogs, so its state has to be
    // static. It therefore outlives a test, and each test that uses the dialog sets or clears
    // answer first.
    static inline std::string proposed;
    static inline std::string answer; // empty: cancel
    // The folder number that goes with the answered name; the export test fills it from its
    // temporary directory before the dialog is used.
    static inline short folder = 0;
    static short savefile(char *name, short *path, t_fourcc *, t_fourcc *, short, short, const char *proposedname,
                          const char *, const char *, short)
    {
        proposed = proposedname ? proposedname : "";
        // Cancelling returns 1 and leaves name and path unwritten; a chosen file returns 0 with
        // both filled. The proposal has been recorded by then in either case.
        if (answer.empty())
            return 1;
        std::snprintf(name, MAX_FILENAME_CHARS, "%s", answer.c_str());
        *path = folder;
        return 0;
    }
};
// Only the save dialog is replaced here. A test installs this table with setPlatform, and TearDown
// takes it out again.
const kiv::dialogs::Platform kDialogs{nullptr, SaveDialog::savefile, nullptr};

// The defaults stand for "not found": ok stays false for a file that is not a PNG, and unit stays
// -1 with both densities 0 when no pHYs chunk was read.
struct Png {
    bool ok = false;
    uint32_t width = 0, height = 0, ppmX = 0, ppmY = 0;
    int unit = -1;
};
// PNG stores its numbers with the highest byte first, so the bytes 0 0 0 100 give 100. Each char
// goes through uint8_t first, as a signed char of 128 or more would otherwise spread its sign over
// the upper bits. The caller must make sure that at + 3 is inside the string.
uint32_t be32(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}
// Reads just enough of the file by fixed offsets: 8 signature bytes, then the IHDR chunk with its
// type at 12, width at 16 and height at 20. That chunk takes 4 + 4 + 13 + 4 bytes, so a file under
// 33 bytes cannot hold it and comes back with ok false.
Png readPng(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Png png;
    if (s.size() < 33 || s.compare(1, 3, "PNG") != 0 || s.compare(12, 4, "IHDR") != 0)
        return png;
    png.ok = true;
    png.width = be32(s, 16);
    png.height = be32(s, 20);
    // After the four letters come two 4-byte densities and one unit byte, which is why 13 bytes
    // from the match must be present before they are read.
    const size_t phys = s.find("pHYs");
    if (phys != std::string::npos && phys + 13 <= s.size()) {
        png.ppmX = be32(s, phys + 4);
        png.ppmY = be32(s, phys + 8);
        png.unit = uint8_t(s[phys + 12]);
    }
    return png;
}
// Looks for part anywhere in each captured post. A miss adds its own failure naming the text,
// because the EXPECT_TRUE around the call could only report false.
bool said(const kivtest::PostCapture &posts, const std::string &part)
{
    for (const std::string &t : posts.texts())
        if (t.find(part) != std::string::npos)
            return true;
    ADD_FAILURE() << "not posted: " << part;
    return false;
}

// The file holds pixels per metre and an inch is 0.0254 m. 150 dpi is stored as a whole number
// near 5905.5, and rounding the product brings it back to 150.
uint32_t dpiOf(const Png &p) { return uint32_t(std::lround(p.ppmX * 0.0254)); }

// The second box ends at 590 by 462, outside the 400 by 300 view, so there is canvas to scroll to.
// The space between the boxes is empty, which the picture test uses to read the background.
const char *kBoxes = R"({"patcher":{"boxes":[
    {"box":{"kivclass":"newobj","id":"obj-1","text":"geomtest_add 1","patching_rect":[30.0,40.0,60.0,22.0]}},
    {"box":{"kivclass":"newobj","id":"obj-2","text":"geomtest_add 2","patching_rect":[530.0,440.0,60.0,22.0]}}]}})";

// Classes are set up once for the suite, while the message manager, the log and the folder are
// made anew for each test. Views are not tracked: a test frees its own view, and TearDown then
// frees the owners and patchers the view referred to.
class ViewGeometry : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        // The boxes in the test patchers name geomtest_add, so this class has to exist before one
        // of them is loaded.
        patcherprobe::Probe<44>::registerAs("geomtest_add", "geomtest_rec");
        textfield_initclass();
        kiv_initclass(); // the class the preferences live on, made before the views' as at start-up
        patcherview_initclass();
        windClass();
        ownerClass();
    }
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        // With both times at 0 the tests can read positions straight after a change, without
        // running a message loop to let an animation finish.
        kiv::PatcherComponent::s_boxfadetime = 0;
        kiv::PatcherComponent::s_scrollanimatetime = 0;
        heard() = Log{};
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("kiv_geomtest_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    // The order matters at the end: JUCE's remaining singletons are deleted while the message
    // manager still exists, as in JUCE's own shutdown. The dialog table is reset here too, so that
    // a test that stopped early does not leave its dialog installed.
    void TearDown() override
    {
        for (t_object *o : owners)
            object_free(o);
        patchers.freeAll();
        kiv::dialogs::setPlatform(nullptr);
        fs::remove_all(dir);
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }

    // A view of a patcher at defrect 10 20 400 300, with the window class
    // given (none by default).
    t_object *makeView(const char *json = kBoxes, const char *windowclass = "")
    {
        t_object *patcher = patchers.load(json);
        if (!patcher)
            return nullptr;
        // Width and height become the viewport size the zoom tests calculate with, once the scroll
        // bars are off.
        t_rect defrect{10, 20, 400, 300};
        jpatcher_set_defrect(patcher, &defrect);
        // As bytes this colour is 51, 102, 153; the picture test looks for the red and blue
        // values.
        const t_jrgba bg{0.2, 0.4, 0.6, 1.0};
        jpatcher_set_bgcolor(patcher, &bg);
        t_atom av[2];
        atom_setobj(av, patcher);
        atom_setsym(av + 1, K(windowclass));
        return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, K("patcherview"), 2, av));
    }
    // The owner is remembered for TearDown. It must outlive the view's use of it, so tests clear
    // the view's "owner" attribute before freeing the view.
    t_object *makeOwner()
    {
        auto *o = static_cast<t_object *>(object_alloc(ownerClass()));
        owners.push_back(o);
        return o;
    }
    // The view writes its component through the pointer argument. If it writes nothing, or
    // something other than a PatcherComponent, the result is null, which dynamic_cast also gives
    // for a null input.
    static kiv::PatcherComponent *canvasOf(t_object *view)
    {
        juce::Component *c = nullptr;
        object_method(view, K("patchercomponent"), &c);
        return dynamic_cast<kiv::PatcherComponent *>(c);
    }
    // If the attribute does not deliver exactly four values, the result is -1 in all fields, which
    // matches none of the rectangles the tests expect.
    static t_rect rectAttr(t_object *view, const char *name)
    {
        t_rect r{-1, -1, -1, -1};
        double v[4] = {-1, -1, -1, -1};
        if (object_attr_getdouble_array(view, K(name), 4, v) == 4)
            r = {v[0], v[1], v[2], v[3]};
        return r;
    }
    // The number of values is passed on as it is, not forced to four, so a test can send a list
    // that is too short and see it refused.
    static kernel_err setRect(t_object *view, const char *name, std::vector<double> values)
    {
        std::vector<t_atom> av(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            atom_setfloat(&av[i], values[i]);
        return object_attr_setvalueof(view, K(name), long(av.size()), av.data());
    }
    // Bars would take room from the 400 by 300 viewport, and round zooms such as 0.5 and 2 would
    // no longer come out.
    static void noBars(t_object *view) { patcherview_setenablescrollbars(view, 0, 0); }
    t_object *firstBox(t_object *view)
    {
        return jpatcher_get_firstobject(static_cast<t_object *>(object_attr_getobj(view, K("patcher"))));
    }
    static void select(kiv::PatcherComponent *canvas, t_object *box)
    {
        t_atom a;
        atom_setobj(&a, box);
        canvas->setSelectedBoxes(1, &a);
    }

    patcherprobe::Patchers patchers;
    std::vector<t_object *> owners;
    fs::path dir;
};

// A rectangle as text, to the millionth, for comparisons with messages.
std::string R(t_rect r)
{
    char buf[160];
    // Rounding removes small arithmetic noise, and adding 0.0 turns a negative zero into a plain
    // one: -1e-9 rounds to -0, which %g would print as "-0" and so spoil the text comparison.
    auto v = [](double d) { return std::round(d * 1e6) / 1e6 + 0.0; };
    std::snprintf(buf, sizeof buf, "%g %g %g %g", v(r.x), v(r.y), v(r.width), v(r.height));
    return buf;
}

// Walks through the sources in order of rank. Each step changes one condition and expects a
// different rectangle, except for the silent owner, where the patcher's 10 20 400 300 must still
// come through.
TEST_F(ViewGeometry, RectIsTheOwnersThenTheShownCanvasesThenThePatchersDefault)
{
    t_object *view = makeView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(R(rectAttr(view, "rect")), R({10, 20, 400, 300})) << "hidden, no owner: the patcher's defrect";

    t_object *owner = makeOwner();
    object_attr_setobj(view, K("owner"), owner);
    EXPECT_EQ(R(rectAttr(view, "rect")), R({10, 20, 400, 300})) << "an owner answering 0 is passed over";
    heard().ownerAnswers = true;
    EXPECT_EQ(R(rectAttr(view, "rect")), R({1, 2, 3, 4})) << "the owner's answer";
    // The owner is silenced and detached before the view is shown, so that the last check can only
    // be met by the canvas.
    heard().ownerAnswers = false;
    object_attr_setobj(view, K("owner"), nullptr);

    kiv::PatcherComponent *canvas = canvasOf(view);
    ASSERT_NE(canvas, nullptr);
    object_method(view, K("vis"));
    canvas->setBounds(5, 6, 300, 200);
    EXPECT_EQ(R(rectAttr(view, "rect")), R({5, 6, 300, 200})) << "shown: the canvas's screen rectangle";
    object_free(view);
}

TEST_F(ViewGeometry, PlacingGoesToTheOwnerElseTheWindowObject)
{
    t_object *view = makeView(kBoxes, "geomtest_wind");
    ASSERT_NE(view, nullptr);
    // Confirms that the view has its window object; otherwise the empty log checked below would
    // prove nothing.
    ASSERT_NE(object_method(view, K("getholder"), nullptr), nullptr);

    EXPECT_NE(setRect(view, "rect", {1, 2, 3}), KERNEL_ERR_NONE) << "three atoms are refused";
    EXPECT_NE(setRect(view, "windowrect", {1, 2, 3}), KERNEL_ERR_NONE);
    // The short lists must be refused before anyone is asked to move, not after.
    EXPECT_TRUE(heard().lines.empty());

    EXPECT_EQ(setRect(view, "rect", {50.5, 60, 200, 100}), KERNEL_ERR_NONE);
    // Without a peer the window object places the window.
    EXPECT_EQ(setRect(view, "windowrect", {7, 8, 90, 80}), KERNEL_ERR_NONE);
    EXPECT_EQ(heard().lines, (std::vector<std::string>{"wind setrect 50.5 60 200 100", "wind setrect 7 8 90 80"}));

    heard().lines.clear();
    object_attr_setobj(view, K("owner"), makeOwner());
    // From here the owner accepts, so the view must stop there. The exact list also shows that no
    // "wind setrect" line was added.
    heard().ownerAnswers = true;
    setRect(view, "rect", {1, 1, 2, 2});
    setRect(view, "windowrect", {3, 3, 4, 4});
    EXPECT_EQ(heard().lines, (std::vector<std::string>{"owner setrect 1 1 2 2", "owner setwindowrect 3 3 4 4"}))
        << "an owner that places the view leaves the window object alone";
    EXPECT_EQ(R(rectAttr(view, "windowrect")), R({1, 2, 3, 4})) << "the owner's window rectangle";
    object_attr_setobj(view, K("owner"), nullptr);
    EXPECT_EQ(R(rectAttr(view, "windowrect")), R({10, 20, 400, 300})) << "no peer: the canvas's own rectangle";
    object_free(view);
}

// Each bad value is followed by a read that must still give 1.0, so a refusal may not store the
// value first. A good value must then be seen alike through the attribute, the accessor and the
// canvas.
TEST_F(ViewGeometry, ZoomFactorRefusesValuesWithoutAScale)
{
    t_object *view = makeView();
    ASSERT_NE(view, nullptr);
    for (double bad : {0.0, -1.0, NaN, std::numeric_limits<double>::infinity()}) {
        EXPECT_NE(object_attr_setfloat(view, K("zoomfactor"), bad), KERNEL_ERR_NONE) << bad;
        EXPECT_EQ(object_attr_getfloat(view, K("zoomfactor")), 1.0) << bad;
    }
    EXPECT_NE(patcherview_set_zoomfactor(view, 0), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_setfloat(view, K("zoomfactor"), 2.0), KERNEL_ERR_NONE);
    EXPECT_EQ(patcherview_get_zoomfactor(view), 2.0);
    EXPECT_EQ(canvasOf(view)->getZoomFactor(), 2.0);
    object_free(view);
}

// The names enablehscroll and hashorizscroll reach the same stored value, as do enablevscroll and
// hasvertscroll; the test sets through one name and reads through the other.
TEST_F(ViewGeometry, ScrollBarSettersTakeLongsAndShowOrHideTheBars)
{
    t_object *view = makeView();
    ASSERT_NE(view, nullptr);
    auto *viewport = canvasOf(view)->getViewport();
    patcherview_setenablescrollbars(view, 5, 1);
    EXPECT_EQ(object_attr_getchar(view, K("enablehscroll")), 1) << "stored as 0 or 1";
    EXPECT_TRUE(viewport->isHorizontalScrollBarShown());

    t_atom a;
    atom_setfloat(&a, 0);
    // The refused float holds 0, so if it were taken the bar would go; the next line finds the
    // value still 1.
    EXPECT_NE(object_attr_setvalueof(view, K("enablehscroll"), 1, &a), KERNEL_ERR_NONE) << "a float is refused";
    EXPECT_EQ(object_attr_getchar(view, K("hashorizscroll")), 1);
    atom_setlong(&a, 0);
    EXPECT_EQ(object_attr_setvalueof(view, K("hashorizscroll"), 1, &a), KERNEL_ERR_NONE);
    EXPECT_FALSE(viewport->isHorizontalScrollBarShown());
    EXPECT_TRUE(viewport->isVerticalScrollBarShown()) << "the other direction keeps its stored value";
    EXPECT_EQ(object_attr_setvalueof(view, K("hasvertscroll"), 1, &a), KERNEL_ERR_NONE);
    EXPECT_FALSE(viewport->isVerticalScrollBarShown());
    EXPECT_EQ(object_attr_getchar(view, K("enablevscroll")), 0);
    object_free(view);
}

TEST_F(ViewGeometry, VisibleCanvasRectShowsWhatItIsSetTo)
{
    t_object *view = makeView();
    ASSERT_NE(view, nullptr);
    noBars(view);
    kiv::PatcherComponent *canvas = canvasOf(view);
    canvas->doUpdateBounds();
    EXPECT_EQ(R(rectAttr(view, "visiblecanvasrect")), R({0, 0, 400, 300}));
    t_rect got{};
    object_method(view, K("getvisiblecanvasrect"), &got);
    EXPECT_EQ(R(got), R({0, 0, 400, 300}));

    // The zoom follows from the 400 by 300 viewport: 400 / 800 and 300 / 600 are both 0.5, and for
    // the second rectangle 400 / 200 and 300 / 150 are both 2. As both axes agree, the visible
    // rectangle afterwards equals the one asked for; with differing fits the smaller zoom would
    // show more on one axis.
    EXPECT_EQ(setRect(view, "visiblecanvasrect", {0, 0, 800, 600}), KERNEL_ERR_NONE);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(view, K("zoomfactor")), 0.5) << "twice the viewport";
    EXPECT_EQ(setRect(view, "visiblecanvasrect", {20, 30, 200, 150}), KERNEL_ERR_NONE);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(view, K("zoomfactor")), 2.0) << "half the viewport";
    EXPECT_EQ(R(rectAttr(view, "visiblecanvasrect")), R({20, 30, 200, 150})) << "scrolled to its corner";

    // Zero width, zero height and NaN have no zoom, so the set is refused and the 2.0 from the
    // step before stays.
    for (std::vector<double> bad : {std::vector<double>{0, 0, 0, 100}, {0, 0, 100, 0}, {0, 0, NaN, 10}}) {
        EXPECT_NE(setRect(view, "visiblecanvasrect", bad), KERNEL_ERR_NONE);
        EXPECT_DOUBLE_EQ(object_attr_getfloat(view, K("zoomfactor")), 2.0) << "nothing changes";
    }
    // The return value of the set is not checked, only that the span is the same afterwards. The
    // limits 590 and 462 are the far edges of the second box: 530 + 60 and 440 + 22.
    const t_rect span = rectAttr(view, "viewspan");
    setRect(view, "viewspan", {0, 0, 10, 10});
    EXPECT_EQ(R(rectAttr(view, "viewspan")), R(span)) << "read-only";
    EXPECT_GE(span.x + span.width, 590) << "the span holds the boxes";
    EXPECT_GE(span.y + span.height, 462);
    object_free(view);
}

TEST_F(ViewGeometry, ScrollingAndConversionsGoThroughTheCanvas)
{
    t_object *view = makeView();
    ASSERT_NE(view, nullptr);
    noBars(view);
    // At zoom 2 the 400 by 300 viewport shows 200 by 150 canvas units, the size expected in the
    // checks that follow.
    object_attr_setfloat(view, K("zoomfactor"), 2.0);
    t_pt to{40, 50};
    object_method(view, K("scrollto"), &to, nullptr);
    object_method(view, K("scrollto"), nullptr, nullptr); // nothing for a null point
    t_rect vis = rectAttr(view, "visiblecanvasrect");
    EXPECT_EQ(R(vis), R({40, 50, 200, 150}));

    // The view starts at 40, 50, where this rectangle is out of sight, so it has to scroll back to
    // the origin.
    t_rect show{0, 0, 20, 20};
    object_method(view, K("scrollviewtoshow"), &show, nullptr);
    vis = rectAttr(view, "visiblecanvasrect");
    EXPECT_EQ(R(vis), R({0, 0, 200, 150}));

    // Without a peer the screen is the canvas's own parent space.
    using ToCanvas = t_atom_long (*)(void *, t_atom_long, t_atom_long, double *, double *);
    // The method is fetched and called through its exact signature, so the whole-number screen
    // coordinates and the two out-pointers are passed with their proper types.
    auto toCanvas = reinterpret_cast<ToCanvas>(object_method_direct_getmethod(view, K("screentocanvas")));
    ASSERT_NE(toCanvas, nullptr);
    double cx = -1, cy = -1;
    t_atom_long sx = -1, sy = -1;
    // Screen positions are whole pixels, and at zoom 2 one pixel is half a canvas unit, hence the
    // tolerance of 0.5 on the way back.
    patcherview_canvas_to_screen(view, 30, 40, &sx, &sy);
    toCanvas(view, sx, sy, &cx, &cy);
    EXPECT_NEAR(cx, 30, 0.5);
    EXPECT_NEAR(cy, 40, 0.5);
    toCanvas(view, sx + 20, sy, &cx, nullptr); // either pointer may be null
    EXPECT_NEAR(cx, 40, 0.5) << "20 pixels at zoom 2 are 10 canvas units";

    double scale = 0;
    object_method(view, K("getdevicescalefactor"), &scale);
    EXPECT_EQ(scale, 1.0) << "no peer";
    // Filled with other numbers first, so that the zeros checked below must have been written by
    // the call.
    t_rect item{1, 2, 3, 4};
    object_method(view, K("gettoolbaritemscreenbounds"), K("lock"), &item);
    EXPECT_EQ(R(item), R({0, 0, 0, 0}));
    item = {1, 2, 3, 4};
    object_method(view, K("gettoolbaritemcanvasbounds"), K("lock"), &item);
    EXPECT_EQ(R(item), R({0, 0, 0, 0})) << "no toolbar";
    object_free(view);
}

// The pictures are taken at zooms other than the view's 1.5, and the visible rectangle and zoom
// are compared at the end, so a zoom or scroll position that was changed for drawing and not put
// back would show.
TEST_F(ViewGeometry, PicturesOfTheCanvasAtAZoomLeaveTheViewAsItWas)
{
    t_object *view = makeView();
    ASSERT_NE(view, nullptr);
    noBars(view);
    object_attr_setfloat(view, K("zoomfactor"), 1.5);
    t_pt to{10, 10};
    object_method(view, K("scrollto"), &to, nullptr);
    const t_rect before = rectAttr(view, "visiblecanvasrect");

    // The 50 by 40 area must give 50 by 40 pixels, which means zoom 1; at the view's own 1.5 it
    // would be 75 by 60. It lies between the two boxes, so its middle pixel is background.
    t_rect area{200, 200, 50, 40};
    auto *image = static_cast<t_jsurface *>(object_method(view, K("getimage"), &area));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(image), 50);
    EXPECT_EQ(jgraphics_image_surface_get_height(image), 40);
    t_jrgba c{};
    jgraphics_image_surface_get_pixel(image, 25, 20, &c);
    EXPECT_NEAR(c.red * 255, 51, 1) << "the patcher's background";
    EXPECT_NEAR(c.blue * 255, 153, 1);
    jgraphics_surface_destroy(image);

    using Zoomed = t_jsurface *(*)(void *, t_rect *, double);
    // Fetched as a typed pointer because the zoom is a double passed by value.
    auto zoomed = reinterpret_cast<Zoomed>(object_method_direct_getmethod(view, K("getzoomedimage")));
    ASSERT_NE(zoomed, nullptr);
    image = zoomed(view, &area, 2.0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(image), 100);
    EXPECT_EQ(jgraphics_image_surface_get_height(image), 80);
    jgraphics_surface_destroy(image);
    for (double bad : {0.0, -2.0, NaN})
        EXPECT_EQ(zoomed(view, &area, bad), nullptr) << bad;
    // One side is enough for a refusal: 5000 units at zoom 4 are 20,000 pixels wide, while the
    // height would be only 40.
    t_rect huge{0, 0, 5000, 10};
    EXPECT_EQ(zoomed(view, &huge, 4.0), nullptr) << "20,000 pixels wide";

    EXPECT_DOUBLE_EQ(object_attr_getfloat(view, K("zoomfactor")), 1.5);
    const t_rect after = rectAttr(view, "visiblecanvasrect");
    EXPECT_EQ(R(after), R({before.x, before.y, before.width, before.height}));
    object_free(view);
}

// Checks a refused and a successful request in turn. After both, zoom and scroll position must be
// as before; the selection is checked after the successful one, where the box is drawn.
TEST_F(ViewGeometry, BoxPictureAtZoomFourKeepsTheSelection)
{
    t_object *view = makeView();
    // A second patcher loaded from the same text: its boxes have the same ids and places, so only
    // the object itself tells that firstBox(other) does not belong to the first view.
    t_object *other = makeView();
    ASSERT_TRUE(view && other);
    noBars(view);
    kiv::PatcherComponent *canvas = canvasOf(view);
    t_pt to{5, 5};
    object_method(view, K("scrollto"), &to, nullptr);
    const t_rect before = rectAttr(view, "visiblecanvasrect");

    t_rect size{0, 0, 60, 22};
    EXPECT_EQ(object_method(view, K("getboximage"), firstBox(other), &size), nullptr) << "not a box of this view";
    EXPECT_DOUBLE_EQ(object_attr_getfloat(view, K("zoomfactor")), 1.0);
    EXPECT_EQ(R(rectAttr(view, "visiblecanvasrect")), R({before.x, before.y, before.width, before.height}));

    t_object *box = firstBox(view);
    select(canvas, box);
    // Sizes are those of the box times 4: 60 by 22 units become 240 by 88 pixels.
    auto *image = static_cast<t_jsurface *>(object_method(view, K("getboximage"), box, &size));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(image), 240);
    EXPECT_EQ(jgraphics_image_surface_get_height(image), 88);
    jgraphics_surface_destroy(image);
    // The selection is checked in two places, the canvas's count and the property on the box's
    // component, so one cannot be restored without the other.
    EXPECT_EQ(canvas->boxselectcount(), 1) << "selected before, selected after";
    EXPECT_TRUE(canvas->boxComponentFromBox(box)->getProperties()[kiv::PatcherComponent::PROP_SELECTED]);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(view, K("zoomfactor")), 1.0);
    EXPECT_EQ(R(rectAttr(view, "visiblecanvasrect")), R({before.x, before.y, before.width, before.height}));
    object_free(view);
    object_free(other);
}

// Two things come from the resolution: the zoom, which stops at 4, and the density written to the
// file, which is the resolution asked for. So 7200 dpi gives the same 400 by 200 pixels as 300 dpi
// but still records 7200.
TEST_F(ViewGeometry, ExportWritesThePngAtTheResolutionsZoom)
{
    t_object *view = makeView();
    ASSERT_NE(view, nullptr);
    const t_rect span = rectAttr(view, "viewspan");
    struct Case {
        long dpi;
        int zoom;
        uint32_t written;
    } cases[] = {{150, 2, 150}, {96, 1, 96}, {300, 4, 300}, {7200, 4, 7200}};
    for (const Case &c : cases) {
        const fs::path file = dir / ("out" + std::to_string(c.dpi) + ".png");
        EXPECT_EQ(patcherview_doexportimage(view, K(file.c_str()), c.dpi, 20, 30, 100, 50), 0) << c.dpi;
        Png png = readPng(file);
        ASSERT_TRUE(png.ok) << c.dpi;
        EXPECT_EQ(png.width, uint32_t(100 * c.zoom)) << c.dpi;
        EXPECT_EQ(png.height, uint32_t(50 * c.zoom)) << c.dpi;
        EXPECT_EQ(dpiOf(png), c.written) << c.dpi;
        EXPECT_EQ(png.ppmX, png.ppmY);
        EXPECT_EQ(png.unit, 1) << "per metre";
    }

    // An empty rectangle: the selected boxes' span, else the whole canvas.
    const fs::path whole = dir / "whole.png";
    // 72 dpi means zoom 1, so the picture's width in pixels can be compared directly with the
    // span's width.
    EXPECT_EQ(patcherview_doexportimage(view, K(whole.c_str()), 72, 0, 0, 0, 0), 0);
    EXPECT_EQ(readPng(whole).width, uint32_t(std::lround(span.width)));
    // The same call with the same empty rectangle now gives a smaller picture; only the selection
    // has changed.
    select(canvasOf(view), firstBox(view));
    const fs::path selected = dir / "selected.png";
    EXPECT_EQ(patcherview_doexportimage(view, K(selected.c_str()), 72, 0, 0, 0, 0), 0);
    t_rect box{};
    jbox_get_patching_rect(firstBox(view), &box);
    EXPECT_EQ(readPng(selected).width, uint32_t(std::lround(box.width)));
    EXPECT_EQ(readPng(selected).height, uint32_t(std::lround(box.height)));
    object_free(view);
}

// Each capture has its own block, so a message is matched only against the posts of its own
// export. The missing file is checked as well: a refusal must not leave a partly written picture.
TEST_F(ViewGeometry, ExportRefusesEmptyPatchersAndPicturesTooLarge)
{
    t_object *empty = makeView(R"({"patcher":{"boxes":[]}})");
    ASSERT_NE(empty, nullptr);
    const fs::path file = dir / "no.png";
    {
        kivtest::PostCapture posts;
        EXPECT_EQ(patcherview_doexportimage(empty, K(file.c_str()), 72, 0, 0, 0, 0), -1);
        EXPECT_TRUE(said(posts, "export image: nothing to do since patcher is empty"));
    }
    EXPECT_FALSE(fs::exists(file));

    // The box ends at 4960. A canvas counted from 0 is then 19,840 pixels wide at the zoom of 4
    // for 300 dpi, over the 16,384 named in the message, but only 4,960 wide at 72 dpi, where the
    // export succeeds.
    t_object *wide = makeView(R"({"patcher":{"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"geomtest_add 1","patching_rect":[4900.0,10.0,60.0,22.0]}}]}})");
    ASSERT_NE(wide, nullptr);
    {
        kivtest::PostCapture posts;
        EXPECT_EQ(patcherview_doexportimage(wide, K(file.c_str()), 300, 0, 0, 0, 0), -1);
        EXPECT_TRUE(said(posts, "16384"));
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(patcherview_doexportimage(wide, K(file.c_str()), 72, 0, 0, 0, 0), 0) << "fits at zoom 1";
    EXPECT_EQ(patcherview_doexportimage(nullptr, K(file.c_str()), 72, 0, 0, 0, 0), -1);
    object_free(empty);
    object_free(wide);
}

TEST_F(ViewGeometry, ExportWithoutANameAsksWhereToSave)
{
    t_object *view = makeView();
    ASSERT_NE(view, nullptr);
    auto *patcher = static_cast<t_object *>(object_attr_getobj(view, K("patcher")));
    object_attr_setsym(patcher, K("name"), K("drawing.kivpat"));
    kiv::dialogs::setPlatform(&kDialogs);
    char name[MAX_FILENAME_CHARS] = "";
    // Turns the temporary directory into the folder number the dialog will answer; "x" only
    // completes the path and is not created.
    ASSERT_EQ(path_frompotentialpathname((dir / "x").c_str(), &SaveDialog::folder, name), 0);

    SaveDialog::answer.clear();
    // Cancelling counts as failure and writes nothing, yet the dialog has already been offered the
    // patcher's name with ".png" added.
    EXPECT_EQ(patcherview_doexportimage(view, nullptr, 72, 0, 0, 0, 0), -1) << "cancelled";
    EXPECT_EQ(SaveDialog::proposed, "drawing.kivpat.png");
    EXPECT_TRUE(fs::is_empty(dir));

    // The dialog answers a bare file name, so the picture reaches dir only if the export also uses
    // the folder number.
    SaveDialog::answer = "chosen.png";
    EXPECT_EQ(patcherview_doexportimage(view, K(""), 150, 0, 0, 0, 0), 0);
    EXPECT_TRUE(readPng(dir / "chosen.png").ok);
    EXPECT_EQ(dpiOf(readPng(dir / "chosen.png")), 150u);
    object_free(view);
}

// The message carries patcher, file name, resolution, then x, y, width and height. The four
// rectangle values all differ, so reading them in another order would change the 80 by 20 pixels
// expected from 40 by 10 at zoom 2.
TEST_F(ViewGeometry, TheKivObjectsExportimageReadsItsArgumentsInOrder)
{
    t_object *view = makeView();
    ASSERT_NE(view, nullptr);
    auto *patcher = static_cast<t_object *>(object_attr_getobj(view, K("patcher")));
    symbol *bound = K("geomtest_patcher");
    // The message names the patcher by a symbol, and the object bound to that symbol is how the
    // handler reaches it.
    bound->thing = patcher;
    const fs::path file = dir / "msg.png";
    std::vector<t_atom> av(7);
    atom_setsym(&av[0], bound);
    atom_setsym(&av[1], K(file.c_str()));
    atom_setlong(&av[2], 150);
    atom_setfloat(&av[3], 20);
    atom_setfloat(&av[4], 30);
    atom_setfloat(&av[5], 40);
    atom_setfloat(&av[6], 10);
    typedmess(hostObject(), K("exportimage"), 7, av.data());
    Png png = readPng(file);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 80u);
    EXPECT_EQ(png.height, 20u);
    EXPECT_EQ(dpiOf(png), 150u);

    // A resolution without a name; the rectangle left out: the whole canvas.
    kiv::dialogs::setPlatform(&kDialogs);
    // Both fields may still hold values from an earlier test; an empty proposal beforehand makes a
    // filled one proof that the dialog was opened.
    SaveDialog::answer.clear();
    SaveDialog::proposed.clear();
    // A count of 1 passes the patcher's symbol alone, though the other six atoms are still in the
    // array.
    typedmess(hostObject(), K("exportimage"), 1, av.data());
    EXPECT_FALSE(SaveDialog::proposed.empty()) << "no name: the save dialog";
    // Symbols last as long as the process, while the patcher is freed in TearDown; left bound, the
    // symbol would point to a freed object.
    bound->thing = nullptr;
    object_free(view);
}

} // namespace

namespace {

// The object-palette rectangle is a process-wide preference the view class
// defines: set from the first four atoms (missing ones count 0).
TEST_F(ViewGeometry, ObjectPaletteRectIsAPreference)
{
    // Without the attribute there is nothing to set or read, so the test is skipped and not
    // counted as a failure.
    if (!preferences_class() || !class_attr_get(preferences_class(), K("objectpalette_rect")))
        GTEST_SKIP() << "the kiv object's class came after the view class in this process";
    // Only three atoms, floats and a whole number mixed, are sent; the getter must still answer
    // four, with 0 for the missing height.
    t_atom av[3];
    atom_setfloat(av, 10);
    atom_setlong(av + 1, 20);
    atom_setfloat(av + 2, 300.5);
    // The value is the process's, whichever instance of the class is asked.
    auto *holder = static_cast<t_object *>(object_alloc(preferences_class()));
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(object_attr_setvalueof(holder, K("objectpalette_rect"), 3, av), KERNEL_ERR_NONE);
    // Starting from no array makes the getter allocate one, which is freed below.
    long ac = 0;
    t_atom *got = nullptr;
    ASSERT_EQ(object_attr_getvalueof(holder, K("objectpalette_rect"), &ac, &got), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(R({atom_getfloat(got), atom_getfloat(got + 1), atom_getfloat(got + 2), atom_getfloat(got + 3)}),
              "10 20 300.5 0");
    sysmem_freeptr(got);
    object_free(holder);
}

} // namespace

namespace {

// PNG files carry the resolution they were written at; none is recorded for
// a resolution of 0 or less.
TEST(ViewGeometryPng, WrittenFilesRecordTheirResolution)
{
    // This test runs without the fixture, so it makes and removes a folder of its own, under a
    // different prefix.
    const fs::path dir = fs::temp_directory_path() / ("kiv_geompng_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    char name[MAX_FILENAME_CHARS] = "";
    short path = 0;
    ASSERT_EQ(path_frompotentialpathname((dir / "x").c_str(), &path, name), 0);
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 7, 5);
    ASSERT_NE(s, nullptr);
    // For 0 and -5 the expected value is 0, which is what dpiOf gives when readPng found no
    // density and left its default.
    const std::pair<long, uint32_t> cases[] = {{72, 72}, {150, 150}, {300, 300}, {0, 0}, {-5, 0}};
    for (auto [dpi, recorded] : cases) {
        const std::string file = "r" + std::to_string(dpi) + ".png";
        ASSERT_EQ(jgraphics_image_surface_writepng(s, file.c_str(), path, dpi), 0) << dpi;
        const Png png = readPng(dir / file);
        ASSERT_TRUE(png.ok) << dpi;
        EXPECT_EQ(png.width, 7u);
        EXPECT_EQ(dpiOf(png), recorded) << dpi;
        juce::MemoryBlock bytes;
        ASSERT_TRUE(juce::File((dir / file).c_str()).loadFileAsData(bytes));
        juce::MemoryInputStream in(bytes, false);
        // readPng looks only at the header and the density fields. A full decode also shows that
        // the file as a whole is still in order with the resolution in it.
        EXPECT_TRUE(juce::PNGImageFormat().decodeImage(in).isValid()) << "a PNG reader still takes it";
    }
    jgraphics_surface_destroy(s);
    fs::remove_all(dir);
}

} // namespace

} // namespace KIV_TEST_UNIT
