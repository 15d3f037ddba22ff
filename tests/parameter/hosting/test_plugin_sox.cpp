// A sine made by sox goes through the wrapper inside the real application
// (an external drives it, in 64-sample blocks) and through a bare host that
// calls processReplacing: sox finds the same RMS and peak in both.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"
#include "plugin_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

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

const char *kRaw = "-t raw -r 44100 -c 2 -b 32 -e floating-point";

// sox's RMS and peak lines of a raw stereo float file.
std::string levels(const std::string &file)
{
    std::string stat = run(std::string("sox ") + kRaw + " " + file + " -n stat");
    std::string kept;
    size_t at = 0;
    while (at < stat.size()) {
        size_t end = stat.find('\n', at);
        std::string line = stat.substr(at, end - at);
        if (line.rfind("Maximum amplitude", 0) == 0 || line.rfind("RMS     amplitude", 0) == 0)
            kept += line + "\n";
        at = end == std::string::npos ? stat.size() : end + 1;
    }
    return kept;
}

class PluginSox : public ::testing::TestWithParam<const char *> {};

TEST_P(PluginSox, WrapperEqualsBareHost)
{
#if defined(KIV_SANITIZER_ADDRESS)
    // lsp's plug-ins leak blocks of their own when closed, after which their
    // library is gone and no suppression can name it.
    if (std::string(GetParam()) == plugtest::kEqualizer) {
        const char *given = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(given ? given : "") + ":detect_leaks=0").c_str(), 1);
    }
#endif
    const fs::path dir = fs::path(kivtest::tempHome()) / ("sox-" + fs::path(GetParam()).stem().string());
    fs::create_directories(dir);
    const std::string in = (dir / "in.f32").string(), viaWrapper = (dir / "wrapper.f32").string(),
                      viaHost = (dir / "host.f32").string();
    run(std::string("sox -n ") + kRaw + " " + in + " synth 1 sine 440 gain -6");
    ASSERT_TRUE(fs::exists(in) && fs::file_size(in) == 44100u * 2 * 4) << "sox made no sine";
    run(std::string(KIV_TEST_BUNDLES) + "/vstharness " + GetParam() + " " + in + " " + viaHost + " 2 64 44100");
    const std::string out =
        plugtest::runScript(std::string("kivplugext open VST ") + GetParam() + " | process " + in + " " + viaWrapper + " 2 64 44100",
                  dir);
    EXPECT_NE(out.find("processed 690 blocks"), std::string::npos) << out;
    const std::string host = levels(viaHost), wrapper = levels(viaWrapper);
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(wrapper, host);
    if (std::string(GetParam()) == plugtest::kEqualizer)
        EXPECT_EQ(wrapper, levels(in)) << "the equalizer at its defaults keeps the input";
    else
        EXPECT_NE(wrapper, levels(in));
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginSox, ::testing::Values(plugtest::kPlate, plugtest::kEqualizer),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return info.index == 0 ? std::string("DragonflyPlate") : std::string("LspEqualizer");
                         });

} // namespace

} // namespace KIV_TEST_UNIT
