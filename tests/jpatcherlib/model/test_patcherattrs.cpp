// The patcher class's attributes: defaults, the setters' rules and what
// they read with and without views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include "tests/jpatcherlib/model/lookup_fixture.h"
#include "tests/jpatcherlib/model/notify_view.h"

namespace KIV_TEST_UNIT {

using namespace lookuptest;
using notifytest::addView;

namespace {

// Reads an attribute as doubles, whatever its own type. It gives an empty list when the read
// fails, so callers check the size, or compare whole lists, before trusting a number.
std::vector<double> getNumbers(t_object *p, const char *name)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(p, gensym(name), &ac, &av) == KERNEL_ERR_NONE && av) {
        for (long i = 0; i < ac; ++i)
            out.push_back(atom_getfloat(av + i));
        // Starting with no count and a null pointer makes the getter allocate the array, which
        // leaves it to be freed here.
        sysmem_freeptr(av);
    }
    return out;
}

// The count passed is the size of the list, so a test can hand over too few numbers on purpose.
// The numbers go in as float atoms even for whole-number attributes. Returns the setter's error
// code, 0 for success.
long setNumbers(t_object *p, const char *name, std::vector<double> vals)
{
    std::vector<t_atom> av(vals.size());
    for (size_t i = 0; i < vals.size(); ++i)
        atom_setfloat(&av[i], vals[i]);
    return long(object_attr_setvalueof(p, gensym(name), long(av.size()), av.data()));
}

symbol *getSym(t_object *p, const char *name) { return object_attr_getsym(p, gensym(name)); }

// Always passes exactly one symbol. An empty string is therefore a value, the empty symbol, and
// not the same as setting with no arguments.
long setSym(t_object *p, const char *name, const char *value)
{
    t_atom a;
    atom_setsym(&a, gensym(value));
    return long(object_attr_setvalueof(p, gensym(name), 1, &a));
}

} // namespace

