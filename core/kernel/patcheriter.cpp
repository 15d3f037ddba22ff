// Visiting every open patcher, subpatcher queries and class-name tests. The
// open top-level patchers are a list of their own, so walks work headless.
#include <algorithm>
#include <mutex>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/jbox.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/patcheriter.h"
#include "kiv/symbol.h"

namespace {

// Keeps the open top-level patchers as bare pointers under one lock and lets callers visit them,
// ask an object for its subpatchers by index, or test a box's class. A patcher enters the list
// through patcher_toplevel_add and must leave it through patcher_toplevel_remove before its memory
// goes, since walks read through the stored pointers. The lock covers list access alone and is not
// held while messages are sent to patchers, so a visit may itself add or remove one.
std::mutex s_toplevelLock;
std::vector<t_object *> s_toplevel; // oldest first

bool isObject(const void *x)
{
    return x && static_cast<const t_object *>(x)->o_magic == OB_MAGIC;
}

bool classNamed(t_object *x, const char *name)
{
    // Symbols are interned, so comparing pointers compares names.
    return isObject(x) && object_classname(x) == gensym(name);
}

bool stillOpen(t_object *p)
{
    std::lock_guard<std::mutex> guard(s_toplevelLock);
    return std::find(s_toplevel.begin(), s_toplevel.end(), p) != s_toplevel.end();
}

// A patcher held by an object box or inside another patcher is reached
// through its top-level patcher.
bool isTopLevel(t_object *patcher)
{
    // Both start null, so a patcher that writes no answer counts as top-level.
    t_object *box = nullptr;
    t_object *parent = nullptr;
    object_method(patcher, gensym("getvnewobj"), &box);
    object_method(patcher, gensym("getparent"), &parent);
    return !box && !parent;
}

} // namespace

extern "C" {

// Adding a patcher twice succeeds and leaves a single entry. A failed allocation becomes an error
// code, so no exception crosses the C boundary.
kernel_err patcher_toplevel_add(t_object *patcher)
{
    if (!isObject(patcher))
        return KERNEL_ERR_GENERIC;
    std::lock_guard<std::mutex> guard(s_toplevelLock);
    if (std::find(s_toplevel.begin(), s_toplevel.end(), patcher) != s_toplevel.end())
        return KERNEL_ERR_NONE;
    try {
        s_toplevel.push_back(patcher);
    } catch (...) {
        return KERNEL_ERR_OUT_OF_MEM;
    }
    return KERNEL_ERR_NONE;
}

kernel_err patcher_toplevel_remove(t_object *patcher)
{
    std::lock_guard<std::mutex> guard(s_toplevelLock);
    auto it = std::find(s_toplevel.begin(), s_toplevel.end(), patcher);
    if (it == s_toplevel.end())
        return KERNEL_ERR_GENERIC;
    s_toplevel.erase(it);
    return KERNEL_ERR_NONE;
}

void patcher_eachdo(t_patcher_eachdo_fn fn, void *arg)
{
    if (!fn)
        return;
    std::vector<t_object *> open;
    try {
        std::lock_guard<std::mutex> guard(s_toplevelLock);
        // The copy runs newest first: patchers added as A, B, C are visited as C, B, A. Patchers
        // added during the walk are not in it.
        open.assign(s_toplevel.rbegin(), s_toplevel.rend());
    } catch (...) {
        return;
    }
    t_hashtab *visited = hashtab_new(0);
    if (!visited)
        return;
    hashtab_flags(visited, OBJ_FLAG_REF); // the table never owns the patchers
    symbol *traverseunique = gensym("traverseunique");
    for (t_object *p : open) {
        // A visit may close a patcher that is still ahead in the list.
        if (!stillOpen(p) || !isObject(p))
            continue;
        long stop = 0;
        // One visited table and the same arg serve the whole walk; a nonzero stop ends it before
        // the next patcher.
        object_method(p, traverseunique, reinterpret_cast<void *>(fn), arg, visited, &stop);
        if (stop)
            break;
    }
    object_free(visited);
}

void *object_subpatcher(t_object *x, long *index, void *arg)
{
    if (!isObject(x) || !index)
        return nullptr;
    // Asked of every box of a patcher walked.
    static symbol *const s = gensym("subpatcher");
    messlist *m = getml(x, s);
    if (!m || !m->m_fun)
        return nullptr;
    void *answer = nullptr;
    // An A_GIMMEBACK method takes the index as an atom and answers through rv, without seeing arg;
    // an answer that is not A_OBJ becomes null.
    if (static_cast<unsigned char>(m->m_type[0]) == A_GIMMEBACK) {
        t_atom a;
        atom_setlong(&a, *index);
        t_atom rv{};
        rv.a_type = A_NOTHING;
        reinterpret_cast<void *(*)(void *, symbol *, long, t_atom *, t_atom *)>(m->m_fun)(x, s, 1, &a, &rv);
        if (rv.a_type == A_OBJ)
            answer = rv.a_w.w_obj;
    } else {
        answer = reinterpret_cast<void *(*)(void *, long, void *)>(m->m_fun)(x, *index, arg);
    }
    // The index moves on even after a null answer, so 0 becomes 1 either way; the early returns
    // above leave it alone.
    ++*index;
    return answer;
}

void patcher_cleareachdo(t_object *x)
{
    symbol *traverseclear = gensym("traverseclear");
    long i = 0;
    // The first null ends the walk, while a non-null answer that fails the tests is merely
    // skipped.
    while (auto *sub = static_cast<t_object *>(object_subpatcher(x, &i, nullptr)))
        if (isObject(sub) && isTopLevel(sub))
            object_method(sub, traverseclear);
}

long ispatcher(t_object *x)
{
    return classNamed(x, "jpatcher");
}

long isbpatcher(t_object *x)
{
    return classNamed(x, "bpatcher");
}

long isnewex(t_object *x)
{
    return classNamed(x, "newobj");
}

long newex_knows(t_object *box, symbol *mess)
{
    if (!isnewex(box) || !mess)
        return 0;
    t_atom a;
    atom_setsym(&a, mess);
    t_atom rv{};
    if (object_method_typed(box, gensym("understands"), 1, &a, &rv) != KERNEL_ERR_NONE)
        return 0;
    // Yes is -1, not 1, so callers should test for nonzero.
    return (rv.a_type == A_LONG && rv.a_w.w_long) ? -1 : 0;
}

long patcher_boxname(t_object *patcher, t_object *box, symbol **name)
{
    if (!box || !name)
        return -1;
    *name = jbox_get_varname(box);
    return 0;
}

void *vpatcher_new(long left, long top, long right, long bottom)
{
    symbol *po = gensym("#PO");
    // A patcher waiting in #PO is handed out once, and the rectangle is then ignored.
    if (isObject(po->thing)) {
        t_object *p = po->thing;
        po->thing = nullptr;
        return p;
    }
    t_atom av[6];
    atom_setfloat(&av[0], double(left));
    atom_setfloat(&av[1], double(top));
    // Corners become a size: left 100 and right 500 give a width of 400.
    atom_setfloat(&av[2], double(right - left));
    atom_setfloat(&av[3], double(bottom - top));
    atom_setlong(&av[4], 1);
    atom_setlong(&av[5], 0);
    return object_new_typed(gensym("nobox"), gensym("jpatcher"), 6, av);
}

} // extern "C"
