// The file database: its file, schema and lifecycle, roles and types, and
// the harvest of folders and files by the update and add-folder threads.
// Every value reaches SQLite as a bound parameter; the schema texts are kept
// exactly as the database files written by earlier editions hold them.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/files/filekind_internal.h"
#include "core/files/fileops_internal.h"
#include "core/files/pathcache_db_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/datetime.h"
#include "kiv/db.h"
#include "kiv/fileformat.h"
#include "kiv/filekind.h"
#include "kiv/fileops.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/prefsfolder.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "core/kernel/posting_internal.h"

namespace kiv::pathcache {

namespace {

// Run before the first table is created, as SQLite fixes the encoding once a database has content.
// With the journal and synchronous writes off, an interrupted write can damage the file, which is
// why pathcache_create_schema checks its integrity first.
const char *const kSettings[] = {"PRAGMA encoding = 'UTF-8'", "PRAGMA synchronous = OFF",
                                 "PRAGMA journal_mode = OFF", "PRAGMA page_size = 65536",
                                 "PRAGMA cache_size = 8000"};

// Kept apart from kTables because the schema version in it has to be read before the other tables
// are touched.
const char kEnvironmentTable[] =
    "CREATE TABLE IF NOT EXISTS environment (\t\t\t\t\tid\t\t\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tkey\t\t\t\t\t"
    "VARCHAR(256),\t\t\t\t\tvalue\t\t\t\tTEXT\t\t\t\t\t)";
// Columns ending in _id_ext hold the row number of another table; the schema declares no foreign
// keys, so the code alone keeps them matched. In files, validity is 1 for a file that was seen, 0
// for one waiting to be confirmed and -1 for a missing one.
const char *const kTables[] = {
    "CREATE TABLE IF NOT EXISTS paths (\t\t\t\t\tpath_id\t\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tpathname\t\t\t"
    "VARCHAR(256),\t\t\t\t\tfullpath\t\t\tVARCHAR(512),\t\t\t\t\tdate_modified\t\tVARCHAR(256),\t\t\t\t\tsignature\t"
    "\t\tVARCHAR(256)\t\t\t\t\t)",
    "CREATE TABLE IF NOT EXISTS files (\t\t\t\t\tfile_id\t\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tpath_id_ext\t\t"
    "\tINTEGER,\t\t\t\t\ttype_id_ext\t\t\tINTEGER,\t\t\t\t\tfilename\t\t\tVARCHAR(256),\t\t\t\t\tdate_created\t\t"
    "VARCHAR(256), \t\t\t\t\tdate_modified\t\tVARCHAR(256),\t\t\t\t\tsize\t\t\t\tINTEGER,\t\t\t\t\tvalidity\t\t\t"
    "INTEGER\t\t\t\t\t)",
    "CREATE TABLE IF NOT EXISTS objects (\t\t\t\t\tobject_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tfile_id_ext"
    "\t\t\tINTEGER,\t\t\t\t\tname\t\t\t\tVARCHAR(256),\t\t\t\t\trole_id_ext\t\t\tINTEGER,\t\t\t\t\ttyped_usage_count\t"
    "INTEGER,\t\t\t\t\tflags\t\t\t\tINTEGER,\t\t\t\t\ttags\t\t\t\tTEXT,\t\t\t\t\tdescription\t\t\tTEXT\t\t\t\t\t)",
    "CREATE TABLE IF NOT EXISTS metadata (\t\t\t\t\tmetadata_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\t"
    "object_id_ext\t\tINTEGER,\t\t\t\t\tclass\t\t\t\tVARCHAR(256),\t\t\t\t\tdata\t\t\t\tTEXT,\t\t\t\t\tobject_name\t\t\t"
    "VARCHAR(256),\t\t\t\t\tobject_role_id_ext\tINTEGER\t\t\t\t\t)",
    "CREATE TABLE IF NOT EXISTS types (\t\t\t\t\ttype_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tfcc\t\t\t\tCHAR(4)"
    ",\t\t\t\t\tsuffix\t\t\tVARCHAR(64),\t\t\t\t\tdescription\t\tVARCHAR(256))",
    "CREATE TABLE IF NOT EXISTS roles (\t\t\t\t\trole_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\trolename\t\t"
    "VARCHAR(256),\t\t\t\t\tshow_suffix\t\tINTEGER)",
    "CREATE TABLE IF NOT EXISTS docs (\t\t\t\t\tdoc_id\t\t\tINTEGER PRIMARY KEY NOT NULL,\t\t\t\t\tobject_id_ext\tINTEGER"
    ",\t\t\t\t\tdoc_title\t\tVARCHAR(256),\t\t\t\t\tdoc_type\t\tVARCHAR(256),\t\t\t\t\tdoc_content\t\tINTEGER)",
};

symbol *S(const char *s) { return gensym(s); }

// Gives an empty string when the folder has no path name; pathcache_addfolder_do takes that as a
// reason to refuse the folder.
std::string topathname(short path)
{
    char out[MAX_PATH_CHARS] = "";
    if (path_topathname(path, "", out) != 0)
        return std::string();
    return out;
}

// The name after the last '/' (a trailing one ignored).
std::string lastComponent(std::string p)
{
    // The size test keeps a lone "/" from being emptied.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // A ':' separates as well: "disk:/a/b/" gives "b", and "disk:" gives an empty name.
    auto slash = p.find_last_of("/:");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "<null>" when the cache has none.
std::string signatureOf(short path)
{
    char *sig = nullptr;
    // The same word pathcache_addfolder_do uses for an absent signature, so the two compare as
    // equal.
    std::string out = "<null>";
    if (path_getfoldersignature(path, &sig) == 0 && sig)
        out = sig;
    if (sig)
        sysmem_freeptr(sig);
    return out;
}

// Copies out the lowest and highest file_id of a folder's rows. Rows of other folders can lie
// between the two, so a statement that uses the range must test path_id_ext as well; the range
// only narrows what SQLite has to read.
bool rangeOf(int64_t folderRow, std::pair<int64_t, int64_t> &r)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.ranges.find(folderRow);
    if (it == s.ranges.end())
        return false;
    r = it->second;
    return true;
}

void setRange(int64_t folderRow, int64_t lo, int64_t hi)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // A lower bound above the upper one means the folder has no rows, so its entry is removed.
    if (lo > hi)
        s.ranges.erase(folderRow);
    else
        s.ranges[folderRow] = {lo, hi};
}

// Every folder's range in one pass over the files table (a new process).
void loadRanges()
{
    State &s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Ranges already known to this process are kept up by setRange and are not read again.
        if (!s.ranges.empty())
            return;
    }
    Rows r;
    // Runs without the lock, which is taken again only to store the result. A folder 3 with rows
    // 10, 11 and 40 gets the range {10, 40}.
    sql("SELECT path_id_ext, min(file_id), max(file_id) FROM files GROUP BY path_id_ext", {}, &r);
    std::lock_guard<std::mutex> g(s.lock);
    for (size_t i = 0; i < r.rows.size(); ++i)
        s.ranges[r.integer(i, 0)] = {r.integer(i, 1), r.integer(i, 2)};
}

