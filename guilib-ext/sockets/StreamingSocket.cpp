// Stream and datagram sockets (see StreamingSocket.h).
#include "guilib-ext/sockets/StreamingSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace kiv {

namespace {

// Wraps TCP, local-domain and UDP sockets in two classes over free functions that work on bare
// handles. StreamingSocket either connects or listens; a listener hands out accepted connections
// as new StreamingSocket objects that own their handles. Its handleLock guards the handle's
// publication and closing, and acceptsInProgress makes close wait until no accept uses the handle
// any more. Local listeners go through a private folder and a stale-file check before they bind,
// and the peer's user can be asked from the kernel. DatagramSocket stores a destination address
// instead of connecting in the kernel, and its accepted object shares the listening socket.
constexpr int bufferSize = 65536;
constexpr int listenBacklog = 128;

void setError(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

std::string errnoText(int e) { return std::strerror(e); }

// A local-domain address for path; false when it is too long.
bool makeLocalAddress(const std::string &path, sockaddr_un &addr, socklen_t &length)
{
    // A zero byte inside the path would end the name early for the kernel and bind or reach a
    // different file than the one asked for.
    if (path.empty() || path.size() > SocketHelpers::maxLocalPathLength || path.find('\0') != std::string::npos)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The length counts the family field, the path and its zero byte: a 10-byte path gives 2 + 10
    // + 1 = 13.
    length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool resolveInternet(const std::string &host, int port, bool isDatagram, sockaddr_in &addr)
{
    // Port 0 passes, since for a listener it asks the system to pick a free port; connectSocket
    // refuses it on its own.
    if (port < 0 || port > 65535)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    // A dotted address is taken as it stands, without a name lookup that could block.
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = isDatagram ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo *info = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &info) != 0 || !info)
        return false;
    // Only the first address of the answer is used; the hints limit the answers to IPv4, which
    // makes the cast valid.
    addr.sin_addr = reinterpret_cast<sockaddr_in *>(info->ai_addr)->sin_addr;
    freeaddrinfo(info);
    return true;
}

bool bindLoopback(int handle, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(handle, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
}

std::string octal(mode_t mode)
{
    char text[16];
    // The mask drops the file type bits, so a folder's 040755 prints as 0755, while the sticky bit
    // stays visible as in 1777.
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Whether something accepts connections on the local socket path.
bool localSocketAnswers(const std::string &path)
{
    sockaddr_un addr;
    socklen_t length;
    if (!makeLocalAddress(path, addr, length))
        return false;
    // Non-blocking, so that a live server with a full backlog answers EAGAIN instead of holding up
    // the caller.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true; // cannot tell: leave the file alone
    int r = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), length);
    // Kept before the close, which may change errno.
    int e = errno;
    ::close(fd);
    // A full backlog (EAGAIN) is a live listener too.
    return r == 0 || e == EAGAIN || e == EINPROGRESS;
}

void ignoreBrokenPipeOnce()
{
    // The signal's disposition belongs to the whole process, so one call serves every socket,
    // whichever thread makes the first.
    static std::once_flag once;
    std::call_once(once, [] { SocketHelpers::MoreUNIXIgnoreSIGPIPE(); });
}

} // namespace

