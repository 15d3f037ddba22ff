// The controller's operations on boxes, cords and typed text, and the
// processing every set of new boxes gets.
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/jpatcher_boxindex.h"
#include "jpatcherlib/model/jpatchercontroller_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontrollergeometry.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/jpatchline.h"
#include "kiv/kivstring.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/prototype.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace kiv::ctl {

namespace {

// An atom that is no object, a null object and an object of another class all give false, so
// callers can skip odd arguments without further checks.
bool isDictionary(const t_atom *a)
{
    if (atom_gettype(a) != A_OBJ)
        return false;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    return o && object_classname(o) == sym<"dictionary">();
}

// The outlet a cord leaves tells its objects that its connections changed.
void notifySource(t_object *srcbox, long outletnum)
{
    // A cord may report no source box, and the outlet may not be found either; both cases end
    // quietly with no notification.
    if (!srcbox)
        return;
    if (auto *o = static_cast<t_outlet *>(jbox_getoutlet(srcbox, outletnum)))
        outlet_notify(o);
}

// True while an undo or a redo runs. jpatchercontroller_processnewobjects asks this to leave out
// the steps that belong only to a first creation.
bool replaying(t_jpatchercontroller *x) { return jundo_insideundo(x->undo) || jundo_insideredo(x->undo); }

// The span of the boxes' rects of that name.
bool spanOf(const std::vector<t_object *> &boxes, symbol *rectname, t_rect &span)
{
    // Stays false when no box has a rect of that name; span is then left as the caller set it.
    bool any = false;
    for (t_object *b : boxes) {
        t_rect r;
        if (jbox_get_rect_for_sym(b, rectname, &r) != KERNEL_ERR_NONE)
            continue;
        // The first rect found seeds the span. Merging it into a zeroed span instead would stretch
        // the result to the origin.
        if (!any) {
            span = r;
            any = true;
            continue;
        }
        // The far edges are taken before x and y are lowered, because width still counts from the
        // old x. With a span at 10 of width 20 and a rect at 0 of width 15, x2 is 30, x becomes 0
        // and width 30; taken afterwards, x2 would be 20.
        double x2 = std::max(span.x + span.width, r.x + r.width), y2 = std::max(span.y + span.height, r.y + r.height);
        span.x = std::min(span.x, r.x);
        span.y = std::min(span.y, r.y);
        span.width = x2 - span.x;
        span.height = y2 - span.y;
    }
    return any;
}

// Moves the boxes through the controller, so the move is recorded like any
// other.
void moveBy(t_jpatchercontroller *x, const std::vector<t_object *> &boxes, symbol *rectname, double dx, double dy)
{
    // A zero shift or an empty list must not reach the controller, which would otherwise be asked
    // to carry out a move that changes nothing.
    if (boxes.empty() || (dx == 0 && dy == 0))
        return;
    std::vector<t_atom> b = boxAtoms(boxes);
    jpatchercontroller_moveboxes(&x->ob, long(b.size()), b.data(), rectname, dx, dy);
}

// The older text form of a prototype as a patcher dictionary of one box:
// evaluated in a scratch patcher, whose first box is written out.
t_dictionary *prototypeFromText(void *text)
{
    // The result belongs to the caller, who frees it. Null means that the scratch patcher could
    // not be made, the text held no box, or writing the box failed.
    t_object *scratch = jpatcher_new(sym<"jpatcher">(), 0, nullptr);
    if (!scratch)
        return nullptr;
    jpatcher_pop(scratch, 0);
    jpatcher_pastefrombinbuf(scratch, text, 1);
    t_dictionary *d = nullptr;
    if (t_object *first = jpatcher_getfirstobject(scratch)) {
        d = dictionary_new();
        t_atom a;
        atom_setobj(&a, first);
        // A nonzero answer means the box was not written, so the dictionary is dropped rather than
        // handed on incomplete.
        if (d && jpatcher_appendboxestodictionary(scratch, d, 1, &a) != 0) {
            object_free(d);
            d = nullptr;
        }
    }
    // The box lives in the scratch patcher, so the patcher can go only after the box has been
    // written to the dictionary.
    object_free(scratch);
    return d;
}

long removeobjectsM(t_object *c, symbol *s, long ac, t_atom *av)
{
    return jpatchercontroller_removeobjects_imp(c, s, ac, av);
}

} // namespace

