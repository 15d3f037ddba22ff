// Editing a project's item lists from its view: add/addfolder/addnewfile,
// delete, file drops and item drags, the row and header context menus, plus
// every query the projectview box sends its client and the details-box text.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/projects/project_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/filekind.h"
#include "kiv/fileops.h"
#include "kiv/filewatcher.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using namespace kiv::project;
using kiv::objsys::as_method;

namespace {

namespace fs = std::filesystem;

// What path_foldernextfile reports for an entry that is itself a folder; addFolder recurses on it
// and hands everything else to addFile.
constexpr t_fourcc kFolderType = KIV_FOURCC('f', 'o', 'l', 'd');
// Offered by the save dialog in addNewFile together with kTEXT. If the user picks this one, the
// new file is written as an empty patcher; otherwise it is written with no bytes.
constexpr t_fourcc kJSON = KIV_FOURCC('J', 'S', 'O', 'N');
constexpr t_fourcc kTEXT = KIV_FOURCC('T', 'E', 'X', 'T');
// Nested folders deeper than this are not walked by "addfolder".
constexpr int kMaxFolderDepth = 64;

// The category of a reference from the view, or null for a pointer that is
// not one of the table's records.
t_projectcategory *catOf(void *ref)
{
    // The cast does not vouch for the pointer: the view's ref arrives untyped, so its address is
    // matched against the table, and what comes back is the table's own record.
    int i = categoryIndex(static_cast<const t_projectcategory *>(ref));
    return i < 0 ? nullptr : categories()[size_t(i)];
}

// x->categories runs parallel to the categories() table, so a record's place in the table is also
// the place of its item list. Null comes back for an unknown category or when the project has no
// lists.
std::vector<t_dataspec *> *listOf(t_project *x, t_projectcategory *cat)
{
    int i = categoryIndex(cat);
    return i < 0 || !x->categories ? nullptr : &x->categories[i];
}

// Turns the (category reference, row) pair that the view sends into an item. A row is good from 0
// to size - 1; a negative or stale row, or an unknown category, gives null, and the callers take
// that as "do nothing".
t_dataspec *itemAt(t_project *x, void *ref, t_atom_long index)
{
    auto *list = listOf(x, catOf(ref));
    if (!list || index < 0 || size_t(index) >= list->size())
        return nullptr;
    return (*list)[size_t(index)];
}

// True when the project has a name and a path. Menu entries about versions, the start folder of
// the save dialog and copying into the project depend on it.
bool hasFolder(t_project *x) { return x->name && x->name->name[0] && project_has_path(x); }

bool isPatchers(t_projectcategory *c) { return c && c->name == S("patchers"); }

// Puts the item before the one now at position; a negative position or one at or past the end
// appends. With three items, 1 puts it second, while 3 and -1 both put it last. The list changes
// under the project's exclusive lock.
void insertAt(t_project *x, std::vector<t_dataspec *> &list, t_dataspec *item, long position)
{
    std::unique_lock lk(*x->lock);
    if (position < 0 || size_t(position) >= list.size())
        list.push_back(item);
    else
        list.insert(list.begin() + position, item);
}

// Unlinks the pointer from the list and nothing more: the item stays allocated, and the caller
// must either insert it again or delete it. False means it was not in this list.
bool takeOut(t_project *x, std::vector<t_dataspec *> &list, t_dataspec *item)
{
    std::unique_lock lk(*x->lock);
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// The whole lookup of a name through the project; scope in: 0 global
// first, 1 project first; out: 1 found through the project.
bool lookup(t_project *x, const char *name, long *scope, char *found, short *path)
{
    // The search works in the caller's buffer, so found must hold MAX_PATH_CHARS. It starts as the
    // wanted name and afterwards is what callers pass on as the file's name.
    std::snprintf(found, MAX_PATH_CHARS, "%s", name);
    t_fourcc type = 0;
    return project_locatefile_flags(&x->ob, found, path, &type, nullptr, 0, scope, 0) == 0;
}

// The global search alone: the folder it finds the name in, or 0.
short globalFolderOf(const char *name)
{
    char buf[MAX_PATH_CHARS];
    std::snprintf(buf, sizeof buf, "%s", name);
    short path = 0;
    t_fourcc type = 0;
    return locatefile_extended_flags_appdefault(buf, &path, &type, nullptr, 0, 0) == 0 ? path : 0;
}

// The project folder and its subfolders: the folder holding the name, or 0.
short inProjectFolder(t_project *x, const char *name)
{
    short folder = project_getprojectfolder(x);
    if (!folder)
        return 0;
    char buf[MAX_PATH_CHARS];
    std::snprintf(buf, sizeof buf, "%s", name);
    short out = 0;
    return path_resolvefile_recursive(buf, folder, &out) == 0 ? out : 0;
}

// ---- details text ----

std::string escaped(t_project *x, const char *text)
{
    auto *r = reinterpret_cast<const char *>(object_method(x->detailsbox, S("escapedtext"), text));
    return r ? r : "";
}

// Empties the box and makes the project its listener, so that a clicked link comes back as
// "linkaction" and lands in m_linkaction. False means there is no box to write to.
bool detailsBegin(t_project *x)
{
    if (!x->detailsbox)
        return false;
    object_attr_setobj(x->detailsbox, S("listener"), x);
    object_attr_setsym(x->detailsbox, S("listenermessage"), S("linkaction"));
    object_attr_setsym(x->detailsbox, S("text"), S(""));
    return true;
}

void showItemDetails(t_project *x, t_dataspec *item)
{
    // The order matters: detailsBegin runs first, so the old text is cleared even when there is no
    // item to show.
    if (!detailsBegin(x) || !item)
        return;
    std::string m = "<b>" + escaped(x, item->name->name) + "</b><br />";
    m += std::string("Kind: <i>") + (item->kind ? item->kind->name : "") + "</i><br />";
    if (item->missing) {
        m += "Path: <i><b>missing</b></i><br />";
    } else {
        char name[MAX_PATH_CHARS] = "";
        short path = 0;
        // Starts as what the item expects and is overwritten by locateDataspec with where the file
        // was found, so the text below reports the place found and not the stored flag.
        long local = item->local;
        if (locateDataspec(x, item, name, &path, &local) == 0) {
            char full[MAX_PATH_CHARS] = "";
            if (path_topathname(path, name, full) != 0)
                std::snprintf(full, sizeof full, "%s", name);
            m += "Path: <i>" + escaped(x, full) + "</i> (" + (local ? "project-local" : "global") + ")";
            // The remark names the opposite of the place found: a file found in the project whose
            // localchanged flag is set reads "(project-local) [expected global]".
            if (item->localchanged)
                m += local ? " [expected global]" : " [expected project-local]";
            m += "<br />";
        }
    }
    // The showparents tag is the link that m_linkaction answers, so the two spellings must stay
    // the same.
    if (item->parents)
        m += std::string("<i>") + (item->isexplicit ? "Explicit" : "Implicit") +
             "</i> dependency [<showparents>show parent(s)</showparents>]<br />";
    if (specIsPatcher(item))
        m += std::string("Is") + (item->toplevel ? "" : " <i>not</i>") + " opened on project load" +
             (item->openpatcher ? " (currently open)" : "") + "<br />";
    object_method(x->detailsbox, S("prepend2"), m.c_str());
}

// ---- menus ----

symbol **newMenu(const std::vector<const char *> &entries, t_atom_long *count)
{
    auto **out = reinterpret_cast<symbol **>(sysmem_newptr(long(entries.size() * sizeof(symbol *))));
    if (!out) {
        if (count)
            *count = 0;
        return nullptr;
    }
    for (size_t i = 0; i < entries.size(); ++i)
        out[i] = S(entries[i]);
    if (count)
        *count = t_atom_long(entries.size());
    return out;
}

// What entries 5 and 6 offer for where the item is.
void versionEntries(t_project *x, t_dataspec *item, const char *&e5, const char *&e6)
{
    const char *name = item->name->name;
    if (item->local) {
        e5 = globalFolderOf(name) ? "Use Global Version" : "(Use Global Version";
        e6 = inProjectFolder(x, name) ? "(Overwrite Project-Local Version" : "Create Project-Local Version";
        return;
    }
    char found[MAX_PATH_CHARS];
    short path = 0;
    // Asks project first; the call then overwrites scope with where the file was really found.
    // Still 1 means the project reaches a version, which may lie in its folder or only on its
    // search path, and the two branches below tell these apart.
    long scope = 1;
    if (!lookup(x, name, &scope, found, &path) || !scope) {
        e5 = "Create Project-Local Version";
        e6 = "(Overwrite Project-Local Version";
    } else if (inProjectFolder(x, name)) {
        e5 = "Use Project-Local Version";
        e6 = "Overwrite Project-Local Version";
    } else {
        e5 = "Use Project-Searchpath Version";
        e6 = "Create Project-Local Version";
    }
}

// Entries 5 and 6 end alike: observers hear where the item is now.
void finishVersion(t_project *x, t_dataspec *item, short folder)
{
    t_projectitemlocation rec{item->name->name, folder};
    object_notify(x, S("modified"), &rec);
    project_watch_dataspec_forfile(x, item, folder);
    scheduleUpdate(x);
}

// Flips an item between its global and its project version. If a global item has no version
// reachable through the project, the global file is copied in first, so that there is something
// local to point to.
void useOtherVersion(t_project *x, t_dataspec *item)
{
    char found[MAX_PATH_CHARS];
    short path = 0, folder = 0;
    // Searches the other side first: a local item (1) asks global first with 0, a global item (0)
    // asks project first with 1.
    long scope = item->local ? 0 : 1;
    if (lookup(x, item->name->name, &scope, found, &path)) {
        folder = path;
        // scope is now the answer: 0 means the project-first search still ended at the global
        // file, so that file is the source of the copy. folder is cleared because the copy lies in
        // the project and no outside folder needs to be remembered.
        if (!item->local && !scope) {
            short copied = 0;
            project_copylocalfile(x, categoryForKind(item->kind), found, path, &copied);
            folder = copied;
            item->folder = 0;
        }
    }
    // The flip comes last because the choice of scope and the test for copying both read the old
    // value.
    item->local = item->local ? 0 : 1;
    finishVersion(x, item, folder);
}

void makeLocalVersion(t_project *x, t_dataspec *item)
{
    char found[MAX_PATH_CHARS];
    short path = 0;
    // A global item searches global first, so the global file is the source even if the project
    // has its own copy, which is what "Overwrite" relies on. A local item searches project first,
    // which finds, for example, a version on the project's search path that is not yet in its
    // folder. If nothing is found the item stays as it is.
    long scope = item->local;
    if (!lookup(x, item->name->name, &scope, found, &path))
        return;
    short copied = 0;
    project_copylocalfile(x, categoryForKind(item->kind), found, path, &copied);
    item->local = 1;
    item->folder = 0;
    finishVersion(x, item, copied);
}

// "name.ext" backs up as "name.bak.ext"; a name without "." gets ".bak".
std::string backupName(const char *name)
{
    std::string n = name;
    // The last dot counts: "a.b.kivpat" becomes "a.b.bak.kivpat", which keeps the extension and
    // with it the file's type.
    size_t dot = n.rfind('.');
    if (dot == std::string::npos)
        return n + ".bak";
    return n.substr(0, dot) + ".bak" + n.substr(dot);
}

// Closes the patcher if it is open, copies its file to a backup, has the dependencies worked out
// again and reopens it if it was open. Items that are not patchers are left alone.
void updateDependencies(t_project *x, t_dataspec *item)
{
    if (!specIsPatcher(item))
        return;
    // Closing or opening a patcher can end in the project being freed. The serial is copied
    // beforehand because x itself may not be read until isLive has confirmed that it is still the
    // same project.
    const uint64_t serial = x->serial;
    bool wasOpen = false;
    if (t_object *p = item->openpatcher) {
        // Still attached, the project hears the patcher go ("free" clears
        // openpatcher and lowers the count). The extra count keeps that from
        // scheduling the project's own freeing in between.
        ++x->opencount;
        object_method(p, S("wclose"));
        if (!isLive(x, serial))
            return;
        --x->opencount;
        if (item->openpatcher)
            return; // it refused to close
        wasOpen = true;
    }
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    long local = item->local;
    if (locateDataspec(x, item, name, &path, &local) == 0) {
        // The watch is stopped while the backup is written next to the file, and the call to
        // project_watch_dataspec_forfile below sets it up again.
        if (item->watcher)
            filewatcher_stop(item->watcher);
        const std::string bak = backupName(name);
        // A name too long for a file gets no backup, and the update carries on without one.
        if (bak.size() < MAX_FILENAME_CHARS)
            path_copyfile(path, name, path, bak.c_str());
        // The patcher model's save writes nothing of a patcher here, so the
        // file is not rewritten: rewriting would lose its content. It keeps
        // its name and still lacks its dependency cache.
        project_watch_dataspec_forfile(x, item, path);
    }
    project_update_dependencies_forspec(x, item);
    scheduleUpdate(x);
    if (wasOpen && isLive(x, serial))
        openDataspec(x, item);
}

void reveal(t_project *x, t_dataspec *item)
{
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    long local = item->local;
    if (locateDataspec(x, item, name, &path, &local) != 0)
        return;
    auto *ws = static_cast<t_object *>(object_new(CLASS_NOBOX, S("workspace")));
    if (!ws)
        return;
    // The folder number is widened to pointer size before the cast, since this message takes it as
    // a pointer-sized argument; a negative number keeps its value through the widening.
    object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(static_cast<t_ptr_int>(path)), S(name));
    object_free(ws);
}

// ---- new files ----

bool writeEmptyPatcher(const char *name, short path)
{
    auto *patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("jpatcher"), 0, nullptr));
    if (!patcher)
        return false;
    t_dictionary *d = dictionary_new();
    bool ok = d && jpatcher_appendtodictionary(patcher, d) == 0 && dictionary_write(d, name, path) == 0;
    if (d)
        object_free(d);
    object_free(patcher);
    return ok;
}

