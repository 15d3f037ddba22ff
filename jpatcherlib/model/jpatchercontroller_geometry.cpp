// The controller's geometry and arrangement operations: each opens a
// transaction, records what takes the change back and makes the change.
#include "kiv/jpatchercontrollergeometry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/defaults.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/jundo.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/arrange_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/geometry_plan.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/jpatchercontroller_internal.h"

using kiv::box::asBox;
using kiv::box::asPatcher;
using kiv::box::sym;
using kiv::ctl::asController;
using kiv::ctl::boxAtoms;
using kiv::ctl::boxesNamed;
using kiv::ctl::top;

namespace {

template <typename F>
method asMethod(F *f)
{
    // The detour through void (*)() is the usual way to convert between function types without a
    // compiler warning. It checks nothing, so the function must really have the signature the
    // message is bound with.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

bool isNumber(const t_atom *a) { return a->a_type == A_LONG || a->a_type == A_FLOAT; }

// Keeps the order but drops objects that are not boxes, so the result can be shorter than the
// input.
std::vector<t_jbox *> jboxes(const std::vector<t_object *> &boxes)
{
    std::vector<t_jbox *> out;
    for (t_object *b : boxes)
        if (t_jbox *j = asBox(b))
            out.push_back(j);
    return out;
}

// The cords of the controller's patcher that the atoms name (objects or
// monikers), each once.
std::vector<t_jpatchline *> cordsNamed(t_jpatchercontroller *x, long argc, t_atom *argv)
{
    std::vector<t_jpatchline *> out;
    t_jpatcher *p = asPatcher(x->patcher);
    // A missing patcher, cord list or atom array ends the loop at once and gives an empty result.
    for (long i = 0; p && p->linelist && argv && i < argc; ++i) {
        if (atom_gettype(argv + i) != A_OBJ)
            continue;
        auto *o = static_cast<t_object *>(atom_getobj(argv + i));
        // A dictionary here is a moniker, so it is resolved to the object it stands for.
        if (o && object_classname(o) == sym<"dictionary">())
            o = jpatcher_objectformoniker(x->patcher, o);
        // Being in the patcher's cord list is what makes the cast below valid. It turns away
        // boxes, cords of other patchers and monikers that resolve to nothing.
        if (!o || linklist_objptr2index(p->linelist, o) < 0)
            continue;
        auto *l = reinterpret_cast<t_jpatchline *>(o);
        // A cord named both by object and by moniker must count once; otherwise an offset of 10
        // would move its bends by 20.
        if (std::find(out.begin(), out.end(), l) == out.end())
            out.push_back(l);
    }
    return out;
}

// Wraps the cords as object atoms, the form the undo functions take. The atoms only point at the
// cords.
std::vector<t_atom> cordAtoms(const std::vector<t_jpatchline *> &cords)
{
    std::vector<t_atom> out(cords.size());
    for (size_t i = 0; i < cords.size(); ++i)
        atom_setobj(&out[i], &cords[i]->ob);
    return out;
}

// The cords' bends as they are now, onto the innermost transaction.
long saveMidpoints(t_jpatchercontroller *x, std::vector<t_atom> &cords)
{
    // Call this after opening a transaction and before changing a cord: it saves onto the
    // transaction that is innermost now, and it saves the bends as they stand.
    return jpatchercontroller_saveattr(&x->ob, top(x), long(cords.size()), cords.data(), sym<"midpoints">());
}

// The answer of a message whose method answers a number.
long sendTyped(t_object *o, symbol *message, std::vector<t_atom> atoms)
{
    // The atoms were taken by value, so the receiving method works on a copy and the caller's list
    // stays as it was.
    return long(reinterpret_cast<intptr_t>(typedmess(o, message, long(atoms.size()), atoms.data())));
}

// "moveboxes"/"sizeboxes": rect name, two numbers, then boxes.
long changeBoxes(t_object *controller, symbol *message, const char *key, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    // Four atoms are the least that makes sense: the rect name, two numbers and one box.
    if (!x || argc < 4 || !argv || atom_gettype(argv) != A_SYM || !isNumber(argv + 1) || !isNumber(argv + 2))
        return -1;
    // A drag records the rects once at its start; its many moves inside the
    // same transaction add nothing more.
    bool record = !top(x) || jpatchercontroller_toptransactioncount(controller) == 0;
    // The record test above has to come before this line, since opening a transaction can change
    // what top(x) and its count report.
    jpatchercontroller_begintransaction_localized(controller, key);
    // The rects are saved before the move, as they hold the values undo returns to. For a rect
    // name, 10, 0 and two boxes, argc is 5, so 5 - 3 = 2 boxes are read from argv + 3.
    if (record)
        jpatchercontroller_dosaveboxrects(controller, top(x), atom_getsym(argv), argc - 3, argv + 3);
    // The full list goes on to the patcher under the same message, and the patcher does the moving
    // or sizing. Its answer is the one returned.
    long r = sendTyped(x->patcher, message, std::vector<t_atom>(argv, argv + argc));
    jpatchercontroller_endtransaction(controller);
    return r;
}

// Packs the arguments in the order changeBoxes reads them and sends them to the controller as a
// message, so C callers and message senders share one path.
long changeBoxesBy(t_object *controller, symbol *message, long count, t_atom *boxes, symbol *rectname, double d1,
                   double d2)
{
    if (!rectname || count <= 0 || !boxes)
        return -1;
    std::vector<t_atom> atoms(3);
    atom_setsym(&atoms[0], rectname);
    atom_setfloat(&atoms[1], d1);
    atom_setfloat(&atoms[2], d2);
    atoms.insert(atoms.end(), boxes, boxes + count);
    return sendTyped(controller, message, atoms);
}

// Sets each placement with an undoable "setboxrect".
void place(t_object *controller, const std::vector<kiv::geometry::Placement> &placements, symbol *rectname)
{
    // The placements are all worked out before the first rect is set, so no box is placed by a
    // half-changed layout. Each setboxrect opens a transaction inside the one the caller holds
    // open.
    for (const kiv::geometry::Placement &p : placements)
        jpatchercontroller_setboxrect(controller, 1, &p.box->b_ob, rectname, &p.rect);
}

// One row for each drawing-order message that zorder_imp serves.
struct ZOrderOp {
    const char *message;
    // Names the undo transaction and may differ from the message: "bringtofront" is recorded as
    // "bfront".
    const char *command;
    // True when the message also changes the box's "background" attribute, which then has to be
    // saved as well.
    bool layer;
};

// Finds the row by the selector's text. The row lives in a static table, so the pointer stays
// valid; an unknown or null selector gives null.
const ZOrderOp *zorderOp(symbol *s)
{
    static const ZOrderOp ops[] = {
        {"bringtofront", "bfront", false}, {"sendtoback", "back", false},   {"bringforward", "forward", false},
        {"sendbackward", "backward", false}, {"includebg", "includebg", true}, {"excludebg", "excludebg", true},
    };
    for (const ZOrderOp &op : ops)
        if (s && !std::strcmp(s->name, op.message))
            return &op;
    return nullptr;
}

// One row for each message that amounts to setting one attribute to a fixed value.
struct FlagOp {
    const char *message;
    const char *command;
    const char *attribute;
    // Messages come in pairs that write 1 and 0 to the same attribute: "ignoreclick" and
    // "respondtoclick" both write "ignoreclick", "hide" and "show" both write "hidden".
    long value;
};

const FlagOp *flagOp(symbol *s)
{
    static const FlagOp ops[] = {
        {"addtopresentation", "addtopresentation", "presentation", 1},
        {"removefrompresentation", "removefrompresentation", "presentation", 0},
        {"ignoreclick", "ignoreclick", "ignoreclick", 1},
        {"respondtoclick", "respondtoclick", "ignoreclick", 0},
        {"hide", "hide", "hidden", 1},
        {"show", "show", "hidden", 0},
    };
    for (const FlagOp &op : ops)
        if (s && !std::strcmp(s->name, op.message))
            return &op;
    return nullptr;
}

// Sends the box or cord list to the controller as a message, which brings it to the matching _imp
// function. An empty list is refused with -1 and nothing is sent.
long sendOp(t_object *controller, const char *message, long count, t_atom *boxes)
{
    if (count <= 0 || !boxes)
        return -1;
    return sendTyped(controller, gensym(message), std::vector<t_atom>(boxes, boxes + count));
}

// Sends a cord method with numbers, when the cord has it.
long cordMethod(t_jpatchline *l, symbol *message, std::vector<t_atom> atoms)
{
    // A cord without the method answers -1 and is not sent the message.
    if (!zgetfn(&l->ob, message))
        return -1;
    return sendTyped(&l->ob, message, std::move(atoms));
}

// With lng below, this lets an argument list be written in place, as in {lng(segment), num(x0),
// num(y0)}.
t_atom num(double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}
t_atom lng(long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

// The cords' bends, in a transaction named by a command, then `change` on
// each cord.
template <typename Change>
long eachCord(t_object *controller, const char *command, long argc, t_atom *argv, Change change)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    std::vector<t_jpatchline *> cords = cordsNamed(x, argc, argv);
    // Leaves before a transaction opens, so a call that names no cord adds no undo step.
    if (cords.empty())
        return 0;
    std::vector<t_atom> atoms = cordAtoms(cords);
    jpatchercontroller_begintransaction_command(controller, gensym(command));
    // One save covers all the cords and has to precede the loop, which overwrites the bends.
    saveMidpoints(x, atoms);
    for (t_jpatchline *l : cords)
        change(l);
    // The answer is that of closing the transaction; what the single cords answered is not
    // reported.
    return jpatchercontroller_endtransaction(controller);
}

} // namespace

extern "C" {

// ---- moving and sizing ----

long jpatchercontroller_moveboxes_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    // The atoms are the rect name, dx, dy and then the boxes. The patcher gets the same message,
    // while "move" only names the transaction.
    return changeBoxes(controller, sym<"moveboxes">(), "move", argc, argv);
}

// Arrives at moveboxes_imp by way of the message, so the undo recording there applies to C callers
// too.
long jpatchercontroller_moveboxes(t_object *controller, long count, t_atom *boxes, symbol *rectname, double dx,
                                  double dy)
{
    return changeBoxesBy(controller, sym<"moveboxes">(), count, boxes, rectname, dx, dy);
}

long jpatchercontroller_sizeboxes_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    // Same layout as a move, with the two numbers taken as changes of width and height.
    return changeBoxes(controller, sym<"sizeboxes">(), "size", argc, argv);
}

