// Device projects: the project a hosted device patcher carries, the host's
// own request for one, and the frozen device file of a snapshot. A test
// "hostowner" stands for the workstation's device object.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/dialogfolders_internal.h"
#include "jpatcherlib/projects/project_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
namespace pj = kiv::project;

namespace {

// The class is made once, on first use, and has no constructor, so the object is allocated
// directly instead of by name. The caller frees it.
t_object *newHostOwner()
{
    static t_class *c = [] {
        t_class *k = class_new("hostowner", nullptr, nullptr, long(sizeof(t_object)), nullptr, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// Being hosted is told by whether this symbol's thing is set. The 1 is a mere marker and must not
// be used as an object. The setting is process-wide, so a test that switches it has to mind the
// ones after it.
void setHosted(bool on) { gensym("##is_host_daw9##")->thing = on ? reinterpret_cast<t_object *>(1) : nullptr; }

// The save dialog keeping its proposed name, in a chosen folder.
short g_saveFolder = 0;
std::string g_proposed;
t_fourcc g_proposedType = 0;
// Leaves the name buffer alone, so the proposed name stands, and records that name and the first
// offered file type for the test to check. Returns 0 when a folder is set and 1 when not.
short answerSave(char *, short *path, t_fourcc *, t_fourcc *types, short count, short, const char *proposed,
                 const char *, const char *, short)
{
    g_proposed = proposed ? proposed : "";
    g_proposedType = types && count > 0 ? types[0] : 0;
    *path = g_saveFolder;
    return g_saveFolder ? 0 : 1;
}

// Runs a script and returns what it printed, errors included, so a failing script shows its
// message in the failed comparison. If the process can't be started the result is empty. The
// script file has one fixed name and is overwritten by the next call.
std::string python(const std::string &script)
{
    const std::string file = kivtest::tempHome() + "/devtest.py";
    kivtest::writeFile(file, script);
    std::string out;
    if (FILE *p = popen(("python3 " + file + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// Works on a scratch copy of the device folder, hosted by default; the tests switch hosting off
// for their negative cases.
class DeviceProject : public ::testing::Test {
protected:
    fs::path root;
    t_object *owner = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        fileformat_init();
        jsonwriter_initclass();
        project_init();
        path_freelists();
        root = fs::path(kivtest::tempHome()) /
               ("dev_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/device", root / "device",
                 fs::copy_options::recursive);
        owner = newHostOwner();
        setHosted(true);
    }
    void TearDown() override
    {
        // Both symbols are global, so they are cleared for the next test. The owner is freed here
        // because the patchers merely refer to it; each test frees its own patchers before this
        // point.
        setHosted(false);
        gensym("##nextobexprototype##")->thing = nullptr;
        object_free(owner);
        path_freelists();
        fs::remove_all(root);
    }

    // The device patcher as the host builds it: its obex entries come with
    // the one-time prototype.
    t_object *loadDevice(const char *devicename, bool withOwner = true)
    {
        t_dictionary *d = nullptr;
        if (dictionary_read("device.kivpat", kivtest::pathIdOf((root / "device").string()), &d) != 0 || !d)
            return nullptr;
        t_hashtab *proto = hashtab_new(0);
        if (devicename)
            hashtab_storesym(proto, gensym("##devicename##"), gensym(devicename));
        // Stored as a reference, so freeing a patcher leaves the owner alone; one owner serves
        // several patchers within a test.
        if (withOwner)
            hashtab_storeflags(proto, gensym("##plugdevice##"), owner, OBJ_FLAG_REF);
        // The prototype is in place just while jpatcher_new runs. Left set, it could also be taken
        // by the next object made.
        gensym("##nextobexprototype##")->thing = reinterpret_cast<t_object *>(proto);
        t_atom a;
        atom_setobj(&a, d);
        t_object *patcher = jpatcher_new(gensym("jpatcher"), 1, &a);
        gensym("##nextobexprototype##")->thing = nullptr;
        // The patcher is finished, so the table and the dictionary can go; the owner must survive,
        // because TearDown frees it.
        hashtab_chuck(proto);
        object_free(d);
        return patcher;
    }

    // Null when the patcher carries no project, which the tests use as the sign that none was
    // made.
    static t_project *projectOf(t_object *patcher)
    {
        return reinterpret_cast<t_project *>(object_attr_getobj(patcher, gensym("project")));
    }

    static bool hasKey(t_dictionary *d, const char *key) { return dictionary_hasentry(d, gensym(key)) != 0; }
};

TEST_F(DeviceProject, APatcherCarryingProjectMakesOneNamedAfterTheDevice)
{
    // A project needs both a host and a name. Without a name there is a warning and no project;
    // without a host there is no project and no warning either.
    struct Case {
        const char *what;
        bool hosted;
        const char *name;
        bool made, warned;
    } cases[] = {
        {"hosted, named", true, "Bass.akvd", true, false},
        {"hosted, no name", true, nullptr, false, true},
        {"not hosted", false, "Bass.akvd", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setHosted(c.hosted);
        // Made anew for each case, so a warning from one case isn't counted in the next.
        kivtest::PostCapture cap;
        t_object *patcher = loadDevice(c.name);
        ASSERT_NE(patcher, nullptr);
        bool warned = false;
        for (const std::string &t : cap.texts())
            warned |= t.find("device project: device patcher has no name!") != std::string::npos;
        EXPECT_EQ(warned, c.warned);
        t_project *x = projectOf(patcher);
        EXPECT_EQ(x != nullptr, c.made);
        if (x) {
            EXPECT_STREQ(x->name->name, c.name);
            EXPECT_EQ(project_is_device(x), 1);
            EXPECT_EQ(x->devicepatcher, patcher);
            // A device project has no folder of its own on disk; this constant takes the place of
            // a folder id, in the project and in the item for the device itself.
            EXPECT_EQ(x->folder, PROJECT_DEVICEFOLDER);
            EXPECT_EQ(x->hideprojectwindow, 1) << "read from the dictionary";
            // The project lists the device patcher as an item under the device's own name, tied to
            // the live patcher object instead of a file.
            t_dataspec *self = nullptr, *notes = nullptr;
            pj::itemnameIsUnique(x, c.name, &self);
            pj::itemnameIsUnique(x, "notes.txt", &notes);
            ASSERT_NE(self, nullptr);
            EXPECT_EQ(self->folder, PROJECT_DEVICEFOLDER);
            EXPECT_EQ(self->deviceobject, patcher);
            EXPECT_EQ(x->opencount, 1);
            EXPECT_NE(notes, nullptr);
            // Written back under "project" inside "patcher", without "name"
            // and without the item standing for the patcher itself.
            t_dictionary *d = dictionary_new();
            ASSERT_EQ(jpatcher_appendtodictionary(patcher, d), 0);
            // The inner dictionaries are parts of d: they are not freed one by one and are gone
            // once d is freed below.
            t_object *pd = nullptr, *proj = nullptr, *contents = nullptr, *patchers = nullptr;
            ASSERT_EQ(dictionary_getdictionary(d, gensym("patcher"), &pd), KERNEL_ERR_NONE);
            ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(pd), gensym("project"), &proj),
                      KERNEL_ERR_NONE);
            auto *pdict = reinterpret_cast<t_dictionary *>(proj);
            EXPECT_FALSE(hasKey(pdict, "name"));
            ASSERT_EQ(dictionary_getdictionary(pdict, gensym("contents"), &contents), KERNEL_ERR_NONE);
            EXPECT_TRUE(hasKey(reinterpret_cast<t_dictionary *>(contents), "data"));
            // The lookup has to fail here: the item for the device itself would have been the
            // entry under "patchers", and it is left out when writing.
            EXPECT_NE(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(contents), gensym("patchers"),
                                               &patchers),
                      KERNEL_ERR_NONE);
            object_free(d);
        }
        object_free(patcher); // frees the project it embeds
    }
}

TEST_F(DeviceProject, TheHostMakesOneForItsPatcher)
{
    t_object *patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    ASSERT_NE(patcher, nullptr);
    // This patcher is not built from a prototype, so the owner is attached afterwards, again as a
    // reference.
    object_obex_storeflags(patcher, gensym("##plugdevice##"), owner, OBJ_FLAG_REF);
    setHosted(false);
    EXPECT_EQ(project_newfromdevice(gensym("Keys.akvd"), patcher), nullptr) << "only while hosted";
    setHosted(true);
    t_project *first = project_newfromdevice(gensym("Keys.akvd"), patcher);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(projectOf(patcher), first);
    EXPECT_EQ(first->hideprojectwindow, 1);
    EXPECT_EQ(first->devicepatcher, patcher);
    EXPECT_EQ(project_is_device(first), 1);
    EXPECT_EQ(project_has_path(first), 0);
    // Taken while the project still exists. Its memory may be used again for the second project,
    // so the address alone can't tell whether the first is gone; address and serial together can.
    const uint64_t firstSerial = first->serial;
    // A second one replaces the first, which the patcher owned: it is freed
    // and the system log says so.
    kivtest::PostCapture cap;
    t_project *second = project_newfromdevice(gensym("Keys.akvd"), patcher);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(projectOf(patcher), second);
    EXPECT_FALSE(pj::isLive(first, firstSerial));
    EXPECT_NE(cap.log().find("existing project found while embedding project in patcher"), std::string::npos);
    // Lookups of the device's own name find the patcher standing for it.
    t_dataspec *self = nullptr;
    // The result 0 means that the name is taken, and the item holding it comes back in self.
    // "keys.AKVD" finds "Keys.akvd", so case is ignored.
    ASSERT_EQ(pj::itemnameIsUnique(second, "keys.AKVD", &self), 0);
    char name[MAX_PATH_CHARS] = "";
    short path = 0;
    long local = 0;
    EXPECT_EQ(pj::locateDataspec(second, self, name, &path, &local), 0);
    EXPECT_EQ(path, PROJECT_DEVICEFOLDER);
    const uint64_t secondSerial = second->serial;
    object_free(patcher);
    EXPECT_FALSE(pj::isLive(second, secondSerial)) << "the patcher frees its project";
}

// The snapshot's frozen device file: the header read from the device file
// with "ptch" giving the frozen patcher's length, then the patcher's JSON.
TEST_F(DeviceProject, SnapshotFreezesTheDevice)
{
    t_object *patcher = loadDevice("Bass.akvd");
    ASSERT_NE(patcher, nullptr);
    t_project *x = projectOf(patcher);
    ASSERT_NE(x, nullptr);
    const short deviceFolder = kivtest::pathIdOf((root / "device").string());
    // The patcher came from a dictionary, so its folder is set by hand; Bass.akvd, whose header
    // the snapshot copies, lies there.
    reinterpret_cast<t_jpatcher *>(patcher)->pathid = deviceFolder;
    fs::create_directories(root / "out");
    const short out = kivtest::pathIdOf((root / "out").string());
    const short temp = path_tempfolder();
    ASSERT_NE(temp, 0);
    char kivName[MAX_PATH_CHARS] = "", tempName[MAX_PATH_CHARS] = "";
    // An empty file name gives the path of the folder itself. It is then turned into the native
    // form, since std::filesystem is used on it below.
    ASSERT_EQ(path_topathname(temp, "", kivName), 0);
    ASSERT_EQ(path_nameconform(kivName, tempName, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM), 0);

    {
        kivtest::PostCapture cap;
        EXPECT_EQ(pj::deviceSnapshot(x, out, "snap.zip"), 0);
        EXPECT_TRUE(fs::exists(root / "out/snap.zip"));
    }
    // The dated frozen file in the temporary folder.
    std::string frozen;
    // The date in the name isn't known beforehand, so the file is found by its start and its
    // extension.
    for (const auto &e : fs::directory_iterator(tempName))
        if (e.path().filename().string().rfind("Bass_", 0) == 0 && e.path().extension() == ".akvd")
            frozen = e.path().string();
    ASSERT_FALSE(frozen.empty());
    // Reads the frozen file independently of the code under test: it finds "ptch", takes the four
    // bytes after it as a little-endian length and treats the rest as the patcher's JSON.
    const std::string report = python("import struct, json\n"
                                      "b = open('" + frozen + "', 'rb').read()\n"
                                      "at = b.index(b'ptch')\n"
                                      "n, = struct.unpack('<I', b[at + 4:at + 8])\n"
                                      "body = b[at + 8:]\n"
                                      "d = json.loads(body)\n"
                                      "print(at, n == len(body), 'project' in d['patcher'], b[:4].decode())\n");
    // The tag is at byte 28, so its length is in bytes 32 to 35 and the JSON starts at 36. The
    // length equals the rest of the file, the patcher still contains its project, and the file
    // starts with "ampf".
    EXPECT_EQ(report, "28 True True ampf\n");
    // Removed so that later searches of the temporary folder don't find it again.
    fs::remove(frozen);
    // The "snapshot" command of a device project asks for a dated ".akvd.zip".
    {
        g_saveFolder = out;
        // Static, since only its address is handed over. Just the save dialog is filled in; the
        // other two are null, so this command must not ask for them.
        static const kiv::dialogs::Platform fake{nullptr, answerSave, nullptr};
        kiv::dialogs::setPlatform(&fake);
        EXPECT_EQ(project_consolidate(x, 1, 1), 0);
        kiv::dialogs::setPlatform(nullptr);
        // Eight digits for the date and six for the time. The same proposed name is then expected
        // as the file in the chosen folder, because the fake leaves it unchanged.
        EXPECT_TRUE(std::regex_match(g_proposed, std::regex("Bass_\\d{8}_\\d{6}\\.akvd\\.zip"))) << g_proposed;
        EXPECT_EQ(g_proposedType, KIV_FOURCC('z', 'i', 'p', ' '));
        EXPECT_TRUE(fs::exists(root / "out" / g_proposed));
        for (const auto &e : fs::directory_iterator(tempName))
            if (e.path().filename().string().rfind("Bass_", 0) == 0 && e.path().extension() == ".akvd")
                fs::remove(e.path());
    }

    // A device file whose header holds no "ptch" chunk.
    fs::rename(root / "device/badheader.akvd", root / "device/Bass.akvd");
    kivtest::PostCapture cap;
    EXPECT_EQ(pj::deviceSnapshot(x, out, "bad.zip"), -1);
    EXPECT_FALSE(fs::exists(root / "out/bad.zip"));
    bool told = false;
    for (const std::string &t : cap.texts())
        told |= t.find("Bass.akvd: could not create device project snapshot") != std::string::npos;
    EXPECT_TRUE(told);
    // Nor without the device file, or for a project that is not a device's.
    fs::remove(root / "device/Bass.akvd");
    EXPECT_EQ(project_freezedevice_and_ziptofile(x, "a.akvd", out, "c.zip"), -1);
    // With the good file put back and hosting off, the refusal can only come from the project no
    // longer counting as a device's. Hosting is switched on again before the patcher is freed.
    setHosted(false);
    fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/device/Bass.akvd", root / "device/Bass.akvd");
    EXPECT_EQ(project_freezedevice_and_ziptofile(x, "a.akvd", out, "c.zip"), -1);
    setHosted(true);
    object_free(patcher);
}

TEST_F(DeviceProject, HeaderChunksUpToPtchWithinTheFirst128Bytes)
{
    // Four bytes, lowest first, whatever the machine's own order: 7 becomes 07 00 00 00.
    auto le = [](uint32_t v) {
        return std::string{char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
    };
    // A tag of four characters, a four-byte length and n filler bytes, so n + 8 bytes in all.
    auto chunk = [&](const char *tag, size_t n) { return std::string(tag, 4) + le(uint32_t(n)) + std::string(n, 'z'); };
    struct Case {
        const char *what;
        std::string bytes;
        // The expected size counts everything up to and including the length after "ptch"; the
        // offset is where that length starts, always size - 4 when found. With a 112-byte first
        // chunk, 120 + 8 = 128 just fits; with 113 it would end at 129 and both are -1. The
        // wrapping case uses 0xfffffff8, which plus the 8 header bytes is 0 in 32 bits, so a
        // careless sum would never move on.
        long size, offset;
    } cases[] = {
        {"ptch first", "ptch" + le(7), 8, 4},
        {"after two chunks", chunk("ampf", 4) + chunk("meta", 8) + "ptch" + le(0), 36, 32},
        {"ends at byte 128", chunk("pad0", 112) + "ptch" + le(1), 128, 124},
        {"a byte past 128", chunk("pad0", 113) + "ptch" + le(1), -1, -1},
        {"a chunk running past 128", chunk("ampf", 4).substr(0, 4) + le(200) + std::string(200, 'z'), -1, -1},
        {"length wrapping round", "ampf" + le(0xfffffff8u) + "ptch" + le(0), -1, -1},
        {"short read", std::string("ptc"), -1, -1},
        {"header cut inside", "ampf" + le(4) + "ab", -1, -1},
        {"no bytes", std::string(), -1, -1},
    };
    for (const Case &c : cases) {
        // Starts at a value no case expects, so a failure has to write -1 and can't just leave the
        // variable alone.
        long at = 99;
        EXPECT_EQ(project_deviceheader_read(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                            long(c.bytes.size()), &at),
                  c.size)
            << c.what;
        EXPECT_EQ(at, c.offset) << c.what;
    }
}

// The project of a device is read on the host's side: its open actions are
// never run, and the console says so once.
TEST_F(DeviceProject, OpenActionsOfADeviceProjectAreNotRun)
{
    fs::create_directories(root / "defaults");
    const short defaults = kivtest::pathIdOf((root / "defaults").string());
    ASSERT_NE(project_setdefaultpath(defaults, 1), 0);
    // The folder is named after the device without its extension: "Bass.akvd" leads to "Bass
    // Project". It has to exist, with its actions file, before the patcher is loaded.
    fs::create_directories(root / "defaults/Kiv Host Devices/Bass Project");
    std::ofstream(root / "defaults/Kiv Host Devices/Bass Project/openactions.txt") << "devtest-openactions bang;";
    path_freelists();
    int alerts = 0;
    // The handler is a plain function pointer and can't capture, so it reaches the local counter
    // through a static pointer. That pointer is good only while this test runs.
    static int *s_alerts = nullptr;
    s_alerts = &alerts;
    post_alert_handler saved = post_setalerthandler(
        [](void *, const char *, const char *, const char *, const char *, const char *) -> long {
            ++*s_alerts;
            return 3;
        });
    kivtest::PostCapture cap;
    t_object *patcher = loadDevice("Bass.akvd");
    ASSERT_NE(patcher, nullptr);
    ASSERT_NE(projectOf(patcher), nullptr);
    int lines = 0;
    // The line is posted from queued work, so the queue is run until it shows up, at most 100
    // times. Each round reads all captured texts again; stopping at the first hit keeps one line
    // from being counted twice, while two lines in the same round would still give 2.
    for (int i = 0; i < 100 && lines == 0; ++i) {
        sched_dequeue();
        for (const std::string &t : cap.texts())
            lines += t.find("openactions.txt of project Bass.akvd not run: device project") != std::string::npos;
    }
    EXPECT_EQ(lines, 1);
    // No alert at all: the user isn't even asked whether the actions should run.
    EXPECT_EQ(alerts, 0);
    // Put back before the counter it refers to goes out of scope.
    post_setalerthandler(saved);
    object_free(patcher);
    // The default folder was set for this test alone and lies in the scratch folder, which
    // TearDown deletes, so the setting is undone here.
    project_clean_defaultpath(1);
}

} // namespace

} // namespace KIV_TEST_UNIT
