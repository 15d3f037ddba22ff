// Text handed to a text editor window (a file's bytes, an owner's text in an
// encoding, an owner's error status) and the code view's rules over it: a
// file's NULs survive showing and saving, the text comes out as UTF-8,
// saving leaves no CR, a double-click's token and Return's indentation stay
// within their line.
#include "fuzzcases.h"

#include <algorithm>
#include <string>

#include "jpatcherlib/editors/JedTextEditor.h"
#include "jpatcherlib/editors/jed_private.h"
#include "kiv/charset.h"
#include "kiv/symbol.h"

namespace kivfuzz {

int runJedtext(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const encodings[] = {nullptr, "macroman", "utf-16le", "iso-8859-1"};
    const char *encoding = encodings[data[0] & 3];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *c = text.c_str(); // up to a NUL, as the editor takes it

    // A file's NULs are shown as a sign and come back as NULs, and nothing else
    // changes (a file holding the sign itself keeps it when it has no NUL).
    const std::string shown = kiv::jed::showNuls(text);
    if (shown.find('\0') != std::string::npos)
        fail("a NUL left in the shown text");
    if (kiv::jed::restoreNuls(shown) != text && text.find("\xE2\x90\x80") == std::string::npos)
        fail("NULs not restored byte for byte");

    std::string utf8;
    if (kiv::jed::utf8Text(c, encoding ? gensym(encoding) : nullptr, utf8) == 0 &&
        !charset_isvalidutf8(utf8.data(), long(utf8.size()), nullptr))
        fail("text taken in is not UTF-8");

    const std::string saved = kiv::jed::lineFeeds(utf8);
    size_t pairs = 0;
    for (size_t i = 0; i + 1 < utf8.size(); ++i)
        pairs += utf8[i] == '\r' && utf8[i + 1] == '\n';
    if (saved.find('\r') != std::string::npos || saved.size() != utf8.size() - pairs)
        fail("saved text keeps a CR or loses characters");

    const long line = kiv::jed::errorStatusLine(c);
    if (line >= 0 && !std::strstr(c, "line"))
        fail("a line number read from a status without \"line\"");

    juce::CodeDocument doc;
    doc.replaceAllContent(juce::String::fromUTF8(utf8.data(), int(utf8.size())));
    const int total = doc.getNumCharacters();
    const int step = std::max(1, total / 64);
    for (int p = 0; p <= total; p += step) {
        const juce::CodeDocument::Position at(doc, p);
        juce::CodeDocument::Position s(at), e(at);
        kiv::jed::detectTokenBounds(s, e);
        if (s.getPosition() > e.getPosition() || s.getLineNumber() != at.getLineNumber() ||
            e.getPosition() < at.getPosition())
            fail("a token outside its line or backwards");
        const juce::String indent = kiv::jed::newLineText(at, "\r\n", true);
        if (!indent.startsWith("\r\n") || !indent.substring(2).containsOnly("\t"))
            fail("Return inserts more than a line break and tabs");
        if (kiv::jed::convertTabs(at.getLineText(), 4).containsChar('\t'))
            fail("a tab left after expanding");
    }
    return 0;
}

} // namespace kivfuzz
