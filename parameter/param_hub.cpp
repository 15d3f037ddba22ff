// The parameter hub: the registry's records in a stable order, the two
// parameter tables (a host keeps using the current one while the back one is
// gathered), and the notifications from records, registry and patcher.
// The host messages live in param_hub_host.cpp, the saved forms in
// param_hub_saved.cpp.
#include "parameter/param_hub_internal.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/sched.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace kiv::paramhub {

namespace {

// Null until param_hub_init has registered the class; hub_new allocates from it, so no hub can be
// made before then.
t_class *s_class = nullptr;

// gensym gives one pointer per distinct string, which is why message and attribute names in this
// file are compared with == rather than by their text.
symbol *S(const char *s) { return gensym(s); }

} // namespace

t_param_hub *hub(t_object *x) { return reinterpret_cast<t_param_hub *>(x); }

// The table in use, or null while none has been chosen: the first param_hub_add_parameter or
// param_hub_swap_data chooses it. Callers have to handle null.
t_param_hub_data *current(t_param_hub *x)
{
    if (!x || x->current == PARAM_HUB_CURRENT_NONE)
        return nullptr;
    return &x->data[x->current];
}

// The table that is not in use. With no current table yet this is A, so a first gather and swap
// make A current, the next B, then A again.
t_param_hub_data *back(t_param_hub *x)
{
    return &x->data[x->current == PARAM_HUB_CURRENT_A ? PARAM_HUB_CURRENT_B : PARAM_HUB_CURRENT_A];
}

// An index can be in range and still be refused: forgetRecord empties the slot of a freed record
// without moving the others. A table that was not gathered has count -1 and no slots, so it
// refuses every index. out is written only on success.
bool validIndex(t_param_hub *x, t_atom_long index, t_param_object **out)
{
    t_param_hub_data *d = current(x);
    if (!d || !d->table || index < 0 || index >= d->count || !d->table[index])
        return false;
    if (out)
        *out = P(d->table[index]);
    return true;
}

// Looked up from the owner on each call instead of being cached, because param_hub_delete_hash
// takes the table out of the owner's obex. From then on, or once owner is null, callers get null
// and have to cope with it.
t_hashtab *registry(t_param_hub *x)
{
    if (!x || !x->owner)
        return nullptr;
    t_object *h = nullptr;
    if (object_obex_lookup(x->owner, S("_parameter_hash"), &h) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_hashtab *>(h);
}

namespace {

void collectEntry(t_hashtab_entry *e, std::vector<t_object *> *out)
{
    if (e && e->value)
        out->push_back(e->value);
}

// The table's values in the order it yields them (no lookup per key).
std::vector<t_object *> registryRecords(t_hashtab *reg)
{
    std::vector<t_object *> out;
    if (reg)
        hashtab_funall(reg, as_method(collectEntry), &out);
    return out;
}

// The lists refer to records that the registry holds, so they carry OBJ_FLAG_REF and dropping a
// list leaves its records alone.
t_linklist *newRefList()
{
    t_linklist *ll = linklist_new();
    linklist_flags(ll, OBJ_FLAG_REF);
    return ll;
}

} // namespace

// Returns a copy, so callers may detach, unlink or free records while they loop over it. The
// second resize trims the copy to the number of items actually written.
std::vector<t_object *> listRecords(t_linklist *ll)
{
    std::vector<t_object *> out;
    if (!ll)
        return out;
    t_atom_long n = linklist_getsize(ll);
    if (n <= 0)
        return out;
    out.resize(size_t(n));
    out.resize(size_t(linklist_makearray(ll, reinterpret_cast<void **>(out.data()), n)));
    return out;
}

// Type 0 to 2, active (state 0) and with invisible 0. These are the records that get a slot in the
// index table; the others get index -1 in param_hub_swap_data.
bool isAutomatable(t_param_object *r) { return r && r->type <= 2 && r->state == 0 && r->invisible == 0; }

// Doesn't overlap with isAutomatable, which wants invisible 0 and type 0 to 2. A type 1 record is
// automatable with invisible 0, blob stored with 1 and neither with 2; a type 3 record is blob
// stored with 0 or 1. State is not looked at, so inactive records can qualify.
bool isBlobStored(t_param_object *r)
{
    return r && ((r->type <= 2 && r->invisible == 1) || (r->type == 3 && r->invisible != 2));
}

namespace {

t_object *ownerPatcher(t_object *owner)
{
    t_object *p = nullptr;
    if (owner)
        object_obex_lookup(owner, S("#P"), &p);
    return p;
}

} // namespace

t_object *recordBox(t_param_object *r)
{
    if (!r || !r->owner)
        return nullptr;
    t_object *b = nullptr;
    object_obex_lookup(r->owner, S("#B"), &b);
    return b;
}

// Goes from the record's owner to its patcher, then to the top-level patcher, whose obex holds the
// device. A record deep in sub-patchers thus finds the same device as one at the top; a missing
// link gives null.
t_object *recordPlugDevice(t_param_object *r)
{
    t_object *p = r ? ownerPatcher(r->owner) : nullptr;
    t_object *top = p ? jpatcher_get_toppatcher(p) : nullptr;
    t_object *dev = nullptr;
    if (top)
        object_obex_lookup(top, S("##plugdevice##"), &dev);
    return dev;
}

// Walks from the innermost event context outwards, so the restore is found even when other
// contexts were opened inside it. The object has to match too: a restore running for another
// device does not count.
bool inPresetState(t_object *device)
{
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == PARAM_EVENTCONTEXT_CLASS && ec->ec_variant == PARAM_SETTING_STATE_ENDRESTORE &&
            ec->ec_object == device)
            return true;
    return false;
}

