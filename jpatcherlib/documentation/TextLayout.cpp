/*
 * Cuts text into words, runs of spaces and line breaks, measures each in its font as it is
 * appended, and flows them into lines no wider than asked. appendText only adds tokens; layout
 * must follow before positions or sizes mean anything for them. place gives each token its
 * unjustified left edge and line, and closeLine records what that line measures. The justification
 * shift is not stored in the tokens: it is worked out on each query from the widest line, and
 * drawing and hit testing both get it through tokenX.
 */
#include "jpatcherlib/documentation/TextLayout.h"

#include <algorithm>
#include <limits>

namespace kiv {

namespace {

enum class Kind { Word, Space, Break };

// Underlined whitespace counts as part of a word, so the underline runs on through it; an
// underlined "see also" is one token and cannot wrap at its space.
Kind kindOf(juce::juce_wchar c, bool underlined)
{
    if (c == '\n' || c == '\r')
        return Kind::Break;
    if (juce::CharacterFunctions::isWhitespace(c))
        return underlined ? Kind::Word : Kind::Space;
    return Kind::Word;
}

} // namespace

// The text is measured once, here. A colour whose four channels are all 0 means no colour of its
// own: the token then takes the colour current when it is drawn.
TextLayout::Token::Token(const juce::String &t, const juce::Font &f, juce::Colour c, bool ws, bool nl)
    : text(t), font(f), width(f.getStringWidth(t)), height(juce::roundToInt(f.getHeight())), whitespace(ws),
      newline(nl), hasColour(c.getARGB() != 0), colour(c)
{
}

void TextLayout::Token::draw(juce::Graphics &g, int x, int y, int lineHeight) const
{
    if (whitespace)
        return;
    g.setFont(font);
    if (hasColour) {
        // The colour is set inside a saved state, or it would carry over to the next token that
        // has none of its own.
        g.saveState();
        g.setColour(colour);
    }
    g.drawSingleLineText(text.trimEnd(), x, textTop(y, lineHeight) + juce::roundToInt(font.getAscent()));
    if (hasColour)
        g.restoreState();
}

TextLayout::TextLayout() { tokens.reserve(64); }

TextLayout::TextLayout(const juce::String &text, const juce::Font &font, juce::Colour colour) : TextLayout()
{
    appendText(text, font, colour);
}

// Tokens are held by unique_ptr, so the assignment clones each one; the placement fields go along,
// and the copy can be drawn or appended to without a full layout.
TextLayout::TextLayout(const TextLayout &other) : TextLayout() { *this = other; }

TextLayout &TextLayout::operator=(const TextLayout &other)
{
    if (this == &other)
        return *this;
    tokens.clear();
    for (const auto &t : other.tokens)
        tokens.push_back(std::make_unique<Token>(*t));
    lines = other.lines;
    lineCount = other.lineCount;
    placedWidth = other.placedWidth;
    placedTokens = other.placedTokens;
    placedByLast = other.placedByLast;
    justification = other.justification;
    widest = other.widest;
    lowest = other.lowest;
    return *this;
}

TextLayout::~TextLayout() = default;

void TextLayout::appendText(const juce::String &text, const juce::Font &font, juce::Colour colour)
{
    const bool underlined = font.isUnderlined();
    juce::String current;
    Kind currentKind = Kind::Word;
    juce::juce_wchar previous = 0;
    auto finish = [&](bool atEnd) {
        if (current.isEmpty())
            return;
        // A break that ends the appended text is not whitespace, so it counts in its line's width
        // and height; a break followed by more text does not.
        const bool ws = currentKind == Kind::Space || (currentKind == Kind::Break && !atEnd);
        const bool nl = current.containsChar('\n') || current.containsChar('\r');
        tokens.push_back(std::make_unique<Token>(current, font, colour, ws, nl));
        current.clear();
    };
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        const Kind k = kindOf(c, underlined);
        // A character from 256 up starts a new token even inside a word, which lets lines wrap
        // before it. With X and Y such characters, "abXYc" becomes "ab", "X" and "Yc".
        if (current.isNotEmpty() && k == currentKind && k != Kind::Break && c < 256) {
            current += c;
        } else if (c == '\n' && previous == '\r' && current == "\r") {
            // Joins a carriage return and line feed into one break, while two line feeds stay two
            // tokens and so give an empty line.
            current += c;
        } else {
            finish(false);
            current += c;
        }
        currentKind = k;
        previous = c;
    }
    finish(true);
}