bool writeEmptyFile(const char *name, short path)
{
    t_sysfile *f = nullptr;
    if (path_createsysfile(name, path, kTEXT, &f) != 0 || !f)
        return false;
    // Setting the end of the file to 0 guarantees an empty file whatever the create call left in
    // it.
    const bool ok = sysfile_seteof(f, 0) == 0;
    sysfile_close(f);
    return ok;
}

// Runs the whole path of a new file: dialog, writing, adding to the project, opening. cat serves
// only to choose the dialog's start folder; the list the item lands in follows from the file's
// kind in addFile. A cancelled dialog changes nothing.
void addNewFile(t_project *x, t_projectcategory *cat)
{
    char name[MAX_PATH_CHARS] = "New File.kivpat";
    short path = 0;
    t_fourcc types[2] = {kJSON, kTEXT};
    t_fourcc type = 0;
    if (hasFolder(x)) {
        short start = cat ? project_getpathforcategory(x, cat) : 0;
        // A category without a folder of its own gives 0, and the dialog then starts in the
        // project folder.
        saveasdialog_pathset(start ? start : project_getprojectfolder(x), 1);
    }
    if (saveasdialog_extended(name, &path, &type, types, 2) != 0)
        return;
    const bool made = type == kJSON ? writeEmptyPatcher(name, path) : writeEmptyFile(name, path);
    if (!made) {
        kiv_error("could not create file %s", name);
        return;
    }
    // Must come before addFile, which looks the name up through the search paths to decide whether
    // the item is local; the file has only just come into being.
    project_searchpath_rebuild(x);
    t_dataspec *item = nullptr;
    if (!addFile(x, name, path, -1, &item) || !item)
        return;
    project_organize_setup(x, 0);
    // Opening the item runs patcher code that may free the project, so neither x nor item is
    // touched afterwards without isLive.
    const uint64_t serial = x->serial;
    if (openDataspec(x, item) && isLive(x, serial) && item->openpatcher) {
        if (auto *view = static_cast<t_object *>(object_attr_getobj(item->openpatcher, S("firstview"))))
            object_attr_setlong(view, S("locked"), 0);
    }
    if (isLive(x, serial))
        scheduleUpdate(x);
}

