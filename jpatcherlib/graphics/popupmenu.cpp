// Popup menus over the GUI library's PopupMenu: building, styling, showing
// at a point, a rectangle or a box, and the program-wide report of the
// highlighted item.
#include "jpatcherlib/graphics/popupmenu_private.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "kiv/jinput.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivapplication.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"

namespace kiv {

// The base class is named so that the call bypasses this class's own override, which would return
// the very font being initialised here.
JPopupMenuLookAndFeel::JPopupMenuLookAndFeel() : font(juce::LookAndFeel_V1::getPopupMenuFont()) {}

// The text pointer belongs to the string passed in, so a callback that wants to keep the text must
// copy it.
void JPopupMenuListener::mouseOverMenuItem(const juce::String &text, int itemId, bool enabled, bool checked,
                                           bool separator, juce::Component *itemComponent)
{
    if (callback)
        callback(callback_arg, text.toRawUTF8(), itemId, enabled, checked, separator, itemComponent);
}

} // namespace kiv

namespace {

using kiv::JPopupMenuLookAndFeel;
using kiv::JPopupMenuListener;

JPopupMenuListener &listener()
{
    static JPopupMenuListener *shared = new JPopupMenuListener(); // lives as long as the program
    return *shared;
}

// Highlight tracking while one of our menus is shown. The GUI library has
// no listener for it: every popup item is drawn through KivLookAndFeel, which
// tells us whether it is drawn highlighted. A change of item is reported at
// once; losing the highlight is reported after the repaint settles (the old
// item is often redrawn before the new one).
int s_showDepth = 0;
// True while the callback has been told of an item and not yet of its end. The item is recognised
// by id and text together, as different entries may share an id.
bool s_reported = false;
int s_reportedId = 0;
juce::String s_reportedText;
// Raised to invalidate "nothing highlighted" reports still waiting in the message queue.
unsigned s_generation = 0;

// Sends the empty report at most once per highlighted item. The state is cleared before the
// callback runs, so a callback that leads back here finds nothing left to report.
void reportNone()
{
    if (!s_reported)
        return;
    s_reported = false;
    s_reportedId = 0;
    s_reportedText.clear();
    listener().mouseOverMenuItem({}, 0, false, false, false, nullptr);
}

// Runs for each item drawn, so it has to turn a stream of repaints into single changes of
// highlight.
void itemDrawn(const juce::PopupMenu::Item &item, bool highlighted)
{
    // Items drawn while no show() is running, or with nobody listening, are ignored.
    if (s_showDepth <= 0 || !listener().callback)
        return;
    if (highlighted) {
        // A repaint of the item already reported is no news.
        if (s_reported && s_reportedId == item.itemID && s_reportedText == item.text)
            return;
        // Cancels a pending loss report, so moving from one item to the next reaches the callback
        // as a change, with no empty report between.
        ++s_generation;
        s_reported = true;
        s_reportedId = item.itemID;
        s_reportedText = item.text;
        listener().mouseOverMenuItem(item.text, item.itemID, item.isEnabled, item.isTicked, item.isSeparator,
                                     item.customComponent.get());
        return;
    }
    // Only the reported item can lose the highlight; the other items are drawn unhighlighted all
    // the time.
    if (s_reported && s_reportedId == item.itemID && s_reportedText == item.text) {
        // The queued call remembers its number. If it holds 7 and another item is highlighted
        // before the message runs, the counter is at 8 and the call does nothing.
        const unsigned generation = ++s_generation;
        juce::MessageManager::callAsync([generation] {
            if (generation == s_generation)
                reportNone();
        });
    }
}

juce::Colour colourOf(const t_jrgba &c)
{
    // NaN is handled apart because std::clamp would let it through; it becomes 0, and other values
    // are held between 0 and 1.
    auto unit = [](double v) { return float(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)); };
    return juce::Colour::fromFloatRGBA(unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha));
}

// Makes the look-and-feel on first use, so an unstyled menu keeps the default one. The wrapper
// owns it while the inner menu merely points at it, which fixes the order in jpopupmenu_destroy.
JPopupMenuLookAndFeel &lookOf(t_jpopupmenu *m)
{
    if (!m->look) {
        m->look = std::make_unique<JPopupMenuLookAndFeel>();
        m->menu.setLookAndFeel(m->look.get());
    }
    return *m->look;
}

// The dark style's colours.
const t_jrgba kBackground{0.3, 0.3, 0.3, 1}, kText{0.88, 0.88, 0.88, 1}, kHighlightBg{0.4, 0.4, 0.4, 1},
    kHighlightText{1, 1, 1, 1};

