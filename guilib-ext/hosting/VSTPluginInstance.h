// One VST 2 plug-in made from a module: its dispatcher, its processing with
// MIDI both ways and the host's transport, its programs and opaque data, and
// the host callback that answers it.
#pragma once

#include <atomic>
#include <cstdint>

#include <juce_events/juce_events.h>

#include "guilib-ext/hosting/AudioPluginInstance.h"
#include "guilib-ext/hosting/ModuleHandle.h"

struct _fstEffect;
struct fstTimeInfo_;

namespace kiv::host {

class VSTPluginInstance;

// The instance's own editor: the plug-in's editor opened in a child window
// (made by the editor window's unit).
AudioProcessorEditor *createVSTPluginWindow(VSTPluginInstance &owner);

class VSTPluginInstance : public AudioPluginInstance, private juce::Timer, private juce::AsyncUpdater {
public:
    // Calls the module's entry function; the instance has a plug-in record
    // only when the entry gave one with the right magic and a dispatcher.
    explicit VSTPluginInstance(ModuleHandle::Ptr module);
    // Waits for a processBlock running on another thread, then closes the
    // plug-in.
    ~VSTPluginInstance() override;

    bool hasPluginRecord() const noexcept { return effect != nullptr; }
    // The plug-in's entry or dispatcher has thrown an exception (what it
    // threw is noted for the calling thread).
    bool hasThrown() const noexcept { return threw.load(); }
    ModuleHandle *getModule() const noexcept { return module.get(); }

    // The plug-in's dispatcher under the instance's lock; 0 without a record
    // or when the plug-in throws.
    intptr_t dispatch(int opcode, int index, intptr_t value, void *ptr, float opt);
    // Once, with a record: opens the plug-in and learns its programs.
    void initialise();
    bool isInitialised() const noexcept { return initialised; }

    juce::String getName() const override { return name; }
    void prepareToPlay(double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float> &buffer, juce::MidiBuffer &midi) override;
    juce::String getInputChannelName(int index) override;
    juce::String getOutputChannelName(int index) override;
    bool isInputChannelStereoPair(int index) override;
    bool isOutputChannelStereoPair(int index) override;
    int getLatencySamples() const override;
    bool acceptsMidi() const override { return wantsMidi.load(); }
    bool producesMidi() override;
    void reset() override;
    AudioProcessorEditor *createEditor(bool generic) override;
    bool hasEditor() const override;
    int getNumParameters() override;
    juce::String getParameterName(int index) override;
    float getParameter(int index) override;
    juce::String getParameterText(int index) override;
    void setParameter(int index, float value) override;
    bool isParameterAutomatable(int index) override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String &newName) override;
    void getStateInformation(juce::MemoryBlock &dest) override;
    void getCurrentProgramStateInformation(juce::MemoryBlock &dest) override;
    void setStateInformation(const void *data, int size) override;
    void setCurrentProgramStateInformation(const void *data, int size) override;
    void fillInPluginDescription(PluginDescription &description) override;
    void *getPlatformSpecificData() override { return effect; }

    // The name of the current program (learnt into the name cache).
    juce::String getCurrentProgramName();
    // Re-learns the names of plug-ins that cannot name programs by index.
    void updateStoredProgramNames();

    // The plug-in's flags (the low 32 bits of the record's word).
    uint32_t getFlags() const noexcept;
    // The plug-in keeps its programs as opaque data.
    bool usesChunks() const noexcept;
    int getUID() const noexcept;
    int getVersionNumber() const noexcept;

    // Opaque data of the bank or the current program; false without it,
    // and none (an empty block) when larger than maxSizeMB megabytes.
    bool getChunkData(juce::MemoryBlock &dest, bool isPreset, int maxSizeMB);
    bool setChunkData(const void *data, int size, bool isPreset);

    // The current program's name and parameter values, to be put back after
    // walking the programs.
    void saveToTemp(juce::MemoryBlock &dest);
    void restoreFromTemp(const juce::MemoryBlock &source);

    // Program and bank file images (suffixes "fxp", "fxb").
    bool saveToFXBFile(juce::MemoryBlock &dest, bool isBank, int maxSizeMB);
    bool loadFromFXBFile(const void *data, size_t dataSize);

    // What the plug-in sees of the host's transport (a pointer into the
    // instance, kept between blocks).
    const fstTimeInfo_ *getTimeInfo() const noexcept;

    // The one callback every plug-in is given.
    static intptr_t hostCallback(_fstEffect *effect, int opcode, int index, intptr_t value, void *ptr, float opt);

private:
    struct EventList;
    struct Scratch;

    intptr_t handleCallback(int opcode, int index, intptr_t value, void *ptr, float opt);
    void takeEventsFromPlugin(const void *events);
    void updateTimeInfo();
    void processPiece(float **channels, int numChannels, int numSamples);
    juce::String textFromPlugin(int opcode, int index);
    void timerCallback() override;
    void handleAsyncUpdate() override;

    _fstEffect *effect = nullptr;
    ModuleHandle::Ptr module;
    juce::String name;
    juce::CriticalSection lock;
    std::atomic<bool> wantsMidi{false};
    bool initialised = false;
    bool isPowerOn = false;
    juce::StringArray programNames;
    juce::AudioBuffer<float> tempBuffer;
    juce::CriticalSection midiInLock;
    juce::MidiBuffer incomingMidi;
    std::unique_ptr<EventList> eventsToSend;
    std::unique_ptr<fstTimeInfo_> timeInfo;
    std::unique_ptr<Scratch> scratch;
    // processBlock raises processing, then looks at closing; the destructor
    // raises closing, then waits for processing to fall.
    std::atomic<bool> processing{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> threw{false};

    JUCE_DECLARE_NON_COPYABLE(VSTPluginInstance)
};

} // namespace kiv::host
