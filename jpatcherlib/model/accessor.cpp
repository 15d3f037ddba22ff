// Flat accessors: each reaches the attribute named by the end of its own
// name, so it works on any object that has that attribute and setting goes
// through the attribute's own setter.
#include "kiv/jpatcheraccess.h"
#include <cstring>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatchersyms.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;


namespace {

using Err = kernel_err;
// Answers null arguments and values of the wrong count. getDoubles hands back a failed attribute
// get's own code, while getTwoCopying folds every failure into this one.
constexpr Err kFail = KERNEL_ERR_GENERIC;

// The predefined symbol, or its text interned now when start-up has not run
// (tests and tools that use the model without the whole library).
// Flags without a predefined symbol of their own.
symbol *const ps_hinttrack = nullptr;
// Null on purpose: the flag macros paste ps_ in front of the attribute name, so a flag needs a
// variable of that spelling to compile, and null sends P to gensym with the attribute's text.
symbol *const ps_imprint = nullptr;

// Interning gives one pointer per text, so the fallback costs a lookup on each call but repeated
// calls still name the same attribute.
symbol *P(symbol *predefined, const char *text) { return predefined ? predefined : gensym(text); }
#define PS(v, text) P(v, text)

// The attribute's values as doubles; the get's error, or -1 unless exactly n.
// Outputs are written only on success.
Err getDoubles(t_object *o, symbol *name, long n, double *out)
{
    if (!o || !name || !out)
        return kFail;
    // Zero and null leave it to the get to supply the array, which this function then has to free.
    long ac = 0;
    t_atom *av = nullptr;
    Err err = object_attr_getvalueof(o, name, &ac, &av);
    // An exact count is required: asking for 4 values from an attribute that holds 2 ends in kFail
    // with out untouched, so callers can keep their old values.
    if (err == KERNEL_ERR_NONE && ac == n && av)
        for (long i = 0; i < n; ++i)
            out[i] = atom_getfloat(av + i);
    else if (err == KERNEL_ERR_NONE)
        err = kFail;
    // Reached on success and on failure alike, so an array that came with the wrong count is
    // released too.
    sysmem_freeptr(av);
    return err;
}

// Single-precision float atoms, as a rect, point, size or colour is stored.
Err setFloats(t_object *o, symbol *name, long n, const double *in)
{
    if (!o || !name || !in)
        return kFail;
    // Room for four atoms sets the upper limit for n; the callers pass 2 or 4.
    t_atom av[4];
    // Narrowing to float rounds before storing: 0.1 goes in as about 0.1000000015, so a value read
    // back may differ slightly from the double that was set.
    for (long i = 0; i < n; ++i)
        atom_setfloat(av + i, double(float(in[i])));
    return object_attr_setvalueof(o, name, n, av);
}

// The two-value box getters copy what they find before checking the count.
Err getTwoCopying(t_object *o, symbol *name, double *out)
{
    if (!o || !out)
        return kFail;
    long ac = 0;
    t_atom *av = nullptr;
    Err err = object_attr_getvalueof(o, name, &ac, &av);
    // Copies at most two values whatever the count is. With one value only out[0] changes, with
    // three the third is ignored, and in both cases the count test below still reports failure.
    if (err == KERNEL_ERR_NONE && av)
        for (long i = 0; i < ac && i < 2; ++i)
            out[i] = atom_getfloat(av + i);
    sysmem_freeptr(av);
    return (err == KERNEL_ERR_NONE && ac == 2) ? KERNEL_ERR_NONE : kFail;
}

// The cast is only valid after jbox_isbox has agreed. Functions that read the record directly go
// through here and treat null as "not a box".
t_jbox *boxRecord(t_object *box) { return jbox_isbox(box) ? reinterpret_cast<t_jbox *>(box) : nullptr; }

const char *textOrEmpty(const char *s) { return s ? s : ""; }

// The field owns its string. Null and empty text both end as a null field, which textOrEmpty turns
// back into "" for readers.
void storeText(char **field, const char *text)
{
    sysmem_freeptr(*field);
    *field = nullptr;
    if (!text || !*text)
        return;
    // One extra byte for the terminator: "abc" takes 4.
    size_t n = std::strlen(text) + 1;
    // The field was set to null above, so a failed allocation leaves it empty rather than pointing
    // at the freed string.
    if (char *copy = static_cast<char *>(sysmem_newptr(long(n)))) {
        std::memcpy(copy, text, n);
        *field = copy;
    }
}

} // namespace

