// The application's commands without a display: the shipped interface
// definition, the kiv object's key-command tables, its answers to the menu
// model and the enabling of commands for no window.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/appcommands.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/globalsymbol.h"
#include "kiv/json.h"
#include "kiv/jmenu.h"
#include "kiv/kivobject.h"
#include "kiv/linklist.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
namespace fs = std::filesystem;

// Tests compare symbols by pointer, which works because gensym gives the same symbol for the same
// name.
symbol *S(const char *s) { return gensym(s); }

// The object hangs on the symbol "kiv", where SetUp expects it after m_obj_init. Tests call this
// only from then on.
t_object *kiv() { return S("kiv")->thing; }

// The shipped definition, read once for the process (the registries live
// for the run).
struct Shipped {
    // Neither success nor a likely error code, so a read that never stored its result cannot pass
    // for 0.
    long result = -99;
    std::vector<std::string> console;
    std::string log;
};
// The static local runs the lambda on the first call only. Later tests share its result, console
// lines and log, because reading the definition again would meet the entries already registered.
const Shipped &shipped()
{
    static Shipped s = [] {
        Shipped r;
        // What start-up provides: the kiv object, the JSON reader and the suffix.
        obex_init();
        m_obj_init();
        jsonreader_initclass();
        fileformat_init();
        // The suffix is added only if fileformat_init did not already provide it.
        if (fileformat_suffixtotype(gensym(".json")) == 0)
            fileformat_add(gensym(".json"), gensym("JSON"), 0, nullptr, nullptr);
        // Capturing starts before jmenu_init, so its messages count as well. The texts are copied
        // into r while the capture still exists.
        kivtest::PostCapture cap;
        jmenu_init();
        const fs::path folder = fs::path(KIV_TEST_SOURCE_DIR) / "resources" / "interfaces";
        r.result = jmenu_interface_fromfile("kivinterface.json", kivtest::pathIdOf(folder.string()));
        r.console = cap.texts();
        r.log = cap.log();
        return r;
    }();
    return s;
}

// Prepares the kiv object and the shipped definition for each test. The menus, key tables and
// settings are shared by the whole process, so tests use context names of their own or put back
// what they change.
struct AppCommands : ::testing::Test {
    void SetUp() override
    {
        // Runs before every test, so a repeated initialisation has to succeed too.
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        ASSERT_EQ(m_obj_init(), S("rvx"));
        ASSERT_NE(kiv(), nullptr);
        ASSERT_EQ(shipped().result, 0);
        // The override is global, and an earlier test may have left it on.
        interface_editmenuoverride_enable(0);
    }

    // Sends the kiv object a message of atoms parsed from the words.
    static t_atom send(const char *message, std::vector<t_atom> args)
    {
        t_atom rv;
        // The filler marks a message that gave no answer, which differs from an answer of the
        // empty symbol.
        atom_setsym(&rv, S("(nothing)"));
        object_method_typed(kiv(), S(message), long(args.size()), args.data(), &rv);
        return rv;
    }
    static symbol *answerSym(const char *message, std::vector<t_atom> args)
    {
        t_atom a = send(message, std::move(args));
        return atom_getsym(&a);
    }
    static t_atom sym(const char *s)
    {
        t_atom a;
        atom_setsym(&a, S(s));
        return a;
    }
    static t_atom num(long n)
    {
        t_atom a;
        atom_setlong(&a, n);
        return a;
    }
    // Goes from the command's name to its id and from there to the menu item. A missing command or
    // item gives -1, so it cannot be taken for a disabled one, which is 0.
    static long enabledOf(const char *command)
    {
        t_jcommand *c = jcommand_lookup(S(command));
        t_jmenuitem *item = c ? jmenuitem_fromid(c->id) : nullptr;
        return item ? item->enabled : -1;
    }
    // Asks as the menu model does. The tests expect 1 for enabled, 0 for disabled and -1 where the
    // item is to stay as it is. The scratch variable only gives the message a place to write to.
    static long updatecommand(const char *command)
    {
        long scratch = 0;
        return long(t_ptr_int(object_method(kiv(), S("updatecommand"), S(command), &scratch)));
    }
};

// ---- the shipped definition ----

