// Enumerated and folder menus without a display: enumerators fill their
// command's items, clearing and repeating leave one set, submenus are
// hosted and freed, folders become items and submenus (dot files hidden,
// suffixes stripped, links back to an ancestor not followed), file records,
// watched folders and the popup of strings.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/jmenu_enum_private.h"
#include "kiv/atom.h"
#include "kiv/dialogfolders.h"
#include "kiv/hashtab.h"
#include "kiv/jm.h"
#include "kiv/jmenu.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmenu.h"
#include "kivtest.h"
#include "tests/core/files/watch_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Symbols are unique per spelling, so the tests can compare the returned pointers directly, as in
// name == S("p2").
t_symbol *S(const std::string &s) { return gensym(s.c_str()); }

// An enumerator appending the texts it holds.
struct Lister {
    // Must stay the first member: the fixture publishes &lister->ob, and the fill method receives
    // that same address back as a Lister pointer.
    t_object ob;
    // Borrowed from the fixture, not copied. A test changes what the next enumeration yields just
    // by assigning to its texts vector.
    std::vector<std::string> *texts;
    long calls;
};

// Reached through the command's "fill" message, not called directly by the tests. It only appends,
// so a menu that shows a single set after several enumerations proves that the old items were
// cleared before this ran.
void listerFill(Lister *x, t_jmenu *m, t_jcommand *c)
{
    x->calls++;
    for (const auto &t : *x->texts)
        jmenu_addenum(m, c, t.c_str());
}

