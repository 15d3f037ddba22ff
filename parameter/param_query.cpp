// What a box in parameter mode asks of the parameter system and hands it:
// the info codes naming record properties, notifications of the record
// translated into numbered changes, display text, focus, the host's
// context-menu items and whether a host is present.
#include <cstring>
#include <string>

#include "kiv/atomtext.h"
#include "kiv/attrattr.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/obj.h"
#include "parameter/param_hub.h"
#include "parameter/param_side.h"

using namespace kiv::param;

namespace {

// Turns a box's calls into attribute reads, writes and messages on its record, the hub, the plug
// device or the kernel. One table links info codes and attribute names: getinfo and setinfo go
// from code to name, notify goes from name back to code. Most entry points reach the record
// through modeRecord, so a box with its parameter mode off is answered as if it had none. The
// device state is the exception among the codes: it belongs to the hub and has no attribute. No
// state is kept here between calls.
struct InfoCode {
    const char *attr; // null: no attribute
    bool dirties;     // marks the box's patcher changed when notified
};

// Indexed by code.
const InfoCode kInfo[PARAMETER_INFO_COUNT] = {
    {"parameter_mval", false},
    {"parameter_type", true},
    {"parameter_type_enable", false},
    {"parameter_order", true},
    {"parameter_longname", true},
    {"parameter_shortname", true},
    {"parameter_mmin", true},
    {"parameter_mmax", true},
    {"parameter_enum", true},
    {"parameter_modmode", true},
    {"parameter_modmin", true},
    {"parameter_modmax", true},
    {"parameter_initial_enable", true},
    {"parameter_initial", true}, // only while the initial value is enabled
    {"parameter_initial_editable", false},
    {"parameter_unitstyle", true},
    {"parameter_exponent", true},
    {"parameter_steps", true},
    {"parameter_speedlim", true},
    {nullptr, false},
    {"parameter_units", true},
    {"parameter_info", true},
    {"parameter_focus", false},
    {"parameter_invisible", true},
    {"parameter_automation_value", true},
    {"parameter_automation_state", false},
    {"parameter_modulation_value", true},
    {"parameter_dirty", false},
    {"parameter_assignment_text_midi", false},
    {"parameter_assignment_text_key", false},
    {"parameter_assignment_text_macro", false},
    {"parameter_learning_mode", false},
    {"parameter_fileref_path", true},
    {"parameter_fileref_displaypath", false},
    {"parameter_fileref_displayname", false},
    {nullptr, false}, // the device state
    {"parameter_defer", true},
    {"parameter_mapping_index", true},
};

// The code of a record attribute's name, or -1.
long codeOf(symbol *name)
{
    // Entries without an attribute are skipped, so their codes can't come back from a name. The
    // scan is linear over the whole table, and -1 means the attribute is not one that boxes are
    // told about.
    if (!name)
        return -1;
    for (long c = 0; c < PARAMETER_INFO_COUNT; c++)
        if (kInfo[c].attr && !std::strcmp(kInfo[c].attr, name->name))
            return c;
    return -1;
}

// The record counts only while the owner's mode is on. Callers that must also work with the mode
// off use recordOf directly.
t_param_object *modeRecord(t_object *x)
{
    t_param_object *r = recordOf(x);
    return r && r->enabled ? r : nullptr;
}

// The kernel object is whatever is bound to the symbol at the moment of the call, so callers test
// for null each time and do not keep the pointer.
t_object *kernelClue() { return S("kilf_kernel")->thing; }

} // namespace