void TextLayout::setText(const juce::String &text, const juce::Font &font, juce::Colour colour)
{
    clear();
    appendText(text, font, colour);
}

void TextLayout::clear()
{
    tokens.clear();
    lines.clear();
    lineCount = 0;
    // No layout at a width of 0 or more matches -1, so the next one starts from the first token.
    placedWidth = -1;
    placedTokens = 0;
    widest = lowest = 0;
}

void TextLayout::closeLine(Line &line, int y, int lineHeight, size_t endToken)
{
    line.top = y;
    line.height = lineHeight;
    line.width = 0;
    line.bottom = 0;
    for (size_t i = size_t(line.firstToken); i < endToken; ++i) {
        const Token &t = *tokens[i];
        // Whitespace is skipped, so trailing spaces do not widen a line: words of 20 with spaces
        // of 5 between and after them measure 45, not 50. A line of whitespace alone has width 0.
        if (t.whitespace)
            continue;
        line.width = std::max(line.width, t.x + t.width);
        line.bottom = std::max(line.bottom, t.textTop(y, lineHeight) + t.height);
    }
    widest = std::max(widest, line.width);
    lowest = std::max(lowest, line.bottom);
    lines.push_back(line);
}

// Places tokens from the first of line fromLine on; the lines before it are
// kept as they are, which holds while the width is the same and tokens were
// only appended: a line's end depends on its own tokens and the next one.
void TextLayout::place(int maximumWidth, size_t fromLine)
{
    int y = 0;
    size_t first = 0;
    if (fromLine > 0 && fromLine < lines.size()) {
        first = size_t(lines[fromLine].firstToken);
        y = lines[fromLine].top;
    } else {
        fromLine = 0;
    }
    lines.resize(fromLine);
    // The extents are rebuilt from the kept lines, because a dropped line may have been the
    // widest.
    widest = lowest = 0;
    for (const Line &l : lines) {
        widest = std::max(widest, l.width);
        lowest = std::max(lowest, l.bottom);
    }
    int x = 0;
    int lineHeight = 0;
    int lineNumber = int(fromLine);
    Line line;
    line.firstToken = int(first);
    const size_t n = tokens.size();
    for (size_t i = first; i < n; ++i) {
        Token &t = *tokens[i];
        t.x = x;
        t.y = y;
        t.line = lineNumber;
        lineHeight = std::max(lineHeight, t.height);
        // The last token has no successor to test; its line is closed after the loop, which also
        // gives an empty text its one line of height 0.
        if (i + 1 == n)
            break;
        const Token &next = *tokens[i + 1];
        // Looks ahead to the next token; whitespace never wraps, it hangs at the line's end. At
        // width 50, a word of 30, a space of 5 and a word of 25 make 60, so the line ends after
        // the space. A word wider than the limit still gets placed, and the 64-bit sum cannot
        // overflow.
        const bool ends = t.newline || (!next.whitespace && int64_t(x) + t.width + next.width > maximumWidth);
        if (ends) {
            closeLine(line, y, lineHeight, i + 1);
            y += lineHeight;
            x = 0;
            lineHeight = 0;
            ++lineNumber;
            line = Line();
            line.firstToken = int(i + 1);
        } else {
            x += t.width;
        }
    }
    closeLine(line, y, lineHeight, n);
    lineCount = lineNumber + 1;
    placedByLast = int(n - first);
    placedWidth = maximumWidth;
    placedTokens = n;
}

