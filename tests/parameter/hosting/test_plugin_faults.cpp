// Plug-ins that throw C++ exceptions with their own C++ runtime, or hand over
// a record without a dispatcher or with a channel count no plug-in has, inside
// the real application (its link is what lets an exception cross into our
// frames): each is refused with an error naming it and why, and Kiv goes on to
// host the next one. A record without parameter functions is hosted, its
// parameters reading 0.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"
#include "plugin_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

TEST(PluginFaults, ThrowingOrIncompletePluginsAreRefusedAndKivGoesOn)
{
    const std::string vst = std::string(KIV_TEST_BUNDLES) + "/vst/";
    struct Case {
        const char *plugin;
        const char *error;
    };
    const Case cases[] = {
        {"testvstthrowentry",
         "testvstthrowentry.so: the plug-in threw an exception from its entry: testvstthrow: the entry refuses"},
        {"testvstthrowdispatch", "testvstthrowdispatch.so: the plug-in threw an exception from its dispatcher: "
                                 "testvstthrow: the dispatcher refuses"},
        {"testvstnodispatcher", "testvstnodispatcher.so: no format VST exists"},
        {"testvstmanychannels", "testvstmanychannels.so: no format VST exists"},
    };
    std::string script = "kivplugext", want;
    for (const Case &c : cases) {
        script += " open VST " + vst + c.plugin + ".so |";
        want += std::string("error: kivplugext: ") + c.error + "\nkivplugext: open failed\n";
    }
    script += " open VST " + vst + "testvstnoparamfuncs.so | param 1 | synth 64 44100 |";
    want += "kivplugext: open done\nkivplugext: parameter 1: 0\nkivplugext: before the note silent, after it silent\n";
    script += " open VST " + vst + "testvst.so | attrs";
    want += "kivplugext: open done\nkivplugext: numinputs 2 numoutputs 2";

    const std::filesystem::path dir = std::filesystem::path(kivtest::tempHome()) / "plugin-faults";
    std::filesystem::create_directories(dir);
    const std::string out = plugtest::runScript(script, dir);
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

} // namespace

} // namespace KIV_TEST_UNIT
