// A record's value in three forms (real, linear without the exponent,
// distance 0 .. 1), the display text of a value in each unit style, and
// reading a typed text back into a value.
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/param_object.h"

namespace {

symbol *S(const char *s) { return gensym(s); }

// The position in this table is the semitone within an octave. Names are printed from it and typed
// text is matched against it, so the order and the upper-case spelling serve both directions. Only
// sharps are listed.
const char *const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// v limited to lo .. hi; NaN becomes lo.
double clip(double v, double lo, double hi)
{
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// Copies text into buf of size bytes, always ended.
void put(char *buf, long size, const char *text)
{
    if (buf && size > 0)
        std::snprintf(buf, size_t(size), "%s", text);
}

// Appends text after what buf holds, within the room left.
void append(char *buf, long size, const char *text)
{
    if (!buf || size <= 0)
        return;
    // The scan stops at size, so a buffer without a terminator is not read past its end.
    size_t used = strnlen(buf, size_t(size));
    // Without room for at least one more character plus the terminator, the buffer stays as it is.
    if (used + 1 >= size_t(size))
        return;
    std::snprintf(buf + used, size_t(size) - used, "%s", text);
}

void nativeError(t_param_object *x) { object_error(x->owner, "error in native unit style resolution"); }

// The first match of pattern in text: the match atom and, when groups took
// part, the group array. False when nothing matched.
struct FirstMatch {
    // This array is owned here and freed by the destructor. The atom in match and the pointer in
    // groups refer to its contents, so use them only while this struct is alive, and do not copy
    // the struct, or the array would be freed twice.
    t_atomarray *result = nullptr;
    t_atom match{};
    t_atomarray *groups = nullptr;
    ~FirstMatch()
    {
        if (result)
            object_free(result);
    }
};

bool firstMatch(const char *pattern, const char *text, FirstMatch &out)
{
    t_object *re = static_cast<t_object *>(object_new(CLASS_NOBOX, S("kivpcre"), pattern, nullptr));
    if (!re)
        return false;
    t_atomarray *matches = nullptr;
    long rc = long(reinterpret_cast<t_atom_long>(object_method(re, S("execute"), text, &matches, nullptr)));
    object_free(re);
    // Stored before the checks below, so the destructor also frees the array when the function
    // returns false.
    out.result = matches;
    if (rc != 0 || !matches || matches->ac < 1)
        return false;
    out.match = matches->av[0];
    // Element 0 is the whole match; element 1, when it is an array itself, holds the captured
    // groups.
    if (matches->ac > 1 && atomisatomarray(matches->av + 1))
        out.groups = static_cast<t_atomarray *>(atom_getobj(matches->av + 1));
    return true;
}

// A number atom of a match as a double.
double numberOf(const t_atom *a, double fallback)
{
    switch (a->a_type) {
    case A_SYM:
        // strtod also understands "-INF" and gives minus infinity; text without a number gives 0.
        return a->a_w.w_sym ? std::strtod(a->a_w.w_sym->name, nullptr) : 0;
    case A_FLOAT:
        return a->a_w.w_float;
    case A_LONG:
        // Going through float drops the precision of large integers: 16777217 becomes 16777216.
        return double(float(a->a_w.w_long));
    default:
        return fallback;
    }
}

// The box class for custom units, when one exists: the unit text applied as
// a format to v.
bool customFormat(t_param_object *x, double v, char *buf, long size)
{
    // On false the caller appends the unit as plain text, so a missing class still yields a
    // readable result.
    if (!class_findbyname(CLASS_BOX, S("sprintf")))
        return false;
    t_atom arg;
    atom_setsym(&arg, x->units);
    t_object *fmt = static_cast<t_object *>(object_new_typed(CLASS_BOX, S("sprintf"), 1, &arg));
    if (!fmt)
        return false;
    long count = 0;
    t_atom *atoms = nullptr;
    // The argument array becomes this function's to free, which happens below whether or not it
    // could be used.
    object_method(fmt, S("getargs"), &count, &atoms);
    bool done = false;
    if (count > 0 && atoms) {
        // Each argument is filled according to its own type. A symbol slot receives the text
        // already formatted in buf, so buf must hold the native text on entry and is replaced by
        // the result afterwards.
        for (long i = 0; i < count; i++) {
            if (atoms[i].a_type == A_SYM)
                atom_setsym(atoms + i, S(buf));
            else if (atoms[i].a_type == A_FLOAT)
                atom_setfloat(atoms + i, v);
            else if (atoms[i].a_type == A_LONG)
                atom_setlong(atoms + i, param_round(v));
        }
        char out[4096];
        out[0] = 0;
        object_method(fmt, S("eval"), out, reinterpret_cast<void *>(count), atoms);
        out[sizeof out - 1] = 0;
        put(buf, size, out);
        done = true;
    }
    if (atoms)
        sysmem_freeptr(atoms);
    object_free(fmt);
    return done;
}

// A value in a unit and its thousands ("ms"/"s", "Hz"/"kHz"), with fewer
// decimals as it grows.
void thousands(char *text, size_t size, double v, const char *unit, const char *kilo)
{
    // The limits are compared with the signed value, so a negative v takes this first form
    // whatever its size. With Hz and kHz, 25 gives "25.0 Hz", 1500 gives "1.50 kHz" and 12345
    // gives "12.3 kHz".
    if (v < 10)
        std::snprintf(text, size, "%.2f %s", v, unit);
    else if (v < 100)
        std::snprintf(text, size, "%.1f %s", v, unit);
    else if (v < 1000)
        std::snprintf(text, size, "%.0f %s", v, unit);
    else if (v < 10000)
        std::snprintf(text, size, "%.2f %s", v / 1000, kilo);
    else
        std::snprintf(text, size, "%.1f %s", v / 1000, kilo);
}

} // namespace

extern "C" {

// Scales the value to a 0 .. 1 position in the range, raises that to the exponent and scales back,
// so both ends stay fixed. With range 0 .. 100 and exponent 2, 50 becomes 0.25 of the range, which
// is 25.
double param_object_linear2real(t_param_object *x, double v)
{
    double lo, hi;
    param_object_range(x, &lo, &hi);
    v = clip(v, lo, hi);
    if (x->exponent == 1.0)
        return v;
    // A zero-width range has no shape to bend.
    if (!(hi != lo))
        return lo;
    // The outer clip catches rounding in pow that would land just outside the range.
    return clip(std::pow((v - lo) / (hi - lo), x->exponent) * (hi - lo) + lo, lo, hi);
}

// The inverse of param_object_linear2real, using the reciprocal exponent: with range 0 .. 100 and
// exponent 2, 25 returns to 50.
double param_object_real2linear(t_param_object *x, double v)
{
    double lo, hi;
    param_object_range(x, &lo, &hi);
    v = clip(v, lo, hi);
    if (x->exponent == 1.0)
        return v;
    // Tested before the division, which would otherwise be by zero.
    if (!(hi != lo))
        return lo;
    return clip(std::pow((v - lo) / (hi - lo), 1.0 / x->exponent) * (hi - lo) + lo, lo, hi);
}

double param_object_distance2real(t_param_object *x, double d)
{
    double lo, hi;
    param_object_range(x, &lo, &hi);
    // Written so that NaN fails the first comparison and becomes 0.
    d = d > 0 ? (d < 1 ? d : 1) : 0;
    double v = param_object_linear2real(x, (hi - lo) * d + lo);
    // Types other than float hold whole steps, and halves round away from zero. With range 0 .. 10
    // and exponent 1, distance 0.25 gives 2.5 and then 3.
    if (x->type != PARAMETER_TYPE_FLOAT)
        v = std::round(v);
    return v;
}

double param_object_real2distance(t_param_object *x, double v)
{
    double lo, hi;
    param_object_range(x, &lo, &hi);
    v = clip(v, lo, hi);
    if (!(hi != lo))
        return 0;
    return (param_object_real2linear(x, v) - lo) / (hi - lo);
}

void param_object_parameter_num2note(long note, char *buf, long size)
{
    // Floor division keeps every note on its own name and a numeric octave
    // (-1 is B-3), identical to the usual names on 0 .. 127.
    long pc = note % 12;
    // The % operator keeps the sign of the dividend, so a negative note needs this shift to become
    // a valid table index.
    if (pc < 0)
        pc += 12;
    // Subtracting pc first leaves an exact multiple of 12, so the division has nothing to
    // truncate. Note 60 gives pc 0 and octave 5 - 2, hence "C3".
    long octave = (note - pc) / 12 - 2;
    char text[64];
    std::snprintf(text, sizeof text, "%s%ld", kNoteNames[pc], octave);
    put(buf, size, text);
}

// The octave argument is a flag, not a count: nonzero names the note one octave higher, so 60
// reads "C4" instead of "C3". The range is checked before the shift, so 127 still gets a name,
// "G9".
void param_object_parameter_cnote2str(long note, char *buf, long size, long octave)
{
    if (note < 0)
        put(buf, size, "-");
    else if (note > 127)
        put(buf, size, "+");
    else
        param_object_parameter_num2note(octave ? note + 12 : note, buf, size);
}

long param_object_parameter_note2num(const char *text)
{
    if (!text)
        return -1;
    FirstMatch m;
    if (!firstMatch("([0-9]*[A-G,a-g]?#?) *([\\+|-]?\\d|)", text, m))
        return -1;
    // The whole match stands in for the name when there are no groups.
    const t_atom *name = &m.match;
    // A missing or non-numeric octave counts as 0, so "C" alone gives 24.
    double octave = 0;
    if (m.groups && m.groups->ac >= 1) {
        name = m.groups->av;
        if (m.groups->ac >= 2) {
            const t_atom *o = m.groups->av + 1;
            if (o->a_type == A_LONG || o->a_type == A_FLOAT)
                octave = std::trunc(atom_getfloat(o));
        }
    }
    double note = -1;
    if (name->a_type == A_LONG || name->a_type == A_FLOAT) {
        // A plain number is taken as the note number itself.
        note = std::trunc(atom_getfloat(name));
    } else if (name->a_type == A_SYM && name->a_w.w_sym) {
        // Two characters are enough for the longest table name, and the third byte keeps the
        // string ended. Upper-casing lets "c#" match "C#".
        char two[3] = {0, 0, 0};
        const char *s = name->a_w.w_sym->name;
        for (int i = 0; i < 2 && s[i]; i++)
            two[i] = char(std::toupper(static_cast<unsigned char>(s[i])));
        for (int i = 0; i < 12; i++)
            if (std::strcmp(two, kNoteNames[i]) == 0) {
                // Octave numbers start at -2, so octave 0 begins at note 24. "C3" gives 0 + 24 +
                // 36 = 60, the reverse of param_object_parameter_num2note.
                note = i + 24;
                break;
            }
    }
    return long(param_double_to_long(note + 12 * octave));
}

// Leaves value and unit untouched when nothing matches, so callers must initialize both. The unit
// pointer may be null; otherwise it needs room for 4 bytes.
void param_object_get_value_and_unit(const char *text, double *value, char *unit)
{
    if (!text || !value)
        return;
    // Read a copy: the caller's text may be a constant.
    std::string upper(text);
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    FirstMatch m;
    // Alternatives are tried from left to right, so ST must stand before S or "st" would be read
    // as seconds. The empty alternatives allow a number without a unit. The units come out in
    // upper case, which callers rely on when comparing.
    if (!firstMatch("([-+]?[0-9]*\\.?[0-9]+|-INF|) *(ST|HZ|KHZ|DB|S|MS|%|L|R|)", upper.c_str(), m))
        return;
    const t_atom *number = &m.match;
    if (m.groups && m.groups->ac >= 1) {
        number = m.groups->av;
        if (unit && m.groups->ac >= 2 && m.groups->av[1].a_type == A_SYM && m.groups->av[1].a_w.w_sym) {
            std::snprintf(unit, 4, "%.3s", m.groups->av[1].a_w.w_sym->name);
        }
    }
    *value = numberOf(number, *value);
}

// Expects the linear form and applies the exponent before formatting. Returns -1 for unusable
// arguments or an unknown unit style, and 0 otherwise.
long param_object_parameter_valuetostring(t_param_object *x, char *buf, long size, double lval)
{
    if (!x || !buf || size <= 0)
        return -1;
    double v = param_object_linear2real(x, lval);
    // A custom style is formatted as native first; its unit text is added at the end.
    long style = x->unitstyle == PARAMETER_UNIT_CUSTOM ? PARAMETER_UNIT_NATIVE : x->unitstyle;
    char text[512];
    text[0] = 0;
    bool isInt = x->type == PARAMETER_TYPE_INT;
    // Enums ignore the unit style. An index outside the entries, or an entry that is not a symbol,
    // leaves the text empty.
    if (x->type == PARAMETER_TYPE_ENUM) {
        t_atom_long i = param_round(v);
        if (i >= 0 && i < x->enum_count && x->enum_entries && x->enum_entries[i].a_type == A_SYM)
            std::snprintf(text, sizeof text, "%s", x->enum_entries[i].a_w.w_sym->name);
    } else {
        if (style < 0 || style > PARAMETER_UNIT_NATIVE)
            return -1;
        double a = std::fabs(v);
        switch (style) {
        case PARAMETER_UNIT_INT:
            std::snprintf(text, sizeof text, "%" PRId64, param_round(v));
            break;
        case PARAMETER_UNIT_FLOAT:
            std::snprintf(text, sizeof text, "%.2f", v);
            break;
        case PARAMETER_UNIT_TIME:
            thousands(text, sizeof text, v, "ms", "s");
            break;
        case PARAMETER_UNIT_HERTZ:
            thousands(text, sizeof text, v, "Hz", "kHz");
            break;
        case PARAMETER_UNIT_DECIBEL:
            // One decimal is shown only near zero: -6.02 gives "-6.0 dB", -12.3 gives "-12 dB",
            // and -70 or lower gives "-inf dB".
            if (a < 10)
                std::snprintf(text, sizeof text, "%.1f dB", v);
            else if (v > -70)
                std::snprintf(text, sizeof text, "%.0f dB", v);
            else
                std::snprintf(text, sizeof text, "-inf dB");
            break;
        case PARAMETER_UNIT_PERCENT:
            if (isInt)
                std::snprintf(text, sizeof text, "%" PRId64 " %%", param_double_to_long(v));
            else if (a < 10)
                std::snprintf(text, sizeof text, "%.2f %%", v);
            else if (a < 100)
                std::snprintf(text, sizeof text, "%.1f %%", v);
            else
                std::snprintf(text, sizeof text, "%.0f %%", v);
            break;
        case PARAMETER_UNIT_PAN: {
            t_atom_long n = param_double_to_long(a + 0.5);
            // Tested before the sign, so a value that rounds to zero from either side shows as the
            // center.
            if (n == 0)
                std::snprintf(text, sizeof text, "C");
            else if (v < 0)
                std::snprintf(text, sizeof text, "%" PRId64 "L", n);
            else
                std::snprintf(text, sizeof text, "%" PRId64 "R", param_double_to_long(v + 0.5));
            break;
        }
        case PARAMETER_UNIT_SEMITONES:
            // The half is added away from zero on either side, and positive values get an explicit
            // plus sign.
            if (v < 0)
                std::snprintf(text, sizeof text, "%" PRId64 " st", param_double_to_long(v - 0.5));
            else if (v == 0)
                std::snprintf(text, sizeof text, "0 st");
            else
                std::snprintf(text, sizeof text, "+%" PRId64 " st", param_double_to_long(v + 0.5));
            break;
        case PARAMETER_UNIT_MIDI: {
            t_atom_long n = param_round(v);
            // One step past each end is enough for param_object_parameter_cnote2str to print "-"
            // or "+". Limiting before the cast also keeps a large value from wrapping where long
            // is 32 bits: 200 becomes 128 and prints "+".
            long note = n < -1 ? -1 : n > 128 ? 128 : long(n);
            param_object_parameter_cnote2str(note, text, sizeof text, 0);
            break;
        }
        default: // native
            if (x->type > PARAMETER_TYPE_ENUM) {
                // Reports the error and returns 0 with buf unchanged.
                nativeError(x);
                return 0;
            }
            if (isInt)
                std::snprintf(text, sizeof text, "%" PRId64, param_round(v));
            else
                std::snprintf(text, sizeof text, "%.2f", v);
            break;
        }
    }
    // Must come before the custom unit step, because both customFormat and append work on the text
    // already in buf.
    put(buf, size, text);
    // Checks the record's own style, since the local one was already turned into native. Without a
    // usable format, a float 3.5 with unit "x" becomes "3.50 x".
    if (x->unitstyle == PARAMETER_UNIT_CUSTOM && x->units && x->units->name[0]) {
        if (!customFormat(x, v, buf, size)) {
            append(buf, size, " ");
            append(buf, size, x->units->name);
        }
    }
    return 0;
}

// The parsed value is neither clipped to the range nor passed through the exponent here. A return
// of 0 means the style was handled, not that the text was recognized.
long param_object_parameter_stringtovalue(t_param_object *x, double *value, const char *text)
{
    if (!x || !value || !text)
        return -1;
    long style = x->unitstyle == PARAMETER_UNIT_CUSTOM ? PARAMETER_UNIT_NATIVE : x->unitstyle;
    if (x->type == PARAMETER_TYPE_ENUM) {
        *value = -1;
        // The comparison is exact and case-sensitive, and the first of several equal entries wins.
        // Without a match the value stays -1.
        for (t_atom_long i = 0; i < x->enum_count && x->enum_entries; i++) {
            const t_atom *e = x->enum_entries + i;
            if (e->a_type == A_SYM && std::strcmp(e->a_w.w_sym->name, text) == 0) {
                *value = double(i);
                break;
            }
        }
        return 0;
    }
    if (style < 0 || style > PARAMETER_UNIT_NATIVE)
        return -1;
    if (style == PARAMETER_UNIT_MIDI) {
        *value = double(param_object_parameter_note2num(text));
        return 0;
    }
    char unit[4] = {0, 0, 0, 0};
    if (style == PARAMETER_UNIT_NATIVE) {
        if (x->type > PARAMETER_TYPE_ENUM) {
            nativeError(x);
            return 0;
        }
        // The unit is read but not used for native values; an int drops its fraction, so "3.9"
        // gives 3.
        param_object_get_value_and_unit(text, value, unit);
        if (x->type == PARAMETER_TYPE_INT)
            *value = std::trunc(*value);
        return 0;
    }
    param_object_get_value_and_unit(text, value, unit);
    switch (style) {
    case PARAMETER_UNIT_INT:
        *value = std::trunc(*value);
        break;
    case PARAMETER_UNIT_TIME:
        // Times are held in milliseconds: "1.5 s" becomes 1500, while "20 ms" or a bare 20 stays
        // as typed.
        if (std::strcmp(unit, "S") == 0)
            *value *= 1000;
        break;
    case PARAMETER_UNIT_HERTZ:
        // The frequency counterpart: "2 kHz" becomes 2000.
        if (std::strcmp(unit, "KHZ") == 0)
            *value *= 1000;
        break;
    // The letter decides the side and overrides a typed sign: "30L" gives -30 and "30R" gives 30.
    // Without a letter the typed sign stands.
    case PARAMETER_UNIT_PAN:
        if (std::strcmp(unit, "C") == 0)
            *value = 0;
        else if (std::strcmp(unit, "L") == 0)
            *value = -std::trunc(std::fabs(*value) + 0.5);
        else if (std::strcmp(unit, "R") == 0)
            *value = std::fabs(*value);
        break;
    default:
        break;
    }
    return 0;
}

// With text null, the result lives in the record's own buffer, which must hold 256 bytes and is
// overwritten by the next such call. With text given, a new block is stored there for the caller
// to free. On failure the result is an empty constant string, which must not be freed.
const char *param_object_parameter_string_get(t_param_object *x, char **text, double lval)
{
    if (!x || !x->owner) {
        if (text)
            *text = nullptr;
        return "";
    }
    char *buf = x->text_buffer;
    if (text) {
        buf = reinterpret_cast<char *>(sysmem_newptrclear(256));
        *text = buf;
        if (!buf)
            return "";
    }
    // Keeps the result an empty string if the formatter writes nothing.
    buf[0] = 0;
    // A valuetostring method on the owner replaces the built-in formatting. It is called through a
    // cast, so its signature must match this one exactly.
    if (method m = zgetfn(x->owner, S("valuetostring")))
        reinterpret_cast<void *(*)(t_object *, char *, long, double)>(m)(x->owner, buf, 256, lval);
    else
        param_object_parameter_valuetostring(x, buf, 256, lval);
    // An owner's method may fill the whole buffer, so the end is forced here.
    buf[255] = 0;
    return buf;
}

double param_object_parameter_value_get(t_param_object *x, const char *text)
{
    // The number parser leaves the value alone when nothing matches, so this start value becomes
    // the result.
    double value = 0;
    if (!x || !x->owner || !text)
        return 0;
    // The owner's stringtovalue takes precedence in the same way, which lets an owner keep display
    // and parsing consistent by supplying both.
    if (method m = zgetfn(x->owner, S("stringtovalue")))
        reinterpret_cast<void *(*)(t_object *, double *, const char *)>(m)(x->owner, &value, text);
    else
        param_object_parameter_stringtovalue(x, &value, text);
    return value;
}

} // extern "C"
