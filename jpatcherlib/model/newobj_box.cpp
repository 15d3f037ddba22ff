// The object box ("newobj"): keeps a typed text, makes the object the text
// names through the patcher's class factory, takes its ports and saves its
// state into the box dictionary.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include <algorithm>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/jbox_apply.h"
#include "jpatcherlib/model/outside_services.h"
#include "kiv/jdrag.h"
#include "kiv/legacyfonts.h"
#include "kiv/abstraction.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/binbuf.h"
#include "kiv/boxtext.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/obex.h"
#include "kiv/objbox.h"
#include "kiv/objboxquery.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/userhistory.h"

using kiv::objsys::as_method;

#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"

using kiv::box::sym;

namespace {

// The jbox must stay the first member, because box pointers are cast to this type and back.
// bgcolor is read and written by the attribute system through its offset.
struct t_jnewobj {
    t_jbox b;
    t_jrgba bgcolor;
};

// Set at the end of jnewobj_initclass. It is also how interfaceClass recognises the object box
// itself, so that a box is not converted to its own class.
t_class *s_class = nullptr;

symbol *S(const char *s) { return gensym(s); }

t_atombuf *textOf(t_jbox *b) { return reinterpret_cast<t_atombuf *>(b->boxtext); }

// Null for an empty text and for one that starts with a number, so callers have to test the
// result.
symbol *firstWord(t_atombuf *ab)
{
    if (!ab || ab->a_argc < 1 || ab->a_argv[0].a_type != A_SYM)
        return nullptr;
    return ab->a_argv[0].a_w.w_sym;
}

bool isPatcherWord(symbol *s) { return s && (s == sym<"p">() || s == sym<"patcher">()); }

// Falls back to "box" when there is no patcher or when its namespace is unset or empty.
symbol *classNamespaceOf(t_object *patcher)
{
    symbol *ns = patcher ? reinterpret_cast<t_jpatcher *>(patcher)->classnamespace : nullptr;
    return (ns && ns->name[0]) ? ns : sym<"box">();
}

// An interface class (other than the object box itself) named by `word`.
t_class *interfaceClass(symbol *ns, symbol *word)
{
    if (!word)
        return nullptr;
    t_class *c = class_findbyname_casefree(ns, word);
    if (!c || c == s_class || !class_is_ui(c))
        return nullptr;
    return c;
}

// Copies the first two atoms of the first of `keys` that `from` holds.
void copyPosition(t_dictionary *to, t_dictionary *from, const char *key, const char *rectKey)
{
    // If the text's own attributes already set a position under either key, that one wins and the
    // saved box does not override it.
    if (dictionary_hasentry(to, S(key)) || dictionary_hasentry(to, S(rectKey)))
        return;
    for (const char *k : {key, rectKey}) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(from, S(k), &ac, &av) == KERNEL_ERR_NONE && ac > 0) {
            // Only the corner is kept. A patching_rect of 10 20 100 22 becomes a patching_position
            // of 10 20, so the new box gets its own size.
            dictionary_appendatoms(to, S(key), ac < 2 ? ac : 2, av);
            return;
        }
    }
}

// Replaces the object box by a box of interface class `c`, made by the
// patcher from the text's attribute arguments and the box's position keys.
t_object *convertToInterfaceBox(t_jnewobj *x, t_class *c, symbol *typed, t_dictionary *boxd)
{
    // Read before x is freed, since the patcher is still needed to make the new box.
    t_object *patcher = x->b.patcher;
    t_atombuf *ab = textOf(&x->b);
    t_dictionary *nd = dictionary_new();
    t_object *result = nullptr;
    if (nd) {
        dictionary_appendsym(nd, sym<"kivclass">(), typed);
        // Runs before the saved keys are copied, so attributes typed in the text take precedence
        // over them. In "toggle @hidden 1" the first atom is the class and the other two are
        // passed on.
        if (ab && ab->a_argc > 1)
            attr_args_dictionary(&nd->d_obj, static_cast<short>(ab->a_argc - 1), ab->a_argv + 1);
        // Entered as a reference, because nd is freed below while the patcher lives on.
        dictionary_appendobject_flags(nd, sym<"#P">(), patcher, DICTIONARY_FLAG_REF);
        if (boxd) {
            copyPosition(nd, boxd, "patching_position", "patching_rect");
            copyPosition(nd, boxd, "presentation_position", "presentation_rect");
            for (const char *k : {"id", "varname", "hidden", "orderfront", "orderbefore", "presentation"}) {
                t_atom a;
                if (!dictionary_hasentry(nd, S(k)) && dictionary_getatom(boxd, S(k), &a) == KERNEL_ERR_NONE)
                    dictionary_appendatom(nd, S(k), &a);
            }
            const char *text = nullptr;
            if (!dictionary_hasentry(nd, sym<"boxtext">()) &&
                dictionary_getstring(boxd, sym<"text">(), &text) == KERNEL_ERR_NONE && text)
                dictionary_appendstring(nd, sym<"boxtext">(), text);
        }
        // Comes last, so that class defaults only fill keys that neither the text nor the saved
        // box supplied.
        dictionary_copyunique_defaults(nd, c);
    }
    // The old box goes before the new one is made. From here on x and the text buffer ab, which
    // belongs to it, must not be used, and callers return this function's result at once.
    object_free(x);
    if (nd && patcher) {
        t_atom arg, res;
        atom_setobj(&arg, nd);
        atom_setobj(&res, nullptr);
        if (jpatcher_newobject(patcher, sym<"newobject">(), 1, &arg, &res) == 0 && res.a_type == A_OBJ)
            result = res.a_w.w_obj;
    }
    if (nd)
        object_free(nd);
    // Null when the patcher made no box. The old one is gone in that case too.
    return result;
}

