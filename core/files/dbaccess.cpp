// The db_ functions: a thin C interface over the "sqlite" classes for
// external objects and the documentation parts.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/datetime.h"
#include "kiv/db.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// printf into a string of any length.
std::string vformat(const char *fmt, va_list ap)
{
    // The first vsnprintf call uses up the list it is given, so it works on a copy and ap stays
    // fresh for the second pass below.
    va_list copy;
    va_copy(copy, ap);
    char small[1024];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // A negative length means the format could not be converted. The query functions then send an
    // empty statement instead of a half-built one.
    if (n < 0)
        return std::string();
    // n leaves out the terminator, so 1023 characters still fit in the 1024 bytes, while 1024 need
    // the second pass.
    if (size_t(n) < sizeof small)
        return std::string(small, size_t(n));
    // The extra byte takes the terminator that vsnprintf writes, and resize drops it again: 1500
    // characters are printed into 1501 bytes and come back as 1500.
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(size_t(n));
    return out;
}

// Last step of db_query and db_query_silent. The text arrives fully formatted and is passed on
// unchanged.
t_atom_long execText(t_object *db, t_object **result, const char *text)
{
    if (result)
        *result = nullptr;
    if (!db)
        return 0;
    return t_atom_long(reinterpret_cast<t_ptr_int>(object_method(db, gensym("execstring"), text, result)));
}

symbol *ps(const char *s) { return gensym(s); }

} // namespace

extern "C" {

// On entry *db must be null or a live database object, because an object found there is freed
// before the new one is made. An uninitialised pointer would be freed too. Returns 0 with *db set,
// or -1 with *db null when the object could not be made.
t_atom_long db_open(symbol *name, const char *filename, t_object **db)
{
    if (!db)
        return -1;
    // The class has to exist before object_new_typed looks it up by name further down.
    sqlite_initclasses();
    if (*db)
        object_free(*db);
    *db = nullptr;
    // Room for three name and value pairs. With a filename ac ends at 6, without one at 2, so
    // another attribute needs a larger array.
    t_atom av[6];
    long ac = 0;
    // Without a filename neither attribute is passed, and the class's own settings apply.
    if (filename && *filename) {
        atom_setsym(av + ac++, ps("@rambased"));
        atom_setlong(av + ac++, 0);
        atom_setsym(av + ac++, ps("@filename"));
        atom_setsym(av + ac++, gensym(filename));
    }
    atom_setsym(av + ac++, ps("@db"));
    atom_setsym(av + ac++, name ? name : gensym(""));
    *db = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, ps("sqlite"), ac, av));
    return *db ? 0 : -1;
}

// Clears the caller's pointer after freeing, so closing twice does nothing the second time.
t_atom_long db_close(t_object **db)
{
    if (db && *db) {
        object_free(*db);
        *db = nullptr;
    }
    return 0;
}

// sql is a printf format, so a literal percent sign must be doubled: LIKE 'a%%' reaches the
// database as LIKE 'a%'. Arguments become part of the statement text; db_query_bound takes values
// separately. With no database or no sql it returns 0 and a null result.
t_atom_long db_query(t_object *db, t_object **result, const char *sql, ...)
{
    if (result)
        *result = nullptr;
    if (!db || !sql)
        return 0;
    va_list ap;
    va_start(ap, sql);
    std::string text = vformat(sql, ap);
    va_end(ap);
    return execText(db, result, text.c_str());
}

// Like db_query, but with the object's log attribute at 0 while the statement runs. The error code
// still reaches the caller.
t_atom_long db_query_silent(t_object *db, t_object **result, const char *sql, ...)
{
    if (result)
        *result = nullptr;
    if (!db || !sql)
        return 0;
    va_list ap;
    va_start(ap, sql);
    std::string text = vformat(sql, ap);
    va_end(ap);
    // The old value is kept and put back rather than set to 1, so a database whose log was already
    // off stays that way.
    t_atom_long log = object_attr_getlong(db, ps("log"));
    object_attr_setlong(db, ps("log"), 0);
    t_atom_long err = execText(db, result, text.c_str());
    object_attr_setlong(db, ps("log"), log);
    return err;
}

