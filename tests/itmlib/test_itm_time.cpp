/*
 * Checks the conversions between ticks, milliseconds, samples and bars.beats.units, and the
 * reading and writing of time values as atoms. The fixture builds a scheduler and a time object on
 * it, and the tests call the itm functions on that object and compare exact numbers. The numbers
 * rest on 480 ticks per quarter note, 500 ms per quarter, 4/4 and 44100 samples per second, unless
 * a test changes one of them. The resolution is set without naming an object, so it is put back
 * around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itmlib/itm_private.h"
#include "kiv/atom.h"
#include "kiv/itm.h"
#include "kiv/obex.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/attr.h"
#include "atoms_text_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// Holds the scheduler s and the time object x. TearDown frees x first, since it was made with s.
class MusicalTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        scheduler_init();
        itm_initclass();
        itm_setresolution(480);
        s = scheduler_new();
        scheduler_settime(s, 1);
        x = itm_new(gensym("arith"), s, gensym("internal"));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override
    {
        itm_setresolution(480);
        object_free(x);
        object_free(s);
    }
    // Shows a tick count as bar.beat.units. With pos 1 it is a position, counted from 1; with pos
    // 0 a length, counted from 0. The units are cut to four characters, not rounded: 10.5 gives
    // 10.5 and 0 gives 0.00.
    std::string bbu(double ticks, char pos)
    {
        t_atom_long b = 0, k = 0;
        double u = 0;
        itm_tickstobarbeatunits(x, ticks, &b, &k, &u, pos);
        return std::to_string(b) + "." + std::to_string(k) + "." + std::to_string(u).substr(0, 4);
    }
    t_scheduler *s = nullptr;
    t_itm *x = nullptr;
};

TEST_F(MusicalTime, RateConversions)
{
    EXPECT_DOUBLE_EQ(itm_tickstoms(x, 480), 500);
    EXPECT_DOUBLE_EQ(itm_mstoticks(x, 1000), 960);
    EXPECT_DOUBLE_EQ(itm_mstosamps(x, 1000), 44100);
    EXPECT_DOUBLE_EQ(itm_sampstoms(x, 44100), 1000);
    EXPECT_EQ(itm_tickstosamps(x, 0), 0);
    EXPECT_EQ(itm_tickstosamps(x, 480), 22050);
    // The resolution doubles, but 480 ticks still last 500 ms. Only the bar grows, to 4 * 960 =
    // 3840 ticks.
    itm_setresolution(960);
    EXPECT_DOUBLE_EQ(itm_tickstoms(x, 480), 500) << "ticks to ms keeps 480 per quarter";
    double t = 0;
    itm_barbeatunitstoticks(x, 1, 0, 0, &t, 0);
    EXPECT_DOUBLE_EQ(t, 3840) << "bars follow the resolution";
}

TEST_F(MusicalTime, BarsBeatsUnitsTable)
{
    const struct {
        double ticks;
        char pos;
        const char *text;
    } cases[] = {
        {0, 1, "1.1.0.00"},      {480, 1, "1.2.0.00"},     {1920, 1, "2.1.0.00"}, {1930.5, 1, "2.1.10.5"},
        {1920, 0, "1.0.0.00"},   {-480, 0, "0.3.0.00"},     {2400, 0, "1.1.0.00"},
    };
    for (auto &c : cases)
        EXPECT_EQ(bbu(c.ticks, c.pos), c.text) << c.ticks << " pos " << int(c.pos);
    const struct {
        t_atom_long b, k;
        double u;
        char pos;
        double ticks;
    } back[] = {{-1, 4, 0, 1, -480}, {2, 1, 0, 1, 1920}, {2, 1, 0, 0, 4320}, {1, 2, 10.5, 1, 490.5}, {0, 2, 240, 0, 1200}};
    for (auto &c : back) {
        double t = 0;
        itm_barbeatunitstoticks(x, c.b, c.k, c.u, &t, c.pos);
        EXPECT_DOUBLE_EQ(t, c.ticks) << c.b << "." << c.k << "." << c.u;
    }
}

TEST_F(MusicalTime, SixEightCarriesUnitsOnlyAtResolution)
{
    itm_settimesignature(x, 6, 8, 0);
    EXPECT_EQ(bbu(240, 1), "1.2.0.00");
    // An eighth-note beat has 240 ticks, yet 100 + 200 = 300 stays in beat 1, because units carry
    // into the next beat at the resolution of 480 and not at the beat's length.
    x->origunits = 200; // 100 ticks into a beat reads 300 units of that beat
    t_atom_long b = 0, k = 0;
    double u = 0;
    itm_tickstobarbeatunits(x, 100, &b, &k, &u, 1);
    EXPECT_EQ(k, 1);
    EXPECT_DOUBLE_EQ(u, 300);
}

TEST_F(MusicalTime, ResetBarCountMovesOriginToNextBar)
{
    // The attribute must be on before the signature changes. The seek stops at tick 4320, inside
    // bar 3, and after the change to 3/4 the same tick reads as bar 4, beat 1.
    object_attr_setchar(x, gensym("resetbarcount"), 1);
    itm_seek(x, 0, 1920 * 2 + 480, 0); // bar 3 beat 2
    itm_settimesignature(x, 3, 4, 0);
    t_atom_long b = 0, k = 0;
    double u = 0;
    itm_tickstobarbeatunits(x, 1920 * 2 + 480, &b, &k, &u, 1);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(k, 1);
    itm_settimesignature(x, 4, 4, 0);
}

TEST_F(MusicalTime, Units)
{
    for (const char *u : {"ms", "ticks", "bbu", "bars.beats.units", "hh:mm:ss", "hz", "samples", "notevalues"})
        EXPECT_TRUE(itm_validunit(gensym(u))) << u;
    EXPECT_FALSE(itm_validunit(gensym("sec")));
    // Fixed units keep their length whatever the tempo; the ones below are measured in beats and
    // change with it.
    for (const char *u : {"ms", "hz", "hh:mm:ss", "samples"})
        EXPECT_TRUE(itm_isunitfixed(gensym(u))) << u;
    for (const char *u : {"ticks", "bbu", "notevalues", "bars.beats.units"})
        EXPECT_FALSE(itm_isunitfixed(gensym(u))) << u;
}

struct Parsed {
    long r;
    double ticks, ms;
    std::string unit;
};

class TimeText : public MusicalTime {
protected:
    // Ticks, ms and the unit start at values that no case expects, so an output that itm_parse
    // leaves alone fails the comparison. The atoms come by value, which keeps the table rows
    // unchanged.
    Parsed parse(std::vector<t_atom> av, t_atom_long flags)
    {
        Parsed p{0, -1, -1, ""};
        symbol *u = gensym("none");
        p.r = itm_parse(x, (long)av.size(), av.data(), flags, &p.ticks, &p.ms, &u, nullptr, nullptr);
        p.unit = u ? u->name : "";
        return p;
    }
    static t_atom S(const char *s)
    {
        t_atom a;
        atom_setsym(&a, gensym(s));
        return a;
    }
    static t_atom L(t_atom_long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        return a;
    }
};

TEST_F(TimeText, ParseTable)
{
    // Flag 1 reads bars as a position (2.1.0 is 1920, not 4320), 2 asks for ticks and 4 for ms.
    // The side not asked for is 0. A list with too few parts is filled from the right: 2 240 is 2
    // beats and 240 units, 1200 ticks. A frequency of 0 gives 0 instead of a division by zero, and
    // 0x4000 raises -5 to 0.
    const struct {
        std::vector<t_atom> av;
        t_atom_long flags;
        double ticks, ms;
        const char *unit;
    } cases[] = {
        {{S("4n")}, 0, 480, 0, "notevalues"},
        {{S("1:30")}, 0, 5184000, 5400000, "hh:mm:ss"},
        {{L(1), L(30), S("hh:mm:ss")}, 0, 0, 90000, "hh:mm:ss"},
        {{S("2.1.0")}, 0, 4320, 0, "bbu"},
        {{S("2.1.0")}, 1, 1920, 0, "bbu"},
        {{L(2), L(240)}, 0, 1200, 0, "bars.beats.units"},
        {{L(500), S("ms")}, 2, 480, 0, "ticks"},
        {{L(480), S("ticks")}, 4, 0, 500, "ms"},
        {{L(0), S("hz")}, 2, 0, 0, "ticks"},
        {{L(0), S("hz")}, 4, 0, 0, "hz"},
        {{L(0), S("hz")}, 0, 0, 0, "hz"},
        {{L(4), S("hz")}, 0, 0, 250, "hz"},
        {{L(44100), S("samples")}, 0, 0, 1000, "samples"},
        {{S("zzn")}, 0, 0, 0, "notevalues"},
        {{L(250)}, 0, 0, 250, "ms"},
        {{L(250)}, 2, 250, 0, "ticks"},
        {{S("4n"), S("ms")}, 0, 0, 500, "ms"},
        {{L(-5)}, 0x4000, 0, 0, "ms"},
    };
    for (auto &c : cases) {
        Parsed p = parse(c.av, c.flags);
        EXPECT_EQ(p.r, 0);
        EXPECT_DOUBLE_EQ(p.ticks, c.ticks) << c.unit << " flags " << c.flags;
        EXPECT_DOUBLE_EQ(p.ms, c.ms) << c.unit << " flags " << c.flags;
        EXPECT_EQ(p.unit, c.unit);
    }
}

TEST_F(TimeText, ParseFailures)
{
    // Both failing calls must leave the 7s as they were, so a caller keeps its old time when the
    // text is not understood.
    double t = 7, m = 7;
    EXPECT_EQ(itm_parse(x, 0, nullptr, 0, &t, &m, nullptr, nullptr, nullptr), -1);
    t_atom a = S("foo");
    EXPECT_EQ(itm_parse(x, 1, &a, 0, &t, &m, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(t, 7);
    EXPECT_EQ(m, 7);
}

TEST_F(TimeText, FormatRoundTrips)
{
    auto fmt = [&](double ms, double ticks, const char *unit, t_atom_long flags) {
        long ac = 0;
        // itm_format allocates the atoms and the caller owns them, hence the sysmem_freeptr once
        // the text is built.
        t_atom *av = nullptr;
        itm_format(x, ms, ticks, flags, gensym(unit), &ac, &av);
        std::string out = itmprobe::atomsText(ac, av);
        sysmem_freeptr(av);
        return out;
    };
    EXPECT_EQ(fmt(0, 480, "notevalues", 0), "4n notevalues");
    // No note value is 481 ticks long, so the number 0 comes out instead of a name.
    EXPECT_EQ(fmt(0, 481, "notevalues", 0), "0.000000 notevalues");
    EXPECT_EQ(fmt(90000, 0, "hh:mm:ss", 0), "0 1 30 0 hh:mm:ss");
    EXPECT_EQ(fmt(0, 1920, "bbu", 1), "2 1 0 bbu");
    // 0x1000 leaves out the unit word. A length of 0 ms gives 0 Hz, and 250 ms gives 1000 / 250 =
    // 4.
    EXPECT_EQ(fmt(0, 0, "hz", 0x1000), "0.000000");
    EXPECT_EQ(fmt(250, 0, "hz", 0x1000), "4.000000");
    EXPECT_EQ(fmt(1000, 0, "samples", 0), "44100.000000 samples");
}

} // namespace

} // namespace KIV_TEST_UNIT
