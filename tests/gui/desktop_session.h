// A display of the test's own, with or without a window manager: the real
// application runs on it, and the test reads what it shows from the X server
// (windows and their places) and from the server's screen file (pixels).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace apptest {

struct ClientWindow {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0; // the window's own area on the screen
    std::string title;
};

class DesktopSession {
public:
    // Starts Xvfb (1024 x 768) and, when asked, the openbox window manager.
    explicit DesktopSession(bool windowManager);
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // Empty when the server (or the window manager asked for) did not start.
    const std::string &display() const { return display_; }

    // The shown top-level windows of the process, framed or not.
    std::vector<ClientWindow> windows(pid_t pid);
    // The RGB of a screen point packed as 0xRRGGBB, read from the screen file; -1 when unreadable.
    long pixel(int x, int y) const;
    // Asks the window to close as a title bar's close button does.
    bool askToClose(unsigned long window);
    // Moves the window (its frame, when framed) as a user's drag does.
    bool move(unsigned long window, int x, int y);
    // One click at a screen point, the pointer coming from elsewhere.
    bool click(int x, int y);
    // Moves the pointer to a screen point from wherever it is and clicks at
    // once, as a quick hand does.
    bool moveAndClick(int x, int y);
    // Presses and releases a key, named as X names it ("Down", "Return").
    bool key(const std::string &name);
    // Types the text as a keyboard does, key by key.
    bool type(const std::string &text);
    // The clipboard's text, as another program pastes it (xclip); empty
    // when none is there.
    std::string clipboardText();
    // Whether the keyboard focus is in the window (it or a window inside it):
    // keys typed before it arrives go elsewhere.
    bool focusIn(unsigned long window);
    // Whether the keyboard focus is in a window embedded into it (XEmbed),
    // as a page shown by another process is once it has the keyboard.
    bool focusEmbeddedIn(unsigned long window);

private:
    int run(const std::vector<std::string> &args);
    pid_t xvfbPid_ = -1, wmPid_ = -1;
    std::string display_, fbdir_;
    void *x_ = nullptr; // the test's own connection
};

} // namespace apptest
