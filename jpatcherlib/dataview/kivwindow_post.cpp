// The console's post queue: posting from any thread, the ring, the early
// list and the paced update pass that turns posts into rows.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/kivwindow_private.h"
#include "kiv/kivapplication.h"
#include "kiv/legacycompat.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace {

// The console posts go to. Posters count themselves in before they read it,
// so that freeing the console can wait until none still holds it.
std::atomic<t_jkivwindow *> s_console{nullptr};
std::atomic<long> s_inflight{0};
// Set once the console is freed (quit): posts then reach standard output
// only; cleared while a console is being made.
std::atomic<bool> s_closed{false};

// Posts made before the console existed, in arrival order.
std::mutex s_earlyLock;
t_prepost *s_earlyHead = nullptr;
t_prepost *s_earlyTail = nullptr;
long s_earlyCount = 0;
bool s_earlyOverflow = false;
// Waiting posts (ring and early list) that name an object: while there are
// none, freeing an object has nothing to tell the console.
std::atomic<long> s_held{0};

char *copyText(const char *text, size_t len)
{
    char *s = sysmem_newptr(static_cast<t_ptr_size>(len + 1));
    if (s) {
        std::memcpy(s, text, len);
        s[len] = 0;
    }
    return s;
}

bool isLive(t_object *o) { return o && o->o_magic == OB_MAGIC; }

void freeEarly(t_prepost *p)
{
    while (p) {
        t_prepost *next = p->next;
        if (p->object)
            s_held.fetch_sub(1, std::memory_order_relaxed);
        sysmem_freeptr(p->text);
        sysmem_freeptr(p);
        p = next;
    }
}

// Milliseconds on a monotonic clock. Pacing runs on posting threads, which
// may not read the scheduler's time while the main thread advances it.
double paceNow()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Asks for an update pass: through the system queue while a trace holds the
// main loop, else at most once every 200 ms.
void pace(t_jkivwindow *x)
{
    if (g_kiv_trace) {
        if (x->sysqelem)
            sysqelem_set(x->sysqelem);
        return;
    }
    std::atomic_ref<double> next(x->nextupdate);
    std::atomic_ref<t_int64> pending(x->clockpending);
    double t = paceNow();
    double due = next.load(std::memory_order_relaxed);
    if (t >= due) {
        next.store(t + KIVWINDOW_INTERVAL, std::memory_order_relaxed);
        qelem_set(x->qelem);
    } else if (pending.exchange(1, std::memory_order_acq_rel) == 0) {
        clock_fdelay(x->clock, due - t);
    }
}

// Appends text to the line buffer (joined by a space), keeping at most
// KIVWINDOW_LINEMAX bytes and never a part of a character.
void appendToLine(char *buf, const char *text)
{
    if (!text || !*text)
        return;
    size_t used = std::strlen(buf);
    size_t room = KIVWINDOW_LINEMAX - used;
    if (used) {
        if (room == 0)
            return;
        buf[used++] = ' ';
        --room;
    }
    size_t len = std::strlen(text);
    if (len > room) {
        len = room;
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80)
            --len; // text[len] continues a character that would be cut
    }
    std::memcpy(buf + used, text, len);
    buf[used + len] = 0;
}

void appendEarly(t_object *obj, long kind, long flags, const char *text);

void resetPending(t_jkivwindow *x)
{
    static symbol *const s_empty = gensym("");
    x->openrow = nullptr;
    x->pendingobject = nullptr;
    x->pendingkind = 0;
    x->pendingname = s_empty;
}

} // namespace

