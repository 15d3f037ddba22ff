// The kiv object's diagnostics: what each message posts, the switches, the
// glossary shown in the clue window, the support information and the memory
// benchmark.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/kivdiag_internal.h"
#include "jpatcherlib/windows/jclue_private.h"
#include "kivremote/remote.h"
#include "kiv/jclue.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/clipboard.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/kivdiag.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/schedpoll.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// A clue text no case writes: it stays while nothing is shown.
constexpr const char *kUnchanged = "(unchanged)";
// Call before each message whose effect on the clue window is tested, since clueShown compares
// with this mark.
void markClue() { jclue_writetext(0, kUnchanged, kUnchanged); }
// When the mark is still in place, both strings are emptied as well, so a case that shows nothing
// can be compared with the same fields as one that does. One changed text is enough to count as
// shown.
bool clueShown(std::string *head, std::string *text)
{
    *head = kiv::clue::lastHeadline();
    *text = kiv::clue::lastText();
    if (*head != kUnchanged || *text != kUnchanged)
        return true;
    head->clear();
    text->clear();
    return false;
}

// Sends messages to the real kiv object as a text would, and judges them by what they post or
// leave behind. The object is shared by the whole process, so TearDown puts back the state that
// the tests change.
struct KivDiag : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        ASSERT_EQ(m_obj_init(), gensym("rvx"));
        clipboard_initclass();
        kiv = gensym("kiv")->thing;
        ASSERT_NE(kiv, nullptr);
        markClue();
    }
    void TearDown() override
    {
        kiv::diag::reset();
        g_kiv_debug = 0;
        // The support information test changes this attribute, and the shared object would carry
        // the value into later tests.
        object_attr_setlong(kiv, gensym("eventinterval"), 2);
    }

    // Sends "sel args..." to the kiv object; answers the console lines posted.
    std::vector<std::string> send(const std::string &text)
    {
        kivtest::PostCapture cap;
        // Sixteen atoms are enough for the messages here, the longest of which has eight words.
        // The size is passed along so that the parser knows the limit.
        std::vector<t_atom> av(16);
        short ac = 0;
        text_toatoms(text.c_str(), &ac, av.data(), long(av.size()));
        // The first atom is the selector and the rest are its arguments. A text that does not
        // begin with a symbol sends nothing and simply yields no lines.
        if (ac > 0 && av[0].a_type == A_SYM)
            typedmess(kiv, av[0].a_w.w_sym, ac - 1, av.data() + 1);
        // Kept because some output goes to the system log and not to the console; the memory
        // benchmark is checked through this member while the returned list is empty.
        lastLog = cap.log();
        return cap.texts();
    }

    t_object *kiv = nullptr;
    std::string lastLog;
};

using Lines = std::vector<std::string>;

