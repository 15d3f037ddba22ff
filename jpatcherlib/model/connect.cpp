// The patcher's side of patch cords: connection requests, lookup, freeing
// and updating the cords of a box, and the cords among a set of boxes.
#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatchlinegeometry.h"
#include "kiv/jpatcher.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/linklist.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "jpatcherlib/model/jbox_private.h"

#include <unordered_set>
#include <vector>


namespace {

t_jpatcher *jp(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }

// A snapshot of the cord list, newest first, so cords may be freed while walking.
std::vector<t_jpatchline *> cords_of(t_object *patcher)
{
    t_jpatcher *p = jp(patcher);
    return kiv::box::snapshot<t_jpatchline>(p ? p->linelist : nullptr);
}

// Finds c by its address in the live list and answers false once the cord has left it. A snapshot
// from cords_of can still name cords that were freed during the walk.
bool still_linked(t_object *patcher, t_jpatchline *c)
{
    t_jpatcher *p = jp(patcher);
    return p && p->linelist && linklist_objptr2index(p->linelist, c) >= 0;
}

// Positions count from 0: with three boxes, 0 to 2 name a box, while -1 and 3 give null.
t_object *box_at_index(t_object *patcher, t_atom_long i)
{
    t_jpatcher *p = jp(patcher);
    if (!p || !p->boxlist || i < 0 || i >= linklist_getsize(p->boxlist))
        return nullptr;
    return static_cast<t_object *>(linklist_getindex(p->boxlist, i));
}

// The result says only that the atom has a usable type. An index beyond the box list still returns
// true with a null box, and jpatcher_connectobj then refuses that null end with -1, without the
// message posted for malformed arguments.
bool read_box(t_object *patcher, const t_atom &a, t_object **box)
{
    if (a.a_type == A_OBJ) {
        *box = a.a_w.w_obj;
        return true;
    }
    if (a.a_type == A_LONG) {
        *box = box_at_index(patcher, a.a_w.w_long);
        return true;
    }
    return false;
}

// Brings one cord back in line after box has changed; a cord that does not touch box is left
// alone. The port numbers are renewed first and the notification goes last, so listeners see the
// finished numbers and shape.
void update_one(t_jpatchline *c, t_object *box)
{
    if (c->box1 != box && c->box2 != box)
        return;
    jpatchline_updateinletnum(c, 0);
    jpatchline_updateoutletnum(c, 0);
    // The outlet belongs to the source box, so it is sorted again only when the box being updated
    // is the destination.
    if (c->box2 == box && c->outlet) {
        jbox_sort_outlet(c->box1, c->outlet);
        jpatchline_patchlineupdate(c, 2);
    }
    jpatchline_straighten(c, nullptr, 0, nullptr); // keeps the end segments vertical
    jpatchline_notifychanged(c);
}

// Shared search behind the full and semi connected queries. On success with hits the caller owns
// the atom array and frees it with sysmem_freeptr; without hits the result is 0, a count of 0 and
// a null array.
long collect(t_object *patcher, long count, t_atom *boxes, long *n, t_atom **cords, bool fully)
{
    if (!n || !cords)
        return -1;
    *n = 0;
    *cords = nullptr;
    // A set makes repeated boxes harmless and keeps the test per cord cheap. Atoms that hold no
    // object are ignored.
    std::unordered_set<t_object *> set;
    for (long i = 0; boxes && i < count; i++)
        if (boxes[i].a_type == A_OBJ && boxes[i].a_w.w_obj)
            set.insert(boxes[i].a_w.w_obj);
    std::vector<t_jpatchline *> hits;
    for (t_jpatchline *c : cords_of(patcher)) {
        bool s = c->box1 && set.count(c->box1);
        bool d = c->box2 && set.count(c->box2);
        // For boxes A and B with cords A to B and B to C, the full query gives the first cord
        // alone, and the semi query gives both.
        if (fully ? (s && d) : (s || d))
            hits.push_back(c);
    }
    if (hits.empty())
        return 0;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * hits.size()));
    if (!av)
        return -1; // nothing delivered: count stays 0 and the array null
    // The atoms only point at the cords, so freeing the array leaves the cords in the patcher.
    for (size_t i = 0; i < hits.size(); i++) {
        av[i].a_type = A_OBJ;
        av[i].a_w.w_obj = &hits[i]->ob;
    }
    *n = static_cast<long>(hits.size());
    *cords = av;
    return 0;
}

} // namespace

