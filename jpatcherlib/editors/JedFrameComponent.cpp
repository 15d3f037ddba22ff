// The text editor window's content and its status line.
#include "jpatcherlib/editors/JedFrameComponent.h"

#include <cstdio>
#include <cstring>

#include "jpatcherlib/editors/jed_private.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/windows/FindComponent.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace kiv::jed {

namespace {

// Lays out a text editor window and runs its status line. The frame builds the code view, the find
// bar and the status line, and registers the status line as mouse and change listener of the code
// view. Through these events the status line learns the line under the mouse and the caret's line,
// and repaints when one changes. The error status is not stored: it is asked of the owner object
// whenever it is needed, and a click on it sends the line number found in it back to the owner.
// The listeners must be removed before the parts are destroyed.
constexpr int kFindHeight = 26;
constexpr int kStatusHeight = 20;

juce::String tr(const char *s) { return juce::String::fromUTF8(str_tr(s)); }

} // namespace

long errorStatusLine(const char *status)
{
    if (!status)
        return -1;
    const char *at = std::strstr(status, "line");
    if (!at || std::strlen(at) < 5)
        return -1;
    long n = 0;
    return std::sscanf(at + 5, "%ld", &n) == 1 ? n : -1;
}

// ---- status line ----

JedLineComponent::JedLineComponent(t_object *j, JedTextEditor &e) : jed(j), editor(e) { getCaretPosition(); }

juce::Font JedLineComponent::statusFont() { return jfont_make_juce_font("Arial", false, true, 12.5); }

bool JedLineComponent::getCaretPosition()
{
    // Stores the new line before returning, so a second call without a caret move gives false and
    // causes no repaint.
    const int line = editor.getCodeEditor().getCaretPos().getLineNumber();
    const bool changed = line != caretLine;
    caretLine = line;
    return changed;
}

juce::String JedLineComponent::getErrorStatus() const
{
    char *text = nullptr;
    // The owner sets text to a string that becomes ours: it is copied and then freed here. Without
    // an owner, or when text stays null, the status is empty.
    if (jed)
        object_method(jed, gensym("geterrorstatus"), &text);
    if (!text)
        return {};
    juce::String s = juce::String::fromUTF8(text);
    sysmem_freeptr(text);
    return s;
}

int JedLineComponent::errorStatusWidth(const juce::String &status) const
{
    const int w = statusFont().getStringWidth(status) + 15;
    // A status that needs more than half of the line gets all of it. At width 400, a text of 150
    // takes 165, while one of 200 would need 215 and so takes 400.
    return getWidth() / 2 < w ? getWidth() : w;
}

bool JedLineComponent::mouseOverErrorStatus(int x) const
{
    const juce::String status = getErrorStatus();
    // Only a status that mentions a line reacts to the mouse. At width 400 with a text of 150 it
    // does so right of x = 235.
    return status.containsIgnoreCase("line") && x > getWidth() - errorStatusWidth(status);
}

void JedLineComponent::selectErrorStatusLine()
{
    const long n = errorStatusLine(getErrorStatus().toRawUTF8());
    // The number goes out as the status gives it, widened to pointer size because the message
    // takes it as a pointer argument.
    if (n >= 0 && jed)
        object_method(jed, gensym("selectline"), reinterpret_cast<void *>(intptr_t(n)));
}

juce::String JedLineComponent::lineText() const
{
    juce::String text;
    // Lines are counted from 0 inside and shown from 1; -1 means no line and leaves its part out.
    if (hoveredLine >= 0)
        text << tr("Cursor Line") << ": " << (hoveredLine + 1) << "   ";
    if (caretLine >= 0)
        text << tr("Insertion Point Line") << ": " << (caretLine + 1);
    return text;
}

