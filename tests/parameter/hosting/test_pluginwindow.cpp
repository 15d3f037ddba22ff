// The bridge between a plug-in instance and the wrapper's owner (transport
// and parameter changes) and the window messages that need no display.
#include <cstdint>
#include <cstring>
#include <iterator>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "plugwin_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::host::AudioPlayHead;
using kiv::host::WrapperInterface;
namespace tr = kiv::host::timerecord;

// SetUpTestSuite runs once, before the suite's first test, so the patcher model is there before a
// probe or a kiv object is made.
class PluginBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(patcherprobe::initPatcherModel()); }
};

// A raw image of the owner's transport record, filled by byte offset. It starts as zeros, so no
// flag is set until one is put, and it is aligned for the doubles and the 64-bit flags.
struct TimeRecord {
    alignas(8) unsigned char bytes[tr::size] = {};
    // As many bytes are written as T has, so the argument's type must match the field's width:
    // int32_t(7) for the numerator, a double for the tempo. The end of the field must stay within
    // tr::size.
    template <typename T>
    void put(size_t offset, T v)
    {
        std::memcpy(bytes + offset, &v, sizeof v);
    }
};

TEST_F(PluginBridge, TransportFromTheOwnersRecord)
{
    struct Case {
        const char *what;
        int64_t flags;
        bool haveRecord;
        bool answer;
        double bpm;
        int num, den;
        // The start of the bar is worked out from two fields of the record: 9.5 - 1.5 = 8. Without
        // positionValid both stay 0.
        double ppq, barStart;
        bool playing;
    };
    // Every record holds tempo 90, 7/8, position 9.5 with 1.5 in the bar;
    // only what its flags mark is taken.
    const Case cases[] = {
        {"no record", 0, false, false, 120, 4, 4, 0, 0, false},
        {"no flags", 0, true, true, 120, 4, 4, 0, 0, false},
        {"position", tr::positionValid, true, true, 120, 4, 4, 9.5, 8, false},
        {"signature", tr::signatureValid, true, true, 120, 7, 8, 0, 0, false},
        {"tempo", tr::tempoValid, true, true, 90, 4, 4, 0, 0, false},
        {"playing", tr::playing, true, true, 120, 4, 4, 0, 0, true},
        {"all", tr::positionValid | tr::signatureValid | tr::tempoValid | tr::playing, true, true, 90, 7, 8, 9.5, 8,
         true},
    };
    auto probe = plugwin::newProbe();
    WrapperInterface bridge(&probe->ob);
    for (const Case &c : cases) {
        TimeRecord rec;
        rec.put(tr::ppqPosition, 9.5);
        rec.put(tr::numerator, int32_t(7));
        rec.put(tr::denominator, int32_t(8));
        rec.put(tr::ppqInBar, 1.5);
        rec.put(tr::flags, c.flags);
        rec.put(tr::tempo, 90.0);
        // A null record stands for an owner that has no transport: the answer is false and the
        // values checked below stay at their defaults.
        probe->timeRecord = c.haveRecord ? rec.bytes : nullptr;
        AudioPlayHead::CurrentPositionInfo info;
        // The defaults are what an unmarked field must still read after the call: 120, 4/4,
        // position 0, stopped. The two fields set next start at values that an answering call has
        // to replace.
        info.resetToDefault();
        info.timeInSeconds = 3; // overwritten whenever a record answers
        info.isRecording = true;
        EXPECT_EQ(bridge.getCurrentPosition(info), c.answer) << c.what;
        EXPECT_EQ(info.bpm, c.bpm) << c.what;
        EXPECT_EQ(info.timeSigNumerator, c.num) << c.what;
        EXPECT_EQ(info.timeSigDenominator, c.den) << c.what;
        EXPECT_EQ(info.ppqPosition, c.ppq) << c.what;
        EXPECT_EQ(info.ppqPositionOfLastBarStart, c.barStart) << c.what;
        EXPECT_EQ(info.isPlaying, c.playing) << c.what;
        if (c.answer) {
            EXPECT_EQ(info.timeInSeconds, 0) << c.what;
            EXPECT_FALSE(info.isRecording) << c.what;
            EXPECT_EQ(info.frameRate, AudioPlayHead::fpsUnknown) << c.what;
        }
    }
    EXPECT_EQ(probe->timeAsks, int(std::size(cases)));
    AudioPlayHead::CurrentPositionInfo info;
    EXPECT_FALSE(WrapperInterface(nullptr).getCurrentPosition(info));
}

