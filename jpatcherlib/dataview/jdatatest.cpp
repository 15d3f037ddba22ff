// The "jdatatest" box: a fixed five-column, two-section data view whose
// cells are computed from the row and column, with a console line for the
// calls worth watching.
#include <cstdio>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "jpatcherlib/dataview/jdatatree_private.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jboxports.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherview.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using kiv::objsys::as_method;

namespace {

struct t_jdatatest {
    t_jbox b;
    t_outlet *outlet;
    t_object *dv;
    t_int32 rows; // the highest row id made so far
};

t_class *s_class = nullptr;

// Shared by every box of the class, as the cells they test.
struct Shared {
    char checked[50];
    t_int32 value1 = 1, value3 = 0; // column "five", rows 1 and 3
    bool toggle = false;
    t_sortrec *sortrec = nullptr;
    Shared()
    {
        for (int i = 0; i < 50; ++i)
            checked[i] = char(i % 2);
    }
};

Shared &shared()
{
    static Shared s;
    return s;
}

symbol *S(const char *s) { return gensym(s); }

long rowOf(t_rowref rr) { return long(reinterpret_cast<t_ptr_int>(rr)); }

t_rowref rowref(long r) { return reinterpret_cast<t_rowref>(static_cast<t_ptr_int>(r)); }

bool checkRow(long r) { return r >= 0 && r < 50; }

void getcelltext(t_jdatatest *, symbol *col, t_rowref rr, char *text, long size)
{
    if (!text || size <= 0)
        return;
    const long a = col == S("one") ? 1 : col == S("two") ? 2 : col == S("three") ? 3 : 0;
    long r = rowOf(rr);
    if (r < 1 || r > 4)
        r = 0;
    if (col == S("two"))
        std::snprintf(text, size_t(size), "%ld", a * r);
    else
        std::snprintf(text, size_t(size), "%ld--%ld", a, r);
}

void getcellvalue(t_jdatatest *, symbol *col, t_rowref rr, long *count, t_atom *av)
{
    if (!count || !av || *count < 1)
        return;
    const long r = rowOf(rr);
    if (col == S("two")) {
        atom_setlong(av, 2 * r);
        *count = 1;
    } else if (col == S("four")) {
        if (!checkRow(r)) {
            *count = 0;
            return;
        }
        atom_setlong(av, shared().checked[r]);
        *count = 1;
    } else if (col == S("five")) {
        atom_setlong(av, r == 1 ? shared().value1 : r == 3 ? shared().value3 : 0);
        *count = 1;
    } else {
        *count = 0;
    }
}

void getcellcolor(t_jdatatest *, symbol *col, t_rowref, long selected, t_jrgba *c)
{
    if (!c)
        return;
    if (col == S("one"))
        *c = t_jrgba{198 / 255., 198 / 255., 198 / 255., 1};
    else if (col == S("two"))
        *c = t_jrgba{215 / 255., 232 / 255., 137 / 255., 1};
    else if (col == S("three"))
        *c = t_jrgba{185 / 255., 206 / 255., 226 / 255., 1};
    else
        *c = t_jrgba{239 / 255., 211 / 255., 225 / 255., 1};
    if (selected) {
        c->red *= 0.9;
        c->green *= 0.9;
        c->blue *= 0.9;
    }
}

long getcelleditable(t_jdatatest *, symbol *, t_rowref rr)
{
    if (rowOf(rr) != 2)
        return 1;
    Shared &s = shared();
    s.toggle = !s.toggle;
    return s.toggle ? 1 : 0;
}

void check4(t_jdatatest *, symbol *, t_rowref rr, long count, t_atom *av)
{
    const long r = rowOf(rr);
    if (count >= 1 && av && checkRow(r))
        shared().checked[r] = atom_getlong(av) ? 1 : 0;
}

void value5(t_jdatatest *x, symbol *, t_rowref rr, long count, t_atom *av)
{
    const long r = rowOf(rr);
    const bool given = count >= 1 && av;
    if (r == 3) {
        object_post(&x->b.b_ob, "row three value5");
        if (given)
            shared().value3 = t_int32(atom_getlong(av));
    } else if (r == 1) {
        object_post(&x->b.b_ob, "row one value5");
        if (given)
            shared().value1 = t_int32(atom_getlong(av));
    } else {
        object_post(&x->b.b_ob, "some other value row %lx", r);
    }
}

void rowcomp5(t_jdatatest *, symbol *, t_rowref rr, long *kind, long *options)
{
    const long r = rowOf(rr);
    if (options)
        *options = 0;
    if (kind)
        *kind = r >= 1 && r <= 4 ? r : 0;
}

void paint3(t_jdatatest *, t_object *view, symbol *, t_rowref, long, double width, double height)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    jgraphics_set_source_rgba(g, 0.9, 0.9, 0.9, 1);
    jgraphics_rectangle(g, 5, 5, width - 10, height - 10);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_line_width(g, 1);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_SQUARE);
    jgraphics_move_to(g, 1, 1);
    jgraphics_line_to(g, width - 1, height - 1);
    jgraphics_stroke(g);
    jgraphics_move_to(g, width - 1, 1);
    jgraphics_line_to(g, 1, height - 1);
    jgraphics_stroke(g);
}