void addBoxMethods(t_class *c)
{
    // The undo commands pushed further down name "removeobjects" and "removelines" as their
    // messages, so these names must stay in step with them. A_GIMME hands over the raw atoms,
    // which is why each method checks count and types itself.
    class_addmethod(c, as_method(jpatchercontroller_newobjects_imp), "newobjects", A_GIMME, 0);
    class_addmethod(c, as_method(removeobjectsM), "removeobjects", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_newlines_imp), "newlines", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_removelines_imp), "removelines", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_completeconnection_imp), "completeconnection", A_GIMME, 0);
}

void addTextMethods(t_class *c)
{
    class_addmethod(c, as_method(jpatchercontroller_entertext_imp), "entertext", A_GIMME, 0);
}

} // namespace kiv::ctl

using namespace kiv::ctl;

extern "C" {

// ---- new boxes ----

long jpatchercontroller_processnewobjects(t_object *controller, t_jundo_commandgroup *group, t_object *view,
                                          long flags)
{
    // Works from the patcher's log of new objects, so the caller must have begun that log and must
    // not end it before this returns. The result is that of pushing the undo command, not of the
    // placement.
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    bool replay = replaying(x);
    // An undo or redo that makes boxes again brings them into view, whatever flags were recorded.
    if (replay)
        flags |= NEWBOX_SCROLL;
    long count = 0;
    t_atom *atoms = nullptr;
    if (jpatcher_getnewobjects(x->patcher, &count, &atoms) != 0 || !atoms) {
        // The request to edit the next box counts for one call only. It is dropped here too, so
        // that it cannot hit some later, unrelated box.
        x->autoeditnextbox = 0;
        return -1;
    }
    std::vector<t_object *> boxes;
    for (long i = 0; i < count; ++i)
        if (auto *b = static_cast<t_object *>(atom_getobj(atoms + i)))
            boxes.push_back(b);
    // Built from the filtered list, so null entries of the log are gone and its size can be below
    // count.
    std::vector<t_atom> bx = boxAtoms(boxes);

    t_object *editbox = nullptr;
    // Only a single new box of one of these three classes is opened for typing; a paste of several
    // leaves the request unused.
    if (x->autoeditnextbox && boxes.size() == 1) {
        symbol *k = jbox_get_kivclass(boxes[0]);
        if (k == sym<"newobj">() || k == sym<"message">() || k == sym<"comment">())
            editbox = boxes[0];
    }
    bool presentation = view && object_attr_getlong(view, sym<"presentation">());
    if (view) {
        // Boxes made while the view shows presentation are put into presentation as well. The
        // attribute goes through the controller, and a replay leaves this out.
        if (!replay && presentation) {
            t_atom on;
            atom_setlong(&on, -1);
            jpatchercontroller_setattr(controller, long(bx.size()), bx.data(), sym<"presentation">(), 1, &on);
        }
        // A locked view gets no selection, and neither does a box about to be opened for typing.
        if ((flags & NEWBOX_SELECT) && !object_attr_getlong(view, sym<"locked">()) && !editbox)
            object_attr_setvalueof(view, sym<"selectedboxes">(), long(bx.size()), bx.data());
    }
    if ((flags & NEWBOX_FRONT) && !replay)
        object_method_typed(x->patcher, sym<"bringtofront">(), long(bx.size()), bx.data(), nullptr);

    // Stays -1 when no group is given, even though the boxes are still processed.
    long r = -1;
    if (group) {
        // The reverse of the whole creation, naming the boxes so that it
        // still finds them after they were made again.
        std::vector<t_atom> monikers;
        for (t_object *b : boxes)
            monikers.push_back(monikerAtom(x, b));
        r = jpatchercontroller_pushcommand(group, sym<"removeobjects">(), long(monikers.size()), monikers.data());
    }
    // Widths are settled before the placement below measures the rects.
    if (flags & NEWBOX_FIXWIDTH)
        for (t_object *b : boxes)
            jpatchercontroller_dofixwidth(b, nullptr);
    // The pending prototype name goes to all boxes of this batch and is then cleared, so the next
    // batch does not inherit it.
    if ((flags & NEWBOX_PROTONAME) && x->protoname) {
        for (t_object *b : boxes)
            jbox_set_prototypename(b, x->protoname);
        x->protoname = nullptr;
    }
    // All placement needs a view: without one, even NEWBOX_POSITION has no effect.
    if (view && (flags & (NEWBOX_VISIBLE | NEWBOX_POSITION | NEWBOX_ATOFFSET | NEWBOX_SCROLL))) {
        // The boxes are measured and moved in the rect that the view currently shows.
        symbol *rectname = presentation ? sym<"presentation_rect">() : sym<"patching_rect">();
        t_rect span{};
        spanOf(boxes, rectname, span);
        if (flags & NEWBOX_VISIBLE) {
            t_rect vis{};
            object_method(view, sym<"getvisiblecanvasrect">(), &vis);
            // Both offsets go back to 15 as soon as one passes its limit. With vis.x at 0 and a
            // visible width of 800 the limit is 750, so a cascade[0] of 760 resets the pair.
            if (x->cascade[0] > vis.x + vis.width - 50 || x->cascade[1] > vis.y + vis.height - 50)
                x->cascade[0] = x->cascade[1] = 15;
            // The comparisons are strict, so boxes that merely touch the visible edge count as
            // outside: a span at x 800 does not meet an area from 0 to 800.
            bool meets = span.x < vis.x + vis.width && vis.x < span.x + span.width && span.y < vis.y + vis.height &&
                         vis.y < span.y + span.height;
            if (!meets) {
                // One shift for all boxes keeps their layout. For a span at x 800, a visible x of
                // 0 and an offset of 15, dx is -785, which puts the leftmost edge at 15.
                double dx = vis.x - span.x + x->cascade[0], dy = vis.y - span.y + x->cascade[1];
                moveBy(x, boxes, rectname, dx, dy);
                // The span follows the move by hand, since the offset and scroll steps below still
                // calculate with it.
                span.x += dx;
                span.y += dy;
            }
        }
        if (flags & NEWBOX_ATOFFSET) {
            double ox = 0, oy = 0;
            jpatcher_getoffset(x->patcher, &ox, &oy);
            // Brings the top left corner of the whole group to the patcher's offset; the boxes
            // keep their distances from each other.
            moveBy(x, boxes, rectname, ox - span.x, oy - span.y);
            span.x = ox;
            span.y = oy;
        }
        if (flags & NEWBOX_SCROLL)
            object_method(view, sym<"scrollviewtoshow">(), &span, reinterpret_cast<void *>(1));
        // Unlike the moves above, this gives each box the same corner, so several boxes end up on
        // top of each other.
        if (flags & NEWBOX_POSITION)
            jpatchercontroller_assignboxposition(controller, long(bx.size()), bx.data(), rectname, x->position[0],
                                                 x->position[1]);
    }
    // Outside the view block on purpose of the condition: it runs with a null view as well, and
    // after any placement has been done.
    if (flags & NEWBOX_AVOID)
        jpatchercontroller_movetoavoidcollision(controller, long(bx.size()), bx.data(), view);
    // Editing begins last, when the box has its final width and place.
    if (editbox && view)
        object_method(view, sym<"begineditbox">(), editbox);
    // The array that jpatcher_getnewobjects handed out is this function's to free; the boxes in it
    // belong to the patcher.
    sysmem_freeptr(atoms);
    x->autoeditnextbox = 0;
    return r;
}

long jpatchercontroller_assignboxposition(t_object *controller, long count, t_atom *boxes, symbol *rectname,
                                          double px, double py)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !rectname)
        return -1;
    for (t_object *b : boxesNamed(x, count, boxes)) {
        t_rect r;
        if (jbox_get_rect_for_sym(b, rectname, &r) != KERNEL_ERR_NONE)
            continue;
        // Only the corner changes, the size read above is written back. Boxes without a rect of
        // that name are skipped and do not turn the result into a failure.
        r.x = px;
        r.y = py;
        jbox_set_rect_for_sym(b, rectname, &r);
    }
    return 0;
}

