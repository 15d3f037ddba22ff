// The value road of a parameter record: the box's valueof accessors, the
// automation value, ticks with their ramps, speed limit and deferral, the
// linear value written to the box, the stored blob value, and the setting
// states (event contexts of class 9) that keep the road from looping.
#pragma once

#include "kiv/types.h"
#include "parameter/param_object.h"

KIV_BEGIN_C

// Accessors of a box's valueof attribute.
t_atom_long object_valueof_get(t_object *x, t_object *attr, long *argc, t_atom **argv);
t_atom_long object_valueof_set(t_object *x, t_object *attr, long argc, t_atom *argv);
// A linear value from the box or the host: clipped, stepped, kept as the
// automation value (through the hub for an indexed record), then a tick.
long param_object_set_automation_value(t_param_object *x, double lval);
// Moves the ramps to now and outputs when due (force: output even without
// a change); the hub's ramps and tick call it, on any thread.
long param_object_tick(t_param_object *x, long force, double now);
// Modulates the automation value and writes it as the linear value.
void param_object_tick_finish(t_param_object *x, double now);
// The deferred output (the record's defer_queue) and the speed-limit clock.
void param_object_deferq(t_param_object *x);
void param_object_slclock(t_param_object *x);
// Writes the linear value to the box and notifies parameter_lval and
// parameter_mval (only with an owner, once initialized).
void param_object_parameter_setlval(t_param_object *x, double lval);
// Writes the linear value to the box (types 0 to 2, setting state 0 or 1).
long param_object_parameter_lval_setter(t_param_object *x, double lval);
// Keeps the storage form of the atoms as the blob value of a blob-stored
// record.
void param_object_parameter_setblobval(t_param_object *x, long argc, t_atom *argv);
// 1, 2 or 3 while this thread's innermost event context is the record's
// setting state of that number; else 0.
long param_get_setting_state(t_param_object *x);
void param_begin_setting_state(t_object *x, long state);
void param_end_setting_state(t_object *x, long state);
// The object's record ("_parameter"); made when create is set and there is
// none, from the saved settings the allocation prepared.
t_param_object *object_parameter_lookup(t_object *x, long create);
// Marks the box-side settings from parameter_index on as settable by the
// user or not, after the record's read-only flag (the load step knows it).
void param_box_mark_readonly(t_param_object *r);

KIV_END_C
