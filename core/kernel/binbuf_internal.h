// What the message buffers share with the box text: symbol conversion, the
// packed append, and the items of the text form.
#pragma once

#include <string>

#include "kiv/binbuf.h"

namespace kiv::binbuf {

// Semicolons and commas carry no value in the packed form.
bool has_value(int type);
// A backslash makes the next character literal and is dropped.
std::string unescape(const char *text);
// "$1" to dollar 1, "$1-x" to dollar symbol 1-x, the exact texts ";" and ","
// to separators, backslashes removed from other symbols.
void convert_symbol(t_atom *a);
// "#1" to dollar 1, "#1-x" to dollar symbol 1-x; "#12" stays.
void convert_pound(t_atom *a);
// The one append behind every filling operation; 0 or -1 (buffer unchanged).
short append(t_binbuf *b, long n, const t_atom *av, bool reserve, bool presized);
void make_empty(t_binbuf *b);

// Text flags of escaping: commas / semicolons left as ordinary characters.
constexpr long kTextCommaOrdinary = 1;
constexpr long kTextSemiOrdinary = 2;

// The escaped text of a symbol.
std::string escape(const char *text, long flags);
// "%f" of the value with the trailing zeros and display errors tidied.
std::string float_text(double value);
// The item of one atom in the text form, appended to out.
void append_item(std::string &out, const t_atom &a, long flags);
// The text with every CR, CR LF and LF made one LF.
std::string native_lines(const char *p, size_t n);
// Whether an item for this atom type follows the previous one after a space.
inline bool spaced(int previousType, int type)
{
    return previousType != A_SEMI && type != A_SEMI && type != A_COMMA;
}

// How deep the patchers of an older text form document nest ("#N vpatcher"
// opens one, "#P pop" closes it), counted up to limit + 1: one pass.
long patcher_depth(void *x, long limit);

} // namespace kiv::binbuf
