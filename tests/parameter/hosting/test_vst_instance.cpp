// A VST instance against the test plug-in: initialisation, processing with
// the host's transport and MIDI both ways, programs, opaque data, and the
// answers it gives the plug-in. The freeing test runs threads (run it under
// the thread sanitizer: scripts/sanitize.sh thread).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "guilib-ext/hosting/ModuleHandle.h"
#include "vst_fixture.h"

namespace KIV_TEST_UNIT {

using namespace kiv::host;
using vsttest::plugin;

namespace {

// The host's "pin connected" opcode, which the structure header leaves unnamed.
constexpr int hostPinConnectedOpcode = 4;

// A test-plug-in instance together with the record that plug-in fills in. The record is a plain
// pointer the struct does not own, so deleting the instance through p does nothing to free it.
struct Prepared {
    std::unique_ptr<VSTPluginInstance> instance;
    testvst_record *record = nullptr;
};

// Makes the named test plug-in and prepares it at 44100 Hz. When the making fails, both members
// stay null, so callers assert on the instance before they touch the record.
Prepared prepared(const std::string &name, int block = 64)
{
    Prepared p;
    p.instance = vsttest::make(plugin(name));
    if (p.instance != nullptr) {
        p.instance->prepareToPlay(44100, block);
        p.record = vsttest::recordOf(name);
    }
    return p;
}

// A ramp on every channel: channel c, sample i holds (c + 1) × 0.001 × (i + 1).
juce::AudioBuffer<float> ramp(int channels, int samples)
{
    // The values rise along both axes, for example channel 1, sample 2 holds 2 × 0.001 × 3 =
    // 0.006. A swapped channel or a piece written at the wrong offset therefore shows up as a
    // wrong value. With no channels the loops do nothing and the buffer is empty.
    juce::AudioBuffer<float> b(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample(c, i, (float)(c + 1) * 0.001f * (float)(i + 1));
    return b;
}

// A play head that reports whatever the test last wrote into info. The test edits the field
// between blocks, and every query succeeds.
class FixedPlayHead : public AudioPlayHead {
public:
    CurrentPositionInfo info;
    bool getCurrentPosition(CurrentPositionInfo &result) override
    {
        result = info;
        return true;
    }
};

} // namespace

TEST(VSTInstance, InitialisationAndPreparationTellThePluginItsBlockSize)
{
    ModuleHandle::Ptr module = ModuleHandle::findOrCreateModule(juce::File(plugin("testvst")));
    ASSERT_NE(module, nullptr);
    // The instance is built by hand so that the test can set the rate and block size before
    // initialise() runs, and can look at the calls of each stage separately.
    VSTPluginInstance instance(module);
    ASSERT_TRUE(instance.hasPluginRecord());
    testvst_record *r = vsttest::recordOf("testvst");
    // This has to come before initialise(), which passes these details on: the record must then
    // show 48000 Hz, and a block size derived from the 8 given here.
    instance.setPlayConfigDetails(2, 2, 48000, 8);
    instance.initialise();
    // findOp gives the position of an opcode in the record's log, and a negative number when it is
    // absent. The position then indexes opValue and opIndex, hence the assertion before it is
    // used.
    const int init = vsttest::findOp(*r, effSetBlockSize);
    ASSERT_GE(init, 0);
    // The plug-in is not told the bare 8: initialise() announces 32 for it, and prepareToPlay()
    // further down announces 16.
    EXPECT_EQ(r->opValue[init], 32);
    EXPECT_LT(vsttest::findOp(*r, effIdentify), vsttest::findOp(*r, effOpen));
    EXPECT_EQ(r->sampleRate, 48000.0f);
    // Inputs then outputs connected from the last to the first.
    const int in = vsttest::findOp(*r, 31);
    ASSERT_GE(in, 0);
    // With two inputs, the entries at in and in + 1 are input 1 and input 0, so the entry at in +
    // 2 must already be the first one for the outputs.
    EXPECT_EQ(r->opIndex[in], 1);
    EXPECT_EQ(r->opIndex[in + 1], 0);
    EXPECT_EQ(r->ops[in + 2], 32);

    instance.prepareToPlay(44100, 8);
    // The search starts just past the first announcement, otherwise it would find the one from
    // initialise() again.
    const int prep = vsttest::findOp(*r, effSetBlockSize, init + 1);
    ASSERT_GE(prep, 0);
    EXPECT_EQ(r->opValue[prep], 16);
    // Searching from prep onwards checks the order as well: the plug-in is switched on after it
    // has heard the new block size.
    EXPECT_GE(vsttest::findOp(*r, effMainsChanged, prep), 0);
    EXPECT_EQ(instance.getNumInputChannels(), 2);
    EXPECT_EQ(instance.getNumOutputChannels(), 2);
    EXPECT_TRUE(instance.acceptsMidi());
    EXPECT_TRUE(instance.producesMidi());

    // The host's answers to what the plug-in asked at its opening.
    EXPECT_EQ(r->hostCanDo[0], 1); // sendVstTimeInfo
    EXPECT_EQ(r->hostCanDo[1], 1); // receiveVstMidiEvent
    EXPECT_EQ(r->hostCanDo[2], 1); // supportShell
    EXPECT_EQ(r->hostCanDo[3], 0); // anything else
}

// Checks the same rule in two ways: the test plug-in counts the calls that set a parameter, while
// for the installed one the value is compared before and after.
TEST(VSTInstance, PreparationLeavesTheParametersAlone)
{
    // An editor-less plug-in (Kars's first parameter is its Sustain).
    Prepared p = prepared("testvstnoeditor");
    ASSERT_NE(p.instance, nullptr);
    // prepared() has already called prepareToPlay() once, so this covers the first preparation and
    // the check below covers a second one with another rate and block size.
    EXPECT_EQ(p.record->setParameterCalls, 0);
    p.instance->prepareToPlay(48000, 128);
    EXPECT_EQ(p.record->setParameterCalls, 0);

    auto kars = vsttest::make("/usr/lib/vst/Kars-vst.so");
    ASSERT_NE(kars, nullptr);
    // Read before any preparation, so that a change made by the very first prepareToPlay() would
    // be noticed too. The comparison is exact because nothing should have written to the
    // parameter.
    const float sustain = kars->getParameter(0);
    kars->prepareToPlay(44100, 64);
    kars->prepareToPlay(48000, 64);
    EXPECT_EQ(kars->getParameter(0), sustain);
}

// Runs plug-ins that replace and that accumulate through the same check: each sample must be
// exactly twice the input. If the input were still in the buffer an accumulating plug-in adds to,
// the result would be too large.
TEST(VSTInstance, ProcessingInPlaceAccumulatingAndInPieces)
{
    const struct {
        const char *plugin;
        int block, samples, channels;
    } cases[] = {
        {"testvst", 64, 64, 2},
        {"testvstaccum", 64, 64, 2},
        {"testvst", 64, 200, 2},      // longer than prepared: in pieces of 64
        {"testvstaccum", 64, 130, 2},
        {"testvst", 64, 64, 1},       // fewer channels than the plug-in has
        {"testvstaccum", 32, 64, 1},
        {"testvst", 64, 64, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + std::to_string(c.samples) + "x" + std::to_string(c.channels));
        // Each case gets an instance of its own, which ends with the pass. The call count below is
        // compared exactly, so it must not include blocks from an earlier case.
        Prepared p = prepared(c.plugin, c.block);
        ASSERT_NE(p.instance, nullptr);
        p.instance->setParameter(0, 1.0f); // gain 2
        juce::AudioBuffer<float> b = ramp(c.channels, c.samples);
        // processBlock() writes its output over b, so the input has to be copied first to be
        // compared afterwards.
        const juce::AudioBuffer<float> in = b;
        juce::MidiBuffer midi;
        p.instance->processBlock(b, midi);
        // The assertion stops at the first wrong sample instead of reporting each one. In the case
        // with no channels this loop is empty and just the call counts below are checked.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.samples; ++i)
                ASSERT_FLOAT_EQ(b.getSample(ch, i), 2.0f * in.getSample(ch, i)) << ch << " " << i;
        // The number of pieces, rounded up: 200 samples in blocks of 64 give (200 + 63) / 64 = 4
        // calls, the last with 200 - 3 × 64 = 8 samples. For 130 samples it is 3 calls, the last
        // with 2.
        EXPECT_EQ(p.record->processCalls, (c.samples + c.block - 1) / c.block);
        EXPECT_EQ(p.record->lastSampleFrames, c.samples - (p.record->processCalls - 1) * c.block);
    }
}

TEST(VSTInstance, UnpreparedProcessingClearsTheOutputs)
{
    // Made without prepared(), since that helper would call prepareToPlay(). The ramp and the note
    // give the buffers something to lose, so that clearing them can be seen.
    auto instance = vsttest::make(plugin("testvst"));
    ASSERT_NE(instance, nullptr);
    juce::AudioBuffer<float> b = ramp(2, 32);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
    instance->processBlock(b, midi);
    EXPECT_EQ(b.getMagnitude(0, 32), 0.0f);
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(vsttest::recordOf("testvst")->processCalls, 0);
}

TEST(VSTInstance, MidiGoesToThePluginAndWhatItSendsComesBack)
{
    Prepared p = prepared("testvst");
    ASSERT_NE(p.instance, nullptr);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 10);
    midi.addEvent(juce::MidiMessage::programChange(4, 7), 20);
    midi.addEvent(juce::MidiMessage::controllerEvent(2, 7, 99), 500); // past the block's end
    juce::AudioBuffer<float> b(2, 64);
    b.clear();
    p.instance->processBlock(b, midi);

