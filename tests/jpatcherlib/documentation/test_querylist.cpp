// The "querylist" box over a file database harvested from fixture patchers:
// its thirteen shared sections, what the two text filters mark (whole texts,
// however long), the headers and rows a view shows, and what double-clicks
// and drags carry.
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/pathcache_db_internal.h"
#include "jpatcherlib/documentation/QueryList.h"
#include "kiv/docboxes.h"
#include "kiv/json.h"
#include "kiv/options.h"
#include "kiv/pathcache_db.h"
#include "kiv/sysmem.h"
#include "tests/core/files/watch_probe.h"
#include "tests/jpatcherlib/documentation/docbox_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
namespace pc = kiv::pathcache;
using kiv::QueryList;
using kiv::QueryListComponent;
using Names = std::vector<std::string>;

// Two patchers share these 70 characters and differ in the 71st, so code that cut names or filter
// texts at 70 or fewer could not tell them apart.
const std::string kLong(70, 'q');

class QueryListBox : public docbox::Fixture {
protected:
    // The sections are shared between boxes, so they are reset before the new database is filled;
    // rows of an earlier test would otherwise change the counts.
    void SetUp() override
    {
        Fixture::SetUp();
        watchtest::setup();
        jsonreader_initclass();
        querylist_initclass();
        kiv::querylist::reset();
        g_kiv_enabledatabase = 1;
        root = watchtest::makeDir("ql");
        // "poly~" and "Poly" differ in case and "mypoly" has the text inside, so each filter case
        // below marks a different set.
        const struct {
            std::string file, tags;
        } files[] = {
            {"poly~.kivpat", "poly"},      {"Poly.kivpat", "poly"},         {"mypoly.kivpat", "abstraction"},
            {"pf.kivpat", "pfft"},         {"plain.kivpat", ""},            {kLong + "A.kivpat", ""},
            {kLong + "B.kivpat", ""},
        };
        for (const auto &f : files)
            watchtest::writeFile(root + "/" + f.file,
                                 "{\"patcher\":{\"tags\":\"" + f.tags +
                                     "\",\"boxes\":[{\"box\":{\"kivclass\":\"newobj\",\"text\":\"print\"}}]}}");
        dbfile = root + ".db3";
        ASSERT_TRUE(pc::openForTest(dbfile));
        pathcache_role_define(gensym("patcher"), 0);
        long done = 0;
        ASSERT_EQ(pathcache_addfolder_do(watchtest::folderId(root), 0, 1, &done, "sig"), 0);
        pathcache_finalize();
        pc::flush();
    }
    // The base fixture goes first, while the shared sections and the database still exist; the
    // sections are reset before the database closes.
    void TearDown() override
    {
        Fixture::TearDown();
        kiv::querylist::reset();
        pathcache_free();
        g_kiv_enabledatabase = 0;
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove(dbfile, ec);
    }
    t_object *make() { return newobject_sprintf(p, "@kivclass querylist @patching_rect 0 0 300 600"); }
    // Attaches a new view to the box and returns the component it holds, or null. The view goes
    // out through the reference because the caller must release it with freeView.
    QueryListComponent *shown(t_object *x, t_object *&view)
    {
        view = newView();
        object_method(x, gensym("newpatcherview"), view);
        auto *c = held<QueryListComponent>(view);
        if (c)
            c->setSize(300, 600);
        return c;
    }
    // Returns the model's own section pointer, or null when no section has that name.
    static void *section(QueryListComponent *c, const char *name)
    {
        for (int i = 0; i < c->getModel().getNumSections(); ++i)
            if (c->getModel().getSectionHeaderName(c->getModel().getSectionAtIndex(i)) == name)
                return c->getModel().getSectionAtIndex(i);
        return nullptr;
    }
    // The marked rows of a section, "name" or "name:role".
    static Names marked(void *s, bool roles = false)
    {
        Names out;
        // Runs until nthMarked returns null, so it sees the marked rows and not the ones a filter
        // has dropped. With roles set, an entry reads like "pf:pfft_patcher".
        for (int i = 0; t_objectinfo *o = QueryList::nthMarked(s, i); ++i)
            out.push_back(std::string(o->name->name) + (roles ? std::string(":") + o->dragrole->name : ""));
        return out;
    }
    static void send(t_object *x, const char *msg, const std::string &text)
    {
        t_atom a;
        atom_setsym(&a, gensym(text.c_str()));
        object_method_typed(x, gensym(msg), 1, &a, nullptr);
    }
    std::string root, dbfile;
};