// ---- box operations ----

long jpatchercontroller_newobjects_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    // Expects the flags as a long in the first atom and one dictionary per box after it.
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 1 || !argv || atom_gettype(argv) != A_LONG)
        return -1;
    long flags = long(atom_getlong(argv));
    // Counts the atoms after the flags, before their types are checked; it only picks the label
    // and sizes the index. Three atoms in all give 2 and the label "insertobjects".
    long ndicts = argc - 1;
    jpatchercontroller_begintransaction_localized(controller, ndicts == 1 ? "insertobject" : "insertobjects");
    jpatcher_beginlognewobjects(x->patcher);
    jpatcher_reserveindex(x->patcher, ndicts, 0); // undo of a large removal makes many at once
    for (long i = 1; i < argc; ++i) {
        if (!isDictionary(argv + i))
            continue;
        t_atom rv;
        object_method_typed(x->patcher, sym<"newobject">(), 1, argv + i, &rv);
    }
    // Has to come before the log ends, because the new boxes are read from it.
    long r = jpatchercontroller_processnewobjects(controller, top(x), x->view, flags);
    // jpatchercontroller_createobject sets keepnewobjects to read the log after this returns, and
    // then ends the log itself.
    if (!x->keepnewobjects)
        jpatcher_endlognewobjects(x->patcher);
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_newobjects(t_object *controller, long flags, long count, t_atom *dictionaries)
{
    // A count of 0 may come with a null array; the message then carries the flags alone.
    if (count < 0 || (count > 0 && !dictionaries))
        return -1;
    std::vector<t_atom> atoms(1);
    atom_setlong(&atoms[0], flags);
    atoms.insert(atoms.end(), dictionaries, dictionaries + count);
    return jpatchercontroller_newobjects_imp(controller, sym<"newobjects">(), long(atoms.size()), atoms.data());
}

