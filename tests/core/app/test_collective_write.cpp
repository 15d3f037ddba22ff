// The collective writer: the bytes it writes, entries read back by the
// reader, names refused before they become entries or files, a collective
// replaced only once it is complete, and external bundles packed as pieces
// and written back (unzipped or rebuilt) beside their target.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/app/collectivewrite_internal.h"
#include "kiv/collective.h"
#include "kiv/collectivewrite.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "test_collective_write_util.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
// Checks the writing side by making real files and reading them back. A test starts a collective
// with begin(), adds entries from memory or disk, and passes it to finishAndOpen(), which
// completes the file, frees the writer and opens the result with the reader. Bundles take a longer
// path: they are split into piece entries, and xpcoll_writemachoextern turns these back into a
// folder, from the zip piece or from the single pieces. One switch shared by all tests hides the
// zip library and is reset around each of them.
constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kJson = KIV_FOURCC('J', 'S', 'O', 'N');
constexpr t_fourcc kBundleType = KIV_FOURCC('i', 'L', 'a', 'X');

namespace {

std::string be32(uint32_t v)
{
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
    return b;
}

// Gives each test an empty folder named after it. The helpers cover one round trip: begin, add,
// finish and open, read an entry as text. A collective from finishAndOpen() carries one reference,
// which the test gives back with xpcoll_dereference.
class CollWrite : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        obex_init();
        fileformat_init();
        // A static initializer runs the first time control gets here, so xpcoll_init is called
        // once for the process however many tests use the fixture.
        static bool once = [] {
            xpcoll_init();
            return true;
        }();
        (void)once;
        root = fs::path(kivtest::tempHome()) /
               ("cw_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
        kiv::collwrite::setKivzlibHidden(false);
    }
    void TearDown() override { kiv::collwrite::setKivzlibHidden(false); }

    short id(const fs::path &dir)
    {
        // Makes the folder when it is missing, so tests can name a destination that doesn't exist
        // yet.
        fs::create_directories(dir);
        return kivtest::pathIdOf(dir.string());
    }

    t_xpcoll *begin(const char *name = "out.kvf")
    {
        t_xpcoll *x = nullptr;
        EXPECT_EQ(xpcoll_beginwrite(name, id(root), &x), 0);
        return x;
    }

    t_xpcentry *addText(t_xpcoll *x, const char *name, const std::string &text, t_fourcc type = kText,
                        long flags = 0, t_atom_ulong date = 0)
    {
        t_handle h = sysmem_newhandle(t_ptr_size(text.size()));
        // An empty text leaves nothing to copy, and the handle is then not touched.
        if (!text.empty())
            std::memcpy(*h, text.data(), text.size());
        t_xpcentry *e = xpcoll_addhandle(x, h, name, type, 0, 0, flags, date);
        // The handle is released whether or not the entry was accepted, so it stays the helper's
        // own. A refused name shows as a null result.
        sysmem_freehandle(h);
        return e;
    }

