// Class commands: registration, lookup, enablers, and the command as a
// message of the class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attrattr.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

// The header is the first member, so the pointer from object_alloc can be cast to Cmd and still be
// passed to calls that expect an object.
struct Cmd {
    t_object ob;
    long enabled;
};

// One recorded call. The first field holds the value of the first atom, or -1 when the call came
// without atoms.
struct Call {
    std::string who;
    std::string sel;
    long ac;
    t_atom_long first;
};
// The log is shared by the tests in this file, so a test clears it before counting entries.
std::vector<Call> &calls()
{
    static std::vector<Call> v;
    return v;
}

// The result leaves by two routes with different numbers, 7 as the return value and 99 through the
// result atom, so a test can tell which route carried it. A null symbol is logged as an empty
// string, and a null result atom is skipped.
void *record(const char *who, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    calls().push_back({who, s ? s->name : "", ac, ac > 0 ? atom_getlong(av) : -1});
    if (rv)
        atom_setlong(rv, 99);
    return reinterpret_cast<void *>(intptr_t(7));
}
// This function and msg_fn differ in the tag they record, which is how a test learns which one was
// reached.
void *cmd_fn(Cmd *, symbol *s, long ac, t_atom *av, t_atom *rv) { return record("cmd", s, ac, av, rv); }
void *msg_fn(Cmd *, symbol *s, long ac, t_atom *av, t_atom *rv) { return record("msg", s, ac, av, rv); }
long enabler_fn(Cmd *x, symbol *) { return x->enabled; }

template <typename F> method M(F *f) { return reinterpret_cast<method>(f); }

t_class *cmdClass()
{
    // The initializer runs once, on the first call, so the class is registered a single time
    // however many tests ask for it.
    static t_class *c = [] {
        obex_init();
        t_class *k = class_new("cmdtest", nullptr, nullptr, sizeof(Cmd), nullptr, 0);
        // "run": command, enabler and a message function of its own.
        EXPECT_EQ(class_addcommand(k, M(cmd_fn), M(enabler_fn), M(msg_fn), "run"), 0);
        // "plain": command only; the message goes to the command itself.
        EXPECT_EQ(class_addcommand(k, M(cmd_fn), nullptr, nullptr, "plain"), 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// This class registers no commands, so looking up "run" on its object shows that a command belongs
// to its class and is not found by name alone.
t_class *bareClass()
{
    static t_class *c = [] {
        obex_init();
        t_class *k = class_new("cmdtest_bare", nullptr, nullptr, sizeof(Cmd), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace

TEST(ClassCommand, LookupHandleAndEnable)
{
    auto *x = static_cast<Cmd *>(object_alloc(cmdClass()));
    auto *bare = static_cast<t_object *>(object_alloc(bareClass()));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(bare, nullptr);
    calls().clear();

    struct Case {
        t_object *obj;
        const char *name;
        bool hasCommand, hasEnabler;
    } cases[] = {
        {&x->ob, "run", true, true},
        {&x->ob, "plain", true, false},
        {&x->ob, "nosuch", false, false},
        {bare, "run", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the non-null value 1 proves that a failed lookup writes null to the
        // output, instead of leaving it as it was.
        method fn = reinterpret_cast<method>(intptr_t(1));
        EXPECT_EQ(object_getcommand(c.obj, gensym(c.name), &fn), c.hasCommand ? 0 : -1);
        EXPECT_EQ(fn, c.hasCommand ? M(cmd_fn) : nullptr);
        fn = reinterpret_cast<method>(intptr_t(1));
        EXPECT_EQ(object_getenabler(c.obj, gensym(c.name), &fn), c.hasEnabler ? 0 : -1);
        EXPECT_EQ(fn, c.hasEnabler ? M(enabler_fn) : nullptr);

        // The enabled field matters only through enabler_fn. "run" therefore answers 1 and then 0,
        // while "plain" has a command but no enabler and answers 0 both times.
        x->enabled = 1;
        EXPECT_EQ(object_commandenabled(c.obj, gensym(c.name)), c.hasEnabler ? 1 : 0);
        x->enabled = 0;
        EXPECT_EQ(object_commandenabled(c.obj, gensym(c.name)), 0);

        calls().clear();
        t_atom arg, rv{};
        atom_setlong(&arg, 5);
        void *r = object_handlecommand(c.obj, gensym(c.name), 1, &arg, &rv);
        EXPECT_EQ(r, c.hasCommand ? reinterpret_cast<void *>(intptr_t(7)) : nullptr);
        if (c.hasCommand) {
            // The handler is always the command function, never the message function.
            ASSERT_EQ(calls().size(), 1u);
            EXPECT_EQ(calls()[0].who, "cmd");
            EXPECT_EQ(calls()[0].sel, c.name);
            EXPECT_EQ(calls()[0].first, 5);
            EXPECT_EQ(atom_getlong(&rv), 99);
        } else {
            EXPECT_TRUE(calls().empty());
        }
    }
    object_free(x);
    object_free(bare);
}

// Sent by name, a command reaches the message function when one was given,
// else the command function, with the message's atoms and result atom.
TEST(ClassCommand, CommandIsAMessageOfTheClass)
{
    auto *x = static_cast<Cmd *>(object_alloc(cmdClass()));
    ASSERT_NE(x, nullptr);
    const struct {
        const char *name;
        const char *who;
    } cases[] = {{"run", "msg"}, {"plain", "cmd"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls().clear();
        t_atom args[2], rv{};
        atom_setlong(args, 3);
        atom_setlong(args + 1, 4);
        // The function's return value 7 comes back as the result of the typed call, while 99
        // arrives separately in rv. Of the two atoms sent, 3 and 4, the log keeps the count 2 and
        // the first value 3.
        EXPECT_EQ(object_method_typed(x, gensym(c.name), 2, args, &rv), 7);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].who, c.who);
        EXPECT_EQ(calls()[0].ac, 2);
        EXPECT_EQ(calls()[0].first, 3);
        EXPECT_EQ(atom_getlong(&rv), 99);
    }
    object_free(x);
}

TEST(ClassCommand, NullArgumentsAreRefused)
{
    t_class *c = cmdClass();
    // A class, a command function and a name are all required. The enabler and message function
    // are not: they are null in these calls, as they are for "plain", which registers
    // successfully.
    EXPECT_NE(class_addcommand(nullptr, M(cmd_fn), nullptr, nullptr, "x"), 0);
    EXPECT_NE(class_addcommand(c, nullptr, nullptr, nullptr, "x"), 0);
    EXPECT_NE(class_addcommand(c, M(cmd_fn), nullptr, nullptr, nullptr), 0);
    method fn = nullptr;
    // On a null object the three calls answer as they do for an unknown command: -1, null and 0.
    EXPECT_EQ(object_getcommand(nullptr, gensym("run"), &fn), -1);
    EXPECT_EQ(object_handlecommand(nullptr, gensym("run"), 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(object_commandenabled(nullptr, gensym("run")), 0);
}

} // namespace KIV_TEST_UNIT
