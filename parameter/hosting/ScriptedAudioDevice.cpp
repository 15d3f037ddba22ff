/*
 * Plays the part of sound hardware: a JSON script becomes a JUCE device type, and its devices call
 * the audio callback from a thread paced by the clock. The environment names the script,
 * ScriptedType rereads it at each scan, and each device gets its own copy, so a later scan does
 * not alter a device already made. A device goes through open, start, stop and close. Between
 * start and stop its thread runs the callback once per block; the lock guards the stopping flag
 * through which the two threads meet.
 */
#include "parameter/hosting/ScriptedAudioDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "kiv/post.h"

namespace kiv::host {

namespace {

constexpr int kMaxEntries = 256;
constexpr int kMaxText = 256;

juce::String textOf(const juce::var &v)
{
    // A value that is not a string becomes empty text: the number 12 is not read as "12".
    return v.isString() ? v.toString().substring(0, kMaxText) : juce::String();
}

juce::StringArray textsOf(const juce::var &v)
{
    juce::StringArray out;
    // Entries of another kind are skipped, not blanked, so later ones move up: "A", 5, "B" gives B
    // index 1. The default device indices count in the shortened list.
    if (const auto *a = v.getArray())
        for (const auto &e : *a)
            if (e.isString() && out.size() < kMaxEntries)
                out.add(textOf(e));
    return out;
}

// A whole number within [lo, hi], or the fallback.
int intOf(const juce::var &v, int lo, int hi, int fallback)
{
    if (!(v.isInt() || v.isInt64() || v.isDouble()))
        return fallback;
    const double d = double(v);
    // The range is tested before the cast, so a huge number never reaches int. Fractions are cut:
    // 64.7 gives 64.
    return d >= lo && d <= hi ? int(d) : fallback;
}

class ScriptedDevice final : public juce::AudioIODevice {
public:
    ScriptedDevice(const juce::String &name, const juce::String &type, AudioScript s)
        : AudioIODevice(name, type), script(std::move(s))
    {
    }
    ~ScriptedDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return script.outputChannels; }
    juce::StringArray getInputChannelNames() override { return script.inputChannels; }
    juce::Array<double> getAvailableSampleRates() override { return script.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return script.sizes; }
    int getDefaultBufferSize() override { return script.defaultSize; }

    juce::String open(const juce::BigInteger &ins, const juce::BigInteger &outs, double sampleRate,
                      int bufferSize) override
    {
        // Reopening closes first, which also ends a running thread before rate and size change
        // under it.
        close();
        cpost("scripted audio: open %s %g %d\n", getName().toRawUTF8(), sampleRate, bufferSize);
        // A scripted error refuses the open before any state is set, so isOpen stays false.
        if (script.openError.isNotEmpty())
            return script.openError;
        rate = sampleRate > 0 ? sampleRate : 44100;
        // Falls back from the requested size to the script's default and then to 64. Positive
        // requests are taken as they are, without a look at the script's lists.
        size = bufferSize > 0 ? bufferSize : (script.defaultSize > 0 ? script.defaultSize : 64);
        activeIns = ins.countNumberOfSetBits();
        activeOuts = outs.countNumberOfSetBits();
        opened = true;
        return {};
    }

