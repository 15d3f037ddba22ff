// Preferences: attributes of the kiv object's class. Modules define theirs
// while their classes are set up; everything else reads and writes them by
// name through the kiv object.
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/options.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "core/app/preferences_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jpatcher.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/project.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timer.h"
#include "kiv/workers.h"
#include "kiv/translation.h"


using kiv::objsys::as_method;

namespace {

// Symbols are interned, so equal names give the same pointer. That is what lets the code below
// compare symbols with == rather than by their text.
symbol *S(const char *name) { return gensym(name); }

// Null as long as nothing is bound to the symbol "kiv", so callers test the result before using
// it.
t_object *kivObject() { return S("kiv")->thing; }

// Both translators take the source text as their key. Labels and categories go through the string
// form, and the texts of an enum through the symbol form.
const char *tr(const char *text) { return str_tr(text); }
symbol *symTr(const char *text) { return gensym_tr(text); }

// A label of several words must stay one symbol when parsed.
std::string quoted(const char *text)
{
    return mayquote(text);
}

// ---- options ----

struct OptionBinding {
    // The variable that holds the option's value, owned by whoever defined the option. It is
    // written and read for as long as the attribute is used, so it must have static lifetime.
    char *byte = nullptr;
    // Called after the byte has been stored, with the new value widened to int; null when nobody
    // needs telling.
    preferences_notifier notify = nullptr;
};

// Accessors receive only the attribute object, so its address is the key that leads back to the
// byte and the notifier. The map is a function-local static, built on first use, so it is ready
// even when a module defines an option early.
std::map<t_object *, OptionBinding> &options()
{
    static std::map<t_object *, OptionBinding> m;
    return m;
}

// Stores the first atom in the bound byte and then notifies, in that order, so a notifier that
// reads the variable itself already sees the new value. An empty list or an attribute without a
// binding changes nothing and still reports success.
t_atom_long option_set(void *, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_NONE;
    auto it = options().find(attr);
    if (it == options().end())
        return KERNEL_ERR_NONE;
    // Keeps only the low eight bits, read as signed: 1 stays 1, 300 becomes 44 and 255 becomes -1.
    // The notifier gets this narrowed number, not the one that was sent.
    signed char v = static_cast<signed char>(atom_getlong(av));
    // A byte may be a flag that another thread reads (overdrive).
    if (it->second.byte)
        __atomic_store_n(it->second.byte, static_cast<char>(v), __ATOMIC_RELAXED);
    if (it->second.notify)
        it->second.notify(attr, int(v));
    return KERNEL_ERR_NONE;
}

// Counterpart of option_set: looks the attribute up and answers one long atom, which is 0 when
// there is no binding or no byte.
t_atom_long option_get(void *, t_object *attr, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    // The assignment inside the condition is intended: any nonzero error from the allocation is
    // passed on before *av is touched.
    if (kernel_err e = atom_alloc(ac, av, nullptr))
        return e;
    *ac = 1;
    auto it = options().find(attr);
    // Relaxed order makes the read of this one byte atomic but orders nothing else. Code that
    // needs other data to be visible along with the flag must synchronise it separately.
    atom_setlong(*av, it != options().end() && it->second.byte ? t_atom_long(__atomic_load_n(it->second.byte, __ATOMIC_RELAXED)) : 0);
    return KERNEL_ERR_NONE;
}

// Attaches a "pointer" attribute-attribute holding one object atom.
void addPointer(t_class *c, const char *attrname, const char *name, void *p)
{
    // The address travels inside an object atom, although it may point to a plain char or to a
    // function. Readers must know from the attribute's name what it really is and must not treat
    // it as an object. If the attribute cannot be made, nothing is attached.
    t_atom a;
    atom_setobj(&a, p);
    if (t_object *pa = attribute_new_atoms(name, S("pointer"), 0, 1, &a))
        class_attr_addattr(c, S(attrname), pa);
}

void addCommon(t_class *c, const char *name, const char *label, const char *category, long flags)
{
    // Translate first and quote second, because a translation may contain spaces that the source
    // text lacks. A null category or label simply leaves that attribute out.
    if (category)
        class_attr_addattr_parse(c, name, "category", S("symbol"), 0, quoted(tr(category)).c_str());
    if (label)
        class_attr_addattr_parse(c, name, "label", S("symbol"), 0, quoted(tr(label)).c_str());
}

// Saving is the default and has to be switched off, while hiding has to be switched on. Flags of 0
// therefore give a visible, saved preference, and PREFERENCES_FLAG_INVISIBLE alone gives a hidden
// one that is still saved.
void addFlags(t_class *c, const char *name, long flags)
{
    if (flags & PREFERENCES_FLAG_INVISIBLE)
        class_attr_addattr_parse(c, name, "invisible", S("long"), 0, "1");
    if (!(flags & PREFERENCES_FLAG_NOSAVE))
        class_attr_addattr_parse(c, name, "save", S("long"), 0, "1");
}

// Makes a char attribute shown as an on/off switch and ties it to a byte. With always set, the
// lookup is skipped and a new attribute is made, which suits a class still being set up; otherwise
// an attribute of that name already on the class is reused.
t_object *defineOption(t_class *c, bool always, const char *name, const char *label, const char *category,
                       char *ptr, method notify, long flags)
{
    if (!c || !name)
        return nullptr;
    t_object *attr = always ? nullptr : static_cast<t_object *>(class_attr_get(c, S(name)));
    if (!attr) {
        // The accessors are installed only when there is a byte behind them, since option_get and
        // option_set work through the binding.
        attr = attribute_new(name, S("char"), 0, ptr ? as_method(option_get) : nullptr,
                             ptr ? as_method(option_set) : nullptr);
        if (!attr || class_addattr(c, attr) != KERNEL_ERR_NONE)
            return nullptr;
        // Must come before applyPending: if a pending value is set through option_set, the byte is
        // found only once the binding is in the map.
        options()[attr] = OptionBinding{ptr, reinterpret_cast<preferences_notifier>(notify)};
        // Pending values belong to the kiv class, so options on other classes skip this step.
        if (c == g_kiv_class)
            kiv::prefs::applyPending(S(name));
    }
    addCommon(c, name, label, category, flags);
    class_attr_addattr_parse(c, name, "style", S("symbol"), 0, "onoff");
    if (ptr)
        addPointer(c, name, "optionpointer", ptr);
    if (notify)
        addPointer(c, name, "notifier", reinterpret_cast<void *>(notify));
    addFlags(c, name, flags);
    return attr;
}

// ---- the kernel's own preferences ----

bool s_applyingDefaults = false;

float s_defaultFontsize = 0;
// Null until first set; the getters then answer the empty symbol, so readers get a valid symbol in
// either case.
symbol *s_systemFontname = nullptr;
symbol *s_twobytesourcemode = nullptr;

struct OptionRow {
    const char *name;
    const char *label;
    const char *category;
    // Starting value, copied once into the byte that backs the option.
    char initial;
    long flags;
    // Adds the "basic" attribute to the preference when it is defined in preferences_kivclass.
    bool basic;
};

// The bytes of the option rows, indexed like kOptions (overdrive lives in
// the kiv object's module).
constexpr OptionRow kOptions[] = {
    {"autofixwidth", "Auto Fix Width", "Font", 1, 0, false},
    {"segpatchcords", "Segmented Patch Cords", "Patching", 0, 0, false},
    {"assistance", "Assistance Bubbles", "Assistance", 1, 0, false},
    {"layoutbubbles", "Layout Bubbles", "Assistance", 1, 0, false},
    {"kivatstartup", "Kiv Window at Startup", "Windows", 1, PREFERENCES_FLAG_INVISIBLE, false},
    {"filebrowseratstartup", "File Browser at Startup", "Browser", 0, PREFERENCES_FLAG_INVISIBLE, false},
    {"helpinlockedpatchers", "Help In Locked Patchers", "Assistance", 0, 0, false},
    {"savedialogshowsfilelocation", "Save Dialog Shows File Location", "Interface", 0, 0, false},
    {"autocompletion", "Object Box Autocompletion", "Patching", 1, 0, false},
    {"autoboxedit_patching", "Typing Automatically Edits Selected Box (patching mode)", "Patching", 0, 0, true},
    {"autoboxedit_presentation", "Typing Automatically Edits Selected Box (presentation mode)", "Patching", 0, 0,
     false},
    {"selecttextonclick_patching", "Edit Box on Click (patching mode)", "Patching", 0, 0, false},
    {"selecttextonclick_presentation", "Edit Box on Click (presentation mode)", "Patching", 0, 0, false},
    {"probeenable", "Probing", "Debugging", 0, 0, false},
    {"gridsnapdefault", "Snap to Grid (default for new patchers)", "Patching", 0, 0, false},
    {"gridshowdefault", "Show Grid (default for new patchers)", "Patching", 0, 0, false},
    {"snaptoobjectsdefault", "Snap to Objects (default for new patchers)", "Patching", 1, 0, false},
    {"disableschedstop", "Disable Scheduler Stopping", "Debugging", 0, 0, false},
    {"showwelcome", "Show Welcome Screen", "Interface", 1, 0, false},
    {"bigwheel", "Large Circular Menu", "Interface", 0, 0, false},
    {"buttonfirst", "Show Circular Menu After Click", "Interface", 0, 0, false},
    {"checkencoding", "Attempt Text Encoding Conversion", "Font", 1, 0, false},
    {"fixwidthonfontchange", "Fix Width on Font Change", "Font", 1, 0, false},
};
// Derived from the table, so a new row gets its own byte in optionBytes and is picked up by the
// loop in preferences_kivclass without further edits.
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);

