// The loadbang queue and the loadbang, closebang and freebang box classes.
#include "kiv/loadbang.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/legacycompat.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"


namespace {

using kiv::objsys::as_method;

// ---- The queue ----

t_object *s_head = nullptr;
// True while loadbang_dequeue is running patchers; loadbang_clearqueue then does nothing.
bool s_indequeue = false;
// Members of the queue: a patcher queued twice would otherwise link to
// itself through the chain and the run would never end.
std::unordered_set<t_object *> s_queued;
// Links of objects without the "getnextloadbang"/"setnextloadbang" methods.
std::unordered_map<t_object *, t_object *> s_sidelinks;

// Patchers a run is still to visit. A patcher freed meanwhile is nulled out
// in every run under way (runs nest when a loadbang starts another load).
std::vector<std::vector<t_object *> *> s_runs;

symbol *sym(const char *s) { return gensym(s); }

// zgetfn, not object_getmethod, which answers a do-nothing method for a
// missing one.
t_object *getNext(t_object *p)
{
    static symbol *const g = sym("getnextloadbang");
    if (zgetfn(p, g)) {
        void *next = nullptr;
        object_method(p, g, &next);
        return static_cast<t_object *>(next);
    }
    auto it = s_sidelinks.find(p);
    return it == s_sidelinks.end() ? nullptr : it->second;
}

void setNext(t_object *p, t_object *next)
{
    static symbol *const s = sym("setnextloadbang");
    if (zgetfn(p, s)) {
        object_method(p, s, next);
        return;
    }
    // A null link is stored as no entry at all, which getNext reads back as null, so the map holds
    // only real links.
    if (next)
        s_sidelinks[p] = next;
    else
        s_sidelinks.erase(p);
}

// Unlinks the first occurrence of p from the queue.
void unlinkQueued(t_object *p)
{
    // The set answers membership without walking the chain, and erasing here keeps set and chain
    // in step.
    if (!s_queued.erase(p))
        return;
    t_object *prev = nullptr;
    for (t_object *cur = s_head; cur; prev = cur, cur = getNext(cur)) {
        if (cur != p)
            continue;
        // p keeps its own old link after it is cut out; loadbang_queueobject overwrites that link
        // if p is queued again.
        t_object *next = getNext(cur);
        if (prev)
            setNext(prev, next);
        else
            s_head = next;
        return;
    }
}

// Runs the patchers of `order` in turn; entries freed meanwhile are null.
void runAll(std::vector<t_object *> &order)
{
    static symbol *const lb = sym("loadbang"), *const clean = sym("clean");
    // Listing the run lets loadbang_deleteobject null out its entries while the loadbangs are
    // executing. The pointer is to the caller's vector, so it must be removed again before that
    // vector goes away.
    s_runs.push_back(&order);
    for (size_t i = 0; i < order.size(); ++i) {
        if (t_object *p = order[i]) {
            object_method(p, lb);
            // Its own loadbang may have freed it.
            if (order[i])
                object_method(p, clean);
        }
    }
    // Nested runs finish before the one that started them, so the last entry is this run's own.
    s_runs.pop_back();
}

// Subpatchers of the patcher, depth first, each before its parent.
void collectTree(t_object *patcher, std::vector<t_object *> &out, std::unordered_set<t_object *> &seen)
{
    // The seen set ends the recursion on a patcher reached twice, so each appears in out at most
    // once.
    if (!patcher || !seen.insert(patcher).second)
        return;
    static symbol *const jpatcher = sym("jpatcher");
    long n = 0;
    t_atom *boxes = nullptr;
    if (object_classname(patcher) == jpatcher && jpatcher_getboxes(patcher, &n, &boxes) == 0 && boxes) {
        for (long i = 0; i < n; ++i) {
            auto *box = static_cast<t_object *>(atom_getobj(boxes + i));
            t_object *o = box ? jbox_getobject(box) : nullptr;
            if (!o || o == box)
                continue;
            if (object_classname(o) == jpatcher) {
                collectTree(o, out, seen);
                continue;
            }
            // Covers objects that hold patchers without being one. The loop relies on
            // object_subpatcher to advance index and finally return null.
            long index = 0;
            while (void *sub = object_subpatcher(o, &index, nullptr))
                collectTree(static_cast<t_object *>(sub), out, seen);
        }
        sysmem_freeptr(boxes);
    }
    // Pushed after its contents: a patcher A holding B and C, with D inside B, gives D, B, C, A.
    out.push_back(patcher);
}

// ---- The box classes ----

struct t_bangobj {
    t_object ob;
    void *outlet;
};

t_class *s_loadbang_class = nullptr;
t_class *s_closebang_class = nullptr;
t_class *s_freebang_class = nullptr;

void *bangobj_new(t_class *c)
{
    auto *x = static_cast<t_bangobj *>(object_alloc(c));
    if (x)
        x->outlet = bangout(x);
    return x;
}

void bangobj_bang(t_bangobj *x)
{
    if (x->outlet)
        outlet_bang(static_cast<t_outlet *>(x->outlet));
}

void writeAssist(char *dst, const char *text)
{
    if (!dst)
        return;
    std::strncpy(dst, text, ASSIST_STRING_MAX - 1);
    dst[ASSIST_STRING_MAX - 1] = 0;
}

void *loadbang_new(symbol *, long, t_atom *) { return bangobj_new(s_loadbang_class); }
void *closebang_new(symbol *, long, t_atom *) { return bangobj_new(s_closebang_class); }
void *freebang_new(symbol *, long, t_atom *) { return bangobj_new(s_freebang_class); }

void loadbang_assist(t_bangobj *, void *, long, long, char *dst)
{
    writeAssist(dst, " Outputs bang When Patcher Window is Loaded");
}
void closebang_assist(t_bangobj *, void *, long, long, char *dst)
{
    writeAssist(dst, " Sends bang When Patcher Window Is Closed");
}
void freebang_assist(t_bangobj *, void *, long, long, char *dst)
{
    writeAssist(dst, " Sends bang When Patcher Is Freed");
}

t_class *makeClass(const char *name, method mnew)
{
    t_class *c = class_new(name, mnew, nullptr, sizeof(t_bangobj), nullptr, A_GIMME, 0);
    if (c)
        class_addmethod(c, as_method(bangobj_bang), "bang", 0);
    return c;
}

} // namespace

