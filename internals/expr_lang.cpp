// The expression compiler: tokens, bracket matching and the prefix parse,
// the text of box arguments, and making expression objects for external
// objects.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internals/expr_internal.h"
#include "kiv/atom.h"
#include "kiv/exprobj.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"


namespace {

using kiv::expr::setFlt;
using kiv::expr::setInt;

// The compiler's cursor; compilation runs on the main thread only.
const char *s_ex_str = nullptr;

// Room for tokens is reserved in blocks of this many, at the start and again whenever the vector
// is full.
constexpr size_t kTokenStep = 200;

// Pairs an operator's spelling with its code; getoken searches by text and opText by code.
struct OpText {
    const char *text;
    t_atom_long op;
};
// Two-character operators first so that they win over their first character.
const OpText kOps[] = {
    {"!=", OP_NE}, {"&&", OP_LAND}, {"||", OP_LOR}, {"<<", OP_SL}, {">>", OP_SR}, {"<=", OP_LE}, {">=", OP_GE},
    {"==", OP_EQ}, {"<", OP_LT},    {">", OP_GT},   {"&", OP_AND}, {"|", OP_OR},  {"!", OP_LNOT}, {"~", OP_NOT},
    {"^", OP_XOR}, {"%", OP_MOD},   {"*", OP_MUL},  {"/", OP_DIV}, {"+", OP_ADD}, {"-", OP_SUB},  {",", OP_COMMA},
    {"(", OP_LP},  {")", OP_RP},    {"[", OP_LB},   {"]", OP_RB},
};

const char *opText(t_atom_long op)
{
    // OP_NEG has no row in kOps: the character is read as OP_SUB, and match changes it where a
    // sign is meant.
    if (op == OP_NEG)
        return "-";
    for (const auto &o : kOps)
        if (o.op == op)
            return o.text;
    return nullptr;
}

bool isHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Digits count as name characters, yet a name cannot begin with one, because getoken tries numbers
// first.
bool isNameChar(char c)
{
    return c == '_' || c == '#' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Reads a number at s into cell; the characters used, or -1 after posting a
// syntax error. Fractions add digit / 10^k in single precision, as texts
// always have.
long atoif(const char *s, t_ex_ex *cell)
{
    const char *p = s;
    bool hex = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    }
    uint64_t ip = 0;
    bool dot = false;
    double frac = 0;
    int k = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            if (dot) {
                ++k;
                // k counts the digits after the point: for 12.25 this adds 2/10 and then 5/100.
                frac += double(float(c - '0') / std::pow(10.0f, float(k)));
            } else {
                // Unsigned arithmetic lets digits beyond 64 bits wrap without signed overflow;
                // 0xFFFFFFFFFFFFFFFF ends up as -1.
                ip = ip * (hex ? 16 : 10) + uint64_t(c - '0');
            }
        } else if (isHexLetter(c)) {
            // Letters a to f in a decimal number are an error, which also rules out exponents: 1e5
            // is refused, not split into 1 and a name.
            if (!hex)
                goto bad;
            // Setting bit 0x20 folds upper case to lower, so B and b both add 11.
            ip = ip * 16 + uint64_t((c | 0x20) - 'a' + 10);
        } else if (c == '.') {
            if (hex || dot)
                goto bad;
            dot = true;
        } else {
            break;
        }
    }
    if (dot)
        setFlt(cell, double(t_atom_long(ip)) + frac);
    else
        setInt(cell, t_atom_long(ip));
    return long(p - s);
bad:
    kiv_error("expr: syntax error %s", s);
    return -1;
}

// Holds one compilation. tokenize fills toks, match rewrites them in place, and parse copies them
// into out in prefix order; the steps must run in that order, since parse needs the types and
// closer positions that match sets. An ET_STR token owns its text: match frees it when it turns
// the name into a table or function, and the destructor frees what an early failure leaves behind.
struct Compiler {
    t_expr *x;
    std::vector<t_ex_ex> toks;

    ~Compiler()
    {
        for (auto &t : toks)
            if (t.ex_type == ET_STR)
                std::free(t.ex_cont.str);
    }

