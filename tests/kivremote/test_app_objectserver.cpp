// The real application started with "/sms": where it listens, and what a
// python3 client and socat get from it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "kivprocess.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/kivremote.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "remote_harness.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
using namespace remotetest;

namespace {

// Nothing is escaped, so s must hold no quote or backslash of its own; q("") gives the two quotes
// of an empty symbol.
std::string q(const std::string &s) { return "\"" + s + "\""; }

// The pump does nothing because the server under test is another process: this one has no requests
// of its own to answer while the child runs. The time limit is the 15 seconds runWhile uses by
// default.
ChildResult run(const std::vector<std::string> &argv, const std::string &input = "")
{
    return runWhile(argv, input, [] {});
}

// Each test gets a private folder, handed to the application as TMPDIR, so the local socket it
// opens lies where the test looks for it and cannot meet that of another run. The usual order is
// startKiv(), waitListening(), requests, quit().
class AppServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so it needs a string it may change.
        // tmp takes the name only after success; a failed assertion here keeps the test body from
        // running.
        std::string templ = kivtest::tempHome() + "/app-XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        tmp = templ;
    }
    void TearDown() override
    {
        // The overload with an error code keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }
    // A home of its own keeps the search path a run saves from later runs.
    void startKiv(const std::string &sms, bool ownHome = false)
    {
        // The socket folder is looked for under TMPDIR, so this setting ties the application to
        // the paths the tests build from tmp.
        std::vector<std::string> env{"TMPDIR=" + tmp};
        if (ownHome)
            env.push_back("HOME=" + tmp + "/home");
        // A fatal assertion in a helper leaves only the helper. The calling test goes on, and its
        // own waitListening() check is what stops it when the start failed.
        ASSERT_TRUE(kiv.start({"-nogui", "/sms", sms}, "", env));
    }
    // The round trips every server answers the same way (the built-in
    // search-path object), then one raw request through socat.
    void roundTrips(const std::string &address, const std::vector<std::string> &socat)
    {
        // The steps form one sequence and need a server that has given out no object numbers yet:
        // the first object becomes 1, and after it is freed the next becomes 2, not 1 again. Each
        // request is sent by a child of its own, so objects must outlive the connection that made
        // them. A reply's first number is the result code: "0 1" is success with object 1, "-1 0"
        // a name that is not bound.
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
            {message("object_new_typed", q("nobox") + " " + q("remotekivpathsync")),
             message("object_new_typed_response", "0 2")},
            {message("object_get", q("kivremote_unbound")), message("object_get_response", "-1 0")},
        };
        for (const Step &s : steps)
            EXPECT_EQ(run(peerCommand({"request", address}), s.request).out, s.reply) << s.request;
        // Uses object 2, which the last steps left alive. It was made without a name argument, so
        // its remoteobjid is the empty symbol. Reading an attribute changes nothing, which lets
        // the same request go out twice and the two replies be compared byte for byte.
        const std::string request = message("object_attr_getvalueof", "2 " + q("remoteobjid"));
        const std::string viaPython = run(peerCommand({"request", address}), request).out;
        EXPECT_EQ(viaPython, message("object_attr_getvalueof_response", "0 " + q("")));
        // With -t 5 socat waits up to five seconds for the reply after its own input has ended,
        // instead of leaving at once.
        EXPECT_EQ(run(socat, request).out, viaPython);
    }
    // Ends the application with SIGTERM and expects exit status 0, so a crash while shutting down
    // fails the test too.
    void quit()
    {
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(15000), 0) << kiv.err();
    }

    std::string tmp;
    apptest::KivProcess kiv;
};

TEST_F(AppServer, PortListensOnLoopbackOnly)
{
    const int port = freePortPair();
    ASSERT_GT(port, 0);
    startKiv(std::to_string(port));
    ASSERT_TRUE(waitListening(port, "", 20000)) << kiv.err();
    const std::string listening = run({"/usr/bin/ss", "-ltnH"}).out;
    // The colon in front and the space behind make the match exact: for port 5001 the text ":5001
    // " is not found in ":50012 ".
    const std::string p = ":" + std::to_string(port) + " ";
    EXPECT_NE(listening.find("127.0.0.1" + p), std::string::npos) << listening;
    // The three ways a listener on all interfaces may be written, for IPv4, for both families and
    // for IPv6.
    for (const char *any : {"0.0.0.0", "*", "[::]"})
        EXPECT_EQ(listening.find(any + p), std::string::npos) << listening;
    roundTrips("tcp:" + std::to_string(port),
               {"/usr/bin/socat", "-t", "5", "-", "TCP:127.0.0.1:" + std::to_string(port)});
    quit();
}

