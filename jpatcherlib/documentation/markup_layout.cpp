// The class "layout": one markup text, parsed with expat, becomes the text
// pieces and links of a markup component's hypertext component. Every buffer
// is a growable string: nothing is cut, and no text is ever a format.
#include <expat.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/MarkupComponent.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/hashtab.h"
#include "kiv/markup.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// Turns one markup text into styled pieces and links of a hypertext component. markup_layout_into
// makes a temporary layout object, gives it the component and the styles, then calls initparsing
// and parse. During the parse expat calls startElement, characters and endElement, which share one
// LayoutState: style counts, a font stack and two text buffers, one for ordinary text and one for
// links and defined elements. The component must be set before the colours and justification, and
// the initial font before initparsing, which copies it to the bottom of the stack. Error details
// are copied out before the object is freed.
struct FontTag {
    std::string face; // empty: not given
    long size = -1;   // -1: not given
    t_jrgba color{0, 0, 0, 0};
};

// Only all four parts zero means not given. Opaque black, 0 0 0 1, counts as a colour because of
// its alpha.
bool givesColour(const t_jrgba &c) { return c.red != 0 || c.green != 0 || c.blue != 0 || c.alpha != 0; }

// The state behind one layout object, handed to expat as user data. The component and the element
// table are borrowed; the parser is owned.
struct LayoutState {
    long justification = 0;
    std::vector<FontTag> fonts; // the first is the initial font
    XML_Parser parser = nullptr;
    std::string wrapped;
    kiv::MarkupComponent *component = nullptr;
    FontTag initial;
    long linkBold = 0, linkUnderline = 0;
    t_jrgba linkColor{0, 0, 1, 1};
    // Depths, not flags: with one b element inside another, the text after the inner end tag is
    // still bold.
    long bold = 0, italic = 0, underline = 0, openA = 0, openLink = 0;
    // linkText collects the text inside links and defined elements, pending the text outside them.
    // target and title describe the link being read.
    std::string target, linkText, pending, title;
    // The defined element now open, borrowed from the table; null outside such elements.
    t_markup_element *current = nullptr;
    t_hashtab *elements = nullptr;
    std::string error;
    long errorLine = 0;

    ~LayoutState()
    {
        if (parser)
            XML_ParserFree(parser);
    }

    // Face and size are searched separately from the innermost font outwards. With Arial 13 at the
    // bottom and a font tag that gives size 20, the result is Arial 20. Links take bold and
    // underline from the link style, while italic comes from the surrounding tags in both cases. A
    // size of 0 counts as given.
    juce::Font font(bool link) const
    {
        std::string face;
        long size = -1;
        for (auto it = fonts.rbegin(); it != fonts.rend(); ++it) {
            if (face.empty() && !it->face.empty())
                face = it->face;
            if (size < 0 && it->size >= 0)
                size = it->size;
        }
        if (face.empty())
            face = "Arial";
        const bool b = link ? linkBold != 0 : bold != 0;
        const bool u = link ? linkUnderline != 0 : underline != 0;
        juce::Font f = jfont_make_juce_font(face.c_str(), italic != 0, b, double(size < 0 ? 12 : size));
        f.setUnderline(u);
        return f;
    }

    juce::Colour colour(bool link) const
    {
        // An open defined element goes before the rest, link or not; without its own colour it
        // takes the link colour.
        if (current) {
            const t_jrgba c = current->hascolor ? current->color : linkColor;
            return juce_color_from_jrgba(&c);
        }
        if (link)
            return juce_color_from_jrgba(&linkColor);
        for (auto it = fonts.rbegin(); it != fonts.rend(); ++it)
            if (givesColour(it->color))
                return juce_color_from_jrgba(&it->color);
        return juce::Colour(0x00000000);
    }

    // Null when no component was set; callers test it, so a text can be parsed without being
    // shown.
    kiv::HypertextComponent *hypertext() const { return component ? component->getLayout() : nullptr; }

