// Waiting on a condition in a display test without the kernel's queue.
#pragma once

#include <juce_events/juce_events.h>

#include "canvas_harness.h"

namespace canvastest {

// Runs the message loop alone until cond holds or ms pass; the last answer
// of cond.
template <typename F>
bool dispatchUntil(F cond, int ms = waitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(ms);
    while (!cond()) {
        if (juce::Time::getMillisecondCounter() >= end)
            return cond();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

} // namespace canvastest
