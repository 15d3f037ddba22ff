// Class factories (one per class namespace other than "box") and the
// box-making messages a patcher answers while older-format text is evaluated.
#include <cstring>
#include <unordered_map>
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/obex.h"
#include "kiv/objbox.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

using kiv::objsys::as_method;

namespace {

// The object a new-box message is sent to for one class namespace. Whatever selector arrives is
// taken as a class name and looked up in name_space, by fn when there is one and by
// object_new_typed otherwise. ob has to stay the first member, as factories travel as t_object
// pointers and are cast back.
struct t_classfactory {
    t_object ob;
    symbol *name_space;
    method fn;
};

struct t_patcherdomain_info {
    t_object ob;
    void *data;
    t_object *patcher;
    symbol *extension;
    t_fourcc filetype;
};

// Null until the class exists, so the pointer doubles as the "already made" flag of the init
// function.
t_class *s_factoryclass = nullptr;
t_class *s_domainclass = nullptr;
// Keyed by patcher; the records live for the process.
std::unordered_map<t_object *, t_object *> s_domains;

// The registry name under which jpatcher_getclassfactory files each factory, keyed by its class
// namespace.
symbol *factoryNamespace() { return sym<"jpatcher_classfactory">(); }

// Gives a usable namespace in each case: a null or empty name counts as "box". The patcher itself
// must not be null, as it is read straight away.
symbol *patcherNamespace(t_object *patcher)
{
    symbol *ns = reinterpret_cast<t_jpatcher *>(patcher)->classnamespace;
    return (ns && ns->name[0]) ? ns : sym<"box">();
}

} // namespace

