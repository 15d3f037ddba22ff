// Message buffers: packed storage, filling, reading, symbol conversion and
// evaluation. The text form and files are in binbuf_text.cpp.
#include "kiv/binbuf.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <memory>
#include <vector>

#include "core/kernel/binbuf_internal.h"
#include "jpatcherlib/model/jpatcher_loadreport.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/loadbang.h"
#include "kiv/loader.h"
#include "kiv/sysmem.h"
#include "kiv/table.h"
#include "kiv/atom.h"
#include "kiv/legacy.h"
#include "kiv/objfree.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"

using namespace kiv::objsys;

extern "C" {
// Keeps a list of atoms in one resizable block and sends the messages it holds to objects. Type
// bytes come first, ended by a 0 byte, and the 8-byte values of the atoms that have one follow
// from b_typesize up to b_used. Filling calls convert symbols to dollar or separator atoms where
// needed and end in append, which moves the values up when the type area grows. Readers walk the
// block with a pair of cursors, a type index and a value byte offset, that must advance together.
// The evaluator walks it the same way, finds a receiver, collects atoms up to a separator and
// sends them.
char g_binbuf_error = 0;
char g_kiv_floatcorrect = 1;
}

namespace kiv::binbuf {

// Writers and readers must agree on this test: an atom that takes a type byte but no value bytes
// shifts the value offset of everything after it if one side counts it differently.
bool has_value(int type) { return type != A_SEMI && type != A_COMMA; }

// Copies character by character, so the text a\,b comes out as a,b, and a doubled backslash leaves
// one.
std::string unescape(const char *t)
{
    std::string out;
    for (; *t; ++t) {
        if (*t == '\\') {
            if (!t[1])
                break; // a backslash at the very end is dropped
            ++t;
        }
        out.push_back(*t);
    }
    return out;
}

// Rewrites the atom in place. Dollar and separator forms are tested before backslashes are
// removed, so \$1 ends up as the plain symbol $1 and \; as the plain symbol ; instead of a dollar
// atom or a separator.
void convert_symbol(t_atom *a)
{
    if (a->a_type != A_SYM || !a->a_w.w_sym)
        return;
    const char *t = a->a_w.w_sym->name;
    auto digit19 = [](char c) { return c >= '1' && c <= '9'; };
    // "$3" becomes dollar 3 and "$3-x" becomes a dollar symbol named 3-x, without the dollar sign.
    // "$12" matches neither branch and stays a symbol.
    if (t[0] == '$' && digit19(t[1])) {
        if (!t[2]) {
            a->a_type = A_DOLLAR;
            a->a_w.w_long = t[1] - '0';
            return;
        }
        if (!digit19(t[2])) {
            a->a_type = A_DOLLSYM;
            a->a_w.w_sym = std::strchr(t, '\\') ? gensym(unescape(t + 1).c_str()) : gensym(t + 1);
            return;
        }
    }
    // Only the exact texts become separators: ";foo" is a symbol.
    if ((t[0] == ';' || t[0] == ',') && !t[1]) {
        a->a_type = t[0] == ';' ? A_SEMI : A_COMMA;
        a->a_w.w_long = 0;
        return;
    }
    if (std::strchr(t, '\\'))
        a->a_w.w_sym = gensym(unescape(t).c_str());
}

// Counterpart of convert_symbol for the # notation. It accepts the digit 0 as well, and it leaves
// backslashes, separators and dollar texts alone.
void convert_pound(t_atom *a)
{
    if (a->a_type != A_SYM || !a->a_w.w_sym)
        return;
    const char *t = a->a_w.w_sym->name;
    if (t[0] != '#' || t[1] < '0' || t[1] > '9')
        return;
    if (!t[2]) {
        a->a_type = A_DOLLAR;
        a->a_w.w_long = t[1] - '0';
    } else if (t[2] < '0' || t[2] > '9') {
        a->a_type = A_DOLLSYM;
        a->a_w.w_sym = gensym(t + 1);
    }
}

// Works in three steps: compute the new sizes, grow the block, then move the old values and write
// the new atoms. The fields of b change only after the block has grown, which is what leaves the
// buffer intact on failure. Atoms of type 0 must be filtered out by the caller, because that byte
// marks the end.
short append(t_binbuf *b, long n, const t_atom *av, bool reserve, bool presized)
{
    if (!b || n <= 0)
        return 0;
    long v = 0;
    for (long i = 0; i < n; i++)
        if (has_value(av[i].a_type))
            v++;
    t_int64 newsize = b->b_used + 8 * v;
    t_int64 oldT = b->b_typesize;
    // Rounds up to a multiple of 8 strictly above the atom count, so the ending 0 byte has room: 5
    // atoms plus 3 give (8 / 8 + 1) * 8 = 16, not 8.
    t_int64 T = ((b->b_count + n) / 8 + 1) * 8;
    bool grew = T > oldT;
    if (grew) {
        // Spare type bytes put off the next move of the value area: a type area of 64 becomes 64 +
        // 8 * 2 = 80. Below 32 nothing is added.
        if (reserve)
            T += 8 * (T / 32);
        newsize += T - oldT;
    } else {
        T = oldT;
    }
    t_int64 cur = static_cast<t_int64>(sysmem_handlesize(b->b_storage));
    if (!presized || newsize >= cur) {
        // A presized buffer filled batch by batch grows by half again: growing
        // by each batch alone copies the whole buffer per batch wherever
        // realloc can't grow in place.
        t_int64 target = presized && reserve ? std::max(newsize, cur + cur / 2) : newsize;
        // If the generous size is refused, the exact size is tried before giving up.
        if (sysmem_resizehandle(b->b_storage, static_cast<t_ptr_size>(target)) != 0 &&
            (target == newsize || sysmem_resizehandle(b->b_storage, static_cast<t_ptr_size>(newsize)) != 0)) {
            kiv_warn("couldn't grow binbuf to %ld", static_cast<long>(newsize));
            // Set on failure and not reset by the code here, so it stays 1 across later successful
            // appends.
            g_binbuf_error = 1;
            return -1;
        }
    }
    // Fetched after the resize, since growing may have moved the block.
    char *base = *b->b_storage;
    t_int64 valueEnd = b->b_used;
    // The values must move up before the type bytes are written, or the new types would overwrite
    // the first values. memmove is needed because the old and new ranges can overlap.
    if (grew) {
        if (b->b_used > oldT)
            std::memmove(base + T, base + oldT, static_cast<size_t>(b->b_used - oldT));
        valueEnd += T - oldT;
    }
    for (long i = 0; i < n; i++) {
        base[b->b_count + i] = static_cast<char>(av[i].a_type);
        if (has_value(av[i].a_type)) {
            std::memcpy(base + valueEnd, &av[i].a_w, 8);
            valueEnd += 8;
        }
    }
    b->b_typesize = T;
    b->b_count += n;
    b->b_used = valueEnd;
    // Lies inside the type area because T exceeds the new count, so it can't touch a value.
    base[b->b_count] = 0;
    return 0;
}

// An empty buffer still owns 8 bytes: a type area holding the ending 0, and a value area of no
// length that starts at 8. append relies on this shape for its first growth.
void make_empty(t_binbuf *b)
{
    if (b->b_storage && sysmem_handlesize(b->b_storage) != 8)
        sysmem_resizehandle(b->b_storage, 8);
    if (b->b_storage)
        (*b->b_storage)[0] = 0;
    b->b_typesize = 8;
    b->b_count = 0;
    b->b_used = 8;
}

} // namespace kiv::binbuf

