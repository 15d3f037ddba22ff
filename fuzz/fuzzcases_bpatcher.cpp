// A bpatcher box as a patcher file describes it. The first byte picks the
// form: even, the rest is the older text form's argument list (rect, offset,
// name, flag word, args) sent to a patcher as its "bpatcher" message; odd,
// the rest is the JSON text of a box dictionary, made into a box of a new
// patcher. The box must come out with its args within bounds and the
// patcher must free it cleanly, giving "#BP" back.
#include "fuzzcases.h"

#include <string>

#include "jpatcherlib/windows/bpatcher_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

namespace {

void checkBoxes(t_object *patcher)
{
    long n = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(patcher, &n, &boxes) != 0 || !boxes)
        return;
    for (long i = 0; i < n; ++i) {
        t_jbpatcher *x = jbpatcher_cast(static_cast<t_object *>(atom_getobj(boxes + i)));
        if (!x)
            continue;
        if (x->argc < 0 || x->argc > JBPATCHER_MAXARGS)
            fail("a bpatcher keeps more args than it has room for");
        if (x->haspatcher != (x->b.object != &x->b.b_ob))
            fail("a bpatcher's has-patcher flag disagrees with its object");
    }
    sysmem_freeptr(boxes);
}

} // namespace

int runBpatcher(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    symbol *bp = gensym("#BP");
    t_object *before = bp->thing;
    t_dictionary *empty = dictionary_new();
    t_atom a;
    atom_setobj(&a, empty);
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(empty);
    if (!patcher)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, text.c_str());
        typedmess(patcher, gensym("bpatcher"), ac, av);
        sysmem_freeptr(av);
    } else {
        t_dictionary *d = dictionary_new();
        if (d && dictionary_deserializeblob(d, long(text.size()), text.c_str()) == KERNEL_ERR_NONE) {
            dictionary_appendsym(d, gensym("kivclass"), gensym("bpatcher"));
            dictionary_appendobject_flags(d, gensym("#P"), patcher, DICTIONARY_FLAG_REF);
            t_atom arg, res;
            atom_setobj(&arg, d);
            atom_setobj(&res, nullptr);
            jpatcher_newobject(patcher, gensym("newobject"), 1, &arg, &res);
        }
        if (d)
            object_free(d);
    }
    checkBoxes(patcher);
    object_free(patcher);
    if (bp->thing != before)
        fail("freed bpatcher boxes leave \"#BP\" bound");
    return 0;
}

} // namespace kivfuzz
