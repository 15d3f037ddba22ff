// The object system's start-up and shut-down, and its small service classes:
// the method object, the object reference, the matrix extension's dispatch
// hooks and deferred posts of a symbol.
#include "core/kernel/objsys_init.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/fileobject.h"
#include "kiv/hashtab.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/objsys.h"
#include "kiv/post.h"
#include "kiv/project.h"
#include "kiv/qelem.h"
#include "kiv/refpage.h"
#include "kiv/sketch.h"
#include "kiv/sched.h"
#include "kiv/smallcontainers.h"
#include "kiv/multigraph.h"
#include "kiv/picture.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/xmltree.h"
#include "parameter/param_object.h"

using namespace kiv::objsys;

namespace {

// Brings the object system up once per process and takes it down once. obex_init fills in shared
// message entries, makes the list and hash table classes, installs the namespace table and then
// runs the kStartup steps in order. Steps of that table set the two class pointers below, and the
// method object and object reference constructors answer null until theirs is set. obex_shutdown
// runs its own shorter table. obex_rvx_init stands apart: it can be called again until it has
// found all its hooks. post_sym and error_sym hand their text to the low-priority queue.
std::atomic<bool> s_obexInit{false};
std::atomic<bool> s_obexShutdown{false};
t_class *s_methodObjectClass = nullptr;
t_class *s_objectReferenceClass = nullptr;
std::vector<std::string> s_startupRun;
std::vector<std::string> s_shutdownRun;

// A set-up or shut-down step. Steps whose subsystem is not built yet keep
// their place in the order with a null function.
struct Step {
    const char *name;
    void (*fn)();
};

// A step returns nothing, so one that fails does not stop those after it. The name is added after
// the call returns, so while a step runs it is not yet in the list.
void run_steps(const Step *steps, size_t n, std::vector<std::string> &ran)
{
    for (size_t i = 0; i < n; i++) {
        // A skipped step leaves no name behind, so the list tells what ran and not what the table
        // holds.
        if (!steps[i].fn)
            continue;
        steps[i].fn();
        ran.emplace_back(steps[i].name);
    }
}

// ---- method object ----

void *mo_getname(t_method_object *mo) { return method_object_getname(mo); }
void mo_setname(t_method_object *mo, symbol *s) { method_object_setname(mo, s); }
void *mo_getmesslist(t_method_object *mo) { return method_object_getmesslist(mo); }
void mo_setmesslist(t_method_object *mo, messlist *m) { method_object_setmesslist(mo, m); }

// Runs as the first step. The class pointer is set last, when the class has its methods and is
// registered, so method_object_new_messlist answers null up to then.
void method_object_initclass()
{
    t_class *c = class_new("method_object", nullptr, as_method(method_object_free), sizeof(t_method_object), nullptr,
                           A_CANT, 0);
    // Without a class the static pointer stays null, and the constructors go on answering null.
    if (!c)
        return;
    class_addmethod(c, as_method(object_clone_generic), "object_clone", A_CANT, 0);
    class_addmethod(c, as_method(mo_getname), "getname", A_CANT, 0);
    class_addmethod(c, as_method(mo_setname), "setname", A_CANT, 0);
    class_addmethod(c, as_method(mo_getmesslist), "getmesslist", A_CANT, 0);
    class_addmethod(c, as_method(mo_setmesslist), "setmesslist", A_CANT, 0);
    class_register(syms().nobox, c);
    s_methodObjectClass = c;
}

// ---- object reference ----

void *objref_decorator(t_object_reference *x, symbol *) { return x->reference; }
// The referenced object belongs to someone else.
void objref_free(t_object_reference *) {}

void object_reference_initclass()
{
    t_class *c = class_new("object_reference", nullptr, as_method(objref_free), sizeof(t_object_reference),
                           nullptr, A_CANT, 0);
    if (!c)
        return;
    // Answers the stored pointer, which is how a caller gets from the wrapper to the object it
    // stands for.
    class_addmethod(c, as_method(objref_decorator), "decorator", A_CANT, 0);
    class_addmethod(c, as_method(object_clone_generic), "object_clone", A_CANT, 0);
    class_register(syms().nobox, c);
    s_objectReferenceClass = c;
}

// ---- the set-up order ----

const Step kStartup[] = {
    {"method_object", method_object_initclass},
    {"atomarray", atomarray_initclass},
    {"attr_init", [] { attr_init(); }},
    {"scheduler_init", scheduler_init},
    {"reg_object_init", [] { reg_object_init(); }},
    {"object_reference", object_reference_initclass},
    // The container has no place of its own in the order: made here so that
    // it is found by name from the start, not only after first use.
    {"obex_container_init", [] { obex_container_init(); }},
    {"string", string_initclass},
    {"dictionary", dictionary_initclass},
    {"obex_tester", [] { obex_tester_initclass(); }},
    {"sketch", sketch_init},
    {"fileobject", obfile_init},
    {"refpage", object_refpage_init},
    {"quickmap_symobject", [] { quickmap_initclass(); symobject_initclass(); }},
    {"picture", picture_initclass},
    {"xmltree", xmltree_init},
    {"parameter", parameter_init},
    {"multigraph", multigraph_init},
    {"dictionary_box", dictobj_initclass},
    {"project", [] { project_init(); }},
};

// These steps keep the relative order they have in kStartup; they are not run in reverse.
const Step kShutdown[] = {
    {"object_refpage_free", object_refpage_free},
    {"parameter_free", parameter_free},
    {"project_shutdown", [] { project_shutdown(); }},
};

// ---- matrix extension hooks ----

std::atomic<bool> s_rvxComplete{false};

// ---- deferred posts ----

void post_sym_deferred(t_object *x, symbol *s, short, t_atom *)
{
    // The name goes in as an argument and not as the format, so a symbol such as "50%d" is printed
    // as it stands.
    object_post(x, "%s", s->name);
}

void error_sym_deferred(t_object *x, symbol *s, short, t_atom *)
{
    object_error(x, "%s", s->name);
}

} // namespace

