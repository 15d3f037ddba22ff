// The box colour palette of older patchers' colour numbers, kept as a
// preference script, the fixed colour palette, and the font-name maps.
#include "kiv/boxcolor.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <mutex>
#include <vector>

#include <algorithm>

#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"

namespace {

// Holds sixteen box colours that can be changed, a fixed palette of 48 colours and two font-name
// maps. At start-up boxcolor_init replays the preference script through boxcolor_message, which
// widens the 8-bit parts and passes them to boxcolor_setcolor; a call with save set writes the
// whole table back. Entry 0 can be read but not changed, since both setters accept only 1 to 15.
// The font maps are separate from the colours and share one lock.
t_kivrgbcolor g_boxcolors[16] = {
    {0xAAAA, 0xAAAA, 0xAAAA}, {0xCCCC, 0x9C28, 0x6147}, {0xFFFF, 0xBD6F, 0x9C28}, {0xCCCC, 0x8CCC, 0x8CCC},
    {0xFFFF, 0x9C28, 0x9C28}, {0xFFFF, 0xE3D6, 0x170A}, {0x28F5, 0xCCCC, 0x8CCC}, {0x4A3D, 0x9C28, 0x6147},
    {0x6147, 0x9C28, 0x9C28}, {0x9C28, 0xB332, 0xFFFF}, {0xC28E, 0xB5C1, 0xCF5B}, {0x9999, 0x9999, 0xFFFF},
    {0x6666, 0x6666, 0xCCCC}, {0x9999, 0x6666, 0x9999}, {0xFFFF, 0x5C28, 0xAE13}, {0xFFFF, 0x8A3C, 0xD709},
};

// Never changes at run time. palette_getcolor checks its index against 47, so that limit has to
// follow the size given here.
constexpr t_kivrgbcolor kPalette[48] = {
    {0xFFFF, 0xFFFF, 0xFFFF}, {0x0000, 0x0000, 0x0000}, {0xCE00, 0x9C00, 0x6300}, {0xFFFF, 0x6666, 0x3333},
    {0x2900, 0xCC00, 0x8D00}, {0x0000, 0xBBBB, 0x0000}, {0x3100, 0x9C00, 0x6300}, {0x3333, 0x6666, 0x6666},
    {0x9999, 0xFFFF, 0xFFFF}, {0x0000, 0x9999, 0xFFFF}, {0x0000, 0x0000, 0xDDDD}, {0x3333, 0x0000, 0x9999},
    {0xC300, 0xB600, 0xD100}, {0x9999, 0x9999, 0xFFFF}, {0x6666, 0x6666, 0xCCCC}, {0x3333, 0x3333, 0x6666},
    {0xFFFF, 0x5D00, 0xD700}, {0x9999, 0x0000, 0x6666}, {0x9999, 0x6666, 0x9999}, {0xFFFF, 0xFFFF, 0xCCCC},
    {0xEEEE, 0xEEEE, 0xEEEE}, {0xDDDD, 0xDDDD, 0xDDDD}, {0xCCCC, 0xCCCC, 0xCCCC}, {0xBBBB, 0xBBBB, 0xBBBB},
    {0xAAAA, 0xAAAA, 0xAAAA}, {0x8888, 0x8888, 0x8888}, {0x7777, 0x7777, 0x7777}, {0x5555, 0x5555, 0x5555},
    {0x4444, 0x4444, 0x4444}, {0x2222, 0x2222, 0x2222}, {0x1111, 0x1111, 0x1111}, {0xFFFF, 0xBE00, 0x9D00},
    {0xFFFF, 0xE500, 0x1800}, {0xDDDD, 0x0000, 0x0000}, {0xFFFF, 0x9999, 0x9999}, {0x9C00, 0xB500, 0xFFFF},
    {0xFFFF, 0x8B00, 0xD700}, {0x6300, 0x9C00, 0x9C00}, {0xCE00, 0x8E00, 0x8E00}, {0x7000, 0x1C69, 0x4D6B},
    {0x8000, 0x3F6E, 0x394F}, {0x7657, 0x8DDD, 0x6C79}, {0x534F, 0x5900, 0x2AB8}, {0x5586, 0x8653, 0x9000},
    {0xD000, 0x8F22, 0x26B0}, {0x8E00, 0x6DBF, 0xCDDD}, {0xBDDD, 0xA37C, 0xB0C9}, {0x5EB3, 0xCDDD, 0xCDDD},
};

struct FontMapEntry {
    t_symbol *from;
    t_symbol *to;
    long generic;
};

// Guards both maps below; the add, lookup and clear functions each hold it for their whole search
// or change.
std::mutex g_fontmapLock;
// Holds at most one entry per source name, as add_replacing is the only function that fills it.
std::vector<FontMapEntry> g_fontmap;
std::vector<FontMapEntry> g_savefontmap;

void add_replacing(std::vector<FontMapEntry> &map, t_symbol *from, t_symbol *to, long generic)
{
    if (!from || !to)
        return;
    std::lock_guard<std::mutex> lock(g_fontmapLock);
    for (auto &e : map)
        if (e.from == from) {
            // The entry is changed in place, so a later call for the same name wins.
            e.to = to;
            return;
        }
    map.push_back({from, to, generic});
}

// Appends without looking for the name. Lookups stop at the first match, so with duplicates the
// earliest entry wins, the reverse of add_replacing.
void add_always(std::vector<FontMapEntry> &map, t_symbol *from, t_symbol *to, long generic)
{
    if (!from || !to)
        return;
    std::lock_guard<std::mutex> lock(g_fontmapLock);
    map.push_back({from, to, generic});
}

// Clamps to 0..1, then rounds to the nearest step: 0.5 gives 32767.5 + 0.5 = 32768, and 1.0 gives
// 65535. A NaN becomes 0, because fmax returns its other argument.
uint16_t to16(double c)
{
    c = std::fmin(1.0, std::fmax(0.0, c));
    return (uint16_t)(c * 65535.0 + 0.5);
}

} // namespace