void addExistingFile(t_project *x)
{
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    t_fourcc type = 0;
    if (open_dialog(name, &path, &type, nullptr, 0) != 0)
        return;
    addFile(x, name, path, -1, nullptr);
    scheduleUpdate(x);
}

// ---- drops ----

// The folder and file of a full path name; a folder gives an empty name.
bool splitDropped(const t_atom *a, short *folder, char *file)
{
    symbol *s = atom_getsym(a);
    // The length is checked because the file part is written into a buffer of MAX_PATH_CHARS; a
    // longer path counts as not droppable.
    if (!s || !s->name[0] || std::strlen(s->name) >= MAX_PATH_CHARS)
        return false;
    file[0] = 0;
    return path_frompathname(s->name, folder, file) == 0;
}

// Without lists a category takes any drag. With an accept list at least one role must match, and
// one match in the exclude list refuses the drag even if an accepted role matched too.
bool dragAccepted(t_projectcategory *c, t_object *drag)
{
    if (c->hasAccepts) {
        bool any = false;
        for (symbol *k : c->accepts)
            if (jdrag_matchdragrole(drag, k, 0)) {
                any = true;
                break;
            }
        if (!any)
            return false;
    }
    if (c->hasExcludes)
        for (symbol *k : c->excludes)
            if (jdrag_matchdragrole(drag, k, 0))
                return false;
    return true;
}

