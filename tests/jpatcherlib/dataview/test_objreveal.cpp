// Revealing objects headless: which view of the holding patcher is chosen,
// what it is sent ("vis", "tinge", "inspector"), owners that open their
// patcher themselves, and patchers shown inside a bpatcher. The views are
// recording stand-ins put into the patchers' view lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/linklist.h"
#include "kiv/objreveal.h"
#include "kiv/qelem.h"
#include "kivtest.h"
#include "patcher_json.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
t_jpatcher *P(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }
symbol *S(const char *s) { return gensym(s); }

std::vector<std::string> &journal()
{
    static std::vector<std::string> log;
    return log;
}

// A view: logs what it is sent, under its name; its holder is settable.
struct View {
    // Must come first: the object returned by object_alloc is used as a View, and the tests
    // compare &view->ob with what a reveal returns.
    t_object ob;
    const char *name;
    // Null for a view that stands alone; a bpatcher_holder object makes it count as shown inside a
    // bpatcher.
    t_object *holder;
    std::vector<t_object *> *tinged;
    t_atom *extraSeen;
};

void viewVis(View *x) { journal().push_back(std::string(x->name) + " vis"); }
// Takes the notifications without logging them, since the tests compare the journal line by line.
void viewIgnore(View *, symbol *, long, t_atom *) {}
// The three flags are logged without gaps, so "A tinge 2 110" means two objects with highlight 1,
// fade 1 and keep 0. The list of tinged objects is replaced on each call and thus holds the last
// call only.
void *viewTinge(View *x, long count, t_atom *atoms, t_atom *extra, long highlight, long fade, long keep)
{
    journal().push_back(std::string(x->name) + " tinge " + std::to_string(count) + " " + std::to_string(highlight) +
                        std::to_string(fade) + std::to_string(keep));
    x->tinged->clear();
    for (long i = 0; i < count; ++i)
        x->tinged->push_back(static_cast<t_object *>(atom_getobj(atoms + i)));
    // Only the address is kept; the tests check that the caller's array is handed through, not
    // what is in it.
    x->extraSeen = extra;
    return nullptr;
}
// The atoms must hold boxes, as each one is logged by its box id: "A inspector obj-2 obj-1".
void viewInspector(View *x, symbol *, long ac, t_atom *av)
{
    std::string line = std::string(x->name) + " inspector";
    for (long i = 0; i < ac; ++i)
        line += " " + std::string(jbox_get_id(static_cast<t_object *>(atom_getobj(av + i)))->name);
    journal().push_back(line);
}
// Answers both through the pointer, if there is one, and as the result, so either way of asking
// works.
void *viewHolder(View *x, t_object **out)
{
    if (out)
        *out = x->holder;
    return x->holder;
}

// An owner that opens its patcher itself: answers its chosen view (or none).
struct Owner {
    t_object ob;
    // Null means that the owner declines to open the patcher.
    t_object *answer;
};
void *ownerOpen(Owner *x, t_object *)
{
    journal().push_back("openassoc");
    return x->answer;
}

// Builds a class without registering it: objects are made straight from the returned pointer.
// Callers keep that pointer in a static, so each class is created once, and size must be that of
// the struct the methods expect.
t_class *cls(const char *name, void (*add)(t_class *), long size)
{
    t_class *c = class_new(name, nullptr, nullptr, size, nullptr, 0, 0);
    add(c);
    return c;
}

t_class *viewClass()
{
    static t_class *c = cls("revealtest_view", [](t_class *k) {
        class_addmethod(k, as_method(viewVis), "vis", A_CANT, 0);
        class_addmethod(k, as_method(viewTinge), "tinge", A_CANT, 0);
        class_addmethod(k, as_method(viewInspector), "inspector", A_GIMME, 0);
        class_addmethod(k, as_method(viewHolder), "getholder", A_CANT, 0);
        for (const char *quiet : {"boxnotify", "patchernotify"})
            class_addmethod(k, as_method(viewIgnore), quiet, A_GIMME, 0);
    }, sizeof(View));
    return c;
}
t_class *ownerClass()
{
    static t_class *c = cls("revealtest_owner", [](t_class *k) {
        class_addmethod(k, as_method(ownerOpen), "openassoc", A_CANT, 0);
    }, sizeof(Owner));
    return c;
}
// Only its name matters: views inside a bpatcher box are held by one.
t_class *bpatcherHolderClass()
{
    static t_class *c = cls("bpatcher_holder", [](t_class *) {}, sizeof(t_object));
    return c;
}