namespace SocketHelpers {

// Tries each option that applies even after one has failed, and returns true only if all were set.
bool resetSocketOptions(int handle, bool isDatagram, bool allowBroadcast, int family)
{
    if (handle < 0)
        return false;
    int size = bufferSize;
    bool ok = setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0;
    // The call stands before "&& ok" so that it runs even when the receive buffer could not be
    // set.
    ok = setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0 && ok;
    int one = 1;
    if (isDatagram) {
        if (allowBroadcast)
            ok = setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0 && ok;
    } else if (family != familyLocal) {
        // Sends small writes at once instead of gathering them. It is a TCP option, so local
        // sockets are left out.
        ok = setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 && ok;
    }
    return ok;
}

// Port 0 is refused here, unlike in DatagramSocket::bindToPort, so the caller has to name a port.
bool bindSocketToPort(int handle, int port)
{
    if (handle <= 0 || port <= 0)
        return false;
    return bindLoopback(handle, port);
}

// Makes or checks the folder that holds a socket file and returns 0 or an errno value. Only the
// last level is created; the parent must exist. A folder that is already there is never repaired:
// a wrong owner or mode is an error for the caller to report.
int prepareSocketFolder(const std::string &folder, std::string *error)
{
    size_t slash = folder.find_last_of('/');
    if (folder.empty() || folder[0] != '/' || slash == std::string::npos) {
        setError(error, "the socket folder \"" + folder + "\" is not an absolute path");
        return EINVAL;
    }
    // For "/run/app" the parent is "/run"; for "/app" the slash is at 0 and the parent is the
    // root.
    std::string parent = slash == 0 ? std::string("/") : folder.substr(0, slash);
    const uid_t me = geteuid();
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0) {
        int e = errno;
        setError(error, "the folder " + parent + " cannot be read: " + errnoText(e));
        return e;
    }
    // Nobody else may rename or replace what lies in the parent.
    bool ownerOk = st.st_uid == 0 || st.st_uid == me;
    // A parent others can write to passes only with the sticky bit, which stops them from renaming
    // entries they do not own: 0755 and 1777 pass, 0775 does not.
    bool guarded = (st.st_mode & S_ISVTX) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!S_ISDIR(st.st_mode) || !ownerOk || !guarded) {
        setError(error, "the folder " + parent + " (mode " + octal(st.st_mode) + ", user " +
                            std::to_string(st.st_uid) + ") lets others replace the socket folder");
        return EINVAL;
    }
    // Trying first and accepting EEXIST leaves no gap between a test and the creation; an existing
    // entry is judged by the checks that follow.
    bool created = ::mkdir(folder.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        int e = errno;
        setError(error, "the socket folder " + folder + " cannot be made: " + errnoText(e));
        return e;
    }
    // O_NOFOLLOW refuses a symbolic link in the folder's place. The checks below then use this
    // descriptor, so they concern the folder that was opened even if the name is changed
    // meanwhile.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        setError(error, "the socket folder " + folder +
                            (e == ELOOP || e == ENOTDIR ? " is not a folder" : " cannot be opened: " + errnoText(e)));
        return e == ELOOP || e == ENOTDIR ? EINVAL : e;
    }
    // The umask may have taken bits from a folder made just now.
    if (created)
        (void)::fchmod(fd, 0700);
    int result = 0;
    if (::fstat(fd, &st) != 0) {
        result = errno;
        setError(error, "the socket folder " + folder + " cannot be read: " + errnoText(result));
    } else if (!S_ISDIR(st.st_mode)) {
        result = EINVAL;
        setError(error, "the socket folder " + folder + " is not a folder");
    } else if (st.st_uid != me) {
        result = EINVAL;
        setError(error, "the socket folder " + folder + " belongs to user " + std::to_string(st.st_uid));
    } else if ((st.st_mode & 07777) != 0700) {
        // The mode must be exactly 0700. Extra bits such as setgid are refused too, because the
        // mask keeps them.
        result = EINVAL;
        setError(error, "the socket folder " + folder + " has mode " + octal(st.st_mode) + ", not 0700");
    }
    ::close(fd);
    return result;
}

// Binds a local socket to a path in a private folder, clearing away a dead server's file first.
// Every failure sets both the error text and errno, since callers may use either. The socket is
// bound but not yet listening on return.
bool bindSocketToPort(int handle, const std::string &path, std::string *error)
{
    sockaddr_un addr;
    socklen_t length;
    if (handle < 0 || !makeLocalAddress(path, addr, length)) {
        setError(error, "the socket path \"" + path + "\" is empty or longer than " +
                            std::to_string(maxLocalPathLength) + " bytes");
        errno = EINVAL;
        return false;
    }
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        setError(error, "the socket path \"" + path + "\" names no file in a folder");
        errno = EINVAL;
        return false;
    }
    if (int e = prepareSocketFolder(path.substr(0, slash), error)) {
        errno = e;
        return false;
    }
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link counts as "not a socket" and is neither
    // followed nor removed.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            setError(error, path + " exists and is not a socket");
            errno = EEXIST;
            return false;
        }
        // A socket file outlives its server, so its presence alone proves nothing; only a
        // connection attempt tells a running server from a leftover.
        if (localSocketAnswers(path)) {
            setError(error, "a server already listens on " + path);
            errno = EADDRINUSE;
            return false;
        }
        // Left by a server that is gone.
        ::unlink(path.c_str());
    }
    // The socket file takes its mode from the socket; the folder keeps
    // everyone else out meanwhile, the chmod below makes it certain.
    (void)::fchmod(handle, 0600);
    if (::bind(handle, reinterpret_cast<sockaddr *>(&addr), length) != 0) {
        // Saved because building the message may change errno, and put back before returning.
        int e = errno;
        setError(error, "cannot bind " + path + ": " + errnoText(e));
        errno = e;
        return false;
    }
    // If the mode cannot be set, the file just made is removed again, so no socket file with
    // uncertain access stays behind.
    if (::chmod(path.c_str(), 0600) != 0) {
        int e = errno;
        ::unlink(path.c_str());
        setError(error, "cannot make " + path + " private: " + errnoText(e));
        errno = e;
        return false;
    }
    return true;
}

