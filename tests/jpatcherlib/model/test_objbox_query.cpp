// The object box's completion queries: sections from a fixture file
// database with typed names first, literal matching of the query language's
// special characters, names from a patcher's own namespace, the caret's
// token, name replacement and what class documentation gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/files/pathcache_db_internal.h"
#include "core/files/sqlitedb_internal.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/objbox_query_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/objboxquery.h"
#include "kiv/options.h"
#include "kiv/pathcache_db.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/userhistory.h"
#include "kivtest.h"
#include "tests/core/files/watch_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using Names = std::vector<std::string>;

// Runs a query through the box's own "autocompletion_query" method.
struct Answer {
    // Stays -1 when the box has no query method, which keeps that case apart from a query that
    // found nothing and answers 0.
    long count = -1;
    Names names, kinds;
};

// Mode picks the section: 0 for names that begin with the text, 1 for names that hold it further
// in, 2 for classes whose documentation mentions it. The results are copied into strings so that
// the arrays can be freed here.
Answer ask(t_object *box, const char *text, long mode)
{
    using Fn = long (*)(t_object *, const char *, long, long *, symbol ***, symbol ***);
    // Goes through void (*)() because GCC accepts that type as a neutral step between function
    // types and gives no cast warning.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(object_getmethod(box, gensym("autocompletion_query"))));
    Answer a;
    if (!fn)
        return a;
    a.count = 0;
    symbol **names = nullptr, **kinds = nullptr;
    fn(box, text, mode, &a.count, &names, &kinds);
    if (a.count > 0 && names && kinds)
        for (long i = 0; i < a.count; ++i) {
            a.names.push_back(names[i]->name);
            a.kinds.push_back(kinds[i]->name);
        }
    // The two arrays belong to the caller, but the symbols they point to are shared and are left
    // alone.
    sysmem_freeptr(names);
    sysmem_freeptr(kinds);
    return a;
}

// Gives each test a patcher with one empty object box to query. The database is not opened here;
// tests that need it call openDatabase().
struct ObjBoxQuery : ::testing::Test {
    void SetUp() override
    {
        watchtest::setup();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        patcher = patcherprobe::patcherFromJson(R"({"patcher":{"boxes":[]}})");
        ASSERT_NE(patcher, nullptr);
        box = makeBox();
        ASSERT_NE(box, nullptr);
        // History outlives a single test and changes the order of results, so it is emptied to
        // make the expected lists independent of what ran before.
        userhistory_reset();
    }
    void TearDown() override
    {
        // The lookup is set for the whole process; without this, a later test would see the
        // documentation of an earlier one.
        kiv::objboxquery::setDocLookup(nullptr);
        if (patcher)
            object_free(patcher);
        pathcache_free();
        // Switched off again so that a test which never opens a database runs without one.
        g_kiv_enabledatabase = 0;
    }
    // With an empty text there is no inner object, so the answer is taken as the box itself.
    t_object *makeBox()
    {
        t_dictionary *d = patcherprobe::dictFromJson(R"({"box":{"kivclass":"newobj","text":""}})");
        t_atom a, res;
        atom_setobj(&a, d);
        atom_setobj(&res, nullptr);
        jpatcher_newobject(patcher, gensym("newobject"), 1, &a, &res);
        object_free(d);
        return res.a_type == A_OBJ ? res.a_w.w_obj : nullptr;
    }
    void sql(const std::string &text, const std::vector<kiv::sqlitedb::Value> &values = {})
    {
        ASSERT_EQ(kiv::sqlitedb::exec(pathcache_getdb(), text, values), 0) << text;
    }
    // An object row (with one metadata row per entry of meta) in a file of
    // the given validity.
    void object(const char *name, const char *role, int typed = 0, int flags = 0, int validity = 1,
                const std::vector<std::pair<const char *, const char *>> &meta = {{"description", "x"}})
    {
        // The order of the inserts matters: the object row finds its file as max(file_id) and each
        // metadata row finds its object as max(object_id), so each has to follow directly after
        // the row it belongs to.
        sql("INSERT INTO files (filename, validity) VALUES (?, ?)", {std::string_view(name), int64_t(validity)});
        sql("INSERT INTO objects (file_id_ext, name, role_id_ext, typed_usage_count, flags) VALUES "
            "((SELECT max(file_id) FROM files), ?, (SELECT role_id FROM roles WHERE rolename = ?), ?, ?)",
            {std::string_view(name), std::string_view(role), int64_t(typed), int64_t(flags)});
        // Unless told otherwise, an object gets the single description "x", which does not hold
        // the text "me" and so keeps it out of section 2.
        for (auto &m : meta)
            sql("INSERT INTO metadata (object_id_ext, class, data) VALUES ((SELECT max(object_id) FROM objects), ?, ?)",
                {std::string_view(m.first), std::string_view(m.second)});
    }
    void openDatabase()
    {
        g_kiv_enabledatabase = 1;
        // Counts up over the whole process, so each opening uses a new file, such as q1.db3 and
        // then q2.db3, and starts without rows from an earlier test.
        static int serial = 0;
        const std::string dir = watchtest::makeDir("ezq");
        ASSERT_TRUE(kiv::pathcache::openForTest(dir + "/q" + std::to_string(++serial) + ".db3"));
        // object() looks up the role by name in the roles table, so "patcher" must be defined
        // before a row can use it.
        pathcache_role_define(gensym("patcher"), 0);
    }
    t_object *patcher = nullptr;
    t_object *box = nullptr;
};