void setColours(juce::LookAndFeel &look, const t_jrgba &text, const t_jrgba &bg, const t_jrgba &hitext,
                const t_jrgba &hibg)
{
    look.setColour(juce::PopupMenu::textColourId, colourOf(text));
    look.setColour(juce::PopupMenu::backgroundColourId, colourOf(bg));
    look.setColour(juce::PopupMenu::highlightedTextColourId, colourOf(hitext));
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, colourOf(hibg));
}

// A missing or empty preference falls back to a fixed family, and a fontsize of 0 stands for 10.5.
juce::Font standardFont(double fontsize)
{
    t_symbol *name = preferences_getsym("system_fontname");
    const char *family = name && name->name && *name->name ? name->name : "Arial";
    return jfont_make_juce_font(family, false, true, fontsize == 0 ? 10.5 : fontsize);
}

// show() blocks in a modal loop, which needs a display and must run on the message thread.
bool canShow()
{
    return !kivapp_headless() && kiv_gui_has_display() &&
           juce::MessageManager::getInstance()->isThisTheMessageThread();
}

// Shows the menu for a target area and waits for the answer.
int show(t_jpopupmenu *m, juce::Rectangle<int> area, int defitemid)
{
    // Answers 0, the same as when the user dismisses the menu without choosing, so callers need no
    // separate error case.
    if (!m || m->menu.getNumItems() == 0 || !canShow())
        return 0;
    auto options = juce::PopupMenu::Options().withTargetScreenArea(area);
    // 0 means no default item. Another id asks the library to place the menu so that this item can
    // be seen.
    if (defitemid != 0)
        options = options.withItemThatMustBeVisible(defitemid);
    // A count, not a flag: the modal loop handles messages, and one of them may open another menu
    // before this one returns. Just the outermost show() ends the tracking.
    ++s_showDepth;
    const int chosen = m->menu.showMenu(options);
    if (--s_showDepth == 0) {
        // Voids a queued loss report and sends it directly, so the callback learns that the
        // highlight is gone before show() returns.
        ++s_generation;
        reportNone();
    }
    return chosen;
}

struct HookInstaller {
    HookInstaller() { kiv::KivLookAndFeel::popupItemDrawn = itemDrawn; }
};

void installHook()
{
    // A local static is constructed once, so the hook is set on the first call and later calls
    // leave it alone.
    static HookInstaller once;
}

} // namespace

extern "C" {

// The hook is in place before any menu made here can be shown. The caller releases the result with
// jpopupmenu_destroy.
t_jpopupmenu *jpopupmenu_create(void)
{
    installHook();
    listener();
    return new t_jpopupmenu();
}

void jpopupmenu_destroy(t_jpopupmenu *menu)
{
    if (!menu)
        return;
    // The menu goes before the look-and-feel it points at.
    menu->menu = juce::PopupMenu();
    // Moved to a local so that it outlives the wrapper; it is freed when this function returns.
    std::unique_ptr<JPopupMenuLookAndFeel> look = std::move(menu->look);
    delete menu;
}

// Removes the items but keeps the look-and-feel, so a refilled menu has the same font and colours.
void jpopupmenu_clear(t_jpopupmenu *menu)
{
    if (menu)
        menu->menu.clear();
}

void jpopupmenu_additem(t_jpopupmenu *menu, int itemid, const char *utf8text, const t_jrgba *textcolor, int checked,
                        int disabled, t_jsurface *icon)
{
    if (!menu)
        return;
    juce::PopupMenu::Item item(juce::String::fromUTF8(utf8text ? utf8text : ""));
    // An item with id 0 could not be told from a dismissed menu in the result of show().
    item.itemID = itemid;
    item.isEnabled = !disabled;
    item.isTicked = checked != 0;
    // Without a colour the item follows the menu's look-and-feel.
    if (textcolor)
        item.colour = colourOf(*textcolor);
    if (icon) {
        // The drawable wraps the surface's image and passes into the item's ownership, as the menu
        // item expects a drawable.
        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage(jgraphics_image_from_surface(icon));
        item.image = std::move(drawable);
    }
    menu->menu.addItem(std::move(item));
}

void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *utf8name, t_jpopupmenu *submenu, int disabled)
{
    if (!menu || !submenu)
        return;
    // The submenu is copied as it stands, so it has to be filled first; items added to it
    // afterwards do not appear here.
    menu->menu.addSubMenu(juce::String::fromUTF8(utf8name ? utf8name : ""), submenu->menu, !disabled);
}

void jpopupmenu_addseperator(t_jpopupmenu *menu)
{
    if (menu)
        menu->menu.addSeparator();
}

void jpopupmenu_addownerdrawitem(t_jpopupmenu *, int, t_object *) {}

