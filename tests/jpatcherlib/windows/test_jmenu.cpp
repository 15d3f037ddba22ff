// Interface objects without a display: reading definition files into
// commands, menus, bars and toolbars (references, duplicates, shortcut
// texts, platform and list-key variants, flags and ids), and carrying out
// commands (targets, toggles, inverted labels, enumerated selections,
// enabling, check marks by attribute).
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/jmenu_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/jm.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// A target: notes every message with its atoms, answers "updatecommand"
// from a table, and "getassoc" with its associate (as a window does).
struct Target {
    // Must come first: the object system and the tests treat a pointer to the header and a pointer
    // to the Target as the same address.
    t_object ob;
    // Points at the fixture's vector, shared by its targets, so the order of messages across
    // several targets is kept. It is a pointer because object_alloc runs no C++ constructor;
    // newTarget fills the fields.
    std::vector<std::string> *heard;
    long answer; // what "updatecommand" answers
    t_object *assoc;
};

// Text for the two atom types the messages here carry; another type shows as "?" and makes a
// comparison fail visibly.
std::string atomText(const t_atom &a)
{
    switch (atom_gettype(&a)) {
    case A_LONG:
        return std::to_string(atom_getlong(&a));
    case A_SYM:
        return atom_getsym(&a)->name;
    default:
        return "?";
    }
}

// Notes the message name and its atoms with spaces between, so a toggle sent as 0 is recorded as
// "jt1_tog 0".
void target_anything(Target *x, symbol *s, long ac, t_atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; i++)
        line += " " + atomText(av[i]);
    if (x->heard)
        x->heard->push_back(line);
}

// Notes the question as well as answering it, so updates and status queries also add lines to
// heard. Tests that compare messages clear the vector first.
void *target_update(Target *x, symbol *name, long *)
{
    if (x->heard)
        x->heard->push_back(std::string("updatecommand ") + name->name);
    return reinterpret_cast<void *>(intptr_t(x->answer));
}

// A window's associate is what a command with the target "owner" is sent to, so the tests set
// assoc to tell the window and its view apart.
void *target_assoc(Target *x) { return x->assoc; }

// Two classes that differ in one method. The static locals register them a single time, on the
// first call, however many targets the tests make.
t_class *targetClass(bool answers)
{
    auto make = [](const char *name, bool withUpdate) {
        t_class *k = class_new(name, nullptr, nullptr, sizeof(Target), nullptr, 0);
        class_addmethod(k, as_method(target_anything), "anything", A_GIMME, 0);
        class_addmethod(k, as_method(target_assoc), "getassoc", A_CANT, 0);
        // Left out, the "anything" method does not step in for it: the mute class must produce the
        // object system's "doesn't understand" error, which the enabling test looks for.
        if (withUpdate)
            class_addmethod(k, as_method(target_update), "updatecommand", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    };
    static t_class *withUpdate = make("jmenutest_target", true);
    static t_class *without = make("jmenutest_mute", false);
    return answers ? withUpdate : without;
}

// Commands, menus and toolbars stay registered from one test to the next. Names are therefore made
// unique by a prefix, and the symbols a test binds are put back when it ends.
class Menus : public ::testing::Test {
protected:
    std::vector<std::string> heard;
    std::string prefix;
    // The symbols bound by a test, each with the object it pointed to before.
    std::vector<std::pair<symbol *, t_object *>> bound;
    std::vector<Target *> targets;

    static void SetUpTestSuite()
    {
        // What start-up provides: attributes, the JSON reader and the suffix.
        obex_init();
        jsonreader_initclass();
        fileformat_init();
        // Added just when the suffix is unknown, since another part of the same process may have
        // registered it already.
        if (fileformat_suffixtotype(gensym(".json")) == 0)
            fileformat_add(gensym(".json"), gensym("JSON"), 0, nullptr, nullptr);
    }
    void SetUp() override
    {
        // Goes on counting across the tests of a process: the first gets "jt1_", the next "jt2_".
        static int counter = 0;
        prefix = "jt" + std::to_string(++counter) + "_";
        jmenu_init();
    }
    void TearDown() override
    {
        // Undone last to first, so a symbol bound twice ends at its oldest value. It runs before
        // the targets are freed, so no symbol is left pointing at one of them.
        for (auto it = bound.rbegin(); it != bound.rend(); ++it)
            it->first->thing = it->second;
        for (Target *t : targets)
            object_free(t);
    }

    // Names in definitions are written with a leading "$", made unique here.
    std::string names(std::string text) const
    {
        // The search resumes where the prefix was put in. It ends because the prefix itself holds
        // no "$".
        for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at))
            text.replace(at, 1, prefix);
        return text;
    }
    // The symbol a definition's "$name" turns into: N("m1") is "jt1_m1" in the first test.
    symbol *N(const char *name) const { return gensym((prefix + name).c_str()); }

    // Writes the definition with its names made unique, then reads it through the same call that
    // reads a real file. A second load overwrites the first file, but what that one defined stays
    // registered.
    long load(const std::string &json, const char *file = "kivinterface.json")
    {
        const std::string dir = kivtest::tempHome() + "/interfaces";
        kivtest::writeFile(dir + "/" + file, names(json));
        return jmenu_interface_fromfile(file, kivtest::pathIdOf(dir));
    }

    // The default answer 1 lets an updated command be enabled, 0 disables it. With answers false
    // the target has no "updatecommand" method at all. The fixture frees the target.
    Target *newTarget(bool answers = true, long answer = 1)
    {
        auto *t = static_cast<Target *>(object_alloc(targetClass(answers)));
        t->heard = &heard;
        t->answer = answer;
        t->assoc = nullptr;
        targets.push_back(t);
        return t;
    }
    // Binds the symbol to a new target for the test.
    Target *bind(const char *name, bool answers = true, long answer = 1)
    {
        Target *t = newTarget(answers, answer);
        symbol *s = gensym(name);
        // The old object is saved before the symbol is pointed at the target; the other way round
        // TearDown would restore the target itself.
        bound.emplace_back(s, s->thing);
        s->thing = &t->ob;
        return t;
    }

    // The pointers are borrowed from the menu's list and stay valid just as long as the menu keeps
    // the items.
    static std::vector<t_jmenuitem *> items(t_jmenu *m)
    {
        std::vector<t_jmenuitem *> out;
        for (t_atom_long i = 0, n = linklist_getsize(m->items); i < n; i++)
            out.push_back(static_cast<t_jmenuitem *>(linklist_getindex(m->items, i)));
        return out;
    }
    // "name" per command item, "-" per separator, ">menu" per submenu item.
    std::string layout(t_jmenu *m) const
    {
        std::string out;
        for (t_jmenuitem *item : items(m)) {
            if (!out.empty())
                out += " ";
            std::string n = item->kind == JMENUITEM_SEPARATOR ? "-"
                            : item->kind == JMENUITEM_SUBMENU ? ">" + std::string(item->submenu->name->name)
                                                              : item->command->message->name;
            // Takes the test's prefix off again, at the start for a command and after ">" for a
            // submenu: "jt1_a" becomes "a" and ">jt1_m2" becomes ">m2". A name without the prefix,
            // such as "copy", stays whole.
            if (n.rfind(prefix, 0) == 0 || (n.size() > 1 && n.compare(1, prefix.size(), prefix) == 0))
                n.erase(n[0] == '>' ? 1 : 0, prefix.size());
            out += n;
        }
        return out;
    }
    static long checked(t_jmenuitem *item)
    {
        // Neither 0 nor 1, so a call that wrote nothing would not pass for an answer.
        long s = -1;
        jmenuitem_getcheck(item, &s);
        return s;
    }
    // Reads the platform menu at the item's index, so it gives the text the user sees and not the
    // label stored in the command.
    static std::string text(t_jmenuitem *item)
    {
        char buf[512];
        jm_gettext(item->menu->jm, item->index, buf, sizeof buf);
        return buf;
    }
};

