// Inlet and outlet boxes: each gives the box holding its patcher one more
// port. The patcher's own inlets and outlets are made and owned here.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/jbox_apply.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kivstring.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/objbox.h"
#include "kiv/objreveal.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

using kiv::objsys::as_method;

namespace {

// One record serves both kinds of box, and its class tells them apart. newInOut sets up the box
// base, links a port of the patcher to a port of the box, then reads the saved attributes and
// announces the box. jinout_imbed adds the patcher's port to the outer box, and its place there
// gives the number that paint shows. freeInOut undoes this, port first. For the older text form,
// jinout_stdargs turns arguments into dictionary entries and picks up the comment that comlet_new
// left in s_binlet.
struct t_jinout {
    // Must stay the first member: the extern functions cast a t_object pointer straight to
    // t_jinout.
    t_jbox b;
    void *port; // the patcher's inlet (inlet box) or outlet (outlet box)
    t_object *comment;
    // The number found at the last paint. It starts at 0, which is also the answer for a box with
    // no outer box.
    long lastindex;
};

// Set by the initclass functions. isInletBox compares against this one alone, so a box of another
// class counts as an outlet box.
t_class *s_inletclass = nullptr;
t_class *s_outletclass = nullptr;
// The comment of the next inlet or outlet box of the older text form.
void *s_binlet = nullptr;

bool isInletBox(t_jinout *x) { return object_class(x) == s_inletclass; }

// Null when the box has no patcher or its patcher sits in no box, as at top level.
t_object *outerBox(t_jinout *x) { return x->b.patcher ? jpatcher_get_box(x->b.patcher) : nullptr; }

// Looked up in the outer box at each call, not cached, so the answer follows when the ports there
// change places. With no outer box it is 0.
long indexOf(t_jinout *x)
{
    t_object *box = outerBox(x);
    if (!box)
        return 0;
    return isInletBox(x) ? jbox_getinletindex(box, x->port) : jbox_getoutletindex(box, x->port);
}

// Room for one atom in the caller's array is used in place; otherwise a new atom is allocated and
// handed to the caller. Without a comment string the answer is zero atoms, and still a success.
kernel_err comment_get(t_jinout *x, void *, long *ac, t_atom **av)
{
    if (!x->comment) {
        *ac = 0;
        return KERNEL_ERR_NONE;
    }
    if (!*av || *ac < 1) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptrclear(sizeof(t_atom)));
        if (!*av)
            return KERNEL_ERR_GENERIC;
    }
    *ac = 1;
    atom_setsym(*av, gensym(string_getptr(x->comment)));
    return KERNEL_ERR_NONE;
}

// Fails until the string exists, so newInOut must create it before applying the box dictionary. No
// atoms empties the comment; of several, the first counts.
kernel_err comment_set(t_jinout *x, void *, long ac, t_atom *av)
{
    if (!x->comment)
        return KERNEL_ERR_GENERIC;
    symbol *s = ac > 0 ? atom_getsym(av) : sym<"">();
    return string_setvaluetext(x->comment, s ? s->name : "");
}

void jinout_jsave(t_jinout *x, t_dictionary *d)
{
    if (x->comment && d)
        dictionary_appendstring(d, sym<"comment">(), string_getptr(x->comment));
}