void updateBody();
void addFolderBody(std::vector<short> folders);

void addQfn(void *)
{
    State &s = state();
    if (!live())
        return;
    // One harvest runs at a time. While either thread is busy the queue element is set again, and
    // the waiting folders stay in addedFolders.
    if (s.updateRunning.load() || s.addRunning.load()) {
        qelem_set(s.addQ);
        return;
    }
    std::vector<short> taken;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // The swap takes the whole batch at once; folders added from here on wait for the next
        // run.
        taken.swap(s.addedFolders);
    }
    if (taken.empty())
        return;
    // A thread that has finished still counts as joinable, and assigning to a joinable std::thread
    // ends the process.
    if (s.addFolder.joinable())
        s.addFolder.join();
    // Set before the thread exists, because the thread clears it as its last step; set afterwards,
    // it could overwrite that and stay true.
    s.addRunning = true;
    try {
        s.addFolder = std::thread(addFolderBody, std::move(taken));
    } catch (...) {
        // No thread means nobody else would clear the flag, and later runs would only keep setting
        // the queue element again.
        s.addRunning = false;
    }
}

void bindQfn(void *) { pathcache_object_addvirtual_qfn(); }

void browserQfn(void *)
{
    if (symbol *k = S("kiv"); k->thing)
        object_method(k->thing, S("newfilebrowser"));
}

// Creates only the elements that are absent, so it can be called again after pathcache_free has
// freed them and set them to null.
void makeQueueElements()
{
    State &s = state();
    if (!s.addQ)
        s.addQ = qelem_new(nullptr, reinterpret_cast<method>(reinterpret_cast<void (*)()>(addQfn)));
    if (!s.bindQ)
        s.bindQ = qelem_new(nullptr, reinterpret_cast<method>(reinterpret_cast<void (*)()>(bindQfn)));
    if (!s.browserQ)
        s.browserQ = qelem_new(nullptr, reinterpret_cast<method>(reinterpret_cast<void (*)()>(browserQfn)));
}

void setChangeNotification(long on)
{
    if (object *db = state().db.load())
        object_attr_setlong(db, S("changenotification"), on);
}

// Copies the file beside itself as NAME.old (replacing an older copy).
bool keepOld(const std::string &file)
{
    std::string old = file + ".old";
    FILE *in = std::fopen(file.c_str(), "rb");
    if (!in)
        return false;
    FILE *out = std::fopen(old.c_str(), "wb");
    bool ok = out != nullptr;
    char buf[65536];
    size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
        ok = std::fwrite(buf, 1, n, out) == n;
    std::fclose(in);
    // Buffered data may fail to reach the disk only at the close, so the result of fclose counts
    // too.
    if (out)
        ok = std::fclose(out) == 0 && ok;
    return ok;
}

void freeDatabaseObject()
{
    State &s = state();
    // The exchange takes the pointer out of State before the object goes, so sql() finds no
    // database from then on and a second caller has nothing to free.
    if (object *db = s.db.exchange(nullptr))
        object_free(db);
}

// Needs filePath, which pathcache_init or openForTest sets. The object is stored in State only
// once it has been created.
bool makeDatabaseObject()
{
    State &s = state();
    if (s.filePath.empty())
        return false;
    // Attribute names and their values alternate. Change notification starts switched off;
    // addFolderBody and pathcache_removefolder switch it on when they finish.
    t_atom av[10];
    atom_setsym(av + 0, S("@log"));
    atom_setlong(av + 1, s.log.load());
    atom_setsym(av + 2, S("@rambased"));
    atom_setlong(av + 3, 0);
    atom_setsym(av + 4, S("@filename"));
    atom_setsym(av + 5, gensym(s.filePath.c_str()));
    atom_setsym(av + 6, S("@db"));
    atom_setsym(av + 7, S(PATHCACHE_DBNAME));
    atom_setsym(av + 8, S("@changenotification"));
    atom_setlong(av + 9, 0);
    auto *db = static_cast<object *>(object_new_typed(CLASS_NOBOX, S("sqlite"), 10, av));
    if (!db)
        return false;
    s.db = db;
    return true;
}

// Throws the current file away (kept as ".old") and starts on a new one.
void replaceDatabase(const char *why)
{
    State &s = state();
    cpost("%s", why);
    // The database object goes before the file it works on is copied and removed.
    freeDatabaseObject();
    std::string file = s.filePath;
    keepOld(file);
    if (::unlink(file.c_str()) != 0) {
        kiv::posting::cpostError("Kiv: could not remove the old database %s\n", file.c_str());
        return; // every later statement is skipped
    }
    {
        // These caches hold row numbers of the old file. Left in place, they would point at rows
        // that the new file lacks or uses for something else.
        std::lock_guard<std::mutex> g(s.lock);
        s.typeIds.clear();
        s.ranges.clear();
        s.folderRows.clear();
        s.confirmedFolders.clear();
    }
    // pathcache_create_schema calls this function and is called again here. The new file has no
    // version row, so the nested call inserts one and does not replace the file for its version
    // again.
    if (makeDatabaseObject())
        pathcache_create_schema();
}

bool integrityOk()
{
    Rows r;
    if (sql("PRAGMA integrity_check", {}, &r) != 0)
        return false;
    // SQLite answers with a single row "ok" or with rows describing the problems. A statement that
    // fails counts as damage as well.
    return r.rows.size() == 1 && r.text(0, 0) == "ok";
}

