// What the tool-window box classes share: attribute tables, text drawing
// and their class set-ups.
#ifndef KIV_TOOLBOXES_INTERNAL_H
#define KIV_TOOLBOXES_INTERNAL_H

#include <cstddef>

#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/symbol.h"

namespace kiv::toolboxes {

inline constexpr long kTextInsetX = 4, kTextInsetY = 2;

// One attribute-attribute from its text ("label", "style", "default", ...).
void attrAttr(t_class *c, const char *attr, const char *which, const char *type, const char *value);

// Attributes stored at an offset of the instance record, all saved with the
// box and repainting it when they change.
void addColour(t_class *c, const char *name, long offset, const char *dflt, const char *label);
void addLong(t_class *c, const char *name, long offset, const char *dflt, const char *label, double lo, double hi);
void addChar(t_class *c, const char *name, long offset, const char *dflt, const char *label);
// A text: a symbol at the offset, set from any atoms (joined by blanks).
void addText(t_class *c, const char *name, long offset, const char *label);

// The attribute's own textcolor in place of the one kept by a text field.
void addTextColour(t_class *c, long offset, const char *dflt);

// Register c in "box" and return it.
t_class *registerBox(t_class *c);

// The box's rectangle for the view (its patching rectangle without one).
t_rect boxRect(t_jbox *b, t_object *view);

void fill(t_jgraphics *g, const t_rect &r, const t_jrgba &colour, double corner);
void frame(t_jgraphics *g, const t_rect &r, const t_jrgba &colour, double width, double corner);
// Text in the box's font, wrapped to r unless nowrap, justification as the
// drawing interface's bits.
void drawText(t_jgraphics *g, t_jbox *b, const char *text, const t_jrgba &colour, const t_rect &r,
              long justification, bool nowrap, bool underline);

void redraw(t_jbox *b);

// A new box of class c with the box flags, from the dictionary in the
// arguments; null (nothing left allocated) when any step fails. The box's
// object is the box itself; *dict gets the dictionary.
t_jbox *newBox(t_class *c, long flags, long argc, t_atom *argv, t_object **dict);
template <class T> T *newBox(t_class *c, long flags, long argc, t_atom *argv, t_object **dict)
{
    return reinterpret_cast<T *>(newBox(c, flags, argc, argv, dict));
}
// The text a symbol holds ("" for none).
inline const char *textOf(symbol *s) { return s && s->name ? s->name : ""; }

t_class *commentClass();
void initComment();
void initPanel();
void initSearchEntry();
void initTextButton();
void initHostBoxes();

} // namespace kiv::toolboxes

#endif
