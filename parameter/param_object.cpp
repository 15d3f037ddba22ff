// The parameter record ("param_object", nobox): its attributes and setters,
// construction and free, clip and step, copying, the storage form of atoms,
// and the start-up and shut-down of the parameter system.
#include "parameter/param_object.h"
#include "parameter/param_global.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

#include "parameter/param_flow.h"
#include "parameter/param_hub.h"

using kiv::objsys::as_method;

namespace {

// Set by parameter_init once the class is registered. While it is null, param_object_new gives
// back null and param_object_is answers 0.
t_class *s_class = nullptr;

symbol *S(const char *s) { return gensym(s); }

// ---- atoms ----

// A number saved as text ("2") reads as the kernel reads it, with its
// warning for text that is no number.
double atomDouble(const t_atom *a)
{
    if (!a)
        return 0;
    if (a->a_type == A_FLOAT)
        return a->a_w.w_float;
    if (a->a_type == A_LONG)
        return double(a->a_w.w_long);
    if (a->a_type == A_SYM)
        return atom_getfloat(a);
    return 0;
}

// A float loses its fraction through param_double_to_long, so 2.9 gives 2 and NaN gives 0. A null
// atom and an atom holding an object both read as 0.
t_atom_long atomLong(const t_atom *a)
{
    if (!a)
        return 0;
    if (a->a_type == A_LONG)
        return a->a_w.w_long;
    if (a->a_type == A_FLOAT)
        return param_double_to_long(a->a_w.w_float);
    if (a->a_type == A_SYM)
        return atom_getlong(a);
    return 0;
}

t_atom_long clampLong(t_atom_long v, t_atom_long lo, t_atom_long hi) { return v < lo ? lo : v > hi ? hi : v; }

bool isSym(const t_atom *a) { return a && a->a_type == A_SYM; }

// The atoms as one text, symbols quoted where needed; empty for none.
std::string atomsText(long argc, const t_atom *argv, long limit = 0)
{
    if (argc <= 0 || !argv)
        return {};
    // A null pointer with size 0 has the kernel make the text block itself, so the block is freed
    // below whether or not the call succeeded.
    char *text = nullptr;
    long size = 0;
    std::string out;
    if (atom_gettext(argc, argv, &size, &text, 0) == 0 && text)
        out = text;
    if (text)
        sysmem_freeptr(text);
    // The limit counts a closing zero, as a C buffer size would: 4096 keeps at most 4095 bytes.
    // The default 0 means no limit.
    if (limit > 0 && long(out.size()) > limit - 1)
        out.resize(size_t(limit - 1));
    return out;
}

// A getter's room for n atoms (the caller's array or a new block).
bool room(long n, long *ac, t_atom **av)
{
    char alloc = 0;
    // With nothing to return, the count becomes 0 and the array pointer is left as it came, which
    // still counts as success.
    if (n <= 0) {
        *ac = 0;
        return true;
    }
    // On entry *ac may be the size of the caller's array. One that is too small is refused instead
    // of being written past its end; only after that does *ac become the count of the answer.
    if (atom_alloc_array(n, ac, av, &alloc) != 0 || !*av || *ac < n)
        return false;
    *ac = n;
    return true;
}

t_atom_long getLong(long *ac, t_atom **av, t_atom_long v)
{
    if (!room(1, ac, av))
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*av, v);
    return 0;
}

t_atom_long getFloat(long *ac, t_atom **av, double v)
{
    if (!room(1, ac, av))
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setfloat(*av, v);
    return 0;
}

// The atoms are copied one by one into the answer. With n of 0 the source is never read, so an
// empty enum list may pass its null pointer here.
t_atom_long getAtoms(long *ac, t_atom **av, long n, const t_atom *src)
{
    if (!room(n, ac, av))
        return KERNEL_ERR_OUT_OF_MEM;
    for (long i = 0; i < n; i++)
        (*av)[i] = src[i];
    return 0;
}

t_param_object *P(void *x) { return static_cast<t_param_object *>(x); }

// ---- the box side ----

t_object *ownerBox(t_param_object *x)
{
    t_object *box = nullptr;
    if (x->owner)
        object_obex_lookup(x->owner, S("#B"), &box);
    return box;
}

// The plug device of the record's top-level patcher (obex "##plugdevice##").
t_object *plugDevice(t_param_object *x)
{
    if (!x->owner)
        return nullptr;
    t_object *patcher = nullptr;
    object_obex_lookup(x->owner, S("#P"), &patcher);
    if (!patcher)
        return nullptr;
    t_object *top = jpatcher_get_toppatcher(patcher);
    t_object *device = nullptr;
    if (top)
        object_obex_lookup(top, S("##plugdevice##"), &device);
    return device;
}

t_object *hubOf(t_param_object *x)
{
    t_object *top = param_object_toplevelpatcher(x);
    return top ? parameter_get_hub_for_patcher(top, 0) : nullptr;
}

// Marks an attribute-attribute of the value attribute, and the box's mirror
// of it, disabled or not.
void setDisabled(t_param_object *x, const char *name, bool disabled)
{
    if (!x->owner)
        return;
    // Each side is looked up before it is changed, because the value attribute or the owner may
    // lack this entry.
    if (x->value_attribute && object_attr_get(x->value_attribute, S(name)))
        object_attr_setdisabled(x->value_attribute, S(name), disabled ? 1 : 0);
    // The mirror's name is the same name behind an underscore: "parameter_units" becomes
    // "_parameter_units" on the owner.
    std::string mirror = std::string("_") + name;
    if (object_attr_get(x->owner, S(mirror.c_str())))
        object_attr_setdisabled(x->owner, S(mirror.c_str()), disabled ? 1 : 0);
}

void updateUnitsRow(t_param_object *x)
{
    // The code compares types by order: float and int come first, then enum, blob and file. The
    // units text therefore applies only to a float or int whose unit style is custom.
    setDisabled(x, "parameter_units", !(x->unitstyle == PARAMETER_UNIT_CUSTOM && x->type <= PARAMETER_TYPE_INT));
}

void updateMappingRow(t_param_object *x)
{
    // A mapping index applies only to an automated parameter, so this must run again after each
    // change of visibility or type.
    setDisabled(x, "parameter_mapping_index", x->invisible != PARAMETER_VISIBILITY_AUTOMATED);
}

void updateModrangeRow(t_param_object *x)
{
    // The modulation range counts only for a float or int in absolute mode; both type_set and
    // modmode_set refresh this.
    setDisabled(x, "parameter_modrange", !(x->type <= PARAMETER_TYPE_INT && x->modmode == PARAMETER_MOD_ABSOLUTE));
}

// The list holds one 0 or 1 for each choice of the enum attribute. The owner is used without a
// test here, so the caller must have checked it, as type_set does.
void setEnumEnabled(t_param_object *x, const char *name, const char *list)
{
    if (x->value_attribute && object_attr_get(x->value_attribute, S(name)))
        object_attr_addattr_parse(x->value_attribute, name, "enumenabled", S("long"), 0, list);
    std::string mirror = std::string("_") + name;
    if (void *attr = object_attr_get(x->owner, S(mirror.c_str()))) {
        object_attr_addattr_parse(x->owner, mirror.c_str(), "enumenabled", S("long"), 0, list);
        // The flags are changed on the attribute's description and not on its value, so those who
        // listen to the owner are told by hand.
        object_notify(x->owner, S("attr_modified"), attr);
    }
}

