// Box text: counted atom blocks made from typed text, their text form, plain
// atoms for saving, placeholder substitution and evaluation.
#include "kiv/boxtext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <memory>
#include <vector>

#include "core/kernel/binbuf_internal.h"
#include "core/kernel/boxtext_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/tokenizer.h"

namespace bb = kiv::binbuf;

namespace {

// Arguments atombuf_eval passes on; more are cut off.
constexpr long kEvalMaxArgs = 19;

t_ptr_size blockSize(long count)
{
    return count > 0 ? 8 + 16 * static_cast<t_ptr_size>(count) : sizeof(t_atombuf);
}

long countOf(const t_atombuf *x) { return x ? static_cast<long>(x->a_argc) : 0; }

// A new block of the given atoms (either part may be empty); the atoms in
// [convertFrom, convertFrom + convertCount) get the symbol conversion.
t_atombuf *joined(long n1, const t_atom *a1, long n2, const t_atom *a2, long convertFrom, long convertCount)
{
    t_atombuf *x = atombuf_new(n1 + n2, nullptr);
    if (!x)
        return nullptr;
    if (n1 > 0)
        std::memcpy(x->a_argv, a1, sizeof(t_atom) * static_cast<size_t>(n1));
    if (n2 > 0)
        std::memcpy(x->a_argv + n1, a2, sizeof(t_atom) * static_cast<size_t>(n2));
    if (convertCount > 0)
        atombuf_set(x, convertFrom, convertCount);
    return x;
}

} // namespace

