// Fonts, text measuring, text drawing and text layouts. Patcher font names
// go through the font map and then one alias table, so that the families
// older patchers name draw with installed free faces.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <fontconfig/fontconfig.h>

#include "guilib-ext/OutlineGlyphs.h"
#include "jpatcherlib/graphics/jgraphics_private.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include "kiv/boxcolor.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/legacyfonts.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Turns patcher font names into installed families, builds JUCE fonts from them, and measures or
// draws text through glyph arrangements. A name passes through resolve, then jfont_make_juce_font
// adds the style and with_char_height the size, multiplied by the global scale here; size getters
// divide by the same scale. Fonts travel as reference-counted t_jfont objects or as the font held
// in a context's state. Text layouts keep positioned glyphs, so jtextlayout_set has to run before
// drawing, measuring or character queries have anything to work on.
double g_fontscale = 1.0;

// Built on first use and kept for the rest of the run, so families installed later are not seen.
// Lookups are case-sensitive, unlike the alias comparison in resolve.
const std::set<juce::String> &installed_families()
{
    static const std::set<juce::String> names = [] {
        std::set<juce::String> s;
        for (auto &n : juce::Font::findAllTypefaceNames())
            s.insert(n);
        return s;
    }();
    return names;
}

bool installed(const juce::String &family) { return installed_families().count(family) > 0; }

struct Alias {
    const char *from;
    const char *to;
};
// Families older patchers name, and the free face each one draws with.
constexpr Alias kAliases[] = {
    {"Arial", "Liberation Sans"},     {"Helvetica", "Liberation Sans"}, {"Times", "Liberation Serif"},
    {"Courier", "Liberation Mono"},   {"Geneva", "DejaVu Sans"},        {"Lucida Grande", "DejaVu Sans"},
    {"Times New Roman", "Liberation Serif"}, {"Courier New", "Liberation Mono"},
};

// A family name may end in style words ("Times New Roman bold italic"):
// the family without them, and the styles they ask for.
struct Styled {
    juce::String family;
    bool bold = false;
    bool italic = false;
};

// Strips words from the end until one is not a style word. "Times New Roman bold italic" loses
// "italic", then "bold", and stops at "Roman", leaving "Times New Roman" with both flags set.
Styled splitStyle(const juce::String &name)
{
    Styled s{name.trim()};
    for (;;) {
        const int at = s.family.lastIndexOfChar(' ');
        // A single word is kept even if it is a style word, so the family never becomes empty this
        // way.
        if (at <= 0)
            return s;
        const juce::String word = s.family.substring(at + 1);
        if (word.equalsIgnoreCase("bold"))
            s.bold = true;
        else if (word.equalsIgnoreCase("italic") || word.equalsIgnoreCase("oblique"))
            s.italic = true;
        else
            return s;
        s.family = s.family.substring(0, at).trimEnd();
    }
}

// The order matters: font map first, then an exact installed family, then the alias table, then
// the name without its style words, and last the default sans serif. An installed Arial is thus
// used as it is, and "Arial" becomes "Liberation Sans" only when Arial is missing and the
// replacement is there.
std::string resolve(const char *name)
{
    if (!name || !*name)
        return juce::Font::getDefaultSansSerifFontName().toStdString();
    long found = 0;
    t_symbol *mapped = fontmap_getmapping(gensym(name), &found);
    juce::String family = found && mapped ? juce::String::fromUTF8(mapped->name) : juce::String::fromUTF8(name);
    // The GUI library's own placeholders ("<Sans-Serif>" ...) resolve themselves.
    if (family.startsWithChar('<') || installed(family))
        return family.toStdString();
    for (const auto &a : kAliases)
        if (family.equalsIgnoreCase(a.from) && installed(a.to))
            return a.to;
    // Style words name a face of the family before them.
    const Styled styled = splitStyle(family);
    // The shortened name starts over with the font map and aliases. "Courier New bold", if neither
    // mapped nor installed, comes back as "Courier New" and can then reach "Liberation Mono".
    if (styled.family != family && styled.family.isNotEmpty())
        return resolve(styled.family.toRawUTF8());
    return juce::Font::getDefaultSansSerifFontName().toStdString();
}

