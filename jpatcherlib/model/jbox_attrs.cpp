// The attributes every interface class shares, with the setters that do more
// than store a field.
#include "jpatcherlib/model/jbox_private.h"
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/kernel/objsys_internal.h"

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include "kiv/jboxgeometry.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

using namespace kiv::box::shorthand;

constexpr long kNormal = 0, kReadOnly = 0x302, kInternal = 0x300, kWriteOnly = 0x101;
// Goes into the flags of attributes the box applies itself from its dictionary. The internal group
// near the end of buildBoxAttributes leaves it out.
constexpr long kSkipDict = attr_flag_skip_dictionary;

using kiv::box::notifyPatcher;
using kiv::box::repaint;

// Gives a getter room for want atoms. The caller's array is reused when it is non-null and *ac
// says it is large enough; otherwise a new one replaces *av. With *ac 1 and want 4, *av ends up
// pointing at a new array; the old one is not freed here, so it stays the caller's. On success *ac
// is exactly want, even if the reused array was longer.
t_atom *ensureAtoms(long *ac, t_atom **av, long want)
{
    if (!ac || !av)
        return nullptr;
    // At least one atom is allocated even for want 0, so a null result can only mean failure and
    // an empty answer still succeeds.
    if (!*av || *ac < want) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (want > 0 ? want : 1)));
        if (!*av)
            return nullptr;
    }
    *ac = want;
    return *av;
}

t_atom_long answerSym(long *ac, t_atom **av, symbol *s)
{
    if (!ensureAtoms(ac, av, 1))
        return KERNEL_ERR_OUT_OF_MEM;
    // A null symbol is answered as the empty symbol, so readers get one symbol atom either way.
    atom_setsym(*av, s ? s : sym<"">());
    return KERNEL_ERR_NONE;
}

t_atom_long answerObj(long *ac, t_atom **av, t_object *o)
{
    if (!ensureAtoms(ac, av, 1))
        return KERNEL_ERR_OUT_OF_MEM;
    // A null object is stored as it is: the answer is then one atom holding null, not an empty
    // list.
    atom_setobj(*av, o);
    return KERNEL_ERR_NONE;
}

// Maps a rectangle's attribute name to its field, or null for another name. Callers that pass
// whichRect or one of the two literal names may dereference the result directly;
// jbox_setrect_fromatoms takes a name from outside and has to check.
t_rect *rectNamed(t_jbox *b, symbol *which)
{
    if (which == sym<"patching_rect">())
        return &b->patching_rect;
    if (which == sym<"presentation_rect">())
        return &b->presentation_rect;
    return nullptr;
}

void setRect(t_jbox *b, symbol *which, t_rect r)
{
    // The change goes through jbox_setrect instead of being written to the field, so every setter
    // in this section ends in the same call.
    jbox_setrect(b, which, r.x, r.y, r.width, r.height);
}

// ---- rectangles, positions, sizes ----

t_atom_long rect_set(t_jbox *b, void *, long ac, t_atom *av)
{
    // The same atoms go to both rectangles, the presentation one first. If that fails, the
    // patching rectangle is left as it was and the error is returned.
    t_atom_long err = jbox_setrect_fromatoms(&b->b_ob, sym<"presentation_rect">(), ac, av);
    // The write came in under the name rect, so the two attributes that stand behind it are
    // touched by name here.
    object_attr_touch(b, sym<"presentation_rect">());
    if (err == KERNEL_ERR_NONE)
        err = jbox_setrect_fromatoms(&b->b_ob, sym<"patching_rect">(), ac, av);
    object_attr_touch(b, sym<"patching_rect">());
    return err;
}

// Which is 1 for the presentation rectangle and 0 for the patching one. As a template argument it
// lets one body yield two plain function pointers for the attribute table.
template <int Which> symbol *whichRect() { return Which ? sym<"presentation_rect">() : sym<"patching_rect">(); }

template <int Which> t_atom_long onerect_set(t_jbox *b, void *, long ac, t_atom *av)
{
    return jbox_setrect_fromatoms(&b->b_ob, whichRect<Which>(), ac, av);
}

// Moves a rectangle without resizing it.
t_atom_long setPosition(t_jbox *b, symbol *which, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    // Capping the count at 2 keeps width and height, since jbox_setrect_fromatoms leaves fields
    // without an atom alone. From 10 20 100 50, the atoms 30 40 99 give 30 40 100 50, and the
    // single atom 30 gives 30 20 100 50.
    return jbox_setrect_fromatoms(&b->b_ob, which, ac > 2 ? 2 : ac, av);
}

t_atom_long position_set(t_jbox *b, void *, long ac, t_atom *av)
{
    // Bad input is rejected by the first call, before either rectangle has been written.
    t_atom_long err = setPosition(b, sym<"presentation_rect">(), ac, av);
    if (err == KERNEL_ERR_NONE)
        err = setPosition(b, sym<"patching_rect">(), ac, av);
    return err;
}

template <int Which> t_atom_long onepos_set(t_jbox *b, void *, long ac, t_atom *av)
{
    return setPosition(b, whichRect<Which>(), ac, av);
}

