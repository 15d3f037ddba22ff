// The "yaml" class's text conversions, for the class itself, its tests and
// the fuzz target.
#pragma once

#include <string>

#include "kiv/dictionary.h"

namespace kiv::yaml {

// Makes the nobox class "yaml" (idempotent).
void initclass();

// The dictionary of a YAML text whose first document is a mapping: 0 and a
// new dictionary in *d, or -1 and why in `error` (*d null).
long read(const char *text, size_t size, t_dictionary **d, std::string &error);

// The YAML text of a dictionary: 0, or -1 and why in `error`.
long write(t_dictionary *d, std::string &out, std::string &error);

// Nesting deeper than this is refused, in reading and in writing.
constexpr int kMaxDepth = 256;
// Nodes that aliases may add to a document beyond those it spells out.
constexpr size_t kMaxAliasNodes = 100000;

} // namespace kiv::yaml
