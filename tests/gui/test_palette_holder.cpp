// Palette holder windows on a real desktop (Xvfb): a palette patcher's view
// made with the window class "jpatcherholder" over an opening window, a
// palette client that logs the questions it is asked, and "testprobe" boxes
// in the palette that log the clicks passed to them.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherContentComponent.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "jpatcherlib/windows/JPatcherHolderComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherholder.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"
#include "xdotool_run.h"

// Runs the holder window against a scripted Client: a test sets the answers in its fields, then
// feeds mouse and key events to the window's peer or through xdotool. clientLog shows what the
// holder asked, probeLines what reached the boxes, and screenPixel what was drawn, as 0xRRGGBB.
// SetUp builds the palette patcher and the client but no view; makeView creates the view and with
// it the holder, so options and limits must be set before it. Click, track and key answers may
// change at any time. TearDown frees the view before the palette and the client it was made with.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using canvastest::probeLines;
using kiv::objsys::as_method;
using windowtest::WindowHarness;

// ---- a palette client whose answers the test sets ----

struct Client {
    // Has to be the first member, since the same pointer serves as a t_object for the object
    // system and as a Client for the handlers. SetUp fills the fields by hand, except limits,
    // which is read only when setLimits is nonzero.
    t_object ob;
    symbol *track;          // "trackaction" answer (null: none)
    t_atom_long click;      // "clickaction"
    t_atom_long dblclick;   // "doubleclickaction"
    t_atom_long count;      // "specialcount"
    t_object *keyObject;    // "keyaction": an object, else keyLong
    t_atom_long keyLong;
    long options;           // "holderoptions"
    // Minimum width, minimum height, maximum width, maximum height, in this order.
    double limits[4];       // "resizelimits" when setLimits
    long setLimits;
};

// One log shared by all clients. SetUp clears it, and a test clears it again when it wants to
// count from a later moment.
std::vector<std::string> &clientLog()
{
    static std::vector<std::string> log;
    return log;
}

// Matches at the start of the line only, so "clickaction" does not pick up "doubleclickaction". A
// line shorter than the prefix does not match.
std::vector<std::string> logged(const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &l : clientLog())
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    return out;
}

// Gives "none" for an atom that is no object or holds null, and "?" for a box without an id. The
// type is tested first, so the pointer is read only from an object atom.
std::string boxName(const t_atom *a)
{
    if (atom_gettype(a) != A_OBJ || !atom_getobj(a))
        return "none";
    symbol *id = jbox_get_id(static_cast<t_object *>(atom_getobj(a)));
    return id ? id->name : "?";
}

// Writes the message name, then the id of the box in the third atom, or "-" with fewer than three
// atoms, then the fourth atom as a number if there is one. Three atoms with box A give
// "clickaction pa"; a key adds its code at the end. The first two atoms are not logged.
void note(symbol *s, long ac, t_atom *av)
{
    std::string line = s->name;
    line += " " + (ac >= 3 ? boxName(av + 2) : std::string("-"));
    if (ac >= 4)
        line += " " + std::to_string(atom_getlong(av + 3));
    clientLog().push_back(line);
}

// The answer travels in rv, not in the return value. The question is logged whatever the answer
// is, so a 0 leaves a trace too.
void *answerLong(Client *, symbol *s, long ac, t_atom *av, t_atom *rv, t_atom_long v)
{
    note(s, ac, av);
    atom_setlong(rv, v);
    return nullptr;
}

void *c_click(Client *x, symbol *s, long ac, t_atom *av, t_atom *rv) { return answerLong(x, s, ac, av, rv, x->click); }
void *c_dblclick(Client *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    return answerLong(x, s, ac, av, rv, x->dblclick);
}
void *c_count(Client *x, symbol *s, long ac, t_atom *av, t_atom *rv) { return answerLong(x, s, ac, av, rv, x->count); }
// The answer is fixed at 1; there is no field to change it.
void *c_special(Client *x, symbol *s, long ac, t_atom *av, t_atom *rv) { return answerLong(x, s, ac, av, rv, 1); }

// With track null, rv is left untouched, which is how the client gives no answer.
void *c_track(Client *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    note(s, ac, av);
    if (x->track)
        atom_setsym(rv, x->track);
    return nullptr;
}

