// The audio device wrapper over the scripted device type (devices described
// by a JSON file) and over ALSA's null devices of the test home's .asoundrc.
#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "parameter/hosting/ScriptedAudioDevice.h"
#include "parameter/hosting/jaudiowrapper.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// Drives the audio device wrapper by messages and checks its replies, its fields and the lines it
// posts. Most tests use a device whose names, rates and sizes come from a JSON file, which they
// rewrite to change what the device offers; one runs ALSA null devices, and the last checks the
// script parser alone. The suite writes both configuration files before it initialises the wrapper
// class. Wrappers are made through make, which records them so that TearDown can free them. Audio
// blocks are counted in shared atomics by a callback, and tests poll those with a time limit.
constexpr const char *kScript = R"({"type":"Scripted","inputs":["In A","In B"],"outputs":["Out A","Out B"],
  "defaultinput":0,"defaultoutput":1,"rates":[48000,44100],"sizes":[64,256],"defaultsize":256,
  "inputchannels":["L","R"],"outputchannels":["1","2","3"]})";

std::string scriptPath() { return kivtest::tempHome() + "/audio-script.json"; }

// Message arguments travel as pointers, and those a message doesn't use are passed as null.
void *M(void *x, const char *msg, void *a = nullptr, void *b = nullptr, void *c = nullptr)
{
    return object_method(x, gensym(msg), a, b, c);
}

// Puts the number itself into the pointer-sized argument; the result is no address and must not be
// dereferenced.
void *L(long v) { return reinterpret_cast<void *>(v); }

// The counters are atomic because the device's thread may write them while the test thread reads
// them.
struct Blocks {
    std::atomic<int> count{0};
    std::atomic<int> wrongSize{0};
    std::atomic<long> samples{0};
};
Blocks g_blocks;
std::atomic<int> g_hardware{0};
std::atomic<t_object *> g_hardwareOwner{nullptr};

// The first block sets the expected size and later ones are compared with it: sizes 64, 64, 256
// give a count of 3 and one wrong size. The count rises before the size is stored, so a reader
// should wait for more than one block before using the size.
void countBlock(t_object *, const float **, int, float **, int, int samples)
{
    if (g_blocks.count++ == 0)
        g_blocks.samples = samples;
    else if (samples != g_blocks.samples)
        g_blocks.wrongSize++;
}

// The owner is stored before the count rises, so whoever sees the new count also sees the matching
// owner.
void hardwareChanged(t_object *owner)
{
    g_hardwareOwner = owner;
    g_hardware++;
}

// Tests the condition before the deadline, so a condition that already holds succeeds even with a
// limit of 0. The steady clock keeps the limit independent of changes to the system time.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Copies the names but doesn't free the array; where the caller owns it, it can be released right
// after this call.
std::vector<std::string> names(symbol **a, long n)
{
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i)
        out.push_back(a[i]->name);
    return out;
}

class AudioWrapper : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kivtest::writeFile(scriptPath(), kScript);
        // The final 1 replaces a value already in the environment, so the tests always read their
        // own script.
        setenv("KIV_SCRIPTED_AUDIO", scriptPath().c_str(), 1);
        // ALSA reads the home's configuration at its first use.
        kivtest::writeFile(kivtest::tempHome() + "/.asoundrc",
                           "pcm.!default { type null }\n"
                           "pcm.kivnull { type null hint { show on description \"Kiv null output\" } }\n");
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        jaudiowrapper_initclass();
    }
    // Wrappers are freed before the owner they were given, and before the counters are cleared, so
    // their blocks don't count towards the next test. The script is rewritten because tests change
    // it and the suite's set-up runs just once. The stored block size needs no reset, since the
    // first block of the next run overwrites it.
    void TearDown() override
    {
        for (t_object *w : made)
            object_free(w);
        object_free(ownerObject);
        kivtest::writeFile(scriptPath(), kScript);
        g_blocks.count = 0;
        g_blocks.wrongSize = 0;
        g_hardware = 0;
    }
    // A failed creation returns null and isn't recorded, so TearDown frees just real wrappers. A
    // test that frees one itself has to take it out of the list.
    t_jaudiowrapper *make(const char *type, t_object *owner = nullptr)
    {
        auto *w = static_cast<t_jaudiowrapper *>(object_new(CLASS_NOBOX, gensym("jaudiowrapper"),
                                                             owner ? owner : ownerObject, gensym(type)));
        if (w)
            made.push_back(&w->ob);
        return w;
    }
    t_object *ownerObject = kivtest::newCountedObject();
    std::vector<t_object *> made;
};

