// The "obc" box over a fixture catalogue: sections from a filter in their
// order, header counts, the rows a view counts, openness kept across
// filters, views and boxes, what clicks and drags report, and the explorer's
// name matching rule.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/ObjectsByCategory.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "kiv/docboxes.h"
#include "kiv/jdrag.h"
#include "kiv/json.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/documentation/docbox_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using kiv::ObjectsByCategoryComponent;
using Names = std::vector<std::string>;

// What the filter keeps: rows of "Big" below the limit, and everything else.
struct Keep {
    // The rows run from big00 to big24, so 25 keeps them all and 0 keeps none.
    int big = 25;
};
// The prefix test has to come first: std::stoi throws on a name such as "metro", and the || keeps
// it from being reached. A name that starts with "big" must therefore go on with digits; "big07"
// gives 7.
long keep(void *data, symbol *name, symbol *, t_atom_long, symbol *)
{
    const std::string n = name->name;
    return n.rfind("big", 0) != 0 || std::stoi(n.substr(3)) < static_cast<Keep *>(data)->big;
}

// Loads a small catalogue from a temporary folder for each test. The usual path is make() for a
// box, shown() for a view and its component, filter() to fill the model, then section() to find a
// category in it.
class Obc : public docbox::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        jsonreader_initclass();
        obc_initclass();
        // The loaded catalogue is shared by the whole process, so what an earlier test left is
        // dropped before this one's is loaded.
        kiv::objdata::unload();
        char tmpl[] = "/tmp/kivobcXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // An object counts once in each category it names. That gives Basic three rows, Math two
        // and Timing one, the numbers the count checks below add up.
        std::string json = R"({"metro": {"category": ["Basic", "Timing"], "digest": "ticks"},
            "line": {"category": ["Basic"]}, "add": {"category": ["Math", "Basic"]},
            "sub": {"category": ["Math"]})";
        // The zero padding makes name order equal to number order, big02 before big10, so a limit
        // cuts rows off the end of the section.
        for (int i = 0; i < 25; ++i)
            json += ",\"big" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\": {\"category\": [\"Big\"]}";
        kivtest::writeFile(root + "/interfaces/obj-qlookup.json", json + "}");
        ASSERT_EQ(kiv::objdata::load(kivtest::pathIdOf(root + "/interfaces"), {}), 0);
    }
    void TearDown() override
    {
        Fixture::TearDown();
        kiv::objdata::unload();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    t_object *make() { return newobject_sprintf(p, "@kivclass obc @patching_rect 0 0 300 600"); }
    // Hands back the view through the reference and the component as the result, which is null if
    // the view holds none. The caller frees the view with freeView.
    ObjectsByCategoryComponent *shown(t_object *x, t_object *&view)
    {
        view = newView();
        object_method(x, gensym("newpatcherview"), view);
        auto *c = held<ObjectsByCategoryComponent>(view);
        if (c)
            c->setSize(300, 600);
        return c;
    }
    // After the function and its data come the flags, the number of query kinds and the kinds
    // themselves; zeros and null leave the queries out.
    static void filter(t_object *x, Keep &k)
    {
        object_method(x, gensym("performfilter"), reinterpret_cast<void *>(&keep), &k, t_atom_long(0),
                      t_atom_long(0), nullptr);
    }
    static Names categories(t_object *x)
    {
        // Starting at -1 means a box that writes nothing gives an empty list, as the loop then
        // never runs. The array belongs to the caller and is freed here; the symbols in it are
        // not.
        long n = -1;
        symbol **a = nullptr;
        object_method(x, gensym("getcategories"), &n, &a);
        Names out;
        for (long i = 0; i < n; ++i)
            out.push_back(a[i]->name);
        if (a)
            sysmem_freeptr(a);
        return out;
    }
    // object_method returns a pointer, so the number travels in it and goes through an integer of
    // pointer size on the way back.
    static long count(t_object *x) { return long(reinterpret_cast<t_ptr_int>(object_method(x, gensym("count")))); }
    // Finds a section by its header name, or gives null. Ask again after a filter instead of
    // keeping the pointer, as the tests below do.
    static void *section(ObjectsByCategoryComponent *c, const char *name)
    {
        for (int i = 0; i < c->getModel().getNumSections(); ++i)
            if (c->getModel().getSectionHeaderName(c->getModel().getSectionAtIndex(i)) == name)
                return c->getModel().getSectionAtIndex(i);
        return nullptr;
    }
    std::string root;
};

