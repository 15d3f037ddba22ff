// Connection objects of the object server and its client (see connection.h).
#include "kivremote/connection.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "guilib-ext/sockets/StreamingSocket.h"
#include "kiv/atom.h"
#include "kiv/kivdiag.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using Clock = std::chrono::steady_clock;

// Turns a function of any signature into the generic pointer that class_new and class_addmethod
// take. Whoever calls it must use the real signature again.
template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ---- byte channels under the connections ----

// What a connection reads from and writes to.
struct Channel {
    // Impl owns its channel through a pointer to this base, so the destructor has to be virtual.
    virtual ~Channel() = default;
    // Up to n bytes: their count, 0 when the peer closed or the read failed,
    // -1 when the time limit (ms, below 0: none) passed first.
    virtual int receive(char *buffer, int n, long timeoutMs) = 0;
    virtual int send(const void *bytes, int n) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
};

// Borrows the socket that Impl owns, so it must not outlive it.
struct SocketChannel final : Channel {
    kiv::StreamingSocket &socket;
    explicit SocketChannel(kiv::StreamingSocket &s) : socket(s) {}
    int receive(char *buffer, int n, long timeoutMs) override
    {
        // The two conventions cross here: 0 from waitUntilReady is a timeout, which Channel
        // reports as -1, while a failure below 0 becomes Channel's 0.
        int ready = socket.waitUntilReady(true, timeoutMs < 0 ? -1 : int(timeoutMs));
        if (ready == 0)
            return -1;
        if (ready < 0)
            return 0;
        int r = socket.read(buffer, n, false);
        return r > 0 ? r : 0;
    }
    int send(const void *bytes, int n) override { return socket.write(bytes, n); }
    bool isOpen() const override { return socket.isConnected(); }
    void close() override { socket.close(); }
};

// Plays a fixed run of bytes as if a peer had sent them and collects what is written. It never
// waits, so the time limit is ignored, and the end of the bytes looks like a peer that closed.
struct MemoryChannel final : Channel {
    std::vector<char> bytes;
    size_t position = 0;
    bool open = true;
    std::string written;
    int receive(char *buffer, int n, long) override
    {
        // The smaller of the space offered and the bytes left: with 10 bytes, position 8 and n 5,
        // two are copied. After close() nothing more is given, even if bytes remain.
        size_t count = open ? std::min(size_t(n), bytes.size() - position) : 0;
        if (count == 0)
            return 0;
        std::memcpy(buffer, bytes.data() + position, count);
        position += count;
        return int(count);
    }
    int send(const void *data, int n) override
    {
        if (!open)
            return -1;
        written.append(static_cast<const char *>(data), size_t(n));
        return n;
    }
    bool isOpen() const override { return open; }
    void close() override { open = false; }
};

// A pipe of the GUI library, with the byte its listener read ahead.
struct PipeChannel final : Channel {
    juce::NamedPipe pipe;
    // pipeListenThread learns of a client only by reading its first byte, which is kept here for
    // receive to hand out first.
    char lookAhead = 0;
    bool lookAheadHeld = false;
    // Returns at most one byte per call, which is enough because the callers loop. A limit that
    // has run down to 0 still waits 1 ms.
    int receive(char *buffer, int n, long timeoutMs) override
    {
        if (n <= 0)
            return 0;
        if (lookAheadHeld) {
            lookAheadHeld = false;
            buffer[0] = lookAhead;
            return 1;
        }
        // The pipe reads until it has all it was asked for: one byte at a time.
        int r = pipe.read(buffer, 1, timeoutMs < 0 ? -1 : int(std::max(1L, timeoutMs)));
        if (r > 0)
            return r;
        // Without a byte, an open pipe under a time limit counts as timed out. A closed pipe, or a
        // wait without limit that came back empty, counts as ended.
        return pipe.isOpen() && timeoutMs >= 0 ? -1 : 0;
    }
    // The -1 means a pipe write has no time limit, whatever limits were set for reading.
    int send(const void *bytes, int n) override { return pipe.write(bytes, n, -1); }
    bool isOpen() const override { return pipe.isOpen(); }
    void close() override { pipe.close(); }
};

// ---- shared by a listener and the connections it accepted ----

struct Registry;

// All state behind a connection, whether it listens, was accepted or connects out. It is allocated
// apart from t_connection because object_alloc runs no C++ constructors, which the members here
// need.
struct Impl {
    // tcpconnection: the socket (listening, connected or accepted).
    std::unique_ptr<kiv::StreamingSocket> socket;
    // Declared after socket, so it is destroyed first: a SocketChannel holds a reference to that
    // socket.
    std::unique_ptr<Channel> channel;
    PipeChannel *pipe = nullptr; // namedpipeconnection: its channel

