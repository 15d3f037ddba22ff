// The object server in this process, driven by python3 clients and peers
// over TCP and the local socket; the main thread serves while they run.
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivremote/connection.h"
#include "kivremote/remote.h"
#include "remote_harness.h"
#include "kiv/atom.h"
#include "kiv/charset.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/kivapplication.h"
#include "kiv/kivdiag.h"
#include "kiv/kivremote.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "kivtest_text.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
using namespace remotetest;

namespace {

// Adds the quotes only. A quote or backslash inside s is not escaped, so it suits plain words like
// the ones used here.
std::string q(const std::string &s) { return "\"" + s + "\""; }

std::string privateTmp()
{
    // mkdtemp replaces the six X's in place, so templ holds the real folder name once it succeeds.
    // On failure it returns null and the result is an empty string, which SetUp asserts against.
    std::string templ = kivtest::tempHome() + "/tmp-XXXXXX";
    return mkdtemp(templ.data()) ? templ : std::string();
}

std::string localSocketPath(const char *name)
{
    // The buffer starts as an empty string, so a lookup that writes nothing gives an empty path
    // instead of garbage.
    char path[512] = "";
    kivremote_localsocketpath(name, path, sizeof path);
    return path;
}

std::string consoleOf(const kivtest::PostCapture &posts)
{
    // Every posted line gets its own line end, so a search in the joined text cannot match across
    // two posts by accident.
    std::string text;
    for (const std::string &line : posts.texts())
        text += line + "\n";
    return text;
}

std::string serializedDict()
{
    // These are the bytes of a dictionary with the single entry a = 1.
    // RoundTripsCreateLookUpCallAndFree expects exactly them as the content that follows the
    // "makedict" reply.
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 1);
    char **h = nullptr;
    dictionary_serializeblob(d, &h);
    // The length comes from the handle and not from a terminating zero, so zero bytes inside the
    // blob survive the copy. A null handle gives an empty string.
    std::string bytes(h ? *h : "", h ? sysmem_handlesize(h) : 0);
    if (h)
        sysmem_freehandle(h);
    object_free(d);
    return bytes;
}