juce::String resolved_family(const char *name)
{
    // The font map can change, so the answer is not kept.
    return juce::String::fromUTF8(resolve(name).c_str());
}

float heightToPoints(const juce::Font &f)
{
    auto tf = f.getTypefacePtr();
    return tf ? tf->getHeightToPointsFactor() : 1.0f;
}

// Character height, as the font size of the interface means it.
juce::Font with_char_height(const juce::Font &f, double size)
{
    // Sizes are point heights times the global scale: size 12 at scale 2 makes a 24 point font.
    // Negative sizes become 0.
    const float h = (float)std::max(0.0, size * g_fontscale);
    return f.withPointHeight(h);
}

// The scale is still included, so callers divide by g_fontscale to get back the size they were
// given.
double char_height(const juce::Font &f) { return f.getHeightInPoints(); }

// Measures a range of glyphs. A negative start means 0, and a negative or too long num means up to
// the end: with 10 glyphs, start 7 and num 5 measure the last 3. An empty range writes zeros, and
// null outputs are skipped.
void measure_arrangement(juce::GlyphArrangement &a, long start, long num, bool ws, double *w, double *h,
                         long *lines)
{
    const int n = a.getNumGlyphs();
    if (start < 0)
        start = 0;
    if (num < 0 || start + num > n)
        num = std::max<long>(0, n - start);
    if (num <= 0 || start >= n) {
        if (w)
            *w = 0;
        if (h)
            *h = 0;
        if (lines)
            *lines = 0;
        return;
    }
    auto box = a.getBoundingBox((int)start, (int)num, ws);
    if (w)
        *w = box.getWidth();
    if (h)
        *h = box.getHeight();
    if (lines) {
        // Glyphs on one line share a baseline, so the number of different baselines is the number
        // of lines that hold glyphs in the range.
        std::set<float> baselines;
        for (long i = start; i < start + num; ++i)
            baselines.insert(a.getGlyph((int)i).getBaselineY());
        *lines = (long)baselines.size();
    }
}

void wrapped_measure(const juce::Font &f, const char *utf8, double wrap, long ws, double *w, double *h, long *lines)
{
    juce::GlyphArrangement a;
    // The first baseline lies one ascent down, which puts the top of the text at about 0. A null
    // text leaves the arrangement empty and measures as zeros.
    if (utf8)
        a.addJustifiedText(f, juce::String::fromUTF8(utf8), 0, f.getAscent(), (float)wrap, juce::Justification::left);
    measure_arrangement(a, 0, -1, ws != 0, w, h, lines);
}

} // namespace

extern "C" const char *jfont_resolve_family(const char *name)
{
    // Interned, so the text lives as long as the program.
    return gensym(resolve(name).c_str())->name;
}

// A typeface carries no size, so the 12 has no effect on the result.
juce::Typeface::Ptr jfont_typeface_for_name(const juce::String &name)
{
    return juce::Font(resolved_family(name.toRawUTF8()), 12.0f, juce::Font::plain).getTypefacePtr();
}

juce::Font jfont_make_juce_font(const char *name, bool italic, bool bold, double size)
{
    const juce::String given = juce::String::fromUTF8(name ? name : "");
    const Styled styled = splitStyle(given);
    // Style words count only when the whole name is no installed family.
    const bool worded = styled.family != given && !installed(given);
    bold = bold || (worded && styled.bold);
    italic = italic || (worded && styled.italic);
    int style = (bold ? juce::Font::bold : 0) | (italic ? juce::Font::italic : 0);
    // A null name reaches resolve unchanged and gives the default sans serif. The height of 12 is
    // replaced in the next step.
    juce::Font f(resolved_family(name), 12.0f, style);
    return with_char_height(f, size);
}

