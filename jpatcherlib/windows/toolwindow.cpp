#include "jpatcherlib/windows/toolwindow.h"

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"

namespace kiv::toolwindow {

t_object *newPatcher(t_dictionary *attributes, bool locked)
{
    if (!attributes)
        return nullptr;
    t_atom a;
    atom_setobj(&a, attributes);
    auto *p = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 1, &a));
    object_free(attributes);
    if (!p)
        return nullptr;
    if (locked)
        object_attr_setlong(p, gensym("locked"), 1);
    object_attr_setlong(p, gensym("enablehscroll"), 0);
    object_attr_setlong(p, gensym("enablevscroll"), 0);
    return p;
}

t_object *newOwnedPatcher(t_dictionary *attributes, t_object *owner)
{
    t_object *p = newPatcher(attributes);
    if (p)
        object_attach_byptr_register(owner, p, CLASS_NOBOX);
    return p;
}

std::string systemFontName()
{
    symbol *font = preferences_getsym("system_fontname");
    return font && font->name[0] ? font->name : "Arial";
}

std::string quoted(const std::string &text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + '"';
}

std::string quotedWhenNeeded(const std::string &text)
{
    return text.find_first_of(" \t\"\\") == std::string::npos ? text : quoted(text);
}

void hostDataView(t_object *dv, t_jbox *box, double rowheight)
{
    jdataview_setclient(dv, &box->b_ob);
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 1);
    jdataview_setheight(dv, long(rowheight));
    if (box->fontname)
        jdataview_setfontname(dv, box->fontname);
    if (box->fontsize > 0)
        jdataview_setfontsize(dv, box->fontsize);
}

} // namespace kiv::toolwindow
