// The project view box and its component without a display: the messages it
// sends its client (a recording client) for each thing a user does, row
// styles and labels, the shared row height, the test model's answers, and
// a "model" that is not a client being refused.
#include <cstddef>
#include <string>
#include <vector>

#include "jpatcherlib/projects/projectview_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jdrag.h"
#include "kiv/project.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/documentation/docbox_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

// Everything posted while cap lived: console lines, then the system log.
std::string said(const kivtest::PostCapture &cap)
{
    // Both sources are joined so that a test can look for a message without knowing which of them
    // it went to.
    std::string all;
    for (const std::string &t : cap.texts())
        all += t + "\n";
    return all + cap.log();
}

using namespace kiv::projectview;
using Log = std::vector<std::string>;

// A client with four categories of 0, 2, 0 and 1 items that logs every
// message as text ("c1" for category 1, "none" for no reference).
struct Client {
    t_object ob;
    // Points at the fixture's log, which tests clear between steps.
    Log *log;
    // How many entries cl_menu offers; at 0 no label array is allocated.
    long menuCount;
    // What cl_dragdesc returns; 0 refuses the drag.
    t_atom_long dragAnswer;
};
// Just the addresses matter: category i is referred to by s_refs + i, and the chars themselves are
// not read.
char s_refs[4];
// Turns a reference into stable text. A pointer that is not null but matches no category shows up
// as "?", so a wrong reference fails the log comparison instead of being followed.
std::string refText(void *r)
{
    for (int i = 0; i < 4; ++i)
        if (r == s_refs + i)
            return "c" + std::to_string(i);
    return r ? "?" : "none";
}
// Null and unknown references map to category 0, which has no items.
int refIndex(void *r) { return r >= s_refs && r < s_refs + 4 ? int(static_cast<char *>(r) - s_refs) : 0; }
// Empty categories stand before and between the filled ones, so the positions of the headers
// differ from the category numbers.
constexpr int kCounts[4] = {0, 2, 0, 1};
// cl_tip hands out a pointer into this string, so it has to outlive the call. The next tooltip
// request overwrites it.
std::string s_tip;

void note(Client *x, const std::string &s) { x->log->push_back(s); }
// Logs a message and its reference, for example "headeritemclicked c1". The overload below adds
// the index, as in "categoryitemclicked c1 0".
void note(Client *x, const char *msg, void *ref) { note(x, std::string(msg) + " " + refText(ref)); }
void note(Client *x, const char *msg, void *ref, long i) { note(x, std::string(msg) + " " + refText(ref) + " " + std::to_string(i)); }

