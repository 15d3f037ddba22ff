// The object server: the peer process creates, looks up, calls and frees
// objects of this process. Each connection is read on its own thread; every
// request runs on the main thread, and the connection's thread writes the
// reply once it has.
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kivremote/connection.h"
#include "kivremote/remote.h"
#include "kivremote/remote_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/kivapplication.h"
#include "kiv/kivremote.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "core/kernel/posting_internal.h"

using kiv::objsys::as_method;

namespace {

using kiv::remote::ReadMessage;

// Callers compare symbols by pointer, so each name has to pass through gensym before it is
// compared.
t_symbol *S(const char *name) { return gensym(name); }

constexpr const char *kLocalName = "kfl64_616";
constexpr const char *kPeerLocalName = "kfl64_616_LS";

// What a handler fills in for the peer. The first atom is the status, 0 or an error code, and
// further atoms depend on the request. Content is sent only when it is not empty.
struct ReplyData {
    t_symbol *selector = nullptr;
    std::vector<t_atom> atoms;
    std::string content;
};

// One request, shared by its connection's thread and the main thread.
struct Request : ReadMessage {
    ReplyData reply; // written under the wait lock, before done
    // Set once, under the wait lock. Whoever sets it first decides the reply; complete() drops one
    // that comes later.
    bool done = false;
};
using RequestPtr = std::shared_ptr<Request>;

// The record keeps the symbol rather than the object's pointer, so an id gives null once the
// symbol's binding is cleared and follows the symbol if it is bound to something else.
struct Served {
    t_symbol *name; // its bound object is the served object
    bool owned;     // made by the server: freed with the record
};

// The object header has to stay the first member, because the functions below cast between
// t_object and t_kivserver pointers.
struct t_kivserver {
    t_object ob;
    t_object *listener;
    // Starts at 1 and only grows, so 0 can mean "no id" in a failure reply and a freed id is not
    // handed out again by the same server.
    t_atom_long nextid;
    t_atom startparam;
    t_symbol *peer;
    t_qelem *service;
    // Made in kivserver_new and deleted in kivserver_free. The request handlers use it without the
    // wait lock because they run on the main thread.
    std::map<t_atom_long, Served> *served;
    bool quitting; // freed by its quit task
};

t_class *s_serverClass = nullptr;

// Guarded by the wait lock: the current server, the queue, and whether the
// server is stopping (requests arriving then are answered -1 at once).
t_kivserver *s_current = nullptr;
// In order of arrival, but not strictly first in, first out: inside a remote read a request
// flagged with bit 0 is passed over and later ones are taken from behind it.
std::deque<RequestPtr> s_pending;
bool s_stopping = false;
// Requests handed to the main thread whose replies are not written yet.
long s_replying = 0;
// Main thread only: the requests being executed, innermost last.
std::vector<RequestPtr> s_executing;
// Nesting depth of kivserver_serviceconnections, used in its trace output. It exceeds 1 when a
// request being executed waits in a remote read that serves further requests.
long s_enterCount = 0;

// One lock and one condition serve several kinds of waiter: a connection's thread waiting for its
// reply, a stop waiting for replies to be written, and a main-thread read. Wake-ups therefore use
// notify_all, and each waiter checks its own state again.
std::mutex s_waitLock;
std::condition_variable s_waitCondition;

t_atom longAtom(t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

// For example, "object_get" is answered as "object_get_response".
t_symbol *responseSelector(t_symbol *selector)
{
    std::string name = selector && selector->name ? selector->name : "";
    return gensym((name + "_response").c_str());
}

// The answer of a request that could not run: -1, and id 0 for the requests
// that answer an id.
ReplyData failure(t_symbol *selector)
{
    ReplyData r;
    r.selector = responseSelector(selector);
    r.atoms.push_back(longAtom(-1));
    // A failed "object_get" thus answers the two atoms -1 and 0, while a failed "object_free"
    // answers -1 alone.
    if (selector == S("object_new_typed") || selector == S("object_get"))
        r.atoms.push_back(longAtom(0));
    return r;
}

// Hands the reply to the connection's thread unless the request was answered
// already (the server stopped while it ran).
void complete(const RequestPtr &r, ReplyData reply)
{
    {
        // The test and the write share one lock, so a stop that answers the same request cannot
        // interleave with this reply.
        std::lock_guard<std::mutex> lock(s_waitLock);
        if (r->done)
            return;
        r->reply = std::move(reply);
        r->done = true;
    }
    s_waitCondition.notify_all();
}

// Call with the wait lock held, and notify the condition afterwards. The queue itself is left as
// it is; the caller clears it.
void answerAllLocked(std::deque<RequestPtr> &queue)
{
    for (const RequestPtr &r : queue)
        if (!r->done) {
            r->reply = failure(r->selector);
            r->done = true;
        }
}

// ---- the requests ----

t_object *objectFromId(t_kivserver *x, t_atom_long id)
{
    // An unknown id and a known id whose symbol has no bound object both end as null.
    auto it = x->served->find(id);
    t_object *o = it != x->served->end() ? it->second.name->thing : nullptr;
    if (!o)
        kivremote_cpost(0, "kivserver_getobjectfromid: NULL object: so=%p bound_symbol=%s\n",
                        it != x->served->end() ? static_cast<const void *>(&it->second) : nullptr,
                        it != x->served->end() ? it->second.name->name : "(none)");
    return o;
}

// The null test lets callers dereference w_sym without checking again.
bool isSymbol(const t_atom &a) { return a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym != S(""); }

// No search for an earlier record is made: asking twice for the same named object gives two ids,
// each to be freed on its own.
t_atom_long serve(t_kivserver *x, t_symbol *name, bool owned)
{
    const t_atom_long id = x->nextid++;
    (*x->served)[id] = Served{name, owned};
    return id;
}

// Expects the class's namespace, the class name and then the constructor's atoms. On an early
// return the reply stays the failure that execute() put there, here and in the other handlers.
void newTyped(t_kivserver *x, Request &r, ReplyData &out)
{
    if (r.ac < 2 || !isSymbol(r.av[0]) || !isSymbol(r.av[1]))
        return;
    t_symbol *ns = r.av[0].a_w.w_sym, *cls = r.av[1].a_w.w_sym;
    void *o = object_new_typed(ns, cls, r.ac - 2, r.av + 2);
    if (!o) {
        // The audio engine's classes exist once it is loaded.
        cpost("loading audio lib!\n");
        // Creating and freeing one cycle~ serves to bring the audio engine in. It is skipped when
        // "dsp" is already bound or the class is unknown; the second attempt below is made either
        // way.
        if (!S("dsp")->thing && class_findbyname(S("box"), S("cycle~"))) {
            if (void *loader = object_new_typed(S("box"), S("cycle~"), 0, nullptr))
                object_free(loader);
        }
        o = object_new_typed(ns, cls, r.ac - 2, r.av + 2);
    }
    if (!o)
        return;
    t_symbol *name = symbol_unique();
    if (!name) {
        // Without a symbol the object could not be served under an id, so nobody would be left to
        // free it.
        object_free(o);
        return;
    }
    name->thing = static_cast<t_object *>(o);
    out.atoms = {longAtom(0), longAtom(serve(x, name, true))};
}

// Serves an object that already exists under its own symbol. The record is not owned, so freeing
// the id later leaves the object alone.
void getNamed(t_kivserver *x, Request &r, ReplyData &out)
{
    if (r.ac < 1 || !isSymbol(r.av[0]) || !r.av[0].a_w.w_sym->thing)
        return;
    out.atoms = {longAtom(0), longAtom(serve(x, r.av[0].a_w.w_sym, false))};
}

void freeRecord(const Served &s)
{
    if (!s.owned)
        return;
    if (t_object *o = s.name->thing) {
        // The binding is cleared before the object is freed, so code running during object_free
        // cannot reach the dying object through its symbol.
        s.name->thing = nullptr;
        object_free(o);
    }
    // Done even when the object is already gone, since the unique symbol belongs to the record.
    symbol_unique_release(s.name);
}

void freeServed(t_kivserver *x, Request &r, ReplyData &out)
{
    if (r.ac < 1)
        return;
    auto it = x->served->find(atom_getlong(&r.av[0]));
    if (it == x->served->end())
        return;
    // Copied because the erase destroys the map's record. Erasing first means that code run while
    // the object is freed no longer finds the id.
    const Served s = it->second;
    x->served->erase(it);
    freeRecord(s);
    out.atoms = {longAtom(0)};
}

// Whether an object a method answered lives on without the server: a box, a
// registered or retained object, one in a patcher, or one the server serves.
bool heldElsewhere(t_kivserver *x, t_object *o)
{
    // Each test that succeeds means "do not free". callMethod frees the object only when all of
    // them fail.
    if (!object_canfree(o))
        return true;
    t_symbol *ns = nullptr, *name = nullptr;
    if (object_findregisteredbyptr(&ns, &name, o) == KERNEL_ERR_NONE)
        return true;
    if (class_is_box(object_class(o)))
        return true;
    t_object *patcher = nullptr;
    if (object_obex_lookup(o, S("#P"), &patcher) == KERNEL_ERR_NONE && patcher)
        return true;
    for (const auto &entry : *x->served)
        if (entry.second.name->thing == o)
            return true;
    return false;
}

// Expects an id, a method name and the method's atoms; with four atoms in the request, the last
// two go to the method. Unlike the other handlers it sets its own failure reply, -1 and an empty
// atom, so the peer gets two atoms in every case.
void callMethod(t_kivserver *x, Request &r, ReplyData &out)
{
    t_atom result;
    result.a_type = A_NOTHING;
    result.a_w.w_obj = nullptr;
    out.atoms = {longAtom(-1), result};
    if (r.ac < 2 || r.av[1].a_type != A_SYM)
        return;
    t_object *o = objectFromId(x, atom_getlong(&r.av[0]));
    if (!o)
        return;
    t_symbol *selector = r.av[1].a_w.w_sym;
    kivremote_cpost(0, "kivservercontext_object_method_typed: calling %s method on %p\n", selector->name,
                    static_cast<void *>(o));
    const kernel_err err = object_method_typed(o, selector, r.ac - 2, r.av + 2, &result);
    // A pointer means nothing in the peer process. The atom becomes the class name, with the
    // serialized object as the reply's content, or 0 when there is nothing to send.
    if (result.a_type == A_OBJ) {
        t_object *value = result.a_w.w_obj;
        atom_setlong(&result, 0);
        if (value && class_fastmess(object_class(value), S("serializeblob"))) {
            t_handle h = nullptr;
            object_method(value, S("serializeblob"), &h);
            if (h) {
                // Copied by size, so zero bytes inside the blob survive and the handle can be
                // freed at once.
                out.content.assign(*h, sysmem_handlesize(h));
                sysmem_freehandle(h);
            }
            atom_setsym(&result, object_classname(value));
        } else if (value) {
            kiv::posting::cpostError("kivservercontext_object_method_typed: object atom but no serializeblob\n");
        }
        // Comes last because the blob and the class name are both taken from the object before it
        // may be freed.
        if (value && !heldElsewhere(x, value))
            object_free(value);
    }
    out.atoms = {longAtom(err), result};
}

void setAttr(t_kivserver *x, Request &r, ReplyData &out)
{
    if (r.ac < 2 || r.av[1].a_type != A_SYM)
        return;
    t_object *o = objectFromId(x, atom_getlong(&r.av[0]));
    if (!o)
        return;
    kivremote_cpost(0, "kivservercontext_object_attr_setvalueof: attrname=%s and obj=%p\n", r.av[1].a_w.w_sym->name,
                    static_cast<void *>(o));
    // The setter's own error code is the whole reply.
    out.atoms = {longAtom(object_attr_setvalueof(o, r.av[1].a_w.w_sym, r.ac - 2, r.av + 2))};
}

void getAttr(t_kivserver *x, Request &r, ReplyData &out)
{
    if (r.ac < 2 || r.av[1].a_type != A_SYM)
        return;
    t_object *o = objectFromId(x, atom_getlong(&r.av[0]));
    if (!o)
        return;
    kivremote_cpost(0, "kivservercontext_object_attr_getvalueof: attrname=%s obj=%p\n", r.av[1].a_w.w_sym->name,
                    static_cast<void *>(o));
    long n = 0;
    t_atom *values = nullptr;
    const kernel_err err = object_attr_getvalueof(o, r.av[1].a_w.w_sym, &n, &values);
    out.atoms = {longAtom(err)};
    // The values follow the status: an attribute holding three values is answered with four atoms,
    // the first being 0.
    if (err == KERNEL_ERR_NONE && values)
        out.atoms.insert(out.atoms.end(), values, values + n);
    // The array is the caller's to free, whatever the error code was.
    if (values)
        sysmem_freeptr(values);
}

using Handler = void (*)(t_kivserver *, Request &, ReplyData &);
struct Entry {
    const char *selector;
    Handler handler;
};
// A new request needs an entry here and, if it answers an id, a place in the test in failure() as
// well.
constexpr Entry kRequests[] = {
    {"object_new_typed", newTyped},   {"object_get", getNamed},
    {"object_free", freeServed},      {"object_method_typed", callMethod},
    {"object_attr_setvalueof", setAttr}, {"object_attr_getvalueof", getAttr},
};

void execute(t_kivserver *x, const RequestPtr &r)
{
    // An unknown selector is answered too, so its connection is not held.
    ReplyData reply = failure(r->selector);
    // While it is on this stack, kivserver_getcontent can find the request's content and
    // kivserver_stop can answer it early.
    s_executing.push_back(r);
    for (const Entry &e : kRequests)
        if (r->selector == S(e.selector)) {
            e.handler(x, *r, reply);
            break;
        }
    s_executing.pop_back();
    // The atoms and content are freed before the connection's thread is woken, which needs only
    // the reply. A content pointer taken through kivserver_getcontent ends here.
    r->release();
    complete(r, std::move(reply));
}

// ---- the class ----

void serviceTask(t_kivserver *) { kivserver_serviceconnections(0); }

void quitTask(t_kivserver *x)
{
    // Tells kivserver_free not to remove the quit task that is running at this moment.
    x->quitting = true;
    object_free(x);
}

// A connection's thread wakes the main thread at once rather than at its
// next tick (the service element stays for loops that only tick).
void wakeMainThread()
{
    // The callback captures nothing: by the time it runs the server may be gone, and
    // kivserver_serviceconnections looks up the current one itself.
    juce::MessageManager::callAsync([] { kivserver_serviceconnections(0); });
}

// Runs for a half-built server too, hence the null checks. The listener is stopped first, so that
// connection threads have returned before the fields they use are freed.
void kivserver_free(t_kivserver *x)
{
    kivserver_stop(&x->ob);
    {
        std::lock_guard<std::mutex> lock(s_waitLock);
        // A newer server may have taken over as the current one; then it must stay.
        if (s_current == x)
            s_current = nullptr;
    }
    if (x->served) {
        // The objects the peer made go with the server.
        for (const auto &entry : *x->served)
            freeRecord(entry.second);
        delete x->served;
        x->served = nullptr;
    }
    if (x->service)
        qelem_free(x->service);
    x->service = nullptr;
    if (S("s_kivserver_instance")->thing == &x->ob)
        S("s_kivserver_instance")->thing = nullptr;
    if (!x->quitting)
        quittask_remove2(as_method(quitTask), x);
}

long m_start(t_kivserver *x, t_symbol *s, long ac, t_atom *av) { return kivserver_start(&x->ob, s, ac, av); }
long m_stop(t_kivserver *x) { return kivserver_stop(&x->ob); }
long m_handleconnection(t_kivserver *x, t_object *connection) { return kivserver_handleconnection(&x->ob, connection); }

void initServerClass()
{
    // Registers the class once. After a failed attempt the pointer stays null, so the next
    // kivserver_new tries again.
    if (s_serverClass)
        return;
    t_class *c = class_new("kivserver", nullptr, as_method(kivserver_free), sizeof(t_kivserver), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(m_start), "start", A_CANT, 0);
    class_addmethod(c, as_method(m_stop), "stop", A_CANT, 0);
    class_addmethod(c, as_method(m_handleconnection), "handleconnection", A_CANT, 0);
    class_addattr(c, attr_offset_new("startparam", S("atom"), 0, nullptr,
                                     nullptr, offsetof(t_kivserver, startparam)));
    class_register(CLASS_NOBOX, c);
    s_serverClass = c;
}

} // namespace

namespace kiv::remote {

bool leadsToOwnServer(t_object *connection)
{
    std::lock_guard<std::mutex> lock(s_waitLock);
    return s_current && s_current->listener && tcpconnection_leadsto(connection, s_current->listener) == 1;
}

std::mutex &waitLock() { return s_waitLock; }
std::condition_variable &waitCondition() { return s_waitCondition; }

bool servablePendingLocked(bool fromread)
{
    // Has to agree with the search in kivserver_serviceconnections. If this accepted a request
    // which that one skips, a main-thread read would loop without sleeping; the reverse would
    // leave a runnable request waiting. With flags 3 a request is held back during a read, with
    // flags 2 it runs.
    for (const RequestPtr &r : s_pending)
        if (!(fromread && (r->flags & 1)))
            return true;
    return false;
}

} // namespace kiv::remote

extern "C" {

t_object *kivserver_new(void)
{
    kivremote_init();
    initServerClass();
    if (!s_serverClass)
        return nullptr;
    auto *x = static_cast<t_kivserver *>(object_alloc(s_serverClass));
    if (!x)
        return nullptr;
    // These fields are set before the allocations that can fail, because object_free then runs
    // kivserver_free, which reads them.
    x->listener = nullptr;
    x->nextid = 1;
    atom_setlong(&x->startparam, 0);
    x->peer = nullptr;
    x->quitting = false;
    x->served = new (std::nothrow) std::map<t_atom_long, Served>();
    x->service = qelem_new(x, as_method(serviceTask));
    if (!x->served || !x->service) {
        object_free(x);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(s_waitLock);
        s_current = x;
    }
    S("s_kivserver_instance")->thing = &x->ob;
    quittask_install(as_method(quitTask), x);
    return &x->ob;
}

long kivserver_start(t_object *server, t_symbol *, long ac, t_atom *av)
{
    if (!server || object_class(server) != s_serverClass)
        return -1;
    auto *x = reinterpret_cast<t_kivserver *>(server);
    // Starting a listening server again moves it: the old listener is stopped before the new one
    // is made.
    if (x->listener)
        kivserver_stop(server);
    std::string where;
    if (ac > 0 && av && av[0].a_type == A_LONG) {
        const t_atom_long port = av[0].a_w.w_long;
        atom_setlong(&x->startparam, port);
        // The peer is taken to be one port above this server: starting on 7400 gives a peer symbol
        // with port 7401.
        x->peer = gensym(("kivremote://127.0.0.1:" + std::to_string(static_cast<long long>(port) + 1)).c_str());
        where = "127.0.0.1:" + std::to_string(static_cast<long long>(port));
    } else {
        atom_setsym(&x->startparam, S(kLocalName));
        x->peer = S(kPeerLocalName);
        char path[512] = "";
        // The path serves the error messages below; the listener is given the bare name through
        // startparam.
        kivremote_localsocketpath(kLocalName, path, sizeof path);
        where = path[0] ? path : kLocalName;
    }
    x->listener = tcpconnection_new();
    if (!x->listener) {
        kiv_error("kivserver: cannot listen on %s: no connection object", where.c_str());
        return -1;
    }
    t_atom args[2];
    args[0] = x->startparam;
    atom_setobj(&args[1], &x->ob);
    if (tcpconnection_startlistening(x->listener, nullptr, 2, args) != 0) {
        // Read before the listener is freed, since the text is asked of that object.
        const char *reason = tcpconnection_lasterror(x->listener);
        kiv_error("kivserver: cannot listen on %s: %s", where.c_str(), reason && *reason ? reason : "unknown error");
        object_free(x->listener);
        x->listener = nullptr;
        return -1;
    }
    return 0;
}

long kivserver_stop(t_object *server)
{
    if (!server || object_class(server) != s_serverClass)
        return -1;
    auto *x = reinterpret_cast<t_kivserver *>(server);
    // kivserver_free relies on this early return for a server that never started or was stopped
    // before.
    if (!x->listener)
        return -1;
    {
        // Connection threads waiting for the main thread are released first:
        // stopping the listener waits for them.
        std::lock_guard<std::mutex> lock(s_waitLock);
        // From here on, new requests are refused by kivserver_handleconnection instead of joining
        // a queue that nobody would empty.
        s_stopping = true;
        answerAllLocked(s_pending);
        s_pending.clear();
        // A stop can come from inside a request, which cannot finish until this function returns.
        // Answering it now frees its connection's thread, and complete() later discards the real
        // result.
        for (const RequestPtr &r : s_executing)
            if (!r->done) {
                r->reply = failure(r->selector);
                r->done = true;
            }
    }
    s_waitCondition.notify_all();
    {
        // Their replies go out before the listener shuts their connections.
        std::unique_lock<std::mutex> lock(s_waitLock);
        // The wait is bounded, so a peer that does not take its reply cannot hold up the stop for
        // good.
        s_waitCondition.wait_for(lock, std::chrono::milliseconds(KIVREMOTE_CLOSE_MS),
                                 [] { return s_replying == 0; });
    }
    // Called without the wait lock: the connection threads it waits for still need that lock to
    // finish.
    const long err = tcpconnection_stoplistening(x->listener);
    object_free(x->listener);
    x->listener = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_waitLock);
        // Cleared again so that the server can be started once more.
        s_stopping = false;
    }
    return err;
}

