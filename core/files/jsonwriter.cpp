// JSON writer: dictionaries, atomarrays and atoms as JSON text in a growing
// handle. Its layout (tabs, " : ", where lines break) is that of every JSON
// file the system writes, and the reader reads its special atoms back.
#include "kiv/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// A function of any signature as a method-table entry.
template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

t_class *s_writerClass = nullptr;
std::once_flag s_classOnce;

void *writer_new_method() { return jsonwriter_new(); }

void makeClass()
{
    t_class *c = class_new("jsonwriter", as_method(writer_new_method),
                           as_method(jsonwriter_free), sizeof(t_jsonwriter), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(jsonwriter_writedictionary), "writedictionary", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_writeatomarray), "writeatomarray", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_writeatom), "writeatom", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_getoutput), "getoutput", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_detachoutput), "detachoutput", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_writerClass = c;
}

// Makes room for need bytes (the text, what is added and its terminator):
// false when the handle cannot grow.
__attribute__((noinline)) bool grow(t_jsonwriter *x, size_t need)
{
    return sysmem_resizehandle(x->output, need * 2) == 0;
}

// Room for up to n more bytes after the text and its terminator: where to
// write them, or null when the handle cannot grow (the text then stays as
// it was rather than overrun the handle). done() ends the piece.
inline char *room(t_jsonwriter *x, size_t n)
{
    if (__builtin_expect(!x->output, 0))
        return nullptr;
    size_t need = size_t(x->length) + n + 1;
    if (__builtin_expect(sysmem_handlesize(x->output) < need, 0) && !grow(x, need))
        return nullptr;
    return *x->output + x->length;
}

inline void done(t_jsonwriter *x, char *end)
{
    *end = 0;
    x->length = t_atom_long(end - *x->output);
}

// Appends n bytes, keeping the text terminated. Inline, so that the many
// short constant pieces are copied without a call.
inline void writeBytes(t_jsonwriter *x, const char *s, size_t n)
{
    if (n == 0)
        return;
    if (char *at = room(x, n)) {
        memcpy(at, s, n);
        done(x, at + n);
    }
}

constexpr size_t kMaxTabs = 511;

inline size_t tabCount(const t_jsonwriter *x)
{
    return x->level <= 0 ? 0 : (size_t(x->level) > kMaxTabs ? kMaxTabs : size_t(x->level));
}

inline char *putTabs(char *o, size_t n)
{
    memset(o, '\t', n);
    return o + n;
}

// What a byte becomes inside a string: 0 as it is, else the letter after
// the backslash ('u' for the six-byte \u00XX form). Other control bytes
// are escaped too, since raw ones are not valid JSON text.
constexpr std::array<char, 256> makeEscapes()
{
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; c++)
        t[size_t(c)] = 'u';
    t[8] = 'b';
    t[9] = 't';
    t[10] = 'n';
    t[12] = 'f';
    t[13] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr std::array<char, 256> kEscape = makeEscapes();

// The escaped form of n bytes at o, which has room for 6 per byte.
inline char *putEscaped(char *o, const unsigned char *s, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char *e = s + n; s < e; s++) {
        const unsigned char c = *s;
        const char esc = kEscape[c];
        if (__builtin_expect(esc == 0, 1)) {
            *o++ = char(c);
        } else if (esc != 'u') {
            o[0] = '\\';
            o[1] = esc;
            o += 2;
        } else {
            o[0] = '\\', o[1] = 'u', o[2] = '0', o[3] = '0', o[4] = hex[c >> 4], o[5] = hex[c & 15];
            o += 6;
        }
    }
    return o;
}

// Strings are escaped in pieces of this many bytes, so that a long one
// never asks for six times its length at once.
constexpr size_t kEscapeChunk = 4096;

