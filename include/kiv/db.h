/* SQL databases: the nobox classes "sqlite" (a connection), "sqlite_result"
   (rows of texts) and "sqlite_view" (a stored query), over libsqlite3, and
   the db_ functions that external objects and the documentation parts use.

   Objects of "sqlite" made with the same "@db" name share one connection;
   the first one names the file with "@filename". Statements from any thread
   are run one at a time; a statement and the row id it inserted are taken
   under one lock, and "getlastinsertid" answers the calling thread's own last
   insertion. Transactions nest ("starttransaction"/"endtransaction"); "flush"
   commits whatever is open.

   Values belong in bound parameters ("?"), never in the statement text:
   db_query_bound takes them as atoms (long → integer, float → real,
   symbol → text, anything else → NULL). */
#ifndef KIV_DB_H
#define KIV_DB_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;

#ifdef KIV_INTERNAL
/* Makes the three classes and registers them in nobox (idempotent). */
KIV_EXPORT void sqlite_initclasses(void);

/* ---- Opening ---- */
/* Frees *db when set and makes a new connection object into it: with a file
   name, that file (created when missing) shared under name; without one, the
   database another object opened under name (a private in-memory database
   when none has). 0, or -1 with *db null. */
KIV_EXPORT t_atom_long db_open(symbol *name, const char *filename, struct object **db);
KIV_EXPORT t_atom_long db_close(struct object **db);

/* ---- Statements ---- */
/* printf-formatted statement for an external object's own SQL (any length).
   Without a database 0 and nothing done; else 0 on success or the engine's
   error code. With result, a "sqlite_result" is stored there when the
   statement yields rows (null otherwise); the caller frees it. */
KIV_EXPORT t_atom_long db_query(struct object *db, struct object **result, const char *sql, ...)
    __attribute__((format(printf, 3, 4)));
/* As db_query with the database's "log" attribute 0 for the statement. */
KIV_EXPORT t_atom_long db_query_silent(struct object *db, struct object **result, const char *sql, ...)
    __attribute__((format(printf, 3, 4)));
/* The statement text as it stands, "?" parameters bound from argv in order. */
KIV_EXPORT t_atom_long db_query_bound(struct object *db, struct object **result, const char *sql, long argc,
                                      const t_atom *argv);
/* The row id the calling thread last inserted through this database. */
KIV_EXPORT t_atom_long db_query_getlastinsertid(struct object *db, long *id);
/* "CREATE TABLE IF NOT EXISTS T ( T_id ... )", T's final "s" dropped for the key. */
KIV_EXPORT t_atom_long db_query_table_new(struct object *db, const char *tablename);
KIV_EXPORT t_atom_long db_query_table_addcolumn(struct object *db, const char *tablename, const char *columnname,
                                                const char *columntype, const char *flags);

/* ---- Transactions ---- */
KIV_EXPORT t_atom_long db_transaction_start(struct object *db);
KIV_EXPORT t_atom_long db_transaction_end(struct object *db);
KIV_EXPORT t_atom_long db_transaction_flush(struct object *db);

/* ---- Views ---- */
KIV_EXPORT t_atom_long db_view_create(struct object *db, const char *sql, struct object **view);
KIV_EXPORT t_atom_long db_view_remove(struct object *db, struct object **view);
KIV_EXPORT t_atom_long db_view_getresult(struct object *view, struct object **result);
KIV_EXPORT t_atom_long db_view_setquery(struct object *view, symbol *query);

/* ---- Results ---- */
/* The next record (field texts in column order, null for SQL NULL), null
   after the last or without a result. Valid until the result changes. */
KIV_EXPORT char **db_result_nextrecord(struct object *result);
KIV_EXPORT void db_result_reset(struct object *result);
KIV_EXPORT void db_result_clear(struct object *result);
KIV_EXPORT long db_result_numrecords(struct object *result);
KIV_EXPORT long db_result_numfields(struct object *result);
KIV_EXPORT char *db_result_fieldname(struct object *result, long fieldindex);
KIV_EXPORT char *db_result_string(struct object *result, long recordindex, long fieldindex);
KIV_EXPORT long db_result_long(struct object *result, long recordindex, long fieldindex);
KIV_EXPORT float db_result_float(struct object *result, long recordindex, long fieldindex);
KIV_EXPORT t_ptr_uint db_result_datetimeinseconds(struct object *result, long recordindex, long fieldindex);

/* ---- Date texts ("YYYY-MM-DD hh:mm:ss", local time) ---- */
/* string must hold 20 bytes. */
KIV_EXPORT void db_util_datetostring(const t_ptr_uint date_seconds, char *string);
KIV_EXPORT void db_util_stringtodate(const char *string, t_ptr_uint *date);
#endif

KIV_END_C

#endif
