// The code view: document, code editor, line numbers and error annotations.
#include "jpatcherlib/editors/JedTextEditor.h"

#include "guilib-ext/codeeditor/CodeTokenisers.h"

#include <algorithm>
#include <cmath>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/clipboard.h"
#include "kiv/compressedtext.h"
#include "kiv/dictionary.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv::jed {

namespace {

// Builds a text editing view over one code document and keeps its parts in step with the object
// that owns it. JedTextEditor holds the document and the tokeniser and creates
// JedCodeAnnotationComponent, which creates the editor and the gutter. Edits reach
// codeDocumentChanged, which passes the document's changed state to the owner as "dirty";
// scrolling and font changes reach the gutter and the annotations through the editor's listener
// list. These parts hold references to the editor, and the editor is built on the document and the
// tokeniser, so the destructors take the view down from the outside in.
symbol *S(const char *s) { return gensym(s); }

bool isLetter(juce::juce_wchar c) { return juce::CharacterFunctions::isLetter(c); }
bool isDigit(juce::juce_wchar c) { return c >= '0' && c <= '9'; }

// Whether a token takes the character, updating the flags.
bool takes(juce::juce_wchar c, bool &letter, bool &underscore)
{
    if (isLetter(c)) {
        letter = true;
        return true;
    }
    // A digit sets no flag, so a "." after digits alone can still join the token.
    if (isDigit(c))
        return true;
    if (c == '_') {
        underscore = true;
        return true;
    }
    return c == '.' && !letter && !underscore;
}

juce::String ownerSyntax(t_object *owner)
{
    if (!owner)
        return {};
    symbol *s = object_attr_getsym(owner, S("syntax"));
    return s ? juce::String::fromUTF8(s->name) : juce::String();
}

} // namespace

juce::String convertTabs(const juce::String &text, int spacesPerTab)
{
    // Besides leaving the text alone, this guards the modulo below against a zero divisor.
    if (spacesPerTab <= 0)
        return text;
    juce::String out;
    out.preallocateBytes(size_t(text.getNumBytesAsUTF8()) + 16);
    // The column reached so far in the expanded text. It is not reset at a line end, so the result
    // is right for one line at a time.
    int i = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        if (c == '\t') {
            // With 4 spaces per tab, "ab" followed by a tab is at column 2, gets 4 - 2 = 2 spaces,
            // and the next character lands on column 4.
            const int n = spacesPerTab - (i % spacesPerTab);
            out << juce::String::repeatedString(" ", n);
            i += n;
        } else {
            out << juce::String::charToString(c);
            ++i;
        }
    }
    return out;
}

void detectTokenBounds(juce::CodeDocument::Position &start, juce::CodeDocument::Position &end)
{
    // Both walks share these flags: a letter found to the right of the click also bars a "." on
    // its left. Clicking the "n" of obj.name first takes "name", and the walk back then stops at
    // the dot.
    bool letter = false, underscore = false;
    for (;;) {
        const juce::juce_wchar c = end.getCharacter();
        if (c == 0 || !takes(c, letter, underscore))
            break;
        const int before = end.getPosition();
        end.moveBy(1);
        // At the end of the document the position no longer advances; without this test the loop
        // could spin there.
        if (end.getPosition() == before)
            break;
    }
    // The walk back begins at the token's end, not at the click, and stays within the line.
    start = end;
    while (start.getIndexInLine() > 0) {
        const juce::juce_wchar c = start.movedBy(-1).getCharacter();
        if (!takes(c, letter, underscore))
            break;
        start.moveBy(-1);
    }
}

juce::String newLineText(const juce::CodeDocument::Position &caret, const juce::String &lineBreak, bool indent)
{
    if (!indent)
        return lineBreak;
    const juce::String line = caret.getLineText();
    const int length = line.length();
    const juce::juce_wchar at = caret.getCharacter();
    // Indents only at the line's end. The last line may have no line break, so the character at
    // the caret proves nothing there and the index is compared as well.
    if (at != '\n' && at != '\r' && caret.getIndexInLine() < length - 1)
        return lineBreak;
    // The line "\tif (x) {" has one leading tab and one brace, so the new line gets two tabs. A
    // "}" is not subtracted: "{ }" still counts as one.
    int count = 0;
    for (int i = 0; i < length && line[i] == '\t'; ++i)
        ++count;
    for (int i = 0; i < length; ++i)
        if (line[i] == '{')
            ++count;
    return lineBreak + juce::String::repeatedString("\t", count);
}

// ---- JedCodeEditorComponent ----