// ---- Reading ----

TEST_F(Menus, DefinitionTableGivesTheObjectsAndMessages)
{
    struct Case {
        const char *what;
        const char *json;
        const char *menu;       // the menu whose layout is checked
        const char *layout;     // its items
        std::vector<std::string> errors; // console errors, in order
        const char *log;        // a system-log line expected ("" none)
    };
    // The rows are read one after the other under one prefix, so their names must not clash
    // between rows. In the first row $m1 names $m2 before it exists and then itself, giving two
    // errors and "a - b". $m3 comes after $m2 and may hold it; the number 7 is dropped without a
    // word, and $nothing gives the third error.
    const Case cases[] = {
        {"commands first, so a menu may name a later command; a later or own menu is undefined",
         R"({"interface":{"commands":[{"message":"$a","label":"A"},{"message":"$b","label":"B"}],
             "menus":[{"id":"$m1","commands":["$a","-","$m2","$m1","$b"]},{"id":"$m2","commands":["$b"]},
                      {"id":"$m3","commands":["$m2","$a",7,"$nothing"]}]}})",
         "m1", "a - b", {"jmenu: $m2: reference to undefined command or submenu",
                         "jmenu: $m1: reference to undefined command or submenu",
                         "jmenu: $nothing: reference to undefined command or submenu"}, ""},
        {"a name that is both a command and a menu is the command",
         R"({"interface":{"commands":[{"message":"$x"}],"menus":[{"id":"$x","commands":[]},
             {"id":"$y","commands":["$x"]}]}})",
         "y", "x", {}, ""},
        {"a duplicate command is logged and the later one wins",
         R"({"interface":{"commands":[{"message":"$d","label":"first"},{"message":"$d","label":"second"}],
             "menus":[{"id":"$dm","commands":["$d"]}]}})",
         "dm", "d", {}, "jcommand_new: duplicate command for $d\n"},
        {"list-key variants: _runtime first, then _runtime_mac, then the key, then _mac",
         R"({"interface":{"commands":[{"message":"$p"},{"message":"$q"},{"message":"$r"}],
             "menus":[{"id":"$v1","commands":["$p"],"commands_runtime_mac":["$q"],"commands_runtime":["$r"]},
                      {"id":"$v2","commands_mac":["$p"],"commands_runtime_mac":["$q"]},
                      {"id":"$v3","commands_mac":["$p","$q"]}]}})",
         "v1", "r", {}, ""},
        {"entries that are not objects are skipped; a command without a message makes nothing",
         R"({"interface":{"commands":[3,"x",{"label":"no name"},{"message":"$ok"}],
             "menus":[{"id":"$s","commands":["$ok"]},[1]]}})",
         "s", "ok", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row, so errors of an earlier definition are not counted again.
        kivtest::PostCapture cap;
        ASSERT_EQ(load(c.json), 0);
        t_jmenu *m = jmenu_lookup(N(c.menu));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(layout(m), c.layout);
        std::vector<std::string> errors;
        // The whole list is compared, so an unexpected line fails a row that wants none.
        for (auto &line : cap.lines())
            errors.push_back(line.text);
        std::vector<std::string> want;
        for (auto &e : c.errors)
            want.push_back(names(e));
        EXPECT_EQ(errors, want);
        // Duplicates go to the system log and not to the console: the row that expects a log line
        // wants an empty error list.
        if (*c.log)
            EXPECT_NE(cap.log().find(names(c.log)), std::string::npos) << cap.log();
    }
    EXPECT_EQ(layout(jmenu_lookup(N("m3"))), ">m2 a");
    // v2 has no plain key, and its _runtime_mac list wins over _mac. v3 has nothing but _mac, so
    // that one is used.
    EXPECT_EQ(layout(jmenu_lookup(N("v2"))), "q");
    EXPECT_EQ(layout(jmenu_lookup(N("v3"))), "p q");
    EXPECT_STREQ(jcommand_lookup(N("d"))->label->name, "second");
}

