// Parameter-capable box classes: the parameter_enable attribute, wrapped
// messages, the record a box gets when its parameter mode goes on, its
// valueof attribute with the attribute-attributes that show and edit the
// record, and the "_parameter_" box attributes mirroring them.
#include <cstdarg>
#include <cstring>
#include <string>

#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "parameter/param_side.h"

using namespace kiv::param;

namespace kiv::param {

// The array that an attribute getter allocates belongs to the caller; holding it in an Atoms frees
// it on whichever way the caller leaves its scope.
Atoms::~Atoms()
{
    if (av)
        sysmem_freeptr(av);
}

// Only looks, and does not create: object_parameter_lookup puts the record in the obex under
// "_parameter". Turning parameter mode off leaves it there, so a non-null result does not mean
// that the mode is on; activeRecord tests that.
t_param_object *recordOf(t_object *x)
{
    t_object *r = nullptr;
    if (!x || object_obex_lookup(x, S("_parameter"), &r) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_param_object *>(r);
}

// Goes from the value attribute to its "parameter_owner" and from there to the owner's record, so
// it gives null until the record is stored in the owner's obex.
t_param_object *recordOfValueAttr(t_object *valueattr)
{
    return valueattr ? reinterpret_cast<t_param_object *>(object_parameter_getparameter(valueattr)) : nullptr;
}

t_object *valueAttrOf(t_object *x)
{
    t_param_object *r = recordOf(x);
    return r ? r->value_attribute : nullptr;
}

// Both tests count: object_parameter_enable_set changes enabled, while object_parameter_free
// clears value_attribute, and callers need a record that is on and has an attribute to work with.
t_param_object *activeRecord(t_object *x)
{
    t_param_object *r = recordOf(x);
    return r && r->enabled && r->value_attribute ? r : nullptr;
}

// atom_alloc takes the caller's array if there is one and otherwise makes one, so the getters
// built on this work with either. On failure the caller's atoms are not written.
t_atom_long returnAtom(long *ac, t_atom **av, const t_atom &a)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    **av = a;
    *ac = 1;
    return KERNEL_ERR_NONE;
}

t_atom_long returnLong(long *ac, t_atom **av, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return returnAtom(ac, av, a);
}

t_atom_long returnFloat(long *ac, t_atom **av, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return returnAtom(ac, av, a);
}

// A null symbol is returned as the empty symbol, so a reader can look at its name without a test.
t_atom_long returnSym(long *ac, t_atom **av, symbol *s)
{
    t_atom a;
    atom_setsym(&a, s ? s : S(""));
    return returnAtom(ac, av, a);
}

t_object *patcherOf(t_object *x)
{
    t_object *p = nullptr;
    if (x)
        object_obex_lookup(x, S("#P"), &p);
    return p;
}

// An object inside a box finds the box under "#B". A user interface object may be its own box,
// which is why x itself is tried last; null means that x has no box.
t_object *boxOf(t_object *x)
{
    if (!x)
        return nullptr;
    t_object *b = nullptr;
    if (object_obex_lookup(x, S("#B"), &b) == KERNEL_ERR_NONE && b)
        return b;
    return jbox_isbox(x) ? x : nullptr;
}

} // namespace kiv::param

