// What the reference-page sources share, and the tests' source of class
// information.
#pragma once

#include <vector>

#include "kiv/dictionary.h"
#include "kiv/obj.h"
#include "kiv/refpage.h"
#include "kiv/symbol.h"

// Tests stand a source of class information in (null: none again); the
// class-information lookups then answer what it gives.
typedef t_dictionary *(*t_refpage_info_source)(symbol *name_space, symbol *name);
void refpage_setinfosource(t_refpage_info_source source);

// The group pages of the matrix extension and their collected lists, read
// on first need and kept until the module ends.
void refpage_cache_clear();
void refpage_cache_free();

// The page of a box class made from a box text of its own (for a class
// whose bare box cannot be made), written as object_refpage_fromname does.
long refpage_fromboxtext(t_object *patcher, symbol *classname, const char *boxtext, const char *edits,
                         const char *output, long merging);

// The class of the object a box of that name holds, made as a patcher makes
// it: a user-interface class's own box, else an object box of the box text
// given, or of the name alone, then with an argument ("name a", "name 1")
// for classes that need one. An alias gives its class, "p" the patcher's.
// Null when every try makes a placeholder, or for a text holding a quote or
// backslash (it goes into the box quoted); the boxes are gone on return.
t_class *refpage_boxclass(t_object *patcher, symbol *name, const char *boxtext);

// The names the box classes are registered under, in no order.
std::vector<symbol *> refpage_boxclassnames();