// The linear value set again to itself (re-clipped and re-stepped).
void setLvalAgain(t_param_object *x) { param_object_parameter_setlval(x, x->lval); }

// ---- accessors ----

t_atom_long order_set(void *o, void *, long argc, t_atom *argv)
{
    // Only a real integer atom is taken. A float or a number saved as text is ignored, and the
    // call still reports success.
    if (argc > 0 && argv && argv->a_type == A_LONG)
        P(o)->order = argv->a_w.w_long;
    return 0;
}

// Joins all atoms into one name, passes it on to the box when names are linked, then marks the
// record as not initialized and queues its load step, so that it is set up again under the new
// name.
t_atom_long longname_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    std::string text = atomsText(argc, argv);
    // Empty text leaves the old name standing, but the steps after this block still run.
    if (!text.empty()) {
        x->longname = S(text.c_str());
        t_object *box = ownerBox(x);
        if (x->linknames && box) {
            // Setting the box's name can come back as "attr_modified". The guard keeps
            // param_object_notify from taking that echo as a new long name and setting it all over
            // again.
            x->varname_guard = 1;
            jbox_set_varname(box, x->longname);
            x->varname_guard = 0;
        }
    }
    // From here until the flag is set again, lval_set ignores writes and initial_set also fills
    // the blob value.
    x->initialized = 0;
    bool loading = false;
    // The load may have been started several levels up, so the whole chain of event contexts is
    // searched and not just the innermost one.
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == EVENTCONTEXT_CLASS_LOADING) {
            loading = true;
            break;
        }
    // Nothing is queued during a load, when "loadbang_parameter" can still start the load step.
    // The queue is also null until the end of param_object_new, so a name set earlier queues
    // nothing.
    if (!loading && x->load_queue) {
        x->load_queued = 1;
        qelem_set(x->load_queue);
    }
    return 0;
}

// The script name is held by the value attribute and not by the record. Until there is a value
// attribute the answer is an empty list and a set does nothing.
t_atom_long scriptname_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    if (!x->value_attribute) {
        *argc = 0;
        return 0;
    }
    return object_attr_getvalueof(x->value_attribute, S("parameter_scriptname"), argc, argv);
}

t_atom_long scriptname_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (!x->value_attribute)
        return 0;
    return object_attr_setvalueof(x->value_attribute, S("parameter_scriptname"), argc, argv);
}

// Empty text keeps the old short name, whereas units_set takes empty text as a way to clear the
// units.
t_atom_long shortname_set(void *o, void *, long argc, t_atom *argv)
{
    std::string text = atomsText(argc, argv);
    if (!text.empty())
        P(o)->shortname = S(text.c_str());
    return 0;
}

// Changes the type and then brings all that depends on it into line: the linear range and value,
// the visibility, and on the owner's side the rows and choices that make sense for the type. Other
// setters set the type to itself to get this same refresh.
t_atom_long type_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    t_atom_long v = atomLong(argv);
    x->type = t_int32(clampLong(v, 0, PARAMETER_TYPE_FILE));
    // Only float, int and enum have a linear range. An enum with 4 entries gets 0 to 3, and a
    // linear value of 10 left from the old type is then clipped to 3.
    if (x->type <= PARAMETER_TYPE_ENUM) {
        double lo, hi;
        param_object_range(x, &lo, &hi);
        object_attr_setfloat(x, S("parameter_lmin"), lo);
        object_attr_setfloat(x, S("parameter_lmax"), hi);
        setLvalAgain(x);
    }
    // Setting the visibility to itself sends it through invisible_set, which turns "automated"
    // into "stored" when the new type is blob or file.
    object_attr_setlong(x, S("parameter_invisible"), x->invisible);
    if (x->owner) {
        bool blobOrFile = x->type >= PARAMETER_TYPE_BLOB;
        for (const char *name : {"parameter_range", "parameter_exponent", "parameter_steps", "parameter_speedlim",
                                 "parameter_defer", "parameter_info"})
            setDisabled(x, name, blobOrFile);
        for (const char *name : {"parameter_unitstyle", "parameter_modmode"})
            setDisabled(x, name, x->type >= PARAMETER_TYPE_ENUM);
        updateUnitsRow(x);
        updateModrangeRow(x);
        updateMappingRow(x);
        // One row for each type and one flag for each modulation mode, in the order none,
        // unipolar, bipolar, additive, absolute. An int may use none and absolute, as modmode_set
        // enforces. The clamp above keeps the type within these five rows.
        static const char *const modEnabled[] = {"1 1 1 1 1", "1 0 0 0 1", "1 0 0 0 0", "0 0 0 0 0", "0 0 0 0 0"};
        setEnumEnabled(x, "parameter_modmode", modEnabled[x->type]);
        // The first flag is "automated", which a blob or file cannot have.
        setEnumEnabled(x, "parameter_invisible", blobOrFile ? "0 1 1" : "1 1 1");
    }
    return 0;
}

// An enum counts from 0 whatever mmin holds. The stored bound stays untouched, so it applies again
// if the type goes back to float or int.
t_atom_long mmin_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    if (x->type == PARAMETER_TYPE_ENUM)
        return getLong(argc, argv, 0);
    return getFloat(argc, argv, x->mmin);
}

t_atom_long mmax_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    // The top of an enum is its last index: 4 entries give 3, while one entry or none gives 0.
    if (x->type == PARAMETER_TYPE_ENUM)
        return getLong(argc, argv, x->enum_count > 0 ? x->enum_count - 1 : 0);
    return getFloat(argc, argv, x->mmax);
}

void reclipLval(t_param_object *x)
{
    double lval = x->lval;
    double clipped = param_object_clip_and_step(x, lval);
    // Written as "not equal" by negation so that a NaN value counts as changed and is set again,
    // which turns it into the low bound. A value that already fits is not set a second time.
    if (!(clipped == lval))
        setLvalAgain(x);
}

t_atom_long mmin_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    double v = atomDouble(argv);
    // An int parameter spans at most 255, and the bound being set is the one that gives way. With
    // mmax at 300, a request for 0 becomes 45.
    if (x->type == PARAMETER_TYPE_INT && v < x->mmax - 255)
        v = x->mmax - 255;
    x->mmin = v;
    // Raising the minimum can leave the automation value below the range, so it is pulled up with
    // it; mmax_set does the same from above.
    if (x->automation_value < v)
        x->automation_value = v;
    object_attr_setfloat(x, S("parameter_lmin"), v);
    reclipLval(x);
    return 0;
}

t_atom_long mmax_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    double v = atomDouble(argv);
    // The mirror of the rule in mmin_set: with mmin at 10, a request for 500 becomes 265.
    if (x->type == PARAMETER_TYPE_INT && v > x->mmin + 255)
        v = x->mmin + 255;
    x->mmax = v;
    if (x->automation_value > v)
        x->automation_value = v;
    object_attr_setfloat(x, S("parameter_lmax"), v);
    reclipLval(x);
    return 0;
}

