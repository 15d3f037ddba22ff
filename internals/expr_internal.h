// Shared by the expression compiler, evaluator and function library.
#pragma once

#include <cmath>
#include <cstdint>

#include "kiv/expr.h"

#include "kiv/table.h"

namespace kiv::expr {

// Truncation toward zero that never meets undefined behaviour: NaN is 0,
// values beyond the 64-bit range saturate.
inline t_atom_long truncInt(double f)
{
    if (std::isnan(f))
        return 0;
    if (f >= 9223372036854775807.0)
        return INT64_MAX;
    if (f <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<t_atom_long>(f);
}

// Wrapping arithmetic on 64-bit integers.
inline t_atom_long wrapAdd(t_atom_long a, t_atom_long b) { return t_atom_long(uint64_t(a) + uint64_t(b)); }
inline t_atom_long wrapSub(t_atom_long a, t_atom_long b) { return t_atom_long(uint64_t(a) - uint64_t(b)); }
inline t_atom_long wrapMul(t_atom_long a, t_atom_long b) { return t_atom_long(uint64_t(a) * uint64_t(b)); }

inline void setInt(t_ex_ex *c, t_atom_long v)
{
    c->ex_type = ET_INT;
    c->ex_cont.v_int = v;
}
inline void setFlt(t_ex_ex *c, double v)
{
    c->ex_type = ET_FLT;
    c->ex_cont.v_flt = v;
}
inline void setSym(t_ex_ex *c, t_symbol *s)
{
    c->ex_type = ET_SYM;
    c->ex_cont.v_sym = s;
}

// A table's values and size: false when the table does not exist.
bool tableFetch(t_symbol *name, t_atom_long **&values, long &size);

} // namespace kiv::expr

// A function error: formatted into 256 bytes and posted against the object.
void run_err(t_expr *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