TEST_F(PluginBridge, ParameterChangesReachTheOwner)
{
    auto probe = plugwin::newProbe(plugwin::loadPlugin(plugwin::testPlugin("testvst")));
    ASSERT_NE(probe->instance, nullptr);
    WrapperInterface bridge(&probe->ob);
    // The instance keeps a plain pointer to its listener, so both bridges are removed again before
    // they, or the object behind the second one, are gone.
    probe->instance->addListener(&bridge);
    probe->instance->setParameterNotifyingHost(1, 0.25f);
    EXPECT_EQ(probe->changes, 1);
    EXPECT_EQ(probe->lastIndex, 1);
    EXPECT_EQ(probe->lastValue, 0.25f);
    // An owner without the method costs nothing.
    t_object *plain = kivtest::newCountedObject();
    WrapperInterface quiet(plain);
    probe->instance->addListener(&quiet);
    probe->instance->setParameterNotifyingHost(2, 0.5f);
    // Both listeners hear this change: the first bridge raises the count from 1 to 2, the second
    // finds no method to call on its owner.
    EXPECT_EQ(probe->changes, 2);
    probe->instance->removeListener(&quiet);
    probe->instance->removeListener(&bridge);
    object_free(plain);
}

TEST_F(PluginBridge, WindowMessagesWithoutAWindow)
{
    auto probe = plugwin::newProbe(plugwin::loadPlugin(plugwin::testPlugin("testvst")));
    ASSERT_NE(probe->instance, nullptr);
    // No display here: no window, whatever is asked.
    EXPECT_EQ(pluginwindow_openeditor(&probe->ob, probe->instance, probe->slot, 0, 10, 10), 0);
    EXPECT_EQ(pluginwindow_openeditor(&probe->ob, nullptr, probe->slot, 1, 0, 0), 0);
    EXPECT_EQ(probe->slot.window, nullptr);
    juce::Component *c = reinterpret_cast<juce::Component *>(1);
    pluginwindow_getcomponent(probe->slot, &c);
    EXPECT_EQ(c, nullptr);

    long ac = 0;
    t_atom *av = nullptr;
    // Given a count of 0 and no array, the call hands back atoms it allocated. The caller owns
    // them, and as they serve setrect too they are freed last.
    ASSERT_EQ(pluginwindow_getrect(probe->slot, &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 4);
    const double want[] = {0, 0, 500, 200};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(atom_getfloat(av + i), want[i]) << i;
    EXPECT_EQ(pluginwindow_setrect(3, av), KERNEL_ERR_GENERIC);
    EXPECT_EQ(pluginwindow_setrect(4, av), KERNEL_ERR_NONE);
    sysmem_freeptr(av);
}

// A wrapper whose window closed, or that is freed, is no longer the kiv
// object's active window; another window stays.
TEST_F(PluginBridge, ActiveWindowForgetsTheWrapper)
{
    // Declared first and so destroyed last: closing a wrapper changes the active window held here,
    // so this object must outlive both probes.
    plugwin::KivObject kiv;
    auto probe = plugwin::newProbe();
    auto other = plugwin::newProbe();
    const struct {
        const char *what;
        void (*step)(plugwin::Probe *);
    } ends[] = {
        {"closeeditor", [](plugwin::Probe *p) { pluginwindow_closeeditor(&p->ob, p->slot); }},
        {"notifyclose", [](plugwin::Probe *p) { object_method(&p->ob, gensym("notifyclose")); }},
    };
    for (const auto &e : ends) {
        // Set anew in each round because the one before left nothing active. The other wrapper
        // ends first, which must not touch the active one; then the active one ends and both
        // readings turn null.
        kiv.setActive(&probe->ob);
        e.step(other.get());
        EXPECT_EQ(kiv.active(), &probe->ob) << e.what;
        e.step(probe.get());
        EXPECT_EQ(kiv.active(), nullptr) << e.what;
        EXPECT_EQ(kiv.activeNonFloating(), nullptr) << e.what;
    }
    kiv.setActive(&probe->ob);
    probe.reset(); // the wrapper's free closes its editor
    EXPECT_EQ(kiv.active(), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
