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

namespace {

namespace fs = std::filesystem;

// The bytes as an archive in a fresh scratch folder beside an empty
// destination, and the kivzlib object to unpack it.
struct ZipScratch {
    t_object *z = nullptr;
    fs::path base, input, dest;

    ZipScratch(const char *folder, const char *archive, const uint8_t *data, size_t size)
        : base(fs::path(scratch()) / folder), input(base / archive), dest(base / "dest")
    {
        kivzlib_initclass();
        static t_object *shared = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("kivzlib")));
        if (!shared)
            fail("no kivzlib object");
        z = shared;
        std::error_code ec;
        fs::remove_all(base, ec);
        fs::create_directories(dest, ec);
        std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char *>(data), std::streamsize(size));
    }
    ~ZipScratch()
    {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    void checkNothingOutside() const
    {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(base, ec))
            if (e.path() != input && e.path() != dest)
                fail("an item outside the destination");
    }

    void checkNoLink() const
    {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (ec)
                break;
            if (it->is_symlink())
                fail("a link in the destination");
        }
    }
};

} // namespace

int runZip(const uint8_t *data, size_t size)
{
    ZipScratch t("zip", "input.zip", data, size);
    object_method(t.z, gensym("unzip"), (void *)t.input.c_str(), (void *)t.dest.c_str());
    t.checkNothingOutside();
    t.checkNoLink();
    return 0;
}

// Whatever the bytes, at most one new folder appears in the destination (and
// only with a project file named back), nothing outside it, no link, and no
// staging folder is left behind.
int runUnkivzip(const uint8_t *data, size_t size)
{
    ZipScratch t("unkivzip", "input.kivzip", data, size);
    char name[2048] = "";
    short path = 0;
    const bool ok = object_method(t.z, gensym("unkivzip"), (void *)t.input.c_str(), (void *)t.dest.c_str(), name,
                                  &path) == nullptr;
    t.checkNothingOutside();
    std::error_code ec;
    size_t tops = 0;
    for (const auto &e : fs::directory_iterator(t.dest, ec)) {
        ++tops;
        if (!ok || !e.is_directory() || e.is_symlink() || !fs::is_regular_file(e.path() / name))
            fail("a stray item in the destination");
    }
    if (tops != (ok ? 1u : 0u) || (ok && (!path || !*name)))
        fail("an unpack that is not one project folder");
    t.checkNoLink();
    return 0;
}

} // namespace kivfuzz