// A fixed text that differs from the track answers, so a test can tell which of the two questions
// a caption came from.
void *c_caption(Client *, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    note(s, ac, av);
    atom_setsym(rv, gensym("Chosen"));
    return nullptr;
}

// keyObject wins over keyLong, so a test must set it back to null before a numeric answer can get
// through.
void *c_key(Client *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    note(s, ac, av);
    if (x->keyObject)
        atom_setobj(rv, x->keyObject);
    else
        atom_setlong(rv, x->keyLong);
    return nullptr;
}

// The message carries no atoms, so the bare word is logged without note. This line is the tests'
// sign that the client was told of a dismissal.
void c_invis(Client *) { clientLog().push_back("invisaction"); }
void c_options(Client *x, long *o) { *o = x->options; }
// Without setLimits the caller's four numbers stay as they were.
void c_limits(Client *x, double *l)
{
    if (x->setLimits)
        for (int i = 0; i < 4; ++i)
            l[i] = x->limits[i];
}
// Cuts both numbers to whole ones, so 240.0 and 130.0 give "resizeaction 240 130". A message with
// fewer than two atoms leaves no line.
void c_resize(Client *, symbol *, long ac, t_atom *av)
{
    if (ac >= 2)
        clientLog().push_back("resizeaction " + std::to_string(long(atom_getfloat(av))) + " " +
                              std::to_string(long(atom_getfloat(av + 1))));
}