void patcherArguments(t_object *patcher, long *ac, t_atom **av)
{
    *ac = 0;
    *av = nullptr;
    // The atoms come back in memory that the caller frees with sysmem_freeptr. Without a patcher
    // the count stays 0 and the pointer null.
    if (patcher)
        object_attr_getvalueof(patcher, sym<"arguments">(), ac, av);
}

void evalAtoms(long ac, t_atom *av, t_object *patcher, bool replaceArgs)
{
    // Works on its own buffer, so replacing arguments does not alter the atoms stored in the box
    // dictionary.
    t_atombuf *buf = atombuf_new(ac, av);
    if (!buf)
        return;
    if (replaceArgs) {
        long pac = 0;
        t_atom *pav = nullptr;
        patcherArguments(patcher, &pac, &pav);
        // A $1 in the saved atoms takes the first argument of the patcher, a $2 the second.
        atombuf_replaceargs(buf, pac, pav, '$', 0);
        if (pav)
            sysmem_freeptr(pav);
    }
    atombuf_eval(buf, 0, nullptr, nullptr);
    atombuf_free(buf);
}

// The dictionary returned still belongs to d. A missing key or an entry of another kind gives
// null.
t_dictionary *subdict(t_dictionary *d, symbol *key)
{
    t_object *o = nullptr;
    if (dictionary_getdictionary(d, key, &o) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

void restoreAttributes(t_object *obj, t_dictionary *d)
{
    if (t_dictionary *saved = subdict(d, sym<"saved_object_attributes">())) {
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys(saved, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; ++i)
                dictionary_getattribute(saved, keys[i], keys[i], obj);
            dictionary_freekeys(saved, n, keys);
        }
    }
    if (t_dictionary *frozen = subdict(d, sym<"frozen_object_attributes">())) {
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys(frozen, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; ++i) {
                dictionary_getattribute(frozen, keys[i], keys[i], obj);
                // The value is set first and frozen second, so that what gets frozen is the saved
                // value and not the one the object started with.
                object_attr_freeze(obj, keys[i], 1);
            }
            dictionary_freekeys(frozen, n, keys);
        }
    }
    if (t_dictionary *aa = subdict(d, sym<"saved_attribute_attributes">())) {
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys(aa, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; ++i) {
                t_dictionary *one = subdict(aa, keys[i]);
                // Settings are dropped for an attribute the object does not have, for example
                // after its class has changed since saving.
                if (!one || !object_attr_get(obj, keys[i]))
                    continue;
                long m = 0;
                symbol **sub = nullptr;
                if (dictionary_getkeys(one, &m, &sub) != KERNEL_ERR_NONE)
                    continue;
                for (long j = 0; j < m; ++j) {
                    long ac = 0;
                    t_atom *av = nullptr;
                    // These atoms belong to the dictionary and are not freed, unlike those that
                    // object_attr_getvalueof hands out elsewhere.
                    if (dictionary_getatoms(one, sub[j], &ac, &av) == KERNEL_ERR_NONE)
                        object_attr_attr_setvalueof(obj, keys[i], sub[j], ac, av);
                }
                dictionary_freekeys(one, m, sub);
            }
            dictionary_freekeys(aa, n, keys);
        }
    }
}

// Makes `obj` the box's object and takes its ports.
void takeObject(t_jnewobj *x, t_object *obj)
{
    // Also sends "imbed" to objects that answer it (subpatchers).
    jbox_setinlet(&x->b.b_ob, obj);
    t_object *named = nullptr;
    object_obex_lookup(obj, sym<"#B">(), &named);
    // Stored only if the object does not already name this box, which avoids a second, identical
    // entry.
    if (named != &x->b.b_ob)
        object_obex_store(obj, sym<"#B">(), &x->b.b_ob);
    t_object *p = nullptr;
    // A patcher the object has already recorded is left in place. Only a missing or null one is
    // filled in.
    if (object_obex_lookup(obj, sym<"#P">(), &p) != KERNEL_ERR_NONE || !p)
        object_obex_store(obj, sym<"#P">(), x->b.patcher);
}

bool sameAtoms(long ac, const t_atom *av, long bc, const t_atom *bv)
{
    if (ac != bc)
        return false;
    for (long i = 0; i < ac; ++i) {
        // Types must match as well, so a long 1 and a float 1. count as different and such a value
        // is saved.
        if (av[i].a_type != bv[i].a_type)
            return false;
        // Floats are compared as numbers, other types through the long member of the union. For
        // symbols that compares the pointer, which is enough because equal texts share one symbol.
        if (av[i].a_type == A_FLOAT ? av[i].a_w.w_float != bv[i].a_w.w_float
                                    : av[i].a_w.w_long != bv[i].a_w.w_long)
            return false;
    }
    return true;
}