long jpatchercontroller_sizeboxes(t_object *controller, long count, t_atom *boxes, symbol *rectname, double dw,
                                  double dh)
{
    return changeBoxesBy(controller, sym<"sizeboxes">(), count, boxes, rectname, dw, dh);
}

long jpatchercontroller_setboxrect_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    // The seven atoms are the rect name, the record flag, the box, then x, y, width and height.
    if (!x || argc < 7 || !argv || atom_gettype(argv) != A_SYM)
        return -1;
    symbol *rectname = atom_getsym(argv);
    long record = long(atom_getlong(argv + 1));
    t_object *box = jpatcher_boxfromatom(x->patcher, argv + 2);
    // A box that is found but does not belong to this controller's patcher is refused, so the undo
    // record cannot name a box from elsewhere.
    if (!box || !kiv::arrange::holds(asPatcher(x->patcher), box))
        return -1;
    t_rect r{atom_getfloat(argv + 3), atom_getfloat(argv + 4), atom_getfloat(argv + 5), atom_getfloat(argv + 6)};
    // With record 0 the rect changes without leaving a trace for undo. A caller that wants it
    // taken back must have saved the rects before, for instance with saveboxrects.
    if (record) {
        jpatchercontroller_begintransaction_localized(controller, "setboxrect");
        t_atom b;
        atom_setobj(&b, box);
        // Saved before the new rect is set, since the save reads the box's present rect.
        jpatchercontroller_dosaveboxrects(controller, top(x), rectname, 1, &b);
    }
    long result = jbox_set_rect_for_sym(box, rectname, &r);
    if (record)
        jpatchercontroller_endtransaction(controller);
    return result;
}

