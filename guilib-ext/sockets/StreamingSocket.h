// Stream and datagram sockets over POSIX sockets: TCP on the loopback
// interface and local-domain (Unix) sockets named by a file path.
//
// Listeners bind 127.0.0.1 only. A local listener's socket file lies in a
// private folder (the user's, mode 0700, no link) under a parent that nobody
// else can rename things in, and is made 0600; a live socket already at the
// path is left alone (binding fails), a stale one is replaced. Every descriptor
// is close-on-exec and writes never raise SIGPIPE.
//
// A socket is used by one thread at a time, except that any thread may call
// close() on a listener waiting in waitForNextConnection() (the wait returns
// null) and shutdownConnection() on a connection another thread reads.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace kiv {

namespace SocketHelpers {

// Address families as the sockets record them.
enum { familyNone = 0, familyLocal = 1, familyInternet = 2 };
// Longest local socket path accepted (bytes, without the terminator).
constexpr size_t maxLocalPathLength = 103;

// Receive and send buffers of 65,536 bytes; datagram: broadcast only when
// allowed; stream: TCP no-delay except on local sockets. True when every
// option was set.
bool resetSocketOptions(int handle, bool isDatagram, bool allowBroadcast, int family);
// Binds to the port on 127.0.0.1. False for a handle or port not above 0.
bool bindSocketToPort(int handle, int port);
// Binds to a local socket path after checking and preparing its folder (see
// prepareSocketFolder); a stale socket file at the path is removed, a live
// one or any other file fails. The socket file is made 0600. On failure errno
// is set and, when given, error receives the reason.
bool bindSocketToPort(int handle, const std::string &path, std::string *error = nullptr);
// Checks the folder's parent (the super-user's and sticky, or the effective
// user's and writable by nobody else), creates the folder with mode 0700 when
// missing, and checks that it is a folder (not a link) of the effective user
// with mode exactly 0700. Returns 0, or an errno value with the reason in
// error (when given).
int prepareSocketFolder(const std::string &folder, std::string *error = nullptr);
bool setSocketBlockingState(int handle, bool blocking);
// 1 ready, 0 time limit reached, -1 error (a pending socket error too).
// A time limit below 0 waits without limit.
int waitForReadiness(int handle, bool forReading, int timeoutMs);
// Connects (creating the socket when handle is below 0): a local socket when
// path is not empty (host is then not used), else host and port over TCP.
// Datagram sockets only record the peer (peerAddress, 16 bytes, when given).
bool connectSocket(int &handle, bool isDatagram, void *peerAddress, const std::string &host, int port,
                   int timeoutMs, const std::string &path);
// Reads until count bytes have arrived (or after the first read when not
// waiting for all); repeats reads interrupted by a signal while connected.
// The bytes read, or -1 when nothing was read.
int readSocket(int handle, void *buffer, int count, const bool &connected, bool waitForAll);
// Ignores SIGPIPE for the process, keeping the rest of its action. 0 or errno.
int MoreUNIXIgnoreSIGPIPE();
// The user id of the process at the other end of a connected socket: the
// kernel's peer credentials for local sockets, its socket table (sock_diag)
// by the connection's addresses and ports for TCP over IPv4. False when it
// cannot be told.
bool peerUid(int handle, int family, uid_t &uid);
// The user id of the process that listens at the other end of a connection
// this socket made: the peer credentials for local sockets; for TCP the
// server's accepted socket, or while it is not accepted yet the listener
// that took it. False when it cannot be told (a TCP server not on the
// loopback network).
bool serverUid(int handle, int family, uid_t &uid);

} // namespace SocketHelpers

class StreamingSocket {
public:
    StreamingSocket();
    // An accepted internet connection.
    StreamingSocket(const std::string &hostName, int portNumber, int handle);
    // An accepted local connection.
    StreamingSocket(const std::string &hostName, const std::string &socketPath, int handle);
    ~StreamingSocket();

    StreamingSocket(const StreamingSocket &) = delete;
    StreamingSocket &operator=(const StreamingSocket &) = delete;

