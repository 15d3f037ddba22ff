// Application options: the kiv object's setoption message, the one-flag
// messages with their getters, and the functions other modules call.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/project.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dialogfolders.h"
#include "kiv/kivobject.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "tests/core/kernel/getter_probe.h"
#include "kivtest.h"

// the graphics layer's wheel multiplier
extern float g_kiv_scrollmultiplier;

namespace KIV_TEST_UNIT {

namespace {

using getterprobe::Probe;
// The probe's record of what it receives, one string per message with its type and value, such as
// "int 600" or "float 0.500".
std::vector<std::string> &g_heard = getterprobe::heard;

// The static local builds and registers the class on the first call only, although SetUp runs
// again for each test.
t_class *probeClass()
{
    static t_class *c = [] {
        t_class *k = getterprobe::newClass("options_probe");
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Messages go to the object bound to the symbol kiv, and answers come back through a probe bound
// to a second symbol. A getter is given that symbol's name, the probe records the answer in
// g_heard, and the test compares the list. The option variables are globals that outlive a test,
// so tests that change them put them back at the end.
struct Options : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        ASSERT_EQ(m_obj_init(), gensym("rvx"));
        kiv = gensym("kiv")->thing;
        ASSERT_NE(kiv, nullptr);
        // Registered by the kiv class itself once it calls this; a second
        // call adds nothing.
        kiv_options_addmethods(g_kiv_class);
        probe = static_cast<Probe *>(object_alloc(probeClass()));
        ASSERT_NE(probe, nullptr);
        receiver = gensym("options_test_receiver");
        // Binding the probe to the symbol is what lets a getter reach it by name.
        receiver->thing = &probe->ob;
        g_heard.clear();
    }
    void TearDown() override
    {
        // The symbol outlives the test, so it is unbound before the probe is freed and never
        // points at a dead object.
        receiver->thing = nullptr;
        object_free(probe);
    }

    void send(const char *msg, std::vector<t_atom> args = {})
    {
        typedmess(kiv, gensym(msg), static_cast<long>(args.size()), args.empty() ? nullptr : args.data());
    }
    // L, F and Y make an integer, a float and a symbol atom. The type matters: noloadbangdisable
    // reads the float 1.0 as 0.
    static t_atom L(t_atom_long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        return a;
    }
    static t_atom F(double v)
    {
        t_atom a;
        atom_setfloat(&a, v);
        return a;
    }
    static t_atom Y(const char *s)
    {
        t_atom a;
        atom_setsym(&a, gensym(s));
        return a;
    }
    void setoption(std::vector<t_atom> args) { send("setoption", std::move(args)); }

    t_object *kiv = nullptr;
    Probe *probe = nullptr;
    symbol *receiver = nullptr;
};

TEST_F(Options, FlagMessagesStoreTheirVariables)
{
    // Most rows store 1 for any nonzero argument: -3 gives 1, and so does 256, whose low byte
    // alone would be 0. The kivinwmenu rows are inverted, since the variable holds the opposite: 0
    // stores 1 and 7 stores 0.
    struct Case {
        const char *msg;
        signed char *var;
        t_atom_long arg;
        signed char expected;
    } cases[] = {
        {"kivinwmenu", &g_kiv_nostatusitem, 0, 1},
        {"kivinwmenu", &g_kiv_nostatusitem, 7, 0},
        {"notypeinfo", &g_kiv_notypeinfo, 5, 1},
        {"notypeinfo", &g_kiv_notypeinfo, 0, 0},
        {"autoboxedit", &g_kiv_autoboxedit_patching, -3, 1},
        {"autoboxedit_patching", &g_kiv_autoboxedit_patching, 0, 0},
        {"autoboxedit_presentation", &g_kiv_autoboxedit_presentation, 256, 1},
        {"selecttextonclick_patching", &g_kiv_selecttextonclick_patching, 1, 1},
        {"selecttextonclick_presentation", &g_kiv_selecttextonclick_presentation, 2, 1},
        {"useslowbutcompletesearching", &g_kiv_use_slow_but_complete_searching, 9, 1},
        {"sortpatcherdictonsave", &g_kiv_sort_patcher_dict_on_save, 0, 0},
        {"setdlgtofilepath", &g_kiv_setdlgtofilepath, 4, 1},
        {"db.enable", &g_kiv_enabledatabase, 1, 1},
        {"lowprioritycollectives", &g_kiv_lowprioritycollectives, 3, 1},
        {"setmirrortoconsole", reinterpret_cast<signed char *>(&g_kiv_mirrortoconsole), 12, 1},
        // Stored as given, not as a flag.
        {"disablecfmobjects", &g_kiv_nocfmload, 0, 0},
        {"disablecfmobjects", &g_kiv_nocfmload, 1, 1},
        {"testing_dialogsuppress", &g_kiv_testing_dialogsuppress, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.msg) + " " + std::to_string(c.arg));
        *c.var = c.expected ? 0 : 1; // the opposite first
        send(c.msg, {L(c.arg)});
        EXPECT_EQ(*c.var, c.expected);
    }
    // These messages store the number itself, so 14 and 2 are read back unchanged.
    send("setdefaultscrollbarwidth", {L(14)});
    EXPECT_EQ(g_kiv_scrollbarwidth, 14);
    send("userprefcfminstall", {L(2)});
    EXPECT_EQ(g_kiv_cfm_dontaskuseragain, 2);
    send("fixwidthratio", {F(1.25)});
    EXPECT_DOUBLE_EQ(g_kiv_fixwidthratio, 1.25);
    // reaches the graphics layer's wheel multiplier, which views read
    send("setscrollmultiplier", {F(2.5)});
    EXPECT_FLOAT_EQ(g_kiv_scrollmultiplier, 2.5f);
    // Puts the multiplier back to 1, as views read it outside this test.
    send("setscrollmultiplier", {F(1)});

