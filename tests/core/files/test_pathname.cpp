// Path name text: conversion between styles and forms, names relative to the
// fixed folders, real Linux paths and volumes, name utilities and file URLs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// "{B}" in a case stands for the startup volume's name.
std::string withBoot(std::string s)
{
    for (size_t p; (p = s.find("{B}")) != std::string::npos;) s.replace(p, 3, path_bootvolume());
    return s;
}

std::string realOf(const std::string &p)
{
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string canonOf(const std::string &real) { return std::string(path_bootvolume()) + ":" + real; }

// The result of mkdir is ignored so that an existing folder is accepted. Only one level is made,
// so a missing parent shows up as the empty string realOf gives when realpath fails.
std::string makeDir(const std::string &p)
{
    ::mkdir(p.c_str(), 0777);
    return realOf(p);
}

struct Conv {
    const char *src;
    // Style picks the separator written: 2 gives colons, 4 backslashes, and 0, 1 and 3 slashes, as
    // in Data:a:b, Data:\a\b and Data:/a/b.
    long style;
    // Type picks the form: 0 changes only the spelling, 1 puts the volume in front, 3 and 5 give a
    // file system path, and 2, 4, 6, 7 and 8 give names relative to the application, support,
    // desktop, home and temporary folders.
    long type;
    const char *want;  // nullptr: the call fails
};

// Runs a table; "{B}" is replaced in sources and results.
void runTable(const std::vector<Conv> &cases)
{
    for (const auto &c : cases) {
        std::string src = withBoot(c.src);
        char dst[MAX_PATH_CHARS];
        // The buffer starts with text so that a failing call must clear it to pass the empty check
        // below.
        std::strcpy(dst, "garbage");
        short r = path_nameconform(src.c_str(), dst, c.style, c.type);
        SCOPED_TRACE(src + " style " + std::to_string(c.style) + " type " + std::to_string(c.type));
        if (c.want) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(std::string(dst), withBoot(c.want));
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_STREQ(dst, "");
        }
    }
}

TEST(PathName, NormalisesEveryStyle)
{
    // With type 0 the result depends on the text alone, so no volume named Data has to exist. A
    // rooted name without a volume is marked by ^ in colon style, because a leading colon already
    // means relative.
    runTable({
        // volumes, in every style and from every separator
        {"/Volumes/Data/a/b", 0, 0, "Data:/a/b"},
        {"/Volumes/Data/a/b", 2, 0, "Data:a:b"},
        {"/Volumes/Data", 3, 0, "Data:/"},
        {"Data:a:b", 3, 0, "Data:/a/b"},
        {"Data:/a/b", 2, 0, "Data:a:b"},
        {"Data:/a/b", 4, 0, "Data:\\a\\b"},
        {"Data:\\a\\b", 1, 0, "Data:/a/b"},
        {"Data://a", 3, 0, "Data://a"},  // at most two separators follow a volume
        {"Data:", 3, 0, "Data:/"},
        {"name", 3, 0, "name:/"},
        {"Data:/a:b\\c", 3, 0, "Data:/a/b/c"},
        // "Volumes" only as a whole component names a volume
        {"xVolumesyData/f", 3, 0, "xVolumesyData:/f"},
        {"/Volumesx/a", 3, 0, "/Volumesx/a"},
        // relative
        {"./x/y", 2, 0, ":x:y"},
        {":x:y", 3, 0, "./x/y"},
        {".\\x", 4, 0, ".\\x"},
        {".\\x/y", 3, 0, "./x/y"},
        {"../x", 3, 0, "./../x"},
        {"..\\x", 2, 0, ":..:x"},
        // rooted
        {"/a/b", 2, 0, "^:a:b"},
        {"^:a:b", 3, 0, "/a/b"},
        {"//a/b", 3, 0, "/a/b"},
        {"\\a\\b", 4, 0, "\\a\\b"},
        {"/a/b", 4, 0, "\\a\\b"},
        // keywords keep their spelling; a longer component is a volume
        {"desktop:/n.txt", 2, 0, "desktop:n.txt"},
        {"Desktops:/x", 1, 1, "Desktops:/x"},
        {"~:x", 3, 0, "~:/x"},
        {"", 3, 0, ""},
        // unknown styles act as slash style, unknown types as no conversion
        {"Data:a:b", 9, 0, "Data:/a/b"},
        {"Data:a:b", -1, 0, "Data:/a/b"},
        {"/a/b", 3, 42, "/a/b"},
        {"./a", 3, -3, "./a"},
    });
}