t_jfont *jfont_create_from_juce_font(const juce::Font &font)
{
    auto *f = new _jfont;
    f->font = font;
    return f;
}

// Points into the object, so it is valid only as long as f is and shows later changes of size or
// underline.
const juce::Font *jfont_get_juce_font(t_jfont *f) { return f ? &f->font : nullptr; }

extern "C" t_jfont *jfont_create(const char *name, long slant, long weight, double size)
{
    return jfont_create_from_juce_font(jfont_make_juce_font(name, slant != 0, weight != 0, size));
}

extern "C" t_jfont *jfont_create_from_kivfont(short number, short size)
{
    t_symbol *name = fontinfo_getname(number);
    // The fallback goes through the usual name resolution too, so it can still end up as
    // "Liberation Mono".
    const char *family = name && name->name && *name->name ? name->name : "Courier";
    return jfont_create(family, 0, 0, (double)size);
}

// ---- box fonts ----

extern "C" void jbox_fontface_to_weight_slant(t_object *box, long *weight, long *slant)
{
    // The face number is read as 1 for bold, 2 for italic and 3 for both; other values, and a null
    // box, count as plain. The cast requires that box really is a t_jbox.
    const long face = box ? (long)reinterpret_cast<t_jbox *>(box)->fontface : 0;
    if (weight)
        *weight = (face == 1 || face == 3) ? 1 : 0;
    if (slant)
        *slant = (face == 2 || face == 3) ? 1 : 0;
}

extern "C" long jbox_get_font_weight(t_object *box)
{
    long w = 0;
    jbox_fontface_to_weight_slant(box, &w, nullptr);
    return w;
}

extern "C" long jbox_get_font_slant(t_object *box)
{
    long s = 0;
    jbox_fontface_to_weight_slant(box, nullptr, &s);
    return s;
}

// The caller owns the new font and releases it with jfont_destroy. A null box gives the default
// sans serif at size 12.
t_jfont *jbox_createfont(t_object *box)
{
    long weight = 0, slant = 0;
    jbox_fontface_to_weight_slant(box, &weight, &slant);
    t_symbol *name = box ? jbox_get_fontname(box) : nullptr;
    return jfont_create(name && name->name ? name->name : nullptr, slant, weight, box ? jbox_get_fontsize(box) : 12);
}

// Each reference taken here needs its own jfont_destroy, which deletes the font when the count
// reaches zero.
extern "C" t_jfont *jfont_reference(t_jfont *f)
{
    if (f)
        ++f->refcount;
    return f;
}

extern "C" void jfont_destroy(t_jfont *f)
{
    if (f && --f->refcount <= 0)
        delete f;
}

// A null font equals nothing, not even another null.
extern "C" long jfont_isequalto(t_jfont *a, t_jfont *b) { return a && b && a->font == b->font; }

// Changes the object in place, so everyone holding a reference to this font sees the new size.
extern "C" void jfont_set_font_size(t_jfont *f, double size)
{
    if (f)
        f->font = with_char_height(f->font, size);
}

// Undoes the scaling of with_char_height, so a font made at size 12 under scale 2 holds 24 points
// and still reports 12.
extern "C" double jfont_get_font_size(t_jfont *f) { return f ? char_height(f->font) / g_fontscale : 0; }

extern "C" void jfont_set_underline(t_jfont *f, long flag)
{
    if (f)
        f->font.setUnderline(flag != 0);
}

extern "C" void jfont_extents(t_jfont *f, t_jfont_metrics *m)
{
    if (!f || !m)
        return;
    *m = {f->font.getAscent(), f->font.getDescent(), f->font.getHeight(), 0, 0};
}

// The height is that of one line, whatever the text contains. A null font leaves both outputs
// untouched, and a null text leaves the width untouched.
extern "C" void jfont_text_measure(t_jfont *f, const char *utf8, double *w, double *h)
{
    if (!f)
        return;
    if (h)
        *h = f->font.getHeight();
    if (w && utf8)
        *w = f->font.getStringWidthFloat(juce::String::fromUTF8(utf8));
}