// Here sql is not a printf format: percent signs are literal, and the argc atoms in argv travel
// beside the text instead of inside it.
t_atom_long db_query_bound(t_object *db, t_object **result, const char *sql, long argc, const t_atom *argv)
{
    if (result)
        *result = nullptr;
    if (!db || !sql)
        return 0;
    return t_atom_long(reinterpret_cast<t_ptr_int>(
        object_method(db, ps("execbound"), sql, result, reinterpret_cast<void *>(t_ptr_int(argc)), argv)));
}

// Returns 0 in every case. Without a database *id becomes 0.
t_atom_long db_query_getlastinsertid(t_object *db, long *id)
{
    if (id)
        *id = db ? long(reinterpret_cast<t_ptr_int>(object_method(db, ps("getlastinsertid")))) : 0;
    return 0;
}

// Names the key column after the table with one trailing "s" removed: "files" gets file_id, "data"
// gets data_id, and "address" gets addres_id. Only this derived name is limited to 255 characters;
// the table name is used whole.
t_atom_long db_query_table_new(t_object *db, const char *tablename)
{
    if (!tablename)
        return -1;
    std::string one(tablename, strnlen(tablename, 255));
    if (!one.empty() && one.back() == 's')
        one.pop_back();
    // IF NOT EXISTS leaves an existing table as it is, so this may be called at each start.
    return db_query(db, nullptr, "CREATE TABLE IF NOT EXISTS %s ( %s_id INTEGER PRIMARY KEY NOT NULL )", tablename,
                    one.c_str());
}

// SQLite reports an error when the column already exists, so the silent query lets callers add
// columns repeatedly without log output. flags is extra SQL after the type, such as DEFAULT 0, and
// may be null.
t_atom_long db_query_table_addcolumn(t_object *db, const char *tablename, const char *columnname,
                                     const char *columntype, const char *flags)
{
    if (flags)
        return db_query_silent(db, nullptr, "ALTER TABLE %s ADD COLUMN %s %s %s", tablename, columnname, columntype,
                               flags);
    return db_query_silent(db, nullptr, "ALTER TABLE %s ADD COLUMN %s %s", tablename, columnname, columntype);
}

t_atom_long db_transaction_start(t_object *db)
{
    return db ? t_atom_long(reinterpret_cast<t_ptr_int>(object_method(db, ps("starttransaction")))) : 0;
}

t_atom_long db_transaction_end(t_object *db)
{
    return db ? t_atom_long(reinterpret_cast<t_ptr_int>(object_method(db, ps("endtransaction")))) : 0;
}

t_atom_long db_transaction_flush(t_object *db)
{
    return db ? t_atom_long(reinterpret_cast<t_ptr_int>(object_method(db, ps("flush")))) : 0;
}

// Null or empty sql is passed on as a null symbol, not as an empty one. Success is judged by
// whether a view came back.
t_atom_long db_view_create(t_object *db, const char *sql, t_object **view)
{
    if (!view)
        return -1;
    *view = nullptr;
    if (!db)
        return -1;
    *view = static_cast<t_object *>(object_method(db, ps("createview"), sql && *sql ? gensym(sql) : nullptr));
    return *view ? 0 : -1;
}

// The caller's pointer is cleared even when db is null, although no removeview is sent in that
// case.
t_atom_long db_view_remove(t_object *db, t_object **view)
{
    if (!view)
        return 0;
    if (db && *view)
        object_method(db, ps("removeview"), *view);
    *view = nullptr;
    return 0;
}

// A null view still returns 0, so callers have to look at *result as well as at the return value.
t_atom_long db_view_getresult(t_object *view, t_object **result)
{
    if (!result)
        return -1;
    *result = view ? static_cast<t_object *>(object_method(view, ps("getresult"))) : nullptr;
    return 0;
}