long kivserver_handleconnection(t_object *server, t_object *connection)
{
    kivremote_cpost(0, "kivserver_handleconnection: x=%p connection=%p\n", static_cast<void *>(server),
                    static_cast<void *>(connection));
    if (!connection)
        return -1;
    auto *x = reinterpret_cast<t_kivserver *>(server);
    auto r = std::make_shared<Request>();
    // On a listener's thread this reads directly, without a further reader thread. The atoms and
    // content belong to the request record, which frees them in execute() or in its destructor.
    if (kivremote_readmessage(connection, &r->selector, &r->ac, &r->av, &r->flags, &r->contentlength, &r->content) !=
        0) {
        object_free(connection);
        return -1;
    }
    bool queued = false;
    t_qelem *service = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_waitLock);
        // The pointer is compared before it is dereferenced, so a server that is no longer current
        // is not touched and the peer still gets an answer.
        if (s_current != x || s_stopping) {
            r->reply = failure(r->selector);
            r->done = true;
        } else {
            s_pending.push_back(r);
            // Raised together with the queueing, under one lock, so a stop cannot see the request
            // without also counting its reply.
            ++s_replying;
            service = x->service;
            queued = true;
        }
    }
    if (queued) {
        qelem_set(service);
        wakeMainThread();
        // A main thread waiting inside a remote read sleeps on this condition, so the two calls
        // above would not reach it there.
        s_waitCondition.notify_all();
    }
    {
        std::unique_lock<std::mutex> lock(s_waitLock);
        // There is no time limit: each queued request has to be completed by execute() or by
        // kivserver_stop. A refused one is already done and passes straight through.
        s_waitCondition.wait(lock, [&] { return r->done; });
    }
    kivremote_cpost(0, "kivserver_handleconnection: x=%p connection=%p msc=%p waitcompletion returned\n",
                    static_cast<void *>(server), static_cast<void *>(connection), static_cast<void *>(r.get()));
    // Read without the lock, because a reply does not change once done is set.
    const ReplyData &reply = r->reply;
    kivremote_sendmessage(connection, reply.selector, long(reply.atoms.size()), reply.atoms.data(), 0,
                          t_atom_long(reply.content.size()), reply.content.empty() ? nullptr : reply.content.data());
    if (queued) {
        {
            std::lock_guard<std::mutex> lock(s_waitLock);
            // Lowered whether or not the write succeeded; otherwise a broken connection would make
            // kivserver_stop wait out its full time.
            --s_replying;
        }
        s_waitCondition.notify_all();
    }
    // A connection carries one request, so instead of reading again the thread waits for the peer
    // to close its end.
    tcpconnection_waitforclientdisconnect(connection);
    kivremote_cpost(0, "kivserver_handleconnection: x=%p connection=%p msc=%p waitforclientdisconnect returned\n",
                    static_cast<void *>(server), static_cast<void *>(connection), static_cast<void *>(r.get()));
    tcpconnection_disconnect(connection);
    object_free(connection);
    return 0;
}