// The object's attributes whose attribute-attribute `flag` is set, sorted by
// name, leaving out values equal to their defaults. Nothing when none qualify.
void appendAttributeDictionary(t_object *o, t_dictionary *d, const char *flag, bool frozen, const char *key)
{
    long n = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(o, &n, &names) != KERNEL_ERR_NONE || !names)
        return;
    std::vector<symbol *> sorted(names, names + n);
    sysmem_freeptr(names);
    // Sorting by name keeps the saved order independent of the order in which the object lists its
    // attributes.
    std::sort(sorted.begin(), sorted.end(), [](symbol *a, symbol *b) { return strcmp(a->name, b->name) < 0; });
    t_dictionary *sub = nullptr;
    for (symbol *name : sorted) {
        if (!object_attr_attr_getlong(o, name, S(flag)))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        // For frozen attributes the frozen value is taken, which can differ from the current one.
        kernel_err err = frozen ? object_attr_getvalueof_frozen(o, name, 1, &ac, &av)
                                : object_attr_getvalueof(o, name, &ac, &av);
        if (err != KERNEL_ERR_NONE || !av)
            continue;
        long dc = 0;
        t_atom *dv = nullptr;
        // Without a default the value cannot be equal to it, so it is saved.
        bool isDefault = object_attr_attr_getvalueof(o, name, sym<"default">(), &dc, &dv) == KERNEL_ERR_NONE && dv &&
                         sameAtoms(ac, av, dc, dv);
        if (dv)
            sysmem_freeptr(dv);
        // The dictionary is made when the first value qualifies. An object with nothing to save
        // therefore adds no empty key.
        if (!isDefault && (sub || (sub = dictionary_new()))) {
            t_object *attr = static_cast<t_object *>(object_attr_get(o, name));
            bool array = attr && object_classname(attr) == sym<"attr_offset_array">();
            // A single value is stored as a plain atom, except for an array attribute, which stays
            // an array even with one element.
            if (ac == 1 && !array)
                dictionary_appendatom(sub, name, av);
            else
                dictionary_appendatoms(sub, name, ac, av);
        }
        sysmem_freeptr(av);
    }
    if (!sub)
        return;
    if (dictionary_getentrycount(sub) > 0)
        dictionary_appendobject(d, S(key), &sub->d_obj);
    else
        object_free(sub);
}

// ---- methods ----

void jnewobj_paint(t_jnewobj *, t_object *) {}
void jnewobj_preset(t_jnewobj *) {}
void *jnewobj_getimage(t_jnewobj *) { return nullptr; }
void jnewobj_setimage(t_jnewobj *) {}

void jnewobj_getdrawparams(t_jnewobj *x, t_object *, t_jboxdrawparams *p)
{
    if (!p)
        return;
    p->d_inletheight = 3;
    p->d_inletoffset = 0;
    p->d_outletheight = 3;
    p->d_outletoffset = 0;
    p->d_cornersize2 = 10;
    p->d_borderthickness = 3;
    // Copied as bytes, with the size taken from the destination, so the source colour must have
    // the same layout.
    std::memcpy(&p->d_bordercolor, &x->b.color, sizeof p->d_bordercolor);
    std::memcpy(&p->d_boxfillcolor, &x->bgcolor, sizeof p->d_boxfillcolor);
    // A box whose object could not be made shows as a placeholder, never
    // like a working one (the colour is the default unless the user set one).
    if (x->b.bogus) {
        t_jrgba c{};
        jpatcher_get_boguscolor(&c);
        std::memcpy(&p->d_boxfillcolor, &c, sizeof c);
    }
}

symbol *jnewobj_postname(t_jnewobj *x, symbol **out)
{
    symbol *name = sym<"">();
    if (x->b.bogus) {
        if (symbol *w = firstWord(textOf(&x->b)))
            name = w;
    } else if (x->b.object) {
        name = object_classname(x->b.object);
    }
    if (out)
        *out = name;
    return name;
}

void jnewobj_autocompletion(t_jnewobj *x, t_object **out)
{
    if (out)
        *out = &x->b.b_ob;
}

void jnewobj_mousedoubleclick(t_jnewobj *x, t_object *view, t_pt pt, long modifiers)
{
    t_object *o = x->b.object;
    if (!o)
        return;
    // "dblclick" is preferred and takes no arguments. The other method is called through its real
    // signature, because t_pt is passed by value and does not fit the untyped call.
    if (object_getmethod(o, sym<"dblclick">()))
        object_method(o, sym<"dblclick">());
    else if (method m = object_getmethod(o, sym<"mousedoubleclick">()))
        reinterpret_cast<void (*)(t_object *, t_object *, t_pt, long)>(m)(o, view, pt, modifiers);
}