namespace {

symbol *attrName(void *attr) { return attr ? static_cast<symbol *>(object_method(attr, S("getname"))) : nullptr; }

// ---- attribute-attributes ----

void addAA(t_object *x, symbol *attr, const char *name, const char *type, long ac, t_atom *av)
{
    object_attr_addattr_atoms(x, attr->name, name, S(type), 0, ac, av);
}
void aaLong(t_object *x, symbol *attr, const char *name, t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    addAA(x, attr, name, "long", 1, &a);
}
void aaSym(t_object *x, symbol *attr, const char *name, symbol *v)
{
    t_atom a;
    atom_setsym(&a, v);
    addAA(x, attr, name, "symbol", 1, &a);
}
// Takes at most 16 words and drops the rest; the longest list here, the unit styles, has 11. The
// words are translated, so code must go by their position and not by their text.
void aaWords(t_object *x, symbol *attr, const char *name, std::initializer_list<const char *> words)
{
    t_atom av[16];
    long n = 0;
    for (const char *w : words)
        if (n < 16)
            atom_setsym(&av[n++], gensym_tr(w));
    addAA(x, attr, name, "atom", n, av);
}
void aaLongs(t_object *x, symbol *attr, const char *name, std::initializer_list<t_atom_long> vals)
{
    t_atom av[16];
    long n = 0;
    for (t_atom_long v : vals)
        if (n < 16)
            atom_setlong(&av[n++], v);
    addAA(x, attr, name, "atom", n, av);
}

// An absent attribute-attribute reads as 0, the same as one set to 0. Where the difference
// matters, as in initialEditableGet, the caller has to test for presence itself.
t_atom_long aaGetLong(t_object *x, symbol *attr, const char *name)
{
    return object_attr_attr_get(x, attr, S(name)) ? object_attr_attr_getlong(x, attr, S(name)) : 0;
}

void notifyRecordAttr(t_param_object *r, const char *name)
{
    if (void *a = object_attr_get(r, S(name)))
        object_notify(r, S("attr_modified"), a);
}

// ---- the value attribute's accessors ----

t_object *ownerOfValueAttr(t_object *va) { return static_cast<t_object *>(object_attr_getobj(va, S("parameter_owner"))); }

// Plain forwarding to the record's attribute of the same name.
t_atom_long fwdGet(t_object *va, t_object *aa, long *ac, t_atom **av)
{
    // aa is the attribute being read, and the record has one of the same name, so this one getter
    // serves each Fwd row of kValueAttrs. Without a record it reports no error and leaves the
    // caller's atoms as they were.
    t_param_object *r = recordOfValueAttr(va);
    if (!r)
        return KERNEL_ERR_NONE;
    return object_attr_getvalueof(r, attrName(aa), ac, av);
}
t_atom_long fwdSet(t_object *va, t_object *aa, long ac, t_atom *av)
{
    t_param_object *r = recordOfValueAttr(va);
    if (!r || ac < 1 || !av)
        return KERNEL_ERR_NONE;
    return object_attr_setvalueof(r, attrName(aa), ac, av);
}

// Builds the path from the inside out: it starts with the owner's box id and puts the id of each
// enclosing patcher's holder in front. A box "obj-3" in a patcher held by "obj-7" gives
// "obj-7::obj-3".
t_atom_long pathGet(t_object *va, t_object *, long *ac, t_atom **av)
{
    t_param_object *r = recordOfValueAttr(va);
    if (!r || !r->owner)
        return KERNEL_ERR_NONE;
    t_object *owner = r->owner;
    t_object *box = boxOf(owner);
    symbol *id = box ? jbox_get_id(box) : nullptr;
    std::string path = id ? id->name : "";
    for (t_object *p = patcherOf(owner); p; p = jpatcher_get_parentpatcher(p)) {
        t_object *holder = jpatcher_get_box(p);
        t_object *assoc = nullptr;
        if (!holder) {
            // A patcher that sits in no box may still belong to an object; the walk then goes on
            // through that object's box. When neither is found, the outermost patcher is reached
            // and the path is complete.
            assoc = static_cast<t_object *>(object_method(p, S("getassoc")));
            holder = assoc ? boxOf(assoc) : nullptr;
        }
        if (!holder)
            break;
        symbol *hid = jbox_get_id(holder);
        // A holder without an id ends the walk with an error message, yet the part built so far is
        // still returned.
        if (!hid || !*hid->name) {
            object_error(owner, "error constructing path for parameter object");
            break;
        }
        std::string step = hid->name;
        // One object may hold several patchers, so its id alone would not tell them apart. The
        // index from 1 up is added after a dot, as in "obj-7.2::obj-3"; 0 or less adds nothing.
        // Not every object answers "getindex", hence the zgetfn test.
        if (assoc && zgetfn(assoc, S("getindex"))) {
            long n = reinterpret_cast<long>(object_method(assoc, S("getindex"), p));
            if (n >= 1) {
                step += '.';
                step += std::to_string(n);
            }
        }
        path = step + "::" + path;
    }
    return returnSym(ac, av, gensym(path.c_str()));
}
// Takes a value and drops it without an error, since the path is worked out anew at each read.
t_atom_long nothingSet(t_object *, t_object *, long, t_atom *) { return KERNEL_ERR_NONE; }

// Reads the owner's own "valueof", so this value comes by way of the object, while lvalGet takes
// its number straight from the record.
t_atom_long mvalGet(t_object *va, t_object *, long *ac, t_atom **av)
{
    t_object *owner = ownerOfValueAttr(va);
    return owner ? t_atom_long(object_attr_getvalueof(owner, S("valueof"), ac, av)) : 0;
}
t_atom_long mvalSet(t_object *va, t_object *, long ac, t_atom *av)
{
    t_object *owner = ownerOfValueAttr(va);
    if (!owner || ac < 1 || !av)
        return KERNEL_ERR_NONE;
    return object_attr_setvalueof(owner, S("valueof"), ac, av);
}

t_atom_long lvalGet(t_object *va, t_object *, long *ac, t_atom **av)
{
    t_param_object *r = recordOfValueAttr(va);
    return r ? returnFloat(ac, av, r->lval) : t_atom_long(KERNEL_ERR_NONE);
}
t_atom_long lvalSet(t_object *va, t_object *, long ac, t_atom *av)
{
    t_param_object *r = recordOfValueAttr(va);
    if (!r || ac < 1 || !av)
        return KERNEL_ERR_NONE;
    param_object_parameter_lval_setter(r, atom_getfloat(av));
    // The setter above was called directly and not through the attribute, so the change is
    // announced here. The listeners of parameter_mval are told as well, since they watch the same
    // parameter.
    notifyRecordAttr(r, "parameter_lval");
    notifyRecordAttr(r, "parameter_mval");
    return KERNEL_ERR_NONE;
}

t_atom_long typeGet(t_object *va, t_object *, long *ac, t_atom **av)
{
    t_param_object *r = recordOfValueAttr(va);
    return r ? returnLong(ac, av, r->type) : t_atom_long(KERNEL_ERR_NONE);
}
t_atom_long typeSet(t_object *va, t_object *, long ac, t_atom *av)
{
    t_param_object *r = recordOfValueAttr(va);
    if (!r || ac < 1 || !av)
        return KERNEL_ERR_NONE;
    // Whether a type may be set is decided by flags on the value attribute's "parameter_type",
    // which typeEnableSet writes. A refused type returns no error.
    symbol *t = S("parameter_type");
    if (!aaGetLong(va, t, "inspector"))
        return KERNEL_ERR_NONE;
    // Types from 3 up need the second flag as well: with parameter_type_enable at 1, a set to 2
    // goes through and a set to 3 is dropped.
    if (atom_getlong(av) >= 3 && !aaGetLong(va, t, "blobenable"))
        return KERNEL_ERR_NONE;
    return object_attr_setvalueof(r, t, ac, av);
}

// The sum of two flags gives the level back: neither is 0, "inspector" alone is 1, and both are 2.
t_atom_long typeEnableGet(t_object *va, t_object *, long *ac, t_atom **av)
{
    symbol *t = S("parameter_type");
    return returnLong(ac, av, aaGetLong(va, t, "inspector") + aaGetLong(va, t, "blobenable"));
}
t_atom_long typeEnableSet(t_object *va, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_NONE;
    t_atom_long v = atom_getlong(av);
    symbol *t = S("parameter_type");
    if (aaGetLong(va, t, "inspector") == v && aaGetLong(va, t, "blobenable") == (v > 1))
        return KERNEL_ERR_NONE;
    t_atom b;
    // A level of 1 sets "inspector" to 1 and "blobenable" to 0; a level of 2 sets both to 1. They
    // must be written before the mirror is added below, because parameter_type is marked invisible
    // and object_parameter_add_dummy_attr then goes by "inspector" alone.
    atom_setlong(&b, v != 0);
    object_attr_attr_setvalueof(va, t, S("inspector"), 1, &b);
    atom_setlong(&b, v >= 2);
    object_attr_attr_setvalueof(va, t, S("blobenable"), 1, &b);
    t_object *owner = ownerOfValueAttr(va);
    if (v) {
        // The list must offer just the types that typeSet will take: "Blob", at position 3,
        // appears only when "blobenable" is on.
        if (v == 1)
            aaWords(va, t, "enumvals", {"Float", "Int (0-255)", "Enum"});
        else
            aaWords(va, t, "enumvals", {"Float", "Int (0-255)", "Enum", "Blob"});
        if (owner && !object_attr_get(owner, S("_parameter_type")))
            object_parameter_add_dummy_attr(owner, va, t);
    } else if (owner && object_attr_get(owner, S("_parameter_type"))) {
        object_deleteattr(owner, S("_parameter_type"));
    }
    return KERNEL_ERR_NONE;
}

t_atom_long initialEditableGet(t_object *va, t_object *, long *ac, t_atom **av)
{
    symbol *i = S("parameter_initial");
    // With no "inspector" flag at all the initial value counts as editable, so absence must not be
    // read as 0 here.
    t_atom_long v = 1;
    if (object_attr_attr_get(va, i, S("inspector")))
        v = object_attr_attr_getlong(va, i, S("inspector"));
    return returnLong(ac, av, v);
}
t_atom_long initialEditableSet(t_object *va, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_NONE;
    t_atom_long v = atom_getlong(av);
    symbol *i = S("parameter_initial");
    aaLong(va, i, "inspector", v);
    t_object *owner = ownerOfValueAttr(va);
    if (!owner)
        return KERNEL_ERR_NONE;
    bool has = object_attr_get(owner, S("_parameter_initial")) != nullptr;
    if (v && !has)
        object_parameter_add_dummy_attr(owner, va, i);
    else if (!v && has)
        object_deleteattr(owner, S("_parameter_initial"));
    return KERNEL_ERR_NONE;
}

// Gives the empty symbol when there is no owner, no box or no name, so linknamesSet can look at
// the first character without a null test.
symbol *scriptName(t_object *va)
{
    t_object *owner = ownerOfValueAttr(va);
    t_object *box = boxOf(owner);
    symbol *s = box ? jbox_get_varname(box) : nullptr;
    return s ? s : S("");
}

t_atom_long scriptnameGet(t_object *va, t_object *, long *ac, t_atom **av) { return returnSym(ac, av, scriptName(va)); }

t_atom_long scriptnameSet(t_object *va, t_object *, long ac, t_atom *av)
{
    t_object *owner = ownerOfValueAttr(va);
    t_object *box = boxOf(owner);
    t_param_object *r = recordOfValueAttr(va);
    if (box) {
        symbol *cur = jbox_get_varname(box);
        // Three cases: a symbol renames the box if it differs from the present name; a call
        // without atoms gives a nameless box a unique name made from its class; anything else
        // leaves the box alone. object_parameter_enable_set uses the call without atoms.
        if (ac >= 1 && av && atom_gettype(av) == A_SYM) {
            // Symbols are interned, so comparing the pointers compares the names. An equal name is
            // not set again.
            if (atom_getsym(av) != cur)
                jbox_set_varname(box, atom_getsym(av));
        } else if (ac < 1 && (!cur || !*cur->name)) {
            t_object *p = patcherOf(owner);
            symbol *cls = jbox_get_kivclass(box);
            if (p && cls)
                jbox_set_varname(box, jpatcher_uniqueboxname(p, cls));
        }
    }
    // With the names linked, setting the link once more makes linknamesSet copy the box's name to
    // the long name.
    if (r && r->linknames) {
        t_atom one;
        atom_setlong(&one, 1);
        object_attr_setvalueof(va, S("parameter_linknames"), 1, &one);
    }
    return KERNEL_ERR_NONE;
}

t_atom_long linknamesGet(t_object *va, t_object *, long *ac, t_atom **av)
{
    t_param_object *r = recordOfValueAttr(va);
    return r ? returnLong(ac, av, r->linknames) : t_atom_long(KERNEL_ERR_NONE);
}
t_atom_long linknamesSet(t_object *va, t_object *, long ac, t_atom *av)
{
    t_param_object *r = recordOfValueAttr(va);
    if (!r || ac < 1 || !av)
        return KERNEL_ERR_NONE;
    r->linknames = atom_getlong(av) != 0;
    if (!r->linknames)
        return KERNEL_ERR_NONE;
    // Decides which name wins when they are linked. A box that has a scripting name passes it to
    // the long name; a nameless box takes the long name instead. In the second case scriptnameSet
    // names the box and then, as the link is on, calls this setter again, which now finds a name
    // and sets the long name from it.
    symbol *script = scriptName(va);
    if (!*script->name) {
        t_atom a;
        atom_setsym(&a, r->longname ? r->longname : S(""));
        object_attr_setvalueof(va, S("parameter_scriptname"), 1, &a);
    } else {
        t_atom a;
        atom_setsym(&a, script);
        object_attr_setvalueof(va, S("parameter_longname"), 1, &a);
    }
    return KERNEL_ERR_NONE;
}

// One attribute-attribute of the value attribute.
enum class Acc { Plain, Fwd, Path, Mval, Lval, Type, TypeEnable, InitialEditable, Linknames, Scriptname };

// One row of the table that addValueAttr walks. In order, save and inspector, -1 means that
// nothing is added, which differs from 0: a 0 is written as a value and can be found by a test for
// presence.
struct AADef {
    const char *name;
    const char *type;
    Acc acc;
    const char *label; // null: none
    long order;        // -1: none
    long save;         // -1: none
    bool invisible;
    long inspector;    // -1: none
    const char *deflt; // parsed; null: none
};

// The order of the rows matters. markReadOnly starts at "parameter_index", so the rows above it
// stay settable on a read-only record; moving a row across that line changes this. The first row
// holds the owner, through which the accessors of the other rows find their record.
const AADef kValueAttrs[] = {
    {"parameter_owner", "object", Acc::Plain, nullptr, -1, -1, false, -1, nullptr},
    {"parameter_order", "long", Acc::Fwd, "Order", 1, 1, false, -1, "0"},
    {"parameter_linknames", "char", Acc::Linknames, "Link to Scripting Name", 2, 1, false, -1, "0"},
    {"parameter_longname", "symbol", Acc::Fwd, "Long Name", 3, 1, false, -1, nullptr},
    {"parameter_shortname", "symbol", Acc::Fwd, "Short Name", 4, 1, false, -1, nullptr},
    {"parameter_index", "long", Acc::Fwd, nullptr, -1, -1, false, -1, nullptr},
    {"parameter_path", "symbol", Acc::Path, nullptr, -1, -1, false, -1, nullptr},
    {"parameter_type", "long", Acc::Type, "Type", 5, 1, true, 0, nullptr},
    {"parameter_type_enable", "char", Acc::TypeEnable, nullptr, -1, -1, true, -1, nullptr},
    {"parameter_mmin", "float64", Acc::Fwd, "Min", 6, 1, true, -1, "0"},
    {"parameter_mmax", "float64", Acc::Fwd, "Max", 7, 1, true, -1, "127"},
    {"parameter_mval", "atom", Acc::Mval, nullptr, -1, -1, false, -1, nullptr},
    {"parameter_enum", "atom", Acc::Fwd, "Enumeration Values", -1, 1, true, -1, nullptr},
    {"parameter_range", "atom", Acc::Fwd, "Range/Enum", 8, 0, false, 1, nullptr},
    {"parameter_lmin", "float64", Acc::Fwd, nullptr, -1, -1, false, -1, nullptr},
    {"parameter_lmax", "float64", Acc::Fwd, nullptr, -1, -1, false, -1, nullptr},
    {"parameter_lval", "float64", Acc::Lval, nullptr, -1, -1, false, -1, nullptr},
    {"parameter_modmode", "long", Acc::Fwd, "Modulation Mode", 9, 1, false, -1, "0"},
    {"parameter_modmin", "float64", Acc::Fwd, "Modulation Min", 10, 1, true, -1, "0"},
    {"parameter_modmax", "float64", Acc::Fwd, "Modulation Max", 11, 1, true, -1, "127"},
    {"parameter_modrange", "atom", Acc::Fwd, "Modulation Range", 12, 0, false, 1, nullptr},
    {"parameter_initial_enable", "char", Acc::Fwd, "Initial Enable", 13, 1, false, -1, "0"},
    {"parameter_initial", "atom", Acc::Fwd, "Initial Value", 14, 1, false, 1, nullptr},
    {"parameter_initial_editable", "char", Acc::InitialEditable, nullptr, -1, -1, true, 0, nullptr},
    {"parameter_unitstyle", "long", Acc::Fwd, "Unit Style", 15, 1, false, -1, "10"},
    {"parameter_units", "symbol", Acc::Fwd, "Custom Units", 16, 1, false, -1, ""},
    {"parameter_exponent", "float64", Acc::Fwd, "Exponent", 17, 1, false, -1, "1."},
    {"parameter_steps", "long", Acc::Fwd, "Steps", 18, 1, false, -1, "0"},
    {"parameter_speedlim", "float64", Acc::Fwd, "Update Limit (ms)", 19, 1, false, -1, "1."},
    {"parameter_defer", "char", Acc::Fwd, "Defer Automation Output", 20, 1, false, -1, "0"},
    {"parameter_info", "symbol", Acc::Fwd, "Info View Text", 21, 1, true, -1, ""},
    {"parameter_invisible", "char", Acc::Fwd, "Parameter Visibility", 22, 1, false, -1, "0"},
    {"parameter_annotation_name", "symbol", Acc::Fwd, "Annotation Name", 0, 1, true, -1, ""},
    {"parameter_scriptname", "symbol", Acc::Scriptname, nullptr, -1, -1, true, -1, nullptr},
    {"parameter_mapping_index", "long", Acc::Fwd, "Automapping Index", 23, 1, false, -1, "0"},
};

// Each value of Acc has its case, so both results are set on return. Only Plain gives null for
// both: the owner pointer is kept by the attribute itself. A new Acc value needs a case here, or
// its attribute gets no accessors.
void accessorsOf(Acc a, method *get, method *set)
{
    auto m = [](auto f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); };
    switch (a) {
    case Acc::Plain: *get = nullptr; *set = nullptr; return;
    case Acc::Fwd: *get = m(fwdGet); *set = m(fwdSet); return;
    case Acc::Path: *get = m(pathGet); *set = m(nothingSet); return;
    case Acc::Mval: *get = m(mvalGet); *set = m(mvalSet); return;
    case Acc::Lval: *get = m(lvalGet); *set = m(lvalSet); return;
    case Acc::Type: *get = m(typeGet); *set = m(typeSet); return;
    case Acc::TypeEnable: *get = m(typeEnableGet); *set = m(typeEnableSet); return;
    case Acc::InitialEditable: *get = m(initialEditableGet); *set = m(initialEditableSet); return;
    case Acc::Linknames: *get = m(linknamesGet); *set = m(linknamesSet); return;
    case Acc::Scriptname: *get = m(scriptnameGet); *set = m(scriptnameSet); return;
    }
}

