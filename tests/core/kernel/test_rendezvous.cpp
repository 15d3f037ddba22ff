// Named rendezvous: servers, clients chained through their own fields, and
// the calls the server makes on its clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivtest.h"
#include "kiv/obj.h"
#include "kiv/rendezvous.h"
#include "kiv/symbol.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

// A test object that can be a server or a client. The t_object must stay the first member, because
// the code casts freely between t_object pointers and Peer pointers.
struct Peer {
    t_object ob;
    const char *tag;
    // The link to the next client in the chain. The rendezvous code writes it through the address
    // that peer_next hands out.
    t_object *nextClient;
    symbol *leaveOn; // leaves this name when told "freeserver"
};

// Calls from all peers go into this one list, so it shows the order between clients as well as
// what each of them heard.
std::vector<std::string> g_calls;

// Gives the rendezvous code both the current link and the address of the field. It can then walk
// and relink the chain without knowing how a Peer is laid out.
t_object *peer_next(t_object *x, t_object ***where)
{
    auto *p = reinterpret_cast<Peer *>(x);
    *where = &p->nextClient;
    return p->nextClient;
}

// Turns a call into one line of text. Client "a" told "ping" by server "s2" with the argument "hi"
// becomes "a:ping<s2 hi"; a null server or argument leaves its part out. The argument must be a C
// string.
void record(t_object *x, const char *what, t_object *server, void *arg)
{
    auto *p = reinterpret_cast<Peer *>(x);
    std::string s = std::string(p->tag) + ":" + what;
    if (server)
        s += std::string("<") + reinterpret_cast<Peer *>(server)->tag;
    if (arg)
        s += std::string(" ") + static_cast<const char *>(arg);
    g_calls.push_back(s);
}

void peer_newserver(t_object *x, t_object *server, void *arg) { record(x, "new", server, arg); }
void peer_freeserver(t_object *x, t_object *server, void *arg)
{
    // The call is recorded before the peer leaves, so the list shows that it was reached even
    // though it removes itself from the chain during the walk.
    record(x, "free", server, arg);
    auto *p = reinterpret_cast<Peer *>(x);
    if (p->leaveOn)
        connection_delete(x, p->leaveOn);
}
void peer_ping(t_object *x, t_object *server, void *arg) { record(x, "ping", server, arg); }

// Classes made without methods serve as servers, which are not called back, and as mute clients
// that understand none of the messages.
t_class *makeClass(const char *name, bool withMethods)
{
    t_class *c = class_new(name, nullptr, nullptr, sizeof(Peer), nullptr, 0, 0);
    if (withMethods) {
        class_addmethod(c, reinterpret_cast<method>(peer_newserver), "newserver", A_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(peer_freeserver), "freeserver", A_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(peer_ping), "ping", A_CANT, 0);
    }
    return c;
}

class Rendezvous : public ::testing::Test {
protected:
    // The classes are registered once and shared by all tests of the suite, after obex_init has
    // run.
    static void SetUpTestSuite()
    {
        obex_init();
        s_server = makeClass("rdv_server", false);
        s_otherServer = makeClass("rdv_other_server", false);
        s_client = makeClass("rdv_client", true);
        s_mute = makeClass("rdv_mute", false);
    }
    void SetUp() override { g_calls.clear(); }
    // Frees the objects in the order they were made. A test must therefore not free what make()
    // gave it, or it would be freed twice.
    void TearDown() override
    {
        for (t_object *x : made)
            object_free(x);
    }
    // Only the tag is set. The other fields rely on object_alloc returning zeroed memory, since
    // peer_freeserver takes a non-null leaveOn as an order to leave.
    t_object *make(t_class *c, const char *tag)
    {
        auto *p = static_cast<Peer *>(object_alloc(c));
        p->tag = tag;
        made.push_back(&p->ob);
        return &p->ob;
    }
    // A fresh name per test, so records of other tests never interfere.
    symbol *name(const char *suffix = "")
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        return gensym((std::string("rdv_") + info->name() + suffix).c_str());
    }
    // The cast only satisfies the parameter type; record reads the text and does not change it.
    void ping(t_object *server, symbol *n, const char *arg = nullptr)
    {
        connection_send(server, n, gensym("ping"), const_cast<char *>(arg));
    }
    static t_class *s_server, *s_otherServer, *s_client, *s_mute;
    std::vector<t_object *> made;
};
t_class *Rendezvous::s_server, *Rendezvous::s_otherServer, *Rendezvous::s_client, *Rendezvous::s_mute;