double recordTime(t_param_object *r)
{
    double t = 0;
    object_getftime(O(r), &t);
    return t;
}

// The reply goes into a local atom and is dropped, so this suits messages whose result does not
// matter.
void sendTyped(t_object *o, symbol *msg, long argc, t_atom *argv)
{
    if (!o)
        return;
    t_atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(o, msg, argc, argv, &rv);
}

// Null is accepted here and in detach, since slots emptied by forgetRemote are passed on as they
// are.
void attach(t_param_hub *x, t_object *o)
{
    if (o)
        object_attach_byptr_register(x, o, CLASS_NOBOX);
}

void detach(t_param_hub *x, t_object *o)
{
    if (o)
        object_detach_byptr(x, o);
}

// True for an object directly in the hub's own patcher and false for one in a sub-patcher, whose
// "#P" is a different patcher.
bool toplevelFilter(t_param_hub *x, t_object *obj)
{
    t_object *p = ownerPatcher(obj);
    return p && p == x->owner;
}

// Makes the index on first use; hub_free deletes it. Code that merely wants to clean up tests
// x->listindex first, so that it does not create an empty one.
ListIndex &listIndex(t_param_hub *x)
{
    if (!x->listindex)
        x->listindex = new ListIndex;
    return *static_cast<ListIndex *>(x->listindex);
}

void rebuildListIndex(t_param_hub *x)
{
    ListIndex &ix = listIndex(x);
    ix.clear();
    if (t_param_hub_data *d = current(x))
        for (t_object *r : listRecords(d->list))
            ix.put(r);
}

