// File type lists, dialog presets and the folders remembered per dialog key.
#include "kiv/dialogfolders.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/files/dialogfolders_internal.h"
#include "core/standins/windows_standins.h"
#include "kiv/fileformat.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/prefsfolder.h"
#include "kiv/schedpoll.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// One remembered folder per key. cancelled records that the last dialog under the key ended
// without a choice, which keeps the entry out of the preferences file.
struct Entry {
    t_fourcc key;
    short path;
    char cancelled;
};

// Fixed key under which getfolder remembers its folder, independent of dialog_setkey.
const t_fourcc kFold = KIV_FOURCC('f', 'o', 'l', 'd');
const char *kPrefsFile = "kivdialogpaths.txt";

// Main thread only.
std::vector<Entry> s_entries;
// Applies to one dialog: dialog_setkey sets it, and the next open or save dialog clears it, even
// when dialogs are suppressed.
t_fourcc s_key = 0;
// Start folders are also used once; 0 means none was set.
short s_saveStart = 0;
short s_openStart = 0;
t_fourcc s_selectedType = 0;
// Unlike the key and the start folders, this setting and the texts below stay in force for later
// dialogs.
short s_autoSuffix = 1;
// The four texts are owned here: replace allocates them with newstr and frees them with
// sysmem_freeptr.
char *s_savePrompt = nullptr;
char *s_saveMessage = nullptr;
char *s_openPrompt = nullptr;
char *s_openMessage = nullptr;
const kiv::dialogs::Platform *s_platform = nullptr;

// Copies before freeing, so text may point into the string being replaced. Null empties the slot.
void replace(char *&slot, const char *text)
{
    char *copy = text ? newstr(text) : nullptr;
    if (slot)
        sysmem_freeptr(slot);
    slot = copy;
}

// The pointer is good only until the next push_back or clear on s_entries, which may move or
// remove the entries.
Entry *find(t_fourcc key)
{
    for (Entry &e : s_entries)
        if (e.key == key)
            return &e;
    return nullptr;
}

// Restores the cancel-key setting however the dialog ends.
struct IgnoreCancel {
    // sched_ignorecancel returns the former setting, and the destructor puts that back rather than
    // 0, so nested dialogs unwind correctly.
    short previous = sched_ignorecancel(1);
    ~IgnoreCancel() { sched_ignorecancel(previous); }
};

} // namespace

namespace kiv::dialogs {

// Only the pointer is kept, so the structure must outlive its use here. reset leaves it in place;
// passing null returns to the jdialog functions.
void setPlatform(const Platform *platform) { s_platform = platform; }

void reset()
{
    s_entries.clear();
    s_key = 0;
    s_saveStart = s_openStart = 0;
    s_selectedType = 0;
    s_autoSuffix = 1;
    replace(s_savePrompt, nullptr);
    replace(s_saveMessage, nullptr);
    replace(s_openPrompt, nullptr);
    replace(s_openMessage, nullptr);
}

} // namespace kiv::dialogs

