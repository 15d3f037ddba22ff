// The host's colour scheme: 24 named colours with built-in values, the
// host's table that replaces them, and the class attributes whose named
// defaults follow it.
#include "parameter/param_global.h"
#include "parameter/param_object.h"

#include <cstdint>
#include <string>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/defaults.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jgraphics.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

namespace {

// Keeps one shared object with the host's table (name to four doubles), the ordered name list and
// the registrations that tie a class attribute to a colour name. A colour change is first merged
// into the table and then pushed to the named default of the registered attributes. Lookups try
// the table and fall back to the built-in values, which are never copied into it. The table and
// the name list are also published through symbol bindings, so they must be unbound when freed.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

symbol *S(const char *s) { return gensym(s); }

// Has no alpha; object_parameter_color_get supplies 1 for built-in colours.
struct NamedColour {
    const char *name;
    double red, green, blue;
};

// In index order; the values are the decimal constants, not exact fractions.
constexpr NamedColour kColours[PARAM_GLOBAL_COLOR_COUNT] = {
    {"surface_bg", 0.666667, 0.698039, 0.717647},
    {"control_bg", 0.572549, 0.615686, 0.658824},
    {"control_text_bg", 0.909804, 0.909804, 0.909804},
    {"control_fg", 0, 0.019608, 0.078431},
    {"control_fg_on", 0, 0, 0},
    {"control_fg_off", 0, 0, 0},
    {"control_selection", 0.917647, 0.94902, 0.054902},
    {"control_zombie", 0.815686, 0.847059, 0.886275},
    {"value_arc", 0.94902, 0.376471, 0},
    {"value_bar", 0.94902, 0.756863, 0.309804},
    {"active_automation", 1, 0, 0.380392},
    {"inactive_automation", 0.752941, 0.784314, 0.839216},
    {"macro_assigned", 0, 0.854902, 0.282353},
    {"contrast_frame", 0.27451, 0.32549, 0.4},
    {"key_assignment", 1, 0.392157, 0},
    {"midi_assignment", 0.266667, 0.215686, 1},
    {"macro_assignment", 0, 0.854902, 0.282353},
    {"assignment_text_bg", 0.85098, 0.866667, 0.886275},
    {"control_fg_zombie", 0.403922, 0.454902, 0.54902},
    {"value_arc_zombie", 0.752941, 0.784314, 0.839216},
    {"numbox_triangle", 1, 0.380392, 0},
    {"macro_title", 0.85098, 0.866667, 0.886275},
    {"selection", 0.976471, 0.823529, 0.054902},
    {"led_bg", 0.498039, 0.52549, 0.576471},
};

// Both are set once and kept: freeing the tables empties the instance but does not reset these
// pointers.
t_class *s_class = nullptr;
t_param_global *s_instance = nullptr;

symbol *instanceName() { return S("param_global_instance"); }
symbol *colorsName() { return S("host_current_colors"); }
symbol *listName() { return S("host_color_list"); }

// The table the host gave, through its binding (external code may hold it).
t_hashtab *boundColours() { return reinterpret_cast<t_hashtab *>(colorsName()->thing); }

// The registration's default name: class name, "_", attribute. Kept whole
// whatever its length, so registering and updating always name the same
// default.
symbol *defaultName(t_class *c, symbol *attr)
{
    // Class "dial" with attribute "arccolor" gives "dial_arccolor". A missing class or attribute
    // adds nothing, leaving "_arccolor" or "dial_".
    symbol *cn = c ? class_nameget(c) : nullptr;
    std::string name = cn ? cn->name : "";
    name += '_';
    name += attr ? attr->name : "";
    return gensym(name.c_str());
}

void setNamedDefault(t_param_global *x, symbol *name, const double *rgba)
{
    if (!x->defaults)
        return;
    // The name is initialised before its value is set, the same order
    // class_parameter_register_default_color uses. The four floats are red, green, blue and alpha.
    object_method(x->defaults, S("initnameddefault"), name);
    t_atom av[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(av + i, rgba[i]);
    object_attr_setvalueof(x->defaults, name, 4, av);
}

long indexOf(t_param_global *x, symbol *name)
{
    // Symbols are unique per string, so comparing pointers is enough. The position in the list is
    // the index: "control_fg" gives 3, an unknown name -1.
    if (!x || !x->colornames || !name)
        return -1;
    const t_atom_long n = linklist_getsize(x->colornames);
    for (t_atom_long i = 0; i < n; ++i)
        if (linklist_getindex(x->colornames, i) == name)
            return long(i);
    return -1;
}

void colorsChangedM(t_param_global *x, t_dictionary *d)
{
    // Once the tables have been freed there is nothing to update, and the message is ignored.
    t_hashtab *colors = x ? x->colors : nullptr;
    if (!colors || !d)
        return;
    long kc = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(d, &kc, &keys) == KERNEL_ERR_NONE && keys) {
        const t_jrgba black{0, 0, 0, 1};
        for (long i = 0; i < kc; ++i) {
            t_jrgba c{};
            // An entry that cannot be read as a colour is skipped and keeps its earlier value, as
            // do names the dictionary leaves out: the new scheme is merged, not swapped in.
            if (dictionary_getdefjrgba(d, keys[i], &c, &black) != 0)
                continue;
            t_object *held = nullptr;
            // A known name has its block overwritten in place, so pointers to it stay valid and
            // see the new colour. Only a new name gets a fresh block.
            auto *block = hashtab_lookup(colors, keys[i], &held) == KERNEL_ERR_NONE && held
                              ? reinterpret_cast<double *>(held)
                              : reinterpret_cast<double *>(sysmem_newptrclear(sizeof(double) * 4));
            if (!block)
                continue;
            block[0] = c.red, block[1] = c.green, block[2] = c.blue, block[3] = c.alpha;
            // Stored as plain data, so the table does not treat the doubles as an object;
            // param_global_free_tables has to free the blocks itself.
            if (!held)
                hashtab_storeflags(colors, keys[i], reinterpret_cast<t_object *>(block), OBJ_FLAG_DATA);
        }
        dictionary_freekeys(d, kc, keys);
    }
    // Runs after the whole dictionary is merged, so the defaults see the finished scheme.
    // Registrations for names outside the built-in list are passed over in silence.
    const t_atom_long n = x->registrations ? linklist_getsize(x->registrations) : 0;
    for (t_atom_long i = 0; i < n; ++i) {
        auto *r = static_cast<t_param_color_registration *>(linklist_getindex(x->registrations, i));
        if (!r || !x->colornames || indexOf(x, r->colorname) < 0)
            continue;
        symbol *name = defaultName(r->c, r->attrname);
        t_object *held = nullptr;
        // A listed name can be missing here because the table starts empty and holds only what the
        // host has sent. It is reported, and the other registrations still get their update.
        if (hashtab_lookup(colors, r->colorname, &held) != KERNEL_ERR_NONE || !held) {
            kiv::posting::cpostError("missing colorname in ColorsChanged(): %s\n", r->colorname->name);
            continue;
        }
        setNamedDefault(x, name, reinterpret_cast<double *>(held));
    }
}

void *indexToColornameM(t_param_global *x, long index)
{
    // Valid indices run from 0 to 23 with the full list; others give null.
    if (!x || !x->colornames || index < 0 || index >= linklist_getsize(x->colornames))
        return nullptr;
    return linklist_getindex(x->colornames, index);
}

void *colornameToIndexM(t_param_global *x, symbol *name)
{
    // The index travels in the pointer itself. Index 0 therefore looks like null and "not found"
    // is -1, so a caller must convert the result to an integer before testing it.
    return reinterpret_cast<void *>(intptr_t(indexOf(x, name)));
}

void *getdefaultsM(t_param_global *x) { return x ? x->defaults : nullptr; }

void *globalNew()
{
    defaults_startup();
    // Also serves as the class constructor, so creating another object of this class returns the
    // existing one. s_class must be set before the first call, as the allocation below uses it.
    if (s_instance)
        return s_instance;
    auto *x = static_cast<t_param_global *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->colors = hashtab_new(0);
    if (x->colors)
        hashtab_flags(x->colors, OBJ_FLAG_DATA);
    colorsName()->thing = reinterpret_cast<t_object *>(x->colors);
    x->registrations = linklist_new();
    // The list owns the registration records as plain memory and frees a record when it is
    // deleted.
    if (x->registrations)
        linklist_flags(x->registrations, OBJ_FLAG_MEMORY);
    x->colornames = linklist_new();
    if (x->colornames) {
        // The entries are symbols, which the list must not free. Appending them in the order of
        // kColours makes list position and array index agree.
        linklist_flags(x->colornames, OBJ_FLAG_DATA);
        for (const NamedColour &c : kColours)
            linklist_append(x->colornames, S(c.name));
    }
    listName()->thing = reinterpret_cast<t_object *>(x->colornames);
    // Can come back null; the code that sends to it checks first, so colours then still work
    // without named defaults.
    x->defaults = static_cast<t_object *>(object_new(CLASS_NOBOX, S("defaults")));
    s_instance = x;
    instanceName()->thing = &x->ob;
    return x;
}

t_param_global *instance()
{
    // Registers the class on first use, so the exported functions that come through here need no
    // earlier init call.
    if (!s_class)
        param_global_init();
    return s_instance ? s_instance : static_cast<t_param_global *>(globalNew());
}

} // namespace

