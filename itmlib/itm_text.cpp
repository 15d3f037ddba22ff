// Time values as atoms: parsing and formatting in the eight time units.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "itmlib/itm_private.h"
#include "kiv/atom.h"
#include "kiv/symbol.h"

namespace {

// Translates between atom lists and time values held as ticks, milliseconds and a unit symbol.
// Parsing first splits off a trailing unit, then takes one of four routes: leading symbol, lone
// number, number with unit, or number list. A route often fills only one of ticks and ms and
// leaves the other at 0, so the reader must pick by whether the unit is fixed. Formatting goes the
// other way and writes one, three or four values, plus the unit. Tempo, signature and sample rate
// come from the transport, with defaults when it is null.
enum class Kind { None, NoteValue, Clock, Bbu };
// TicksOnly and FixedOnly force the result into ticks or ms; General lets the input's own unit
// decide.
enum class Mode { General, TicksOnly, FixedOnly };

double srOf(t_itm *x) { return x ? itm_getsr(x) : 44100.0; }

// A time-value symbol: its kind and value (ms for Clock, ticks otherwise).
Kind readSymbol(t_itm *x, symbol *s, t_atom_long flags, double &value, t_atom_long *bbu, char *frombbu)
{
    const char *t = s->name;
    // The order of these tests matters: any symbol with an 'n' is taken as a note value, and the
    // colon is tried before the dot because a clock time may contain both.
    if (std::strchr(t, 'n')) {
        void *p = nullptr;
        double ticks = 0;
        // The map keeps tick counts in its pointer slot. An unknown name leaves ticks at 0 but
        // still counts as a note value.
        if (t_quickmap *m = itm_notevalues(); m && quickmap_lookup_key1(m, s, &p) == 0)
            ticks = (double)(intptr_t)p;
        // The map counts 480 per quarter, so at a resolution of 960 "8n" goes from 240 to 480
        // ticks.
        value = ticks * itm_getresolution() / 480.0;
        return Kind::NoteValue;
    }
    if (std::strchr(t, ':')) {
        long h = 0, m = 0, sec = 0, ms = 0;
        // Fields fill from the left and absent ones stay 0, so "1:30" is one hour thirty minutes.
        // The last field is a whole count of ms: "1:02:03.250" gives 3723250, while ".5" adds 5
        // ms, not 500.
        std::sscanf(t, "%ld:%ld:%ld.%ld", &h, &m, &sec, &ms);
        value = (double)h * 3600000.0 + (double)m * 60000.0 + (double)sec * 1000.0 + (double)ms;
        return Kind::Clock;
    }
    if (std::strchr(t, '.')) {
        long b = 0, k = 0, u = 0;
        std::sscanf(t, "%ld.%ld.%ld", &b, &k, &u);
        // The raw fields go out beside the tick value because ticks depend on the signature; the
        // caller needs the fields to convert again when it changes.
        if (bbu)
            bbu[0] = b, bbu[1] = k, bbu[2] = u;
        if (frombbu)
            *frombbu = 1;
        itm_barbeatunitstoticks(x, b, k, (double)u, &value, (flags & TIME_FLAGS_POSITION) ? 1 : 0);
        return Kind::Bbu;
    }
    return Kind::None;
}

symbol *kindUnit(Kind k)
{
    switch (k) {
    case Kind::NoteValue: return gensym("notevalues");
    case Kind::Clock: return gensym("hh:mm:ss");
    case Kind::Bbu: return gensym("bbu");
    default: return nullptr;
    }
}

} // namespace