    ASSERT_EQ(p.record->eventsIn, 3);
    // The channel sits in the low four bits of the status byte, counted from zero, so a program
    // change on channel 4 starts with 0xC3. Bytes a short message does not use must be zero, as
    // all four are compared.
    const unsigned char sent[3][4] = {{0x90, 60, 100, 0}, {0xC3, 7, 0, 0}, {0xB1, 7, 99, 0}};
    // The event at 500 lies outside the 64-sample block and is moved to its last sample, 63,
    // rather than dropped.
    const int offsets[3] = {10, 20, 63};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, memcmp(p.record->eventBytes[i], sent[i], 4)) << i;
        EXPECT_EQ(p.record->eventOffsets[i], offsets[i]) << i;
    }
    // The caller's buffer now holds what the plug-in sent back.
    std::vector<std::vector<uint8_t>> back;
    for (const auto m : midi)
        back.emplace_back(m.data, m.data + m.numBytes);
    // Messages come back with their true length: the program change has two bytes again, without
    // the zeros that filled its four-byte form.
    const std::vector<std::vector<uint8_t>> expected = {{0x90, 60, 100}, {0xC3, 7}, {0xB1, 7, 99}};
    EXPECT_EQ(back, expected);

    // Nothing in, nothing back.
    juce::MidiBuffer none;
    // A second block with no input also shows that the events of the first one are not delivered
    // twice.
    p.instance->processBlock(b, none);
    EXPECT_TRUE(none.isEmpty());
}

