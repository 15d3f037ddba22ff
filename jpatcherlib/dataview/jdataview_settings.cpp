// The data view's appearance and behaviour settings, and the scroll bars of
// its components.
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/symbol.h"

using kiv::dataview::asDataView;
using kiv::dataview::DataViewComponentHost;

namespace {

// Holds the plain accessors behind the data view's C interface. Each call turns its handle into a
// view through dvOf, and a null handle ends as a no-op in setters and as zero, null or untouched
// outputs in getters. Most simple settings pass through setField and getField with a member
// pointer, while colours, insets, columns and scroll bars have their own handling. Where a
// notification name is given, the field is written first and jdataview_notify is called
// afterwards. Scroll positions are not stored in the view: they are read from its first component
// and written to all of them.
t_jdataview *dvOf(t_object *x) { return x ? asDataView(x) : nullptr; }

void notifyAll(t_jdataview *x, const char *name) { jdataview_notify(x, gensym(name), nullptr); }

// A setting of the view, set from a C call (the view's clients told when a
// notification is named) and read as its empty value without a view.
template <typename T, typename V>
void setField(t_object *dv, T t_jdataview::*field, V value, const char *notification = nullptr)
{
    // T and V are deduced separately, so a caller may pass a value that converts to the field's
    // type, such as the bool from way != 0. The old value is not compared, so setting the same
    // value again notifies again.
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    // Stored before the notification, so a client that reads the setting back while handling it
    // gets the new value.
    x->*field = value;
    if (notification)
        notifyAll(x, notification);
}

// Without a view the result is T{}: 0 for numbers and a null pointer for symbols.
template <typename T>
T getField(t_object *dv, T t_jdataview::*field)
{
    t_jdataview *x = dvOf(dv);
    return x ? x->*field : T{};
}

// A null colour changes nothing and sends nothing; the test must come before *c is read.
void setColour(t_object *dv, t_jrgba t_jdataview::*field, const t_jrgba *c, const char *name)
{
    if (c)
        setField(dv, field, *c, name);
}

// Yields null when the view has no component yet. Several components may show one view, and the
// first speaks for them all when reading.
juce::ScrollBar *scrollBarOf(t_jdataview *x, bool vertical)
{
    if (!x || x->components->empty())
        return nullptr;
    DataViewComponentHost *c = x->components->front();
    return vertical ? c->getVertScrollBar() : c->getHorizScrollBar();
}

// Returns 0 on success, or -1 with the outputs untouched when there is no scroll bar to ask. Each
// output pointer may be null if the caller does not need that value.
long getScrollValues(t_object *dv, bool vertical, double *min, double *max, double *start, double *size)
{
    juce::ScrollBar *sb = scrollBarOf(dvOf(dv), vertical);
    if (!sb)
        return -1;
    // The limits span the whole scrollable range, the current range is the part on show. With
    // content of 0 to 1000 and 200 visible from 300, the outputs are 0, 1000, 300 and 200.
    if (min)
        *min = sb->getMinimumRangeLimit();
    if (max)
        *max = sb->getMaximumRangeLimit();
    if (start)
        *start = sb->getCurrentRangeStart();
    if (size)
        *size = sb->getCurrentRangeSize();
    return 0;
}

void setScrollValues(t_object *dv, bool vertical, double start, double size)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    // The loop walks a copy, so a change to the view's own list meanwhile cannot invalidate its
    // iterators. Only pointers are copied, which does not keep a component alive.
    const std::vector<DataViewComponentHost *> all = *x->components;
    // The scroll bar keeps the range inside its limits: with limits 0 to 100, a start of 95 and
    // size of 20 ends up at start 80.
    for (DataViewComponentHost *c : all)
        if (juce::ScrollBar *sb = vertical ? c->getVertScrollBar() : c->getHorizScrollBar())
            sb->setCurrentRange(start, size);
}

} // namespace

KIV_BEGIN_C

void jdataview_setheight(t_object *dv, long height)
{
    // The field is a double but this call takes whole numbers only.
    setField(dv, &t_jdataview::rowheight, double(height), "rowheightchanged");
}

long jdataview_getheight(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    // The fraction is cut off, not rounded: a stored height of 18.6 reads as 18.
    return x ? long(x->rowheight) : 0;
}

