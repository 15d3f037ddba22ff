// Atom accessors, conversions, comparisons, texts of atoms and the
// replacement of argument placeholders.
#include "kiv/atom.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/kernel/floattolong.h"
#include "kiv/kivstring.h"
#include "kiv/tokenizer.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Counts the terminator, so the longest text is 32767 bytes.
constexpr size_t kTextBufferSize = 32768;

symbol *emptySymbol() { return gensym(""); }

// Per-thread buffers of atom_string and attostr, made on first use so idle
// threads carry no 32 KB of text.
char *threadBuffer(int which)
{
    // Buffer 0 belongs to atom_string and buffer 1 to attostr, so neither overwrites the other's
    // result. A result lasts until the same function is called again on the same thread; a failed
    // allocation gives null, which both turn into an empty text.
    thread_local std::unique_ptr<char[]> bufs[2];
    if (!bufs[which])
        bufs[which].reset(new (std::nothrow) char[kTextBufferSize]);
    return bufs[which].get();
}

t_atom_long truncToLong(double f) { return kiv::floatToLong(f); }

// A missing symbol or name reads as an empty text, so the formatting code below needs no null
// tests of its own.
const char *symbolText(const symbol *s) { return s && s->name ? s->name : ""; }

const char *stringObjectText(t_object *o)
{
    return o ? string_getptr(o) : nullptr;
}

bool isObjectOfClass(const t_atom *a, symbol *name)
{
    return a && a->a_type == A_OBJ && object_classname_compare(a->a_w.w_obj, name) != 0;
}

// The text of one atom as appendatom writes it (with its trailing blank),
// empty for types it does not write.
std::string appendText(const t_atom *a)
{
    char num[64];
    // Semicolons, commas and empty atoms give an empty text. The trailing blank separates the
    // atoms and is what atoms_totext later removes.
    switch (a->a_type) {
    case A_LONG:
        std::snprintf(num, sizeof num, "%ld ", (long)a->a_w.w_long);
        return num;
    case A_FLOAT:
        std::snprintf(num, sizeof num, "%f ", a->a_w.w_float);
        return num;
    case A_SYM:
        return std::string(symbolText(a->a_w.w_sym)) + " ";
    case A_OBJ:
        return std::string(symbolText(object_classname(a->a_w.w_obj))) + " ";
    case A_DOLLAR:
        std::snprintf(num, sizeof num, "$%ld ", (long)a->a_w.w_long);
        return num;
    case A_DOLLSYM:
        return std::string("$") + symbolText(a->a_w.w_sym) + " ";
    default:
        return std::string();
    }
}

// Appends text to buf within bufsize bytes; buf stays terminated.
void appendBounded(char *buf, long bufsize, const std::string &text)
{
    if (!buf || bufsize <= 0)
        return;
    // Looks no further than the buffer, so text without a terminator is not overrun.
    size_t len = strnlen(buf, (size_t)bufsize);
    // No terminator was found: the last byte becomes one and nothing is appended.
    if (len >= (size_t)bufsize) {
        buf[bufsize - 1] = 0;
        return;
    }
    // With a buffer of 8 holding "abc" the room is 8 - 1 - 3 = 4, so appending "defgh" gives
    // "abcdefg".
    size_t room = (size_t)bufsize - 1 - len;
    size_t n = text.size() < room ? text.size() : room;
    std::memcpy(buf + len, text.data(), n);
    buf[len + n] = 0;
}

std::string poundText(long d)
{
    char t[32];
    std::snprintf(t, sizeof t, "#%ld", d);
    return t;
}

// The replacement text of argument d: its atom_string text, else "#d" when
// keeping placeholders, else "0".
std::string argumentText(long d, long argc, const t_atom *argv, long keep)
{
    // The text is copied out of the thread's buffer by the return type, so later atom_string calls
    // do not disturb it.
    if (d >= 0 && d < argc && argv)
        return atom_string(&argv[d]);
    return keep ? poundText(d) : std::string("0");
}

