// Where a project's folder is, the default folders of projects and device
// projects, and relative path names read back into folders.
#include <cstdio>
#include <cstring>
#include <string>

#include "jpatcherlib/projects/project_internal.h"
#include "kiv/fileops.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// Finds a project's own folder, keeps the default parent folder for ordinary and for device
// projects, and turns a relative path name back into a folder and file name. Each kind has one
// record in s_defaults, with a folder id, a full path name, both or neither. A name without an id
// may be a folder still to be made: the potential-path functions only record it, and
// project_get_defaultpath makes it on first need through project_setdefaultpath. Setting a new
// potential path clears the old record first, which also deletes the old folder when it is empty.
struct DefaultFolder {
    short path = 0;
    symbol *name = nullptr;
};
DefaultFolder s_defaults[2]; // projects, device projects

const char *kindFolderName(long device) { return device ? "Kiv Host Devices" : "Projects"; }

// The match is exact, case included. Ordinary projects have a second accepted name, so a folder
// called "Kiv 6 Projects" is used as it stands and gets no "Projects" folder inside it.
bool isKindFolderName(const char *name, long device)
{
    if (device)
        return !std::strcmp(name, "Kiv Host Devices");
    return !std::strcmp(name, "Projects") || !std::strcmp(name, "Kiv 6 Projects");
}

// Both tests are needed: once the folder field holds a real id, a project with a device patcher is
// treated as an ordinary one, with the ordinary default folder.
bool isDeviceProject(t_project *x) { return x && x->devicepatcher && x->folder == PROJECT_DEVICEFOLDER; }

bool validName(t_project *x, const char *where)
{
    if (x->name && x->name->name[0])
        return true;
    kiv_warn("project has invalid name (%s): what went wrong?", where);
    return false;
}

} // namespace

extern "C" {

// Looks only at the stored folder. It can answer 0 for a project whose folder
// project_getprojectfolder still finds by name.
long project_has_path(t_project *x)
{
    if (!x || !validName(x, "project_has_path()"))
        return 0;
    return x->folder != 0 && x->folder != PROJECT_DEVICEFOLDER ? 1 : 0;
}

void project_getprojectfoldername(t_project *x, char *buffer, long size)
{
    if (!buffer || size <= 0)
        return;
    // Emptied before the project is checked, so a null project or name gives an empty string, not
    // old bytes.
    buffer[0] = 0;
    if (!x || !x->name)
        return;
    std::string name = x->name->name;
    if (isDeviceProject(x)) {
        // Only a last extension of exactly ".akvd" is cut: "my.synth.akvd" gives "my.synth
        // Project", while "my.synth" gives "my.synth Project" with nothing cut.
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && name.substr(dot) == ".akvd")
            name.resize(dot);
        name += " Project";
    }
    std::strncpy(buffer, name.c_str(), size_t(size) - 1);
    // strncpy writes no terminator when the name fills the space, so the last byte is set by hand;
    // a longer name is cut.
    buffer[size - 1] = 0;
}

short project_getprojectfolder(t_project *x)
{
    if (!x || !validName(x, "project_getprojectfolder()"))
        return 0;
    // Needed even when the project has a stored folder, for the comparison at the end. This call
    // can create the default folder on disk.
    const short def = project_get_defaultpath(x);
    short folder = x->folder;
    // With no real folder stored, the project's folder is looked for by name inside the default
    // folder. Nothing is created or stored in the project here.
    if (folder == 0 || folder == PROJECT_DEVICEFOLDER) {
        folder = 0;
        char name[MAX_FILENAME_CHARS];
        project_getprojectfoldername(x, name, sizeof name);
        short sub = 0;
        if (def && path_namesfolder(def, name, 0) && path_getpath(def, name, &sub) == 0)
            folder = sub;
    }
    // A project lying directly in the shared default folder has no folder of its own, so the
    // answer is 0.
    return folder && folder == def ? 0 : folder;
}