TEST_F(AudioWrapper, TypesAreListedAndChosenByName)
{
    auto *list = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jaw_typelist")));
    ASSERT_NE(list, nullptr);
    symbol **types = nullptr;
    long n = 0;
    M(list, "gettypes", &types, &n);
    EXPECT_EQ(names(types, n), (std::vector<std::string>{"ALSA", "Scripted"}));
    object_free(list);

    t_jaudiowrapper *first = make("");
    ASSERT_NE(first, nullptr);
    // An empty type name selects the first type in the list above.
    EXPECT_EQ(first->type->getTypeName(), "ALSA");
    t_jaudiowrapper *scripted = make("Scripted");
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted->type->getTypeName(), "Scripted");
    ASSERT_NE(scripted->device, nullptr);
    // Making a wrapper creates its device but doesn't open it; that waits for "start".
    EXPECT_FALSE(scripted->device->isOpen());
    EXPECT_EQ(scripted->device->getName(), "Out B"); // the default output

    kivtest::PostCapture posts;
    // An unknown type gives no wrapper, and the reason is posted as a single line.
    EXPECT_EQ(make("CoreAudio"), nullptr);
    ASSERT_EQ(posts.lines().size(), 1u);
    EXPECT_EQ(posts.lines()[0].kind, 1);
    EXPECT_EQ(posts.lines()[0].text, "unknown audio device type CoreAudio");
}

TEST_F(AudioWrapper, ListsTheDevice)
{
    t_jaudiowrapper *w = make("Scripted");
    ASSERT_NE(w, nullptr);
    double *rates = nullptr;
    long *sizes = nullptr, n = -1, m = -1;
    M(w, "getsamplerates", &rates, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(rates[0], 48000);
    EXPECT_EQ(rates[1], 44100);
    sysmem_freeptr(rates);
    M(w, "getvectorsizes", &sizes, &m);
    ASSERT_EQ(m, 2);
    EXPECT_EQ(sizes[0], 64);
    EXPECT_EQ(sizes[1], 256);
    sysmem_freeptr(sizes);

    struct NameCase {
        const char *msg;
        long output; // -1: the message takes no direction
        std::vector<std::string> want;
    };
    const NameCase cases[] = {
        {"getdevicenames", 0, {"In A", "In B"}},
        {"getdevicenames", 1, {"Out A", "Out B"}},
        {"getinputchannelnames", -1, {"L", "R"}},
        {"getoutputchannelnames", -1, {"1", "2", "3"}},
    };
    for (const NameCase &c : cases) {
        symbol **a = nullptr;
        long count = 0;
        // Where a message takes a direction it comes first, ahead of the out pointers, so the two
        // forms need separate calls.
        if (c.output < 0)
            M(w, c.msg, &a, &count);
        else
            M(w, c.msg, L(c.output), &a, &count);
        EXPECT_EQ(names(a, count), c.want) << c.msg << " " << c.output;
        sysmem_freeptr(a);
    }

    struct NumberCase {
        const char *msg;
        long output;
        long want;
    };
    // Both current indexes read 0 here because no device has been chosen by name yet; the next
    // test chooses one and sees them follow.
    const NumberCase numbers[] = {{"getnuminputchannels", -1, 2},   {"getnumoutputchannels", -1, 3},
                                  {"getdefaultdeviceindex", 0, 0},  {"getdefaultdeviceindex", 1, 1},
                                  {"getdefaultvectorsize", -1, 256}, {"getcurrentinputdeviceindex", -1, 0},
                                  {"getcurrentoutputdeviceindex", -1, 0}};
    for (const NumberCase &c : numbers) {
        // None of the expected answers is -7, so a message that writes nothing fails the
        // comparison.
        long v = -7;
        if (c.output < 0)
            M(w, c.msg, &v);
        else
            M(w, c.msg, L(c.output), &v);
        EXPECT_EQ(v, c.want) << c.msg << " " << c.output;
    }
}

TEST_F(AudioWrapper, CreatedDeviceNamesTheCurrentIndexes)
{
    t_jaudiowrapper *w = make("Scripted");
    ASSERT_NE(w, nullptr);
    kivtest::PostCapture posts;
    M(w, "createdevice", gensym("In B"), gensym("Out A"));
    EXPECT_NE(posts.log().find("jaudiowrapper_createdevice In B Out A\n"), std::string::npos);
    ASSERT_NE(w->device, nullptr);
    EXPECT_FALSE(w->device->isOpen());
    long in = -1, out = -1;
    M(w, "getcurrentinputdeviceindex", &in);
    // "In B" is second in the inputs and "Out A" first in the outputs, hence 1 and 0.
    M(w, "getcurrentoutputdeviceindex", &out);
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 0);

    // Names the type does not know give no device: every device message
    // then writes nothing and "start" does nothing.
    M(w, "createdevice", gensym("Nowhere"), gensym("Nothing"));
    EXPECT_EQ(w->device, nullptr);
    long v = -7;
    M(w, "getnuminputchannels", &v);
    M(w, "getcurrentinputdeviceindex", &v);
    EXPECT_EQ(v, 0);
    M(w, "start");
}

