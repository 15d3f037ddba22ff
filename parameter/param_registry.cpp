// The parameter registry of a top-level patcher (long name -> record, and
// record -> long name), the lookup that makes its hub, the load step that
// names and registers a record, and a record becoming bogus when its box
// goes.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/eventcontext.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jundo.h"
#include "kiv/localize.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "parameter/param_flow.h"
#include "parameter/param_object.h"
#include "core/kernel/posting_internal.h"


using kiv::objsys::as_method;

namespace {

// Keeps records findable by unique long name and carries them across the loss and return of their
// boxes. The first record to load makes the patcher's two tables and its hub; the load step then
// settles the name, stores the record in both tables, applies the initial value and tells
// listeners. When a box goes, its record stays in the table marked bogus, and a later record that
// loads under the same name takes its place. The two tables must change together: an entry left in
// one of them would point to a record that is gone.
symbol *S(const char *s) { return gensym(s); }

constexpr long kRegistrySlots = 4099;

// The quote marks are part of the name. Registration and lookup both go through here so that they
// can't differ.
symbol *registryNamespace() { return S("\"parameter\""); }

// Accepts null, which bogusify relies on when the record has already lost its owner.
t_object *patcherOf(t_object *o)
{
    t_object *patcher = nullptr;
    if (o)
        object_obex_lookup(o, S("#P"), &patcher);
    return patcher;
}

// The box of the record's owner: its "#B" entry, or the owner itself when
// it is a box (interface objects).
t_object *boxOf(t_param_object *x)
{
    if (!x->owner)
        return nullptr;
    t_object *box = nullptr;
    object_obex_lookup(x->owner, S("#B"), &box);
    if (!box && jbox_isbox(x->owner))
        box = x->owner;
    return box;
}

t_object *plugDeviceOf(t_param_object *x)
{
    // Besides finding the patcher, this call fills in the record's table name if it is still
    // empty.
    t_object *top = param_object_toplevelpatcher(x);
    t_object *device = nullptr;
    if (top)
        object_obex_lookup(top, S("##plugdevice##"), &device);
    return device;
}

t_param_object *lookupName(t_hashtab *names, symbol *name)
{
    t_object *held = nullptr;
    if (!names || hashtab_lookup(names, name, &held) != 0)
        return nullptr;
    // The table holds the address of the record's first member, so the cast gives back the record
    // itself.
    return reinterpret_cast<t_param_object *>(held);
}

// The record's address serves as the key and is no real symbol: it must not be read as one, and
// the entry has to leave the table before the record is freed.
symbol *reverseKey(t_param_object *x) { return reinterpret_cast<symbol *>(x); }

// The record's name in the reverse table, or null.
symbol *reverseName(t_hashtab *reverse, t_param_object *x)
{
    symbol *name = nullptr;
    if (!reverse || hashtab_lookupsym(reverse, reverseKey(x), &name) != 0)
        return nullptr;
    return name;
}

// Takes the record out of both tables (it is not freed).
void unregisterRecord(t_hashtab *names, t_hashtab *reverse, t_param_object *x)
{
    if (symbol *old = reverseName(reverse, x)) {
        // The name may meanwhile belong to another record, whose entry has to stay.
        // hashtab_chuckkey drops an entry without freeing its object, unlike hashtab_delete.
        if (lookupName(names, old) == x)
            hashtab_chuckkey(names, old);
        hashtab_chuckkey(reverse, reverseKey(x));
    }
}

// Base "dial" and number 3 give "dial[3]". The buffer has room for the longest long with its
// brackets.
symbol *numbered(const std::string &base, long n)
{
    char text[32];
    std::snprintf(text, sizeof text, "[%ld]", n);
    return S((base + text).c_str());
}

symbol *symbolOf(const t_atom *a)
{
    t_atom fixed;
    parameter_atom_fix_objects(a, &fixed, 0);
    // An object made by the conversion belongs to this function, so it is freed, and the name
    // counts as empty. Numbers further down are turned into their text.
    if (fixed.a_type == A_OBJ && fixed.a_w.w_obj) {
        object_free(fixed.a_w.w_obj);
        return S("");
    }
    if (fixed.a_type == A_SYM)
        return fixed.a_w.w_sym ? fixed.a_w.w_sym : S("");
    const char *text = atom_string(&fixed);
    return S(text ? text : "");
}

// The outermost patcher under construction on this thread, or null.
t_object *outerBuild()
{
    // The walk goes from the innermost context outwards and does not stop at a match, so the last
    // one kept is the outermost.
    t_object *outer = nullptr;
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == EVENTCONTEXT_CLASS_LOADING && ec->ec_variant == EVENTCONTEXT_VARIANT_CONSTRUCTION &&
            ec->ec_object && object_classname(ec->ec_object) == S("jpatcher"))
            outer = ec->ec_object;
    return outer;
}

