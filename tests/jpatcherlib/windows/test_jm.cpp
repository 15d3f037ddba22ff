// Platform menus and the menu-bar model without a display: items and their
// indexes, the legacy text rules, the key presses shortcuts map to, the
// numbers of items without ids, the bar (application menu, 101 menus,
// freed menus) and the GUI menus built from platform menus.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/windows/KivMenuModel.h"
#include "kiv/jm.h"
#include "kiv/kivapplication.h"
#include "kiv/sysmenu.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

std::string textOf(t_jm *m, long index)
{
    // sysmenu_gettext is given no size, so the buffer must hold JM_TEXTMAX characters, the limit
    // the call cuts its text to.
    char buf[JM_TEXTMAX];
    sysmenu_gettext(m, index, buf);
    return buf;
}

std::vector<std::string> texts(t_jm *m)
{
    std::vector<std::string> out;
    // Items count from 1, so the loop includes the item count itself.
    for (long i = 1; i <= jm_itemcount(m); i++)
        out.push_back(textOf(m, i));
    return out;
}

// What a GUI menu shows, one line an item: text, then flags and the id.
std::vector<std::string> shown(const juce::PopupMenu &menu)
{
    std::vector<std::string> out;
    // The iterator stays on the top level, so a submenu shows up just through the item that
    // carries it, with its number of items.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto &item = it.getItem();
        // The marks follow the text in a fixed order, header, off, tick, submenu, and the expected
        // strings depend on it: a disabled item with an empty submenu reads "Recent [off] [sub
        // 0]".
        std::string line = item.isSeparator ? "---" : item.text.toStdString();
        if (item.isSectionHeader)
            line += " [header]";
        if (!item.isEnabled)
            line += " [off]";
        if (item.isTicked)
            line += " [x]";
        if (item.subMenu)
            line += " [sub " + std::to_string(item.subMenu->getNumItems()) + "]";
        out.push_back(line);
    }
    return out;
}

t_jm *newMenu(const char *title)
{
    obex_init(); // once; later calls return at once
    return jm_new(0, title);
}

// Owns one platform menu for the length of a test. A test that deletes the menu itself must set m
// to null afterwards; the destructor then passes null to jm_delete instead of a menu already
// freed.
struct Menu {
    t_jm *m;
    explicit Menu(const char *title = "M") : m(newMenu(title)) {}
    ~Menu() { jm_delete(m); }
    // Lets a Menu stand wherever the C calls take a t_jm pointer.
    operator t_jm *() const { return m; }
};

TEST(Jm, ItemsByOneBasedIndexAndBogusIndexesDoNothing)
{
    Menu m("File");
    jm_appenditem(m, "a");
    jm_appendseparator(m);
    jm_appenditem(m, "c");
    // Position 0 puts the item in front of the others: a, -, c becomes first, a, -, c.
    jm_insertitem(m, "first", 0);
    jm_insertitem(m, "last", 99); // past the end appends
    EXPECT_EQ(texts(m), (std::vector<std::string>{"first", "a", "-", "c", "last"}));
    char title[8];
    jm_gettitle(m, title, sizeof title);
    EXPECT_STREQ(title, "File");

    // With five items, 0 and 6 are the nearest indexes outside the range. The calls that change
    // items run on each bad index, and the count of 5 after the loop shows that none of the
    // deletes took an item.
    for (long bad : {0L, -1L, 6L, 1000L}) {
        SCOPED_TRACE(bad);
        jm_settext(m, bad, "x");
        jm_checkitem(m, bad, 1);
        jm_setcmdid(m, bad, 7);
        jm_deleteitem(m, bad);
        // Starts at a value the call would not give, so the 0 checked below must have been written
        // by jm_getcheck itself.
        long state = 5;
        EXPECT_EQ(jm_getcheck(m, bad, &state), 0);
        EXPECT_EQ(state, 0);
        EXPECT_EQ(textOf(m, bad), "");
    }
    EXPECT_EQ(jm_itemcount(m), 5);

    jm_checkitem(m, 2, 1);
    long state = 0;
    EXPECT_EQ(jm_getcheck(m, 2, &state), 1);
    EXPECT_EQ(state, 1);
    jm_deleteitem(m, 1);
    EXPECT_EQ(texts(m), (std::vector<std::string>{"a", "-", "c", "last"}));
    // The state pointer may be null; the return value alone then tells whether the item is
    // checked.
    EXPECT_EQ(jm_getcheck(m, 1, nullptr), 1); // the checked item moved up
    EXPECT_EQ(jm_getid(m), 0);
    EXPECT_EQ(jm_gethelp(), -1);
    EXPECT_EQ(sysmenu_gethelp(0), -1);
    jm_deleteallitems(m);
    EXPECT_EQ(jm_itemcount(m), 0);
    EXPECT_EQ(jm_itemcount(nullptr), 0);
}