// Both row colours and the selection colour send the same notification, so its name alone does not
// tell a client which one changed.
void jdataview_setrowcolor1(t_object *dv, t_jrgba *c) { setColour(dv, &t_jdataview::rowcolor1, c, "rowcolorchanged"); }
void jdataview_setrowcolor2(t_object *dv, t_jrgba *c) { setColour(dv, &t_jdataview::rowcolor2, c, "rowcolorchanged"); }
void jdataview_setselectcolor(t_object *dv, t_jrgba *c)
{
    setColour(dv, &t_jdataview::selectcolor, c, "rowcolorchanged");
}

// Without a view the caller's colour is left as it was, so it should be initialised beforehand.
void jdataview_getselectcolor(t_object *dv, t_jrgba *c)
{
    t_jdataview *x = dvOf(dv);
    if (x && c)
        *c = x->selectcolor;
}

void jdataview_setbordercolor(t_object *dv, t_jrgba *c)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !c)
        return;
    x->bordercolor = *c;
    // Marks the colour as explicitly set, which is what makes jdataview_getbordercolor report one.
    // It is raised before the notification so that a client reading back at once sees both.
    x->hasbordercolor = 1;
    notifyAll(x, "borderchanged");
}

// Returns 1 only if a border colour has been set. The colour pointer may be null when just that
// answer is wanted.
long jdataview_getbordercolor(t_object *dv, t_jrgba *c)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !x->hasbordercolor)
        return 0;
    if (c)
        *c = x->bordercolor;
    return 1;
}

// Sends no notification, so clients are not told of a new inset.
void jdataview_setrowinset(t_object *dv, long top, long bottom)
{
    if (t_jdataview *x = dvOf(dv)) {
        x->rowinsettop = top;
        x->rowinsetbottom = bottom;
    }
}

void jdataview_getrowinset(t_object *dv, long *top, long *bottom)
{
    t_jdataview *x = dvOf(dv);
    if (!x)
        return;
    if (top)
        *top = x->rowinsettop;
    if (bottom)
        *bottom = x->rowinsetbottom;
}

void jdataview_setsearchcolumn(t_object *dv, t_object *col)
{
    // The handle is reinterpreted without a type check, so the caller must pass a real column or
    // null; null clears the setting.
    if (t_jdataview *x = dvOf(dv))
        x->searchcolumn = reinterpret_cast<t_jcolumn *>(col);
}

void jdataview_setreturnkeycolumn(t_object *dv, t_object *col)
{
    if (t_jdataview *x = dvOf(dv))
        x->returnkeycolumn = reinterpret_cast<t_jcolumn *>(col);
}

t_object *jdataview_getreturnkeycolumn(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    // The null test comes before the member's address is taken. The setter casts the t_object
    // pointer straight to t_jcolumn, so the round trip relies on ob being the first member.
    return x && x->returnkeycolumn ? &x->returnkeycolumn->ob : nullptr;
}

long jdataview_getinset(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    return x ? x->inset : 0;
}

void jdataview_setvertscrollvalues(t_object *dv, double start, double size) { setScrollValues(dv, true, start, size); }
void jdataview_sethorizscrollvalues(t_object *dv, double start, double size) { setScrollValues(dv, false, start, size); }

long jdataview_getvertscrollvalues(t_object *dv, double *min, double *max, double *start, double *size)
{
    return getScrollValues(dv, true, min, max, start, size);
}

long jdataview_gethorizscrollvalues(t_object *dv, double *min, double *max, double *start, double *size)
{
    return getScrollValues(dv, false, min, max, start, size);
}

void jdataview_setcanselectmultiple(t_object *dv, long way)
{
    // Any nonzero value is stored as 1, so passing -5 reads back as 1. The other on/off setters
    // below do the same.
    setField(dv, &t_jdataview::canselectmultiple, way != 0, "canselectchanged");
}

long jdataview_getcanselectmultiple(t_object *dv) { return getField(dv, &t_jdataview::canselectmultiple); }

void jdataview_setkeyfocusable(t_object *dv, long way)
{
    setField(dv, &t_jdataview::keyfocusable, way != 0, "keyfocuschanged");
}

long jdataview_getkeyfocusable(t_object *dv) { return getField(dv, &t_jdataview::keyfocusable); }

