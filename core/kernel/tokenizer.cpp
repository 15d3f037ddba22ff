// The text tokenizer: cuts text into atoms under the current or the older rules.
#include "kiv/tokenizer.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "kiv/symbol.h"

namespace {

// One byte of the buffer stays free for the terminating zero that both readers write at tok[len].
constexpr long kTokenMax = KIV_TOKEN_BUFSIZE - 1;

// Read from any thread while a text is tokenized; set on the main thread only.
std::atomic<long> s_cmdlex_oldreadatom{0};

// The "C" locale's white space; bytes of 128 and above never are.
inline bool isBlank(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline bool isHexLetter(unsigned char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Numbers are read the same whatever locale the process has set.
locale_t cLocale()
{
    // Made once on first use and kept for the life of the process; the static initialisation is
    // safe when several threads tokenize at the same time.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

enum class Kind { Symbol, Long, Float };

// The number test over a token of len characters.
Kind numberKind(const char *t, long len, bool *hex)
{
    *hex = false;
    long i = 0;
    bool sign = false;
    if (len > 0 && t[0] == '-') {
        sign = true;
        i = 1;
    }
    long digits = 0, points = 0;
    // The hex prefix needs a lower-case x and no sign, so "-0x10" stops at the x and becomes a
    // symbol.
    if (!sign && len >= 2 && t[0] == '0' && t[1] == 'x') {
        *hex = true;
        i = 2;
    }
    // A single character outside the set makes the whole token a symbol, so "1e5" is not a float.
    // A point is allowed in hex as well: "0x1.8" counts as a float and strtod_l reads it as 1.5.
    for (; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '.')
            ++points;
        else if (isDigit(c) || (*hex && isHexLetter(c)))
            ++digits;
        else
            return Kind::Symbol;
    }
    if (sign && len == 1)
        return Kind::Symbol;
    if (*hex && digits == 0)
        return Kind::Symbol;
    if (points >= 2 || (len == 1 && t[0] == '.'))
        return Kind::Symbol;
    return points == 1 ? Kind::Float : Kind::Long;
}

void setSymbol(t_atom *ap, const char *text)
{
    ap->a_type = A_SYM;
    ap->a_w.w_sym = gensym(text);
}

// Steps shared by both rule sets once the token is collected: placeholders,
// numbers, symbols.
long finishToken(char *tok, long len, bool dollar, t_atom *ap)
{
    // Nothing was collected, for example from a lone backslash at the end of the text; no atom is
    // written.
    if (len == 0)
        return 0;
    // The dollar flag comes from the raw first character, so an escaped "\$1" stays a symbol. "$1"
    // gives A_DOLLAR with 1, "$1abc" gives A_DOLLSYM with the symbol "1abc", and "$12" falls
    // through and ends as the plain symbol "$12".
    if (dollar && len >= 2 && isDigit(static_cast<unsigned char>(tok[1]))) {
        if (len == 2) {
            ap->a_type = A_DOLLAR;
            ap->a_w.w_long = tok[1] - '0';
            return 1;
        }
        if (!(tok[2] >= '1' && tok[2] <= '9')) {
            ap->a_type = A_DOLLSYM;
            ap->a_w.w_sym = gensym(tok + 1);
            return 1;
        }
    }
    bool hex = false;
    switch (numberKind(tok, len, &hex)) {
    case Kind::Long:
        ap->a_type = A_LONG;
        errno = 0;
        if (hex) {
            // Too many digits saturate, as the C conversion does.
            unsigned long long v = strtoull_l(tok + 2, nullptr, 16, cLocale());
            ap->a_w.w_long = static_cast<t_atom_long>(v);
        } else {
            ap->a_w.w_long = static_cast<t_atom_long>(strtoll_l(tok, nullptr, 10, cLocale()));
        }
        return 1;
    case Kind::Float: {
        // A token such as "-." passes the test but holds no number: 0.
        char *end = nullptr;
        double v = strtod_l(tok, &end, cLocale());
        ap->a_type = A_FLOAT;
        ap->a_w.w_float = end == tok ? 0.0 : v;
        return 1;
    }
    case Kind::Symbol: break;
    }
    setSymbol(ap, tok);
    return 1;
}

// Quotes and backslashes are dropped from the token. Inside quotes, blanks and separators are
// ordinary characters, and quotes may open in mid-token: ab"c d"e gives the one symbol "abc de".
long readCurrent(char *tok, const char *s, t_atom_long *pos, t_atom_long e, t_atom *ap, long flags)
{
    const bool commaSeparates = !(flags & READATOM_COMMA_ORDINARY);
    const bool semiSeparates = !(flags & READATOM_SEMI_ORDINARY);
    t_atom_long i = *pos;
    while (i < e && isBlank(static_cast<unsigned char>(s[i])))
        ++i;
    if (i >= e) {
        *pos = e;
        return 0;
    }
    char c0 = s[i];
    if ((c0 == ';' && semiSeparates) || (c0 == ',' && commaSeparates)) {
        ap->a_type = c0 == ';' ? A_SEMI : A_COMMA;
        ap->a_w.w_long = 0;
        *pos = i + 1;
        return 1;
    }
    const bool dollar = c0 == '$';
    bool quoting = false, quoted = false, escaped = false;
    long len = 0;
    // A token that reaches the limit is cut there; *pos stays on the first unread character, and
    // the next call goes on from it as a new token.
    for (; i < e && len < kTokenMax; ++i) {
        char c = s[i];
        if (escaped) {
            tok[len++] = c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            // Only a closing quote marks the token as quoted; text with an unclosed quote still
            // goes through the number test.
            if (quoting)
                quoted = true;
            quoting = !quoting;
        } else if (quoting) {
            tok[len++] = c;
        } else if ((c == ';' && semiSeparates) || (c == ',' && commaSeparates) ||
                   isBlank(static_cast<unsigned char>(c))) {
            // The separator is not consumed: for "foo;" *pos ends at 3, and the next call returns
            // the A_SEMI.
            break;
        } else {
            tok[len++] = c;
        }
    }
    tok[len] = 0;
    *pos = i;
    // Closed quotes force a symbol, so "12" in quotes never becomes a number, whereas \12 without
    // quotes still does.
    if (quoted) {
        setSymbol(ap, tok);
        return 1;
    }
    return finishToken(tok, len, dollar, ap);
}

// Here a semicolon or comma ends the token even inside quotes, unless it is escaped, and there are
// no flags to change that.
long readOlder(char *tok, const char *s, t_atom_long *pos, t_atom_long e, t_atom *ap)
{
    t_atom_long i = *pos;
    while (i < e && isBlank(static_cast<unsigned char>(s[i])))
        ++i;
    if (i >= e) {
        *pos = e;
        return 0;
    }
    char c0 = s[i];
    if (c0 == ';' || c0 == ',') {
        ap->a_type = c0 == ';' ? A_SEMI : A_COMMA;
        ap->a_w.w_long = 0;
        *pos = i + 1;
        return 1;
    }
    const bool dollar = c0 == '$';
    bool quoting = false, escaped = false, blankInside = false;
    bool endedOpen = false; // ended by a separator, white space or length inside quotes
    long len = 0, openedAt = 0;
    t_atom_long openQuote = -1; // text position of the opening quote
    for (;; ++i) {
        if (i >= e)
            break;
        if (len >= kTokenMax) {
            endedOpen = quoting;
            break;
        }
        char c = s[i];
        if (escaped) {
            tok[len++] = c;
            if (quoting && isBlank(static_cast<unsigned char>(c)))
                blankInside = true;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == ';' || c == ',') {
            endedOpen = quoting;
            break;
        } else if (c == '"') {
            if (!quoting) {
                quoting = true;
                blankInside = false;
                openedAt = len;
                openQuote = i;
            } else {
                quoting = false;
                // A quoted text without white space keeps its quotes, while
                // they fit in the token.
                if (!blankInside && len + 2 <= kTokenMax) {
                    // Shifts the quoted part up by one to make room for its opening quote. For
                    // x"ab" openedAt is 1 and len is 3: "ab" moves to index 2, the quotes go to 1
                    // and 4, and len becomes 5. The ranges overlap, hence memmove. The kept quotes
                    // also make "12" fail the number test.
                    std::memmove(tok + openedAt + 1, tok + openedAt, static_cast<size_t>(len - openedAt));
                    tok[openedAt] = '"';
                    len += 1;
                    tok[len++] = '"';
                }
            }
        } else if (isBlank(static_cast<unsigned char>(c))) {
            if (!quoting)
                break;
            tok[len++] = c;
            blankInside = true;
        } else {
            tok[len++] = c;
        }
    }
    // The quote opened right before the character that ended the token, as in "; where i is 1 and
    // openQuote is 0. The token becomes one space, a symbol; left empty, it would make finishToken
    // return 0 and strtoatoms stop before the separator.
    if (endedOpen && openQuote >= 0 && openQuote == i - 1) {
        tok[0] = ' ';
        len = 1;
    }
    tok[len] = 0;
    *pos = i;
    return finishToken(tok, len, dollar, ap);
}

} // namespace

extern "C" {

// Returns 1 when an atom was written to ap and 0 otherwise. The caller keeps *pos between calls to
// walk through the text, and outstr must hold KIV_TOKEN_BUFSIZE bytes.
long readatom_flags(char *outstr, char **text, t_atom_long *pos, t_atom_long length, t_atom *ap, long flags)
{
    if (!outstr || !text || !*text || !pos || !ap)
        return 0;
    if (length < 0)
        length = 0;
    if (*pos < 0)
        *pos = 0;
    if (*pos >= length) {
        *pos = length;
        return 0;
    }
    // Looked up for each token, so a switch during a text takes effect from the next token. The
    // older rules ignore flags.
    if (s_cmdlex_oldreadatom.load(std::memory_order_relaxed))
        return readOlder(outstr, *text, pos, length, ap);
    return readCurrent(outstr, *text, pos, length, ap, flags);
}

long readatom(char *outstr, char **text, t_atom_long *pos, t_atom_long length, t_atom *ap)
{
    return readatom_flags(outstr, text, pos, length, ap, 0);
}

// Returns the previous setting, so that a caller can restore it.
long cmdlex_setoldreadatom(long on)
{
    return s_cmdlex_oldreadatom.exchange(on, std::memory_order_relaxed);
}

// *ac is output only and says nothing about capacity: av must have room for every atom of the
// text. "set 1 2.5, bang" needs five, as the comma is an atom of its own.
void strtoatoms(const char *text, short *ac, t_atom *av)
{
    if (!ac)
        return;
    *ac = 0;
    if (!text || !av)
        return;
    char *tok = static_cast<char *>(std::malloc(KIV_TOKEN_BUFSIZE));
    if (!tok)
        return;
    char *p = const_cast<char *>(text);
    t_atom_long pos = 0, end = static_cast<t_atom_long>(std::strlen(text));
    // The count is 16 bits: it must not wrap.
    while (*ac < SHRT_MAX && readatom(tok, &p, &pos, end, &av[*ac]))
        ++*ac;
    std::free(tok);
}

} // extern "C"
