// The two-way map, the fifo of recent items and the symbol object.
#include "kiv/smallcontainers.h"

#include <cstring>
#include <utility>

#include "core/kernel/objsys_internal.h"
#include "kiv/dictfiles.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// Builds three small object classes on the kernel's hash tables and linked lists, each registered
// when its first instance is made. The map stores a pair in two tables, one for each direction,
// and changes both together. The fifo keeps its newest item at index 0 and takes surplus items
// from the tail; its keepitems flag decides whether an item that leaves goes back to the caller or
// is freed. Further functions turn a fifo of symbols into atoms and back, to save it in a
// dictionary file and reload it.
t_class *s_quickmapClass = nullptr;
t_class *s_fifoClass = nullptr;
t_class *s_symobjectClass = nullptr;

// The tables take symbols as keys, so a pointer of any kind is passed to them under that type.
symbol *key(void *p) { return static_cast<symbol *>(p); }

void quickmap_free(t_quickmap *x)
{
    // Either table can be missing, because quickmap_new frees a half-built map through here.
    if (x->forward)
        object_free(x->forward);
    if (x->backward)
        object_free(x->backward);
    x->forward = x->backward = nullptr;
}

void fifo_free(t_fifo *x)
{
    if (!x->list)
        return;
    // Clearing first applies the keepitems rule, so kept items are out of the list before it is
    // freed. The clear may put a new list in x->list, which is why the field is read again
    // afterwards.
    fifo_clear(x);
    object_free(x->list);
    x->list = nullptr;
}

void fifo_initclass()
{
    if (s_fifoClass)
        return;
    t_class *c = class_new("fifo", as_method(fifo_new), as_method(fifo_free), sizeof(t_fifo), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_register(CLASS_NOBOX, c);
    s_fifoClass = c;
}

// Takes the item at index out of the list: kept items are returned, the
// others are freed and null is returned (never a pointer to freed memory).
void *takeIndex(t_fifo *x, t_atom_long index)
{
    // Fetched while the node still exists, since a kept item has to be returned after its node is
    // gone. Callers pass an index they have checked against the list size.
    void *item = linklist_getindex(x->list, index);
    if (x->keepitems) {
        linklist_chuckindex(x->list, index);
        return item;
    }
    linklist_deleteindex(x->list, index);
    return nullptr;
}

kernel_err getAll(t_fifo *x, long *count, void ***items, bool newestFirst)
{
    if (!x || !count || !items)
        return KERNEL_ERR_GENERIC;
    *count = 0;
    *items = nullptr;
    // An empty fifo is a success with a count of 0 and null items, so there is then no block to
    // free.
    const t_atom_long n = linklist_getsize(x->list);
    if (n <= 0)
        return KERNEL_ERR_NONE;
    // Holds copies of the pointers while the items stay in the fifo. On success the block passes
    // to the caller, which releases it with sysmem_freeptr.
    auto **block = reinterpret_cast<void **>(sysmem_newptr(sizeof(void *) * (size_t)n));
    if (!block)
        return KERNEL_ERR_OUT_OF_MEM;
    // The list runs newest first, so the other order is made by swapping from both ends inwards: C
    // B A becomes A B C.
    const t_atom_long got = linklist_makearray(x->list, block, n);
    if (!newestFirst)
        for (t_atom_long i = 0, j = got - 1; i < j; i++, j--)
            std::swap(block[i], block[j]);
    *count = (long)got;
    *items = block;
    return KERNEL_ERR_NONE;
}

} // namespace