// Body of the update thread: adds the defined roles, harvests each folder of the search path in
// turn and finalizes the database. When it is told to stop, it flushes what it has and skips the
// finalizing.
void updateBody()
{
    pthread_setname_np(pthread_self(), "kiv pathcache");
    State &s = state();
    std::vector<std::pair<std::string, long>> defs;
    {
        // Copied so that the lock is free during the loop: pathcache_role_add takes the same
        // mutex, and locking it twice would hang the thread.
        std::lock_guard<std::mutex> g(s.lock);
        defs = s.roleDefs;
    }
    for (auto &d : defs)
        pathcache_role_add(gensym(d.first.c_str()), d.second);
    std::vector<t_pathnode_info> nodes(1024);
    long count = path_getnodes(path_getlist(PATHLIST_SEARCH), nodes.data(), long(nodes.size()));
    // path_getnodes returns the full number even when the array is too small. With 1500 nodes the
    // array grows to 1500 and is filled again; if the list has grown to 1510 by then, min keeps
    // the count at 1500.
    if (count > long(nodes.size())) {
        nodes.resize(size_t(count));
        count = std::min(count, path_getnodes(path_getlist(PATHLIST_SEARCH), nodes.data(), long(nodes.size())));
    }
    nodes.resize(size_t(std::max(0L, count)));
    transactionStart();
    // On a first build the files table has nothing to load ranges from.
    if (!s.initialBuild.load())
        loadRanges();
    bool aborted = false;
    int n = 0;
    for (const auto &node : nodes) {
        if (s.kill.load()) {
            aborted = true;
            break;
        }
        // The third argument lets the harvest run although the database is not marked ready yet.
        // Force is 0, so a folder with an unchanged signature is only confirmed.
        pathcache_addfolder_do(node.id, 0, 1, nullptr, signatureOf(node.id).c_str());
        // Gives way to other work: the pauses add up to about one second for 300 folders.
        if (++n % 3 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (aborted || s.kill.load()) {
        cpost("Kiv: aborting db update\n");
        flush();
    } else {
        pathcache_object_addvirtual_qfn();
        pathcache_finalize();
        cpost("Kiv: db update complete\n");
    }
    // Cleared last, since addQfn, waitIdle and pathcache_update take a false flag to mean that
    // this thread is done with the database.
    s.updateRunning = false;
}

void addFolderBody(std::vector<short> folders)
{
    pthread_setname_np(pthread_self(), "kiv pathcache");
    State &s = state();
    transactionStart();
    for (short id : folders) {
        // Checked between folders, so that a thread waiting to join this one waits for one folder
        // at most.
        if (s.kill.load() || s.freeing.load())
            break;
        pathcache_addfolder_do(id, 0, 0, nullptr, signatureOf(id).c_str());
    }
    // Turns back on what pathcache_addfolder turned off when it queued the folders.
    setChangeNotification(1);
    flush();
    s.addRunning = false;
}

// ---- harvesting one file ----

struct Known {
    int64_t id;
    // The date_modified text as stored; addFile turns it back into seconds to tell whether the
    // file has changed.
    std::string date;
};

// What a folder entry's kind, role, suffixes and type row come to. They
// depend on the name only through its last two suffixes (the file formats
// and kinds look at nothing else), on the type and on whether it is a
// folder, so a pass works them out once per such combination.
struct Derived {
    symbol *kind = nullptr;
    std::string kindName;
    Role role;
    size_t suffixLength = 0; // what the help-file-aware strip removes (the suffix)
    size_t stripLength = 0;  // what the plain strip removes (the object name's cut)
    int64_t typeId = -1; // asked for once the entry passed the filters
};

// The key of an entry for Derived: folder-ness, type and the name's tail
// from its second-to-last dot (or last dot, or nothing).
std::string derivedKey(const char *name, bool isFolder, t_fourcc type)
{
    // "foo.kivref.xml" gives the tail ".kivref.xml", "a.b.c.d" gives ".c.d", and a name without a
    // dot gives none. Names that share folder-ness, type and tail share one Derived.
    const char *last = std::strrchr(name, '.');
    const char *from = last;
    if (last)
        for (const char *p = last; p > name;)
            if (*--p == '.') {
                from = p;
                break;
            }
    std::string key(1, isFolder ? 'd' : 'f');
    // Appended with an explicit length, because the raw bytes of the type may include a zero.
    key.append(reinterpret_cast<const char *>(&type), sizeof type);
    if (from)
        key += from;
    return key;
}

// Everything one listing of a folder carries from file to file. pathcache_addfolder_do sets it up,
// addFile reads it and widens lo and hi, and the final statements use the range that comes out.
struct FolderPass {
    short path;
    std::unordered_map<std::string, Derived> derived;
    t_pathfolder *folder = nullptr; // open on the entry being harvested
    std::string fullpath;
    int64_t rowid;
    // The files the database already holds for this folder, by name; left empty on a first build.
    std::unordered_map<std::string, Known> known;
    const std::map<std::string, std::string> *filter = nullptr;
    bool includeMode = false;
    // They start crossed over, so lo > hi means that no row has been seen.
    int64_t lo = INT64_MAX, hi = INT64_MIN; // the folder's file rows seen
    void saw(int64_t id)
    {
        // A row number of 0 is what sql() leaves after a failed insert; counting it would stretch
        // the range down to 0.
        if (id) {
            lo = std::min(lo, id);
            hi = std::max(hi, id);
        }
    }
};

// The folder's pass is over: none of its files is left unconfirmed, and
// they are settled for the update that is open, if any.
void markSettled(int64_t folderRow)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Two records with different lifetimes: confirmedFolders lasts from one update to the next and
    // spares work in unchanged folders, while settled belongs to the open update and tells
    // settleUpdate which folders were reached.
    s.confirmedFolders.insert(folderRow);
    if (s.updateOpen)
        s.settled.insert(folderRow);
}

bool allConfirmed(int64_t folderRow)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.confirmedFolders.count(folderRow) != 0;
}

bool suffixIs(const char *suffix, const char *s) { return suffix && std::strcmp(suffix, s) == 0; }