    // Writes and frees a collective, then opens it for reading.
    t_xpcoll *finishAndOpen(t_xpcoll *x, const char *name = "out.kvf")
    {
        EXPECT_EQ(xpcoll_endwrite(x), 0);
        xpcoll_free(x);
        // Held as a patcher holds it: freed by the last release.
        t_xpcoll *r = xpcoll_open(name, id(root), XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
        // With this reference the count goes from 1 to 2 and back while entryText opens and closes
        // an entry. Without it, closing the first entry file would free the collective under the
        // test.
        if (r)
            xpcoll_reference(r);
        return r;
    }

    std::string entryText(t_xpcoll *x, const char *name)
    {
        t_xpcentry *e = xpcoll_getnamedentry(x, name);
        t_sysfile *f = nullptr;
        if (!e || xpcoll_openentry(x, e, &f) || !f)
            return "<none>";
        t_handle h = nullptr;
        sysfile_readtohandle(f, &h);
        sysfile_close(f);
        std::string s = h ? std::string(*h, sysmem_handlesize(h)) : std::string();
        if (h)
            sysmem_freehandle(h);
        return s;
    }

    // A copy of the test external with one extra resource file.
    fs::path bundleCopy(const fs::path &where)
    {
        fs::path b = where / "kivtestext.kvo";
        fs::create_directories(where);
        fs::copy(fs::path(KIV_TEST_PACKAGE_EXTERNALS) / "kivtestext.kvo", b, fs::copy_options::recursive);
        kivtest::writeFile((b / "Contents/Resources/extra.txt").string(), "extra\n");
        return b;
    }
};

TEST_F(CollWrite, EmptyCollectiveIsItsHeadAndAnEmptyDirectory)
{
    t_xpcoll *x = begin();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(xpcoll_endwrite(x), 0);
    xpcoll_free(x);
    // The expected 24 bytes are the head, with its length 16 and the 64-bit directory offset 16
    // written as two 32-bit halves, and a directory that is nothing but its own 8-byte head.
    EXPECT_EQ(kivtest::readFile((root / "out.kvf").string()),
              "kv@c" + be32(16) + be32(0) + be32(16) + "dlst" + be32(8));
    // Nothing else is left in the folder (the temporary file was renamed),
    // and the file is as readable as any other the user writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    // The mask can be read only by setting it, so it is set to 0 for a moment and put back at
    // once. With a mask of 022 the file must get 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(unsigned(fs::status(root / "out.kvf").permissions()), unsigned(0666 & ~mask));
}

TEST_F(CollWrite, TextFieldsArePaddedToWholeWords)
{
    // The length is 8 for the head plus the text and its 0 byte, rounded up to 4. "abc" gives 8 +
    // 4 = 12 and "abcd" gives 8 + 8 = 16. The 600-byte text is cut to 511, so it gives 520 like
    // the text of exactly 511.
    struct Case {
        std::string text;
        uint32_t length;
    } cases[] = {{"", 12}, {"abc", 12}, {"abcd", 16}, {std::string(511, 'x'), 520}, {std::string(600, 'y'), 520}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.size());
        t_xpcoll *x = begin();
        // The field is written directly, without an entry around it, so it follows the head: its
        // type and length are at byte 16 and its text at byte 24.
        ASSERT_EQ(xpcoll_writechunkstring(x, XPCOLL_FIELD_FILENAME, c.text.c_str()), 0);
        ASSERT_EQ(xpcoll_endwrite(x), 0);
        xpcoll_free(x);
        std::string bytes = kivtest::readFile((root / "out.kvf").string());
        std::string kept = c.text.substr(0, 511);
        EXPECT_EQ(bytes.substr(16, 8), "fnam" + be32(c.length));
        std::string data = bytes.substr(24, c.length - 8);
        EXPECT_EQ(data.substr(0, kept.size()), kept);
        EXPECT_EQ(data.substr(kept.size()), std::string(c.length - 8 - kept.size(), '\0'));
    }
}