t_class *listerClass()
{
    // The static makes class creation and registration happen once per process, although every
    // test's SetUp asks for the class.
    static t_class *k = [] {
        t_class *c = class_new("enumtest_lister", nullptr, nullptr, sizeof(Lister), nullptr, 0);
        // A_CANT because the method takes raw menu and command pointers instead of atoms.
        class_addmethod(c, as_method(listerFill), "fill", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    return k;
}

std::string textAt(t_jmenu *m, long index)
{
    char buf[JM_TEXTMAX];
    // Keeps the result an empty string if the call below writes nothing.
    buf[0] = 0;
    sysmenu_gettext(m->jm, index, buf);
    return buf;
}

// One line per item: its text, "[sub N]" for a hosted submenu of N items.
std::vector<std::string> shown(t_jmenu *m)
{
    // Order and state come from the item list, but each text is read from the platform menu
    // through item->index. If the two fall out of step, the wrong text appears here, so comparing
    // these lines checks both sides at once.
    std::vector<std::string> out;
    for (t_atom_long i = 0, n = linklist_getsize(m->items); i < n; i++) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        if (item->kind == JMENUITEM_SEPARATOR) {
            out.push_back("-");
            continue;
        }
        std::string line = textAt(m, item->index);
        if (item->submenu)
            line += " [sub " + std::to_string(linklist_getsize(item->submenu->items)) + "]";
        if (!item->enabled)
            line += " [off]";
        out.push_back(line);
    }
    return out;
}

// Folder walks are compared through this, so that no test depends on the order in which a
// directory lists its entries. The argument is a copy, and the caller's vector keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

using Texts = std::vector<std::string>;

// Each test gets its own tag, which prefixes its command messages, menu names and lister symbol.
// TearDown removes only the lister, so commands and menus from earlier tests may still be
// registered and must not collide with new ones.
struct JmenuEnum : ::testing::Test {
    std::vector<std::string> texts{"one", "two"};
    Lister *lister = nullptr;
    std::string tag;

    void SetUp() override
    {
        watchtest::setup();
        jmenu_init();
        static int n = 0;
        tag = "e" + std::to_string(++n);
        lister = static_cast<Lister *>(object_alloc(listerClass()));
        lister->texts = &texts;
        // Commands name their enumerator by symbol, so binding the object to the symbol is what
        // lets them find it.
        S(tag + "_lister")->thing = &lister->ob;
    }
    void TearDown() override
    {
        // Unbound before the object is freed: commands made by the test still name this symbol and
        // would otherwise reach freed memory.
        S(tag + "_lister")->thing = nullptr;
        object_free(lister);
    }
    // The message is tagged but the label is not: with tag "e1", command("windows", 0) has message
    // "e1windows", label "windows" and target "e1_lister". A given enumtarget is used exactly as
    // passed, which lets a test name a symbol with no object bound to it, or "owner".
    t_jcommand *command(const char *message, long flags, const char *enumtarget = nullptr)
    {
        t_symbol *e = S("");
        return jcommand_new(S(tag + message), S(message), S("kiv"),
                            enumtarget ? S(enumtarget) : S(tag + "_lister"), S("fill"), e, e, e, flags, 0, nullptr,
                            nullptr, nullptr, nullptr, e, 0, nullptr);
    }
    // Entries are command messages, with "-" for a separator. With no entries the menu starts
    // empty, and a test fills it by passing menu and command to an enumerate call itself.
    t_jmenu *menu(const char *name, std::vector<t_symbol *> entries = {})
    {
        std::vector<t_atom> av(entries.size());
        for (size_t i = 0; i < entries.size(); i++)
            atom_setsym(&av[i], entries[i]);
        t_symbol *e = S("");
        return jmenu_new(S(tag + name), S(name), e, nullptr, nullptr, nullptr, nullptr, nullptr, 0, long(av.size()),
                         av.data());
    }
};

TEST_F(JmenuEnum, EnumeratorFillsWhereTheMenuNamesTheCommandAndRepeatingLeavesOneSet)
{
    t_jcommand *c = command("windows", 0);
    t_jcommand *plain = jcommand_new(S(tag + "plain"), S("Plain"), S("kiv"), S(""), S(""), S(""), S(""), S(""), 0, 0,
                                     nullptr, nullptr, nullptr, nullptr, S(""), 0, nullptr);
    t_jmenu *m = menu("m", {S(tag + "plain"), S("-"), S(tag + "windows")});
    ASSERT_TRUE(c && plain && m);
    // Nothing has been invalidated yet: creating a menu that names the command is enough to run
    // the enumerator.
    EXPECT_EQ(shown(m), (Texts{"Plain", "-", "one", "two"}));

    texts = {"alpha", "beta", "gamma"};
    // Two rounds, because a missing clear would leave the old texts and stack a second copy of the
    // new ones.
    for (int round = 0; round < 2; round++)
        jmenu_command_invalidate(c->message, nullptr, nullptr);
    EXPECT_EQ(shown(m), (Texts{"Plain", "-", "alpha", "beta", "gamma"}));
    // Indexes follow the list, ids name the items.
    for (t_atom_long i = 0; i < linklist_getsize(m->items); i++) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        if (item->kind == JMENUITEM_SEPARATOR)
            continue;
        // Platform indexes start at 1 and count separators: "Plain" is 1, the separator 2, and
        // "alpha", at list position 2, has index 3.
        EXPECT_EQ(item->index, i + 1);
        if (item->kind == JMENUITEM_COMMAND && item->command == c)
            EXPECT_EQ(jmenuitem_fromid(item->id), item);
    }

    // A null menu clears the command's items wherever they appear. The submenu test passes a menu
    // to limit the clearing to that one.
    jmenu_clearenums(nullptr, c);
    EXPECT_EQ(shown(m), (Texts{"Plain", "-"}));
    // An unknown or ordinary command is not enumerated.
    jmenu_command_invalidate(S(tag + "nosuch"), nullptr, nullptr);
    jmenu_command_invalidate(plain->message, nullptr, nullptr);
    EXPECT_EQ(shown(m), (Texts{"Plain", "-"}));
}

TEST_F(JmenuEnum, WithoutAnEnumeratorAKeptStandinShows)
{
    t_jcommand *c = command("orphan", 0, "enumtest_nobody");
    t_jmenu *m = menu("m", {S(tag + "orphan")});
    ASSERT_TRUE(c && m);
    // The text is "standin", not the command's label "orphan", because no object is bound to the
    // target symbol.
    EXPECT_EQ(shown(m), (Texts{"standin"}));
    auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, 0));
    EXPECT_EQ(item->keep, 1);
}

TEST_F(JmenuEnum, OwnerStandsInForTheOwnerTargetDuringInvalidation)
{
    t_jcommand *c = command("parents", 0, "owner");
    t_jmenu *m = menu("m", {S(tag + "parents")});
    ASSERT_TRUE(c && m);
    // The lister is never bound to "owner" here. The invalidation call binds its third argument
    // for as long as it runs, and the last check makes sure the former binding, null or not, is
    // put back.
    t_object *before = S("owner")->thing;
    texts = {"level1", "level2"};
    jmenu_command_invalidate(c->message, m, &lister->ob);
    EXPECT_EQ(shown(m), (Texts{"level1", "level2"}));
    EXPECT_EQ(S("owner")->thing, before);
}

