// JSON reader: a table-driven state machine over single bytes with a stack of
// open containers. Objects become dictionaries, arrays atomarrays, strings
// string objects (or the special atoms that message text uses), numbers long
// or float atoms, true/false/null the longs 1 and 0 and an empty atom.
#include "kiv/json.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/kernel/dictionary_internal.h"
#include "core/kernel/symbol_internal.h"
#include "core/files/jsonreader_internal.h"
#include "core/kernel/atomarray_internal.h"
#include "core/kernel/kivstring_internal.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

// A function of any signature as a method-table entry.
template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Character classes.
enum : int8_t {
    C_SPACE, C_BREAK, C_LBRACE, C_RBRACE, C_LBRACKET, C_RBRACKET, C_COLON, C_COMMA, C_QUOTE, C_BACKSLASH,
    C_SLASH, C_PLUS, C_MINUS, C_DOT, C_ZERO, C_DIGIT, C_a, C_b, C_c, C_d, C_e, C_f, C_l, C_n, C_r, C_s, C_t,
    C_u, C_HEXUPPER, C_E, C_OTHER,
    C_IGNORED, // control bytes: kept inside strings, refused elsewhere
    kClasses
};

// Actions (negative table entries).
enum : int8_t {
    ACT_CLOSEEMPTY = -9, ACT_OPENOBJ = -8, ACT_CLOSEOBJ = -7, ACT_OPENARR = -6, ACT_CLOSEARR = -5,
    ACT_ENDSTR = -4, ACT_COMMA = -3, ACT_COLON = -2, ACT_FAIL = -1
};

constexpr int kStates = 30;
constexpr int S_STRING = 3, S_VALUE = 9;
// Failures that no state names: a byte 0 within the text's length, and a
// key longer than a symbol can hold (cut, it would merge with another).
constexpr int S_NULBYTE = -10, S_KEYTOOLONG = -11;

struct Tables {
    int8_t cls[256];
    int8_t next[kStates][kClasses];
};

constexpr Tables makeTables()
{
    Tables t{};
    auto cls = [&t](unsigned char c) -> int8_t & { return t.cls[c]; };
    for (int i = 0; i < 256; i++)
        t.cls[i] = C_OTHER;
    for (int i = 1; i < 0x20; i++)
        t.cls[i] = C_IGNORED;
    cls(' ') = C_SPACE;
    cls('\t') = cls('\n') = cls('\r') = C_BREAK;
    cls('{') = C_LBRACE; cls('}') = C_RBRACE; cls('[') = C_LBRACKET; cls(']') = C_RBRACKET;
    cls(':') = C_COLON; cls(',') = C_COMMA; cls('"') = C_QUOTE; cls('\\') = C_BACKSLASH;
    cls('/') = C_SLASH; cls('+') = C_PLUS; cls('-') = C_MINUS; cls('.') = C_DOT;
    cls('0') = C_ZERO;
    for (int c = '1'; c <= '9'; c++)
        t.cls[c] = C_DIGIT;
    cls('a') = C_a; cls('b') = C_b; cls('c') = C_c; cls('d') = C_d; cls('e') = C_e;
    cls('f') = C_f; cls('l') = C_l; cls('n') = C_n; cls('r') = C_r; cls('s') = C_s;
    cls('t') = C_t; cls('u') = C_u;
    cls('A') = cls('B') = cls('C') = cls('D') = cls('F') = C_HEXUPPER;
    cls('E') = C_E;

    for (auto &row : t.next)
        for (auto &e : row)
            e = ACT_FAIL;
    auto ws = [&](int s, int to) { t.next[s][C_SPACE] = t.next[s][C_BREAK] = int8_t(to); };
    // Where a value may start: any JSON value, also at the top level.
    auto valueStart = [&](int s) {
        t.next[s][C_LBRACE] = ACT_OPENOBJ;
        t.next[s][C_LBRACKET] = ACT_OPENARR;
        t.next[s][C_QUOTE] = 3;
        t.next[s][C_MINUS] = 20;
        t.next[s][C_ZERO] = 21;
        t.next[s][C_DIGIT] = 22;
        t.next[s][C_f] = 13;
        t.next[s][C_n] = 17;
        t.next[s][C_t] = 10;
    };
    auto numberEnd = [&](int s) {
        ws(s, 9);
        t.next[s][C_RBRACE] = ACT_CLOSEOBJ;
        t.next[s][C_RBRACKET] = ACT_CLOSEARR;
        t.next[s][C_COMMA] = ACT_COMMA;
    };
    auto hex = [&](int s, int to) {
        for (int c : {C_ZERO, C_DIGIT, C_a, C_b, C_c, C_d, C_e, C_f, C_HEXUPPER, C_E})
            t.next[s][c] = int8_t(to);
    };

    ws(0, 0);
    valueStart(0);
    ws(1, 1);
    t.next[1][C_RBRACE] = ACT_CLOSEEMPTY;
    t.next[1][C_QUOTE] = 3;
    ws(2, 2);
    valueStart(2);
    t.next[2][C_RBRACKET] = ACT_CLOSEARR;
    for (int c = 0; c < kClasses; c++)
        t.next[3][c] = 3;
    t.next[3][C_BREAK] = ACT_FAIL;
    t.next[3][C_QUOTE] = ACT_ENDSTR;
    t.next[3][C_BACKSLASH] = 4;
    for (int c : {C_QUOTE, C_BACKSLASH, C_SLASH, C_b, C_f, C_n, C_r, C_t})
        t.next[4][c] = 3;
    t.next[4][C_u] = 5;
    hex(5, 6);
    hex(6, 7);
    hex(7, 8);
    hex(8, 3);
    ws(9, 9);
    t.next[9][C_RBRACE] = ACT_CLOSEOBJ;
    t.next[9][C_RBRACKET] = ACT_CLOSEARR;
    t.next[9][C_COMMA] = ACT_COMMA;
    t.next[10][C_r] = 11; t.next[11][C_u] = 12; t.next[12][C_e] = 9;
    t.next[13][C_a] = 14; t.next[14][C_l] = 15; t.next[15][C_s] = 16; t.next[16][C_e] = 9;
    t.next[17][C_u] = 18; t.next[18][C_l] = 19; t.next[19][C_l] = 9;
    t.next[20][C_ZERO] = 21;
    t.next[20][C_DIGIT] = 22;
    numberEnd(21);
    // A number may end at its point ("1.", "-0."): files written with an
    // infinity as "0." hold such numbers.
    t.next[21][C_DOT] = 23;
    t.next[21][C_e] = t.next[21][C_E] = 24;
    numberEnd(22);
    t.next[22][C_DOT] = 23;
    t.next[22][C_ZERO] = t.next[22][C_DIGIT] = 22;
    t.next[22][C_e] = t.next[22][C_E] = 24;
    numberEnd(23);
    t.next[23][C_ZERO] = t.next[23][C_DIGIT] = 23;
    t.next[23][C_e] = t.next[23][C_E] = 24;
    t.next[24][C_PLUS] = t.next[24][C_MINUS] = 25;
    t.next[24][C_ZERO] = t.next[24][C_DIGIT] = 26;
    t.next[25][C_ZERO] = t.next[25][C_DIGIT] = 26;
    numberEnd(26);
    t.next[26][C_ZERO] = t.next[26][C_DIGIT] = 26;
    ws(27, 27);
    t.next[27][C_COLON] = ACT_COLON;
    ws(28, 28);
    valueStart(28);
    ws(29, 29);
    t.next[29][C_QUOTE] = 3;
    return t;
}

constexpr Tables kTables = makeTables();

// Number states in which the text read so far is a whole number.
inline bool isCompleteNumber(int s) { return s == 21 || s == 22 || s == 23 || s == 26; }

const char *const kModeNames[] = {"unknown", "done", "dictionary", "key", "string",
                                  "dictvalue", "value", "number", "string", "array"};

t_class *s_readerClass = nullptr;
t_class *s_entryClass = nullptr;
std::once_flag s_classOnce;

// A byte 0xA0 is a break unless it continues a UTF-8 sequence.
int classOfA0(const unsigned char *p, t_atom_long pos)
{
    auto at = [&](t_atom_long i) -> unsigned { return i >= 0 ? p[i] : 0u; };
    unsigned b1 = at(pos - 1), b2 = at(pos - 2), b3 = at(pos - 3);
    bool lead = (b1 & 0xE0) == 0xC0 || (b1 & 0xF0) == 0xE0 || (b1 & 0xF8) == 0xF0;
    bool cont1 = (b1 & 0xC0) == 0x80;
    bool cont2 = (b2 & 0xC0) == 0x80;
    if (lead)
        return C_OTHER;
    if (cont1 && ((b2 & 0xF0) == 0xE0 || (b2 & 0xF8) == 0xF0))
        return C_OTHER;
    if (cont1 && cont2 && (b3 & 0xF8) == 0xF0)
        return C_OTHER;
    return C_BREAK;
}

