// The inspector box without a display: which attributes become rows, which
// of them the Basic analysis flags, how views, the search text and the row
// order choose and arrange them, and how the box follows its targets.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/datetime.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jgraphics.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/core/files/watch_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

// A plain object whose long attributes are described per test: name, then
// attribute-attributes as "key=value" (order, basic, jboxattr, unique: long;
// category, label: symbol).
struct Target {
    t_object ob;
    t_object *obex; // observers and registration
    // Each attribute of a test class takes one slot, in the order declared, so a class can have at
    // most 16.
    t_atom_long v[16];
};

struct AttrDecl {
    const char *name;
    std::vector<std::string> attrattrs;
};

// Builds a class from the list, or returns the one already registered under the name without
// looking at the list. A test that wants different attributes therefore needs a name of its own.
t_class *makeClass(const std::string &name, const std::vector<AttrDecl> &attrs)
{
    if (t_class *c = class_findbyname(CLASS_NOBOX, S(name.c_str())))
        return c;
    t_class *c = class_new(name.c_str(), nullptr, nullptr, sizeof(Target), nullptr, 0);
    // Tells the object system where instances keep the pointer used for observers and per-object
    // attribute settings.
    class_obexoffset_set(c, offsetof(Target, obex));
    long i = 0;
    for (const AttrDecl &a : attrs) {
        // The offset moves on by one slot for each attribute, the first being stored in v[0] and
        // the second in v[1].
        class_addattr(c, attr_offset_new(a.name, S("long"), 0, nullptr, nullptr,
                                         long(offsetof(Target, v) + sizeof(t_atom_long) * i++)));
        for (const std::string &kv : a.attrattrs) {
            // Splits at the first "=", so "order=-1" gives the key "order" and the value "-1". The
            // key alone decides whether the value is parsed as a symbol or as a long.
            const std::string key = kv.substr(0, kv.find('=')), value = kv.substr(kv.find('=') + 1);
            const bool sym = key == "category" || key == "label";
            class_attr_addattr_parse(c, a.name, key.c_str(), S(sym ? "symbol" : "long"), 0, value.c_str());
        }
    }
    class_register(CLASS_NOBOX, c);
    return c;
}

t_object *newTarget(t_class *c)
{
    auto *x = static_cast<Target *>(object_alloc(c));
    for (t_atom_long &v : x->v)
        v = 0;
    return &x->ob;
}

// Each test builds targets from its own class and opens inspectors on them in an empty patcher.
// The tests look at the inspector's editors and at the rows of its data view.
class InspectorBox : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Headless mode is chosen before anything that could want a display is started.
        kivapp_setheadless(1);
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        indexmap_initclass();
        // The inspector shows its rows through a data view, so that class is set up before the
        // inspector's own.
        jdataview_initclass();
        jinspector_initclass();
        watchtest::setup();
    }
    void SetUp() override
    {
        patcher = patchers.load(R"({"patcher":{"boxes":[],"lines":[]}})");
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // The inspectors go with their patcher while the objects they watch still exist. The
        // targets are owned by the fixture and follow.
        patchers.freeAll();
        for (t_object *t : targets)
            object_free(t);
    }

    // Makes an inspector the way a patcher would, from attribute text. The targets travel as
    // decimal addresses, so they must be live objects at the time of the call.
    t_jinspector *inspect(std::vector<t_object *> objects)
    {
        std::string text = "@kivclass inspector @patching_rect 0 0 300 400 @inspectees";
        for (t_object *o : objects)
            text += " " + std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(o)));
        // The text is passed as an argument and not as the format, so nothing in it is taken for a
        // conversion.
        t_object *box = newobject_sprintf(patcher, "%s", text.c_str());
        EXPECT_NE(box, nullptr);
        // A class that fails to make its box can leave a different box in its place, so the class
        // name is checked before the cast.
        EXPECT_EQ(object_classname(box), S("inspector"));
        return reinterpret_cast<t_jinspector *>(box);
    }
    t_object *target(t_class *c)
    {
        targets.push_back(newTarget(c));
        return targets.back();
    }

    // Rows as shown: "section:name" in each section's order; the first
    // (untitled) section as ":name".
    static std::vector<std::string> rows(t_jinspector *x)
    {
        std::vector<std::string> out;
        for (long s = 0, n = jdataview_numsections(x->dv); s < n; ++s) {
            t_jdv_section *sec = jdataview_getnthsection(x->dv, s);
            for (long i = 0, m = jdataview_section_getnumrows(x->dv, sec); i < m; ++i) {
                // A row's id in the inspector's data view is the pointer to its attribute editor,
                // hence the cast.
                auto *ed = static_cast<t_attreditor *>(jdataview_id2row(x->dv, sec, i));
                out.push_back(std::string(jdataview_section_getname(x->dv, sec)->name) + ":" + ed->name->name);
            }
        }
        return out;
    }
    static std::vector<std::string> basicNames(t_jinspector *x)
    {
        std::vector<std::string> out;
        for (auto &e : *x->editors)
            if (e.second->basic)
                out.push_back(e.first->name);
        // Sorted by name so that the comparison does not depend on the order in which the editors
        // are stored.
        std::sort(out.begin(), out.end());
        return out;
    }

    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr;
    std::vector<t_object *> targets;
};

