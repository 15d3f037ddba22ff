// The bpatcher box: holds a patcher of its own, loaded from a file or
// embedded in the parent's document, whose inlets and outlets are the box's.
// This file makes the class and the box; loading and taking patchers are in
// bpatcher_load.cpp, mouse, menus and views in bpatcher_input.cpp.
#include <cstddef>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/bpatcher_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jgraphics.h"
#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;

namespace {

t_class *s_jbpatcher_class = nullptr;

symbol *S(const char *s) { return gensym(s); }

// ---- attribute accessors ----

// More than the box keeps is cut, with a warning naming how many stay.
t_atom_long argsSet(t_jbpatcher *x, t_object *, long ac, t_atom *av)
{
    if (ac < 0 || (ac > 0 && !av))
        return KERNEL_ERR_GENERIC;
    if (ac > JBPATCHER_MAXARGS) {
        object_warn(&x->b.b_ob, "args: only the first %d arguments are kept", JBPATCHER_MAXARGS);
        ac = JBPATCHER_MAXARGS;
    }
    if (ac > 0)
        std::memcpy(x->argv, av, sizeof(t_atom) * size_t(ac));
    x->argc = ac;
    return KERNEL_ERR_NONE;
}

t_atom_long noscrollGet(t_jbpatcher *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    atom_setlong(*av, x->lockeddragscroll ? 0 : 1);
    return KERNEL_ERR_NONE;
}

t_atom_long noscrollSet(t_jbpatcher *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    object_attr_setchar(x, S("lockeddragscroll"), atom_getlong(av) ? 0 : 1);
    return KERNEL_ERR_NONE;
}

t_atom_long patcherdictionaryGet(t_jbpatcher *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!x || !ac || !av || atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    t_dictionary *d = dictionary_new();
    if (d && x->haspatcher)
        object_method(x->b.object, S("appendtodictionary"), d);
    atom_setobj(*av, d);
    return KERNEL_ERR_NONE;
}

t_atom_long patcherdictionarySet(t_jbpatcher *x, t_object *, long ac, t_atom *av)
{
    if (ac != 1 || !av || atom_gettype(av) != A_OBJ)
        return KERNEL_ERR_GENERIC;
    auto *d = static_cast<t_object *>(atom_getobj(av));
    if (!d || object_classname(d) != S("dictionary"))
        return KERNEL_ERR_GENERIC;
    kiv::bpatcher::fromdictionary(x, reinterpret_cast<t_dictionary *>(d));
    return KERNEL_ERR_NONE;
}

t_atom_long embedSet(t_jbpatcher *x, t_object *, long ac, t_atom *av)
{
    kiv::bpatcher::setembed(x, ac > 0 && av && atom_getlong(av) != 0);
    return KERNEL_ERR_NONE;
}

// ---- messages ----

void jbpatcher_jsave(t_jbpatcher *x, t_dictionary *d)
{
    if (x->embed && x->haspatcher && d)
        object_method(x->b.object, S("appendtodictionary"), d);
}

void jbpatcher_replace(t_jbpatcher *x, symbol *name) { jbpatcher_doreplace(&x->b.b_ob, name, 0); }

void jbpatcher_setpatcherM(t_jbpatcher *x, t_object *obj) { jbpatcher_setpatcher(&x->b.b_ob, obj); }

void jbpatcher_popM(t_jbpatcher *x, long n) { jbpatcher_pop(&x->b.b_ob, n); }

void jbpatcher_pupdateM(t_jbpatcher *x, t_object *box, t_object *patcher)
{
    jbpatcher_pupdate(&x->b.b_ob, box, patcher);
}

const char *jbpatcher_name(t_jbpatcher *x) { return x->name ? x->name->name : "bpatcher"; }

void jbpatcher_paint(t_jbpatcher *, t_object *) {}

t_object *jbpatcher_dragtarget(t_jbpatcher *x, long flag) { return flag ? x->b.object : &x->b.b_ob; }

void jbpatcher_getfilesquery(t_jbpatcher *, t_linklist **out)
{
    if (!out)
        return;
    *out = linklist_new();
    if (!*out)
        return;
    linklist_flags(*out, OBJ_FLAG_REF);
    linklist_append(*out, S("bpatchers"));
    linklist_append(*out, S("replace"));
}

void jbpatcher_updatepath(t_jbpatcher *x)
{
    if (!x->fileflag || !kiv::bpatcher::hasName(x))
        return;
    char name[MAX_PATH_CHARS];
    if (std::strlen(x->name->name) >= sizeof name)
        return;
    std::strcpy(name, x->name->name);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended_flags(name, &path, &type, nullptr, 0, 1) == 0 && path <= 0)
        x->path = path;
}