t_jsonreader_stack_entry *topEntry(t_jsonreader *x)
{
    if (!x->stack || linklist_getsize(x->stack) == 0)
        return nullptr;
    return static_cast<t_jsonreader_stack_entry *>(linklist_getindex(x->stack, 0));
}

void freeObjectsIn(t_atom *atoms, t_atom_long count)
{
    for (t_atom_long i = 0; i < count; i++)
        if (atoms[i].a_type == A_OBJ && atoms[i].a_w.w_obj)
            object_free(atoms[i].a_w.w_obj);
}

// The key an entry's first atom names: a string object becomes the symbol of
// its text (and is freed).
symbol *takeKey(t_jsonreader_stack_entry *e)
{
    if (e->count < 1)
        return nullptr;
    t_atom &a = e->atoms[0];
    if (a.a_type == A_SYM)
        return a.a_w.w_sym;
    if (a.a_type == A_OBJ && a.a_w.w_obj) {
        const char *s = string_getptr(a.a_w.w_obj);
        symbol *k = gensym(s ? s : "");
        object_free(a.a_w.w_obj);
        a.a_type = A_SYM;
        a.a_w.w_sym = k;
        return k;
    }
    return nullptr;
}

// Number text to an atom, independent of the process locale. Integers that
// do not fit 64 bits become floats; floats beyond a double's range become
// an infinity or zero, as strtod gives them.
t_atom numberAtom(const char *tok, t_atom_long len, bool integral)
{
    t_atom a;
    if (integral) {
        long long v = 0;
        auto r = std::from_chars(tok, tok + len, v);
        if (r.ec == std::errc()) {
            a.a_type = A_LONG;
            a.a_w.w_long = v;
            return a;
        }
    }
    double d = 0;
    auto r = std::from_chars(tok, tok + len, d);
    if (r.ec != std::errc()) {
        static locale_t cloc = newlocale(LC_ALL_MASK, "C", nullptr);
        d = strtod_l(tok, nullptr, cloc);
    }
    a.a_type = A_FLOAT;
    a.a_w.w_float = d;
    return a;
}

t_atom_long pushEntry(t_jsonreader *x, long mode);
t_atom_long popEntry(t_jsonreader *x, long mode);

constexpr bool isNumberStateC(int s) { return s >= 20 && s <= 26; }

// Per-state facts the loop asks for every byte.
struct StateFacts {
    bool number[kStates];   // a number is being read
    bool spaceStays[kStates]; // space and break keep the state
};

constexpr StateFacts makeStateFacts()
{
    StateFacts f{};
    for (int s = 0; s < kStates; s++) {
        f.number[s] = isNumberStateC(s);
        f.spaceStays[s] = kTables.next[s][C_SPACE] == s && kTables.next[s][C_BREAK] == s;
    }
    return f;
}

constexpr StateFacts kFacts = makeStateFacts();

// Bytes that a string holds as they are, read in runs: not a quote, a
// backslash, a control byte, a byte 0 or 0xA0 (whose class depends on the
// bytes before it).
constexpr std::array<bool, 256> makeStringPlain()
{
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; c++)
        t[size_t(c)] = kTables.cls[c] != C_QUOTE && kTables.cls[c] != C_BACKSLASH && kTables.cls[c] != C_BREAK &&
                       kTables.cls[c] != C_IGNORED && c != 0 && c != 0xA0;
    return t;
}

constexpr std::array<bool, 256> kStringPlain = makeStringPlain();

// Spaces and line breaks between tokens: 1 space or tab, 2 line feed or
// carriage return (0xA0 is left to the byte-by-byte path).
constexpr std::array<uint8_t, 256> makeSpace()
{
    std::array<uint8_t, 256> t{};
    t[' '] = t['\t'] = 1;
    t['\n'] = t['\r'] = 2;
    return t;
}

constexpr std::array<uint8_t, 256> kSpace = makeSpace();

inline bool isDigit(unsigned char c) { return unsigned(c) - unsigned('0') < 10u; }

// Powers of ten a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Number text as the state machine let it through (-?digits[.[digits]][e[+-]digits])
// to an atom. Short integers and floats whose digits and power of ten are
// both exact in a double are converted here: one correctly rounded
// operation, so bit for bit what a full conversion gives. The rest go the
// general way.
t_atom fastNumberAtom(const char *tok, t_atom_long len, bool integral)
{
    const char *s = tok, *end = tok + len;
    bool neg = *s == '-';
    if (neg)
        s++;
    if (integral) {
        if (end - s <= 18) {
            long long v = 0;
            for (; s < end; s++)
                v = v * 10 + (*s - '0');
            t_atom a;
            a.a_type = A_LONG;
            a.a_w.w_long = neg ? -v : v;
            return a;
        }
        return numberAtom(tok, len, true);
    }
    uint64_t m = 0;
    int digits = 0, exp10 = 0;
    for (; s < end && isDigit(*s); s++, digits++)
        m = m * 10 + uint64_t(*s - '0');
    if (s < end && *s == '.')
        for (s++; s < end && isDigit(*s); s++, digits++, exp10--)
            m = m * 10 + uint64_t(*s - '0');
    if (s < end) { // the exponent
        s++;
        bool eneg = *s == '-';
        if (*s == '-' || *s == '+')
            s++;
        if (end - s > 4)
            return numberAtom(tok, len, false);
        int e = 0;
        for (; s < end; s++)
            e = e * 10 + (*s - '0');
        exp10 += eneg ? -e : e;
    }
    if (digits > 19 || m > (uint64_t(1) << 53) || exp10 < -22 || exp10 > 22)
        return numberAtom(tok, len, false);
    double d = double(m);
    d = exp10 < 0 ? d / kExactPow10[-exp10] : d * kExactPow10[exp10];
    t_atom a;
    a.a_type = A_FLOAT;
    a.a_w.w_float = neg ? -d : d;
    return a;
}

// The end of the number at pos (-?(0|[1-9][0-9]*)(.[0-9]*)?([eE][+-]?[0-9]+)?),
// or -1 when the text there is not one; integral tells whether it has
// neither fraction nor exponent.
t_atom_long scanNumber(const unsigned char *p, t_atom_long pos, t_atom_long len, bool *integral)
{
    t_atom_long i = pos;
    if (i < len && p[i] == '-')
        i++;
    if (i >= len || !isDigit(p[i]))
        return -1;
    if (p[i++] != '0')
        while (i < len && isDigit(p[i]))
            i++;
    *integral = true;
    if (i < len && p[i] == '.') {
        for (i++; i < len && isDigit(p[i]);)
            i++;
        *integral = false;
    }
    if (i < len && (p[i] == 'e' || p[i] == 'E')) {
        if (++i < len && (p[i] == '+' || p[i] == '-'))
            i++;
        if (i >= len || !isDigit(p[i]))
            return -1;
        while (i < len && isDigit(p[i]))
            i++;
        *integral = false;
    }
    return i;
}

// A stack of plain records for the parse: grows by doubling, shrinks by
// forgetting, reports a failed allocation instead of throwing.
template <typename T>
class PodStack {
public:
    PodStack() = default;
    PodStack(const PodStack &) = delete;
    PodStack &operator=(const PodStack &) = delete;
    ~PodStack() { std::free(v); }

    bool reserve(size_t extra) { return n + extra <= cap || grow(n + extra); }
    bool push_back(const T &t)
    {
        if (__builtin_expect(n == cap, 0) && !grow(n + 1))
            return false;
        v[n++] = t;
        return true;
    }
    void pop_back() { n--; }
    void resize(size_t m) { n = m; } // only ever shrinks
    void clear() { n = 0; }
    bool empty() const { return n == 0; }
    size_t size() const { return n; }
    T *data() { return v; }
    T &back() { return v[n - 1]; }
    const T &back() const { return v[n - 1]; }
    T &operator[](size_t i) { return v[i]; }

private:
    __attribute__((noinline)) bool grow(size_t need)
    {
        size_t c = cap ? cap * 2 : 64;
        while (c < need)
            c *= 2;
        T *m = static_cast<T *>(std::realloc(v, c * sizeof(T)));
        if (!m)
            return false;
        v = m;
        cap = c;
        return true;
    }
    T *v = nullptr;
    size_t n = 0, cap = 0;
};