TEST_F(InspectorBox, BasicAnalysisFlagsTheFirstObjectAttributesOrTheBoxAttributes)
{
    struct Case {
        const char *cls;
        std::vector<AttrDecl> attrs;
        std::vector<std::string> basic;
    };
    const std::vector<Case> cases = {
        // Two basic of seven: three more units go to the first three by name,
        // spent also on a basic one that sorts among them.
        {"insptest_ba1",
         {{"g", {}}, {"b", {"basic=1"}}, {"f", {"basic=1"}}, {"a", {}}, {"c", {}}, {"d", {}}, {"e", {}}},
         {"a", "b", "c", "f"}},
        // Three basic: nothing more.
        {"insptest_ba2",
         {{"a", {}}, {"b", {"basic=1"}}, {"c", {"basic=1"}}, {"d", {"basic=1"}}, {"e", {}}},
         {"b", "c", "d"}},
        // At most two object attributes: the four named box attributes join.
        {"insptest_ba3",
         {{"alpha", {}}, {"beta", {}}, {"annotation", {"jboxattr=1"}}, {"color", {"jboxattr=1"}},
          {"hidden", {"jboxattr=1"}}, {"varname", {"jboxattr=1"}}, {"zeta", {"jboxattr=1"}}},
         {"alpha", "annotation", "beta", "color", "hidden", "varname"}},
        // Three object attributes: box attributes stay (varname is basic by name).
        {"insptest_ba4",
         {{"alpha", {}}, {"beta", {}}, {"gamma", {}}, {"hidden", {"jboxattr=1"}}, {"varname", {"jboxattr=1"}}},
         {"alpha", "beta", "gamma", "varname"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cls);
        // In the first case "a", "b" and "c" come first by name. Since "b" is basic already, the
        // three units add only "a" and "c", and with "f" that makes four.
        t_jinspector *x = inspect({target(makeClass(c.cls, c.attrs))});
        EXPECT_EQ(basicNames(x), c.basic);
        // View 0 is the Basic view, so its row count has to match the number of flagged editors.
        jinspector_selectview(x, 0);
        EXPECT_EQ(long(rows(x).size()), long(c.basic.size()));
    }
}

struct Inner {
    t_object ob;
    t_object *obex;
    // Two attributes are declared over this one field, "gain" and "hidden". The second is there
    // just to share its name with a box attribute.
    t_atom_long gain;
};
t_class *s_innerClass = nullptr;

void *innerNew(symbol *, long, t_atom *)
{
    // Needs the class pointer, so s_innerClass must be set before a box with this text is created.
    auto *x = static_cast<Inner *>(object_alloc(s_innerClass));
    x->gain = 0;
    return x;
}

// An object box: its object's attributes are edited on the inner list, the
// box's own on the targets; a box attribute of the same name wins.
TEST_F(InspectorBox, ObjectBoxGetsInnerAndBoxEditors)
{
    // The class is made once per process, as the test may be run repeatedly.
    if (!s_innerClass) {
        t_class *c = class_new("insptest_inner", as_method(innerNew), nullptr, sizeof(Inner), nullptr, A_GIMME, 0);
        class_obexoffset_set(c, offsetof(Inner, obex));
        class_addattr(c, attr_offset_new("gain", S("long"), 0, nullptr, nullptr, offsetof(Inner, gain)));
        class_attr_addattr_parse(c, "gain", "category", S("symbol"), 0, "Level");
        class_addattr(c, attr_offset_new("hidden", S("long"), 0, nullptr, nullptr, offsetof(Inner, gain)));
        // Registered among the box classes so that the text of a newobj box can find it by name.
        class_register(CLASS_BOX, c);
        s_innerClass = c;
    }
    t_object *box = newobject_sprintf(patcher, "@kivclass newobj @text insptest_inner @patching_rect 100 200 80 20");
    ASSERT_NE(box, nullptr);
    // The box and the object inside it have to be two different objects, or the two editor lists
    // could not be told apart.
    ASSERT_NE(jbox_get_object(box), box);
    t_jinspector *x = inspect({box});
    ASSERT_NE(x->objects, nullptr);
    ASSERT_EQ(x->objects->count, 1);
    EXPECT_EQ(x->objects->objects[0], jbox_get_object(box));
    t_attreditor *gain = jinspector_geteditor(x, S("gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->objectlevel, 1);
    // Editors share the inspector's own lists: those at object level point to the inner objects,
    // those at box level to the targets.
    EXPECT_EQ(gain->list, x->objects);
    EXPECT_EQ(attreditor_category(gain), S("Level"));
    t_attreditor *rect = jinspector_geteditor(x, S("patching_rect"));
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->objectlevel, 0);
    EXPECT_EQ(rect->list, x->targets);
    EXPECT_EQ(rect->boxattr, 1);
    t_attreditor *hidden = jinspector_geteditor(x, S("hidden"));
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->objectlevel, 0) << "the box attribute's editor takes the name";
    // A box is not its own inner object: a user-interface box has no inner list.
    t_jinspector *outer = inspect({&x->box.b_ob});
    EXPECT_EQ(outer->objects, nullptr);
}

TEST_F(InspectorBox, RowOrderFollowsOrderThenLabelInBothDirections)
{
    // Positive orders come first, rising, then the attributes without an order by label, then the
    // negative ones from -1 downwards. Names and labels disagree on purpose, "zp" being labelled
    // P, and the declaration order is mixed.
    t_class *c = makeClass("insptest_order", {{"o3", {"order=3", "label=O3", "category=K"}},
                                              {"m1", {"order=-1", "label=M1", "category=K"}},
                                              {"zq", {"label=Q", "category=K"}},
                                              {"o1", {"order=1", "label=O1", "category=K"}},
                                              {"m2", {"order=-2", "label=M2", "category=K"}},
                                              {"zp", {"label=P", "category=K"}}});
    t_jinspector *x = inspect({target(c)});
    jinspector_selectview(x, 3);
    jdataview_sort(x->dv, S("name"), 1);
    const std::vector<std::string> up = {"K:o1", "K:o3", "K:zp", "K:zq", "K:m1", "K:m2"};
    EXPECT_EQ(rows(x), up);
    jdataview_sort(x->dv, S("name"), 0);
    // The other direction is the exact mirror image, so the group with negative orders moves to
    // the top.
    EXPECT_EQ(rows(x), std::vector<std::string>(up.rbegin(), up.rend()));
}

TEST_F(InspectorBox, SearchTextMatchesNameOrLabelIgnoringCase)
{
    t_class *c = makeClass("insptest_font", {{"fontname", {"category=Text", "label=Typeface"}},
                                             {"fontsize", {"category=Text"}},
                                             {"bgcolor", {"category=Look", "label=Background"}}});
    t_jinspector *x = inspect({target(c)});
    struct Case {
        const char *text;
        std::vector<std::string> rows;
    };
    // "FONT" finds fontname by its name, although its label is Typeface, and "back" finds bgcolor
    // through the label Background. Empty text lets everything through.
    const std::vector<Case> cases = {
        {"FONT", {"Text:fontname", "Text:fontsize"}},
        {"back", {"Look:bgcolor"}},
        {"", {"Look:bgcolor", "Text:fontname", "Text:fontsize"}},
        {"nothing", {}},
    };
    jinspector_selectview(x, 3);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        jinspector_setfilter(x, S(k.text));
        // The view is chosen again after the text changes, so that the rows read next are made
        // with the new text in force.
        jinspector_selectview(x, 3);
        std::vector<std::string> got = rows(x);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, k.rows);
    }
}