// ---- notifications ----

void allComponents(t_jbpatcher *x, void (*fn)(kiv::BPatcherComponent *))
{
    if (!x->components)
        return;
    t_atom_long n = linklist_getsize(x->components);
    for (t_atom_long i = 0; i < n; ++i)
        if (auto *c = static_cast<kiv::BPatcherComponent *>(linklist_getindex(x->components, i)))
            fn(c);
}

bool heldAllowsMod(t_jbpatcher *x)
{
    auto *p = x->haspatcher ? reinterpret_cast<t_jpatcher *>(x->b.object) : nullptr;
    return p && p->modificationallowed;
}

void ownAttributeChanged(t_jbpatcher *x, symbol *attr)
{
    if (attr == S("name")) {
        jbpatcher_doreplace(&x->b.b_ob, x->name, (x->embed || heldAllowsMod(x)) ? 1 : 0);
        allComponents(x, jbpatcher_updatecomponentborder);
        jbox_redraw(&x->b);
    } else if (attr == S("offset")) {
        allComponents(x, jbpatcher_updatecomponentoffset);
    } else if (attr == S("args")) {
        if (x->embed || heldAllowsMod(x))
            object_error_obtrusive(&x->b.b_ob, "%s", str_tr("args will be updated when patcher is reloaded"));
        else
            jbpatcher_doreplace(&x->b.b_ob, x->name, 0);
    } else if (attr == S("border") || attr == S("modulemode")) {
        allComponents(x, jbpatcher_updatecomponentborder);
        jbox_redraw(&x->b);
    } else if (attr == S("enablehscroll") || attr == S("enablevscroll")) {
        allComponents(x, jbpatcher_updatecomponentscrollbars);
    } else if (attr == S("bgcolor") || attr == S("bgmode")) {
        kiv::bpatcher::updatebgcolor(x);
    }
}

void jbpatcher_notify(t_jbpatcher *x, symbol *s, symbol *msg, void *sender, void *data)
{
    if (!x->ready)
        return;
    if (msg == S("attr_modified") && data) {
        auto *attr = static_cast<symbol *>(object_method(data, S("getname")));
        if (sender == x) {
            ownAttributeChanged(x, attr);
        } else if (sender && object_classname(sender) == S("patcherview")) {
            auto *view = static_cast<t_object *>(sender);
            if (jbpatcher_isparentview(x, view)) {
                if (attr == S("zoomfactor"))
                    jbpatcher_notifyzoom(x, view);
            } else if (attr == S("dirty")) {
                long dirty = x->haspatcher ? object_attr_getlong(x->b.object, S("dirty")) : 0;
                object_attr_setdisabled(x, S("args"), dirty ? 1 : 0);
                object_attr_setdisabled(x, S("name"), dirty ? 1 : 0);
            }
        }
    }
    jbox_notify(&x->b, s, msg, sender, data);
}

// ---- class ----

void aa(t_class *c, const char *attr, const char *which, const char *type, const char *value)
{
    class_attr_addattr_parse(c, attr, which, S(type), 0, value);
}

// Label and category pass through the translation lookup.
void describe(t_class *c, const char *attr, const char *category, const char *label)
{
    if (category)
        class_attr_addattr_parse(c, attr, "category", S("symbol"), 0, str_tr(category));
    if (label)
        class_attr_addattr_parse(c, attr, "label", S("symbol"), 0, str_tr(label));
}