bool setSocketBlockingState(int handle, bool blocking)
{
    int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0)
        return false;
    // Changes the one flag and keeps the others the handle already has.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(handle, F_SETFL, flags) == 0;
}

// Returns 1 when ready, 0 when the time ran out and -1 on an error. A negative timeout waits
// without limit, and 0 only looks.
int waitForReadiness(int handle, bool forReading, int timeoutMs)
{
    if (handle < 0)
        return -1;
    using clock = std::chrono::steady_clock;
    // A fixed end time on a clock that is never set back, so interruptions do not lengthen the
    // wait: a signal 200 ms into a 500 ms wait leaves about 300 ms for the next poll.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd p{handle, short(forReading ? POLLIN : POLLOUT), 0};
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            wait = left < 0 ? 0 : int(left);
        }
        int r = ::poll(&p, 1, wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            return 0;
        int pending = 0;
        socklen_t len = sizeof pending;
        // A connection attempt that failed also makes the socket writable; the pending error tells
        // it from success. Reading SO_ERROR clears it, so a later call does not see the same error
        // again.
        if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending != 0)
            return -1;
        if (p.revents & POLLNVAL)
            return -1;
        // A hang-up without a pending error counts as ready, so the reader goes on to recv and
        // finds the end of the stream there.
        return 1;
    }
}

