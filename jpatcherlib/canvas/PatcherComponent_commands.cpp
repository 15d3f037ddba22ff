// The canvas's editing commands: each acts on the selection through the
// patcher's editing controller as one undo step.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/SizingTools.h"
#include "jpatcherlib/canvas/TextfieldComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/colorpanel.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchercontrollergeometry.h"
#include "kiv/jpatcherquery.h"
#include "kiv/legacycompat.h"
#include "kiv/translation.h"
#include "kiv/jgraphics.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

extern "C" {
void classname_openrefpage(const char *name);
void classname_openquery(const char *name);
struct _dictionary *object_refpage_get_class_info_fromclassname_ex(symbol *name_space, symbol *name);
void jbox_get_helpname_for_namespace(t_object *b, symbol *ns, char *buffer, long size);
t_object *fontpanel_getinstance(void);
void set_jrgba_from_boxcolor_index(long number, t_jrgba *c);
long jpatcher_getfullyconnectedlines(t_object *patcher, long count, t_atom *boxes, long *n, t_atom **lines);
}

using kiv::box::sym;

namespace kiv {

namespace {

// A selection copied out of the canvas (an atom list the canvas made).
struct Selection {
    // The select functions fill both members through pointers, and the destructor frees the list
    // on whichever path a command leaves by, so commands can return early without cleaning up.
    // Copying is deleted because two copies would free the same list twice.
    long count = 0;
    t_atom *atoms = nullptr;
    Selection() = default;
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;
    ~Selection()
    {
        if (atoms)
            sysmem_freeptr(atoms);
    }
    // A zero or negative count and a null list all count as nothing selected.
    bool empty() const { return count <= 0 || !atoms; }
    // There is no range check: i must lie from 0 to count - 1, and atoms must not be null.
    t_object *at(long i) const { return static_cast<t_object *>(atom_getobj(atoms + i)); }
};

void selectedBoxes(PatcherComponent *c, Selection &s) { c->getSelectedBoxes(&s.count, &s.atoms, 0, 0); }
void selectedLines(PatcherComponent *c, Selection &s) { c->getSelectedLines(&s.count, &s.atoms); }

// Calls op with the controller and the selected boxes (or cords) when there are any.
template <typename Op>
void withSelected(PatcherComponent *c, void (*select)(PatcherComponent *, Selection &), Op &&op)
{
    // The list lives as long as s does, so op must finish with its atoms before it returns and
    // must not keep the pointer. Without a controller op is not called at all.
    Selection s;
    select(c, s);
    if (!s.empty() && c->getController())
        op(c->getController(), s.count, s.atoms);
}

// op may be a lambda or a controller function with the signature (controller, count, atoms). Its
// result is dropped, so a command that needs to know whether the controller succeeded has to make
// its own Selection.
template <typename Op>
void withSelectedBoxes(PatcherComponent *c, Op &&op)
{
    withSelected(c, selectedBoxes, op);
}

template <typename Op>
void withSelectedLines(PatcherComponent *c, Op &&op)
{
    withSelected(c, selectedLines, op);
}

// The controller works for the canvas's view while set.
struct ViewSet {
    // The destructor sets the view to null rather than back to what it was. Scopes on one
    // controller must therefore not nest: when the inner one ends, the rest of the outer one would
    // run without a view. A null controller is accepted and does nothing.
    t_object *controller;
    ViewSet(t_object *c, t_object *view) : controller(c)
    {
        if (controller)
            jpatchercontroller_setpatcherview(controller, view);
    }
    ~ViewSet()
    {
        if (controller)
            jpatchercontroller_setpatcherview(controller, nullptr);
    }
};

// Boxes appear and go at once while a command rebuilds the patcher.
struct NoBoxFades {
    // The initialiser saves the old time before the constructor body writes 0. The setting is
    // static, so it covers every canvas while the scope lasts. Nesting works: an inner scope saves
    // 0 and puts 0 back, and the outer one then restores the real time.
    long saved = PatcherComponent::s_boxfadetime;
    NoBoxFades() { PatcherComponent::s_boxfadetime = 0; }
    ~NoBoxFades() { PatcherComponent::s_boxfadetime = saved; }
};

// A null component and a component without a box both give null, so a caller can pass in whatever
// lookup result it has.
t_object *objectOf(BoxComponent *b) { return b && b->getBox() ? jbox_get_object(b->getBox()) : nullptr; }

// Null counts as having no method, which lets callers chain this straight onto objectOf or
// jbox_get_object.
bool hasMethod(t_object *o, const char *name) { return o && object_getmethod(o, gensym(name)); }

// The text the edit box shows now.
std::string editText(BoxComponent *b)
{
    if (!b)
        return {};
    // Text comes from the live editor, so it includes typing that has not been committed to the
    // box yet. Without an edit box or an editor the result is empty.
    if (auto *editor = b->textEditor())
        return editor->getText().toStdString();
    return {};
}

// For "  metro 500" the word starts at 2 and the next blank is at 7, so five characters, "metro",
// are returned. With no blank after the word the search gives npos, and substr cuts the oversized
// length at the end of the text.
std::string firstWord(const std::string &text)
{
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_first_of(" \t\r\n", start) - start);
}

t_rect rectOf(t_object *box, t_symbol *rectname)
{
    t_rect r{};
    // gensym gives one pointer per distinct text, so comparing pointers compares names. Any name
    // other than presentation_rect reads the patching rect.
    if (rectname == gensym("presentation_rect"))
        jbox_get_presentation_rect(box, &r);
    else
        jbox_get_patching_rect(box, &r);
    return r;
}

// Gives the smallest rect that holds all the boxes. For {10, 20, 50, 20} and {100, 5, 30, 40} the
// edges become 10, 5, 130 and 45, hence {10, 5, 120, 40}. No boxes give an all-zero rect.
t_rect spanOf(const std::vector<t_object *> &boxes, t_symbol *rectname)
{
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The first box sets the edges outright. Comparing it with the zero start values would draw
    // the canvas origin into the span.
    bool first = true;
    for (t_object *b : boxes) {
        const t_rect r = rectOf(b, rectname);
        if (first) {
            x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
            first = false;
        } else {
            x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
            x1 = std::max(x1, r.x + r.width), y1 = std::max(y1, r.y + r.height);
        }
    }
    return t_rect{x0, y0, x1 - x0, y1 - y0};
}

// Takes a snapshot of the patcher's linked list, so a caller can change the patcher while it goes
// through the result. The pointers are not owned and go stale once their box is removed.
std::vector<t_object *> allBoxes(t_object *patcher)
{
    std::vector<t_object *> out;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        out.push_back(b);
    return out;
}

// A snapshot like allBoxes. menu_deencapsulate depends on it, as it connects new cords inside its
// loop; following the live links there could run into the cords it has just made.
std::vector<t_object *> allLines(t_object *patcher)
{
    std::vector<t_object *> out;
    for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
        out.push_back(l);
    return out;
}

// Keeps the order of the objects. Callers pass data() on to the controller, so the vector has to
// outlive that call.
std::vector<t_atom> atomsOf(const std::vector<t_object *> &objects)
{
    std::vector<t_atom> out(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        atom_setobj(&out[i], objects[i]);
    return out;
}

// The colour attribute of a box or cord: the object's "colorattrname",
// "color" when it names none.
t_symbol *colorAttributeOf(t_object *o)
{
    t_symbol *name = object_attr_getsym(o, gensym("colorattrname"));
    return name && name != gensym("") ? name : gensym("color");
}

// The class's own default colour, opaque black when it has none.
t_jrgba classDefaultColor(t_object *o, t_symbol *attribute)
{
    // Opaque black stays in place if the class has no prototype or the attribute holds fewer than
    // three numbers. Three are enough, so a prototype colour may leave out its alpha.
    t_jrgba c{0, 0, 0, 1};
    t_object *target = o;
    // A box's colour belongs to the class of the object inside it, so that object's prototype is
    // looked up, or the box's own when it holds none. A cord has no inner object and is asked
    // directly.
    if (object_classname(o) != gensym("jpatchline"))
        if (t_object *inner = jbox_get_object(o))
            target = inner;
    if (t_dictionary *proto = dictionary_prototypefromclass(object_class(target))) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(proto, attribute, &ac, &av) == KERNEL_ERR_NONE && ac >= 3 && av)
            atoms_to_jrgba(ac, av, &c);
    }
    return c;
}

