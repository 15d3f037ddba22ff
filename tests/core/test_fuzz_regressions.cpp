// Replays the inputs kept from fuzzing (and the fuzz seeds) through the same
// cases the fuzz targets run: each must neither crash nor fail a check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kivtest.h"

// The fuzz targets' own cases, compiled into this test.
#include "fuzz/fuzzcases.cpp"

namespace {

namespace fs = std::filesystem;

// The name is also the input directory of the target and the suffix of its test, so it may contain
// only characters that are valid in a test name.
struct Target {
    const char *name;
    int (*run)(const uint8_t *, size_t);
};

const Target kTargets[] = {
    {"json", kivfuzz::runJson},       {"binbuf", kivfuzz::runBinbuf}, {"binfile", kivfuzz::runBinfile},
    {"expr", kivfuzz::runExpr},       {"seq", kivfuzz::runSeq},       {"patcher", kivfuzz::runPatcher},
};

// Turns a failed check into an exception, so the replay can report the file and go on with the
// next one.
[[noreturn]] void throwFailure(const char *what) { throw std::runtime_error(what); }

// Collects the regular files directly inside both directories of a target, without descending
// further. Their order is unspecified.
std::vector<fs::path> inputsOf(const char *target)
{
    std::vector<fs::path> files;
    for (const char *kind : {"regressions", "corpus"}) {
        const fs::path dir = fs::path(KIV_TEST_SOURCE_DIR) / "fuzz" / kind / target;
        // A target may lack one of the directories. Iterating over a missing one would throw.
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
        // The bound symbol shows that startup has already happened in this process, perhaps for
        // another suite, so it is not repeated.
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
    // An empty list would pass without testing anything. The check comes before the handler is
    // replaced, so leaving here needs no restoring.
    ASSERT_FALSE(files.empty()) << "no inputs for " << t.name;
    // The handler is global to the process, so the previous one is put back after the loop.
    auto previous = kivfuzz::setFailHandler(throwFailure);
    kivtest::PostCapture quiet;
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Caught per file, so one bad input does not hide the results of the others.
        try {
            t.run(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        } catch (const std::exception &e) {
            ADD_FAILURE() << file << ": " << e.what();
        }
    }
    kivfuzz::setFailHandler(previous);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target> &info) { return std::string(info.param.name); });

} // namespace
