// Atom vectors as text and back, and atom vectors built from plain values.
#include "kiv/atomtext.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/tokenizer.h"
#include "kiv/atom.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Turns atom vectors into text and text into atom vectors, and moves atoms to and from C variables
// under a format string. For text, atom_gettext has appendAtom add to one string, which is copied
// out at the end; for parsing, atom_setparse runs readatom over the text through parseInto.
// setFormat collects atoms in a FormatBuilder, while getFormat walks an existing vector and writes
// through the caller's pointers. The functions that produce data share one convention: a positive
// size with a non-null pointer means the caller's own array, filled up to that size, and otherwise
// a sysmem block is made that the caller must free. Exceptions are caught before they reach the C
// callers.
constexpr long kMaxParsedAtoms = 1048576;
// Serves twice in setFormat: as the most atoms built when the caller gives no array, and as the
// size of the scratch array offered to getters.
constexpr long kFormatAtoms = 2048;
constexpr size_t kTokenBufferSize = 32768;
// Written into the first scratch atom before a getter runs, so that an unchanged type shows the
// getter stored nothing there.
constexpr int16_t kUntouched = -1;

// Both parts must hold: a leftover pointer with a count of 0 is treated as no array, and the
// pointer is then replaced by a new block.
bool callerArray(const long *ac, t_atom *const *av) { return *ac > 0 && *av; }

// ---- atom_gettext ----

// Any white space the tokenizer splits on, so a quoted symbol reads back whole.
bool hasWhiteSpace(const char *s)
{
    // The cast keeps isspace within its defined range, and the test against 128 keeps the bytes of
    // multi-byte UTF-8 characters from counting as spaces in some locale.
    for (; *s; ++s)
        if ((unsigned char)*s < 128 && std::isspace((unsigned char)*s))
            return true;
    return false;
}

// Flag 0x4 forces quotes and wins over 0x2, which writes the text raw. With neither, white space
// decides: a b becomes "a b" in quotes, while a,b becomes a\,b without them. The prefix is written
// unescaped, inside the quotes if there are any.
void appendSymbolText(std::string &out, const char *prefix, const char *text, long flags)
{
    bool quote = (flags & 0x4) || (!(flags & 0x2) && hasWhiteSpace(text));
    if (quote) {
        out += '"';
        out += prefix;
        // Between quotes just the quote and the backslash need escaping; commas, semicolons and
        // dollar signs stay as they are.
        for (const char *p = text; *p; ++p) {
            if (*p == '"' || *p == '\\')
                out += '\\';
            out += *p;
        }
        out += '"';
        return;
    }
    out += prefix;
    if (flags & 0x2) {
        out += text;
        return;
    }
    for (const char *p = text; *p; ++p) {
        // The loop ends before the terminating zero, which matters here because strchr would
        // report a match for it.
        if (std::strchr("\"\\,;$", *p))
            out += '\\';
        out += *p;
    }
}

// Flag 0x20 picks the shortest exact form and is tested before 0x40, which picks two decimals; the
// default is six. Trailing zeros then go unless 0x10 is set: 1.5 is printed as 1.500000 and ends
// as "1.5", and 2 ends as "2." with its point kept.
void appendFloat(std::string &out, double f, long flags)
{
    // The largest double needs 309 integer digits in fixed form, plus sign, point and decimals, so
    // a small buffer would not do.
    char num[400];
    // The three bytes held back from both conversions below leave space for the ".0" and the
    // terminator that may follow.
    if (flags & 0x20) {
        // Shortest fixed form that reads back to the same double; it always
        // keeps a point so that removing zeros cannot change the integer part.
        auto r = std::to_chars(num, num + sizeof num - 3, f, std::chars_format::fixed);
        char *end = r.ec == std::errc() ? r.ptr : num + std::snprintf(num, sizeof num - 3, "%f", f);
        *end = 0;
        // Infinity and NaN do not end in a digit, so they get no decimals. Without the added
        // point, 100 would lose its zeros below and read as 1.
        if (std::isdigit((unsigned char)end[-1]) && !std::strchr(num, '.')) {
            *end++ = '.';
            *end++ = '0';
            *end = 0;
        }
    } else {
        std::snprintf(num, sizeof num, (flags & 0x40) ? "%.2f" : "%f", f);
    }
    if (!(flags & 0x10)) {
        size_t len = std::strlen(num);
        // Stops at the point or at the first other digit, and leaves at least one character.
        while (len > 1 && num[len - 1] == '0')
            --len;
        num[len] = 0;
    }
    out += num;
}