namespace kiv::objsys {

// This is the live list, not a copy: it is empty before obex_init and grows without a lock while
// the steps run, so read it after obex_init has returned.
const std::vector<std::string> &startup_steps_run() { return s_startupRun; }

} // namespace kiv::objsys

extern "C" {

// These hooks are null until obex_rvx_init fills them. Check its answer before calling through
// one, since a try that answers 0 may have set some and not others.
method ptr_rvx_object_method = nullptr;
method ptr_rvx_object_getmethod = nullptr;
method ptr_rvx_object_findregistered = nullptr;
method ptr_kiv_rvx_obex_rvxob_get = nullptr;
method ptr_kiv_rvx_method_is_attr = nullptr;
method ptr_kiv_rvx_method_is_undocumented = nullptr;
method ptr_kiv_rvx_method_is_groupreference = nullptr;
method ptr_kiv_rvx_obex_attrlist_get = nullptr;
method ptr_rvx_mop_ioproc_tosym = nullptr;
method ptr_kiv_rvx_classex_get = nullptr;
method ptr_kiv_defer_method = nullptr;
method ptr_kiv_rvx_usurp_method = nullptr;

// Answers 1 from the moment obex_init is entered, so a step that asks during set-up already sees
// it.
long obex_isinit(void) { return s_obexInit.load(std::memory_order_acquire); }

kernel_err obex_init(void)
{
    // The exchange lets one caller through, even if two threads arrive together. Set-up is entered
    // once: later calls return here, without waiting for the first to finish.
    if (s_obexInit.exchange(true))
        return KERNEL_ERR_NONE;
    rand_setseed(0);
    rerand();
    const Syms &S = syms();
    // Symbols exist only once interned, so these shared entries get their selectors at run time,
    // ahead of the steps. Note that g_mess_attr_set takes the setvalueof symbol.
    mess_nonmethod.m_sym = S.nonmethod;
    mess_freemethod.m_sym = S.free;
    g_mess_attr_getdump.m_sym = S.g_mess_attr_getdump;
    g_mess_attr_set.m_sym = S.g_mess_attr_setvalueof;
    // "default", "object_clone", "methods", "stdargs", "all", "time" and "#S"
    // are interned with the other hot-path symbols.
    gensym("default");

    // The namespace table is itself a hash table, so its class must exist before hashtab_new can
    // make one.
    linklist_initclass();
    hashtab_initclass();
    t_hashtab *namespaces = hashtab_new(0);
    if (!namespaces) {
        kiv_error("couldn't make class namespace");
        return KERNEL_ERR_GENERIC;
    }
    class_namespace_table_set(namespaces);
    // These classes were made before there was a namespace table to hold them, so they are
    // registered now that it is set.
    for (t_class *c : {g_linklist_class, g_hashtab_class, g_hashtab_entry_class})
        if (c)
            class_register(S.nobox, c);
    if (reg_object_namespace_init() != 0)
        return KERNEL_ERR_GENERIC;

    run_steps(kStartup, std::size(kStartup), s_startupRun);
    return KERNEL_ERR_NONE;
}

kernel_err obex_shutdown(void)
{
    // Later calls do nothing. Whether obex_init ever ran is not looked at here.
    if (s_obexShutdown.exchange(true))
        return KERNEL_ERR_NONE;
    run_steps(kShutdown, std::size(kShutdown), s_shutdownRun);
    return KERNEL_ERR_NONE;
}

// The entry is copied by value, so m may sit on the caller's stack, as it does in
// method_object_new. With a null m the object is still made, its entry left as object_alloc gave
// it.
t_method_object *method_object_new_messlist(messlist *m)
{
    if (!s_methodObjectClass)
        return nullptr;
    auto *mo = static_cast<t_method_object *>(object_alloc(s_methodObjectClass));
    if (mo && m)
        mo->messlist = *m;
    return mo;
}

t_method_object *method_object_new(method m, const char *name, ...)
{
    // A missing function or name still gives a method object, one with no entry copied in.
    if (!m || !name)
        return method_object_new_messlist(nullptr);
    // Zeroed first, so the type codes after the last one given read as 0.
    messlist e{};
    e.m_sym = gensym(name);
    e.m_fun = m;
    va_list ap;
    va_start(ap, name);
    // Takes int codes up to the first 0, or seven at most. A_DEFLONG, A_DEFSYM, 0 fills m_type[0]
    // and m_type[1] and stops; a call with seven codes needs no closing 0.
    for (int i = 0; i < 7; i++) {
        int t = va_arg(ap, int);
        if (!t)
            break;
        e.m_type[i] = static_cast<char>(t);
    }
    va_end(ap);
    return method_object_new_messlist(&e);
}

// The class's free method: the embedded entry points at code and a symbol,
// neither of which the method object owns.
void method_object_free(t_method_object *) {}

symbol *method_object_getname(t_method_object *mo) { return mo ? mo->messlist.m_sym : nullptr; }
void method_object_setname(t_method_object *mo, symbol *s)
{
    if (mo)
        mo->messlist.m_sym = s;
}
method method_object_getmethod(t_method_object *mo) { return mo ? mo->messlist.m_fun : nullptr; }
void method_object_setmethod(t_method_object *mo, method m)
{
    if (mo)
        mo->messlist.m_fun = m;
}
// Points into the method object itself: changes made through it change the object, and it must not
// be used after mo is freed.
messlist *method_object_getmesslist(t_method_object *mo) { return mo ? &mo->messlist : nullptr; }
// Replaces name, function and types together. A null m keeps the old entry, whereas
// method_object_setname stores a null symbol as given.
void method_object_setmesslist(t_method_object *mo, messlist *m)
{
    if (mo && m)
        mo->messlist = *m;
}

// Stores x without taking ownership, so the reference does not keep x alive. A null x is stored as
// it is.
t_object *object_reference_new(t_object *x)
{
    if (!s_objectReferenceClass)
        return nullptr;
    auto *r = static_cast<t_object_reference *>(object_alloc(s_objectReferenceClass));
    if (r)
        r->reference = x;
    return r ? &r->ob : nullptr;
}

long obex_rvx_init(void)
{
    if (s_rvxComplete.load(std::memory_order_acquire))
        return 1;
    // The dispatcher is whatever object is bound to this symbol. While there is none the answer is
    // 0 and no hook is touched, so the call can be repeated later.
    t_object *dispatcher = gensym("ravlix")->thing;
    if (!dispatcher)
        return 0;
    struct Hook {
        const char *name;
        method *slot;
    };
    const Hook hooks[] = {
        {"exp_rvx_object_method", &ptr_rvx_object_method},
        {"exp_rvx_object_getmethod", &ptr_rvx_object_getmethod},
        {"exp_rvx_object_findregistered", &ptr_rvx_object_findregistered},
        {"exp_kiv_rvx_obex_rvxob_get", &ptr_kiv_rvx_obex_rvxob_get},
        {"exp_kiv_rvx_method_is_attr", &ptr_kiv_rvx_method_is_attr},
        {"exp_kiv_rvx_method_is_undocumented", &ptr_kiv_rvx_method_is_undocumented},
        {"exp_kiv_rvx_method_is_groupreference", &ptr_kiv_rvx_method_is_groupreference},
        {"exp_kiv_rvx_obex_attrlist_get", &ptr_kiv_rvx_obex_attrlist_get},
        {"exp_rvx_mop_ioproc_tosym", &ptr_rvx_mop_ioproc_tosym},
        {"exp_kiv_rvx_classex_get", &ptr_kiv_rvx_classex_get},
        {"exp_kiv_defer_method", &ptr_kiv_defer_method},
        {"exp_kiv_rvx_usurp_method", &ptr_kiv_rvx_usurp_method},
    };
    bool all = true;
    // A missing function does not end the loop: each slot is written on each try, and the flag
    // only remembers that one came back null.
    for (const Hook &h : hooks) {
        *h.slot = zgetfn(dispatcher, gensym(h.name));
        all = all && *h.slot;
    }
    if (!all)
        return 0;
    // Stored after the slots are filled. The release pairs with the acquire load at the top, so a
    // thread that sees true also sees the filled hooks.
    s_rvxComplete.store(true, std::memory_order_release);
    return 1;
}

// Always queued, even on the main thread (where a medium-priority deferral
// would post at once): the caller may be in the middle of something that a
// post must not interrupt. The queue drops the post if x is freed first.
void post_sym(void *x, symbol *s)
{
    // A null symbol queues nothing, because post_sym_deferred reads s->name without a check.
    if (s)
        defer_low(x, as_method(post_sym_deferred), s, 0, nullptr);
}

void error_sym(void *x, symbol *s)
{
    // Takes the same path as post_sym but ends in object_error.
    if (s)
        defer_low(x, as_method(error_sym_deferred), s, 0, nullptr);
}

void object_obex_quickref(void *, long *, void **)
{
    // Touches none of its arguments, so the caller's variables keep their values.
    kiv_warn("object_obex_quickref obsolete");
}

} // extern "C"
