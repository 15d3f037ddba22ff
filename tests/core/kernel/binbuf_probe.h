// Helpers for the message-buffer tests: atoms by kind, a readable listing of
// a buffer's atoms, and its text form as a string.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace bbtest {

// Fills message buffers from atoms or from text and turns their contents back into strings for
// comparison. make and parse put data in; atoms_of reads the atoms out one by one, describe
// formats them, and listing does both in one call. text_of instead asks the buffer for its own
// text form.
inline t_atom L(t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}
inline t_atom F(double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}
inline t_atom S(const std::string &s)
{
    t_atom a;
    atom_setsym(&a, gensym(s.c_str()));
    return a;
}
inline t_atom D(t_atom_long n)
{
    t_atom a;
    a.a_type = A_DOLLAR;
    a.a_w.w_long = n;
    return a;
}
inline t_atom DS(const std::string &s)
{
    t_atom a;
    a.a_type = A_DOLLSYM;
    a.a_w.w_sym = gensym(s.c_str());
    return a;
}
inline t_atom SEMI()
{
    t_atom a;
    a.a_type = A_SEMI;
    a.a_w.w_long = 0;
    return a;
}
inline t_atom COMMA()
{
    t_atom a;
    a.a_type = A_COMMA;
    a.a_w.w_long = 0;
    return a;
}

// One word per atom: L5 F2.5 S:text D1 DS:1-x ; , O
inline std::string describe(const t_atom &a)
{
    switch (a.a_type) {
    case A_LONG:
        return "L" + std::to_string(a.a_w.w_long);
    case A_FLOAT: {
        char buf[64];
        // %g drops trailing zeros, so 2.0 reads "F2"; only the letter separates it from the long
        // "L2".
        std::snprintf(buf, sizeof buf, "F%g", a.a_w.w_float);
        return buf;
    }
    case A_SYM:
        return std::string("S:") + (a.a_w.w_sym ? a.a_w.w_sym->name : "(null)");
    case A_DOLLAR:
        return "D" + std::to_string(a.a_w.w_long);
    case A_DOLLSYM:
        return std::string("DS:") + a.a_w.w_sym->name;
    case A_SEMI:
        return ";";
    case A_COMMA:
        return ",";
    case A_OBJ:
        return "O";
    default:
        return "?" + std::to_string(a.a_type);
    }
}

inline std::string describe(const std::vector<t_atom> &v)
{
    std::string out;
    for (const t_atom &a : v) {
        if (!out.empty())
            out += ' ';
        out += describe(a);
    }
    return out;
}

inline std::vector<t_atom> atoms_of(void *b)
{
    std::vector<t_atom> out;
    long ti = 0, vo = 0;
    t_atom a;
    // ti and vo hold the read position between calls, so both start at 0 and are left alone here.
    // The first nonzero return ends the walk.
    while (binbuf_getatom(b, &ti, &vo, &a) == 0)
        out.push_back(a);
    return out;
}

inline std::string listing(void *b) { return describe(atoms_of(b)); }

inline std::string text_of(void *b)
{
    t_handle h = sysmem_newhandle(0);
    t_ptr_size n = 12345;
    short r = binbuf_totext(b, h, &n);
    // The length comes from n, not from a terminator. The marker text keeps a failed conversion
    // apart from a buffer whose text is empty.
    std::string t = r == 0 ? std::string(*h, n) : std::string("<failed>");
    sysmem_freehandle(h);
    return t;
}

inline short parse(void *b, const std::string &text, bool add = false)
{
    // The handle holds exactly the text, with no terminating zero, which is why the length is
    // passed along. It is freed here whether or not parsing succeeds.
    t_handle h = sysmem_newhandle(text.size());
    if (!text.empty())
        std::memcpy(*h, text.data(), text.size());
    short r = add ? binbuf_addtext(b, h, static_cast<long>(text.size()))
                  : binbuf_text(b, h, static_cast<long>(text.size()));
    sysmem_freehandle(h);
    return r;
}

inline void *make(std::vector<t_atom> atoms)
{
    void *b = binbuf_new();
    // The count is passed as a short, so keep a list to 32767 atoms at most.
    binbuf_append(b, nullptr, static_cast<short>(atoms.size()), atoms.data());
    return b;
}

} // namespace bbtest