TEST_F(Menus, ShortcutGrammar)
{
    // Kind 1 is a character, 2 a function key, 0 no shortcut. The modifiers add up: shift 1, opt
    // or alt 2, ctrl 4, so "shift opt F3" gives 3.
    struct Case {
        const char *text;
        t_int16 kind;
        t_int64 key;
        t_int16 fnum, mods, glyph;
    };
    // "F" followed by a number from 1 to 35 is a function key, while "F" alone is the letter. F0,
    // F36, F-2 and Fa are no shortcut at all. Modifiers need no spaces, so "shiftctrlalt;" is 1 +
    // 4 + 2 = 7 with the key ";". In "ctrl del x" the named key decides and the x is ignored.
    const Case cases[] = {
        {"shift n", 1, 'n', 0, 1, 0},  {"F5", 2, 16, 5, 0, 0},        {"ctrl F", 1, 'F', 0, 4, 0},
        {"shift F12", 2, 16, 12, 1, 0}, {"F", 1, 'F', 0, 0, 0},        {"F0", 0, 0, 0, 0, 0},
        {"Fa", 0, 0, 0, 0, 0},          {"shift opt F3", 2, 16, 3, 3, 0}, {"alt F35", 2, 16, 35, 2, 0},
        {"F36", 0, 0, 0, 0, 0},         {"F-2", 0, 0, 0, 0, 0},        {"ctrl del x", 1, 8, 0, 4, 23},
        {"", 0, 0, 0, 0, 0},            {"shiftctrlalt;", 1, ';', 0, 7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        t_jshortcut k;
        jmenu_parseshortcut(c.text, &k);
        EXPECT_EQ(k.kind, c.kind);
        // Without a shortcut the kind is the one field the test holds the parser to.
        if (c.kind == 0)
            continue;
        EXPECT_EQ(k.keycode, c.key);
        EXPECT_EQ(k.fnum, c.fnum);
        EXPECT_EQ(k.modifiers, c.mods);
        EXPECT_EQ(k.glyph, c.glyph);
    }
}

TEST_F(Menus, VariantsFlagsIdsAndBars)
{
    // Run alone (as ctest runs each test) nothing had an id before.
    const bool firstIds = kiv::jmenu::lastId() == JMENU_FIRSTID;
    // $on has both "label" and "label_mac" and must take the plain one. $macflags has just the
    // _mac forms of label and flags, so those are used. $plain names no target, and of its navkey
    // "pq" the first letter counts.
    ASSERT_EQ(load(R"({"interface":{
        "commands":[{"message":"$on","label":"On","label_mac":"Mac","flags":16},
                    {"message":"$macflags","label_mac":"OnlyMac","flags_mac":17,"shortcut":"ctrl k"},
                    {"message":"copy","label":"Copy"},{"message":"$plain","navkey":"pq"}],
        "menus":[{"id":"$one","label":"One","commands":["$on","copy","$plain"]},
                 {"id":"$two","commands":["$on","copy","$macflags"]}],
        "menubar":{"id":"$bar","menus_runtime":["$two"],"menus_runtime_runtime":["$one","$nothing"]}}})"),
              0);
    t_jcommand *on = jcommand_lookup(N("on"));
    t_jcommand *mac = jcommand_lookup(N("macflags"));
    ASSERT_TRUE(on && mac);
    EXPECT_STREQ(on->label->name, "On");
    EXPECT_STREQ(mac->label->name, "OnlyMac");
    EXPECT_EQ(mac->flags, 17);
    EXPECT_EQ(mac->shortcut.modifiers, JSHORTCUT_MOD_CTRL);
    EXPECT_EQ(jcommand_lookup(N("plain"))->navkey, 'p');
    EXPECT_STREQ(jcommand_lookup(N("plain"))->target->name, "kiv");

    // Flags 16: checked in every menu that holds it.
    auto one = items(jmenu_lookup(N("one")));
    auto two = items(jmenu_lookup(N("two")));
    EXPECT_EQ(checked(one[0]), 1);
    EXPECT_EQ(checked(two[0]), 1);
    EXPECT_EQ(checked(one[2]), 0);
    // Each item its own id; the command's id is the last; both select it.
    EXPECT_NE(one[0]->id, two[0]->id);
    EXPECT_GT(one[0]->id, JMENU_FIRSTID);
    // The exact number holds just when no earlier test in the process drew an id; otherwise the
    // relations between the ids are what is checked.
    if (firstIds)
        EXPECT_EQ(one[0]->id, 4353);
    // "copy" sits between the two items but has its standard id and draws none from the counter,
    // so the third item's id follows the first one's directly.
    EXPECT_EQ(one[2]->id, one[0]->id + 1) << "ids count up from the counter";
    EXPECT_EQ(on->id, two[0]->id);
    EXPECT_EQ(jcommand_fromid(one[0]->id), on);
    EXPECT_EQ(jcommand_fromid(two[0]->id), on);
    // Editing commands keep the standard id, shared.
    EXPECT_EQ(one[1]->id, 0x1004);
    EXPECT_EQ(two[1]->id, 0x1004);
    // The default command is the first added.
    EXPECT_EQ(jmenu_lookup(N("one"))->defaultcommand, N("on"));

    // A fixed id only when unused.
    EXPECT_EQ(jmenu_command_setid(N("plain"), 'quit'), 0);
    EXPECT_EQ(jcommand_fromid('quit'), jcommand_lookup(N("plain")));
    // The id now belongs to $plain, so a second command cannot have it. A command that does not
    // exist is refused with the same -1.
    EXPECT_EQ(jmenu_command_setid(N("on"), 'quit'), -1);
    EXPECT_EQ(jmenu_command_setid(N("nothing"), 'abou'), -1);

    // The bar: "menus_runtime_runtime" wins; unknown entries are skipped.
    t_object *bar = nullptr;
    ASSERT_EQ(dictionary_getdictionary(jmenu_interface_getdictionary(), gensym("menubar"), &bar), KERNEL_ERR_NONE);
    // The key handed in is itself "menus_runtime", and the variant suffix is added to it as to
    // other keys. So "menus_runtime_runtime" with $one is chosen over the plain list with $two,
    // and dropping $nothing leaves one menu.
    t_jmenubar *b = jmenubar_fromdictionary(reinterpret_cast<t_dictionary *>(bar), nullptr, gensym("menus_runtime"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, N("bar"));
    ASSERT_EQ(linklist_getsize(b->menus), 1);
    EXPECT_EQ(linklist_getindex(b->menus, 0), jmenu_lookup(N("one")));
    // The bar belongs to the caller of jmenubar_fromdictionary. Its menus do not belong to the
    // bar, as the lookup below shows.
    object_free(b);
    EXPECT_NE(jmenu_lookup(N("one")), nullptr) << "freeing a bar keeps its menus";
}

