// STAND-INS for the loader, table and argument services that message-buffer
// evaluation calls, whose own parts are not built yet. Replace each with its
// real owner.
#pragma once

#include "kiv/sysmem.h"
#include "kiv/types.h"

extern "C" {

// Exactly 10 atoms: a serial number that goes up with every call, the first
// nine given atoms, the long 0 for missing ones. *outc is 10.
void argpad(long argc, const t_atom *argv, long *outc, t_atom *outv);
// Table documents build nothing in this system: null, the handle not taken.
void *tabfromhandle(t_handle h, long count);
// The loadbang queue does not exist yet: nothing is queued.
void loadbang_clearqueue(void);
void loadbang_dequeue(void);
// Called before a document is evaluated; does nothing.
void newobject_reset(void);

extern long g_kiv_hidethisobject;
extern long g_loader_inlowload;
}