// All three sections are asked with the same text, first without any history and then with some. A
// name appears in one section only, the first one it qualifies for.
TEST_F(ObjBoxQuery, TypingMeFillsTheThreeSectionsWithTypedNamesFirst)
{
    openDatabase();
    object("metro", "object", 0, 0, 1, {{"description", "timed bangs"}});
    object("meter~", "object");
    object("mean", "patcher", 0, 0, 1, {{"tag", "abstraction"}});
    object("mesh", "patcher"); // a patcher nobody typed and not an abstraction
    object("melt", "object", 0, 8); // flags 8 and above are never offered
    object("timer", "object", 5, 0, 1, {{"description", "measures time"}});
    object("umenu", "object", 0);
    object("delay", "object", 0, 0, 1, {{"description", "delays a message"}});
    object("avg", "patcher", 0, 0, 1, {{"tag", "abstraction"}, {"description", "running mean"}});
    object("gate", "object");

    Answer plain0 = ask(box, "me", 0);
    // With no typing history or counts to rank them, the names come in alphabetical order. "mean"
    // is offered although it is a patcher, because it carries the abstraction tag that "mesh"
    // lacks.
    EXPECT_EQ(plain0.names, (Names{"mean", "meter~", "metro"}));
    EXPECT_EQ(plain0.kinds, (Names{"patcher", "object", "object"}));
    EXPECT_EQ(plain0.count, 3);
    EXPECT_EQ(ask(box, "ME", 0).names, plain0.names); // letters compare as the database compares them
    EXPECT_EQ(ask(box, "me", 1).names, (Names{"timer", "umenu"})); // most typed first
    Answer plain2 = ask(box, "me", 2);
    EXPECT_EQ(plain2.names, (Names{"avg", "delay"})); // timer's description matches, but its name holds "me"
    // avg was stored with the patcher role, yet this section reports it as an object, unlike
    // "mean" in section 0.
    EXPECT_EQ(plain2.kinds, (Names{"object", "object"}));

    // Typed before, most recent first: "meter~" last, so it leads.
    for (const char *typed : {"umenu", "metro", "gate", "meter~"})
        userhistory_add(gensym("newobj"), gensym(typed), gensym("object"), nullptr);
    // Names from the history lead, latest first: meter~, then metro. "mean" was never typed and
    // follows. "gate" is in the history too but does not match the text.
    EXPECT_EQ(ask(box, "me", 0).names, (Names{"meter~", "metro", "mean"}));
    EXPECT_EQ(ask(box, "me", 0).kinds, (Names{"object", "object", "patcher"}));
    // Being in the history outranks the stored count: umenu has a count of 0 but now comes before
    // timer with 5.
    EXPECT_EQ(ask(box, "me", 1).names, (Names{"umenu", "timer"}));
    EXPECT_EQ(ask(box, "me", 2).names, (Names{"avg", "delay"}));
}

