// Text given to "mgraphics_svg" as its drawing, then measured and rendered
// by an "mgraphics" object, both from the object and from the text itself.
#include "fuzzcases.h"

#include <string>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/mgraphics.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

int runMgraphicsSvg(const uint8_t *data, size_t size)
{
    mgraphics_initclass();
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Only drawings given as text: other words would name files to look for.
    if (text.find("<svg") == std::string::npos && text.find("<SVG") == std::string::npos &&
        text.find("</") == std::string::npos)
        return 0;
    t_atom a;
    atom_setsym(&a, gensym(text.c_str()));
    auto *svg = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("mgraphics_svg"), 1, &a));
    t_atom dims[2];
    atom_setlong(dims, 24);
    atom_setlong(dims + 1, 16);
    auto *mg = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("mgraphics"), 2, dims));
    if (svg && mg) {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(svg, gensym("size"), &ac, &av);
        if (av)
            sysmem_freeptr(av);
        t_atom o;
        atom_setobj(&o, svg);
        object_method_typed(mg, gensym("svg_render"), 1, &o, nullptr);
        object_attr_setlong(mg, gensym("relative_coords"), 1);
        object_method_typed(mg, gensym("svg_render"), 1, &a, nullptr);
    }
    if (mg)
        object_free(mg);
    if (svg)
        object_free(svg);
    return 0;
}

} // namespace kivfuzz