// Prefers the text the object gives for its value and falls back to its class name. The object
// must hand over a sysmem block, because it is freed here after copying.
void appendObject(std::string &out, t_object *o)
{
    if (!o || o->o_magic != OB_MAGIC) {
        out += "<nogood_object>";
        return;
    }
    long size = 0;
    char *text = nullptr;
    // If the object does not fill in text, the pointer stays null and the class name is used
    // instead.
    object_method(o, gensym("getvaluetext"), &size, &text);
    if (text) {
        out += text;
        sysmem_freeptr(text);
        return;
    }
    symbol *cls = object_classname(o);
    out += cls && cls->name ? cls->name : "";
}

// Both an unlisted atom type and a symbol atom without a usable name come out as <unknown>, so
// every atom leaves some mark or its own text in the output.
void appendAtom(std::string &out, const t_atom &a, long flags)
{
    char num[32];
    switch (a.a_type) {
    case A_LONG:
        std::snprintf(num, sizeof num, "%lld", (long long)a.a_w.w_long);
        out += num;
        break;
    case A_FLOAT:
        appendFloat(out, a.a_w.w_float, flags);
        break;
    case A_SYM:
    case A_DOLLSYM:
        if (!a.a_w.w_sym || !a.a_w.w_sym->name)
            out += "<unknown>";
        else
            appendSymbolText(out, a.a_type == A_DOLLSYM ? "$" : "", a.a_w.w_sym->name, flags);
        break;
    case A_OBJ:
        appendObject(out, a.a_w.w_obj);
        break;
    case A_SEMI:
        out += ';';
        break;
    case A_COMMA:
        out += ',';
        break;
    case A_DOLLAR:
        std::snprintf(num, sizeof num, "$%lld", (long long)a.a_w.w_long);
        out += num;
        break;
    default:
        out += "<unknown>";
        break;
    }
}

// ---- atom_setparse ----

long parseInto(const char *text, t_atom *dst, long limit, char *token)
{
    // A null dst makes this a counting pass, which lets atom_setparse size its block exactly
    // before reading the same text again. The cursor p is a local copy, so the caller's pointer
    // does not move.
    char *p = const_cast<char *>(text);
    t_atom_long pos = 0, end = (t_atom_long)std::strlen(text);
    t_atom a;
    long n = 0;
    // The limit is tested first, so no atom is read that has no slot to go to.
    while (n < limit && readatom(token, &p, &pos, end, &a)) {
        if (dst)
            dst[n] = a;
        ++n;
    }
    return n;
}

// ---- atom_setformat ----

class FormatBuilder {
public:
    // The builder does not own dst, which must have space for limit atoms and outlive it.
    FormatBuilder(t_atom *dst, long limit) : dst_(dst), limit_(limit) {}

    long room() const { return limit_ - n_; }
    long count() const { return n_; }
    // Atoms past the limit are dropped without an error, so the count stays within the array
    // whatever the callers push.
    void push(const t_atom &a)
    {
        if (n_ < limit_)
            dst_[n_++] = a;
    }
    void pushLong(t_atom_long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        push(a);
    }
    void pushFloat(double v)
    {
        t_atom a;
        atom_setfloat(&a, v);
        push(a);
    }
    void pushSym(symbol *s)
    {
        t_atom a;
        atom_setsym(&a, s);
        push(a);
    }
    void pushObj(void *o)
    {
        t_atom a;
        atom_setobj(&a, o);
        push(a);
    }
    // Atoms a getter wrote into the scratch array (or into a block of its own).
    void pushFrom(long n, t_atom *got, t_atom *scratch)
    {
        // A null array adds nothing, whatever the count says.
        if (got)
            for (long i = 0; i < n && room() > 0; ++i)
                push(got[i]);
        // A block the getter made is released even when part of it did not fit; the scratch array
        // is kept, since later letters use it again.
        if (got && got != scratch)
            sysmem_freeptr(got);
    }

private:
    t_atom *dst_;
    long limit_;
    long n_ = 0;
};