extern "C" {

void loadbang_queueobject(t_object *patcher)
{
    if (!patcher)
        return;
    // Unlinking first means a patcher queued again moves to the head rather than appearing twice.
    // Its link is set before s_head changes, because the old head is what it must point to.
    unlinkQueued(patcher);
    setNext(patcher, s_head);
    s_head = patcher;
    s_queued.insert(patcher);
}

void loadbang_clearqueue(void)
{
    if (s_indequeue)
        return;
    if (g_kiv_debug)
        post("loadbang_clearqueue");
    s_head = nullptr;
    // Only the side links need erasing; a link an object keeps itself is overwritten when it is
    // next queued.
    for (t_object *p : s_queued)
        s_sidelinks.erase(p);
    s_queued.clear();
}

void loadbang_deleteobject(t_object *patcher)
{
    if (!patcher)
        return;
    // The order matters: unlinking reads the patcher's side link to join its neighbours, so that
    // link may be erased only afterwards.
    unlinkQueued(patcher);
    s_sidelinks.erase(patcher);
    for (auto *run : s_runs)
        for (t_object *&p : *run)
            if (p == patcher)
                p = nullptr;
}

void loadbang_dequeue(void)
{
    // Taken whole: loads started by the loadbangs queue into a fresh queue.
    t_object *chain = s_head;
    // The size is taken before the set is cleared and bounds both loops below, so even a circular
    // chain cannot keep them going for ever.
    size_t count = s_queued.size();
    s_head = nullptr;
    s_queued.clear();
    // Reversed in place so that the run follows the order of queueing.
    t_object *reversed = nullptr;
    // Queueing puts the newest at the head: A, B, C queued in turn give C, B, A, and this loop
    // turns the links round to A, B, C.
    for (size_t i = 0; chain && i < count; ++i) {
        t_object *next = getNext(chain);
        setNext(chain, reversed);
        reversed = chain;
        chain = next;
    }
    std::vector<t_object *> order;
    order.reserve(count);
    // Copied out before anything runs, since a loadbang may queue patchers and rewrite their
    // links.
    for (t_object *p = reversed; p && order.size() < count; p = getNext(p))
        order.push_back(p);

    // Saved and restored so that a nested dequeue, on ending, does not clear the flag while the
    // outer one is still running.
    const bool outer = s_indequeue;
    s_indequeue = true;
    if (g_kiv_debug)
        post("loadbang_dequeue...");
    runAll(order);
    s_indequeue = outer;
}

void loadbang_patcher(t_object *patcher)
{
    if (!patcher)
        return;
    std::vector<t_object *> order;
    std::unordered_set<t_object *> seen;
    // Goes straight through the patcher and its subpatchers without touching the queue, with inner
    // patchers run before the ones that hold them.
    collectTree(patcher, order, seen);
    runAll(order);
}

void jpatcher_doloadbang(t_object *patcher)
{
    if (!patcher)
        return;
    // A single patcher still goes through runAll, so being freed by its own loadbang is handled
    // here too.
    std::vector<t_object *> one{patcher};
    runAll(one);
}

void loadbang_loadbang(t_object *x)
{
    // Holding Cmd and Shift suppresses the bang, unless the noloadbangdisable option is set.
    const bool held = CmdKeyDown() && ShiftKeyDown();
    const bool never = noloadbangdisable_get();
    if (held && !never)
        return;
    bangobj_bang(reinterpret_cast<t_bangobj *>(x));
}

void loadbang_initclass(void)
{
    if (s_loadbang_class)
        return;
    t_class *c = makeClass("loadbang", as_method(loadbang_new));
    if (!c)
        return;
    class_addmethod(c, as_method(loadbang_loadbang), "loadbang", 0);
    // A double click calls bangobj_bang directly, so the held keys do not suppress it.
    class_addmethod(c, as_method(bangobj_bang), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(loadbang_assist), "assist", A_CANT, 0);
    if (auto *mo = static_cast<t_object *>(class_getmethod_object(c, sym("dblclick"))))
        object_addattr_parse(mo, "label", sym("symbol"), 0, "Retrigger");
    if (class_register(CLASS_BOX, c) != KERNEL_ERR_NONE) {
        // The static is set only on success, so after a failure a later call tries again.
        class_free(c);
        return;
    }
    s_loadbang_class = c;
}

void closebang_initclass(void)
{
    if (s_closebang_class)
        return;
    t_class *c = makeClass("closebang", as_method(closebang_new));
    if (!c)
        return;
    class_addmethod(c, as_method(bangobj_bang), "closebang", 0);
    class_addmethod(c, as_method(closebang_assist), "assist", A_CANT, 0);
    if (class_register(CLASS_BOX, c) != KERNEL_ERR_NONE) {
        class_free(c);
        return;
    }
    s_closebang_class = c;
}

void freebang_initclass(void)
{
    if (s_freebang_class)
        return;
    t_class *c = makeClass("freebang", as_method(freebang_new));
    if (!c)
        return;
    class_addmethod(c, as_method(bangobj_bang), "freebang", A_CANT, 0);
    class_addmethod(c, as_method(freebang_assist), "assist", A_CANT, 0);
    if (class_register(CLASS_BOX, c) != KERNEL_ERR_NONE) {
        class_free(c);
        return;
    }
    s_freebang_class = c;
}

} // extern "C"
