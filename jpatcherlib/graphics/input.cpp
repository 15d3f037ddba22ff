// Keys, characters, modifiers, the mouse pointer, cursors and monitors in the
// program's own codes.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "kiv/jbox.h"
#include "kiv/kivapplication.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

// One key under both numberings: kiv is the program's negative code, juce the GUI library's key
// code. The same rows are searched in both directions.
struct KeyRow {
    long kiv;
    int juce;
};

// Built at first use: the GUI library's key constants are not compile-time values.
const std::vector<KeyRow> &key_table()
{
    // A function-local static is filled once, even if several threads arrive together, and never
    // changes afterwards, so references to it stay valid.
    static const std::vector<KeyRow> rows = [] {
        using K = juce::KeyPress;
        std::vector<KeyRow> r = {
            {-2, K::spaceKey},      {-3, K::escapeKey}, {-4, K::returnKey},    {-5, K::tabKey},
            {-6, K::deleteKey},     {-7, K::backspaceKey}, {-8, K::insertKey}, {-9, K::upKey},
            {-10, K::downKey},      {-11, K::leftKey},  {-12, K::rightKey},    {-13, K::pageUpKey},
            {-14, K::pageDownKey},  {-15, K::homeKey},  {-16, K::endKey},
        };
        const int fkeys[16] = {K::F1Key,  K::F2Key,  K::F3Key,  K::F4Key,  K::F5Key,  K::F6Key,
                               K::F7Key,  K::F8Key,  K::F9Key,  K::F10Key, K::F11Key, K::F12Key,
                               K::F13Key, K::F14Key, K::F15Key, K::F16Key};
        // F1 becomes -17 and F16 becomes -32, directly after the -16 of the end key.
        for (int n = 1; n <= 16; ++n)
            r.push_back({-(16L + n), fkeys[n - 1]});
        const int pad[10] = {K::numberPad0, K::numberPad1, K::numberPad2, K::numberPad3, K::numberPad4,
                             K::numberPad5, K::numberPad6, K::numberPad7, K::numberPad8, K::numberPad9};
        // Keypad 0 is -33 and keypad 9 is -42; the rows below go on from -43.
        for (int n = 0; n <= 9; ++n)
            r.push_back({-(33L + n), pad[n]});
        // These close the run at -54. The range test in juce_keycode_from_kiv_keycode relies on
        // the table covering -54 to -2, so a new code outside it needs that test widened.
        const KeyRow rest[] = {
            {-43, K::numberPadAdd},      {-44, K::numberPadSubtract},     {-45, K::numberPadMultiply},
            {-46, K::numberPadDivide},   {-47, K::numberPadSeparator},    {-48, K::numberPadDecimalPoint},
            {-49, K::numberPadEquals},   {-50, K::numberPadDelete},       {-51, K::playKey},
            {-52, K::stopKey},           {-53, K::fastForwardKey},        {-54, K::rewindKey},
        };
        r.insert(r.end(), std::begin(rest), std::end(rest));
        return r;
    }();
    return rows;
}

// The X library is opened on the first question about the keyboard (as the
// GUI library opens it itself) rather than with the program: a run without a
// display never needs it and the X libraries it pulls in.
using XkbGetIndicatorStateFn = Status (*)(Display *, unsigned int, unsigned int *);
// Filled in by x_display and possibly null, so it may be called only after x_display has returned
// a display.
XkbGetIndicatorStateFn s_getIndicatorState = nullptr;

// Returns a connection of its own, kept for the whole run, or null. The attempt is made once: a
// failure is remembered too, and later calls do not try again.
Display *x_display()
{
    static Display *d = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // A headless run (-nogui) keeps off the display even when one is set.
        const char *name = std::getenv("DISPLAY");
        if (!name || !*name || kivapp_headless())
            return;
        // The library is never closed on success, because the connection and the stored function
        // pointer go on using it.
        void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        auto open = reinterpret_cast<Display *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
        s_getIndicatorState = reinterpret_cast<XkbGetIndicatorStateFn>(dlsym(lib, "XkbGetIndicatorState"));
        // The display is opened only if both functions were found, so a non-null result also
        // guarantees s_getIndicatorState.
        if (open && s_getIndicatorState)
            d = open(nullptr);
    });
    return d;
}

bool caps_lock_on()
{
    Display *d = x_display();
    unsigned int state = 0;
    // The display is tested first since the function pointer may be null without it. No display or
    // a failed query counts as caps lock off.
    if (!d || s_getIndicatorState(d, XkbUseCoreKbd, &state) != Success)
        return false;
    // Bit 0 of the indicator state is taken as the caps lock lamp.
    return (state & 1u) != 0;
}

juce::Rectangle<int> display_area(const juce::Displays::Display &d, long workarea)
{
    // The user area leaves out what the desktop reserves, such as task bars; the total area is the
    // whole display.
    return workarea ? d.userArea : d.totalArea;
}