// Allocated at the first letter that needs a getter and then reused, so formats of plain values do
// not pay for it.
t_atom *scratchArray(std::unique_ptr<t_atom[]> &scratch)
{
    if (!scratch)
        scratch.reset(new t_atom[kFormatAtoms]);
    return scratch.get();
}

// Count argument of the array letters, cut to the room left.
long arrayCount(int given, const FormatBuilder &b)
{
    // A negative count becomes 0. With 5 given and room for 3 the result is 3, and the caller's
    // last two elements are not read.
    long n = given > 0 ? given : 0;
    return n < b.room() ? n : b.room();
}

// Each letter takes its arguments off the list in a fixed order, so a format that does not match
// the arguments misreads everything after the mismatch. Unknown letters take none. The loop ends
// once the room is used up, leaving later arguments unread.
kernel_err setFormat(long *ac, t_atom **av, const char *fmt, va_list args)
{
    bool caller = callerArray(ac, av);
    std::vector<t_atom> local;
    t_atom *dst;
    long limit;
    if (caller) {
        dst = *av;
        limit = *ac;
    } else {
        // Built in a local array first, so the block handed out at the end can have exactly the
        // final size and an exception midway leaks nothing.
        local.resize(kFormatAtoms);
        dst = local.data();
        limit = kFormatAtoms;
    }
    FormatBuilder b(dst, limit);
    std::unique_ptr<t_atom[]> scratch;
    symbol *const s_null = gensym("<NULL>");

    for (const char *f = fmt ? fmt : ""; *f && b.room() > 0; ++f) {
        switch (*f) {
        case 'a': {
            // A null atom pointer still yields an atom, the integer 0, so later atoms keep their
            // positions.
            const t_atom *a = va_arg(args, const t_atom *);
            if (a)
                b.push(*a);
            else
                b.pushLong(0);
            break;
        }
        case 'c':
        case 'l':
            // These two letters read an int; a 64-bit value has to be passed with 'x'.
            b.pushLong(va_arg(args, int));
            break;
        case 'x':
            b.pushLong(va_arg(args, t_atom_long));
            break;
        case 'd':
        case 'f':
            // C promotes float arguments to double in a variable argument list, so both letters
            // read the same type.
            b.pushFloat(va_arg(args, double));
            break;
        case 's':
            b.pushSym(va_arg(args, symbol *));
            break;
        case 'z': {
            const char *z = va_arg(args, const char *);
            b.pushSym(z ? gensym(z) : s_null);
            break;
        }
        case 'o':
            b.pushObj(va_arg(args, void *));
            break;
        case 'b':
        case 'p':
        case 'v':
        case '@': {
            t_atom *tmp = scratchArray(scratch);
            // Preset so that each getter sees a caller's array of kFormatAtoms atoms and fills it
            // instead of allocating.
            long n = kFormatAtoms;
            t_atom *got = tmp;
            // A getter that answers without touching the array (no such
            // method, invalid object) must not make the scratch atoms count.
            tmp[0].a_type = kUntouched;
            if (*f == 'b') {
                // A failure just sets the count to 0; pushFrom still gets the array and frees it
                // if the getter made its own.
                if (atom_setbinbuf(&n, &got, va_arg(args, void *)) != KERNEL_ERR_NONE)
                    n = 0;
            } else if (*f == 'p') {
                // The status is not needed, because atom_setparse sets the count to 0 itself when
                // it fails.
                atom_setparse(&n, &got, va_arg(args, const char *));
            } else if (*f == 'v') {
                if (object_getvalueof(va_arg(args, void *), &n, &got) != KERNEL_ERR_NONE)
                    n = 0;
            } else {
                // The name comes before the object in the argument list. Reading both into locals
                // first fixes that order, which the evaluation order of call arguments would not.
                symbol *name = va_arg(args, symbol *);
                void *obj = va_arg(args, void *);
                if (object_attr_getvalueof(obj, name, &n, &got) != KERNEL_ERR_NONE)
                    n = 0;
            }
            // All three signs are required: the same array, the full count and the untouched
            // marker. A getter that really filled the array has changed the marker.
            if (got == tmp && n == kFormatAtoms && tmp[0].a_type == kUntouched)
                n = 0;
            b.pushFrom(n, got, tmp);
            break;
        }
        case 'A': {
            // Count and pointer are both taken before the null test, so the argument list stays in
            // step even when the array is null.
            long n = arrayCount(va_arg(args, int), b);
            const t_atom *p = va_arg(args, const t_atom *);
            for (long i = 0; p && i < n; ++i)
                b.push(p[i]);
            break;
        }
        case 'C': {
            long n = arrayCount(va_arg(args, int), b);
            const unsigned char *p = va_arg(args, const unsigned char *);
            // Read as unsigned bytes, giving values from 0 to 255.
            for (long i = 0; p && i < n; ++i)
                b.pushLong(p[i]);
            break;
        }
        case 'D': {
            long n = arrayCount(va_arg(args, int), b);
            const double *p = va_arg(args, const double *);
            for (long i = 0; p && i < n; ++i)
                b.pushFloat(p[i]);
            break;
        }
        case 'F': {
            long n = arrayCount(va_arg(args, int), b);
            const float *p = va_arg(args, const float *);
            for (long i = 0; p && i < n; ++i)
                b.pushFloat(p[i]);
            break;
        }
        case 'L':
            post("atom_setformat: warning! 'L' is ambiguous!");
            [[fallthrough]];
        case 'X': {
            long n = arrayCount(va_arg(args, int), b);
            const t_atom_long *p = va_arg(args, const t_atom_long *);
            for (long i = 0; p && i < n; ++i)
                b.pushLong(p[i]);
            break;
        }
        case 'O': {
            long n = arrayCount(va_arg(args, int), b);
            void *const *p = va_arg(args, void *const *);
            for (long i = 0; p && i < n; ++i)
                b.pushObj(p[i]);
            break;
        }
        case 'S': {
            long n = arrayCount(va_arg(args, int), b);
            symbol *const *p = va_arg(args, symbol *const *);
            for (long i = 0; p && i < n; ++i)
                b.pushSym(p[i]);
            break;
        }
        case 'Z': {
            long n = arrayCount(va_arg(args, int), b);
            const char *const *p = va_arg(args, const char *const *);
            // Here a null array is not skipped: it gives n atoms holding the <NULL> symbol, as a
            // null entry does.
            for (long i = 0; i < n; ++i)
                b.pushSym(p && p[i] ? gensym(p[i]) : s_null);
            break;
        }
        default:
            break;
        }
    }

    *ac = b.count();
    // With nothing built, no block is made and *av stays as it was, so the count is what tells the
    // caller whether there is anything to read.
    if (!caller && b.count() > 0) {
        auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (size_t)b.count()));
        if (!block)
            return KERNEL_ERR_OUT_OF_MEM;
        std::memcpy(block, local.data(), sizeof(t_atom) * (size_t)b.count());
        *av = block;
    }
    return KERNEL_ERR_NONE;
}

