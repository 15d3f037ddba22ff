// The words of a patcher's `window` message, as patcher files carry them:
// each message goes through the word parser into a window object's queue
// fields, `exec` applies the queue to a stand-in window, and at the end the
// settings script written for that window must read back through the parser.
//
// Input: messages separated by ';' or a line end; words separated by blanks.
// A word that reads whole as an integer or a float (also "nan", "inf") is a
// number, else a symbol. Byte 0x01 followed by 8 bytes is a long, 0x02 and
// 8 bytes a double (any bit pattern), 0x03 an object atom.
#include "fuzzcases.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jpatcherlib/windows/jwind_settings.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kivfuzz {

namespace case_windowwords {

namespace ws = kiv::wind::settings;

using Message = std::vector<t_atom>;

// Tries integer, then float, then symbol, and takes a number only when the whole word was used up.
// "12" becomes a long, "1.5" a float and "12x" a symbol. errno is cleared first because strtoll
// sets it only on failure; 99999999999999999999 overflows there and so goes on to become a float.
t_atom wordAtom(const std::string &w)
{
    t_atom a;
    const char *text = w.c_str();
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (end != text && *end == 0 && errno == 0) {
        atom_setlong(&a, n);
        return a;
    }
    end = nullptr;
    const double f = std::strtod(text, &end);
    if (end != text && *end == 0)
        atom_setfloat(&a, f);
    else
        atom_setsym(&a, gensym(text));
    return a;
}

// Starts with one message and opens another at each separator, so the result is never empty but
// may hold empty messages: "a;;b" gives three, the middle one without atoms.
std::vector<Message> readMessages(const uint8_t *data, size_t size)
{
    std::vector<Message> out(1);
    std::string word;
    auto endWord = [&] {
        if (!word.empty())
            out.back().push_back(wordAtom(word));
        word.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        // All 8 payload bytes must be present, the last at i + 8. A marker too near the end falls
        // through and becomes an ordinary character of a word.
        if ((c == 0x01 || c == 0x02) && i + 8 < size) {
            endWord();
            t_atom a;
            if (c == 0x01) {
                t_atom_long v;
                // The payload can start at any address, so it is copied rather than read through a
                // cast pointer.
                std::memcpy(&v, data + i + 1, 8);
                atom_setlong(&a, v);
            } else {
                double v;
                std::memcpy(&v, data + i + 1, 8);
                atom_setfloat(&a, v);
            }
            out.back().push_back(a);
            // Together with the loop's own step this passes the marker and its payload, so a ';'
            // byte inside a payload does not end the message.
            i += 8;
        } else if (c == 0x03) {
            endWord();
            t_atom a;
            // The atom has the object type but a null pointer.
            atom_setobj(&a, nullptr);
            out.back().push_back(a);
        } else if (c == ';' || c == '\n') {
            endWord();
            out.emplace_back();
        } else if (c == ' ' || c == '\t' || c == '\r' || c == 0) {
            endWord();
        } else {
            word += char(c);
        }
    }
    // The last word may have no separator after it.
    endWord();
    return out;
}

// A window object's queue fields, and what its desktop window would show.
struct Window {
    // Only the first flagCount entries count; exec resets the count and leaves the old pointers
    // behind.
    symbol *flags[ws::kQueueSize] = {};
    t_atom_long flagCount = 0;
    t_atom geometry[4] = {};
    char geometryKind = 0;
    t_int32 content[4] = {};
    ws::ScriptState shown{true, true, true, false, true, true, true, {}, false, {50, 50, 32768, 32768}, {0, 0, 800, 600}};
    long execs = 0;

    // Hands the parser pointers to these very fields, so what it queues stays in the window from
    // one message to the next until exec.
    ws::Pending pending() { return {flags, &flagCount, geometry, &geometryKind, content}; }

    // Words are applied in queue order, so of two opposite words the later wins: "nogrow" then
    // "grow" leaves grow true.
    void apply(ws::Flag f)
    {
        switch (f) {
        case ws::Flag::grow: shown.grow = true; break;
        case ws::Flag::nogrow: shown.grow = false; break;
        case ws::Flag::floating: shown.floating = true; break;
        case ws::Flag::nofloat: shown.floating = false; break;
        case ws::Flag::title: shown.titleBar = true; break;
        case ws::Flag::notitle: shown.titleBar = false; break;
        case ws::Flag::zoom: shown.zoom = true; break;
        case ws::Flag::nozoom: shown.zoom = false; break;
        case ws::Flag::close: shown.close = true; break;
        case ws::Flag::noclose: shown.close = false; break;
        case ws::Flag::minimize: shown.minimize = true; break;
        case ws::Flag::nominimize: shown.minimize = false; break;
        case ws::Flag::menu: shown.menu = true; break;
        case ws::Flag::nomenu: shown.menu = false; break;
        default: break;
        }
    }

