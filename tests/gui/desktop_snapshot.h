// The desktop's windows at one moment, held by safe pointers: a window made
// later at the address of one deleted since (a menu closed a moment ago) is
// still a new window.
#pragma once

#include <algorithm>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace guitest {

class DesktopSnapshot {
public:
    DesktopSnapshot()
    {
        auto &d = juce::Desktop::getInstance();
        for (int i = 0; i < d.getNumComponents(); ++i)
            held.emplace_back(d.getComponent(i));
    }
    bool contains(const juce::Component *c) const
    {
        return std::any_of(held.begin(), held.end(), [c](const auto &p) { return p.getComponent() == c; });
    }
    // The last window on the desktop now that was not then and is showing.
    juce::Component *newShowing() const
    {
        juce::Component *found = nullptr;
        auto &d = juce::Desktop::getInstance();
        for (int i = 0; i < d.getNumComponents(); ++i)
            if (auto *c = d.getComponent(i); !contains(c) && c->isShowing())
                found = c;
        return found;
    }

private:
    std::vector<juce::Component::SafePointer<juce::Component>> held;
};

} // namespace guitest
