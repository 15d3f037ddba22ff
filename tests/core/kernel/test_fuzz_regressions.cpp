// Replays the inputs kept from fuzzing (and the fuzz seeds) through the same
// cases the fuzz targets run: each must neither crash nor fail a check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/obj.h"
#include "kiv/seq.h"
#include "kiv/startup.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"
#include "tests/core/kernel/binbuf_probe.h"
#include "kivtest.h"

// The fuzz targets' own cases, compiled into this test.
#include "fuzz/fuzzcases.cpp"
#include "fuzz/fuzzcases_clip.cpp"
#include "fuzz/fuzzcases_dict.cpp"
#include "fuzz/fuzzcases_presets.cpp"
#include "fuzz/fuzzcases_plugin.cpp"
#include "fuzz/fuzzcases_collective.cpp"
#include "fuzz/fuzzcases_zip.cpp"
#include "fuzz/fuzzcases_history.cpp"
#include "fuzz/fuzzcases_completion.cpp"
#include "fuzz/fuzzcases_windowwords.cpp"
#include "fuzz/fuzzcases_interface.cpp"
#include "fuzz/fuzzcases_clues.cpp"
#include "fuzz/fuzzcases_menubar.cpp"
#include "fuzz/fuzzcases_mgraphics.cpp"
#include "fuzz/fuzzcases_swatches.cpp"
#include "fuzz/fuzzcases_fontlist.cpp"
#include "fuzz/fuzzcases_sketchimage.cpp"
#include "fuzz/fuzzcases_bpatcher.cpp"
#include "fuzz/fuzzcases_console.cpp"
#include "fuzz/fuzzcases_inspector.cpp"
#include "fuzz/fuzzcases_dragtext.cpp"
#include "fuzz/fuzzcases_param.cpp"
#include "fuzz/fuzzcases_parameter.cpp"
#include "fuzz/fuzzcases_remote.cpp"
#include "fuzz/fuzzcases_cmdline.cpp"
#include "fuzz/fuzzcases_remoterequest.cpp"
#include "fuzz/fuzzcases_audioscript.cpp"
#include "fuzz/fuzzcases_tokenisers.cpp"
#include "fuzz/fuzzcases_jedtext.cpp"
#include "fuzz/fuzzcases_markup.cpp"
#include "fuzz/fuzzcases_catalogue.cpp"
#include "fuzz/fuzzcases_webframes.cpp"
#include "fuzz/fuzzcases_refpage.cpp"
#include "fuzz/fuzzcases_palette.cpp"
#include "fuzz/fuzzcases_weblink.cpp"
#include "fuzz/fuzzcases_projectdict.cpp"
#include "fuzz/fuzzcases_deviceheader.cpp"
#include "fuzz/fuzzcases_resultpage.cpp"
#include "fuzz/fuzzcases_relatedscan.cpp"
#include "fuzz/fuzzcases_docwindows.cpp"