TEST_F(QueryListBox, ThirteenSectionsAllMarkedByANewView)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    // Starts at -1 so that a box which never answers can't pass for one with no categories.
    long n = -1;
    symbol **names = nullptr;
    object_method(x, gensym("getcategories"), &n, &names);
    Names got;
    for (long i = 0; i < n; ++i)
        got.push_back(names[i]->name);
    sysmem_freeptr(names);
    EXPECT_EQ(got, (Names{"objects", "abstractions", "dsp code generator", "ravlix code generator",
                          "ravlix abstractions", "hux abstractions", "poly abstractions", "pfft abstractions",
                          "clippings", "patchers", "live", "midi", "audio"}));
    t_object *v = nullptr;
    QueryListComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    auto &m = c->getModel();
    void *patchers = section(c, "patchers");
    ASSERT_NE(patchers, nullptr);
    // Tagged patchers count here as well as in their own sections: all seven fixture files are
    // patchers.
    EXPECT_EQ(m.headerText(patchers).toStdString(), "patchers (7)");
    EXPECT_FALSE(m.isSectionOpen(patchers));
    EXPECT_TRUE(m.isSectionHeaderVisible(patchers));
    EXPECT_FALSE(m.isSectionHeaderVisible(section(c, "midi"))); // no rows: no header
    // pfft and poly rows carry their own drag roles.
    EXPECT_EQ(marked(section(c, "poly abstractions"), true),
              (Names{"Poly:poly_patcher", "poly~:poly_patcher"}));
    EXPECT_EQ(marked(section(c, "pfft abstractions"), true), Names{"pf:pfft_patcher"});
    // Closed headers: the header row and nothing else of each visible section.
    EXPECT_EQ(c->getList().getNumRows(), 4);
    // Four sections have rows: patchers, abstractions, poly abstractions and pfft abstractions.
    // Each is closed and so takes one line.
    freeView(v);
}

TEST_F(QueryListBox, FiltersMarkByWholeTexts)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    t_object *v = nullptr;
    QueryListComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    void *patchers = section(c, "patchers");
    struct Case {
        const char *message;
        std::string text;
        Names rows;
    };
    // Matching respects case, so "poly" leaves out "Poly". The fourth text has 71 q's before the
    // A, one more than the name holds, and must find nothing; the fifth has 69 and is contained in
    // it. An empty prefix marks every patcher.
    const Case cases[] = {
        {"perform_filter_startswith", "poly", {"poly~"}},
        {"perform_filter_contains", "poly", {"mypoly", "poly~"}},
        {"perform_filter_startswith", kLong + "B", {kLong + "B"}},
        {"perform_filter_contains", "q" + kLong + "A", {}},
        {"perform_filter_contains", "q" + kLong.substr(2) + "A", {kLong + "A"}},
        {"perform_filter_startswith", "", {"Poly", "mypoly", "pf", "plain",
                                           "poly~", kLong + "A", kLong + "B"}},
    };
    // One box and view serve all cases, so each message must replace the filter before it and not
    // narrow its result.
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.message) + " " + k.text);
        send(x, k.message, k.text);
        // Both lists are sorted because this test is about which rows are marked, not their order.
        Names got = marked(patchers);
        std::sort(got.begin(), got.end());
        Names want = k.rows;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        // The header counts marked rows, so it changes with each filter.
        EXPECT_EQ(c->getModel().headerText(patchers).toStdString(),
                  "patchers (" + std::to_string(want.size()) + ")");
    }
    freeView(v);
}

TEST_F(QueryListBox, DoubleClicksAndDragsCarryTheRow)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    // Observing starts before anything is selected, or the first notification would be missed.
    observe(x);
    t_object *v = nullptr;
    QueryListComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    // Leaves pf, plain and poly~ as rows 0, 1 and 2 of the section; the row numbers below count
    // these marked rows, not the seven patchers.
    send(x, "perform_filter_startswith", "p");
    void *patchers = section(c, "patchers");
    auto &list = c->getList();
    // The rows of a closed section aren't in the list, so it has to be open before one can be
    // selected.
    list.setHeaderOpen(patchers, true);
    int row = 0;
    // Turns row 1 of the section, "plain", into its line in the whole list, which also counts
    // headers; selectRow needs the latter.
    list.sectionAndRowToRow(patchers, 1, row);
    list.selectRow(row);
    EXPECT_EQ(heard, Names{"attr selectedname plain"});
    heard.clear();
    c->getModel().sectionItemDoubleClicked(patchers, 0, docbox::mouseAt(&list, 50, 5, 2));
    c->getModel().sectionItemDoubleClicked(patchers, 9, docbox::mouseAt(&list, 50, 5, 2)); // past the marks
    EXPECT_EQ(heard, Names{"fakedrag pf"});
    juce::SparseSet<int> rows;
    // A juce range leaves out its end, so this holds just -1, the section's header, and a header
    // alone can't be dragged.
    rows.addRange({-1, 0});
    EXPECT_EQ(c->getModel().getSectionDragSourceDescription(patchers, rows), juce::String());
    rows.clear();
    // Holds just row 2, "poly~". Dragged from this section it carries the role patcher, though the
    // poly section gives the same file poly_patcher.
    rows.addRange({2, 3});
    const juce::String text = c->getModel().getSectionDragSourceDescription(patchers, rows);
    t_object *drag = jdrag_fromstring(text.toRawUTF8());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(object_attr_getsym(jdrag_getobject(drag, 0), gensym("dragrole")), gensym("patcher"));
    docbox::pump();
    freeView(v);
}

} // namespace

} // namespace KIV_TEST_UNIT
