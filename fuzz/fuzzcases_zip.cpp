// The zip case of the fuzz targets (see fuzzcases.h): "kivzlib" unzipping an
// archive as it does a bundle packed in a collective. Whatever the bytes,
// nothing may appear outside the destination and no link inside it; the
// regression tests replay kept inputs through it too.
#include "fuzzcases.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kiv/kivzlib.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kivfuzz {

int runZip(const uint8_t *data, size_t size)
{
    namespace fs = std::filesystem;
    kivzlib_initclass();
    static t_object *z = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("kivzlib")));
    if (!z)
        fail("no kivzlib object");
    const fs::path base = fs::path(scratch()) / "zip";
    const fs::path input = base / "input.zip";
    const fs::path dest = base / "dest";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(dest, ec);
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char *>(data), std::streamsize(size));
    object_method(z, gensym("unzip"), (void *)input.c_str(), (void *)dest.c_str());
    for (const auto &e : fs::directory_iterator(base, ec))
        if (e.path() != input && e.path() != dest)
            fail("an item outside the destination");
    for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec)
            break;
        if (it->is_symlink())
            fail("a link in the destination");
    }
    fs::remove_all(base, ec);
    return 0;
}

// Whatever the bytes, at most one new folder appears in the destination (and
// only with a project file named back), nothing outside it, no link, and no
// staging folder is left behind.
int runUnkivzip(const uint8_t *data, size_t size)
{
    namespace fs = std::filesystem;
    kivzlib_initclass();
    static t_object *z = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("kivzlib")));
    if (!z)
        fail("no kivzlib object");
    const fs::path base = fs::path(scratch()) / "unkivzip";
    const fs::path input = base / "input.kivzip";
    const fs::path dest = base / "dest";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(dest, ec);
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char *>(data), std::streamsize(size));
    char name[2048] = "";
    short path = 0;
    const bool ok = object_method(z, gensym("unkivzip"), (void *)input.c_str(), (void *)dest.c_str(), name,
                                  &path) == nullptr;
    for (const auto &e : fs::directory_iterator(base, ec))
        if (e.path() != input && e.path() != dest)
            fail("an item outside the destination");
    size_t tops = 0;
    for (const auto &e : fs::directory_iterator(dest, ec)) {
        ++tops;
        if (!ok || !e.is_directory() || e.is_symlink() || !fs::is_regular_file(e.path() / name))
            fail("a stray item in the destination");
    }
    if (tops != (ok ? 1u : 0u) || (ok && (!path || !*name)))
        fail("an unpack that is not one project folder");
    for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec)
            break;
        if (it->is_symlink())
            fail("a link in the destination");
    }
    fs::remove_all(base, ec);
    return 0;
}

} // namespace kivfuzz