extern "C" {

t_symbol *object_parameter_type2symbol(long code)
{
    // A code out of range and a code without an attribute both give the empty symbol, never null,
    // so the result can be compared or printed directly.
    if (code < 0 || code >= PARAMETER_INFO_COUNT || !kInfo[code].attr)
        return S("");
    return S(kInfo[code].attr);
}

long object_parameter_getinfo(t_object *x, long code, long *argc, t_atom **argv)
{
    // Handled before modeRecord because the hub gives the answer: the state can be read even while
    // the box's parameter mode is off.
    if (code == PARAMETER_INFO_DEVICESTATE) {
        t_object *hub = x ? object_parameter_get_hub(x) : nullptr;
        if (!hub)
            return -1;
        // The hub returns the number itself in the method's pointer result; it is not an address.
        t_atom_long state = reinterpret_cast<t_atom_long>(object_method(hub, S("getdevicestate")));
        return returnLong(argc, argv, state) == KERNEL_ERR_NONE ? 0 : -1;
    }
    t_param_object *r = modeRecord(x);
    if (!r || code < 0 || code >= PARAMETER_INFO_COUNT || !kInfo[code].attr)
        return -1;
    return object_attr_getvalueof(r, S(kInfo[code].attr), argc, argv) == KERNEL_ERR_NONE ? 0 : -1;
}

// Returns 0 when the value was accepted or the attribute is read-only, -1 otherwise. The device
// state can't be set by this way, and an empty value is refused before the record is looked up.
long object_parameter_setinfo(t_object *x, long code, long argc, t_atom *argv)
{
    if (code == PARAMETER_INFO_DEVICESTATE || argc < 1 || !argv || !x)
        return -1;
    t_param_object *r = modeRecord(x);
    if (!r || code < 0 || code >= PARAMETER_INFO_COUNT || !kInfo[code].attr)
        return -1;
    symbol *name = S(kInfo[code].attr);
    if (!object_attr_get(r, name))
        return -1;
    // Writing a read-only attribute is not an error: the value is dropped and the caller gets 0.
    if (object_attr_attr_get(r, name, S("readonly")) && object_attr_attr_getlong(r, name, S("readonly")))
        return 0;
    return object_attr_setvalueof(r, name, argc, argv) == KERNEL_ERR_NONE ? 0 : -1;
}

// Returns 1 when the notice was translated, 0 when it is of no interest. For example, a change of
// "parameter_mmin" gives code 6 with the new value, marks the patcher dirty because entry 6 says
// so, and touches "_parameter_mmin" on the box if the box has such an attribute.
long object_parameter_notify(t_object *x, t_symbol *, t_symbol *msg, void *sender, void *data,
                             t_parameter_notify_data *result)
{
    // Filled in before the first early return, so a caller that ignores the return value still
    // sees code -1 and no atoms.
    if (result) {
        result->code = -1;
        result->argc = 0;
        result->argv = nullptr;
    }
    // The messages below are also sent by other objects; the cast to a record is valid only after
    // this check.
    if (!sender || !param_object_is(static_cast<t_object *>(sender)))
        return 0;
    auto *r = static_cast<t_param_object *>(sender);
    // Here data carries the state as a number, whereas for attr_modified it is the attribute
    // object that is asked for its name.
    if (msg == S("devicestatechanged")) {
        if (result) {
            result->code = PARAMETER_INFO_DEVICESTATE;
            returnLong(&result->argc, &result->argv, reinterpret_cast<t_atom_long>(data));
        }
        return 1;
    }
    if (msg != S("attr_modified") || !data)
        return 0;
    auto *name = static_cast<symbol *>(object_method(data, S("getname")));
    long code = codeOf(name);
    if (code < 0 || code == PARAMETER_INFO_TYPE_ENABLE || code == PARAMETER_INFO_DEVICESTATE)
        return 0;
    if (result) {
        result->code = static_cast<t_int32>(code);
        // If the value can't be read, the code is still reported with an empty value, and the
        // dirty mark and the mirror touch below still happen.
        if (object_attr_getvalueof(r, name, &result->argc, &result->argv) != KERNEL_ERR_NONE) {
            result->argc = 0;
            result->argv = nullptr;
        }
    }
    bool dirties = kInfo[code].dirties && (code != PARAMETER_INFO_INITIAL || r->initial_enable);
    if (dirties)
        if (t_object *p = patcherOf(x))
            jpatcher_set_dirty(p, 1);
    // A box may carry its own copy of a record attribute under the same name with a leading
    // underscore. Touching it tells the box's listeners, which do not listen to the record.
    std::string mirror = std::string("_") + name->name;
    if (object_attr_get(x, gensym(mirror.c_str())))
        object_attr_touch(x, gensym(mirror.c_str()));
    return 1;
}

long object_parameter_is_automated(t_object *x)
{
    t_param_object *r = modeRecord(x);
    return r && param_object_is_automatable(r) ? 1 : 0;
}

long object_parameter_is_initialized(t_object *x)
{
    t_param_object *r = x ? modeRecord(x) : nullptr;
    return r && r->initialized ? 1 : 0;
}

long object_parameter_is_plugged(t_object *x)
{
    // The pointer starts as null because it is the only sign of a missing device; the lookup's own
    // result is not used.
    t_object *device = nullptr;
    object_parameter_getplugdevice(x, &device);
    return device ? 1 : 0;
}

long object_parameter_isloading(t_object *)
{
    // Walks from the innermost context outwards and accepts a match at any depth, so work nested
    // inside a load still counts as loading.
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == EVENTCONTEXT_CLASS_LOADING)
            return 1;
    return 0;
}

// Returns 0 for a null box, -1 for a box without an active record. In both cases text is left as
// it was, so the caller must set it beforehand.
long object_parameter_string_get(t_object *x, char **text, double value)
{
    if (!x)
        return 0;
    t_param_object *r = modeRecord(x);
    if (!r)
        return -1;
    param_object_parameter_string_get(r, text, value);
    return 0;
}

long object_parameter_stringtovalue(t_object *x, double *value, const char *text)
{
    if (!x)
        return 0;
    t_param_object *r = modeRecord(x);
    if (!r)
        return -1;
    // A null value or text is skipped quietly and still returns 0; only a missing record gives -1.
    if (value && text)
        param_object_parameter_stringtovalue(r, value, text);
    return 0;
}