// The order of the category table decides: if two categories would take the drag, the earlier one
// gets it.
t_projectcategory *firstAccepting(t_object *drag)
{
    for (t_projectcategory *c : categories())
        if (dragAccepted(c, drag))
            return c;
    return nullptr;
}

// Must hold before any jdrag call is made on the object, since the messages receive it as a plain
// object. Symbols are interned, so comparing pointers compares names.
bool isDrag(t_object *drag) { return drag && object_classname(drag) == S("jdrag"); }

// ---- the messages ----

t_atom_long m_add(t_project *x, const char *filename, t_atom_long path)
{
    return filename && addFile(x, filename, short(path), -1, nullptr) ? 0 : -1;
}

t_atom_long m_addfolder(t_project *x, t_atom_long path) { return addFolder(x, short(path)); }

// Answers 1 when a new item was made, unlike "add", where success is 0. A patcher already in the
// project is neither marked nor opened.
t_atom_long m_addtoplevelpatcher(t_project *x, const char *filename, t_atom_long path)
{
    t_dataspec *item = nullptr;
    if (!filename || !addFile(x, filename, short(path), -1, &item) || !item)
        return 0;
    item->toplevel = 1;
    openDataspec(x, item);
    return 1;
}

void m_addexistingfile(t_project *x) { addExistingFile(x); }
void m_addnewfile(t_project *x) { addNewFile(x, nullptr); }

// Only explicit items can be removed by hand; an implicit one is listed because other items depend
// on it.
void deleteItem(t_project *x, t_dataspec *item)
{
    if (!item || !item->isexplicit)
        return;
    deleteDataspec(x, item, 0);
    scheduleUpdate(x);
}

void m_deleteitem(t_project *x, void *ref, t_atom_long index) { deleteItem(x, itemAt(x, ref, index)); }

t_atom_long m_getnumcategories(t_project *) { return t_atom_long(categories().size()); }

// The pointer handed out is the reference the view sends back in its later messages, where catOf
// checks it again.
void *m_getcategoryreference(t_project *, t_atom_long index)
{
    const auto &cats = categories();
    return index < 0 || size_t(index) >= cats.size() ? nullptr : cats[size_t(index)];
}

t_atom_long m_getnumitemsforcategory(t_project *x, void *ref)
{
    auto *list = listOf(x, catOf(ref));
    return list ? t_atom_long(list->size()) : 0;
}

// Each out pointer may be null. The strings belong to symbols and are not the caller's to free.
// The answer is 0 with or without an item, so a caller cannot tell a bad row from the result; the
// out values are then left untouched.
t_atom_long m_getitemincategory(t_project *x, void *ref, t_atom_long index, const char **name, const char **kind,
                                t_atom_long *flags)
{
    t_dataspec *item = itemAt(x, ref, index);
    if (!item)
        return 0;
    if (name)
        *name = item->name ? item->name->name : "";
    if (kind)
        *kind = item->kind ? item->kind->name : "";
    if (flags)
        *flags = (item->toplevel ? PROJECT_ITEM_TOPLEVEL : 0) | (item->isexplicit ? PROJECT_ITEM_EXPLICIT : 0) |
                 (item->local ? PROJECT_ITEM_LOCAL : 0) | (item->missing ? PROJECT_ITEM_MISSING : 0) |
                 (item->localchanged ? PROJECT_ITEM_LOCALCHANGED : 0) | (item->mark ? PROJECT_ITEM_MARK : 0);
    return 0;
}

t_atom_long m_getcategoryheadername(t_project *, void *ref, const char **name)
{
    t_projectcategory *c = catOf(ref);
    if (!c || !name)
        return 0;
    std::string h = c->name->name;
    // The cast to unsigned char is required: toupper is undefined for negative values, which a
    // plain char holding a non-ASCII byte can have.
    if (!h.empty())
        h[0] = char(std::toupper(static_cast<unsigned char>(h[0])));
    *name = S(h.c_str())->name;
    return 0;
}

t_atom_long m_getcategoryheadericon(t_project *, void *ref, const char **icon)
{
    if (catOf(ref) && icon)
        *icon = S("")->name;
    return 0;
}

// Registered for single clicks on rows, so the message is answered without doing anything; the
// work is done on selection and on double click.
void m_nothing2(t_project *, void *, t_atom_long) {}
void m_nothing1(t_project *, void *) {}

void m_categoryitemdoubleclicked(t_project *x, void *ref, t_atom_long index)
{
    if (t_dataspec *item = itemAt(x, ref, index))
        openDataspec(x, item);
}

// A null ref means that nothing is selected, and the details are emptied. A ref whose row no
// longer exists is ignored and leaves the details as they are.
void m_categoryitemselected(t_project *x, void *ref, t_atom_long index)
{
    t_dataspec *item = ref ? itemAt(x, ref, index) : nullptr;
    if (ref && !item)
        return;
    // Clears the marks that m_linkaction put on parents. While a selection is cached, between the
    // two regenerate messages, the marks stay, so that selection changes during a rebuild of the
    // view do not wipe them.
    if (!x->selectioncache)
        iterateSpecs(
            x,
            [](t_project *, t_dataspec *d, t_projectcategory *, void *) -> long {
                d->mark = 0;
                return 0;
            },
            nullptr);
    if (item)
        showItemDetails(x, item);
    else
        detailsBegin(x);
}

