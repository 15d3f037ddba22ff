// The search-path window without a display: its list follows its owner's
// slots, its cells answer from the slots, read-only slots refuse edits, and
// without an owner the application's user slots are used.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/searchpathwindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jdataview.h"
#include "kiv/jed.h"
#include "kiv/kivapplication.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

using kiv::objsys::as_method;

namespace {

// An owner keeping its slots as the project does: slot 1 read-only.
struct Slot {
    std::string name, path;
    long flags;
    // When false, own_getflags leaves the caller's variable alone, so a test can see what the
    // window assumes by itself.
    bool answersFlags = true;
};

// The t_object header has to come first, because the object system's pointer is cast straight to
// this struct. Both vectors belong to the fixture and are only borrowed here through pointers, so
// a test can change its slots at any time and the owner sees the change.
struct t_slotowner {
    t_object ob;
    std::vector<Slot> *slots;
    std::vector<std::string> *log;
};

// Null until the first suite set-up registers the class, then kept for the rest of the process.
t_class *s_ownerclass = nullptr;

t_ptr_int own_size(t_slotowner *x)
{
    return (t_ptr_int)x->slots->size();
}
// Slot numbers count from 1: with three slots, 1 to 3 give elements 0 to 2, while 0 and 4 give
// null. The result points into the vector, so it must not be kept across an add or a remove.
Slot *slotAt(t_slotowner *x, t_ptr_int i)
{
    return i >= 1 && i <= (t_ptr_int)x->slots->size() ? &(*x->slots)[(size_t)i - 1] : nullptr;
}
t_ptr_int own_getname(t_slotowner *x, t_ptr_int i, t_symbol **s)
{
    Slot *sl = slotAt(x, i);
    *s = gensym(sl ? sl->name.c_str() : "");
    return 0;
}
t_ptr_int own_getpath(t_slotowner *x, t_ptr_int i, t_symbol **s)
{
    Slot *sl = slotAt(x, i);
    *s = gensym(sl ? sl->path.c_str() : "<none>");
    return 0;
}
// Writes only for an existing slot that answers its flags; otherwise *f keeps whatever the caller
// put there, and the return value is 0 either way.
t_ptr_int own_getflags(t_slotowner *x, t_ptr_int i, long *f)
{
    Slot *sl = slotAt(x, i);
    if (sl && sl->answersFlags)
        *f = sl->flags;
    return 0;
}
// The call is logged before the slot is looked up, so even a call with a bad number leaves a trace
// in the log. The other setters do the same.
void own_setname(t_slotowner *x, t_ptr_int i, t_symbol *s)
{
    x->log->push_back("setname " + std::to_string(i) + " " + s->name);
    if (Slot *sl = slotAt(x, i))
        sl->name = s->name;
}
void own_setpath(t_slotowner *x, t_ptr_int i, t_symbol *s)
{
    x->log->push_back("setpath " + std::to_string(i) + " " + s->name);
    if (Slot *sl = slotAt(x, i))
        sl->path = s->name;
}
void own_setflags(t_slotowner *x, t_ptr_int i, t_ptr_int f)
{
    x->log->push_back("setflags " + std::to_string(i) + " " + std::to_string(f));
    if (Slot *sl = slotAt(x, i))
        sl->flags = (long)f;
}
// The new slot goes at the end whatever i says; i only reaches the log. Callers are expected to
// pass the count plus one.
void own_addslot(t_slotowner *x, t_ptr_int i, t_symbol *path, t_ptr_int flags, t_symbol *name, t_ptr_int)
{
    x->log->push_back("addslot " + std::to_string(i) + " " + std::to_string(flags));
    x->slots->push_back({name ? name->name : "new", path ? path->name : "<none>", (long)flags});
}
void own_removeslot(t_slotowner *x, t_ptr_int i)
{
    x->log->push_back("removeslot " + std::to_string(i));
    // Slot i is element i - 1, and the slots after it move down by one number. A number out of
    // range is logged but removes nothing.
    if (slotAt(x, i))
        x->slots->erase(x->slots->begin() + (i - 1));
}
t_ptr_int own_isreadonly(t_slotowner *, t_ptr_int i)
{
    return i == 1;
}
void own_listpaths(t_slotowner *, char ***text)
{
    // sizeof counts the closing zero byte, so the copied text stays terminated. *text is the
    // handle given to the caller and **text its first byte.
    const char list[] = "Linux:/a\nLinux:/c\n";
    *text = sysmem_newhandleclear(sizeof list);
    std::memcpy(**text, list, sizeof list);
}

// Gives each test a fresh owner with three slots and a log of the changes asked of it. A test
// calls show() to create the window over that owner, then talks to the list box through messages
// and compares the answers with slots and log.
class SearchPathWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Headless mode holds for the whole suite; only the path list test switches it off, around
        // a single call.
        kivapp_setheadless(1);
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        indexmap_initclass();
        jdataview_initclass();
        filepreferences_initclass();
        // The guard keeps the class from being registered twice if the suite is set up again in
        // the same process.
        if (!s_ownerclass) {
            t_class *c = class_new("dvtestslotowner", nullptr, nullptr, sizeof(t_slotowner), nullptr, A_CANT, 0);
            class_addmethod(c, as_method(own_size), "pathslot_getprefsize", A_CANT, 0);
            class_addmethod(c, as_method(own_getname), "pathslot_getname", A_CANT, 0);
            class_addmethod(c, as_method(own_getpath), "pathslot_getpath", A_CANT, 0);
            class_addmethod(c, as_method(own_getflags), "pathslot_getflags", A_CANT, 0);
            class_addmethod(c, as_method(own_setname), "pathslot_setname", A_CANT, 0);
            class_addmethod(c, as_method(own_setpath), "pathslot_setpath", A_CANT, 0);
            class_addmethod(c, as_method(own_setflags), "pathslot_setflags", A_CANT, 0);
            class_addmethod(c, as_method(own_addslot), "pathslot_addslot", A_CANT, 0);
            class_addmethod(c, as_method(own_removeslot), "pathslot_removeslot", A_CANT, 0);
            class_addmethod(c, as_method(own_isreadonly), "pathslot_isreadonly", A_CANT, 0);
            class_addmethod(c, as_method(own_listpaths), "pathslot_listpaths", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            s_ownerclass = c;
        }
    }
    void SetUp() override
    {
        owner = static_cast<t_slotowner *>(object_alloc(s_ownerclass));
        // The owner stores the address of the vector, so filling slots afterwards still reaches
        // it.
        owner->slots = &slots;
        owner->log = &log;
        slots = {{"default", "Linux:/a", 1}, {"two", "Linux:/b", 0}, {"three", "Linux:/c", 1}};
    }
    void TearDown() override
    {
        // The window goes before the owner it was created with. Tests that never call show() leave
        // fp null.
        if (fp)
            object_free(fp);
        object_free(owner);
    }
    // Creates the window with the owner as its argument, shows it and returns its list box. Tests
    // must check the result for null before using it.
    t_object *show()
    {
        fp = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("filepreferences"), owner));
        EXPECT_NE(fp, nullptr);
        filepreferences_doshow(fp);
        return viewer();
    }
    t_object *viewer() { return fp ? filepreferences_getviewer(fp) : nullptr; }
    t_object *dv(t_object *box) { return static_cast<t_object *>(object_attr_getobj(box, gensym("dv"))); }

    std::string text(t_object *box, const char *col, long slot)
    {
        // The "?" start value tells a call that wrote nothing from one that answered with empty
        // text. Slot and buffer size travel as pointer-sized integers because the message takes
        // untyped arguments.
        char buf[64] = "?";
        object_method(box, gensym("getcelltext"), gensym(col), (void *)(t_ptr_int)slot, buf, (void *)(t_ptr_int)64);
        return buf;
    }
    std::vector<long> value(t_object *box, const char *col, long slot)
    {
        t_atom av[4];
        // On the way in ac is the room in av, on the way out the number of atoms written. An empty
        // result therefore means the column has no value for that cell.
        long ac = 4;
        object_method(box, gensym("getcellvalue"), gensym(col), (void *)(t_ptr_int)slot, &ac, av);
        std::vector<long> out;
        for (long i = 0; i < ac; ++i)
            out.push_back((long)atom_getlong(av + i));
        return out;
    }
    std::pair<long, long> component(t_object *box, const char *col, long slot)
    {
        // Both start at -1, which no expected pair contains, so a message that is not answered
        // makes the comparison fail. The message name is built from the column: "name" sends
        // "name_rowcomponent".
        long kind = -1, options = -1;
        object_method(box, gensym((std::string(col) + "_rowcomponent").c_str()), gensym(col),
                      (void *)(t_ptr_int)slot, &kind, &options);
        return {kind, options};
    }

    std::vector<Slot> slots;
    std::vector<std::string> log;
    t_slotowner *owner = nullptr;
    t_object *fp = nullptr;
};

} // namespace