extern "C" {

// ends holds four slots in this order: source box, outlet number, destination box, inlet number.
// The two numbers travel as pointer values, and all four slots must match.
long jpatcher_findpatchline(t_jpatchline *x, void **ends)
{
    if (!x || !ends)
        return 0;
    return x->box1 == ends[0] && x->outletnum == reinterpret_cast<t_atom_long>(ends[1]) && x->box2 == ends[2] &&
           x->inletnum == reinterpret_cast<t_atom_long>(ends[3]);
}

t_jpatchline *jpatcher_getpatchline(t_object *patcher, t_object *src, long outnum, t_object *dst, long innum)
{
    // Each number is widened to t_atom_long before it becomes a pointer, the same type
    // jpatcher_findpatchline casts back to, so a negative number survives the trip as well.
    void *ends[4] = {src, reinterpret_cast<void *>(static_cast<t_atom_long>(outnum)), dst,
                     reinterpret_cast<void *>(static_cast<t_atom_long>(innum))};
    for (t_jpatchline *c : cords_of(patcher))
        if (jpatcher_findpatchline(c, ends))
            return c;
    return nullptr;
}

long jpatcher_connectobj(t_object *patcher, t_object *src, long outnum, t_object *dst, long innum, short color,
                         short hidden)
{
    if (!patcher || !src || !dst)
        return -1;
    // Two boxes may share several cords, but not two between the same outlet and inlet.
    if (jpatcher_getpatchline(patcher, src, outnum, dst, innum))
        return -1;
    jpatchline_initclass();
    t_atom av[5];
    av[0].a_type = A_OBJ;
    av[0].a_w.w_obj = patcher;
    av[1].a_type = A_OBJ;
    av[1].a_w.w_obj = src;
    av[2].a_type = A_LONG;
    av[2].a_w.w_long = outnum;
    av[3].a_type = A_OBJ;
    av[3].a_w.w_obj = dst;
    av[4].a_type = A_LONG;
    av[4].a_w.w_long = innum;
    auto *cord = static_cast<t_jpatchline *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
    // Stored even when creation failed: the null keeps a following jpatcher_lcolor from colouring
    // an older cord.
    jp(patcher)->lastline = cord ? &cord->ob : nullptr;
    if (!cord)
        return -1;
    if (color != 0) {
        // Colour c is palette entry c - 1: "lcolor" counts one higher.
        t_jrgba c{};
        // Colour 3 therefore asks for index 2. Colour 0 never gets here and leaves the cord with
        // the colour it was created with.
        set_jrgba_from_boxcolor_index(color - 1, &c);
        jpatchline_setcolor(cord, &c);
    }
    if (hidden)
        jpatchline_sethidden(cord, 1);
    return 0;
}

long jpatcher_connect(t_object *patcher, symbol *s, long argc, t_atom *argv)
{
    t_object *src = nullptr, *dst = nullptr;
    // The count is tested before the atoms are read, and each box atom is resolved as it is
    // checked. A box may be given as an object or as its index in the box list.
    bool ok = patcher && argv && argc >= 4 && read_box(patcher, argv[0], &src) && argv[1].a_type == A_LONG &&
              read_box(patcher, argv[2], &dst) && argv[3].a_type == A_LONG;
    if (ok && argc >= 5 && argv[4].a_type != A_LONG)
        ok = false;
    if (!ok) {
        post("patcher: connect: invalid arguments");
        return -1;
    }
    short color = 0;
    // This default holds only for the four-argument form; a fifth argument replaces it below.
    short hidden = jp(patcher)->hidenewboxes ? 1 : 0;
    if (argc >= 5) {
        // Only the low 16 bits count, read as signed: 65535 becomes -1 and hides the cord, while 3
        // gives a visible cord of colour 3. A fifth argument of 0 makes the cord visible even
        // while hidenewboxes is set.
        auto n = static_cast<int16_t>(argv[4].a_w.w_long & 0xFFFF);
        if (n < 0) {
            hidden = 1;
            color = 0;
        } else {
            hidden = 0;
            color = n;
        }
    }
    return jpatcher_connectobj(patcher, src, static_cast<long>(argv[1].a_w.w_long), dst,
                               static_cast<long>(argv[3].a_w.w_long), color, hidden);
}

long jpatcher_disconnect(t_object *patcher, symbol *s, long argc, t_atom *argv)
{
    // Four ends are needed; a shorter list names no cord.
    if (!patcher || !argv || argc < 4 || !jp(patcher)->linelist)
        return -1;
    // Unlike jpatcher_connect, this takes boxes as objects only, not as indexes.
    if (argv[0].a_type != A_OBJ || argv[1].a_type != A_LONG || argv[2].a_type != A_OBJ ||
        argv[3].a_type != A_LONG)
        return -1;
    t_jpatchline *c = jpatcher_getpatchline(patcher, argv[0].a_w.w_obj, static_cast<long>(argv[1].a_w.w_long),
                                            argv[2].a_w.w_obj, static_cast<long>(argv[3].a_w.w_long));
    if (!c)
        return -1;
    object_free(c);
    return 0;
}

t_jpatchline *jpatcher_linefromobjects(t_object *patcher, t_object *srcobj, t_object *dstobj, long outnum,
                                       long innum)
{
    for (t_jpatchline *c : cords_of(patcher)) {
        if (!c->box1 || !c->box2)
            continue;
        // The arguments are the objects inside the boxes, so they are compared with each box's
        // object field and not with the box itself.
        if (reinterpret_cast<t_jbox *>(c->box1)->object == srcobj &&
            reinterpret_cast<t_jbox *>(c->box2)->object == dstobj && c->outletnum == outnum)
            return c;
    }
    return nullptr;
}

void jpatcher_freeconnectedlines(t_object *patcher, t_object *box)
{
    for (t_jpatchline *c : cords_of(patcher))
        if ((c->box1 == box || c->box2 == box) && still_linked(patcher, c))
            object_free(c);
}

void jpatcher_updateconnectedlines(t_object *patcher, t_object *box)
{
    for (t_jpatchline *c : cords_of(patcher))
        update_one(c, box);
}

// The mark of a bulk update, kept out of the way of the low bits that
// queries give boxes.
constexpr t_atom_long kBulkMark = t_atom_long(1) << 62;

// Opens a bulk update, in which boxes carrying kBulkMark stand for those whose cords need work at
// the end. Calls do not nest: a second begin changes nothing, and the first finish closes the
// update.
void jpatcher_beginbulkupdate(t_object *patcher)
{
    t_jpatcher *p = jp(patcher);
    if (!p || p->bulkupdate)
        return;
    // Marks left from an earlier bulk update are removed here, because finishing does not clear
    // them. The other bits of tempmark stay as they are.
    for (t_jbox *b : kiv::box::snapshot<t_jbox>(p->boxlist))
        b->tempmark &= ~uint64_t(kBulkMark);
    p->tempmark |= kBulkMark;
    p->bulkupdate = 1;
}

void jpatcher_finishbulkupdate(t_object *patcher)
{
    t_jpatcher *p = jp(patcher);
    if (!p || !p->bulkupdate)
        return;
    // The patcher leaves bulk mode before the cords are touched, so whatever update_one sets off
    // sees a normal patcher.
    p->bulkupdate = 0;
    p->tempmark &= ~kBulkMark;
    auto marked = [](t_object *b) { return b && (reinterpret_cast<t_jbox *>(b)->tempmark & uint64_t(kBulkMark)); };
    // A cord with both ends marked is updated once, for its destination, because that choice also
    // sorts the source's outlet.
    for (t_jpatchline *c : cords_of(patcher)) {
        if (marked(c->box2))
            update_one(c, c->box2);
        else if (marked(c->box1))
            update_one(c, c->box1);
    }
}

long jpatcher_getfullyconnectedlines(t_object *patcher, long count, t_atom *boxes, long *n, t_atom **cords)
{
    return collect(patcher, count, boxes, n, cords, true);
}

long jpatcher_getsemiconnectedlines(t_object *patcher, long count, t_atom *boxes, long *n, t_atom **cords)
{
    return collect(patcher, count, boxes, n, cords, false);
}

// Makes a cord from an atom holding a dictionary whose "patchline" entry is the cord's own
// dictionary, the shape jpatcher_baglines produces. The return value is 0 even if nothing was
// made; a caller learns that from the null object in rv.
long jpatcher_newpatchline(t_object *patcher, symbol *s, long argc, t_atom *argv, t_atom *rv)
{
    t_object *cord = nullptr;
    if (patcher && argc >= 1 && argv && argv[0].a_type == A_OBJ && argv[0].a_w.w_obj &&
        object_classname(argv[0].a_w.w_obj) == gensym("dictionary")) {
        t_object *inner = nullptr;
        if (dictionary_getdictionary(reinterpret_cast<t_dictionary *>(argv[0].a_w.w_obj), gensym("patchline"),
                                     &inner) == KERNEL_ERR_NONE &&
            inner) {
            jpatchline_initclass();
            t_atom av[2];
            av[0].a_type = A_OBJ;
            av[0].a_w.w_obj = patcher;
            av[1].a_type = A_OBJ;
            av[1].a_w.w_obj = inner;
            cord = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 2, av));
        }
    }
    if (rv) {
        rv->a_type = A_OBJ;
        rv->a_w.w_obj = cord;
    }
    return 0;
}