    // Works on a raw pointer to this Impl, so it must be joined before the Impl is deleted.
    // Destroying a joinable std::thread would also end the process.
    std::thread listenThread;
    std::atomic<bool> stop{false};
    // Receives "handleconnection" for each accepted connection.
    t_object *owner = nullptr;
    std::shared_ptr<Registry> registry; // a listener's own, or the one that accepted this
    std::string lastError;
    std::string pipeName;     // namedpipeconnection: the name listened on or connected to
    std::mutex currentPipeLock;
    // Not owned. Set only while the listener waits for a client, and guarded by currentPipeLock so
    // that pipe_stoplistening can close it from another thread.
    PipeChannel *currentPipe = nullptr; // the pipe the listener waits on

    // Bytes read but not yet consumed.
    std::vector<char> buffer = std::vector<char>(16384);
    // The unread bytes lie from bufferStart up to, but not including, bufferEnd; equal values mean
    // the buffer is empty.
    size_t bufferStart = 0, bufferEnd = 0;

    // Time limits (ms, below 0: none).
    bool lineDeadlineSet = false;
    // A fixed moment, so all the lines of a message share it. contentMs and closeMs are durations
    // that start again with each block read or drain.
    Clock::time_point lineDeadline;
    long contentMs = -1;
    long closeMs = -1;
};

// Shared rather than owned by the listener: a connection thread's last step is to unlock this
// mutex, and by then the listener may have stopped waiting and been freed.
struct Registry {
    std::mutex lock;
    std::condition_variable idle;
    // Raised before the thread is started, so a stop in between still waits for it.
    int running = 0;           // connection threads not yet returned
    // Only accepted sockets are entered, so that endConnections can reach and wake them.
    std::set<Impl *> open;     // accepted connections not yet freed
};

// ob must stay first, because pointers are cast between t_object and this type.
struct t_connection {
    t_object ob;
    Impl *impl;
};

t_class *s_tcpClass = nullptr;
t_class *s_pipeClass = nullptr;

// The type check for objects coming from outside: null and objects of other classes give null. The
// result is also null for a connection whose Impl could not be allocated.
Impl *implOf(t_object *x)
{
    if (!x)
        return nullptr;
    t_class *c = object_class(x);
    if (c != s_tcpClass && c != s_pipeClass)
        return nullptr;
    return reinterpret_cast<t_connection *>(x)->impl;
}

// Clamped at 0 because a negative limit means no limit: a deadline missed by 3 ms must give 0, not
// -3.
long msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : long(left);
}

// Refills the buffer: false when the peer closed, a read failed or the time
// limit passed.
bool fill(Impl &c, bool hasDeadline, Clock::time_point deadline)
{
    // Call it only when the buffer is empty, since it resets both positions before reading.
    // Without a deadline it waits as long as the channel does.
    if (!c.channel)
        return false;
    c.bufferStart = c.bufferEnd = 0;
    int r = c.channel->receive(c.buffer.data(), int(c.buffer.size()), hasDeadline ? msLeft(deadline) : -1);
    // The time limit (-1) and the closed peer (0) are no longer told apart from here on.
    if (r <= 0)
        return false;
    c.bufferEnd = size_t(r);
    return true;
}

// Collects bytes up to the next line feed, dropping the feed and any carriage returns. Returns 0
// for a complete line. On -1 it still hands out what had arrived, unless memory ran out. The
// caller owns *text in both cases.
long readLine(Impl &c, char **text, long *length)
{
    std::string line;
    long result = -1;
    for (;;) {
        if (c.bufferStart == c.bufferEnd && !fill(c, c.lineDeadlineSet, c.lineDeadline)) {
            kivremote_cpost(0, "tcpconnection_readline: peer closed, read failed or time limit passed\n");
            break;
        }
        const char *start = c.buffer.data() + c.bufferStart;
        size_t avail = c.bufferEnd - c.bufferStart;
        const char *lf = static_cast<const char *>(std::memchr(start, '\n', avail));
        // With "ab\r\ncd" in the buffer, take is 3, "ab" goes to the line and four bytes are
        // consumed; "cd" stays for the next read.
        size_t take = lf ? size_t(lf - start) : avail;
        // Lets the line grow to one byte past the maximum, which is how the test below tells a
        // line that is too long from one that just fits.
        for (size_t i = 0; i < take && line.size() <= size_t(KIVREMOTE_MAX_LINE); ++i) {
            if (start[i] != '\r')
                line.push_back(start[i]);
        }
        c.bufferStart += take + (lf ? 1 : 0);
        if (line.size() > size_t(KIVREMOTE_MAX_LINE)) {
            // Nothing more is read from a peer that sends a line this long.
            kivremote_cpost(0, "tcpconnection_readline: line longer than %ld bytes\n", long(KIVREMOTE_MAX_LINE));
            line.resize(size_t(KIVREMOTE_MAX_LINE));
            c.channel->close();
            break;
        }
        if (lf) {
            result = 0;
            break;
        }
    }
    // One byte more for the closing zero, which *length does not count.
    char *out = static_cast<char *>(sysmem_newptr(t_ptr_size(line.size() + 1)));
    if (!out)
        return -1;
    std::memcpy(out, line.data(), line.size());
    out[line.size()] = 0;
    *text = out;
    *length = long(line.size());
    return result;
}

