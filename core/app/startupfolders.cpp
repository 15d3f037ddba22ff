// Loading the start-up folders "init" and "extensions", and the same folders
// inside every package.
#include "kiv/startupfolders.h"

#include "kiv/sysabout.h"
#include "kiv/post.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/packages.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace {

// Passes each entry of the folder to startup_load_one together with the folder's own path number.
// A folder that can't be opened is skipped without a message.
void loadFolder(short path)
{
    t_pathfolder *folder = path_openfolder(path);
    if (!folder)
        return;
    char name[512];
    t_fourcc type = 0;
    while (path_foldernextfile(folder, &type, name, 0))
        startup_load_one(type, name, path);
    path_closefolder(folder);
}

} // namespace

extern "C" {

// kiv_startup runs this for "init" before path_buildcache and for "extensions" after it, each time
// followed by the packages' folders of the same name.
void startup_load(const char *foldername)
{
    short path = 0;
    // A path still 0 after the lookup counts as not found, even when the call reports success.
    if (!foldername || path_sysnameinpath(foldername, &path) != 0 || !path)
        return;
    loadFolder(path);
}

void startup_load_from_packages(const char *foldername)
{
    if (!foldername)
        return;
    t_linklist *list = packages_createsubpathlist(foldername, 0);
    if (!list)
        return;
    const t_atom_long n = linklist_getsize(list);
    // The list's items are path numbers held in the pointer values themselves, so they are cast
    // back and must not be dereferenced.
    for (t_atom_long i = 0; i < n; i++)
        loadFolder(short(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i))));
    object_free(list);
}

void startup_load_one(t_fourcc type, const char *filename, short path)
{
    if (!filename)
        return;
    switch (type) {
    case LOADER_TYPE_JSON:
    case LOADER_TYPE_TEXT:
    case LOADER_TYPE_KIVB:
        startupfile(filename, path, type);
        sysabout_post("Patcher: %s", filename);
        break;
    case LOADER_TYPE_EXTERNAL:
    case LOADER_TYPE_EXTERNAL64: {
        symbol *classname = nullptr;
        // When no class name comes back, classname stays null and the file name serves for both
        // the load and the messages.
        nametab_objectname(gensym(filename), &classname);
        const char *cname = classname ? classname->name : filename;
        // Failures reach the console: the splash that would show them (the
        // about box's report line) is not built yet.
        if (external_load(filename, path, classname ? classname : gensym(filename)) != 0)
            kiv_error("Error loading external %s", cname);
        else
            sysabout_post("External: %s", cname);
        break;
    }
    // An unknown type is only reported, so the folder walk goes on to the next file.
    default:
        post("Unknown startup file: %s", filename);
        break;
    }
}

} // extern "C"