short boxcolor_init(void)
{
    // Only "kiv boxcolor" lines act: the file is in the user's folder, and
    // a general script could send anything anywhere.
    short folder = 0;
    // The path is built in the application's own style first and then converted, since the file
    // reader is given the native form.
    char canonical[MAX_PATH_CHARS], native[MAX_PATH_CHARS];
    if (preferences_path(nullptr, 0, &folder) != 0 || path_topathname(folder, "kivboxcolors.txt", canonical) != 0 ||
        path_nameconform(canonical, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) != 0)
        return -1;
    void *b = binbuf_new();
    if (!b)
        return -1;
    if (binbuf_read(b, native, 0, 0) != 0) {
        freeobject(static_cast<t_object *>(b));
        return -1;
    }
    std::vector<t_atom> line;
    long ti = 0, vo = 0;
    t_atom a;
    auto run = [&] {
        // A line counts only with exactly seven atoms: the two words and five numbers, as in "kiv
        // boxcolor 1 204 156 97 0". The last number is not used; 0 is passed for save, so loading
        // does not rewrite the file being read.
        if (line.size() == 7 && line[0].a_type == A_SYM && line[0].a_w.w_sym == gensym("kiv") &&
            line[1].a_type == A_SYM && line[1].a_w.w_sym == gensym("boxcolor")) {
            bool numbers = true;
            for (size_t i = 2; i < 7; ++i)
                numbers = numbers && (line[i].a_type == A_LONG || line[i].a_type == A_FLOAT);
            if (numbers)
                boxcolor_message(atom_getlong(&line[2]), atom_getlong(&line[3]), atom_getlong(&line[4]),
                                 atom_getlong(&line[5]), 0);
        }
        line.clear();
    };
    // Atoms gather until a semicolon ends the line. At most eight are kept, which is enough to
    // fail the test for seven, so an overlong line is refused without growing the buffer.
    while (binbuf_getatom(b, &ti, &vo, &a) == 0) {
        if (a.a_type == A_SEMI)
            run();
        else if (line.size() < 8)
            line.push_back(a);
    }
    // Handles a last line that has no semicolon; after a complete file the buffer is empty and
    // this does nothing.
    run();
    freeobject(static_cast<t_object *>(b));
    return 0;
}

void boxcolor_message(t_atom_long index, t_atom_long red, t_atom_long green, t_atom_long blue, t_atom_long save)
{
    // Index 0 is refused here, so the line for entry 0 that boxcolor_saveprefs writes has no
    // effect when read back.
    if (index < 1 || index > 15)
        return;
    // Clamps to 0..255 and moves the value into the high byte: 204 gives 0xCC00, and 300 is first
    // cut to 255 and gives 0xFF00.
    auto c16 = [](t_atom_long v) { return (uint16_t)((std::clamp<t_atom_long>(v, 0, 255) << 8)); };
    t_kivrgbcolor c{c16(red), c16(green), c16(blue)};
    boxcolor_setcolor((long)index, &c, (long)save);
}