// %, _, ' and ? have a meaning in SQL statements or patterns but are ordinary characters in a
// name. "axb" and "aqb" are there as decoys that a working wildcard would bring in.
TEST_F(ObjBoxQuery, QueryLanguageCharactersInTypedTextMatchLiterally)
{
    openDatabase();
    for (const char *n : {"a%b", "axb", "a_b", "a'b", "a?b", "a??b", "aqb", "x%y", "x_y"})
        object(n, "object");
    // Taken as a wildcard, "a%" would return every name starting with a; taken literally it gives
    // only a%b. The long row would end a quoted string early if it were pasted into the statement.
    // "%" finds nothing in mode 0 because no name begins with it.
    struct Case {
        const char *text;
        long mode;
        Names names;
    } cases[] = {
        {"a%", 0, {"a%b"}},        {"a_", 0, {"a_b"}},          {"a'", 0, {"a'b"}},
        {"a?", 0, {"a??b", "a?b"}}, {"a??", 0, {"a??b"}},       {"a'); DROP TABLE objects;--", 0, {}},
        {"%", 1, {"a%b", "x%y"}},  {"_", 1, {"a_b", "x_y"}},    {"'b", 1, {"a'b"}},
        {"?b", 1, {"a??b", "a?b"}}, {"%", 0, {}},               {"_", 0, {}},
    };
    for (const Case &c : cases) {
        Answer a = ask(box, c.text, c.mode);
        EXPECT_EQ(a.names, c.names) << c.text << " mode " << c.mode;
        EXPECT_EQ(a.count, long(c.names.size())) << c.text;
    }
    // The table is still there.
    kiv::sqlitedb::Rows rows;
    ASSERT_EQ(kiv::sqlitedb::exec(pathcache_getdb(), "SELECT count(*) FROM objects", {}, &rows), 0);
    EXPECT_EQ(rows.integer(0, 0), 9);
}

// Calls the method directly because ask() would hide the point: the output pointers must be left
// exactly as they were, while the count is set to 0 each time.
TEST_F(ObjBoxQuery, NothingQualifyingLeavesTheArraysAndClearsTheCount)
{
    using Fn = long (*)(t_object *, const char *, long, long *, symbol ***, symbol ***);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(object_getmethod(box, gensym("autocompletion_query"))));
    ASSERT_NE(fn, nullptr);
    symbol *mark = gensym("untouched");
    // Both point at a local variable, so any write to them shows up as a changed address, and
    // there is nothing to free.
    symbol **names = &mark, **kinds = &mark;
    for (bool withDatabase : {false, true}) {
        if (withDatabase) {
            openDatabase();
            object("metro", "object");
        }
        // Starts at 7 so that a count which was merely left alone would be noticed.
        long count = 7;
        EXPECT_EQ(fn(box, "zz", 0, &count, &names, &kinds), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(names, &mark);
        EXPECT_EQ(kinds, &mark);
    }
}

// Classes of a test namespace for the namespace query.
void *plain_new(symbol *, long, t_atom *) { return nullptr; }