    // Sends the collected ordinary text with the style in force now. It must run before a tag
    // changes the counts or the fonts, or the text before the tag would take on the style after
    // it.
    void flush()
    {
        if (pending.empty())
            return;
        if (auto *h = hypertext())
            h->appendText(juce::String::fromUTF8(pending.data(), int(pending.size())), font(false), colour(false));
        pending.clear();
    }

    // linkFont true takes bold and underline from the link style; false takes them from the
    // current counts, as defined elements need.
    void appendLink(const juce::String &tip, bool linkFont)
    {
        if (auto *h = hypertext())
            h->appendLink(juce::String::fromUTF8(linkText.data(), int(linkText.size())),
                          juce::String::fromUTF8(target.data(), int(target.size())), tip, font(linkFont), colour(true));
    }
};

// ob must stay first, since the kernel handles the struct as a t_object. The state is made in
// layout_new and deleted in layout_free.
struct t_layout {
    t_object ob;
    LayoutState *s;
};

t_class *s_layout = nullptr;

// Lowers ASCII letters alone and looks at no more than 511 bytes.
std::string lowered(const char *name)
{
    std::string n(name, strnlen(name, 511));
    for (char &c : n)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return n;
}

// expat passes names and values in turn, ended by a null name. With anyCase the name argument must
// be lower case. The returned pointer belongs to expat and lasts for the callback.
const char *attribute(const XML_Char **attrs, const char *name, bool anyCase)
{
    for (int i = 0; attrs && attrs[i]; i += 2)
        if (anyCase ? lowered(attrs[i]) == name : std::strcmp(attrs[i], name) == 0)
            return attrs[i + 1];
    return nullptr;
}

t_markup_element *lookup(LayoutState *s, const std::string &name)
{
    t_object *found = nullptr;
    if (s->elements && hashtab_lookup(s->elements, gensym(name.c_str()), &found) == KERNEL_ERR_NONE)
        return reinterpret_cast<t_markup_element *>(found);
    return nullptr;
}

// Moves the counts of the styles this element turns on, by 1 at its start and -1 at its end,
// without going below zero.
void raise(LayoutState *s, const t_markup_element *e, long by)
{
    auto step = [by](long &count, t_atom_long flag) {
        if (flag)
            count = std::max(0L, count + by);
    };
    step(s->bold, e->bold);
    step(s->italic, e->italic);
    step(s->underline, e->underline);
}

void XMLCALL startElement(void *data, const XML_Char *rawName, const XML_Char **attrs)
{
    auto *s = static_cast<LayoutState *>(data);
    s->flush();
    // Capital tag names work like small ones here, but expat still wants the start and end tag of
    // an element spelled alike.
    const std::string name = lowered(rawName);
    if (name == "b") {
        ++s->bold;
    } else if (name == "i") {
        ++s->italic;
    } else if (name == "u") {
        ++s->underline;
    } else if (name == "a") {
        ++s->openA;
        s->linkText.clear();
        s->title.clear();
        s->target.clear();
        if (const char *href = attribute(attrs, "href", true))
            s->target = href;
        if (const char *t = attribute(attrs, "title", false))
            s->title = t;
    } else if (name == "font") {
        FontTag tag;
        if (const char *face = attribute(attrs, "face", false))
            tag.face = face;
        if (const char *size = attribute(attrs, "size", false))
            tag.size = std::max(0L, std::strtol(size, nullptr, 10));
        if (const char *color = attribute(attrs, "color", false))
            tag.color = markup_parsecolor(color);
        // Pushed even when no attribute was given, so that the matching end tag pops its own
        // entry.
        s->fonts.push_back(tag);
    } else if (name == "link") {
        // Rebuilds the attributes as a message that markup_action can parse. A module value of foo
        // bar and a type value of x give: link module "foo bar" type x, with a space at the end.
        ++s->openLink;
        s->target = "link ";
        s->linkText.clear();
        s->title.clear();
        for (int i = 0; attrs && attrs[i]; i += 2) {
            const std::string value = attrs[i + 1];
            // A value with a space needs quotes to stay one atom; one that already has them is
            // left as it is.
            const bool quote = value.find(' ') != std::string::npos && !(value.size() >= 2 && value.front() == '"' &&
                                                                         value.back() == '"');
            s->target += attrs[i];
            s->target += ' ';
            s->target += quote ? "\"" + value + "\"" : value;
            s->target += ' ';
        }
    } else if (t_markup_element *e = lookup(s, name)) {
        s->linkText.clear();
        s->title.clear();
        s->current = e;
        raise(s, e, 1);
    }
}