TEST_F(JmenuEnum, SubmenuCommandKeepsItsHostItemAndFreesDetachedSubmenus)
{
    t_jcommand *c = command("recent", JCOMMAND_FLAG_ENUMSUBMENU);
    t_jmenu *a = menu("a", {S(tag + "recent")});
    t_jmenu *b = menu("b", {S(tag + "recent")});
    ASSERT_TRUE(c && a && b);
    // With the submenu flag the enumerated items go into a separate menu, registered under the
    // command's message plus "_submenu". Both a and b host this one menu instead of having a copy
    // each.
    t_jmenu *sub = jmenu_lookup(S(tag + "recent_submenu"));
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->flags & JMENU_FLAG_ENUMSUBMENU);
    EXPECT_EQ(shown(a), (Texts{"recent [sub 2]"}));
    EXPECT_EQ(shown(b), (Texts{"recent [sub 2]"}));
    EXPECT_EQ(shown(sub), (Texts{"one", "two"}));
    // A generated submenu is not enumerated into.
    jmenu_enumerate(sub, c);
    EXPECT_EQ(shown(sub), (Texts{"one", "two"}));

    texts = {"x", "y", "z"};
    for (int round = 0; round < 3; round++)
        jmenu_command_invalidate(c->message, nullptr, nullptr);
    // Looked up afresh because the rounds above may have freed the menu that sub points to; sub
    // must not be used from here on.
    t_jmenu *now = jmenu_lookup(S(tag + "recent_submenu"));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(shown(a), (Texts{"recent [sub 3]"}));
    EXPECT_EQ(shown(b), (Texts{"recent [sub 3]"}));
    EXPECT_EQ(shown(now), (Texts{"x", "y", "z"}));
    auto *hostA = static_cast<t_jmenuitem *>(linklist_getindex(a->items, 0));
    auto *hostB = static_cast<t_jmenuitem *>(linklist_getindex(b->items, 0));
    EXPECT_EQ(hostA->submenu, now);
    EXPECT_EQ(hostB->submenu, now);
    EXPECT_EQ(hostA->keep, 1);
    // Only one enumeration submenu is alive: the detached ones were freed.
    long alive = 0;
    // The references list also holds ordinary menus such as a and b, so only those flagged as
    // enumeration submenus are counted.
    for (t_atom_long i = 0; i < linklist_getsize(c->references); i++) {
        auto *r = static_cast<t_jmenu *>(linklist_getindex(c->references, i));
        alive += (r->flags & JMENU_FLAG_ENUMSUBMENU) ? 1 : 0;
    }
    EXPECT_EQ(alive, 1);

    // Clearing one menu leaves the submenu alive while the other hosts it.
    jmenu_clearenums(a, c);
    // The host item itself stays, now without a submenu. The name is unregistered at once although
    // b still hosts the menu, so a failed lookup does not mean that the menu is gone.
    EXPECT_EQ(shown(a), (Texts{"recent"}));
    EXPECT_EQ(hostB->submenu, now);
    EXPECT_EQ(jmenu_lookup(S(tag + "recent_submenu")), nullptr);
}

// Called with rising indexes until it returns 0: for two names, indexes 0 and 1 give items and
// index 2 ends the enumeration.
long dataItem(long index, void *arg, char *text, void **data)
{
    auto *names = static_cast<std::vector<std::string> *>(arg);
    if (index >= long(names->size()))
        return 0;
    // Cuts a long name at 511 characters plus the terminator.
    snprintf(text, 512, "%s", (*names)[size_t(index)].c_str());
    *data = jenum_new('TEXT', (*names)[size_t(index)].c_str(), 7, nullptr);
    return 1;
}

// Stops at index 0, so the enumeration clears the earlier items and adds none. It reads no
// argument, which is why the caller may pass null.
long noItem(long, void *, char *, void **) { return 0; }