TEST_F(AppCommands, ShippedDefinitionReadsSilently)
{
    // The streamed text is evaluated only when the expectation fails, and then the list has a
    // first element.
    EXPECT_TRUE(shipped().console.empty()) << shipped().console.front();
    EXPECT_EQ(shipped().log.find("duplicate"), std::string::npos) << shipped().log;
    // The application bar, the menubar box's menus and the patcher toolbars.
    for (const char *menu : {"appmenu", "filemenu", "editmenu", "windowmenu", "helpmenu", "customappmenu",
                             "customfilemenu", "customeditmenu", "customhelpmenu", "patchernavmenu"})
        EXPECT_NE(jmenu_lookup(S(menu)), nullptr) << menu;
    for (const char *toolbar : {"readonlypatcher", "projectpatcher"}) {
        t_jtoolbar *t = jtoolbar_lookup(S(toolbar));
        ASSERT_NE(t, nullptr) << toolbar;
        for (t_atom_long i = 0, n = linklist_getsize(t->items); i < n; ++i) {
            auto *item = static_cast<t_jtoolbaritem *>(linklist_getindex(t->items, i));
            // An item with neither a command nor a menu would have nothing to do when clicked.
            EXPECT_TRUE(item->command || item->menu) << toolbar << " " << item->name->name;
        }
    }
    EXPECT_EQ(jcommand_lookup(S("copy"))->id, 0x1004);
}

// Every command the definition sends to the kiv object is a message the kiv
// object answers, and so is every enumeration it asks of it.
TEST_F(AppCommands, ShippedCommandsForTheKivObjectAreAnswered)
{
    t_dictionary *interface = jmenu_interface_getdictionary();
    ASSERT_NE(interface, nullptr);
    t_object *array = nullptr;
    ASSERT_EQ(dictionary_getatomarray(interface, S("commands"), &array), KERNEL_ERR_NONE);
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av);
    // Without this an empty or shortened array would let the loop below pass without checking
    // anything.
    ASSERT_GT(ac, 40);
    for (long i = 0; i < ac; ++i) {
        auto *d = static_cast<t_dictionary *>(atom_getobj(&av[i]));
        symbol *message = nullptr, *target = nullptr, *enummsg = nullptr, *enumtarget = nullptr;
        ASSERT_EQ(dictionary_getsym(d, S("message"), &message), KERNEL_ERR_NONE);
        // A command that names no target counts as one for the kiv object.
        if (dictionary_getsym(d, S("target"), &target) != KERNEL_ERR_NONE || target == S("kiv"))
            EXPECT_NE(my_object_getmethod(kiv(), message), nullptr) << message->name;
        // An enumeration has no such default: it is checked only if both entries are there and the
        // target is kiv.
        if (dictionary_getsym(d, S("enummsg"), &enummsg) == KERNEL_ERR_NONE &&
            dictionary_getsym(d, S("enumtarget"), &enumtarget) == KERNEL_ERR_NONE && enumtarget == S("kiv"))
            EXPECT_NE(my_object_getmethod(kiv(), enummsg), nullptr) << enummsg->name;
    }
}

// ---- key commands ----

TEST_F(AppCommands, DefineCommandStoresBlocksByContextAndKey)
{
    // The order is key, context, message and then the message's arguments. The lookups below take
    // the context first and the key second.
    send("definecommand", {sym("k"), sym("kc_ctx"), sym("first")});
    send("definecommand", {sym("k"), sym("kc_ctx"), sym("insertobj"), sym("metro"), num(5)});
    send("definecommand", {num(7), sym("kc_ctx"), sym("seven")});
    send("definecommand", {sym("x"), sym("kc_ctx")}); // too few: nothing

    t_atom found = send("lookupcommand", {sym("kc_ctx"), sym("k")});
    // The answer carries a pointer to a block of atoms in an object atom. The type must be checked
    // before the cast.
    ASSERT_EQ(found.a_type, A_OBJ);
    auto *block = static_cast<t_atom *>(atom_getobj(&found));
    // The second definition replaced the first.
    EXPECT_EQ(atom_getlong(&block[0]), 2);
    EXPECT_EQ(atom_getlong(&block[1]), 0);
    EXPECT_EQ(atom_getsym(&block[2]), S("insertobj"));
    EXPECT_EQ(atom_getsym(&block[3]), S("metro"));
    EXPECT_EQ(atom_getlong(&block[4]), 5);
    // A number key is kept by its text, as typed keys are looked up.
    EXPECT_EQ(send("lookupcommand", {sym("kc_ctx"), sym("7")}).a_type, A_OBJ);

    struct Miss {
        std::vector<t_atom> args;
    };
    // Too few arguments, a key whose definition was refused above and an unknown context: each is
    // answered with the empty symbol, not left unanswered.
    for (const Miss &m : {Miss{{sym("kc_ctx")}}, Miss{{sym("kc_ctx"), sym("x")}}, Miss{{sym("nosuch"), sym("k")}}}) {
        t_atom r = send("lookupcommand", m.args);
        EXPECT_EQ(r.a_type, A_SYM);
        EXPECT_EQ(atom_getsym(&r), S(""));
    }

    send("definecommandinstructions", {sym("kc_ctx"), sym("k"), sym("Insert a metro")});
    // The key x has no block, so this text has nothing to attach to and is dropped.
    send("definecommandinstructions", {sym("kc_ctx"), sym("x"), sym("no block")});
    EXPECT_EQ(answerSym("lookupcommandinstructions", {sym("kc_ctx"), sym("k")}), S("Insert a metro"));
    EXPECT_EQ(answerSym("lookupcommandinstructions", {sym("kc_ctx"), sym("x")}), S(""));
    EXPECT_EQ(answerSym("lookupcommandinstructions", {sym("kc_ctx")}), S(""));
}