long jpatchercontroller_setboxrect(t_object *controller, long record, t_object *box, symbol *rectname,
                                   const t_rect *rect)
{
    if (!box || !rectname || !rect)
        return -1;
    // The order of these seven atoms must match what setboxrect_imp reads.
    std::vector<t_atom> atoms(7);
    atom_setsym(&atoms[0], rectname);
    atom_setlong(&atoms[1], record);
    atom_setobj(&atoms[2], box);
    atoms[3] = num(rect->x);
    atoms[4] = num(rect->y);
    atoms[5] = num(rect->width);
    atoms[6] = num(rect->height);
    return sendTyped(controller, sym<"setboxrect">(), atoms);
}

// Records the rects without changing them, for changes that will follow without a record of their
// own.
long jpatchercontroller_saveboxrects(t_object *controller, symbol *rectname, long count, t_atom *boxes)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    // If the transaction does not open, its error is returned and there is nothing to close.
    if (long err = jpatchercontroller_begintransaction_localized(controller, "saveboxrects"))
        return err;
    long r = jpatchercontroller_dosaveboxrects(controller, top(x), rectname, count, boxes);
    jpatchercontroller_endtransaction(controller);
    return r;
}

// ---- cord bends ----
// The cords' own operations ("offsetmidpoints", "movesegment",
// "removesegment", "route", "lineup") and their "midpoints" attribute come
// with the cord geometry; a cord without them is left as it is.

