// Stand-in bodies until the quick-reference menu lands.
#include "jpatcherlib/canvas/jboxquickref.h"

void object_obex_quickref_extended(t_object *o, long flags, long *count, symbol **items, t_jsurface **icons)
{
    if (count)
        *count = 0;
}
void jbox_quickref_show(t_object *box, t_object *view, long kind, long inlet) {}
void jbox_quickref_makeobject(t_object *box, t_object *view, long inlet, symbol *name) {}
void jbox_quickref_action(t_object *box, t_object *view, const char *itemtext) {}
void jbox_quickref_enumerate_attributes(t_object *box, long *count, symbol ***items, t_jsurface ***icons)
{
    if (count)
        *count = 0;
}
void jbox_quickref_enumerate_messages(t_object *box, long *count, symbol ***items, t_jsurface ***icons)
{
    if (count)
        *count = 0;
}
void jbox_quickref_trackitem(t_object *box, const char *itemtext, symbol *section, void *itemcomponent) {}
t_jsurface *jbox_quickref_makecoloricon(const struct _jrgba *colour) { return nullptr; }
symbol *attr2kivtype(symbol *type) { return type; }
void jbox_objectlist_show(t_object *box, t_object *view) {}
