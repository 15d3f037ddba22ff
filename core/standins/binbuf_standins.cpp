// Stand-ins for services of parts not built yet (see the header).
#include "core/standins/binbuf_standins.h"

extern "C" {

void *tabfromhandle(t_handle, long) { return nullptr; }
}