// Calls the host's callback directly, as the plug-in would, with a list that mixes good events and
// malformed ones. What is accepted waits in the instance until the next processBlock() hands it to
// the caller.
TEST(VSTInstance, MidiFromThePluginIsReadWithCare)
{
    Prepared p = prepared("testvst");
    ASSERT_NE(p.instance, nullptr);
    AEffect *effect = static_cast<AEffect *>(p.instance->getPlatformSpecificData());
    testvst_master master = p.record->master;

    t_fstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    // A position before the block is raised to its start, so this note is expected at sample 0.
    note.deltaFrames = -4;
    note.midiData[0] = 0x91;
    note.midiData[1] = 64;
    note.midiData[2] = 1;
    char dump[5] = {(char)0xF0, 1, 2, 3, (char)0xF7};
    t_fstSysexEvent sysex{};
    sysex.type = kVstSysExType;
    sysex.byteSize = sizeof sysex;
    sysex.deltaFrames = 3;
    // The length is 32 bits wide; the word above it is whatever the plug-in left.
    sysex.dumpBytes = (t_fstPtrInt)(0x7777777700000000ull | 5u);
    sysex.sysexDump = dump;
    t_fstSysexEvent huge = sysex;
    huge.dumpBytes = 64 << 20; // past the cap: dropped, its five bytes never read beyond
    t_fstSysexEvent negative = sysex;
    // As a 64-bit number this is large and positive, but its low 32 bits read as a signed length
    // are -16. The event must be dropped.
    negative.dumpBytes = (t_fstPtrInt)0xFFFFFFF0u;
    t_fstEvent other{};
    other.type = (t_fstEventType)3;
    // Laid out like the plug-in interface's event list: a count, a reserved word, then pointers.
    // The first pointer is null and must be skipped without ending the walk over the rest.
    struct {
        int numEvents;
        t_fstPtrInt pad;
        t_fstEvent *events[6];
    } list = {6, 0, {nullptr, (t_fstEvent *)&note, (t_fstEvent *)&sysex, (t_fstEvent *)&huge, (t_fstEvent *)&negative, &other}};
    EXPECT_EQ(master(effect, audioMasterProcessEvents, 0, 0, &list, 0), 0);
    // The pointers are still in place, so if the negative count were not taken as empty, the note
    // and the dump would appear more than once in the result below.
    list.numEvents = -7;
    EXPECT_EQ(master(effect, audioMasterProcessEvents, 0, 0, &list, 0), 0);
    EXPECT_EQ(master(effect, audioMasterProcessEvents, 0, 0, nullptr, 0), 0);

    juce::AudioBuffer<float> b(2, 64);
    juce::MidiBuffer midi;
    p.instance->processBlock(b, midi);
    std::vector<std::pair<int, std::vector<uint8_t>>> got;
    for (const auto m : midi)
        got.push_back({m.samplePosition, std::vector<uint8_t>(m.data, m.data + m.numBytes)});
    const std::vector<std::pair<int, std::vector<uint8_t>>> expected = {{0, {0x91, 64, 1}},
                                                                       {3, {0xF0, 1, 2, 3, 0xF7}}};
    EXPECT_EQ(got, expected);
}

