// The font panel without a display: what the platform panel is told about
// the targets, picks set on boxes as one undo step, following the active
// window and the client's selection, client windows, the font lists and
// the platform panel's own choice of font.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/fontpanel_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/cocoa_utils.h"
#include "kiv/dictionary.h"
#include "kiv/fontpanel.h"
#include "kiv/jgraphics.h"
#include "kiv/json.h"
#include "kiv/jundo.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/preferences.h"
#include "kiv/prefsfolder.h"
#include "kiv/sysmem.h"
#include "system/cocoa_utils_font_private.h"
#include "tests/jpatcherlib/model/controller_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using kiv::objsys::as_method;
// gensym gives one symbol per distinct name, so the tests can compare font names with EXPECT_EQ on
// the pointers.
symbol *S(const char *s) { return gensym(s); }

// ---- a platform panel that records what it is told ----

struct Told {
    std::string name;
    // Red, green, blue, alpha, in the order the glue passes them.
    double colour[4];
    // mixed is a set of bits saying in what the targets disagree: 1 for the name, 2 for the face,
    // 4 for the size. A value of 5 means names and sizes both differ.
    long fixedonly, mixed;
    double size;
};
std::vector<Told> g_told;
std::vector<long> g_shown;
// What the recording glue answers when asked whether the panel is visible. Showing or hiding does
// not change it, so a test sets it by hand.
long g_visible = 1;

// The lambdas capture nothing and write to the globals above, which is why SetUp has to clear
// those before each test.
const kiv::fontpanel::Glue kRecordingGlue = {
    [](long flag) { g_shown.push_back(flag); }, [] { return g_visible; },
    [](const char *name, double r, double g, double b, double a, long fixed, long mixed, double size) {
        g_told.push_back({name, {r, g, b, a}, fixed, mixed, size});
    }};

// ---- test classes: a client window, a window whose associated object is a
// client, and an inspector that claims the targets it is told ----

struct Client {
    // Must stay the first member: the tests cast between Client pointers and t_object pointers.
    t_object ob;
    long fontinfochanged;
    // Handed out by the "owner" attribute; the selection test puts an inspector here.
    t_object *owner;
    // Borrowed from the test, which must keep the vector alive as long as the client may be asked
    // for its targets.
    std::vector<t_object *> *selection; // "fonttarget" of the selecting client
};

void clientFontinfochanged(Client *x) { ++x->fontinfochanged; }