// The record keeps no real value of its own. Reads and writes go to the owner's "valueof"
// attribute, and without an owner the answer is empty.
t_atom_long mval_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    if (!x->owner) {
        *argc = 0;
        return 0;
    }
    return object_attr_getvalueof(x->owner, S("valueof"), argc, argv);
}

t_atom_long mval_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (!x->owner || argc <= 0 || !argv)
        return 0;
    return object_attr_setvalueof(x->owner, S("valueof"), argc, argv);
}

t_atom_long enum_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    return getAtoms(argc, argv, long(x->enum_count), x->enum_entries);
}

// Builds a full new list before the old one is freed, so running out of memory leaves the old
// entries in place. Entries are kept whatever the type is, and they count once the type is enum.
t_atom_long enum_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    auto *entries = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(argc) * sizeof(t_atom)));
    if (!entries)
        return KERNEL_ERR_OUT_OF_MEM;
    for (long i = 0; i < argc; i++) {
        // Each atom becomes a symbol of its text, so the number 3 is stored as "3". The buffer
        // starts as an empty string, which makes the entry an empty symbol if no text can be made.
        char buf[1024];
        char *text = buf;
        long size = sizeof buf;
        buf[0] = 0;
        atom_gettext(1, argv + i, &size, &text, 0);
        atom_setsym(entries + i, S(buf));
    }
    if (x->enum_entries)
        sysmem_freeptr(x->enum_entries);
    x->enum_entries = entries;
    x->enum_count = argc;
    // The number of entries sets the range of an enum, so the type is set to itself to work out
    // the linear bounds anew and clip the value to them.
    object_attr_setlong(x, S("parameter_type"), x->type);
    return 0;
}

t_atom_long range_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    // The answer depends on the type: whole numbers for int, floats for float, the list of entries
    // for enum, and nothing for blob or file.
    switch (x->type) {
    case PARAMETER_TYPE_INT:
        if (!room(2, argc, argv))
            return KERNEL_ERR_OUT_OF_MEM;
        atom_setlong(*argv, param_double_to_long(x->mmin));
        atom_setlong(*argv + 1, param_double_to_long(x->mmax));
        return 0;
    case PARAMETER_TYPE_FLOAT:
        if (!room(2, argc, argv))
            return KERNEL_ERR_OUT_OF_MEM;
        atom_setfloat(*argv, x->mmin);
        atom_setfloat(*argv + 1, x->mmax);
        return 0;
    case PARAMETER_TYPE_ENUM:
        return enum_get(o, nullptr, argc, argv);
    default:
        *argc = 0;
        return 0;
    }
}

t_atom_long range_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    // Fewer than two atoms are ignored for every type. A single enum entry has to go through
    // "parameter_enum" itself.
    if (argc < 2 || !argv)
        return 0;
    switch (x->type) {
    case PARAMETER_TYPE_FLOAT: {
        if (isSym(argv) || isSym(argv + 1))
            return 0;
        // The two bounds may come in either order: 10 2 is stored as 2 to 10.
        double a = atomDouble(argv), b = atomDouble(argv + 1);
        object_attr_setfloat(x, S("parameter_mmin"), a < b ? a : b);
        object_attr_setfloat(x, S("parameter_mmax"), a < b ? b : a);
        return 0;
    }
    case PARAMETER_TYPE_INT: {
        if (isSym(argv) || isSym(argv + 1))
            return 0;
        double a = double(atomLong(argv)), b = double(atomLong(argv + 1));
        double lo = a < b ? a : b, hi = a < b ? b : a;
        // The low bound is kept and the high one is cut, so 0 to 1000 becomes 0 to 255.
        if (hi > lo + 255)
            hi = lo + 255;
        // Both fields are written before the setters run, because each setter limits its bound
        // against the other one. Going from 1000-1100 to 0-100 without this, mmin_set would still
        // see 1100 and turn 0 into 845.
        x->mmin = lo;
        x->mmax = hi;
        object_attr_setfloat(x, S("parameter_mmin"), lo);
        object_attr_setfloat(x, S("parameter_mmax"), hi);
        return 0;
    }
    case PARAMETER_TYPE_ENUM:
        return object_attr_setvalueof(x, S("parameter_enum"), argc, argv);
    default:
        return 0;
    }
}

t_atom_long lval_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    // Once there is a value attribute, its answer is preferred; the record's own field serves only
    // until then.
    if (x->value_attribute)
        return object_attr_getvalueof(x->value_attribute, S("parameter_lval"), argc, argv);
    return getFloat(argc, argv, x->lval);
}

t_atom_long lval_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    // A write is dropped without an error while the record has no owner or is not initialized.
    // longname_set clears that flag, so a rename closes this path until it is set again.
    if (argc <= 0 || !argv || !x->owner || !x->initialized)
        return 0;
    param_object_parameter_lval_setter(x, atomDouble(argv));
    return 0;
}

// A type change does not reset the stored mode, so a mode the type cannot use is reported here as
// none. A bipolar float turned into an int reads none, and reads bipolar again once it is a float.
t_atom_long modmode_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    t_atom_long v = 0;
    if (x->type == PARAMETER_TYPE_FLOAT)
        v = x->modmode;
    else if (x->type == PARAMETER_TYPE_INT && (x->modmode == PARAMETER_MOD_NONE || x->modmode == PARAMETER_MOD_ABSOLUTE))
        v = x->modmode;
    return getLong(argc, argv, v);
}

t_atom_long modmode_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    t_atom_long v = atomLong(argv);
    v = clampLong(v, 0, PARAMETER_MOD_ABSOLUTE);
    // An int keeps only the absolute mode; unipolar, bipolar and additive fall back to none. Enum
    // and later types have no modulation at all.
    if (x->type == PARAMETER_TYPE_INT && v != PARAMETER_MOD_ABSOLUTE)
        v = PARAMETER_MOD_NONE;
    if (x->type >= PARAMETER_TYPE_ENUM)
        v = PARAMETER_MOD_NONE;
    x->modmode = t_int32(v);
    updateModrangeRow(x);
    // Modulation starts afresh in the new mode, from 1 for unipolar and from 0 for the others, and
    // the step left from the old mode is dropped.
    x->modulation_value = v == PARAMETER_MOD_UNIPOLAR ? 1.0 : 0;
    x->modulation_step = 0;
    return 0;
}

// Stores the bound as given, without comparing it to modmax; only modrange_set puts a pair in
// order.
t_atom_long modmin_set(void *o, void *, long argc, t_atom *argv)
{
    if (argc > 0 && argv)
        P(o)->modmin = atomDouble(argv);
    return 0;
}

t_atom_long modmax_set(void *o, void *, long argc, t_atom *argv)
{
    if (argc > 0 && argv)
        P(o)->modmax = atomDouble(argv);
    return 0;
}

t_atom_long modrange_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    if (!room(2, argc, argv))
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setfloat(*argv, x->modmin);
    atom_setfloat(*argv + 1, x->modmax);
    return 0;
}

t_atom_long modrange_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    // Both atoms must be real numbers. Text is refused here, although modmin_set and modmax_set
    // would read "2" as 2.
    if (argc < 2 || !argv || isSym(argv) || isSym(argv + 1))
        return 0;
    double a = atomDouble(argv), b = atomDouble(argv + 1);
    object_attr_setfloat(x, S("parameter_modmin"), a < b ? a : b);
    object_attr_setfloat(x, S("parameter_modmax"), a < b ? b : a);
    return 0;
}

