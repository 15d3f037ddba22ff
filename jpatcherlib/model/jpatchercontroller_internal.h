// Shared by the controller's source files.
#pragma once

#include <vector>

#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/jpatchercontroller.h"

namespace kiv::ctl {

using kiv::box::sym;

inline t_jpatchercontroller *C(t_object *o) { return reinterpret_cast<t_jpatchercontroller *>(o); }

// The controller when o is one, else null.
t_jpatchercontroller *asController(t_object *o);

// The boxes of the controller's patcher that the atoms name, each once, in
// atom order; atoms naming no box are skipped. With cords, its cords too.
std::vector<t_object *> boxesNamed(t_jpatchercontroller *x, long argc, t_atom *argv, bool cords = false);

// One object atom per box.
std::vector<t_atom> boxAtoms(const std::vector<t_object *> &boxes);

// A fresh moniker atom for an object of the patcher (null object when
// nothing names it).
t_atom monikerAtom(t_jpatchercontroller *x, t_object *object);

// The innermost transaction's group (null without one).
t_jundo_commandgroup *top(t_jpatchercontroller *x);

// Registers the operation messages of each theme.
void addBoxMethods(t_class *c);
void addTextMethods(t_class *c);
void addClipboardMethods(t_class *c);

} // namespace kiv::ctl