// The rate a device offers by default; one that offers none leaves the
// caller's value as it was.
TEST_F(AudioWrapper, DefaultSampleRate)
{
    const struct {
        const char *rates;
        // 44100 is chosen even when listed second; without it, 48000 is taken from 48000 and
        // 96000. The -1 is the caller's own starting value, left alone when the list is empty.
        double want;
    } cases[] = {{"[48000,44100]", 44100}, {"[48000,96000]", 48000}, {"[]", -1}};
    for (const auto &c : cases) {
        // The script has to be rewritten before the wrapper is made, so that the new device is
        // built from this case's rates.
        kivtest::writeFile(scriptPath(), std::string(R"({"outputs":["Out"],"rates":)") + c.rates + "}");
        t_jaudiowrapper *w = make("Scripted");
        ASSERT_NE(w, nullptr);
        double rate = -1;
        M(w, "getdefaultsamplerate", &rate);
        EXPECT_EQ(rate, c.want) << c.rates;
    }
}

TEST_F(AudioWrapper, RateAndSizeChangesReopenOnlyAnOpenDevice)
{
    t_jaudiowrapper *w = make("Scripted");
    ASSERT_NE(w, nullptr);
    kivtest::PostCapture posts;
    M(w, "setvectorsize", L(64)); // never started: only stored
    M(w, "setsamplerate", L(0));  // the stored rate
    EXPECT_EQ(posts.log(), "");
    EXPECT_EQ(w->vectorsize, 64);

    M(w, "setiocallback", reinterpret_cast<void *>(&countBlock));
    M(w, "start");
    // No rate was ever set, so the stored 0 is passed to the device as it is, together with the
    // stored size of 64.
    EXPECT_EQ(posts.log(), "scripted audio: open Out B 0 64\nscripted audio: start Out B\n");
    // Waiting for a third block makes sure the first callback has finished storing the size read
    // on the next line.
    ASSERT_TRUE(waitFor([] { return g_blocks.count > 2; }));
    EXPECT_EQ(g_blocks.samples, 64);
    posts.clear();
    M(w, "setsamplerate", L(0));
    EXPECT_EQ(posts.log(), "");
    // A different rate on a playing device takes the full cycle of stop, close, open and start; a
    // rate of 0 above caused none of it.
    M(w, "setsamplerate", L(48000));
    EXPECT_EQ(posts.log(), "scripted audio: stop Out B\nscripted audio: close Out B\n"
                           "scripted audio: open Out B 48000 64\nscripted audio: start Out B\n");
    posts.clear();
    M(w, "stop");
    M(w, "setvectorsize", L(256)); // open, not playing: closed and opened
    // The stop line comes from the "stop" message, and just the close and open lines from the new
    // size. There is no start line, because the device wasn't playing when the size changed.
    EXPECT_EQ(posts.log(), "scripted audio: stop Out B\nscripted audio: close Out B\n"
                           "scripted audio: open Out B 48000 256\n");
    EXPECT_TRUE(w->device->isOpen());
    EXPECT_FALSE(w->device->isPlaying());
}