t_atom_long cl_numcategories(Client *x) { note(x, "getnumcategories"); return 4; }
void *cl_reference(Client *x, long i) { note(x, "getcategoryreference " + std::to_string(i)); return s_refs + i; }
t_atom_long cl_numitems(Client *x, void *r) { note(x, "getnumitemsforcategory", r); return kCounts[refIndex(r)]; }
// Neither this nor cl_header writes to the log, so requests for names, which may come whenever
// something is laid out or drawn, do not disturb the exact comparisons.
void cl_item(Client *, void *, long, const char **name, const char **kind, long *flags)
{
    *name = "row";
    *kind = "javascript";
    *flags = 2;
}
void cl_header(Client *, void *, const char **name) { *name = "Header"; }
// A handler is not told which message called it, so the name is fixed by N. The order of this
// table has to match the registrations in clientClass.
template <int N> void cl_two(Client *x, void *r, long i)
{
    static const char *names[] = {"categoryitemclicked", "categoryitemdoubleclicked", "categoryitemselected",
                                  "regenerate_cacheselection", "deleteitem"};
    note(x, names[N], r, i);
}
// Same scheme as cl_two for messages without an index.
template <int N> void cl_one(Client *x, void *r)
{
    static const char *names[] = {"headeritemclicked", "headeritemselected"};
    note(x, names[N], r);
}
void cl_restore(Client *x) { note(x, "regenerate_restoreselection"); }
void cl_menu(Client *x, void *r, long i, long *count, symbol ***labels)
{
    note(x, "getcontextualmenu", r, i);
    if (x->menuCount > 0) {
        *labels = reinterpret_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *)) * x->menuCount));
        for (long k = 0; k < x->menuCount; ++k)
            (*labels)[k] = gensym("Entry");
    }
    *count = x->menuCount;
}
void cl_headermenu(Client *x, void *r, long *count, symbol ***) { note(x, "getheadercontextualmenu", r); *count = 0; }
void cl_menuresult(Client *x, void *r, long i, long choice) { note(x, "contextualmenuresult", r, i); (void)choice; }
void cl_tip(Client *x, void *r, long i, const char **text)
{
    note(x, "getitempathname", r, i);
    s_tip = "/tip/" + refText(r) + "/" + std::to_string(i);
    *text = s_tip.c_str();
}
// The name and role are filled in even when dragAnswer is 0, so a refused drag must follow from
// the return value and not from empty outputs.
t_atom_long cl_dragdesc(Client *x, void *r, long i, symbol **name, symbol **role)
{
    note(x, "getdragdescription", r, i);
    *name = gensym("dragged.js");
    *role = gensym("javascript");
    return x->dragAnswer;
}
// N = 0 is the question while hovering and N = 1 the drop itself. The paths are logged as
// received, for example "dropfiles c1 1 1 /tmp/b.js" for one file on row 1 of category 1.
template <int N> t_atom_long cl_files(Client *x, void *r, long i, long count, t_atom *av)
{
    std::string s = std::string(N ? "dropfiles " : "candropfiles ") + refText(r) + " " + std::to_string(i) + " " +
                    std::to_string(count);
    for (long k = 0; k < count; ++k)
        s += std::string(" ") + atom_getsym(av + k)->name;
    note(x, s);
    return 1;
}
template <int N> t_atom_long cl_drag(Client *x, void *r, long i, t_object *drag)
{
    // Ends in " drag" when the object holds exactly one item, otherwise in " ?", so the log also
    // shows that a readable drag object arrived.
    note(x, std::string(N ? "dragdrop " : "acceptsdrag ") + refText(r) + " " + std::to_string(i) +
                (jdrag_itemcount(drag) == 1 ? " drag" : " ?"));
    return 1;
}

