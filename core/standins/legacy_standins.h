// STAND-INS for services the older class interface and the new-object table
// call in subsystems that do not exist yet: the loader's newload and name
// table, the program version, and the built-in creators
// the table answers directly. Delete each one when its owner arrives.
#pragma once

#include "kiv/loader.h" // newload
#include "kiv/externals.h" /* nametab_makealiases moved there */
#include "kiv/types.h"
#include "kiv/routing.h" /* select_new moved there */
#include "kiv/lists.h" /* unpack_new */
#include "kiv/numbers.h" /* real_new, swap_new, fswap_new */
#include "kiv/pcontrol.h" /* opened_new */
#include "kiv/sysinfo.h" /* g_kiv_version moved there */
#include "kiv/picture.h" /* qpicture_new */
#include "kiv/seq.h" /* midiseq_new moved there */
#include "kiv/midifmt.h" /* stripnote_new moved there */

KIV_BEGIN_C



// Built-in creators of the new-object table. None of these objects exist
// yet: each answers null.
KIV_EXPORT void *vpreset_new(t_atom_long n);

KIV_END_C