template <int Which> t_atom_long onepos_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    // whichRect yields one of the two names rectNamed knows, so the pointer is not null here.
    const t_rect &r = *rectNamed(b, whichRect<Which>());
    if (!ensureAtoms(ac, av, 2))
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setfloat(*av, r.x);
    atom_setfloat(*av + 1, r.y);
    return KERNEL_ERR_NONE;
}

// Resizes a rectangle in place. Unlike setPosition it insists on exactly two atoms, so a lone
// width is an error.
t_atom_long setSize(t_jbox *b, symbol *which, long ac, t_atom *av)
{
    if (ac != 2 || !av)
        return KERNEL_ERR_GENERIC;
    // Starting from a copy of the current rectangle preserves x and y, because setRect writes all
    // four values.
    t_rect r = *rectNamed(b, which);
    r.width = atom_getfloat(av);
    r.height = atom_getfloat(av + 1);
    setRect(b, which, r);
    return KERNEL_ERR_NONE;
}

t_atom_long size_set(t_jbox *b, void *, long ac, t_atom *av)
{
    // A wrong atom count fails in the first call, so the two sizes are not left half changed by
    // it.
    t_atom_long err = setSize(b, sym<"presentation_rect">(), ac, av);
    if (err == KERNEL_ERR_NONE)
        err = setSize(b, sym<"patching_rect">(), ac, av);
    return err;
}

template <int Which> t_atom_long onesize_set(t_jbox *b, void *, long ac, t_atom *av)
{
    return setSize(b, whichRect<Which>(), ac, av);
}

template <int Which> t_atom_long onesize_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    const t_rect &r = *rectNamed(b, whichRect<Which>());
    if (!ensureAtoms(ac, av, 2))
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setfloat(*av, r.width);
    atom_setfloat(*av + 1, r.height);
    return KERNEL_ERR_NONE;
}

// ---- identity and neighbours ----

t_atom_long kivclass_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    return answerSym(ac, av, jbox_getclassname(&b->b_ob));
}
t_atom_long object_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    return answerObj(ac, av, jbox_getobject(&b->b_ob));
}
t_atom_long kivfilename_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    return answerSym(ac, av, jbox_getclassfilename(&b->b_ob));
}
t_atom_long description_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    return answerSym(ac, av, jbox_getdescription(&b->b_ob));
}

// The list that holds the box's neighbours, or null when the box has no patcher.
t_linklist *boxList(t_jbox *b)
{
    t_jpatcher *p = patcherOf(b->patcher);
    return p ? p->boxlist : nullptr;
}

t_atom_long nextobject_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    // Starting from null means that a box outside a patcher answers a null object and no error.
    void *next = nullptr;
    if (t_linklist *l = boxList(b))
        linklist_next(l, b, &next);
    return answerObj(ac, av, static_cast<t_object *>(next));
}

t_atom_long prevobject_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    void *prev = nullptr;
    if (t_linklist *l = boxList(b))
        linklist_prev(l, b, &prev);
    return answerObj(ac, av, static_cast<t_object *>(prev));
}

// ---- flags with notifications ----

t_atom_long hidden_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    // Going through the public setter gives an attribute write the same patcher notification as a
    // call from C.
    jbox_sethidden(&b->b_ob, atom_getlong(av));
    return KERNEL_ERR_NONE;
}

// Shared body for flags kept in a char field of the box; the field is picked at compile time by
// member pointer. Any non-zero value is stored as 1, and the patcher is notified even when the
// value did not change.
template <char t_jbox::*F> t_atom_long flagNotify_set(t_jbox *b, symbol *name, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    b->*F = atom_getlong(av) ? 1 : 0;
    notifyPatcher(b, name);
    return KERNEL_ERR_NONE;
}

t_atom_long opaque_set(t_jbox *b, void *, long ac, t_atom *av)
{
    // The second argument an attribute setter receives is the attribute, not a symbol, so the
    // wrapper supplies the name used for the notification.
    return flagNotify_set<&t_jbox::opaque>(b, sym<"opaque">(), ac, av);
}
t_atom_long useimagebuffer_set(t_jbox *b, void *, long ac, t_atom *av)
{
    return flagNotify_set<&t_jbox::useimagebuffer>(b, sym<"useimagebuffer">(), ac, av);
}

t_atom_long editactive_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    char v = atom_getlong(av) ? 1 : 0;
    // Unlike the notifying flags, this one acts on a real change only, and it asks for a repaint
    // without telling the patcher. The value is reduced to 0 or 1 first, so that 5 after 1 does
    // not count as a change.
    if (v != b->editactive) {
        b->editactive = v;
        repaint(b);
    }
    return KERNEL_ERR_NONE;
}

t_atom_long background_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    jbox_setbackground(&b->b_ob, atom_getlong(av));
    return KERNEL_ERR_NONE;
}

t_atom_long ignoreclick_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    jbox_setignoreclick(&b->b_ob, atom_getlong(av));
    return KERNEL_ERR_NONE;
}

t_atom_long presentation_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    long flag = atom_getlong(av) ? 1 : 0;
    jbox_setpresentation(b, flag);
    return KERNEL_ERR_NONE;
}

t_atom_long varname_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    // The name is handed to jbox_setname, not stored here, although reads come straight from the
    // varname field by its offset.
    jbox_setname(&b->b_ob, atom_getsym(av));
    return KERNEL_ERR_NONE;
}

