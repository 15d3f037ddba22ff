// Collectives: reading the directory (and refusing malformed ones), lookups,
// volume numbers, references and the delayed close, entry files and the
// refusals (decryptors, resources, external code from documents).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/collective_internal.h"
#include "kiv/collective.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/core/app/test_collective_util.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
namespace c = kivtest::coll;

namespace {

// Checks how the reader turns the bytes of a collective into entries, and how long the resulting
// object lives. A test builds bytes with the helpers in kivtest::coll, open() writes them into the
// test's own folder and passes the file to xpcoll_open, and the checks then look at the entry
// list, the lookup calls or files opened through the volume number. Collectives from open() are
// recorded in opened and freed in TearDown, so a test that lets a reference count free one must
// call forget() for it.
class Collective : public ::testing::Test {
protected:
    fs::path dir;
    short dirId = 0;
    std::vector<t_xpcoll *> opened;

    void SetUp() override
    {
        obex_init();
        fileformat_init();
        xpcoll_init();
        // The running test's name is part of the folder, so two tests never share files, and
        // leftovers of an earlier run are removed before the folder is made again.
        dir = fs::path(kivtest::tempHome()) /
              ("coll_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        dirId = kivtest::pathIdOf(dir.string());
    }
    void TearDown() override
    {
        // Frees what the test still holds, including after a failed ASSERT has ended it early. A
        // pointer that was already freed by its last release must have left this list, or it would
        // be freed twice.
        for (t_xpcoll *x : opened)
            xpcoll_free(x);
        // The switch is not tied to one collective, so it would stay on for the next test. The
        // external code test starts by expecting it to be off.
        kiv::collective::setExternalsAllowed(false);
        fs::remove_all(dir);
    }
    // Writes the bytes as NAME and opens them without loading; null when refused.
    t_xpcoll *open(const c::Bytes &bytes, const std::string &name = "t.kvf")
    {
        // The file has to be on disk before xpcoll_open looks it up by name in dirId. A test that
        // keeps two collectives open passes two names, since the default would overwrite the first
        // file.
        c::writeFile((dir / name).string(), bytes);
        t_xpcoll *x = xpcoll_open(name.c_str(), dirId, XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
        if (x)
            opened.push_back(x);
        return x;
    }
    void forget(t_xpcoll *x) { opened.erase(std::remove(opened.begin(), opened.end(), x), opened.end()); }
    static long count(t_xpcoll *x) { return long(linklist_getsize(x->entries)); }
    static t_xpcentry *at(t_xpcoll *x, long i) { return static_cast<t_xpcentry *>(linklist_getindex(x->entries, i)); }
    static std::string read(t_sysfile *f)
    {
        // n goes in as the room in the buffer and comes back as the number of bytes read, so the
        // string is cut to the real content. Anything past 4096 bytes would be left out.
        std::string s(4096, '\0');
        t_ptr_size n = s.size();
        sysfile_read(f, &n, s.data());
        s.resize(n);
        return s;
    }
};

TEST_F(Collective, EmptyCollectiveIsAHeadAndAnEmptyDirectory)
{
    const c::Bytes b = c::build({});
    ASSERT_EQ(b.size(), 24u);
    // The length 16 is given because the literal holds 0 bytes; without it the string would end
    // after "kv@c". The bytes are the type, the chunk length 16 and the 64-bit directory offset
    // 16, which points just behind the head because there is no entry data.
    EXPECT_EQ(b.substr(0, 16), std::string("kv@c\0\0\0\x10\0\0\0\0\0\0\0\x10", 16));
    t_xpcoll *x = open(b);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(count(x), 0);
}

TEST_F(Collective, EntriesReadEveryFieldInAnyOrderAndSkipUnknownChunks)
{
    // Fields out of the writer's order, unknown chunks inside "dire" and
    // inside "dlst", the texts of 3, 4 and 0 bytes around their padding.
    c::Bytes fields = c::num("flag", 16 | 1) + c::text("auth", "abc") + c::num("zzzz", 7) + c::num("of32", 16) +
                      c::num("sz32", 5) + c::text("fnam", "Main.kivpat") + c::num("type", c::code("JSON")) +
                      c::num("crea", c::code("kivC")) + c::num("cvrs", 3) + c::num("comp", 9) +
                      c::num("cksm", 11) + c::num("mdat", 123456) + c::text("rnam", "") + c::num("vers", 2);
    // This local holds directory bytes and hides the fixture's folder of the same name, which
    // open() goes on using. It lists three "dire" chunks with an unknown chunk between the first
    // two, so the count must be 3 and not 4.
    c::Bytes dir = c::chunk("dire", fields) + c::num("junk", 1) +
                   c::chunk("dire", c::num("type", c::code("xcfm")) + c::text("fnam", "abcd")) +
                   c::chunk("dire", c::num("what", 1));
    // The head takes bytes 0 to 15 and "hello" bytes 16 to 20, so the directory starts at 21. That
    // matches the first entry's fields, offset 16 and size 5.
    c::Bytes b = c::chunk("kv@c", c::be64(21)) + "hello" + c::chunk("dlst", dir);
    t_xpcoll *x = open(b);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(count(x), 3);
    t_xpcentry *e = at(x, 0);
    EXPECT_STREQ(e->filename->name, "Main.kivpat");
    EXPECT_STREQ(e->key->name, "main.kivpat");
    EXPECT_STREQ(e->author->name, "abc");
    EXPECT_EQ(e->type, c::code("JSON"));
    EXPECT_EQ(e->offset, 16);
    EXPECT_EQ(e->size, 5);
    EXPECT_EQ(e->flags, 17);
    EXPECT_EQ(e->creator, c::code("kivC"));
    EXPECT_EQ(e->creatorversion, 3);
    EXPECT_EQ(e->compression, 9);
    EXPECT_EQ(e->checksum, 11);
    EXPECT_EQ(e->moddate, 123456u);
    EXPECT_EQ(e->version, 2);
    EXPECT_STREQ(e->decryptor->name, "");
    EXPECT_EQ(e->mergeaction, 2);
    // "xcfm" reads as "iLaF"; the 4-byte name fills its padded chunk
    EXPECT_EQ(at(x, 1)->type, c::code("iLaF"));
    EXPECT_STREQ(at(x, 1)->filename->name, "abcd");
    // only unknown chunks: an entry no name finds
    EXPECT_EQ(at(x, 2)->filename, nullptr);
    EXPECT_EQ(xpcoll_getnamedentry(x, ""), nullptr);

    t_sysfile *f = nullptr;
    ASSERT_EQ(path_opensysfile("MAIN.kivpat", x->volume, &f, PATH_READ_PERM), 0);
    EXPECT_EQ(read(f), "hello");
    EXPECT_EQ(x->refcount, 1) << "an open entry holds the collective";
    // The number is copied out while the collective exists, since closing the file below frees x
    // and its fields can't be read afterwards.
    const short vol = x->volume;
    forget(x);
    sysfile_close(f); // the last release frees it
    EXPECT_EQ(xpcoll_fromvolid(vol), nullptr);
}

TEST_F(Collective, HeadOfAnotherTypeAndDecomposedNamesStillRead)
{
    // The name is stored as a plain e followed by the combining acute accent (CC 81). The reader
    // must give the single composed letter (C3 A9), so that both spellings of a name compare
    // equal.
    c::Bytes b = c::build({{"Cafe\xCC\x81.txt", "TEXT", 0, "x"}});
    b.replace(0, 4, "ABCD"); // only the 8 bytes after the first head count
    t_xpcoll *x = open(b);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(count(x), 1);
    EXPECT_STREQ(at(x, 0)->filename->name, "Caf\xC3\xA9.txt");
}

TEST_F(Collective, MalformedDirectoriesAreRefusedWhole)
{
    const c::Bytes okEntry = c::chunk("dire", c::num("type", c::code("TEXT")) + c::text("fnam", "a.txt"));
    // Wraps directory bytes in a correct head and "dlst" chunk. There is no entry data, so the
    // directory offset is 16, and whatever is wrong lies in the directory bytes alone.
    auto withDir = [](const c::Bytes &dirData) {
        return c::chunk("kv@c", c::be64(16)) + c::chunk("dlst", dirData);
    };
    // Writes the length it is told instead of the real one, which c::chunk can't do. A length of
    // 40 over 12 bytes of data, for example, claims 20 bytes more than the chunk's real 20.
    auto rawChunk = [](const char *type, uint32_t length, const c::Bytes &data) {
        return c::Bytes(type, 4) + c::be32(length) + data;
    };
    // Each case breaks one rule of the chunk layout. A length counts its own 8-byte head, so
    // values below 8 are impossible, and 0 would keep a walk through the chunks on the same spot.
    // The huge length tests the arithmetic: 0xFFFFFFF0 added to the sub-chunk's position 24 wraps
    // to 8 in 32 bits and would look as if it fitted.
    const struct {
        const char *what;
        c::Bytes bytes;
    } cases[] = {
        {"file shorter than a head", "kv@c\0\0"},
        {"head without an offset", rawChunk("kv@c", 8, "")},
        {"directory offset past the end", c::chunk("kv@c", c::be64(4000)) + c::chunk("dlst", "")},
        {"directory chunk not dlst", c::chunk("kv@c", c::be64(16)) + c::chunk("dlsx", okEntry)},
        {"dlst longer than the file", c::chunk("kv@c", c::be64(16)) + rawChunk("dlst", 4000, okEntry)},
        {"dlst length 0", c::chunk("kv@c", c::be64(16)) + rawChunk("dlst", 0, okEntry)},
        {"sub-chunk past its parent", withDir(okEntry + rawChunk("dire", 40, c::num("type", 1)))},
        {"sub-chunk length below 8", withDir(rawChunk("dire", 4, "") + okEntry)},
        {"sub-chunk length 0", withDir(rawChunk("dire", 0, "xxxxxxxx"))},
        {"sub-chunk huge", withDir(rawChunk("dire", 0xFFFFFFF0u, "xxxxxxxx"))},
        {"field past its entry", withDir(c::chunk("dire", rawChunk("fnam", 64, "a.txt\0\0\0")))},
        {"half a head at the end", withDir(okEntry + "dir")},
        {"number too short", withDir(c::chunk("dire", c::chunk("flag", "\0\0")))},
        {"text without its 0 byte", withDir(c::chunk("dire", c::chunk("fnam", "abcd")))},
        {"text over 511 bytes", withDir(c::chunk("dire", c::text("fnam", std::string(512, 'a'))))},
        {"name with a 0 byte inside", withDir(c::chunk("dire", c::chunk("fnam", c::Bytes("ab\0cd\0\0\0", 8))))},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // A new capture for each case makes the last text that case's own message, not one left
        // from the case before.
        kivtest::PostCapture cap;
        EXPECT_EQ(open(k.bytes), nullptr);
        ASSERT_FALSE(cap.texts().empty());
        EXPECT_NE(cap.texts().back().find("t.kvf: error -1 making directory"), std::string::npos)
            << cap.texts().back();
    }
    // the longest allowed text still reads
    t_xpcoll *x = open(withDir(c::chunk("dire", c::text("fnam", std::string(511, 'a')))));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(std::strlen(at(x, 0)->filename->name), 511u);
}

TEST_F(Collective, LookupsIgnoreCaseFindTheFirstEntryAndSkipResources)
{
    // The tests below use these positions. Entries 0 and 1 differ only in case and type, entry 2
    // carries flag 16, which makes it the answer to a lookup without a name, and entry 3 carries
    // flag 2, which hides it from lookups.
    t_xpcoll *x = open(c::build({{"foo.kivpat", "JSON", 0, "1"},
                                 {"FOO.kivpat", "TEXT", 0, "2"},
                                 {"main.kivpat", "JSON", 16, "3"},
                                 {"res.txt", "TEXT", 2, "4"},
                                 {"piece/executable", "TEXT", 0, "5"}}));
    ASSERT_NE(x, nullptr);
    // Type 0 accepts every type. Asking for "foo.kivpat" as TEXT passes over entry 0, which is
    // JSON, and gives entry 1. No name with TEXT finds nothing, because the main entry is JSON.
    const struct {
        const char *name;
        t_fourcc type;
        long expect; // index, -1 none
    } cases[] = {
        {"Foo.Kivpat", 0, 0},         {"foo.kivpat", c::code("TEXT"), 1}, {nullptr, 0, 2},
        {nullptr, c::code("TEXT"), -1}, {"res.txt", 0, -1},                {"missing", 0, -1},
        {"PIECE/Executable", 0, 4},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name ? k.name : "(no name)");
        t_xpcentry *e = xpcoll_gettypenamedentry(x, k.name, k.type);
        EXPECT_EQ(e, k.expect < 0 ? nullptr : at(x, k.expect));
    }
    t_xpcentry **hits = nullptr;
    long n = 0;
    // The hits come in directory order: entries 0, 1 and 2 end in the extension, whatever its
    // case. The caller frees the array; the entries in it still belong to the collective.
    ASSERT_EQ(xpcoll_getmatchingentries(x, "KIVPAT", &hits, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(hits[2], at(x, 2));
    sysmem_freeptr(hits);

    // a rename reaches the index; flags by name
    xpcoll_renameentry(x, gensym("foo.kivpat"), gensym("Bar.TXT"));
    EXPECT_EQ(xpcoll_getnamedentry(x, "bar.txt"), at(x, 0));
    // Entry 0 used to answer to this name. With it renamed, the same lookup must fall through to
    // entry 1, which it had covered.
    EXPECT_EQ(xpcoll_getnamedentry(x, "foo.kivpat"), at(x, 1));
    // A message's result comes back as a pointer, so the flags are cast to an integer and not
    // followed. The new flags travel the same way in the setentryflags message below.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("getentryflags"), gensym("main.kivpat"))), 16);
    object_method(x, gensym("setentryflags"), gensym("bar.txt"), reinterpret_cast<void *>(long(32)));
    EXPECT_EQ(xpcoll_getentryflags(x, gensym("BAR.txt")), 32);
    EXPECT_EQ(xpcoll_haslowpriority(x), 1);

    // searches by name: a hidden collective is passed over
    short vol = 0;
    t_fourcc type = 0;
    char low = 0;
    EXPECT_EQ(xpcoll_filesearch("bar.txt", 0, &vol, &type, nullptr, 0, &low), 0);
    EXPECT_EQ(vol, x->volume);
    EXPECT_EQ(low, 1);
    const t_fourcc onlyJson[] = {c::code("JSON")};
    // Entry 0 was the JSON one and is now called "Bar.TXT", so the remaining "foo.kivpat" is TEXT
    // and a search limited to JSON must fail.
    EXPECT_EQ(xpcoll_filesearch("foo.kivpat", 0, &vol, &type, onlyJson, 1, &low), -1);
    x->flags = XPCOLL_FLAG_HIDDEN;
    EXPECT_EQ(xpcoll_fromname("bar.txt"), nullptr);
    // Hiding affects searches that don't say where to look. Naming the collective's own volume
    // still finds the entry.
    EXPECT_EQ(xpcoll_filesearch("bar.txt", x->volume, &vol, &type, nullptr, 0, &low), 0);
}

TEST_F(Collective, VolumesAreNeverReusedAndReleasedCollectivesGo)
{
    t_xpcoll *a = open(c::build({{"a.txt"}}), "a.kvf");
    t_xpcoll *b = open(c::build({{"b.txt"}}), "b.kvf");
    ASSERT_TRUE(a && b);
    // Numbers start at 10 and go up by one for each collective opened. Further down, d gets 12
    // although 10 has been freed by then, so an old number can't come to mean another collective.
    EXPECT_EQ(a->volume, 10);
    EXPECT_EQ(b->volume, 11);
    EXPECT_EQ(a->temppath, 0) << "made when first needed";
    ASSERT_NE(xpcoll_gettemppath_forinstance(a), 0);
    ASSERT_NE(xpcoll_gettemppath_forinstance(b), 0);
    t_fsref sys{};
    ASSERT_EQ(path_tofsref(a->temppath, nullptr, &sys), 0);
    // Copied to a path of the test's own, because the folder is checked again after a has been
    // freed.
    const fs::path temp = sys.path;
    EXPECT_TRUE(fs::is_directory(temp));
    EXPECT_EQ(temp.filename().string().rfind("a_coll_", 0), 0u) << temp;
    // the folder is this process's own "kvt", inside its own temporary folder
    t_fsref own{};
    ASSERT_EQ(path_tofsref(path_tempfolder(), nullptr, &own), 0);
    EXPECT_EQ(temp.parent_path().filename(), "kvt");
    // Both sides are made canonical, since a temporary folder reached through a symbolic link
    // would otherwise compare as different text.
    EXPECT_EQ(fs::canonical(temp.parent_path().parent_path()), fs::canonical(own.path));
    EXPECT_TRUE(fs::exists(temp.parent_path() / "oobo"));

    // never referenced: stays; referenced then released: freed with its folder
    xpcoll_reference(a);
    // The release on the next line takes the count from 1 to 0 and frees a, so TearDown must no
    // longer know the pointer.
    forget(a);
    xpcoll_dereference(a);
    EXPECT_EQ(xpcoll_fromvolid(10), nullptr);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(xpcoll_fromvolid(11), b);
    t_xpcoll *d = open(c::build({{"d.txt"}}), "d.kvf");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->volume, 12);
    EXPECT_NE(xpcoll_gettemppath_forinstance(d), b->temppath);
}

TEST_F(Collective, NamedDataClosesSixtySecondsOfSchedulerTimeAfterItsLastRelease)
{
    t_handle h = sysmem_newhandle(3);
    std::memcpy(*h, "abc", 3);
    t_xpcoll *x = xpcoll_fromnameddata(h, 1, "named.txt");
    // The handle goes before the entry is read, so the "abc" read further down has to come from
    // bytes the collective keeps itself.
    sysmem_freehandle(h);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(xpcoll_fromnameddata(nullptr, 0, "NAMED.txt"), x) << "found again by name";
    ASSERT_NE(x->closeclock, nullptr);
    // The clock's own scheduler is driven by hand from here on. The minute passes in scheduler
    // time, and the test doesn't have to wait for it.
    t_scheduler *s = x->closeclock->c_sched;
    ASSERT_NE(s, nullptr);
    double t0 = 0;
    scheduler_gettime(s, &t0);
    const short vol = x->volume;

    t_sysfile *f = nullptr;
    ASSERT_EQ(xpcoll_openfile("named.txt", vol, &f, PATH_READ_PERM), 0);
    EXPECT_EQ(read(f), "abc");
    sysfile_close(f); // the release starts the wait
    scheduler_run(s, t0 + 30000);
    // a new open and release restarts it
    ASSERT_EQ(xpcoll_openfile("named.txt", vol, &f, PATH_READ_PERM), 0);
    sysfile_close(f);
    // This is t0 + 89000, past the 60000 at which the first release alone would have closed it.
    // The second release came at t0 + 30000 and moved the end to t0 + 90000, so the collective is
    // still there now and gone at t0 + 90001.
    scheduler_run(s, t0 + 30000 + 59000);
    EXPECT_EQ(xpcoll_fromvolid(vol), x);
    scheduler_run(s, t0 + 30000 + 60001);
    EXPECT_EQ(xpcoll_fromvolid(vol), nullptr);
}

TEST_F(Collective, EntryFilesAreReadOnlyAndRefusedEntriesStayClosed)
{
    // Entry 1 names a decryptor and entry 2 has the resource type; both must be refused at
    // opening, although the directory itself reads without error.
    t_xpcoll *x = open(c::build({{"plain.txt", "TEXT", 0, "plain"},
                                 {"secret.txt", "TEXT", 0, "zzz", "somedecryptor"},
                                 {"res", "rsrc", 0, "rrrr"}}));
    ASSERT_NE(x, nullptr);
    t_sysfile *f = nullptr;
    EXPECT_NE(path_opensysfile("plain.txt", x->volume, &f, PATH_RW_PERM), 0);
    EXPECT_EQ(f, nullptr);
    {
        kivtest::PostCapture cap;
        EXPECT_EQ(xpcoll_openentry(x, at(x, 1), &f), -1);
        ASSERT_FALSE(cap.texts().empty());
        EXPECT_NE(cap.texts().back().find("Unable to open entry secret.txt"), std::string::npos);
    }
    EXPECT_EQ(xpcoll_openentry(x, at(x, 2), &f), -1);
    // A refused open must give back any reference it took. A count left at 1 would keep the
    // collective alive after its last real user.
    EXPECT_EQ(x->refcount, 0);
    t_pathfileinfo info{};
    EXPECT_EQ(path_extendedfileinfo("Plain.txt", x->volume, &info, nullptr, 0, 0), 0);
    EXPECT_EQ(info.type, c::code("TEXT"));
    EXPECT_NE(path_extendedfileinfo("none.txt", x->volume, &info, nullptr, 0, 0), 0);
}

TEST_F(Collective, EntriesOutsideTheFileAreNotOpened)
{
    c::Entry e{"big.txt", "TEXT", 0, "12345"};
    e.extraFields = c::num("sz32", 1000); // a later field wins: claims more than the file
    // The directory is well formed, so opening the collective succeeds. The range is checked when
    // the entry is opened: offset 16 plus size 1000 ends at 1016, far behind the end of the file.
    t_xpcoll *x = open(c::build({e}));
    ASSERT_NE(x, nullptr);
    t_sysfile *f = nullptr;
    EXPECT_EQ(xpcoll_openentry(x, at(x, 0), &f), -1);
    EXPECT_EQ(x->refcount, 0);
}

TEST_F(Collective, OpenFilesAndResourceForkCollectives)
{
    // the older resource-fork form does not exist here
    c::writeFile((dir / "old.kvf").string(), c::build({{"a.txt"}}));
    {
        kivtest::PostCapture cap;
        // The bytes are a valid collective, so the refusal comes from the requested type and not
        // from the content.
        EXPECT_EQ(xpcoll_open("old.kvf", dirId, XPCOLL_TYPE_OLDCOLLECTIVE, 0, 0, nullptr), nullptr);
        ASSERT_FALSE(cap.texts().empty());
        EXPECT_NE(cap.texts().back().find("old.kvf: error opening file"), std::string::npos);
    }
    // an open in-memory file of another type becomes one entry, loaded at open
    std::string text = "some words";
    t_sysfile *mem = nullptr;
    ASSERT_EQ(sysfile_openptrsize(text.data(), text.size(), 0, &mem), 0);
    // The type isn't the collective type, so the file is not parsed and becomes the content of a
    // single entry, whose size 10 is the length of "some words". The test doesn't close mem itself
    // after this succeeds.
    t_xpcoll *x = xpcoll_opensysfile("Words.txt", c::code("TEXT"), mem, 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    opened.push_back(x);
    EXPECT_EQ(x->path, XPCOLL_PATH_INMEMORY);
    ASSERT_EQ(count(x), 1);
    EXPECT_EQ(at(x, 0)->flags, XPCENTRY_FLAG_LOADATOPEN);
    EXPECT_EQ(at(x, 0)->size, 10);
    // Held across the entry file's life: opening takes the count to 2 and closing back to 1.
    // Without this reference, closing the file would be the last release and would free x too
    // early.
    xpcoll_reference(x);
    t_sysfile *f = nullptr;
    ASSERT_EQ(xpcoll_openentry(x, at(x, 0), &f), 0);
    EXPECT_EQ(read(f), "some words");
    sysfile_close(f);
    xpcoll_dereference(x);
    forget(x);
    // a collective in memory whose directory is refused leaves the file to its caller
    std::string bad = "kv@c";
    ASSERT_EQ(sysfile_openptrsize(bad.data(), bad.size(), 0, &mem), 0);
    kivtest::PostCapture cap;
    EXPECT_EQ(xpcoll_opensysfile("bad.kvf", XPCOLL_TYPE_COLLECTIVE, mem, 0, 0, nullptr), nullptr);
    // A result of 0 shows that the file was still open, so after a failed open the caller has to
    // close it.
    EXPECT_EQ(sysfile_close(mem), 0);
}

TEST_F(Collective, ExternalCodeFromADocumentNeedsThePreference)
{
    t_xpcoll *x = open(c::build({{"ext.kvo", "iLaX", 0, std::string(4, '\0')}}));
    ASSERT_NE(x, nullptr);
    {
        kivtest::PostCapture cap;
        EXPECT_EQ(xpcoll_extload("ext.kvo", gensym("ext"), x->volume), -1);
        ASSERT_FALSE(cap.texts().empty());
        EXPECT_NE(cap.texts().back().find("\"collectiveexternals\" is off"), std::string::npos);
    }
    // The two passes turn on one permission at a time: first the preference without trust, then
    // trust without the preference. Either must be enough to get past the refusal.
    for (bool trusted : {false, true}) {
        kiv::collective::setExternalsAllowed(!trusted);
        xpcoll_settrusted(x, trusted);
        kivtest::PostCapture cap;
        // The result is ignored because four 0 bytes are no loadable bundle and the load may fail
        // for that reason. What counts is that no message blames the preference.
        xpcoll_extload("ext.kvo", gensym("ext"), x->volume);
        for (const std::string &t : cap.texts())
            EXPECT_EQ(t.find("is off"), std::string::npos) << t;
    }
    EXPECT_EQ(xpcoll_extload("ext.kvo", gensym("ext"), -3), -1) << "a folder is never a collective";
    // names that would leave the folder they are written to
    for (const char *bad : {"", ".", "..", "a/b", "/abs"})
        EXPECT_EQ(xpcoll_nameissafe(bad), 0) << bad;
    EXPECT_EQ(xpcoll_nameissafe("ok.kvo"), 1);
}

} // namespace

} // namespace KIV_TEST_UNIT