namespace {

// ---- Tables ----

void detachData(t_param_hub *x, t_param_hub_data *d)
{
    for (t_object *r : listRecords(d->list))
        detach(x, r);
    for (t_atom_long i = 0; d->remotes && i < d->remotecount; i++)
        detach(x, d->remotes[i]);
    // Has to be cleared along with the detaching: attachData returns at once for a table still
    // marked as attached.
    d->attached = 0;
}

// recs are d's records. Those in `already` (sorted; null: none) are
// attached from the previous table: attaching again costs a registry lookup
// each.
void attachData(t_param_hub *x, t_param_hub_data *d, const std::vector<t_object *> &recs,
                const std::vector<t_object *> *already)
{
    if (d->attached)
        return;
    for (t_object *r : recs)
        if (!already || !std::binary_search(already->begin(), already->end(), r))
            attach(x, r);
    for (t_atom_long i = 0; d->remotes && i < d->remotecount; i++) {
        // A freed remote leaves a null slot behind; the slot is passed over so that the remotes
        // after it keep their index.
        if (!d->remotes[i])
            continue;
        attach(x, d->remotes[i]);
        // Tells the remote its position in this table, which can differ from its position in the
        // previous one.
        object_method(d->remotes[i], S("index"), reinterpret_cast<void *>(i));
    }
    d->attached = 1;
}

// Frees the containers, not the records or remotes they point to, and does no detaching; callers
// do that first where it is needed. The counts go to -1, meaning not gathered, as opposed to 0,
// gathered but empty.
void freeData(t_param_hub *, t_param_hub_data *d)
{
    if (d->list)
        linklist_chuck(d->list);
    d->list = nullptr;
    sysmem_freeptr(d->table);
    d->table = nullptr;
    sysmem_freeptr(d->remotes);
    d->remotes = nullptr;
    if (d->filerefs)
        hashtab_chuck(d->filerefs);
    d->filerefs = nullptr;
    if (d->filereflist)
        linklist_chuck(d->filereflist);
    d->filereflist = nullptr;
    d->count = d->remotecount = d->filerefcount = -1;
    d->attached = 0;
}

// Overwrites the fields without freeing what they held, so it is for a new hub; freeData is the
// one for a table that has been used.
void initData(t_param_hub_data *d) { *d = t_param_hub_data{nullptr, nullptr, -1, nullptr, -1, nullptr, nullptr, -1, 0}; }

// A freed record leaves every list, table and pending at once, so that
// nothing reads it later (its slot in an index table stays empty).
void forgetRecord(t_param_hub *x, t_object *r)
{
    // Held throughout, so that another thread taking the lock sees the record either everywhere or
    // nowhere.
    Lock lock(x);
    for (t_param_hub_data &d : x->data) {
        if (d.list)
            linklist_chuckobject(d.list, r);
        // The slot is emptied rather than closed up, because the records behind it have their
        // position stored in index and the host addresses them by it.
        for (t_atom_long i = 0; d.table && i < d.count; i++)
            if (d.table[i] == r)
                d.table[i] = nullptr;
        if (d.filereflist)
            linklist_chuckobject(d.filereflist, r);
        // The file table is keyed by long name, and a different record may by now be stored under
        // this name. The entry goes only if it really is r; the same test guards bogusByPath
        // below.
        t_object *f = nullptr;
        if (d.filerefs && hashtab_lookup(d.filerefs, P(r)->longname, &f) == KERNEL_ERR_NONE && f == r)
            hashtab_chuckkey(d.filerefs, P(r)->longname);
    }
    if (x->listindex) {
        ListIndex &ix = listIndex(x);
        ix.drop(r);
        auto it = ix.bogusByPath.find(P(r)->saved_boxpath);
        if (it != ix.bogusByPath.end() && it->second == r)
            ix.bogusByPath.erase(it);
    }
    if (x->pending)
        linklist_chuckobject(x->pending, r);
    // Replaced by null in place instead of erased: a loop that is running over this vector keeps
    // its positions, and has to skip nulls.
    if (x->listindex)
        if (std::vector<t_object *> *t = listIndex(x).ticking)
            std::replace(t->begin(), t->end(), r, static_cast<t_object *>(nullptr));
    if (x->selected == r)
        x->selected = nullptr;
}

// Clears the remote from both tables, since a gathered back table may list it as well as the
// current one. The counts stay as they are, so the other remotes keep their positions.
void forgetRemote(t_param_hub *x, t_object *remote)
{
    for (t_param_hub_data &d : x->data)
        for (t_atom_long i = 0; d.remotes && i < d.remotecount; i++)
            if (d.remotes[i] == remote)
                d.remotes[i] = nullptr;
}

// Collects key and record together, so that prune can change the registry after the walk over it
// has ended.
void collectBogus(t_hashtab_entry *e, std::vector<std::pair<symbol *, t_object *>> *out)
{
    if (e && e->value && P(e->value)->state >= PARAMETER_STATE_BOGUS)
        out->push_back({e->key, e->value});
}

void prune(t_param_hub *x)
{
    t_hashtab *reg = registry(x);
    if (!reg)
        return;
    std::vector<std::pair<symbol *, t_object *>> bogus;
    hashtab_funall(reg, as_method(collectBogus), &bogus);
    // For each bogus record the hub's own references go first, then listeners hear "param_remove"
    // while the record can still be read, and the free comes last.
    for (auto [key, r] : bogus) {
        // Taken out and freed here rather than by the table, whose delete
        // would run the record's own unregistering inside it.
        forgetRecord(x, r);
        detach(x, r);
        object_notify(x, S("param_remove"), r);
        hashtab_chuckkey(reg, key);
        object_free(r);
    }
}

// files: the active file records of d's list, in its order.
void gatherFilerefs(t_param_hub_data *d, const std::vector<t_object *> &files)
{
    // Set before the early return, so that a table without file records reads as 0, gathered,
    // instead of -1.
    d->filerefcount = t_atom_long(files.size());
    if (files.empty())
        return;
    d->filerefs = hashtab_new(0);
    hashtab_flags(d->filerefs, OBJ_FLAG_REF);
    for (t_object *r : files)
        hashtab_storeflags(d->filerefs, P(r)->longname, r, OBJ_FLAG_REF);
    d->filereflist = newRefList();
    // Filled from the hash table and not from files, so the list has the order in which the table
    // yields its entries.
    for (t_object *r : registryRecords(d->filerefs))
        linklist_append(d->filereflist, r);
}

// ---- Notifications ----

void blobChangedDeferred(t_object *device, symbol *, short, t_atom *)
{
    sendTyped(device, S("blob_changed"), 0, nullptr);
}

// Reacts to a changed attribute of a listed record. The upkeep of index and list comes first, so
// that listeners to "param_modify" already find them in their new state.
void recordModified(t_param_hub *x, t_param_object *r, t_object *attr)
{
    symbol *name = attr ? static_cast<symbol *>(object_method(attr, S("getname"))) : nullptr;
    // A record that turns bogus while it has a saved box path becomes findable by that path.
    // forgetRecord takes the entry out again when the record goes.
    if (name == S("parameter_bogus") && r->state >= 2 && r->saved_boxpath)
        listIndex(x).bogusByPath[r->saved_boxpath] = O(r);
    // Only the list and its index are put in the new order. The index table is left alone, so the
    // host's indexes hold until the next swap.
    if (name == S("parameter_order")) {
        if (x->listindex)
            listIndex(x).reorder(O(r));
        if (t_param_hub_data *d = current(x); d && d->list)
            linklist_sort(d->list, param_hub_param_sort_byorder);
    } else if (name == S("parameter_lval") && __atomic_load_n(&r->setting_count, __ATOMIC_ACQUIRE) == 0) {
        // Automation is created only if setting_count reads 0 at this moment; a value change that
        // arrives while the count is above 0 creates none. The count is read atomically because it
        // may change on another thread.
        param_hub_create_param_automation(&x->ob, O(r));
    }
    // Tells the device that its blob is out of date, but not while a restore or a blob being set
    // is itself the cause of the change, and not for records with report_change off. The message
    // is deferred, so it is sent after this notification has returned.
    if (isBlobStored(r) && (name == S("parameter_lval") || name == S("valueof")) && !x->restoretable &&
        !x->inrestoretable && r->report_change && !x->insetblob) {
        if (t_object *dev = recordPlugDevice(r))
            defer(dev, as_method(blobChangedDeferred), nullptr, 0, nullptr);
    }
    // The array lives on this stack frame, so a listener must take what it needs before returning
    // and must not keep the pointer.
    void *data[3] = {r, name, attr};
    object_notify(x, S("param_modify"), data);
}

// For the registry's entry messages the sender is the hash table and the data is the key. Null
// means that the key has no entry, and hub_notify then does nothing.
t_object *lookupKey(t_object *sender, void *key)
{
    t_object *r = nullptr;
    if (hashtab_lookup(reinterpret_cast<t_hashtab *>(sender), static_cast<symbol *>(key), &r) != KERNEL_ERR_NONE)
        return nullptr;
    return r;
}

void *hub_notify(t_param_hub *x, symbol *, symbol *msg, t_object *sender, void *data)
{
    if (msg == S("attr_modified")) {
        if (sender && object_classname(sender) == S("param_object"))
            recordModified(x, P(sender), static_cast<t_object *>(data));
    } else if (msg == S("hashtab_entry_new")) {
        if (t_object *r = lookupKey(sender, data)) {
            // Listed before it is announced, so a listener that looks at the hub on "param_add"
            // finds the record there.
            param_hub_add_parameter(&x->ob, r);
            object_notify(x, S("param_add"), r);
        }
    } else if (msg == S("hashtab_entry_free")) {
        // Stays attached: a record the table frees says "free" next, and
        // that takes it out of every list; a record only taken out stays.
        if (t_object *r = lookupKey(sender, data))
            object_notify(x, S("param_remove"), r);
    } else if (msg == S("pupdate") && sender && sender == x->owner) {
        // Always gathers into the back table. Without a plug device the result is put to use at
        // once; with one the current table stays, and the new one waits for a later swap.
        param_hub_gather(&x->ob, 1);
        if (!x->plugdevice)
            param_hub_swap_data(&x->ob);
    } else if (msg == S("loadbang_start") && sender && sender == x->owner) {
        // When a deferred call is already queued it will do this work, so it is not done twice.
        if (!x->highlanderpending)
            param_hub_highlander(&x->ob);
    } else if (msg == S("free") && sender) {
        // A patcher also says "free" for each box it loses (the box as data).
        if (sender == x->owner && data && data != sender)
            return nullptr;
        // ownerfreed is set for a top-level patcher alone, and makes hub_free free the records
        // too. owner is cleared last because param_hub_delete_hash still needs it to find the
        // registry.
        if (sender == x->owner) {
            if (jpatcher_get_toppatcher(x->owner) == x->owner)
                x->ownerfreed = 1;
            detach(x, x->owner);
            param_hub_delete_hash(&x->ob);
            x->owner = nullptr;
        } else if (sender == x->window) {
            detach(x, x->window);
            x->window = nullptr;
        } else if (object_classname(sender) == S("param_object")) {
            // The record leaves the lists before "param_remove" goes out, so a listener that reads
            // the hub's lists in response no longer meets it.
            detach(x, sender);
            forgetRecord(x, sender);
            object_notify(x, S("param_remove"), sender);
        } else if (object_classname(sender) == S("host.remote~")) {
            detach(x, sender);
            forgetRemote(x, sender);
        }
    }
    return nullptr;
}

// ---- Sub-patcher hubs ----

long deleteSubHubs(t_object *patcher, void *)
{
    // The top-level patcher is passed over, so its hub is the one that survives the traversal.
    if (!patcher || jpatcher_get_toppatcher(patcher) == patcher)
        return 0;
    t_object *sub = parameter_get_hub_for_patcher(patcher, 0);
    if (!sub)
        return 0;
    // The registry goes first, while the sub-hub still has its owner. The hub is then taken out of
    // the patcher's obex before it is freed, so that the patcher is not left pointing to a freed
    // object.
    param_hub_delete_hash(sub);
    object_obex_chuck(patcher, S("_parameter_hub"));
    object_free(sub);
    return 0;
}

void highlanderDeferred(t_param_hub *x, symbol *, short, t_atom *)
{
    // Cleared before the work, so that a later "loadbang_start" is no longer held back by it.
    x->highlanderpending = 0;
    param_hub_highlander(&x->ob);
}

// ---- Construction ----

void *hub_new(t_object *patcher)
{
    auto *x = static_cast<t_param_hub *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->owner = patcher;
    x->window = nullptr;
    initData(&x->data[0]);
    initData(&x->data[1]);
    x->current = PARAM_HUB_CURRENT_NONE;
    x->pluginterface = x->plugdevice = x->selected = nullptr;
    x->restoretable = x->inrestoretable = nullptr;
    x->blobbuffer = x->restoreblob = nullptr;
    x->blobbufferlen = x->restoreblobsize = 0;
    x->samplerate = 0;
    x->namestable = nullptr;
    x->insetblob = x->ownerfreed = x->highlanderpending = 0;
    x->devicestate = 0;
    x->pending = nullptr;
    x->listindex = nullptr;
    x->lock = nullptr;
    // Recursive, so code that already holds the lock may call another function that takes it on
    // the same thread.
    systhread_mutex_new(&x->lock, SYSTHREAD_MUTEX_RECURSIVE);
    attach(x, patcher);
    t_object *plug = nullptr;
    // The plug device is taken up only if the interface reports plugcontext 1. Otherwise
    // plugdevice stays null, and "pupdate" then swaps as soon as it has gathered.
    if (patcher && object_obex_lookup(patcher, S("##pluginterface##"), &plug) == KERNEL_ERR_NONE && plug &&
        object_attr_getlong(plug, S("plugcontext")) == 1) {
        x->pluginterface = plug;
        t_object *dev = nullptr;
        if (object_obex_lookup(patcher, S("##plugdevice##"), &dev) == KERNEL_ERR_NONE)
            x->plugdevice = dev;
    }
    // The registry can exist before the hub does. Attaching to it brings the "hashtab_entry_new"
    // and "hashtab_entry_free" messages that keep the list up to date.
    if (t_hashtab *reg = registry(x))
        attach(x, &reg->ob);
    // While a patcher is loading, removing the sub-patcher hubs is left to the owner's
    // "loadbang_start". Outside loading it is queued below, with highlanderpending set so that the
    // two paths don't both do it.
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == EVENTCONTEXT_CLASS_LOADING)
            return x;
    x->highlanderpending = 1;
    defer_low(x, as_method(highlanderDeferred), nullptr, 0, nullptr);
    return x;
}