void XMLCALL endElement(void *data, const XML_Char *rawName)
{
    auto *s = static_cast<LayoutState *>(data);
    // Flushed before the counts drop, so the text still gets the style of the element that is
    // closing.
    s->flush();
    const std::string name = lowered(rawName);
    auto drop = [](long &count) { count = std::max(0L, count - 1); };
    if (name == "b") {
        drop(s->bold);
    } else if (name == "i") {
        drop(s->italic);
    } else if (name == "u") {
        drop(s->underline);
    } else if (name == "a" || name == "link") {
        long &open = name == "a" ? s->openA : s->openLink;
        if (open > 0) {
            --open;
            s->appendLink(juce::String::fromUTF8(s->title.data(), int(s->title.size())), true);
        }
    } else if (name == "font") {
        // The bottom entry is the initial font and must stay for the text that follows.
        if (s->fonts.size() > 1)
            s->fonts.pop_back();
    } else if (name == "br") {
        // expat reports an empty element as a start and an end, so adding the break at the end
        // gives it once.
        if (auto *h = s->hypertext())
            h->appendText("\r", s->font(false), s->colour(false));
    } else if (s->current && s->current->name && name == s->current->name->name) {
        t_markup_element *e = s->current;
        if (e->islink) {
            // The first literal "%s" takes the text; nothing else in the
            // format means anything.
            std::string target = e->format && e->format->name ? e->format->name : "";
            const size_t at = target.find("%s");
            if (at != std::string::npos)
                target.replace(at, 2, s->linkText);
            s->target = target;
            s->appendLink({}, false);
        } else if (auto *h = s->hypertext()) {
            h->appendText(juce::String::fromUTF8(s->linkText.data(), int(s->linkText.size())).trimCharactersAtEnd(" "),
                          s->font(false), s->colour(false));
        }
        // Comes after the text was appended, because font reads the counts and colour reads
        // current.
        raise(s, e, -1);
        s->current = nullptr;
    }
}

// expat may deliver one stretch of text in several calls, and it is not null-terminated, so len
// decides. Blanks next to each other within a call become one space. The text goes to linkText
// inside a link or a defined element and to pending elsewhere.
void XMLCALL characters(void *data, const XML_Char *text, int len)
{
    auto *s = static_cast<LayoutState *>(data);
    std::string &into = (s->openA > 0 || s->openLink > 0 || s->current) ? s->linkText : s->pending;
    bool inSpace = false;
    for (int i = 0; i < len; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!inSpace)
                into += ' ';
            inSpace = true;
        } else {
            into += c;
            inSpace = false;
        }
    }
}

void *layout_new()
{
    auto *x = static_cast<t_layout *>(object_alloc(s_layout));
    if (x)
        x->s = new LayoutState;
    return x;
}

// Deleting the state also frees the expat parser, through its destructor.
void layout_free(t_layout *x)
{
    delete x->s;
    x->s = nullptr;
}

void layout_setcomponent(t_layout *x, kiv::MarkupComponent *c) { x->s->component = c; }

void layout_setjustification(t_layout *x, long kind)
{
    x->s->justification = kind;
    // Applied at once when a component is set; otherwise the value is just stored.
    if (auto *h = x->s->hypertext())
        h->setJustification(kind == 2   ? juce::Justification::right
                            : kind == 1 ? juce::Justification::centred
                                        : juce::Justification::left);
}

