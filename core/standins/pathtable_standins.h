// STAND-INS for the remote-object client and the object server, which do not
// exist yet: the search-path synchronisation object reaches its peer through
// these. Replace with kivserver_getremoteurl, remote_object_get and
// remote_object_method_typed when they arrive.
#pragma once

#include "kiv/types.h"

namespace kiv::pathtable_standin {

// No object server yet: there is never a peer address (null).
symbol *kivserverRemoteUrl();
// No client yet: no handle (null), so nothing is ever sent.
void *remoteObjectGet(symbol *url, symbol *objid);
// Never called without a handle; fails (-1) when it is.
long remoteObjectMethodTyped(void *handle, symbol *selector, long ac, t_atom *av);

} // namespace kiv::pathtable_standin
