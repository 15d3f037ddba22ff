// The interface every hosted plug-in instance implements, with its listener,
// play-head and editor companions. Shaped like the GUI library's own audio
// processor, plus named user presets, editors that may live in a native
// window of their own, and a transport record with sample position and loop.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::host {

class AudioProcessor;
class AudioProcessorEditor;

// Receives a processor's changes on whatever thread caused them. The processor keeps a bare
// pointer, so a listener must be removed before it is destroyed.
class AudioProcessorListener {
public:
    virtual ~AudioProcessorListener() = default;
    virtual void audioProcessorParameterChanged(AudioProcessor *processor, int index, float value) = 0;
    virtual void audioProcessorChanged(AudioProcessor *processor) = 0;
    // Begin and end bracket a run of changes to one parameter; a listener that does not care about
    // gestures can leave both out.
    virtual void audioProcessorParameterChangeGestureBegin(AudioProcessor *, int) {}
    virtual void audioProcessorParameterChangeGestureEnd(AudioProcessor *, int) {}
};

// Source of the transport position, implemented by the host side and handed to a processor with
// setPlayHead.
class AudioPlayHead {
public:
    enum FrameRateType {
        fps24 = 0,
        fps25 = 1,
        fps2997 = 2,
        fps30 = 3,
        fps2997drop = 4,
        fps30drop = 5,
        fpsUnknown = 99,
    };

    // One snapshot of the transport. The defaults describe a stopped transport at zero, 120 bpm in
    // 4/4.
    struct CurrentPositionInfo {
        double bpm = 120.0;
        int timeSigNumerator = 4;
        int timeSigDenominator = 4;
        juce::int64 timeInSamples = 0;
        double timeInSeconds = 0.0;
        double editOriginTime = 0.0;
        double ppqPosition = 0.0;
        // Counted in quarter notes like the other ppq fields: in steady 4/4 from zero the third
        // bar starts at 8.0, so a ppqPosition of 9.5 lies 1.5 quarter notes into it.
        double ppqPositionOfLastBarStart = 0.0;
        FrameRateType frameRate = fps24;
        bool isPlaying = false;
        bool isRecording = false;
        double ppqLoopStart = 0.0;
        double ppqLoopEnd = 0.0;
        bool isLooping = false;

        // Assigning a fresh record also clears the sample position and loop, which the comparison
        // ignores.
        void resetToDefault() { *this = CurrentPositionInfo(); }
        // Sample position and the loop fields take no part.
        bool operator==(const CurrentPositionInfo &other) const noexcept;
        bool operator!=(const CurrentPositionInfo &other) const noexcept { return !operator==(other); }
    };

    virtual ~AudioPlayHead() = default;
    // The bool result tells whether a position was available; check it before relying on the
    // record.
    virtual bool getCurrentPosition(CurrentPositionInfo &result) = 0;
};

// Told by an editor that lives in a native window of its own.
class AudioEditorWindowListener {
public:
    virtual ~AudioEditorWindowListener() = default;
    virtual void windowBecomingActive() {}
    virtual void windowBecomingInactive() {}
    virtual void windowClosing() {}
};

// The component that shows a plug-in's controls. An editor with a native window of its own
// overrides the window methods below as a group; the defaults describe one without such a window.
class AudioProcessorEditor : public juce::Component {
public:
    explicit AudioProcessorEditor(AudioProcessor *owner);
    // Tells the owner, so its next editor request makes a fresh one.
    ~AudioProcessorEditor() override;

    AudioProcessor *getAudioProcessor() const noexcept { return owner; }

    virtual void *getSeparateNativeWindow() { return nullptr; }
    virtual void setWindowListener(AudioEditorWindowListener *) {}
    virtual void bringSeparateNativeWindowToFront(int x, int y) {}
    virtual juce::Rectangle<int> getSeparateNativeWindowBounds() { return {}; }

private:
    // Fixed for the editor's life and used again in its destructor, so a non-null owner must
    // outlive the editor.
    AudioProcessor *const owner;
};

// Subclasses supply the audio, parameter, program and state calls; this base keeps the play
// settings, listeners and open editor. The optional calls have neutral defaults.
class AudioProcessor {
public:
    virtual ~AudioProcessor();

