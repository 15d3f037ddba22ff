// Recent files: the lists exist and stay empty; "recentitems.txt" is read
// once, and only its recentfile and recentproject messages are taken, so
// the file cannot drive any other message of the kiv object.
#include "kiv/recent.h"

#include <cstring>
#include <vector>

#include "core/files/recent_internal.h"
#include "kiv/binbuf.h"
#include "kiv/datetime.h"
#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

t_linklist *s_recent = nullptr;
t_linklist *s_recentProjects = nullptr;
long s_fileReads = 0;
long s_entriesSeen = 0;

// The entry a message names, looked at as it would be kept; nothing is added.
void lookAt(t_symbol *type, t_symbol *pathname, t_atom_long)
{
    t_fourcc code = 0;
    if (type)
        fileformat_symtofiletype(type, &code);
    char name[MAX_PATH_CHARS];
    short path = 0;
    if (pathname)
        path_frompathname(pathname->name, &path, name);
    (void)systime_seconds();
    s_entriesSeen++;
}

t_symbol *symAt(const std::vector<t_atom> &m, size_t i)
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
    lookAt(symAt(m, 2), symAt(m, 3), time);
}

void readRecentItems()
{
    short folder = 0;
    if (preferences_path(nullptr, 0, &folder) != 0)
        return;
    t_sysfile *f = nullptr;
    if (path_opensysfile("recentitems.txt", folder, &f, PATH_READ_PERM) != 0 || !f)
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
    if (s_recent)
        return;
    s_recent = linklist_new();
    s_recentProjects = linklist_new();
    readRecentItems();
}

void enumerate(void *)
{
    makeLists();
    // The menu's enumerated items are cleared and refilled (one item per
    // entry, and there are none) by the menus of "Window frame, menus and
    // key commands", not built yet.
}

} // namespace

namespace kiv::recent {

long fileReads() { return s_fileReads; }
long entriesSeen() { return s_entriesSeen; }

} // namespace kiv::recent

extern "C" {

long recent_add(const char *, short, t_fourcc)
{
    (void)systime_seconds();
    return 0;
}

void recent_recentfile(t_object *, t_symbol *type, t_symbol *pathname, t_atom_long time)
{
    lookAt(type, pathname, time);
}

void recent_recentproject(t_object *, t_symbol *type, t_symbol *pathname, t_atom_long time)
{
    lookAt(type, pathname, time);
}

void recent_enumerate(void *menu, void *) { enumerate(menu); }
void recent_project_enumerate(void *menu, void *) { enumerate(menu); }

void recent_getlist(long *count, t_atom **)
{
    if (count)
        *count = 0;
}

void recent_project_getlist(long *count, t_atom **)
{
    if (count)
        *count = 0;
}

short recent_fromcmd(long) { return -1; }
short recent_project_fromcmd(long) { return -1; }
short recent_fromname(t_symbol *) { return -1; }
short recent_project_fromname(t_symbol *) { return -1; }

void recent_save(void) {}

} // extern "C"