t_atom_long db_view_setquery(t_object *view, symbol *query)
{
    if (!view)
        return -1;
    return object_attr_setsym(view, ps("query"), query ? query : gensym(""));
}

char **db_result_nextrecord(t_object *result)
{
    return result ? static_cast<char **>(object_method(result, ps("nextrecord"))) : nullptr;
}

void db_result_reset(t_object *result)
{
    if (result)
        object_method(result, ps("reset"));
}

void db_result_clear(t_object *result)
{
    if (result)
        object_method(result, ps("clear"));
}

long db_result_numrecords(t_object *result)
{
    return result ? long(reinterpret_cast<t_ptr_int>(object_method(result, ps("numrecords")))) : 0;
}

long db_result_numfields(t_object *result)
{
    return result ? long(reinterpret_cast<t_ptr_int>(object_method(result, ps("numfields")))) : 0;
}

char *db_result_fieldname(t_object *result, long fieldindex)
{
    return result ? static_cast<char *>(
                        object_method(result, ps("fieldnamebyindex"), reinterpret_cast<void *>(t_ptr_int(fieldindex))))
                  : nullptr;
}

// The numeric and date readers below all fetch their text here, so a null result gives them null
// text, which they turn into 0.
char *db_result_string(t_object *result, long recordindex, long fieldindex)
{
    if (!result)
        return nullptr;
    return static_cast<char *>(object_method(result, ps("valuebyindex"), reinterpret_cast<void *>(t_ptr_int(recordindex)),
                                             reinterpret_cast<void *>(t_ptr_int(fieldindex))));
}

// Reads the leading decimal digits: "12abc" gives 12 and "abc" gives 0. A null value therefore
// looks the same as a stored 0; use db_result_string to tell them apart.
long db_result_long(t_object *result, long recordindex, long fieldindex)
{
    const char *t = db_result_string(result, recordindex, fieldindex);
    return t ? long(std::strtoll(t, nullptr, 10)) : 0;
}

float db_result_float(t_object *result, long recordindex, long fieldindex)
{
    const char *t = db_result_string(result, recordindex, fieldindex);
    return t ? std::strtof(t, nullptr) : 0.f;
}

t_ptr_uint db_result_datetimeinseconds(t_object *result, long recordindex, long fieldindex)
{
    const char *t = db_result_string(result, recordindex, fieldindex);
    t_ptr_uint s = 0;
    if (t)
        db_util_stringtodate(t, &s);
    return s;
}

// The buffer needs at least 20 bytes: 19 characters such as "2024-03-05 07:08:09" and the
// terminator. The remainders keep each field within its width, so the text cannot outgrow that.
void db_util_datetostring(const t_ptr_uint date_seconds, char *string)
{
    if (!string)
        return;
    t_datetime d{};
    systime_secondstodate(date_seconds, &d);
    std::snprintf(string, 20, "%4u-%02u-%02u %02u:%02u:%02u", unsigned(d.year) % 10000u, unsigned(d.month) % 100u,
                  unsigned(d.day) % 100u, unsigned(d.hour) % 100u, unsigned(d.minute) % 100u,
                  unsigned(d.second) % 100u);
}

// Reverses db_util_datetostring. sscanf stops at the first part that does not match and the later
// fields stay 0, so "2024-03-05" means midnight of that day. A null string converts an all-zero
// date.
void db_util_stringtodate(const char *string, t_ptr_uint *date)
{
    t_datetime d{};
    if (string) {
        int v[6] = {0, 0, 0, 0, 0, 0};
        std::sscanf(string, "%d-%d-%d %d:%d:%d", v, v + 1, v + 2, v + 3, v + 4, v + 5);
        d.year = v[0];
        d.month = v[1];
        d.day = v[2];
        d.hour = v[3];
        d.minute = v[4];
        d.second = v[5];
    }
    t_ptr_uint s = t_ptr_uint(systime_datetoseconds(&d));
    if (date)
        *date = s;
}

} // extern "C"