extern "C" {

// ---- two-way map ----

void quickmap_initclass(void)
{
    if (s_quickmapClass)
        return;
    t_class *c = class_new("quickmap", as_method(quickmap_new), as_method(quickmap_free), sizeof(t_quickmap),
                           nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(quickmap_add), "add", A_CANT, 0);
    class_addmethod(c, as_method(quickmap_drop), "drop", A_CANT, 0);
    class_addmethod(c, as_method(quickmap_lookup_key1), "lookup_key1", A_CANT, 0);
    class_addmethod(c, as_method(quickmap_lookup_key2), "lookup_key2", A_CANT, 0);
    class_addmethod(c, as_method(quickmap_readonly), "readonly", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_quickmapClass = c;
}

t_quickmap *quickmap_new(void)
{
    if (!s_quickmapClass)
        quickmap_initclass();
    if (!s_quickmapClass)
        return nullptr;
    auto *x = static_cast<t_quickmap *>(object_alloc(s_quickmapClass));
    if (!x)
        return nullptr;
    x->forward = hashtab_new(0);
    x->backward = hashtab_new(0);
    if (!x->forward || !x->backward) {
        object_free(x);
        return nullptr;
    }
    // Stored values are bare pointers cast to t_object and need not be objects, so both tables are
    // marked as holding data before anything goes in.
    object_method(x->forward, gensym("flags"), (void *)OBJ_FLAG_DATA);
    object_method(x->backward, gensym("flags"), (void *)OBJ_FLAG_DATA);
    return x;
}

kernel_err quickmap_add(t_quickmap *x, void *p1, void *p2)
{
    if (!x)
        return KERNEL_ERR_GENERIC;
    // After adding a and b, lookup_key1 of a gives b and lookup_key2 of b gives a.
    hashtab_store(x->forward, key(p1), static_cast<t_object *>(p2));
    return hashtab_store(x->backward, key(p2), static_cast<t_object *>(p1));
}

kernel_err quickmap_drop(t_quickmap *x, void *p1, void *p2)
{
    if (!x)
        return KERNEL_ERR_GENERIC;
    // Each half is removed by its own key without a check that the two belong together, so the
    // caller must pass the pair just as it was added.
    hashtab_chuckkey(x->forward, key(p1));
    return hashtab_chuckkey(x->backward, key(p2));
}

kernel_err quickmap_lookup_key1(t_quickmap *x, void *p1, void **p2)
{
    if (!x || !p2)
        return KERNEL_ERR_GENERIC;
    return hashtab_lookup(x->forward, key(p1), reinterpret_cast<t_object **>(p2));
}

kernel_err quickmap_lookup_key2(t_quickmap *x, void *p2, void **p1)
{
    if (!x || !p1)
        return KERNEL_ERR_GENERIC;
    return hashtab_lookup(x->backward, key(p2), reinterpret_cast<t_object **>(p1));
}

void quickmap_readonly(t_quickmap *x, long way)
{
    if (!x)
        return;
    // Both directions switch together, as every add or drop writes to both tables.
    hashtab_readonly(x->forward, way);
    hashtab_readonly(x->backward, way);
}

// ---- fifo ----

t_fifo *fifo_new(long maxlen)
{
    if (!s_fifoClass)
        fifo_initclass();
    if (!s_fifoClass)
        return nullptr;
    auto *x = static_cast<t_fifo *>(object_alloc(s_fifoClass));
    if (!x)
        return nullptr;
    x->list = linklist_new();
    if (!x->list) {
        object_free(x);
        return nullptr;
    }
    linklist_flags(x->list, LINKLIST_OBJECTS);
    x->maxlen = maxlen;
    // By default items pushed out are returned, not freed, and the caller has to deal with them;
    // fifo_setflags with 0 changes that.
    x->keepitems = 1;
    return x;
}

void *fifo_add(t_fifo *x, void *item)
{
    if (!x)
        return nullptr;
    // The new item goes in before the length is checked. With maxlen 3 and C B A held, adding D
    // gives D C B A, and index 3, A, is taken out again. With maxlen 0 the item just added comes
    // straight back.
    linklist_insertindex(x->list, item, 0);
    const t_atom_long n = linklist_getsize(x->list);
    if (n > x->maxlen)
        return takeIndex(x, n - 1);
    // Null means there is nothing for the caller to handle: there was room, or takeIndex above
    // freed the surplus item.
    return nullptr;
}

void *fifo_add_unique(t_fifo *x, void *item)
{
    if (!x)
        return nullptr;
    // Items match by pointer, not by content. Index 0 is already the newest place, and a negative
    // index means the item is new and is simply added.
    const t_atom_long at = linklist_objptr2index(x->list, item);
    if (at == 0)
        return nullptr;
    // The item is moved, never freed: it goes straight back in at the front.
    if (at > 0)
        linklist_chuckindex(x->list, at);
    return fifo_add(x, item);
}

void *fifo_addatoms(t_fifo *x, long ac, t_atom *av)
{
    if (!x)
        return nullptr;
    // The atoms are wrapped in one atomarray that counts as a single item. What comes back is the
    // item pushed out, not the new array.
    t_atomarray *a = atomarray_new(ac, av);
    return a ? fifo_add(x, a) : nullptr;
}

void *fifo_remove_newest(t_fifo *x)
{
    // Null comes back for an empty fifo, and also when keepitems is off and the item was freed.
    if (!x || linklist_getsize(x->list) <= 0)
        return nullptr;
    return takeIndex(x, 0);
}

void *fifo_remove_oldest(t_fifo *x)
{
    if (!x)
        return nullptr;
    const t_atom_long n = linklist_getsize(x->list);
    return n > 0 ? takeIndex(x, n - 1) : nullptr;
}

void *fifo_getindex_newestfirst(t_fifo *x, long i)
{
    if (!x || i < 0 || i >= x->maxlen || i >= linklist_getsize(x->list))
        return nullptr;
    return linklist_getindex(x->list, i);
}

void *fifo_getindex_oldestfirst(t_fifo *x, long i)
{
    if (!x || i < 0 || i >= x->maxlen)
        return nullptr;
    // Counts back from the tail: with 4 items, i of 0 reads index 3, and i of 4 gives -1 and so
    // null.
    const t_atom_long at = linklist_getsize(x->list) - 1 - i;
    return at >= 0 ? linklist_getindex(x->list, at) : nullptr;
}

void *fifo_getnewest(t_fifo *x) { return fifo_getindex_newestfirst(x, 0); }
void *fifo_getoldest(t_fifo *x) { return fifo_getindex_oldestfirst(x, 0); }

kernel_err fifo_getall_newestfirst(t_fifo *x, long *count, void ***items) { return getAll(x, count, items, true); }
kernel_err fifo_getall_oldestfirst(t_fifo *x, long *count, void ***items) { return getAll(x, count, items, false); }

long fifo_getitemcount(t_fifo *x) { return x ? (long)linklist_getsize(x->list) : 0; }
// Goes negative while the fifo holds more items than a lowered maxlen allows.
long fifo_getavailablespace(t_fifo *x) { return x ? (long)(x->maxlen - linklist_getsize(x->list)) : 0; }
long fifo_getlength(t_fifo *x) { return x ? (long)x->maxlen : 0; }

void fifo_setlength(t_fifo *x, long maxlen)
{
    // Lowering the length removes nothing by itself: each later fifo_add takes out at most one
    // item, and the indexed getters stop at the new length.
    if (x)
        x->maxlen = maxlen;
}

// This is the fifo's own list, not a copy. Do not hold on to it across fifo_clear, which may
// replace it.
t_linklist *fifo_getlist(t_fifo *x) { return x ? x->list : nullptr; }

void fifo_setflags(t_fifo *x, long keepitems)
{
    if (x)
        x->keepitems = (t_atom_ulong)keepitems;
}

long fifo_contains(t_fifo *x, void *item) { return x && linklist_objptr2index(x->list, item) >= 0 ? 1 : 0; }

void fifo_clear(t_fifo *x)
{
    if (!x || !x->list)
        return;
    if (!x->keepitems) {
        // Without keepitems the items go with their nodes.
        linklist_clear(x->list);
        return;
    }
    // Made before the old list is given up, so x->list stays valid if the allocation fails.
    t_linklist *fresh = linklist_new();
    if (!fresh) {
        // Emptying without freeing, node by node, when no new list is had.
        while (linklist_getsize(x->list) > 0)
            linklist_chuckindex(x->list, 0);
        return;
    }
    // The replacement needs the same flag that fifo_new sets, or later items would be treated
    // differently.
    linklist_flags(fresh, LINKLIST_OBJECTS);
    linklist_chuck(x->list);
    x->list = fresh;
}

kernel_err fifo_symbols_toatoms_newestfirst(t_fifo *x, long *ac, t_atom **av)
{
    if (!x || !ac || !av)
        return KERNEL_ERR_GENERIC;
    long n = 0;
    void **items = nullptr;
    kernel_err err = getAll(x, &n, &items, true);
    // For an empty fifo the outputs are left untouched, so callers set them beforehand, as
    // fifo_symbols_writedictionary does.
    if (err != KERNEL_ERR_NONE || n == 0)
        return err;
    auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (size_t)n));
    if (!block) {
        sysmem_freeptr(items);
        return KERNEL_ERR_OUT_OF_MEM;
    }
    for (long i = 0; i < n; i++)
        atom_setsym(&block[i], static_cast<symbol *>(items[i]));
    sysmem_freeptr(items);
    *ac = n;
    *av = block;
    return KERNEL_ERR_NONE;
}

