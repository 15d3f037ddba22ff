// Shared between the preference definitions and the preference file.
#pragma once

#include "kiv/types.h"

struct kivclass;

namespace kiv::prefs {
// Defines (or, on the kiv class, re-binds) one preference attribute.
t_object *defineOn(struct kivclass *c, bool onKivClass, const char *name, const char *type, const char *label,
                   const char *style, const char *category, long attrflags, method get, method set, long flags);
// True while the start-up defaults are being applied.
bool applyingDefaults();
// The Preferences window's messages on the kiv class.
void addInspectorMessages(struct kivclass *c);
// Hands a value kept from the file to a newly defined preference.
void applyPending(symbol *name);
// Forgets the start-up dictionary, the clients and the editors (tests).
void reset();
} // namespace kiv::prefs