// Brings one listed entry into the files and objects tables and, where its content matters, has
// its metadata read. Skipped entries also return 0, because any other result ends the listing of
// the folder.
long addFile(FolderPass &pass, const char *name, t_fourcc type)
{
    State &s = state();
    if (!live())
        return -1;
    // What the listing knows (folder or not, one stat for dates and size) is
    // not asked of the file system again.
    const bool isFolder = kiv::fileops::folder_lastisfolder(pass.folder);
    const size_t len = std::strlen(name);
    // The copies below go into buffers of MAX_FILENAME_CHARS, so a longer name is passed over.
    if (len >= MAX_FILENAME_CHARS)
        return 0;
    const std::string key = derivedKey(name, isFolder, type);
    auto cached = pass.derived.find(key);
    if (cached == pass.derived.end()) {
        Derived d;
        kiv::filekind::getname_listed(name, pass.path, isFolder, &d.kind);
        d.kindName = d.kind ? d.kind->name : "file";
        // These defaults stand when roleOf knows no role for the kind: no role row, and the suffix
        // shown.
        d.role.id = 0;
        d.role.showSuffix = 1;
        roleOf(d.kindName, d.role);
        char stripped[MAX_FILENAME_CHARS], base[MAX_FILENAME_CHARS];
        // The strip functions shorten the text in place, so each works on its own copy.
        std::memcpy(stripped, name, len + 1);
        std::memcpy(base, name, len + 1);
        fileformat_stripsuffixnosub(stripped, &type, 1, 1);
        fileformat_stripsuffix(base, &type, 1);
        // Lengths are kept and not the text, because other names will share this entry. If the
        // strip leaves "foo" of "foo.kivref.xml", suffixLength is 14 - 3 = 11.
        const size_t a = std::strlen(stripped), b = std::strlen(base);
        d.suffixLength = a < len ? len - a : 0;
        d.stripLength = b < len ? len - b : 0;
        cached = pass.derived.emplace(key, std::move(d)).first;
    }
    Derived &d = cached->second;
    symbol *kind = d.kind;
    const std::string &kindName = d.kindName;
    if (pass.filter) {
        auto it = pass.filter->find(kindName);
        // In include mode a kind needs an "include" entry to pass; otherwise everything passes
        // except kinds marked "ignore". A rejected file that already has a row stays unconfirmed
        // and is marked missing when the listing ends.
        if (pass.includeMode ? (it == pass.filter->end() || it->second != "include")
                             : (it != pass.filter->end() && it->second == "ignore"))
            return 0;
    }
    const Role role = d.role;
    // Points into name, so it lasts only as long as the caller's buffer.
    const char *suffix = d.suffixLength ? name + (len - d.suffixLength) : nullptr;
    const std::string base(name, len - d.stripLength);
    bool content = suffix && (suffixIs(suffix, ".kivref.xml") || suffixIs(suffix, ".kivtut.xml") ||
                              suffixIs(suffix, ".kivvig.xml") ||
                              ((kindName == "patcher" || kindName == "helpfile") && type == KIV_FOURCC('J', 'S', 'O', 'N')) ||
                              kindName == "zundsp" || kindName == "zunrvx");

    t_atom_ulong created = 0, modified = 0;
    t_ptr_size size = 0;
    kiv::fileops::folder_lastdatesandsize(pass.folder, &created, &modified, &size);
    const std::string createdText = dateText(created), modifiedText = dateText(modified);
    // Asked for after the filters, so that a combination met only on rejected files adds no row to
    // the types table.
    if (d.typeId < 0) {
        char fcc[8];
        pathcache_getFCC_from_long(fcc, type);
        d.typeId = pathcache_gettypekey(fcc, suffix ? suffix : "", "");
    }
    const int64_t typeId = d.typeId;

    int64_t fileId = 0;
    auto known = s.initialBuild.load() ? pass.known.end() : pass.known.find(name);
    if (known != pass.known.end()) {
        fileId = known->second.id;
        t_ptr_uint stored = 0;
        pathcache_stringtodate(known->second.date.c_str(), &stored);
        // The content of a known file is read again only when its modification time differs from
        // the stored one.
        content = content && stored != modified;
        // Setting validity to 1 confirms the file; rows the listing does not reach keep their 0.
        sql("UPDATE files SET date_modified = ?, date_created = ?, size = ?, validity = 1 WHERE file_id = ?",
            {modifiedText, createdText, int64_t(size), fileId});
    } else {
        sql("INSERT INTO files (filename, path_id_ext, type_id_ext, date_modified, date_created, size, validity) "
            "VALUES (?, ?, ?, ?, ?, ?, 1)",
            {std::string_view(name), pass.rowid, typeId, modifiedText, createdText, int64_t(size)}, nullptr, &fileId);
    }
    pass.saw(fileId);
    // With the suffix shown, "foo.txt" becomes an object named "foo.txt"; otherwise the object is
    // named "foo".
    const std::string objectName = role.showSuffix ? name : base;
    int64_t objectId = 0;
    bool found = false;
    if (!s.initialBuild.load() && known != pass.known.end()) {
        Rows r;
        sql("SELECT object_id FROM objects WHERE file_id_ext = ?", {fileId}, &r);
        for (size_t i = 0; i < r.rows.size(); ++i) {
            objectId = r.integer(i, 0);
            found = true;
        }
    }
    // Covers new files as well as known files whose object row is absent.
    if (!found)
        sql("INSERT INTO objects (name, file_id_ext, typed_usage_count, flags, tags, role_id_ext, description) "
            "VALUES (?, ?, 0, 1, '', ?, '')",
            {objectName, fileId, role.id}, nullptr, &objectId);
    if (content) {
        if (kindName == "reffile" || kindName == "tutorial" || kindName == "vignette")
            pathcache_harvest_xml(name, pass.path, objectId, objectName.c_str(), kind);
        else if (kindName == "patcher" || kindName == "helpfile" || kindName == "zundsp" || kindName == "zunrvx")
            pathcache_harvest_json(name, pass.path, objectId, objectName.c_str(), kind);
    }
    return 0;
}

// The filter table of a folder: exact key, else the last "/*" key whose base
// is an ancestor of the folder.
const std::map<std::string, std::string> *filterFor(const std::string &folder, bool &includeMode)
{
    // The result points into State::filters, so the caller holds the lock and copies the table
    // before letting go.
    State &s = state();
    includeMode = false;
    if (s.filters.empty())
        return nullptr;
    char conf[MAX_PATH_CHARS] = "";
    std::string key = folder;
    // pathcache_db_filter stores its keys in this same form; without it the exact lookup could
    // miss. If the conversion fails, the name is used as given.
    if (path_nameconform(folder.c_str(), conf, KIV_PATH_STYLE_DEFAULT, KIV_PATH_TYPE_BOOT) == 0 && conf[0])
        key = conf;
    const std::map<std::string, std::string> *found = nullptr;
    auto it = s.filters.find(key);
    if (it != s.filters.end()) {
        found = &it->second;
    } else {
        for (auto &f : s.filters) {
            const std::string &k = f.first;
            if (k.size() < 3 || k.back() != '*')
                continue;
            std::string base = k.substr(0, k.size() - 2);
            std::string cut = key;
            for (;;) {
                auto slash = cut.find_last_of('/');
                if (slash == std::string::npos)
                    break;
                cut.resize(slash);
                if (cut == base) {
                    found = &f.second;
                    break;
                }
            }
        }
    }
    // A single "include" value switches the whole table to include mode, where kinds that are not
    // listed are rejected.
    if (found)
        for (auto &kv : *found)
            if (kv.second == "include")
                includeMode = true;
    return found;
}

} // namespace

// Civil date arithmetic (proleptic Gregorian), days counted from 1970-01-01.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as the end of the year before, which puts the leap day last,
    // where it does not shift the other months.
    y -= m <= 2;
    // The calendar repeats every 400 years, or 146097 days. Subtracting 399 first makes the
    // division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the year counted from March 1. For 1970-01-01 the year is 1969, doy is 306 and doe is
    // 135080, so the result is 4 * 146097 + 135080 - 719468 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    // The reverse of daysFromCivil, with the same years that start in March. Day 0 gives era 4,
    // doe 135080, yoe 369 and doy 306, which is month 1, day 1 of 1970.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era, from 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// The date text of a count of seconds, as pathcache_datetostring writes it.
