// Zipped projects: dated snapshots of a consolidated copy, and unpacking an
// archive into the default projects folder. Main thread only.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "jpatcherlib/projects/project_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/kivzlib.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using namespace kiv::project;
using kiv::objsys::as_method;

namespace {

// A device's snapshot is a ".zip" of its frozen file, named without ".akvd".
std::string snapshotName(const char *project, bool device)
{
    // A device's extension is moved behind the date: "Echo.akvd" gives
    // "Echo_<date>_<time>.akvd.zip", while the ordinary project "Echo" gives
    // "Echo_<date>_<time>.kivzip".
    std::string base = project;
    if (size_t at = base.find(".akvd"); device && at != std::string::npos)
        base.resize(at);
    std::time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char buf[640];
    // The base is cut at 512 bytes; with 16 for the date and time and at most 9 for the
    // extensions, the result fits the buffer. tm_year counts from 1900 and tm_mon from 0, hence
    // the additions.
    std::snprintf(buf, sizeof buf, "%.512s_%4d%02d%02d_%02d%02d%02d%s%s", base.c_str(), t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, device ? ".akvd" : "",
                  device ? ".zip" : ".kivzip");
    return buf;
}

// Registered on first use, as the collective writer does.
t_object *newZipper()
{
    kivzlib_initclass();
    return static_cast<t_object *>(object_new(CLASS_NOBOX, S("kivzlib")));
}

// The kiv object's "openkivzip"; its default (on) when there is none.
bool openUnpacked()
{
    t_object *kiv = static_cast<t_object *>(S("kiv")->thing);
    if (!kiv)
        return true;
    return object_attr_getlong(kiv, S("openkivzip")) != 0;
}

void m_showprojectfolder(t_project *x)
{
    char name[MAX_FILENAME_CHARS];
    short parent = 0;
    const short folder = project_has_path(x) ? project_getprojectfolder(x) : 0;
    // Ends quietly for a project without a folder, or when the folder has no parent, since the
    // project folder is shown as an item inside its parent.
    if (!folder || path_getname(folder, name, &parent) != 0 || !parent)
        return;
    t_object *w = static_cast<t_object *>(object_new(CLASS_NOBOX, S("workspace")));
    if (!w)
        return;
    // The folder number is widened to pointer size because object_method passes its arguments
    // untyped.
    object_method(w, S("revealinfinder"), reinterpret_cast<void *>(t_ptr_int(parent)), name);
    object_free(w);
}

// A collective cannot be built from here; the command is answered, as a
// successful no-op, so menus built for it stay quiet.
void m_savecoll(t_project *, t_atom *result)
{
    if (result)
        atom_setlong(result, 1);
}

void *m_buildtohandle(t_project *) { return nullptr; }

} // namespace

namespace kiv::project {

void addArchiveMethods(t_class *c)
{
    class_addmethod(c, as_method(m_showprojectfolder), "showprojectfolder", 0);
    class_addmethod(c, as_method(m_savecoll), "savecoll", A_CANT, 0);
    class_addmethod(c, as_method(m_buildtohandle), "buildtohandle", A_CANT, 0);
}

} // namespace kiv::project

extern "C" {

long project_snapshot(t_project *x)
{
    // A device project ends in deviceSnapshot and takes none of the copy and zip steps below.
    if (x && project_is_device(x)) {
        char name[MAX_PATH_CHARS];
        std::snprintf(name, sizeof name, "%s", snapshotName(x->name->name, true).c_str());
        short folder = 0;
        t_fourcc type = KIV_FOURCC('z', 'i', 'p', ' ');
        t_fourcc types[] = {KIV_FOURCC('z', 'i', 'p', ' ')};
        // A nonzero result ends the command without a message, as when the dialog is cancelled.
        if (saveasdialog_extended(name, &folder, &type, types, 1) != 0)
            return 0;
        return deviceSnapshot(x, folder, name);
    }
    if (!x || !project_has_path(x))
        return 0;
    char name[MAX_PATH_CHARS];
    std::snprintf(name, sizeof name, "%s", snapshotName(x->name->name, false).c_str());
    short folder = 0;
    t_fourcc type = KIV_FOURCC('k', 'Z', 'i', 'p');
    t_fourcc types[] = {KIV_FOURCC('k', 'Z', 'i', 'p')};
    if (saveasdialog_extended(name, &folder, &type, types, 1) != 0)
        return 0;
    std::string chosen = name;
    if (chosen.find(".kivzip") == std::string::npos)
        chosen += ".kivzip";
    // The base names both the copied project and its folder in the temporary folder:
    // "Echo_1.kivzip" gives "Echo_1". A bare ".kivzip" leaves it empty and is refused below.
    const std::string base = chosen.substr(0, chosen.find(".kivzip"));
    if (base.empty() || chosen.size() >= MAX_FILENAME_CHARS) {
        object_error(x, "%s: not a name for a snapshot", chosen.c_str());
        return 0;
    }
    char archive[MAX_PATH_CHARS];
    if (path_topotentialname(folder, chosen.c_str(), archive, 0) != 0) {
        object_error(x, "%s: no folder for the snapshot", chosen.c_str());
        return 0;
    }
    const short temp = path_tempfolder();
    t_project *copy = temp ? project_clone(x, S(base.c_str()), temp) : nullptr;
    if (!copy) {
        object_error(x, "%s: could not copy the project for its snapshot", chosen.c_str());
        return 0;
    }
    // Consolidating happens on the copy, so the files and items of the user's own project stay as
    // they are.
    project_consolidate(copy, 1, 0);
    // The copy's object is closed before zipping; its folder on disk remains and is what source
    // names.
    object_free(copy);
    char source[MAX_PATH_CHARS];
    if (path_topathname(temp, base.c_str(), source) != 0)
        return 0;
    t_object *z = newZipper();
    if (!z) {
        object_error(x, "%s: no kivzlib to write the snapshot", chosen.c_str());
        return 0;
    }
    const bool written = reinterpret_cast<t_atom_long>(object_method(z, S("kivzip"), source, archive)) == 0;
    object_free(z);
    // The temporary folder is removed only once the archive has been written.
    if (written)
        path_deletefolder(temp, base.c_str());
    return 0;
}

t_project *project_unpack(const char *filename, short path)
{
    char archive[MAX_PATH_CHARS], dest[MAX_PATH_CHARS];
    // With no project given, this yields the general projects folder, the place the archive is
    // unpacked into.
    const short projects = project_get_defaultpath(nullptr);
    if (!filename || path_topathname(path, filename, archive) != 0) {
        kiv_error("%s: can't find the zipped project", filename ? filename : "");
        return nullptr;
    }
    if (!projects || path_topathname(projects, "", dest) != 0) {
        kiv_error("%s: no projects folder to unpack into", filename);
        return nullptr;
    }
    t_object *z = newZipper();
    if (!z) {
        kiv_error("%s: no kivzlib to unpack the project", filename);
        return nullptr;
    }
    char name[kNameMax] = "";
    short folder = 0;
    // The name and folder of the unpacked project are written by the zipper into the two variables
    // above; 0 means success.
    const bool ok =
        reinterpret_cast<t_atom_long>(object_method(z, S("unkivzip"), archive, dest, name, &folder)) == 0;
    object_free(z);
    // Null does not always mean failure: with "openkivzip" off, the archive has been unpacked but
    // is not opened.
    if (!ok || !openUnpacked() || !name[0] || !folder)
        return nullptr;
    // Lives until the function returns, so it is in place during the whole of project_load.
    LoadingUnpacked unpacking;
    return project_load(name, folder);
}

} // extern "C"