TEST(PathName, StartupVolumeAndOtherVolumes)
{
    // Type 1 adds the startup volume to a rooted name, and types 3 and 5 take it off again. The
    // row with {B}x checks that volume names are compared whole: a shared beginning does not make
    // it the startup volume.
    runTable({
        {"/Users/me", 0, 1, "{B}:/Users/me"},
        {"/Users/me", 2, 1, "{B}:Users:me"},
        {"/", 3, 1, "{B}:/"},
        {"{B}:/Users/me", 3, 3, "/Users/me"},
        {"{B}:Users:me", 2, 3, "^:Users:me"},
        {"{B}:/a", 1, 5, "/a"},
        {"/Volumes/{B}/a", 3, 3, "/a"},
        {"Data:/x/y", 3, 3, "/Volumes/Data/x/y"},
        {"Data:/x", 2, 3, "^:Volumes:Data:x"},
        {"Data:/x", 4, 5, "\\Volumes\\Data\\x"},
        {"{B}x:/a", 3, 3, "/Volumes/{B}x/a"},
        {"Data:/x", 3, 1, "Data:/x"},
        {"/a/b", 3, 3, "/a/b"},
        // rooted names given to the file system pass untouched
        {"/Volumes/Data/a/b", 1, 5, "/Volumes/Data/a/b"},
        {"//odd\\name", 1, 5, "//odd\\name"},
    });
}

TEST(PathName, NullArgumentsLeaveTheBufferAlone)
{
    char dst[MAX_PATH_CHARS] = "keep";
    // A null source returns before anything is written. This differs from a failed conversion,
    // which runTable expects to leave an empty string.
    EXPECT_EQ(path_nameconform(nullptr, dst, 3, 0), -1);
    EXPECT_STREQ(dst, "keep");
    EXPECT_EQ(path_nameconform("a:/b", nullptr, 3, 0), -1);
}

TEST(PathName, LongNamesAreCutNotOverrun)
{
    std::string longName = "Data:/" + std::string(5000, 'a');
    // The 16 extra bytes are a guard zone. The terminator of the cut text sits at index
    // MAX_PATH_CHARS - 1, so the byte after it must still hold Z.
    char dst[MAX_PATH_CHARS + 16];
    std::memset(dst, 'Z', sizeof dst);
    EXPECT_EQ(path_nameconform(longName.c_str(), dst, 3, 3), 0);
    EXPECT_EQ(std::strlen(dst), size_t(MAX_PATH_CHARS - 1));
    EXPECT_EQ(dst[MAX_PATH_CHARS], 'Z');
    // the same buffer as source and destination
    char same[MAX_PATH_CHARS] = "Data:a:b";
    // The result is longer than the source, 17 characters against 8, so writing it directly over
    // the source would destroy text not yet read.
    EXPECT_EQ(path_nameconform(same, same, 3, 3), 0);
    EXPECT_STREQ(same, "/Volumes/Data/a/b");
}

// Names relative to the application, desktop, home and temporary folders.
class PathNameFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = realOf(kivtest::tempHome());
        desktop = makeDir(kivtest::tempHome() + "/Desktop");
        ASSERT_NE(path_desktopfolder(), 0);
        t_fsref ref;
        // A null name asks for the folder itself. The struct is filled again below, so app is
        // copied out first.
        ASSERT_EQ(path_tofsref(path_getapppath(), nullptr, &ref), 0);
        app = ref.path;
        ASSERT_EQ(path_tofsref(path_tempfolder(), nullptr, &ref), 0);
        temp = ref.path;
    }
    static void TearDownTestSuite() { path_deletetempfiles(); }
    std::string home, desktop, app, temp;
};