// Keeps a replaced text within the 32767 bytes that the text buffers can show.
std::string capped(std::string s)
{
    if (s.size() > kTextBufferSize - 1)
        s.resize(kTextBufferSize - 1);
    return s;
}

// Fills as many atoms as both sides allow and reports an error when values were left over: 5
// values for 3 atoms write 3 and return KERNEL_ERR_GENERIC.
template <typename T, typename Set>
kernel_err setArray(long ac, t_atom *av, long count, const T *vals, Set set)
{
    if (ac > 0 && av && count > 0 && vals) {
        long n = ac < count ? ac : count;
        for (long i = 0; i < n; ++i)
            set(&av[i], vals[i]);
    }
    return count > ac ? KERNEL_ERR_GENERIC : KERNEL_ERR_NONE;
}

// The mirror of setArray, with the error for atoms left over. If more values are asked for than
// there are atoms, the call succeeds and the rest of vals is not touched.
template <typename T, typename Get>
kernel_err getArray(long ac, const t_atom *av, long count, T *vals, Get get)
{
    if (ac > 0 && av && count > 0 && vals) {
        long n = ac < count ? ac : count;
        for (long i = 0; i < n; ++i)
            vals[i] = get(&av[i]);
    }
    return count < ac ? KERNEL_ERR_GENERIC : KERNEL_ERR_NONE;
}

// On failure *c is left alone, so a caller can put a default there beforehand.
template <typename T, typename Get>
kernel_err argGet(T *c, long idx, long ac, const t_atom *av, Get get)
{
    if (ac == 0 || !c || !av || idx < 0 || idx >= ac)
        return KERNEL_ERR_GENERIC;
    *c = get(&av[idx]);
    return KERNEL_ERR_NONE;
}

// Gives a its type and the value in the matching field of its word.
template <typename T, typename V>
kernel_err setWord(t_atom *a, int16_t type, T word::*field, V value)
{
    // Type and field have to belong together, since readers pick the field of the word by the type
    // alone; the setters below are where they are paired.
    if (!a)
        return KERNEL_ERR_INVALID_PTR;
    a->a_type = type;
    a->a_w.*field = value;
    return KERNEL_ERR_NONE;
}

} // namespace

