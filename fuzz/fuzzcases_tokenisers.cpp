// Code read by the three tokenisers, as an editor reads a document: every
// call moves on until the end, answers a known type, and the tokens with the
// white space between them tile the whole text.
#include "fuzzcases.h"

#include <string>

#include "guilib-ext/codeeditor/CodeTokenisers.h"
#include "kiv/charset.h"

namespace kivfuzz {

namespace {

// UTF-8 when it is, else one character a byte (a document holds no NUL).
// The kernel's check, as the editors' owners use: the GUI library's own lets
// overlong forms through, which a document then counts differently from its
// text.
juce::String textOf(const uint8_t *data, size_t size)
{
    const auto *chars = reinterpret_cast<const char *>(data);
    const std::string bytes(chars, size);
    if (bytes.find('\0') == std::string::npos && charset_isvalidutf8(chars, long(size), nullptr))
        return juce::String::fromUTF8(chars, int(size));
    juce::String out;
    for (size_t i = 0; i < size; ++i)
        if (data[i])
            out += juce::String::charToString(juce::juce_wchar(data[i]));
    return out;
}

void readAll(kiv::SyntaxCodeTokeniser &t, const juce::CodeDocument &doc)
{
    std::u32string all;
    const juce::String content = doc.getAllContent();
    for (auto p = content.getCharPointer(); !p.isEmpty();)
        all.push_back(char32_t(p.getAndAdvance()));
    const int total = int(all.size());
    const int types = t.getTokenTypes().size();
    juce::CodeDocument::Iterator it(doc);
    for (;;) {
        const int from = it.getPosition();
        const int type = t.readNextToken(it);
        const int to = it.getPosition();
        if (type < 0 || type >= types)
            fail("a token type outside the tokeniser's list");
        if (to < from || to > total)
            fail("the reading went backwards or past the end");
        if (to == from) {
            if (from != total)
                fail("a call did not move on before the end");
            return;
        }
        int start = from;
        while (start < to && juce::CharacterFunctions::isWhitespace(juce::juce_wchar(all[size_t(start)])))
            ++start;
        if (start == to && to != total)
            fail("a call read only white space before the end");
    }
}

} // namespace

int runTokenisers(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    juce::CodeDocument doc;
    doc.replaceAllContent(textOf(data + 1, size - 1));
    kiv::JSCodeTokeniser js;
    kiv::ExprCodeTokeniser expr;
    kiv::LuaCodeTokeniser lua;
    kiv::SyntaxCodeTokeniser *const tokenisers[] = {&js, &expr, &lua};
    // A few names in every list, so that words are looked up there too (names
    // from the input would grow the lists without end).
    static const bool named = [] {
        for (int kind = 0; kind < 2; ++kind)
            for (const char *name : {"post", "outlet", "sqrt", "pi", "while", "kivfn"}) {
                kiv::JSCodeTokeniser::addFunctionName(name, kind);
                kiv::ExprCodeTokeniser::addFunctionName(name, kind);
                kiv::LuaCodeTokeniser::addFunctionName(name, kind);
            }
        return true;
    }();
    (void)named;
    // The first byte picks one tokeniser, or all three.
    const unsigned pick = data[0] % 4;
    for (unsigned i = 0; i < 3; ++i)
        if (pick == 3 || pick == i)
            readAll(*tokenisers[i], doc);
    return 0;
}

} // namespace kivfuzz