// n bytes of text with the escapes JSON needs, between a short prefix and
// suffix written as they are.
void writeQuoted(t_jsonwriter *x, const char *prefix, size_t np, const char *text, size_t n, const char *suffix,
                 size_t ns)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t first = n < kEscapeChunk ? n : kEscapeChunk;
    char *o = room(x, np + first * 6 + ns);
    if (!o)
        return;
    memcpy(o, prefix, np);
    o = putEscaped(o + np, s, first);
    s += first;
    n -= first;
    while (n > 0) {
        done(x, o);
        size_t part = n < kEscapeChunk ? n : kEscapeChunk;
        o = room(x, part * 6 + ns);
        if (!o)
            return;
        o = putEscaped(o, s, part);
        s += part;
        n -= part;
    }
    memcpy(o, suffix, ns);
    done(x, o + ns);
}

// A quoted string; a null text gives two double quotes.
inline void writeString(t_jsonwriter *x, const char *text)
{
    writeQuoted(x, "\"", 1, text ? text : "", text ? strlen(text) : 0, "\"", 1);
}

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The shortest fixed-point text that reads back as f, for the values that
// allow a quick answer: the fewest decimals k such that a whole number m
// over 10^k reads back as f (m and 10^k exact in a double, so the reading
// is one correctly rounded division), while 10^-k is wider than f's
// spacing (twice over), so that no other text with k decimals reads back
// as f. That is
// the text the general shortest conversion gives. 0 when it cannot tell.
size_t shortestFixed(double f, char *out)
{
    const double a = std::fabs(f);
    if (!(a > 0) || a >= 9007199254740992.0) // zero (keeps its sign there), or no room
        return 0;
    // The distance to the next double: 2^-52 of the power of two below a
    // (0 for a subnormal a, which then finds no whole m and goes the
    // general way).
    uint64_t bits;
    memcpy(&bits, &a, sizeof bits);
    bits &= 0x7FF0000000000000ull;
    double power;
    memcpy(&power, &bits, sizeof power);
    const double spacing = power * 0x1p-52;
    constexpr double k2p52 = 4503599627370496.0;
    for (int k = 0; k <= 17; k++) {
        const double scale = kExactPow10[k];
        const double y = a * scale;
        if (spacing * scale >= 0.5 || y >= k2p52)
            return 0;
        const double m = (y + k2p52) - k2p52; // y rounded to the nearest whole number, ties to even
        if (m / scale != a)
            continue;
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof(digits), static_cast<unsigned long long>(m));
        size_t nd = size_t(r.ptr - digits);
        char *o = out;
        if (f < 0)
            *o++ = '-';
        if (k == 0) {
            memcpy(o, digits, nd);
            o += nd;
        } else if (nd > size_t(k)) {
            memcpy(o, digits, nd - size_t(k));
            o += nd - size_t(k);
            *o++ = '.';
            memcpy(o, digits + nd - size_t(k), size_t(k));
            o += k;
        } else {
            *o++ = '0';
            *o++ = '.';
            for (size_t i = nd; i < size_t(k); i++)
                *o++ = '0';
            memcpy(o, digits, nd);
            o += nd;
        }
        return size_t(o - out);
    }
    return 0;
}

// The shortest text that reads back as the same double, never with an
// exponent, always with a decimal point.
void writeFloat(t_jsonwriter *x, double f)
{
    if (!std::isfinite(f)) {
        object_warn(nullptr, "detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0");
        writeBytes(x, "0.0", 3);
        return;
    }
    char buf[400];
    size_t n = shortestFixed(f, buf);
    if (n == 0) {
        auto r = std::to_chars(buf, buf + sizeof(buf) - 3, f, std::chars_format::fixed);
        n = size_t(r.ptr - buf);
    }
    if (!memchr(buf, '.', n)) {
        buf[n++] = '.';
        buf[n++] = '0';
    }
    writeBytes(x, buf, n);
}

// Exactly ";" or ",", or "$" and a digit 1-9 alone or before a byte that is
// not one: what the reader makes a special atom of.
bool readsAsSpecial(const char *t)
{
    if ((t[0] == ';' || t[0] == ',') && t[1] == 0)
        return true;
    return t[0] == '$' && t[1] >= '1' && t[1] <= '9' && !(t[2] >= '1' && t[2] <= '9');
}

