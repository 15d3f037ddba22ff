// The status bar of the patcher window frame: the clue text of the thing
// under the mouse, shown only while its window is the active one.
#include "jpatcherlib/windows/StatusBarComponent.h"

#include "guilib-ext/KivLookAndFeel.h"
#include "kiv/jclue.h"
#include "kiv/jgraphics.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

juce::Font barFont(float height)
{
    t_symbol *s = preferences_getsym("system_fontname");
    const char *family = s && s->name && *s->name ? s->name : "Arial";
    return juce::Font(juce::String::fromUTF8(jfont_resolve_family(family)), height, juce::Font::plain);
}

void clueChanged(void *owner, const char *text)
{
    static_cast<StatusBarComponent *>(owner)->setMessage(juce::String::fromUTF8(text ? text : ""));
}

} // namespace

StatusBarComponent::StatusBarComponent() : font(barFont((float)(defaultHeight - 6)))
{
    setBounds(0, 0, 1000, defaultHeight);
    clueListener = jcluelistener_new(clueChanged, this);
}

StatusBarComponent::~StatusBarComponent()
{
    if (clueListener)
        object_free(clueListener);
}

void StatusBarComponent::resized() { font.setHeight((float)(getHeight() - verticalMargin)); }

void StatusBarComponent::paint(juce::Graphics &g)
{
    auto *lf = dynamic_cast<KivLookAndFeel *>(&getLookAndFeel());
    if (!lf)
        return;
    lf->paintStatusBarBackground(g, getWidth(), getHeight(), false, isInActiveWindow(*this));
    g.setColour(juce::Colours::black);
    g.setFont(font);
    g.drawText(message, horizontalMargin, 0, getWidth() - 2 * horizontalMargin, getHeight(),
               juce::Justification::centredLeft, true);
}

void StatusBarComponent::setMessage(const juce::String &text)
{
    // Background windows show an empty bar.
    message = isInActiveWindow(*this) ? text : juce::String();
    repaint();
}

} // namespace kiv
