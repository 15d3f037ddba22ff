// The MIDI formatting boxes driven through the kernel: midiformat's bytes per
// inlet and channel, midiparse's values for byte streams (running status,
// status bytes that cut a message), stripnote's note-on filter, the legacy
// creation of stripnote, and the assistance and inlet texts.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/midifmt.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "internals_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using kiv::probe::atomsOf;
using kiv::probe::joined;

// Records "TAG:N" for ints and "TAG:[a b]" for lists.
using kiv::probe::Rec;
t_class *s_rec = nullptr;
std::vector<std::string> s_got;

void rec_int(Rec *r, t_atom_long n) { s_got.push_back(kiv::probe::tagged(r->tag, std::to_string(n))); }
void rec_list(Rec *r, symbol *, long ac, t_atom *av)
{
    std::string s = "[";
    for (long i = 0; i < ac; i++)
        s += (i ? " " : "") + kiv::probe::atomWord(av[i]);
    s_got.push_back(kiv::probe::tagged(r->tag, s + "]"));
}
void *rec_new(symbol *, long, t_atom *) { return object_alloc(s_rec); }

using Case = kiv::probe::ScriptCase;

class MidiFormatting : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        if (HasFatalFailure())
            return;
        midiformat_initclass();
        midiparse_initclass();
        stripnote_initclass();
        if (!s_rec)
            s_rec = kiv::probe::recorderClass("kivtest_mfrec", as_method(rec_new), sizeof(Rec),
                                              {nullptr, as_method(rec_int), nullptr, as_method(rec_list)});
        s_got.clear();
    }

    t_object *wire(void *x)
    {
        auto *o = static_cast<t_object *>(x);
        if (!o)
            return nullptr;
        hangRecorders(o, "kivtest_mfrec");
        return o;
    }

    t_object *make(const std::string &text)
    {
        std::vector<t_atom> words = atomsOf(text);
        std::vector<t_atom> args(words.begin() + 1, words.end());
        return wire(object_new_typed(CLASS_BOX, words[0].a_w.w_sym, long(args.size()),
                                     args.empty() ? nullptr : args.data()));
    }

    // Steps separated by ";": "INLET SELECTOR ARGS", or a bare run of numbers
    // sent one by one as ints to the left inlet.
    static void run(t_object *x, const std::string &script)
    {
        std::istringstream steps(script);
        std::string step;
        while (std::getline(steps, step, ';')) {
            std::vector<t_atom> w = atomsOf(step);
            if (w.empty())
                continue;
            if (w.size() >= 2 && w[1].a_type == A_SYM) {
                // Without a built-in first inlet, inlet k is the k-th made one.
                t_class *c = object_class(x);
                long k = long(w[0].a_w.w_long) + (c && c->c_noinlet ? 1 : 0);
                auto *dest = static_cast<t_object *>(inlet_nth(x, k));
                ASSERT_NE(dest, nullptr) << step;
                std::vector<t_atom> args(w.begin() + 2, w.end());
                typedmess(dest, w[1].a_w.w_sym, long(args.size()), args.empty() ? nullptr : args.data());
            } else {
                for (const t_atom &a : w)
                    typedmess(x, gensym("int"), 1, const_cast<t_atom *>(&a));
            }
        }
    }

    void expectCases(const std::vector<Case> &cases)
    {
        expectScriptCases(cases, s_got, [this](const std::string &t) { return make(t); }, run);
    }
};

TEST_F(MidiFormatting, MidiformatBytesPerInlet)
{
    expectCases({
        {"midiformat", "0 list 60 100", "0:144 0:60 0:100"},
        {"midiformat 2", "0 list 60 100; 5 int 127; 5 int 64; 5 int 65; 5 int 66", "0:145 0:60 0:100 0:225 0:126 0:127 0:225 0:0 0:64 0:225 0:0 0:65 0:225 0:4 0:66"},
        {"midiformat 16", "1 list 61 20; 2 list 7 99; 3 int 5; 4 int 33", "0:175 0:61 0:20 0:191 0:7 0:99 0:207 0:5 0:223 0:33"},
        // Channel 17 wraps to 1; 0 as argument is channel 1.
        {"midiformat 17", "0 list 60 1", "0:144 0:60 0:1"},
        {"midiformat 0", "3 int 9", "0:192 0:9"},
        // The channel inlet sends nothing and sets every status byte.
        {"midiformat", "6 int 3; 0 list 1 2; 1 list 3 4; 2 list 5 6; 3 int 7; 4 int 8; 5 int 9",
         "0:146 0:1 0:2 0:162 0:3 0:4 0:178 0:5 0:6 0:194 0:7 0:210 0:8 0:226 0:0 0:9"},
        // Values go out as they come: floats truncated, symbols 0, no masking.
        {"midiformat", "0 list 60.9 foo; 0 list 300 -5 9", "0:144 0:60 0:0 0:144 0:300 0:-5"},
        // Fewer than two atoms: nothing. A float at an int inlet is truncated.
        {"midiformat", "0 list 60; 3 float 4.7", "0:192 0:4"},
    });
}

