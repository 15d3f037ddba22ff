/* Parameters seen from a box class: parameter-capable classes and their
   wrapped messages, the value path of a box in parameter mode, the info
   codes naming parameter properties, host services and parameter colours.
   The functions that answer -1 do so when the object is not in parameter
   mode or lacks a record. */
#ifndef KIV_PARAMETER_H
#define KIV_PARAMETER_H

#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;
struct _dictionary;
struct _jrgba;

/* Parameter types (parameter_type). */
enum {
    PARAMETER_TYPE_FLOAT = 0,
    PARAMETER_TYPE_INT = 1,
    PARAMETER_TYPE_ENUM = 2,
    PARAMETER_TYPE_BLOB = 3,
    PARAMETER_TYPE_FILE = 4
};

/* Visibility to the host (parameter_invisible). */
enum {
    PARAMETER_VISIBILITY_AUTOMATED = 0, /* "Automated and Stored" */
    PARAMETER_VISIBILITY_STORED = 1,    /* "Stored Only" */
    PARAMETER_VISIBILITY_HIDDEN = 2     /* "Hidden" */
};

/* Record states (parameter_bogus). */
enum {
    PARAMETER_STATE_ACTIVE = 0,
    PARAMETER_STATE_INACTIVE = 1,     /* parameter mode off */
    PARAMETER_STATE_BOGUS = 2,        /* the box was freed */
    PARAMETER_STATE_BOGUS_REPLACE = 3 /* the box was freed by a "replace" */
};

/* Unit styles (parameter_unitstyle). */
enum {
    PARAMETER_UNIT_INT = 0,
    PARAMETER_UNIT_FLOAT = 1,
    PARAMETER_UNIT_TIME = 2,
    PARAMETER_UNIT_HERTZ = 3,
    PARAMETER_UNIT_DECIBEL = 4,
    PARAMETER_UNIT_PERCENT = 5,
    PARAMETER_UNIT_PAN = 6,
    PARAMETER_UNIT_SEMITONES = 7,
    PARAMETER_UNIT_MIDI = 8,
    PARAMETER_UNIT_CUSTOM = 9,
    PARAMETER_UNIT_NATIVE = 10
};

/* Modulation modes (parameter_modmode). */
enum {
    PARAMETER_MOD_NONE = 0,
    PARAMETER_MOD_UNIPOLAR = 1,
    PARAMETER_MOD_BIPOLAR = 2,
    PARAMETER_MOD_ADDITIVE = 3,
    PARAMETER_MOD_ABSOLUTE = 4
};

/* Info codes: numbers naming record properties (getinfo, setinfo, notify). */
enum {
    PARAMETER_INFO_MVAL = 0,
    PARAMETER_INFO_TYPE = 1,
    PARAMETER_INFO_TYPE_ENABLE = 2,
    PARAMETER_INFO_ORDER = 3,
    PARAMETER_INFO_LONGNAME = 4,
    PARAMETER_INFO_SHORTNAME = 5,
    PARAMETER_INFO_MMIN = 6,
    PARAMETER_INFO_MMAX = 7,
    PARAMETER_INFO_ENUM = 8,
    PARAMETER_INFO_MODMODE = 9,
    PARAMETER_INFO_MODMIN = 10,
    PARAMETER_INFO_MODMAX = 11,
    PARAMETER_INFO_INITIAL_ENABLE = 12,
    PARAMETER_INFO_INITIAL = 13,
    PARAMETER_INFO_INITIAL_EDITABLE = 14,
    PARAMETER_INFO_UNITSTYLE = 15,
    PARAMETER_INFO_EXPONENT = 16,
    PARAMETER_INFO_STEPS = 17,
    PARAMETER_INFO_SPEEDLIM = 18,
    PARAMETER_INFO_NONE = 19,
    PARAMETER_INFO_UNITS = 20,
    PARAMETER_INFO_INFO = 21,
    PARAMETER_INFO_FOCUS = 22,
    PARAMETER_INFO_INVISIBLE = 23,
    PARAMETER_INFO_AUTOMATION_VALUE = 24,
    PARAMETER_INFO_AUTOMATION_STATE = 25,
    PARAMETER_INFO_MODULATION_VALUE = 26,
    PARAMETER_INFO_DIRTY = 27,
    PARAMETER_INFO_ASSIGNMENT_TEXT_MIDI = 28,
    PARAMETER_INFO_ASSIGNMENT_TEXT_KEY = 29,
    PARAMETER_INFO_ASSIGNMENT_TEXT_MACRO = 30,
    PARAMETER_INFO_LEARNING_MODE = 31,
    PARAMETER_INFO_FILEREF_PATH = 32,
    PARAMETER_INFO_FILEREF_DISPLAYPATH = 33,
    PARAMETER_INFO_FILEREF_DISPLAYNAME = 34,
    PARAMETER_INFO_DEVICESTATE = 35,
    PARAMETER_INFO_DEFER = 36,
    PARAMETER_INFO_MAPPING_INDEX = 37,
    PARAMETER_INFO_COUNT = 38
};