// Takes effect at the next initparsing, which puts it at the bottom of the font stack. A null
// colour means not given.
void layout_setinitialfont(t_layout *x, symbol *face, long size, const t_jrgba *color)
{
    FontTag &f = x->s->initial;
    f.face = face && face->name ? face->name : "";
    f.size = size;
    f.color = color ? *color : t_jrgba{0, 0, 0, 0};
}

void layout_setlinkstyle(t_layout *x, long bold, long underline, const t_jrgba *color)
{
    x->s->linkBold = bold;
    x->s->linkUnderline = underline;
    // Null keeps the colour set before, which starts as opaque blue.
    if (color)
        x->s->linkColor = *color;
}

void layout_setbgcolor(t_layout *x, const t_jrgba *color)
{
    if (x->s->component && color)
        x->s->component->setBackgroundColor(juce_color_from_jrgba(color));
}

// Resets everything a former parse may have left, so one layout object can be used again, and
// empties the component before new pieces arrive.
void layout_initparsing(t_layout *x, const char *text, t_hashtab *elements)
{
    LayoutState *s = x->s;
    if (s->parser)
        XML_ParserFree(s->parser);
    s->parser = XML_ParserCreate(nullptr);
    if (s->parser) {
        XML_SetElementHandler(s->parser, startElement, endElement);
        XML_SetCharacterDataHandler(s->parser, characters);
        XML_SetUserData(s->parser, s);
    }
    // XML needs a single root element, while the text may be plain words or several elements side
    // by side. The wrapper holds no line break, so error lines match those of the text itself.
    s->wrapped = std::string("<foo>") + (text ? text : "") + "</foo>";
    s->bold = s->italic = s->underline = s->openA = s->openLink = 0;
    s->target.clear();
    s->linkText.clear();
    s->pending.clear();
    s->title.clear();
    s->current = nullptr;
    // The stack starts with exactly one entry, which endElement does not pop.
    s->fonts.assign(1, s->initial);
    s->elements = elements;
    s->error.clear();
    s->errorLine = 0;
    if (s->component) {
        s->component->resetViewPosition();
        s->component->getLayout()->clear();
    }
}

// Hands the whole text over in one final call and returns 1 on success, 0 on failure. Pieces read
// before an error have already been appended to the component. The end tag of the wrapper flushes
// the last ordinary text.
t_atom_long layout_parse(t_layout *x)
{
    LayoutState *s = x->s;
    if (!s->parser) {
        s->error = "no parser";
        return 0;
    }
    // XML_Parse takes its length as an int, so a longer text is refused before the cast.
    if (s->wrapped.size() > size_t(INT_MAX)) {
        s->error = "text too long";
        return 0;
    }
    if (XML_Parse(s->parser, s->wrapped.data(), int(s->wrapped.size()), 1) == XML_STATUS_ERROR) {
        const XML_Error code = XML_GetErrorCode(s->parser);
        const XML_LChar *message = XML_ErrorString(code);
        s->error = message ? message : "";
        s->errorLine = long(XML_GetCurrentLineNumber(s->parser));
        return 0;
    }
    return 1;
}

} // namespace

extern "C" t_markup_element *element_new(symbol *name, symbol *format, long islink, long bold, long italic,
                                         long underline, const t_jrgba *color)
{
    // Cleared memory matters here: without a color argument the colour stays all zero, and
    // hascolor becomes 0.
    auto *e = reinterpret_cast<t_markup_element *>(sysmem_newptrclear(sizeof(t_markup_element)));
    if (!e)
        return nullptr;
    e->name = name;
    e->format = format;
    e->islink = islink;
    e->bold = bold;
    e->underline = underline;
    e->italic = italic;
    if (color)
        e->color = *color;
    e->hascolor = givesColour(e->color) ? 1 : 0;
    return e;
}

extern "C" void element_free(t_markup_element *e)
{
    if (e)
        sysmem_freeptr(e);
}