TEST_F(Obc, AFilterMakesSectionsInOrderWithRows)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(categories(x), Names{}); // nothing before the first filter
    Keep k;
    filter(x, k);
    EXPECT_EQ(categories(x), (Names{"Basic", "Big", "Math", "Timing"}));
    EXPECT_EQ(count(x), 0); // no view, nothing shown
    t_object *v = nullptr;
    ObjectsByCategoryComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    // The first filter ran without a view and had no component to fill; this one puts the rows in
    // the model.
    filter(x, k);
    auto &m = c->getModel();
    void *basic = section(c, "Basic");
    ASSERT_NE(basic, nullptr);
    Names rows;
    // Only metro has a digest in the catalogue, so it alone gets a description, and the rows come
    // back by name and not in the order of the file.
    for (int r = 0; r < m.getNumRowsForSection(basic); ++r) {
        juce::Image icon;
        juce::String name, description;
        m.getSectionItem(basic, r, icon, name, description);
        rows.push_back((name + (description.isEmpty() ? "" : ": " + description)).toStdString());
    }
    EXPECT_EQ(rows, (Names{"add", "line", "metro: ticks"}));
    EXPECT_EQ(m.getRowHeight(), 22);
    freeView(v);
    // A filter keeping nothing leaves no sections.
    Keep none{0};
    // The plus turns the lambda into a plain function pointer, which the cast below needs.
    auto nothing = +[](void *, symbol *, symbol *, t_atom_long, symbol *) -> long { return 0; };
    object_method(x, gensym("performfilter"), reinterpret_cast<void *>(nothing), &none, t_atom_long(0),
                  t_atom_long(0), nullptr);
    EXPECT_EQ(categories(x), Names{});
}

// Counts while a section shows only its first ten rows; a section shrunk
// below ten reads as its row count alone.
TEST_F(Obc, HeadersCountWhatTheyShow)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    observe(x);
    t_object *v = nullptr;
    ObjectsByCategoryComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    Keep k;
    filter(x, k);
    auto &m = c->getModel();
    void *big = section(c, "Big");
    ASSERT_NE(big, nullptr);
    // Set once, before the loop: the ten-row limit has to hold through the filters that follow.
    m.sectionSetShowsAll(big, false);
    c->getList().updateContent();
    struct Case {
        const char *what;
        int bigRows;
        bool open;
        std::string header;
        long count;
    };
    // The sums are Basic, Big, Math and Timing. A closed Big drops its ten from the count, leaving
    // 6, but its header still says "10 of 25".
    const Case cases[] = {
        {"25 rows, ten shown", 25, true, "Big (10 of 25)", 3 + 10 + 2 + 1},
        {"shrunk to 5", 5, true, "Big (5)", 3 + 5 + 2 + 1},
        {"exactly ten", 10, true, "Big (10)", 3 + 10 + 2 + 1},
        {"closed", 25, false, "Big (10 of 25)", 3 + 2 + 1},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        k.big = t.bigRows;
        filter(x, k);
        big = section(c, "Big");
        ASSERT_NE(big, nullptr);
        // Cleared after the filter, so what the filter itself reports is left out. Setting a
        // header to the state it already has, as the second and third cases do, still reports
        // exactly one change.
        heard.clear();
        c->getList().setHeaderOpen(big, t.open);
        EXPECT_EQ(heard, Names{"countchanged "});
        EXPECT_EQ(m.headerText(big).toStdString(), t.header);
        EXPECT_EQ(count(x), t.count);
    }
    // The last case left Big closed, and openness outlives the box, so it is opened again before
    // the test ends.
    c->getList().setHeaderOpen(big, true);
    m.sectionSetShowsAll(big, true);
    filter(x, k);
    EXPECT_EQ(m.headerText(section(c, "Big")).toStdString(), "Big (25)");
    freeView(v);
}

