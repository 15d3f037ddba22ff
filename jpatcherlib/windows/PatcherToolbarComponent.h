// The row of command and menu buttons at the bottom of a patcher window,
// built from a toolbar of the interface definition named by the view's
// "toolbarid". Items are enabled, checked and turned from the commands'
// enablers while the window is active or the mouse is over the toolbar.
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

struct _jtoolbaritem;
struct _jcommand;

namespace kiv {

class PatcherToolbarComponent;
class ToolbarCaptionComponent;

class PatcherToolbarItemFactory : public juce::ToolbarItemFactory {
public:
    PatcherToolbarItemFactory(PatcherToolbarComponent *toolbar, t_object *view, t_symbol *toolbarId);

    void getAllToolbarItemIds(juce::Array<int> &ids) override;
    void getDefaultItemSet(juce::Array<int> &ids) override;
    juce::ToolbarItemComponent *createItem(int itemId) override;

    // Refreshes every item's enabled and checked state and its caption.
    void updateToolbar();

    // The record of an item id (position + 1), or null.
    _jtoolbaritem *getItem(int itemId) const;
    int getNumItems() const { return (int)items.size(); }

    // Fields, in order. The frame is fetched from the view on first use.
    PatcherToolbarComponent *toolbar = nullptr;
    juce::Component *frame = nullptr;
    t_object *view = nullptr;
    t_symbol *toolbarId = nullptr;
    std::vector<_jtoolbaritem *> items;

private:
    // The view commands are asked for: the current tab's view when the
    // frame shows tabs, else the toolbar's own view.
    t_object *statusView();
};

class PatcherToolbarItemComponent : public juce::ToolbarItemComponent {
public:
    enum Kind { button = 1, dial = 2, dialButton = 3 };
    static constexpr long dialMaximum = 127;

    PatcherToolbarItemComponent(int itemId, _jtoolbaritem *item, t_object *view);
    ~PatcherToolbarItemComponent() override;

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void visibilityChanged() override;
    void clicked() override;
    bool getToolbarItemSizes(int depth, bool vertical, int &preferred, int &minimum, int &maximum) override;
    void paintButtonArea(juce::Graphics &, int w, int h, bool over, bool down) override;
    void contentAreaChanged(const juce::Rectangle<int> &) override {}

    // Kind 1: the toggle state without notification; dials: the value.
    void setState(long value);
    long getState() const { return state; }
    int getKind() const { return kind; }
    juce::String getCaption() const;
    void createCaptionComponent();
    void updateCaption();
    void deleteCaption();
    ToolbarCaptionComponent *getCaptionComponent() const { return caption.get(); }
    void dialValueChanged();
    _jtoolbaritem *getItemRecord() const { return item; }
    // The drawable an item shows when enabled (null for dials).
    const juce::Drawable *getNormalDrawable() const { return normal.get(); }

    // A dial's value after moving the mouse from one y to another: up
    // raises it by one per pixel, clamped to 0..dial maximum.
    static long dragDial(long value, int lastY, int y);

    // Fields, in order.
    _jtoolbaritem *item = nullptr;
    _jcommand *command = nullptr;
    t_object *view = nullptr;
    int preferredSize = 0;
    std::unique_ptr<juce::Drawable> normal, down;
    bool hideCaptionOnClick = false;
    int kind = button;
    long state = 0;
    long dialMax = dialMaximum;
    juce::Point<int> pressPosition, lastPosition;
    std::unique_ptr<ToolbarCaptionComponent> caption;

private:
    juce::Drawable *currentDrawable();
};

class PatcherToolbarMouseListener;

class PatcherToolbarComponent : public juce::Toolbar, public juce::Timer {
public:
    static constexpr int refreshMs = 333;
    static constexpr int depth = 26;

    // The toolbar id is the view's "toolbarid" when none is given.
    explicit PatcherToolbarComponent(t_object *view, t_symbol *toolbarId = nullptr);
    ~PatcherToolbarComponent() override;

    void visibilityChanged() override;
    void paint(juce::Graphics &) override;
    void resized() override;
    // The library's button for the items that do not fit.
    void buttonClicked(juce::Button *);
    void timerCallback() override;

    void init();
    // Rebuilds the items from the view's current "toolbarid".
    void toolbarChanged();
    void updateToolbar();
    // Runs the 333 ms refresh while shown in the active window and no
    // editing transaction is open; else refreshes once (no transaction) and
    // stops it. The view calls it at "begintransaction"/"endtransaction".
    void updateTimer();
    bool isWindowActive() const;
    void setIsMouseInside(bool inside);
    bool isMouseInsideToolbar() const { return mouseInside; }
    PatcherToolbarItemComponent *getToolbarItemComponent(t_symbol *name) const;
    // The screen bounds of the item of a name; all zero when there is none.
    void getToolbarItemScreenBounds(t_symbol *name, double *rect) const;
    PatcherToolbarItemFactory *getFactory() const { return factory.get(); }
    t_object *getView() const { return view; }

    // Fields, in order.
    t_object *view = nullptr;
    t_symbol *toolbarId = nullptr;
    std::unique_ptr<PatcherToolbarItemFactory> factory;
    std::unique_ptr<PatcherToolbarMouseListener> mouseListener;
    bool mouseInside = false;
    bool windowActive = false;
};

} // namespace kiv
