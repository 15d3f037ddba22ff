// What a patcher does for its views: showing itself headless, finding a
// view, tinges between views in and out of presentation, and the window
// values answered with and without a view.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherviews.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// Equal texts give the same pointer, which lets the checks below compare symbols directly.
symbol *K(const char *s) { return gensym(s); }
t_jpatcher *P(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }
using kiv::objsys::as_method;

struct View {
    // First member, so that &v->ob and the view have the same address; the tests compare returned
    // views with it.
    t_object ob;
    char visible, presentation, locked;
    long frame;
    // The number of valid entries in selected. It is the count field of "selectedboxes", so
    // setting it is enough to select boxes or none.
    long nselected;
    t_atom_long selected[4];
    double rect[4];
    double zoomfactor;
    // Has to be set before the view gets a message, as view_say does not check it.
    std::vector<std::string> *log;
};
void view_say(View *x, const std::string &s) { x->log->push_back(s); }
void *view_frame(View *x) { return x->frame ? x : nullptr; }
// The view's own signature: count, boxes, per-box actions, highlight, fade, keep.
void *view_tinge(View *x, void *count, t_atom *, t_atom *actions, void *highlight, void *fade, void *keep)
{
    // Writes the box count and the keep flag, then " actions" if per-box actions came, and "
    // unlit" if highlight or fade is missing. A plain "tinge 2 0" therefore means two boxes, not
    // kept, no actions, and both highlight and fade present.
    view_say(x, "tinge " + std::to_string(reinterpret_cast<long>(count)) + " " +
                    std::to_string(reinterpret_cast<long>(keep)) + (actions ? " actions" : "") +
                    (highlight && fade ? "" : " unlit"));
    // Answers with a non-null object, so that the patcher has something to keep and to fade later
    // with "fadetinge".
    return x;
}
void view_fadetinge(View *x, void *) { view_say(x, "fadetinge"); }
void view_move(View *x) { view_say(x, "moveifoffdisplay"); }
void view_window(View *x, symbol *, long, t_atom *) { view_say(x, "window"); }
void view_patchernotify(View *x, symbol *, long argc, t_atom *argv)
{
    if (argc > 0)
        view_say(x, std::string("patchernotify ") + atom_getsym(argv)->name);
}

// Registered once per process, on the first call. The patcher reads a view through these
// attributes, so the tests can set the struct members directly and the patcher sees the values.
t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("pvtest_view", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("visible", K("char"), 0, nullptr, nullptr, offsetof(View, visible)));
        class_addattr(k, attr_offset_new("presentation", K("char"), 0, nullptr, nullptr, offsetof(View, presentation)));
        class_addattr(k, attr_offset_new("locked", K("char"), 0, nullptr, nullptr, offsetof(View, locked)));
        // Takes the count from nselected, so "selectedboxes" has as many values as that field
        // says, up to four.
        class_addattr(k, attr_offset_array_new("selectedboxes", K("long"), 4, 0, nullptr, nullptr,
                                               offsetof(View, nselected), offsetof(View, selected)));
        class_addattr(k, attr_offset_array_new("rect", K("float64"), 4, 0, nullptr, nullptr, 0, offsetof(View, rect)));
        class_addattr(k, attr_offset_new("zoomfactor", K("float64"), 0, nullptr, nullptr, offsetof(View, zoomfactor)));
        class_addmethod(k, as_method(view_frame), "getframecomponent", A_CANT, 0);
        class_addmethod(k, as_method(view_tinge), "tinge", A_CANT, 0);
        class_addmethod(k, as_method(view_fadetinge), "fadetinge", A_CANT, 0);
        class_addmethod(k, as_method(view_move), "moveifoffdisplay", A_CANT, 0);
        class_addmethod(k, as_method(view_window), "window", A_GIMME, 0);
        class_addmethod(k, as_method(view_patchernotify), "patchernotify", A_GIMME, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Loads an empty patcher for each test and hangs recording views on it. The tests set a view's
// state in its fields, call the patcher, and read from log which views were told and in what
// order. Patchers loaded through the patchers member are freed together at the end; views are
// freed before them.
class PatcherViews : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        // Registers the two objects that the box texts in the loaded patchers name.
        patcherprobe::Probe<28>::registerAs("pvtest_add", "pvtest_rec");
    }
    void SetUp() override
    {
        sched_dequeue();
        patcher = patchers.load(R"({"patcher":{"boxes":[]}})");
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // Each view is unlinked from the patcher it was added to and then freed. This comes before
        // freeAll, because the viewlists are gone once the patchers are.
        for (auto &[p, v] : views) {
            linklist_chuckobject(P(p)->viewlist, v);
            object_free(v);
        }
        patchers.freeAll();
        // Runs whatever is still queued, so that it does not spill into the next test.
        sched_dequeue();
    }
    View *addView(t_object *p, char visible, long frame, char presentation = 0)
    {
        // Fields that are not set here, such as locked and nselected, are left to the tests that
        // need them.
        auto *v = static_cast<View *>(object_alloc(viewClass()));
        v->visible = visible;
        v->frame = frame;
        v->presentation = presentation;
        v->zoomfactor = 1;
        v->log = &log;
        linklist_append(P(p)->viewlist, v);
        views.emplace_back(p, v);
        return v;
    }
    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr;
    std::vector<std::pair<t_object *, View *>> views;
    std::vector<std::string> log;
};