t_atom_long initial_enable_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    x->initial_enable = atomLong(argv) != 0;
    // Switching this on in an initialized record takes the current value as the initial one.
    // Before that only the flag is stored, so an initial value set earlier is not overwritten.
    if (x->initialized && x->initial_enable && x->owner)
        object_parameter_current_to_initial(x->owner);
    return 0;
}

t_atom_long initial_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    if (!x->initial_value) {
        *argc = 0;
        return 0;
    }
    return getAtoms(argc, argv, long(x->initial_value->ac), x->initial_value->av);
}

t_atom_long initial_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    t_atomarray *made = nullptr;
    // A whole atom array can be passed as one object atom. It is cloned before the old value is
    // freed, so a failure keeps the old value, and this path leaves the blob value alone.
    if (atomisatomarray(argv)) {
        made = atomarray_clone(static_cast<t_atomarray *>(atom_getobj(argv)));
        if (!made)
            return KERNEL_ERR_OUT_OF_MEM;
        if (x->initial_value)
            object_free(x->initial_value);
        x->initial_value = made;
        return 0;
    }
    // A float, int or enum has a single value, so atoms after the first are dropped; a blob or
    // file keeps them all.
    long n = x->type <= PARAMETER_TYPE_ENUM ? 1 : argc;
    // Object atoms are kept in their storage form (dictionaries cloned,
    // strings as symbols), so the array owns every object it holds.
    std::vector<t_atom> atoms(static_cast<size_t>(n));
    for (long i = 0; i < n; i++)
        parameter_atom_fix_objects(argv + i, &atoms[size_t(i)], 0);
    made = atomarray_new(n, atoms.data());
    if (!made) {
        // The new array never came to own these atoms, so the dictionaries cloned above would be
        // lost unless they were freed here.
        for (t_atom &a : atoms)
            if (a.a_type == A_OBJ && a.a_w.w_obj)
                object_free(a.a_w.w_obj);
        return KERNEL_ERR_OUT_OF_MEM;
    }
    // With this flag, freeing the array also frees the dictionaries cloned for it.
    atomarray_flags(made, ATOMARRAY_FLAG_FREECHILDREN);
    if (x->initial_value)
        object_free(x->initial_value);
    x->initial_value = made;
    // Before initialization the initial value also serves as the current blob value. Afterwards
    // the current value is left as it is.
    if (!x->initialized)
        param_object_parameter_setblobval(x, long(made->ac), made->av);
    return 0;
}

t_atom_long initial_editable_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    if (!x->value_attribute) {
        *argc = 0;
        return 0;
    }
    return object_attr_getvalueof(x->value_attribute, S("parameter_initial_editable"), argc, argv);
}

t_atom_long initial_editable_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (!x->value_attribute || argc <= 0 || !argv)
        return 0;
    return object_attr_setvalueof(x->value_attribute, S("parameter_initial_editable"), argc, argv);
}

t_atom_long unitstyle_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (!x->owner || argc <= 0 || !argv)
        return 0;
    t_atom_long v = atomLong(argv);
    x->unitstyle = t_int32(clampLong(v, 0, PARAMETER_UNIT_NATIVE));
    updateUnitsRow(x);
    return 0;
}

// Needs both an owner and a value attribute, otherwise the request is dropped. Negative counts
// become 0, and both 0 and 1 mean no stepping, because param_object_clip_and_step acts only above
// 1.
t_atom_long steps_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (!x->owner || !x->value_attribute || argc <= 0 || !argv)
        return 0;
    t_atom_long v = atomLong(argv);
    x->steps = v < 0 ? 0 : v;
    setLvalAgain(x);
    return 0;
}

t_atom_long units_set(void *o, void *, long argc, t_atom *argv)
{
    // Missing atoms give empty text, which clears the units. Longer text is cut to 4095 bytes.
    std::string text = atomsText(argc, argv, 4096);
    P(o)->units = S(text.c_str());
    return 0;
}

t_atom_long invisible_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    t_atom_long v = x->invisible;
    // The rule of invisible_set is applied on reading too, since param_object_copy writes type and
    // visibility without going through the setters.
    if (x->type > PARAMETER_TYPE_ENUM && v == PARAMETER_VISIBILITY_AUTOMATED)
        v = PARAMETER_VISIBILITY_STORED;
    return getLong(argc, argv, v);
}

t_atom_long invisible_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    t_atom_long v = atomLong(argv);
    v = clampLong(v, 0, PARAMETER_VISIBILITY_HIDDEN);
    if (x->type > PARAMETER_TYPE_ENUM && v == PARAMETER_VISIBILITY_AUTOMATED)
        v = PARAMETER_VISIBILITY_STORED;
    x->invisible = char(v);
    updateMappingRow(x);
    return 0;
}

t_atom_long type_enable_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    if (x->owner && x->value_attribute)
        return object_attr_getvalueof(x->value_attribute, S("parameter_type_enable"), argc, argv);
    return getLong(argc, argv, x->type_enable_cache);
}

t_atom_long type_enable_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    // The cache is written even when a value attribute exists, so that the getter has an answer if
    // the owner or the attribute is not there.
    x->type_enable_cache = char(atomLong(argv));
    if (x->owner && x->value_attribute)
        object_attr_setvalueof(x->value_attribute, S("parameter_type_enable"), argc, argv);
    return 0;
}

// Asks the plug device anew on each read, and the field only keeps the last answer. Without a
// device, or with one that lacks the method, the mode is 0.
t_atom_long learning_mode_get(void *o, void *, long *argc, t_atom **argv)
{
    t_param_object *x = P(o);
    t_int32 mode = 0;
    if (t_object *device = plugDevice(x)) {
        if (method m = object_method_direct_getmethod(device, S("getlearningcolor"))) {
            // The device's method fills in a colour as well as the mode. The colour is not used,
            // but the call needs room for its four numbers.
            double color[4] = {0, 0, 0, 0};
            reinterpret_cast<void *(*)(t_object *, double *, t_int32 *)>(m)(device, color, &mode);
        }
    }
    x->learning_mode = mode;
    return getLong(argc, argv, mode);
}

t_atom_long mapping_index_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv)
        return 0;
    // Unlike most setters here, this one reports an error for a value of the wrong type instead of
    // quietly ignoring it.
    if (argv->a_type != A_LONG)
        return -1;
    t_atom_long v = argv->a_w.w_long;
    // 0 is the index a new record starts with, so it is not looked up in the hub.
    if (v != 0) {
        if (t_object *hub = hubOf(x)) {
            long exists = 0;
            // The index travels in the pointer argument itself, and the answer comes back through
            // the address of exists. An index already in use brings only a warning; it is stored
            // all the same.
            object_method(hub, S("automappingindexexists"), reinterpret_cast<void *>(v), &exists);
            if (exists)
                object_warn(x->owner, "Automapping index exists.");
        }
    }
    x->mapping_index = v;
    return 0;
}

