// What the font panel object, the platform panel glue and their tests share.
#pragma once

#include <string>

#include "kiv/fontpanel.h"

namespace kiv::fontpanel {

// The platform panel operations the object drives. Tests put their own in
// to watch what the panel is told; null restores the platform's.
struct Glue {
    void (*show)(long flag);
    long (*isvisible)();
    void (*setselection)(const char *name, double r, double g, double b, double a, long fixedwidthonly,
                         long multiple, double size);
};
void setGlue(const Glue *glue);

// The instance when it was made, without making it.
t_object *instance();
// The current targets and client of the panel (tests).
long targetCount();
t_object *target(long index);
t_object *client();

// Reads a font-list file into a new dictionary: each key a font name (the
// empty name is dropped) with the empty symbol as value, in file order. An
// empty dictionary when the file is missing or not a list.
t_dictionary *readList(const char *filename, short path);

} // namespace kiv::fontpanel

// Messages the panel sends that other classes answer:
//   "matchinspectees" (long count, t_object **objects) -> long, asked of a new
//   client's `owner`: nonzero when it already shows exactly these objects;
//   "fontinfochanged" (no arguments) to each target after a pick changed it.