void hub_free(t_param_hub *x)
{
    // Calls deferred with this hub as their object, such as highlanderDeferred, must not run after
    // it has been freed.
    sched_purgeqelems(&x->ob);
    if (x->window) {
        // The pointer is cleared and the window detached before the free, so the window's own
        // "free" message finds nothing left to undo here.
        t_object *w = x->window;
        x->window = nullptr;
        detach(x, w);
        object_free(w);
    }
    if (x->owner) {
        // Freed with a top-level patcher's obex before its "free" reached
        // us: the same as that "free".
        if (jpatcher_get_toppatcher(x->owner) == x->owner) {
            x->ownerfreed = 1;
            param_hub_delete_hash(&x->ob);
        }
        detach(x, x->owner);
        x->owner = nullptr;
    }
    // Once the owner is gone nothing else holds the records: they go with
    // the hub (each once, though both tables may list it).
    std::vector<t_object *> orphans;
    // Collected now because freeData below drops the lists they are read from. A record in both
    // tables goes into the set once and is therefore freed once.
    if (x->ownerfreed) {
        std::unordered_set<t_object *> seen;
        for (t_param_hub_data &d : x->data)
            for (t_object *r : listRecords(d.list))
                if (seen.insert(r).second)
                    orphans.push_back(r);
    }
    if (t_param_hub_data *d = current(x)) {
        // With no current table, validIndex and current give nothing to a call that comes in
        // during the rest of the teardown.
        x->current = PARAM_HUB_CURRENT_NONE;
        detachData(x, d);
    }
    for (t_param_hub_data &d : x->data)
        freeData(x, &d);
    x->selected = nullptr;
    // Freed after the lists and tables are gone. Detaching first keeps each record's "free"
    // message from coming back to a hub that is half taken down.
    for (t_object *r : orphans) {
        detach(x, r);
        object_free(r);
    }
    restoreFree(x);
    sysmem_freeptr(x->blobbuffer);
    x->blobbuffer = nullptr;
    if (x->namestable)
        object_free(x->namestable);
    x->namestable = nullptr;
    if (x->pending)
        linklist_chuck(x->pending);
    x->pending = nullptr;
    delete static_cast<ListIndex *>(x->listindex);
    x->listindex = nullptr;
    if (x->lock)
        systhread_mutex_free(x->lock);
    x->lock = nullptr;
}