// Null is not bogus, so a failed lookup can be passed in directly.
bool isBogus(const t_param_object *r)
{
    return r && (r->state == PARAMETER_STATE_BOGUS || r->state == PARAMETER_STATE_BOGUS_REPLACE);
}

} // namespace

extern "C" {

t_hashtab *param_registry_names(t_symbol *tablename)
{
    if (!tablename || !tablename->name[0])
        return nullptr;
    return static_cast<t_hashtab *>(object_findregistered(registryNamespace(), tablename));
}

t_hashtab *param_registry_reverse(t_symbol *tablename)
{
    if (!tablename || !tablename->name[0])
        return nullptr;
    // The reverse table is found through the binding of the name symbol, not through the object
    // registry as the name table is.
    return reinterpret_cast<t_hashtab *>(tablename->thing);
}

// The name is built from the patcher's address, so the same patcher gives the same name on every
// call and two living patchers never share one.
t_symbol *param_object_patcher_to_hashtab_name(t_object *patcher)
{
    char text[64];
    std::snprintf(text, sizeof text, "__parameter_%p", static_cast<void *>(patcher));
    return S(text);
}

// With create 0 this is a plain lookup. With create 1 the tables are made before the hub, so they
// are already in place while the hub is constructed.
t_object *parameter_get_hub_for_patcher(t_object *patcher, long create)
{
    if (!patcher)
        return nullptr;
    t_object *hub = nullptr;
    object_obex_lookup(patcher, S("_parameter_hub"), &hub);
    if (hub || !create)
        return hub;
    symbol *name = param_object_patcher_to_hashtab_name(patcher);
    if (!object_findregistered(registryNamespace(), name)) {
        // Wide tables: a patcher may hold thousands of parameters, and the
        // load step looks names up many times per record.
        t_hashtab *names = hashtab_new(kRegistrySlots);
        t_hashtab *reverse = hashtab_new(kRegistrySlots);
        // Both tables or none: a registry with only one of them could not keep names and records
        // in step.
        if (!names || !reverse) {
            if (names)
                object_free(names);
            if (reverse)
                object_free(reverse);
        } else {
            object_register(registryNamespace(), name, names);
            // The hub frees the registry (and decides about its records).
            object_obex_storeflags(patcher, S("_parameter_hash"), &names->ob, OBJ_FLAG_REF);
            // The values in this table are symbols, not objects it owns, so it must not free them.
            hashtab_flags(reverse, OBJ_FLAG_DATA);
            name->thing = &reverse->ob;
        }
    }
    hub = static_cast<t_object *>(object_new(CLASS_NOBOX, S("param_hub"), patcher));
    // A hub that could not be made is not stored, so a later call tries again and finds the tables
    // already registered.
    if (hub)
        object_obex_store(patcher, S("_parameter_hub"), hub);
    return hub;
}

// Takes a record or a box; a record is traced through its owner and gives null once the owner is
// gone. It never creates a hub, so null is also normal before the first load step.
t_object *object_parameter_get_hub(t_object *x)
{
    t_object *patcher = nullptr;
    if (param_object_is(x))
        patcher = patcherOf(reinterpret_cast<t_param_object *>(x)->owner);
    else
        patcher = patcherOf(x);
    t_object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
    return top ? parameter_get_hub_for_patcher(top, 0) : nullptr;
}

t_object *param_object_toplevelpatcher(t_param_object *x)
{
    if (!x || !x->owner)
        return nullptr;
    t_object *patcher = patcherOf(x->owner);
    t_object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
    // Only an empty name is filled in. A record that moved to another top-level patcher gets its
    // new name in the load step.
    if (top && (!x->table_name || !x->table_name->name[0]))
        x->table_name = param_object_patcher_to_hashtab_name(top);
    return top;
}

t_symbol *param_object_get_boxpath(t_param_object *x)
{
    t_object *box = x ? boxOf(x) : nullptr;
    return box ? jbox_get_boxpath(box) : S("");
}

// Climbs from the box's patcher towards the top and answers 1 as soon as a patcher on the way has
// a file of its own. The top is not tested: a box directly in it, or in subpatchers without a
// file, gives 0.
long param_object_determine_readonly(t_param_object *x)
{
    if (!x || !x->owner)
        return 0;
    t_object *patcher = patcherOf(x->owner);
    t_object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
    // The depth limit ends the walk even if the chain of parents never reaches the top.
    for (int depth = 0; patcher && patcher != top && depth < 1024; depth++) {
        symbol *path = object_attr_getsym(patcher, S("filepath"));
        if (path && path->name[0])
            return 1;
        patcher = jpatcher_get_parentpatcher(patcher);
    }
    return 0;
}

// Cuts the record loose from its box but keeps it alive in the table. The state chosen here
// decides what a later record of the same name receives in the load step: plain bogus hands over
// its settings, bogus by replacement does not.
void param_object_bogusify(t_param_object *x, t_object *sender)
{
    if (!x)
        return;
    if (sender)
        object_detach_byptr(x, sender);
    if (x->owner)
        object_detach_byptr(x->owner, x);
    t_int32 state = PARAMETER_STATE_BOGUS;
    // The patcher can be reached only through the owner, so the transaction is examined before the
    // owner is cleared.
    if (t_object *patcher = patcherOf(x->owner)) {
        if (t_object *controller = jpatcher_get_controller(patcher)) {
            t_jundo_commandgroup *top = jpatchercontroller_toptransaction(controller);
            const char *replace = nullptr;
            // The transaction's name is in the user's language, so it is compared with the
            // localized word, or with the English one when no translation is found.
            localize_lookupstring(S("transactions"), S("replace"), &replace);
            if (top && top->name && std::strcmp(top->name, replace ? replace : "replace") == 0)
                state = PARAMETER_STATE_BOGUS_REPLACE;
        }
    }
    if (x->owner) {
        // Must come before the owner is cleared, because the path is worked out from the owner's
        // box.
        x->saved_boxpath = param_object_get_boxpath(x);
        x->owner = nullptr;
        // The value attribute goes with the box.
        x->value_attribute = nullptr;
    }
    // Set last, so that whatever reacts to the attribute already sees a record without a box.
    object_attr_setlong(x, S("parameter_bogus"), state);
}

// May run several times for one record. It returns early without a top-level patcher, while an
// outer patcher is still being built, or when the record is already set up in the same patcher; if
// the top has changed, the whole registration runs again.
void param_object_loadfn(t_param_object *x)
{
    if (!x)
        return;
    symbol *empty = S("");
    // Kept to decide at the end which name changes listeners must hear of.
    symbol *oldLong = x->longname, *oldShort = x->shortname;
    t_object *top = param_object_toplevelpatcher(x);
    if (!top)
        return;
    if (x->state != PARAMETER_STATE_ACTIVE && !x->initialized)
        return;
    // A patcher loaded while another one is being built (an abstraction or
    // an embedded patcher inside a file being opened) is its own top level
    // only until its box joins that one: the record waits for the loadbang
    // of the patcher being built.
    if (t_object *building = outerBuild(); building && building != top && !x->initialized) {
        // The record moves its listening to the patcher being built, whose notice will bring it
        // back here. A failed listen leaves null, so the next call tries again.
        if (x->patcher != building) {
            if (x->patcher)
                param_object_unlisten(x, x->patcher);
            x->patcher = param_object_listen(x, building) == 0 ? building : nullptr;
        }
        return;
    }
    if (x->patcher != top) {
        if (x->patcher)
            param_object_unlisten(x, x->patcher);
        x->patcher = param_object_listen(x, top) == 0 ? top : nullptr;
    } else if (x->initialized) {
        return;
    }
    t_object *hub = parameter_get_hub_for_patcher(top, 1);
    // A missing hub or table is reported, but the step goes on; each later use tests for it.
    if (!hub)
        kiv::posting::cpostError("missing phub in loadfn\n");

    t_scheduler *sched = hub ? static_cast<t_scheduler *>(object_method(hub, S("getscheduler"))) : nullptr;
    // A repeated load step may bring another hub and scheduler, so the old clock is freed and a
    // new one made.
    if (x->speedlim_clock)
        object_free(x->speedlim_clock);
    x->speedlim_clock = sched ? clock_new_withscheduler(x, as_method(param_object_slclock), sched)
                              : clock_new(x, as_method(param_object_slclock));

    // Overwrites the name from an earlier patcher, which the top-level lookup above leaves alone.
    x->table_name = param_object_patcher_to_hashtab_name(top);
    t_hashtab *names = param_registry_names(x->table_name);
    t_hashtab *reverse = param_registry_reverse(x->table_name);
    if (!names)
        kiv::posting::cpostError("missing htab in loadfn\n");
    if (!reverse)
        kiv::posting::cpostError("missing rtab in loadfn\n");

    symbol *longName = oldLong, *shortName = oldShort;
    t_atom_long order = -1;
    bool haveOrder = false;
    if (hub) {
        // The hub may hold names saved for this box path, and they win over the record's own. One
        // entry is the long name, two add the short name, three add the order; with more than
        // three only the long name is used.
        auto *answer = static_cast<t_atomarray *>(object_method(hub, S("getnamesforboxpath"),
                                                                param_object_get_boxpath(x)));
        if (answer) {
            long n = long(answer->ac);
            if (n >= 1)
                longName = symbolOf(answer->av);
            if (n == 3) {
                shortName = symbolOf(answer->av + 1);
                t_atom o;
                parameter_atom_fix_objects(answer->av + 2, &o, 0);
                if (o.a_type == A_LONG || o.a_type == A_FLOAT) {
                    order = o.a_type == A_LONG ? o.a_w.w_long : param_double_to_long(o.a_w.w_float);
                    haveOrder = true;
                } else if (o.a_type == A_OBJ && o.a_w.w_obj) {
                    object_free(o.a_w.w_obj);
                }
            } else if (n == 2) {
                shortName = symbolOf(answer->av + 1);
            }
            // The answer belongs to the caller, so it is freed once its symbols and numbers are
            // taken out.
            object_free(answer);
        }
    }

    bool made = false;
    // Without a long name the box's scripting name is used, then a unique name based on the
    // owner's class, and last the class name itself. Uniqueness among parameters is settled
    // further down.
    if (!longName || !longName->name[0]) {
        t_object *box = boxOf(x);
        symbol *varname = box ? jbox_get_varname(box) : nullptr;
        if (varname && varname->name[0]) {
            longName = varname;
        } else {
            longName = jpatcher_uniqueboxname(top, object_classname(x->owner));
            if (!longName)
                longName = object_classname(x->owner);
        }
        x->longname = longName;
        made = true;
    }

    t_param_object *replaced = nullptr;
    t_param_object *found = lookupName(names, longName);
    // The table already lists this record under the wanted name, so nothing needs registering.
    if (found == x) {
        x->initialized = 1;
        return;
    }
    // The name belongs to a record whose box is gone, so this record takes over the name instead
    // of getting a number.
    if (found && isBogus(found)) {
        unregisterRecord(names, reverse, x);
        if (found->state == PARAMETER_STATE_BOGUS)
            param_object_copy(found, x);
        x->state = PARAMETER_STATE_ACTIVE;
        // Taken out without being freed: the hub still needs the old record when its data is
        // handed over below.
        hashtab_chuckkey(names, longName);
        if (reverse)
            hashtab_chuckkey(reverse, reverseKey(found));
        found->table_name = empty;
        // The owner now refers to this record as its parameter. The flag marks a reference, so the
        // owner does not free it.
        object_obex_storeflags(x->owner, S("_parameter"), &x->ob, OBJ_FLAG_REF);
        replaced = found;
    } else if (names) {
        // A unique name: the base before "[" with the first free number,
        // searched by halving (the table never needs a linear walk).
        std::string base = longName->name;
        // An existing number is cut off first, so a copy of "dial[3]" becomes "dial[4]" rather
        // than "dial[3][1]".
        if (size_t cut = base.find('['); cut != std::string::npos)
            base.resize(cut);
        if (lookupName(names, longName)) {
            // With "dial", "dial[1]" and "dial[2]" as the only entries, hi is 13 and n starts at
            // 7. 7 and 4 are free, 2 is taken, 3 is free, and the range is then empty: the name is
            // "dial[3]". The loop breaks only right after a free probe, so the name it leaves with
            // is unused.
            long lo = 1, hi = long(hashtab_getsize(names)) + 10;
            long n = (lo + hi + 1) / 2;
            symbol *probe = nullptr;
            for (;;) {
                probe = numbered(base, n);
                t_param_object *held = lookupName(names, probe);
                if (held == x)
                    return;
                if (held && isBogus(held)) {
                    // The reverse entry goes first, because hashtab_delete frees the record whose
                    // address is its key. The number then counts as free.
                    if (reverse)
                        hashtab_chuckkey(reverse, reverseKey(held));
                    held->table_name = empty;
                    hashtab_delete(names, probe);
                    held = nullptr;
                }
                if (held) {
                    // Keeps the search going when the range is used up: with lo and hi both 5 and
                    // number 5 taken, hi becomes 6 and 6 is tried next.
                    while (lo >= hi)
                        hi++;
                    lo = n + 1;
                    n = (lo + hi + 1) / 2;
                    continue;
                }
                hi = n - 1;
                if (lo <= hi) {
                    n = (lo + hi + 1) / 2;
                    continue;
                }
                break;
            }
            longName = probe;
        }
        // Removes the record's entries under an earlier name, so that it is never listed twice.
        unregisterRecord(names, reverse, x);
    }

    x->longname = longName;
    bool shortChanged = false;
    if (x->shortname != shortName) {
        x->shortname = shortName;
        shortChanged = true;
    }
    // An empty short name falls back to the final long name, including any number added above.
    if (!x->shortname || !x->shortname->name[0]) {
        x->shortname = x->longname;
        shortChanged = true;
    }
    if (haveOrder && order >= 0 && order != x->order)
        x->order = order;

    x->read_only = char(param_object_determine_readonly(x));
    param_box_mark_readonly(x);
    // The name table and the reverse table are written together, so that unregisterRecord can
    // later find the name from the record alone.
    if (names && lookupName(names, x->longname) != x) {
        hashtab_store(names, x->longname, &x->ob);
        if (reverse)
            hashtab_storesym(reverse, reverseKey(x), x->longname);
    }

    if (replaced) {
        // The hub moves its data from the old record to the new one while both still exist. The
        // old one has left the table, which would otherwise have freed it, so it is freed here.
        if (hub)
            object_method(hub, S("substitute_curdata"), replaced, x);
        object_free(replaced);
    }

    x->initialized = 1;
    param_object_parameter_do_lval_set(x, x->lval);

    t_object *device = plugDeviceOf(x);
    // Without a plug device an enabled initial value is applied. With one, an automatable record
    // is left alone, and the others get it only if the hub reports gathered data or the parameter
    // is hidden.
    if (x->initial_value && x->initial_value->ac > 0 && x->initial_enable) {
        bool apply = !device;
        if (device && !param_object_is_automatable(x)) {
            bool gathered = hub && object_method(hub, S("has_gathered")) != nullptr;
            apply = gathered || x->invisible == PARAMETER_VISIBILITY_HIDDEN;
        }
        if (apply)
            object_attr_setvalueof(x, S("parameter_mval"), long(x->initial_value->ac), x->initial_value->av);
    }

    if (device && x->owner && x->index >= 0) {
        t_atom arg, rv;
        atom_setlong(&arg, x->index);
        atom_setlong(&rv, 0);
        // Marks the result as empty, so a device that gives no answer leads to state 0 instead of
        // a leftover value.
        rv.a_type = A_NOTHING;
        object_method_typed(device, S("getparameterstate"), 1, &arg, &rv);
        x->automation_state = rv.a_type == A_LONG ? t_int32(rv.a_w.w_long) : 0;
    }

    // Listeners are told last, when the record is registered under its new name and has its value.
    if (x->longname != oldLong || made)
        object_attr_touch(x, S("parameter_longname"));
    if (shortChanged)
        object_attr_touch(x, S("parameter_shortname"));
}

long param_host_is_daw9(void)
{
    t_object *thing = S("##is_host_daw9##")->thing;
    // The binding holds the bare number 1 instead of an object, so it is only compared and must
    // not be used as a pointer.
    return thing == reinterpret_cast<t_object *>(1) ? 1 : 0;
}

} // extern "C"