extern "C" {

// ---- symbols ----
#define SYM_GET(fn, v, text) \
    symbol *fn(t_object *x) { return x ? object_attr_getsym(x, PS(v, text)) : nullptr; }
// A null symbol s is passed on as it is; only a null object is refused here.
#define SYM_SET(fn, v, text) \
    kernel_err fn(t_object *x, symbol *s) { return x ? object_attr_setsym(x, PS(v, text), s) : kFail; }

// An entry with nullptr in the middle has no predefined symbol, so its name is interned from the
// text on each call.
SYM_GET(textfield_get_emptytext, ps_emptytext, "emptytext")
SYM_GET(jbox_get_hint, ps_hint, "hint")
SYM_GET(jbox_get_fontname, ps_fontname, "fontname")
SYM_GET(jbox_get_kivclass, ps_kivclass, "kivclass")
SYM_GET(jpatcher_get_default_fontname, nullptr, "default_fontname")
SYM_GET(jpatcher_get_parentclass, ps_parentclass, "parentclass")
SYM_GET(jpatcher_get_kivclass, ps_kivclass, "kivclass")
SYM_GET(jpatcher_get_filename, ps_filename, "filename")
SYM_GET(jpatcher_get_filepath, ps_filepath, "filepath")
SYM_GET(jpatcher_get_name, ps_name, "name")
SYM_GET(jpatcher_get_title, ps_title, "title")
SYM_SET(textfield_set_emptytext, ps_emptytext, "emptytext")
SYM_SET(jbox_set_varname, ps_varname, "varname")
SYM_SET(jbox_set_hint, ps_hint, "hint")
SYM_SET(jbox_set_fontname, ps_fontname, "fontname")
SYM_SET(jpatcher_set_title, ps_title, "title")

// ---- flags ----
#define FLAG_GET(kind, attr) \
    t_int32 kind##_get_##attr(t_object *x) \
    { \
        return x ? t_int32(static_cast<signed char>(object_attr_getchar(x, PS(ps_##attr, #attr)))) : 0; \
    }
#define FLAG_SET(kind, attr) \
    kernel_err kind##_set_##attr(t_object *x, char c) { return x ? object_attr_setchar(x, PS(ps_##attr, #attr), c) : kFail; }
KIV_ACCESS_FLAG_DECLS(FLAG_GET)
KIV_ACCESS_FLAG_DECLS(FLAG_SET)
KIV_ACCESS_FLAG_GET_ONLY(FLAG_GET)

// ---- integers ----
#define LONG_GET(fn, v, text) \
    t_atom_long fn(t_object *x) { return x ? object_attr_getlong(x, PS(v, text)) : 0; }
LONG_GET(wiretap_get_flags, nullptr, "flags")
LONG_GET(wiretap_get_id, ps_id, "id")
LONG_GET(jpatchline_get_inletnum, ps_inletnum, "inletnum")
LONG_GET(jpatchline_get_outletnum, ps_outletnum, "outletnum")
LONG_GET(jpatchline_get_nummidpoints, ps_nummidpoints, "nummidpoints")
LONG_GET(jpatcher_get_default_fontface, nullptr, "default_fontface")
LONG_GET(jpatcher_get_count, ps_count, "count")
LONG_GET(jpatcher_get_fileversion, nullptr, "fileversion")
kernel_err wiretap_set_flags(t_object *x, t_atom_long n) { return x ? object_attr_setlong(x, sym<"flags">(), n) : kFail; }

// ---- numbers ----
#define FLOAT_GET(fn, v, text) \
    double fn(t_object *x) { return x ? object_attr_getfloat(x, PS(v, text)) : 0.0; }
// The value goes to the attribute as a double, without the float rounding that setFloats applies.
#define FLOAT_SET(fn, v, text) \
    kernel_err fn(t_object *x, double d) { return x ? object_attr_setfloat(x, PS(v, text), d) : kFail; }
FLOAT_GET(patcherview_get_zoomfactor, ps_zoomfactor, "zoomfactor")
FLOAT_GET(jpatchline_get_straightthresh, ps_straightthresh, "straightthresh")
FLOAT_GET(jbox_get_fontsize, ps_fontsize, "fontsize")
FLOAT_SET(patcherview_set_zoomfactor, ps_zoomfactor, "zoomfactor")
FLOAT_SET(jpatchline_set_straightthresh, ps_straightthresh, "straightthresh")
FLOAT_SET(jbox_set_fontsize, ps_fontsize, "fontsize")
double jpatcher_get_default_fontsize(t_object *x)
{
    // The round trip through float makes the result what single precision can hold: 12.1 comes
    // back as about 12.10000038.
    return x ? double(float(object_attr_getfloat(x, sym<"default_fontsize">()))) : 0.0;
}

// ---- objects ----
#define OBJ_GET(fn, v, text) \
    t_object *fn(t_object *x) { return x ? static_cast<t_object *>(object_attr_getobj(x, PS(v, text))) : nullptr; }
// A null result does not tell a null x from an attribute that holds no object.
OBJ_GET(textfield_get_owner, ps_owner, "owner")
OBJ_GET(patcherview_get_topview, ps_topview, "topview")
OBJ_GET(patcherview_get_patcher, ps_patcher, "patcher")
OBJ_GET(patcherview_get_nextview, ps_nextview, "nextview")
OBJ_GET(jpatchline_get_wiretap, nullptr, "wiretap")
OBJ_GET(jpatchline_get_nextline, ps_nextline, "nextline")
OBJ_GET(jpatchline_get_box2, ps_box2, "box2")
OBJ_GET(jpatchline_get_box1, ps_box1, "box1")
OBJ_GET(jbox_get_textfield, ps_textfield, "textfield")
OBJ_GET(jbox_get_prevobject, ps_prevobject, "prevobject")
OBJ_GET(jbox_get_nextobject, ps_nextobject, "nextobject")
OBJ_GET(jpatcher_get_controller, ps_controller, "controller")
OBJ_GET(jpatcher_get_firstview, ps_firstview, "firstview")
OBJ_GET(jpatcher_get_firstline, ps_firstline, "firstline")
OBJ_GET(jpatcher_get_lastobject, ps_lastobject, "lastobject")
OBJ_GET(jpatcher_get_firstobject, ps_firstobject, "firstobject")
OBJ_GET(jpatcher_get_collective, ps_collective, "collective")

// ---- rectangles, points, sizes ----
kernel_err object_attr_set_rect(t_object *o, symbol *name, const t_rect *r)
{
    if (!r)
        return kFail;
    // This order of x, y, width, height is the atom order, and object_attr_get_rect reads it back
    // the same way, so the two must change together.
    const double v[4] = {r->x, r->y, r->width, r->height};
    return setFloats(o, name, 4, v);
}

kernel_err object_attr_get_rect(t_object *o, symbol *name, t_rect *r)
{
    double v[4];
    if (!r)
        return kFail;
    // Null o or name is refused inside getDoubles, so only r needs a test of its own here.
    Err err = getDoubles(o, name, 4, v);
    // The rectangle is replaced as a whole or not at all; after an error the caller's old values
    // stand.
    if (err == KERNEL_ERR_NONE)
        *r = t_rect{v[0], v[1], v[2], v[3]};
    return err;
}

kernel_err object_attr_setpt(t_object *o, symbol *name, const t_pt *p)
{
    if (!p)
        return kFail;
    // Passes through setFloats, so coordinates are rounded to single precision, unlike the box
    // position setters below, which hand over doubles.
    const double v[2] = {p->x, p->y};
    return setFloats(o, name, 2, v);
}

kernel_err object_attr_getpt(t_object *o, symbol *name, t_pt *p)
{
    double v[2];
    if (!p)
        return kFail;
    Err err = getDoubles(o, name, 2, v);
    // As with rectangles, the point is written only when exactly two values came back.
    if (err == KERNEL_ERR_NONE)
        *p = t_pt{v[0], v[1]};
    return err;
}

kernel_err object_attr_setsize(t_object *o, symbol *name, const t_size *s)
{
    if (!s)
        return kFail;
    const double v[2] = {s->width, s->height};
    return setFloats(o, name, 2, v);
}

kernel_err object_attr_getsize(t_object *o, symbol *name, t_size *s)
{
    double v[2];
    if (!s)
        return kFail;
    Err err = getDoubles(o, name, 2, v);
    // Width and height change together, and an error leaves both as they were.
    if (err == KERNEL_ERR_NONE)
        *s = t_size{v[0], v[1]};
    return err;
}

// No null tests are needed in the pair, since the rectangle functions it calls refuse a null
// object and a null rectangle themselves.
#define RECT_PAIR(kind, attr, v, text) \
    kernel_err kind##_set_##attr(t_object *x, const t_rect *r) { return object_attr_set_rect(x, PS(v, text), r); } \
    kernel_err kind##_get_##attr(t_object *x, t_rect *r) { return object_attr_get_rect(x, PS(v, text), r); }
RECT_PAIR(patcherview, rect, ps_rect, "rect")
RECT_PAIR(jpatcher, rect, ps_rect, "rect")
RECT_PAIR(jpatcher, defrect, nullptr, "defrect")
RECT_PAIR(jbox, presentation_rect, ps_presentation_rect, "presentation_rect")
RECT_PAIR(jbox, patching_rect, ps_patching_rect, "patching_rect")

kernel_err jbox_set_rect_for_sym(t_object *box, symbol *name, const t_rect *r)
{
    return object_attr_set_rect(box, name, r);
}
kernel_err jbox_get_rect_for_sym(t_object *box, symbol *name, t_rect *r)
{
    return object_attr_get_rect(box, name, r);
}

// Picks which of a box's two rectangles belongs to a view. A null view counts as not presenting
// and gives the patching rectangle.
static symbol *rectNameForView(t_object *view)
{
    bool presenting = view && object_attr_getchar(view, PS(ps_presentation, "presentation"));
    return presenting ? PS(ps_presentation_rect, "presentation_rect") : PS(ps_patching_rect, "patching_rect");
}
kernel_err jbox_set_rect_for_view(t_object *box, t_object *view, const t_rect *r)
{
    // The name is worked out on each call, so a view that switches to presentation uses the other
    // rectangle from the next call on.
    return object_attr_set_rect(box, rectNameForView(view), r);
}
kernel_err jbox_get_rect_for_view(t_object *box, t_object *view, t_rect *r)
{
    return object_attr_get_rect(box, rectNameForView(view), r);
}

kernel_err jbox_set_rect(t_object *box, const t_rect *r)
{
    // The presentation rectangle goes first. If that fails, the patching rectangle is left alone;
    // if the second set fails, the first has already taken effect.
    Err err = jbox_set_presentation_rect(box, r);
    return err != KERNEL_ERR_NONE ? err : jbox_set_patching_rect(box, r);
}

// Sends both values as doubles in one set, so the attribute's setter sees them together and
// nothing is rounded to float.
static Err setTwoDoubles(t_object *box, symbol *name, double a, double b)
{
    if (!box)
        return kFail;
    const double v[2] = {a, b};
    return object_attr_setdouble_array(box, name, 2, v);
}

// The test of p has to come before the call, because the arguments read p->f1 and p->f2.
#define TWO_SET(fn, type, f1, f2, v, text) \
    kernel_err fn(t_object *box, const type *p) { return p ? setTwoDoubles(box, PS(v, text), p->f1, p->f2) : kFail; }
TWO_SET(jbox_set_presentation_size, t_size, width, height, ps_presentation_size, "presentation_size")
TWO_SET(jbox_set_patching_size, t_size, width, height, ps_patching_size, "patching_size")
TWO_SET(jbox_set_presentation_position, t_pt, x, y, ps_presentation_position, "presentation_position")
TWO_SET(jbox_set_patching_position, t_pt, x, y, ps_patching_position, "patching_position")

kernel_err jbox_set_size(t_object *box, const t_size *s)
{
    // Same order as jbox_set_rect: an error on the presentation size stops before the patching
    // size is touched.
    Err err = jbox_set_presentation_size(box, s);
    return err != KERNEL_ERR_NONE ? err : jbox_set_patching_size(box, s);
}
kernel_err jbox_set_position(t_object *box, const t_pt *p)
{
    Err err = jbox_set_presentation_position(box, p);
    return err != KERNEL_ERR_NONE ? err : jbox_set_patching_position(box, p);
}

// w starts from the caller's values and is written back even on error, so values the attribute did
// not supply survive. With a size of {50, 20} and an attribute holding the single value 80, the
// caller gets {80, 20} together with kFail.
#define TWO_GET(fn, type, f1, f2, v, text) \
    kernel_err fn(t_object *box, type *p) \
    { \
        if (!p) \
            return kFail; \
        double w[2] = {p->f1, p->f2}; \
        Err err = getTwoCopying(box, PS(v, text), w); \
        p->f1 = w[0]; \
        p->f2 = w[1]; \
        return err; \
    }
TWO_GET(jbox_get_presentation_size, t_size, width, height, ps_presentation_size, "presentation_size")
TWO_GET(jbox_get_patching_size, t_size, width, height, ps_patching_size, "patching_size")
TWO_GET(jbox_get_presentation_position, t_pt, x, y, ps_presentation_position, "presentation_position")
TWO_GET(jbox_get_patching_position, t_pt, x, y, ps_patching_position, "patching_position")

// Fills only the outputs given; all-or-nothing.
static Err getInto(t_object *o, symbol *name, long n, double **outs)
{
    // Four slots, so n may not exceed 4, and outs must have n entries; a null entry means that the
    // caller does not want that value.
    double v[4];
    Err err = getDoubles(o, name, n, v);
    if (err == KERNEL_ERR_NONE)
        for (long i = 0; i < n; ++i)
            if (outs[i])
                *outs[i] = v[i];
    return err;
}

kernel_err jpatcher_set_gridsize(t_object *p, double x, double y)
{
    // x comes before y, the order in which jpatcher_get_gridsize hands them back.
    const double v[2] = {x, y};
    return p ? setFloats(p, PS(ps_gridsize, "gridsize"), 2, v) : kFail;
}
kernel_err jpatcher_get_gridsize(t_object *p, double *x, double *y)
{
    // Either pointer may be null, which lets a caller ask for one of the two values alone.
    double *outs[2] = {x, y};
    return p ? getInto(p, PS(ps_gridsize, "gridsize"), 2, outs) : kFail;
}
kernel_err jpatchline_get_startpoint(t_object *l, double *x, double *y)
{
    double *outs[2] = {x, y};
    return l ? getInto(l, PS(ps_startpoint, "startpoint"), 2, outs) : kFail;
}
kernel_err jpatchline_get_endpoint(t_object *l, double *x, double *y)
{
    double *outs[2] = {x, y};
    return l ? getInto(l, PS(ps_endpoint, "endpoint"), 2, outs) : kFail;
}
kernel_err textfield_set_textmargins(t_object *tf, double left, double top, double right, double bottom)
{
    const double v[4] = {left, top, right, bottom};
    return tf ? setFloats(tf, PS(ps_textmargins, "textmargins"), 4, v) : kFail;
}
kernel_err textfield_get_textmargins(t_object *tf, double *left, double *top, double *right, double *bottom)
{
    // The order left, top, right, bottom must match the setter above, since the atoms carry no
    // labels.
    double *outs[4] = {left, top, right, bottom};
    return tf ? getInto(tf, PS(ps_textmargins, "textmargins"), 4, outs) : kFail;
}

// ---- colours ----
kernel_err object_attr_setcolor(t_object *o, symbol *name, const t_jrgba *c)
{
    if (!o || !c)
        return kFail;
    // Red, green, blue, alpha is the atom order for colours, and object_attr_getcolor relies on
    // it.
    const double v[4] = {c->red, c->green, c->blue, c->alpha};
    return setFloats(o, name, 4, v);
}

kernel_err object_attr_getcolor(t_object *o, symbol *name, t_jrgba *c)
{
    double v[4];
    if (!c)
        return kFail;
    Err err = getDoubles(o, name, 4, v);
    // A colour with only three values fails the exact count in getDoubles, so no alpha is made up
    // and c keeps its old contents.
    if (err == KERNEL_ERR_NONE)
        *c = t_jrgba{v[0], v[1], v[2], v[3]};
    return err;
}

#define COLOR_SET(fn, v, text) \
    kernel_err fn(t_object *x, const t_jrgba *c) { return object_attr_setcolor(x, PS(v, text), c); }
#define COLOR_GET(fn, v, text) \
    kernel_err fn(t_object *x, t_jrgba *c) { return object_attr_getcolor(x, PS(v, text), c); }
COLOR_SET(textfield_set_bgcolor, ps_bgcolor, "bgcolor")
COLOR_GET(textfield_get_bgcolor, ps_bgcolor, "bgcolor")
COLOR_SET(textfield_set_textcolor, ps_textcolor, "textcolor")
COLOR_GET(textfield_get_textcolor, ps_textcolor, "textcolor")
COLOR_SET(jpatchline_set_color, ps_color, "color")
COLOR_GET(jpatchline_get_color, ps_color, "color")
COLOR_SET(jbox_set_color, ps_color, "color")
COLOR_GET(jbox_get_color, ps_color, "color")
COLOR_SET(jpatcher_set_bgcolor, ps_bgcolor, "bgcolor")
COLOR_GET(jpatcher_get_bgcolor, ps_bgcolor, "bgcolor")
COLOR_GET(jpatcher_get_editing_bgcolor, ps_editing_bgcolor, "editing_bgcolor")

// ---- others ----
long jpatcher_is_patcher(t_object *x)
{
    return x && object_classname_compare(x, PS(ps_jpatcher, "jpatcher")) ? 1 : 0;
}

// Answers 1 unless the patcher has a namespace that is some other one. A null patcher and a
// patcher without a namespace both count as box. Symbols are interned, so comparing pointers is
// enough.
long jpatcher_is_box_namespace(t_object *patcher)
{
    symbol *ns = patcher ? object_attr_getsym(patcher, sym<"classnamespace">()) : nullptr;
    return (!ns || ns == sym<"">() || ns == PS(ps_box, "box")) ? 1 : 0;
}

t_object *jbox_get_object(t_object *box)
{
    t_jbox *b = boxRecord(box);
    // Falls back to the argument itself, both for a box without a separate object and for an
    // object that is not a box, so the result is null only when null came in.
    return (b && b->object) ? b->object : box;
}

t_object *jbox_get_dragtarget(t_object *box, char flag)
{
    symbol *s = sym<"dragtarget">();
    // The method is looked up first and called only if the object has it; otherwise the box's
    // object is what gets dragged.
    if (box && zgetfn(box, s))
        return static_cast<t_object *>(object_method(box, s, t_atom_long(static_cast<signed char>(flag))));
    return jbox_get_object(box);
}

t_object *jbox_get_autocompletion(t_object *box)
{
    if (!preferences_getchar("autocompletion"))
        return nullptr;
    symbol *s = sym<"autocompletion">();
    // The method answers by writing through this pointer, so starting from null makes a missing or
    // silent method give null.
    t_object *result = nullptr;
    if (box && object_getmethod(box, s))
        object_method(box, s, &result);
    return result;
}

long jbox_get_understanding(t_object *box, symbol *selector)
{
    if (!box)
        return 0;
    t_atom a, rv;
    atom_setsym(&a, selector);
    // Preset to 0 because the call's error is not looked at: if the method is missing or sets no
    // result, the answer is 0.
    atom_setlong(&rv, 0);
    object_method_typed(box, PS(ps_understands, "understands"), 1, &a, &rv);
    return atom_getlong(&rv) ? 1 : 0;
}

// The returned text still belongs to the box. It stays valid until the hint is set again, because
// storeText frees the old string.
const char *jbox_get_hintstring(t_object *box)
{
    t_jbox *b = boxRecord(box);
    return textOrEmpty(b ? b->hint : nullptr);
}
const char *jbox_get_annotation(t_object *box)
{
    t_jbox *b = boxRecord(box);
    return textOrEmpty(b ? b->annotation : nullptr);
}
// Takes its own copy of the text, so the caller may release its string afterwards. An object that
// is not a box is ignored.
void jbox_set_hintstring(t_object *box, const char *text)
{
    if (t_jbox *b = boxRecord(box))
        storeText(&b->hint, text);
}
void jbox_set_annotation(t_object *box, const char *text)
{
    if (t_jbox *b = boxRecord(box))
        storeText(&b->annotation, text);
}

symbol *jbox_get_prototypename(t_object *box)
{
    t_jbox *b = boxRecord(box);
    return b ? b->prototypename : nullptr;
}
// Writes the record directly, so no attribute setter runs.
void jbox_set_prototypename(t_object *box, symbol *name)
{
    if (t_jbox *b = boxRecord(box))
        b->prototypename = name;
}

t_atom_long patcherview_canvas_to_screen(t_object *view, double x, double y, t_atom_long *screen_x,
                                         t_atom_long *screen_y)
{
    if (!view)
        return 0;
    symbol *s = sym<"canvastoscreen">();
    using Fn = t_atom_long (*)(void *, double, double, t_atom_long *, t_atom_long *);
    // The generic method pointer is cast to the exact signature, because doubles passed through an
    // untyped call could be handed over differently. Fn must therefore match the view's own
    // method.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(object_method_direct_getmethod(view, s)));
    // The object to call comes from its own lookup instead of being taken to be view itself.
    void *target = object_method_direct_getobject(view, s);
    // Without a method the answer is 0 and the screen coordinates are left unwritten.
    return fn ? fn(target, x, y, screen_x, screen_y) : 0;
}

} // extern "C"