void jnewobj_objectspecific_enumerate(t_jnewobj *x, void *a, void *b)
{
    if (x->b.object)
        object_method(x->b.object, sym<"objectspecific_enumerate">(), a, b);
}

void jnewobj_objectspecific_itemchosen(t_jnewobj *x, symbol *s)
{
    if (x->b.object)
        object_method(x->b.object, sym<"objectspecific_itemchosen">(), s);
}

// A drop offering "Read %s into this object": the object gets the message
// with the dragged item's text.
void jnewobj_drag_newobj_message(t_jnewobj *x, t_object *drag, t_object *item, void *, symbol *msg)
{
    if (!x->b.object || !msg)
        return;
    // The item arrives in a pointer-sized slot but is used as an index, hence the cast to an
    // integer.
    const char *text = jdrag_getitemstring(drag, long(reinterpret_cast<t_ptr_int>(item)), 0, 0);
    if (!text)
        return;
    t_atom a;
    atom_setsym(&a, S(text));
    object_method_typed(x->b.object, msg, 1, &a, nullptr);
}

// Colour number of the older text form: n selects palette entry n + 1.
void jnewobj_color(t_jnewobj *x, long n)
{
    t_jrgba c{};
    set_jrgba_from_boxcolor_index(n + 1, &c);
    t_atom av[4];
    // Colour setters keep single precision.
    atom_setfloat(av + 0, static_cast<float>(c.red));
    atom_setfloat(av + 1, static_cast<float>(c.green));
    atom_setfloat(av + 2, static_cast<float>(c.blue));
    atom_setfloat(av + 3, static_cast<float>(c.alpha));
    object_attr_setvalueof(&x->b.b_ob, sym<"color">(), 4, av);
}

} // namespace

extern "C" {

static void jnewobj_pupdate(t_object *box);
static void jnewobj_retype(t_object *box, const char *textPtr);

long jnewobj_containspatcher(t_object *box)
{
    if (!box)
        return 0;
    // Decides by the text and not by the contained object. An abstraction also holds a jpatcher
    // but its text starts with another word, and jnewobj_jsave relies on that difference.
    return isPatcherWord(firstWord(textOf(reinterpret_cast<t_jbox *>(box)))) ? 1 : 0;
}

void jnewobj_initclass(void)
{
    // Later calls do nothing. If class_new failed, s_class is still null and the next call tries
    // again.
    if (s_class)
        return;
    t_class *c = class_new("newobj", as_method(jnewobj_new), as_method(jnewobj_free), sizeof(t_jnewobj), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    // Has to come first: patching_rect, color and textcolor are not added in this function, yet
    // their defaults are changed further down.
    jbox_initclass(c, JBOX_TEXTFIELD | JBOX_COLOR | JBOX_FIXWIDTH | JBOX_TEXTJUSTIFICATIONATTR);

    t_object *bg = attr_offset_array_new("bgcolor", sym<"float64">(), 4, 0, nullptr, nullptr, 0,
                                         offsetof(t_jnewobj, bgcolor));
    if (bg) {
        class_addattr(c, bg);
        class_attr_addattr_parse(c, "bgcolor", "save", sym<"long">(), 0, "1");
        class_attr_addattr_parse(c, "bgcolor", "paint", sym<"long">(), 0, "1");
        class_attr_addattr_parse(c, "bgcolor", "style", sym<"symbol">(), 0, "rgba");
        class_attr_addattr_parse(c, "bgcolor", "label", sym<"symbol">(), 0, "\"Background Color\"");
        class_attr_addattr_parse(c, "bgcolor", "category", sym<"symbol">(), 0, "Color");
        class_attr_addattr_parse(c, "bgcolor", "default", sym<"float64">(), 0, "1. 1. 1. 1.");
        class_parameter_register_default_color(c, sym<"bgcolor">(), sym<"control_text_bg">());
    }
    class_attr_addattr_parse(c, "patching_rect", "default", sym<"float64">(), 0, "0. 0. 100. 0.");
    class_attr_addattr_parse(c, "color", "default", sym<"float64">(), 0, ".8 .84 .71 1.");
    class_attr_addattr_parse(c, "color", "label", sym<"symbol">(), 0, "\"Border Color\"");
    class_attr_addattr_parse(c, "textcolor", "default", sym<"float64">(), 0, "0. 0. 0. 1.");
    class_parameter_register_default_color(c, sym<"color">(), sym<"control_bg">());
    class_parameter_register_default_color(c, sym<"textcolor">(), sym<"control_fg">());
    // Another name for the box colour: same storage, never saved or shown.
    if (t_object *bc = attr_offset_array_new("bordercolor", sym<"float64">(), 4, 0, nullptr, nullptr, 0,
                                             offsetof(t_jnewobj, b.color))) {
        // Points at the same field as "color", so setting either one changes both. Saving is
        // switched off here so that the colour is not written twice.
        class_addattr(c, bc);
        class_attr_addattr_parse(c, "bordercolor", "save", sym<"long">(), 0, "0");
        class_attr_addattr_parse(c, "bordercolor", "nodefaultname", sym<"long">(), 0, "1");
        class_attr_addattr_parse(c, "bordercolor", "invisible", sym<"long">(), 0, "1");
    }

    class_addmethod(c, as_method(jnewobj_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_getdrawparams), "getdrawparams", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_jsave), "jsave", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_preset), "preset", 0);
    class_addmethod(c, as_method(jnewobj_getimage), "getimage", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_setimage), "setimage", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_mousedoubleclick), "mousedoubleclick", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_enter), "enter", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_pupdate), "pupdate", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_postname), "postname", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_autocompletion), "autocompletion", A_CANT, 0);
    jnewobj_addquerymethods(c);
    class_addmethod(c, as_method(jnewobj_objectspecific_enumerate), "objectspecific_enumerate", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_objectspecific_itemchosen), "objectspecific_itemchosen", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_color), "color", A_LONG, 0);
    class_addmethod(c, as_method(jnewobj_drag_newobj_message), "drag_newobj_message", A_CANT, 0);
    class_register(sym<"box">(), c);
    class_alias(c, sym<"newex">());
    s_class = c;
}