// Connects a stream, or for a datagram socket only works out the destination. A negative handle is
// replaced by a new socket; on failure that socket stays open in handle and the caller has to
// close it. A non-empty path selects the local family, and host and port are then ignored.
bool connectSocket(int &handle, bool isDatagram, void *peerAddress, const std::string &host, int port,
                   int timeoutMs, const std::string &path)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family;
    if (!path.empty()) {
        // A local path needs no host name.
        auto *addr = reinterpret_cast<sockaddr_un *>(&storage);
        if (!makeLocalAddress(path, *addr, length))
            return false;
        family = AF_UNIX;
    } else {
        auto *addr = reinterpret_cast<sockaddr_in *>(&storage);
        if (port <= 0 || !resolveInternet(host, port, isDatagram, *addr))
            return false;
        length = sizeof(sockaddr_in);
        family = AF_INET;
    }
    if (handle < 0) {
        handle = ::socket(family, (isDatagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        if (handle < 0)
            return false;
    }
    if (isDatagram) {
        if (family != AF_INET)
            return false;
        // Nothing is sent and the timeout plays no part. peerAddress must have room for a
        // sockaddr_in.
        if (peerAddress)
            std::memcpy(peerAddress, &storage, sizeof(sockaddr_in));
        return true;
    }
    // Non-blocking during the attempt, so that timeoutMs and not the system's own limit decides
    // how long it may take.
    if (!setSocketBlockingState(handle, false))
        return false;
    int r = ::connect(handle, reinterpret_cast<sockaddr *>(&storage), length);
    if (r != 0) {
        // Every failure other than "in progress" is told at once.
        if (errno != EINPROGRESS || waitForReadiness(handle, false, timeoutMs) != 1) {
            // The handle may be the caller's own, so its blocking state is put back on failure
            // too.
            setSocketBlockingState(handle, true);
            return false;
        }
    }
    if (!setSocketBlockingState(handle, true))
        return false;
    // The result is not looked at: a connection without its preferred buffer sizes or delay
    // setting still counts as made.
    resetSocketOptions(handle, false, false, family == AF_UNIX ? familyLocal : familyInternet);
    return true;
}

// Returns the number of bytes read, or -1 when none came, whether through an error or the end of
// the stream; 0 is returned only for a count of 0. With waitForAll, a request for 10 bytes whose
// peer closes after 4 returns 4, and the next call returns -1.
int readSocket(int handle, void *buffer, int count, const bool &connected, bool waitForAll)
{
    if (count <= 0)
        return count == 0 ? 0 : -1;
    auto *out = static_cast<char *>(buffer);
    int done = 0;
    while (done < count) {
        ssize_t r = ::recv(handle, out + done, size_t(count - done), 0);
        if (r < 0 && errno == EINTR && connected)
            continue;
        if (r <= 0 || !connected)
            break;
        done += int(r);
        if (!waitForAll)
            break;
    }
    return done > 0 ? done : -1;
}

// Without this, writing to a connection the peer has closed would end the process instead of
// failing with EPIPE. Returns 0 or an errno value.
int MoreUNIXIgnoreSIGPIPE()
{
    struct sigaction action;
    if (sigaction(SIGPIPE, nullptr, &action) != 0)
        return errno;
    // The action read above is changed rather than built anew. SA_SIGINFO must go, because with it
    // the system would take the handler from the other field, sa_sigaction.
    action.sa_handler = SIG_IGN;
    action.sa_flags &= ~SA_SIGINFO;
    return sigaction(SIGPIPE, &action, nullptr) == 0 ? 0 : errno;
}

namespace {

// What the kernel's socket table tells of one TCP socket over IPv4.
struct TableEntry {
    uid_t uid = 0;
    unsigned inode = 0; // 0: no process holds it (closing, or not accepted yet)
    // Compared with TCP_LISTEN by serverUid.
    unsigned char state = 0;
};

// The socket the kernel would deliver to for these addresses (network byte
// order): the one whose own end is src:sport and whose far end is dst:dport,
// or with dst and dport 0 the listener that takes connections to src:sport.
bool lookUpTable(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, TableEntry &out)
{
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return false;
    // One second at most for the kernel's answer, so a lost reply cannot block the caller for
    // good; the lookup then counts as not found.
    timeval limit{1, 0};
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // A request without the dump flag asks for one socket by its addresses rather than for the
    // whole table.
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    // All states, so that listeners are found as well as established connections.
    query.request.idiag_states = ~0u;
    // The ports and addresses are already in network byte order and go in unconverted.
    query.request.id.idiag_sport = sport;
    query.request.id.idiag_dport = dport;
    query.request.id.idiag_src[0] = src;
    query.request.id.idiag_dst[0] = dst;
    // No cookie is known, so the lookup goes by addresses alone.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (::sendto(nl, &query, sizeof query, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        ssize_t(sizeof query)) {
        alignas(nlmsghdr) char reply[8192];
        ssize_t n;
        do {
            n = ::recv(nl, reply, sizeof reply, 0);
        } while (n < 0 && errno == EINTR);
        for (auto *h = reinterpret_cast<nlmsghdr *>(reply); n > 0 && NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
            // An error message, which is how the kernel reports that there is no such socket, has
            // another type and ends the loop with found still false.
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                break;
            auto *msg = static_cast<inet_diag_msg *>(NLMSG_DATA(h));
            // A listener may be bound to any address, in either family.
            const bool same = dport == 0 ? msg->id.idiag_sport == sport
                                         : msg->idiag_family == AF_INET && msg->id.idiag_sport == sport &&
                                               msg->id.idiag_dport == dport && msg->id.idiag_src[0] == src &&
                                               msg->id.idiag_dst[0] == dst;
            // The answer is compared again because the kernel can fall back to a listener on the
            // same port when the exact connection is not there; that must not pass for the
            // connection's other end.
            if (same) {
                out.uid = msg->idiag_uid;
                out.inode = msg->idiag_inode;
                out.state = msg->idiag_state;
                found = true;
            }
            break;
        }
    }
    ::close(nl);
    return found;
}

// Both ends must be IPv4; a socket that is not connected fails in getpeername.
bool internetEnds(int handle, sockaddr_in &self, sockaddr_in &peer)
{
    socklen_t selfLen = sizeof self, peerLen = sizeof peer;
    return getsockname(handle, reinterpret_cast<sockaddr *>(&self), &selfLen) == 0 &&
           getpeername(handle, reinterpret_cast<sockaddr *>(&peer), &peerLen) == 0 && self.sin_family == AF_INET &&
           peer.sin_family == AF_INET;
}

// The kernel recorded these credentials when the connection was made or the listener began to
// listen, so they do not follow a later change of user.
bool localPeerUid(int handle, uid_t &uid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(handle, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    uid = cred.uid;
    return true;
}

} // namespace

bool peerUid(int handle, int family, uid_t &uid)
{
    if (handle < 0)
        return false;
    if (family == familyLocal)
        return localPeerUid(handle, uid);
    sockaddr_in self{}, peer{};
    if (family != familyInternet || !internetEnds(handle, self, peer))
        return false;
    // The peer's own socket, looked up by its four addresses: its local end
    // is our peer and its remote end is us. A socket its process has closed
    // (no inode) tells no real user.
    TableEntry entry;
    if (!lookUpTable(peer.sin_addr.s_addr, peer.sin_port, self.sin_addr.s_addr, self.sin_port, entry) ||
        entry.inode == 0)
        return false;
    uid = entry.uid;
    return true;
}

// The counterpart of peerUid for the connecting side. It differs in accepting the listener's user
// while the server has not yet accepted the connection.
bool serverUid(int handle, int family, uid_t &uid)
{
    if (handle < 0)
        return false;
    if (family == familyLocal)
        return localPeerUid(handle, uid); // the listener's user as it listened
    sockaddr_in self{}, peer{};
    // Only a server on this machine's loopback has a user here to ask about.
    if (family != familyInternet || !internetEnds(handle, self, peer) || (ntohl(peer.sin_addr.s_addr) >> 24) != 127)
        return false;
    // The server's end of this connection once its process has accepted it;
    // before that (a half-open or queued connection tells no user of its
    // own), the listener that took it.
    TableEntry entry;
    if (lookUpTable(peer.sin_addr.s_addr, peer.sin_port, self.sin_addr.s_addr, self.sin_port, entry) &&
        entry.inode != 0) {
        uid = entry.uid;
        return true;
    }
    // Zeros for the far end ask for the listener on the server's port. The state must be checked,
    // as only a listening socket speaks for the server here.
    if (!lookUpTable(peer.sin_addr.s_addr, peer.sin_port, 0, 0, entry) || entry.inode == 0 ||
        entry.state != TCP_LISTEN)
        return false;
    uid = entry.uid;
    return true;
}

} // namespace SocketHelpers

