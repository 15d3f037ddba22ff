// kiv::TextLayout: a flow of text tokens, each in its own font and colour,
// placed in lines by width. Appending tokens and laying out again places only
// what follows the start of the last line, so filling a layout piece by piece
// costs what one layout of the whole text costs; every answer equals that of a
// full layout.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace kiv {

class TextLayout {
public:
    struct Token {
        Token(const juce::String &text, const juce::Font &font, juce::Colour colour, bool whitespace, bool newline);
        void draw(juce::Graphics &g, int x, int y, int lineHeight) const;
        // The top of the token's text in a line of that top and height: a
        // token smaller than its line sits on the line's bottom. Drawing,
        // measuring and hit testing all place the text here.
        int textTop(int lineTop, int lineHeight) const { return lineTop + lineHeight - height; }

        juce::String text;
        juce::Font font;
        // Left edge before the line's justification shift; see tokenX.
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int line = 0;
        bool whitespace = false;
        bool newline = false;
        bool hasColour = false;
        juce::Colour colour;
    };

    TextLayout();
    TextLayout(const juce::String &text, const juce::Font &font, juce::Colour colour);
    TextLayout(const TextLayout &other);
    TextLayout &operator=(const TextLayout &other);
    ~TextLayout();

    void appendText(const juce::String &text, const juce::Font &font, juce::Colour colour);
    void setText(const juce::String &text, const juce::Font &font, juce::Colour colour);
    void clear();
    bool isEmpty() const { return tokens.empty(); }
    int getTokenCount() const { return int(tokens.size()); }
    const Token &getToken(int index) const { return *tokens[size_t(index)]; }

    void layout(int maximumWidth, juce::Justification justification, bool balanceLines);
    int getWidth() const;
    int getLineWidth(int line) const;
    int getHeight() const;
    int getNumLines() const { return lineCount; }

    // Where the layout placed a token, after justification.
    int tokenX(int index) const;
    int tokenLineHeight(int index) const;

    // How many tokens the last layout placed: after an append, those from
    // the start of the last line on.
    int getPlacedByLastLayout() const { return placedByLast; }

    // The token whose drawn text holds the point, or -1.
    int hitTest(int x, int y) const;
    void draw(juce::Graphics &g, int x, int y) const;
    void drawWithin(juce::Graphics &g, int x, int y, int width, int height, juce::Justification justification) const;

private:
    struct Line {
        int firstToken = 0;
        int top = 0;
        int height = 0;
        int width = 0;  // over its visible tokens
        int bottom = 0; // largest y + height over its visible tokens
    };
    void place(int maximumWidth, size_t fromLine);
    void closeLine(Line &line, int y, int lineHeight, size_t endToken);
    int shift(int line) const;
    int placingHeight(int index) const;

    std::vector<std::unique_ptr<Token>> tokens;
    std::vector<Line> lines;
    int lineCount = 0;
    // What the last layout was asked for; lines before the last stay valid
    // while only tokens are appended at the same width.
    int placedWidth = -1;
    size_t placedTokens = 0;
    juce::Justification justification{juce::Justification::left};
    int widest = 0;
    int lowest = 0;
    int placedByLast = 0;
};

} // namespace kiv