kernel_err fifo_symbols_fromatoms(t_fifo *x, long ac, t_atom *av, long flags)
{
    if (!x || (ac > 0 && !av))
        return KERNEL_ERR_GENERIC;
    const bool given = (flags & FIFO_FLAG_GIVENORDER) != 0;
    for (long k = 0; k < ac; k++) {
        // By default the atoms are read from the end, because fifo_symbols_toatoms_newestfirst
        // puts the newest first: C B A is added as A, B, C, and C ends up newest again. With
        // FIFO_FLAG_GIVENORDER the last atom becomes the newest.
        const t_atom *a = &av[given ? k : ac - 1 - k];
        // Only symbols: anything else has no name to keep.
        if (a->a_type != A_SYM || !a->a_w.w_sym)
            continue;
        if (flags & FIFO_FLAG_UNIQUE)
            fifo_add_unique(x, a->a_w.w_sym);
        else
            fifo_add(x, a->a_w.w_sym);
    }
    return KERNEL_ERR_NONE;
}

kernel_err fifo_symbols_writedictionary(t_fifo *x, symbol *k, const char *filename, short path)
{
    if (!x || !k || !filename)
        return KERNEL_ERR_GENERIC;
    long ac = 0;
    t_atom *av = nullptr;
    kernel_err err = fifo_symbols_toatoms_newestfirst(x, &ac, &av);
    // An empty fifo returns success here, and no file is written.
    if (err != KERNEL_ERR_NONE || ac == 0)
        return err;
    t_dictionary *d = dictionary_new();
    if (!d) {
        sysmem_freeptr(av);
        return KERNEL_ERR_GENERIC;
    }
    err = dictionary_appendatoms(d, k, ac, av);
    sysmem_freeptr(av);
    if (err == KERNEL_ERR_NONE)
        err = (kernel_err)dictionary_write(d, filename, path);
    object_free(d);
    return err;
}