// Runs the messages in table order, and some rows depend on earlier ones, such as the server being
// started before it is stopped. Arguments left out count as zero, as "test5floats 1 2" and the
// bare "debug" show.
TEST_F(KivDiag, MessagesPostWhatTheyReport)
{
    gensym("kivdiag_unbound")->thing = nullptr;
    // Has to be set before the first "startkivserver" below, or the socket would be made in
    // another folder.
    setenv("TMPDIR", kivtest::tempHome().c_str(), 1); // the server's socket folder
    // The "goto" arguments are month, day and year, and the answer is posted in hexadecimal: one
    // day is 86400 seconds, which is 0x15180.
    struct Case {
        const char *message;
        Lines posted; // exact lines; a line starting with "~" is a regular expression
    } cases[] = {
        {"test2floats 1.5 2", {"f1=1.500000, f2=2.000000"}},
        {"test3floats 1 -2 0.25", {"f1=1.000000, f2=-2.000000, f3=0.250000"}},
        {"test4floats 1 2 3 4", {"f1=1.000000, f2=2.000000, f3=3.000000, f4=4.000000"}},
        {"test5floats 1 2 3 4 5.5", {"f1=1.000000, f2=2.000000, f3=3.000000, f4=4.000000, f5=5.500000"}},
        {"test5floats 1 2", {"f1=1.000000, f2=2.000000, f3=0.000000, f4=0.000000, f5=0.000000"}},
        {"size", {"~[0-9]+ static symbols", "~[0-9]+ symbols in memory"}},
        {"reset", {}},
        {"counter", {"~s_util_heap_kiv_mem: gb [0-9]+, fb [0-9]+", "~s_util_heap_kiv_16mem: gb [0-9]+, fb [0-9]+"}},
        // 1904-01-02 is one day (86400 s) after the epoch of the seconds.
        {"goto 1 2 1904", {"15180"}},
        {"goto 1 1 1904", {"0"}},
        {"printsymvalue kivdiag_unbound", {"kivdiag_unbound value 0 (0)"}},
        {"printsymvalue kiv", {"~kiv value [0-9a-f]+ \\([0-9-]+\\)"}},
        {"debug 1", {"turning on debugging"}},
        {"debug 0", {"turning off debugging"}},
        {"debug", {"turning off debugging"}},
        // The server listens on the local socket of this test's own folder,
        // silently; a second start keeps it; stopping frees it.
        {"startkivserver", {}},
        {"startkivserver 7400", {}},
        {"stopkivserver", {}},
        {"stopkivserver", {}},
        // No dialog can be shown: cancelled, and no text.
        {"testdialog Name? anon", {"result is 0"}},
        {"nameandpassword", {}},
        {"editmenustatus", {"menu mode 0"}},
        {"printthreads", {}},
        {"debugipc 1", {}},
        {"mempagealign 0", {}},
        {"dumpxpcolls 0", {}},
        {"jargon", {}},
        {"killjargon", {}},
    };
    for (const Case &c : cases) {
        Lines got = send(c.message);
        // The counts must agree before the loop indexes the expected lines with the position of
        // the posted ones.
        ASSERT_EQ(got.size(), c.posted.size()) << c.message << ": " << (got.empty() ? "" : got[0]);
        for (size_t i = 0; i < got.size(); ++i) {
            const std::string &want = c.posted[i];
            // The "~" is cut off before the rest is used as a pattern, and regex_match demands
            // that the pattern cover the whole line, not a part of it.
            if (!want.empty() && want[0] == '~')
                EXPECT_TRUE(std::regex_match(got[i], std::regex(want.substr(1)))) << c.message << ": " << got[i];
            else
                EXPECT_EQ(got[i], want) << c.message;
        }
    }
    EXPECT_EQ(g_kivremote_cpost_enable, 1);
    // The table ends its server rows with two stops, so no server may be left when the direct
    // checks begin.
    EXPECT_EQ(kivserver_current(), nullptr);
    send("startkivserver");
    t_object *server = kivserver_current();
    EXPECT_NE(server, nullptr);
    send("startkivserver 7400");
    EXPECT_EQ(kivserver_current(), server) << "one server per process";
    send("stopkivserver");
    EXPECT_EQ(kivserver_current(), nullptr);
    EXPECT_EQ(g_kiv_debug, 0);
    send("debug 7");
    // The switch is stored as 0 or 1, so 7 becomes 1. TearDown turns it off again.
    EXPECT_EQ(g_kiv_debug, 1);
}

TEST_F(KivDiag, OnlyDebugAndSizeAreDocumented)
{
    t_class *c = object_class(kiv);
    // The documented methods in this list do carry the attribute, with the value 0. That differs
    // from the method checked below, where the attribute is absent altogether.
    for (auto [selector, undocumented] : {std::pair{"debug", 0L}, std::pair{"size", 0L}, std::pair{"crash", 1L},
                                          std::pair{"definejargon", 1L}, std::pair{"membench", 1L}}) {
        auto *mo = class_getmethod_object(c, gensym(selector));
        ASSERT_NE(mo, nullptr) << selector;
        EXPECT_EQ(object_attr_getlong(mo, gensym("undocumented")), undocumented) << selector;
    }
    // Registered after the mark is cleared: no "undocumented" attribute at all.
    auto *mo = class_getmethod_object(c, gensym("copysupportinfotoclipboard"));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(object_attr_get(mo, gensym("undocumented")), nullptr);
}

TEST_F(KivDiag, TablesFromOtherModulesArePosted)
{
    struct Case {
        const char *message;
        const char *firstLine; // the first console line begins so
    } cases[] = {
        {"dumpkinds", "current kind mappings:"},
        {"takedump", "time "},
    };
    for (const Case &c : cases) {
        Lines got = send(c.message);
        ASSERT_FALSE(got.empty()) << c.message;
        // Finding the text at position 0 means that the line starts with it. Just the beginning is
        // compared because the rest depends on the state of the process.
        EXPECT_EQ(got[0].rfind(c.firstLine, 0), 0u) << c.message << ": " << got[0];
    }
    // The formats must be registered before the message is sent, since it lists what is
    // registered.
    fileformat_init();
    Lines formats = send("formats");
    ASSERT_FALSE(formats.empty());
    // Each format line pairs a name with a code of exactly four characters, followed by two flags
    // that are 0 or 1.
    EXPECT_TRUE(std::regex_match(formats[0], std::regex(".+ -> .{4}, nosub [01], ambiguous [01]"))) << formats[0];
}