    // One token at the cursor into *t: true, or false after posting why.
    bool getoken(t_ex_ex *t)
    {
        // Starting as ET_END means that a failing path leaves a cell that owns no text, which the
        // destructor passes over. It is also the right answer at the end of the string.
        t->ex_type = ET_END;
        t->ex_cont.v_int = 0;
        if (!s_ex_str) {
            object_error(x, "getoken: expression string not set");
            return false;
        }
        while (*s_ex_str == ' ' || *s_ex_str == '\t')
            ++s_ex_str;
        const char *s = s_ex_str;
        char c = *s;
        if (c == 0)
            return true;
        if ((c >= '0' && c <= '9') || c == '.') {
            long n = atoif(s, t);
            if (n < 0)
                return false;
            s_ex_str += n;
            return true;
        }
        // A lone = is refused here, while == goes on to the operator table.
        if (c == '=' && s[1] != '=') {
            object_error(x, " =");
            return false;
        }
        if (c == ';') {
            object_error(x, "expr: ';' not implemented");
            return false;
        }
        if (c == '$')
            return dollar(t);
        if (c == '"')
            return quoted(t);
        for (const auto &o : kOps) {
            size_t n = std::strlen(o.text);
            if (std::strncmp(s, o.text, n) == 0) {
                t->ex_type = ET_OP;
                t->ex_cont.op = o.op;
                s_ex_str += n;
                return true;
            }
        }
        if (isNameChar(c)) {
            const char *e = s;
            while (isNameChar(*e))
                ++e;
            char *name = strndup(s, size_t(e - s));
            if (!name) {
                object_error(x, "out of memory");
                return false;
            }
            t->ex_type = ET_STR;
            t->ex_cont.str = name;
            s_ex_str = e;
            return true;
        }
        object_error(x, "syntax error %s", s);
        return false;
    }

    // Reads an inlet reference such as $i1 or $f3. The first use of an inlet fixes its type in
    // exp_var and a later use of another kind is refused, so $i1 + $f1 fails. The exp_var types
    // must be 0 before compiling, because 0 means not yet used.
    bool dollar(t_ex_ex *t)
    {
        const char *s = s_ex_str;
        t_atom_long kind;
        switch (s[1]) {
        case 'i': case 'I': kind = ET_II; break;
        case 'f': case 'F': kind = ET_FI; break;
        case 's': case 'S': kind = ET_SI; break;
        case '~': kind = ET_VI; break;
        default:
            object_error(x, "syntax error %s", s);
            return false;
        }
        t_ex_ex num;
        long n = atoif(s + 2, &num);
        if (n < 0)
            return false;
        if (num.ex_type != ET_INT) {
            object_error(x, "syntax error %s", s);
            return false;
        }
        // Texts number inlets from 1 and slots from 0. A reference without digits is caught here
        // too, since atoif then uses no characters and yields 0.
        if (num.ex_cont.v_int < 1 || num.ex_cont.v_int > EXPR_MAX_VARS) {
            object_error(x, "inlet out of range: %s", s);
            return false;
        }
        t_atom_long slot = num.ex_cont.v_int - 1;
        t_ex_ex &v = x->exp_var[slot];
        if (v.ex_type == 0) {
            v.ex_type = kind;
        } else if (v.ex_type != kind) {
            object_error(x, "inlets can only have one type: %s", s);
            return false;
        }
        t->ex_type = kind;
        t->ex_cont.slot = slot;
        s_ex_str = s + 2 + n;
        return true;
    }

