// The "fcb" box: a grid of numbers in a data view, one cell selected at a
// time, growing by rows and columns on request.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/jdatatree_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/jdataview.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// Keeps a grid of numbers and lets a data view display it. The box is the data view's client: the
// data view asks it by message for each cell's text and colour and reports edits and selections,
// naming a cell by column name and row id, which are turned back into array positions. Messages
// from the patcher change the same arrays and then ask for a redraw. The arrays grow before the
// data view hears of a new row or column.
struct t_fcb {
    t_jbox b;
    t_outlet *outlet;
    // Null if it could not be made. The grid still works then, so code using it tests first.
    t_object *dv;
    t_int32 rows;
    t_int32 cols;
    // Replaced as a whole by resize, so no pointer into it may be kept across a call that can grow
    // the grid.
    double *values; // rows x cols, row-major
    char *selected; // 1 for the selected cell
};

t_class *s_class = nullptr;

symbol *S(const char *s) { return gensym(s); }

// The id itself travels as the pointer value. Counting from 1 keeps the first row from being a
// null reference.
t_rowref rowref(long id) { return reinterpret_cast<t_rowref>(static_cast<t_ptr_int>(id)); }

// Array row of a row id (ids count from 1).
long arrayRow(t_rowref rr) { return long(reinterpret_cast<t_ptr_int>(rr)) - 1; }

// "c 3" is column 3; a name without a number is column 0.
long columnIndex(symbol *name)
{
    if (!name || !name->name[0])
        return 0;
    // Skips the letter, and strtol skips the space: "c 12" gives 12. The test above ensures that
    // name + 1 is still inside the string.
    return std::strtol(name->name + 1, nullptr, 10);
}

// The column needs its own test: with 10 columns, row 0 column 10 would otherwise land on row 1
// column 0.
bool inGrid(t_fcb *x, long r, long c) { return r >= 0 && r < x->rows && c >= 0 && c < x->cols; }

// With 10 columns, row 2 column 3 is element 23. Valid only for positions that passed inGrid, and
// only with the current x->cols.
long cell(t_fcb *x, long r, long c) { return r * x->cols + c; }

// Must stay in step with columnIndex, which reads the number back out.
void columnName(long index, char *out, size_t size) { std::snprintf(out, size, "c %ld", index); }

void addColumn(t_fcb *x, long index)
{
    char name[32];
    columnName(index, name, sizeof name);
    // The name carries the column's index, because the cell messages identify a column by name
    // alone.
    t_object *col = jdataview_addcolumn(x->dv, S(name), nullptr);
    if (!col)
        return;
    jcolumn_setsortable(col, 0);
    jcolumn_sethideable(col, 0);
    jcolumn_setdraggable(col, 0);
    jcolumn_setvaluemsg(col, S("setcellvalue"), nullptr, nullptr);
}

// New arrays of the new size keep every cell inside both bounds; the rest
// is 0 and unselected.
bool resize(t_fcb *x, long rows, long cols)
{
    // Both arrays are obtained before anything changes, so a failure leaves the old grid intact.
    const size_t n = size_t(rows) * size_t(cols);
    auto *values = new (std::nothrow) double[n]();
    auto *selected = new (std::nothrow) char[n]();
    if (!values || !selected) {
        delete[] values;
        delete[] selected;
        return false;
    }
    for (long r = 0; r < rows && r < x->rows; ++r)
        for (long c = 0; c < cols && c < x->cols; ++c) {
            // Copied cell by cell because a new width moves the cells: going from 10 to 11 columns
            // takes row 1 column 0 from element 10 to 11. cell() reads with the old width, so
            // x->cols may change only after the loops.
            values[size_t(r * cols + c)] = x->values[cell(x, r, c)];
            selected[size_t(r * cols + c)] = x->selected[cell(x, r, c)];
        }
    delete[] x->values;
    delete[] x->selected;
    x->values = values;
    x->selected = selected;
    x->rows = t_int32(rows);
    x->cols = t_int32(cols);
    return true;
}

void redrawRow(t_fcb *x, long r)
{
    if (x->dv)
        jdataview_redrawrow(x->dv, rowref(r + 1));
}

// Clears the whole grid first, which keeps at most one cell selected. Callers have checked r and
// c.
void selectOnly(t_fcb *x, long r, long c)
{
    for (long i = 0; i < long(x->rows) * x->cols; ++i)
        x->selected[i] = 0;
    x->selected[cell(x, r, c)] = 1;
}