// Hands out the array that backs the rows. It is static because the addresses of its elements are
// kept in the option bindings and in the "optionpointer" attributes.
char *optionBytes()
{
    static char bytes[kOptionCount] = {};
    static bool set = false;
    // The initial values are copied on the first call only; doing it again would throw away
    // settings changed since.
    if (!set) {
        for (size_t i = 0; i < kOptionCount; ++i)
            bytes[i] = kOptions[i].initial;
        set = true;
    }
    return bytes;
}

// One atom for a getter, in the caller's vector when it has room.
t_atom *oneAtom(long *ac, t_atom **av)
{
    // Missing arguments and a failed allocation both give null, which the getters turn into one
    // generic error.
    if (!ac || !av || atom_alloc(ac, av, nullptr))
        return nullptr;
    *ac = 1;
    return *av;
}

// The expression fills the atom named a. A braced block may be passed as well, but a comma outside
// parentheses would split the macro argument even inside braces, so declare variables one to a
// statement. The same holds for SETTER, whose body reads av.
#define GETTER(fn, expr)                                                                                            \
    t_atom_long fn(void *, void *, long *ac, t_atom **av)                                                           \
    {                                                                                                               \
        t_atom *a = oneAtom(ac, av);                                                                                \
        if (!a)                                                                                                     \
            return KERNEL_ERR_GENERIC;                                                                              \
        expr;                                                                                                       \
        return KERNEL_ERR_NONE;                                                                                     \
    }

