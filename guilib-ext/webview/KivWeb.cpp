// X11's headers before the GUI library's (it undefines their clashing names).
#include "guilib-ext/X11Errors.h"
#include "guilib-ext/X11EventHook.h"

#include "guilib-ext/webview/KivWeb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <vector>

#include <juce_gui_extra/juce_gui_extra.h>

#include "guilib-ext/webview/WebFrames.h"
#include "kiv/kivapplication.h"

extern char **environ;

namespace kiv::web {

// The wrapper's state: the load's title flag and resource counters, the
// view's find counter and edit state, the owner's callbacks.
struct KivWeb {
    WebBrowser *view = nullptr;
    void *context = nullptr;
    TitleCallback title = nullptr;
    ResourceCallback resource = nullptr;
    HistoryCallback history = nullptr;
    ErrorCallback error = nullptr;
    KivUrlCallback link = nullptr;
    long requested = 0, finished = 0, failed = 0;
    bool gotTitle = false;
    int64_t editBits = 0;
    FindCounter find;

    void reportTitle(const std::string &t)
    {
        if (title)
            title(context, t.c_str());
    }
    void reportHistory(const std::string &address)
    {
        if (history && !address.empty())
            history(context, address.c_str());
    }
    void reportResources()
    {
        if (resource)
            resource(context, requested, finished, failed);
    }
    void reportError(const std::string &text)
    {
        if (error)
            error(context, text.c_str());
    }
    void received(const Message &m);
    void send(const Message &m)
    {
        if (view)
            view->sendCommand(m);
    }
};

void KivWeb::received(const Message &m)
{
    switch (m.kind) {
    case Kind::LoadStarted:
        gotTitle = false;
        requested = finished = failed = 0;
        break;
    case Kind::Title:
        reportTitle(m.texts[0]);
        reportHistory(m.texts[1]);
        gotTitle = true;
        break;
    case Kind::LoadFinished:
        if (!gotTitle) {
            reportTitle(m.texts[0].empty() ? "Untitled" : m.texts[0]);
            reportHistory(m.texts[0]);
        }
        break;
    case Kind::LocationChanged: {
        const std::string &t = m.texts[1].empty() ? m.texts[0] : m.texts[1];
        reportTitle(t.empty() ? "Untitled" : t);
        reportHistory(m.texts[0]);
        break;
    }
    case Kind::LoadFailed:
        reportError(m.texts[0]);
        break;
    case Kind::ResourceStarted:
        ++requested;
        reportResources();
        break;
    case Kind::ResourceFinished:
        ++finished;
        reportResources();
        break;
    case Kind::ResourceFailed:
        ++failed;
        reportResources();
        break;
    case Kind::Link: {
        std::string text;
        if (link && decodeSpecialLink(m.texts[0], text) && specialLinkKind(m.texts[0]) == m.numbers[0])
            link(context, int(m.numbers[0]), text.c_str(), m.texts[1].c_str());
        break;
    }
    case Kind::EditState:
        editBits = m.numbers[0];
        break;
    case Kind::FindWalked:
        find.walked(long(m.numbers[0]));
        break;
    default:
        break;
    }
}

namespace {

// X's shape extension, opened on first use as the GUI library opens X.
using ShapeRects = void (*)(::Display *, ::Window, int kind, int x, int y, XRectangle *, int n, int op, int ordering);
ShapeRects shapeRectangles()
{
    static const ShapeRects f = [] {
        void *lib = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<ShapeRects>(dlsym(lib, "XShapeCombineRectangles")) : nullptr;
    }();
    return f;
}

// Cuts the embedded page's window to the part of it its parents leave
// visible: an X window draws over whatever lies beside it in its peer (a
// viewport's scroll bars, a toolbar) otherwise.
class ClipToParents : private juce::ComponentMovementWatcher {
public:
    explicit ClipToParents(juce::XEmbedComponent &e) : juce::ComponentMovementWatcher(&e), embed(e) { update(); }