using namespace kiv::binbuf;

namespace {

messlist *s_binbufClass = nullptr;
// Held while the class pointer still reads null, so that two threads making their first buffers
// don't both run the class setup.
std::mutex s_installLock;

// Limits the atoms binbuf_insert takes from one message and sets the room of the evaluation stack
// in the fixed-size entry points.
constexpr long kMessageMax = 4096;

inline t_binbuf *B(void *x) { return static_cast<t_binbuf *>(x); }

// Drops atoms that carry no type at all: a 0 type byte would end the buffer
// early and leave the rest unreadable.
std::vector<t_atom> typed_only(long n, const t_atom *av)
{
    // Works on a copy, so the caller's array keeps its length and order, and append gets a count
    // that matches what is stored.
    std::vector<t_atom> out;
    out.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; i++)
        if (av[i].a_type != A_NOTHING)
            out.push_back(av[i]);
    return out;
}

// The count is clamped because binbuf_set takes a short: 40000 atoms would otherwise wrap to
// -25536. Atoms past 32767 are dropped.
void *set_method(void *x, symbol *s, long ac, t_atom *av)
{
    binbuf_set(x, s, static_cast<short>(ac > 32767 ? 32767 : ac), av);
    return nullptr;
}

void *append_method(void *x, symbol *s, long ac, t_atom *av)
{
    binbuf_append(x, s, static_cast<short>(ac > 32767 ? 32767 : ac), av);
    return nullptr;
}

void binbuf_setupclass(long)
{
    c_new(gensym("binbuf"), as_method(binbuf_free), sizeof(t_binbuf), 0, 1);
    addmess(as_method(set_method), "set", A_GIMME, 0);
    addmess(as_method(append_method), "append", A_GIMME, 0);
}

// Byte offset of the value area's atoms before type index `index`.
long value_offset_at(const t_binbuf *b, long index)
{
    // Has to scan from the start, as separators take no value bytes. With the types long,
    // semicolon, symbol the offset at index 3 is 16, not 24.
    const char *base = *b->b_storage;
    long off = 0;
    for (long i = 0; i < index; i++)
        if (has_value(static_cast<unsigned char>(base[i])))
            off += 8;
    return off;
}

