/*
 * Builds the patchers behind tool windows, prepares text and fonts for their boxes, and moves
 * preference values in and out of atom arrays. Patcher creation consumes the attribute dictionary,
 * so callers must not use it afterwards. The atom helpers build on answerAtoms, which settles
 * where an answer is stored before a value is written.
 */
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
#include "kiv/sysmem.h"

namespace kiv::toolwindow {

t_object *newPatcher(t_dictionary *attributes, bool locked)
{
    if (!attributes)
        return nullptr;
    t_atom a;
    atom_setobj(&a, attributes);
    auto *p = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 1, &a));
    // Freed before p is checked, so the dictionary is gone even when no patcher could be made.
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
    // Without a patcher the owner is left untouched.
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
        // A backslash goes before each quote or backslash, so a"b becomes "a\"b".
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
    // The fraction is dropped: a height of 18.7 gives rows of 18.
    jdataview_setheight(dv, long(rowheight));
    // A box without a font name or a positive size leaves the view's own setting in place.
    if (box->fontname)
        jdataview_setfontname(dv, box->fontname);
    if (box->fontsize > 0)
        jdataview_setfontsize(dv, box->fontsize);
}

t_atom_long answerAtoms(long *ac, t_atom **av, long n, AtomRoom room)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    if (room == AtomRoom::Caller) {
        char alloc = 0;
        if (atom_alloc_array(n, ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
            return KERNEL_ERR_OUT_OF_MEM;
    } else if (!*av || *ac < n) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom) * size_t(n))));
        // On this failure *av is already null, while *ac still has the caller's count.
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = n;
    return KERNEL_ERR_NONE;
}

t_atom_long answerFloats(long *ac, t_atom **av, const double *v, long n, AtomRoom room)
{
    // Any error is passed on before a float is written.
    if (t_atom_long err = answerAtoms(ac, av, n, room))
        return err;
    for (long i = 0; i < n; ++i)
        atom_setfloat(*av + i, v[i]);
    return KERNEL_ERR_NONE;
}

bool readFloats(long ac, const t_atom *av, double *out, long n, bool numbersOnly)
{
    if (ac < n || !av)
        return false;
    // Checks all n atoms before the copy starts, so a symbol in third place leaves out wholly
    // unchanged.
    for (long i = 0; numbersOnly && i < n; ++i)
        if (atom_gettype(av + i) != A_LONG && atom_gettype(av + i) != A_FLOAT)
            return false;
    for (long i = 0; i < n; ++i)
        out[i] = atom_getfloat(av + i);
    return true;
}

} // namespace kiv::toolwindow