kernel_err fifo_symbols_readdictionary(t_fifo *x, symbol *k, const char *filename, short path, long flags)
{
    if (!x || !k || !filename)
        return KERNEL_ERR_GENERIC;
    // The items are symbols, which are shared and must not be freed, so keeping is switched on
    // before the clear and the adds below. It stays on afterwards.
    x->keepitems = 1;
    t_dictionary *d = nullptr;
    const t_atom_long err = dictionary_read(filename, path, &d);
    if (err != 0 || !d) {
        if (d)
            object_free(d);
        return err ? (kernel_err)err : KERNEL_ERR_GENERIC;
    }
    // Reached once the file has been read, so a failed read leaves the old contents in place. With
    // FIFO_FLAG_KEEP the symbols read are added to those already held.
    if (!(flags & FIFO_FLAG_KEEP))
        fifo_clear(x);
    long ac = 0;
    t_atom *av = nullptr;
    // A dictionary without this key still counts as success; the fifo is then empty, or unchanged
    // with FIFO_FLAG_KEEP.
    if (dictionary_getatoms(d, k, &ac, &av) == KERNEL_ERR_NONE)
        fifo_symbols_fromatoms(x, ac, av, flags);
    object_free(d);
    return KERNEL_ERR_NONE;
}

// ---- symbol object ----

void symobject_initclass(void)
{
    if (s_symobjectClass)
        return;
    // There is no free method, so whatever is put in thing stays the responsibility of the code
    // that set it.
    t_class *c = class_new("symobject", as_method(symobject_new), nullptr, sizeof(t_symobject), nullptr,
                           A_DEFSYM, 0);
    if (!c)
        return;
    class_register(CLASS_NOBOX, c);
    s_symobjectClass = c;
}

t_symobject *symobject_new(symbol *s)
{
    if (!s_symobjectClass)
        symobject_initclass();
    if (!s_symobjectClass)
        return nullptr;
    auto *x = static_cast<t_symobject *>(object_alloc(s_symobjectClass));
    if (!x)
        return nullptr;
    // A null argument becomes a real symbol, so sym can be read without a null check after
    // creation.
    x->sym = s ? s : gensym("");
    x->flags = 0;
    x->thing = nullptr;
    return x;
}

long symobject_linklist_match(void *x, void *s)
{
    // Comparing pointers is enough, since gensym returns the same symbol for the same name.
    return x && static_cast<t_symobject *>(x)->sym == static_cast<symbol *>(s) ? 1 : 0;
}

} // extern "C"