void to_rect(const juce::Rectangle<int> &r, t_rect *out)
{
    if (out)
        rect_from_juce_rectangle(&r, out);
}

// Asks the view by message for a component. The view answers by writing through the last argument,
// and c starts null so that a view which writes nothing yields null, which callers test for.
juce::Component *component_from_view(t_object *view, const char *message, t_object *box)
{
    juce::Component *c = nullptr;
    if (box)
        object_method(view, gensym(message), box, &c);
    else
        object_method(view, gensym(message), &c);
    return c;
}

// Chooses the target from what is given: view and box set the cursor on that box in that view, a
// box alone in every view of its patcher, a view alone on the patcher's content. With neither,
// nothing happens.
void jmouse_dosetcursor(t_object *view, t_object *box, const juce::MouseCursor &cursor)
{
    if (view && box) {
        if (auto *c = component_from_view(view, "boxcomponent", box))
            c->setMouseCursor(cursor);
    } else if (box) {
        // A patcher can be open in several views, each with its own component for the box, so all
        // are visited.
        for (t_object *v = jpatcher_get_firstview(jbox_get_patcher(box)); v; v = patcherview_get_nextview(v))
            if (auto *c = component_from_view(v, "boxcomponent", box))
                c->setMouseCursor(cursor);
    } else if (view) {
        if (auto *c = component_from_view(view, "patchercontentcomponent", nullptr)) {
            c->setMouseCursor(cursor);
            // The update makes the new shape show without waiting for a mouse move. It reaches for
            // the desktop, hence the display check.
            if (kiv_gui_has_display())
                juce::Desktop::getInstance().getMainMouseSource().forceMouseCursorUpdate();
        }
    }
}

} // namespace

// Guards the calls here that touch the desktop. It needs both a DISPLAY value and a running
// message manager, which it looks up without creating one. It is evaluated afresh each time, so
// the answer can change once the GUI has started.
bool kiv_gui_has_display()
{
    const char *name = std::getenv("DISPLAY");
    return name && *name && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

// The table is tried first. Capital letters then become small ones, 65 to 97, and other codes pass
// through unchanged.
long kiv_keycode_from_juce_keycode(long code)
{
    for (const auto &r : key_table())
        if (r.juce == code)
            return r.kiv;
    if (code >= 'A' && code <= 'Z')
        return code + 32;
    return code;
}

long juce_keycode_from_kiv_keycode(long code)
{
    // The range test spares ordinary characters the search; they are returned as they are.
    if (code >= -54 && code <= -2)
        for (const auto &r : key_table())
            if (r.kiv == code)
                return r.juce;
    return code;
}

// Starts from the typed text and replaces it for keys that have a fixed control code here. F1 to
// F12 all give 16, so they can be told apart only by key code.
long kiv_character_from_key(long juceKeyCode, juce::juce_wchar text, long mods)
{
    using K = juce::KeyPress;
    long c = (long)text;
    const long k = juceKeyCode;
    if (k == K::leftKey)
        c = 28;
    else if (k == K::rightKey)
        c = 29;
    else if (k == K::upKey)
        c = 30;
    else if (k == K::downKey)
        c = 31;
    else if (k == K::pageUpKey)
        c = 11;
    else if (k == K::pageDownKey)
        c = 12;
    else if (k == K::homeKey)
        c = 1;
    else if (k == K::endKey)
        c = 4;
    else if (k == K::deleteKey)
        c = 127;
    else if (k >= K::F1Key && k <= K::F12Key)
        c = 16;
    // Runs last so that a control combination overrides the choices above; Alt switches it off.
    // Small letters are raised first, then 64 is taken away: c is 99, becomes 67 and gives 3. Only
    // keys 64 to 95 qualify, giving 0 to 31.
    if ((mods & eControlKey) && !(mods & eAltKey)) {
        long key = k;
        if (key >= 'a' && key <= 'z')
            key -= 32;
        if (key - 64 >= 0 && key - 64 <= 31)
            c = key - 64;
    }
    return c;
}

long kiv_character_from_juce_keypress(const juce::KeyPress &key)
{
    // The modifiers made here never carry eControlKey, so the control step of
    // kiv_character_from_key applies only to callers that pass that bit themselves.
    return kiv_character_from_key(key.getKeyCode(), key.getTextCharacter(),
                                  kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), 0));
}

// Codes that kiv_character_from_key assigns to keys without text give 0, meaning no text. The list
// must stay in step with that method.
juce::juce_wchar juce_textcharacter_from_kiv_character(long c)
{
    switch (c) {
    case 1:
    case 4:
    case 11:
    case 12:
    case 16:
    case 28:
    case 29:
    case 30:
    case 31:
    case 127:
        return 0;
    default:
        return (juce::juce_wchar)c;
    }
}

