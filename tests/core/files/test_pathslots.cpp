// User search-path slots and the search-path synchronisation object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/pathtable_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/charset.h"
#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/path.h"
#include "kiv/prefsfolder.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

std::string slotName(short slot)
{
    t_symbol *s = nullptr;
    path_getprefstring(1, slot, &s);
    return s ? s->name : "(null)";
}

class PathSlots : public ::testing::Test {
protected:
    // gtest runs this once per suite and PathSync inherits it, so in a full run the init calls
    // happen twice in one process and must allow that.
    static void SetUpTestSuite()
    {
        obex_init();
        charset_init();
        fileformat_init();
        path_init();
    }
    // The slots are global to the process, so they are emptied on both sides of a test; otherwise
    // leftovers would shift which slot counts as the first empty one.
    void SetUp() override { kiv::pathtable::resetPrefSlots(); }
    void TearDown() override { kiv::pathtable::resetPrefSlots(); }
};

TEST_F(PathSlots, WritesWithoutASlotFillTheFirstEmptyOneThenGrowByTen)
{
    ASSERT_EQ(path_setprefstring(1, 3, "Data:/three", 1, gensym("third")), 0);
    ASSERT_EQ(path_setprefstring(1, -1, "Data:/first", 0, nullptr), 0);
    EXPECT_EQ(slotName(1), "Data:/first");
    // Slots 1 and 3 are taken, so f0 goes to slot 2 and f1 to slot 4; from there each name lands
    // in slot i + 3, which puts f13 in slot 16.
    for (int i = 0; i < 14; ++i)
        ASSERT_EQ(path_setprefstring(1, -1, ("Data:/f" + std::to_string(i)).c_str(), 1, nullptr), 0);
    EXPECT_EQ(slotName(16), "Data:/f13");
    EXPECT_EQ(path_getprefsize(1), 16);
    // All 16 used: the array grows to 26 and slot 26 is written.
    ASSERT_EQ(path_setprefstring(1, -1, "Data:/extra", 1, nullptr), 0);
    EXPECT_EQ(path_getprefsize(1), 26);
    EXPECT_EQ(slotName(26), "Data:/extra");
    EXPECT_EQ(slotName(20), "<none>");
    // A slot above the count grows the array to exactly that many.
    ASSERT_EQ(path_setprefstring(1, 30, "Data:/thirty", 0, nullptr), 0);
    EXPECT_EQ(path_getprefsize(1), 30);
    EXPECT_EQ(slotName(31), "Data:/thirty") << "above the count reads the last slot";
}

TEST_F(PathSlots, SavedAsTheMessagesThatSetThem)
{
    short prefs = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &prefs), 0);
    const fs::path file = fs::path(kivtest::tempHome()) / ".config" / "Orvanel" / "kivsearchpaths.txt";
    fs::remove(file);
    path_saveprefpaths();
    EXPECT_FALSE(fs::exists(file)) << "nothing set, nothing written";

    // Empty slots are left out unless they keep a label.
    ASSERT_EQ(path_setprefstring(1, 2, "<none>", 1, gensym("kept label")), 0);
    ASSERT_EQ(path_setprefstring(1, 5, "Data:/flat", 0, nullptr), 0);
    ASSERT_EQ(path_setprefstring(1, 7, "Data:/tree", 1, gensym("mine")), 0);
    path_setpermanent();
    EXPECT_EQ(kivtest::readFile(file.string()),
              "kiv setsearchpath 2 <none> \"kept label\";\rkiv setsearchpath_nonrecursive 5 Data:/flat <none>;\r"
              "kiv setsearchpath 7 Data:/tree mine;\r");
    fs::remove(file);
}