KIV_BEGIN_C

void param_global_init(void)
{
    // The class is built once, and a failed attempt leaves s_class null so that a later call tries
    // again. s_class is set before globalNew, which allocates from it; repeated calls just find
    // the existing instance.
    if (!s_class) {
        t_class *c = class_new("param_global", as_method(globalNew), nullptr, sizeof(t_param_global), nullptr, 0);
        if (!c)
            return;
        class_addmethod(c, as_method(colorsChangedM), "colors_changed", A_CANT, 0);
        class_addmethod(c, as_method(indexToColornameM), "index_to_colorname", A_CANT, 0);
        class_addmethod(c, as_method(colornameToIndexM), "colorname_to_index", A_CANT, 0);
        class_addmethod(c, as_method(getdefaultsM), "getdefaults", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s_class = c;
    }
    globalNew();
}

t_param_global *param_global_new(void) { return instance(); }

t_object *param_global_instance(void)
{
    t_param_global *x = instance();
    return x ? &x->ob : nullptr;
}

void param_global_free_tables(void)
{
    // Creates the instance if there is none yet. The object itself outlives this call with null
    // tables, and globalNew does not rebuild them: lookups then use the built-in values and
    // registrations do nothing.
    t_param_global *x = instance();
    if (!x)
        return;
    if (t_linklist *regs = x->registrations) {
        // Detached from the instance before the freeing starts, so code reached meanwhile finds
        // null and not a half-emptied list.
        x->registrations = nullptr;
        // The records from the last to the first, then the list.
        for (t_atom_long i = linklist_getsize(regs); i-- > 0;)
            linklist_deleteindex(regs, i);
        object_free(regs);
    }
    if (t_hashtab *colors = x->colors) {
        long kc = 0;
        symbol **keys = nullptr;
        // The blocks are freed by hand before the table, since it holds them only as data. The key
        // array is a separate allocation and is freed as well.
        if (hashtab_getkeys(colors, &kc, &keys) == KERNEL_ERR_NONE && keys) {
            for (long i = 0; i < kc; ++i) {
                t_object *held = nullptr;
                if (hashtab_lookup(colors, keys[i], &held) == KERNEL_ERR_NONE && held)
                    sysmem_freeptr(held);
            }
            sysmem_freeptr(keys);
        }
        x->colors = nullptr;
        object_free(colors);
    }
    // Clears the binding that boundColours reads, so object_parameter_color_get falls back to the
    // built-in values instead of following a freed table.
    colorsName()->thing = nullptr;
    if (t_linklist *names = x->colornames) {
        x->colornames = nullptr;
        object_free(names);
    }
    listName()->thing = nullptr;
}

long object_parameter_color_get(t_object *x, symbol *name, t_jrgba *color)
{
    if (!color)
        return -1;
    t_object *held = nullptr;
    // Reads the table through the binding and not through the instance, so a lookup creates
    // nothing and works before init. A host colour wins over the built-in one and brings its own
    // alpha.
    if (t_hashtab *colors = boundColours();
        colors && name && hashtab_lookup(colors, name, &held) == KERNEL_ERR_NONE && held) {
        const auto *c = reinterpret_cast<const double *>(held);
        *color = t_jrgba{c[0], c[1], c[2], c[3]};
        return 0;
    }
    // With no host entry, "numbox_triangle" gives 1, 0.380392, 0 and alpha 1. An unknown name
    // returns -1 with alpha already set to 1 and the other three channels as the caller left them.
    color->alpha = 1;
    for (const NamedColour &c : kColours)
        if (name && name == S(c.name)) {
            color->red = c.red, color->green = c.green, color->blue = c.blue;
            return 0;
        }
    return -1;
}

long class_parameter_register_default_color(t_class *c, symbol *attrname, symbol *colorname)
{
    t_param_global *x = instance();
    if (!x || !x->registrations)
        return 0;
    auto *r = reinterpret_cast<t_param_color_registration *>(sysmem_newptrclear(sizeof(t_param_color_registration)));
    if (!r)
        return 0;
    *r = t_param_color_registration{c, attrname, colorname};
    // From here the list owns the record. Registering the same attribute twice adds a second
    // record for the same default, and the later one has the last word on a colour change.
    linklist_append(x->registrations, r);
    symbol *name = defaultName(c, attrname);
    if (x->defaults)
        object_method(x->defaults, S("initnameddefault"), name);
    t_object *held = nullptr;
    // If the host has already sent this colour, the default gets it now; otherwise it stays merely
    // initialised until the next colors_changed.
    if (x->colors && colorname && hashtab_lookup(x->colors, colorname, &held) == KERNEL_ERR_NONE && held)
        setNamedDefault(x, name, reinterpret_cast<double *>(held));
    return 0;
}

KIV_END_C