void kivserver_serviceconnections(long fromread)
{
    t_kivserver *x;
    {
        std::lock_guard<std::mutex> lock(s_waitLock);
        x = s_current;
        // One request can wake the main thread by several routes, so finding the queue already
        // empty is normal.
        if (!x || s_pending.empty())
            return;
    }
    ++s_enterCount;
    kivremote_cpost(0, "kivserver_serviceconnections: fromread=%s entercount=%ld\n", fromread ? "true" : "false",
                    s_enterCount);
    for (;;) {
        RequestPtr r;
        {
            std::lock_guard<std::mutex> lock(s_waitLock);
            // Checked again on each pass, since the request just executed may have freed or
            // replaced the server.
            if (s_current != x)
                break;
            // The search restarts from the front each time because executing a request can change
            // the queue. With queued flags 1, 0 a call from inside a read takes the second request
            // and leaves the first.
            auto it = std::find_if(s_pending.begin(), s_pending.end(),
                                   [&](const RequestPtr &p) { return !(fromread && (p->flags & 1)); });
            if (it == s_pending.end())
                break;
            r = *it;
            s_pending.erase(it);
        }
        // Runs with the lock released: complete() takes the same mutex, which is not recursive,
        // and connection threads must be able to queue meanwhile.
        execute(x, r);
    }
    --s_enterCount;
}