t_class *clientWindowClass()
{
    // The function-local static registers the class on the first call and hands back the same
    // class afterwards. The other class functions below work the same way.
    static t_class *c = [] {
        t_class *k = class_new("fptest_clientwindow", nullptr, nullptr, sizeof(Client), nullptr, 0);
        // Supplies the client window's attributes and its show and hide commands; this class adds
        // just the message that counts font changes.
        fontpanel_clientwindow_initclass(k, 0);
        class_addmethod(k, as_method(clientFontinfochanged), "fontinfochanged", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// A client whose targets follow a selection it keeps, like a patcher view.
t_atom_long selectionGet(Client *x, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    const long n = long(x->selection ? x->selection->size() : 0);
    // Asks for at least one atom, so an empty selection still gets a valid array. The count is
    // corrected to n below, so the caller then sees zero targets.
    if (atom_alloc_array(std::max(n, 1L), ac, av, &alloc) != KERNEL_ERR_NONE)
        return -1;
    for (long i = 0; i < n; ++i)
        atom_setobj(*av + i, (*x->selection)[size_t(i)]);
    *ac = n;
    return 0;
}
// Getter for "fontpanel_isclientwindow": a constant 1 marks the object as something the font panel
// may take as its client.
t_atom_long oneGet(Client *, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(1, ac, av, &alloc) != KERNEL_ERR_NONE)
        return -1;
    atom_setlong(*av, 1);
    *ac = 1;
    return 0;
}
// Getter for "owner", the link by which the panel gets from a client to the inspector that may
// claim its targets.
t_atom_long ownerGet(Client *x, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(1, ac, av, &alloc) != KERNEL_ERR_NONE)
        return -1;
    atom_setobj(*av, x->owner);
    *ac = 1;
    return 0;
}

t_class *selectingClientClass()
{
    static t_class *c = [] {
        t_class *k = class_new("fptest_selecting", nullptr, nullptr, sizeof(Client), nullptr, 0);
        // Read through selectionGet each time, so a change to the test's vector shows at the next
        // read. The panel does not learn of the change by itself.
        class_addattr(k, attribute_new("fonttarget", S("object"), 0, as_method(selectionGet), nullptr));
        // Has no getter or setter of its own. The tests set it purely as the signal that the
        // selection changed; the boxes themselves come from "fonttarget".
        class_addattr(k, attribute_new("selectedboxes", S("object"), 0, nullptr, nullptr));
        class_addattr(k, attribute_new("fontpanel_isclientwindow", S("char"), 0, as_method(oneGet), nullptr));
        class_addattr(k, attribute_new("owner", S("object"), 0, as_method(ownerGet), nullptr));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

struct Inspector {
    t_object ob;
    long matches;
};
// Ignores the targets it is handed and returns the answer the test chose: nonzero means the
// inspector already shows them.
long inspectorMatch(Inspector *x, long, t_object **) { return x->matches; }

t_class *inspectorClass()
{
    static t_class *c = [] {
        t_class *k = class_new("fptest_inspector", nullptr, nullptr, sizeof(Inspector), nullptr, 0);
        class_addmethod(k, as_method(inspectorMatch), "matchinspectees", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Stands in for a patcher window. The panel asks it for "getassoc" to get from the active window
// to the client.
struct Window {
    t_object ob;
    t_object *assoc;
};
void *windowGetassoc(Window *x) { return x->assoc; }

t_class *windowClass()
{
    static t_class *c = [] {
        t_class *k = class_new("fptest_window", nullptr, nullptr, sizeof(Window), nullptr, 0);
        class_addmethod(k, as_method(windowGetassoc), "getassoc", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Turns the preferences folder id into a path name and then into the native form that
// std::filesystem can open. The steps run in that order, and the first failure ends the chain.
std::string prefsDir()
{
    short folder = 0;
    char name[MAX_PATH_CHARS], out[MAX_PATH_CHARS];
    if (preferences_path("", 1, &folder) != 0 || path_topathname(folder, "", name) != 0 ||
        path_nameconform(name, out, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) != 0)
        return "";
    return out;
}

// Lists the dictionary's keys in their stored order, so the expectations also check the order of a
// font list. A null dictionary gives an empty vector.
std::vector<std::string> keysOf(t_dictionary *d)
{
    std::vector<std::string> out;
    long n = 0;
    symbol **keys = nullptr;
    if (d && dictionary_getkeys_ordered(d, &n, &keys) == KERNEL_ERR_NONE && keys) {
        // The names are copied into strings before the key array is released.
        for (long i = 0; i < n; ++i)
            out.push_back(keys[i]->name);
        dictionary_freekeys(d, n, keys);
    }
    return out;
}

// Adds a font panel with recording glue to the controller fixture. Each test starts with four
// boxes in the same font, empty records and no font list files, so any difference it sees is one
// it made itself.
struct FontPanel : ctltest::Controller {
    t_object *kiv = nullptr;
    t_object *panel = nullptr;

    void SetUp() override
    {
        ctltest::Controller::SetUp();
        // The kernel objects are set up once per process, while SetUp runs for every test. The
        // stored result makes later tests fail here too if that setup failed.
        static bool once = [] {
            jsonwriter_initclass(); // the font lists are written as JSON
            return m_obj_init() != nullptr;
        }();
        ASSERT_TRUE(once);
        // The application object is found through its symbol. Picks and the active window are
        // attributes of this object, so the tests drive the panel through it.
        kiv = static_cast<t_object *>(S("kiv")->thing);
        ASSERT_NE(kiv, nullptr);
        // The lists must go before the panel is made below, because it reads them at creation.
        // Names left by an earlier test would otherwise turn up in the recent fonts.
        fs::remove(fs::path(prefsDir()) / "recentfonts.kivfonts");
        fs::remove(fs::path(prefsDir()) / "favoritefonts.kivfonts");
        g_told.clear();
        g_shown.clear();
        g_visible = 1;
        // Installed before the panel exists, so nothing the panel says reaches the real platform
        // glue.
        kiv::fontpanel::setGlue(&kRecordingGlue);
        panel = fontpanel_getinstance();
        ASSERT_NE(panel, nullptr);
        for (const char *id : {"obj-1", "obj-2", "obj-3", "obj-4"})
            setFont(id, "Arial", 0, 12);
    }
    void TearDown() override
    {
        // Lets the panel drop its client while both still exist.
        object_attr_setobj(kiv, S("activewindow"), nullptr);
        // Asks for the current instance instead of using the panel member, since a test may have
        // freed, remade or shut down the panel.
        if (t_object *x = kiv::fontpanel::instance())
            object_free(x);
        // Null puts the platform's own glue back, so the recording one does not outlast the test.
        kiv::fontpanel::setGlue(nullptr);
        kiv::fontglue::reset();
        ctltest::Controller::TearDown();
    }

    // Writes the attributes straight to the box, past the panel. Tests read undoCount() after
    // calling this, so these writes do not enter their step counts.
    void setFont(const char *id, const char *name, long face, double size)
    {
        object_attr_setsym(box(id), S("fontname"), S(name));
        object_attr_setlong(box(id), S("fontface"), face);
        object_attr_setfloat(box(id), S("fontsize"), size);
    }
    // Sends "set" as the panel's callers do. object_method takes untyped arguments, so the count
    // is widened to pointer size before it is passed.
    void setTargets(std::vector<t_object *> objects, t_object *client = nullptr)
    {
        std::vector<t_atom> atoms(objects.size());
        for (size_t i = 0; i < objects.size(); ++i)
            atom_setobj(&atoms[i], objects[i]);
        object_method(panel, S("set"), reinterpret_cast<void *>(intptr_t(atoms.size())), atoms.data(), client);
    }
    std::vector<t_object *> boxes(std::initializer_list<const char *> ids)
    {
        std::vector<t_object *> out;
        for (const char *id : ids)
            out.push_back(box(id));
        return out;
    }
    // Reads the targets back in the panel's order, so comparing with boxes() checks order as well
    // as content.
    std::vector<t_object *> targets()
    {
        std::vector<t_object *> out;
        for (long i = 0; i < kiv::fontpanel::targetCount(); ++i)
            out.push_back(kiv::fontpanel::target(i));
        return out;
    }
    // Size of the undo stack in the current context. One user action should raise it by exactly
    // one, however many boxes it changes.
    long undoCount()
    {
        t_jundo *u = jpatchercontroller_getundo(ctl);
        return jundo_commandgroup_getsize(jundo_getundostack(u, jundo_getcurrentcontext(u)));
    }
};

TEST_F(FontPanel, ThePlatformPanelGetsTheFirstTargetsFontAndWhatIsMixed)
{
    struct Case {
        const char *what;
        const char *name4;
        long face4;
        double size4;
        long mixed;
    };
    // obj-1 to obj-3 stay Arial, plain, 12, and obj-4 takes the values of the case. In the last
    // one name, face and size all differ, so mixed is 1 + 2 + 4 = 7.
    const Case cases[] = {
        {"all alike", "Arial", 0, 12, 0},         {"one size differs", "Arial", 0, 10, 4},
        {"one name differs", "Courier", 0, 12, 1}, {"one face differs", "Arial", 1, 12, 2},
        {"all differ", "Courier", 3, 9, 7},
    };
    for (const Case &c : cases) {
        // Writes name, face and size together, so nothing from the previous case stays on the box.
        setFont("obj-4", c.name4, c.face4, c.size4);
        g_told.clear();
        setTargets(boxes({"obj-1", "obj-2", "obj-3", "obj-4"}));
        // One "set" leads to one call, not one per target.
        ASSERT_EQ(g_told.size(), 1u) << c.what;
        EXPECT_EQ(g_told[0].name, "Arial") << c.what;
        EXPECT_EQ(g_told[0].size, 12) << c.what;
        EXPECT_EQ(g_told[0].mixed, c.mixed) << c.what;
        EXPECT_EQ(g_told[0].fixedonly, 0) << c.what;
        EXPECT_EQ(g_told[0].colour[3], 1) << c.what;
    }
    // A hidden panel is told nothing; "show" shows it and tells it the targets.
    g_visible = 0;
    g_told.clear();
    setTargets(boxes({"obj-1"}));
    EXPECT_TRUE(g_told.empty());
    g_visible = 1;
    // g_visible is already 1 here, because the recording glue does not turn visible when told to
    // show.
    object_method(panel, S("show"));
    EXPECT_EQ(g_shown, std::vector<long>{1});
    ASSERT_EQ(g_told.size(), 1u);
    object_method(panel, S("hide"));
    EXPECT_EQ(g_shown, (std::vector<long>{1, 0}));
    // A target without a font name leaves the panel as it is.
    g_told.clear();
    setTargets({p});
    EXPECT_TRUE(g_told.empty());
}

TEST_F(FontPanel, APickChangesOnlyTheBoxesThatDifferInOneChangefontStep)
{
    // Two of the three targets already have the font about to be picked, so obj-3 is the one box
    // the pick has to change.
    setFont("obj-1", "Courier", 0, 12);
    setFont("obj-2", "Courier", 0, 12);
    setTargets(boxes({"obj-1", "obj-2", "obj-3"}));
    const long before = undoCount();
    // A pick arrives as an attribute set on the application object, which passes it on to the
    // panel's targets.
    object_attr_setsym(kiv, S("fontpanelfontname"), S("Courier"));
    EXPECT_EQ(undoCount(), before + 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "changefont");
    for (const char *id : {"obj-1", "obj-2", "obj-3"})
        EXPECT_EQ(object_attr_getsym(box(id), S("fontname")), S("Courier")) << id;
    EXPECT_EQ(object_attr_getsym(box("obj-4"), S("fontname")), S("Arial")) << "not a target";
    jpatchercontroller_undo(ctl);
    // obj-1 was Courier before the pick and was not part of the step. Had the step recorded it, a
    // wrong old value could come back here.
    EXPECT_EQ(object_attr_getsym(box("obj-3"), S("fontname")), S("Arial")) << "undo puts back the changed box";
    EXPECT_EQ(object_attr_getsym(box("obj-1"), S("fontname")), S("Courier")) << "and leaves the others";

    // A pick every target already has makes no step; the name is recent once.
    jpatchercontroller_redo(ctl);
    // Read after the redo, so the step that was put back is not mistaken for a new one.
    const long after = undoCount();
    object_attr_setsym(kiv, S("fontpanelfontname"), S("Courier"));
    object_attr_setfloat(kiv, S("fontpanelfontsize"), 12);
    EXPECT_EQ(undoCount(), after);
    // Courier has been picked twice by now but is listed once; the size pick adds no name.
    EXPECT_EQ(keysOf(fontpanel_getrecent()), std::vector<std::string>{"Courier"});

    // Size, face and colour picks reach the boxes too.
    object_attr_setfloat(kiv, S("fontpanelfontsize"), 18);
    EXPECT_EQ(object_attr_getfloat(box("obj-2"), S("fontsize")), 18);
    object_attr_setlong(kiv, S("fontpanelfontface"), 2);
    EXPECT_EQ(object_attr_getlong(box("obj-3"), S("fontface")), 2);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "changefont");
}

TEST_F(FontPanel, AClientWindowIsItsOwnTargetAndIsToldWhenItsFontChanges)
{
    auto *w = static_cast<Client *>(object_alloc(clientWindowClass()));
    ASSERT_NE(w, nullptr);
    auto *wo = reinterpret_cast<t_object *>(w);
    // The class above declares none of these attributes or commands; they come from
    // fontpanel_clientwindow_initclass.
    EXPECT_EQ(object_attr_getlong(wo, S("fontpanel_isclientwindow")), 1);
    EXPECT_EQ(object_attr_getobj(wo, S("fonttarget")), static_cast<void *>(w));
    EXPECT_EQ(object_commandenabled(wo, S("showfontpanel")), 1);
    EXPECT_EQ(object_commandenabled(wo, S("hidefontpanel")), 1);

    // Set while the window is not yet a target, so the "showfontpanel" command has a font to pass
    // on. The arguments run name, face, size.
    fontpanel_clientwindow_setfontinfo(wo, S("Liberation Mono"), 1, 11);
    t_atom rv;
    object_handlecommand(wo, S("showfontpanel"), 0, nullptr, &rv);
    // The command reports through rv that it was handled.
    EXPECT_EQ(atom_getlong(&rv), 1);
    EXPECT_EQ(targets(), std::vector<t_object *>{wo});
    EXPECT_EQ(kiv::fontpanel::client(), wo);
    // Looks at the last call, because the number of calls made while showing is not part of what
    // is checked.
    ASSERT_FALSE(g_told.empty());
    EXPECT_EQ(g_told.back().name, "Liberation Mono");
    EXPECT_EQ(g_told.back().size, 11);

    object_attr_setchar(wo, S("fontpanel_isfixedwidth"), 1);
    // Cleared after the attribute change, so the count below covers the setfontinfo call alone.
    g_told.clear();
    fontpanel_clientwindow_setfontinfo(wo, S("Liberation Mono"), 0, 14);
    ASSERT_EQ(g_told.size(), 1u) << "the only target tells the panel";
    EXPECT_EQ(g_told[0].fixedonly, 1);
    EXPECT_EQ(g_told[0].size, 14);

    object_attr_setfloat(kiv, S("fontpanelfontsize"), 20);
    symbol *name = nullptr;
    double size = 0;
    // Starts at a value no face has, so reading 0 proves the call filled it in.
    long face = -1;
    // The order here is name, size, face, unlike setfontinfo, which takes the face before the
    // size.
    fontpanel_clientwindow_getfontinfo(wo, &name, &size, &face);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(name, S("Liberation Mono"));
    EXPECT_EQ(face, 0);
    // The pick sends one message. The two direct setfontinfo calls add nothing, so a client is not
    // told of changes it made itself.
    EXPECT_EQ(w->fontinfochanged, 1);

    object_handlecommand(wo, S("hidefontpanel"), 0, nullptr, &rv);
    EXPECT_EQ(g_shown.back(), 0);
    // Freed while it is still the panel's client and target, the case in which a stale pointer
    // would be left behind.
    object_free(wo);
    EXPECT_EQ(kiv::fontpanel::client(), nullptr) << "a freed client is dropped";
    EXPECT_TRUE(targets().empty());
}

TEST_F(FontPanel, ThePanelFollowsTheActiveWindowAndItsSelection)
{
    // Both this vector and inspected below are read through the clients' pointers, so they have to
    // live until the active window is cleared.
    std::vector<t_object *> selection = boxes({"obj-1", "obj-2"});
    auto *c1 = static_cast<Client *>(object_alloc(selectingClientClass()));
    auto *w1 = static_cast<Window *>(object_alloc(windowClass()));
    ASSERT_TRUE(c1 && w1);
    c1->selection = &selection;
    w1->assoc = &c1->ob;

    // Setting the active window makes the panel ask the window for its associated object, take
    // that as client and read its "fonttarget".
    object_attr_setobj(kiv, S("activewindow"), w1);
    EXPECT_EQ(kiv::fontpanel::client(), &c1->ob);
    EXPECT_EQ(targets(), selection);

    // During a drag the selection is not read; at its end it is.
    object_notify(c1, S("startdrag"), nullptr);
    // Changing the vector tells the panel nothing; the "selectedboxes" set on the next line is the
    // signal, and the drag holds it back.
    selection = boxes({"obj-3"});
    object_attr_setobj(c1, S("selectedboxes"), nullptr);
    EXPECT_EQ(targets(), boxes({"obj-1", "obj-2"}));
    object_notify(c1, S("enddrag"), nullptr);
    // obj-3 appears without another "selectedboxes" set: the end of the drag alone makes the panel
    // read the selection.
    EXPECT_EQ(targets(), boxes({"obj-3"}));
    selection = boxes({"obj-4"});
    object_attr_setobj(c1, S("selectedboxes"), nullptr);
    EXPECT_EQ(targets(), boxes({"obj-4"}));

    // An inspector showing these targets keeps the panel on the view; one
    // that does not takes it.
    auto *insp = static_cast<Inspector *>(object_alloc(inspectorClass()));
    std::vector<t_object *> inspected = boxes({"obj-2"});
    auto *c2 = static_cast<Client *>(object_alloc(selectingClientClass()));
    auto *w2 = static_cast<Window *>(object_alloc(windowClass()));
    c2->selection = &inspected;
    c2->owner = &insp->ob;
    w2->assoc = &c2->ob;
    // The second client leads through "owner" to this inspector, which now claims the panel's
    // targets. The panel therefore stays on c1 with obj-4 although w2 is active.
    insp->matches = 1;
    object_attr_setobj(kiv, S("activewindow"), w2);
    EXPECT_EQ(kiv::fontpanel::client(), &c1->ob);
    EXPECT_EQ(targets(), boxes({"obj-4"}));
    insp->matches = 0;
    // Setting the same window again is enough to have the inspector asked anew; now it declines,
    // and the panel moves to c2.
    object_attr_setobj(kiv, S("activewindow"), w2);
    EXPECT_EQ(kiv::fontpanel::client(), &c2->ob);
    EXPECT_EQ(targets(), inspected);

    // A window with no associated object leaves neither client nor targets.
    object_attr_setobj(kiv, S("activewindow"), nullptr);
    EXPECT_EQ(kiv::fontpanel::client(), nullptr);
    EXPECT_TRUE(targets().empty());
    // Freed after the active window was cleared, when the panel no longer refers to any of them.
    for (t_object *o : {&c1->ob, &w1->ob, &c2->ob, &w2->ob, &insp->ob})
        object_free(o);
}

TEST_F(FontPanel, FontListsAreReadAtCreationAndWrittenAtShutdown)
{
    object_free(panel); // made again below, after the files are in place
    const fs::path dir = prefsDir();
    // Font names are the keys, and their order is the order of the list. The value beside Geneva
    // carries no meaning and is gone from the file written at shutdown.
    std::ofstream(dir / "recentfonts.kivfonts") << R"({"Courier":"","":"","Geneva":"x","Arial":""})";
    std::ofstream(dir / "favoritefonts.kivfonts") << "not json at all {";
    panel = fontpanel_getinstance();
    EXPECT_EQ(keysOf(fontpanel_getrecent()), (std::vector<std::string>{"Courier", "Geneva", "Arial"}));
    EXPECT_TRUE(keysOf(fontpanel_getfavorites()).empty()) << "an unreadable list starts empty";

    // Times is new and goes to the end, once. Courier is already listed and keeps its first place
    // instead of moving.
    for (const char *name : {"Times", "Courier", "", "Times"})
        fontpanel_addrecent(S(name));
    // A null symbol is accepted and adds nothing.
    fontpanel_addrecent(nullptr);
    fontpanel_addfavorite(S("Liberation Mono"));
    fontpanel_addfavorite(S("Liberation Mono"));
    EXPECT_EQ(keysOf(fontpanel_getrecent()), (std::vector<std::string>{"Courier", "Geneva", "Arial", "Times"}));

    // Writes both lists, so the files can be read back right after it.
    fontpanel_shutdown();
    std::stringstream recent, favorites;
    recent << std::ifstream(dir / "recentfonts.kivfonts").rdbuf();
    favorites << std::ifstream(dir / "favoritefonts.kivfonts").rdbuf();
    // Strips white space so the check does not depend on how the writer lays out its JSON. This
    // also takes the space out of font names, which is why "LiberationMono" is expected below.
    auto compact = [](std::string s) {
        std::erase_if(s, [](char ch) { return ch == ' ' || ch == '\n' || ch == '\t'; });
        return s;
    };
    EXPECT_EQ(compact(recent.str()), R"({"Courier":"","Geneva":"","Arial":"","Times":""})");
    EXPECT_EQ(compact(favorites.str()), R"({"LiberationMono":""})");
}

TEST_F(FontPanel, FixedWidthNamesAreKeptOthersGiveTheDefaultFixedWidthFont)
{
    EXPECT_EQ(fontpanel_enforce_fixedwidth(S("Liberation Mono")), S("Liberation Mono"));
    EXPECT_EQ(fontpanel_enforce_fixedwidth(S("Liberation Sans")), S(jfont_get_default_fixedwidth_name()));
    // Guards the fallback itself: the default must pass the same test that Liberation Sans fails.
    EXPECT_TRUE(jfont_isfixedwidth(jfont_get_default_fixedwidth_name()));
}

// ---- the platform panel's own part, through the real glue ----

struct FontGlue : FontPanel {
    // The base SetUp runs first because it makes the panel with the recording glue. Only then is
    // the real glue put back and its state reset, so g_told stays unused in these tests.
    void SetUp() override
    {
        FontPanel::SetUp();
        kiv::fontpanel::setGlue(nullptr);
        kiv::fontglue::reset();
    }
};

TEST_F(FontGlue, TheSelectionIsAFontThatExists)
{
    // The name when it can be drawn, else the "default_fontname" preference
    // when that can, else "Lucida Grande".
    struct Case {
        const char *asked, *preference, *chosen;
    };
    const Case cases[] = {
        {"Liberation Mono", "Liberation Serif", "Liberation Mono"},
        {"Arial", "Liberation Serif", "Arial"},
        {"No Such Face 123", "Liberation Serif", "Liberation Serif"},
        {"No Such Face 123", "No Such Face 456", "Lucida Grande"},
    };
    // The preference outlives the test, so it is put back at the end. The loop uses EXPECT, not
    // ASSERT, so a failing case still reaches that line.
    symbol *saved = preferences_getsym("default_fontname");
    for (const Case &c : cases) {
        preferences_setsym("default_fontname", S(c.preference));
        // After the name come the four colour values, the fixed-width flag, the mixed bits and the
        // size: here any width, sizes mixed, 13 points.
        cocoa_utils_fontpanel_setselection(c.asked, 0.1, 0.2, 0.3, 1, 0, 4, 13);
        // With "No Such Face 123" asked and "No Such Face 456" preferred, neither can be drawn,
        // and the choice falls to "Lucida Grande".
        EXPECT_EQ(kiv::fontglue::selection().name, c.chosen) << c.asked << " / " << c.preference;
        EXPECT_EQ(kiv::fontglue::selection().multiple, 4);
        EXPECT_EQ(kiv::fontglue::selection().size, 13);
    }
    preferences_setsym("default_fontname", saved);
    EXPECT_EQ(cocoa_utils_fontpanel_isvisible(), 0);
    cocoa_utils_fontpanel_show(1);
    EXPECT_EQ(cocoa_utils_fontpanel_isvisible(), 0) << "no window without a display";
}

TEST_F(FontGlue, APickSetsTheBoxesThroughTheKivObject)
{
    // Nothing is picked before the panel was given a font.
    kiv::fontglue::pickFamily("Liberation Serif");
    EXPECT_EQ(object_attr_getsym(box("obj-1"), S("fontname")), S("Arial"));

    setTargets(boxes({"obj-1", "obj-2", "obj-3"}));
    // Given by hand, because without a display the panel counts as hidden and setting the targets
    // tells it nothing.
    cocoa_utils_fontpanel_setselection("Arial", 0, 0, 0, 1, 0, 0, 12);
    const long before = undoCount();
    kiv::fontglue::pickFamily("Liberation Serif");
    EXPECT_EQ(undoCount(), before + 1) << "the unchanged size adds no step";
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "changefont");
    EXPECT_EQ(object_attr_getsym(box("obj-3"), S("fontname")), S("Liberation Serif"));
    // The application object keeps the picked name as its own attribute value too.
    EXPECT_EQ(object_attr_getsym(kiv, S("fontpanelfontname")), S("Liberation Serif"));

    // With mixed sizes a family pick keeps each box's size, and a size pick
    // with mixed names keeps each box's family.
    setFont("obj-3", "Liberation Serif", 0, 10);
    // Mixed is 4, so the 12 given here is just the first target's size. Sending it along with the
    // family would overwrite the 10 on obj-3.
    cocoa_utils_fontpanel_setselection("Liberation Serif", 0, 0, 0, 1, 0, 4, 12);
    kiv::fontglue::pickFamily("Liberation Sans");
    EXPECT_EQ(object_attr_getfloat(box("obj-3"), S("fontsize")), 10);
    EXPECT_EQ(object_attr_getsym(box("obj-3"), S("fontname")), S("Liberation Sans"));
    setFont("obj-3", "Liberation Mono", 0, 10);
    // Mixed is 5, name and size. Picking 16 sends the size but holds the name back, so obj-3 stays
    // Liberation Mono and obj-1 Liberation Sans.
    cocoa_utils_fontpanel_setselection("Liberation Sans", 0, 0, 0, 1, 0, 5, 12);
    kiv::fontglue::pickSize(16);
    EXPECT_EQ(object_attr_getfloat(box("obj-3"), S("fontsize")), 16);
    EXPECT_EQ(object_attr_getsym(box("obj-3"), S("fontname")), S("Liberation Mono"));
    EXPECT_EQ(object_attr_getsym(box("obj-1"), S("fontname")), S("Liberation Sans"));

    // Only fixed-width fonts: a proportional family is refused.
    cocoa_utils_fontpanel_setselection("Liberation Mono", 0, 0, 0, 1, 1, 0, 12);
    const long kept = undoCount();
    kiv::fontglue::pickFamily("Liberation Serif");
    // The refusal comes before anything is changed: the selection, the undo stack and the boxes
    // all stay as they were.
    EXPECT_EQ(kiv::fontglue::selection().name, "Liberation Mono");
    EXPECT_EQ(undoCount(), kept);
    EXPECT_EQ(object_attr_getsym(box("obj-1"), S("fontname")), S("Liberation Sans"));
}

} // namespace

} // namespace KIV_TEST_UNIT
