// The "ezquery" class: statements on the file database for the object box's
// completion list, answered as a result object of row objects. Typed text
// reaches the statement only as bound values.
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "core/files/sqlitedb_internal.h"
#include "kiv/atom.h"
#include "kiv/ezquery.h"
#include "kiv/obj.h"
#include "kiv/pathcache_db.h"
#include "kiv/symbol.h"

namespace {

// The cast drops the argument list from the type, so whoever calls the method must pass exactly
// the arguments the function declares.
template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

struct t_ezquery {
    t_object ob;
};

// Holds one symbol per column, in select order. The vector sits behind a pointer because
// object_alloc runs no C++ constructors.
struct t_ezquery_row {
    t_object ob;
    std::vector<symbol *> *columns; // null for SQL NULL
};

// The result owns its row objects and frees them with itself.
struct t_ezquery_result {
    t_object ob;
    std::vector<t_atom> *rows; // one A_OBJ atom per row object
};

t_class *s_query, *s_result, *s_row;

void *ezquery_new(symbol *, long, t_atom *) { return object_alloc(s_query); }

// When the vector cannot be made, columns is already null as the object is freed, so the delete in
// row_free does nothing.
void *row_new()
{
    auto *x = static_cast<t_ezquery_row *>(object_alloc(s_row));
    if (x && !(x->columns = new (std::nothrow) std::vector<symbol *>)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void row_free(t_ezquery_row *x)
{
    delete x->columns;
    x->columns = nullptr;
}

// Returns 0 for any existing column. SQL NULL leaves *value at A_NOTHING with a return of 0, while
// a column out of range gives A_NOTHING with -1, so the return value tells the two apart.
t_atom_long row_getindex(t_ezquery_row *x, long column, t_atom *value)
{
    if (!value)
        return -1;
    value->a_type = A_NOTHING;
    value->a_w.w_obj = nullptr;
    if (!x->columns || column < 0 || size_t(column) >= x->columns->size())
        return -1;
    if (symbol *s = (*x->columns)[size_t(column)])
        atom_setsym(value, s);
    return 0;
}

void *result_new()
{
    auto *x = static_cast<t_ezquery_result *>(object_alloc(s_result));
    if (x && !(x->rows = new (std::nothrow) std::vector<t_atom>)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

// Frees each row object before the vector that lists them. Row pointers obtained through getatoms
// are invalid from then on.
void result_free(t_ezquery_result *x)
{
    if (!x->rows)
        return;
    for (t_atom &a : *x->rows)
        object_free(atom_getobj(&a));
    delete x->rows;
    x->rows = nullptr;
}

t_atom_long result_getsize(t_ezquery_result *x) { return x->rows ? t_atom_long(x->rows->size()) : 0; }

// Hands out the result's own array, not a copy: callers must not free it, and it lasts as long as
// the result. An empty result gives count 0 and a null pointer.
t_atom_long result_getatoms(t_ezquery_result *x, long *count, t_atom **rows)
{
    if (!count || !rows)
        return -1;
    *count = x->rows ? long(x->rows->size()) : 0;
    *rows = *count ? x->rows->data() : nullptr;
    return 0;
}

// Rows as objects; null when one could not be made.
t_object *makeResult(const kiv::sqlitedb::Rows &rows)
{
    // Both kinds of object are created by class name, so ezquery_initclass must have run before.
    auto *r = static_cast<t_ezquery_result *>(object_new(CLASS_NOBOX, gensym("ezquery_result")));
    if (!r)
        return nullptr;
    try {
        // Reserving up front means the push_back below cannot throw and strand a row that r does
        // not own yet.
        r->rows->reserve(rows.rows.size());
        for (const auto &fields : rows.rows) {
            auto *row = static_cast<t_ezquery_row *>(object_new(CLASS_NOBOX, gensym("ezquery_row")));
            if (!row) {
                // Rows already added go with the result, so callers get either the full answer or
                // null.
                object_free(r);
                return nullptr;
            }
            t_atom a;
            atom_setobj(&a, row);
            // The row joins the result before its columns are filled. If filling throws, freeing r
            // in the handler releases this row as well.
            r->rows->push_back(a);
            row->columns->reserve(fields.size());
            for (const auto &f : fields)
                row->columns->push_back(f ? gensym(f->c_str()) : nullptr);
        }
    } catch (...) {
        object_free(r);
        return nullptr;
    }
    return &r->ob;
}

// Returns the error code of exec, or -1 without a database or statement. *result stays A_NOTHING
// on an error, for zero rows, or when the row objects could not be made. Otherwise it holds a
// result object that the caller must free.
t_atom_long ezquery_sqlstring_bound(t_ezquery *, const char *sql, long argc, const t_atom *argv, t_atom *result)
{
    if (result) {
        result->a_type = A_NOTHING;
        result->a_w.w_obj = nullptr;
    }
    t_object *db = pathcache_getdb();
    if (!db || !sql)
        return -1;
    try {
        std::vector<kiv::sqlitedb::Value> values;
        // Each atom adds exactly one value, which keeps positions in step with the statement's
        // placeholders. Atoms 5, 1.5 and foo become an integer, a double and the text "foo"; other
        // atom types become NULL, since skipping them would shift the rest.
        for (long i = 0; argv && i < argc; ++i) {
            const t_atom &a = argv[i];
            switch (atom_gettype(&a)) {
            case A_LONG: values.emplace_back(int64_t(atom_getlong(&a))); break;
            case A_FLOAT: values.emplace_back(double(atom_getfloat(&a))); break;
            case A_SYM: {
                symbol *s = atom_getsym(&a);
                values.emplace_back(std::string_view(s && s->name ? s->name : ""));
                break;
            }
            default: values.emplace_back(nullptr); break;
            }
        }
        kiv::sqlitedb::Rows rows;
        long err = kiv::sqlitedb::exec(db, sql, values, &rows);
        // A return of 0 with an empty *result is therefore a normal answer when nothing matched.
        if (err == 0 && result && !rows.empty())
            if (t_object *r = makeResult(rows))
                atom_setobj(result, r);
        return err;
    } catch (...) {
        // Exceptions stop here because the callers reach this through a plain method pointer and
        // cannot handle them.
        return -1;
    }
}

t_atom_long ezquery_sqlstring(t_ezquery *x, const char *sql, t_atom *result)
{
    return ezquery_sqlstring_bound(x, sql, 0, nullptr, result);
}

// Creates all three classes before registering any, so a failure leaves none of them registered.
void makeClasses()
{
    s_row = class_new("ezquery_row", as_method(row_new), as_method(row_free), sizeof(t_ezquery_row), nullptr, 0);
    s_result = class_new("ezquery_result", as_method(result_new), as_method(result_free), sizeof(t_ezquery_result),
                         nullptr, 0);
    s_query = class_new("ezquery", as_method(ezquery_new), nullptr, sizeof(t_ezquery), nullptr, A_GIMME, 0);
    if (!s_row || !s_result || !s_query)
        return;
    class_addmethod(s_row, as_method(row_getindex), "getindex", A_CANT, 0);
    // Rows and results go into CLASS_NOBOX, where makeResult looks them up; only the query class
    // is registered as CLASS_BOX.
    class_register(CLASS_NOBOX, s_row);
    class_addmethod(s_result, as_method(result_getsize), "getsize", A_CANT, 0);
    class_addmethod(s_result, as_method(result_getatoms), "getatoms", A_CANT, 0);
    class_register(CLASS_NOBOX, s_result);
    class_addmethod(s_query, as_method(ezquery_sqlstring), "sqlstring", A_CANT, 0);
    class_addmethod(s_query, as_method(ezquery_sqlstring_bound), "sqlstring_bound", A_CANT, 0);
    class_register(CLASS_BOX, s_query);
}

} // namespace

// May be called repeatedly and from several threads: the classes are made once, and other callers
// wait until that is done. A failed creation is not tried again, because makeClasses returns
// normally in that case too.
extern "C" void ezquery_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, makeClasses);
}