namespace {

namespace fs = std::filesystem;

// Runs each fuzz case function over its stored input files, then pins down single findings with
// exact expectations. A table pairs a name, used both as directory and as test name, with the
// function to run. The parameterised suite collects the files, makes failed checks throw, and
// reports each failing file while going on with the rest. The plain tests after it share the
// suite's startup and work through small helpers that parse text, write scratch files and add up
// delays.
struct Target {
    const char *name;
    int (*run)(const uint8_t *, size_t);
};

// A new row needs at least one file in a directory of the same name, or its test fails. The name
// also becomes the test's suffix, so it must be unique and made of letters and digits.
const Target kTargets[] = {
    {"json", kivfuzz::runJson},       {"binbuf", kivfuzz::runBinbuf}, {"binfile", kivfuzz::runBinfile},
    {"expr", kivfuzz::runExpr},       {"seq", kivfuzz::runSeq},       {"patcher", kivfuzz::runPatcher},
    {"patcherbuild", kivfuzz::runPatcherbuild},
    {"prefs", kivfuzz::runPrefs},     {"translation", kivfuzz::runTranslation}, {"midi", kivfuzz::runMidi},
    {"dbimport", kivfuzz::runDbimport},
    {"xml", kivfuzz::runXml},
    {"image", kivfuzz::runImage},     {"svg", kivfuzz::runSvg},
    {"sndheader", kivfuzz::runSndheader},
    {"elfentry", kivfuzz::runElfentry},
    {"regex", kivfuzz::runRegex},     {"yaml", kivfuzz::runYaml},
    {"clipboard", kivfuzz::runClipboard}, {"compressed", kivfuzz::runCompressed},
    {"dictsyntax", kivfuzz::runDictsyntax},
    {"presets", kivfuzz::runPresets},
    {"collective", kivfuzz::runCollective},
    {"zip", kivfuzz::runZip},
    {"unkivzip", kivfuzz::runUnkivzip},
    {"history", kivfuzz::runHistory},
    {"completion", kivfuzz::runCompletion},
    {"windowwords", kivfuzz::runWindowwords},
    {"interface", kivfuzz::runInterface},
    {"clues", kivfuzz::runClues},
    {"menubar", kivfuzz::runMenubar},
    {"swatches", kivfuzz::runSwatches},
    {"fontlist", kivfuzz::runFontlist},
    {"mgraphicssvg", kivfuzz::runMgraphicsSvg},
    {"sketchimage", kivfuzz::runSketchimage},
    {"bpatcher", kivfuzz::runBpatcher},
    {"consolepost", kivfuzz::runConsolepost},
    {"inspectorpaste", kivfuzz::runInspectorpaste},
    {"dragtext", kivfuzz::runDragtext},
    {"parameter", kivfuzz::runParameter},
    {"remoteaddress", kivfuzz::runRemoteaddress},
    {"cmdline", kivfuzz::runCmdline},
    {"remoterequest", kivfuzz::runRemoterequest},
    {"audioscript", kivfuzz::runAudioscript},
    {"tokenisers", kivfuzz::runTokenisers},
    {"jedtext", kivfuzz::runJedtext},
    {"markup", kivfuzz::runMarkup},
    {"catalogue", kivfuzz::runCatalogue},
    {"webframes", kivfuzz::runWebframes},
    {"refpage", kivfuzz::runRefpage},
    {"palette", kivfuzz::runPalette},
    {"weblink", kivfuzz::runWeblink},
    {"projectdict", kivfuzz::runProjectdict},
    {"deviceheader", kivfuzz::runDeviceheader},
    {"resultpage", kivfuzz::runResultpage},
    {"relatedscan", kivfuzz::runRelatedscan},
    {"docwindows", kivfuzz::runDocwindows},
};

// Throwing unwinds out of the case back to the replay loop, so a failed check costs one input and
// not the whole process.
[[noreturn]] void throwFailure(const char *what) { throw std::runtime_error(what); }

// Collects regressions before corpus files; within one directory the order is whatever the file
// system gives. A target needs only one of the two directories.
std::vector<fs::path> inputsOf(const char *target)
{
    std::vector<fs::path> files;
    for (const char *kind : {"regressions", "corpus"}) {
        const fs::path dir = fs::path(KIV_TEST_SOURCE_DIR) / "fuzz" / kind / target;
        // Iterating over a directory that does not exist would throw, so an absent one is skipped
        // here.
        if (!fs::is_directory(dir))
            continue;
        for (const auto &e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                files.push_back(e.path());
    }
    return files;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {
protected:
    static void SetUpTestSuite()
    {
        // A filled thing on this symbol counts as the sign that startup has run. The check is
        // needed because FuzzFound inherits this function, so it runs once per suite in the same
        // process.
        if (!gensym("kiv")->thing) {
            kivtest::PostCapture quiet;
            kiv_startup();
        }
    }
};

TEST_P(FuzzReplay, KeptInputsPass)
{
    const Target &t = GetParam();
    const auto files = inputsOf(t.name);
    // Without this, a target with no files would pass having tested nothing. It stands before the
    // handler is swapped, so its early return leaves the old handler in place.
    ASSERT_FALSE(files.empty()) << "no inputs for " << t.name;
    // The handler is shared by all cases, so the previous one is kept and put back after the loop.
    auto previous = kivfuzz::setFailHandler(throwFailure);
    kivtest::PostCapture quiet;
    for (const auto &file : files) {
        // Binary mode and stream buffer iterators keep every byte, including whitespace, line ends
        // and zeros. An empty file becomes a run with size 0.
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            // The returned int is ignored; a case fails only by throwing or by crashing, and a
            // crash ends the whole test program.
            t.run(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        } catch (const std::exception &e) {
            // This failure is not fatal, so the remaining files still run and one pass names every
            // bad input.
            ADD_FAILURE() << file << ": " << e.what();
        }
    }
    kivfuzz::setFailHandler(previous);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target> &info) { return std::string(info.param.name); });

// What the fuzzing found, stated plainly.
class FuzzFound : public FuzzReplay {};

// Answers a new binbuf that the caller must release with freeobject. A parse error is recorded but
// does not stop the test, so the buffer comes back either way.
void *readText(const std::string &text)
{
    void *b = binbuf_new();
    EXPECT_EQ(bbtest::parse(b, text), 0) << text;
    return b;
}

// An atom of another type is written as its type number. That keeps the union from being read as a
// symbol and makes a wrong type show up in the comparison.
std::vector<std::string> symbolsOf(void *b)
{
    std::vector<std::string> out;
    for (const t_atom &a : bbtest::atoms_of(b))
        out.push_back(a.a_type == A_SYM ? a.a_w.w_sym->name : "(type " + std::to_string(a.a_type) + ")");
    return out;
}

// Symbols beginning like an argument ("$2 x\\" and the like) read back with
// their quotes and backslashes.
TEST_F(FuzzFound, ArgumentLikeSymbolsKeepQuotesAndBackslashes)
{
    // The texts are escaped twice, once for C++ and once for the binbuf. In the second row the
    // parser sees \$1\"x and must give the symbol $1"x, with the quote kept and the escaping
    // backslashes gone.
    const struct {
        const char *text;
        const char *symbol;
    } cases[] = {
        {"\"$2 x\\\\\"", "$2 x\\"},
        {"\\$1\\\"x", "$1\"x"},
        {"\\$3a\\\\b", "$3a\\b"},
    };
    for (const auto &c : cases) {
        void *first = readText(c.text);
        // Comparing with a list of one also checks that the text made a single atom; the space in
        // the first row must not split it.
        ASSERT_EQ(symbolsOf(first), std::vector<std::string>{c.symbol}) << c.text;
        const std::string written = bbtest::text_of(first);
        EXPECT_NE(written, "<failed>");
        // The written text may differ from the original spelling. What must survive is the symbol
        // obtained by reading it again.
        void *again = readText(written);
        EXPECT_EQ(symbolsOf(again), std::vector<std::string>{c.symbol}) << written;
        freeobject(again);
        freeobject(first);
    }
}

// The unnamed stream closes at the end of its statement, so the file is complete when the path is
// returned. An existing file of that name is replaced.
std::string writeScratch(const char *name, const std::string &bytes)
{
    const std::string path = kivtest::tempHome() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Walks the sequence by handing back the last event together with the block it lies in, starting
// from null for both. The sum is a long long because one gap tested below is already beyond 32
// bits.
long long totalDelay(t_midiseq *x)
{
    long long ms = 0;
    t_seqblock *b = nullptr;
    for (t_seqevent *e = midiseq_nextevent(x, &b, nullptr); e; e = midiseq_nextevent(x, &b, e))
        ms += e->e_delay;
    return ms;
}

TEST_F(FuzzFound, SeqTextWithAZeroByteIsRefusedAtOnce)
{
    auto *x = static_cast<t_midiseq *>(midiseq_new(gensym("seq"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    // The explicit length 27 is needed because the text holds a zero byte after its first 15
    // characters; without it the string would end there and the case would be lost.
    const std::string path = writeScratch("zero.txt", std::string("0 144 60 64;\n10\0 128 60 0;\n", 27));
    EXPECT_NE(midiseq_readfile(x, path.c_str(), SEQ_FILE_TEXT), 0);
    object_free(x);
}

TEST_F(FuzzFound, SeqGapLongerThanADeltaTimeIsWrittenAndReadBack)
{
    auto *x = static_cast<t_midiseq *>(midiseq_new(gensym("seq"), 0, nullptr));
    // The result is read into a second, empty sequence, so nothing left over from the first can
    // hide a loss.
    auto *back = static_cast<t_midiseq *>(midiseq_new(gensym("seq"), 0, nullptr));
    ASSERT_TRUE(x && back);
    // Division 1: the largest delta time (0x0FFFFFFF ticks) before one note.
    const std::string track = std::string("\xFF\xFF\xFF\x7F\x90\x3C\x40\x00\xFF\x2F\x00", 11);
    // The literal is 21 bytes: a 14-byte header for format 0, one track and division 1, then MTrk
    // and the upper three bytes of the track length. The last length byte is added from
    // track.size(), here 11, which works only while the track stays below 256 bytes.
    const std::string smf = std::string("MThd\0\0\0\x06\0\0\0\x01\0\x01MTrk\0\0\0", 21) + char(track.size()) + track;
    const std::string in = writeScratch("gap.mid", smf), out = kivtest::tempHome() + "/gap_out.mid";
    // Each step needs the result of the one before, so a failure stops the test here instead of
    // comparing empty sequences.
    ASSERT_EQ(midiseq_readfile(x, in.c_str(), SEQ_FILE_MIDI), 0);
    ASSERT_EQ(midiseq_writefile(x, out.c_str(), SEQ_FILE_MIDI), 0);
    ASSERT_EQ(midiseq_readfile(back, out.c_str(), SEQ_FILE_MIDI), 0);
    const long long before = totalDelay(x), after = totalDelay(back);
    // With no tempo given, a quarter note lasts 500 ms, and division 1 makes each tick one
    // quarter. 268435455 ticks are thus about 134 billion ms, above the bound of 100 billion.
    EXPECT_GT(before, 100000000000LL);
    // Allows 0.1 percent, about 134 million ms here, for rounding when times are turned into ticks
    // again. A gap cut down to a fraction of its length would fall far outside that.
    EXPECT_NEAR(double(after), double(before), double(before) * 0.001);
    object_free(back);
    object_free(x);
}

} // namespace