// The static runs the lambda on the first call only, so all tests share one class. The argument
// type of each message must fit its handler: A_GIMMEBACK for those that fill rv, A_GIMME for
// resizeaction, which gets atoms but returns no answer.
t_class *clientClass()
{
    static t_class *c = [] {
        t_class *k = class_new("palettetest_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(k, as_method(c_click), "clickaction", A_GIMMEBACK, 0);
        class_addmethod(k, as_method(c_dblclick), "doubleclickaction", A_GIMMEBACK, 0);
        class_addmethod(k, as_method(c_track), "trackaction", A_GIMMEBACK, 0);
        class_addmethod(k, as_method(c_key), "keyaction", A_GIMMEBACK, 0);
        class_addmethod(k, as_method(c_caption), "caption", A_GIMMEBACK, 0);
        class_addmethod(k, as_method(c_count), "specialcount", A_GIMMEBACK, 0);
        class_addmethod(k, as_method(c_special), "specialclick", A_GIMMEBACK, 0);
        // A_CANT handlers get raw C arguments with no atoms and no checking, so their signatures
        // must match what the sender passes.
        class_addmethod(k, as_method(c_invis), "invisaction", A_CANT, 0);
        class_addmethod(k, as_method(c_options), "holderoptions", A_CANT, 0);
        class_addmethod(k, as_method(c_limits), "resizelimits", A_CANT, 0);
        class_addmethod(k, as_method(c_resize), "resizeaction", A_GIMME, 0);
        return k;
    }();
    return c;
}

using guitest::xdotool;

using guitest::haveXdotool;

// The palette: 200 x 120 at (700, 300) with two probes; the client answers
// 0 / nothing until a test says otherwise.
constexpr double kPalX = 700, kPalY = 300, kPalW = 200, kPalH = 120;

// Owns the palette, its view and the client. The boxes, the holder and the canvas are borrowed:
// holder and paletteCanvas must not be used once paletteView is freed.
struct PaletteHolder : windowtest::WindowTest {
    t_object *palette = nullptr, *paletteView = nullptr;
    t_object *boxA = nullptr, *boxB = nullptr;
    Client *client = nullptr;
    kiv::JPatcherHolderComponent *holder = nullptr;
    kiv::PatcherComponent *paletteCanvas = nullptr;

    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        if (IsSkipped())
            return;
        // The class has to be set up before makeView names it in the view's arguments.
        jpatcherholder_initclass();
        clientLog().clear();
        ASSERT_TRUE(h.open(windowtest::patcherJson({{"opener", 20, 20, 40, 20}})));
        client = static_cast<Client *>(object_alloc(clientClass()));
        client->track = nullptr;
        client->click = client->dblclick = client->count = client->keyLong = 0;
        client->keyObject = nullptr;
        client->options = 0;
        client->setLimits = 0;
        // The default rectangle decides where the window opens. The colour 0.2 0.4 0.6 is 51, 102,
        // 153 in bytes, or 0x336699, the value the colour test looks for.
        t_dictionary *d = dictionary_sprintf("@defrect %.1f %.1f %.1f %.1f @title pal @bgcolor 0.2 0.4 0.6 1. "
                                             "@toolbarid \"\"",
                                             kPalX, kPalY, kPalW, kPalH);
        t_atom a;
        atom_setobj(&a, d);
        palette = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 1, &a));
        // The dictionary was only an argument and still belongs to the caller, so it is freed once
        // the patcher is made.
        object_free(d);
        ASSERT_NE(palette, nullptr);
        // Box A covers x 20 to 80 and box B x 110 to 170, both y 30 to 60. So (50, 45) is the
        // middle of A, (140, 45) the middle of B, and (95, 100) lies on neither.
        boxA = newobject_sprintf(palette, "@kivclass testprobe @patching_rect 20. 30. 60. 30. @id pa");
        boxB = newobject_sprintf(palette, "@kivclass testprobe @patching_rect 110. 30. 60. 30. @id pb");
        ASSERT_NE(boxA, nullptr);
        ASSERT_NE(boxB, nullptr);
    }

    // Makes the palette view (and so its holder) with the client's options.
    void makeView()
    {
        // The order is palette, window class, opening view, client. The holder comes into being
        // within the object_new_typed call below.
        t_atom args[4];
        atom_setobj(args, palette);
        atom_setsym(args + 1, gensym("jpatcherholder"));
        atom_setobj(args + 2, h.view);
        atom_setobj(args + 3, client);
        paletteView = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("patcherview"), 4, args));
        ASSERT_NE(paletteView, nullptr);
        juce::Component *c = nullptr;
        object_method(paletteView, gensym("patchercomponent"), &c);
        paletteCanvas = dynamic_cast<kiv::PatcherComponent *>(c);
        ASSERT_NE(paletteCanvas, nullptr);
        // The holder is not handed back, so it is found as the top-level component above the
        // palette's canvas.
        holder = dynamic_cast<kiv::JPatcherHolderComponent *>(paletteCanvas->getTopLevelComponent());
        ASSERT_NE(holder, nullptr);
    }

    // Makes the view only if there is none. A test may therefore call makeView first, and later
    // calls merely make the same view visible again.
    void show()
    {
        if (!paletteView)
            makeView();
        // A failed ASSERT inside makeView leaves only makeView, so the holder is checked again
        // before it is used.
        ASSERT_NE(holder, nullptr);
        object_attr_setchar(paletteView, gensym("visible"), 1);
        // The simulated events go to the peer, so a window that is showing is not enough by
        // itself.
        ASSERT_TRUE(WindowHarness::pumpUntil([this] { return holder->isShowing() && holder->getPeer(); }));
        WindowHarness::pump(50);
    }

    // Reads the view's attribute, not the window. Tests compare it with holder->isVisible(), since
    // the two have to change together.
    bool paletteVisible() const { return paletteView && object_attr_getchar(paletteView, gensym("visible")) != 0; }

    // The view goes first because it was made with pointers to the palette and the client.
    // GoogleTest calls this after a skipped or failed SetUp as well, so each pointer is tested
    // before it is freed.
    void TearDown() override
    {
        if (paletteView)
            object_free(paletteView);
        paletteView = nullptr;
        holder = nullptr;
        if (palette)
            object_free(palette);
        palette = nullptr;
        if (client)
            object_free(client);
        client = nullptr;
        windowtest::WindowTest::TearDown();
    }

    // A palette canvas point in the holder window's pixels.
    juce::Point<float> at(double cx, double cy) const
    {
        int x = 0, y = 0;
        paletteCanvas->getZoomController()->canvasToComponentPosition(holder, cx, cy, x, y);
        return {float(x), float(y)};
    }

    // Event times in milliseconds, which only grow. The usual step of 1000 keeps two presses from
    // being taken as a double-click, while a release comes 10 after its press, as in a quick
    // click.
    juce::int64 clock = 100000;
    // Hands the event straight to the window's peer without the X server, so p is in the window's
    // own pixels. The modifiers alone tell what happens: a button held is a press, and none after
    // a press is a release, otherwise a move.
    void send(juce::Point<float> p, juce::ModifierKeys mods, juce::int64 advance = 1000)
    {
        // A press that dismissed the palette leaves nothing to release on.
        auto *peer = holder->getPeer();
        if (!peer)
            return;
        clock += advance;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clock);
    }
    void move(double cx, double cy) { send(at(cx, cy), {}); }
    void press(double cx, double cy) { send(at(cx, cy), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)); }
    void release(double cx, double cy) { send(at(cx, cy), {}, 10); }
    // The move comes first, so that the box is under the pointer before the press. The pump lets
    // whatever the click has posted run before the test looks at results.
    void click(double cx, double cy)
    {
        move(cx, cy);
        press(cx, cy);
        release(cx, cy);
        WindowHarness::pump(20);
    }
    // Unlike send, a missing peer fails the test here, since a key is expected to find the window
    // open.
    void key(const juce::KeyPress &k)
    {
        ASSERT_NE(holder->getPeer(), nullptr);
        holder->getPeer()->handleKeyPress(k);
    }

    // Walks the opening canvas and everything below it with an explicit stack. The marker is known
    // by its component type at any depth; its mere presence counts, and its visibility is not
    // looked at.
    bool openerMarkerShown() const
    {
        std::vector<juce::Component *> todo{h.canvas};
        while (!todo.empty()) {
            juce::Component *c = todo.back();
            todo.pop_back();
            if (dynamic_cast<kiv::PaletteTargetComponent *>(c))
                return true;
            for (auto *child : c->getChildren())
                todo.push_back(child);
        }
        return false;
    }
};

