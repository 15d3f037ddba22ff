// Start-up order, the key listeners and the start-up folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/packages_internal.h"
#include "tests/core/kernel/inout_probe.h"
#include "kiv/fileformat.h"
#include "kiv/inout.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "kiv/obj.h"
#include "kiv/startup.h"
#include "kiv/startupfolders.h"
#include "kiv/sysinfo.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
using namespace iotest;

namespace {

// Keeps the argument of each hook call, so one comparison with {0} checks both the number of calls
// and the value passed.
std::vector<long> s_hookCalls;
void plugpathHook(long arg) { s_hookCalls.push_back(arg); }

TEST(Startup, StepsRunInTheirOrderAndPostNothingToTheConsole)
{
    kiv_setplugpathhook(plugpathHook);
    // The capture has to exist before kiv_startup runs, because the order is read from the log
    // text it collects.
    kivtest::PostCapture capture;
    EXPECT_EQ(kiv_startup(), 0);
    kiv_setplugpathhook(nullptr);
    const std::string log = capture.log();
    size_t at = 0;
    // Each search starts where the previous name was found, so a step that ran too early is not
    // found and the test stops there. Other steps may stand between the listed ones.
    for (const char *name :
         {"path_getappfileref", "machoglue_init", "sysinfo_acquire", "systhread_init", "mess_init", "utils_init", "defer_init",
          "obex_init", "charset_init", "jsonreader_initclass", "jsonwriter_initclass", "sysinfo_getappname",
          "fileformat_init", "path_init", "translation_init", "m_obj_init", "preferences_preload", "path_initprefs", "translation_initpaths",
          "get_kivversion", "fontinfo_init", "fontmap_init", "kivpcre_init",
          "eventcontext_startup", "eventcontext_begin", "sched_init", "fileutils_init", "boxcolor_init", "jpatcher_api_init",
          "preferences_startup", "itm_initclass", "startup_load(init)",
          "sched_midiinit", "ad_load", "path_buildcache", "startup_load(extensions)", "defaults_startup", "sched_start", "prototype_init5", "post_init",
          "bitwrap_init", "internals_initclass", "globalsymbol_initclass", "path_setdefault", "kernel_init", "translation_getpreferredlanguage", "eventreporter_init",
          "eventcontext_end"}) {
        // The line end is part of the search text, so "path_init" cannot be satisfied by the line
        // for "path_initprefs".
        size_t found = log.find(std::string("startup call: ") + name + "\n", at);
        ASSERT_NE(found, std::string::npos) << name << " in\n" << log;
        at = found;
    }
    // The framework is bound second, right after the application folder is known.
    const std::string second = "startup call: machoglue_init\n";
    // The inner search finds the first start-up line, and starting one character later makes the
    // outer one find the second. If there is no second line the comparison falls back to position
    // 0, since substr with npos would throw.
    const size_t at2 = log.find("startup call: ", log.find("startup call: ") + 1);
    EXPECT_EQ(log.substr(at2 == std::string::npos ? 0 : at2, second.size()), second) << log;
    // The host hook runs once, with 0.
    EXPECT_EQ(s_hookCalls, std::vector<long>{0});
    // No audio engine in the build tree: said in the log, not on the console.
    EXPECT_NE(log.find("unable to create bundle for audio lib!\n"), std::string::npos) << log;
    // The message after << is evaluated on failure alone, so front() is not called on an empty
    // list.
    EXPECT_TRUE(capture.lines().empty()) << capture.lines().front().text;
    // No Info.plist in the build tree: the fallback version and name.
    EXPECT_EQ(g_kiv_version, 0x460);
    EXPECT_STREQ(g_kiv_appname, "Kiv");
    EXPECT_EQ(g_kiv_singleplay, 0);
    // The symbol carries the address of the name buffer itself, cast to an object pointer. The
    // check is for the same address, not for equal text.
    EXPECT_EQ(gensym("__#appname#__")->thing, reinterpret_cast<t_object *>(g_kiv_appname));
    // The built-in classes are registered.
    EXPECT_NE(class_findbyname(gensym("box"), gensym("toolfile")), nullptr);
}

// ---- key listeners ----

struct KeyCall {
    // The four arguments of one listener call, in the order they arrived. The comparison operator
    // lets the tests match whole call lists with EXPECT_EQ.
    t_int64 c, p, m, k;
    bool operator==(const KeyCall &o) const { return c == o.c && p == o.p && m == o.m && k == o.k; }
};
std::vector<KeyCall> s_keyCalls;
void keyHook(t_int64 c, t_int64 p, t_int64 m, t_int64 k) { s_keyCalls.push_back({c, p, m, k}); }

// Gives each test four probe objects that write what they receive to a shared trail. The key
// outlets are process-wide globals that start out null; a test that needs them calls makeShared,
// and TearDown takes them away again.
class KeyListeners : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(inout_init(), KERNEL_ERR_NONE);
        t_class *c = probeClass("key_probe", {"int"});
        // The index is the probe's number in the trail: "3.int:97" is probe 3 receiving the int
        // 97.
        for (long i = 0; i < 4; i++)
            probes[i] = make(c, i);
        trail().clear();
        s_keyCalls.clear();
    }
    void TearDown() override
    {
        kiv_setkeylistener(nullptr);
        kiv_setkeyuplistener(nullptr);
        // These outlets belong to no object, so they are deleted here, before the probes they are
        // connected to. Setting the globals back to null keeps the next test from using or
        // deleting them again.
        for (t_outlet **o : {&g_key_keyout, &g_key_codeout, &g_key_modout, &g_key_picodeout, &g_keyup_keyout,
                             &g_keyup_codeout, &g_keyup_modout, &g_keyup_picodeout}) {
            if (*o)
                outlet_delete(*o);
            *o = nullptr;
        }
        for (Probe *p : probes)
            destroy(p);
    }
    // Shared outlets owned by no object, as the first key box makes them;
    // probe 0 hears the character, 1 the code, 2 the modifiers, 3 the keycode.
    void makeShared(t_outlet **key, t_outlet **code, t_outlet **mod, t_outlet **picode)
    {
        // Holds the addresses of the globals, so that the loop fills in the globals themselves and
        // connects outlet i to probe i.
        t_outlet **all[] = {key, code, mod, picode};
        for (long i = 0; i < 4; i++) {
            *all[i] = outlet_new(nullptr, "int");
            // A failing ASSERT leaves this helper but not the test that called it.
            ASSERT_NE(*all[i], nullptr);
            ASSERT_EQ(outlet_add(*all[i], probes[i]), 0);
        }
    }
    Probe *probes[4] = {};
};

