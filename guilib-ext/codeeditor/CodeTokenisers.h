// The tokenisers that colour JavaScript, expression-language and Lua code in
// the code editors, and the colour table their token types share. Each has
// two process-wide lists of function names that external objects add to at
// run time (syntax_addtoken, any thread); the lists are read under a lock
// while editors tokenise on the message thread.
#pragma once

#include <memory>

#include <juce_gui_extra/juce_gui_extra.h>

namespace kiv {

// Token types; the same index picks the colour.
enum SyntaxTokenType {
    syntaxError = 0,
    syntaxComment,
    syntaxKeyword,
    syntaxIdentifier,
    syntaxInteger,
    syntaxFloat,
    syntaxString,
    syntaxOperator,
    syntaxBracket,
    syntaxPunctuation,
    syntaxCoreFunction,
    syntaxUserFunction,
    syntaxNamedConstant
};

// The colour of a token type (ARGB table of 13); black outside it.
juce::Colour syntax_getcolor(long type);

// A tokeniser whose named token types take the shared colours.
class SyntaxCodeTokeniser : public juce::CodeTokeniser {
public:
    virtual juce::StringArray getTokenTypes() const = 0;
    virtual juce::Colour getDefaultColour(int type) const { return syntax_getcolor(type); }
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;
};

class JSCodeTokeniser final : public SyntaxCodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;
    juce::StringArray getTokenTypes() const override;
    // Adds the name to the object functions (flag nonzero) or the core
    // functions unless that list holds it already.
    static void addFunctionName(const juce::String &name, int flag);
    static bool isReservedKeyword(const juce::String &text);
};

class ExprCodeTokeniser final : public SyntaxCodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;
    juce::StringArray getTokenTypes() const override;
    // kind nonzero: a user function; 0: a core function.
    static void addFunctionName(const juce::String &name, int kind);
    static bool isReservedKeyword(const juce::String &text);
};

class LuaCodeTokeniser final : public SyntaxCodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;
    juce::StringArray getTokenTypes() const override;
    static void addFunctionName(const juce::String &name, int kind);
    static bool isReservedKeyword(const juce::String &text);
};

// The tokeniser of a syntax: ".js", ".zunexpr" (the expression language) or
// ".lua"; null for any other (".cpp" is the GUI library's own).
std::unique_ptr<SyntaxCodeTokeniser> createCodeTokeniser(const char *syntax);

} // namespace kiv
