// STAND-INS for the object server (see objectserver_standins.h).
#include "core/standins/objectserver_standins.h"

namespace kiv::objectserver_standin {

symbol *kivserverRemoteUrl() { return nullptr; }
void *remoteObjectGet(symbol *, symbol *) { return nullptr; }
long remoteObjectMethodTyped(void *, symbol *, long, t_atom *) { return -1; }

} // namespace kiv::objectserver_standin