TEST_F(SearchPathWindow, RowsFollowTheOwnersSlots)
{
    t_object *box = show();
    ASSERT_NE(box, nullptr);
    t_object *d = dv(box);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(jdataview_getnumrows(d), 3);

    // With three slots the window asks for slot 4 with flags 1, and the list grows without another
    // doshow.
    object_method(fp, gensym("addpath"));
    EXPECT_EQ(log, (std::vector<std::string>{"addslot 4 1"}));
    EXPECT_EQ(jdataview_getnumrows(d), 4);

    // The owner lost two slots: the rows above its count go.
    slots.resize(2);
    filepreferences_doshow(fp);
    EXPECT_EQ(jdataview_getnumrows(d), 2);
}

TEST_F(SearchPathWindow, CellsAnswerFromTheSlots)
{
    // Slot 2 holds flags 0, so if it answered, the recursive cell below would read 0 instead of 1.
    slots[1].answersFlags = false;
    t_object *box = show();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(text(box, "slot", 3), "3");
    EXPECT_EQ(text(box, "name", 2), "two");
    EXPECT_EQ(text(box, "path", 3), "Linux:/c");
    EXPECT_EQ(text(box, "recursive", 3), "");
    EXPECT_EQ(value(box, "slot", 2), (std::vector<long>{2}));
    EXPECT_EQ(value(box, "recursive", 1), (std::vector<long>{1}));
    // An owner that does not answer the flags leaves them at 1.
    EXPECT_EQ(value(box, "recursive", 2), (std::vector<long>{1}));
    EXPECT_TRUE(value(box, "name", 2).empty());

    long count = 0;
    t_fourcc *types = nullptr;
    char mustfree = 0;
    // The 2 is the slot. The answer is an array plus a flag, and mustfree set to 1 means the
    // caller has to release the array, as done at the end.
    object_method(box, gensym("getcellfiletypes"), gensym("path"), (void *)2, &count, &types, &mustfree);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], (t_fourcc)0x666f6c64); // 'fold'
    EXPECT_EQ(mustfree, 1);
    sysmem_freeptr(types);
}