void jpopupmenu_setfont(t_jpopupmenu *menu, t_jfont *font)
{
    if (!menu || !font)
        return;
    // A font that cannot be resolved leaves the menu as it was, without even creating a
    // look-and-feel.
    if (const juce::Font *f = jfont_get_juce_font(font))
        lookOf(menu).font = *f;
}

void jpopupmenu_setcolors(t_jpopupmenu *menu, t_jrgba text, t_jrgba bg, t_jrgba highlightedtext,
                          t_jrgba highlightedbg)
{
    if (menu)
        setColours(lookOf(menu), text, bg, highlightedtext, highlightedbg);
}

// The point becomes a target area of 1 by 1 pixel, rounded to whole screen coordinates.
int jpopupmenu_popup(t_jpopupmenu *menu, t_pt screen, int defitemid)
{
    return show(menu, {juce::roundToInt(screen.x), juce::roundToInt(screen.y), 1, 1}, defitemid);
}

// Returns 0 without showing anything if an argument is null or the box has no rectangle in that
// view.
int jpopupmenu_popup_nearbox(t_jpopupmenu *menu, t_object *box, t_object *view, int defitemid)
{
    t_rect r{};
    if (!menu || !box || !view || jbox_get_rect_for_view(box, view, &r) != 0)
        return 0;
    t_atom_long sx = 0, sy = 0;
    // The rectangle is in the view's canvas coordinates, while the menu needs a position on the
    // screen.
    patcherview_canvas_to_screen(view, r.x, r.y, &sx, &sy);
    return show(menu, {int(sx), int(sy), int(r.width), int(r.height)}, defitemid);
}

void jpopupmenu_closeall(void)
{
    // Asks for the message manager without creating one, so a call during startup or shutdown does
    // not bring it into being. Without one no menu can be open.
    if (juce::MessageManager::getInstanceWithoutCreating())
        juce::PopupMenu::dismissAllActiveMenus();
}

} // extern "C"

void jpopupmenu_addheader(t_jpopupmenu *menu, const char *utf8text)
{
    if (menu)
        menu->menu.addSectionHeader(juce::String::fromUTF8(utf8text ? utf8text : ""));
}

void jpopupmenu_setheadercolor(t_jpopupmenu *menu, const t_jrgba *color)
{
    if (menu && color)
        lookOf(menu).setColour(juce::PopupMenu::headerTextColourId, colourOf(*color));
}

void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, long padding, double fontsize)
{
    if (!menu)
        return;
    // Checked before lookOf, so an unknown style warns and leaves the menu exactly as it was.
    if (style != 1) {
        kiv_warn("no menu style %d defined", int(style));
        return;
    }
    JPopupMenuLookAndFeel &look = lookOf(menu);
    setColours(look, kText, kBackground, kHighlightText, kHighlightBg);
    look.font = standardFont(fontsize);
    // The item height grows only together with a padding; with 0 both keep their present values.
    if (padding != 0) {
        look.menuItemHeightFactor = 1.4;
        look.menuItemMargin = int(padding);
    }
}

void jpopupmenu_setstandardstyle_forjucemenu(juce::PopupMenu *menu, long style, const t_jrgba *headercolor,
                                             double fontsize)
{
    if (!menu)
        return;
    // Bare menus do not own a look-and-feel: these live as long as the program.
    static std::vector<std::unique_ptr<JPopupMenuLookAndFeel>> looks;
    // Each call adds another look-and-feel. They are held by pointer, so growth of the vector
    // never moves one that a menu already points at.
    looks.push_back(std::make_unique<JPopupMenuLookAndFeel>());
    JPopupMenuLookAndFeel &look = *looks.back();
    // An unknown style just warns here, and the menu still receives the new look-and-feel with its
    // default colours.
    if (style == 1) {
        setColours(look, kText, kBackground, kHighlightText, kHighlightBg);
        look.setColour(juce::PopupMenu::headerTextColourId, colourOf(headercolor ? *headercolor : kText));
        look.font = standardFont(fontsize);
    } else {
        kiv_warn("no menu style %d defined", int(style));
    }
    menu->setLookAndFeel(&look);
}

int jpopupmenu_popup_belowrect(t_jpopupmenu *menu, t_rect screen, int defitemid)
{
    return show(menu,
                {juce::roundToInt(screen.x), juce::roundToInt(screen.y), juce::roundToInt(screen.width),
                 juce::roundToInt(screen.height)},
                defitemid);
}

