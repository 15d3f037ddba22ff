// STAND-INS for the object server and its remote-object client, part of the
// parameters and plug-in hosting subsystem (not built yet): the search-path
// synchronisation object reaches its peer through these. That subsystem's
// kivserver_getremoteurl, remote_object_get and remote_object_method_typed
// replace them and this pair is deleted.
#pragma once

#include "kiv/types.h"

namespace kiv::objectserver_standin {

// No object server yet: there is never a peer address (null).
symbol *kivserverRemoteUrl();
// No client yet: no handle (null), so nothing is ever sent.
void *remoteObjectGet(symbol *url, symbol *objid);
// Never called without a handle; fails (-1) when it is.
long remoteObjectMethodTyped(void *handle, symbol *selector, long ac, t_atom *av);

} // namespace kiv::objectserver_standin
