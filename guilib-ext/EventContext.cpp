#include "guilib-ext/EventContext.h"

#include <algorithm>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

namespace {

// One entry per peer that has a parameter. The peer's component is kept too:
// a freed peer's address can come back for another window, and such a stale
// entry must not report the old window object.
struct Entry {
    juce::ComponentPeer *peer;
    const juce::Component *component;
    t_object *param;
};

std::vector<Entry> &entries()
{
    static std::vector<Entry> v;
    return v;
}

bool stale(const Entry &e)
{
    return !juce::ComponentPeer::isValidPeer(e.peer) || &e.peer->getComponent() != e.component;
}

} // namespace

EventContextScope::EventContextScope(const juce::Component *anyComponentOnThePeer, EventContextType type)
{
    DesktopEventContext::notifyBeginEventContext(type, eventContextDataFor(anyComponentOnThePeer));
}

EventContextScope::~EventContextScope() { DesktopEventContext::notifyEndEventContext(); }

void setPeerEventContextParam(juce::ComponentPeer *peer, t_object *param)
{
    auto &v = entries();
    v.erase(std::remove_if(v.begin(), v.end(), [peer](const Entry &e) { return e.peer == peer || stale(e); }),
            v.end());
    if (peer && param)
        v.push_back({peer, &peer->getComponent(), param});
}

t_object *getPeerEventContextParam(const juce::ComponentPeer *peer)
{
    if (!peer)
        return nullptr;
    for (const Entry &e : entries())
        if (e.peer == peer)
            return stale(e) ? nullptr : e.param;
    return nullptr;
}

void *eventContextDataFor(const juce::Component *c)
{
    if (!c)
        return nullptr;
    if (t_object *param = getPeerEventContextParam(c->getPeer()))
        return param;
    return const_cast<juce::Component *>(c);
}

void forgetEventContextParam(t_object *param)
{
    auto &v = entries();
    v.erase(std::remove_if(v.begin(), v.end(), [param](const Entry &e) { return e.param == param || stale(e); }),
            v.end());
}

} // namespace kiv::ui