long object_parameter_wants_focus(t_object *x)
{
    t_param_object *r = modeRecord(x);
    t_object *hub = r ? object_parameter_get_hub(x) : nullptr;
    if (!hub)
        return -1;
    // The hub gets the record, not the box, as the one asking for focus.
    object_method(hub, S("wantsfocus"), r);
    return 0;
}

// On entry count holds the room in items and checks, on return the number of items filled. With
// room for 8, an answer of 12 is cut to 8 and an answer of -1 becomes 0.
long object_parameter_getcontextmenuitems(t_object *x, long *count, char **items, void *block, char *checks)
{
    if (!count)
        return 0;
    // The room is saved and the count cleared first, so every early return below reports no items.
    long room = *count;
    *count = 0;
    if (room <= 0 || !items || !checks)
        return 0;
    t_object *device = nullptr;
    object_parameter_getplugdevice(x, &device);
    t_param_object *r = modeRecord(x);
    // The device knows a parameter by its index, which is valid only for an automatable record.
    if (!device || !r || !object_parameter_is_automated(x))
        return 0;
    // The device gets the room in the count and answers the number filled.
    long n = room;
    object_method(device, S("contextmenu_items"), reinterpret_cast<void *>(r->index), &n, items, block, checks);
    *count = n < 0 ? 0 : (n > room ? room : n);
    return 0;
}

// The position is the one chosen from the menu and goes to the device unchanged, with the record's
// index to name the parameter.
void object_parameter_contextaction(t_object *x, long position)
{
    t_object *device = nullptr;
    object_parameter_getplugdevice(x, &device);
    t_param_object *r = recordOf(x);
    if (device && r)
        object_method(device, S("contextmenu_action"), reinterpret_cast<void *>(r->index),
                      reinterpret_cast<void *>(position));
}

long object_parameter_dictionary_process(t_object *x, struct _dictionary *d)
{
    if (x && d)
        attr_dictionary_process(x, reinterpret_cast<t_object *>(d));
    return 0;
}

void object_parameter_print_hub(t_object *x)
{
    t_object *hub = x ? object_parameter_get_hub(x) : nullptr;
    if (!hub) {
        object_error_obtrusive(x, "parameter: missing parameter hub.");
        return;
    }
    param_hub_print(hub);
}

void object_parameter_box_selected(t_object *x)
{
    t_object *device = nullptr;
    object_parameter_getplugdevice(x, &device);
    // The device hears of the selection only when the box is not an automatable parameter.
    if (device && !object_parameter_is_automated(x))
        object_method(device, S("deviceselected"));
}

void object_parameter_clue_writetext(t_object *, t_symbol *title, t_symbol *text)
{
    if (t_object *k = kernelClue())
        object_method(k, S("showhelptext"), title, text);
}

t_object *object_parameter_deviceundermouse(void)
{
    // No view tells the kernel which box the mouse is over, so there is no
    // device to name: the clue is cleared for none.
    return nullptr;
}

void object_parameter_clue_clear(t_object *)
{
    if (t_object *k = kernelClue())
        object_method(k, S("clearhelptext"), object_parameter_deviceundermouse());
}

void object_parameter_getnames(t_object *x)
{
    t_param_object *r = recordOf(x);
    // The table name stays empty until the record's top-level patcher is known, so there is
    // nothing to list before that.
    if (!r || !r->table_name || !*r->table_name->name)
        return;
    t_hashtab *names = param_registry_names(r->table_name);
    if (!names)
        return;
    long n = 0;
    symbol **keys = nullptr;
    if (hashtab_getkeys(names, &n, &keys) != KERNEL_ERR_NONE || !keys)
        return;
    for (long i = 0; i < n; i++)
        post("name %ld: %s", i, keys[i]->name);
    // The key array belongs to the caller of hashtab_getkeys; the symbols in it do not and must
    // not be freed.
    sysmem_freeptr(keys);
}

// Treats a message to the box as a request to its value attribute: "getlabel" would post the value
// of "label", while "label" with arguments would set it. Names the attribute does not have are
// ignored without an error.
void object_parameter_anything(t_object *x, t_symbol *s, long argc, t_atom *argv)
{
    t_object *va = valueAttrOf(x);
    if (!va || !s)
        return;
    // The fourth character must exist, so a bare "get" is handled as an attribute name further
    // down.
    if (!std::strncmp(s->name, "get", 3) && s->name[3]) {
        symbol *name = gensym(s->name + 3);
        if (!object_attr_get(va, name))
            return;
        Atoms v;
        if (object_attr_getvalueof(va, name, &v.ac, &v.av) != KERNEL_ERR_NONE)
            return;
        long size = 0;
        char *text = nullptr;
        if (atom_gettext(v.ac, v.av, &size, &text, 0) == KERNEL_ERR_NONE && text) {
            post("%s: %s", name->name, text);
            // atom_gettext allocated the text, so it is released here after printing.
            sysmem_freeptr(text);
        }
        return;
    }
    if (object_attr_get(va, s))
        object_attr_setvalueof(va, s, argc, argv);
}

} // extern "C"