t_atom_long fileref_path_set(void *o, void *, long argc, t_atom *argv)
{
    t_param_object *x = P(o);
    if (argc <= 0 || !argv || argv->a_type != A_SYM)
        return 0;
    x->fileref_path = argv->a_w.w_sym;
    // The hub is told under the long name, so the path belongs to the name the record has at that
    // moment. Without a hub the path is just stored.
    if (t_object *hub = hubOf(x))
        param_hub_fileref_changed(hub, x->longname, x->fileref_path);
    return 0;
}

// ---- methods ----

t_atom_long param_object_notify(t_param_object *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == S("free")) {
        // Handles what the record hears from its owner and its patcher. Symbols are unique, so
        // messages are compared by pointer, and a message that matches no branch is ignored.
        if (sender && sender == x->owner)
            param_object_bogusify(x, x->owner);
        else if (sender && sender == x->patcher && !data) {
            // Only the patcher's own end: it also says "free" of each box
            // deleted from it (the box as data).
            param_object_unlisten(x, x->patcher);
            // Cleared so that param_object_free does not try to stop listening to a patcher that
            // is gone.
            x->patcher = nullptr;
        }
    } else if (msg == S("loadbang_parameter")) {
        // With the load step already queued by longname_set, running it here as well would do it
        // twice.
        if (!x->load_queued)
            param_object_loadfn(x);
    } else if (msg == S("attr_modified")) {
        // For this message the data is the attribute that changed, and its name has to be asked of
        // it.
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        // The other half of the link made in longname_set: a new box name becomes the long name.
        // An empty box name is ignored, so the long name is not lost with it.
        if (name == S("varname") && x->linknames && !x->varname_guard && x->value_attribute && sender) {
            symbol *varname = object_attr_getsym(sender, S("varname"));
            if (varname && varname->name[0])
                object_attr_setsym(x->value_attribute, S("parameter_longname"), varname);
        }
    } else if (msg == S("modified")) {
        if (x->owner) {
            if (param_object_is_blobstored(x)) {
                long ac = 0;
                // A null array and a count of 0 make the owner hand out a new block, which has to
                // be freed here after its atoms have been passed to the blob value.
                t_atom *av = nullptr;
                if (object_getvalueof_ext(x->owner, &ac, &av, x) == 0)
                    param_object_parameter_setblobval(x, ac, av);
                if (av)
                    sysmem_freeptr(av);
            }
            // The flag is up only during the two touches, so code that runs because of them can
            // tell this report from other changes. The attributes are touched and not set, since
            // the owner already has the new value.
            x->report_change = 1;
            object_attr_touch(x, S("parameter_lval"));
            object_attr_touch(x, S("parameter_mval"));
            x->report_change = 0;
        }
    }
    return 0;
}

// What notify above acts on; a patcher's listener hands on nothing else.
bool hears(symbol *msg)
{
    // The symbols are looked up once, on the first call. A message newly handled in
    // param_object_notify must be added here too, or it will not arrive through the patcher's
    // listener.
    static symbol *const heard[] = {S("free"), S("loadbang_parameter"), S("attr_modified"), S("modified")};
    for (symbol *h : heard)
        if (msg == h)
            return true;
    return false;
}

// Passes the data on to listeners only while at least one automation client has signed up, which
// saves the notification when nobody follows the parameter.
void param_object_automate(t_param_object *x, void *data)
{
    if (x->autoclient_count > 0)
        object_notify(x, S("param_automate"), data);
}

void param_object_modulate(t_param_object *x, void *data)
{
    if (x->autoclient_count > 0)
        object_notify(x, S("param_modulate"), data);
}

void param_object_autoclient_add(t_param_object *x) { x->autoclient_count++; }

void param_object_autoclient_remove(t_param_object *x)
{
    // A removal without a matching add is ignored, so the count cannot fall below 0 and swallow
    // the next add.
    if (x->autoclient_count > 0)
        x->autoclient_count--;
}

// Once queued by a long-name change, the record runs its load step from the
// queue only (it no longer answers "loadbang_parameter").
void loadfn_entry(t_param_object *x) { param_object_loadfn(x); }

void *param_object_new_method(t_object *owner) { return param_object_new(owner); }

// ---- class ----

t_object *addAttr(t_class *c, const char *name, const char *type, long offset, method get, method set,
                  long flags = 0)
{
    // A negative offset means the attribute has no field in the record, so its getter and setter
    // must supply and take the value.
    t_object *a = offset >= 0 ? attr_offset_new(name, S(type), flags, get, set, offset)
                              : attribute_new(name, S(type), flags, get, set);
    if (a)
        class_addattr(c, a);
    return a;
}

#define OFF(field) long(offsetof(t_param_object, field))