    // Suppressed dialogs answer at once (the folder chooser with -1); the
    // argument is optional.
    short folder = 0;
    // Relies on the last table row, which left g_kiv_testing_dialogsuppress at 3. Sending the
    // message without an argument then stores 0, and the chooser stops answering -1.
    EXPECT_EQ(getfolder(&folder), -1);
    send("testing_dialogsuppress", {});
    EXPECT_EQ(g_kiv_testing_dialogsuppress, 0);
    EXPECT_NE(getfolder(&folder), -1);

    // Restore what other tests of this process may read.
    g_kiv_mirrortoconsole = 0;
    g_kiv_use_slow_but_complete_searching = 0;
    g_kiv_setdlgtofilepath = 0;
    send("setdlgtofilepath", {L(0)});
    // The table left this at 0, so it is set to 1 here, unlike the flags above that return to 0.
    g_kiv_sort_patcher_dict_on_save = 1;
    g_kiv_fixwidthratio = 1.0;
    g_kiv_scrollbarwidth = 10;
    g_kiv_cfm_dontaskuseragain = 0;
}

TEST_F(Options, DefaultPatcherSizeTakesSigned16BitValuesAbove100)
{
    // The argument is cut to 16 bits first and stored only if the result is above 100. 70000 -
    // 65536 = 4464 is stored; 65586 becomes 50 and is refused, as is -5, so 4464 stays. The rows
    // build on each other: a refused value shows the width left by the row before, so their order
    // matters.
    struct Case {
        t_atom_long arg;
        short expected;
    } cases[] = {{100, 600}, {101, 101}, {70000, 4464}, {-5, 4464}, {65536 + 50, 4464}, {600, 600}};
    g_kiv_defaultpatcherwidth = 600;
    g_kiv_defaultpatcherheight = 400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        send("setdefaultpatcherwidth", {L(c.arg)});
        EXPECT_EQ(g_kiv_defaultpatcherwidth, c.expected);
    }
    // The height has the same limit: 100 is refused and 400 stays.
    send("setdefaultpatcherheight", {L(100)});
    EXPECT_EQ(g_kiv_defaultpatcherheight, 400);
    send("setdefaultpatcherheight", {L(300)});
    EXPECT_EQ(g_kiv_defaultpatcherheight, 300);
    // The width is 600 here because the last row of the table stored it. The answers are recorded
    // in the order the getters are sent.
    send("getdefaultpatcherwidth", {Y(receiver->name)});
    send("getdefaultpatcherheight", {Y(receiver->name)});
    EXPECT_EQ(g_heard, (std::vector<std::string>{"int 600", "int 300"}));
    // Only the height needs resetting, as the table already ended with the width at 600.
    g_kiv_defaultpatcherheight = 400;
}