extern "C" {

t_atombuf *atombuf_new(long argc, const t_atom *argv)
{
    if (argc < 0)
        argc = 0;
    auto *x = reinterpret_cast<t_atombuf *>(sysmem_newptrclear(blockSize(argc)));
    if (!x)
        return nullptr;
    x->a_argc = argc;
    if (argv && argc)
        std::memcpy(x->a_argv, argv, sizeof(t_atom) * static_cast<size_t>(argc));
    return x;
}

void atombuf_free(t_atombuf *x)
{
    if (x)
        sysmem_freeptr(x);
}

short atombuf_count(t_atombuf *x) { return static_cast<short>(static_cast<uint16_t>(countOf(x))); }

short atombuf_next(t_atombuf *x, long *index, t_atom *a)
{
    if (!x || !index || *index < 0 || *index >= countOf(x))
        return 1;
    if (a)
        *a = x->a_argv[*index];
    (*index)++;
    return 0;
}

short atombuf_firstatom(t_atombuf *x, t_atom *a)
{
    long i = 0;
    return atombuf_next(x, &i, a);
}

void atombuf_subst(t_atombuf *x, const t_atom *a, long index)
{
    if (x && a && index >= 0 && index < countOf(x))
        x->a_argv[index] = *a;
}

long atombuf_misc(t_atombuf *x)
{
    long n = countOf(x);
    if (n == 0)
        return 0;
    long r = 0;
    const t_atom &first = x->a_argv[0];
    if (first.a_type == A_SYM && first.a_w.w_sym &&
        (!std::strcmp(first.a_w.w_sym->name, "patcher") || !std::strcmp(first.a_w.w_sym->name, "p")))
        r |= 1;
    for (long i = 0; i < n - 1; i++) {
        if (x->a_argv[i].a_type == A_SEMI || x->a_argv[i].a_type == A_COMMA) {
            r |= 2;
            break;
        }
    }
    return r;
}

void atombuf_set(t_atombuf *x, long start, long num)
{
    long n = countOf(x);
    if (start == 0 && num == 0)
        num = n;
    if (start < 0)
        start = 0;
    long end = std::min(n, start + std::max(0L, num));
    for (long i = start; i < end; i++) {
        if (x->a_argv[i].a_type == A_SYM)
            bb::convert_symbol(&x->a_argv[i]);
    }
}

t_atombuf *atombuf_append(t_atombuf **x, void *, long argc, const t_atom *argv)
{
    if (!x)
        return nullptr;
    if (argc < 0 || !argv)
        argc = 0;
    long old = countOf(*x);
    t_atombuf *y = joined(old, *x ? (*x)->a_argv : nullptr, argc, argv, old, argc);
    if (!y)
        return nullptr;
    atombuf_free(*x);
    *x = y;
    return y;
}

t_atombuf *atombuf_prepend(t_atombuf **x, void *, long argc, const t_atom *argv)
{
    if (!x)
        return nullptr;
    if (argc < 0 || !argv)
        argc = 0;
    t_atombuf *y = joined(argc, argv, countOf(*x), *x ? (*x)->a_argv : nullptr, 0, argc);
    if (!y)
        return nullptr;
    atombuf_free(*x);
    *x = y;
    return y;
}

t_atombuf *atombuf_replace(t_atombuf **x, void *, long argc, const t_atom *argv)
{
    if (!x)
        return nullptr;
    if (argc < 0 || !argv)
        argc = 0;
    t_atombuf *y = joined(argc, argv, 0, nullptr, 0, argc);
    if (!y)
        return nullptr;
    atombuf_free(*x);
    *x = y;
    return y;
}

t_atombuf *atombuf_text(t_atombuf **x, t_handle h, long size) { return atombuf_text_flags(x, h, size, 0); }

t_atombuf *atombuf_text_flags(t_atombuf **x, t_handle h, long size, long flags)
{
    long cutAt = -1;
    t_atombuf *made = atombuf_text_cut_internal(x, h, size, flags, &cutAt);
    if (cutAt >= 0)
        bug("atombuf_text");
    return made;
}

t_atombuf *atombuf_text_cut_internal(t_atombuf **x, t_handle h, long size, long flags, long *cutAt)
{
    *cutAt = -1;
    if (!x)
        return nullptr;
    atombuf_free(*x);
    *x = nullptr;
    // A box's text is a few words: its token buffer and atoms stay on the
    // stack. A token is never longer than the text it is read from, so a
    // buffer one byte longer than the text holds any of them.
    constexpr long kLocalText = 256;
    constexpr size_t kLocalAtoms = 32;
    char localToken[kLocalText];
    t_atom localAtoms[kLocalAtoms];
    std::vector<t_atom> more;
    size_t count = 0;
    if (h && *h && size > 0) {
        // The reader ends each token it writes: the buffer needs no clearing
        // (clearing 32 KB was most of the cost of reading a box's text).
        std::unique_ptr<char[]> heapToken;
        char *token = localToken;
        if (size >= kLocalText) {
            try {
                heapToken.reset(new char[KIV_TOKEN_BUFSIZE]);
            } catch (const std::bad_alloc &) {
                return nullptr;
            }
            token = heapToken.get();
        }
        t_atom_long pos = 0, before = 0;
        t_atom a;
        while (readatom_flags(token, h, &pos, size, &a, flags)) {
            if (static_cast<long>(count) == ATOMBUF_TEXT_MAX) {
                // The box keeps the first atoms; the rest is not read.
                *cutAt = static_cast<long>(before);
                break;
            }
            before = pos;
            try {
                if (count < kLocalAtoms) {
                    localAtoms[count] = a;
                } else {
                    if (more.empty())
                        more.assign(localAtoms, localAtoms + kLocalAtoms);
                    more.push_back(a);
                }
            } catch (const std::bad_alloc &) {
                return nullptr;
            }
            count++;
        }
    }
    *x = atombuf_new(static_cast<long>(count), more.empty() ? localAtoms : more.data());
    return *x;
}

short atombuf_totext(t_atombuf *x, t_handle h, long *size) { return atombuf_totext_flags(x, h, size, 0); }

short atombuf_totext_flags(t_atombuf *x, t_handle h, long *size, long flags)
{
    if (!h)
        return 1;
    long wasLocked = sysmem_lockhandle(h, 0);
    long n = countOf(x);
    std::string text;
    bool failed = false;
    try {
        int previous = A_NOTHING;
        for (long i = 0; i < n; i++) {
            int type = x->a_argv[i].a_type;
            if (i > 0 && bb::spaced(previous, type))
                text.push_back(' ');
            bb::append_item(text, x->a_argv[i], flags);
            previous = type;
        }
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    if (failed || sysmem_resizehandle(h, static_cast<t_ptr_size>(text.size())) != 0) {
        sysmem_resizehandle(h, 1);
        if (size)
            *size = 0;
        if (wasLocked)
            sysmem_lockhandle(h, 1);
        return 1;
    }
    if (!text.empty())
        std::memcpy(*h, text.data(), text.size());
    if (size)
        *size = static_cast<long>(text.size());
    if (wasLocked)
        sysmem_lockhandle(h, 1);
    return 0;
}

void atombuf_save(t_atombuf *x, t_atom *out, long max)
{
    if (!x || !out)
        return;
    long n = std::min(countOf(x), max);
    for (long i = 0; i < n; i++) {
        const t_atom &a = x->a_argv[i];
        t_atom &o = out[i];
        switch (a.a_type) {
        case A_LONG:
        case A_FLOAT:
            o = a;
            break;
        case A_SYM: {
            const char *t = a.a_w.w_sym ? a.a_w.w_sym->name : "";
            std::string e = bb::escape(t, 0);
            if (e == t)
                o = a;
            else
                atom_setsym(&o, gensym(e.c_str()));
            break;
        }
        case A_SEMI:
            atom_setsym(&o, gensym(";"));
            break;
        case A_COMMA:
            atom_setsym(&o, gensym(","));
            break;
        case A_DOLLAR: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "$%lld", (long long)a.a_w.w_long);
            atom_setsym(&o, gensym(buf));
            break;
        }
        case A_DOLLSYM: {
            std::string e = "$" + bb::escape(a.a_w.w_sym ? a.a_w.w_sym->name : "", 0);
            atom_setsym(&o, gensym(e.c_str()));
            break;
        }
        default:
            break;
        }
    }
}

