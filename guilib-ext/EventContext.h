// Window events as event contexts. JUCE 7's peers report nothing to the
// desktop's event-context listeners, so our own handlers (windows, canvas,
// boxes, cords) bracket their work with an EventContextScope. The scope tells
// the listeners which event began and for what: the window object set on the
// component's desktop peer, or the component itself when the peer has none.
#pragma once

#include <cstddef>

#include "core/kernel/eventcontext_desktop.h"
#include "kiv/types.h"

namespace juce {
class Component;
class ComponentPeer;
} // namespace juce

namespace kiv::ui {

// Event types as the listeners number them: 0 mouse (and wheel), 1 keyboard
// (keys, key up or down, modifier changes), 3 paint, 4 window (focus, moved
// or resized, screen change, brought to front, activation).
class EventContextScope {
public:
    EventContextScope(const juce::Component *anyComponentOnThePeer, EventContextType type);
    EventContextScope(const juce::Component *anyComponentOnThePeer, int type)
        : EventContextScope(anyComponentOnThePeer, EventContextType(type))
    {
    }
    ~EventContextScope();
    EventContextScope(const EventContextScope &) = delete;
    EventContextScope &operator=(const EventContextScope &) = delete;
};

// The object a peer reports with its events (a window object). A rebuilt
// window has a new peer, so its owner sets the parameter again. Null clears.
void setPeerEventContextParam(juce::ComponentPeer *peer, t_object *param);
// The peer's parameter; null for none, for a null peer or one that is gone.
t_object *getPeerEventContextParam(const juce::ComponentPeer *peer);
// What a component's events report: its peer's parameter, else the
// component itself (which is not an object).
void *eventContextDataFor(const juce::Component *c);
// Forgets every peer reporting this object (its window object is freed).
void forgetEventContextParam(t_object *param);

} // namespace kiv::ui