// Entries are restored one by one, and one that yields no cord does not stop the rest or change
// the result.
long jpatcher_restorelines(t_object *patcher, long count, t_atom *atoms)
{
    if (!patcher || count <= 0 || !atoms)
        return -1;
    for (long i = 0; i < count; i++) {
        t_atom rv{};
        jpatcher_newpatchline(patcher, gensym("newpatchline"), 1, atoms + i, &rv);
    }
    return 0;
}

// Describes each cord touching box as a dictionary that jpatcher_restorelines can read back. The
// caller owns both the array and the dictionaries in it.
long jpatcher_baglines(t_object *patcher, t_object *box, long *count, t_atom **dictionaries)
{
    if (!count || !dictionaries)
        return -1;
    *count = 0;
    *dictionaries = nullptr;
    t_atom one;
    one.a_type = A_OBJ;
    one.a_w.w_obj = box;
    long n = 0;
    t_atom *cords = nullptr;
    long err = jpatcher_getsemiconnectedlines(patcher, 1, &one, &n, &cords);
    if (err || n == 0)
        return err;
    auto *out = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * n));
    long made = 0;
    err = out ? 0 : -1;
    for (long i = 0; out && i < n; i++) {
        t_dictionary *inner = dictionary_new();
        // The outer dictionary is tried only after the inner one exists, so a null outer covers
        // both failures.
        t_dictionary *outer = inner ? dictionary_new() : nullptr;
        if (!outer) {
            if (inner)
                object_free(inner);
            err = -1;
            break;
        }
        jpatchline_appendtodictionary(reinterpret_cast<t_jpatchline *>(cords[i].a_w.w_obj), inner);
        // From here the outer dictionary owns the inner one, so the cleanup after an error frees
        // only the outer ones.
        dictionary_appenddictionary(outer, gensym("patchline"), reinterpret_cast<t_object *>(inner));
        out[made].a_type = A_OBJ;
        out[made].a_w.w_obj = reinterpret_cast<t_object *>(outer);
        made++;
    }
    sysmem_freeptr(cords);
    if (err) {
        // Nothing half-delivered: what was made goes back.
        for (long i = 0; i < made; i++)
            object_free(out[i].a_w.w_obj);
        if (out)
            sysmem_freeptr(out);
        return err;
    }
    *count = made;
    *dictionaries = out;
    return 0;
}