long kivserver_connectionspending(void)
{
    std::lock_guard<std::mutex> lock(s_waitLock);
    // Requests held back by bit 0 are counted too, but those already executing are not.
    return s_current ? long(s_pending.size()) : 0;
}

t_object *kivserver_getobjectfromid(t_object *server, t_atom_long id)
{
    if (!server || object_class(server) != s_serverClass)
        return nullptr;
    return objectFromId(reinterpret_cast<t_kivserver *>(server), id);
}

t_object *kivserver_current(void)
{
    std::lock_guard<std::mutex> lock(s_waitLock);
    return s_current ? &s_current->ob : nullptr;
}

long kivserver_startprocessserver(long ac, t_atom *av)
{
    if (kivserver_current())
        return 0;
    t_object *server = kivserver_new();
    if (!server)
        return -1;
    return kivserver_start(server, nullptr, ac, av);
}

kernel_err kivserver_getcontent(t_atom_long *contentlength, char **content)
{
    if (!contentlength || !content)
        return KERNEL_ERR_GENERIC;
    *contentlength = 0;
    *content = nullptr;
    // The thread is tested first because the stack of executing requests has no lock and belongs
    // to the main thread.
    if (!systhread_ismainthread() || s_executing.empty())
        return KERNEL_ERR_GENERIC;
    // With nested requests the innermost one answers. The caller borrows the content and must copy
    // what it needs before its method returns.
    const Request &r = *s_executing.back();
    *contentlength = r.contentlength;
    *content = r.content;
    return KERNEL_ERR_NONE;
}

