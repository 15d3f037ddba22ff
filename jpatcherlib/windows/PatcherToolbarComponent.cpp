// The patcher window's toolbar.
#include "jpatcherlib/windows/PatcherToolbarComponent.h"
#include "jpatcherlib/windows/ToolbarCaptionComponent.h"

namespace kiv {

// Ties the toolbar, its item factory and its items to the JUCE toolbar classes. The constructors
// store the view, id and record pointers they are given, and the item's mouse handlers and the
// toolbar's paint and resize pass straight to the base class. State such as an item's value or the
// mouse-inside flag sits in plain fields that the setters write without notifying anyone. The
// mouse listener type is defined here because the toolbar's unique_ptr needs the complete type to
// delete it.
class PatcherToolbarMouseListener : public juce::MouseListener {};

PatcherToolbarItemFactory::PatcherToolbarItemFactory(PatcherToolbarComponent *t, t_object *v, t_symbol *id)
    : toolbar(t), view(v), toolbarId(id)
{
}
void PatcherToolbarItemFactory::getAllToolbarItemIds(juce::Array<int> &) {}
void PatcherToolbarItemFactory::getDefaultItemSet(juce::Array<int> &) {}
juce::ToolbarItemComponent *PatcherToolbarItemFactory::createItem(int) { return nullptr; }
void PatcherToolbarItemFactory::updateToolbar() {}
_jtoolbaritem *PatcherToolbarItemFactory::getItem(int) const { return nullptr; }
t_object *PatcherToolbarItemFactory::statusView() { return view; }

// The empty label leaves the item without text of its own, and true tells JUCE to treat it as a
// button.
PatcherToolbarItemComponent::PatcherToolbarItemComponent(int itemId, _jtoolbaritem *i, t_object *v)
    : juce::ToolbarItemComponent(itemId, {}, true), item(i), view(v)
{
}
// Defaulted here rather than in the header, where the caption's type is only declared and could
// not be deleted.
PatcherToolbarItemComponent::~PatcherToolbarItemComponent() = default;
void PatcherToolbarItemComponent::mouseEnter(const juce::MouseEvent &e) { ToolbarItemComponent::mouseEnter(e); }
void PatcherToolbarItemComponent::mouseExit(const juce::MouseEvent &e) { ToolbarItemComponent::mouseExit(e); }
void PatcherToolbarItemComponent::mouseDown(const juce::MouseEvent &e) { ToolbarItemComponent::mouseDown(e); }
void PatcherToolbarItemComponent::mouseDrag(const juce::MouseEvent &e) { ToolbarItemComponent::mouseDrag(e); }
void PatcherToolbarItemComponent::mouseUp(const juce::MouseEvent &e) { ToolbarItemComponent::mouseUp(e); }
void PatcherToolbarItemComponent::visibilityChanged() {}
void PatcherToolbarItemComponent::clicked() {}
bool PatcherToolbarItemComponent::getToolbarItemSizes(int depth, bool, int &preferred, int &minimum, int &maximum)
{
    // Equal preferred, minimum and maximum sizes keep the item from stretching or shrinking. With
    // preferredSize 0 and a depth of 26 all three are 26; with preferredSize 40 all three are 40.
    preferred = minimum = maximum = preferredSize ? preferredSize : depth;
    return true;
}
void PatcherToolbarItemComponent::paintButtonArea(juce::Graphics &, int, int, bool, bool) {}
void PatcherToolbarItemComponent::setState(long value) { state = value; }
juce::String PatcherToolbarItemComponent::getCaption() const { return {}; }
void PatcherToolbarItemComponent::createCaptionComponent() {}
void PatcherToolbarItemComponent::updateCaption() {}
// Deletes the caption, whose destructor hides it first. Calling this with no caption does nothing.
void PatcherToolbarItemComponent::deleteCaption() { caption.reset(); }
void PatcherToolbarItemComponent::dialValueChanged() {}
long PatcherToolbarItemComponent::dragDial(long value, int, int) { return value; }
// The item keeps ownership, so the pointer is valid only while normal holds that drawable; it is
// null when there is none.
juce::Drawable *PatcherToolbarItemComponent::currentDrawable() { return normal.get(); }

PatcherToolbarComponent::PatcherToolbarComponent(t_object *v, t_symbol *id) : view(v), toolbarId(id)
{
    // Sizing here calls resized during construction, so the fields it might need must already be
    // set by their initialisers.
    setBounds(0, 0, 1000, depth);
}
PatcherToolbarComponent::~PatcherToolbarComponent() = default;
void PatcherToolbarComponent::visibilityChanged() {}
void PatcherToolbarComponent::paint(juce::Graphics &g) { juce::Toolbar::paint(g); }
void PatcherToolbarComponent::resized() { juce::Toolbar::resized(); }
void PatcherToolbarComponent::buttonClicked(juce::Button *) {}
void PatcherToolbarComponent::timerCallback() {}
void PatcherToolbarComponent::init() {}
void PatcherToolbarComponent::toolbarChanged() {}
void PatcherToolbarComponent::updateToolbar() {}
void PatcherToolbarComponent::updateTimer() {}
bool PatcherToolbarComponent::isWindowActive() const { return false; }
void PatcherToolbarComponent::setIsMouseInside(bool inside) { mouseInside = inside; }
PatcherToolbarItemComponent *PatcherToolbarComponent::getToolbarItemComponent(t_symbol *) const { return nullptr; }
void PatcherToolbarComponent::getToolbarItemScreenBounds(t_symbol *, double *rect) const
{
    // The caller must supply room for four doubles; all of them are written, so none is left
    // unset.
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
}

} // namespace kiv