TEST(Jm, TextsAreCutToTheReadersBuffer)
{
    Menu m(std::string(400, 't').c_str());
    jm_appenditem(m, std::string(300, 'x').c_str());
    // Eight characters longer than the limit and filled with "#", so a write beyond JM_TEXTMAX
    // would show as a changed character at that index.
    std::string buf(JM_TEXTMAX + 8, '#');
    sysmenu_gettext(m, 1, buf.data());
    // One character of the limit goes to the terminating null, which leaves JM_TEXTMAX - 1 of the
    // 300 x's.
    EXPECT_EQ(std::string(buf.c_str()), std::string(JM_TEXTMAX - 1, 'x'));
    EXPECT_EQ(buf[JM_TEXTMAX], '#');
    sysmenu_gettitle(m, buf.data());
    EXPECT_EQ(std::string(buf.c_str()), std::string(JM_TEXTMAX - 1, 't'));
    // Here the size is passed in: four bytes hold three characters and the terminator.
    char small[4];
    jm_gettext(m, 1, small, sizeof small);
    EXPECT_STREQ(small, "xxx");
}

TEST(Sysmenu, ItemTextsAreTakenLiterally)
{
    // The rules the rows pin down: "-foo" gets a space in front, so it cannot pass for a
    // separator; an empty text becomes one space; a lone "-" set on an item stays as it is;
    // "Open/O" keeps its slash and letter. The raw call leaves even "-raw" unchanged.
    struct Case {
        const char *how, *text, *expected;
    } cases[] = {
        {"set", "-", "-"},          {"set", "-foo", " -foo"},     {"set", "", " "},
        {"set", "plain", "plain"},  {"append", "Open/O", "Open/O"}, {"append", "1/2", "1/2"},
        {"append", "-x", " -x"},    {"append", "", " "},          {"append", "/", "/"},
        {"insert", "-in", " -in"},  {"raw", "-raw", "-raw"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.how) + " '" + c.text + "'");
        Menu m;
        jm_appenditem(m, "one");
        const std::string how = c.how;
        // Appended texts land after "one", at item 2. Setting replaces item 1, and inserting at 0
        // makes the new text item 1, so both of those move the index read back.
        long at = 2;
        if (how == "set")
            sysmenu_processitemtext(m, (at = 1), c.text);
        else if (how == "append")
            sysmenu_appenditem(m, c.text);
        else if (how == "insert") {
            sysmenu_insertitem(m, 0, c.text);
            at = 1;
        } else
            sysmenu_appendrawitem(m, c.text);
        EXPECT_EQ(textOf(m, at), c.expected);
    }
}

TEST(Sysmenu, DeleteItemsFromAnItemToTheEnd)
{
    // Each pair is the first item to delete and the number left. From 3, items 3 to 5 go and two
    // stay; 6 lies past the last item, so the five stay; 1 empties the menu.
    for (auto [from, left] : std::vector<std::pair<long, long>>{{3, 2}, {6, 5}, {1, 0}, {5, 4}}) {
        SCOPED_TRACE(from);
        Menu m;
        for (const char *t : {"1", "2", "3", "4", "5"})
            jm_appenditem(m, t);
        EXPECT_EQ(sysmenu_deleteitemsfrom(m, from), left);
        EXPECT_EQ(jm_itemcount(m), left);
    }
}

TEST(Sysmenu, RefusalsPostAndNoOpsAnswerNothing)
{
    kivtest::PostCapture posts;
    sysmenu_setfont(nullptr, 1, 12);
    EXPECT_EQ(sysmenu_getnew(3), nullptr);
    std::vector<std::string> lines;
    for (const auto &l : posts.lines())
        lines.push_back(std::to_string(l.kind) + " " + l.text);
    // The number in front is the kind of the post, so the two refusals must differ in kind as well
    // as in text.
    EXPECT_EQ(lines, (std::vector<std::string>{"3 sysmenu_setfont: no longer supported",
                                               "1 sysmenu_getnew: no longer supported"}));
    EXPECT_EQ(sysmenu_getnewbar(), nullptr);
    EXPECT_EQ(sysmenu_menufromid(1), nullptr);
    Menu m;
    jm_appenditem(m, "a");
    sysmenu_setmark(m, 1, 'x');
    // Starts at 9 so that the 0 below shows the call wrote to it. The mark 'x' set just before is
    // not kept.
    long mark = 9;
    EXPECT_EQ(sysmenu_getmark(m, 1, &mark), 0);
    EXPECT_EQ(mark, 0);
    sysmenu_init();
}

