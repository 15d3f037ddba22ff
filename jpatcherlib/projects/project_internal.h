// The project's records, shared by its units and its tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kiv/datetime.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathcache.h"
#include "kiv/project.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

constexpr int kProjectCategories = 6;

struct _projectcategory {
    symbol *name = nullptr;
    bool hasAccepts = false, hasExcludes = false;
    std::vector<symbol *> accepts, excludes;
};

struct _dataspec {
    symbol *name = nullptr;
    symbol *kind = nullptr;
    long toplevel = 0, isexplicit = 0, local = 0, missing = 0, localchanged = 0;
    std::vector<t_dataspec *> *parents = nullptr; // dropped when it becomes empty
    t_object *openpatcher = nullptr;
    long consolidatemark = 0, needsdepupdate = 0, mark = 0;
    t_object *watcher = nullptr;
    short folder = 0;
    t_object *deviceobject = nullptr;
    bool pendingopen = false; // opened by the deferred pass after a read
};

struct t_pathslot {
    t_project *owner = nullptr;
    symbol *path = nullptr;
    short pathid = 0;
    char recursive = 0, enabled = 0, self = 0;
    symbol *label = nullptr;
};

struct _project {
    t_object ob;
    symbol *name;
    short folder;
    t_datetime creationdate, modificationdate;
    std::vector<t_pathslot *> *searchpath;
    t_pathcache_fast *fastpathcache;
    char searchpathdirty;
    t_object *projectviewbox;
    std::vector<t_dataspec *> *categories; // kProjectCategories lists
    t_object *window;
    char autoorganize, hideprojectwindow, showdependencies, autolocalize;
    t_int64 opencount;
    t_object *folderwatchers[6];
    char noautoopen;
    t_object *searchpathwindow;
    double viewrect[4];
    t_object *detailsbox, *detailspanel;
    char detailsvisible;
    t_dataspec *selectioncache;
    t_qelem *updateqelem;
    t_object *devicepatcher;
    // Lookups come from any thread: they hold `lock` shared; the main
    // thread's edits of the item lists, slots and cache hold it alone. The
    // cache changes its entries while it answers, so it has its own lock.
    std::shared_mutex *lock;
    std::mutex *cachelock;
    uint64_t serial; // tells a project from a later one at the same address
};

namespace kiv::project {

inline symbol *S(const char *s) { return gensym(s); }

// The category table (empty before project_init).
const std::vector<t_projectcategory *> &categories();
int categoryIndex(const t_projectcategory *c);
t_projectcategory *categoryForKind(symbol *kind);

// True while the project exists (deferred work checks it).
bool isLive(t_project *x, uint64_t serial);

// Item operations.
bool compareItemName(const t_dataspec *item, const char *name);
long itemnameIsUnique(t_project *x, const char *name, t_dataspec **out);
bool specIsPatcher(const t_dataspec *item);
t_dataspec *initDataspec(t_project *x, symbol *name, symbol *kind, long isexplicit, long local, long toplevel,
                         short folder);
t_dataspec *createDataspec(t_project *x, symbol *name, symbol *kind, long isexplicit, long local, long toplevel,
                           short folder);
// 0 found. filename holds MAX_PATH_CHARS bytes. Changes only what the
// lookup learnt of the item's folder.
long locateDataspec(t_project *x, t_dataspec *item, char *filename, short *path, long *local);

// Where an item is, for observers: its found name and folder, else its name
// and 0; the name stays valid while the record lives.
struct ItemLocation {
    char name[MAX_PATH_CHARS] = "";
    t_projectitemlocation rec{};
    ItemLocation(t_project *x, t_dataspec *item);
};
long addDataspec(t_project *x, t_dataspec *item);
void freeDataspec(t_project *x, t_dataspec *item);
void deleteDataspec(t_project *x, t_dataspec *item, long force);
long openDataspec(t_project *x, t_dataspec *item);
void updateDataspecs(t_project *x);
void clearItems(t_project *x);
// fn answers 0 go on, 1 take the item out and release it, 2 stop.
using IterateFn = long (*)(t_project *, t_dataspec *, t_projectcategory *, void *);
long iterateSpecs(t_project *x, IterateFn fn, void *data);
// Opens the items marked for opening after a read.
void openPending(t_project *x);
void scheduleUpdate(t_project *x);
// Releases what the project's search path holds.
void freeSearchpath(t_project *x);

// Search path edits by message.
long removeSearchpath(t_project *x, long index);
void reorderSearchpath(t_project *x, long from, long to);
void setSlotFlag(t_project *x, long index, long flag, bool recursive);
void listSearchpath(t_project *x);
long fileWantsGlobal(t_project *x, symbol *name);
void setFileWantsGlobal(t_project *x, symbol *name, long flag);
// The window protocol (slot numbers from 1).
void addSlotMethods(t_class *c);

// The commands of the file unit.
void addFileMethods(t_class *c);
// Reading the project file at creation.
void initload(t_project *x);
// The open-actions file: evaluated only where it is safe (see the unit).
void openactionsSchedule(t_project *x);
// Held while a project that was just unpacked is loaded: its open actions
// are not run.
struct LoadingUnpacked {
    LoadingUnpacked();
    ~LoadingUnpacked();
    LoadingUnpacked(const LoadingUnpacked &) = delete;
    LoadingUnpacked &operator=(const LoadingUnpacked &) = delete;
};

// A device snapshot into folder/archive: freezes the device under a dated
// name and posts the failure. 0, or -1.
long deviceSnapshot(t_project *x, short folder, const char *archive);

// Folders of the project folder with fixed roles.
constexpr const char *kConsolidateTemp = "_ConsolidateTemp";
constexpr const char *kDeletedItems = "_DeletedItems";
// The longest name organizing, consolidating or unpacking handles; a longer
// one is an error, never cut.
constexpr size_t kNameMax = 2048;

// Organizing and consolidation commands; snapshots and unpacking.
void addOrganizeMethods(t_class *c);
void addArchiveMethods(t_class *c);

// Owned by the watching unit: starts the six category-folder watchers, and
// watches an item's file in a folder.
void watchFolders(t_project *x);
void watchItem(t_project *x, t_dataspec *item, short folder);

} // namespace kiv::project