// ---- atom_getformat ----

void getFormat(long ac, const t_atom *av, const char *fmt, va_list args)
{
    if (!av || !fmt)
        return;
    long i = 0;
    // When the atoms run out, the remaining destinations are left alone, so callers can preset
    // defaults. With "lls" and two atoms, the symbol variable keeps its earlier value.
    for (const char *f = fmt; *f && i < ac; ++f) {
        const t_atom *a = av + i;
        long left = ac - i;
        switch (*f) {
        case 'a':
            // A null destination skips its atom: nothing is written, but the index still moves on.
            // The other single-value letters work the same way.
            if (auto *p = va_arg(args, t_atom *))
                *p = *a;
            ++i;
            break;
        case 'c':
            // Keeps the low eight bits, so 257 is stored as 1.
            if (auto *p = va_arg(args, char *))
                *p = (char)(atom_getlong(a) & 0xff);
            ++i;
            break;
        case 'l':
        case 'x':
            // Unlike in setFormat, 'l' means a full t_atom_long here, and the destination must be
            // that wide.
            if (auto *p = va_arg(args, t_atom_long *))
                *p = atom_getlong(a);
            ++i;
            break;
        case 'f':
            if (auto *p = va_arg(args, float *))
                *p = (float)atom_getfloat(a);
            ++i;
            break;
        case 'd':
            if (auto *p = va_arg(args, double *))
                *p = atom_getfloat(a);
            ++i;
            break;
        case 's':
            if (auto *p = va_arg(args, symbol **))
                *p = atom_getsym(a);
            ++i;
            break;
        case 'z':
            if (auto *p = va_arg(args, const char **)) {
                // The caller receives the symbol's own name, not a copy, and must not free it; an
                // atom without a symbol gives an empty string.
                symbol *s = atom_getsym(a);
                *p = s && s->name ? s->name : "";
            }
            ++i;
            break;
        case 'o':
            if (auto *p = va_arg(args, void **))
                *p = atom_getobj(a);
            ++i;
            break;
        case 'A':
        case 'C':
        case 'D':
        case 'F':
        case 'L':
        case 'O':
        case 'S':
        case 'X':
        case 'Z': {
            if (*f == 'L')
                post("atom_getformat: warning! 'L' is ambiguous!");
            int given = va_arg(args, int);
            void *p = va_arg(args, void *);
            long n = given > 0 ? given : 0;
            // Asking for 5 with 2 atoms left writes 2 elements and leaves the other 3 as they
            // were.
            if (n > left)
                n = left;
            switch (*f) {
            case 'A': atom_getatom_array(n, a, n, static_cast<t_atom *>(p)); break;
            case 'C': atom_getchar_array(n, a, n, static_cast<unsigned char *>(p)); break;
            case 'D': atom_getdouble_array(n, a, n, static_cast<double *>(p)); break;
            case 'F': atom_getfloat_array(n, a, n, static_cast<float *>(p)); break;
            case 'O': atom_getobj_array(n, a, n, static_cast<void **>(p)); break;
            case 'S': atom_getsym_array(n, a, n, static_cast<symbol **>(p)); break;
            case 'Z':
                for (long k = 0; p && k < n; ++k) {
                    symbol *s = atom_getsym(a + k);
                    static_cast<const char **>(p)[k] = s && s->name ? s->name : "";
                }
                break;
            default: atom_getlong_array(n, a, n, static_cast<t_atom_long *>(p)); break;
            }
            i += n;
            break;
        }
        default:
            break;
        }
    }
}

} // namespace