    void update()
    {
        auto *peer = embed.getPeer();
        ::Display *d = kiv::ui::x11::display();
        const ShapeRects shape = shapeRectangles();
        const auto host = ::Window(embed.getHostWindowID());
        if (!peer || !d || !shape || !host)
            return;
        // The owner's area left by every parent, in the owner's own units.
        juce::Rectangle<int> visible = embed.getLocalBounds();
        const juce::Component *c = &embed;
        juce::Point<int> at;
        for (; c->getParentComponent(); c = c->getParentComponent()) {
            at += c->getPosition();
            visible = visible.getIntersection(c->getParentComponent()->getLocalBounds() - at);
        }
        const double scale = peer->getPlatformScaleFactor() * peer->getComponent().getDesktopScaleFactor();
        const auto r = (visible.toDouble() * scale).toNearestInt();
        XRectangle rect{short(r.getX()), short(r.getY()), (unsigned short)r.getWidth(), (unsigned short)r.getHeight()};
        juce::XWindowSystemUtilities::ScopedXLock lock;
        kiv::ui::x11::ErrorTrap trap(d);
        shape(d, host, 0 /* bounding */, 0, 0, &rect, r.isEmpty() ? 0 : 1, 0 /* set */, 0 /* unsorted */);
    }

private:
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override
    {
        juce::ComponentMovementWatcher::componentMovedOrResized(c, moved, resized);
        update(); // a parent's resize changes the visible part without moving the page
    }
    void componentMovedOrResized(bool, bool) override { update(); }
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    juce::XEmbedComponent &embed;
};

} // namespace

class WebProcess;

namespace {

// Pages given the keyboard before their window was on the screen: the X
// server refuses the focus to a window that is not, so it is set again
// when the window maps.
std::vector<WebProcess *> &awaitingMap()
{
    static std::vector<WebProcess *> pages;
    return pages;
}

void pageWindowMapped(_XEvent &event);

} // namespace

// One running kivwebview: its socket, its process (group) and the embedded
// plug.
class WebProcess {
public:
    explicit WebProcess(WebBrowser &o) : owner(o) {}
    ~WebProcess() { stop(); }

    // Starts the program; the reason in error when it cannot.
    bool start(const std::string &program, std::string &error);
    bool send(const Message &m);
    pid_t pid() const { return child; }
    // Hands the view's keyboard focus on to the page, once it is there.
    void giveKeyboardToPage()
    {
        if (!embed || embed->getParentComponent() != &owner || !embed->isShowing())
            return;
        embed->grabKeyboardFocus();
        if (!embed->hasKeyboardFocus(false))
            return;
        // The GUI library hands the focus to the page's window as it takes
        // it, which the server refuses while the window is not on the screen.
        if (pageWindowViewable()) {
            focusPageWindow();
            return;
        }
        auto &pages = awaitingMap();
        if (std::find(pages.begin(), pages.end(), this) == pages.end())
            pages.push_back(this);
        kiv::ui::addXEventFilter(pageWindowMapped, kiv::ui::XEventFilterKind::notes);
    }
    // The page's window is on the screen: the keyboard goes there when the
    // page still has it in the window that has it.
    void focusPageWindow()
    {
        stopAwaitingMap();
        auto *peer = owner.getPeer();
        ::Display *d = kiv::ui::x11::display();
        if (!embed || !embed->hasKeyboardFocus(false) || !peer || !peer->isFocused() || !d)
            return;
        juce::XWindowSystemUtilities::ScopedXLock lock;
        kiv::ui::x11::ErrorTrap trap(d);
        juce::X11Symbols::getInstance()->xSetInputFocus(d, pageWindow, RevertToParent, CurrentTime);
    }
    ::Window plug() const { return pageWindow; }
    // The embedded view goes and comes with the owner's visibility: out of
    // the owner, it has no peer, and the GUI library unmaps its window (it
    // maps it whatever the component's visibility otherwise).
    void followVisibility()
    {
        if (!embed)
            return;
        if (owner.isVisible() && !embed->getParentComponent()) {
            owner.addAndMakeVisible(embed.get());
            embed->setBounds(owner.getLocalBounds());
            if (!clip)
                clip = std::make_unique<ClipToParents>(*embed);
            clip->update();
            // The keyboard given to the view before its page came.
            if (owner.hasKeyboardFocus(false))
                giveKeyboardToPage();
        } else if (!owner.isVisible() && embed->getParentComponent()) {
            owner.removeChildComponent(embed.get());
        }
    }

private:
    void readable();
    void stop();
    bool pageWindowViewable() const
    {
        ::Display *d = kiv::ui::x11::display();
        if (!d || !pageWindow)
            return false;
        juce::XWindowSystemUtilities::ScopedXLock lock;
        kiv::ui::x11::ErrorTrap trap(d);
        XWindowAttributes a{};
        return juce::X11Symbols::getInstance()->xGetWindowAttributes(d, pageWindow, &a) && trap.finish() &&
               a.map_state == IsViewable;
    }
    void stopAwaitingMap()
    {
        auto &pages = awaitingMap();
        pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
        if (pages.empty())
            kiv::ui::removeXEventFilter(pageWindowMapped);
    }