TEST_F(AudioWrapper, BlocksReachTheOwnerUntilStopOrNoCallback)
{
    t_jaudiowrapper *w = make("Scripted");
    ASSERT_NE(w, nullptr);
    M(w, "setvectorsize", L(64));
    // At this rate 64 samples last about 0.67 ms, so the 5 ms pause below spans about seven blocks
    // and the 10 ms pause about fifteen.
    M(w, "setsamplerate", L(96000));
    M(w, "start"); // no callback yet: the device runs, nobody is called
    ASSERT_TRUE(w->device->isPlaying());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_blocks.count, 0);
    // The callback can be set while the device is running, and blocks reach it without another
    // start.
    M(w, "setiocallback", reinterpret_cast<void *>(&countBlock));
    ASSERT_TRUE(waitFor([] { return g_blocks.count > 5; }));
    M(w, "setiocallback", nullptr);
    // One block may still be on its way when the callback is cleared.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const int seen = g_blocks.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_blocks.count, seen);
    M(w, "stop");
    EXPECT_FALSE(w->device->isPlaying());
    EXPECT_EQ(g_blocks.wrongSize, 0);
}

TEST_F(AudioWrapper, OpenFailurePostsTheDevicesText)
{
    kivtest::writeFile(scriptPath(), R"({"outputs":["Busy"],"outputchannels":["1"],"openerror":"device is busy"})");
    t_jaudiowrapper *w = make("Scripted");
    ASSERT_NE(w, nullptr);
    M(w, "setiocallback", reinterpret_cast<void *>(&countBlock));
    kivtest::PostCapture posts;
    M(w, "start");
    ASSERT_EQ(posts.lines().size(), 1u);
    EXPECT_EQ(posts.lines()[0].kind, 1);
    // The line is posted on behalf of the owner, not of the wrapper.
    EXPECT_EQ(posts.lines()[0].object, ownerObject);
    EXPECT_EQ(posts.lines()[0].text, "device is busy");
    EXPECT_FALSE(w->device->isOpen());
    EXPECT_FALSE(w->device->isPlaying());
}

TEST_F(AudioWrapper, DeviceListChangeCallsTheHardwareCallback)
{
    t_jaudiowrapper *w = make("Scripted");
    ASSERT_NE(w, nullptr);
    M(w, "sethardwarecallback", reinterpret_cast<void *>(&hardwareChanged));
    symbol **a = nullptr;
    long n = 0;
    // Asking for names also compares the device list with the one known before, which is how the
    // wrapper notices a changed script.
    M(w, "getdevicenames", L(0), &a, &n); // the same list: no call
    sysmem_freeptr(a);
    EXPECT_EQ(g_hardware, 0);
    kivtest::writeFile(scriptPath(), R"({"inputs":["In A","In B","In C"],"outputs":["Out A","Out B"]})");
    M(w, "getdevicenames", L(0), &a, &n);
    EXPECT_EQ(names(a, n), (std::vector<std::string>{"In A", "In B", "In C"}));
    sysmem_freeptr(a);
    // The count is checked without waiting, so the callback has to run before the message returns.
    EXPECT_EQ(g_hardware, 1);
    EXPECT_EQ(g_hardwareOwner, ownerObject);
    // A freed wrapper hears nothing more.
    object_free(&w->ob);
    // The wrapper was freed by hand, so it must leave the list, or TearDown would free it a second
    // time.
    made.clear();
    kivtest::writeFile(scriptPath(), kScript);
    // The script has changed back, so a wrapper still listening would have a change to report. The
    // count stays at 1, since the old one is gone and this one has no callback.
    t_jaudiowrapper *other = make("Scripted");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(g_hardware, 1);
}

