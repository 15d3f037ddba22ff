// The "kivzlib" class: archives that other tools accept, bundles restored with
// their executable bits, folders replaced only by a complete copy, and
// archives whose items would leave the destination refused without a trace.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kiv/kivzlib.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "test_collective_write_util.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
using collwritetest::runTool;
using collwritetest::unzipTestsClean;

namespace {

// Runs the zip and unzip methods of a "kivzlib" object on real files and judges the results
// through the file system and the system's unzip program. SetUp gives each test its own folder
// under root and a new object in z, and both wrappers return 0 for success. Well-formed input
// comes from makeBundle, zipped by the class itself, while rawZip writes archives with minizip so
// that a test can choose a member name or a link mark freely. The failure tests check the return
// value and also what is left on disk afterwards.
class CollWriteZip : public ::testing::Test {
protected:
    fs::path root;
    t_object *z = nullptr;

    void SetUp() override
    {
        obex_init();
        // The class has to be registered before object_new can find it by name.
        kivzlib_initclass();
        // The folder is named after the running test, so tests don't see each other's files;
        // remove_all then clears what an earlier run left.
        root = fs::path(kivtest::tempHome()) /
               ("zip_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
        z = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("kivzlib")));
        ASSERT_NE(z, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp fails, and z is still null then.
        if (z)
            object_free(z);
    }

    // The method's result comes back in a pointer, so it is converted through t_atom_long to a
    // number. The paths travel as untyped C strings, which the references keep alive during the
    // call.
    long zip(const fs::path &src, const fs::path &dst)
    {
        return long(reinterpret_cast<t_atom_long>(
            object_method(z, gensym("zip"), (void *)src.c_str(), (void *)dst.c_str())));
    }
    long unzip(const std::string &zipfile, const fs::path &dst)
    {
        return long(reinterpret_cast<t_atom_long>(
            object_method(z, gensym("unzip"), (void *)zipfile.c_str(), (void *)dst.c_str())));
    }

    // A bundle with an executable, a plist and a nested resource, and a link
    // pointing outside it.
    fs::path makeBundle(const fs::path &where, const std::string &name)
    {
        fs::path b = where / (name + ".kvo");
        kivtest::writeFile((b / "Contents/Info.plist").string(), "<plist/>\n");
        // The literal is split because "E" is a hex digit and would otherwise be read as part of
        // the \x escape. The length counts one byte plus the eight of "ELF code".
        kivtest::writeFile((b / "Contents/Linux-x86_64" / (name + ".so")).string(), std::string("\x7f" "ELF code", 9));
        // The execute bit is set here so that the round trip has one to restore.
        fs::permissions(b / "Contents/Linux-x86_64" / (name + ".so"), fs::perms(0755));
        kivtest::writeFile((b / "Contents/Resources/sub/help.txt").string(), "help\n");
        kivtest::writeFile((root / "secret.txt").string(), "secret\n");
        // The target lies in root, outside the bundle, so following the link would put a foreign
        // file into the archive.
        fs::create_symlink(root / "secret.txt", b / "Contents/Resources/link.txt");
        return b;
    }

    // An archive holding one file under the given name (written with minizip
    // directly), optionally marked as a link.
    std::string rawZip(const std::string &member, bool asLink = false)
    {
        // Each call writes the same raw.zip, so an archive must be used before the next one is
        // made.
        std::string path = (root / "raw.zip").string();
        zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        zip_fileinfo info{};
        // The month stays 0, which is January; the day must be set because days count from 1.
        info.tmz_date.tm_year = 2020;
        info.tmz_date.tm_mday = 1;
        // Zip keeps a Unix mode in the upper 16 bits of the external attributes: S_IFLNK | 0777 is
        // 0xA1FF, stored as 0xA1FF0000.
        if (asLink)
            info.external_fa = uLong(S_IFLNK | 0777) << 16;
        // The high byte 3 in the "made by" value marks the entry as Unix, which is what gives the
        // mode bits above their meaning. Negative window bits select raw deflate, the form zip
        // members use.
        zipOpenNewFileInZip4_64(zf, member.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3u << 8) | 20u, 0, 0);
        zipWriteInFileInZip(zf, "x", 1);
        zipCloseFileInZip(zf);
        // Closing writes the central directory; without it the file is no readable archive.
        zipClose(zf, nullptr);
        return path;
    }
};