// The type of the row says how the text is read: "1." with float64 becomes 1.0, "127" with float64
// becomes 127.0, and "10" with long becomes the integer 10. Char goes the same way as long. Text
// with symbol is taken whole, and may be empty.
void addDefault(t_object *va, symbol *name, const char *type, const char *text)
{
    t_atom a;
    if (!std::strcmp(type, "symbol"))
        atom_setsym(&a, gensym(text));
    else if (!std::strcmp(type, "float64"))
        atom_setfloat(&a, std::strtod(text, nullptr));
    else
        atom_setlong(&a, std::strtol(text, nullptr, 10));
    addAA(va, name, "default", "atom", 1, &a);
}

// The per-name extras of the table (styles, enumerations, show flags).
void addExtras(t_object *va, symbol *n)
{
    const char *s = n->name;
    auto is = [s](const char *x) { return !std::strcmp(s, x); };
    // object_parameter_add_dummy_attrs reads these flags: a record of type 3 gets mirrors only for
    // names with "showforblob", and one of type 4 only for names with "showforfile".
    if (is("parameter_order") || is("parameter_longname") || is("parameter_initial_enable") ||
        is("parameter_initial")) {
        aaLong(va, n, "showforblob", 1);
        aaLong(va, n, "showforfile", 1);
    }
    if (is("parameter_shortname") || is("parameter_invisible"))
        aaLong(va, n, "showforblob", 1);
    if (is("parameter_linknames") || is("parameter_initial_enable") || is("parameter_defer"))
        aaSym(va, n, "style", S("onoff"));
    // These are the starting values; addValueAttr sets parameter_type_enable once the rows are
    // made, and typeEnableSet then writes the list and the flag again for a level of 1 or 2.
    if (is("parameter_type")) {
        aaSym(va, n, "style", S("enumindex"));
        aaWords(va, n, "enumvals", {"Float", "Int (0-255)", "Enum"});
        aaLong(va, n, "blobenable", 0);
    }
    if (is("parameter_modmode")) {
        aaSym(va, n, "style", S("enumindex"));
        aaWords(va, n, "enumvals", {"None", "Unipolar", "Bipolar", "Additive", "Absolute"});
        aaLongs(va, n, "enumenabled", {1, 1, 1, 1, 1});
    }
    if (is("parameter_modrange"))
        aaLong(va, n, "disabled", 1);
    if (is("parameter_unitstyle")) {
        aaSym(va, n, "style", S("enumindex"));
        aaWords(va, n, "enumvals",
                {"Int", "Float", "Time", "Hertz", "deciBel", "%", "Pan", "Semitones", "MIDI", "Custom", "Native"});
        aaLongs(va, n, "enumenabled", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    }
    if (is("parameter_invisible")) {
        aaSym(va, n, "style", S("enumindex"));
        aaWords(va, n, "enumvals", {"Automated and Stored", "Stored Only", "Hidden"});
        aaLongs(va, n, "enumenabled", {1, 1, 1});
    }
    if (is("parameter_mapping_index"))
        aaLong(va, n, "showonlyinhost9", 1);
}

t_atom_long annotationGet(t_object *x, void *, long *ac, t_atom **av)
{
    // x is the box here and not the value attribute, so the record comes straight from x. A box
    // without a record reads as an empty annotation.
    t_param_object *r = recordOf(x);
    return returnSym(ac, av, r && r->annotation ? r->annotation : S(""));
}
t_atom_long annotationSet(t_object *x, void *, long ac, t_atom *av)
{
    t_param_object *r = recordOf(x);
    if (!r)
        return KERNEL_ERR_NONE;
    t_atom a;
    // A call without atoms clears the annotation. The text goes through the record's own
    // attribute, so that its setter runs.
    atom_setsym(&a, ac >= 1 && av ? atom_getsym(av) : S(""));
    return object_attr_setvalueof(r, S("parameter_annotation_name"), 1, &a);
}

// Marks the attribute-attributes from parameter_index on as not settable by
// the user (a read-only record) or settable again.
void markReadOnly(t_object *va, bool ro)
{
    // Turns true at "parameter_index" and stays so, which makes the position in kValueAttrs the
    // rule for what gets marked.
    bool from = false;
    for (const AADef &d : kValueAttrs) {
        if (!std::strcmp(d.name, "parameter_index"))
            from = true;
        if (!from)
            continue;
        void *aa = object_attr_get(va, S(d.name));
        if (!aa)
            continue;
        long flags = reinterpret_cast<long>(object_method(aa, S("getflags")));
        // Changes this one flag and keeps the others as read, so marking and unmarking can be
        // repeated in any order.
        flags = ro ? (flags | attr_flag_set_opaque_user) : (flags & ~long(attr_flag_set_opaque_user));
        object_method(aa, S("setflags"), reinterpret_cast<void *>(flags));
    }
    // The box's annotation follows the same rule.
    t_object *owner = ownerOfValueAttr(va);
    if (void *an = owner ? object_attr_get(owner, S("annotation_name")) : nullptr) {
        long flags = reinterpret_cast<long>(object_method(an, S("getflags")));
        flags = ro ? (flags | attr_flag_set_opaque_user) : (flags & ~long(attr_flag_set_opaque_user));
        object_method(an, S("setflags"), reinterpret_cast<void *>(flags));
    }
}

// Adds valueof with its attribute-attributes to x, for the record r.
void addValueAttr(t_object *x, t_param_object *r)
{
    auto m = [](auto f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); };
    t_object *va = attribute_new("valueof", S("float64"), 0, m(object_valueof_get), m(object_valueof_set));
    if (!va)
        return;
    object_addattr(x, va);
    symbol *v = S("valueof");
    aaLong(x, v, "invisible", 1);
    aaSym(x, v, "label", gensym_tr("Parameter Value"));
    aaLong(x, v, "save", 0);
    {
        t_atom z;
        atom_setlong(&z, 0);
        addAA(x, v, "default", "atom", 1, &z);
    }
    aaSym(x, v, "category", gensym_tr("Parameter"));
    aaLong(x, v, "attr_attr_save", 1);
    // Makes x a listener of its value attribute. object_parameter_free undoes this before it
    // deletes the attribute.
    object_attach_byptr_register(x, va, S("nobox"));
    r->value_attribute = va;

    for (const AADef &d : kValueAttrs) {
        method get = nullptr, set = nullptr;
        accessorsOf(d.acc, &get, &set);
        t_object *aa = attribute_new(d.name, S(d.type), 0, get, set);
        if (!aa)
            continue;
        object_addattr(va, aa);
        symbol *n = S(d.name);
        // The owner row is filled with x and gets none of the extras below; it must be in place
        // before an accessor is used, since recordOfValueAttr starts from it.
        if (d.acc == Acc::Plain) {
            object_attr_setobj(va, n, x);
            continue;
        }
        if (d.label) {
            // "Min" and "Max" are used as they stand; the other labels go through translation.
            bool plain = !std::strcmp(d.label, "Min") || !std::strcmp(d.label, "Max");
            aaSym(va, n, "label", plain ? S(d.label) : gensym_tr(d.label));
        }
        if (d.order >= 0)
            aaLong(va, n, "order", d.order);
        if (d.save >= 0)
            aaLong(va, n, "save", d.save);
        if (d.invisible)
            aaLong(va, n, "invisible", 1);
        if (d.inspector >= 0)
            aaLong(va, n, "inspector", d.inspector);
        if (d.deflt)
            addDefault(va, n, d.type, d.deflt);
        addExtras(va, n);
    }
    // Made with the record's cached choice of types, and the initial value
    // editable.
    t_atom a;
    // Set through the attributes and not as plain flags, so that typeEnableSet and
    // initialEditableSet run and also bring the box's mirrors into line. This needs the rows to
    // exist, hence after the loop.
    atom_setlong(&a, r->type_enable_cache);
    object_attr_setvalueof(va, S("parameter_type_enable"), 1, &a);
    atom_setlong(&a, 1);
    object_attr_setvalueof(va, S("parameter_initial_editable"), 1, &a);
    markReadOnly(va, r->read_only || param_object_determine_readonly(r));

    // object_parameter_free deletes "valueof" but leaves this attribute, so the test keeps a
    // second switch to parameter mode from adding it twice.
    if (!object_attr_get(x, S("annotation_name"))) {
        t_object *an = attribute_new("annotation_name", S("symbol"), 0, m(annotationGet), m(annotationSet));
        if (an) {
            object_addattr(x, an);
            symbol *n = S("annotation_name");
            aaSym(x, n, "label", gensym_tr("Annotation Name"));
            aaSym(x, n, "category", gensym_tr("Description"));
            aaLong(x, n, "save", 1);
        }
    }
}