// The symbols of the keys read so far, by a hash of their text: a document
// repeats a few keys many times, and a symbol, once made, is the same for
// the same text for good (so the cache may outlive a parse). The words of a
// key's text that the hash reads (its first and last bytes) hold all of a
// key of up to 16 bytes: comparing them compares the texts.
struct KeyCache {
    struct Slot {
        symbol *sym;
        size_t length;
        uint64_t a, b;
    };
    Slot keys[256];
    // The key that followed a key (or began an object at a depth) last
    // time, with its words: the objects of a document mostly repeat their
    // keys in the same order, so the next key is mostly that one, known by
    // its words and its closing quote without a search.
    struct NextKey {
        const void *after;
        symbol *sym;
        size_t length; // up to 16
        uint64_t a, b;
    };
    NextKey next[64];
};

// Made on a thread's first parse (a few kilobytes: not in the static TLS
// block, which every thread's stack gives room to), freed when it ends.
thread_local std::unique_ptr<KeyCache> t_keyCache;

KeyCache *keyCacheOfThread()
{
    if (!t_keyCache)
        t_keyCache.reset(new (std::nothrow) KeyCache());
    return t_keyCache.get();
}

void keyWords(const char *s, size_t n, uint64_t *wa, uint64_t *wb)
{
    uint64_t a = 0, b = 0;
    if (n >= 8) {
        memcpy(&a, s, 8);
        memcpy(&b, s + n - 8, 8);
    } else if (n >= 4) {
        uint32_t a4, b4;
        memcpy(&a4, s, 4);
        memcpy(&b4, s + n - 4, 4);
        a = a4;
        b = b4;
    } else if (n > 0) {
        a = uint64_t(uint8_t(s[0])) | uint64_t(uint8_t(s[n / 2])) << 8 | uint64_t(uint8_t(s[n - 1])) << 16;
    }
    *wa = a;
    *wb = b;
}

// An open container of the parse: its mode and where its atoms start in
// the parse's one atom stack (they run to the next frame's start, or to
// the end for the top frame). Only the top frame is ever appended to, so
// handing a frame's atoms to the one below is just removing the frame.
struct Frame {
    long mode;
    size_t start;
};

// One parse over the bytes, with its stack of frames and atoms.
class Parser {
public:
    Parser(t_jsonreader *reader, const unsigned char *text) : x(reader), p(text), empty(gensym("")) {}

    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
    // Every object still held when the parse failed is freed with it.
    ~Parser() { freeObjectsIn(atoms.data(), t_atom_long(atoms.size())); }
    long topMode() const { return frames.empty() ? -1 : frames.back().mode; }

    t_atom_long run(t_atom *result);
    bool direct(t_atom *result);

    // A frame of the mode (the bottom "done" frame first).
    bool push(long mode)
    {
        if (!frames.reserve(1) || !atoms.reserve(1))
            return false;
        t_atom a;
        if (mode == JSONREADER_MODE_DICTVALUE) {
            a.a_type = A_SYM;
            a.a_w.w_sym = x->currentkey ? x->currentkey : empty;
        } else if (mode == JSONREADER_MODE_DICTIONARY) {
            // Its pairs gather above this atom, which becomes the
            // dictionary when the object closes: made then, with all its
            // keys known, it takes a few allocations instead of several per key.
            a.a_type = A_NOTHING;
            a.a_w.w_obj = nullptr;
        } else {
            frames.push_back({mode, atoms.size()});
            return true;
        }
        frames.push_back({mode, atoms.size()});
        atoms.push_back(a);
        return true;
    }

    // Removes the top frame if it has the mode and hands its atoms on.
    bool pop(long mode)
    {
        if (frames.empty() || frames.back().mode != mode)
            return false;
        const size_t start = frames.back().start;
        frames.pop_back();
        switch (mode) {
        case JSONREADER_MODE_DICTIONARY: {
            if (atoms.size() <= start || (atoms.size() - start - 1) % 2)
                return false;
            t_dictionary *d =
                dictionary_new_frompairs_internal(long((atoms.size() - start - 1) / 2), atoms.data() + start + 1);
            if (!d)
                return false; // values not taken stay here and are freed with the rest
            atoms.resize(start + 1);
            atoms[start].a_type = A_OBJ;
            atoms[start].a_w.w_obj = &d->d_obj;
            return !frames.empty(); // its dictionary now belongs to the frame below
        }
        case JSONREADER_MODE_KEY:
            x->currentkey = atoms.size() > start && atoms[start].a_type == A_SYM && atoms[start].a_w.w_sym
                              ? atoms[start].a_w.w_sym
                              : empty;
            atoms.resize(start);
            return true;
        case JSONREADER_MODE_DICTVALUE: {
            if (atoms.size() <= start || atoms[start].a_type != A_SYM || !atoms[start].a_w.w_sym)
                return false;
            symbol *k = atoms[start].a_w.w_sym;
            x->currentkey = k;
            if (frames.empty() || frames.back().start >= start || frames.back().mode != JSONREADER_MODE_DICTIONARY)
                return false;
            // The key and its value (an empty atom when there is none) join
            // the object's pairs.
            if (atoms.size() < start + 2) {
                t_atom v;
                v.a_type = A_NOTHING;
                v.a_w.w_long = 0;
                if (!atoms.push_back(v))
                    return false;
            }
            atoms.resize(start + 2);
            return true;
        }
        case JSONREADER_MODE_ARRAY: {
            if (frames.empty())
                return false;
            const long n = long(atoms.size() - start);
            t_atomarray *arr = atomarray_new(n, atoms.data() + start);
            if (!arr || (n > 0 && atomarray_getsize(arr) != n)) {
                if (arr)
                    object_free(arr);
                return false;
            }
            atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
            atoms.resize(start); // the elements belong to the array now
            t_atom a;
            a.a_type = A_OBJ;
            a.a_w.w_obj = &arr->ob;
            return append(a); // which frees the array (and its elements) when it cannot
        }
        default:
            return true; // nothing handed on
        }
    }

private:
    t_jsonreader *x;
    const unsigned char *p;
    symbol *empty;
    PodStack<Frame> frames;
    PodStack<t_atom> atoms;
    uint32_t pendingHigh = 0; // a \u high surrogate waiting for its low half
    bool escaped = false;
    bool keyTooLong = false;
    // The thread's key symbols (see KeyCache): kept from parse to parse, as
    // the loader reads a file a few elements at a time.
    // (None when it could not be made: keys are then looked up each time.)
    KeyCache *const cache = keyCacheOfThread();

    static size_t nextKeyIndex(const void *after) { return (reinterpret_cast<uintptr_t>(after) >> 4) & 63; }

    symbol *keySymbol(const char *s, size_t n)
    {
        if (n > size_t(kiv::symtab::kMaxNameLength)) {
            keyTooLong = true;
            return nullptr;
        }
        uint64_t a, b;
        keyWords(s, n, &a, &b);
        const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ (n * 0x165667B19E3779F9ull);
        KeyCache::Slot unkept = {};
        KeyCache::Slot &slot = cache ? cache->keys[(h ^ (h >> 29)) >> 56] : unkept;
        if (slot.sym && slot.length == n && slot.a == a && slot.b == b && (n <= 16 || memcmp(slot.sym->name, s, n) == 0))
            return slot.sym;
        if (s[n] != 0) { // a key read straight from the text
            x->tokenlength = 0;
            if (!putRun(reinterpret_cast<const unsigned char *>(s), n))
                return nullptr;
            x->token[n] = 0;
            s = x->token;
        }
        symbol *sym = gensym(s);
        if (sym) {
            slot.sym = sym;
            slot.length = n;
            slot.a = a;
            slot.b = b;
        }
        return sym;
    }

    // Appends to the top frame; an object that cannot be kept is freed.
    bool append(const t_atom &a)
    {
        if (__builtin_expect(atoms.push_back(a), 1))
            return true;
        if (a.a_type == A_OBJ && a.a_w.w_obj)
            object_free(a.a_w.w_obj);
        return false;
    }

