// The SQLite functions the file database and the "sqlite" classes call,
// forwarded to libsqlite3 opened on the first call instead of with the
// program: most runs never open a database, and loading the library at every
// start cost more than a thousand symbol bindings.
#include <sqlite3.h>

#include <cstring>
#include <strings.h>

#include "system/lazylib.h"

namespace {

// The functions below carry the names and signatures of the SQLite API, so callers use them as if
// they were the library itself. The three written out in full look up the real function through
// resolve on their first call and keep the pointer, null or not, in a static; the macro lines do
// the rest with the same library function. When a lookup gives null, a fixed fallback answers
// instead. Both opens then fail with SQLITE_CANTOPEN and a null handle, so a caller that checks
// its open stops there, and the other fallbacks only have to be harmless.
void *library()
{
    // A function-local static is initialised once even when several threads make the first call
    // together, so the open is tried once and its outcome serves the rest of the run.
    static void *handle = kiv::lazylib::open("libsqlite3.so.0", "sqlite");
    return handle;
}

// F is the exact function pointer type and has to match the declaration in sqlite3.h: the compiler
// cannot check a type against a symbol looked up by its name.
template <typename F>
F resolve(const char *name)
{
    return kiv::lazylib::resolve<F>(library(), name);
}

} // namespace

// One forwarder: the real function, or `fail` when the library is missing.
#define KIV_SQLITE_FORWARD(ret, name, params, args, fail) KIV_LAZY_FORWARD(library, ret, name, params, args, fail)

extern "C" int sqlite3_open_v2(const char *filename, sqlite3 **db, int flags, const char *vfs)
{
    // Resolved once; a null result is kept too, so a missing library is not searched for again on
    // each open.
    static const auto real = resolve<int (*)(const char *, sqlite3 **, int, const char *)>("sqlite3_open_v2");
    if (!real) {
        // The caller may test or close the handle after a failed open, so it must not be left
        // uninitialised. With the handle null there is also no message to fetch, and
        // openConnection in sqlitedb.cpp skips its error post.
        if (db)
            *db = nullptr;
        return SQLITE_CANTOPEN;
    }
    return real(filename, db, flags, vfs);
}

extern "C" int sqlite3_open(const char *filename, sqlite3 **db)
{
    static const auto real = resolve<int (*)(const char *, sqlite3 **)>("sqlite3_open");
    if (!real) {
        // Same rule as in sqlite3_open_v2: the backup code closes this handle even after a failed
        // open, and closing null is harmless.
        if (db)
            *db = nullptr;
        return SQLITE_CANTOPEN;
    }
    return real(filename, db);
}

// Unlike the other functions this one needs no database, so it gives a real answer without the
// library.
extern "C" int sqlite3_strnicmp(const char *a, const char *b, int n)
{
    static const auto real = resolve<int (*)(const char *, const char *, int)>("sqlite3_strnicmp");
    if (!real)
        return n <= 0 ? 0 : strncasecmp(a ? a : "", b ? b : "", size_t(n));
    return real(a, b, n);
}

// Everything else needs a database, which only a loaded library opens.
KIV_SQLITE_FORWARD(int, sqlite3_close, (sqlite3 * db), (db), SQLITE_OK)
KIV_SQLITE_FORWARD(int, sqlite3_close_v2, (sqlite3 * db), (db), SQLITE_OK)
KIV_SQLITE_FORWARD(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_errcode, (sqlite3 * db), (db), SQLITE_CANTOPEN)
KIV_SQLITE_FORWARD(const char *, sqlite3_errmsg, (sqlite3 * db), (db), "unable to open database file")
KIV_SQLITE_FORWARD(int, sqlite3_exec,
                   (sqlite3 * db, const char *sql, int (*callback)(void *, int, char **, char **), void *arg,
                    char **errmsg),
                   (db, sql, callback, arg, errmsg), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_prepare_v2,
                   (sqlite3 * db, const char *sql, int bytes, sqlite3_stmt **stmt, const char **tail),
                   (db, sql, bytes, stmt, tail), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_step, (sqlite3_stmt * s), (s), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_reset, (sqlite3_stmt * s), (s), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_finalize, (sqlite3_stmt * s), (s), SQLITE_OK)
KIV_SQLITE_FORWARD(int, sqlite3_clear_bindings, (sqlite3_stmt * s), (s), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(const char *, sqlite3_sql, (sqlite3_stmt * s), (s), nullptr)
KIV_SQLITE_FORWARD(int, sqlite3_bind_parameter_count, (sqlite3_stmt * s), (s), 0)
KIV_SQLITE_FORWARD(int, sqlite3_bind_double, (sqlite3_stmt * s, int i, double v), (s, i, v), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_bind_int64, (sqlite3_stmt * s, int i, sqlite3_int64 v), (s, i, v), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_bind_null, (sqlite3_stmt * s, int i), (s, i), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_bind_text64,
                   (sqlite3_stmt * s, int i, const char *text, sqlite3_uint64 n, void (*release)(void *),
                    unsigned char encoding),
                   (s, i, text, n, release, encoding), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_column_count, (sqlite3_stmt * s), (s), 0)
KIV_SQLITE_FORWARD(int, sqlite3_column_bytes, (sqlite3_stmt * s, int i), (s, i), 0)
KIV_SQLITE_FORWARD(const char *, sqlite3_column_name, (sqlite3_stmt * s, int i), (s, i), nullptr)
KIV_SQLITE_FORWARD(const unsigned char *, sqlite3_column_text, (sqlite3_stmt * s, int i), (s, i), nullptr)
KIV_SQLITE_FORWARD(sqlite3_int64, sqlite3_changes64, (sqlite3 * db), (db), 0)
KIV_SQLITE_FORWARD(sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * db), (db), 0)
KIV_SQLITE_FORWARD(int, sqlite3_get_autocommit, (sqlite3 * db), (db), 1)
KIV_SQLITE_FORWARD(int, sqlite3_db_cacheflush, (sqlite3 * db), (db), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(sqlite3_backup *, sqlite3_backup_init,
                   (sqlite3 * dest, const char *destName, sqlite3 *source, const char *sourceName),
                   (dest, destName, source, sourceName), nullptr)
KIV_SQLITE_FORWARD(int, sqlite3_backup_step, (sqlite3_backup * b, int pages), (b, pages), SQLITE_MISUSE)
KIV_SQLITE_FORWARD(int, sqlite3_backup_finish, (sqlite3_backup * b), (b), SQLITE_OK)

#undef KIV_SQLITE_FORWARD