TEST_F(PaletteHolder, ShowsModallyOverItsContentRectangleInThePatcherColour)
{
    show();
    EXPECT_TRUE(holder->isCurrentlyModal());
    EXPECT_TRUE(holder->isAlwaysOnTop());
    const int flags = holder->getPeer()->getStyleFlags();
    EXPECT_EQ(flags & juce::ComponentPeer::windowAppearsOnTaskbar, 0);
    EXPECT_EQ(flags & juce::ComponentPeer::windowHasDropShadow, 0);

    // The content rectangle is the palette's; the window adds its border.
    const auto border = holder->getBorderThickness();
    EXPECT_EQ(holder->getBounds(), juce::Rectangle<int>(int(kPalX) - border.getLeft(), int(kPalY) - border.getTop(),
                                                        int(kPalW) + border.getLeftAndRight(),
                                                        int(kPalH) + border.getTopAndBottom()));
    // The view's "rect" speaks of the content, so it gives back the palette's numbers without the
    // border.
    double r[4] = {0, 0, 0, 0};
    ASSERT_EQ(object_attr_getdouble_array(paletteView, gensym("rect"), 4, r), 4);
    EXPECT_EQ(juce::Rectangle<double>(r[0], r[1], r[2], r[3]), juce::Rectangle<double>(kPalX, kPalY, kPalW, kPalH));
    EXPECT_EQ(holder->getBackgroundColor(), juce::Colour(51, 102, 153));

    // Between the two probes the palette's own colour shows.
    const auto p = holder->localPointToGlobal(at(95, 100).toInt());
    // Drawing may reach the screen later than show() returns, so this polls first; the EXPECT
    // below then reports the actual pixel if the colour never came.
    WindowHarness::pumpUntil([&] { return screenPixel(p.x, p.y) == 0x336699; });
    EXPECT_EQ(screenPixel(p.x, p.y), 0x336699);

    // The view's "rect" moves the window.
    const double moved[4] = {650.5, 280, 240, 150};
    object_attr_setdouble_array(paletteView, gensym("rect"), 4, moved);
    const t_rect content = holder->getContentRect();
    // The left edge lands on a whole pixel: 650.5 becomes 651, while 280, 240 and 150 are whole
    // already.
    EXPECT_EQ(juce::Rectangle<double>(content.x, content.y, content.width, content.height),
              juce::Rectangle<double>(651, 280, 240, 150));
}