TEST_F(JmenuEnum, DataEnumerationStoresWhatTheFunctionGives)
{
    t_jcommand *c = command("prototypes", 0, "enumtest_nobody");
    t_jmenu *m = menu("m", {S(tag + "prototypes")});
    ASSERT_TRUE(c && m);
    std::vector<std::string> names{"p1", "p2"};
    t_hashtab *table = hashtab_new(0);
    // The menu already holds the kept item, since the target has no object. The enumeration
    // replaces it, leaving just the two names.
    EXPECT_EQ(jmenu_enumerate_data(m, c, nullptr, dataItem, &names, table), 0);
    EXPECT_EQ(shown(m), (Texts{"p1", "p2"}));
    auto *second = static_cast<t_jmenuitem *>(linklist_getindex(m->items, 1));
    t_symbol *name = nullptr;
    short path = 0;
    t_fourcc type = 0;
    // Records are keyed by item id, not by list position or index; the lookup by name further down
    // finds the same records by text.
    EXPECT_EQ(jmenu_enumerate_getfile(table, second->id, &type, &name, &path, nullptr), 0);
    EXPECT_EQ(name, S("p2"));
    EXPECT_EQ(path, 7);
    EXPECT_EQ(type, t_fourcc('TEXT'));
    // Sets a marker first, to show that a failed lookup leaves the caller's output alone.
    name = S("untouched");
    EXPECT_NE(jmenu_enumerate_getfile(table, 999999, &type, &name, &path, nullptr), 0);
    EXPECT_EQ(name, S("untouched"));
    EXPECT_EQ(jmenu_enumerate_getfilebyname(table, S("p1"), &type, &name, &path, nullptr), 0);
    EXPECT_EQ(name, S("p1"));
    EXPECT_EQ(jmenu_enumerate_getfilebyname(table, S("nope"), &type, &name, &path, nullptr), -1);

    jmenu_enumerate_data(m, c, nullptr, noItem, nullptr, nullptr);
    EXPECT_EQ(shown(m), Texts{});
    object_free(table);
}

// A folder: "a.kivpat", ".hidden.kivpat", "notes.txt", "image.png" and a
// sub-folder "sub" holding "c.kivpat", "loop" (a link back to the top) and a
// folder "sub" of its own (its submenu's name is the outer one's).
struct Folder {
    std::string root;
    short id = 0;
    // An empty root reports that the link could not be made. Tests must check it before using id,
    // which is then taken from an empty path.
    explicit Folder(const std::string &tag)
    {
        root = watchtest::makeDir(tag.c_str());
        watchtest::writeFile(root + "/a.kivpat", "{}");
        watchtest::writeFile(root + "/.hidden.kivpat", "{}");
        watchtest::writeFile(root + "/notes.txt", "x");
        watchtest::writeFile(root + "/image.png", "x");
        mkdir((root + "/sub").c_str(), 0755);
        watchtest::writeFile(root + "/sub/c.kivpat", "{}");
        mkdir((root + "/sub/sub").c_str(), 0755);
        watchtest::writeFile(root + "/sub/sub/d.kivpat", "{}");
        // A relative link target is resolved from the directory that holds the link, so ".."
        // inside sub leads back to root.
        if (symlink("..", (root + "/sub/loop").c_str()) != 0)
            root.clear();
        id = watchtest::folderId(root);
    }
};

