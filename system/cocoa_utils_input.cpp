// Input state read from the X server (not from the event stream), the
// cursor, and the user's languages.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "jpatcherlib/graphics/jinput_private.h"
#include "kiv/cocoa_utils.h"
#include "kiv/kivapplication.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace {

// Key codes the callers use, and the X key symbols that stand for them.
// Ctrl is the command key here; the separate control key is never reported
// (as with the modifier bits).
struct KeyRow {
    // The code is what callers pass to keyDown. A row lists up to two key symbols, for keys that
    // exist on both sides of the keyboard; a 0 in the second slot means there is none, and symDown
    // reports it as not pressed.
    long code;
    KeySym syms[2];
};

// These must match the codes in kKeys, where all but kControl have a row.
constexpr long kCommand = 55, kShift = 56, kCapsLock = 57, kOption = 58, kControl = 59, kPeriod = 47;

// The codes have gaps and do not follow the characters (22 is the 6 key, 23 the 5 key), so keyDown
// searches by code and never indexes the table. The first row with a matching code decides.
const KeyRow kKeys[] = {
    {0, {XK_a, 0}},        {1, {XK_s, 0}},          {2, {XK_d, 0}},          {3, {XK_f, 0}},
    {4, {XK_h, 0}},        {5, {XK_g, 0}},          {6, {XK_z, 0}},          {7, {XK_x, 0}},
    {8, {XK_c, 0}},        {9, {XK_v, 0}},          {11, {XK_b, 0}},         {12, {XK_q, 0}},
    {13, {XK_w, 0}},       {14, {XK_e, 0}},         {15, {XK_r, 0}},         {16, {XK_y, 0}},
    {17, {XK_t, 0}},       {18, {XK_1, 0}},         {19, {XK_2, 0}},         {20, {XK_3, 0}},
    {21, {XK_4, 0}},       {22, {XK_6, 0}},         {23, {XK_5, 0}},         {24, {XK_equal, 0}},
    {25, {XK_9, 0}},       {26, {XK_7, 0}},         {27, {XK_minus, 0}},     {28, {XK_8, 0}},
    {29, {XK_0, 0}},       {30, {XK_bracketright, 0}}, {31, {XK_o, 0}},      {32, {XK_u, 0}},
    {33, {XK_bracketleft, 0}}, {34, {XK_i, 0}},     {35, {XK_p, 0}},         {36, {XK_Return, 0}},
    {37, {XK_l, 0}},       {38, {XK_j, 0}},         {39, {XK_apostrophe, 0}}, {40, {XK_k, 0}},
    {41, {XK_semicolon, 0}}, {42, {XK_backslash, 0}}, {43, {XK_comma, 0}},   {44, {XK_slash, 0}},
    {45, {XK_n, 0}},       {46, {XK_m, 0}},         {kPeriod, {XK_period, 0}}, {48, {XK_Tab, 0}},
    {49, {XK_space, 0}},   {50, {XK_grave, 0}},     {51, {XK_BackSpace, 0}}, {53, {XK_Escape, 0}},
    {kCommand, {XK_Control_L, XK_Control_R}},       {kShift, {XK_Shift_L, XK_Shift_R}},
    {kCapsLock, {XK_Caps_Lock, 0}},                 {kOption, {XK_Alt_L, XK_Alt_R}},
    {96, {XK_F5, 0}},      {97, {XK_F6, 0}},        {98, {XK_F7, 0}},        {99, {XK_F3, 0}},
    {100, {XK_F8, 0}},     {101, {XK_F9, 0}},       {103, {XK_F11, 0}},      {109, {XK_F10, 0}},
    {111, {XK_F12, 0}},    {115, {XK_Home, 0}},     {116, {XK_Prior, 0}},    {117, {XK_Delete, 0}},
    {118, {XK_F4, 0}},     {119, {XK_End, 0}},      {120, {XK_F2, 0}},       {121, {XK_Next, 0}},
    {122, {XK_F1, 0}},     {123, {XK_Left, 0}},     {124, {XK_Right, 0}},    {125, {XK_Down, 0}},
    {126, {XK_Up, 0}},
};

using QueryKeymapFn = int (*)(::Display *, char[32]);

// The GUI library's own connection (none headless or before the GUI).
::Display *display()
{
    if (kivapp_headless() || !kiv_gui_has_display())
        return nullptr;
    // Asking without creating keeps a mere state query from starting the window system itself.
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    return xws ? xws->getDisplay() : nullptr;
}

