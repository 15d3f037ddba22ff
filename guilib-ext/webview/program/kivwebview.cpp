// kivwebview: one web view for the application, in a process of its own.
//
// Started with its end of a socket pair as descriptor 3. It shows a
// webkit2gtk view in a GtkPlug, tells the application the plug's window,
// then carries out what the application asks (load, reload, find, edit
// commands) and reports what the page does, and the keys it leaves that can
// be the application's key commands. It ends when the socket closes.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guilib-ext/webview/WebFrames.h"

using namespace kiv::web;

namespace {

constexpr int kSocket = 3;

// Defines the page's script object, with nothing but "exec", and tells
// the program about selection changes (the edit commands' state).
const char kUserScript[] = R"JS((function () {
  var post = function (name, value) {
    try { window.webkit.messageHandlers[name].postMessage(value); } catch (e) {}
  };
  var script = Object.freeze({
    exec: function (text) { post('kivscript', String(text)); return 'A String\n'; }
  });
  Object.defineProperty(window, 'KivScript', { value: script, writable: false, configurable: false });
  document.addEventListener('selectionchange', function () { post('kivedit', ''); });
})();)JS";

struct Program {
    FrameReader reader{Direction::ToProgram};
    WebKitWebView *view = nullptr;
    WebKitFindController *find = nullptr;
    bool loading = false;
    // Inside a load call of ours: the address it sets is the load's, not a
    // move within the page.
    bool asking = false;
    // The page shown is the blank one shown for no address.
    bool blank = false;

    // The find step running, and the one asked for meanwhile.
    struct FindJob {
        bool walk = false;
        long remaining = 0; // matches still to step over (Nth)
        long found = 0;     // matches counted (walk)
        std::string text;
    };
    bool finding = false;
    FindJob job;
    bool queued = false;
    FindJob next;

    // The three editing queries in flight.
    int editPending = 0;
    int64_t editBits = 0;
    bool editSelected = false;
    bool editAgain = false;

    // The documentation folders (real paths, from the command line): only
    // pages inside them may read other local files (their stylesheets).
    std::vector<std::string> docFolders;
};

Program program;

void send(const Message &m)
{
    const std::string frame = encodeFrame(Direction::FromProgram, m);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(kSocket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0); // the application is gone
        done += size_t(n);
    }
}

void send(Kind k, std::vector<int64_t> numbers = {}, std::vector<std::string> texts = {})
{
    send(Message{k, std::move(numbers), std::move(texts)});
}

std::string orEmpty(const char *s) { return s ? s : ""; }

void queryEditState();

bool insideDocFolders(const char *uri)
{
    if (!uri || !g_str_has_prefix(uri, "file:"))
        return false;
    // The fragment or query names a place in the page, not another file
    // (and a file address holding "#" is no file name at all to GLib).
    const std::string file(uri, std::strcspn(uri, "#?"));
    gchar *path = g_filename_from_uri(file.c_str(), nullptr, nullptr);
    if (!path)
        return false;
    char *real = realpath(path, nullptr);
    g_free(path);
    if (!real)
        return false;
    const std::string page = real;
    free(real);
    for (const std::string &f : program.docFolders)
        if (page.size() > f.size() && page.compare(0, f.size(), f) == 0 && page[f.size()] == '/')
            return true;
    return false;
}

// Set before each page the view goes to, so a page elsewhere never keeps
// the access a documentation page had.
void gateFileAccess(const char *uri)
{
    webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(program.view),
                                                         insideDocFolders(uri));
}

void load(const char *address, WebKitURIRequest *request)
{
    gateFileAccess(request ? webkit_uri_request_get_uri(request) : address);
    if (request)
        program.blank = false;
    program.asking = true;
    if (request)
        webkit_web_view_load_request(program.view, request);
    else
        webkit_web_view_load_uri(program.view, address);
    program.asking = false;
}

// --- edit state -----------------------------------------------------------

void editDone()
{
    if (--program.editPending > 0)
        return;
    // Copy and cut need a selection that holds something, whatever webkit
    // answers for an empty one.
    if (!program.editSelected)
        program.editBits &= ~int64_t(CanCopyBit | CanCutBit);
    send(Kind::EditState, {program.editBits});
    if (program.editAgain) {
        program.editAgain = false;
        queryEditState();
    }
}

