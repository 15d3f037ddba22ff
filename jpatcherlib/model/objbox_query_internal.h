// Test seam of the object box's completion queries.
#pragma once

#include "kiv/dictionary.h"

namespace kiv::objboxquery {

// Where class documentation comes from.
using DocLookup = t_dictionary *(*)(symbol *name_space, symbol *name);

// Tests: answers documentation from f instead of the reference pages (null
// puts those back).
void setDocLookup(DocLookup f);

} // namespace kiv::objboxquery
