// The "sqlite", "sqlite_result" and "sqlite_view" classes over libsqlite3.
// One connection per "@db" name, shared by every object of that name; one
// recursive lock per connection around each statement (with the row id it
// inserted) and around transaction changes. Values go in bound parameters.
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/files/regularfile_internal.h"
#include "core/files/sqlitedb_internal.h"
#include "core/kernel/posting_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/db.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// SQL text from the object methods, the views and the C++ functions at the end goes through run,
// which prepares or reuses statements, binds the values in order and copies rows out as text.
// Those rows move into a sqlite_result object, which hands out pointers into its own strings.
// Objects that share a Connection also share its transaction depth, so nested starts and ends lead
// to one BEGIN and one COMMIT. sqlite_initclasses has to run first, because connOf accepts no
// object before the class exists.
template <typename F>
method as_method(F f)
{
    // The cast only stores the pointer; a call has to go through the function's real type again.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Owned jointly by the sqlite objects that use it. Everything but the statement counter is used
// under the lock once the connection is open; name and file do not change after that.
struct Connection {
    sqlite3 *db = nullptr;
    std::string name;
    std::string file;
    // Recursive, so a thread already inside a statement on this connection can run another one
    // without blocking itself.
    std::recursive_mutex lock;
    int depth = 0; // open transaction levels
    // Atomic because statementCount reads it without taking the lock.
    std::atomic<uint64_t> statements{0};
    // Prepared single statements by text: the harvest runs the same few
    // statements thousands of times.
    struct TextHash {
        using is_transparent = void;
        // Together with is_transparent and std::equal_to<> this lets find take a string_view, so a
        // cache hit needs no std::string built from the SQL text.
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Prepared {
        sqlite3_stmt *st = nullptr;
        bool busy = false; // being stepped (a nested run prepares its own)
    };
    std::unordered_map<std::string, Prepared, TextHash, std::equal_to<>> prepared;
    // Statements have to be finalised before the connection goes: sqlite3_close_v2 would otherwise
    // keep the database open until the last of them is gone.
    ~Connection()
    {
        for (auto &p : prepared)
            sqlite3_finalize(p.second.st);
        if (db)
            sqlite3_close_v2(db);
    }
};

// Connections by "@db" name (unnamed ones are private to their object).
std::mutex s_registryLock;
// Weak pointers, so that an entry here does not keep a database open. An entry may be expired or
// may have been replaced by a newer connection of the same name.
std::map<std::string, std::weak_ptr<Connection>> s_registry;

// Each thread's last insertion per connection.
thread_local std::unordered_map<const Connection *, int64_t> tl_lastInsert;

// The rows a query produced, with the reading position of nextrecord. Pointers given out by the
// accessors point into data and hold until it is cleared, replaced or freed.
struct Result {
    kiv::sqlitedb::Rows data;
    size_t cursor = 0;
    std::vector<char *> record; // the record nextrecord handed out
};

} // namespace

struct t_sqlite {
    t_object ob;
    symbol *dbname;
    symbol *filename;
    t_atom_long rambased;
    t_atom_long log;
    t_atom_long changenotification;
    // A pointer to the shared_ptr, because the object's memory comes from object_alloc, which runs
    // no C++ constructors. Null until db_new has opened the connection and again once db_free has
    // begun.
    std::shared_ptr<Connection> *conn;
};

struct t_sqlite_result {
    t_object ob;
    Result *r;
};

struct t_sqlite_view {
    t_object ob;
    symbol *query;
    t_sqlite *db;
};

namespace {

t_class *s_dbClass, *s_resultClass, *s_viewClass;
std::once_flag s_once;

// The class check makes the cast below valid, so callers may pass an object of another class and
// get null, the same as for a null object or one without a connection.
Connection *connOf(t_object *x)
{
    if (!x || !s_dbClass || object_class(x) != s_dbClass)
        return nullptr;
    auto *d = reinterpret_cast<t_sqlite *>(x);
    return d->conn && *d->conn ? d->conn->get() : nullptr;
}

// When the path cannot be conformed, or conforms to an empty string, the name is used as given, so
// the open itself reports the failure.
std::string nativeName(const char *name)
{
    char out[MAX_PATH_CHARS];
    if (path_nameconform(name, out, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_BOOT) == 0 && out[0])
        return out;
    return name;
}

// Finds the live connection of that name or opens a new one. Null means that the open failed. An
// empty name is not looked up or registered, so each such call gets its own database.
std::shared_ptr<Connection> openConnection(const std::string &name, const char *file, bool rambased)
{
    // Held across the open as well as the lookup, so two threads asking for the same new name
    // cannot each open a connection for it.
    std::lock_guard<std::mutex> g(s_registryLock);
    if (!name.empty()) {
        auto it = s_registry.find(name);
        if (it != s_registry.end())
            if (auto c = it->second.lock())
                if (!file || !*file || c->file == nativeName(file))
                    return c;
    }
    auto c = std::make_shared<Connection>();
    c->name = name;
    std::string path = (file && *file && !rambased) ? nativeName(file) : std::string(":memory:");
    // An empty file name marks an in-memory database; db_create_backup refuses those because there
    // is no path to put the copy beside.
    c->file = path == ":memory:" ? "" : path;
    // Every use of the connection holds its own lock, so the engine's
    // per-call locking would only repeat it.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // SQLite usually hands back a handle even when the open fails. It carries the message and must
    // still be closed, which the Connection destructor does when c goes out of scope.
    if (sqlite3_open_v2(path.c_str(), &c->db, flags, nullptr) != SQLITE_OK) {
        if (c->db)
            kiv::posting::cpostError("sqlite: cannot open %s: %s\n", path.c_str(), sqlite3_errmsg(c->db));
        return nullptr;
    }
    // Extended codes are off, so callers see the plain primary codes such as SQLITE_BUSY.
    sqlite3_extended_result_codes(c->db, 0);
    // Other processes of the same user may hold the file for a moment.
    sqlite3_busy_timeout(c->db, 2000);
    if (!name.empty())
        s_registry[name] = c;
    return c;
}

// Parameter numbers start at 1 in SQLite. A value that is neither integer, double nor text binds
// as NULL.
int bindValue(sqlite3_stmt *st, int i, const kiv::sqlitedb::Value &v)
{
    if (std::holds_alternative<int64_t>(v))
        return sqlite3_bind_int64(st, i, std::get<int64_t>(v));
    if (std::holds_alternative<double>(v))
        return sqlite3_bind_double(st, i, std::get<double>(v));
    if (std::holds_alternative<std::string_view>(v)) {
        auto s = std::get<std::string_view>(v);
        // The values outlive the statement's use: every run resets or
        // finalises its statements before it returns.
        return sqlite3_bind_text64(st, i, s.data(), sqlite3_uint64(s.size()), SQLITE_STATIC, SQLITE_UTF8);
    }
    return sqlite3_bind_null(st, i);
}

bool isInsert(const char *sql)
{
    if (!sql)
        return false;
    // The text of a second or later statement starts right after the previous semicolon, so it
    // often begins with a space or a line break: in "DELETE FROM t; INSERT ..." the second text is
    // " INSERT ...".
    while (*sql == ' ' || *sql == '\t' || *sql == '\n' || *sql == '\r')
        ++sql;
    return sqlite3_strnicmp(sql, "INSERT", 6) == 0 || sqlite3_strnicmp(sql, "REPLACE", 7) == 0;
}

// Runs every statement of sql under the connection's lock.
long run(Connection *c, t_atom_long log, std::string_view sql, const std::vector<kiv::sqlitedb::Value> &values,
         kiv::sqlitedb::Rows *rows, int64_t *rowid)
{
    if (rowid)
        *rowid = 0;
    std::lock_guard<std::recursive_mutex> g(c->lock);
    const char *p = sql.data();
    const char *end = sql.data() + sql.size();
    // Counts on across statements, so values are one list for the whole text: with two parameters
    // in the first statement and one in the second, the second takes values[2].
    size_t next = 0;
    bool inserted = false;
    int64_t last = 0;
    long err = 0;
    while (p < end) {
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        bool cached = false;
        Connection::Prepared *slot = nullptr; // the cache's entry while in use
        // The cache is keyed by the complete text, so only the first pass can hit. A hit covers
        // everything, hence tail = end, which ends the loop after this statement.
        if (p == sql.data()) {
            auto it = c->prepared.find(sql);
            if (it != c->prepared.end() && !it->second.busy) {
                // The pointer stays valid while nested runs add entries, since unordered_map does
                // not move its elements when it grows.
                slot = &it->second;
                // A nested run of the same text sees the flag and prepares its own statement
                // instead of resetting the one being stepped here.
                slot->busy = true;
                st = slot->st;
                tail = end;
                cached = true;
            }
        }
        int rc = SQLITE_OK;
        if (!cached) {
            rc = sqlite3_prepare_v2(c->db, p, int(end - p), &st, &tail);
            if (rc != SQLITE_OK) {
                err = rc;
                break;
            }
            // Only a text that is one whole statement is kept.
            if (tail) {
                // Trailing blanks and semicolons do not count as a second statement: "SELECT 1; "
                // reaches end and may be kept, while "SELECT 1; SELECT 2" stops at the second S
                // and is not.
                const char *t = tail;
                while (t < end && (*t == ' ' || *t == '\t' || *t == '\n' || *t == '\r' || *t == ';'))
                    ++t;
                cached = p == sql.data() && t == end;
            }
        }
        // Moved on before the statement runs, so the continue below cannot loop on the same text.
        p = tail ? tail : end;
        if (!st) // white space or a comment
            continue;
        // Called exactly once for each statement, on failure as well as success. A statement is
        // put back into the cache, newly added to it, or finalised.
        auto release = [&] {
            if (slot) {
                // The reset ends the statement's hold on the database, and clearing the bindings
                // drops the pointers into the caller's text, which were bound as SQLITE_STATIC and
                // are not valid after run returns.
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
                // The cache takes at most 256 texts and drops none, so later new ones are
                // finalised after use. The second lookup matters when a nested run has stored the
                // same text meanwhile: this copy must then be finalised, or nobody would own it.
                slot->busy = false;
            } else if (cached && c->prepared.size() < 256 && c->prepared.find(sql) == c->prepared.end()) {
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
                c->prepared.emplace(std::string(sql), Connection::Prepared{st, false});
            } else {
                sqlite3_finalize(st);
            }
        };
        int n = sqlite3_bind_parameter_count(st);
        // Parameters beyond the given values become NULL, and surplus values are ignored.
        for (int i = 1; i <= n && rc == SQLITE_OK; ++i, ++next)
            rc = bindValue(st, i, next < values.size() ? values[next] : kiv::sqlitedb::Value(nullptr));
        if (rc != SQLITE_OK) {
            release();
            err = rc;
            break;
        }
        if (log > 0)
            cpost("sqlite: %s\n", sqlite3_sql(st));
        c->statements.fetch_add(1, std::memory_order_relaxed);
        int cols = sqlite3_column_count(st);
        // Each statement with columns replaces what an earlier one left. The names are stored even
        // if no row follows, so a caller can tell the fields of an empty answer.
        if (rows && cols > 0) {
            rows->names.clear();
            rows->rows.clear();
            for (int i = 0; i < cols; ++i) {
                const char *nm = sqlite3_column_name(st, i);
                rows->names.emplace_back(nm ? nm : "");
            }
        }
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // Without a place for rows the statement is still stepped to its end, so that its
            // effects are complete.
            if (!rows)
                continue;
            auto &r = rows->rows.emplace_back();
            r.reserve(size_t(cols));
            for (int i = 0; i < cols; ++i) {
                // Every column is read as text, and numbers are converted by SQLite. The text must
                // be fetched before sqlite3_column_bytes, which then gives the length of that
                // form, and copied because the next step invalidates the pointer. A null pointer
                // stands for SQL NULL.
                const unsigned char *t = sqlite3_column_text(st, i);
                if (t)
                    r.emplace_back(std::string(reinterpret_cast<const char *>(t), size_t(sqlite3_column_bytes(st, i))));
                else
                    r.emplace_back(std::nullopt);
            }
        }
        // The change count keeps an INSERT OR IGNORE that added nothing from reporting the row id
        // of an older insertion.
        if (rc == SQLITE_DONE && isInsert(sqlite3_sql(st)) && sqlite3_changes64(c->db) > 0) {
            inserted = true;
            last = sqlite3_last_insert_rowid(c->db);
        }
        // The message is read before release, since later calls on the connection may replace it.
        if (rc != SQLITE_DONE) {
            err = rc;
            if (log > 0)
                kiv::posting::cpostError("sqlite: %s\n", sqlite3_errmsg(c->db));
        }
        release();
        if (err)
            break;
    }
    // Also reached after an error, so an insertion made before the failing statement is still
    // recorded.
    if (inserted) {
        tl_lastInsert[c] = last;
        if (rowid)
            *rowid = last;
    }
    return err;
}

// ---- sqlite ----

void *db_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<t_sqlite *>(object_alloc(s_dbClass));
    if (!x)
        return nullptr;
    // Defaults have to be in place before attr_args_process, which overwrites those named in the
    // arguments. With rambased left at 1, a new connection is made in memory even if a filename is
    // given.
    x->dbname = gensym("");
    x->filename = gensym("");
    x->rambased = 1;
    x->log = 0;
    x->changenotification = 1;
    x->conn = nullptr;
    attr_args_process(x, short(argc), argv);
    const bool hasFile = x->filename && x->filename->name[0];
    // A named database reached without a file keeps its file's storage.
    std::shared_ptr<Connection> c;
    try {
        c = openConnection(x->dbname ? x->dbname->name : "", hasFile ? x->filename->name : nullptr,
                           hasFile && x->rambased != 0 ? true : false);
    } catch (...) {
    }
    if (!c) {
        // conn is still null here, so db_free has nothing to release.
        object_free(x);
        return nullptr;
    }
    x->conn = new std::shared_ptr<Connection>(std::move(c));
    return x;
}