void editQueried(GObject *source, GAsyncResult *result, gpointer bit)
{
    if (webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
        program.editBits |= GPOINTER_TO_INT(bit);
    editDone();
}

void selectionQueried(GObject *source, GAsyncResult *result, gpointer)
{
    if (JSCValue *v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        program.editSelected = jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        g_object_unref(v);
    }
    editDone();
}

void queryEditState()
{
    if (program.editPending > 0) {
        program.editAgain = true;
        return;
    }
    program.editBits = 0;
    program.editSelected = false;
    program.editPending = 4;
    const std::pair<const char *, int> queries[] = {
        {WEBKIT_EDITING_COMMAND_COPY, int(CanCopyBit)},
        {WEBKIT_EDITING_COMMAND_CUT, int(CanCutBit)},
        {WEBKIT_EDITING_COMMAND_PASTE, int(CanPasteBit)},
    };
    for (const auto &q : queries)
        webkit_web_view_can_execute_editing_command(program.view, q.first, nullptr, editQueried,
                                                    GINT_TO_POINTER(q.second));
    // Asked in a world of our own, out of the page scripts' reach.
    static const char selected[] = "String(window.getSelection()).length > 0";
    webkit_web_view_evaluate_javascript(program.view, selected, -1, "kivedit", nullptr, nullptr, selectionQueried,
                                        nullptr);
}

// --- find -----------------------------------------------------------------

void startFind();

void findFinished()
{
    if (program.job.walk) {
        send(Kind::FindWalked, {program.job.found});
        // The failed search cleared the selection: select the last match.
        if (program.job.found > 0) {
            program.job.walk = false;
            program.job.remaining = program.job.found;
            startFind();
            return;
        }
    }
    program.finding = false;
    if (program.queued) {
        program.queued = false;
        program.job = program.next;
        startFind();
    }
}

void foundText(WebKitFindController *, guint, gpointer)
{
    if (!program.finding)
        return;
    if (program.job.walk) {
        ++program.job.found;
        webkit_find_controller_search_next(program.find);
        return;
    }
    if (--program.job.remaining > 0)
        webkit_find_controller_search_next(program.find);
    else
        findFinished();
}

void failedToFind(WebKitFindController *, gpointer)
{
    if (program.finding)
        findFinished();
}

// The selection cleared, the first search starts from the top.
void selectionCleared(GObject *source, GAsyncResult *result, gpointer)
{
    if (auto *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
        g_object_unref(value);
    guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    if (!program.job.walk)
        options |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    webkit_find_controller_search(program.find, program.job.text.c_str(), options, G_MAXUINT);
}

void startFind()
{
    program.finding = true;
    static const char clear[] = "window.getSelection().removeAllRanges();";
    // In a world of its own, out of the page scripts' reach.
    webkit_web_view_evaluate_javascript(program.view, clear, -1, "kivfind", nullptr, nullptr, selectionCleared, nullptr);
}

void askFind(bool walk, long n, std::string text)
{
    Program::FindJob j;
    j.walk = walk;
    j.remaining = n;
    j.text = std::move(text);
    if (j.text.empty() || (!walk && n <= 0))
        return;
    if (program.finding) {
        program.next = std::move(j);
        program.queued = true;
        return;
    }
    program.job = std::move(j);
    startFind();
}

// --- commands from the application --------------------------------------

void handle(const Message &m)
{
    switch (m.kind) {
    case Kind::Load:
        // No address: a blank page, which has no address or title to report.
        program.blank = m.texts[0].empty();
        load(program.blank ? "about:blank" : m.texts[0].c_str(), nullptr);
        break;
    case Kind::Reload:
        program.asking = true;
        webkit_web_view_reload(program.view);
        program.asking = false;
        break;
    case Kind::Find:
        askFind(m.numbers[0] == FindWalkToLast, long(m.numbers[1]), m.texts[0]);
        break;
    case Kind::Edit: {
        static const char *const commands[] = {WEBKIT_EDITING_COMMAND_COPY, WEBKIT_EDITING_COMMAND_CUT,
                                               WEBKIT_EDITING_COMMAND_PASTE, WEBKIT_EDITING_COMMAND_SELECT_ALL};
        if (m.numbers[0] >= 0 && m.numbers[0] < 4) {
            webkit_web_view_execute_editing_command(program.view, commands[m.numbers[0]]);
            queryEditState();
        }
        break;
    }
    default:
        break;
    }
}

gboolean socketReady(gint fd, GIOCondition, gpointer)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
        program.reader.feed(buffer, size_t(n));
    }
    Message m;
    while (program.reader.next(m))
        handle(m);
    if (program.reader.failed()) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// --- what the page does ---------------------------------------------------

void titleChanged(WebKitWebView *view, GParamSpec *, gpointer)
{
    const std::string title = orEmpty(webkit_web_view_get_title(view));
    if (!title.empty())
        send(Kind::Title, {}, {title, orEmpty(webkit_web_view_get_uri(view))});
}

void uriChanged(WebKitWebView *view, GParamSpec *, gpointer)
{
    // Outside a load, the address changes only by a move within the page.
    if (!program.asking && !program.loading && !webkit_web_view_is_loading(view))
        send(Kind::LocationChanged, {}, {orEmpty(webkit_web_view_get_uri(view)), orEmpty(webkit_web_view_get_title(view))});
}

void loadChanged(WebKitWebView *view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_STARTED) {
        program.loading = true;
        send(Kind::LoadStarted);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // A failed load ends here too, after "load-failed".
        if (program.loading && !program.blank)
            send(Kind::LoadFinished, {}, {orEmpty(webkit_web_view_get_uri(view))});
        program.loading = false;
        queryEditState();
    }
}