symbol *sym_dictionary() { static symbol *s = gensym("dictionary"); return s; }
symbol *sym_atomarray() { static symbol *s = gensym("atomarray"); return s; }
symbol *sym_string() { static symbol *s = gensym("string"); return s; }

// Before a run of an array's values is written, the records they lead to
// are asked for a level at a time: every value's object, then every
// dictionary's entries, then the objects those hold, and so on, so that
// within a level the waits overlap instead of following one another.
constexpr size_t kWarmRun = 16;
constexpr size_t kWarmMax = 256;
constexpr int kWarmDepth = 4;

struct Level {
    size_t count;
    t_object *items[kWarmMax];
};

inline void take(Level &l, t_object *o)
{
    if (o && l.count < kWarmMax) {
        __builtin_prefetch(o);
        l.items[l.count++] = o;
    }
}

void takeEntry(t_dictionary_entry *e, Level *entries) { take(*entries, reinterpret_cast<t_object *>(e)); }

// Level by level below the items of cur, which have been asked for
// already; entries and next are room for the levels found.
void warm(Level *cur, Level *entries, Level *next)
{
    symbol *const dict = sym_dictionary(), *const arr = sym_atomarray(), *const str = sym_string();
    for (int depth = 0; depth < kWarmDepth && cur->count > 0; depth++) {
        entries->count = next->count = 0;
        t_object *const *objs = cur->items;
        const size_t n = cur->count;
        for (size_t i = 0; i < n; i++)
            if (object_classname(objs[i]) == dict)
                __builtin_prefetch(reinterpret_cast<t_dictionary *>(objs[i])->d_linklist);
        for (size_t i = 0; i < n; i++) {
            symbol *cls = object_classname(objs[i]);
            if (cls == dict) {
                dictionary_funall(reinterpret_cast<t_dictionary *>(objs[i]), as_method(takeEntry), entries);
            } else if (cls == arr) {
                long ac = 0;
                t_atom *av = nullptr;
                if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(objs[i]), &ac, &av) == 0 && av)
                    for (long j = 0; j < ac; j++)
                        if (av[j].a_type == A_OBJ)
                            take(*next, av[j].a_w.w_obj);
            } else if (cls == str) {
                __builtin_prefetch(string_getptr(objs[i]));
            }
        }
        for (size_t i = 0; i < entries->count; i++) {
            const t_atom &v = reinterpret_cast<t_dictionary_entry *>(entries->items[i])->de_value;
            if (v.a_type == A_OBJ)
                take(*next, v.a_w.w_obj);
        }
        std::swap(cur, next);
    }
}

// Warms what the object values among n atoms lead to.
void warmAtoms(const t_atom *av, long n)
{
    Level levels[3];
    levels[0].count = 0;
    for (long i = 0; i < n; i++)
        if (av[i].a_type == A_OBJ)
            take(levels[0], av[i].a_w.w_obj);
    if (levels[0].count > 1)
        warm(&levels[0], &levels[1], &levels[2]);
}