short project_setdefaultpath(short path, long device)
{
    if (!path)
        return 0;
    char own[MAX_FILENAME_CHARS] = "";
    short parent = 0;
    std::string name = kindFolderName(device);
    short base = path;
    // When the given folder is already the kind's own, its parent becomes the base and its name is
    // kept. Given ".../Projects", the result is that same folder, not ".../Projects/Projects".
    if (path_getname(path, own, &parent) == 0 && isKindFolderName(own, device)) {
        name = own;
        base = parent;
    }
    short made = 0;
    if (path_createfolder(base, name.c_str(), &made) != 0 || !made) {
        // Creating can fail because the folder is there already, so an existing one is looked up
        // before giving up.
        if (path_getpath(base, name.c_str(), &made) != 0 || !made)
            return 0;
    }
    char full[MAX_PATH_CHARS] = "";
    if (path_topathname(made, "", full) == 0) {
        s_defaults[device ? 1 : 0].path = made;
        s_defaults[device ? 1 : 0].name = gensym(full);
    }
    return made;
}

short project_get_defaultpath(t_project *x)
{
    const long device = isDeviceProject(x) ? 1 : 0;
    DefaultFolder &d = s_defaults[device];
    // The order is the known id, then the recorded name, then the user folder. A recorded name
    // that leads to a folder id settles the answer, even when making the default there fails and
    // gives 0.
    if (d.path)
        return d.path;
    if (d.name) {
        short id = 0;
        char file[MAX_FILENAME_CHARS] = "";
        // The strict lookup comes first; the potential one also takes a path whose last part does
        // not exist yet, which project_setdefaultpath can then create.
        if (path_frompathname(d.name->name, &id, file) != 0)
            path_frompotentialpathname(d.name->name, &id, file);
        if (id)
            return project_setdefaultpath(id, device);
    }
    if (short kiv = path_userkivfolder())
        return project_setdefaultpath(kiv, device);
    return 0;
}

void project_clean_defaultpath(long device)
{
    DefaultFolder &d = s_defaults[device ? 1 : 0];
    if (d.path) {
        if (t_pathfolder *f = path_openfolder(d.path)) {
            char name[MAX_FILENAME_CHARS];
            t_fourcc type = 0;
            // One entry is enough to keep the folder. Aliases are not resolved, so an alias counts
            // as an entry whatever it points to.
            const bool empty = !path_foldernextfile(f, &type, name, PATH_NOALIASRESOLUTION);
            // The folder is closed before it is deleted, since an open handle can block deletion.
            path_closefolder(f);
            char own[MAX_FILENAME_CHARS] = "";
            short parent = 0;
            if (empty && path_getname(d.path, own, &parent) == 0)
                path_deletefolder(parent, own);
        }
    }
    // Id and name are both forgotten, even when the folder stays on disk.
    d = DefaultFolder{};
}

void project_getdefaultpotentialpath(char *buffer, long device)
{
    if (!buffer)
        return;
    // The buffer must hold MAX_PATH_CHARS bytes; it stays empty when no path can be formed.
    buffer[0] = 0;
    DefaultFolder &d = s_defaults[device ? 1 : 0];
    char full[MAX_PATH_CHARS] = "";
    if (d.name) {
        std::snprintf(buffer, MAX_PATH_CHARS, "%s", d.name->name);
        return;
    }
    if (d.path) {
        if (path_topathname(d.path, "", full) != 0)
            return;
    } else {
        // Forms the name only, without creating the folder. Recording it below makes later calls
        // answer the same path.
        short kiv = path_userkivfolder();
        if (!kiv || path_topotentialname(kiv, kindFolderName(device), full, 0) != 0)
            return;
    }
    d.name = gensym(full);
    std::snprintf(buffer, MAX_PATH_CHARS, "%s", full);
}