// The zone's offset is asked once per quarter hour of the time scale (zone
// offsets and their changes fall on quarter hours) and cached per thread:
// asking the time service for every file costs several stat calls each.
std::string dateText(t_ptr_uint seconds)
{
    constexpr int64_t kBlock = 900;
    thread_local std::unordered_map<int64_t, int64_t> offsets;
    const int64_t secs = int64_t(seconds);
    // Numbers the quarter hour: second 3000 falls in block 3, which starts at second 2700.
    const int64_t block = secs / kBlock;
    // Files of a folder mostly share their quarter hour: the last answer first.
    thread_local int64_t lastBlock = -1, lastOffset = 0;
    // The test for negative blocks keeps the starting value -1 of lastBlock from passing for a
    // cached answer.
    if (block != lastBlock || block < 0) {
        auto it = offsets.find(block);
        if (it == offsets.end()) {
            t_datetime d{};
            systime_secondstodate(t_atom_ulong(block * kBlock), &d);
            if (d.year == 0) { // out of the service's range: ask it directly
                char t[32];
                pathcache_datetostring(seconds, t);
                return t;
            }
            // The offset is local time minus the count given to the service, both in seconds since
            // 1904-01-01; one hour ahead gives 3600.
            const int64_t civil = (daysFromCivil(d.year, unsigned(d.month), unsigned(d.day)) -
                                   daysFromCivil(1904, 1, 1)) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
            // Keeps the cache of a long-lived thread from growing without limit; dropped blocks
            // are simply asked for again.
            if (offsets.size() > 4096)
                offsets.clear();
            it = offsets.emplace(block, civil - block * kBlock).first;
        }
        lastBlock = block;
        lastOffset = it->second;
    }
    const int64_t local = secs + lastOffset;
    // Rounds down for times before 1904 as well: local = -1 gives day -1 and rest 86399, which is
    // 23:59:59 of 1903-12-31.
    int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    int64_t rest = local - days * 86400;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days + daysFromCivil(1904, 1, 1), y, m, d);
    // "%4u-%02u-%02u %02u:%02u:%02u", written by hand: two per file.
    char t[20];
    auto two = [](char *p, unsigned v) {
        p[0] = char('0' + v / 10 % 10);
        p[1] = char('0' + v % 10);
    };
    const unsigned year = unsigned(y) % 10000u;
    // Leading positions of a short year are blanks, as %4u would write them: 987 becomes " 987".
    t[0] = year >= 1000 ? char('0' + year / 1000) : ' ';
    t[1] = year >= 100 ? char('0' + year / 100 % 10) : ' ';
    t[2] = year >= 10 ? char('0' + year / 10 % 10) : ' ';
    t[3] = char('0' + year % 10);
    t[4] = '-';
    two(t + 5, m);
    t[7] = '-';
    two(t + 8, d);
    t[10] = ' ';
    two(t + 11, unsigned(rest / 3600));
    t[13] = ':';
    two(t + 14, unsigned(rest / 60 % 60));
    t[16] = ':';
    two(t + 17, unsigned(rest % 60));
    // The length is given because no closing zero is written to t.
    return std::string(t, 19);
}

State &state()
{
    // Never destroyed: harvest threads may still run while the process exits.
    static State *s = new State;
    return *s;
}

// The way in for nearly all statements here. It returns -1 without running anything when there is
// no database or it is being freed, and posts other errors along with the statement. Callers may
// test rowid for 0, since it is cleared before anything can fail.
long sql(std::string_view text, const std::vector<Value> &values, Rows *rows, int64_t *rowid)
{
    if (rowid)
        *rowid = 0;
    object *db = state().db.load();
    if (!db || state().freeing.load())
        return -1;
    long err = kiv::sqlitedb::exec(db, text, values, rows, rowid);
    if (err) {
        kiv::posting::cpostError("   ERROR: %i\n", int(err));
        kiv::posting::cpostError("     SQL: %.*s\n", int(text.size()), text.data());
    }
    return err;
}

void beginUpdate()
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // From here on markSettled also records folders for this update, until settleUpdate closes it.
    s.updateOpen = true;
    s.settled.clear();
}

// Closes the update: folders it did not reach have their files marked missing, and rows still
// unconfirmed anywhere become missing too.
void settleUpdate()
{
    State &s = state();
    std::set<int64_t> settled;
    bool open = false;
    {
        // The set is taken and the update closed under the lock, which is released before the loop
        // because rangeOf takes it again.
        std::lock_guard<std::mutex> g(s.lock);
        open = s.updateOpen;
        settled.swap(s.settled);
        s.updateOpen = false;
    }
    if (open) {
        // Folder rows are never deleted, so every file row's folder is here.
        // A folder the update did not reach has its files marked missing and
        // its signature cleared, so that when it comes back it is listed
        // again rather than confirmed (confirming leaves missing rows
        // missing); a cleared signature means this was done already.
        Rows folders;
        sql("SELECT path_id, signature FROM paths", {}, &folders);
        for (size_t i = 0; i < folders.rows.size(); ++i) {
            const int64_t id = folders.integer(i, 0);
            if (settled.count(id) || folders.text(i, 1).empty())
                continue;
            sql("UPDATE paths SET signature = '' WHERE path_id = ?", {id});
            std::pair<int64_t, int64_t> range;
            if (rangeOf(id, range))
                sql("UPDATE files SET validity = -1 WHERE file_id BETWEEN ? AND ? AND path_id_ext = ? AND validity "
                    "IN (0, 1)",
                    {range.first, range.second, id});
            else
                sql("UPDATE files SET validity = -1 WHERE path_id_ext = ? AND validity IN (0, 1)", {id});
        }
    }
    sql("UPDATE files SET validity = -1 WHERE validity = 0");
}

void transactionStart()
{
    if (object *db = state().db.load())
        object_method(db, S("starttransaction"));
}

void transactionEnd()
{
    if (object *db = state().db.load())
        object_method(db, S("endtransaction"));
}

void flush()
{
    if (object *db = state().db.load())
        object_method(db, S("flush"));
}

bool roleOf(const std::string &name, Role &out)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.roles.find(name);
    // out is left untouched for an unknown role, so the defaults the caller filled in stay valid.
    if (it == s.roles.end())
        return false;
    out = it->second;
    return true;
}

// Makes a text match only itself in a LIKE pattern that declares '#' as its escape: "my_file"
// becomes "my#_file", and '#' becomes "##". It has no effect without ESCAPE '#' in the statement.
std::string likeLiteral(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '%' || c == '_' || c == '#')
            out += '#';
        out += c;
    }
    return out;
}

void joinThreads()
{
    State &s = state();
    s.kill = true;
    if (s.update.joinable())
        s.update.join();
    if (s.addFolder.joinable())
        s.addFolder.join();
    // Reset once both threads have ended, or the next update would abort at its first folder.
    s.kill = false;
}

// Returns false when the time runs out and leaves the threads running. Once both flags are clear
// the joins are short, since clearing its flag is the last thing each thread does.
bool waitIdle(int ms)
{
    State &s = state();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (s.updateRunning.load() || s.addRunning.load()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (s.update.joinable())
        s.update.join();
    if (s.addFolder.joinable())
        s.addFolder.join();
    return true;
}

bool startPending()
{
    // The exchange comes last on purpose: a call from another thread leaves the request pending
    // for the main thread, and of several callers only one gets to open the database.
    if (!state().pending.load() || !systhread_ismainthread() || !state().pending.exchange(false))
        return false;
    pathcache_new();
    return true;
}

bool openForTest(const std::string &file)
{
    State &s = state();
    // Comes before filePath is set, because the first call of pathcache_init fills in the usual
    // path, which the test file then replaces.
    pathcache_init();
    if (s.db.load())
        return false;
    s.filePath = file;
    if (!makeDatabaseObject())
        return false;
    pathcache_create_schema();
    return live();
}

} // namespace kiv::pathcache

using namespace kiv::pathcache;

