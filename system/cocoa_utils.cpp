// Platform glue: alerts, the text-entry alert, native popups, window order,
// minimising and zooming, the menu bars' visibility and the file dialogs.
// Everything shown is a GUI library window run modally; without a display
// (or with dialogs suppressed for testing) nothing is shown.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "guilib-ext/FileDialog.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "kiv/appcommands.h"
#include "kiv/cocoa_utils.h"
#include "kiv/fileformat.h"
#include "kiv/jdialog.h"
#include "kiv/jwind.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace {

// Something can be shown: a display, a GUI, not suppressed for testing,
// and no quit under way (a modal loop would end before anyone answers).
bool canShow()
{
    auto *mm = juce::MessageManager::getInstance();
    return !g_kiv_testing_dialogsuppress && !kivapp_headless() && kiv_gui_has_display() &&
           mm->isThisTheMessageThread() && !mm->hasStopMessageBeenSent();
}

// Set around a question whose first answer is the safe one.
bool s_escapeChoosesFirst = false;

// The title names the choice that changes nothing: "Cancel", as given or
// as translated.
bool isCancel(const char *title)
{
    if (!title || !*title)
        return false;
    const char *translated = str_tr("Cancel");
    return std::strcmp(title, "Cancel") == 0 || (translated && std::strcmp(title, translated) == 0);
}

// The answer that loses nothing, which Escape and a request to close the
// alert give: the Cancel button's, else the first where the caller said it
// is safe; 0 when there is none, and the alert then stays up.
long safeAnswer(const char *b1, const char *b2, const char *b3)
{
    if (isCancel(b1))
        return 1;
    if (isCancel(b2))
        return 3;
    if (isCancel(b3))
        return 2;
    return s_escapeChoosesFirst && (b2 || b3) ? 1 : 0;
}

// An alert that a close request answers as Escape does, or ignores.
struct Alert : juce::AlertWindow {
    Alert(const juce::String &title, const juce::String &message, juce::Component *over, long safe)
        : juce::AlertWindow(title, message, juce::MessageBoxIconType::NoIcon, over), safe(safe)
    {
        // Escape reaches the safe button through its key; without one it does nothing.
        setEscapeKeyCancels(false);
    }
    void userTriedToCloseWindow() override
    {
        if (safe)
            exitModalState(int(safe));
    }
    const long safe;
};

juce::ComponentPeer *peerOf(void *syswind)
{
    if (!syswind || !kiv_gui_has_display())
        return nullptr;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto *p = juce::ComponentPeer::getPeer(i); p && p->getNativeHandle() == syswind)
            return p;
    return nullptr;
}

void *syswindOf(t_object *w)
{
    return w ? object_method(w, gensym("getsyswind")) : nullptr;
}

// Platform choosers open now, and whether a quit asked them to close.
int s_choosersOpen = 0;
bool s_choosersEnding = false;

// Shows the chooser and waits for the choice: the chosen file, or an empty
// File when cancelled. The platform's chooser is another program that the
// library, once a quit stops the message loop, would wait for without end:
// it is run here instead, and a quit ends it (the chooser's end kills the
// program) and answers cancelled. Without one the library's own dialog is
// shown, a modal window, which a quit cancels already.
juce::File runChooser(const juce::String &title, const juce::File &initial, const juce::String &patterns, int flags)
{
    if (!juce::FileChooser::isPlatformDialogAvailable())
        return kiv::ui::runFileDialog(title, initial, patterns, flags);
    juce::FileChooser chooser(title, initial, patterns);
    juce::Component::SafePointer<juce::Component> focus(juce::Component::getCurrentlyFocusedComponent());
    bool done = false;
    chooser.launchAsync(flags, [&done](const juce::FileChooser &) { done = true; });
    ++s_choosersOpen;
    auto *mm = juce::MessageManager::getInstance();
    while (!done && !s_choosersEnding && !mm->hasStopMessageBeenSent())
        if (!mm->runDispatchLoopUntil(20))
            break;
    if (--s_choosersOpen == 0)
        s_choosersEnding = false;
    if (focus && focus->isShowing() && !focus->isCurrentlyBlockedByAnotherModalComponent())
        focus->grabKeyboardFocus();
    return done && !chooser.getResults().isEmpty() ? chooser.getResult() : juce::File();
}