TEST_F(PathSlots, ReadsClampTheSlotAndNormaliseNames)
{
    t_symbol *s = nullptr;
    EXPECT_EQ(path_getprefstring(1, 1, &s), 1) << "nothing written yet";
    EXPECT_STREQ(s->name, "<none>");
    EXPECT_EQ(path_getprefsize(1), 1);

    ASSERT_EQ(path_setprefstring(1, 1, "Data:a:b", 1, gensym("mine")), 0);
    struct Case {
        short slot;
        const char *name;
        const char *label;
        long flags;
        short result;
    };
    const Case cases[] = {
        {1, "Data:/a/b", "mine", 1, 0},
        {0, "Data:/a/b", "mine", 1, 0},  // slot 0 reads slot 1
        {-4, "Data:/a/b", "mine", 1, 0}, // so does any number below 1
        {2, "<none>", "<none>", 0, 1},
        {99, "<none>", "<none>", 0, 1}, // the last slot
    };
    for (const Case &c : cases) {
        EXPECT_EQ(path_getprefstring(1, c.slot, &s), c.result) << c.slot;
        EXPECT_STREQ(s->name, c.name) << c.slot;
        t_symbol *label = nullptr;
        long flags = -1;
        path_getpreflabel(1, c.slot, &label);
        path_getprefflags(1, c.slot, &flags);
        EXPECT_STREQ(label->name, c.label) << c.slot;
        EXPECT_EQ(flags, c.flags) << c.slot;
    }

    EXPECT_EQ(path_getprefstring(0, 1, &s), 0);
    EXPECT_STREQ(s->name, "kiv-startup");
    EXPECT_EQ(path_getprefstring(3, 1, &s), 1);
    // Slot 0 is taken as slot 1 on writing too, and the name is normalised from Data:help to
    // Data:/help.
    ASSERT_EQ(path_setprefstring(3, 0, "Data:help", 0, nullptr), 0);
    EXPECT_EQ(path_getprefstring(3, 1, &s), 0);
    EXPECT_STREQ(s->name, "Data:/help");
    EXPECT_EQ(path_getprefsize(3), 1);
    // A label alone marks a slot as used.
    ASSERT_EQ(path_setprefstring(1, 5, "<none>", 0, gensym("labelled")), 0);
    // The size is the number of the highest used slot: slots 2 to 4 are empty and still count.
    EXPECT_EQ(path_getprefsize(1), 5);
}

// A peer that records what it is sent.
struct Sent {
    std::string selector;
    std::string name;
    long flag;
};
// Global because the client consists of plain function pointers, which carry no pointer to the
// test object.
std::vector<Sent> g_sent;
// The peer handle is a real object: the sync frees it with itself.
void *g_peer = nullptr;

symbol *fakeUrl() { return gensym("local:peer"); }
void *fakeGet(symbol *, symbol *objid)
{
    // Only the id given to the sync object at creation finds a peer, so a wrong id would show as
    // missing messages.
    if (objid != gensym("peer7"))
        return nullptr;
    g_peer = atomarray_new(0, nullptr);
    return g_peer;
}
long fakeSend(void *peer, symbol *sel, long ac, t_atom *av)
{
    EXPECT_EQ(peer, g_peer);
    EXPECT_EQ(ac, 2);
    g_sent.push_back({sel->name, atom_getsym(&av[0])->name, static_cast<long>(atom_getlong(&av[1]))});
    return 0;
}
const kiv::pathtable::PeerClient kFake = {fakeUrl, fakeGet, fakeSend};

class PathSync : public PathSlots {
protected:
    void SetUp() override
    {
        PathSlots::SetUp();
        g_sent.clear();
        std::string templ = kivtest::tempHome() + "/sync-XXXXXX";
        // mkdtemp writes the final name over the XXXXXX, so it needs the writable string.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        root = fs::canonical(templ).string();
        fs::create_directories(root + "/top/inner");
        fs::create_directories(root + "/peer");
        ASSERT_EQ(path_frompathname((root + "/top").c_str(), &top, file), 0);
        ASSERT_EQ(path_frompathname((root + "/peer").c_str(), &peer, file), 0);
        // Messages carry names, not folder numbers, so the tests compare with the names that
        // path_topathname gives for the same folders.
        ASSERT_EQ(path_topathname(top, nullptr, topName), 0);
        ASSERT_EQ(path_topathname(peer, nullptr, peerName), 0);
        // The fake goes in before the sync object is created, so the object cannot reach a real
        // peer first.
        kiv::pathtable::setPeerClient(&kFake);
        t_atom arg;
        atom_setsym(&arg, gensym("peer7"));
        sync = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("remotekivpathsync"), 1, &arg));
        ASSERT_NE(sync, nullptr);
    }
    void TearDown() override
    {
        // The search list outlives the test, so both folders are taken out of it before they are
        // deleted. A test may have freed the sync itself and set it to null.
        path_removepath(top);
        path_removepath(peer);
        if (sync)
            object_free(sync);
        kiv::pathtable::setPeerClient(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
        PathSlots::TearDown();
    }
    static bool inSearch(short id)
    {
        // path_getnext starts from 0, puts the next folder number in n and returns nonzero at the
        // end of the list.
        for (short n = 0; path_getnext(path_getlist(PATHLIST_SEARCH), &n) == 0;)
            if (n == id)
                return true;
        return false;
    }

    std::string root;
    short top = 0, peer = 0;
    char file[MAX_FILENAME_CHARS] = "";
    char topName[MAX_PATH_CHARS] = "";
    char peerName[MAX_PATH_CHARS] = "";
    t_object *sync = nullptr;
};

