// The wrapper's preset files with real plug-ins, read independently with
// python3's struct (fxfiles.py); damaged files made there are refused and
// change nothing; names that leave the folder are refused.
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"
#include "plugin_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using namespace plugtest;

// Drives a wrapper object's save and load messages with real plug-ins and judges the resulting
// files from outside. run() starts a Python script that reads, reverses or damages files;
// readWithPython() splits its output into keys and field() looks them up for comparison with the
// wrapper's own values. The tests that load files save again afterwards and compare bytes, so that
// a whole preset is checked at once. The script's error output is joined to its normal output, and
// its exit status is not looked at, so a failed run shows up through absent keys or files.
std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

std::string script() { return std::string(KIV_TEST_SOURCE_DIR) + "/tests/parameter/hosting/fxfiles.py"; }

// fxfiles.py's "key rest" lines.
std::multimap<std::string, std::string> readWithPython(const fs::path &file)
{
    // A multimap because some keys repeat, such as "value" with a line for each parameter.
    std::multimap<std::string, std::string> fields;
    std::istringstream in(run("python3 " + script() + " read " + file.string()));
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        // A line without a space becomes a key with empty text; substr(0, npos) then takes the
        // whole line.
        fields.emplace(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return fields;
}

std::string field(const std::multimap<std::string, std::string> &f, const std::string &key)
{
    // An absent key gives "(none)", so a failed comparison prints that instead of dereferencing
    // end().
    auto it = f.find(key);
    return it == f.end() ? "(none)" : it->second;
}

void preset(t_object *w, const char *message, const std::string &name, const fs::path &dir, long bank)
{
    // The arguments travel untyped as pointers: the name as characters, the folder as a numeric
    // path id and the bank flag as a long. The name's characters stay valid only as long as the
    // caller's string, which outlives this call.
    object_method(w, gensym(message), const_cast<char *>(name.c_str()),
                  reinterpret_cast<void *>(long(kivtest::pathIdOf(dir.string()))), reinterpret_cast<void *>(bank));
}

fs::path freshDir(const std::string &name)
{
    fs::path d = fs::path(kivtest::tempHome()) / name;
    // Emptied first, so files of an earlier run cannot satisfy an existence or byte check.
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

TEST(PresetFiles, KarsValuesReadByStruct)
{
    const fs::path dir = freshDir("kars-presets");
    t_object *w = makeWrapper("VST", kKars, nullptr);
    ASSERT_NE(w, nullptr);
    setParameter(w, 1, 0.75);
    preset(w, "savepresetfile", "kars.fxp", dir, 0);
    preset(w, "savepresetfile", "kars.fxb", dir, 1);

    auto p = readWithPython(dir / "kars.fxp");
    EXPECT_EQ(field(p, "magic"), "CcnK");
    EXPECT_EQ(field(p, "kind"), "FxCk");
    EXPECT_EQ(field(p, "count"), "3");
    EXPECT_EQ(field(p, "filesize"), "68");
    int checked = 0;
    // The loop passes without comparing anything if there are no "value" lines, which is why
    // checked is tested after it.
    for (auto [it, end] = p.equal_range("value"); it != end; ++it, ++checked) {
        std::istringstream v(it->second);
        long i;
        double value;
        v >> i >> value;
        // The file holds 32-bit floats, so both sides are narrowed before an exact comparison.
        EXPECT_EQ(float(value), float(getParameter(w, i))) << "parameter " << i;
    }
    EXPECT_EQ(checked, 3);
    auto b = readWithPython(dir / "kars.fxb");
    EXPECT_EQ(field(b, "kind"), "FxBk");
    EXPECT_EQ(field(b, "parameters"), "3");
    // One line for each parameter of each program. A plug-in reporting 0 programs still gets one
    // record, hence at least 3 * 1 lines.
    EXPECT_EQ(b.count("bankvalue"), size_t(3 * std::max(1L, attr(w, "programcount"))));

    // Save, load, save: the same bytes.
    setParameter(w, 1, 0.1);
    preset(w, "loadpresetfile", "kars.fxb", dir, 1);
    EXPECT_FLOAT_EQ(float(getParameter(w, 1)), 0.75f);
    preset(w, "savepresetfile", "again.fxb", dir, 1);
    EXPECT_EQ(kivtest::readFile((dir / "again.fxb").string()), kivtest::readFile((dir / "kars.fxb").string()));
    object_free(w);
}

TEST(PresetFiles, PlateOpaqueDataReadByStruct)
{
    const fs::path dir = freshDir("plate-presets");
    t_object *w = makeWrapper("VST", kPlate, nullptr);
    ASSERT_NE(w, nullptr);
    preset(w, "savepresetfile", "plate.fxp", dir, 0);
    preset(w, "savepresetfile", "plate.fxb", dir, 1);
    auto p = readWithPython(dir / "plate.fxp");
    auto b = readWithPython(dir / "plate.fxb");
    EXPECT_EQ(field(p, "kind"), "FPCh");
    EXPECT_EQ(field(b, "kind"), "FBCh");
    EXPECT_NE(field(p, "datasize"), "0");
    EXPECT_NE(field(b, "datasize"), "0");
    preset(w, "loadpresetfile", "plate.fxb", dir, 1);
    preset(w, "savepresetfile", "again.fxb", dir, 1);
    EXPECT_EQ(kivtest::readFile((dir / "again.fxb").string()), kivtest::readFile((dir / "plate.fxb").string()));
    // The byte-reversed magic and kind of a program are taken as well.
    run("python3 " + script() + " reverse " + (dir / "plate.fxp").string() + " " + (dir / "reversed.fxp").string());
    // Starts after the saves, so it holds what the load posts.
    kivtest::PostCapture cap;
    preset(w, "loadpresetfile", "reversed.fxp", dir, 0);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(cap.lines().empty()) << cap.lines().front().text;
    preset(w, "savepresetfile", "again.fxp", dir, 0);
    // Equal to the original and not to the reversed file: saving writes the usual byte order
    // whatever was loaded.
    EXPECT_EQ(kivtest::readFile((dir / "again.fxp").string()), kivtest::readFile((dir / "plate.fxp").string()));
    object_free(w);
}

TEST(PresetFiles, DamagedFilesChangeNothing)
{
    const fs::path dir = freshDir("damaged-presets");
    t_object *w = makeWrapper("VST", kKars, nullptr);
    ASSERT_NE(w, nullptr);
    preset(w, "savepresetfile", "good.fxp", dir, 0);
    preset(w, "savepresetfile", "good.fxb", dir, 1);
    run("python3 " + script() + " craft " + dir.string() + " " + (dir / "good.fxp").string() + " " +
        (dir / "good.fxb").string());
    // Changed after the good files were saved, so a damaged copy that got partly loaded would pull
    // these values back and differ from before.fxb.
    setParameter(w, 0, 1.0);
    setParameter(w, 2, 0.3);
    preset(w, "savepresetfile", "before.fxb", dir, 1);
    const std::string before = kivtest::readFile((dir / "before.fxb").string());
    for (const char *name :
         {"short27.fxp", "version2.fxp", "kncc.fxp", "truncated.fxb", "past.fxb", "negative.fxb", "lastbad.fxb"}) {
        SCOPED_TRACE(name);
        // Shows that the script made the file, so the refusal below concerns its contents.
        ASSERT_TRUE(fs::exists(dir / name));
        kivtest::PostCapture cap;
        // The ending decides the bank flag: true, passed on as 1, for .fxb and 0 for .fxp.
        preset(w, "loadpresetfile", name, dir, std::string(name).find(".fxb") != std::string::npos);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_NE(cap.lines()[0].text.find("preset file refused"), std::string::npos) << cap.lines()[0].text;
        preset(w, "savepresetfile", "after.fxb", dir, 1);
        EXPECT_EQ(kivtest::readFile((dir / "after.fxb").string()), before);
    }
    object_free(w);
}

TEST(PresetFiles, NamesStayInTheirFolder)
{
    const fs::path dir = freshDir("named-presets");
    fs::create_directories(dir / "sub");
    t_object *w = makeWrapper("VST", kKars, nullptr);
    ASSERT_NE(w, nullptr);
    for (const char *name : {"", ".", "..", "../escaped.fxp", "sub/inside.fxp", "/tmp/absolute.fxp", "Vol:x.fxp"}) {
        SCOPED_TRACE(name);
        kivtest::PostCapture cap;
        // Saving goes to the inner folder, so "../escaped.fxp" would land in dir, where its
        // absence is checked below.
        preset(w, "savepresetfile", name, dir / "sub", 0);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_NE(cap.lines()[0].text.find("must not name a folder"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "escaped.fxp"));
    // "sub/inside.fxp" saved into sub would need a second sub inside it.
    EXPECT_FALSE(fs::exists(dir / "sub" / "sub"));
    EXPECT_FALSE(fs::exists("/tmp/absolute.fxp"));
    // A save that cannot land reports it and leaves what is there.
    fs::create_directories(dir / "taken.fxp");
    kivtest::PostCapture cap;
    // A folder already has this name, so no file can be put in its place.
    preset(w, "savepresetfile", "taken.fxp", dir, 0);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_NE(cap.lines()[0].text.find("cannot save"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir / "taken.fxp"));
    // Counts regular files directly in dir; the folders sub and taken.fxp add 0.
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir))
        files += e.is_regular_file();
    EXPECT_EQ(files, 0u) << "no temporary file is left behind";
    object_free(w);
}

} // namespace

} // namespace KIV_TEST_UNIT
