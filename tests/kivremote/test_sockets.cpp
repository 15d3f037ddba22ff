// Stream and datagram sockets: loopback-only listeners, the private socket
// folder and file, a live socket left to its server, waking a waiting accept,
// peer users, and descriptors that do not leak into launched programs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "guilib-ext/sockets/StreamingSocket.h"
#include "remotetest_util.h"

namespace KIV_TEST_UNIT {

using kiv::DatagramSocket;
using kiv::StreamingSocket;

namespace {

// Runs the socket classes against the real kernel, with both ends in this process. The usual path
// is that a listener is created, a client connects, and waitForNextConnection() hands back the
// server's end as an owned socket. One thread is enough for that, because the kernel completes a
// connection before it is accepted; threads appear where a call has to block or race. Tests on the
// fixture get their own temporary folder, removed afterwards, and the socket folder's path within
// it.
class Sockets : public ::testing::Test {
protected:
    std::string tmp;
    std::string folder;
    void SetUp() override
    {
        tmp = remotetest::makeTempFolder();
        ASSERT_FALSE(tmp.empty());
        folder = remotetest::socketFolder(tmp);
    }
    void TearDown() override { remotetest::rmTree(tmp); }
};

// Uses lstat, so a link is reported as a link and not as its target. 0 means that nothing is
// there, since the mode of an existing file has type bits set.
mode_t modeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// With this flag the kernel closes the descriptor on exec, so a launched program does not inherit
// it.
bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Binds a socket file and leaves it behind, as a server that died does.
void leaveStaleSocket(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Closing a bound local socket does not remove its file, so the path stays behind with nobody
    // listening.
    close(fd);
}

TEST_F(Sockets, LocalListenerMakesPrivateFolderAndSocketWhateverTheUmask)
{
    // A umask of 0 once made both world-usable.
    mode_t old = umask(0);
    StreamingSocket listener;
    const std::string path = folder + "/kfl64_616";
    bool ok = listener.createListener(path);
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could leave the test early.
    umask(old);
    ASSERT_TRUE(ok) << listener.getLastError();
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
    // clear too.
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(modeOf(path)));
    EXPECT_EQ(modeOf(path) & 07777, 0600u);
    // Sockets on a path report family 1 and have no port, hence -1; the TCP test below sees 2.
    EXPECT_EQ(listener.getFamily(), 1);
    EXPECT_EQ(listener.getPort(), -1);
    EXPECT_TRUE(cloexec(listener.getRawSocketHandle()));

    StreamingSocket client;
    ASSERT_TRUE(client.connect("localhost", path, 1000));
    EXPECT_TRUE(cloexec(client.getRawSocketHandle()));
    std::unique_ptr<StreamingSocket> accepted = listener.waitForNextConnection();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->getFamily(), 1);
    EXPECT_TRUE(accepted->isLocal());
    EXPECT_TRUE(cloexec(accepted->getRawSocketHandle()));
    // A placeholder that a call returning true without storing a user would leave in place.
    uid_t uid = 12345;
    ASSERT_TRUE(accepted->getPeerUid(uid));
    EXPECT_EQ(uid, geteuid());

    listener.close();
    EXPECT_EQ(modeOf(path), 0u) << "closing removes the socket file";
    EXPECT_TRUE(S_ISDIR(modeOf(folder))) << "and keeps the folder";
}

