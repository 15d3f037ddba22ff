// The object catalogue: loading from given folders and unloading, for the
// tests, the fuzz target and the benchmark.
#pragma once

#include <vector>

#include "kiv/objdata.h"
#include "kiv/types.h"

namespace kiv::objdata {

// Loads "obj-qlookup.json" from the folder interfaces, then merges the
// catalogue files of the package folders in order: 0, or -1 as objdata_init.
long load(short interfaces, const std::vector<short> &packages);
// Back to not loaded (the badges stay).
void unload();
// Forgets the badges.
void clearBadges();

// Frees count filtered sections, their rows and the array itself.
void freeSections(t_catinfo *sections, t_atom_long count);
// The sections of a filter result, one per category in name order, each with
// the rows makeRow made of its entries (rows it could not make are not
// counted), open and showing all unless a section of the same name among the
// previous ones says otherwise; null, with count 0, when there are none.
t_catinfo *fillSections(struct _hashtab *result, t_objectinfo *(*makeRow)(struct _dictionary *entry),
                        const t_catinfo *previous, t_atom_long previousCount, t_atom_long &count);
// The section of that name, or null.
t_catinfo *findSection(t_catinfo *sections, t_atom_long count, symbol *name);
// The sections' names as a new array the caller frees: *count stays 0 when
// there are none or no place for them.
void sectionNames(const t_catinfo *sections, t_atom_long n, long *count, symbol ***names);
// A catalogue entry's text under key, stored as a symbol or a string; null
// when it has none.
symbol *entrySymbol(struct _dictionary *d, const char *key);

} // namespace kiv::objdata