// Setters do nothing given no value.
#define SETTER(fn, body)                                                                                            \
    t_atom_long fn(void *, void *, long ac, t_atom *av)                                                             \
    {                                                                                                               \
        if (ac < 1 || !av)                                                                                          \
            return KERNEL_ERR_NONE;                                                                                 \
        body;                                                                                                       \
        return KERNEL_ERR_NONE;                                                                                     \
    }

GETTER(fontsize_get, atom_setfloat(a, s_defaultFontsize))
SETTER(fontsize_set, s_defaultFontsize = static_cast<float>(atom_getfloat(av)))

// The GUI's typeface and the window refresh are not part of this build:
// the name is kept for every reader.
GETTER(systemfont_get, atom_setsym(a, s_systemFontname ? s_systemFontname : S("")))
SETTER(systemfont_set, s_systemFontname = atom_getsym(av))

GETTER(twobyte_get, atom_setsym(a, s_twobytesourcemode ? s_twobytesourcemode : S("")))
SETTER(twobyte_set, s_twobytesourcemode = atom_getsym(av))

GETTER(fixwidthratio_get, atom_setfloat(a, g_kiv_fixwidthratio))
SETTER(fixwidthratio_set, g_kiv_fixwidthratio = atom_getfloat(av))

t_atom_long gridsize_get(void *, void *, long *ac, t_atom **av)
{
    // Unlike the getters made by the macro, this one answers two atoms, x then y, and so cannot
    // use oneAtom.
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    // A vector with room for two or more is filled in place. When *ac is 0 or 1, or there is no
    // vector, *av is pointed at a new pair, which the caller releases with sysmem_freeptr.
    if (*ac < 2 || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 2;
    double x = 0, y = 0;
    jpatcher_getdefaultgridsize(&x, &y);
    atom_setfloat(*av, x);
    atom_setfloat(*av + 1, y);
    return KERNEL_ERR_NONE;
}

// Acts only given two values; a value of 1 or less leaves its axis alone.
t_atom_long gridsize_set(void *, void *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return KERNEL_ERR_NONE;
    // Both axes are set in one call, so the current size is read first to fill in for a refused
    // value. With a current size of 15 by 15, an input of 1 and 20 gives 15 by 20.
    double x = 0, y = 0;
    jpatcher_getdefaultgridsize(&x, &y);
    double nx = atom_getfloat(av), ny = atom_getfloat(av + 1);
    jpatcher_setdefaultgridsize(nx > 1 ? nx : x, ny > 1 ? ny : y);
    return KERNEL_ERR_NONE;
}

// The flush interval in ms; the redraw queue takes only positive ones.
GETTER(refreshrate_get, atom_setfloat(a, sysqelem_setflushinterval(0)))
SETTER(refreshrate_set, {
    double ms = atom_getfloat(av);
    if (ms > 0)
        sysqelem_setflushinterval(ms);
})

// The same range the kiv object's "interval" message accepts.
GETTER(interval_get, atom_setfloat(a, systimer_getinterval()))
SETTER(interval_set, {
    double ms = atom_getfloat(av);
    systimer_setinterval(ms < 1 ? 1.0 : ms > 20 ? 20.0 : ms);
})

GETTER(slop_get, atom_setfloat(a, sched_setslop(nullptr, -1)))
SETTER(slop_set, {
    double ms = atom_getfloat(av);
    sched_setslop(nullptr, ms < 1 ? 1.0 : ms);
})

t_atom_long clampPositive(t_atom *av)
{
    // The throttle getters below pass -1 to read a value without changing it, so a setter must
    // never let a negative number through. Here 0 and -5 both become 1, while 10 stays 10.
    t_atom_long n = atom_getlong(av);
    return n < 1 ? 1 : n;
}

// The poll and queue throttles are read from the return value of their setter functions. The
// redraw queue reports its old value through a pointer instead, which is why its getter needs a
// body of its own.
GETTER(pollthrottle_get, atom_setlong(a, sched_setpollthrottle(-1, nullptr)))
SETTER(pollthrottle_set, sched_setpollthrottle(long(clampPositive(av)), nullptr))
GETTER(queuethrottle_get, atom_setlong(a, sched_setqueuethrottle(-1, nullptr)))
SETTER(queuethrottle_set, sched_setqueuethrottle(long(clampPositive(av)), nullptr))
GETTER(sysqelemthrottle_get, {
    long old = 0;
    sysqelem_setthrottle(-1, &old);
    atom_setlong(a, old);
})
SETTER(sysqelemthrottle_set, sysqelem_setthrottle(long(clampPositive(av)), nullptr))

// The default folders of projects and of device projects live with the
// projects; the preferences read and set their path names.
t_atom_long defaultfolder_get(long device, long *ac, t_atom **av)
{
    // The device argument is handed on to the project functions: 0 for the projects folder, 1 for
    // the device projects folder.
    t_atom *a = oneAtom(ac, av);
    if (!a)
        return KERNEL_ERR_GENERIC;
    // Starting empty means the buffer is a terminated string even if the call below writes
    // nothing; the answer is then the empty symbol.
    char buf[MAX_PATH_CHARS] = "";
    project_getdefaultpotentialpath(buf, device);
    atom_setsym(a, S(buf));
    return KERNEL_ERR_NONE;
}
// Takes a symbol only. A number or an empty list is ignored with success, so the present folder
// stays as it is.
t_atom_long defaultfolder_set(long device, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KERNEL_ERR_NONE;
    char buf[MAX_PATH_CHARS] = "";
    // The length of a symbol's name has no fixed limit, so the copy is bounded: a name of
    // MAX_PATH_CHARS characters or more is cut, and the result is still terminated.
    std::snprintf(buf, sizeof buf, "%s", atom_getsym(av)->name);
    project_setdefaultpotentialpath(buf, device);
    return KERNEL_ERR_NONE;
}
// An accessor's signature has no place for the device number, so each folder gets a thin pair that
// supplies it.
t_atom_long projectsfolder_get(void *, void *, long *ac, t_atom **av) { return defaultfolder_get(0, ac, av); }
t_atom_long projectsfolder_set(void *, void *, long ac, t_atom *av) { return defaultfolder_set(0, ac, av); }
t_atom_long devicesfolder_get(void *, void *, long *ac, t_atom **av) { return defaultfolder_get(1, ac, av); }
t_atom_long devicesfolder_set(void *, void *, long ac, t_atom *av) { return defaultfolder_set(1, ac, av); }

// Forwarders to the kiv object's own attributes: the preference "setX"
// reads and writes the attribute "X".
symbol *forwardTarget(void *attr)
{
    // The target comes from the attribute's own name, so one pair of accessors serves many
    // preferences: "setmixerlatency" leads to "mixerlatency". A name without the "set" prefix
    // gives null, and the callers then do nothing.
    auto *name = static_cast<symbol *>(object_method(attr, S("getname")));
    if (!name || std::strncmp(name->name, "set", 3) != 0)
        return nullptr;
    return S(name->name + 3);
}

// Reads the target from the kiv object and answers its first atom with the type it has there, so a
// float latency stays a float.
t_atom_long forward_get(void *, void *attr, long *ac, t_atom **av)
{
    t_object *kiv = kivObject();
    symbol *target = forwardTarget(attr);
    t_atom *a = oneAtom(ac, av);
    if (!a)
        return KERNEL_ERR_GENERIC;
    // Written before anything can go wrong: with no kiv object, no target or a failed read, the
    // getter reports success and must still leave a valid atom, here 0.
    atom_setlong(a, 0);
    if (!kiv || !target)
        return KERNEL_ERR_NONE;
    long n = 0;
    t_atom *v = nullptr;
    if (object_attr_getvalueof(kiv, target, &n, &v) == KERNEL_ERR_NONE && n > 0 && v)
        *a = v[0];
    // The vector was allocated for this call because n and v went in empty. It is released even
    // when the read failed or gave no atoms, and only after the first atom has been copied out.
    if (v)
        sysmem_freeptr(v);
    // Saved as it would be restored: the setter below lifts intervals under 1.
    if (target == S("eventinterval") && atom_getlong(a) < 1)
        atom_setlong(a, 1);
    return KERNEL_ERR_NONE;
}

// Passes on the first atom only; further ones are dropped. The result of setting the target is not
// reported, so callers see success even if the kiv object refuses the value.
t_atom_long forward_set(void *, void *attr, long ac, t_atom *av)
{
    t_object *kiv = kivObject();
    symbol *target = forwardTarget(attr);
    if (ac < 1 || !av || !kiv || !target)
        return KERNEL_ERR_NONE;
    // Works on a copy, because the interval may be raised below and the caller's atom must not
    // change.
    t_atom v = av[0];
    // The kiv object's "seteventinterval" accepts only positive intervals.
    if (target == S("eventinterval") && atom_getlong(&v) < 1)
        atom_setlong(&v, 1);
    object_attr_setvalueof(kiv, target, 1, &v);
    return KERNEL_ERR_NONE;
}

// Runs from option_set once g_kiv_wantpreempt holds the new value, and passes that value on to the
// kernel.
void overdrive_notify(t_object *, int value) { kiv_overdrive(value); }

// One preference that is not a plain on/off byte. A null style adds no "style" attribute, and null
// accessors mean the attribute is made without functions of its own.
struct ValueRow {
    const char *name;
    const char *type;
    const char *label;
    const char *category;
    const char *style;
    method get;
    method set;
    bool basic;
};

#define M(f) kiv::objsys::answering_method<&f>()
const ValueRow kValues[] = {
    {"nativetextrendering", "char", "Native Text Rendering", "Font", "onoff", nullptr, nullptr, false},
    {"maxcharheightforsubpixelantialiasing", "float32", "Max Font Size for Native Subpixel Antialiasing", "Font",
     nullptr, nullptr, nullptr, false},
    {"gridsizedefault", "float64", "Grid Size (default for new patchers)", "Patching", nullptr, M(gridsize_get),
     M(gridsize_set), false},
    {"fixwidthratio", "float64", "Fix Width Ratio", "Patching", nullptr, M(fixwidthratio_get), M(fixwidthratio_set),
     false},
    {"refreshrate", "float64", "Refresh Rate (ms)", "Scheduler", nullptr, M(refreshrate_get), M(refreshrate_set),
     false},
};
// Separate from kValues because "enablerefresh", which is bound to a byte, is defined between the
// two tables. Every row that uses forward_get and forward_set must have a name starting with
// "set", or the forwarders find no target.
const ValueRow kScheduler[] = {
    {"setinterval", "float64", "Scheduler Interval (ms)", "Scheduler", nullptr, M(interval_get), M(interval_set),
     true},
    {"seteventinterval", "long", "Event Interval (ms)", "Scheduler", nullptr, M(forward_get), M(forward_set), false},
    {"setslop", "float64", "Scheduler Slop (ms)", "Scheduler", nullptr, M(slop_get), M(slop_set), false},
    {"setpollthrottle", "long", "Poll Throttle", "Scheduler", nullptr, M(pollthrottle_get), M(pollthrottle_set),
     false},
    {"setqueuethrottle", "long", "Queue Throttle", "Scheduler", nullptr, M(queuethrottle_get), M(queuethrottle_set),
     false},
    {"setsysqelemthrottle", "long", "Redraw Queue Throttle", "Scheduler", nullptr, M(sysqelemthrottle_get),
     M(sysqelemthrottle_set), false},
    {"setmixergbitmode", "long", "Enable Mixer Crossfade (Adds Latency)", "Mixer", "enumindex", M(forward_get),
     M(forward_set), true},
    {"setmixerlatency", "float64", "Mixer Crossfade Latency", "Mixer", nullptr, M(forward_get), M(forward_set),
     false},
    {"setmixerramptime", "float64", "Mixer Crossfade Ramp Time", "Mixer", nullptr, M(forward_get), M(forward_set),
     false},
    {"setmixerparallel", "long", "Enable Mixer Parallel Processing", "Mixer", "onoff", M(forward_get),
     M(forward_set), true},
    {"setusedynamicdocs", "long", "Use New Documentation Rendering", "Interface", "onoff", M(forward_get),
     M(forward_set), false},
    {"setopenkivzip", "long", "Open Projects Extracted From .kivzip Files", "Interface", "onoff", M(forward_get),
     M(forward_set), false},
    {"defaultprojectsfolder", "symbol", "Default Folder for Projects", "Interface", "filefolder",
     M(projectsfolder_get), M(projectsfolder_set), false},
    {"defaulthostdevicesfolder", "symbol", "Default Folder for Kiv Host Device Projects", "Interface", "filefolder",
     M(devicesfolder_get), M(devicesfolder_set), false},
    {"setscrollbarmode", "long", "Show Scroll Bars", "Interface", "enumindex", M(forward_get), M(forward_set), true},
    {"setresolvealias", "long", "Resolve Search Path Aliases", "Interface", "onoff", M(forward_get), M(forward_set),
     false},
};
#undef M

void defineRow(t_class *c, const ValueRow &r)
{
    // Style comes before category in this call but after it in the row, so take care when changing
    // either. The final 0 makes each row visible and saved.
    preferences_class_define(c, r.name, r.type, r.label, r.style, r.category, 0, r.get, r.set, 0);
    if (r.basic)
        class_attr_addattr_parse(c, r.name, "basic", S("long"), 0, "1");
}

// Builds the choices as atoms instead of one string to be parsed, so a text with a space, such as
// "System Default", stays a single choice even after translation.
void addEnumSymbols(t_class *c, const char *name, std::initializer_list<const char *> texts)
{
    // Room for four texts, with no check in the loop. Enlarge the array before passing a longer
    // list; the present callers pass three.
    t_atom av[4];
    long n = 0;
    for (const char *t : texts)
        atom_setsym(&av[n++], symTr(t));
    class_attr_addattr_atoms(c, name, "enumvals", S("atom"), 0, n, av);
}

} // namespace