JedCodeEditorComponent::JedCodeEditorComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser)
    : kiv::CodeEditorComponent(document, tokeniser)
{
}

JedCodeEditorComponent::~JedCodeEditorComponent() = default;

void JedCodeEditorComponent::addJedListener(JedListener *l)
{
    // A null listener or one already in the list is ignored, so nobody is told twice. The list
    // does not own its entries; a listener must remove itself before it is destroyed.
    if (l && std::find(jedListeners.begin(), jedListeners.end(), l) == jedListeners.end())
        jedListeners.push_back(l);
}

void JedCodeEditorComponent::removeJedListener(JedListener *l)
{
    jedListeners.erase(std::remove(jedListeners.begin(), jedListeners.end(), l), jedListeners.end());
}

bool JedCodeEditorComponent::keyPressed(const juce::KeyPress &key)
{
    const auto mods = key.getModifiers();
    if (key == juce::KeyPress('v', juce::ModifierKeys::commandModifier, 0) ||
        key == juce::KeyPress(juce::KeyPress::insertKey, juce::ModifierKeys::shiftModifier, 0)) {
        // With an owner the paste goes round through it: it receives this editor as the argument
        // and is expected to call handlePaste on it. Without an owner the text is inserted
        // directly.
        if (owner) {
            t_atom a;
            atom_setobj(&a, this);
            t_atom rv;
            object_method_typed(owner, S("paste"), 1, &a, &rv);
        } else {
            handlePaste();
        }
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::returnKey && mods.isCommandDown()) {
        // A listener may remove itself while it is told.
        const auto copy = jedListeners;
        // Goes through the copy from the last added to the first, and checks the live list before
        // each call, so a listener that an earlier one removed is not called.
        for (auto it = copy.rbegin(); it != copy.rend(); ++it)
            if (std::find(jedListeners.begin(), jedListeners.end(), *it) != jedListeners.end())
                (*it)->evaluate();
        return true;
    }
    // The base class handles the key first, and its answer is what the caller gets; the owner is
    // told of Escape whether or not the base used it.
    const bool used = kiv::CodeEditorComponent::keyPressed(key);
    if (key.getKeyCode() == juce::KeyPress::escapeKey && owner)
        object_method(owner, S("finddoneclicked"));
    return used;
}

void JedCodeEditorComponent::caretMayHaveMoved()
{
    // lastCaret starts at -1, which no caret position equals, so the first call always reports.
    // Later calls with an unchanged position send nothing.
    const int now = getCaretPos().getPosition();
    if (now != lastCaret) {
        lastCaret = now;
        sendChangeMessage();
    }
}

void JedCodeEditorComponent::insertNewLine(const juce::String &lineBreak)
{
    // Worked out before anything is inserted, because the insertion moves the caret to another
    // line. The tokeniser's presence decides whether to indent. The text begins with the line
    // break itself, so the loop below starts after it and inserts one tab for each remaining
    // character.
    const juce::String text = newLineText(getCaretPos(), lineBreak, getTokeniser() != nullptr);
    insertTextAtCaret(lineBreak);
    for (int i = lineBreak.length(); i < text.length(); ++i)
        insertTextAtCaret("\t");
}

void JedCodeEditorComponent::detectToken(juce::CodeDocument::Position &start, juce::CodeDocument::Position &end)
{
    detectTokenBounds(start, end);
}

void JedCodeEditorComponent::handlePaste()
{
    auto *clip = static_cast<t_object *>(object_new(CLASS_NOBOX, S("clipboard")));
    if (!clip)
        return;
    t_handle h = sysmem_newhandle(0);
    // The data is used only when the call succeeds and the handle points at something; otherwise
    // nothing is inserted, and both the handle and the clipboard object are still freed below.
    if (h && clipboard_getdata(clip, &h, CLIPBOARD_KIND_TEXT) == 0 && *h) {
        const long size = long(sysmem_handlesize(h));
        std::string text(*h, size_t(size));
        text = text.c_str(); // up to a terminator
        if (compression_istextcompressedjson(text.c_str(), t_ptr_size(text.size()))) {
            t_handle plain = sysmem_newhandle(0);
            // If decompression fails, text keeps its compressed form and is inserted that way. On
            // success the result is copied into text before its handle is freed.
            if (plain && compression_decompressjson(text.c_str(), t_ptr_size(text.size()), plain) == 0 && *plain)
                text = std::string(*plain);
            if (plain)
                sysmem_freehandle(plain);
        }
        insertTextAtCaret(juce::String::fromUTF8(text.c_str()));
    }
    if (h)
        sysmem_freehandle(h);
    object_free(clip);
}

// ---- JedLineNumberComponent ----