TEST_F(InspectorBox, TargetsOfDifferentClassesShareOnlyWhatEachCanShow)
{
    t_class *a = makeClass("insptest_mixa", {{"look", {"category=Look"}},
                                             {"shared", {}},
                                             {"only_a", {}},
                                             {"hiddenb", {}},
                                             {"one", {}}});
    t_class *b = makeClass("insptest_mixb", {{"shared", {}},
                                             {"look", {"category=Look"}},
                                             {"hiddenb", {"invisible=1"}},
                                             {"one", {"unique=1"}},
                                             {"b_only", {}}});
    t_jinspector *x = inspect({target(a), target(b)});
    jinspector_selectview(x, 3);
    // Three attributes drop out: "only_a" is missing from the second class, "hiddenb" is invisible
    // there, and "one" is marked unique there. A flag on either class is enough, even if the other
    // has none.
    const std::vector<std::string> want = {"Look:look", "Uncategorized:shared"};
    EXPECT_EQ(rows(x), want);
    // Only the first target's categories are the class's name when alone.
    t_jinspector *alone = inspect({target(a)});
    jinspector_selectview(alone, 3);
    EXPECT_EQ(rows(alone).size(), 5u);
    // With a single class, attributes without a category are listed under the class name. With two
    // classes the section is "Uncategorized", as above.
    EXPECT_EQ(rows(alone).back(), "insptest_mixa:shared");
}