// Reads count bytes, first from the buffer and then from the channel. It returns count, a smaller
// number if the stream ended or time ran out midway, or -1 if nothing came. A count of 0 on an
// open channel returns 0.
long readExactly(Impl &c, char *out, long count)
{
    // A closed channel is no obstacle while bytes read earlier still wait in the buffer.
    if (count < 0 || !c.channel || (!c.channel->isOpen() && c.bufferStart == c.bufferEnd))
        return -1;
    bool hasDeadline = c.contentMs >= 0;
    // One deadline for the whole block, so a peer that sends byte by byte cannot stretch it.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(hasDeadline ? c.contentMs : 0);
    long done = 0;
    while (done < count) {
        if (c.bufferStart == c.bufferEnd) {
            // Large blocks go straight to the caller's memory.
            if (count - done >= long(c.buffer.size())) {
                // Example with a count of 20000 and 100 bytes buffered: the 100 are copied first,
                // then the 19900 left exceed the 16384-byte buffer and are received directly. If
                // 10000 arrive, the last 9900 go through the buffer. The cap keeps the size within
                // the int that receive takes.
                int want = int(std::min<long>(count - done, 1L << 30));
                int r = c.channel->receive(out + done, want, hasDeadline ? msLeft(deadline) : -1);
                if (r <= 0)
                    break;
                done += r;
                continue;
            }
            if (!fill(c, hasDeadline, deadline))
                break;
        }
        size_t n = std::min(size_t(count - done), c.bufferEnd - c.bufferStart);
        std::memcpy(out + done, c.buffer.data() + c.bufferStart, n);
        c.bufferStart += n;
        done += long(n);
    }
    if (done < count) {
        kivremote_cpost(0, "tcpconnection_read: %ld of %ld bytes arrived\n", done, count);
        // Callers must compare the result with count: a positive value can still be a short read.
        return done > 0 ? done : -1;
    }
    return done;
}

// Throws away what the peer still sends until it closes or closeMs has passed. Closing a TCP
// socket with unread bytes resets the connection, which can cost the peer a reply it has not read
// yet. With closeMs below 0 only the peer ends the wait.
long drainUntilClosed(Impl &c)
{
    if (!c.channel || !c.channel->isOpen())
        return 0;
    c.bufferStart = c.bufferEnd = 0;
    bool hasDeadline = c.closeMs >= 0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(hasDeadline ? c.closeMs : 0);
    while (fill(c, hasDeadline, deadline))
        c.bufferStart = c.bufferEnd = 0;
    return 0;
}

// ---- tcpconnection ----