TEST(PatcherAttrs, InitialValuesAndReadOnlyRules)
{
    t_object *p = newPatcher();
    // Whole numbers, flags and fractions share one table because getNumbers reads them all as
    // doubles.
    struct Case {
        const char *name;
        double value;
    } numbers[] = {{"locked", 1},          {"presentation", 0},       {"openinpresentation", 0}, {"count", 0},
                   {"numviews", 0},        {"fileversion", 1},        {"cansave", 1},            {"dirty", 0},
                   {"bglocked", 0},        {"boxanimatetime", 200},   {"enablehscroll", 1},      {"enablevscroll", 1},
                   {"statusbarvisible", 2}, {"toolbarvisible", 1},    {"zoomfactor", 1},         {"inlettargetwidth", 9},
                   {"inletscaleratio", 0.85}, {"inletinset", 5},      {"showrootpatcherontab", 1}, {"save_frozen_text", 1},
                   {"vol", 0},             {"noedit", 0},             {"showontab", 0}};
    for (const Case &c : numbers) {
        std::vector<double> v = getNumbers(p, c.name);
        // Stops the test before v[0] is read from an empty list.
        ASSERT_EQ(v.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(v[0], c.value) << c.name;
    }
    // With no view attached, rect and defrect give the same rectangle.
    EXPECT_EQ(getNumbers(p, "defrect"), (std::vector<double>{0, 0, 640, 480}));
    EXPECT_EQ(getNumbers(p, "rect"), (std::vector<double>{0, 0, 640, 480}));
    EXPECT_EQ(getNumbers(p, "openrect"), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(getNumbers(p, "bgcolor"), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(getNumbers(p, "default_plcolor"), (std::vector<double>{.8, .8, .8, .9}));
    EXPECT_EQ(getNumbers(p, "locked_iocolor"), (std::vector<double>{.45, .45, .45, 1}));
    EXPECT_EQ(getSym(p, "readonlytoolbarid"), gensym("readonlypatcher"));
    EXPECT_EQ(getSym(p, "filetype"), gensym("JSON"));
    EXPECT_EQ(getSym(p, "kivclass"), gensym("jpatcher"));
    EXPECT_EQ(object_attr_getobj(p, gensym("parentpatcher")), nullptr);
    // A patcher without a parent is its own top patcher, while parentpatcher stays null.
    EXPECT_EQ(object_attr_getobj(p, gensym("toppatcher")), p);

    // A patcher stays locked and clean whatever it is told.
    EXPECT_EQ(setNumbers(p, "locked", {0}), 0);
    // The setters report success and change nothing, so the return code alone does not show
    // whether a value was taken; the reads below do.
    EXPECT_EQ(setNumbers(p, "dirty", {1}), 0);
    EXPECT_EQ(getNumbers(p, "locked"), std::vector<double>{1});
    EXPECT_EQ(getNumbers(p, "dirty"), std::vector<double>{0});
    object_free(p);
}

TEST(PatcherAttrs, SetterRules)
{
    t_object *p = newPatcher();
    // The rows run in order on one patcher, and some depend on the row before: the gridsize of 0.5
    // is judged against the 20 set just above it.
    struct Case {
        const char *name;
        std::vector<double> set;
        std::vector<double> expect;
    } cases[] = {
        {"boxanimatetime", {20000}, {10000}},
        {"boxanimatetime", {-5}, {0}},
        {"statusbarvisible", {7}, {0}},
        {"statusbarvisible", {1}, {1}},
        {"toolbarvisible", {5}, {1}},
        {"enablehscroll", {3}, {1}},
        {"bglocked", {9}, {1}},
        {"gridsize", {20}, {20, 20}},
        {"gridsize", {0.5, 0.5}, {20, 20}},
        {"gridsize", {30, 0.5}, {30, 20}},
        {"bgcolor", {0.5}, {0.5, 0, 0, 1}},
        {"bgcolor", {0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}},
        {"editing_bgcolor", {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3, 1}},
        {"editing_bgcolor", {0.9, 0.9}, {0.1, 0.2, 0.3, 1}}, // too few numbers: unchanged
        {"openrect", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"rect", {10, 20, 300, 200}, {10, 20, 300, 200}},
        {"zoomfactor", {2}, {2}},
        {"devicewidth", {320}, {320}},
        {"fontsize", {12}, {12}},
    };
    // The rows show several ways to treat a bad value. boxanimatetime is clipped to 0 to 10000, a
    // statusbarvisible of 7 becomes 0, and flags turn into 1. A gridsize below its limit keeps the
    // old number for that direction alone: 30, 0.5 after 20, 20 gives 30, 20.
    for (const Case &c : cases) {
        // Success is expected in every row, also where the value was clipped or ignored.
        EXPECT_EQ(setNumbers(p, c.name, c.set), 0) << c.name;
        EXPECT_EQ(getNumbers(p, c.name), c.expect) << c.name;
    }
    // rect without views is defrect; the fontsize alias is default_fontsize.
    EXPECT_EQ(getNumbers(p, "defrect"), (std::vector<double>{10, 20, 300, 200}));
    // The value was set under the name fontsize in the last row and is read here under the other
    // name.
    EXPECT_EQ(getNumbers(p, "default_fontsize"), std::vector<double>{12});
    EXPECT_EQ(setSym(p, "default_fontname", "Arial"), 0);
    EXPECT_EQ(getSym(p, "fontname"), gensym("Arial"));

    // Setters that need a value refuse none (or too few numbers) and keep the old one.
    for (const char *name : {"enablehscroll", "enablevscroll", "gridsize", "zoomfactor", "statusbarvisible",
                             "toolbarvisible", "toolbarid", "rect", "openrect", "noedit", "collective"})
        EXPECT_NE(object_attr_setvalueof(p, gensym(name), 0, nullptr), KERNEL_ERR_NONE) << name;
    // Three numbers for a rectangle are an error and the old one stays. This differs from
    // editing_bgcolor above, which ignores too few numbers but still reports success.
    EXPECT_NE(setNumbers(p, "openrect", {5, 6, 7}), 0);
    EXPECT_EQ(getNumbers(p, "openrect"), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_NE(setNumbers(p, "noedit", {0}), 0) << "0 is refused";
    // noedit can be switched on but, as the line above shows, setting 0 is an error and not a way
    // to switch it off.
    EXPECT_EQ(setNumbers(p, "noedit", {1}), 0);
    EXPECT_EQ(getNumbers(p, "noedit"), std::vector<double>{1});
    object_free(p);
}

TEST(PatcherAttrs, PresentationReadsBackWithAndWithoutViews)
{
    t_object *p = newPatcher();
    // Without views the value set is the value read (not -1 for "on").
    EXPECT_EQ(setNumbers(p, "presentation", {1}), 0);
    EXPECT_EQ(getNumbers(p, "presentation"), std::vector<double>{1});
    EXPECT_EQ(setNumbers(p, "presentation", {0}), 0);
    EXPECT_EQ(getNumbers(p, "presentation"), std::vector<double>{0});

    std::vector<std::string> log;
    // From here on the patcher has a view, and the same attributes are set in and read from the
    // view.
    notifytest::View *v = addView(p, &log);
    EXPECT_EQ(setNumbers(p, "presentation", {1}), 0);
    EXPECT_EQ(v->presentation, 1);
    // The patcher's own field keeps the 0 set before the view came, so the 1 read below can only
    // come from the view.
    EXPECT_EQ(P(p)->presentation, 0) << "with a view the view changes";
    EXPECT_EQ(getNumbers(p, "presentation"), std::vector<double>{1});

    // zoomfactor likewise goes to the views.
    EXPECT_EQ(setNumbers(p, "zoomfactor", {1.5}), 0);
    EXPECT_DOUBLE_EQ(v->zoomfactor, 1.5);
    // The patcher's field keeps its initial 1 while the attribute reads 1.5.
    EXPECT_DOUBLE_EQ(P(p)->zoomfactor, 1.0);
    EXPECT_EQ(getNumbers(p, "zoomfactor"), std::vector<double>{1.5});

    EXPECT_EQ(getNumbers(p, "numviews"), std::vector<double>{1});
    EXPECT_EQ(getNumbers(p, "numwindowviews"), std::vector<double>{0});
    // Changed directly in the view, with no call to the patcher: the next read must count the
    // views afresh to see it.
    v->viewownswindow = 1;
    EXPECT_EQ(getNumbers(p, "numwindowviews"), std::vector<double>{1});
    EXPECT_EQ(object_attr_getobj(p, gensym("firstview")), &v->ob);
    // Freeing the view takes it off the patcher's list, so the count falls back to 0 while the
    // patcher is still alive.
    object_free(v);
    EXPECT_EQ(getNumbers(p, "numviews"), std::vector<double>{0});
    object_free(p);
}

TEST(PatcherAttrs, ToolbarIdClearsStatusBarWhenDropped)
{
    t_object *p = newPatcher();
    EXPECT_EQ(setSym(p, "toolbarid", "mybar"), 0);
    // Giving a toolbar name leaves the status bar at its initial 2.
    EXPECT_EQ(getNumbers(p, "statusbarvisible"), std::vector<double>{2});
    EXPECT_EQ(getSym(p, "toolbarid"), gensym("mybar"));
    EXPECT_EQ(setSym(p, "toolbarid", ""), 0);
    // Going from a name to the empty one sets the status bar to 0, and not back to the 2 it had
    // before.
    EXPECT_EQ(getNumbers(p, "statusbarvisible"), std::vector<double>{0});
    object_free(p);
}

TEST(PatcherAttrs, CountsTitlesAndFileNames)
{
    t_object *p = newPatcher();
    t_object *a = addBox(p, "obj-1");
    addBox(p, "obj-2");
    // Set in the struct after both boxes were added, so the counts below must look at the flag
    // when they are read. The 2 boxes then split into 1 foreground and 1 background.
    reinterpret_cast<t_jbox *>(a)->background = 1;
    EXPECT_EQ(getNumbers(p, "count"), std::vector<double>{2});
    EXPECT_EQ(getNumbers(p, "fgcount"), std::vector<double>{1});
    EXPECT_EQ(getNumbers(p, "bgcount"), std::vector<double>{1});
    // The answer is the box that was added first and has just been moved to the background, not
    // obj-2, which was added last.
    EXPECT_EQ(object_attr_getobj(p, gensym("lastobject")), a);

    t_atom words[2];
    atom_setsym(words, gensym("my"));
    atom_setsym(words + 1, gensym("title"));
    // A title given as several words is joined with single spaces into one symbol.
    EXPECT_EQ(object_attr_setvalueof(p, gensym("title"), 2, words), KERNEL_ERR_NONE);
    EXPECT_EQ(getSym(p, "title"), gensym("my title"));
    EXPECT_EQ(getSym(p, "fulltitle"), gensym("my title"));
    EXPECT_EQ(getSym(p, "filename"), gensym("my title")) << "no file: the title";
    // Written straight into the field; from now on the file name wins over the title that stood in
    // for it.
    P(p)->filename = gensym("a.kivpat");
    EXPECT_EQ(getSym(p, "filename"), gensym("a.kivpat"));
    EXPECT_EQ(getSym(p, "filepath"), gensym("a.kivpat"));

    // A subpatcher without a file saves into its parent's file.
    t_object *sub = newPatcher();
    // Puts sub into a box of p, which makes p its parent. The test then frees p and does not free
    // sub itself.
    addBox(p, "obj-3", nullptr, sub);
    EXPECT_EQ(getSym(sub, "savefilepath"), gensym("a.kivpat"));
    EXPECT_EQ(object_attr_getobj(sub, gensym("parentpatcher")), p);
    EXPECT_EQ(object_attr_getobj(sub, gensym("toppatcher")), p);
    EXPECT_EQ(getSym(sub, "parentclass"), gensym("jpatcher"));
    object_free(p);
}

TEST(PatcherAttrs, BogusColorIsSharedByAllPatchers)
{
    t_object *p = newPatcher(), *q = newPatcher();
    // Kept so that it can be put back at the end: the colour is shared, and a changed one would
    // reach patchers made by later tests.
    std::vector<double> old = getNumbers(p, "boguscolor");
    ASSERT_EQ(old, (std::vector<double>{0.73, 0.62, 0.52, 0.35}));
    EXPECT_EQ(setNumbers(p, "boguscolor", {0.1, 0.2, 0.3, 0.4}), 0);
    // Set through p and read through q, which was never told about it.
    EXPECT_EQ(getNumbers(q, "boguscolor"), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    setNumbers(p, "boguscolor", old);
    object_free(p);
    object_free(q);
}

TEST(PatcherAttrs, GlobalPatcherNamesStayUnique)
{
    t_object *p = newPatcher(), *q = newPatcher();
    EXPECT_EQ(setSym(p, "globalpatchername", "attrs_G"), 0);
    EXPECT_EQ(getSym(p, "globalpatchername"), gensym("attrs_G"));
    // Asking for a taken name is not an error: the call succeeds, but q ends up with a different
    // name that is not empty.
    EXPECT_EQ(setSym(q, "globalpatchername", "attrs_G"), 0);
    symbol *other = getSym(q, "globalpatchername");
    EXPECT_NE(other, gensym("attrs_G"));
    EXPECT_NE(other, gensym(""));

    // The table maps a global name to the patcher holding it. It is found by its registered name,
    // as there is no patcher call for it here.
    auto *names = static_cast<t_hashtab *>(object_findregistered(CLASS_NOBOX, gensym("__pattr_marker_tab")));
    ASSERT_NE(names, nullptr);
    t_object *held = nullptr;
    EXPECT_EQ(hashtab_lookup(names, gensym("attrs_G"), &held), KERNEL_ERR_NONE);
    // The entry still points to p, so q's request for the same name did not take it over.
    EXPECT_EQ(held, p);
    // The empty name gives the entry up; the name is then free for others.
    EXPECT_EQ(setSym(p, "globalpatchername", ""), 0);
    EXPECT_NE(hashtab_lookup(names, gensym("attrs_G"), &held), KERNEL_ERR_NONE);
    // A freed patcher leaves no entry behind.
    object_free(q);
    // Symbols outlive the objects that use them, so the name can still be looked up after q is
    // freed. An entry left behind would point to freed memory.
    EXPECT_NE(hashtab_lookup(names, other, &held), KERNEL_ERR_NONE);
    object_free(p);
}

} // namespace KIV_TEST_UNIT