// ---- StreamingSocket ----

StreamingSocket::StreamingSocket() { ignoreBrokenPipeOnce(); }

// Wraps an accepted or otherwise open internet handle and takes ownership: close and the
// destructor close it. A negative handle gives an unconnected object.
StreamingSocket::StreamingSocket(const std::string &host, int port, int h)
    : hostName(host), portNumber(port), handle(h), connected(h >= 0), family(SocketHelpers::familyInternet)
{
    SocketHelpers::resetSocketOptions(handle, false, false, family);
}

// The same for a local-domain handle. listener is not set, so closing this object never removes a
// socket file.
StreamingSocket::StreamingSocket(const std::string &host, const std::string &path, int h)
    : hostName(host), handle(h), connected(h >= 0), socketPath(path), family(SocketHelpers::familyLocal)
{
    SocketHelpers::resetSocketOptions(handle, false, false, family);
}

StreamingSocket::~StreamingSocket() { close(); }

// Closes the socket and records why. errno is carried across close so that the caller's caller
// still sees the original error.
void StreamingSocket::fail(const std::string &reason)
{
    int e = errno;
    close();
    lastError = reason;
    errno = e;
}

// Refuses on a listener, and drops an existing connection first. The attempt runs on a local
// handle without the lock, so other threads see the new handle only once the connection stands.
bool StreamingSocket::connect(const std::string &remoteHostName, int remotePortNumber, int timeOutMillisecs)
{
    if (listener)
        return false;
    if (connected)
        close();
    lastError.clear();
    hostName = remoteHostName;
    portNumber = remotePortNumber;
    listener = false;
    int h = -1;
    if (!SocketHelpers::connectSocket(h, false, nullptr, remoteHostName, remotePortNumber, timeOutMillisecs, {})) {
        // Read before the close below, which may change it.
        int e = errno;
        if (h >= 0)
            ::close(h);
        fail("cannot connect to " + remoteHostName + ":" + std::to_string(remotePortNumber) + ": " + errnoText(e));
        return false;
    }
    std::lock_guard lk(handleLock);
    handle = h;
    connected = true;
    family = SocketHelpers::familyInternet;
    return true;
}

// The local-domain form. The host name is only kept as a label; the path alone decides where the
// connection goes.
bool StreamingSocket::connect(const std::string &remoteHostName, const std::string &path, int timeOutMillisecs)
{
    if (listener)
        return false;
    if (connected)
        close();
    lastError.clear();
    hostName = remoteHostName;
    portNumber = -1;
    socketPath = path;
    listener = false;
    int h = -1;
    if (!SocketHelpers::connectSocket(h, false, nullptr, remoteHostName, -1, timeOutMillisecs, path)) {
        int e = errno;
        if (h >= 0)
            ::close(h);
        fail("cannot connect to " + path + ": " + errnoText(e));
        return false;
    }
    std::lock_guard lk(handleLock);
    handle = h;
    connected = true;
    family = SocketHelpers::familyLocal;
    return true;
}