    // Reads the inside of the quotes as an ordinary token by calling getoken again. A name becomes
    // the fixed symbol ET_SYM, $s1 becomes ET_VSYM with the inlet's slot, and anything else is
    // refused, so a quoted number such as "12" is an error.
    bool quoted(t_ex_ex *t)
    {
        const char *s = s_ex_str;
        if (s[1] == 0 || s[1] == '"') {
            object_error(x, "empty symbol: %s", s);
            return false;
        }
        ++s_ex_str;
        t_ex_ex in;
        if (!getoken(&in))
            return false;
        if (in.ex_type == ET_SI) {
            t->ex_type = ET_VSYM;
            t->ex_cont.slot = in.ex_cont.slot;
        } else if (in.ex_type == ET_STR) {
            t->ex_type = ET_SYM;
            t->ex_cont.v_sym = gensym(in.ex_cont.str);
            // The cell in never enters toks, so the destructor cannot free its text; it is
            // released here, after gensym has read it.
            std::free(in.ex_cont.str);
        } else {
            object_error(x, "bad symbol name: %s", s);
            return false;
        }
        // The closing quote must follow the token directly; a space before it counts as missing.
        if (*s_ex_str != '"') {
            object_error(x, "missing '\"'");
            return false;
        }
        ++s_ex_str;
        return true;
    }

    bool tokenize()
    {
        toks.reserve(kTokenStep);
        for (;;) {
            // Room is made before the token is read, so push_back cannot throw and lose the text
            // that an ET_STR cell owns.
            if (toks.size() == toks.capacity())
                toks.reserve(toks.capacity() + kTokenStep);
            t_ex_ex t;
            bool ok = getoken(&t);
            toks.push_back(t);
            if (!ok)
                return false;
            // A successful run ends with an ET_END token. match stops on it, and because of it can
            // look at the token after any name without leaving the vector.
            if (t.ex_type == ET_END)
                return true;
        }
    }

    bool isOp(size_t i, t_atom_long op) const { return toks[i].ex_type == ET_OP && toks[i].ex_cont.op == op; }

    // Matches groups from i to the closer (0 at the top level); the closer's
    // position through end.
    bool match(size_t i, t_atom_long closer, size_t &end)
    {
        size_t first = i;
        for (;; ++i) {
            t_ex_ex &t = toks[i];
            if (t.ex_type == ET_END) {
                // A closer of 0 marks the top level, where the end of the text is the proper end;
                // inside a group it means the opener was never closed.
                if (closer) {
                    object_error(x, "open %s not matched", closer == OP_RP ? "parenthesis" : "bracket");
                    return false;
                }
                end = i;
                return true;
            }
            if (t.ex_type == ET_OP) {
                t_atom_long op = t.ex_cont.op;
                if (op == OP_LP || op == OP_LB) {
                    size_t j;
                    if (!match(i + 1, op == OP_LP ? OP_RP : OP_RB, j))
                        return false;
                    // The opener gets its own type and remembers where its closer is, so itemEnd
                    // can later step over the whole group. The closer stays an ET_OP, which the
                    // minus test below and printTokens rely on. The loop goes on behind the
                    // closer.
                    t.ex_type = op == OP_LP ? ET_LP : ET_LB;
                    t.ex_cont.pos = t_atom_long(j);
                    i = j;
                    continue;
                }
                if (op == OP_RP || op == OP_RB) {
                    if (op == closer) {
                        end = i;
                        return true;
                    }
                    object_error(x, "parenthesis or brackets not matched");
                    return false;
                }
                // A minus is a sign when it opens its group or follows an operator other than a
                // closing bracket: in 2*-3 it becomes OP_NEG, in (1)-2 it stays a subtraction.
                if (op == OP_SUB
                    && (i == first
                        || (toks[i - 1].ex_type == ET_OP && !isOp(i - 1, OP_RP) && !isOp(i - 1, OP_RB))))
                    t.ex_cont.op = OP_NEG;
                continue;
            }
            if (t.ex_type == ET_STR) {
                // The token after a name decides what the name is: [ makes it a table and ( a
                // function. That token has not been visited yet, so its bracket is still an ET_OP.
                const t_ex_ex &next = toks[i + 1];
                if (next.ex_type == ET_OP && next.ex_cont.op == OP_LB) {
                    symbol *s = gensym(t.ex_cont.str);
                    // The type has to change along with the free, or the destructor would free the
                    // same text again.
                    std::free(t.ex_cont.str);
                    t.ex_type = ET_TBL;
                    t.ex_cont.v_sym = s;
                } else if (next.ex_type == ET_OP && next.ex_cont.op == OP_LP) {
                    const t_ex_funcs *f = g_ex_funcs;
                    while (f->f_name && std::strcmp(f->f_name, t.ex_cont.str) != 0)
                        ++f;
                    if (!f->f_name) {
                        object_error(x, "function %s not found", t.ex_cont.str);
                        return false;
                    }
                    std::free(t.ex_cont.str);
                    t.ex_type = ET_FUNC;
                    t.ex_cont.func = f;
                } else {
                    object_error(x, "bad string \"%s\"", t.ex_cont.str);
                    return false;
                }
            }
        }
    }

