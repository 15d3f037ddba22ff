// On the GUI library's own table of X functions, which its event loop reads
// events through.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "guilib-ext/X11EventHook.h"

#include <array>
#include <cstddef>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

namespace {

using NextEventFn = int (*)(::Display *, XEvent *);

struct Entry {
    XEventFilter filter = nullptr;
    XEventFilterKind kind = XEventFilterKind::notes;
};

// A handful of parts of the program filter events; a fixed list is copied
// whole for each event without allocating.
constexpr std::size_t kMaxFilters = 8;
std::array<Entry, kMaxFilters> s_filters{};
std::size_t s_count = 0;

// The table our hook was put into, and the entry it reads through. The hook
// never captures itself as the entry, so it cannot call itself.
juce::X11Symbols *s_table = nullptr;
NextEventFn s_next = nullptr;

int nextEventFiltered(::Display *d, XEvent *e)
{
    const int r = s_next(d, e);
    // A filter that adds or removes filters changes the next event's list,
    // not this one's.
    const auto filters = s_filters;
    const std::size_t count = s_count;
    for (std::size_t i = 0; i < count; ++i)
        filters[i].filter(*e);
    return r;
}

bool install()
{
    // The library fills the table in when it sets up its X connection (and
    // deletes it when it closes it): a hook put in before would be written
    // over.
    auto *xws = juce::XWindowSystem::getInstance();
    if (!xws || !xws->isX11Available())
        return false;
    auto *x = juce::X11Symbols::getInstance();
    // Already there, at the head or beneath a hook put over it since.
    if (s_table == x)
        return true;
    s_next = x->xNextEvent;
    x->xNextEvent = nextEventFiltered;
    s_table = x;
    return true;
}

void uninstall()
{
    auto *x = juce::X11Symbols::getInstanceWithoutCreating();
    if (!x || x != s_table) {
        s_table = nullptr;
        return;
    }
    // Another hook reading through ours would be left calling a reader
    // that is gone from the chain: ours stays beneath it, filtering nothing.
    if (x->xNextEvent != nextEventFiltered)
        return;
    x->xNextEvent = s_next;
    s_table = nullptr;
}

} // namespace

bool addXEventFilter(XEventFilter filter, XEventFilterKind kind)
{
    if (!filter)
        return false;
    for (std::size_t i = 0; i < s_count; ++i)
        if (s_filters[i].filter == filter)
            return true;
    if (s_count == kMaxFilters || !install())
        return false;
    // After every filter of the same kind or an earlier one.
    std::size_t at = 0;
    while (at < s_count && s_filters[at].kind <= kind)
        ++at;
    for (std::size_t i = s_count; i > at; --i)
        s_filters[i] = s_filters[i - 1];
    s_filters[at] = Entry{filter, kind};
    ++s_count;
    return true;
}

void removeXEventFilter(XEventFilter filter)
{
    for (std::size_t i = 0; i < s_count; ++i) {
        if (s_filters[i].filter != filter)
            continue;
        for (std::size_t j = i + 1; j < s_count; ++j)
            s_filters[j - 1] = s_filters[j];
        s_filters[--s_count] = Entry{};
        if (s_count == 0)
            uninstall();
        return;
    }
}

} // namespace kiv::ui