t_object *jpatchercontroller_createobject(t_object *controller, t_dictionary *box, long flags)
{
    // Takes over the box dictionary on every path: it is freed at once on early failure and
    // otherwise goes with the wrapper. The caller must not use or free it afterwards.
    t_jpatchercontroller *x = asController(controller);
    if (!x || !box) {
        if (box)
            object_free(box);
        return nullptr;
    }
    t_dictionary *wrapper = dictionary_new();
    if (!wrapper) {
        object_free(box);
        return nullptr;
    }
    // The patcher's "newobject" is given a dictionary with the box description under "box", so the
    // bare description is wrapped first.
    dictionary_appenddictionary(wrapper, sym<"box">(), &box->d_obj);
    x->keepnewobjects = 1;
    t_atom a;
    atom_setobj(&a, wrapper);
    jpatchercontroller_newobjects(controller, flags, 1, &a);
    long count = 0;
    t_atom *made = nullptr;
    t_object *first = nullptr;
    // Success is judged by the log rather than by the call's result: an empty log gives null.
    if (jpatcher_getnewobjects(x->patcher, &count, &made) == 0 && made) {
        first = count > 0 ? static_cast<t_object *>(atom_getobj(made)) : nullptr;
        sysmem_freeptr(made);
    }
    // The flag is lowered again and the log ended here, since jpatchercontroller_newobjects_imp
    // left both to this function.
    x->keepnewobjects = 0;
    jpatcher_endlognewobjects(x->patcher);
    object_free(wrapper);
    return first;
}