namespace kiv::console {

void post(void *obj, long kind, long flags, const char *text)
{
    auto *o = static_cast<t_object *>(obj);
    for (;;) {
        s_inflight.fetch_add(1, std::memory_order_seq_cst);
        if (t_jkivwindow *x = s_console.load(std::memory_order_seq_cst)) {
            jkivwindow_enqueue(x, o, postrow_refname(o), kind, flags, text);
            pace(x);
            s_inflight.fetch_sub(1, std::memory_order_release);
            return;
        }
        s_inflight.fetch_sub(1, std::memory_order_release);
        if (s_closed.load(std::memory_order_seq_cst) || kivapp_headless())
            return;
        std::lock_guard<std::mutex> lock(s_earlyLock);
        // The console may have been published since: then the early list is
        // drained already and the post belongs in the ring.
        if (s_console.load(std::memory_order_seq_cst))
            continue;
        appendEarly(o, kind, flags, text);
        return;
    }
}

long earlycount(void)
{
    std::lock_guard<std::mutex> lock(s_earlyLock);
    return s_earlyCount;
}

void forget(t_object *o)
{
    if (!o || s_held.load(std::memory_order_acquire) == 0)
        return;
    s_inflight.fetch_add(1, std::memory_order_seq_cst);
    if (t_jkivwindow *x = s_console.load(std::memory_order_seq_cst); x && x->mutex && x->ring) {
        systhread_mutex_lock(x->mutex);
        for (t_int64 i = 0, j = x->readindex; i < x->count; ++i, j = (j + 1) % KIVWINDOW_RINGSIZE)
            if (x->ring[j].object == o) {
                x->ring[j].object = nullptr;
                s_held.fetch_sub(1, std::memory_order_relaxed);
            }
        systhread_mutex_unlock(x->mutex);
    }
    s_inflight.fetch_sub(1, std::memory_order_release);
    std::lock_guard<std::mutex> lock(s_earlyLock);
    for (t_prepost *p = s_earlyHead; p; p = p->next)
        if (p->object == o) {
            p->object = nullptr;
            s_held.fetch_sub(1, std::memory_order_relaxed);
        }
}

void earlyclear(void)
{
    std::lock_guard<std::mutex> lock(s_earlyLock);
    freeEarly(s_earlyHead);
    s_earlyHead = s_earlyTail = nullptr;
    s_earlyCount = 0;
    s_earlyOverflow = false;
}

} // namespace kiv::console

extern "C" {

void post_getpos(short *line, short *column)
{
    if (line)
        *line = 0;
    if (column)
        *column = 0;
}

t_jkivwindow *jkivwindow_current(void) { return s_console.load(std::memory_order_acquire); }

void prepost_new(t_object *obj, long kind, long flags, const char *text)
{
    std::lock_guard<std::mutex> lock(s_earlyLock);
    appendEarly(obj, kind, flags, text);
}

} // extern "C"

namespace {

// With s_earlyLock held.
void appendEarly(t_object *obj, long kind, long flags, const char *text)
{
    if (s_earlyCount >= KIVWINDOW_RINGSIZE) {
        s_earlyOverflow = true; // the ring would drop these anyway
        return;
    }
    auto *p = static_cast<t_prepost *>(static_cast<void *>(sysmem_newptr(sizeof(t_prepost))));
    if (!p)
        return;
    const char *t = text ? text : "";
    p->next = nullptr;
    p->object = obj;
    if (obj)
        s_held.fetch_add(1, std::memory_order_relaxed);
    p->kind = kind;
    p->flags = flags;
    p->text = copyText(t, std::strlen(t));
    if (!p->text) {
        sysmem_freeptr(p);
        return;
    }
    if (s_earlyTail)
        s_earlyTail->next = p;
    else
        s_earlyHead = p;
    s_earlyTail = p;
    ++s_earlyCount;
}

} // namespace