// Two decimals, so 32 shows as "32.00". A cell outside the grid leaves the buffer untouched.
void getcelltext(t_fcb *x, symbol *col, t_rowref rr, char *text, long size)
{
    const long r = arrayRow(rr), c = columnIndex(col);
    if (text && size > 0 && inGrid(x, r, c))
        std::snprintf(text, size_t(size), "%.2f", x->values[cell(x, r, c)]);
}

// Answers 0 for every cell; the number shown comes from getcelltext.
void getcellvalue(t_fcb *, symbol *, t_rowref, long *count, t_atom *av)
{
    if (!count || !av || *count < 1)
        return;
    atom_setlong(av, 0);
    *count = 1;
}

void setcellvalue(t_fcb *x, symbol *col, t_rowref rr, long count, t_atom *av)
{
    const long r = arrayRow(rr), c = columnIndex(col);
    // Only a float is stored; an integer or symbol atom leaves the cell as it was.
    if (count >= 1 && av && atom_gettype(av) == A_FLOAT && inGrid(x, r, c))
        x->values[cell(x, r, c)] = atom_getfloat(av);
}

void getcellcolor(t_fcb *x, symbol *col, t_rowref rr, long, t_jrgba *out)
{
    const long r = arrayRow(rr), c = columnIndex(col);
    if (!out || !inGrid(x, r, c))
        return;
    if (x->selected[cell(x, r, c)]) {
        *out = t_jrgba{0.67, 0.67, 0.67, 1};
        return;
    }
    // Odd rows are darker and odd columns lose some red. Row 2 column 4 is white, row 2 column 5
    // is 0.9 1 1, and row 3 column 5 is 0.7 0.8 0.8.
    const bool oddRow = r & 1;
    const double grey = oddRow ? 0.8 : 1.0;
    *out = t_jrgba{grey, grey, grey, 1};
    if (c & 1)
        out->red = oddRow ? 0.7 : 0.9;
}

t_atom_long selected(t_fcb *x, symbol *col, t_rowref rr)
{
    const long r = arrayRow(rr), c = columnIndex(col);
    // A cell already selected needs neither a change nor a redraw.
    if (!inGrid(x, r, c) || x->selected[cell(x, r, c)])
        return 0;
    // The row that held the selection is redrawn too, wherever it is: the
    // list repaints only the rows whose own selection changed, which left a
    // cell selected by "list" grey on the screen.
    long before = -1;
    for (long i = 0; i < long(x->rows) * x->cols && before < 0; ++i)
        if (x->selected[i])
            before = i / x->cols;
    // Comes after the search for the old row, as it wipes the mark that the search looks for.
    selectOnly(x, r, c);
    // Skipped when the selection stays in its row, which the next redraw covers.
    if (before >= 0 && before != r)
        redrawRow(x, before);
    redrawRow(x, r);
    return 0;
}

// Reads three atoms without checking, so callers must have made sure that there are three numbers.
void setcell3(t_fcb *x, long argc, t_atom *argv)
{
    const long r = long(atom_getlong(argv)), c = long(atom_getlong(argv + 1));
    if (!inGrid(x, r, c))
        return;
    x->values[cell(x, r, c)] = atom_getfloat(argv + 2);
    redrawRow(x, r);
    (void)argc;
}

