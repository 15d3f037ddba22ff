// Interface strings by group and identifier from kivelements.json:
//   { "kivelements": [ { "class": GROUP, "elements": [ { "id": ID, "label": TEXT }, ... ] }, ... ] }
// Labels are translated once, when the file is read; lookups only look up.
#include "kiv/localize.h"

#include <cstdio>
#include <unordered_map>

#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"

namespace {

// An identifier whose element has no label maps to null: lookups fall back.
using Elements = std::unordered_map<symbol *, symbol *>;
// Both levels are keyed by symbol pointer, so a lookup compares no text. The map keeps only
// symbols, nothing that points into the dictionary they were read from.
std::unordered_map<symbol *, Elements> s_groups;

symbol *S(const char *name) { return gensym(name); }

// The class check must pass before the cast, since an object atom may hold something other than a
// dictionary. Null tells the caller to skip that atom.
t_dictionary *dictionaryIn(const t_atom &a)
{
    if (a.a_type != A_OBJ || !a.a_w.w_obj || object_classname(a.a_w.w_obj) != S("dictionary"))
        return nullptr;
    return reinterpret_cast<t_dictionary *>(a.a_w.w_obj);
}

symbol *symbolAt(t_dictionary *d, const char *key)
{
    symbol *s = nullptr;
    if (dictionary_getsym(d, S(key), &s) != KERNEL_ERR_NONE || !s)
        return nullptr;
    return s;
}

void readGroup(t_dictionary *group)
{
    symbol *name = symbolAt(group, "class");
    if (!name)
        return;
    // A group that names the same class again, in this file or a later one, replaces the earlier
    // elements instead of merging with them. Groups the new file doesn't mention stay as they
    // were.
    Elements &elements = s_groups[name];
    elements.clear();
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(group, S("elements"), &ac, &av) != KERNEL_ERR_NONE || !av)
        return;
    for (long i = 0; i < ac; ++i) {
        t_dictionary *element = dictionaryIn(av[i]);
        if (!element)
            continue;
        symbol *id = symbolAt(element, "id");
        if (!id)
            continue;
        symbol *label = symbolAt(element, "label");
        // If an id occurs twice in a group, the last element wins.
        elements[id] = label ? symbol_tr(label) : nullptr;
    }
}

} // namespace

extern "C" {

long localize_loadfile(const char *filename, short path)
{
    if (!filename)
        return -1;
    char name[512];
    std::snprintf(name, sizeof name, "%s", filename);
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != 0 || !d) {
        // A failed read may still have handed back a dictionary, which has to be freed here.
        if (d)
            object_free(d);
        return -1;
    }
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, S("kivelements"), &ac, &av) == KERNEL_ERR_NONE && av)
        for (long i = 0; i < ac; ++i)
            if (t_dictionary *group = dictionaryIn(av[i]))
                readGroup(group);
    object_free(d);
    return 0;
}

void localize_init(void)
{
    short path = 0;
    if (translation_getinterfacepath("kivelements.json", &path) != 0 || !path)
        return;
    localize_loadfile("kivelements.json", path);
}

// When text is given it is set on failure too, to the identifier's own name, or to "" for a null
// identifier. The result tells a real label (0) from the fallback (-1).
long localize_lookupstring(symbol *group, symbol *identifier, const char **text)
{
    const char *fallback = identifier ? identifier->name : "";
    auto g = group ? s_groups.find(group) : s_groups.end();
    if (g != s_groups.end()) {
        auto e = identifier ? g->second.find(identifier) : g->second.end();
        if (e != g->second.end() && e->second) {
            if (text)
                *text = e->second->name;
            return 0;
        }
    }
    if (text)
        *text = fallback;
    return -1;
}

void localize_reset(void) { s_groups.clear(); }

} // extern "C"
