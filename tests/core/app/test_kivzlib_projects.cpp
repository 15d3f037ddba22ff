// Zipped projects through "kivzlib": a packed project folder unpacks into a
// new folder and names its project file; hostile or malformed archives, and
// archives whose folder already exists, are refused with an error naming the
// archive and leave the destination as it was. Archives are written by
// tests/projects/zips/makezip.py.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kiv/kivzlib.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// Hands the command to the shell and returns what it wrote to standard output. Error output and
// the exit status are not returned, and a failed popen gives an empty string, so callers check the
// effect instead: that the archive exists, or that the listing holds the expected names.
std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        // Appending by length keeps NUL bytes in the output; a count of 0, at the end or on a read
        // error, ends the loop.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        // pclose waits for the command to exit, so an archive it writes is finished before
        // makeCase returns its path.
        pclose(p);
    }
    return out;
}

// Each test gets its own root folder. Archives and sources lie in root, beside the destination and
// not in it, so listing(dest) shows just what an unpacking left there.
class KivZipProjects : public ::testing::Test {
protected:
    fs::path root, dest;
    t_object *z = nullptr;

    void SetUp() override
    {
        obex_init();
        kivzlib_initclass();
        root = fs::path(kivtest::tempHome()) /
               ("kivzip_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // TearDown leaves the files in place, so a folder from an earlier run has to go first;
        // otherwise its unpacked projects would count as already existing.
        fs::remove_all(root);
        dest = root / "Projects";
        fs::create_directories(dest);
        z = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("kivzlib")));
        ASSERT_NE(z, nullptr);
    }
    void TearDown() override
    {
        // gtest also calls TearDown after a fatal failure in SetUp, when z may still be null.
        if (z)
            object_free(z);
    }

    // The name both picks the case in the script and names the archive. The returned path is
    // composed here, not reported by the script, so the caller must check that the file exists.
    fs::path makeCase(const std::string &name, unsigned long count = 0)
    {
        fs::path out = root / (name + ".kivzip");
        run("python3 " + std::string(KIV_TEST_SOURCE_DIR) + "/tests/projects/zips/makezip.py " + name + " " +
            out.string() + " " + std::to_string(count));
        return out;
    }
    // The method's result comes back as a pointer and is cast to a number: 0 for success, anything
    // else for a refusal. name and path receive the project file and its folder's id; both may be
    // null.
    long unkivzip(const fs::path &archive, char *name, short *path)
    {
        return long(reinterpret_cast<t_atom_long>(object_method(z, gensym("unkivzip"), (void *)archive.c_str(),
                                                                (void *)dest.c_str(), name, path)));
    }
    long kivzip(const fs::path &src, const fs::path &archive)
    {
        return long(reinterpret_cast<t_atom_long>(
            object_method(z, gensym("kivzip"), (void *)src.c_str(), (void *)archive.c_str())));
    }
    // Lists files and folders at all depths, relative to dir. Directory iteration has no fixed
    // order, so the names are sorted to compare with a literal list.
    std::vector<std::string> listing(const fs::path &dir)
    {
        std::vector<std::string> names;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
            names.push_back(fs::relative(it->path(), dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(KivZipProjects, UnpacksOneProjectFolderAndNamesItsFile)
{
    fs::path archive = makeCase("good");
    ASSERT_TRUE(fs::exists(archive));
    // Filled beforehand, so that the right name afterwards can only come from the call.
    char name[2048] = "junk";
    short path = 0;
    kivtest::PostCapture cap;
    ASSERT_EQ(unkivzip(archive, name, &path), 0);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_STREQ(name, "P.kivproj");
    // The id is that of the new folder P, not of Projects, and so fits the bare file name.
    EXPECT_EQ(path, kivtest::pathIdOf((dest / "P").string()));
    EXPECT_EQ(listing(dest), (std::vector<std::string>{"P", "P/P.kivproj", "P/patchers", "P/patchers/a.kivpat"}));
    EXPECT_NE(kivtest::readFile((dest / "P/P.kivproj").string()).find("\"name\" : \"P\""), std::string::npos);
}

TEST_F(KivZipProjects, RefusesHostileOrMalformedArchivesLeavingNothing)
{
    // Enough items of 64 MiB to fill the destination's disk, and a gigabyte
    // more: other processes may free space on it meanwhile (a link's
    // temporary files, other tests' folders).
    struct statvfs disk {};
    ASSERT_EQ(statvfs(dest.c_str(), &disk), 0);
    // Widened to 64 bits before multiplying; the shift by 26 then divides the free bytes by 64
    // MiB. With 10 GiB free this gives 160 + 16 = 176 items.
    const unsigned long filling = (unsigned long)(uint64_t(disk.f_bavail) * disk.f_frsize >> 26) + 16;
    // why is a part of the one line the refusal must post; count stays 0 except for "full".
    const struct {
        const char *archive;
        const char *why;
        unsigned long count = 0;
    } cases[] = {
        {"dotdot", "leave its folder"},
        {"innerdotdot", "leave its folder"},
        {"absolute", "leave its folder"},
        {"symlink", "link"},
        {"nul", "NUL"},
        {"twotop", "one top folder"},
        {"topfile", "one top folder"},
        {"noproject", "no project file"},
        {"deepproject", "no project file"},
        {"twoprojects", "more than one project file"},
        {"longname", "too long"},
        {"bomb", "P/zeros would expand more than 100-fold"},
        {"liar", "P/zeros yields more bytes than its header declares"},
        {"full", "almost full", filling},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        fs::path archive = makeCase(c.archive, c.count);
        ASSERT_TRUE(fs::exists(archive));
        // Neither value is what a refusal may leave: the name must be emptied and the path set to
        // 0.
        char name[2048] = "junk";
        short path = 7;
        kivtest::PostCapture cap;
        EXPECT_NE(unkivzip(archive, name, &path), 0);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(path, 0);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_NE(cap.lines()[0].text.find(archive.string()), std::string::npos) << cap.lines()[0].text;
        EXPECT_NE(cap.lines()[0].text.find(c.why), std::string::npos) << cap.lines()[0].text;
        EXPECT_TRUE(listing(dest).empty());
        // The listing cannot show what was written outside the destination, so two places beyond
        // it are looked at separately.
        EXPECT_FALSE(fs::exists(root / "x"));
        EXPECT_FALSE(fs::exists("/abs"));
    }
    // Not a zip at all.
    kivtest::writeFile((root / "plain.kivzip").string(), "not a zip");
    kivtest::PostCapture cap;
    EXPECT_NE(unkivzip(root / "plain.kivzip", nullptr, nullptr), 0);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_NE(cap.lines()[0].text.find("plain.kivzip"), std::string::npos);
    EXPECT_TRUE(listing(dest).empty());
}

// Bundles in a collective unpack through the same guard.
TEST_F(KivZipProjects, PlainUnzipRefusesABombToo)
{
    fs::path archive = makeCase("bomb");
    kivtest::PostCapture cap;
    EXPECT_NE(object_method(z, gensym("unzip"), (void *)archive.c_str(), (void *)dest.c_str()), nullptr);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_NE(cap.lines()[0].text.find("P/zeros would expand"), std::string::npos) << cap.lines()[0].text;
    EXPECT_TRUE(listing(dest).empty());
}

TEST_F(KivZipProjects, AnExistingFolderIsNeverReplaced)
{
    // P is also the top folder of the "good" archive, which makes the two collide.
    kivtest::writeFile((dest / "P/mine.txt").string(), "mine");
    fs::path archive = makeCase("good");
    kivtest::PostCapture cap;
    EXPECT_NE(unkivzip(archive, nullptr, nullptr), 0);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_NE(cap.lines()[0].text.find(archive.string()), std::string::npos);
    EXPECT_NE(cap.lines()[0].text.find("already exists"), std::string::npos);
    // The whole listing is compared: the old file stays, and nothing from the archive is merged in
    // beside it.
    EXPECT_EQ(listing(dest), (std::vector<std::string>{"P", "P/mine.txt"}));
}

TEST_F(KivZipProjects, PacksAFolderThatOtherToolsListAndThatUnpacksAgain)
{
    // Kept outside dest, because unpacking creates dest/Q and would be refused if that existed.
    fs::path src = root / "src/Q";
    kivtest::writeFile((src / "Q.kivproj").string(), "{}\n");
    kivtest::writeFile((src / "media/x.aif").string(), "FORM");
    fs::path archive = root / "Q_20131105_093015.kivzip";
    ASSERT_EQ(kivzip(src, archive), 0);
    const std::string listed = run("unzip -l " + archive.string());
    EXPECT_NE(listed.find("Q/Q.kivproj"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Q/media/x.aif"), std::string::npos) << listed;
    char name[2048];
    short path = 0;
    ASSERT_EQ(unkivzip(archive, name, &path), 0);
    EXPECT_STREQ(name, "Q.kivproj");
    EXPECT_EQ(kivtest::readFile((dest / "Q/media/x.aif").string()), "FORM");
    // A file is not a project folder.
    kivtest::PostCapture cap;
    EXPECT_NE(kivzip(src / "Q.kivproj", root / "bad.kivzip"), 0);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_NE(cap.lines()[0].text.find("bad.kivzip"), std::string::npos);
    // The refusal must not leave an empty or half-written archive behind.
    EXPECT_FALSE(fs::exists(root / "bad.kivzip"));
}

} // namespace

} // namespace KIV_TEST_UNIT
