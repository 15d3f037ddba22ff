// Connection objects: peer addresses, lines read through a buffer with their
// cap, time limits on an accepted connection's reads, the connection cap,
// other users refused before anything is read, and stopping that waits for
// the accepted connections' threads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/atom.h"
#include "kiv/kivdiag.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivremote/connection.h"
#include "kivtest.h"
#include "remotetest_util.h"

namespace KIV_TEST_UNIT {

using Clock = std::chrono::steady_clock;

namespace {

// ---- an owner whose "handleconnection" runs what the test says ----

std::function<void(t_object *)> g_handle;
// Counts the connections that reached the owner. Atomic, as is g_running, because handlers run on
// the connections' own threads while the test polls from the main thread.
std::atomic<int> g_handled{0};
std::atomic<int> g_running{0};

// The object header has to stay the first member: the kernel allocates sizeof(t_owner) bytes and
// handles the result as a t_object.
struct t_owner {
    t_object ob;
};
t_class *s_ownerClass = nullptr;

// Runs on the accepted connection's thread and owns the connection, so it frees it after the
// test's handler returns; handlers must not free it themselves.
void *owner_handleconnection(t_owner *, t_object *connection)
{
    // g_running goes up before g_handled. A test that first sees g_handled at 1 and then g_running
    // at 0 therefore knows the handler has finished, not that it has yet to start. g_running drops
    // only after the connection is freed.
    ++g_running;
    ++g_handled;
    if (g_handle)
        g_handle(connection);
    object_free(connection);
    --g_running;
    return nullptr;
}

t_object *newOwner()
{
    // The class is made and registered on the first call and reused by later tests. A_CANT marks a
    // method that takes raw pointers and gets no atom type checking.
    if (!s_ownerClass) {
        s_ownerClass = class_new("remotetest_owner", nullptr, nullptr, sizeof(t_owner), nullptr, 0);
        class_addmethod(s_ownerClass, reinterpret_cast<method>(owner_handleconnection), "handleconnection", A_CANT, 0);
        class_register(CLASS_NOBOX, s_ownerClass);
    }
    return static_cast<t_object *>(object_alloc(s_ownerClass));
}

// The text counts even when result is -1: a stream that ends after "ab" gives -1 together with
// "ab".
struct Line {
    long result = 0;
    std::string text;
};

Line readLine(t_object *c)
{
    char *text = nullptr;
    // Starts at a value no line can have, so a length that was never filled in stands out.
    long length = -7;
    Line line;
    line.result = long(reinterpret_cast<intptr_t>(object_method(c, gensym("readline"), &text, &length)));
    if (text) {
        // Copies by length, not up to a zero byte, so a line holding a, zero, b arrives as three
        // characters. The memory was handed over by the method and is released here.
        line.text.assign(text, size_t(length));
        sysmem_freeptr(text);
    }
    return line;
}

// Goes through the signed intptr_t, so a method's -1 arrives as -1. Numbers such as byte counts
// are passed in the pointer arguments, which is why callers cast them to void *.
long call(t_object *c, const char *message, void *a = nullptr, void *b = nullptr)
{
    return long(reinterpret_cast<intptr_t>(object_method(c, gensym(message), a, b)));
}

int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname then tells which. The
    // socket is closed before returning, so nothing reserves the port and the caller should listen
    // on it soon.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// A plain client socket of this test (not through the classes under test).
int rawConnect(bool local, int port, const std::string &path)
{
    // Returns a descriptor the caller must close, or -1 with nothing left open. SOCK_CLOEXEC keeps
    // programs started by a test from inheriting the socket and holding the connection open.
    int fd;
    if (local) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying one byte less than the field holds leaves the final zero of the cleared
        // structure in place. A longer path would be cut, so the tests keep their folder names
        // short.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
    } else {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Whether the server closed fd within ms (end of file or reset).
bool closedBy(int fd, int ms)
{
    // poll also returns for a hangup or an error, not only for data, so a reset counts as well as
    // an end of file.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return false;
    char b;
    // 0 is the end of file and -1 a reset. If data was waiting, the answer is false and one byte
    // of it has been consumed.
    return recv(fd, &b, 1, MSG_DONTWAIT) <= 0;
}

// The condition is tested before the clock, so one that already holds succeeds without sleeping,
// and it gets a last look after the final sleep. Polling is needed because the conditions change
// on other threads.
template <typename Pred>
bool waitFor(Pred pred, int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every test has its own TMPDIR, so socket files never meet those of another run. A test sets
// g_handle before it calls listen(), since the handler may run as soon as a client connects.
class Connections : public ::testing::Test {
protected:
    std::string tmp;
    std::string oldTmpdir;
    t_object *owner = nullptr;
    t_object *listener = nullptr;
    int port = 0;

    void SetUp() override
    {
        obex_init();
        kivremote_connection_initclasses();
        tmp = remotetest::makeTempFolder();
        ASSERT_FALSE(tmp.empty());
        // The old value is copied before setenv, which may make the pointer from getenv invalid.
        if (const char *t = getenv("TMPDIR"))
            oldTmpdir = t;
        setenv("TMPDIR", tmp.c_str(), 1);
        owner = newOwner();
        g_handle = nullptr;
        g_handled = 0;
    }
    void TearDown() override
    {
        // The listener goes first, because its connection threads call g_handle and the owner. A
        // test that frees the listener itself must set it to nullptr, or it would be freed again
        // here.
        if (listener)
            object_free(listener);
        g_handle = nullptr;
        if (owner)
            object_free(owner);
        // A TMPDIR that was empty and one that was not set look the same here; both end up unset.
        if (oldTmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmpdir.c_str(), 1);
        remotetest::rmTree(tmp);
    }

    std::string socketPath(const char *name = "kfl64_616") { return remotetest::socketFolder(tmp) + "/" + name; }

    // Gives startlistening two atoms, the place and the owner that will receive
    // "handleconnection". A symbol as the place means a local socket, a number a TCP port. Returns
    // 0 on success. It overwrites listener, so an earlier one must be freed first.
    long listen(bool local)
    {
        listener = tcpconnection_new();
        t_atom av[2];
        if (local) {
            atom_setsym(av, gensym("kfl64_616"));
        } else {
            // Each TCP listener gets a new port, kept in the fixture so that address() and
            // connectRaw() find it.
            port = freePort();
            atom_setlong(av, port);
        }
        atom_setobj(av + 1, owner);
        return long(reinterpret_cast<intptr_t>(
            object_method(listener, gensym("startlistening"), gensym("startlistening"), (void *)2, av)));
    }
    // The form that the connection object's "connect" takes: for a local socket the bare name,
    // while connectRaw() needs the full path.
    std::string address(bool local) const
    {
        return local ? std::string("kfl64_616") : "kivremote://127.0.0.1:" + std::to_string(port);
    }
    int connectRaw(bool local) { return rawConnect(local, port, socketPath()); }
};

TEST(PeerAddresses, ReadAsTcpOrLocalNames)
{
    // The last two fields count only where ok is true. The refused ports lie on both sides of the
    // range 1 to 65535 or are not plain numbers, and names with a slash or ".." are refused
    // because they could lead out of the socket folder.
    struct Case {
        const char *address;
        bool ok;
        bool local;
        const char *hostOrName;
        int port;
    } cases[] = {
        {"kivremote://127.0.0.1:5001", true, false, "127.0.0.1", 5001},
        {"127.0.0.1:65535", true, false, "127.0.0.1", 65535},
        {"kfl64_616_LS", true, true, "kfl64_616_LS", 0},
        {"kivremote://kfl64_616_LS", true, true, "kfl64_616_LS", 0},
        {"kivremote://", false, false, "", 0},
        {"", false, false, "", 0},
        {"127.0.0.1:", false, false, "", 0},
        {":5001", false, false, "", 0},
        {"127.0.0.1:0", false, false, "", 0},
        {"127.0.0.1:65536", false, false, "", 0},
        {"127.0.0.1:50x1", false, false, "", 0},
        {"127.0.0.1:-5", false, false, "", 0},
        {"127.0.0.1:99999999999", false, false, "", 0},
        {"kivremote://../../etc/x", false, false, "", 0},
        {"a/b", false, false, "", 0},
        {"..", false, false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        kiv::remote::PeerAddress a;
        ASSERT_EQ(kiv::remote::parsePeerAddress(c.address, a), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(a.isLocal, c.local);
        // The parser fills name for a local address and host for TCP, so the expected text is
        // compared with the one that applies.
        EXPECT_EQ(c.local ? a.name : a.host, c.hostOrName);
        EXPECT_EQ(a.port, c.port);
    }
    kiv::remote::PeerAddress a;
    EXPECT_FALSE(kiv::remote::parsePeerAddress(nullptr, a));
    // Only the first 2,047 characters count.
    std::string longName = "kivremote://" + std::string(3000, 'n');
    ASSERT_TRUE(kiv::remote::parsePeerAddress(longName.c_str(), a));
    EXPECT_EQ(a.name.size(), 2047u);
}

TEST(ConnectionLines, ReadThroughABufferWithACap)
{
    obex_init();
    const std::string cap(size_t(KIVREMOTE_MAX_LINE), 'x');
    // stillOpen is what isconnected says after the read. A stream that merely ran out stays open,
    // while a line over the cap closes the connection. The line end is not part of the cap:
    // KIVREMOTE_MAX_LINE characters with CR LF pass, one more character fails and the text stops
    // at the cap.
    struct Case {
        const char *what;
        std::string bytes;
        long result;
        std::string text;
        bool stillOpen;
    } cases[] = {
        {"CR LF", "abc\r\nnext", 0, "abc", true},
        {"LF alone, CR inside dropped", "a\rb\nnext", 0, "ab", true},
        {"zero byte kept", std::string("a\0b\r\n", 5), 0, std::string("a\0b", 3), true},
        {"300 bytes", std::string(300, 'y') + "\r\n", 0, std::string(300, 'y'), true},
        {"peer closed after ab", "ab", -1, "ab", true},
        {"nothing", "", -1, "", true},
        {"exactly the cap", cap + "\r\n", 0, cap, true},
        {"one byte over the cap", cap + "x\n", -1, cap, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The connection reads from the given bytes instead of a socket, so no listener or thread
        // is involved.
        t_object *conn = tcpconnection_newwithbytes(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(conn);
        Line line = readLine(conn);
        EXPECT_EQ(line.result, c.result);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(call(conn, "isconnected") == 1, c.stillOpen);
        object_free(conn);
    }
}

TEST(ConnectionLines, ContentFollowsItsLineAcrossTheBuffer)
{
    obex_init();
    // A content block larger than the read buffer, then an empty line and a
    // second message, all in one stream.
    std::string content(40000, '\0');
    // Since 7 is odd, every byte value turns up within 256 steps, line ends included: i = 38 gives
    // 266, which is LF (10), and i = 75 gives 525, which is CR (13). A content read that stopped
    // at a line end or a zero byte would fall short.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    std::string bytes = "remote content-length 40000 message a\r\n" + content + "\r\nsecond\r\n";
    t_object *conn = tcpconnection_newwithbytes(bytes.data(), bytes.size());
    EXPECT_EQ(readLine(conn).text, "remote content-length 40000 message a");
    std::string got(content.size(), ' ');
    // Reading the line has already pulled part of the content into the buffer. This read must hand
    // out those bytes first and then go on with the stream, or the comparison below fails.
    EXPECT_EQ(call(conn, "read", got.data(), (void *)long(got.size())), long(got.size()));
    EXPECT_EQ(got, content);
    // The CR LF after the content is a line of its own with result 0; the empty text alone would
    // not tell it from a stream that has ended, which gives -1.
    Line empty = readLine(conn);
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(readLine(conn).text, "second");
    char b[4];
    EXPECT_EQ(call(conn, "read", b, (void *)-5L), -1) << "a negative count reads nothing";
    EXPECT_EQ(call(conn, "read", b, (void *)4L), -1) << "nothing is left";
    EXPECT_EQ(call(conn, "write", (void *)"re", (void *)2L), 2);
    EXPECT_EQ(call(conn, "write", (void *)"ply", (void *)3L), 3);
    // Without a socket the written bytes are collected, and the two writes join into one text.
    EXPECT_EQ(tcpconnection_written(conn), "reply");
    call(conn, "disconnect");
    EXPECT_EQ(call(conn, "write", (void *)"x", (void *)1L), -1);
    object_free(conn);
}

TEST_F(Connections, RoundTripOverTcpAndTheLocalSocket)
{
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local" : "tcp");
        // Runs on the server side: reads a line, then exactly the five content bytes behind it,
        // and answers with both so the client can check what arrived.
        g_handle = [](t_object *c) {
            Line line = readLine(c);
            char content[5] = {};
            long n = call(c, "read", content, (void *)5L);
            // A failed read gives -1, which as a size would be enormous, so it is taken as 0
            // bytes.
            std::string reply = line.text + "|" + std::string(content, size_t(n > 0 ? n : 0)) + "\r\n";
            call(c, "write", reply.data(), (void *)long(reply.size()));
            // Leaves the closing to the client, which gets the time to read its reply before the
            // server side disconnects.
            call(c, "waitforclientdisconnect");
            call(c, "disconnect");
        };
        ASSERT_EQ(listen(local), 0) << tcpconnection_lasterror(listener);
        if (local) {
            struct stat st;
            ASSERT_EQ(stat(socketPath().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }

        t_object *client = tcpconnection_new();
        ASSERT_EQ(call(client, "connect", gensym(address(local).c_str())), 0);
        EXPECT_EQ(call(client, "isconnected"), 1);
        const char request[] = "remote message hello\r\n12345";
        // sizeof counts the terminating zero, so one is taken off: 20 characters, CR LF and 5
        // content bytes make 27.
        EXPECT_EQ(call(client, "write", (void *)request, (void *)long(sizeof request - 1)), long(sizeof request - 1));
        Line reply = readLine(client);
        EXPECT_EQ(reply.result, 0);
        EXPECT_EQ(reply.text, "remote message hello|12345");
        EXPECT_EQ(call(client, "disconnect"), 0);
        EXPECT_EQ(call(client, "isconnected"), 0);
        object_free(client);

        // Stopping waits for the connection's thread, so the count read next is final.
        EXPECT_EQ(call(listener, "stoplistening"), 0);
        EXPECT_EQ(g_handled.load(), 1);
        object_free(listener);
        // The loop goes round again and TearDown frees whatever is still here, so the pointer is
        // cleared and the count starts again from 0.
        listener = nullptr;
        g_handled = 0;
        if (local)
            EXPECT_NE(access(socketPath().c_str(), F_OK), 0) << "stopping removes the socket file";
    }
    // Nothing listens any more.
    t_object *client = tcpconnection_new();
    EXPECT_EQ(call(client, "connect", gensym("kfl64_616")), -1);
    object_free(client);
}

TEST_F(Connections, ListeningArgumentsAndRefusals)
{
    listener = tcpconnection_new();
    t_atom av[2];
    atom_setsym(av, gensym("kfl64_616"));
    atom_setobj(av + 1, owner);
    // The lambda refers to av, so each later atom_setsym changes what the next attempt asks for.
    // Both atoms are filled from the beginning; start(1) only announces fewer.
    auto start = [&](long ac) {
        return long(reinterpret_cast<intptr_t>(
            object_method(listener, gensym("startlistening"), gensym("startlistening"), (void *)ac, av)));
    };
    EXPECT_EQ(start(1), -1) << "a single atom starts nothing";
    EXPECT_EQ(access(socketPath().c_str(), F_OK), -1);
    EXPECT_EQ(call(listener, "stoplistening"), 0) << "never listened";

    // A name with ".." would put the socket outside its private folder.
    atom_setsym(av, gensym("../escape"));
    EXPECT_EQ(start(2), -1);

    // A folder others may use: no listener, and a reason to post.
    mkdir(remotetest::socketFolder(tmp).c_str(), 0700);
    // The mode given to mkdir is reduced by the umask; chmod sets exactly 0777, the mode the error
    // text is then expected to name.
    chmod(remotetest::socketFolder(tmp).c_str(), 0777);
    atom_setsym(av, gensym("kfl64_616"));
    EXPECT_EQ(start(2), -1);
    EXPECT_NE(std::string(tcpconnection_lasterror(listener)).find("0777"), std::string::npos)
        << tcpconnection_lasterror(listener);
    EXPECT_EQ(access(socketPath().c_str(), F_OK), -1);
}

TEST_F(Connections, ALineOverTheCapClosesTheConnection)
{
    // Starts at 1, which readLine does not give in these tests, so a handler that never ran cannot
    // pass for a failed read.
    std::atomic<long> result{1};
    std::atomic<long> length{0};
    g_handle = [&](t_object *c) {
        Line line = readLine(c);
        result = line.result;
        length = long(line.text.size());
    };
    ASSERT_EQ(listen(true), 0);
    int fd = connectRaw(true);
    ASSERT_GE(fd, 0);
    // 10 MB without a line end: the server stops reading at the cap.
    std::string chunk(65536, 'z');
    long sent = 0;
    while (sent < 10L * 1000 * 1000) {
        // MSG_NOSIGNAL turns the write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test program.
        ssize_t r = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (r <= 0)
            break;
        sent += r;
    }
    close(fd);
    // sent may well be larger than the cap, because the socket buffers take bytes the server never
    // reads. Only a total short of 10 MB shows that the connection was closed.
    EXPECT_LT(sent, 10L * 1000 * 1000) << "the server closed the connection";
    ASSERT_TRUE(waitFor([] { return g_running == 0 && g_handled == 1; }, 5000));
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(length.load(), KIVREMOTE_MAX_LINE);
}

TEST_F(Connections, AcceptedConnectionsHaveTimeLimits)
{
    std::atomic<double> lineSeconds{0}, closeSeconds{0};
    std::atomic<long> lineResult{1};
    // One handler serves both clients and tells them apart by the result: the talker's line gives
    // 0, the idle client's read runs into its limit.
    g_handle = [&](t_object *c) {
        auto start = Clock::now();
        Line line = readLine(c);
        if (line.result != 0) {
            // The idle client.
            lineResult = line.result;
            lineSeconds = secondsSince(start);
            return;
        }
        call(c, "write", (void *)"ok\r\n", (void *)4L);
        start = Clock::now();
        call(c, "waitforclientdisconnect");
        closeSeconds = secondsSince(start);
    };
    ASSERT_EQ(listen(false), 0);
    int idle = connectRaw(false);
    int talker = connectRaw(false);
    ASSERT_GE(idle, 0);
    ASSERT_GE(talker, 0);
    ASSERT_EQ(send(talker, "hi\r\n", 4, 0), 4);
    // The talker reads its reply and never closes.
    ASSERT_TRUE(waitFor([&] { return closeSeconds > 0; }, 3000));
    EXPECT_GE(closeSeconds.load(), 0.9);
    // The bounds surround a limit of one second, with room above for a busy machine.
    EXPECT_LT(closeSeconds.load(), 1.5);
    // The connection is closed only when the handler has returned and the owner frees it, so both
    // idle values are stored by then. The 7 seconds leave room beyond the limit of about 5 that
    // the bounds below expect.
    ASSERT_TRUE(closedBy(idle, 7000)) << "an idle connection is dropped";
    EXPECT_EQ(lineResult.load(), -1);
    EXPECT_GE(lineSeconds.load(), 4.8);
    EXPECT_LT(lineSeconds.load(), 6.5);
    close(idle);
    close(talker);
}

TEST_F(Connections, AContentReadGivesUpAtItsLimit)
{
    std::atomic<long> got{0};
    std::atomic<double> seconds{0};
    g_handle = [&](t_object *c) {
        // The listener's own content limit is 30 s; a shorter one shows it.
        tcpconnection_settimelimits(c, 5000, 300, 1000);
        readLine(c);
        char buf[10];
        auto start = Clock::now();
        // Asks for 10 bytes although the client sends only 4, so the read can end only by its
        // limit of 300 ms.
        got = call(c, "read", buf, (void *)10L);
        seconds = secondsSince(start);
    };
    ASSERT_EQ(listen(true), 0);
    int fd = connectRaw(true);
    // The line has 34 characters; with CR LF and the 4 content bytes that makes 40.
    ASSERT_EQ(send(fd, "remote content-length 10 message a\r\n1234", 40, 0), 40);
    ASSERT_TRUE(waitFor([] { return g_handled == 1 && g_running == 0; }, 3000));
    // A read that runs out of time returns the bytes it has, here 4, and not -1.
    EXPECT_EQ(got.load(), 4) << "what arrived, short of the count";
    EXPECT_GE(seconds.load(), 0.25);
    EXPECT_LT(seconds.load(), 1.0);
    close(fd);
}

TEST_F(Connections, AtMost32ConnectionsAreHeld)
{
    // The handlers hold references to these three, so the test waits until no connection is active
    // before it goes on to its end.
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    // Each handler blocks until release is set, which keeps its place taken while the others
    // knock.
    g_handle = [&](t_object *c) {
        std::unique_lock lk(lock);
        cv.wait(lk, [&] { return release; });
    };
    ASSERT_EQ(listen(false), 0);
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i)
        fds.push_back(connectRaw(false));
    ASSERT_TRUE(waitFor([] { return g_handled == KIVREMOTE_MAX_CONNECTIONS; }, 3000));
    // Looks without waiting and without consuming anything (MSG_PEEK), so it can be repeated until
    // the count is right.
    auto closedCount = [&] {
        int closed = 0;
        for (int fd : fds) {
            pollfd p{fd, POLLIN, 0};
            char b;
            closed += poll(&p, 1, 0) == 1 && recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0 ? 1 : 0;
        }
        return closed;
    };
    // Of the 40 clients 32 are held, so 8 must see their connection closed. Their connect
    // succeeded all the same, since the refusal comes after it.
    EXPECT_TRUE(waitFor([&] { return closedCount() == 40 - KIVREMOTE_MAX_CONNECTIONS; }, 3000)) << closedCount();
    EXPECT_EQ(g_handled.load(), KIVREMOTE_MAX_CONNECTIONS);
    EXPECT_EQ(tcpconnection_activeconnections(listener), KIVREMOTE_MAX_CONNECTIONS);
    {
        // Set under the lock: otherwise a handler between testing release and going to sleep could
        // miss the wake-up.
        std::lock_guard lk(lock);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(waitFor([&] { return tcpconnection_activeconnections(listener) == 0; }, 3000));
    // Room again.
    int again = connectRaw(false);
    // release is still true, so this handler returns at once. The count of 33 proves that finished
    // connections give their places back.
    EXPECT_TRUE(waitFor([] { return g_handled == KIVREMOTE_MAX_CONNECTIONS + 1; }, 3000));
    close(again);
    for (int fd : fds)
        close(fd);
}

TEST_F(Connections, StoppingWaitsForConnectionsItWakes)
{
    std::atomic<bool> returned{false};
    g_handle = [&](t_object *c) {
        readLine(c); // the client sends nothing
        // Makes the difference visible: a stop that did not wait would return within these 50 ms,
        // before returned is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        returned = true;
    };
    ASSERT_EQ(listen(true), 0);
    int fd = connectRaw(true);
    // The stop must meet a running handler; without this wait it could come before the connection
    // was accepted.
    ASSERT_TRUE(waitFor([] { return g_running == 1; }, 3000));
    auto start = Clock::now();
    EXPECT_EQ(call(listener, "stoplistening"), 0);
    // Two seconds lie well under the time an idle line read is allowed, so only a read that was
    // woken can pass.
    EXPECT_LT(secondsSince(start), 2.0) << "the waiting read was woken, not left to its time limit";
    EXPECT_TRUE(returned.load()) << "no connection thread outlives the stop";
    EXPECT_EQ(g_running.load(), 0);
    object_free(listener);
    listener = nullptr;
    close(fd);
}

TEST_F(Connections, OtherUsersAreClosedBeforeAnythingIsRead)
{
    if (!remotetest::canRunAsNobody())
        GTEST_SKIP() << "setpriv cannot run programs as uid 65534 here";
    // Exit 0 when the server closes without a word, 13 when the connect is
    // refused by permissions.
    auto client = [](const std::string &connect) {
        // The connect text is placed inside the try block, so it must be indented by two spaces
        // and define s. A server that neither answers nor closes ends in an uncaught timeout,
        // which python3 turns into status 1.
        return "import socket,sys\n"
               "try:\n" +
               connect +
               "except PermissionError:\n"
               "  sys.exit(13)\n"
               "try:\n"
               "  s.sendall(b'remote message object_get \"x\"\\r\\n')\n"
               "  sys.exit(0 if s.recv(100)==b'' else 1)\n"
               "except (ConnectionResetError, BrokenPipeError):\n"
               "  sys.exit(0)\n";
    };
    // TCP: the kernel's socket table names the peer's user.
    ASSERT_EQ(listen(false), 0);
    EXPECT_EQ(remotetest::runPythonAsNobody(client("  s=socket.create_connection(('127.0.0.1'," +
                                                   std::to_string(port) + "),timeout=5)\n")),
              0);
    object_free(listener);
    listener = nullptr;

    // Local: the socket file itself (0600) refuses even when the folder is
    // opened up; a file made world-usable still meets the peer check.
    ASSERT_EQ(listen(true), 0);
    // 0711 lets other users pass through the folder without listing it, so the next refusal comes
    // from the socket file's own mode.
    ASSERT_EQ(chmod(remotetest::socketFolder(tmp).c_str(), 0711), 0);
    const std::string local = client("  s=socket.socket(socket.AF_UNIX)\n"
                                     "  s.settimeout(5)\n"
                                     "  s.connect('" +
                                     socketPath() + "')\n");
    EXPECT_EQ(remotetest::runPythonAsNobody(local), 13) << "EACCES";
    // Now the connect itself succeeds, and status 0 means that the server closed the connection
    // without a reply.
    ASSERT_EQ(chmod(socketPath().c_str(), 0666), 0);
    EXPECT_EQ(remotetest::runPythonAsNobody(local), 0);
    chmod(remotetest::socketFolder(tmp).c_str(), 0700);
    // Covers the TCP and the local attempts together, since the count is not reset between them.
    // It has to come before the connection below, which raises it to 1.
    EXPECT_EQ(g_handled.load(), 0) << "nothing of theirs reached the owner";

    // The owner's own user still gets through.
    int fd = connectRaw(true);
    EXPECT_TRUE(waitFor([] { return g_handled == 1; }, 3000));
    close(fd);
}

TEST_F(Connections, TraceLinesOnlyWhileSwitchedOn)
{
    t_object *client = tcpconnection_new();
    for (char on : {1, 0}) {
        // A new capture for each round, so the second log cannot contain lines of the first.
        kivtest::PostCapture capture;
        __atomic_store_n(&g_kivremote_cpost_enable, on, __ATOMIC_RELAXED);
        EXPECT_EQ(call(client, "connect", gensym("nobody_listens")), -1);
        // The switch holds for the whole process, so it is off again before the checks, whatever
        // their outcome.
        __atomic_store_n(&g_kivremote_cpost_enable, 0, __ATOMIC_RELAXED);
        const std::string log = capture.log();
        if (on) {
            EXPECT_NE(log.find("tcpconnection_connect: calling connect"), std::string::npos) << log;
            EXPECT_NE(log.find("tcpconnection_connect: failed!"), std::string::npos) << log;
            // Searching backwards from position 0 can match only at the very start, so this checks
            // how the log begins.
            EXPECT_EQ(log.rfind("KIV (", 0), 0u) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    object_free(client);
}

TEST_F(Connections, NamedPipeRoundTrip)
{
    std::atomic<bool> ok{false};
    g_handle = [&](t_object *c) {
        Line line = readLine(c);
        ok = line.result == 0 && line.text == "remote message hello";
    };
    // Kept in a local variable, not in the fixture's listener, so the test stops and frees it
    // itself.
    t_object *pipeListener = namedpipeconnection_new();
    ASSERT_TRUE(pipeListener);
    t_atom av[2];
    atom_setsym(av, gensym("kivpipe"));
    atom_setobj(av + 1, owner);
    ASSERT_EQ(long(reinterpret_cast<intptr_t>(
                  object_method(pipeListener, gensym("startlistening"), gensym("startlistening"), (void *)2, av))),
              0);
    t_object *client = namedpipeconnection_new();
    // The connect is repeated for up to 3 seconds instead of being expected to succeed the first
    // time.
    ASSERT_TRUE(waitFor([&] { return call(client, "connect", gensym("kivpipe")) == 0; }, 3000));
    // The pipes lie in the private folder.
    struct stat st;
    EXPECT_EQ(lstat((remotetest::socketFolder(tmp) + "/kivpipe_in").c_str(), &st), 0);
    const char request[] = "remote message hello\r\n";
    EXPECT_EQ(call(client, "write", (void *)request, (void *)long(sizeof request - 1)), long(sizeof request - 1));
    // ok turns true only when the handler has read the complete line, so the client is not freed
    // before its request has arrived.
    EXPECT_TRUE(waitFor([&] { return ok.load(); }, 3000));
    object_free(client);
    EXPECT_EQ(call(pipeListener, "stoplistening"), 0);
    object_free(pipeListener);
}

} // namespace

} // namespace KIV_TEST_UNIT