void defineAttributes(t_class *c)
{
    // With kUserOpaque a user can neither read nor set the attribute, while code still can. With
    // kNoSet code cannot set it through the attribute either, so such fields are written directly.
    constexpr long kUserOpaque = attr_flag_get_opaque_user | attr_flag_set_opaque_user;
    constexpr long kNoSet = attr_flag_set_opaque | attr_flag_set_opaque_user;
    // An attribute without a getter or setter reads or writes its field directly. A write to
    // "parameter_lmin", for example, is neither checked nor followed by a new clip of the linear
    // value.
    addAttr(c, "parameter_order", "long", OFF(order), nullptr, as_method(order_set));
    addAttr(c, "parameter_index", "long", OFF(index), nullptr, nullptr, kUserOpaque);
    addAttr(c, "parameter_linknames", "char", OFF(linknames), nullptr, nullptr);
    addAttr(c, "parameter_longname", "symbol", OFF(longname), nullptr, as_method(longname_set));
    addAttr(c, "parameter_scriptname", "symbol", -1, as_method(scriptname_get), as_method(scriptname_set));
    addAttr(c, "parameter_shortname", "symbol", OFF(shortname), nullptr, as_method(shortname_set));
    addAttr(c, "parameter_type", "int32", OFF(type), nullptr, as_method(type_set));
    addAttr(c, "parameter_mmin", "float64", OFF(mmin), as_method(mmin_get), as_method(mmin_set));
    addAttr(c, "parameter_mmax", "float64", OFF(mmax), as_method(mmax_get), as_method(mmax_set));
    addAttr(c, "parameter_mval", "atom", -1, as_method(mval_get), as_method(mval_set));
    addAttr(c, "parameter_enum", "atom", -1, as_method(enum_get), as_method(enum_set));
    addAttr(c, "parameter_range", "atom", -1, as_method(range_get), as_method(range_set));
    addAttr(c, "parameter_lmin", "float64", OFF(lmin), nullptr, nullptr);
    addAttr(c, "parameter_lmax", "float64", OFF(lmax), nullptr, nullptr);
    addAttr(c, "parameter_lval", "float64", OFF(lval), as_method(lval_get), as_method(lval_set));
    addAttr(c, "parameter_modmode", "int32", OFF(modmode), as_method(modmode_get), as_method(modmode_set));
    addAttr(c, "parameter_modmin", "float64", OFF(modmin), nullptr, as_method(modmin_set));
    addAttr(c, "parameter_modmax", "float64", OFF(modmax), nullptr, as_method(modmax_set));
    addAttr(c, "parameter_modrange", "atom", -1, as_method(modrange_get), as_method(modrange_set));
    addAttr(c, "parameter_initial_enable", "char", OFF(initial_enable), nullptr, as_method(initial_enable_set));
    addAttr(c, "parameter_initial", "atom", -1, as_method(initial_get), as_method(initial_set));
    addAttr(c, "parameter_initial_editable", "char", -1, as_method(initial_editable_get),
            as_method(initial_editable_set));
    addAttr(c, "parameter_unitstyle", "int32", OFF(unitstyle), nullptr, as_method(unitstyle_set));
    addAttr(c, "parameter_exponent", "float64", OFF(exponent), nullptr, nullptr);
    addAttr(c, "parameter_steps", "long", OFF(steps), nullptr, as_method(steps_set));
    addAttr(c, "parameter_speedlim", "float64", OFF(speedlim), nullptr, nullptr);
    addAttr(c, "parameter_defer", "char", OFF(defer), nullptr, nullptr);
    addAttr(c, "parameter_units", "symbol", OFF(units), nullptr, as_method(units_set));
    addAttr(c, "parameter_info", "symbol", OFF(info), nullptr, nullptr);
    addAttr(c, "parameter_bogus", "int32", OFF(state), nullptr, nullptr);
    addAttr(c, "parameter_focus", "char", OFF(focus), nullptr, nullptr);
    class_attr_addattr_parse(c, "parameter_focus", "readonly", S("long"), 0, "1");
    addAttr(c, "parameter_annotation_name", "symbol", OFF(annotation), nullptr, nullptr);
    addAttr(c, "parameter_invisible", "char", OFF(invisible), as_method(invisible_get), as_method(invisible_set));
    addAttr(c, "parameter_type_enable", "char", OFF(type_enable_cache), as_method(type_enable_get),
            as_method(type_enable_set));
    addAttr(c, "parameter_automation_value", "float64", OFF(automation_value), nullptr, nullptr);
    addAttr(c, "parameter_modulation_value", "float64", OFF(modulation_value), nullptr, nullptr);
    addAttr(c, "parameter_automation_state", "int32", OFF(automation_state), nullptr, nullptr);
    addAttr(c, "parameter_dirty", "char", OFF(dirty), nullptr, nullptr);
    addAttr(c, "parameter_assignment_text_midi", "symbol", OFF(assignment_midi), nullptr, nullptr);
    addAttr(c, "parameter_assignment_text_key", "symbol", OFF(assignment_key), nullptr, nullptr);
    addAttr(c, "parameter_assignment_text_macro", "symbol", OFF(assignment_macro), nullptr, nullptr);
    addAttr(c, "parameter_learning_mode", "int32", OFF(learning_mode), as_method(learning_mode_get), nullptr, kNoSet);
    addAttr(c, "parameter_mapping_index", "long", OFF(mapping_index), nullptr, as_method(mapping_index_set));
    addAttr(c, "parameter_fileref_path", "symbol", OFF(fileref_path), nullptr, as_method(fileref_path_set),
            attr_flag_set_opaque_user);
    addAttr(c, "parameter_fileref_displaypath", "symbol", OFF(fileref_displaypath), nullptr, nullptr, kNoSet);
    addAttr(c, "parameter_fileref_displayname", "symbol", OFF(fileref_displayname), nullptr, nullptr, kNoSet);
}

#undef OFF

// parameter_init passes each of these names to gensym_tr, which makes them known as texts for
// translation.
const char *const kDisplayNames[] = {
    "Float", "Int (0-255)", "Enum", "Blob", "File",
    "None", "Unipolar", "Bipolar", "Additive", "Absolute",
    "Automated and Stored", "Stored Only", "Hidden",
    "Native (Type-based)", "Integer", "Floating-point", "Milliseconds", "Frequency (Hertz)", "Loudness (Decibels)",
    "Percent", "Stereo Pan", "Semitones", "Midi Note Names", "Custom",
};

} // namespace

