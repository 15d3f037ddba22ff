// STAND-INS for the loader, table and argument services that message-buffer
// evaluation calls, whose own parts are not built yet. Replace each with its
// real owner.
#pragma once

#include "kiv/loadbang.h"
#include "kiv/loader.h" // argpad, newobject_reset and the load state
#include "kiv/sysmem.h"
#include "kiv/types.h"

extern "C" {

// Table documents build nothing in this system: null, the handle not taken.
void *tabfromhandle(t_handle h, long count);
}