// ---- mirrored box attributes ----

t_atom_long dummyGet(t_object *x, void *attr, long *ac, t_atom **av)
{
    symbol *n = attrName(attr);
    t_object *va = valueAttrOf(x);
    // The prefix is 11 characters long. Skipping the first one turns "_parameter_mmin" into
    // "parameter_mmin", the name on the value attribute, so one getter and one setter serve each
    // mirror. With parameter mode off there is no value attribute, and the call reports an error.
    if (!va || !n || std::strncmp(n->name, "_parameter_", 11) != 0)
        return KERNEL_ERR_GENERIC;
    return object_attr_getvalueof(va, gensym(n->name + 1), ac, av);
}
t_atom_long dummySet(t_object *x, void *attr, long ac, t_atom *av)
{
    symbol *n = attrName(attr);
    t_object *va = valueAttrOf(x);
    if (!va || !n || std::strncmp(n->name, "_parameter_", 11) != 0)
        return KERNEL_ERR_GENERIC;
    t_param_object *r = recordOf(x);
    // A record with an index of 0 or more is marked dirty before the value is passed on; with a
    // negative index just the value is set.
    if (r && r->index >= 0) {
        t_atom one;
        atom_setlong(&one, 1);
        object_attr_setvalueof(r, S("parameter_dirty"), 1, &one);
    }
    return object_attr_setvalueof(va, gensym(n->name + 1), ac, av);
}

