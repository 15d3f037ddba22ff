// The words of the `window` message and the settings script, without the
// window object (jwind_settings.cpp applies them). The words come from
// patcher files: they are looked up in a fixed table and anything else is
// refused, never turned into a method name.
#include "jpatcherlib/windows/jwind_settings.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using kiv::box::sym;

namespace kiv::wind::settings {

namespace {

// Turns one `window` message into changes of the caller's pending fields plus an Action that says
// what is left to do, and writes a window's state back out as messages of the same kind. The first
// atom is looked up in a fixed table; the atoms after it go to the flag queue, the rectangle
// parser or the limit clamping. Nothing is remembered between calls here: the state lives behind
// the Pending pointers. Flag words are queued as plain symbols without a check, and findFlag is
// the separate lookup that gives them a meaning.
struct WordEntry {
    const char *name;
    Word word;
};

constexpr WordEntry kWords[] = {
    {"flags", Word::flags},
    {"title", Word::title},
    {"notitle", Word::notitle},
    {"menu", Word::menu},
    {"nomenu", Word::nomenu},
    {"zoom", Word::zoom},
    {"size", Word::size},
    {"windowrect", Word::windowrect},
    {"constrain", Word::constrain},
    {"constraincontent", Word::constraincontent},
    {"exec", Word::exec},
    {"getflags", Word::getflags},
    {"gettitle", Word::gettitle},
    {"getsize", Word::getsize},
    {"getwindowrect", Word::getwindowrect},
    {"getvisiblecanvasrect", Word::getvisiblecanvasrect},
};

struct FlagEntry {
    const char *name;
    Flag flag;
};

// The message word `float` maps to Flag::floating because `float` is a C++ keyword and cannot name
// an enumerator.
constexpr FlagEntry kFlags[] = {
    {"grow", Flag::grow},         {"nogrow", Flag::nogrow},         {"float", Flag::floating},
    {"nofloat", Flag::nofloat},   {"title", Flag::title},           {"notitle", Flag::notitle},
    {"zoom", Flag::zoom},         {"nozoom", Flag::nozoom},         {"close", Flag::close},
    {"noclose", Flag::noclose},   {"minimize", Flag::minimize},     {"nominimize", Flag::nominimize},
    {"hud", Flag::hud},           {"nohud", Flag::nohud},           {"menu", Flag::menu},
    {"nomenu", Flag::nomenu},     {"maximize", Flag::maximize},     {"restore", Flag::restore},
};

bool isNumber(const t_atom &a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }

// Checks the type before reading the value, so a number atom comes back as null and callers need
// only that one test.
symbol *symbolOf(const t_atom &a) { return a.a_type == A_SYM ? a.a_w.w_sym : nullptr; }

// A number argument as an integer (floats truncated toward zero); nothing for
// other atoms and for floats without an integer value in range.
std::optional<t_atom_long> integerOf(const t_atom &a)
{
    if (a.a_type == A_LONG)
        return a.a_w.w_long;
    if (a.a_type != A_FLOAT)
        return std::nullopt;
    const double f = a.a_w.w_float;
    // 2^63 is exact as a double; anything at or beyond it does not convert.
    if (!std::isfinite(f) || f >= 9223372036854775808.0 || f <= -9223372036854775808.0)
        return std::nullopt;
    // The range test above has to come first, since converting a double outside the integer's
    // range is undefined. -2.7 becomes -2.
    return t_atom_long(std::trunc(f));
}

bool fitsInt32(t_atom_long v)
{
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Doubles as rectangle answers: NaN counts as 0 and the size of any screen
// is far below the bound, which keeps the sums exact.
t_atom_long truncated(double v)
{
    // Two bounded values add up to at most 2^41, so answerRect can sum them without overflow.
    // Infinities are caught by the two comparisons below and end at the bound as well.
    constexpr double bound = 1099511627776.0; // 2^40
    if (std::isnan(v))
        return 0;
    if (v > bound)
        return t_atom_long(bound);
    if (v < -bound)
        return -t_atom_long(bound);
    return t_atom_long(std::trunc(v));
}

void badArguments() { kiv_error("%s", kBadArguments); }

} // namespace

std::optional<Word> findWord(const char *name)
{
    if (!name)
        return std::nullopt;
    for (const WordEntry &e : kWords)
        if (std::strcmp(e.name, name) == 0)
            return e.word;
    return std::nullopt;
}

// Compares the text exactly, case included. A null symbol and an unknown word both give
// Flag::none, so a caller cannot tell them apart.
Flag findFlag(const symbol *word)
{
    if (!word || !word->name)
        return Flag::none;
    for (const FlagEntry &e : kFlags)
        if (std::strcmp(e.name, word->name) == 0)
            return e.flag;
    return Flag::none;
}

bool queueWord(const Pending &p, symbol *word)
{
    // The test for a negative count matters as much as the one for a full queue: the count is used
    // as an index on the next line. With 19 words queued the last slot is filled and the count
    // becomes 20; the next word is refused.
    if (!word || *p.flagCount < 0 || *p.flagCount >= kQueueSize)
        return false;
    p.flags[(*p.flagCount)++] = word;
    return true;
}

long queueFlagWords(const Pending &p, long argc, const t_atom *argv)
{
    long taken = 0;
    for (long i = 0; argv && i < argc; ++i) {
        symbol *s = symbolOf(argv[i]);
        // Stops at the first atom that is not a symbol: `grow 1 noclose` queues only `grow`.
        if (!s)
            break;
        // A full queue does not end the loop; further words are tried and dropped, and only stored
        // ones are counted.
        if (queueWord(p, s))
            ++taken;
    }
    return taken;
}

Parsed parseGeometry(long argc, const t_atom *argv, t_atom out[4])
{
    if (argc != 4 || !argv)
        return Parsed::ignored;
    t_atom_long v[4];
    for (int i = 0; i < 4; ++i) {
        if (!isNumber(argv[i]))
            return Parsed::bad;
        std::optional<t_atom_long> n = integerOf(argv[i]);
        // Keeping the corners within 32 bits is what makes the subtraction below free of overflow.
        // NaN and infinite floats fail here too.
        if (!n || !fitsInt32(*n))
            return Parsed::bad;
        v[i] = *n;
    }
    const t_atom_long width = v[2] - v[0], height = v[3] - v[1];
    // The size needs its own range test: edges at -2000000000 and 2000000000 both fit, but their
    // distance of 4000000000 does not.
    if (width <= 0 || height <= 0 || !fitsInt32(width) || !fitsInt32(height))
        return Parsed::bad;
    // The origin atoms are copied whole, so a float keeps its fraction. `10.5 20 410.9 320` gives
    // 10.5, 20, 400, 300.
    out[0] = argv[0];
    out[1] = argv[1];
    atom_setlong(out + 2, width);
    atom_setlong(out + 3, height);
    return Parsed::ok;
}

Limits clampLimits(long argc, const t_atom *argv)
{
    // Floats beyond any integer still say "as small / as large as allowed".
    auto limitOf = [](const t_atom &a) -> std::optional<t_atom_long> {
        // One step past the limit is enough, as the clamping below brings it back: infinity
        // becomes 32769 and then 32768, -1e30 becomes 49 and then 50. NaN goes on to integerOf and
        // counts as missing.
        if (a.a_type == A_FLOAT && !std::isnan(a.a_w.w_float) && !integerOf(a))
            return a.a_w.w_float > 0 ? kMaxLimit + 1 : kMinLimit - 1;
        return integerOf(a);
    };
    std::optional<t_atom_long> given[4];
    for (long i = 0; argv && i < argc && i < 4; ++i)
        given[i] = limitOf(argv[i]);
    auto minimum = [](std::optional<t_atom_long> v) {
        const t_atom_long n = v.value_or(kMinLimit);
        return n < kMinLimit ? kMinLimit : n > kMaxLimit ? kMaxLimit : n;
    };
    auto maximum = [](std::optional<t_atom_long> v, t_atom_long min) {
        const t_atom_long n = v.value_or(kMaxLimit);
        return n > kMaxLimit ? kMaxLimit : n < min ? min : n;
    };
    Limits l;
    l.minWidth = minimum(given[0]);
    l.minHeight = minimum(given[1]);
    // The minimums must be settled first, because each is the floor of its maximum. `600 0 400`
    // gives minimums 600 and 50 and maximums 600 and 32768.
    l.maxWidth = maximum(given[2], l.minWidth);
    l.maxHeight = maximum(given[3], l.minHeight);
    return l;
}

// Truncating before adding can differ by one from scriptRect: x 0.6 and width 10.6 give a right
// edge of 10 here and 11 there.
IntRect answerRect(double x, double y, double width, double height)
{
    const t_atom_long left = truncated(x), top = truncated(y);
    return {left, top, left + truncated(width), top + truncated(height)};
}

IntRect scriptRect(double x, double y, double width, double height)
{
    // A NaN size falls back to the origin, so x 100 with a NaN width ends at 100 rather than at 0.
    auto sum = [](double a, double b) { return std::isnan(a) || std::isnan(b) ? a : a + b; };
    return {truncated(x), truncated(y), truncated(sum(x, width)), truncated(sum(y, height))};
}

Action interpret(const Pending &p, long argc, const t_atom *argv)
{
    Action act;
    symbol *first = argc > 0 && argv ? symbolOf(argv[0]) : nullptr;
    std::optional<Word> word = first ? findWord(first->name) : std::nullopt;
    if (!word) {
        badArguments();
        act.kind = Action::bad;
        return act;
    }
    // A word was found, so argc is at least 1 and ac may be 0. The users of av test the count
    // before they read an atom.
    const long ac = argc - 1;
    const t_atom *av = argv + 1;
    act.word = *word;
    switch (*word) {
    case Word::flags:
        queueFlagWords(p, ac, av);
        break;
    case Word::title:
    case Word::notitle:
    case Word::menu:
    case Word::nomenu:
        queueWord(p, first);
        break;
    case Word::zoom: {
        // A symbol argument counts as missing.
        const bool on = ac > 0 && isNumber(av[0]) && atom_getfloat(av) != 0;
        // Queues `maximize` or `restore`, not the word `zoom` itself; `flags zoom` is what queues
        // that one.
        queueWord(p, on ? sym<"maximize">() : sym<"restore">());
        break;
    }
    case Word::size:
    case Word::windowrect: {
        // Parsed into a local array so that a refused or ignored message leaves earlier pending
        // geometry as it was.
        t_atom rect[4];
        switch (parseGeometry(ac, av, rect)) {
        case Parsed::ok:
            for (int i = 0; i < 4; ++i)
                p.geometry[i] = rect[i];
            *p.geometryKind = char(*word == Word::size ? GeometryKind::rect : GeometryKind::windowrect);
            break;
        case Parsed::ignored:
            break;
        case Parsed::bad:
            badArguments();
            act.kind = Action::bad;
            break;
        }
        break;
    }
    case Word::constrain:
        act.kind = Action::constrain;
        act.limits = clampLimits(ac, av);
        // Four zeros mean no content constraints, so plain limits replace any set earlier.
        for (int i = 0; i < 4; ++i)
            p.content[i] = 0;
        break;
    case Word::constraincontent:
        act.kind = Action::constraincontent;
        act.limits = clampLimits(ac, av);
        // Clamped limits lie in 50 .. 32768: they fit the narrower type and can never look like
        // the four zeros for none.
        p.content[0] = t_int32(act.limits.minWidth);
        p.content[1] = t_int32(act.limits.minHeight);
        p.content[2] = t_int32(act.limits.maxWidth);
        p.content[3] = t_int32(act.limits.maxHeight);
        break;
    case Word::exec:
        act.kind = Action::exec;
        break;
    case Word::getflags:
    case Word::gettitle:
    case Word::getsize:
    case Word::getwindowrect:
    case Word::getvisiblecanvasrect:
        act.kind = Action::get;
        break;
    }
    return act;
}

short writeScript(void *binbuf, symbol *receiver, const ScriptState &s)
{
    if (!binbuf || !receiver)
        return -1;
    auto line = [&](auto... words) -> short {
        t_atom atoms[2 + sizeof...(words)];
        atom_setsym(atoms, receiver);
        atom_setsym(atoms + 1, sym<"window">());
        t_atom *a = atoms + 2;
        auto put = [&a](auto w) {
            // The exact type decides: a symbol pointer becomes a symbol atom and anything else is
            // converted to an integer atom.
            if constexpr (std::is_same_v<decltype(w), symbol *>)
                atom_setsym(a++, w);
            else
                atom_setlong(a++, t_atom_long(w));
        };
        (put(words), ...);
        return binbuf_insert(binbuf, nullptr, short(2 + sizeof...(words)), atoms);
    };
    auto pick = [](bool on, symbol *yes, symbol *no) { return on ? yes : no; };
    short err = line(sym<"flags">(), pick(s.grow, sym<"grow">(), sym<"nogrow">()),
                     pick(s.close, sym<"close">(), sym<"noclose">()), pick(s.zoom, sym<"zoom">(), sym<"nozoom">()),
                     pick(s.floating, sym<"float">(), sym<"nofloat">()), pick(s.menu, sym<"menu">(), sym<"nomenu">()),
                     pick(s.minimize, sym<"minimize">(), sym<"nominimize">()));
    // Content constraints win over the plain limits, and only one of the two lines is written:
    // `constrain` would clear the content values when the script is read back.
    if (s.content[0] || s.content[1] || s.content[2] || s.content[3])
        err |= line(sym<"constraincontent">(), s.content[0], s.content[1], s.content[2], s.content[3]);
    else if (s.hasConstrainer)
        err |= line(sym<"constrain">(), s.constrainer.minWidth, s.constrainer.minHeight, s.constrainer.maxWidth,
                    s.constrainer.maxHeight);
    const IntRect r = scriptRect(s.rect[0], s.rect[1], s.rect[2], s.rect[3]);
    err |= line(sym<"size">(), r.left, r.top, r.right, r.bottom);
    err |= line(pick(s.titleBar, sym<"title">(), sym<"notitle">()));
    // Has to be the last line, since the flags, size and title lines before it only queue or store
    // their values.
    err |= line(sym<"exec">());
    // A failed line does not stop the later ones; any nonzero result along the way ends up as -1.
    return err ? -1 : 0;
}

} // namespace kiv::wind::settings
