// The regular-expression object: every match of a pattern in a text, as
// atoms, and the text with every match replaced.
#include "kiv/kivpcre.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kivpcre/pcrelib.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/commonsyms.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/tokenizer.h"

namespace {

using kiv::pcrelib::Api;

struct t_kivpcre {
    t_object ob;
    pcre *re;
    pcre_extra *extra;
    t_object *substitution; // a "string", or null
    pcre *refre;            // the group-reference pattern, made on first use
    pcre_extra *refextra;
};

template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

constexpr int kVectorSize = 768;   // 256 substrings
constexpr int kMaxSubstrings = 255;
constexpr int kMaxText = 32767;    // bytes of a match or group kept as an atom
// Backtracking steps of one match attempt: far beyond any sensible pattern,
// small enough that a catastrophic one gives up within a fraction of a second.
constexpr unsigned long kMatchLimit = 1000000;
// Stack the matcher's recursion may take: at most half of what is left.
constexpr unsigned long kMaxRecursion = 100000;

t_class *s_class = nullptr;

const unsigned char *tables(const Api *p)
{
    // The process runs in one locale: one set of tables serves every pattern.
    static const unsigned char *t = p->maketables();
    return t;
}

void freePattern(const Api *p, pcre *&re, pcre_extra *&extra)
{
    if (extra)
        p->free_study(extra);
    if (re)
        p->release(re);
    re = nullptr;
    extra = nullptr;
}

bool compile(t_kivpcre *x, const char *pattern, pcre *&re, pcre_extra *&extra, int options = PCRE_UTF8)
{
    const Api *p = kiv::pcrelib::api();
    if (!p) {
        object_error(x, "PCRE compile error %s", "no regular-expression library");
        return false;
    }
    const char *why = nullptr;
    int at = 0;
    pcre *made = p->compile(pattern, options, &why, &at, tables(p));
    if (!made) {
        object_error(x, "PCRE compile error %s", why ? why : "");
        return false;
    }
    why = nullptr;
    pcre_extra *studied = p->study(made, 0, &why);
    if (why) {
        object_error(x, "PCRE study error %s", why);
        if (studied)
            p->free_study(studied);
        p->release(made);
        return false;
    }
    freePattern(p, re, extra);
    re = made;
    extra = studied;
    return true;
}

// The study data with the match bounds set; the recursion bound leaves the
// caller's thread half of the stack it still has.
pcre_extra bounded(const Api *p, const pcre_extra *studied)
{
    pcre_extra e{};
    if (studied)
        e = *studied;
    e.flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    e.match_limit = kMatchLimit;
    const char *low = systhread_getstackbase();
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    unsigned long room = low && here > low ? static_cast<unsigned long>(here - low) : 0;
    unsigned long depth = room / 2 / static_cast<unsigned long>(p->frameSize);
    e.match_limit_recursion = depth < 16 ? 16 : depth > kMaxRecursion ? kMaxRecursion : depth;
    return e;
}

// The atom the message reader makes of a text when one atom is the whole
// text (12 becomes a number), else the text's symbol.
t_atom textAtom(const char *s, int n, std::vector<char> &token)
{
    if (n > kMaxText)
        n = kMaxText;
    std::string text(s, static_cast<size_t>(n));
    t_atom a;
    if (n > 0 && !std::isspace(static_cast<unsigned char>(text[0])) &&
        !std::isspace(static_cast<unsigned char>(text[static_cast<size_t>(n) - 1]))) {
        if (token.empty())
            token.resize(KIV_TOKEN_BUFSIZE);
        char *cursor = text.data();
        t_atom_long pos = 0;
        if (readatom(token.data(), &cursor, &pos, n, &a) == 1 && pos == n)
            return a;
    }
    atom_setsym(&a, gensym(text.c_str()));
    return a;
}

struct Match {
    int start, end;
    std::vector<int> groups; // start and end of groups 1.. (-1 when a group took no part)
};

struct Found {
    std::vector<t_atom> atoms; // the result array's atoms
    std::vector<Match> matches;
    std::vector<char> token;