extern "C" {

/* ---- Setters ---- */

kernel_err atom_setlong(t_atom *a, t_atom_long b) { return setWord(a, A_LONG, &word::w_long, b); }
kernel_err atom_setfloat(t_atom *a, double b) { return setWord(a, A_FLOAT, &word::w_float, b); }
kernel_err atom_setsym(t_atom *a, t_symbol *b) { return setWord(a, A_SYM, &word::w_sym, b); }
// Stores the bare pointer; copying the atom afterwards copies the pointer and not the object.
kernel_err atom_setobj(t_atom *a, void *b) { return setWord(a, A_OBJ, &word::w_obj, (t_object *)b); }

/* ---- Getters ---- */

t_atom_long atom_getlong(const t_atom *a)
{
    if (!a)
        return 0;
    switch (a->a_type) {
    case A_LONG:
        return a->a_w.w_long;
    case A_FLOAT:
        return truncToLong(a->a_w.w_float);
    // Reads the number a symbol starts with: "12abc" gives 12, while "abc" gives a warning and 0.
    case A_SYM: {
        const char *text = symbolText(a->a_w.w_sym);
        char *end = nullptr;
        errno = 0;
        long long v = std::strtoll(text, &end, 10);
        if (end == text) {
            kiv_warn("%s: bad number", text);
            return 0;
        }
        // A number beyond 64 bits has been held by strtoll at the nearest limit.
        return (t_atom_long)v;
    }
    default:
        return 0;
    }
}

t_atom_float atom_getfloat(const t_atom *a)
{
    if (!a)
        return 0.0;
    switch (a->a_type) {
    case A_LONG:
        return (double)a->a_w.w_long;
    case A_FLOAT:
        return a->a_w.w_float;
    case A_SYM: {
        const char *text = symbolText(a->a_w.w_sym);
        char *end = nullptr;
        // Parsed in single precision and then widened, so the symbol "0.1" gives about
        // 0.100000001490116.
        float v = std::strtof(text, &end);
        if (end == text) {
            kiv_warn("%s: bad number", text);
            return 0.0;
        }
        return (double)v;
    }
    default:
        return 0.0;
    }
}

// Numbers and other types give the empty symbol, not their text. A string object's text is
// interned, so the result outlives the object.
t_symbol *atom_getsym(const t_atom *a)
{
    if (!a)
        return emptySymbol();
    if (a->a_type == A_SYM)
        return a->a_w.w_sym;
    if (a->a_type == A_OBJ && atomisstring(a)) {
        const char *text = stringObjectText(a->a_w.w_obj);
        if (text)
            return gensym(text);
    }
    return emptySymbol();
}

void *atom_getobj(const t_atom *a)
{
    return a && a->a_type == A_OBJ ? a->a_w.w_obj : nullptr;
}

// An integer is taken as 0 to 255 already, a float as 0 to 1: the float 0.5 gives 127.5, cut to
// 127, whereas the integer 1 stays 1. Integers outside the range are clamped to its ends.
long atom_getcharfix(const t_atom *a)
{
    t_atom_long v = 0;
    if (a && a->a_type == A_LONG)
        v = a->a_w.w_long;
    else if (a && a->a_type == A_FLOAT) {
        // Clamped before the conversion: a huge value is 255, not the
        // out-of-range integer.
        double f = a->a_w.w_float * 255.0;
        v = f >= 256.0 ? 255 : truncToLong(f);
    }
    if (v > 255)
        return 255;
    if (v < 0)
        return 0;
    return (long)v;
}

// A null atom answers the same as an empty one.
long atom_gettype(const t_atom *a) { return a ? (long)a->a_type : (long)A_NOTHING; }

// Unlike atom_getlong this reads a without testing for null and parses no symbols; everything but
// the two number types is 0.
t_atom_long atom_toint(const t_atom *a)
{
    if (a->a_type == A_LONG)
        return a->a_w.w_long;
    if (a->a_type == A_FLOAT)
        return truncToLong(a->a_w.w_float);
    return 0;
}

// Same rules as atom_toint: the atom must exist and a symbol counts as 0.0.
t_atom_float atom_tofloat(const t_atom *a)
{
    if (a->a_type == A_LONG)
        return (double)a->a_w.w_long;
    if (a->a_type == A_FLOAT)
        return a->a_w.w_float;
    return 0.0;
}

/* ---- Predicates ---- */

long atomisstring(const t_atom *a)
{
    static symbol *const s_string = gensym("string");
    // The magic number is compared before the class is asked for, since atom_setobj takes any
    // pointer.
    if (!a || a->a_type != A_OBJ || !a->a_w.w_obj || a->a_w.w_obj->o_magic != OB_MAGIC)
        return 0;
    return isObjectOfClass(a, s_string) ? 1 : 0;
}

long atomisatomarray(const t_atom *a)
{
    static symbol *const s_atomarray = gensym("atomarray");
    return isObjectOfClass(a, s_atomarray) ? 1 : 0;
}

long atomisdictionary(const t_atom *a)
{
    static symbol *const s_dictionary = gensym("dictionary");
    return isObjectOfClass(a, s_dictionary) ? 1 : 0;
}

/* ---- Argument helpers ---- */

kernel_err atom_arg_getlong(t_atom_long *c, long idx, long ac, const t_atom *av)
{
    // The type of the atom is not an error: atom_getlong's conversion applies, so a symbol without
    // a number sets 0 and still returns KERNEL_ERR_NONE.
    return argGet(c, idx, ac, av, atom_getlong);
}

kernel_err atom_arg_getfloat(float *c, long idx, long ac, const t_atom *av)
{
    // Goes through double and is then narrowed, so digits beyond single precision are lost.
    return argGet(c, idx, ac, av, [](const t_atom *a) { return (float)atom_getfloat(a); });
}

kernel_err atom_arg_getdouble(double *c, long idx, long ac, const t_atom *av)
{
    return argGet(c, idx, ac, av, atom_getfloat);
}

kernel_err atom_arg_getsym(t_symbol **c, long idx, long ac, const t_atom *av)
{
    return argGet(c, idx, ac, av, atom_getsym);
}

/* ---- Allocation helpers ---- */

kernel_err atom_alloc(long *ac, t_atom **av, char *alloc)
{
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    // A count and an array that are both set mean the caller brought storage, which is used with
    // its count unchanged. *alloc tells the caller whether there is a new block to free with
    // sysmem_freeptr.
    if (*ac && *av) {
        if (alloc)
            *alloc = 0;
        return KERNEL_ERR_NONE;
    }
    *ac = 0;
    *av = (t_atom *)sysmem_newptr(sizeof(t_atom));
    // After a failed allocation the count is 0 and the array null, while *alloc still has the
    // caller's value.
    if (!*av)
        return KERNEL_ERR_OUT_OF_MEM;
    if (alloc)
        *alloc = 1;
    *ac = 1;
    return KERNEL_ERR_NONE;
}

kernel_err atom_alloc_array(long minsize, long *ac, t_atom **av, char *alloc)
{
    if (!ac || !av || minsize < 0)
        return KERNEL_ERR_INVALID_PTR;
    // Storage brought by the caller is never enlarged, since it may be a local array. If it has 8
    // atoms and 3 are asked for, *ac becomes 3; with room for only 2 the call fails and *ac stays
    // 2.
    if (*ac && *av) {
        if (alloc)
            *alloc = 0;
        if (*ac < minsize)
            return KERNEL_ERR_GENERIC;
        *ac = minsize;
        return KERNEL_ERR_NONE;
    }
    *ac = 0;
    *av = (t_atom *)sysmem_newptr(sizeof(t_atom) * (size_t)(minsize > 0 ? minsize : 1));
    // A request for 0 atoms still allocates one, so null here means that memory ran out.
    if (!*av)
        return KERNEL_ERR_OUT_OF_MEM;
    if (alloc)
        *alloc = 1;
    *ac = minsize;
    return KERNEL_ERR_NONE;
}

kernel_err copyatoms(long n, const t_atom *src, long *ac, t_atom **av)
{
    if (!ac || !av || n < 0 || (n > 0 && !src))
        return KERNEL_ERR_GENERIC;
    if (*ac && *av) {
        // The caller's array limits the copy without an error: with room for 4 and 6 atoms given,
        // 4 are copied and *ac is 4, so callers must look at the count.
        long count = *ac < n ? *ac : n;
        if (count > 0)
            std::memmove(*av, src, sizeof(t_atom) * (size_t)count);
        *ac = count;
        return KERNEL_ERR_NONE;
    }
    *av = (t_atom *)sysmem_newptr(sizeof(t_atom) * (size_t)(n > 0 ? n : 1));
    if (!*av) {
        *ac = 0;
        return KERNEL_ERR_GENERIC;
    }
    // Skips the copy for no atoms, where src is allowed to be null.
    if (n > 0)
        std::memcpy(*av, src, sizeof(t_atom) * (size_t)n);
    *ac = n;
    return KERNEL_ERR_NONE;
}

// With a local array of 16, a need of 10 returns the local array and a need of 40 a new block,
// which may be null if memory runs out. The block's atoms are not filled from the local array.
t_atom *atom_dynamic_start(const t_atom *local_array, long local_count, long needed)
{
    if (needed > 0 && needed > local_count)
        return (t_atom *)sysmem_newptr(sizeof(t_atom) * (size_t)needed);
    return const_cast<t_atom *>(local_array);
}

// Frees only what atom_dynamic_start allocated, which it tells by comparing pointers, so both
// calls must be given the same local array.
void atom_dynamic_end(const t_atom *local_array, t_atom *array)
{
    if (array && array != local_array)
        sysmem_freeptr(array);
}

/* ---- Typed array conversions ---- */

kernel_err atom_setatom_array(long ac, t_atom *av, long count, const t_atom *vals)
{
    // The atoms are copied as they are; an object inside is shared with the source.
    return setArray(ac, av, count, vals, [](t_atom *a, const t_atom &v) { *a = v; });
}

kernel_err atom_setlong_array(long ac, t_atom *av, long count, const t_atom_long *vals)
{
    return setArray(ac, av, count, vals, [](t_atom *a, t_atom_long v) { atom_setlong(a, v); });
}

kernel_err atom_setplatformlong_array(long ac, t_atom *av, long count, const long *vals)
{
    return setArray(ac, av, count, vals, [](t_atom *a, long v) { atom_setlong(a, v); });
}

kernel_err atom_setchar_array(long ac, t_atom *av, long count, const unsigned char *vals)
{
    // The values are unsigned, so the atoms lie between 0 and 255.
    return setArray(ac, av, count, vals, [](t_atom *a, unsigned char v) { atom_setlong(a, v); });
}

kernel_err atom_setdouble_array(long ac, t_atom *av, long count, const double *vals)
{
    return setArray(ac, av, count, vals, [](t_atom *a, double v) { atom_setfloat(a, v); });
}

kernel_err atom_setfloat_array(long ac, t_atom *av, long count, const float *vals)
{
    return setArray(ac, av, count, vals, [](t_atom *a, float v) { atom_setfloat(a, v); });
}

kernel_err atom_setsym_array(long ac, t_atom *av, long count, t_symbol *const *vals)
{
    return setArray(ac, av, count, vals, [](t_atom *a, t_symbol *v) { atom_setsym(a, v); });
}

kernel_err atom_setobj_array(long ac, t_atom *av, long count, void *const *vals)
{
    return setArray(ac, av, count, vals, [](t_atom *a, void *v) { atom_setobj(a, v); });
}

kernel_err atom_getatom_array(long ac, const t_atom *av, long count, t_atom *vals)
{
    return getArray(ac, av, count, vals, [](const t_atom *a) { return *a; });
}

kernel_err atom_getlong_array(long ac, const t_atom *av, long count, t_atom_long *vals)
{
    // Each atom is converted on its own by atom_getlong, so a symbol without a number warns and
    // gives 0 while the rest carries on.
    return getArray(ac, av, count, vals, atom_getlong);
}

kernel_err atom_getplatformlong_array(long ac, const t_atom *av, long count, long *vals)
{
    return getArray(ac, av, count, vals, [](const t_atom *a) { return (long)atom_getlong(a); });
}

kernel_err atom_getchar_array(long ac, const t_atom *av, long count, unsigned char *vals)
{
    // Keeps the low byte, so values wrap: 256 gives 0, 300 gives 44 and -1 gives 255.
    // atom_getcharfix clamps instead.
    return getArray(ac, av, count, vals, [](const t_atom *a) { return (unsigned char)(atom_getlong(a) & 0xFF); });
}

kernel_err atom_getdouble_array(long ac, const t_atom *av, long count, double *vals)
{
    return getArray(ac, av, count, vals, atom_getfloat);
}

kernel_err atom_getfloat_array(long ac, const t_atom *av, long count, float *vals)
{
    return getArray(ac, av, count, vals, [](const t_atom *a) { return (float)atom_getfloat(a); });
}

kernel_err atom_getsym_array(long ac, const t_atom *av, long count, t_symbol **vals)
{
    return getArray(ac, av, count, vals, atom_getsym);
}

kernel_err atom_getobj_array(long ac, const t_atom *av, long count, void **vals)
{
    // Atoms that hold no object give null entries.
    return getArray(ac, av, count, vals, atom_getobj);
}

/* ---- Comparison ---- */

long atom_equal(const t_atom *a, const t_atom *b)
{
    if (!a || !b)
        return 0;
    // Compares an integer with a float, allowing a fraction just above it: 3 equals 3.0005 but not
    // 2.9995, which truncates to 2. The upper bound is exclusive because 2^63 itself does not fit
    // the integer.
    auto longFloat = [](t_atom_long l, double f) {
        // NaN and values beyond the 64-bit range equal no integer.
        if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0))
            return 0L;
        double m = std::fabs(f);
        return (truncToLong(f) == l && m - std::floor(m) < 0.001) ? 1L : 0L;
    };
    // Symbols are interned, so the same text means the same pointer.
    if (a->a_type == A_SYM && b->a_type == A_SYM)
        return a->a_w.w_sym == b->a_w.w_sym;
    if (a->a_type == A_LONG && b->a_type == A_LONG)
        return a->a_w.w_long == b->a_w.w_long;
    // Compared exactly, without the tolerance above, and NaN does not equal itself.
    if (a->a_type == A_FLOAT && b->a_type == A_FLOAT)
        return a->a_w.w_float == b->a_w.w_float;
    if (a->a_type == A_LONG && b->a_type == A_FLOAT)
        return longFloat(a->a_w.w_long, b->a_w.w_float);
    if (a->a_type == A_FLOAT && b->a_type == A_LONG)
        return longFloat(b->a_w.w_long, a->a_w.w_float);
    // Other pairings are unequal, including two atoms that hold the same object.
    return 0;
}

