// Musical time arithmetic: ticks, ms, samples and bars.beats.units.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "itmlib/itm_private.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

// Converts between ticks, ms, samples and bars.beats.units. Bar arithmetic works on a Sig, a
// snapshot of signature and origin taken for each call. Durations count bars and beats from zero;
// positions count from one and are measured from the origin, the tick where bar numbering was last
// pinned. itm_setoriginfrommove writes that origin, and ticksToPos and posToTicks read it back.
// The resolution is shared by all transports and sets the beat length, but the tick/ms pair does
// not use it.
double s_resolution = 480;

// R is ticks per quarter, N beats per bar and B ticks per beat. The rest is the origin: tick o is
// bar ob, beat ok, units ou.
struct Sig {
    double R, N, B;
    double o;
    t_atom_long ob, ok;
    double ou;
};

// Without a transport this is 4/4 with bar 1, beat 1 at tick 0.
Sig sigOf(t_itm *x)
{
    Sig s{};
    s.R = s_resolution;
    t_atom_long n = 4, d = 4;
    s.o = 0, s.ob = 1, s.ok = 1, s.ou = 0;
    if (x) {
        itm_gettimesignature(x, &n, &d);
        s.o = x->origticks, s.ob = x->origbar, s.ok = x->origbeat, s.ou = x->origunits;
    }
    // Keeps the beat length below from dividing by zero.
    if (d == 0)
        d = 1;
    s.N = (double)n;
    // In 6/8 at 480 a beat is 240 ticks and a bar 1440.
    s.B = s.R * 4.0 / (double)d;
    return s;
}

double tempoOf(t_itm *x) { return x ? itm_gettempo(x) : 120.0; }
double srOf(t_itm *x) { return x ? itm_getsr(x) : 44100.0; }

// Duration form (zero-based), or with oneBased the absolute form from tick 0.
void durToBbu(const Sig &s, double t, bool oneBased, t_atom_long &bars, t_atom_long &beats, double &units)
{
    double NB = s.N * s.B;
    bars = (t_atom_long)std::trunc(t / NB);
    t_atom_long ib = (t_atom_long)std::trunc(s.B);
    // Units are whole ticks past the beat. The test avoids a modulo by zero when a beat is shorter
    // than one tick.
    t_atom_long r = ib ? ((t_atom_long)std::trunc(std::fabs(t)) % ib) : 0;
    if (t >= 0) {
        // Tick 2000 in 4/4 at 480 is 1 bar, 0 beats, 80 units.
        beats = (t_atom_long)std::trunc((t - (double)bars * NB) / s.B);
        units = (double)r;
        if (oneBased)
            ++bars, ++beats;
    } else {
        // Negative times count beats forward from the start of the bar they fall in: -100 in 4/4
        // gives bar 0, beat 3, units 380.
        t_atom_long before = bars;
        double n = s.N;
        if (oneBased)
            bars -= 1, n = s.N + 1;
        beats = (t_atom_long)std::trunc(n - (std::fabs(t) - (double)std::llabs(before) * NB) / s.B);
        // An exact beat must give 0 units, not a full beat's worth.
        units = r == 0 ? 0.0 : s.B - (double)r;
    }
}

double bbuToDur(const Sig &s, t_atom_long b, t_atom_long k, double u, bool oneBased)
{
    if (b >= 0) {
        if (oneBased) {
            // Bar and beat 0 are read like 1, so neither goes negative.
            if (b > 0)
                --b;
            if (k > 0)
                --k;
        }
        return s.N * (double)b * s.B + (double)k * s.B + u;
    }
    if (oneBased) {
        if (k > 0)
            --k;
        ++b;
    }
    // Undoes the negative form of durToBbu: bar 0 with one beat left and 380 units is -480 + 380 =
    // -100. A beat past the bar's end adds nothing.
    double rest = s.N - (double)k;
    return -((double)std::llabs(b) * s.N * s.B) - (rest > 0 ? rest : 0) * s.B + u;
}

void ticksToPos(const Sig &s, double t, t_atom_long &bar, t_atom_long &beat, double &units)
{
    double d = t - s.o;
    t_atom_long b, k;
    double u;
    durToBbu(s, d, false, b, k, u);
    // durToBbu drops the fraction of a tick, so it is added back here.
    units = s.ou + u + (d - std::trunc(d));
    if (units >= s.R)
        ++k, units -= s.R;
    beat = k + s.ok;
    // Adding the origin's beat can run past the bar. With the origin at tick 1000 as 1.3.40 in
    // 4/4, tick 2000 is 2 beats and 40 units on, making beat 5, which becomes 2.1.80.
    if ((double)beat > s.N)
        ++b, beat -= (t_atom_long)s.N;
    bar = b + s.ob;
}

double posToTicks(const Sig &s, t_atom_long bar, t_atom_long beat, double units)
{
    t_atom_long rb = bar - s.ob;
    // Bars before the origin are counted from tick 0 in the present signature.
    if (rb < 0)
        return bbuToDur(s, bar, beat, units, true);
    t_atom_long rk = beat - s.ok;
    double ru = units - s.ou;
    // Borrows from beats, then from bars: with that same origin, 2.1.80 is 1 bar, -2 beats, 40
    // units away, which becomes 2 beats and 40 units, or tick 2000.
    if (ru < 0)
        ru += s.R, --rk;
    if (rk < 0)
        rk += (t_atom_long)s.N, --rb;
    double r = bbuToDur(s, rb, rk, ru, false);
    // Borrowing can land before the origin even within its own bar; such positions also count from
    // tick 0.
    if (r < 0)
        return bbuToDur(s, bar, beat, units, true);
    return r + s.o;
}

} // namespace