t_connection *newConnection(bool pipe)
{
    // Gives an object with an Impl but no channel yet; the caller has to add one before the
    // connection can read or write.
    kivremote_connection_initclasses();
    t_class *c = pipe ? s_pipeClass : s_tcpClass;
    auto *x = c ? static_cast<t_connection *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->impl = new (std::nothrow) Impl;
    // object_free runs connection_free, which returns at once because impl is null.
    if (!x->impl) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void *tcpconnection_classnew(symbol *, long, t_atom *) { return tcpconnection_new(); }
long pipe_stoplistening(t_connection *x);

// The order matters: the listener thread and the connection threads end first, then the connection
// leaves the registry, and only then is the Impl they used deleted.
void connection_free(t_connection *x)
{
    Impl *c = x->impl;
    if (!c)
        return;
    if (c->pipe)
        pipe_stoplistening(x);
    else
        tcpconnection_stoplistening(&x->ob);
    // endConnections walks this set under the same lock and uses each entry's socket, so the entry
    // must be gone before the socket is. For a listener the erase finds nothing, as it is never in
    // its own set.
    if (c->registry) {
        std::lock_guard lk(c->registry->lock);
        c->registry->open.erase(c);
    }
    if (c->channel)
        c->channel->close();
    delete c;
    x->impl = nullptr;
}

// Hands one accepted connection to the owner on a thread of its own.
void startConnectionThread(Impl &listener, t_object *connection)
{
    // Copied into the thread, which is detached and must not depend on the listener's Impl. The
    // caller has already raised running; each path here lowers it once.
    std::shared_ptr<Registry> registry = listener.registry;
    t_object *owner = listener.owner;
    try {
        std::thread([registry, owner, connection] {
            // Nothing here frees the connection after the handler returns; that is left to the
            // owner.
            object_method(owner, gensym("handleconnection"), connection);
            std::lock_guard lk(registry->lock);
            --registry->running;
            registry->idle.notify_all();
        }).detach();
    } catch (const std::system_error &e) {
        kivremote_cpost(0, "tcpconnection_listenthread: systhread_create returned error %x\n", unsigned(e.code().value()));
        // Must happen before the lock is taken: freeing an accepted socket connection locks the
        // same mutex, which is not recursive, and would deadlock.
        object_free(connection);
        std::lock_guard lk(registry->lock);
        --registry->running;
        registry->idle.notify_all();
    }
}

// Accepts until stop is set. Each connection passes the user check and the limit, gets its send
// timeout, time limits and registry, and goes to a thread of its own.
void tcpListenThread(Impl *c)
{
    const uid_t me = geteuid();
    while (!c->stop.load()) {
        std::unique_ptr<kiv::StreamingSocket> accepted = c->socket->waitForNextConnection();
        kivremote_cpost(0, "tcpconnection_listenthread: returned %p from waitForNextConnection\n",
                        static_cast<void *>(accepted.get()));
        if (!accepted) {
            // A stop also ends the wait with null. Otherwise the short sleep keeps a repeated
            // failure from spinning the processor.
            if (!c->stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Nothing is read from a process of another user.
        uid_t peer = 0;
        if (!accepted->getPeerUid(peer) || peer != me) {
            kivremote_cpost(0, "tcpconnection_listenthread: refused a connection of another user\n");
            continue;
        }
        {
            std::lock_guard lk(c->registry->lock);
            // Testing and counting happen under one lock, so the number stays within the limit.
            if (c->registry->running >= KIVREMOTE_MAX_CONNECTIONS) {
                kivremote_cpost(0, "tcpconnection_listenthread: too many connections\n");
                continue;
            }
            ++c->registry->running;
        }
        // A peer that stops reading cannot hold a reply's write forever.
        timeval limit{KIVREMOTE_CONTENT_MS / 1000, 0};
        // The limit is in whole seconds, so KIVREMOTE_CONTENT_MS must be at least 1000: a zero
        // SO_SNDTIMEO means no timeout at all.
        setsockopt(accepted->getRawSocketHandle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        t_object *connection = tcpconnection_newwithstreamingsocket(std::move(accepted));
        // The place counted above has to be given back, or endConnections would wait for a thread
        // that never ran.
        if (!connection) {
            std::lock_guard lk(c->registry->lock);
            --c->registry->running;
            c->registry->idle.notify_all();
            continue;
        }
        Impl *a = implOf(connection);
        a->owner = c->owner;
        // The time for the request's lines starts here, before the handler's thread runs.
        tcpconnection_settimelimits(connection, KIVREMOTE_LINE_MS, KIVREMOTE_CONTENT_MS, KIVREMOTE_CLOSE_MS);
        a->registry = c->registry;
        {
            std::lock_guard lk(c->registry->lock);
            // Entered before the thread starts, because the handler may free the connection at any
            // moment after that. For the same reason a is not used after startConnectionThread.
            c->registry->open.insert(a);
        }
        kivremote_cpost(0, "tcpconnection_listenthread: calling systhread_create\n");
        startConnectionThread(*c, connection);
    }
}

// Stops accepting, wakes the accepted connections still reading and waits
// for their threads.
void endConnections(Impl &c)
{
    // Callers join the listener thread first, so no new connection can appear while this runs.
    if (!c.registry)
        return;
    std::unique_lock lk(c.registry->lock);
    for (Impl *open : c.registry->open) {
        if (open->socket)
            open->socket->shutdownConnection();
    }
    // The wait releases the lock, which the handlers need to free their connections and lower
    // running. Called from a handler's own thread it would never return, as that thread's count
    // cannot fall.
    c.registry->idle.wait(lk, [&] { return c.registry->running == 0; });
}

// ---- namedpipeconnection ----

std::string pipePrefix()
{
    char path[512];
    if (kivremote_localsocketpath("", path, sizeof path) != 0)
        return {};
    return path;
}

long pipe_connect(t_connection *x, symbol *address)
{
    Impl *c = x->impl;
    kiv::remote::PeerAddress peer;
    // Only plain local names are taken; an address with host and port is refused.
    if (!c || !address || !kiv::remote::parsePeerAddress(address->name, peer) || !peer.isLocal)
        return -1;
    std::string prefix = pipePrefix();
    if (prefix.empty())
        return -1;
    c->pipeName = peer.name;
    return c->pipe->pipe.openExisting(juce::String(prefix + peer.name)) ? 0 : -1;
}

long pipe_disconnect(t_connection *x)
{
    if (!x->impl || !x->impl->pipe)
        return -1;
    x->impl->pipe->close();
    return 0;
}

long pipe_isconnected(t_connection *x) { return x->impl && x->impl->pipe && x->impl->pipe->isOpen() ? 1 : 0; }

long pipe_write(t_connection *x, const void *bytes, long count)
{
    // The count must fit the int that send takes. Bad arguments give 0 here, while
    // tcpconnection_write gives -1 for them.
    if (!x->impl || !x->impl->pipe || !bytes || count < 0 || count > INT32_MAX)
        return 0;
    return x->impl->pipe->send(bytes, int(count));
}

long pipe_read(t_connection *x, void *buffer, long count)
{
    if (!x->impl || !buffer)
        return 0;
    return readExactly(*x->impl, static_cast<char *>(buffer), count);
}

long pipe_readline(t_connection *x, char **text, long *length)
{
    if (!x->impl || !text || !length)
        return -1;
    return readLine(*x->impl, text, length);
}

long pipe_waitforclientdisconnect(t_connection *x) { return x->impl ? drainUntilClosed(*x->impl) : 0; }

t_object *newPipeConnection()
{
    t_connection *x = newConnection(true);
    if (!x)
        return nullptr;
    auto pipe = std::make_unique<PipeChannel>();
    // A second, unowned pointer to the channel, kept because the pipe calls need members that
    // Channel does not have. Its being set also marks the connection as a pipe.
    x->impl->pipe = pipe.get();
    x->impl->channel = std::move(pipe);
    return &x->ob;
}

// A pipe has no accept step: each round makes the connection object first, creates its pipe and
// waits for a byte, which shows that a client is there. That same object then becomes the
// connection.
void pipeListenThread(Impl *c, std::string path)
{
    while (!c->stop.load()) {
        t_object *connection = newPipeConnection();
        if (!connection)
            break;
        Impl *a = implOf(connection);
        // The false allows the pipe's files to exist already, as they do after an earlier round.
        // On failure the round is tried again after a short sleep.
        if (!a->pipe->pipe.createNewPipe(juce::String(path), false)) {
            object_free(connection);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        a->owner = c->owner;
        a->pipeName = c->pipeName;
        {
            std::lock_guard lk(c->currentPipeLock);
            c->currentPipe = a->pipe;
        }
        char byte = 0;
        // stop is tested again after the pipe was published. pipe_stoplistening sets stop before
        // it looks at currentPipe, so either it finds this pipe and closes it, or the test here
        // sees stop; the endless read cannot be entered unnoticed.
        int r = c->stop.load() ? 0 : a->pipe->pipe.read(&byte, 1, -1);
        {
            std::lock_guard lk(c->currentPipeLock);
            c->currentPipe = nullptr;
        }
        // Closing the pipe to stop it writes a byte of its own.
        if (r != 1 || c->stop.load()) {
            object_free(connection);
            continue;
        }
        // The byte already taken belongs to the request, so it goes back to the front of the
        // stream.
        a->pipe->lookAhead = byte;
        a->pipe->lookAheadHeld = true;
        tcpconnection_settimelimits(connection, KIVREMOTE_LINE_MS, KIVREMOTE_CONTENT_MS, KIVREMOTE_CLOSE_MS);
        {
            std::lock_guard lk(c->registry->lock);
            ++c->registry->running;
        }
        startConnectionThread(*c, connection);
        // One pair of pipes carries one conversation: the next pipe made on
        // the same files would take the bytes of this one.
        std::unique_lock lk(c->registry->lock);
        // Waits for the handler to return, or for a stop, which is why the stopping side notifies
        // idle as well.
        c->registry->idle.wait(lk, [c] { return c->registry->running == 0 || c->stop.load(); });
    }
}

// Does nothing when no listener runs, so freeing and restarting can call it freely. It ends both
// waits of the listener thread, joins it, then waits for the handler.
long pipe_stoplistening(t_connection *x)
{
    Impl *c = x->impl;
    if (!c || !c->listenThread.joinable())
        return 0;
    {
        std::lock_guard lk(c->registry->lock);
        // Set under the registry lock, so the listener cannot test stop, miss the notification and
        // then sleep on.
        c->stop.store(true);
        c->registry->idle.notify_all();
    }
    {
        std::lock_guard lk(c->currentPipeLock);
        // Closing the pipe ends the read that waits for a first byte.
        if (c->currentPipe)
            c->currentPipe->close();
    }
    c->listenThread.join();
    endConnections(*c);
    return 0;
}

// Takes the name as the first atom and the owner object as the second. A listener that is already
// running is stopped first, so stop can be cleared for the new thread.
long pipe_startlistening(t_connection *x, symbol *, long ac, t_atom *av)
{
    Impl *c = x->impl;
    if (!c || ac < 2 || !av || atom_gettype(av) != A_SYM || !atom_getsym(av) || !*atom_getsym(av)->name)
        return -1;
    pipe_stoplistening(x);
    c->stop.store(false);
    c->owner = static_cast<t_object *>(atom_getobj(av + 1));
    std::string name = atom_getsym(av)->name;
    kiv::remote::PeerAddress peer;
    std::string prefix = pipePrefix();
    if (!kiv::remote::parsePeerAddress(name.c_str(), peer) || !peer.isLocal || peer.name != name || prefix.empty())
        return -1;
    // The pipes lie in the private socket folder: nobody else can open them.
    std::string folder = prefix.substr(0, prefix.size() - 1);
    if (kiv::SocketHelpers::prepareSocketFolder(folder, &c->lastError) != 0)
        return -1;
    c->pipeName = name;
    // Kept across restarts; after a stop its count is back at 0. The thread uses it without a null
    // test, so it must exist first.
    if (!c->registry)
        c->registry = std::make_shared<Registry>();
    try {
        c->listenThread = std::thread(pipeListenThread, c, prefix + name);
    } catch (const std::system_error &e) {
        return e.code().value();
    }
    return 0;
}

const char *lasterror(t_connection *x) { return x->impl ? x->impl->lastError.c_str() : ""; }

// Runs once per process. Each class pointer is set only after registration; if class_new fails it
// stays null, and newConnection then returns null.
void makeClasses()
{
    t_class *c = class_new("tcpconnection", as_method(tcpconnection_classnew), as_method(connection_free),
                           sizeof(t_connection), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // A_CANT marks methods called directly with C arguments; startlistening is A_GIMME because it
    // takes a list of atoms.
    class_addmethod(c, as_method(tcpconnection_connect), "connect", A_CANT, 0);
    class_addmethod(c, as_method(tcpconnection_disconnect), "disconnect", A_CANT, 0);
    class_addmethod(c, as_method(tcpconnection_startlistening), "startlistening", A_GIMME, 0);
    class_addmethod(c, as_method(tcpconnection_stoplistening), "stoplistening", A_CANT, 0);
    class_addmethod(c, as_method(tcpconnection_isconnected), "isconnected", A_CANT, 0);
    class_addmethod(c, as_method(tcpconnection_write), "write", A_CANT, 0);
    class_addmethod(c, as_method(tcpconnection_read), "read", A_CANT, 0);
    class_addmethod(c, as_method(tcpconnection_readline), "readline", A_CANT, 0);
    class_addmethod(c, as_method(tcpconnection_waitforclientdisconnect), "waitforclientdisconnect", A_CANT, 0);
    class_addmethod(c, as_method(lasterror), "lasterror", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_tcpClass = c;

    t_class *p = class_new("namedpipeconnection", as_method(namedpipeconnection_new), as_method(connection_free),
                           sizeof(t_connection), nullptr, 0);
    if (!p)
        return;
    class_addmethod(p, as_method(pipe_connect), "connect", A_CANT, 0);
    class_addmethod(p, as_method(pipe_disconnect), "disconnect", A_CANT, 0);
    class_addmethod(p, as_method(pipe_startlistening), "startlistening", A_GIMME, 0);
    class_addmethod(p, as_method(pipe_stoplistening), "stoplistening", A_CANT, 0);
    class_addmethod(p, as_method(pipe_isconnected), "isconnected", A_CANT, 0);
    class_addmethod(p, as_method(pipe_write), "write", A_CANT, 0);
    class_addmethod(p, as_method(pipe_read), "read", A_CANT, 0);
    class_addmethod(p, as_method(pipe_readline), "readline", A_CANT, 0);
    class_addmethod(p, as_method(pipe_waitforclientdisconnect), "waitforclientdisconnect", A_CANT, 0);
    class_addmethod(p, as_method(lasterror), "lasterror", A_CANT, 0);
    class_register(CLASS_NOBOX, p);
    s_pipeClass = p;
}

} // namespace

namespace kiv::remote {

bool parsePeerAddress(const char *address, PeerAddress &out)
{
    // Reset first, so out holds only defaults whenever the result is false.
    out = PeerAddress();
    if (!address)
        return false;
    std::string text = address;
    size_t scheme = text.find("://");
    if (scheme != std::string::npos)
        text.erase(0, scheme + 3);
    if (text.size() > 2047)
        text.resize(2047);
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        // A name inside the socket folder, never a way out of it.
        if (text.empty() || text.find('/') != std::string::npos || text == "." || text == "..")
            return false;
        out.isLocal = true;
        out.name = text;
        return true;
    }
    // Splits at the first colon, so an address with more colons fails the digit test: "a:b:80"
    // leaves "b:80" as the port. Five digits at most keep the number within an int.
    std::string port = text.substr(colon + 1);
    if (colon == 0 || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
    int number = std::atoi(port.c_str());
    if (number < 1 || number > 65535)
        return false;
    out.host = text.substr(0, colon);
    out.port = number;
    return true;
}

} // namespace kiv::remote

extern "C" {

void kivremote_cpost(long level, const char *fmt, ...)
{
    // The switch is flipped on the main thread while other threads trace.
    if (!__atomic_load_n(&g_kivremote_cpost_enable, __ATOMIC_RELAXED) || !fmt)
        return;
    timeval now{};
    gettimeofday(&now, nullptr);
    char line[2048];
    va_list args;
    va_start(args, fmt);
    // Longer messages are cut to fit the array, with the closing zero kept.
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    // Two spaces per level, with the level held between 0 and 32: level 3 gives 6 spaces, level -1
    // none.
    std::string indent(size_t(std::clamp(level, 0L, 32L)) * 2, ' ');
    cpost("KIV (%d.%6d): %s%s", int(now.tv_sec), int(now.tv_usec), indent.c_str(), line);
}

void kivremote_connection_initclasses(void)
{
    static std::once_flag once;
    // Threads that arrive during the first call wait until the classes exist.
    std::call_once(once, makeClasses);
}

// Builds the path from the temporary folder, the user id and the name. Both ends compute it on
// their own, so they meet only with the same user and the same TMPDIR.
long kivremote_localsocketpath(const char *name, char *out, size_t size)
{
    if (!name || !out || size == 0)
        return -1;
    std::string base = "/tmp";
    if (const char *tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/')
        base = tmp;
    // "/var/tmp//" becomes "/var/tmp". A bare "/" survives this loop and is emptied below, so the
    // path does not start with two slashes.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        base.clear();
    std::string path = base + "/com.orvanel." + std::to_string(geteuid()) + "/" + name;
    // The size includes the closing zero. A path that does not fit is refused rather than cut, and
    // out is left untouched.
    if (path.size() + 1 > size)
        return -1;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

t_object *tcpconnection_new(void)
{
    t_connection *x = newConnection(false);
    if (!x)
        return nullptr;
    // The socket has to exist before the channel that refers to it.
    x->impl->socket = std::make_unique<kiv::StreamingSocket>();
    x->impl->channel = std::make_unique<SocketChannel>(*x->impl->socket);
    return &x->ob;
}

t_object *namedpipeconnection_new(void) { return newPipeConnection(); }

// A connection without a socket: it reads the given bytes, which are copied, and keeps what is
// written for tcpconnection_written. Connecting and listening return -1 on it.
t_object *tcpconnection_newwithbytes(const void *bytes, size_t count)
{
    t_connection *x = newConnection(false);
    if (!x)
        return nullptr;
    auto memory = std::make_unique<MemoryChannel>();
    if (count)
        memory->bytes.assign(static_cast<const char *>(bytes), static_cast<const char *>(bytes) + count);
    x->impl->channel = std::move(memory);
    return &x->ob;
}

long tcpconnection_connect(t_object *x, t_symbol *address)
{
    Impl *c = implOf(x);
    if (!c || !c->socket || !address)
        return -1;
    kiv::remote::PeerAddress peer;
    if (!kiv::remote::parsePeerAddress(address->name, peer)) {
        c->lastError = std::string("not a peer address: ") + address->name;
        return -1;
    }
    bool ok;
    std::string where;
    if (peer.isLocal) {
        char path[512];
        if (kivremote_localsocketpath(peer.name.c_str(), path, sizeof path) != 0)
            return -1;
        where = path;
        kivremote_cpost(0, "tcpconnection_connect: calling connect\n");
        ok = c->socket->connect("localhost", where, 100);
        kivremote_cpost(0, ok ? "tcpconnection_connect: succeeded\n" : "tcpconnection_connect: failed!\n");
    } else {
        where = peer.host + ":" + std::to_string(peer.port);
        ok = c->socket->connect(peer.host, peer.port, 100);
    }
    c->lastError = c->socket->getLastError();
    // Bytes left from an earlier connection must not be read as the new peer's.
    c->bufferStart = c->bufferEnd = 0;
    if (!ok)
        return -1;
    // Nothing goes to a server of another user (or one whose user cannot be
    // told), as the listener reads nothing from a client of another user.
    uid_t owner = 0;
    const bool known = c->socket->getServerUid(owner);
    if (!known || owner != geteuid()) {
        // Closed before any byte is written; the reason replaces the socket's own error text.
        c->socket->close();
        c->lastError = known ? "the server at " + where + " runs as user " + std::to_string(owner) +
                                   ", not as user " + std::to_string(geteuid())
                             : "cannot tell which user the server at " + where + " runs as";
        kiv_error("kivremote: nothing sent to %s: %s", address->name, c->lastError.c_str());
        return -1;
    }
    return 0;
}

long tcpconnection_disconnect(t_object *x)
{
    Impl *c = implOf(x);
    if (!c || !c->channel)
        return -1;
    c->channel->close();
    return 0;
}

// The first atom is a local socket name or a port number, the second the owner object. A running
// listener is stopped first, and its connections end with it.
long tcpconnection_startlistening(t_object *x, t_symbol *, long ac, t_atom *av)
{
    Impl *c = implOf(x);
    if (!c || !c->socket || ac < 2 || !av)
        return -1;
    tcpconnection_stoplistening(x);
    c->stop.store(false);
    c->owner = static_cast<t_object *>(atom_getobj(av + 1));
    bool ok;
    symbol *name = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (name && *name->name) {
        kiv::remote::PeerAddress peer;
        char path[512];
        if (!kiv::remote::parsePeerAddress(name->name, peer) || !peer.isLocal || peer.name != name->name) {
            c->lastError = std::string("not a local socket name: ") + name->name;
            return -1;
        }
        if (kivremote_localsocketpath(name->name, path, sizeof path) != 0) {
            c->lastError = std::string("the socket path of ") + name->name + " is too long";
            return -1;
        }
        ok = c->socket->createListener(std::string(path));
    } else {
        t_atom_long port = atom_getlong(av);
        if (port < 0 || port > 65535) {
            c->lastError = "not a port number: " + std::to_string(port);
            return -1;
        }
        // Bound to the loopback address, so only programs on this machine can connect.
        ok = c->socket->createListener(int(port), "127.0.0.1");
    }
    if (!ok) {
        c->lastError = c->socket->getLastError();
        return -1;
    }
    c->lastError.clear();
    if (!c->registry)
        c->registry = std::make_shared<Registry>();
    try {
        c->listenThread = std::thread(tcpListenThread, c);
    } catch (const std::system_error &e) {
        c->socket->close();
        c->lastError = "cannot start the listener thread";
        // A code of 0 would read as success, so it becomes -1.
        return e.code().value() ? e.code().value() : -1;
    }
    return 0;
}

long tcpconnection_stoplistening(t_object *x)
{
    Impl *c = implOf(x);
    if (!c || !c->listenThread.joinable())
        return 0;
    // Set before the socket is closed, so the listener finds it when its wait ends and leaves the
    // loop.
    c->stop.store(true);
    if (c->socket)
        c->socket->close(); // wakes the waiting accept
    c->listenThread.join();
    endConnections(*c);
    return 0;
}

void tcpconnection_shutdown(t_object *x)
{
    Impl *c = implOf(x);
    if (c && c->socket)
        c->socket->shutdownConnection();
}

// Tells whether the connection's far end is the given listener. Local sockets are compared by path
// and others by IPv4 address and port. Whatever cannot be determined gives 0.
long tcpconnection_leadsto(t_object *x, t_object *listener)
{
    Impl *c = implOf(x);
    Impl *l = implOf(listener);
    if (!c || !l || !c->socket || !l->socket || !l->socket->isListener() || !c->socket->isConnected())
        return 0;
    if (c->socket->getFamily() != l->socket->getFamily())
        return 0;
    if (c->socket->getFamily() == kiv::SocketHelpers::familyLocal)
        return !c->socket->getSocketPath().empty() && c->socket->getSocketPath() == l->socket->getSocketPath() ? 1 : 0;
    sockaddr_in far{}, own{};
    socklen_t farLen = sizeof far, ownLen = sizeof own;
    if (getpeername(c->socket->getRawSocketHandle(), reinterpret_cast<sockaddr *>(&far), &farLen) != 0 ||
        getsockname(l->socket->getRawSocketHandle(), reinterpret_cast<sockaddr *>(&own), &ownLen) != 0 ||
        far.sin_family != AF_INET || own.sin_family != AF_INET)
        return 0;
    return far.sin_port == own.sin_port && far.sin_addr.s_addr == own.sin_addr.s_addr ? 1 : 0;
}

long tcpconnection_isconnected(t_object *x)
{
    Impl *c = implOf(x);
    return c && c->channel && c->channel->isOpen() ? 1 : 0;
}

long tcpconnection_write(t_object *x, const void *bytes, long count)
{
    Impl *c = implOf(x);
    if (!c || !c->channel)
        return 0;
    if (!bytes || count < 0 || count > INT32_MAX)
        return -1;
    return c->channel->send(bytes, int(count));
}

long tcpconnection_read(t_object *x, void *buffer, long count)
{
    Impl *c = implOf(x);
    if (!c || !buffer)
        return -1;
    return readExactly(*c, static_cast<char *>(buffer), count);
}

long tcpconnection_readline(t_object *x, char **text, long *length)
{
    Impl *c = implOf(x);
    if (!c || !text || !length || !c->channel)
        return -1;
    *text = nullptr;
    *length = 0;
    // A line already in the buffer can still be read after the channel has closed.
    if (!c->channel->isOpen() && c->bufferStart == c->bufferEnd)
        return -1;
    return readLine(*c, text, length);
}

long tcpconnection_waitforclientdisconnect(t_object *x)
{
    Impl *c = implOf(x);
    return c ? drainUntilClosed(*c) : 0;
}

const char *tcpconnection_lasterror(t_object *x)
{
    // The text belongs to the connection and holds only until the next error is stored or the
    // connection is freed.
    Impl *c = implOf(x);
    return c ? c->lastError.c_str() : "";
}

void tcpconnection_settimelimits(t_object *x, long lineMs, long contentMs, long closeMs)
{
    Impl *c = implOf(x);
    if (!c)
        return;
    // A negative value switches a limit off; 0 is a limit that has already run out. With 2000, -1
    // and 0, lines must arrive within 2 seconds from now, blocks may take forever, and draining
    // hardly waits.
    c->lineDeadlineSet = lineMs >= 0;
    c->lineDeadline = Clock::now() + std::chrono::milliseconds(lineMs >= 0 ? lineMs : 0);
    c->contentMs = contentMs;
    c->closeMs = closeMs;
}

long tcpconnection_activeconnections(t_object *listener)
{
    Impl *c = implOf(listener);
    if (!c || !c->registry)
        return 0;
    std::lock_guard lk(c->registry->lock);
    // Counts connections whose handler has not returned, including those whose thread is just
    // being started.
    return c->registry->running;
}

} // extern "C"

t_object *tcpconnection_newwithstreamingsocket(std::unique_ptr<kiv::StreamingSocket> socket)
{
    if (!socket)
        return nullptr;
    t_connection *x = newConnection(false);
    if (!x)
        return nullptr;
    // Takes over the socket. If no connection object can be made, the socket is destroyed with the
    // argument.
    x->impl->socket = std::move(socket);
    x->impl->channel = std::make_unique<SocketChannel>(*x->impl->socket);
    return &x->ob;
}

std::string tcpconnection_written(t_object *x)
{
    Impl *c = implOf(x);
    // The cast gives null for sockets and pipes, whose written bytes are not kept; the result is
    // then empty.
    auto *memory = c ? dynamic_cast<MemoryChannel *>(c->channel.get()) : nullptr;
    return memory ? memory->written : std::string();
}