void addChar(t_class *c, const char *name, size_t offset, method set = nullptr)
{
    class_addattr(c, attr_offset_new(name, S("char"), 0, nullptr, set, long(offset)));
    aa(c, name, "save", "long", "1");
}

void onoff(t_class *c, const char *name) { aa(c, name, "style", "symbol", "onoff"); }

void addAttributes(t_class *c)
{
    class_addattr(c, attr_offset_array_new("offset", S("float64"), 2, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_jbpatcher, offset))));
    aa(c, "offset", "default", "float64", "0. 0.");
    aa(c, "offset", "save", "long", "1");
    describe(c, "offset", "Appearance", "Offset");

    addChar(c, "border", offsetof(t_jbpatcher, border));
    aa(c, "border", "basic", "long", "1");
    aa(c, "border", "paint", "long", "1");
    onoff(c, "border");
    describe(c, "border", "Appearance", "Border");

    addChar(c, "modulemode", offsetof(t_jbpatcher, modulemode));
    aa(c, "modulemode", "paint", "long", "1");
    aa(c, "modulemode", "invisible", "long", "1");
    onoff(c, "modulemode");
    describe(c, "modulemode", "Behavior", "Module Mode");

    class_addattr(c, attr_offset_new("name", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_jbpatcher, name))));
    aa(c, "name", "default", "symbol", "<none>");
    aa(c, "name", "save", "long", "1");
    aa(c, "name", "order", "long", "1");
    aa(c, "name", "style", "symbol", "patcher");
    aa(c, "name", "basic", "long", "1");
    describe(c, "name", "Patcher", "Patcher File");

    class_addattr(c, attr_offset_array_new("args", S("atom"), JBPATCHER_MAXARGS, 0, nullptr, as_method(argsSet),
                                           long(offsetof(t_jbpatcher, argc)), long(offsetof(t_jbpatcher, argv))));
    aa(c, "args", "order", "long", "2");
    aa(c, "args", "save", "long", "1");
    aa(c, "args", "style", "symbol", "text_large");
    describe(c, "args", "Patcher", "Argument(s)");

    addChar(c, "embed", offsetof(t_jbpatcher, embed), as_method(embedSet));
    aa(c, "embed", "order", "long", "3");
    aa(c, "embed", "basic", "long", "1");
    onoff(c, "embed");
    describe(c, "embed", "Patcher", "Embed Patcher in Parent");

    class_addattr(c, attr_offset_array_new("bgcolor", S("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba),
                                           0, long(offsetof(t_jbpatcher, bgcolor))));
    aa(c, "bgcolor", "default", "float64", "1. 1. 1. 1.");
    aa(c, "bgcolor", "paint", "long", "1");
    aa(c, "bgcolor", "save", "long", "1");
    aa(c, "bgcolor", "style", "symbol", "rgba");
    describe(c, "bgcolor", "Color", "Background Color");

    addChar(c, "bgmode", offsetof(t_jbpatcher, bgmode));
    aa(c, "bgmode", "style", "symbol", "enumindex");
    {
        t_atom vals[3];
        atom_setsym(vals, gensym_tr("Transparent"));
        atom_setsym(vals + 1, gensym_tr("Patcher Background Color"));
        atom_setsym(vals + 2, gensym_tr("Override Background Color"));
        class_attr_addattr_atoms(c, "bgmode", "enumvals", S("atom"), 0, 3, vals);
    }
    describe(c, "bgmode", "Appearance", "Background Mode");

    const struct {
        const char *name, *label;
        size_t offset;
    } behaviour[] = {
        {"lockeddragscroll", "Enable Drag-Scrolling when Locked", offsetof(t_jbpatcher, lockeddragscroll)},
        {"clickthrough", "Click-through", offsetof(t_jbpatcher, clickthrough)},
        {"enablehscroll", "Enable Horizontal Scrollbar", offsetof(t_jbpatcher, enablehscroll)},
        {"enablevscroll", "Enable Vertical Scrollbar", offsetof(t_jbpatcher, enablevscroll)},
    };
    for (const auto &b : behaviour) {
        addChar(c, b.name, b.offset);
        onoff(c, b.name);
        describe(c, b.name, "Behavior", b.label);
    }

    class_addattr(c, attribute_new("noscroll", S("char"), 0, as_method(noscrollGet), as_method(noscrollSet)));
    aa(c, "noscroll", "invisible", "long", "1");
    class_addattr(c, attribute_new("patcherdictionary", S("object"), 0, as_method(patcherdictionaryGet),
                                   as_method(patcherdictionarySet)));
    aa(c, "patcherdictionary", "invisible", "long", "1");

    aa(c, "patching_rect", "default", "float64", "0. 0. 128. 128.");
}