TEST_F(PathNameFolders, SpecialFormsResolveAgainstTheirFolders)
{
    std::string a = canonOf(app), d = canonOf(desktop), h = canonOf(home), t = canonOf(temp);
    // The strings made inside the braces are temporaries that live until the end of this full
    // expression, which includes the runTable call. Storing the rows in a named vector first would
    // leave their pointers dangling.
    runTable({
        {"./x", 0, 1, (a + "/x").c_str()},
        {"../x", 0, 1, (a + "/../x").c_str()},
        {"./x", 3, 3, (app + "/x").c_str()},
        {"desktop:/notes.txt", 0, 1, (d + "/notes.txt").c_str()},
        {"Desktop:notes.txt", 3, 3, (desktop + "/notes.txt").c_str()},
        {"~:/a/b", 0, 1, (h + "/a/b").c_str()},
        {"~:/a", 3, 5, (home + "/a").c_str()},
        {"Tempfolder:/a", 3, 3, (temp + "/a").c_str()},
        {"tempfolder:/a", 3, 1, (t + "/a").c_str()},
    });
}

TEST_F(PathNameFolders, NamesBecomeRelativeToAFolder)
{
    std::string a = canonOf(app), d = canonOf(desktop), t = canonOf(temp);
    // The source must lie inside the asked folder, compared by whole components: with the
    // application in /opt/app, /opt/app/sub/f gives ./sub/f but /opt/app2/f fails. A keyword for
    // another folder is not expanded first, so ~:/Desktop/a fails as a desktop name although the
    // desktop lies in home.
    runTable({
        // application folder
        {(a + "/sub/f").c_str(), 0, 2, "./sub/f"},
        {(app + "/sub/f").c_str(), 2, 2, ":sub:f"},
        {a.c_str(), 0, 2, "./"},
        {"./keep", 3, 2, "./keep"},
        {(a + "2/f").c_str(), 0, 2, nullptr},  // a sibling sharing the prefix
        {"Other:/x", 0, 2, nullptr},
        {"Tempfolder:/a", 0, 2, nullptr},
        {"Desktop:/a", 0, 2, nullptr},
        // desktop
        {(d + "/a/b").c_str(), 0, 6, "Desktop:/a/b"},
        {(desktop + "/a").c_str(), 2, 6, "Desktop:a"},
        {"desktop:/a", 3, 6, "desktop:/a"},
        {(desktop + "x/a").c_str(), 0, 6, nullptr},
        {"~:/Desktop/a", 0, 6, nullptr},
        {"./a", 0, 6, nullptr},
        // home holds the desktop
        {(desktop + "/a").c_str(), 0, 7, "~:/Desktop/a"},
        {"Desktop:/a", 0, 7, nullptr},
        {"Other:/a", 0, 7, nullptr},
        // temporary folder
        {(t + "/f").c_str(), 0, 8, "Tempfolder:/f"},
        {(temp + "/f").c_str(), 3, 8, "Tempfolder:/f"},
        {(d + "/f").c_str(), 0, 8, nullptr},
        {"~:/f", 0, 8, nullptr},
    });
}

TEST_F(PathNameFolders, SupportFolderNamesNeedTheSupportFolder)
{
    // Zero means there is no support folder. Conversions to or from its name must then fail
    // instead of giving another form.
    short support = path_getsupportpath();
    if (support == 0) {
        runTable({{"OV9:/x", 0, 1, nullptr}, {"OV9:/x", 3, 3, nullptr}, {"/x", 0, 4, nullptr}});
        return;
    }
    t_fsref ref;
    ASSERT_EQ(path_tofsref(support, nullptr, &ref), 0);
    std::string s = ref.path;
    runTable({
        {"OV9:/x", 0, 1, (canonOf(s) + "/x").c_str()},
        {"oV9:/x", 3, 3, (s + "/x").c_str()}, // only the first letter may change case
        {(s + "/x").c_str(), 0, 4, "OV9:/x"},
        {"./x", 0, 4, nullptr},
    });
}