TEST_F(KeyListeners, NoSharedOutletsMeansNoKeyObjects)
{
    kiv_setkeylistener(keyHook);
    // The answer is 0 when there are no outlets to send to, whether or not a listener heard the
    // key.
    EXPECT_EQ(kiv_unicodekeydown('a', 0, 0, 97), 0);
    EXPECT_EQ(kiv_unicodekeyup('a', 0, 0, 97), 0);
    // The listener still hears the key press; not the release.
    EXPECT_EQ(s_keyCalls, (std::vector<KeyCall>{{'a', 0, 0, 97}}));
    EXPECT_TRUE(trail().empty());
}

TEST_F(KeyListeners, ValuesGoOutRightToLeft)
{
    makeShared(&g_key_keyout, &g_key_codeout, &g_key_modout, &g_key_picodeout);
    kiv_setkeylistener(keyHook);
    // Modifier bits are renumbered on the way out: 1 gives 256 and 2 gives 512, so 1 | 2 arrives
    // as 768, while 4 gives 4096. With 8 and 256 adding 3072 between them, all five make 7936. A
    // code of -1 or a character of 0 leaves its own outlet silent, yet a code of 0 is sent. Bit
    // 512 silences all four outlets.
    struct Case {
        const char *what;
        t_int64 c, p, m, k;
        std::vector<std::string> want;
    } cases[] = {
        {"plain", 'a', 0, 0, 97, {"3.int:97", "2.int:0", "1.int:0", "0.int:97"}},
        {"shift and command", 'A', 12, 1 | 2, 65, {"3.int:65", "2.int:768", "1.int:12", "0.int:65"}},
        {"every modifier", 'x', 7, 1 | 2 | 4 | 8 | 256, 120,
         {"3.int:120", "2.int:7936", "1.int:7", "0.int:120"}},
        {"no platform code", 'b', -1, 0, 98, {"3.int:98", "2.int:0", "0.int:98"}},
        {"no character", 0, 53, 4, 27, {"3.int:27", "2.int:4096", "1.int:53"}},
        {"silent", 'c', 8, 512 | 2, 99, {}},
    };
    // The wanted trail runs from probe 3 down to probe 0, so the character arrives last, when the
    // values that go with it are already out.
    for (const Case &c : cases) {
        trail().clear();
        s_keyCalls.clear();
        // The answer is 1 in the silent case too, and the listener still gets the unchanged
        // arguments: the modifiers it sees are the raw bits, not the renumbered ones.
        EXPECT_EQ(kiv_unicodekeydown(c.c, c.p, c.m, c.k), 1) << c.what;
        EXPECT_EQ(trail(), c.want) << c.what;
        EXPECT_EQ(s_keyCalls, (std::vector<KeyCall>{{c.c, c.p, c.m, c.k}})) << c.what;
    }
    // A release reaches neither the key outlets nor the key press listener.
    trail().clear();
    s_keyCalls.clear();
    // Only the key press outlets exist here, so the release finds nothing to send to and answers
    // 0.
    EXPECT_EQ(kiv_unicodekeyup('a', 0, 0, 97), 0);
    EXPECT_TRUE(trail().empty());
    EXPECT_TRUE(s_keyCalls.empty());
}