// Returns the current server's peer symbol, starting a server from the application's command line
// settings if there is none yet. Null when those settings ask for no server or none could be made.
t_symbol *kivserver_getremoteurl(void)
{
    if (t_object *server = kivserver_current())
        return reinterpret_cast<t_kivserver *>(server)->peer;
    std::string text;
    if (g_kivapp_commandline) {
        const char *at = std::strstr(g_kivapp_commandline, "/sms ");
        if (!at)
            return nullptr;
        // For "/sms 7400" the offset skips the five characters of "/sms " and leaves a port
        // number. With g_kivapp_nocmdline set, the text keeps "/sms" as its first atom, which is
        // no integer, so the server uses the local socket.
        text = g_kivapp_nocmdline ? at : at + 5;
    } else if (g_kivapp_nocmdline) {
        text = kLocalName;
    } else {
        return nullptr;
    }
    t_atom arg;
    t_atom *argp = &arg;
    long n = 1;
    atom_setparse(&n, &argp, text.c_str());
    // A bound kiv object gets the request as a message; the direct call is for a process without
    // one.
    if (t_object *kiv = S("kiv")->thing)
        object_method_typed(kiv, S("startkivserver"), n > 0 ? 1 : 0, &arg, nullptr);
    else
        kivserver_startprocessserver(n > 0 ? 1 : 0, &arg);
    t_object *server = kivserver_current();
    return server ? reinterpret_cast<t_kivserver *>(server)->peer : nullptr;
}

} // extern "C"