TEST_F(Menus, OnlyCommandsAndToolbars)
{
    // A definition with neither menus nor toolbars is still read successfully.
    ASSERT_EQ(load(R"({"interface":{"commands":[{"message":"$c1"}]}})"), 0);
    EXPECT_NE(jcommand_lookup(N("c1")), nullptr);
    // Commands and menus are looked up separately, so a command's name finds no menu.
    EXPECT_EQ(jmenu_lookup(N("c1")), nullptr);

    // $tm names no default command and so uses its first, $t2. $td names $t1, although its own
    // list holds just $t2. The toolbar with an empty list is not made at all.
    ASSERT_EQ(load(R"({"interface":{"commands":[{"message":"$t1"},{"message":"$t2"}],
        "menus":[{"id":"$tm","commands":["$t2","$t1"]},{"id":"$td","defaultcommand":"$t1","commands":["$t2"]}],
        "toolbars":[{"id":"$empty","commands":[]},{"id":"$bar","flags":3,"commands":["$t1","$tm","$td","$none"]}]}})"),
              0);
    EXPECT_EQ(jtoolbar_lookup(N("empty")), nullptr);
    t_jtoolbar *t = jtoolbar_lookup(N("bar"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags, 3);
    std::vector<std::string> got;
    // Calls the function for each toolbar item and passes the vector along. The unary plus turns
    // the lambda into the function pointer as_method needs.
    jtoolbar_funall(
        t,
        as_method(+[](t_jtoolbaritem *i, std::vector<std::string> *out) {
            out->push_back(std::string(i->command ? i->command->message->name : "-") + "/" +
                           (i->menu ? i->menu->name->name : "-"));
        }),
        &got);
    const std::string p = prefix;
    // An unknown name keeps its place in a toolbar as an item with neither command nor menu,
    // "-/-", whereas menus and bars drop it.
    EXPECT_EQ(got, (std::vector<std::string>{p + "t1/-", p + "t2/" + p + "tm", p + "t1/" + p + "td", "-/-"}));
}