TEST_F(PaletteHolder, AClickElsewhereHidesItWithoutTellingTheClient)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    show();
    // Puts the target marker on the opening view at (100, 100), so that its removal with the
    // palette can be seen. The numbers are passed as pointers because an untyped message takes
    // pointer-sized arguments.
    object_method(h.view, gensym("showtarget"), reinterpret_cast<void *>(1), reinterpret_cast<void *>(100),
                  reinterpret_cast<void *>(100));
    ASSERT_TRUE(openerMarkerShown());
    canvastest::probeLog().clear();

    // On the opening window's probe: the modal palette takes the click.
    const juce::Point<int> outside = h.screenPoint(40, 30);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(outside.x), std::to_string(outside.y), "click", "1"}));
    EXPECT_TRUE(WindowHarness::pumpUntil([this] { return !holder->isVisible(); }));
    EXPECT_FALSE(holder->isOnDesktop());
    EXPECT_FALSE(holder->isCurrentlyModal());
    EXPECT_FALSE(paletteVisible());
    EXPECT_FALSE(openerMarkerShown());
    // invisaction belongs to a dismissal that the client's own answer caused; a click outside
    // hides the palette without it.
    EXPECT_TRUE(logged("invisaction").empty());

    // Shown again, it works as before.
    show();
    EXPECT_TRUE(holder->isCurrentlyModal());
}

// One answer to "clickaction" with its two effects. The value 7 stands for an answer without a
// meaning of its own, which acts like 0.
struct ClickCase {
    t_atom_long answer;
    bool reachesBox, dismissed;
};

TEST_F(PaletteHolder, AClickOnABoxDoesWhatTheClientAnswers)
{
    const ClickCase cases[] = {
        {-1, true, false}, // passed to the box
        {1, false, true},  // dismisses, and the client hears of it
        {0, false, false}, // nothing
        {7, false, false},
    };
    // One view serves all the cases, since show() does not make another. The click answer can
    // still change, because it is asked for at each click.
    makeView();
    for (const ClickCase &c : cases) {
        SCOPED_TRACE(c.answer);
        client->click = c.answer;
        clientLog().clear();
        canvastest::probeLog().clear();
        show();
        click(50, 45);
        // The move before the press may log other questions, but only lines that begin with
        // "clickaction" count here.
        EXPECT_EQ(logged("clickaction"), std::vector<std::string>{"clickaction pa"});
        EXPECT_EQ(probeLines("mousedown pa").size(), c.reachesBox ? 1u : 0u);
        EXPECT_EQ(probeLines("mouseup pa").size(), c.reachesBox ? 1u : 0u);
        EXPECT_EQ(paletteVisible(), !c.dismissed);
        EXPECT_EQ(holder->isVisible(), !c.dismissed);
        EXPECT_EQ(logged("invisaction").size(), c.dismissed ? 1u : 0u);
        // Hides the palette after the cases that left it open, so each round starts hidden. The
        // logs are cleared at the start of the next round.
        object_attr_setchar(paletteView, gensym("visible"), 0);
    }
}

TEST_F(PaletteHolder, ABackgroundPressDragsTheWindow)
{
    // The window follows the real pointer, so this goes through the X server.
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    show();
    const auto before = holder->getScreenPosition();
    // This point is on neither box, so the press hits the background.
    const auto from = holder->localPointToGlobal(at(95, 100).toInt());
    const auto to = from + juce::Point<int>(30, 20);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(from.x), std::to_string(from.y), "mousedown", "1"}));
    // The drag must have begun before the pointer moves on, or the window would miss part of the
    // distance.
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return holder->getClickScreen()->isDraggingWindow(); }));
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(to.x), std::to_string(to.y)}));
    WindowHarness::pump(30);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    WindowHarness::pumpUntil([&] { return holder->getScreenPosition() == before + juce::Point<int>(30, 20); });
    EXPECT_EQ(holder->getScreenPosition(), before + juce::Point<int>(30, 20));
    // A press on no box is not a question for the client.
    EXPECT_TRUE(logged("clickaction").empty());
    EXPECT_TRUE(holder->isVisible());
    EXPECT_TRUE(paletteVisible());
}