TEST_F(KivDiag, DeveloperAidsOnlyPostInOrdinaryBuilds)
{
    if (kiv_isdeveloperbuild())
        GTEST_SKIP() << "a developer build really crashes";
    // Each would end or corrupt the process; here each only says so.
    for (const char *message : {"crash", "debugbreak", "mempagetest"}) {
        Lines got = send(message);
        ASSERT_EQ(got.size(), 1u) << message;
        // Compares up to the word "would" and leaves open what each message says would happen.
        EXPECT_EQ(got[0].rfind(std::string(message) + ": a developer build would ", 0), 0u) << got[0];
    }
}

TEST_F(KivDiag, JargonIsKeptAndShownInTheClueWindow)
{
    std::string head, text;
    // Refills head and text by reference on each call, so they have to be read after it.
    auto shown = [&] { return clueShown(&head, &text); };

    // "clear" empties the clue window even with no glossary.
    send("jargon clear");
    ASSERT_TRUE(shown());
    EXPECT_EQ(head, "");
    EXPECT_EQ(text, "");

    // The rows form one story and cannot be reordered: "cord" is unknown, then defined, shown,
    // replaced, shown again and at last forgotten.
    struct Case {
        const char *message;
        bool shows;
        const char *head;
        const char *text;
    } cases[] = {
        {"definejargon cord", false, "", ""},                     // a term alone defines nothing
        {"definejargon clear the words", false, "", ""},          // "clear" is no term
        {"definejargon 5 five", false, "", ""},                   // nor is a number
        {"jargon cord", false, "", ""},                           // unknown: nothing changes
        {"definejargon cord a line joining two boxes", false, "", ""},
        {"jargon cord", true, "cord", "a line joining two boxes"},
        {"definejargon cord a patch cord", false, "", ""},        // replaces
        {"jargon cord", true, "cord", "a patch cord"},
        {"jargon 3", true, "", ""},                                // not a symbol: emptied
        {"killjargon", false, "", ""},
        {"jargon cord", false, "", ""},                           // forgotten
    };
    for (const Case &c : cases) {
        // The mark is renewed for each row, otherwise the text shown by one row would make the
        // next one look as if it had written something.
        markClue();
        EXPECT_TRUE(send(c.message).empty()) << c.message;
        ASSERT_EQ(shown(), c.shows) << c.message;
        EXPECT_EQ(head, c.head) << c.message;
        EXPECT_EQ(text, c.text) << c.message;
    }
}

TEST_F(KivDiag, SupportInformationIsRewrittenOnEachCopy)
{
    // The dictionary is reached through the symbol it is bound to, and the same pointer has to be
    // there after kiv_initsupportinfo is called again.
    auto *d = reinterpret_cast<t_dictionary *>(gensym("#kiv:supportinfo")->thing);
    ASSERT_NE(d, nullptr);
    symbol *s = nullptr;
    ASSERT_EQ(dictionary_getsym(d, gensym("platform"), &s), KERNEL_ERR_NONE);
    EXPECT_STREQ(s->name, "linux");
    ASSERT_EQ(dictionary_getsym(d, gensym("arch"), &s), KERNEL_ERR_NONE);
    EXPECT_STREQ(s->name, "x64");
    ASSERT_EQ(dictionary_getsym(d, gensym("osversion"), &s), KERNEL_ERR_NONE);
    EXPECT_EQ(std::string(s->name).rfind("Linux Version ", 0), 0u) << s->name;
    ASSERT_EQ(dictionary_getsym(d, gensym("version"), &s), KERNEL_ERR_NONE);
    EXPECT_TRUE(std::regex_match(s->name, std::regex("Version [0-9]+\\.[0-9]+\\.[0-9]+"))) << s->name;
    kiv_initsupportinfo();
    EXPECT_EQ(reinterpret_cast<t_dictionary *>(gensym("#kiv:supportinfo")->thing), d) << "made once";

    // Two different values are needed: after the second copy both the dictionary and the clipboard
    // must hold 7 and not the 3 of the first round.
    for (long interval : {3, 7}) {
        object_attr_setlong(kiv, gensym("eventinterval"), interval);
        send("copysupportinfotoclipboard");
        // The count is the same after both rounds, so a second copy overwrites its keys.
        EXPECT_EQ(dictionary_getentrycount(d), 10) << "keys are replaced, not added";
        t_atom_long n = 0;
        ASSERT_EQ(dictionary_getlong(d, gensym("eventinterval"), &n), KERNEL_ERR_NONE);
        EXPECT_EQ(n, interval);
        t_handle h = sysmem_newhandle(0);
        t_ptr_size length = 0;
        ASSERT_EQ(systemclip_gettext(&length, h), 0);
        // The text is taken by the length reported, not up to a terminator. It is copied before
        // the handle is freed, which is the test's own task.
        std::string clip(*h, length);
        sysmem_freehandle(h);
        EXPECT_NE(clip.find("\"eventinterval\" : " + std::to_string(interval)), std::string::npos) << clip;
        EXPECT_NE(clip.find("\"linux\""), std::string::npos) << clip;
    }
    ASSERT_EQ(dictionary_getsym(d, gensym("overdrive"), &s), KERNEL_ERR_NONE);
    EXPECT_STREQ(s->name, "off");
}