long jpatchercontroller_savelinemidpoints(t_object *controller, long count, t_atom *cords)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    if (long err = jpatchercontroller_begintransaction_localized(controller, "movelines"))
        return err;
    std::vector<t_atom> atoms;
    // A null array or a count of 0 or less becomes an empty list, so the copy never reads through
    // a bad range.
    if (cords && count > 0)
        atoms.assign(cords, cords + count);
    long r = saveMidpoints(x, atoms);
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_movelines(t_object *controller, long record, long count, t_atom *cords, double dx,
                                  double dy)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    // A caller that moves cords in many small steps can record on the first and pass 0 afterwards,
    // as the bends to return to are those from before the first step.
    if (record)
        jpatchercontroller_savelinemidpoints(controller, count, cords);
    // Here dx and dy are offsets to the present bends, so repeated calls add up: two calls with dx
    // 5 shift the bends by 10.
    for (t_jpatchline *l : cordsNamed(x, count, cords))
        cordMethod(l, sym<"offsetmidpoints">(), {num(dx), num(dy)});
    return 0;
}

long jpatchercontroller_movesegment(t_object *controller, t_object *cord, long record, long segment, double x0,
                                    double y0)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    t_atom c;
    // Wrapping the cord in an atom lets cordsNamed do the checks. A null cord or one from another
    // patcher gives an empty list, and nothing is moved.
    atom_setobj(&c, cord);
    long r = record ? jpatchercontroller_savelinemidpoints(controller, 1, &c) : 0;
    std::vector<t_jpatchline *> cords = cordsNamed(x, 1, &c);
    if (cords.empty())
        return r;
    // The segment number and coordinates go to the cord as they are; any range check is up to the
    // cord's method.
    return cordMethod(cords[0], sym<"movesegment">(), {lng(segment), num(x0), num(y0)});
}

long jpatchercontroller_removesegment(t_object *controller, t_object *cord, long segment)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    t_atom c;
    atom_setobj(&c, cord);
    std::vector<t_jpatchline *> cords = cordsNamed(x, 1, &c);
    // The cord is tested first, so an unknown cord never opens a transaction that would then need
    // closing.
    if (cords.empty() || jpatchercontroller_begintransaction_localized(controller, "removesegment") != 0)
        return -1;
    std::vector<t_atom> atoms = cordAtoms(cords);
    // The cord's whole list of bends is saved, so undo can restore it however many of them the
    // removal changes.
    saveMidpoints(x, atoms);
    long r = cordMethod(cords[0], sym<"removesegment">(), {lng(segment)});
    jpatchercontroller_endtransaction(controller);
    return r;
}

// Setting "midpoints" with no values clears all the bends of each cord; eachCord has saved them
// beforehand.
long jpatchercontroller_removesegments(t_object *controller, long count, t_atom *cords)
{
    return eachCord(controller, "removesegments", count, cords,
                    [](t_jpatchline *l) { object_attr_setvalueof(&l->ob, sym<"midpoints">(), 0, nullptr); });
}

// The cord finds its own route. A cord without a "route" method keeps its bends, though they have
// been saved all the same.
long jpatchercontroller_route_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    return eachCord(controller, "route", argc, argv, [](t_jpatchline *l) { cordMethod(l, sym<"route">(), {}); });
}

long jpatchercontroller_route(t_object *controller, long count, t_atom *cords)
{
    return sendOp(controller, "route", count, cords);
}

// The message is called "alignlines", but both the transaction and the method sent to each cord
// are called "lineup".
long jpatchercontroller_alignlines_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    return eachCord(controller, "lineup", argc, argv, [](t_jpatchline *l) { cordMethod(l, sym<"lineup">(), {}); });
}

long jpatchercontroller_alignlines(t_object *controller, long count, t_atom *cords)
{
    return sendOp(controller, "alignlines", count, cords);
}

// ---- drawing order and layers ----

