// STAND-INS for the loadbang queue of the built-in objects, which patchers
// join when popped and leave when freed. Replace when the queue exists.
#pragma once

#include "kiv/types.h"

extern "C" {

void loadbang_queueobject(t_object *patcher);
void loadbang_deleteobject(t_object *patcher);

}