TEST_F(PaletteHolder, HoverHighlightsTheBoxTheClientNames)
{
    client->track = gensym("Probe A");
    show();
    move(5, 5); // the pointer may still be where an earlier test left it
    move(50, 45);
    auto *screen = holder->getClickScreen();
    EXPECT_EQ(screen->getTrackingBox(), boxA);
    ASSERT_NE(screen->getCaption(), nullptr);
    EXPECT_STREQ(screen->getCaption()->name, "Probe A");
    // The outline: white, 4 units out from the box on every side.
    const auto edge = holder->localPointToGlobal(at(16, 45).toInt());
    const auto inside = holder->localPointToGlobal(at(19, 45).toInt());
    WindowHarness::pumpUntil(
        [&] { return screenPixel(edge.x, edge.y) == 0xFFFFFF && screenPixel(inside.x, inside.y) != 0xFFFFFF; });
    EXPECT_EQ(screenPixel(edge.x, edge.y), 0xFFFFFF);
    EXPECT_NE(screenPixel(inside.x, inside.y), 0xFFFFFF);

    // A key just before: moves are ignored for a moment.
    key(juce::KeyPress('x'));
    move(140, 45);
    EXPECT_EQ(screen->getTrackingBox(), boxA);
    WindowHarness::pump(150);
    // The pump outlasts the pause after the key. The pointer goes on by one unit, to 141, so that
    // this is a real move and not a repeat of the last position.
    move(141, 45);
    EXPECT_EQ(screen->getTrackingBox(), boxB);

    // Off every box: no attention.
    move(95, 100);
    EXPECT_EQ(screen->getTrackingBox(), nullptr);
    EXPECT_EQ(screen->getCaption(), nullptr);

    // "__track__": the box highlights itself; no outline and no caption.
    client->track = gensym("__track__");
    move(50, 45);
    EXPECT_EQ(screen->getTrackingBox(), nullptr);
    EXPECT_EQ(screen->getCaption(), nullptr);
}

TEST_F(PaletteHolder, TheBadgeSitsOnTheBoxTopAndTabClearsIt)
{
    client->track = gensym("Probe A");
    client->count = 12;
    show();
    move(5, 5); // the pointer may still be where an earlier test left it
    move(50, 45);
    auto *screen = holder->getClickScreen();
    EXPECT_EQ(screen->getTrackingBox(), boxA);
    // A single question for two moves, since (5, 5) is on no box.
    EXPECT_EQ(logged("specialcount"), std::vector<std::string>{"specialcount pa"});
    auto *badge = screen->getBadge();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->getCount(), 12);
    // Centred on the box horizontally and on its top edge vertically.
    int bx = 0, by = 0;
    // Box A's horizontal middle is 20 + 60 / 2 = 50 and its top is 30. The point is turned into
    // the click screen's pixels to match the badge's bounds, with one pixel allowed for rounding.
    paletteCanvas->getZoomController()->canvasToComponentPosition(screen, 50, 30, bx, by);
    EXPECT_NEAR(badge->getBounds().getCentreX(), bx, 1);
    EXPECT_NEAR(badge->getBounds().getCentreY(), by, 1);

    // Tab: the badge goes and, as the client chose nothing, the highlight too.
    key(juce::KeyPress(juce::KeyPress::tabKey));
    EXPECT_EQ(screen->getBadge(), nullptr);
    EXPECT_EQ(screen->getTrackingBox(), nullptr);
    // The question names the box tracked when the key came, and its fourth atom is the key code,
    // converted from JUCE's 9 for Tab.
    EXPECT_EQ(logged("keyaction"),
              std::vector<std::string>{"keyaction pa " + std::to_string(kiv_keycode_from_juce_keycode(9))});

    // The client chooses a box by key: it is highlighted and captioned.
    client->keyObject = boxB;
    key(juce::KeyPress(juce::KeyPress::rightKey));
    EXPECT_EQ(screen->getTrackingBox(), boxB);
    ASSERT_NE(screen->getCaption(), nullptr);
    EXPECT_STREQ(screen->getCaption()->name, "Chosen");
    // A box chosen by key gets its text from the "caption" question, so "Chosen" appears and not
    // the "Probe A" of trackaction.
    EXPECT_EQ(logged("caption"), std::vector<std::string>{"caption pb"});
    // The count is still 12, so the newly chosen box gets a badge too.
    ASSERT_NE(screen->getBadge(), nullptr);

    // A key answer 1 dismisses.
    client->keyObject = nullptr;
    client->keyLong = 1;
    key(juce::KeyPress('q'));
    EXPECT_FALSE(paletteVisible());
    EXPECT_EQ(logged("invisaction").size(), 1u);
}

// The two inputs, then what they should produce. Among the cases, options 1 and 5 give a corner
// resizer, and only 5 also gives the holder a constrainer of its own.
struct OptionsCase {
    long options;
    long setLimits;
    bool corner, ownConstrainer;
};