TEST_F(KivDiag, MemoryBenchmarkReportsEachPhaseToTheSystemLog)
{
#if defined(KIV_SANITIZER_ADDRESS) || defined(KIV_SANITIZER_THREAD)
    // A sanitizer maps and poisons every block of 20 MB: keep the run short.
    struct Count {
        // The initializer lowers the count and keeps the old value, and the destructor puts it
        // back when the test ends, even if it ends early.
        long old = kiv::diag::setBenchCount(256);
        ~Count() { kiv::diag::setBenchCount(old); }
    } count;
#endif
    // Nothing may reach the console; the report is read from the log that send kept.
    EXPECT_TRUE(send("membench").empty());
    const std::string &log = lastLog;
    EXPECT_NE(log.find("membench: overdrive is off\n"), std::string::npos);
    for (const char *heading : {"entering getbytes iteration in main thread", "entering 1. > getbytes iteration",
                                "entering 2. > getbytes iteration", "entering 3. > getbytes iteration"})
        EXPECT_NE(log.find(heading), std::string::npos) << heading;
    EXPECT_NE(log.find("size < SYSMEM_MAX_GETBYTES"), std::string::npos);
    EXPECT_NE(log.find(" MB)\n"), std::string::npos);

    // The second run comes from the scheduler's next poll, which then frees its clock.
    kivtest::PostCapture cap;
    const std::string polled = "entering 3. > getbytes iteration in main thread (isinpoll)";
    // Waits at most 200 rounds of about 2 ms, some 400 ms of sleep, and stops as soon as the last
    // heading of the second run appears.
    for (int i = 0; i < 200 && cap.log().find(polled) == std::string::npos; ++i) {
        sched_poll(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(cap.log().find(polled), std::string::npos) << cap.log();
    cap.clear();
    // Five more polls on a cleared capture would show a new heading if the clock were still set.
    for (int i = 0; i < 5; ++i)
        sched_poll(1);
    EXPECT_EQ(cap.log().find("entering"), std::string::npos) << "one run from the clock only";
}

} // namespace

namespace {

// Without the factory flag the dict is left empty, so the bundle is readable but has no properties
// at all.
std::string plist(bool factory)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n") +
           (factory ? "\t<key>OV9ObjectProperties</key>\n\t<dict>\n\t\t<key>ov9factoryexternal</key>\n"
                      "\t\t<string>yes</string>\n\t</dict>\n"
                    : "") +
           "</dict>\n</plist>\n";
}

// Lays out one factory bundle, two others and a text file. Just the two others may be reported,
// one of them two folders down in deeper/more.
TEST_F(KivDiag, NonFactoryExternalsAreListedThroughSubfolders)
{
    fileformat_init();
    const std::string root = kivtest::tempHome() + "/kivdiag_support";
    std::filesystem::remove_all(root);
    kivtest::writeFile(root + "/ours.kvo/Contents/Info.plist", plist(true));
    kivtest::writeFile(root + "/theirs.kvo/Contents/Info.plist", plist(false));
    kivtest::writeFile(root + "/deeper/more/other.kvo/Contents/Info.plist", plist(false));
    kivtest::writeFile(root + "/deeper/notes.txt", "not an external");
    kivtest::PostCapture cap;
    kiv::diag::reportNonFactoryExternals(kivtest::pathIdOf(root));
    std::vector<std::string> got = cap.texts();
    // The order in which folders are walked is not fixed, so the lines are sorted before they are
    // compared. The newline is part of each posted text.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Lines{"other.kvo: non-factory external\n", "theirs.kvo: non-factory external\n"}));
    std::filesystem::remove_all(root);
}

} // namespace

} // namespace KIV_TEST_UNIT