TEST_F(SearchPathWindow, ReadOnlySlotsHaveNoEditorsAndRefuseValues)
{
    t_object *box = show();
    ASSERT_NE(box, nullptr);
    struct Case {
        const char *col;
        long slot;
        std::pair<long, long> expected;
    };
    // Slot 1 is read-only, so name and path give {0, 0} there but an editor of kind 2 in slot 2.
    // The recursive column gives {1, 0} in both, so its refusal can only show when a value is set.
    for (const Case &c : {Case{"name", 1, {0, 0}}, Case{"path", 1, {0, 0}}, Case{"recursive", 1, {1, 0}},
                          Case{"name", 2, {2, 1}}, Case{"path", 2, {2, 0x19}}, Case{"recursive", 2, {1, 0}}})
        EXPECT_EQ(component(box, c.col, c.slot), c.expected) << c.col << " " << c.slot;

    t_atom a;
    atom_setlong(&a, 0);
    // The arguments after the column are the slot, the atom count and the atoms. Slot 1 is
    // read-only, so nothing may reach the owner.
    object_method(box, gensym("recursive_setvalue"), gensym("recursive"), (void *)1, (void *)1, &a);
    EXPECT_TRUE(log.empty());
    object_method(box, gensym("recursive_setvalue"), gensym("recursive"), (void *)3, (void *)1, &a);
    atom_setsym(&a, gensym("renamed"));
    object_method(box, gensym("name_setvalue"), gensym("name"), (void *)2, (void *)1, &a);
    // Exactly two entries: the earlier attempt on slot 1 left none, and each accepted edit made
    // one owner call.
    EXPECT_EQ(log, (std::vector<std::string>{"setflags 3 0", "setname 2 renamed"}));
    EXPECT_EQ(text(box, "name", 2), "renamed");
}

