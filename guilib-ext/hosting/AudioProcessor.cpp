/*
 * Holds the shared part of a hosted plug-in: the record of its open editor, the suspend flag, the
 * listener calls and the packing of XML state into a binary block. Changes go out through
 * forEachListener, which runs on the calling thread and returns once the listeners have been
 * called. An editor registers through createEditorIfNeeded and signs off in its destructor. The
 * processor never deletes the editor.
 */
#include "guilib-ext/hosting/AudioProcessor.h"

namespace kiv::host {

bool AudioPlayHead::CurrentPositionInfo::operator==(const CurrentPositionInfo &other) const noexcept
{
    return timeInSeconds == other.timeInSeconds && ppqPosition == other.ppqPosition &&
           editOriginTime == other.editOriginTime && ppqPositionOfLastBarStart == other.ppqPositionOfLastBarStart &&
           frameRate == other.frameRate && isPlaying == other.isPlaying && isRecording == other.isRecording &&
           bpm == other.bpm && timeSigNumerator == other.timeSigNumerator &&
           timeSigDenominator == other.timeSigDenominator;
}

AudioProcessorEditor::AudioProcessorEditor(AudioProcessor *p) : owner(p) {}

AudioProcessorEditor::~AudioProcessorEditor()
{
    // By now the derived editor is already destroyed, so the owner may only compare this pointer,
    // not use the editor through it.
    if (owner != nullptr)
        owner->editorBeingDeleted(this);
}

AudioProcessor::~AudioProcessor() = default;

void AudioProcessor::setPlayConfigDetails(int numIns, int numOuts, double rate, int size) noexcept
{
    numInputChannels = numIns;
    numOutputChannels = numOuts;
    sampleRate = rate;
    blockSize = size;
}

AudioProcessorEditor *AudioProcessor::createEditorIfNeeded(bool generic)
{
    {
        const juce::ScopedLock sl(callbackLock);
        if (activeEditor != nullptr)
            return activeEditor;
    }
    // Runs outside the lock, so building the editor does not hold up threads waiting for the
    // callback lock. A null result is not recorded, and the next call tries again.
    AudioProcessorEditor *editor = createEditor(generic);
    if (editor != nullptr) {
        const juce::ScopedLock sl(callbackLock);
        activeEditor = editor;
    }
    return editor;
}

AudioProcessorEditor *AudioProcessor::getActiveEditor() const
{
    const juce::ScopedLock sl(callbackLock);
    return activeEditor;
}

void AudioProcessor::editorBeingDeleted(AudioProcessorEditor *editor)
{
    const juce::ScopedLock sl(callbackLock);
    // An editor made by calling createEditor directly was never recorded; its end must not clear
    // another one's entry.
    if (activeEditor == editor)
        activeEditor = nullptr;
}

void AudioProcessor::suspendProcessing(bool shouldSuspend)
{
    const juce::ScopedLock sl(callbackLock);
    suspended = shouldSuspend;
}

bool AudioProcessor::isSuspended() const
{
    const juce::ScopedLock sl(callbackLock);
    return suspended;
}

void AudioProcessor::setLatencySamples(int newLatency)
{
    // An unchanged value tells nobody, so repeated calls with the same latency are harmless to
    // listeners.
    if (latencySamples != newLatency) {
        latencySamples = newLatency;
        updateHostDisplay();
    }
}

template <typename Fn> void AudioProcessor::forEachListener(Fn &&fn)
{
    for (int i = listeners.size(); --i >= 0;) {
        AudioProcessorListener *l = nullptr;
        {
            const juce::ScopedLock sl(listenerLock);
            // A callback may have shortened the list: if the last of three listeners removes two,
            // index 1 is skipped and index 0 is still called.
            if (i < listeners.size())
                l = listeners.getUnchecked(i);
        }
        if (l != nullptr)
            fn(*l);
    }
}

void AudioProcessor::updateHostDisplay()
{
    forEachListener([this](AudioProcessorListener &l) { l.audioProcessorChanged(this); });
}

void AudioProcessor::sendParamChangeMessageToListeners(int index, float value)
{
    forEachListener([&](AudioProcessorListener &l) { l.audioProcessorParameterChanged(this, index, value); });
}

void AudioProcessor::beginParameterChangeGesture(int index)
{
    forEachListener([&](AudioProcessorListener &l) { l.audioProcessorParameterChangeGestureBegin(this, index); });
}

void AudioProcessor::endParameterChangeGesture(int index)
{
    forEachListener([&](AudioProcessorListener &l) { l.audioProcessorParameterChangeGestureEnd(this, index); });
}

void AudioProcessor::setParameterNotifyingHost(int index, float value)
{
    // Set first, so listeners hear of the value only after the plug-in has been given it.
    setParameter(index, value);
    sendParamChangeMessageToListeners(index, value);
}

void AudioProcessor::addListener(AudioProcessorListener *listener)
{
    const juce::ScopedLock sl(listenerLock);
    listeners.addIfNotAlreadyThere(listener);
}

void AudioProcessor::removeListener(AudioProcessorListener *listener)
{
    const juce::ScopedLock sl(listenerLock);
    listeners.removeFirstMatchingValue(listener);
}

void AudioProcessor::copyXmlToBinary(const juce::XmlElement &xml, juce::MemoryBlock &dest)
{
    const juce::String text = xml.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const size_t n = text.getNumBytesAsUTF8();
    // Eight header bytes, the text and its terminating zero take n + 9; one byte is spare. The
    // stored length counts the text alone.
    dest.setSize(n + 10, true);
    auto *d = static_cast<char *>(dest.getData());
    memcpy(d, "VC2!", 4);
    const uint32_t len = (uint32_t)n;
    memcpy(d + 4, &len, 4);
    memcpy(d + 8, text.toRawUTF8(), n + 1);
}

std::unique_ptr<juce::XmlElement> AudioProcessor::getXmlFromBinary(const void *data, int size)
{
    if (data == nullptr || size <= 8 || memcmp(data, "VC2!", 4) != 0)
        return nullptr;
    int32_t stored;
    memcpy(&stored, static_cast<const char *>(data) + 4, 4);
    if (stored <= 0)
        return nullptr;
    // The shorter length wins, so a cut block is never read past its end: with 100 stored and 50
    // bytes given, 42 are parsed. Text that does not parse gives null.
    const int n = juce::jmin((int)stored, size - 8);
    return juce::parseXML(juce::String::fromUTF8(static_cast<const char *>(data) + 8, n));
}

} // namespace kiv::host