// Builds the box, finds or makes its object, takes that over, restores its saved state and applies
// the box dictionary last. When the text names an interface class the result is another box and
// this one is already freed, so callers must use only the returned pointer.
void *jnewobj_new(t_symbol *, long argc, t_atom *argv)
{
    // The box dictionary in front, as object_dictionaryarg finds it.
    t_dictionary *d = nullptr;
    if (argc > 0 && argv && argv[0].a_type == A_OBJ && argv[0].a_w.w_obj &&
        object_classname_compare(argv[0].a_w.w_obj, sym<"dictionary">()))
        d = reinterpret_cast<t_dictionary *>(argv[0].a_w.w_obj);
    if (!d || !s_class)
        return nullptr;
    t_atom_long donewobj = 0, noeval = 0;
    // Set by jnewobj_stdargs for the "newobj" selector. It means that the object already exists
    // and waits in g_kiv_newest.
    dictionary_getlong(d, sym<"donewobj">(), &donewobj);
    auto *x = static_cast<t_jnewobj *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->bgcolor = {1., 1., 1., 1.};

    sym<"#B">()->thing = &x->b.b_ob;
    // Raised while this box is being set up. Each way out of this function after this line lowers
    // it again, and a new return has to do the same.
    g_jnewobj_fresh_poundb = 1;
    if (jbox_new(&x->b, JBOX_TEXTFIELD | JBOX_BINBUF | JBOX_DRAWIOLOCKED | JBOX_DRAWBACKGROUND, argc, argv)) {
        // No patcher to live in: the box cannot be used.
        g_jnewobj_fresh_poundb = 0;
        object_free(x);
        return nullptr;
    }

    t_object *poundN = sym<"#N">()->thing;
    symbol *ns = sym<"box">();
    t_object *patcher = x->b.patcher;
    dictionary_getlong(d, sym<"noeval">(), &noeval);
    // Cleared so that an object left from earlier is not taken for this box's own. With donewobj
    // the waiting object is exactly the one wanted.
    if (!donewobj)
        g_kiv_newest = nullptr;

    t_atombuf *text = textOf(&x->b);
    symbol *word = firstWord(text);
    if (word) {
        ns = classNamespaceOf(patcher);
        // An interface class becomes a box itself, so the conversion happens before an object is
        // made.
        if (t_class *c = interfaceClass(ns, word)) {
            g_jnewobj_fresh_poundb = 0;
            return convertToInterfaceBox(x, c, word, d);
        }
    }

    bool nobogus = false;
    if (!donewobj && isPatcherWord(word) && ns == sym<"box">()) {
        t_dictionary *pd = subdict(d, sym<"patcher">());
        bool made = false;
        if (pd) {
            long pac = 0;
            t_atom *pav = nullptr;
            patcherArguments(patcher, &pac, &pav);
            // The enclosing patcher's arguments are lent to the saved subpatcher for its creation,
            // so that it can use them too.
            if (pac > 0)
                dictionary_appendatoms(pd, sym<"arguments">(), pac, pav);
            if (pav)
                sysmem_freeptr(pav);
            dictionary_appendlong(pd, sym<"vol">(), 0);
        } else {
            pd = dictionary_sprintf("@visible 1 @locked 0");
            made = true;
        }
        if (pd) {
            t_atom a;
            atom_setobj(&a, pd);
            g_kiv_newest = object_new_typed(sym<"nobox">(), sym<"jpatcher">(), 1, &a);
            // pd may be part of the box dictionary, so the lent arguments are taken out again.
            // Only a dictionary made here is freed.
            dictionary_deleteentry(pd, sym<"arguments">());
            if (made)
                object_free(pd);
        }
    } else if (dictionary_hasentry(d, sym<"save">())) {
        long ac = 0;
        t_atom *av = nullptr;
        // Saved messages make the object in place of the text, with the patcher's arguments filled
        // in.
        if (dictionary_getatoms(d, sym<"save">(), &ac, &av) == KERNEL_ERR_NONE)
            evalAtoms(ac, av, patcher, true);
    } else if (!donewobj) {
        // Nothing is evaluated in this case. g_kiv_newest stays null, so the box becomes a
        // placeholder below.
        if (text && (atombuf_misc(text) & 2)) {
            object_error(&x->b.b_ob, "object box has comma or semicolon");
        } else if (noeval || !text || text->a_argc == 0) {
            // An empty box, or one told not to evaluate, is meant to have no object and must not
            // be marked as a failure.
            nobogus = true;
        } else {
            // A word that names no class reaches the loader, which also
            // finds abstractions. The box dictionary is bound to "#D" meanwhile:
            // objects that save their contents in it (dict) take them back.
            t_object *savedD = sym<"#D">()->thing;
            sym<"#D">()->thing = &d->d_obj;
            atombuf_eval(text, 0, nullptr, jpatcher_getclassfactory(patcher));
            // The earlier binding is put back, because making the object can create further boxes
            // that bind "#D" themselves.
            sym<"#D">()->thing = savedD;
        }
    }

    if (!g_kiv_newest && !nobogus && poundN) {
        typedmess(poundN, sym<"jbogus">(), 0, nullptr);
        x->b.bogus = 1;
    }

    if (auto *obj = static_cast<t_object *>(g_kiv_newest)) {
        // Evaluating the text gave an object that is a box of its own and cannot sit inside this
        // one. It is freed and, if the word leads to its class, made again as a proper box.
        if (class_is_ui(object_class(obj))) {
            object_free(obj);
            g_kiv_newest = nullptr;
            if (t_class *c = interfaceClass(ns, word)) {
                g_jnewobj_fresh_poundb = 0;
                return convertToInterfaceBox(x, c, word, d);
            }
            // The object's class is not reachable by the text's word: keep
            // the box with a placeholder rather than lose it.
            object_error(&x->b.b_ob, "%s: interface class cannot live in an object box", word ? word->name : "");
            if (poundN) {
                typedmess(poundN, sym<"jbogus">(), 0, nullptr);
                x->b.bogus = 1;
            }
            obj = static_cast<t_object *>(g_kiv_newest);
        }
        if (obj) {
            takeObject(x, obj);
            // Cleared once the object has its owner, so that the next box cannot take it as well.
            g_kiv_newest = nullptr;
        }
    }
    g_jnewobj_fresh_poundb = 0;

    if (t_object *obj = x->b.object) {
        long ac = 0;
        t_atom *av = nullptr;
        // Evaluated only once the box has its object, and without replacing arguments, so a dollar
        // sign in this data stays as it was saved.
        if (dictionary_getatoms(d, sym<"save2">(), &ac, &av) == KERNEL_ERR_NONE && ac > 0)
            evalAtoms(ac, av, patcher, false);
        // Runs after the saved messages, so the saved attribute values have the last word.
        restoreAttributes(obj, d);
    }
    // Typed like a line of code: Return ends the edit, a double click starts
    // it, the width follows the text.
    if (t_object *tf = x->b.textfield) {
        object_attr_setchar(tf, sym<"editwhenunlocked">(), 1);
        object_attr_setchar(tf, sym<"autofixwidth">(), 1);
        object_attr_setchar(tf, sym<"editonclick">(), 0);
        object_attr_setchar(tf, sym<"wantsreturn">(), 0);
    }
    if (t_object *obj = x->b.object) {
        // A subpatcher made directly has not seen its text yet, so the text is sent to it as a
        // message. jnewobj_retype does the same when it keeps one.
        if (object_classname(obj) == sym<"jpatcher">() && isPatcherWord(word))
            atombuf_eval(text, 0, nullptr, obj);
    }

    // Applied after the object and its ports are in place, and before jbox_ready, which comes
    // last.
    kiv::box::applyBoxDictionary(&x->b, d);
    jbox_ready(&x->b);
    return x;
}

