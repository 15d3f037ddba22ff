// Recent files: the patchers and files opened lately and the projects, most
// recent first, kept in "recentitems.txt" of the preferences folder. The
// file is read once, and only its recentfile and recentproject messages are
// taken, so it cannot drive any other message of the kiv object.
#include "kiv/recent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/recent_internal.h"
#include "core/files/replacefile_internal.h"
#include "core/kernel/binbuf_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/datetime.h"
#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/jmenu.h"
#include "kiv/jmenu_enum.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr const char *kFileName = "recentitems.txt";
constexpr t_fourcc kProject = KIV_FOURCC('k', 'P', 'r', 'j');

using kiv::recent::Entry;
using List = std::vector<Entry>;

List s_files, s_projects;
// Entries this run dropped (their file was gone): the file's copy of them is
// not brought back when the lists are saved.
std::vector<symbol *> s_droppedFiles, s_droppedProjects;
bool s_made = false;
bool s_changed = false;
t_atom_long s_serial = 0;
long s_fileReads = 0;
long s_entriesSeen = 0;

List &listFor(t_fourcc type) { return type == kProject ? s_projects : s_files; }

std::vector<symbol *> &droppedFor(const List &list) { return &list == &s_projects ? s_droppedProjects : s_droppedFiles; }

void noteDropped(const List &list, const Entry &e)
{
    std::vector<symbol *> &dropped = droppedFor(list);
    if (std::find(dropped.begin(), dropped.end(), e.pathname) == dropped.end())
        dropped.push_back(e.pathname);
}

// The entry goes first (one of this run) or last (one read from the file);
// an older entry of the same file goes away, and the oldest ones beyond the
// limit.
void keep(List &list, symbol *pathname, t_fourcc type, t_atom_ulong time, bool atFront)
{
    auto same = std::find_if(list.begin(), list.end(), [&](const Entry &e) { return e.pathname == pathname; });
    if (same != list.end()) {
        if (!atFront)
            return; // the file lists each one once, newest first
        list.erase(same);
    }
    const Entry e{pathname, type, time, ++s_serial, atFront};
    if (atFront)
        list.insert(list.begin(), e);
    else
        list.push_back(e);
    if (list.size() > size_t(kiv::recent::kMaxEntries))
        list.resize(size_t(kiv::recent::kMaxEntries));
}

// A path name as the file and the messages give it: an absolute name of
// this system's form, no longer than a path name can be.
symbol *checkedPathname(symbol *pathname)
{
    if (!pathname || !pathname->name[0] || std::strlen(pathname->name) >= MAX_PATH_CHARS)
        return nullptr;
    return std::strchr(pathname->name, ':') || pathname->name[0] == '/' ? pathname : nullptr;
}

void takeEntry(List &files, List &projects, symbol *type, symbol *pathname, t_atom_long time, bool project,
               bool atFront)
{
    s_entriesSeen++;
    pathname = checkedPathname(pathname);
    if (!pathname)
        return;
    t_fourcc code = project ? kProject : 0;
    if (!project && type)
        fileformat_symtofiletype(type, &code);
    if (!project && code == kProject)
        code = 0; // a project goes to its own list only through recentproject
    keep(project ? projects : files, pathname, code, time > 0 ? t_atom_ulong(time) : systime_seconds(), atFront);
}

symbol *symAt(const std::vector<t_atom> &m, size_t i)
{
    return i < m.size() && m[i].a_type == A_SYM ? m[i].a_w.w_sym : nullptr;
}

void takeMessage(List &files, List &projects, const std::vector<t_atom> &m)
{
    t_symbol *receiver = symAt(m, 0), *selector = symAt(m, 1);
    if (!receiver || std::strcmp(receiver->name, "kiv") != 0 || !selector)
        return;
    const bool file = std::strcmp(selector->name, "recentfile") == 0;
    const bool project = std::strcmp(selector->name, "recentproject") == 0;
    if (!file && !project)
        return;
    const t_atom_long time = m.size() > 4 && m[4].a_type == A_LONG ? m[4].a_w.w_long : 0;
    takeEntry(files, projects, symAt(m, 2), symAt(m, 3), time, project, false);
}

// The file's entries, in its order, into the lists: false when it could
// not be read.
bool readRecentItems(List &files, List &projects)
{
    short folder = 0;
    if (preferences_path(nullptr, 0, &folder) != 0)
        return false;
    t_sysfile *f = nullptr;
    if (path_opensysfile(kFileName, folder, &f, PATH_READ_PERM) != 0 || !f)
        return false;
    s_fileReads++;
    t_handle h = sysmem_newhandle(0);
    const short err = h ? sysfile_readtextfile(f, h, 0, SYSFILE_TEXT_UNIX) : -1;
    sysfile_close(f);
    void *buf = err == 0 ? binbuf_new() : nullptr;
    const bool read = buf && binbuf_text(buf, h, long(sysmem_handlesize(h))) == 0;
    if (read) {
        std::vector<t_atom> msg;
        long ti = 0, vo = 0;
        t_atom a;
        while (binbuf_getatom(buf, &ti, &vo, &a) == 0) {
            if (a.a_type == A_SEMI) {
                takeMessage(files, projects, msg);
                msg.clear();
            } else {
                msg.push_back(a);
            }
        }
        takeMessage(files, projects, msg);
    }
    if (buf)
        freeobject(static_cast<t_object *>(buf));
    if (h)
        sysmem_freehandle(h);
    return read;
}