void db_free(t_sqlite *x)
{
    if (x->conn) {
        std::shared_ptr<Connection> *c = x->conn;
        x->conn = nullptr;
        {
            // New owners are added under this same lock, so a count of 1 means that nobody can
            // pick the connection up by name while its entry is removed.
            std::lock_guard<std::mutex> g(s_registryLock);
            if ((*c) && c->use_count() == 1 && !(*c)->name.empty()) {
                auto it = s_registry.find((*c)->name);
                // The name may by now belong to another connection opened with a different file;
                // that entry has to stay.
                if (it != s_registry.end() && it->second.lock() == *c)
                    s_registry.erase(it);
            }
        }
        // The inner block releases the connection's lock before delete c, which may destroy the
        // connection and the mutex with it.
        if (*c) {
            std::lock_guard<std::recursive_mutex> g((*c)->lock);
            // The last owner commits what is still open; closing the database would roll it back.
            if (c->use_count() == 1 && (*c)->depth > 0) {
                sqlite3_exec((*c)->db, "COMMIT", nullptr, nullptr, nullptr);
                (*c)->depth = 0;
            }
        }
        delete c;
    }
}

// Goes through object_new by class name, so the classes must be registered. If that fails the
// result is null and the rows are dropped.
t_sqlite_result *result_make(kiv::sqlitedb::Rows &&rows)
{
    auto *r = static_cast<t_sqlite_result *>(object_new(CLASS_NOBOX, gensym("sqlite_result")));
    if (r)
        r->r->data = std::move(rows);
    return r;
}