// Collects keys, buttons and caps lock into one set of bits. The caller says whether the event is
// a repeat, as the GUI library's modifiers do not hold that.
long kiv_modifiers_from_juce_modifier_keys(const juce::ModifierKeys &m, long repeat)
{
    long r = 0;
    // Ctrl is the command key here; the control bit is never given.
    if (m.isCommandDown())
        r |= eCommandKey;
    if (m.isShiftDown())
        r |= eShiftKey;
    if (m.isAltDown())
        r |= eAltKey;
    if (m.isLeftButtonDown())
        r |= eLeftButton;
    // A right click also counts as a request for the popup menu, so both bits are set together.
    if (m.isRightButtonDown())
        r |= eRightButton | ePopupMenu;
    if (m.isMiddleButtonDown())
        r |= eMiddleButton;
    // The GUI library's modifiers have no caps lock flag, so each call asks the X server when a
    // display is open.
    if (caps_lock_on())
        r |= eCapsLock;
    if (repeat)
        r |= eAutoRepeat;
    return r;
}

// Not an exact inverse of the method above. On Linux the library's command and ctrl flags are the
// same bit, so eControlKey comes back as eCommandKey, and eCapsLock and eAutoRepeat have no
// counterpart and are dropped.
juce::ModifierKeys juce_modifiers_from_kiv_modifiers(long m)
{
    int f = 0;
    if (m & eCommandKey)
        f |= juce::ModifierKeys::commandModifier;
    if (m & eShiftKey)
        f |= juce::ModifierKeys::shiftModifier;
    if (m & eControlKey)
        f |= juce::ModifierKeys::ctrlModifier;
    if (m & eAltKey)
        f |= juce::ModifierKeys::altModifier;
    if (m & eLeftButton)
        f |= juce::ModifierKeys::leftButtonModifier;
    if (m & eRightButton)
        f |= juce::ModifierKeys::rightButtonModifier;
    if (m & eMiddleButton)
        f |= juce::ModifierKeys::middleButtonModifier;
    if (m & ePopupMenu)
        f |= juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::ctrlModifier;
    return juce::ModifierKeys(f);
}

juce::MouseCursor::StandardCursorType jmouse_cursortype_to_juce_cursortype(int type)
{
    // The GUI library's enumeration begins with "parent cursor": map by name.
    using C = juce::MouseCursor;
    // The position in the table is the program's cursor code, 0 to 18, so entries must not be
    // reordered: 0 hides the pointer and 1 is the normal arrow.
    static const C::StandardCursorType table[19] = {
        C::NoCursor,           C::NormalCursor,          C::WaitCursor,
        C::IBeamCursor,        C::CrosshairCursor,       C::CopyingCursor,
        C::PointingHandCursor, C::DraggingHandCursor,    C::LeftRightResizeCursor,
        C::UpDownResizeCursor, C::UpDownLeftRightResizeCursor, C::TopEdgeResizeCursor,
        C::BottomEdgeResizeCursor, C::LeftEdgeResizeCursor, C::RightEdgeResizeCursor,
        C::TopLeftCornerResizeCursor, C::TopRightCornerResizeCursor, C::BottomLeftCornerResizeCursor,
        C::BottomRightCornerResizeCursor,
    };
    // Codes outside the table give the normal cursor.
    return type >= 0 && type <= 18 ? table[type] : C::NormalCursor;
}

// Reports the state the GUI library last recorded from events, without asking the system.
extern "C" long jkeyboard_getcurrentmodifiers(void)
{
    return kiv_modifiers_from_juce_modifier_keys(juce::ModifierKeys::currentModifiers, 0);
}

long jkeyboard_getcurrentmodifiers_realtime()
{
    // Asking the system for the present state needs a display; without one the recorded state is
    // used.
    if (!kiv_gui_has_display())
        return kiv_modifiers_from_juce_modifier_keys(juce::ModifierKeys::currentModifiers, 0);
    return kiv_modifiers_from_juce_modifier_keys(juce::ModifierKeys::getCurrentModifiersRealtime(), 0);
}

// Without a display the position is 0,0. Either pointer may be null if that coordinate is not
// wanted.
extern "C" void jmouse_getposition_global(int *x, int *y)
{
    juce::Point<int> p;
    if (kiv_gui_has_display())
        p = juce::Desktop::getInstance().getMousePosition();
    if (x)
        *x = p.x;
    if (y)
        *y = p.y;
}

extern "C" void jmouse_setposition_global(int x, int y)
{
    if (kiv_gui_has_display())
        juce::Desktop::getInstance().setMousePosition({x, y});
}