// A {"box": …} element of a patcher dictionary.
t_dictionary *boxElement(t_dictionary *box)
{
    // The wrapper takes the box dictionary over: from here on the element is what gets handed on
    // or freed, as the failure path of menu_encapsulate does.
    t_dictionary *e = dictionary_new();
    dictionary_appenddictionary(e, gensym("box"), &box->d_obj);
    return e;
}

// Ends are written as ids and not as pointers, because the boxes they join will be created anew
// from the dictionary. lineElement(id, 0, other, 2) gives source [id, 0] and destination [other,
// 2].
t_dictionary *lineElement(t_symbol *from, long outlet, t_symbol *to, long inlet)
{
    t_dictionary *line = dictionary_new();
    t_atom a[2];
    atom_setsym(a, from);
    atom_setlong(a + 1, outlet);
    dictionary_appendatoms(line, gensym("source"), 2, a);
    atom_setsym(a, to);
    atom_setlong(a + 1, inlet);
    dictionary_appendatoms(line, gensym("destination"), 2, a);
    t_dictionary *e = dictionary_new();
    dictionary_appenddictionary(e, gensym("patchline"), &line->d_obj);
    return e;
}

// The elements of a dictionary's array entry, as new copies.
void cloneElements(t_dictionary *d, const char *key, std::vector<t_atom> &out)
{
    // Appends to out and leaves it alone when the key is missing. The elements have to be clones,
    // since menu_encapsulate frees the dictionary they come from before it uses them. Null
    // elements and failed clones are skipped.
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym(key), &ac, &av) != KERNEL_ERR_NONE || !av)
        return;
    for (long i = 0; i < ac; ++i) {
        auto *e = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
        if (!e)
            continue;
        if (t_dictionary *c = dictionary_clone(e)) {
            t_atom a;
            atom_setobj(&a, c);
            out.push_back(a);
        }
    }
}

// The inlet or outlet of the enclosing box an inlet or outlet box stands
// for, from 0; -1 when it has none.
long inOutIndex(t_object *box)
{
    // getindex counts from 1 while cord ports count from 0: an answer of 1 becomes 0, and 0
    // becomes -1. menu_encapsulate tests for a result of at least 0 before it connects.
    return long(reinterpret_cast<t_ptr_int>(object_method(box, gensym("getindex")))) - 1;
}

// A clipboard or undo command goes first to the box being edited, then, when
// locked, to the focused box's own method of the name; true when either took it.
bool boxTakesCommand(PatcherComponent *c, void (BoxComponent::*editorCommand)(), const char *boxMethod)
{
    // The edited box comes first in locked and unlocked views alike, so a cut during typing acts
    // on the text and leaves the selected boxes alone.
    if (BoxComponent *edit = c->getCurrentEditBox()) {
        (edit->*editorCommand)();
        return true;
    }
    if (!c->getLocked())
        return false;
    // The object's method gets the canvas's view as its argument. Nothing is sent when no box has
    // the focus or its object lacks the method.
    if (t_object *o = objectOf(c->getFocusedChildBoxComponent()); hasMethod(o, boxMethod))
        object_method(o, gensym(boxMethod), c->getView());
    // A locked view reports the command as taken even if no object answered. Returning false would
    // send the caller on to its unlocked branch, where cut and clear act on the selected boxes.
    return true;
}

} // namespace

// ---- clipboard, undo and text ----

void PatcherComponent::menu_cut()
{
    if (!boxTakesCommand(this, &BoxComponent::menu_cut, "bcut"))
        withSelectedBoxes(this, jpatchercontroller_cutboxes);
}

void PatcherComponent::menu_copy(bool compressed)
{
    if (boxTakesCommand(this, &BoxComponent::menu_copy, "bcopy"))
        return;
    // The compressed flag matters for copied boxes alone; text copied from an edit box has already
    // returned above.
    withSelectedBoxes(this, [&](t_object *c, long n, t_atom *a) { jpatchercontroller_copyboxes(c, n, a, compressed ? 1 : 0); });
}

void PatcherComponent::menu_paste(bool atMouse)
{
    if (boxTakesCommand(this, &BoxComponent::menu_paste, "bpaste"))
        return;
    if (controller) {
        setSelectedLines(0, nullptr);
        ViewSet set(controller, view);
        // Pasting at the mouse uses the position stored in mouseDownPosition, not where the
        // pointer is now. The controller wants canvas coordinates, hence the conversion. Otherwise
        // the controller picks the place itself.
        if (atMouse) {
            double cx = 0, cy = 0;
            worldToCanvas(mouseDownPosition.x, mouseDownPosition.y, cx, cy);
            jpatchercontroller_pasteat(controller, cx, cy);
        } else {
            jpatchercontroller_paste(controller);
        }
    }
}

void PatcherComponent::menu_clear()
{
    if (!boxTakesCommand(this, &BoxComponent::menu_clear, "bclear"))
        deleteSelection();
}

void PatcherComponent::menu_undo()
{
    if (boxTakesCommand(this, &BoxComponent::menu_undo, "bundo"))
        return;
    if (controller) {
        // An unfinished cord is given up before the undo, since the undo can take away the box
        // that cord starts from.
        abandonPendingLine();
        {
            // The inner braces end the ViewSet before the scroll, so the controller is already
            // detached from the view when the canvas moves. menu_redo is built the same way.
            ViewSet set(controller, view);
            jpatchercontroller_undo(controller);
        }
        scrollSelectedObjectsIntoView(true);
    }
}

void PatcherComponent::menu_redo()
{
    if (boxTakesCommand(this, &BoxComponent::menu_redo, "bredo"))
        return;
    if (controller) {
        {
            ViewSet set(controller, view);
            jpatchercontroller_redo(controller);
        }
        scrollSelectedObjectsIntoView(false);
    }
}

void PatcherComponent::menu_selectall()
{
    // While a box is edited this selects its text instead of boxes, and it does so before the lock
    // test, so it works in a locked view too.
    if (BoxComponent *edit = getCurrentEditBox()) {
        edit->menu_selectall();
        return;
    }
    if (getLocked())
        return;
    // The selection change is bracketed by startdrag and enddrag notices to the view. Keep the two
    // paired: leaving between them would tell the view of a drag that does not end.
    if (view)
        object_notify(view, gensym("startdrag"), nullptr);
    selectWithin(true, true, nullptr, false);
    if (view)
        object_notify(view, gensym("enddrag"), nullptr);
}

void PatcherComponent::menu_pastepic()
{
    // A locked view gets no new box. The picture goes to the focused object if it has a bpastepic
    // method, and nothing happens while a text is being edited.
    if (getLocked()) {
        if (getCurrentEditBox())
            return;
        if (t_object *o = objectOf(getFocusedChildBoxComponent()); hasMethod(o, "bpastepic"))
            object_method(o, gensym("bpastepic"), view);
        return;
    }
    if (!controller)
        return;
    // The clipboard object is made for this one question and freed straight after it; only the
    // image surface is kept.
    t_object *clip = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("clipboard")));
    if (!clip)
        return;
    void *image = nullptr;
    object_method(clip, gensym("getimage"), &image);
    object_free(clip);
    if (!image)
        return;
    const double w = double(jgraphics_image_surface_get_width(static_cast<t_jsurface *>(image)));
    const double h = double(jgraphics_image_surface_get_height(static_cast<t_jsurface *>(image)));
    // Stays all zero without a view. Both fit tests below then fail and the picture lands at 0, 0.
    t_rect visible{};
    if (view)
        object_method(view, gensym("getvisiblecanvasrect"), &visible);
    // Centred on each axis where it fits, else from the visible top-left.
    const double x = w < visible.width ? visible.x + (visible.width - w) / 2 : visible.x;
    // With a visible rect of {100, 50, 800, 600}, a 200 by 700 picture gets x = 100 + 600 / 2 =
    // 400 but y = 50: it is too tall to centre, and its top edge should stay in sight.
    const double y = h < visible.height ? visible.y + (visible.height - h) / 2 : visible.y;
    t_dictionary *d = dictionary_sprintf("@kivclass fpic @text \"@embed 1\" @patching_rect %.6f %.6f %.6f %.6f", x, y,
                                         w, h);
    if (!d)
        return;
    t_object *box = nullptr;
    {
        ViewSet set(controller, view);
        // Switched on for this one creation and off right after it, so that boxes created later
        // are not affected.
        jpatchercontroller_setkeepnewobjects(controller, 1);
        box = jpatchercontroller_createobject(controller, d, NEWBOX_SELECT | NEWBOX_FRONT);
        jpatchercontroller_setkeepnewobjects(controller, 0);
    }
    if (box)
        if (t_object *o = jbox_get_object(box))
            object_method(o, gensym("surfacebuffer"), image);
    // Comes after surfacebuffer because that call is handed the surface. It is also reached when
    // no box was made, so the surface is released in that case too.
    jgraphics_surface_destroy(static_cast<t_jsurface *>(image));
}