    ~Found()
    {
        for (t_atom &a : atoms)
            if (a.a_type == A_OBJ && a.a_w.w_obj)
                object_free(a.a_w.w_obj);
    }
};

// rc: the matcher's answer (at least 1).
void record(Found &f, const char *text, int length, const int *ov, int rc)
{
    if (ov[0] == length && ov[1] == length)
        return;
    Match m{ov[0], ov[1], {}};
    f.atoms.push_back(textAtom(text + ov[0], ov[1] - ov[0], f.token));
    if (rc > 1) {
        std::vector<t_atom> groups;
        for (int g = 1; g < rc; g++) {
            int s = ov[2 * g], e = ov[2 * g + 1];
            m.groups.push_back(s);
            m.groups.push_back(e);
            if (s < 0 || e < s) {
                t_atom a;
                atom_setsym(&a, gensym(""));
                groups.push_back(a);
            } else {
                groups.push_back(textAtom(text + s, e - s, f.token));
            }
        }
        t_atomarray *arr = atomarray_new(long(groups.size()), groups.data());
        t_atom a;
        atom_setobj(&a, arr);
        f.atoms.push_back(a);
    }
    f.matches.push_back(std::move(m));
}

int checkedCount(t_kivpcre *x, int rc)
{
    if (rc == 0) {
        object_error(x, "too many substrings, max: %d\n", kMaxSubstrings);
        return kMaxSubstrings + 1;
    }
    return rc;
}

// Every match of x's pattern in text, as the matcher's way of going on after
// an empty match (a second try there that must not be empty, else one
// character on). 0, or the matcher's negative answer.
int findAll(t_kivpcre *x, const Api *p, const char *text, int length, Found &f)
{
    pcre_extra extra = bounded(p, x->extra);
    int ov[kVectorSize];
    int rc = p->exec(x->re, &extra, text, length, 0, 0, ov, kVectorSize);
    if (rc < 0)
        return rc;
    rc = checkedCount(x, rc);
    if (ov[1] < ov[0])
        return 0; // \K in an assertion: no span to take
    record(f, text, length, ov, rc);

    unsigned long optionBits = 0;
    p->fullinfo(x->re, nullptr, PCRE_INFO_OPTIONS, &optionBits);
    const bool utf8 = optionBits & PCRE_UTF8;
    optionBits &= PCRE_NEWLINE_CR | PCRE_NEWLINE_LF | PCRE_NEWLINE_CRLF | PCRE_NEWLINE_ANY | PCRE_NEWLINE_ANYCRLF;
    if (!optionBits) {
        int d = 0;
        p->config(PCRE_CONFIG_NEWLINE, &d);
        optionBits = d == 13 ? PCRE_NEWLINE_CR
                     : d == 10 ? PCRE_NEWLINE_LF
                     : d == ((13 << 8) | 10) ? PCRE_NEWLINE_CRLF
                     : d == -2 ? PCRE_NEWLINE_ANYCRLF
                     : d == -1 ? PCRE_NEWLINE_ANY
                               : 0;
    }
    const bool crlfIsNewline =
        optionBits == PCRE_NEWLINE_ANY || optionBits == PCRE_NEWLINE_CRLF || optionBits == PCRE_NEWLINE_ANYCRLF;

    // The text was checked as UTF-8 by the first call; every later start
    // lies on a character boundary.
    const int noCheck = utf8 ? PCRE_NO_UTF8_CHECK : 0;
    for (;;) {
        int options = 0;
        const int from = ov[1];
        if (ov[0] == ov[1]) {
            if (ov[0] == length)
                break;
            options = PCRE_NOTEMPTY_ATSTART | PCRE_ANCHORED;
        }
        rc = p->exec(x->re, &extra, text, length, from, options | noCheck, ov, kVectorSize);
        if (rc == PCRE_ERROR_NOMATCH) {
            if (!options)
                break;
            ov[0] = from;
            ov[1] = from + 1;
            if (crlfIsNewline && from < length - 1 && text[from] == '\r' && text[from + 1] == '\n')
                ov[1]++;
            else if (utf8)
                while (ov[1] < length && (static_cast<unsigned char>(text[ov[1]]) & 0xc0) == 0x80)
                    ov[1]++;
            continue;
        }
        if (rc < 0)
            return rc;
        rc = checkedCount(x, rc);
        // \K in an assertion can set a match's start behind its end or
        // behind the search start: no span to take and no way on.
        if (ov[0] < from || ov[1] < ov[0] || (options && ov[1] == from))
            break;
        record(f, text, length, ov, rc);
    }
    return 0;
}

// The substitution with the group references filled in from one match; a
// reference to a group the match does not have ends the replacement there.
void fillReferences(t_kivpcre *x, const Api *p, const std::string &s, const char *text, const Match &m,
                    std::string &out)
{
    const int groups = int(m.groups.size() / 2);
    if (!groups) {
        out += s;
        return;
    }
    if (!x->refre) {
        // Bytes, not characters: '%' and digits are never part of a
        // longer UTF-8 sequence, and the substitution need not be UTF-8.
        if (!compile(x, "(?<!%)(%\\d)", x->refre, x->refextra, 0)) {
            out += s;
            return;
        }
    }
    const int length = int(s.size());
    int at = 0;
    int ov[6];
    pcre_extra extra = bounded(p, x->refextra);
    while (at < length) {
        int rc = p->exec(x->refre, &extra, s.data(), length, at, 0, ov, 6);
        if (rc < 0)
            break;
        out.append(s, size_t(at), size_t(ov[0] - at));
        // Every digit after the '%' belongs to the number.
        int digitsEnd = ov[0] + 1;
        long n = 0;
        while (digitsEnd < length && s[size_t(digitsEnd)] >= '0' && s[size_t(digitsEnd)] <= '9') {
            if (n <= INT_MAX)
                n = n * 10 + (s[size_t(digitsEnd)] - '0');
            digitsEnd++;
        }
        if (n > groups) {
            object_error(x, "only %d backreferences in result\n", groups);
            return;
        }
        if (n > 0) {
            int gs = m.groups[size_t(2 * (n - 1))], ge = m.groups[size_t(2 * (n - 1) + 1)];
            // The group's own text, as the match had it.
            if (gs >= 0 && ge > gs)
                out.append(text + gs, size_t(ge - gs));
        }
        at = digitsEnd;
    }
    if (at < length)
        out.append(s, size_t(at), std::string::npos);
}

t_object *substitute(t_kivpcre *x, const Api *p, const char *text, int length, const Found &f)
{
    std::string s = string_getptr(x->substitution) ? string_getptr(x->substitution) : "";
    std::string out;
    int last = 0;
    for (const Match &m : f.matches) {
        out.append(text + last, size_t(m.start - last));
        fillReferences(x, p, s, text, m, out);
        last = m.end;
    }
    out.append(text + last, size_t(length - last));
    return string_new(out.c_str());
}

// ---- methods ----

t_atom_long kivpcre_set(t_kivpcre *x, const char *pattern)
{
    if (!x || !pattern)
        return -1;
    return compile(x, pattern, x->re, x->extra) ? 0 : -1;
}

void kivpcre_set_substitution_string(t_kivpcre *x, const char *text)
{
    if (!x)
        return;
    if (x->substitution)
        object_free(x->substitution);
    x->substitution = string_new(text ? text : "");
}

t_atom_long kivpcre_execute(t_kivpcre *x, const char *text, t_atomarray **matches, t_object **substituted)
{
    if (matches)
        *matches = nullptr;
    if (substituted)
        *substituted = nullptr;
    const Api *p = kiv::pcrelib::api();
    if (!x || !x->re || !p || !text)
        return -1;
    size_t size = std::strlen(text);
    if (size > size_t(INT_MAX))
        return PCRE_ERROR_BADLENGTH;
    const int length = int(size);
    Found f;
    if (int rc = findAll(x, p, text, length, f))
        return rc;
    if (f.matches.empty())
        return -1;
    if (substituted && x->substitution)
        *substituted = substitute(x, p, text, length, f);
    if (matches) {
        t_atomarray *arr = atomarray_new(long(f.atoms.size()), f.atoms.data());
        if (arr) {
            atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
            f.atoms.clear(); // the array owns the group arrays now
        }
        *matches = arr;
    }
    return 0;
}

void *kivpcre_new(const char *pattern, const char *substitution)
{
    auto *x = static_cast<t_kivpcre *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->re = nullptr;
    x->extra = nullptr;
    x->substitution = nullptr;
    x->refre = nullptr;
    x->refextra = nullptr;
    if (pattern) {
        compile(x, pattern, x->re, x->extra);
        if (substitution)
            x->substitution = string_new(substitution);
    }
    return x;
}

void kivpcre_free(t_kivpcre *x)
{
    if (const Api *p = kiv::pcrelib::api()) {
        freePattern(p, x->re, x->extra);
        freePattern(p, x->refre, x->refextra);
    }
    if (x->substitution)
        object_free(x->substitution);
    x->substitution = nullptr;
}

void makeClass()
{
    common_symbols_init();
    string_initclass();
    atomarray_initclass();
    t_class *c = class_new("kivpcre", as_method(kivpcre_new), as_method(kivpcre_free), sizeof(t_kivpcre), nullptr,
                           A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(kivpcre_set), "set", A_CANT, 0);
    class_addmethod(c, as_method(kivpcre_set_substitution_string), "set_substitution_string", A_CANT, 0);
    class_addmethod(c, as_method(kivpcre_execute), "execute", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // namespace

extern "C" void kivpcre_init(void)
{
    static std::once_flag once;
    std::call_once(once, makeClass);
}