TEST(Jm, SubmenusAndReferences)
{
    Menu top, sub("Sub");
    jm_appenditem(sub, "inner");
    jm_appenditem(top, "holder");
    jm_appenditem(top, "other");
    sysmenu_assignsubmenu(top, 1, sub);
    jm_assignsubmenu(top, 2, top); // never inside itself
    // The variable's own address serves as a distinct non-null value; the test just compares what
    // comes back with it.
    t_object *owner = reinterpret_cast<t_object *>(&owner);
    sysmenu_setreference(top, 'jmen', owner);
    EXPECT_EQ(sysmenu_getreference(top, 'jmen'), owner);

    kiv::KivMenuModel model;
    // "other" shows no submenu although top was assigned to it, which is how the refused
    // self-nesting becomes visible.
    EXPECT_EQ(shown(model.buildMenu(top, false)), (std::vector<std::string>{"holder [sub 1]", "other"}));

    // A freed submenu is taken off the item that carried it.
    jm_delete(sub.m);
    // Keeps the destructor from deleting the submenu a second time.
    sub.m = nullptr;
    EXPECT_EQ(shown(model.buildMenu(top, false)), (std::vector<std::string>{"holder", "other"}));
}

TEST(Jm, GuiMenuShowsFlagsAndNumbersPlainItems)
{
    Menu m;
    jm_appenditem(m, "cmd");
    // An item with a command id keeps that id in the GUI menu. The items below have none and are
    // numbered by buildMenu.
    jm_setcmdid(m, 1, 4353);
    jm_appenditem(m, "plain");
    jm_appendseparator(m);
    jm_appenditem(m, "Section");
    jm_setheader(m, 4, 1);
    jm_appenditem(m, "off");
    sysmenu_setitem(m, 5, 0);
    jm_appenditem(m, "ticked");
    sysmenu_checkitem(m, 6, 1);

    kiv::KivMenuModel model;
    // Filled by buildMenu: from the id in the GUI menu back to the one-based index of the platform
    // item.
    std::map<int, long> index;
    // Just looks at the counter without moving it: the first plain item built below gets exactly
    // this number.
    const long first = kiv::jm::nextPlainId();
    EXPECT_GE(first, 3000);
    juce::PopupMenu built = model.buildMenu(m, true, &index); // no key presses: plain items
    EXPECT_EQ(shown(built), (std::vector<std::string>{"cmd", "plain", "---", "Section [header]", "off [off]",
                                                      "ticked [x]"}));
    std::vector<int> ids;
    // The separator and the section header have id 0 and are left out, and the index map has no
    // entry for items 3 and 4 either.
    for (juce::PopupMenu::MenuItemIterator it(built); it.next();)
        if (it.getItem().itemID)
            ids.push_back(it.getItem().itemID);
    EXPECT_EQ(ids, (std::vector<int>{4353, int(first), int(first + 1), int(first + 2)}));
    EXPECT_EQ(index, (std::map<int, long>{{4353, 1}, {int(first), 2}, {int(first + 1), 5}, {int(first + 2), 6}}));
    // Numbers are never given twice, also across menus.
    model.buildMenu(m, false);
    // Three plain items were numbered in the first build and three more in the second, so the
    // counter stands six further on.
    EXPECT_EQ(kiv::jm::nextPlainId(), first + 6);
}