TEST_F(KeyListeners, KeyUpHasItsOwnOutletsAndListener)
{
    // The reverse set-up of the test before: release outlets and a release listener, but nothing
    // for presses. The modifier 2 arrives as 512, just as it does for a press.
    makeShared(&g_keyup_keyout, &g_keyup_codeout, &g_keyup_modout, &g_keyup_picodeout);
    kiv_setkeyuplistener(keyHook);
    EXPECT_EQ(kiv_unicodekeyup('z', 6, 2, 122), 1);
    EXPECT_EQ(trail(), (std::vector<std::string>{"3.int:122", "2.int:512", "1.int:6", "0.int:122"}));
    EXPECT_EQ(s_keyCalls, (std::vector<KeyCall>{{'z', 6, 2, 122}}));
    trail().clear();
    // With no key press outlets made, the same key going down answers 0 and leaves the trail
    // empty.
    EXPECT_EQ(kiv_unicodekeydown('z', 6, 2, 122), 0);
    EXPECT_TRUE(trail().empty());
    // Setting a hook answers the previous one.
    EXPECT_EQ(kiv_setkeyuplistener(nullptr), &keyHook);
}

// ---- start-up folders ----

struct Made {
    t_object ob;
};
// Tags of the "startup_made" objects in the order they were created. Since each test patcher holds
// one such object, this is also the order in which the patchers were loaded.
std::vector<std::string> s_made;

// Constructor of the test class, given its typed-in arguments as a count and an atom list. It
// records the first argument if that is a symbol, and "?" if there is none or it is of another
// type.
void *made_new(symbol *, long argc, t_atom *argv)
{
    // The class is looked up by name because no pointer to it is kept, so it must be registered
    // before a patcher that uses it is loaded.
    auto *x = static_cast<Made *>(object_alloc(class_findbyname(gensym("box"), gensym("startup_made"))));
    s_made.push_back(argc > 0 && argv[0].a_type == A_SYM ? argv[0].a_w.w_sym->name : "?");
    return x;
}