TEST_F(Options, SetoptionAppliesTheNamedOption)
{
    // Starts from 0 so that the 1 below can only come from the message.
    g_kiv_nopclose = 0;
    setoption({Y("cantclosetoplevelpatchers"), L(1)});
    EXPECT_EQ(g_kiv_nopclose, 1);
    setoption({Y("cantclosetoplevelpatchers")}); // a missing value is 0
    EXPECT_EQ(g_kiv_nopclose, 0);

    setoption({Y("noloadbangdisable"), L(1)});
    EXPECT_EQ(noloadbangdisable_get(), 1);
    setoption({Y("noloadbangdisable"), F(1.0)}); // not an integer: reads as 0
    EXPECT_EQ(noloadbangdisable_get(), 0);

    // The option and its variable are opposites: turning the search off sets
    // g_collective_exclusive to 1, and turning it on clears it.
    setoption({Y("searchformissingfiles"), L(0)});
    EXPECT_EQ(g_collective_exclusive, 1);
    setoption({Y("searchformissingfiles"), L(1)});
    EXPECT_EQ(g_collective_exclusive, 0);

    // Unknown names, a missing or misplaced name: nothing changes, nothing posted.
    kivtest::PostCapture capture;
    // 3 is neither the 1 sent below nor the 0 of a missing value, so a stray write by either would
    // show.
    g_kiv_nopclose = 3;
    setoption({Y("nosuchoption"), L(1)});
    setoption({L(1), Y("cantclosetoplevelpatchers")});
    setoption({});
    // Treated like an unknown name: no message is posted, and the object has no attribute called
    // allwindowsactive.
    setoption({Y("allwindowsactive"), L(1)});
    EXPECT_EQ(g_kiv_nopclose, 3);
    EXPECT_EQ(g_collective_exclusive, 0);
    EXPECT_EQ(object_attr_get(kiv, gensym("allwindowsactive")), nullptr);
    EXPECT_TRUE(capture.texts().empty());
    g_kiv_nopclose = 0;
}

TEST_F(Options, SetoptionOverdriveSetsTheAttributeAsASignedChar)
{
    if (!object_attr_get(kiv, gensym("overdrive")))
        GTEST_SKIP() << "the overdrive preference is not defined in this build";
    // Only the low byte counts here, unlike the flag messages, where 256 stores 1. 257 = 256 + 1
    // gives 1, while 256 gives 0.
    setoption({Y("overdrive"), L(257)}); // low byte 1
    EXPECT_EQ(object_attr_getlong(kiv, gensym("overdrive")), 1);
    setoption({Y("overdrive"), L(256)}); // low byte 0
    EXPECT_EQ(object_attr_getlong(kiv, gensym("overdrive")), 0);
}

TEST_F(Options, SetoptionKivwindowvisibleSetsThePreference)
{
    if (!object_attr_get(kiv, gensym("kivatstartup")))
        GTEST_SKIP() << "the kivatstartup preference is not defined in this build";
    // The preference belongs to the shared kiv object, so its value is kept and written back after
    // the test.
    const t_atom_long saved = object_attr_getlong(kiv, gensym("kivatstartup"));
    setoption({Y("kivwindowvisible"), L(0)});
    EXPECT_EQ(object_attr_getlong(kiv, gensym("kivatstartup")), 0);
    setoption({Y("kivwindowvisible"), L(1)});
    EXPECT_EQ(object_attr_getlong(kiv, gensym("kivatstartup")), 1);
    object_attr_setlong(kiv, gensym("kivatstartup"), saved);
}

TEST_F(Options, GettersAnswerTheReceiver)
{
    // The patching and presentation flags get opposite values, so a getter that read the wrong one
    // of a pair would be noticed. getautoboxedit without a suffix reports the patching flag, hence
    // the two leading "int 1" answers.
    g_kiv_autoboxedit_patching = 1;
    g_kiv_autoboxedit_presentation = 0;
    g_kiv_selecttextonclick_patching = 1;
    g_kiv_selecttextonclick_presentation = 0;
    g_kiv_setdlgtofilepath = 1;
    g_kiv_mirrortoconsole = 0;
    g_kiv_fixwidthratio = 0.5;
    const char *r = receiver->name;
    // The expected strings follow this order, so a getter added here needs its answer at the same
    // position. getenablepathcache and getimportfontscale are not set by the test and are expected
    // to answer 1 and 1.0.
    for (const char *getter :
         {"getautoboxedit", "getautoboxedit_patching", "getautoboxedit_presentation", "getselecttextonclick_patching",
          "getselecttextonclick_presentation", "getsetdlgtofilepath", "getmirrortoconsole", "getenablepathcache",
          "getfixwidthratio", "getimportfontscale"})
        send(getter, {Y(r)});
    EXPECT_EQ(g_heard, (std::vector<std::string>{"int 1", "int 1", "int 0", "int 1", "int 0", "int 1", "int 0",
                                                 "int 1", "float 0.500", "float 1.000"}));
    // A receiver with nothing bound hears nothing and nothing fails.
    g_heard.clear();
    // This symbol has no object bound to it, so the answer has nowhere to go.
    send("getautoboxedit", {Y("options_test_nobody")});
    EXPECT_TRUE(g_heard.empty());
    g_kiv_autoboxedit_patching = 0;
    g_kiv_selecttextonclick_patching = 0;
    g_kiv_setdlgtofilepath = 0;
    g_kiv_fixwidthratio = 1.0;
}