void PatcherComponent::menu_pastereplace()
{
    Selection s;
    selectedBoxes(this, s);
    if (s.empty() || !controller)
        return;
    ViewSet set(controller, view);
    jpatchercontroller_pastereplaceboxes(controller, s.count, s.atoms);
}

void PatcherComponent::menu_pastefrom(char *name)
{
    if (!name || !controller)
        return;
    double cx = 0, cy = 0;
    worldToCanvas(mouseDownPosition.x, mouseDownPosition.y, cx, cy);
    ViewSet set(controller, view);
    jpatchercontroller_pastefileat(controller, gensym(name), 0, cx, cy);
}

void PatcherComponent::menu_dup()
{
    if (getLocked())
        return;
    // The edit has to end before duplicating, so that the copy gets the finished text. The box
    // pointer is taken first because ending the edit leaves no current edit box to ask.
    if (BoxComponent *edit = getCurrentEditBox()) {
        t_object *box = edit->getBox();
        endEditBox();
        // Ending an edit can remove the box. Looking its component up again keeps a stale pointer
        // out of the selection; a box that survived is added to what was selected already.
        if (box && boxComponentFromBox(box)) {
            Selection s;
            selectedBoxes(this, s);
            std::vector<t_atom> atoms(s.atoms, s.atoms + std::max(0L, s.count));
            t_atom a;
            atom_setobj(&a, box);
            atoms.push_back(a);
            setSelectedBoxes(long(atoms.size()), atoms.data());
        }
    }
    Selection s;
    selectedBoxes(this, s);
    if (s.empty() || !controller)
        return;
    std::vector<t_object *> boxes;
    for (long i = 0; i < s.count; ++i)
        boxes.push_back(s.at(i));
    // Measured before anything is duplicated, in the rect of the layout now shown. It serves
    // twice: the step for this duplicate is worked out from it, and it is stored below for the
    // next one.
    const t_rect span = spanOf(boxes, getLayoutRectAttribute());
    {
        ViewSet set(controller, view);
        // A second duplicate steps as far from the first as the first from
        // the original.
        const bool stepped = duplicateOffsets[2] != 0 || duplicateOffsets[3] != 0;
        // A stored size other than zero shows that a duplicate went before. Say the original sat
        // at x = 100 and its copy, now selected, was dragged to 160: the offset is 160 - 100 = 60,
        // and the next copy lands at 220.
        if (stepped) {
            jpatcher_setoffset(patcher, span.x - duplicateOffsets[0], span.y - duplicateOffsets[1]);
            jpatchercontroller_disableoffset(controller, 1);
        }
        setSelectedLines(0, nullptr);
        jpatchercontroller_duplicateboxes(controller, s.count, s.atoms);
        // Both settings go back to 0 whether or not they were changed, so a later paste is not
        // moved by this duplicate's step.
        jpatcher_setoffset(patcher, 0, 0);
        jpatchercontroller_disableoffset(controller, 0);
    }
    // Elements 0 and 1 hold the place and 2 and 3 the size of what was just duplicated, not of the
    // copy. That is what makes the next difference equal to the distance the copy has moved.
    duplicateOffsets[0] = span.x;
    duplicateOffsets[1] = span.y;
    duplicateOffsets[2] = span.width;
    duplicateOffsets[3] = span.height;
}

// ---- selection, help and information ----

void PatcherComponent::menu_selectconnected()
{
    Selection s;
    selectedBoxes(this, s);
    if (s.empty())
        return;
    long n = 0;
    t_atom *found = nullptr;
    // object_method passes pointer-sized arguments, hence the cast of the count. The list that
    // comes back is freed here, and an empty answer leaves the selection as it was.
    object_method(patcher, gensym("findconnected"), reinterpret_cast<void *>(s.count), s.atoms, &n, &found);
    if (found) {
        if (n > 0)
            setSelectedBoxes(n, found);
        sysmem_freeptr(found);
    }
}

void PatcherComponent::menu_selectioninfo(_pvselinfo *info)
{
    if (!info)
        return;
    *info = _pvselinfo{};
    Selection boxes, lines;
    selectedBoxes(this, boxes);
    selectedLines(this, lines);
    // Counts below zero are raised to 0, which keeps both loops and the oneclass test correct for
    // an empty selection.
    info->boxes = std::max(0L, boxes.count);
    info->lines = std::max(0L, lines.count);
    info->editing = getCurrentEditBox() ? 1 : 0;
    t_class *firstClass = nullptr;
    bool oneClass = true;
    for (long i = 0; i < info->boxes; ++i) {
        t_object *b = boxes.at(i);
        t_object *o = jbox_get_object(b);
        if (object_attr_getlong(b, gensym("hidden")))
            info->hiddenboxes++;
        // A box that ignores clicks is counted in ignoreclickable only if the user may change that
        // attribute. One where it is fixed goes into neither count, so the two need not add up to
        // the number of boxes.
        if (object_attr_getlong(b, gensym("ignoreclick"))) {
            if (object_attr_usercanset(b, gensym("ignoreclick")))
                info->ignoreclickable++;
        } else {
            info->clickable++;
        }
        if (object_attr_getlong(b, gensym("background")))
            info->background++;
        t_jrgba c;
        if (jbox_get_color(b, &c) == KERNEL_ERR_NONE)
            info->colored++;
        if (hasMethod(o, "info"))
            info->info++;
        if (hasMethod(o, "bfixwidth"))
            info->fixwidth++;
        if (o && object_classname(o) == gensym("jpatcher"))
            info->patchers++;
        if (object_attr_getlong(b, gensym("presentation")))
            info->presentation++;
        // Each class is compared with that of the first box. One box alone gives oneclass 1 and no
        // boxes give 0. A box without an object has a null class, so it matches only others
        // without one.
        t_class *c2 = o ? object_class(o) : nullptr;
        if (i == 0)
            firstClass = c2;
        else if (c2 != firstClass)
            oneClass = false;
    }
    info->oneclass = info->boxes > 0 && oneClass ? 1 : 0;
    for (long i = 0; i < info->lines; ++i) {
        t_object *l = lines.at(i);
        if (object_attr_getlong(l, gensym("hidden")))
            info->hiddenlines++;
        if (jpatchline_get_wiretap(l)) {
            info->wiretaps++;
            long ac = 0;
            t_atom *av = nullptr;
            if (object_attr_getvalueof(l, gensym("wiretap_info"), &ac, &av) == KERNEL_ERR_NONE && ac >= 2 && av) {
                // The second atom holds the bits that modifyWireTaps writes as its mode. With 3,
                // both flag counters and wiretapanyflag go up by one; with 0 the cord still counts
                // in wiretaps but in none of the other three.
                const t_atom_long flags = atom_getlong(av + 1);
                if (flags & 1)
                    info->wiretapflag0++;
                if (flags & 2)
                    info->wiretapflag1++;
                if (flags)
                    info->wiretapanyflag++;
            }
            // Freed outside the success test, because a list may come back even when it is too
            // short to be used.
            if (av)
                sysmem_freeptr(av);
        }
        if (jpatchline_get_nummidpoints(l) > 0)
            info->segmented++;
        if (object_attr_getlong(l, gensym("disabled")))
            info->disabledlines++;
    }
}

