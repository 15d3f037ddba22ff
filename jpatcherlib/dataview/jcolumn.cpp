// Data view columns ("jcolumn"): identity, geometry, header behaviour, sort
// and the names of the messages the data view sends the client for the
// column's cells. Setters that the header shows notify the components.
#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::dataview::asColumn;
using kiv::dataview::asDataView;

namespace {

// Ids are unique in the program and never reused.
t_int32 s_nextid = 1;

// A column with no data view has nobody to tell, so nothing is sent. That holds for one made on
// its own by jcolumn_newM and for one that jdataview_deletecolumn has cut off. The column itself
// travels as the argument of the notification.
void notifyColumn(t_jcolumn *c, const char *name)
{
    if (c->dataview)
        jdataview_notify(asDataView(c->dataview), gensym(name), c);
}

// Writes the field before it notifies, so a handler that reads the column back finds the new
// value. An equal value ends the call early, so a handler that sets the same value again does not
// start another round of notifications.
template <typename T>
void setNotifying(t_object *col, T t_jcolumn::*field, T value, const char *name)
{
    t_jcolumn *c = asColumn(col);
    if (!c || c->*field == value)
        return;
    c->*field = value;
    notifyColumn(c, name);
}

// Reduces way to 0 or 1 before the comparison, so setting 1 and then 5 counts as no change and
// sends nothing. A bare cast to char would turn 256 into 0.
void setFlagNotifying(t_object *col, char t_jcolumn::*field, long way, const char *name)
{
    setNotifying<char>(col, field, char(way != 0), name);
}

} // namespace

// Sets the starting values of a freshly allocated column. addColumn calls it first and then writes
// the data view and the name over these defaults, so the order of the two matters.
void jcolumn_fill(t_jcolumn *c)
{
    c->name = gensym("");
    c->dataview = nullptr;
    // The first column gets 1. That leaves 0 free for jcolumn_getid to mean "no column" and -1 for
    // jdataview_colname2id to mean "no such name".
    c->id = s_nextid++;
    c->width = 50;
    c->maxwidth = 100;
    c->minwidth = 50;
    c->label = gensym("");
    c->sortable = 1;
    c->sortdirection = 1;
    c->draggable = 1;
}

KIV_BEGIN_C

void jcolumn_setwidth(t_object *col, long width) { setNotifying(col, &t_jcolumn::width, width, "columnwidthchanged"); }
// The minimum and the maximum share one notification name, so a handler cannot tell which of them
// moved and has to read both. The stored width is left as it is.
void jcolumn_setminwidth(t_object *col, long width)
{
    setNotifying(col, &t_jcolumn::minwidth, width, "columnminmaxchanged");
}
void jcolumn_setmaxwidth(t_object *col, long width)
{
    setNotifying(col, &t_jcolumn::maxwidth, width, "columnminmaxchanged");
}
void jcolumn_setlabel(t_object *col, symbol *label)
{
    setNotifying(col, &t_jcolumn::label, label, "columnnamechanged");
}
// The field holds the opposite of the argument: way 1 stores hidden 0, and way 0 stores hidden 1.
void jcolumn_setvisible(t_object *col, long way)
{
    setNotifying<char>(col, &t_jcolumn::hidden, char(way == 0), "visibilitychanged");
}
void jcolumn_sethideable(t_object *col, long way) { setFlagNotifying(col, &t_jcolumn::hideable, way, "hideablechanged"); }
void jcolumn_setdraggable(t_object *col, long way)
{
    setFlagNotifying(col, &t_jcolumn::draggable, way, "draggablechanged");
}
void jcolumn_setsortable(t_object *col, long way) { setFlagNotifying(col, &t_jcolumn::sortable, way, "sortablechanged"); }

