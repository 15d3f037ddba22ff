// STAND-INS (see pathtable_standins.h).
#include "core/standins/pathtable_standins.h"

namespace kiv::pathtable_standin {

symbol *kivserverRemoteUrl() { return nullptr; }
// Both arguments are ignored, so the answer is the same for every url and id, null included.
void *remoteObjectGet(symbol *, symbol *) { return nullptr; }
long remoteObjectMethodTyped(void *, symbol *, long, t_atom *) { return -1; }

} // namespace kiv::pathtable_standin