/* ---- Texts of atoms ---- */

const char *atom_string(const t_atom *a)
{
    char *buf = threadBuffer(0);
    if (!buf)
        return "";
    if (!a) {
        std::snprintf(buf, kTextBufferSize, "(end)");
        return buf;
    }
    switch (a->a_type) {
    case A_NOTHING: std::snprintf(buf, kTextBufferSize, "(end)"); break;
    case A_LONG: std::snprintf(buf, kTextBufferSize, "%ld", (long)a->a_w.w_long); break;
    // Two decimals, for display: 1.239 shows as "1.24". This rounding also reaches the texts that
    // atom_replacearg builds.
    case A_FLOAT: std::snprintf(buf, kTextBufferSize, "%.2f", a->a_w.w_float); break;
    case A_SYM: std::snprintf(buf, kTextBufferSize, "%s", symbolText(a->a_w.w_sym)); break;
    case A_OBJ:
        std::snprintf(buf, kTextBufferSize, "%s",
                      a->a_w.w_obj ? symbolText(object_classname(a->a_w.w_obj)) : "NULL");
        break;
    case A_SEMI: std::snprintf(buf, kTextBufferSize, ";"); break;
    case A_COMMA: std::snprintf(buf, kTextBufferSize, ","); break;
    case A_DOLLAR: std::snprintf(buf, kTextBufferSize, "$%ld", (long)a->a_w.w_long); break;
    case A_DOLLSYM: std::snprintf(buf, kTextBufferSize, "$%s", symbolText(a->a_w.w_sym)); break;
    default: std::snprintf(buf, kTextBufferSize, "?"); break;
    }
    return buf;
}