// ---- the evaluator over packed storage ----

// Where the evaluator reads from. With a buffer, the bounds are re-read
// after every message (a message may change the buffer it runs over).
struct Packed {
    // Dereferenced anew at each access, because a message that resizes the buffer can move the
    // block.
    t_handle h;
    t_binbuf *b;
    // Used when b is null: the distance from the start of the handle to its first value.
    long fixedValueStart;

    long value_start() const { return b ? static_cast<long>(b->b_typesize) : fixedValueStart; }
    // Reports 0 for an index out of range, the same as the ending byte, so callers have one test
    // for the end. The unsigned cast keeps a type byte of 128 or more from turning negative.
    int type_at(long i) const
    {
        long limit = b ? static_cast<long>(b->b_count) : static_cast<long>(sysmem_handlesize(h));
        if (i < 0 || i >= limit)
            return 0;
        return static_cast<unsigned char>((*h)[i]);
    }
    // The whole 8 bytes must lie inside the used size, else the word is left untouched. memcpy is
    // used because values need not be aligned: binbuf_delete can leave the value area at an offset
    // that isn't a multiple of 8.
    bool value_at(long off, word *w) const
    {
        long end = b ? static_cast<long>(b->b_used) : static_cast<long>(sysmem_handlesize(h));
        long at = value_start() + off;
        if (off < 0 || at + 8 > end)
            return false;
        std::memcpy(w, *h + at, 8);
        return true;
    }
};

const char *element_text(int type, const word &w)
{
    return attostr(type, &w);
}

void *eval_packed(const Packed &p, long argc, t_atom *argv, t_object *receiver, t_atom *stack, long stacksize)
{
    // With no receiver the next element names one; with a receiver it begins a message. For "foo
    // bar 1, baz;" foo is looked up, then gets bar 1 and baz, since a comma keeps the receiver,
    // and the semicolon clears it. A receiver passed in by the caller therefore takes the first
    // element as message text, not as a name.
    if (!p.h || !*p.h)
        return nullptr;
    void *result = nullptr;
    long ti = 0, vo = 0;
    // Slot 0 is never taken as an argument: with argc 10 the valid numbers are 1 to 9.
    auto arg_ok = [&](t_atom_long k) { return argv && k >= 1 && k <= argc - 1; };
    // Reads the element at (ti, vo) and advances; false at the end.
    auto next = [&](int *type, word *w) {
        int t = p.type_at(ti);
        if (!t)
            return false;
        w->w_long = 0;
        if (has_value(t)) {
            // A type byte whose value lies beyond the end stops the walk like the ending 0 does,
            // before either cursor has moved.
            if (!p.value_at(vo, w))
                return false;
            vo += 8;
        }
        ti++;
        *type = t;
        return true;
    };
    // Stops in front of the separator and leaves it to the main loop. Values passed over still
    // advance vo, otherwise later types would be paired with the wrong values.
    auto skip_message = [&] {
        for (;;) {
            int t = p.type_at(ti);
            if (!t || t == A_COMMA)
                return;
            if (t == A_SEMI) {
                receiver = nullptr;
                return;
            }
            if (has_value(t))
                vo += 8;
            ti++;
        }
    };

    int type;
    word w;
    while (next(&type, &w)) {
        if (type == A_COMMA)
            continue;
        if (type == A_SEMI) {
            receiver = nullptr;
            continue;
        }
        if (!receiver) {
            symbol *name = nullptr;
            if (type == A_SYM) {
                name = w.w_sym;
            } else if (type == A_DOLLAR) {
                if (!arg_ok(w.w_long)) {
                    kiv_error("%s: argument out of range", element_text(type, w));
                    skip_message();
                    continue;
                }
                // A dollar atom can stand for the receiver only if its argument is a symbol, as
                // the object is found through the symbol's thing.
                if (argv[w.w_long].a_type != A_SYM) {
                    kiv_error("%s: not a symbol", element_text(type, w));
                    skip_message();
                    continue;
                }
                name = argv[w.w_long].a_w.w_sym;
            } else if (type == A_DOLLSYM) {
                name = getdollsym(w.w_sym, argc, argv);
                if (!name) {
                    kiv_error("%s: argument out of range", element_text(type, w));
                    skip_message();
                    continue;
                }
            } else {
                kiv_error("%s: not a symbol", element_text(type, w));
                skip_message();
                continue;
            }
            if (!name || !name->thing) {
                kiv_error("%s: no such object", name ? name->name : "");
                skip_message();
                continue;
            }
            receiver = name->thing;
            continue;
        }

        // Collect one message, starting with the element already read.
        long count = 0;
        bool bad = false, overflow = false, more = true;
        for (;;) {
            t_atom a;
            switch (type) {
            case A_LONG:
            case A_FLOAT:
            case A_SYM:
                a.a_type = static_cast<short>(type);
                a.a_w = w;
                break;
            case A_DOLLAR:
                if (arg_ok(w.w_long)) {
                    a = argv[w.w_long];
                } else {
                    // The message is still sent, with the text in place of the argument: a missing
                    // third argument arrives as the symbol $3.
                    kiv_error("\"$\" variable out of range");
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "$%lld", static_cast<long long>(w.w_long));
                    a.a_type = A_SYM;
                    a.a_w.w_sym = gensym(buf);
                }
                break;
            case A_DOLLSYM: {
                symbol *ds = getdollsym(w.w_sym, argc, argv);
                if (!ds) {
                    kiv_error("\"$\" variable out of range");
                    // Falls back to the stored symbol, which after conversion has no dollar sign,
                    // for example 3-x.
                    ds = w.w_sym;
                }
                a.a_type = A_SYM;
                a.a_w.w_sym = ds;
                break;
            }
            default:
                kiv_error("%s: bad argument", element_text(type, w));
                bad = true;
                break;
            }
            if (bad)
                break;
            // Tested before the store, so a message of exactly stacksize atoms still fits. One
            // more drops the whole message; no shortened form is sent.
            if (count >= stacksize) {
                overflow = true;
                break;
            }
            stack[count++] = a;
            // Looks ahead without consuming, so the separator is still there for the semicolon
            // test below and for the main loop.
            int t = p.type_at(ti);
            if (!t || t == A_COMMA || t == A_SEMI)
                break;
            if (!next(&type, &w)) {
                more = false;
                break;
            }
        }
        if (overflow)
            ouchstring("Message stack overflow");
        if (bad || overflow) {
            skip_message();
            continue;
        }
        (void)more;
        // Read before the send, because the message may change this buffer and put another type at
        // ti.
        bool endsWithSemi = p.type_at(ti) == A_SEMI;
        if (count > 0)
            send_atoms(receiver, count, stack, &result);
        if (endsWithSemi)
            receiver = nullptr;
    }
    return result;
}

