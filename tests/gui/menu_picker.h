// Picks an item of the popup menu that a click opens (the menu runs its own
// modal loop, so the picker works from a timer inside it).
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_harness.h"
#include "desktop_snapshot.h"

namespace guitest {

// Watches for a popup menu window while a cell's menu runs and clicks the
// item with the given text (or dismisses it); keeps the item texts and the
// ticked one.
class MenuPicker : public juce::Timer {
public:
    // byPress: the item is pressed through its accessibility action rather
    // than reached with the arrow keys.
    explicit MenuPicker(juce::String pick_, bool byPress_ = false) : pick(std::move(pick_)), byPress(byPress_)
    {
        startTimer(20);
    }
    ~MenuPicker() override { stopTimer(); }
    void timerCallback() override
    {
        juce::Component *menu = before.newShowing();
        if (!menu) {
            if (juce::Time::getMillisecondCounter() - startedAt > juce::uint32(canvastest::waitMs))
                juce::PopupMenu::dismissAllActiveMenus();
            return;
        }
        if (++ticks < 6)
            return;
        stopTimer();
        seen = true;
        menuBounds = menu->getScreenBounds();
        // The items are the menu window's children (PopupMenu's item components).
        juce::Component *target = nullptr;
        std::function<void(juce::Component &)> walk = [&](juce::Component &c) {
            for (auto *child : c.getChildren()) {
                auto *handler = child->getAccessibilityHandler();
                juce::String t = handler ? handler->getTitle() : juce::String();
                if (t.isNotEmpty() && handler->getRole() == juce::AccessibilityRole::menuItem) {
                    items.add(t);
                    if (handler->getCurrentState().isChecked())
                        tickedItem = t;
                    if (t == pick)
                        target = child;
                }
                walk(*child);
            }
        };
        walk(*menu);
        if (!target) {
            juce::PopupMenu::dismissAllActiveMenus();
            return;
        }
        if (byPress) {
            auto *handler = target->getAccessibilityHandler();
            if (!handler || !handler->getActions().invoke(juce::AccessibilityActionType::press))
                juce::PopupMenu::dismissAllActiveMenus();
            return;
        }
        // Down to the item from the top, then return picks it.
        const int index = items.indexOf(pick);
        for (int i = 0; i <= index; ++i)
            menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
        juce::Component::SafePointer<juce::Component> alive(menu);
        juce::Timer::callAfterDelay(100, [alive] {
            if (alive)
                alive->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
            // A menu still open picked nothing: close it (only this one).
            juce::Timer::callAfterDelay(300, [alive] {
                if (alive)
                    juce::PopupMenu::dismissAllActiveMenus();
            });
        });
    }
    juce::String pick;
    bool byPress = false;
    bool seen = false;
    juce::StringArray items;
    juce::String tickedItem;
    juce::Rectangle<int> menuBounds;

private:
    DesktopSnapshot before;
    int ticks = 0;
    const juce::uint32 startedAt = juce::Time::getMillisecondCounter();
};

} // namespace guitest