    // ---- Parsing into prefix order ----

    std::vector<t_ex_ex> out;

    // The end of the item starting at i: a group, or a table reference or
    // function call with the group that follows it, is one item.
    size_t itemEnd(size_t i, size_t hi) const
    {
        const t_ex_ex &t = toks[i];
        if (t.ex_type == ET_LP || t.ex_type == ET_LB)
            return size_t(t.ex_cont.pos) + 1;
        // The look ahead stays below hi, so an item never reaches into the range of its neighbour.
        if (i + 1 < hi
            && (((t.ex_type == ET_TBL || t.ex_type == ET_SI) && toks[i + 1].ex_type == ET_LB)
                || (t.ex_type == ET_FUNC && toks[i + 1].ex_type == ET_LP)))
            return size_t(toks[i + 1].ex_cont.pos) + 1;
        return i + 1;
    }

    bool isUnary(t_atom_long op) const { return op == OP_NEG || op == OP_NOT || op == OP_LNOT; }

    // The contents of a group opened at i, parsed as one expression.
    bool parseGroup(size_t i, bool infunc)
    {
        size_t close = size_t(toks[i].ex_cont.pos);
        if (close == i + 1) {
            object_error(x, "empty \"%s\"", toks[i].ex_type == ET_LP ? "()" : "[]");
            return false;
        }
        // The null argc makes a comma illegal inside the group, so min((1, 2), 3) fails. infunc is
        // handed on, so a symbol within brackets is still accepted inside a call.
        return parse(i + 1, close, infunc, nullptr);
    }

    // One item [i, e) standing alone.
    bool parseItem(size_t i, size_t e, bool infunc, long *argc)
    {
        t_ex_ex &t = toks[i];
        switch (t.ex_type) {
        case ET_INT:
        case ET_FLT:
        case ET_II:
        case ET_FI:
        case ET_VI:
            out.push_back(t);
            return true;
        case ET_SYM:
        case ET_VSYM:
            if (!infunc) {
                object_error(x, "symbols allowed for functions only");
                return false;
            }
            out.push_back(t);
            return true;
        case ET_LP:
        case ET_LB:
            return parseGroup(i, infunc);
        case ET_TBL:
        case ET_SI:
            if (e == i + 1) {
                object_error(x, "tables need left bracket");
                return false;
            }
            // The table cell goes out before its index and the brackets leave no cell of their
            // own: a[1] becomes a, then 1.
            out.push_back(t);
            return parseGroup(i + 1, infunc);
        case ET_FUNC: {
            if (e == i + 1 || toks[i + 1].ex_type != ET_LP) {
                object_error(x, "ex_parse: no parenthesis");
                return false;
            }
            const t_ex_funcs *f = t.ex_cont.func;
            out.push_back(t);
            size_t close = size_t(toks[i + 1].ex_cont.pos);
            if (close == i + 2) {
                object_error(x, "missing argument");
                return false;
            }
            // Counts the first argument; parse adds one for each comma it splits at, so min(4, 7)
            // ends with 2, which must equal f_argc.
            long n = 1;
            if (!parse(i + 2, close, true, &n))
                return false;
            if (n != f->f_argc) {
                object_error(x, "function \"%s\" needs %ld arguments", f->f_name, f->f_argc);
                return false;
            }
            return true;
        }
        case ET_OP:
            object_error(x, t.ex_cont.op == OP_COMMA ? "illegal comma" : "missing operand");
            return false;
        default:
            object_error(x, "ex_parse: type = 0x%lx", long(t.ex_type));
            return false;
        }
    }