TEST_F(CollWriteZip, BundleRoundTripsAndOtherToolsAcceptTheArchive)
{
    fs::path b = makeBundle(root / "src", "thing");
    fs::path archive = root / "thing.kvo.zip";
    ASSERT_EQ(zip(b, archive), 0);

    std::string out;
    EXPECT_TRUE(unzipTestsClean(archive.string(), &out)) << out;
    // -Z1 prints bare member names, one to a line, so a plain text search is enough.
    std::string listing = runTool({"/usr/bin/unzip", "-Z1", archive.string()}).out;
    EXPECT_NE(listing.find("thing.kvo/Contents/Linux-x86_64/thing.so"), std::string::npos) << listing;
    EXPECT_NE(listing.find("thing.kvo/Contents/Resources/sub/help.txt"), std::string::npos);
    EXPECT_EQ(listing.find("link.txt"), std::string::npos) << "links are not archived";

    fs::create_directories(root / "dst");
    ASSERT_EQ(unzip(archive.string(), root / "dst"), 0);
    fs::path exe = root / "dst/thing.kvo/Contents/Linux-x86_64/thing.so";
    EXPECT_EQ(kivtest::readFile(exe.string()), std::string("\x7f" "ELF code", 9));
    EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(kivtest::readFile((root / "dst/thing.kvo/Contents/Resources/sub/help.txt").string()), "help\n");
    // symlink_status looks at the link itself, so even a dangling link would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dst/thing.kvo/Contents/Resources/link.txt")));
    // Nothing but the bundle is left in the destination (no staging folder).
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "dst"), fs::directory_iterator()), 1);

    // Canonical path names work as well as file-system paths.
    char canonical[2048];
    std::snprintf(canonical, sizeof canonical, "Linux:%s", archive.c_str());
    fs::create_directories(root / "dst2");
    // The string is kept in a variable because its characters must outlive the call below.
    std::string dst2 = "Linux:" + (root / "dst2").string();
    EXPECT_EQ(long(reinterpret_cast<t_atom_long>(
                  object_method(z, gensym("unzip"), (void *)canonical, (void *)dst2.c_str()))),
              0);
    EXPECT_TRUE(fs::exists(root / "dst2/thing.kvo/Contents/Info.plist"));
}

TEST_F(CollWriteZip, UnzipReplacesAFolderOnlyWithACompleteCopy)
{
    fs::path b = makeBundle(root / "src", "thing");
    fs::path archive = root / "thing.zip";
    ASSERT_EQ(zip(b, archive), 0);

    fs::path dst = root / "dst";
    // This file isn't in the archive, so it vanishes only if the folder is replaced and not merged
    // into.
    kivtest::writeFile((dst / "thing.kvo/stale.txt").string(), "old\n");
    ASSERT_EQ(unzip(archive.string(), dst), 0);
    EXPECT_FALSE(fs::exists(dst / "thing.kvo/stale.txt"));
    EXPECT_TRUE(fs::exists(dst / "thing.kvo/Contents/Info.plist"));

    // A damaged archive (the executable's compressed bytes flipped) fails:
    // the folder that was there stays whole.
    std::string bytes = kivtest::readFile(archive.string());
    const std::string member = "thing.kvo/Contents/Linux-x86_64/thing.so";
    size_t at = bytes.find(member); // the first is the local header's name
    ASSERT_NE(at, std::string::npos);
    // XOR with a nonzero value changes a byte whatever it held, so the four bytes after the name
    // are certain to differ.
    for (size_t i = at + member.size(); i < at + member.size() + 4; ++i)
        bytes[i] = char(bytes[i] ^ 0x5a);
    kivtest::writeFile((root / "bad.zip").string(), bytes);
    // Written after the good unzip, so its survival shows that the failed one neither replaced nor
    // emptied the folder.
    kivtest::writeFile((dst / "thing.kvo/marker.txt").string(), "keep\n");
    EXPECT_NE(unzip((root / "bad.zip").string(), dst), 0);
    EXPECT_EQ(kivtest::readFile((dst / "thing.kvo/marker.txt").string()), "keep\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()), 1);
}

TEST_F(CollWriteZip, ItemsLeavingTheDestinationAreRefused)
{
    // From dst, "a/../../escaped.txt" resolves to root/escaped.txt, just as "../escaped.txt" does.
    // The "a/./b.txt" and "a//b.txt" names would stay inside but are refused too, so a name must
    // be in plain form and not merely harmless once resolved.
    struct Case {
        const char *member;
        bool link;
    } cases[] = {
        {"../escaped.txt", false}, {"/tmp/absolute.txt", false}, {"a/../../escaped.txt", false},
        {"a/./b.txt", false},      {"a//b.txt", false},          {"pointer", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        fs::path dst = root / "dst";
        // Each case starts with an empty destination, so anything found there comes from that
        // case.
        fs::remove_all(dst);
        fs::create_directories(dst);
        std::string archive = rawZip(c.member, c.link);
        EXPECT_NE(unzip(archive, dst), 0);
        EXPECT_TRUE(fs::is_empty(dst));
        EXPECT_FALSE(fs::exists(root / "escaped.txt"));
        fs::remove(archive);
    }
    // A plain member is fine.
    fs::path dst = root / "dst";
    fs::remove_all(dst);
    fs::create_directories(dst);
    // The same writer with an ordinary name succeeds, which shows that the refusals above come
    // from the names and the link mark, not from how rawZip builds archives.
    EXPECT_EQ(unzip(rawZip("a/b.txt"), dst), 0);
    EXPECT_EQ(kivtest::readFile((dst / "a/b.txt").string()), "x");
}

TEST_F(CollWriteZip, MissingSourcesAndDestinationsFail)
{
    // A failed zip must not leave an empty or partial archive behind either.
    EXPECT_NE(zip(root / "nothing", root / "n.zip"), 0);
    EXPECT_FALSE(fs::exists(root / "n.zip"));
    kivtest::writeFile((root / "f.txt").string(), "f");
    // A single file is a valid source too, so the next failure is due to the destination alone:
    // unzip doesn't create a missing folder.
    ASSERT_EQ(zip(root / "f.txt", root / "f.zip"), 0);
    EXPECT_NE(unzip((root / "f.zip").string(), root / "no-such-folder"), 0);
    EXPECT_NE(unzip((root / "missing.zip").string(), root), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