namespace kiv::project {
// The watching unit's messages, and the file collector class it registers.
void addWatchMethods(t_class *c);
} // namespace kiv::project

// ---- watching and dependencies ----

// The six folder watchers: made and started while autoorganize is on and
// the folder exists; stopped (kept); freed.
void project_filewatchers_start(t_project *x);
void project_filewatchers_stop(t_project *x);
void project_filewatchers_free(t_project *x);
// Locates the item and watches its file; path 0 locates first.
void project_watch_dataspec(t_project *x, t_dataspec *item);
void project_watch_dataspec_forfile(t_project *x, t_dataspec *item, short path);
// The files a patcher item's dependency cache names become implicit items.
void project_add_dependencies_forspec(t_project *x, t_dataspec *item);
// Re-reads one item's dependencies and drops items nothing needs any more.
void project_update_dependencies_forspec(t_project *x, t_dataspec *item);
t_atom_long project_showdependencies_attr_set(t_project *x, void *attr, long ac, t_atom *av);
// The category's folder in the project folder, made when missing; 0 when
// the project has no folder.
short project_getpathforcategory(t_project *x, t_projectcategory *category);
// Copy or move a plain-named file into its category folder: 0 done (out,
// when given, the folder), else -1 with out 0.
long project_copylocalfile(t_project *x, t_projectcategory *category, const char *name, short from, short *out);
long project_movelocalfile(t_project *x, t_projectcategory *category, const char *name, short from, short *out);

// ---- item editing and the projectview client queries ----

namespace kiv::project {

// Adds one file: 1 when a new item was made (given in outitem when asked).
// index < 0 appends, else the item goes right after index.
long addFile(t_project *x, const char *filename, short path, long index, t_dataspec **outitem);
// Adds every file of a folder and its subfolders: 0, or -1 when it cannot
// be opened.
long addFolder(t_project *x, short path);
// An item for a file the caller found: path 0 looks it up; another folder
// must hold the file; a file inside a collective gives none.
t_dataspec *createDataspecForfile(t_project *x, symbol *name, short path, long isexplicit, long local,
                                  long toplevel, short folder);
// The messages and commands of the unit.
void addCategoryMethods(t_class *c);

} // namespace kiv::project

namespace kiv::project {
// A file by exact name in the project's own folders (its cache): 0 found.
short resolveInProjectFolders(t_project *x, const char *name, short *outpath);
// A file written into the project's folders since the cache listed them,
// before their watchers report it: the first folder holding it on disk is
// listed again. True when one was. Main thread.
bool relistFolderHolding(t_project *x, const char *name);
} // namespace kiv::project

namespace kiv::projectview {

// The view box's "model" holds an address as an integer, so a patcher file
// or a message could name any memory: the box sends only to objects that
// made themselves known as clients and have not gone since.
void trustClient(t_object *client);
void forgetClient(t_object *client);
bool isClient(const void *client);

} // namespace kiv::projectview