extern "C" {

// Returns 0 on success and -1 on failure. No output is touched on failure, so a caller can pass
// its current values in. The content of bbu means something only when frombbu comes back as 1.
long itm_parse(t_itm *x, long argc, t_atom *argv, t_atom_long flags, double *pticks, double *pms, symbol **punit,
               t_atom_long *bbu, char *frombbu)
{
    if (argc <= 0 || !argv)
        return -1;
    // A lone symbol that is no time value fails before anything is stored.
    if (argc == 1 && atom_gettype(argv) == A_SYM) {
        symbol *s = atom_getsym(argv);
        const char *t = s ? s->name : "";
        if (!std::strchr(t, 'n') && !std::strchr(t, ':') && !std::strchr(t, '.'))
            return -1;
    }
    double ticks = 0, ms = 0;
    char fb = 0;
    // The caller's unit comes in through punit and is kept when no branch picks another.
    symbol *unit = punit ? *punit : nullptr;
    bool tOnly = flags & TIME_FLAGS_TICKSONLY, fOnly = flags & TIME_FLAGS_FIXEDONLY;
    // With both flags symbols and lists follow fixed-only, single numbers ticks-only.
    Mode listMode = fOnly ? Mode::FixedOnly : tOnly ? Mode::TicksOnly : Mode::General;
    Mode numMode = tOnly ? Mode::TicksOnly : fOnly ? Mode::FixedOnly : Mode::General;

    symbol *U = nullptr;
    long n = argc;
    // Only the last of two or more atoms can be a unit. From here n counts the atoms before it,
    // while argc still counts them all.
    if (argc >= 2 && atom_gettype(argv + argc - 1) == A_SYM && itm_validunit(atom_getsym(argv + argc - 1)))
        U = atom_getsym(argv + argc - 1), --n;
    bool numeric = [&] {
        for (long i = 0; i < n; ++i)
            if (atom_gettype(argv + i) != A_LONG && atom_gettype(argv + i) != A_FLOAT)
                return false;
        return true;
    }();

    // A leading symbol settles the value by itself; after it only a trailing unit is looked at,
    // and other atoms are ignored.
    if (atom_gettype(argv) == A_SYM) {
        double v = 0;
        Kind k = readSymbol(x, atom_getsym(argv), flags, v, bbu, &fb);
        if (k == Kind::None) {
            if (!U)
                return -1;
        } else if (listMode == Mode::FixedOnly) {
            // Tempo-relative symbols become ms at the present tempo: "4n" at 120 BPM is 480 ticks,
            // stored as 500 ms with unit ms.
            ms = k == Kind::Clock ? v : itm_tickstoms(x, v);
            unit = gensym(k == Kind::Clock ? "hh:mm:ss" : "ms");
        } else if (listMode == Mode::TicksOnly) {
            // A clock time is turned into ticks, 1000 ms at 120 BPM being 960, and can't keep its
            // own unit; note values and bar counts can.
            ticks = k == Kind::Clock ? itm_mstoticks(x, v) : v;
            unit = k == Kind::Clock ? gensym("ticks") : kindUnit(k);
        } else if (U && itm_isunitfixed(U)) {
            // The value is stored as ms but shown in the requested unit, so "4n hz" at 120 BPM
            // holds 500 ms and formats as 2.
            ms = k == Kind::Clock ? v : itm_tickstoms(x, v);
            unit = U;
        } else {
            // A clock time fills both fields because the unit may be its own fixed one or a
            // tick-based one given after it.
            if (k == Kind::Clock)
                ms = v, ticks = itm_mstoticks(x, v);
            else
                ticks = v;
            unit = U ? U : kindUnit(k);
        }
    } else if (argc == 1 && numeric) {
        double v = atom_getfloat(argv);
        if (numMode == Mode::TicksOnly)
            ticks = v, unit = gensym("ticks");
        else
            ms = v, unit = gensym("ms");
    } else if (n == 1 && U && numeric) {
        double v = atom_getfloat(argv);
        // 4 Hz becomes a period of 250 ms.
        double period = v == 0 ? 0 : 1000.0 / v; // 0 Hz has no period
        const char *u = U->name;
        bool bbuish = U == gensym("bbu") || U == gensym("bars.beats.units") || U == gensym("notevalues");
        // Fixed units are converted at the present tempo and come back as ticks: 441 samples at
        // 44100 are 10 ms, which is 9.6 ticks at 120 BPM.
        if (numMode == Mode::TicksOnly) {
            unit = gensym("ticks");
            if (U == gensym("ms"))
                ticks = itm_mstoticks(x, v);
            else if (U == gensym("hz"))
                ticks = itm_mstoticks(x, period);
            else if (U == gensym("ticks"))
                ticks = v;
            else if (U == gensym("samples"))
                ticks = itm_mstoticks(x, v / (srOf(x) * 0.001));
            else
                ticks = v, unit = U;
        } else if (numMode == Mode::FixedOnly) {
            // Ticks have to change unit as well as value here, since a fixed-only result may not
            // carry a tempo-relative unit.
            if (!std::strcmp(u, "ms"))
                ms = v, unit = U;
            else if (!std::strcmp(u, "hz"))
                ms = period, unit = U;
            else if (!std::strcmp(u, "ticks"))
                ms = itm_tickstoms(x, v), unit = gensym("ms");
            else if (!std::strcmp(u, "samples"))
                ms = v / (srOf(x) * 0.001), unit = U;
            else
                ms = 0, unit = gensym("ms");
        } else {
            // Without a mode flag nothing is converted between ticks and ms; only the field that
            // belongs to the unit is set.
            if (!std::strcmp(u, "ms"))
                ms = v, unit = U;
            else if (!std::strcmp(u, "hz"))
                ms = period, unit = U;
            else if (!std::strcmp(u, "ticks"))
                ticks = v, unit = U;
            else if (!std::strcmp(u, "samples"))
                ms = v / (srOf(x) * 0.001), unit = U;
            else if (!std::strcmp(u, "hh:mm:ss"))
                ms = 0, unit = U;
            else if (bbuish)
                ticks = 0, unit = U;
        }
    } else if (numeric) {
        // Absent fields read as 0 and numbers after the fourth are dropped.
        t_atom_long v[4] = {0, 0, 0, 0};
        for (long i = 0; i < n && i < 4; ++i)
            v[i] = atom_getlong(argv + i);
        // Lists fill from the right, unlike clock symbols: "1 30" is one minute thirty seconds, or
        // 90000 ms.
        if (listMode == Mode::FixedOnly || (U && itm_isunitfixed(U))) {
            t_atom_long h = 0, m = 0, s = 0, msec = 0;
            if (n == 1)
                s = v[0];
            else if (n == 2)
                m = v[0], s = v[1];
            else if (n == 3)
                h = v[0], m = v[1], s = v[2];
            else
                h = v[0], m = v[1], s = v[2], msec = v[3];
            ms = (double)h * 3600000.0 + (double)m * 60000.0 + (double)s * 1000.0 + (double)msec;
            unit = (U && itm_isunitfixed(U)) ? U : gensym("hh:mm:ss");
        } else {
            // These also fill from the right, so "2 0" is two beats and no units. As a duration in
            // 4/4 at 480, "1 2 0" gives 1920 + 960 = 2880 ticks.
            t_atom_long b = 0, k = 0, u = 0;
            if (n == 1)
                u = v[0];
            else if (n == 2)
                k = v[0], u = v[1];
            else
                b = v[0], k = v[1], u = v[2];
            if (bbu)
                bbu[0] = b, bbu[1] = k, bbu[2] = u;
            fb = 1;
            itm_barbeatunitstoticks(x, b, k, (double)u, &ticks, (flags & TIME_FLAGS_POSITION) ? 1 : 0);
            unit = U ? U : gensym("bars.beats.units");
        }
    } else {
        return -1; // a mixed list is no time value
    }
    // Negative results are raised to 0 instead of being refused, and the call still succeeds.
    if (flags & TIME_FLAGS_POSITIVE) {
        if (ticks < 0)
            ticks = 0;
        if (ms < 0)
            ms = 0;
    }
    if (pticks)
        *pticks = ticks;
    if (pms)
        *pms = ms;
    if (punit)
        *punit = unit;
    if (frombbu)
        *frombbu = fb;
    return 0;
}

void itm_format(t_itm *x, double ms, double ticks, t_atom_long flags, symbol *unit, long *argc, t_atom **argv)
{
    if (!argc || !argv || !unit)
        return;
    bool clock = unit == gensym("hh:mm:ss");
    bool bbu = unit == gensym("bbu") || unit == gensym("bars.beats.units");
    // The unit atom comes after the values, so the total is one more unless the flags suppress it.
    long values = clock ? 4 : bbu ? 3 : 1;
    long total = values + ((flags & TIME_FLAGS_NOUNITS) ? 0 : 1);
    if (atom_alloc_array(total, argc, argv, nullptr) != KERNEL_ERR_NONE || !*argv)
        return;
    t_atom *av = *argv;
    // Every atom gets a defined state first; with a unit that no branch below handles, the value
    // atom stays A_NOTHING.
    for (long i = 0; i < total; ++i)
        atom_setlong(av + i, 0), av[i].a_type = A_NOTHING;
    if (clock) {
        double rest = ms;
        const double span[4] = {3600000.0, 60000.0, 1000.0, 1.0};
        for (int i = 0; i < 4; ++i) {
            // Each step takes the whole part and passes the rest down: 3723250 gives 1, 2, 3, 250.
            // Truncation goes toward zero, so a negative time gives negative parts: -1500 is 0, 0,
            // -1, -500.
            double part = std::trunc(rest / span[i]);
            atom_setlong(av + i, (t_atom_long)part);
            rest -= part * span[i];
        }
    } else if (bbu) {
        t_atom_long b = 0, k = 0;
        double u = 0;
        itm_tickstobarbeatunits(x, ticks, &b, &k, &u, (flags & TIME_FLAGS_POSITION) ? 1 : 0);
        atom_setlong(av, b);
        atom_setlong(av + 1, k);
        atom_setlong(av + 2, (t_atom_long)std::trunc(u));
    } else if (unit == gensym("ms")) {
        atom_setfloat(av, ms);
    } else if (unit == gensym("ticks")) {
        atom_setfloat(av, ticks);
    } else if (unit == gensym("hz")) {
        atom_setfloat(av, ms == 0 ? 0.0 : 1000.0 / ms); // 0 ms has no frequency
    } else if (unit == gensym("samples")) {
        atom_setfloat(av, itm_mstosamps(x, ms));
    } else if (unit == gensym("notevalues")) {
        void *p = nullptr;
        t_quickmap *m = itm_notevalues();
        // The lookup needs an exact whole tick count: 480.7 is cut to 480 and gives "4n", while
        // 500 has no name and gives 0.
        if (m && quickmap_lookup_key2(m, (void *)(intptr_t)(t_atom_long)std::trunc(ticks), &p) == 0 && p)
            atom_setsym(av, (symbol *)p);
        else
            atom_setfloat(av, 0);
    }
    if (!(flags & TIME_FLAGS_NOUNITS))
        atom_setsym(av + values, unit);
    *argc = total;
}

} // extern "C"
