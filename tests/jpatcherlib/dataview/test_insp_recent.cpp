// The recent attributes (four box attributes, ten per class, kept in
// "inspector_recent.kivpref") and the attribute clipboard (a value copied
// from one row and pasted onto another, one undo step).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/dictfiles.h"
#include "kivtest.h"
#include "tests/jpatcherlib/dataview/insp_edit_fixture.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

using namespace ietest;

// A patcher view stand-in holding the component that shows an inspector's
// rows, so that rows can be selected.
struct HolderView {
    t_object ob;
    // Borrowed: the component belongs to the Shown that made this view.
    juce::Component *holder;
};
// Whatever was shown before is deleted, so only one component is held at a time. A null component
// just empties the holder. The new one is sized to fill it.
void *holder_setcontained(HolderView *x, t_object *, juce::Component *c)
{
    x->holder->deleteAllChildren();
    if (c) {
        x->holder->addAndMakeVisible(c);
        c->setBounds(x->holder->getLocalBounds());
    }
    return nullptr;
}
// Answers both through the pointer argument and as the return value, so callers of either kind are
// served. Two messages share this method.
void *holder_component(HolderView *x, juce::Component **out)
{
    *out = x->holder;
    return x->holder;
}
t_class *holderClass()
{
    static t_class *c = nullptr;
    if (!c) {
        c = class_new("kivtest_iedit_holder", nullptr, nullptr, sizeof(HolderView), nullptr, 0);
        class_addmethod(c, as_method(holder_setcontained), "setcontainedcomponent", A_CANT, 0);
        class_addmethod(c, as_method(holder_component), "patchercomponent", A_CANT, 0);
        class_addmethod(c, as_method(holder_component), "getcomponent", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
    }
    return c;
}
// Shows an inspector's rows for as long as it lives. It has to be destroyed before the inspector,
// since its destructor still uses the data view.
struct Shown {
    std::unique_ptr<juce::Component> holder = std::make_unique<juce::Component>();
    HolderView *v = nullptr;
    t_object *dv;
    explicit Shown(t_jinspector *x) : dv(x->dv)
    {
        holder->setSize(300, 400);
        v = static_cast<HolderView *>(object_alloc(holderClass()));
        // The holder has to be set and sized before jdataview_patchervis, because the methods of
        // this view use it as soon as the data view asks for its component.
        v->holder = holder.get();
        jdataview_patchervis(dv, &v->ob, nullptr);
    }
    // The reverse of showing: the data view lets go while the view and its holder still exist,
    // then the remaining children are deleted, then the view is freed. The holder itself goes
    // last, after this body, with its unique_ptr.
    ~Shown()
    {
        jdataview_patcherinvis(dv, &v->ob);
        holder->deleteAllChildren();
        object_free(&v->ob);
    }
};

struct InspectorRecent : InspectorEdit {
    short folder = 0;
    // The folder lies in the temporary home and is the same for each test here, so a file written
    // by one test can still be there for the next.
    void SetUp() override
    {
        InspectorEdit::SetUp();
        fs::path dir = fs::path(kivtest::tempHome()) / "recentprefs";
        fs::create_directories(dir);
        folder = kivtest::pathIdOf(dir.string());
        ASSERT_NE(folder, 0);
    }
    // The names the file keeps under key, in file order.
    std::vector<std::string> fileList(const char *key)
    {
        std::vector<std::string> out;
        t_dictionary *d = nullptr;
        // A file that cannot be read gives an empty list, and so does a missing key below. A test
        // that expects names therefore fails in both cases.
        if (dictionary_read("inspector_recent.kivpref", folder, &d) != 0 || !d)
            return out;
        long ac = 0;
        t_atom *av = nullptr;
        // The names are copied into strings here, before the dictionary they were read from is
        // freed.
        if (dictionary_getatoms(d, S(key), &ac, &av) == KERNEL_ERR_NONE)
            for (long i = 0; i < ac; ++i)
                out.push_back(atom_getsym(av + i)->name);
        object_free(d);
        return out;
    }
    // The result follows the order of names, not that of recent use, so it shows which attributes
    // pass but not which is newest. Names without an editor are skipped.
    static std::vector<std::string> passing(t_jinspector *x, const std::vector<std::string> &names)
    {
        std::vector<std::string> out;
        for (const std::string &n : names)
            if (t_attreditor *ed = jinspector_geteditor(x, S(n.c_str())); ed && jinspector_recentfilter(x, ed))
                out.push_back(n);
        return out;
    }
};

TEST_F(InspectorRecent, FiveBoxAttributesKeepTheLastFourAlsoAfterARestartButNeverPatchingRect)
{
    t_jinspector *x = inspect({"a"});
    ASSERT_NE(x, nullptr);
    // Five box attributes the inspector shows.
    std::vector<std::string> names;
    for (auto &[name, ed] : *x->editors)
        if (ed->boxattr && name != S("patching_rect") && names.size() < 5)
            names.push_back(name->name);
    // The order of the editor map is not something to rely on. Sorting gives the five names fixed
    // places, which the index checks below need.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 5u);
    for (const std::string &n : names)
        jinspector_addrecent(x, box("a"), S(n.c_str()), 1);
    // Takes a place in the list like any other name, which is why the five are added again below
    // before the order is checked.
    jinspector_addrecent(x, box("a"), S("patching_rect"), 1);
    // patching_rect is remembered (it was changed) but the Recent view never shows it.
    EXPECT_EQ(jinspector_isrecent(x, box("a"), S("patching_rect"), 1), 1);
    ASSERT_NE(jinspector_geteditor(x, S("patching_rect")), nullptr);
    EXPECT_EQ(jinspector_recentfilter(x, jinspector_geteditor(x, S("patching_rect"))), 0);

    // Again without patching_rect: the last four, newest first.
    for (const std::string &n : names)
        jinspector_addrecent(x, box("a"), S(n.c_str()), 1);
    // Added in the order 0, 1, 2, 3, 4, the list reads 4, 3, 2, 1, newest first. Name 0 has
    // dropped out as the fifth.
    const std::vector<std::string> lastFour(names.rbegin(), names.rbegin() + 4);
    jinspector_saverecent(folder);
    EXPECT_EQ(fileList("jboxattr"), lastFour);
    EXPECT_EQ(passing(x, names).size(), 4u);
    EXPECT_EQ(jinspector_recentfilter(x, jinspector_geteditor(x, S(names[0].c_str()))), 0);

    // The newest again changes nothing; the oldest comes to the front.
    jinspector_addrecent(x, box("a"), S(names[4].c_str()), 1);
    jinspector_addrecent(x, box("a"), S(names[1].c_str()), 1);
    jinspector_saverecent(folder);
    // From 4, 3, 2, 1: adding 4 changes nothing, and adding 1 moves it to the front, giving 1, 4,
    // 3, 2. A repeated name moves and is not listed twice.
    EXPECT_EQ(fileList("jboxattr"), (std::vector<std::string>{names[1], names[4], names[3], names[2]}));

    // A restart: the file read back restores the lists it holds.
    jinspector_addrecent(x, box("a"), S(names[0].c_str()), 1);
    jinspector_addrecent(x, box("d"), S("textcolor"), 0);
    // The lists in memory were changed just above, so they differ from this file. Only a real
    // reading of it can give the results below.
    kivtest::writeFile((fs::path(kivtest::tempHome()) / "recentprefs" / "inspector_recent.kivpref").string(),
                       "{\"jboxattr\":[\"" + names[4] + "\",\"" + names[3] + "\",\"" + names[2] + "\",\"" +
                           names[1] + "\"],\"kivtest_iedit_ui2\":[\"bgcolor\",\"gain\"]}");
    // The first argument selects the action: 1 reads the lists from the folder and 2 writes them.
    jinspector_preferences(1, folder);
    // Name 0, added just before the reading, is gone: a full list from the file leaves no room for
    // it. The order here is that of names, not of the file.
    EXPECT_EQ(passing(x, names), (std::vector<std::string>{names[1], names[2], names[3], names[4]}));
    EXPECT_EQ(jinspector_isrecent(x, box("d"), S("gain"), 0), 1);
    EXPECT_EQ(jinspector_isrecent(x, box("d"), S("textcolor"), 0), 0) << "the class's list was replaced";
    jinspector_preferences(2, folder);
    EXPECT_EQ(fileList("jboxattr"), lastFour);
    EXPECT_EQ(fileList("kivtest_iedit_ui2"), (std::vector<std::string>{"bgcolor", "gain"}));
    jinspector_preferences(7, folder); // any other kind: nothing
}

// A file cut short is not written over with nothing: its whole lists stay,
// and the cut file is set aside with one error saying so.
TEST_F(InspectorRecent, ACutFileKeepsItsWholeListsAndIsSetAside)
{
    t_jinspector *x = inspect({"a"});
    ASSERT_NE(x, nullptr);
    const fs::path file = fs::path(kivtest::tempHome()) / "recentprefs" / "inspector_recent.kivpref";
    // Ends in the middle of a name in the second list, so the first list is whole and the second
    // is not.
    const std::string cut = R"({"jboxattr":["textcolor","bgcolor"],"kivtest_iedit_ui2":["gai)";
    kivtest::writeFile(file.string(), cut);
    // Has to be in place before the reading, since the error is posted during it. The exact
    // comparison below also shows that it is posted only once.
    kivtest::PostCapture cap;
    jinspector_preferences(1, folder);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"inspector_recent.kivpref could not be read: kept as "
                                                    "inspector_recent.kivpref.damaged, what was readable is kept"});
    EXPECT_EQ(kivtest::readFile(file.string() + ".damaged"), cut);
    jinspector_preferences(2, folder);
    // Newest first: the list read comes before what earlier tests left.
    std::vector<std::string> saved = fileList("jboxattr");
    // Lists from earlier tests may follow, so only the first two names are compared. The minimum
    // keeps resize from padding a shorter list with empty strings.
    saved.resize(std::min<size_t>(saved.size(), 2));
    EXPECT_EQ(saved, (std::vector<std::string>{"textcolor", "bgcolor"}));
    // Writing the lists again must leave the set-aside copy as it was.
    EXPECT_EQ(kivtest::readFile(file.string() + ".damaged"), cut);
    // The folder is shared, so the copy is removed to keep it from later tests.
    fs::remove(file.string() + ".damaged");
}