TEST_F(PatcherViews, ShowingHeadlessMakesNoViewAndKeepsTheWindowMessages)
{
    // A view test earlier in the same process (outside ctest) registers views.
    if (class_findbyname(gensym("nobox"), gensym("patcherview")))
        GTEST_SKIP() << "a view class is registered in this process";
    t_atom a;
    atom_setsym(&a, K("flags"));
    // There is no view to take this message yet, so the patcher has to hold it back.
    jpatcher_appendvismessage(patcher, K("window"), 1, &a);
    EXPECT_EQ(jpatcher_vis_imp(patcher, 1), nullptr);
    EXPECT_EQ(jpatcher_getnumviews(patcher), 0);
    EXPECT_EQ(jpatcher_getnumvismessages(patcher), 1) << "kept until a view can take them";
    // None of the three ways to open a patcher makes a view when no view class is registered.
    typedmess(patcher, K("vis"), 0, nullptr);
    object_method(patcher, K("dblclick"));
    object_method(patcher, K("mousedoubleclick"));
    EXPECT_EQ(jpatcher_getnumviews(patcher), 0);

    View *v = addView(patcher, 1, 1);
    // Now there is a view, so showing the patcher returns that one and does not make another.
    EXPECT_EQ(jpatcher_vis_imp(patcher, 1), &v->ob);
    EXPECT_EQ(jpatcher_getnumvismessages(patcher), 0) << "replayed once there is a view";
    ASSERT_EQ(log.size(), 3u);
    // rfind with position 0 tests for a prefix. The kept message comes first, so the view has its
    // window settings before it is moved onto the display and the patcher announces "vis".
    EXPECT_EQ(log[0].rfind("window", 0), 0u) << "the kept message reached the view";
    EXPECT_EQ(log[1], "moveifoffdisplay");
    EXPECT_EQ(log[2], "patchernotify vis");
}

TEST_F(PatcherViews, FindingAViewByFilters)
{
    t_object *outer = patcher;
    t_object *holder = patchers.load(R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"pvtest_add 1"}}]}})");
    t_object *inner = patchers.load(R"({"patcher":{"boxes":[]}})");
    P(inner)->box = patcherprobe::boxWithId(holder, "obj-1");
    // One view has a frame but is hidden, the other is visible without a frame, so neither passes
    // both filters at once.
    View *hidden = addView(inner, 0, 1);
    View *plain = addView(inner, 1, 0);
    // Without filters the first view of the list is returned, even a hidden one.
    EXPECT_EQ(jpatcher_getview(inner, 0), &hidden->ob);
    EXPECT_EQ(jpatcher_getview(inner, JPATCHER_GETVIEW_VISIBLE), &plain->ob);
    EXPECT_EQ(jpatcher_getview(inner, JPATCHER_GETVIEW_VISIBLE | JPATCHER_GETVIEW_FRAME), nullptr);
    // Added after the checks above, so that those cannot find it through the enclosing patcher.
    View *box = addView(holder, 1, 1);
    EXPECT_EQ(jpatcher_getview(inner, 7), &box->ob) << "found in the enclosing patcher";
    // outer has no view and no box that leads to another patcher, so there is nowhere left to
    // look.
    EXPECT_EQ(jpatcher_getview(outer, 7), nullptr);
    P(inner)->box = nullptr;
}

