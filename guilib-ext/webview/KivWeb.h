// The web view a web box shows pages in, and the wrapper that reports what
// happens in it.
//
// WebBrowser is a component standing where the GUI library's own web browser
// would: the page lives in a program of ours (kivwebview, beside the
// application) that runs webkit2gtk and shows its view in a GtkPlug, which
// the component embeds by XEmbed. The two talk over a socket pair watched by
// the message loop, so everything here runs on the message thread and no
// call ever waits for the page. The program is started with the first load;
// when it dies, the wrapper reports an error and the next load starts
// another. Hidden, the page stays loaded. The page has the keyboard once
// clicked, or once the view is given the keyboard focus (then as soon as the
// page is there); the keys it leaves that are the application's key commands
// come back and go to the window as though typed there.
//
// KivWeb is the wrapper over one WebBrowser: it keeps the load's title flag
// and resource counters, decodes "kiv:" and "kivmessage:" links (which never
// load), keeps the find counter of its own view and the edit state last
// reported, and calls its owner back through plain functions, each with the
// owner's context first. No callback is made once it is being freed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::web {

class WebProcess;
struct KivWeb;
struct Message;

class WebBrowser : public juce::Component {
public:
    // program: the web-view program to start; empty, kivwebview beside the
    // running executable.
    explicit WebBrowser(std::string program = {});
    ~WebBrowser() override;

    WebBrowser(const WebBrowser &) = delete;
    WebBrowser &operator=(const WebBrowser &) = delete;

    // Shows the address (the empty text shows a blank page). Starts the
    // program when none runs; false when it cannot be started (no display,
    // no program), with the reason reported as an error.
    bool goToURL(const std::string &address);
    void refresh();

    // The running program's process id, 0 when none runs (tests use it).
    pid_t processId() const;

    void resized() override;
    void visibilityChanged() override;
    void focusGained(FocusChangeType cause) override;

private:
    friend class WebProcess;
    friend struct KivWeb;
    friend KivWeb *NewKivWebInstance(WebBrowser &, void *);
    friend void FreeKivWebInstance(KivWeb *);
    // Sends a command to the running program (none: nothing happens).
    void sendCommand(const Message &m);
    // Ends the process (it died, broke the protocol or hangs): the wrapper
    // reports why; the next load starts another.
    void processEnded(const std::string &why);
    // A key the page did not take.
    void keyLeftByPage(const Message &m);
    std::string program;
    std::unique_ptr<WebProcess> process;
    KivWeb *wrapper = nullptr;
};

// Callbacks, context first. Texts are UTF-8 and valid only during the call.
using TitleCallback = void (*)(void *context, const char *title);
using ResourceCallback = void (*)(void *context, long requested, long finished, long failed);
using HistoryCallback = void (*)(void *context, const char *address);
using ErrorCallback = void (*)(void *context, const char *text);
// flag 0 for "kiv:", 1 for "kivmessage:"; text: what follows the scheme,
// percent-decoded except "%2F", which stays; page: the address of the page
// shown when the link was followed (empty when none), for the owner to
// decide whether it trusts the link.
using KivUrlCallback = void (*)(void *context, int flag, const char *text, const char *page);

// Makes the wrapper over the view (one per view); null when the view has one.
KivWeb *NewKivWebInstance(WebBrowser &view, void *context);
// Stops every callback, detaches from the view and frees the wrapper.
void FreeKivWebInstance(KivWeb *web);

void SetTitleCallback(KivWeb *web, TitleCallback f);
void SetResourceCallback(KivWeb *web, ResourceCallback f);
void SetHistoryCallback(KivWeb *web, HistoryCallback f);
void SetErrorCallback(KivWeb *web, ErrorCallback f);
void SetKivUrlCallback(KivWeb *web, KivUrlCallback f);
// Which keys are the application's key commands; only those come back
// from a page (none while no test is set). Views made earlier use it too.
using KeyCommandTest = bool (*)(const juce::KeyPress &key);
void SetKeyCommandTest(KeyCommandTest test);

// The documentation folders: pages inside them may read other local files
// (stylesheets); pages elsewhere may not. Views started later get them.
void SetDocumentFolders(const std::vector<std::string> &folders);

// Find steps with this view's own counter: forward selects the counter's
// match from the top (wrapping), then counts on; backward steps back one
// (from the first, it walks to the last match). reset: the text differs
// from the one searched last.
void SearchForward(KivWeb *web, const char *text, bool reset);
void SearchBackward(KivWeb *web, const char *text, bool reset);
// The view's find counter (tests; 1 after a reset, before any step).
long SearchCounter(const KivWeb *web);

// Edit commands on the page; none of them waits for the page.
void CopySelected(KivWeb *web);
void CutSelected(KivWeb *web);
void PasteSelected(KivWeb *web);
void SelectAll(KivWeb *web);
// What the page last reported (it reports on every selection change and
// load); false until it has.
bool CanCopy(const KivWeb *web);
bool CanCut(const KivWeb *web);
bool CanPaste(const KivWeb *web);
bool CanSelectAll(const KivWeb *web);

} // namespace kiv::web