extern "C" {

void pathcache_init(void)
{
    State &s = state();
    if (s.initialised.exchange(true))
        return;
    for (const char *n : {PATHCACHE_DBNAME, "chapter", "external", "ignore", "include", "internal", "private",
                          "abstraction", "pfft", "poly", "midi", "hux", "ravlix", "zun", "zundsp", "zunrvx"})
        gensym(n);
    sqlite_initclasses();
    char full[MAX_PATH_CHARS] = "";
    // On failure filePath stays empty, and makeDatabaseObject then refuses to open anything.
    if (pathcache_getfilepath(nullptr, nullptr, full) == 0) {
        char native[MAX_PATH_CHARS] = "";
        s.filePath = path_nameconform(full, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_BOOT) == 0 ? native : full;
    }
    makeQueueElements();
}

object *pathcache_getdb(void)
{
    // A postponed opening is carried out here when the caller is on the main thread; elsewhere the
    // result can still be null.
    startPending();
    return state().db.load();
}

short pathcache_getfilepath(char *name, short *path, char *fullname)
{
    // The file is named after the application's own path, so copies in different folders get
    // separate databases: "/Applications/Kiv" gives "-applications-kiv.x64.db3".
    std::string app = topathname(path_getapppath());
    std::string n;
    for (char c : app)
        n += (c == '/' || c == ':' || c == '\\') ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
    n += ".x64.db3";
    // Leaves room for the closing zero in the 512 characters that a caller's name buffer must
    // hold.
    if (n.size() > 511)
        n.resize(511);
    short prefs = 0;
    short err = preferences_path("", 1, &prefs);
    if (err)
        return err;
    if (path)
        *path = prefs;
    if (name)
        std::snprintf(name, 512, "%s", n.c_str());
    if (fullname) {
        char pot[MAX_PATH_CHARS] = "";
        path_topotentialname(prefs, n.c_str(), pot, 0);
        if (path_nameconform(pot, fullname, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_BOOT) != 0)
            std::snprintf(fullname, MAX_PATH_CHARS, "%s", pot);
    }
    return 0;
}

long pathcache_sql(object **result, const char *text, long argc, const t_atom *argv)
{
    // Cleared first, so the caller finds null here on the early return.
    if (result)
        *result = nullptr;
    if (!live() || !text)
        return -1;
    t_atom_long err = db_query_bound(state().db.load(), result, text, argc, argv);
    if (err) {
        kiv::posting::cpostError("   ERROR: %i\n", int(err));
        kiv::posting::cpostError("     SQL: %s\n", text);
    }
    return long(err);
}

void pathcache_new_later(void)
{
    // Only notes the wish; the database is opened by the next startPending on the main thread.
    if (kiv_getenabledatabase())
        state().pending = true;
}

void pathcache_start_pending(void) { startPending(); }

void pathcache_new(void)
{
    State &s = state();
    if (s.db.load() || !kiv_getenabledatabase())
        return;
    pathcache_init();
    if (!makeDatabaseObject())
        return;
    // The tables are not created here, because pathcache_update begins with
    // pathcache_create_schema.
    if (!s.freeing.load())
        pathcache_update(0);
}

// Runs at the start of each update and not just for a new file: tables that exist are left alone,
// and type and role rows are looked up before they are inserted. It can replace the file, so
// callers check live() again afterwards.
void pathcache_create_schema(void)
{
    State &s = state();
    if (!live())
        return;
    // A damaged file is kept as ".old" and replaced: nothing could be trusted
    // in it with journal and synchronous writes off.
    if (!integrityOk()) {
        replaceDatabase("WARNING! Your database failed its integrity check. It will be backed up and then we will "
                        "rebuild a new db for you.\n");
        return;
    }
    for (const char *p : kSettings)
        sql(p);
    transactionStart();
    if (sql(kEnvironmentTable) == 0) {
        Rows r;
        sql("SELECT DISTINCT value FROM environment WHERE key = 'version' ", {}, &r);
        if (!r.empty() && r.text(0, 0) != PATHCACHE_SCHEMA_VERSION) {
            // The transaction ends before replaceDatabase frees the object it runs on.
            transactionEnd();
            replaceDatabase("WARNING! Your database is old. We need to toss it.  It will be backed up and then we will "
                            "rebuild a new db for you.\n");
            return;
        }
        // No version row means a new or freshly reset database. initialBuild then lets the harvest
        // skip its lookups of existing rows.
        if (r.empty()) {
            sql("INSERT INTO environment ('key', 'value') VALUES ('version', ?)",
                {std::string_view(PATHCACHE_SCHEMA_VERSION)});
            s.initialBuild = true;
        }
    }
    for (const char *t : kTables)
        sql(t);
    pathcache_gettypekey("fold", "", "Folder");
    pathcache_gettypekey("", "", "None");
    pathcache_gettypekey("    ", "", "None");
    pathcache_gettypekey("iLaI", "", "Internal Object");
    pathcache_role_define(S("file"), 1);
    pathcache_role_define(S("folder"), 1);
    pathcache_role_define(S("object"), 0);
    // Opened before any folder is harvested, so that each folder pass of this update is counted as
    // settled.
    beginUpdate();
    transactionEnd();
}

long pathcache_update(long)
{
    State &s = state();
    // inUpdate covers the time before the thread is marked as running, so two callers cannot both
    // prepare the schema.
    if (s.updateRunning.load() || s.inUpdate.exchange(true))
        return 0;
    if (live()) {
        cpost("Kiv: starting db update (schema version %s)\n", PATHCACHE_SCHEMA_VERSION);
        pathcache_create_schema();
        // Asked again, because a database that could not be replaced leaves nothing to update.
        if (live()) {
            if (s.update.joinable())
                s.update.join();
            s.updateRunning = true;
            try {
                s.update = std::thread(updateBody);
            } catch (...) {
                s.updateRunning = false;
            }
        }
    }
    s.inUpdate = false;
    return 0;
}

void pathcache_reset(void)
{
    State &s = state();
    if (!live() || s.updateRunning.load())
        return;
    // This thread has already finished its work; joining it only collects it.
    if (s.addFolder.joinable() && !s.addRunning.load())
        s.addFolder.join();
    if (s.addRunning.load())
        return; // a harvest is writing: try again when it ends
    for (const char *t : {"docs", "environment", "files", "metadata", "objects", "paths", "roles", "types"})
        sql(std::string("DROP TABLE ") + t);
    {
        // Cleared before the update, or pathcache_gettypekey would answer from the cache and never
        // insert its rows into the new types table.
        std::lock_guard<std::mutex> g(s.lock);
        s.typeIds.clear();
        s.roles.clear();
        s.ranges.clear();
        s.folderRows.clear();
        s.confirmedFolders.clear();
    }
    pathcache_update(0);
}

// Shuts down in a fixed order: stop the threads, write out and compact the file, drop the cached
// state, back up, free the object. The flags are reset at the end so that pathcache_new can open a
// database again.
void pathcache_free(void)
{
    State &s = state();
    object *db = s.db.load();
    if (!db)
        return;
    // Set before the joins: sql() now refuses statements and the listing loop stops at its next
    // entry, which keeps the wait short.
    s.freeing = true;
    s.kill = true;
    if (s.addFolder.joinable())
        s.addFolder.join();
    if (s.update.joinable())
        s.update.join();
    s.kill = false;
    s.updateRunning = false;
    s.addRunning = false;
    object_method(db, S("flush"));
    // Goes to the database directly, since sql() turns statements away while freeing is set.
    kiv::sqlitedb::exec(db, "VACUUM", {});
    // The local pointer keeps the object usable for the backup below, while everyone else already
    // finds no database.
    s.db = nullptr;
    for (t_qelem **q : {&s.addQ, &s.bindQ, &s.browserQ})
        if (*q) {
            qelem_free(*q);
            *q = nullptr;
        }
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.virtuals.clear();
        s.metaQueue.clear();
        s.addedFolders.clear();
        s.typeIds.clear();
        s.roles.clear();
        s.ranges.clear();
        s.folderRows.clear();
        s.confirmedFolders.clear();
        s.updateOpen = false;
        s.settled.clear();
    }
    object_method(db, S("create_backup"));
    object_free(db);
    s.ready = false;
    s.launched = false;
    s.initialBuild = false;
    // Reset last, after the object is gone and the other flags are back at their starting values.
    s.freeing = false;
}

