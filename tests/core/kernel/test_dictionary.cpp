/*
 * Exercises the kernel's dictionary, which keeps atoms under symbol keys, with a hash table for
 * lookup and a linked list for the order. Tests on the fixture get a new dictionary d and end by
 * comparing the process-wide number of live dictionaries with the number before, so a leaked
 * dictionary fails the test that made it. Probe objects log their own release, which lets the
 * tests follow who owns a stored object. Values go in through the append calls, parsed text, JSON,
 * clones or attributes and are read back through getters and key paths. obex_init has to run
 * before the first dictionary is made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/core/kernel/attr_probe.h"
#include "tests/core/kernel/container_probe.h"
#include "core/kernel/dictionary_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace containertest;

namespace {

// gensym gives the same pointer for the same text, so symbols made here can be compared directly
// with symbols read from a dictionary.
symbol *K(const char *s) { return gensym(s); }

// Owns d for the length of one test. A test that frees d itself has to set it to nullptr, or
// TearDown would free it a second time. A test after which something outside keeps a dictionary
// has to add that dictionary to live.
class Dictionary : public ::testing::Test {
protected:
    void SetUp() override
    {
        probeClass(); // runs obex_init
        resetLog();
        // Counted before d is made, so d itself has to be gone again when TearDown compares.
        live = dictionary_live_count();
        d = dictionary_new();
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override
    {
        if (d)
            object_free(d);
        EXPECT_EQ(dictionary_live_count(), live) << "dictionaries leaked";
    }
    std::vector<std::string> orderedKeys(t_dictionary *x)
    {
        long n = 0;
        symbol **kv = nullptr;
        // ASSERT cannot be used in a function that returns a value, so a failure is noted and the
        // code goes on; n and kv start out empty for that case.
        EXPECT_EQ(dictionary_getkeys_ordered(x, &n, &kv), 0);
        std::vector<std::string> out;
        for (long i = 0; i < n; i++)
            out.push_back(kv[i]->name);
        // The array of keys belongs to the caller and goes back through this call. The names were
        // copied into strings before.
        dictionary_freekeys(x, n, kv);
        return out;
    }
    // Gives each atom as text with a letter for its type in front, such as l1, sfoo or f2.500000,
    // so type and value are compared at once. A missing key gives the single entry "<absent>",
    // which differs from the empty list of an entry without atoms.
    std::vector<std::string> atomsOf(t_dictionary *x, const char *key)
    {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(x, K(key), &ac, &av) != 0)
            return {"<absent>"};
        std::vector<std::string> out;
        for (long i = 0; i < ac; i++)
            out.push_back(attrtest::show(av[i]));
        return out;
    }
    long live = 0;
    t_dictionary *d = nullptr;
};

// Builds atoms of the types that hold no ordinary value. The number matters for A_DOLLAR, where 3
// stands for $3; the separators are given 0.
t_atom special(short type, t_atom_long v)
{
    t_atom a;
    a.a_type = type;
    a.a_w.w_long = v;
    return a;
}

TEST_F(Dictionary, KeysKeepFirstStoreOrderAndReplacingKeepsThePlace)
{
    dictionary_appendlong(d, K("a"), 1);
    dictionary_appendlong(d, K("b"), 2);
    dictionary_appendlong(d, K("c"), 3);
    // Replaces a long with a symbol under a key already there: the value and its type change,
    // while the key stays first and the count stays 3.
    dictionary_appendsym(d, K("a"), K("again"));
    EXPECT_EQ(orderedKeys(d), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(dictionary_getentrycount(d), 3);
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, K("a"), &s), 0);
    EXPECT_STREQ(s->name, "again");

    long n = 0;
    symbol **kv = nullptr;
    ASSERT_EQ(dictionary_getkeys(d, &n, &kv), 0);
    std::vector<std::string> tableKeys;
    for (long i = 0; i < n; i++)
        tableKeys.push_back(kv[i]->name);
    dictionary_freekeys(d, n, kv);
    // dictionary_getkeys follows the table and promises no order, unlike the ordered call, so the
    // names are sorted before they are compared.
    std::sort(tableKeys.begin(), tableKeys.end());
    EXPECT_EQ(tableKeys, (std::vector<std::string>{"a", "b", "c"}));

    EXPECT_EQ(dictionary_deleteentry(d, K("b")), 0);
    EXPECT_EQ(orderedKeys(d), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(dictionary_deleteentry(d, K("b")), -1);
    dictionary_clear(d);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    // Both outputs start with wrong values, to show that the call writes them for an empty
    // dictionary too. It succeeds with a null array, so there is nothing to hand back to
    // dictionary_freekeys.
    n = 5;
    kv = reinterpret_cast<symbol **>(1);
    EXPECT_EQ(dictionary_getkeys(d, &n, &kv), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(kv, nullptr);
    EXPECT_EQ(dictionary_getkeys_ordered(d, nullptr, &kv), -1);
}

TEST_F(Dictionary, TypedGettersReadEveryKindOfValue)
{
    t_atom semi = special(A_SEMI, 0), comma = special(A_COMMA, 0), dollar3 = special(A_DOLLAR, 3),
           dollar12 = special(A_DOLLAR, 12);
    t_atom dollsym;
    dollsym.a_type = A_DOLLSYM;
    // The atom's symbol has no dollar sign; dictionary_getstring puts it in front, giving $1-name.
    dollsym.a_w.w_sym = K("1-name");
    dictionary_appendlong(d, K("long"), 42);
    dictionary_appendfloat(d, K("float"), 2.5);
    dictionary_appendsym(d, K("sym"), K("foo"));
    dictionary_appendstring(d, K("str"), "hello there");
    dictionary_appendatom(d, K("semi"), &semi);
    dictionary_appendatom(d, K("comma"), &comma);
    dictionary_appendatom(d, K("d3"), &dollar3);
    dictionary_appendatom(d, K("d12"), &dollar12);
    dictionary_appendatom(d, K("dsym"), &dollsym);

    // What each getter answers for each stored kind. getstring succeeds for all of them, even for
    // numbers, where the text is empty. getsym succeeds for symbols and string objects and gives
    // -1 for the rest, including the separators. As a long, 2.5 reads as 2 and the special atoms
    // read as 0.
    struct Case {
        const char *key;
        const char *text;  // dictionary_getstring
        int symResult;     // dictionary_getsym
        const char *sym;
        t_atom_long asLong;
    } cases[] = {
        {"long", "", -1, "", 42},
        {"float", "", -1, "", 2},
        {"sym", "foo", 0, "foo", 0},
        {"str", "hello there", 0, "hello there", 0},
        {"semi", ";", -1, "", 0},
        {"comma", ",", -1, "", 0},
        {"d3", "$3", -1, "", 0},
        {"d12", "$12", -1, "", 0},
        {"dsym", "$1-name", -1, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const char *text = nullptr;
        EXPECT_EQ(dictionary_getstring(d, K(c.key), &text), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        symbol *s = nullptr;
        EXPECT_EQ(dictionary_getsym(d, K(c.key), &s), c.symResult);
        // Even when getsym fails it stores a symbol that can be read, so s->name below needs no
        // further test.
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name, c.sym);
        t_atom_long l = -1;
        // getlong is tried just for the rows that getsym refuses, so the asLong column of the two
        // text rows is not used.
        if (c.symResult != 0) {
            EXPECT_EQ(dictionary_getlong(d, K(c.key), &l), 0);
            EXPECT_EQ(l, c.asLong);
        }
    }
    double f = 0;
    EXPECT_EQ(dictionary_getfloat(d, K("float"), &f), 0);
    EXPECT_DOUBLE_EQ(f, 2.5);

    // Missing keys fail; the default getters store their default.
    const char *text = "untouched";
    EXPECT_EQ(dictionary_getstring(d, K("missing"), &text), -1);
    t_atom_long l = 0;
    // The default getters still return -1 for a missing key although they store the default. A
    // caller content with the default can ignore the result; one that needs to know whether the
    // key was there must look at it.
    EXPECT_EQ(dictionary_getdeflong(d, K("missing"), &l, 77), -1);
    EXPECT_EQ(l, 77);
    EXPECT_EQ(dictionary_getdeflong(d, K("long"), &l, 77), 0);
    EXPECT_EQ(l, 42);
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getdefsym(d, K("missing"), &s, K("dflt")), -1);
    EXPECT_EQ(s, K("dflt"));
    EXPECT_EQ(dictionary_getdefstring(d, K("missing"), &text, "dtext"), -1);
    EXPECT_STREQ(text, "dtext");
    t_atom def = attrtest::L(9), *av = nullptr;
    long ac = 0;
    EXPECT_EQ(dictionary_getdefatoms(d, K("missing"), &ac, &av, &def), -1);
    // The caller's own default atom is handed back and not a copy, so it has to live as long as av
    // is used.
    EXPECT_EQ(av, &def);

    t_object *o = nullptr;
    EXPECT_EQ(dictionary_getobject(d, K("long"), &o), -1);
    EXPECT_EQ(dictionary_getobject(d, K("str"), &o), 0);
    // Test the result and not the pointer: o is set here although the string is no dictionary.
    EXPECT_EQ(dictionary_getdictionary(d, K("str"), &o), -1);
    EXPECT_NE(o, nullptr) << "the pointer is stored even when the class differs";
    EXPECT_EQ(dictionary_hasentry(d, K("semi")), 1);
    EXPECT_EQ(dictionary_hasentry(d, K("missing")), 0);
}

TEST_F(Dictionary, ReadingAStringValueNeverChangesTheEntry)
{
    dictionary_appendstring(d, K("s"), "some text");
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, K("s"), &s), 0);
    EXPECT_STREQ(s->name, "some text");
    t_atom a;
    EXPECT_EQ(dictionary_getatom(d, K("s"), &a), 0);
    // A stored string object is handed out as a symbol atom; the conversion happens in what the
    // caller gets and not in the entry.
    EXPECT_EQ(a.a_type, A_SYM);
    EXPECT_EQ(atomsOf(d, "s"), (std::vector<std::string>{"ssome text"}));
    EXPECT_EQ(dictionary_entryisstring(d, K("s")), 1) << "a getter turned the stored string into a symbol";

    // A string the dictionary does not own stays alive through every getter.
    t_object *shared = string_new("shared");
    // With DICTIONARY_FLAG_REF the dictionary does not own the string, so the test has to free it
    // at the end.
    dictionary_appendobject_flags(d, K("shared"), shared, DICTIONARY_FLAG_REF);
    EXPECT_EQ(dictionary_getsym(d, K("shared"), &s), 0);
    EXPECT_EQ(atomsOf(d, "shared"), (std::vector<std::string>{"sshared"}));
    t_atom copy[1];
    t_atom *cp = copy;
    long n = 1;
    // A non-null cp with n = 1 offers room for one atom, so the call fills copy and makes no block
    // that would have to be freed.
    EXPECT_EQ(dictionary_copyatoms(d, K("shared"), &n, &cp), 0);
    EXPECT_EQ(copy[0].a_w.w_sym, K("shared"));
    // The dictionary goes first, so that reading the string afterwards proves it was left alive.
    // Clearing d keeps TearDown from freeing it again.
    object_free(d);
    d = nullptr;
    EXPECT_STREQ(string_getptr(shared), "shared");
    object_free(shared);
}

TEST_F(Dictionary, AtomArrayValuesReadWithStringsAsSymbols)
{
    // The string object passes to the dictionary with the atoms, which is why the test does not
    // free it.
    t_atom atoms[3] = {attrtest::L(1), attrtest::O(string_new("two")), attrtest::S("three")};
    ASSERT_EQ(dictionary_appendatoms(d, K("list"), 3, atoms), 0);
    EXPECT_EQ(dictionary_entryisatomarray(d, K("list")), 1);
    EXPECT_EQ(atomsOf(d, "list"), (std::vector<std::string>{"l1", "stwo", "sthree"}));
    t_object *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, K("list"), &arr), 0);
    t_atom stored;
    // Reads the atom straight from the stored array, without the conversion to symbols that
    // atomsOf saw, to show that the string object is still in place.
    atomarray_getindex(reinterpret_cast<t_atomarray *>(arr), 1, &stored);
    EXPECT_TRUE(atomisstring(&stored)) << "the array's own atom was changed";

    // Copies: into a short caller array, and into a new block.
    t_atom two[2];
    t_atom *p = two;
    // On the way in n is the room in the caller's array, on the way out the number of atoms
    // written. Two places for three atoms is no error: the first two are copied and the result is
    // 0.
    long n = 2;
    ASSERT_EQ(dictionary_copyatoms(d, K("list"), &n, &p), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(two[1].a_w.w_sym, K("two"));
    // A count of 0 with a null pointer asks for a new block that holds all the atoms. That block
    // is the caller's and is given back with sysmem_freeptr.
    n = 0;
    p = nullptr;
    ASSERT_EQ(dictionary_copyatoms(d, K("list"), &n, &p), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(p[2].a_w.w_sym, K("three"));
    sysmem_freeptr(p);
}

TEST_F(Dictionary, AppendsCheckTheClassOfWhatTheyStore)
{
    t_dictionary *other = dictionary_new();
    t_atomarray *arr = atomarray_new(0, nullptr);
    // Each refused call returns -1 and stores nothing, so the count below is still 0. A dictionary
    // may not be stored in itself, and an atom pointer may not be null.
    EXPECT_EQ(dictionary_appendatomarray(d, K("x"), &other->d_obj), -1);
    EXPECT_EQ(dictionary_appenddictionary(d, K("y"), &arr->ob), -1);
    EXPECT_EQ(dictionary_appenddictionary(d, K("self"), &d->d_obj), -1);
    EXPECT_EQ(dictionary_appendatom(d, K("z"), nullptr), -1);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    // After a refusal the object is still the caller's. These two calls succeed and pass arr and
    // other to d, so the test frees neither of them.
    EXPECT_EQ(dictionary_appendatomarray(d, K("x"), &arr->ob), 0);
    EXPECT_EQ(dictionary_appenddictionary(d, K("y"), &other->d_obj), 0);
    EXPECT_EQ(dictionary_entryisdictionary(d, K("y")), 1);
    EXPECT_EQ(dictionary_entryisdictionary(d, K("x")), 0);
}

TEST_F(Dictionary, OwnedObjectsAreFreedAndSharedOnesKept)
{
    t_dictionary *sub = dictionary_new();
    Probe *owned = newProbe(1), *shared = newProbe(2), *kept = newProbe(3), *inList = newProbe(4),
          *inSharedList = newProbe(5);
    // The five probes cover the kinds of ownership: 1 and 3 belong to d, 2 is a reference, 4
    // belongs to d through a list, and 5 sits in a list stored as a reference.
    dictionary_appendobject(d, K("owned"), &owned->ob);
    dictionary_appendobject_flags(d, K("shared"), &shared->ob, DICTIONARY_FLAG_REF);
    dictionary_appendobject(d, K("kept"), &kept->ob);
    dictionary_appenddictionary(d, K("sub"), &sub->d_obj);
    t_atom a1 = attrtest::O(inList), a2 = attrtest::O(inSharedList);
    t_atom pair1[2] = {attrtest::L(0), a1}, pair2[2] = {attrtest::L(0), a2};
    dictionary_appendatoms(d, K("list"), 2, pair1);
    dictionary_appendatoms_flags(d, K("sharedlist"), 2, pair2, DICTIONARY_FLAG_REF);

    // Storing the object already held frees nothing.
    dictionary_appendobject(d, K("kept"), &kept->ob);
    EXPECT_FALSE(wasFreed(3));
    // The new value is a plain long, so what happens to the old object depends on its flag alone:
    // probe 1 is freed at once and probe 2 is left.
    dictionary_appendlong(d, K("owned"), 0);
    EXPECT_TRUE(wasFreed(1));
    dictionary_appendlong(d, K("shared"), 0);
    EXPECT_FALSE(wasFreed(2));

    long before = dictionary_live_count();
    // chuckentry drops the key but leaves the value alive and hands it to the caller, whereas
    // deleteentry below frees it as well. The same sub-dictionary is put back in between, so that
    // the live count shows the difference.
    EXPECT_EQ(dictionary_chuckentry(d, K("sub")), 0);
    EXPECT_EQ(dictionary_live_count(), before) << "chuckentry freed the value";
    EXPECT_EQ(dictionary_hasentry(d, K("sub")), 0);
    dictionary_appenddictionary(d, K("sub"), &sub->d_obj);
    EXPECT_EQ(dictionary_deleteentry(d, K("sub")), 0);
    EXPECT_EQ(dictionary_live_count(), before - 1);
    EXPECT_EQ(dictionary_chuckentry(d, K("sub")), -1);

    // Freeing d releases what it still owned, probe 3 directly and probe 4 through its list. The
    // two referenced probes are left and have to be freed by the test.
    object_free(d);
    d = nullptr;
    EXPECT_TRUE(wasFreed(3));
    EXPECT_TRUE(wasFreed(4));
    EXPECT_FALSE(wasFreed(2));
    EXPECT_FALSE(wasFreed(5));
    object_free(shared);
    object_free(inSharedList);
}

TEST_F(Dictionary, KeyPaths)
{
    // Builds d with the path a::b below it. Each appenddictionary passes ownership upwards, so
    // freeing d releases all three.
    t_dictionary *a = dictionary_new(), *b = dictionary_new();
    dictionary_appendsym(b, K("c"), K("deep"));
    t_atom five[5] = {attrtest::L(10), attrtest::L(11), attrtest::L(12), attrtest::L(13), attrtest::L(14)};
    dictionary_appendatoms(b, K("list"), 5, five);
    dictionary_appenddictionary(a, K("b"), &b->d_obj);
    dictionary_appenddictionary(d, K("a"), &a->d_obj);
    dictionary_appendatoms(d, K("list"), 5, five);
    dictionary_appendlong(d, K("plain"), 3);

    // The result is -1 only when a name before a "::" is no dictionary, and the error names the
    // part that failed: plain and not a for "a::plain::c". A missing last key or an unusable index
    // returns 0 with no atoms, so callers have to look at the count. A single value acts as a list
    // of one, so "plain[0]" gives 3.
    struct Case {
        const char *path;
        int result;
        std::vector<std::string> atoms;
        const char *error;
    } cases[] = {
        {"a::b::c", 0, {"sdeep"}, ""},
        {"x::c", -1, {}, "no dictionary named x, cannot get value"},
        {"a::plain::c", -1, {}, "no dictionary named plain, cannot get value"},
        {"list[2]", 0, {"l12"}, ""},
        {"list[9]", 0, {}, ""},
        {"list[-1]", 0, {}, ""},
        {"list[x]", 0, {}, ""},
        {"list", 0, {"l10", "l11", "l12", "l13", "l14"}, ""},
        {"a::b::list[4]", 0, {"l14"}, ""},
        {"plain[0]", 0, {"l3"}, ""},
        {"missing", 0, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The outputs start with wrong values on purpose: a path that yields nothing still has to
        // set the count to 0 and the pointer to null.
        long ac = 99;
        t_atom *av = reinterpret_cast<t_atom *>(1);
        char err[DICTIONARY_ERRSTR_SIZE] = "";
        EXPECT_EQ(dictionary_get_ex(d, K(c.path), &ac, &av, err), c.result);
        std::vector<std::string> got;
        for (long i = 0; i < ac; i++)
            got.push_back(attrtest::show(av[i]));
        EXPECT_EQ(got, c.atoms);
        if (c.atoms.empty())
            EXPECT_EQ(av, nullptr);
        EXPECT_STREQ(err, c.error);
    }
    // A long path part is cut, never overflowing the error text.
    std::string longName(600, 'q');
    char err[DICTIONARY_ERRSTR_SIZE];
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(dictionary_get_ex(d, K((longName + "::z").c_str()), &ac, &av, err), -1);
    EXPECT_LT(std::strlen(err), size_t(DICTIONARY_ERRSTR_SIZE));
}

TEST_F(Dictionary, CloneCopiesDeeplyAndSharesSharedValues)
{
    t_dictionary *sub = dictionary_new();
    dictionary_appendlong(sub, K("n"), 1);
    dictionary_appenddictionary(d, K("sub"), &sub->d_obj);
    dictionary_appendstring(d, K("s"), "text");
    Probe *shared = newProbe(7);
    // The dictionary does not own a value stored with DICTIONARY_FLAG_DATA. A clone therefore
    // holds the same pointer, while owned values are copied.
    dictionary_appendobject_flags(d, K("shared"), &shared->ob, DICTIONARY_FLAG_DATA);
    dictionary_appendfloat(d, K("f"), 0.5);

    t_dictionary *copy = dictionary_clone(d);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(orderedKeys(copy), orderedKeys(d));
    t_object *copySub = nullptr;
    ASSERT_EQ(dictionary_getdictionary(copy, K("sub"), &copySub), 0);
    EXPECT_NE(copySub, &sub->d_obj);
    // Changes the copy and then reads the source, since different pointers alone would not show
    // that the entries below them are separate too.
    dictionary_appendlong(reinterpret_cast<t_dictionary *>(copySub), K("n"), 2);
    t_atom_long n = 0;
    dictionary_getlong(sub, K("n"), &n);
    EXPECT_EQ(n, 1) << "the copy shares the source's sub-dictionary";
    t_object *o = nullptr;
    dictionary_getobject(copy, K("s"), &o);
    t_object *so = nullptr;
    dictionary_getobject(d, K("s"), &so);
    EXPECT_NE(o, so);
    EXPECT_EQ(dictionary_entryisstring(copy, K("s")), 1);
    dictionary_getobject(copy, K("shared"), &o);
    EXPECT_EQ(o, &shared->ob);
    object_free(copy);
    EXPECT_FALSE(wasFreed(7));

    // Copying into itself changes nothing; copying a sub-dictionary into
    // the dictionary that holds it is safe.
    EXPECT_EQ(dictionary_clone_to_existing(d, d), -1);
    EXPECT_EQ(dictionary_getentrycount(d), 4);
    // The source is owned by the destination's old content, so its entries have to be copied
    // before that content is freed. Afterwards d holds just n, and the pointer sub must not be
    // used any more.
    EXPECT_EQ(dictionary_clone_to_existing(sub, d), 0);
    EXPECT_EQ(orderedKeys(d), (std::vector<std::string>{"n"}));
    EXPECT_FALSE(wasFreed(7));
    object_free(shared);
}

TEST_F(Dictionary, CloneOfValuesNestedAsDeepAsAFileMakesThemNeedsNoDeepStack)
{
    // Dictionaries in arrays in dictionaries, as a hostile file nests them:
    // copied one level at a time, not a few stack frames per level.
    constexpr int kLevels = 100000;
    t_dictionary *leaf = dictionary_new();
    dictionary_appendlong(leaf, K("leaf"), 42);
    t_dictionary *top = leaf;
    // Each round adds one array and one dictionary, so 200000 containers lie around the leaf in
    // the end.
    for (int i = 0; i < kLevels; i++) {
        t_atom a;
        atom_setobj(&a, &top->d_obj);
        t_atomarray *arr = atomarray_new(1, &a);
        // Without this flag the array would not own the dictionary inside it, and freeing the top
        // would leave the inner levels behind.
        atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
        t_dictionary *outer = dictionary_new();
        dictionary_appendatomarray(outer, K("a"), &arr->ob);
        top = outer;
    }
    t_object *topArray = nullptr;
    ASSERT_EQ(dictionary_getatomarray(top, K("a"), &topArray), 0);
    // From the dictionary, and from the array it holds.
    for (bool fromArray : {false, true}) {
        // The clone of a dictionary and the clone of an array are separate entry points, and each
        // has to cope with the whole depth.
        t_object *copy = fromArray ? &atomarray_clone(reinterpret_cast<t_atomarray *>(topArray))->ob
                                   : &dictionary_clone(top)->d_obj;
        t_object *at = copy;
        int levels = 0;
        // Walks down the copy in a loop: from a dictionary to the array under "a", from the array
        // to its single dictionary. A dictionary without "a" is the leaf. Levels are counted at
        // the arrays, so both starting points give kLevels.
        for (;;) {
            if (object_classname(at) == K("dictionary")) {
                t_object *arr = nullptr;
                if (dictionary_getatomarray(reinterpret_cast<t_dictionary *>(at), K("a"), &arr) != 0)
                    break;
                at = arr;
                continue;
            }
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(at), &ac, &av);
            ASSERT_EQ(ac, 1);
            at = av[0].a_w.w_obj;
            levels++;
        }
        EXPECT_EQ(levels, kLevels);
        EXPECT_NE(at, &leaf->d_obj) << "the copy shares the source's innermost dictionary";
        t_atom_long n = 0;
        EXPECT_EQ(dictionary_getlong(reinterpret_cast<t_dictionary *>(at), K("leaf"), &n), 0);
        EXPECT_EQ(n, 42);
        // The copy belongs to the caller, and its release has to cope with the same depth as the
        // copying did.
        object_free(copy);
    }
    object_free(top);
}

TEST_F(Dictionary, AValueThatCannotBeClonedBecomesANullObjectAndIsLogged)
{
    // The probe's class offers no clone. d owns the probe and frees it in TearDown, whatever
    // becomes of the copies.
    dictionary_appendobject(d, K("p"), &newProbe(8)->ob);
    // The capture has to exist before the clone is made, or the message would be missed.
    kivtest::PostCapture cap;
    t_dictionary *copy = dictionary_clone(d);
    t_object *o = reinterpret_cast<t_object *>(1);
    // The key is present in the copy and the call succeeds, but the object is null. Code that
    // reads objects from a clone therefore has to test the pointer as well as the result.
    EXPECT_EQ(dictionary_getobject(copy, K("p"), &o), 0);
    EXPECT_EQ(o, nullptr);
    EXPECT_NE(cap.log().find("dictionary_clone_cb: non-clonable entity for key p; class is containers_probe"),
              std::string::npos)
        << cap.log();
    t_dictionary *other = dictionary_new();
    // copyunique meets the same value and logs it under the name of its own callback, so the two
    // messages can be told apart.
    dictionary_copyunique(other, d);
    EXPECT_NE(cap.log().find("dictionary_copyunique_cb: non-clonable entity for key p"), std::string::npos);
    object_free(copy);
    object_free(other);
}

TEST_F(Dictionary, CopyUniqueAndCopyEntries)
{
    dictionary_appendlong(d, K("a"), 1);
    dictionary_appendlong(d, K("b"), 2);
    dictionary_appendlong(d, K("c"), 3);
    t_dictionary *dst = dictionary_new();
    dictionary_appendlong(dst, K("b"), 20);
    // copyunique adds just the keys the destination lacks: b keeps its place and its 20, then a
    // and c follow in the source's order.
    dictionary_copyunique(dst, d);
    EXPECT_EQ(orderedKeys(dst), (std::vector<std::string>{"b", "a", "c"}));
    t_atom_long v = 0;
    dictionary_getlong(dst, K("b"), &v);
    EXPECT_EQ(v, 20);

    // The list of keys has no count and ends at the null pointer.
    symbol *keys[] = {K("c"), K("b"), nullptr};
    // Here the source comes first, whereas copyunique takes the destination first. The named keys
    // overwrite what the destination holds, so b changes from 20 to 2.
    dictionary_copyentries(d, dst, keys);
    dictionary_getlong(dst, K("b"), &v);
    EXPECT_EQ(v, 2);
    object_free(dst);
}

// Copies of dictionaries larger than a box's (their entries are walked from
// a snapshot that outgrows its fixed part) keep every key, in order, and
// stay whole dictionaries: each copied key is found, replaced and deleted
// through the table like any other.
TEST_F(Dictionary, LargeCopiesKeepOrderAndStayLookedUp)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) {
        // 17 and 40 have no common factor, so the numbers 0 to 39 each come up once, in mixed
        // order: k0, k17, k34, k11 and so on. The value is i, which makes k17 hold 1.
        names.push_back("k" + std::to_string((i * 17) % 40));
        dictionary_appendlong(d, K(names.back().c_str()), i);
    }
    t_atom rect[4] = {attrtest::L(1), attrtest::L(2), attrtest::L(3), attrtest::L(4)};
    dictionary_appendatoms(d, K("rect"), 4, rect);
    names.push_back("rect");

    t_dictionary *clone = dictionary_clone(d);
    t_dictionary *partial = dictionary_new();
    // This key is in the destination before the copy, so it has to stay first and keep its -1, and
    // the expected order below starts with it.
    dictionary_appendlong(partial, K("k3"), -1);
    dictionary_copyunique(partial, d);
    std::vector<std::string> partialOrder{"k3"};
    for (const auto &n : names)
        if (n != "k3")
            partialOrder.push_back(n);

    EXPECT_EQ(orderedKeys(clone), names);
    EXPECT_EQ(orderedKeys(partial), partialOrder);
    for (t_dictionary *x : {clone, partial}) {
        EXPECT_EQ(dictionary_getentrycount(x), 41);
        t_atom_long v = 0;
        // Copied keys have to be reachable through the table and not just through the ordered
        // list, which the order checks above already cover.
        EXPECT_EQ(dictionary_getlong(x, K("k17"), &v), 0);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(atomsOf(x, "rect"), (std::vector<std::string>{"l1", "l2", "l3", "l4"}));
        EXPECT_EQ(dictionary_appendlong(x, K("k17"), 99), 0);
        EXPECT_EQ(dictionary_getentrycount(x), 41) << "replacing finds the copied key";
        // 40 numbered keys and rect make 41 entries; the replacement leaves that number alone and
        // this removal makes it 40.
        EXPECT_EQ(dictionary_deleteentry(x, K("k17")), 0);
        EXPECT_EQ(dictionary_hasentry(x, K("k17")), 0);
        EXPECT_EQ(dictionary_getentrycount(x), 40);
    }
    t_atom_long v = 0;
    dictionary_getlong(partial, K("k3"), &v);
    EXPECT_EQ(v, -1) << "copyunique keeps what the destination had";
    object_free(clone);
    object_free(partial);
}

TEST_F(Dictionary, TextConstructors)
{
    // Each @word starts a key and the words behind it are its values, with numbers read as long or
    // float. @empty has no value and makes no entry.
    t_dictionary *t = dictionary_fromtext("@a 1 @b x y 2.5 @empty @c word");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(orderedKeys(t), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(atomsOf(t, "a"), (std::vector<std::string>{"l1"}));
    EXPECT_EQ(atomsOf(t, "b"), (std::vector<std::string>{"sx", "sy", "f2.500000"}));
    object_free(t);

    t = dictionary_sprintf("@n %d @s %s", 12, "abc");
    EXPECT_EQ(atomsOf(t, "n"), (std::vector<std::string>{"l12"}));
    EXPECT_EQ(atomsOf(t, "s"), (std::vector<std::string>{"sabc"}));
    object_free(t);

    // The whole text becomes the entry "text" and the class is newobj, with the quotes kept as
    // typed. In the last row the text starts with newobj itself, and @text then gives the entry
    // its value.
    struct Case {
        const char *box;
        const char *kivclass;
        const char *text;
    } cases[] = {
        {"print \"hello world\"", "newobj", "print \"hello world\""},
        {"metro 100", "newobj", "metro 100"},
        {"newobj @text foo", "newobj", "foo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        t_dictionary *b = dictionary_fromboxtext(c.box);
        ASSERT_NE(b, nullptr);
        symbol *s = nullptr;
        EXPECT_EQ(dictionary_getsym(b, K("kivclass"), &s), 0);
        EXPECT_STREQ(s->name, c.kivclass);
        EXPECT_EQ(dictionary_getsym(b, K("text"), &s), 0);
        EXPECT_STREQ(s->name, c.text);
        object_free(b);
    }
    // A box text longer than the buffer is cut, keeping the quotes whole.
    std::string huge(5000, '"');
    t_dictionary *b = dictionary_fromboxtext(huge.c_str());
    const char *text = nullptr;
    EXPECT_EQ(dictionary_getstring(b, K("text"), &text), 0);
    EXPECT_GT(std::strlen(text), 1000u);
    // The input was all quotes, so any other character in the result would be a remnant left where
    // the text was cut.
    EXPECT_EQ(std::string(text).find_first_not_of('"'), std::string::npos);
    object_free(b);
}

TEST_F(Dictionary, ReplaceArgs)
{
    t_atom plain[2] = {attrtest::S("a"), attrtest::L(1)};
    dictionary_appendatoms(d, K("plain"), 2, plain);
    t_atom withArgs[3] = {special(A_DOLLAR, 1), attrtest::S("#2"), attrtest::O(string_new("#1"))};
    dictionary_appendatoms(d, K("args"), 3, withArgs);
    // The number after the marker counts from 0 in argv, so #1 is "foo" and #2 is 7, while "zero"
    // is not asked for.
    t_atom argv[3] = {attrtest::S("zero"), attrtest::S("foo"), attrtest::L(7)};

    long oldac = 5;
    t_atom *oldav = reinterpret_cast<t_atom *>(1);
    // Nothing in the value refers to an argument: the result is 0, and the outputs are reset to 0
    // and null, so the caller has nothing to free.
    EXPECT_EQ(dictionary_replaceargs(d, K("plain"), 3, argv, '#', 0, &oldac, &oldav), 0);
    EXPECT_EQ(oldav, nullptr);
    EXPECT_EQ(oldac, 0);

    // A result of 1 means the entry was changed, and oldav is a copy of the atoms as they were
    // before, which the caller has to free.
    EXPECT_EQ(dictionary_replaceargs(d, K("args"), 3, argv, '#', 0, &oldac, &oldav), 1);
    ASSERT_EQ(oldac, 3);
    EXPECT_EQ(oldav[1].a_w.w_sym, K("#2"));
    EXPECT_EQ(oldav[2].a_type, A_SYM) << "string objects in the old copy become symbols";
    EXPECT_EQ(oldav[2].a_w.w_sym, K("#1"));
    sysmem_freeptr(oldav);
    // The '#' forms are replaced both in a symbol and in a string object. The A_DOLLAR atom is not
    // touched, or the first place would read sfoo.
    EXPECT_EQ(atomsOf(d, "args"), (std::vector<std::string>{"t12", "l7", "sfoo"}));
    EXPECT_EQ(dictionary_replaceargs(d, K("missing"), 3, argv, '#', 0, &oldac, &oldav), 0);
}

// Values longer than the few atoms kept aside on the stack take the other
// path: the same answers either way.
TEST_F(Dictionary, ReplaceArgsOnLongValues)
{
    std::vector<t_atom> plain, withArg;
    for (int i = 0; i < 12; i++) {
        plain.push_back(attrtest::L(i));
        withArg.push_back(attrtest::L(i));
    }
    // The one argument stands close to the end, so the search has to go through nearly the whole
    // value to find it.
    withArg[10] = attrtest::S("#1");
    dictionary_appendatoms(d, K("plain"), long(plain.size()), plain.data());
    dictionary_appendatoms(d, K("args"), long(withArg.size()), withArg.data());
    t_atom argv[2] = {attrtest::S("zero"), attrtest::S("one")};

    long oldac = 5;
    t_atom *oldav = reinterpret_cast<t_atom *>(1);
    EXPECT_EQ(dictionary_replaceargs(d, K("plain"), 2, argv, '#', 0, &oldac, &oldav), 0);
    EXPECT_EQ(oldav, nullptr);
    EXPECT_EQ(oldac, 0);
    EXPECT_EQ(dictionary_replaceargs(d, K("args"), 2, argv, '#', 0, &oldac, &oldav), 1);
    ASSERT_EQ(oldac, 12);
    ASSERT_NE(oldav, nullptr);
    // The saved copy still shows the marker while the entry itself already holds the replacement,
    // so the copy was taken before the change.
    EXPECT_EQ(oldav[10].a_w.w_sym, K("#1"));
    EXPECT_EQ(oldav[11].a_w.w_long, 11);
    sysmem_freeptr(oldav);
    EXPECT_EQ(atomsOf(d, "args")[10], "sone");
}

TEST_F(Dictionary, AttributeBridges)
{
    attrtest::Owner *x = attrtest::newOwner();
    x->l = 7;
    x->arr[0] = 4;
    x->arrcount = 1;
    // The attribute's current value is stored as a plain entry, here the long 7.
    EXPECT_EQ(dictionary_appendattribute(d, K("l"), K("l"), &x->ob), 0);
    EXPECT_EQ(atomsOf(d, "l"), (std::vector<std::string>{"l7"}));
    EXPECT_EQ(dictionary_appendattribute(d, K("iarr"), K("iarr"), &x->ob), 0);
    // The array holds a single element, which could pass for a plain value; it is still stored as
    // an array, so a reader does not have to treat length 1 separately.
    EXPECT_EQ(dictionary_entryisatomarray(d, K("iarr")), 1) << "an array attribute is always an atom array";
    EXPECT_EQ(dictionary_appendattribute(d, K("nope"), K("nope"), &x->ob), -1);

    // Applying: the entry of the same name first, else the first that fits.
    t_dictionary *src = dictionary_new();
    dictionary_appendsym(src, K("name"), K("word"));
    dictionary_appendlong(src, K("number"), 12);
    // src has no key l, so its entries are tried in turn: the symbol under "name" does not fit a
    // long attribute, and the 12 under "number" does.
    EXPECT_EQ(dictionary_applyattributes(src, &x->ob, K("l")), 0);
    EXPECT_EQ(x->l, 12);
    EXPECT_EQ(dictionary_applyattributes(src, &x->ob, K("f64")), 0) << "a long fits a float attribute";
    EXPECT_DOUBLE_EQ(x->f64, 12.0);
    // Once an entry has the attribute's own name it wins over the earlier one that would fit, so l
    // becomes 3 and not 12.
    dictionary_appendlong(src, K("l"), 3);
    EXPECT_EQ(dictionary_applyattributes(src, &x->ob, K("l")), 0);
    EXPECT_EQ(x->l, 3);
    // Here the key and the attribute are named separately, so no search takes place: the entry
    // "number" goes into the attribute l.
    EXPECT_EQ(dictionary_getattribute(src, K("number"), K("l"), &x->ob), 0);
    EXPECT_EQ(x->l, 12);
    object_free(src);
    object_free(x);
}

// Applying a dictionary: an array entry gives an attribute its atoms, unless
// the attribute says it takes the array itself; keys naming nothing are passed.
TEST_F(Dictionary, AppliedArraysGiveTheirAtomsUnlessTheAttributeTakesTheArray)
{
    attrtest::Owner *x = attrtest::newOwner();
    t_atom three[3] = {attrtest::L(1), attrtest::L(2), attrtest::L(3)};
    dictionary_appendatoms(d, K("iarr"), 3, three);
    dictionary_appendatoms(d, K("o"), 2, three);
    dictionary_appendlong(d, K("nosuch"), 4);
    t_atom one = attrtest::L(1);
    // Marks the attribute o, by an attribute of its own called "atomarray" with value 1, as one
    // that takes the array object. iarr has no such mark and gets the three atoms.
    ASSERT_EQ(object_attr_addattr_atoms(&x->ob, "o", "atomarray", K("long"), 0, 1, &one), 0);
    t_object *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, K("o"), &arr), 0);
    EXPECT_EQ(attr_dictionary_process(&x->ob, &d->d_obj), 0);
    EXPECT_EQ(x->arrcount, 3);
    EXPECT_EQ(x->arr[2], 3);
    // The object received the dictionary's own array and not a copy, so the pointer is good for as
    // long as d keeps the entry.
    EXPECT_EQ(x->o, arr);
    object_free(x);
}

TEST_F(Dictionary, DumpWritesOneLinePerEntryAndRecurses)
{
    t_dictionary *sub = dictionary_new();
    dictionary_appendlong(sub, K("inner"), 5);
    dictionary_appendsym(d, K("name"), K("foo"));
    dictionary_appenddictionary(d, K("sub"), &sub->d_obj);
    t_atom two[2] = {attrtest::L(1), attrtest::S("x")};
    dictionary_appendatoms(d, K("list"), 2, two);
    kivtest::PostCapture cap;
    dictionary_dump(d, 1, 0);
    std::vector<std::string> lines = cap.texts();
    ASSERT_GE(lines.size(), 8u);
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    // The expected parts are looked for anywhere in the joined output, so indentation and the text
    // around them are free to change. The entry of the inner dictionary proves that the dump went
    // down a level.
    for (const char *want : {"key: name, type 3, value foo", "--begin--", "key: inner, type 1, value 5", "--end--",
                             "-> atomarray (2 items)", "0: 1", "1: x"})
        EXPECT_NE(all.find(want), std::string::npos) << want << " in\n" << all;
}

TEST_F(Dictionary, ClassesAreRegisteredAndAnswerMessages)
{
    EXPECT_NE(class_findbyname(CLASS_NOBOX, K("dictionary")), nullptr);
    EXPECT_NE(class_findbyname(CLASS_NOBOX, K("dictionary_entry")), nullptr);
    auto *x = static_cast<t_dictionary *>(object_new(CLASS_NOBOX, K("dictionary")));
    ASSERT_NE(x, nullptr);
    // Arguments of a message sent by name travel as pointer-sized values, so the number is cast to
    // have the width the method reads. The result comes back the same way and is cast in the next
    // line.
    object_method(x, K("appendlong"), K("k"), (void *)5);
    EXPECT_EQ((t_atom_long)object_method(x, K("getentrycount")), 1);
    // The general object_clone has to reach the dictionary's own copying, so that the copy holds
    // the entry too.
    auto *copy = static_cast<t_dictionary *>(object_clone(&x->d_obj));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dictionary_getentrycount(copy), 1);
    object_free(copy);
    object_free(x);
}

// Dictionaries with more keys than their slot array keeps room for (lists
// carved from chunks and from the dictionary's own block), some replaced or
// deleted before the free: every key stays found and every owned value is
// freed exactly once.
TEST_F(Dictionary, ManyKeysAreFoundAndEachOwnedValueIsFreedOnce)
{
    for (const bool fromPairs : {false, true})
        for (const long keys : {3L, 6L, 40L, 150L}) {
            SCOPED_TRACE(std::string(fromPairs ? "from pairs" : "appended") + ", keys " + std::to_string(keys));
            resetLog();
            auto key = [](long k) { return K(("k" + std::to_string(k)).c_str()); };
            t_dictionary *x = nullptr;
            if (fromPairs) {
                std::vector<t_atom> pairs(size_t(2 * keys));
                // Pairs lie flat in one array, with the key at 2k and its value at 2k + 1. The new
                // dictionary owns the probes, as it does when they are appended one by one.
                for (long k = 0; k < keys; k++) {
                    atom_setsym(&pairs[size_t(2 * k)], key(k));
                    atom_setobj(&pairs[size_t(2 * k + 1)], &newProbe(k)->ob);
                }
                x = dictionary_new_frompairs_internal(keys, pairs.data());
            } else {
                x = dictionary_new();
                for (long k = 0; k < keys; k++)
                    ASSERT_EQ(dictionary_appendobject(x, key(k), &newProbe(k)->ob), 0);
            }
            ASSERT_NE(x, nullptr);
            std::vector<long> expected;
            // Keys are treated by their remainder modulo 3: 0 stays, 1 is deleted, 2 gets a new
            // probe numbered 1000 + k. Each first probe is freed at some point, so each k is
            // expected once. Six keys give 0 to 5, then 1002, 1005 and the -1 of the late key.
            for (long k = 0; k < keys; k++) {
                if (k % 3 == 1) {
                    ASSERT_EQ(dictionary_deleteentry(x, key(k)), 0);
                } else if (k % 3 == 2) {
                    ASSERT_EQ(dictionary_appendobject(x, key(k), &newProbe(1000 + k)->ob), 0);
                    expected.push_back(1000 + k);
                }
                expected.push_back(k);
            }
            // One more key after the deletions, to show that the dictionary still takes entries
            // when some of its storage has been given up.
            ASSERT_EQ(dictionary_appendobject(x, K("late"), &newProbe(-1)->ob), 0);
            expected.push_back(-1);
            for (long k = 0; k < keys; k++)
                EXPECT_EQ(dictionary_hasentry(x, key(k)), k % 3 != 1) << k;
            object_free(x);
            auto freed = freedIds();
            // The order of release is not part of the check, so both lists are sorted. Repeated
            // numbers stay in, so a probe freed twice makes the lists differ.
            std::sort(freed.begin(), freed.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(freed, expected);
        }
}

TEST_F(Dictionary, PrototypeIsMadeOnceReadOnlyAndFillsMissingKeys)
{
    t_class *c = attrtest::ownerClass();
    long before = dictionary_live_count();
    t_dictionary *p = dictionary_prototypefromclass(c);
    // The prototype outlives the test, so TearDown has to expect it. If the class already had one,
    // the difference is 0 and nothing is added.
    live += dictionary_live_count() - before; // the class keeps its prototype
    ASSERT_NE(p, nullptr);
    // The second call returns the stored prototype, so entries put into it below are seen by all
    // who ask for this class.
    EXPECT_EQ(dictionary_prototypefromclass(c), p);
    EXPECT_EQ(dictionary_prototypefromclass(nullptr), nullptr);
    dictionary_appendlong(p, K("fromproto"), 9);
    dictionary_appendlong(p, K("both"), 1);
    dictionary_appendlong(d, K("both"), 2);
    // Defaults fill gaps and do not overwrite: "fromproto" is added with 9, while "both" keeps the
    // dictionary's own 2.
    EXPECT_EQ(dictionary_copyunique_defaults(d, c), 0);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(d, K("fromproto"), &v), 0);
    EXPECT_EQ(v, 9);
    dictionary_getlong(d, K("both"), &v);
    EXPECT_EQ(v, 2);
}

TEST_F(Dictionary, JsonRoundTripKeepsIdentityOrderAndValues)
{
    // The reader and writer classes have to be registered before a dictionary is turned into text
    // or back.
    jsonreader_initclass();
    jsonwriter_initclass();
    t_dictionary *sub = dictionary_new();
    dictionary_appendfloat(sub, K("z"), 2.5);
    dictionary_appendlong(d, K("b"), 1);
    dictionary_appendstring(d, K("a"), "some text");
    t_atom three[3] = {attrtest::L(1), attrtest::L(2), attrtest::S("x")};
    dictionary_appendatoms(d, K("list"), 3, three);
    dictionary_appenddictionary(d, K("sub"), &sub->d_obj);

    char **h = nullptr;
    // The text comes back as a handle that belongs to the caller. It is released after the next
    // call has read it, since the failure message prints it as well.
    ASSERT_EQ(dictionary_serializeblob(d, &h), 0);
    ASSERT_NE(h, nullptr);
    t_dictionary *back = dictionary_new();
    // An entry from before the load. It must be missing from the order below, because loading
    // replaces the content and does not merge into it.
    dictionary_appendlong(back, K("old"), 1);
    t_dictionary *identity = back;
    ASSERT_EQ(dictionary_deserializeblob(back, 0, *h), 0) << *h;
    sysmem_freehandle(h);
    EXPECT_EQ(back, identity);
    EXPECT_EQ(orderedKeys(back), (std::vector<std::string>{"b", "a", "list", "sub"}));
    EXPECT_EQ(atomsOf(back, "a"), (std::vector<std::string>{"ssome text"}));
    EXPECT_EQ(atomsOf(back, "list"), (std::vector<std::string>{"l1", "l2", "sx"}));
    long ac = 0;
    t_atom *av = nullptr;
    // Reaches the nested dictionary by path, which also shows that sub came back as a real
    // dictionary. The error buffer may be null.
    EXPECT_EQ(dictionary_get_ex(back, K("sub::z"), &ac, &av, nullptr), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_DOUBLE_EQ(av[0].a_w.w_float, 2.5);
    // Text that ends in the middle of a value gives an error result, and the dictionary can still
    // be freed afterwards.
    EXPECT_NE(dictionary_deserializeblob(back, 0, "{ \"a\" : "), 0);
    object_free(back);
}

} // namespace

namespace {

// Dictionaries of one entry, of as many as the table keeps lists for in
// its slot array, one more, and many: a clear frees exactly the owned
// values and leaves a dictionary that stores, orders and frees as new.
TEST_F(Dictionary, ClearThenReuseKeepsOwnershipAndOrder)
{
    for (long n : {1L, 6L, 7L, 40L}) {
        SCOPED_TRACE(n);
        resetLog();
        t_dictionary *x = dictionary_new();
        // One probe is stored under two keys, once with each of the flags that leave ownership
        // outside. Neither the clear nor the final free may release it.
        Probe *shared = newProbe(9000);
        for (long i = 0; i < n; i++)
            dictionary_appendobject(x, K(("k" + std::to_string(i)).c_str()), &newProbe(i)->ob);
        dictionary_appendobject_flags(x, K("shared"), &shared->ob, DICTIONARY_FLAG_REF);
        dictionary_appendobject_flags(x, K("data"), &shared->ob, DICTIONARY_FLAG_DATA);
        // Clearing has to work on a read-only dictionary too. The mark belongs to the old table,
        // so the new one starts without it.
        dictionary_readonly(x, 1);
        t_hashtab *table = x->d_hashtab;
        t_linklist *list = x->d_linklist;
        ASSERT_EQ(dictionary_clear(x), 0);
        // New containers, not read-only.
        EXPECT_NE(x->d_hashtab, table);
        EXPECT_NE(x->d_linklist, list);
        EXPECT_EQ(x->d_hashtab->readonly, 0);
        EXPECT_EQ(long(freedIds().size()), n);
        EXPECT_FALSE(wasFreed(9000));
        EXPECT_EQ(dictionary_getentrycount(x), 0);
        EXPECT_EQ(dictionary_hasentry(x, K("k0")), 0);
        EXPECT_TRUE(orderedKeys(x).empty());

        resetLog();
        std::vector<std::string> want;
        // The keys come back in reverse order, so an order left over from the first filling would
        // be noticed. The probes get new numbers from 100 up.
        for (long i = n - 1; i >= 0; i--) {
            want.push_back("k" + std::to_string(i));
            dictionary_appendobject(x, K(want.back().c_str()), &newProbe(100 + i)->ob);
        }
        dictionary_appendlong(x, K(want.front().c_str()), 5); // replaced in place: frees its probe
        EXPECT_EQ(orderedKeys(x), want);
        // The replacement freed one probe, and freeing the dictionary below releases the other n -
        // 1, which makes n in all.
        EXPECT_EQ(long(freedIds().size()), 1);
        t_atom_long v = 0;
        EXPECT_EQ(dictionary_getlong(x, K(want.front().c_str()), &v), 0);
        EXPECT_EQ(v, 5);
        object_free(x);
        EXPECT_EQ(long(freedIds().size()), n);
        object_free(shared);
    }
}

// Filling a dictionary that has entries from another (built aside, then
// swapped in) and from JSON: the content is the new one, the old values
// are freed, and the dictionary keeps working and frees cleanly.
TEST_F(Dictionary, CopiesIntoAnExistingDictionaryReplaceItsContent)
{
    // The three probes are numbered 1, 7 and 30 and belong to d, so replacing its content has to
    // free exactly these three.
    for (long n : {1L, 7L, 30L})
        dictionary_appendobject(d, K(("old" + std::to_string(n)).c_str()), &newProbe(n)->ob);
    t_dictionary *inner = dictionary_new();
    for (int i = 0; i < 9; i++)
        dictionary_appendlong(inner, K(("i" + std::to_string(i)).c_str()), i);
    dictionary_appenddictionary(d, K("inner"), &inner->d_obj);
    // The source lives inside the destination.
    ASSERT_EQ(dictionary_clone_to_existing(inner, d), 0);
    EXPECT_EQ(long(freedIds().size()), 3);
    EXPECT_EQ(orderedKeys(d), (std::vector<std::string>{"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8"}));
    // The swapped-in content has to take new keys like any other: nine copied ones and this one
    // make ten.
    dictionary_appendlong(d, K("more"), 1);
    EXPECT_EQ(dictionary_getentrycount(d), 10);

    jsonreader_initclass();
    // The text names "a" twice. The key keeps the place of its first appearance and takes the last
    // value, so the order is a, b, c and a is the symbol x.
    ASSERT_EQ(dictionary_deserializeblob(d, 0, "{\"a\":1,\"b\":[1,2],\"a\":\"x\",\"c\":{\"d\":2}}"), 0);
    EXPECT_EQ(orderedKeys(d), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(atomsOf(d, "a"), (std::vector<std::string>{"sx"})); // the repeated key: its last value
    // Deleting a key and storing it again moves it to the end, unlike replacing its value in
    // place.
    dictionary_deleteentry(d, K("b"));
    dictionary_appendlong(d, K("b"), 3);
    EXPECT_EQ(orderedKeys(d), (std::vector<std::string>{"a", "c", "b"}));
}

// Observers of a dictionary's table hear each new key (a replacement adds
// none) and each removal, and see the table go when the dictionary is
// cleared.
TEST_F(Dictionary, ObserversOfItsTableHearNewKeysAndRemovals)
{
    Probe *client = newProbe(77);
    // The client watches the table and not the dictionary. Its watch therefore ends with that
    // table, even though d lives on.
    ASSERT_EQ(object_attach_byptr_register(client, d->d_hashtab, CLASS_NOBOX), 0);
    dictionary_appendlong(d, K("a"), 1);
    dictionary_appendlong(d, K("b"), 2);
    dictionary_appendlong(d, K("a"), 3);
    dictionary_deleteentry(d, K("b"));
    dictionary_clear(d);
    EXPECT_FALSE(dictionary_getentrycount(d));
    // This key goes into the new table made by the clear, which the client does not watch, so no
    // notice of c may appear below.
    dictionary_appendlong(d, K("c"), 4);
    std::vector<std::string> heard;
    for (const Notice &n : probeLog().notices) {
        std::string what = n.msg;
        // Just the entry notices carry the key's symbol as their data; for the others the data is
        // not read.
        if (what.rfind("hashtab_entry", 0) == 0)
            what += std::string(" ") + static_cast<symbol *>(n.data)->name;
        heard.push_back(what);
    }
    // The clear chucks the table (the dictionary gets a new one).
    EXPECT_EQ(heard, (std::vector<std::string>{"hashtab_entry_new a", "hashtab_entry_new b", "hashtab_entry_free b",
                                               "hashtab_free", "willfree", "free"}));
    // The table the client was attached to is already gone, so there is nothing left to detach
    // from.
    object_free(client);
}

// Copies into an observed dictionary tell its observers of each key they
// add, in the source's order, and of none the dictionary already held.
TEST_F(Dictionary, CopiesTellObserversOfTheKeysTheyAdd)
{
    // Static, so a repeated run in the same process uses the class again and does not register a
    // second one under the same name. No other test here adds to its prototype.
    static t_class *c = class_new("dicttest_observed", nullptr, nullptr, long(sizeof(t_object)), nullptr, 0);
    ASSERT_NE(c, nullptr);
    long before = dictionary_live_count();
    t_dictionary *p = dictionary_prototypefromclass(c);
    // The class keeps the prototype after the test, so it is added to the number TearDown expects.
    live += dictionary_live_count() - before;
    ASSERT_NE(p, nullptr);
    dictionary_appendlong(p, K("pa"), 1);
    dictionary_appendlong(p, K("held"), 1);
    t_atom rgba[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(rgba + i, 0.25 * i);
    dictionary_appendatoms(p, K("pc"), 4, rgba);
    t_dictionary *src = dictionary_new();
    dictionary_appendsym(src, K("sa"), K("x"));
    dictionary_appendlong(src, K("held"), 5);
    dictionary_appendstring(src, K("sb"), "text");

    // Stored before the client attaches, so its own notice is not recorded. Both sources hold this
    // key as well, and neither copy may report or overwrite it.
    dictionary_appendlong(d, K("held"), 2);
    Probe *client = newProbe(78);
    ASSERT_EQ(object_attach_byptr_register(client, d->d_hashtab, CLASS_NOBOX), 0);
    // The defaults are copied first, so the expected notices are pa and pc from the prototype,
    // then sa and sb from src, with "held" skipped both times.
    EXPECT_EQ(dictionary_copyunique_defaults(d, c), 0);
    EXPECT_EQ(dictionary_copyunique(d, src), 0);
    std::vector<std::string> heard;
    for (const Notice &n : probeLog().notices)
        if (std::string(n.msg).rfind("hashtab_entry", 0) == 0)
            heard.push_back(std::string(n.msg) + " " + static_cast<symbol *>(n.data)->name);
    EXPECT_EQ(heard, (std::vector<std::string>{"hashtab_entry_new pa", "hashtab_entry_new pc", "hashtab_entry_new sa",
                                               "hashtab_entry_new sb"}));
    // The copied array is the dictionary's own; the held key kept its value.
    t_object *mine = nullptr, *theirs = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, K("pc"), &mine), 0);
    ASSERT_EQ(dictionary_getatomarray(p, K("pc"), &theirs), 0);
    // The array of a prototype has to be copied: if it were shared, a change in one dictionary
    // would reach the class's defaults.
    EXPECT_NE(mine, theirs);
    t_atom_long v = 0;
    dictionary_getlong(d, K("held"), &v);
    EXPECT_EQ(v, 2);
    // d and its table live until TearDown, so the client has to be detached before it is freed;
    // otherwise the table would keep a pointer to a dead observer.
    object_detach_byptr(client, d->d_hashtab);
    object_free(client);
    object_free(src);
}

} // namespace

namespace {

// A parsed object's dictionary is built in one go from its pairs (entries
// carved from its own block): every later change works on it as on any
// other, for a small object and one whose keys fill most table slots.
TEST_F(Dictionary, AParsedObjectChangesAndCopiesAsAnyOther)
{
    jsonreader_initclass();
    for (int n : {4, 120}) {
        std::string doc = "{";
        std::vector<std::string> want;
        for (int i = 0; i < n; i++) {
            // Builds text such as {"k0":[0,"t"],"k1":[1,"t"], and so on, one array of two atoms
            // per key.
            doc += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + ",\"t\"]";
            want.push_back("k" + std::to_string(i));
        }
        // k1 comes a second time at the end with a plain text. Its array has to be dropped and its
        // place kept, so the expected order has no extra key.
        doc += ",\"k1\":\"again\"}";
        t_jsonreader *r = jsonreader_new();
        t_atom a;
        ASSERT_EQ(jsonreader_parse_len(r, doc.c_str(), t_atom_long(doc.size()), &a), 0);
        object_free(r);
        auto *p = reinterpret_cast<t_dictionary *>(a.a_w.w_obj);
        EXPECT_EQ(orderedKeys(p), want);
        EXPECT_EQ(atomsOf(p, "k1"), (std::vector<std::string>{"sagain"}));
        // n keys although the text has n + 1 pairs, since the repeated one is merged while the
        // dictionary is built.
        EXPECT_EQ(hashtab_getsize(p->d_hashtab), n);
        // No flags are set on the first entry in the list, so it is treated like an ordinary entry
        // although it comes from the dictionary's own block.
        EXPECT_EQ(linklist_getobjptrflags(p->d_linklist, linklist_getindex(p->d_linklist, 0)), 0);

        // deleting, replacing and adding back, then a copy of each kind
        EXPECT_EQ(dictionary_deleteentry(p, K("k0")), 0);
        t_object *kept = nullptr;
        ASSERT_EQ(dictionary_getatomarray(p, K("k2"), &kept), 0);
        EXPECT_EQ(dictionary_chuckentry(p, K("k2")), KERNEL_ERR_NONE); // the value is the caller's now
        EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(kept)), 2);
        // chuckentry gave the array to the test, so freeing it here is the test's duty; the size
        // check before shows that it was left whole.
        object_free(kept);
        dictionary_appendlong(p, K("k0"), 7);
        dictionary_appendlong(p, K("k1"), 8);
        // The expected order after the changes: k0 is left out by starting at the second name,
        // then index 1 of the rest is k2, and k0 returns at the end. Four keys give k1, k3, k0.
        std::vector<std::string> now(want.begin() + 1, want.end());
        now.erase(now.begin() + 1);
        now.push_back("k0");
        EXPECT_EQ(orderedKeys(p), now);
        EXPECT_EQ(hashtab_getsize(p->d_hashtab), n - 1);
        t_dictionary *c = dictionary_clone(p);
        EXPECT_EQ(orderedKeys(c), now);
        dictionary_appendlong(d, K("k1"), 1);
        // d already has k1 and keeps its 1. The other n - 2 keys are added, which makes n - 1
        // entries.
        dictionary_copyunique(d, p);
        EXPECT_EQ(atomsOf(d, "k1"), (std::vector<std::string>{"l1"}));
        EXPECT_EQ(dictionary_getentrycount(d), n - 1);
        t_dictionary *into = dictionary_new();
        EXPECT_EQ(dictionary_clone_to_existing(p, into), 0);
        EXPECT_EQ(orderedKeys(into), now);
        // Freed before the copies are read, so a copy that still pointed into the parsed
        // dictionary's block would not pass unnoticed below.
        object_free(p); // its copies stand on their own
        // The last key was not touched by the changes above, so it still has its array: k3 holds 3
        // and "t" in the small round.
        const std::string last = "k" + std::to_string(n - 1);
        EXPECT_EQ(atomsOf(c, last.c_str()), (std::vector<std::string>{"l" + std::to_string(n - 1), "st"}));
        EXPECT_EQ(atomsOf(into, last.c_str()), (std::vector<std::string>{"l" + std::to_string(n - 1), "st"}));
        dictionary_clear(c);
        dictionary_appendlong(c, K("x"), 1);
        EXPECT_EQ(orderedKeys(c), (std::vector<std::string>{"x"}));
        object_free(c);
        object_free(into);
        // d is used again in the second round, and keys left over from the first would upset its
        // count.
        dictionary_clear(d);

        // a parsed dictionary handed into an existing one
        t_dictionary *back = dictionary_new();
        ASSERT_EQ(dictionary_deserializeblob(back, 0, doc.c_str()), 0);
        // The same text loaded into an existing dictionary keeps the original order, since none of
        // the later changes were made to this one.
        EXPECT_EQ(orderedKeys(back), want);
        EXPECT_EQ(atomsOf(back, "k2"), (std::vector<std::string>{"l2", "st"}));
        object_free(back);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
