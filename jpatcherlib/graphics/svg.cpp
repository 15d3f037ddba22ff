// SVG drawings through the GUI library's drawables, and the cache of drawings
// loaded by name from the search path (kept until shut-down: callers keep
// the drawables they are handed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include <expat.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/OutlineGlyphs.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/jsvg.h"
#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

struct _jsvg_drawing {
    std::unique_ptr<juce::Drawable> drawable;
};

namespace {

// The XML and SVG readers recurse once per nesting level.
constexpr int kMaxNesting = 256;

bool nesting_ok(const char *text, size_t n)
{
    int depth = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (text[i] != '<')
            continue;
        const char c = text[i + 1];
        if (c == '/') {
            --depth;
            continue;
        }
        if (c == '!' || c == '?')
            continue;
        // An element opening; a self-closing one ends at its own "/>".
        size_t j = i + 1;
        while (j < n && text[j] != '>')
            ++j;
        if (j < n && text[j - 1] == '/')
            continue;
        if (++depth > kMaxNesting)
            return false;
    }
    return true;
}

// Path data loses a last "H" or "V" that has no number (it draws nothing):
// the GUI library's path reader steps over the missing number and on past the
// end of the text (found by fuzzing).
void drop_bare_end(juce::XmlElement &e)
{
    const juce::String d = e.getStringAttribute("d");
    const int n = d.length();
    const juce::CharPointer_UTF32 t = d.toUTF32();
    int k = n;
    while (k > 0) {
        const juce::juce_wchar c = t[k - 1];
        if (!juce::CharacterFunctions::isWhitespace(c) && c != ',' && c != 'H' && c != 'h' && c != 'V' && c != 'v')
            break;
        --k;
    }
    if (k != n)
        e.setAttribute("d", d.substring(0, k));
}

// Dashed strokes are drawn solid: the GUI library builds every dash of an
// outline when the drawing is made, and a long path (or a scaled one) with
// short dashes asks for gigabytes. Path data is made safe for its reader.
void tame(juce::XmlElement &root)
{
    std::vector<juce::XmlElement *> todo{&root};
    while (!todo.empty()) {
        juce::XmlElement *e = todo.back();
        todo.pop_back();
        if (e->isTextElement()) {
            if (e->getText().contains("stroke-dasharray"))
                e->setText(e->getText().replace("stroke-dasharray", "stroke-nodashes"));
            continue;
        }
        e->removeAttribute("stroke-dasharray");
        if (e->hasAttribute("d"))
            drop_bare_end(*e);
        for (int i = 0; i < e->getNumAttributes(); ++i)
            if (e->getAttributeValue(i).contains("stroke-dasharray"))
                e->setAttribute(e->getAttributeName(i),
                                e->getAttributeValue(i).replace("stroke-dasharray", "stroke-nodashes"));
        for (auto *child : e->getChildIterator())
            todo.push_back(child);
    }
}

// Coordinates of icons and artwork stay far below this; beyond it the GUI
// library's integer bounds overflow and its arcs and strokes flatten into
// millions of segments.
constexpr double kMaxMagnitude = 1e5;

bool numbers_ok(const char *text, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || c == '.')) {
            ++i;
            continue;
        }
        // One number: digits, a point, digits, an exponent.
        size_t j = i;
        std::string token;
        while (j < n && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.'))
            token += text[j++];
        if (j < n && (text[j] == 'e' || text[j] == 'E')) {
            size_t k = j + 1;
            if (k < n && (text[k] == '+' || text[k] == '-'))
                ++k;
            if (k < n && text[k] >= '0' && text[k] <= '9') {
                token += 'e';
                if (text[j + 1] == '-')
                    token += '-';
                while (k < n && text[k] >= '0' && text[k] <= '9')
                    token += text[k++];
                j = k;
            }
        }
        if (std::strtod(token.c_str(), nullptr) > kMaxMagnitude)
            return false;
        i = j;
    }
    return true;
}

// XML through expat into the GUI library's element tree: the GUI library's
// own XML reader can loop for a long time on malformed text (found by
// fuzzing). Entity declarations are refused.
struct XmlBuilder {
    XML_Parser parser = nullptr;
    std::unique_ptr<juce::XmlElement> root;
    std::vector<juce::XmlElement *> stack;
    juce::String text;
    bool failed = false;

    void flushText()
    {
        if (!stack.empty() && text.isNotEmpty())
            stack.back()->addTextElement(text);
        text.clear();
    }
    static void start(void *data, const XML_Char *name, const XML_Char **atts)
    {
        auto *b = static_cast<XmlBuilder *>(data);
        b->flushText();
        if ((int)b->stack.size() >= kMaxNesting || (!b->stack.size() && b->root)) {
            b->failed = true;
            XML_StopParser(b->parser, XML_FALSE);
            return;
        }
        auto *e = new juce::XmlElement(juce::String::fromUTF8(name));
        for (int i = 0; atts[i] && atts[i + 1]; i += 2)
            e->setAttribute(juce::Identifier(juce::String::fromUTF8(atts[i])), juce::String::fromUTF8(atts[i + 1]));
        if (b->stack.empty())
            b->root.reset(e);
        else
            b->stack.back()->addChildElement(e);
        b->stack.push_back(e);
    }
    static void end(void *data, const XML_Char *)
    {
        auto *b = static_cast<XmlBuilder *>(data);
        b->flushText();
        if (!b->stack.empty())
            b->stack.pop_back();
    }
    static void chars(void *data, const XML_Char *s, int len)
    {
        static_cast<XmlBuilder *>(data)->text += juce::String::fromUTF8(s, len);
    }
    static void entity(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *, const XML_Char *,
                       const XML_Char *, const XML_Char *)
    {
        auto *b = static_cast<XmlBuilder *>(data);
        b->failed = true;
        XML_StopParser(b->parser, XML_FALSE);
    }
};