TEST_F(AppCommands, KeyCommandListsAreSortedAndFilteredByNamespace)
{
    for (const char *key : {"b", "C", "a", "D"})
        send("definecommand", {sym(key), sym("kl_ctx"), sym("plain")});
    send("definecommand", {sym("B"), sym("kl_ctx"), sym("keycommandmenu")});
    send("definecommand", {sym("e"), sym("kl_ctx"), sym("insertobj"), sym("kiv")});
    send("definecommand", {sym("f"), sym("kl_ctx"), sym("insertobj"), sym("no_such_class")});
    send("definecommandinstructions", {sym("kl_ctx"), sym("C"), sym("see C")});

    // Writes the list as one string, each key followed by a space, with its instruction after "="
    // when there is one.
    auto list = [](const char *ns) {
        long count = -1;
        symbol **keys = nullptr, **texts = nullptr;
        interface_getkeycommands(S(ns), S("kl_ctx"), &count, &keys, &texts);
        std::string out;
        for (long i = 0; i < count; ++i)
            out += std::string(keys[i]->name) + (*texts[i]->name ? std::string("=") + texts[i]->name : "") + " ";
        // The two arrays belong to the caller and are freed here. The symbols in them are not.
        sysmem_freeptr(keys);
        sysmem_freeptr(texts);
        return out;
    };
    // Case is ignored in the order and decides only between equal letters, so B comes before b but
    // after a.
    EXPECT_EQ(list("box"), "a B b C=see C D e f ");
    // Elsewhere only the key-command menu and insertions of classes there.
    EXPECT_EQ(list("nobox"), "B e ");

    long count = -1;
    // Markers that are never followed. With no keys to report the call leaves both pointers alone,
    // so there is nothing to free.
    symbol **keys = reinterpret_cast<symbol **>(0x1), **texts = reinterpret_cast<symbol **>(0x1);
    interface_getkeycommands(S("box"), S("kl_no_context"), &count, &keys, &texts);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys, reinterpret_cast<symbol **>(0x1)); // untouched
}

// ---- the menu model's questions ----