    bool reserve(t_atom_long more)
    {
        if (x->tokenlength + more + 8 <= x->tokencapacity)
            return true;
        t_atom_long cap = x->tokencapacity;
        while (x->tokenlength + more + 8 > cap)
            cap *= 2;
        char *n = static_cast<char *>(sysmem_resizeptr(x->token, cap));
        if (!n)
            return false;
        x->token = n;
        x->tokencapacity = cap;
        return true;
    }
    bool put(char c)
    {
        if (!reserve(1))
            return false;
        x->token[x->tokenlength++] = c;
        return true;
    }
    bool putRun(const unsigned char *from, size_t n)
    {
        if (!reserve(t_atom_long(n)))
            return false;
        memcpy(x->token + x->tokenlength, from, n);
        x->tokenlength += t_atom_long(n);
        return true;
    }
    bool putUtf8(uint32_t cp)
    {
        char b[4];
        int n;
        if (cp < 0x80) {
            b[0] = char(cp); n = 1;
        } else if (cp < 0x800) {
            b[0] = char(0xC0 | (cp >> 6)); b[1] = char(0x80 | (cp & 0x3F)); n = 2;
        } else if (cp < 0x10000) {
            b[0] = char(0xE0 | (cp >> 12)); b[1] = char(0x80 | ((cp >> 6) & 0x3F));
            b[2] = char(0x80 | (cp & 0x3F)); n = 3;
        } else {
            b[0] = char(0xF0 | (cp >> 18)); b[1] = char(0x80 | ((cp >> 12) & 0x3F));
            b[2] = char(0x80 | ((cp >> 6) & 0x3F)); b[3] = char(0x80 | (cp & 0x3F)); n = 4;
        }
        return putRun(reinterpret_cast<const unsigned char *>(b), size_t(n));
    }
    // A high surrogate not followed by its low half stands for U+FFFD.
    bool flushPending()
    {
        if (!pendingHigh)
            return true;
        pendingHigh = 0;
        return putUtf8(0xFFFD);
    }
    // The fourth hex digit of a \u escape at pos: false refuses the text.
    bool escapeDone(t_atom_long pos)
    {
        uint32_t v = 0;
        for (t_atom_long i = pos - 3; i <= pos; i++) {
            unsigned c = p[i];
            v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        escaped = true;
        return unicodeEscape(v);
    }

    // The code unit v of a \u escape into the token.
    bool unicodeEscape(uint32_t v)
    {
        if (v == 0)
            return false; // a NUL would cut the text short
        if (v >= 0xD800 && v <= 0xDBFF) {
            if (!flushPending())
                return false;
            pendingHigh = v;
            return true;
        }
        if (v >= 0xDC00 && v <= 0xDFFF) {
            if (!pendingHigh)
                return putUtf8(0xFFFD);
            uint32_t cp = 0x10000 + ((pendingHigh - 0xD800) << 10) + (v - 0xDC00);
            pendingHigh = 0;
            return putUtf8(cp);
        }
        return flushPending() && putUtf8(v);
    }

    bool finishNumber(int state)
    {
        x->token[x->tokenlength] = 0;
        return append(fastNumberAtom(x->token, x->tokenlength, state == 21 || state == 22));
    }

    // The closing quote: the next state, or -1.
    int endString()
    {
        if (!flushPending())
            return -1;
        x->token[x->tokenlength] = 0;
        return stringDone(x->token, x->tokenlength);
    }

    // A string whose text is the n bytes at s (followed by a 0 when it was
    // gathered in the token; read straight from the text, with no escape in
    // it, when not): the next state, or -1.
    int stringDone(const char *s, t_atom_long n)
    {
        if (frames.empty())
            return -1;
        const long mode = frames.back().mode;
        t_atom a;
        if (!stringAtom(s, n, mode == JSONREADER_MODE_KEY, escaped, &a) || !append(a))
            return -1;
        if (mode == JSONREADER_MODE_KEY)
            return 27;
        if (mode == JSONREADER_MODE_DICTVALUE || mode == JSONREADER_MODE_ARRAY || mode == JSONREADER_MODE_DONE)
            return S_VALUE;
        return -1;
    }

    // The atom of a string (s as for stringDone): a key's symbol, one of the
    // atoms message text uses, or a string object. False when out of memory.
    bool stringAtom(const char *s, t_atom_long n, bool key, bool hadEscape, t_atom *out)
    {
        t_atom &a = *out;
        if (key) {
            a.a_type = A_SYM;
            a.a_w.w_sym = keySymbol(s, size_t(n));
            return a.a_w.w_sym != nullptr;
        }
        if (!hadEscape && n <= 2 && (n == 1 ? s[0] == ';' || s[0] == ',' : n == 2 && s[0] == '$')) {
            if (s[0] == ';') {
                a.a_type = A_SEMI;
                a.a_w.w_long = 0;
                return true;
            }
            if (s[0] == ',') {
                a.a_type = A_COMMA;
                a.a_w.w_long = 0;
                return true;
            }
            if (s[1] >= '1' && s[1] <= '9') {
                a.a_type = A_DOLLAR;
                a.a_w.w_long = s[1] - '0';
                return true;
            }
        } else if (!hadEscape && n >= 3 && s[0] == '$' && s[1] >= '1' && s[1] <= '9' &&
                   !(s[2] >= '1' && s[2] <= '9') && n - 1 <= kiv::symtab::kMaxNameLength) {
            // (one too long for a symbol stays a string: its symbol would be cut)
            a.a_type = A_DOLLSYM;
            if (s[n] != 0) {
                x->tokenlength = 0;
                if (!putRun(reinterpret_cast<const unsigned char *>(s), size_t(n)))
                    return false;
                x->token[n] = 0;
                s = x->token;
            }
            a.a_w.w_sym = gensym(s + 1);
            return true;
        }
        t_object *o = string_new_len_internal(s, size_t(n));
        if (!o)
            return false;
        a.a_type = A_OBJ;
        a.a_w.w_obj = o;
        return true;
    }

    // An action: the next state, or -1.
    int action(int act)
    {
        switch (act) {
        case ACT_OPENOBJ:
            if (!push(JSONREADER_MODE_DICTIONARY) || !push(JSONREADER_MODE_KEY))
                return -1;
            return 1;
        case ACT_CLOSEEMPTY:
            if (!pop(JSONREADER_MODE_KEY) || !pop(JSONREADER_MODE_DICTIONARY))
                return -1;
            return S_VALUE;
        case ACT_CLOSEOBJ:
            if (!pop(JSONREADER_MODE_DICTVALUE) || !pop(JSONREADER_MODE_DICTIONARY))
                return -1;
            return S_VALUE;
        case ACT_OPENARR:
            return push(JSONREADER_MODE_ARRAY) ? 2 : -1;
        case ACT_CLOSEARR:
            return pop(JSONREADER_MODE_ARRAY) ? S_VALUE : -1;
        case ACT_ENDSTR:
            return endString();
        case ACT_COMMA: {
            if (frames.empty())
                return -1;
            const long mode = frames.back().mode;
            if (mode == JSONREADER_MODE_ARRAY)
                return 28;
            if (mode == JSONREADER_MODE_DICTVALUE) {
                if (!pop(JSONREADER_MODE_DICTVALUE) || !push(JSONREADER_MODE_KEY))
                    return -1;
                return 29;
            }
            return -1;
        }
        case ACT_COLON: {
            // The key's frame becomes its value's frame, holding the key:
            // what popping the one and pushing the other leave.
            Frame *f = frames.empty() ? nullptr : &frames.back();
            if (f && f->mode == JSONREADER_MODE_KEY && atoms.size() == f->start + 1 &&
                atoms[f->start].a_type == A_SYM && atoms[f->start].a_w.w_sym) {
                x->currentkey = atoms[f->start].a_w.w_sym;
                f->mode = JSONREADER_MODE_DICTVALUE;
                return 28;
            }
            if (!pop(JSONREADER_MODE_KEY) || !push(JSONREADER_MODE_DICTVALUE))
                return -1;
            return 28;
        }
        default:
            return -1;
        }
    }
};

// The first byte at or after s (before end) that a string cannot take as it
// is: a quote, a backslash, a control byte or 0xA0; end when there is none.
inline const unsigned char *stringSpecial(const unsigned char *s, const unsigned char *end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i nbsp = _mm_set1_epi8(char(0xA0)), control = _mm_set1_epi8(0x1F);
    for (; end - s >= 16; s += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
            _mm_or_si128(_mm_cmpeq_epi8(v, nbsp), _mm_cmpeq_epi8(_mm_max_epu8(v, control), control)));
        if (const int m = _mm_movemask_epi8(hit))
            return s + __builtin_ctz(unsigned(m));
    }
#endif
    while (s < end && kStringPlain[*s])
        s++;
    return s;
}

