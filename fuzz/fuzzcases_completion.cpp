// Text typed into an object box, as the completion list hands it to the box:
// the caret's token, the text after a name is picked, and the three sections
// from a small file database whose names hold the query language's special
// characters. The input's first byte picks the caret; the rest is the text.
#include "fuzzcases.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/files/pathcache_db_internal.h"
#include "core/files/sqlitedb_internal.h"
#include "kiv/objboxquery.h"
#include "kiv/options.h"
#include "kiv/pathcache_db.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

namespace case_completion {

const char *const kNames[] = {"a%b", "a_b", "a'b", "a?b", "a??b", "metro", "AbC", "%", "_", "?", "x y", "\xc3\xa9t\xc3\xa9"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool containsNoCase(const char *hay, const std::string &needle)
{
    for (const char *p = hay;; ++p) {
        if (strncasecmp(p, needle.c_str(), needle.size()) == 0)
            return true;
        if (!*p)
            return false;
    }
}

void openFixture()
{
    g_kiv_enabledatabase = 1;
    if (!kiv::pathcache::openForTest(scratch() + "/completion.db3"))
        fail("the fixture database does not open");
    t_object *db = pathcache_getdb();
    kiv::sqlitedb::Rows rows;
    if (kiv::sqlitedb::exec(db, "SELECT count(*) FROM objects", {}, &rows) != 0)
        fail("no objects table");
    if (rows.integer(0, 0) > 0)
        return;
    for (const char *n : kNames) {
        const std::string_view name(n);
        if (kiv::sqlitedb::exec(db, "INSERT INTO files (filename, validity) VALUES (?, 1)", {name}) != 0 ||
            kiv::sqlitedb::exec(db,
                                "INSERT INTO objects (file_id_ext, name, role_id_ext, typed_usage_count, flags) "
                                "VALUES ((SELECT max(file_id) FROM files), ?, 3, 0, 0)",
                                {name}) != 0 ||
            kiv::sqlitedb::exec(db,
                                "INSERT INTO metadata (object_id_ext, class, data) VALUES ((SELECT max(object_id) "
                                "FROM objects), 'description', ?)",
                                {name}) != 0)
            fail("the fixture rows cannot be written");
    }
}

void checkSections(const std::string &text)
{
    for (long mode = 0; mode < 3; ++mode) {
        long count = 0;
        symbol **names = nullptr, **kinds = nullptr;
        jnewobj_autocompletion_query(nullptr, text.c_str(), mode, &count, &names, &kinds);
        if (count < 0 || (count > 0 && (!names || !kinds)))
            fail("a query answered a bad count or no arrays");
        for (long i = 0; i < count; ++i) {
            const char *n = names[i]->name;
            if (!jnewobj_acceptableresult(text.c_str(), n, long(text.size()), mode))
                fail("a name was offered in the wrong section");
            // The database matched the text literally, letters without case.
            if (mode == 1 && !containsNoCase(n, text))
                fail("a name match does not contain the typed text");
        }
        sysmem_freeptr(names);
        sysmem_freeptr(kinds);
    }
}

int run(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const long caret = data[0];
    // Box text stops at the first zero byte, as a C text does.
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(strnlen(text.c_str(), text.size()));

    const char *token = nullptr;
    const long tmode = jnewobj_tokenmode(nullptr, text.c_str(), caret, &token);
    if (tmode < 0 || tmode > 2 || !token || token < text.c_str() || token > text.c_str() + text.size())
        fail("a bad token mode or token");

    char *replaced = nullptr;
    long start = -1, end = -1;
    if (jnewobj_replacenametext(nullptr, "nm", text.c_str(), nullptr, &replaced, &start, &end) != 2 || start != 2 ||
        end != 2 || !replaced)
        fail("picking a name answered a bad selection");
    size_t p = 0;
    while (p < text.size() && isBlank(text[p]))
        ++p;
    while (p < text.size() && !isBlank(text[p]))
        ++p;
    if (std::string(replaced) != "nm" + text.substr(p))
        fail("picking a name changed more than the first word");
    sysmem_freeptr(replaced);

    // Closed again also when a check fails (the replay test goes on).
    struct Closer {
        ~Closer()
        {
            pathcache_free();
            g_kiv_enabledatabase = 0;
        }
    } closer;
    openFixture();
    checkSections(text);
    return 0;
}

} // namespace case_completion

int runCompletion(const uint8_t *data, size_t size) { return case_completion::run(data, size); }

} // namespace kivfuzz