    void exec()
    {
        // Only a pending rect changes the shown rectangle. The kind is cleared in either case, so
        // a pending geometry of the other kind is dropped here.
        if (geometryKind == char(ws::GeometryKind::rect))
            for (int i = 0; i < 4; ++i)
                shown.rect[i] = atom_getfloat(geometry + i);
        geometryKind = 0;
        for (t_atom_long i = 0; i < flagCount; ++i)
            apply(ws::findFlag(flags[i]));
        flagCount = 0;
        ++execs;
    }
};

// A minimum equal to its maximum passes, which is a fixed size.
bool limitsSound(const ws::Limits &l)
{
    return l.minWidth >= ws::kMinLimit && l.minHeight >= ws::kMinLimit && l.maxWidth <= ws::kMaxLimit &&
           l.maxHeight <= ws::kMaxLimit && l.minWidth <= l.maxWidth && l.minHeight <= l.maxHeight;
}

void checkFields(const Window &w)
{
    // The count is checked before the loop below uses it to index flags.
    if (w.flagCount < 0 || w.flagCount > ws::kQueueSize)
        fail("the flag queue count left 0 .. 20");
    for (t_atom_long i = 0; i < w.flagCount; ++i)
        if (!w.flags[i])
            fail("a queued flag word is null");
    if (w.geometryKind < 0 || w.geometryKind > 2)
        fail("a bad pending geometry kind");
    // Kind 0 means nothing is pending, so atoms left from earlier are not looked at. Otherwise the
    // last two must be positive integers; the first two are not checked.
    if (w.geometryKind != 0)
        for (int i = 2; i < 4; ++i)
            if (w.geometry[i].a_type != A_LONG || w.geometry[i].a_w.w_long <= 0)
                fail("a pending size is empty or not an integer");
    // Four zeros mean that no constraints are set. If even one is non-zero, all four must be sound
    // as a set.
    const bool none = !w.content[0] && !w.content[1] && !w.content[2] && !w.content[3];
    if (!none && !limitsSound({w.content[0], w.content[1], w.content[2], w.content[3]}))
        fail("content constraints outside their limits");
}

void step(Window &w, const Message &m)
{
    // Taken before the call, since the parser changes flagCount through the pointers in pending().
    // A refused message must leave the count as it was, even if some of its words were good.
    const t_atom_long before = w.flagCount;
    const ws::Action a = ws::interpret(w.pending(), long(m.size()), m.empty() ? nullptr : m.data());
    checkFields(w);
    if (a.kind == ws::Action::bad && w.flagCount != before)
        fail("a refused message queued words");
    switch (a.kind) {
    case ws::Action::constrain:
    case ws::Action::constraincontent:
        if (!limitsSound(a.limits))
            fail("constrain limits outside 50 .. 32768 or inverted");
        w.shown.hasConstrainer = true;
        w.shown.constrainer = a.limits;
        for (int i = 0; i < 4; ++i)
            w.shown.content[i] = w.content[i];
        break;
    // The parser only reports the exec; the queue is applied here. Words queued after the last
    // exec never reach shown, and so do not reach the script either.
    case ws::Action::exec:
        w.exec();
        break;
    case ws::Action::get: {
        const ws::IntRect r = ws::answerRect(w.shown.rect[0], w.shown.rect[1], w.shown.rect[2], w.shown.rect[3]);
        if (r.right < r.left || r.bottom < r.top)
            fail("an answered rectangle is inverted");
        break;
    }
    default:
        break;
    }
}

// The script written for the window reads back through the parser.
void checkScript(const Window &w)
{
    void *b = binbuf_new();
    if (!b)
        fail("no message buffer");
    symbol *receiver = gensym("#Q");
    if (ws::writeScript(b, receiver, w.shown) != 0)
        fail("the script was not written");
    std::vector<Message> lines(1);
    long ti = 0, vo = 0;
    t_atom a;
    // ti and vo carry the reading position from call to call and must start at 0.
    while (binbuf_getatom(b, &ti, &vo, &a) == 0) {
        if (a.a_type == A_SEMI)
            lines.emplace_back();
        else
            lines.back().push_back(a);
    }
    freeobject(b);
    if (!lines.back().empty())
        fail("the script's last line has no semicolon");
    // Each semicolon opens a new line, so a script of two complete lines gives three entries, the
    // last one empty. That one is dropped here.
    lines.pop_back();
    // Works out whether the rectangle the script uses has a positive width and height. If it has
    // not, the parser may refuse the "size" line, and that is the one refusal accepted below.
    const ws::IntRect r = ws::scriptRect(w.shown.rect[0], w.shown.rect[1], w.shown.rect[2], w.shown.rect[3]);
    const bool sizeReadable = r.right > r.left && r.bottom > r.top;
    // Begins from the same defaults as the window under test, so any flag changed there must be
    // brought over by the script.
    Window replay;
    for (const Message &line : lines) {
        if (line.size() < 3 || line[0].a_type != A_SYM || line[1].a_type != A_SYM ||
            std::strcmp(line[1].a_w.w_sym->name, "window") != 0)
            fail("a script line is not `receiver window word ...`");
        // Skips the receiver and "window"; the length check above leaves at least one word to
        // interpret.
        const ws::Action act = ws::interpret(replay.pending(), long(line.size() - 2), line.data() + 2);
        const bool isSize = std::strcmp(line[2].a_w.w_sym->name, "size") == 0;
        if (act.kind == ws::Action::bad && !(isSize && !sizeReadable))
            fail("a line of the written script is refused");
        if (act.kind == ws::Action::exec)
            replay.exec();
    }
    // Flag words reach replay.shown only through exec, so it must have run once before the flags
    // are compared. Rectangle and constraints are not compared.
    if (replay.execs != 1)
        fail("the script does not end with one exec");
    const ws::ScriptState &s = w.shown, &t = replay.shown;
    if (s.grow != t.grow || s.close != t.close || s.zoom != t.zoom || s.floating != t.floating ||
        s.menu != t.menu || s.minimize != t.minimize || s.titleBar != t.titleBar)
        fail("the script does not restore the window's flags");
}

int run(const uint8_t *data, size_t size)
{
    Window w;
    for (const Message &m : readMessages(data, size))
        if (!m.empty())
            step(w, m);
    // Runs for empty input too, when the script describes the default window.
    checkScript(w);
    return 0;
}

} // namespace case_windowwords

int runWindowwords(const uint8_t *data, size_t size) { return case_windowwords::run(data, size); }

} // namespace kivfuzz