bool StreamingSocket::createListener(int port, const std::string &localHostName)
{
    if (connected)
        close();
    lastError.clear();
    hostName = "listener";
    portNumber = port;
    listener = true;
    // An empty host means loopback, so listening on other interfaces has to be asked for by
    // address.
    std::string where = (localHostName.empty() ? std::string("127.0.0.1") : localHostName) + ":" + std::to_string(port);
    sockaddr_in addr{};
    if (!resolveInternet(localHostName.empty() ? std::string("127.0.0.1") : localHostName, port, false, addr)) {
        // A failed lookup need not set errno, so a definite value is given to the caller.
        errno = EINVAL;
        fail("cannot listen on " + where + ": no such address");
        return false;
    }
    int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (h < 0) {
        fail("cannot listen on " + where + ": " + errnoText(errno));
        return false;
    }
    {
        std::lock_guard lk(handleLock);
        // Stored before bind and listen so that fail, through close, releases it if either goes
        // wrong. connected is still false, which keeps waitForNextConnection away meanwhile.
        handle = h;
    }
    int one = 1;
    // Allows the port to be bound again soon after a restart, while old connections on it are
    // still winding down.
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(handle, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(handle, listenBacklog) != 0) {
        fail("cannot listen on " + where + ": " + errnoText(errno));
        return false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // For port 0 this is the port the system picked; otherwise the value is the same as before.
    if (getsockname(handle, reinterpret_cast<sockaddr *>(&bound), &len) == 0)
        portNumber = ntohs(bound.sin_port);
    family = SocketHelpers::familyInternet;
    std::lock_guard lk(handleLock);
    // Set last: from here on another thread may start to accept.
    connected = true;
    return true;
}

// Listens on a local path. bindSocketToPort prepares the folder and clears a leftover file, and
// its reason text goes into lastError unchanged.
bool StreamingSocket::createListener(const std::string &path)
{
    if (connected)
        close();
    lastError.clear();
    hostName = "listener";
    portNumber = -1;
    socketPath = path;
    listener = true;
    int h = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (h < 0) {
        fail("cannot listen on " + path + ": " + errnoText(errno));
        return false;
    }
    {
        std::lock_guard lk(handleLock);
        handle = h;
    }
    int one = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    std::string reason;
    if (!SocketHelpers::bindSocketToPort(handle, path, &reason)) {
        fail(reason);
        return false;
    }
    struct stat st;
    // The device and inode identify the file just made, so that close can tell it from one another
    // server later puts at the same path. Recorded before listen, so that a failure there removes
    // the file as well.
    if (::lstat(path.c_str(), &st) == 0) {
        boundDevice = st.st_dev;
        boundInode = st.st_ino;
    }
    if (::listen(handle, listenBacklog) != 0) {
        fail("cannot listen on " + path + ": " + errnoText(errno));
        return false;
    }
    family = SocketHelpers::familyLocal;
    std::lock_guard lk(handleLock);
    connected = true;
    return true;
}

// Waits for a client and returns it as a socket of its own, or null when the listener is closed or
// accept fails. The lock is not held while waiting, so that close can run on another thread and
// end the wait.
std::unique_ptr<StreamingSocket> StreamingSocket::waitForNextConnection()
{
    // What the accepted socket needs, taken now: a close on another thread
    // resets the fields once this accept is over.
    int fd, listenFamily, listenPort;
    {
        std::lock_guard lk(handleLock);
        if (!connected || !listener || handle < 0)
            return nullptr;
        fd = handle;
        listenFamily = family;
        listenPort = portNumber;
        // From here until the count drops, close will not release fd; otherwise its number could
        // be given to another file while accept still uses it.
        ++acceptsInProgress;
    }
    sockaddr_storage peer{};
    socklen_t len;
    int accepted;
    for (;;) {
        // accept overwrites the length, so it is set again for each attempt.
        len = sizeof peer;
        accepted = ::accept4(fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (accepted >= 0 || errno != EINTR)
            break;
        std::lock_guard lk(handleLock);
        if (!connected)
            break;
    }
    bool stillListening;
    {
        std::lock_guard lk(handleLock);
        // The listener may have been closed just as a client came in; that client is then closed
        // rather than returned.
        stillListening = connected;
        if (--acceptsInProgress == 0)
            acceptsDone.notify_all();
    }
    if (accepted < 0)
        return nullptr;
    if (!stillListening) {
        ::close(accepted);
        return nullptr;
    }
    if (listenFamily == SocketHelpers::familyInternet) {
        char dotted[INET_ADDRSTRLEN] = "";
        if (peer.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr, dotted, sizeof dotted);
        // The port kept is the listener's own, not the client's; the host is the client's address.
        return std::make_unique<StreamingSocket>(std::string(dotted), listenPort, accepted);
    }
    std::string peerPath;
    auto *local = reinterpret_cast<sockaddr_un *>(&peer);
    // A client that did not bind its socket has no path, and the length then covers only the
    // family. strnlen keeps to the length the kernel gave, as the path need not end in a zero
    // byte.
    if (peer.ss_family == AF_UNIX && len > offsetof(sockaddr_un, sun_path))
        peerPath.assign(local->sun_path, strnlen(local->sun_path, len - offsetof(sockaddr_un, sun_path)));
    return std::make_unique<StreamingSocket>(std::string(), peerPath, accepted);
}

int StreamingSocket::read(void *destBuffer, int maxBytesToRead, bool waitForAll)
{
    if (listener || !connected)
        return -1;
    return SocketHelpers::readSocket(handle, destBuffer, maxBytesToRead, connected,
                                     waitForAll);
}

// Sends everything or returns -1, repeating after partial sends: if 3000 of 8000 bytes go out, the
// next send starts at 3000. After -1 some bytes may already be on their way.
int StreamingSocket::write(const void *sourceBuffer, int numBytesToWrite)
{
    if (listener || !connected || numBytesToWrite < 0)
        return -1;
    auto *in = static_cast<const char *>(sourceBuffer);
    int done = 0;
    while (done < numBytesToWrite) {
        ssize_t r = ::send(handle, in + done, size_t(numBytesToWrite - done), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        done += int(r);
    }
    return done;
}

int StreamingSocket::waitUntilReady(bool readyForReading, int timeoutMsecs)
{
    return connected ? SocketHelpers::waitForReadiness(handle, readyForReading, timeoutMsecs) : -1;
}

bool StreamingSocket::isLocal() const
{
    // Compares the stored text and looks nothing up.
    return family == SocketHelpers::familyLocal || hostName == "127.0.0.1";
}

// Binds the handle the object already has and makes none, so without a handle it returns false.
bool StreamingSocket::bindToPort(int localPortNumber)
{
    family = SocketHelpers::familyInternet;
    return SocketHelpers::bindSocketToPort(handle, localPortNumber);
}

bool StreamingSocket::bindToPort(const std::string &path)
{
    family = SocketHelpers::familyLocal;
    return SocketHelpers::bindSocketToPort(handle, path, &lastError);
}

// Ends traffic both ways but leaves the handle open, so a read blocked on another thread returns
// while the descriptor is still valid. close must still follow. Listeners are left alone; close
// wakes those itself.
void StreamingSocket::shutdownConnection()
{
    std::lock_guard lk(handleLock);
    if (handle >= 0 && !listener)
        ::shutdown(handle, SHUT_RDWR);
}

bool StreamingSocket::getPeerUid(uid_t &uid) const
{
    // Held for the whole lookup, so the handle cannot be closed and its number reused for another
    // socket in between.
    std::lock_guard lk(handleLock);
    return !listener && SocketHelpers::peerUid(handle, family, uid);
}

bool StreamingSocket::getServerUid(uid_t &uid) const
{
    std::lock_guard lk(handleLock);
    return !listener && SocketHelpers::serverUid(handle, family, uid);
}

// Ends a connection or listener and returns the object to its unconnected state, ready for another
// connect or createListener. lastError is kept, so the reason for a failure can still be read.
void StreamingSocket::close()
{
    std::unique_lock lk(handleLock);
    if (connected) {
        connected = false;
        // Wakes an accept waiting on another thread.
        if (listener && handle >= 0)
            ::shutdown(handle, SHUT_RDWR);
    }
    // The wait releases the lock, which the accepting thread needs to lower the count. Only after
    // that may the handle be closed and the fields reset.
    acceptsDone.wait(lk, [this] { return acceptsInProgress == 0; });
    if (handle != -1)
        ::close(handle);
    if (listener && boundInode != 0 && !socketPath.empty()) {
        // Only the file this listener made: another server's stays.
        struct stat st;
        if (::lstat(socketPath.c_str(), &st) == 0 && st.st_dev == boundDevice && st.st_ino == boundInode)
            ::unlink(socketPath.c_str());
    }
    boundDevice = 0;
    boundInode = 0;
    hostName.clear();
    portNumber = 0;
    socketPath.clear();
    handle = -1;
    listener = false;
}

// ---- DatagramSocket ----

DatagramSocket::DatagramSocket(bool enableBroadcasting) : allowBroadcast(enableBroadcasting)
{
    ignoreBrokenPipeOnce();
    ensureHandle();
}

DatagramSocket::~DatagramSocket() { close(); }

// Also gives a closed object a fresh handle, with the buffer and broadcast options set anew.
bool DatagramSocket::ensureHandle()
{
    if (handle >= 0)
        return true;
    handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return false;
    SocketHelpers::resetSocketOptions(handle, true, allowBroadcast, SocketHelpers::familyInternet);
    return true;
}

// Port 0 is allowed: the system picks a free port, and getBoundPort tells which.
bool DatagramSocket::bindToPort(int localPortNumber)
{
    if (localPortNumber < 0 || localPortNumber > 65535 || !ensureHandle())
        return false;
    return bindLoopback(handle, localPortNumber);
}

// Returns 0 without a handle, on failure, and also while the socket is not bound to a port.
int DatagramSocket::getBoundPort() const
{
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (handle < 0 || getsockname(handle, reinterpret_cast<sockaddr *>(&bound), &len) != 0)
        return 0;
    return ntohs(bound.sin_port);
}

// Sets where write sends to; no packet goes out and no peer is contacted, so true means only that
// the address was resolved.
bool DatagramSocket::connect(const std::string &remoteHostName, int remotePortNumber, int timeOutMillisecs)
{
    if (!ensureHandle())
        return false;
    hostName = remoteHostName;
    portNumber = remotePortNumber;
    if (!peerAddress)
        peerAddress.reset(new unsigned char[sizeof(sockaddr_in)]);
    connected = SocketHelpers::connectSocket(handle, true, peerAddress.get(), remoteHostName, remotePortNumber,
                                             timeOutMillisecs, {});
    return connected;
}

// Waits without limit for a datagram and returns a socket that answers its sender. The datagram
// stays queued, so the first read gets it.
std::unique_ptr<DatagramSocket> DatagramSocket::waitForNextConnection() const
{
    if (handle < 0 || SocketHelpers::waitForReadiness(handle, true, -1) != 1)
        return nullptr;
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    char probe;
    ssize_t r;
    do {
        // MSG_PEEK takes the sender's address without removing the datagram. An empty datagram
        // gives 0 and is accepted as well.
        r = ::recvfrom(handle, &probe, 1, MSG_PEEK, reinterpret_cast<sockaddr *>(&sender), &len);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || sender.sin_family != AF_INET)
        return nullptr;
    // The copy refers to the same kernel socket, so replies leave from the port the sender wrote
    // to, and each object can close its own descriptor. It also means both objects read from one
    // queue.
    int copy = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return nullptr;
    // The constructor opens a handle of its own, which is closed before the copy takes its place;
    // otherwise it would leak.
    auto reply = std::make_unique<DatagramSocket>(allowBroadcast);
    ::close(reply->handle);
    reply->handle = copy;
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sender.sin_addr, dotted, sizeof dotted);
    reply->hostName = dotted;
    reply->portNumber = ntohs(sender.sin_port);
    reply->peerAddress.reset(new unsigned char[sizeof(sockaddr_in)]);
    std::memcpy(reply->peerAddress.get(), &sender, sizeof sender);
    reply->connected = true;
    return reply;
}

int DatagramSocket::read(void *destBuffer, int maxBytesToRead, bool waitForAll)
{
    if (handle < 0)
        return -1;
    // Reading needs no destination, so connected is not asked; readSocket just gets a flag that
    // stays true.
    const bool open = true;
    return SocketHelpers::readSocket(handle, destBuffer, maxBytesToRead, open, waitForAll);
}

// Sends the buffer as one datagram to the stored address and returns the bytes sent or -1. There
// is no loop for the rest, because a datagram goes out whole or not at all.
int DatagramSocket::write(const void *sourceBuffer, int numBytesToWrite)
{
    if (handle < 0 || !connected || !peerAddress || numBytesToWrite < 0)
        return -1;
    ssize_t r;
    do {
        r = ::sendto(handle, sourceBuffer, size_t(numBytesToWrite), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr *>(peerAddress.get()), sizeof(sockaddr_in));
    } while (r < 0 && errno == EINTR);
    return int(r);
}

int DatagramSocket::waitUntilReady(bool readyForReading, int timeoutMsecs)
{
    return handle >= 0 ? SocketHelpers::waitForReadiness(handle, readyForReading, timeoutMsecs) : -1;
}

bool DatagramSocket::isLocal() const { return hostName == "127.0.0.1"; }

// Drops the handle and the destination. A later bindToPort or connect makes a new socket.
void DatagramSocket::close()
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
    connected = false;
    hostName.clear();
    portNumber = 0;
    peerAddress.reset();
}

} // namespace kiv