TEST_F(InspectorRecent, ObjectAttributesGoToTheListOfTheirClass)
{
    t_jinspector *x = inspect({"b"});
    ASSERT_NE(x, nullptr);
    t_attreditor *ed = jinspector_geteditor(x, S("textcolor"));
    ASSERT_NE(ed, nullptr);
    // The flag decides which list is used: at 0 the name goes to the list of the object's class
    // and not to the one shared by boxes.
    ASSERT_EQ(ed->boxattr, 0);
    EXPECT_EQ(jinspector_recentfilter(x, ed), 0);
    // Recorded through box c while the inspector shows b. The row passes afterwards because the
    // list belongs to the class and not to a single box.
    jinspector_addrecent(x, box("c"), S("textcolor"), 0);
    EXPECT_EQ(jinspector_recentfilter(x, ed), 1) << "b and c share a class";
    jinspector_addrecent(x, box("c"), S("no_such_attribute"), 0);
    EXPECT_EQ(jinspector_isrecent(x, box("c"), S("no_such_attribute"), 0), 0) << "only what the inspector can show";
}

TEST_F(InspectorRecent, AColourPastedOnAnotherColourIsOneUndoStep)
{
    const double from[4] = {0.2, 0.4, 0.6, 1.};
    object_attr_setdouble_array(box("a"), S("bgcolor"), 4, const_cast<double *>(from));
    t_jinspector *xa = inspect({"a"});
    t_jinspector *xb = inspect({"b"});
    t_jinspector *all = inspect({"b", "c", "d"});
    ASSERT_TRUE(xa && xb && all);
    // Copied from bgcolor and pasted onto textcolor below: the value travels without its attribute
    // name, so a row of another name can take it.
    jinspector_copyeditor(xa, jinspector_geteditor(xa, S("bgcolor")));
    EXPECT_NE(jclipboard_datatypes() & 16, 0);

    struct Case {
        const char *what;
        t_jinspector *onto;
        std::vector<const char *> boxes;
    };
    // Both cases paste the same clipboard content. The undo at the end of each returns textcolor
    // to black, so the second starts from the same state as the first.
    const Case cases[] = {{"one box", xb, {"b"}}, {"three boxes", all, {"b", "c", "d"}}};
    const std::vector<double> black{0, 0, 0, 1}, pasted{0.2, 0.4, 0.6, 1};
    for (const Case &k : cases) {
        jinspector_pasteeditor(k.onto, jinspector_geteditor(k.onto, S("textcolor")));
        EXPECT_EQ(k.onto->editing, 0) << k.what;
        for (const char *id : k.boxes)
            EXPECT_EQ(colour(id, "textcolor"), pasted) << k.what << " " << id;
        ASSERT_EQ(jpatchercontroller_undo(ctl), 0) << k.what;
        for (const char *id : k.boxes)
            EXPECT_EQ(colour(id, "textcolor"), black) << k.what << " " << id << ": undone in one step";
    }

    // A value of no colour's shape leaves the colour as it is.
    object_attr_setfloat(box("a"), S("gain"), 0.5);
    // gain is a single number, so it replaces the colour on the clipboard with something a colour
    // row has to turn down.
    jinspector_copyeditor(xa, jinspector_geteditor(xa, S("gain")));
    jinspector_pasteeditor(xb, jinspector_geteditor(xb, S("textcolor")));
    EXPECT_EQ(colour("b", "textcolor"), black);
    // Plain text is no attribute: nothing is pasted without a cell being edited.
    systemclip_puttext("0.9 0.9 0.9 1.", 14);
    // The text would read as a colour, 0.9 0.9 0.9 1., and is still refused: what counts is that
    // it was not copied from an attribute row.
    jinspector_pasteeditor(xb, jinspector_geteditor(xb, S("textcolor")));
    EXPECT_EQ(colour("b", "textcolor"), black);
    // Without a selected row the commands are off.
    EXPECT_EQ(jinspector_copy_enabled(xb, S("copy")), 0);
    EXPECT_EQ(jinspector_paste_enabled(xb, S("paste")), 0);
}

