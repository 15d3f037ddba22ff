// The installed plug-ins the hosting is meant for, processing through an
// instance: a synthesiser silent until played, a reverb, an equaliser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vst_fixture.h"

namespace KIV_TEST_UNIT {

using namespace kiv::host;

namespace {

// Peak of every channel over a number of blocks of a sine (or silence), with
// a note-on (or nothing) sent in the first block.
float run(VSTPluginInstance &v, int blocks, bool sine, bool noteOn, int firstBlockToMeasure = 0)
{
    const int n = 64;
    const int channels = std::max(v.getNumInputChannels(), v.getNumOutputChannels());
    float peak = 0;
    for (int b = 0; b < blocks; ++b) {
        juce::AudioBuffer<float> buf(channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buf.setSample(c, i, sine ? 0.5f * std::sin(2.0f * juce::MathConstants<float>::pi * 440.0f * (float)(b * n + i) / 44100.0f) : 0.0f);
        juce::MidiBuffer midi;
        if (noteOn && b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
        v.processBlock(buf, midi);
        if (b >= firstBlockToMeasure)
            for (int c = 0; c < v.getNumOutputChannels(); ++c)
                peak = std::max(peak, buf.getMagnitude(c, 0, n));
    }
    return peak;
}

// lsp's plug-ins keep blocks of their own past their close, freed by nobody
// once their library is gone; the leak checker (when the test runs under it)
// looks away while one lives, and sees the rest of the test.
extern "C" void __lsan_disable(void) __attribute__((weak));
extern "C" void __lsan_enable(void) __attribute__((weak));

struct IgnoreThePlugInsOwnLeaks {
    explicit IgnoreThePlugInsOwnLeaks(bool on) : on(on && __lsan_disable)
    {
        if (this->on)
            __lsan_disable();
    }
    ~IgnoreThePlugInsOwnLeaks()
    {
        if (on)
            __lsan_enable();
    }
    bool on;
};

} // namespace

TEST(VSTInstalled, KarsIsSilentUntilANoteComes)
{
    auto kars = vsttest::make("/usr/lib/vst/Kars-vst.so");
    ASSERT_NE(kars, nullptr);
    kars->prepareToPlay(44100, 64);
    EXPECT_EQ(run(*kars, 20, false, false), 0.0f);
    EXPECT_GT(run(*kars, 20, false, true), 0.01f);
}

TEST(VSTInstalled, EffectsProcessASine)
{
    const struct {
        const char *file;
        float minPeak, maxPeak; // after the first half second
    } cases[] = {
        {"/usr/lib/lxvst/DragonflyPlateReverb-vst.so", 0.01f, 2.0f},
        // At its defaults the equaliser keeps the sine as it is.
        {"/usr/lib/vst/lsp-plugins/para-equalizer-x16-stereo.so", 0.49f, 0.51f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        IgnoreThePlugInsOwnLeaks quiet(std::strstr(c.file, "/lsp-plugins/") != nullptr);
        auto v = vsttest::make(c.file);
        ASSERT_NE(v, nullptr);
        v->prepareToPlay(44100, 64);
        EXPECT_EQ(v->getNumOutputChannels(), 2);
        const float peak = run(*v, 700, true, false, 350);
        EXPECT_GE(peak, c.minPeak);
        EXPECT_LE(peak, c.maxPeak);
        v->releaseResources();
    }
}

} // namespace KIV_TEST_UNIT
