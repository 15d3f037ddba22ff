// Stand-ins for services of subsystems not built yet (see the header).
#include "core/standins/postatom_standins.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <juce_events/juce_events.h>

#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace {

constexpr long kTokenMax = 32767;

bool isBlank(unsigned char c) { return c < 128 && std::isspace(c); }

// The number test of the tokenizer: 0 symbol, 1 long, 2 float.
int numberKind(const char *t, bool *hex)
{
    *hex = false;
    const char *p = t;
    bool sign = false;
    if (*p == '-') {
        sign = true;
        ++p;
    }
    if (!*p)
        return 0;
    const char *start = p;
    if (!sign && p[0] == '0' && p[1] == 'x') {
        *hex = true;
        p += 2;
        if (!*p)
            return 0;
    }
    int points = 0;
    for (; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c == '.')
            ++points;
        else if (std::isdigit(c))
            ;
        else if (*hex && std::isxdigit(c))
            ;
        else
            return 0;
    }
    if (points >= 2 || (points == 1 && std::strcmp(start, ".") == 0))
        return 0;
    if (points == 1)
        return *hex ? 0 : 2;
    return 1;
}

} // namespace

extern "C" {

// The current tokenizer rules with no flags.
long readatom(char *outstr, char **text, t_atom_long *n, t_atom_long e, t_atom *ap)
{
    if (!outstr || !text || !*text || !n || !ap)
        return 0;
    const char *s = *text;
    t_atom_long i = *n;
    while (i < e && isBlank((unsigned char)s[i]))
        ++i;
    if (i >= e) {
        *n = e;
        return 0;
    }
    if (s[i] == ';' || s[i] == ',') {
        ap->a_type = s[i] == ';' ? A_SEMI : A_COMMA;
        ap->a_w.w_long = 0;
        *n = i + 1;
        return 1;
    }
    bool dollar = s[i] == '$';
    bool quoting = false, quoted = false, escaped = false;
    long len = 0;
    for (; i < e && len < kTokenMax; ++i) {
        char c = s[i];
        if (escaped) {
            outstr[len++] = c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            if (quoting)
                quoted = true;
            quoting = !quoting;
        } else if (quoting) {
            outstr[len++] = c;
        } else if (c == ';' || c == ',' || isBlank((unsigned char)c)) {
            break;
        } else {
            outstr[len++] = c;
        }
    }
    outstr[len] = 0;
    *n = i;
    if (quoted) {
        ap->a_type = A_SYM;
        ap->a_w.w_sym = gensym(outstr);
        return 1;
    }
    if (len == 0)
        return 0;
    if (dollar && len >= 2 && std::isdigit((unsigned char)outstr[1])) {
        if (len == 2) {
            ap->a_type = A_DOLLAR;
            ap->a_w.w_long = outstr[1] - '0';
            return 1;
        }
        if (!(outstr[2] >= '1' && outstr[2] <= '9')) {
            ap->a_type = A_DOLLSYM;
            ap->a_w.w_sym = gensym(outstr + 1);
            return 1;
        }
    }
    bool hex = false;
    switch (numberKind(outstr, &hex)) {
    case 1:
        ap->a_type = A_LONG;
        ap->a_w.w_long = hex ? (t_atom_long)std::strtoull(outstr + 2, nullptr, 16)
                             : (t_atom_long)std::strtoll(outstr, nullptr, 10);
        return 1;
    case 2:
        ap->a_type = A_FLOAT;
        ap->a_w.w_float = std::strtod(outstr, nullptr);
        return 1;
    default:
        ap->a_type = A_SYM;
        ap->a_w.w_sym = gensym(outstr);
        return 1;
    }
}

// No string class exists yet, so no string object can be made or read.
t_object *string_new(const char *) { return nullptr; }
const char *string_getptr(t_object *) { return nullptr; }

// Nobody can subscribe to error messages yet.
void error_dispatch(t_object *, const char *) {}

// No alert window exists yet: the alert goes to the system log and no button
// is reported as chosen.
long cocoa_utils_advise(void *, const char *message, const char *explanation, const char *b1, const char *b2,
                        const char *b3)
{
    cpost("alert: %s%s%s\n", message ? message : "", explanation && *explanation ? " -- " : "",
          explanation ? explanation : "");
    return 0;
}

// No box is in a patcher yet.
t_object *jbox_get_patcher(t_object *) { return nullptr; }
void jpatcher_error_obtrusive(t_object *, t_object *x, const char *text, const char *)
{
    object_error(x, "%s", text);
}

// Headless and without a console window: nothing to show.
void jkivwindow_show(void) {}

} // extern "C"