// ---- wrapped messages ----

template <class F> F fnAs(method m) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m)); }

// The functions behind one message: real does the class's own work, pre runs before it and post
// after it. A null field means that the step is absent.
struct Wrapped {
    method real = nullptr, pre = nullptr, post = nullptr;
};

Wrapped wrappedOf(t_object *x, symbol *name, bool withPrePost)
{
    Wrapped w;
    t_class *c = object_class(x);
    if (!c)
        return w;
    t_object *mo = static_cast<t_object *>(class_getmethod_object(c, name));
    // A message without an entry of its own, or with one that was added plain, falls back to the
    // entry for "anything". If that one is missing too, the result holds nulls and the handlers
    // skip the call to real.
    if (!mo || !object_attr_get(mo, S("real_method")))
        mo = static_cast<t_object *>(class_getmethod_object(c, S("anything")));
    if (!mo)
        return w;
    auto fn = [mo](const char *n) {
        // class_parameter_addmethod stores the functions as attributes of the method object and
        // leaves out those that are null, so a missing attribute means a missing step.
        return object_attr_get(mo, S(n)) ? reinterpret_cast<method>(object_attr_getobj(mo, S(n))) : nullptr;
    };
    w.real = fn("real_method");
    if (withPrePost) {
        w.pre = fn("pre_method");
        w.post = fn("post_method");
    }
    return w;
}

// A box without a record reads as 0, so a class may install the wrapped handlers for all its
// objects, whether or not they are parameters.
bool parameterMode(t_object *x) { return object_attr_getlong(x, S("parameter_enable")) != 0; }

void setMethodAttr(t_object *mo, const char *name, method fn)
{
    // Adds nothing for a null function: wrappedOf tells by the attribute's presence whether there
    // is a step to run.
    if (!fn)
        return;
    t_atom a;
    atom_setobj(&a, reinterpret_cast<void *>(fn));
    object_addattr_atoms(mo, name, S("object"), 0, 1, &a);
}

} // namespace

extern "C" {

// ---- class side ----

long class_parameter_init(t_class *c)
{
    if (!c)
        return -1;
    auto m = [](auto f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); };
    t_object *a =
        attribute_new("parameter_enable", S("char"), 0, m(object_parameter_enable_get), m(object_parameter_enable_set));
    if (!a)
        return -1;
    class_addattr(c, a);
    t_atom v;
    atom_setsym(&v, S("onoff"));
    class_attr_addattr_atoms(c, "parameter_enable", "style", S("symbol"), 0, 1, &v);
    atom_setsym(&v, gensym_tr("Parameter Mode Enable"));
    class_attr_addattr_atoms(c, "parameter_enable", "label", S("symbol"), 0, 1, &v);
    atom_setlong(&v, 1);
    class_attr_addattr_atoms(c, "parameter_enable", "order", S("long"), 0, 1, &v);
    // v still holds the 1 of the line above, so "save" is 1 as well.
    class_attr_addattr_atoms(c, "parameter_enable", "save", S("long"), 0, 1, &v);
    atom_setsym(&v, gensym_tr("Parameter"));
    class_attr_addattr_atoms(c, "parameter_enable", "category", S("symbol"), 0, 1, &v);
    return 0;
}