t_class *clientClass()
{
    static t_class *c = [] {
        t_class *k = class_new("pvtest_client", nullptr, nullptr, long(sizeof(Client)), nullptr, 0, 0);
        // The handlers have different signatures; as_method casts them to the common type, and
        // A_CANT registers them as untyped, so arguments are passed on unchecked and must match
        // what the view sends.
        auto M = [k](auto f, const char *name) { class_addmethod(k, docbox::as_method(f), name, A_CANT, 0); };
        M(cl_numcategories, "getnumcategories");
        M(cl_reference, "getcategoryreference");
        M(cl_numitems, "getnumitemsforcategory");
        M(cl_item, "getitemincategory");
        M(cl_header, "getcategoryheadername");
        M(cl_two<0>, "categoryitemclicked");
        M(cl_two<1>, "categoryitemdoubleclicked");
        M(cl_two<2>, "categoryitemselected");
        M(cl_two<3>, "regenerate_cacheselection");
        M(cl_two<4>, "deleteitem");
        M(cl_one<0>, "headeritemclicked");
        M(cl_one<1>, "headeritemselected");
        M(cl_restore, "regenerate_restoreselection");
        M(cl_menu, "getcontextualmenu");
        M(cl_headermenu, "getheadercontextualmenu");
        M(cl_menuresult, "contextualmenuresult");
        M(cl_tip, "getitempathname");
        M(cl_dragdesc, "getdragdescription");
        M(cl_files<0>, "candropfiles");
        M(cl_files<1>, "dropfiles");
        M(cl_drag<0>, "acceptsdrag");
        M(cl_drag<1>, "dragdrop");
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// A full rebuild asks once for the number of categories, then for a reference and an item count
// per category in turn: 1 + 4 × 2 = 9 messages. Empty categories are asked too, although they get
// no header.
const Log kRebuild = {"getnumcategories",         "getcategoryreference 0", "getnumitemsforcategory c0",
                      "getcategoryreference 1",   "getnumitemsforcategory c1", "getcategoryreference 2",
                      "getnumitemsforcategory c2", "getcategoryreference 3", "getnumitemsforcategory c3"};

// Joins the expected parts of a log in order, so that kRebuild can stand in the middle of a longer
// sequence.
Log concat(std::initializer_list<Log> parts)
{
    Log all;
    for (const Log &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Connects a recording client to a projectview box and its component. A test calls make() for the
// box, then show() for the component, and compares the log with what its actions should have sent.
class ProjectView : public docbox::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        projectview_initclass();
        client = static_cast<Client *>(object_alloc(clientClass()));
        client->log = &log;
        client->menuCount = 0;
        client->dragAnswer = 1;
        // Has to happen before make(), because the box refuses a model that is not a known client.
        trustClient(&client->ob);
    }
    // The views go first, then the base fixture, and the client last: boxes and components keep
    // its address, so it must outlive them.
    void TearDown() override
    {
        for (t_object *v : views)
            freeView(v);
        Fixture::TearDown();
        forgetClient(&client->ob);
        object_free(client);
    }
    // The model travels as a decimal number in the creation text. The pointer is widened to long
    // long to match %lld on every platform.
    t_object *make(t_object *model)
    {
        return newobject_sprintf(p, "@kivclass projectview @patching_rect 0 0 300 400 @model %lld",
                                 static_cast<long long>(reinterpret_cast<t_ptr_int>(model)));
    }
    // Gives the box a view, which makes it create its component, and returns that component or
    // null. The view is remembered so that TearDown can free it.
    ProjectViewComponent *show(t_object *box)
    {
        t_object *v = newView();
        views.push_back(v);
        object_method(box, gensym("newpatcherview"), v);
        auto *c = held<ProjectViewComponent>(v);
        // The component needs a real size before mouse positions and rows make sense.
        if (c)
            c->setSize(300, 400);
        return c;
    }
    // i counts the headers shown, not the categories. With counts of 0, 2, 0 and 1, header 0 is
    // category 1 and header 1 is category 3.
    static ProjectCategoryHeaderItem *header(ProjectViewComponent *c, int i)
    {
        return dynamic_cast<ProjectCategoryHeaderItem *>(c->getRoot()->getSubItem(i));
    }
    // The header must exist, as its result is used unchecked; i is the row below it, counted from
    // 0.
    static ProjectItem *row(ProjectViewComponent *c, int h, int i)
    {
        return dynamic_cast<ProjectItem *>(header(c, h)->getSubItem(i));
    }
    Client *client = nullptr;
    Log log;
    std::vector<t_object *> views;
};

TEST_F(ProjectView, RebuildMakesHeadersOnlyForCategoriesWithItems)
{
    t_object *box = make(&client->ob);
    ASSERT_NE(box, nullptr);
    ProjectViewComponent *c = show(box);
    ASSERT_NE(c, nullptr);
    // The log has not been cleared since SetUp, so this also shows that making the box sends
    // nothing and that showing it rebuilds once.
    EXPECT_EQ(log, kRebuild);
    ASSERT_EQ(c->getRoot()->getNumSubItems(), 2);
    EXPECT_EQ(header(c, 0)->data().ref, s_refs + 1);
    EXPECT_EQ(header(c, 0)->getNumSubItems(), 2);
    EXPECT_EQ(header(c, 1)->data().ref, s_refs + 3);
    EXPECT_EQ(header(c, 1)->getNumSubItems(), 1);
    EXPECT_EQ(row(c, 0, 1)->data().index, 1);
    EXPECT_EQ(c->getTree()->getIndentSize(), 0);
    EXPECT_EQ(c->getTree()->findColour(juce::TreeView::dragAndDropIndicatorColourId), juce::Colours::steelblue);
}

// Each step acts on the shown view in turn; what the client hears.
TEST_F(ProjectView, ClientHearsWhatTheUserDoes)
{
    t_object *box = make(&client->ob);
    ProjectViewComponent *c = show(box);
    ASSERT_NE(c, nullptr);
    auto left = [c] { return docbox::mouseAt(c, 40, 5); };
    // The popup modifier marks the click as a context menu request on any platform.
    auto popup = [c] { return docbox::mouseAt(c, 40, 5, 1, juce::ModifierKeys::popupMenuClickModifier); };
    const juce::KeyPress del(juce::KeyPress::deleteKey), back(juce::KeyPress::backspaceKey);
    // The same name can be written as e plus an accent or as one character. The steps below expect
    // rows to pass it on unchanged and headers to compose it to the two bytes C3 A9.
    const juce::String nfd = juce::String::fromUTF8("/tmp/Cafe\xCC\x81.js"); // e + combining acute
    struct Step {
        const char *what;
        std::function<void()> act;
        // The complete log of the step, so an additional message fails it just as a lost one does.
        Log heard;
    };
    // The steps share one component and build on each other, so their order matters. The row
    // selected at c1 1 is what the rebuild caches; the restore then selects c3 0, which Delete
    // clears before it reports "deleteitem c3 0", and this leaves nothing selected for the second
    // Delete.
    const std::vector<Step> steps = {
        {"a click on a row", [&] { row(c, 0, 0)->itemClicked(left()); }, {"categoryitemclicked c1 0"}},
        {"a double click", [&] { row(c, 1, 0)->itemDoubleClicked(left()); }, {"categoryitemdoubleclicked c3 0"}},
        {"a menu of no entries", [&] { row(c, 0, 0)->itemClicked(popup()); }, {"getcontextualmenu c1 0"}},
        {"a menu with nowhere to show", [&] { client->menuCount = 2; row(c, 0, 1)->itemClicked(popup()); },
         {"getcontextualmenu c1 1"}},
        {"a click on a header", [&] { header(c, 0)->itemClicked(left()); }, {"headeritemclicked c1"}},
        {"a header's menu", [&] { header(c, 1)->itemClicked(popup()); }, {"getheadercontextualmenu c3"}},
        {"a row selected", [&] { row(c, 0, 1)->setSelected(true, true); }, {"categoryitemselected c1 1"}},
        {"a rebuild keeps the selection through the client", [&] { c->regenerateTree(); },
         concat({{"regenerate_cacheselection c1 1"}, kRebuild, {"regenerate_restoreselection"}})},
        {"the client restores it", [&] { object_method(box, gensym("restoreselection"), s_refs + 3, t_atom_long(0)); },
         {"categoryitemselected c3 0"}},
        {"restoring none", [&] { object_method(box, gensym("restoreselection"), nullptr, t_atom_long(0)); }, {}},
        {"restoring a negative index", [&] { object_method(box, gensym("restoreselection"), s_refs + 1, t_atom_long(-1)); }, {}},
        {"Delete on a row", [&] { c->keyPressed(del); }, {"categoryitemselected none 0", "deleteitem c3 0"}},
        {"Delete with nothing selected", [&] { c->keyPressed(del); }, {}},
        {"a header selected", [&] { header(c, 0)->setSelected(true, true); }, {"headeritemselected c1"}},
        {"Backspace on a header", [&] { c->keyPressed(back); }, {}},
        {"a row's tooltip", [&] { EXPECT_EQ(row(c, 0, 1)->getTooltip(), "/tip/c1/1"); }, {"getitempathname c1 1"}},
        {"files over a row, names as given",
         [&] { EXPECT_TRUE(row(c, 0, 1)->isInterestedInFileDrag({nfd})); },
         {"candropfiles c1 1 1 /tmp/Cafe\xCC\x81.js"}},
        {"files over a header, names composed",
         [&] { EXPECT_TRUE(header(c, 1)->isInterestedInFileDrag({nfd, "/tmp/b.js"})); },
         {"candropfiles c3 0 2 /tmp/Caf\xC3\xA9.js /tmp/b.js"}},
        {"files over the empty area", [&] { c->getRoot()->isInterestedInFileDrag({"/tmp/b.js"}); },
         {"candropfiles none -1 1 /tmp/b.js"}},
        {"files dropped on a row: its own index, then a rebuild",
         [&] { row(c, 0, 1)->filesDropped({"/tmp/b.js"}, 5); },
         concat({{"dropfiles c1 1 1 /tmp/b.js"}, kRebuild})},
    };
    // Drops the messages of the rebuild that showing the box caused.
    log.clear();
    for (const Step &s : steps) {
        log.clear();
        s.act();
        EXPECT_EQ(log, s.heard) << s.what;
    }
}

TEST_F(ProjectView, DragsCarryTheBoxAndDropsGoToTheClient)
{
    t_object *box = make(&client->ob);
    ProjectViewComponent *c = show(box);
    ASSERT_NE(c, nullptr);
    log.clear();
    // The description is a string that stands for a drag object. It is turned back into that
    // object below to see what it carries.
    const juce::var d = row(c, 0, 1)->getDragSourceDescription();
    EXPECT_EQ(log, Log{"getdragdescription c1 1"});
    ASSERT_TRUE(d.isString());
    t_object *drag = jdrag_fromstring(d.toString().toRawUTF8());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(jdrag_getobject(drag, 0), box);
    // The role and name that the client answered are kept on the box, where a drop target that
    // receives the box can ask for them.
    EXPECT_EQ(object_attr_getsym(box, gensym("dragrole")), gensym("javascript"));
    symbol *name = nullptr;
    object_method(box, gensym("getname"), &name);
    EXPECT_EQ(name, gensym("dragged.js"));

    juce::DragAndDropTarget::SourceDetails details(d, c->getTree(), {0, 0});
    // With a row selected, the drop below has to save and restore the selection around its
    // rebuild. The log is cleared because selecting sends a message itself.
    row(c, 0, 0)->setSelected(true, true);
    log.clear();
    EXPECT_TRUE(row(c, 0, 1)->isInterestedInDragSource(details));
    EXPECT_TRUE(header(c, 1)->isInterestedInDragSource(details));
    // Hovering over the empty area reports index 0, while a drop there reports -1, as the last
    // comparison shows.
    c->getRoot()->isInterestedInDragSource(details);
    EXPECT_EQ(log, (Log{"acceptsdrag c1 1 drag", "acceptsdrag c3 0 drag", "acceptsdrag none 0 drag"}));
    log.clear();
    // The insertion index 7 is ignored: a drop on a row reports the row's own index, 1. A header
    // passes the insertion index on, so the 1 below reaches the client.
    row(c, 0, 1)->itemDropped(details, 7);
    // The selection is cached and cleared before the client hears of the drop, and it is asked to
    // restore it after the rebuild, since the drop may have changed the rows.
    EXPECT_EQ(log, concat({{"regenerate_cacheselection c1 0", "categoryitemselected none 0", "dragdrop c1 1 drag"},
                           kRebuild, {"regenerate_restoreselection"}}));
    log.clear();
    // The rebuild left nothing selected, because this client just logs the restore request. These
    // two drops therefore show no cache or restore messages.
    header(c, 1)->itemDropped(details, 1);
    c->getRoot()->itemDropped(details, 2);
    EXPECT_EQ(log, concat({{"dragdrop c3 1 drag"}, kRebuild, {"dragdrop none -1 drag"}, kRebuild}));

    // Text that is not a drag of this program is refused unasked.
    log.clear();
    juce::DragAndDropTarget::SourceDetails other(juce::var("hello"), c->getTree(), {0, 0});
    EXPECT_FALSE(row(c, 0, 1)->isInterestedInDragSource(other));
    row(c, 0, 1)->itemDropped(other, 0);
    EXPECT_TRUE(log.empty());
    // A client that says no: no drag.
    client->dragAnswer = 0;
    EXPECT_TRUE(row(c, 0, 0)->getDragSourceDescription().isVoid());
    // The drag object is released at the end, as the description string and the drop details refer
    // to it until then.
    jdrag_release(drag);
}

TEST_F(ProjectView, ModelMustBeAKnownClient)
{
    // An address from a file or a message that is no client is not used.
    const t_atom_long bogus = 0x1234560;
    // Starts before the box is made, so messages from its creation are captured as well.
    kivtest::PostCapture cap;
    t_object *box = newobject_sprintf(p, "@kivclass projectview @model %lld", static_cast<long long>(bogus));
    ASSERT_NE(box, nullptr);
    t_atom_long model = object_attr_getlong(box, gensym("model"));
    EXPECT_NE(model, bogus);
    EXPECT_TRUE(isClient(reinterpret_cast<void *>(model))) << "the box's own test model";
    // Refusing a new value must leave the current model in place and not reset it to null.
    object_attr_setlong(box, gensym("model"), bogus);
    EXPECT_EQ(object_attr_getlong(box, gensym("model")), model);
    EXPECT_NE(said(cap).find("not a client"), std::string::npos);
    // The box's own model goes with it.
    patchers.freeAll();
    // The model is freed by now; its address is looked up among the known clients and not
    // followed.
    EXPECT_FALSE(isClient(reinterpret_cast<void *>(model)));
}

TEST_F(ProjectView, BoxWithoutComponentAndSharedRowHeight)
{
    t_object *box = make(&client->ob);
    log.clear();
    // Both outputs start at recognisable values, so the checks can tell "left alone" from
    // "answered with 0".
    void *ref = s_refs;
    t_atom_long index = 42;
    // Before a view exists there is no component to act on. The messages must pass quietly,
    // without asking the client or touching the outputs.
    object_method(box, gensym("refresh"));
    object_method(box, gensym("getselection"), &ref, &index);
    object_method(box, gensym("deselect"));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ref, s_refs);
    EXPECT_EQ(index, 42);

    ProjectViewComponent *c = show(box);
    ASSERT_NE(c, nullptr);
    struct Case {
        double size;
        int height;
    };
    // The size is rounded, with halves going up: 22.5 gives 23 and 22.49 gives 22. It is held
    // between 1 and 4096, and a NaN gives 22. The row height is shared by the views, so the final
    // case sets it back to 22 for later tests.
    for (const Case &k : {Case{30, 30}, Case{22.5, 23}, Case{22.49, 22}, Case{std::nan(""), 22}, Case{-5, 1},
                          Case{1e300, 4096}, Case{22, 22}}) {
        t_atom a;
        atom_setfloat(&a, k.size);
        object_method_typed(box, gensym("size"), 1, &a, nullptr);
        EXPECT_EQ(itemRowHeight(), k.height) << k.size;
        EXPECT_EQ(row(c, 0, 0)->getItemHeight(), k.height) << k.size;
        // Headers keep their own height, whatever size the rows are given.
        EXPECT_EQ(header(c, 0)->getItemHeight(), 22);
    }
    object_method(box, gensym("getselection"), &ref, &index);
    EXPECT_EQ(index, 42) << "a header or nothing selected answers nothing";
    // Shown header 1 is category 3, so the selection answers s_refs + 3 and index 0, which
    // replaces the 42.
    row(c, 1, 0)->setSelected(true, true);
    object_method(box, gensym("getselection"), &ref, &index);
    EXPECT_EQ(ref, s_refs + 3);
    EXPECT_EQ(index, 0);
    object_method(box, gensym("deselect"));
    EXPECT_EQ(c->getTree()->getNumSelectedItems(), 0);
}

// A patcher view as far as the box follows it: its visible area.
struct AreaView {
    t_object ob;
    // x, y, width and height, exposed to the box as the attribute "visiblecanvasrect".
    double visible[4];
};

// However the box is resized, and whenever its view's visible area changes,
// its patching rectangle follows: at the patcher's origin, at that size.
TEST_F(ProjectView, PatchingRectFollowsResizesAndTheVisibleArea)
{
    static t_class *viewClass = [] {
        t_class *c = class_new("pvtest_areaview", nullptr, nullptr, long(sizeof(AreaView)), nullptr, 0, 0);
        // The attribute lets the test change the area through the same setter mechanism that
        // announces changes to whoever follows the view.
        class_addattr(c, attr_offset_array_new("visiblecanvasrect", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(AreaView, visible)));
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    t_object *box = make(&client->ob);
    ASSERT_NE(box, nullptr);
    auto *view = static_cast<t_object *>(object_alloc(viewClass));
    ASSERT_NE(view, nullptr);
    // Tells the box which view it is shown in, which must come before the view's area can drive
    // its size.
    object_method(box, gensym("patcherview_vis"), view);
    // Turned on so that the presentation rectangle and size are in effect in the cases below.
    object_attr_setlong(box, gensym("presentation"), 1);
    struct Case {
        bool ofView; // else the box's own attribute
        const char *attr;
        std::vector<double> value;
        double width, height; // the patching rectangle's afterwards, at (0, 0)
    } cases[] = {
        {false, "patching_rect", {10, 20, 250, 150}, 250, 150},
        {false, "patching_size", {260, 170}, 260, 170},
        {false, "presentation_rect", {30, 40, 320, 180}, 320, 180},
        {false, "presentation_size", {330, 190}, 330, 190},
        {false, "presentation_rect", {0, 0, 0, 0}, 330, 190}, // an empty rectangle gives no size
        {true, "visiblecanvasrect", {15, 25, 640.7, 480.2}, 640, 480},
    };
    for (const Case &k : cases) {
        object_attr_setdouble_array(k.ofView ? view : box, gensym(k.attr), long(k.value.size()),
                                    const_cast<double *>(k.value.data()));
        t_rect r{};
        ASSERT_EQ(jbox_get_patching_rect(box, &r), KERNEL_ERR_NONE);
        EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{0, 0, k.width, k.height}))
            << k.attr;
    }
    // The box has to let go of the view before the view is freed.
    object_method(box, gensym("patcherview_invis"), view);
    object_free(view);
}