extern "C" void jfont_text_measuretext_wrapped(t_jfont *f, const char *utf8, double wrap, long ws, double *w,
                                               double *h, long *lines)
{
    if (f)
        wrapped_measure(f->font, utf8, wrap, ws, w, h, lines);
}

extern "C" double jfont_get_heighttocharheightratio(t_jfont *f)
{
    if (!f)
        return 1;
    // The factor converts a JUCE font height to points, so its inverse converts points to height.
    // With a factor of 0.8 the ratio is 1.25, and 12 points need a height of 15.
    const float k = heightToPoints(f->font);
    return k > 0 ? 1.0 / k : 1.0;
}

void jfont_get_em_dimensions(t_jfont *f, double *width, double *height)
{
    if (!f)
        return;
    auto typeface = f->font.getTypefacePtr();
    if (!typeface)
        return;
    // The typeface measures at height 1.
    const double h = f->font.getHeight();
    if (height)
        *height = h;
    if (width)
        *width = typeface->getStringWidth("M") * h;
}

// Lists installed families without those that are only styles of another listed one: "Foo Bold"
// goes when "Foo" or "Foo Plain" is there. The caller frees the array with sysmem_freeptr but not
// the symbols in it, which are interned.
extern "C" long jfont_getfontlist(long *count, t_symbol ***list)
{
    juce::StringArray names;
    for (auto &n : juce::Font::findAllTypefaceNames())
        if (n.isNotEmpty())
            names.add(n);
    static const char *endings[] = {" bold", " italic", " bold italic", " bolditalic", " oblique", " bold oblique",
                                    " boldoblique"};
    // Runs backwards because removing an entry shifts only those after it, which have been visited
    // already.
    for (int i = names.size() - 1; i >= 0; --i) {
        for (const char *e : endings) {
            // Several endings can fit one name. "Foo Bold Italic" is first tried as a style of
            // "Foo Bold", and if that is not listed, as a style of "Foo".
            if (!names[i].endsWithIgnoreCase(e))
                continue;
            juce::String base = names[i].dropLastCharacters((int)std::strlen(e)).trimEnd();
            bool has = names.contains(base);
            for (auto &n : names)
                has = has || n.equalsIgnoreCase(base + " plain");
            if (has) {
                names.remove(i);
                break;
            }
        }
    }
    const long n = names.size();
    // Room for at least one entry is requested, so an empty list still asks for a nonzero size. If
    // the allocation fails, the count is 0 and the list null, though the function still returns 0.
    auto **out = reinterpret_cast<t_symbol **>(sysmem_newptr(sizeof(t_symbol *) * (size_t)std::max<long>(n, 1)));
    for (long i = 0; out && i < n; ++i)
        out[i] = gensym(names[(int)i].toRawUTF8());
    if (count)
        *count = out ? n : 0;
    if (list)
        *list = out;
    else
        sysmem_freeptr(out);
    return 0;
}

extern "C" double jgraphics_getfontscale(void) { return g_fontscale; }
// Zero and negative scales become 1, since the size getters divide by this value. Fonts that
// already exist keep their height.
extern "C" void jgraphics_setfontscale(double scale) { g_fontscale = scale > 0 ? scale : 1.0; }

extern "C" long jfont_isfixedwidth(const char *name)
{
    // Asks about the face the name really draws with, so an unknown family is answered for its
    // replacement. Equal widths for the narrow "i" and the wide "M" mark a fixed-width face.
    juce::Font f(resolved_family(name), 20.0f, juce::Font::plain);
    return f.getStringWidthFloat("iiii") == f.getStringWidthFloat("MMMM");
}

extern "C" const char *jfont_get_default_fixedwidth_name(void)
{
    // The monospaced default is a placeholder name, and only its typeface knows the real family.
    // The answer is found once and the string kept, so the returned pointer stays valid.
    static std::string name = [] {
        juce::Font f(juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain);
        auto tf = f.getTypefacePtr();
        return tf ? tf->getName().toStdString() : std::string("Liberation Mono");
    }();
    return name.c_str();
}