TEST_F(PatcherViews, TingesReachOnlyUnlockedViewsOfTheOtherMode)
{
    // Of the four views, presenting alone can be reached: same is in the sender's mode, locked is
    // in the other mode but locked, and editing is the sender.
    View *editing = addView(patcher, 1, 1, 0);
    View *presenting = addView(patcher, 1, 1, 1);
    View *same = addView(patcher, 1, 1, 0);
    View *locked = addView(patcher, 1, 1, 1);
    locked->locked = 1;
    editing->nselected = 2;
    // The log shows that the tinge was sent, yet the result is null because the answer is not
    // kept.
    EXPECT_EQ(jpatcher_checktinge(patcher, &editing->ob, 4, 0, 0), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"tinge 2 0"}));
    (void)same;

    // Moving boxes keeps the answers and fades them at the end.
    log.clear();
    object_notify(patcher, K("startmoveboxes"), nullptr);
    EXPECT_TRUE(log.empty()) << "only a view's own message counts";
    // Sent with the view as the sender, unlike object_notify above, which names no view.
    // "startmoveboxes" asks for tinges with keep set to 1.
    object_method(patcher, K("notify"), K("startmoveboxes"), K("startmoveboxes"), editing, nullptr);
    object_method(patcher, K("notify"), K("endmoveboxes"), K("endmoveboxes"), editing, nullptr);
    // One kept answer, so one "fadetinge" when the move ends.
    EXPECT_EQ(log, (std::vector<std::string>{"tinge 2 1", "fadetinge"}));

    // Nothing is selected: nothing is sent.
    log.clear();
    editing->nselected = 0;
    EXPECT_EQ(jpatcher_checktinge(patcher, &editing->ob, 4, 0, 1), nullptr);
    EXPECT_TRUE(log.empty());
    (void)presenting;
}

TEST_F(PatcherViews, WindowValuesWithAndWithoutAView)
{
    EXPECT_EQ(jpatcher_setrect(nullptr, 1, 2, 3, 4), -1);
    EXPECT_EQ(jpatcher_getrect(patcher, nullptr), -1);
    // With no view the rectangle is stored in the patcher and read back from there.
    ASSERT_EQ(jpatcher_setrect(patcher, 10, 20, 300, 200), 0);
    t_rect r;
    ASSERT_EQ(jpatcher_getrect(patcher, &r), 0);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.height, 200);
    // These stand in for the view's values as long as there is no view.
    P(patcher)->zoomfactor = 2;
    P(patcher)->presentation = 1;
    EXPECT_EQ(jpatcher_getzoomfactor(patcher), 2);
    EXPECT_EQ(jpatcher_getpresentation(patcher), 1);

    View *v = addView(patcher, 1, 1, 0);
    // The order is x, y, width, height, so the height asked for below is the fourth value, 80.
    v->rect[0] = 5, v->rect[1] = 6, v->rect[2] = 70, v->rect[3] = 80;
    v->zoomfactor = 1.5;
    ASSERT_EQ(jpatcher_getrect(patcher, &r), 0);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.height, 80);
    // The view's 1.5 goes before the patcher's 2, and the view's presentation 0 before the
    // patcher's 1.
    EXPECT_EQ(jpatcher_getzoomfactor(patcher), 1.5);
    EXPECT_EQ(jpatcher_getpresentation(patcher), 0);
    // This time the rectangle goes to the view. The patcher's own defrect still starts with the 10
    // from the first call.
    ASSERT_EQ(jpatcher_setrect(patcher, 1, 2, 3, 4), 0);
    EXPECT_EQ(v->rect[2], 3);
    EXPECT_EQ(P(patcher)->defrect[0], 10) << "the patcher's own rect waits for no view";
}