// Views, owners and holders made through the helpers are noted in the fixture's lists and freed in
// TearDown, so a test must not free them itself.
class Reveal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        jbpatcher_initclass();
        // The two names are the ones used in the box texts that SetUp loads.
        patcherprobe::Probe<41>::registerAs("revealtest_add", "revealtest_rec");
    }
    void SetUp() override
    {
        journal().clear();
        // Two objects with boxes, one of them in a subpatcher; a bpatcher
        // embedding a patcher with one more.
        const std::string inner =
            kivtest::json::patcher({kivtest::json::box("obj-1", "revealtest_add 3", 10, 10)}, {});
        // Cuts the value out of the wrapper object, from after the first colon up to the last
        // brace: {"patcher":{"boxes":[]}} would give {"boxes":[]}. This works only while the
        // wrapper has a single key. The final "}}" closes the box and the object around it.
        const std::string bp = R"({"box":{"kivclass":"bpatcher","id":"obj-9","embed":1,)"
                               R"("patching_rect":[200.0,20.0,100.0,100.0],"patcher":)" +
                               inner.substr(inner.find(':') + 1, inner.rfind('}') - inner.find(':') - 1) + "}}";
        patcher = patchers.load(kivtest::json::patcher({kivtest::json::box("obj-1", "revealtest_add 1", 10, 10),
                                                        kivtest::json::box("obj-2", "revealtest_rec a", 10, 60), bp},
                                                       {}));
        ASSERT_NE(patcher, nullptr);
        // Belongs to the bpatcher box and goes with the outer patcher, so it is not freed
        // separately.
        inBpatcher = jbpatcher_getpatcher(patcherprobe::boxWithId(patcher, "obj-9"));
        ASSERT_NE(inBpatcher, nullptr);
    }
    void TearDown() override
    {
        // The order matters: every view leaves its patcher's list before any is freed, and the
        // patchers go after that, because their view lists are still needed here.
        for (auto &[p, v] : views)
            linklist_chuckobject(P(p)->viewlist, v);
        for (auto &[p, v] : views)
            object_free(v);
        for (t_object *o : extra)
            object_free(o);
        patchers.freeAll();
        sched_dequeue();
    }
    // Appends, so the order of the calls is the order of the view list; several tests rely on the
    // first one added being chosen.
    View *addView(t_object *p, const char *name, t_object *holder = nullptr)
    {
        auto *v = static_cast<View *>(object_alloc(viewClass()));
        v->name = name;
        v->holder = holder;
        v->tinged = &tinged;
        linklist_append(P(p)->viewlist, v);
        views.emplace_back(p, v);
        return v;
    }
    // Replaces any owner the patcher had. The patcher must let go of it before TearDown, which
    // frees owners ahead of patchers; tests do so by sending "setassoc" with null.
    t_object *makeOwner(t_object *p, View *answer)
    {
        auto *o = static_cast<Owner *>(object_alloc(ownerClass()));
        o->answer = answer ? &answer->ob : nullptr;
        extra.push_back(&o->ob);
        object_method(p, S("setassoc"), o);
        return &o->ob;
    }
    t_object *heldHolder()
    {
        t_object *h = static_cast<t_object *>(object_alloc(bpatcherHolderClass()));
        extra.push_back(h);
        return h;
    }
    t_object *obj(const char *id) { return patcherprobe::objectWithId(patcher, id); }
    t_object *box(const char *id) { return patcherprobe::boxWithId(patcher, id); }

    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr, *inBpatcher = nullptr;
    // Each view is kept with the patcher it was added to, so that TearDown finds the right list.
    std::vector<std::pair<t_object *, View *>> views;
    std::vector<t_object *> extra;
    std::vector<t_object *> tinged;
};