TEST(PathName, StartupVolumeNameComesFromTheEnvironment)
{
    // Only the part before a colon is taken, so Disk:/x gives Disk. Unset, empty and a value
    // starting with a slash leave no usable name and give Linux.
    struct Case {
        const char *env;  // nullptr: unset
        const char *want;
    } cases[] = {
        {nullptr, "Linux"}, {"", "Linux"}, {"Macintosh HD", "Macintosh HD"}, {"Disk:/x", "Disk"}, {"/abs", "Linux"},
    };
    const char *old = std::getenv("KIV_BOOT_VOLUME");
    // The value is copied because setenv and unsetenv may invalidate the pointer from getenv.
    // Afterwards old serves only to tell unset from empty.
    std::string saved = old ? old : "";
    for (const auto &c : cases) {
        if (c.env)
            setenv("KIV_BOOT_VOLUME", c.env, 1);
        else
            unsetenv("KIV_BOOT_VOLUME");
        // path_bootvolume returns a name read earlier, so each change of the variable needs this
        // call before it has an effect.
        path_readbootvolume();
        EXPECT_STREQ(path_bootvolume(), c.want) << (c.env ? c.env : "(unset)");
    }
    setenv("KIV_BOOT_VOLUME", "Macintosh HD", 1);
    path_readbootvolume();
    runTable({{"/Users/me", 0, 1, "Macintosh HD:/Users/me"}, {"Macintosh HD:/Users/me", 3, 3, "/Users/me"}});
    if (old)
        setenv("KIV_BOOT_VOLUME", saved.c_str(), 1);
    else
        unsetenv("KIV_BOOT_VOLUME");
    path_readbootvolume();
}

// Canonical names and real Linux paths, volumes mounted under /media or /mnt.
TEST(PathName, SystemPathsRoundTrip)
{
    const char *oldUser = std::getenv("USER");
    std::string savedUser = oldUser ? oldUser : "";
    // The expected mount paths contain the user's name, so it is fixed to make them the same on
    // each machine.
    setenv("USER", "kivtester", 1);

    struct Case {
        const char *name;
        const char *sys;  // nullptr: fails
    } toSys[] = {
        {"{B}:/a/b", "/a/b"},
        {"{B}:/", "/"},
        {"/Volumes/{B}/a", "/a"},
        {"/Volumes/{B}", "/"},
        {"KivNoSuchVolume:/x/y", "/media/kivtester/KivNoSuchVolume/x/y"},
        {"/Volumes/KivNoSuchVolume/x", "/media/kivtester/KivNoSuchVolume/x"},
        {"/plain/path", "/plain/path"},
    };
    for (const auto &c : toSys) {
        char out[MAX_PATH_CHARS];
        std::string name = withBoot(c.name);
        EXPECT_EQ(path_tosystempath(name.c_str(), out), 0) << name;
        EXPECT_EQ(std::string(out), c.sys) << name;
    }

    // A folder counts as a volume only if the resulting name leads back to it. KivNoSuchVolume:/x
    // would lead to /media/kivtester, not /mnt, so the /mnt row stays on the startup volume.
    // Likewise /media/{B}/x keeps its full path, as {B}:/x would mean /x.
    struct Back {
        const char *sys;
        const char *name;  // nullptr: fails
    } fromSys[] = {
        {"/home/me//a/./b/", "{B}:/home/me/a/b"},
        {"/", "{B}:/"},
        {"/media/kivtester/KivNoSuchVolume/x", "KivNoSuchVolume:/x"},
        {"/media/kivtester/KivNoSuchVolume", "KivNoSuchVolume:/"},
        // the user's own mount folder is no volume
        {"/media/kivtester", "{B}:/media/kivtester"},
        // a folder the volume name does not lead back to is no volume
        {"/mnt/KivNoSuchVolume/x", "{B}:/mnt/KivNoSuchVolume/x"},
        {"/media/{B}/x", "{B}:/media/{B}/x"},
        {"relative/x", nullptr},
        {"", nullptr},
    };
    for (const auto &c : fromSys) {
        char out[MAX_PATH_CHARS] = "garbage";
        std::string sys = withBoot(c.sys);
        short r = path_fromsystempath(sys.c_str(), out);
        if (c.name) {
            EXPECT_EQ(r, 0) << sys;
            EXPECT_EQ(std::string(out), withBoot(c.name)) << sys;
            // and back again
            char again[MAX_PATH_CHARS];
            EXPECT_EQ(path_tosystempath(out, again), 0);
            std::string expect = sys == "/" ? "/" : sys;
            while (expect.size() > 1 && expect.back() == '/') expect.pop_back();
            // Doubled slashes and /./ are removed on the way to the canonical name and cannot come
            // back: /home/me//a/./b/ returns as /home/me/a/b. Such rows check only the call's
            // result.
            if (sys.find("/./") == std::string::npos && sys.find("//") == std::string::npos)
                EXPECT_EQ(std::string(again), expect);
        } else {
            EXPECT_EQ(r, -1) << sys;
            EXPECT_STREQ(out, "");
        }
    }
    EXPECT_EQ(path_fromsystempath(nullptr, nullptr), -1);

    if (oldUser)
        setenv("USER", savedUser.c_str(), 1);
    else
        unsetenv("USER");
}