void PatcherComponent::menu_colorpopup()
{
    // No client: a pick goes onto the selection (the canvas is no object
    // that could hear the panel).
    t_jrgba c;
    if (getColorOfSelection(&c))
        colorpanel_enable(nullptr, &c);
}

void PatcherComponent::menu_help()
{
    Selection s;
    selectedBoxes(this, s);
    for (long i = 0; i < s.count; ++i)
        if (BoxComponent *bc = boxComponentFromBox(s.at(i)))
            bc->help();
}

namespace {

// Asks each selected box's object for its page; with none selected, opens
// the page of the class the edit box names.
void openPageOfSelection(PatcherComponent *c, const char *method, void (*openForClass)(const char *name))
{
    // A selection takes priority over the edit box, and each selected object is asked for its own
    // page.
    Selection s;
    selectedBoxes(c, s);
    if (!s.empty()) {
        for (long i = 0; i < s.count; ++i)
            if (t_object *o = jbox_get_object(s.at(i)))
                object_method(o, gensym(method));
        return;
    }
    // The text may hold arguments too: "metro 500" opens the page of "metro". Blank text opens
    // nothing.
    const std::string name = firstWord(editText(c->getCurrentEditBox()));
    if (!name.empty())
        openForClass(name.c_str());
}

} // namespace

void PatcherComponent::menu_reference() { openPageOfSelection(this, "reference", classname_openrefpage); }
void PatcherComponent::menu_queryselected() { openPageOfSelection(this, "openquery", classname_openquery); }

void PatcherComponent::menu_dialog(int name)
{
    Selection s;
    selectedBoxes(this, s);
    if (s.empty() || !view)
        return;
    // A nonzero name picks the other message. The view gets the whole selection in one call,
    // unlike menu_listboxcontextitems, where the first selected box stands for the rest.
    object_method_typed(view, gensym(name ? "nameinspector" : "inspector"), s.count, s.atoms, nullptr);
}

void PatcherComponent::menu_listboxcontextitems(t_object *menu, t_object *command)
{
    Selection s;
    selectedBoxes(this, s);
    if (s.empty() || !view)
        return;
    object_method(view, gensym("boxcontextitems"), s.at(0), menu, command);
}

void PatcherComponent::listboxcontext(t_object *menu, t_object *command)
{
    Selection s;
    selectedBoxes(this, s);
    // The items belong to one object, so zero boxes or several add nothing to the menu.
    if (s.count != 1 || !s.atoms || atom_gettype(s.atoms) != A_OBJ)
        return;
    t_object *o = jbox_get_object(s.at(0));
    if (!o)
        return;
    // Asked with a count of 0, the object fills the names and sets the
    // count; it is told the room it has, and more than the room is never
    // read.
    constexpr long kRoom = 256;
    std::vector<t_symbol *> names(kRoom, nullptr);
    long count = 0;
    object_method(o, gensym("contextmenu"), &count, names.data(), reinterpret_cast<void *>(kRoom));
    // The object writes count itself. Clamping keeps a negative or too large answer from running
    // past the 256 slots, and slots it left unfilled are still null and are skipped.
    count = std::clamp(count, 0L, kRoom);
    for (long i = 0; i < count; ++i)
        if (names[size_t(i)])
            jmenu_addenum(reinterpret_cast<struct _jmenu *>(menu), reinterpret_cast<struct _jcommand *>(command),
                          names[size_t(i)]->name);
}

void PatcherComponent::openHelpPopover(t_object *box, char *helpName, t_symbol *className)
{
    if (!box)
        return;
    // A given help name wins over the one worked out from the box. A longer name is cut to 511
    // characters plus the terminator, and an empty one opens nothing.
    char name[512] = "";
    if (helpName)
        std::snprintf(name, sizeof name, "%s", helpName);
    else
        jbox_get_helpname_for_namespace(box, gensym("box"), name, sizeof name);
    if (!name[0])
        return;
    if (!className)
        className = jbox_get_kivclass(box);
    t_symbol *text = gensym(str_tr("no ref available"));
    if (t_dictionary *d = object_refpage_get_class_info_fromclassname_ex(gensym("box"), className)) {
        t_symbol *s = nullptr;
        // The XML description is preferred and the plain one is tried when it is absent. With
        // neither, or with no class information at all, the translated placeholder stays.
        if ((dictionary_getsym(d, gensym("description_xml"), &s) == KERNEL_ERR_NONE && s) ||
            (dictionary_getsym(d, gensym("description"), &s) == KERNEL_ERR_NONE && s))
            text = s;
        // The documentation keeps its dictionaries: the caller does not free them.
    }
    t_atom av[5];
    atom_setobj(av, view);
    atom_setsym(av + 1, className);
    atom_setobj(av + 2, box);
    atom_setsym(av + 3, gensym(name));
    atom_setsym(av + 4, text);
    // The popover class arrives with the documentation subsystem; without it
    // nothing opens.
    if (t_object *pop = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("helpover"), 5, av)))
        object_method(pop, gensym("vis"));
}

// ---- arrangement ----

void PatcherComponent::menu_align_specific(t_symbol *how)
{
    // The attribute name tells the controller which layout to change, so aligning in presentation
    // leaves the patching positions alone.
    t_symbol *rect = getLayoutRectAttribute();
    withSelectedBoxes(this, [&](t_object *c, long n, t_atom *a) {
        jpatchercontroller_alignboxes_specific(c, rect, how, n, a);
    });
}

void PatcherComponent::menu_lineup()
{
    Selection s;
    selectedBoxes(this, s);
    // Two or more boxes are lined up and any selected cords are ignored. With one box or none the
    // selected cords are straightened instead, except in presentation, where cords do not show.
    if (s.count >= 2) {
        if (controller)
            jpatchercontroller_alignboxes(controller, getLayoutRectAttribute(), s.count, s.atoms);
    } else if (!getPresentation()) {
        withSelectedLines(this, jpatchercontroller_alignlines);
    }
}

void PatcherComponent::menu_lineupconnections()
{
    withSelectedBoxes(this,
                      [](t_object *c, long n, t_atom *a) { jpatchercontroller_alignconnections(c, 0, n, a); });
}

void PatcherComponent::menu_distribute(t_symbol *how)
{
    // The old tool has to go before menu_scalespace is called. That call toggles, so a tool of
    // mode 1 left standing would just be removed, and distributing a second time would end without
    // one.
    delete boxScalingTool;
    boxScalingTool = nullptr;
    t_symbol *rect = getLayoutRectAttribute();
    withSelectedBoxes(this,
                      [&](t_object *c, long n, t_atom *a) { jpatchercontroller_distribute(c, rect, how, n, a); });
    menu_scalespace();
}

namespace {

// Toggles the scaling tool of a mode: the same mode again takes it away,
// another mode replaces it.
void toggleScalingTool(PatcherComponent *canvas, juce::Component *&tool, int mode)
{
    // No command uses mode -1, so with no tool up the comparison below cannot match and a new one
    // is made.
    int previous = -1;
    if (tool) {
        if (auto *t = dynamic_cast<BoxScalingComponent *>(tool))
            previous = t->getMode();
        // tool is a reference to the canvas's member, so clearing it here clears the member and
        // leaves no pointer to the deleted component. Going from mode 0 to 1 deletes and rebuilds;
        // asking for 1 again deletes and returns.
        delete tool;
        tool = nullptr;
    }
    if (previous == mode)
        return;
    auto *t = new BoxScalingComponent(canvas, mode);
    // The tool is added to the overlay only if it has no parent yet. Its bounds are worked out
    // afterwards, once it sits in its parent.
    if (t->getParentComponent() == nullptr && canvas->getOverlayLayer())
        canvas->getOverlayLayer()->addAndMakeVisible(t);
    t->updateComponentBounds();
    tool = t;
}

} // namespace