// Editing keys of the menu bar reach the dialog's text fields meanwhile.
struct EditMenuOverride {
    EditMenuOverride() { interface_editmenuoverride_enable(1); }
    ~EditMenuOverride() { interface_editmenuoverride_enable(0); }
};

std::string nativeFolder(short path)
{
    char canonical[MAX_PATH_CHARS];
    char native[MAX_PATH_CHARS];
    if (!path || path_topathname(path, "", canonical) ||
        path_nameconform(canonical, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) || native[0] != '/')
        return {};
    return native;
}

// "*.suffix" patterns of the types, joined as the chooser wants them.
juce::String patternsFor(const t_fourcc *types, long count)
{
    juce::StringArray patterns;
    for (long i = 0; types && i < count; i++) {
        symbol *suffixes[FILEFORMAT_MAX_SUFFIXES];
        short n = 0;
        fileformat_typetosuffix(types[i], suffixes, &n);
        for (short k = 0; k < n; k++)
            if (suffixes[k] && suffixes[k]->name[0])
                patterns.add(juce::String("*") + juce::String::fromUTF8(suffixes[k]->name));
    }
    // Commas and colons separate as semicolons do; empty entries go.
    juce::String joined = patterns.joinIntoString(";").replaceCharacters(",:", ";;");
    juce::StringArray parts;
    parts.addTokens(joined, ";", "");
    parts.trim();
    parts.removeEmptyStrings();
    // Suffixes are matched ignoring case.
    juce::StringArray both;
    for (auto &p : parts) {
        both.addIfNotAlreadyThere(p.toLowerCase());
        both.addIfNotAlreadyThere(p.toUpperCase());
    }
    return both.joinIntoString(";");
}

// An existing item (a folder gives its own ID and an empty name), or a file
// that is still to be made.
void storeFile(const juce::File &f, char *name, short *path, bool existing)
{
    char filename[MAX_FILENAME_CHARS];
    filename[0] = 0;
    short id = 0;
    std::string full = f.getFullPathName().toStdString();
    const short err = existing ? path_frompathname(full.c_str(), &id, filename)
                               : path_frompotentialpathname(full.c_str(), &id, filename);
    if (err == 0) {
        if (path)
            *path = id;
        if (name)
            std::strcpy(name, filename);
    }
}

// A copy of the menu with texts cut at "<end>", noting each id's 1-based
// position in its own menu (the first item of an id counts).
juce::PopupMenu cutCopy(const juce::PopupMenu &menu, std::map<int, long> &positions)
{
    juce::PopupMenu out;
    long position = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        juce::PopupMenu::Item item = it.getItem();
        position++;
        const int cut = item.text.indexOf("<end>");
        if (cut >= 0)
            item.text = item.text.substring(0, cut);
        if (item.subMenu) {
            item.subMenu = std::make_unique<juce::PopupMenu>(cutCopy(*item.subMenu, positions));
        } else if (item.itemID != 0 && !positions.count(item.itemID)) {
            positions[item.itemID] = position;
        }
        out.addItem(std::move(item));
    }
    return out;
}

} // namespace

