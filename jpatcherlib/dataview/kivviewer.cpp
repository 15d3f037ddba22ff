// The console's viewer: the client of the console's data view (cells,
// row colours, tooltips and clues from the rows) and the box that shows
// that one data view in a console patcher.
#include "jpatcherlib/dataview/kivviewer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;

namespace {

// Supplies the console's data view with its content and puts that view on screen. The viewer
// object creates the data view, registers itself as its client and answers its queries by treating
// each row handle as a t_postrow. A separate box owns no data: it looks up the console's viewer on
// each call and attaches or detaches patcher views to the one data view. viewerInitclass has to
// run before either object is created, because the constructors allocate from the two class
// pointers kept here.
t_class *s_viewerClass = nullptr;
t_class *s_boxClass = nullptr;

// Symbols are interned, so the column tests below can compare pointers instead of strings.
symbol *S(const char *s) { return gensym(s); }

constexpr double kDarkening = 0.07;

// A row handle is the t_postrow pointer itself. The cast checks nothing and lets null through, so
// callers test the result.
t_postrow *asRow(t_rowref rr) { return static_cast<t_postrow *>(rr); }

void copyOut(char *buffer, long size, const char *text)
{
    if (!buffer || size <= 0)
        return;
    // Terminated first, so a null text leaves an empty string rather than old buffer contents.
    buffer[0] = 0;
    if (text)
        strncpy_zero(buffer, text, size);
}

// ---- client messages ----

void getcelltextM(t_kivviewer *, symbol *col, t_rowref rr, char *text, long size)
{
    t_postrow *row = asRow(rr);
    // Cleared up front, so a null row or a column with no text here, such as "order", yields an
    // empty string.
    copyOut(text, size, "");
    if (!row)
        return;
    if (col == S("object"))
        copyOut(text, size, row->name ? row->name->name : "");
    else if (col == S("message"))
        copyOut(text, size, row->text);
}

void getcellvalueM(t_kivviewer *, symbol *col, t_rowref rr, long *flag, t_atom *a)
{
    t_postrow *row = asRow(rr);
    // Only the "order" column has a value. The flag becomes 1 only when the atom is really
    // written: a row with order 12 gives flag 1 and atom 12, while a null atom pointer gives flag
    // 0.
    if (col == S("order") && row && a) {
        if (flag)
            *flag = 1;
        atom_setlong(a, row->order);
    } else if (flag) {
        *flag = 0;
    }
}

void getcelltooltipM(t_kivviewer *, symbol *col, t_rowref rr, t_rect *cell, char *text, long size)
{
    t_postrow *row = asRow(rr);
    copyOut(text, size, "");
    if (col != S("message") || !row || !row->text || !cell)
        return;
    // Starting from zero means that if the font cannot be created, the width test fails and no
    // tooltip appears.
    double width = 0, height = 0;
    if (t_jfont *f = jfont_create(kiv::console::fontName()->name, 0, 0, kiv::console::fontSize())) {
        jfont_text_measure(f, row->text, &width, &height);
        jfont_destroy(f);
    }
    // The tooltip is given only when the message does not fit, with 4 units taken off the cell's
    // width. In a cell 250 wide, text measuring 246 gets none and text measuring 247 does.
    if (width > cell->width - 4)
        copyOut(text, size, row->text);
}

void getrowcolorM(t_kivviewer *v, t_rowref rr, long odd, t_jrgba *out)
{
    t_postrow *row = asRow(rr);
    // A missing row counts as kind 0 and so gets the plain alternating colours.
    if (out)
        kiv::console::rowColour(v, row ? long(row->kind) : 0, odd, out);
}

void *getrowobjectM(t_kivviewer *, t_rowref rr) { return rr; }

// Hands back pointers into the row or to symbol names, not copies, so the text must be used while
// the row exists. An unknown column leaves headline and text untouched.
void cellclueM(t_kivviewer *, symbol *col, t_rowref rr, const char **headline, const char **text, char *lookup,
               char *second)
{
    // Both flags are reset before any early return, so the caller never reads stale ones.
    if (lookup)
        *lookup = 0;
    if (second)
        *second = 0;
    t_postrow *row = asRow(rr);
    if (!headline || !text)
        return;
    if (col == S("object")) {
        *headline = str_tr("Name of Object Posting Message");
        *text = row && postrow_getobject(row) && row->name ? row->name->name : "";
    } else if (col == S("message")) {
        *headline = str_tr("Message");
        *text = row && row->text ? row->text : "";
    } else if (col == S("order")) {
        *headline = "kivwindow";
        *text = "ordercell";
        // Set only for this column, whose two strings are fixed identifiers; the other columns
        // supply text ready for display and leave it 0.
        if (lookup)
            *lookup = 1;
    }
}

// The strings are identifiers here too, so lookup is set to 1 whatever the column; a null or
// unnamed column gives an empty text.
void columnclueM(t_kivviewer *, t_object *col, long, const char **headline, const char **text, char *lookup)
{
    if (!headline || !text)
        return;
    symbol *name = col ? jcolumn_getname(col) : nullptr;
    *headline = "kivwindow";
    *text = name ? name->name : "";
    if (lookup)
        *lookup = 1;
}

void doubleclickM(t_kivviewer *, symbol *, t_rowref rr)
{
    if (rr)
        jkivwindow_showpostrow(asRow(rr));
}

// Registered for both "selected" and "getcellmenu", so the viewer accepts these messages and does
// nothing.
void ignoredM(t_kivviewer *) {}

// ---- the viewer ----

void colour(double *dst, double r, double g, double b, double a)
{
    dst[0] = r, dst[1] = g, dst[2] = b, dst[3] = a;
}

t_jrgba asRgba(const double *c) { return t_jrgba{c[0], c[1], c[2], c[3]}; }

// An empty argument list keeps the old value and still reports success.
t_atom_long rowheightSet(t_kivviewer *v, void *, long ac, t_atom *av)
{
    // The data view's row height follows the font, not this attribute.
    if (ac >= 1 && av)
        v->rowheight = atom_getfloat(av);
    return 0;
}

// Makes an attribute read-only. It guards "dv", whose pointer the viewer owns and frees, against
// being replaced from outside.
t_atom_long refuseSet(void *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

void makeDataView(t_kivviewer *v)
{
    jdataview_initclass();
    t_object *dv = jdataview_new();
    // Stored even when null: the viewer then lives on without a data view, and the box's methods
    // skip their work.
    v->dv = dv;
    if (!dv)
        return;
    jdataview_setusecharheightfont(dv, 1);
    jdataview_setclient(dv, &v->ob);
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 1);
    jdataview_setfontname(dv, kiv::console::fontName());
    jdataview_setfontsize(dv, kiv::console::fontSize());
    // The cast drops the fraction: a font height of 12 gives 15.96 and so rows of 15, while the
    // viewer's own rowheight keeps 15.96.
    jdataview_setheight(dv, long(jkivwindow_fontheight() * 1.33));
    // Copied from frgba2 once, at creation, so the attributes must already have been read by this
    // point.
    t_jrgba select = asRgba(v->frgba2);
    jdataview_setselectcolor(dv, &select);
    jdataview_setdragenabled(dv, 0);
    jdataview_setcanselectmultiple(dv, 1);
    // This name and "cellclue" below must match the methods registered in makeViewerClass.
    jdataview_setcolumnheadercluemsg(dv, S("columnclue"));
    jdataview_setenabledeletekey(dv, 1);
    jdataview_setusesystemfont(dv, 0);
    jdataview_setscrollvisible(dv, 1, 0);
    // The names are the keys that the client methods compare against, so renaming one here means
    // changing those tests too. The labels are only what the user sees, and two of them are
    // translated.
    struct Column {
        const char *name;
        symbol *label;
        long width, minwidth, maxwidth;
    } const columns[] = {
        {"order", S("#"), 35, 20, 100},
        // Wide enough for the usual poster names ("greeting", "jpatcher") in
        // the console font as this platform draws it.
        {"object", gensym_tr("Object"), 100, 35, 500},
        {"message", gensym_tr("Message"), 250, 35, 2000},
    };
    for (const Column &k : columns) {
        t_object *col = jdataview_addcolumn(dv, S(k.name), nullptr);
        // A column that cannot be created is skipped and the rest are still added.
        if (!col)
            continue;
        jcolumn_setlabel(col, k.label);
        jcolumn_setwidth(col, k.width);
        jcolumn_setminwidth(col, k.minwidth);
        jcolumn_setmaxwidth(col, k.maxwidth);
        jcolumn_setcellcluemsg(col, S("cellclue"));
        // Every column but "message" is marked as one the user may hide.
        if (std::strcmp(k.name, "message") != 0)
            jcolumn_sethideable(col, 1);
        // The order column starts hidden and is numeric, in line with getcellvalueM, which
        // supplies its number as an atom.
        if (std::strcmp(k.name, "order") == 0) {
            jcolumn_setvisible(col, 0);
            jcolumn_setnumeric(col, 1);
        }
    }
    jdataview_setautosizerightcolumn(dv, 1);
}

// The order matters: defaults first, then the dictionary's saved attributes over them, then the
// data view, which takes its selection colour from the result.
void *viewerNew(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    auto *v = static_cast<t_kivviewer *>(object_alloc(s_viewerClass));
    if (!v)
        return nullptr;
    v->darkening = kDarkening;
    v->rowheight = jkivwindow_fontheight() * 1.33;
    v->pendingcount = 0;
    colour(v->brgba, 1, 1, 1, 1);
    colour(v->frgba, 0.96, 0.96, 0.96, 1);
    colour(v->frgba2, 0.65, 0.67, 0.75, 1);
    colour(v->frgba3, 1, 0.75, 0.74, 1);
    colour(v->frgba4, 1, 0.87, 0.70, 1);
    colour(v->frgba5, 0.76, 0.87, 1, 1);
    if (d)
        attr_dictionary_process(v, d);
    makeDataView(v);
    v->rows = linklist_new();
    return v;
}

void viewerFree(t_kivviewer *v)
{
    if (t_object *dv = v->dv) {
        // The field is cleared before the object is freed, so code that runs during the free and
        // looks at the viewer finds null instead of a dying object. The row list below is handled
        // the same way.
        v->dv = nullptr;
        object_free(dv);
    }
    // The rows are the console's to free (it empties the list first).
    if (t_linklist *rows = v->rows) {
        v->rows = nullptr;
        object_free(rows);
    }
}

// Declares a colour as four doubles at the given offset. The default strings repeat the numbers
// that viewerNew assigns, so the two sets should be changed together.
void addColour(t_class *c, const char *name, long offset, const char *deflt)
{
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                           offset));
    class_attr_addattr_parse(c, name, "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, name, "default", S("float64"), 0, deflt);
}