// The whole text read in one pass with no state table: true with the value,
// or false at anything it does not take (every error among them), which
// leaves the text to the byte-by-byte loop that finds and names the error.
// What it takes, it reads as that loop does, into the same containers.
bool Parser::direct(t_atom *result)
{
    const unsigned char *s = p, *const end = p + x->length;
    t_atom_long line = 1;
    const unsigned char *lastBreak = nullptr;
    symbol *lastKey = nullptr; // the key the last object to close leaves as the current one
    // Most tokens have no space before them: that is asked here, the run
    // of space read out of line.
    auto spaceRun = [&]() __attribute__((noinline)) {
        if (*s == ' ' && s + 1 < end && !kSpace[s[1]]) {
            s++; // one space, as around a colon
            return;
        }
        if (*s == '\n') { // a line break and its indent
            if (s == p || s[-1] != '\r')
                line++;
            lastBreak = s++;
            while (s < end && (*s == '\t' || *s == ' '))
                s++;
            if (s >= end || !kSpace[*s])
                return;
        }
#if defined(__SSE2__)
        // Sixteen bytes at a time while no carriage return is among them.
        const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                      cr = _mm_set1_epi8('\r');
        while (end - s >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            const unsigned breaks = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
            const unsigned blank = unsigned(_mm_movemask_epi8(
                                       _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)))) |
                                   breaks;
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))
                break;
            const unsigned run = unsigned(__builtin_ctz(~blank)); // 16 when all blank
            const unsigned in = run < 16 ? breaks & ((1u << run) - 1) : breaks;
            if (in) {
                line += __builtin_popcount(in);
                lastBreak = s + (31 - __builtin_clz(in));
            }
            s += run;
            if (run < 16)
                return;
        }
#endif
        while (s < end && kSpace[*s]) {
            if (kSpace[*s] == 2) {
                if (*s == '\r' || s == p || s[-1] != '\r')
                    line++;
                lastBreak = s;
            }
            s++;
        }
    };
    auto skipSpace = [&]() __attribute__((always_inline)) {
        if (s < end && kSpace[*s])
            spaceRun();
    };
    // A string from its opening quote at s: its atom, s after its closing quote.
    auto string = [&](bool key, t_atom *a) -> bool {
        const unsigned char *from = ++s;
        s = stringSpecial(s, end);
        if (s < end && *s == '"') {
            const t_atom_long n = s - from;
            s++;
            return stringAtom(reinterpret_cast<const char *>(from), n, key, false, a);
        }
        // Escapes, control bytes or a 0xA0 in it: gathered in the token.
        x->tokenlength = 0;
        pendingHigh = 0;
        bool hadEscape = false;
        for (;;) {
            if (s > from && !(flushPending() && putRun(from, size_t(s - from))))
                return false;
            if (s >= end)
                return false;
            const unsigned char c = *s;
            if (c == '"') {
                s++;
                if (!flushPending())
                    return false;
                x->token[x->tokenlength] = 0;
                return stringAtom(x->token, x->tokenlength, key, hadEscape, a);
            }
            if (c == '\\') {
                if (end - s < 2)
                    return false;
                char e = char(s[1]);
                switch (s[1]) {
                case '"': case '\\': case '/': break;
                case 'b': e = 8; break;
                case 'f': e = 12; break;
                case 'n': e = 10; break;
                case 'r': e = 13; break;
                case 't': e = 9; break;
                case 'u': {
                    if (end - s < 6)
                        return false;
                    uint32_t v = 0;
                    for (int i = 2; i < 6; i++) {
                        const unsigned h = s[i];
                        if (h - '0' < 10u)
                            v = v * 16 + (h - '0');
                        else if ((h | 0x20) - 'a' < 6u)
                            v = v * 16 + ((h | 0x20) - 'a' + 10);
                        else
                            return false;
                    }
                    hadEscape = true;
                    s += 6;
                    from = s;
                    if (!unicodeEscape(v))
                        return false;
                    s = stringSpecial(s, end);
                    continue;
                }
                default: return false;
                }
                if (!flushPending() || !put(e))
                    return false;
                s += 2;
            } else if (c < 0x20) {
                if (c == 0 || c == '\t' || c == '\n' || c == '\r')
                    return false;
                // Kept: stored files hold them raw.
                if (!flushPending() || !put(char(c)))
                    return false;
                s++;
            } else { // 0xA0
                if (classOfA0(p, s - p) != C_OTHER)
                    return false;
                if (!flushPending() || !put(char(c)))
                    return false;
                s++;
            }
            from = s;
            s = stringSpecial(s, end);
        }
    };

    skipSpace();
    for (;;) {
        // A value at s.
        if (s >= end)
            return false;
        t_atom a;
        switch (*s) {
        case '"':
            if (!string(false, &a))
                return false;
            break;
        case '{':
            s++;
            skipSpace();
            if (s < end && *s == '}') {
                s++;
                t_dictionary *d = dictionary_new_frompairs_internal(0, nullptr);
                if (!d)
                    return false;
                lastKey = empty;
                a.a_type = A_OBJ;
                a.a_w.w_obj = &d->d_obj;
                break;
            }
            if (!frames.push_back({JSONREADER_MODE_DICTIONARY, atoms.size()}))
                return false;
            goto key;
        case '[':
            s++;
            skipSpace();
            if (s < end && *s == ']') {
                s++;
                t_atomarray *arr = atomarray_new_owning_internal(0, nullptr);
                if (!arr)
                    return false;
                a.a_type = A_OBJ;
                a.a_w.w_obj = &arr->ob;
                break;
            }
            if (!frames.push_back({JSONREADER_MODE_ARRAY, atoms.size()}))
                return false;
            continue;
        case 't':
        case 'f':
        case 'n': {
            const int w = *s == 't' ? 0 : *s == 'f' ? 1 : 2;
            static const char *const kWords[] = {"true", "false", "null"};
            const size_t n = w == 1 ? 5 : 4;
            if (size_t(end - s) < n || memcmp(s, kWords[w], n) != 0)
                return false;
            a.a_type = w == 2 ? A_NOTHING : A_LONG;
            a.a_w.w_long = w == 0 ? 1 : 0;
            s += n;
            break;
        }
        default: {
            // Most numbers are short, with no exponent: read here in one go,
            // to what fastNumberAtom makes of them.
            const unsigned char *q = s + (*s == '-');
            if (q < end && isDigit(*q)) {
                uint64_t m = 0;
                int digits = 0, exp10 = 0;
                if (*q == '0')
                    q++, digits++;
                else
                    for (; q < end && isDigit(*q) && digits < 19; q++, digits++)
                        m = m * 10 + (*q - '0');
                bool simple = q < end && !isDigit(*q);
                if (simple && *q == '.') {
                    const unsigned char *f = ++q;
                    for (; q < end && isDigit(*q) && digits < 19; q++, digits++, exp10--)
                        m = m * 10 + (*q - '0');
                    simple = q > f && q < end && !isDigit(*q) && exp10 >= -22 && m <= (uint64_t(1) << 53);
                }
                if (simple && *q != 'e' && *q != 'E' && *q != '.' && (exp10 < 0 || digits <= 18)) {
                    if (exp10 == 0) {
                        a.a_type = A_LONG;
                        a.a_w.w_long = *s == '-' ? -t_atom_long(m) : t_atom_long(m);
                    } else {
                        const double d = double(m) / kExactPow10[-exp10];
                        a.a_type = A_FLOAT;
                        a.a_w.w_float = *s == '-' ? -d : d;
                    }
                    s = q;
                    break;
                }
            }
            bool integral = true;
            const t_atom_long e = scanNumber(p, s - p, x->length, &integral);
            if (e < 0)
                return false;
            const char *num = reinterpret_cast<const char *>(s);
            if (e == x->length) { // no byte after it to stop a full conversion
                x->tokenlength = 0;
                if (!putRun(s, size_t(p + e - s)))
                    return false;
                x->token[x->tokenlength] = 0;
                num = x->token;
            }
            a = fastNumberAtom(num, p + e - s, integral);
            s = p + e;
            break;
        }
        }
        if (!append(a))
            return false;
        // After a value: the next one, or the end of containers.
        for (;;) {
            skipSpace();
            if (frames.empty()) {
                if (s != end)
                    return false;
                *result = atoms[0];
                atoms.clear(); // the caller's now
                x->position = x->length;
                x->line = line;
                x->charpos = lastBreak ? p + x->length - lastBreak : x->length + 1;
                x->state = S_VALUE;
                if (lastKey)
                    x->currentkey = lastKey;
                return true;
            }
            if (s >= end)
                return false;
            const Frame f = frames.back();
            const unsigned char c = *s++;
            if (c == ',') {
                skipSpace();
                if (f.mode == JSONREADER_MODE_DICTIONARY)
                    goto key;
                break; // the next element
            }
            if (c == '}' && f.mode == JSONREADER_MODE_DICTIONARY) {
                const size_t n = (atoms.size() - f.start) / 2;
                lastKey = atoms[atoms.size() - 2].a_w.w_sym;
                t_dictionary *d = dictionary_new_frompairs_internal(long(n), atoms.data() + f.start);
                if (!d)
                    return false;
                frames.pop_back();
                atoms.resize(f.start);
                a.a_type = A_OBJ;
                a.a_w.w_obj = &d->d_obj;
            } else if (c == ']' && f.mode == JSONREADER_MODE_ARRAY) {
                t_atomarray *arr = atomarray_new_owning_internal(long(atoms.size() - f.start), atoms.data() + f.start);
                if (!arr)
                    return false;
                frames.pop_back();
                atoms.resize(f.start);
                a.a_type = A_OBJ;
                a.a_w.w_obj = &arr->ob;
            } else {
                return false;
            }
            if (!append(a))
                return false;
        }
        continue;
    key: {
        // A key and its colon, then its value. What the key follows: the
        // key before it in its object, or the depth of a first key.
        if (s >= end || *s != '"')
            return false;
        const Frame &f = frames.back();
        static const struct alignas(16) DepthMark { char c; } kDepthMarks[64] = {};
        const void *after = atoms.size() > f.start ? static_cast<const void *>(atoms[atoms.size() - 2].a_w.w_sym)
                                                    : static_cast<const void *>(&kDepthMarks[frames.size() & 63]);
        KeyCache::NextKey unkept = {};
        KeyCache::NextKey &guess = cache ? cache->next[nextKeyIndex(after)] : unkept;
        uint64_t wa, wb;
        const size_t n = guess.length;
        if (guess.after == after && size_t(end - s) > n + 1 && s[n + 1] == '"' &&
            (keyWords(reinterpret_cast<const char *>(s) + 1, n, &wa, &wb), wa == guess.a && wb == guess.b)) {
            a.a_type = A_SYM;
            a.a_w.w_sym = guess.sym;
            s += n + 2;
        } else {
            const unsigned char *from = s + 1;
            if (!string(true, &a))
                return false;
            // Only a key read straight from the text, whose symbol holds it whole.
            const size_t m = size_t(s - from) - 1;
            if (m <= 16 && from[m] == '"' && stringSpecial(from, from + m) == from + m &&
                strnlen(a.a_w.w_sym->name, m + 1) == m) {
                guess.after = after;
                guess.sym = a.a_w.w_sym;
                guess.length = m;
                keyWords(reinterpret_cast<const char *>(from), m, &guess.a, &guess.b);
            }
        }
        if (!append(a))
            return false;
        skipSpace();
        if (s >= end || *s != ':')
            return false;
        s++;
        skipSpace();
    }
    }
}

