// What another process shows on the display (app_x11.cpp keeps the X
// library's headers away from the GUI library's).
#pragma once

#include <string>
#include <vector>

namespace apptest {

// Runs a program found on PATH (xdotool and the like) and waits for it: its
// exit status, or -1 when it could not run or did not exit.
int runTool(const std::vector<std::string> &args);

struct TopWindow {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::string title; // UTF-8
};

// Opens this process's connection (kept to the end) and makes the atoms a
// close request needs, so that applications started afterwards accept one.
bool haveDisplay();

// The mapped children of the root window that belong to the process (all
// of them for pid 0), back to front.
std::vector<TopWindow> shownTopWindows(long pid);

// A window's size when it was first mapped, and its size now.
struct MappedSize {
    unsigned long id = 0;
    int mappedWidth = 0, mappedHeight = 0, width = 0, height = 0;
};

// Watches the windows made as children of the root from its construction on.
class RootWatch {
public:
    RootWatch();
    ~RootWatch();
    RootWatch(const RootWatch &) = delete;
    RootWatch &operator=(const RootWatch &) = delete;
    bool ok() const;
    int created();
    // Those of them mapped so far.
    std::vector<MappedSize> mapped();

private:
    struct Impl;
    Impl *impl;
    int count = 0;
    void drain();
};

} // namespace apptest

namespace apptest {

// Whether the keyboard focus is in the window (it or a window inside it):
// keys typed before it arrives go elsewhere.
bool focusIn(unsigned long window);

// Notes, from its construction on, whether the window has had the keyboard
// focus (its FocusIn events, through a connection of its own).
class FocusWatch {
public:
    explicit FocusWatch(unsigned long window);
    ~FocusWatch();
    FocusWatch(const FocusWatch &) = delete;
    FocusWatch &operator=(const FocusWatch &) = delete;
    bool gained();

private:
    void *d = nullptr; // Display *
    unsigned long window;
    bool seen = false;
};

// Asks the window to close as a window manager's close button does
// (WM_DELETE_WINDOW); false without a display.
bool askToClose(unsigned long window);
// The same through another connection to the display (an X Display *).
bool askToCloseOn(void *connection, unsigned long window);

} // namespace apptest

namespace apptest {

// What the pointer shows, through the XFixes extension: the cursor's size,
// hot spot and pixels.
struct CursorImage {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<unsigned long> pixels;
    bool operator==(const CursorImage &) const = default;
};

// The cursor the display shows now; empty without the extension.
CursorImage shownCursor();
// A shape of X's cursor font (the pointing hand is 60) as the display shows
// it: the pointer is put over a small window of this process that has that
// cursor, read, and left where it is when the window goes.
CursorImage fontCursor(unsigned shape);

} // namespace apptest