// No notification is named here, so the change is stored silently, as for the other switches that
// follow.
void jdataview_setusegradient(t_object *dv, long way) { setField(dv, &t_jdataview::usegradient, way != 0); }

long jdataview_getusegradient(t_object *dv) { return getField(dv, &t_jdataview::usegradient); }

void jdataview_setautosizeright(t_object *dv, long way) { setField(dv, &t_jdataview::autosizeright, way != 0); }

void jdataview_setautosizebottom(t_object *dv, long way) { setField(dv, &t_jdataview::autosizebottom, way != 0); }

void jdataview_setautosizerightcolumn(t_object *dv, long way)
{
    setField(dv, &t_jdataview::autosizerightcolumn, way != 0);
}

long jdataview_getautosizerightcolumn(t_object *dv) { return getField(dv, &t_jdataview::autosizerightcolumn); }

void jdataview_setdragenabled(t_object *dv, long way) { setField(dv, &t_jdataview::dragenabled, way != 0); }

long jdataview_getdragenabled(t_object *dv) { return getField(dv, &t_jdataview::dragenabled); }

// The argument is a char, so a wider value is narrowed before the test for nonzero.
void jdataview_setcustomselectcolor(t_object *dv, char way) { setField(dv, &t_jdataview::customselectcolor, way != 0); }

char jdataview_getcustomselectcolor(t_object *dv) { return getField(dv, &t_jdataview::customselectcolor); }

void jdataview_setdrawgrid(t_object *dv, char way) { setField(dv, &t_jdataview::drawgrid, way != 0); }

char jdataview_getdrawgrid(t_object *dv) { return getField(dv, &t_jdataview::drawgrid); }

void jdataview_setpaintcellseparator(t_object *dv, char way)
{
    setField(dv, &t_jdataview::paintcellseparator, way != 0);
}

char jdataview_getpaintcellseparator(t_object *dv) { return getField(dv, &t_jdataview::paintcellseparator); }

void jdataview_setenabledeletekey(t_object *dv, long way) { setField(dv, &t_jdataview::enabledeletekey, way != 0); }

long jdataview_getenabledeletekey(t_object *dv) { return getField(dv, &t_jdataview::enabledeletekey); }

void jdataview_setoverridefocus(t_object *dv, long way) { setField(dv, &t_jdataview::overridefocus, way != 0); }

long jdataview_getoverridefocus(t_object *dv) { return getField(dv, &t_jdataview::overridefocus); }

void jdataview_setusesystemfont(t_object *dv, long way) { setField(dv, &t_jdataview::usesystemfont, way != 0); }

long jdataview_getusesystemfont(t_object *dv) { return getField(dv, &t_jdataview::usesystemfont); }

void jdataview_setusecharheightfont(t_object *dv, long way) { setField(dv, &t_jdataview::usecharheightfont, way != 0); }

void jdataview_setborderthickness(t_object *dv, long v)
{
    // Shares its notification with the border colour; the thickness is stored as given, with no
    // range check.
    setField(dv, &t_jdataview::borderthickness, v, "borderchanged");
}

long jdataview_getborderthickness(t_object *dv) { return getField(dv, &t_jdataview::borderthickness); }

// Keeps the symbol pointer, not a copy of its text.
void jdataview_setfontname(t_object *dv, symbol *v) { setField(dv, &t_jdataview::fontname, v, "fontnamechanged"); }

// Null without a view, so callers must test the result before reading its name.
symbol *jdataview_getfontname(t_object *dv) { return getField(dv, &t_jdataview::fontname); }

void jdataview_setfontsize(t_object *dv, double v) { setField(dv, &t_jdataview::fontsize, v, "fontsizechanged"); }

double jdataview_getfontsize(t_object *dv) { return getField(dv, &t_jdataview::fontsize); }

void jdataview_setcolumnheaderheight(t_object *dv, double v) { setField(dv, &t_jdataview::columnheaderheight, v); }

double jdataview_getcolumnheaderheight(t_object *dv) { return getField(dv, &t_jdataview::columnheaderheight); }

// Stores a message name rather than clue text; the console's viewer passes "columnclue" and has a
// method registered under that name.
void jdataview_setcolumnheadercluemsg(t_object *dv, symbol *v) { setField(dv, &t_jdataview::columnheadercluemsg, v); }

KIV_END_C