TEST_F(CollWrite, EntriesComeBackThroughTheReader)
{
    t_xpcoll *x = begin();
    // The date is above 2147483647, the largest signed 32-bit number, so it comes back right only
    // if it is handled as unsigned.
    ASSERT_TRUE(addText(x, "Main.kivpat", "{ \"patcher\" : {} }", kJson, 17, 3'000'000'000u));
    kivtest::writeFile((root / "src/notes.txt").string(), "some notes\n");
    ASSERT_EQ(xpcoll_addfile(x, "notes.txt", "notes.txt", id(root / "src"), kText, 1234, XPCENTRY_FLAG_LOWPRIORITY),
              0);

    // The first entry's fields, in the order they are written.
    t_xpcoll *r = finishAndOpen(x);
    ASSERT_NE(r, nullptr);
    std::string bytes = kivtest::readFile((root / "out.kvf").string());
    // Reads the low half of the directory offset, bytes 12 to 15 of the head. Each byte goes
    // through uint8_t first, because a char above 127 may be negative and would spoil the sum.
    const size_t dir = size_t(uint8_t(bytes[12])) << 24 | size_t(uint8_t(bytes[13])) << 16 |
                       size_t(uint8_t(bytes[14])) << 8 | size_t(uint8_t(bytes[15]));
    ASSERT_EQ(bytes.substr(dir, 4), "dlst");
    std::string fields;
    // Starts behind two chunk heads of 8 bytes, those of "dlst" and of the first "dire". Each step
    // adds the low two bytes of the field's length, enough for fields this short, and the loop
    // ends after seven names of 4 letters, 28 in all.
    for (size_t at = dir + 16; at + 8 <= bytes.size() && fields.size() < 28;) {
        fields += bytes.substr(at, 4);
        at += size_t(uint8_t(bytes[at + 7])) | size_t(uint8_t(bytes[at + 6])) << 8;
    }
    EXPECT_EQ(fields, "typefnamsz32of32versflagmdat");

    t_xpcentry *m = xpcoll_getnamedentry(r, nullptr); // the main patcher
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->filename->name, "Main.kivpat");
    EXPECT_EQ(m->type, kJson);
    EXPECT_EQ(m->flags, 17);
    EXPECT_EQ(m->offset, 16);
    EXPECT_EQ(m->moddate, 3'000'000'000u);
    EXPECT_EQ(entryText(r, "main.KIVPAT"), "{ \"patcher\" : {} }");
    t_xpcentry *n = xpcoll_getnamedentry(r, "notes.txt");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->flags, XPCENTRY_FLAG_LOWPRIORITY);
    EXPECT_EQ(n->moddate, 1234u);
    // Entry data is laid end to end with no padding: the patcher text is 18 bytes long, so the
    // notes start at 16 + 18 = 34.
    EXPECT_EQ(n->offset, 16 + m->size);
    EXPECT_EQ(entryText(r, "notes.txt"), "some notes\n");
    xpcoll_dereference(r);
}

TEST_F(CollWrite, AnOlderCollectiveStaysUntilTheNewOneIsComplete)
{
    kivtest::writeFile((root / "out.kvf").string(), "older collective");
    t_xpcoll *x = begin();
    ASSERT_TRUE(addText(x, "a.txt", "aaa"));
    // Adding entries must not touch the existing file, since the new content goes elsewhere until
    // it is finished.
    EXPECT_EQ(kivtest::readFile((root / "out.kvf").string()), "older collective");
    t_xpcoll *r = finishAndOpen(x);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(entryText(r, "a.txt"), "aaa");
    xpcoll_dereference(r);

    // A writer freed without its directory written leaves the file as it was.
    x = begin();
    ASSERT_TRUE(addText(x, "b.txt", "bbb"));
    std::string before = kivtest::readFile((root / "out.kvf").string());
    // Freed without xpcoll_endwrite, so the half-written content is dropped. The file must still
    // hold the collective with "a.txt" that was completed above.
    xpcoll_free(x);
    EXPECT_EQ(kivtest::readFile((root / "out.kvf").string()), before);
}

TEST_F(CollWrite, NamesThatWouldLeaveTheirFolderAreRefused)
{
    t_xpcoll *x = begin();
    kivtest::PostCapture cap;
    // Covers parent steps, an absolute path, the empty name, and empty or "." parts in the middle.
    // Slashes as such are allowed, as the accepted "thing/resfile/ok.txt" below shows.
    for (const char *name : {"../up.txt", "/abs.txt", "a/../../up.txt", "", ".", "a//b", "a/./b", "thing/.."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(addText(x, name, "x"), nullptr);
    }
    EXPECT_EQ(addText(x, std::string(512, 'n').c_str(), "x"), nullptr) << "longer than a text field";
    EXPECT_EQ(x->entries->count, 0);
    t_int64 pos = 0;
    sysfile_getpos(x->file, &pos);
    // 16 is the end of the head. A name has to be checked before any data is written, or refused
    // entries would leave stray bytes in the file.
    EXPECT_EQ(pos, 16) << "nothing was written for the refused entries";
    EXPECT_NE(addText(x, "thing/resfile/ok.txt", "x"), nullptr);
    EXPECT_EQ(xpcoll_endwrite(x), 0);
    xpcoll_free(x);

    t_xpcoll *y = nullptr;
    EXPECT_NE(xpcoll_beginwrite("../escape.kvf", id(root / "sub"), &y), 0);
    EXPECT_EQ(y, nullptr);
    EXPECT_FALSE(fs::exists(root / "escape.kvf"));
}

TEST_F(CollWrite, BundleIsPackedAsPiecesAndUnzipsOverAnOlderCopy)
{
    fs::path src = bundleCopy(root / "src");
    t_xpcoll *x = begin();
    ASSERT_EQ(xpcoll_addfile(x, "kivtestext.kvo", "kivtestext.kvo", id(root / "src"), kBundleType, 3800000000u, 0), 0);
    t_xpcoll *r = finishAndOpen(x);
    ASSERT_NE(r, nullptr);
    // The order matters, because the loop compares by position: the bundle's own entry comes
    // first, then its pieces. The pieces have type 0, and the bundle's date is repeated on each of
    // them.
    struct Piece {
        const char *name;
        t_fourcc type;
    } pieces[] = {{"kivtestext.kvo", kBundleType}, {"kivtestext/zipfile", 0},       {"kivtestext/executable", 0},
                  {"kivtestext/plist", 0},         {"kivtestext/resfile/extra.txt", 0}};
    long i = 0;
    for (t_llelem *n = r->entries->head; n; n = n->next, ++i) {
        auto *e = static_cast<t_xpcentry *>(n->thing);
        // Stops before an extra entry would read past the end of the table. The check after the
        // loop catches the opposite case, too few entries.
        ASSERT_LT(i, long(std::size(pieces)));
        EXPECT_STREQ(e->filename->name, pieces[i].name);
        EXPECT_EQ(e->type, pieces[i].type);
        EXPECT_EQ(e->moddate, 3800000000u);
    }
    EXPECT_EQ(i, long(std::size(pieces)));
    // The entry under the bundle's own name is a marker of four 0 bytes. The content is in the
    // pieces.
    EXPECT_EQ(entryText(r, "kivtestext.kvo"), std::string(4, '\0'));
    const std::string exe = kivtest::readFile((src / "Contents/Linux-x86_64/kivtestext.so").string());
    EXPECT_EQ(entryText(r, "kivtestext/executable"), exe);

    // The zip piece is an archive other tools accept.
    kivtest::writeFile((root / "piece.zip").string(), entryText(r, "kivtestext/zipfile"));
    std::string out;
    EXPECT_TRUE(collwritetest::unzipTestsClean((root / "piece.zip").string(), &out)) << out;

    // Written back over an older copy, which is replaced whole.
    fs::path dest = root / "dest";
    // Plants a file the new bundle doesn't have. If the writer merged into the old folder instead
    // of replacing it, this file would survive.
    kivtest::writeFile((dest / "kivtestext.kvo/old.txt").string(), "old");
    t_xpcentry *e = xpcoll_getnamedentry(r, "kivtestext.kvo");
    ASSERT_EQ(xpcoll_writemachoextern(r, e, e->key->name, e->filename->name, id(dest), 1), 0);
    EXPECT_FALSE(fs::exists(dest / "kivtestext.kvo/old.txt"));
    EXPECT_EQ(kivtest::readFile((dest / "kivtestext.kvo/Contents/Linux-x86_64/kivtestext.so").string()), exe);
    EXPECT_EQ(kivtest::readFile((dest / "kivtestext.kvo/Contents/Resources/extra.txt").string()), "extra\n");
    t_atom_ulong date = 0;
    path_getfilemoddate("kivtestext.kvo", id(dest), &date);
    EXPECT_EQ(date, 3800000000u);
    // One item in the destination means that no helper file or set-aside older copy is left beside
    // the bundle.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
    xpcoll_dereference(r);
}

TEST_F(CollWrite, WindowsBuildsFoundOnTheSearchPathGoAlong)
{
    bundleCopy(root / "src");
    kivtest::writeFile((root / "src/kivtestext.kve").string(), "x86 build");
    const short saved = path_getdefault();
    // The Windows build is looked up by name on the search path, so its folder has to be on that
    // path while the bundle is added.
    path_setdefault(id(root / "src"), 0);
    kivtest::PostCapture cap;
    t_xpcoll *x = begin();
    ASSERT_EQ(xpcoll_addfile(x, "kivtestext.kvo", "kivtestext.kvo", id(root / "src"), kBundleType, 0, 0), 0);
    if (saved < 0)
        path_setdefault(saved, 0);
    t_xpcoll *r = finishAndOpen(x);
    ASSERT_NE(r, nullptr);
    t_xpcentry *w = xpcoll_getnamedentry(r, "kivtestext.kve");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->type, KIV_FOURCC('x', 'd', 'l', 'l'));
    EXPECT_EQ(entryText(r, "kivtestext.kve"), "x86 build");
    // No file with this extension was put in the folder, so its absence must simply leave the
    // entry out and not fail the whole call.
    EXPECT_EQ(xpcoll_getnamedentry(r, "kivtestext.kve64"), nullptr);
    std::vector<std::string> said = cap.texts();
    EXPECT_NE(std::find(said.begin(), said.end(), "adding Windows x86 external kivtestext to collective"), said.end());
    xpcoll_dereference(r);
}

TEST_F(CollWrite, WithoutKivzlibTheBundleIsRebuiltFromItsPieces)
{
    bundleCopy(root / "src");
    // Must be set before the bundle is added, because that is when the zip piece would be made. It
    // stays set while the bundle is written back, and TearDown clears it.
    kiv::collwrite::setKivzlibHidden(true);
    t_xpcoll *x = begin();
    ASSERT_EQ(xpcoll_addfile(x, "kivtestext.kvo", "kivtestext.kvo", id(root / "src"), kBundleType, 0, 0), 0);
    t_xpcoll *r = finishAndOpen(x);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(xpcoll_getnamedentry(r, "kivtestext/zipfile"), nullptr);

    fs::path dest = root / "dest";
    t_xpcentry *e = xpcoll_getnamedentry(r, "kivtestext.kvo");
    ASSERT_EQ(xpcoll_writemachoextern(r, e, e->key->name, e->filename->name, id(dest), 0), 0);
    fs::path b = dest / "kivtestext.kvo/Contents";
    EXPECT_EQ(kivtest::readFile((b / "Linux-x86_64/kivtestext.so").string()),
              kivtest::readFile((root / "src/kivtestext.kvo/Contents/Linux-x86_64/kivtestext.so").string()));
    // An entry holds the file's bytes and no permissions, so the writer has to set the execute bit
    // itself.
    EXPECT_NE(fs::status(b / "Linux-x86_64/kivtestext.so").permissions() & fs::perms::owner_exec, fs::perms::none);
    // PkgInfo is not among the packed pieces, so the writer has to create it when it rebuilds the
    // folder.
    EXPECT_EQ(kivtest::readFile((b / "PkgInfo").string()), "iLaX????");
    EXPECT_TRUE(fs::exists(b / "Info.plist"));
    EXPECT_EQ(kivtest::readFile((b / "Resources/extra.txt").string()), "extra\n");
    xpcoll_dereference(r);
}

TEST_F(CollWrite, HostilePiecesNeverReachOutsideTheBundle)
{
    // Names a file made elsewhere might hold: renamed after they were added,
    // so the collective carries them.
    t_xpcoll *x = begin();
    ASSERT_TRUE(addText(x, "thing.kvo", std::string(4, '\0'), kBundleType));
    ASSERT_TRUE(addText(x, "thing/executable", "code"));
    ASSERT_TRUE(addText(x, "thing/resfile/ok.txt", "fine"));
    ASSERT_TRUE(addText(x, "thing/resfile/bad.txt", "evil"));
    // Adding an entry under this name would be refused, so it goes in under a plain name and is
    // renamed before the directory is written. The file on disk then carries the bad path.
    xpcoll_renameentry(x, gensym("thing/resfile/bad.txt"), gensym("thing/resfile/../../../escaped.txt"));
    t_xpcoll *r = finishAndOpen(x);
    ASSERT_NE(r, nullptr);
    fs::path dest = root / "deep/dest";
    t_xpcentry *e = xpcoll_getnamedentry(r, "thing.kvo");
    kivtest::PostCapture cap;
    // The call succeeds although one piece has a bad name: that piece is left out and the others
    // are written.
    ASSERT_EQ(xpcoll_writemachoextern(r, e, "thing.kvo", "thing.kvo", id(dest), 0), 0);
    EXPECT_EQ(kivtest::readFile((dest / "thing.kvo/Contents/Resources/ok.txt").string()), "fine");
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    EXPECT_FALSE(fs::exists(root / "deep/escaped.txt"));
    // The bundle folder's own name must be one plain name.
    EXPECT_NE(xpcoll_writemachoextern(r, e, "thing.kvo", "../thing.kvo", id(dest), 0), 0);
    EXPECT_FALSE(fs::exists(root / "deep/thing.kvo"));
    xpcoll_dereference(r);

    // A zip piece holding more than the bundle: only the bundle is taken.
    std::string zippath = (root / "two.zip").string();
    zipFile zf = zipOpen64(zippath.c_str(), APPEND_STATUS_CREATE);
    for (const char *member : {"thing.kvo/Contents/Linux-x86_64/thing.so", "intruder.txt"}) {
        zip_fileinfo info{};
        // A zeroed structure would give day 0, which a zip date can't express, as its days run
        // from 1 to 31.
        info.tmz_date.tm_year = 2020;
        info.tmz_date.tm_mday = 1;
        zipOpenNewFileInZip(zf, member, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
        zipWriteInFileInZip(zf, "z", 1);
        zipCloseFileInZip(zf);
    }
    // Writes the archive's central directory. Before this the file can't be read as a zip, so it
    // must come before readFile.
    zipClose(zf, nullptr);
    x = begin();
    ASSERT_TRUE(addText(x, "thing.kvo", std::string(4, '\0'), kBundleType));
    // With no executable piece here, the zip piece is the sole source for the bundle, and its
    // second member lies outside the bundle's folder.
    ASSERT_TRUE(addText(x, "thing/zipfile", kivtest::readFile(zippath)));
    r = finishAndOpen(x);
    ASSERT_NE(r, nullptr);
    fs::path dest2 = root / "dest2";
    e = xpcoll_getnamedentry(r, "thing.kvo");
    ASSERT_EQ(xpcoll_writemachoextern(r, e, "thing.kvo", "thing.kvo", id(dest2), 0), 0);
    EXPECT_TRUE(fs::exists(dest2 / "thing.kvo/Contents/Linux-x86_64/thing.so"));
    EXPECT_FALSE(fs::exists(dest2 / "intruder.txt"));
    xpcoll_dereference(r);
}

TEST_F(CollWrite, MissingExecutableLeavesAnExistingBundleAlone)
{
    t_xpcoll *x = begin();
    ASSERT_TRUE(addText(x, "thing.kvo", std::string(4, '\0'), kBundleType));
    // A plist alone isn't enough: there is neither an executable nor a zip piece to make the
    // bundle from.
    ASSERT_TRUE(addText(x, "thing/plist", "<plist/>"));
    t_xpcoll *r = finishAndOpen(x);
    ASSERT_NE(r, nullptr);
    fs::path dest = root / "dest";
    kivtest::writeFile((dest / "thing.kvo/keep.txt").string(), "keep");
    t_xpcentry *e = xpcoll_getnamedentry(r, "thing.kvo");
    EXPECT_EQ(xpcoll_writemachoextern(r, e, "thing.kvo", "thing.kvo", id(dest), 0), -1);
    // The older bundle may be removed only once its replacement can be made, so a failed call must
    // leave its content in place.
    EXPECT_EQ(kivtest::readFile((dest / "thing.kvo/keep.txt").string()), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
    xpcoll_dereference(r);
}

TEST_F(CollWrite, NoDecryptorIsRegistered)
{
    for (const char *name : {"", "kivzlib", "dictionary", "anything"})
        EXPECT_EQ(xpcoll_decryptorregistered(gensym(name)), 0) << name;
    t_xpcoll *x = begin();
    ASSERT_TRUE(addText(x, "a.txt", "plain"));
    t_xpcoll *r = finishAndOpen(x);
    ASSERT_NE(r, nullptr);
    // The search covers the whole file, entry data included. It works because the text "plain"
    // can't contain the field name itself.
    EXPECT_EQ(kivtest::readFile((root / "out.kvf").string()).find("dcpt"), std::string::npos);
    xpcoll_dereference(r);
}

} // namespace

} // namespace KIV_TEST_UNIT