// One atom that is not a dictionary or an atomarray (those are opened on
// the work list by openValue).
t_atom_long writeFlat(t_jsonwriter *x, const t_atom *a)
{
    static const char hex[] = "0123456789abcdef";
    char buf[64];
    switch (a->a_type) {
    case A_NOTHING:
        writeBytes(x, "null", 4);
        return 0;
    case A_LONG: {
        auto r = std::to_chars(buf, buf + sizeof(buf), static_cast<long long>(a->a_w.w_long));
        writeBytes(x, buf, size_t(r.ptr - buf));
        return 0;
    }
    case A_FLOAT:
        writeFloat(x, a->a_w.w_float);
        return 0;
    case A_SYM: {
        symbol *s = a->a_w.w_sym;
        if (!s || !s->name) {
            writeBytes(x, "\"\"", 2);
        } else if ((s->name[0] == '$' || s->name[0] == ',' || s->name[0] == ';') && s->name[1] == 0) {
            // escaped, so that the reader keeps it a string
            const unsigned char c = static_cast<unsigned char>(s->name[0]);
            const char e[8] = {'"', '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], '"'};
            writeBytes(x, e, 8);
        } else {
            writeString(x, s->name);
        }
        return 0;
    }
    case A_OBJ: {
        t_object *o = a->a_w.w_obj;
        symbol *cls = o ? object_classname(o) : nullptr;
        if (!cls) {
            writeBytes(x, "null", 4);
            return -1;
        }
        if (cls == sym_string()) {
            const char *t = string_getptr(o);
            if (!t)
                t = "";
            // A text the reader would take for a semicolon, comma or dollar
            // atom gets its first character escaped, so it reads back as text.
            if (readsAsSpecial(t)) {
                const unsigned char c = static_cast<unsigned char>(t[0]);
                const char e[7] = {'"', '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                writeQuoted(x, e, 7, t + 1, strlen(t + 1), "\"", 1);
            } else {
                writeString(x, t);
            }
            return 0;
        }
        writeString(x, cls->name);
        return -1;
    }
    case A_SEMI:
        writeString(x, ";");
        return -1;
    case A_COMMA:
        writeString(x, ",");
        return -1;
    case A_DOLLAR: {
        buf[0] = '$';
        auto r = std::to_chars(buf + 1, buf + sizeof(buf) - 1, static_cast<long long>(a->a_w.w_long));
        *r.ptr = 0;
        writeString(x, buf);
        return -1;
    }
    case A_DOLLSYM: {
        symbol *s = a->a_w.w_sym;
        if (!s || !s->name)
            writeBytes(x, "\"\"", 2);
        else
            writeQuoted(x, "\"$", 2, s->name, strlen(s->name), "\"", 1);
        return -1;
    }
    default:
        post("jsonwriter_writeatom: unsupported atom type: %d", int(a->a_type));
        writeBytes(x, "null", 4);
        return -1;
    }
}

// Nested values are written from a work list rather than by recursion, so a
// value nested thousands deep (a file may hold one) needs no stack.
struct Frame {
    t_object *obj;
    bool dict;
    size_t begin, pos, end; // dictionary: its range of the entry list; atomarray: atom indexes
    const t_atom *av;       // the atomarray's atoms; null: read one at a time
    t_atom_long saved;      // the enclosing dictionary's entrywritten
};

// Past this depth the open containers are kept in a set, so that one holding
// itself is written as null instead of growing the work list for ever.
constexpr size_t kCycleCheckDepth = 256;

struct Work {
    std::vector<Frame> frames;
    std::vector<t_dictionary_entry *> entries;
    std::unordered_set<t_object *> open;

    Work()
    {
        frames.reserve(32);
        entries.reserve(256);
    }
    bool enter(t_object *o)
    {
        if (open.empty() && frames.size() < kCycleCheckDepth)
            return true;
        if (open.empty())
            for (const Frame &f : frames)
                open.insert(f.obj);
        return open.insert(o).second;
    }
    void leave(t_object *o)
    {
        if (!open.empty())
            open.erase(o);
    }
};

void collectEntry(t_dictionary_entry *e, std::vector<t_dictionary_entry *> *entries) { entries->push_back(e); }

// The comma, the indent and the quoted key of a dictionary entry.
void writeKey(t_jsonwriter *x, t_dictionary_entry *entry)
{
    const bool comma = x->entrywritten != 0;
    x->entrywritten = 1;
    symbol *key = dictionary_entry_getkey(entry);
    const char *k = key && key->name ? key->name : "";
    const size_t kl = strlen(k);
    const size_t tabs = tabCount(x);
    if (kl <= kEscapeChunk) {
        // the comma, the indent and the quoted key in one piece
        if (char *o = room(x, 2 + tabs + 1 + kl * 6 + 4)) {
            if (comma)
                o[0] = ',', o[1] = '\n', o += 2;
            o = putTabs(o, tabs);
            *o++ = '"';
            o = putEscaped(o, reinterpret_cast<const unsigned char *>(k), kl);
            memcpy(o, "\" : ", 4);
            done(x, o + 4);
        }
    } else {
        if (comma)
            writeBytes(x, ",\n", 2);
        jsonwriter_writeindent(x);
        writeQuoted(x, "\"", 1, k, kl, "\" : ", 4);
    }
}

void openDictionary(t_jsonwriter *x, Work &w, t_dictionary *d)
{
    size_t tabs = tabCount(x);
    if (char *o = room(x, tabs + 2)) {
        o = putTabs(o, tabs);
        o[0] = '{', o[1] = '\n';
        done(x, o + 2);
    }
    x->level++;
    Frame f{reinterpret_cast<t_object *>(d), true, w.entries.size(), w.entries.size(), 0, nullptr, x->entrywritten};
    x->entrywritten = 0;
    if (d)
        dictionary_funall(d, as_method(collectEntry), &w.entries);
    f.end = w.entries.size();
    w.frames.push_back(f);
}

// True when the array is left open on the work list.
bool openArray(t_jsonwriter *x, Work &w, t_atomarray *arr)
{
    writeBytes(x, "[ ", 2);
    x->level++;
    long n = 0;
    t_atom *av = nullptr;
    Frame f{reinterpret_cast<t_object *>(arr), false, 0, 0, 0, nullptr, 0};
    if (arr && atomarray_getatoms(arr, &n, &av) == 0 && (n == 0 || av)) {
        // Most arrays hold no object at all: written at once, with no frame.
        if (std::none_of(av, av + n, [](const t_atom &a) { return a.a_type == A_OBJ; })) {
            for (long i = 0; i < n; i++) {
                if (i > 0)
                    writeBytes(x, ", ", 2);
                writeFlat(x, &av[i]);
            }
            x->level--;
            writeBytes(x, " ]", 2);
            return false;
        }
        f.av = av;
        f.end = size_t(n);
    } else {
        f.end = arr ? size_t(std::max<t_atom_long>(atomarray_getsize(arr), 0)) : 0;
    }
    w.frames.push_back(f);
    return true;
}

// Writes a, or opens the dictionary or atomarray it holds on the work list
// (true; drain() writes the rest). rc is writeatom's answer for a.
inline bool openValue(t_jsonwriter *x, Work &w, const t_atom *a, t_atom_long &rc)
{
    rc = 0;
    if (a->a_type == A_OBJ && a->a_w.w_obj) {
        t_object *o = a->a_w.w_obj;
        symbol *cls = object_classname(o);
        const bool dict = cls == sym_dictionary();
        if (dict || cls == sym_atomarray()) {
            if (!w.enter(o)) {
                writeBytes(x, "null", 4);
                rc = -1;
                return false;
            }
            if (dict) {
                openDictionary(x, w, reinterpret_cast<t_dictionary *>(o));
                return true;
            }
            if (openArray(x, w, reinterpret_cast<t_atomarray *>(o)))
                return true;
            w.leave(o);
            return false;
        }
    }
    rc = writeFlat(x, a);
    return false;
}

void closeFrame(t_jsonwriter *x, Work &w)
{
    const Frame f = w.frames.back();
    w.frames.pop_back();
    w.leave(f.obj);
    x->level--;
    if (f.dict) {
        w.entries.resize(f.begin);
        x->entrywritten = f.saved;
        const size_t tabs = tabCount(x);
        if (char *o = room(x, tabs + 3)) {
            *o++ = '\n';
            o = putTabs(o, tabs);
            o[0] = '}', o[1] = '\n';
            done(x, o + 2);
        }
    } else {
        writeBytes(x, " ]", 2);
    }
}

// Writes what the open containers still hold, innermost first. Each frame
// writes its values in one run until one of them opens a container (which
// may move the frames, so the run ends there).
void drain(t_jsonwriter *x, Work &w)
{
    t_atom_long rc;
    while (!w.frames.empty()) {
        Frame &f = w.frames.back();
        if (f.pos >= f.end) {
            closeFrame(x, w);
            continue;
        }
        if (f.dict) {
            while (f.pos < f.end) {
                t_dictionary_entry *e = w.entries[f.pos++];
                writeKey(x, e);
                t_atom v;
                dictionary_entry_getvalue(e, &v);
                if (openValue(x, w, &v, rc))
                    break;
            }
        } else if (f.av) {
            const t_atom *av = f.av;
            while (f.pos < f.end) {
                const size_t i = f.pos++;
                if (i % kWarmRun == 0)
                    warmAtoms(av + i, long(std::min(kWarmRun, f.end - i)));
                if (i > 0)
                    writeBytes(x, ", ", 2);
                if (openValue(x, w, &av[i], rc))
                    break;
            }
        } else {
            const size_t i = f.pos++;
            if (i > 0)
                writeBytes(x, ", ", 2);
            t_atom a;
            if (atomarray_getindex(reinterpret_cast<t_atomarray *>(f.obj), long(i), &a) != 0) {
                a.a_type = A_NOTHING;
                a.a_w.w_long = 0;
            }
            openValue(x, w, &a, rc);
        }
    }
}

} // namespace

extern "C" {

void jsonwriter_initclass(void)
{
    try {
        std::call_once(s_classOnce, makeClass);
    } catch (...) {
    }
}

t_jsonwriter *jsonwriter_new(void)
{
    jsonwriter_initclass();
    if (!s_writerClass)
        return nullptr;
    auto *x = static_cast<t_jsonwriter *>(object_alloc(s_writerClass));
    if (!x)
        return nullptr;
    x->level = 0;
    x->length = 0;
    x->entrywritten = 0;
    x->detached = 0;
    x->output = sysmem_newhandle(1);
    if (!x->output) {
        object_free(x);
        return nullptr;
    }
    (*x->output)[0] = 0;
    return x;
}

void jsonwriter_free(t_jsonwriter *x)
{
    if (!x)
        return;
    if (!x->detached && x->output)
        sysmem_freehandle(x->output);
    x->output = nullptr;
}

void jsonwriter_write(t_jsonwriter *x, const char *text)
{
    if (x && text)
        writeBytes(x, text, strlen(text));
}

void jsonwriter_writeindent(t_jsonwriter *x)
{
    if (!x)
        return;
    size_t n = tabCount(x);
    if (n == 0)
        return;
    if (char *o = room(x, n))
        done(x, putTabs(o, n));
}

void jsonwriter_writeline(t_jsonwriter *x, const char *text)
{
    if (!x)
        return;
    jsonwriter_writeindent(x);
    jsonwriter_write(x, text);
    writeBytes(x, "\n", 1);
}

void jsonwriter_writestring(t_jsonwriter *x, const char *text)
{
    if (x)
        writeString(x, text);
}

void jsonwriter_writeentry(t_dictionary_entry *entry, t_jsonwriter *x)
{
    if (!x || !entry)
        return;
    Work w;
    writeKey(x, entry);
    t_atom v;
    dictionary_entry_getvalue(entry, &v);
    t_atom_long rc = 0;
    if (openValue(x, w, &v, rc))
        drain(x, w);
}

t_atom_long jsonwriter_writedictionary(t_jsonwriter *x, t_dictionary *d)
{
    if (!x)
        return -1;
    Work w;
    openDictionary(x, w, d);
    drain(x, w);
    return 0;
}

t_atom_long jsonwriter_writeatomarray(t_jsonwriter *x, t_atomarray *arr)
{
    if (!x)
        return -1;
    Work w;
    openArray(x, w, arr);
    drain(x, w);
    return 0;
}

t_atom_long jsonwriter_writeatom(t_jsonwriter *x, const t_atom *a)
{
    if (!x || !a)
        return -1;
    Work w;
    t_atom_long rc = 0;
    if (openValue(x, w, a, rc))
        drain(x, w);
    return rc;
}

t_atom_long jsonwriter_getoutput(t_jsonwriter *x, t_handle *out)
{
    if (!x || !out)
        return -1;
    if (x->output)
        sysmem_resizehandle(x->output, size_t(x->length) + 1);
    *out = x->output;
    return 0;
}

t_atom_long jsonwriter_detachoutput(t_jsonwriter *x, long flag)
{
    if (!x)
        return -1;
    x->detached = flag ? 1 : 0;
    return 0;
}

} // extern "C"