extern "C" {

void cocoa_utils_outputdebugstring(const char *text) { cpost("%s", text ? text : ""); }

long cocoa_utils_advise(void *syswind, const char *message, const char *explanation, const char *b1, const char *b2,
                        const char *b3)
{
    if (!canShow()) {
        cpost("alert: %s%s%s\n", message ? message : "", explanation && *explanation ? " -- " : "",
              explanation ? explanation : "");
        return 0;
    }
    const bool second = b2 && *b2;
    const bool third = b3 && *b3;
    const long safe = safeAnswer(b1, second ? b2 : nullptr, third ? b3 : nullptr);
    juce::ComponentPeer *peer = peerOf(syswind);
    Alert alert(juce::String::fromUTF8(message ? message : ""), juce::String::fromUTF8(explanation ? explanation : ""),
                peer ? &peer->getComponent() : nullptr, safe);
    auto escapeIf = [safe](long answer) {
        return safe == answer ? juce::KeyPress(juce::KeyPress::escapeKey) : juce::KeyPress();
    };
    alert.addButton(juce::String::fromUTF8(b1 && *b1 ? b1 : "OK"), 1, juce::KeyPress(juce::KeyPress::returnKey),
                    escapeIf(1));
    if (second)
        alert.addButton(juce::String::fromUTF8(b2), 3, escapeIf(3));
    if (third)
        alert.addButton(juce::String::fromUTF8(b3), 2, escapeIf(2));
    const int r = alert.runModalLoop();
    if (r == 1 || (r == 3 && second) || (r == 2 && third))
        return r;
    // Ended without a choice (a quit cancels every modal loop).
    return safe;
}

void cocoa_utils_advise_escapechoosesfirst(long on) { s_escapeChoosesFirst = on != 0; }

long cocoa_utils_endfiledialogs(void)
{
    if (s_choosersOpen == 0)
        return 0;
    s_choosersEnding = true;
    return 1;
}

long cocoa_utils_textdialog(const char *prompt, const char *deftext, long, char **text)
{
    if (text)
        *text = nullptr;
    if (!canShow())
        return 0;
    juce::AlertWindow alert(juce::String::fromUTF8(prompt ? prompt : ""), {}, juce::MessageBoxIconType::NoIcon);
    alert.addTextEditor("text", juce::String::fromUTF8(deftext ? deftext : ""));
    alert.addButton(juce::translate("OK"), 1, juce::KeyPress(juce::KeyPress::returnKey));
    alert.addButton(juce::translate("Cancel"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
    if (auto *editor = alert.getTextEditor("text")) {
        editor->setSize(200, 24);
        editor->selectAll();
        // Typing goes to the field: the modal loop gives the focus to the
        // alert itself first, so the field takes it once the loop runs.
        juce::Component::SafePointer<juce::TextEditor> field(editor);
        juce::MessageManager::callAsync([field] {
            if (field) {
                field->grabKeyboardFocus();
                field->selectAll();
            }
        });
    }
    if (alert.runModalLoop() != 1)
        return 0;
    std::string result = alert.getTextEditorContents("text").toStdString();
    if (text) {
        *text = reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(result.size() + 1)));
        if (*text)
            std::memcpy(*text, result.c_str(), result.size() + 1);
    }
    return 1;
}

short cocoa_utils_openfiledialog(const char *title, short startpath, char *name, short *path, t_fourcc *outtype,
                                 t_fourcc *types, long count, long folder)
{
    if (!canShow())
        return 1;
    EditMenuOverride editing;
    std::string start = nativeFolder(startpath);
    const juce::File f = runChooser(juce::String::fromUTF8(title ? title : ""),
                                    start.empty() ? juce::File() : juce::File(juce::String::fromUTF8(start.c_str())),
                                    folder ? juce::String() : patternsFor(types, count),
                                    juce::FileBrowserComponent::openMode |
                                        (folder ? juce::FileBrowserComponent::canSelectDirectories
                                                : juce::FileBrowserComponent::canSelectFiles));
    if (f == juce::File()) {
        // The folder that was shown.
        if (path && !start.empty())
            *path = startpath;
        return 1;
    }
    storeFile(f, name, path, true);
    if (outtype && !folder) {
        t_fourcc t = 0;
        std::string leaf = f.getFileName().toStdString();
        if (fileformat_type(leaf.c_str(), &t))
            *outtype = t;
    }
    return 0;
}

short cocoa_utils_savedialog(void *, char *name, short *path, t_fourcc *outtype, t_fourcc *types, long count,
                             short startpath, const char *defaultname)
{
    if (!canShow())
        return -1;
    EditMenuOverride editing;
    std::string start = nativeFolder(startpath);
    juce::File initial = start.empty() ? juce::File() : juce::File(juce::String::fromUTF8(start.c_str()));
    if (defaultname && *defaultname)
        initial = initial == juce::File() ? juce::File::getCurrentWorkingDirectory().getChildFile(
                                                juce::String::fromUTF8(defaultname))
                                          : initial.getChildFile(juce::String::fromUTF8(defaultname));
    // No type choice: any type, or only text.
    const t_fourcc text = 0x54455854; // 'TEXT'
    const bool anyType = count == 0 || !types || types[0] == 0 || (count == 1 && types[0] == text);
    const juce::File f = runChooser({}, initial, anyType ? juce::String() : patternsFor(types, count),
                                    juce::FileBrowserComponent::saveMode |
                                        juce::FileBrowserComponent::canSelectFiles |
                                        juce::FileBrowserComponent::warnAboutOverwriting);
    if (f == juce::File())
        return -1;
    storeFile(f, name, path, false);
    if (outtype && types && count > 0) {
        // The type whose suffix the name carries, else the first offered.
        char base[MAX_FILENAME_CHARS];
        t_fourcc t = 0;
        std::string leaf = f.getFileName().toStdString();
        if (!anyType && leaf.size() < sizeof base && fileformat_match(leaf.c_str(), types, count, base, &t) && t)
            *outtype = t;
        else
            *outtype = types[0];
    }
    return 0;
}

void cocoa_utils_popup(void *menu, void *, long, long, long *index, long *cmdid, long)
{
    if (index)
        *index = 0;
    if (cmdid)
        *cmdid = 0;
    if (!menu || !canShow())
        return;
    std::map<int, long> positions;
    juce::PopupMenu shown = cutCopy(*static_cast<juce::PopupMenu *>(menu), positions);
    const int chosen = shown.show();
    if (chosen == 0)
        return;
    if (cmdid)
        *cmdid = chosen;
    if (index) {
        auto it = positions.find(chosen);
        *index = it == positions.end() ? 0 : it->second;
    }
}

void *cocoa_utils_topwindow(void) { return syswindOf(jwind_gettopwindow()); }
void *cocoa_utils_bottomwindow(void) { return syswindOf(jwind_getbottomwindow()); }

void *cocoa_utils_nextwindow(void *syswind)
{
    t_object *w = jwind_fromsyswind(syswind);
    return w ? syswindOf(jwind_getnext(w)) : nullptr;
}

void *cocoa_utils_prevwindow(void *syswind)
{
    t_object *w = jwind_fromsyswind(syswind);
    return w ? syswindOf(jwind_getprev(w)) : nullptr;
}

void cocoa_utils_miniaturizeall(void)
{
    for (long i = 0, n = jwind_getcount(); i < n; i++)
        if (juce::ComponentPeer *peer = peerOf(syswindOf(jwind_getat(i))))
            peer->setMinimised(true);
}

void cocoa_utils_zoom(void *syswind)
{
    if (juce::ComponentPeer *peer = peerOf(syswind))
        if (auto *w = dynamic_cast<juce::ResizableWindow *>(&peer->getComponent()))
            w->setFullScreen(!w->isFullScreen());
}

void cocoa_utils_updatewindowsmenu(void) {}

void cocoa_utils_editmenustatus(void) { post("menu mode %d", 0); }

void cocoa_utils_showmenubar(long flag) { kiv::jm::setBarsShown(flag != 0); }
long cocoa_utils_menubarshown(void) { return kiv::jm::barsShown() ? 1 : 0; }

// ---- the standard file dialogs ----

short jdialog_getfile(char *name, short *path, t_fourcc *type, t_fourcc *types, short count, short startpath,
                      const char *, const char *prompt)
{
    if (g_kiv_testing_dialogsuppress)
        return -1;
    return cocoa_utils_openfiledialog(prompt, startpath, name, path, type, types, count < 0 ? 0 : count, 0);
}

short jdialog_choosefolder(short *path, short startpath)
{
    if (g_kiv_testing_dialogsuppress)
        return -1;
    return cocoa_utils_openfiledialog("", startpath, nullptr, path, nullptr, nullptr, 0, 1);
}

short jdialog_savefile(char *name, short *path, t_fourcc *type, t_fourcc *types, short count, short startpath,
                       const char *proposedname, const char *, const char *, short)
{
    if (g_kiv_testing_dialogsuppress)
        return -1;
    return cocoa_utils_savedialog(nullptr, name, path, type, types, count < 0 ? 0 : count, startpath, proposedname);
}

} // extern "C"