const char *attostr(long type, const word *value)
{
    char *buf = threadBuffer(1);
    if (!buf)
        return "";
    // A missing value is treated as a zeroed word, so a number prints as 0 and a symbol as an
    // empty text.
    word v{};
    if (value)
        v = *value;
    // Only the low byte selects the format; higher bits of type are ignored.
    switch (type & 0xFF) {
    case A_NOTHING: std::snprintf(buf, kTextBufferSize, "(end)"); break;
    case A_LONG: std::snprintf(buf, kTextBufferSize, "%lld", (long long)v.w_long); break;
    case A_FLOAT: std::snprintf(buf, kTextBufferSize, "%.2f", v.w_float); break;
    case A_SYM: std::snprintf(buf, kTextBufferSize, "%s", symbolText(v.w_sym)); break;
    case A_OBJ: std::snprintf(buf, kTextBufferSize, "%s", symbolText(object_classname(v.w_obj))); break;
    case A_SEMI: std::snprintf(buf, kTextBufferSize, ";"); break;
    case A_COMMA: std::snprintf(buf, kTextBufferSize, ","); break;
    case A_DOLLAR: std::snprintf(buf, kTextBufferSize, "$%lld", (long long)v.w_long); break;
    case A_DOLLSYM: std::snprintf(buf, kTextBufferSize, "$%s", symbolText(v.w_sym)); break;
    default: std::snprintf(buf, kTextBufferSize, "?"); break;
    }
    return buf;
}