// A result object is made only when at least one row came back. A null *result therefore means no
// rows or an error, and the return value tells them apart: 0, an SQLite code, or -1 for a missing
// connection, null SQL or an exception.
long execWith(t_sqlite *x, const char *sql, t_object **result, const std::vector<kiv::sqlitedb::Value> &values)
{
    if (result)
        *result = nullptr;
    Connection *c = connOf(&x->ob);
    if (!c || !sql)
        return -1;
    try {
        kiv::sqlitedb::Rows rows;
        long err = run(c, x->log, sql, values, result ? &rows : nullptr, nullptr);
        if (result && !rows.rows.empty())
            *result = reinterpret_cast<t_object *>(result_make(std::move(rows)));
        return err;
    } catch (...) {
        return -1;
    }
}

t_atom_long db_execstring(t_sqlite *x, const char *sql, t_object **result) { return execWith(x, sql, result, {}); }

// Atoms as bound values: long, float, symbol; anything else NULL.
t_atom_long db_execbound(t_sqlite *x, const char *sql, t_object **result, long argc, const t_atom *argv)
{
    std::vector<kiv::sqlitedb::Value> values;
    for (long i = 0; i < argc && argv; ++i) {
        const t_atom &a = argv[i];
        switch (atom_gettype(&a)) {
        case A_LONG: values.emplace_back(int64_t(atom_getlong(&a))); break;
        case A_FLOAT: values.emplace_back(double(atom_getfloat(&a))); break;
        case A_SYM: {
            symbol *s = atom_getsym(&a);
            // The view points at the symbol's own characters, not at a copy, and is used only
            // during this call.
            values.emplace_back(std::string_view(s && s->name ? s->name : ""));
            break;
        }
        default: values.emplace_back(nullptr); break;
        }
    }
    return execWith(x, sql, result, values);
}