// A channel of 0 or below from the channel inlet wraps like any other number
// instead of making a status byte of another kind (0x8F).
TEST_F(MidiFormatting, MidiformatChannelInletWrapsDownward)
{
    expectCases({
        {"midiformat", "6 int 0; 0 list 60 100", "0:159 0:60 0:100"},
        {"midiformat", "6 int -14; 3 int 1", "0:193 0:1"},
    });
}

TEST_F(MidiFormatting, MidiparseStreams)
{
    // Outlets: 0 note, 1 poly, 2 control, 3 program, 4 touch, 5 bend, 6 channel.
    expectCases({
        {"midiparse", "144 60 100 62 90", "6:1 0:[60 100] 6:1 0:[62 90]"},
        {"midiparse", "128 60 64", "6:1 0:[60 0]"},
        {"midiparse", "227 0 64", "6:4 5:64"},
        {"midiparse", "161 10 20 176 7 100 8 50", "6:2 1:[10 20] 6:1 2:[7 100] 6:1 2:[8 50]"},
        {"midiparse", "207 5 6 223 99", "6:16 3:5 6:16 3:6 6:16 4:99"},
        // Realtime byte between data bytes of running status: data ignored
        // until a new channel status, which starts clean.
        {"midiparse", "144 60 100 62 248 90 64 144 70 80", "6:1 0:[60 100] 6:1 0:[70 80]"},
        // A status byte drops a half-received message.
        {"midiparse", "144 60 128 62 0", "6:1 0:[62 0]"},
        // No status yet, system status, bang forgets, float truncated.
        {"midiparse", "60 240 1 2 247 3", ""},
        {"midiparse", "144 60; 0 bang; 61 62; 0 float 146.5; 0 float 50.9; 51", "6:3 0:[50 51]"},
    });
}

TEST_F(MidiFormatting, StripnotePassesNoteOnPairs)
{
    expectCases({
        {"stripnote", "0 int 60; 1 int 0; 0 int 61", ""},
        {"stripnote", "1 int 100; 0 int 60; 1 float 0.5; 0 int 61; 1 float 64.9; 0 float 62.7", "1:100 0:60 1:64 0:62"},
    });
    // Through the new-object table as well.
    s_got.clear();
    t_object *x = wire(newinstance(gensym("stripnote"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("stripnote"));
    run(x, "1 int 90; 0 int 72");
    EXPECT_EQ(joined(s_got), "1:90 0:72");
}

TEST_F(MidiFormatting, AssistanceAndColdInlets)
{
    t_object *mf = make("midiformat");
    t_object *mp = make("midiparse");
    t_object *sn = make("stripnote");
    ASSERT_TRUE(mf && mp && sn);
    EXPECT_EQ(inlet_count(mf), 7);
    EXPECT_EQ(inlet_nth(mf, 1), mf->o_inlet);
    EXPECT_EQ(outlet_count(mp), 7);
    char text[ASSIST_STRING_MAX];
    object_method(mf, gensym("assist"), nullptr, (void *)ASSIST_INLET, (void *)5, text);
    EXPECT_STREQ(text, " Pitch Bend");
    object_method(mf, gensym("assist"), nullptr, (void *)ASSIST_OUTLET, (void *)0, text);
    EXPECT_STREQ(text, " MIDI Message Output");
    object_method(mp, gensym("assist"), nullptr, (void *)ASSIST_OUTLET, (void *)6, text);
    EXPECT_STREQ(text, "MIDI Channel");
    object_method(sn, gensym("assist"), nullptr, (void *)ASSIST_OUTLET, (void *)1, text);
    EXPECT_STREQ(text, " Velocity if Note-on Message");
    for (long i = 0; i < 7; i++) {
        char cold = 0;
        object_method(mf, gensym("inletinfo"), nullptr, (void *)i, &cold);
        EXPECT_EQ(cold, i == 6 ? 1 : 0) << i;
    }
    char cold = 0;
    object_method(sn, gensym("inletinfo"), nullptr, (void *)1, &cold);
    EXPECT_EQ(cold, 1);
}

} // namespace

} // namespace KIV_TEST_UNIT
