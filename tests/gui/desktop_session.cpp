// The test's own display, read through the X library (kept away from the GUI
// library's headers, whose names clash with its macros).
#include "desktop_session.h"
#include "app_x11.h"
#include "kivtest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char **environ;

void installQuietXErrorHandler(); // x11_errors.cpp

namespace apptest {

namespace {

using Clock = std::chrono::steady_clock;

// The header keeps the connection as void * so that files including it do not pull in the X
// headers.
Display *dpy(void *x) { return static_cast<Display *>(x); }

// Starts a program looked up in PATH with this process's environment, except that DISPLAY is
// replaced, or removed when display is empty. Descriptors given as fd3 and fd1 become the child's
// 3 and 1; other standard output and all standard error are discarded. Returns -1 on failure;
// otherwise the caller has to reap the child.
pid_t spawn(const std::vector<std::string> &args, const std::string &display, int fd3 = -1, int fd1 = -1)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    std::vector<std::string> copy = args;
    // The pointers are taken only after copy and env are complete, since a growing vector would
    // move its strings. Both must live until the spawn call returns.
    std::vector<char *> argv, envp;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    if (fd1 >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd1, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits without a time limit for the process to end. The test for a positive pid matters, because
// kill with -1 would signal every process it may reach; resetting pid makes a second call do
// nothing.
void stop(pid_t &pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

long cardinal(Display *d, Window w, const char *name)
{
    // True means look up only: an atom nobody has made cannot be on a window, so the answer is -1.
    Atom atom = XInternAtom(d, name, True);
    if (atom == None)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    long v = -1;
    if (XGetWindowProperty(d, w, atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Xlib hands format 32 items over as unsigned long, even where a long has 64 bits, hence
        // the cast.
        if (format == 32 && count > 0)
            v = long(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return v;
}

// Prefers the UTF-8 name and falls back to the older property. The length of 1024 counts 32-bit
// units, so at most 4096 bytes are read.
std::string title(Display *d, Window w)
{
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (const char *name : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom atom = XInternAtom(d, name, True);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (atom != None &&
            XGetWindowProperty(d, w, atom, 0, 1024, False, name[0] == '_' ? utf8 : AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            std::string s(reinterpret_cast<char *>(data), count);
            XFree(data);
            if (format == 8)
                return s;
        }
    }
    return {};
}

// The process's windows at or below w (a window manager puts them into frames).
void collect(Display *d, Window w, long pid, int depth, std::vector<ClientWindow> &out)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        // Fails for a window that vanished after the listing, which is then skipped. Skipping an
        // unviewable window loses nothing below it, as its children cannot be viewable either.
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
            continue;
        // A match is not searched further, so the application's inner windows are not listed
        // beside their top-level one.
        if (cardinal(d, children[i], "_NET_WM_PID") == pid) {
            ClientWindow c;
            c.id = children[i];
            Window child = 0;
            // The attributes give a position relative to the parent, which may be a frame;
            // translating the window's 0, 0 to the root gives its place on the screen.
            XTranslateCoordinates(d, children[i], root, 0, 0, &c.x, &c.y, &child);
            c.width = a.width;
            c.height = a.height;
            c.title = title(d, children[i]);
            out.push_back(c);
        } else if (depth < 3) {
            // The root is searched at depth 0 and the last call has depth 3, so windows up to four
            // levels below the root are found.
            collect(d, children[i], pid, depth + 1, out);
        }
    }
    if (children)
        XFree(children);
}

// Builds the value byte by byte, so the host's byte order does not matter: 0, 0, 4, 0 gives 1024.
uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

} // namespace

// display_ is set on the last line only, so each early return leaves it empty, which tells the
// caller that the start failed. The destructor cleans up whatever had been started by then.
DesktopSession::DesktopSession(bool windowManager)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return;
    char dir[] = "/tmp/kivfbXXXXXX";
    if (!mkdtemp(dir))
        return;
    fbdir_ = dir;
    std::string number;
    for (int n : kivtest::privateDisplayNumbers()) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // The server writes its display number to fd 3 once it is ready, or
        // ends at once when that display is taken. It does not reset when
        // its last client goes (and refuse connections while it does).
        xvfbPid_ = spawn({"/usr/bin/Xvfb", ":" + std::to_string(n), "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                          "-screen", "0", "1024x768x24", "-fbdir", fbdir_},
                         "", fds[1]);
        // The parent's copy of the write end must go, or a server that ends at once would not show
        // up as end of file and the loop would wait out its deadline.
        close(fds[1]);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        char c;
        // Waits in steps of 200 ms so that the deadline is checked while the server is silent.
        // Digits are gathered up to the newline: '9', '7', newline gives "97".
        while (xvfbPid_ > 0 && Clock::now() < deadline) {
            pollfd p = {fds[0], POLLIN, 0};
            const int ready = poll(&p, 1, 200);
            if (ready < 0)
                break;
            if (ready == 0)
                continue;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        // No digit means that the display was taken or the server too slow; that server is ended
        // and reaped before the next number is tried.
        if (!number.empty())
            break;
        if (xvfbPid_ > 0) {
            kill(xvfbPid_, SIGTERM);
            waitpid(xvfbPid_, nullptr, 0);
        }
        xvfbPid_ = -1;
    }
    if (number.empty())
        return;
    const std::string name = ":" + number;
    Display *d = XOpenDisplay(name.c_str());
    if (!d)
        return;
    // A window listed and gone before its attributes are read must not end
    // the test process (Xlib's default handler exits).
    installQuietXErrorHandler();
    // Stored before the window manager starts, so the destructor closes the connection even if
    // that step fails.
    x_ = d;
    // A window manager makes these; without one a client that looks them up
    // at start (the GUI library does) would take no close request.
    XInternAtom(d, "WM_PROTOCOLS", False);
    XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSync(d, False);
    if (windowManager) {
        wmPid_ = spawn({"openbox"}, name);
        // A window manager following the EWMH convention sets this property on the root window, so
        // its presence shows that the manager is running. It is polled every 20 ms for up to ten
        // seconds.
        Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        const auto ready = Clock::now() + std::chrono::seconds(10);
        bool up = false;
        while (wmPid_ > 0 && !up && Clock::now() < ready) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                   &after, &data) == Success &&
                data) {
                up = count > 0;
                XFree(data);
            }
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!up)
            return;
    }
    display_ = name;
}

// The order matters: the window manager is a client of the server, and the test's own connection
// must be closed while the server still runs, since Xlib ends the process when it finds a
// connection broken.
DesktopSession::~DesktopSession()
{
    stop(wmPid_);
    if (x_)
        XCloseDisplay(dpy(x_));
    stop(xvfbPid_);
    if (!fbdir_.empty()) {
        std::error_code ec;
        // This overload reports a failure through ec, so a directory that cannot be removed does
        // not throw out of the destructor.
        std::filesystem::remove_all(fbdir_, ec);
    }
}

std::vector<ClientWindow> DesktopSession::windows(pid_t pid)
{
    std::vector<ClientWindow> out;
    if (!x_)
        return out;
    Display *d = dpy(x_);
    XSync(d, False);
    collect(d, DefaultRootWindow(d), long(pid), 0, out);
    return out;
}

// Opens the file anew on each call, so it reads the screen as it is now and not an earlier buffer.
long DesktopSession::pixel(int x, int y) const
{
    // The screen file is a window dump: a header of big-endian fields, the
    // colour entries, then 32-bit pixels, blue first.
    std::ifstream in(fbdir_ + "/Xvfb_screen0", std::ios::binary);
    unsigned char h[100];
    if (!in.read(reinterpret_cast<char *>(h), sizeof h))
        return -1;
    // The fields are 32 bits wide, so the offset is four times the field's index. headerSize can
    // exceed the 100 bytes read, because the window's name follows the fixed fields.
    const uint32_t headerSize = be32(h), width = be32(h + 16), height = be32(h + 20), bpp = be32(h + 44),
                   bytesPerLine = be32(h + 48), ncolors = be32(h + 76);
    if (bpp != 32 || x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height)
        return -1;
    unsigned char p[4];
    // Each colour entry takes 12 bytes. With a header of 160, 256 colours and 4096 bytes per line,
    // point (10, 2) lies at 160 + 3072 + 8192 + 40 = 11464.
    in.seekg(std::streamoff(headerSize + 12 * ncolors + uint64_t(y) * bytesPerLine + uint64_t(x) * 4));
    if (!in.read(reinterpret_cast<char *>(p), 4))
        return -1;
    // Bytes 0x33, 0x22, 0x11 in the file become 0x112233.
    return long(p[2]) << 16 | long(p[1]) << 8 | long(p[0]);
}

// Climbs from the focused window through its parents and succeeds on meeting the given one, so
// focus in a nested child counts too.
bool DesktopSession::focusIn(unsigned long window)
{
    if (!x_)
        return false;
    Display *d = dpy(x_);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == PointerRoot) {
        // Keys go to the top-level window under the pointer.
        ::Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) || !child)
            return false;
        // The roles are swapped here: the climb starts at the window asked about and looks for the
        // top-level under the pointer, which may be a frame around it.
        focus = window;
        window = child;
    }
    // Up from the focus window to the root.
    for (int depth = 0; depth < 16 && focus != 0 && focus != PointerRoot; ++depth) {
        if (focus == window)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &n))
            return false;
        if (children)
            XFree(children);
        // The top-level window has been checked by now, so the window asked about is not among the
        // ancestors.
        if (parent == root)
            return false;
        focus = parent;
    }
    return false;
}

