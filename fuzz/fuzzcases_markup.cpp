// Markup text laid out into a hypertext component, with one defined link
// element whose format comes from the input too: the parse never reads past
// what it was given, links cover tokens that exist, and the layout built
// piece by piece equals a full layout of the same tokens.
#include "fuzzcases.h"

#include <cstring>
#include <string>

#include "jpatcherlib/documentation/MarkupComponent.h"
#include "kiv/hashtab.h"
#include "kiv/markup.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

int runMarkup(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    juce::MessageManager::getInstance();
    markup_initclass();
    // First byte: width and justification; then the format up to a NUL; the
    // rest is the markup text.
    const int width = 20 + (data[0] & 0x3f) * 8;
    const long justification = (data[0] >> 6) % 3;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nul = rest.find('\0');
    const std::string format = nul == std::string::npos ? "object %s" : rest.substr(0, nul);
    const std::string text = nul == std::string::npos ? rest : rest.substr(nul + 1);

    t_hashtab *elements = hashtab_new(0);
    const t_jrgba red{1, 0, 0, 1};
    t_markup_element *e = element_new(gensym("e"), gensym(format.c_str()), 1, 0, 1, 1, &red);
    t_markup_element *n = element_new(gensym("n"), gensym(format.c_str()), 0, 1, 0, 0, nullptr);
    hashtab_storeflags(elements, gensym("e"), reinterpret_cast<t_object *>(e), OBJ_FLAG_DATA);
    hashtab_storeflags(elements, gensym("n"), reinterpret_cast<t_object *>(n), OBJ_FLAG_DATA);

    kiv::MarkupComponent c(nullptr, (data[0] & 1) != 0);
    c.setSize(width, 100);
    MarkupLayoutStyle style{};
    style.face = gensym("Arial");
    style.size = 12;
    style.textcolor = {0, 0, 0, 1};
    style.linkunderline = data[0] & 2;
    style.linkbold = data[0] & 4;
    style.linkcolor = {0, 0, 1, 1};
    style.justification = justification;
    long line = 0;
    std::string message, wrapped;
    const long ok = markup_layout_into(&c, text.c_str(), reinterpret_cast<t_object *>(elements), style, &line,
                                       &message, &wrapped);
    if (!ok && (message.empty() || line < 1))
        fail("a failed parse without its message and line");

    kiv::HypertextComponent &h = *c.getLayout();
    const kiv::TextLayout &l = h.getTextLayout();
    for (int i = 0; i < h.getNumLinks(); ++i) {
        const auto &link = h.getLink(i);
        if (link.firstToken < 0 || link.lastToken >= l.getTokenCount() || link.firstToken > link.lastToken + 1)
            fail("a link outside the tokens");
        if (h.linkAt({-1000, -1000}))
            fail("a link far outside the text");
    }
    // A parse that failed before any piece leaves the layout never laid out
    // (no lines), where laying out nothing gives one empty line.
    if (l.getTokenCount() == 0) {
        element_free(e);
        element_free(n);
        object_free(elements);
        return 0;
    }
    kiv::TextLayout full(l);
    const int laid = h.getWidth();
    full.layout(laid + 1, h.getJustification(), false);
    full.layout(laid, h.getJustification(), false);
    if (full.getWidth() != l.getWidth() || full.getHeight() != l.getHeight() || full.getNumLines() != l.getNumLines())
        fail("appending laid out other than a full layout");
    for (int i = 0; i < l.getTokenCount(); ++i)
        if (full.tokenX(i) != l.tokenX(i) || full.getToken(i).y != l.getToken(i).y)
            fail("a token placed other than by a full layout");

    element_free(e);
    element_free(n);
    object_free(elements);
    return 0;
}

} // namespace kivfuzz