TEST_F(Menus, FilesThatAreNotReadAndManyMenus)
{
    kivtest::PostCapture cap;
    const std::string dir = kivtest::tempHome() + "/interfaces";
    // Valid JSON without an "interface" entry counts as a failure.
    EXPECT_EQ(load("{}", "nointerface.json") != 0, true);
    kivtest::writeFile(dir + "/broken.json", "{\"interface\": [");
    EXPECT_NE(jmenu_interface_fromfile("broken.json", kivtest::pathIdOf(dir)), 0);
    EXPECT_EQ(jmenu_interface_fromfile("absent.json", kivtest::pathIdOf(dir)), -1);
    // The content would define a command, so the failed lookup below shows that the file's type
    // kept it from being read. The call itself still answers 0.
    kivtest::writeFile(dir + "/picture.png", names(R"({"interface":{"commands":[{"message":"$png"}]}})"));
    EXPECT_EQ(jmenu_interface_fromfile("picture.png", kivtest::pathIdOf(dir)), 0);
    EXPECT_EQ(jcommand_lookup(N("png")), nullptr) << "a file of another type is not read";

    // 101 menus in one bar, each holding the one before: nesting 101 deep.
    std::string menus, list;
    // Menu 0 holds just the command, and menu i holds the command and menu i - 1. The order is
    // needed because a menu can refer just to menus defined before it.
    for (int i = 0; i < 101; i++) {
        menus += std::string(i ? "," : "") + "{\"id\":\"$m" + std::to_string(i) + "\",\"commands\":[\"$c\"" +
                 (i ? ",\"$m" + std::to_string(i - 1) + "\"" : "") + "]}";
        list += std::string(i ? "," : "") + "\"$m" + std::to_string(i) + "\"";
    }
    // The failing reads above may have posted; from here on the large definition has to stay
    // silent.
    cap.clear();
    ASSERT_EQ(load(R"({"interface":{"commands":[{"message":"$c"}],"menus":[)" + menus +
                   R"(],"menubar":{"menus_runtime":[)" + list + "]}}}"),
              0);
    EXPECT_TRUE(cap.lines().empty()) << ::testing::PrintToString(cap.texts());
    ASSERT_NE(jmenu_lookup(N("m100")), nullptr);
    EXPECT_EQ(layout(jmenu_lookup(N("m100"))), "c >m99");
    // Each menu that holds the command adds one reference, so the 101 menus give 101.
    EXPECT_EQ(linklist_getsize(jcommand_lookup(N("c"))->references), 101);
    EXPECT_EQ(linklist_getsize(kiv::jmenu::applicationBar()->menus), 101);
}

TEST_F(Menus, TheShippedDefinitionReadsSilently)
{
    // Only names an earlier test of this process defined may come twice.
    std::set<std::string> before;
    // Collects the names known before the read. When tests share a process the shipped commands
    // may be registered already, and just those may be logged as duplicates.
    kiv::jmenu::forEachCommand([&](t_jcommand *c) { before.insert(c->message->name); });
    kivtest::PostCapture cap;
    const std::string dir = std::string(KIV_TEST_SOURCE_DIR) + "/resources/interfaces";
    ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", kivtest::pathIdOf(dir)), 0);
    EXPECT_TRUE(cap.lines().empty()) << ::testing::PrintToString(cap.texts());
    const std::string log = cap.log(), head = "duplicate command for ";
    // Steps through the log one duplicate line at a time. The name runs from the end of the fixed
    // text to the line break and has to be among the names collected above.
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t from = at + head.size();
        EXPECT_EQ(before.count(log.substr(from, log.find('\n', from) - from)), 1u) << log;
    }
    EXPECT_NE(jtoolbar_lookup(gensym("readonlypatcher")), nullptr);
    EXPECT_NE(jtoolbar_lookup(gensym("projectpatcher")), nullptr);
    t_jmenubar *bar = kiv::jmenu::applicationBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(linklist_getsize(bar->menus), 3);
    // Every command item of every menu of the bar selects its own command
    // (an item that hosts an enumeration submenu has no id of its own).
    for (t_atom_long i = 0; i < linklist_getsize(bar->menus); i++)
        for (t_jmenuitem *item : items(static_cast<t_jmenu *>(linklist_getindex(bar->menus, i))))
            if (item->kind == JMENUITEM_COMMAND && !item->submenu)
                EXPECT_EQ(jcommand_fromid(item->id), item->command) << item->command->message->name;
}