void appendatom(const t_atom *a, char *buf, long bufsize)
{
    if (!a)
        return;
    appendBounded(buf, bufsize, appendText(a));
}

long atoms_totext(char *buf, short ac, const t_atom *av, long bufsize)
{
    if (buf && bufsize > 0)
        buf[0] = 0;
    // Counts the full length even when the buffer is too small or null, so a caller can learn the
    // size needed. For 1 and 2 the text is "1 2 ", the result 4, and a large enough buffer ends up
    // with "1 2".
    size_t total = 0;
    for (short i = 0; av && i < ac; ++i) {
        std::string piece = appendText(&av[i]);
        total += piece.size();
        appendBounded(buf, bufsize, piece);
    }
    // The final blank goes only when the whole text fitted.
    if (buf && total > 0 && (long)total < bufsize)
        buf[total - 1] = 0;
    return (long)total;
}

void atomprint(const t_atom *a, char *buf, long bufsize)
{
    if (!a || !buf || bufsize <= 0)
        return;
    // Types without a case leave the buffer as it was, so a caller should set it beforehand.
    switch (a->a_type) {
    case A_NOTHING: std::snprintf(buf, (size_t)bufsize, "None"); break;
    case A_LONG: std::snprintf(buf, (size_t)bufsize, "%lld", (long long)a->a_w.w_long); break;
    case A_FLOAT: std::snprintf(buf, (size_t)bufsize, "%f", a->a_w.w_float); break;
    case A_SYM: std::snprintf(buf, (size_t)bufsize, "%s", symbolText(a->a_w.w_sym)); break;
    default: break;
    }
}