// The pointer belongs to the layout's state, so it must be copied before the object is freed or
// parsed again.
extern "C" const char *layout_geterrorstring(t_object *layout)
{
    auto *x = reinterpret_cast<t_layout *>(layout);
    return x && x->s ? x->s->error.c_str() : "";
}

// 0 when the failure has no line, as with a missing parser or a text that is too long.
extern "C" long layout_geterrorline(t_object *layout)
{
    auto *x = reinterpret_cast<t_layout *>(layout);
    return x && x->s ? x->s->errorLine : 0;
}

// Reads six hex digits, with or without a leading #: "#ff8000" gives 255, 128 and 0, so 1.0, about
// 0.502 and 0.0, with alpha 1. Null, a wrong length or a digit out of range gives opaque black,
// which givesColour takes for a given colour.
extern "C" t_jrgba markup_parsecolor(const char *text)
{
    const t_jrgba black{0, 0, 0, 1};
    if (!text)
        return black;
    if (*text == '#')
        ++text;
    if (std::strlen(text) != 6)
        return black;
    int v[3];
    for (int i = 0; i < 3; ++i) {
        int byte = 0;
        for (int j = 0; j < 2; ++j) {
            const int d = juce::CharacterFunctions::getHexDigitValue(juce::juce_wchar(text[2 * i + j]));
            if (d < 0)
                return black;
            byte = byte * 16 + d;
        }
        v[i] = byte;
    }
    return {v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, 1};
}

void layout_initclass()
{
    if (s_layout)
        return;
    t_class *c = class_new("layout", as_method(layout_new), as_method(layout_free), sizeof(t_layout), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(layout_setcomponent), "setcomponent", A_CANT, 0);
    class_addmethod(c, as_method(layout_setjustification), "setjustification", A_CANT, 0);
    class_addmethod(c, as_method(layout_setinitialfont), "setinitialfont", A_CANT, 0);
    class_addmethod(c, as_method(layout_setlinkstyle), "setlinkstyle", A_CANT, 0);
    class_addmethod(c, as_method(layout_setbgcolor), "setbgcolor", A_CANT, 0);
    class_addmethod(c, as_method(layout_initparsing), "initparsing", A_CANT, 0);
    class_addmethod(c, as_method(layout_parse), "parse", A_CANT, 0);
    // The class is not a box; markup_layout_into asks for it under the same "nobox" name.
    class_register(gensym("nobox"), c);
    s_layout = c;
}

// Returns nonzero on success. The three outputs may be null and are written on failure alone, so
// callers should set them beforehand.
long markup_layout_into(kiv::MarkupComponent *c, const char *text, t_object *elements, const MarkupLayoutStyle &style,
                        long *errorLine, std::string *errorText, std::string *wrapped)
{
    auto *x = static_cast<t_object *>(object_new(gensym("nobox"), gensym("layout")));
    if (!x)
        return 0;
    object_method(x, gensym("setcomponent"), c);
    if (style.bgcolor)
        object_method(x, gensym("setbgcolor"), style.bgcolor);
    // Numbers are cast to pointer width because object_method passes its arguments on untyped and
    // the receiver reads them as long.
    object_method(x, gensym("setjustification"), reinterpret_cast<void *>(style.justification));
    object_method(x, gensym("setinitialfont"), style.face, reinterpret_cast<void *>(style.size), &style.textcolor);
    object_method(x, gensym("setlinkstyle"), reinterpret_cast<void *>(style.linkbold),
                  reinterpret_cast<void *>(style.linkunderline), &style.linkcolor);
    object_method(x, gensym("initparsing"), text, elements);
    const long ok = long(reinterpret_cast<t_atom_long>(object_method(x, gensym("parse"))));
    if (!ok) {
        if (errorLine)
            *errorLine = layout_geterrorline(x);
        if (errorText)
            *errorText = layout_geterrorstring(x);
        // Copied, like the error text, before object_free releases the state that holds it.
        if (wrapped)
            *wrapped = reinterpret_cast<t_layout *>(x)->s->wrapped;
    }
    object_free(x);
    return ok;
}
