// Abstractions: a patcher file on the search path used as an object. The
// loader reads and builds the file (with its self-load guard and argument
// padding); this finds it by name and marks what was built.
#include "kiv/abstraction.h"
#include <cstring>
#include <string>

#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/loader.h"
#include "kiv/dialogfolders.h"
#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

constexpr const char *kSuffix = ".kivpat";

// The file name under which `name` is found: as given when it has the suffix,
// else with the suffix added.
bool findFile(symbol *name, char (&file)[MAX_PATH_CHARS], short &vol, t_fourcc &type)
{
    std::string base = name->name;
    const size_t sl = std::strlen(kSuffix);
    if (!(base.size() > sl && base.compare(base.size() - sl, sl, kSuffix) == 0))
        base += kSuffix;
    if (base.size() >= MAX_PATH_CHARS)
        return false;
    std::strncpy(file, base.c_str(), MAX_PATH_CHARS - 1);
    file[MAX_PATH_CHARS - 1] = 0;
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_KIVFILES, &count);
    return locatefile_extended(file, &vol, &type, types, count) == 0;
}

} // namespace

extern "C" {

void abstraction_mark(t_object *p)
{
    // The subpatchers were set in their boxes before the flag was known, so
    // they could not take it from their parent.
    if (!p)
        return;
    reinterpret_cast<t_jpatcher *>(p)->isabstraction = 1;
    long n = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(p, &n, &boxes) != 0 || !boxes)
        return;
    static symbol *const s_jpatcher = sym<"jpatcher">();
    for (long i = 0; i < n; i++) {
        t_object *o = jbox_getobject(static_cast<t_object *>(atom_getobj(boxes + i)));
        if (o && object_classname(o) == s_jpatcher)
            abstraction_mark(o);
    }
    sysmem_freeptr(boxes);
}

t_object *abstraction_load(symbol *name, long argc, t_atom *argv)
{
    if (!name || !name->name[0])
        return nullptr;
    char file[MAX_PATH_CHARS];
    short vol = 0;
    t_fourcc type = 0;
    if (!findFile(name, file, vol, type))
        return nullptr;
    auto *p = static_cast<t_object *>(intload_type(file, vol, type, name, argc, argv, 0));
    if (!p || object_classname(p) != sym<"jpatcher">())
        return p;
    abstraction_mark(p);
    return p;
}

} // extern "C"