bool numeric(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

// Three numbers set a cell: "2 3 7.5" stores 7.5 in row 2 column 3. Two numbers send out row,
// column and value, then select that cell. Positions count from 0, unlike row ids.
void list(t_fcb *x, symbol *, long argc, t_atom *argv)
{
    if (argc == 3 && numeric(argv) && numeric(argv + 1) && numeric(argv + 2)) {
        setcell3(x, argc, argv);
    } else if (argc == 2 && numeric(argv) && numeric(argv + 1)) {
        const long r = long(atom_getlong(argv)), c = long(atom_getlong(argv + 1));
        if (!inGrid(x, r, c))
            return;
        t_atom out[3];
        atom_setlong(out, r);
        atom_setlong(out + 1, c);
        atom_setfloat(out + 2, x->values[cell(x, r, c)]);
        // Objects connected to the outlet may send messages back during this call. Row and column
        // stay valid, because the grid can only grow.
        outlet_list(x->outlet, nullptr, 3, out);
        selectOnly(x, r, c);
        redrawRow(x, r);
    }
}

void setcell(t_fcb *x, symbol *, long argc, t_atom *argv)
{
    if (argc == 3 && numeric(argv) && numeric(argv + 1) && numeric(argv + 2))
        setcell3(x, argc, argv);
}

void addrow(t_fcb *x)
{
    if (!resize(x, x->rows + 1, x->cols))
        return;
    // After the resize x->rows is also the new row's id: growing from 10 to 11 adds id 11, which
    // is array row 10.
    if (x->dv)
        jdataview_addrow(x->dv, rowref(x->rows));
}

void addcolumn(t_fcb *x)
{
    if (!resize(x, x->rows, x->cols + 1))
        return;
    // Column indices count from 0, so the eleventh column is "c 10".
    if (x->dv)
        addColumn(x, x->cols - 1);
}

void nothingLong(t_fcb *, long) {}
void nothing(t_fcb *) {}

void setscroll(t_fcb *x, long vertical, long horizontal)
{
    // Setting the scroll bars' visibility cannot fail once there is a data view.
    if (x->dv) {
        jdataview_setscrollvisible(x->dv, vertical, horizontal);
        object_post(&x->b.b_ob, "scroller call succeeded");
    } else {
        object_post(&x->b.b_ob, "scroller call problematic");
    }
}

void newpatcherview(t_fcb *x, t_object *view)
{
    if (x->dv)
        jdataview_patchervis(x->dv, view, &x->b.b_ob);
}

void freepatcherview(t_fcb *x, t_object *view)
{
    if (x->dv)
        jdataview_patcherinvis(x->dv, view);
}

// Needs the grid at its starting size, since it adds one column per x->cols and one row per
// x->rows. The client is set first, so that the data view has someone to ask when columns and rows
// arrive.
void setUpDataView(t_fcb *x)
{
    t_object *dv = x->dv;
    jdataview_setclient(dv, &x->b.b_ob);
    jdataview_setcustomselectcolor(dv, 1);
    jdataview_setborderthickness(dv, 1);
    for (long c = 0; c < x->cols; ++c)
        addColumn(x, c);
    for (long r = 1; r <= x->rows; ++r)
        jdataview_addrow(dv, rowref(r));
}

void *fcb_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_fcb *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Cleared before anything can fail, because object_free on the paths below runs fcb_free,
    // which looks at these pointers.
    x->outlet = nullptr;
    x->dv = nullptr;
    x->rows = x->cols = 0;
    x->values = nullptr;
    x->selected = nullptr;
    if (jbox_new(&x->b, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_DRAWINLAST | JBOX_GROWBOTH, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    if (!resize(x, 10, 10)) {
        object_free(x);
        return nullptr;
    }
    // Starting values run from 20 in row 0 and column 0 up to 20 + 9 * 9 = 101 in the last corner;
    // row 3 column 4 holds 32.
    for (long r = 0; r < x->rows; ++r)
        for (long c = 0; c < x->cols; ++c)
            x->values[cell(x, r, c)] = 20 + r * c;
    attr_dictionary_process(x, d);
    jdataview_initclass();
    if ((x->dv = jdataview_new()))
        setUpDataView(x);
    x->outlet = outlet_new(x, nullptr);
    jbox_ready(&x->b);
    return x;
}

// The data view goes before the arrays, as its cell messages read them. The field is cleared
// before the free, so that methods called meanwhile find no data view.
void fcb_free(t_fcb *x)
{
    jbox_free(&x->b);
    if (t_object *dv = x->dv) {
        x->dv = nullptr;
        object_free(dv);
    }
    delete[] x->values;
    delete[] x->selected;
    x->values = nullptr;
    x->selected = nullptr;
}

} // namespace

void fcb_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("fcb", as_method(fcb_new), as_method(fcb_free), sizeof(t_fcb), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_COLOR);
    // The data view and patcher views call these by name, so the strings are fixed; "setcellvalue"
    // must also match the one given in addColumn.
    const kiv::objsys::MethodEntry internal[] = {
        {"getcelltext", as_method(getcelltext)},
        {"getcellvalue", as_method(getcellvalue)},
        {"setcellvalue", as_method(setcellvalue)},
        {"getcellcolor", as_method(getcellcolor)},
        {"selected", as_method(selected)},
        {"newpatcherview", as_method(newpatcherview)},
        {"freepatcherview", as_method(freepatcherview)},
    };
    kiv::objsys::add_methods(c, internal);
    class_addmethod(c, as_method(list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(setcell), "setcell", A_GIMME, 0);
    class_addmethod(c, as_method(addrow), "addrow", 0);
    class_addmethod(c, as_method(addcolumn), "addcolumn", 0);
    class_addmethod(c, as_method(nothingLong), "deleterow", A_LONG, 0);
    class_addmethod(c, as_method(nothingLong), "deletecolumn", A_LONG, 0);
    class_addmethod(c, as_method(nothing), "bang", 0);
    class_addmethod(c, as_method(setscroll), "setscroll", A_LONG, A_LONG, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(CLASS_BOX, c);
    // Set last: until then fcb_new answers null, and a call that failed earlier can be repeated.
    s_class = c;
}