TEST_F(Obc, OpennessSurvivesFiltersViewsAndBoxes)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    t_object *v = nullptr;
    ObjectsByCategoryComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    Keep k;
    filter(x, k);
    // Math is closed through the list, as a user would, and the next filter must not open it again
    // although it fills the sections anew.
    c->getList().setHeaderOpen(section(c, "Math"), false);
    filter(x, k);
    EXPECT_FALSE(c->getModel().isSectionOpen(section(c, "Math")));
    EXPECT_TRUE(c->getModel().isSectionOpen(section(c, "Basic")));

    // Another box's first filter opens and closes as this one left them.
    t_object *y = make();
    t_object *w = nullptr;
    ObjectsByCategoryComponent *d = shown(y, w);
    ASSERT_NE(d, nullptr);
    filter(y, k);
    EXPECT_FALSE(d->getModel().isSectionOpen(section(d, "Math")));
    // What a view leaves is kept when it lets go: the next box's first
    // filter opens it.
    d->getList().setHeaderOpen(section(d, "Math"), true);
    // The box lets go of the view before the view is freed, and this is the moment its openness is
    // stored for other boxes.
    object_method(y, gensym("freepatcherview"), w);
    freeView(w);
    t_object *z = make();
    ObjectsByCategoryComponent *e = shown(z, w);
    ASSERT_NE(e, nullptr);
    filter(z, k);
    EXPECT_TRUE(e->getModel().isSectionOpen(section(e, "Math")));
    freeView(w);
    // A box whose view let go fills no component.
    filter(y, k);
    EXPECT_EQ(count(y), 0);

    // Disclosing one category closes the others; the empty name opens all.
    object_method(x, gensym("disclosecategory"), gensym("Math"));
    // Math alone is open, and its two rows are add and sub.
    EXPECT_EQ(count(x), 2);
    object_method(x, gensym("disclosecategory"), gensym(""));
    EXPECT_EQ(count(x), 3 + 25 + 2 + 1);
    freeView(v);
}

TEST_F(Obc, ClicksAndDragsReportTheRow)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    observe(x);
    t_object *v = nullptr;
    ObjectsByCategoryComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    Keep k;
    filter(x, k);
    heard.clear(); // the openness restored
    auto &list = c->getList();
    auto &m = c->getModel();
    void *basic = section(c, "Basic");
    int row = 0;
    // The list numbers its rows across all sections, so row 1 of Basic, after "add", is first
    // turned into the list's own number, written to row.
    list.sectionAndRowToRow(basic, 1, row); // "line"
    list.selectRow(row);
    EXPECT_EQ(heard, Names{"attr selectedname line"});
    symbol *name = nullptr;
    object_method(x, gensym("getname"), &name);
    EXPECT_STREQ(name->name, "line");

    heard.clear();
    // The position does not choose the row: the calls below name row 2 of Basic, metro,
    // themselves. What differs is the click count and the alt key.
    const juce::MouseEvent plain = docbox::mouseAt(&list, 50, 5), dbl = docbox::mouseAt(&list, 50, 5, 2),
                           alt = docbox::mouseAt(&list, 50, 5, 1, juce::ModifierKeys::altModifier);
    // Three calls but two reports, as a plain single click says nothing here.
    m.sectionItemClicked(basic, 2, plain);
    m.sectionItemClicked(basic, 2, alt);
    m.sectionItemDoubleClicked(basic, 2, dbl);
    EXPECT_EQ(heard, (Names{"iconaltclicked metro", "action makeone"}));

    // A drag carries the row, whose role is "object"; a header carries nothing.
    juce::SparseSet<int> rows;
    // A range leaves out its end, so this holds -1 alone, the header, and {2, 3} further down
    // holds row 2 alone.
    rows.addRange({-1, 0});
    EXPECT_EQ(m.getSectionDragSourceDescription(basic, rows), juce::String());
    rows.clear();
    rows.addRange({2, 3});
    const juce::String text = m.getSectionDragSourceDescription(basic, rows);
    // The text stands for a drag object that exists until the messages are pumped, so the source
    // is read before that point.
    t_object *drag = jdrag_fromstring(text.toRawUTF8());
    ASSERT_NE(drag, nullptr);
    t_object *source = jdrag_getobject(drag, 0);
    ASSERT_NE(source, nullptr);
    symbol *srcName = nullptr;
    object_method(source, gensym("getname"), &srcName);
    EXPECT_STREQ(srcName->name, "metro");
    EXPECT_EQ(object_attr_getsym(source, gensym("dragrole")), gensym("object"));
    docbox::pump(); // the drag that never started is let go
    EXPECT_EQ(jdrag_fromstring(text.toRawUTF8()), nullptr);
    freeView(v);
}

