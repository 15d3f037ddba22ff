// The undo stack on its own: an owner that keeps one value and files the
// reverse of each change the way the editing controller does, so serial
// numbers, the two lists and replay order can be checked directly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jundo.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Plays the editing controller for the stack. When a step is replayed, its commands come back to
// this object as messages, so owner_set runs for a fresh change and for an undo or redo alike, and
// files a new reverse each time. The tests read value to see where a replay ended and ran to see
// in which order the commands arrived.
struct Owner {
    t_object ob;
    t_jundo *undo;
    t_atom_long value;
    // The object comes from object_alloc, which runs no C++ constructor, so it points to a vector
    // the fixture owns instead of holding one. Both handlers check it for null before logging.
    std::vector<std::string> *ran;
};

// "set v": files "set <old>" as a step of its own, then takes v.
void owner_set(Owner *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    if (x->ran)
        x->ran->push_back("set " + std::to_string(atom_getlong(av)));
    // The reverse is built while x->value still holds the old number: with value 1, "set 2" files
    // "set 1". Assigning first would file a command that undoes nothing.
    t_jundo_commandgroup *g = jundo_commandgroup_new("set");
    t_atom old;
    atom_setlong(&old, x->value);
    jundo_commandgroup_push(g, &jundo_command_new(nullptr, gensym("set"), 1, &old)->ob);
    // The context picks the list. A plain change goes to list 0; one replayed by an undo goes to
    // list 1, which is how redo gets its steps. A fixed 0 here would break redo.
    jundo_pushcommand(x->undo, jundo_getcurrentcontext(x->undo), g);
    x->value = atom_getlong(av);
}

// "note tag": only noted, records no reverse.
void owner_note(Owner *x, symbol *, long ac, t_atom *av)
{
    if (x->ran && ac > 0)
        x->ran->push_back(atom_getsym(av)->name);
}

