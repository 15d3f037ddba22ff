// What the tool windows share (documentation, object explorer, reference
// sidebar, file preferences, inspector, wiretaps, MIDI setup, dependencies):
// a patcher of their own holding boxes made from attribute text, and the
// data views their viewer boxes host.
#pragma once

#include <string>

#include "core/kernel/dictionary_internal.h"
#include "kiv/atom.h"
#include "kiv/types.h"

struct _dictionary;
struct _jbox;

namespace kiv::toolwindow {

// The window's patcher made from its attribute dictionary, which it takes:
// locked unless asked otherwise and never scrolling; null when it cannot be
// made.
t_object *newPatcher(struct _dictionary *attributes, bool locked = true);

// The same, with owner attached to the patcher (registered as needed).
t_object *newOwnedPatcher(struct _dictionary *attributes, t_object *owner);

// A box made in patcher from its attribute dictionary, which it takes; null
// when it cannot be made.
inline t_object *newBox(t_object *patcher, struct _dictionary *box) { return newobject_frombox(patcher, box); }

// The system font's name, "Arial" without one.
std::string systemFontName();
// Text as a quoted attribute value, its quotes and backslashes escaped.
std::string quoted(const std::string &text);
// The same, left as it is when it holds no space, tab, quote or backslash.
std::string quotedWhenNeeded(const std::string &text);

// A viewer box's data view: the box its client, sized with the box, rows of
// the given height in the box's font.
void hostDataView(t_object *dv, struct _jbox *box, double rowheight);

// A data view cell's component kind and options, as a "rowcomponent"
// message answers them.
inline void answerRowComponent(long *kind, long *options, long k, long o)
{
    if (kind)
        *kind = k;
    if (options)
        *options = o;
}

// How a preference getter finds room for its answer.
enum class AtomRoom {
    // A caller's array shorter than the answer, or none, is left as it is
    // and a new one made, which the caller frees.
    Fresh,
    // The caller's array when it holds the answer, an error when it is
    // shorter; a new one only given none.
    Caller,
};

// Room for n atoms in *av, *ac set to n: KERNEL_ERR_GENERIC without ac or
// av, KERNEL_ERR_OUT_OF_MEM when there is no room.
t_atom_long answerAtoms(long *ac, t_atom **av, long n, AtomRoom room);

// The same, holding the n numbers of v as floats.
t_atom_long answerFloats(long *ac, t_atom **av, const double *v, long n, AtomRoom room);

// A preference setter's first n numbers read into out; false, out left as
// it was, given fewer (or, numbersOnly, any of them not a number).
bool readFloats(long ac, const t_atom *av, double *out, long n, bool numbersOnly = false);

// Accessors of a whole-number preference kept in *V.
template <t_atom_long *V, AtomRoom R>
t_atom_long longGet(void *, void *, long *ac, t_atom **av)
{
    if (t_atom_long err = answerAtoms(ac, av, 1, R))
        return err;
    atom_setlong(*av, *V);
    return KERNEL_ERR_NONE;
}

template <t_atom_long *V>
t_atom_long longSet(void *, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    *V = atom_getlong(av);
    return KERNEL_ERR_NONE;
}

} // namespace kiv::toolwindow
