// The JSON reader's second way through a text, for the tests that hold the
// two ways to the same results.
#pragma once

#include "kiv/json.h"

// Parses as jsonreader_parse_len does, but every byte through the state
// table that names the errors (jsonreader_parse_len reads what it can in
// one direct pass first): the same value, or the same failure and error
// state, for any text.
t_atom_long jsonreader_parse_stepwise_internal(t_jsonreader *x, const char *text, t_atom_long length, t_atom *result);