void PatcherComponent::menu_scale() { toggleScalingTool(this, boxScalingTool, 0); }
void PatcherComponent::menu_scalespace() { toggleScalingTool(this, boxScalingTool, 1); }
void PatcherComponent::menu_clearsomespace() { toggleScalingTool(this, boxScalingTool, 2); }

void PatcherComponent::menu_bringtofront()
{
    withSelectedBoxes(this, jpatchercontroller_bringtofront);
}

void PatcherComponent::menu_bringforward()
{
    withSelectedBoxes(this, jpatchercontroller_bringforward);
}

void PatcherComponent::menu_sendbackward()
{
    withSelectedBoxes(this, jpatchercontroller_sendbackward);
}

void PatcherComponent::menu_sendtoback()
{
    withSelectedBoxes(this, jpatchercontroller_sendtoback);
}

namespace {

bool anySelectedAnswers(PatcherComponent *c, const char *question)
{
    Selection s;
    selectedBoxes(c, s);
    // When all boxes are selected no box is left for them to move past, so the answer is no
    // without asking: 3 selected out of 3 gives false.
    if (s.empty() || s.count >= long(jpatcher_get_count(c->getPatcher())))
        return false;
    for (long i = 0; i < s.count; ++i)
        if (object_method(s.at(i), gensym(question)))
            return true;
    return false;
}

} // namespace

bool PatcherComponent::canAnySelectedMoveForward() { return anySelectedAnswers(this, "canmoveforward"); }
bool PatcherComponent::canAnySelectedMoveBackward() { return anySelectedAnswers(this, "canmovebackward"); }

void PatcherComponent::menu_fixwidth()
{
    // Works on the box being edited even if it is not in the selection, and returns so that the
    // selected boxes keep their widths.
    if (BoxComponent *edit = getCurrentEditBox()) {
        t_atom a;
        atom_setobj(&a, edit->getBox());
        if (controller)
            jpatchercontroller_fixwidth(controller, view, 1, &a);
        return;
    }
    withSelectedBoxes(this, [&](t_object *c, long n, t_atom *a) { jpatchercontroller_fixwidth(c, view, n, a); });
}

void PatcherComponent::menu_font(short font, short size)
{
    Selection s;
    selectedBoxes(this, s);
    for (long i = 0; i < s.count; ++i)
        if (t_object *o = jbox_get_object(s.at(i)))
            object_method(o, gensym("bfont"), reinterpret_cast<void *>(t_ptr_int(font)),
                          reinterpret_cast<void *>(t_ptr_int(size)));
}

void PatcherComponent::menu_wcolor(short index)
{
    Selection boxes, lines;
    selectedBoxes(this, boxes);
    selectedLines(this, lines);
    if ((boxes.empty() && lines.empty()) || !controller)
        return;
    // Cords and boxes share one list so that a single loop, and so a single undo step, colours
    // both.
    std::vector<t_object *> targets;
    for (long i = 0; i < lines.count; ++i)
        targets.push_back(lines.at(i));
    for (long i = 0; i < boxes.count; ++i)
        targets.push_back(boxes.at(i));
    // Wider than short on purpose: the palette runs to 32769.
    const long n = static_cast<unsigned short>(index);
    // 3 to 32769 map to palette numbers 1 to 32767 by taking off 2. Anything outside that range
    // gives each object its class's default colour instead.
    const bool fromPalette = n >= 3 && n <= 32769;
    t_jrgba palette{0, 0, 0, 1};
    if (fromPalette)
        set_jrgba_from_boxcolor_index(n - 2, &palette);
    jpatchercontroller_begintransaction(controller, "Color");
    for (t_object *o : targets) {
        // Objects can name different colour attributes, so they are set one at a time. The
        // transaction around the loop joins the changes into one undo step.
        t_symbol *attribute = colorAttributeOf(o);
        const t_jrgba c = fromPalette ? palette : classDefaultColor(o, attribute);
        t_atom rgba[4];
        atom_setfloat(rgba, c.red);
        atom_setfloat(rgba + 1, c.green);
        atom_setfloat(rgba + 2, c.blue);
        atom_setfloat(rgba + 3, c.alpha);
        t_atom target;
        atom_setobj(&target, o);
        jpatchercontroller_setattr(controller, 1, &target, attribute, 4, rgba);
    }
    jpatchercontroller_endtransaction(controller);
}

void PatcherComponent::menu_setdefaults()
{
    withSelectedBoxes(this, jpatchercontroller_setdefaults);
}

// ---- visibility, layers and presentation ----

namespace {

// Shows or hides the selected boxes and cords as one undo step.
void showOrHideSelection(PatcherComponent *c, const char *undoName,
                         long (*op)(t_object *controller, long count, t_atom *objects))
{
    // Tested before the transaction opens, so that an empty selection does not leave an empty undo
    // step behind.
    if (!c->getController() || (c->boxselectcount() <= 0 && c->lineselectcount() <= 0))
        return;
    jpatchercontroller_begintransaction(c->getController(), undoName);
    withSelectedBoxes(c, op);
    withSelectedLines(c, op);
    jpatchercontroller_endtransaction(c->getController());
}

} // namespace

void PatcherComponent::menu_show() { showOrHideSelection(this, "Show", jpatchercontroller_showobjects); }
void PatcherComponent::menu_hide() { showOrHideSelection(this, "Hide", jpatchercontroller_hideobjects); }

void PatcherComponent::menu_ignoreclick()
{
    withSelectedBoxes(this, jpatchercontroller_ignoreclick);
}

void PatcherComponent::menu_respondtoclick()
{
    withSelectedBoxes(this, jpatchercontroller_respondtoclick);
}

void PatcherComponent::menu_excludebg()
{
    withSelectedBoxes(this, jpatchercontroller_excludebg);
}

void PatcherComponent::menu_includebg()
{
    withSelectedBoxes(this, jpatchercontroller_includebg);
}

void PatcherComponent::menu_lockbg()
{
    // Toggles a setting of the whole patcher; the selection plays no part.
    object_attr_setlong(patcher, gensym("bglocked"), object_attr_getlong(patcher, gensym("bglocked")) ? 0 : 1);
}

void PatcherComponent::menu_addtopresentation()
{
    withSelectedBoxes(this, jpatchercontroller_addtopresentation);
}

void PatcherComponent::menu_removefrompresentation()
{
    withSelectedBoxes(this, jpatchercontroller_removefrompresentation);
}

void PatcherComponent::setPresentation(bool presentation)
{
    if (view)
        object_attr_setlong(view, gensym("presentation"), presentation ? 1 : 0);
}

namespace {

// Takes the boxes of one layer out of the selection.
void deselectLayer(PatcherComponent *c, bool background)
{
    Selection s;
    selectedBoxes(c, s);
    std::vector<t_atom> keep;
    // A box is kept when its background flag differs from the layer being hidden. The selection is
    // set again only if something dropped out, so hiding a layer with nothing selected in it
    // causes no selection change.
    for (long i = 0; i < s.count; ++i)
        if ((object_attr_getlong(s.at(i), gensym("background")) != 0) != background)
            keep.push_back(s.atoms[i]);
    if (long(keep.size()) != s.count)
        c->setSelectedBoxes(long(keep.size()), keep.data());
}

} // namespace

void PatcherComponent::setBackgroundVisible(bool visible)
{
    if (!backgroundLayer)
        return;
    // Deselecting comes before hiding. Boxes that stayed selected in an invisible layer would
    // still be hit by delete, move or colour commands without the user seeing it.
    // setForegroundVisible follows the same order.
    if (!visible)
        deselectLayer(this, true);
    backgroundLayer->setVisible(visible);
    repaint();
}

void PatcherComponent::setForegroundVisible(bool visible)
{
    if (!foregroundLayer)
        return;
    if (!visible)
        deselectLayer(this, false);
    foregroundLayer->setVisible(visible);
    repaint();
}