TEST_F(Reveal, FindsThePatcherViewOfAnObjectOrItsBoxAndOpensOnlyWhenAsked)
{
    // Set up before the first reveal, so that the failed ones are covered by the check for posted
    // lines too.
    kivtest::PostCapture cap;
    auto *loose = static_cast<t_object *>(object_alloc(ownerClass()));
    extra.push_back(loose);
    EXPECT_EQ(object_reveal(nullptr, 1), nullptr);
    EXPECT_EQ(object_reveal(loose, 1), nullptr) << "lives in no patcher";
    EXPECT_EQ(object_reveal(obj("obj-1"), 0), nullptr) << "no view yet";

    View *first = addView(patcher, "A");
    addView(patcher, "B");
    // One lookup starts from an object and the other from a box; both must end at the view added
    // first.
    for (t_object *o : {obj("obj-1"), box("obj-2")})
        EXPECT_EQ(object_reveal(o, 0), &first->ob);
    EXPECT_TRUE(journal().empty()) << "without show nothing is made visible";
    EXPECT_EQ(object_reveal(obj("obj-2"), 1), &first->ob);
    EXPECT_EQ(journal(), std::vector<std::string>{"A vis"});
    EXPECT_TRUE(cap.lines().empty()) << "nothing posted";
}

TEST_F(Reveal, AnOwnerThatOpensThePatcherDecides)
{
    View *first = addView(patcher, "A");
    // Added second on purpose: plain list order would choose "A", so getting this one shows that
    // the owner's answer counts.
    View *own = addView(patcher, "own");
    makeOwner(patcher, own);
    EXPECT_EQ(object_reveal(obj("obj-1"), 1), &own->ob);
    EXPECT_EQ(journal(), std::vector<std::string>{"openassoc"}) << "no other view made visible";

    // Declining discards the chosen view: the patcher shows itself.
    journal().clear();
    makeOwner(patcher, nullptr);
    EXPECT_EQ(object_reveal(obj("obj-1"), 1), &first->ob);
    // Only the first entry is checked: the owner must be asked before anything else happens.
    EXPECT_EQ(journal().front(), "openassoc");
    // The owner is freed in TearDown before the patcher, so the link is cut here.
    object_method(patcher, S("setassoc"), nullptr);
}

TEST_F(Reveal, APatcherInsideABpatcherPrefersAViewOfItsOwn)
{
    t_object *inner = patcherprobe::objectWithId(inBpatcher, "obj-1");
    ASSERT_NE(inner, nullptr);
    View *held = addView(inBpatcher, "held", heldHolder());
    // Without a view class (headless) the bpatcher's view is all there is.
    // (Run in one process with the view tests, a real view is made instead.)
    if (!class_findbyname(CLASS_NOBOX, S("patcherview"))) {
        EXPECT_EQ(object_reveal(inner, 1), &held->ob);
        EXPECT_EQ(journal(), std::vector<std::string>{"held vis"});
    }

    journal().clear();
    View *own = addView(inBpatcher, "own");
    EXPECT_EQ(object_reveal(inner, 1), &own->ob) << "a view not held by a bpatcher wins";
    EXPECT_EQ(journal(), std::vector<std::string>{"own vis"});

    journal().clear();
    // Out of the list, but still in the fixture's views, which is how it gets freed.
    linklist_chuckobject(P(inBpatcher)->viewlist, own);
    // This view belongs to the outer patcher, so it can be found only through the owner's answer.
    View *opened = addView(patcher, "opened");
    makeOwner(inBpatcher, opened);
    EXPECT_EQ(object_reveal(inner, 1), &opened->ob);
    // With only a held view left, the owner is asked twice in one reveal, and no view gets a
    // "vis".
    EXPECT_EQ(journal(), (std::vector<std::string>{"openassoc", "openassoc"}));
    object_method(inBpatcher, S("setassoc"), nullptr);
}

