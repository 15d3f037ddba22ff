// Shared between the collective reader and the volume code.
#pragma once

#include "kiv/collective.h"

namespace kiv::collective {
void initEntryClass();
void freeIndex(t_xpcoll *x);
void staleIndex(t_xpcoll *x);
long debugOn();
// The preference allowing external code packed in a collective opened as
// a document to load (off by default).
bool externalsAllowed();
void setExternalsAllowed(bool on);
// This process's "kvt" folder (0 before xpcoll_init or when it could not be made).
short tempFolder();
} // namespace kiv::collective