// Plays five blocks with a different transport state each and reads the time record the plug-in
// saw. The steps depend on their order, because the change flag and the kept SMPTE fields come
// from the step before.
TEST(VSTInstance, TransportReachesThePlugin)
{
    Prepared p = prepared("testvst");
    ASSERT_NE(p.instance, nullptr);
    FixedPlayHead head;
    // The instance is given a plain pointer, and head is destroyed before p because it is declared
    // later. The play head is taken away again further down, before the test ends.
    p.instance->setPlayHead(&head);
    using Info = AudioPlayHead::CurrentPositionInfo;
    const struct {
        const char *what;
        bool playing, recording, looping;
        AudioPlayHead::FrameRateType rate;
        double seconds;
        // In the low bits, 2 goes with playing and 8 with recording, while 1 marks a block whose
        // state differs from the previous one. So starting gives 3, playing on gives 2, and
        // recording added while playing gives 1 + 2 + 8 = 11. The bit 0x1000 comes with looping.
        int flags;       // the time record's flags
        // Counted in eightieths of a frame and rounded: 1 s × 29.97 × 80 = 2397.6 gives 2398, and
        // 0.1 s × 25 × 80 gives 200. When the frame rate is unknown, the offset and rate of the
        // previous block stay.
        int smpteOffset; // and its SMPTE fields
        int smpteRate;
    } steps[] = {
        {"stopped", false, false, false, AudioPlayHead::fps24, 0.0, 0x2E00 | 0x1C0 | 0x4000, 0, 0},
        {"starts playing", true, false, false, AudioPlayHead::fps2997, 1.0, 0x2E00 | 0x1C0 | 0x4000 | 3, 2398, 2},
        {"plays on", true, false, false, AudioPlayHead::fpsUnknown, 2.0, 0x2E00 | 0x1C0 | 0x4000 | 2, 2398, 2},
        {"records, loops", true, true, true, AudioPlayHead::fps30drop, 0.5, 0x2E00 | 0x1C0 | 0x4000 | 0x1000 | 11, 1200, 5},
        {"stops", false, false, false, AudioPlayHead::fps25, 0.1, 0x2E00 | 0x1C0 | 0x4000 | 1, 200, 1},
    };
    double samples = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        Info &i = head.info;
        i.resetToDefault();
        i.isPlaying = s.playing;
        i.isRecording = s.recording;
        i.isLooping = s.looping;
        i.frameRate = s.rate;
        i.timeInSeconds = s.seconds;
        // The position moves on by 64 in each step, and tempo and beat position are derived from
        // it, so a record left over from the step before would not match.
        i.timeInSamples = (juce::int64)(samples += 64);
        i.bpm = 90 + samples / 64;
        i.timeSigNumerator = 7;
        i.timeSigDenominator = 8;
        i.ppqPosition = samples / 100;
        i.ppqPositionOfLastBarStart = 1.5;
        i.ppqLoopStart = 2;
        i.ppqLoopEnd = 6;
        juce::AudioBuffer<float> b(2, 64);
        juce::MidiBuffer midi;
        p.instance->processBlock(b, midi);
        const testvst_time &t = p.record->lastTime;
        EXPECT_EQ(t.flags, s.flags);
        EXPECT_EQ(t.smpteOffset, s.smpteOffset);
        EXPECT_EQ(t.smpteFrameRate, s.smpteRate);
        EXPECT_EQ(t.samplePos, samples);
        EXPECT_EQ(t.tempo, i.bpm);
        EXPECT_EQ(t.timeSigNumerator, 7);
        EXPECT_EQ(t.timeSigDenominator, 8);
        EXPECT_EQ(t.ppqPos, samples / 100);
        EXPECT_EQ(t.barStartPos, 1.5);
        EXPECT_EQ(t.sampleRate, 44100.0);
        // The loop points are compared just where looping is on, the step whose flags mark them as
        // present.
        if (s.looping) {
            EXPECT_EQ(t.cycleStartPos, 2.0);
            EXPECT_EQ(t.cycleEndPos, 6.0);
        }
    }

    // A 64-bit monotonic clock, not a 32-bit microsecond count that wraps.
    const double now = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // Both clocks are in nanoseconds, so the tolerance is one second: ample time between the last
    // block and this reading.
    EXPECT_NEAR(p.record->lastTime.nanoSeconds, now, 1e9);

    // Without a play head the plug-in keeps the last position.
    p.instance->setPlayHead(nullptr);
    // A copy, because lastTime belongs to the record and may be written again by the next block.
    const testvst_time before = p.record->lastTime;
    juce::AudioBuffer<float> b(2, 64);
    juce::MidiBuffer midi;
    p.instance->processBlock(b, midi);
    EXPECT_EQ(p.record->lastTime.flags, before.flags);
    EXPECT_EQ(p.record->lastTime.samplePos, before.samplePos);
}