long jpatchercontroller_zorder_imp(t_object *controller, symbol *s, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    const ZOrderOp *op = zorderOp(s);
    // The selector decides what happens, so one missing from the zorderOp table is refused before
    // anything is opened.
    if (!x || !op || argc < 1 || !argv)
        return -1;
    jpatchercontroller_begintransaction_command(controller, gensym(op->command));
    // Recorded first, so undone last: taking back the layer moves the box
    // by the layer rule, then the order puts it where it was.
    jpatchercontroller_savezorders(controller, top(x), argc, argv);
    // Only "includebg" and "excludebg" touch the layer; for the other four messages the order
    // alone is enough to undo.
    if (op->layer)
        jpatchercontroller_saveattr(controller, top(x), argc, argv, sym<"background">());
    // The patcher carries out the change under the same selector that came in, not under the
    // command name.
    sendTyped(x->patcher, s, std::vector<t_atom>(argv, argv + argc));
    return jpatchercontroller_endtransaction(controller);
}

// These six functions send their own name as the message. All arrive at zorder_imp, which tells
// them apart by the selector.
long jpatchercontroller_bringtofront(t_object *c, long n, t_atom *b) { return sendOp(c, "bringtofront", n, b); }
long jpatchercontroller_sendtoback(t_object *c, long n, t_atom *b) { return sendOp(c, "sendtoback", n, b); }
long jpatchercontroller_bringforward(t_object *c, long n, t_atom *b) { return sendOp(c, "bringforward", n, b); }
long jpatchercontroller_sendbackward(t_object *c, long n, t_atom *b) { return sendOp(c, "sendbackward", n, b); }
long jpatchercontroller_includebg(t_object *c, long n, t_atom *b) { return sendOp(c, "includebg", n, b); }
long jpatchercontroller_excludebg(t_object *c, long n, t_atom *b) { return sendOp(c, "excludebg", n, b); }

// Takes atoms in pairs, a box and its follower, so an odd count is refused. An empty list is
// accepted and changes nothing.
long jpatchercontroller_setzorder_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 0 || (argc % 2) != 0 || (argc > 0 && !argv))
        return -1;
    std::vector<std::pair<t_object *, t_object *>> pairs;
    std::vector<t_atom> firsts;
    t_jpatcher *p = asPatcher(x->patcher);
    for (long i = 0; i < argc; i += 2) {
        t_object *box = jpatcher_boxfromatom(x->patcher, argv + i);
        bool none = atom_gettype(argv + i + 1) == A_SYM && atom_getsym(argv + i + 1) == sym<"">();
        // A null follower is a valid value, meaning that the pair names none. That is why the test
        // below accepts it only when none is set.
        t_object *follower = none ? nullptr : jpatcher_boxfromatom(x->patcher, argv + i + 1);
        // A pair with a box outside this patcher is skipped by itself, and the remaining pairs
        // still apply.
        if (!kiv::arrange::holds(p, box) || (!none && !kiv::arrange::holds(p, follower)))
            continue;
        pairs.emplace_back(box, follower);
        // Only the first box of a pair is collected, as these are the boxes whose order is saved.
        firsts.emplace_back();
        atom_setobj(&firsts.back(), box);
    }
    jpatchercontroller_begintransaction_localized(controller, "changezorder");
    if (!firsts.empty()) {
        t_jundo_commandgroup *group = jundo_commandgroup_new("Set z-order");
        if (group) {
            // The orders must be saved before orderPairs runs, since it changes them.
            jpatchercontroller_savezorders(controller, group, long(firsts.size()), firsts.data());
            // A successful push hands the group over to the transaction. If there is no
            // transaction or the push fails, the group is still owned here and is freed.
            if (!top(x) || jundo_commandgroup_push(top(x), reinterpret_cast<t_object *>(group)) != 0)
                object_free(group);
        }
    }
    // Pairs that contradict each other would repeat their passes for ever.
    long settled = kiv::geometry::orderPairs(pairs);
    long r = jpatchercontroller_endtransaction(controller);
    // The transaction is closed in either case; a failure to settle the order only turns the
    // answer into -1.
    return settled != 0 ? -1 : r;
}

// ---- box flags ----

long jpatchercontroller_flag_imp(t_object *controller, symbol *s, long argc, t_atom *argv)
{
    // The row supplies both the attribute and its value, so "show" ends up writing 0 to "hidden".
    const FlagOp *op = flagOp(s);
    if (!asController(controller) || !op || argc < 1 || !argv)
        return -1;
    jpatchercontroller_begintransaction_command(controller, gensym(op->command));
    t_atom v = lng(op->value);
    // A single value goes to all the named boxes in one call, and its answer is the one returned.
    long r = jpatchercontroller_setattr(controller, argc, argv, gensym(op->attribute), 1, &v);
    jpatchercontroller_endtransaction(controller);
    return r;
}

