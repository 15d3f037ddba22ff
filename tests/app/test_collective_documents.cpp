// A collective named on the command line opens as a document and runs its
// patcher headless, finding its abstractions (JSON and text) inside itself;
// a low-priority entry yields to a file of that name on the search path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kivtest.h"
#include "tests/core/app/test_collective_util.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
namespace c = kivtest::coll;

// The text goes into the JSON as it stands, so a quote or backslash in it would break the patcher.
// Only the height varies; column and size are fixed.
std::string box(const char *id, const char *text, int y)
{
    return std::string("{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"") + id + "\", \"text\" : \"" + text +
           "\", \"patching_rect\" : [ 20.0, " + std::to_string(y) + ".0, 80.0, 22.0 ] } }";
}
// The cord ends at inlet 0 of its target. The outlet is a parameter because "t b b" in kMain feeds
// one abstraction from each of its two.
std::string cord(const char *from, int outlet, const char *to)
{
    return std::string("{ \"patchline\" : { \"source\" : [ \"") + from + "\", " + std::to_string(outlet) +
           " ], \"destination\" : [ \"" + to + "\", 0 ] } }";
}
// Both arguments are fragments already joined by commas; an empty string gives an empty list.
std::string patcher(const std::string &boxes, const std::string &lines)
{
    return "{ \"patcher\" : { \"fileversion\" : 1, \"rect\" : [ 40.0, 60.0, 640.0, 480.0 ], \"boxes\" : [ " + boxes +
           " ], \"lines\" : [ " + lines + " ] } }\n";
}

// loadbang fires the "t" box, whose outlet 0 bangs crc_absj with argument 5 and outlet 1 goes to
// crc_abst. Neither name says where its file is, so the application has to find both.
const std::string kMain = patcher(box("lb", "loadbang", 20) + ", " + box("t", "t b b", 50) + ", " +
                                      box("a", "crc_absj 5", 90) + ", " + box("b", "crc_abst", 90),
                                  cord("lb", 0, "t") + ", " + cord("t", 0, "a") + ", " + cord("t", 1, "b"));
// The argument 5 replaces #1, making the box "+ 5"; a bang then adds 5 to a left operand still at
// 0 and prints "fromjson: 5".
const std::string kAbsJson = patcher(box("i", "inlet", 20) + ", " + box("add", "+ #1", 50) + ", " +
                                         box("p", "print fromjson", 90),
                                     cord("i", 0, "add") + ", " + cord("add", 0, "p"));
// The older text form counts boxes from the last one written: in "connect 1 0 0 0", box 1 is
// loadbang and box 0 is print. It bangs by itself when loaded, without needing kMain's cord.
const std::string kAbsText = "#N vpatcher 20 20 300 300;\n#P newex 10 10 50 196617 loadbang;\n"
                             "#P newex 10 40 50 196617 print fromtext;\n#P connect 1 0 0 0;\n#P pop;\n";
const std::string kLowMain =
    patcher(box("lb", "loadbang", 20) + ", " + box("l", "crc_low", 60), cord("lb", 0, "l"));
// The print box's text is the only difference between the copies of crc_low, so the console tells
// which copy was loaded.
std::string lowPatcher(const char *text)
{
    return patcher(box("i", "inlet", 20) + ", " + box("p", text, 60), cord("i", 0, "p"));
}

// Clearing what an earlier run left keeps stale files from being found in place of the ones a test
// writes.
fs::path folder(const char *name)
{
    fs::path d = fs::path(kivtest::tempHome()) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

TEST(CollectiveDocument, RunsHeadlessLikeItsLooseFiles)
{
    const fs::path loose = folder("crc_loose"), packed = folder("crc_packed");
    kivtest::writeFile((loose / "crc_main.kivpat").string(), kMain);
    kivtest::writeFile((loose / "crc_absj.kivpat").string(), kAbsJson);
    kivtest::writeFile((loose / "crc_abst.txt").string(), kAbsText);
    // The entries carry the same names and texts as the loose files. Only the main patcher has
    // flag 1, which marks it to open; the abstractions are loaded when its boxes name them.
    c::writeFile((packed / "crc_app.kvf").string(), c::build({{"crc_main.kivpat", "JSON", 1 | 16, kMain},
                                                              {"crc_absj.kivpat", "JSON", 0, kAbsJson},
                                                              {"crc_abst.txt", "TEXT", 0, kAbsText}}));
    kivtest::RunResult l = kivtest::runKiv({"-nogui", "-time=300", (loose / "crc_main.kivpat").string()}, 30000);
    kivtest::RunResult k = kivtest::runKiv({"-nogui", "-time=300", (packed / "crc_app.kvf").string()}, 30000);
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(k.status, 0) << k.err;
    EXPECT_NE(l.out.find("fromjson: 5"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("fromtext: bang"), std::string::npos) << l.out;
    // Whole outputs are compared, so an extra console line in either run fails too. The two
    // searches above keep a pair of equally empty outputs from passing.
    EXPECT_EQ(k.out, l.out);
    fs::remove_all(loose);
    fs::remove_all(packed);
}

TEST(CollectiveDocument, LowPriorityEntryYieldsToAFileOnTheSearchPath)
{
    const fs::path packed = folder("crc_low");
    // The 32 on crc_low.kivpat is the low-priority mark under test.
    c::writeFile((packed / "crc_lowapp.kvf").string(),
                 c::build({{"crc_lowmain.kivpat", "JSON", 1 | 16, kLowMain},
                           {"crc_low.kivpat", "JSON", 32, lowPatcher("print fromcollective")}}));
    const std::string kvf = (packed / "crc_lowapp.kvf").string();
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=300", kvf}, 30000);
    // With no such file on disk the entry has to be used. This shows that it works, so its absence
    // in the second run means it yielded.
    EXPECT_NE(r.out.find("fromcollective: bang"), std::string::npos) << r.out << r.err;

    // The package is created only now because the first run must not find crc_low.kivpat on the
    // search path.
    const fs::path pkg = fs::path(kivtest::tempHome()) / "Documents/Kiv/Packages/crctest/patchers";
    fs::create_directories(pkg);
    kivtest::writeFile((pkg / "crc_low.kivpat").string(), lowPatcher("print fromdisk"));
    r = kivtest::runKiv({"-nogui", "-time=300", kvf}, 30000);
    EXPECT_NE(r.out.find("fromdisk: bang"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("fromcollective"), std::string::npos) << r.out;
    // The parent is the whole crctest package; left in the shared test home, it would stay on the
    // search path of later runs.
    fs::remove_all(pkg.parent_path());
    fs::remove_all(packed);
}

TEST(CollectiveDocument, StandaloneApplicationRunsItsOwnCollective)
{
    // An application folder holding Contents/NAME.kvf, NAME being the folder's name.
    const fs::path app = folder("crc_standalone");
    fs::create_directories(app / "Contents");
    c::writeFile((app / "Contents" / "crc_standalone.kvf").string(),
                 c::build({{"crc_main.kivpat", "JSON", 1 | 16, kMain},
                           {"crc_absj.kivpat", "JSON", 0, kAbsJson},
                           {"crc_abst.txt", "TEXT", 0, kAbsText}}));
    // The child process inherits this variable, and no file is named on its command line, so the
    // collective can only come from the folder. It is unset right after the run so that later runs
    // don't inherit it.
    setenv("KIV_APP_DIR", app.c_str(), 1);
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=300"}, 30000);
    unsetenv("KIV_APP_DIR");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("fromjson: 5"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("fromtext: bang"), std::string::npos) << r.out;
    fs::remove_all(app);
}

// The entry that must open first is stored last, so the order of the output can't come from the
// order in the collective.
TEST(CollectiveDocument, InitTextsOpenFirstThenTheEntriesMarkedToLoad)
{
    // Each patcher bangs a print of its own name at load, so the console shows which entries
    // opened and in what order.
    auto textPatcher = [](const char *name) {
        return std::string("#N vpatcher 20 20 300 300;\n#P newex 10 10 50 196617 loadbang;\n"
                           "#P newex 10 40 50 196617 print ") +
               name + ";\n#P connect 1 0 0 0;\n#P pop;\n";
    };
    const fs::path packed = folder("crc_init");
    // "init.txt" does not begin with "init*"; an entry without flag 1 stays shut
    c::writeFile((packed / "crc_init.kvf").string(),
                 c::build({{"second.txt", "TEXT", 1, textPatcher("second")},
                           {"init.txt", "TEXT", 0, textPatcher("notinit")},
                           {"shut.txt", "TEXT", 0, textPatcher("shut")},
                           {"init*first.txt", "TEXT", 0, textPatcher("first")}}));
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=300", (packed / "crc_init.kvf").string()}, 30000);
    EXPECT_EQ(r.status, 0);
    const size_t first = r.out.find("first: bang"), second = r.out.find("second: bang");
    // These have to be assertions: npos is the largest size_t, so a missing "second" would satisfy
    // the comparison below.
    ASSERT_NE(first, std::string::npos) << r.out << r.err;
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_LT(first, second) << r.out;
    EXPECT_EQ(r.out.find("notinit"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("shut"), std::string::npos) << r.out;
    fs::remove_all(packed);
}

} // namespace

} // namespace KIV_TEST_UNIT