std::unique_ptr<juce::XmlElement> parse_xml(const char *text, size_t n)
{
    XmlBuilder b;
    b.parser = XML_ParserCreate("UTF-8");
    if (!b.parser)
        return nullptr;
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, XmlBuilder::start, XmlBuilder::end);
    XML_SetCharacterDataHandler(b.parser, XmlBuilder::chars);
    XML_SetEntityDeclHandler(b.parser, XmlBuilder::entity);
    const bool ok = XML_Parse(b.parser, text, (int)n, XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(b.parser);
    if (!ok || b.failed)
        return nullptr;
    return std::move(b.root);
}

// Only valid UTF-8 reaches the GUI library's string class, which reads past
// the end of malformed sequences.
t_jsvg_drawing *from_bytes(const char *text, size_t n)
{
    if (!text || n == 0 || n > (size_t)std::numeric_limits<int>::max() ||
        !juce::CharPointer_UTF8::isValidString(text, (int)n) || !nesting_ok(text, n) || !numbers_ok(text, n))
        return nullptr;
    std::unique_ptr<juce::XmlElement> xml = parse_xml(text, n);
    if (!xml)
        return nullptr;
    tame(*xml);
    auto *d = new _jsvg_drawing;
    d->drawable = juce::Drawable::createFromSVG(*xml);
    return d;
}

struct Cache {
    std::map<t_symbol *, t_jsvg_drawing *> byName;
    std::list<t_symbol *> order;
};

// Never destroyed: what a run without the drawing shutdown (a test) loaded
// stays reachable to the end instead of being dropped with the table.
Cache &cache()
{
    static auto *c = new Cache;
    return *c;
}

} // namespace

extern "C" t_jsvg_drawing *jsvg_create_from_xmlstring(const char *xml)
{
    if (!xml || !*xml)
        return nullptr;
    return from_bytes(xml, std::strlen(xml));
}

extern "C" t_jsvg_drawing *jsvg_create_from_file(const char *filename, short path)
{
    if (!filename)
        return nullptr;
    juce::MemoryBlock block;
    const int r = jgraphics_read_pathfile("jsvg_create_from_file", filename, path, block);
    if (r == 1)
        kiv_error("jsvg_create_from_file: can't get pathname");
    return r == 0 ? from_bytes(static_cast<const char *>(block.getData()), block.getSize()) : nullptr;
}

extern "C" t_jsvg_drawing *jsvg_create_from_resource(const void *bundle, const char *name)
{
    t_symbol *ext = gensym("svg");
    void *data = nullptr;
    long size = 0;
    jgraphics_get_resource_data(bundle, name, 1, &ext, &data, &size);
    if (!data)
        return nullptr;
    t_jsvg_drawing *d = nullptr;
    if (size > 0)
        d = from_bytes(static_cast<const char *>(data), (size_t)size);
    sysmem_freeptr(data);
    return d;
}

extern "C" void jsvg_get_size(t_jsvg_drawing *d, double *width, double *height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (!d || !d->drawable)
        return;
    auto b = d->drawable->getDrawableBounds();
    if (width)
        *width = b.getRight();
    if (height)
        *height = b.getBottom();
}

extern "C" void jsvg_render(t_jsvg_drawing *d, t_jgraphics *g)
{
    if (!d || !g || !d->drawable)
        return;
    // Text in drawings is often turned; its glyphs go through outlines.
    kiv::withOutlinedGlyphs(jgraphics_graphics(g), [&](juce::Graphics &og) {
        d->drawable->draw(og, 1.0f, jgraphics_get_user_to_screen_transform(g));
    });
}

extern "C" void jsvg_destroy(t_jsvg_drawing *d) { delete d; }

void jsvg_load_drawable(t_symbol *name, juce::Drawable **out)
{
    if (!out)
        return;
    *out = nullptr;
    if (!name)
        return;
    auto &c = cache();
    if (auto it = c.byName.find(name); it != c.byName.end()) {
        *out = it->second->drawable.get();
        return;
    }
    char file[MAX_PATH_CHARS];
    std::snprintf(file, sizeof file, "%s", name->name);
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc svg = KIV_FOURCC('s', 'v', 'g', ' ');
    if (locatefile_extended(file, &path, &type, &svg, 1) != 0)
        return;
    t_jsvg_drawing *d = jsvg_create_from_file(file, path);
    if (!d)
        return;
    c.byName[name] = d;
    c.order.push_back(name);
    *out = d->drawable.get();
}

void jsvg_shutdown()
{
    auto &c = cache();
    for (auto &[name, d] : c.byName)
        jsvg_destroy(d);
    c.byName.clear();
    c.order.clear();
}
