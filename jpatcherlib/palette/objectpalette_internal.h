// The object palette's record and what its two source files share.
#ifndef KIV_OBJECTPALETTE_INTERNAL_H
#define KIV_OBJECTPALETTE_INTERNAL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/objectpalette.h"

namespace kiv::palette {

// One icon of the shown category: its box and what it stands for.
struct Icon {
    t_object *box;
    t_dictionary *entry; // the catalogue's
    t_atom_long protocount;
};

struct t_objectpalette {
    t_object ob;
    t_linklist *categories; // of t_palettecategory, owned
    t_palettecategory *all;
    t_palettecategory *recent;
    t_rect rect;
    double spacing[4];
    t_jrgba colour;
    // The entry dictionaries the palette made (files and prototypes).
    std::vector<t_dictionary *> *owned;
    // The window and interaction.
    std::vector<Icon> *shown;
    symbol *current;
    t_object *patcher;
    t_object *tabbar;
    t_palettegrid grid;
    char typingrestart;
    t_uint32 lasttyping;
    std::string *typed;
    char showingprotos;
    symbol *restore;
};

t_objectpalette *asPalette(t_object *x);
t_class *paletteClass();
t_class *categoryClass();
// A new category (not yet in any list).
t_palettecategory *newCategory(symbol *name, t_atom_long isproto);

// Entry keys.
symbol *entryAction(t_dictionary *e);
symbol *entryCaption(t_dictionary *e);
bool isProto(t_dictionary *e);

// The time the typing clock reads (milliseconds); tests replace it.
void setClock(std::function<t_uint32()> clock);
t_uint32 now();

// Shows a category in the palette patcher; false when there is none.
bool showCategory(t_objectpalette *x, symbol *name);
// Builds the palette patcher (rect and colour) with its tab bar.
t_object *makePatcher(t_objectpalette *x);
// The key codes the holder passes.
enum : t_atom_long { kRight = -12, kLeft = -11, kDown = -10, kUp = -9, kTab = -5, kReturn = -4, kEscape = -3 };

} // namespace kiv::palette

#endif