TEST_F(PatcherViews, ContainedWithinNearestOrAnyEnclosingBox)
{
    // outer holds a box standing for the subpatcher box; mid sits in it and
    // holds another standing for the bpatcher box; inner sits there.
    t_object *outer = patchers.load(R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"pvtest_add 1"}}]}})");
    t_object *mid = patchers.load(R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"pvtest_rec x"}}]}})");
    t_object *inner = patchers.load(R"({"patcher":{"boxes":[]}})");
    t_object *outerBox = patcherprobe::boxWithId(outer, "obj-1");
    t_object *midBox = patcherprobe::boxWithId(mid, "obj-1");
    ASSERT_NE(outerBox, nullptr);
    ASSERT_NE(midBox, nullptr);
    P(mid)->box = outerBox;
    P(inner)->box = midBox;
    // inner sits in the "pvtest_rec" box, and mid, around it, in the "pvtest_add" box. With
    // nearest set just the first box counts, so "pvtest_add" gives 0; without it the search climbs
    // one patcher further and gives 1. "newobj" matches as well, so both the box's own class and
    // the object in it are compared.
    struct Case {
        const char *cls;
        long nearest;
        long want;
    } cases[] = {{"pvtest_rec", 0, 1}, {"pvtest_rec", 1, 1}, {"pvtest_add", 0, 1},
                 {"pvtest_add", 1, 0}, {"newobj", 1, 1}, {"print", 0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(jpatcher_containedwithin(inner, K(c.cls), c.nearest), c.want) << c.cls << " " << c.nearest;
    EXPECT_EQ(jpatcher_containedwithin(outer, K("newobj"), 0), 0) << "a top-level patcher";
    P(inner)->box = nullptr;
    P(mid)->box = nullptr;
}

// An associated object that titles the patcher it shows.
struct Assoc {
    t_object ob;
    symbol *title;
};
// Answers "titleassoc" with the stored symbol, so a test changes the title by setting the field.
void *assoc_title(Assoc *x, t_object *) { return x->title; }

TEST_F(PatcherViews, AbstractionMenuItemAndTitles)
{
    auto *p = P(patcher);
    long chosen = 0;
    symbol *label = nullptr;
    p->name = K("[adder]");
    jpatcher_contextmenu(patcher, &chosen, &label);
    EXPECT_EQ(chosen, 0) << "not an abstraction in a box";
    t_object *holder = patchers.load(R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"pvtest_add 1"}}]}})");
    p->box = patcherprobe::boxWithId(holder, "obj-1");
    p->isabstraction = 1;
    jpatcher_contextmenu(patcher, &chosen, &label);
    EXPECT_EQ(chosen, 1);
    // The brackets around the name are dropped: "[adder]" becomes "adder" in the label.
    EXPECT_EQ(label, K("Open Original \"adder\""));
    p->modificationallowed = 1;
    // Set back to 0 by hand, so that the 1 from the call before cannot be taken for a new answer.
    chosen = 0;
    jpatcher_contextmenu(patcher, &chosen, &label);
    EXPECT_EQ(chosen, 0) << "a patcher open for changes offers nothing";
    p->box = nullptr;
    p->isabstraction = 0;
    p->modificationallowed = 0;
    p->filename = K("");
    p->originalfilename = K("");
    EXPECT_EQ(jpatcher_openoriginal(patcher), -1);

    p->title = K("");
    // The name is shown with its brackets here, unlike in the menu item.
    EXPECT_EQ(object_attr_getsym(patcher, K("fulltitle")), K("[adder]"));
    p->title = K("Mixer");
    EXPECT_EQ(object_attr_getsym(patcher, K("fulltitle")), K("Mixer"));
    static t_class *assocClass = [] {
        t_class *k = class_new("pvtest_assoc", nullptr, nullptr, sizeof(Assoc), nullptr, 0, 0);
        class_addmethod(k, as_method(assoc_title), "titleassoc", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *a = static_cast<Assoc *>(object_alloc(assocClass));
    a->title = K("Mixer (voice 2)");
    p->assocobject = &a->ob;
    // The associated object's answer goes before the patcher's own title "Mixer".
    EXPECT_EQ(object_attr_getsym(patcher, K("fulltitle")), K("Mixer (voice 2)"));
    a->title = K("");
    EXPECT_EQ(object_attr_getsym(patcher, K("fulltitle")), K("Mixer")) << "an empty answer gives no title";
    // The test owns the associated object, so the patcher lets go of it before it is freed.
    p->assocobject = nullptr;
    object_free(a);
}

TEST_F(PatcherViews, AProjectFreedIsForgotten)
{
    static t_class *projectClass = [] {
        t_class *k = class_new("pvtest_project", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *project = static_cast<t_object *>(object_alloc(projectClass));
    jpatcher_setproject(patcher, project);
    ASSERT_EQ(P(patcher)->project, project);
    // Freed while the patcher still refers to it. The patcher has to drop its pointer, or it would
    // be left with one to freed memory.
    object_free(project);
    EXPECT_EQ(P(patcher)->project, nullptr);
}

TEST_F(PatcherViews, PlaceholderColourIsSharedWithoutAnObjectDefault)
{
    t_jrgba before, after, shared;
    jpatcher_getboguscolor(&before);
    jpatcher_get_boguscolor(&after);
    EXPECT_EQ(after.red, before.red) << "no object default here";
    EXPECT_EQ(after.alpha, before.alpha);
    t_atom c[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(c + i, 0.25 * (i + 1));
    // Set on one patcher but stored for the whole process, as the read without a patcher below
    // shows.
    object_attr_setvalueof(patcher, K("boguscolor"), 4, c);
    jpatcher_get_boguscolor(&shared);
    EXPECT_EQ(shared.red, 0.25) << "the process-wide colour";
    EXPECT_EQ(shared.alpha, 1.0);
    // Puts the first colour back, because the shared one would otherwise stay changed for later
    // tests. Indexing from red relies on red, green, blue and alpha lying next to each other in
    // t_jrgba.
    for (int i = 0; i < 4; ++i)
        atom_setfloat(c + i, (&before.red)[i]);
    object_attr_setvalueof(patcher, K("boguscolor"), 4, c);
}

} // namespace

} // namespace KIV_TEST_UNIT