// The loop over the bytes and the end of the text: 0 or -1. Every byte goes
// through the two tables, except runs that cannot change anything but the
// counters: plain bytes inside a string, digits inside a number, and spaces
// and line breaks where they keep the state.
t_atom_long Parser::run(t_atom *result)
{
    int state = 0;
    const t_atom_long len = x->length;
    t_atom_long pos = 0, line = 1, ch = 1;
    auto stop = [&](int s) -> t_atom_long {
        x->state = keyTooLong ? S_KEYTOOLONG : s;
        x->position = pos;
        x->line = line;
        x->charpos = ch;
        return -1;
    };
    while (pos < len) {
        unsigned char c = p[pos];
        if (state == S_STRING) {
            if (kStringPlain[c]) {
                t_atom_long e = pos + 1;
                while (e < len && kStringPlain[p[e]])
                    e++;
                if (flushPending() && putRun(p + pos, size_t(e - pos))) {
                    ch += e - pos;
                    pos = e;
                    continue;
                }
                // no room: the byte-by-byte path fails on it
            } else if (c == '"') {
                ch++;
                const int next = endString();
                if (next < 0)
                    return stop(S_STRING);
                state = next;
                pos++;
                continue;
            }
        } else if (kFacts.spaceStays[state]) {
            if (kSpace[c]) {
                // a run of spaces and line breaks: only the counters change,
                // then the byte after it is read in the same state
                t_atom_long e = pos, lastBreak = -1;
                do {
                    if (kSpace[c] == 2) {
                        if (c == '\r' || e == 0 || p[e - 1] != '\r')
                            line++;
                        lastBreak = e;
                    }
                    if (++e >= len)
                        break;
                    c = p[e];
                } while (kSpace[c]);
                ch = lastBreak >= 0 ? e - lastBreak : ch + (e - pos);
                pos = e;
                if (pos >= len)
                    continue;
            }
            const int entry = kTables.next[state][kTables.cls[c]];
            if (entry == S_STRING) { // an opening quote
                // A string of plain bytes up to its closing quote is read
                // straight from the text.
                t_atom_long e = pos + 1;
                while (e < len && kStringPlain[p[e]])
                    e++;
                if (e < len && p[e] == '"') {
                    escaped = false;
                    pendingHigh = 0;
                    ch += e - pos + 1;
                    const int next = stringDone(reinterpret_cast<const char *>(p) + pos + 1, e - pos - 1);
                    if (next < 0) {
                        pos = e;
                        return stop(S_STRING);
                    }
                    state = next;
                    pos = e + 1;
                    continue;
                }
                ch++;
                x->tokenlength = 0;
                escaped = false;
                pendingHigh = 0;
                state = S_STRING;
                pos++;
                continue;
            }
            if (entry < ACT_FAIL) { // a brace, bracket, colon or comma
                ch++;
                const int next = action(entry);
                if (next < 0)
                    return stop(state);
                state = next;
                pos++;
                continue;
            }
            if (entry >= 20 && entry <= 22) { // a number starts
                // A whole number that a space, comma or closing bracket
                // ends is read straight from the text, then the byte after
                // it does its part as it does after a number.
                bool integral = true;
                const t_atom_long e = scanNumber(p, pos, len, &integral);
                if (e > 0 && e < len && (kSpace[p[e]] || p[e] == ',' || p[e] == '}' || p[e] == ']')) {
                    if (!append(fastNumberAtom(reinterpret_cast<const char *>(p) + pos, e - pos, integral)))
                        return stop(-1);
                    ch += e - pos;
                    pos = e;
                    state = S_VALUE;
                    if (!kSpace[p[e]]) {
                        // a comma or bracket ends it: what the byte does after a number
                        ch++;
                        const int act = kTables.next[22][kTables.cls[p[e]]];
                        const int next = action(act);
                        if (next < 0)
                            return stop(act);
                        state = next;
                        pos++;
                    }
                    continue;
                }
                ch++;
                x->tokenlength = 0;
                escaped = false;
                pendingHigh = 0;
                if (!put(char(c)))
                    return stop(state);
                state = entry;
                pos++;
                continue;
            }
            if (entry == 10 || entry == 13 || entry == 17) {
                // true, false or null whole: what the letters one by one make
                static const char *const kWords[] = {"true", "false", "null"};
                const int w = entry == 10 ? 0 : entry == 13 ? 1 : 2;
                const size_t n = w == 1 ? 5 : 4;
                if (t_atom_long(n) <= len - pos && memcmp(p + pos, kWords[w], n) == 0) {
                    t_atom a;
                    a.a_type = w == 2 ? A_NOTHING : A_LONG;
                    a.a_w.w_long = w == 0 ? 1 : 0;
                    ch += t_atom_long(n);
                    pos += t_atom_long(n) - 1;
                    if (!append(a))
                        return stop(w == 0 ? 12 : w == 1 ? 16 : 19);
                    state = S_VALUE;
                    pos++;
                    continue;
                }
            }
        } else if (isCompleteNumber(state)) {
            if (isDigit(c) && state != 21) {
                t_atom_long e = pos + 1;
                while (e < len && isDigit(p[e]))
                    e++;
                if (putRun(p + pos, size_t(e - pos))) {
                    ch += e - pos;
                    pos = e;
                    continue;
                }
            } else if (kSpace[c] || c == ',' || c == '}' || c == ']') {
                // the number ends: it is read, then the byte does its part
                ch++;
                if (kSpace[c] == 2) {
                    if (c == '\r' || pos == 0 || p[pos - 1] != '\r')
                        line++;
                    ch = 1;
                }
                if (!finishNumber(state))
                    return stop(-1);
                const int entry = kTables.next[state][kTables.cls[c]];
                if (entry >= 0) {
                    state = entry;
                } else {
                    const int next = action(entry);
                    if (next < 0)
                        return stop(entry);
                    state = next;
                }
                pos++;
                continue;
            }
        }
        ch++;
        if (c == 0)
            return stop(S_NULBYTE); // a byte 0 inside the stated length is not text
        int cls = c == 0xA0 ? classOfA0(p, pos) : kTables.cls[c];
        if (cls == C_IGNORED) {
            if (state == S_STRING) {
                // Kept: stored files hold them raw.
                if (!flushPending() || !put(char(c)))
                    return stop(state);
                pos++;
                continue;
            }
            return stop(state);
        }
        if (c == '\n') {
            if (pos == 0 || p[pos - 1] != '\r')
                line++;
            ch = 1;
        } else if (c == '\r') {
            line++;
            ch = 1;
        }
        const int old = state;
        const int entry = kTables.next[state][cls];
        bool numberEnded = false;
        if (kFacts.number[old] && (entry < 0 || !kFacts.number[entry])) {
            numberEnded = true;
            if (isCompleteNumber(old) && !finishNumber(old))
                return stop(-1);
            state = entry;
        }
        if (entry >= 0) {
            if (entry == S_STRING || kFacts.number[entry]) {
                if (old == 8) {
                    if (!escapeDone(pos))
                        return stop(old);
                } else {
                    if (old != 3 && old != 4 && !kFacts.number[old]) {
                        x->tokenlength = 0;
                        escaped = false;
                        pendingHigh = 0;
                    }
                    bool ok = true;
                    if (old == 4) {
                        char e = char(c);
                        switch (c) {
                        case 'b': e = 8; break;
                        case 'f': e = 12; break;
                        case 'n': e = 10; break;
                        case 'r': e = 13; break;
                        case 't': e = 9; break;
                        default: break;
                        }
                        ok = flushPending() && put(e);
                    } else if (c != '"') {
                        ok = flushPending() && put(char(c));
                    }
                    if (!ok)
                        return stop(old);
                }
            } else if (entry == S_VALUE && (old == 12 || old == 16 || old == 19)) {
                t_atom a;
                a.a_type = old == 19 ? A_NOTHING : A_LONG;
                a.a_w.w_long = old == 12 ? 1 : 0;
                if (!append(a))
                    return stop(old);
            }
            state = entry;
        } else {
            int next = action(entry);
            if (next < 0)
                return stop(numberEnded ? entry : old);
            state = next;
        }
        pos++;
    }
    x->position = len;
    x->line = line;
    x->charpos = ch;
    // A number that the text ends with is complete.
    if (isCompleteNumber(state)) {
        if (!finishNumber(state)) {
            x->state = -1;
            return -1;
        }
        state = S_VALUE;
    }
    x->state = state;
    if (state != S_VALUE)
        return -1; // no value, or one cut short
    if (frames.empty() || frames.back().mode != JSONREADER_MODE_DONE)
        return -1; // a container is still open
    t_atom value;
    if (atoms.size() > frames.back().start) {
        value = atoms[frames.back().start];
    } else {
        value.a_type = A_NOTHING;
        value.a_w.w_long = 0;
    }
    frames.pop_back();
    atoms.clear(); // the value is the caller's now
    *result = value;
    return 0;
}