// Builds the smallest patcher the test needs: one box with the text "startup_made" and the tag.
// Loading it creates that object, and made_new then adds the tag to s_made.
std::string patcherMaking(const std::string &tag)
{
    return "{ \"patcher\" : { \"fileversion\" : 1, \"rect\" : [ 0.0, 0.0, 100.0, 100.0 ], \"boxes\" : [ "
           "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-1\", \"text\" : \"startup_made " +
           tag + "\", \"patching_rect\" : [ 10.0, 10.0, 80.0, 22.0 ] } } ], \"lines\" : [ ] } }\n";
}

TEST(StartupFolders, PackagesInitFoldersLoadTheirPatchersInFolderOrderAndSkipOtherFiles)
{
    // Patchers are made through the kernel start-up has brought up (once per process).
    if (!gensym("kiv")->thing) {
        // Takes up what start-up itself posts. Its scope ends before the capture whose lines the
        // test checks is made.
        kivtest::PostCapture quiet;
        kiv_startup();
    }
    // The registration outlives the test, so a repeated run in the same process must not make the
    // class twice.
    if (!class_findbyname(gensym("box"), gensym("startup_made"))) {
        t_class *c = class_new("startup_made", reinterpret_cast<method>(made_new), nullptr, long(sizeof(Made)),
                               nullptr, A_GIMME, 0);
        class_register(gensym("box"), c);
    }
    const std::string root = kivtest::tempHome() + "/Documents/Kiv/Packages";
    fs::remove_all(root);
    // The letters in front of the names fix the alphabetical order: a_first has to be loaded
    // before b_second. The other two files in this folder must add nothing to s_made.
    kivtest::writeFile(root + "/pkgA/init/a_first.kivpat", patcherMaking("first"));
    kivtest::writeFile(root + "/pkgA/init/b_second.kivpat", patcherMaking("second"));
    // The hex escape stops at the P, which is no hex digit, so the file starts with the single
    // byte 0x89 followed by PNG.
    kivtest::writeFile(root + "/pkgA/init/c_picture.png", "\x89PNG not really");
    kivtest::writeFile(root + "/pkgA/init/d_broken.kvo", "not an object file");
    kivtest::writeFile(root + "/pkgA/extensions/d_ext.kivpat", patcherMaking("extension"));
    // Done once the files are in place and again after they are gone, so that package state held
    // by the process does not carry over from one folder tree to the other.
    kiv::packages::resetForTest();
    s_made.clear();
    kivtest::PostCapture capture;
    // Takes the files of the "init" folder alone. The patcher in "extensions" appears in s_made
    // only after the second call names that folder.
    startup_load_from_packages("init");
    EXPECT_EQ(s_made, (std::vector<std::string>{"first", "second"}));
    startup_load_from_packages("extensions");
    EXPECT_EQ(s_made, (std::vector<std::string>{"first", "second", "extension"}));
    // A folder that no package has, or that the system lacks, loads nothing.
    startup_load_from_packages("nosuchfolder");
    startup_load("nosuchfolder");
    EXPECT_EQ(s_made.size(), 3u);
    // Only a file of no start-up kind and an external that does not load
    // (after the loader's own error) are reported on the console.
    std::vector<std::string> reports;
    // Each report becomes the line's kind number, a space and its text, so kind and wording are
    // compared together: 0 for the unknown file, 1 for the two errors about the external.
    for (const auto &l : capture.lines())
        reports.push_back(std::to_string(l.kind) + " " + l.text);
    // Sorting makes the comparison independent of the posting order. "1 Error" comes before "1
    // d_broken" because capitals sort before small letters.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::string>{"0 Unknown startup file: c_picture.png",
                                                 "1 Error loading external d_broken",
                                                 "1 d_broken.kvo: unknown external object type"}));
    fs::remove_all(root);
    kiv::packages::resetForTest();
}

} // namespace

} // namespace KIV_TEST_UNIT