TEST_F(Menus, MenusNeverNestThemselves)
{
    kivtest::PostCapture cap;
    ASSERT_EQ(load(R"({"interface":{"commands":[{"message":"$a"}],
        "menus":[{"id":"$inner","commands":["$a"]},{"id":"$outer","commands":["$inner"]}]}})"),
              0);
    t_jmenu *inner = jmenu_lookup(N("inner"));
    t_jmenu *outer = jmenu_lookup(N("outer"));
    // outer already holds inner, so this would close a circle through another menu; the next line
    // tries the direct case. Both answer null, leave inner's items alone and post one line each,
    // which gives the two lines counted below.
    EXPECT_EQ(jmenu_addsubmenu(inner, outer, nullptr), nullptr);
    EXPECT_EQ(jmenu_addsubmenu(inner, inner, nullptr), nullptr);
    EXPECT_EQ(layout(inner), "a");
    ASSERT_EQ(cap.lines().size(), 2u);
    // An update walks into submenus, so with a circle in place it would not come back.
    jmenu_update(outer, nullptr); // ends
}

// ---- Carrying out ----

TEST_F(Menus, TargetsReceiveTheirMessages)
{
    Target *kiv = bind("kiv");
    // bind takes the name as it is, so the prefix has to be added here to match "$named" in the
    // definition.
    Target *named = bind((prefix + "named").c_str());
    ASSERT_EQ(load(R"({"interface":{"commands":[{"message":"$plain"},{"message":"$tonamed","target":"$named"},
        {"message":"$towin","target":"window"},{"message":"$toowner","target":"owner"},
        {"message":"$inv","label":"Show","invlabel":"Hide","invmsg":"$hide"}],
        "menus":[{"id":"$m","commands":["$plain","$tonamed","$towin","$toowner","$inv"]}]}})"),
              0);
    auto it = items(jmenu_lookup(N("m")));
    Target *window = newTarget();
    Target *view = newTarget();
    // Gives the window a view as its associate. Commands with the target "window" must reach the
    // window, and those with the target "owner" the view.
    window->assoc = &view->ob;
    struct Case {
        int item;
        t_object *window;
        Target *who; // null: nothing is sent
        std::string line;
    };
    bind("owner", true); // the fallback owner
    // Allowed because the object header is the first member of Target.
    Target *owner = reinterpret_cast<Target *>(gensym("owner")->thing);
    // Item 2 needs a window, so without one nothing is sent and the call answers -1. Item 3 goes
    // to the window's associate, or to the object bound to the symbol "owner" when no window is
    // given.
    const Case cases[] = {
        {0, nullptr, kiv, "plain"},    {1, nullptr, named, "tonamed"},       {2, &window->ob, window, "towin"},
        {2, nullptr, nullptr, ""},     {3, &window->ob, view, "toowner"},    {3, nullptr, owner, "toowner"},
        {4, nullptr, kiv, "inv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line + " item " + std::to_string(c.item));
        heard.clear();
        long id = it[size_t(c.item)]->id;
        // A sent command carries the id of the chosen item as its one atom, which the line
        // compared below includes.
        EXPECT_EQ(jmenu_process(id, c.window), c.who ? 0 : -1);
        if (c.who)
            EXPECT_EQ(heard, (std::vector<std::string>{prefix + c.line + " " + std::to_string(id)}));
        else
            EXPECT_TRUE(heard.empty());
    }
    // Unbinds the fallback by hand. TearDown still puts back what the symbol held before the test.
    gensym("owner")->thing = nullptr;
    heard.clear();
    EXPECT_EQ(jmenu_process(it[3]->id, nullptr), -1) << "no owner bound";
    EXPECT_EQ(jmenu_process(1, nullptr), -1) << "no command has the id";
    EXPECT_TRUE(heard.empty());

    // Inverted label: the invmsg, until an update shows the label again.
    ASSERT_EQ(jmenu_command_invert(N("inv"), 1), 0);
    EXPECT_EQ(text(it[4]), "Hide");
    heard.clear();
    jmenu_process(it[4]->id, nullptr);
    EXPECT_EQ(heard.back(), prefix + "hide " + std::to_string(it[4]->id));
    jmenu_update(jmenu_lookup(N("m")), nullptr);
    EXPECT_EQ(text(it[4]), "Show");
    // The update also asked the targets, and they noted the questions, so the vector is emptied
    // before the next command.
    heard.clear();
    jmenu_process(it[4]->id, nullptr);
    EXPECT_EQ(heard.back(), prefix + "inv " + std::to_string(it[4]->id));
    EXPECT_EQ(jmenu_command_invert(N("absent"), 1), -1);
}