void freeStack(t_jsonreader *x)
{
    if (!x->stack)
        return;
    while (linklist_getsize(x->stack) > 0) {
        void *e = linklist_getindex(x->stack, 0);
        linklist_chuckindex(x->stack, 0);
        object_free(e);
    }
    object_free(x->stack);
    x->stack = nullptr;
}

void *reader_new_method() { return jsonreader_new(); }

void makeClasses()
{
    t_class *c = class_new("jsonreader", as_method(reader_new_method),
                           as_method(jsonreader_free), sizeof(t_jsonreader), nullptr, A_CANT, 0);
    t_class *e = class_new("jsonreader_stack_entry", as_method(jsonreader_stack_entry_new),
                           as_method(jsonreader_stack_entry_free), sizeof(t_jsonreader_stack_entry),
                           nullptr, A_CANT, 0);
    if (!c || !e)
        return;
    class_addmethod(c, as_method(jsonreader_parse), "parse", A_CANT, 0);
    class_addmethod(c, as_method(jsonreader_parse_len), "parse_len", A_CANT, 0);
    class_addmethod(c, as_method(jsonreader_errorstring), "errorstring", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    class_register(CLASS_NOBOX, e);
    s_readerClass = c;
    s_entryClass = e;
}

const char *modeName(t_atom_long mode)
{
    return kModeNames[(mode >= 0 && mode <= 9) ? mode : 0];
}

std::string stateString(const t_jsonreader *x)
{
    const t_atom_long mode = x->modeatend;
    const std::string key = (x->currentkey && x->currentkey->name && *x->currentkey->name)
                                ? x->currentkey->name
                                : "<unknown>";
    const int s = x->state;
    if (s == S_NULBYTE)
        return "byte 0 in the text";
    if (s == S_KEYTOOLONG)
        return "key longer than " + std::to_string(kiv::symtab::kMaxNameLength) + " bytes";
    if (s == -7)
        return "'}' character unexpected";
    if (s == -5)
        return "']' character unexpected";
    if (s == -3)
        return "',' character unexpected";
    if (s < 0) {
        if (mode == JSONREADER_MODE_DICTVALUE)
            return "syntax error in value for key '" + key + "'";
        return std::string("syntax error in ") + modeName(mode);
    }
    switch (s) {
    case 0: return "parsing object, possible missing initial '{' character";
    case 1: return "parsing object";
    case 2: return "parsing array";
    case 3:
    case 4:
        return mode == JSONREADER_MODE_KEY ? "parsing key, possible missing quote"
                                           : "parsing string, possible missing quote";
    case 5: case 6: case 7: case 8: return "parsing unicode escape";
    case 9:
        if (mode == JSONREADER_MODE_DICTVALUE)
            return "',' or '}' character expected after value for key '" + key + "'";
        if (mode == JSONREADER_MODE_ARRAY)
            return "',' or ']' character expected in array";
        return "',' or ']' or '}' character expected";
    case 27:
        return (mode == JSONREADER_MODE_KEY || mode == JSONREADER_MODE_DICTVALUE)
                   ? "':' character expected after key"
                   : "':' character expected";
    case 28:
        if (mode == JSONREADER_MODE_DICTVALUE)
            return "value expected for key '" + key + "'";
        if (mode == JSONREADER_MODE_ARRAY)
            return "value expected in array, possible extra comma or missing ']'";
        return "value expected, possible extra comma";
    case 29: return "key expected, possible extra comma or missing '}'";
    default: break;
    }
    if (s >= 10 && s <= 16)
        return "parsing boolean";
    if (s >= 17 && s <= 19)
        return "parsing null";
    return "parsing number";
}

} // namespace

extern "C" {

void jsonreader_initclass(void)
{
    try {
        std::call_once(s_classOnce, makeClasses);
    } catch (...) {
    }
}

t_jsonreader *jsonreader_new(void)
{
    jsonreader_initclass();
    if (!s_readerClass)
        return nullptr;
    auto *x = static_cast<t_jsonreader *>(object_alloc(s_readerClass));
    if (!x)
        return nullptr;
    x->text = nullptr;
    x->length = 0;
    x->position = 0;
    x->state = 0;
    x->currentkey = gensym("");
    x->stack = nullptr;
    x->error = 0;
    x->line = 1;
    x->charpos = 1;
    x->modeatend = 0;
    x->token = nullptr;
    x->tokenlength = 0;
    x->tokencapacity = 0;
    x->escaped = 0;
    return x;
}

void jsonreader_free(t_jsonreader *x)
{
    if (!x)
        return;
    freeStack(x);
    if (x->token) {
        sysmem_freeptr(x->token);
        x->token = nullptr;
    }
}

t_jsonreader_stack_entry *jsonreader_stack_entry_new(t_jsonreader *reader, long mode)
{
    jsonreader_initclass();
    if (!s_entryClass)
        return nullptr;
    auto *e = static_cast<t_jsonreader_stack_entry *>(object_alloc(s_entryClass));
    if (!e)
        return nullptr;
    e->reader = reader;
    e->mode = t_int32(mode);
    e->count = 0;
    e->capacity = 4;
    e->atoms = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * 4));
    if (!e->atoms) {
        object_free(e);
        return nullptr;
    }
    return e;
}

void jsonreader_stack_entry_free(t_jsonreader_stack_entry *x)
{
    if (!x)
        return;
    if (x->atoms) {
        if (x->reader && x->reader->error != 0)
            freeObjectsIn(x->atoms, x->count);
        sysmem_freeptr(x->atoms);
        x->atoms = nullptr;
    }
    x->count = 0;
}

t_atom_long jsonreader_stack_entry_appendatoms(t_jsonreader_stack_entry *x, long count, t_atom *atoms)
{
    if (!x || count < 0 || (count > 0 && !atoms))
        return -1;
    if (x->count + count > x->capacity) {
        t_atom_long cap = x->capacity > 0 ? x->capacity : 4;
        while (x->count + count > cap)
            cap *= 2;
        auto *n = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(cap)));
        if (!n)
            return -1;
        if (x->count)
            memcpy(n, x->atoms, sizeof(t_atom) * size_t(x->count));
        sysmem_freeptr(x->atoms);
        x->atoms = n;
        x->capacity = cap;
    }
    memcpy(x->atoms + x->count, atoms, sizeof(t_atom) * size_t(count));
    x->count += count;
    return 0;
}