void m_headeritemselected(t_project *x, void *ref)
{
    t_projectcategory *c = catOf(ref);
    if (!c || !detailsBegin(x))
        return;
    object_method(x->detailsbox, S("prepend2"), escaped(x, c->name->name).c_str());
}

// One buffer for every project, valid until the next question.
std::string s_tooltip;

// The text handed out points into the shared string above, so the caller must copy it before
// asking again. An unknown category gives an empty text, whereas a bad row leaves the caller's
// pointer untouched.
t_atom_long m_getitempathname(t_project *x, void *ref, t_atom_long index, const char **text)
{
    s_tooltip.clear();
    if (!catOf(ref)) {
        if (text)
            *text = s_tooltip.c_str();
        return 0;
    }
    t_dataspec *item = itemAt(x, ref, index);
    if (!item || !text)
        return 0;
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    long local = item->local;
    // Items that are missing or live on a device have no path to show, so their bare name serves
    // and no search is made.
    if (item->missing || item->folder == PROJECT_DEVICEFOLDER) {
        s_tooltip = item->name->name;
    } else if (locateDataspec(x, item, name, &path, &local) == 0) {
        char full[MAX_PATH_CHARS] = "", conformed[MAX_PATH_CHARS] = "";
        // Both conversions must work for the full path to be shown; otherwise the located file
        // name is used.
        if (path_topathname(path, name, full) == 0 &&
            path_nameconform(full, conformed, KIV_PATH_STYLE_SLASH, KIV_PATH_TYPE_BOOT) == 0)
            s_tooltip = conformed;
        else
            s_tooltip = name;
    } else {
        char buf[MAX_PATH_CHARS + 64];
        snprintf_tr(buf, sizeof buf, "unable to locate %s", item->name->name);
        s_tooltip = buf;
    }
    *text = s_tooltip.c_str();
    return 0;
}

// All or nothing: one dropped entry that cannot be split, or whose kind the category refuses,
// turns the whole drop down. With ref null no kinds are checked and the answer depends on index
// alone.
t_atom_long m_candropfiles(t_project *, void *ref, t_atom_long index, t_atom_long count, t_atom *atoms)
{
    if (!ref)
        return index != 0 ? 1 : 0;
    t_projectcategory *c = catOf(ref);
    if (!c)
        return 0;
    for (t_atom_long i = 0; atoms && i < count; ++i) {
        short folder = 0;
        char file[MAX_PATH_CHARS];
        if (!splitDropped(atoms + i, &folder, file))
            return 0;
        symbol *kind = nullptr;
        // A dropped folder is tested as kind "folder" and an unrecognised file as "file", so a
        // category's lists can name these two like any other kind.
        if (!file[0])
            kind = S("folder");
        else if (filekind_getname(file, folder, &kind) != 0 || !kind)
            kind = S("file");
        const bool ok = (!c->hasAccepts || std::find(c->accepts.begin(), c->accepts.end(), kind) != c->accepts.end()) &&
                        !(c->hasExcludes && std::find(c->excludes.begin(), c->excludes.end(), kind) != c->excludes.end());
        if (!ok)
            return 0;
    }
    return 1;
}

// Unlike the question above, this skips entries it cannot use and goes on with the rest. The
// answer is 1 as soon as one entry brought in something new.
t_atom_long m_dropfiles(t_project *x, void *ref, t_atom_long index, t_atom_long count, t_atom *atoms)
{
    t_projectcategory *c = ref ? catOf(ref) : nullptr;
    if (ref && !c)
        return 0;
    const uint64_t serial = x->serial;
    bool any = false;
    // The project is checked again before each entry, since adding a file may run code that frees
    // it.
    for (t_atom_long i = 0; atoms && i < count && isLive(x, serial); ++i) {
        short folder = 0;
        char file[MAX_PATH_CHARS];
        if (!splitDropped(atoms + i, &folder, file))
            continue;
        if (!file[0]) {
            // The folder's files are appended; the answer counts only items.
            const size_t before = [&] {
                size_t n = 0;
                for (int k = 0; k < kProjectCategories; ++k)
                    n += x->categories[k].size();
                return n;
            }();
            if (addFolder(x, folder) == 0) {
                size_t after = 0;
                for (int k = 0; k < kProjectCategories; ++k)
                    after += x->categories[k].size();
                any = any || after > before;
            }
            continue;
        }
        // index matters only if a category was named; otherwise -1 appends. The list itself is
        // chosen by addFile from the file's kind.
        if (addFile(x, file, folder, c ? long(index) : -1, nullptr))
            any = true;
    }
    return any ? 1 : 0;
}

t_atom_long m_acceptsdrag(t_project *, void *ref, t_atom_long, t_object *drag)
{
    if (!isDrag(drag))
        return 0;
    t_projectcategory *c = ref ? catOf(ref) : firstAccepting(drag);
    return c && dragAccepted(c, drag) ? 1 : 0;
}