TEST_F(Reveal, ShowTingesInTheRevealedViewAndShowIfVisibleOpensNothing)
{
    t_object *objs[] = {obj("obj-1"), obj("obj-2")};
    t_atom extras[2];
    // The values are never read; the array only has to be recognisable by its address.
    atom_setlong(extras, 7);
    atom_setlong(extras + 1, 8);

    object_show_ifvisible(2, objs, extras);
    object_show(0, nullptr, nullptr);
    EXPECT_TRUE(journal().empty()) << "closed patcher, or no array: nothing";

    View *v = addView(patcher, "A");
    object_show_ifvisible(2, objs, extras);
    // No "A vis" before it: the view is tinged as it stands and not brought forward.
    EXPECT_EQ(journal(), std::vector<std::string>{"A tinge 2 110"});
    EXPECT_EQ(tinged, (std::vector<t_object *>{objs[0], objs[1]}));
    EXPECT_EQ(v->extraSeen, extras);

    journal().clear();
    object_show(2, objs, nullptr);
    // The view is made visible first and tinged after that.
    EXPECT_EQ(journal(), (std::vector<std::string>{"A vis", "A tinge 2 110"}));
    EXPECT_EQ(v->extraSeen, nullptr);
}

TEST_F(Reveal, TingeTakesAtMost256Objects)
{
    View *v = addView(patcher, "A");
    // The same object 300 times: repeats are not merged, so the count alone decides.
    std::vector<t_object *> many(300, obj("obj-1"));
    // A single object, exactly the limit, and above it, where 300 is cut to 256.
    for (long count : {1L, 256L, 300L}) {
        journal().clear();
        object_tinge(&v->ob, count, many.data(), nullptr);
        const long want = count > OBJECT_TINGE_MAX ? OBJECT_TINGE_MAX : count;
        EXPECT_EQ(journal(), std::vector<std::string>{"A tinge " + std::to_string(want) + " 110"}) << count;
        EXPECT_EQ(long(tinged.size()), want);
    }
    journal().clear();
    // A missing view and a count of zero must each send nothing at all.
    object_tinge(nullptr, 1, many.data(), nullptr);
    object_tinge(&v->ob, 0, many.data(), nullptr);
    EXPECT_TRUE(journal().empty());
}

TEST_F(Reveal, InspectSendsTheBoxesOfTheObjectsThatHaveOne)
{
    auto *loose = static_cast<t_object *>(object_alloc(ownerClass()));
    extra.push_back(loose);
    t_object *none[] = {loose};
    object_inspect(1, none);
    EXPECT_TRUE(journal().empty()) << "nothing revealed: nothing sent";

    addView(patcher, "A");
    // The object without a box stands in the middle, so the result shows that it is skipped, the
    // rest still follows, and the given order is kept.
    t_object *objs[] = {obj("obj-2"), loose, obj("obj-1")};
    object_inspect(3, objs);
    EXPECT_EQ(journal(), (std::vector<std::string>{"A vis", "A inspector obj-2 obj-1"}));
}

TEST_F(Reveal, DoubleClickingAnInletShowsAndTingesTheSubpatcherBox)
{
    const std::string sub = R"({"box":{"kivclass":"newobj","id":"obj-5","text":"p sub",)"
                            R"("patching_rect":[10,100,50,22],"patcher":{"boxes":[{"box":{"kivclass":"inlet",)"
                            R"("id":"obj-1","patching_rect":[10,10,30,30]}}],"lines":[]}}})";
    t_object *outer = patchers.load(kivtest::json::patcher({sub}, {}));
    ASSERT_NE(outer, nullptr);
    t_object *subBox = patcherprobe::boxWithId(outer, "obj-5");
    // The object in the box is the subpatcher itself, whose only box is the inlet.
    t_object *inlet = jpatcher_get_firstobject(jbox_get_object(subBox));
    ASSERT_NE(inlet, nullptr);
    // Put on the outer patcher, since that is where the subpatcher's box is drawn.
    addView(outer, "A");
    object_method(inlet, S("dblclick"));
    // An ASSERT, because back() on an empty journal would be undefined.
    ASSERT_FALSE(journal().empty());
    // Only the last entry is pinned; what is logged before the tinge is left open.
    EXPECT_EQ(journal().back(), "A tinge 1 110");
    EXPECT_EQ(tinged, std::vector<t_object *>{subBox});
}

} // namespace

} // namespace KIV_TEST_UNIT