TEST(KivMenuModel, ShortcutsMapToKeyPresses)
{
    using MK = juce::ModifierKeys;
    // On Windows and Linux JUCE's command modifier is the ctrl modifier, so there the row for '['
    // expects the same flag twice; on macOS the two are separate bits.
    const int cmd = MK::commandModifier;
    // Kind 1 is a character key: it gets the command modifier added and its letter in lower case.
    // Kind 2 is a function key from 1 to 35, with no command modifier added. The modifiers are
    // bits, 1 shift, 2 alt, 4 ctrl. Function numbers 0 and 36 and the kinds 0 and 3 define
    // nothing.
    struct Case {
        long kind, key, modifiers, function;
        bool defined;
        int code, mods;
    } cases[] = {
        {1, 'N', 1, 0, true, 'n', cmd | MK::shiftModifier},
        {1, 'n', 0, 0, true, 'n', cmd},
        {1, 'W', 2, 0, true, 'w', cmd | MK::altModifier},
        {1, '[', 4, 0, true, '[', cmd | MK::ctrlModifier},
        {2, 0, 4, 5, true, juce::KeyPress::F5Key, MK::ctrlModifier},
        {2, 0, 0, 1, true, juce::KeyPress::F1Key, 0},
        {2, 0, 1, 35, true, juce::KeyPress::F35Key, MK::shiftModifier},
        {2, 0, 0, 0, false, 0, 0},
        {2, 0, 0, 36, false, 0, 0},
        {0, 'a', 0, 0, false, 0, 0},
        {3, 'a', 0, 0, false, 0, 0},
    };
    kiv::KivMenuModel model;
    long id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " key " << c.key << " fn " << c.function);
        // Each row gets a fresh id, starting at 101, because an id keeps its first definition. The
        // check after the loop uses 101 again for that very reason.
        ++id;
        model.defineKeyPress(id, c.kind, c.key, c.modifiers, c.function);
        ASSERT_EQ(model.hasKeyPress(int(id)), c.defined);
        if (!c.defined)
            continue;
        const juce::KeyPress k = model.getKeyPress(int(id));
        EXPECT_EQ(k.getKeyCode(), c.code);
        EXPECT_EQ(k.getModifiers().getRawFlags(), c.mods);
    }
    // The first definition of an id wins.
    model.defineKeyPress(101, 1, 'Q', 0, 0);
    EXPECT_EQ(model.getKeyPress(101).getKeyCode(), 'n');
}

// A model made as the current one: not headless, a message manager, no
// display touched (nothing is installed on windows).
struct CurrentModel : ::testing::Test {
    void SetUp() override
    {
        // The message manager and the headless flag have to be in place before the first menu is
        // made; the bar is asked for after that.
        juce::MessageManager::getInstance();
        kivapp_setheadless(0);
        probe = newMenu("probe");
        model = static_cast<kiv::KivMenuModel *>(jm_getbar());
        ASSERT_NE(model, nullptr);
    }
    void TearDown() override
    {
        // Runs once the test body has ended, so the menus declared there are already deleted. The
        // menu code shuts down while the message manager still exists, then JUCE's objects kept
        // until shutdown go, and the message manager last.
        jm_delete(probe);
        jm_shutdown();
        EXPECT_EQ(jm_getbar(), nullptr);
        kivapp_setheadless(1);
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
    t_jm *probe = nullptr;
    // Borrowed from jm_getbar. The fixture does not delete it, and a test may destroy it early.
    kiv::KivMenuModel *model = nullptr;
};

TEST_F(CurrentModel, ApplicationMenuIsFirstAndTitledKiv)
{
    Menu apple("<apple>"), file("File"), hidden("Hidden"), edit("Edit");
    jm_appenditem(apple, "About");
    jm_setcmdid(apple, 1, 11);
    jm_appenditem(file, "New");
    jm_setcmdid(file, 1, 12);
    jm_appenditem(hidden, "Sub");
    jm_setcmdid(hidden, 1, 13);
    jm_appenditem(edit, "Copy");
    // Two menus hold id 12, but the model lists a command id once. Id 13 appears as well, although
    // its menu is just a submenu and not in the bar, so the list is 11, 12, 13.
    jm_setcmdid(edit, 1, 12); // the same command twice
    jm_appenditem(edit, "More");
    jm_assignsubmenu(edit, 2, hidden);

    sysmenu_insert(apple, 0);
    sysmenu_insert(file, 0);
    sysmenu_insertsubmenu(hidden); // -1: no change
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray({"Kiv", "File"}));
    sysmenu_insert(edit, 0);
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray({"Kiv", "File", "Edit"}));
    EXPECT_EQ(model->getCommandIds(), (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(shown(model->getMenuForIndex(0, "Kiv")), (std::vector<std::string>{"About"}));
    EXPECT_EQ(shown(model->getMenuForIndex(2, "Edit")), (std::vector<std::string>{"Copy", "More [sub 1]"}));
    // Index 3 is one past the last of the three titles and gives an empty menu.
    EXPECT_TRUE(shown(model->getMenuForIndex(3, "none")).empty());

    // Shortcuts go to the current model.
    sysmenu_setshortcut(file, 12, 1, 1, 'N', 0, 0, 0);
    sysmenu_setshortcut(file, 13, 1, 0, 'M', 0, 0, 0); // kind 0: nothing
    sysmenu_setshortcut(file, 13, 1, 3, 'M', 0, 0, 0); // kind 3: nothing
    EXPECT_TRUE(model->hasKeyPress(12));
    EXPECT_FALSE(model->hasKeyPress(13));

    // A freed menu leaves the bar.
    jm_delete(file.m);
    // The Menu destructor at the end of the test must not see the freed menu.
    file.m = nullptr;
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray({"Kiv", "Edit"}));
}