void jnewobj_free(t_object *box)
{
    auto *x = reinterpret_cast<t_jnewobj *>(box);
    if (x->b.object) {
        t_object *o = x->b.object;
        // Cleared before the object is freed, so that code running meanwhile finds no object in
        // the box instead of one half gone.
        x->b.object = nullptr;
        object_free(o);
    }
    // The ports were taken from the object that has just been freed. They are cut off so that
    // jbox_free cannot follow stale pointers.
    x->b.b_ob.o_inlet = nullptr;
    x->b.b_ob.o_outlet = nullptr;
    if (x->b.boxtext) {
        atombuf_free(textOf(&x->b));
        // Cleared for the same reason: the buffer is freed here and jbox_free must not meet it
        // again.
        x->b.boxtext = nullptr;
    }
    jbox_free(&x->b);
}

// Turns the older argument list into box dictionary entries: x, y, width, one number holding font
// and size, then the text. For 10 20 100, a font number and cycle 440, the rectangle is 10 20 100
// 0 and the text "cycle 440". Missing positions become 0.
long jnewobj_stdargs(t_dictionary *d, t_symbol *selector, long argc, t_atom *argv)
{
    if (!d)
        return 0;
    if (selector == sym<"newobj">())
        dictionary_appendlong(d, sym<"donewobj">(), 1);
    t_atom r[4];
    for (int i = 0; i < 3; ++i)
        atom_setfloat(r + i, i < argc ? static_cast<float>(atom_getfloat(argv + i)) : 0.f);
    atom_setfloat(r + 3, 0.);
    dictionary_appendatoms(d, sym<"patching_rect">(), 4, r);
    t_object *patcher = nullptr;
    if (dictionary_getobject(d, sym<"#P">(), &patcher) != KERNEL_ERR_NONE)
        patcher = nullptr;
    if (argc >= 4) {
        // Low 16 bits: a legacy size code; high 16 bits: a legacy font number.
        t_atom_long word = atom_getlong(argv + 3);
        // The word 196620 is 3 * 65536 + 12, so the size code is 12 and the font number 3.
        long code = static_cast<long>(word & 0xffff);
        double size = fontinfo_getsize(code);
        long boxsize = static_cast<long>(size);
        symbol *name = nullptr;
        // boxsize goes in as the size read from the word and may come back changed. Only a changed
        // value replaces size.
        jpatcher_getboxfont(patcher, static_cast<long>((word >> 16) & 0xffff), &boxsize, &name);
        if (boxsize != static_cast<long>(size))
            size = static_cast<double>(boxsize); // the text form's own font state set it
        dictionary_appendsym(d, sym<"fontname">(), name ? name : sym<"Arial">());
        dictionary_appendfloat(d, sym<"fontsize">(), size);
    }
    if (patcher)
        dictionary_appendlong(d, sym<"linecount">(), reinterpret_cast<t_jpatcher *>(patcher)->legacylinecount);
    if (argc >= 5) {
        t_atombuf *ab = atombuf_new(argc - 4, argv + 4);
        if (ab) {
            t_handle h = sysmem_newhandle(0);
            long size = 0;
            if (h && atombuf_totext(ab, h, &size) == 0) {
                // Built from the reported size, so the handle's text does not need a terminator.
                std::string s(*h, static_cast<size_t>(size));
                dictionary_appendstring(d, sym<"text">(), s.c_str());
            }
            if (h)
                sysmem_freehandle(h);
            atombuf_free(ab);
        }
    }
    return 0;
}

