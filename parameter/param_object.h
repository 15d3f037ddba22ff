// The parameter record of a box in parameter mode ("param_object", nobox),
// its value conversions and text, the registry of a top-level patcher and
// the load step. The value path is declared in param_flow.h, the hub in
// param_hub.h, the colours, window and tester in param_global.h.
#pragma once

#include "kiv/atomarray.h"
#include "kiv/parameter.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _hashtab;

// Event contexts of a value being set (class 9).
enum {
    PARAM_EVENTCONTEXT_CLASS = 9,
    PARAM_SETTING_STATE_AUTOMATION = 2305, // a valueof value becomes an automation value
    PARAM_SETTING_STATE_LINEAR = 2306,     // the linear value is written to the box's valueof
    PARAM_SETTING_STATE_BOX = 2307,        // the box's own setvalueof runs
    PARAM_SETTING_STATE_ENDRESTORE = 2308, // the hub applies a restored preset
    PARAM_SETTING_STATE_FILEREF = 2309     // the hub hands a file path to a file parameter
};

typedef struct _param_object {
    t_object ob;
    t_object *owner;         // the object in the box; null once the box is gone
    char enabled;            // the owner's parameter mode
    t_int32 type;            // parameter_type
    char type_enable_cache;  // parameter_type_enable while there is no owner
    t_atom_long order;       // parameter_order
    t_atom_long index;       // host index; -1 not automatable
    char linknames;          // long name and scripting name follow each other
    t_symbol *longname;
    t_symbol *shortname;
    double mmin, mmax;
    t_atom *enum_entries;    // one symbol atom per entry
    t_atom_long enum_count;
    double lmin, lmax;       // linear range
    double lval;             // linear value
    t_atomarray *blob_value; // stored value of a blob-stored record
    t_int32 modmode;
    double modmin, modmax;
    char initial_enable;
    t_atomarray *initial_value; // owns its object atoms
    char initial_used;
    t_int32 unitstyle;
    double exponent;
    t_atom_long steps;       // 0 or 1: continuous
    double speedlim;         // ms between two outputs
    char defer;
    t_symbol *units;
    t_symbol *info;
    t_object *patcher;       // the patcher listened to
    t_symbol *table_name;    // registry name; empty until known
    t_qelem *load_queue;
    char load_queued;
    t_int32 state;           // parameter_bogus: PARAMETER_STATE_*
    char text_buffer[256];
    char initialized;
    char focus;
    t_symbol *annotation;
    char invisible;          // PARAMETER_VISIBILITY_*
    char hold_value;
    double held_value;
    t_int32 setting_count;   // atomic; ticks ignored while above 0
    char varname_guard;
    double automation_value;
    double automation_step, automation_time, automation_left;
    double modulation_value;
    double modulation_step, modulation_time, modulation_left;
    t_int32 automation_state;
    char change_pending;
    char dirty;
    t_symbol *assignment_midi, *assignment_key, *assignment_macro;
    t_atom_long mapping_index;
    t_int32 learning_mode;
    t_symbol *fileref_path, *fileref_displaypath, *fileref_displayname;
    t_symbol *saved_boxpath;
    char read_only;
    char report_change;
    t_object *value_attribute; // the owner's valueof attribute; null while the mode is off
    double last_tick;
    t_clock *speedlim_clock;
    t_qelem *defer_queue;
    t_atom_long autoclient_count;
    char restored;
    t_critical lock;         // held while the linear value is written to the box
    t_int32 defer_pending;   // atomic
} t_param_object;

// ---- start-up and shut-down ----

void parameter_init(void);
void parameter_free(void);
struct kivclass *param_object_class(void);
// 1 when x is a live param_object.
long param_object_is(t_object *x);

// ---- the record ----

t_param_object *param_object_new(t_object *owner);
void param_object_free(t_param_object *x);
void param_object_copy(t_param_object *src, t_param_object *dst);
double param_object_clip_and_step(t_param_object *x, double v);
double param_object_parameter_do_lval_set(t_param_object *x, double v);
double param_object_parameter_do_mmin_get(t_param_object *x);
double param_object_parameter_do_mmax_get(t_param_object *x);
long param_object_find_by_order(t_param_object *x, t_atom_long order);
long parameter_atom_fix_objects(const t_atom *src, t_atom *dst, long freeflag);
// Automatable: mode on, type <= 2, index >= 0, visibility 0.
long param_object_is_automatable(const t_param_object *x);
// Blob-stored: type <= 2 with visibility 1, or type 3 with visibility != 2.
long param_object_is_blobstored(const t_param_object *x);
// lo and hi of the range (enum: 0 and count - 1).
void param_object_range(const t_param_object *x, double *lo, double *hi);

// ---- conversions and text ----

double param_object_linear2real(t_param_object *x, double v);
double param_object_real2linear(t_param_object *x, double v);
double param_object_distance2real(t_param_object *x, double d);
double param_object_real2distance(t_param_object *x, double v);
long param_object_parameter_valuetostring(t_param_object *x, char *buf, long size, double lval);
long param_object_parameter_stringtovalue(t_param_object *x, double *value, const char *text);
const char *param_object_parameter_string_get(t_param_object *x, char **text, double lval);
double param_object_parameter_value_get(t_param_object *x, const char *text);
long param_object_parameter_note2num(const char *text);
void param_object_parameter_num2note(long note, char *buf, long size);
void param_object_parameter_cnote2str(long note, char *buf, long size, long octave);
void param_object_get_value_and_unit(const char *text, double *value, char *unit);
// Float to integer, NaN 0, saturating at the ends of t_atom_long.
t_atom_long param_double_to_long(double v);
// Half away from zero, saturating.
t_atom_long param_round(double v);

// ---- registry and load step ----

t_object *parameter_get_hub_for_patcher(t_object *patcher, long create);
t_object *param_object_toplevelpatcher(t_param_object *x);
t_symbol *param_object_patcher_to_hashtab_name(t_object *patcher);
t_symbol *param_object_get_boxpath(t_param_object *x);
long param_object_determine_readonly(t_param_object *x);
void param_object_bogusify(t_param_object *x, t_object *sender);
void param_object_loadfn(t_param_object *x);
// The record hears the patcher's notices that it acts on (param_object_hears)
// through the one listener of that patcher, made and attached (registering
// the patcher in "nobox") when missing; 0 when it listens.
long param_object_listen(t_param_object *x, t_object *patcher);
void param_object_unlisten(t_param_object *x, t_object *patcher);
// 1 for the notices the record's notify method acts on.
long param_object_hears(t_symbol *msg);
void param_listener_init(void);
// The name table (long name -> record; it owns its records, so deleting an
// entry frees the record) and the reverse table (record -> long name, bound
// to the registry name) of a registry name; null when missing.
struct _hashtab *param_registry_names(t_symbol *tablename);
struct _hashtab *param_registry_reverse(t_symbol *tablename);
// 1 when the symbol "##is_host_daw9##" is bound to 1.
long param_host_is_daw9(void);

KIV_END_C