TEST_F(InspectorBox, SvgCategoryIsTitledWithoutSuffixAndShowsTheFileImage)
{
    const std::string dir = watchtest::makeDir("insptest_icons");
    // The file has to be in place before its folder joins the search path, because the image is
    // found by name alone.
    kivtest::writeFile(dir + "/insptest_icon.svg",
                       R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="16">)"
                       R"(<rect width="24" height="16" fill="#ff0000"/></svg>)");
    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0), 0);
    if (!path_getcache())
        path_buildcache(); // the application builds it at start-up
    // One category names a file that exists and the other one that does not. Both lose the ".svg"
    // in their title, but only the first gets an image.
    t_class *c = makeClass("insptest_svg", {{"drawn", {"category=insptest_icon.svg"}},
                                            {"lost", {"category=insptest_missing.svg"}}});
    t_jinspector *x = inspect({target(c)});
    jinspector_selectview(x, 3);
    ASSERT_EQ(jdataview_numsections(x->dv), 3); // the untitled one, then one per category
    t_jdv_section *drawn = jdataview_getnthsection(x->dv, 1);
    t_jdv_section *lost = jdataview_getnthsection(x->dv, 2);
    EXPECT_STREQ(jdataview_section_getname(x->dv, drawn)->name, "insptest_icon");
    EXPECT_STREQ(jdataview_section_getname(x->dv, lost)->name, "insptest_missing");
    t_jsurface *icon = jdataview_section_geticon(x->dv, drawn);
    ASSERT_NE(icon, nullptr);
    // The surface has the size given in the file, 24 by 16.
    EXPECT_EQ(jgraphics_image_surface_get_width(icon), 24);
    EXPECT_EQ(jgraphics_image_surface_get_height(icon), 16);
    EXPECT_EQ(jdataview_section_geticon(x->dv, lost), nullptr);
    // Cached: the same image for the next inspector.
    t_jinspector *again = inspect({target(c)});
    jinspector_selectview(again, 3);
    // The pointers are equal, so the second inspector was given the very same surface and did not
    // draw its own.
    EXPECT_EQ(jdataview_section_geticon(again->dv, jdataview_getnthsection(again->dv, 1)), icon);
}

