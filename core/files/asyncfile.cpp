// Asynchronous file requests: a ring of slots served in order by one I/O
// thread. Waiting callers wait for their own request's number to be reached,
// never on a slot, which a later request may already have reused.
#include <pthread.h>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/kernel/objsys_internal.h"
#include "kiv/asyncfile.h"
#include "kiv/fileops.h"
#include "kiv/objfree.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

enum SlotState : t_int32 { Free = 0, Queued = 1, Running = 2 };

struct Slot {
    SlotState state = Free;
    t_asyncfile_params *params = nullptr;
    uint64_t ticket = 0;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable work;     // the I/O thread: something queued
    std::condition_variable finished; // waiting callers: a request completed
    Slot slots[ASYNCFILE_QUEUE_SIZE];
    long head = 0;
    long count = 0;
    uint64_t nextTicket = 1;
    uint64_t doneTicket = 0; // every request up to this one has completed
    bool stopping = false;
    bool ended = false; // the I/O thread has finished for good
    std::thread thread;
    std::thread::id threadId;
};

Queue *s_queue = nullptr;
std::once_flag s_queueOnce;

void carryOut(t_asyncfile_params *p)
{
    t_sysfile *f = p->file ? p->file->file : nullptr;
    switch (p->kind) {
    case ASYNCFILE_READ:
    case ASYNCFILE_WRITE: {
        if (!f) {
            p->result = -1;
            break;
        }
        t_ptr_size n = p->count > 0 ? static_cast<t_ptr_size>(p->count) : 0;
        short err = sysfile_setpos(f, SYSFILE_POS_START, p->position);
        if (err == 0)
            err = p->kind == ASYNCFILE_READ ? sysfile_readnocache(f, &n, p->buffer)
                                            : sysfile_writenocache(f, &n, p->buffer);
        else
            n = 0;
        p->result = err;
        p->count = static_cast<t_int64>(n);
        p->countmoved = static_cast<t_int64>(n);
        break;
    }
    case ASYNCFILE_CLOSE:
        if (!f) {
            p->result = -1;
            break;
        }
        p->result = sysfile_close(f);
        // The record is freed whatever the close answers: never keep a
        // pointer to it.
        p->file->file = nullptr;
        break;
    case ASYNCFILE_GETEOF:
        p->result = f ? sysfile_geteof(f, &p->position) : -1;
        break;
    case ASYNCFILE_SETEOF:
        p->result = f ? sysfile_seteof(f, p->position) : -1;
        break;
    default:
        p->result = -1;
        break;
    }
}

void serve(Queue *q)
{
    pthread_setname_np(pthread_self(), "kiv fileio");
    for (;;) {
        std::unique_lock<std::mutex> lock(q->mutex);
        q->work.wait(lock, [q] { return q->count > 0; });
        Slot &slot = q->slots[q->head];
        slot.state = Running;
        t_asyncfile_params *p = slot.params;
        uint64_t ticket = slot.ticket;
        q->head = (q->head + 1) % ASYNCFILE_QUEUE_SIZE;
        q->count--;
        lock.unlock();

        const bool stop = p->kind == ASYNCFILE_STOP;
        if (!stop)
            carryOut(p);
        if (p->completion)
            reinterpret_cast<asyncfile_callback>(p->completion)(p);

        lock.lock();
        slot.state = Free;
        slot.params = nullptr;
        q->doneTicket = ticket;
        lock.unlock();
        q->finished.notify_all();
        if (stop)
            return;
    }
}

void shutdown(void *);

Queue *queue()
{
    std::call_once(s_queueOnce, [] {
        auto *q = new (std::nothrow) Queue;
        if (!q)
            return;
        try {
            q->thread = std::thread(serve, q);
            q->threadId = q->thread.get_id();
        } catch (const std::system_error &e) {
            // Requests then stay queued, never carried out.
            kiv_error("asyncfile thread could not be created: %d", e.code().value());
        }
        s_queue = q;
        quittask_install(as_method(shutdown), q);
    });
    return s_queue;
}

t_int64 enqueue(t_asyncfile_params *p)
{
    Queue *q = s_queue;
    if (!p || !q)
        return -1;
    const bool wait = p->flags & ASYNCFILE_FLAGS_WAIT;
    // Waiting on the I/O thread for a request behind the current one would
    // never end.
    if (wait && std::this_thread::get_id() == q->threadId)
        return -1;
    std::unique_lock<std::mutex> lock(q->mutex);
    if (q->stopping && p->kind != ASYNCFILE_STOP)
        return -1;
    Slot &slot = q->slots[(q->head + q->count) % ASYNCFILE_QUEUE_SIZE];
    if (slot.state != Free) // every slot queued or in progress
        return -1;
    slot.state = Queued;
    slot.params = p;
    const uint64_t ticket = q->nextTicket++;
    slot.ticket = ticket;
    q->count++;
    q->work.notify_one();
    if (wait)
        q->finished.wait(lock, [q, ticket] { return q->doneTicket >= ticket; });
    return 0;
}