TEST_F(JmenuEnum, FolderItemsTable)
{
    Folder f(tag + "fold");
    ASSERT_FALSE(f.root.empty());
    // The flags add up from bits: 1 turns sub-folders into submenus, 2 strips suffixes, 4 appends
    // an ellipsis and 8 adds to the present items. So 3 is submenus with stripping, and 6 is
    // stripping with an ellipsis.
    struct Case {
        long flags;
        long types;
        Texts items;     // sorted
        Texts subitems;  // the "sub" submenu's, sorted; empty: no submenu
    };
    const Case cases[] = {
        // No type list: every entry but dot files, folders as plain items.
        {0, 0, {"a.kivpat", "image.png", "notes.txt", "sub"}, {}},
        // The patcher types only; sub-folders left out without bit 0.
        {0, TYPELIST_KIVFILES, {"a.kivpat", "notes.txt"}, {}},
        // Sub-folders as submenus, suffixes stripped; the link back to the
        // top folder is not followed, nor the inner "sub" whose submenu is
        // the one being filled.
        {3, TYPELIST_KIVFILES, {"a", "notes", "sub [sub 1]"}, {"c"}},
        // Ellipsis with stripping.
        {6, TYPELIST_KIVFILES, {"a...", "notes..."}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.flags);
        // Both flags and types go into the names because the first two cases share flags 0 and
        // would otherwise clash.
        t_jcommand *c = command(("extras" + std::to_string(k.flags) + "_" + std::to_string(k.types)).c_str(), 0,
                                "enumtest_nobody");
        t_jmenu *m = menu(("fm" + std::to_string(k.flags) + "_" + std::to_string(k.types)).c_str());
        ASSERT_TRUE(c && m);
        t_hashtab *table = hashtab_new(0);
        for (int round = 0; round < 2; round++) // a second walk replaces the first
            jmenu_enumerate_path(m, c, f.id, k.flags, nullptr, k.types, table);
        EXPECT_EQ(sorted(shown(m)), k.items);
        // This name comes from the folder's own name and carries no test tag, which is why the
        // inner "sub" would map to the very same menu.
        t_jmenu *sub = jmenu_lookup(S("enumeratepath_sub"));
        if (!k.subitems.empty()) {
            ASSERT_NE(sub, nullptr);
            EXPECT_EQ(sorted(shown(sub)), k.subitems);
            EXPECT_EQ(sub->flags & 3, 3);
        }
        // Each item of the top folder has its file record.
        for (t_atom_long i = 0; i < linklist_getsize(m->items); i++) {
            auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
            if (item->kind != JMENUITEM_COMMAND)
                continue;
            t_symbol *name = nullptr;
            short path = 0;
            EXPECT_EQ(jmenu_enumerate_getfile(table, item->id, nullptr, &name, &path, nullptr), 0);
            EXPECT_EQ(path, f.id);
            // The record keeps the real file name even where the item shows a stripped one: "a" or
            // "a..." must still lead to a.kivpat on disk.
            EXPECT_EQ(access((f.root + "/" + name->name).c_str(), F_OK), 0) << name->name;
        }
        // Adding (bit 3) keeps what is there.
        jmenu_enumerate_path(m, c, f.id, k.flags | 8, nullptr, k.types, nullptr);
        // Only the count is checked: with three items from the walks above, the added walk makes
        // six.
        EXPECT_EQ(shown(m).size(), 2 * k.items.size());
        jmenu_clearenums(nullptr, c);
        EXPECT_EQ(shown(m), Texts{});
        object_free(table);
    }
}

TEST_F(JmenuEnum, FilterSkipsEntriesAndAFolderThatCannotBeOpenedGivesNothing)
{
    Folder f(tag + "filt");
    ASSERT_FALSE(f.root.empty());
    t_jcommand *c = command("filtered", 0, "enumtest_nobody");
    t_jmenu *m = menu("m");
    // A nonzero result skips the entry, so this drops every name containing ".kivpat". It captures
    // nothing, as it has to convert to a plain function pointer.
    auto skipJson = [](t_fourcc, const char *name, short) -> long {
        return std::string(name).find(".kivpat") != std::string::npos;
    };
    jmenu_enumerate_path(m, c, f.id, 0, skipJson, 0, nullptr);
    EXPECT_EQ(sorted(shown(m)), (Texts{"image.png", "notes.txt", "sub"}));
    // The three items of the previous walk must go as well: a folder that fails to open still
    // clears the menu.
    jmenu_enumerate_path(m, c, 0x7ff0, 0, nullptr, 0, nullptr);
    EXPECT_EQ(shown(m), Texts{});
}