long class_parameter_addmethod(t_class *c, method m, const char *name, long flags, ...)
{
    if (!c)
        return -2;
    if (!name)
        return -1;
    va_list ap;
    va_start(ap, flags);
    method handler = nullptr, real = nullptr, pre = nullptr, post = nullptr;
    auto mm = [](auto f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); };
    // The flags fix how the variable arguments are read. Plain: the types follow at once and m is
    // called directly. Handler: the handler comes first, and m is the real method. Otherwise a
    // default handler is chosen by name, and pre and post follow in that order if flagged. An
    // argument that does not match its flag shifts the reading of the rest.
    if (flags & PARAMETER_METHOD_FLAG_PLAIN) {
        handler = m;
    } else if (flags & PARAMETER_METHOD_FLAG_HANDLER) {
        handler = va_arg(ap, method);
        real = m;
    } else {
        if (!std::strcmp(name, "bang"))
            handler = mm(parameter_default_bang);
        else if (!std::strcmp(name, "int"))
            handler = mm(parameter_default_int);
        else if (!std::strcmp(name, "float"))
            handler = mm(parameter_default_float);
        else
            handler = mm(parameter_default_anything);
        real = m;
        if (flags & PARAMETER_METHOD_FLAG_PRE)
            pre = va_arg(ap, method);
        if (flags & PARAMETER_METHOD_FLAG_POST)
            post = va_arg(ap, method);
    }
    int types[8] = {};
    // Reads up to 7 types and stops at a 0, so a call with fewer than 7 must end its list with 0.
    // Unused places stay 0.
    for (int i = 0; i < 7; i++) {
        int t = va_arg(ap, int);
        if (!t)
            break;
        types[i] = t;
    }
    va_end(ap);
    // class_addmethod appends the entry (unless the class keeps no method
    // list) and keeps its method object under the name.
    class_addmethod(c, handler, name, types[0], types[1], types[2], types[3], types[4], types[5], types[6], 0);
    // Looked up only now, because class_addmethod makes the method object. The default handlers
    // find the real method through these attributes.
    t_object *mo = static_cast<t_object *>(class_getmethod_object(c, gensym(name)));
    if (mo) {
        setMethodAttr(mo, "real_method", real);
        setMethodAttr(mo, "pre_method", pre);
        setMethodAttr(mo, "post_method", post);
    }
    return 0;
}

long parameter_default_bang(t_object *x)
{
    // A bang carries no value, so pre and post are not looked up and "valueof" is left as it is.
    Wrapped w = wrappedOf(x, S("bang"), false);
    if (w.real)
        fnAs<void (*)(t_object *)>(w.real)(x);
    return 0;
}

long parameter_default_int(t_object *x, t_atom_long n)
{
    bool p = parameterMode(x);
    Wrapped w = wrappedOf(x, S("int"), p);
    // pre may change the number, and both the real method and the value get the changed one: if
    // pre limits to 127, an incoming 200 reaches both as 127. With parameter mode off only the
    // real method runs, with the number as it came.
    if (p && w.pre)
        n = fnAs<t_atom_long (*)(t_object *, t_atom_long)>(w.pre)(x, n);
    if (w.real)
        fnAs<void (*)(t_object *, t_atom_long)>(w.real)(x, n);
    if (p) {
        // A post method takes over the step of setting the value; without one, "valueof" is set
        // here, after the real method has run.
        if (w.post)
            fnAs<void (*)(t_object *, t_atom_long)>(w.post)(x, n);
        else
            object_attr_setlong(x, S("valueof"), n);
    }
    return 0;
}

long parameter_default_float(t_object *x, double f)
{
    bool p = parameterMode(x);
    // The same steps as for an int, with a double carried from pre to the real method and on to
    // post or "valueof".
    Wrapped w = wrappedOf(x, S("float"), p);
    if (p && w.pre)
        f = fnAs<double (*)(t_object *, double)>(w.pre)(x, f);
    if (w.real)
        fnAs<void (*)(t_object *, double)>(w.real)(x, f);
    if (p) {
        if (w.post)
            fnAs<void (*)(t_object *, double)>(w.post)(x, f);
        else
            object_attr_setfloat(x, S("valueof"), f);
    }
    return 0;
}

long parameter_default_anything(t_object *x, t_symbol *s, long argc, t_atom *argv)
{
    using fn = void (*)(t_object *, t_symbol *, long, t_atom *);
    bool p = parameterMode(x);
    // A null selector is looked up as "anything", but s itself is passed on unchanged to the
    // methods.
    Wrapped w = wrappedOf(x, s ? s : S("anything"), p);
    // Unlike the int and float forms, this pre returns nothing, so the real method gets the same
    // selector, count and array.
    if (p && w.pre)
        fnAs<fn>(w.pre)(x, s, argc, argv);
    if (w.real)
        fnAs<fn>(w.real)(x, s, argc, argv);
    if (p) {
        if (w.post) {
            fnAs<fn>(w.post)(x, s, argc, argv);
        } else if (s == S("list")) {
            // For a list the arguments are the whole value. For another selector it is part of the
            // value and goes in front: "foo 1 2" has argc 2 and is set as the three atoms foo, 1
            // and 2.
            object_attr_setvalueof(x, S("valueof"), argc, argv);
        } else {
            long n = argc > 0 ? argc : 0;
            t_atom *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(n + 1)));
            // If the memory cannot be had, the real method has already run and just the value
            // stays as it was.
            if (av) {
                atom_setsym(av, s ? s : S(""));
                for (long i = 0; i < n; i++)
                    av[i + 1] = argv[i];
                object_attr_setvalueof(x, S("valueof"), n + 1, av);
                sysmem_freeptr(av);
            }
        }
    }
    return 0;
}

t_atom_long parameter_default_int_pre(t_object *, t_atom_long n) { return n; }
double parameter_default_float_pre(t_object *, double f) { return f; }
void parameter_default_anything_pre(t_object *, t_symbol *, long, t_atom *) {}
// Does the same as parameter_default_int without a post method. A class that installs its own post
// method loses that step, and can call this one to keep "valueof" up to date.
void parameter_default_int_post(t_object *x, t_atom_long n) { object_attr_setlong(x, S("valueof"), n); }
void parameter_default_float_post(t_object *x, double f) { object_attr_setfloat(x, S("valueof"), f); }

// ---- instance side ----

long object_parameter_alloc(t_object *x)
{
    t_class *c = object_class(x);
    long type = 3;
    if (c) {
        // The class may keep its type under "paramtype" as a pointer to a t_int32, which is read
        // here and not freed; without it the type is 3.
        if (auto *pt = static_cast<t_int32 *>(class_extra_lookup(c, S("paramtype"))))
            type = *pt;
    }
    return object_parameter_init(x, type);
}

