// C++ side of the "sqlite" classes: the file database runs its statements
// through here with bound values and reads rows without result objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv/types.h"

struct object;

// Fills a "sqlite_result" from the text of an exported file (what "import"
// reads): 0, or -1 with the result left empty.
extern "C" t_atom_long sqlite_result_importtext(object *result, const char *text, size_t length);

namespace kiv::sqlitedb {

// A bound value: NULL, integer, real or text.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string_view>;

struct Rows {
    std::vector<std::string> names;
    std::vector<std::vector<std::optional<std::string>>> rows;
    bool empty() const { return rows.empty(); }
    // The field's text, "" for NULL or out of range.
    const std::string &text(size_t row, size_t field) const;
    int64_t integer(size_t row, size_t field) const;
};

// Runs sql (one or more statements; "?" parameters bound in order from
// values) on db, an object of class "sqlite". rows, when given, receives the
// column names and rows of the last statement that has columns. rowid, when given, receives the
// row id of an insertion made by this call (0 when it made none). 0 on
// success, else the engine's code (-1 for a null or wrong object).
long exec(object *db, std::string_view sql, const std::vector<Value> &values, Rows *rows = nullptr,
          int64_t *rowid = nullptr);

// A new "sqlite_result" holding the rows (the caller frees it).
object *makeResult(Rows &&rows);

// Statements the connection behind db has run (each prepared statement
// stepped counts once), for measurements.
uint64_t statementCount(object *db);

// True when db is an object of class "sqlite".
bool isDatabase(object *db);

// The connection's file ("" for an in-memory database).
std::string fileName(object *db);

} // namespace kiv::sqlitedb