t_class *ownerClass()
{
    // The static local builds and registers the class on the first call only; later tests in the
    // process get the same pointer.
    static t_class *c = [] {
        t_class *k = class_new("jundotest_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0, 0);
        class_addmethod(k, as_method(owner_set), "set", A_GIMME, 0);
        class_addmethod(k, as_method(owner_note), "note", A_GIMME, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

struct UndoStack : ::testing::Test {
    Owner *owner = nullptr;
    std::vector<std::string> ran;
    void SetUp() override
    {
        jundo_initclass();
        owner = static_cast<Owner *>(object_alloc(ownerClass()));
        owner->ran = &ran;
        // The stack is given the owner's object header, so that replayed "set" and "note" messages
        // have a receiver.
        owner->undo = jundo_new(&owner->ob);
        ASSERT_NE(owner->undo, nullptr);
    }
    void TearDown() override
    {
        // The stack goes first, since it was made with a pointer to the owner.
        jundo_free(owner->undo);
        object_free(owner);
    }
    // A change made as the controller makes it: the reverse filed first.
    void set(t_atom_long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        // Sent as a message rather than by calling owner_set, so a change takes the same typed
        // route into the handler as a replayed command.
        object_method_typed(owner, gensym("set"), 1, &a, nullptr);
    }
    t_jundo *u() { return owner->undo; }
    // Builds a command named after its tag that sends "note" with that tag. Since owner_note files
    // nothing, such commands show run order without adding steps.
    static t_jundo_command *note(const char *tag)
    {
        t_atom a;
        atom_setsym(&a, gensym(tag));
        return jundo_command_new(tag, gensym("note"), 1, &a);
    }
};

TEST_F(UndoStack, NewStepAfterUndosClearsRedoAndTakesTheNextSerial)
{
    set(1);
    set(2);
    set(3);
    EXPECT_EQ(jundo_topserialnumber(u(), 0), 3);
    ASSERT_EQ(jundo_undo(u()), 0);
    ASSERT_EQ(jundo_undo(u()), 0);
    EXPECT_EQ(owner->value, 1);
    // Steps 3 and 2 were undone, and the one undone last is on top, hence number 2 below.
    EXPECT_EQ(jundo_commandgroup_getsize(jundo_getundostack(u(), 1)), 2);
    EXPECT_EQ(jundo_topserialnumber(u(), 1), 2) << "the undone step keeps its number on the redo list";
    set(7);
    EXPECT_EQ(jundo_canredo(u()), 0);
    // The counter does not fall back when steps are dropped: 2 and 3 are gone, yet the new step
    // gets 4. List 0 now holds steps 1 and 4.
    EXPECT_EQ(jundo_topserialnumber(u(), 0), 4);
    EXPECT_EQ(jundo_commandgroup_getsize(jundo_getundostack(u(), 0)), 2);
}

TEST_F(UndoStack, UndoRedoRoundTripsKeepSerialsAndLists)
{
    set(10);
    set(20);
    ASSERT_EQ(jundo_undo(u()), 0);
    EXPECT_EQ(owner->value, 10);
    EXPECT_EQ(jundo_topserialnumber(u(), 0), 1);
    ASSERT_EQ(jundo_redo(u()), 0);
    EXPECT_EQ(owner->value, 20);
    EXPECT_EQ(jundo_topserialnumber(u(), 0), 2) << "redo brings the step back with its old number";
    EXPECT_EQ(jundo_canredo(u()), 0);
    EXPECT_EQ(jundo_insideredo(u()), 0);
    EXPECT_EQ(jundo_insideundo(u()), 0);
    EXPECT_EQ(jundo_getcurrentcontext(u()), 0);
    // Several round trips never renumber.
    for (int i = 0; i < 3; ++i) {
        // Each pass takes the value from 20 to 10 to 0 and back to 20, so every step is refiled
        // twice per pass.
        jundo_undo(u());
        jundo_undo(u());
        jundo_redo(u());
        jundo_redo(u());
    }
    EXPECT_EQ(owner->value, 20);
    EXPECT_EQ(jundo_topserialnumber(u(), 0), 2);
    EXPECT_EQ(jundo_commandgroup_getsize(jundo_getundostack(u(), 0)), 2);
    set(30);
    // Refiling used up no numbers: after steps 1 and 2 the next new step is 3.
    EXPECT_EQ(jundo_topserialnumber(u(), 0), 3);
}

TEST_F(UndoStack, EmptyListsRefuse)
{
    EXPECT_EQ(jundo_undo(u()), -1);
    EXPECT_EQ(jundo_redo(u()), -1);
    EXPECT_EQ(jundo_canundo(u()), 0);
    EXPECT_EQ(jundo_canundo(nullptr), 0);
    // Zero means there is no step, as the first one filed gets 1.
    EXPECT_EQ(jundo_topserialnumber(u(), 0), 0);
    EXPECT_EQ(jundo_topname(u(), 0), nullptr);
    t_jundo_commandgroup *g = jundo_commandgroup_new("x");
    EXPECT_EQ(jundo_pushcommand(u(), 2, g), -1) << "only contexts 0 and 1";
    object_free(g); // refused: still the caller's
}

TEST_F(UndoStack, StepWithoutReverseLeavesAnEmptyNamedRedoStep)
{
    t_jundo_commandgroup *g = jundo_commandgroup_new("typing");
    jundo_commandgroup_push(g, &note("a")->ob);
    jundo_pushcommand(u(), 0, g);
    ASSERT_EQ(jundo_undo(u()), 0);
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
    ASSERT_EQ(jundo_canredo(u()), 1);
    EXPECT_STREQ(jundo_topname(u(), 1), "typing");
    // The undo ran "a", which filed nothing, so the redo step has no commands. It still exists,
    // with the name and serial number of the step it came from, and counts as redoable.
    EXPECT_EQ(jundo_commandgroup_getsize(jundo_topcommand(u(), 1)), 0);
    EXPECT_EQ(jundo_topserialnumber(u(), 1), 1);
}

TEST_F(UndoStack, GroupsRunHeadFirstWithNestedGroupsInPlace)
{
    // Pushing inserts at the head: the last pushed runs first.
    t_jundo_commandgroup *inner = jundo_commandgroup_new("inner");
    jundo_commandgroup_push(inner, &note("c3")->ob);
    jundo_commandgroup_push(inner, &note("c2")->ob);
    t_jundo_commandgroup *outer = jundo_commandgroup_new("outer");
    jundo_commandgroup_push(outer, &note("c4")->ob);
    // From here inner is reached through outer, so the test frees only outer and the command it
    // pops. The order is now inner, c4; pushing c1 puts it in front of both.
    jundo_commandgroup_push(outer, &inner->ob);
    jundo_commandgroup_push(outer, &note("c1")->ob);
    // Run directly on the owner, without the stack, so no step is filed or moved between lists.
    jundo_commandgroup_execute(outer, &owner->ob);
    EXPECT_EQ(ran, (std::vector<std::string>{"c1", "c2", "c3", "c4"}));

    long ac = 0;
    t_atom *av = nullptr;
    // "Top" here is the other end from the one that runs first: the arguments are those of c4,
    // pushed first, not of c1 at the head.
    EXPECT_EQ(jundo_commandgroup_getargsiftopmatches(outer, gensym("note"), &ac, &av), 0);
    EXPECT_EQ(atom_getsym(av), gensym("c4"));
    EXPECT_EQ(jundo_commandgroup_getargsiftopmatches(outer, gensym("set"), &ac, &av), -1);
    int seen = 0;
    // The callback's nonzero result ends the walk and is returned, so the comparison gives 1 on
    // the third call and the fourth command is never visited.
    EXPECT_EQ(jundo_commandgroup_funall_break(
                  outer, [](t_jundo_command *, void *n) -> long { return ++*static_cast<int *>(n) == 3; }, &seen),
              1);
    EXPECT_EQ(seen, 3) << "the walk descends into the nested group and stops at the third";

    t_object *head = nullptr;
    // Pop hands the head over to the caller, which is why c1 is freed separately from outer.
    EXPECT_EQ(jundo_commandgroup_pop(outer, &head), 0);
    EXPECT_STREQ(jundo_command_getname(reinterpret_cast<t_jundo_command *>(head)), "c1");
    object_free(head);
    object_free(outer);
}

TEST_F(UndoStack, RedoRunsTheReversesInReverseOrderOfTheUndo)
{
    // One step of three changes: undo runs them newest first, redo the other
    // way round, and the value ends where the step left it.
    t_jundo_commandgroup *g = jundo_commandgroup_new("three");
    for (int v : {1, 2, 3}) {
        t_atom a;
        atom_setlong(&a, v);
        jundo_commandgroup_push(g, &jundo_command_new(nullptr, gensym("set"), 1, &a)->ob);
    }
    jundo_pushcommand(u(), 0, g);
    // Written directly, so no step is filed, but the first command undone finds 9 as the old
    // value. Undo then runs "set 3" filing "set 9", "set 2" filing "set 3", and "set 1" filing
    // "set 2". Each goes in at the head, so redo runs 2, 3, 9.
    owner->value = 9;
    jundo_undo(u());
    EXPECT_EQ(ran, (std::vector<std::string>{"set 3", "set 2", "set 1"}));
    EXPECT_EQ(owner->value, 1);
    ran.clear();
    jundo_redo(u());
    EXPECT_EQ(ran, (std::vector<std::string>{"set 2", "set 3", "set 9"}));
    EXPECT_EQ(owner->value, 9);
}

TEST_F(UndoStack, HistoryDumpOfEmptyAndFilledStacks)
{
    // The dump nests as undo, then undostack or redostack, then commandgroup with a name and its
    // commands. Both lists are written even when they are empty.
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jundo_appendtodictionary(u(), d), 0);
    t_object *undo = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("undo"), &undo), KERNEL_ERR_NONE);
    for (const char *list : {"undostack", "redostack"}) {
        t_object *l = nullptr, *cg = nullptr;
        ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(undo), gensym(list), &l), KERNEL_ERR_NONE);
        ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(l), gensym("commandgroup"), &cg),
                  KERNEL_ERR_NONE);
        const char *name = nullptr;
        dictionary_getstring(reinterpret_cast<t_dictionary *>(cg), gensym("name"), &name);
        EXPECT_STREQ(name, list);
        EXPECT_TRUE(dictionary_entryisatomarray(reinterpret_cast<t_dictionary *>(cg), gensym("commands")));
        // Starts at -1 so that the 0 checked below has to come from the call.
        long ac = -1;
        t_atom *av = nullptr;
        dictionary_getatoms(reinterpret_cast<t_dictionary *>(cg), gensym("commands"), &ac, &av);
        EXPECT_EQ(ac, 0) << list;
    }
    // Frees the whole dump; undo, l and cg were only borrowed from it.
    object_free(d);
    EXPECT_EQ(jundo_appendtodictionary(u(), nullptr), -1);

    // A command holding a dictionary is dumped with a copy: freeing the dump
    // leaves the command's own dictionary alone.
    t_dictionary *held = dictionary_new();
    dictionary_appendlong(held, gensym("k"), 5);
    t_atom a[2];
    atom_setsym(a, gensym("x"));
    atom_setobj(a + 1, held);
    t_jundo_commandgroup *g = jundo_commandgroup_new("step");
    jundo_commandgroup_push(g, &jundo_command_new("cmd", gensym("note"), 2, a)->ob);
    jundo_pushcommand(u(), 0, g);
    d = dictionary_new();
    jundo_appendtodictionary(u(), d);
    object_free(d);
    t_atom_long k = 0;
    // Read after the dump is gone: had the dump shared this dictionary instead of copying it, the
    // lookup would touch freed memory.
    EXPECT_EQ(dictionary_getlong(held, gensym("k"), &k), KERNEL_ERR_NONE);
    EXPECT_EQ(k, 5);
}

} // namespace

} // namespace KIV_TEST_UNIT
