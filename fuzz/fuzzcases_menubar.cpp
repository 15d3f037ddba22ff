// A menubar box's script as the edit window hands it back (and as a patcher
// file holds it): the first byte is the menu count asked for, the rest the
// script. The script is read into messages to the box and written out again;
// the written script must read back to itself.
#include "fuzzcases.h"

#include <string>

#include "internals/menubar_internal.h"
#include "kiv/atom.h"
#include "kiv/obj.h"

namespace kivfuzz {

int runMenubar(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    t_atom count;
    atom_setlong(&count, data[0]);
    auto *x = static_cast<kiv::menubar::t_menubar *>(object_new_typed(CLASS_BOX, gensym("menubar"), 1, &count));
    if (!x)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    kiv::menubar::acceptScript(x, text.c_str());
    const std::string written = kiv::menubar::scriptText(x);
    kiv::menubar::acceptScript(x, written.c_str());
    const std::string again = kiv::menubar::scriptText(x);
    object_free(x);
    if (again != written)
        fail("a written menubar script does not read back to itself");
    return 0;
}

} // namespace kivfuzz