// ---- Messages of this file ----

void *gatherM(t_param_hub *x, long toplevel)
{
    param_hub_gather(&x->ob, toplevel);
    return nullptr;
}

void *swapM(t_param_hub *x)
{
    param_hub_swap_data(&x->ob);
    return nullptr;
}

void *hasGatheredM(t_param_hub *x)
{
    // A gathered table with no automatable records has count 0 and answers 1. One filled by
    // param_hub_add_parameter alone still has count -1 and answers 0.
    t_param_hub_data *d = current(x);
    return reinterpret_cast<void *>(t_ptr_int(d && d->count != -1 ? 1 : 0));
}

void *substituteM(t_param_hub *x, t_object *old, t_object *neu)
{
    Lock lock(x);
    t_param_hub_data *d = current(x);
    if (!d)
        return nullptr;
    t_hashtab *reg = registry(x);
    // The list is read afresh from the registry, so neu appears in it only if the registry already
    // holds it. The search index has to follow, as it describes the list just dropped.
    if (reg && d->list) {
        linklist_chuck(d->list);
        d->list = newRefList();
        for (t_object *r : registryRecords(reg))
            linklist_append(d->list, r);
        rebuildListIndex(x);
    }
    for (t_atom_long i = 0; d->table && i < d->count; i++) {
        if (d->table[i] == old) {
            d->table[i] = neu;
            break;
        }
    }
    return nullptr;
}

} // namespace