extern "C" {

long jkivwindow_initqueue(t_jkivwindow *x)
{
    if (!x)
        return -1;
    s_closed.store(false, std::memory_order_release);
    x->capacity = KIVWINDOW_RINGSIZE;
    x->readindex = x->writeindex = x->count = 0;
    x->overflow = 0;
    x->nextupdate = 0;
    x->clockpending = 0;
    resetPending(x);
    if (systhread_mutex_new(&x->mutex, 0) != 0)
        x->mutex = nullptr;
    x->ring = static_cast<t_postentry *>(
        static_cast<void *>(sysmem_newptrclear(static_cast<t_ptr_size>(sizeof(t_postentry) * KIVWINDOW_RINGSIZE))));
    x->linebuf = sysmem_newptrclear(KIVWINDOW_LINEMAX + 1);
    x->qelem = qelem_new(x, kiv::objsys::as_method(jkivwindow_qfn));
    x->sysqelem = sysqelem_new(x, kiv::objsys::as_method(jkivwindow_qfn), nullptr, nullptr);
    x->clock = clock_new(x, kiv::objsys::as_method(jkivwindow_tick));
    return x->mutex && x->ring && x->linebuf && x->qelem && x->sysqelem && x->clock ? 0 : -1;
}

void prepost_empty(t_jkivwindow *x)
{
    if (!x || !x->ring || !x->mutex)
        return;
    {
        std::lock_guard<std::mutex> lock(s_earlyLock);
        for (t_prepost *p = s_earlyHead; p; p = p->next)
            jkivwindow_enqueue(x, p->object, postrow_refname(p->object), long(p->kind), long(p->flags), p->text);
        if (s_earlyOverflow) {
            systhread_mutex_lock(x->mutex);
            x->overflow = 1;
            systhread_mutex_unlock(x->mutex);
        }
        freeEarly(s_earlyHead);
        s_earlyHead = s_earlyTail = nullptr;
        s_earlyCount = 0;
        s_earlyOverflow = false;
        // Published under the early list's lock: a post either joined the
        // list drained above or sees the console and queues after them.
        s_console.store(x, std::memory_order_seq_cst);
    }
    if (x->qelem)
        qelem_set(x->qelem);
}

void jkivwindow_freequeue(t_jkivwindow *x)
{
    if (!x)
        return;
    if (s_console.load(std::memory_order_seq_cst) == x) {
        // Closed before the pointer goes: a poster that finds no console
        // must see it closed, or its post would wait in the early list.
        s_closed.store(true, std::memory_order_seq_cst);
        s_console.store(nullptr, std::memory_order_seq_cst);
        // A poster that read the pointer before it was cleared finishes
        // with it before anything is freed.
        while (s_inflight.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    }
    if (x->mutex) {
        systhread_mutex_lock(x->mutex);
        systhread_mutex_unlock(x->mutex);
    }
    if (x->clock) {
        clock_unset(x->clock);
        clock_free(x->clock);
        x->clock = nullptr;
    }
    if (x->qelem) {
        qelem_free(x->qelem);
        x->qelem = nullptr;
    }
    if (x->sysqelem) {
        sysqelem_free(x->sysqelem);
        x->sysqelem = nullptr;
    }
    if (x->ring) {
        for (t_int64 i = 0; i < KIVWINDOW_RINGSIZE; ++i) {
            if (x->ring[i].object)
                s_held.fetch_sub(1, std::memory_order_relaxed);
            sysmem_freeptr(x->ring[i].text);
        }
        sysmem_freeptr(x->ring);
        x->ring = nullptr;
    }
    x->count = 0;
    if (x->linebuf) {
        sysmem_freeptr(x->linebuf);
        x->linebuf = nullptr;
    }
    x->openrow = nullptr;
    x->pendingobject = nullptr;
    if (x->mutex) {
        systhread_mutex_free(x->mutex);
        x->mutex = nullptr;
    }
}

void jkivwindow_enqueue(t_jkivwindow *x, t_object *obj, symbol *name, long kind, long flags, const char *text)
{
    if (!x || !x->ring || !x->mutex)
        return;
    const char *t = text ? text : "";
    size_t len = std::strlen(t);
    if (len && t[len - 1] == '\n')
        --len;
    systhread_mutex_lock(x->mutex);
    if (x->overflow || x->count >= KIVWINDOW_RINGSIZE) {
        x->overflow = 1;
        systhread_mutex_unlock(x->mutex);
        return;
    }
    t_postentry &e = x->ring[x->writeindex];
    e.text = copyText(t, len);
    if (!e.text) {
        systhread_mutex_unlock(x->mutex);
        return;
    }
    e.object = obj;
    if (obj)
        s_held.fetch_add(1, std::memory_order_relaxed);
    e.name = name;
    e.kind = static_cast<int8_t>(kind);
    e.flags = static_cast<int8_t>(flags);
    x->writeindex = (x->writeindex + 1) % KIVWINDOW_RINGSIZE;
    ++x->count;
    systhread_mutex_unlock(x->mutex);
}

long jkivwindow_dequeue(t_jkivwindow *x, t_object **obj, symbol **name, long *kind, long *flags, char **text)
{
    if (!x || !x->ring || !x->mutex)
        return -1;
    systhread_mutex_lock(x->mutex);
    if (x->count == 0) {
        systhread_mutex_unlock(x->mutex);
        return -1;
    }
    t_postentry &e = x->ring[x->readindex];
    // A freed poster's entry was cleared when it went (forget).
    t_object *o = isLive(e.object) ? e.object : nullptr;
    if (e.object)
        s_held.fetch_sub(1, std::memory_order_relaxed);
    if (obj)
        *obj = o;
    if (name)
        *name = e.name;
    if (kind)
        *kind = e.kind;
    if (flags)
        *flags = e.flags;
    if (text)
        *text = e.text;
    else
        sysmem_freeptr(e.text);
    e = t_postentry{};
    x->readindex = (x->readindex + 1) % KIVWINDOW_RINGSIZE;
    --x->count;
    bool report = x->count == 0 && x->overflow;
    if (report)
        x->overflow = 0;
    systhread_mutex_unlock(x->mutex);
    if (report) {
        char msg[POST_BUFFER_SIZE];
        std::snprintf(msg, sizeof msg,
                      str_tr("Too many lines (more than %ld) were posted to the Kiv Window at once; output truncated."),
                      static_cast<long>(KIVWINDOW_RINGSIZE));
        object_error_obtrusive(o, "%s", msg);
    }
    return 0;
}

void jkivwindow_qfn(t_jkivwindow *x)
{
    static symbol *const s_empty = gensym("");
    if (!x || !x->linebuf)
        return;
    char *buf = x->linebuf;
    long taken = 0;
    for (; taken < KIVWINDOW_RINGSIZE; ++taken) {
        t_object *obj = nullptr;
        symbol *name = s_empty;
        long kind = 0, flags = 0;
        char *text = nullptr;
        if (jkivwindow_dequeue(x, &obj, &name, &kind, &flags, &text) != 0)
            break;
        if ((flags & POSTFLAG_BEGIN) || ((flags & POSTFLAG_BEGINONCHANGE) && obj != x->pendingobject)) {
            if (buf[0]) {
                if (x->openrow)
                    kivviewer_appendtorow(x->viewer, x->openrow, buf);
                else
                    kivviewer_addrow(x->viewer, x->pendingobject, x->pendingname, buf, long(x->pendingkind));
                buf[0] = 0;
            }
            resetPending(x);
        }
        if (flags & POSTFLAG_TEXT) {
            appendToLine(buf, text);
            x->pendingobject = obj;
            x->pendingkind = kind;
            x->pendingname = name ? name : s_empty;
        }
        sysmem_freeptr(text);
        if ((flags & POSTFLAG_END) && buf[0]) {
            if (x->openrow)
                kivviewer_appendtorow(x->viewer, x->openrow, buf);
            else
                x->openrow = kivviewer_addrow(x->viewer, x->pendingobject, x->pendingname, buf, long(x->pendingkind));
            buf[0] = 0;
        }
    }
    kivviewer_flushrows(x->viewer, 1);
    // The pending poster outlives the pass (a later post compares with it):
    // its freeing must be heard.
    if (x->pendingobject)
        kiv::console::keepwatch(x->pendingobject);
    if (taken >= KIVWINDOW_RINGSIZE) {
        // The budget is spent: the rest waits for a later pass.
        if (x->qelem)
            qelem_set(x->qelem);
        return;
    }
    std::atomic_ref<t_int64>(x->clockpending).store(0, std::memory_order_release);
}

void jkivwindow_tick(t_jkivwindow *x)
{
    if (!x)
        return;
    std::atomic_ref<double>(x->nextupdate).store(paceNow() + KIVWINDOW_INTERVAL,
                                                   std::memory_order_relaxed);
    qelem_set(x->qelem);
}

} // extern "C"