    bool connect(const std::string &remoteHostName, int remotePortNumber, int timeOutMillisecs = 3000);
    bool connect(const std::string &remoteHostName, const std::string &socketPath, int timeOutMillisecs = 3000);
    // A TCP listener with a backlog of 128 on the given local address;
    // 127.0.0.1 when the name is empty.
    bool createListener(int portNumber, const std::string &localHostName = std::string());
    // A local listener on the path (see SocketHelpers::bindSocketToPort).
    bool createListener(const std::string &socketPath);
    // The next accepted connection (close-on-exec), or null when the accept
    // failed or the listener was closed meanwhile.
    std::unique_ptr<StreamingSocket> waitForNextConnection();

    // -1 on a listener or when not connected.
    int read(void *destBuffer, int maxBytesToRead, bool waitForAll);
    int write(const void *sourceBuffer, int numBytesToWrite);
    // 1 ready, 0 time limit reached, -1 error or not connected.
    int waitUntilReady(bool readyForReading, int timeoutMsecs);

    bool isLocal() const;
    bool bindToPort(int localPortNumber);
    bool bindToPort(const std::string &socketPath);
    void close();
    // Shuts both directions of a live connection down, waking a thread that
    // waits on it; the descriptor stays open until close(). Any thread.
    void shutdownConnection();
    // The user id of the peer process (see SocketHelpers::peerUid).
    bool getPeerUid(uid_t &uid) const;
    // The user id of the server this connection reached (see
    // SocketHelpers::serverUid).
    bool getServerUid(uid_t &uid) const;

    const std::string &getHostName() const { return hostName; }
    int getPort() const { return portNumber; }
    int getRawSocketHandle() const { return handle; }
    bool isConnected() const { return connected; }
    bool isListener() const { return listener; }
    const std::string &getSocketPath() const { return socketPath; }
    int getFamily() const { return family; }
    // Why the last connect or listener creation failed (empty after success).
    const std::string &getLastError() const { return lastError; }

private:
    std::string hostName;
    int portNumber = 0;
    int handle = -1;
    bool connected = false;
    bool listener = false;
    std::string socketPath;
    int family = SocketHelpers::familyNone;

    std::string lastError;
    // The socket file this listener bound (removed at close only while it is
    // still that file).
    dev_t boundDevice = 0;
    ino_t boundInode = 0;
    // Guards the handle against a close from another thread; accepts in
    // progress are counted so close() waits for them before releasing it.
    mutable std::mutex handleLock;
    std::condition_variable acceptsDone;
    int acceptsInProgress = 0;

    void fail(const std::string &reason);
};

class DatagramSocket {
public:
    explicit DatagramSocket(bool enableBroadcasting = false);
    ~DatagramSocket();

    DatagramSocket(const DatagramSocket &) = delete;
    DatagramSocket &operator=(const DatagramSocket &) = delete;

    // Binds to the port on 127.0.0.1 (0: any free port).
    bool bindToPort(int localPortNumber);
    // Records the peer that writes go to.
    bool connect(const std::string &remoteHostName, int remotePortNumber, int timeOutMillisecs = 3000);
    // A socket writing back to the sender of the next datagram, which stays
    // queued here; null when none arrives or the socket is closed.
    std::unique_ptr<DatagramSocket> waitForNextConnection() const;
    int read(void *destBuffer, int maxBytesToRead, bool waitForAll);
    int write(const void *sourceBuffer, int numBytesToWrite);
    int waitUntilReady(bool readyForReading, int timeoutMsecs);
    bool isLocal() const;
    void close();

    const std::string &getHostName() const { return hostName; }
    int getPort() const { return portNumber; }
    // The port this socket is bound to (0 when unbound).
    int getBoundPort() const;
    int getRawSocketHandle() const { return handle; }
    bool isConnected() const { return connected; }

private:
    std::string hostName;
    int portNumber = 0;
    int handle = -1;
    bool connected = false;
    bool allowBroadcast = false;
    std::unique_ptr<unsigned char[]> peerAddress; // sockaddr_in, 16 bytes

    bool ensureHandle();
};

} // namespace kiv