TEST_F(SearchPathWindow, CommandsNeedingASelectionAreOffWithoutOne)
{
    show();
    long handled = 0;
    // The return value says whether the command is enabled, while handled says it was recognised;
    // a disabled command still sets handled to 1.
    EXPECT_EQ((t_ptr_int)object_method(fp, gensym("updatecommand"), gensym("removepath"), &handled), 0);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ((t_ptr_int)object_method(fp, gensym("updatecommand"), gensym("revealinfinder"), &handled), 0);
    EXPECT_EQ((t_ptr_int)object_method(fp, gensym("updatecommand"), gensym("addpath"), &handled), 1);
    EXPECT_EQ((t_ptr_int)object_method(fp, gensym("updatecommand"), gensym("listpaths"), &handled), 1);
    // Sending the disabled command directly must not remove anything either.
    object_method(fp, gensym("removepath"));
    EXPECT_TRUE(log.empty());
}

TEST_F(SearchPathWindow, WithoutOwnerTheApplicationSlotsAnswer)
{
    EXPECT_EQ(pathslot_isreadonly(nullptr, 1), 1);
    EXPECT_EQ(pathslot_isreadonly(nullptr, 2), 1);
    EXPECT_EQ(pathslot_isreadonly(nullptr, 3), 0);
    // The user slots may already hold entries, so every check is relative to n instead of a fixed
    // count.
    const long n = pathslot_getprefsize(nullptr);
    pathslot_addslot(nullptr, n + 1, nullptr, 1, nullptr, 0);
    t_symbol *name = nullptr, *path = nullptr;
    long flags = 0;
    pathslot_getname(nullptr, n + 1, &name);
    pathslot_getpath(nullptr, n + 1, &path);
    pathslot_getflags(nullptr, n + 1, &flags);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name->name), "userpath_" + std::to_string(n + 1));
    EXPECT_EQ(std::string(path->name), "<none>");
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(pathslot_getprefsize(nullptr), n + 1);
    pathslot_setname(nullptr, n + 1, gensym("mine"));
    pathslot_getname(nullptr, n + 1, &name);
    EXPECT_EQ(std::string(name->name), "mine");
    // Renaming the slot must leave its flags as they were added.
    pathslot_getflags(nullptr, n + 1, &flags);
    EXPECT_EQ(flags, 1);
}

TEST_F(SearchPathWindow, ColumnsAreTheFourOfTheList)
{
    t_object *box = show();
    ASSERT_NE(box, nullptr);
    t_object *d = dv(box);
    ASSERT_EQ(jdataview_getnumcolumns(d), 4);
    const char *names[] = {"slot", "name", "path", "recursive"};
    const long widths[] = {35, 120, 350, 60};
    for (long i = 0; i < 4; ++i) {
        t_object *c = jdataview_getnthcolumn(d, i);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(jcolumn_getname(c)->name, names[i]);
        EXPECT_EQ(jcolumn_getwidth(c), widths[i]);
    }
}

namespace {

// Collects the registered objects whose class name is "jed". The name array belongs to the caller
// and is freed here; the objects are only pointed to.
std::set<t_object *> textEditors()
{
    std::set<t_object *> out;
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(CLASS_NOBOX, &n, &names);
    for (long i = 0; i < n; i++) {
        auto *o = static_cast<t_object *>(object_findregistered(CLASS_NOBOX, names[i]));
        if (o && object_classname(o) == gensym("jed"))
            out.insert(o);
    }
    sysmem_freeptr(names);
    return out;
}

TEST_F(SearchPathWindow, ListPathsOpensAFreeTextWindowTitledPathList)
{
    show();
    jed_initclass();
    // Taken before the command so that the new editor can be told from any that already existed.
    const auto before = textEditors();
    kivapp_setheadless(0); // a text editor without a window
    t_atom rv;
    object_method_typed(fp, gensym("listpaths"), 0, nullptr, &rv);
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // leave later tests out of headless mode.
    kivapp_setheadless(1);
    t_object *ed = nullptr;
    for (t_object *o : textEditors())
        if (!before.count(o))
            ed = o;
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(object_attr_getsym(ed, gensym("title")), gensym("Path List"));
    char *text = nullptr;
    object_method(ed, gensym("gettext"), &text);
    EXPECT_STREQ(text, "Linux:/a\nLinux:/c\n");
    // The text is handed over as a copy to free, and the editor is freed here because TearDown
    // only frees the window and the owner.
    sysmem_freeptr(text);
    object_free(ed);
}

} // namespace

} // namespace KIV_TEST_UNIT