extern "C" {

void jpatcher_classfactory_initclass(void)
{
    if (s_factoryclass)
        return;
    t_class *c = class_new("jpatcher_classfactory", as_method(jpatcher_classfactory_new), nullptr,
                           sizeof(t_classfactory), nullptr, A_CANT, 0);
    // On failure the static stays null, so the next call tries again.
    if (!c)
        return;
    // "anything" with A_GIMME takes whatever selector has no method of its own, which is how a
    // class name can be sent as a message.
    class_addmethod(c, as_method(jpatcher_classfactory_anything), "anything", A_GIMME, 0);
    class_register(sym<"nobox">(), c);
    s_factoryclass = c;
}

// A null fn is allowed and means that objects are made by object_new_typed. Returns null when the
// class or the object can't be made.
t_object *jpatcher_classfactory_new(t_symbol *name_space, method fn)
{
    jpatcher_classfactory_initclass();
    if (!s_factoryclass)
        return nullptr;
    auto *x = static_cast<t_classfactory *>(object_alloc(s_factoryclass));
    if (!x)
        return nullptr;
    x->name_space = name_space;
    x->fn = fn;
    return &x->ob;
}

// The selector s is the class to make and the atoms are its arguments. The result is both returned
// and left in g_kiv_newest, which becomes null when creation fails.
void *jpatcher_classfactory_anything(t_object *factory, t_symbol *s, long argc, t_atom *argv)
{
    auto *x = reinterpret_cast<t_classfactory *>(factory);
    void *r;
    if (x->fn)
        r = reinterpret_cast<void *(*)(symbol *, symbol *, long, t_atom *)>(x->fn)(x->name_space, s, argc, argv);
    else
        r = object_new_typed(x->name_space, s, argc, argv);
    g_kiv_newest = r;
    return r;
}

// The object bound to "#N" serves the "box" namespace and a null patcher. Other namespaces get a
// factory on first request, registered so that later requests find the same one.
t_object *jpatcher_getclassfactory(t_object *patcher)
{
    t_object *dflt = sym<"#N">()->thing;
    if (!patcher)
        return dflt;
    symbol *ns = patcherNamespace(patcher);
    if (ns == sym<"box">())
        return dflt;
    auto *f = static_cast<t_object *>(object_findregistered(factoryNamespace(), ns));
    if (f)
        return f;
    f = jpatcher_classfactory_new(ns, nullptr);
    if (!f)
        return dflt;
    // Registration may hand back another object than f, and that one is then the factory to use.
    // If it gives null, the unregistered f still works for this caller.
    auto *reg = static_cast<t_object *>(object_register(factoryNamespace(), ns, f));
    return reg ? reg : f;
}

// ---- the older text format ----

void jpatcher_registerinternals(t_class *c)
{
    // One method answers all of these selectors and tells them apart by the selector it receives.
    static const char *const kSelectors[] = {"button", "toggle", "slider", "message", "newobj",
                                             "newex",  "comment", "number", "flonum", "inlet",
                                             "outlet", "user",   "bpatcher", "vpicture", "preset"};
    for (const char *sel : kSelectors)
        class_addmethod(c, as_method(jpatcher_newinstance), sel, A_GIMME, 0);
}

// Makes one box from an older-format message. The constructor's atoms are built in av: slot 0
// holds the patcher, or a dictionary for classes that take one, and the message's atoms follow.
// The "#P" binding and the default path are switched for the construction and put back afterwards.
void *jpatcher_newinstance(t_object *patcher, t_symbol *s, long argc, t_atom *argv)
{
    if (!patcher || !s)
        return nullptr;
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    symbol *classname = s;
    // Room for the patcher, an optional leading word and the atoms.
    t_atom *av = reinterpret_cast<t_atom *>(sysmem_newptrclear(sizeof(t_atom) * static_cast<size_t>(argc + 2)));
    if (!av)
        return nullptr;
    // Slot 0 is kept free here and filled further down, so the count starts at 1.
    long ac = 1;
    // "user" carries the real class in its first atom, which is taken off the arguments. For "user
    // com 10 20", classname becomes "comment" and av ends as patcher, twobytecomment, 10, 20, with
    // ac 4.
    if (s == sym<"user">()) {
        if (argc < 1 || argv[0].a_type != A_SYM) {
            sysmem_freeptr(av);
            return nullptr;
        }
        classname = argv[0].a_w.w_sym;
        ++argv;
        --argc;
        if (classname == sym<"com">()) {
            classname = sym<"comment">();
            atom_setsym(av + ac++, sym<"twobytecomment">());
        }
    }
    // With something bound to "_preset", a "preset" message makes no box. Like the other early
    // returns, this comes before "#P" and the path are changed, so only av needs freeing.
    if (s == sym<"preset">() && sym<"_preset">()->thing) {
        sysmem_freeptr(av);
        return nullptr;
    }
    for (long i = 0; i < argc; ++i)
        av[ac++] = argv[i];
    atom_setobj(av, patcher);

    // Constructors can find their patcher through "#P" while they run. The old binding is saved
    // because a constructor may load another patcher, which nests these calls.
    symbol *poundP = sym<"#P">();
    t_object *savedP = poundP->thing;
    poundP->thing = patcher;
    short savedPath = path_getdefault();
    short savedRecursive = path_getdefaultrecursive();
    // A patcher without a path of its own uses the application path when it is top-level, and 0
    // when it sits inside another patcher.
    short path = static_cast<short>(p->pathid);
    if (!path)
        path = jpatcher_get_parentpatcher(patcher) ? 0 : path_getapppath();
    path_setdefault(path, 0);

    if (classname == sym<"vpicture">())
        classname = sym<"fpic">();

    symbol *ns = patcherNamespace(patcher);
    t_dictionary *d = nullptr;
    t_class *c = class_findbyname_casefree(ns, classname);
    // Such classes read a dictionary instead of a bare patcher pointer. The lookup ignores case,
    // so the class's own spelling replaces the message's.
    if (c && (c->c_flags & class_flag_dictionary_args)) {
        classname = class_nameget(c);
        d = dictionary_new();
        if (d) {
            dictionary_readonly(d, 1);
            dictionary_appendobject_flags(d, poundP, patcher, 1);
            atom_setobj(av, &d->d_obj);
            // For these two selectors jnewobj_stdargs puts the arguments into the dictionary, so
            // ac drops to 1 and the constructor gets the dictionary alone. For others the atoms
            // still follow it.
            if (s == sym<"newex">() || s == sym<"newobj">()) {
                jnewobj_stdargs(d, s, argc, argv);
                ac = 1;
            }
        }
    }

    auto *x = static_cast<t_object *>(object_new_typed_flags(ns, classname, ac, av, 1));
    // A class that can't be made still leaves a placeholder box, so the patcher keeps its place.
    // "button 30 40" would give a patching_rect of 30 40 100 20.
    if (!x) {
        if (d)
            object_free(d);
        // Cleared so that the release near the end doesn't free it a second time.
        d = nullptr;
        double left = 0, top = 0;
        if (ac > 1)
            left = atom_getfloat(av + 1);
        if (ac > 2)
            top = atom_getfloat(av + 2);
        t_dictionary *bd = dictionary_new();
        if (bd) {
            dictionary_readonly(bd, 1);
            t_atom r[4];
            atom_setfloat(r, left);
            atom_setfloat(r + 1, top);
            atom_setfloat(r + 2, 100.);
            atom_setfloat(r + 3, 20.);
            dictionary_appendatoms(bd, sym<"patching_rect">(), 4, r);
            x = jpatcher_makejuibogus(patcher, classname, bd);
            object_free(bd);
        }
    }
    // Real and placeholder boxes are treated alike from here on: offset, remembered as
    // lastcreated, then added to the patcher.
    if (x) {
        jpatcher_offsetobject(patcher, x);
        p->lastcreated = x;
        jpatcher_appendnewobject(patcher, x);
        if (p->hidenewboxes)
            object_attr_setlong(x, sym<"hidden">(), 1);
    }
    // The argument dictionary was only lent to the constructor.
    if (d)
        object_free(d);
    poundP->thing = savedP;
    path_setdefault(savedPath, savedRecursive);
    sysmem_freeptr(av);
    return x;
}

// Binds both symbols to the patcher; jpatcher_unpreventwindow clears "#PO" only and leaves "#P" as
// it is.
void jpatcher_preventwindow(t_object *patcher)
{
    sym<"#P">()->thing = patcher;
    sym<"#PO">()->thing = patcher;
}

void jpatcher_unpreventwindow(void) { sym<"#PO">()->thing = nullptr; }

// ---- patcher domains (kept for the record; nothing uses them) ----

void patcherdomain_info_initclass(void)
{
    if (s_domainclass)
        return;
    s_domainclass = class_new("patcherdomain_info", nullptr, nullptr, sizeof(t_patcherdomain_info), nullptr,
                              A_CANT, 0);
}

t_object *patcherdomain_info_new(t_object *patcher, t_symbol *domain, void *data)
{
    patcherdomain_info_initclass();
    if (!s_domainclass)
        return nullptr;
    auto *x = static_cast<t_patcherdomain_info *>(object_alloc(s_domainclass));
    if (!x)
        return nullptr;
    x->data = data;
    x->patcher = patcher;
    // The domain name itself is the extension, with "kivpat" when no domain is given.
    x->extension = domain ? domain : sym<"kivpat">();
    struct Kind {
        const char *domain;
        t_fourcc type;
    };
    static const Kind kKinds[] = {{"zundsp", KIV_FOURCC('z', 'D', 'S', 'P')},
                                  {"zunpix", KIV_FOURCC('z', 'P', 'I', 'X')},
                                  {"zunmat", KIV_FOURCC('z', 'M', 'A', 'T')},
                                  {"zunxpr", KIV_FOURCC('z', 'X', 'P', 'R')},
                                  {"zunrvx", KIV_FOURCC('z', 'R', 'V', 'X')}};
    if (domain) {
        // gensym returns one symbol per name, so comparing pointers compares names. A domain
        // outside the table leaves filetype unset here.
        for (const Kind &k : kKinds)
            if (domain == gensym(k.domain))
                x->filetype = k.type;
    }
    // A later record for the same patcher takes over its map entry.
    s_domains[patcher] = &x->ob;
    return &x->ob;
}

} // extern "C"
