// What the box side of the parameter system shares between its units: the
// record behind a box, its value attribute and small atom helpers.
#pragma once

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "parameter/param_flow.h"
#include "parameter/param_object.h"

namespace kiv::param {

inline symbol *S(const char *s) { return gensym(s); }

// An old file's speed limit of 0 (one integer) means the default of 1 ms:
// rewritten so in a saved "valueof" dictionary of attribute-attributes.
void param_saved_speedlim_fix(t_dictionary *valueof);

// The record held in the object's "_parameter" entry, or null.
t_param_object *recordOf(t_object *x);
// The record behind a value attribute (its parameter_owner's record).
t_param_object *recordOfValueAttr(t_object *valueattr);
// The object's "valueof" attribute when it is in parameter mode, else null.
t_object *valueAttrOf(t_object *x);
// The record of an object in parameter mode with a value attribute.
t_param_object *activeRecord(t_object *x);

// Hands back one atom through the getter convention (the caller's array
// when given, else a new block).
t_atom_long returnAtom(long *ac, t_atom **av, const t_atom &a);
t_atom_long returnLong(long *ac, t_atom **av, t_atom_long n);
t_atom_long returnFloat(long *ac, t_atom **av, double f);
t_atom_long returnSym(long *ac, t_atom **av, symbol *s);

// The value of an attribute of x as atoms owned here.
struct Atoms {
    long ac = 0;
    t_atom *av = nullptr;
    Atoms() = default;
    Atoms(const Atoms &) = delete;
    Atoms &operator=(const Atoms &) = delete;
    ~Atoms();
};

// The owner's patcher (obex "#P"), or null.
t_object *patcherOf(t_object *x);
// The box holding the owner (obex "#B", or the object itself for a
// user-interface object), or null.
t_object *boxOf(t_object *x);

// Defers "begingesture" to the object's plug device (at once on the main
// thread).
void gestureBegin(t_object *x);

// Per-thread setting-state scopes (event contexts of class 9).
class SettingState {
public:
    SettingState(t_param_object *x, long variant);
    ~SettingState();
    SettingState(const SettingState &) = delete;
    SettingState &operator=(const SettingState &) = delete;
};

} // namespace kiv::param