TEST_F(JmenuEnum, AWatchedFolderReenumeratesWhenAFileArrives)
{
    std::string root = watchtest::makeDir((tag + "watch").c_str());
    ASSERT_FALSE(root.empty());
    short id = watchtest::folderId(root);
    watchtest::writeFile(root + "/first.kivpat", "{}");

    // An enumerator that lists the folder.
    struct Walker {
        t_object ob;
        short path;
    };
    static t_class *walker = [] {
        t_class *k = class_new("enumtest_walker", nullptr, nullptr, sizeof(Walker), nullptr, 0);
        class_addmethod(
            k, as_method(+[](Walker *x, t_jmenu *m, t_jcommand *c) {
                // Flag 2 strips the suffixes, and without bit 3 each walk replaces the last one,
                // so a repeated run shows every file once.
                jmenu_enumerate_path(m, c, x->path, 2, nullptr, TYPELIST_KIVFILES, nullptr);
            }),
            "fill", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *w = static_cast<Walker *>(object_alloc(walker));
    w->path = id;
    S(tag + "_walker")->thing = &w->ob;
    t_jcommand *c = command("templates", 0, (tag + "_walker").c_str());
    t_jmenu *m = menu("m", {S(tag + "templates")});
    ASSERT_TRUE(c && m);
    EXPECT_EQ(shown(m), (Texts{"first"}));

    jcommand_watchpath(c, id, 0);
    // Runs the event loop with the watch in place before the new file is written.
    watchtest::pumpFor(200);
    watchtest::writeFile(root + "/second.kivpat", "{}");
    // The change arrives through the event loop, so the menu is polled while pumping, up to a
    // limit, instead of being checked right after the write.
    EXPECT_TRUE(watchtest::pumpUntil([&] { return shown(m).size() == 2; }, 5000));
    EXPECT_EQ(sorted(shown(m)), (Texts{"first", "second"}));
    // The command still names this symbol and may still be watching the folder, so the binding
    // goes before the object does.
    S(tag + "_walker")->thing = nullptr;
    object_free(w);
}

// The popup of strings, with a chooser in place of the platform popup that
// picks the item whose text is wanted.
std::string s_pick;
long s_shownItems = 0;
std::vector<std::string> s_shownLines;

// Runs inside jmenu_proxy_popup in place of the platform popup, and talks to the test through the
// file-level variables because it is a plain function. It takes the first enabled command item
// whose text matches; an id of 0 means nothing was chosen, and returning without a jmenu_process
// call acts as a dismissed popup.
void pickByText(t_jmenu *menu, t_object *window, long, long)
{
    s_shownLines = shown(menu);
    s_shownItems = long(linklist_getsize(menu->items));
    long chosen = 0;
    for (t_atom_long i = 0; i < linklist_getsize(menu->items) && !chosen; i++) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i));
        if (item->kind == JMENUITEM_COMMAND && item->enabled && textAt(menu, item->index) == s_pick)
            chosen = item->id;
    }
    if (chosen)
        jmenu_process(chosen, window);
}

// Acts as its own window: its getwind method hands back the object itself, both as the result and
// through the out pointer when one is given.
struct Windowed {
    t_object ob;
};

TEST_F(JmenuEnum, PopupOfStrings)
{
    static t_class *wc = [] {
        t_class *k = class_new("enumtest_windowed", nullptr, nullptr, sizeof(Windowed), nullptr, 0);
        class_addmethod(
            k, as_method(+[](Windowed *x, t_object **out) -> void * {
                if (out)
                    *out = &x->ob;
                return &x->ob;
            }),
            "getwind", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *owner = static_cast<Windowed *>(object_alloc(wc));
    kiv::jmenu::enumerate::setPopupRunner(pickByText);
    // A result is the zero-based position in this array, separators included, so "pear" gives 3.
    // The duplicate "apple" gives 0, the first match. A leading parenthesis is dropped from the
    // text and disables the item, so picking "header" gives -1.
    std::vector<t_symbol *> strings{S("apple"), S("-"), S("(header"), S("pear"), S("apple")};
    struct Case {
        const char *pick;
        long index;
    };
    for (const Case &k : {Case{"pear", 3}, Case{"apple", 0}, Case{"header", -1}, Case{"", -1}}) {
        SCOPED_TRACE(k.pick);
        s_pick = k.pick;
        EXPECT_EQ(jmenu_proxy_popup(long(strings.size()), strings.data(), &owner->ob, 10, 10), k.index);
    }
    EXPECT_EQ(s_shownLines, (Texts{"apple", "-", "header [off]", "pear", "apple"}));
    // The popup's menu and command are gone afterwards.
    EXPECT_EQ(jcommand_lookup(S("invoke")), nullptr);
    EXPECT_EQ(jmenu_lookup(S("proxypop")), nullptr);
    // The runner is global, so it is reset to keep the chooser from being used by later popups.
    kiv::jmenu::enumerate::setPopupRunner(nullptr);

    // Without a window: -1.
    t_object *plain = static_cast<t_object *>(object_alloc(listerClass()));
    EXPECT_EQ(jmenu_proxy_popup(long(strings.size()), strings.data(), plain, 0, 0), -1);
    object_free(plain);
    object_free(owner);
}

} // namespace

} // namespace KIV_TEST_UNIT
