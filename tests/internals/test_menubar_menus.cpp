// The menubar box with the menu objects: its items become commands in the
// menus of the interface definition and choosing one (by its id, as the
// menu bar does) sends the item's number out of its menu's outlet.
#include <cstring>
#include <string>
#include <vector>

#include "internals/menubar_internal.h"
#include "internals_probe.h"
#include "kiv/dictionary.h"
#include "kiv/errorobj.h"
#include "kiv/jmenu.h"
#include "kiv/json.h"
#include "kiv/lists.h"
#include "kiv/loadbang.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace kiv::probe;
using kiv::menubar::t_menubar;

// What the box relies on of the interface definition.
const char *const kInterface = R"({
  "commands": [
    {"message": "about", "label": "About Kiv"},
    {"message": "customabout", "label": "About", "target": "menubar"},
    {"message": "customnew", "label": "New", "target": "menubar", "shortcut": "n"},
    {"message": "close", "label": "Close", "target": "window"},
    {"message": "undo", "label": "Undo", "target": "window"},
    {"message": "kivwindow", "label": "Console"},
    {"message": "docintro", "label": "Introduction"}
  ],
  "menus": [
    {"id": "customappmenu", "label": "<apple>", "commands": ["customabout"]},
    {"id": "customfilemenu", "label": "File", "commands": ["customnew", "close"]},
    {"id": "customeditmenu", "label": "Edit", "commands": ["undo"]},
    {"id": "windowmenu", "label": "Window", "commands": ["kivwindow"]},
    {"id": "customhelpmenu", "label": "Help", "commands": ["docintro"]}
  ],
  "menubar": {"id": "testbar", "menus_runtime": ["windowmenu"],
              "menus_menubar": ["customappmenu", "customfilemenu", "customeditmenu"]}
})";

// Works on the menus of the interface definition, which are shared by the whole process. A box
// adds its items to them on "int 1" and takes them out on "int 0", so a test that enables a box
// ends by disabling it; otherwise its items would show up in the next test's labels.
class MenubarMenus : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        jsonreader_initclass();
        jmenu_init();
        menubar_initclass();
        // The definition is read once per process. The flag is set after both assertions, so a
        // failed read is tried again by the next test instead of being taken as done.
        static bool read = false;
        if (!read) {
            t_dictionary *d = dictionary_new();
            ASSERT_EQ(dictionary_deserializeblob(d, long(std::strlen(kInterface)), kInterface), KERNEL_ERR_NONE);
            ASSERT_EQ(jmenu_interface_fromdictionary(d), 0);
            read = true;
        }
        wordsHeard.clear();
    }
    t_object *box(const std::string &args, const std::string &script)
    {
        t_object *x = newBox("menubar", args);
        if (!x)
            return nullptr;
        // Recorders go on before the script runs, so anything sent while it is read is heard too.
        hangWordRecorders(x);
        run(x, script);
        return x;
    }
    static void run(t_object *x, const std::string &script)
    {
        std::string rest = script;
        while (!rest.empty()) {
            // Pieces end at a semicolon or at the end of the text, and blank ones are dropped
            // below.
            const size_t semi = rest.find(';');
            std::vector<t_atom> av = atomsOf(rest.substr(0, semi));
            rest = semi == std::string::npos ? "" : rest.substr(semi + 1);
            if (!av.empty())
                object_method_typed(x, atom_getsym(av.data()), long(av.size()) - 1, av.data() + 1, nullptr);
        }
    }
    static void toReceiver(const std::string &msg) { run(gensym("menubar")->thing, msg); }
    // Menu numbers start at 1 and records at 0, so menu 5 is records[4]. Callers ask again after a
    // rebuild instead of keeping the pointer, since the menu may have been made anew.
    static t_jmenu *customMenu(t_object *x, long number) { return reinterpret_cast<t_menubar *>(x)->records[number - 1].menu; }
    // The labels of a menu's command items, "(label)" for a disabled one.
    static std::vector<std::string> labels(t_jmenu *m)
    {
        std::vector<std::string> out;
        // A null menu counts as having no items, so a menu that was not built yields an empty list
        // and a plain test failure.
        for (long i = 0, n = m ? long(linklist_getsize(m->items)) : 0; i < n; ++i) {
            auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
            // Entries that are not commands, or have no command attached, have no label to
            // compare.
            if (item->kind != JMENUITEM_COMMAND || !item->command)
                continue;
            std::string l = item->command->label ? item->command->label->name : "";
            out.push_back(item->enabled ? l : "(" + l + ")");
        }
        return out;
    }
    static long idOf(t_jmenu *m, const char *label)
    {
        // Returns the id of the first command item with this label, or 0 when there is none or the
        // menu is null. Tests use 0 as "not found" and look items up by label because the ids are
        // given out at run time.
        for (long i = 0, n = m ? long(linklist_getsize(m->items)) : 0; i < n; ++i) {
            auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
            if (item->kind == JMENUITEM_COMMAND && item->command && item->command->label &&
                std::string(item->command->label->name) == label)
                return item->id;
        }
        return 0;
    }
};