t_atom_long db_starttransaction(t_sqlite *x)
{
    Connection *c = connOf(&x->ob);
    if (!c)
        return -1;
    std::lock_guard<std::recursive_mutex> g(c->lock);
    // Only the outermost start sends BEGIN, and the depth rises only if that worked. A failed
    // start must not be matched by an end.
    if (c->depth == 0) {
        int rc = sqlite3_exec(c->db, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return rc;
    }
    c->depth++;
    return 0;
}

// Ends the open transaction. A COMMIT that fails (another process holding
// the file) leaves it open: it stays counted, so that a later end, flush or
// the connection's release commits it instead of closing it unsaved.
int commit(Connection *c)
{
    int rc = sqlite3_exec(c->db, "COMMIT", nullptr, nullptr, nullptr);
    // Autocommit is off exactly while a transaction is open, so a failed COMMIT leaves depth at 1
    // only if there is still something to commit. Whatever the depth was, success sets it to 0.
    c->depth = (rc != SQLITE_OK && !sqlite3_get_autocommit(c->db)) ? 1 : 0;
    return rc;
}

t_atom_long db_endtransaction(t_sqlite *x)
{
    Connection *c = connOf(&x->ob);
    if (!c)
        return -1;
    std::lock_guard<std::recursive_mutex> g(c->lock);
    if (c->depth == 0)
        return 0;
    // Inner ends only count down: from depth 2 the first end leaves 1 and writes nothing, the
    // second commits. An end without a start does nothing and returns 0.
    if (c->depth == 1)
        return commit(c);
    c->depth--;
    return 0;
}

t_atom_long db_flush(t_sqlite *x)
{
    Connection *c = connOf(&x->ob);
    if (!c)
        return -1;
    std::lock_guard<std::recursive_mutex> g(c->lock);
    int rc = 0;
    // Commits all levels at once: a flush at depth 3 leaves 0, and the ends that follow find
    // nothing open and return 0.
    if (c->depth > 0)
        rc = commit(c);
    sqlite3_db_cacheflush(c->db);
    return rc;
}

t_atom_long db_getlastinsertid(t_sqlite *x)
{
    Connection *c = connOf(&x->ob);
    if (!c)
        return 0;
    // The map belongs to the calling thread, so no lock is needed, and insertions made by other
    // threads do not show up here.
    auto it = tl_lastInsert.find(c);
    return it == tl_lastInsert.end() ? 0 : it->second;
}

// Copies the database beside its file as "NAME.backup".
t_atom_long db_create_backup(t_sqlite *x)
{
    Connection *c = connOf(&x->ob);
    if (!c || c->file.empty())
        return -1;
    std::lock_guard<std::recursive_mutex> g(c->lock);
    sqlite3 *to = nullptr;
    std::string dest = c->file + ".backup";
    int rc = sqlite3_open(dest.c_str(), &to);
    if (rc == SQLITE_OK) {
        sqlite3_backup *b = sqlite3_backup_init(to, "main", c->db, "main");
        if (b) {
            // -1 copies all remaining pages in a single step. The connection's lock is held
            // meanwhile, so other threads using this connection wait until the copy is done.
            sqlite3_backup_step(b, -1);
            sqlite3_backup_finish(b);
        }
        // SQLite records a failure of the init, the step or the finish on the destination, so its
        // error code covers all of them.
        rc = sqlite3_errcode(to);
    }
    sqlite3_close(to);
    return rc;
}

// The view keeps the query text and the database and runs nothing yet; each getresult runs the
// query afresh.
t_object *db_createview(t_sqlite *x, symbol *query)
{
    auto *v = static_cast<t_sqlite_view *>(object_alloc(s_viewClass));
    if (!v)
        return nullptr;
    v->db = x;
    v->query = query ? query : gensym("");
    return &v->ob;
}

t_atom_long db_removeview(t_sqlite *, t_object *view)
{
    if (view && object_class(view) == s_viewClass)
        object_free(view);
    return 0;
}

// ---- sqlite_result ----

void *result_new()
{
    auto *x = static_cast<t_sqlite_result *>(object_alloc(s_resultClass));
    if (!x)
        return nullptr;
    try {
        x->r = new Result;
    } catch (...) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void result_free(t_sqlite_result *x)
{
    delete x->r;
    x->r = nullptr;
}

long result_numrecords(t_sqlite_result *x) { return x->r ? long(x->r->data.rows.size()) : 0; }
long result_numfields(t_sqlite_result *x) { return x->r ? long(x->r->data.names.size()) : 0; }

// Returns the next row as an array of texts, or null after the last. The array is rebuilt by each
// call, so one from an earlier call must not be used any more.
char **result_nextrecord(t_sqlite_result *x)
{
    Result *r = x->r;
    if (!r || r->cursor >= r->data.rows.size())
        return nullptr;
    auto &row = r->data.rows[r->cursor++];
    // One entry more than there are fields, as a null end mark: three fields give four entries. An
    // SQL NULL is also a null entry, so loop by numfields where fields can be NULL.
    r->record.assign(row.size() + 1, nullptr);
    for (size_t i = 0; i < row.size(); ++i)
        r->record[i] = row[i] ? row[i]->data() : nullptr;
    return r->record.data();
}

// Null stands for an index out of range as well as for an SQL NULL.
char *result_valuebyindex(t_sqlite_result *x, long record, long field)
{
    Result *r = x->r;
    if (!r || record < 0 || field < 0 || size_t(record) >= r->data.rows.size())
        return nullptr;
    auto &row = r->data.rows[size_t(record)];
    if (size_t(field) >= row.size() || !row[size_t(field)])
        return nullptr;
    return row[size_t(field)]->data();
}

char *result_fieldnamebyindex(t_sqlite_result *x, long field)
{
    Result *r = x->r;
    if (!r || field < 0 || size_t(field) >= r->data.names.size())
        return nullptr;
    return r->data.names[size_t(field)].data();
}

void result_reset(t_sqlite_result *x)
{
    if (x->r)
        x->r->cursor = 0;
}

void result_clear(t_sqlite_result *x)
{
    if (x->r) {
        x->r->data = {};
        x->r->cursor = 0;
        x->r->record.clear();
    }
}

// Writes beside the target and renames over it, so a failed write leaves an existing file as it
// was. The temporary file has to be in the same directory, because rename does not work across
// file systems.
bool writeWhole(const std::string &path, const char *text, size_t n)
{
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text, 1, n, f) == n;
    // fclose comes first in the expression so that it runs even after a short write. It also
    // flushes, so a full disk may only show up here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// {"fields" : [names], "records" : [[texts or null], ...]}, written with the
// kernel's JSON writer (so every text is escaped).
t_atom_long result_export(t_sqlite_result *x, symbol *file)
{
    if (!x->r || !file || !file->name[0])
        return -1;
    t_jsonwriter *w = jsonwriter_new();
    if (!w)
        return -1;
    const auto &d = x->r->data;
    jsonwriter_write(w, "{\n\t\"fields\" : [");
    for (size_t i = 0; i < d.names.size(); ++i) {
        if (i)
            jsonwriter_write(w, ", ");
        jsonwriter_writestring(w, d.names[i].c_str());
    }
    jsonwriter_write(w, "],\n\t\"records\" : [");
    for (size_t r = 0; r < d.rows.size(); ++r) {
        // The separator goes in front of every row but the first, so no comma follows the last
        // one, which JSON would not allow.
        jsonwriter_write(w, r ? ",\n\t\t[" : "\n\t\t[");
        for (size_t i = 0; i < d.rows[r].size(); ++i) {
            if (i)
                jsonwriter_write(w, ", ");
            if (d.rows[r][i])
                jsonwriter_writestring(w, d.rows[r][i]->c_str());
            else
                jsonwriter_write(w, "null");
        }
        jsonwriter_write(w, "]");
    }
    jsonwriter_write(w, d.rows.empty() ? "]\n}\n" : "\n\t]\n}\n");
    t_handle h = nullptr;
    t_atom_long err = -1;
    if (jsonwriter_getoutput(w, &h) == 0 && h && *h)
        err = writeWhole(nativeName(file->name), *h, strlen(*h)) ? 0 : -1;
    object_free(w);
    return err;
}

}

// Reading an exported file: shared with the fuzz target through db.h's
// import message.
namespace {

bool readWhole(const std::string &path, std::string &out)
{
    return kiv::files::readRegular(path.c_str(), kiv::files::kDocumentLimit, out) == 0;
}

}

#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/kivstring.h"

namespace {

// A field text from a JSON value: strings as they are, numbers as decimal
// text, null as NULL; anything else makes the file unreadable.
bool fieldText(const t_atom &a, std::optional<std::string> &out)
{
    switch (atom_gettype(&a)) {
    case A_SYM: out = atom_getsym(&a)->name; return true;
    case A_LONG: out = std::to_string(atom_getlong(&a)); return true;
    case A_FLOAT: {
        char b[64];
        // 17 significant digits are enough to get the same double back; 0.1 becomes
        // "0.10000000000000001".
        std::snprintf(b, sizeof b, "%.17g", double(atom_getfloat(&a)));
        out = b;
        return true;
    }
    case A_OBJ: {
        t_object *o = static_cast<t_object *>(atom_getobj(&a));
        if (o && object_classname_compare(o, gensym("string"))) {
            const char *s = string_getptr(o);
            out = s ? s : "";
            return true;
        }
        return false;
    }
    // The reader gives these texts as message atoms.
    case A_SEMI: out = ";"; return true;
    case A_COMMA: out = ","; return true;
    case A_DOLLAR: out = "$" + std::to_string(a.a_w.w_long); return true;
    case A_DOLLSYM: out = std::string("$") + (a.a_w.w_sym ? a.a_w.w_sym->name : ""); return true;
    default:
        if (atom_gettype(&a) == A_NOTHING) {
            out.reset();
            return true;
        }
        return false;
    }
}

}


namespace {

t_atom_long result_import(t_sqlite_result *x, symbol *file)
{
    // A missing or unreadable file returns before the result is touched, so its old rows stay.
    // Text that was read but does not parse leaves it empty.
    if (!x->r || !file || !file->name[0])
        return -1;
    std::string text;
    if (!readWhole(nativeName(file->name), text))
        return -1;
    return sqlite_result_importtext(&x->ob, text.data(), text.size());
}

// ---- sqlite_view ----

t_object *view_getresult(t_sqlite_view *x)
{
    if (!x->db || !x->query || !x->query->name[0])
        return nullptr;
    t_object *r = nullptr;
    // The error code is dropped: a failed query and one without rows both give an empty result
    // object, so the caller gets null only for a view without database or query, or when no object
    // could be made.
    execWith(x->db, x->query->name, &r, {});
    if (!r)
        r = static_cast<t_object *>(result_new());
    return r;
}

// Runs once, through sqlite_initclasses. If the first class cannot be made, s_dbClass stays null
// and connOf turns every object away.
void makeClasses()
{
    t_class *c = class_new("sqlite", as_method(db_new), as_method(db_free), sizeof(t_sqlite), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // A_CANT marks methods with C arguments: they are called from code with their exact signature
    // and not by a typed message.
    class_addmethod(c, as_method(db_execstring), "execstring", A_CANT, 0);
    class_addmethod(c, as_method(db_execstring), "execstring_safe", A_CANT, 0);
    class_addmethod(c, as_method(db_execbound), "execbound", A_CANT, 0);
    class_addmethod(c, as_method(db_starttransaction), "starttransaction", A_CANT, 0);
    class_addmethod(c, as_method(db_endtransaction), "endtransaction", A_CANT, 0);
    class_addmethod(c, as_method(db_flush), "flush", A_CANT, 0);
    class_addmethod(c, as_method(db_getlastinsertid), "getlastinsertid", A_CANT, 0);
    class_addmethod(c, as_method(db_create_backup), "create_backup", A_CANT, 0);
    class_addmethod(c, as_method(db_createview), "createview", A_CANT, 0);
    class_addmethod(c, as_method(db_removeview), "removeview", A_CANT, 0);
    class_addattr(c, attr_offset_new("db", gensym("symbol"), 0, nullptr, nullptr, long(offsetof(t_sqlite, dbname))));
    class_addattr(c,
                  attr_offset_new("filename", gensym("symbol"), 0, nullptr, nullptr, long(offsetof(t_sqlite, filename))));
    class_addattr(c,
                  attr_offset_new("rambased", gensym("long"), 0, nullptr, nullptr, long(offsetof(t_sqlite, rambased))));
    class_addattr(c, attr_offset_new("log", gensym("long"), 0, nullptr, nullptr, long(offsetof(t_sqlite, log))));
    class_addattr(c, attr_offset_new("changenotification", gensym("long"), 0, nullptr, nullptr,
                                     long(offsetof(t_sqlite, changenotification))));
    class_register(CLASS_NOBOX, c);
    s_dbClass = c;

    c = class_new("sqlite_result", as_method(result_new), as_method(result_free), sizeof(t_sqlite_result), nullptr,
                  0);
    class_addmethod(c, as_method(result_numrecords), "numrecords", A_CANT, 0);
    class_addmethod(c, as_method(result_numfields), "numfields", A_CANT, 0);
    class_addmethod(c, as_method(result_nextrecord), "nextrecord", A_CANT, 0);
    class_addmethod(c, as_method(result_valuebyindex), "valuebyindex", A_CANT, 0);
    class_addmethod(c, as_method(result_fieldnamebyindex), "fieldnamebyindex", A_CANT, 0);
    class_addmethod(c, as_method(result_reset), "reset", A_CANT, 0);
    class_addmethod(c, as_method(result_clear), "clear", A_CANT, 0);
    class_addmethod(c, as_method(result_export), "export", A_CANT, 0);
    class_addmethod(c, as_method(result_import), "import", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_resultClass = c;

    // No new or free function is given: db_createview allocates views itself and fills in the
    // database.
    c = class_new("sqlite_view", nullptr, nullptr, sizeof(t_sqlite_view), nullptr, 0);
    class_addmethod(c, as_method(view_getresult), "getresult", A_CANT, 0);
    class_addattr(c, attr_offset_new("query", gensym("symbol"), 0, nullptr, nullptr, long(offsetof(t_sqlite_view, query))));
    class_register(CLASS_NOBOX, c);
    s_viewClass = c;
}

} // namespace

extern "C" {

void sqlite_initclasses(void) { std::call_once(s_once, makeClasses); }

// Fills a result from the text of an exported file: 0, or -1 (the result
// left empty) when the text is not such a file.
t_atom_long sqlite_result_importtext(t_object *xo, const char *text, size_t length)
{
    if (!xo || !s_resultClass || object_class(xo) != s_resultClass)
        return -1;
    auto *x = reinterpret_cast<t_sqlite_result *>(xo);
    // Cleared before parsing, so each failure from here on leaves the result empty.
    result_clear(x);
    t_jsonreader *reader = jsonreader_new();
    if (!reader)
        return -1;
    t_atom top;
    atom_setlong(&top, 0);
    t_atom_long err = jsonreader_parse_len(reader, text, t_atom_long(length), &top);
    object_free(reader);
    if (err != 0)
        return -1;
    t_object *o = atom_gettype(&top) == A_OBJ ? static_cast<t_object *>(atom_getobj(&top)) : nullptr;
    // Filled on the side and moved into the object only when the whole text has passed, so a file
    // that is broken halfway leaves no partial rows.
    kiv::sqlitedb::Rows rows;
    bool ok = false;
    if (o && object_classname_compare(o, gensym("dictionary"))) {
        auto *d = reinterpret_cast<t_dictionary *>(o);
        t_object *fields = nullptr, *records = nullptr;
        if (dictionary_getatomarray(d, gensym("fields"), &fields) == 0 &&
            dictionary_getatomarray(d, gensym("records"), &records) == 0 && fields && records) {
            ok = true;
            long fc = 0, rc = 0;
            t_atom *fv = nullptr, *rv = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(fields), &fc, &fv);
            for (long i = 0; i < fc && ok; ++i) {
                std::optional<std::string> t;
                // A field name must be a text; null is accepted for values only.
                ok = fieldText(fv[i], t) && t.has_value();
                if (ok)
                    rows.names.push_back(*t);
            }
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(records), &rc, &rv);
            for (long r = 0; r < rc && ok; ++r) {
                t_object *rec = atom_gettype(&rv[r]) == A_OBJ ? static_cast<t_object *>(atom_getobj(&rv[r])) : nullptr;
                if (!rec || !object_classname_compare(rec, gensym("atomarray"))) {
                    ok = false;
                    break;
                }
                long n = 0;
                t_atom *av = nullptr;
                atomarray_getatoms(reinterpret_cast<t_atomarray *>(rec), &n, &av);
                // Each record must have as many entries as there are names, so that row and name
                // indexes always match.
                if (n != fc) {
                    ok = false;
                    break;
                }
                auto &row = rows.rows.emplace_back();
                for (long i = 0; i < n && ok; ++i) {
                    std::optional<std::string> t;
                    ok = fieldText(av[i], t);
                    row.push_back(std::move(t));
                }
            }
        }
    }
    // Freed only now, since the atoms read above belong to this tree; rows holds copies of the
    // texts.
    if (o)
        object_free(o);
    if (!ok)
        return -1;
    x->r->data = std::move(rows);
    return 0;
}

} // extern "C"

namespace kiv::sqlitedb {

// The shared empty string answers an index out of range and an SQL NULL, so the caller always gets
// a valid reference. To tell NULL from an empty text, look at rows directly.
const std::string &Rows::text(size_t row, size_t field) const
{
    static const std::string empty;
    if (row >= rows.size() || field >= rows[row].size() || !rows[row][field])
        return empty;
    return *rows[row][field];
}

// Reads the leading decimal digits: "12" gives 12, "3.9" gives 3, and NULL or a text without a
// number gives 0.
int64_t Rows::integer(size_t row, size_t field) const
{
    const std::string &t = text(row, field);
    return t.empty() ? 0 : std::strtoll(t.c_str(), nullptr, 10);
}

// Differs from execWith in that rows keeps the field names even when no row came back, and that
// the new row id is returned directly.
long exec(object *db, std::string_view sql, const std::vector<Value> &values, Rows *rows, int64_t *rowid)
{
    if (rowid)
        *rowid = 0;
    Connection *c = connOf(reinterpret_cast<t_object *>(db));
    if (!c)
        return -1;
    try {
        auto *x = reinterpret_cast<t_sqlite *>(db);
        return run(c, x->log, sql, values, rows, rowid);
    } catch (...) {
        return -1;
    }
}

// Registers the classes first, because result_make finds the result class by its name.
object *makeResult(Rows &&rows)
{
    sqlite_initclasses();
    return reinterpret_cast<object *>(result_make(std::move(rows)));
}

uint64_t statementCount(object *db)
{
    Connection *c = connOf(reinterpret_cast<t_object *>(db));
    return c ? c->statements.load() : 0;
}

bool isDatabase(object *db) { return connOf(reinterpret_cast<t_object *>(db)) != nullptr; }

std::string fileName(object *db)
{
    Connection *c = connOf(reinterpret_cast<t_object *>(db));
    return c ? c->file : std::string();
}

} // namespace kiv::sqlitedb
