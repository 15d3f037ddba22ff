// Shared state of the file database's parts (lifecycle and folders in
// pathcache_db.cpp, documents, metadata and searches in pathcache_docs.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/files/sqlitedb_internal.h"
#include "kiv/pathcache_db.h"
#include "kiv/qelem.h"

namespace kiv::pathcache {

using kiv::sqlitedb::Rows;
using kiv::sqlitedb::Value;

struct Role {
    int64_t id = 0;
    int64_t showSuffix = 1;
};

struct MetaRecord {
    int64_t marker = PATHCACHE_METADATA_MARKER;
    std::string name;
    std::optional<std::string> rolename; // unset when the role came as an id
    int64_t roleid = 0;
    std::string cls, data;
};

struct Virtual {
    std::string kind, name;
    std::optional<std::string> file;
};

struct State {
    std::atomic<object *> db{nullptr};
    std::atomic<bool> freeing{false}, initialised{false}, initialBuild{false}, ready{false}, launched{false};
    std::atomic<bool> kill{false}, inUpdate{false}, updateRunning{false}, addRunning{false};
    // Start-up asked for the database; it is made after the first tick, or
    // when something needs it first.
    std::atomic<bool> pending{false};
    std::atomic<long> log{0};
    bool firstLaunchDone = false, browserOpened = false;

    std::mutex lock; // the tables and queues below
    std::map<std::string, Role> roles;
    std::vector<std::pair<std::string, long>> roleDefs;
    std::deque<Virtual> virtuals;
    std::vector<MetaRecord> metaQueue;
    std::map<std::string, std::map<std::string, std::string>> filters;
    std::vector<short> addedFolders;
    std::map<std::pair<std::string, std::string>, int64_t> typeIds;
    // Each folder row's lowest and highest file row id: its files are found
    // by row id range instead of a scan of the whole files table.
    std::map<int64_t, std::pair<int64_t, int64_t>> ranges;
    // Between the start of an update and its finalisation: the folder rows
    // whose files this update has settled (confirmed unchanged or listed).
    // Folder rows by full path name, so a folder is found by its row id
    // instead of a scan of the paths table (checked against the name).
    std::map<std::string, int64_t> folderRows;
    // Folder rows none of whose files can be unconfirmed (0): every pass of
    // this process leaves its folder so; rows from an earlier process may not.
    std::set<int64_t> confirmedFolders;
    bool updateOpen = false;
    std::set<int64_t> settled;

    std::thread update, addFolder;
    t_qelem *addQ = nullptr, *bindQ = nullptr, *browserQ = nullptr;
    std::string filePath; // the database file (native)
};

State &state();

// Makes the database start-up put off, on the main thread; true when it
// was pending.
bool startPending();

// True when statements may be sent: a database object and not freeing.
inline bool live() { return state().db.load() && !state().freeing.load(); }

// pathcache_datetostring's text, with the zone's offset cached per quarter hour.
std::string dateText(t_ptr_uint seconds);

// One statement with bound values; failures go to the system log. 0 success.
long sql(std::string_view text, const std::vector<Value> &values = {}, Rows *rows = nullptr,
         int64_t *rowid = nullptr);
// An update starts: no file row is confirmed yet. Rows are marked
// unconfirmed (0) per folder, only when a folder is listed again, so an
// unchanged folder rewrites none of its rows.
void beginUpdate();
// At finalisation: files of folders the update did not settle, and any
// row still unconfirmed, are missing (-1); the update ends.
void settleUpdate();
void transactionStart();
void transactionEnd();
void flush();

// The role of a name from the role map; found or not.
bool roleOf(const std::string &name, Role &out);

// A LIKE pattern matching text literally (escape character '#').
std::string likeLiteral(const std::string &text);

// Stops and joins the harvest threads (release and tests).
void joinThreads();

// Tests: opens the database in that file and makes its schema, with no
// update thread; pathcache_free closes it.
bool openForTest(const std::string &file);

// Tests: waits until no harvest thread runs (at most ms); true when idle.
bool waitIdle(int ms);

} // namespace kiv::pathcache