void *eval_buffer(t_binbuf *b, long argc, t_atom *argv, void *receiver, long room)
{
    if (!b || !b->b_storage)
        return nullptr;
    Packed p{b->b_storage, b, 0};
    // The array on the call stack avoids an allocation for small rooms. The limit passed on is
    // room, not 256, so the caller's smaller limit still holds.
    if (room <= 256) {
        t_atom local[256];
        return eval_packed(p, argc, argv, static_cast<t_object *>(receiver), local, room);
    }
    // Left unwritten like the local one above: a message is built in it
    // from the front, and zeroing its 64 KB for every evaluation cost more
    // than the evaluation of a short message.
    std::unique_ptr<t_atom[]> stack(new (std::nothrow) t_atom[static_cast<size_t>(room)]);
    if (!stack)
        return nullptr;
    return eval_packed(p, argc, argv, static_cast<t_object *>(receiver), stack.get(), room);
}

} // namespace

extern "C" {

// ---- making and filling ----

void *binbuf_new(void)
{
    t_binbuf *b;
    // Once the class pointer is seen set, creation skips the lock. The acquire load makes what was
    // written before a releasing store of that pointer visible here.
    if (__atomic_load_n(&s_binbufClass, __ATOMIC_ACQUIRE)) {
        b = static_cast<t_binbuf *>(obj_new(&s_binbufClass, as_method(binbuf_setupclass)));
    } else {
        std::lock_guard<std::mutex> lock(s_installLock);
        b = static_cast<t_binbuf *>(obj_new(&s_binbufClass, as_method(binbuf_setupclass)));
    }
    if (!b)
        return nullptr;
    b->b_storage = sysmem_newhandle(8);
    if (!b->b_storage) {
        freeobject(b);
        return nullptr;
    }
    make_empty(b);
    return b;
}

void binbuf_free(void *x)
{
    if (!x)
        return;
    // Releases the storage but not the object itself. Clearing the pointer matters because readers
    // and the evaluator test it for null.
    sysmem_freehandle(B(x)->b_storage);
    B(x)->b_storage = nullptr;
}

void binbuf_clear(void *x)
{
    if (x)
        make_empty(B(x));
}

// Replaces the content. Arguments are checked first, so a refused call keeps the old atoms, but if
// append fails the buffer is already empty. The caller's atoms are converted in place and come
// back changed.
short binbuf_set(void *x, symbol *, short argc, t_atom *argv)
{
    if (!x)
        return -1;
    if (argc > 0 && !argv)
        return -1;
    for (long i = 0; i < argc; i++)
        convert_symbol(&argv[i]);
    make_empty(B(x));
    std::vector<t_atom> atoms = typed_only(argc, argv);
    return append(B(x), static_cast<long>(atoms.size()), atoms.data(), false, false);
}

// Adds the atoms after the same in-place conversion as binbuf_set, without ending the message: a
// separator must be among the atoms if one is wanted.
short binbuf_append(void *x, symbol *, short argc, t_atom *argv)
{
    if (!x || (argc > 0 && !argv))
        return -1;
    for (long i = 0; i < argc; i++)
        convert_symbol(&argv[i]);
    std::vector<t_atom> atoms = typed_only(argc, argv);
    return append(B(x), static_cast<long>(atoms.size()), atoms.data(), true, false);
}

// Adds one complete message. Only # forms are converted here, so a symbol such as $1 or ; is
// stored as a symbol. An empty message adds nothing, not even a semicolon.
short binbuf_insert(void *x, symbol *, short argc, t_atom *argv)
{
    if (!x || argc <= 0 || !argv)
        return 0;
    long n = argc;
    if (n > kMessageMax) {
        kiv_warn("message too long");
        n = kMessageMax;
    }
    for (long i = 0; i < n; i++)
        convert_pound(&argv[i]);
    std::vector<t_atom> atoms = typed_only(n, argv);
    t_atom semi;
    semi.a_type = A_SEMI;
    semi.a_w.w_long = 0;
    atoms.push_back(semi);
    // One append: the message and its semicolon arrive together or not at all.
    return append(B(x), static_cast<long>(atoms.size()), atoms.data(), true, false);
}

// Builds at most 32 atoms, one for each known letter, and ignores the rest of the format. The
// arguments must match the letters in order and type, since va_arg can't check them.
short binbuf_valistinsert(void *x, const char *fmt, va_list args)
{
    if (!x || !fmt)
        return 0;
    t_atom atoms[32];
    short n = 0;
    for (const char *f = fmt; *f && n < 32; ++f) {
        t_atom &a = atoms[n];
        switch (*f) {
        case 'o':
            atom_setobj(&a, va_arg(args, void *));
            break;
        case 's':
            atom_setsym(&a, va_arg(args, symbol *));
            break;
        // Reads an int, so callers must pass an int here, not a wider type.
        case 'l':
            atom_setlong(&a, static_cast<t_int32>(va_arg(args, int)));
            break;
        // A float passed through variable arguments is promoted to double, hence the type read
        // here.
        case 'f':
            atom_setfloat(&a, static_cast<float>(va_arg(args, double)));
            break;
        // An unknown character takes no argument and no slot; the continue skips n++.
        default:
            continue;
        }
        n++;
    }
    return binbuf_insert(x, nullptr, n, atoms);
}

short binbuf_vinsert(void *x, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    short r = binbuf_valistinsert(x, fmt, ap);
    va_end(ap);
    return r;
}

// Goes through binbuf_append, so the symbol is converted too: $1 is stored as dollar 1 and ; as a
// separator.
short binbuf_addsym(void *x, symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    return binbuf_append(x, nullptr, 1, &a);
}

// Reads the handle as consecutive 8-byte integers and appends them in batches: 300 values go in as
// 128, 128 and 44. If a later batch fails, the earlier ones stay in the buffer.
short binbuf_inshandle(void *x, t_handle h, long count)
{
    if (!x || !h || count <= 0)
        return 0;
    long avail = static_cast<long>(sysmem_handlesize(h) / 8);
    if (count > avail)
        count = avail; // never read past the handle's block
    t_atom batch[128];
    for (long done = 0; done < count;) {
        long k = count - done < 128 ? count - done : 128;
        for (long i = 0; i < k; i++) {
            t_int64 v;
            std::memcpy(&v, *h + (done + i) * 8, 8);
            atom_setlong(&batch[i], v);
        }
        if (append(B(x), k, batch, true, false) != 0)
            return -1;
        done += k;
    }
    return 0;
}

// Calls append directly, as no atom here needs conversion or filtering. The first symbol is one
// that binbuf_chkload accepts.
void binbuf_version(void *x)
{
    if (!x)
        return;
    t_atom a[3];
    atom_setsym(&a[0], gensym("kiv"));
    atom_setsym(&a[1], gensym("v2"));
    a[2].a_type = A_SEMI;
    a[2].a_w.w_long = 0;
    append(B(x), 3, a, true, false);
}

// Both ranges are half open; the first counts atoms, the second value bytes. For long, symbol,
// semicolon, long, removing atoms 1 to 3 takes value bytes 8 to 16: the type area shrinks from 8
// to 6 and the used size from 32 to 22.
void binbuf_delete(void *x, long fromtype, long totype, long fromvalue, long tovalue)
{
    if (!x)
        return;
    t_binbuf *b = B(x);
    if (fromtype < 0 || totype > b->b_count || fromtype >= totype)
        return;
    // The caller's value range must match the atoms removed; anything else
    // would shift values under the wrong atoms.
    if (fromvalue != value_offset_at(b, fromtype) || tovalue != value_offset_at(b, totype)) {
        bug("binbuf_delete: value range does not match the atoms");
        return;
    }
    char *base = *b->b_storage;
    long removed = totype - fromtype;
    // Rounded down to an even number, so removing 3 atoms shrinks the type area by 2. It never
    // shrinks by more than was removed, which keeps room for the ending 0.
    long shrink = removed & ~1L;
    t_int64 T = b->b_typesize, newT = T - shrink;
    // Must be computed from the old sizes, before the fields are updated below.
    t_int64 valueBytes = b->b_used - T;
    // Type bytes: close the gap (the terminating 0 moves along).
    std::memmove(base + fromtype, base + totype, static_cast<size_t>(b->b_count - totype + 1));
    // Values: those before the range move down by the type shrink, those
    // after it by the shrink and the removed bytes.
    if (shrink)
        std::memmove(base + newT, base + T, static_cast<size_t>(fromvalue));
    std::memmove(base + newT + fromvalue, base + T + tovalue, static_cast<size_t>(valueBytes - tovalue));
    b->b_count -= removed;
    b->b_typesize = newT;
    b->b_used = newT + valueBytes - (tovalue - fromvalue);
    // Below 8 bytes only separators are left: keep an 8-byte type area so
    // that the value area still starts where the used size ends.
    if (b->b_used < 8) {
        b->b_typesize = 8;
        b->b_used = 8;
    }
    // Comes after the moves, because shrinking first would cut off values still at their old
    // place.
    sysmem_resizehandle(b->b_storage, static_cast<t_ptr_size>(b->b_used));
    if (b->b_count == 0)
        (*b->b_storage)[0] = 0;
}

// ---- reading ----

short binbuf_getatom(void *x, long *typeindex, long *valueoffset, t_atom *ap)
{
    // The two cursors must describe the same atom: start both at 0 or pass on a pair left by an
    // earlier call. They move only on success, so a failed read can be repeated. The result is 1
    // at the end as well as on bad input.
    if (!x || !typeindex || !valueoffset || !ap)
        return 1;
    t_binbuf *b = B(x);
    long ti = *typeindex;
    if (!b->b_storage || ti < 0 || ti >= b->b_count)
        return 1;
    int t = static_cast<unsigned char>((*b->b_storage)[ti]);
    if (!t)
        return 1;
    if (has_value(t)) {
        long at = static_cast<long>(b->b_typesize) + *valueoffset;
        if (*valueoffset < 0 || at + 8 > b->b_used)
            return 1;
        std::memcpy(&ap->a_w, *b->b_storage + at, 8);
        *valueoffset += 8;
    } else {
        ap->a_w.w_long = 0; // the whole atom is set, a separator's too
    }
    ap->a_type = static_cast<short>(t);
    *typeindex = ti + 1;
    return 0;
}

// An atom of another type is consumed before it is refused, so the cursors have moved past it
// although the result is 1.
short binbuf_getint32(void *x, long *typeindex, long *valueoffset, t_int32 *out)
{
    t_atom a;
    if (binbuf_getatom(x, typeindex, valueoffset, &a) != 0 || a.a_type != A_LONG)
        return 1;
    if (out)
        *out = static_cast<t_int32>(a.a_w.w_long);
    return 0;
}

// Like binbuf_getint32, it has consumed the atom even when that atom was not a semicolon.
short binbuf_getsemi(void *x, long *typeindex, long *valueoffset)
{
    t_atom a;
    if (binbuf_getatom(x, typeindex, valueoffset, &a) != 0)
        return 1;
    return a.a_type == A_SEMI ? 0 : 1;
}

short binbuf_firstatom(void *x, t_atom *ap)
{
    long ti = 0, vo = 0;
    return binbuf_getatom(x, &ti, &vo, ap);
}

long binbuf_countatoms(void *x) { return x ? static_cast<long>(B(x)->b_count) : -1; }

// Compares symbol pointers, not text, which works because gensym gives the same pointer for the
// same name.
long binbuf_issym(void *x, symbol *s)
{
    t_atom a;
    return x && binbuf_firstatom(x, &a) == 0 && a.a_type == A_SYM && a.a_w.w_sym == s;
}

long binbuf_chkload(void *x)
{
    t_atom a;
    if (!x || binbuf_firstatom(x, &a) != 0 || a.a_type != A_SYM)
        return 0;
    symbol *s = a.a_w.w_sym;
    return s == gensym("kiv") || s == gensym("new") || s == gensym("#N") || s == gensym("table");
}

// Returns two independent bits: 1 if the first atom is the symbol patcher or p, 2 if any separator
// occurs. "p foo;" gives 3.
long binbuf_misc(void *x)
{
    if (!x)
        return 0;
    t_binbuf *b = B(x);
    long r = 0;
    t_atom a;
    if (binbuf_firstatom(x, &a) == 0 && a.a_type == A_SYM &&
        (a.a_w.w_sym == gensym("patcher") || a.a_w.w_sym == gensym("p")))
        r |= 1;
    const char *base = *b->b_storage;
    for (long i = 0; i < b->b_count; i++)
        if (base[i] == A_SEMI || base[i] == A_COMMA) {
            r |= 2;
            break;
        }
    return r;
}

// Looks for the second buffer as an unbroken run in the first: in 1 2 3 the run 2 3 is found, 1 3
// is not. An empty second buffer matches at once.
long binbuf_subset(void *x, void *other)
{
    if (!x || !other)
        return 0;
    std::vector<t_atom> hay, needle;
    auto all = [](void *buf, std::vector<t_atom> &out) {
        long ti = 0, vo = 0;
        t_atom a;
        while (binbuf_getatom(buf, &ti, &vo, &a) == 0)
            out.push_back(a);
    };
    all(x, hay);
    all(other, needle);
    if (needle.size() > hay.size())
        return 0;
    auto same = [](const t_atom &a, const t_atom &b) {
        if (a.a_type != b.a_type)
            return false;
        switch (a.a_type) {
        case A_LONG:
            return a.a_w.w_long == b.a_w.w_long;
        case A_FLOAT:
            return a.a_w.w_float == b.a_w.w_float;
        case A_SYM:
            return a.a_w.w_sym == b.a_w.w_sym;
        // Types other than the three above, separators among them, match on type alone.
        default:
            return true;
        }
    };
    for (size_t start = 0; start + needle.size() <= hay.size(); start++) {
        size_t k = 0;
        while (k < needle.size() && same(hay[start + k], needle[k]))
            k++;
        if (k == needle.size())
            return 1;
    }
    return 0;
}

// Copies from the given position to the end; the parameters serve as cursors, so they must form a
// valid pair. A position at the end gives an empty buffer, not null. The caller owns the result.
void *binbuf_copyfrom(void *x, long typeindex, long valueoffset, long)
{
    if (!x)
        return nullptr;
    t_binbuf *to = static_cast<t_binbuf *>(binbuf_new());
    if (!to)
        return nullptr;
    std::vector<t_atom> atoms;
    t_atom a;
    while (binbuf_getatom(x, &typeindex, &valueoffset, &a) == 0)
        atoms.push_back(a);
    if (append(to, static_cast<long>(atoms.size()), atoms.data(), false, false) != 0) {
        freeobject(to);
        return nullptr;
    }
    return to;
}

// Returns 0 with a new handle, 1 if the first atom isn't s, and -1 without memory; binbuf_loadeval
// depends on telling these apart. "table 5 6 7" gives 24 bytes and a count of 3. The outputs are
// written only on 0, and the handle then belongs to the caller.
short binbuf_gethandle(void *x, t_handle *h, long *count, symbol *s)
{
    if (!x || !binbuf_issym(x, s))
        return 1;
    long ti = 0, vo = 0;
    t_atom a;
    binbuf_getatom(x, &ti, &vo, &a);
    std::vector<t_int64> values;
    // The first atom that isn't a long ends the values, a separator included; the values read
    // before it are kept.
    while (binbuf_getatom(x, &ti, &vo, &a) == 0) {
        if (a.a_type != A_LONG) {
            kiv_warn("extra baggage after table");
            break;
        }
        values.push_back(a.a_w.w_long);
    }
    t_handle got = sysmem_newhandle(values.size() * 8);
    if (!got) {
        debug_printf("no space for table");
        return -1;
    }
    if (!values.empty())
        std::memcpy(*got, values.data(), values.size() * 8);
    if (h)
        *h = got;
    else
        sysmem_freehandle(got);
    if (count)
        *count = static_cast<long>(values.size());
    return 0;
}

// ---- evaluation ----

void *eval_internal(t_handle storage, long valueoffset, long argc, t_atom *argv, t_object *receiver, t_atom *stack,
                    long stacksize)
{
    // Without a buffer object the bounds come from the handle's size, so the type bytes need their
    // ending 0: lacking it, the walk would go on into the value bytes and read them as types.
    if (!storage || !stack || stacksize <= 0)
        return nullptr;
    Packed p{storage, nullptr, valueoffset};
    return eval_packed(p, argc, argv, receiver, stack, stacksize);
}

// Supplies the message stack for eval_internal. A failed allocation is returned as nullptr and
// doesn't leave as an exception.
void *eval(t_handle storage, long valueoffset, long argc, t_atom *argv, t_object *receiver)
{
    std::vector<t_atom> stack;
    try {
        stack.resize(kMessageMax);
    } catch (...) {
        return nullptr;
    }
    return eval_internal(storage, valueoffset, argc, argv, receiver, stack.data(), kMessageMax);
}

// The evaluator skips slot 0, so the ten padded slots cover $1 to $9.
void *binbuf_eval(void *x, short argc, t_atom *argv, void *receiver)
{
    t_atom padded[10];
    long n = 0;
    argpad(argc, argv, &n, padded);
    return eval_buffer(B(x), n, padded, receiver, kMessageMax);
}

void *binbuf_eval_dynamic(void *x, short argc, t_atom *argv, void *receiver, long room)
{
    if (!x)
        return nullptr;
    t_atom padded[10];
    long n = 0;
    argpad(argc, argv, &n, padded);
    // No message can be longer than this: each atom has a type byte inside the used size, and a
    // dollar atom is replaced by exactly one atom. An empty buffer gives 8 + 20 = 28.
    if (room <= 0)
        room = static_cast<long>(B(x)->b_used) + 20;
    return eval_buffer(B(x), n, padded, receiver, room);
}

// Passes the arguments unpadded, so argv[0] must be a slot that isn't an argument and $1 reads
// argv[1].
void *binbuf_make(void *x, short argc, t_atom *argv, void *receiver)
{
    return eval_buffer(B(x), argc, argv, receiver, kMessageMax);
}

// Tries the content as a table first and evaluates it as messages only when binbuf_gethandle
// returns 1. An allocation failure there ends the load instead of falling through to evaluation.
void *binbuf_loadeval(void *x, short argc, t_atom *argv, void *receiver)
{
    if (!x)
        return nullptr;
    // Refused before anything is made: patchers nested past the limit could
    // only be refused one level at a time, deep inside the evaluation.
    if (kiv::binbuf::patcher_depth(x, kiv::load::kMaxPatcherNesting) > kiv::load::kMaxPatcherNesting) {
        kiv_error("patcher nesting too deep (more than %ld levels)", kiv::load::kMaxPatcherNesting);
        return nullptr;
    }
    t_handle h = nullptr;
    long count = 0;
    short r = binbuf_gethandle(x, &h, &count, gensym("table"));
    if (r == 0) {
        void *table = tabfromhandle(h, count);
        if (!table)
            sysmem_freehandle(h); // not taken over
        return table;
    }
    if (r < 0)
        return nullptr;
    return eval_buffer(B(x), argc, argv, receiver, kMessageMax);
}

// Takes ownership of x and frees it whether or not the load succeeds, so the caller must not use
// it afterwards.
void *binbuf_binload(void *x, const char *filename, short argc, t_atom *argv)
{
    g_kiv_hidethisobject = 0;
    g_kiv_memislow = 0;
    bool setLoad = false;
    // Only the outermost load clears and runs the loadbang queue. A load started inside another
    // finds the flag set and leaves the queue to the outer one.
    if (!g_loader_inlowload) {
        loadbang_clearqueue();
        g_loader_inlowload = 1;
        setLoad = true;
    }
    newobject_reset();
    void *made = binbuf_loadeval(x, argc, argv, nullptr);
    bool lowMemory = g_kiv_memislow != 0;
    if (lowMemory && made) {
        if (g_kiv_memislow == 1)
            kiv_error("%s: can't load, out of memory", filename ? filename : "");
        freeobject(made);
        made = nullptr;
    }
    if (x)
        freeobject(x);
    // The flag is reset before the queue runs, so a load started from there counts as outermost
    // again. After low memory the queue is dropped, as the object made has been freed.
    if (setLoad) {
        g_loader_inlowload = 0;
        if (lowMemory)
            loadbang_clearqueue();
        else
            loadbang_dequeue();
    }
    return made;
}

} // extern "C"