t_atom_long jsonreader_append_atoms(t_jsonreader *x, long count, t_atom *atoms)
{
    if (!x)
        return -1;
    t_jsonreader_stack_entry *top = topEntry(x);
    return top ? jsonreader_stack_entry_appendatoms(top, count, atoms) : -1;
}

long jsonreader_gettopmode(t_jsonreader *x)
{
    if (!x)
        return -1;
    t_jsonreader_stack_entry *top = topEntry(x);
    return top ? top->mode : -1;
}

const char *jsonreader_modestring(t_jsonreader *x)
{
    return modeName(x ? x->modeatend : 0);
}

t_atom_long jsonreader_push(t_jsonreader *x, long mode) { return pushEntry(x, mode); }
t_atom_long jsonreader_pop(t_jsonreader *x, long mode) { return popEntry(x, mode); }

} // extern "C"

namespace {

t_atom_long pushEntry(t_jsonreader *x, long mode)
{
    if (!x || !x->stack)
        return -1;
    t_jsonreader_stack_entry *e = jsonreader_stack_entry_new(x, mode);
    if (!e)
        return -1;
    t_atom a;
    bool need = false;
    if (mode == JSONREADER_MODE_DICTVALUE) {
        a.a_type = A_SYM;
        a.a_w.w_sym = x->currentkey ? x->currentkey : gensym("");
        need = true;
    } else if (mode == JSONREADER_MODE_DICTIONARY) {
        t_dictionary *d = dictionary_new();
        if (!d) {
            object_free(e);
            return -1;
        }
        dictionary_readonly(d, 1);
        a.a_type = A_OBJ;
        a.a_w.w_obj = &d->d_obj;
        need = true;
    }
    if (need && jsonreader_stack_entry_appendatoms(e, 1, &a)) {
        if (a.a_type == A_OBJ)
            object_free(a.a_w.w_obj);
        object_free(e);
        return -1;
    }
    linklist_insertindex(x->stack, e, 0);
    return 0;
}

t_atom_long popEntry(t_jsonreader *x, long mode)
{
    if (!x || !x->stack)
        return -1;
    t_jsonreader_stack_entry *e = topEntry(x);
    if (!e || e->mode != mode)
        return -1;
    linklist_chuckindex(x->stack, 0);
    t_jsonreader_stack_entry *below = topEntry(x);
    t_atom_long r = 0;
    bool handed = false;
    switch (mode) {
    case JSONREADER_MODE_DICTIONARY:
        r = below ? jsonreader_stack_entry_appendatoms(below, long(e->count), e->atoms) : -1;
        handed = true;
        break;
    case JSONREADER_MODE_KEY: {
        x->currentkey = gensym("");
        symbol *k = takeKey(e);
        if (k)
            x->currentkey = k;
        if (!k)
            freeObjectsIn(e->atoms, e->count);
        e->count = 0; // a symbol atom at most: nothing left to own
        break;
    }
    case JSONREADER_MODE_DICTVALUE: {
        symbol *k = takeKey(e);
        if (k)
            x->currentkey = k;
        if (!k || !below || below->count < 1 || below->atoms[0].a_type != A_OBJ) {
            r = -1;
        } else {
            t_atom v;
            if (e->count >= 2) {
                v = e->atoms[1];
            } else {
                v.a_type = A_NOTHING;
                v.a_w.w_long = 0;
            }
            r = dictionary_appendatom(reinterpret_cast<t_dictionary *>(below->atoms[0].a_w.w_obj), k, &v);
        }
        handed = true;
        break;
    }
    case JSONREADER_MODE_ARRAY: {
        t_atomarray *arr = below ? atomarray_new(long(e->count), e->atoms) : nullptr;
        if (!arr || (e->count > 0 && atomarray_getsize(arr) != e->count)) {
            if (arr)
                object_free(arr);
            r = -1;
        } else {
            atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
            t_atom a;
            a.a_type = A_OBJ;
            a.a_w.w_obj = &arr->ob;
            r = jsonreader_stack_entry_appendatoms(below, 1, &a);
            if (r) {
                object_free(arr); // frees the elements with it
                e->count = 0;
            }
        }
        handed = true;
        break;
    }
    default:
        break;
    }
    if (handed) {
        if (r == 0)
            e->count = 0; // the atoms belong elsewhere now
        else
            freeObjectsIn(e->atoms, e->count), e->count = 0;
    }
    object_free(e);
    return r;
}


t_atom_long parseText(t_jsonreader *x, const char *text, t_atom_long length, t_atom *result, bool tryDirect)
{
    if (!x || !text || !result || length < 0)
        return -1;
    if (length > 0 && text[length - 1] == 0)
        length--;
    freeStack(x);
    if (x->token)
        sysmem_freeptr(x->token);
    x->error = 0;
    x->position = 0;
    x->state = 0;
    x->text = text;
    x->length = length;
    x->token = static_cast<char *>(sysmem_newptr(8192));
    x->tokenlength = 0;
    x->tokencapacity = 8192;
    x->escaped = 0;
    x->line = 1;
    x->charpos = 1;
    x->modeatend = 0;

    // The stack of open containers lives in the parse: plain records and
    // one atom vector, not an object per container. The text is read in one
    // direct pass; what that pass does not take is read again byte by byte,
    // which names the error (or reads what the direct pass leaves to it).
    t_atom_long r = -1;
    long topMode = -1;
    if (x->token) {
        symbol *const keyBefore = x->currentkey;
        try {
            Parser parse(x, reinterpret_cast<const unsigned char *>(text));
            if (tryDirect && parse.direct(result))
                r = 0;
        } catch (...) {
        }
        if (r != 0) {
            x->currentkey = keyBefore;
            try {
                Parser parse(x, reinterpret_cast<const unsigned char *>(text));
                if (parse.push(JSONREADER_MODE_DONE))
                    r = parse.run(result);
                topMode = parse.topMode();
            } catch (...) {
                r = -1;
            }
        }
    }
    x->error = r;
    x->modeatend = topMode;
    if (x->token)
        sysmem_freeptr(x->token);
    x->token = nullptr;
    x->tokenlength = 0;
    x->tokencapacity = 0;
    x->escaped = 0;
    return r;
}

} // namespace

extern "C" {

t_atom_long jsonreader_parse_len(t_jsonreader *x, const char *text, t_atom_long length, t_atom *result)
{
    return parseText(x, text, length, result, true);
}

t_atom_long jsonreader_parse(t_jsonreader *x, const char *text, t_atom *result)
{
    if (!x || !text || !result)
        return -1;
    return jsonreader_parse_len(x, text, t_atom_long(strlen(text)), result);
}

t_atom_long jsonreader_errorstring(t_jsonreader *x, const char *text, char **destination)
{
    if (!x || !destination)
        return -1;
    *destination = nullptr;
    try {
        std::string out;
        if (x->error == 0) {
            out = "error: none";
        } else {
            if (!text)
                text = x->text;
            std::string context;
            if (text) {
                t_atom_long from = x->position - 64 < 0 ? 0 : x->position - 64;
                t_atom_long to = x->position < x->length ? x->position : x->length - 1;
                bool inRun = false;
                for (t_atom_long i = from; i <= to && text[i]; i++) {
                    char c = text[i];
                    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                        if (!inRun)
                            context += ' ';
                        inRun = true;
                    } else {
                        context += c;
                        inRun = false;
                    }
                }
            }
            out = stateString(x) + ": line=" + std::to_string(x->line) + ", char=" + std::to_string(x->charpos) +
                  ", text='..." + context + "'";
        }
        char *block = static_cast<char *>(sysmem_newptr(out.size() + 1));
        if (!block)
            return -1;
        memcpy(block, out.c_str(), out.size() + 1);
        *destination = block;
        return 0;
    } catch (...) {
        return -1;
    }
}

const char *json_skipsection(const char *text, char open, char close)
{
    if (!text || !*text || *text != open)
        return nullptr;
    long depth = 1;
    bool inString = false;
    const char *p = text + 1;
    while (*p) {
        if (inString) {
            p = strchr(p, '"');
            if (!p)
                return nullptr;
            inString = false;
            p++;
            continue;
        }
        char c = *p;
        if (c == '"') {
            inString = true;
        } else if (c == open) {
            depth++;
        } else if (c == close) {
            if (--depth == 0)
                return p + 1;
        }
        p++;
    }
    return nullptr;
}

const char *json_skipobject(const char *text) { return json_skipsection(text, '{', '}'); }
const char *json_skiparray(const char *text) { return json_skipsection(text, '[', ']'); }

} // extern "C"

t_atom_long jsonreader_parse_stepwise_internal(t_jsonreader *x, const char *text, t_atom_long length, t_atom *result)
{
    return parseText(x, text, length, result, false);
}