// Moves an item within the project's own view, or creates one from a drag that comes from
// elsewhere. An item of the same name in the target list is taken out first, so the name does not
// appear there twice. The answer is 1 once the drag names an item and a category takes it.
t_atom_long m_dragdrop(t_project *x, void *ref, t_atom_long index, t_object *drag)
{
    if (!isDrag(drag))
        return 0;
    t_object *source = jdrag_getobject(drag, 0);
    const char *text = jdrag_getitemstring(drag, 0, 0, 0);
    if (!text || !text[0])
        return 0;
    // Copied, because the string belongs to the drag and the name is needed again after other
    // objects have been called.
    const std::string name = text;
    long position = long(index);
    t_projectcategory *c = nullptr;
    if (ref) {
        c = catOf(ref);
    } else {
        c = firstAccepting(drag);
        position = -1;
    }
    auto *list = listOf(x, c);
    if (!list)
        return 0;
    // In the project's own view the taken item is itself reinserted and keeps its flags and
    // parents. From any other source a fresh item replaces it.
    const bool own = source && source == x->projectviewbox;
    t_dataspec *taken = nullptr;
    for (t_dataspec *d : *list)
        if (compareItemName(d, name.c_str())) {
            taken = d;
            break;
        }
    if (taken) {
        // A foreign drag will delete the taken item, so the cached selection must not keep
        // pointing at it. An own drag keeps the item alive, and the cache stays valid.
        if (x->selectioncache == taken && !own)
            x->selectioncache = nullptr;
        takeOut(x, *list, taken);
    }
    t_dataspec *item = own ? taken : nullptr;
    if (!item) {
        symbol *role = source ? object_attr_getsym(source, S("dragrole")) : nullptr;
        // A name no file can have makes no item.
        if (name.size() < MAX_FILENAME_CHARS)
            item = createDataspec(x, S(name.c_str()), role && role->name[0] ? role : nullptr, 1, 0,
                                  isPatchers(c) && list->empty() ? 1 : 0, 0);
        if (!item) {
            // Nothing replaces the item: it goes back where it was.
            if (taken)
                insertAt(x, *list, taken, position < 0 ? -1 : position);
            return 1;
        }
        if (taken)
            deleteDataspec(x, taken, 1); // out of the list: released and forgotten everywhere
    }
    // A foreign item goes behind the row it was dropped on: row 2 gives position 3. An own move
    // uses the index as given, counted after the removal: with a, b, c, d, moving d to 1 gives a,
    // d, b, c.
    if (position >= 0 && !own)
        ++position;
    insertAt(x, *list, item, position);
    return 1;
}

t_atom_long m_getdragdescription(t_project *x, void *ref, t_atom_long index, symbol **name, symbol **role)
{
    t_dataspec *item = itemAt(x, ref, index);
    if (!item)
        return 0;
    if (name)
        *name = item->name;
    if (role)
        *role = item->kind;
    return 1;
}

// The entries are answered by position in m_contextualmenuresult, so each menu must keep the same
// order, with 0 open, 1 reveal, 2 the separator, 3 remove or include, 4 open on load, 5 and 6 the
// versions and 7 dependencies. The shorter menus are cut at the end for that reason.
t_atom_long m_getcontextualmenu(t_project *x, void *ref, t_atom_long index, t_atom_long *count, symbol ***entries)
{
    t_dataspec *item = itemAt(x, ref, index);
    if (!item || !entries)
        return 0;
    std::vector<const char *> e;
    if (item->folder == PROJECT_DEVICEFOLDER && x->devicepatcher) {
        e = {"Open"};
    } else if (hasFolder(x) && !item->missing && item->folder != PROJECT_DEVICEFOLDER) {
        const char *e4 = "(Open on Project Load";
        // Opening on load can be switched only for explicit patchers; for anything else the entry
        // is shown but disabled.
        if (item->isexplicit && specIsPatcher(item))
            e4 = item->toplevel ? "Don't Open on Project Load" : "Open on Project Load";
        const char *e5 = nullptr, *e6 = nullptr;
        versionEntries(x, item, e5, e6);
        e = {"Open",
             "Reveal in Finder",
             "-",
             item->isexplicit ? "Remove From Project" : "Include in Project",
             e4,
             e5,
             e6,
             specIsPatcher(item) ? "Update Dependencies" : "(Update Dependencies"};
    } else {
        // Without a project folder, or with the file missing, removal is the one thing left to
        // choose. The disabled entries stay in front of it so that it keeps position 3.
        e = {"(Open", "(Reveal in Finder", "-", "Remove From Project"};
    }
    *entries = newMenu(e, count);
    return 0;
}

void m_contextualmenuresult(t_project *x, void *ref, t_atom_long index, t_atom_long choice)
{
    t_dataspec *item = itemAt(x, ref, index);
    if (!item)
        return;
    switch (choice) {
    case 0:
        openDataspec(x, item);
        break;
    case 1:
        reveal(x, item);
        break;
    case 3:
        // The view lets go of its selection before the item may be deleted. The item pointer was
        // fetched above, so losing the selection does not affect it.
        if (x->projectviewbox)
            object_method(x->projectviewbox, S("deselect"));
        if (item->isexplicit) {
            deleteDataspec(x, item, 0);
        } else {
            // Including an implicit item makes it explicit in place, without creating a second
            // one, and then brings in what it depends on.
            item->isexplicit = 1;
            project_add_dependencies_forspec(x, item);
        }
        scheduleUpdate(x);
        break;
    case 4:
        item->toplevel = item->toplevel ? 0 : 1;
        scheduleUpdate(x);
        break;
    case 5:
        useOtherVersion(x, item);
        break;
    case 6:
        makeLocalVersion(x, item);
        break;
    case 7:
        updateDependencies(x, item);
        break;
    default:
        break;
    }
}

t_atom_long m_getheadercontextualmenu(t_project *, void *ref, t_atom_long *count, symbol ***entries)
{
    if (!catOf(ref) || !entries)
        return 0;
    *entries = newMenu({"Add Existing File...", "Add New File..."}, count);
    return 0;
}

// Choice 0 and 1 follow the order of the two entries in m_getheadercontextualmenu. The category
// reaches only the new file, where it sets the folder the dialog starts in.
void m_headercontextualmenuresult(t_project *x, void *ref, t_atom_long choice)
{
    t_projectcategory *c = catOf(ref);
    if (!c)
        return;
    if (choice == 0)
        addExistingFile(x);
    else if (choice == 1)
        addNewFile(x, c);
}