TEST_F(InspectorBox, FollowsItsTargets)
{
    t_class *c = makeClass("insptest_follow", {{"a", {"category=K"}}, {"b", {"category=K"}}});
    t_object *t = target(c);
    t_jinspector *x = inspect({t});
    jinspector_selectview(x, 3);
    ASSERT_EQ(rows(x).size(), 2u);

    // Hidden, the row and its editor go; shown again, both come back.
    object_attr_setinvisible(t, S("b"), 1);
    // Both are checked because the editor and the row are separate: a row's id is the editor's
    // address, so a row left behind would point to an editor that is gone.
    EXPECT_EQ(jinspector_geteditor(x, S("b")), nullptr);
    EXPECT_EQ(rows(x), std::vector<std::string>{"K:a"});
    object_attr_setinvisible(t, S("b"), 0);
    ASSERT_NE(jinspector_geteditor(x, S("b")), nullptr);
    EXPECT_EQ(jdataview_getnumrows(x->dv), 2);

    // The tab choice is kept for the object and for its class.
    jinspector_selectview(x, 0);
    EXPECT_EQ(jinspector_objecttab(t), g_insp.basic);
    // The class remembers the choice as well as the object, under the class name.
    EXPECT_EQ(jinspector_classtab(S("insptest_follow")), g_insp.basic);
    jinspector_selectcategory(x, S("K"));
    EXPECT_EQ(jinspector_objecttab(t), S("K"));

    // Freed while shown: the rows go and so does the target.
    targets.clear();
    object_free(t);
    EXPECT_EQ(jdataview_getnumrows(x->dv), 0);
    // The list is still there but empty, so code working on the targets has to cope with a count
    // of 0.
    EXPECT_EQ(x->targets->count, 0);
    jinspector_selectview(x, 3); // the editors stay until rebuilt: nothing breaks
}

TEST_F(InspectorBox, ViewsWithoutPredicateAreIgnored)
{
    t_class *c = makeClass("insptest_f26", {{"a", {"category=K"}}, {"b", {"category=K", "basic=1"}}});
    t_jinspector *x = inspect({target(c)});
    jinspector_selectview(x, 3);
    const std::vector<std::string> all = rows(x);
    ASSERT_EQ(all.size(), 2u);
    // 5 and 1 are views without a predicate, -1 and 1000 lie outside the table. In each case the
    // rows and the current view stay as they were.
    for (long view : {5L, 1L, -1L, 1000L}) {
        SCOPED_TRACE(view);
        // Sent as a message, not called directly, with the number carried in a pointer-sized
        // argument.
        object_method(x, S("selectview"), reinterpret_cast<void *>(view));
        EXPECT_EQ(rows(x), all);
        EXPECT_EQ(x->view, 3);
    }
}

TEST_F(InspectorBox, CategoryPopupWaitsASecondAfterTheLastOne)
{
    t_class *c = makeClass("insptest_popup", {{"a", {}}});
    t_jinspector *x = inspect({target(c)});
    jinspector_tabdrag(x, nullptr, g_insp.all, 0); // no display: closes at once
    const uint32_t first = x->lastpopup;
    EXPECT_GT(first, 1u);
    // The time of the last popup is set by hand so that the test need not wait. 500 ms ago is
    // inside the pause, and an unchanged value shows that nothing opened.
    x->lastpopup = systime_ms() - 500;
    const uint32_t recent = x->lastpopup;
    jinspector_tabdrag(x, nullptr, g_insp.all, 0);
    EXPECT_EQ(x->lastpopup, recent) << "within 1000 ms nothing opens";
    // 1500 ms is past the pause, so the popup opens and the time is renewed. The check allows 100
    // ms for the calls in between.
    x->lastpopup = systime_ms() - 1500;
    jinspector_tabdrag(x, nullptr, g_insp.all, 0);
    EXPECT_GE(x->lastpopup, systime_ms() - 100);
    jinspector_tabdrag(x, nullptr, nullptr, 0);
    // Dragging without a category resets the time to 0.
    EXPECT_EQ(x->lastpopup, 0u);
}

TEST_F(InspectorBox, NeedsTargetsAndSharedAttributes)
{
    // Without targets no inspector is made (the patcher gives the box it
    // makes for a class that failed).
    kivtest::PostCapture quiet;
    t_object *none = newobject_sprintf(patcher, "@kivclass inspector @patching_rect 0 0 100 100");
    // Either outcome is accepted, no box at all or a substitute of another class. What must not
    // appear is an inspector without targets.
    EXPECT_TRUE(!none || object_classname(none) != S("inspector"));
    // Targets sharing no attribute: no rows and no categories.
    t_object *a = target(makeClass("insptest_sharea", {{"only_a", {}}}));
    t_object *b = target(makeClass("insptest_shareb", {{"only_b", {}}}));
    // Having targets is enough for the box to be made, even if they have nothing in common.
    t_jinspector *x = inspect({a, b});
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x->editors->empty());
    // The map of editors exists and is empty, while the categories are null. Selecting a view has
    // to work with both and gives no rows.
    EXPECT_EQ(x->categories, nullptr);
    jinspector_selectview(x, 3);
    EXPECT_EQ(jdataview_getnumrows(x->dv), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