TEST_F(Sockets, UnsafeFoldersAreRefused)
{
    const std::string path = folder + "/kfl64_616";
    const std::string elsewhere = tmp + "/elsewhere";
    struct Case {
        const char *what;
        void (*make)(const std::string &folder, const std::string &elsewhere);
    } cases[] = {
        {"mode 0777", [](const std::string &f, const std::string &) { mkdir(f.c_str(), 0700), chmod(f.c_str(), 0777); }},
        {"mode 0755", [](const std::string &f, const std::string &) { mkdir(f.c_str(), 0700), chmod(f.c_str(), 0755); }},
        {"another owner",
         [](const std::string &f, const std::string &) {
             mkdir(f.c_str(), 0700);
             // Root can give the folder away, here to user 65534. An ordinary user's chown to 0 is
             // refused, and the folder then gets mode 0701 instead, which is one bit more than the
             // private 0700.
             if (chown(f.c_str(), geteuid() == 0 ? 65534 : 0, gid_t(-1)) != 0)
                 chmod(f.c_str(), 0701); // not root: at least not ours as it must be
         }},
        {"a link to a private folder",
         [](const std::string &f, const std::string &e) {
             // The target has the right mode and owner, so it is the link itself that has to cause
             // the refusal.
             mkdir(e.c_str(), 0700);
             symlink(e.c_str(), f.c_str());
         }},
        {"a plain file", [](const std::string &f, const std::string &) { remotetest::run({"touch", f}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share both paths, so each starts with neither of them present.
        remotetest::rmTree(folder);
        remotetest::rmTree(elsewhere);
        c.make(folder, elsewhere);
        StreamingSocket listener;
        EXPECT_FALSE(listener.createListener(path));
        EXPECT_FALSE(listener.getLastError().empty());
        EXPECT_FALSE(listener.isConnected());
        EXPECT_EQ(modeOf(path), 0u);
        // Looks behind the link: no socket file may have been made in the folder it points to.
        EXPECT_EQ(modeOf(elsewhere + "/kfl64_616"), 0u);
    }

    // A parent that others may write in (not sticky) could swap the folder.
    remotetest::rmTree(folder);
    chmod(tmp.c_str(), 0777);
    StreamingSocket listener;
    EXPECT_FALSE(listener.createListener(path));
    // The refusal comes before the folder is made, not after.
    EXPECT_FALSE(S_ISDIR(modeOf(folder)));
    // With the sticky bit, only an entry's owner, the folder's owner or root may rename or remove
    // the entry.
    chmod(tmp.c_str(), 01777);
    EXPECT_TRUE(listener.createListener(path)) << "a sticky parent is fine: " << listener.getLastError();
}

TEST_F(Sockets, PathsLongerThan103BytesAreRefused)
{
    const std::string prefix = folder + "/";
    // Keeps the subtraction below from wrapping around, as it is done in unsigned numbers.
    ASSERT_LT(prefix.size(), 90u);
    for (size_t length : {size_t(103), size_t(104)}) {
        StreamingSocket listener;
        // Pads the name to the exact length: a prefix of 40 bytes gets 63 letters for 103 and 64
        // for 104.
        const std::string path = prefix + std::string(length - prefix.size(), 'n');
        ASSERT_EQ(path.size(), length);
        // The limit is the socket class's own, since sun_path on Linux has room for 108 bytes.
        EXPECT_EQ(listener.createListener(path), length <= 103) << length;
        StreamingSocket client;
        EXPECT_EQ(client.connect("localhost", path, 100), length <= 103) << length;
    }
}

TEST_F(Sockets, SecondListenerLeavesALiveSocketAndReplacesAStaleOne)
{
    const std::string path = folder + "/kfl64_616";
    StreamingSocket first;
    ASSERT_TRUE(first.createListener(path));
    {
        // The inner block ends the second listener here, so its destructor has run before the
        // first one is checked.
        StreamingSocket second;
        EXPECT_FALSE(second.createListener(path));
        EXPECT_NE(second.getLastError().find("already listens"), std::string::npos) << second.getLastError();
    }
    // The second one's failure and close took nothing from the first.
    EXPECT_TRUE(S_ISSOCK(modeOf(path)));
    StreamingSocket client;
    ASSERT_TRUE(client.connect("localhost", path, 1000));
    EXPECT_TRUE(first.waitForNextConnection());
    // Removes the socket file; bind() in leaveStaleSocket() would fail if the path still existed.
    first.close();

    leaveStaleSocket(path);
    StreamingSocket third;
    ASSERT_TRUE(third.createListener(path)) << third.getLastError();
    StreamingSocket client2;
    EXPECT_TRUE(client2.connect("localhost", path, 1000));
    // Has to come before the touch below, which would otherwise only update the time of the
    // existing socket file.
    third.close();

    // Anything else at the path is not a socket of ours to delete.
    remotetest::run({"touch", path});
    StreamingSocket fourth;
    EXPECT_FALSE(fourth.createListener(path));
    EXPECT_TRUE(S_ISREG(modeOf(path)));
}

TEST_F(Sockets, TcpListenerBindsLoopbackOnly)
{
    StreamingSocket listener;
    // Port 0 lets the kernel pick a free port, which getPort() then reports.
    ASSERT_TRUE(listener.createListener(0));
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(getsockname(listener.getRawSocketHandle(), reinterpret_cast<sockaddr *>(&bound), &len), 0);
    // The address is in network byte order and INADDR_LOOPBACK in host order, so it is converted
    // before comparing.
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(listener.getPort(), ntohs(bound.sin_port));
    EXPECT_TRUE(cloexec(listener.getRawSocketHandle()));

    StreamingSocket client;
    ASSERT_TRUE(client.connect("127.0.0.1", listener.getPort(), 1000));
    uid_t server = 12345;
    ASSERT_TRUE(client.getServerUid(server)) << "not accepted yet: the listener tells the server's user";
    EXPECT_EQ(server, geteuid());
    std::unique_ptr<StreamingSocket> accepted = listener.waitForNextConnection();
    ASSERT_TRUE(accepted);
    // Reset so that the second call has to store the user again and cannot pass on the first one's
    // answer.
    server = 12345;
    ASSERT_TRUE(client.getServerUid(server)) << "accepted: the server's own end tells";
    EXPECT_EQ(server, geteuid());
    EXPECT_EQ(accepted->getHostName(), "127.0.0.1");
    EXPECT_EQ(accepted->getFamily(), 2);
    EXPECT_TRUE(accepted->isLocal());
    EXPECT_TRUE(cloexec(accepted->getRawSocketHandle()));
    uid_t uid = 12345;
    ASSERT_TRUE(accepted->getPeerUid(uid)) << "the kernel's socket table tells the peer's user";
    EXPECT_EQ(uid, geteuid());
}

TEST_F(Sockets, ClosingAListenerWakesItsWaitingAccept)
{
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local" : "tcp");
        StreamingSocket listener;
        ASSERT_TRUE(local ? listener.createListener(folder + "/wake") : listener.createListener(0));
        // The async policy forces a thread of its own; a deferred call would not start until
        // get(). The future is declared after the listener, so it is destroyed first and waits for
        // the thread while the listener still exists.
        auto waiting = std::async(std::launch::async, [&] { return listener.waitForNextConnection(); });
        // A timeout shows that the accept is still blocked, so it is the close that ends it.
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        listener.close();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_EQ(waiting.get(), nullptr);
    }
}

TEST_F(Sockets, AcceptsRacingACloseKeepTheListenersPort)
{
    // Connections keep arriving while another thread closes the listener:
    // every socket accepted meanwhile still carries the listener's port.
    for (int round = 0; round < 50; ++round) {
        StreamingSocket listener;
        ASSERT_TRUE(listener.createListener(0));
        // Taken before the threads start, so the comparison does not depend on the listener while
        // it is being closed.
        const int port = listener.getPort();
        std::atomic<bool> done{false};
        std::atomic<int> wrongPorts{0}, accepted{0};
        std::thread acceptor([&] {
            // Ends when the closed listener returns null.
            while (auto s = listener.waitForNextConnection()) {
                ++accepted;
                if (s->getPort() != port)
                    ++wrongPorts;
            }
            // Set only after the accept loop has ended, so clients keep connecting throughout the
            // close.
            done = true;
        });
        std::thread connector([&] {
            while (!done) {
                StreamingSocket client;
                // The result is ignored, because attempts made after the close are expected to
                // fail.
                client.connect("127.0.0.1", port, 100);
            }
        });
        // Gives both threads a moment to get going; the many rounds vary where the close falls.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        listener.close();
        // The acceptor is the one that sets done, and without that the connector would not finish.
        acceptor.join();
        connector.join();
        EXPECT_EQ(wrongPorts.load(), 0) << "round " << round << " of " << accepted.load() << " accepted";
    }
}

TEST_F(Sockets, ReadsWaitForEveryByteAndWritesToAClosedPeerFail)
{
    StreamingSocket listener;
    ASSERT_TRUE(listener.createListener(folder + "/rw"));
    StreamingSocket client;
    ASSERT_TRUE(client.connect("localhost", folder + "/rw", 1000));
    std::unique_ptr<StreamingSocket> accepted = listener.waitForNextConnection();
    ASSERT_TRUE(accepted);

    // Sends the ten bytes in two halves with a pause between them, so a read that returned what
    // had arrived first would give 5.
    std::thread writer([&] {
        client.write("01234", 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        client.write("56789", 5);
    });
    // One byte more than is read, zeroed, so the text ends properly for the string comparison.
    char got[11] = {};
    EXPECT_EQ(accepted->read(got, 10, true), 10);
    EXPECT_STREQ(got, "0123456789");
    writer.join();

    // Without the process ignoring SIGPIPE, a write to a closed peer must
    // still only fail.
    struct sigaction dfl {}, old {};
    // The default action of SIGPIPE ends the process, so a write that raised it would stop the
    // whole test run.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    client.close();
    int result = 0;
    // Tries up to four writes and stops at the first that fails.
    for (int i = 0; i < 4 && result >= 0; ++i)
        result = accepted->write("x", 1);
    // Signal handling is shared by the process, so the earlier setting goes back before the
    // results are checked.
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(result, -1);
    // A closed peer gives -1 here, not the 0 that a plain read() returns at the end of a stream.
    EXPECT_EQ(accepted->read(got, 1, true), -1);

    StreamingSocket nowhere;
    EXPECT_FALSE(nowhere.connect("localhost", folder + "/nobody", 100));
    EXPECT_EQ(nowhere.write("x", 1), -1);
}

TEST(Datagrams, AReplySocketAnswersTheSender)
{
    DatagramSocket server;
    ASSERT_TRUE(server.bindToPort(0));
    int port = server.getBoundPort();
    ASSERT_GT(port, 0);
    DatagramSocket client;
    // Binding the client as well gives it a known port, against which the reply socket is checked
    // below.
    ASSERT_TRUE(client.bindToPort(0));
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    ASSERT_EQ(client.write("ping", 4), 4);

    // Returns a socket aimed at the sender of the waiting datagram. It does not consume the
    // datagram: "ping" is still read from the server socket afterwards.
    std::unique_ptr<DatagramSocket> reply = server.waitForNextConnection();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getPort(), client.getBoundPort());
    EXPECT_TRUE(reply->isLocal());
    char got[8] = {};
    // Asks for 8 bytes and gets the 4 that the datagram holds, as false does not insist on a full
    // buffer.
    EXPECT_EQ(server.read(got, sizeof got, false), 4);
    EXPECT_STREQ(got, "ping");
    ASSERT_EQ(reply->write("pong", 4), 4);
    // Cleared so that the earlier "ping" cannot linger in the buffer.
    std::memset(got, 0, sizeof got);
    ASSERT_EQ(client.waitUntilReady(true, 1000), 1);
    EXPECT_EQ(client.read(got, sizeof got, false), 4);
    EXPECT_STREQ(got, "pong");
}

} // namespace

} // namespace KIV_TEST_UNIT
