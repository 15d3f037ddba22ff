// What the benchmarks that open real windows share: a display check, an X
// error handler for a server without a window manager, running the message
// loop, and the desktop window of a view.
#pragma once

#include <cstdlib>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"

namespace kivbench {

// Without a window manager some window properties name atoms nobody made;
// the application ignores such errors as the GUI library does in it.
inline int ignoreXError(void *, void *) { return 0; }

inline bool haveDisplay()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// Lets the message loop and the main-thread queue run for a while.
inline void pump(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(ms);
    do {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        sched_dequeue();
    } while (juce::Time::getMillisecondCounter() < end);
}

inline juce::Component *windowOf(t_object *view)
{
    juce::Component *c = nullptr;
    if (view)
        object_method(view, gensym("patchercomponent"), &c);
    return c ? c->getTopLevelComponent() : nullptr;
}

} // namespace kivbench