extern "C" long jgraphics_fontname_hasglyph(const char *name, long character)
{
    // Asks the installed faces of the family the name draws with.
    juce::String family = resolved_family(name);
    // Fontconfig does not know the GUI library's placeholder names, so the real family name is
    // taken from the typeface.
    if (family.startsWithChar('<')) {
        auto tf = jfont_typeface_for_name(family);
        if (!tf)
            return 0;
        family = tf->getName();
    }
    // One fontconfig session, closed when the program ends.
    struct Session {
        Session() { FcInit(); }
        ~Session() { FcFini(); }
    };
    static Session session;
    FcPattern *pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.toRawUTF8()));
    FcObjectSet *os = FcObjectSetBuild(FC_CHARSET, nullptr);
    FcFontSet *fs = FcFontList(nullptr, pat, os);
    long has = 0;
    for (int i = 0; fs && i < fs->nfont && !has; ++i) {
        // The character set belongs to the pattern it was read from and goes with the font set, so
        // it is not freed separately. One face of the family containing the character is enough.
        FcCharSet *cs = nullptr;
        if (FcPatternGetCharSet(fs->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch && cs)
            has = FcCharSetHasChar(cs, (FcChar32)character) ? 1 : 0;
    }
    if (fs)
        FcFontSetDestroy(fs);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return has;
}

extern "C" long jgraphics_system_canantialiastexttotransparentbg(void) { return 1; }

// ---- font names and text-rendering settings ----

namespace {
char g_platformFontName[128] = "";
// The GUI library has no native text rendering on this platform: the
// settings are kept and answered, without effect.
long g_nativeTextRendering = 0;
long g_nativeToTransparent = 0;
float g_maxSubpixelHeight = 0;

void copy_name(const juce::String &name, char *buf, long size)
{
    // Long names are cut to fit, and the result is always terminated. The "%s" keeps a percent
    // sign in a name from being read as a format.
    if (buf && size > 0)
        std::snprintf(buf, (size_t)size, "%s", name.toRawUTF8());
}
} // namespace

void jfont_copy_juce_default_fontname(char *buf, long size)
{
    auto tf = juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain).getTypefacePtr();
    copy_name(tf ? tf->getName() : juce::Font::getDefaultSansSerifFontName(), buf, size);
}

void jfont_copy_juce_fallback_fontname(char *buf, long size) { copy_name(juce::Font::getFallbackFontName(), buf, size); }

// Resolving the name first means that an alias or a missing family is stored as the family that
// will really draw. A null or empty name changes nothing.
void jfont_set_juce_default_fontname(const char *name)
{
    if (name && *name)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(
            juce::String::fromUTF8(jfont_resolve_family(name)));
}

void jfont_set_juce_fallback_fontname(const char *name)
{
    if (name && *name)
        juce::Font::setFallbackFontName(juce::String::fromUTF8(jfont_resolve_family(name)));
}

// Works in two steps. A call with a null buf records the name of the current default sans serif,
// and calls with a buffer return that record, so the recording call has to come first.
void jfont_copy_juce_platform_fontname(char *buf, long size)
{
    if (!buf) {
        auto tf = juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain).getTypefacePtr();
        copy_name(tf ? tf->getName() : juce::String("Liberation Sans"), g_platformFontName, sizeof g_platformFontName);
        return;
    }
    copy_name(g_platformFontName, buf, size);
}

void jgraphics_setnativetextrendering(long flag) { g_nativeTextRendering = flag; }
long jgraphics_getnativetextrendering() { return g_nativeTextRendering; }
void jgraphics_setnativetextrenderingtotransparentimages(long flag) { g_nativeToTransparent = flag; }
long jgraphics_getnativetextrenderingtotransparentimages() { return g_nativeToTransparent; }
void jgraphics_setmaxcharheightforsubpixelantialiasing(float h) { g_maxSubpixelHeight = h; }
float jgraphics_getmaxcharheightforsubpixelantialiasing() { return g_maxSubpixelHeight; }

