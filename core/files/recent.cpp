// Recent files: the patchers and files opened lately and the projects, most
// recent first, kept in "recentitems.txt" of the preferences folder. The
// file is read once, and only its recentfile and recentproject messages are
// taken, so it cannot drive any other message of the kiv object.
#include "kiv/recent.h"

#include <algorithm>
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

struct Entry {
    symbol *pathname = nullptr; // canonical absolute path name
    t_fourcc type = 0;
    t_atom_ulong time = 0;
    t_atom_long serial = 0; // what its menu items carry as their data
};

using List = std::vector<Entry>;

List s_files, s_projects;
bool s_made = false;
bool s_changed = false;
t_atom_long s_serial = 0;
long s_fileReads = 0;
long s_entriesSeen = 0;

List &listFor(t_fourcc type) { return type == kProject ? s_projects : s_files; }

// The entry goes first; an older entry of the same file goes away, and the
// oldest ones beyond the limit.
void keep(List &list, symbol *pathname, t_fourcc type, t_atom_ulong time, bool atFront)
{
    auto same = std::find_if(list.begin(), list.end(), [&](const Entry &e) { return e.pathname == pathname; });
    if (same != list.end()) {
        if (!atFront)
            return; // the file lists each one once, newest first
        list.erase(same);
    }
    const Entry e{pathname, type, time, ++s_serial};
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

void takeEntry(symbol *type, symbol *pathname, t_atom_long time, bool project, bool atFront)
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
    keep(project ? s_projects : s_files, pathname, code, time > 0 ? t_atom_ulong(time) : systime_seconds(), atFront);
}

symbol *symAt(const std::vector<t_atom> &m, size_t i)
{
    return i < m.size() && m[i].a_type == A_SYM ? m[i].a_w.w_sym : nullptr;
}

void takeMessage(const std::vector<t_atom> &m)
{
    t_symbol *receiver = symAt(m, 0), *selector = symAt(m, 1);
    if (!receiver || std::strcmp(receiver->name, "kiv") != 0 || !selector)
        return;
    const bool file = std::strcmp(selector->name, "recentfile") == 0;
    const bool project = std::strcmp(selector->name, "recentproject") == 0;
    if (!file && !project)
        return;
    const t_atom_long time = m.size() > 4 && m[4].a_type == A_LONG ? m[4].a_w.w_long : 0;
    takeEntry(symAt(m, 2), symAt(m, 3), time, project, false);
}

void readRecentItems()
{
    short folder = 0;
    if (preferences_path(nullptr, 0, &folder) != 0)
        return;
    t_sysfile *f = nullptr;
    if (path_opensysfile(kFileName, folder, &f, PATH_READ_PERM) != 0 || !f)
        return;
    s_fileReads++;
    t_handle h = sysmem_newhandle(0);
    const short err = h ? sysfile_readtextfile(f, h, 0, SYSFILE_TEXT_UNIX) : -1;
    sysfile_close(f);
    void *buf = err == 0 ? binbuf_new() : nullptr;
    if (buf && binbuf_text(buf, h, long(sysmem_handlesize(h))) == 0) {
        std::vector<t_atom> msg;
        long ti = 0, vo = 0;
        t_atom a;
        while (binbuf_getatom(buf, &ti, &vo, &a) == 0) {
            if (a.a_type == A_SEMI) {
                takeMessage(msg);
                msg.clear();
            } else {
                msg.push_back(a);
            }
        }
        takeMessage(msg);
    }
    if (buf)
        freeobject(static_cast<t_object *>(buf));
    if (h)
        sysmem_freehandle(h);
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
    readRecentItems();
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        keep(s_files, it->pathname, it->type, it->time, true);
    for (auto it = projects.rbegin(); it != projects.rend(); ++it)
        keep(s_projects, it->pathname, it->type, it->time, true);
}

bool exists(const Entry &e)
{
    short path = 0;
    char name[MAX_FILENAME_CHARS];
    return path_frompathname(e.pathname->name, &path, name) == 0 && name[0];
}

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
    list.erase(std::remove_if(list.begin(), list.end(), [](const Entry &e) { return !exists(e); }), list.end());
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
    keep(listFor(type), gensym(pathname), type, systime_seconds(), true);
    s_changed = true;
    return 0;
}

void recent_recentfile(t_object *, t_symbol *type, t_symbol *pathname, t_atom_long time)
{
    takeEntry(type, pathname, time, false, true);
    s_changed = true;
}

void recent_recentproject(t_object *, t_symbol *type, t_symbol *pathname, t_atom_long time)
{
    takeEntry(type, pathname, time, true, true);
    s_changed = true;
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
}

} // extern "C"