t_atom_long id_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    // The id is changed through setBoxId; this setter does not write the field itself.
    kiv::box::setBoxId(b, atom_getsym(av));
    return KERNEL_ERR_NONE;
}

// ---- texts ----

t_atom_long hint_get(t_jbox *b, void *, long *ac, t_atom **av) { return answerSym(ac, av, S(b->hint ? b->hint : "")); }
t_atom_long annotation_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    // The field is null while no text is set, and that reads as the empty text.
    return answerSym(ac, av, S(b->annotation ? b->annotation : ""));
}

// Copies a symbol atom's text; an empty text clears the field.
bool copySymText(char **field, long ac, t_atom *av)
{
    // Anything but a symbol atom is refused before the old text is touched, so a failed set leaves
    // the field intact.
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return false;
    symbol *s = atom_getsym(av);
    // The box owns this text, so the old copy is released before the pointer is replaced. Clearing
    // the pointer at once leaves null, not a stale address, when the new text is empty or the
    // allocation below fails.
    sysmem_freeptr(*field);
    *field = nullptr;
    if (s && s->name && *s->name) {
        // One byte more than the length, for the terminator: "abc" takes 4 bytes, and the copy
        // brings the terminator along.
        size_t n = std::strlen(s->name) + 1;
        *field = static_cast<char *>(sysmem_newptr((long)n));
        if (*field)
            std::memcpy(*field, s->name, n);
    }
    return true;
}

t_atom_long hint_set(t_jbox *b, void *, long ac, t_atom *av)
{
    // The hint is replaced without any notification, in contrast to annotation_set.
    return copySymText(&b->hint, ac, av) ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

t_atom_long annotation_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (!copySymText(&b->annotation, ac, av))
        return KERNEL_ERR_GENERIC;
    // Sent after the new text is in place, so a listener that reads the attribute sees the new
    // value.
    notifyPatcher(b, sym<"annotation">());
    return KERNEL_ERR_NONE;
}

// ---- fonts and text ----

void updateFont(t_jbox *b, symbol *name, long face, double size)
{
    // Name, face and size travel together, so whoever changes one of them passes the box's current
    // values for the other two.
    jbox_updatefont(b, name, face, size);
}

t_atom_long fontname_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    jbox_setfontname(&b->b_ob, atom_getsym(av));
    return KERNEL_ERR_NONE;
}

t_atom_long fontface_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    long face;
    if (atom_gettype(av) == A_SYM) {
        symbol *s = atom_getsym(av);
        // The numbers follow the order of the fontface enumvals in buildBoxAttributes: regular 0,
        // bold 1, italic 2, both 3. A symbol not listed here counts as 0.
        face = s == sym<"bold">() ? 1 : s == sym<"italic">() ? 2 : s == sym<"bold_italic">() ? 3 : 0;
    } else if (atom_gettype(av) == A_LONG) {
        // A number is passed on as given, without a range check at this point.
        face = (long)atom_getlong(av);
    } else {
        // Another atom type, such as a float, leaves the font as it is and reports no error.
        return KERNEL_ERR_NONE;
    }
    jbox_setfontface(&b->b_ob, face);
    return KERNEL_ERR_NONE;
}

t_atom_long fontsize_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    double size = atom_getfloat(av);
    // Sizes below 4 are raised to 4, so 0 or a negative number gives 4 as well.
    if (size < 4)
        size = 4;
    jbox_setfontsize(b, size);
    return KERNEL_ERR_NONE;
}

// The text colour lives in the text field.
t_atom_long textcolor_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    double c[4] = {};
    // Without a text field, or when it gives fewer than four components, the answer is an empty
    // list and no error. A reader has to look at the count before using the atoms.
    if (!b->textfield || object_attr_getdouble_array(b->textfield, sym<"textcolor">(), 4, c) < 4) {
        *ac = 0;
        return KERNEL_ERR_NONE;
    }
    if (!ensureAtoms(ac, av, 4))
        return KERNEL_ERR_OUT_OF_MEM;
    for (int i = 0; i < 4; i++)
        atom_setfloat(*av + i, c[i]);
    return KERNEL_ERR_NONE;
}

t_atom_long textcolor_set(t_jbox *b, void *, long ac, t_atom *av)
{
    // All four components are required, as no alpha is filled in here, and without a text field
    // there is nowhere to keep the colour.
    if (ac < 4 || !av || !b->textfield)
        return KERNEL_ERR_GENERIC;
    // Passing 4 and not ac drops any further atoms.
    return object_attr_setvalueof(b->textfield, sym<"textcolor">(), 4, av);
}

t_atom_long textjustification_set(t_jbox *b, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_LONG)
        return KERNEL_ERR_GENERIC;
    t_atom_long v = atom_getlong(av);
    // Center is 1 and right is 2, by the order of the enumvals; any other number falls back to 0,
    // left. So 2 stays 2, while 3 and -1 become 0.
    b->textjustification = (v == 1 || v == 2) ? (char)v : 0;
    // The value is kept twice, in the box and in its text field, and the field's copy has to
    // follow the box's.
    if (b->textfield)
        object_attr_setlong(b->textfield, sym<"justification">(), b->textjustification);
    repaint(b);
    return KERNEL_ERR_NONE;
}

