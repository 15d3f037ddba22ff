// The new-object table "#N": old class names answered by their creators
// directly, every other name handed to the loader. Also symbol lists.
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/preset.h"
#include "kiv/externals.h"
#include "kiv/legacy.h"
#include "kiv/lists.h"
#include "kiv/loader.h"
#include "kiv/midifmt.h"
#include "kiv/numbers.h"
#include "kiv/pcontrol.h"
#include "kiv/picture.h"
#include "kiv/routing.h"
#include "kiv/seq.h"
#include "kiv/setclock.h"
#include "kiv/sysinfo.h"
#include "kiv/objbox.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using namespace kiv::objsys;

namespace {

// Builds the object bound to the symbol "#N", which turns class names into new objects, and keeps
// short symbol lists with the newest name first. qnew_init makes a temporary object of the class
// that c_qnew describes, moves its method list and magic word into the static table, and points
// the symbol at that table. The two list functions share nothing with the table.
messlist *s_qnewclass = nullptr;

} // namespace

extern "C" {

messlist **qnew_getclass(void) { return &s_qnewclass; }

// The old name goes to the loader as "table" with its arguments unchanged.
void *vtable_new(symbol *, long argc, t_atom *argv) { return newload(gensym("table"), argc, argv); }

void c_qnew(void)
{
    c_new(gensym("#N"), nullptr, sizeof(t_object), 0, 0);
    // Catches each name without an entry of its own, and passes that name on as the class to load.
    addmess(as_method(newload), "anything", A_GIMME, 0);
    addmess(as_method(vpatcher_new), "vpatcher", A_LONG, A_LONG, A_LONG, A_LONG, 0);
    addmess(as_method(vpreset_new), "vpreset", A_DEFLONG, 0);
    addmess(as_method(qpicture_new), "picture", A_GIMME, 0);
    addmess(as_method(comlet_new), "comlet", A_GIMME, 0);
    addmess(as_method(real_new), "f", A_DEFFLOAT, 0);
    addmess(as_method(real_new), "float", A_DEFFLOAT, 0);
    addmess(as_method(unpack_new), "unpack", A_GIMME, 0);
    addmess(as_method(swap_new), "swap", A_GIMME, 0);
    addmess(as_method(fswap_new), "fswap", A_GIMME, 0);
    addmess(as_method(select_new), "select", A_GIMME, 0);
    addmess(as_method(select_new), "sel", A_GIMME, 0);
    addmess(as_method(vtable_new), "vtable", A_GIMME, 0);
    addmess(as_method(midiseq_new), "seq", A_GIMME, 0);
    addmess(as_method(stripnote_new), "stripnote", 0);
    addmess(as_method(setclock_new), "setclock", A_GIMME, 0);
    addmess(as_method(opened_new), "opened", A_DEFSYM, A_DEFSYM, 0);
}

kernel_err qnew_init(void)
{
    symbol *poundN = gensym("#N");
    t_object *table = g_kiv_qnewobj;
    // The entry just before the method list is its header. A symbol there means the table was
    // filled before, so a repeated call only binds "#N" again.
    if (table->o_messlist && table->o_messlist[-1].m_sym) {
        poundN->thing = table;
        return KERNEL_ERR_NONE;
    }
    auto *x = static_cast<t_object *>(obj_new(qnew_getclass(), as_method(c_qnew)));
    if (!x) {
        kiv_error("could not make the new-object table");
        return KERNEL_ERR_GENERIC;
    }
    // The table is a static object: take the header words and drop the copy.
    table->o_messlist = x->o_messlist;
    table->o_magic = x->o_magic;
    table->o_inlet = nullptr;
    table->o_outlet = nullptr;
    freeobject(x);
    poundN->thing = table;
    return KERNEL_ERR_NONE;
}

// ---- symbol lists ----

void symlist_insert(t_symlist **head, symbol *s, long maxlen)
{
    if (!head)
        return;
    long count = 0;
    t_symlist *prev = nullptr, *last = nullptr, *beforeLast = nullptr;
    // A symbol already in the list moves to the front instead of being added twice: inserting C
    // into A, B, C gives C, A, B. At the head it stays put.
    for (t_symlist *n = *head; n; prev = n, n = n->next) {
        if (n->s == s) {
            if (prev) {
                prev->next = n->next;
                n->next = *head;
                *head = n;
            }
            return;
        }
        beforeLast = prev;
        last = n;
        count++;
    }
    // One node at most is dropped per insertion: with maxlen 3, inserting D into A, B, C leaves D,
    // A, B. A null beforeLast means the last node was also the first, so the head itself is
    // cleared.
    if (count >= maxlen && last) {
        if (beforeLast)
            beforeLast->next = nullptr;
        else
            *head = nullptr;
        sysmem_freeptr(last);
    }
    auto *node = reinterpret_cast<t_symlist *>(sysmem_newptr(sizeof(t_symlist)));
    if (!node)
        return;
    node->s = s;
    node->next = *head;
    *head = node;
}

symbol *symlist_get(t_symlist *first, long n)
{
    t_symlist *node = first;
    // An n past the end gives null, and a negative n gives the first symbol because the loop never
    // runs.
    for (long i = 0; node && i < n; i++)
        node = node->next;
    return node ? node->s : nullptr;
}

} // extern "C"