void addMessages(t_class *c)
{
    class_addmethod(c, as_method(jbpatcher_stdargs), "stdargs", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::mousedrag), "mousedrag", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::mouseup), "mouseup", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::hittest), "hittest", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_popM), "pop", A_DEFLONG, 0);
    class_attr_addattr_parse(c, "pop", "undocumented", S("long"), 0, "1");
    class_addmethod(c, as_method(jbpatcher_jsave), "jsave", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_replace), "replace", A_SYM, 0);
    class_addmethod(c, as_method(jbpatcher_pupdateM), "pupdate", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_setpatcherM), "setpatcher", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_name), "pname", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::contextmenu), "contextmenu", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::freepatcherview), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::recreate_vis), "recreate_vis", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::recreate_invis), "recreate_invis", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::acceptsdrag_unlocked), "acceptsdrag_unlocked", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_dragtarget), "dragtarget", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::drag_replace), "drag_replace", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_updatepath), "updatepath", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_getfilesquery), "getfilesquery", A_CANT, 0);
    class_addmethod(c, as_method(kiv::bpatcher::editobject), "editobject", A_CANT, 0);
}

// The second word of a box text ("bpatcher foo.kivpat" names foo.kivpat).
symbol *secondWord(const char *text)
{
    if (!text)
        return nullptr;
    const char *p = std::strchr(text, ' ');
    if (!p)
        return nullptr;
    while (*p == ' ')
        ++p;
    size_t n = std::strcspn(p, " ");
    if (n == 0 || n >= MAX_PATH_CHARS)
        return nullptr;
    char word[MAX_PATH_CHARS];
    std::memcpy(word, p, n);
    word[n] = 0;
    return gensym(word);
}

} // namespace

t_jbpatcher *jbpatcher_cast(t_object *x)
{
    return x && s_jbpatcher_class && object_class(x) == s_jbpatcher_class ? reinterpret_cast<t_jbpatcher *>(x)
                                                                          : nullptr;
}