// ---- text in a context ----

extern "C" void jgraphics_select_font_face(t_jgraphics *g, const char *name, long slant, long weight)
{
    // Keeps the current size. The scale is divided out because jfont_make_juce_font multiplies it
    // in again: at scale 2, 24 points become 12 and then 24, where they would otherwise double to
    // 48. Underline is not carried over to the new font.
    const double size = char_height(g->state->font.font) / g_fontscale;
    g->state->font.font = jfont_make_juce_font(name, slant != 0, weight != 0, size);
}

extern "C" void jgraphics_select_jfont(t_jgraphics *g, t_jfont *f)
{
    // The context takes a copy and no reference, so f may be changed or destroyed afterwards
    // without affecting it.
    if (f)
        g->state->font.font = f->font;
}

extern "C" void jgraphics_set_font_size(t_jgraphics *g, double size)
{
    g->state->font.font = with_char_height(g->state->font.font, size);
}

extern "C" void jgraphics_set_underline(t_jgraphics *g, long flag) { g->state->font.font.setUnderline(flag != 0); }
extern "C" void jgraphics_font_extents(t_jgraphics *g, t_jfont_metrics *m) { jfont_extents(&g->state->font, m); }
extern "C" void jgraphics_text_measure(t_jgraphics *g, const char *utf8, double *w, double *h)
{
    jfont_text_measure(&g->state->font, utf8, w, h);
}
extern "C" void jgraphics_text_measuretext_wrapped(t_jgraphics *g, const char *utf8, double wrap, long ws, double *w,
                                                   double *h, long *lines)
{
    wrapped_measure(g->state->font.font, utf8, wrap, ws, w, h, lines);
}

// Places the text with its baseline at the current point and then moves that point to the end of
// the text, so that successive calls continue one line. A null text leaves the point alone.
static void text_at_current_point(t_jgraphics *g, const char *utf8, bool asPath)
{
    if (!utf8)
        return;
    double x, y;
    jgraphics_get_current_point(g, &x, &y);
    juce::GlyphArrangement a;
    a.addLineOfText(g->state->font.font, juce::String::fromUTF8(utf8), (float)x, (float)y);
    if (asPath) {
        juce::Path p;
        a.createPath(p);
        // The outlines are in user coordinates and are transformed as they join the path, while
        // drawn glyphs get their transform in drawGlyphs.
        g->path.addPath(p, g->state->user_transform);
    } else {
        jgraphics_apply_source(g, 1.0);
        kiv::drawGlyphs(jgraphics_graphics(g), a, jgraphics_get_user_to_screen_transform(g));
    }
    // Whitespace is included, or a trailing space would be lost between two calls. Starting at x
    // 10 with a right edge at 52, w is 42 and the point moves to 52.
    const double w = a.getNumGlyphs() ? a.getBoundingBox(0, -1, true).getRight() - x : 0;
    jgraphics_move_to(g, x + w, y);
}

extern "C" void jgraphics_show_text(t_jgraphics *g, const char *utf8) { text_at_current_point(g, utf8, false); }
extern "C" void jgraphics_text_path(t_jgraphics *g, const char *utf8) { text_at_current_point(g, utf8, true); }

// ---- text layouts ----

extern "C" t_jtextlayout *jtextlayout_create(void) { return new _jtextlayout; }
// Both arguments are ignored; the result is an ordinary empty layout.
extern "C" t_jtextlayout *jtextlayout_withbgcolor(t_jgraphics *, const t_jrgba *) { return jtextlayout_create(); }