void pathcache_role_define(symbol *name, long show_suffix)
{
    if (!name)
        return;
    State &s = state();
    {
        // Remembered even without a database, as updateBody adds the stored definitions later. The
        // block ends before pathcache_role_add, which takes the same lock.
        std::lock_guard<std::mutex> g(s.lock);
        s.roleDefs.emplace_back(name->name, show_suffix);
    }
    if (live())
        pathcache_role_add(name, show_suffix);
}

void pathcache_role_add(symbol *name, long show_suffix)
{
    State &s = state();
    if (!live()) {
        kiv::posting::cpostError("Kiv: db cannot add role -- db not created yet\n");
        return;
    }
    if (!name)
        return;
    Role role;
    role.showSuffix = show_suffix;
    Rows r;
    sql("SELECT DISTINCT role_id FROM roles WHERE rolename = ?", {std::string_view(name->name)}, &r);
    // An existing row is reused, so the role numbers stored in objects stay valid. The cached
    // showSuffix comes from the argument, not from the table.
    if (!r.empty())
        role.id = r.integer(0, 0);
    else
        sql("INSERT INTO roles ('rolename', 'show_suffix') VALUES (?, ?)",
            {std::string_view(name->name), int64_t(show_suffix)}, nullptr, &role.id);
    std::lock_guard<std::mutex> g(s.lock);
    s.roles[name->name] = role;
}

t_atom_long pathcache_gettypekey(const char *fcc, const char *suffix, const char *description)
{
    State &s = state();
    if (!live())
        return 0;
    std::string f = fcc ? fcc : "", x = suffix ? suffix : "";
    {
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.typeIds.find({f, x});
        if (it != s.typeIds.end())
            return it->second;
    }
    Rows r;
    int64_t id = 0;
    // Suffixes compare without regard to ASCII case, as the type table always has.
    sql("SELECT DISTINCT type_id FROM types WHERE fcc = ? AND suffix LIKE ? ESCAPE '#'", {f, likeLiteral(x)}, &r);
    // Falls back to the general row of the type. As the schema adds "fold" with an empty suffix, a
    // folder named "x.y" gets that row and not a new one for ".y".
    if (r.empty())
        sql("SELECT DISTINCT type_id FROM types WHERE fcc = ? AND suffix = ''", {f}, &r);
    if (!r.empty())
        id = r.integer(0, 0);
    else
        sql("INSERT INTO types ('fcc', 'suffix', 'description') VALUES (?, ?, ?)",
            {f, x, std::string_view(description ? description : "")}, nullptr, &id);
    // A failed insert leaves id at 0, which is not cached, so the next call tries again.
    if (id) {
        std::lock_guard<std::mutex> g(s.lock);
        s.typeIds[{f, x}] = id;
    }
    return id;
}

void pathcache_datetostring(t_ptr_uint seconds, char *text) { db_util_datetostring(seconds, text); }

t_ptr_uint pathcache_stringtodate(const char *text, t_ptr_uint *seconds)
{
    t_ptr_uint s = 0;
    db_util_stringtodate(text, &s);
    if (seconds)
        *seconds = s;
    return s;
}

void pathcache_getFCC_from_long(char *text, t_fourcc type)
{
    if (!text)
        return;
    // The highest byte comes first: 0x4A534F4E becomes "JSON". The buffer needs five characters
    // with the closing zero.
    for (int i = 0; i < 4; ++i)
        text[i] = char((type >> (24 - 8 * i)) & 0xff);
    text[4] = 0;
    // A type of 0 is written as the empty text.
    if (type == 0)
        text[0] = 0;
}

void pathcache_newfilebrowseropened(void) { state().browserOpened = true; }

// ---- folders ----

long pathcache_addfolder(short path)
{
    State &s = state();
    if (!live() || !path)
        return 0;
    // Stays off until addFolderBody has finished the batch.
    setChangeNotification(0);
    makeQueueElements();
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Only queued here: several calls before the queue element runs are harvested as one batch
        // by one thread.
        s.addedFolders.push_back(path);
    }
    qelem_set(s.addQ);
    return 0;
}

// Marks the folder's files as missing but keeps its rows, so a folder that returns gets its old
// row numbers back. Unlike pathcache_addfolder, it does the work on the calling thread.
long pathcache_removefolder(short path, long)
{
    if (!live() || !g_kiv_enablepathcache)
        return 0;
    setChangeNotification(0);
    transactionStart();
    char full[MAX_PATH_CHARS] = "";
    if (path_topathname(path, "", full) != 0) {
        kiv::posting::cpostError("path_topotentialname failed in pathcache_removefolder_do()\n");
    } else {
        Rows r;
        sql("SELECT DISTINCT path_id FROM paths WHERE fullpath = ?", {std::string_view(full)}, &r);
        std::pair<int64_t, int64_t> range;
        if (!r.empty() && rangeOf(r.integer(0, 0), range))
            sql("UPDATE files SET validity = -1 WHERE file_id BETWEEN ? AND ? AND path_id_ext = ?",
                {range.first, range.second, r.integer(0, 0)});
        else if (!r.empty())
            sql("UPDATE files SET validity = -1 WHERE path_id_ext = ?", {r.integer(0, 0)});
        // The next harvest of the folder must read it again: an unchanged
        // signature would only confirm files that are not marked missing.
        if (!r.empty())
            sql("UPDATE paths SET signature = '' WHERE path_id = ?", {r.integer(0, 0)});
    }
    transactionEnd();
    setChangeNotification(1);
    return 0;
}