/* Flags of class_parameter_addmethod. */
enum {
    PARAMETER_METHOD_FLAG_PRE = 0x1,     /* a pre method follows */
    PARAMETER_METHOD_FLAG_POST = 0x2,    /* then a post method follows */
    PARAMETER_METHOD_FLAG_HANDLER = 0x4, /* the handler follows; method becomes the real method */
    PARAMETER_METHOD_FLAG_PLAIN = 0x8000 /* method is the handler itself, nothing wrapped */
};

/* Kinds of object_parameter_value_set. */
enum {
    PARAMETER_VALUE_SET_DISTANCE = 0,
    PARAMETER_VALUE_SET_REAL = 1,
    PARAMETER_VALUE_GET = 2,
    PARAMETER_VALUE_SET_DISTANCE_HOLD = 3, /* like 0, not handed to the box */
    PARAMETER_VALUE_SET_REAL_HOLD = 4      /* like 1, not handed to the box */
};

/* Result of object_parameter_notify: code -1 when nothing applies; argv is
   allocated for the caller, who frees it. */
typedef struct _parameter_notify_data {
    t_int32 code;
    long argc;
    t_atom *argv;
} t_parameter_notify_data;

/* ---- Classes ---- */

/* Adds the parameter_enable attribute (class registration runs it for box
   classes with their own getvalueof and setvalueof). */
KIV_EXPORT long class_parameter_init(struct kivclass *c);
/* Further arguments by flags: the handler (flag 4), or the pre method (1)
   then the post method (2); then up to seven argument types ended by 0.
   -2 for a null class. */
KIV_EXPORT long class_parameter_addmethod(struct kivclass *c, method m, const char *name, long flags, ...);
#ifdef KIV_INTERNAL
/* The wrapped handlers. */
KIV_EXPORT long parameter_default_bang(t_object *x);
#endif
KIV_EXPORT long parameter_default_int(t_object *x, t_atom_long n);
KIV_EXPORT long parameter_default_float(t_object *x, double f);
KIV_EXPORT long parameter_default_anything(t_object *x, t_symbol *s, long argc, t_atom *argv);
#ifdef KIV_INTERNAL
/* Default pre and post handlers (the post ones set the box's valueof). */
KIV_EXPORT t_atom_long parameter_default_int_pre(t_object *x, t_atom_long n);
KIV_EXPORT double parameter_default_float_pre(t_object *x, double f);
KIV_EXPORT void parameter_default_anything_pre(t_object *x, t_symbol *s, long argc, t_atom *argv);
KIV_EXPORT void parameter_default_int_post(t_object *x, t_atom_long n);
KIV_EXPORT void parameter_default_float_post(t_object *x, double f);
#endif

