// The preset box: a grid of bubbles, one per slot. Click recalls a stored
// slot, shift-click stores, shift-option-click clears; numbers do the same
// by message. What a slot holds lives in preset_storage.cpp.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/kernel/objsys_internal.h"
#include "internals/preset_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;
using namespace kiv::preset;


namespace {

// Registers the box class, turns pointer positions into slot numbers and paints the grid. The
// layout arithmetic sits in jpreset_grid, jpreset_slotorigin and jpreset_pt2slot, which work on
// plain numbers, so clicks and painting agree as long as they are given the same size and
// geometry. Slots are numbered from 1, row by row, and 0 in current, clicked or hovered means
// none. The mouse handlers change those fields, and painting reads them back, mostly through
// jpreset_getstate. jpreset_initclass has to run first, since asPreset answers null until the
// class exists.
t_class *s_preset = nullptr;

// Bits tested in the mods mask that preset_mousedown receives.
enum { kShift = 2, kOption = 8 };

symbol *S(const char *s) { return gensym(s); }

// Guards the public functions, which accept any t_object: only an object of exactly this class is
// cast, and null or a foreign object gives null. The cast relies on b.b_ob lying at the very start
// of t_jpreset.
t_jpreset *asPreset(t_object *x)
{
    return x && s_preset && object_class(x) == s_preset ? reinterpret_cast<t_jpreset *>(x) : nullptr;
}

void boxSize(t_jpreset *x, t_object *view, double *w, double *h)
{
    // The patching rectangle is the starting value and stands when there is no view; a view can
    // show the box at another size.
    t_rect r = x->b.patching_rect;
    if (view)
        jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    *w = r.width;
    *h = r.height;
}

void gridOf(t_jpreset *x, double w, double h, long *cols, long *rows)
{
    jpreset_grid(w, h, long(x->bubblesize), long(x->spacing), long(x->margin), cols, rows);
}

// Uses the same box size and geometry fields as the painting does, so a click lands on the bubble
// drawn under it.
t_atom_long slotAtPoint(t_jpreset *x, t_object *view, t_pt pt)
{
    double w, h;
    boxSize(x, view, &w, &h);
    return jpreset_pt2slot(w, h, long(x->bubblesize), long(x->spacing), long(x->margin), pt.x, pt.y);
}

// ---- messages ----

void preset_int_m(t_jpreset *x, t_atom_long n)
{
    // While busy is set the number is only passed on: no slot is checked and no recall is started
    // from inside another operation.
    if (x->busy) {
        outlet_int(x->recallout, n);
        return;
    }
    long st = jpreset_getstate(&x->b.b_ob, n);
    // State 3 is an empty slot, so asking for one neither recalls nor outputs anything.
    if (n < 1 || st > 2)
        return;
    jpreset_execute(&x->b.b_ob, n);
    outlet_int(x->recallout, n);
}

// Truncates toward zero: 2.9 recalls slot 2, and 0.7 becomes 0, which is not a slot number.
void preset_float_m(t_jpreset *x, double f) { preset_int_m(x, t_atom_long(std::trunc(f))); }

void preset_bang_m(t_jpreset *x)
{
    // Recalls the current slot again, if there is one, without sending its number from recallout
    // here.
    if (x->current)
        jpreset_execute(&x->b.b_ob, x->current);
}

// The list's contents are ignored; it acts as a bang.
void preset_list_m(t_jpreset *x, symbol *, long, t_atom *) { preset_bang_m(x); }
void preset_store_m(t_jpreset *x, t_atom_long n) { jpreset_store(&x->b.b_ob, n); }
void preset_clear_m(t_jpreset *x, t_atom_long n) { jpreset_clear(&x->b.b_ob, n); }
// The slot number -1 stands for all slots.
void preset_clearall_m(t_jpreset *x) { jpreset_clear(&x->b.b_ob, -1); }
void preset_read_m(t_jpreset *x, symbol *, long ac, t_atom *av) { doRead(x, ac, av); }
void preset_write_m(t_jpreset *x, symbol *, long ac, t_atom *av) { doWrite(x, ac, av); }

void preset_name_m(t_jpreset *x, symbol *, long ac, t_atom *av)
{
    // A missing or non-symbol argument resets the name to the empty symbol, not to null.
    x->name = ac > 0 && av[0].a_type == A_SYM ? av[0].a_w.w_sym : S("");
}

void preset_loadbang_m(t_jpreset *x) { jpreset_loadbang(&x->b.b_ob); }
void preset_jsave_m(t_jpreset *x, t_dictionary *d) { jpreset_jsave(&x->b.b_ob, d); }
void preset_notify_m(t_jpreset *x, symbol *s, symbol *msg, void *sender, void *data)
{
    notify(x, s, msg, sender, data);
}

void preset_assist(t_jpreset *, void *, long kind, long index, char *dst)
{
    if (!dst)
        return;
    if (kind == 1) {
        sprintf_tr(dst, "Store or Recall Presets");
        return;
    }
    // Ordered by outlet index from the left, which is the reverse of the order in which preset_new
    // creates the outlets.
    static const char *const outs[] = {"Connect to Objects to Include in a Preset", "Preset Number When Recalled",
                                       "Connect to Objects to Exclude From a Preset", "Preset Number When Stored"};
    if (index >= 0 && index < 4)
        sprintf_tr(dst, "%s", outs[index]);
}

// A legacy box's arguments: its rectangle, and the older bubble geometry.
kernel_err preset_stdargs(t_dictionary *d, symbol *, long argc, t_atom *argv)
{
    if (!d)
        return KERNEL_ERR_GENERIC;
    dictionary_appendatoms(d, S("patching_rect"), argc, argv);
    // These three differ from the class defaults of 9, 3 and 3: the cell is 8 + 2 = 10 wide
    // instead of 12, so a legacy box fits a different number of slots in the same rectangle.
    dictionary_appendlong(d, S("bubblesize"), 8);
    dictionary_appendlong(d, S("margin"), 4);
    dictionary_appendlong(d, S("spacing"), 2);
    return KERNEL_ERR_NONE;
}

void preset_getdrawparams(t_jpreset *x, t_object *, t_jboxdrawparams *p)
{
    if (!p)
        return;
    p->d_cornersize2 = 8;
    p->d_borderthickness = 2;
    p->d_bordercolor = x->bordercolor;
    p->d_boxfillcolor = x->bgcolor;
}

// ---- mouse ----

void preset_mousedown(t_jpreset *x, t_object *view, t_pt pt, long mods)
{
    t_atom_long n = slotAtPoint(x, view, pt);
    // Cleared before any state is asked for, so that a mark left by an earlier press cannot make
    // jpreset_getstate answer 0 for this slot.
    x->storing = 0;
    x->clicked = 0;
    // Both modifiers have to be tested before shift alone, or a clear would be taken as a store.
    if ((mods & kShift) && (mods & kOption)) {
        jpreset_clear(&x->b.b_ob, n);
    } else if (mods & kShift) {
        // Storing waits for the mouse button to come up. Until then clicked and storing together
        // make even an empty slot report state 0, so it is painted in the clicked colours.
        x->clicked = n;
        x->storing = 1;
        redraw(x);
    } else if (jpreset_getstate(&x->b.b_ob, n) <= 2) {
        jpreset_execute(&x->b.b_ob, n);
        outlet_int(x->recallout, n);
        x->clicked = n;
    }
}

void preset_mouseup(t_jpreset *x, t_object *, t_pt, long)
{
    // The release point is not looked at: the slot pressed is the one stored, even if the pointer
    // has moved off it. A plain click has storing at 0 and only loses its highlight below.
    if (x->storing && x->clicked) {
        jpreset_store(&x->b.b_ob, x->clicked);
        outlet_int(x->storedout, x->clicked);
        x->storing = 0;
    }
    if (x->clicked) {
        x->clicked = 0;
        redraw(x);
    }
}

void preset_mousemove(t_jpreset *x, t_object *view, t_pt pt, long)
{
    t_atom_long n = slotAtPoint(x, view, pt);
    // Redraws only when the pointer enters another slot, not on every movement inside one.
    if (n != x->hovered) {
        x->hovered = n;
        redraw(x);
    }
}

void preset_mouseleave(t_jpreset *x, t_object *, t_pt, long)
{
    if (x->hovered) {
        x->hovered = 0;
        redraw(x);
    }
}

// Takes mousedrag and mouseenter, so dragging changes neither the pressed nor the hovered slot.
void preset_mouseignore(t_jpreset *, t_object *, t_pt, long) {}

// The view's drawing context while it paints comes from the canvas
// subsystem's views; until they exist there is nothing to draw into.
void preset_paint(t_jpreset *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    double w, h;
    boxSize(x, view, &w, &h);
    jpreset_paintto(&x->b.b_ob, g, w, h);
}

// ---- class ----

void *preset_new(symbol *, long argc, t_atom *argv)
{
    // Creation arguments have to arrive as a dictionary; without one no box is made.
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_preset)
        return nullptr;
    auto *x = static_cast<t_jpreset *>(object_alloc(s_preset));
    if (!x)
        return nullptr;
    // Both pointers are null before the first failure exit, because object_free leads to
    // preset_free, which examines watched and hands the object to freeSlots.
    x->slots = nullptr;
    x->watched = nullptr;
    if (jbox_new(&x->b, 0x1004F, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    // The nothrow form turns a failed allocation into a null that is tested below, so no exception
    // leaves this function from here.
    x->slots = new (std::nothrow) std::vector<t_preobj *>();
    x->watched = new (std::nothrow) std::unordered_map<t_object *, long>();
    if (!x->slots || !x->watched) {
        object_free(x);
        return nullptr;
    }
    // Outlets are created from right to left: storedout ends up rightmost at index 3 and
    // includeout leftmost at index 0. Changing this order would break existing patch cords and the
    // texts in preset_assist.
    x->storedout = intout(x);
    x->excludeout = outlet_new(x, "preset");
    x->recallout = intout(x);
    x->includeout = outlet_new(x, "preset");
    x->current = x->clicked = x->hovered = 0;
    x->busy = x->storing = x->convertpending = x->reformatpending = 0;
    x->writeslot = 0;
    x->name = S("");
    x->storage = nullptr;
    x->storagebox = nullptr;
    x->storagename = nullptr;
    x->pattrstorage = S("");
    adoptLegacy(x);
    // Runs after the fields have their starting values, so what the dictionary sets is not
    // overwritten by them.
    attr_dictionary_process(x, d);
    // Reset a second time, so that the box starts with nothing current, pressed or hovered
    // whatever the two steps above left behind.
    x->current = x->clicked = x->hovered = 0;
    x->storing = x->busy = 0;
    jbox_ready(&x->b);
    return x;
}

void preset_free(t_jpreset *x)
{
    // Storage is detached while the rest of the box is still whole. The watched map has to outlive
    // unwatchAll, and the box itself goes last. After a failed creation watched may be null, hence
    // the test.
    if (x->storage)
        detachStorage(x);
    if (x->watched) {
        unwatchAll(x);
        delete x->watched;
        x->watched = nullptr;
    }
    freeSlots(x);
    jbox_free(&x->b);
}

void addAttr(t_class *c, t_object *attr) { class_addattr(c, attr); }

// The value is given as text and parsed according to type, which is why numbers appear as strings
// in the calls below.
void aa(t_class *c, const char *attr, const char *which, const char *type, const char *value)
{
    class_attr_addattr_parse(c, attr, which, S(type), 0, value);
}

// A null label or category is left out, and paint and save are added only when their flags are
// true.
void describe(t_class *c, const char *attr, const char *label, const char *category, bool paint, bool save)
{
    if (label)
        aa(c, attr, "label", "symbol", label);
    if (category)
        aa(c, attr, "category", "symbol", category);
    if (paint)
        aa(c, attr, "paint", "long", "1");
    if (save)
        aa(c, attr, "save", "long", "1");
}

// One row of the colour table: def is the default as four numbers in text, style the named colour
// it is tied to, and offset the place of the colour in t_jpreset.
struct ColourAttr {
    const char *name, *def, *label, *style;
    size_t offset;
};

} // namespace

namespace kiv::preset {

t_class *presetClass() { return s_preset; }

void redraw(t_jpreset *x)
{
    // A box that is not in a patcher yet has nothing to repaint, so setters may call this during
    // creation.
    if (x && x->b.patcher)
        jbox_redraw(&x->b);
}

} // namespace kiv::preset

extern "C" {

void jpreset_initclass(void)
{
    // Stands before the guard, so it runs on every call of this function and has to tolerate
    // repetition.
    makeStorageClasses();
    if (s_preset)
        return;
    t_class *c = class_new("preset", as_method(preset_new), as_method(preset_free), sizeof(t_jpreset), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    // Asks for creation arguments as a dictionary, the form preset_new insists on.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_FONTATTR);
    aa(c, "patching_rect", "default", "float64", "0. 0. 100. 40.");
    aa(c, "fontname", "default", "symbol", "Arial");
    aa(c, "fontsize", "default", "float64", "11.");
    aa(c, "fontface", "default", "long", "1");

    symbol *chr = S("char"), *lng = S("long"), *f64 = S("float64"), *sy = S("symbol"), *at = S("atom");
    addAttr(c, attr_offset_new("embed", chr, 0, nullptr, nullptr, offsetof(t_jpreset, embed)));
    aa(c, "embed", "style", "symbol", "onoff");
    aa(c, "embed", "basic", "long", "1");
    aa(c, "embed", "default", "char", "1");
    describe(c, "embed", "Save Preset in Patcher", "Behavior", false, true);
    addAttr(c, attr_offset_new("showtrack", chr, 0, nullptr, nullptr, offsetof(t_jpreset, showtrack)));
    aa(c, "showtrack", "style", "symbol", "onoff");
    aa(c, "showtrack", "default", "char", "1");
    describe(c, "showtrack", "Show Preset Number", "Appearance", false, true);

    struct IntAttr {
        const char *name, *def, *label;
        double min;
        size_t offset;
    } ints[] = {{"bubblesize", "9", "Bubble Size", 2, offsetof(t_jpreset, bubblesize)},
                {"margin", "3", "Margin", 0, offsetof(t_jpreset, margin)},
                {"spacing", "3", "Bubble Spacing", 0, offsetof(t_jpreset, spacing)}};
    for (const IntAttr &ia : ints) {
        t_object *a = attr_offset_new(ia.name, lng, 0, nullptr, nullptr, long(ia.offset));
        // An attribute that cannot be created is skipped, and the class is still registered with
        // the others.
        if (!a)
            continue;
        attr_addfilterset_clip(a, 1, 0, ia.min, 0);
        addAttr(c, a);
        aa(c, ia.name, "default", "long", ia.def);
        describe(c, ia.name, ia.label, "Appearance", true, true);
    }

    const ColourAttr colours[] = {
        {"bgcolor", ".94 .94 .94 1.", "Background Color", "surface_bg", offsetof(t_jpreset, bgcolor)},
        {"bordercolor", "0.5 0.5 0.5 1.", "Border Color", "control_bg", offsetof(t_jpreset, bordercolor)},
        {"textcolor", "0.5 0.5 0.5 1.", "Text Color", "control_text_bg", offsetof(t_jpreset, textcolor)},
        {"circlecolor", "0.2 0.2 0.2 0.8", "Circle Color", "surface_bg", offsetof(t_jpreset, circlecolor)},
        {"emptycolor", ".83 .83 .83 1.", "Empty Preset Location Color", "control_bg", offsetof(t_jpreset, emptycolor)},
        {"stored1", ".8 .8 .8 1.", "Stored Preset Color 1", "contrast_frame", offsetof(t_jpreset, stored1)},
        {"stored2", ".41 .41 .41 1.", "Stored Preset Color 2", "contrast_frame", offsetof(t_jpreset, stored2)},
        {"active1", ".79 .83 1. 1.", "Active Preset Color 1", "control_selection", offsetof(t_jpreset, active1)},
        {"active2", ".55 .568 .82 1.", "Active Preset Color 2", "control_selection", offsetof(t_jpreset, active2)},
        {"clicked1", ".68 .937 .658 1.", "Clicked Preset Color 1", "value_bar", offsetof(t_jpreset, clicked1)},
        {"clicked2", ".576 .733 .514 1.", "Clicked Preset Color 2", "value_bar", offsetof(t_jpreset, clicked2)},
    };
    for (const ColourAttr &ca : colours) {
        // Four doubles starting at one offset, filling the red, green, blue and alpha of one
        // colour field.
        t_object *a = attr_offset_array_new(ca.name, f64, 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                            long(ca.offset));
        if (!a)
            continue;
        addAttr(c, a);
        aa(c, ca.name, "style", "symbol", "rgba");
        // A default the object defaults may change (the class prototype
        // starts the box from it); a host's colour scheme sets it through
        // the named colour in ca.style.
        aa(c, ca.name, "defaultname", "float64", ca.def);
        describe(c, ca.name, ca.label, "Color", true, true);
        class_parameter_register_default_color(c, gensym(ca.name), gensym(ca.style));
    }
    aa(c, "bgcolor", "basic", "long", "1");

    // This attribute and preset_data have no field offset: setting them calls a function, which
    // does the work.
    t_object *ps = attribute_new("pattrstorage", sy, 0, nullptr, as_method(setPattrstorage));
    if (ps) {
        addAttr(c, ps);
        aa(c, "pattrstorage", "label", "symbol", "pattrstorage");
    }
    t_object *pd = attribute_new("preset_data", at, 0, nullptr, as_method(setPresetData));
    if (pd) {
        addAttr(c, pd);
        aa(c, "preset_data", "invisible", "long", "1");
    }

    class_addmethod(c, as_method(preset_int_m), "int", A_LONG, 0);
    class_addmethod(c, as_method(preset_float_m), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(preset_bang_m), "bang", 0);
    class_addmethod(c, as_method(preset_list_m), "list", A_GIMME, 0);
    class_addmethod(c, as_method(preset_store_m), "store", A_LONG, 0);
    class_addmethod(c, as_method(preset_clear_m), "clear", A_LONG, 0);
    class_addmethod(c, as_method(preset_clearall_m), "clearall", 0);
    class_addmethod(c, as_method(preset_read_m), "read", A_GIMME, 0);
    class_addmethod(c, as_method(preset_write_m), "write", A_GIMME, 0);
    class_addmethod(c, as_method(preset_name_m), "name", A_GIMME, 0);
    // A_CANT keeps the methods from here on out of reach of typed messages; the application calls
    // them directly with untyped arguments.
    class_addmethod(c, as_method(preset_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(preset_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(preset_mouseignore), "mousedrag", A_CANT, 0);
    class_addmethod(c, as_method(preset_mouseignore), "mouseenter", A_CANT, 0);
    class_addmethod(c, as_method(preset_mouseup), "mouseup", A_CANT, 0);
    class_addmethod(c, as_method(preset_mousemove), "mousemove", A_CANT, 0);
    class_addmethod(c, as_method(preset_mouseleave), "mouseleave", A_CANT, 0);
    class_addmethod(c, as_method(preset_getdrawparams), "getdrawparams", A_CANT, 0);
    class_addmethod(c, as_method(preset_notify_m), "notify", A_CANT, 0);
    class_addmethod(c, as_method(preset_jsave_m), "jsave", A_CANT, 0);
    class_addmethod(c, as_method(preset_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(preset_loadbang_m), "loadbang", A_CANT, 0);
    class_addmethod(c, as_method(preset_stdargs), "stdargs", A_CANT, 0);
    class_register(S("box"), c);
    // Set last, so asPreset recognises boxes only once the class is complete, and a failed
    // class_new can be tried again.
    s_preset = c;
    // Preset files are JSON dictionaries named by their suffix.
    fileformat_add(S(".kivpresets"), S("JSON"), 0, S("Kiv presets"), S(""));
    gensym(";");
    gensym("slot_modified");
    gensym("<invalid>");
}

// Gives 0 for pressed, 1 for current, 2 for stored and 3 for empty or not a preset box. Callers
// treat 2 or less as filled, and jpreset_paintto uses 0 to 2 as an array index, so the numbering
// must stay as it is.
long jpreset_getstate(t_object *xo, t_atom_long n)
{
    t_jpreset *x = asPreset(xo);
    if (!x)
        return 3;
    t_preobj *s = slotAt(x, n);
    if (s && s->stored) {
        // Pressed is tested before current, so pressing the current slot shows the clicked
        // colours.
        if (n == x->clicked)
            return 0;
        return n == x->current ? 1 : 2;
    }
    // An empty slot reports 0 only while a shift-click on it is waiting for release.
    return (x->storing && n == x->clicked) ? 0 : 3;
}

long jpreset_getslotcount(t_object *xo)
{
    t_jpreset *x = asPreset(xo);
    return x && x->slots ? long(x->slots->size()) : 0;
}

long jpreset_isstored(t_object *xo, t_atom_long n)
{
    t_jpreset *x = asPreset(xo);
    t_preobj *s = x ? slotAt(x, n) : nullptr;
    return s && s->stored;
}

t_atom_long jpreset_getcurrent(t_object *xo)
{
    t_jpreset *x = asPreset(xo);
    return x ? x->current : 0;
}

// Counts whole cells after taking off one margin, each cell being a bubble plus its spacing. A 100
// by 40 box with sizes 9, 3 and 3 has cells of 12: 97 / 12 gives 8 columns and 37 / 12 gives 3
// rows, so 24 slots.
void jpreset_grid(double w, double h, long bubblesize, long spacing, long margin, long *columns, long *rows)
{
    long cell = bubblesize + spacing;
    long c = 0, r = 0;
    if (cell > 0) {
        c = long((w - double(margin)) / double(cell));
        r = long((h - double(margin)) / double(cell));
    }
    // A box too small in one direction has no slots at all, so both counts become 0 together.
    if (c <= 0 || r <= 0)
        c = r = 0;
    if (columns)
        *columns = c;
    if (rows)
        *rows = r;
}

// Turns a slot number, counted from 1, into the top left corner of its bubble. With 8 columns,
// cells of 12 and a margin of 3, slot 10 is in column 1 and row 1, both counted from 0, so its
// corner is at 15, 15. Zero columns give the margin corner instead of a division by zero.
void jpreset_slotorigin(long n, long columns, long bubblesize, long spacing, long margin, double *x, double *y)
{
    long cell = bubblesize + spacing;
    long col = columns > 0 ? (n - 1) % columns : 0;
    long row = columns > 0 ? (n - 1) / columns : 0;
    if (x)
        *x = double(col * cell + margin);
    if (y)
        *y = double(row * cell + margin);
}

long jpreset_pt2slot(double w, double h, long bubblesize, long spacing, long margin, double px, double py)
{
    long columns = 0, rows = 0;
    jpreset_grid(w, h, bubblesize, spacing, margin, &columns, &rows);
    double cell = double(bubblesize + spacing);
    if (cell <= 0)
        return 1;
    double cx = (px - double(margin)) / cell;
    double cy = (py - double(margin)) / cell;
    // Points outside the grid are pulled to its nearest edge: x 99 gives 8.0, limited to 7, so the
    // last column, 8. The column counts from 1 and the row from 0.
    long col = cx <= 0 ? 1 : long(std::min(cx, double(columns - 1))) + 1;
    long row = cy <= 0 ? 0 : long(std::min(cy, double(rows - 1)));
    // With an empty grid the limits above are -1, which would give column 0 and row -1. Raising
    // them keeps the result at 1 or more.
    if (col < 1)
        col = 1;
    if (row < 0)
        row = 0;
    return row * columns + col;
}

// Places the hover label for a bubble at x, y with size s, where lw and lh measure the text and w
// and h the box. Text that fits inside with some room to spare goes on the bubble; text that
// barely fits goes in an equal square beside it; larger text gets a rectangle of its own.
void jpreset_labelrect(double x, double y, double s, double lw, double lh, double w, double h, double sp, t_rect *r,
                       long *flags)
{
    if (!r)
        return;
    long fl = 0;
    if (s > lw + 1 && s > lh + 2) {
        *r = {x, y, s, s};
    } else if (s > lw && s > lh) {
        // The right side is preferred. If the text and its padding would pass the right edge, the
        // square goes to the left; it is also moved up when the text would pass the bottom.
        double nx = x + s + lw + 5 > w - 2 ? x - s - sp : x + s + sp;
        double ny = y + lh > h ? h - lh : y;
        *r = {nx, ny, s, s};
    } else {
        // With w 100, s 9, sp 3 and lw 14, a bubble at x 3 reaches 31 and gets its label at 15.
        // One at x 87 reaches 115, past 98, so its label starts at 87 - 14 - 3 = 70.
        double nx = x + s + lw + 5 > w - 2 ? x - lw - sp : x + s + sp;
        double width = lw;
        // The full width does not fit on the left, so the roomier side is taken and the width cut
        // to it. With w 100, x 51, s 9, sp 3 and lw 80, the right has 40 and the left 51: the
        // label starts at 2 with width 46 and ends at 48, one spacing before the bubble.
        if (nx < 5) {
            if (w - (x + s) > x) {
                nx = x + s + sp;
                width = w - 2 - nx;
            } else {
                width = x - 2 - sp;
                nx = 2;
            }
        }
        double ny = y + lh > h ? h - lh : y;
        *r = {nx, ny, width, lh > s ? lh : s};
        // Only the separate rectangle passes a nonzero flag on to the text layout.
        fl = 3;
    }
    if (flags)
        *flags = fl;
}

void jpreset_paintto(t_object *xo, t_jgraphics *g, double w, double h)
{
    t_jpreset *x = asPreset(xo);
    if (!x || !g)
        return;
    long cols = 0, rows = 0;
    gridOf(x, w, h, &cols, &rows);
    const double s = double(x->bubblesize);
    // One gradient per filled state, made when first needed. It runs vertically from by to by + s,
    // so bubbles in one row can share it but the next row needs new ones.
    t_jpattern *grad[3] = {nullptr, nullptr, nullptr};
    long gradRow = -1;
    auto dropGradients = [&]() {
        for (t_jpattern *&p : grad)
            if (p) {
                jgraphics_pattern_destroy(p);
                p = nullptr;
            }
    };
    double hx = 0, hy = 0;
    bool hovered = false;
    // With no columns or rows the loop does not run, which also keeps the division by cols below
    // from dividing by zero.
    for (long n = 1; n <= cols * rows; ++n) {
        double bx, by;
        jpreset_slotorigin(n, cols, long(x->bubblesize), long(x->spacing), long(x->margin), &bx, &by);
        long row = (n - 1) / cols;
        if (row != gradRow) {
            dropGradients();
            gradRow = row;
        }
        long st = jpreset_getstate(xo, n);
        jgraphics_ellipse(g, bx, by, s, s);
        if (st == 3) {
            jgraphics_set_source_jrgba(g, &x->emptycolor);
        } else {
            const t_jrgba *c1 = st == 0 ? &x->clicked1 : st == 1 ? &x->active1 : &x->stored1;
            const t_jrgba *c2 = st == 0 ? &x->clicked2 : st == 1 ? &x->active2 : &x->stored2;
            if (!grad[st]) {
                grad[st] = jgraphics_pattern_create_linear(0, by, 0, by + s);
                if (grad[st]) {
                    jgraphics_pattern_add_color_stop_rgba(grad[st], 0, c1->red, c1->green, c1->blue, c1->alpha);
                    jgraphics_pattern_add_color_stop_rgba(grad[st], 1, c2->red, c2->green, c2->blue, c2->alpha);
                }
            }
            // If no gradient could be made, the bubble is filled flat with the first colour.
            if (grad[st])
                jgraphics_set_source(g, grad[st]);
            else
                jgraphics_set_source_jrgba(g, c1);
        }
        jgraphics_fill(g);
        if (n == x->hovered) {
            jgraphics_set_source_jrgba(g, &x->circlecolor);
            jgraphics_set_line_width(g, double(x->spacing));
            jgraphics_ellipse(g, bx - 1, by - 1, s + 2, s + 2);
            jgraphics_stroke(g);
            // Only the position is kept here. The label is drawn after the loop, so that later
            // bubbles cannot cover it.
            hx = bx;
            hy = by;
            hovered = true;
        }
    }
    // Comes before the early returns below, so the last row's gradients are released on every
    // path.
    dropGradients();
    if (!hovered || !x->showtrack)
        return;
    char label[256];
    std::snprintf(label, sizeof label, "%lld", static_cast<long long>(x->hovered));
    // A named slot reads "5: name", an unnamed one just "5". The name is appended within the space
    // left, so a long one is cut off instead of overrunning the buffer.
    if (symbol *nm = slotName(x, x->hovered); nm && nm->name[0]) {
        size_t len = std::strlen(label);
        std::snprintf(label + len, sizeof label - len, ": %s", nm->name);
    }
    symbol *fname = jbox_get_fontname(xo);
    t_jfont *font = jfont_create(fname ? fname->name : "Arial", jbox_get_font_slant(xo), jbox_get_font_weight(xo),
                                 jbox_get_fontsize(xo));
    if (!font)
        return;
    double lw = 0, lh = 0;
    jfont_text_measure(font, label, &lw, &lh);
    t_rect r;
    long flags = 0;
    jpreset_labelrect(hx, hy, s, lw, lh, w, h, double(x->spacing), &r, &flags);
    // The label's background, painted here as well: a layout made with a
    // background colour need not fill it.
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    jgraphics_rectangle(g, r.x, r.y, r.width, r.height);
    jgraphics_fill(g);
    if (t_jtextlayout *layout = jtextlayout_withbgcolor(g, &x->bgcolor)) {
        jtextlayout_settextcolor(layout, &x->textcolor);
        jtextlayout_set(layout, label, font, r.x, r.y, r.width, r.height, 36, flags);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    jfont_destroy(font);
}

} // extern "C"