TEST_F(AppServer, RequestsDoNotWaitForTheNextTick)
{
    const int port = freePortPair();
    ASSERT_GT(port, 0);
    startKiv(std::to_string(port));
    ASSERT_TRUE(waitListening(port, "", 20000)) << kiv.err();
    const std::string address = "tcp:" + std::to_string(port);
    // Ticks a second apart: a request served at the next tick would take that long.
    EXPECT_EQ(run(peerCommand({"request", address}), message("object_get", q("kiv"))).out,
              message("object_get_response", "0 1"));
    // The object_get before this one gave the kiv object number 1, which is the target here. From
    // this request on a tick comes every 1000 ms.
    const std::string slowTicks = message("object_attr_setvalueof", "1 " + q("eventinterval") + " 1000");
    EXPECT_EQ(run(peerCommand({"request", address}), slowTicks).out, message("object_attr_setvalueof_response", "0"));
    const ChildResult timed = run(peerCommand({"time", address, "5"}), message("object_get", q("nothing")));
    // Checked before the time is read: atol makes 0 of empty output, which would pass the limit
    // below.
    ASSERT_EQ(timed.status, 0) << timed.err;
    // 250 ms is a quarter of the tick interval. A request that had to wait for a tick could take
    // up to 1000 ms, and the longest of the five counts, so one lucky round trip hides nothing.
    EXPECT_LT(std::atol(timed.out.c_str()), 250) << "the longest of 5 round trips, ms";
    quit();
}

TEST_F(AppServer, WordListensOnTheLocalSocketOnlyItsUserMayOpen)
{
    startKiv("word");
    // The folder carries the effective user id, which the started application shares with this
    // process.
    const std::string folder = tmp + "/com.orvanel." + std::to_string(geteuid());
    const std::string path = folder + "/kfl64_616";
    ASSERT_TRUE(waitListening(0, path, 20000)) << kiv.err();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the comparison fails
    // on those as well as on any access for group or others.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    roundTrips("unix:" + path, {"/usr/bin/socat", "-t", "5", "-", "UNIX-CONNECT:" + path});
    quit();
    // Has to follow quit(), since the file must exist for as long as the application serves it.
    EXPECT_FALSE(fs::exists(path)) << "the socket file goes at quit";
}

TEST_F(AppServer, RefusedPlacesPostAnErrorAndLeaveWhatIsThereAlone)
{
    const std::string folder = tmp + "/com.orvanel." + std::to_string(geteuid());
    const std::string path = folder + "/kfl64_616";
    // A second Kiv finds the first one's live socket.
    startKiv("word");
    ASSERT_TRUE(waitListening(0, path, 20000)) << kiv.err();
    {
        // The inner scope ends the second application before the first one's socket is looked at
        // again.
        apptest::KivProcess second;
        ASSERT_TRUE(second.start({"-nogui", "-time=0", "/sms", "word"}, "", {"TMPDIR=" + tmp}));
        // No signal is sent: the second application ends by itself. Its status of 0 shows that a
        // failed listen is reported but does not stop the program. Its output is read only after
        // it has ended.
        EXPECT_EQ(second.finish(20000), 0);
        EXPECT_NE(second.out().find("error: kivserver: cannot listen on " + path), std::string::npos) << second.out();
    }
    // Asked after the second application has gone, so a socket file removed during its exit would
    // be noticed as well.
    EXPECT_TRUE(waitListening(0, path, 1000)) << "the first server's socket is left alone";
    // The first application takes its socket file with it but leaves the folder, which is opened
    // to everyone next. The check at the end, that no file is there, depends on this removal.
    quit();
    // A folder anyone may write to is not used.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    apptest::KivProcess open;
    ASSERT_TRUE(open.start({"-nogui", "-time=0", "/sms", "word"}, "", {"TMPDIR=" + tmp}));
    EXPECT_EQ(open.finish(20000), 0);
    EXPECT_NE(open.out().find("error: kivserver: cannot listen on " + path), std::string::npos) << open.out();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(AppServer, SearchPathsComeBackFromThePeerAsAnAtomArray)
{
    // Here this process is itself the client, through the remote_ functions, so it needs the
    // kernel parts the other tests leave to the python3 child.
    initKernel();
    const int port = freePortPair();
    ASSERT_GT(port, 0);
    startKiv(std::to_string(port), true);
    ASSERT_TRUE(waitListening(port, "", 20000)) << kiv.err();
    const std::string address = "kivremote://127.0.0.1:" + std::to_string(port);
    t_object *kivObject = remote_object_get(address.c_str(), gensym("kiv"), 0, nullptr);
    ASSERT_NE(kivObject, nullptr);
    t_object *sync = remote_object_new_typed(address.c_str(), CLASS_NOBOX, gensym("remotekivpathsync"), 0, nullptr,
                                             0, nullptr);
    ASSERT_NE(sync, nullptr);
    const std::string folder = tmp + "/searched";
    fs::create_directories(folder);
    t_atom name;
    atom_setsym(&name, gensym(folder.c_str()));
    EXPECT_EQ(remote_object_method_typed(kivObject, gensym("setsearchpath"), 1, &name, nullptr, 0, nullptr), 0);

    t_atom rv;
    // The answer arrives in rv as an atom array object, which the test owns and frees below.
    ASSERT_EQ(remote_object_method_typed(sync, gensym("getallpaths"), 0, nullptr, &rv, 0, nullptr), 0);
    ASSERT_TRUE(atomisatomarray(&rv));
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(rv.a_w.w_obj), &ac, &av);
    bool found = false;
    // The atoms come in pairs, a path and then a number. The condition i + 1 < ac keeps av[i + 1]
    // inside the array even if the count were odd.
    for (long i = 0; i + 1 < ac; i += 2) {
        const std::string path = av[i].a_type == A_SYM ? av[i].a_w.w_sym->name : "";
        EXPECT_EQ(av[i + 1].a_type, A_LONG) << path;
        // Compares only the end of the path, so anything the application puts in front of the
        // folder is accepted. The size test comes first because the subtraction would wrap around
        // for a path shorter than the folder.
        if (path.size() >= folder.size() && path.compare(path.size() - folder.size(), folder.size(), folder) == 0)
            found = atom_getlong(&av[i + 1]) == 1;
    }
    EXPECT_TRUE(found) << "the folder added, with subfolders, among " << ac / 2 << " pairs";
    // All three objects are freed while the application still runs; quit() comes last.
    object_free(rv.a_w.w_obj);
    object_free(sync);
    object_free(kivObject);
    quit();
}