TEST_F(Menus, TogglesAndOptionsDirty)
{
    bind("kiv");
    // Flags 17 give a command that starts checked, sends the opposite of its mark and follows it
    // with "optionsdirty". With flags 3 the command starts unchecked, so it sends 1, and no
    // "optionsdirty" follows.
    ASSERT_EQ(load(R"({"interface":{"commands":[{"message":"$tog","flags":17},{"message":"$quiet","flags":3}],
        "menus":[{"id":"$m","commands":["$tog","$quiet"]}]}})"),
              0);
    auto it = items(jmenu_lookup(N("m")));
    const std::string tog = prefix + "tog", quiet = prefix + "quiet";
    jmenu_process(it[0]->id, nullptr);
    jmenu_process(it[0]->id, nullptr); // the mark was not changed: 0 again
    jmenu_process(it[1]->id, nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{tog + " 0", "optionsdirty", tog + " 0", "optionsdirty", quiet + " 1"}));
    // The target sets the mark.
    EXPECT_EQ(jmenu_command_setstate(N("tog"), 0), 0);
    EXPECT_EQ(checked(it[0]), 0);
    heard.clear();
    jmenu_process(it[0]->id, nullptr);
    // The mark is now 0, so the click sends 1. It is read from the front because "optionsdirty"
    // comes after it.
    EXPECT_EQ(heard.front(), tog + " 1");
    long state = -1;
    EXPECT_EQ(jmenu_command_getstate(N("tog"), &state), 0);
    EXPECT_EQ(state, 0);
    // Without an item (a toolbar click carries the command's id of a fixed
    // id without item) nothing is sent.
    heard.clear();
    // Gives the command an id that no menu item carries. A toggle reads its mark from the item, so
    // the command is found and the call answers 0, yet there is no state to send.
    jmenu_command_setid(N("tog"), 'pref');
    EXPECT_EQ(jmenu_process('pref', nullptr), 0);
    EXPECT_TRUE(heard.empty());
}

TEST_F(Menus, EnumeratedSelectionsCarryThreeOrFourAtoms)
{
    bind("kiv");
    // Builds the command, menu and item by hand in place of a definition file, to stand for an
    // entry that an enumeration would produce.
    t_jcommand *c = jcommand_new(N("pick"), nullptr, nullptr, gensym("nobody"), gensym("enumerate"), nullptr,
                                 nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    t_jmenu *m = jmenu_new(N("em"), gensym("Em"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr);
    t_jmenuitem *item = kiv::jmenu::newItem(JMENUITEM_COMMAND, c, nullptr);
    item->id = kiv::jmenu::nextId();
    // A number attached to this one item; it travels as the last atom of the message.
    item->data = 42;
    kiv::jmenu::addReference(c, m);
    // The item is shown under a text of its own. That text becomes the first atom, so the target
    // can tell the entries of one command apart.
    jmenu_appenditem(m, item, "first.txt");
    const std::string id = std::to_string(item->id);
    jmenu_process(item->id, nullptr);
    // The extra symbol goes between the id and the data: text, id, 42 becomes text, id, more, 42.
    c->extra = gensym("more");
    jmenu_process(item->id, nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{prefix + "pick first.txt " + id + " 42",
                                               prefix + "pick first.txt " + id + " more 42"}));
}

TEST_F(Menus, EnablingFollowsTheTargets)
{
    Target *kiv = bind("kiv", true, 0);
    ASSERT_EQ(load(R"({"interface":{"commands":[{"message":"$k"},{"message":"$o","target":"owner"},
        {"message":"$silent","target":"$unbound"},{"message":"$subenabler","target":"owner"}],
        "menus":[{"id":"$sub","commands":["$k"]},{"id":"$osub","enabler":"$subenabler","commands":["$k"]},
                 {"id":"$gen","commands":["$k"]},
                 {"id":"$m","commands":["$k","$o","$silent","$sub","$osub","$gen"]}]}})"),
              0);
    t_jmenu *m = jmenu_lookup(N("m"));
    auto it = items(m);
    // Set after loading to mark the menu as a generated one, which an update must not enter.
    jmenu_lookup(N("gen"))->flags |= JMENU_FLAG_ENUMSUBMENU;
    Target *view = newTarget(true, 1);
    // Disabled beforehand because its target is not bound: still being 0 after the update shows
    // that the missing answer changed nothing.
    jmenu_command_enable(N("silent"), 0);
    // kiv answers 0 and the view 1. $k is therefore disabled in $m and in $sub, while $o and the
    // submenu $osub, both asking the owner, are enabled. The view has no associate and answers for
    // the owner itself.
    jmenu_update(m, &view->ob);
    // kiv answers 0, the view 1; the unbound target leaves the item as it was.
    EXPECT_EQ(it[0]->enabled, 0);
    EXPECT_EQ(it[1]->enabled, 1);
    EXPECT_EQ(it[2]->enabled, 0);
    EXPECT_EQ(items(jmenu_lookup(N("sub")))[0]->enabled, 0) << "a submenu without enabler is updated inside";
    EXPECT_EQ(it[4]->enabled, 1) << "the owner enabler asks the target";
    EXPECT_EQ(items(jmenu_lookup(N("gen")))[0]->enabled, 1) << "generated submenus are left alone";
    // -1 stands for no answer at all, as against 0 for a target that says no.
    EXPECT_EQ(jcommand_getenable(jcommand_lookup(N("silent")), &view->ob), -1);

    // A target that cannot answer: the owner-enabled submenu is disabled,
    // with the object system's error.
    Target *mute = newTarget(false);
    kivtest::PostCapture cap;
    jmenu_update(m, &mute->ob);
    EXPECT_EQ(it[4]->enabled, 0);
    // Stops the test when nothing was posted, since the next line reads the first entry.
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_NE(cap.lines()[0].text.find("doesn't understand \"updatecommand\""), std::string::npos);

    // By target symbol, and toolbar status.
    kiv->answer = 1;
    // Sets the state directly without asking: the item goes to 0 although kiv now answers 1.
    EXPECT_EQ(jmenu_command_enableall_fortarget(gensym("kiv"), 0), 0);
    EXPECT_EQ(it[0]->enabled, 0);
    EXPECT_EQ(jmenu_command_enableall_fortarget(gensym("kiv"), 1), 0);
    EXPECT_EQ(it[0]->enabled, 1);
}