extern "C" void jtextlayout_set(t_jtextlayout *l, const char *utf8, t_jfont *f, double x, double y, double width,
                                double height, long just, long flags)
{
    if (!l)
        return;
    // Cleared before the checks, so a zero width or height, or a missing font or text, leaves an
    // empty layout and not the previous text.
    l->arrangement.clear();
    if (width == 0 || height == 0 || !f || !utf8)
        return;
    just &= 0x7f;
    const bool top = (just & (16 | 32 | 64)) == 0;
    const float ix = (float)jgraphics_round(x), iy = (float)jgraphics_round(y);
    // Text set from the top gets its real baseline now. For other vertical placements the baseline
    // is provisional, because justifyGlyphs below moves the whole block into the rectangle. A just
    // of 36 (32 + 4) takes that second way.
    const float baseline = top ? (float)jgraphics_round(y + f->font.getAscent()) : 0.0f;
    const juce::String text = juce::String::fromUTF8(utf8);
    if (flags & JGRAPHICS_TEXTLAYOUT_NOWRAP)
        l->arrangement.addCurtailedLineOfText(f->font, text, ix, baseline, (float)width,
                                              (flags & JGRAPHICS_TEXTLAYOUT_USEELLIPSIS) != 0);
    else
        l->arrangement.addJustifiedText(f->font, text, ix, baseline, (float)width, juce::Justification((int)just));
    // A curtailed line is always laid out from the left, so any just above 1 needs this step.
    // Wrapped text from the top was already justified by addJustifiedText and skips it.
    if (((flags & JGRAPHICS_TEXTLAYOUT_NOWRAP) && just > 1) || !top)
        l->arrangement.justifyGlyphs(0, l->arrangement.getNumGlyphs(), ix, iy, (float)width, (float)height,
                                     juce::Justification((int)just));
}

// The colour is only stored and used at drawing time, so a layout can be recoloured without
// setting its text again.
extern "C" void jtextlayout_settextcolor(t_jtextlayout *l, const t_jrgba *c)
{
    if (l && c) {
        l->red = c->red;
        l->green = c->green;
        l->blue = c->blue;
        l->alpha = c->alpha;
    }
}

extern "C" void jtextlayout_draw(t_jtextlayout *l, t_jgraphics *g)
{
    if (!l || !g)
        return;
    auto t = jgraphics_get_user_to_screen_transform(g);
    // Saving and restoring keeps the layout's colour from replacing the source the caller had set
    // on the context.
    jgraphics_save(g);
    jgraphics_set_source_rgba(g, l->red, l->green, l->blue, l->alpha);
    auto &gr = jgraphics_graphics(g);
    gr.setColour(g->state->color);
    kiv::drawGlyphs(gr, l->arrangement, t);
    jgraphics_restore(g);
}

extern "C" void jtextlayout_measuretext(t_jtextlayout *l, long start, long num, long ws, double *w, double *h,
                                        long *lines)
{
    if (l)
        measure_arrangement(l->arrangement, start, num, ws != 0, w, h, lines);
}

// Counts glyphs, not bytes of the UTF-8 text. The indices of jtextlayout_getchar and
// jtextlayout_getcharbox are positions in this same glyph sequence.
extern "C" long jtextlayout_getnumchars(t_jtextlayout *l) { return l ? l->arrangement.getNumGlyphs() : 0; }

extern "C" long jtextlayout_getchar(t_jtextlayout *l, long index, long *c)
{
    if (!l || !c)
        return -1;
    if (index < 0 || index >= l->arrangement.getNumGlyphs())
        return -1;
    *c = (long)l->arrangement.getGlyph((int)index).getCharacter();
    return 0;
}

// The box is in the coordinates given to jtextlayout_set, before any context transform. A null
// argument or an index out of range returns -1 and leaves r untouched.
extern "C" long jtextlayout_getcharbox(t_jtextlayout *l, long index, t_rect *r)
{
    if (!l || !r)
        return -1;
    if (index < 0 || index >= l->arrangement.getNumGlyphs())
        return -1;
    const auto &gl = l->arrangement.getGlyph((int)index);
    *r = {gl.getLeft(), gl.getTop(), gl.getRight() - gl.getLeft(), gl.getBottom() - gl.getTop()};
    return 0;
}

extern "C" void jtextlayout_destroy(t_jtextlayout *l) { delete l; }
