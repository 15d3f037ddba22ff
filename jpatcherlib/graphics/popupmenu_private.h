// The popup menus' internal interface: section headers, the standard style,
// placements used by the canvas and the data views, the size estimate and
// the program-wide highlight callback.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/KivLookAndFeel.h"
#include "kiv/jpopupmenu.h"

namespace kiv {

// A styled menu's own look-and-feel: the application's, with its own font.
class JPopupMenuLookAndFeel : public KivLookAndFeel {
public:
    JPopupMenuLookAndFeel();
    juce::Font getPopupMenuFont() override { return font; }

    juce::Font font;
};

// Called with the highlighted item of an open menu (text, id, enabled,
// checked, separator, item component); an empty text, id 0, three false
// flags and no component when nothing is highlighted any more.
using JPopupMenuItemCallback = void (*)(void *arg, const char *text, int itemid, bool enabled, bool checked,
                                        bool separator, juce::Component *itemcomponent);

// The one listener of the whole program: every menu made by
// jpopupmenu_create reports its highlighted item here while it is shown.
class JPopupMenuListener {
public:
    virtual ~JPopupMenuListener() = default;
    virtual void mouseOverMenuItem(const juce::String &text, int itemId, bool enabled, bool checked, bool separator,
                                   juce::Component *itemComponent);

    JPopupMenuItemCallback callback = nullptr;
    void *callback_arg = nullptr;
};

} // namespace kiv

struct _jpopupmenu {
    juce::PopupMenu menu;
    std::unique_ptr<kiv::JPopupMenuLookAndFeel> look;
};

void jpopupmenu_addheader(t_jpopupmenu *menu, const char *utf8text);
void jpopupmenu_setheadercolor(t_jpopupmenu *menu, const t_jrgba *color);
// Style 1 is the dark menu; padding 0 keeps the item height and side padding.
void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, long padding, double fontsize);
// The same style for a bare GUI menu; the look-and-feel made for it lives
// as long as the program.
void jpopupmenu_setstandardstyle_forjucemenu(juce::PopupMenu *menu, long style, const t_jrgba *headercolor,
                                             double fontsize);
int jpopupmenu_popup_belowrect(t_jpopupmenu *menu, t_rect screen, int defitemid);
int jpopupmenu_popup_abovebox(t_jpopupmenu *menu, t_object *box, t_object *view, long offset, int defitemid);
int jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, t_pt screen, int defitemid, bool compact);
void jpopupmenu_estimatesize(t_jpopupmenu *menu, int *width, int *height);
void jpopupmenu_setitemcallback(kiv::JPopupMenuItemCallback callback, void *arg);
void jpopupmenu_setitemtooltip(juce::Component *itemcomponent, const char *utf8text);
juce::PopupMenu *jpopupmenu_getjucemenu(t_jpopupmenu *menu);