void TextLayout::layout(int maximumWidth, juce::Justification j, bool balanceLines)
{
    justification = j;
    if (!balanceLines) {
        // The last line is placed again because appended tokens may still fit on it. The
        // justification is not compared, since it does not affect where lines break.
        const bool appendedOnly = placedWidth == maximumWidth && !lines.empty() && placedTokens <= tokens.size();
        place(maximumWidth, appendedOnly ? lines.size() - 1 : 0);
        return;
    }
    int best = maximumWidth;
    double bestRatio = 0;
    // Tries narrower widths in steps of 10 down to just above half, for 100 these are 100, 90, 80,
    // 70 and 60, until the last line exceeds 0.9 of the one before. If none does, the width with
    // the best ratio is placed again. A width of 0 or less skips the loop and is placed once.
    for (int w = maximumWidth; w > maximumWidth / 2; w -= 10) {
        place(w, 0);
        if (lineCount < 2)
            return;
        const int last = getLineWidth(lineCount - 1);
        const int before = getLineWidth(lineCount - 2);
        const double p = before > 0 ? double(last) / before : (last > 0 ? std::numeric_limits<double>::max() : 0);
        if (p > 0.9)
            return;
        if (p > bestRatio) {
            bestRatio = p;
            best = w;
        }
    }
    place(best, 0);
}

// Shifts within the widest line, not the width asked for: with a widest line of 100, a line of 60
// moves by 20 when centred and by 40 when right-aligned. The line must exist; callers check that.
int TextLayout::shift(int line) const
{
    if (justification.testFlags(juce::Justification::left))
        return 0;
    const int lw = lines[size_t(line)].width;
    if (justification.testFlags(juce::Justification::horizontallyCentred))
        return (widest - lw) / 2;
    if (justification.testFlags(juce::Justification::right))
        return widest - lw;
    return 0;
}

int TextLayout::getWidth() const { return widest; }

int TextLayout::getLineWidth(int line) const
{
    if (line < 0 || size_t(line) >= lines.size() || lines[size_t(line)].width == 0)
        return 0;
    // Gives the right end of the line's text, shift included: the centred line of 60 under a
    // widest of 100 answers 80.
    return lines[size_t(line)].width + shift(line);
}

int TextLayout::getHeight() const { return lowest; }

int TextLayout::tokenX(int index) const
{
    const Token &t = *tokens[size_t(index)];
    return size_t(t.line) < lines.size() ? t.x + shift(t.line) : t.x;
}

int TextLayout::tokenLineHeight(int index) const
{
    const Token &t = *tokens[size_t(index)];
    return size_t(t.line) < lines.size() ? lines[size_t(t.line)].height : 0;
}

// The line height a token's text is placed by: a token not laid out yet is
// a line of its own.
int TextLayout::placingHeight(int index) const
{
    return std::max(tokenLineHeight(index), tokens[size_t(index)]->height);
}

// Takes a point relative to the layout's own origin. Edges are inclusive, so a point on the border
// of two tokens goes to the earlier one; whitespace can be hit too.
int TextLayout::hitTest(int px, int py) const
{
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token &t = *tokens[i];
        const int x = tokenX(int(i));
        const int top = t.textTop(t.y, placingHeight(int(i)));
        if (x <= px && px <= x + t.width && top <= py && py <= top + t.height)
            return int(i);
    }
    return -1;
}

void TextLayout::draw(juce::Graphics &g, int x, int y) const
{
    // Draws from the last token to the first, so where two touch the earlier one is on top, the
    // same one hitTest answers.
    for (size_t i = tokens.size(); i-- > 0;)
        tokens[i]->draw(g, x + tokenX(int(i)), y + tokens[i]->y, placingHeight(int(i)));
}

void TextLayout::drawWithin(juce::Graphics &g, int x, int y, int width, int height, juce::Justification j) const
{
    // Moves the text block as a whole; the lines inside it keep the justification given to layout.
    const auto at = j.appliedToRectangle(juce::Rectangle<int>(0, 0, getWidth(), getHeight()),
                                         juce::Rectangle<int>(x, y, width, height));
    draw(g, at.getX(), at.getY());
}

} // namespace kiv