// Gathers without the top-level filter and puts the result to use at once, whether or not there is
// a plug device.
void collect(t_param_hub *x)
{
    param_hub_gather(&x->ob, 0);
    param_hub_swap_data(&x->ob);
}

} // namespace kiv::paramhub

using namespace kiv::paramhub;

extern "C" {

t_class *param_hub_class(void) { return s_class; }

t_param_hub_data *param_hub_current(t_object *h) { return current(hub(h)); }

long param_hub_is_blobstored(t_object *record) { return isBlobStored(P(record)) ? 1 : 0; }
long param_hub_is_automatable(t_object *record) { return isAutomatable(P(record)) ? 1 : 0; }

// Answers whether a goes before b, not a three-way result: orders 2 and 5 give 1, 5 and 2 give 0.
// Equal orders are settled by long name, a missing name counting as empty; full equality gives 0.
long param_hub_param_sort_byorder(void *a, void *b)
{
    auto *ra = static_cast<t_param_object *>(a);
    auto *rb = static_cast<t_param_object *>(b);
    if (ra->order != rb->order)
        return ra->order < rb->order;
    const char *na = ra->longname ? ra->longname->name : "";
    const char *nb = rb->longname ? rb->longname->name : "";
    return std::strcmp(na, nb) < 0;
}

void param_hub_add_parameter(t_object *h, t_object *r)
{
    t_param_hub *x = hub(h);
    if (!x || !r)
        return;
    Lock lock(x);
    // A record arriving before the first swap makes A current with just a list. Its count stays
    // -1, so "has_gathered" still answers 0.
    if (x->current == PARAM_HUB_CURRENT_NONE) {
        x->current = PARAM_HUB_CURRENT_A;
        listIndex(x).clear();
    }
    t_param_hub_data *d = current(x);
    if (!d->list)
        d->list = newRefList();
    ListIndex &ix = listIndex(x);
    if (ix.byRecord.count(r)) {
        // Already listed (it took a new name): the same record.
        ix.put(r);
        attach(x, r);
        return;
    }
    // A record with a known long name takes over the old one's place in the list and its table
    // slot, so the host's index now leads to the new record. If the old one is not bogus an error
    // is posted, and the replacement goes ahead all the same.
    auto found = ix.byName.find(P(r)->longname);
    if (found != ix.byName.end()) {
        t_object *same = found->second;
        if (P(same)->state < 2)
            object_error(&x->ob, "attempting to replace a non-bogus object in param_hub_add_parameter!");
        linklist_substitute(d->list, same, r);
        // Dropped before the new one is put in, since both are filed under the same long name.
        ix.drop(same);
        ix.put(r);
        attach(x, r);
        for (t_atom_long i = 0; d->table && i < d->count; i++) {
            if (d->table[i] == same) {
                d->table[i] = r;
                P(r)->index = i;
            }
        }
        return;
    }
    // Before the first record of an equal or greater order: found from the
    // end, where records loading in order go.
    t_object *after = nullptr;
    t_object *it = nullptr;
    // With no lower order in the list the walk is skipped and the record goes to the front.
    // Otherwise, for orders 1, 2, 2, 5 and a new 2, the walk passes 5 and both 2s and stops at 1;
    // the new record goes right after it, ahead of its equals.
    if (ix.anyOrderBelow(P(r)->order))
        linklist_last(d->list, reinterpret_cast<void **>(&it));
    while (it) {
        if (P(it)->order < P(r)->order) {
            after = it;
            break;
        }
        t_object *prev = nullptr;
        linklist_prev(d->list, it, reinterpret_cast<void **>(&prev));
        it = prev;
    }
    if (after)
        linklist_insertafterobjptr(d->list, r, after);
    else if (linklist_getsize(d->list) > 0)
        linklist_insertindex(d->list, r, 0);
    else
        linklist_append(d->list, r);
    ix.put(r);
    attach(x, r);
}

// Fills the back table's list, counts, remotes and file records. Apart from the pruning of bogus
// records the current table is untouched, and the index table itself is built later, in
// param_hub_swap_data.
void param_hub_gather(t_object *h, long toplevel)
{
    t_param_hub *x = hub(h);
    if (!x)
        return;
    // Each record is read once here, into its sort key and what is counted:
    // at thousands of records, walks over them cost their cache misses.
    // The name's first 8 bytes, as a number in their order, settle most
    // comparisons without reading the name.
    struct Key {
        t_atom_long order;
        uint64_t head;
        const char *name;
        t_object *r;
        uint32_t seq; // place in the table's order: equal keys keep it
        bool automatable, file;
    };
    // Fills keys and returns whether the registry holds a bogus record.
    auto readKeys = [](t_hashtab *reg, std::vector<Key> &keys) {
        keys.clear();
        bool bogus = false;
        const std::vector<t_object *> recs = registryRecords(reg);
        for (size_t k = 0; k < recs.size(); k++) {
            t_object *r = recs[k];
            t_param_object *p = P(r);
            const char *name = p->longname ? p->longname->name : "";
            uint64_t head = 0;
            int i = 0;
            // The bytes are packed from the top down and short names padded with zeros: "Ab" gives
            // 0x4162, moved up 48 bits to 0x4162000000000000. Unsigned bytes keep the order of
            // strcmp. An empty name skips the shift, as shifting a 64-bit value by 64 is
            // undefined.
            for (; i < 8 && name[i]; i++)
                head = head << 8 | static_cast<unsigned char>(name[i]);
            head = i ? head << (8 * (8 - i)) : 0;
            keys.push_back(Key{p->order, head, name, r, uint32_t(k), isAutomatable(p), p->type == 4 && p->state == 0});
            bogus = bogus || p->state >= PARAMETER_STATE_BOGUS;
        }
        return bogus;
    };
    std::vector<Key> keys;
    // Pruning frees records that keys still points to, so the keys must be read again before
    // anything uses them.
    if (readKeys(registry(x), keys)) {
        prune(x);
        readKeys(registry(x), keys);
    }
    t_param_hub_data *d = back(x);
    // A back table that was gathered earlier but not swapped in is dropped here.
    freeData(x, d);
    if (registry(x)) {
        // By order, then long name (strcmp order).
        std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
            if (a.order != b.order)
                return a.order < b.order;
            // A last byte other than 0 means the name has at least 8 characters, so reading from
            // position 8 stays within it. "Frequency1" and "Frequency2" share the head "Frequenc"
            // and are settled by "y1" against "y2"; two equal heads of "Cutoff" need no further
            // look.
            if (a.head != b.head)
                return a.head < b.head;
            // Equal heads: names shorter than 8 bytes are equal.
            if (int c = (a.head & 0xff) ? std::strcmp(a.name + 8, b.name + 8) : 0)
                return c < 0;
            // std::sort does not keep equal elements in place, so the registry's own sequence
            // decides and repeated gathers give the same order.
            return a.seq < b.seq;
        });
        d->list = newRefList();
        for (const Key &k : keys)
            linklist_append(d->list, k.r);
    }
    t_atom_long count = 0;
    std::vector<t_object *> files;
    for (const Key &k : keys) {
        if (k.file)
            files.push_back(k.r);
        if (!k.automatable)
            continue;
        // With toplevel set, a record that has no index yet and sits directly in the hub's patcher
        // is left out of the count. Those already indexed, and those in sub-patchers, still count.
        if (toplevel && P(k.r)->index == -1 && toplevelFilter(x, P(k.r)->owner))
            continue;
        count++;
    }
    d->count = count;
    gatherRemotes(x, d, toplevel);
    gatherFilerefs(d, files);
}