TEST_F(PathSync, LocalChangesAreAnnouncedAndPeerChangesAreNotEchoed)
{
    EXPECT_EQ(kiv::pathtable::activePathSync(), sync);
    path_addpath(top, 1, 0);
    ASSERT_EQ(g_sent.size(), 1u) << "only the top folder, not its subfolder";
    EXPECT_EQ(g_sent[0].selector, "addpath");
    EXPECT_EQ(g_sent[0].name, topName);
    EXPECT_EQ(g_sent[0].flag, 1);

    // Calls on the sync object stand for messages arriving from the peer. They change the search
    // list, but the count of sent messages must stay 1, or two programs would send the same change
    // back and forth.
    t_atom args[2];
    atom_setsym(&args[0], gensym(peerName));
    atom_setlong(&args[1], 0);
    object_method_typed(sync, gensym("addpath"), 2, args, nullptr);
    EXPECT_TRUE(inSearch(peer));
    object_method_typed(sync, gensym("removepath"), 1, args, nullptr);
    EXPECT_FALSE(inSearch(peer));
    object_method_typed(sync, gensym("addpaths"), 2, args, nullptr);
    EXPECT_TRUE(inSearch(peer));
    EXPECT_EQ(g_sent.size(), 1u) << "the peer's own changes are not sent back";

    path_removepath(top);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].selector, "removepath");
    EXPECT_EQ(g_sent[1].name, topName);
    EXPECT_EQ(g_sent[1].flag, 0);
}

TEST_F(PathSync, GetAllPathsListsOnlyTopFolders)
{
    path_addpath(top, 1, 0);
    short inner = 0;
    ASSERT_EQ(path_getpath(top, "inner", &inner), 0);
    ASSERT_TRUE(inSearch(inner));
    t_atom rv;
    ASSERT_EQ(object_method_typed(sync, gensym("getallpaths"), 0, nullptr, &rv), 0);
    ASSERT_EQ(rv.a_type, A_OBJ);
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(rv.a_w.w_obj), &ac, &av);
    bool sawTop = false;
    // The array holds pairs of folder name and flag, so the loop moves by two and ignores a name
    // without its flag.
    for (long i = 0; i + 1 < ac; i += 2) {
        std::string name = atom_getsym(&av[i])->name;
        EXPECT_EQ(name.find(std::string(topName) + "/inner"), std::string::npos) << name;
        if (name == topName) {
            sawTop = true;
            EXPECT_EQ(atom_getlong(&av[i + 1]), 1);
        }
    }
    EXPECT_TRUE(sawTop);
    // The returned array belongs to the caller, so it is freed here after the checks.
    object_free(rv.a_w.w_obj);
}

TEST_F(PathSync, NamesThatAreNotFoldersAndMissingPeersChangeNothing)
{
    t_atom args[2];
    // The parent folder exists but the last part does not; the call must not fall back to adding
    // the parent.
    atom_setsym(&args[0], gensym((std::string(peerName) + "/nothing").c_str()));
    atom_setlong(&args[1], 1);
    object_method_typed(sync, gensym("addpath"), 2, args, nullptr);
    EXPECT_FALSE(inSearch(peer));
    using Gimme = void *(*)(void *, symbol *, long, t_atom *);
    // The method is called through its own pointer to read its return value: -1, carried in a
    // pointer-sized result, when there are no arguments.
    auto addpath = reinterpret_cast<Gimme>(object_getmethod(sync, gensym("addpath")));
    EXPECT_EQ(reinterpret_cast<intptr_t>(addpath(sync, gensym("addpath"), 0, nullptr)), -1);

    // Without a reachable peer notifications are dropped.
    kiv::pathtable::setPeerClient(nullptr);
    path_addpath(peer, 0, 0);
    EXPECT_TRUE(g_sent.empty());

    object_free(sync);
    // Cleared so that TearDown does not free the object a second time.
    sync = nullptr;
    EXPECT_EQ(kiv::pathtable::activePathSync(), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