void jnewobj_jsave(t_object *box, t_dictionary *d)
{
    auto *x = reinterpret_cast<t_jnewobj *>(box);
    t_object *o = x ? x->b.object : nullptr;
    if (!o || !d)
        return;
    // A patcher loaded under another name is an abstraction. Its contents live in its own file and
    // the box text is enough to load it again, so they are not written into this box.
    if (object_classname(o) == sym<"jpatcher">() && !jnewobj_containspatcher(box))
        return;
    // Objects that answer "save" write messages into a buffer. jnewobj_new finds them under the
    // same key and evaluates them instead of the text.
    if (object_getmethod(o, sym<"save">())) {
        if (void *bb = binbuf_new()) {
            object_method(o, sym<"save">(), bb);
            dictionary_appendbinbuf(d, sym<"save">(), bb);
            object_free(bb);
        }
    }
    if (object_getmethod(o, sym<"save2">())) {
        if (void *bb = binbuf_new()) {
            object_method(o, sym<"save2">(), bb);
            if (t_atombuf *ab = atombuf_frombinbuf(bb, 0, 0, 0)) {
                long n = ab->a_argc;
                // One atom more than needed, so that an empty buffer still asks for some memory
                // and null means failure.
                t_atom *av = reinterpret_cast<t_atom *>(sysmem_newptrclear(sizeof(t_atom) * static_cast<size_t>(n + 1)));
                if (av) {
                    atombuf_save(ab, av, n);
                    dictionary_appendatoms(d, sym<"save2">(), n, av);
                    sysmem_freeptr(av);
                }
                atombuf_free(ab);
            }
            object_free(bb);
        }
    }
    if (object_getmethod(o, sym<"appendtodictionary">()))
        object_method(o, sym<"appendtodictionary">(), d);
    // The two keys are those restoreAttributes reads back. Attributes that still have their
    // default are left out, so they follow the class if that default changes.
    appendAttributeDictionary(o, d, "save", false, "saved_object_attributes");
    appendAttributeDictionary(o, d, "frozen", true, "frozen_object_attributes");
    // The settings of an object in parameter mode (its valueof's own attributes).
    jbox_appendattrattributes(o, d);
}

void jnewobj_enter(t_object *box)
{
    auto *x = reinterpret_cast<t_jnewobj *>(box);
    if (!x->b.textfield) {
        object_error(box, "jnewobj_enter: no textfield!");
        return;
    }
    char *textPtr = nullptr;
    // The text stays the field's own and is not freed here, unlike the copy that jnewobj_pupdate
    // makes.
    object_method(x->b.textfield, sym<"gettextptr">(), &textPtr);
    if (!textPtr) {
        object_error(box, "jnewobj_enter: textPtr is NULL!");
        return;
    }
    jnewobj_retype(box, textPtr);
}