TEST_F(Rendezvous, ClientFirstThenServerAndReplacement)
{
    symbol *n = name();
    t_object *a = make(s_client, "a"), *b = make(s_client, "b");
    // Null means that no server is there yet. The client is still kept, and is called when one
    // arrives.
    EXPECT_EQ(connection_client(a, n, gensym("rdv_server"), peer_next), nullptr);
    EXPECT_EQ(connection_client(b, n, gensym("rdv_server"), peer_next), nullptr);
    EXPECT_TRUE(g_calls.empty());

    t_object *s1 = make(s_server, "s1");
    connection_server(s1, n);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:new<s1", "b:new<s1"}));

    // A later client gets the server straight away and is told nothing.
    g_calls.clear();
    t_object *c = make(s_client, "c");
    // The server comes back as the return value, so a "newserver" call would only repeat it.
    EXPECT_EQ(connection_client(c, n, gensym("rdv_server"), peer_next), s1);
    EXPECT_TRUE(g_calls.empty());

    // A second server: every client hears "freeserver" (still about the old
    // server) and then "newserver".
    t_object *s2 = make(s_server, "s2");
    connection_server(s2, n);
    // The chain is walked twice: all clients let go of s1 before the first of them hears about s2.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:free<s1", "b:free<s1", "c:free<s1", "a:new<s2", "b:new<s2",
                                                 "c:new<s2"}));

    // Only the current server reaches the clients.
    g_calls.clear();
    // Sending checks that the caller is the current server, so the replaced s1 reaches nobody
    // although the name is still in use.
    ping(s1, n, "old");
    EXPECT_TRUE(g_calls.empty());
    ping(s2, n, "hi");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:ping<s2 hi", "b:ping<s2 hi", "c:ping<s2 hi"}));
}

TEST_F(Rendezvous, ServerOfAnotherClassRefusesTheClient)
{
    symbol *n = name();
    t_object *s = make(s_server, "s"), *a = make(s_client, "a"), *b = make(s_client, "b");
    connection_server(s, n);
    // The refusal has its own value, distinct from the null that means waiting for a server. The
    // refused client is not chained, so the ping below reaches only b.
    EXPECT_EQ(connection_client(a, n, gensym("rdv_other_server"), peer_next), CONNECTION_WRONG_SERVER);
    EXPECT_EQ(connection_client(b, n, gensym("rdv_server"), peer_next), s);
    ping(s, n);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b:ping<s"}));
}

TEST_F(Rendezvous, DeletingClientsKeepsTheRestInOrder)
{
    struct Case {
        const char *remove;
        std::vector<std::string> left;
    };
    // Covers removal at the head, in the middle and at the tail of the chain, and of an object
    // that is not in it.
    const Case cases[] = {
        {"a", {"b:ping<s", "c:ping<s"}},
        {"b", {"a:ping<s", "c:ping<s"}},
        {"c", {"a:ping<s", "b:ping<s"}},
        {"stranger", {"a:ping<s", "b:ping<s", "c:ping<s"}},
    };
    int i = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.remove);
        // The objects of earlier cases live until TearDown, so the case number gives each case a
        // rendezvous of its own.
        symbol *n = name(std::to_string(i++).c_str());
        t_object *s = make(s_server, "s");
        connection_server(s, n);
        t_object *peers[4] = {make(s_client, "a"), make(s_client, "b"), make(s_client, "c"),
                              make(s_client, "stranger")};
        // Only the first three join; the stranger stays outside, and deleting it must change
        // nothing.
        for (int j = 0; j < 3; j++)
            connection_client(peers[j], n, gensym("rdv_server"), peer_next);
        for (t_object *p : peers)
            if (std::string(reinterpret_cast<Peer *>(p)->tag) == k.remove)
                connection_delete(p, n);
        g_calls.clear();
        ping(s, n);
        EXPECT_EQ(g_calls, k.left);
    }
}

TEST_F(Rendezvous, RemovedClientCanRejoinWithoutClosingTheChain)
{
    symbol *n = name();
    t_object *s = make(s_server, "s"), *a = make(s_client, "a"), *b = make(s_client, "b"),
             *c = make(s_client, "c");
    connection_server(s, n);
    for (t_object *p : {a, b, c})
        connection_client(p, n, gensym("rdv_server"), peer_next);
    // With the chain a, b, c, the link in b still leads to c unless removal clears it. Adding b
    // again behind c would then make c lead to b and b to c, and the ping would not end.
    connection_delete(b, n);
    connection_client(b, n, gensym("rdv_server"), peer_next);
    // Joining twice does not chain it twice.
    connection_client(b, n, gensym("rdv_server"), peer_next);
    ping(s, n);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:ping<s", "c:ping<s", "b:ping<s"}));
}