void makeLists()
{
    if (s_made)
        return;
    s_made = true;
    // Entries added before the file was read are newer than its own.
    List files, projects;
    files.swap(s_files);
    projects.swap(s_projects);
    readRecentItems(s_files, s_projects);
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        keep(s_files, it->pathname, it->type, it->time, true);
    for (auto it = projects.rbegin(); it != projects.rend(); ++it)
        keep(s_projects, it->pathname, it->type, it->time, true);
}

// The menus that list it show the change at once, not at their next update
// (a menu with no entries asks for none).
void changed(const List &list)
{
    s_changed = true;
    jmenu_command_invalidate(gensym(&list == &s_projects ? "openrecentproject" : "openrecent"), nullptr, nullptr);
}

bool exists(symbol *pathname)
{
    short path = 0;
    char name[MAX_FILENAME_CHARS];
    return path_frompathname(pathname->name, &path, name) == 0 && name[0];
}

bool exists(const Entry &e) { return exists(e.pathname); }

// The last part of a path name.
std::string leafOf(const char *pathname)
{
    const char *slash = std::strrchr(pathname, '/');
    const char *colon = std::strrchr(pathname, ':');
    const char *after = std::max(slash, colon);
    return after ? after + 1 : pathname;
}

void enumerate(List &list, void *menu, void *owner)
{
    makeLists();
    // A file that is gone can no longer be opened: it leaves the list.
    const size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Entry &e) {
                                  if (exists(e))
                                      return false;
                                  noteDropped(list, e);
                                  return true;
                              }),
               list.end());
    s_changed = s_changed || list.size() != before;
    auto *m = static_cast<t_jmenu *>(menu);
    auto *c = static_cast<t_jcommand *>(owner);
    if (!m || !c)
        return;
    jmenu_clearenums(m, c);
    for (const Entry &e : list) {
        // Files of the same name in other folders show their whole name.
        const std::string leaf = leafOf(e.pathname->name);
        const bool twin = std::count_if(list.begin(), list.end(), [&](const Entry &o) {
                              return leafOf(o.pathname->name) == leaf;
                          }) > 1;
        t_jmenuitem *item = nullptr;
        jmenu_addenum2(m, c, twin ? e.pathname->name : leaf.c_str(), &item);
        if (item)
            item->data = e.serial;
    }
}

// Opens the entry as a file dropped on the application is opened; an entry
// whose file has gone is said so and forgotten.
short open(List &list, List::iterator it)
{
    if (it == list.end())
        return -1;
    short path = 0;
    char name[MAX_FILENAME_CHARS];
    if (path_frompathname(it->pathname->name, &path, name) != 0 || !name[0]) {
        kiv_error("Open Recent: %s no longer exists", it->pathname->name);
        noteDropped(list, *it);
        list.erase(it);
        s_changed = true;
        return -1;
    }
    return dropload(name, path) ? 0 : -1;
}

// Every window's menu has items of its own: the item names its entry by
// the entry's serial number.
short fromcmd(List &list, long itemid)
{
    const t_jmenuitem *item = itemid > 0 ? jmenuitem_fromid(itemid) : nullptr;
    if (!item || !item->data)
        return -1;
    return open(list, std::find_if(list.begin(), list.end(), [&](const Entry &e) { return e.serial == item->data; }));
}

short fromname(List &list, symbol *name)
{
    if (!name)
        return -1;
    makeLists();
    return open(list, std::find_if(list.begin(), list.end(), [&](const Entry &e) {
                    return e.pathname == name || leafOf(e.pathname->name) == name->name;
                }));
}

void getlist(const List &list, long *count, t_atom **atoms)
{
    makeLists();
    if (!count)
        return;
    *count = 0;
    if (list.empty() || !atoms)
        return;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(long(sizeof(t_atom) * list.size())));
    if (!av)
        return;
    for (size_t i = 0; i < list.size(); ++i)
        atom_setsym(av + i, list[i].pathname);
    *atoms = av;
    *count = long(list.size());
}

void write(void *buf, const char *selector, const List &list)
{
    for (const Entry &e : list) {
        t_atom av[5];
        symbol *type = nullptr;
        fileformat_filetypetosym(e.type, &type);
        atom_setsym(av, gensym("kiv"));
        atom_setsym(av + 1, gensym(selector));
        atom_setsym(av + 2, type ? type : gensym("????"));
        atom_setsym(av + 3, e.pathname);
        atom_setlong(av + 4, t_atom_long(e.time));
        binbuf_insert(buf, nullptr, 5, av);
    }
}

} // namespace

