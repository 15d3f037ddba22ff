// The box quick-reference menu: what a box understands (attributes and
// messages), the controls made for them above the box, and the object list
// menu. Internal to the application.
#pragma once

#include "kiv/jgraphics.h"
#include "kiv/types.h"

struct _jrgba;

// Lists the object's attributes and/or messages by the option bits
// (1 unsettable too, 2 separators, 4 gettext flag, 8 box attributes,
// 16 headers and indent, 32 messages, 64 attributes, 128 icons, 256 types);
// items and icons hold at least 512 entries.
void object_obex_quickref_extended(t_object *o, long flags, long *count, symbol **items, t_jsurface **icons);
void jbox_quickref_show(t_object *box, t_object *view, long kind, long inlet);
// Makes the control for the attribute or message name 30 units above the
// box and connects its outlet 0 to the box's inlet.
void jbox_quickref_makeobject(t_object *box, t_object *view, long inlet, symbol *name);
void jbox_quickref_action(t_object *box, t_object *view, const char *itemtext);
void jbox_quickref_enumerate_attributes(t_object *box, long *count, symbol ***items, t_jsurface ***icons);
void jbox_quickref_enumerate_messages(t_object *box, long *count, symbol ***items, t_jsurface ***icons);
void jbox_quickref_trackitem(t_object *box, const char *itemtext, symbol *section, void *itemcomponent);
t_jsurface *jbox_quickref_makecoloricon(const struct _jrgba *colour);
symbol *attr2kivtype(symbol *type);
void jbox_objectlist_show(t_object *box, t_object *view);