JedLineNumberComponent::JedLineNumberComponent(JedCodeEditorComponent &e) : editor(e)
{
    // The gutter repaints on the editor's scroll and font notices. It holds a plain reference and
    // unregisters in its destructor, so the editor must outlive it.
    editor.addListener(this);
}

JedLineNumberComponent::~JedLineNumberComponent() { editor.removeListener(this); }

int JedLineNumberComponent::digitsNeeded() const
{
    const long last = long(editor.getFirstLineOnScreen()) + editor.getNumLinesOnScreen() + 2;
    return std::max(4, int(juce::String(last).length()));
}

void JedLineNumberComponent::paint(juce::Graphics &g)
{
    g.fillAll(juce::Colour(241, 241, 241));
    g.setColour(juce::Colour(83, 83, 83));
    g.drawVerticalLine(getWidth() - 1, 0.0f, float(getHeight()));
    const juce::Font font = editor.getFont();
    g.setFont(font);
    g.setColour(juce::Colour(130, 130, 130));
    const int first = editor.getFirstLineOnScreen() + 1;
    const int lines = editor.getDocument().getNumLines();
    // One row more than the full ones, for a line cut off at the bottom, but not past the
    // document's end. The lower bound of 1 keeps number 1 shown for an empty document.
    const int last = std::max(1, std::min(editor.getFirstLineOnScreen() + editor.getNumLinesOnScreen() + 1, lines));
    const float cw = editor.getCharWidth();
    const int h = editor.getLineHeight();
    int baseline = int(font.getAscent());
    for (int n = first; n <= last; ++n, baseline += h) {
        const juce::String text(n);
        // Aligns the numbers on the right: with 4 digit cells, "12" starts two character widths
        // in, plus the 4 pixel margin.
        const int x = int(std::lround((digits - text.length()) * cw + 4));
        g.drawSingleLineText(text, x, baseline);
    }
}

// ---- annotations ----

JedCodeAnnotationButtonComponent::JedCodeAnnotationButtonComponent(JedCodeAnnotation &a) : annotation(a)
{
    setAlwaysOnTop(true);
}

void JedCodeAnnotationButtonComponent::mouseUp(const juce::MouseEvent &e)
{
    // Releasing the mouse outside the button cancels the click.
    if (!getLocalBounds().contains(e.getPosition()))
        return;
    expanded = !expanded;
    // The strip reads the expanded state when it paints, so it is the strip that has to be
    // redrawn.
    annotation.getStrip().repaint();
}

void JedCodeAnnotationButtonComponent::paint(juce::Graphics &g)
{
    g.setColour(juce::Colour(255, 35, 35));
    g.fillEllipse(getLocalBounds().toFloat().reduced(1.0f));
    const juce::Font font = annotation.getOwner().getCodeEditor().getFont();
    g.setFont(font);
    g.setColour(juce::Colour(224, 255, 255));
    const int w = font.getStringWidth("!");
    g.drawSingleLineText("!", int(std::lround((getWidth() - w) / 2.0)), int(font.getAscent()) + 1);
}

JedCodeAnnotationLineComponent::JedCodeAnnotationLineComponent(JedCodeAnnotation &a) : annotation(a)
{
    setAlwaysOnTop(true);
    // The strip lies over the code, so clicks have to pass through to the editor.
    setInterceptsMouseClicks(false, false);
}

void JedCodeAnnotationLineComponent::paint(juce::Graphics &g)
{
    // A collapsed strip stays visible as a component but draws nothing.
    if (!annotation.getButton().isExpanded())
        return;
    auto &editor = annotation.getOwner().getCodeEditor();
    const juce::Font font = editor.getFont();
    const juce::String &text = annotation.shownText();
    const auto &doc = editor.getDocument();
    const juce::String line = doc.getLine(annotation.getLine() - 1);
    // The width taken by the code, so that the message starts to its right. Tabs are expanded
    // first because each is one character but several cells. With a tab size of 4, a tab, "x" and
    // the line break make 4 + 1 + 1 cells, and the 2 spare ones bring it to 8.
    const int d = int(std::lround((convertTabs(line, editor.getTabSize()).length() + 2) * editor.getCharWidth()));
    g.setFont(font);
    g.setColour(juce::Colour(30, 30, 30));
    g.drawFittedText(text, d + 4, 0, getWidth() - d - 4, getHeight(), juce::Justification::centredRight, 1, 0.85f);
    juce::ColourGradient grad(juce::Colour(255, 255, 255).withAlpha(uint8_t(204)), 0.0f, 0.0f,
                              juce::Colour(46, 46, 46).withAlpha(uint8_t(25)), 0.0f, float(getHeight()), false);
    grad.addColour(0.48, juce::Colour(193, 193, 193).withAlpha(uint8_t(38)));
    grad.addColour(0.52, juce::Colour(46, 46, 46).withAlpha(uint8_t(25)));
    g.setGradientFill(grad);
    g.fillAll();
    g.setColour(juce::Colour(229, 229, 229));
    g.drawHorizontalLine(0, 0.0f, float(getWidth()));
    g.setColour(juce::Colour(209, 209, 209));
    g.drawHorizontalLine(getHeight() - 1, 0.0f, float(getWidth()));
}