// Remembers the item and not its row, because rows may shift while the view is rebuilt. Code that
// deletes an item in the meantime must clear the pointer, as m_dragdrop does.
void m_regenerate_cacheselection(t_project *x, void *ref, t_atom_long index)
{
    x->selectioncache = itemAt(x, ref, index);
}

void m_regenerate_restoreselection(t_project *x)
{
    t_dataspec *item = x->selectioncache;
    // Cleared before anything else, so the cache serves a single rebuild and selections made from
    // here on clear the marks again.
    x->selectioncache = nullptr;
    if (!item)
        return;
    // The kind is read from the cached item, so it must still be alive here; the search below only
    // settles which row it has now. An item cached at row 2 with two others inserted above it is
    // restored at row 4.
    t_projectcategory *c = categoryForKind(item->kind);
    auto *list = listOf(x, c);
    if (!list)
        return;
    auto it = std::find(list->begin(), list->end(), item);
    if (it != list->end() && x->projectviewbox)
        object_method(x->projectviewbox, S("restoreselection"), c,
                      reinterpret_cast<void *>(static_cast<t_ptr_int>(it - list->begin())));
}

// Answers the "show parent(s)" link of the details text. The parents of the selected item are
// marked, the view learns of it through the mark flag in m_getitemincategory, and the next
// ordinary selection clears the marks.
void m_linkaction(t_project *x, t_atom_long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM || atom_getsym(av) != S("showparents") || !x->projectviewbox)
        return;
    void *ref = nullptr;
    t_atom_long index = -1;
    object_method(x->projectviewbox, S("getselection"), &ref, &index);
    t_dataspec *item = itemAt(x, ref, index);
    if (!item || !item->parents)
        return;
    for (t_dataspec *p : *item->parents)
        p->mark = 1;
    scheduleUpdate(x);
}

} // namespace