// A file the box's object came from changed: the box is remade from its
// text. Without a text field (no view edits the box) its own text is used,
// so that an abstraction reloads also in a patcher nobody shows.
static void jnewobj_pupdate(t_object *box)
{
    auto *x = reinterpret_cast<t_jnewobj *>(box);
    if (x->b.textfield) {
        jnewobj_enter(box);
        return;
    }
    char *text = kiv::box::boxtextToText(&x->b);
    if (!text)
        return;
    jnewobj_retype(box, text);
    // Only the text copy is touched after the call, not the box, since jnewobj_retype may have had
    // the patcher replace it.
    sysmem_freeptr(text);
}

static void jnewobj_retype(t_object *box, const char *textPtr)
{
    auto *x = reinterpret_cast<t_jnewobj *>(box);
    // Clearing a box that had no object changes nothing, so the edit ends here.
    if (!textPtr[0] && !x->b.object)
        return;
    // At most 1023 characters are looked at, and the word ends at the first blank: "metro 500"
    // gives metro. A text that starts with a blank gives an empty word, which is not added to the
    // history.
    std::string first(textPtr, strnlen(textPtr, 1023));
    first = first.substr(0, first.find_first_of(" \t\r\n"));
    symbol *newWord = S(first.c_str());
    // Remembered for the object box's completion, most recent first.
    if (!first.empty())
        userhistory_add(sym<"newobj">(), newWord, sym<"object">(), nullptr);
    bool newIsPatcher = isPatcherWord(newWord);
    bool newIsInterface = !newIsPatcher && interfaceClass(sym<"box">(), newWord);
    t_object *o = x->b.object;
    // The object survives if its class allows retyping and is named again, or if both texts name a
    // subpatcher: going from "p a" to "patcher b" keeps the contents. The old word is read from
    // the box, so this must come before its text is replaced.
    bool keep = o && (((object_class(o)->c_flags & class_flag_retypeable) && object_classname(o) == newWord) ||
                      (newIsPatcher && isPatcherWord(firstWord(textOf(&x->b)))));
    if (keep) {
        // A frozen text describes the old wording and would no longer match the box.
        if (object_attr_get(box, sym<"frozen_text">()))
            object_deleteattr(box, sym<"frozen_text">());
        t_handle h = sysmem_newhandle(0);
        if (h) {
            long len = static_cast<long>(strlen(textPtr));
            sysmem_ptrandhand(textPtr, h, len);
            t_atombuf *ab = textOf(&x->b);
            // The call may put another buffer in ab, so its address is passed and the result
            // stored back in the box.
            atombuf_text(&ab, h, len);
            x->b.boxtext = reinterpret_cast<decltype(x->b.boxtext)>(ab);
            sysmem_freehandle(h);
        }
        if (t_atombuf *ab = textOf(&x->b))
            atombuf_eval(ab, 0, nullptr, o);
        return;
    }
    t_dictionary *nd = dictionary_sprintf("@kivclass %s", "newobj");
    if (!nd)
        return;
    // A box that stays an object box keeps its place, font and colours. For an interface class
    // these are left out and only the text is passed on.
    if (!newIsInterface) {
        for (const char *k : {"patching_rect", "presentation_rect", "fontname", "fontsize", "fontface",
                              "textjustification", "color", "bgcolor", "textcolor", "background", "hidden",
                              "ignoreclick", "varname", "annotation", "hint"}) {
            long ac = 0;
            t_atom *av = nullptr;
            if (object_attr_getvalueof(box, S(k), &ac, &av) != KERNEL_ERR_NONE || !av)
                continue;
            // Names and hints are left out when empty, so that the new box does not get a blank
            // one set explicitly.
            bool optional = !strcmp(k, "varname") || !strcmp(k, "annotation") || !strcmp(k, "hint");
            bool empty = ac == 0 || (ac == 1 && av[0].a_type == A_SYM && !av[0].a_w.w_sym->name[0]);
            if (!(optional && empty))
                dictionary_appendatoms(nd, S(k), ac, av);
            sysmem_freeptr(av);
        }
        dictionary_appendlong(nd, sym<"linecount">(), -1);
        dictionary_appendlong(nd, sym<"presentation_linecount">(), -1);
    }
    dictionary_appendstring(nd, sym<"text">(), textPtr);
    t_dictionary *wrapper = dictionary_new();
    t_dictionary *entry = dictionary_new();
    if (wrapper && entry) {
        // "replace" expects the shape of a saved patcher: "boxes" holds an array of entries, each
        // with a "box" dictionary.
        dictionary_appendobject(entry, sym<"box">(), &nd->d_obj);
        t_atom a;
        atom_setobj(&a, entry);
        dictionary_appendatoms(wrapper, sym<"boxes">(), 1, &a);
        if (x->b.patcher) {
            // "replace" takes its arguments as atoms.
            t_atom args[2];
            atom_setobj(args, wrapper);
            atom_setobj(args + 1, box);
            typedmess(x->b.patcher, sym<"replace">(), 2, args);
        }
        // Frees entry and nd too, because both were handed over above. In the other branch nothing
        // has been linked yet, so each one is freed on its own.
        object_free(wrapper);
    } else {
        if (wrapper)
            object_free(wrapper);
        if (entry)
            object_free(entry);
        object_free(nd);
    }
}

} // extern "C"
