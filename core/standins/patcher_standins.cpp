// STAND-INS (see patcher_standins.h). There is no queue yet, so nothing is
// queued and nothing will be sent from it.
#include "core/standins/patcher_standins.h"

extern "C" {

void loadbang_queueobject(t_object *) {}
void loadbang_deleteobject(t_object *) {}

}