extern "C" void jmouse_setposition_view(t_object *view, double cx, double cy)
{
    if (!view)
        return;
    t_atom_long sx = 0, sy = 0;
    // The pointer moves only if the view could convert the canvas point to the screen.
    if (patcherview_canvas_to_screen(view, cx, cy, &sx, &sy))
        jmouse_setposition_global((int)sx, (int)sy);
}

extern "C" void jmouse_setposition_box(t_object *view, t_object *box, double bx, double by)
{
    if (!view || !box)
        return;
    t_rect r{};
    // Zero means success here, unlike in the canvas conversion above. The box's corner in this
    // view is then added: a corner at x 100 and bx 5 aim at canvas x 105.
    if (jbox_get_rect_for_view(box, view, &r) != 0)
        return;
    jmouse_setposition_view(view, r.x + bx, r.y + by);
}

extern "C" void jmouse_setcursor(t_object *view, t_object *box, t_jmouse_cursortype type)
{
    jmouse_dosetcursor(view, box, juce::MouseCursor(jmouse_cursortype_to_juce_cursortype(type)));
}

// The hot spot hx, hy is counted in the image's own pixels. A missing surface or invalid image
// leaves the cursor as it was.
extern "C" void jmouse_setcursor_surface(t_object *view, t_object *box, t_jsurface *s, int hx, int hy)
{
    if (!s || !s->image.isValid())
        return;
    jmouse_dosetcursor(view, box, juce::MouseCursor(s->image, hx, hy));
}

extern "C" long jmonitor_getnumdisplays(void)
{
    return kiv_gui_has_display() ? juce::Desktop::getInstance().getDisplays().displays.size() : 0;
}

// For a bad index or without a display, rect keeps its old contents, so callers should set it
// beforehand. Indices start at 0.
extern "C" void jmonitor_getdisplayrect(long workarea, long index, t_rect *rect)
{
    if (!rect || !kiv_gui_has_display())
        return;
    const auto &list = juce::Desktop::getInstance().getDisplays().displays;
    if (index >= 0 && index < list.size())
        to_rect(display_area(list.getReference((int)index), workarea), rect);
}

extern "C" void jmonitor_getdisplayrect_foralldisplays(long workarea, t_rect *rect)
{
    if (!rect || !kiv_gui_has_display())
        return;
    juce::Rectangle<int> all;
    // The first area replaces the empty start value and later ones enlarge it. Displays of 1920 by
    // 1080 at 0,0 and 1280 by 1024 at 1920,0 give 3200 by 1080, which includes a strip that no
    // display shows.
    for (const auto &d : juce::Desktop::getInstance().getDisplays().displays)
        all = all.isEmpty() ? display_area(d, workarea) : all.getUnion(display_area(d, workarea));
    to_rect(all, rect);
}

extern "C" void jmonitor_getdisplayrect_forpoint(long workarea, t_pt pt, t_rect *rect)
{
    if (!rect || !kiv_gui_has_display())
        return;
    auto &displays = const_cast<juce::Displays &>(juce::Desktop::getInstance().getDisplays());
    // Rereads the monitor layout so that a change since the last call counts. The const_cast is
    // needed because the desktop hands out a const object and refreshing modifies it.
    displays.refresh();
    if (const auto *d = displays.getDisplayForPoint({(int)pt.x, (int)pt.y}))
        to_rect(display_area(*d, workarea), rect);
}

bool kiv_monitor_workarea_for_point(double x, double y, t_rect *out)
{
    if (!kiv_gui_has_display())
        return false;
    // The query leaves its rectangle untouched on failure, so starting from zeros turns a failure
    // into an empty area, caught below. out is written only on success.
    t_rect r{0, 0, 0, 0};
    jmonitor_getdisplayrect_forpoint(1, t_pt{x, y}, &r);
    if (r.width <= 0 || r.height <= 0)
        return false;
    *out = r;
    return true;
}

// Maps an editing command's name to the GUI library's standard command number. Names must match
// exactly, in lower case; 0 means no such command.
extern "C" long jmenu_jucecommandid(t_symbol *name)
{
    if (!name)
        return 0;
    const std::string n = name->name;
    if (n == "cut")
        return 0x1003;
    if (n == "copy")
        return 0x1004;
    if (n == "paste")
        return 0x1005;
    if (n == "selectall")
        return 0x1006;
    if (n == "undo")
        return 0x1008;
    if (n == "redo")
        return 0x1009;
    return 0;
}

void jgraphics_setscrollmultiplier(double m)
{
    // The GUI library has no global wheel multiplier; viewports read this one.
    extern float g_kiv_scrollmultiplier;
    g_kiv_scrollmultiplier = (float)m;
}

// Must stay outside the unnamed namespace, as the declaration inside the setter and readers
// elsewhere link to it by name. Until set, 1.0 leaves scrolling unscaled.
float g_kiv_scrollmultiplier = 1.0f;
