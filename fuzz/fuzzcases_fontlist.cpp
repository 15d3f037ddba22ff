// A font-list file (recentfonts.kivfonts) as the font panel reads it when it
// is made: every name kept is a non-empty key with the empty symbol as
// value, and the list written at shut-down reads back to the same names.
#include "fuzzcases.h"

#include <string>
#include <vector>

#include "jpatcherlib/windows/fontpanel_private.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/fontpanel.h"
#include "kiv/obj.h"

namespace kivfuzz {

namespace {

std::vector<std::string> fontNames()
{
    std::vector<std::string> out;
    t_dictionary *d = fontpanel_getrecent();
    long n = 0;
    symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &n, &keys) != KERNEL_ERR_NONE)
        fail("the recent fonts cannot be listed");
    for (long i = 0; i < n; ++i) {
        symbol *value = nullptr;
        if (!keys[i] || !keys[i]->name[0])
            fail("an empty font name was kept");
        if (dictionary_getsym(d, keys[i], &value) != KERNEL_ERR_NONE || value != gensym(""))
            fail("a font name's value is not the empty symbol");
        out.push_back(keys[i]->name);
    }
    if (keys)
        dictionary_freekeys(d, n, keys);
    return out;
}

void freePanel()
{
    if (t_object *x = kiv::fontpanel::instance())
        object_free(x);
}

} // namespace

int runFontlist(const uint8_t *data, size_t size)
{
    freePanel();
    writeBytes(prefsFolderPath() + "/recentfonts.kivfonts", data, size);
    if (!fontpanel_getinstance())
        fail("no font panel");
    fontNames();
    fontpanel_addrecent(gensym("Liberation Sans"));
    const std::vector<std::string> names = fontNames();
    fontpanel_shutdown();
    freePanel();
    if (!fontpanel_getinstance())
        fail("no font panel");
    if (fontNames() != names)
        fail("the written font list does not read back to its names");
    freePanel();
    return 0;
}

} // namespace kivfuzz
