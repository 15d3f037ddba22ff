/*
 * Checks how a file is given its kind: from its suffix or four-character type, and then, for files
 * in certain folders, from a child kind that takes the parent's place there. The fixture makes
 * real folders because the lookup works on folder IDs; define() sends words as a "definekind"
 * message and kindOf() asks for the resulting name. Nothing is undefined between tests, so kinds
 * added by one may still exist in the next, which is why each test uses kind, suffix and folder
 * names of its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/filekind.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

class FileKind : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        fileformat_init();
        // As at start-up: the application's folders hold the first IDs, so no
        // test folder gets -1, the ID that skips the child walk.
        path_init();
        std::string t = kivtest::tempHome() + "/fkXXXXXX";
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
    }
    // Makes the folders of rel under the test folder and answers the ID of the deepest.
    short folder(const std::string &rel)
    {
        std::string p = dir;
        size_t start = 0;
        // Goes down one component at a time, since mkdir makes a single level: "a/b" makes "a",
        // then "a/b". The result of mkdir is ignored because a folder may be there from an earlier
        // call. An empty rel skips the loop and answers the test folder itself.
        while (start <= rel.size() && !rel.empty()) {
            size_t slash = rel.find('/', start);
            p += "/" + rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            mkdir(p.c_str(), 0755);
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        t_fsref ref;
        snprintf(ref.path, sizeof ref.path, "%s", p.c_str());
        return path_fromfsref(&ref);
    }
    // Answers the ID of the folder, not of the file, which is what kindOf() needs. folder() has to
    // run before the stream is opened, or there would be no place to create the file in.
    short file(const std::string &rel, const std::string &name)
    {
        short id = rel.empty() ? folder("") : folder(rel);
        std::ofstream((rel.empty() ? dir : dir + "/" + rel) + "/" + name) << "x";
        return id;
    }
    // Turns each word into a symbol, digits included, so an attribute that needs a number has to
    // be sent with atoms built by hand.
    void define(std::vector<const char *> words)
    {
        std::vector<t_atom> av(words.size());
        for (size_t i = 0; i < words.size(); ++i)
            atom_setsym(&av[i], gensym(words[i]));
        filekind_define(nullptr, gensym("definekind"), long(av.size()), av.data());
    }
    std::string kindOf(const char *name, short path, long *result = nullptr)
    {
        symbol *k = nullptr;
        long r = filekind_getname(name, path, &k);
        if (result)
            *result = r;
        // "(null)" keeps a name that was never set apart from a kind with an empty name.
        return k ? k->name : "(null)";
    }
    std::string dir;
};

TEST_F(FileKind, KindsFromNamesAndTypes)
{
    // The suffix is matched without regard to case, and the type helps where there is no suffix. A
    // result of -1 still comes with a usable name, "file", so the name alone does not tell whether
    // a kind was found.
    struct Case {
        const char *name;
        t_fourcc type;
        long result;
        const char *kind;
    } cases[] = {
        {"a.kivpat", 0, 0, "patcher"},
        {"a.KVB", 0, 0, "patcher"},
        {"a.help", 0, 0, "helpfile"},
        {"a.kvo", 0, 0, "object"},
        {"a.kvf", 0, 0, "collective"},
        {"noext", KIV_FOURCC('T', 'E', 'X', 'T'), 0, "textfile"},
        {"noext", 0, -1, "file"},
        {"a.zzz", 0, -1, "file"},
        {"a.zzz", KIV_FOURCC('n', 'o', 'n', 'e'), -1, "file"},
    };
    for (const Case &c : cases) {
        symbol *k = nullptr;
        EXPECT_EQ(filekind_getname_fromfilename(c.name, c.type, &k), c.result) << c.name;
        ASSERT_NE(k, nullptr);
        EXPECT_STREQ(k->name, c.kind) << c.name;
    }
}

TEST_F(FileKind, FirstKindToClaimAPairKeepsIt)
{
    fileformat_add(gensym(".fk1"), gensym("FK1"), 0, nullptr, gensym("fkfirst"));
    fileformat_add(gensym(".fk1"), gensym("FK1"), 0, nullptr, gensym("fksecond"));
    symbol *k = nullptr;
    EXPECT_EQ(filekind_suffixtokindname(gensym(".fk1"), gensym("FK1"), &k), 0);
    EXPECT_EQ(k, gensym("fkfirst"));
    // Suffix and type have to match together: the known suffix with another type finds nothing.
    // The name then becomes the empty symbol, not null.
    EXPECT_EQ(filekind_suffixtokindname(gensym(".fk1"), gensym("FK2"), &k), -1);
    EXPECT_EQ(k, gensym(""));

    // The capture has to exist before the dump, as it collects what is posted while it lives.
    // Apart from the heading, the order of the lines is not assumed.
    kivtest::PostCapture cap;
    filekind_dump();
    auto lines = cap.texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("current kind mappings:"), std::string::npos);
    bool txt = false, fk = false;
    for (const std::string &l : lines) {
        txt |= l.find(" suff_.txt/type_TEXT -> textfile") != std::string::npos;
        fk |= l.find(" suff_.fk1/type_FK1 -> fkfirst") != std::string::npos;
    }
    EXPECT_TRUE(txt);
    EXPECT_TRUE(fk);
}

TEST_F(FileKind, ChildKindsApplyInTheirFolderAndThreeLevelsBelow)
{
    // The depth is counted from the named folder: "fkhelp/a/b/c" is three levels below it and
    // still gets the child kind, "fkhelp/a/b/c/d" is four below and falls back to the parent.
    define({"fkhelpkid", "@parent", "patcher", "@folder", "fkhelp"});
    struct Case {
        const char *rel;
        const char *kind;
    } cases[] = {
        {"fkhelp", "fkhelpkid"},
        {"fkhelp/a", "fkhelpkid"},
        {"fkhelp/a/b/c", "fkhelpkid"},
        {"fkhelp/a/b/c/d", "patcher"},
        {"other", "patcher"},
    };
    for (const Case &c : cases) {
        short id = file(c.rel, "p.kivpat");
        ASSERT_LT(id, 0) << c.rel;
        // Starts at 1 so that the 0 expected below can only come from the call.
        long r = 1;
        EXPECT_EQ(kindOf("p.kivpat", id, &r), c.kind) << c.rel;
        EXPECT_EQ(r, 0);
    }
    // Folder ID -1 skips the child walk.
    EXPECT_EQ(kindOf("p.kivpat", -1), "patcher");
}

TEST_F(FileKind, RedefiningTheParentMovesTheChild)
{
    define({"fkmover", "@parent", "textfile", "@folder", "fkmoverdir"});
    short id = file("fkmoverdir", "a.txt");
    file("fkmoverdir", "b.strings");
    EXPECT_EQ(kindOf("a.txt", id), "fkmover");
    EXPECT_EQ(kindOf("b.strings", id), "stringsfile");
    // Just the parent is given again, and the folder set by the first definition stays in force:
    // the child now claims .strings files there, while .txt files go back to "textfile".
    define({"fkmover", "@parent", "stringsfile"});
    EXPECT_EQ(kindOf("a.txt", id), "textfile");
    EXPECT_EQ(kindOf("b.strings", id), "fkmover");
    // A parent that is no kind is ignored.
    define({"fkmover", "@parent", "fknosuchkind"});
    EXPECT_EQ(kindOf("b.strings", id), "fkmover");
}

TEST_F(FileKind, FilesWithoutAKind)
{
    short id = folder("plain");
    mkdir((dir + "/plain/sub").c_str(), 0755);
    file("plain", "x.zzz");
    long r = 0;
    // The name says nothing here, so "sub" and "x.zzz" are told apart by what is on the disk; both
    // have to be made first.
    EXPECT_EQ(kindOf("sub", id, &r), "folder");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(kindOf("x.zzz", id, &r), "file");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(kindOf("x.txt", id, &r), "textfile"); // by name: the file need not exist
}

TEST_F(FileKind, TypesAndAttributesOfKinds)
{
    long n = -1;
    t_fourcc *types = nullptr;
    char flag = -1;
    ASSERT_EQ(filekind_getfiletypes(gensym("patcher"), &n, &types, &flag), 0);
    ASSERT_GE(n, 4);
    EXPECT_EQ(flag, 1);
    // The list is expected in this order and with its repeated entry, so duplicates are not
    // merged. More types may follow these four.
    const t_fourcc want[] = {KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('k', 'i', 'v', 'b'),
                             KIV_FOURCC('T', 'E', 'X', 'T'), KIV_FOURCC('J', 'S', 'O', 'N')};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(types[i], want[i]) << i;
    sysmem_freeptr(types);
    EXPECT_EQ(filekind_getfiletypes(gensym("fknosuchkind"), &n, &types, &flag), -1);

    define({"fkbare", "@showextension", "1", "@parent", "textfile", "@folder", "somewhere"});
    // "1" as a symbol is not a number: use a long for showextension.
    t_atom av[3];
    atom_setsym(av, gensym("fkbare"));
    atom_setsym(av + 1, gensym("@showextension"));
    atom_setlong(av + 2, 1);
    filekind_define(nullptr, nullptr, 3, av);
    // The parent "textfile" has a type, but a child without types of its own reports none instead
    // of the parent's.
    EXPECT_EQ(filekind_getfiletypes(gensym("fkbare"), &n, &types, &flag), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(flag, 0);

    // The second definition named showextension alone, yet parent and folder still read as first
    // given. Each property comes back as one atom in a block the test frees; num is compared where
    // sym is null.
    struct Prop {
        const char *attr;
        t_atom_long num;
        const char *sym;
    } props[] = {{"showextension", 1, nullptr}, {"parent", 0, "textfile"}, {"definedfoldername", 0, "somewhere"},
                 {"name", 0, "fkbare"}};
    for (const Prop &p : props) {
        long ac = 0;
        t_atom *out = nullptr;
        ASSERT_EQ(filekind_getproperty(gensym("fkbare"), gensym(p.attr), &ac, &out), 0) << p.attr;
        ASSERT_EQ(ac, 1) << p.attr;
        if (p.sym)
            EXPECT_EQ(atom_getsym(out), gensym(p.sym)) << p.attr;
        else
            EXPECT_EQ(atom_getlong(out), p.num) << p.attr;
        sysmem_freeptr(out);
    }
    long ac = 0;
    t_atom *out = nullptr;
    EXPECT_EQ(filekind_getproperty(gensym("fknosuchkind"), gensym("name"), &ac, &out), -1);

    // "definekind" without a usable name does nothing.
    t_filekind *k = nullptr;
    // The lookup afterwards proves that no kind was stored under the empty symbol. The call with
    // no atoms must return without touching the null pointer.
    define({""});
    EXPECT_EQ(filekind_namelookup(gensym(""), &k), -1);
    filekind_define(nullptr, nullptr, 0, nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