extern "C" {

// Appends the groups in a fixed order. With all three flags that is 2 + 6 + 1 = 9 types, and the
// caller's array must have room for them since no size is passed. n advances only when a type is
// stored, so null types gives 0.
short typelist_make(t_fourcc *types, long flags, short *count)
{
    short n = 0;
    auto add = [&](std::initializer_list<t_fourcc> list) {
        for (t_fourcc t : list)
            if (types)
                types[n++] = t;
    };
    if (flags & TYPELIST_EXTERNS)
        add({KIV_FOURCC('i', 'L', 'a', 'X'), KIV_FOURCC('k', 'v', '6', '4')});
    if (flags & TYPELIST_KIVFILES)
        add({KIV_FOURCC('J', 'S', 'O', 'N'), KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T'),
             KIV_FOURCC('Z', 'u', 'n', 'X'), KIV_FOURCC('k', 'P', 'r', 'j'), KIV_FOURCC('k', 'Z', 'i', 'p')});
    if (flags & TYPELIST_COLLECTIVES)
        add({KIV_FOURCC('k', 'v', '@', 'c')});
    if (count)
        *count = n;
    return n;
}

// An empty list means no restriction, so any type is included. A positive count with a null list
// includes none.
short typelist_included(t_fourcc type, const t_fourcc *types, short count)
{
    if (count <= 0)
        return 1;
    for (short i = 0; types && i < count; ++i)
        if (types[i] == type)
            return 1;
    return 0;
}

// Returns 0 with the type found, or -1 with *type set to 0.
short getfiletype(const char *name, short path, t_fourcc *type)
{
    t_fourcc t = 0;
    if (type)
        *type = 0;
    // Collective volumes have no file format table entries of their own yet.
    if (!name || path >= PATH_COLLECTIVE_FIRST)
        return -1;
    // A type of 0 counts as not found even when the lookup itself succeeds.
    if (!fileformat_filetype(name, path, &t, nullptr, 0, 0) || !t)
        return -1;
    if (type)
        *type = t;
    return 0;
}

void dialog_setkey(t_fourcc key) { s_key = key; }

// Without force the folder is taken only while the g_kiv_setdlgtofilepath option is on.
void saveasdialog_pathset(short path, short force)
{
    if (force || g_kiv_setdlgtofilepath)
        s_saveStart = path;
}

void saveas_autoextension(char flag) { s_autoSuffix = flag ? 1 : 0; }
void saveas_setselectedtype(t_fourcc type) { s_selectedType = type; }
void saveas_promptset(const char *text) { replace(s_savePrompt, text); }
void saveas_messageset(const char *text) { replace(s_saveMessage, text); }
void open_promptset(const char *text) { replace(s_openPrompt, text); }
void open_messageset(const char *text) { replace(s_openMessage, text); }

// Returns 0 for a choice and nonzero otherwise. Suppressed dialogs answer 1, as a cancelled one
// would, and still use up the key so that it cannot leak into a later dialog.
short open_dialog(char *name, short *path, t_fourcc *type, t_fourcc *types, short count)
{
    if (g_kiv_testing_dialogsuppress) {
        s_key = 0;
        return 1;
    }
    IgnoreCancel ignore;
    // With a key set, the dialog starts in the folder remembered for it. An unknown key leaves the
    // start at 0.
    if (s_key && !s_openStart) {
        short id = 0;
        if (fileutils_getdialogpath(s_key, &id) == 0)
            s_openStart = id;
    }
    // Taken and cleared before the dialog runs, so the start folder serves this one call only.
    short start = s_openStart;
    s_openStart = 0;
    short n = count ? count : -1;
    short r = s_platform ? s_platform->getfile(name, path, type, types, n, start, s_openMessage, s_openPrompt)
                         : jdialog_getfile(name, path, type, types, n, start, s_openMessage, s_openPrompt);
    // The outcome is stored under the key, marked as cancelled when r is nonzero.
    if (s_key) {
        fileutils_savedialogpath(s_key, path ? *path : 0, r != 0);
        s_key = 0;
    }
    return r;
}

short saveasdialog_extended(char *name, short *path, t_fourcc *type, t_fourcc *types, short count)
{
    // saveas_dialog calls back with a count of 1, so this detour ends after one round.
    if (count == 0)
        return saveas_dialog(name, path, nullptr);
    if (g_kiv_testing_dialogsuppress) {
        s_key = 0;
        return 1;
    }
    IgnoreCancel ignore;
    short start = s_saveStart;
    s_saveStart = 0;
    short autoSuffix = s_autoSuffix ? 1 : 0;
    s_autoSuffix = autoSuffix;
    // A preselected type wins and is used once. Otherwise *type starts at 0, unless type points at
    // the types array itself, where clearing it would wipe the first entry of the list.
    if (type) {
        if (s_selectedType) {
            *type = s_selectedType;
            s_selectedType = 0;
        } else if (type != types) {
            *type = 0;
        }
    }
    // name is also the output buffer, so the proposal is a separate copy that stays intact while
    // the dialog writes there.
    std::string proposed = name ? name : "";
    short r = s_platform ? s_platform->savefile(name, path, type, types, count, start, proposed.c_str(),
                                                s_savePrompt, s_saveMessage, autoSuffix)
                         : jdialog_savefile(name, path, type, types, count, start, proposed.c_str(), s_savePrompt,
                                            s_saveMessage, autoSuffix);
    if (s_key) {
        // A cancelled save stores folder 0, so the next lookup under this key yields no start
        // folder.
        fileutils_savedialogpath(s_key, (r == 0 && path) ? *path : 0, r != 0);
        s_key = 0;
    }
    return r;
}

// With format given, both types are offered and *format becomes 2 for kivb and 0 for text or a
// cancelled dialog. Without it only text is offered.
short saveas_dialog(char *name, short *path, short *format)
{
    const t_fourcc kivb = KIV_FOURCC('k', 'i', 'v', 'b');
    t_fourcc both[2] = {kivb, KIV_FOURCC('T', 'E', 'X', 'T')};
    t_fourcc text[1] = {KIV_FOURCC('T', 'E', 'X', 'T')};
    t_fourcc chosen = 0;
    short r = format ? saveasdialog_extended(name, path, &chosen, both, 2)
                     : saveasdialog_extended(name, path, &chosen, text, 1);
    if (format)
        *format = (r == 0 && chosen == kivb) ? 2 : 0;
    return r;
}

short getfolder(short *path)
{
    if (g_kiv_testing_dialogsuppress)
        return -1;
    IgnoreCancel ignore;
    // Stays 0 on the first use, because fileutils_getdialogpath leaves the path alone when the key
    // is unknown.
    short start = 0;
    fileutils_getdialogpath(kFold, &start);
    short r = s_platform ? s_platform->choosefolder(path, start) : jdialog_choosefolder(path, start);
    // Only a successful choice is stored, so cancelling keeps the earlier folder.
    if (r == 0 && path)
        fileutils_savedialogpath(kFold, *path, 0);
    return r;
}

short fileutils_getdialogpath(t_fourcc key, short *path)
{
    Entry *e = find(key);
    if (!e)
        return -1;
    if (path)
        *path = e->path;
    return 0;
}

// Updates the entry in place or appends one, so each key appears once in s_entries.
void fileutils_savedialogpath(t_fourcc key, short path, char cancelled)
{
    if (Entry *e = find(key)) {
        e->path = path;
        e->cancelled = cancelled ? 1 : 0;
    } else {
        s_entries.push_back({key, path, char(cancelled ? 1 : 0)});
    }
}

// The key text becomes a four-character type and the pathname a path id; a pathname that cannot be
// resolved changes nothing. The file part is split off and ignored.
void fileutils_setdialogpath(symbol *key, symbol *pathname)
{
    if (!key || !pathname)
        return;
    short id = 0;
    char file[MAX_FILENAME_CHARS];
    if (path_frompathname(pathname->name, &id, file) != 0)
        return;
    fileutils_savedialogpath(fileformat_symtofiletype(key, nullptr), id, 0);
}

void fileutils_init(void)
{
    // Publishes the function's address through the symbol for callers that look it up by name.
    // This thing is not a real object, so it must be cast back to the function and not sent
    // messages.
    gensym("dialog_setkey")->thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(&dialog_setkey));
    textpreferences_read(kPrefsFile, 0, 0);
}

void fileutils_saveprefs(void)
{
    short prefs = 0;
    if (preferences_path(nullptr, 1, &prefs) != 0)
        return;
    void *buf = textpreferences_open();
    if (!buf)
        return;
    for (const Entry &e : s_entries) {
        char name[MAX_PATH_CHARS];
        // Cancelled entries, entries without a folder and folders whose name cannot be found are
        // left out.
        if (e.cancelled || e.path == 0 || path_topathname(e.path, "", name) != 0)
            continue;
        // Four characters and the terminator. A padded key is cut at its first space, so 'ab'
        // followed by two spaces is written as "ab".
        char key[5];
        fileformat_typetostring(e.key, key);
        if (char *space = strchr(key, ' '))
            *space = 0;
        textpreferences_add(buf, "sss", gensym("setdialogpath"), gensym(key), gensym(name));
    }
    textpreferences_close(buf, kPrefsFile, prefs);
}

// text is an argument, not the format, so percent signs in it print as they are. Output is cut at
// 255 characters and null prints nothing.
void hate(const char *text)
{
    debug_printf("%.255s", text ? text : "");
}

} // extern "C"