    // The range [lo, hi) into prefix cells; argc counts comma-separated
    // arguments (null outside a function's argument list).
    bool parse(size_t lo, size_t hi, bool infunc, long *argc)
    {
        // An empty text arrives here with lo and hi both 0.
        if (lo >= hi) {
            object_error(x, "missing operand");
            return false;
        }
        size_t items = 0, opItem = 0, opPos = 0, firstEnd = 0, secondPos = 0;
        long opPrec = 0;
        bool haveOp = false;
        // Steps over whole items, so operators inside a group are not candidates. The operator
        // with the lowest precedence is chosen, and among equals the last one, which groups chains
        // to the left: 5-3-2 splits at the second minus and becomes - - 5 3 2, that is (5-3)-2.
        for (size_t i = lo; i < hi;) {
            size_t e = itemEnd(i, hi);
            if (items == 0)
                firstEnd = e;
            if (items == 1)
                secondPos = i;
            if (toks[i].ex_type == ET_OP) {
                long p = EX_PREC(toks[i].ex_cont.op);
                if (!haveOp || p <= opPrec) {
                    haveOp = true;
                    opPrec = p;
                    opPos = i;
                    opItem = items;
                }
            }
            ++items;
            i = e;
        }
        // A single item needs no split. A lone operator also comes this way and is refused by
        // parseItem.
        if (items == 1)
            return parseItem(lo, hi, infunc, argc);
        // Values side by side, such as 1 2, have nothing to join them.
        if (!haveOp) {
            object_error(x, "missing operation");
            return false;
        }
        t_atom_long op = toks[opPos].ex_cont.op;
        // Two items are valid only as a unary operator and its operand, such as -5; the operator
        // goes out first.
        if (items == 2) {
            if (toks[lo].ex_type == ET_OP) {
                t_atom_long first = toks[lo].ex_cont.op;
                if (first == OP_COMMA) {
                    object_error(x, "illegal comma");
                    return false;
                }
                if (!isUnary(first)) {
                    object_error(x, "not a uniary operator");
                    return false;
                }
                out.push_back(toks[lo]);
                return parse(secondPos, hi, infunc, nullptr);
            }
            object_error(x, op == OP_COMMA ? "illegal comma" : "ex_parse: unary operator should be first");
            return false;
        }
        (void)firstEnd;
        // A comma leaves no cell, it only raises the count. Both sides get the same argc, so a
        // list of three numbers splits at its last comma, then at its first, and the count goes 1,
        // 2, 3. A null argc means that no argument list is being read.
        if (op == OP_COMMA) {
            if (!argc || opItem == 0 || opItem == items - 1) {
                object_error(x, "illegal comma");
                return false;
            }
            ++*argc;
            return parse(lo, opPos, infunc, argc) && parse(opPos + 1, hi, infunc, argc);
        }
        if (opItem == 0 || opItem == items - 1) {
            object_error(x, "missing operand");
            return false;
        }
        // The operator goes out before its left and right sides, so 1 + 2 becomes + 1 2. A null
        // argc for the sides makes a comma below an operator illegal.
        out.push_back(toks[opPos]);
        return parse(lo, opPos, infunc, nullptr) && parse(opPos + 1, hi, infunc, nullptr);
    }

