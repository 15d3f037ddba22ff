// What the kiv object's command messages share with the interface step.
#pragma once

#include "kiv/types.h"

namespace kiv::appcmds {

// The edit-menu override is on.
bool editOverride();

// The "definecommand" / "definecommandinstructions" arguments; the lookups
// answer null when there is nothing.
void defineCommand(long ac, t_atom *av);
void defineInstructions(long ac, t_atom *av);
t_atom *lookupCommand(symbol *context, symbol *key);
symbol *lookupInstructions(symbol *context, symbol *key);
// A table key from an argument (numbers by their text); null for others.
symbol *keyArg(const t_atom *a);

} // namespace kiv::appcmds