void itm_setoriginfrommove(t_itm *x, double oldticks, double newticks)
{
    // Only a transport on the internal clock source has its origin moved here.
    if (!x || newticks < 0 || x->source != itm_clocksource_getnamed(gensym("internal"), 0))
        return;
    // The snapshot must come before the origin is overwritten, because a forward move is counted
    // from the old one.
    Sig s = sigOf(x);
    t_atom_long bar, beat;
    double units;
    if (oldticks > newticks) {
        // Going back drops the old origin and counts bars afresh from tick 0.
        durToBbu(s, newticks, false, bar, beat, units);
        bar += 1;
        if (x->resetbarcount)
            beat = 1, units = 0;
        else
            beat += 1;
    } else {
        ticksToPos(s, newticks, bar, beat, units);
        if (x->resetbarcount) {
            // A bar already under way counts as finished: 3.2.0 becomes 4.1.0. Up to 240 units
            // into its first beat it keeps its number, so 3.1.100 becomes 3.1.0.
            if (beat > 1 || units > 240)
                bar += 1, beat = 1;
            units = 0;
        }
    }
    x->origticks = newticks;
    x->origbar = bar;
    x->origbeat = beat;
    x->origunits = units;
}

t_quickmap *itm_notevalues()
{
    // Built once and kept for the life of the program. A failed build is kept too, so callers must
    // test for null.
    static t_quickmap *map = [] {
        // A dotted value is one and a half times the plain one and a triplet two thirds: 720 and
        // 320 against 480. 128nd would be 22.5 and is stored as 22.
        static const struct {
            const char *name;
            long ticks;
        } table[] = {{"1nd", 2880}, {"1n", 1920}, {"2nd", 1440}, {"1nt", 1280}, {"2n", 960},   {"4nd", 720},
                     {"2nt", 640},  {"4n", 480},  {"8nd", 360},  {"4nt", 320},  {"8n", 240},   {"16nd", 180},
                     {"8nt", 160},  {"16n", 120}, {"32nd", 90},  {"16nt", 80},  {"32n", 60},   {"64nd", 45},
                     {"32nt", 40},  {"64n", 30},  {"128nd", 22}, {"128n", 15}};
        quickmap_initclass();
        t_quickmap *m = (t_quickmap *)object_new(gensym("nobox"), gensym("quickmap"));
        if (!m)
            return m;
        for (auto &e : table)
            quickmap_add(m, gensym(e.name), (void *)(intptr_t)e.ticks);
        quickmap_readonly(m, 1);
        return m;
    }();
    return map;
}

extern "C" {

void itm_setresolution(double res) { s_resolution = res; }
double itm_getresolution(void) { return s_resolution; }

// Tick/ms conversions count 480 per quarter whatever the resolution.
double itm_tickstoms(t_itm *x, double ticks) { return ticks / 480.0 * (60000.0 / tempoOf(x)); }
// At 120 BPM, 500 ms is 480 ticks.
double itm_mstoticks(t_itm *x, double ms) { return tempoOf(x) / 60000.0 * ms * 480.0; }
double itm_mstosamps(t_itm *x, double ms) { return srOf(x) * ms * 0.001; }
double itm_sampstoms(t_itm *x, double samps) { return samps / (srOf(x) * 0.001); }

t_atom_long itm_tickstosamps(t_itm *x, double ticks)
{
    // Zero returns early, before a tempo of 0 could turn the division into 0/0.
    if (ticks == 0)
        return 0;
    // Unlike the ms conversions this follows the resolution. At 480 and 120 BPM it is 0.96 ticks
    // per ms, so 480 ticks are 500 ms, or 22050 samples at 44100.
    double perms = tempoOf(x) * s_resolution / 60000.0;
    return (t_atom_long)std::trunc(std::trunc(srOf(x)) * (ticks / perms / 1000.0));
}

void itm_barbeatunitstoticks(t_itm *x, t_atom_long bars, t_atom_long beats, double units, double *ticks,
                             char position)
{
    if (!ticks)
        return;
    Sig s = sigOf(x);
    *ticks = position ? posToTicks(s, bars, beats, units) : bbuToDur(s, bars, beats, units, false);
}

void itm_tickstobarbeatunits(t_itm *x, double ticks, t_atom_long *bars, t_atom_long *beats, double *units,
                             char position)
{
    Sig s = sigOf(x);
    t_atom_long b = 0, k = 0;
    double u = 0;
    if (position)
        ticksToPos(s, ticks, b, k, u);
    else
        durToBbu(s, ticks, false, b, k, u);
    if (bars)
        *bars = b;
    if (beats)
        *beats = k;
    if (units)
        *units = u;
}

long itm_isunitfixed(symbol *u)
{
    // Fixed units have a length that does not change with tempo. Symbols are compared by pointer,
    // which works because gensym returns one symbol per name.
    return u && (u == gensym("ms") || u == gensym("hz") || u == gensym("hh:mm:ss") || u == gensym("samples"));
}

long itm_validunit(symbol *u)
{
    return u && (itm_isunitfixed(u) || u == gensym("ticks") || u == gensym("bbu") ||
                 u == gensym("bars.beats.units") || u == gensym("notevalues"));
}

} // extern "C"