TEST_F(MenubarMenus, ItemsBecomeCommandsAndAChoiceSendsTheItemNumber)
{
    t_object *x = box("6", "about My Program; file 1 (Reset/R; file 2 Go; edit 5 Clear; menutitle 5 Tools; "
                           "item 5 1 Hammer; item 5 2 Saw; end; int 1");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(reinterpret_cast<t_menubar *>(x)->enabled, 1);
    t_jmenu *file = jmenu_lookup(gensym("customfilemenu")), *edit = jmenu_lookup(gensym("customeditmenu"));
    // Entries of the definition come first and the script's items follow. The parentheses around
    // Reset are added by labels() for a disabled item; the box has already removed the mark from
    // the script's text.
    EXPECT_EQ(labels(file), (std::vector<std::string>{"New", "Close", "(Reset)", "Go"}));
    EXPECT_EQ(labels(edit), (std::vector<std::string>{"Undo", "Clear"}));
    EXPECT_EQ(labels(customMenu(x, 5)), (std::vector<std::string>{"Hammer", "Saw"}));
    EXPECT_EQ(std::string(jcommand_lookup(gensym("customabout"))->label->name), "My Program");

    // The word sent carries the number given in the script, not the position: Clear is second in
    // the Edit menu but was declared as "edit 5", so 5 is heard. The outlet is the menu number
    // less one, so menu 5 sends from outlet 4.
    struct Case {
        t_jmenu *menu;
        const char *label, *heard;
    } const cases[] = {{file, "Go", "1:i 2"}, {edit, "Clear", "2:i 5"}, {customMenu(x, 5), "Saw", "4:i 2"},
                       {file, "New", "1:i 0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        wordsHeard.clear();
        const long id = idOf(c.menu, c.label);
        // Stops here if the label was not found, before 0 is passed on as an id.
        ASSERT_NE(id, 0);
        EXPECT_EQ(jmenu_process(id, nullptr), 0);
        // New belongs to the definition, not to the script. Its command is processed like the
        // others, but without a newitem number the box sends nothing.
        if (std::string(c.label) == "New")
            EXPECT_TRUE(wordsHeard.empty()) << "no new item set: the kiv object's own action";
        else
            EXPECT_EQ(joined(wordsHeard), c.heard);
    }
    // Takes the items out of the shared File and Edit menus before the next test reads them.
    run(x, "int 0");
}

TEST_F(MenubarMenus, CheckingAppendingAndRebuilding)
{
    t_object *x = box("6", "about Me; edit 1 Clear; menutitle 5 Tools; item 5 1 Hammer; end; int 1");
    ASSERT_NE(x, nullptr);
    // This pointer stays good through the rebuilds below, because the Edit menu belongs to the
    // interface definition; menu 5 belongs to the box and is fetched anew.
    t_jmenu *edit = jmenu_lookup(gensym("customeditmenu"));
    run(x, "checkitem 2 2 1; checkitem 3 1 1; checkitem 9 1 1");
    long state = 0;
    // Index 1 is Clear, as Undo from the definition holds index 0. The state starts at 0, so
    // reading 1 means that the check was really set.
    jmenuitem_getcheck(static_cast<t_jmenuitem *>(linklist_getindex(edit->items, 1)), &state);
    EXPECT_EQ(state, 1) << "item 2 of the Edit menu";

    // An appended item is in the menu at once and sends its number.
    run(x, "append 5 3 Drill");
    EXPECT_EQ(labels(customMenu(x, 5)), (std::vector<std::string>{"Hammer", "Drill"}));
    wordsHeard.clear();
    // Drill is the second entry but was appended as item 3, and 3 is what its outlet sends.
    jmenu_process(idOf(customMenu(x, 5), "Drill"), nullptr);
    EXPECT_EQ(joined(wordsHeard), "4:i 3");

    // Rebuilt, the menus hold the script's items once; the appended one is
    // gone from them but still saved.
    run(x, "int 0; int 1");
    EXPECT_EQ(labels(customMenu(x, 5)), (std::vector<std::string>{"Hammer"}));
    EXPECT_EQ(labels(edit), (std::vector<std::string>{"Undo", "Clear"}));
    EXPECT_NE(kiv::menubar::scriptText(reinterpret_cast<t_menubar *>(x)).find("#X item 5 3 Drill;"),
              std::string::npos);

    // A new title while the bar is up makes the menu anew, items and all.
    run(x, "about Me; menutitle 5 Workshop; end");
    EXPECT_EQ(reinterpret_cast<t_menubar *>(x)->enabled, 1);
    ASSERT_NE(customMenu(x, 5), nullptr);
    EXPECT_EQ(std::string(customMenu(x, 5)->label->name), "Workshop");
    EXPECT_EQ(labels(customMenu(x, 5)), (std::vector<std::string>{"Hammer"}));
    run(x, "int 0");
}

// The patcher file the application test runs: its box, loaded here, sends
// the numbers of the items chosen by id to its print boxes.
TEST_F(MenubarMenus, APatcherFilesMenusSendTheChosenItemsToItsPrintBoxes)
{
    // The patcher model and the box classes have to be ready before the file is loaded, as its
    // boxes are made from them by name.
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    print_initclass();
    trigger_initclass();
    loadbang_initclass();
    patcherprobe::Patchers patchers;
    // Declared outside the block so that the capture that silences loading ends before the one
    // that collects the results begins.
    t_object *p;
    {
        kivtest::PostCapture quiet;
        p = patchers.load(patcherprobe::readFixture("menubar_script.kivpat"));
    }
    ASSERT_NE(p, nullptr);
    t_object *x = patcherprobe::objectWithId(p, "mb");
    ASSERT_NE(x, nullptr);
    // Loading alone is not relied on to bring up the menus; the box is enabled here explicitly.
    run(x, "int 1");
    ASSERT_EQ(reinterpret_cast<t_menubar *>(x)->enabled, 1);
    t_jmenu *file = jmenu_lookup(gensym("customfilemenu"));
    EXPECT_EQ(labels(customMenu(x, 5)), (std::vector<std::string>{"Hammer", "(Saw)"}));
    kivtest::PostCapture cap;
    // Three choices go by item id and a fourth command through the receiver. The expected list
    // keeps this order, so it also shows that a choice is printed before the next one is made.
    for (auto [menu, label] : {std::pair{file, "Go"}, std::pair{customMenu(x, 5), "Hammer"},
                               std::pair{jmenu_lookup(gensym("customeditmenu")), "Clear"}})
        jmenu_process(idOf(menu, label), nullptr);
    toReceiver("customsave 1");
    std::vector<std::string> heard;
    // A captured line is kept only if the object that posted it is one of the five named print
    // boxes, and gets that box's id in front. "pfile 2" is thus the number 2 printed by the box
    // pfile; lines from other objects are ignored.
    for (const auto &line : cap.lines())
        for (const char *id : {"papp", "pfile", "pedit", "pwin", "ptools"})
            if (line.object == patcherprobe::objectWithId(p, id))
                heard.push_back(std::string(id) + " " + line.text);
    EXPECT_EQ(heard, (std::vector<std::string>{"pfile 2", "ptools 1", "pedit 7", "pfile 3"}));
    // The menus are taken down while the box still exists, and only then are the patchers freed.
    run(x, "int 0");
    patchers.freeAll();
}

} // namespace

} // namespace KIV_TEST_UNIT
