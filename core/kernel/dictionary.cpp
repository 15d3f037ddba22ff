// Dictionaries: an ordered symbol -> atom map built from a hash table (for
// lookups) and a linked list (for order, and ownership of the entries).
#include "kiv/dictionary.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel/atomarray_internal.h"
#include "core/kernel/carve_internal.h"
#include "core/kernel/kivstring_internal.h"
#include "core/kernel/dictionary_internal.h"
#include "core/kernel/hashtab_internal.h"
#include "core/kernel/linklist_internal.h"
#include "core/kernel/nestedclone_internal.h"
#include "core/kernel/nestedfree_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/defaults.h"
#include "kiv/legacycompat.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/binbuf.h"
#include "kiv/kivstring.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

namespace {

// Turns a function of any signature into the generic method type by way of void (*)(), so that one
// table can list them all. The cast checks nothing: whoever calls through the result must pass the
// arguments the real function declares.
template <typename F>
method M(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Null until dictionary_initclass has made both classes; the functions that make dictionaries test
// it and try the set-up first. The method list of this class is also what valid() compares an
// object with.
t_class *s_dictClass = nullptr;
t_class *s_entryClass = nullptr;
// Guards the making of the classes, while s_registered below tracks their registration apart from
// it, since registration may have to be tried again on a later call.
std::once_flag s_classOnce;
std::atomic<bool> s_registered{false};
// Raised by hand wherever a dictionary record has been made and lowered in dictionary_free, so a
// record must be counted before anything can free it.
std::atomic<long> s_live{0};

// Symbols compared or looked up often, interned once so that later uses are plain pointer
// comparisons with no trip through the symbol table.
struct Syms {
    symbol *atomarray, *dictionary, *instances, *prototype, *getptr, *string, *offsetArray, *empty, *poundP,
        *defaults, *createoverridenprototype;
};

// The local static is filled on the first call, and the language makes that initialisation
// thread-safe. Interning therefore waits until somebody needs a symbol, instead of happening while
// the program's globals are set up.
const Syms &syms()
{
    static const Syms s{gensym("atomarray"), gensym("dictionary"), gensym("dictionary_instances"),
                        gensym("prototype"), gensym("getptr"), gensym("string"), gensym("attr_offset_array"),
                        gensym(""), gensym("#P"), gensym("defaults"), gensym("createoverridenprototype")};
    return s;
}

// Converted copies of an entry's atoms (string objects read as symbols), so
// that readers get symbols without the stored value being changed.
// One sized block: its capacity, then the atoms.
struct View {
    // Counted in atoms, not bytes, and never below 4 (see view_reserve).
    size_t capacity;
    // Unused; with it the header is two words long, which on a 64-bit platform puts the atoms
    // after it at a multiple of 16 bytes.
    size_t pad;
};

// The atoms begin right behind the header, so v + 1 steps over exactly one View.
t_atom *view_atoms(View *v) { return reinterpret_cast<t_atom *>(v + 1); }

// Returns a block with room for n atoms, reusing v when it is large enough. Old atoms are not
// carried over, as the caller rewrites them all. For n = 2 the block gets room for 4; a later n =
// 4 reuses it, and n = 5 makes a new one of 5. Earlier pointers into v die when it is replaced.
View *view_reserve(View *v, size_t n)
{
    if (v && v->capacity >= n)
        return v;
    const size_t cap = n < 4 ? 4 : n;
    auto *made = reinterpret_cast<View *>(sysmem_newptr(sizeof(View) + cap * sizeof(t_atom)));
    // The old block is still intact here and is freed only once the new one exists, so after a
    // failure the entry's view pointer remains good.
    if (!made)
        return nullptr;
    made->capacity = cap;
    if (v)
        sysmem_freeptr(v);
    return made;
}

// Only real dictionaries are read: an object merely named "dictionary" has
// none of the fields.
bool valid(const t_dictionary *d)
{
    // Comparing method lists needs no name lookup and tells the real class from a namesake. Both
    // containers must exist too: dictionary_free sets them to null, so a dictionary being torn
    // down fails this test.
    return d && s_dictClass && d->d_obj.o_messlist == s_dictClass->c_messlist && d->d_hashtab && d->d_linklist;
}

// Flags 0 means owned; either of the two flags alone is enough to make the value shared, and then
// the entry never frees it and a copy shares it again.
bool owned(t_atom_long flags) { return !(flags & (DICTIONARY_FLAG_REF | DICTIONARY_FLAG_DATA)); }

// A null object belongs to no class, which lets callers pass on lookup results untested.
bool isClass(t_object *o, symbol *name) { return o && object_classname_compare(o, name); }

// The kernel's own classes are known by their method lists; others by name.
bool isString(const t_atom &a)
{
    if (a.a_type != A_OBJ)
        return false;
    // An object known to be a kernel atom array skips the comparison by name, since it cannot be a
    // string as well.
    t_object *o = a.a_w.w_obj;
    return string_isexact_internal(o) || (!atomarray_isexact_internal(o) && isClass(o, syms().string));
}

bool isAtomArray(t_object *o)
{
    return atomarray_isexact_internal(o) || (!string_isexact_internal(o) && isClass(o, syms().atomarray));
}

// The text is interned, so the symbol outlives the string object it was read from;
// dictionary_replaceargs depends on this when it frees the string afterwards.
symbol *stringSymbol(t_object *s)
{
    const char *text = string_getptr(s);
    return gensym(text ? text : "");
}

// A string object's atom read as the symbol of its text; others unchanged.
t_atom converted(const t_atom &a)
{
    if (!isString(a))
        return a;
    t_atom out;
    atom_setsym(&out, stringSymbol(a.a_w.w_obj));
    return out;
}

// Frees the converted copy, which ends the life of pointers that entry_atoms handed out from it.
// The pointer is cleared so that a second call does nothing.
void entry_dropview(t_dictionary_entry *e)
{
    if (e->de_view)
        sysmem_freeptr(e->de_view);
    e->de_view = nullptr;
}

// The usual values, atom arrays and strings, go straight to their free
// method when nothing observes them.
void freeValueObject(t_object *o)
{
    if (!atomarray_freerecord_internal(o) && !string_freerecord_internal(o))
        object_free(o);
}

// Frees the value if it is an object the entry owns, and merely forgets a shared one. Either way
// the value ends as the long 0, so running this again, or freeing the entry later, cannot free the
// object twice.
void entry_freevalue(t_dictionary_entry *e)
{
    if (e->de_value.a_type == A_OBJ && e->de_value.a_w.w_obj && owned(e->de_flags)) {
        t_object *o = e->de_value.a_w.w_obj;
        // Arrays and dictionaries may nest as deep as a file makes them.
        if (atomarray_isexact_internal(o) || object_class(o) == s_dictClass)
            kiv::nestedfree::release(o, freeValueObject);
        else
            freeValueObject(o);
    }
    e->de_value.a_type = A_LONG;
    e->de_value.a_w.w_long = 0;
}

// Free method of the entry class, also handed to the list when it frees its records in bulk. It
// releases what the entry points to, not its memory; the key is a symbol and is left alone.
void entry_free(t_dictionary_entry *e)
{
    entry_freevalue(e);
    entry_dropview(e);
}

// A dictionary's block carries its table and its order list, and an
// entry's block the table's entry for it (see carve_internal.h): the
// dictionary frees its containers, and the table's entry of a key always
// goes before the dictionary's entry.
constexpr size_t kDictHead = (sizeof(t_dictionary) + 15) & ~size_t(15);
// Offset in an entry's block at which the table's own entry for it starts, rounded up to a
// multiple of 16: a struct of 72 bytes would give (72 + 15) & ~15 = 80. The same offset is passed
// to the table with each store, and the class size reserves the room behind it.
constexpr size_t kEntryHead = (sizeof(t_dictionary_entry) + 15) & ~size_t(15);

// Start of the carved part of a dictionary's block, which holds the table, then the list, then the
// ArenaSlot. makeContainers and arenaSlot must agree on that order.
char *carveBase(t_dictionary *d) { return reinterpret_cast<char *>(d) + kDictHead; }

// Entries added in bulk (a parsed object's keys, a copy's) are carved, with
// their nodes and new slot lists, from blocks the dictionary owns, chained
// from a pointer after its carved containers and freed after every entry.
struct Arena {
    // The block pushed before this one, or null at the end of the chain.
    Arena *next;
    size_t pad;
};

// After the containers: the chain of blocks, and whether the dictionary's
// own block has room past it from which its first entries (and its slot
// array) were carved.
struct ArenaSlot {
    // Newest block first. Carver pushes with a compare-and-swap because several threads may be
    // storing into the same dictionary.
    Arena *chain;
    // Nonzero when entries sit in the dictionary's own block. Such entries cannot outlive that
    // block, so take_contents must move their values instead of handing the containers over.
    size_t inlineRoom;
};

// Only instances of the class itself have the pointer (a subclass's own
// fields follow the dictionary's).
bool hasArenas(t_dictionary *d) { return d->d_obj.o_messlist == s_dictClass->c_messlist && object_class(&d->d_obj) == s_dictClass; }

// Valid only where hasArenas is true. The class size set in dictionary_initclass reserves
// sizeof(Arena) for this slot, the same two words as an ArenaSlot, so a field added here needs
// that size raised as well.
ArenaSlot *arenaSlot(t_dictionary *d)
{
    return reinterpret_cast<ArenaSlot *>(carveBase(d) + hashtab_carveroom() + linklist_carveroom());
}

// Reads next before freeing, because the link lies inside the block being freed. Entries, nodes
// and slot lists carved from these blocks must already be out of use.
void free_arenas(Arena *a)
{
    while (a) {
        Arena *next = a->next;
        sysmem_freeptr(a);
        a = next;
    }
}

// Makes an entry on its own, in neither table nor list. Records of this class come uncleared, so
// each field has to be set here: a stray de_view would later be freed as if it were a block. The
// value is copied as an atom, so an object in it is not cloned.
t_dictionary_entry *entry_new(symbol *key, const t_atom &value, long flags)
{
    auto *e = reinterpret_cast<t_dictionary_entry *>(kiv::carve::make_record(s_entryClass));
    if (!e)
        return nullptr;
    e->de_key = key;
    e->de_value = value;
    e->de_flags = flags;
    e->de_view = nullptr;
    return e;
}

// Publishes the current count; to be called after each change of s_live.
void report_instances()
{
    kivdebug_setformat(syms().instances, "x", (t_atom_long)s_live.load());
}

// Free method of the class. The order matters: the table lets go of its entries first because they
// lie inside the dictionary's entries, then the list frees those entries with their values, and
// the arenas go last because carved entries and nodes lie in them. The null tests allow a
// dictionary whose containers were only partly made.
void dictionary_free(t_dictionary *d)
{
    if (d->d_hashtab)
        hashtab_chuck(d->d_hashtab);
    if (d->d_linklist)
        linklist_free_records_internal(d->d_linklist, s_entryClass, reinterpret_cast<void (*)(void *)>(entry_free));
    d->d_hashtab = nullptr;
    d->d_linklist = nullptr;
    if (hasArenas(d)) {
        free_arenas(arenaSlot(d)->chain);
        arenaSlot(d)->chain = nullptr;
    }
    s_live--;
    report_instances();
}

// A new table and list already have flags 0: the list owns its items (the
// entries) and the table frees what it holds, which is why it is chucked.
// Carved from d's block, unless d is an instance of a subclass (whose own
// fields follow the dictionary's).
bool makeContainers(t_dictionary *d, bool carve)
{
    // With carve, both containers are laid out in d's own block, which needs no allocation and
    // cannot fail. dictionary_clear passes false because the carved pair may be the very one it is
    // about to empty.
    if (carve && object_class(&d->d_obj) == s_dictClass) {
        char *base = carveBase(d);
        d->d_hashtab = hashtab_carve(base, HASHTAB_DEFAULT_SLOTS);
        d->d_linklist = linklist_carve(base + hashtab_carveroom());
        // The record came uncleared, so the slot must be set before anything pushes to the chain
        // or frees it.
        arenaSlot(d)->chain = nullptr;
        arenaSlot(d)->inlineRoom = 0;
        return true;
    }
    // On failure, whichever container was made stays in d's fields, and the caller has to free it:
    // dictionary_new does so through object_free, dictionary_clear by hand.
    d->d_hashtab = hashtab_new(HASHTAB_DEFAULT_SLOTS);
    d->d_linklist = linklist_new();
    return d->d_hashtab && d->d_linklist;
}

// Finds an entry without touching its value. A null or invalid dictionary, a null key and an
// absent key all give null, so most readers below need no other test of their arguments.
t_dictionary_entry *lookup(t_dictionary *d, symbol *key)
{
    if (!valid(d) || !key)
        return nullptr;
    return reinterpret_cast<t_dictionary_entry *>(hashtab_find_internal(d->d_hashtab, key));
}

// The entries in insertion order, as a snapshot (callers may store into
// other dictionaries, or this one, while walking it). Box-sized dictionaries
// fit the fixed part, so taking one allocates nothing.
class Entries {
public:
    // Copies the pointers, not the entries. Adding entries during the walk does not disturb it,
    // but an entry freed meanwhile leaves a dangling pointer in the snapshot. An invalid
    // dictionary gives an empty one.
    explicit Entries(t_dictionary *d)
    {
        if (!valid(d))
            return;
        // Taken in one pass under the list's lock: pushing runs no code
        // that could reach the list.
        t_linklist *ll = d->d_linklist;
        linklist_lock_internal(ll);
        for (t_llelem *n = ll->head; n; n = n->next)
            push(static_cast<t_dictionary_entry *>(n->thing));
        linklist_unlock_internal(ll);
    }
    // Worked out on each call instead of being kept in a field, so that a copied or moved Entries
    // never points into the fixed array of the object it came from.
    t_dictionary_entry *const *begin() const { return more_.empty() ? fixed_ : more_.data(); }
    t_dictionary_entry *const *end() const { return begin() + count_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    t_dictionary_entry *operator[](size_t i) const { return begin()[i]; }
    t_dictionary_entry **data() { return more_.empty() ? fixed_ : more_.data(); }

private:
    // Fills the fixed part first. The 17th entry finds count_ at 16, so the 16 held are copied to
    // the vector and the new one follows them; from then on the vector alone is read and fixed_ is
    // stale.
    void push(t_dictionary_entry *e)
    {
        if (count_ < kFixed && more_.empty()) {
            fixed_[count_++] = e;
            return;
        }
        if (more_.empty())
            more_.assign(fixed_, fixed_ + count_);
        more_.push_back(e);
        count_++;
    }
    static constexpr size_t kFixed = 16;
    t_dictionary_entry *fixed_[kFixed];
    std::vector<t_dictionary_entry *> more_;
    size_t count_ = 0;
};

Entries entries(t_dictionary *d) { return Entries(d); }

// The atoms of an entry as stored: an atom array's own atoms, or the entry's
// own atom.
void raw_atoms(t_dictionary_entry *e, long *ac, t_atom **av)
{
    // Both results point into the stored value, so writing through them changes the dictionary;
    // dictionary_replaceargs uses that on purpose. The count is set to 0 beforehand in case
    // atomarray_getatoms writes nothing.
    if (e->de_value.a_type == A_OBJ && isAtomArray(e->de_value.a_w.w_obj)) {
        *ac = 0;
        *av = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(e->de_value.a_w.w_obj), ac, av);
        return;
    }
    *ac = 1;
    *av = &e->de_value;
}

// The atoms of an entry with string objects read as symbols. Points into the
// stored atoms when nothing needs converting, else into the entry's view.
void entry_atoms(t_dictionary_entry *e, long *ac, t_atom **av)
{
    // An array holding 1 and a string object with the text a comes out as 1 and the symbol a,
    // while the stored array keeps its string. The result is borrowed: it lasts until the value is
    // replaced, the entry is freed, or a later call needs a larger view.
    long n = 0;
    t_atom *p = nullptr;
    raw_atoms(e, &n, &p);
    bool anyString = false;
    for (long i = 0; i < n && !anyString; i++)
        anyString = isString(p[i]);
    if (!anyString) {
        *ac = n;
        *av = p;
        return;
    }
    // The view is refilled on each call that needs one, so it is reused room and not a cache:
    // changes made directly to a stored array are picked up by the next call.
    View *view = view_reserve(static_cast<View *>(e->de_view), size_t(n));
    if (!view) {
        // no room for the converted copy: the atoms as stored
        *ac = n;
        *av = p;
        return;
    }
    e->de_view = view;
    t_atom *out = view_atoms(view);
    for (long i = 0; i < n; i++)
        out[i] = converted(p[i]);
    *ac = n;
    *av = out;
}

// Accepts null: copy_value stores a null object under a key whose value could not be cloned, so
// that the key is still present in the copy.
t_atom objAtom(t_object *o)
{
    t_atom a;
    a.a_type = A_OBJ;
    a.a_w.w_obj = o;
    return a;
}

// Declared early because store_unmade falls back on it.
kernel_err insert_entry(t_dictionary *d, symbol *key, const t_atom &value, long flags);

// Replaces the value of an entry held, as a store of a present key does:
// storing the object already held frees nothing.
void replace_value(t_dictionary_entry *e, const t_atom &value, long flags)
{
    // Storing the object that is already held must not free it, or the entry would keep a dead
    // pointer. The entry itself stays, so the key keeps its place in the order.
    bool same = e->de_value.a_type == A_OBJ && value.a_type == A_OBJ && e->de_value.a_w.w_obj == value.a_w.w_obj;
    // Copied before anything is freed: value may refer to an atom inside the very array or view
    // that the next lines release.
    t_atom v = value;
    if (!same)
        entry_freevalue(e);
    entry_dropview(e);
    e->de_value = v;
    e->de_flags = flags;
}

// Room for one list node, rounded up to a multiple of 16. A carved entry uses two of them, one for
// the table's slot list and one for the order list.
constexpr size_t kNodeRoom = (sizeof(t_llelem) + 15) & ~size_t(15);

// A carved entry whose table store failed: its room goes to the next entry;
// a key held already takes the value, as a store of a present key does.
kernel_err store_unmade(t_dictionary *d, t_dictionary_entry *e, kernel_err err, symbol *key, const t_atom &value,
                        long flags)
{
    // Clears the mark that makes the room look like a live object and drops the value without
    // freeing it, since the room will be built over by the next entry and the value still belongs
    // to the caller.
    e->de_obj.o_magic = 0;
    e->de_value.a_type = A_LONG;
    if (err != KERNEL_ERR_DUPLICATE)
        return err;
    if (auto *held = reinterpret_cast<t_dictionary_entry *>(hashtab_find_internal(d->d_hashtab, key))) {
        replace_value(held, value, flags);
        return KERNEL_ERR_NONE;
    }
    return insert_entry(d, key, value, flags); // a null value held under key: as a lookup miss
}

// Stores into d, one after another, as dictionary_appendatom_flags does,
// with up to `capacity` new entries (their table entries, nodes and new
// slot lists) carved from one block that d owns: a few allocations for a
// whole object instead of several per key. Beyond the room, or for a
// dictionary of a subclass, stores take the usual way.
class Carver {
public:
    // keyAt(i) for i < capacity: the keys to come (duplicates allowed), to
    // count the slot lists they need.
    template <typename KeyAt>
    Carver(t_dictionary *d, size_t capacity, KeyAt keyAt) : d_(d)
    {
        // A capacity of 0, or a dictionary with no arena slot, leaves all the room pointers null,
        // and then add() sends each store the usual way.
        if (capacity == 0 || !hasArenas(d))
            return;
        t_hashtab *t = d->d_hashtab;
        // The worst case, a new slot list for each key, is kept when the table has more slots than
        // the 64-bit mask can track.
        size_t lists = capacity;
        if (t->slotcount <= 64) {
            // slots that have no list yet and will need one
            t_linklist **slots = __atomic_load_n(&t->slots, __ATOMIC_ACQUIRE);
            uint64_t seen = 0;
            lists = 0;
            for (size_t i = 0; i < capacity; i++) {
                // Must pick the same slot as the table does, by the symbol's address modulo the
                // slot count. For instance an address of 4096 in a table of 59 slots gives slot
                // 25, as 59 * 69 = 4071. Two keys in one slot share a list, so the mask counts it
                // once.
                const auto k = size_t(reinterpret_cast<uintptr_t>(keyAt(i)) % uintptr_t(t->slotcount));
                if (seen >> k & 1)
                    continue;
                seen |= uint64_t(1) << k;
                if (!slots || !__atomic_load_n(&slots[k], __ATOMIC_ACQUIRE))
                    lists++;
            }
        }
        // The table may still have carved lists of its own to use first: with 10 needed and 8
        // left, the block has to supply 2; with 8 or fewer needed, none.
        const size_t left = hashtab_carvedlistsleft_internal(t);
        lists = lists > left ? lists - left : 0;
        auto *a = reinterpret_cast<Arena *>(sysmem_newptr(sizeof(Arena) + bytes(capacity, lists)));
        if (!a)
            return; // the usual way for every key
        // Other threads may be storing into d too.
        ArenaSlot *slot = arenaSlot(d);
        // Pushes the block on d's chain before carving from it, so d owns it from the start. When
        // another thread gets in first, the failed exchange reloads a->next with the new head and
        // the loop tries again.
        a->next = __atomic_load_n(&slot->chain, __ATOMIC_ACQUIRE);
        while (!__atomic_compare_exchange_n(&slot->chain, &a->next, a, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        }
        carveFrom(reinterpret_cast<char *>(a + 1), capacity, lists);
    }

    // Size of the room that carveFrom divides up: for each entry its record and two nodes, and
    // after them the slot lists. dictionary_new_frompairs_internal uses the same sum for its
    // single block, so the two layouts must change together.
    static size_t bytes(size_t capacity, size_t lists)
    {
        return capacity * (kiv::carve::room(size_t(s_entryClass->c_size)) + 2 * kNodeRoom) +
               lists * linklist_carveroom();
    }

    // Builds the entry in the next free room, stores it in the table, then links it at the end of
    // the order list. Replacing the value of a present key consumes no entry room, so duplicates
    // leave space for later keys. On an error the value stays with the caller.
    kernel_err add(symbol *key, const t_atom &value, long flags)
    {
        // Equal when the room is used up, and also when none was ever made, as both pointers are
        // then null.
        if (entryAt_ == entryEnd_)
            return dictionary_appendatom_flags(d_, key, &value, flags);
        // Made first: a key held (seldom) is found by the store.
        auto *e = reinterpret_cast<t_dictionary_entry *>(kiv::carve::object(entryAt_, s_entryClass));
        e->de_key = key;
        e->de_value = value;
        e->de_flags = flags;
        e->de_view = nullptr;
        auto *tableNode = reinterpret_cast<t_llelem *>(nodeAt_);
        auto *orderNode = reinterpret_cast<t_llelem *>(nodeAt_ + kNodeRoom);
        bool listUsed = false;
        kernel_err err = hashtab_storecarved_internal(d_->d_hashtab, key, &e->de_obj, kEntryHead, tableNode,
                                                      listAt_ < listEnd_ ? listAt_ : nullptr, &listUsed);
        // Done before the error is looked at: a list that went into the table stays there even if
        // the store failed, and its room must not be handed out again.
        if (listUsed)
            listAt_ += linklist_carveroom();
        if (err != KERNEL_ERR_NONE)
            return store_unmade(d_, e, err, key, value, flags);
        // Reached only once the table has taken the entry. After a failure these pointers stay
        // put, and the next key builds over the same room.
        entryAt_ += entryRoom_;
        nodeAt_ += 2 * kNodeRoom;
        t_linklist *ll = d_->d_linklist;
        // The table has the key already, so only the link into the order list is left. The node is
        // carved, so this step allocates nothing under the lock.
        linklist_lock_internal(ll);
        linklist_append_carvednode_locked(ll, orderNode, e);
        linklist_unlock_internal(ll);
        return KERNEL_ERR_NONE;
    }

private:
    // Divides the room into three runs. A capacity of 3 with 2 lists gives three entry records,
    // then six nodes (table node and order node for each entry in turn), then two slot lists.
    void carveFrom(char *room, size_t capacity, size_t lists)
    {
        entryRoom_ = kiv::carve::room(size_t(s_entryClass->c_size));
        entryAt_ = room;
        entryEnd_ = entryAt_ + capacity * entryRoom_;
        nodeAt_ = entryEnd_;
        listAt_ = nodeAt_ + 2 * capacity * kNodeRoom;
        listEnd_ = listAt_ + lists * linklist_carveroom();
    }

    t_dictionary *d_;
    // Null pointers stand for no carved room: entryAt_ equals entryEnd_ then, which is what add()
    // tests.
    char *entryAt_ = nullptr, *entryEnd_ = nullptr, *nodeAt_ = nullptr, *listAt_ = nullptr, *listEnd_ = nullptr;
    size_t entryRoom_ = 0;
};

// Copies one entry's value into dst: owned objects are cloned (a null object
// and a log line when that is impossible), shared ones shared again.
void copy_value(Carver &dst, symbol *key, const t_atom &value, t_atom_long flags, const char *logname,
                bool cloneAll)
{
    auto put = [&](const t_atom &a, long f) { dst.add(key, a, f); };
    // Plain values are stored with flags 0, whatever flags the source entry had, since ownership
    // means nothing without an object.
    if (value.a_type != A_OBJ) {
        put(value, 0);
        return;
    }
    // A shared object goes into the copy as the same pointer with the same flags, so neither
    // dictionary frees it. With cloneAll even these are cloned, for values whose owner has no
    // connection with the flags given.
    if (!cloneAll && !owned(flags)) {
        put(value, long(flags));
        return;
    }
    t_object *src = value.a_w.w_obj;
    // A null source and a failed clone end alike: a line in the log and a null object under the
    // key, so the copy has the same keys as its source.
    t_object *copy = src ? kiv::nestedclone::clone_held(src) : nullptr;
    if (!copy) {
        symbol *cls = src ? object_classname(src) : nullptr;
        kiv::posting::cpostError("%s: non-clonable entity for key %s; class is %s\n", logname, key->name,
              cls ? cls->name : "<NULL>");
    }
    put(objAtom(copy), 0);
}

// An atom array of the class itself holding no object: cloning it runs no
// code.
bool plainArray(t_object *o)
{
    // Anything but a kernel atom array answers false, including an array of another class that
    // merely carries the name. The array's atoms are then checked one by one for objects.
    if (!atomarray_isexact_internal(o))
        return false;
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &ac, &av);
    for (long i = 0; i < ac; i++)
        if (av[i].a_type == A_OBJ)
            return false;
    return true;
}

// Clears dst, then gives it the contents of src, which is left empty (the
// containers stay where they are: they may be carved from their
// dictionary's block).
void take_contents(t_dictionary *dst, t_dictionary *src)
{
    // Both ways below need dst empty first: swapping leaves src with what dst held, and the arena
    // chain of dst is simply overwritten.
    dictionary_clear(dst);
    ArenaSlot *from = hasArenas(src) ? arenaSlot(src) : nullptr;
    // Swapping fails to carry the entries when they lie in src's own block, which dies with src,
    // or in arenas that dst has no slot to take over.
    if (from && (from->inlineRoom || (from->chain && !hasArenas(dst)))) {
        // src's entries live in its blocks: their values move one by one.
        for (t_dictionary_entry *e : entries(src))
            if (dictionary_appendatom_flags(dst, e->de_key, &e->de_value, long(e->de_flags)) == KERNEL_ERR_NONE)
                atom_setlong(&e->de_value, 0);
        return;
    }
    // Only the insides change places: each container stays in its own dictionary's block, while
    // the entries come under dst's table and list.
    hashtab_swapcontents_internal(dst->d_hashtab, src->d_hashtab);
    linklist_swapcontents_internal(dst->d_linklist, src->d_linklist);
    // The entries just moved live in these blocks, so the blocks must go with them. The chain of
    // src is cleared, or freeing src would free the memory under dst's entries.
    if (from && from->chain) {
        arenaSlot(dst)->chain = from->chain;
        from->chain = nullptr;
    }
}

void dump_entries(t_dictionary *d, long recurse, long tosyslog);

// The text is passed as an argument and not as the format, so a percent sign in a key or value is
// printed as it stands.
void dump_line(long tosyslog, const std::string &line)
{
    if (tosyslog)
        cpost("%s\n", line.c_str());
    else
        post("%s", line.c_str());
}

// Cut to 2047 bytes, which leaves about half of a caller's 4096-byte line buffer for the key and
// the rest of the line; snprintf cuts off whatever still does not fit.
std::string text_of(const t_atom &a)
{
    std::string s = atom_string(&a);
    if (s.size() > 2047)
        s.resize(2047);
    return s;
}

void dump_nested(t_dictionary *d, long recurse, long tosyslog)
{
    dump_line(tosyslog, "--begin--");
    dump_entries(d, recurse, tosyslog);
    dump_line(tosyslog, "--end--");
}

// Prints one line for each entry in insertion order and, with recurse set, goes into nested
// dictionaries by way of dump_nested, which calls back here. Each level has its own 4096-byte
// buffer on the stack, so depth costs stack.
void dump_entries(t_dictionary *d, long recurse, long tosyslog)
{
    char buf[4096];
    for (t_dictionary_entry *e : entries(d)) {
        const t_atom &v = e->de_value;
        std::snprintf(buf, sizeof buf, "key: %s, type %ld, value %s", e->de_key->name, (long)v.a_type,
                      text_of(v).c_str());
        dump_line(tosyslog, buf);
        if (!recurse || v.a_type != A_OBJ || !v.a_w.w_obj)
            continue;
        t_object *o = v.a_w.w_obj;
        if (isClass(o, syms().dictionary)) {
            dump_nested(reinterpret_cast<t_dictionary *>(o), recurse, tosyslog);
        } else if (isClass(o, syms().atomarray)) {
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &ac, &av);
            std::snprintf(buf, sizeof buf, "-> atomarray (%ld items)", ac);
            dump_line(tosyslog, buf);
            for (long i = 0; i < ac; i++) {
                std::snprintf(buf, sizeof buf, "%ld: %s", i, text_of(av[i]).c_str());
                dump_line(tosyslog, buf);
                // Dictionaries held in an array are printed in full right after their item's line,
                // between begin and end marks.
                if (atomisdictionary(av + i))
                    dump_nested(reinterpret_cast<t_dictionary *>(av[i].a_w.w_obj), recurse, tosyslog);
            }
        }
    }
}

// Whether the atoms fit the attribute's current value (see applyattributes).
bool fits(symbol *style, long cac, const t_atom *cav, long ac, const t_atom *av)
{
    // The number of atoms must match before anything else is weighed; two empty values then fit
    // each other.
    if (ac != cac)
        return false;
    if (ac == 0)
        return true;
    // The style narrows the choice for values whose types alone say little: a lone long passes as
    // onoff only up to 1, and four atoms pass as rgba only when the first is a float and none is
    // above 1.0.
    if (style && !std::strcmp(style->name, "onoff") && ac == 1)
        return av[0].a_type == A_LONG && av[0].a_w.w_long <= 1;
    if (style && !std::strcmp(style->name, "rgba") && ac == 4) {
        if (av[0].a_type != A_FLOAT)
            return false;
        for (long i = 0; i < 4; i++)
            if (atom_getfloat(av + i) > 1.0)
                return false;
        return true;
    }
    // Longs and floats may stand in for each other, other types must match exactly: 3.0 and 4 fit
    // a current value of 1 and 2.5, while a symbol in place of either number does not.
    auto numeric = [](short t) { return t == A_LONG || t == A_FLOAT; };
    for (long i = 0; i < ac; i++) {
        short a = av[i].a_type, c = cav[i].a_type;
        if (a != c && !(numeric(a) && numeric(c)))
            return false;
    }
    return true;
}

// Text of an atom for the argument comparison: a string's text, else
// atom_string's.
std::string compare_text(const t_atom &a)
{
    if (isString(a)) {
        const char *t = string_getptr(a.a_w.w_obj);
        return t ? t : "";
    }
    return atom_string(&a);
}

// Reads the entry under key through read(value): GENERIC when there is none.
template <typename T, typename Read>
kernel_err get_entry_value(t_dictionary *d, symbol *key, T *value, Read read)
{
    // A null value pointer is allowed and turns the call into a test for the key, which is how
    // dictionary_hasentry uses it. The output is left alone when the key is absent.
    t_dictionary_entry *e = lookup(d, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    if (value)
        *value = read(e->de_value);
    return KERNEL_ERR_NONE;
}

// The object under key, which must be an instance of the class named cls.
kernel_err get_object_of_class(t_dictionary *d, symbol *key, t_object **value, symbol *cls)
{
    // The output is written before the type is checked, so what it holds means something only when
    // the result is KERNEL_ERR_NONE. The object stays the dictionary's; the caller merely borrows
    // it.
    t_dictionary_entry *e = lookup(d, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    t_object *o = e->de_value.a_w.w_obj;
    if (value)
        *value = o;
    if (e->de_value.a_type != A_OBJ)
        return KERNEL_ERR_GENERIC;
    return isClass(o, cls) ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

// Adds a new entry for a key d does not hold: into the table, then at the
// end of the order list.
kernel_err insert_entry(t_dictionary *d, symbol *key, const t_atom &value, long flags)
{
    // Used when a lookup has already missed. The table comes first because it is the step that can
    // refuse a key; the list follows so that the entry ends up last in order.
    t_dictionary_entry *e = entry_new(key, value, flags);
    if (!e)
        return KERNEL_ERR_OUT_OF_MEM;
    kernel_err err = hashtab_store(d->d_hashtab, key, &e->de_obj);
    if (err != KERNEL_ERR_NONE) {
        // The caller keeps its value.
        e->de_value.a_type = A_LONG;
        object_free(e);
        return err;
    }
    if (linklist_append(d->d_linklist, e) < 0) {
        // The key has to leave the table before the entry is freed, since the table's record of it
        // lies inside the entry's block.
        hashtab_chuckkey(d->d_hashtab, key);
        e->de_value.a_type = A_LONG;
        object_free(e);
        return KERNEL_ERR_GENERIC;
    }
    return KERNEL_ERR_NONE;
}

} // namespace

long dictionary_live_count() { return s_live.load(); }

// Makes an empty dictionary with the readonly flag set on both containers. The flag does not
// forbid stores: dictionary_new_frompairs_internal fills such a dictionary after making it.
t_dictionary *dictionary_new_readonly_internal()
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    // Once the slots exist the change goes through dictionary_readonly; before that, setting the
    // two fields is enough.
    if (ht_slotsmade_internal(d->d_hashtab)) {
        dictionary_readonly(d, 1);
        return d;
    }
    d->d_hashtab->readonly = 1;
    d->d_linklist->readonly = 1;
    return d;
}

namespace {

// Stores the n pairs into d, made with room for them (as Carver carves it)
// and seen by nobody yet, as Carver::add stores them one by one.
kernel_err fill_fresh(t_dictionary *d, char *room, long n, t_atom *pairs, size_t lists)
{
    // Divides the room just as Carver::carveFrom does: entries, then two nodes for each, then the
    // slot lists. No lock is taken, which holds only as long as no other thread can reach d.
    const size_t entryRoom = kiv::carve::room(size_t(s_entryClass->c_size)), listRoom = linklist_carveroom();
    char *entryAt = room, *nodeAt = room + size_t(n) * entryRoom;
    char *listAt = nodeAt + 2 * size_t(n) * kNodeRoom, *const listEnd = listAt + lists * listRoom;
    t_hashtab *const table = d->d_hashtab;
    t_linklist *const order = d->d_linklist;
    for (long i = 0; i < n; i++) {
        symbol *const key = pairs[2 * i].a_w.w_sym;
        t_atom &v = pairs[2 * i + 1];
        auto *e = reinterpret_cast<t_dictionary_entry *>(kiv::carve::object(entryAt, s_entryClass));
        e->de_key = key;
        e->de_value = v;
        e->de_flags = 0;
        e->de_view = nullptr;
        bool listUsed = false;
        const kernel_err err = hashtab_storefresh_internal(table, key, &e->de_obj, kEntryHead,
                                                           reinterpret_cast<t_llelem *>(nodeAt),
                                                           listAt < listEnd ? listAt : nullptr, &listUsed);
        // The room moves on only after a successful store. For the pairs a=1, b=2, a=3 the third
        // store reports a duplicate, store_unmade puts 3 in the first entry, and the order stays
        // a, b with one entry room unused.
        if (err == KERNEL_ERR_NONE) {
            if (listUsed)
                listAt += listRoom;
            entryAt += entryRoom;
            linklist_append_carvednode_locked(order, reinterpret_cast<t_llelem *>(nodeAt + kNodeRoom), e);
            nodeAt += 2 * kNodeRoom;
        } else if (const kernel_err r = store_unmade(d, e, err, key, v, 0)) {
            return r;
        }
        // Marks the pair as taken, so a caller cleaning up after a failure frees only values that
        // no dictionary owns. The pair that failed is returned before this line and remains the
        // caller's.
        v.a_type = A_NOTHING; // the dictionary's now
        v.a_w.w_obj = nullptr;
    }
    return KERNEL_ERR_NONE;
}

} // namespace

// Calls fn for each entry in order with the list's lock held. Since the next node is read after fn
// returns, fn must not remove entries, and it should be brief. Returns -1 for an invalid
// dictionary or a null fn, otherwise 0.
long dictionary_scan_internal(t_dictionary *d, void (*fn)(t_dictionary_entry *, void *), void *arg)
{
    if (!valid(d) || !fn)
        return -1;
    t_linklist *ll = d->d_linklist;
    linklist_lock_internal(ll);
    for (t_llelem *n = ll->head; n; n = n->next)
        fn(static_cast<t_dictionary_entry *>(n->thing), arg);
    linklist_unlock_internal(ll);
    return 0;
}

// Builds a readonly-flagged dictionary from 2 * n atoms, where atom 2i is a key symbol and atom 2i
// + 1 its value. Values taken are replaced by A_NOTHING in the array. When null is returned, those
// taken have been freed with the dictionary and the rest are still the caller's.
t_dictionary *dictionary_new_frompairs_internal(long n, t_atom *pairs)
{
    if (!s_dictClass)
        dictionary_initclass();
    if (!s_dictClass)
        return nullptr;
    // Slot lists the keys need: one per slot they fall in.
    uint64_t seen = 0;
    size_t lists = 0;
    static_assert(HASHTAB_DEFAULT_SLOTS <= 64, "one bit per slot");
    for (long i = 0; i < n; i++) {
        // Counts the distinct slots: keys falling in slots 3, 7 and 3 again add 1, 1 and 0, so two
        // lists are needed.
        const auto k = size_t(reinterpret_cast<uintptr_t>(pairs[2 * i].a_w.w_sym) % uintptr_t(HASHTAB_DEFAULT_SLOTS));
        lists += !(seen >> k & 1);
        seen |= uint64_t(1) << k;
    }
    // The whole object in one block: the dictionary, its slot array, then
    // its entries, their nodes and its slot lists.
    t_dictionary *d = nullptr;
    char *room = nullptr;
    if (n > 0 && kiv::carve::fits_record(s_dictClass)) {
        const size_t slotsRoom = hashtab_slotsroom_internal(HASHTAB_DEFAULT_SLOTS);
        // The table's own block already has room for some lists, so only those beyond it are paid
        // for here.
        lists = lists > hashtab_roomlists_internal() ? lists - hashtab_roomlists_internal() : 0;
        const size_t extra = slotsRoom + Carver::bytes(size_t(n), lists);
        d = reinterpret_cast<t_dictionary *>(kiv::carve::make_record_with_room(s_dictClass, extra));
        if (!d)
            return nullptr;
        // Every line of the block is written below: asked for at once, they
        // arrive together instead of one after another.
        char *at = reinterpret_cast<char *>(d);
        for (char *const end = at + size_t(s_dictClass->c_size) + extra; at < end; at += 256) {
            __builtin_prefetch(at, 1);
            __builtin_prefetch(at + 64, 1);
            __builtin_prefetch(at + 128, 1);
            __builtin_prefetch(at + 192, 1);
        }
        // dictionary_new is not used on this path, so its counting is repeated. It must come
        // before the first object_free below, which runs dictionary_free and lowers the count.
        s_live++;
        report_instances();
        makeContainers(d, true);
        d->d_hashtab->readonly = 1;
        d->d_linklist->readonly = 1;
        // The extra room starts after the class's own size, rounded up to a multiple of 16: first
        // the slot array, then what fill_fresh divides.
        room = reinterpret_cast<char *>(d) + ((size_t(s_dictClass->c_size) + 15) & ~size_t(15));
        if (!hashtab_carveslots_internal(d->d_hashtab, room)) {
            object_free(d);
            return nullptr;
        }
        // Tells take_contents that these entries cannot leave this block. It is set before the
        // first entry is stored.
        arenaSlot(d)->inlineRoom = 1;
        room += slotsRoom;
    } else if (!(d = dictionary_new_readonly_internal())) {
        return nullptr;
    }
    // Set only when everything lies in one block. Otherwise the Carver below makes a separate
    // block, or none when n is 0, and the result is an empty dictionary.
    if (room) {
        if (fill_fresh(d, room, n, pairs, lists) == KERNEL_ERR_NONE)
            return d;
        object_free(d);
        return nullptr;
    }
    Carver carver(d, size_t(n), [pairs](size_t i) { return pairs[2 * i].a_w.w_sym; });
    for (long i = 0; i < n; i++) {
        t_atom &v = pairs[2 * i + 1];
        if (carver.add(pairs[2 * i].a_w.w_sym, v, 0) != KERNEL_ERR_NONE) {
            object_free(d);
            return nullptr;
        }
        v.a_type = A_NOTHING; // the dictionary's now
        v.a_w.w_obj = nullptr;
    }
    return d;
}

extern "C" {

// May be called repeatedly: the classes are made on the first call, and registration is tried on
// each call until it succeeds. If making a class fails, both pointers stay null and it is not
// tried again, since call_once counts the run as done.
void dictionary_initclass(void)
{
    std::call_once(s_classOnce, [] {
        const Syms &s = syms();
        (void)s;
        // The size covers the struct, the carved table and list, and the arena slot. carveBase and
        // arenaSlot compute addresses from the same terms, so a change to one must be made in all
        // three places.
        t_class *c = class_new("dictionary", M(dictionary_new), M(dictionary_free),
                               long(kDictHead + hashtab_carveroom() + linklist_carveroom() + sizeof(Arena)), nullptr, 0);
        if (!c)
            return;
        // dictionary_new and entry_new set every field: no clearing.
        c->c_flags |= class_flag_no_zero;
        // The names under which other code reaches these functions as messages. Where a function
        // is overloaded, the static_cast selects the version, because M cannot deduce its type
        // from a bare overloaded name.
        const kiv::objsys::MethodEntry methods[] = {
            {"appendlong", M(dictionary_appendlong)},
            {"appendfloat", M(dictionary_appendfloat)},
            {"appendsym", M(dictionary_appendsym)},
            {"appendatom", M(static_cast<kernel_err (*)(t_dictionary *, symbol *, const t_atom *)>(
                               dictionary_appendatom))},
            {"appendattribute", M(dictionary_appendattribute)},
            {"appendatoms", M(static_cast<kernel_err (*)(t_dictionary *, symbol *, long, t_atom *)>(
                                dictionary_appendatoms))},
            {"appendatomarray", M(dictionary_appendatomarray)},
            {"appenddictionary", M(dictionary_appenddictionary)},
            {"getlong", M(dictionary_getlong)},
            {"getfloat", M(dictionary_getfloat)},
            {"getsym", M(dictionary_getsym)},
            {"getatom", M(dictionary_getatom)},
            {"getattribute", M(dictionary_getattribute)},
            {"getatoms", M(dictionary_getatoms)},
            {"copyatoms", M(dictionary_copyatoms)},
            {"getatomarray", M(dictionary_getatomarray)},
            {"getdictionary", M(dictionary_getdictionary)},
            {"get_ex", M(dictionary_get_ex)},
            {"getentrycount", M(dictionary_getentrycount)},
            {"getkeys", M(dictionary_getkeys)},
            {"getorderedkeys", M(dictionary_getkeys_ordered)},
            {"freekeys", M(dictionary_freekeys)},
            {"deleteentry", M(dictionary_deleteentry)},
            {"clear", M(dictionary_clear)},
            {"funall", M(static_cast<kernel_err (*)(t_dictionary *, method, void *)>(dictionary_funall))},
            {"object_clone", M(dictionary_clone)},
            {"newcopy", M(dictionary_clone)},
            {"copyunique", M(dictionary_copyunique)},
            {"readonly", M(dictionary_readonly)},
            {"serializeblob", M(dictionary_serializeblob)},
            {"deserializeblob", M(dictionary_deserializeblob)},
        };
        kiv::objsys::add_methods(c, methods);

        // Each entry's block has room behind the struct for the table's entry. The free method
        // given here is entry_free, so a plain object_free on an entry releases its value too.
        t_class *e = class_new("dictionary_entry", nullptr, M(entry_free), long(kEntryHead + hashtab_entryroom()),
                               nullptr, 0);
        if (!e)
            return;
        e->c_flags |= class_flag_no_zero;
        class_addmethod(e, M(static_cast<symbol *(*)(t_dictionary_entry *)>(dictionary_entry_getkey)), "getkey",
                        A_CANT, 0);
        class_addmethod(e, M(static_cast<void (*)(t_dictionary_entry *, t_atom *)>(dictionary_entry_getvalue)),
                        "getvalue", A_CANT, 0);
        class_addmethod(e, M(dictionary_entry_getvalues), "getvalues", A_CANT, 0);
        // Both pointers are set at the very end, so a failure on the way leaves both null, never
        // one without the other.
        s_entryClass = e;
        s_dictClass = c;
    });
    // Registration needs the class namespaces; a class made on first use
    // before start-up is registered when start-up calls again.
    if (s_dictClass && s_entryClass && !s_registered.load()) {
        kernel_err a = class_register(CLASS_NOBOX, s_dictClass);
        kernel_err b = class_register(CLASS_NOBOX, s_entryClass);
        // A class found to be registered already counts as success; otherwise the flag stays false
        // and a later call tries again.
        if ((a == KERNEL_ERR_NONE || a == KERNEL_ERR_DUPLICATE) && (b == KERNEL_ERR_NONE || b == KERNEL_ERR_DUPLICATE))
            s_registered = true;
    }
}

// ---- Creation ----

t_dictionary *dictionary_new(void)
{
    // Makes the classes on first use, so a dictionary can be had before start-up has called
    // dictionary_initclass. The result is empty and belongs to the caller.
    if (!s_dictClass)
        dictionary_initclass();
    if (!s_dictClass)
        return nullptr;
    auto *d = reinterpret_cast<t_dictionary *>(kiv::carve::new_record(s_dictClass));
    if (!d)
        return nullptr;
    // Counted before the containers are made, because the object_free on the failure path lowers
    // the count again.
    s_live++;
    report_instances();
    if (!makeContainers(d, true)) {
        object_free(d);
        return nullptr;
    }
    return d;
}

// Empties d by giving it new containers and then freeing the old ones. Free methods of the values
// may run code that reaches d, and that code finds a complete, empty dictionary instead of one
// half torn down.
kernel_err dictionary_clear(t_dictionary *d)
{
    if (!valid(d))
        return KERNEL_ERR_GENERIC;
    // New containers of their own (carved ones stay in the block, unused).
    t_hashtab *oldTable = d->d_hashtab;
    t_linklist *oldList = d->d_linklist;
    if (!makeContainers(d, false)) {
        // Frees whichever new container was made and puts the old pair back, so after running out
        // of memory d still has all its entries.
        if (d->d_hashtab)
            object_free(d->d_hashtab);
        if (d->d_linklist)
            object_free(d->d_linklist);
        d->d_hashtab = oldTable;
        d->d_linklist = oldList;
        return KERNEL_ERR_OUT_OF_MEM;
    }
    Arena *oldArenas = nullptr;
    // The chain is detached while the old entries still live in it and freed at the end, after the
    // list has released them. The flag can be dropped because the entries stored from now on are
    // not in d's own block.
    if (hasArenas(d)) {
        // An inline room stays, unused.
        oldArenas = arenaSlot(d)->chain;
        arenaSlot(d)->chain = nullptr;
        arenaSlot(d)->inlineRoom = 0;
    }
    if (oldTable)
        hashtab_chuck(oldTable);
    if (oldList)
        linklist_free_records_internal(oldList, s_entryClass, reinterpret_cast<void (*)(void *)>(entry_free));
    free_arenas(oldArenas);
    return KERNEL_ERR_NONE;
}

// Passes the setting on to both containers, so that table and list agree.
kernel_err dictionary_readonly(t_dictionary *d, long readonly)
{
    if (!valid(d))
        return KERNEL_ERR_GENERIC;
    hashtab_readonly(d->d_hashtab, readonly);
    linklist_readonly(d->d_linklist, readonly);
    return KERNEL_ERR_NONE;
}

// ---- Storing ----

kernel_err dictionary_appendatom_flags(t_dictionary *d, symbol *key, const t_atom *value, long flags)
{
    // The store that the other append functions end in. With flags 0 the dictionary takes over an
    // object value on success, and a value already under the key is freed. On an error the caller
    // still owns what it passed.
    if (!valid(d) || !key || !value)
        return KERNEL_ERR_GENERIC;
    // One probe of the table finds the entry or stores a new one.
    struct Make {
        symbol *key;
        const t_atom *value;
        long flags;
    } mk{key, value, flags};
    t_object *found = nullptr;
    bool added = false;
    // The table calls the lambda only when it needs a new entry. Afterwards added tells a new
    // entry from one already held; on an error, a non-null found is an entry that was made but not
    // stored.
    kernel_err err = hashtab_findorstore_internal(
        d->d_hashtab, key,
        [](void *arg) -> t_object * {
            auto *m = static_cast<Make *>(arg);
            t_dictionary_entry *e = entry_new(m->key, *m->value, m->flags);
            return e ? &e->de_obj : nullptr;
        },
        &mk, &found, &added, kEntryHead);
    if (err != KERNEL_ERR_NONE) {
        if (found) {
            // Made but not stored: the caller keeps its value.
            auto *e = reinterpret_cast<t_dictionary_entry *>(found);
            e->de_value.a_type = A_LONG;
            object_free(e);
        }
        return err;
    }
    if (added) {
        // Undone in the same order as in insert_entry: key out of the table, value disowned, entry
        // freed.
        if (linklist_append(d->d_linklist, found) < 0) {
            auto *e = reinterpret_cast<t_dictionary_entry *>(found);
            hashtab_chuckkey(d->d_hashtab, key);
            e->de_value.a_type = A_LONG;
            object_free(e);
            return KERNEL_ERR_GENERIC;
        }
        return KERNEL_ERR_NONE;
    }
    if (!found)
        return insert_entry(d, key, *value, flags); // a null value held under key: as a lookup miss
    // The present entry takes the new value and keeps its place: storing a, b and then a again
    // leaves the order a, b.
    replace_value(reinterpret_cast<t_dictionary_entry *>(found), *value, flags);
    return KERNEL_ERR_NONE;
}

kernel_err dictionary_appendatom(t_dictionary *d, symbol *key, const t_atom *value)
{
    return dictionary_appendatom_flags(d, key, value, 0);
}

kernel_err dictionary_appendlong(t_dictionary *d, symbol *key, t_atom_long value)
{
    t_atom a;
    atom_setlong(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

kernel_err dictionary_appendfloat(t_dictionary *d, symbol *key, double value)
{
    t_atom a;
    atom_setfloat(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

kernel_err dictionary_appendsym(t_dictionary *d, symbol *key, symbol *value)
{
    t_atom a;
    atom_setsym(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

// Takes a null object too. The flags decide whether the dictionary will free the object; pass
// DICTIONARY_FLAG_REF to keep ownership with the caller.
kernel_err dictionary_appendobject_flags(t_dictionary *d, symbol *key, t_object *value, long flags)
{
    t_atom a = objAtom(value);
    return dictionary_appendatom_flags(d, key, &a, flags);
}

kernel_err dictionary_appendobject(t_dictionary *d, symbol *key, t_object *value)
{
    return dictionary_appendobject_flags(d, key, value, 0);
}

// Stores an object made here; frees it when it cannot be stored.
static kernel_err store_new_object(t_dictionary *d, symbol *key, t_object *o)
{
    if (!o)
        return KERNEL_ERR_GENERIC;
    kernel_err err = dictionary_appendobject_flags(d, key, o, 0);
    if (err != KERNEL_ERR_NONE)
        object_free(o);
    return err;
}

// The text goes into a new string object owned by the dictionary, and a null text is stored as an
// empty one. Arguments are tested first so that no string is made for nothing; if the store fails,
// store_new_object frees it.
kernel_err dictionary_appendstring(t_dictionary *d, symbol *key, const char *value)
{
    if (!d || !key)
        return KERNEL_ERR_GENERIC;
    return store_new_object(d, key, string_new(value ? value : ""));
}

// Refuses null and objects of another class before storing, so on any error the array is still the
// caller's.
kernel_err dictionary_appendatomarray(t_dictionary *d, symbol *key, t_object *value)
{
    if (!isClass(value, syms().atomarray))
        return KERNEL_ERR_GENERIC;
    return dictionary_appendobject_flags(d, key, value, 0);
}

// A dictionary is not stored in itself, as it would then own itself and freeing it would come back
// to it. Only this direct case is tested, not a loop through other dictionaries.
kernel_err dictionary_appenddictionary(t_dictionary *d, symbol *key, t_object *value)
{
    if (!d || !isClass(value, syms().dictionary) || value == &d->d_obj)
        return KERNEL_ERR_GENERIC;
    return dictionary_appendobject_flags(d, key, value, 0);
}

// Wraps the atoms in an atom array, even when there is just one. With argc 0 an empty array is
// stored and argv may be null.
kernel_err dictionary_appendatoms_flags(t_dictionary *d, symbol *key, long argc, t_atom *argv, long flags)
{
    if (!d || !key || argc < 0 || (argc > 0 && !argv))
        return KERNEL_ERR_GENERIC;
    t_atomarray *a = atomarray_new(argc, argv);
    if (!a)
        return KERNEL_ERR_GENERIC;
    // A size other than the one asked for means that the array could not hold the atoms, so it is
    // not stored.
    if (argc > 0 && atomarray_getsize(a) != argc) {
        object_free(a);
        return KERNEL_ERR_OUT_OF_MEM;
    }
    // The array itself is stored with flags 0 and so belongs to the dictionary. The caller's flags
    // settle instead whether the array frees the objects inside it.
    atomarray_flags(a, owned(flags) ? ATOMARRAY_FLAG_FREECHILDREN : 0);
    kernel_err err = dictionary_appendobject_flags(d, key, &a->ob, 0);
    if (err != KERNEL_ERR_NONE) {
        atomarray_flags(a, 0); // the caller's objects stay the caller's
        object_free(a);
    }
    return err;
}

kernel_err dictionary_appendatoms(t_dictionary *d, symbol *key, long argc, t_atom *argv)
{
    return dictionary_appendatoms_flags(d, key, argc, argv, 0);
}

// Reads the buffer to its end and stores its atoms as one array that owns any objects among them.
// An empty buffer stores nothing and returns an error.
kernel_err dictionary_appendbinbuf(t_dictionary *d, symbol *key, void *binbuf)
{
    if (!d || !key || !binbuf)
        return KERNEL_ERR_GENERIC;
    std::vector<t_atom> atoms;
    long ti = 0, vo = 0;
    t_atom a;
    while (binbuf_getatom(binbuf, &ti, &vo, &a) == 0)
        atoms.push_back(a);
    if (atoms.empty())
        return KERNEL_ERR_GENERIC;
    t_atomarray *arr = atomarray_new(long(atoms.size()), atoms.data());
    if (!arr)
        return KERNEL_ERR_GENERIC;
    atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
    kernel_err err = dictionary_appendobject_flags(d, key, &arr->ob, 0);
    if (err != KERNEL_ERR_NONE) {
        // Ownership of the contents is withdrawn before the array is freed, so objects in the
        // atoms survive the failed store.
        atomarray_flags(arr, 0);
        object_free(arr);
    }
    return err;
}

kernel_err dictionary_appendattribute_frozen(t_dictionary *d, symbol *key, symbol *attrname, long frozen,
                                             t_object *obj)
{
    if (!d || !key || !attrname || !obj)
        return KERNEL_ERR_GENERIC;
    // Fetched for its class, which decides the form below, and to refuse a name that the object
    // does not have.
    t_object *attr = static_cast<t_object *>(object_attr_get(obj, attrname));
    if (!attr)
        return KERNEL_ERR_GENERIC;
    long ac = 0;
    t_atom *av = nullptr;
    // av starts as null, so the getter supplies the memory, and each path from here on has to free
    // it.
    kernel_err err = frozen ? object_attr_getvalueof_frozen(obj, attrname, 1, &ac, &av)
                            : object_attr_getvalueof(obj, attrname, &ac, &av);
    if (err != KERNEL_ERR_NONE) {
        if (av)
            sysmem_freeptr(av);
        return err;
    }
    if (ac > 0 && av) {
        // One value is stored as a bare atom, flagged as a reference because an object in it
        // belongs to the attribute's owner. An attr_offset_array attribute stays an array even
        // with a single element, so that its form survives. With no value at all, nothing is
        // stored and the result is still KERNEL_ERR_NONE.
        if (ac == 1 && !isClass(attr, syms().offsetArray)) {
            err = dictionary_appendatom_flags(d, key, av, DICTIONARY_FLAG_REF);
        } else {
            t_atomarray *arr = atomarray_new(ac, av);
            err = arr ? store_new_object(d, key, &arr->ob) : KERNEL_ERR_GENERIC;
        }
    }
    if (av)
        sysmem_freeptr(av);
    return err;
}

kernel_err dictionary_appendattribute(t_dictionary *d, symbol *key, symbol *attrname, t_object *obj)
{
    return dictionary_appendattribute_frozen(d, key, attrname, 0, obj);
}

// ---- Reading ----

kernel_err dictionary_getatom(t_dictionary *d, symbol *key, t_atom *value)
{
    return get_entry_value(d, key, value, [](const t_atom &a) { return converted(a); });
}

kernel_err dictionary_getlong(t_dictionary *d, symbol *key, t_atom_long *value)
{
    return get_entry_value(d, key, value, [](const t_atom &a) { return atom_getlong(&a); });
}

kernel_err dictionary_getfloat(t_dictionary *d, symbol *key, double *value)
{
    return get_entry_value(d, key, value, [](const t_atom &a) { return atom_getfloat(&a); });
}

kernel_err dictionary_getsym(t_dictionary *d, symbol *key, symbol **value)
{
    // An absent key leaves the output untouched, while an entry that is neither symbol nor string
    // sets it to the empty symbol; both return an error. A string object is read as the symbol of
    // its text.
    t_dictionary_entry *e = lookup(d, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    t_atom a = converted(e->de_value);
    if (a.a_type != A_SYM) {
        if (value)
            *value = syms().empty;
        return KERNEL_ERR_GENERIC;
    }
    if (value)
        *value = a.a_w.w_sym ? a.a_w.w_sym : syms().empty;
    return KERNEL_ERR_NONE;
}

// The object is borrowed. As the output is written before the type test, use it only when the
// result is KERNEL_ERR_NONE.
kernel_err dictionary_getobject(t_dictionary *d, symbol *key, t_object **value)
{
    t_dictionary_entry *e = lookup(d, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    if (value)
        *value = e->de_value.a_w.w_obj;
    return e->de_value.a_type == A_OBJ ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

kernel_err dictionary_getdictionary(t_dictionary *d, symbol *key, t_object **value)
{
    return get_object_of_class(d, key, value, syms().dictionary);
}

kernel_err dictionary_getatomarray(t_dictionary *d, symbol *key, t_object **value)
{
    return get_object_of_class(d, key, value, syms().atomarray);
}

kernel_err dictionary_getstring(t_dictionary *d, symbol *key, const char **value)
{
    // Gives text only for values that have some: numbers and objects other than strings yield an
    // empty string, still with KERNEL_ERR_NONE. The text of a string object belongs to that object
    // and lasts no longer than it does.
    t_dictionary_entry *e = lookup(d, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    if (!value)
        return KERNEL_ERR_NONE;
    const t_atom &a = e->de_value;
    switch (a.a_type) {
    case A_SYM: *value = a.a_w.w_sym ? a.a_w.w_sym->name : ""; break;
    case A_SEMI: *value = ";"; break;
    case A_COMMA: *value = ","; break;
    // Interned, so the text lives as long as the process (any number of digits).
    case A_DOLLAR: *value = gensym(("$" + std::to_string((long long)a.a_w.w_long)).c_str())->name; break;
    // Built like the case above: a symbol foo becomes $foo, interned so that the returned pointer
    // stays good.
    case A_DOLLSYM:
        *value = gensym((std::string("$") + (a.a_w.w_sym ? a.a_w.w_sym->name : "")).c_str())->name;
        break;
    case A_OBJ:
        if (isString(a)) {
            const char *t = string_getptr(a.a_w.w_obj);
            *value = t ? t : "";
            break;
        }
        *value = "";
        break;
    default: *value = ""; break;
    }
    return KERNEL_ERR_NONE;
}

// Gives a borrowed pointer, either to the stored atoms or to the entry's view, so nothing is to be
// freed. Both outputs are left as they were when the key is absent.
kernel_err dictionary_getatoms(t_dictionary *d, symbol *key, long *argc, t_atom **argv)
{
    if (!argc || !argv)
        return KERNEL_ERR_GENERIC;
    t_dictionary_entry *e = lookup(d, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    entry_atoms(e, argc, argv);
    return KERNEL_ERR_NONE;
}

// Works in two ways, chosen by what the caller puts in the outputs, so both must be set before the
// call. With *argc 0 or *argv null a new block is returned, which the caller frees with
// sysmem_freeptr. Objects among the atoms are not cloned and still belong to the dictionary.
kernel_err dictionary_copyatoms(t_dictionary *d, symbol *key, long *argc, t_atom **argv)
{
    if (!argc || !argv)
        return KERNEL_ERR_GENERIC;
    long n = 0;
    t_atom *p = nullptr;
    kernel_err err = dictionary_getatoms(d, key, &n, &p);
    if (err != KERNEL_ERR_NONE)
        return err;
    // The caller's own buffer is filled as far as it goes: with room for 4 and 10 atoms stored, 4
    // are copied and *argc becomes 4.
    if (*argc > 0 && *argv) {
        long count = n < *argc ? n : *argc;
        if (count > 0)
            std::memcpy(*argv, p, size_t(count) * sizeof(t_atom));
        *argc = count;
        return KERNEL_ERR_NONE;
    }
    *argc = 0;
    *argv = nullptr;
    if (n <= 0)
        return KERNEL_ERR_NONE;
    auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(size_t(n) * sizeof(t_atom)));
    if (!block)
        return KERNEL_ERR_OUT_OF_MEM;
    std::memcpy(block, p, size_t(n) * sizeof(t_atom));
    *argc = n;
    *argv = block;
    return KERNEL_ERR_NONE;
}

// Reads a value by path. For a::b::c[2] it goes through dictionaries a and b and gives the third
// atom of c, as indices start at 0. A dictionary missing on the way is an error with text in
// errstr, but a missing last key returns KERNEL_ERR_NONE with *ac at 0, so callers must test the
// count.
kernel_err dictionary_get_ex(t_dictionary *d, symbol *key, long *ac, t_atom **av, char *errstr)
{
    if (!d || !key || !ac || !av)
        return KERNEL_ERR_GENERIC;
    *ac = 0;
    *av = nullptr;
    std::string path = key->name;
    if (path.find("::") != std::string::npos) {
        if (path.size() > 2047)
            path.resize(2047);
        std::vector<std::string> parts;
        size_t from = 0, at;
        // Splits at each double colon: a::b::c[2] gives a, b and c[2]. The text after the last one
        // is added behind the loop and is the key itself.
        while ((at = path.find("::", from)) != std::string::npos) {
            parts.push_back(path.substr(from, at - from));
            from = at + 2;
        }
        parts.push_back(path.substr(from));
        // Stops one short of the end, since the last part is looked up as a value and need not be
        // a dictionary.
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            t_object *sub = nullptr;
            if (dictionary_getdictionary(d, gensym(parts[i].c_str()), &sub) != KERNEL_ERR_NONE) {
                if (errstr)
                    std::snprintf(errstr, DICTIONARY_ERRSTR_SIZE, "no dictionary named %s, cannot get value",
                                  parts[i].c_str());
                return KERNEL_ERR_GENERIC;
            }
            d = reinterpret_cast<t_dictionary *>(sub);
        }
        path = parts.back();
    }
    // An index that is negative or not a number selects nothing, never the
    // whole value nor an atom before it.
    bool indexed = false;
    long index = -1;
    if (!path.empty() && path.back() == ']') {
        // For c[2] the closing bracket is dropped, the opening one is found at position 1, the
        // index reads as 2 and the path becomes c. Without an opening bracket the whole text is
        // used as the key.
        std::string cut = path.substr(0, path.size() - 1);
        size_t open = cut.find('[');
        if (open != std::string::npos) {
            indexed = true;
            if (std::sscanf(cut.c_str() + open + 1, "%ld", &index) != 1)
                index = -1;
            path = cut.substr(0, open);
        }
    }
    long n = 0;
    t_atom *p = nullptr;
    if (dictionary_getatoms(d, gensym(path.c_str()), &n, &p) != KERNEL_ERR_NONE)
        return KERNEL_ERR_NONE;
    if (!indexed) {
        *ac = n;
        *av = p;
    } else if (index >= 0 && index < n) {
        *ac = 1;
        *av = p + index;
    }
    return KERNEL_ERR_NONE;
}

kernel_err dictionary_getattribute(t_dictionary *d, symbol *key, symbol *attrname, t_object *obj)
{
    if (!obj || !key || !attrname)
        return KERNEL_ERR_GENERIC;
    // When d is null or lacks the key, the value comes from the prototype of the object's class.
    // If that lacks it as well, dictionary_getatoms fails and the attribute is not touched.
    if (!d || !lookup(d, key))
        d = dictionary_prototypefromclass(object_class(obj));
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    return object_attr_setvalueof(obj, attrname, ac, av);
}

// Passes no output, so only the presence of the key is tested, whatever the type of its value.
long dictionary_hasentry(t_dictionary *d, symbol *key) { return dictionary_getatom(d, key, nullptr) == 0 ? 1 : 0; }

long dictionary_entryisdictionary(t_dictionary *d, symbol *key)
{
    t_atom a;
    return dictionary_getatom(d, key, &a) == 0 && atomisdictionary(&a) ? 1 : 0;
}

long dictionary_entryisatomarray(t_dictionary *d, symbol *key)
{
    t_atom a;
    return dictionary_getatom(d, key, &a) == 0 && atomisatomarray(&a) ? 1 : 0;
}

long dictionary_entryisstring(t_dictionary *d, symbol *key)
{
    // Looks at the stored value itself: dictionary_getatom would hand back a string object already
    // turned into a symbol.
    t_dictionary_entry *e = lookup(d, key);
    return e && isString(e->de_value) ? 1 : 0;
}

t_atom_long dictionary_getentrycount(t_dictionary *d)
{
    return valid(d) ? linklist_getsize(d->d_linklist) : 0;
}

// Gives the keys as the table lists them; use dictionary_getkeys_ordered for insertion order. An
// empty dictionary is no error and gives a null array. The array is freed with
// dictionary_freekeys.
kernel_err dictionary_getkeys(t_dictionary *d, long *numkeys, symbol ***keys)
{
    if (!numkeys || !keys)
        return KERNEL_ERR_GENERIC;
    *numkeys = 0;
    *keys = nullptr;
    if (!valid(d))
        return KERNEL_ERR_GENERIC;
    if (dictionary_getentrycount(d) == 0)
        return KERNEL_ERR_NONE;
    kernel_err err = hashtab_getkeys(d->d_hashtab, numkeys, keys);
    return err == KERNEL_ERR_NONE ? err : KERNEL_ERR_GENERIC;
}

kernel_err dictionary_getkeys_ordered(t_dictionary *d, long *numkeys, symbol ***keys)
{
    if (!numkeys || !keys)
        return KERNEL_ERR_GENERIC;
    *numkeys = 0;
    *keys = nullptr;
    if (!valid(d))
        return KERNEL_ERR_GENERIC;
    // The array is sized and filled from one snapshot, so its count and contents agree even if d
    // changes meanwhile.
    Entries es(d);
    if (es.empty())
        return KERNEL_ERR_NONE;
    auto *out = reinterpret_cast<symbol **>(sysmem_newptr(es.size() * sizeof(symbol *)));
    if (!out)
        return KERNEL_ERR_GENERIC;
    for (size_t i = 0; i < es.size(); i++)
        out[i] = es[i]->de_key;
    *numkeys = long(es.size());
    *keys = out;
    return KERNEL_ERR_NONE;
}

// Frees the array alone; the symbols in it are interned and not the caller's. Null is accepted, as
// an empty dictionary gives no array.
void dictionary_freekeys(t_dictionary *, long, symbol **keys)
{
    if (keys)
        sysmem_freeptr(keys);
}

// The error is returned even though the default was filled in: a missing key with def 7 sets
// *value to 7 and still returns KERNEL_ERR_GENERIC. The other getdef functions follow the same
// rule.
kernel_err dictionary_getdeflong(t_dictionary *d, symbol *key, t_atom_long *value, t_atom_long def)
{
    kernel_err err = dictionary_getlong(d, key, value);
    if (err != KERNEL_ERR_NONE && value)
        *value = def;
    return err;
}

kernel_err dictionary_getdeffloat(t_dictionary *d, symbol *key, double *value, double def)
{
    kernel_err err = dictionary_getfloat(d, key, value);
    if (err != KERNEL_ERR_NONE && value)
        *value = def;
    return err;
}

kernel_err dictionary_getdefsym(t_dictionary *d, symbol *key, symbol **value, symbol *def)
{
    kernel_err err = dictionary_getsym(d, key, value);
    // Also covers an entry of the wrong type, where dictionary_getsym has just written the empty
    // symbol and def replaces it.
    if (err != KERNEL_ERR_NONE && value)
        *value = def;
    return err;
}

kernel_err dictionary_getdefatom(t_dictionary *d, symbol *key, t_atom *value, t_atom *def)
{
    kernel_err err = dictionary_getatom(d, key, value);
    if (err != KERNEL_ERR_NONE && value && def)
        *value = *def;
    return err;
}

kernel_err dictionary_getdefstring(t_dictionary *d, symbol *key, const char **value, const char *def)
{
    kernel_err err = dictionary_getstring(d, key, value);
    if (err != KERNEL_ERR_NONE && value)
        *value = def;
    return err;
}

kernel_err dictionary_getdefatoms(t_dictionary *d, symbol *key, long *argc, t_atom **argv, t_atom *def)
{
    kernel_err err = dictionary_getatoms(d, key, argc, argv);
    // Only the pointer is set to the default; argc stays as the caller left it, so it should hold
    // the length of def before the call.
    if (err != KERNEL_ERR_NONE && argv)
        *argv = def;
    return err;
}

kernel_err dictionary_copydefatoms(t_dictionary *d, symbol *key, long *argc, t_atom **argv, t_atom *def)
{
    return dictionary_getdefatoms(d, key, argc, argv, def);
}

// ---- Removal ----

kernel_err dictionary_deleteentry(t_dictionary *d, symbol *key)
{
    t_dictionary_entry *e = lookup(d, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    // The key leaves the table first because the table's record of it lies in the entry's block.
    // The list owns the entry, so deleting it there frees the entry together with its value.
    hashtab_chuckkey(d->d_hashtab, key);
    linklist_deleteobject(d->d_linklist, e);
    return KERNEL_ERR_NONE;
}

kernel_err dictionary_chuckentry(t_dictionary *d, symbol *key)
{
    t_dictionary_entry *e = lookup(d, key);
    if (!e)
        return KERNEL_ERR_GENERIC;
    hashtab_chuckkey(d->d_hashtab, key);
    // The difference from dictionary_deleteentry: with its value set to a number, the entry is
    // freed without the object, which lives on outside the dictionary. Fetch the object beforehand
    // if you need it.
    atom_setlong(&e->de_value, 0);
    linklist_deleteobject(d->d_linklist, e);
    return KERNEL_ERR_NONE;
}

// ---- Entries ----

kernel_err dictionary_funall(t_dictionary *d, method fun, void *arg)
{
    if (!valid(d) || !fun)
        return KERNEL_ERR_GENERIC;
    linklist_funall(d->d_linklist, fun, arg);
    return KERNEL_ERR_NONE;
}

symbol *dictionary_entry_getkey(t_dictionary_entry *x) { return x ? x->de_key : nullptr; }

// Gives the value as stored, so a string object stays an object here, whereas
// dictionary_entry_getvalues reads it as a symbol. A null entry gives A_NOTHING.
void dictionary_entry_getvalue(t_dictionary_entry *x, t_atom *value)
{
    if (!value)
        return;
    if (x) {
        *value = x->de_value;
    } else {
        value->a_type = A_NOTHING;
        value->a_w.w_long = 0;
    }
}

kernel_err dictionary_entry_getvalues(t_dictionary_entry *x, long *argc, t_atom **argv)
{
    if (!x || !argc || !argv)
        return KERNEL_ERR_GENERIC;
    entry_atoms(x, argc, argv);
    return KERNEL_ERR_NONE;
}

// ---- Copying ----

// Copies every entry of src into fresh, a new empty dictionary of the
// caller's own: src's keys are distinct and nothing else can reach fresh, so
// no key needs looking up before its insert.
static void clone_into_fresh(t_dictionary *src, t_dictionary *fresh)
{
    // The snapshot is named and not a temporary because the Carver needs its size and keys before
    // the copying loop walks it.
    Entries all = entries(src);
    Carver carver(fresh, all.size(), [&all](size_t i) { return all[i]->de_key; });
    for (t_dictionary_entry *e : all)
        copy_value(carver, e->de_key, e->de_value, e->de_flags, "dictionary_clone_cb", false);
}

// Has the signature that the nested cloning calls back with; the cast relies on both objects being
// dictionaries, which the callers check first.
static void fill_fresh(t_object *src, t_object *fresh)
{
    clone_into_fresh(reinterpret_cast<t_dictionary *>(src), reinterpret_cast<t_dictionary *>(fresh));
}

// Null gives null, but an object that is not a valid dictionary gives a new empty one. Filling
// goes through the nested cloning run, from which dictionaries inside d are served as well (see
// clone_held at the end).
t_dictionary *dictionary_clone(t_dictionary *d)
{
    if (!d)
        return nullptr;
    t_dictionary *copy = dictionary_new();
    // The copy is new and empty: filled in place, with nothing to clear and
    // no dictionary built aside.
    if (copy && valid(d))
        kiv::nestedclone::run(&d->d_obj, &copy->d_obj, fill_fresh);
    return copy;
}


kernel_err dictionary_clone_to_existing(t_dictionary *src, t_dictionary *dst)
{
    if (!valid(src) || !valid(dst) || src == dst)
        return KERNEL_ERR_GENERIC;
    // Built aside, then swapped in: src may live inside dst.
    t_dictionary *fresh = dictionary_new();
    if (!fresh)
        return KERNEL_ERR_OUT_OF_MEM;
    // The copying must be finished before take_contents clears dst, because clearing may free src.
    // What object_free gets afterwards is an emptied shell.
    clone_into_fresh(src, fresh);
    take_contents(dst, fresh);
    object_free(fresh);
    return KERNEL_ERR_NONE;
}

// The entries of src whose keys dst lacks, in order.
class Absent {
public:
    Absent(t_dictionary *dst, t_dictionary *src) : all_(src)
    {
        // Compacts the snapshot in place: n_ never gets ahead of the entry being read, so nothing
        // is overwritten unread. With a, b, c in src and b held by dst, the first two places end
        // up as a, c and the size is 2.
        for (t_dictionary_entry *e : all_)
            if (!lookup(dst, e->de_key))
                all_.data()[n_++] = e;
    }
    size_t size() const { return n_; }
    t_dictionary_entry *operator[](size_t i) const { return all_[i]; }
    t_dictionary_entry *const *begin() const { return all_.begin(); }
    t_dictionary_entry *const *end() const { return all_.begin() + n_; }

private:
    Entries all_;
    size_t n_ = 0;
};

// What dst already holds wins and src is not changed. Owned objects are cloned, shared ones are
// shared.
kernel_err dictionary_copyunique(t_dictionary *dst, t_dictionary *src)
{
    if (!dst || !src)
        return KERNEL_ERR_GENERIC;
    Absent absent(dst, src);
    Carver carver(dst, absent.size(), [&absent](size_t i) { return absent[i]->de_key; });
    // Cloning runs code: a key is looked for again before its store.
    for (t_dictionary_entry *e : absent)
        if (!lookup(dst, e->de_key))
            copy_value(carver, e->de_key, e->de_value, e->de_flags, "dictionary_copyunique_cb", false);
    return KERNEL_ERR_NONE;
}

// Copies the entries whose keys appear in keys, an array ended by a null pointer. The order is
// that of src, not of the array, and a key already in dst gets the new value.
kernel_err dictionary_copyentries(t_dictionary *src, t_dictionary *dst, symbol **keys)
{
    if (!src || !dst || !keys)
        return KERNEL_ERR_GENERIC;
    // The number of matches is not known in advance, so a capacity of 0 is given and each store
    // goes the usual way; the key function is then never called.
    Carver plain(dst, 0, [](size_t) { return static_cast<symbol *>(nullptr); });
    for (t_dictionary_entry *e : entries(src)) {
        bool wanted = false;
        for (symbol **k = keys; *k && !wanted; k++)
            wanted = *k == e->de_key;
        if (wanted)
            copy_value(plain, e->de_key, e->de_value, e->de_flags, "dictionary_clone_cb", false);
    }
    return KERNEL_ERR_NONE;
}

// ---- Prototypes and defaults ----

t_dictionary *dictionary_prototypefromclass(t_class *c)
{
    if (!c)
        return nullptr;
    // The prototype is kept among the class's extras, so later calls return the same dictionary.
    // It belongs to the class, and callers must not free it.
    auto *p = static_cast<t_object *>(class_extra_lookup(c, syms().prototype));
    if (isClass(p, syms().dictionary))
        return reinterpret_cast<t_dictionary *>(p);
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_readonly(d, 1);
    // If the class cannot keep it nobody would own it, so it is freed and null returned.
    if (class_extra_store(c, syms().prototype, &d->d_obj) != KERNEL_ERR_NONE) {
        object_free(d);
        return nullptr;
    }
    return d;
}

kernel_err dictionary_copyunique_defaults(t_dictionary *d, t_class *c)
{
    if (!d || !c)
        return KERNEL_ERR_GENERIC;
    const Syms &S = syms();
    // The defaults of the patcher bound to #P, if there is one, take precedence over the global
    // ones.
    t_object *patcher = S.poundP->thing;
    t_object *patcherDefaults = nullptr;
    if (patcher)
        object_obex_lookup(patcher, S.defaults, &patcherDefaults);
    t_dictionary *src = nullptr;
    bool freeSrc = false;
    if (patcherDefaults) {
        auto *o = static_cast<t_object *>(object_method(patcherDefaults, S.createoverridenprototype, c));
        // A prototype made for this call has to be freed at the end, while the one from the class
        // must not be; freeSrc records which was used. Any other answer falls back on the class's
        // own prototype.
        if (isClass(o, syms().dictionary)) {
            src = reinterpret_cast<t_dictionary *>(o);
            freeSrc = true;
        }
    }
    if (!src)
        src = dictionary_prototypefromclass(c);
    if (!src)
        return KERNEL_ERR_NONE;
    // Each value is sought in first, then in second, and only then taken from the prototype.
    // Without patcher defaults, first is the global set and second stays null.
    t_object *first = patcherDefaults ? patcherDefaults : defaults_getinstance();
    t_object *second = patcherDefaults ? defaults_getinstance() : nullptr;
    symbol *cls = class_nameget(c);
    Absent absent(d, src);
    Carver carver(d, absent.size(), [&absent](size_t i) { return absent[i]->de_key; });
    // A key found absent stays absent until code that could store into d
    // runs: a default's value read, or a clone of anything but a plain atom
    // array. Only then is the next key looked for again.
    bool ranCode = false;
    for (t_dictionary_entry *e : absent) {
        if (ranCode && lookup(d, e->de_key))
            continue;
        t_atom v;
        if ((first && defaults_getatom(first, cls, e->de_key, &v) == 0) ||
            (second && defaults_getatom(second, cls, e->de_key, &v) == 0))
            ranCode = true;
        else
            v = e->de_value;
        if (v.a_type == A_OBJ && !plainArray(v.a_w.w_obj))
            ranCode = true;
        // Cloned regardless of ownership and stored as owned, because v may come from the defaults
        // and the entry's flags would say nothing about it.
        copy_value(carver, e->de_key, v, 0, "dictionary_copyunique_defaults_cb", true);
    }
    // Must wait until the loop is over, as absent holds pointers to the entries of src.
    if (freeSrc)
        object_free(src);
    return KERNEL_ERR_NONE;
}

// ---- Text constructors ----

t_dictionary *dictionary_fromtext(const char *text)
{
    // Null text gives an empty dictionary, and text that fails to parse does too, so null means
    // only that no dictionary could be made.
    t_dictionary *d = dictionary_new();
    if (!d || !text)
        return d;
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, text) == KERNEL_ERR_NONE && av) {
        // The count is passed as a short, so it is held at 32767; a larger number of atoms would
        // not survive the conversion.
        attr_args_dictionary(&d->d_obj, short(ac > 32767 ? 32767 : ac), av);
    }
    if (av)
        sysmem_freeptr(av);
    return d;
}

t_dictionary *dictionary_vsprintf(const char *fmt, va_list args)
{
    if (!fmt)
        return nullptr;
    // The formatted text is cut at 4095 characters plus the terminator, so longer input loses its
    // end before it is parsed.
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    return dictionary_fromtext(buf);
}

t_dictionary *dictionary_sprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    t_dictionary *d = dictionary_vsprintf(fmt, ap);
    va_end(ap);
    return d;
}

t_dictionary *dictionary_fromboxtext(const char *boxtext)
{
    if (!boxtext)
        boxtext = "";
    const size_t size = 4096;
    std::string out;
    // Text that already starts with newobj gets just the class attribute in front. Anything else
    // becomes the quoted text of a newobj box: say "hi" turns into @kivclass newobj @text "say
    // \"hi\"".
    if (!std::strncmp(boxtext, "newobj", 6)) {
        out = std::string("@kivclass ") + boxtext;
        if (out.size() > size - 1)
            out.resize(size - 1);
    } else {
        out = "@kivclass newobj @text \"";
        for (const char *p = boxtext; *p; p++) {
            // A quote needs two characters because of its backslash, and the pair is never split.
            // At 4093 characters a plain one still fits (4093 + 1 + 2 = 4096), while a quote would
            // need 4097 and ends the loop.
            size_t need = (*p == '"' ? 2 : 1);
            // Room for the character, the closing quote and the terminator.
            if (out.size() + need + 2 > size)
                break;
            if (*p == '"')
                out += '\\';
            out += *p;
        }
        out += '"';
    }
    return dictionary_fromtext(out.c_str());
}

t_object *newobject_fromdictionary(t_object *patcher, t_dictionary *d)
{
    if (!patcher || !d)
        return nullptr;
    t_atom a = objAtom(&d->d_obj);
    // Preset so that a method which returns nothing is read as no object.
    t_atom rv;
    rv.a_type = A_NOTHING;
    rv.a_w.w_obj = nullptr;
    if (object_method_typed(patcher, gensym("newobject"), 1, &a, &rv) != KERNEL_ERR_NONE)
        return nullptr;
    return rv.a_type == A_OBJ ? rv.a_w.w_obj : nullptr;
}

// Takes over box in all cases: it is freed here if it cannot be wrapped, and otherwise goes when
// the wrapper that owns it is freed. The caller must not use it afterwards.
t_object *newobject_frombox(t_object *patcher, t_dictionary *box)
{
    if (!box)
        return nullptr;
    t_dictionary *wrapper = dictionary_new();
    if (!wrapper || dictionary_appenddictionary(wrapper, gensym("box"), &box->d_obj) != KERNEL_ERR_NONE) {
        object_free(box);
        if (wrapper)
            object_free(wrapper);
        return nullptr;
    }
    t_object *made = newobject_fromdictionary(patcher, wrapper);
    object_free(wrapper);
    return made;
}

t_object *newobject_fromboxtext(t_object *patcher, const char *text)
{
    return newobject_frombox(patcher, dictionary_fromboxtext(text));
}

t_object *newobject_sprintf(t_object *patcher, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    t_dictionary *box = dictionary_vsprintf(fmt, ap);
    va_end(ap);
    return newobject_frombox(patcher, box);
}

// ---- Arguments and attributes ----

long dictionary_replaceargs(t_dictionary *d, symbol *key, long argc, t_atom *argv, char marker, char keep,
                            long *oldac, t_atom **oldav)
{
    // Replaces argument markers in the value under key, directly in the stored atoms. Returns 1
    // when something changed and hands over the former atoms in a block that the caller frees;
    // otherwise returns 0.
    t_dictionary_entry *e = lookup(d, key);
    if (!e || !oldac || !oldav)
        return 0;
    long n = 0;
    t_atom *stored = nullptr;
    // The stored atoms and not a converted view, because the replacements have to land in the
    // dictionary itself.
    raw_atoms(e, &n, &stored);
    // Who owns string objects in the stored atoms.
    bool ownsObjects = e->de_value.a_type == A_OBJ && isClass(e->de_value.a_w.w_obj, syms().atomarray)
                           ? (atomarray_getflags(reinterpret_cast<t_atomarray *>(e->de_value.a_w.w_obj)) &
                              ATOMARRAY_FLAG_FREECHILDREN) != 0
                           : owned(e->de_flags);
    *oldac = 0;
    *oldav = nullptr;
    if (n <= 0 || !stored)
        return 0;
    // The atoms as they were, kept on the stack for the usual few: most
    // values hold no argument, and then no block is made at all.
    t_atom local[8];
    const bool small = n <= long(sizeof local / sizeof local[0]);
    auto *copy = small ? local : reinterpret_cast<t_atom *>(sysmem_newptr(size_t(n) * sizeof(t_atom)));
    if (!copy)
        return 0;
    std::memcpy(copy, stored, size_t(n) * sizeof(t_atom));
    // The view was made from the old atoms and is about to be out of date.
    entry_dropview(e);
    bool changed = false;
    for (long i = 0; i < n; i++) {
        if (!atom_replacearg(stored + i, argc, argv, marker, keep, 1))
            continue;
        // The string's text is saved as a symbol before the object is freed. It is freed only if
        // the value owned it and the replacement did not leave the same object in place.
        if (isString(copy[i])) {
            t_object *old = copy[i].a_w.w_obj;
            atom_setsym(copy + i, stringSymbol(old));
            // The dictionary no longer holds it.
            if (ownsObjects && !(stored[i].a_type == A_OBJ && stored[i].a_w.w_obj == old))
                object_free(old);
        }
        // A replacement that reads the same as before is no change. If a stored symbol #1 becomes
        // 440, the texts differ and it counts; an old atom that was not a symbol counts in any
        // case.
        std::string now = compare_text(stored[i]);
        std::string before = copy[i].a_type == A_SYM && copy[i].a_w.w_sym ? copy[i].a_w.w_sym->name : "";
        bool same = copy[i].a_type == A_SYM && copy[i].a_w.w_sym && now == before;
        if (!same)
            changed = true;
    }
    if (!changed) {
        if (!small)
            sysmem_freeptr(copy);
        return 0;
    }
    // The caller receives the old atoms and keeps them after this function returns, so the copy on
    // the stack has to move to a block of its own.
    if (small) {
        auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(size_t(n) * sizeof(t_atom)));
        if (!block)
            return 0;
        std::memcpy(block, local, size_t(n) * sizeof(t_atom));
        copy = block;
    }
    // Strings that were not replaced are still owned by the dictionary, so the returned block
    // names them by symbol and holds no string object.
    for (long i = 0; i < n; i++)
        if (isString(copy[i]))
            atom_setsym(copy + i, stringSymbol(copy[i].a_w.w_obj));
    *oldac = n;
    *oldav = copy;
    return 1;
}

// An entry with the attribute's own name is used if there is one. Failing that, the first entry
// whose value fits the attribute's current one is applied, in the table's key order and not in
// insertion order.
kernel_err dictionary_applyattributes(t_dictionary *d, t_object *x, symbol *attrname)
{
    if (!d || !x || !attrname)
        return KERNEL_ERR_GENERIC;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, attrname, &ac, &av) == KERNEL_ERR_NONE)
        return object_attr_setvalueof(x, attrname, ac, av);

    symbol *style = nullptr;
    long sac = 0;
    t_atom *sav = nullptr;
    if (object_attr_attr_getvalueof(x, attrname, gensym("style"), &sac, &sav) == KERNEL_ERR_NONE && sac > 0 &&
        sav && sav[0].a_type == A_SYM)
        style = sav[0].a_w.w_sym;
    // Only the symbol is kept from the style, so its block can go at once.
    if (sav)
        sysmem_freeptr(sav);
    long cac = 0;
    t_atom *cav = nullptr;
    // If this fails the count stays 0, and then only an empty entry would fit.
    object_attr_getvalueof(x, attrname, &cac, &cav);

    long nkeys = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &nkeys, &keys);
    kernel_err result = KERNEL_ERR_GENERIC;
    for (long i = 0; i < nkeys; i++) {
        if (dictionary_getatoms(d, keys[i], &ac, &av) != KERNEL_ERR_NONE)
            continue;
        if (fits(style, cac, cav, ac, av)) {
            result = object_attr_setvalueof(x, attrname, ac, av);
            break;
        }
    }
    dictionary_freekeys(d, nkeys, keys);
    if (cav)
        sysmem_freeptr(cav);
    return result;
}

// ---- Serialisation ----

kernel_err dictionary_serializeblob(t_dictionary *d, char ***out)
{
    // Writes d out with a jsonwriter object and passes its output handle to the caller. *out is
    // set only when there is a handle.
    if (!valid(d) || !out)
        return KERNEL_ERR_GENERIC;
    auto *w = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jsonwriter")));
    if (!w)
        return KERNEL_ERR_GENERIC;
    auto result = kernel_err(t_ptr_int(object_method(w, gensym("writedictionary"), d)));
    t_handle h = nullptr;
    object_method(w, gensym("getoutput"), &h);
    // Detached first, so that freeing the writer does not take the output with it.
    if (h)
        object_method(w, gensym("detachoutput"), (void *)1);
    object_free(w);
    if (!h)
        return KERNEL_ERR_GENERIC;
    *out = h;
    return result;
}

// Replaces the contents of d by those of the parsed text. The length argument is not used and the
// parser gets just the pointer, so the text must mark its own end with a terminator.
kernel_err dictionary_deserializeblob(t_dictionary *d, long, const char *json)
{
    if (!valid(d) || !json)
        return KERNEL_ERR_GENERIC;
    auto *r = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jsonreader")));
    if (!r)
        return KERNEL_ERR_GENERIC;
    t_atom a;
    a.a_type = A_NOTHING;
    a.a_w.w_obj = nullptr;
    auto result = kernel_err(t_ptr_int(object_method(r, gensym("parse"), json, &a)));
    object_free(r);
    if (a.a_type == A_OBJ && a.a_w.w_obj) {
        // Only a dictionary can be taken over: its contents move to d and the empty shell is
        // freed. Any other parsed object is freed, and d keeps what it had.
        if (result == KERNEL_ERR_NONE && isClass(a.a_w.w_obj, syms().dictionary)) {
            auto *parsed = reinterpret_cast<t_dictionary *>(a.a_w.w_obj);
            take_contents(d, parsed);
            object_free(parsed);
        } else {
            object_free(a.a_w.w_obj);
        }
    }
    return result;
}

// ---- Diagnostics ----

void dictionary_dump(t_dictionary *d, long recurse, long tosyslog)
{
    if (valid(d))
        dump_entries(d, recurse, tosyslog);
}

} // extern "C"

t_object *kiv::nestedclone::clone_held(t_object *o)
{
    // An atom array (colours, rectangles) and a plain dictionary are copied
    // with no method lookup, their insides from the run's list.
    if (atomarray_isexact_internal(o))
        return atomarray_clone_held_internal(o);
    // The copy is made empty and passed to fill together with its source, so that the run copies
    // the contents and this function need not descend into them.
    if (object_class(o) == s_dictClass && valid(reinterpret_cast<t_dictionary *>(o))) {
        t_dictionary *copy = dictionary_new();
        if (copy)
            fill(o, &copy->d_obj, fill_fresh);
        return copy ? &copy->d_obj : nullptr;
    }
    // Objects of other classes are cloned through their own method, which may run any code and may
    // return null; copy_value handles that case.
    return static_cast<t_object *>(object_clone(o));
}