t_atombuf *atombuf_frombinbuf(void *b, long typeindex, long valueoffset, long before)
{
    long total = binbuf_countatoms(b);
    if (total < 0)
        return nullptr;
    long want = std::max(0L, total - before);
    t_atombuf *x = atombuf_new(want, nullptr);
    if (!x)
        return nullptr;
    long got = 0;
    t_atom a;
    while (got < want && binbuf_getatom(b, &typeindex, &valueoffset, &a) == 0)
        x->a_argv[got++] = a;
    x->a_argc = got; // a position past the given count yields fewer atoms
    return x;
}

long atombuf_replaceargs(t_atombuf *x, long argc, const t_atom *argv, char marker, long keep)
{
    long any = 0;
    long n = countOf(x);
    for (long i = 0; i < n; i++) {
        if (atom_replacearg(&x->a_argv[i], argc, argv, marker, keep, 0))
            any = 1;
    }
    return any;
}

long atombuf_replacepoundargs(t_atombuf *x, long argc, const t_atom *argv)
{
    return atombuf_replaceargs(x, argc, argv, '#', 0);
}

short atombuf_gethandle(long count, const t_atom *atoms, t_handle *h, long *outcount, t_symbol *s)
{
    if (count <= 0 || !atoms || atoms[0].a_type != A_SYM || atoms[0].a_w.w_sym != s)
        return 1;
    long n = 0;
    while (1 + n < count && atoms[1 + n].a_type == A_LONG)
        n++;
    if (1 + n < count)
        kiv_warn("extra baggage after %s", s && s->name ? s->name : "");
    t_handle table = sysmem_newhandle(8 * static_cast<t_ptr_size>(n));
    if (!table)
        return -1;
    for (long i = 0; i < n; i++) {
        t_atom_long v = atoms[1 + i].a_w.w_long;
        std::memcpy(*table + 8 * i, &v, 8);
    }
    if (h)
        *h = table;
    else
        sysmem_freehandle(table);
    if (outcount)
        *outcount = n;
    return 0;
}

void *atombuf_eval(t_atombuf *x, long argc, const t_atom *argv, t_object *receiver)
{
    long n = countOf(x);
    if (!x || n == 0)
        return nullptr;
    if (argc > 0 && argv) {
        t_atom local[kEvalMaxArgs + 1];
        long given = std::min(argc, kEvalMaxArgs);
        atom_setlong(&local[0], 0);
        std::memcpy(local + 1, argv, sizeof(t_atom) * static_cast<size_t>(given));
        return aeval(n, x->a_argv, given + 1, local, receiver);
    }
    return aeval(n, x->a_argv, 0, nullptr, receiver);
}

} // extern "C"