// Frees the cords at one inlet or outlet and, if free is nonzero, deletes the port itself. The
// cords must go first because they hold pointers to the port.
long jpatcher_freelinesconnectedto(t_object *patcher, t_object *box, long free, void *port)
{
    if (!patcher || !port)
        return -1;
    for (t_jpatchline *c : cords_of(patcher))
        if ((c->outlet == port || c->inlet == port) && still_linked(patcher, c))
            object_free(c);
    if (!free)
        return 0;
    if (outlet_isoutlet(port))
        outlet_delete(static_cast<t_outlet *>(port));
    else if (inlet_isinlet(port))
        inlet_delete(static_cast<t_inlet *>(port));
    if (box) {
        // The box recounts its ports before its cords renew their numbers from them. After inlet 1
        // of three is deleted, a cord that went to inlet 2 has to become one to inlet 1.
        jbox_io(box);
        jpatcher_updateconnectedlines(patcher, box);
        jpatcher_boxnotify(patcher, box, gensym("inletoutlet"));
        jbox_redraw(reinterpret_cast<t_jbox *>(box));
    }
    return 0;
}

void jpatcher_lcolor(t_object *patcher, long n)
{
    t_jpatcher *p = jp(patcher);
    if (!p || !p->lastline)
        return;
    auto *cord = reinterpret_cast<t_jpatchline *>(p->lastline);
    t_jrgba c{0.0, 0.0, 0.0, 1.0};
    if (n == 1) {
        c = t_jrgba{0.6667, 0.6667, 0.6667, 1.0};
    } else if (n < 1) {
        c = p->default_plcolor;
    } else {
        // Here n is the index itself: 5 asks for index 5, whereas colour 5 in jpatcher_connect
        // asks for index 4.
        set_jrgba_from_boxcolor_index(n, &c);
    }
    jpatchline_setcolor(cord, &c);
}