TEST(PathName, StyleSeparatorAndRelativeQueries)
{
    // The separator reported is a slash if there is one, then a colon, then a backslash: Vol:\x
    // gives the colon and a/b:c the slash. Style is a separate question: backslashes give 4 after
    // a volume but -1 in a\b.
    struct Case {
        const char *name;
        short style, sep, relative;
        // Length of the relative prefix: 2 for ./ and .\, 1 for a leading colon, otherwise 0. A
        // single dot does not count as relative.
        long skip;
        short has;
        // In these cases 0 for names with no separator and for plain slash names such as a/b; a
        // leading slash, a relative prefix, a volume or a backslash gives 1.
        long explicitPath;
    } cases[] = {
        {"abc", -1, 0, 0, 0, 0, 0},
        {"a/b", 3, '/', 0, 0, 1, 0},
        {"/a", 3, '/', 0, 0, 1, 1},
        {"Vol:\\x", 4, ':', 0, 0, 1, 1},
        {"Vol:x", 2, ':', 0, 0, 1, 1},
        {"Vol:/x", 3, '/', 0, 0, 1, 1},
        {"a\\b", -1, '\\', 0, 0, 1, 1},
        {"a/b:c", 3, '/', 0, 0, 1, 0},
        {"./a", 3, '/', 1, 2, 1, 1},
        {".\\a", -1, '\\', 1, 2, 1, 1},
        {":a", 2, ':', 1, 1, 1, 1},
        {".", -1, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_getstyle(c.name), c.style);
        EXPECT_EQ(path_getseparator(c.name), c.sep);
        // Starting from 99 shows that the calls write their second result even when it is 0.
        long skip = 99, ex = 99;
        EXPECT_EQ(path_nameisrelative(c.name, &skip), c.relative);
        EXPECT_EQ(skip, c.skip);
        EXPECT_EQ(path_namehasseparators(c.name, &ex), c.has);
        EXPECT_EQ(ex, c.explicitPath);
    }
    long skip = 99, ex = 99;
    EXPECT_EQ(path_getstyle(nullptr), -1);
    EXPECT_EQ(path_getseparator(nullptr), 0);
    EXPECT_EQ(path_nameisrelative(nullptr, &skip), 0);
    EXPECT_EQ(skip, 0);
    EXPECT_EQ(path_namehasseparators(nullptr, &ex), 0);
    EXPECT_EQ(ex, 0);
}

