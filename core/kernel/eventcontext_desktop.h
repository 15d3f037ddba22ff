// The desktop's event-context listeners: every window event the GUI library
// dispatches tells the listeners when it begins and ends, so that the window
// layer can open a user-interface event context around it. JUCE's Desktop
// has no such list, so it lives here beside it.
#pragma once

#include <vector>

namespace kiv {

// Of type int: a type from a newer caller is any int, and reads as "none".
enum EventContextType : int { eventContextMouse = 0, eventContextKeyboard = 1, eventContextCommand = 2,
                              eventContextPaint = 3, eventContextWindow = 4 };

class EventContextListener {
public:
    virtual ~EventContextListener() = default;
    virtual void eventContextBegin(EventContextType type, void *data) = 0;
    virtual void eventContextEnd() = 0;
};

// The desktop's listener list (main thread, like the events it reports).
class DesktopEventContext {
public:
    // Adds it unless null or already present.
    static void addEventContextListener(EventContextListener *listener);
    static void removeEventContextListener(EventContextListener *listener);
    static void notifyBeginEventContext(EventContextType type, void *data);
    static void notifyEndEventContext();
    static size_t numListeners();
};

} // namespace kiv