    // The tokens in their source form, after a parse error.
    void printTokens()
    {
        std::string line;
        char buf[96];
        // Prints toks as match left them: openers have their own types, while closers are still
        // operators and get their text from opText.
        for (const auto &t : toks) {
            buf[0] = 0;
            switch (t.ex_type) {
            case ET_END:
                continue;
            case ET_INT: snprintf(buf, sizeof buf, "%ld ", long(t.ex_cont.v_int)); break;
            case ET_FLT: snprintf(buf, sizeof buf, "%f ", t.ex_cont.v_flt); break;
            case ET_OP: {
                const char *s = opText(t.ex_cont.op);
                if (!s) {
                    kiv_error("ex_print: bad op 0x%lx", long(t.ex_cont.op));
                    continue;
                }
                snprintf(buf, sizeof buf, "%s ", s);
                break;
            }
            case ET_LP: snprintf(buf, sizeof buf, "( "); break;
            case ET_LB: snprintf(buf, sizeof buf, "[ "); break;
            case ET_II: snprintf(buf, sizeof buf, "$i%ld ", long(t.ex_cont.slot + 1)); break;
            case ET_FI: snprintf(buf, sizeof buf, "$f%ld ", long(t.ex_cont.slot + 1)); break;
            case ET_SI: snprintf(buf, sizeof buf, "$s%ld ", long(t.ex_cont.slot + 1)); break;
            case ET_VI: snprintf(buf, sizeof buf, "$~%ld ", long(t.ex_cont.slot + 1)); break;
            case ET_VSYM: snprintf(buf, sizeof buf, "\"$s%ld\" ", long(t.ex_cont.slot + 1)); break;
            // Names are appended straight to line, as they can be longer than buf; continue then
            // skips the append of buf below.
            case ET_STR: line += t.ex_cont.str; line += ' '; continue;
            case ET_TBL: line += t.ex_cont.v_sym->name; line += ' '; continue;
            case ET_FUNC: line += t.ex_cont.func->f_name; line += ' '; continue;
            case ET_SYM: line += '"'; line += t.ex_cont.v_sym->name; line += "\" "; continue;
            default:
                kiv_error("ex_print: bad type 0x%lx", long(t.ex_type));
                continue;
            }
            line += buf;
        }
        // The line goes through %s because it can hold the modulo operator, which post would
        // otherwise take for a format.
        post("%s", line.c_str());
        post("%s", "");
    }
};

} // namespace

// Compiles text into a sequence of cells at exp_stack, closed by ET_END, and returns 0; a failure
// returns 1. An earlier sequence is not freed here but its pointer is overwritten, so ex_free has
// to come first when there is one.
long ex_new(t_expr *x, const char *text)
{
    if (!x)
        return 1;
    x->exp_stack = nullptr;
    if (!text)
        return 1;
    try {
        Compiler c{x, {}};
        s_ex_str = text;
        bool ok = c.tokenize();
        // Cleared at once, so the cursor does not go on pointing into the caller's text.
        s_ex_str = nullptr;
        if (!ok)
            return 1;
        size_t end;
        if (!c.match(0, 0, end))
            return 1;
        c.out.reserve(c.toks.size());
        if (!c.parse(0, end, false, nullptr)) {
            c.printTokens();
            return 1;
        }
        // Each token goes out at most once, so a cell per token plus one for the end mark is
        // enough. The memory comes from calloc because ex_free releases it with free.
        auto *seq = static_cast<t_ex_ex *>(std::calloc(c.toks.size() + 1, sizeof(t_ex_ex)));
        if (!seq) {
            object_error(x, "out of memory");
            return 1;
        }
        // A plain copy will do: match has already turned every name into a table or function, so
        // no cell here owns text.
        std::memcpy(seq, c.out.data(), c.out.size() * sizeof(t_ex_ex));
        seq[c.out.size()].ex_type = ET_END;
        x->exp_stack = seq;
        return 0;
    } catch (const std::bad_alloc &) {
        s_ex_str = nullptr;
        object_error(x, "out of memory");
        return 1;
    }
}

// The pointer is cleared after the free, so a second call does nothing.
void ex_free(t_expr *x)
{
    if (x && x->exp_stack) {
        std::free(x->exp_stack);
        x->exp_stack = nullptr;
    }
}