t_int64 queueKind(t_asyncfile_params *p, t_int32 kind)
{
    if (!p)
        return -1;
    p->kind = kind;
    return enqueue(p);
}

// At quit: refuse new requests, let the thread finish everything queued
// before, then end it. Files left open stay open.
void shutdown(void *arg)
{
    auto *q = static_cast<Queue *>(arg);
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (q->stopping)
            return;
        q->stopping = true;
    }
    if (!q->thread.joinable())
        return;
    t_asyncfile_params stop{};
    stop.kind = ASYNCFILE_STOP;
    stop.flags = ASYNCFILE_FLAGS_WAIT;
    if (enqueue(&stop) == 0) {
        q->thread.join();
        std::lock_guard<std::mutex> lock(q->mutex);
        q->ended = true;
    } else {
        q->thread.detach(); // full: the thread ends with the process
    }
}

// Once the I/O thread has ended nothing else can touch a file.
bool threadEnded()
{
    Queue *q = s_queue;
    if (!q)
        return false;
    std::lock_guard<std::mutex> lock(q->mutex);
    return q->ended;
}

t_int64 waitFor(t_asyncfile *file, t_int32 kind, t_int64 position, t_int64 *out)
{
    t_asyncfile_params p{};
    p.file = file;
    p.kind = kind;
    p.flags = ASYNCFILE_FLAGS_WAIT;
    p.position = position;
    if (enqueue(&p) != 0)
        return -1;
    if (out)
        *out = p.position;
    return p.result;
}

} // namespace

extern "C" {

short asyncfile_create(const char *name, short path, short permission, t_fourcc type, t_asyncfile **file,
                       t_int32 flags)
{
    if (!file)
        return -1;
    *file = nullptr;
    if (!queue())
        return -1;
    auto *x = reinterpret_cast<t_asyncfile *>(sysmem_newptrclear(sizeof(t_asyncfile)));
    if (!x)
        return -1;
    x->flags = flags;
    x->permission = permission;
    short err = permission == PATH_WRITE_PERM || permission == PATH_RW_PERM
                    ? path_createsysfile(name, path, type, &x->file)
                    : path_opensysfile(name, path, &x->file, permission);
    if (err != 0 || !x->file) {
        sysmem_freeptr(x);
        return err ? err : -1;
    }
    *file = x;
    return 0;
}

t_int64 asyncfile_read(t_asyncfile_params *params) { return queueKind(params, ASYNCFILE_READ); }

t_int64 asyncfile_write(t_asyncfile_params *params) { return queueKind(params, ASYNCFILE_WRITE); }

t_int64 asyncfile_geteof(t_asyncfile *file, t_int64 *length)
{
    return waitFor(file, ASYNCFILE_GETEOF, 0, length);
}

t_int64 asyncfile_seteof(t_asyncfile *file, t_int64 length)
{
    return waitFor(file, ASYNCFILE_SETEOF, length, nullptr);
}

t_int64 asyncfile_close(t_asyncfile *file)
{
    if (!file)
        return 0;
    t_int64 err = 0;
    if (file->file) {
        err = waitFor(file, ASYNCFILE_CLOSE, 0, nullptr);
        if (file->file && threadEnded()) {
            // Closed after shut-down: here, as no thread is left to do it.
            err = sysfile_close(file->file);
            file->file = nullptr;
        }
        if (file->file)
            return -1; // not queued: the file stays open and the record kept
    }
    sysmem_freeptr(file);
    // A close that failed may have lost written data: the caller is told.
    return err;
}

t_asyncfile_params *asyncfile_params_new(void)
{
    return reinterpret_cast<t_asyncfile_params *>(sysmem_newptrclear(sizeof(t_asyncfile_params)));
}

void asyncfile_params_free(t_asyncfile_params *params)
{
    if (params)
        sysmem_freeptr(params);
}

void asyncfile_params_default(t_asyncfile_params *params)
{
    if (params)
        std::memset(params, 0, sizeof *params);
}

method asyncfile_callback_new(method fn) { return fn; }

void asyncfile_callback_free(method) {}

} // extern "C"
