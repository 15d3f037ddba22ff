// The `window` words of a window object: the fixed word table, argument
// checks and clamping, the flag queue and the saved settings script. They
// are plain functions over the window object's queue fields, so they run
// without a display (tests, the fuzz target).
#pragma once

#include <optional>

#include "kiv/types.h"

namespace kiv::wind::settings {

// Flag words a window object keeps until `exec`; later ones are dropped.
inline constexpr int kQueueSize = 20;
// Size limits of the constrainer words.
inline constexpr t_atom_long kMinLimit = 50;
inline constexpr t_atom_long kMaxLimit = 32768;

// The words of the `window` message. Any other first word is refused.
enum class Word {
    flags,
    title,
    notitle,
    menu,
    nomenu,
    zoom,
    size,
    windowrect,
    constrain,
    constraincontent,
    exec,
    getflags,
    gettitle,
    getsize,
    getwindowrect,
    getvisiblecanvasrect,
};

std::optional<Word> findWord(const char *name);

// What a queued flag word does when `exec` applies it.
enum class Flag {
    none, // any other symbol
    grow,
    nogrow,
    floating,
    nofloat,
    title,
    notitle,
    zoom,
    nozoom,
    close,
    noclose,
    minimize,
    nominimize,
    hud,
    nohud,
    menu,
    nomenu,
    maximize,
    restore,
};

Flag findFlag(const symbol *word);

// Where the pending geometry goes on `exec` (the window object's 8-bit kind).
enum class GeometryKind : char { none = 0, rect = 1, windowrect = 2 };

struct Limits {
    t_atom_long minWidth, minHeight, maxWidth, maxHeight;
    bool operator==(const Limits &) const = default;
};

// The window object's fields the words change, by reference.
struct Pending {
    symbol **flags;           // kQueueSize slots
    t_atom_long *flagCount;   // 0 .. kQueueSize
    t_atom *geometry;         // x, y, width, height
    char *geometryKind;       // a GeometryKind
    t_int32 *content;         // content constraints; all 0: none
};

// What the window object still has to do after `interpret`.
struct Action {
    enum Kind {
        none,             // done (queued, stored) or ignored
        bad,              // refused; the error is posted
        constrain,        // set the constrainer's limits to `limits`
        constraincontent, // the same plus the native frame
        exec,             // apply the queue
        get,              // output the answer of `word`
    } kind = none;
    Word word = Word::exec;
    Limits limits{};
};

// The text posted for a refused `window` message.
inline constexpr const char *kBadArguments = "patcher: window: bad arguments";

// Interprets one `window` message (argv[0] the word): queues flag words and
// geometry and stores content constraints in `p`, and tells what else to
// do. A missing or non-symbol first atom, an unknown word and a `size` or
// `windowrect` rectangle that is empty, inverted, not numeric or beyond
// 32-bit coordinates post kBadArguments.
Action interpret(const Pending &p, long argc, const t_atom *argv);

// Appends a word to the queue; false (dropped) when it is full.
bool queueWord(const Pending &p, symbol *word);

// Queues the leading symbol arguments in order; answers how many were taken.
long queueFlagWords(const Pending &p, long argc, const t_atom *argv);

enum class Parsed { ok, ignored, bad };
// `size` / `windowrect` arguments x, y, right, bottom: out gets x and y as
// given and the width and height from the integer values. Another argument
// count is ignored.
Parsed parseGeometry(long argc, const t_atom *argv, t_atom out[4]);

// Minimum width and height default to 50 and lie in 50 .. 32768; maximum
// width and height default to 32768, are at most 32768 and at least the
// minimum. Only the first four arguments count; a non-number is missing.
Limits clampLimits(long argc, const t_atom *argv);

// A rectangle as the `get` words answer it: left and top truncated toward
// zero, right and bottom the truncated origin plus the truncated size.
struct IntRect {
    t_atom_long left, top, right, bottom;
    bool operator==(const IntRect &) const = default;
};
IntRect answerRect(double x, double y, double width, double height);
// As the saved script writes it: right and bottom truncated after adding.
IntRect scriptRect(double x, double y, double width, double height);

// What the saved script says about a window.
struct ScriptState {
    bool grow, close, zoom, floating, menu, minimize, titleBar;
    t_int32 content[4];
    bool hasConstrainer;
    Limits constrainer;
    double rect[4]; // x, y, width, height
};

// Appends the settings script to a message buffer: one message per line,
// each `receiver window ...`; 0, or -1 when the buffer cannot grow.
short writeScript(void *binbuf, symbol *receiver, const ScriptState &s);

} // namespace kiv::wind::settings