void PatcherComponent::menu_hidebackground() { setBackgroundVisible(false); }
void PatcherComponent::menu_showbackground() { setBackgroundVisible(true); }
void PatcherComponent::menu_hideforeground() { setForegroundVisible(false); }
void PatcherComponent::menu_showforeground() { setForegroundVisible(true); }

void PatcherComponent::menu_showbg()
{
    // Flips the current state, unlike menu_showbackground, which sets it. The toggles also ask for
    // a bounds update, which the plain setters do not.
    setBackgroundVisible(!getBackgroundVisible());
    requestBoundsUpdate();
}

void PatcherComponent::menu_showfg()
{
    setForegroundVisible(!getForegroundVisible());
    requestBoundsUpdate();
}

void PatcherComponent::applyConnectionsVisible(bool visible)
{
    if (visible == connectionsVisible)
        return;
    connectionsVisible = visible;
    // Hidden cords must not stay selected, or the cord commands would go on acting on them.
    if (!visible)
        setSelectedLines(0, nullptr);
    // A locked view keeps the cord layer visible whatever the flag says; the flag takes effect on
    // the layer in unlocked views.
    if (linesLayer)
        linesLayer->setVisible(getLocked() || visible);
    // Cords never show in presentation, whatever the flag says.
    const bool presentation = getPresentation();
    for (auto *pc : patchlineComponents)
        if (presentation)
            pc->setVisible(false);
    repaint();
}

void PatcherComponent::menu_hideobjectconnections() { applyConnectionsVisible(false); }
void PatcherComponent::menu_showobjectconnections() { applyConnectionsVisible(true); }

// ---- cords and watchpoints ----

void PatcherComponent::menu_route()
{
    withSelectedLines(this, jpatchercontroller_route);
}

void PatcherComponent::menu_removesegments()
{
    withSelectedLines(this, jpatchercontroller_removesegments);
}

void PatcherComponent::menu_lineenable(bool enable)
{
    withSelectedLines(this, [&](t_object *c, long n, t_atom *a) {
        t_atom v;
        // The attribute is the opposite of the argument: enabling writes 0 to "disabled" and
        // disabling writes 1.
        atom_setlong(&v, enable ? 0 : 1);
        jpatchercontroller_begintransaction_localized(c, "Disable Patch Cord");
        jpatchercontroller_setattr(c, n, a, gensym("disabled"), 1, &v);
        jpatchercontroller_endtransaction(c);
    });
}

void PatcherComponent::menu_addwiretap(long mode)
{
    Selection s;
    selectedLines(this, s);
    if (s.empty())
        return;
    // Mode 0 removes, 1 is a watchpoint, 2 a breakpoint and 3 both, as the name table in
    // modifyWireTaps shows.
    modifyWireTaps(s.count, s.atoms, mode);
    // Tracing is switched on if it was off, but only by a mode that adds something. Removing the
    // watchpoints does not switch it off again.
    if (mode != 0 && !g_kiv_trace)
        trace_enable(1);
}

void PatcherComponent::menu_removewiretap() { menu_addwiretap(0); }

void PatcherComponent::modifyWireTaps(long count, t_atom *cords, long mode)
{
    if (count <= 0 || !cords || !controller)
        return;
    static const char *const names[] = {"Remove Watchpoint", "Add Watchpoint", "Add Breakpoint",
                                        "Add Watchpoint/Breakpoint"};
    // A mode outside 0 to 3 falls back to the first name, so the table is not read out of bounds.
    const char *name = mode >= 0 && mode <= 3 ? names[mode] : names[0];
    t_atom info[2];
    atom_setlong(info, 0);
    atom_setlong(info + 1, mode);
    jpatchercontroller_begintransaction_localized(controller, name);
    jpatchercontroller_setattr(controller, count, cords, gensym("wiretap_info"), 2, info);
    jpatchercontroller_endtransaction(controller);
}

void PatcherComponent::menu_removeallwiretaps()
{
    if (!controller || patchlineComponents.empty())
        return;
    std::vector<t_object *> cords;
    // Goes through the canvas's cord components, not the selection, and passes over any that has
    // no cord object.
    for (auto *pc : patchlineComponents)
        if (pc->getObject())
            cords.push_back(pc->getObject());
    std::vector<t_atom> atoms = atomsOf(cords);
    jpatchercontroller_begintransaction_localized(controller, "Remove All Watchpoints");
    // modifyWireTaps opens and closes a transaction of its own inside this one, so begin and end
    // must stay properly nested. With no cords left it returns before opening its own, and the
    // outer pair still matches.
    modifyWireTaps(long(atoms.size()), atoms.data(), 0);
    jpatchercontroller_endtransaction(controller);
}

void PatcherComponent::menu_disablewiretap()
{
    Selection s;
    selectedLines(this, s);
    if (s.empty() || !controller)
        return;
    jpatchercontroller_begintransaction_localized(controller, "Disable Wiretap");
    // Cord by cord, because each one's own list is read, its flags are zeroed and the rest is
    // written back. modifyWireTaps instead writes the same two atoms to all its cords and so
    // resets the first one too.
    for (long i = 0; i < s.count; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(s.at(i), gensym("wiretap_info"), &ac, &av) == KERNEL_ERR_NONE && ac >= 2 && av) {
            atom_setlong(av + 1, 0);
            jpatchercontroller_setattr(controller, 1, s.atoms + i, gensym("wiretap_info"), ac, av);
        }
        if (av)
            sysmem_freeptr(av);
    }
    jpatchercontroller_endtransaction(controller);
}

// ---- prototypes ----

void PatcherComponent::menu_prototype(t_symbol *name)
{
    Selection s;
    selectedBoxes(this, s);
    if (s.empty() || !view || !controller)
        return;
    jpatchercontroller_begintransaction(controller, "prototype");
    // The view applies the prototype box by box; the surrounding transaction makes it one undo
    // step for the whole selection.
    for (long i = 0; i < s.count; ++i)
        object_method(view, gensym("applyboxprototype"), s.at(i), name);
    jpatchercontroller_endtransaction(controller);
}

void PatcherComponent::menu_saveprototype()
{
    Selection s;
    selectedBoxes(this, s);
    if (s.count == 1 && view)
        object_method(view, gensym("saveboxprototype"), s.at(0));
}

void PatcherComponent::menu_listprototypes(t_object *menu, t_object *command)
{
    Selection s;
    selectedBoxes(this, s);
    if (!s.empty() && view)
        object_method(view, gensym("listboxprototype"), s.at(0), menu, command);
}

// ---- encapsulation ----

namespace {

// port counts from 0. Whether it is an outlet or an inlet depends on which end of the cord the box
// is on.
struct CordEnd {
    t_object *box;
    long port;
};

// The cords of one outside outlet entering the group, or of one outside
// inlet leaving it: the outside end, the inside ends, where it sits.
struct CordGroup {
    // For a group entering the selection, outside is an outlet and inside lists inlets; for a
    // leaving group it is the reverse. A group is created together with its first inside end, so
    // the averages in menu_encapsulate do not divide by zero.
    CordEnd outside{};
    std::vector<CordEnd> inside;
    double x = 0;
    t_symbol *name = nullptr; // the scripting name of its inlet or outlet box
};

// Orders the groups by where they meet the selection and keeps their inlet
// or outlet boxes apart.
void menu_encapsulate_neatify(std::vector<CordGroup> &groups)
{
    // Left-to-right order lets the new ports run in the same order as the cords met the boxes. The
    // stable sort keeps groups with equal x in the order in which they were found.
    std::stable_sort(groups.begin(), groups.end(), [](const CordGroup &a, const CordGroup &b) { return a.x < b.x; });
    // Sets each group at least 40 to the right of the one before, enough for the port boxes, which
    // are 30 wide. Positions 10, 20 and 100 become 10, 50 and 100.
    for (size_t i = 1; i < groups.size(); ++i)
        groups[i].x = std::max(groups[i].x, groups[i - 1].x + 40);
}

double portX(t_object *box, long port, bool outlet, t_symbol *rectname)
{
    const t_rect r = rectOf(box, rectname);
    const long n = outlet ? jbox_numoutlets(box) : jbox_numinlets(box);
    // One port or none sits at the left edge. The test also keeps the division below from having a
    // zero divisor.
    if (n <= 1)
        return r.x;
    // Spreads the ports evenly. For a box at x = 100, 75 wide with three ports, they come out at
    // 100, 130 and 160.
    return r.x + (r.width - 15) * double(port) / double(n - 1);
}

t_symbol *uniqueName(const char *base, std::set<t_symbol *> &taken)
{
    for (int i = 1;; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%s-%d", base, i);
        t_symbol *s = gensym(text);
        // The insert both tests and reserves the name, so two calls with the same base give base-1
        // and then base-2. Numbers already taken are skipped.
        if (taken.insert(s).second)
            return s;
    }
}

} // namespace