// Writes the atoms as text, each followed by a space, into size bytes including the final zero:
// the long 3, the symbol * and the float 0.5 become 3 * 0.500000 and a space. A null argv gives
// the empty string, and a size below 1 leaves buf untouched.
void argstostr(long argc, const t_atom *argv, char *buf, long size)
{
    if (size < 1) {
        kiv_error("argstostr: bad size");
        return;
    }
    long pos = 0;
    buf[0] = 0;
    for (long i = 0; i < argc && argv; ++i) {
        const t_atom &a = argv[i];
        std::string piece;
        bool punct = false;
        char num[64];
        switch (a.a_type) {
        case A_LONG:
        case A_DEFLONG:
            snprintf(num, sizeof num, "%lld ", (long long)a.a_w.w_long);
            piece = num;
            break;
        case A_FLOAT:
        case A_DEFFLOAT:
            snprintf(num, sizeof num, "%f ", a.a_w.w_float);
            piece = num;
            break;
        case A_SYM:
            piece = a.a_w.w_sym ? a.a_w.w_sym->name : "";
            piece += ' ';
            break;
        case A_SEMI: piece = "; "; punct = true; break;
        case A_COMMA: piece = ", "; punct = true; break;
        case A_DOLLAR: piece = "$ "; punct = true; break;
        case A_NOTHING:
        case A_DEFSYM:
            continue;
        default:
            post("argstostr: wrong type %ld", long(a.a_type));
            continue;
        }
        // One byte is held back for the final zero, so size 8 and pos 5 leave room for 2
        // characters. When a piece does not fit, a number or symbol is cut there, punctuation is
        // dropped whole, and the atoms after it are not read.
        long room = size - 1 - pos;
        if (long(piece.size()) > room) {
            if (!punct) {
                std::memcpy(buf + pos, piece.data(), size_t(room));
                pos += room;
            }
            buf[pos] = 0;
            kiv_error("expr: args truncated");
            return;
        }
        std::memcpy(buf + pos, piece.data(), piece.size());
        pos += long(piece.size());
        buf[pos] = 0;
    }
}

extern "C" t_class *expr_getclass(void)
{
    // Class records live as long as the process.
    static std::atomic<t_class *> s_class{nullptr};
    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // everything written before it was stored.
    if (t_class *known = s_class.load(std::memory_order_acquire))
        return known;
    t_class *c = class_findbyname(CLASS_BOX, gensym("expr"));
    if (!c) {
        expr_initclass();
        c = class_findbyname(CLASS_BOX, gensym("expr"));
    }
    // If the class is still not found, null is stored; that does not count as known, so the next
    // call looks it up and initialises again.
    s_class.store(c, std::memory_order_release);
    return c;
}

// Makes an expression object from box arguments: the atoms become text, ex_new compiles it, and
// the inlet types found on the way are reported in types. types may be null, otherwise it needs
// EXPR_MAX_VARS entries. The result is null on failure.
extern "C" void *expr_new(long argc, t_atom *argv, t_atom *types)
{
    try {
        t_class *c = expr_getclass();
        if (!c)
            return nullptr;
        auto *x = static_cast<t_expr *>(object_alloc(c));
        if (!x)
            return nullptr;
        x->exp_outlet = nullptr;
        x->exp_stack = nullptr;
        // Has to come before ex_new, since dollar reads type 0 as an inlet that has no type yet.
        for (auto &v : x->exp_var) {
            v.ex_cont.v_int = 0;
            v.ex_type = 0;
        }
        x->exp_res.ex_cont.v_int = 0;
        x->exp_res.ex_type = ET_INT;
        char text[EXPR_ARGSTR_SIZE];
        argstostr(argc, argv, text, sizeof text);
        if (ex_new(x, text)) {
            post("bad expression %s", text);
            object_free(x);
            return nullptr;
        }
        for (int i = 0; i < EXPR_MAX_VARS; ++i) {
            int16_t code;
            // An inlet that the text does not mention still has type 0 and is reported as 0, so
            // gaps are possible: $i1 + $f3 gives A_LONG, 0, A_FLOAT.
            switch (x->exp_var[i].ex_type) {
            case 0: code = 0; break;
            case ET_II: code = A_LONG; break;
            case ET_FI: code = A_FLOAT; break;
            case ET_SI: code = A_SYM; break;
            case ET_VI: code = 4; break;
            default:
                post("expr: bad type (%lx) inlet = %d", long(x->exp_var[i].ex_type), i + 1);
                object_free(x);
                return nullptr;
            }
            if (types)
                types[i].a_type = code;
        }
        return x;
    } catch (...) {
        // The function has C linkage and its callers may not handle exceptions, so one such as
        // std::bad_alloc from the strings in argstostr ends here as null.
        return nullptr;
    }
}