TEST_F(Options, ContextAndSeparator)
{
    // The argument 5 comes back as 1, so the setting is held as a flag.
    send("usecontext", {L(5)});
    EXPECT_EQ(utils_usecontext(0), 1);
    // The serial number is padded to three digits and takes the place of the three dashes, so 42
    // turns ---optionsctx into 042optionsctx.
    send("setcontext", {L(42)});
    send("usecontext", {L(1)});
    // With the context on, names of the form ---NAME get the serial digits.
    EXPECT_STREQ(gensym("---optionsctx")->name, "042optionsctx");
    // With the context off, the dashes stay in the name as ordinary characters. Leaving it on
    // would change such names in later tests.
    send("usecontext", {L(0)});
    EXPECT_STREQ(gensym("---optionsctx")->name, "---optionsctx");
    send("setcontext", {L(0)});

    // The message returns the separator as a pointer, which has to be cast back to text. The
    // exported function must give the same string.
    auto *sep = static_cast<const char *>(object_method(kiv, gensym("getpattr_separator")));
    ASSERT_NE(sep, nullptr);
    EXPECT_STREQ(sep, "::");
    EXPECT_STREQ(getpattr_separator(), "::");
}

// With the option off, a lookup that no open collective answers is reported
// instead of being searched for on the search path.
TEST_F(Options, SearchformissingfilesDecidesWhetherTheSearchPathIsUsed)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(kivtest::tempHome()) / "options_lookup";
    fs::create_directories(dir);
    std::ofstream(dir / "optfound.kivpat") << "x";
    // Clears the lists first, so the folder added below is the only one this test puts on the
    // search path. The cache is built after the folder is added, so that it takes in the new file.
    path_freelists();
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    ASSERT_EQ(path_frompathname(dir.c_str(), &id, file), 0);
    path_build(path_getlist(PATHLIST_SEARCH), id, 0);
    path_buildcache();

    kivtest::PostCapture capture;
    setoption({Y("searchformissingfiles"), L(0)});
    char name[MAX_PATH_CHARS] = "optfound.kivpat";
    short found = 0, bin = 0;
    // The file exists and its folder is on the search path, so this failure can only come from the
    // option.
    EXPECT_NE(locatefile(name, &found, &bin), 0);
    ASSERT_FALSE(capture.texts().empty());
    EXPECT_NE(capture.texts().back().find("optfound.kivpat: can't find in collective"), std::string::npos);

    setoption({Y("searchformissingfiles"), L(1)});
    // locatefile takes a writable buffer, so the name is filled in again and the second lookup
    // does not depend on what the first left there.
    std::strcpy(name, "optfound.kivpat");
    EXPECT_EQ(locatefile(name, &found, &bin), 0);
    // Finding the file is not enough: the reported folder must be the one added above.
    EXPECT_EQ(found, id);
    // Emptied before the folder is deleted, so the search path does not keep an entry for a folder
    // that is gone.
    path_freelists();
    fs::remove_all(dir);
}

TEST(OptionsExported, NoloadbangdisableSetAndGet)
{
    // The setter returns the address of the flag itself, not a copy. That is why reading through p
    // after the second call gives 0.
    signed char *p = noloadbangdisable_set(1);
    EXPECT_EQ(p, &g_kiv_nolbdisable);
    EXPECT_EQ(noloadbangdisable_get(), 1);
    noloadbangdisable_set(0);
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(noloadbangdisable_get(), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