    WebBrowser &owner;
    int fd = -1;
    pid_t child = 0;
    FrameReader reader{Direction::FromProgram};
    std::unique_ptr<juce::XEmbedComponent> embed;
    ::Window pageWindow = 0; // the plug's
    std::unique_ptr<ClipToParents> clip;
    // Lets the callback see that the process was stopped meanwhile (a
    // callback of the owner may free the view).
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

namespace {
std::vector<std::string> &documentFolders()
{
    static std::vector<std::string> folders;
    return folders;
}
} // namespace

void SetDocumentFolders(const std::vector<std::string> &folders) { documentFolders() = folders; }

namespace {
KeyCommandTest s_keyCommandTest = nullptr;

// The key a Key message stands for, as the GUI library makes it for a key
// typed into a window of its own; false for anything that cannot be a key
// command.
bool keyPressFor(const Message &m, juce::KeyPress &out)
{
    if (!isKeyCommand(m))
        return false;
    int mods = 0;
    if (m.numbers[2] & KeyShift)
        mods |= juce::ModifierKeys::shiftModifier;
    if (m.numbers[2] & KeyAlt)
        mods |= juce::ModifierKeys::altModifier;
    if (m.numbers[2] & KeyCtrl)
        mods |= juce::ModifierKeys::ctrlModifier;
    int code = int(m.numbers[1]);
    if (m.numbers[0] == KeyFunction)
        code = juce::KeyPress::F1Key + code - 1;
    else if (code == 8)
        code = juce::KeyPress::backspaceKey;
    out = juce::KeyPress(code, juce::ModifierKeys(mods), 0);
    return true;
}
} // namespace

void SetKeyCommandTest(KeyCommandTest test) { s_keyCommandTest = test; }

bool WebProcess::start(const std::string &program, std::string &error)
{
    const char *name = std::getenv("DISPLAY");
    if (kivapp_headless() || !name || !*name || !juce::XWindowSystem::getInstance()->getDisplay()) {
        error = "web views need a display";
        return false;
    }
    if (access(program.c_str(), X_OK) != 0) {
        error = "the web view program " + program + " cannot be run";
        return false;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = std::string("no socket for the web view: ") + strerror(errno);
        return false;
    }
    // The program's end goes to descriptor 3; from a number above it, so
    // the copy is a real one and drops close-on-exec.
    const int theirs = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    if (theirs < 0) {
        close(sv[0]);
        error = std::string("no socket for the web view: ") + strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, 3);
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A group of its own: webkit's processes join it, and all go together.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &f : documentFolders())
        argv.push_back(const_cast<char *>(f.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(theirs);
    if (rc != 0) {
        child = 0;
        close(sv[0]);
        error = std::string("the web view program could not be started: ") + strerror(rc);
        return false;
    }
    fd = sv[0];
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::weak_ptr<int> token = alive;
    juce::LinuxEventLoop::registerFdCallback(fd, [this, token](int) {
        if (!token.expired())
            readable();
    });
    return true;
}

bool WebProcess::send(const Message &m)
{
    if (fd < 0)
        return false;
    const std::string frame = encodeFrame(Direction::ToProgram, m);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A program that takes nothing for a second is taken as hung.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void WebProcess::readable()
{
    char buffer[16384];
    bool ended = false;
    // A bounded share a turn: a page flooding its program with titles must
    // not keep the message loop here (what is left comes on the next turn).
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reader.feed(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }
    std::weak_ptr<int> token = alive;
    Message m;
    while (reader.next(m)) {
        if (m.kind == Kind::Plug) {
            if (!embed) {
                pageWindow = ::Window(m.numbers[0]);
                embed = std::make_unique<juce::XEmbedComponent>((unsigned long)m.numbers[0], true, false);
                followVisibility();
            }
            continue;
        }
        if (m.kind == Kind::Key) {
            owner.keyLeftByPage(m);
            continue;
        }
        if (owner.wrapper)
            owner.wrapper->received(m);
        if (token.expired())
            return; // the view went with the callback
    }
    if (ended || reader.failed())
        owner.processEnded(reader.failed() ? "the web view program broke its protocol" : "the web view program ended");
}

namespace {

void pageWindowMapped(_XEvent &event)
{
    if (event.type != MapNotify)
        return;
    const ::Window mapped = event.xmap.window;
    // Later: the GUI library has yet to see the event, and the page may go.
    for (WebProcess *p : awaitingMap())
        if (p->plug() == mapped)
            juce::MessageManager::callAsync([mapped] {
                for (WebProcess *q : awaitingMap())
                    if (q->plug() == mapped) {
                        q->focusPageWindow();
                        return;
                    }
            });
}

} // namespace

void WebProcess::stop()
{
    stopAwaitingMap();
    if (fd >= 0) {
        juce::LinuxEventLoop::unregisterFdCallback(fd);
        close(fd);
        fd = -1;
    }
    alive.reset();
    clip.reset();
    embed.reset();
    if (child > 0) {
        kill(-child, SIGKILL);
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        child = 0;
    }
}

WebBrowser::WebBrowser(std::string program_) : program(std::move(program_))
{
    // Given the keyboard (a window's default focus), the view passes it on
    // to its page.
    setWantsKeyboardFocus(true);
    if (program.empty())
        program = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                      .getSiblingFile("kivwebview")
                      .getFullPathName()
                      .toStdString();
}

WebBrowser::~WebBrowser()
{
    if (wrapper)
        wrapper->view = nullptr;
    process.reset();
}

void WebBrowser::processEnded(const std::string &why)
{
    process.reset();
    if (wrapper)
        wrapper->reportError(why);
}

void WebBrowser::keyLeftByPage(const Message &m)
{
    // Only a key command, and only while the page has the keyboard of the
    // active window: a page cannot act while the user types elsewhere.
    juce::KeyPress key;
    if (!keyPressFor(m, key) || !s_keyCommandTest || !s_keyCommandTest(key))
        return;
    const auto typedInPage = [](WebBrowser &view) {
        auto *peer = view.getPeer();
        return peer && peer->isFocused() && view.hasKeyboardFocus(true);
    };
    if (!typedInPage(*this))
        return;
    // On its own turn of the loop: the command may close the window, and
    // this view and its process with it.
    juce::MessageManager::callAsync([view = juce::Component::SafePointer<WebBrowser>(this), key, typedInPage] {
        if (view && typedInPage(*view))
            view->getPeer()->handleKeyPress(key);
    });
}

bool WebBrowser::goToURL(const std::string &address)
{
    if (!process) {
        auto p = std::make_unique<WebProcess>(*this);
        std::string error;
        if (!p->start(program, error)) {
            if (wrapper)
                wrapper->reportError(error);
            return false;
        }
        process = std::move(p);
    }
    if (!process->send(Message{Kind::Load, {}, {address}})) {
        processEnded("the web view program does not answer");
        return false;
    }
    return true;
}

void WebBrowser::refresh()
{
    if (process && !process->send(Message{Kind::Reload, {}, {}}))
        processEnded("the web view program does not answer");
}

pid_t WebBrowser::processId() const { return process ? process->pid() : 0; }

void WebBrowser::visibilityChanged()
{
    if (process)
        process->followVisibility();
}

void WebBrowser::focusGained(FocusChangeType cause)
{
    // Not when the page itself stepped out backwards with Shift+Tab: the
    // keyboard would come straight back to it.
    if (process && cause != focusChangedByTabKey)
        process->giveKeyboardToPage();
}

void WebBrowser::resized()
{
    for (auto *c : getChildren())
        c->setBounds(getLocalBounds());
}

void WebBrowser::sendCommand(const Message &m)
{
    if (process && !process->send(m))
        processEnded("the web view program does not answer");
}

KivWeb *NewKivWebInstance(WebBrowser &view, void *context)
{
    if (view.wrapper)
        return nullptr;
    auto *web = new KivWeb;
    web->view = &view;
    web->context = context;
    view.wrapper = web;
    return web;
}

void FreeKivWebInstance(KivWeb *web)
{
    if (!web)
        return;
    if (web->view)
        web->view->wrapper = nullptr;
    delete web;
}

void SetTitleCallback(KivWeb *web, TitleCallback f) { web->title = f; }
void SetResourceCallback(KivWeb *web, ResourceCallback f) { web->resource = f; }
void SetHistoryCallback(KivWeb *web, HistoryCallback f) { web->history = f; }
void SetErrorCallback(KivWeb *web, ErrorCallback f) { web->error = f; }
void SetKivUrlCallback(KivWeb *web, KivUrlCallback f) { web->link = f; }

namespace {

void runFind(KivWeb *web, const char *text, const FindPlan &plan)
{
    if (!web->view || plan.action == FindPlan::Nothing)
        return;
    const int64_t step = plan.action == FindPlan::WalkToLast ? FindWalkToLast : FindNth;
    web->send(Message{Kind::Find, {step, plan.n}, {text ? text : ""}});
}

void edit(KivWeb *web, EditCommand c)
{
    if (web->view)
        web->send(Message{Kind::Edit, {c}, {}});
}

} // namespace

void SearchForward(KivWeb *web, const char *text, bool reset) { runFind(web, text, web->find.forward(reset)); }
void SearchBackward(KivWeb *web, const char *text, bool reset) { runFind(web, text, web->find.backward(reset)); }
long SearchCounter(const KivWeb *web) { return web->find.value(); }

void CopySelected(KivWeb *web) { edit(web, EditCopy); }
void CutSelected(KivWeb *web) { edit(web, EditCut); }
void PasteSelected(KivWeb *web) { edit(web, EditPaste); }
void SelectAll(KivWeb *web) { edit(web, EditSelectAll); }
bool CanCopy(const KivWeb *web) { return (web->editBits & CanCopyBit) != 0; }
bool CanCut(const KivWeb *web) { return (web->editBits & CanCutBit) != 0; }
bool CanPaste(const KivWeb *web) { return (web->editBits & CanPasteBit) != 0; }
bool CanSelectAll(const KivWeb *) { return true; }

} // namespace kiv::web
