// The port and number arguments of every MIDI port object.
#include <cctype>

#include "kiv/atom.h"
#include "kiv/midiobj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "midisystem/midiobj_internal.h"

namespace {

// "#1" ... "#9": a patcher-argument placeholder not yet replaced.
bool isPlaceholder(const t_atom *a)
{
    if (atom_gettype(a) != A_SYM)
        return false;
    const char *n = atom_getsym(a)->name;
    return n[0] == '#' && std::isdigit(static_cast<unsigned char>(n[1]));
}

} // namespace

extern "C" void *getmidiargs(t_midimaker maker, long isinput, const char *classname, long ac, t_atom *av)
{
    if (!maker)
        return nullptr;
    // No arguments is not an error: the maker gets zeros throughout.
    if (ac <= 0 || !av)
        return maker(0, 0, 0, 0, 0, 0);
    t_int64 port = 0;
    long abbrev = 0, found = 0;
    long i = 0;
    if (isPlaceholder(av)) {
        // A leading placeholder is ambiguous. With three or more arguments it stands for the port;
        // with one or two it is left for the loop, which reads it as the number 1.
        if (ac >= 3) {
            port = 1;
            i = 1;
        }
    } else if (atom_gettype(av) == A_SYM) {
        port = sysmidi_parseport(atom_getsym(av), isinput, &abbrev, &found);
        i = 1;
    }
    // Counts what follows the port, so the maker can tell a missing number from a given 0: "a 60
    // 1" gives 2.
    short rest = short(ac - i);
    long numbers[2] = {0, 0};
    // Arguments past the second number are not checked, though rest counts them.
    for (int k = 0; k < 2 && i < ac; ++k, ++i) {
        const t_atom *a = av + i;
        if (isPlaceholder(a))
            numbers[k] = 1;
        else if (atom_gettype(a) == A_LONG)
            numbers[k] = long(atom_getlong(a));
        else {
            object_error(kiv::midiobj::boxBeingMade(), "%s: bad argument", classname ? classname : "midi");
            return nullptr;
        }
    }
    return maker(port, numbers[0], numbers[1], rest, abbrev, found);
}