extern "C" {

// A caller's buffer is filled and cut to its size, and *textsize is left unchanged. Otherwise a
// new block is returned whose reported size counts the terminator, except that an empty vector
// reports 0.
kernel_err atom_gettext(long ac, const t_atom *av, long *textsize, char **text, long flags)
{
    if (!textsize || !text)
        return KERNEL_ERR_GENERIC;
    bool callerBlock = *text && *textsize > 0;
    // Tested before the null check on av, so an empty vector needs no array.
    if (ac == 0) {
        if (callerBlock) {
            (*text)[0] = 0;
        } else {
            char *block = sysmem_newptr(1);
            if (!block)
                return KERNEL_ERR_GENERIC;
            block[0] = 0;
            *text = block;
            *textsize = 0;
        }
        return KERNEL_ERR_NONE;
    }
    if (!av || ac < 0)
        return KERNEL_ERR_GENERIC;
    try {
        std::string out;
        const char *sep = (flags & 0x8) ? ", " : " ";
        for (long i = 0; i < ac; ++i) {
            appendAtom(out, av[i], flags);
            // No separator goes before a comma atom: the atoms a, comma and b give "a, b".
            if (i + 1 < ac && av[i + 1].a_type != A_COMMA)
                out += sep;
        }
        if (callerBlock) {
            // Counted in bytes: a buffer of 8 takes at most 7 bytes of text and the terminator.
            size_t n = out.size() < (size_t)(*textsize - 1) ? out.size() : (size_t)(*textsize - 1);
            std::memcpy(*text, out.data(), n);
            (*text)[n] = 0;
        } else {
            char *block = sysmem_newptr(out.size() + 1);
            if (!block)
                return KERNEL_ERR_GENERIC;
            std::memcpy(block, out.c_str(), out.size() + 1);
            *text = block;
            *textsize = (long)out.size() + 1;
        }
        return KERNEL_ERR_NONE;
    } catch (...) {
        // The string can throw when memory runs out, and that must not pass through the C
        // interface.
        return KERNEL_ERR_GENERIC;
    }
}

kernel_err atom_setparse(long *ac, t_atom **av, const char *parsestr)
{
    if (!ac || !av)
        return KERNEL_ERR_NONE;
    if (!parsestr || !*parsestr) {
        *ac = 0;
        return KERNEL_ERR_NONE;
    }
    // There is no try block in this function, so the non-throwing form is used and failure is
    // returned as a status.
    std::unique_ptr<char[]> token(new (std::nothrow) char[kTokenBufferSize]);
    if (!token) {
        *ac = 0;
        return KERNEL_ERR_OUT_OF_MEM;
    }
    long limit;
    if (callerArray(ac, av)) {
        limit = *ac;
    } else {
        // The first pass counts the atoms, up to kMaxParsedAtoms, and the second fills a block of
        // just that size. Text that yields no atoms returns success with a count of 0 and no
        // block.
        limit = parseInto(parsestr, nullptr, kMaxParsedAtoms, token.get());
        *ac = 0;
        if (limit == 0)
            return KERNEL_ERR_NONE;
        auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (size_t)limit));
        if (!block)
            return KERNEL_ERR_OUT_OF_MEM;
        *av = block;
    }
    *ac = parseInto(parsestr, *av, limit, token.get());
    return KERNEL_ERR_NONE;
}