void param_hub_swap_data(t_object *h)
{
    t_param_hub *x = hub(h);
    if (!x)
        return;
    // A host thread's ramps read the current table and the indexes.
    Lock lock(x);
    t_param_hub_data *b = back(x);
    const std::vector<t_object *> nextRecs = listRecords(b->list);
    if (b->count > 0) {
        // Slots are given out in list order. For an automatable record, a blob-stored one and
        // another automatable one, with count 2, the indexes become 0, -1 and 1.
        b->table = reinterpret_cast<t_object **>(sysmem_newptrclear(long(sizeof(t_object *)) * long(b->count)));
        t_atom_long slot = 0;
        for (t_object *r : nextRecs) {
            // A top-level gather can count fewer records than are automatable, so this keeps the
            // loop from writing past the end of the table.
            if (slot >= b->count)
                break;
            if (isAutomatable(P(r))) {
                b->table[slot] = r;
                P(r)->index = slot++;
            } else {
                P(r)->index = -1;
            }
        }
    }
    t_param_hub_data *old = current(x);
    // Records in both tables stay attached and indexed by name: a detach
    // costs the length of the hub's own list of what it listens to, an
    // attach a registry lookup. Membership is searched in sorted arrays
    // (no allocation per record).
    std::vector<t_object *> kept;
    ListIndex &ix = listIndex(x);
    // Most collects list the same records in the same order as before: all
    // of them stay attached and indexed.
    const bool same = old && listRecords(old->list) == nextRecs;
    if (old && !same) {
        // Sorted by address, purely for the binary search; nextRecs itself keeps the parameter
        // order.
        std::vector<t_object *> next(nextRecs);
        std::sort(next.begin(), next.end());
        for (t_object *r : listRecords(old->list)) {
            if (std::binary_search(next.begin(), next.end(), r)) {
                kept.push_back(r);
            } else {
                detach(x, r);
                ix.drop(r);
            }
        }
        std::sort(kept.begin(), kept.end());
    }
    if (old) {
        // Remotes are detached even when the records are unchanged, because attachData attaches
        // the new table's remotes afresh and sends them their index.
        for (t_atom_long i = 0; old->remotes && i < old->remotecount; i++)
            detach(x, old->remotes[i]);
        old->attached = 0;
    } else {
        // With no table before this one nothing can be carried over, so the index starts empty and
        // the loop at the end fills it.
        ix.clear();
    }
    // Switched before the old table is freed, so current does not lead to freed memory.
    x->current = b == &x->data[0] ? PARAM_HUB_CURRENT_A : PARAM_HUB_CURRENT_B;
    if (old)
        freeData(x, old);
    // With the same records as before the empty vector means that none is attached again, while
    // the remotes still are.
    attachData(x, b, same ? std::vector<t_object *>() : nextRecs, old ? &kept : nullptr);
    if (!same)
        for (t_object *r : nextRecs)
            if (!std::binary_search(kept.begin(), kept.end(), r))
                ix.put(r);
    // Deferred, so the automation state is gathered after the swap is finished and its lock
    // released.
    if (x->plugdevice)
        defer_low(x, as_method(gatherAutomationStateDeferred), nullptr, 0, nullptr);
}