// Prepares a dictionary of parameter settings and leaves it in the obex; the record itself is made
// later by object_parameter_lookup, which uses the dictionary up. Returns -1 without an obex or
// without memory, and 0 without doing anything when there already is a record.
long object_parameter_init(t_object *x, long type)
{
    if (!x || !object_obex_get(x))
        return -1;
    if (recordOf(x))
        return 0;
    // While a box is being made from a saved patcher, the symbol "#D" points to its dictionary.
    // The class name is checked before the cast, since the pointer may be null or lead to
    // something else.
    t_object *bound = S("#D")->thing;
    t_dictionary *boxd = bound && object_classname(bound) == S("dictionary") ? reinterpret_cast<t_dictionary *>(bound)
                                                                           : nullptr;
    t_dictionary *d = nullptr;
    if (boxd) {
        t_object *soa = nullptr;
        t_dictionary *objattrs = dictionary_getdictionary(boxd, S("saved_object_attributes"), &soa) == KERNEL_ERR_NONE &&
                                         soa
                                     ? reinterpret_cast<t_dictionary *>(soa)
                                     : boxd;
        // Takes the saved value out of the box's own dictionary, so that a later pass over its
        // saved attributes does not come upon it.
        if (dictionary_hasentry(objattrs, S("valueof")))
            dictionary_deleteentry(objattrs, S("valueof"));
        t_object *saa = nullptr, *vo = nullptr;
        if (dictionary_getdictionary(boxd, S("saved_attribute_attributes"), &saa) == KERNEL_ERR_NONE && saa &&
            dictionary_getdictionary(reinterpret_cast<t_dictionary *>(saa), S("valueof"), &vo) == KERNEL_ERR_NONE &&
            vo) {
            auto *vd = reinterpret_cast<t_dictionary *>(vo);
            // A clone is kept because object_parameter_lookup deletes entries from it and then
            // frees it; the box's own dictionary still belongs to the box.
            d = dictionary_clone(vd);
            param_saved_speedlim_fix(vd);
        }
    }
    if (!d)
        d = dictionary_new();
    if (!d)
        return -1;
    // Added only when missing, so a saved type wins over the class's type.
    if (!dictionary_hasentry(d, S("parameter_type")))
        dictionary_appendlong(d, S("parameter_type"), type);
    t_class *c = object_class(x);
    // Level 2 turns on both flags that typeSet asks for, so such a class may have its type set to
    // 3 and above. A saved level is kept.
    if (c && (c->c_flags & class_flag_parameter) && !dictionary_hasentry(d, S("parameter_type_enable")))
        dictionary_appendlong(d, S("parameter_type_enable"), 2);
    object_obex_store(x, S("_parameter_dictionary"), &d->d_obj);
    return 0;
}

t_param_object *object_parameter_lookup(t_object *x, long create)
{
    if (t_param_object *r = recordOf(x))
        return r;
    // With create 0 this is a plain lookup. object_parameter_enable_set relies on that, so turning
    // the mode off on a box without a record does not make one.
    if (!create || !x)
        return nullptr;
    auto *r = static_cast<t_param_object *>(object_new(S("nobox"), S("param_object"), x));
    if (!r) {
        symbol *cn = object_classname(x);
        object_error(x, "%s: could not create parameter object", cn ? cn->name : "?");
        return nullptr;
    }
    t_object *dobj = nullptr;
    object_obex_lookup(x, S("_parameter_dictionary"), &dobj);
    if (!dobj) {
        object_attr_setlong(r, S("parameter_type"), 3);
    } else {
        auto *d = reinterpret_cast<t_dictionary *>(dobj);
        // These four are applied first and then deleted from the dictionary, so that the loop over
        // the remaining keys does not set them a second time.
        for (const char *k : {"parameter_linknames", "parameter_type", "parameter_mmin", "parameter_mmax"}) {
            if (dictionary_hasentry(d, S(k))) {
                dictionary_getattribute(d, S(k), S(k), &r->ob);
                dictionary_deleteentry(d, S(k));
            }
        }
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(d, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; i++)
                dictionary_getattribute(d, keys[i], keys[i], &r->ob);
            dictionary_freekeys(d, n, keys);
        }
        // The dictionary is used once: it is taken out of the obex before it is freed, so that no
        // later lookup finds a dead pointer.
        object_obex_chuck(x, S("_parameter_dictionary"));
        object_free(dobj);
    }
    object_attach_byptr_register(r, x, S("box"));
    // From here on recordOf(x) finds the record. Until this line the calls above reach it only
    // through r, and an accessor that starts from the owner would get null.
    object_obex_storeflags(x, S("_parameter"), &r->ob, OBJ_FLAG_REF);
    return r;
}

t_atom_long object_parameter_enable_get(t_object *x, void *, long *argc, t_atom **argv)
{
    t_param_object *r = recordOf(x);
    return returnLong(argc, argv, r ? r->enabled : 0);
}

t_atom_long object_parameter_enable_set(t_object *x, void *, long argc, t_atom *argv)
{
    if (!x || argc < 1 || !argv)
        return KERNEL_ERR_NONE;
    t_atom_long v = atom_getlong(argv);
    t_param_object *r = object_parameter_lookup(x, v != 0);
    if (!r)
        return KERNEL_ERR_NONE;
    r->enabled = v != 0;
    if (!v) {
        // The order matters: the mirrors go while the value attribute behind them still exists,
        // then the record is made inactive, and last the value attribute is deleted. The record
        // stays in the obex, so its settings are there when the mode is turned on again.
        object_parameter_remove_dummy_attrs(x);
        object_attr_setlong(r, S("parameter_bogus"), PARAMETER_STATE_INACTIVE);
        object_parameter_free(x);
        return KERNEL_ERR_NONE;
    }
    r->owner = x;
    // Either one missing means that the pair has to be made anew, as after object_parameter_free,
    // which removes both.
    if (!object_attr_get(x, S("valueof")) || !r->value_attribute)
        addValueAttr(x, r);
    if (r->state == PARAMETER_STATE_INACTIVE) {
        // The object hears the record again.
        object_attach_byptr_register(x, r, S("nobox"));
        object_attr_setlong(r, S("parameter_bogus"), PARAMETER_STATE_ACTIVE);
    }
    if (!r->initialized && r->value_attribute) {
        // A box name is made only for a record without a long name (the load
        // step names it after the box); making one per box is a search of
        // the patcher each time.
        if (!r->longname || !r->longname->name[0])
            object_attr_setvalueof(r->value_attribute, S("parameter_scriptname"), 0, nullptr);
        t_atom a;
        atom_setsym(&a, r->longname ? r->longname : S(""));
        object_attr_setvalueof(r->value_attribute, S("parameter_longname"), 1, &a);
        atom_setlong(&a, r->type);
        object_attr_setvalueof(&r->ob, S("parameter_type"), 1, &a);
    }
    // Last, because the mirrors copy their labels, defaults and lists from the value attribute,
    // which must be complete by now, its type included.
    object_parameter_add_dummy_attrs(x);
    return KERNEL_ERR_NONE;
}

// Takes the value attribute off x and breaks the links between them; the record is not freed.
// Without a record, a "valueof" found by name is removed all the same, so the call can be
// repeated.
long object_parameter_free(t_object *x)
{
    t_param_object *r = recordOf(x);
    t_object *va = r ? r->value_attribute : nullptr;
    if (!va)
        va = static_cast<t_object *>(object_attr_get(x, S("valueof")));
    if (r) {
        object_detach_byptr(x, r);
        // Cleared before the attribute is deleted, so that valueAttrOf and activeRecord do not
        // hand out a pointer to freed memory.
        r->value_attribute = nullptr;
    }
    if (va) {
        object_detach_byptr(x, va);
        object_deleteattr(x, S("valueof"));
    }
    return 0;
}