void PatcherComponent::menu_encapsulate()
{
    Selection s;
    selectedBoxes(this, s);
    if (s.empty() || !controller)
        return;
    std::vector<t_object *> boxes;
    for (long i = 0; i < s.count; ++i)
        boxes.push_back(s.at(i));
    const std::unordered_set<t_object *> inside(boxes.begin(), boxes.end());
    // Uses the patching layout even when the canvas shows presentation, since the new box and its
    // port boxes are placed by patching_rect.
    t_symbol *rectname = gensym("patching_rect");
    const t_rect span = spanOf(boxes, rectname);

    std::vector<CordGroup> entering, leaving;
    // The maps hold positions in the vectors rather than pointers, because push_back can move the
    // groups. The key is the outside end, so one outlet feeding three selected boxes makes one
    // group with three inside ends, and so a single inlet.
    std::map<std::pair<t_object *, long>, size_t> enteringBy, leavingBy;
    for (t_object *l : allLines(patcher)) {
        t_object *b1 = jpatchline_get_box1(l), *b2 = jpatchline_get_box2(l);
        const long outlet = long(jpatchline_get_outletnum(l)), inlet = long(jpatchline_get_inletnum(l));
        const bool in1 = inside.count(b1) != 0, in2 = inside.count(b2) != 0;
        // A cord with both ends inside is not grouped, since it travels with the copied boxes. One
        // with both ends outside is left alone.
        if (!in1 && in2) {
            auto [it, made] = enteringBy.try_emplace({b1, outlet}, entering.size());
            if (made)
                entering.push_back(CordGroup{{b1, outlet}, {}, 0, nullptr});
            entering[it->second].inside.push_back({b2, inlet});
        } else if (in1 && !in2) {
            auto [it, made] = leavingBy.try_emplace({b2, inlet}, leaving.size());
            if (made)
                leaving.push_back(CordGroup{{b2, inlet}, {}, 0, nullptr});
            leaving[it->second].inside.push_back({b1, outlet});
        }
    }
    for (CordGroup &g : entering) {
        double sum = 0;
        for (const CordEnd &e : g.inside)
            sum += portX(e.box, e.port, false, rectname);
        // The group sits at the mean of its inside ports: ends at 100 and 160 put its inlet box
        // around 130.
        g.x = sum / double(g.inside.size());
    }
    for (CordGroup &g : leaving) {
        double sum = 0;
        for (const CordEnd &e : g.inside)
            sum += portX(e.box, e.port, true, rectname);
        g.x = sum / double(g.inside.size());
    }
    menu_encapsulate_neatify(entering);
    menu_encapsulate_neatify(leaving);

    // The inside: the copied boxes and their own cords, then an inlet or
    // outlet box for each group, wired by the boxes' ids.
    t_dictionary *copy = nullptr;
    // Copying changes nothing in the patcher, so if it fails the command can simply stop.
    jpatchercontroller_copytodictionary(controller, s.count, s.atoms, &copy);
    if (!copy)
        return;
    std::set<t_symbol *> taken;
    for (t_object *b : boxes) {
        // Names and ids go into one set. Ids matter as much as names here, because the new cords
        // are wired by id and a port box sharing an id with a copied box would make a cord
        // ambiguous.
        if (t_symbol *v = jbox_get_varname(b))
            taken.insert(v);
        taken.insert(object_attr_getsym(b, gensym("id")));
    }
    std::vector<t_atom> boxElements, lineElements;
    cloneElements(copy, "boxes", boxElements);
    cloneElements(copy, "lines", lineElements);
    object_free(copy);
    const double inset = object_attr_getfloat(patcher, gensym("inletinset"));
    auto addPort = [&](CordGroup &g, bool inlet) {
        g.name = uniqueName(inlet ? "encapsulated-inlet" : "encapsulated-outlet", taken);
        t_symbol *id = uniqueName(inlet ? "encapsulated-in" : "encapsulated-out", taken);
        // Inlets go 60 above the boxes' top and, being 30 high, leave a gap of 30; outlets start
        // 60 below the bottom edge.
        const double y = inlet ? span.y - 60 : span.y + span.height + 60;
        t_dictionary *box = dictionary_sprintf("@kivclass %s @patching_rect %.6f %.6f 30 30", inlet ? "inlet" : "outlet",
                                               g.x - inset, y);
        if (!box)
            return;
        dictionary_appendsym(box, gensym("id"), id);
        dictionary_appendsym(box, gensym("varname"), g.name);
        t_atom a;
        atom_setobj(&a, boxElement(box));
        boxElements.push_back(a);
        for (const CordEnd &e : g.inside) {
            t_symbol *other = object_attr_getsym(e.box, gensym("id"));
            // The port box has one connection on the inside, number 0. An inlet is the source of
            // its cords and an outlet their destination, so the two ends swap places.
            atom_setobj(&a, inlet ? lineElement(id, 0, other, e.port) : lineElement(other, e.port, id, 0));
            lineElements.push_back(a);
        }
    };
    for (CordGroup &g : entering)
        addPort(g, true);
    for (CordGroup &g : leaving)
        addPort(g, false);

    t_dictionary *sub = dictionary_sprintf("@visible 0 @locked 0");
    // The holder takes the top-left corner of the selection. Its width follows the selection but
    // does not go below 30.
    t_dictionary *pbox = dictionary_sprintf("@kivclass newobj @text p @patching_rect %.6f %.6f %.6f %.6f", span.x,
                                            span.y, std::max(span.width, 30.0), 22.0);
    // No dictionary holds the elements yet, so they are freed one by one. The patcher has not been
    // touched at this point and no transaction is open, so returning leaves it as it was.
    if (!sub || !pbox) {
        for (t_atom &a : boxElements)
            object_free(atom_getobj(&a));
        for (t_atom &a : lineElements)
            object_free(atom_getobj(&a));
        if (sub)
            object_free(sub);
        if (pbox)
            object_free(pbox);
        return;
    }
    dictionary_appendatoms(sub, gensym("boxes"), long(boxElements.size()), boxElements.data());
    dictionary_appendatoms(sub, gensym("lines"), long(lineElements.size()), lineElements.data());
    // From here pbox carries sub, and sub carries the elements, so the code below frees none of
    // them separately.
    dictionary_appenddictionary(pbox, gensym("patcher"), &sub->d_obj);

    // Both guards last to the end of the method, so the creation, the removal and the close of the
    // transaction all run without fades and for this view.
    NoBoxFades noFades;
    ViewSet set(controller, view);
    jpatchercontroller_begintransaction(controller, "encapsulate");
    t_object *made = jpatchercontroller_createobject(controller, pbox, 0);
    t_object *inner = made ? jbox_get_object(made) : nullptr;
    if (made && inner) {
        // Port numbers are asked of the finished inner patcher instead of being taken from the
        // order of the groups. The unique name given to each port box is what finds it again. A
        // port that is missing or has no index gets no cord.
        for (const CordGroup &g : entering)
            if (t_object *port = jpatcher_getnamedbox(inner, g.name); port && inOutIndex(port) >= 0)
                jpatchercontroller_connectobjects(controller, g.outside.box, g.outside.port, made, inOutIndex(port));
        for (const CordGroup &g : leaving)
            if (t_object *port = jpatcher_getnamedbox(inner, g.name); port && inOutIndex(port) >= 0)
                jpatchercontroller_connectobjects(controller, made, inOutIndex(port), g.outside.box, g.outside.port);
        // The originals go only after the new box is made and wired. If the creation fails this
        // block is skipped and they stay in place.
        jpatchercontroller_removeobjects(controller, s.count, s.atoms);
        t_atom a;
        atom_setobj(&a, made);
        jpatchercontroller_bringtofront(controller, 1, &a);
        setSelectedBoxes(1, &a);
    }
    jpatchercontroller_endtransaction(controller);
}