namespace kiv::binbuf {

// Walks the atoms once and keeps the current and the greatest depth. Two vpatcher messages
// followed by a pop give depths 1, 2, 1 and a result of 2. A pop with nothing open is ignored, so
// the depth can't go below 0.
long patcher_depth(void *x, long limit)
{
    static symbol *const s_N = gensym("#N"), *const s_P = gensym("#P"), *const s_vpatcher = gensym("vpatcher"),
                         *const s_pop = gensym("pop");
    long ti = 0, vo = 0, depth = 0, deepest = 0;
    long word = 0; // words of the current message read so far
    symbol *first = nullptr;
    t_atom a;
    while (binbuf_getatom(x, &ti, &vo, &a) == 0) {
        if (a.a_type == A_SEMI || a.a_type == A_COMMA) {
            word = a.a_type == A_COMMA ? 1 : 0; // after a comma the receiver stays
            continue;
        }
        if (word == 0)
            first = a.a_type == A_SYM ? a.a_w.w_sym : nullptr;
        else if (word == 1 && a.a_type == A_SYM && first == s_N && a.a_w.w_sym == s_vpatcher && ++depth > deepest)
            deepest = depth;
        else if (word == 1 && a.a_type == A_SYM && first == s_P && a.a_w.w_sym == s_pop && depth > 0)
            depth--;
        word++;
        // Stops at limit + 1, which is enough for the caller to see that the limit is passed.
        if (deepest > limit)
            break;
    }
    return deepest;
}

} // namespace kiv::binbuf