void sortdata(t_jdatatest *, symbol *, t_sortrec *rec) { shared().sortrec = rec; }

// A comparator the data view calls with two rows only.
long sort3(void *a, void *b)
{
    const t_sortrec *rec = shared().sortrec;
    const bool lower = rowOf(a) < rowOf(b);
    return rec && rec->fwd ? lower : !lower;
}

void getdrawparams(t_jdatatest *, t_object *, t_jboxdrawparams *p)
{
    if (!p)
        return;
    p->d_inletheight = 3;
    p->d_inletoffset = 0;
    p->d_outletheight = 3;
    p->d_outletoffset = 0;
    p->d_cornersize = 0;
    p->d_cornersize2 = 0;
    p->d_bordercolor.alpha = 0;
    p->d_boxfillcolor.alpha = 0;
}

t_object *column(t_jdatatest *x, symbol *name) { return x->dv && name ? jdataview_getnamedcolumn(x->dv, name) : nullptr; }

void addcolumn(t_jdatatest *x, symbol *, long argc, t_atom *argv)
{
    if (!x->dv)
        return;
    char dflt[32];
    std::snprintf(dflt, sizeof dflt, "col %ld", jdataview_getnumcolumns(x->dv) + 1);
    symbol *name = S(dflt), *label = S(dflt), *before = nullptr;
    long width = 100, minwidth = 50, maxwidth = 200;
    auto symAt = [&](long i, symbol *&out) {
        if (i < argc && atom_gettype(argv + i) == A_SYM)
            out = atom_getsym(argv + i);
    };
    auto longAt = [&](long i, long &out) {
        if (i < argc && (atom_gettype(argv + i) == A_LONG || atom_gettype(argv + i) == A_FLOAT))
            out = long(atom_getlong(argv + i));
    };
    symAt(0, name);
    symAt(1, label);
    longAt(2, width);
    longAt(3, minwidth);
    longAt(4, maxwidth);
    symAt(5, before);
    if (before && !jdataview_getnamedcolumn(x->dv, before))
        before = nullptr;
    t_object *col = jdataview_addcolumn(x->dv, name, before);
    if (!col)
        return;
    jcolumn_setlabel(col, label);
    jcolumn_setwidth(col, width);
    jcolumn_setminwidth(col, minwidth);
    jcolumn_setmaxwidth(col, maxwidth);
    jcolumn_setvisible(col, 1);
}

void addrow(t_jdatatest *x)
{
    if (!x->dv)
        return;
    ++x->rows;
    jdataview_addrow(x->dv, rowref(x->rows));
}

void deletecolumn(t_jdatatest *x, symbol *name)
{
    if (t_object *col = column(x, name))
        jdataview_deletecolumn(x->dv, col);
}

void colname(t_jdatatest *x, symbol *)
{
    if (t_object *col = column(x, S("three"))) {
        jcolumn_setlabel(col, S("oof!"));
        jcolumn_update(col, "label");
    }
}

void setcolumnvisible(t_jdatatest *x, symbol *name, long v)
{
    if (t_object *col = column(x, name))
        jcolumn_setvisible(col, v);
}

void setcolumndraggable(t_jdatatest *x, symbol *name, long v)
{
    if (t_object *col = column(x, name))
        jcolumn_setdraggable(col, v);
}

void setcolumnsortable(t_jdatatest *x, symbol *name, long v)
{
    if (t_object *col = column(x, name))
        jcolumn_setsortable(col, v);
}