extern "C" {

t_atom_long param_double_to_long(double v)
{
    // INT64_MAX has no exact double and rounds up to 2^63, one too high for the integer type. The
    // test below must therefore be >=, as converting 2^63 itself would be undefined.
    constexpr double kTop = 9223372036854775807.0; // 2^63
    if (std::isnan(v))
        return 0;
    if (v >= kTop)
        return INT64_MAX;
    if (v <= -kTop)
        return INT64_MIN;
    // The conversion cuts toward zero, so -2.7 becomes -2; param_round is there for the nearest
    // whole number.
    return t_atom_long(v);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
t_atom_long param_round(double v) { return param_double_to_long(std::round(v)); }

t_class *param_object_class(void) { return s_class; }

long param_object_is(t_object *x)
{
    return s_class && x && object_class(x) == s_class ? 1 : 0;
}

// Both ends belong to the range. An enum ignores mmin and mmax and runs from 0 to its last index,
// or from 0 to 0 when it has one entry or none.
void param_object_range(const t_param_object *x, double *lo, double *hi)
{
    if (x->type == PARAMETER_TYPE_ENUM) {
        *lo = 0;
        *hi = x->enum_count > 1 ? double(x->enum_count - 1) : 0;
    } else {
        *lo = x->mmin;
        *hi = x->mmax;
    }
}

// A new record starts disabled and with index -1, so it cannot be automated until it has been
// enabled and given an index.
long param_object_is_automatable(const t_param_object *x)
{
    return x && x->enabled && x->type <= PARAMETER_TYPE_ENUM && x->index >= 0 &&
           x->invisible == PARAMETER_VISIBILITY_AUTOMATED;
}

// Float, int and enum are kept as a blob only when they are stored but not automated. A blob is
// kept unless it is hidden, and a file never is.
long param_object_is_blobstored(const t_param_object *x)
{
    if (!x)
        return 0;
    if (x->type <= PARAMETER_TYPE_ENUM)
        return x->invisible == PARAMETER_VISIBILITY_STORED;
    return x->type == PARAMETER_TYPE_BLOB && x->invisible != PARAMETER_VISIBILITY_HIDDEN;
}

double param_object_clip_and_step(t_param_object *x, double v)
{
    if (!x || x->type > PARAMETER_TYPE_ENUM)
        return v;
    double lo, hi;
    param_object_range(x, &lo, &hi);
    v = v > lo ? v : lo; // NaN becomes lo
    // This second clip has the last word: if lo were above hi, the result would be hi.
    v = v < hi ? v : hi;
    // An enum is clipped but neither stepped nor rounded here; param_object_parameter_do_lval_set
    // does the rounding.
    if (x->type == PARAMETER_TYPE_ENUM)
        return v;
    if (x->steps > 1) {
        // The steps count the places including both ends, so there is one gap fewer than places.
        // For 0 to 127 with 5 steps the gap is 31.75, and 40 moves to place 1, which is 31.75.
        double h = (hi - lo) / double(x->steps - 1);
        // A zero-width range has one place only.
        if (!(h != 0) || !std::isfinite(h))
            return lo;
        double n = std::round((v - lo) / h);
        return n * h + lo;
    }
    return v;
}

// Clips, steps, stores the result in lval and returns it. For a blob or file nothing is stored and
// the value comes back unchanged.
double param_object_parameter_do_lval_set(t_param_object *x, double v)
{
    if (!x || x->type > PARAMETER_TYPE_ENUM)
        return v;
    double y = param_object_clip_and_step(x, v);
    // Rounding comes after stepping, so an int stepped to 31.75 ends as 32. Its places may
    // therefore be slightly uneven.
    if (x->type == PARAMETER_TYPE_INT || x->type == PARAMETER_TYPE_ENUM)
        y = std::round(y);
    x->lval = y;
    return y;
}

double param_object_parameter_do_mmin_get(t_param_object *x)
{
    double lo = 0, hi = 0;
    if (x)
        param_object_range(x, &lo, &hi);
    return lo;
}

double param_object_parameter_do_mmax_get(t_param_object *x)
{
    double lo = 0, hi = 0;
    if (x)
        param_object_range(x, &lo, &hi);
    return hi;
}

long param_object_find_by_order(t_param_object *x, t_atom_long order) { return x && x->order == order ? 1 : 0; }

// Turns one atom into a form that can be stored: plain atoms are copied, a string object becomes a
// symbol, a dictionary is cloned and other objects become an empty symbol. The caller owns a
// cloned dictionary in dst.
long parameter_atom_fix_objects(const t_atom *src, t_atom *dst, long freeflag)
{
    if (!src || !dst)
        return 0;
    if (src->a_type != A_OBJ) {
        *dst = *src;
        return 0;
    }
    t_object *o = src->a_w.w_obj;
    // A null object has no class name, so it falls through to the last branch and becomes an empty
    // symbol.
    symbol *cls = o ? object_classname(o) : nullptr;
    if (cls == S("string")) {
        const char *text = string_getptr(o);
        atom_setsym(dst, S(text ? text : ""));
        // The flag hands over the source string only. A source dictionary is left to its holder
        // whatever the flag says.
        if (freeflag)
            object_free(o);
    } else if (cls == S("dictionary")) {
        t_dictionary *copy = dictionary_clone(reinterpret_cast<t_dictionary *>(o));
        if (copy)
            atom_setobj(dst, copy);
        else
            atom_setsym(dst, S(""));
    } else {
        atom_setsym(dst, S(""));
    }
    return 0;
}

// Makes a record that starts as an automated float from 0 to 127, gives it its queues and its
// lock, registers it and ties it to its owner and patcher. It returns null before parameter_init
// has made the class.
t_param_object *param_object_new(t_object *owner)
{
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_param_object *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (owner) {
        // The record works with its owner's scheduler. It is stored as a reference, so freeing the
        // record does not free the scheduler.
        if (t_scheduler *sched = scheduler_fromobject(owner))
            object_obex_storeflags(x, S("#S"), &sched->s_ob, OBJ_FLAG_REF);
    }
    symbol *empty = S("");
    x->owner = owner;
    x->enabled = 0;
    x->type = PARAMETER_TYPE_FLOAT;
    x->type_enable_cache = 0;
    x->order = 0;
    x->index = -1;
    x->linknames = 0;
    x->longname = x->shortname = empty;
    x->mmin = 0;
    x->mmax = 127;
    x->enum_entries = nullptr;
    x->enum_count = 0;
    x->lmin = 0;
    x->lmax = 127;
    x->lval = 0;
    x->blob_value = nullptr;
    x->modmode = PARAMETER_MOD_NONE;
    x->modmin = 0;
    x->modmax = 127;
    x->initial_enable = 0;
    x->initial_value = nullptr;
    x->initial_used = 0;
    x->unitstyle = PARAMETER_UNIT_NATIVE;
    x->exponent = 1.0;
    x->steps = 0;
    x->speedlim = 1.0;
    x->defer = 0;
    x->units = x->info = empty;
    x->patcher = nullptr;
    x->table_name = empty;
    x->load_queue = nullptr;
    x->load_queued = 0;
    x->state = PARAMETER_STATE_ACTIVE;
    x->text_buffer[0] = 0;
    x->initialized = 0;
    x->focus = 0;
    x->annotation = empty;
    x->invisible = PARAMETER_VISIBILITY_AUTOMATED;
    x->hold_value = 0;
    x->held_value = 0;
    x->setting_count = 0;
    x->varname_guard = 0;
    x->automation_value = 0;
    x->automation_step = x->automation_time = x->automation_left = 0;
    x->modulation_value = 0;
    x->modulation_step = x->modulation_time = x->modulation_left = 0;
    x->automation_state = 0;
    x->change_pending = 0;
    x->dirty = 0;
    x->assignment_midi = x->assignment_key = x->assignment_macro = empty;
    x->mapping_index = 0;
    x->learning_mode = 0;
    x->fileref_path = x->fileref_displaypath = x->fileref_displayname = empty;
    x->saved_boxpath = empty;
    x->read_only = 0;
    x->report_change = 0;
    x->value_attribute = nullptr;
    x->last_tick = 0;
    x->speedlim_clock = nullptr;
    x->autoclient_count = 0;
    x->restored = 1;
    x->lock = nullptr;
    x->defer_pending = 0;
    critical_new(&x->lock);
    x->defer_queue = qelem_new(x, as_method(param_object_deferq));

    // Registered under a unique name so that others can listen to the record; this has to come
    // before the owner is attached to it.
    object_register(CLASS_NOBOX, symbol_unique(), x);
    if (owner) {
        object_attach_byptr(owner, x);
        t_object *patcher = nullptr;
        object_obex_lookup(owner, S("#P"), &patcher);
        // The patcher is remembered only when listening to it worked, so param_object_free ends
        // only a connection that was made.
        if (patcher && param_object_listen(x, patcher) == 0)
            x->patcher = patcher;
    }
    // Made last on purpose of order: until the queue exists, longname_set sees null and does not
    // queue a load step.
    x->load_queue = qelem_new(x, as_method(loadfn_entry));
    return x;
}

// Stops the timer and the deferred queue first, so that neither can run on a half-freed record,
// then cuts the ties to owner, patcher and registry, and frees what the record owns.
void param_object_free(t_param_object *x)
{
    if (x->speedlim_clock) {
        clock_unset(x->speedlim_clock);
        object_free(x->speedlim_clock);
        x->speedlim_clock = nullptr;
    }
    if (x->defer_queue) {
        qelem_free(x->defer_queue);
        x->defer_queue = nullptr;
    }
    if (x->owner) {
        // Both directions are undone, since the owner may listen to the record and the record to
        // its owner.
        object_detach_byptr(x->owner, x);
        object_detach_byptr(x, x->owner);
        t_object *held = nullptr;
        // The owner's entry is removed only if it still points to this record; another record may
        // have taken that place.
        if (object_obex_lookup(x->owner, S("_parameter"), &held) == 0 && held == &x->ob)
            object_obex_chuck(x->owner, S("_parameter"));
        x->owner = nullptr;
    }
    if (x->patcher) {
        param_object_unlisten(x, x->patcher);
        x->patcher = nullptr;
    }
    object_unregister(x);
    if (x->load_queue) {
        qelem_free(x->load_queue);
        x->load_queue = nullptr;
    }
    if (x->enum_entries) {
        sysmem_freeptr(x->enum_entries);
        x->enum_entries = nullptr;
    }
    x->enum_count = 0;
    if (x->initial_value) {
        object_free(x->initial_value);
        x->initial_value = nullptr;
    }
    // This needs table_name and longname as they are, so the table's entries go before table_name
    // is cleared. The name's entry is removed only if it still leads to this record, as another
    // one may now hold that name.
    if (x->table_name && x->table_name->name[0]) {
        if (t_hashtab *names = param_registry_names(x->table_name)) {
            t_object *held = nullptr;
            if (hashtab_lookup(names, x->longname, &held) == 0 && held == &x->ob)
                hashtab_chuckkey(names, x->longname);
        }
        // This table is keyed by the record's address, so its entry can belong to no other record
        // and needs no check.
        if (t_hashtab *reverse = param_registry_reverse(x->table_name))
            hashtab_chuckkey(reverse, reinterpret_cast<symbol *>(x));
        x->table_name = S("");
    }
    if (x->blob_value) {
        object_free(x->blob_value);
        x->blob_value = nullptr;
    }
    if (x->lock) {
        critical_free(x->lock);
        x->lock = nullptr;
    }
}

// Writes the fields directly, so no setter clips, notifies or updates the owner's rows. The owner,
// the patcher and the linear value are not copied, and dst gets its own copies of lists and
// arrays.
void param_object_copy(t_param_object *src, t_param_object *dst)
{
    if (!src || !dst || src == dst)
        return;
    dst->order = src->order;
    dst->index = src->index;
    dst->longname = src->longname;
    dst->shortname = src->shortname;
    dst->automation_state = src->automation_state;
    dst->dirty = src->dirty;
    dst->assignment_midi = src->assignment_midi;
    dst->assignment_key = src->assignment_key;
    dst->assignment_macro = src->assignment_macro;
    dst->mapping_index = src->mapping_index;
    dst->learning_mode = src->learning_mode;
    dst->fileref_path = src->fileref_path;
    dst->fileref_displaypath = src->fileref_displaypath;
    dst->fileref_displayname = src->fileref_displayname;
    // A read-only source passes on only the names, numbers and assignments above; the settings of
    // dst stay as they are.
    if (!src->read_only) {
        dst->type = src->type;
        dst->type_enable_cache = src->type_enable_cache;
        dst->mmin = src->mmin;
        dst->mmax = src->mmax;
        if (dst->enum_entries)
            sysmem_freeptr(dst->enum_entries);
        // Emptied before the new block is requested, so that a failure leaves an empty list and
        // not a pointer to freed memory.
        dst->enum_entries = nullptr;
        dst->enum_count = 0;
        if (src->enum_count > 0 && src->enum_entries) {
            size_t bytes = size_t(src->enum_count) * sizeof(t_atom);
            if (auto *copy = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(bytes)))) {
                // enum_set stores symbols only, so copying the atoms byte by byte shares nothing
                // that would need freeing.
                std::memcpy(copy, src->enum_entries, bytes);
                dst->enum_entries = copy;
                dst->enum_count = src->enum_count;
            }
        }
        dst->lmin = src->lmin;
        dst->lmax = src->lmax;
        dst->modmode = src->modmode;
        dst->modmin = src->modmin;
        dst->modmax = src->modmax;
        dst->initial_enable = src->initial_enable;
        if (dst->initial_value)
            object_free(dst->initial_value);
        // The old value always goes, so a source without an initial value leaves dst without one
        // too. The blob value below differs: it is kept when the source has none.
        dst->initial_value = src->initial_value ? atomarray_clone(src->initial_value) : nullptr;
        dst->initial_used = src->initial_used;
        dst->unitstyle = src->unitstyle;
        dst->exponent = src->exponent;
        dst->steps = src->steps;
        dst->speedlim = src->speedlim;
        dst->defer = src->defer;
        dst->units = src->units;
        dst->info = src->info;
        dst->annotation = src->annotation;
        dst->invisible = src->invisible;
        if (src->blob_value) {
            if (dst->blob_value)
                object_free(dst->blob_value);
            dst->blob_value = atomarray_clone(src->blob_value);
        }
    }
    dst->initialized = 1;
}

