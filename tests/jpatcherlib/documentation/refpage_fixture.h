// Reading class-information dictionaries in tests: an entry by its path of
// keys ("methods|set|args|0|name") as text.
#pragma once

#include <string>

#include "kiv/atomtext.h"
#include "kiv/dictionary.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace refpagetest {

// The ordered keys of a dictionary, comma separated.
inline std::string keysOf(t_dictionary *d)
{
    long n = 0;
    symbol **keys = nullptr;
    std::string out;
    if (dictionary_getkeys_ordered(d, &n, &keys) != KERNEL_ERR_NONE)
        return out;
    for (long i = 0; i < n; ++i)
        out += (i ? "," : "") + std::string(keys[i]->name);
    dictionary_freekeys(d, n, keys);
    return out;
}

// The entry at path (keys joined by '|'): a string or symbol as its text,
// numbers and atom lists as text, a dictionary as "{its keys}"; "<none>"
// when some key is missing.
inline std::string at(t_dictionary *d, const std::string &path)
{
    size_t start = 0;
    for (;;) {
        if (!d)
            return "<none>";
        const size_t bar = path.find('|', start);
        symbol *key = gensym(path.substr(start, bar == std::string::npos ? std::string::npos : bar - start).c_str());
        if (!dictionary_hasentry(d, key))
            return "<none>";
        if (bar != std::string::npos) {
            t_object *sub = nullptr;
            if (dictionary_getdictionary(d, key, &sub) != KERNEL_ERR_NONE)
                return "<none>";
            d = reinterpret_cast<t_dictionary *>(sub);
            start = bar + 1;
            continue;
        }
        if (dictionary_entryisdictionary(d, key)) {
            t_object *sub = nullptr;
            dictionary_getdictionary(d, key, &sub);
            return "{" + keysOf(reinterpret_cast<t_dictionary *>(sub)) + "}";
        }
        if (dictionary_entryisstring(d, key)) {
            const char *s = nullptr;
            dictionary_getstring(d, key, &s);
            return s ? s : "";
        }
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, key, &ac, &av) != KERNEL_ERR_NONE)
            return "<none>";
        long size = 0;
        char *text = nullptr;
        atom_gettext(ac, av, &size, &text, 2);
        std::string out = text ? text : "";
        sysmem_freeptr(text);
        return out;
    }
}

} // namespace refpagetest
