// The object system's start-up (provisional: the kernel's other service
// classes join it as they arrive) and the method object class.
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "core/objsys_internal.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"

using namespace kiv::objsys;

namespace {

// Set on entry to obex_init, not at its end, so obex_isinit already answers true while the rest of
// start-up runs.
std::atomic<bool> s_obexInit{false};
// Null until method_object_initclass has registered the class; until then the constructors below
// return null.
t_class *s_methodObjectClass = nullptr;

void *mo_getname(t_method_object *mo) { return method_object_getname(mo); }
void mo_setname(t_method_object *mo, symbol *s) { method_object_setname(mo, s); }
void *mo_getmesslist(t_method_object *mo) { return method_object_getmesslist(mo); }
void mo_setmesslist(t_method_object *mo, messlist *m) { method_object_setmesslist(mo, m); }
// Nothing to release: the messlist is held by value inside the object.
void mo_free(t_method_object *) {}

void method_object_initclass()
{
    t_class *c = class_new("method_object", nullptr, as_method(mo_free),
                           sizeof(t_method_object), nullptr, A_CANT, 0);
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

} // namespace

extern "C" {

long obex_isinit(void) { return s_obexInit.load(std::memory_order_acquire); }

kernel_err obex_init(void)
{
    // The exchange tests and sets in one atomic step, so the steps below run at most once per
    // process, even with two callers at the same time.
    if (s_obexInit.exchange(true))
        return KERNEL_ERR_NONE;
    rand_setseed(0);
    rerand();
    const Syms &S = syms();
    // These shared entries get their symbols at run time, from the table that syms() returns.
    mess_nonmethod.m_sym = S.nonmethod;
    mess_freemethod.m_sym = S.free;
    g_mess_attr_getdump.m_sym = S.g_mess_attr_getdump;
    g_mess_attr_set.m_sym = S.g_mess_attr_setvalueof;

    linklist_initclass();
    hashtab_initclass();
    t_hashtab *namespaces = hashtab_new(0);
    if (!namespaces) {
        kiv_error("couldn't make class namespace");
        return KERNEL_ERR_GENERIC;
    }
    class_namespace_table_set(namespaces);
    // These classes were set up before the namespace table was, so they are registered here, after
    // class_namespace_table_set. A null class pointer is skipped.
    for (t_class *c : {g_linklist_class, g_hashtab_class, g_hashtab_entry_class})
        if (c)
            class_register(S.nobox, c);
    if (reg_object_namespace_init() != 0)
        return KERNEL_ERR_GENERIC;

    method_object_initclass();
    reg_object_init();
    obex_container_init();
    return KERNEL_ERR_NONE;
}

// Copies *m into the new object, so the caller's messlist may be a local one, as in
// method_object_new. With a null m the object keeps what object_alloc gave it.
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
    if (!m || !name)
        return method_object_new_messlist(nullptr);
    messlist e{};
    e.m_sym = gensym(name);
    e.m_fun = m;
    va_list ap;
    va_start(ap, name);
    // Reads at most seven argument types, passed as ints and ended by 0. Since e starts zeroed,
    // the unused slots stay 0: for A_CANT, 0 the first slot is filled and the loop stops at the
    // second argument.
    for (int i = 0; i < 7; i++) {
        int t = va_arg(ap, int);
        if (!t)
            break;
        e.m_type[i] = static_cast<char>(t);
    }
    va_end(ap);
    return method_object_new_messlist(&e);
}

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
// Points into the object, not at a copy: writes through it change the method object, and it is
// valid only as long as that object lives.
messlist *method_object_getmesslist(t_method_object *mo) { return mo ? &mo->messlist : nullptr; }
// Copies the whole entry over the old one; a null m leaves the old one in place.
void method_object_setmesslist(t_method_object *mo, messlist *m)
{
    if (mo && m)
        mo->messlist = *m;
}

} // extern "C"