// A query kind stand-in: two patchers under the label "Patchers".
struct Kind {
    // Must stay the first member, as the object calls treat a pointer to a Kind as a pointer to a
    // t_object.
    t_object ob;
};
// The names are given out of order on purpose, so the test can see them sorted. Both arrays are
// allocated for the caller, and roles may be null when the caller does not want them.
void kind_execute(Kind *, long *count, symbol ***names, symbol ***roles)
{
    *count = 2;
    *names = reinterpret_cast<symbol **>(sysmem_newptr(2 * sizeof(symbol *)));
    (*names)[0] = gensym("zeta.kivpat");
    (*names)[1] = gensym("alpha.kivpat");
    if (roles) {
        *roles = reinterpret_cast<symbol **>(sysmem_newptr(2 * sizeof(symbol *)));
        (*roles)[0] = (*roles)[1] = gensym("patcher");
    }
}
void kind_getlabel(Kind *, symbol **label) { *label = gensym("Patchers"); }

TEST_F(Obc, QueryRowsAreListedAsObjects)
{
    // Static, so the class is made and registered once however often the test runs in one process.
    static t_class *kindClass = [] {
        t_class *c = class_new("obctest_kind", nullptr, nullptr, long(sizeof(Kind)), nullptr, 0, 0);
        class_addmethod(c, docbox::as_method(kind_execute), "execute", A_CANT, 0);
        class_addmethod(c, docbox::as_method(kind_getlabel), "getlabel", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    t_object *kind = static_cast<t_object *>(object_alloc(kindClass));
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    t_object *v = nullptr;
    ObjectsByCategoryComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    Keep k;
    object_method(x, gensym("performfilter"), reinterpret_cast<void *>(&keep), &k, t_atom_long(OBJDATA_FILTER_QUERIES),
                  t_atom_long(1), &kind);
    EXPECT_EQ(categories(x), (Names{"Basic", "Big", "Math", "Patchers", "Timing"}));
    void *patchers = section(c, "Patchers");
    ASSERT_NE(patchers, nullptr);
    juce::SparseSet<int> rows;
    // Row 0 alone, which is alpha.kivpat after sorting although the kind gave it second. Its drag
    // role is "object" even though the kind called it "patcher".
    rows.addRange({0, 1});
    t_object *drag = jdrag_fromstring(c->getModel().getSectionDragSourceDescription(patchers, rows).toRawUTF8());
    ASSERT_NE(drag, nullptr);
    t_object *row = jdrag_getobject(drag, 0);
    symbol *name = nullptr;
    object_method(row, gensym("getname"), &name);
    EXPECT_STREQ(name->name, "alpha.kivpat");
    EXPECT_EQ(object_attr_getsym(row, gensym("dragrole")), gensym("object"));
    docbox::pump();
    freeView(v);
    object_free(kind);
}

TEST(ObcSearchText, MatchesAsTheExplorerSearches)
{
    struct Case {
        const char *name, *search;
        long rule, want;
    };
    // With rule 1 the search must start the name, in either case, or start what follows the first
    // dot, where case counts: "m" finds rvx.matrix, "M" does not, and "c" misses a.b.c. With rule
    // 0 "TRO" is found inside metro, but the single letter "m" is not. An empty search matches.
    const Case cases[] = {
        {"metro", "m", 1, 1},      {"rvx.matrix", "m", 1, 1}, {"Xm", "m", 1, 0},     {"metro", "M", 1, 1},
        {"rvx.matrix", "M", 1, 0}, {"metro", "m", 0, 0},      {"metro", "TRO", 0, 1}, {"metro", "", 1, 1},
        {"end.", "x", 1, 0},       {"a.b.c", "c", 1, 0},      {"metro", "mex", 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(obc_searchtext(c.name, c.search, c.rule), c.want) << c.name << " / " << c.search << " " << c.rule;
}

} // namespace

} // namespace KIV_TEST_UNIT