namespace kiv::recent {

std::vector<Entry> mergedWithFile(const std::vector<Entry> &mine, const std::vector<Entry> &onDisk,
                                  const std::vector<t_symbol *> &dropped)
{
    const size_t limit = size_t(kMaxEntries);
    std::vector<Entry> out;
    auto listed = [&](const Entry &e) {
        return std::any_of(out.begin(), out.end(), [&](const Entry &o) { return o.pathname == e.pathname; });
    };
    for (const Entry &e : mine)
        if (e.thisRun && out.size() < limit && !listed(e))
            out.push_back(e);
    for (const Entry &e : onDisk)
        if (out.size() < limit && e.pathname && !listed(e) &&
            std::find(dropped.begin(), dropped.end(), e.pathname) == dropped.end())
            out.push_back(e);
    return out;
}

long fileReads() { return s_fileReads; }
long entriesSeen() { return s_entriesSeen; }

} // namespace kiv::recent

extern "C" {

long recent_add(const char *name, short path, t_fourcc type)
{
    char pathname[MAX_PATH_CHARS];
    if (!name || !*name || path_topathname(path, name, pathname) != 0)
        return 0;
    if (type == 0)
        fileformat_type(name, &type);
    List &list = listFor(type);
    keep(list, gensym(pathname), type, systime_seconds(), true);
    changed(list);
    return 0;
}

void recent_recentfile(t_object *, t_symbol *type, t_symbol *pathname, t_atom_long time)
{
    takeEntry(s_files, s_projects, type, pathname, time, false, true);
    changed(s_files);
}

void recent_recentproject(t_object *, t_symbol *type, t_symbol *pathname, t_atom_long time)
{
    takeEntry(s_files, s_projects, type, pathname, time, true, true);
    changed(s_projects);
}

void recent_enumerate(void *menu, void *owner) { enumerate(s_files, menu, owner); }
void recent_project_enumerate(void *menu, void *owner) { enumerate(s_projects, menu, owner); }

void recent_getlist(long *count, t_atom **atoms) { getlist(s_files, count, atoms); }
void recent_project_getlist(long *count, t_atom **atoms) { getlist(s_projects, count, atoms); }

short recent_fromcmd(long itemid) { return fromcmd(s_files, itemid); }
short recent_project_fromcmd(long itemid) { return fromcmd(s_projects, itemid); }
short recent_fromname(t_symbol *name) { return fromname(s_files, name); }
short recent_project_fromname(t_symbol *name) { return fromname(s_projects, name); }

void recent_save(void)
{
    if (!s_changed)
        return;
    // The entries of the file that were never read would be lost otherwise.
    makeLists();
    short folder = 0;
    t_fsref ref;
    if (preferences_path(nullptr, 1, &folder) != 0 || path_tofsref(folder, nullptr, &ref) != 0)
        return;
    // Another Kiv of the same user may have saved since this one read the
    // file: what it wrote is merged in, under a lock on the folder so that
    // two saving at once do not lose each other's. A file that cannot be
    // read leaves the entries read at the start in its place.
    const int lock = ::open(ref.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0)
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    List diskFiles, diskProjects;
    const bool read = readRecentItems(diskFiles, diskProjects);
    // A file dropped as gone that is back (made again, opened by the other
    // Kiv) stays.
    for (std::vector<symbol *> *dropped : {&s_droppedFiles, &s_droppedProjects})
        dropped->erase(std::remove_if(dropped->begin(), dropped->end(), [](symbol *p) { return exists(p); }),
                       dropped->end());
    s_files = kiv::recent::mergedWithFile(s_files, read ? diskFiles : s_files, s_droppedFiles);
    s_projects = kiv::recent::mergedWithFile(s_projects, read ? diskProjects : s_projects, s_droppedProjects);
    void *buf = binbuf_new();
    t_handle h = buf ? sysmem_newhandle(0) : nullptr;
    t_ptr_size size = 0;
    if (h) {
        write(buf, "recentfile", s_files);
        write(buf, "recentproject", s_projects);
    }
    // One entry a line: the text form ends each message in a CR, which
    // leaves the whole list on one line here.
    if (h && binbuf_totext(buf, h, &size) == 0) {
        const std::string lines = kiv::binbuf::native_lines(size ? *h : "", size_t(size));
        if (kiv::prefs::replaceFile(ref.path, kFileName, lines.data(), lines.size(), true) == 0)
            s_changed = false;
    }
    if (h)
        sysmem_freehandle(h);
    if (buf)
        freeobject(static_cast<t_object *>(buf));
    if (lock >= 0)
        ::close(lock); // and with it the lock
}

} // extern "C"
