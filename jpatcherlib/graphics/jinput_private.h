// Conversions between the GUI library's key, modifier and cursor values and
// the program's own codes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jinput.h"

long kiv_keycode_from_juce_keycode(long code);
long juce_keycode_from_kiv_keycode(long code);
long kiv_character_from_juce_keypress(const juce::KeyPress &key);
// The character with the key code and modifiers the key press carries.
long kiv_character_from_key(long juceKeyCode, juce::juce_wchar text, long kivModifiers);
juce::juce_wchar juce_textcharacter_from_kiv_character(long c);
long kiv_modifiers_from_juce_modifier_keys(const juce::ModifierKeys &m, long repeat);
juce::ModifierKeys juce_modifiers_from_kiv_modifiers(long m);
juce::MouseCursor::StandardCursorType jmouse_cursortype_to_juce_cursortype(int type);
long jkeyboard_getcurrentmodifiers_realtime();
// True when a display can be used (DISPLAY set and the GUI library started).
bool kiv_gui_has_display();
void jgraphics_setscrollmultiplier(double m);