// Classes stay registered after a test, so a name that is already there is skipped. They are only
// listed and never created, which is why plain_new can return null.
void registerIn(const char *ns, const std::string &name)
{
    if (class_findbyname(gensym(ns), gensym(name.c_str())))
        return;
    t_class *c = class_new(name.c_str(), as_method(plain_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
    ASSERT_NE(c, nullptr);
    class_register(gensym(ns), c);
}

// betaOnly has no parameter for context, so its dictionary is handed over through this global.
t_dictionary *s_betaDoc = nullptr;
t_dictionary *betaOnly(symbol *, symbol *name) { return name == gensym("beta") ? s_betaDoc : nullptr; }

// A patcher with its own namespace is answered from the registered classes, with no database open.
// The names are registered out of order to show that the result is sorted.
TEST_F(ObjBoxQuery, AnotherNamespaceOffersItsOwnClassesSorted)
{
    for (const char *n : {"zalpha", "beta", "alphabet", "alpha", "gamma"})
        registerIn("kivtestqns", n);
    reinterpret_cast<t_jpatcher *>(patcher)->classnamespace = gensym("kivtestqns");
    EXPECT_EQ(jnewobj_classnamespace(box), gensym("kivtestqns"));
    s_betaDoc = patcherprobe::dictFromJson(R"({"digest":"all letters after alpha"})");
    kiv::objboxquery::setDocLookup(betaOnly);

    // For "al", zalpha holds it further in and beta matches through its digest. A single "a" gives
    // nothing in modes 1 and 2, although zalpha, gamma and beta's digest all contain it: only the
    // search at the start of names runs for one letter. An empty text offers every class.
    struct Case {
        const char *text;
        long mode;
        Names names;
    } cases[] = {
        {"al", 0, {"alpha", "alphabet"}}, {"al", 1, {"zalpha"}}, {"al", 2, {"beta"}},
        {"a", 0, {"alpha", "alphabet"}},  {"a", 1, {}},          {"a", 2, {}},
        {"", 0, {"alpha", "alphabet", "beta", "gamma", "zalpha"}},
    };
    for (const Case &c : cases) {
        Answer a = ask(box, c.text, c.mode);
        EXPECT_EQ(a.names, c.names) << c.text << " mode " << c.mode;
        EXPECT_EQ(a.kinds, Names(c.names.size(), "object")) << c.text;
    }
    // The lookup stays installed until TearDown, so the pointer is set to null right after the
    // free and betaOnly then answers null.
    object_free(s_betaDoc);
    s_betaDoc = nullptr;
}

// 1100 classes match "k", but the answer stops at 1024, which in sorted order is k0000 to k1023.
TEST_F(ObjBoxQuery, NamespaceResultHoldsAtMost1024Names)
{
    char name[16];
    for (int i = 0; i < 1100; ++i) {
        snprintf(name, sizeof name, "k%04d", i);
        registerIn("kivtestmany", name);
    }
    reinterpret_cast<t_jpatcher *>(patcher)->classnamespace = gensym("kivtestmany");
    Answer a = ask(box, "k", 0);
    ASSERT_EQ(a.count, 1024);
    EXPECT_EQ(a.names.front(), "k0000");
    EXPECT_EQ(a.names.back(), "k1023");
    // k1000 to k1099 are 100 names, most of which were cut from the previous answer. The limit
    // therefore applies to the matches and not to the classes looked at.
    EXPECT_EQ(ask(box, "k10", 0).count, 100); // fewer than the room: all of them
}

// The mode tells what the caret is on: 0 for the class name, 1 for its arguments, 2 for
// attributes. The token handed back is where the first word starts, whatever the mode.
TEST_F(ObjBoxQuery, TokenModeFollowsTheCaretAndAttributeWords)
{
    // Caret 7 lies in the 100 both times, but gives 1 in "metro 100" and 2 once an @ word follows.
    // A caret in the blanks before the first word still counts as the name, and a tab separates
    // words as a space does.
    struct Case {
        const char *text;
        long caret;
        long mode;
        long tokenAt;
    } cases[] = {
        {"metro 100", 2, 0, 0},           {"metro 100", 7, 1, 0},  {"metro 100 @active 1", 7, 2, 0},
        {"metro 100 @active 1", 18, 2, 0}, {"metro 100 @active 1", 3, 0, 0}, {"  metro", 7, 0, 2},
        {"  metro  1", 1, 0, 2},           {"metro ", 6, 1, 0},     {"", 0, 0, 0},
        {"metro\t@x", 6, 2, 0},
    };
    using Fn = long (*)(t_object *, const char *, long, const char **);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(object_getmethod(box, gensym("tokenmode"))));
    ASSERT_NE(fn, nullptr);
    for (const Case &c : cases) {
        const char *token = nullptr;
        EXPECT_EQ(fn(box, c.text, c.caret, &token), c.mode) << c.text << " @" << c.caret;
        // Compares addresses: the token points into the caller's text and is not a copy.
        EXPECT_EQ(token, c.text + c.tokenAt) << c.text;
    }
}

// Leading blanks are dropped and the first word is exchanged, while everything from the next
// separator on is kept as it is, including a tab. A text of blanks only becomes just the name.
TEST_F(ObjBoxQuery, PickingANameReplacesTheFirstWordOnly)
{
    struct Case {
        const char *name, *text, *result;
    } cases[] = {
        {"metro", "  met 100 @active 1", "metro 100 @active 1"},
        {"metro", "met", "metro"},
        {"line~", "   ", "line~"},
        {"a", "long\ttabbed", "a\ttabbed"},
    };
    for (const Case &c : cases) {
        char *out = nullptr;
        long start = -1, end = -1;
        // Result, start and end are all the length of the name, 5 for "metro", which puts an empty
        // selection right behind it.
        EXPECT_EQ(jnewobj_replacenametext(box, c.name, c.text, nullptr, &out, &start, &end), long(strlen(c.name)));
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.result);
        EXPECT_EQ(start, long(strlen(c.name)));
        EXPECT_EQ(end, start);
        // The new text is allocated for the caller, who has to free it.
        sysmem_freeptr(out);
    }
}