QueryKeymapFn queryKeymap()
{
    static QueryKeymapFn fn = nullptr;
    static std::once_flag once;
    // The handle is not closed again, so the library stays mapped for as long as the stored
    // function pointer can be called.
    std::call_once(once, [] {
        // Already mapped by the GUI library: this only finds it.
        if (void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
            fn = reinterpret_cast<QueryKeymapFn>(dlsym(lib, "XQueryKeymap"));
    });
    return fn;
}

// The key map has one bit for each of the 256 key codes, eight to a byte. Key code 38, for
// example, is in byte 38 >> 3 = 4 under the mask 1 << (38 & 7) = 64.
bool symDown(::Display *d, const char keys[32], KeySym sym)
{
    if (!sym)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const KeyCode code = juce::X11Symbols::getInstance()->xKeysymToKeycode(d, sym);
    // Key code 0 means no key on the current layout gives this symbol; without the test, bit 0 of
    // the first byte would be read as its state.
    return code && (keys[code >> 3] & (1 << (code & 7))) != 0;
}

// Takes a fresh snapshot of the whole keyboard on each call, then tests the row's symbols in it.
// Answers 0 when there is no display or no query function.
long keyDown(long code)
{
    ::Display *d = display();
    QueryKeymapFn query = queryKeymap();
    if (!d || !query)
        return 0;
    for (const KeyRow &row : kKeys) {
        if (row.code != code)
            continue;
        char keys[32] = {};
        {
            // The lock covers just this request; symDown takes its own for the key code lookup.
            juce::XWindowSystemUtilities::ScopedXLock lock;
            query(d, keys);
        }
        // Either side counts: with only the right shift held, the first test fails, the second
        // succeeds and the answer is 1.
        return symDown(d, keys, row.syms[0]) || symDown(d, keys, row.syms[1]) ? 1 : 0;
    }
    // Codes without a row end here, kControl among them.
    return 0;
}

// The pointer's button and modifier mask.
unsigned int pointerMask()
{
    ::Display *d = display();
    if (!d)
        return 0;
    auto *x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // The call fails when the pointer is on another screen than this root window, and then no
    // button counts as down. It fills in all the positions too, but only the mask is used.
    if (!x->xQueryPointer(d, x->xRootWindow(d, x->xDefaultScreen(d)), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return 0;
    return mask;
}

char *copyText(const char *text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text);
    // The extra byte is already cleared and ends the string: for "abc", four bytes are allocated
    // and three copied.
    auto *p = reinterpret_cast<char *>(sysmem_newptrclear(t_ptr_size(n + 1)));
    if (p)
        std::memcpy(p, text, n);
    return p;
}

} // namespace

extern "C" {

long cocoa_utils_leftmousebuttondown(void) { return (pointerMask() & Button1Mask) ? 1 : 0; }
long cocoa_utils_keydown(long keycode) { return keyDown(keycode); }
long cocoa_utils_cmddown(void) { return keyDown(kCommand); }
long cocoa_utils_shiftdown(void) { return keyDown(kShift); }
long cocoa_utils_alphalockdown(void) { return keyDown(kCapsLock); }
long cocoa_utils_optiondown(void) { return keyDown(kOption); }
long cocoa_utils_ctrldown(void) { return keyDown(kControl); }

long cocoa_utils_cmdperioddown(void)
{
    // Only while one of our windows has the keyboard.
    if (!display() || !juce::Process::isForegroundProcess())
        return 0;
    // Each keyDown call reads the keyboard anew, so the two keys come from separate snapshots.
    return keyDown(kPeriod) && keyDown(kCommand) ? 1 : 0;
}

void cocoa_utils_hidecursor(void)
{
    if (display())
        juce::Desktop::getInstance().getMainMouseSource().hideCursor();
}

void cocoa_utils_showcursor(void)
{
    if (display())
        juce::Desktop::getInstance().getMainMouseSource().revealCursor();
}

void cocoa_utils_getpreferredlanguage(char **code, char **name)
{
    translation_getpreferredlanguage(code, name);
}

void cocoa_utils_getnameforlanguagecode(const char *code, char **name)
{
    // A null code sets the result to null, as does a language without a name; otherwise the caller
    // receives its own sysmem copy.
    if (name)
        *name = code ? copyText(translation_languagename(code)) : nullptr;
}

} // extern "C"