void param_hub_print(t_object *h)
{
    t_param_hub *x = hub(h);
    t_param_hub_data *d = current(x);
    if (!d)
        return;
    // State 0 prints as empty text, so an active record's line ends after its order.
    auto stateText = [](t_param_object *r) { return r->state == 1 ? "inactive" : r->state >= 2 ? "bogus" : ""; };
    auto line = [&](long i, t_param_object *r) {
        post("%ld: %s (%ld) %s", i, r->longname ? r->longname->name : "", long(r->order), stateText(r));
    };
    if (d->list) {
        post("==================Kiv List");
        long i = 0;
        for (t_object *r : listRecords(d->list))
            line(i++, P(r));
    }
    if (d->table) {
        post("==================KiL Table");
        // The numbers here are the host's indexes; in the list above they are mere positions that
        // also count records without a slot. An emptied slot is printed as missing rather than
        // skipped.
        for (t_atom_long i = 0; i < d->count; i++) {
            if (!d->table[i])
                post("%ld: MISSING or NOGOOD!", long(i));
            else
                line(long(i), P(d->table[i]));
        }
    }
}

// Leaves a single hub per top-level patcher by removing those of its sub-patchers. For a hub that
// itself belongs to a sub-patcher it does nothing.
void param_hub_highlander(t_object *h)
{
    t_param_hub *x = hub(h);
    if (!x || !x->owner || jpatcher_get_toppatcher(x->owner) != x->owner)
        return;
    long result = 0;
    object_method(x->owner, S("traverse"), as_method(deleteSubHubs), nullptr, &result);
}

void param_hub_delete_hash(t_object *h)
{
    t_param_hub *x = hub(h);
    t_hashtab *reg = registry(x);
    if (!reg)
        return;
    // The name is worked out from the owner, and the table leaves the owner's obex first, so
    // registry() gives null during the steps that follow. Detaching comes before the table is
    // dropped, so its end is not reported to this hub.
    symbol *name = param_object_patcher_to_hashtab_name(x->owner);
    object_obex_chuck(x->owner, S("_parameter_hash"));
    detach(x, &reg->ob);
    object_unregister(reg);
    if (name && name->thing) {
        object_free(name->thing);
        name->thing = nullptr;
    }
    // Drops the table and not its records; hub_free frees those that are still listed when the
    // top-level owner has gone.
    hashtab_chuck(reg);
}

void param_hub_init(void)
{
    // A second call does nothing. s_class is set at the very end, once the class has its methods
    // and is registered.
    if (s_class)
        return;
    t_class *c =
        class_new("param_hub", as_method(hub_new), as_method(hub_free), sizeof(t_param_hub), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(hub_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(gatherM), "gather", A_CANT, 0);
    class_addmethod(c, as_method(substituteM), "substitute_curdata", A_CANT, 0);
    class_addmethod(c, as_method(swapM), "swap", A_CANT, 0);
    class_addmethod(c, as_method(hasGatheredM), "has_gathered", A_CANT, 0);
    addHostMethods(c);
    addSavedMethods(c);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // extern "C"