// This and the five functions below send a message that flag_imp looks up in the flagOp table.
long jpatchercontroller_addtopresentation(t_object *c, long n, t_atom *b)
{
    return sendOp(c, "addtopresentation", n, b);
}
long jpatchercontroller_removefrompresentation(t_object *c, long n, t_atom *b)
{
    return sendOp(c, "removefrompresentation", n, b);
}
long jpatchercontroller_ignoreclick(t_object *c, long n, t_atom *b) { return sendOp(c, "ignoreclick", n, b); }
long jpatchercontroller_respondtoclick(t_object *c, long n, t_atom *b) { return sendOp(c, "respondtoclick", n, b); }
long jpatchercontroller_hideobjects(t_object *c, long n, t_atom *b) { return sendOp(c, "hide", n, b); }
long jpatchercontroller_showobjects(t_object *c, long n, t_atom *b) { return sendOp(c, "show", n, b); }

// ---- alignment and spacing ----

long jpatchercontroller_alignboxes_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    // Three atoms are the rect name and two boxes, the fewest that can be aligned with each other.
    if (!x || argc < 3 || !argv || atom_gettype(argv) != A_SYM)
        return -1;
    symbol *rectname = atom_getsym(argv);
    jpatchercontroller_begintransaction_command(controller, sym<"lineup">());
    // The name decides which of a box's rects is both measured and set, so it is given to the
    // calculation and to place.
    place(controller, kiv::geometry::alignBoxes(jboxes(boxesNamed(x, argc - 1, argv + 1)), rectname), rectname);
    return jpatchercontroller_endtransaction(controller);
}

long jpatchercontroller_alignboxes(t_object *controller, symbol *rectname, long count, t_atom *boxes)
{
    // Refuses the same short lists the implementation would, before a message is built.
    if (!rectname || count < 2 || !boxes)
        return -1;
    std::vector<t_atom> atoms(1);
    atom_setsym(&atoms[0], rectname);
    atoms.insert(atoms.end(), boxes, boxes + count);
    return sendTyped(controller, sym<"alignboxes">(), atoms);
}

long jpatchercontroller_alignboxes_specific_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    // One atom more than for plain alignment: the rect name, the alignment name, then at least two
    // boxes.
    if (!x || argc < 4 || !argv || atom_gettype(argv) != A_SYM || atom_gettype(argv + 1) != A_SYM)
        return -1;
    symbol *rectname = atom_getsym(argv), *alignment = atom_getsym(argv + 1);
    // The alignment symbol also tells which submenu item the undo step is named after.
    jpatchercontroller_begintransaction_submenu_command(controller, sym<"alignmenu">(), alignment);
    place(controller,
          kiv::geometry::alignBoxesTo(jboxes(boxesNamed(x, argc - 2, argv + 2)), rectname, alignment), rectname);
    return jpatchercontroller_endtransaction(controller);
}

long jpatchercontroller_alignboxes_specific(t_object *controller, symbol *rectname, symbol *alignment, long count,
                                            t_atom *boxes)
{
    if (!rectname || !alignment || count < 2 || !boxes)
        return -1;
    // The rect name has to come before the alignment. Both are symbols, so the implementation
    // could not notice a swap.
    std::vector<t_atom> atoms(2);
    atom_setsym(&atoms[0], rectname);
    atom_setsym(&atoms[1], alignment);
    atoms.insert(atoms.end(), boxes, boxes + count);
    return sendTyped(controller, sym<"alignboxes_specific">(), atoms);
}

long jpatchercontroller_distribute_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    // Rect name, direction and three boxes make five. Two boxes have a single gap between them, so
    // there would be nothing to even out.
    if (!x || argc < 5 || !argv || atom_gettype(argv) != A_SYM || atom_gettype(argv + 1) != A_SYM)
        return -1;
    symbol *rectname = atom_getsym(argv), *direction = atom_getsym(argv + 1);
    jpatchercontroller_begintransaction_submenu_command(controller, sym<"distributemenu">(), direction);
    // The patcher goes into this calculation too, unlike the two alignments, which work from the
    // boxes alone.
    place(controller,
          kiv::geometry::distributeBoxes(x->patcher, jboxes(boxesNamed(x, argc - 2, argv + 2)), rectname,
                                         direction),
          rectname);
    return jpatchercontroller_endtransaction(controller);
}