void PatcherComponent::menu_deencapsulate()
{
    Selection s;
    selectedBoxes(this, s);
    if (s.empty() || !controller)
        return;
    // The holders are collected first because pasting changes the selection as the loop runs.
    // Selected boxes that hold no patcher are left alone.
    std::vector<t_object *> holders;
    for (long i = 0; i < s.count; ++i) {
        t_object *o = jbox_get_object(s.at(i));
        if (o && object_classname(o) == gensym("jpatcher"))
            holders.push_back(s.at(i));
    }
    if (holders.empty())
        return;
    NoBoxFades noFades;
    ViewSet set(controller, view);
    jpatchercontroller_begintransaction(controller, "deencapsulate");
    std::vector<t_object *> pastedAll;
    for (t_object *holder : holders) {
        t_object *sub = jbox_get_object(holder);
        // The holder's outside cords: inlet number to sources, outlet
        // number to destinations.
        std::vector<std::pair<long, CordEnd>> sources, destinations;
        // The cords have to be read now: the holder is removed further down, and its cords cannot
        // be looked up after that.
        for (t_object *l : allLines(patcher)) {
            if (jpatchline_get_box2(l) == holder)
                sources.push_back({long(jpatchline_get_inletnum(l)),
                                   {jpatchline_get_box1(l), long(jpatchline_get_outletnum(l))}});
            else if (jpatchline_get_box1(l) == holder)
                destinations.push_back({long(jpatchline_get_outletnum(l)),
                                        {jpatchline_get_box2(l), long(jpatchline_get_inletnum(l))}});
        }
        std::vector<t_object *> contents = allBoxes(sub);
        // An empty patcher has nothing to paste and no ports to join, so its box is simply
        // removed.
        if (contents.empty()) {
            t_atom a;
            atom_setobj(&a, holder);
            jpatchercontroller_removeobjects(controller, 1, &a);
            continue;
        }
        // The inlet and outlet boxes get names no box of the parent has,
        // so that their pasted copies are found again; the inside keeps its
        // own names.
        std::set<t_symbol *> taken;
        for (t_object *b : allBoxes(patcher))
            if (t_symbol *v = jbox_get_varname(b))
                taken.insert(v);
        for (t_object *b : contents)
            if (t_symbol *v = jbox_get_varname(b))
                taken.insert(v);
        struct Port {
            // name is the temporary name the pasted copy is found by, saved is the one the box had
            // before, and index is the port number on the holder, counted from 0.
            t_symbol *name;
            t_symbol *saved;
            bool inlet;
            long index;
        };
        std::vector<std::pair<t_object *, Port>> ports;
        for (t_object *b : contents) {
            t_symbol *k = jbox_get_kivclass(b);
            const bool inlet = k == gensym("inlet"), outlet = k == gensym("outlet");
            if (!inlet && !outlet)
                continue;
            Port p{uniqueName(inlet ? "deencapsulated-inlet" : "deencapsulated-outlet", taken), jbox_get_varname(b),
                   inlet, inOutIndex(b)};
            // Renames the live box, so it has to come before the copy to a dictionary below; only
            // then does the pasted box carry the unique name.
            jbox_set_varname(b, p.name);
            ports.push_back({b, p});
        }
        std::vector<t_atom> contentAtoms = atomsOf(contents);
        const t_rect inner = spanOf(contents, gensym("patching_rect"));
        const t_rect at = rectOf(holder, gensym("patching_rect"));
        object_attr_setlong(sub, gensym("save_frozen_text"), 1);
        t_dictionary *d = nullptr;
        // The contents belong to the inner patcher, so that patcher's controller does the copying,
        // not the canvas's own.
        if (t_object *subController = jpatcher_get_controller(sub))
            jpatchercontroller_copytodictionary(subController, long(contentAtoms.size()), contentAtoms.data(), &d);
        // Has to happen before the holder is removed, while the boxes in ports are still there to
        // be renamed.
        for (auto &[b, p] : ports)
            jbox_set_varname(b, p.saved ? p.saved : gensym(""));
        t_atom h;
        atom_setobj(&h, holder);
        jpatchercontroller_removeobjects(controller, 1, &h);
        if (!d)
            continue;

        // Pasted moved by the holder's place minus where the contents sat.
        const long savedOffset = jpatchercontroller_disableoffset(controller, 1);
        // With the holder at (200, 100) and the contents starting at (50, 40), the offset is (150,
        // 60), and the top-left corner of the contents lands where the holder was.
        jpatcher_setoffset(patcher, at.x - inner.x, at.y - inner.y);
        jpatchercontroller_pastefromdictionary(controller, d, NEWBOX_SELECT);
        jpatcher_setoffset(patcher, 0, 0);
        jpatchercontroller_disableoffset(controller, savedOffset);
        object_free(d);

        std::vector<t_atom> removePorts;
        // Only p is used from here on: b pointed into the patcher that went with the holder.
        for (auto &[b, p] : ports) {
            t_object *pasted = jpatcher_getnamedbox(patcher, p.name);
            if (!pasted)
                continue;
            for (t_object *l : allLines(patcher)) {
                if (p.inlet && jpatchline_get_box1(l) == pasted) {
                    // Joins each source of this inlet to each box the inlet fed. Two sources and
                    // three inner destinations give six direct cords.
                    for (auto &[index, src] : sources)
                        if (index == p.index)
                            jpatchercontroller_connectobjects(controller, src.box, src.port, jpatchline_get_box2(l),
                                                              long(jpatchline_get_inletnum(l)));
                } else if (!p.inlet && jpatchline_get_box2(l) == pasted) {
                    for (auto &[index, dst] : destinations)
                        if (index == p.index)
                            jpatchercontroller_connectobjects(controller, jpatchline_get_box1(l),
                                                              long(jpatchline_get_outletnum(l)), dst.box, dst.port);
                }
            }
            t_atom a;
            atom_setobj(&a, pasted);
            // The port boxes are removed only after all ports are handled. With an inlet wired
            // straight to an outlet, the first of the two to be handled makes a cord that still
            // ends at the other; the next pass reads the cords afresh and joins it to the outside.
            // Removing a port early would lose that cord.
            removePorts.push_back(a);
        }
        if (!removePorts.empty())
            jpatchercontroller_removeobjects(controller, long(removePorts.size()), removePorts.data());
    }
    jpatchercontroller_endtransaction(controller);
}

// ---- fonts ----

void PatcherComponent::menu_showfontpanel()
{
    t_object *panel = fontpanel_getinstance();
    if (!panel)
        return;
    Selection s;
    selectedBoxes(this, s);
    std::vector<t_atom> targets(s.atoms, s.atoms + std::max(0L, s.count));
    // With nothing selected the panel works on the box being edited, and failing that on the
    // patcher itself, so it has a target in every case.
    if (targets.empty()) {
        t_atom a;
        if (BoxComponent *edit = getCurrentEditBox())
            atom_setobj(&a, edit->getBox());
        else
            atom_setobj(&a, patcher);
        targets.push_back(a);
    }
    t_atom v;
    atom_setobj(&v, view);
    // The view goes last, after the targets, so the message carries at least two atoms.
    targets.push_back(v);
    object_method_typed(panel, gensym("set"), long(targets.size()), targets.data(), nullptr);
    object_method(panel, gensym("show"));
}

void PatcherComponent::menu_hidefontpanel()
{
    if (t_object *panel = fontpanel_getinstance())
        object_method(panel, gensym("hide"));
}

} // namespace kiv
