// The system clipboard's text, for the patcher windows subsystem. With a
// display it is JUCE's SystemClipboard; headless (no display, "-nogui", or
// no message manager yet) it is one clipboard shared by the whole process,
// so that copy and paste still work between patchers. Texts are bytes.
// Images come from jpatcherlib/windows/systemclip.cpp.
#include "kiv/clipboard.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "jpatcherlib/model/clipboard_internal.h"
#include "kiv/kivapplication.h"
#include "kiv/legacy.h"
#include "kiv/sysmem.h"

namespace {

std::mutex s_lock;              // guards everything below
std::string s_headless;         // the process's own clipboard
std::string s_cache;            // the last text read with a handle
bool s_cached = false;
t_int64 s_cacheEvent = -1;      // the user event it was read in
std::atomic<long> s_writes{0};  // puts by this process

bool envSet(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v;
}

bool useSystem()
{
    return !kivapp_headless() && (envSet("DISPLAY") || envSet("WAYLAND_DISPLAY")) &&
           juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

std::string readClipboard()
{
    if (useSystem())
        return juce::SystemClipboard::getTextFromClipboard().toStdString();
    return s_headless;
}

} // namespace

namespace kiv::clip {

long writeCount() { return s_writes.load(); }

void setForeignText(const std::string &text)
{
    std::lock_guard<std::mutex> lock(s_lock);
    s_headless = text;
}

} // namespace kiv::clip

extern "C" {

long systemclip_puttext(const char *text, t_ptr_size length)
{
    if (!text && length)
        return -1;
    std::string bytes = length ? std::string(text, length) : std::string();
    std::lock_guard<std::mutex> lock(s_lock);
    if (useSystem())
        juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));
    else
        s_headless = std::move(bytes);
    // What this process put is seen by its next read, in the same event too.
    s_cached = false;
    s_cache.clear();
    s_writes++;
    return 0;
}

long systemclip_gettext(t_ptr_size *length, t_handle h)
{
    t_ptr_size unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    std::lock_guard<std::mutex> lock(s_lock);
    const t_int64 now = evnum_get();
    if (!s_cached || now != s_cacheEvent) {
        s_cacheEvent = now;
        std::string text = readClipboard();
        s_cached = false;
        s_cache.clear();
        if (!h) {
            *length = static_cast<t_ptr_size>(text.size());
            return text.empty() ? -1 : 0;
        }
        s_cache = std::move(text);
        s_cached = true;
    }
    *length = static_cast<t_ptr_size>(s_cache.size());
    if (s_cache.empty())
        return -1;
    if (h) {
        if (sysmem_resizehandle(h, *length + 1) != 0 || !*h) {
            *length = 0;
            return -1;
        }
        std::memcpy(*h, s_cache.data(), s_cache.size());
        (*h)[s_cache.size()] = 0;
    }
    return 0;
}

long systemclip_clear(void) { return 0; }

} // extern "C"
