// Shared by the hub's three source files.
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/systhread.h"
#include "parameter/param_flow.h"
#include "parameter/param_hub.h"
#include "parameter/param_object.h"

namespace kiv::paramhub {

inline t_param_object *P(t_object *r) { return reinterpret_cast<t_param_object *>(r); }
inline t_object *O(t_param_object *r) { return &r->ob; }

t_param_hub *hub(t_object *x);
t_param_hub_data *current(t_param_hub *x);
t_param_hub_data *back(t_param_hub *x);
// A valid index: current table with an index table, 0 <= index < count,
// slot not empty.
bool validIndex(t_param_hub *x, t_atom_long index, t_param_object **out);
t_hashtab *registry(t_param_hub *x);
std::vector<t_object *> listRecords(t_linklist *ll);
bool isAutomatable(t_param_object *r);
bool isBlobStored(t_param_object *r);
t_object *recordPlugDevice(t_param_object *r);
t_object *recordBox(t_param_object *r);
bool inPresetState(t_object *device);
bool toplevelFilter(t_param_hub *x, t_object *obj);
void attach(t_param_hub *x, t_object *o);
void detach(t_param_hub *x, t_object *o);
double recordTime(t_param_object *r);
// A typed message to a host object, whose answer (if any) is dropped.
void sendTyped(t_object *o, symbol *msg, long argc, t_atom *argv);

// Host link (param_hub_host.cpp).
void addHostMethods(struct kivclass *c);
void gatherRemotes(t_param_hub *x, t_param_hub_data *d, long toplevel);
void gatherAutomationStateDeferred(t_param_hub *x, symbol *s, short argc, t_atom *argv);
// Collect on demand: gather with toplevel 0, then swap.
void collect(t_param_hub *x);

// Saved forms (param_hub_saved.cpp).
void addSavedMethods(struct kivclass *c);
// Frees the restore tables and blocks.
void restoreFree(t_param_hub *x);

// Guards the ramps and `pending` (host threads). Recursive: a ramp's output
// may set another record's automation value on the same thread. Taken after
// the global region, as clocks run inside that region and set values, and
// what the hub does under its lock notifies, which enters it.
class Lock {
public:
    explicit Lock(t_param_hub *x) : m(x ? x->lock : nullptr)
    {
        if (m) {
            critical_enter(nullptr);
            systhread_mutex_lock(m);
        }
    }
    ~Lock()
    {
        if (m) {
            systhread_mutex_unlock(m);
            critical_exit(nullptr);
        }
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    t_systhread_mutex m;
};

// The current list's records by long name and by identity, so that adding
// a record does not search the list.
struct ListIndex {
    std::unordered_map<symbol *, t_object *> byName;
    // Each listed record's long name and order as last put.
    struct Listed {
        symbol *name;
        t_atom_long order;
    };
    std::unordered_map<t_object *, Listed> byRecord;
    // How many listed records have each order: a record added with no
    // smaller order among them goes first without a walk of the list.
    std::map<t_atom_long, long> orders;
    // Bogus records by the box path they kept (names for a new box there).
    std::unordered_map<symbol *, t_object *> bogusByPath;
    // The records a running tick walks (a freed one becomes null there).
    std::vector<t_object *> *ticking = nullptr;
    void clear()
    {
        byName.clear();
        byRecord.clear();
        orders.clear();
    }
    void put(t_object *r)
    {
        symbol *n = P(r)->longname;
        auto it = byRecord.find(r);
        if (it != byRecord.end()) {
            auto nit = byName.find(it->second.name);
            if (nit != byName.end() && nit->second == r)
                byName.erase(nit);
            uncount(it->second.order);
        }
        byRecord[r] = Listed{n, P(r)->order};
        orders[P(r)->order]++;
        byName[n] = r;
    }
    void drop(t_object *r)
    {
        auto it = byRecord.find(r);
        if (it == byRecord.end())
            return;
        auto nit = byName.find(it->second.name);
        if (nit != byName.end() && nit->second == r)
            byName.erase(nit);
        uncount(it->second.order);
        byRecord.erase(it);
    }
    // A listed record's order changed.
    void reorder(t_object *r)
    {
        auto it = byRecord.find(r);
        if (it == byRecord.end() || it->second.order == P(r)->order)
            return;
        uncount(it->second.order);
        it->second.order = P(r)->order;
        orders[P(r)->order]++;
    }
    bool anyOrderBelow(t_atom_long order) const { return !orders.empty() && orders.begin()->first < order; }

private:
    void uncount(t_atom_long order)
    {
        auto it = orders.find(order);
        if (it != orders.end() && --it->second <= 0)
            orders.erase(it);
    }
};
ListIndex &listIndex(t_param_hub *x);
void rebuildListIndex(t_param_hub *x);

} // namespace kiv::paramhub