TEST_F(PaletteHolder, HolderOptionsAndLimitsShapeTheWindow)
{
    const OptionsCase cases[] = {
        {0, 0, false, false},
        {1, 0, true, false},
        {5, 1, true, true}, // limits on the own constrainer
        {0, 1, false, false}, // limits on the window's
    };
    for (const OptionsCase &c : cases) {
        // Packs both inputs into one number for the failure text: options 5 with limits shows as
        // 51, options 0 with limits as 1.
        SCOPED_TRACE(c.options * 10 + c.setLimits);
        client->options = c.options;
        client->setLimits = c.setLimits;
        // The fractions show the rounding to the nearest whole number: 50.5 becomes 51 and 400.4
        // becomes 400.
        client->limits[0] = 50.5;
        client->limits[1] = 60;
        client->limits[2] = 400.4;
        client->limits[3] = 500;
        // Options and limits take effect while the holder is made, so each case needs a new view.
        makeView();
        EXPECT_EQ(holder->getCornerResizer() != nullptr, c.corner);
        // The resizer is 18 by 18 and starts 24 in from the right and bottom edges, which leaves a
        // margin of 6.
        if (auto *corner = holder->getCornerResizer())
            EXPECT_EQ(corner->getBounds(),
                      juce::Rectangle<int>(holder->getWidth() - 24, holder->getHeight() - 24, 18, 18));
        EXPECT_EQ(holder->getOwnConstrainer() != nullptr, c.ownConstrainer);
        // The constrainer in force, whether the holder's own or the window's. It is null in the
        // two cases without limits.
        juce::ComponentBoundsConstrainer *limits = holder->getConstrainer();
        if (c.ownConstrainer) {
            EXPECT_EQ(limits, holder->getOwnConstrainer());
            // The ratio of the window when its rectangle was last set.
            EXPECT_DOUBLE_EQ(limits->getFixedAspectRatio(),
                             double(holder->getWidth()) / double(holder->getHeight()));
        }
        if (c.setLimits) {
            ASSERT_NE(limits, nullptr);
            EXPECT_EQ(limits->getMinimumWidth(), 51);
            EXPECT_EQ(limits->getMinimumHeight(), 60);
            EXPECT_EQ(limits->getMaximumWidth(), 400);
            EXPECT_EQ(limits->getMaximumHeight(), 500);
        } else {
            EXPECT_EQ(limits, nullptr); // no limits of its own
        }
        // Makes room for the next case's view. Clearing the pointer also keeps TearDown from
        // freeing the last view a second time.
        object_free(paletteView);
        paletteView = nullptr;
        holder = nullptr;
    }
}

TEST_F(PaletteHolder, ACanvasResizeIsReportedToTheClient)
{
    show();
    // Drops whatever showing the window logged, so that only the resize below is counted.
    clientLog().clear();
    holder->setSize(holder->getWidth() + 40, holder->getHeight() + 10);
    WindowHarness::pump(20);
    // The content size is reported, without the border: 200 + 40 by 120 + 10.
    EXPECT_EQ(logged("resizeaction"), std::vector<std::string>{"resizeaction 240 130"});
    // A mere move is not a resize.
    holder->setTopLeftPosition(holder->getX() + 5, holder->getY());
    WindowHarness::pump(20);
    EXPECT_EQ(logged("resizeaction").size(), 1u);
}

TEST_F(PaletteHolder, NoHolderWithoutItsThreeObjects)
{
    makeView();
    t_atom args[3];
    // The right order is palette view, opening view, client. Each call below spoils one thing: a
    // count of 2 although the array is full, a number in place of the opening view, and a null
    // client.
    atom_setobj(args, paletteView);
    atom_setobj(args + 1, h.view);
    atom_setobj(args + 2, client);
    EXPECT_EQ(jpatcherholder_new(gensym("jpatcherholder"), 2, args), nullptr);
    atom_setlong(args + 1, 3);
    EXPECT_EQ(jpatcherholder_new(gensym("jpatcherholder"), 3, args), nullptr);
    // Puts the opening view back, so that the null client is the only fault left.
    atom_setobj(args + 1, h.view);
    atom_setobj(args + 2, nullptr);
    EXPECT_EQ(jpatcherholder_new(gensym("jpatcherholder"), 3, args), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