JedCodeAnnotation::JedCodeAnnotation(JedCodeAnnotationComponent &o, AnnotationType t, const juce::String &m, int l,
                                     int c)
    : owner(o), button(*this), strip(*this), type(t), message(m), line(l), column(c)
{
    // Registering lets the annotation place itself again on each scroll or font change. The button
    // and strip have already been given a reference to this object, but they only store it while
    // being constructed.
    owner.getCodeEditor().addListener(this);
}

JedCodeAnnotation::~JedCodeAnnotation() { owner.getCodeEditor().removeListener(this); }

void JedCodeAnnotation::place()
{
    auto &editor = owner.getCodeEditor();
    const int first = editor.getFirstLineOnScreen() + 1;
    // Lines here count from 1, the editor's first line from 0. The range reaches one row past the
    // full ones, for a partly visible line, so a line of 0 or less, or one beyond the document, is
    // hidden.
    const int last = std::min(first + editor.getNumLinesOnScreen(), editor.getDocument().getNumLines());
    if (line >= first && line <= last) {
        const int h = editor.getLineHeight();
        const int y = (line - first) * h;
        button.setBounds(4, y, h, h);
        strip.setBounds(owner.getLineNumberWidth(), y, editor.getWidth(), h);
        button.setVisible(true);
        strip.setVisible(true);
        button.repaint();
        strip.repaint();
    } else {
        button.setVisible(false);
        strip.setVisible(false);
    }
}

// The gutter is built from *editor, so editor has to stay declared before lineNumbers in the
// class.
JedCodeAnnotationComponent::JedCodeAnnotationComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser)
    : editor(std::make_unique<JedCodeEditorComponent>(document, tokeniser)),
      lineNumbers(std::make_unique<JedLineNumberComponent>(*editor))
{
    addAndMakeVisible(*editor);
    addAndMakeVisible(*lineNumbers);
    editor->addListener(this);
}

JedCodeAnnotationComponent::~JedCodeAnnotationComponent()
{
    // Annotations, this component and the gutter each unregister from the editor, so all of that
    // has to happen before the editor is destroyed.
    annotations.clear();
    editor->removeListener(this);
    lineNumbers.reset();
    editor.reset();
}

int JedCodeAnnotationComponent::getLineNumberWidth() const
{
    return int(std::lround(lineNumbers->getDigits() * editor->getCharWidth() + 8));
}

void JedCodeAnnotationComponent::resized()
{
    // The digit count comes first because getLineNumberWidth computes from it: 4 digits at 7
    // pixels give 4 * 7 + 8 = 36. The annotations come last since their strips start at that
    // width.
    lineNumbers->setDigits(lineNumbers->digitsNeeded());
    const int w = getLineNumberWidth();
    lineNumbers->setBounds(0, 0, w, getHeight());
    editor->setBounds(w, 0, std::max(0, getWidth() - w), getHeight());
    updateAnnotations();
}

JedCodeAnnotation *JedCodeAnnotationComponent::addAnnotation(JedCodeAnnotation::AnnotationType type,
                                                             const juce::String &message, int line, int column)
{
    annotations.push_back(std::make_unique<JedCodeAnnotation>(*this, type, message, line, column));
    JedCodeAnnotation *a = annotations.back().get();
    // Added as hidden children; place() then decides whether they show. The returned pointer
    // belongs to this component and stays valid as more annotations are added, until
    // clearAnnotations or the destructor.
    addChildComponent(a->getButton());
    addChildComponent(a->getStrip());
    a->place();
    return a;
}

void JedCodeAnnotationComponent::clearAnnotations() { annotations.clear(); }

void JedCodeAnnotationComponent::updateAnnotations()
{
    for (auto &a : annotations)
        a->place();
}