t_object *object_parameter_getparameter(t_object *valueattr)
{
    // The presence of "parameter_owner" is tested first, as it marks an attribute made by
    // addValueAttr. The result is null when the owner has no record.
    if (!valueattr || !object_attr_get(valueattr, S("parameter_owner")))
        return nullptr;
    auto *owner = static_cast<t_object *>(object_attr_getobj(valueattr, S("parameter_owner")));
    t_param_object *r = owner ? recordOf(owner) : nullptr;
    return r ? &r->ob : nullptr;
}

void object_parameter_getplugdevice(t_object *x, t_object **device)
{
    if (!device)
        return;
    *device = nullptr;
    if (!x)
        return;
    // A record is exchanged for its owner, since it is the owner's patcher that leads to the
    // device. The result was set to null before this, so it stays null when the top patcher has no
    // device.
    if (param_object_is(x))
        x = reinterpret_cast<t_param_object *>(x)->owner;
    t_object *p = patcherOf(x);
    t_object *top = p ? jpatcher_get_toppatcher(p) : nullptr;
    t_object *dev = nullptr;
    if (top && object_obex_lookup(top, S("##plugdevice##"), &dev) == KERNEL_ERR_NONE)
        *device = dev;
}

long object_parameter_is_parameter(t_object *x)
{
    return x && object_attr_get(x, S("parameter_enable")) && object_attr_getlong(x, S("parameter_enable")) &&
                   recordOf(x)
               ? 1
               : 0;
}

long object_parameter_current_to_initial(t_object *x)
{
    t_param_object *r = recordOf(x);
    if (!r || !r->enabled || !r->value_attribute)
        return -1;
    Atoms v;
    // The value attribute's setter gets a copy of the present value, and v frees that copy. An
    // empty value leaves the initial value as it was, and the result is still 0.
    if (object_attr_getvalueof(x, S("valueof"), &v.ac, &v.av) == KERNEL_ERR_NONE && v.ac > 0)
        object_attr_setvalueof(r->value_attribute, S("parameter_initial"), v.ac, v.av);
    return 0;
}

void object_parameter_add_dummy_attrs(t_object *x)
{
    t_param_object *r = recordOf(x);
    t_object *va = r ? r->value_attribute : nullptr;
    // A type above 4 gets no mirrors at all. Types 0 to 2 get one for each name that
    // object_parameter_add_dummy_attr accepts; 3 and 4 just for the names flagged for them.
    if (!va || r->type > 4)
        return;
    long n = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(va, &n, &names) != KERNEL_ERR_NONE || !names)
        return;
    bool daw9 = param_host_is_daw9() != 0;
    for (long i = 0; i < n; i++) {
        symbol *X = names[i];
        if (std::strncmp(X->name, "parameter_", 10) != 0)
            continue;
        bool forType = r->type <= 2 || (r->type == 3 && aaGetLong(va, X, "showforblob")) ||
                       (r->type == 4 && aaGetLong(va, X, "showforfile"));
        if (!forType)
            continue;
        // A second condition on top of the type: names with this flag, such as
        // parameter_mapping_index, also need param_host_is_daw9 to be true.
        if (aaGetLong(va, X, "showonlyinhost9") && !daw9)
            continue;
        object_parameter_add_dummy_attr(x, va, X);
    }
    sysmem_freeptr(names);
}

void object_parameter_remove_dummy_attrs(t_object *x)
{
    long n = 0;
    symbol **names = nullptr;
    if (!x || object_attr_getnames(x, &n, &names) != KERNEL_ERR_NONE || !names)
        return;
    // The names come in an array of their own, so attributes can be deleted while the loop runs
    // over it; the array is freed at the end.
    for (long i = 0; i < n; i++)
        if (!std::strncmp(names[i]->name, "_parameter_", 11))
            object_deleteattr(x, names[i]);
    sysmem_freeptr(names);
}

void object_parameter_add_dummy_attr(t_object *x, t_object *valueattr, t_symbol *name)
{
    if (!x || !valueattr || !name || !object_attr_get(valueattr, name))
        return;
    // Shown if saved and not invisible, or if the inspector flag is set. From the table:
    // parameter_order is saved and visible, so it is shown; parameter_mmin is saved but invisible,
    // so it is not; parameter_range is not saved but has the flag, so it is shown.
    bool shown = (aaGetLong(valueattr, name, "save") && !aaGetLong(valueattr, name, "invisible")) ||
                 aaGetLong(valueattr, name, "inspector");
    if (!shown)
        return;
    std::string dn = std::string("_") + name->name;
    symbol *d = gensym(dn.c_str());
    // A mirror that is already there is left alone, so this can be called again after
    // typeEnableSet or initialEditableSet has added one.
    if (object_attr_get(x, d))
        return;
    auto m = [](auto f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); };
    t_object *a = attribute_new(d->name, S("atom"), 0, m(dummyGet), m(dummySet));
    if (!a)
        return;
    object_addattr(x, a);
    // Copied once, when the mirror is made: a later change on the value attribute, such as a new
    // "enumvals" list, does not reach a mirror that already exists. The value itself is not
    // copied; dummyGet fetches it at each read.
    static const char *const kCopied[] = {"order", "disabled", "label", "style", "default", "enumvals", "enumenabled"};
    for (const char *k : kCopied) {
        if (!object_attr_attr_get(valueattr, name, S(k)))
            continue;
        Atoms v;
        if (object_attr_attr_getvalueof(valueattr, name, S(k), &v.ac, &v.av) == KERNEL_ERR_NONE && v.ac > 0)
            addAA(x, d, k, "atom", v.ac, v.av);
    }
    aaSym(x, d, "category", gensym_tr("Parameter"));
    aaLong(x, d, "hidefromquickref", 1);
    aaLong(x, d, "nofreeze", 1);
    aaLong(x, d, "dragdisabled", 1);
}

} // extern "C"

// Goes by the record's own flag alone, while addValueAttr also asks
// param_object_determine_readonly. Without a value attribute there is nothing to mark, and
// addValueAttr does the marking when it makes one.
extern "C" void param_box_mark_readonly(t_param_object *r)
{
    if (r && r->value_attribute)
        markReadOnly(r->value_attribute, r->read_only != 0);
}

namespace kiv::param {

// Changes just one case: a saved limit that is a single integer 0 becomes the float 1.0, which is
// the default in kValueAttrs. A float 0.0, another number or a missing entry is left as it is. The
// old entry is deleted first, so that one entry with the new type remains.
void param_saved_speedlim_fix(t_dictionary *valueof)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (valueof &&
        dictionary_getatoms(valueof, S("parameter_speedlim"), &ac, &av) == KERNEL_ERR_NONE && ac == 1 && av &&
        atom_gettype(av) == A_LONG && atom_getlong(av) == 0) {
        dictionary_deleteentry(valueof, S("parameter_speedlim"));
        dictionary_appendfloat(valueof, S("parameter_speedlim"), 1.0);
    }
}

} // namespace kiv::param