// Kiv's main thread waits for a peer that never answers (the search path
// object tells it of a new folder); a quit ends the wait at once.
TEST_F(AppServer, QuitEndsAWaitForASilentPeer)
{
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "quit request");
        const int port = freePortPair();
        ASSERT_GT(port, 0);
        const std::string logPath = tmp + "/peer.log";
        // Both rounds use the same log path. An "addpath" left by the first round would make the
        // second send its quit before the application waits for anything.
        std::remove(logPath.c_str());
        // The silent peer sits on the port after the application's own, which is where the
        // application calls back; hence the pair of free ports. It must be listening before the
        // search path object is made.
        Background peer(
            peerCommand({"serve", "tcp:" + std::to_string(port + 1), logPath, "--silent=object_method_typed"}));
        ASSERT_TRUE(waitListening(port + 1, "", 10000));
        apptest::KivProcess app;
        ASSERT_TRUE(app.start({"-nogui", "/sms", std::to_string(port)}, "",
                              {"TMPDIR=" + tmp, "HOME=" + tmp + "/home"}));
        ASSERT_TRUE(waitListening(port, "", 20000)) << app.err();
        const std::string address = "tcp:" + std::to_string(port);
        // These two requests fix the numbers used below: the search path object is 1 and the kiv
        // object is 2.
        ASSERT_EQ(run(peerCommand({"request", address}),
                      message("object_new_typed", q("nobox") + " " + q("remotekivpathsync") + " " + q("peer")))
                      .out,
                  message("object_new_typed_response", "0 1"));
        ASSERT_EQ(run(peerCommand({"request", address}), message("object_get", q("kiv"))).out,
                  message("object_get_response", "0 2"));
        // The rounds share one home, where a run saves its search path, so each adds a folder the
        // application has not met before.
        const std::string folder = tmp + (bySignal ? "/added-signal" : "/added-quit");
        fs::create_directories(folder);
        bool quitSent = false;
        // This request keeps its child waiting while the application waits for the peer. The pump
        // meanwhile rereads the log, which is empty text as long as the file cannot be opened,
        // until the peer has noted "addpath"; only then is the quit sent, and only once.
        runWhile(peerCommand({"request", address}),
                 message("object_method_typed", "2 " + q("setsearchpath") + " " + q(folder)), [&] {
                     std::ifstream in(logPath);
                     const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                     if (quitSent || log.find("\"addpath\"") == std::string::npos)
                         return;
                     quitSent = true;
                     // The second way sends the quit as a request on another connection, so it
                     // also shows that the server still takes requests while the main thread
                     // waits.
                     if (bySignal)
                         app.signal(SIGTERM);
                     else
                         run(peerCommand({"request", address}), message("object_method_typed", "2 " + q("quit")));
                 });
        EXPECT_TRUE(quitSent) << "the peer heard of the folder";
        EXPECT_EQ(app.finish(20000), 0) << app.err();
        // The posted line names the peer at port + 1, proof that the wait was given up and not
        // answered.
        const std::string given = "object_method_typed to kivremote://127.0.0.1:" + std::to_string(port + 1) +
                                  " given up: quitting";
        EXPECT_NE(app.out().find(given), std::string::npos) << app.out();
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
