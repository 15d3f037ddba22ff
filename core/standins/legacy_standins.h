// STAND-INS for services the older class interface and the new-object table
// call in subsystems that do not exist yet: the loader's newload and name
// table, the program version, and the built-in creators
// the table answers directly. Delete each one when its owner arrives.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Creates an object of a class that is already loaded ("box" namespace,
// then "nobox"); nothing can be loaded yet, so other names give null.
KIV_EXPORT void *newload(symbol *s, long argc, t_atom *argv);
// No name table yet: no aliases to make. Answers 0.
KIV_EXPORT long nametab_makealiases(symbol *filename);

// The program version word, set at start-up (0 until the application sets it).
extern KIV_EXPORT short g_kiv_version;

// Built-in creators of the new-object table. None of these objects exist
// yet: each answers null.
KIV_EXPORT void *vpreset_new(t_atom_long n);
KIV_EXPORT void *qpicture_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void *real_new(double f);
KIV_EXPORT void *unpack_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void *swap_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void *fswap_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void *select_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void *midiseq_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void *stripnote_new(void);
KIV_EXPORT void *opened_new(symbol *a, symbol *b);

KIV_END_C