t_atom_long color_set(t_jbox *b, void *attr, long ac, t_atom *av)
{
    // The attribute is passed along, but jbox_attrsetcolor ignores it. That function does the
    // parsing, the store and the notification.
    return jbox_attrsetcolor(&b->b_ob, attr, ac, av);
}

// ---- ports ----

long countInlets(t_jbox *b)
{
    // An inlet drawn first is not part of the o_inlet list and is added by hand: with drawfirstin
    // set and two listed inlets the count is 3.
    long n = b->drawfirstin ? 1 : 0;
    for (t_inlet *in = b->b_ob.o_inlet; in; in = in->i_next)
        n++;
    return n;
}

// Walks the list on every call, so the number follows outlets added or removed after the box was
// made.
long countOutlets(t_jbox *b)
{
    long n = 0;
    for (t_outlet *o = b->b_ob.o_outlet; o; o = o->o_next)
        n++;
    return n;
}

t_atom_long numinlets_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    if (!ensureAtoms(ac, av, 1))
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*av, countInlets(b));
    return KERNEL_ERR_NONE;
}

t_atom_long numoutlets_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    if (!ensureAtoms(ac, av, 1))
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*av, countOutlets(b));
    return KERNEL_ERR_NONE;
}

t_atom_long outlettype_get(t_jbox *b, void *, long *ac, t_atom **av)
{
    // The count fixes the size of the array before the same list is walked again to fill it. A box
    // without outlets answers zero atoms.
    long n = countOutlets(b);
    if (!ensureAtoms(ac, av, n))
        return KERNEL_ERR_OUT_OF_MEM;
    long i = 0;
    // An outlet without a type still takes a place, as the empty symbol, so that position i in the
    // answer belongs to outlet i.
    for (t_outlet *o = b->b_ob.o_outlet; o; o = o->o_next)
        atom_setsym(*av + i++, o->o_type ? o->o_type : sym<"">());
    return KERNEL_ERR_NONE;
}

// ---- table helpers ----

struct Adder {
    // The class being filled. The other helpers find an attribute in it by name, so add has to
    // come before them.
    t_class *c;
    symbol *lng = sym<"long">(), *symt = sym<"symbol">();

    // Adds attr with "jboxattr" 1; skip marks attributes the box applies itself.
    bool add(t_object *attr, const char *name, bool skip)
    {
        // attr is null when the attribute could not be made. Returning false lets the caller skip
        // the settings that would need it.
        if (!attr)
            return false;
        class_addattr(c, attr);
        // The mark's own flags tell the two groups apart: 0 for attributes the box applies itself,
        // kSkipDict for the rest. On the attributes themselves it is the other way round, so the
        // flags and skip must be changed together.
        class_attr_addattr_parse(c, name, "jboxattr", lng, skip ? 0 : kSkipDict, "1");
        return true;
    }
    void aa(const char *name, const char *which, const char *type, const char *value)
    {
        class_attr_addattr_parse(c, name, which, S(type), 0, value);
    }
    void longAA(const char *name, const char *which, const char *v) { aa(name, which, "long", v); }
    void symAA(const char *name, const char *which, const char *v) { aa(name, which, "symbol", v); }
    void describe(const char *name, const char *style, const char *label, const char *category)
    {
        // A null argument leaves that setting out, as the id attribute does with its category.
        if (style)
            symAA(name, "style", style);
        if (label)
            symAA(name, "label", label);
        if (category)
            symAA(name, "category", category);
    }
    void invisible(const char *name) { longAA(name, "invisible", "1"); }
};