long jpatchercontroller_distribute(t_object *controller, symbol *rectname, symbol *direction, long count,
                                   t_atom *boxes)
{
    // A count below 3 is refused here, in step with the five atoms the implementation asks for.
    if (!rectname || !direction || count < 3 || !boxes)
        return -1;
    std::vector<t_atom> atoms(2);
    atom_setsym(&atoms[0], rectname);
    atom_setsym(&atoms[1], direction);
    atoms.insert(atoms.end(), boxes, boxes + count);
    return sendTyped(controller, sym<"distribute">(), atoms);
}

// The second argument is not used. The geometry code works out the rects and calls back, once to
// open the transaction and then to set rects through the undoable setboxrect.
long jpatchercontroller_alignconnections(t_object *controller, long, long count, t_atom *boxes)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    // Tells whether the callback opened a transaction. When nothing is to be moved and the
    // callback is not run, no empty undo step is made and nothing is closed.
    bool opened = false;
    long r = kiv::geometry::lineUpConnections(
        x->patcher, jboxes(boxesNamed(x, count, boxes)),
        [&](t_jbox *b, const t_rect &rect) {
            jpatchercontroller_setboxrect(controller, 1, &b->b_ob, sym<"patching_rect">(), &rect);
        },
        [&] { opened = jpatchercontroller_begintransaction_command(controller, sym<"lineupconnections">()) == 0; });
    if (opened)
        jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_movetoavoidcollision(t_object *controller, long count, t_atom *boxes, t_object *view)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    std::vector<t_object *> named = boxesNamed(x, count, boxes);
    // With no box named, or no box in the patcher, there is nothing to collide with.
    if (named.empty() || jpatcher_getcount(x->patcher) == 0)
        return 0;
    // A single horizontal distance for the whole group, so the boxes keep their places relative to
    // each other.
    double shift = kiv::geometry::collisionShift(x->patcher, view, jboxes(named));
    if (shift == 0)
        return 0;
    // The atoms are rebuilt from the boxes that were measured, so exactly those are moved.
    std::vector<t_atom> atoms = boxAtoms(named);
    // Moving through moveboxes records the rects for undo. The rect name follows the view, so the
    // rect that is shown there is the one that shifts.
    return jpatchercontroller_moveboxes(controller, long(atoms.size()), atoms.data(),
                                        kiv::arrange::rectNameFor(view), shift, 0);
}

// ---- other ----

long jpatchercontroller_fixwidth_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    // A list without at least a view atom and one box is no error; it answers 0 and opens nothing.
    if (argc < 2 || !argv)
        return 0;
    // A first atom that is not an object counts as no view, which dofixwidth handles in its own
    // way.
    auto *view = atom_gettype(argv) == A_OBJ ? static_cast<t_object *>(atom_getobj(argv)) : nullptr;
    jpatchercontroller_begintransaction_command(controller, sym<"fixwidth">());
    // Runs before the widths change. It is given the whole list with the view atom in front,
    // unlike dosaveboxrects, which takes a rect name and the boxes.
    jpatchercontroller_saveboxrect(controller, top(x), argc, argv);
    for (t_object *b : boxesNamed(x, argc - 1, argv + 1))
        jpatchercontroller_dofixwidth(b, view);
    return jpatchercontroller_endtransaction(controller);
}

long jpatchercontroller_fixwidth(t_object *controller, t_object *view, long count, t_atom *boxes)
{
    if (count <= 0 || !boxes)
        return 0;
    std::vector<t_atom> atoms(1);
    // The view may be null. The atom still has to be there, because the implementation reads the
    // boxes from the second atom on.
    atom_setobj(&atoms[0], view);
    atoms.insert(atoms.end(), boxes, boxes + count);
    return sendTyped(controller, sym<"fixwidth">(), atoms);
}

void jpatchercontroller_dofixwidth(t_object *box, t_object *view)
{
    // A box without a "bfixwidth" method keeps its width.
    if (!box || !zgetfn(box, sym<"bfixwidth">()))
        return;
    t_atom a;
    // With a view, the box gets the view itself and a single call is enough. Without one, the
    // rects to fix are named one by one.
    if (view) {
        atom_setobj(&a, view);
        object_method_typed(box, sym<"bfixwidth">(), 1, &a, nullptr);
        return;
    }
    atom_setsym(&a, sym<"patching_rect">());
    object_method_typed(box, sym<"bfixwidth">(), 1, &a, nullptr);
    // The presentation rect is fixed only for a box that is in the presentation, after its
    // patching rect.
    if (asBox(box) && asBox(box)->presentation) {
        atom_setsym(&a, sym<"presentation_rect">());
        object_method_typed(box, sym<"bfixwidth">(), 1, &a, nullptr);
    }
}

