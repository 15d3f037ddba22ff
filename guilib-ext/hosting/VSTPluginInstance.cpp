/*
 * Runs one VST 2 plug-in as an audio processor. The constructor calls the module's entry for the
 * effect record, initialise() opens it, prepareToPlay() sizes the buffers and switches it on, and
 * processBlock() passes audio and MIDI through it. Most other requests go through dispatch(),
 * which locks, marks the call and catches exceptions. The plug-in's own calls arrive at
 * hostCallback, which finds the instance through the record's resvd1 field. MIDI sent by the
 * plug-in waits in incomingMidi until a block ends, and the closing and processing flags hold the
 * destructor back while a block runs.
 */
#include "guilib-ext/hosting/VSTPluginInstance.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "guilib-ext/hosting/VSTStructs.h"

#include "guilib-ext/hosting/PluginDescription.h"
#include "guilib-ext/hosting/VSTCallState.h"

namespace kiv::host {

namespace {

// Opcodes the structure header leaves unnamed.
enum HostOpcode {
    hostIdle = 3,
    hostPinConnected = 4,
    hostIOChanged = 13,
    hostNeedIdle = 14,
    hostGetDirectory = 41,
    hostUpdateDisplay = 42,
};
enum PluginOpcode {
    pluginConnectInput = 31,
    pluginConnectOutput = 32,
    pluginIdle = 53,
};

constexpr uint32_t flagHasEditor = 1;
constexpr uint32_t flagCanReplace = 0x10;
constexpr uint32_t flagChunks = 0x20;
constexpr uint32_t flagIsSynth = 0x100;

// Every text a plug-in writes goes into a zeroed buffer this large, read
// only up to its last byte.
constexpr size_t textBytes = 256;
constexpr int eventStep = 32;
// Records allocated at preparation, so a block with up to this many events needs no allocation for
// its short messages.
constexpr int preparedEvents = 256;
// System-exclusive messages a plug-in sends larger than this are dropped.
constexpr int32_t maxSysexBytes = 1 << 20;
// Room kept for MIDI a plug-in sends between two blocks.
constexpr size_t incomingMidiBytes = 8192;
constexpr int minEditorSide = 32;
constexpr int maxEditorSide = 16384;

// The larger of the two layouts, so a slot can change from one kind to the other without being
// allocated again.
constexpr size_t eventRecordBytes = std::max(sizeof(t_fstMidiEvent), sizeof(t_fstSysexEvent));

// strnlen stops at the buffer's end, so text the plug-in left unterminated is cut there.
juce::String readText(const char *buffer, size_t size)
{
    return juce::String::fromUTF8(buffer, (int)strnlen(buffer, size)).trim();
}

// The steady clock does not jump when the system time is set, so the plug-in sees time that never
// runs backwards.
double nowNanoseconds()
{
    using namespace std::chrono;
    return (double)duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

juce::String hostName()
{
    if (auto *app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();
    return "Kiv";
}

// Answers that need no instance. hostCallback uses them while the record is not yet linked to one,
// as during the entry call, and handleCallback uses them for the opcodes it leaves alone.
intptr_t generalCallback(int opcode, int index, intptr_t value, void *ptr, float opt)
{
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterCurrentId:
        // A shell asks this while its entry runs, when makeInstance has just stored the wanted ID.
        return vst::shellSelection.load();
    case audioMasterGetSampleRate:
        return 44100;
    case audioMasterGetBlockSize:
        return 512;
    case 24:
        return 1;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
        if (ptr != nullptr)
            hostName().copyToUTF8(static_cast<char *>(ptr), 64);
        return 0;
    case audioMasterGetVendorVersion:
        return 0x101;
    case audioMasterCanDo: {
        if (ptr == nullptr)
            return 0;
        static const char *const canDo[] = {"supplyIdle",       "sendVstEvents",   "sendVstMidiEvent",
                                            "sendVstTimeInfo",  "receiveVstEvents", "receiveVstMidiEvent",
                                            "supportShell",     "shellCategory"};
        const char *text = static_cast<const char *>(ptr);
        for (const char *c : canDo)
            if (strncmp(text, c, textBytes) == 0)
                return 1;
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace

// The plug-in's list of events: records kept between blocks, each with room
// for either kind, grown in steps.
struct VSTPluginInstance::EventList {
    // One block from realloc: the header followed by capacity pointers, each to a record of its
    // own or null when its allocation failed.
    t_fstEvents *list = nullptr;
    int capacity = 0;

    ~EventList() { freeAll(); }

    // Resets the count and keeps the records. A slot's system-exclusive copy stays allocated until
    // the slot is reused or freeAll runs.
    void clear() noexcept
    {
        if (list != nullptr)
            list->numEvents = 0;
    }

    void ensureSize(int n)
    {
        if (n <= capacity && list != nullptr)
            return;
        // Rounds up to a multiple of 32 with room to spare: 1 gives 32, 32 gives 64, and the 256
        // of preparation gives 288.
        const int newCapacity = (n / eventStep + 1) * eventStep;
        const size_t bytes = sizeof(t_fstEvents) + sizeof(t_fstEvent *) * (size_t)newCapacity;
        // When realloc fails the old block is still valid, so list and capacity stay as they are
        // and add() drops the event at its own check.
        auto *grown = static_cast<t_fstEvents *>(realloc(list, bytes));
        if (grown == nullptr)
            return;
        // Fresh memory from realloc is not zeroed, so the count must be set before anything reads
        // it.
        if (list == nullptr)
            grown->numEvents = 0;
        list = grown;
        // Fills the new slots and leaves the earlier records, with what they own, in place.
        for (int i = capacity; i < newCapacity; ++i) {
            auto *e = static_cast<t_fstMidiEvent *>(calloc(1, eventRecordBytes));
            if (e != nullptr) {
                e->type = kVstMidiType;
                e->byteSize = sizeof(t_fstMidiEvent);
            }
            list->events[i] = reinterpret_cast<t_fstEvent *>(e);
        }
        capacity = newCapacity;
    }

    // Appends one message by copying it, so the source may go away before the plug-in reads the
    // list. An event that finds no memory is dropped and the count stays.
    void add(const uint8_t *data, int size, int frameOffset)
    {
        const int n = list != nullptr ? list->numEvents : 0;
        ensureSize(n + 1);
        if (list == nullptr || n >= capacity || list->events[n] == nullptr)
            return;
        t_fstEvent *record = list->events[n];
        // Up to 4 bytes fit in the record's midiData; anything longer is sent as a
        // system-exclusive dump in memory of its own.
        if (size <= 4) {
            auto *e = reinterpret_cast<t_fstMidiEvent *>(record);
            // The slot last held a dump. It is freed before the record is wiped, as the pointer
            // would otherwise be lost, and the MIDI header fields are written anew.
            if (record->type == kVstSysExType) {
                free(reinterpret_cast<t_fstSysexEvent *>(record)->sysexDump);
                memset(record, 0, eventRecordBytes);
                e->type = kVstMidiType;
                e->byteSize = sizeof(t_fstMidiEvent);
            }
            e->deltaFrames = frameOffset;
            memset(e->midiData, 0, sizeof e->midiData);
            memcpy(e->midiData, data, (size_t)size);
        } else {
            auto *e = reinterpret_cast<t_fstSysexEvent *>(record);
            // Copied before the record is changed, so a failed allocation leaves the slot
            // consistent with its type.
            char *copy = static_cast<char *>(malloc((size_t)size));
            if (copy == nullptr)
                return;
            memcpy(copy, data, (size_t)size);
            // Frees the dump of the slot's previous use, whose pointer the memset below erases.
            if (record->type == kVstSysExType)
                free(e->sysexDump);
            memset(record, 0, eventRecordBytes);
            e->type = kVstSysExType;
            e->byteSize = sizeof(t_fstSysexEvent);
            e->deltaFrames = frameOffset;
            e->dumpBytes = size;
            e->sysexDump = copy;
        }
        list->numEvents = n + 1;
    }

    // Frees the dumps, the records and the list. The null list and zero capacity let ensureSize
    // build everything anew, and let this run again without effect.
    void freeAll()
    {
        if (list != nullptr) {
            for (int i = 0; i < capacity; ++i) {
                t_fstEvent *record = list->events[i];
                if (record != nullptr && record->type == kVstSysExType)
                    free(reinterpret_cast<t_fstSysexEvent *>(record)->sysexDump);
                free(record);
            }
            free(list);
        }
        list = nullptr;
        capacity = 0;
    }
};

// Made at preparation: channels standing in for those the caller did not
// pass, and the pointer arrays handed to the plug-in.
struct VSTPluginInstance::Scratch {
    juce::AudioBuffer<float> channels;
    std::vector<float *> io;
    std::vector<float *> temp;
    // The longest piece the plug-in is given at a time. It stays 0 until the first preparation,
    // and processBlock takes that as not ready.
    int samples = 0;
};

VSTPluginInstance::VSTPluginInstance(ModuleHandle::Ptr m)
    : module(std::move(m)), eventsToSend(std::make_unique<EventList>()), timeInfo(std::make_unique<t_fstTimeInfo>()),
      scratch(std::make_unique<Scratch>())
{
    memset(timeInfo.get(), 0, sizeof(t_fstTimeInfo));
    if (module == nullptr)
        return;
    name = module->getPluginName();
    juce::Logger::writeToLog("Creating VST instance: " + name);
    const vst::InsidePluginCall inside;
    try {
        // The entry usually calls back before it returns. The record carries no instance pointer
        // from us yet, so such calls get the general answers.
        AEffect *e = module->getEntryFunction()(hostCallback);
        // Every call goes through the dispatcher: a record without one is
        // no plug-in. Buffers are sized from the channel counts, so a count
        // no plug-in really has is refused rather than allocated.
        constexpr int maxChannels = 1024;
        if (e != nullptr && e->magic == kEffectMagic && e->dispatcher != nullptr && e->numInputs >= 0 &&
            e->numInputs <= maxChannels && e->numOutputs >= 0 && e->numOutputs <= maxChannels) {
            effect = e;
            // From here hostCallback routes the plug-in's calls to this object, so the object must
            // stay at its address.
            effect->resvd1 = reinterpret_cast<t_fstPtrInt>(this);
        } else if (e != nullptr && e->magic == kEffectMagic && e->dispatcher != nullptr) {
            // Refused: the plug-in still frees what its entry made.
            e->dispatcher(e, effClose, 0, 0, nullptr, 0);
        }
    } catch (...) {
        effect = nullptr;
        // Remembered as well as logged, so makeInstance can discard a plug-in that throws while it
        // is opened.
        threw = true;
        vst::noteFailure("its entry");
    }
}

// Tears down in a fixed order: wait for a running block, stop the timer and the pending update
// that could call back into this object, close the effect, and let go of the module last.
VSTPluginInstance::~VSTPluginInstance()
{
    closing.store(true, std::memory_order_seq_cst);
    while (processing.load(std::memory_order_seq_cst))
        std::this_thread::yield();
    stopTimer();
    cancelPendingUpdate();
    {
        const juce::ScopedLock sl(lock);
        // A record that no longer bears the magic number is not called.
        if (effect != nullptr && effect->magic == kEffectMagic) {
            const vst::InsidePluginCall inside;
            try {
                effect->dispatcher(effect, effClose, 0, 0, nullptr, 0);
            } catch (...) {
            }
        }
        effect = nullptr;
    }
    eventsToSend.reset();
    // After effClose, since dropping the last reference unloads the library that holds the
    // plug-in's code.
    module = nullptr;
}

// Sends one opcode to the plug-in under the lock. The lock is re-entrant, so a callback that
// dispatches again on the same thread does not block itself. A missing record and an exception
// both give 0, which callers cannot tell from a plug-in's own 0.
intptr_t VSTPluginInstance::dispatch(int opcode, int index, intptr_t value, void *ptr, float opt)
{
    if (effect == nullptr)
        return 0;
    const juce::ScopedLock sl(lock);
    const vst::InsidePluginCall inside;
    try {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    } catch (...) {
        threw = true;
        vst::noteFailure("its dispatcher");
        return 0;
    }
}

// With no record the flags are 0, so each feature test built on them answers no.
uint32_t VSTPluginInstance::getFlags() const noexcept
{
    return effect != nullptr ? (uint32_t)(uint64_t)effect->flags : 0;
}

bool VSTPluginInstance::usesChunks() const noexcept
{
    return (getFlags() & flagChunks) != 0;
}

int VSTPluginInstance::getUID() const noexcept
{
    return effect != nullptr ? effect->uniqueID : 0;
}

int VSTPluginInstance::getVersionNumber() const noexcept
{
    return effect != nullptr ? effect->version : 0;
}

const fstTimeInfo_ *VSTPluginInstance::getTimeInfo() const noexcept
{
    return timeInfo.get();
}

// Opens the plug-in once; later calls return at the first test. It may run before the rate and
// block size are known, in which case those messages are skipped and prepareToPlay sends them.
void VSTPluginInstance::initialise()
{
    if (initialised || effect == nullptr)
        return;
    juce::Logger::writeToLog("Initialising VST: " + module->getFile().getFullPathName());
    // Set before the first dispatch, so a call that comes back here during opening returns at
    // once.
    initialised = true;
    dispatch(effIdentify, 0, 0, nullptr, 0);
    if (getSampleRate() > 0)
        dispatch(effSetSampleRate, 0, 0, nullptr, (float)getSampleRate());
    if (getBlockSize() > 0)
        dispatch(effSetBlockSize, 0, std::max(32, getBlockSize()), nullptr, 0);
    dispatch(effOpen, 0, 0, nullptr, 0);
    setPlayConfigDetails(effect->numInputs, effect->numOutputs, getSampleRate(), getBlockSize());
    // With no programs, or with program 0 already current, setCurrentProgram sends nothing, so
    // here program 0 is selected directly.
    if (getNumPrograms() < 2)
        dispatch(effSetProgram, 0, 0, nullptr, 0);
    else
        setCurrentProgram(0);
    // Tells the plug-in that each of its input pins, and below each output pin, is connected.
    for (int i = effect->numInputs; --i >= 0;)
        dispatch(pluginConnectInput, i, 1, nullptr, 0);
    for (int i = effect->numOutputs; --i >= 0;)
        dispatch(pluginConnectOutput, i, 1, nullptr, 0);
    updateStoredProgramNames();
    wantsMidi = dispatch(effCanDo, 0, 0, (void *)"receiveVstMidiEvent", 0) > 0;
    // Read after opening, since a plug-in may set its delay only then.
    setLatencySamples(effect->initialDelay);
}

// Readies the plug-in for a rate and block size, and may be called again with other values. The
// time information, MIDI storage and buffers are set up before the plug-in is switched on and told
// to start.
void VSTPluginInstance::prepareToPlay(double rate, int blockSize)
{
    if (effect == nullptr)
        return;
    setPlayConfigDetails(effect->numInputs, effect->numOutputs, rate, blockSize);
    memset(timeInfo.get(), 0, sizeof(t_fstTimeInfo));
    // These stand when there is no play head: updateTimeInfo then returns early and the plug-in
    // sees 120 beats a minute in 4/4.
    timeInfo->tempo = 120.0;
    timeInfo->timeSigNumerator = 4;
    timeInfo->timeSigDenominator = 4;
    timeInfo->sampleRate = rate;
    timeInfo->flags = 0x1C0;
    // Comes after setPlayConfigDetails, so a first opening already sees the new rate and block
    // size.
    initialise();
    if (!initialised)
        return;
    // wantsMidi may be set from opening or by the plug-in's own request. Otherwise the question is
    // put again, and a plug-in that still declines gets no event records.
    if (wantsMidi) {
        eventsToSend->ensureSize(preparedEvents);
    } else if (dispatch(effCanDo, 0, 0, (void *)"receiveVstMidiEvent", 0) > 0) {
        wantsMidi = true;
        eventsToSend->ensureSize(preparedEvents);
    } else {
        eventsToSend->freeAll();
    }
    {
        // The plug-in can send MIDI from a thread other than this one, so incomingMidi is touched
        // under its own lock.
        const juce::ScopedLock sl(midiInLock);
        incomingMidi.clear();
        incomingMidi.ensureSize(incomingMidiBytes);
    }
    dispatch(effSetSampleRate, 0, 0, nullptr, (float)rate);
    dispatch(effSetBlockSize, 0, std::max(16, blockSize), nullptr, 0);

    // At least 1, because processBlock advances by this amount and a step of 0 would never end.
    const int samples = std::max(1, blockSize);
    const int ins = std::max(0, effect->numInputs), outs = std::max(0, effect->numOutputs);
    tempBuffer.setSize(std::max(1, outs), samples);
    scratch->channels.setSize(std::max({1, ins, outs}), samples);
    // One pointer array serves as both inputs and outputs, so it needs the larger of the two
    // counts: a plug-in with 1 input and 2 outputs gets 2 slots.
    scratch->io.assign((size_t)std::max({1, ins, outs}), nullptr);
    scratch->temp.assign((size_t)std::max(1, outs), nullptr);
    scratch->samples = samples;

    // A second preparation without releaseResources between finds the power on and does not switch
    // it on twice.
    if (!isPowerOn) {
        dispatch(effMainsChanged, 0, 1, nullptr, 0);
        isPowerOn = true;
    }
    // Preparation leaves the parameters alone: touching one to wake the
    // plug-in would change a synthesiser's sound (Kars's Sustain).
    dispatch(effStartProcess, 0, 0, nullptr, 0);
    // Asked again because the delay can depend on the rate and block size just set.
    setLatencySamples(effect->initialDelay);
}

void VSTPluginInstance::releaseResources()
{
    if (initialised) {
        // The reverse of preparation: processing stops before the power goes off.
        dispatch(effStopProcess, 0, 0, nullptr, 0);
        dispatch(effMainsChanged, 0, 0, nullptr, 0);
        isPowerOn = false;
    }
    tempBuffer.setSize(1, 1);
    {
        const juce::ScopedLock sl(midiInLock);
        incomingMidi.clear();
    }
    eventsToSend->freeAll();
}

void VSTPluginInstance::reset()
{
    // Switching the power off and on tells the plug-in to drop what it still holds from earlier
    // audio. One that is off is left off.
    if (isPowerOn) {
        dispatch(effMainsChanged, 0, 0, nullptr, 0);
        dispatch(effMainsChanged, 0, 1, nullptr, 0);
    }
}

// Refreshes the record that audioMasterGetTime hands out. It runs before each block's processing,
// so the plug-in's questions during the block see the current position.
void VSTPluginInstance::updateTimeInfo()
{
    AudioPlayHead *head = getPlayHead();
    if (head == nullptr)
        return;
    AudioPlayHead::CurrentPositionInfo pos;
    // The result of getCurrentPosition is not looked at, so whatever the play head leaves unfilled
    // has a default.
    pos.resetToDefault();
    head->getCurrentPosition(pos);
    t_fstTimeInfo &t = *timeInfo;
    t.samplePos = (double)pos.timeInSamples;
    t.tempo = pos.bpm;
    t.timeSigNumerator = pos.timeSigNumerator;
    t.timeSigDenominator = pos.timeSigDenominator;
    t.ppqPos = pos.ppqPosition;
    t.barStartPos = pos.ppqPositionOfLastBarStart;
    t.flags |= 0x2E00;
    // Bit 2 is playing, bit 8 recording and bit 1 a change since the last block. When playback
    // starts, 2 differs from the stored 0, so bits 2 and 1 are set; in the next block 2 equals 2
    // and bit 1 is cleared.
    const int transport = (pos.isPlaying ? 2 : 0) | (pos.isRecording ? 8 : 0);
    if (transport == (t.flags & 0xA))
        t.flags &= ~1;
    else
        t.flags = (t.flags & ~(1 | 2 | 8)) | transport | 1;
    static const double fps[] = {24.0, 25.0, 29.97, 30.0, 29.97, 30.0};
    const int rate = (int)pos.frameRate;
    // The rate is an index into the table above; one outside it leaves the frame fields as they
    // were.
    if (rate >= 0 && rate <= 5) {
        t.flags |= 0x4000;
        t.smpteFrameRate = rate;
        // Counted in eightieths of a frame and rounded: 1 second at index 1, 25 frames, gives 80 *
        // 25 = 2000.
        t.smpteOffset = (int)(pos.timeInSeconds * 80.0 * fps[rate] + 0.5);
    }
    if (pos.isLooping) {
        t.cycleStartPos = pos.ppqLoopStart;
        t.cycleEndPos = pos.ppqLoopEnd;
        t.flags |= 0x1000;
    } else {
        // The old loop points stay in the record, but without this flag they are not declared
        // valid.
        t.flags &= ~0x1000;
    }
}

// Runs one piece by whichever of the two processing functions the plug-in offers. A replacing
// plug-in works in place on the channels; an accumulating one adds to its outputs and so gets
// separate buffers.
void VSTPluginInstance::processPiece(float **channels, int numChannels, int numSamples)
{
    if (getFlags() & flagCanReplace) {
        if (effect->processReplacing != nullptr)
            effect->processReplacing(effect, channels, channels, numSamples);
        return;
    }
    if (effect->process == nullptr)
        return;
    const int outs = std::max(0, std::min(effect->numOutputs, tempBuffer.getNumChannels()));
    for (int c = 0; c < outs; ++c) {
        scratch->temp[(size_t)c] = tempBuffer.getWritePointer(c);
        // Cleared for every piece, because the plug-in adds to what it finds there.
        juce::FloatVectorOperations::clear(scratch->temp[(size_t)c], numSamples);
    }
    effect->process(effect, channels, scratch->temp.data(), numSamples);
    for (int c = std::min(outs, numChannels); --c >= 0;)
        memcpy(channels[c], scratch->temp[(size_t)c], sizeof(float) * (size_t)numSamples);
}

void VSTPluginInstance::processBlock(juce::AudioBuffer<float> &buffer, juce::MidiBuffer &midi)
{
    // Raised before looking at closing: a destructor that raised closing
    // first waits for this to fall; one that raises it later is seen here.
    processing.store(true, std::memory_order_seq_cst);
    // From here the record's functions are called directly and not through dispatch(), so the
    // audio thread does not wait for a message-thread call that holds the lock.
    const int numSamples = buffer.getNumSamples();
    const int have = buffer.getNumChannels();
    const bool ready = initialised && effect != nullptr && scratch->samples > 0 &&
                       !closing.load(std::memory_order_seq_cst);
    if (!ready) {
        // Silences the output channels, since the buffer still holds the input, which would
        // otherwise pass through.
        for (int c = 0; c < std::min(have, getNumOutputChannels()); ++c)
            buffer.clear(c, 0, numSamples);
    } else {
        updateTimeInfo();
        timeInfo->nanoSeconds = nowNanoseconds();
        const int need = (int)scratch->io.size();
        // Pieces no longer than the prepared block: the plug-in, the
        // stand-in channels and the accumulating buffer are sized for it.
        for (int start = 0; start < numSamples; start += scratch->samples) {
            // With 512 prepared, a block of 1200 samples runs as pieces of 512, 512 and 176.
            const int len = std::min(scratch->samples, numSamples - start);
            const bool last = start + len >= numSamples;
            for (int c = 0; c < need; ++c) {
                if (c < have) {
                    scratch->io[(size_t)c] = buffer.getWritePointer(c, start);
                } else {
                    scratch->io[(size_t)c] = scratch->channels.getWritePointer(c);
                    // Cleared for each piece, as the plug-in may have written its output into this
                    // channel during the previous one.
                    juce::FloatVectorOperations::clear(scratch->io[(size_t)c], len);
                }
            }
            try {
                if (wantsMidi) {
                    eventsToSend->clear();
                    // Makes sure there is a list, so the plug-in gets its event call even for a
                    // piece without events.
                    eventsToSend->ensureSize(1);
                    for (const juce::MidiMessageMetadata m : midi) {
                        const int pos = std::max(0, m.samplePosition);
                        // Each event goes to the piece that holds its position; events past the
                        // block's end go to the last. In the 1200-sample case position 600 becomes
                        // offset 88 of the second piece, and 1300 becomes 175, the last sample of
                        // the third.
                        if ((pos < start && start > 0) || (pos >= start + len && !last))
                            continue;
                        eventsToSend->add(m.data, m.numBytes, juce::jlimit(0, len - 1, pos - start));
                    }
                    if (eventsToSend->list != nullptr)
                        effect->dispatcher(effect, effProcessEvents, 0, 0, eventsToSend->list, 0);
                }
                processPiece(scratch->io.data(), have, len);
            } catch (...) {
            }
        }
    }
    {
        // Hands the plug-in's MIDI to the caller by swapping buffers, then discards the input
        // events that came over. This also runs when the plug-in is not ready. Events sent after
        // this point come out with the next block.
        const juce::ScopedLock sl(midiInLock);
        midi.swapWith(incomingMidi);
        incomingMidi.clear();
    }
    // Reached after an exception too, since each piece catches its own; otherwise the destructor
    // would wait forever.
    processing.store(false, std::memory_order_seq_cst);
}

// Copies the events the plug-in sends into incomingMidi, as the list belongs to the plug-in and
// need not outlive the call.
void VSTPluginInstance::takeEventsFromPlugin(const void *ptr)
{
    const auto *events = static_cast<const t_fstEvents *>(ptr);
    if (events == nullptr || events->numEvents <= 0)
        return;
    const juce::ScopedLock sl(midiInLock);
    for (int i = 0; i < events->numEvents; ++i) {
        const t_fstEvent *e = events->events[i];
        if (e == nullptr)
            continue;
        // An offset before the block is moved to its first sample.
        const int at = std::max(0, e->deltaFrames);
        if (e->type == kVstMidiType) {
            const auto *m = reinterpret_cast<const t_fstMidiEvent *>(e);
            // Offers all 4 bytes; MidiBuffer works out the message's real length from its status
            // byte.
            incomingMidi.addEvent(m->midiData, 4, at);
        } else if (e->type == kVstSysExType) {
            const auto *s = reinterpret_cast<const t_fstSysexEvent *>(e);
            // The length is a 32-bit field; the word above it is not ours.
            const auto length = (int32_t)(uint32_t)(uint64_t)s->dumpBytes;
            if (s->sysexDump != nullptr && length > 0 && length <= maxSysexBytes)
                incomingMidi.addEvent(s->sysexDump, length, at);
        }
    }
}

// The function pointer given to the plug-in. No exception may leave it, because the caller is
// plug-in code that need not be able to unwind one.
intptr_t VSTPluginInstance::hostCallback(_fstEffect *e, int opcode, int index, intptr_t value, void *ptr, float opt)
{
    try {
        if (e != nullptr && e->resvd1 != 0)
            return reinterpret_cast<VSTPluginInstance *>(e->resvd1)->handleCallback(opcode, index, value, ptr, opt);
        return generalCallback(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

// Answers the plug-in's requests for this instance, on whatever thread it calls from. Work tied to
// the message thread is therefore checked for or posted.
intptr_t VSTPluginInstance::handleCallback(int opcode, int index, intptr_t value, void *ptr, float opt)
{
    switch (opcode) {
    case audioMasterAutomate:
        sendParamChangeMessageToListeners(index, opt);
        return 0;
    case hostIdle:
        if (vst::insideCallCount.load() == 0 && juce::MessageManager::existsAndIsCurrentThread()) {
            // While this is held, an idle request made by the timers, the editor or a repaint
            // finds the count above 0 and does nothing, which stops endless nesting.
            const vst::InsidePluginCall inside;
            if (getActiveEditor() != nullptr)
                dispatch(effEditIdle, 0, 0, nullptr, 0);
            juce::Timer::callPendingTimersSynchronously();
            // Delivers at once a display update that hostUpdateDisplay has left pending.
            handleUpdateNowIfNeeded();
            // Counts down and checks each peer, because repainting can run code that closes
            // windows.
            for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
                if (auto *peer = juce::ComponentPeer::getPeer(i))
                    peer->performAnyPendingRepaintsNow();
        }
        return 0;
    case hostPinConnected:
        // Here 0 means connected and value 0 asks about an input: with 2 input channels, index 1
        // gives 0 and index 2 gives 1.
        if (value == 0)
            return index < getNumInputChannels() ? 0 : 1;
        return index < getNumOutputChannels() ? 0 : 1;
    case audioMasterWantMidi:
        wantsMidi = true;
        return 0;
    case audioMasterGetTime:
        // The record lives as long as the instance, so the plug-in can read it through this
        // pointer after the call.
        return reinterpret_cast<intptr_t>(timeInfo.get());
    case audioMasterProcessEvents:
        takeEventsFromPlugin(ptr);
        return 0;
    case hostIOChanged:
        setLatencySamples(effect != nullptr ? effect->initialDelay : 0);
        return 0;
    case hostNeedIdle:
        // Every 50 milliseconds, until timerCallback finds the plug-in needs no more idle time.
        startTimer(50);
        return 0;
    case audioMasterSizeWindow: {
        // A request of 20000 by 10 becomes 16384 by 32.
        const int w = juce::jlimit(minEditorSide, maxEditorSide, index);
        const int h = (int)juce::jlimit<intptr_t>(minEditorSide, maxEditorSide, value);
        juce::Component::SafePointer<juce::Component> editor(getActiveEditor());
        if (editor != nullptr) {
            if (juce::MessageManager::existsAndIsCurrentThread())
                editor->setSize(w, h);
            else
                juce::MessageManager::callAsync([editor, w, h] {
                    // The editor may be gone when the posted call runs; the SafePointer is then
                    // null.
                    if (editor != nullptr)
                        editor->setSize(w, h);
                });
        }
        return 1;
    }
    case audioMasterGetSampleRate:
        return getSampleRate() > 0 ? (intptr_t)getSampleRate() : 44100;
    case audioMasterGetBlockSize:
        return getBlockSize() > 0 ? getBlockSize() : 512;
    case hostGetDirectory:
        // The text belongs to the module, which this instance keeps alive.
        return module != nullptr ? reinterpret_cast<intptr_t>(module->getParentFolderPath()) : 0;
    case hostUpdateDisplay:
        // Posted rather than done here, since the plug-in may ask from another thread or in the
        // middle of a dispatch; repeated requests before delivery merge into one.
        triggerAsyncUpdate();
        return 0;
    case 1:
    case 2:
    case 5:
    case 11:
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 37:
        return generalCallback(opcode, index, value, ptr, opt);
    default:
        // Opcodes above 44 without a case here get the general answers, and the remaining lower
        // ones get 0.
        return opcode > 44 ? generalCallback(opcode, index, value, ptr, opt) : 0;
    }
}

void VSTPluginInstance::timerCallback()
{
    // A 0 says no more idle time is wanted. dispatch() also gives 0 after an exception, so a
    // plug-in that throws here is not called again by this timer.
    if (dispatch(pluginIdle, 0, 0, nullptr, 0) == 0)
        stopTimer();
}

void VSTPluginInstance::handleAsyncUpdate()
{
    updateHostDisplay();
}

// Fetches one text through a zeroed buffer, so an opcode the plug-in ignores gives an empty
// string.
juce::String VSTPluginInstance::textFromPlugin(int opcode, int index)
{
    char buffer[textBytes] = {};
    dispatch(opcode, index, 0, buffer, 0);
    return readText(buffer, sizeof buffer);
}

int VSTPluginInstance::getLatencySamples() const
{
    return effect != nullptr ? effect->initialDelay : 0;
}

bool VSTPluginInstance::producesMidi()
{
    // Only a positive answer is a yes; 0 and negative replies count as no.
    return dispatch(effCanDo, 0, 0, (void *)"sendVstMidiEvent", 0) > 0;
}

bool VSTPluginInstance::hasEditor() const
{
    return (getFlags() & flagHasEditor) != 0;
}

AudioProcessorEditor *VSTPluginInstance::createEditor(bool generic)
{
    if (!hasEditor() || generic)
        return nullptr;
    return createVSTPluginWindow(*this);
}

int VSTPluginInstance::getNumParameters()
{
    return effect != nullptr ? effect->numParams : 0;
}

int VSTPluginInstance::getNumPrograms()
{
    return effect != nullptr ? effect->numPrograms : 0;
}

float VSTPluginInstance::getParameter(int index)
{
    // A record may leave its parameter functions out.
    if (effect == nullptr || effect->getParameter == nullptr || index < 0 || index >= effect->numParams)
        return 0.0f;
    // Calls the record's function itself, so it takes the same lock as dispatch() to stay apart
    // from other control calls.
    const juce::ScopedLock sl(lock);
    try {
        return effect->getParameter(effect, index);
    } catch (...) {
        return 0.0f;
    }
}

void VSTPluginInstance::setParameter(int index, float value)
{
    if (effect == nullptr || effect->setParameter == nullptr || index < 0 || index >= effect->numParams)
        return;
    const juce::ScopedLock sl(lock);
    try {
        // A value the plug-in already has is not sent again. Without a getter there is nothing to
        // compare with, so the value is sent each time.
        if (effect->getParameter == nullptr || effect->getParameter(effect, index) != value)
            effect->setParameter(effect, index, value);
    } catch (...) {
    }
}

juce::String VSTPluginInstance::getParameterName(int index)
{
    return textFromPlugin(effGetParamName, index);
}

juce::String VSTPluginInstance::getParameterText(int index)
{
    return textFromPlugin(effGetParamDisplay, index);
}

bool VSTPluginInstance::isParameterAutomatable(int index)
{
    return effect != nullptr && dispatch(effCanBeAutomated, index, 0, nullptr, 0) != 0;
}

int VSTPluginInstance::getCurrentProgram()
{
    return (int)dispatch(effGetProgram, 0, 0, nullptr, 0);
}

void VSTPluginInstance::setCurrentProgram(int index)
{
    const int n = getNumPrograms();
    // Selecting the current program again sends nothing, so edits to it are kept. Other indices
    // are held in range: with 10 programs, 12 selects 9.
    if (n > 0 && index != getCurrentProgram())
        dispatch(effSetProgram, 0, juce::jlimit(0, n - 1, index), nullptr, 0);
}

// Reads the current program's name and, as a side effect, stores it if the cache has none for that
// index. updateStoredProgramNames calls it for that effect alone.
juce::String VSTPluginInstance::getCurrentProgramName()
{
    if (effect == nullptr)
        return {};
    const juce::String current = textFromPlugin(effGetProgramName, 0);
    const int index = getCurrentProgram();
    // The cache is padded up to the index: only as far as the programs go.
    const juce::ScopedLock sl(lock);
    if (index >= 0 && index < std::min(getNumPrograms(), 65536) && programNames[index].isEmpty()) {
        // For index 3 and an empty cache this adds three blanks, and the name then goes in as the
        // fourth entry.
        while (programNames.size() < index)
            programNames.add({});
        programNames.set(index, current);
    }
    return current;
}

// Tries three sources in turn: the current program's live name, the plug-in's answer by index, and
// the cache. An index the cache lacks gives an empty string.
juce::String VSTPluginInstance::getProgramName(int index)
{
    if (index == getCurrentProgram())
        return getCurrentProgramName();
    const int n = getNumPrograms();
    if (effect != nullptr && n > 0) {
        char buffer[textBytes] = {};
        if (dispatch(effGetProgramNameIndexed, juce::jlimit(0, n - 1, index), -1, buffer, 0) != 0)
            return readText(buffer, sizeof buffer);
    }
    const juce::ScopedLock sl(lock);
    return programNames[index];
}

void VSTPluginInstance::changeProgramName(int index, const juce::String &newName)
{
    // The plug-in's rename opcode takes no index and acts on the current program, so others cannot
    // be renamed.
    if (getNumPrograms() <= 0 || index != getCurrentProgram())
        return;
    if (newName == getCurrentProgramName())
        return;
    // At most 24 characters and at most 24 bytes, cut at a character's end:
    // plug-ins keep program names in small fixed buffers.
    char buffer[textBytes] = {};
    // The limit of 25 bytes includes the terminating zero.
    newName.substring(0, 24).copyToUTF8(buffer, 25);
    dispatch(effSetProgramName, 0, 0, buffer, 0);
}

void VSTPluginInstance::updateStoredProgramNames()
{
    if (effect == nullptr || getNumPrograms() <= 0)
        return;
    char buffer[textBytes] = {};
    // The plug-in gives names by index, so getProgramName can ask when needed and the walk below
    // is spared.
    if (dispatch(effGetProgramNameIndexed, 0, -1, buffer, 0) != 0)
        return;
    juce::MemoryBlock saved;
    // Selecting a program can discard edits to the current one, so its name and parameters are
    // saved before the walk and put back after it.
    saveToTemp(saved);
    const int current = getCurrentProgram();
    for (int i = 0; i < getNumPrograms(); ++i) {
        setCurrentProgram(i);
        getCurrentProgramName();
    }
    // Selected before restoring, because the saved name and values belong to this program.
    setCurrentProgram(current);
    restoreFromTemp(saved);
}

// Lays out 64 zeroed bytes for the name, then 4 bytes for each parameter: 10 parameters take 104
// bytes. restoreFromTemp depends on this layout.
void VSTPluginInstance::saveToTemp(juce::MemoryBlock &dest)
{
    const int n = std::max(0, getNumParameters());
    dest.setSize(64 + 4 * (size_t)n, true);
    auto *d = static_cast<char *>(dest.getData());
    getCurrentProgramName().copyToUTF8(d, 64);
    for (int i = 0; i < n; ++i) {
        const float v = getParameter(i);
        memcpy(d + 64 + 4 * i, &v, 4);
    }
}

void VSTPluginInstance::restoreFromTemp(const juce::MemoryBlock &source)
{
    if (source.getSize() < 64)
        return;
    const auto *d = static_cast<const char *>(source.getData());
    changeProgramName(getCurrentProgram(), juce::String::fromUTF8(d, (int)strnlen(d, 64)));
    // Takes the smaller count, in case the number of parameters changed since saving; 104 bytes
    // give (104 - 64) / 4 = 10.
    const int n = std::min(getNumParameters(), (int)((source.getSize() - 64) / 4));
    for (int i = 0; i < n; ++i) {
        float v;
        memcpy(&v, d + 64 + 4 * i, 4);
        setParameter(i, v);
    }
}

bool VSTPluginInstance::getChunkData(juce::MemoryBlock &dest, bool isPreset, int maxSizeMB)
{
    if (!usesChunks())
        return false;
    dest.reset();
    void *data = nullptr;
    const intptr_t size = dispatch(effGetChunk, isPreset ? 1 : 0, 0, &data, 0);
    // A negative size is no data, as is more than the caller takes.
    if (data != nullptr && size > 0 && size <= (intptr_t)maxSizeMB * 1048576)
        dest.replaceAll(data, (size_t)size);
    // True says that the plug-in uses chunks, not that data came; callers must look at the size of
    // dest.
    return true;
}

bool VSTPluginInstance::setChunkData(const void *data, int size, bool isPreset)
{
    if (size <= 0 || data == nullptr || !usesChunks())
        return false;
    dispatch(effSetChunk, isPreset ? 1 : 0, size, const_cast<void *>(data), 0);
    // A whole bank can bring new program names, so the cache is gone through again; a single
    // preset does not warrant the walk.
    if (!isPreset)
        updateStoredProgramNames();
    return true;
}

void VSTPluginInstance::getStateInformation(juce::MemoryBlock &dest)
{
    saveToFXBFile(dest, true, 128);
}

void VSTPluginInstance::getCurrentProgramStateInformation(juce::MemoryBlock &dest)
{
    saveToFXBFile(dest, false, 128);
}

void VSTPluginInstance::setStateInformation(const void *data, int size)
{
    // Tested before the cast, which would turn a negative size into a huge one.
    if (size > 0)
        loadFromFXBFile(data, (size_t)size);
}

void VSTPluginInstance::setCurrentProgramStateInformation(const void *data, int size)
{
    if (size > 0)
        loadFromFXBFile(data, (size_t)size);
}

juce::String VSTPluginInstance::getInputChannelName(int index)
{
    if (index < 0 || index >= getNumInputChannels())
        return {};
    char pin[textBytes] = {};
    if (dispatch(effGetInputProperties, index, 0, pin, 0) == 0)
        return {};
    // The label fills the first 64 bytes of the properties and may lack a terminator, so reading
    // stops there.
    return juce::String::fromUTF8(pin, (int)strnlen(pin, 64));
}

juce::String VSTPluginInstance::getOutputChannelName(int index)
{
    if (index < 0 || index >= getNumOutputChannels())
        return {};
    char pin[textBytes] = {};
    if (dispatch(effGetOutputProperties, index, 0, pin, 0) == 0)
        return {};
    return juce::String::fromUTF8(pin, (int)strnlen(pin, 64));
}

bool VSTPluginInstance::isInputChannelStereoPair(int index)
{
    if (index < 0 || index >= getNumInputChannels())
        return false;
    char pin[textBytes] = {};
    // A plug-in that gives no properties for the pin is taken to have stereo pairs.
    if (dispatch(effGetInputProperties, index, 0, pin, 0) == 0)
        return true;
    int32_t flags;
    // The flags follow the 64-byte label. They are copied out because the char buffer need not be
    // aligned for an integer.
    memcpy(&flags, pin + 64, 4);
    return (flags & 2) != 0;
}

bool VSTPluginInstance::isOutputChannelStereoPair(int index)
{
    if (index < 0 || index >= getNumOutputChannels())
        return false;
    char pin[textBytes] = {};
    if (dispatch(effGetOutputProperties, index, 0, pin, 0) == 0)
        return true;
    int32_t flags;
    memcpy(&flags, pin + 64, 4);
    return (flags & 2) != 0;
}

void VSTPluginInstance::fillInPluginDescription(PluginDescription &d)
{
    d.name = name;
    {
        char buffer[512] = {};
        dispatch(effGetEffectName, 0, 0, buffer, 0);
        d.descriptiveName = readText(buffer, sizeof buffer);
    }
    if (d.descriptiveName.isEmpty())
        d.descriptiveName = name;
    const juce::File file = module != nullptr ? module->getFile() : juce::File();
    d.fileOrIdentifier = file.getFullPathName();
    d.uid = effect != nullptr ? effect->uniqueID : 0;
    // A plug-in without an ID gets one from its path, which stays the same between scans as long
    // as the file is not moved.
    if (d.uid == 0)
        d.uid = d.fileOrIdentifier.hashCode();
    d.lastFileModTime = file.getLastModificationTime();
    d.pluginFormatName = "VST";
    static const char *const categories[] = {"",       "Effect",    "Synth",    "Analysis", "Mastering",  "Spacial",
                                             "Reverb", "Surround", "Restoration", "",   "",           "Tone generation"};
    const intptr_t category = dispatch(effGetPlugCategory, 0, 0, nullptr, 0);
    // Numbers outside the table give an empty category instead of reading past its end.
    d.category = category >= 0 && category < (intptr_t)std::size(categories) ? categories[category] : "";
    d.manufacturerName = textFromPlugin(effGetVendorString, 0);
    intptr_t v = dispatch(effGetVendorVersion, 0, 0, nullptr, 0);
    // Both values are taken as no answer, and the version in the effect record is used instead.
    if (v == 0 || v == -1)
        v = effect != nullptr ? effect->version : 0;
    juce::String version;
    if (v != 0) {
        uint32_t u = (uint32_t)v;
        juce::StringArray digits;
        // Takes decimal digits from the lowest up and puts each in front: 1203 becomes V1.2.0.3.
        do {
            digits.insert(0, juce::String(u % 10));
            u /= 10;
        } while (u != 0);
        version = "V" + digits.joinIntoString(".");
    }
    d.version = version;
    d.numInputChannels = getNumInputChannels();
    d.numOutputChannels = getNumOutputChannels();
    d.isInstrument = (getFlags() & flagIsSynth) != 0;
}

} // namespace kiv::host
