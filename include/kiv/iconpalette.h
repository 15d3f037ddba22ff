/* "iconpalette": the object catalogue as grids of icons with labels, one
   collapsible category row per catalogue category, in a tree in each view
   of its patcher. Main thread only.

   Messages (object_method):
   - "performfilter" (t_objdata_filterfn, void *data, t_atom_long flags,
     t_atom_long count, t_object **kinds): refills the categories from
     objdata_performfilter with those arguments;
   - "disclosecategory" (symbol *): the empty symbol opens every category,
     a name opens only that one; "scrolltocategory" (symbol *);
   - "count": answers (as a t_atom_long) the icons in the open categories;
   - "getcategories" (long *count, symbol ***names): a new array the
     caller frees with sysmem_freeptr; count 0 and no array when empty;
   - "getname" (symbol **): the "selectedname" attribute;
   - "size" (list x y), "params" (list of up to seven fractions: icon size,
     font size, horizontal margin, top margin, label margin, text selection
     border, icon selection border; shared by every palette).
   Attributes: "dragrole", "xsize", "ysize" (cell size, at least 1),
   "selectedname", "fontname", "scrollpos".

   Notifications to attached objects: "countchanged" (no data) when a
   category opens or closes; "action" with the symbol "makeone" on a
   double-click on the selected icon; "iconaltclicked" with the icon's
   action symbol on an alt-click; "dragobjectcreated" with the new box's
   object after a drop made one. */
#ifndef KIV_ICONPALETTE_H
#define KIV_ICONPALETTE_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers "iconpalette" in "box" and "iconpalette_objectinfo" in "nobox"
   (once; later calls do nothing). Loading the class by name calls it, so
   start-up does not pay for it. */
KIV_EXPORT void iconpalette_initclass(void);
/* 1 for the name "iconpalette". */
KIV_EXPORT long iconpalette_provides(symbol *classname);
#endif

KIV_END_C

#endif