kernel_err text_toatoms(const char *text, short *ac, t_atom *av, long maxac)
{
    if (!ac)
        return KERNEL_ERR_INVALID_PTR;
    *ac = 0;
    if (!text)
        return KERNEL_ERR_NONE;
    // The count is a short, so a larger limit could make it overflow.
    if (maxac > SHRT_MAX)
        maxac = SHRT_MAX;
    // A buffer of its own rather than the thread's, so texts from atom_string survive this call.
    std::unique_ptr<char[]> token(new (std::nothrow) char[kTextBufferSize]);
    if (!token)
        return KERNEL_ERR_OUT_OF_MEM;
    // The cast only satisfies readatom's parameter; p and pos keep the place in the text between
    // the calls.
    char *p = const_cast<char *>(text);
    t_atom_long pos = 0, end = (t_atom_long)std::strlen(text);
    t_atom a;
    while (readatom(token.get(), &p, &pos, end, &a)) {
        // The text has an atom more than fits. The ones already stored stay valid and counted, so
        // the caller gets the beginning along with the error.
        if (!av || *ac >= maxac)
            return KERNEL_ERR_GENERIC;
        av[(*ac)++] = a;
    }
    return KERNEL_ERR_NONE;
}

kernel_err textToAtoms(const char *text, short *ac, t_atom *av, long maxac)
{
    return text_toatoms(text, ac, av, maxac);
}

/* ---- Placeholders ---- */