gboolean loadFailed(WebKitWebView *view, WebKitLoadEvent, gchar *, GError *error, gpointer)
{
    const LoadFailure f = error ? classifyLoadFailure(g_quark_to_string(error->domain), error->code) : LoadFailure::Error;
    if (f == LoadFailure::Ignore)
        return TRUE; // a cancelled load: the one that replaced it goes on
    if (f == LoadFailure::Finished)
        send(Kind::LoadFinished, {}, {orEmpty(webkit_web_view_get_uri(view))});
    else
        send(Kind::LoadFailed, {}, {error && error->message ? error->message : "the page could not be loaded"});
    program.loading = false;
    return TRUE; // no error page of webkit's own
}

void resourceFailed(WebKitWebResource *resource, GError *, gpointer)
{
    g_object_set_data(G_OBJECT(resource), "kiv-failed", GINT_TO_POINTER(1));
    send(Kind::ResourceFailed);
}

void resourceFinished(WebKitWebResource *resource, gpointer)
{
    // "finished" follows "failed" too: a failed resource counts once.
    if (!g_object_get_data(G_OBJECT(resource), "kiv-failed"))
        send(Kind::ResourceFinished);
}

void resourceStarted(WebKitWebView *, WebKitWebResource *resource, WebKitURIRequest *, gpointer)
{
    send(Kind::ResourceStarted);
    g_signal_connect(resource, "failed", G_CALLBACK(resourceFailed), nullptr);
    g_signal_connect(resource, "finished", G_CALLBACK(resourceFinished), nullptr);
}

// "kiv:" and "kivmessage:" never load: the application gets them instead.
bool takeSpecialLink(WebKitWebView *view, WebKitURIRequest *request)
{
    const std::string address = orEmpty(webkit_uri_request_get_uri(request));
    const int kind = specialLinkKind(address);
    if (kind < 0)
        return false;
    send(Kind::Link, {kind}, {address, orEmpty(webkit_web_view_get_uri(view))});
    return true;
}

gboolean decidePolicy(WebKitWebView *view, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What the view cannot show is not loaded (nor saved to disk).
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto *action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    if (takeSpecialLink(view, request)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // New windows open in this view.
        webkit_policy_decision_ignore(decision);
        load(nullptr, request);
        return TRUE;
    }
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        gateFileAccess(webkit_uri_request_get_uri(request));
    webkit_policy_decision_use(decision);
    return TRUE;
}

// window.open() and the like: loaded here, no second view.
GtkWidget *createView(WebKitWebView *view, WebKitNavigationAction *action, gpointer)
{
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    if (!takeSpecialLink(view, request))
        load(nullptr, request);
    return nullptr;
}

// The items that would open other windows, save to disk, or step a
// history the application keeps itself.
bool removedFromMenu(WebKitContextMenuAction a)
{
    switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return true;
    default:
        return false;
    }
}

gboolean contextMenu(WebKitWebView *, WebKitContextMenu *menu, GdkEvent *, WebKitHitTestResult *, gpointer)
{
    GList *items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList *i = items; i; i = i->next) {
        auto *item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        if (removedFromMenu(webkit_context_menu_item_get_stock_action(item)))
            webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0; // TRUE: no menu at all
}

// The page's own process died: the page is gone, as after a failed load.
void webProcessEnded(WebKitWebView *, WebKitWebProcessTerminationReason, gpointer)
{
    program.loading = false;
    send(Kind::LoadFailed, {}, {"the page's web process ended"});
}

// Undo and redo are left to the view's owner, as a browser's own keys: the
// page's edits are undone when it has some, and the key goes on to the
// application otherwise.
struct UndoKey {
    const char *command;
    Message key;
};

void undoQueried(GObject *source, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<UndoKey> undo(static_cast<UndoKey *>(data));
    if (webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        webkit_web_view_execute_editing_command(program.view, undo->command);
        queryEditState();
    } else {
        send(undo->key);
    }
}