void setcolumnhideable(t_jdatatest *x, symbol *name, long v)
{
    if (t_object *col = column(x, name))
        jcolumn_sethideable(col, v);
}

void setcolumnwidth(t_jdatatest *x, symbol *name, long v)
{
    if (t_object *col = column(x, name))
        jcolumn_setwidth(col, v);
}

void setcolumnresizable(t_jdatatest *, symbol *, long) {}

void editcell(t_jdatatest *x, symbol *name, long row)
{
    if (x->dv)
        jdataview_editcell(x->dv, name, rowref(row));
}

void scrollstuff(t_jdatatest *x)
{
    double min = 0, max = 0, start = 0, size = 0;
    if (x->dv && jdataview_gethorizscrollvalues(x->dv, &min, &max, &start, &size) == 0)
        object_post(&x->b.b_ob, "horiz %.2f %.2f %.2f %.2f", min, max, start, size);
    if (x->dv && jdataview_getvertscrollvalues(x->dv, &min, &max, &start, &size) == 0)
        object_post(&x->b.b_ob, "vert %.2f %.2f %.2f %.2f", min, max, start, size);
}

void setscroll(t_jdatatest *x, double h, double v)
{
    double min = 0, max = 0, start = 0, size = 0;
    if (!x->dv)
        return;
    if (jdataview_gethorizscrollvalues(x->dv, &min, &max, &start, &size) == 0)
        jdataview_sethorizscrollvalues(x->dv, h, size);
    if (jdataview_getvertscrollvalues(x->dv, &min, &max, &start, &size) == 0)
        jdataview_setvertscrollvalues(x->dv, v, size);
}

void bang(t_jdatatest *x) { object_post(&x->b.b_ob, "test"); }

void key(t_jdatatest *x) { object_post(&x->b.b_ob, "key!"); }

void boxmouseenter(t_jdatatest *x, void *a) { object_post(&x->b.b_ob, "boxmouseenter %lx", long(t_ptr_int(a))); }
void boxmousemove(t_jdatatest *x, void *a) { object_post(&x->b.b_ob, "boxmousemove %lx", long(t_ptr_int(a))); }
void boxmouseleave(t_jdatatest *x, void *a) { object_post(&x->b.b_ob, "boxmouseleave %lx", long(t_ptr_int(a))); }

void newpatcherview(t_jdatatest *x, t_object *view)
{
    if (x->dv)
        jdataview_patchervis(x->dv, view, &x->b.b_ob);
}

void freepatcherview(t_jdatatest *x, t_object *view)
{
    if (x->dv)
        jdataview_patcherinvis(x->dv, view);
}

void setUpDataView(t_jdatatest *x)
{
    t_object *dv = x->dv;
    jdataview_setclient(dv, &x->b.b_ob);
    jdataview_setcolumnheaderheight(dv, 40);
    if (t_object *c = jdataview_addcolumn(dv, S("one"), nullptr))
        jcolumn_setlabel(c, S("one"));
    if (t_object *c = jdataview_addcolumn(dv, S("two"), nullptr)) {
        jcolumn_setlabel(c, S("two"));
        jcolumn_setnumeric(c, 1);
        jcolumn_setinitiallysorted(c, 1);
    }
    if (t_object *c = jdataview_addcolumn(dv, S("three"), nullptr)) {
        jcolumn_setlabel(c, S("three"));
        jcolumn_setcustompaint(c, S("paint3"));
        jcolumn_setsortable(c, 0);
        jcolumn_sethideable(c, 1);
    }
    if (t_object *c = jdataview_addcolumn(dv, S("four"), nullptr)) {
        jcolumn_setlabel(c, S("checked?"));
        jcolumn_setcheckbox(c, S("check4"));
    }
    if (t_object *c = jdataview_addcolumn(dv, S("five"), nullptr)) {
        jcolumn_setlabel(c, S("five"));
        jcolumn_setrowcomponentmsg(c, S("rowcomp5"));
        jcolumn_setvaluemsg(c, S("value5"), nullptr, nullptr);
        jcolumn_setdraggable(c, 0);
    }
    jdataview_setoverridefocus(dv, 1);
    t_jdv_section *one = jdataview_newsection(dv, "section one", nullptr, nullptr, 1, 1);
    t_jdv_section *two = jdataview_newsection(dv, "section two", nullptr, nullptr, 1, 1);
    t_rowref first[] = {rowref(1), rowref(2)}, second[] = {rowref(3), rowref(4)};
    jdataview_addrowstosection(dv, one, 2, first);
    jdataview_addrowstosection(dv, two, 2, second);
    // The next row added gets the next free id.
    x->rows = 4;
}

