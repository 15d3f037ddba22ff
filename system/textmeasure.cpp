// Text measuring: the deterministic measurer of headless runs and the GUI
// library's fonts, behind one layout routine shared by both.
#include "kiv/textmeasure.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/symbol.h"

namespace {

bool g_usefonts = false;

// Families the system asks for and the installed free faces drawn for them:
// the GUI library draws nothing for a family that is not installed.
struct Alias {
    const char *asked;
    const char *installed;
};
constexpr Alias k_aliases[] = {
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
    {"Helvetica Neue", "Liberation Sans"},
    {"Lucida Grande", "Liberation Sans"},
    {"Geneva", "Liberation Sans"},
    {"Verdana", "DejaVu Sans"},
    {"Tahoma", "DejaVu Sans"},
    {"Times", "Liberation Serif"},
    {"Times New Roman", "Liberation Serif"},
    {"Georgia", "DejaVu Serif"},
    {"Courier", "Liberation Mono"},
    {"Courier New", "Liberation Mono"},
    {"Monaco", "DejaVu Sans Mono"},
    {"Menlo", "DejaVu Sans Mono"},
};

const char *aliasOf(const char *name)
{
    for (const Alias &a : k_aliases)
        if (juce::String(a.asked).equalsIgnoreCase(name))
            return a.installed;
    return name;
}

juce::Font juceFont(symbol *name, double size, long face)
{
    int style = juce::Font::plain;
    if (face & 1)
        style |= juce::Font::bold;
    if (face & 2)
        style |= juce::Font::italic;
    const char *family = aliasOf(name && name->name[0] ? name->name : "Arial");
    // Sizes are points; the library's fonts are sized by height.
    return juce::Font(juce::String::fromUTF8(family), 12.0f, style)
        .withPointHeight(static_cast<float>(size > 0 ? size : 12));
}

// Code points in a UTF-8 text (continuation bytes are not counted).
size_t codepoints(const char *s, size_t n)
{
    size_t c = 0;
    for (size_t i = 0; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            ++c;
    return c;
}

double widthOf(const char *s, size_t n, symbol *font, double size, long face)
{
    if (!g_usefonts)
        return static_cast<double>(codepoints(s, n)) * size * 0.5;
    return juceFont(font, size, face).getStringWidthFloat(juce::String::fromUTF8(s, static_cast<int>(n)));
}

// Length of the UTF-8 sequence that starts at s[i].
size_t seqlen(const char *s, size_t i, size_t n)
{
    size_t k = 1;
    while (i + k < n && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80)
        ++k;
    return k;
}

} // namespace

extern "C" {

void textmeasure_usefonts(long on) { g_usefonts = on != 0; }
long textmeasure_usingfonts(void) { return g_usefonts ? 1 : 0; }

symbol *textmeasure_fontalias(symbol *name)
{
    if (!name)
        return nullptr;
    const char *to = aliasOf(name->name);
    return to == name->name ? name : gensym(to);
}

double textmeasure_textwidth(const char *text, symbol *fontname, double size, long face)
{
    if (!text)
        return 0;
    return widthOf(text, std::strlen(text), fontname, size, face);
}

double textmeasure_lineheight(symbol *fontname, double size, long face)
{
    if (!g_usefonts)
        return size * 4.0 / 3.0;
    return juceFont(fontname, size, face).getHeight();
}

double textmeasure_heighttocharheightratio(symbol *fontname, double size, long face)
{
    if (!g_usefonts)
        return 1;
    juce::Font f = juceFont(fontname, size, face);
    float points = f.getHeightInPoints();
    return points > 0 ? f.getHeight() / points : 1.0;
}

void textmeasure_layout(const char *text, symbol *fontname, double size, long face, double width,
                        const double *margins, t_textmeasure_layout *out)
{
    if (!out)
        return;
    const double defaults[4] = {TEXTMEASURE_MARGIN_LEFT, TEXTMEASURE_MARGIN_TOP, TEXTMEASURE_MARGIN_RIGHT,
                                TEXTMEASURE_MARGIN_BOTTOM};
    const double *m = margins ? margins : defaults;
    double lineh = textmeasure_lineheight(fontname, size, face);
    double onechar = widthOf("M", 1, fontname, size, face);
    out->minwidth = onechar + m[0] + m[2];
    out->minheight = lineh + m[1] + m[3];
    const char *s = text ? text : "";
    size_t n = std::strlen(s);
    double room = std::max(0.0, width - m[0] - m[2]);

    long lines = 0;
    double longest = 0;
    auto endLine = [&](double w) {
        ++lines;
        longest = std::max(longest, w);
    };
    size_t i = 0;
    while (i < n) {
        // One paragraph up to a line break.
        size_t end = i;
        while (end < n && s[end] != '\n' && s[end] != '\r')
            ++end;
        double linew = 0;  // laid-out width of the current line, trailing spaces left out
        double penw = 0;   // pen position, spaces included
        bool empty = true; // nothing on the line yet
        size_t j = i;
        while (j < end) {
            if (s[j] == ' ') {
                penw += widthOf(" ", 1, fontname, size, face);
                ++j;
                continue;
            }
            size_t w0 = j;
            while (j < end && s[j] != ' ')
                ++j;
            double ww = widthOf(s + w0, j - w0, fontname, size, face);
            if (!empty && penw + ww > room) {
                endLine(linew);
                penw = 0;
                linew = 0;
                empty = true;
            }
            if (empty && ww > room) {
                // A word wider than the line breaks between characters (at least one per line).
                size_t k = w0;
                while (k < j) {
                    size_t take = seqlen(s, k, j);
                    double cw = widthOf(s + k, take, fontname, size, face);
                    if (!empty && penw + cw > room) {
                        endLine(linew);
                        penw = 0;
                        linew = 0;
                    }
                    penw += cw;
                    linew = penw;
                    empty = false;
                    k += take;
                }
                continue;
            }
            penw += ww;
            linew = penw;
            empty = false;
        }
        endLine(linew);
        // "\r\n" is one break.
        if (end < n && s[end] == '\r' && end + 1 < n && s[end + 1] == '\n')
            ++end;
        i = end + 1;
        if (end < n && i == n)
            endLine(0); // a text ending in a break has an empty last line
    }
    out->lines = lines;
    out->width = longest + m[0] + m[2];
    out->height = static_cast<double>(lines) * lineh + m[1] + m[3];
}

} // extern "C"