long jpatchercontroller_removeobjects_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 1 || !argv)
        return -1;
    const char *name = argc < 2 ? "removeobject" : "removeobjects";
    // A refusal must come before the transaction opens, so that there is nothing to close.
    if (jpatchercontroller_checkdebugstack(controller, argc, argv, name) == -1)
        return -1;
    jpatchercontroller_begintransaction_localized(controller, name);
    // Saving comes first, as undo needs the boxes while they still exist. If it fails, nothing is
    // removed, but the transaction is still closed.
    long r = jpatchercontroller_saveboxes(controller, top(x), argc, argv);
    if (r == 0) {
        t_atom rv;
        object_method_typed(x->patcher, sym<"remove">(), argc, argv, &rv);
    }
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_removeobjects(t_object *controller, long count, t_atom *boxes)
{
    return jpatchercontroller_removeobjects_imp(controller, sym<"removeobjects">(), count, boxes);
}

long jpatchercontroller_replace_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    // Takes an optional long with flags, then the dictionary of the replacement, then at least one
    // box to replace.
    t_jpatchercontroller *x = asController(controller);
    if (!x || !argv)
        return -1;
    long flags = 0;
    // Stepping past the flags makes argv start at the dictionary in either form. Flags, dictionary
    // and two boxes arrive as 4 atoms and leave argc at 3, of which the last 2 are saved.
    if (argc > 0 && atom_gettype(argv) == A_LONG) {
        flags = long(atom_getlong(argv));
        ++argv;
        --argc;
    }
    if (argc < 2 || !isDictionary(argv))
        return -1;
    jpatchercontroller_begintransaction_localized(controller, "replace");
    long r = jpatchercontroller_saveboxes(controller, top(x), argc - 1, argv + 1);
    if (r == 0) {
        jpatcher_beginlognewobjects(x->patcher);
        t_atom rv;
        atom_setlong(&rv, 0);
        if (object_method_typed(x->patcher, sym<"replace">(), argc, argv, &rv) != KERNEL_ERR_NONE)
            r = -1;
        // Runs even when the replacement reported an error, so that whatever was logged is still
        // processed; its own result does not change r.
        jpatchercontroller_processnewobjects(controller, top(x), x->view, flags);
        jpatcher_endlognewobjects(x->patcher);
    }
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_replaceboxes(t_object *controller, t_dictionary *d, long count, t_atom *boxes, long flags)
{
    if (!d || count < 1 || !boxes)
        return -1;
    // The flags always go first, so the receiving method never has to guess the form. The
    // dictionary stays the caller's.
    std::vector<t_atom> atoms(2);
    atom_setlong(&atoms[0], flags);
    atom_setobj(&atoms[1], d);
    atoms.insert(atoms.end(), boxes, boxes + count);
    return jpatchercontroller_replace_imp(controller, sym<"replace">(), long(atoms.size()), atoms.data());
}

long jpatchercontroller_applyboxprototype(t_object *controller, t_object *box, symbol *name, long flags)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !box || !name)
        return -1;
    symbol *classname = object_classname(box);
    t_dictionary *d = nullptr;
    // The dictionary form is preferred; the text form is read only when there is none. Either way
    // d is owned here and freed at the end.
    prototype_getdictionary(classname, name, &d);
    if (!d) {
        void *text = nullptr;
        if (prototype_getbinbuf(classname, name, &text) != 0 || !text)
            return -1;
        d = prototypeFromText(text);
        object_free(text);
        if (!d)
            return -1;
    }
    std::string label = std::string("applyprototype (") + name->name + ")";
    // Wraps the transaction that the replacement opens itself, so the step carries the prototype's
    // name, such as "applyprototype (big)" for one named big.
    jpatchercontroller_begintransaction(controller, label.c_str());
    t_atom b;
    atom_setobj(&b, box);
    long r = jpatchercontroller_replaceboxes(controller, d, 1, &b, flags);
    jpatchercontroller_endtransaction(controller);
    object_free(d);
    // Success answers 0: callers tell an applied prototype from a failure.
    return r == 0 ? 0 : -1;
}

// ---- cords ----