// Opens the menu over the box by giving the library a target area that leaves no room beneath it.
int jpopupmenu_popup_abovebox(t_jpopupmenu *menu, t_object *box, t_object *view, long offset, int defitemid)
{
    t_rect r{};
    if (!menu || !box || !view || jbox_get_rect_for_view(box, view, &r) != 0)
        return 0;
    // The offset counts twice: once in canvas units, once in pixels.
    r.x += double(offset);
    t_atom_long sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, r.x, r.y, &sx, &sy);
    sx += offset;
    t_rect monitor{};
    jmonitor_getdisplayrect_forpoint(1, t_pt{double(sx), double(sy)}, &monitor);
    const int bottom = int(monitor.y + monitor.height);
    // The area reaches from the top of the box to the bottom of its monitor: with the bottom at
    // 1080 and the box at 800 it is 280 high, so the menu has to go above. The minimum of 1 keeps
    // the area valid for a box at or past the bottom.
    return show(menu, {int(sx), int(sy), juce::roundToInt(r.width), std::max(1, bottom - int(sy))}, defitemid);
}

int jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, t_pt screen, int defitemid, bool compact)
{
    if (!menu)
        return 0;
    // Has to come before the size estimate, which depends on the item height. A menu without its
    // own look-and-feel is left alone, since the default one is shared.
    if (compact && menu->look) {
        menu->look->menuItemHeightFactor = 1.3;
        menu->look->menuItemMargin = 5;
    }
    int w = 0, h = 0;
    jpopupmenu_estimatesize(menu, &w, &h);
    const int x = juce::roundToInt(screen.x), y = juce::roundToInt(screen.y);
    // A strip 15 high placed so that a menu opening below it ends at the point and is centred on
    // it. With w 200, h 300 and the point (500, 400), the strip starts at (300, 235); the menu
    // then spans 300 to 500 across and 250 to 550 down.
    return show(menu, {x - w, y - h / 2 - 15, w / 2, 15}, defitemid);
}

void jpopupmenu_estimatesize(t_jpopupmenu *menu, int *width, int *height)
{
    int w = 0, h = 0;
    if (menu) {
        // As the GUI library lays out one column: each item's ideal size,
        // headers half again as high and a quarter wider, a border around.
        juce::LookAndFeel &look = menu->look ? *menu->look : juce::LookAndFeel::getDefaultLookAndFeel();
        const juce::PopupMenu::Options options;
        for (juce::PopupMenu::MenuItemIterator it(menu->menu); it.next();) {
            const juce::PopupMenu::Item &item = it.getItem();
            // Starting values, in case a custom component does not set its size.
            int iw = 80, ih = 16;
            if (item.isSectionHeader) {
                look.getIdealPopupMenuItemSizeWithOptions(item.text, false, -1, iw, ih, options);
                // An ideal size of 100 by 20 becomes 125 by 30.
                ih += ih / 2;
                iw += iw / 4;
            } else if (item.customComponent) {
                item.customComponent->getIdealSize(iw, ih);
            } else {
                // The shortcut is drawn in the same row, so its text counts toward the width.
                juce::String text = item.text;
                if (item.shortcutKeyDescription.isNotEmpty())
                    text << "   " << item.shortcutKeyDescription;
                look.getIdealPopupMenuItemSizeWithOptions(text, item.isSeparator, options.getStandardItemHeight(),
                                                          iw, ih, options);
            }
            w = std::max(w, iw);
            // The widest item sets the width while the heights add up, each held between 1 and
            // 600.
            h += std::clamp(ih, 1, 600);
        }
        const int border = look.getPopupMenuBorderSizeWithOptions(options);
        w += 2 * border;
        h += 2 * border;
    }
    // Either output may be null. A null menu reports 0 by 0.
    if (width)
        *width = w;
    if (height)
        *height = h;
}

// There is one callback for the whole program, so a new one replaces the last, and null stops the
// reports. The hook is installed here too, as this may be called before any menu exists.
void jpopupmenu_setitemcallback(kiv::JPopupMenuItemCallback callback, void *arg)
{
    installHook();
    listener().callback = callback;
    listener().callback_arg = arg;
}

// Meant for the component handed to the highlight callback, which is null for ordinary items.
// Null, or a component that takes no tooltip, is passed over.
void jpopupmenu_setitemtooltip(juce::Component *itemcomponent, const char *utf8text)
{
    if (auto *client = dynamic_cast<juce::SettableTooltipClient *>(itemcomponent))
        client->setTooltip(juce::String::fromUTF8(utf8text ? utf8text : ""));
}

// Lends the inner menu, which stays owned by the wrapper and is valid until jpopupmenu_destroy.
juce::PopupMenu *jpopupmenu_getjucemenu(t_jpopupmenu *menu) { return menu ? &menu->menu : nullptr; }
