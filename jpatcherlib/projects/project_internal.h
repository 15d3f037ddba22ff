// The project's records, shared by its units and its tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kiv/datetime.h"
#include "kiv/obj.h"
#include "kiv/pathcache.h"
#include "kiv/project.h"
#include "kiv/qelem.h"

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

} // namespace kiv::project

namespace kiv::projectview {

// The view box's "model" holds an address as an integer, so a patcher file
// or a message could name any memory: the box sends only to objects that
// made themselves known as clients and have not gone since.
void trustClient(t_object *client);
void forgetClient(t_object *client);
bool isClient(const void *client);

} // namespace kiv::projectview