TEST_F(CurrentModel, TheBarGrowsPastAHundredMenus)
{
    // Held by pointer so that a growing vector moves the pointers and not the Menu objects; a
    // copied Menu would delete the same platform menu twice.
    std::vector<std::unique_ptr<Menu>> menus;
    for (int i = 0; i < 101; i++) {
        menus.push_back(std::make_unique<Menu>(("m" + std::to_string(i)).c_str()));
        jm_appenditem(*menus.back(), ("item" + std::to_string(i)).c_str());
        // Position 0 adds the menu at the end of the bar, so m0 comes first and m100 last.
        jm_insertmenu(*menus.back(), 0);
    }
    const juce::StringArray names = model->getMenuBarNames();
    // Stops the test on a wrong size before names[100] is read.
    ASSERT_EQ(names.size(), 101);
    EXPECT_EQ(names[100], "m100");
    EXPECT_EQ(shown(model->getMenuForIndex(100, "m100")), (std::vector<std::string>{"item100"}));
    EXPECT_EQ(shown(model->getMenuForIndex(0, "m0")), (std::vector<std::string>{"item0"}));
}

// A menu with nothing to show (no items, or separators only) has no title in
// the bar, and its neighbours keep their indexes; it takes its place once
// an item comes, and a submenu with nothing in it is an item that is off.
TEST_F(CurrentModel, AMenuWithNothingToShowHasNoTitle)
{
    Menu file("File"), extras("Extras"), help("Help"), recent("Recent");
    jm_appenditem(file, "Open");
    jm_appenditem(file, "Recent");
    jm_assignsubmenu(file, 2, recent);
    jm_appenditem(help, "About");
    jm_insertmenu(file, 0);
    jm_insertmenu(extras, 0);
    jm_insertmenu(help, 0);
    // Extras is in the bar but hidden, and the index given to getMenuForIndex counts the titles
    // shown. Help is therefore 1 for now, and that place goes to Extras once it has an item.
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray({"File", "Help"}));
    EXPECT_EQ(shown(model->getMenuForIndex(1, "Help")), (std::vector<std::string>{"About"}));
    EXPECT_EQ(shown(model->getMenuForIndex(0, "File")), (std::vector<std::string>{"Open", "Recent [off] [sub 0]"}));

    jm_appendseparator(extras);
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray({"File", "Help"}));
    jm_appenditem(extras, "Tool");
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray({"File", "Extras", "Help"}));
    EXPECT_EQ(shown(model->getMenuForIndex(1, "Extras")), (std::vector<std::string>{"Tool"}));
    jm_appenditem(recent, "last.kivpat");
    EXPECT_EQ(shown(model->getMenuForIndex(0, "File")), (std::vector<std::string>{"Open", "Recent [sub 1]"}));

    // Takes out "Tool" and leaves the separator alone in the menu, so the title has to go again.
    jm_deleteitem(extras, 2);
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray({"File", "Help"}));
    EXPECT_EQ(shown(model->getMenuForIndex(1, "Help")), (std::vector<std::string>{"About"}));
}

TEST_F(CurrentModel, DestroyingTheBarClearsTheCurrentModel)
{
    // The pointer keeps its old value after this call, so the calls below may compare it with the
    // live models but not read through it. TearDown later shuts down with no current model.
    jm_destroybar(model);
    EXPECT_EQ(jm_getbar(), nullptr);
    jm_destroybar(model); // gone already: nothing
    jm_setbar(model);     // not a live model: nothing
    EXPECT_EQ(jm_getbar(), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
