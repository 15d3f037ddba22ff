/* The small box classes the tool windows build their patchers from:
   "comment" (a static text), "panel" (a framed rectangle), "searchentry" (a
   one-line text field), "textbutton" (a button showing a text), "host.button"
   and "host.line" (a separator). Each is made from an attribute text
   beginning "@kivclass" and its class name. */
#ifndef KIV_TOOLBOXES_H
#define KIV_TOOLBOXES_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the six classes in the "box" namespace (once; later calls do
   nothing). Loading a class of one of their names calls it. */
KIV_EXPORT void toolboxes_initclass(void);
/* Whether the class name is one of the six. They stand in for outside
   classes, so they are registered when first asked for, as those would be
   loaded, and start-up does not pay for them. */
KIV_EXPORT long toolboxes_provides(symbol *classname);
#endif

/* Notifications, sent with object_notify to the objects attached to a box:
   - searchentry "searchtext" on every key press that reaches it; the data
     points to two atoms: the current text as a symbol, then 1 when the key
     was Return and 0 otherwise;
   - textbutton "mousedown" and "mouseup" (no data);
   - host.button "modified" when clicked (no data). */

KIV_END_C

#endif