TEST_F(InspectorRecent, CopyAndPasteWorkOnTheSelectedRow)
{
    const double from[4] = {0.9, 0.1, 0.1, 1.};
    object_attr_setdouble_array(box("c"), S("bgcolor"), 4, const_cast<double *>(from));
    t_jinspector *xc = inspect({"c"});
    t_jinspector *xb = inspect({"b"});
    ASSERT_TRUE(xc && xb);
    // Rows can be selected only while they are shown. These are declared after the inspectors are
    // made, and leave scope before the fixture is torn down.
    Shown sc(xc), sb(xb);
    // Replaces whatever an earlier copy left on the clipboard; otherwise paste could already be
    // enabled at the check below.
    systemclip_puttext("plain", 5);
    jdataview_selectcell(xc->dv, S("value"), jinspector_geteditor(xc, S("bgcolor")));
    jdataview_selectcell(xb->dv, S("value"), jinspector_geteditor(xb, S("textcolor")));
    ASSERT_EQ(jinspector_selectededitor(xc), jinspector_geteditor(xc, S("bgcolor")));
    EXPECT_EQ(jinspector_copy_enabled(xc, S("copy")), 1);
    EXPECT_EQ(jinspector_paste_enabled(xb, S("paste")), 0) << "text, and no cell text selected";
    // No row is passed: copy here and paste below each work on the row selected in their own
    // inspector, bgcolor of c and textcolor of b.
    jinspector_copy(xc);
    EXPECT_EQ(jinspector_paste_enabled(xb, S("paste")), 1);
    jinspector_paste(xb);
    EXPECT_EQ(colour("b", "textcolor"), (std::vector<double>{0.9, 0.1, 0.1, 1.}));
    // One undo is enough for a paste through the selection as well, and takes textcolor of b back
    // to black.
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(colour("b", "textcolor"), (std::vector<double>{0, 0, 0, 1}));
}

} // namespace

} // namespace KIV_TEST_UNIT
