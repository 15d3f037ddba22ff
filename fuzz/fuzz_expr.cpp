// Expression text -> atoms (as a box's text) -> compiled by expr_new and
// evaluated with inputs of the kinds the expression asks for.
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/expr.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    if (size < 1)
        return 0;
    const uint8_t seed = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(std::strlen(text.c_str()));
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, text.c_str()) != 0)
        return 0;
    t_atom types[EXPR_MAX_VARS];
    std::memset(types, 0, sizeof types);
    void *x = expr_new(ac, av, types);
    if (x) {
        t_atom in[EXPR_MAX_VARS];
        for (int i = 0; i < EXPR_MAX_VARS; ++i) {
            const long v = static_cast<long>(seed) - 128 + i;
            switch (types[i].a_type) {
            case A_FLOAT: atom_setfloat(&in[i], v / 3.0); break;
            case A_SYM: atom_setsym(&in[i], gensym(i & 1 ? "fuzztable" : "")); break;
            default: atom_setlong(&in[i], (seed & 1) ? v : -v * 1000003L); break;
            }
        }
        t_atom result;
        expr_eval(x, EXPR_MAX_VARS, in, &result);
        expr_eval(x, seed % EXPR_MAX_VARS, in, &result);
        object_free(x);
    }
    if (av)
        sysmem_freeptr(av);
    return 0;
}