long jpatchercontroller_newlines_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 1 || !argv)
        return -1;
    jpatchercontroller_begintransaction_localized(controller, argc < 2 ? "insertline" : "insertlines");
    long err = 0;
    jpatcher_reserveindex(x->patcher, 0, argc);
    std::vector<t_atom> monikers, select;
    for (long i = 0; i < argc; ++i) {
        if (!isDictionary(argv + i))
            continue;
        t_atom rv;
        // Preset to a null object, so that a call which leaves rv untouched reads as no cord made.
        atom_setobj(&rv, nullptr);
        err = long(object_method_typed(x->patcher, sym<"newpatchline">(), 1, argv + i, &rv));
        auto *cord = atom_gettype(&rv) == A_OBJ ? static_cast<t_object *>(atom_getobj(&rv)) : nullptr;
        if (!cord)
            continue;
        // Undo gets monikers, which still find a cord that was made again, while the selection
        // gets the cords themselves.
        monikers.push_back(monikerAtom(x, cord));
        t_atom s;
        atom_setobj(&s, cord);
        select.push_back(s);
        notifySource(jpatchline_get_box1(cord), long(jpatchline_get_outletnum(cord)));
    }
    if (x->view && !select.empty())
        object_attr_setvalueof(x->view, sym<"selectedlines">(), long(select.size()), select.data());
    // One command removes all cords made here; when none was made, nothing is pushed.
    if (!monikers.empty())
        jpatchercontroller_pushcommand(top(x), sym<"removelines">(), long(monikers.size()), monikers.data());
    jpatchercontroller_endtransaction(controller);
    return err;
}

long jpatchercontroller_newlines(t_object *controller, long count, t_atom *dictionaries)
{
    return jpatchercontroller_newlines_imp(controller, sym<"newlines">(), count, dictionaries);
}

long jpatchercontroller_removelines_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 1 || !argv)
        return -1;
    jpatchercontroller_begintransaction_localized(controller, argc < 2 ? "removeline" : "removelines");
    // The cords are saved before the loop frees them, or undo would have nothing to restore.
    jpatchercontroller_savelines(controller, top(x), argc, argv);
    for (long i = 0; i < argc; ++i) {
        if (atom_gettype(argv + i) != A_OBJ)
            continue;
        // Resolves what the atom holds to a cord in this patcher, which is what lets the monikers
        // pushed by jpatchercontroller_newlines_imp work here. Anything that does not lead to a
        // cord is skipped.
        t_object *cord = jpatcher_objectformoniker(x->patcher, static_cast<t_object *>(atom_getobj(argv + i)));
        if (!cord || object_classname(cord) != sym<"jpatchline">())
            continue;
        // Source box and outlet are read while the cord exists; the outlet is told only after the
        // cord is gone, so it sees the new state.
        t_object *src = jpatchline_get_box1(cord);
        long outletnum = long(jpatchline_get_outletnum(cord));
        object_free(cord);
        notifySource(src, outletnum);
    }
    jpatchercontroller_endtransaction(controller);
    return 0;
}

long jpatchercontroller_removelines(t_object *controller, long count, t_atom *cords)
{
    return jpatchercontroller_removelines_imp(controller, sym<"removelines">(), count, cords);
}

long jpatchercontroller_completeconnection_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc != 3 || !argv || atom_gettype(argv) != A_OBJ || atom_gettype(argv + 1) != A_OBJ ||
        atom_gettype(argv + 2) != A_LONG)
        return -1;
    auto *cord = static_cast<t_object *>(atom_getobj(argv));
    auto *box = static_cast<t_object *>(atom_getobj(argv + 1));
    if (!cord || !box)
        return -1;
    jpatchercontroller_begintransaction_localized(controller, "connect");
    long r = jpatchline_completeconnection(reinterpret_cast<t_jpatchline *>(cord), box, long(atom_getlong(argv + 2)));
    // A failed connection records no undo command and notifies no one, though the transaction is
    // closed all the same.
    if (r == 0) {
        t_atom m = monikerAtom(x, cord);
        t_jundo_command *c = jundo_command_new("Connect", sym<"removelines">(), 1, &m);
        // After a failed push the group has not taken the command, so it is freed here.
        if (c && jundo_commandgroup_push(top(x), &c->ob) != 0)
            object_free(c);
        notifySource(jpatchline_get_box1(cord), long(jpatchline_get_outletnum(cord)));
    }
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_completeconnection(t_object *controller, t_object *cord, t_object *box, long inlet)
{
    t_atom a[3];
    atom_setobj(a, cord);
    atom_setobj(a + 1, box);
    atom_setlong(a + 2, inlet);
    return jpatchercontroller_completeconnection_imp(controller, sym<"completeconnection">(), 3, a);
}