void jinout_paint(t_jinout *x, t_object *view)
{
    const long index = indexOf(x);
    // Stands before the graphics check, so a changed number is noticed even when there is nothing
    // to draw on. Storing the number before asking for the redraw ends the exchange: a peer whose
    // number is unchanged asks for nothing further.
    if (index != x->lastindex) {
        // The others' numbers may have moved with this one.
        x->lastindex = index;
        jbox_redrawpeers(&x->b);
    }
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    const bool inlet = isInletBox(x);
    t_rect r = x->b.patching_rect;
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    const t_jrgba grey{164 / 255.0, 164 / 255.0, 164 / 255.0, 1};
    const t_jrgba mark = inlet ? t_jrgba{108 / 255.0, 95 / 255.0, 70 / 255.0, 1} : t_jrgba{0, 116 / 255.0, 127 / 255.0, 1};
    // The scale must cover the shapes alone. The label is laid out after the restore, in multiples
    // of r.width.
    jgraphics_save(g);
    // The box is the unit square.
    jgraphics_scale(g, r.width, r.height);
    jgraphics_set_source_jrgba(g, &grey);
    jgraphics_rectangle_rounded(g, 0, 0, 1, 1, 0.3, 0.3);
    jgraphics_fill(g);
    jgraphics_set_source_jrgba(g, &mark);
    // The tab added next shares this path and fill. It spans y 0 to 0.5 for an inlet and 0.5 to 1
    // for an outlet.
    jgraphics_rectangle_rounded(g, 0.2, 0.2, 0.6, 0.6, 0.2, 0.2);
    // Towards the side of the outer box the port is on.
    jgraphics_rectangle(g, 0.4, inlet ? 0 : 0.5, 0.2, 0.5);
    jgraphics_fill(g);
    jgraphics_restore(g);
    if (r.width < 14)
        return;
    char label[32];
    if (index)
        std::snprintf(label, sizeof label, "%ld", index);
    else
        std::snprintf(label, sizeof label, "%s", inlet ? "i" : "o");
    // Upright, bold.
    t_jfont *font = jfont_create("Arial", 0, 1, 0.45 * r.width);
    const t_jrgba bg = inlet ? grey : mark;
    if (t_jtextlayout *layout = font ? jtextlayout_withbgcolor(g, &bg) : nullptr) {
        const t_jrgba white{1, 1, 1, 1};
        const double w = r.width;
        // At the default width of 25 the text area starts at 5, 5 and measures 15 by 15, with a
        // font size of 11.25. The height also comes from the width, so the area stays square in a
        // box that is not.
        jtextlayout_set(layout, label, font, 0.2 * w, 0.2 * w, 0.6 * w, 0.6 * w,
                        JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED | JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED,
                        JGRAPHICS_TEXTLAYOUT_NOWRAP);
        jtextlayout_settextcolor(layout, &white);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    if (font)
        jfont_destroy(font);
}

// Reached from newInOut when the patcher already has a box, and through the "imbed" message with a
// box the sender supplies.
void jinout_imbed(t_jinout *x, t_object *box)
{
    if (!box)
        return;
    if (isInletBox(x))
        jbox_inlet(box, static_cast<t_inlet *>(x->port));
    else
        jbox_outlet(box, static_cast<t_outlet *>(x->port));
}

// Paint fills the whole rect itself, so no border is wanted; newInOut passes JBOX_NODRAWBOX to
// match.
void jinout_getdrawparams(t_jinout *, t_object *, t_jboxdrawparams *p)
{
    if (!p)
        return;
    p->d_cornersize2 = 16;
    p->d_borderthickness = 0;
}

void jinout_dblclick(t_jinout *x)
{
    t_object *box = outerBox(x);
    t_object *parent = box ? jbox_get_patcher(box) : nullptr;
    if (!parent)
        return;
    object_method(parent, sym<"vis">());
    // Show where the subpatcher sits in it.
    if (t_object *view = jpatcher_get_firstview(parent))
        object_tinge(view, 1, &box, nullptr);
}

// dst must have room for 512 bytes. A comment of up to 509 bytes fits with both quotes and the
// terminator; a longer one is cut.
void jinout_assist(t_jinout *x, void *, long, long, char *dst)
{
    if (!dst)
        return;
    const char *c = x->comment ? string_getptr(x->comment) : "";
    if (c && c[0])
        snprintf(dst, 512, "\"%s\"", c);
    else
        snprintf(dst, 512, "%s",
                 isInletBox(x) ? "Outputs Incoming Messages to Patcher" : "Sends Messages Out Patcher's Outlet");
}

long jinout_getindex(t_jinout *x) { return indexOf(x); }

// Older text form: left, top and size, with a comment from "#N comlet".
kernel_err jinout_stdargs(t_dictionary *d, symbol *, long argc, t_atom *argv)
{
    std::string comment;
    bool hasComment = false;
    // The waiting comment is used up here even when d is null, so it cannot pass on to a later
    // box.
    if (s_binlet) {
        t_handle h = sysmem_newhandle(0);
        t_ptr_size size = 0;
        if (h && binbuf_totext(s_binlet, h, &size) == 0) {
            // strchr also matches the end of its own list, so the loop below drops trailing zero
            // bytes as well: "level in;" becomes "level in".
            comment.assign(*h, size);
            // The buffer holds one message: drop its terminator.
            while (!comment.empty() && std::strchr("; \r\n", comment.back()))
                comment.pop_back();
            hasComment = true;
        }
        if (h)
            sysmem_freehandle(h);
        object_free(s_binlet);
        s_binlet = nullptr;
    }
    if (d) {
        t_atom r[4];
        // Missing arguments stay 0. The one size serves as both width and height: 50 80 15 gives a
        // patching_rect of 50 80 15 15.
        double v[3] = {0, 0, 0};
        for (long i = 0; i < 3 && i < argc; ++i)
            v[i] = static_cast<double>(atom_getlong(argv + i));
        atom_setfloat(r, v[0]);
        atom_setfloat(r + 1, v[1]);
        atom_setfloat(r + 2, v[2]);
        atom_setfloat(r + 3, v[2]);
        dictionary_appendatoms(d, sym<"patching_rect">(), 4, r);
        if (hasComment)
            dictionary_appendstring(d, sym<"comment">(), comment.c_str());
    }
    return KERNEL_ERR_NONE;
}

// The kind decides the port attribute's name and its place: before "comment" for an outlet, after
// it for an inlet.
t_class *makeClass(const char *name, method mnew, method mfree, bool inlet)
{
    t_class *c = class_new(name, mnew, mfree, sizeof(t_jinout), nullptr, A_GIMME, 0);
    if (!c)
        return nullptr;
    // With this flag jbox_new expects a dictionary holding the patcher under "#P", the form
    // newInOut relies on.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_FIXWIDTH);
    t_object *port = attr_offset_new(inlet ? "inlet" : "outlet", sym<"object">(), 0x300, nullptr, nullptr,
                                     offsetof(t_jinout, port));
    t_object *comment = attribute_new("comment", sym<"object">(), 0, as_method(comment_get), as_method(comment_set));
    if (!inlet && port)
        class_addattr(c, port);
    if (comment) {
        class_addattr(c, comment);
        class_attr_addattr_parse(c, "comment", "style", sym<"symbol">(), 0, "text_onesymbol");
        class_attr_addattr_parse(c, "comment", "label", sym<"symbol">(), 0, "Comment");
        class_attr_addattr_parse(c, "comment", "category", sym<"symbol">(), 0, "Behavior");
        class_attr_addattr_parse(c, "comment", "selfsave", sym<"long">(), 0, "1");
        class_attr_addattr_parse(c, "comment", "basic", sym<"long">(), 0, "1");
    }
    if (inlet && port)
        class_addattr(c, port);
    // Used for a box whose dictionary gives no patching_rect of its own.
    class_attr_addattr_parse(c, "patching_rect", "default", sym<"float64">(), 0, "0. 0. 25. 25.");
    class_addmethod(c, as_method(jinout_jsave), "jsave", A_CANT, 0);
    class_addmethod(c, as_method(jinout_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(jinout_imbed), "imbed", A_CANT, 0);
    class_addmethod(c, as_method(jinout_getdrawparams), "getdrawparams", A_CANT, 0);
    class_addmethod(c, as_method(jinout_dblclick), "mousedoubleclick", A_CANT, 0);
    class_addmethod(c, as_method(jinout_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(jinout_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(jinout_stdargs), "stdargs", A_CANT, 0);
    class_addmethod(c, as_method(jinout_getindex), "getindex", A_CANT, 0);
    class_register(sym<"box">(), c);
    return c;
}

void *newInOut(t_class *c, long argc, t_atom *argv, bool inlet)
{
    auto *d = object_dictionaryarg(argc, argv);
    if (!d || !c)
        return nullptr;
    auto *x = static_cast<t_jinout *>(object_alloc(c));
    if (!x)
        return nullptr;
    // Nonzero means failure. Success also fills in b.patcher, on which the port is made below.
    if (jbox_new(&x->b, JBOX_NODRAWBOX | JBOX_DRAWINLAST | JBOX_GROWY, argc, argv) || !x->b.patcher) {
        object_free(x);
        return nullptr;
    }
    t_object *patcher = x->b.patcher;
    // The two kinds mirror each other. An inlet box gets an outlet of its own, fed by a new inlet
    // on the patcher; an outlet box gets an inlet of its own, feeding a new outlet on the patcher.
    // In both cases port keeps the patcher's end, the one the outer box shows.
    if (inlet) {
        t_outlet *out = outlet_new(x, nullptr);
        t_inlet *in = inlet4(patcher, out, nullptr, nullptr);
        if (in)
            inlet_chain(in);
        x->port = in;
    } else {
        t_outlet *out = outlet_new(patcher, nullptr);
        t_inlet *in = inlet4(x, out, nullptr, nullptr);
        if (in)
            inlet_chain(in);
        x->port = out;
    }
    x->b.object = &x->b.b_ob;
    x->comment = string_new("");
    x->lastindex = 0;
    if (t_object *box = jpatcher_get_box(patcher))
        jinout_imbed(x, box);
    // jbox_new has already set the common box keys, but before the comment string existed. This
    // pass reaches the class's own attributes and keeps the id jbox_new chose.
    kiv::box::applyBoxDictionary(&x->b, reinterpret_cast<t_dictionary *>(d));
    // Comes last because it notifies the patcher of the new object, which should find port,
    // comment and attributes in place.
    jbox_ready(&x->b);
    return x;
}

// The port goes before jbox_free, which unlinks the box from its patcher. With no parent patcher
// there is no one to send the message to, and the port is deleted directly.
void freeInOut(t_jinout *x, bool inlet)
{
    t_object *box = outerBox(x);
    t_object *parent = box ? jbox_get_patcher(box) : nullptr;
    if (x->port) {
        if (parent) {
            t_atom a[3];
            atom_setobj(a, box);
            // Tells the parent which side the port is on: 1 for an inlet, 0 for an outlet.
            atom_setlong(a + 1, inlet ? 1 : 0);
            atom_setobj(a + 2, x->port);
            // The parent frees the cords, the port and rebuilds the box's
            // ports when it answers the message; otherwise free it here.
            if (object_getmethod(parent, sym<"freelinesconnectedto">())) {
                object_method_typed(parent, sym<"freelinesconnectedto">(), 3, a, nullptr);
            } else {
                if (inlet)
                    inlet_delete(static_cast<t_inlet *>(x->port));
                else
                    outlet_delete(static_cast<t_outlet *>(x->port));
            }
        } else if (inlet) {
            inlet_delete(static_cast<t_inlet *>(x->port));
        } else {
            outlet_delete(static_cast<t_outlet *>(x->port));
        }
        // Gone by whichever route was taken, so the pointer must not be used again.
        x->port = nullptr;
    }
    x->b.object = nullptr;
    jbox_free(&x->b);
    // Kept until now so that the comment can still be read while jbox_free notifies the patcher.
    if (x->comment) {
        object_free(x->comment);
        x->comment = nullptr;
    }
}

} // namespace

extern "C" {

void *jinlet_new(t_symbol *, long argc, t_atom *argv) { return newInOut(s_inletclass, argc, argv, true); }
void *joutlet_new(t_symbol *, long argc, t_atom *argv) { return newInOut(s_outletclass, argc, argv, false); }
void jinlet_free(t_object *box) { freeInOut(reinterpret_cast<t_jinout *>(box), true); }
void joutlet_free(t_object *box) { freeInOut(reinterpret_cast<t_jinout *>(box), false); }
long jinlet_getindex(t_object *box) { return box ? indexOf(reinterpret_cast<t_jinout *>(box)) : 0; }
long joutlet_getindex(t_object *box) { return box ? indexOf(reinterpret_cast<t_jinout *>(box)) : 0; }

void jinlet_initclass(void)
{
    // A repeated call must not make a second class: boxes of the first would no longer match in
    // isInletBox.
    if (!s_inletclass)
        s_inletclass = makeClass("inlet", as_method(jinlet_new), as_method(jinlet_free), true);
}

void joutlet_initclass(void)
{
    if (!s_outletclass)
        s_outletclass = makeClass("outlet", as_method(joutlet_new), as_method(joutlet_free), false);
}

void *comlet_new(t_symbol *, long argc, t_atom *argv)
{
    // Publishes the address of the pointer, not of the buffer, so a reader also sees the null that
    // jinout_stdargs stores after use.
    sym<"g_inout_binlet">()->thing = reinterpret_cast<t_object *>(&s_binlet);
    if (!s_binlet)
        s_binlet = binbuf_new();
    if (!s_binlet)
        return nullptr;
    // A second comment before the next box replaces the first instead of adding to it.
    binbuf_clear(s_binlet);
    // The count is passed as a short: 40000 would turn into -25536, so atoms past 32767 are
    // dropped.
    binbuf_insert(s_binlet, nullptr, static_cast<short>(argc > 32767 ? 32767 : argc), argv);
    // Nothing for the new-object receiver to take as the newest object.
    return nullptr;
}

} // extern "C"