void JedLineComponent::mouseMove(const juce::MouseEvent &e)
{
    // Events come from two places: the status line itself, and the code view this object listens
    // to. The first kind handles the hover over the error status, the second the line under the
    // mouse.
    if (e.eventComponent == this) {
        const bool now = mouseOverErrorStatus(e.x);
        if (now != hovering) {
            hovering = now;
            repaint();
        }
        setMouseCursor(hovering ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        return;
    }
    auto &code = editor.getCodeEditor();
    const auto me = e.getEventRelativeTo(&code);
    const int line = code.getPositionAt(me.x, me.y).getLineNumber();
    if (line != hoveredLine) {
        hoveredLine = line;
        repaint();
    }
}

void JedLineComponent::mouseExit(const juce::MouseEvent &)
{
    // Serves both sources too, so leaving either one clears both the underline and the hovered
    // line.
    if (hovering) {
        hovering = false;
        repaint();
    }
    if (hoveredLine != -1) {
        hoveredLine = -1;
        repaint();
    }
}

void JedLineComponent::mouseUp(const juce::MouseEvent &e)
{
    if (e.eventComponent == this) {
        if (mouseOverErrorStatus(e.x))
            selectErrorStatusLine();
        return;
    }
    // A click in the code view may have moved the caret.
    if (getCaretPosition())
        repaint();
}

void JedLineComponent::changeListenerCallback(juce::ChangeBroadcaster *)
{
    if (getCaretPosition())
        repaint();
}

void JedLineComponent::paint(juce::Graphics &g)
{
    g.fillAll(juce::Colour(210, 210, 210));
    g.setColour(juce::Colour(83, 83, 83));
    g.drawHorizontalLine(0, 0.0f, float(getWidth()));
    const juce::Font font = statusFont();
    g.setFont(font);
    g.setColour(juce::Colours::black);
    const juce::String left = lineText();
    if (left.isNotEmpty())
        g.drawText(left, 10, 0, font.getStringWidth(left) + 5, getHeight(), juce::Justification::centredLeft, true);
    const juce::String status = getErrorStatus();
    if (status.isNotEmpty()) {
        const int s = errorStatusWidth(status);
        // The text ends 15 pixels before the right edge, the room that errorStatusWidth added.
        const juce::Rectangle<int> area(getWidth() - s, 0, s - 15, getHeight());
        if (hovering) {
            juce::Font under = font;
            under.setUnderline(true);
            g.setFont(under);
        }
        g.drawText(status, area, juce::Justification::centredRight, true);
    }
}

// ---- frame ----

JedFrameComponent::JedFrameComponent(t_object *j) : jed(j)
{
    makeEditorComponents();
    resized();
}

JedFrameComponent::~JedFrameComponent() { deleteEditorComponents(); }

void JedFrameComponent::makeEditorComponents()
{
    // The status line keeps a reference to the editor, so the editor is made first. The find bar
    // is added hidden. Nothing is placed here; the caller has to run resized() afterwards, as the
    // constructor does.
    editor = std::make_unique<JedTextEditor>(jed);
    findbar = std::make_unique<kiv::FindComponent>(false);
    findbar->setFindMaster(jed);
    addAndMakeVisible(editor->getAnnotationComponent());
    addChildComponent(*findbar);
    status = std::make_unique<JedLineComponent>(jed, *editor);
    addAndMakeVisible(*status);
    auto &code = editor->getCodeEditor();
    code.addMouseListener(status.get(), false);
    code.addChangeListener(status.get());
}

void JedFrameComponent::deleteEditorComponents()
{
    if (editor) {
        auto &code = editor->getCodeEditor();
        // The code view must not keep pointers to the status line, which is about to go. The null
        // tests let this run again after the parts are gone.
        code.removeAllChangeListeners();
        if (status)
            code.removeMouseListener(status.get());
    }
    editor.reset();
    findbar.reset();
    status.reset();
    // Comes after the resets: a destroyed component leaves its parent by itself, so this deletes
    // just what is left. Run earlier, it would delete components that the unique pointers still
    // own.
    deleteAllChildren();
}

void JedFrameComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // The find bar's visibility is read here, so showing or hiding it changes the layout at the
    // next call. At height 300 with the bar shown, the code view starts at 26 and is 254 high, and
    // the status line starts at 280.
    const int find = findbar && findbar->isVisible() ? kFindHeight : 0;
    if (find)
        findbar->setBounds(0, 0, w, kFindHeight);
    if (editor)
        editor->getAnnotationComponent().setBounds(0, find, w, std::max(0, h - kStatusHeight - find));
    if (status)
        status->setBounds(0, h - kStatusHeight, w, kStatusHeight);
}

} // namespace kiv::jed
