// A test's own connection to the display. Under load the server can refuse
// a new client for a moment; the connection is tried again until it opens
// or the wait for a display test's condition runs out.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace guitest {

inline Display *openDisplay()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (Display *d = XOpenDisplay(nullptr))
            return d;
        const char *name = XDisplayName(nullptr);
        if (!name || !*name || std::chrono::steady_clock::now() >= end)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace guitest