TEST(ProjectViewRows, StyleFlags)
{
    struct Case {
        long flags;
        bool selected, bold, italic, implicit;
        juce::Colour text;
    };
    // As the rows show, bit 1 makes a row bold, bit 2 marks it explicit and bit 4 takes the
    // italics away. Bit 8 colours the text red, and bit 16 with it green. So 5, which is 1 + 4, is
    // bold, upright and implicit. Selection changes the colours to white, or to yellow for 8 + 16.
    const Case cases[] = {
        {0, false, false, true, true, juce::Colours::black},
        {2 | 4, false, false, false, false, juce::Colours::black},
        {5, false, true, false, true, juce::Colours::black},
        {8, false, false, true, true, juce::Colours::red},
        {8 | 16, false, false, true, true, juce::Colours::green},
        {8 | 16, true, false, true, true, juce::Colours::yellow},
        {2, true, false, true, false, juce::Colours::white},
    };
    for (const Case &k : cases) {
        const RowStyle s = rowStyle(k.flags, k.selected);
        EXPECT_EQ(s.bold, k.bold) << k.flags;
        EXPECT_EQ(s.italic, k.italic) << k.flags;
        EXPECT_EQ(s.implicit, k.implicit) << k.flags;
        // Implicit rows are drawn fainter than explicit ones.
        EXPECT_FLOAT_EQ(s.opacity, k.implicit ? 0.7f : 1.0f);
        EXPECT_EQ(s.text, k.text) << k.flags << " " << k.selected;
    }
    EXPECT_TRUE(rowStyle(32, false).frame);
    EXPECT_EQ(rowLabel("a.js", 0), "a.js (implicit)");
    EXPECT_EQ(rowLabel("a.js", 2), "a.js");
    // A long name is cut at the buffer, never inside a character.
    std::string longName(2045, 'x');
    longName += "\xC3\xA9\xC3\xA9";
    const juce::String cut = rowLabel(longName.c_str(), 2);
    EXPECT_EQ(cut.getNumBytesAsUTF8(), 2047u);
    EXPECT_TRUE(cut.endsWith(juce::String::fromUTF8("x\xC3\xA9")));
}