TEST_F(AppCommands, UpdateCommandAnswersFromServicesAndFlags)
{
    struct Case {
        const char *command;
        long expected;
    };
    const Case cases[] = {
        {"resume", 0},            // only after the user stopped the scheduler
        {"tracestep", msg_debug_canstep() ? 1 : 0},
        {"tracepause", msg_debug_canpause() ? 1 : 0},
        {"removeallwiretaps", 0}, // no watchpoints
        {"preferences", 0},       // its window is not built: disabled
        {"docintro", 0},
        {"kivwindow", 0},
        {"magnifier", 0},
        {"about", -1},            // leaves the item as it is
        {"newpatcher", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(updatecommand(c.command), c.expected) << c.command;
    kiv::clocks::stop();
    EXPECT_EQ(updatecommand("resume"), 1);
    // Restarting proves the way back to 0 and also leaves the scheduler running for later tests.
    sched_restart();
    EXPECT_EQ(updatecommand("resume"), 0);
}

TEST_F(AppCommands, OptionCommandsShowTheKivAttribute)
{
    object_attr_setlong(kiv(), S("overdrive"), 1);
    // The answer leaves the enabling alone, but the call copies the attribute into the command's
    // check mark, which is read next.
    EXPECT_EQ(updatecommand("overdrive"), -1);
    long state = -1;
    ASSERT_EQ(jmenu_command_getstate(S("overdrive"), &state), 0);
    EXPECT_EQ(state, 1);
    object_attr_setlong(kiv(), S("overdrive"), 0);
    updatecommand("overdrive");
    jmenu_command_getstate(S("overdrive"), &state);
    EXPECT_EQ(state, 0);
}

TEST_F(AppCommands, SnapToGridSetsTheSettingAndItsCheckMark)
{
    send("snaptogrid", {num(1)});
    EXPECT_EQ(g_kiv_snaptogrid, 1);
    long state = -1;
    jmenu_command_getstate(S("snaptogrid"), &state);
    EXPECT_EQ(state, 1);
    // The same value again changes nothing, not even a mark set meanwhile.
    jmenu_command_setstate(S("snaptogrid"), 0);
    send("snaptogrid", {num(1)});
    jmenu_command_getstate(S("snaptogrid"), &state);
    EXPECT_EQ(state, 0);
    send("snaptogrid", {num(0)});
    EXPECT_EQ(g_kiv_snaptogrid, 0);
}

// With the override on, the six text-editing commands stay enabled though there is no window.
// Other commands that need a window are disabled either way.
TEST_F(AppCommands, EditOverrideKeepsTheEditCommandsEnabledWithoutAWindow)
{
    interface_editmenuoverride_enable(1);
    interface_setmenus_forwindow(nullptr, nullptr);
    for (const char *c : {"cut", "copy", "paste", "undo", "redo", "selectall"})
        EXPECT_EQ(enabledOf(c), 1) << c;
    for (const char *c : {"clr", "dup", "close", "minimize"})
        EXPECT_EQ(enabledOf(c), 0) << c;
    interface_editmenuoverride_enable(0);
    // The menus are set again after the switch, so the items show the new state.
    interface_setmenus_forwindow(nullptr, nullptr);
    for (const char *c : {"cut", "copy", "paste", "close"})
        EXPECT_EQ(enabledOf(c), 0) << c;
    EXPECT_EQ(enabledOf("about"), 1); // the kiv object's commands stay
}

// ---- enumerated menus and window choices ----

std::vector<std::string> g_menubarHeard;
// Stands in for the menubar's receiver and notes each index it is sent, or -1 for a message
// without arguments.
void probe_windowmenuindex(t_object *, symbol *, long ac, t_atom *av)
{
    g_menubarHeard.push_back(std::to_string(ac > 0 ? atom_getlong(av) : -1));
}

TEST_F(AppCommands, WindowChoiceOfAGoneWindowDoesNothing)
{
    // Static, so the class is registered once even if the test is repeated in one process.
    static t_class *probe = [] {
        t_class *c = class_new("appcmds_menubar_probe", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(c, as_method(probe_windowmenuindex), "windowmenuindex", A_GIMME, 0);
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    auto *receiver = static_cast<t_object *>(object_alloc(probe));
    symbol *menubar = S("menubar");
    t_object *saved = menubar->thing;
    // The menubar symbol is pointed at the probe for the length of the test, so that whatever is
    // sent to it is heard.
    menubar->thing = receiver;
    g_menubarHeard.clear();

    t_jmenu *menu = jmenu_lookup(S("windowmenu"));
    t_jcommand *window = jcommand_lookup(S("window"));
    ASSERT_TRUE(menu && window);
    // An item whose window closed, and one that never had a window.
    t_jmenuitem *gone = nullptr, *empty = nullptr;
    long goneId = jmenu_addenum2(menu, window, "gone", &gone);
    long emptyId = jmenu_addenum2(menu, window, "empty", &empty);
    ASSERT_TRUE(gone && empty);
    // A live object that is no window: the choice must be looked up among the open windows, not
    // trusted as a pointer.
    gone->data = reinterpret_cast<t_atom_long>(receiver); // not a window of the list
    empty->data = 0;
    // The last id belongs to neither item made here, so the case of an unknown id is tried too.
    for (long id : {goneId, emptyId, 999999L})
        send("window", {sym("x"), num(id), num(0)});
    EXPECT_TRUE(g_menubarHeard.empty());
    // A window command with an item of the menu passes its index on.
    send("hidesubs", {num(goneId)});
    // What arrives is the item's position in the menu, not the id that was sent.
    EXPECT_EQ(g_menubarHeard, std::vector<std::string>{std::to_string(gone->index)});

    // The window menu is shared by the process, so the added items go. The symbol gets its old
    // object back before the probe is freed, or it would point at freed memory.
    jmenu_clearenums(menu, window);
    menubar->thing = saved;
    object_free(receiver);
}

TEST_F(AppCommands, ListColorsAddsSeventeenSwatches)
{
    t_atom def[1];
    // The menu's only entry is the name of the command, so the command has to be registered before
    // jmenu_new reads it.
    atom_setsym(&def[0], S("appcmds_colors"));
    kivtest::PostCapture cap;
    jcommand_new(S("appcmds_colors"), S("Colors"), S("kiv"), S("kiv"), S("listcolors"), S(""), S(""), S(""), 0, 0,
                 nullptr, nullptr, nullptr, nullptr, S(""), 0, nullptr);
    t_jmenu *menu = jmenu_new(S("appcmds_colormenu"), S("Colors"), S(""), nullptr, nullptr, nullptr, nullptr, nullptr,
                              0, 1, def);
    ASSERT_NE(menu, nullptr);
    // One entry in the definition becomes 17 items, because the command is filled in by the kiv
    // object's listcolors.
    EXPECT_EQ(linklist_getsize(menu->items), 17);
    EXPECT_TRUE(cap.texts().empty());
}

} // namespace

} // namespace KIV_TEST_UNIT
