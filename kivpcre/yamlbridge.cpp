// Dictionaries as YAML files, through an object of the class "yaml" made by
// name on first use and kept for the process.
#include <mutex>

#include "core/files/yaml_internal.h"
#include "kiv/kivpcre.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

using ReadFn = t_atom_long (*)(t_object *, const char *, t_atom_long, t_dictionary **);
using WriteFn = t_atom_long (*)(t_object *, t_dictionary *, const char *, t_atom_long);

struct Bridge {
    t_object *yaml = nullptr;
    ReadFn read = nullptr;
    WriteFn write = nullptr;
};

// The object, made again after an attempt that made none.
Bridge bridge()
{
    static std::mutex lock;
    static Bridge made;
    std::lock_guard<std::mutex> hold(lock);
    if (!made.yaml) {
        kiv::yaml::initclass();
        made.yaml = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("yaml"), 0, nullptr));
        if (made.yaml) {
            made.read = reinterpret_cast<ReadFn>(
                reinterpret_cast<void (*)()>(zgetfn(made.yaml, gensym("dictionary_yamlread"))));
            made.write = reinterpret_cast<WriteFn>(
                reinterpret_cast<void (*)()>(zgetfn(made.yaml, gensym("dictionary_yamlwrite"))));
        }
    }
    return made;
}

} // namespace

extern "C" {

t_atom_long dictionary_read_yaml(const char *filename, short path, t_dictionary **d)
{
    if (d)
        *d = nullptr;
    Bridge b = bridge();
    if (!b.read)
        return -1;
    return b.read(b.yaml, filename, t_atom_long(path), d);
}

t_atom_long dictionary_write_yaml(t_dictionary *d, const char *filename, short path)
{
    Bridge b = bridge();
    if (!b.write)
        return -1;
    return b.write(b.yaml, d, filename, t_atom_long(path));
}

} // extern "C"