// The test model through the protocol (its sample table is shared: what one
// test changes it puts back).
TEST_F(ProjectView, TestModelAnswers)
{
    t_object *m = newTestModel(nullptr);
    ASSERT_NE(m, nullptr);
    // object_method passes its arguments untyped, so integers must have the width the handler
    // reads. That is why the indexes below are written as 0L and not 0.
    auto ask = [m](const char *msg, auto... args) {
        return t_atom_long(reinterpret_cast<t_ptr_int>(object_method(m, gensym(msg), args...)));
    };
    EXPECT_EQ(ask("getnumcategories"), 4);
    std::vector<void *> refs;
    std::vector<long> counts;
    for (long i = 0; i < 4; ++i) {
        refs.push_back(reinterpret_cast<void *>(ask("getcategoryreference", i)));
        counts.push_back(long(ask("getnumitemsforcategory", refs.back())));
    }
    // The test model uses symbols as its references, so a category can be recognised by name.
    EXPECT_EQ(refs[2], gensym("CODE"));
    EXPECT_EQ(counts, (std::vector<long>{3, 4, 5, 3}));
    struct Item {
        int cat;
        long index;
        const char *name, *kind;
        long flags;
    };
    for (const Item &k : {Item{0, 0, "toplevel.kivpat", "patcher", 0}, Item{0, 1, "subpatcher1.kivpat", "patcher", 5},
                          Item{0, 2, "utility.kivpat", "patcher", 2}, Item{2, 3, "grub.js", "javascript", 5},
                          Item{3, 2, "Preview Image", "imagefile", 0}}) {
        const char *name = nullptr, *kind = nullptr;
        long flags = -1;
        ask("getitemincategory", refs[size_t(k.cat)], k.index, &name, &kind, &flags);
        EXPECT_STREQ(name, k.name);
        EXPECT_STREQ(kind, k.kind);
        EXPECT_EQ(flags, k.flags) << k.name;
    }
    // Category 3 holds three items, so index 3 is one past the end. The outputs must stay as they
    // were, and the null flags pointer must do no harm.
    const char *name = "untouched";
    ask("getitemincategory", refs[3], 3L, &name, &name, nullptr);
    EXPECT_STREQ(name, "untouched");
    ask("getcategoryheadername", gensym("nosuch"), &name);
    EXPECT_STREQ(name, "PATCHERS") << "an unknown reference is the first category";

    symbol *dn = nullptr, *role = nullptr;
    EXPECT_EQ(ask("getdragdescription", refs[1], 0L, &dn, &role), 1);
    EXPECT_EQ(dn, gensym("scream.aiff"));
    EXPECT_EQ(role, gensym("audiofile"));
    // A model may refuse an item: a return value of 0 means that it cannot be dragged.
    EXPECT_EQ(ask("getdragdescription", refs[3], 0L, &dn, &role), 0);

    long count = 0;
    symbol **labels = nullptr;
    // The menu depends on the item: this one has four entries, the one in category 3 three. The
    // caller owns the label array and frees it after each request.
    ask("getcontextualmenu", refs[0], 1L, &count, &labels);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(labels[2], gensym("Remove From Project"));
    EXPECT_EQ(labels[3], gensym("Use Global Revision"));
    sysmem_freeptr(labels);
    ask("getcontextualmenu", refs[3], 0L, &count, &labels);
    EXPECT_EQ(count, 3);
    sysmem_freeptr(labels);

    kivtest::PostCapture cap;
    ask("categoryitemclicked", refs[2], 3L);
    // The arguments are category, index and choice. Choice 0 opens the item; choice 2, used
    // further down, is the "Remove From Project" entry checked above.
    ask("contextualmenuresult", refs[0], 2L, 0L);
    EXPECT_NE(said(cap).find("click on CODE item index 3"), std::string::npos);
    EXPECT_NE(said(cap).find("opening the item utility.kivpat"), std::string::npos);

    // Dropped files go after the row, several in reverse order.
    t_atom files[2];
    atom_setsym(files, gensym("/x/new1.js"));
    atom_setsym(files + 1, gensym("/x/new2.js"));
    // Each file is inserted directly after row 0, so new1.js goes to index 1 and is pushed to 2 by
    // new2.js. The count grows from 5 to 7.
    EXPECT_EQ(ask("dropfiles", refs[2], 0L, 2L, files), 1);
    EXPECT_EQ(ask("getnumitemsforcategory", refs[2]), 7);
    const char *kind = nullptr;
    ask("getitemincategory", refs[2], 1L, &name, &kind, nullptr);
    EXPECT_STREQ(name, "new2.js");
    // Removing: a dropped item and a shared sample (the others keep theirs).
    ask("contextualmenuresult", refs[2], 1L, 2L);
    // The first removal took new2.js from index 1, this one takes the sample at index 0. That
    // leaves 7 - 2 = 5 items, one of them new1.js.
    ask("contextualmenuresult", refs[2], 0L, 2L);
    EXPECT_EQ(ask("getnumitemsforcategory", refs[2]), 5);
    // A second model, made while the first is still changed, has to answer from the unharmed
    // samples.
    t_object *other = newTestModel(nullptr);
    EXPECT_EQ(t_atom_long(reinterpret_cast<t_ptr_int>(object_method(other, gensym("getnumitemsforcategory"), refs[2]))), 5);
    object_free(other);
    object_free(m);
}

} // namespace

namespace {

// Headless, the application makes the box of the fixture patcher.
TEST(ProjectViewApp, HeadlessRunMakesTheBox)
{
    // Starts the application itself as a separate process. The 30000 limits how long the test
    // waits for it, while -time=100 is passed on to the application.
    const kivtest::RunResult r = kivtest::runKiv(
        {"-nogui", "-time=100", std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/projectview_sample.kivpat"},
        30000);
    EXPECT_EQ(r.status, 0) << r.err;
    // The message may appear on either output stream, and in either spelling, so both are
    // searched. The collected text is printed when a check fails.
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find("projectview: no such object"), std::string::npos) << all;
    EXPECT_EQ(all.find("projectview: No such object"), std::string::npos) << all;
}

} // namespace

} // namespace KIV_TEST_UNIT
