// What the sidebar and the hover help take from documentation texts and
// links: a description without its tags (no tag, quote or white-space run
// left), a name escaped for markup (no raw < > " and it reads back whole),
// and a document file name from a link (only safe names come back).
#include "fuzzcases.h"

#include <string>

#include "jpatcherlib/documentation/refbarwindow_internal.h"
#include "kiv/docwindows.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace kivfuzz {

namespace {

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool matched = false;
        for (const auto &[entity, c] : {std::pair<const char *, char>{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
                                        {"&quot;", '"'}}) {
            const std::string e = entity;
            if (s.compare(i, e.size(), e) == 0) {
                out += c;
                i += e.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            if (s[i] == '&')
                fail("docwindows: a bare & in escaped text");
            out += s[i++];
        }
    }
    return out;
}

} // namespace

int runDocwindows(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    std::string stripped;
    if (kiv::docwin::stripTags(text, stripped)) {
        if (stripped.find('"') != std::string::npos || stripped.find("  ") != std::string::npos ||
            stripped.find_first_of("\t\n\r") != std::string::npos)
            fail("docwindows: stripped text keeps a quote or a white-space run");
    }

    const std::string escaped = kiv::docwin::escapeMarkup(text);
    if (escaped.find_first_of("<>\"") != std::string::npos)
        fail("docwindows: escaped text holds markup characters");
    if (unescape(escaped) != text)
        fail("docwindows: escaped text does not read back");

    // A link's name: up to a NUL (symbols end there), its type from the first byte.
    const char *types[] = {"tutorial", "vignette", "other"};
    const std::string name = text.substr(0, text.find('\0'));
    const std::string file = kiv::docwin::docFileName(gensym(types[data[0] % 3]), gensym(name.c_str()));
    if (!file.empty() && (file.find('/') != std::string::npos || file.find("..") != std::string::npos ||
                          file.size() >= MAX_PATH_CHARS))
        fail("docwindows: an unsafe document name came back");
    if (docname_issafe(text.data(), text.size(), MAX_PATH_CHARS) && text.find('\0') != std::string::npos)
        fail("docwindows: a name with a NUL counted as safe");
    return 0;
}

} // namespace kivfuzz