TEST_F(AudioWrapper, NullDevicesRunBlocksUntilStop)
{
#if defined(__SANITIZE_THREAD__)
    // The library's ALSA thread is stopped through its own atomics, in code
    // the thread sanitizer does not see, so freeing the device looks racy.
    GTEST_SKIP() << "the ALSA device's thread stops in uninstrumented code";
#endif
    t_jaudiowrapper *w = make("ALSA");
    ASSERT_NE(w, nullptr);
    symbol **a = nullptr;
    long n = 0;
    M(w, "getdevicenames", L(1), &a, &n);
    const std::vector<std::string> outs = names(a, n);
    sysmem_freeptr(a);
    // The device is listed under the description from the configuration file, not under its short
    // name there.
    EXPECT_NE(std::find(outs.begin(), outs.end(), "Kiv null output"), outs.end());
    ASSERT_NE(w->device, nullptr);
    M(w, "setiocallback", reinterpret_cast<void *>(&countBlock));
    // Rate and size are set before "start", so the device opens with them straight away.
    M(w, "setsamplerate", L(44100));
    M(w, "setvectorsize", L(64));
    kivtest::PostCapture posts;
    M(w, "start");
    EXPECT_TRUE(posts.lines().empty()) << posts.texts()[0];
    ASSERT_TRUE(waitFor([] { return g_blocks.count > 20; }));
    M(w, "stop");
    // There is no settling pause here, unlike after clearing the callback: "stop" must not return
    // until the last block is over, or the count would still move.
    const int seen = g_blocks.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_blocks.count, seen);
    EXPECT_EQ(g_blocks.samples, 64);
    EXPECT_EQ(g_blocks.wrongSize, 0);
}

TEST(AudioScript, ReadsWhatItCanAndBoundsTheRest)
{
    using kiv::host::parseAudioScript;
    // Text that can't be parsed, and JSON that isn't an object, give a script with default values
    // instead of an error.
    EXPECT_EQ(parseAudioScript("not json").type, "Scripted");
    EXPECT_TRUE(parseAudioScript("[1,2]").outputs.isEmpty());
    const auto s = parseAudioScript(
        R"({"type":7,"outputs":["a",3,"b"],"rates":[0,44100,"x",2e9],"sizes":[-1,64,70000,1.5e3],"defaultoutput":1e12})");
    // A type that isn't a string is ignored and the default name stays.
    EXPECT_EQ(s.type, "Scripted");
    // Unusable entries are left out one by one and the rest keep their order, so "a" and "b"
    // become neighbours.
    EXPECT_EQ(s.outputs, juce::StringArray("a", "b"));
    // 0 and 2e9 are outside the accepted range and "x" isn't a number, which leaves one rate.
    EXPECT_EQ(s.rates, juce::Array<double>(44100.0));
    // -1 and 70000 are out of range, while 1.5e3 counts as the whole number 1500.
    EXPECT_EQ(s.sizes, juce::Array<int>(64, 1500));
    // An index far beyond the two outputs falls back to the first.
    EXPECT_EQ(s.defaultOutput, 0);
    std::string many = R"({"inputs":[)";
    // Name i is i characters long, so a name's length tells which position it had in the input.
    for (int i = 0; i < 1000; ++i)
        many += std::string(i ? "," : "") + "\"" + std::string(size_t(i), 'x') + "\"";
    const auto big = parseAudioScript(many + "]}");
    EXPECT_EQ(big.inputs.size(), 256);
    // The list is cut at 256 entries and keeps the first ones. Length 255 at index 255 also shows
    // that the empty name at the start was kept; had it been skipped, the length here would be
    // 256.
    EXPECT_EQ(big.inputs[255].length(), 255);
}

} // namespace

} // namespace KIV_TEST_UNIT