long param_object_hears(t_symbol *msg) { return hears(msg) ? 1 : 0; }

// The class is made once, while the three calls at the end run each time this is called.
void parameter_init(void)
{
    if (!s_class) {
        t_class *c = class_new("param_object", as_method(param_object_new_method), as_method(param_object_free),
                               sizeof(t_param_object), nullptr, A_CANT, 0);
        // Without the class the rest of the system is not started, and a later call tries again.
        if (!c)
            return;
        class_addmethod(c, as_method(param_object_notify), "notify", A_CANT, 0);
        class_addmethod(c, as_method(param_object_automate), "param_automate", A_CANT, 0);
        class_addmethod(c, as_method(param_object_modulate), "param_modulate", A_CANT, 0);
        class_addmethod(c, as_method(param_object_autoclient_add), "parameter_autoclient_add", A_CANT, 0);
        class_addmethod(c, as_method(param_object_autoclient_remove), "parameter_autoclient_remove", A_CANT, 0);
        defineAttributes(c);
        class_register(CLASS_NOBOX, c);
        s_class = c;
        param_listener_init();
        for (const char *name : kDisplayNames)
            gensym_tr(name);
    }
    param_global_init();
    param_hub_init();
    param_tester_init();
}

void parameter_free(void)
{
    // The colour object's tables: made first when there is no instance.
    auto *g = reinterpret_cast<t_param_global *>(S("param_global_instance")->thing);
    if (!g)
        g = param_global_new();
    if (g) {
        if (t_linklist *list = g->registrations) {
            // Goes from the end so that taking a record out does not shift those still to come.
            // The records are plain memory blocks, so each is taken out of the list and then freed
            // as memory, not as an object.
            for (t_atom_long i = linklist_getsize(list) - 1; i >= 0; i--) {
                void *record = linklist_getindex(list, i);
                linklist_chuckindex(list, i);
                if (record)
                    sysmem_freeptr(record);
            }
            linklist_chuck(list);
            g->registrations = nullptr;
        }
        if (t_hashtab *colors = g->colors) {
            long n = 0;
            symbol **keys = nullptr;
            // The keys come as a separate array, so entries can be removed from the table while
            // going through them. The array is ours to free.
            if (hashtab_getkeys(colors, &n, &keys) == 0 && keys) {
                for (long i = 0; i < n; i++) {
                    t_object *block = nullptr;
                    if (hashtab_lookup(colors, keys[i], &block) == 0 && block) {
                        hashtab_chuckkey(colors, keys[i]);
                        sysmem_freeptr(block);
                    }
                }
                sysmem_freeptr(keys);
            }
            // The table goes without its contents, which the loop above has already taken out and
            // freed.
            hashtab_chuck(colors);
            g->colors = nullptr;
        }
    }
    S("host_current_colors")->thing = nullptr;
    symbol *listName = S("host_color_list");
    if (auto *names = reinterpret_cast<t_linklist *>(listName->thing)) {
        linklist_chuck(names);
        // The colour object may hold the very same list, so its pointer is cleared as well and
        // does not lead to freed memory.
        if (g && g->colornames == names)
            g->colornames = nullptr;
    }
    listName->thing = nullptr;
}

} // extern "C"