TEST(PathName, SplittingAndJoiningNames)
{
    // Folder and file come from path_splitnames, last from path_lastname and tail from
    // path_namefrompathname. They treat a trailing separator differently: for a/b/ the last name
    // is b, but the tail is empty. A single name lands in folder, not in file.
    struct Split {
        const char *name, *folder, *file, *last, *tail;
        // Length of the last component, without a trailing separator: 5 for c.txt in a/b/c.txt, 4
        // for name/.
        long result;
    } cases[] = {
        {"a/b/", "a", "b", "b", "", 1},
        {"a/b/c.txt", "a/b", "c.txt", "c.txt", "c.txt", 5},
        {"name", "name", "", "name", "name", 4},
        {"name/", "name", "", "name", "", 4},
        {"/a", "", "a", "a", "/a", 1},
        {"Vol:x\\y", "Vol:x", "y", "y", "y", 1},
        {"", "", "", "", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char folder[MAX_PATH_CHARS] = "junk", file[MAX_PATH_CHARS] = "junk", out[MAX_PATH_CHARS];
        EXPECT_EQ(path_splitnames(c.name, folder, file), c.result);
        EXPECT_STREQ(folder, c.folder);
        EXPECT_STREQ(file, c.file);
        path_lastname(c.name, out);
        EXPECT_STREQ(out, c.last);
        path_namefrompathname(c.name, out);
        EXPECT_STREQ(out, c.tail);
    }

    struct Final {
        const char *name;
        long style;
        const char *want;
    } finals[] = {{"a", 2, "a:"}, {"a", 4, "a\\"}, {"a", 3, "a/"}, {"a", 7, "a/"}, {"a/", 2, "a/"}, {"a:", 3, "a:"}};
    for (const auto &c : finals) {
        char buf[MAX_PATH_CHARS];
        std::strcpy(buf, c.name);
        path_finalseparator(buf, c.style);
        EXPECT_STREQ(buf, c.want);
    }
    char full[MAX_PATH_CHARS];
    // The string fills the buffer up to its terminator, so no separator fits and the length must
    // stay the same.
    std::string max(MAX_PATH_CHARS - 1, 'x');
    std::strcpy(full, max.c_str());
    path_finalseparator(full, 3);
    EXPECT_EQ(std::strlen(full), size_t(MAX_PATH_CHARS - 1));

    char out[MAX_PATH_CHARS];
    path_concat(out, "a", "b", '/');
    EXPECT_STREQ(out, "a/b");
    path_concat(out, "a/", "b", ':');
    EXPECT_STREQ(out, "a/b");
    path_concat(out, "Vol:", "b", '/');
    EXPECT_STREQ(out, "Vol:b");
}

TEST(PathName, FileUrlsAreEscapedAndKeepTheirFragment)
{
    // File types come from the file format table, which needs the object system.
    mess_init();
    obex_init();
    std::string dir = makeDir(kivtest::tempHome() + "/url dir#1");
    ASSERT_FALSE(dir.empty());
    for (const char *f : {"page one.html", "a?b.html", "caf\xc3\xa9.html"}) std::ofstream(dir + "/" + f) << "x";
    std::string enc = "file://" + realOf(kivtest::tempHome()) + "/url%20dir%231/";

    // The accented letter is two UTF-8 bytes, C3 and A9, each escaped on its own. In page
    // one.html?q=1 the part from ? on is kept, while in a?b.html#t the ? belongs to the name and
    // becomes %3F.
    struct Case {
        std::string name, want;  // empty want: not found
    } cases[] = {
        {dir + "/page one.html#top", enc + "page%20one.html#top"},
        {dir + "/page one.html?q=1", enc + "page%20one.html?q=1"},
        {dir + "/page one.html", enc + "page%20one.html"},
        {dir + "/caf\xc3\xa9.html", enc + "caf%C3%A9.html"},
        {canonOf(dir) + "/page one.html#x?y", enc + "page%20one.html#x?y"},
        // '#' in a folder name is part of the name; '?' in the file name
        // needs a '#' after it to survive
        {dir + "/a?b.html#t", enc + "a%3Fb.html#t"},
        {dir + "/missing.html#top", ""},
        {"#top", ""},
    };
    for (const auto &c : cases) {
        // A failing call leaves the buffer as it was, unlike path_nameconform, which clears it.
        char url[MAX_PATH_CHARS] = "untouched";
        short r = path_tourl(c.name.c_str(), url);
        if (c.want.empty()) {
            EXPECT_EQ(r, -1) << c.name;
            EXPECT_STREQ(url, "untouched");
        } else {
            EXPECT_EQ(r, 0) << c.name;
            EXPECT_EQ(std::string(url), c.want) << c.name;
        }
    }
}

} // namespace