long jpatchercontroller_setdefaults(t_object *controller, long count, t_atom *boxes)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    jpatchercontroller_begintransaction_command(controller, sym<"setdefaults">());
    long r = 0;
    for (t_object *b : boxesNamed(x, count, boxes)) {
        long n = 0;
        symbol **names = nullptr;
        // A box whose attributes cannot be listed is passed over, and the others are still
        // handled.
        if (object_attr_getnames(b, &n, &names) != KERNEL_ERR_NONE || !names)
            continue;
        for (long i = 0; i < n; ++i) {
            // An attribute has a default when the defaults know one for it
            // (the inspector's own test comes with the inspector).
            long ac = 0;
            t_atom *av = nullptr;
            char allocated = 0;
            long got = defaults_attr_getvalueof(b, names[i], &ac, &av, &allocated);
            // Writes only where a default was found and the comparison answers 0, so the remaining
            // attributes add nothing to the undo step.
            if (got == 0 && !defaults_comparevalue(b, names[i])) {
                r = got;
                // The boxes are written one at a time, since the default is looked up for each box
                // and attribute.
                t_atom box;
                atom_setobj(&box, b);
                jpatchercontroller_setattr(controller, 1, &box, names[i], ac, av);
            }
            // The lookup may hand over memory of its own and says so in allocated. It is freed
            // only after setattr has read the values.
            if (allocated && av)
                sysmem_freeptr(av);
        }
        // The array of names was made for this call and is freed here; the symbols in it are not.
        sysmem_freeptr(names);
    }
    jpatchercontroller_endtransaction(controller);
    return r;
}

// Binds the messages that the C functions above send, so a name here has to match the one sent
// there.
void jpatchercontroller_geometry_addmethods(t_class *c)
{
    if (!c)
        return;
    struct Entry {
        const char *name;
        method m;
    };
    // The drawing-order and flag messages share one function each. A new one needs an entry here
    // and a row in zorderOp or flagOp; without the row the function answers -1.
    const Entry entries[] = {
        {"moveboxes", asMethod(jpatchercontroller_moveboxes_imp)},
        {"sizeboxes", asMethod(jpatchercontroller_sizeboxes_imp)},
        {"setboxrect", asMethod(jpatchercontroller_setboxrect_imp)},
        {"setzorder", asMethod(jpatchercontroller_setzorder_imp)},
        {"bringtofront", asMethod(jpatchercontroller_zorder_imp)},
        {"sendtoback", asMethod(jpatchercontroller_zorder_imp)},
        {"bringforward", asMethod(jpatchercontroller_zorder_imp)},
        {"sendbackward", asMethod(jpatchercontroller_zorder_imp)},
        {"includebg", asMethod(jpatchercontroller_zorder_imp)},
        {"excludebg", asMethod(jpatchercontroller_zorder_imp)},
        {"alignboxes", asMethod(jpatchercontroller_alignboxes_imp)},
        {"alignboxes_specific", asMethod(jpatchercontroller_alignboxes_specific_imp)},
        {"distribute", asMethod(jpatchercontroller_distribute_imp)},
        {"alignlines", asMethod(jpatchercontroller_alignlines_imp)},
        {"route", asMethod(jpatchercontroller_route_imp)},
        {"fixwidth", asMethod(jpatchercontroller_fixwidth_imp)},
        {"hide", asMethod(jpatchercontroller_flag_imp)},
        {"show", asMethod(jpatchercontroller_flag_imp)},
        {"ignoreclick", asMethod(jpatchercontroller_flag_imp)},
        {"respondtoclick", asMethod(jpatchercontroller_flag_imp)},
        {"addtopresentation", asMethod(jpatchercontroller_flag_imp)},
        {"removefrompresentation", asMethod(jpatchercontroller_flag_imp)},
    };
    // A_GIMME matches the signature all these functions have: the object, the selector, a count
    // and the atoms.
    for (const Entry &e : entries)
        class_addmethod(c, e.m, e.name, A_GIMME, 0);
}

} // extern "C"