// A server of this process, on TCP or on the local socket, in a private
// temporary folder.
class ServerTest : public ::testing::TestWithParam<bool> {
protected:
    // Runs once for this fixture and again for each fixture derived from it, so both calls have to
    // tolerate being repeated in one process.
    static void SetUpTestSuite()
    {
        initKernel();
        registerTestClasses();
    }
    void SetUp() override
    {
        // Every test gets a folder of its own. TMPDIR is set before the server is created, so
        // whatever looks it up from then on finds this folder and not that of an earlier test.
        tmp = privateTmp();
        ASSERT_FALSE(tmp.empty());
        setenv("TMPDIR", tmp.c_str(), 1);
        // ServerStart's tests point this global at strings of their own. TearDown puts the saved
        // pointer back, so it does not outlive them.
        savedCommandLine = g_kivapp_commandline;
        server = kivserver_new();
        ASSERT_NE(server, nullptr);
        // The parameter picks the transport: true starts the server without arguments, on the
        // local socket; false passes one atom, the TCP port.
        if (GetParam()) {
            ASSERT_EQ(kivserver_start(server, nullptr, 0, nullptr), 0);
            address = "unix:" + localSocketPath("kfl64_616");
        } else {
            // Another process may take a free port before the server does.
            long started = -1;
            std::string reasons;
            // Up to ten tries, each with a new pair of ports. The posts of the failed tries are
            // collected in reasons, so the assertion after the loop can tell why none of them
            // worked.
            for (int attempt = 0; attempt < 10 && started != 0; ++attempt) {
                // Two neighbouring ports are needed: the server listens on port, and the peer it
                // calls is expected on port + 1. With 7000, for example, kivserver_getremoteurl
                // names 7001.
                port = freePortPair();
                ASSERT_GT(port, 0) << "no free pair of ports";
                t_atom a;
                atom_setlong(&a, port);
                // A new capture for each try, so lines of an earlier try are not added to reasons
                // a second time.
                kivtest::PostCapture why;
                started = kivserver_start(server, nullptr, 1, &a);
                for (const std::string &line : why.texts())
                    reasons += line + "\n";
            }
            ASSERT_EQ(started, 0) << reasons;
            address = "tcp:" + std::to_string(port);
        }
    }
    void TearDown() override
    {
        // Asks for the current server instead of using the member, because a test may have freed
        // that one or started another. With no server left there is nothing to free.
        if (kivserver_current())
            object_free(kivserver_current());
        g_kivapp_commandline = savedCommandLine;
        // The trace switch belongs to the whole process; left on, it would add trace lines to the
        // log during later tests.
        __atomic_store_n(&g_kivremote_cpost_enable, char(0), __ATOMIC_RELAXED);
        // With an error code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }
    // Creates a test object; its id.
    std::string newTestObject()
    {
        // Gives the id as text, ready to be put into the next request, or an empty string if the
        // server did not answer with result 0.
        std::string reply = rawRequest(address, message("object_new_typed", q("nobox") + " " + q("kivremotetest")));
        // A message without content ends in a zero byte, CR and LF. Cutting these 3 bytes leaves a
        // prefix that ends in "0 ", and the id runs from there to the reply's zero byte: "... 0
        // 12" gives "12".
        const std::string head = message("object_new_typed_response", "0 ");
        if (reply.rfind(head.substr(0, head.size() - 3), 0) != 0)
            return "";
        return reply.substr(head.size() - 3, reply.find('\0') - (head.size() - 3));
    }

    // address is what the python clients are given, "tcp:" with the port or "unix:" with the
    // socket path. It is not the form that Kiv's own remote calls take.
    std::string tmp, address;
    // Stays 0 on the local socket, so a test that uses port + 1 makes sense only on TCP.
    int port = 0;
    // Set by SetUp. A test that frees the server itself leaves TearDown nothing to do, since that
    // goes by kivserver_current.
    t_object *server = nullptr;
    char *savedCommandLine = nullptr;
};

TEST_P(ServerTest, RoundTripsCreateLookUpCallAndFree)
{
    const std::string hello = "hello";
    const std::string dict = serializedDict();
    // The steps share one server and depend on their order. The first object gets id 1, is renamed
    // and freed, and a second free then fails. The next object gets id 2, not the freed 1, and the
    // later calls are addressed to it.
    struct Step {
        std::string request, reply;
    } steps[] = {
        {message("object_new_typed", q("nobox") + " " + q("remotekivpathsync") + " " + q("peer")),
         message("object_new_typed_response", "0 1")},
        {message("object_attr_getvalueof", "1 " + q("remoteobjid")),
         message("object_attr_getvalueof_response", "0 " + q("peer"))},
        {message("object_attr_setvalueof", "1 " + q("remoteobjid") + " " + q("other")),
         message("object_attr_setvalueof_response", "0")},
        {message("object_attr_getvalueof", "1 " + q("remoteobjid")),
         message("object_attr_getvalueof_response", "0 " + q("other"))},
        {message("object_free", "1"), message("object_free_response", "0")},
        {message("object_free", "1"), message("object_free_response", "-1")},
        // The id names nothing any more: -1 and a result without value.
        {message("object_method_typed", "1 " + q("getallpaths")),
         message("object_method_typed_response", "-1 <unknown>")},
        {message("object_new_typed", q("nobox") + " " + q("kivremotetest")),
         message("object_new_typed_response", "0 2")},
        {message("object_get", q("kivremote_unbound")), message("object_get_response", "-1 0")},
        {message("object_method_typed", "2 " + q("readcontent"), 0, &hello),
         message("object_method_typed_response", "0 " + q("hello"))},
        {message("object_method_typed", "2 " + q("makedict")),
         message("object_method_typed_response", "0 " + q("dictionary"), 0, &dict)},
        {message("object_new_typed", q("nobox") + " " + q("kivremote_noclass")),
         message("object_new_typed_response", "-1 0")},
        // Unknown requests are answered, so their connections are not held.
        {message("object_bogus", "1"), message("object_bogus_response", "-1")},
    };
    // The whole reply is compared byte by byte, including its end and any content, so a change in
    // framing fails here as well as a wrong result.
    for (const Step &s : steps)
        EXPECT_EQ(rawRequest(address, s.request), s.reply) << s.request;
}

TEST_P(ServerTest, FramingThroughTheServer)
{
    // The content case below calls object 1 by number, so this object has to be the first one made
    // by the new server.
    ASSERT_EQ(newTestObject(), "1");
    const std::string hello = "hello";
    std::string manyAtoms;
    // The loop includes its upper bound and so makes one atom more than allowed: with the limit at
    // 65,536 that is 65,537, the smallest count that must be refused.
    for (long i = 0; i <= KIVREMOTE_MAX_ATOMS; ++i)
        manyAtoms += "1 ";
    // The cases fall into two groups. Requests that can still be understood are answered, even
    // with text before "remote", without atoms, or with a selector that is cut to
    // KIVREMOTE_MAX_SELECTOR before "_response" is added. Where the line or its content length
    // cannot be trusted, the connection is closed without a reply.
    struct Case {
        const char *what;
        std::string request, reply; // empty reply: closed without one
    } cases[] = {
        {"text before remote", "xx remote message object_get " + q("nothing") + std::string(1, '\0') + "\r\n",
         message("object_get_response", "-1 0")},
        {"no message: the content is still consumed", "remote content-length 3 mesage object_get\r\nabc\r\n", ""},
        {"flags", message("object_get", q("nothing"), 6), message("object_get_response", "-1 0")},
        {"flags without a blank", "remote flags 6message object_get\r\n", ""},
        {"content and its CR LF", message("object_method_typed", "1 " + q("readcontent"), 0, &hello),
         message("object_method_typed_response", "0 " + q("hello"))},
        {"a 2,100-character selector", message(std::string(2100, 's')),
         message(std::string(KIVREMOTE_MAX_SELECTOR, 's') + "_response", "-1")},
        {"no atoms", "remote message object_get\r\n", message("object_get_response", "-1 0")},
        {"peer closes after ab", "ab", ""},
        {"content-length -5", "remote content-length -5 message object_get\r\n", ""},
        {"content-length 99999999999", "remote content-length 99999999999 message object_get\r\n", ""},
        {"content shorter than announced", "remote content-length 10 message object_get\r\nabc", ""},
        {"65,537 atoms", message("object_get", manyAtoms), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rawRequest(address, c.request), c.reply) << c.what;
}

// Reads the resident size from the line "VmRSS:   5120 kB". The label has 6 characters, and atol
// skips the blanks and stops before the unit, giving 5120. Without such a line the result is 0.
long residentKb()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

TEST_P(ServerTest, OversizedAndLingeringClientsAreDropped)
{
    // 10 MB without a line end: closed at the line cap, nothing kept.
    const std::string flood(10 * 1024 * 1024, 'x');
    // Measured after flood has been built, so the test's own 10 MB is already counted and only
    // what the server keeps can add to it. Unused in sanitizer builds, where the comparison is
    // left out.
    [[maybe_unused]] const long before = residentKb();
    // A child process sends the flood while this process serves. Had the server kept it, memory
    // would have grown by 10,240 KB, well over the 8,192 KB allowed below.
    ChildResult r = runServing(peerCommand({"request", address}), flood);
    EXPECT_EQ(r.out, "");
#if !defined(KIV_SANITIZER_ADDRESS) && !defined(KIV_SANITIZER_THREAD)
    // (The sanitizers' shadow memory grows with any 10 MB the process touches.)
    EXPECT_LT(residentKb() - before, 8 * 1024) << "resident memory grew by more than 8 MB";
#endif
    // A client that never closes is let go a second after its reply.
    std::string err;
    // The extra argument makes the client stay connected after the reply; it then reports in err
    // how long the server took to close.
    EXPECT_EQ(rawRequest(address, message("object_get", q("nothing")), true, &err),
              message("object_get_response", "-1 0"));
    // "closed after " is 13 characters long, so the number of milliseconds starts right behind it.
    const long ms = std::atol(err.substr(err.find("closed after ") + 13).c_str());
    // The bounds leave room around the one second: a little under it for timer differences, and
    // well over it for a busy machine.
    EXPECT_GE(ms, 900) << err;
    EXPECT_LT(ms, 3000) << err;
}

TEST_P(ServerTest, ResultObjectsAreFreedOnlyWhenNobodyElseHoldsThem)
{
    const std::string id = newTestObject();
    ASSERT_FALSE(id.empty());
    // The counter is shared by the whole process, so frees from earlier tests have to be cleared
    // before counting.
    kivtest::countedFrees() = 0;
    // No "serializeblob": the result goes out as 0.
    EXPECT_EQ(rawRequest(address, message("object_method_typed", id + " " + q("fresh"))),
              message("object_method_typed_response", "0 0"));
    EXPECT_EQ(kivtest::countedFrees(), 1) << "a new object nobody holds is freed";
    EXPECT_EQ(rawRequest(address, message("object_method_typed", id + " " + q("registered"))),
              message("object_method_typed_response", "0 0"));
    EXPECT_EQ(rawRequest(address, message("object_method_typed", id + " " + q("self"))),
              message("object_method_typed_response", "0 0"));
    // Still 1 after two more calls, so neither of them freed its result.
    EXPECT_EQ(kivtest::countedFrees(), 1) << "a registered object and the served one stay";
    EXPECT_EQ(object_findregistered(CLASS_NOBOX, gensym("kivremotetest_reg")), registeredObject());
    // Setting and reading an attribute shows that the served object still works after it was
    // returned as its own result.
    EXPECT_EQ(rawRequest(address, message("object_attr_setvalueof", id + " " + q("value") + " 42")),
              message("object_attr_setvalueof_response", "0"));
    EXPECT_EQ(rawRequest(address, message("object_attr_getvalueof", id + " " + q("value"))),
              message("object_attr_getvalueof_response", "0 42"));
}

TEST_P(ServerTest, StoppingAnswersQueuedRequestsAndEndsTheirThreads)
{
    bool stopped = false;
    long stopResult = 1;
    const auto started = std::chrono::steady_clock::now();
    // The callback only waits until the request is queued and then stops the server. It never
    // serves the request itself, so the reply checked below has to come from the stop.
    ChildResult r = runWhile(peerCommand({"request", address}), message("object_get", q("nothing")), [&] {
        // The flag keeps the stop to a single call; a second one would overwrite stopResult with
        // -1.
        if (!stopped && kivserver_connectionspending() == 1) {
            stopped = true;
            stopResult = kivserver_stop(server);
        }
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(stopResult, 0);
    EXPECT_EQ(r.out, message("object_get_response", "-1 0"));
    // A connection thread left waiting for the main thread would hold the client, and with it this
    // test, well beyond the usual time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(kivserver_stop(server), -1) << "not listening any more";
    if (GetParam())
        EXPECT_FALSE(fs::exists(localSocketPath("kfl64_616"))) << "the socket file goes with the listener";
}

TEST_P(ServerTest, PeerAddressAndContentOutsideARequest)
{
    // This is the address of the peer to call, not of the server itself: the next port on TCP, or
    // the socket name with "_LS" on the local socket.
    const std::string expected = GetParam() ? "kfl64_616_LS" : "kivremote://127.0.0.1:" + std::to_string(port + 1);
    ASSERT_NE(kivserver_getremoteurl(), nullptr);
    EXPECT_EQ(std::string(kivserver_getremoteurl()->name), expected);
    // Both outputs start with something other than zero and null, so the checks show that the
    // failing call resets them. The address of length is just a handy non-null pointer.
    t_atom_long length = 5;
    char *content = reinterpret_cast<char *>(&length);
    EXPECT_EQ(kivserver_getcontent(&length, &content), -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(kivserver_getcontent(nullptr, &content), -1);
}

TEST_P(ServerTest, TraceLinesGoToTheSystemLogOnlyWhileSwitchedOn)
{
    // The same request is made with the trace off and then on, so the switch is the only
    // difference between the two logs.
    for (char on : {0, 1}) {
        __atomic_store_n(&g_kivremote_cpost_enable, on, __ATOMIC_RELAXED);
        kivtest::PostCapture cap;
        EXPECT_EQ(rawRequest(address, message("object_get", q("nothing"))), message("object_get_response", "-1 0"));
        const std::string log = cap.log();
        if (on) {
            EXPECT_NE(log.find("KIV ("), std::string::npos) << log;
            EXPECT_NE(log.find("kivserver_handleconnection: x="), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("KIV ("), std::string::npos) << log;
        }
    }
}

TEST_P(ServerTest, FlaggedMainThreadCallsToTheOwnServerFailAtOnce)
{
    // Here the server's own port is meant, not port + 1, so the calls come back to this process.
    const std::string own = GetParam() ? "kfl64_616" : "kivremote://127.0.0.1:" + std::to_string(port);
    t_object *made = remote_object_new_typed(own.c_str(), CLASS_NOBOX, gensym("kivremotetest"), 0, nullptr, 0, nullptr);
    ASSERT_NE(made, nullptr) << "served while the main thread waits for the reply";
    // The list is shared by all tests, so words recorded earlier are cleared before the comparison
    // at the end.
    recorded().clear();
    t_atom word;
    atom_setsym(&word, gensym("flagged"));
    {
        // The capture covers just the two flagged calls. A flagged request waits for the main
        // thread's next pass, which cannot come while that thread waits for the reply, so both
        // have to fail without waiting.
        kivtest::PostCapture posts;
        EXPECT_EQ(remote_object_method_typed_flags(made, gensym("record"), 1, &word, nullptr, 1, 0, nullptr), -1);
        EXPECT_EQ(remote_object_get_flags(own.c_str(), gensym("kiv"), 1, 0, nullptr), nullptr);
        EXPECT_NE(consoleOf(posts).find(own + " is this process's own server"), std::string::npos) << consoleOf(posts);
    }
    atom_setsym(&word, gensym("plain"));
    EXPECT_EQ(remote_object_method_typed(made, gensym("record"), 1, &word, nullptr, 0, nullptr), 0);
    // One more pass would deliver a flagged request if it had been queued after all, so "plain"
    // alone in the list shows that it was not.
    kivserver_serviceconnections(0);
    EXPECT_EQ(recorded(), std::vector<std::string>{"plain"}) << "the flagged call was never queued";
    object_free(made);
}

// Every ServerTest case runs twice, once on each transport; the generator turns the parameter into
// a readable test name.
INSTANTIATE_TEST_SUITE_P(Transports, ServerTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "LocalSocket" : "Tcp"; });

class ServerStart : public ServerTest {
protected:
    void SetUp() override
    {
        // The base fixture still provides the folder, the environment and the saved command line.
        // Its server is then freed, so that each test starts with none and decides itself how one
        // is started.
        ServerTest::SetUp();
        object_free(server);
        server = nullptr;
    }
};

TEST_P(ServerStart, StartAnswersZeroWhenListeningAndPostsWhyNot)
{
    // Nothing started yet: no server, and no "/sms" on the command line.
    g_kivapp_commandline = nullptr;
    EXPECT_EQ(kivserver_getremoteurl(), nullptr);
    // A port some other socket holds.
    const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the system picks a free one. getsockname then tells which, and
    // ntohs turns it from network order into the number passed to the server.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    socklen_t len = sizeof a;
    getsockname(blocker, reinterpret_cast<sockaddr *>(&a), &len);
    const int taken = ntohs(a.sin_port);
    t_object *s = kivserver_new();
    ASSERT_NE(s, nullptr);
    t_atom arg;
    atom_setlong(&arg, taken);
    kivtest::PostCapture cap;
    EXPECT_EQ(kivserver_start(s, nullptr, 1, &arg), -1);
    // The last posted line is the one checked; it has to name both the address and the reason.
    const std::string posted = cap.texts().empty() ? "" : cap.texts().back();
    EXPECT_NE(posted.find("127.0.0.1:" + std::to_string(taken)), std::string::npos) << posted;
    EXPECT_NE(posted.find("in use"), std::string::npos) << posted;
    close(blocker);
    // A server that failed to start is still the test's own object and has to be freed here.
    object_free(s);
}

TEST_P(ServerStart, CommandLineStartsTheServerForThePeerAddress)
{
    const int p = freePortPair();
    // A number after "/sms" means TCP, and the peer is then at the next port. A word that is no
    // number means the local socket. Without "/sms" no server is started, and the empty url stands
    // for a null result.
    struct Case {
        std::string commandline, url;
    } cases[] = {
        {"/sms " + std::to_string(p) + " /a/file.kivpat", "kivremote://127.0.0.1:" + std::to_string(p + 1)},
        {"-nogui /sms word", "kfl64_616_LS"},
        {"-nogui /a/file.kivpat", ""},
    };
    for (const Case &c : cases) {
        // The global takes a writable char pointer, so each case gets its own copy, which has to
        // live until the end of its pass.
        std::string line = c.commandline;
        g_kivapp_commandline = line.data();
        // Asking for the peer address is what starts the server; nothing else in this test does.
        t_symbol *url = kivserver_getremoteurl();
        EXPECT_EQ(url ? std::string(url->name) : "", c.url) << c.commandline;
        if (!c.url.empty()) {
            ASSERT_NE(kivserver_current(), nullptr);
            const std::string where = c.url == "kfl64_616_LS" ? localSocketPath("kfl64_616") : "";
            EXPECT_TRUE(waitListening(p, where, 2000)) << c.commandline;
            // The server has to go before the next case, which would otherwise find one running
            // and not look at its own command line.
            object_free(kivserver_current());
        }
        EXPECT_EQ(kivserver_current(), nullptr);
    }
    // The pointer still refers to the last case's string, which is gone by now.
    g_kivapp_commandline = nullptr;
}

// Kiv calls a python peer; the peer runs its own server (the next port).
class PeerTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        logPath = tmp + "/peer.log";
        // The base fixture runs first because the peer needs its results: it listens on the port
        // after the server's, logs into the private folder and gets the server's address for
        // calling back.
        peer = std::make_unique<Background>(
            peerCommand({"serve", "tcp:" + std::to_string(port + 1), logPath, address}));
        ASSERT_TRUE(waitListening(port + 1, "", 10000));
        peerAddress = kivserver_getremoteurl()->name;
    }
    void TearDown() override
    {
        // The peer goes first, while the server it may call and the folder with its log still
        // exist.
        peer.reset();
        ServerTest::TearDown();
    }
    // Reads the file anew on each call, so two calls can be compared to see what the peer received
    // in between.
    std::vector<std::string> peerLog() { return kivtest::lines(kivtest::readFile(logPath)); }
    std::string logPath, peerAddress;
    std::unique_ptr<Background> peer;
};

TEST_P(PeerTest, ClientCallsAndWhatTheyAnswer)
{
    const char *addr = peerAddress.c_str();
    // The peer answers these three names in ways that give no usable object, and each of them has
    // to come back as null.
    for (const char *name : {"missing", "badselector", "fewatoms"})
        EXPECT_EQ(remote_object_get(addr, gensym(name), 0, nullptr), nullptr) << name;
    EXPECT_EQ(remote_object_get("kivremote://127.0.0.1:1", gensym("thing"), 0, nullptr), nullptr) << "no peer";

    t_object *thing = remote_object_get(addr, gensym("thing"), 0, nullptr);
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(remoteobject_getid(thing), 7);
    t_atom arg;
    // The blank inside the symbol matters: it must be sent in quotes to arrive as one atom and not
    // two. The peer's log is searched for it at the end.
    atom_setsym(&arg, gensym("a b"));
    t_object *made = remote_object_new_typed(addr, CLASS_NOBOX, gensym("thing"), 1, &arg, 3, "abc");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(remoteobject_getid(made), 8);

    t_atom rv;
    t_atom five;
    atom_setlong(&five, 5);
    EXPECT_EQ(remote_object_method_typed(thing, gensym("echo"), 1, &five, &rv, 0, nullptr), 0);
    EXPECT_EQ(rv.a_type, A_LONG);
    EXPECT_EQ(atom_getlong(&rv), 5);
    EXPECT_EQ(remote_object_method_typed(thing, gensym("content"), 0, nullptr, &rv, 5, "hello"), 0);
    EXPECT_EQ(atom_getlong(&rv), 5) << "the content reached the peer";
    EXPECT_EQ(remote_object_method_typed(thing, gensym("content"), 0, nullptr, &rv, 0, nullptr), 0);
    EXPECT_EQ(atom_getlong(&rv), -1) << "no content sent";

    ASSERT_EQ(remote_object_method_typed(thing, gensym("dict"), 0, nullptr, &rv, 0, nullptr), 0);
    ASSERT_EQ(rv.a_type, A_OBJ);
    // An object result is built in this process and belongs to the caller, so the test frees it.
    auto *d = reinterpret_cast<t_dictionary *>(rv.a_w.w_obj);
    t_atom_long a = 0;
    EXPECT_EQ(dictionary_getlong(d, gensym("a"), &a), KERNEL_ERR_NONE);
    EXPECT_EQ(a, 1);
    object_free(d);
    // Only a nobox class that rebuilds itself from bytes is made.
    EXPECT_EQ(remote_object_method_typed(thing, gensym("foreign"), 0, nullptr, &rv, 0, nullptr), -1);
    EXPECT_EQ(rv.a_type, A_NOTHING);
    EXPECT_EQ(remote_object_method_typed(thing, gensym("emptyclass"), 0, nullptr, &rv, 0, nullptr), 0);
    EXPECT_EQ(rv.a_type, A_NOTHING);
    EXPECT_EQ(remote_object_method_typed(thing, gensym("unknown"), 0, nullptr, &rv, 0, nullptr), -1);

    // With av null the call allocates the atoms itself, and the caller frees them. The 9 in ac
    // shows that the count is really written.
    long ac = 9;
    t_atom *av = nullptr;
    EXPECT_EQ(remote_object_attr_getvalueof(thing, gensym("x"), &ac, &av, 0, nullptr), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getlong(&av[0]), 1);
    EXPECT_EQ(atom_getfloat(&av[1]), 2.5);
    EXPECT_EQ(std::string(atom_getsym(&av[2])->name), "a b");
    sysmem_freeptr(av);
    // ac is still 3 and av still the old pointer, so both checks show that an empty answer resets
    // them.
    EXPECT_EQ(remote_object_attr_getvalueof(thing, gensym("none"), &ac, &av, 0, nullptr), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(remote_object_attr_getvalueof(thing, gensym("x"), nullptr, &av, 0, nullptr), -1);
    EXPECT_EQ(remote_object_attr_setvalueof(thing, gensym("x"), 1, &five, 0, nullptr), 0);

    t_object *unbound = remoteobject_new(addr);
    EXPECT_EQ(remote_object_method_typed(unbound, gensym("echo"), 1, &five, &rv, 0, nullptr), -1);
    // Counted after the failed call, so the difference shows only what freeing the handles sends:
    // nothing for the unbound one, one object_free each for ids 7 and 8, in the order they are
    // freed.
    const size_t before = peerLog().size();
    object_free(unbound);
    EXPECT_EQ(peerLog().size(), before) << "an unbound handle sends nothing";
    object_free(thing);
    object_free(made);
    const std::vector<std::string> log = peerLog();
    ASSERT_EQ(log.size(), before + 2);
    EXPECT_EQ(log[before], "remote message object_free 7");
    EXPECT_EQ(log[before + 1], "remote message object_free 8");
    bool sawContent = false;
    // One matching line is enough. It shows the length of "abc" in front of the message and the
    // quoted "a b" behind the class name.
    for (const std::string &line : log)
        sawContent |= line.find("content-length 3 message object_new_typed \"nobox\" \"thing\" \"a b\"") !=
                      std::string::npos;
    EXPECT_TRUE(sawContent);
}

TEST_P(PeerTest, FlaggedCallbacksWaitForTheMainThreadsNextPass)
{
    // The "callback" call below passes no id, so the object has to have the number 1 that the peer
    // calls back.
    ASSERT_EQ(newTestObject(), "1");
    t_object *thing = remote_object_get(peerAddress.c_str(), gensym("thing"), 0, nullptr);
    ASSERT_NE(thing, nullptr);
    recorded().clear();
    t_atom rv;
    // The main thread waits for the reply here and meanwhile serves plain requests only; otherwise
    // the peer's plain call back and this call would wait for each other.
    EXPECT_EQ(remote_object_method_typed(thing, gensym("callback"), 0, nullptr, &rv, 0, nullptr), 0);
    EXPECT_EQ(recorded(), std::vector<std::string>{"plain"}) << "served during the call: flags 0 only";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each pass can deliver the flagged call, which may still be on its way. The deadline turns a
    // lost one into a failed comparison instead of an endless loop.
    while (recorded().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        kivserver_serviceconnections(0);
        usleep(1000);
    }
    EXPECT_EQ(recorded(), (std::vector<std::string>{"plain", "flagged"}));
    object_free(thing);
}

TEST_P(PeerTest, SearchPathObjectTellsThePeerOfANewFolder)
{
    // The object is given the name "peer", which it looks up at the python peer. That is the
    // object_get in the first log line, and its id 7 is used in the next two.
    ASSERT_EQ(rawRequest(address, message("object_new_typed", q("nobox") + " " + q("remotekivpathsync") + " " +
                                                                   q("peer"))),
              message("object_new_typed_response", "0 1"));
    const std::string folder = tmp + "/searched";
    fs::create_directories(folder);
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    ASSERT_EQ(path_frompathname(folder.c_str(), &id, file), 0);
    char name[MAX_PATH_CHARS] = "";
    // The log is compared with Kiv's own spelling of the folder, which can differ from the string
    // the folder was created with.
    ASSERT_EQ(path_topathname(id, nullptr, name), 0);
    path_addpath(id, 1, 0);
    path_removepath(id);
    EXPECT_EQ(rawRequest(address, message("object_free", "1")), message("object_free_response", "0"));
    const std::vector<std::string> log = peerLog();
    // Only the first three lines are fixed; anything the peer receives after them does not matter
    // here.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "remote message object_get \"peer\"");
    EXPECT_EQ(log[1], "remote message object_method_typed 7 \"addpath\" \"" + std::string(name) + "\" 1");
    EXPECT_EQ(log[2], "remote message object_method_typed 7 \"removepath\" \"" + std::string(name) + "\" 0");
}

// Kiv calls a python peer started on the fixture's transport (on the next
// port, or the local socket "kivremote_peer").
class OtherPeerTest : public ServerTest {
protected:
    void TearDown() override
    {
        peer.reset();
        ServerTest::TearDown();
    }
    // Starts the peer with the options; the address Kiv calls it at.
    std::string startPeer(const std::vector<std::string> &options)
    {
        // The earlier peer has to end first, because the new one listens at the same address.
        peer.reset();
        logPath = tmp + "/peer.log";
        // Without this, lines logged for an earlier peer could be taken for requests to the new
        // one.
        std::remove(logPath.c_str());
        const std::string path = GetParam() ? localSocketPath("kivremote_peer") : "";
        std::vector<std::string> args{"serve", GetParam() ? "unix:" + path : "tcp:" + std::to_string(port + 1),
                                      logPath};
        args.insert(args.end(), options.begin(), options.end());
        peer = std::make_unique<Background>(peerCommand(args));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // be used in a function that returns a string.
        EXPECT_TRUE(waitListening(GetParam() ? 0 : port + 1, path, 10000));
        // The python side listens on a full socket path, while Kiv is given the bare name and
        // finds the path itself.
        return GetParam() ? "kivremote_peer" : "kivremote://127.0.0.1:" + std::to_string(port + 1);
    }
    std::vector<std::string> peerLog() { return kivtest::lines(kivtest::readFile(logPath)); }
    std::string logPath;
    std::unique_ptr<Background> peer;
};

TEST_P(OtherPeerTest, OnlyAServerOfOurOwnUserHearsFromUs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a peer of another user needs the super-user to start it";
    // Looking the object up and freeing the handle are the only two requests that an accepted peer
    // receives.
    const std::vector<std::string> thingAsked{"remote message object_get \"thing\"", "remote message object_free 7"};
    struct Case {
        std::vector<std::string> options;
        bool answered;
    } cases[] = {{{"--uid=65534"}, false}, {{}, true}};
    // The same call is made to a peer of another user and to one of our own, so the user id alone
    // explains the refusal.
    for (const Case &c : cases) {
        // Hides the fixture's member of the same name: here it is the peer's address, not the
        // server's.
        const std::string address = startPeer(c.options);
        kivtest::PostCapture posts;
        t_object *thing = remote_object_get(address.c_str(), gensym("thing"), 0, nullptr);
        if (c.answered) {
            ASSERT_NE(thing, nullptr);
            EXPECT_EQ(remoteobject_getid(thing), 7);
            object_free(thing);
            EXPECT_EQ(peerLog(), thingAsked);
            EXPECT_EQ(consoleOf(posts).find("error"), std::string::npos) << consoleOf(posts);
        } else {
            EXPECT_EQ(thing, nullptr);
            EXPECT_TRUE(peerLog().empty()) << "nothing was sent to the peer";
            EXPECT_NE(consoleOf(posts).find("nothing sent to " + address), std::string::npos) << consoleOf(posts);
            EXPECT_NE(consoleOf(posts).find("runs as user 65534"), std::string::npos) << consoleOf(posts);
        }
    }
}

TEST_P(OtherPeerTest, ASilentPeerFailsTheCallAtItsTimeLimit)
{
    const std::string address = startPeer({"--silent=object_get"});
    kivtest::PostCapture posts;
    // Returns only once the time limit has passed, so this test takes about five seconds on each
    // transport.
    EXPECT_EQ(remote_object_get(address.c_str(), gensym("thing"), 0, nullptr), nullptr);
    EXPECT_NE(consoleOf(posts).find("object_get to " + address + ": no reply within 5 s"), std::string::npos)
        << consoleOf(posts);
    // The request did arrive, so it is the missing reply that fails the call, and a single line
    // shows that it was not sent again.
    EXPECT_EQ(peerLog(), std::vector<std::string>{"remote message object_get \"thing\""});
}

INSTANTIATE_TEST_SUITE_P(Transports, OtherPeerTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "LocalSocket" : "Tcp"; });

// These two fixtures run on TCP only. PeerTest needs port + 1 for its peer, and ServerStart covers
// the local socket through its command lines.
INSTANTIATE_TEST_SUITE_P(Start, ServerStart, ::testing::Values(false), [](const auto &) { return "Tcp"; });
INSTANTIATE_TEST_SUITE_P(Peer, PeerTest, ::testing::Values(false),
                         [](const auto &) { return "Tcp"; });

} // namespace

} // namespace KIV_TEST_UNIT