    void close() override
    {
        // The thread must be gone before the device counts as closed.
        stop();
        if (opened)
            cpost("scripted audio: close %s\n", getName().toRawUTF8());
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start(juce::AudioIODeviceCallback *cb) override
    {
        if (!opened || !cb || playing)
            return;
        cpost("scripted audio: start %s\n", getName().toRawUTF8());
        // Runs on the caller's thread before the device thread exists, so the callback can prepare
        // before its first block.
        cb->audioDeviceAboutToStart(this);
        {
            std::lock_guard<std::mutex> l(lock);
            // Must precede the new thread: a true left by the last stop would end the loop before
            // its first block.
            stopping = false;
        }
        playing = true;
        thread = std::thread([this, cb] { run(cb); });
    }

    void stop() override
    {
        // Without a running thread there is nothing to join, and joining would throw. This makes
        // stop harmless to repeat.
        if (!playing)
            return;
        {
            std::lock_guard<std::mutex> l(lock);
            // Set under the lock so that the change cannot fall between the thread's test of the
            // flag and its wait, where the wake-up would be lost.
            stopping = true;
        }
        wake.notify_all();
        // Waits for the block in progress and for audioDeviceStopped. Stop must therefore be
        // called from another thread than the callback's, and the callback must live until it
        // returns.
        thread.join();
        playing = false;
        cpost("scripted audio: stop %s\n", getName().toRawUTF8());
    }

    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return opened ? juce::String() : script.openError; }
    int getCurrentBufferSizeSamples() override { return size; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override
    {
        juce::BigInteger b;
        // Only the number of active channels is kept, so they are reported from bit 0 up: two
        // channels give bits 0 and 1.
        b.setRange(0, activeOuts, true);
        return b;
    }
    juce::BigInteger getActiveInputChannels() const override
    {
        juce::BigInteger b;
        b.setRange(0, activeIns, true);
        return b;
    }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    // Blocks paced at the device's rate, inputs silent.
    void run(juce::AudioIODeviceCallback *cb)
    {
        // One flat buffer per direction, allocated before the loop and never resized, so the
        // channel pointers stay valid. With a size of 256, channel 1 starts at sample 256.
        std::vector<float> in(size_t(activeIns) * size_t(size)), out(size_t(activeOuts) * size_t(size));
        std::vector<const float *> inPtrs;
        std::vector<float *> outPtrs;
        for (int c = 0; c < activeIns; ++c)
            inPtrs.push_back(in.data() + size_t(c) * size_t(size));
        for (int c = 0; c < activeOuts; ++c)
            outPtrs.push_back(out.data() + size_t(c) * size_t(size));
        // A block of 64 at 48000 lasts about 1.33 ms.
        const auto period = std::chrono::duration<double>(double(size) / rate);
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> l(lock);
        while (!stopping) {
            // Released during the callback so that stop can set the flag without waiting for the
            // block to finish.
            l.unlock();
            std::fill(in.begin(), in.end(), 0.0f);
            cb->audioDeviceIOCallbackWithContext(inPtrs.data(), activeIns, outPtrs.data(), activeOuts, size, {});
            l.lock();
            // Counts on from the last deadline, not from now, so small delays do not add up. After
            // a slow callback the wait returns at once until the schedule is caught up.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            wake.wait_until(l, next, [this] { return stopping; });
        }
        l.unlock();
        // Runs on the device thread after the last block, with the lock released.
        cb->audioDeviceStopped();
    }

    AudioScript script;
    double rate = 0;
    int size = 0, activeIns = 0, activeOuts = 0;
    bool opened = false;
    std::atomic<bool> playing{false};
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

class ScriptedType final : public juce::AudioIODeviceType {
public:
    // The base class is initialised first, so it reads the type name before the script is moved
    // away.
    ScriptedType(juce::File f, AudioScript s) : AudioIODeviceType(s.type), file(std::move(f)), script(std::move(s)) {}

    // Reads the script again; a changed device list is reported to the
    // listeners.
    void scanForDevices() override
    {
        AudioScript now = parseAudioScript(file.loadFileAsString());
        // The first scan is never reported as a change. Only the device names are compared; new
        // rates or channels take effect quietly for devices made later.
        const bool changed = scanned && (now.inputs != script.inputs || now.outputs != script.outputs);
        now.type = script.type; // a type keeps the name it was listed under
        // Stored before the listeners are called, so that they see the new list when they ask for
        // it.
        script = std::move(now);
        scanned = true;
        if (changed)
            callDeviceChangeListeners();
    }
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        return wantInputNames ? script.inputs : script.outputs;
    }
    int getDefaultDeviceIndex(bool forInput) const override
    {
        return forInput ? script.defaultInput : script.defaultOutput;
    }
    int getIndexOfDevice(juce::AudioIODevice *d, bool asInput) const override
    {
        return d ? (asInput ? script.inputs : script.outputs).indexOf(d->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    // A device for names the script lists (an empty name means none in that
    // direction); null for an unknown name or for two empty ones.
    juce::AudioIODevice *createDevice(const juce::String &outputName, const juce::String &inputName) override
    {
        if ((outputName.isNotEmpty() && !script.outputs.contains(outputName)) ||
            (inputName.isNotEmpty() && !script.inputs.contains(inputName)) ||
            (outputName.isEmpty() && inputName.isEmpty()))
            return nullptr;
        // With both directions given, the device carries the output's name. The caller owns it.
        return new ScriptedDevice(outputName.isNotEmpty() ? outputName : inputName, getTypeName(), script);
    }

private:
    juce::File file;
    AudioScript script;
    bool scanned = false;
};

} // namespace

AudioScript parseAudioScript(const juce::String &text)
{
    AudioScript s;
    juce::var root;
    // An unreadable file arrives as empty text and also ends here, giving a type named "Scripted"
    // without devices.
    if (juce::JSON::parse(text, root).failed() || !root.getDynamicObject())
        return s;
    if (const juce::String t = textOf(root["type"]); t.isNotEmpty())
        s.type = t;
    s.inputs = textsOf(root["inputs"]);
    s.outputs = textsOf(root["outputs"]);
    // -1 is allowed and selects no entry. The upper bound is the list limit, not the actual
    // length, so an index may lie beyond the list.
    s.defaultInput = intOf(root["defaultinput"], -1, kMaxEntries, 0);
    s.defaultOutput = intOf(root["defaultoutput"], -1, kMaxEntries, 0);
    if (const auto *a = root["rates"].getArray())
        for (const auto &e : *a)
            if ((e.isInt() || e.isInt64() || e.isDouble()) && double(e) >= 1 && double(e) <= 1e6 &&
                s.rates.size() < kMaxEntries)
                s.rates.add(double(e));
    if (const auto *a = root["sizes"].getArray())
        for (const auto &e : *a)
            if (const int n = intOf(e, 1, 65536, 0); n > 0 && s.sizes.size() < kMaxEntries)
                s.sizes.add(n);
    // 0 stands for "not given"; open then falls back to 64.
    s.defaultSize = intOf(root["defaultsize"], 1, 65536, 0);
    s.inputChannels = textsOf(root["inputchannels"]);
    s.outputChannels = textsOf(root["outputchannels"]);
    s.openError = textOf(root["openerror"]);
    return s;
}

juce::File scriptedAudioFile()
{
    const char *path = std::getenv("KIV_SCRIPTED_AUDIO");
    // Only an absolute path counts; a relative one is treated as if the variable were not set.
    if (!path || *path != '/')
        return {};
    return juce::File(juce::String::fromUTF8(path));
}

std::unique_ptr<juce::AudioIODeviceType> makeScriptedAudioDeviceType()
{
    juce::File f = scriptedAudioFile();
    if (f == juce::File())
        return nullptr;
    return std::make_unique<ScriptedType>(f, parseAudioScript(f.loadFileAsString()));
}

} // namespace kiv::host
