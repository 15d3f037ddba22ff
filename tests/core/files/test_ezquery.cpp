// The "ezquery" class: statements on the file database with bound values,
// answered as a result object of rows; nothing without a database.
#include <gtest/gtest.h>

#include <string>

#include "core/files/pathcache_db_internal.h"
#include "kiv/atom.h"
#include "kiv/ezquery.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/pathcache_db.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/core/files/watch_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// Looks a method up by name and casts it to F. Nothing checks the signature, so F must match the
// method exactly; a wrong type would make the call undefined. The step through void (*)() only
// changes one function pointer type into another.
template <typename F>
F methodOf(t_object *o, const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(object_getmethod(o, gensym(name))));
}

using Bound = t_atom_long (*)(t_object *, const char *, long, const t_atom *, t_atom *);
using GetIndex = t_atom_long (*)(t_object *, long, t_atom *);

TEST(EzQuery, BoundValuesRowsOfSymbolsAndNothingWithoutADatabase)
{
    watchtest::setup();
    ezquery_initclass();
    auto *q = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("ezquery"), 0, nullptr));
    ASSERT_NE(q, nullptr);
    auto run = methodOf<Bound>(q, "sqlstring_bound");
    ASSERT_NE(run, nullptr);

    t_atom result;
    // Preset to a number so that A_NOTHING afterwards proves that the failed call cleared the
    // result.
    atom_setlong(&result, 5);
    EXPECT_EQ(run(q, "SELECT 1", 0, nullptr, &result), -1); // the database is off
    EXPECT_EQ(atom_gettype(&result), A_NOTHING);

    g_kiv_enabledatabase = 1;
    ASSERT_TRUE(kiv::pathcache::openForTest(watchtest::makeDir("ezq") + "/q.db3"));
    t_atom args[2];
    // The quote and the DROP text must come back as the same symbol, which shows that the value
    // was bound and not pasted into the statement.
    atom_setsym(args, gensym("it's; DROP TABLE objects"));
    atom_setlong(args + 1, 7);
    ASSERT_EQ(run(q, "SELECT ?, NULL, ? + 1", 2, args, &result), 0);
    ASSERT_EQ(atom_gettype(&result), A_OBJ);
    auto *r = static_cast<t_object *>(atom_getobj(&result));
    EXPECT_EQ(methodOf<t_atom_long (*)(t_object *)>(r, "getsize")(r), 1);
    long n = 0;
    t_atom *rows = nullptr;
    ASSERT_EQ(methodOf<t_atom_long (*)(t_object *, long *, t_atom **)>(r, "getatoms")(r, &n, &rows), 0);
    ASSERT_EQ(n, 1);
    auto *row = static_cast<t_object *>(atom_getobj(rows));
    auto getindex = methodOf<GetIndex>(row, "getindex");
    t_atom v;
    EXPECT_EQ(getindex(row, 0, &v), 0);
    EXPECT_EQ(atom_getsym(&v), gensym("it's; DROP TABLE objects"));
    EXPECT_EQ(getindex(row, 1, &v), 0);
    EXPECT_EQ(atom_gettype(&v), A_NOTHING); // NULL
    EXPECT_EQ(getindex(row, 2, &v), 0);
    // Numbers come back as symbols too: 7 is bound to the second placeholder, 7 + 1 is 8, and the
    // row holds the symbol "8".
    EXPECT_EQ(atom_getsym(&v), gensym("8"));
    // The row has columns 0 to 2, so index 3 fails and also clears the output atom.
    EXPECT_EQ(getindex(row, 3, &v), -1);
    EXPECT_EQ(atom_gettype(&v), A_NOTHING);
    // The test releases the result object itself; rows and row were obtained through it and are
    // not used after this point.
    object_free(r);

    // No rows, and a statement the engine refuses: no result object.
    EXPECT_EQ(run(q, "SELECT 1 WHERE 0", 0, nullptr, &result), 0);
    EXPECT_EQ(atom_gettype(&result), A_NOTHING);
    // An empty answer above counts as success with 0, whereas a syntax error returns nonzero. Both
    // leave A_NOTHING, so only the return value tells them apart.
    EXPECT_NE(methodOf<t_atom_long (*)(t_object *, const char *, t_atom *)>(q, "sqlstring")(q, "SELEC", &result), 0);
    EXPECT_EQ(atom_gettype(&result), A_NOTHING);

    object_free(q);
    // Closes the database and then switches the option off, as both are global and would otherwise
    // carry over into later tests.
    pathcache_free();
    g_kiv_enabledatabase = 0;
}

} // namespace

} // namespace KIV_TEST_UNIT