bool DesktopSession::focusEmbeddedIn(unsigned long window)
{
    if (!x_)
        return false;
    Display *d = dpy(x_);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // Focus on the window itself does not count, nor does a focus that names no particular window.
    if (focus == 0 || focus == PointerRoot || focus == window)
        return false;
    // Up from the focus window: an embedded window (one carrying the
    // embedding's info) on the way to the window.
    const Atom info = XInternAtom(d, "_XEMBED_INFO", False);
    bool embedded = false;
    for (int depth = 0; depth < 16 && focus != 0; ++depth) {
        // Tested before this window's own property is read, so embedding info on the target itself
        // does not count, only info on a window below it.
        if (focus == window)
            return embedded;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        // The type stays None when the property is missing; its presence is enough and its
        // contents are not looked at.
        if (XGetWindowProperty(d, focus, info, 0, 2, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
                Success &&
            type != None)
            embedded = true;
        if (data)
            XFree(data);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &n))
            return false;
        if (children)
            XFree(children);
        if (parent == root)
            return false;
        focus = parent;
    }
    return false;
}

bool DesktopSession::askToClose(unsigned long window)
{
    return x_ && apptest::askToCloseOn(x_, window);
}

// Blocks until the program ends. Returns its exit status, or -1 when it could not be started or
// was ended by a signal.
int DesktopSession::run(const std::vector<std::string> &args)
{
    pid_t pid = spawn(args, display_);
    if (pid <= 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool DesktopSession::move(unsigned long window, int x, int y)
{
    // With --sync the tool returns once the window has moved, so a position read afterwards is the
    // new one.
    return run({"xdotool", "windowmove", "--sync", std::to_string(window), std::to_string(x), std::to_string(y)}) ==
           0;
}

bool DesktopSession::click(int x, int y)
{
    // Going to the corner first makes the pointer really travel to the point, even if it already
    // rested there. No click is sent when that first move fails.
    return run({"xdotool", "mousemove", "--sync", "0", "0"}) == 0 && moveAndClick(x, y);
}

bool DesktopSession::moveAndClick(int x, int y)
{
    // Move and click are chained in one command, so no second process start comes between them;
    // button 1 is the left one.
    return run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}) == 0;
}

std::string DesktopSession::clipboardText()
{
    int fds[2];
    // Close-on-exec keeps both ends out of the children; the copy that spawn makes on descriptor 1
    // does stay open in xclip.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    pid_t pid = spawn({"xclip", "-o", "-selection", "clipboard"}, display_, -1, fds[1]);
    // Without this the read below would not see end of file after xclip exits.
    close(fds[1]);
    std::string text;
    // An owner that never answers must not hold the test.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    char buf[4096];
    for (;;) {
        // Recomputed on each round, so the five seconds bound the whole transfer and not each
        // read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p = {fds[0], POLLIN, 0};
        if (pid <= 0 || left <= 0 || poll(&p, 1, int(left)) <= 0)
            break;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        // End of file or an error; the text gathered so far is returned either way.
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    close(fds[0]);
    if (pid > 0) {
        // xclip may still be waiting for the clipboard's owner. If it has already ended, the
        // signal does nothing, and its pid cannot have been reused before waitpid reaps it.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return text;
}

bool DesktopSession::key(const std::string &name) { return run({"xdotool", "key", name}) == 0; }

bool DesktopSession::type(const std::string &text) { return run({"xdotool", "type", "--delay", "20", text}) == 0; }

} // namespace apptest