    virtual juce::String getName() const = 0;
    virtual void prepareToPlay(double sampleRate, int blockSize) = 0;
    virtual void releaseResources() = 0;
    virtual void processBlock(juce::AudioBuffer<float> &buffer, juce::MidiBuffer &midi) = 0;
    virtual juce::String getInputChannelName(int index) = 0;
    virtual juce::String getOutputChannelName(int index) = 0;
    virtual bool isInputChannelStereoPair(int index) = 0;
    virtual bool isOutputChannelStereoPair(int index) = 0;
    // An override replaces only what callers read; setLatencySamples still compares with the
    // stored field to decide whether to notify.
    virtual int getLatencySamples() const { return latencySamples; }
    virtual bool acceptsMidi() const = 0;
    virtual bool producesMidi() = 0;
    virtual void reset() {}
    virtual AudioProcessorEditor *createEditor(bool generic) = 0;
    virtual bool hasEditor() const = 0;
    virtual int getNumParameters() = 0;
    virtual juce::String getParameterName(int index) = 0;
    virtual float getParameter(int index) = 0;
    virtual juce::String getParameterText(int index) = 0;
    virtual void setParameter(int index, float value) = 0;
    virtual bool isParameterAutomatable(int index) { return true; }
    virtual bool isMetaParameter(int index) { return false; }
    virtual int getNumPrograms() = 0;
    virtual int getCurrentProgram() = 0;
    virtual void setCurrentProgram(int index) = 0;
    virtual juce::String getProgramName(int index) = 0;
    virtual void changeProgramName(int index, const juce::String &name) = 0;
    virtual void getStateInformation(juce::MemoryBlock &dest) = 0;
    // By default a program's state is the whole state. Override this together with
    // setCurrentProgramStateInformation, or one would write data the other cannot read.
    virtual void getCurrentProgramStateInformation(juce::MemoryBlock &dest) { getStateInformation(dest); }
    virtual void setStateInformation(const void *data, int size) = 0;
    virtual void setCurrentProgramStateInformation(const void *data, int size) { setStateInformation(data, size); }
    // The defaults of this group mean no user presets: the count is zero, and loading or saving
    // does nothing.
    virtual int getNumUserPresets() { return 0; }
    virtual juce::String getUserPresetName(int index) { return {}; }
    virtual void loadUserPreset(const juce::String &name) {}
    virtual void saveUserPreset(const juce::String &name, bool flag) {}
    virtual bool canSaveUserPresets() { return false; }

    // The play head is not owned; set null or another one before it is destroyed.
    void setPlayHead(AudioPlayHead *newPlayHead) noexcept { playHead = newPlayHead; }
    AudioPlayHead *getPlayHead() const noexcept { return playHead; }
    // Only records the four values. It does not call prepareToPlay, which must be called
    // separately.
    void setPlayConfigDetails(int numIns, int numOuts, double rate, int blockSize) noexcept;
    void setNonRealtime(bool isNonRealtime) noexcept { nonRealtime = isNonRealtime; }
    bool isNonRealtime() const noexcept { return nonRealtime; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }
    int getNumInputChannels() const noexcept { return numInputChannels; }
    int getNumOutputChannels() const noexcept { return numOutputChannels; }

    // The editor made by createEditorIfNeeded while it lives.
    AudioProcessorEditor *createEditorIfNeeded(bool generic);
    AudioProcessorEditor *getActiveEditor() const;
    void editorBeingDeleted(AudioProcessorEditor *editor);

    // Only sets a flag, which the code calling processBlock has to check. If that code holds the
    // callback lock during a block, this call waits for the block to end.
    void suspendProcessing(bool shouldSuspend);
    bool isSuspended() const;
    // The lock is re-entrant, so a thread holding it may still call suspendProcessing or ask for
    // the active editor.
    const juce::CriticalSection &getCallbackLock() const noexcept { return callbackLock; }

    void setLatencySamples(int newLatency);
    void updateHostDisplay();
    void sendParamChangeMessageToListeners(int index, float value);
    void beginParameterChangeGesture(int index);
    void endParameterChangeGesture(int index);
    // Sets the value and tells the listeners; setParameter by itself gives no such promise.
    void setParameterNotifyingHost(int index, float value);

    // Adding a listener twice keeps one entry, so it is called once per change and one removal is
    // enough.
    void addListener(AudioProcessorListener *listener);
    void removeListener(AudioProcessorListener *listener);

    // "VC2!", the text's length, the element as one line of UTF-8 text.
    static void copyXmlToBinary(const juce::XmlElement &xml, juce::MemoryBlock &dest);
    // Null for a block that is too short, has another tag or a length of zero or less, or holds
    // text that does not parse.
    static std::unique_ptr<juce::XmlElement> getXmlFromBinary(const void *data, int size);

protected:
    AudioProcessor() = default;

private:
    // Each listener from the last to the first, none called under the lock,
    // so a listener may remove itself or others on the way.
    template <typename Fn> void forEachListener(Fn &&fn);

    AudioPlayHead *playHead = nullptr;
    juce::Array<AudioProcessorListener *> listeners;
    // Not owned. Cleared by the editor's own destructor through editorBeingDeleted.
    AudioProcessorEditor *activeEditor = nullptr;
    // These stay zero until setPlayConfigDetails is called, so zero means not yet configured.
    double sampleRate = 0.0;
    int blockSize = 0;
    int numInputChannels = 0;
    int numOutputChannels = 0;
    int latencySamples = 0;
    bool suspended = false;
    bool nonRealtime = false;
    // Guards activeEditor and suspended, and is lent to callers by getCallbackLock.
    juce::CriticalSection callbackLock;
    // Guards the listener array alone. Kept apart from callbackLock, so changing listeners does
    // not wait for a thread that holds that one.
    juce::CriticalSection listenerLock;

    JUCE_DECLARE_NON_COPYABLE(AudioProcessor)
};

} // namespace kiv::host