TEST_F(ObjBoxQuery, UndocumentedClassesGiveOnlyTheIcon)
{
    // Filled in beforehand to show that a class without documentation leaves the caller's texts
    // untouched.
    const char *digest = "kept", *text = "kept";
    // A made-up pointer that is only compared and never followed; it must come back both as the
    // result and in place.
    void *icon = reinterpret_cast<void *>(1);
    EXPECT_EQ(jnewobj_getnametextandicon(box, gensym("metro"), gensym("object"), &digest, &icon),
              icon);
    EXPECT_STREQ(digest, "kept");
    EXPECT_EQ(jnewobj_getdescription(box, gensym("metro"), nullptr, &text), 0);
    EXPECT_STREQ(text, "kept");
    // Starts at 5 because the count, unlike the texts, has to be cleared when nothing is found.
    long count = 5;
    t_jnewobj_argument *args = nullptr;
    t_jnewobj_attribute *attrs = nullptr;
    EXPECT_EQ(jnewobj_getargumentinfo(box, gensym("metro"), &count, &args), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(jnewobj_getattributeinfo(box, gensym("metro"), &count, &attrs), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(args, nullptr);
    EXPECT_EQ(attrs, nullptr);
}

// Answers with the same documentation for whatever class is asked, including "inlet", which the
// last check relies on.
t_dictionary *s_doc = nullptr;
t_dictionary *anyClass(symbol *, symbol *) { return s_doc; }

// Reads one document through all four functions. Entries that lack a key, or are no dictionary at
// all, are part of the input, so the values used in their place are checked as well.
TEST_F(ObjBoxQuery, DocumentedClassesGiveDigestDescriptionArgumentsAndSettableAttributes)
{
    s_doc = patcherprobe::dictFromJson(R"({
        "digest": "bang at intervals", "description": "plain", "description_xml": "<b>rich</b>",
        "objargs": {"interval": {"fullname": "Interval", "type": "float", "optional": 1},
                    "units": {"digest": "time units"}, "bare": 0},
        "attributes": {"active": {"type": "int", "digest": "on", "size": 1},
                       "readonly": {"type": "int", "set": 0},
                       "quantize": {"type": "symbol", "description": "grid", "set": 1},
                       "plain": 1}})");
    kiv::objboxquery::setDocLookup(anyClass);

    const char *digest = nullptr, *text = nullptr;
    jnewobj_getnametextandicon(box, gensym("metro"), gensym("object"), &digest, nullptr);
    EXPECT_STREQ(digest, "bang at intervals");
    EXPECT_EQ(jnewobj_getdescription(box, gensym("metro"), nullptr, &text), 1);
    // Both kinds of description are present, and the marked-up one is preferred over the plain
    // one.
    EXPECT_STREQ(text, "<b>rich</b>");

    long count = 0;
    t_jnewobj_argument *args = nullptr;
    ASSERT_EQ(jnewobj_getargumentinfo(box, gensym("metro"), &count, &args), 3);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(args[0].name, gensym("interval"));
    EXPECT_STREQ(args[0].fullname, "Interval");
    EXPECT_STREQ(args[0].type, "float");
    // A key that is missing gives a null text, not an empty one.
    EXPECT_EQ(args[0].digest, nullptr);
    EXPECT_EQ(args[0].optional, 1);
    EXPECT_EQ(args[1].name, gensym("units"));
    EXPECT_STREQ(args[1].digest, "time units");
    // A dictionary without "optional" counts as required, whereas an entry that is no dictionary,
    // such as "bare", counts as optional.
    EXPECT_EQ(args[1].optional, 0);
    EXPECT_EQ(args[2].name, gensym("bare")); // no dictionary: optional, no texts
    EXPECT_EQ(args[2].fullname, nullptr);
    EXPECT_EQ(args[2].optional, 1);
    // One call frees the whole result; the texts inside are not freed separately.
    sysmem_freeptr(args);

    t_jnewobj_attribute *attrs = nullptr;
    // Four attributes are documented but three come back: "readonly" says set 0 and is dropped. A
    // missing "set" means settable, as with "active", and so does an entry that is no dictionary,
    // as with "plain".
    ASSERT_EQ(jnewobj_getattributeinfo(box, gensym("metro"), &count, &attrs), 3);
    std::vector<std::string> names;
    for (long i = 0; i < count; ++i)
        names.push_back(attrs[i].name->name);
    EXPECT_EQ(names, (Names{"active", "quantize", "plain"}));
    EXPECT_EQ(attrs[0].size, 1);
    EXPECT_STREQ(attrs[0].digest, "on");
    EXPECT_STREQ(attrs[1].description, "grid");
    EXPECT_EQ(attrs[1].size, 0);
    EXPECT_EQ(attrs[2].type, nullptr);
    for (long i = 0; i < count; ++i)
        EXPECT_EQ(attrs[i].mark, 0);
    sysmem_freeptr(attrs);

    // An interface class takes no typed arguments, documented or not.
    count = 9;
    // The lookup would give "inlet" the same three arguments, so the 0 comes from the kind of
    // class and not from missing documentation.
    EXPECT_EQ(jnewobj_getargumentinfo(box, gensym("inlet"), &count, &args), 0);
    EXPECT_EQ(count, 0);

    object_free(s_doc);
    s_doc = nullptr;
}

} // namespace

} // namespace KIV_TEST_UNIT