void *jdatatest_new(symbol *, long argc, t_atom *argv)
{
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_jdatatest *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->outlet = nullptr;
    x->rows = 0;
    jdataview_initclass();
    x->dv = jdataview_new();
    if (x->dv)
        setUpDataView(x);
    const long flags = JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_DRAWINLAST | JBOX_GROWBOTH | JBOX_HILITE;
    if (jbox_new(&x->b, flags, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->outlet = outlet_new(x, nullptr);
    x->b.object = &x->b.b_ob;
    if (t_object *p = jbox_get_patcher(&x->b.b_ob))
        jpatcher_addboxlistener(p, &x->b.b_ob);
    jbox_ready(&x->b);
    return x;
}

void jdatatest_free(t_jdatatest *x)
{
    if (t_object *p = jbox_get_patcher(&x->b.b_ob))
        jpatcher_removeboxlistener(p, &x->b.b_ob);
    jbox_free(&x->b);
    if (t_object *dv = x->dv) {
        x->dv = nullptr;
        object_free(dv);
    }
}

} // namespace

KIV_BEGIN_C

void jdatatest_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("jdatatest", as_method(jdatatest_new), as_method(jdatatest_free), sizeof(t_jdatatest),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    jbox_initclass(c, JBOX_COLOR);
    const kiv::objsys::MethodEntry internal[] = {
        {"getcelltext", as_method(getcelltext)},
        {"getcellvalue", as_method(getcellvalue)},
        {"getcellcolor", as_method(getcellcolor)},
        {"getcelleditable", as_method(getcelleditable)},
        {"check4", as_method(check4)},
        {"value5", as_method(value5)},
        {"rowcomp5", as_method(rowcomp5)},
        {"paint3", as_method(paint3)},
        {"sortdata", as_method(sortdata)},
        {"sort3", as_method(sort3)},
        {"getdrawparams", as_method(getdrawparams)},
        {"key", as_method(key)},
        {"boxmouseenter", as_method(boxmouseenter)},
        {"boxmousemove", as_method(boxmousemove)},
        {"boxmouseleave", as_method(boxmouseleave)},
        {"newpatcherview", as_method(newpatcherview)},
        {"freepatcherview", as_method(freepatcherview)},
    };
    kiv::objsys::add_methods(c, internal);
    class_addmethod(c, as_method(addcolumn), "addcolumn", A_GIMME, 0);
    class_addmethod(c, as_method(addrow), "addrow", 0);
    class_addmethod(c, as_method(deletecolumn), "deletecolumn", A_SYM, 0);
    class_addmethod(c, as_method(colname), "colname", A_DEFSYM, 0);
    class_addmethod(c, as_method(setcolumnvisible), "setcolumnvisible", A_SYM, A_LONG, 0);
    class_addmethod(c, as_method(setcolumndraggable), "setcolumndraggable", A_SYM, A_LONG, 0);
    class_addmethod(c, as_method(setcolumnsortable), "setcolumnsortable", A_SYM, A_LONG, 0);
    class_addmethod(c, as_method(setcolumnhideable), "setcolumnhideable", A_SYM, A_LONG, 0);
    class_addmethod(c, as_method(setcolumnwidth), "setcolumnwidth", A_SYM, A_LONG, 0);
    class_addmethod(c, as_method(setcolumnresizable), "setcolumnresizable", A_SYM, A_LONG, 0);
    class_addmethod(c, as_method(editcell), "editcell", A_SYM, A_LONG, 0);
    class_addmethod(c, as_method(scrollstuff), "scrollstuff", 0);
    class_addmethod(c, as_method(setscroll), "setscroll", A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(bang), "bang", 0);
    if (t_dictionary *proto = dictionary_prototypefromclass(c)) {
        t_atom r[4];
        for (int i = 0; i < 4; ++i)
            atom_setfloat(r + i, i == 2 ? 320. : i == 3 ? 240. : 0.);
        dictionary_appendatoms(proto, S("rect"), 4, r);
    }
    class_register(CLASS_BOX, c);
    s_class = c;
    fcb_initclass();
}

KIV_END_C