TEST(VSTInstance, ProgramsAndTheirNames)
{
    Prepared p = prepared("testvst");
    ASSERT_NE(p.instance, nullptr);
    VSTPluginInstance &v = *p.instance;
    ASSERT_EQ(v.getNumPrograms(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v.getProgramName(i), "Program " + juce::String(i + 1));
    // The four programs are numbered 0 to 3, so 9 ends at 3. The renaming below relies on that:
    // program 3 is now the current one.
    v.setCurrentProgram(9); // clamped
    EXPECT_EQ(v.getCurrentProgram(), 3);
    v.changeProgramName(3, "A name of thirty characters...");
    // The name is cut to 24 characters.
    EXPECT_EQ(v.getProgramName(3), "A name of thirty charact");
    v.changeProgramName(1, "Not the current one");
    // Renaming works on the current program alone; for another index the call changes nothing.
    EXPECT_EQ(v.getProgramName(1), "Program 2");
    EXPECT_EQ(v.getParameterName(2), "Mix");
    v.setParameter(1, 0.25f);
    EXPECT_EQ(v.getParameterText(1), "0.25");
    // Indexes out of range get a neutral answer instead of an error: 0 for a parameter, an empty
    // name for a channel, and false for a stereo pair.
    EXPECT_EQ(v.getParameter(7), 0.0f);
    EXPECT_EQ(v.getInputChannelName(1), "In 2");
    EXPECT_EQ(v.getOutputChannelName(0), "Out 1");
    EXPECT_EQ(v.getOutputChannelName(2), "");
    EXPECT_TRUE(v.isInputChannelStereoPair(0));
    EXPECT_FALSE(v.isOutputChannelStereoPair(-1));

    // The temporary store puts back the name and the values.
    juce::MemoryBlock saved;
    v.saveToTemp(saved);
    // 64 bytes for the name and 4 for each of the three parameter values, 76 in all.
    EXPECT_EQ(saved.getSize(), 64u + 4 * 3);
    v.changeProgramName(3, "Other");
    v.setParameter(0, 0.9f);
    v.restoreFromTemp(saved);
    EXPECT_EQ(v.getCurrentProgramName(), "A name of thirty charact");
    EXPECT_EQ(v.getParameter(0), 0.5f);
}

TEST(VSTInstance, OpaqueDataOfTheBankAndOfAProgram)
{
    Prepared p = prepared("testvstchunks");
    ASSERT_NE(p.instance, nullptr);
    VSTPluginInstance &v = *p.instance;
    ASSERT_TRUE(v.usesChunks());
    juce::MemoryBlock bank, program;
    ASSERT_TRUE(v.getChunkData(bank, false, 128));
    ASSERT_TRUE(v.getChunkData(program, true, 128));
    EXPECT_EQ(bank.getSize(), 4 * program.getSize());
    EXPECT_GT(program.getSize(), 0u);

    // Moves the parameter away from the 0.5 it had when the bank was saved, so that its return
    // proves the data was really applied.
    v.setParameter(0, 0.9f);
    EXPECT_TRUE(v.setChunkData(bank.getData(), (int)bank.getSize(), false));
    EXPECT_EQ(p.record->chunkSet, (int)bank.getSize());
    EXPECT_EQ(v.getParameter(0), 0.5f);
    EXPECT_FALSE(v.setChunkData(bank.getData(), 0, false));
    EXPECT_FALSE(v.setChunkData(bank.getData(), -3, true));

    // Sizes the plug-in answers that are negative, or more than the caller
    // takes, give no data (and nothing is read from the plug-in's buffer).
    for (int size : {-5, 3 << 20}) {
        // Makes the plug-in claim this size for its data. With a limit of 2 passed below, 3 << 20
        // bytes, or 3 MiB, is too much.
        p.record->chunkSize = size;
        // Starts with one byte in it, so a size of zero afterwards shows that the block was
        // emptied and not merely left alone. The call still returns true.
        juce::MemoryBlock none("x", 1);
        EXPECT_TRUE(v.getChunkData(none, false, 2));
        EXPECT_EQ(none.getSize(), 0u) << size;
    }
    p.record->chunkSize = 0;

    // A plug-in without opaque data refuses both directions, even for a block that another plug-in
    // accepted.
    Prepared plain = prepared("testvst");
    juce::MemoryBlock nothing;
    EXPECT_FALSE(plain.instance->getChunkData(nothing, false, 128));
    EXPECT_FALSE(plain.instance->setChunkData(bank.getData(), (int)bank.getSize(), false));
}

TEST(VSTInstance, AnEditorIsSizedWithinBoundsThePluginCannotBreak)
{
    // Supplies a bare editor of the host's own, so that the resizing can be tested without opening
    // a plug-in window.
    struct WithEditor : VSTPluginInstance {
        using VSTPluginInstance::VSTPluginInstance;
        AudioProcessorEditor *createEditor(bool) override { return new AudioProcessorEditor(this); }
    };
    // The editor is a JUCE component and needs the message manager, which this call creates if
    // there is none yet.
    juce::MessageManager::getInstance();
    ModuleHandle::Ptr module = ModuleHandle::findOrCreateModule(juce::File(plugin("testvst")));
    WithEditor instance(module);
    instance.initialise();
    std::unique_ptr<AudioProcessorEditor> editor(instance.createEditorIfNeeded(false));
    ASSERT_NE(editor, nullptr);
    // While an editor exists the same one is returned, and it stays owned by the pointer above.
    EXPECT_EQ(instance.createEditorIfNeeded(true), editor.get());
    auto *effect = static_cast<AEffect *>(instance.getPlatformSpecificData());
    testvst_master master = vsttest::recordOf("testvst")->master;
    const struct {
        int w;
        // The height travels in the callback's pointer-sized value, the width in its int index.
        // Both are held between 32 and 16384. The limit must be applied before narrowing: 1 << 40
        // cut to 32 bits would be 0 and end at 32, not at the expected 16384.
        intptr_t h;
        int expectW, expectH;
    } cases[] = {{300, 200, 300, 200}, {100000, -5, 16384, 32}, {-1, (intptr_t)1 << 40, 32, 16384}, {10, 31, 32, 32}};
    for (const auto &c : cases) {
        EXPECT_EQ(master(effect, audioMasterSizeWindow, c.w, c.h, nullptr, 0), 1);
        EXPECT_EQ(editor->getWidth(), c.expectW);
        EXPECT_EQ(editor->getHeight(), c.expectH);
    }
    editor.reset();
    EXPECT_EQ(instance.getActiveEditor(), nullptr);
    // No editor shown: nothing to size, still answered.
    EXPECT_EQ(master(effect, audioMasterSizeWindow, 300, 200, nullptr, 0), 1);
}

TEST(VSTInstance, FreeingWaitsForProcessingOnAnotherThread)
{
    Prepared p = prepared("testvst");
    ASSERT_NE(p.instance, nullptr);
    testvst_record *r = p.record;
    __atomic_store_n(&r->hold, 1, __ATOMIC_SEQ_CST);
    // Ownership leaves p, since the freeing thread deletes the instance itself; otherwise p would
    // delete it a second time at the end of the test.
    VSTPluginInstance *instance = p.instance.release();
    std::thread audio([instance] {
        juce::AudioBuffer<float> b(2, 64);
        juce::MidiBuffer midi;
        instance->processBlock(b, midi);
    });
    // The deletion may start only once the other thread is inside the plug-in's processing, or
    // there would be nothing for it to wait for.
    while (!__atomic_load_n(&r->inProcess, __ATOMIC_SEQ_CST))
        std::this_thread::yield();
    // Set after the delete has returned, and atomic because this thread reads it while the other
    // may be writing.
    std::atomic<bool> freed{false};
    std::thread freer([instance, &freed] {
        delete instance;
        freed = true;
    });
    // However long the plug-in takes, the instance outlives its processing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // These checks must not leave the test early: both threads are still running, and destroying a
    // std::thread that has not been joined ends the program.
    EXPECT_FALSE(freed.load());
    EXPECT_EQ(r->live, 1);
    // Lets the plug-in's processing finish. It has to come before the joins, which would otherwise
    // wait for ever.
    __atomic_store_n(&r->hold, 0, __ATOMIC_SEQ_CST);
    audio.join();
    freer.join();
    EXPECT_TRUE(freed.load());
    EXPECT_FALSE(vsttest::isLoaded(vsttest::library("testvst")));
}

TEST(VSTInstance, WhatTheHostAnswers)
{
    juce::MessageManager::getInstance();
    Prepared p = prepared("testvst", 256);
    ASSERT_NE(p.instance, nullptr);
    auto *effect = static_cast<AEffect *>(p.instance->getPlatformSpecificData());
    testvst_master master = p.record->master;
    char text[256];
    // The filler makes a write past the 64 bytes visible, as text[65] is checked for it below.
    memset(text, 'x', sizeof text);
    // Each row is one call to the host and its answer. For the pin question, value 0 asks about
    // inputs and 1 about outputs, and the answer is reversed: 0 for a channel the instance has, 1
    // for one beyond its two. Opcodes the host does not handle answer 0.
    const struct {
        int opcode, index;
        intptr_t value;
        const char *ptr;
        intptr_t answer;
    } cases[] = {
        {audioMasterVersion, 0, 0, nullptr, 2400},
        {audioMasterCurrentId, 0, 0, nullptr, 0},
        {hostPinConnectedOpcode, 1, 0, nullptr, 0},
        {hostPinConnectedOpcode, 2, 0, nullptr, 1},
        {hostPinConnectedOpcode, 1, 1, nullptr, 0},
        {hostPinConnectedOpcode, 5, 1, nullptr, 1},
        {audioMasterGetSampleRate, 0, 0, nullptr, 44100},
        {audioMasterGetBlockSize, 0, 0, nullptr, 256},
        {audioMasterGetVendorVersion, 0, 0, nullptr, 0x101},
        {audioMasterCanDo, 0, 0, "sendVstTimeInfo", 1},
        {audioMasterCanDo, 0, 0, "shellCategory", 1},
        {audioMasterCanDo, 0, 0, "sizeWindow", 0},
        {audioMasterCanDo, 0, 0, nullptr, 0},
        {99, 0, 0, nullptr, 0},
        {12, 0, 0, nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(master(effect, c.opcode, c.index, c.value, (void *)c.ptr, 0), c.answer) << c.opcode << " " << c.index;

    // Names are written within 64 bytes, terminated.
    EXPECT_EQ(master(effect, audioMasterGetProductString, 0, 0, text, 0), 0);
    EXPECT_LT(strnlen(text, 64), 64u);
    EXPECT_EQ(text[65], 'x');

    // The directory is the plug-in's folder, a text that stays while it lives.
    EXPECT_STREQ((const char *)master(effect, 41, 0, 0, nullptr, 0), (std::string(KIV_TEST_BUNDLES) + "/vst").c_str());
    // The time record is the instance's own.
    EXPECT_EQ((const void *)master(effect, audioMasterGetTime, 0, 0, nullptr, 0), (const void *)p.instance->getTimeInfo());

    // A display update asked for is delivered at the plug-in's next idle call.
    struct Changes : AudioProcessorListener {
        int changed = 0;
        void audioProcessorParameterChanged(AudioProcessor *, int, float) override {}
        void audioProcessorChanged(AudioProcessor *) override { ++changed; }
    } listener;
    p.instance->addListener(&listener);
    EXPECT_EQ(master(effect, 42, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(listener.changed, 0);
    EXPECT_EQ(master(effect, 3, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(listener.changed, 1);
    // Automation reaches the listeners with the plug-in's value.
    struct Values : AudioProcessorListener {
        std::vector<std::pair<int, float>> got;
        void audioProcessorParameterChanged(AudioProcessor *, int i, float v) override { got.push_back({i, v}); }
        void audioProcessorChanged(AudioProcessor *) override {}
    } values;
    p.instance->addListener(&values);
    EXPECT_EQ(master(effect, audioMasterAutomate, 2, 0, nullptr, 0.75f), 0);
    EXPECT_EQ(values.got, (std::vector<std::pair<int, float>>{{2, 0.75f}}));
    // Both listeners are locals declared after p and so are destroyed before the instance, which
    // must not keep pointers to them.
    p.instance->removeListener(&values);
    p.instance->removeListener(&listener);
}

} // namespace KIV_TEST_UNIT