kernel_err atom_setformat_va(long *ac, t_atom **av, const char *fmt, va_list args)
{
    if (!ac || !av)
        return KERNEL_ERR_INVALID_PTR;
    // Both the local array and the scratch array in setFormat can throw; either becomes an
    // out-of-memory status here.
    try {
        return setFormat(ac, av, fmt, args);
    } catch (...) {
        return KERNEL_ERR_OUT_OF_MEM;
    }
}

kernel_err atom_setformat(long *ac, t_atom **av, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    kernel_err r = atom_setformat_va(ac, av, fmt, args);
    va_end(args);
    return r;
}

kernel_err atom_getformat_va(long ac, const t_atom *av, const char *fmt, va_list args)
{
    getFormat(ac, av, fmt, args);
    return KERNEL_ERR_NONE;
}

kernel_err atom_getformat(long ac, const t_atom *av, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    getFormat(ac, av, fmt, args);
    va_end(args);
    return KERNEL_ERR_NONE;
}

kernel_err atom_setbinbuf(long *ac, t_atom **av, void *buf)
{
    if (!ac || !av)
        return KERNEL_ERR_NONE;
    bool caller = callerArray(ac, av);
    long total = buf ? binbuf_countatoms(buf) : 0;
    if (total < 0)
        return KERNEL_ERR_GENERIC;
    if (total == 0) {
        *ac = 0;
        return KERNEL_ERR_NONE;
    }
    long limit = total;
    if (caller) {
        // A caller's array that is too small gets the first atoms, and the call still succeeds.
        limit = *ac < total ? *ac : total;
    } else {
        auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (size_t)total));
        if (!block)
            return KERNEL_ERR_GENERIC;
        *av = block;
    }
    // These two form the read position in the buffer: they start at 0, and binbuf_getatom gets
    // them by address for every atom, so they must not be reset inside the loop.
    long typeindex = 0, valueoffset = 0, n = 0;
    t_atom a;
    while (n < limit && binbuf_getatom(buf, &typeindex, &valueoffset, &a) == 0)
        (*av)[n++] = a;
    *ac = n;
    return KERNEL_ERR_NONE;
}

kernel_err atom_setobjval(long *ac, t_atom **av, t_object *obj) { return object_getvalueof(obj, ac, av); }

kernel_err atom_setattrval(long *ac, t_atom **av, t_symbol *attrname, t_object *obj)
{
    return object_attr_getvalueof(obj, attrname, ac, av);
}

} // extern "C"