// Every interface class gets these: made into c (a class of its own or the
// proto of a set many classes share).
void buildBoxAttributes(t_class *c, long flags)
{
    Adder a{c};
    symbol *f64 = sym<"float64">(), *chr = sym<"char">(), *symt = sym<"symbol">(), *obj = sym<"object">(), *lng = sym<"long">();
    // For attributes kept in a field of the box: reads come from the offset. A null set lets
    // writes go straight to the field, with no notification from this code.
    auto off = [](const char *n, symbol *type, long fl, method set, long offset) {
        return attr_offset_new(n, type, fl | kSkipDict, nullptr, set, offset);
    };
    // For attributes without a field of their own: the get and set functions do the whole work,
    // and a null one matches the read-only or write-only flags given.
    auto named = [](const char *n, symbol *type, long fl, method get, method set) {
        return attribute_new(n, type, fl | kSkipDict, get, set);
    };
    // Exposes a t_rect as an array of four doubles, in the order x, y, width, height.
    auto rect = [](const char *n, long fl, method set, long offset) {
        return attr_offset_array_new(n, sym<"float64">(), 4, fl | kSkipDict, nullptr, set, 0, offset);
    };

    // Can be written but not read: it sets both rectangles, which may differ, so there is no
    // single value to answer. The same holds for position and size.
    a.add(named("rect", f64, kWriteOnly, nullptr, M(rect_set)), "rect", true);
    if (a.add(rect("presentation_rect", kNormal, M(onerect_set<1>), offsetof(t_jbox, presentation_rect)),
              "presentation_rect", true)) {
        a.longAA("presentation_rect", "save", "1");
        a.describe("presentation_rect", "rect", "Presentation Rectangle", "Appearance");
        a.aa("presentation_rect", "default", "float64", "0. 0. 0. 0.");
    }
    if (a.add(rect("patching_rect", kNormal, M(onerect_set<0>), offsetof(t_jbox, patching_rect)), "patching_rect",
              true)) {
        a.longAA("patching_rect", "save", "1");
        a.describe("patching_rect", "rect", "Patching Rectangle", "Appearance");
    }
    a.add(named("position", f64, kWriteOnly, nullptr, M(position_set)), "position", true);
    // Another view of presentation_rect, not a value of its own. It is therefore not marked for
    // saving; the rectangle is.
    if (a.add(named("presentation_position", f64, kNormal, M(onepos_get<1>), M(onepos_set<1>)),
              "presentation_position", true))
        a.symAA("presentation_position", "alias", "presentation_rect");
    if (a.add(named("patching_position", f64, kNormal, M(onepos_get<0>), M(onepos_set<0>)), "patching_position",
              true))
        a.symAA("patching_position", "alias", "patching_rect");
    a.add(named("size", f64, kWriteOnly, nullptr, M(size_set)), "size", true);
    if (a.add(named("presentation_size", f64, kNormal, M(onesize_get<1>), M(onesize_set<1>)), "presentation_size",
              true))
        a.symAA("presentation_size", "alias", "presentation_rect");
    if (a.add(named("patching_size", f64, kNormal, M(onesize_get<0>), M(onesize_set<0>)), "patching_size", true)) {
        a.symAA("patching_size", "alias", "patching_rect");
        // The lower limit is declared on the attribute. setSize applies none, and
        // presentation_size has no such entry.
        a.aa("patching_size", "min", "float64", "10. 10.");
    }
    if (a.add(named("kivclass", symt, kReadOnly, M(kivclass_get), nullptr), "kivclass", true))
        a.invisible("kivclass");
    if (a.add(named("object", obj, kReadOnly, M(object_get), nullptr), "object", true))
        a.invisible("object");
    if (a.add(off("patcher", obj, kReadOnly, nullptr, offsetof(t_jbox, patcher)), "patcher", true))
        a.invisible("patcher");
    if (a.add(off("hidden", chr, kNormal, M(hidden_set), offsetof(t_jbox, hidden)), "hidden", true)) {
        a.longAA("hidden", "save", "1");
        a.describe("hidden", "onoff", "Hide on Lock", "Appearance");
        a.aa("hidden", "default", "char", "0");
    }
    // Either flag brings the same four font attributes, which is why commonSet can treat the two
    // flags as one.
    if (flags & (JBOX_TEXTFIELD | JBOX_FONTATTR)) {
        if (a.add(off("fontname", symt, kNormal, M(fontname_set), offsetof(t_jbox, fontname)), "fontname", true)) {
            a.longAA("fontname", "save", "1");
            a.longAA("fontname", "paint", "1");
            a.describe("fontname", "font", "Font Name", "Font");
        }
        if (a.add(off("fontface", chr, kNormal, M(fontface_set), offsetof(t_jbox, fontface)), "fontface", true)) {
            a.longAA("fontface", "save", "1");
            a.longAA("fontface", "paint", "1");
            a.describe("fontface", "enumindex", "Font Style", "Font");
            a.aa("fontface", "enumvals", "symbol", "regular bold italic \"bold italic\"");
            a.aa("fontface", "default", "char", "0");
        }
        if (a.add(off("fontsize", f64, kNormal, M(fontsize_set), offsetof(t_jbox, fontsize)), "fontsize", true)) {
            a.longAA("fontsize", "save", "1");
            a.longAA("fontsize", "paint", "1");
            a.describe("fontsize", "enum", "Font Size", "Font");
            a.aa("fontsize", "enumvals", "atom", "8 9 10 11 12 13 14 16 18 20 24 30 36 48 64 72");
        }
        // The box has no field for this colour, so it is read from and written to the text field
        // by function.
        if (a.add(named("textcolor", f64, kNormal, M(textcolor_get), M(textcolor_set)), "textcolor", true)) {
            a.describe("textcolor", "rgba", "Text Color", "Color");
            a.longAA("textcolor", "paint", "1");
            a.longAA("textcolor", "save", "1");
        }
    }
    if (flags & JBOX_TEXTJUSTIFICATIONATTR) {
        if (a.add(off("textjustification", chr, kNormal, M(textjustification_set),
                      offsetof(t_jbox, textjustification)),
                  "textjustification", true)) {
            a.longAA("textjustification", "save", "1");
            a.longAA("textjustification", "paint", "1");
            a.describe("textjustification", "enumindex", "Text Justification", "Font");
            a.aa("textjustification", "enumvals", "symbol", "left center right");
            a.aa("textjustification", "default", "char", "0");
        }
    }
    if (a.add(named("hint", symt, kNormal, M(hint_get), M(hint_set)), "hint", true))
        a.describe("hint", "text_onesymbol", "Hint", "Description");
    if (a.add(off("hinttrack", chr, kReadOnly, nullptr, offsetof(t_jbox, hinttrack)), "hinttrack", true))
        a.invisible("hinttrack");
    if (flags & JBOX_COLOR) {
        // Made without the lambdas above, so the skip flag has to be given by hand.
        if (a.add(attr_offset_array_new("color", f64, 4, kSkipDict, nullptr, M(color_set), 0, offsetof(t_jbox, color)),
                  "color", true)) {
            a.longAA("color", "save", "1");
            a.describe("color", "rgba", "Color", "Color");
        }
    }
    if (a.add(named("nextobject", obj, kReadOnly, M(nextobject_get), nullptr), "nextobject", true))
        a.invisible("nextobject");
    if (a.add(named("prevobject", obj, kReadOnly, M(prevobject_get), nullptr), "prevobject", true))
        a.invisible("prevobject");
    if (a.add(off("varname", symt, kNormal, M(varname_set), offsetof(t_jbox, varname)), "varname", true)) {
        a.describe("varname", "filtertext", "Scripting Name", "Name");
        a.symAA("varname", "filterval", ".:");
        a.longAA("varname", "unique", "1");
    }
    // Carries the read-only flags and yet has a setter, and it is marked for saving.
    if (a.add(off("id", symt, kReadOnly, M(id_set), offsetof(t_jbox, id)), "id", true)) {
        a.invisible("id");
        a.longAA("id", "save", "1");
        a.describe("id", "text", "Object ID", nullptr);
    }
    if (a.add(off("canhilite", chr, kReadOnly, nullptr, offsetof(t_jbox, canhilite)), "canhilite", true))
        a.invisible("canhilite");
    if (a.add(off("background", chr, kNormal, M(background_set), offsetof(t_jbox, background)), "background", true)) {
        a.longAA("background", "save", "1");
        a.describe("background", "onoff", "Include in Background", "Appearance");
        a.aa("background", "default", "char", "0");
    }
    // With this class flag ignoreclick is fixed: read-only, hidden from view and on by default.
    // Further down it also disables the annotation, as jbox_setignoreclick does at run time.
    bool lockclick = flags & JBOX_IGNORELOCKCLICK;
    if (a.add(off("ignoreclick", chr, lockclick ? kReadOnly : kNormal, M(ignoreclick_set),
                  offsetof(t_jbox, ignoreclick)),
              "ignoreclick", true)) {
        a.longAA("ignoreclick", "save", "1");
        a.describe("ignoreclick", "onoff", "Ignore Click", "Behavior");
        a.aa("ignoreclick", "default", "char", lockclick ? "1" : "0");
        if (lockclick)
            a.invisible("ignoreclick");
    }
    if (a.add(named("kivfilename", symt, kReadOnly, M(kivfilename_get), nullptr), "kivfilename", true))
        a.invisible("kivfilename");
    if (a.add(named("description", symt, kReadOnly, M(description_get), nullptr), "description", true))
        a.invisible("description");
    // State flags of the box that can be read but are not offered for editing. The offset is cast
    // because offsetof yields a size_t.
    for (auto [name, offset] : {std::pair{"drawfirstin", offsetof(t_jbox, drawfirstin)},
                                std::pair{"growy", offsetof(t_jbox, growy)},
                                std::pair{"growboth", offsetof(t_jbox, growboth)},
                                std::pair{"nogrow", offsetof(t_jbox, nogrow)},
                                std::pair{"drawinlast", offsetof(t_jbox, drawinlast)}})
        if (a.add(off(name, chr, kReadOnly, nullptr, (long)offset), name, true))
            a.invisible(name);
    if (a.add(off("mousedragdelta", chr, kInternal, nullptr, offsetof(t_jbox, mousedragdelta)), "mousedragdelta",
              true))
        a.invisible("mousedragdelta");
    if (a.add(off("textfield", obj, kReadOnly, nullptr, offsetof(t_jbox, textfield)), "textfield", true))
        a.invisible("textfield");
    // Internal ones a class's own dictionary step applies.
    auto internal = [&](const char *name, symbol *type, method set, long offset) {
        // The missing kSkipDict and the false for skip belong together; they mark the attribute as
        // one the box does not apply itself.
        if (a.add(attr_offset_new(name, type, kInternal, nullptr, set, offset), name, false))
            a.invisible(name);
    };
    internal("opaque", chr, M(opaque_set), offsetof(t_jbox, opaque));
    internal("editactive", chr, M(editactive_set), offsetof(t_jbox, editactive));
    internal("useimagebuffer", chr, M(useimagebuffer_set), offsetof(t_jbox, useimagebuffer));
    // With no setter, a write lands in the field without a notification, unlike opaque and
    // useimagebuffer above.
    internal("paintoverchildren", chr, nullptr, offsetof(t_jbox, paintoverchildren));
    internal("prototypename", symt, nullptr, offsetof(t_jbox, prototypename));
    if (a.add(off("presentation", chr, kNormal, M(presentation_set), offsetof(t_jbox, presentation)), "presentation",
              true)) {
        a.longAA("presentation", "save", "1");
        a.describe("presentation", "onoff", "Include in Presentation", "Appearance");
        a.aa("presentation", "default", "char", "0");
    }
    if (a.add(named("droprole", sym<"atom">(), kReadOnly, M(jbox_attrgetdroprole), nullptr), "droprole", true))
        a.invisible("droprole");
    if (a.add(named("annotation", symt, kNormal, M(annotation_get), M(annotation_set)), "annotation", true)) {
        a.describe("annotation", "text_onesymbol", "Annotation", "Description");
        if (lockclick)
            a.longAA("annotation", "disabled", "1");
    }
    for (auto [name, get] : {std::pair{"numinlets", M(numinlets_get)}, std::pair{"numoutlets", M(numoutlets_get)}})
        if (a.add(named(name, lng, kReadOnly, get, nullptr), name, true)) {
            // Saved although read-only: the number is counted from the box's ports at the time it
            // is asked for.
            a.longAA(name, "save", "1");
            a.invisible(name);
        }
    if (a.add(named("outlettype", symt, kReadOnly, M(outlettype_get), nullptr), "outlettype", true)) {
        a.longAA("outlettype", "save", "1");
        a.invisible("outlettype");
    }
}