namespace kiv::project {

// The folder decides the way: a positive number is refused, 0 makes an item from the name alone
// and leaves the kind open, and a negative number requires the file to exist there and takes its
// kind from it.
t_dataspec *createDataspecForfile(t_project *x, symbol *name, short path, long isexplicit, long local, long toplevel,
                                  short folder)
{
    if (path > 0 || !name)
        return nullptr;
    if (path == 0)
        return createDataspec(x, name, nullptr, isexplicit, local, toplevel, folder);
    if (!path_exists(path, name->name))
        return nullptr;
    symbol *kind = nullptr;
    if (filekind_getname(name->name, path, &kind) != 0 || !kind)
        kind = S("file");
    return initDataspec(x, name, kind, isexplicit, local, toplevel, folder);
}

// Adds one file as an explicit item to the list its kind belongs to. The answer is 1 only when a
// new item was entered; for a refused, failed or already listed file it is 0 and outitem is null.
long addFile(t_project *x, const char *filename, short path, long index, t_dataspec **outitem)
{
    if (outitem)
        *outitem = nullptr;
    if (path > 0 || !filename || !filename[0] || std::strlen(filename) >= MAX_FILENAME_CHARS)
        return 0;
    symbol *kind = nullptr;
    if (filekind_getname(filename, path, &kind) != 0 || !kind)
        kind = S("file");
    t_projectcategory *cat = categoryForKind(kind);
    auto *list = listOf(x, cat);
    if (!list)
        return 0;
    if (cat->name == S("externals")) {
        // Externals that carry either property are turned down with a warning before the project
        // is changed.
        if (classfilename_getproperty(S(filename), S("ov9factoryexternal")) == S("yes")) {
            kiv_warn("%s: cannot add OV9 factory externals to projects", filename);
            return 0;
        }
        if (classfilename_getproperty(S(filename), S("ov9excludefromcollectives")) == S("yes")) {
            kiv_warn("%s: cannot add external to project since it has ov9excludefromcollectives property", filename);
            return 0;
        }
    }
    // A name may be listed once. An item that is present stays and at most becomes explicit, while
    // one marked missing is deleted so that the file now at hand can take its place.
    if (t_dataspec *old = nullptr; itemnameIsUnique(x, filename, &old) == 0 && old) {
        if (!old->missing) {
            if (!old->isexplicit) {
                old->isexplicit = 1;
                scheduleUpdate(x);
            }
            return 0;
        }
        deleteDataspec(x, old, 1);
    }
    long local = 0;
    short folder = 0, where = path;
    // With autolocalize the item must refer to a file inside the project folder. One of that name
    // already there is used as it is; otherwise the given file is copied in, and if that fails
    // nothing is added.
    if (hasFolder(x) && x->autolocalize) {
        short inside = inProjectFolder(x, filename);
        if (!inside) {
            short copied = 0;
            project_copylocalfile(x, cat, filename, path, &copied);
            inside = copied;
        }
        if (!inside)
            return 0; // not in the project and not copied into it
        local = 1;
        where = inside;
    } else if (globalFolderOf(filename) != path) {
        local = 1;
        char buf[MAX_PATH_CHARS];
        std::snprintf(buf, sizeof buf, "%s", filename);
        short found = 0;
        folder = resolveInProjectFolders(x, buf, &found) == 0 && found == path ? 0 : path;
    }
    // Has to be worked out before the insertion below, while the list can still be empty: the
    // first patcher of a project opens on load.
    const long toplevel = isPatchers(cat) && list->empty() ? 1 : 0;
    t_dataspec *item = createDataspecForfile(x, S(filename), where, 1, local, toplevel, folder);
    if (!item)
        return 0;
    // Goes behind the given row: index 0 gives position 1, and a negative index appends.
    insertAt(x, *list, item, index < 0 ? -1 : index + 1);
    ItemLocation loc(x, item);
    // Sent once the item is in its list, so observers that query the project find it there.
    object_notify(x, S("add"), &loc.rec);
    project_add_dependencies_forspec(x, item);
    if (outitem)
        *outitem = item;
    scheduleUpdate(x);
    return 1;
}

// Adds the files of a folder and its subfolders. The answer is 0 if the top folder could be
// opened, even if no file was added, and -1 if not; a subfolder that cannot be opened is passed
// over.
long addFolder(t_project *x, short path)
{
    struct Walk {
        t_project *x;
        // Folders already entered. The top folder is put in before the walk, so a path that leads
        // back to it is not walked twice.
        std::unordered_set<short> seen;
        bool fromFirst = true;
        bool run(short folder, int depth)
        {
            t_pathfolder *f = path_openfolder(folder);
            if (!f)
                return false;
            // The entries are read in full and the folder closed before any is handled. addFile
            // may copy files into folders, which must not disturb a listing in progress, and the
            // recursion then holds no handles open on the way down.
            std::vector<std::pair<std::string, bool>> entries;
            char name[MAX_PATH_CHARS];
            t_fourcc type = 0;
            while (path_foldernextfile(f, &type, name, 0))
                entries.emplace_back(name, type == kFolderType);
            path_closefolder(f);
            t_fsref ref;
            const bool haveRef = path_tofsref(folder, "", &ref) == 0;
            for (const auto &[n, isFolder] : entries) {
                if (!isFolder) {
                    addFile(x, n.c_str(), folder, -1, nullptr);
                    continue;
                }
                // Links are not followed: a link to a folder never loops.
                std::error_code ec;
                // Without a file reference the link test cannot be made, so subfolders are then
                // skipped. The top folder has depth 0; at depth 64 files are still added but no
                // further subfolder is entered.
                if (!haveRef || fs::is_symlink(fs::path(ref.path) / n, ec) || depth >= kMaxFolderDepth)
                    continue;
                short sub = 0;
                if (path_getpath(folder, n.c_str(), &sub) == 0 && sub && seen.insert(sub).second)
                    run(sub, depth + 1);
            }
            return true;
        }
    } walk{x, {}};
    walk.seen.insert(path);
    return walk.run(path, 0) ? 0 : -1;
}

// Binds the functions above to the message names used by the view, the menus and the details box.
// A_CANT marks messages whose arguments are passed as raw C values without type checks, so a
// changed signature must be matched by every sender. The two without it take no arguments.
void addCategoryMethods(t_class *c)
{
    auto M = [](auto f) { return as_method(f); };
    class_addmethod(c, M(m_add), "add", A_CANT, 0);
    class_addmethod(c, M(m_addfolder), "addfolder", A_CANT, 0);
    class_addmethod(c, M(m_addtoplevelpatcher), "addtoplevelpatcher", A_CANT, 0);
    class_addmethod(c, M(m_addexistingfile), "addexistingfile", 0);
    class_addmethod(c, M(m_addnewfile), "addnewfile", 0);
    class_addmethod(c, M(m_deleteitem), "deleteitem", A_CANT, 0);
    class_addmethod(c, M(m_getnumcategories), "getnumcategories", A_CANT, 0);
    class_addmethod(c, M(m_getcategoryreference), "getcategoryreference", A_CANT, 0);
    class_addmethod(c, M(m_getnumitemsforcategory), "getnumitemsforcategory", A_CANT, 0);
    class_addmethod(c, M(m_getitemincategory), "getitemincategory", A_CANT, 0);
    class_addmethod(c, M(m_getcategoryheadername), "getcategoryheadername", A_CANT, 0);
    class_addmethod(c, M(m_getcategoryheadericon), "getcategoryheadericon", A_CANT, 0);
    class_addmethod(c, M(m_nothing2), "categoryitemclicked", A_CANT, 0);
    class_addmethod(c, M(m_categoryitemdoubleclicked), "categoryitemdoubleclicked", A_CANT, 0);
    class_addmethod(c, M(m_categoryitemselected), "categoryitemselected", A_CANT, 0);
    class_addmethod(c, M(m_nothing1), "headeritemclicked", A_CANT, 0);
    class_addmethod(c, M(m_headeritemselected), "headeritemselected", A_CANT, 0);
    class_addmethod(c, M(m_getitempathname), "getitempathname", A_CANT, 0);
    class_addmethod(c, M(m_candropfiles), "candropfiles", A_CANT, 0);
    class_addmethod(c, M(m_dropfiles), "dropfiles", A_CANT, 0);
    class_addmethod(c, M(m_acceptsdrag), "acceptsdrag", A_CANT, 0);
    class_addmethod(c, M(m_dragdrop), "dragdrop", A_CANT, 0);
    class_addmethod(c, M(m_getdragdescription), "getdragdescription", A_CANT, 0);
    class_addmethod(c, M(m_getcontextualmenu), "getcontextualmenu", A_CANT, 0);
    class_addmethod(c, M(m_contextualmenuresult), "contextualmenuresult", A_CANT, 0);
    class_addmethod(c, M(m_getheadercontextualmenu), "getheadercontextualmenu", A_CANT, 0);
    class_addmethod(c, M(m_headercontextualmenuresult), "headercontextualmenuresult", A_CANT, 0);
    class_addmethod(c, M(m_regenerate_cacheselection), "regenerate_cacheselection", A_CANT, 0);
    class_addmethod(c, M(m_regenerate_restoreselection), "regenerate_restoreselection", A_CANT, 0);
    class_addmethod(c, M(m_linkaction), "linkaction", A_CANT, 0);
}

} // namespace kiv::project