TEST_F(Menus, CheckMarksFollowTheAttribute)
{
    bind("kiv");
    // Three pairs of an attribute name and the way its value picks the item: by the item's text,
    // by the number in it, or by its position.
    t_atom attrs[6];
    atom_setsym(attrs, gensym("byname"));
    atom_setsym(attrs + 1, gensym("name"));
    atom_setsym(attrs + 2, gensym("bynumber"));
    atom_setsym(attrs + 3, gensym("number"));
    atom_setsym(attrs + 4, gensym("byindex"));
    atom_setsym(attrs + 5, gensym("index"));
    // The 3 counts the pairs, not the six atoms.
    t_jcommand *c = jcommand_new(N("marks"), nullptr, nullptr, gensym("nobody"), gensym("enumerate"), nullptr,
                                 nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 3, attrs);
    t_jmenu *m = jmenu_new(N("mm"), gensym("M"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr);
    kiv::jmenu::addReference(c, m);
    // Takes position 0 in the menu, so the three texts below stand at 1, 2 and 3.
    jmenu_addseparator(m);
    std::vector<t_jmenuitem *> its;
    for (const char *t : {"44.1 kHz", "48 kHz", "Other"}) {
        t_jmenuitem *item = kiv::jmenu::newItem(JMENUITEM_COMMAND, c, nullptr);
        item->id = kiv::jmenu::nextId();
        jmenu_appenditem(m, item, t);
        its.push_back(item);
    }
    // One character per text item, "x" for checked and "." for not, in menu order; the separator
    // is not among them.
    auto marks = [&] {
        std::string s;
        for (t_jmenuitem *i : its)
            s += checked(i) ? "x" : ".";
        return s;
    };
    object_attr_setsym(c, gensym("byname"), gensym("Other"));
    EXPECT_EQ(marks(), "..x");
    object_attr_setsym(c, gensym("byname"), gensym("48 kHz"));
    EXPECT_EQ(marks(), ".x.");
    object_attr_setsym(c, gensym("byname"), gensym(""));
    EXPECT_EQ(marks(), "...") << "the empty symbol only unchecks";
    // The number 44 selects "44.1 kHz", so the match is with the whole-number part of the text.
    // Setting 48 next moves the mark and clears this one.
    object_attr_setlong(c, gensym("bynumber"), 44);
    EXPECT_EQ(marks(), "x..");
    object_attr_setlong(c, gensym("bynumber"), 48);
    EXPECT_EQ(marks(), ".x.");
    // Position 3 is "Other". Setting by index adds its mark and clears none, so "48 kHz" keeps the
    // one from the step before and the result is ".xx".
    object_attr_setlong(c, gensym("byindex"), 3); // 0-based, the separator counts
    EXPECT_EQ(marks(), ".xx");
}

TEST_F(Menus, ToolbarItemsClickAndReport)
{
    Target *kiv = bind("kiv", true, 0);
    ASSERT_EQ(load(R"({"interface":{"commands":[{"message":"$a","flags":16},{"message":"$b"}],
        "menus":[{"id":"$m","commands":["$a","$b"]}],
        "toolbars":[{"id":"$t","commands":["$a","$m"]}]}})"),
              0);
    t_jtoolbar *t = jtoolbar_lookup(N("t"));
    auto *a = static_cast<t_jtoolbaritem *>(linklist_getindex(t->items, 0));
    auto *menu = static_cast<t_jtoolbaritem *>(linklist_getindex(t->items, 1));
    long isChecked = -1, enabled = -1;
    // The mark comes from the command's flags 16 and the enabled state from kiv, which answers 0
    // for now.
    EXPECT_EQ(jtoolbaritem_getstatus(a, nullptr, &isChecked, &enabled), 0);
    EXPECT_EQ(isChecked, 1);
    EXPECT_EQ(enabled, 0);
    // The status asks the target anew on each call, so changing the answer is enough for the next
    // one to report enabled.
    kiv->answer = 1;
    // A toolbar item that holds a menu reports the state of the menu's default command, here $a,
    // which is checked.
    jtoolbaritem_getstatus(menu, nullptr, &isChecked, &enabled);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(isChecked, 1) << "the menu's default command is its first";
    // The two status calls left their questions in the vector, and the comparison below wants the
    // click alone.
    heard.clear();
    // A toolbar item is not a menu item and has no id of its own there, so the message carries the
    // command's id.
    jtoolbaritem_processclick(a, nullptr, 0, 0, 0);
    jtoolbaritem_processclick(menu, nullptr, 1, 0, 0); // a popup: nothing chosen headless
    EXPECT_EQ(heard, (std::vector<std::string>{prefix + "a " + std::to_string(jcommand_lookup(N("a"))->id)}));
}

} // namespace

} // namespace KIV_TEST_UNIT