t_object *copyErrorDictionary(long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return nullptr;
    auto *d = static_cast<t_object *>(atom_getobj(av));
    if (!d || !object_classname_compare(d, gensym("dictionary")))
        return nullptr;
    // The caller owns the copy, which stays valid after the sender's dictionary is gone. A failed
    // allocation also gives null.
    t_dictionary *copy = dictionary_new();
    if (copy)
        dictionary_clone_to_existing(reinterpret_cast<t_dictionary *>(d), copy);
    return reinterpret_cast<t_object *>(copy);
}

JedCodeAnnotation *annotation_component_add_annotation_to_editor(JedCodeAnnotationComponent *c, t_object *dictionary)
{
    auto *d = reinterpret_cast<t_dictionary *>(dictionary);
    if (!c || !d)
        return nullptr;
    symbol *type = nullptr;
    // These values stand when the dictionary lacks the key.
    t_atom_long line = 1, col = -1;
    const char *msg = nullptr, *description = nullptr;
    dictionary_getsym(d, S("type"), &type);
    dictionary_getlong(d, S("line"), &line);
    dictionary_getlong(d, S("col"), &col);
    dictionary_getstring(d, S("msg"), &msg);
    const bool hasDescription = dictionary_getstring(d, S("description"), &description) == KERNEL_ERR_NONE &&
                                description && *description;
    // Symbols are unique per name, so comparing pointers is enough. A missing or unknown type
    // counts as an error.
    const auto t = type == S("warning") ? JedCodeAnnotation::warning : JedCodeAnnotation::error;
    JedCodeAnnotation *a = c->addAnnotation(t, juce::String::fromUTF8(msg ? msg : ""),
                                            int(std::clamp<t_atom_long>(line, INT32_MIN, INT32_MAX)),
                                            int(std::clamp<t_atom_long>(col, INT32_MIN, INT32_MAX)));
    // An empty description is treated as none, so the strip falls back to the message. Placing
    // again redraws the strip with the new text.
    if (a && hasDescription) {
        a->setDescription(juce::String::fromUTF8(description));
        a->place();
    }
    return a;
}

// ---- JedTextEditor ----

JedTextEditor::JedTextEditor(t_object *o) : owner(o)
{
    // The tokeniser is created before the view because the editor receives it as a plain pointer.
    tokeniser = createTokeniserFromType(owner);
    annotations = std::make_unique<JedCodeAnnotationComponent>(document, tokeniser.get());
    annotations->getCodeEditor().setOwner(owner);
    document.addListener(this);
}

JedTextEditor::~JedTextEditor()
{
    // Listening stops first, so nothing in the teardown can reach the owner. The view goes before
    // the tokeniser it uses; the document, a plain member, outlives both.
    document.removeListener(this);
    annotations.reset();
    tokeniser.reset();
}

std::unique_ptr<juce::CodeTokeniser> JedTextEditor::createTokeniserFromType(t_object *owner)
{
    const juce::String syntax = ownerSyntax(owner);
    if (syntax == ".cpp")
        return std::make_unique<juce::CPlusPlusCodeTokeniser>();
    // An owner that is null or has no syntax symbol gives an empty string here. If no tokeniser
    // comes back, Return inserts the line break without indentation.
    return kiv::createCodeTokeniser(syntax.toRawUTF8());
}

void JedTextEditor::setText(const juce::String &text, bool, bool reset)
{
    document.replaceAllContent(text);
    // Replacing the content has already marked the owner dirty through the document listener, and
    // setting the save point sends no change notice, so "dirty" is cleared explicitly afterwards.
    // Without reset the replacement can be undone and the mark stays.
    if (reset) {
        document.clearUndoHistory();
        document.setSavePoint();
        if (owner)
            object_attr_setchar(owner, S("dirty"), 0);
    }
    setCaretPosition(0);
}

void JedTextEditor::setCaretPosition(int index)
{
    getCodeEditor().moveCaretTo(juce::CodeDocument::Position(document, index), false);
}

void JedTextEditor::normalize()
{
    const juce::String all = document.getAllContent();
    // Pairs are replaced first; the other way round each CR LF would turn into two line breaks.
    // "a\r\nb\rc" becomes "a\nb\nc".
    const juce::String lf = all.replace("\r\n", "\n").replace("\r", "\n");
    // Text that already uses LF is not replaced, so it gains no undo step and does not become
    // dirty.
    if (lf != all)
        document.replaceAllContent(lf);
    setCaretPosition(0);
}

void JedTextEditor::codeDocumentChanged()
{
    // Compares with the save point instead of just setting the flag, so undoing back to the saved
    // state clears "dirty" again.
    if (owner)
        object_attr_setchar(owner, S("dirty"), document.hasChangedSinceSavePoint() ? 1 : 0);
}

} // namespace kiv::jed