// The flags the attributes depend on.
constexpr long kSetFlags =
    JBOX_TEXTFIELD | JBOX_FONTATTR | JBOX_TEXTJUSTIFICATIONATTR | JBOX_COLOR | JBOX_IGNORELOCKCLICK;

// One set for each combination of those flags, made on first use and kept:
// the box classes share it instead of each holding a few hundred objects.
kiv::objsys::CommonAttrs *commonSet(long flags)
{
    // Recursive: making the first attribute may start the kernel, whose
    // start-up makes box classes of its own.
    static std::recursive_mutex s_mutex;
    // The sets are shared by the classes made from them, and an entry is not removed again once it
    // is in the map.
    static std::map<long, kiv::objsys::CommonAttrs *> s_sets;
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    // Other class flags have no effect on the attributes. Dropping them lets classes that differ
    // only there find the same set.
    flags &= kSetFlags;
    // Font attributes with colour and a text field with colour thus end up under one key, text
    // field with colour. A class that has both flags lands there too.
    if (flags & JBOX_FONTATTR) // the same attributes as a text field's
        flags = (flags & ~JBOX_FONTATTR) | JBOX_TEXTFIELD;
    if (auto it = s_sets.find(flags); it != s_sets.end())
        return it->second;
    // This class serves only as a holder for the attributes, so it has no constructor or
    // destructor.
    t_class *proto = class_new("jbox", nullptr, nullptr, long(sizeof(t_jbox)), nullptr, 0);
    if (!proto)
        return nullptr;
    buildBoxAttributes(proto, flags);
    kiv::objsys::CommonAttrs *set = kiv::objsys::commonattrs_new(proto);
    // On failure the proto is still ours to free. On success it is left alone, since the set was
    // made from it.
    if (!set) {
        class_free(proto);
        return nullptr;
    }
    // A set made meanwhile by that start-up is the one kept.
    auto [at, made] = s_sets.emplace(flags, set);
    // The lock does not keep out a nested call on the same thread, so the key may have been filled
    // since the lookup above. emplace then leaves the earlier set in place, which other classes
    // may already use, and the one just made is given back.
    if (!made)
        kiv::objsys::commonattrs_release(set);
    return at->second;
}

} // namespace