extern "C" {

void jbpatcher_initclass(void)
{
    if (s_jbpatcher_class)
        return;
    jbpatcher_holder_initclass();
    t_class *c = class_new("bpatcher", as_method(jbpatcher_new), as_method(jbpatcher_free), sizeof(t_jbpatcher),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_noinlet = 1;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    addAttributes(c);
    addMessages(c);
    module_initclass(c);
    class_register(S("box"), c);
    s_jbpatcher_class = c;
    gensym("#BP");
}

t_class *jbpatcher_class(void) { return s_jbpatcher_class; }

void *jbpatcher_new(symbol *, long argc, t_atom *argv)
{
    symbol *bp = S("#BP");
    t_object *d = object_dictionaryarg(argc, argv);
    t_object *parent = nullptr;
    if (!d || !s_jbpatcher_class ||
        dictionary_getobject(reinterpret_cast<t_dictionary *>(d), S("#P"), &parent) != KERNEL_ERR_NONE || !parent)
        return nullptr;
    auto *x = static_cast<t_jbpatcher *>(object_alloc(s_jbpatcher_class));
    if (!x)
        return nullptr;
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_jbox), 0, sizeof(t_jbpatcher) - sizeof(t_jbox));
    x->hoveredoutlet = -1;
    if (jbox_new(&x->b, 0x20046, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->components = linklist_new();
    if (x->components)
        linklist_flags(x->components, OBJ_FLAG_REF);
    if (t_jpatcher *p = kiv::bpatcher::patcherOf(x))
        x->path = short(p->pathid);
    x->name = S("<none>");
    x->bgcolor[0] = x->bgcolor[1] = x->bgcolor[2] = x->bgcolor[3] = 1.;
    const char *text = nullptr;
    symbol *fallback = nullptr;
    if (dictionary_getstring(reinterpret_cast<t_dictionary *>(d), S("boxtext"), &text) == KERNEL_ERR_NONE)
        fallback = secondWord(text);

    x->b.object = &x->b.b_ob;
    x->b.bogus = 1;
    x->haspatcher = 0;
    x->b.useimagebuffer = 0;

    x->ready = 0;
    attr_dictionary_process(x, d);
    if (x->name == S("<none>") && fallback)
        x->name = fallback;
    std::memcpy(x->patchercolor, x->bgcolor, sizeof x->patchercolor);
    x->ready = 1;

    t_object *sub = nullptr;
    if (dictionary_getdictionary(reinterpret_cast<t_dictionary *>(d), S("patcher"), &sub) == KERNEL_ERR_NONE && sub)
        kiv::bpatcher::fromdictionary(x, reinterpret_cast<t_dictionary *>(d));
    else if (kiv::bpatcher::hasName(x))
        jbpatcher_doreplace(&x->b.b_ob, x->name, 0);
    else if (x->embed && !x->haspatcher)
        kiv::bpatcher::newEmptyPatcher(x);

    jbpatcher_module_init(x);
    jbox_ready(&x->b);

    if (x->embed) {
        kiv::bpatcher::bindBP(x, bp);
        x->fileflag = 0;
    }
    return x;
}

void jbpatcher_free(t_object *ob)
{
    t_jbpatcher *x = jbpatcher_cast(ob);
    if (!x)
        return;
    jbpatcher_setpatcher(ob, nullptr);
    jbpatcher_module_free(x);
    kiv::bpatcher::unbindBP(x);
    jbox_free(&x->b);
    x->b.b_ob.o_inlet = nullptr;
    x->b.b_ob.o_outlet = nullptr;
    if (x->components) {
        linklist_chuck(x->components);
        x->components = nullptr;
    }
}

kernel_err jbpatcher_stdargs(t_dictionary *d, symbol *, long argc, t_atom *argv)
{
    if (!d || argc < 6 || !argv)
        return KERNEL_ERR_GENERIC;
    t_atom rect[4], offset[2];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(rect + i, double(atom_getlong(argv + i)));
    for (int i = 0; i < 2; ++i)
        atom_setfloat(offset + i, double(atom_getlong(argv + 4 + i)));
    dictionary_appendatoms(d, S("patching_rect"), 4, rect);
    dictionary_appendatoms(d, S("offset"), 2, offset);
    long rest = 6;
    if (argc > 6 && atom_gettype(argv + 6) == A_SYM) {
        dictionary_appendsym(d, S("name"), atom_getsym(argv + 6));
        rest = 7;
    }
    if (rest < argc && atom_gettype(argv + rest) == A_LONG) {
        t_atom_long flags = atom_getlong(argv + rest);
        dictionary_appendlong(d, S("border"), flags & 1 ? 1 : 0);
        dictionary_appendlong(d, S("embed"), flags & 2 ? 1 : 0);
        dictionary_appendlong(d, S("noscroll"), flags & 4 ? 1 : 0);
        ++rest;
    }
    if (rest < argc)
        dictionary_appendatoms(d, S("args"), argc - rest, argv + rest);
    return KERNEL_ERR_NONE;
}

t_object *jbpatcher_getpatcher(t_object *ob)
{
    t_jbpatcher *x = jbpatcher_cast(ob);
    return x && x->haspatcher ? x->b.object : nullptr;
}

} // extern "C"