// Brings one folder up to date. With an unchanged signature and no force it only confirms the
// stored rows; otherwise it lists the folder, updates or adds its files and marks the rest
// missing. done becomes 1 only after a listing, and -1 means the folder was refused or a step
// failed.
long pathcache_addfolder_do(short path, long force, long allowedbeforeready, long *done, const char *signature)
{
    State &s = state();
    if (done)
        *done = 0;
    if (!g_kiv_enablepathcache || !live() || (!allowedbeforeready && !s.ready.load()))
        return -1;
    FolderPass pass;
    pass.path = path;
    pass.fullpath = topathname(path);
    const std::string own = lastComponent(pass.fullpath);
    if (pass.fullpath.empty())
        return -1;
    // Hidden folders such as ".git" are not indexed, which does not count as an error.
    if (!own.empty() && own[0] == '.')
        return 0;
    const std::string sig = signature && *signature ? signature : "<null>";
    // The folder is listed only when its signature changed.
    t_pathfolder *folder = nullptr;
    transactionStart();
    // Each return after transactionStart has to go through here. folder is captured by reference,
    // so it is closed if it was opened by then.
    auto endPass = [&](long result) {
        transactionEnd();
        if (folder)
            path_closefolder(folder);
        return result;
    };
    Rows r;
    // The full path name compared exactly: no wildcards, no case folding.
    int64_t known = 0;
    {
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.folderRows.find(pass.fullpath);
        if (it != s.folderRows.end())
            known = it->second;
    }
    // A remembered row is read by its number, with the path checked alongside. If it no longer
    // fits, r stays empty and the next statement searches by path.
    if (known && sql("SELECT DISTINCT path_id, signature FROM paths WHERE path_id = ? AND fullpath = ?",
                     {known, pass.fullpath}, &r) != 0)
        return endPass(-1);
    if (r.empty() && sql("SELECT DISTINCT path_id, signature FROM paths WHERE fullpath = ?", {pass.fullpath}, &r) != 0)
        return endPass(-1);
    if (!r.empty()) {
        std::lock_guard<std::mutex> g(s.lock);
        s.folderRows[pass.fullpath] = r.integer(0, 0);
    }
    if (!r.empty()) {
        pass.rowid = r.integer(0, 0);
        const std::string stored = r.text(0, 1);
        sql("UPDATE paths SET signature = ? WHERE path_id = ?", {sig, pass.rowid});
        if (!force && stored == sig) {
            std::pair<int64_t, int64_t> range;
            bool hasRange = rangeOf(pass.rowid, range);
            // The rows that can be unconfirmed: none when this process's last
            // pass of the folder left them all confirmed (a folder without
            // a range then has no rows at all).
            if (allConfirmed(pass.rowid)) {
                // Makes an empty range on purpose: {10, 40} becomes {41, 40}, and BETWEEN 41 AND
                // 40 matches no row.
                range = hasRange ? std::make_pair(range.second + 1, range.second) : std::make_pair(int64_t(1), int64_t(0));
                hasRange = true;
            }
            if (hasRange)
                sql("UPDATE files SET validity = 1 WHERE file_id BETWEEN ? AND ? AND path_id_ext = ? AND validity = 0",
                    {range.first, range.second, pass.rowid});
            else
                sql("UPDATE files SET validity = 1 WHERE path_id_ext = ? AND validity = 0", {pass.rowid});
            markSettled(pass.rowid);
            return endPass(0);
        }
    }
    // Opened only now, so an unchanged folder costs no listing.
    folder = path_openfolder(path);
    if (!folder)
        return endPass(-1);
    if (r.empty()) {
        if (sql("INSERT INTO paths (pathname, fullpath, date_modified, signature) VALUES (?, ?, ?, ?)",
                {own, pass.fullpath, dateText(0), sig}, nullptr, &pass.rowid) != 0 ||
            !pass.rowid)
            return endPass(-1);
        std::lock_guard<std::mutex> g(s.lock);
        s.folderRows[pass.fullpath] = pass.rowid;
    }
    std::pair<int64_t, int64_t> range;
    const bool hasRange = rangeOf(pass.rowid, range);
    if (!s.initialBuild.load()) {
        Rows k;
        long err = hasRange ? sql("SELECT file_id, filename, date_modified FROM files WHERE file_id BETWEEN ? AND ? "
                                  "AND path_id_ext = ?",
                                  {range.first, range.second, pass.rowid}, &k)
                            : sql("SELECT file_id, filename, date_modified FROM files WHERE path_id_ext = ?",
                                  {pass.rowid}, &k);
        if (err != 0)
            return endPass(-1);
        pass.known.reserve(k.rows.size());
        for (size_t i = 0; i < k.rows.size(); ++i) {
            // emplace keeps the first row of a name. A second row with the same name is never
            // confirmed and ends up marked missing.
            pass.known.emplace(k.text(i, 1), Known{k.integer(i, 0), k.text(i, 2)});
            pass.saw(k.integer(i, 0));
        }
        // The folder is listed again: its present files are unconfirmed
        // until the listing sees them (the rows of unchanged folders are
        // left as they are).
        if (!k.empty()) {
            {
                std::lock_guard<std::mutex> g(s.lock);
                // Taken back before the rows are set to 0, so a pass that breaks off does not
                // leave the folder recorded as confirmed.
                s.confirmedFolders.erase(pass.rowid);
            }
            sql("UPDATE files SET validity = 0 WHERE file_id BETWEEN ? AND ? AND path_id_ext = ? AND validity = 1",
                {pass.lo, pass.hi, pass.rowid});
        }
    } else if (hasRange) {
        // Rows are not read on a first build, so the range known so far is carried over from
        // State.
        pass.saw(range.first);
        pass.saw(range.second);
    }
    std::map<std::string, std::string> filterCopy;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (auto *f = filterFor(pass.fullpath, pass.includeMode)) {
            // Copied because the harvest runs without the lock, while pathcache_db_filter may
            // change the table.
            filterCopy = *f;
            pass.filter = &filterCopy;
        }
    }
    char name[MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    long result = 0;
    pass.folder = folder;
    while (path_foldernextfile(folder, &type, name, 0)) {
        if (name[0] == '.')
            continue;
        if (s.freeing.load())
            break;
        if ((result = addFile(pass, name, type)) != 0)
            break;
    }
    // Rows still at 0 belong to files the listing did not find. With stored files a (10) and b
    // (11) and a listing of a and a new c (57), a and c end at 1, b goes to -1 and the range
    // becomes {10, 57}.
    if (pass.lo <= pass.hi) {
        setRange(pass.rowid, pass.lo, pass.hi);
        sql("UPDATE files SET validity = -1 WHERE file_id BETWEEN ? AND ? AND path_id_ext = ? AND validity = 0",
            {pass.lo, pass.hi, pass.rowid});
    } else if (!s.initialBuild.load()) {
        sql("UPDATE files SET validity = -1 WHERE path_id_ext = ? AND validity = 0", {pass.rowid});
    }
    markSettled(pass.rowid);
    if (done)
        *done = 1;
    return endPass(result);
}

const char *pathcache_getsuffix(const char *filename, const char *namewithoutsuffix)
{
    if (!filename || !namewithoutsuffix)
        return nullptr;
    size_t a = std::strlen(filename), b = std::strlen(namewithoutsuffix);
    // Returns a pointer into filename: "foo.txt" with "foo" gives ".txt". Only the lengths are
    // compared, so the caller must pass a name that filename really begins with.
    return a == b || b > a ? nullptr : filename + b;
}

void pathcache_db_filter(object *, symbol *, long argc, t_atom *argv)
{
    if (argc != 3 || !argv)
        return;
    symbol *value = atom_getsym(argv), *folder = atom_getsym(argv + 1), *kind = atom_getsym(argv + 2);
    if (!folder || !folder->name[0])
        return;
    char conf[MAX_PATH_CHARS] = "";
    if (path_nameconform(folder->name, conf, KIV_PATH_STYLE_DEFAULT, KIV_PATH_TYPE_BOOT) != 0 || !conf[0])
        return;
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // A later call for the same folder and kind replaces the earlier value.
    s.filters[conf][kind ? kind->name : ""] = value ? value->name : "";
}

} // extern "C"
