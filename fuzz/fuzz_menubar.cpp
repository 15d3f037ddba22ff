// A menubar box's script as the edit window hands it back (and as a patcher
// file holds it): the text is read into messages to the box, whose script is
// then written out again; the written script must read back to itself.
#include <cstdlib>
#include <string>

#include "fuzzcases.h"
#include "internals/menubar_internal.h"
#include "kiv/atom.h"
#include "kiv/obj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    if (size < 1)
        return 0;
    // The first byte: the menu count asked for.
    t_atom count;
    atom_setlong(&count, data[0]);
    auto *x = static_cast<kiv::menubar::t_menubar *>(object_new_typed(CLASS_BOX, gensym("menubar"), 1, &count));
    if (!x)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    kiv::menubar::acceptScript(x, text.c_str());
    const std::string written = kiv::menubar::scriptText(x);
    kiv::menubar::acceptScript(x, written.c_str());
    if (kiv::menubar::scriptText(x) != written)
        std::abort();
    object_free(x);
    return 0;
}