namespace kiv::prefs {
// Shared by both ways of defining a valued preference. On the kiv class it first looks for an
// attribute of that name and takes it over; for a class still being set up it makes a new one.
// Null comes back when the class or name is missing or the attribute cannot be added.
t_object *defineOn(t_class *c, bool onKivClass, const char *name, const char *type, const char *label,
                   const char *style, const char *category, long attrflags, method get, method set, long flags)
{
    if (!c || !name)
        return nullptr;
    t_object *attr = onKivClass ? static_cast<t_object *>(class_attr_get(c, S(name))) : nullptr;
    bool isNew = !attr;
    if (isNew) {
        // Type and attribute flags count only here. An attribute found by the lookup keeps those
        // it was made with. A null type becomes "atom".
        attr = attribute_new(name, S(type ? type : "atom"), attrflags, get, set);
        if (!attr || class_addattr(c, attr) != KERNEL_ERR_NONE)
            return nullptr;
    }
    addCommon(c, name, label, category, flags);
    // An empty style string is passed on for the kiv class, where an attribute may already carry a
    // style, but is skipped for other classes.
    if (style && (onKivClass || *style))
        class_attr_addattr_parse(c, name, "style", S("symbol"), 0, style);
    addFlags(c, name, flags);
    // A new attribute already has its accessors from attribute_new, so all that remains is to
    // apply a value waiting for it. The steps after this block concern only an attribute that
    // existed before.
    if (isNew) {
        if (c == g_kiv_class)
            kiv::prefs::applyPending(S(name));
        return attr;
    }
    // Made while the file was restored: the stored value reaches the
    // module once, then the module's accessors take over.
    if (set) {
        t_object *kiv = kivObject();
        long ac = 0;
        t_atom *av = nullptr;
        // The value is read before either accessor is replaced: with the module's getter already
        // in place, the read would ask the module and not return what was stored. The module's
        // setter is then called directly, with the kiv object and the attribute, as it would be
        // for an ordinary set.
        if (kiv && object_attr_getvalueof(kiv, S(name), &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av)
            reinterpret_cast<t_atom_long (*)(void *, void *, long, t_atom *)>(set)(kiv, attr, ac, av);
        // Released whether or not the value was used; the setter has to copy whatever it wants to
        // keep.
        if (av)
            sysmem_freeptr(av);
        object_method(attr, S("setmethod"), S("set"), set);
    }
    // Done last, and on its own condition, so a module may replace only one of the two accessors.
    if (get)
        object_method(attr, S("setmethod"), S("get"), get);
    return attr;
}

// True only while preferences_defaults is running, so a setter can tell a default from a value set
// in any other way.
bool applyingDefaults() { return s_applyingDefaults; }
} // namespace kiv::prefs

extern "C" {

// For modules that add to the kiv class. If the name is already there, the module's accessors take
// it over and its setter receives the stored value. Returns null while g_kiv_class is not set.
t_object *preferences_define(const char *name, const char *type, const char *label, const char *style,
                             const char *category, long attrflags, method get, method set, long flags)
{
    return kiv::prefs::defineOn(g_kiv_class, true, name, type, label, style, category, attrflags, get, set, flags);
}

// The notifier is cast to preferences_notifier and called as such, so it must really take the
// attribute object and an int.
t_object *preferences_defineoption(const char *name, const char *label, const char *category, char *ptr,
                                   method notify, long flags)
{
    return defineOption(g_kiv_class, false, name, label, category, ptr, notify, flags);
}

// Makes a new attribute without looking for an existing one, so the caller must make sure the name
// is not yet in use on the class.
t_object *preferences_class_define(t_class *c, const char *name, const char *type, const char *label,
                                   const char *style, const char *category, long, method get, method set,
                                   long flags)
{
    return kiv::prefs::defineOn(c, false, name, type, label, style, category, flags, get, set, flags);
}

// Like preferences_class_define, this does not look for an existing attribute; the name must be
// new to the class.
t_object *preferences_class_defineoption(t_class *c, const char *name, const char *label, const char *category,
                                         char *ptr, method notify, long flags)
{
    return defineOption(c, true, name, label, category, ptr, notify, flags);
}

t_class *preferences_class(void) { return g_kiv_class; }

void preferences_kivclass(t_class *c)
{
    // The first preference defined below doubles as the mark that this has run. The definitions do
    // not check for existing names, so a second pass without this test would add everything again.
    if (!c || class_attr_get(c, S("default_fontname")))
        return;
    preferences_class_define(c, "default_fontname", "symbol", "Default Font", "font", "Font", 0, nullptr, nullptr,
                             0);
    class_attr_addattr_parse(c, "default_fontname", "basic", S("long"), 0, "1");
    preferences_class_define(c, "default_fontsize", "float32", "Default Font Size", "enum", "Font", 0,
                             as_method(fontsize_get), as_method(fontsize_set), 0);
    class_attr_addattr_parse(c, "default_fontsize", "enumvals", S("atom"), 0, "8 9 10 11 12 13 14 16 18 20 24 30 36 48 64 72");
    class_attr_addattr_parse(c, "default_fontsize", "basic", S("long"), 0, "1");
    preferences_class_define(c, "system_fontname", "symbol", "System Font", "font", "Font", 0,
                             as_method(systemfont_get), as_method(systemfont_set), 0);
    class_attr_addattr_parse(c, "system_fontname", "nofontpanel", S("long"), 0, "1");
    preferences_class_define(c, "export_dpi", "long", "Export Image Resolution (DPI)", "enum", "Interface", 0,
                             nullptr, nullptr, 0);
    class_attr_addattr_parse(c, "export_dpi", "enumvals", S("atom"), 0, "72 96 150 300");
    preferences_class_define(c, "twobytesourcemode", "symbol", "Two Byte Comment Import Encoding", "enum", "Font",
                             0, as_method(twobyte_get), as_method(twobyte_set), 0);
    // Parsed at the spaces into three choices; the first one, "Autodetect", is also what
    // preferences_defaults sets, so keep the two spellings alike.
    class_attr_addattr_parse(c, "twobytesourcemode", "enumvals", S("atom"), 0, "Autodetect Shift-JIS Macroman");

    // Bound to the kernel's own variable and not to a slot of optionBytes. The notifier is needed
    // because storing the byte does not by itself call kiv_overdrive.
    preferences_class_defineoption(c, "overdrive", "Overdrive", "Scheduler", &g_kiv_wantpreempt,
                                   as_method(overdrive_notify), 0);
    char *bytes = optionBytes();
    for (size_t i = 0; i < kOptionCount; ++i) {
        const OptionRow &o = kOptions[i];
        // These preferences are the option variables the kiv object's
        // messages set, so both ways reach one byte.
        char *byte = &bytes[i];
        // A row named here is backed by the listed variable in place of its array slot, and the
        // variable takes the row's initial value. The match is by text, so renaming a row in
        // kOptions without renaming it here would silently move the option to its array slot.
        for (auto [name, var] : {std::pair{"autoboxedit_patching", &g_kiv_autoboxedit_patching},
                                 std::pair{"autoboxedit_presentation", &g_kiv_autoboxedit_presentation},
                                 std::pair{"selecttextonclick_patching", &g_kiv_selecttextonclick_patching},
                                 std::pair{"selecttextonclick_presentation", &g_kiv_selecttextonclick_presentation},
                                 std::pair{"savedialogshowsfilelocation", &g_kiv_setdlgtofilepath}})
            if (std::strcmp(o.name, name) == 0) {
                *var = static_cast<signed char>(o.initial);
                // The option accessors read and write a single byte through this pointer, so a
                // variable added to the list must be one byte wide.
                byte = reinterpret_cast<char *>(var);
            }
        // The console's shown flag: on at quit only when its window was open.
        if (std::strcmp(o.name, "kivatstartup") == 0) {
            g_kiv_startupwind = o.initial;
            byte = &g_kiv_startupwind;
        }
        // The initial value has to be in the byte before this call, which may apply a pending
        // value; written afterwards, it would overwrite the restored setting.
        preferences_class_defineoption(c, o.name, o.label, o.category, byte, nullptr, o.flags);
        if (o.basic)
            class_attr_addattr_parse(c, o.name, "basic", S("long"), 0, "1");
    }
    for (const ValueRow &r : kValues)
        defineRow(c, r);
    preferences_class_defineoption(c, "enablerefresh", "Enable Refresh", "Scheduler", &g_kiv_flush, nullptr, 0);
    for (const ValueRow &r : kScheduler)
        defineRow(c, r);
    // The attribute is a long with the style "enumindex", so the order of the texts matters and
    // not just their wording: Off is 0, On is 1 and Auto is 2.
    addEnumSymbols(c, "setmixergbitmode", {"Off", "On", "Auto"});
    addEnumSymbols(c, "setscrollbarmode", {"Dynamically", "Always", "System Default"});

    kiv::prefs::addInspectorMessages(c);
}

// Sets the five preferences by name through the kiv object, so that object must exist and the
// preferences must be defined. Otherwise each call returns an error, which is ignored here, and
// nothing changes.
void preferences_defaults(void)
{
    // Raised around the whole group and lowered at the end, so any code added here that sets a
    // default belongs between the two assignments.
    s_applyingDefaults = true;
    preferences_setsym("default_fontname", S("Arial"));
    preferences_setfloat("default_fontsize", 12.0f);
    preferences_setsym("system_fontname", S("Arial"));
    preferences_setlong("export_dpi", 72);
    preferences_setsym("twobytesourcemode", S("Autodetect"));
    s_applyingDefaults = false;
}

// ---- access by name ----

kernel_err preferences_getatoms(const char *name, long *ac, t_atom **av)
{
    t_object *kiv = kivObject();
    if (!kiv || !name || !ac || !av)
        return KERNEL_ERR_GENERIC;
    // With *ac at 0 and *av null on entry, the vector is allocated for the caller, who must
    // release it with sysmem_freeptr as firstAtom does.
    return object_attr_getvalueof(kiv, S(name), ac, av);
}

kernel_err preferences_setatoms(const char *name, long ac, t_atom *av)
{
    t_object *kiv = kivObject();
    // An unknown name is refused here with an error, so setting a preference never creates one.
    if (!kiv || !name || !object_attr_get(kiv, S(name)))
        return KERNEL_ERR_GENERIC;
    return object_attr_setvalueof(kiv, S(name), ac, av);
}

namespace {
// Common base of the typed getters. It writes to out only on success, so callers must test the
// result before reading their atom.
bool firstAtom(const char *name, t_atom *out)
{
    long ac = 0;
    t_atom *av = nullptr;
    bool ok = preferences_getatoms(name, &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av;
    if (ok)
        *out = av[0];
    // Runs on failure too, because a vector may have been allocated even when the read failed or
    // held no atoms. The atom was copied before this point.
    if (av)
        sysmem_freeptr(av);
    return ok;
}
} // namespace

// Answers 0 both for a stored 0 and for a preference that cannot be read; use preferences_getatoms
// to tell the two apart.
t_atom_long preferences_getlong(const char *name)
{
    t_atom a;
    return firstAtom(name, &a) ? atom_getlong(&a) : 0;
}

kernel_err preferences_setlong(const char *name, t_atom_long value)
{
    t_atom a;
    atom_setlong(&a, value);
    return preferences_setatoms(name, 1, &a);
}

float preferences_getfloat(const char *name)
{
    t_atom a;
    return firstAtom(name, &a) ? static_cast<float>(atom_getfloat(&a)) : 0.0f;
}

kernel_err preferences_setfloat(const char *name, float value)
{
    t_atom a;
    atom_setfloat(&a, value);
    return preferences_setatoms(name, 1, &a);
}

// Keeps the low eight bits: a stored 300 comes back as 44, and a stored -1 as the char with all
// bits set.
char preferences_getchar(const char *name) { return static_cast<char>(preferences_getlong(name) & 0xff); }

// Going through signed char makes the stored number the same on platforms where plain char is
// unsigned: a char with all bits set is stored as -1, not 255.
kernel_err preferences_setchar(const char *name, char value)
{
    return preferences_setlong(name, static_cast<signed char>(value));
}

// Answers null when the preference cannot be read or holds something other than a symbol, so
// callers must check before using the name.
symbol *preferences_getsym(const char *name)
{
    t_atom a;
    if (!firstAtom(name, &a) || a.a_type != A_SYM)
        return nullptr;
    return atom_getsym(&a);
}

kernel_err preferences_setsym(const char *name, symbol *value)
{
    t_atom a;
    // A null symbol is stored as the empty one, so the atom always holds a symbol that readers can
    // use.
    atom_setsym(&a, value ? value : S(""));
    return preferences_setatoms(name, 1, &a);
}

} // extern "C"