TEST_F(Rendezvous, ServerLeavingAndRecordLifetime)
{
    symbol *n = name();
    // The record is bound to the symbol made of the name plus ".connect", so its thing field shows
    // whether the record exists.
    symbol *key = gensym((std::string(n->name) + ".connect").c_str());
    t_object *s = make(s_server, "s");

    // Server alone: deleting it frees the record and its binding.
    connection_server(s, n);
    ASSERT_NE(key->thing, nullptr);
    connection_delete(s, n);
    EXPECT_EQ(key->thing, nullptr);

    // A later client makes a new record; deleting a server that has clients
    // keeps the record for them.
    t_object *a = make(s_client, "a");
    EXPECT_EQ(connection_client(a, n, gensym("rdv_server"), peer_next), nullptr);
    ASSERT_NE(key->thing, nullptr);
    connection_server(s, n);
    g_calls.clear();
    // The remaining client hears "freeserver" and stays chained, which keeps the record alive for
    // the next server.
    connection_delete(s, n);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:free<s"}));
    EXPECT_NE(key->thing, nullptr);
    ping(s, n);
    // The departed server's ping adds nothing to the one "freeserver" call.
    EXPECT_EQ(g_calls.size(), 1u);

    t_object *s2 = make(s_server, "s2");
    g_calls.clear();
    connection_server(s2, n);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:new<s2"}));
    // Whoever leaves last frees the record. With the client gone first, deleting the server ends
    // it.
    connection_delete(a, n);
    connection_delete(s2, n);
    EXPECT_EQ(key->thing, nullptr);
}

TEST_F(Rendezvous, ClientWithoutTheMethodIsToldAndTheWalkGoesOn)
{
    symbol *n = name();
    t_object *s = make(s_server, "s"), *a = make(s_client, "a"), *m = make(s_mute, "m"),
             *c = make(s_client, "c");
    connection_server(s, n);
    for (t_object *p : {a, m, c})
        connection_client(p, n, gensym("rdv_server"), peer_next);
    kivtest::PostCapture cap;
    ping(s, n);
    // The mute client sits in the middle, so c is reached only if the walk continues past the
    // missing method.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:ping<s", "c:ping<s"}));
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, 1);
    EXPECT_NE(cap.lines()[0].text.find("doesn't understand \"ping\""), std::string::npos);
}

TEST_F(Rendezvous, ClientLeavingDuringTheCallDoesNotStopTheWalk)
{
    symbol *n = name();
    t_object *s1 = make(s_server, "s1"), *a = make(s_client, "a"), *b = make(s_client, "b"),
             *c = make(s_client, "c");
    // Makes b delete itself from within its own "freeserver" call.
    reinterpret_cast<Peer *>(b)->leaveOn = n;
    connection_server(s1, n);
    for (t_object *p : {a, b, c})
        connection_client(p, n, gensym("rdv_server"), peer_next);
    g_calls.clear();
    connection_server(make(s_server, "s2"), n);
    // The walk must find c even though b has just been unlinked, so all three hear "freeserver".
    // In the second walk b is gone, and only a and c hear about s2.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:free<s1", "b:free<s1", "c:free<s1", "a:new<s2", "c:new<s2"}));
}

TEST_F(Rendezvous, KeyBoundToSomethingElseIsLeftAlone)
{
    symbol *n = name();
    symbol *key = gensym((std::string(n->name) + ".connect").c_str());
    t_object *other = make(s_mute, "other"), *s = make(s_server, "s"), *a = make(s_client, "a");
    // Occupies the key with an object that is not a rendezvous record. The calls below must
    // neither use it as one nor overwrite it.
    key->thing = other;
    kivtest::PostCapture cap;
    connection_server(s, n);
    EXPECT_EQ(connection_client(a, n, gensym("rdv_server"), peer_next), CONNECTION_WRONG_SERVER);
    connection_delete(s, n);
    EXPECT_EQ(key->thing, other);
    EXPECT_EQ(cap.lines().size(), 2u);
    // The binding is undone before TearDown frees the object, so the symbol does not keep a
    // pointer to freed memory.
    key->thing = nullptr;
}

TEST_F(Rendezvous, LongNamesAreCutBeforeTheSuffix)
{
    // The names differ only in their last character, well past the first 246. Cut there, both
    // become 246 times "q", and ".connect" brings the key to 254 characters.
    std::string base(246, 'q');
    base += ::testing::UnitTest::GetInstance()->current_test_info()->name();
    symbol *n1 = gensym((base + "1").c_str()), *n2 = gensym((base + "2").c_str());
    t_object *s = make(s_server, "s"), *a = make(s_client, "a");
    connection_server(s, n1);
    // Both names share their first 246 characters: one rendezvous.
    EXPECT_EQ(connection_client(a, n2, gensym("rdv_server"), peer_next), s);
    EXPECT_NE(gensym((std::string(246, 'q') + ".connect").c_str())->thing, nullptr);
    // The client joined through n2 but is removed through n1, which works because both lead to the
    // same record.
    connection_delete(a, n1);
    connection_delete(s, n1);
}

} // namespace

} // namespace KIV_TEST_UNIT
