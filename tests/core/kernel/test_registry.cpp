/*
 * Exercises the object registry: naming objects inside a namespace, attaching observers to them,
 * sending notifications and ending registrations by unregistering or freeing. A typical test makes
 * probe objects with numeric ids, drives the registry calls, then reads back which messages each
 * observer noted and which ids were freed. Those records and the notify hook are global, so the
 * fixture resets them around each test. A registration counts its holders, and objects can be
 * freed by the registry itself, so the order of register, attach and free calls in each test
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/kernel/obex_probe.h"

namespace KIV_TEST_UNIT {

using namespace obextest;

namespace {

// The fixture gives each test a fresh set of records and one common namespace, "regtest". Since
// the namespace is shared by the whole run, the tests pick distinct object names and free what
// they register.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        thingClass(Kind::Field);
        // Tests reuse small ids such as 1 and 2, so records of an earlier test must not carry over
        // into this one.
        resetNotes();
    }
    // A test that stops early at a failed ASSERT may leave its hook installed. Clearing it here
    // keeps the next test's notifications from running code that refers to the dead test's locals.
    void TearDown() override { notifyHook() = nullptr; }
    // gensym answers the same symbol for the same text, so a hook that cannot see this member can
    // still reach the namespace through gensym("regtest").
    symbol *ns = gensym("regtest");
};

// Tells whether an object with this id has been destroyed. It looks for the id rather than the
// pointer, because the pointer may be dangling by the time a test asks.
bool freed(long id)
{
    // Objects can be freed on another thread, so the list is read under the same lock that guards
    // the notes.
    std::lock_guard<std::mutex> g(noteLock());
    return std::find(freedIds().begin(), freedIds().end(), id) != freedIds().end();
}

TEST_F(Registry, RegisterFindUnregister)
{
    Thing *x = newThing();
    ASSERT_EQ(object_register(ns, gensym("alpha"), x), x);
    EXPECT_EQ(object_findregistered(ns, gensym("alpha")), x);
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("alpha")), nullptr) << "namespaces are separate";
    EXPECT_EQ(object_findregistered(ns, gensym("")), nullptr);
    symbol *gotNs = nullptr, *gotName = nullptr;
    // The reverse lookup answers 0 on success and fills both symbols; once the object is
    // unregistered it answers -1.
    ASSERT_EQ(object_findregisteredbyptr(&gotNs, &gotName, x), 0);
    EXPECT_EQ(gotNs, ns);
    EXPECT_EQ(gotName, gensym("alpha"));
    EXPECT_EQ(object_obex_registered_get(x), OBEX_FLAG_REGISTERED);
    EXPECT_NE(reg_object_namespace_lookup(ns), nullptr);
    EXPECT_EQ(reg_object_namespace_lookup(gensym("regtest_never_used")), nullptr);

    // The names come back as an array of n symbols that the caller owns, which is why it is
    // released with sysmem_freeptr. A namespace that was never used gives -1 instead of an empty
    // array.
    long n = 0;
    symbol **names = nullptr;
    ASSERT_EQ(object_register_getnames(ns, &n, &names), 0);
    EXPECT_NE(std::find(names, names + n, gensym("alpha")), names + n);
    sysmem_freeptr(names);
    EXPECT_EQ(object_register_getnames(gensym("regtest_never_used"), &n, &names), -1);

    // Unregistering ends the name but leaves x alive, so the same object can be registered again
    // further down.
    EXPECT_EQ(object_unregister(x), 0);
    EXPECT_EQ(object_findregistered(ns, gensym("alpha")), nullptr);
    EXPECT_EQ(object_findregisteredbyptr(&gotNs, &gotName, x), -1);
    EXPECT_EQ(object_obex_registered_get(x), 0);
    // Unregistering an object that has no registration counts as success, so callers need not
    // check first.
    EXPECT_EQ(object_unregister(x), 0) << "never registered";

    // A null namespace is "nobox".
    ASSERT_EQ(object_register(nullptr, gensym("regtest_beta"), x), x);
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("regtest_beta")), x);
    object_free(x);
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("regtest_beta")), nullptr) << "freeing unregisters";
}

// Two holders of one registration: the second object of the same class is
// freed and the first answered; it goes only when both let go, and its
// observers hear "willfree" and "free" once, at the very end.
TEST_F(Registry, SharedRegistrationNeedsEveryHolderToLetGo)
{
    Thing *x = newThing(Kind::Field, 1);
    Thing *y = newThing(Kind::Field, 2);
    Thing *watcher = newThing(Kind::Field, 3);
    ASSERT_EQ(object_register(ns, gensym("shared"), x), x);
    // The answer is x, not the object passed in. The registry has consumed y, so y must not be
    // used after this call, and x now has two holders.
    EXPECT_EQ(object_register(ns, gensym("shared"), y), x);
    EXPECT_TRUE(freed(2));
    ASSERT_EQ(object_attach(ns, gensym("shared"), watcher), x);

    // With two holders, the first free only gives up one of them: x stays alive, findable and
    // silent towards its observers.
    object_free(x);
    EXPECT_FALSE(freed(1));
    EXPECT_TRUE(msgsFor(watcher).empty()) << "nothing said while a holder remains";
    EXPECT_EQ(object_findregistered(ns, gensym("shared")), x);

    // The second free drops the holder count from one to zero, which is when the observers are
    // told and the memory goes.
    object_free(x);
    EXPECT_TRUE(freed(1));
    EXPECT_EQ(msgsFor(watcher), (std::vector<std::string>{"willfree", "free"}));
    // x is already freed here; only its address is compared, it is not dereferenced.
    for (const Note &n : notesFor(watcher)) {
        EXPECT_EQ(n.sender, x);
        EXPECT_EQ(n.name, "shared");
    }
    EXPECT_EQ(object_findregistered(ns, gensym("shared")), nullptr);
    object_free(watcher);
}

// An object every patcher watches (the defaults) has as many clients as
// there are patchers: attaching and detaching each one stays cheap however
// many there are (a fixed table and a count by walking it made a load of
// 100,000 patchers take minutes). The bound is on this thread's processor
// time, which other work on a loaded machine does not stretch.
TEST_F(Registry, ManyClientsAttachAndDetachInLinearTime)
{
    // The watched object has id 1 and the clients take ids from 10 upwards, so the ids do not
    // overlap.
    Thing *x = newThing(Kind::Field, 1);
    ASSERT_EQ(object_register(ns, gensym("watched"), x), x);
    std::vector<Thing *> clients;
    for (long i = 0; i < 100000; i++)
        clients.push_back(newThing(Kind::Field, 10 + i));
    // Reads the calling thread's processor time as seconds, for example 2 s and 500,000,000 ns as
    // 2.5.
    const auto cpuSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    // The clock starts after the clients are made, so only the attach and detach calls are
    // measured.
    const double start = cpuSeconds();
    for (Thing *c : clients)
        ASSERT_EQ(object_attach(ns, gensym("watched"), c), x);
    for (Thing *c : clients)
        ASSERT_EQ(object_detach(ns, gensym("watched"), c), KERNEL_ERR_NONE);
    // That is 200,000 calls in under 3 seconds, or 15 microseconds each on average. A walk over
    // the whole client list in each call would go far beyond it.
    EXPECT_LT(cpuSeconds() - start, 3.0);
    // Still told, once each, after the table was remade.
    ASSERT_EQ(object_attach(ns, gensym("watched"), clients[0]), x);
    object_free(x);
    EXPECT_EQ(msgsFor(clients[0]), (std::vector<std::string>{"willfree", "free"}));
    // The clients outlive x on purpose: the server going first has to leave them valid and free of
    // links to it.
    for (Thing *c : clients)
        object_free(c);
}

// Registering y under x's name makes two holders, and each unregister gives up one. The answer -1
// means that a holder remains and the name still stands; 0 means that the registration is gone.
TEST_F(Registry, UnregisterCountsHolders)
{
    Thing *x = newThing(Kind::Field, 1);
    Thing *y = newThing(Kind::Field, 2);
    object_register(ns, gensym("counted"), x);
    object_register(ns, gensym("counted"), y);
    EXPECT_EQ(object_unregister(x), -1);
    EXPECT_EQ(object_findregistered(ns, gensym("counted")), x);
    EXPECT_EQ(object_unregister(x), 0);
    EXPECT_EQ(object_findregistered(ns, gensym("counted")), nullptr);
    // Dropping the last holder by unregistering does not destroy the object, unlike dropping it
    // with object_free. The owner still has to free it.
    EXPECT_FALSE(freed(1));
    object_free(x);
    EXPECT_TRUE(freed(1));
}

TEST_F(Registry, OtherClassUnderATakenNameIsFreed)
{
    Thing *x = newThing(Kind::Field, 1);
    Thing *z = newThing(Kind::Other, 2);
    object_register(ns, gensym("taken"), x);
    // A clash between classes cannot be merged into one shared object, so the answer is null. The
    // newcomer is freed all the same, so a caller must not free z after this null.
    EXPECT_EQ(object_register(ns, gensym("taken"), z), nullptr);
    EXPECT_TRUE(freed(2));
    EXPECT_EQ(object_findregistered(ns, gensym("taken")), x);
    // The refused registration adds no holder to x, so a single free is enough.
    object_free(x);
}

TEST_F(Registry, RefusedRegistrationsAnswerNull)
{
    // An object that can carry no obex could never be unregistered.
    Thing *n = newThing(Kind::None, 1);
    // Collects the messages posted while it is in scope, so the text of a refusal can be checked.
    kivtest::PostCapture cap;
    EXPECT_EQ(object_register(ns, gensym("noobex"), n), nullptr);
    EXPECT_EQ(object_findregistered(ns, gensym("noobex")), nullptr);
    EXPECT_NE(cap.log().find("trying to register object, but no obex pointer"), std::string::npos);
    // Here the refused object is still the caller's to free, unlike the object refused for a class
    // clash.
    object_free(n);

    Thing *x = newThing();
    object_register(ns, gensym("here"), x);
    // Drops the message of the first refusal, so the line count below covers just the next call.
    cap.clear();
    // An object holds one registration at a time. A new name within the same namespace is a rename
    // and is accepted, but a second namespace is refused with a message that names both.
    EXPECT_EQ(object_register(gensym("regtest_elsewhere"), gensym("here"), x), nullptr);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text,
              "object_register: object already registered in regtest, cannot reregister in regtest_elsewhere");
    EXPECT_EQ(object_register(gensym(""), gensym("x"), x), nullptr) << "the empty symbol names no namespace";
    EXPECT_EQ(object_register(ns, gensym("here"), nullptr), nullptr);
    object_free(x);
}

// Registering an object again in its own namespace under a new name moves it. Its observers hear
// "free" without "willfree", because the old registration ends while the object itself lives on.
TEST_F(Registry, RenamingEndsTheFirstRegistration)
{
    Thing *x = newThing(Kind::Field, 1);
    Thing *w = newThing(Kind::Field, 2);
    object_register(ns, gensym("first"), x);
    object_attach(ns, gensym("first"), w);
    ASSERT_EQ(object_register(ns, gensym("second"), x), x);
    EXPECT_EQ(msgsFor(w), std::vector<std::string>{"free"});
    EXPECT_EQ(object_findregistered(ns, gensym("first")), nullptr);
    EXPECT_EQ(object_findregistered(ns, gensym("second")), x);
    // Clears the "free" just recorded, so that anything found for w below would have to come from
    // the ping.
    resetNotes();
    object_notify(x, gensym("ping"), nullptr);
    EXPECT_TRUE(msgsFor(w).empty()) << "observers of the old name are forgotten";
    object_free(x);
    // The rename replaced the registration and did not add a holder. Had it counted as two, this
    // single free would have left x alive.
    EXPECT_TRUE(freed(1)) << "one free still ends it";
    object_free(w);
}

TEST_F(Registry, UniqueNamesAreReused)
{
    Thing *x = newThing();
    // A null name asks the registry to make one up. The reverse lookup is how the caller learns
    // which name it got.
    ASSERT_EQ(object_register(ns, nullptr, x), x);
    symbol *first = nullptr, *got = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&got, &first, x), 0);
    EXPECT_TRUE(symbol_is_unique(first));
    EXPECT_EQ(first->name[0], 'u');
    ASSERT_EQ(object_unregister(x), 0);
    // The pool hands names out again once it holds enough of them.
    bool reused = false;
    // Each round takes a generated name and gives it back, so that the pool fills. The loop ends
    // as soon as the first name returns, and the limit of 12000 makes a pool that never reuses
    // names fail instead of running forever.
    for (int i = 0; i < 12000 && !reused; i++) {
        ASSERT_EQ(object_register(ns, nullptr, x), x);
        symbol *name = nullptr;
        object_findregisteredbyptr(&got, &name, x);
        reused = name == first;
        // The name must go back in each round; without this the next registration would be a
        // rename of a registered object.
        ASSERT_EQ(object_unregister(x), 0);
    }
    EXPECT_TRUE(reused);
    object_free(x);
}

TEST_F(Registry, RegisterUniqueAddsACounter)
{
    // Unique registration needs an existing namespace: a first plain
    // registration makes it.
    Thing *seed = newThing();
    ASSERT_EQ(object_register(ns, gensym("regtest_seed"), seed), seed);
    // The seed is kept in the same list, so the final loop frees it together with the rest.
    std::vector<Thing *> things{seed};
    // The first "dup" finds the name free and gets it unchanged. The second gets counter 1 and the
    // third counter 2.
    const char *expected[] = {"dup", "dup[1]", "dup[2]"};
    for (const char *e : expected) {
        Thing *x = newThing();
        things.push_back(x);
        EXPECT_EQ(object_register_unique(ns, gensym("dup"), x), gensym(e));
        EXPECT_EQ(object_findregistered(ns, gensym(e)), x);
    }
    Thing *x = newThing();
    things.push_back(x);
    // A counter already in the requested name is replaced, not extended. "dup[1]" is treated as
    // "dup", and with 1 and 2 taken the answer is "dup[3]" rather than "dup[1][1]".
    EXPECT_EQ(object_register_unique(ns, gensym("dup[1]"), x), gensym("dup[3]"));
    // Null does not stand for "nobox" here, as it does in object_register.
    EXPECT_EQ(object_register_unique(nullptr, gensym("dup"), x), nullptr);
    EXPECT_EQ(object_register_unique(gensym("regtest_none"), gensym("dup"), x), nullptr);
    for (Thing *t : things)
        object_free(t);
    EXPECT_EQ(object_findregistered(ns, gensym("dup[2]")), nullptr);
}

TEST_F(Registry, AttachDetachAndNotify)
{
    Thing *x = newThing();
    Thing *c = newThing();
    object_register(ns, gensym("server"), x);
    EXPECT_EQ(object_attach(ns, gensym("server"), c), x);
    EXPECT_EQ(object_attach(ns, gensym("server"), c), x) << "attached twice, stored once";
    // The client's own record counts the servers it is attached to. The second attach did not
    // raise it, so one detach is enough to undo both.
    EXPECT_EQ(object_obex_record(c)->servercount, 1);
    int data = 0;
    EXPECT_EQ(object_notify(x, gensym("changed"), &data), 0);
    std::vector<Note> n = notesFor(c);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].name, "server");
    EXPECT_EQ(n[0].msg, "changed");
    EXPECT_EQ(n[0].sender, x);
    // The data pointer reaches the client as it was given, so what it points to must stay valid
    // while the notification runs.
    EXPECT_EQ(n[0].data, &data);
    // The flag follows the client table: it is set while somebody is attached and cleared when the
    // last client detaches.
    EXPECT_TRUE(object_obex_flags_get(x) & OBEX_FLAG_HAS_CLIENTS);

    EXPECT_EQ(object_detach(ns, gensym("server"), c), 0);
    EXPECT_FALSE(object_obex_flags_get(x) & OBEX_FLAG_HAS_CLIENTS);
    EXPECT_EQ(object_obex_record(c)->servercount, 0);
    EXPECT_EQ(object_detach(ns, gensym("server"), c), 0) << "not attached: nothing to do";
    // A registered name without a link to c answers 0, but a name that nobody registered is an
    // error and answers -1.
    EXPECT_EQ(object_detach(ns, gensym("nobody"), c), -1);
    EXPECT_EQ(object_attach(ns, gensym("nobody"), c), nullptr);
    EXPECT_EQ(object_attach(ns, gensym("server"), nullptr), nullptr);
    resetNotes();
    object_notify(x, gensym("changed"), nullptr);
    EXPECT_TRUE(notesFor(c).empty());

    // Attached to itself: it hears its own notifications.
    EXPECT_EQ(object_attach(ns, gensym("server"), x), x);
    object_notify(x, gensym("self"), nullptr);
    EXPECT_EQ(msgsFor(x), std::vector<std::string>{"self"});
    // Ends the self-attachment, so x is not its own client for the remaining steps.
    EXPECT_EQ(object_detach(ns, gensym("server"), x), 0);

    // An object nobody observes; an invalid sender.
    Thing *lonely = newThing();
    EXPECT_EQ(object_notify(lonely, gensym("x"), nullptr), 0);
    EXPECT_EQ(object_notify(nullptr, gensym("x"), nullptr), -1);
    // A zeroed object is not null but was not made by the class system, so it must be recognised
    // as invalid before it is used as a sender.
    t_object fake{};
    EXPECT_EQ(object_notify(&fake, gensym("x"), nullptr), -1);
    // Delivers straight to the given client without asking the client table: c was detached above
    // and still hears "only".
    EXPECT_EQ(object_notify_specific(x, gensym("only"), nullptr, c), 0);
    EXPECT_EQ(msgsFor(c), std::vector<std::string>{"only"});
    object_free(lonely);
    object_free(c);
    object_free(x);
}

TEST_F(Registry, ServersListGrowsAndShrinks)
{
    // The client c watches three servers at once, so the list kept on the client's side is tested
    // here rather than the server's table.
    Thing *a = newThing(), *b = newThing(), *d = newThing();
    Thing *c = newThing();
    object_register(ns, gensym("sa"), a);
    object_register(ns, gensym("sb"), b);
    object_register(ns, gensym("sd"), d);
    for (const char *s : {"sa", "sb", "sd"})
        object_attach(ns, gensym(s), c);
    // The record is fetched once and read again after each change, which relies on it staying in
    // place for as long as c lives.
    t_obexrecord *r = object_obex_record(c);
    EXPECT_EQ(r->servercount, 3);
    object_detach(ns, gensym("sb"), c);
    object_detach(ns, gensym("sa"), c);
    EXPECT_EQ(r->servercount, 1);
    // The servers field has two forms. With several servers it leads to a list, but with one it
    // points at that server directly, so code reading it must look at servercount first.
    EXPECT_EQ(r->servers, &d->ob) << "a list down to one server becomes that server";
    object_free(a);
    object_free(b);
    // The servers a and b were detached before they were freed. Only d is still linked, so this
    // free takes the count from one to zero.
    object_free(d);
    EXPECT_EQ(r->servercount, 0) << "a server that goes leaves its clients' lists";
    object_free(c);
}

TEST_F(Registry, FreedClientIsDetached)
{
    Thing *x = newThing();
    Thing *c = newThing(Kind::Field, 5);
    object_register(ns, gensym("keeps"), x);
    object_attach(ns, gensym("keeps"), c);
    // Links the same pair a second time by pointer. The client comes first in this call and the
    // server second.
    object_attach_byptr(c, x);
    object_free(c);
    resetNotes();
    object_notify(x, gensym("after"), nullptr);
    // The whole record is checked, not just c's part, since c is gone and nobody else watches x.
    EXPECT_TRUE(notes().empty());
    EXPECT_FALSE(object_obex_flags_get(x) & OBEX_FLAG_HAS_CLIENTS);
    object_free(x);
}

TEST_F(Registry, AttachByPointer)
{
    Thing *x = newThing(), *c = newThing();
    kivtest::PostCapture cap;
    // Attaching by pointer still needs the server to be registered. Otherwise nothing is linked
    // and one message is posted, with the class name appearing twice because both objects have the
    // same class.
    EXPECT_EQ(object_attach_byptr(c, x), -1);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "object_attach_byptr: obextest_field is not registered. trying to attach obextest_field");
    EXPECT_EQ(object_detach_byptr(c, x), -1);

    // This variant first registers the unregistered server under a generated name in the given
    // namespace, then attaches, so no name has to be agreed beforehand.
    EXPECT_EQ(object_attach_byptr_register(c, x, ns), 0);
    symbol *gotNs = nullptr, *name = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&gotNs, &name, x), 0);
    EXPECT_EQ(gotNs, ns);
    EXPECT_TRUE(symbol_is_unique(name));
    object_notify(x, gensym("hello"), nullptr);
    EXPECT_EQ(msgsFor(c), std::vector<std::string>{"hello"});
    EXPECT_EQ(object_detach_byptr(c, x), 0);
    EXPECT_EQ(object_obex_record(c)->servercount, 0);
    object_free(x);
    object_free(c);
}

TEST_F(Registry, SubscribersWaitForTheirName)
{
    Thing *any = newThing(), *picky = newThing(), *wrong = newThing();
    // A null class accepts an object of whatever class takes the name. The null answer means that
    // the subscription waits, not that it failed.
    EXPECT_EQ(object_subscribe(ns, gensym("later"), nullptr, any), nullptr);
    EXPECT_EQ(object_subscribe(ns, gensym("later"), gensym("obextest_field"), picky), nullptr);
    EXPECT_EQ(object_subscribe(ns, gensym("later"), gensym("obextest_other"), wrong), nullptr);
    EXPECT_EQ(object_subscribe(ns, gensym("later"), nullptr, any), nullptr) << "already subscribed";

    Thing *x = newThing();
    // Registering the name settles the waiting subscriptions. Although any subscribed twice, it is
    // told once.
    ASSERT_EQ(object_register(ns, gensym("later"), x), x);
    EXPECT_EQ(msgsFor(any), std::vector<std::string>{"subscribe_attach"});
    EXPECT_EQ(msgsFor(picky), std::vector<std::string>{"subscribe_attach"});
    EXPECT_TRUE(msgsFor(wrong).empty()) << "class filter keeps it out";
    // The notification carries the newly registered object as its data, so a subscriber can get at
    // it without a lookup.
    EXPECT_EQ(notesFor(any)[0].data, x);

    // Subscribing to a name that is registered attaches now and tells only
    // the new subscriber.
    resetNotes();
    Thing *late = newThing();
    EXPECT_EQ(object_subscribe(ns, gensym("later"), nullptr, late), x);
    EXPECT_EQ(msgsFor(late), std::vector<std::string>{"subscribe_attach"});
    EXPECT_TRUE(msgsFor(any).empty());

    // Unsubscribing also cuts the attachment that the subscription made, which is why "tick" below
    // reaches picky but not any. Doing it twice answers -1.
    EXPECT_EQ(object_unsubscribe(ns, gensym("later"), nullptr, any), 0);
    EXPECT_EQ(object_unsubscribe(ns, gensym("later"), nullptr, any), -1);
    resetNotes();
    object_notify(x, gensym("tick"), nullptr);
    EXPECT_TRUE(msgsFor(any).empty());
    EXPECT_EQ(msgsFor(picky), std::vector<std::string>{"tick"});

    // A subscriber freed without unsubscribing is forgotten.
    object_free(wrong);
    object_free(x);
    // The name is taken once more after wrong was freed and x is gone. A subscription still
    // pointing at wrong would be used by this registration.
    Thing *again = newThing(Kind::Other);
    resetNotes();
    EXPECT_EQ(object_register(ns, gensym("later"), again), again);
    for (Thing *t : {any, picky, late})
        object_free(t);
    object_free(again);
}

// Notices nobody hears take a short way; an observer or self-hearing set
// between them hears every later one, and only those.
TEST_F(Registry, ObserversAddedBetweenUnheardNoticesHearEveryLaterOne)
{
    Thing *x = newThing();
    Thing *c = newThing();
    object_register(ns, gensym("quiet"), x);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(object_notify(x, gensym("unheard"), nullptr), 0);
    EXPECT_TRUE(notesFor(c).empty());
    EXPECT_TRUE(notesFor(x).empty());

    ASSERT_EQ(object_attach(ns, gensym("quiet"), c), x);
    int data = 0;
    object_notify(x, gensym("first"), &data);
    object_notify(x, gensym("second"), nullptr);
    EXPECT_EQ(msgsFor(c), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(notesFor(c)[0].data, &data);

    // From here x hears its own notifications without being attached to itself, alongside its
    // client c.
    object_obex_autostimulate_set(x, 1);
    object_notify(x, gensym("third"), nullptr);
    EXPECT_EQ(msgsFor(x), std::vector<std::string>{"third"});
    // Adding up first, second and third gives three; c's count must stay there once it is
    // detached.
    EXPECT_EQ(msgsFor(c).size(), 3u);

    object_detach(ns, gensym("quiet"), c);
    // Hearing itself alone, x is told under its name while it has one.
    object_notify(x, gensym("fourth"), &data);
    ASSERT_EQ(msgsFor(x), (std::vector<std::string>{"third", "fourth"}));
    // Index 1 is "fourth", the second message x heard; index 0 was "third".
    EXPECT_EQ(notesFor(x)[1].name, "quiet");
    EXPECT_EQ(notesFor(x)[1].sender, x);
    EXPECT_EQ(notesFor(x)[1].data, &data);
    object_unregister(x); // tells x "free"
    object_notify(x, gensym("fifth"), nullptr);
    ASSERT_EQ(msgsFor(x), (std::vector<std::string>{"third", "fourth", "free", "fifth"}));
    // Index 3 is "fifth", sent after the registration ended. The message still arrives, but
    // without a name to go with it.
    EXPECT_EQ(notesFor(x)[3].name, "");
    EXPECT_EQ(msgsFor(c).size(), 3u);
    object_obex_autostimulate_set(x, 0);
    object_notify(x, gensym("unheard"), nullptr);
    EXPECT_EQ(msgsFor(c).size(), 3u);
    // Four messages were there before self-hearing was switched off, and the last notice adds
    // none.
    EXPECT_EQ(msgsFor(x).size(), 4u);
    object_free(c);
    object_free(x);
}

// A box-class object's notifications also reach its box's observers; a
// user-interface object's do not.
TEST_F(Registry, BoxObserversHearTheirObject)
{
    const struct {
        Kind kind;
        bool forwarded;
    } cases[] = {{Kind::Box, true}, {Kind::Ui, false}, {Kind::Field, false}};
    for (const auto &c : cases) {
        // The three cases reuse the same names, so both the records and the objects of one case
        // must be gone before the next begins.
        resetNotes();
        Thing *box = newThing();
        Thing *w = newThing();
        object_register(ns, gensym("thebox"), box);
        object_attach(ns, gensym("thebox"), w);
        Thing *inner = newThing(c.kind);
        // Storing the box under "#B" is what ties inner to it. The link is set for all three
        // kinds, so a difference in the result comes from the class.
        object_obex_store(inner, gensym("#B"), &box->ob);
        object_notify(inner, gensym("changed"), nullptr);
        EXPECT_EQ(msgsFor(w).size(), c.forwarded ? 1u : 0u) << int(c.kind);
        if (c.forwarded) {
            // The observers see the box as the sender, not the inner object that raised the
            // notification.
            EXPECT_EQ(notesFor(w)[0].sender, box);
        }
        // The inner object goes first because it still holds a pointer to the box.
        object_free(inner);
        object_free(w);
        object_free(box);
    }
}

// A client freed by another client's notify method is not called afterwards.
TEST_F(Registry, ClientFreedDuringNotificationIsSkipped)
{
    Thing *x = newThing();
    object_register(ns, gensym("busy"), x);
    std::vector<Thing *> clients;
    for (long i = 0; i < 6; i++) {
        clients.push_back(newThing(Kind::Field, 100 + i));
        object_attach(ns, gensym("busy"), clients.back());
    }
    // The hook below captures nothing, so it reaches the client list through this static pointer.
    static std::vector<Thing *> *victims;
    victims = &clients;
    notifyHook() = [](Thing *self, symbol *msg, void *) {
        if (msg != gensym("cull"))
            return;
        // The first of the six clients to run removes the other five: each is marked dead,
        // detached and its slot set to null. This changes the client table while the notification
        // is still walking it.
        for (Thing *&v : *victims)
            if (v && v != self) {
                v->dead = true; // the memory stays ours; the flag marks it freed
                object_detach_byptr(v, object_findregistered(gensym("regtest"), gensym("busy")));
                v = nullptr;
            }
    };
    // A copy is needed because the hook sets entries of clients to null, and the objects must
    // still be counted and freed afterwards.
    std::vector<Thing *> all = clients;
    object_notify(x, gensym("cull"), nullptr);
    notifyHook() = nullptr;
    long heard = 0;
    for (Thing *t : all)
        heard += long(msgsFor(t).size());
    EXPECT_EQ(heard, 1) << "only the first client ran; the others were gone";
    for (Thing *t : all) {
        // These objects were only marked as freed, so the mark is taken off before the real free.
        t->dead = false;
        object_free(t);
    }
    object_free(x);
}

// Registering, attaching and detaching on several threads while another
// thread notifies.
// A client freed while a notification to it is under way: on another
// thread its free waits for the notify to return; freed by its own notify
// it goes at once.
std::atomic<int> g_inNotify{0};
// Together with g_inNotify this forms a handshake: the hook reports that it is running, then spins
// until the test lets it return. Both are atomic because two threads use them, and global because
// the hook captures nothing.
std::atomic<bool> g_mayReturn{false};

TEST_F(Registry, AClientFreedDuringItsNotifyIsFreedAfterItOnAnotherThread)
{
    Thing *x = newThing(Kind::Field, 1);
    Thing *c = newThing(Kind::Field, 2);
    object_register(ns, gensym("held"), x);
    ASSERT_EQ(object_attach(ns, gensym("held"), c), x);
    g_inNotify = 0;
    g_mayReturn = false;
    notifyHook() = [](Thing *, symbol *msg, void *) {
        if (msg != gensym("beat"))
            return;
        g_inNotify = 1;
        while (!g_mayReturn)
            std::this_thread::yield();
    };
    std::thread notifier([&] { object_notify(x, gensym("beat"), nullptr); });
    // Waits until the other thread is really inside c's notify method; freeing earlier would test
    // an ordinary free.
    while (!g_inNotify)
        std::this_thread::yield();
    // This call must return without waiting for the notify. The notify ends only after g_mayReturn
    // is set two lines below on this same thread, so a blocking free would deadlock.
    object_free(c); // the owner lets go while the notify runs
    EXPECT_FALSE(freed(2)) << "not under a running notify";
    g_mayReturn = true;
    // The deferred free happens on the notifying thread, so its result can be checked only after
    // the join.
    notifier.join();
    EXPECT_TRUE(freed(2)) << "finished by the notifying thread";
    object_notify(x, gensym("after"), nullptr);
    // The one message is "beat"; "after" must not arrive. Only the address of c is used here.
    EXPECT_TRUE(msgsFor(c).size() == 1) << "detached once freed";

    // Freed by its own notify, on the notifying thread: at once.
    Thing *d = newThing(Kind::Field, 3);
    ASSERT_EQ(object_attach(ns, gensym("held"), d), x);
    notifyHook() = [](Thing *t, symbol *msg, void *) {
        if (msg == gensym("bye")) {
            object_free(t);
            // Checked inside the hook as well, to show that the free took effect within the call
            // and was not put off until the notification ended.
            EXPECT_TRUE(freed(3));
        }
    };
    object_notify(x, gensym("bye"), nullptr);
    EXPECT_TRUE(freed(3));
    notifyHook() = nullptr;
    object_free(x);
}

TEST_F(Registry, ConcurrentAttachAndNotify)
{
    Thing *x = newThing();
    object_register(ns, gensym("hub"), x);
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        while (!stop.load())
            object_notify(x, gensym("beat"), nullptr);
    });
    std::vector<std::thread> workers;
    // The thread number is copied into the lambda because the loop variable changes while the
    // workers run.
    for (int t = 0; t < 4; t++)
        workers.emplace_back([&, t] {
            char name[32];
            for (int i = 0; i < 200; i++) {
                Thing *c = newThing(Kind::Field, 1000 + t);
                object_attach(ns, gensym("hub"), c);
                // The thread number keeps the workers' names apart, and i % 8 makes each worker
                // come back to the same eight names, 25 times each over 200 rounds.
                std::snprintf(name, sizeof name, "hub_%d_%d", t, i % 8);
                Thing *r = newThing();
                void *got = object_register(ns, gensym(name), r);
                // If another object already held the name, r has been consumed and a holder was
                // added to got, so that holder is what must be released.
                if (got != r && got)
                    object_free(got);
                object_detach(ns, gensym("hub"), c);
                object_free(c);
                if (got == r)
                    object_free(r);
            }
        });
    for (auto &w : workers)
        w.join();
    // The notifier is stopped only after the workers have finished, so notifications overlap their
    // work to the end.
    stop = true;
    notifier.join();
    // Each attach was matched by a detach, so no client may be left in the table after the races.
    EXPECT_FALSE(object_obex_flags_get(x) & OBEX_FLAG_HAS_CLIENTS);
    object_free(x);
}

} // namespace

// Freeing skips the registry for an object that never had an obex; one that
// got its obex only when it was registered (after it was made) must still
// end its registration and tell its clients, wherever its class keeps it.
TEST_F(Registry, FreeEndsRegistrationMadeAfterCreation)
{
    for (Kind k : {Kind::Field, Kind::InletList}) {
        SCOPED_TRACE(k == Kind::Field ? "field" : "inlet list");
        Thing *plain = newThing(k, 1);
        EXPECT_EQ(object_unregister(plain), 0) << "never registered";
        object_free(plain);
        EXPECT_TRUE(freed(1));

        Thing *x = newThing(k, 2);
        Thing *c = newThing(Kind::Field, 3);
        resetNotes();
        // Each pass has a name of its own, so the second does not depend on how the first one
        // ended.
        symbol *name = gensym(k == Kind::Field ? "regtest_late_f" : "regtest_late_i");
        ASSERT_EQ(object_register(ns, name, x), x);
        // The registration itself has to give the object its obex. The free further down relies on
        // finding it to reach the registry.
        ASSERT_NE(object_obex_get(x), nullptr);
        ASSERT_EQ(object_attach(ns, name, c), x);
        object_free(x);
        EXPECT_TRUE(freed(2));
        EXPECT_EQ(object_findregistered(ns, name), nullptr);
        std::vector<std::string> got = msgsFor(c);
        // Searches for "free" instead of comparing the whole list, so other messages around it do
        // not matter.
        EXPECT_NE(std::find(got.begin(), got.end(), "free"), got.end()) << "the client hears the end";
        object_free(c);
    }
}

} // namespace KIV_TEST_UNIT