long jpatcher_hidden(t_object *patcher, symbol *s, long argc, t_atom *argv)
{
    if (!patcher || argc < 1 || !argv || argv[0].a_type != A_SYM || !argv[0].a_w.w_sym)
        return 0;
    t_jpatcher *p = jp(patcher);
    // Restoring the saved value instead of 0 keeps an outer "hidden" in force when messages nest.
    t_atom_long saved = p->hidenewboxes;
    p->hidenewboxes = 1;
    t_atom rv{};
    long err = object_method_typed(patcher, argv[0].a_w.w_sym, argc - 1, argv + 1, &rv);
    p->hidenewboxes = saved;
    // A message with an answer gives it; otherwise the dispatch result.
    if (!err && rv.a_type == A_LONG)
        return static_cast<long>(rv.a_w.w_long);
    return err;
}

// Marks the boxes reachable downstream from box and adds their number to the patcher's tempmark.
// With cords A to B, B to C and A to C, starting at A marks B and C and adds 2. A nonzero tempmark
// counts as visited, so callers must clear the marks beforehand.
void jpatcher_markconnected(t_object *patcher, t_object *box)
{
    t_jpatcher *p = jp(patcher);
    if (!p || !p->linelist || !box)
        return;
    // An explicit work list: a long chain must not exhaust the stack.
    std::vector<t_object *> todo{box};
    while (!todo.empty()) {
        t_object *from = todo.back();
        todo.pop_back();
        for (t_jpatchline *c : cords_of(patcher)) {
            if (c->box1 != from || !c->box2)
                continue;
            auto *dst = reinterpret_cast<t_jbox *>(c->box2);
            if (dst->tempmark)
                continue;
            // Marking before pushing queues a box at most once, which is what ends the walk on a
            // feedback loop. The starting box is not marked up front, so it is marked only if a
            // cord leads back to it.
            dst->tempmark = 1;
            p->tempmark++;
            todo.push_back(c->box2);
        }
    }
}

namespace {
// Keeps the candidates that can be connected to port n of box, packing them to the front of the
// caller's own array in their old order. Atoms without an object are dropped, and *count becomes
// the number kept.
long filter_boxes(long *count, t_atom *boxes, t_object *box, long n, bool outletside)
{
    if (!count || !box)
        return -1;
    if (*count <= 0)
        return 0;
    if (!boxes)
        return -1;
    long kept = 0;
    for (long i = 0; i < *count; i++) {
        if (boxes[i].a_type != A_OBJ || !boxes[i].a_w.w_obj)
            continue;
        t_object *cand = boxes[i].a_w.w_obj;
        // The arguments run destination, source, outlet, inlet. The candidate is the destination
        // when n is an outlet of box and the source when n is an inlet; -1 stands for the port
        // that was not named.
        bool ok = outletside ? jbox_outletcanconnecttoinlet(cand, box, n, -1) != 0
                             : jbox_outletcanconnecttoinlet(box, cand, -1, n) != 0;
        if (ok)
            boxes[kept++] = boxes[i];
    }
    *count = kept;
    return 0;
}
} // namespace

long jpatcher_outletcanconnect(t_object *patcher, t_object *box, long outletnum, long *count, t_atom *boxes)
{
    if (!patcher)
        return -1;
    return filter_boxes(count, boxes, box, outletnum, true);
}

long jpatcher_inletcanconnect(t_object *patcher, t_object *box, long inletnum, long *count, t_atom *boxes)
{
    if (!patcher)
        return -1;
    return filter_boxes(count, boxes, box, inletnum, false);
}

} // extern "C"