// ---- text entry ----

long jpatchercontroller_entertext_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    // Expects the box, the width flag and optionally a string object; without a string, the text
    // already in the box is entered.
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 2 || !argv)
        return -1;
    t_object *box = jpatcher_boxfromatom(x->patcher, argv);
    if (!box)
        return -1;
    long fixwidth = long(atom_getlong(argv + 1));
    t_object *text = argc > 2 && atom_gettype(argv + 2) == A_OBJ ? static_cast<t_object *>(atom_getobj(argv + 2))
                                                                 : nullptr;
    // The old state must be captured before "settext" changes the box. When typing began earlier,
    // the group already exists and is kept.
    if (!x->saveboxgroup)
        jpatchercontroller_beginentertext(controller, box);
    jpatchercontroller_begintransaction_localized(controller, "typing");
    // The log is how the code below learns whether "enter" made the box anew or kept it.
    jpatcher_beginlognewobjects(x->patcher);
    if (text && object_classname(text) == sym<"string">())
        object_method(box, sym<"settext">(), string_getptr(text));
    object_method(box, sym<"enter">());
    if (jpatcher_getnewobjectssize(x->patcher) > 0) {
        // The box was made again: undo makes the old one, with its cords.
        if (x->saveboxgroup && jundo_commandgroup_push(top(x), &x->saveboxgroup->ob) == 0)
            x->saveboxgroup = nullptr;
        // The old box may be gone by now, so the new ones are taken from the log and box is not
        // used again in this branch.
        jpatchercontroller_processnewobjects(controller, top(x), x->view, fixwidth ? NEWBOX_FIXWIDTH : 0);
    } else {
        // The same box was kept, so undo only has to put its old text back.
        if (x->savetextgroup && jundo_commandgroup_push(top(x), &x->savetextgroup->ob) == 0)
            x->savetextgroup = nullptr;
        if (fixwidth)
            jpatchercontroller_dofixwidth(box, x->view);
    }
    jpatcher_endlognewobjects(x->patcher);
    long r = jpatchercontroller_endtransaction(controller);
    // A group that was pushed is owned by the undo group and was set to null above; only the
    // unused one is freed. Clearing both lets the next entry capture its own state.
    for (t_jundo_commandgroup **g : {&x->saveboxgroup, &x->savetextgroup})
        if (*g) {
            object_free(*g);
            *g = nullptr;
        }
    return r;
}

long jpatchercontroller_entertext(t_object *controller, t_object *box, long fixwidth, const char *text)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !box)
        return -1;
    t_atom a[3];
    atom_setobj(a, box);
    // Refuses a box that this patcher does not resolve before any event context is begun, so begin
    // and end stay paired.
    if (!jpatcher_boxfromatom(x->patcher, a))
        return -1;
    atom_setlong(a + 1, fixwidth);
    t_object *str = text ? string_new(text) : nullptr;
    if (str)
        atom_setobj(a + 2, str);
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_ENTERTEXT, nullptr, box);
    // Without a string the third atom was never set, so the count must be 2 to keep it from being
    // read.
    long r = jpatchercontroller_entertext_imp(controller, sym<"entertext">(), str ? 3 : 2, a);
    eventcontext_end();
    if (str)
        object_free(str);
    return r;
}

} // extern "C"
