// The text editor window object's record and what its sources share.
#pragma once

#include <string>

#include <juce_core/juce_core.h>

#include "kiv/jed.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/types.h"

namespace kiv::jed {
class JedFrameComponent;
class JedTextEditor;
} // namespace kiv::jed

struct _jed {
    t_object ob;
    t_object *owner;                         // null for a free editor
    t_object *window;                        // the "jwind"; null while there is no display
    kiv::jed::JedFrameComponent *frame;      // owned
    kiv::jed::JedTextEditor *editor;         // the frame's; replaced when the components are rebuilt
    symbol *filename;
    symbol *title;
    short path;
    double rect[4];
    char dirty;
    char visible;
    char scratch;
    symbol *fontname;
    double fontsize;
    char fontface;
    symbol *syntax;
    t_linklist *errors; // copies of the error dictionaries received
    char nuls;          // the file opened held NUL bytes: shown as U+2400, saved back as NUL
    void *obex;
};
typedef struct _jed t_jed;

namespace kiv::jed {

// The record of an object of class "jed", else null.
t_jed *asJed(t_object *x);

// A zero-terminated text in an encoding (null: UTF-8 when it is valid,
// else MacRoman) as UTF-8. 0, or the converter's error.
long utf8Text(const char *text, symbol *encoding, std::string &out);

// CR LF pairs and lone CRs become LF.
std::string lineFeeds(const std::string &text);

// A text view holds no NUL: a file's NUL bytes are shown as the visible
// U+2400 and become NUL again when the file is saved.
std::string showNuls(const std::string &bytes);
std::string restoreNuls(const std::string &utf8);

// Case-insensitive search for what in text: from `from` on (wrapping to the
// start when not found), or backwards for the last match starting before
// `before` (else the last in the whole text). Character indices; -1 when
// there is no match.
long findNext(const juce::String &text, const juce::String &what, long from);
long findPrevious(const juce::String &text, const juce::String &what, long before);

// The line number an error status names ("line" in lower case, then a
// decimal number 5 characters on); -1 when it names none.
long errorStatusLine(const char *status);

} // namespace kiv::jed