// This setter and the ones after it write their field without notifying. When the components have
// to hear of such a change, jcolumn_update can send a name by hand.
void jcolumn_setnumeric(t_object *col, long way)
{
    if (col)
        asColumn(col)->numeric = way != 0;
}
void jcolumn_setcustomsort(t_object *col, symbol *msg)
{
    if (col)
        asColumn(col)->customsort = msg;
}
void jcolumn_setoverridesort(t_object *col, char way)
{
    if (col)
        asColumn(col)->overridesort = way;
}
void jcolumn_setcustompaint(t_object *col, symbol *msg)
{
    if (col)
        asColumn(col)->custompaint = msg;
}
// Replaces all three names at once, null included, so to change one of them the caller passes the
// other two again.
void jcolumn_setvaluemsg(t_object *col, symbol *msg, symbol *beginmsg, symbol *endmsg)
{
    if (!col)
        return;
    t_jcolumn *c = asColumn(col);
    c->valuemsg = msg;
    c->beginchangemsg = beginmsg;
    c->endchangemsg = endmsg;
}
// A message sets component to 1 and makes the column numeric; null puts component, valuemsg and
// numeric back to zero. It therefore overrides an earlier jcolumn_setnumeric or
// jcolumn_setvaluemsg, and the later call wins. The begin and end messages are not touched.
void jcolumn_setcheckbox(t_object *col, symbol *msg)
{
    if (!col)
        return;
    t_jcolumn *c = asColumn(col);
    c->component = msg ? 1 : 0;
    c->valuemsg = msg;
    c->numeric = msg != nullptr;
}
void jcolumn_setrowcomponentmsg(t_object *col, symbol *msg)
{
    if (col)
        asColumn(col)->rowcomponentmsg = msg;
}
void jcolumn_setinitiallysorted(t_object *col, long way)
{
    if (col)
        asColumn(col)->initiallysorted = way;
}
// The pointer stays the caller's: the jcolumn class is registered without a free method, so the
// reference is not released with the column.
void jcolumn_setreference(t_object *col, void *ref)
{
    if (col)
        asColumn(col)->reference = ref;
}
void jcolumn_setindentspacing(t_object *col, double spacing)
{
    if (col)
        asColumn(col)->indentspacing = spacing;
}
void jcolumn_setcellcluemsg(t_object *col, symbol *msg)
{
    if (col)
        asColumn(col)->cellcluemsg = msg;
}
void jcolumn_setcelltextcolormsg(t_object *col, symbol *msg)
{
    if (col)
        asColumn(col)->celltextcolormsg = msg;
}
void jcolumn_setcelltextstylemsg(t_object *col, symbol *msg)
{
    if (col)
        asColumn(col)->celltextstylemsg = msg;
}

// The getters take a null column, so the result of a failed lookup can be passed straight in. They
// answer null or 0 then, except jcolumn_getsortdirection, which answers 1.
symbol *jcolumn_getname(t_object *col) { return col ? asColumn(col)->name : nullptr; }
long jcolumn_getid(t_object *col) { return col ? asColumn(col)->id : 0; }
long jcolumn_getwidth(t_object *col) { return col ? asColumn(col)->width : 0; }
long jcolumn_getmaxwidth(t_object *col) { return col ? asColumn(col)->maxwidth : 0; }
long jcolumn_getminwidth(t_object *col) { return col ? asColumn(col)->minwidth : 0; }
char jcolumn_getautosize(t_object *col) { return col ? asColumn(col)->autosize : 0; }
symbol *jcolumn_getlabel(t_object *col) { return col ? asColumn(col)->label : nullptr; }
symbol *jcolumn_getcustompaint(t_object *col) { return col ? asColumn(col)->custompaint : nullptr; }
symbol *jcolumn_getrowcomponentmsg(t_object *col) { return col ? asColumn(col)->rowcomponentmsg : nullptr; }
symbol *jcolumn_getcustommenu_setmsg(t_object *col) { return col ? asColumn(col)->custommenu_setmsg : nullptr; }
long jcolumn_getsortable(t_object *col) { return col ? asColumn(col)->sortable : 0; }
t_int32 jcolumn_getinitiallysorted(t_object *col) { return col ? t_int32(asColumn(col)->initiallysorted) : 0; }
long jcolumn_getcomponent(t_object *col) { return col ? asColumn(col)->component : 0; }
long jcolumn_gethideable(t_object *col) { return col ? asColumn(col)->hideable : 0; }
long jcolumn_getvisible(t_object *col) { return col ? !asColumn(col)->hidden : 0; }
long jcolumn_getnumeric(t_object *col) { return col ? asColumn(col)->numeric : 0; }
long jcolumn_getdraggable(t_object *col) { return col ? asColumn(col)->draggable : 0; }
void *jcolumn_getreference(t_object *col) { return col ? asColumn(col)->reference : nullptr; }
symbol *jcolumn_getinsertbefore(t_object *col) { return col ? asColumn(col)->insertbefore : nullptr; }

// Sends the given name whether or not a field changed; nothing is compared or stored.
void jcolumn_update(t_object *col, const char *msg)
{
    if (col && msg)
        notifyColumn(asColumn(col), msg);
}

KIV_END_C

long jcolumn_getsortdirection(t_object *col) { return col ? asColumn(col)->sortdirection : 1; }