// A key the page did not take (webkit hands such keys on to the plug once
// the page has declined them): the application gets the ones that can be
// its key commands, so that its menus' keys work while the page has the
// keyboard. The page's own keys (editing in a field, a page's shortcuts)
// are taken before they get here; undo and redo are the page's when it can.
gboolean keyNotTaken(GtkWidget *, GdkEventKey *event, gpointer)
{
    int64_t mods = 0;
    if (event->state & GDK_SHIFT_MASK)
        mods |= KeyShift;
    if (event->state & GDK_MOD1_MASK)
        mods |= KeyAlt;
    if (event->state & GDK_CONTROL_MASK)
        mods |= KeyCtrl;
    Message m{Kind::Key, {}, {}};
    const guint kv = event->keyval;
    if (kv >= GDK_KEY_F1 && kv <= GDK_KEY_F35)
        m.numbers = {KeyFunction, int64_t(kv - GDK_KEY_F1 + 1), mods};
    else if (kv == GDK_KEY_BackSpace)
        m.numbers = {KeyCharacter, 8, mods};
    else
        m.numbers = {KeyCharacter, int64_t(gdk_keyval_to_unicode(gdk_keyval_to_lower(kv))), mods};
    if (!isKeyCommand(m))
        return FALSE;
    if (m.numbers[0] == KeyCharacter && m.numbers[1] == 'z' && (mods == KeyCtrl || mods == (KeyCtrl | KeyShift))) {
        auto *undo = new UndoKey{mods == KeyCtrl ? WEBKIT_EDITING_COMMAND_UNDO : WEBKIT_EDITING_COMMAND_REDO, m};
        webkit_web_view_can_execute_editing_command(program.view, undo->command, nullptr, undoQueried, undo);
        return TRUE;
    }
    send(m);
    return FALSE;
}

void scriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *, gpointer) {}

void editMessage(WebKitUserContentManager *, WebKitJavascriptResult *, gpointer) { queryEditState(); }

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (fcntl(kSocket, F_GETFD) < 0)
        return 2;
    fcntl(kSocket, F_SETFD, FD_CLOEXEC); // not for webkit's own processes
    // Embedded into an X11 window: X11 only; no GPU, whatever the machine.
    gdk_set_allowed_backends("x11");
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    if (!gtk_init_check(&argc, &argv))
        return 3;
    for (int i = 1; i < argc; ++i)
        if (char *real = realpath(argv[i], nullptr)) {
            program.docFolders.emplace_back(real);
            free(real);
        }

    WebKitSettings *settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(
        content, webkit_user_script_new(kUserScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_register_script_message_handler(content, "kivscript");
    webkit_user_content_manager_register_script_message_handler(content, "kivedit");
    g_signal_connect(content, "script-message-received::kivscript", G_CALLBACK(scriptMessage), nullptr);
    g_signal_connect(content, "script-message-received::kivedit", G_CALLBACK(editMessage), nullptr);

    program.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", content, nullptr));
    program.find = webkit_web_view_get_find_controller(program.view);

    g_signal_connect(program.view, "notify::title", G_CALLBACK(titleChanged), nullptr);
    g_signal_connect(program.view, "notify::uri", G_CALLBACK(uriChanged), nullptr);
    g_signal_connect(program.view, "load-changed", G_CALLBACK(loadChanged), nullptr);
    g_signal_connect(program.view, "load-failed", G_CALLBACK(loadFailed), nullptr);
    g_signal_connect(program.view, "resource-load-started", G_CALLBACK(resourceStarted), nullptr);
    g_signal_connect(program.view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
    g_signal_connect(program.view, "create", G_CALLBACK(createView), nullptr);
    g_signal_connect(program.view, "context-menu", G_CALLBACK(contextMenu), nullptr);
    g_signal_connect(program.view, "web-process-terminated", G_CALLBACK(webProcessEnded), nullptr);
    g_signal_connect(program.find, "found-text", G_CALLBACK(foundText), nullptr);
    g_signal_connect(program.find, "failed-to-find-text", G_CALLBACK(failedToFind), nullptr);

    GtkWidget *plug = gtk_plug_new(0);
    GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), GTK_WIDGET(program.view));
    gtk_container_add(GTK_CONTAINER(plug), scroller);
    gtk_widget_show_all(plug);
    // The view is what the keyboard goes to whenever the plug is given it
    // (the application's view took the focus), clicked or not.
    gtk_widget_grab_focus(GTK_WIDGET(program.view));
    // After the plug's own handling: only what nothing in it took.
    g_signal_connect_after(plug, "key-press-event", G_CALLBACK(keyNotTaken), nullptr);

    send(Kind::Plug, {int64_t(gtk_plug_get_id(GTK_PLUG(plug)))});
    g_unix_fd_add(kSocket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), socketReady, nullptr);
    gtk_main();
    return 0;
}