namespace kiv::box {

// Gives a class the shared box attributes. If there is no common set, or the class cannot take it,
// the class gets attributes of its own; buildBoxAttributes tests the same flags commonSet keeps,
// so the result is the same apart from memory.
void addBoxAttributes(t_class *c, long flags)
{
    kiv::objsys::CommonAttrs *set = commonSet(flags);
    if (!set || !kiv::objsys::class_addattrs_common(c, set))
        buildBoxAttributes(c, flags);
}

} // namespace kiv::box

extern "C" {

// Sets a rectangle from up to four atoms. Missing ones keep their current value and further ones
// are ignored, which is what setPosition relies on to move a box without resizing it.
t_atom_long jbox_setrect_fromatoms(t_object *x, symbol *which, long ac, t_atom *av)
{
    if (!jbox_isbox(x))
        return KERNEL_ERR_INVALID_PTR;
    t_jbox *b = B(x);
    t_rect *cur = rectNamed(b, which);
    // A name other than the two rectangles' is an error, and nothing is written.
    if (!cur)
        return KERNEL_ERR_GENERIC;
    t_rect r = *cur;
    // The order of these pointers is the order of the atoms. With two atoms the loop stops after
    // y; with none, or a null av, the current rectangle is set again.
    double *v[4] = {&r.x, &r.y, &r.width, &r.height};
    for (long i = 0; i < ac && i < 4 && av; i++)
        *v[i] = atom_getfloat(av + i);
    setRect(b, which, r);
    return KERNEL_ERR_NONE;
}

t_atom_long jbox_attrsetcolor(t_object *x, void *, long ac, t_atom *av)
{
    // One atom is a palette index and three or more are colour components. Two atoms fit neither
    // form.
    if (!jbox_isbox(x) || !av || ac < 1 || ac == 2)
        return KERNEL_ERR_GENERIC;
    t_jrgba c{};
    if (ac == 1) {
        t_atom_long k = atom_getlong(av);
        // Indexes 0 to 15 are shifted up by one, so 3 asks for 4 and 15 for 16. Anything outside
        // that range is treated like 0: 20 and -1 both ask for 1.
        set_jrgba_from_boxcolor_index((k >= 0 && k <= 15) ? (long)k + 1 : 1, &c);
    } else {
        c.red = atom_getfloat(av);
        c.green = atom_getfloat(av + 1);
        c.blue = atom_getfloat(av + 2);
        // Three components mean an opaque colour.
        c.alpha = ac >= 4 ? atom_getfloat(av + 3) : 1.;
    }
    jbox_setcolor(x, &c);
    return KERNEL_ERR_NONE;
}

void jbox_setignoreclick(t_object *x, long flag)
{
    if (!jbox_isbox(x))
        return;
    t_jbox *b = B(x);
    // The old value is needed below, where switching off has to be told apart from having been off
    // already.
    char old = b->ignoreclick;
    b->ignoreclick = flag ? 1 : 0;
    notifyPatcher(b, sym<"ignoreclick">());
    // The annotation attribute is disabled while clicks are ignored. Going from 1 to 0 enables it
    // again; from 0 to 0 there is nothing to undo and the call is skipped.
    if (old || b->ignoreclick)
        object_attr_setdisabled(x, sym<"annotation">(), b->ignoreclick ? 1 : 0);
}

void jbox_sethidden(t_object *x, long flag)
{
    if (!jbox_isbox(x))
        return;
    B(x)->hidden = flag ? 1 : 0;
    notifyPatcher(B(x), sym<"hidden">());
}

void jbox_setcolor(t_object *x, const t_jrgba *c)
{
    if (!jbox_isbox(x) || !c)
        return;
    // The colour is copied by value, so the caller may pass a local variable, as jbox_attrsetcolor
    // does.
    B(x)->color = *c;
    notifyPatcher(B(x), sym<"color">());
}

void jbox_setopaque(t_object *x, long value)
{
    if (!jbox_isbox(x))
        return;
    // Does the same store and notification as the attribute setter opaque_set, but in code of its
    // own, so a change to one has to be made in the other. jbox_setuseimagebuffer and its
    // attribute setter are paired in the same way.
    B(x)->opaque = value ? 1 : 0;
    notifyPatcher(B(x), sym<"opaque">());
}

void jbox_setuseimagebuffer(t_object *x, long value)
{
    if (!jbox_isbox(x))
        return;
    B(x)->useimagebuffer = value ? 1 : 0;
    notifyPatcher(B(x), sym<"useimagebuffer">());
}

void jbox_setfontname(t_object *x, symbol *name)
{
    if (!jbox_isbox(x) || !name)
        return;
    // Face and size are handed back unchanged, because the update takes the complete font.
    updateFont(B(x), name, B(x)->fontface, B(x)->fontsize);
}

void jbox_setfontface(t_object *x, long face)
{
    if (!jbox_isbox(x))
        return;
    updateFont(B(x), B(x)->fontname, face, B(x)->fontsize);
}

symbol *jbox_uniqueboxname(t_object *x)
{
    // A name can only be unique within a patcher, so a box without one gets null.
    if (!jbox_isbox(x) || !B(x)->patcher)
        return nullptr;
    return jpatcher_uniqueboxname(B(x)->patcher, jbox_getclassname(x));
}

t_atom_long jbox_attrgetdroprole(t_object *x, void *, long *ac, t_atom **av)
{
    if (!jbox_isbox(x) || !ac || !av)
        return KERNEL_ERR_GENERIC;
    t_jbox *b = B(x);
    t_object *o = jbox_getobject(x);
    bool locked;
    // The view the drop happens in decides when there is one, as its lock state can differ from
    // the patcher's. Otherwise the patcher's own flag counts, and a box without a patcher is taken
    // as unlocked.
    if (b->dropview)
        locked = object_attr_getlong(b->dropview, sym<"locked">()) != 0;
    else {
        t_jpatcher *p = patcherOf(b->patcher);
        locked = p && p->locked;
    }
    // Starting from zero and null makes the query allocate the array itself, which this function
    // then has to free on every way out. If it yields nothing, n stays 0.
    long n = 0;
    t_atom *vals = nullptr;
    object_attr_getvalueof(o, S(locked ? "droprole_locked" : "droprole_unlocked"), &n, &vals);
    // An unlocked patcher offers one extra role in front, "box". With two roles from the object
    // the answer has three atoms when unlocked and two when locked.
    long total = locked ? n : n + 1;
    // Reached only when locked and the object names no roles, since the unlocked total is at least
    // 1.
    if (total < 1) {
        *ac = 0;
        sysmem_freeptr(vals);
        return KERNEL_ERR_NONE;
    }
    if (!ensureAtoms(ac, av, total)) {
        sysmem_freeptr(vals);
        return KERNEL_ERR_OUT_OF_MEM;
    }
    long i = 0;
    if (!locked)
        atom_setsym(*av + i++, sym<"box">());
    // The atoms are copied by value into the caller's array, so the queried one can be freed right
    // after.
    for (long k = 0; k < n; k++)
        (*av)[i++] = vals[k];
    sysmem_freeptr(vals);
    return KERNEL_ERR_NONE;
}

} // extern "C"