long atom_replacearg(t_atom *a, long argc, const t_atom *argv, char marker, long keep, long keepstring)
{
    if (!a)
        return 0;
    // Without an argument list each placeholder is treated as missing.
    if (!argv)
        argc = 0;
    const char *text = nullptr;
    t_object *stringSource = nullptr;
    // Symbols and string objects share one path; stringSource remembers the object so that the
    // result becomes a string again and the old one can be released.
    if (a->a_type == A_SYM) {
        text = symbolText(a->a_w.w_sym);
    } else if (atomisstring(a)) {
        text = stringObjectText(a->a_w.w_obj);
        if (text)
            stringSource = a->a_w.w_obj;
    }

    if (text) {
        // A placeholder is the marker and one digit at the very start; a marker further on is not
        // replaced.
        if (text[0] != marker || !(text[1] >= '0' && text[1] <= '9'))
            return 0;
        // The digit indexes argv directly, so "#0" is its first atom.
        long d = text[1] - '0';
        // A placeholder standing alone takes the argument with its type, so "#1" can become a
        // number or an object. The atom is copied, not what it points to.
        if (text[2] == 0) {
            if (d < argc)
                *a = argv[d];
            else if (keep)
                atom_setsym(a, gensym(poundText(d).c_str()));
            else
                atom_setlong(a, 0);
        } else {
            // With 440 as argument 1, "#1-foo" becomes "440-foo". Only one digit counts: "#12" is
            // argument 1 followed by "2".
            std::string out = capped(argumentText(d, argc, argv, keep) + (text + 2));
            if (stringSource) {
                t_object *s = string_new(out.c_str());
                // On failure the atom still holds its old string and 0 says that nothing changed.
                if (!s)
                    return 0;
                atom_setobj(a, s);
            } else {
                atom_setsym(a, gensym(out.c_str()));
            }
        }
        // Has to come last: text points into this object and was needed to build the result. With
        // keepstring set the old object stays alive, for callers that hold it elsewhere.
        if (stringSource && !keepstring)
            object_free(stringSource);
        return 1;
    }

    // The two dollar types are placeholders by their type alone, so they matter only for that
    // marker.
    if (marker != '$')
        return 0;
    if (a->a_type == A_DOLLAR) {
        t_atom_long n = a->a_w.w_long;
        // The index is a whole number here, so unlike in texts it may exceed 9. If kept, a missing
        // one turns into a symbol with "#", so "$3" becomes "#3".
        if (n >= 0 && n < argc)
            *a = argv[n];
        else if (keep)
            atom_setsym(a, gensym(poundText((long)n).c_str()));
        else
            atom_setlong(a, 0);
        return 1;
    }
    if (a->a_type == A_DOLLSYM) {
        const char *name = symbolText(a->a_w.w_sym);
        // The name starts with the argument's digit: "1-foo" takes argument 1 and keeps "-foo". An
        // empty name gives -1, which matches no argument.
        long d = name[0] ? name[0] - '0' : -1;
        std::string out = capped(argumentText(d, argc, argv, keep) + (name[0] ? name + 1 : ""));
        atom_setsym(a, gensym(out.c_str()));
        return 1;
    }
    return 0;
}

// Replaces placeholders in argv, in place, by the arguments of the patcher that x belongs to.
// Fails before touching argv when x has no patcher.
kernel_err object_replaceargs(t_object *x, long argc, t_atom *argv, char marker, long keep)
{
    static symbol *const s_patcherKey = gensym("#P");
    static symbol *const s_arguments = gensym("arguments");
    t_object *patcher = nullptr;
    if (!x || object_obex_lookup(x, s_patcherKey, &patcher) != KERNEL_ERR_NONE || !patcher)
        return KERNEL_ERR_GENERIC;
    // Zero and null ask the attribute call to provide the array, which is why it is freed below.
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(patcher, s_arguments, &ac, &av);
    for (long i = 0; argv && i < argc; ++i)
        atom_replacearg(&argv[i], ac, av, marker, keep, 0);
    // Freed after the loop because the replacements read from it; this releases the array alone,
    // not the objects whose pointers were copied into argv.
    if (av)
        sysmem_freeptr(av);
    return KERNEL_ERR_NONE;
}

} // extern "C"
