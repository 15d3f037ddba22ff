// The box quick-reference menu: what a box understands (attributes and
// messages), the controls made for them above the box, and the object list
// menu. Internal to the application.
#pragma once

#include <vector>

#include "kiv/jgraphics.h"
#include "kiv/types.h"

struct _jrgba;
struct _dictionary;
struct _hashtab;

// Menu colours: item text, background, highlighted item background.
extern t_jrgba s_jbox_qr_text;
extern t_jrgba s_jbox_qr_background;
extern t_jrgba s_jbox_qr_hilited;

// Entry lists hold at most this many entries; callers' arrays have room for it.
constexpr long kQuickrefMaxEntries = 512;
// A header index that is not there.
constexpr long kQuickrefNoHeader = 99999;

// What the menu's highlight callback needs during one showing.
struct t_quickref_sections {
    t_object *box;
    long total;
    long boxmessages;
    long objectmessages;
    long boxattributes;
    long objectattributes;
    struct _dictionary *objectinfo;
};

// Lists the object's attributes and/or messages by the option bits
// (1 unsettable too, 2 separators, 4 gettext flag, 8 box attributes,
// 16 headers and indent, 32 messages, 64 attributes, 128 icons, 256 types);
// items (and icons, when given) hold at least 512 entries, and never more
// than 512 are written. Icons are new references the caller destroys.
void object_obex_quickref_extended(t_object *o, long flags, long *count, symbol **items, t_jsurface **icons);
// Builds and shows the menu for the box's inlet and acts on the choice;
// kind bit 0 adds the box's own entries, bit 1 attributes the user cannot set.
void jbox_quickref_show(t_object *box, t_object *view, long kind, long inlet);
// Makes the control for the attribute or message name 30 units above the
// box and connects its outlet 0 to the box's inlet.
void jbox_quickref_makeobject(t_object *box, t_object *view, long inlet, symbol *name);
void jbox_quickref_action(t_object *box, t_object *view, const char *itemtext);
// Arrays of count entries the caller frees with sysmem_freeptr (icons: the
// surfaces too); nothing is allocated when count is 0.
void jbox_quickref_enumerate_attributes(t_object *box, long *count, symbol ***items, t_jsurface ***icons);
void jbox_quickref_enumerate_messages(t_object *box, long *count, symbol ***items, t_jsurface ***icons);
void jbox_quickref_trackitem(t_object *box, const char *itemtext, symbol *section, void *itemcomponent);
void jbox_quickref_itemtrack(t_quickref_sections *sections, const char *itemtext, long itemid);
// 1 and a new text (free with sysmem_freeptr) when the entry is a frozen attribute.
long jbox_quickref_testfrozen(t_object *box, t_object *object, long index, symbol *item,
                              t_quickref_sections *sections, char **text);
long jbox_quickref_testdisabled(t_object *box, t_object *object, long index, symbol *item,
                                t_quickref_sections *sections, t_object *target, long inlet, struct _hashtab *methods);
long jbox_quickref_inletcheck(struct _hashtab *methods, symbol *name, long inlet);
t_jsurface *jbox_quickref_makecoloricon(const struct _jrgba *colour);
symbol *attr2kivtype(symbol *type);
void jbox_objectlist_show(t_object *box, t_object *view);
void jbox_objectlist_itemtrack(void *arg, const char *itemtext, long itemid);

// One item of the object list: its menu id (unique over the whole menu),
// its category and its class.
struct t_objectlist_item {
    long id;
    symbol *category;
    symbol *classname;
};
// The object list's items, every category in order with its classes.
std::vector<t_objectlist_item> jbox_objectlist_items();
// The class of a menu id, or null.
symbol *jbox_objectlist_classforid(const std::vector<t_objectlist_item> &items, long id);
