// The patcher magnifier's functions, for callers that need no GUI headers:
// the kiv object's "magnifier" command, start-up and the quit task.
#pragma once

#include "kiv/types.h"

namespace kiv {
class PatcherMagnifierComponent;
}

struct _magnifier {
    t_object ob;
    kiv::PatcherMagnifierComponent *component; // owned
    t_object *patcherview;                     // the source view
    t_object *floatingpatcherview;             // the live view in the loupe
};
typedef struct _magnifier t_magnifier;

// Registers "magnifier" in the "nobox" namespace. Later calls do nothing.
void magnifier_initclass(void);
// Makes the instance on first use (with a display), then shows or hides it.
void magnifier_toggle(void);
// Frees the instance (its window leaves the desktop first).
void magnifier_shutdown(void);
t_magnifier *magnifier_new(void);
void magnifier_free(t_magnifier *x);
void magnifier_notify(t_magnifier *x, symbol *s, symbol *msg, void *sender, void *data);
// Copies one attribute value between two objects, never recursing.
void magnifier_synchronizeattr(t_magnifier *x, t_object *from, t_object *to, symbol *name);
// The instance, null until the first toggle.
t_magnifier *magnifier_getinstance(void);