void boxcolor_setcolor(long index, const t_kivrgbcolor *color, long save)
{
    if (index < 1 || index > 15 || !color)
        return;
    g_boxcolors[index] = *color;
    if (save)
        boxcolor_saveprefs();
}

void boxcolor_saveprefs(void)
{
    // One message a line, so the file reads as a table; written beside the
    // old one and renamed over it.
    short folder = 0;
    char canonical[MAX_PATH_CHARS], native[MAX_PATH_CHARS];
    if (preferences_path(nullptr, 1, &folder) != 0 || path_topotentialname(folder, "kivboxcolors.txt", canonical, 0) != 0 ||
        path_nameconform(canonical, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) != 0)
        return;
    std::string text;
    char line[96];
    for (int i = 0; i < 16; ++i) {
        // Only the high byte is written, so 0x9C28 is saved as 156.
        std::snprintf(line, sizeof line, "kiv boxcolor %d %d %d %d 0;\n", i, g_boxcolors[i].red >> 8,
                      g_boxcolors[i].green >> 8, g_boxcolors[i].blue >> 8);
        text += line;
    }
    // The process number keeps two running copies from writing the same temporary file.
    const std::string target = native, temp = target + ".tmp" + std::to_string((long)getpid());
    FILE *f = std::fopen(temp.c_str(), "w");
    if (!f)
        return;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that it runs even after a short write. Its result counts too, because
    // buffered text may reach the disk only at this point.
    ok = (std::fclose(f) == 0) && ok;
    // On failure only the temporary file is removed, and the old preferences stay as they were.
    if (!ok || std::rename(temp.c_str(), target.c_str()) != 0)
        std::remove(temp.c_str());
}

long box_getcolor(void *, long index, t_kivrgbcolor *color)
{
    bug("box_getcolor: we need a simple way to do this.");
    if (index < 0 || index > 15 || !color)
        return -1;
    *color = g_boxcolors[index];
    return 0;
}

long boxcolor_rgb2index(const t_jrgba *color)
{
    if (!color)
        return -1;
    // The match is exact after rounding to 16 bits: parts of 2/3 each give 43690, which is 0xAAAA,
    // and so find entry 0 of the built-in table. Equal entries answer with the lowest index.
    const t_kivrgbcolor c{to16(color->red), to16(color->green), to16(color->blue)};
    for (long i = 0; i < 16; ++i)
        if (g_boxcolors[i].red == c.red && g_boxcolors[i].green == c.green && g_boxcolors[i].blue == c.blue)
            return i;
    return -1;
}

long palette_getcolor(void *, long index, t_kivrgbcolor *color)
{
    if (index < 0 || index > 47 || !color)
        return -1;
    *color = kPalette[index];
    return 0;
}

long patcher_getcolor(void *x, long index, t_kivrgbcolor *color) { return palette_getcolor(x, index, color); }

// Empties both maps under one lock, so no lookup sees one cleared and the other not.
void fontmap_init(void)
{
    std::lock_guard<std::mutex> lock(g_fontmapLock);
    g_fontmap.clear();
    g_savefontmap.clear();
}

void fontmap_add(void *, t_symbol *from, t_symbol *to) { add_replacing(g_fontmap, from, to, 0); }
void fontmap_addgeneric(void *, t_symbol *from, t_symbol *to) { add_replacing(g_fontmap, from, to, 1); }
void fontmap_addsave(void *, t_symbol *from, t_symbol *to) { add_always(g_savefontmap, from, to, 0); }
void fontmap_addsavegeneric(void *, t_symbol *from, t_symbol *to) { add_always(g_savefontmap, from, to, 1); }

t_symbol *fontmap_getmapping(t_symbol *name, long *found)
{
    std::lock_guard<std::mutex> lock(g_fontmapLock);
    for (const auto &e : g_fontmap)
        if (e.from == name) {
            // found may be null for callers that do not need to tell a mapping from a name
            // returned unchanged.
            if (found)
                *found = 1;
            return e.to;
        }
    if (found)
        *found = 0;
    return name;
}

t_symbol *fontmap_getsavemapping(t_symbol *name)
{
    std::lock_guard<std::mutex> lock(g_fontmapLock);
    for (const auto &e : g_savefontmap)
        if (e.from == name)
            return e.to;
    return name;
}