void project_setdefaultpotentialpath(char *buffer, long device)
{
    if (!buffer || !buffer[0])
        return;
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    // An overlong or unreadable path empties the caller's buffer. The later failures leave both
    // the buffer and the recorded default as they were.
    if (std::strlen(buffer) >= MAX_PATH_CHARS || path_frompotentialpathname(buffer, &id, file) != 0) {
        buffer[0] = 0;
        return;
    }
    char made[MAX_PATH_CHARS] = "";
    if (!file[0]) {
        // An existing folder: kept when it is the kind's own folder.
        char own[MAX_FILENAME_CHARS] = "";
        short parent = 0;
        if (path_getname(id, own, &parent) == 0 && isKindFolderName(own, device)) {
            std::snprintf(made, sizeof made, "%s", buffer);
        } else if (path_topotentialname(id, kindFolderName(device), made, 0) != 0) {
            return;
        }
    } else {
        short docs = path_userdocfolder(), kiv = path_userkivfolder();
        if (!std::strcmp(file, "Kiv 6 Projects") || (device && !std::strcmp(file, "Kiv Host Devices") && id == docs)) {
            if (!kiv || path_topotentialname(kiv, kindFolderName(device), made, 0) != 0)
                return;
        } else if (isKindFolderName(file, device)) {
            std::snprintf(made, sizeof made, "%s", buffer);
        } else if (path_topotentialname(id, kindFolderName(device), made, 0) != 0) {
            return;
        }
    }
    // Must come before the new name is stored, because it resets the whole record. If old and new
    // are the same empty folder, it is deleted here and made again on the next
    // project_get_defaultpath.
    project_clean_defaultpath(device);
    DefaultFolder &d = s_defaults[device ? 1 : 0];
    d.path = 0;
    d.name = gensym(made);
    // The buffer also carries the answer back: the caller sees the path really recorded, which can
    // differ from the one passed in.
    std::snprintf(buffer, MAX_PATH_CHARS, "%s", made);
}

short path_fromrelativepath(short base, const char *relative, char *filename, short *outpath)
{
    if (!relative || !filename || !outpath)
        return -1;
    // The first separator decides which style of "up" and "current" steps is looked for; a name
    // with no separator counts as slash style.
    const char *sep = std::strpbrk(relative, "/:\\");
    char s = sep ? *sep : '/';
    if (s == ':' && sep[1] == '/')
        s = '/';
    if (s == ':')
        return -1;
    const std::string up = s == '/' ? "../" : "..\\";
    const std::string cur = s == '/' ? "./" : ".\\";
    *outpath = 0;
    filename[0] = 0;
    std::string rel = relative;
    short folder = base;
    std::string rest;
    // A bare ".." has no separator after it, so the search for "../" below would miss it.
    if (rel == "..") {
        char own[MAX_FILENAME_CHARS];
        short parent = 0;
        if (path_getname(base, own, &parent) != 0)
            return -1;
        folder = parent;
    } else if (rel == ".") {
        folder = base;
    } else {
        if (rel.compare(0, cur.size(), cur) == 0)
            rel.erase(0, cur.size());
        size_t pos = 0, lastEnd = 0;
        // Each step found moves one folder up, and the text after the last one is kept.
        // "../../media/a.wav" goes up twice from base and leaves "media/a.wav".
        while ((pos = rel.find(up, pos)) != std::string::npos) {
            char own[MAX_FILENAME_CHARS];
            short parent = 0;
            if (path_getname(folder, own, &parent) != 0)
                return -1;
            folder = parent;
            pos += up.size();
            lastEnd = pos;
        }
        rest = rel.substr(lastEnd);
    }
    char full[MAX_PATH_CHARS] = "";
    if (path_topathname(folder, "", full) != 0)
        return -1;
    std::string joined = full;
    if (!rest.empty()) {
        // A folder name that already ends in a slash, such as a root, gets no second one.
        if (joined.empty() || joined.back() != '/')
            joined += '/';
        joined += rest;
    }
    // The limit counts the terminator, so a name of exactly MAX_PATH_CHARS characters is refused
    // too.
    if (joined.size() >= MAX_PATH_CHARS) {
        kiv_error("%.64s...: path too long", joined.c_str());
        return -1;
    }
    return path_frompathname(joined.c_str(), outpath, filename);
}

} // extern "C"
