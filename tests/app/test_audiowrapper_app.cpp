// An external object in a patcher opens audio devices through the real
// application, headless: the scripted device type the environment asks for,
// and ALSA's null devices of the home's .asoundrc.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// Each test puts its device set-up into the temporary home, runs kiv headless on a patcher from
// the source tree and judges the run by its exit status and standard output. runWithScript does
// this for the scripted device type and returns the output, which its callers compare whole. The
// ALSA test writes .asoundrc instead and only searches the output for certain pieces. In both
// cases the set-up file has to be written before start, as the child process reads it.
std::string patcher(const char *name) { return (fs::path(KIV_TEST_SOURCE_DIR) / "tests" / "patchers" / name).string(); }

std::string runWithScript(const char *patcherName, const std::string &script)
{
    const std::string path = kivtest::tempHome() + "/audio-script.json";
    kivtest::writeFile(path, script);
    apptest::KivProcess kiv;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void and this one returns the output.
    EXPECT_TRUE(kiv.start({"-nogui", "-time=100", patcher(patcherName)}, "", {"KIV_SCRIPTED_AUDIO=" + path}));
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
    return kiv.out();
}

TEST(AudioWrapperApp, ScriptedDevices)
{
    const std::string out = runWithScript(
        "audio_scripted.kivpat",
        R"({"inputs":["InA","InB"],"outputs":["OutA","OutB"],"defaultoutput":1,"rates":[48000,44100],)"
        R"("sizes":[64,256],"defaultsize":256,"inputchannels":["L","R"],"outputchannels":["1","2","3"]})");
    // An extra, missing or reordered line fails as well. Rates keep the script's order, 48000
    // before 44100, yet the default is 44100, which the script does not ask for; size 256 is its
    // "defaultsize". The last lines expect an unknown type to fail and a later open to succeed.
    EXPECT_EQ(out, "kivaudioext: types: [ALSA] [Scripted]\n"
                   "kivaudioext: open done\n"
                   "kivaudioext: inputs: [InA] [InB]\n"
                   "kivaudioext: outputs: [OutA] [OutB]\n"
                   "kivaudioext: input channels: [L] [R]\n"
                   "kivaudioext: output channels: [1] [2] [3]\n"
                   "kivaudioext: rate 48000\n"
                   "kivaudioext: rate 44100\n"
                   "kivaudioext: size 64\n"
                   "kivaudioext: size 256\n"
                   "kivaudioext: default rate 44100 size 256\n"
                   "kivaudioext: at least 4 blocks of 64 samples; none after stop\n"
                   "kivaudioext: current input 1 output 0\n"
                   "error: unknown audio device type CoreAudio\n"
                   "kivaudioext: open failed\n"
                   "kivaudioext: open done\n");
}

// A device that does not open says why, and "start" runs nothing.
TEST(AudioWrapperApp, OpenFailureIsPosted)
{
    // No inputs, rates or sizes are given, hence the empty input channel list, the default rate of
    // -1 and the default size of 0 expected below.
    const std::string out = runWithScript("audio_openfail.kivpat",
                                          R"({"outputs":["OutA"],"outputchannels":["1"],"openerror":"device is busy"})");
    EXPECT_EQ(out, "kivaudioext: open done\n"
                   "kivaudioext: input channels:\n"
                   "kivaudioext: output channels: [1]\n"
                   "kivaudioext: default rate -1 size 0\n"
                   "error: kivaudioext: device is busy\n"
                   "kivaudioext: at least 0 blocks of 64 samples; none after stop\n");
}

TEST(AudioWrapperApp, NullDevicesRunBlocksUntilStop)
{
#if defined(__SANITIZE_THREAD__)
    // The library's ALSA thread is stopped through its own atomics, in code
    // the thread sanitizer does not see, so freeing the device looks racy.
    GTEST_SKIP() << "the ALSA device's thread stops in uninstrumented code";
#endif
    // The "!" replaces ALSA's own default device instead of merging with it. The hint makes
    // kivnull appear in device listings, under the description searched for below.
    kivtest::writeFile(kivtest::tempHome() + "/.asoundrc",
                       "pcm.!default { type null }\n"
                       "pcm.kivnull { type null hint { show on description \"Kiv null output\" } }\n");
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({"-nogui", "-time=100", patcher("audio_null.kivpat")}));
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
    EXPECT_NE(kiv.out().find("kivaudioext: open done\n"), std::string::npos) << kiv.out();
    EXPECT_NE(kiv.out().find("[Kiv null output]"), std::string::npos) << kiv.out();
    EXPECT_NE(kiv.out().find("kivaudioext: at least 20 blocks of 64 samples; none after stop\n"), std::string::npos)
        << kiv.out();
    // These strings must be absent from the whole output, so an error line fails the test even
    // when the blocks ran.
    EXPECT_EQ(kiv.out().find("another size"), std::string::npos) << kiv.out();
    EXPECT_EQ(kiv.out().find("error"), std::string::npos) << kiv.out();
}

} // namespace

} // namespace KIV_TEST_UNIT