void makeViewerClass()
{
    t_class *c = class_new("kivviewer", as_method(viewerNew), as_method(viewerFree), sizeof(t_kivviewer), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    // Lets the constructor receive its arguments as a dictionary, which object_dictionaryarg then
    // picks out.
    c->c_flags |= class_flag_dictionary_args;
    class_addattr(c, attr_offset_new("dv", S("object"), 514, nullptr, as_method(refuseSet),
                                     offsetof(t_kivviewer, dv)));
    class_attr_addattr_parse(c, "dv", "paint", S("long"), 0, "1");
    addColour(c, "brgba", offsetof(t_kivviewer, brgba), "1. 1. 1. 1.");
    addColour(c, "frgba", offsetof(t_kivviewer, frgba), "0.96 0.96 0.96 1.");
    addColour(c, "frgba2", offsetof(t_kivviewer, frgba2), "0.65 0.67 0.75 1.");
    addColour(c, "frgba3", offsetof(t_kivviewer, frgba3), "1. 0.75 0.74 1.");
    addColour(c, "frgba4", offsetof(t_kivviewer, frgba4), "1. 0.87 0.70 1.");
    addColour(c, "frgba5", offsetof(t_kivviewer, frgba5), "0.76 0.87 1. 1.");
    class_addattr(c, attr_offset_new("rowheight", S("float64"), 0, nullptr, as_method(rowheightSet),
                                     offsetof(t_kivviewer, rowheight)));
    class_attr_addattr_parse(c, "rowheight", "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, "rowheight", "default", S("float64"), 0, "14");
    // A_CANT methods are called from C without argument checking, so each signature has to agree
    // exactly with what the caller passes.
    class_addmethod(c, as_method(getcelltextM), "getcelltext", A_CANT, 0);
    class_addmethod(c, as_method(getcellvalueM), "getcellvalue", A_CANT, 0);
    class_addmethod(c, as_method(getcelltooltipM), "getcelltooltip", A_CANT, 0);
    class_addmethod(c, as_method(getrowcolorM), "getrowcolor", A_CANT, 0);
    class_addmethod(c, as_method(getrowobjectM), "getrowobject", A_CANT, 0);
    class_addmethod(c, as_method(cellclueM), "cellclue", A_CANT, 0);
    class_addmethod(c, as_method(columnclueM), "columnclue", A_CANT, 0);
    class_addmethod(c, as_method(doubleclickM), "doubleclick", A_CANT, 0);
    class_addmethod(c, as_method(ignoredM), "selected", A_CANT, 0);
    class_addmethod(c, as_method(ignoredM), "getcellmenu", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Assigned last, so if class_new fails the pointer stays null and the next viewerInitclass
    // call tries again.
    s_viewerClass = c;
}

// ---- the box ----

t_object *consoleDataView()
{
    // Looked up afresh each time instead of being cached, so a box is harmless before the
    // console's viewer exists.
    t_kivviewer *v = kiv::console::consoleViewer();
    return v ? v->dv : nullptr;
}

// Passes the box along with the patcher view, so the data view knows where to appear;
// freepatcherviewM undoes this using the view alone.
void newpatcherviewM(t_jbox *b, t_object *view)
{
    if (t_object *dv = consoleDataView())
        jdataview_patchervis(dv, view, &b->b_ob);
}

void freepatcherviewM(t_jbox *, t_object *view)
{
    if (t_object *dv = consoleDataView())
        jdataview_patcherinvis(dv, view);
}

long containersizechangeM(t_jbox *b, double *width, double *height, char, char, double newwidth, double newheight)
{
    t_rect r{};
    if (jbox_get_patching_rect(&b->b_ob, &r) != KERNEL_ERR_NONE)
        return 1;
    // The new extents are measured from the container's origin, so the box's position is
    // subtracted to fill up to the far edges: a new width of 500 with the box at x 20 gives 480.
    const t_size size{newwidth - r.x, newheight - r.y};
    if (width)
        *width = size.width;
    if (height)
        *height = size.height;
    // The size is both reported through the pointers and applied to the box, so passing null
    // pointers still resizes it.
    jbox_set_patching_size(&b->b_ob, &size);
    return 1;
}

t_atom_long boxNotifyM(t_jbox *b, symbol *s, symbol *msg, void *sender, void *data)
{
    jbox_notify(b, s, msg, sender, data);
    return 0;
}

void *boxNew(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    // The box is built only from a dictionary; without one, creation fails before anything is
    // allocated.
    if (!d)
        return nullptr;
    auto *b = static_cast<t_jbox *>(object_alloc(s_boxClass));
    if (!b)
        return nullptr;
    constexpr long kFlags = JBOX_NODRAWBOX | JBOX_GROWBOTH | JBOX_HILITE; // 322
    if (jbox_new(b, kFlags, argc, argv) != 0) {
        object_free(b);
        return nullptr;
    }
    // The box is its own object, with no separate one behind it.
    b->object = &b->b_ob;
    attr_dictionary_process(b, d);
    // Comes last, once the saved attributes, including the rectangle, are in place.
    jbox_ready(b);
    return b;
}

void boxFree(t_jbox *b) { jbox_free(b); }

void makeBoxClass()
{
    t_class *c = class_new("kivviewerbox", as_method(boxNew), as_method(boxFree), sizeof(t_jbox), nullptr, A_GIMME,
                           0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0x142000);
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    class_addmethod(c, as_method(newpatcherviewM), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(freepatcherviewM), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(containersizechangeM), "containersizechange", A_CANT, 0);
    class_addmethod(c, as_method(boxNotifyM), "notify", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_boxClass = c;
}

} // namespace

namespace kiv::console {

// May be called repeatedly: each class is tested on its own, so only one that does not exist yet
// is built.
void viewerInitclass()
{
    if (!s_viewerClass)
        makeViewerClass();
    if (!s_boxClass)
        makeBoxClass();
}

// Kinds 1 to 3 have their own colours; any other kind alternates between brgba on even rows and
// frgba on odd ones. Both v and out must be non-null.
void rowColour(const t_kivviewer *v, long kind, long odd, t_jrgba *out)
{
    const double *c = nullptr;
    switch (kind) {
    case 1: c = v->frgba3; break;
    case 2: c = v->frgba4; break;
    case 3: c = v->frgba5; break;
    default: break;
    }
    if (!c) {
        *out = asRgba(odd ? v->frgba : v->brgba);
        return;
    }
    *out = asRgba(c);
    // Coloured kinds have one colour each, so odd rows are darkened to keep the striping. With a
    // darkening of 0.07 the factor is 1 / 1.07, about 0.935, so a green of 0.75 becomes about
    // 0.70. Alpha is left alone.
    if (odd) {
        const double k = 1.0 / (1.0 + v->darkening);
        out->red *= k;
        out->green *= k;
        out->blue *= k;
    }
}

} // namespace kiv::console