/* ---- Instances ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT long object_parameter_alloc(t_object *x);
#endif
/* -1 when the object has no obex. */
KIV_EXPORT long object_parameter_init(t_object *x, long type);
#ifdef KIV_INTERNAL
/* Accessors of parameter_enable. */
KIV_EXPORT t_atom_long object_parameter_enable_set(t_object *x, void *attr, long argc, t_atom *argv);
KIV_EXPORT t_atom_long object_parameter_enable_get(t_object *x, void *attr, long *argc, t_atom **argv);
#endif
KIV_EXPORT long object_parameter_free(t_object *x);
#ifdef KIV_INTERNAL
/* The record behind a box's valueof attribute, or null. */
KIV_EXPORT t_object *object_parameter_getparameter(t_object *valueattr);
/* The plug device of the object's (or record's) top-level patcher, or null. */
KIV_EXPORT void object_parameter_getplugdevice(t_object *x, t_object **device);
KIV_EXPORT long object_parameter_is_parameter(t_object *x);
#endif
KIV_EXPORT long object_parameter_current_to_initial(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT void object_parameter_add_dummy_attrs(t_object *x);
KIV_EXPORT void object_parameter_remove_dummy_attrs(t_object *x);
KIV_EXPORT void object_parameter_add_dummy_attr(t_object *x, t_object *valueattr, t_symbol *name);
/* The hub of the object's top-level patcher, never made here. */
KIV_EXPORT t_object *object_parameter_get_hub(t_object *x);
#endif

/* ---- Values ---- */

KIV_EXPORT long object_parameter_value_set(t_object *x, long kind, double *distance, double *real, char flag);
KIV_EXPORT long object_parameter_value_setvalueof(t_object *x, long argc, t_atom *argv, char flag);
KIV_EXPORT long object_parameter_value_setvalueof_nonotify(t_object *x, long argc, t_atom *argv, char flag);
KIV_EXPORT long object_parameter_value_changed(t_object *x, char flag);
KIV_EXPORT long object_parameter_value_changed_nonotify(t_object *x, char flag);
/* Kind 1 the automation value, 2 nothing, other the linear value; form 0
   normalised, 2 real, other as it is. */
KIV_EXPORT long object_parameter_value_get(t_object *x, long kind, long form, double *out);
KIV_EXPORT kernel_err object_parameter_value_getvalueof(t_object *x, long *argc, t_atom **argv);
#ifdef KIV_INTERNAL
KIV_EXPORT long object_parameter_is_in_endrestorepreset(t_object *x);
KIV_EXPORT void object_parameter_host_gesture_begin_def(t_object *device);
KIV_EXPORT void object_parameter_host_gesture_begin(t_object *x);
#endif

/* ---- Queries and host services ---- */

#ifdef KIV_INTERNAL
/* The attribute name of an info code; the empty symbol for none. */
KIV_EXPORT t_symbol *object_parameter_type2symbol(long code);
#endif
KIV_EXPORT long object_parameter_getinfo(t_object *x, long code, long *argc, t_atom **argv);
KIV_EXPORT long object_parameter_setinfo(t_object *x, long code, long argc, t_atom *argv);
/* 1 when the notification came from a record and was translated. */
KIV_EXPORT long object_parameter_notify(t_object *x, t_symbol *s, t_symbol *msg, void *sender, void *data,
                                        t_parameter_notify_data *result);
KIV_EXPORT long object_parameter_is_automated(t_object *x);
KIV_EXPORT long object_parameter_is_initialized(t_object *x);
KIV_EXPORT long object_parameter_is_plugged(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT long object_parameter_isloading(t_object *x);
#endif
/* With text, a new 256-byte block the caller frees; else the record's own. */
KIV_EXPORT long object_parameter_string_get(t_object *x, char **text, double value);
KIV_EXPORT long object_parameter_stringtovalue(t_object *x, double *value, const char *text);
KIV_EXPORT long object_parameter_wants_focus(t_object *x);
#ifdef KIV_INTERNAL
/* The host's context-menu items of an automated box: names, a second block
   of 2,048 bytes, one check byte per item. *count: on entry the room in
   entries (at most 256), on return the number filled (never above it). */
KIV_EXPORT long object_parameter_getcontextmenuitems(t_object *x, long *count, char **items, void *block,
                                                     char *checks);
KIV_EXPORT void object_parameter_contextaction(t_object *x, long position);
#endif
KIV_EXPORT long object_parameter_dictionary_process(t_object *x, struct _dictionary *d);
#ifdef KIV_INTERNAL
KIV_EXPORT void object_parameter_print_hub(t_object *x);
KIV_EXPORT void object_parameter_box_selected(t_object *x);
KIV_EXPORT void object_parameter_clue_writetext(t_object *x, t_symbol *title, t_symbol *text);
KIV_EXPORT void object_parameter_clue_clear(t_object *x);
KIV_EXPORT t_object *object_parameter_deviceundermouse(void);
KIV_EXPORT void object_parameter_getnames(t_object *x);
KIV_EXPORT void object_parameter_anything(t_object *x, t_symbol *s, long argc, t_atom *argv);
#endif

/* ---- Colours ---- */

/* 0 with the colour; -1 for a name neither the host nor the built-in table
   knows. */
KIV_EXPORT long object_parameter_color_get(t_object *x, t_symbol *name, struct _jrgba *color);
KIV_EXPORT long class_parameter_register_default_color(struct kivclass *c, t_symbol *attrname, t_symbol *colorname);

KIV_END_C

#endif