namespace {

TEST(PathName, NamesRelativeToABase)
{
    std::string root = makeDir(kivtest::tempHome() + "/rel");
    std::string proj = makeDir(root + "/proj");
    makeDir(proj + "/media");
    ASSERT_FALSE(proj.empty());
    // The base is a folder if it ends in a slash or exists as one; otherwise its last component is
    // dropped, so /A/B/proj/p.kivproj counts as /A/B/proj. Each base folder the target does not
    // share gives one step up: from /A/B/proj/ to /Z/w that is three.
    struct Case {
        std::string base, target, want;
        // A result of -1 comes in two forms: another volume leaves the target in the buffer, an
        // empty base or target leaves an empty string.
        short ret;
    } cases[] = {
        {"/A/B/proj/", "/A/B/proj/media/x.aif", "./media/x.aif", 0},
        {"/A/B/proj/", "/A/B/other/y.txt", "../other/y.txt", 0},
        {"/A/B/proj/", "/A/B/", "..", 0},
        {"/A/B/proj/", "/A/B/proj/", ".", 0},
        {"/A/B/proj/", "/Z/w", "../../../Z/w", 0},
        {"/A/B/pro/", "/A/B/proj/x", "../proj/x", 0},  // a shared prefix is no shared folder
        {"/A/b/", "/A/B/x", "../B/x", 0},              // case counts
        {withBoot("{B}:/A/B/proj/"), "/A/B/x", "../x", 0},
        {"/A/B/proj/p.kivproj", "/A/B/proj/q.aif", "./q.aif", 0},
        // existing folders written without their final '/'
        {proj, proj, ".", 0},
        {proj + "/p.kivproj", proj + "/media", "./media", 0},
        {proj, root + "/x.txt", "../x.txt", 0},
        // another volume: the target as given
        {"/A/B/", "Data:/A/B/x", "Data:/A/B/x", -1},
        {"Data:/A/", "Data:/A/B/x", "./B/x", 0},
        {"", "/A/x", "", -1},
        {"/A/", "", "", -1},
    };
    for (const auto &c : cases) {
        char out[MAX_PATH_CHARS] = "garbage";
        EXPECT_EQ(path_torelativepath(c.base.c_str(), c.target.c_str(), out), c.ret) << c.base << " " << c.target;
        EXPECT_EQ(std::string(out), c.want) << c.base << " " << c.target;
    }
    // a result that would not fit is refused, not cut
    auto deep = [](int levels) {
        std::string d = "/A/";
        for (int i = 0; i < levels; i++) d += "d/";
        return d;
    };
    std::string far = "/A/" + std::string(1200, 'x');
    char out[MAX_PATH_CHARS] = "garbage";
    // Each level costs 3 characters for its ../, so 200 levels and the name take 600 + 1200. With
    // 300 levels it would be 2100, so both counts depend on MAX_PATH_CHARS and must change with
    // it.
    EXPECT_EQ(path_torelativepath(deep(200).c_str(), far.c_str(), out), 0);
    EXPECT_EQ(std::strlen(out), 600 + 1200u);
    EXPECT_EQ(path_torelativepath(deep(300).c_str(), far.c_str(), out), -1);
    EXPECT_STREQ(out, "");
}

} // namespace

} // namespace KIV_TEST_UNIT
