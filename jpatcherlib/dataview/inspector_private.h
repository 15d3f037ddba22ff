// The inspector family's records and the functions its files share: the
// box and its object lists (inspector.cpp, objectlist.cpp), the cells
// (inspector_cells.cpp), value editing and tools (inspector_edit.cpp), the
// recent lists and attribute clipboard (inspector_recent.cpp), the
// selection inspector and the window-building steps (inspectorcontroller.cpp),
// the one-object window (singleinspector.cpp) and the tab bar (tabbar.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jinspector.h"
#include "kiv/obj.h"
#include "kiv/types.h"

// ---- records ----

// An ordered list of objects ("objectlist", not registered by name).
struct t_objectlist {
    t_object ob;
    long count;
    t_object **objects; // null when empty
};

struct t_jinspector;

// One row: one attribute of the objects of a list ("attreditor", "nobox").
struct t_attreditor {
    t_object ob;
    t_object *attr;          // the attribute object of the first object
    t_jinspector *inspector; // owner
    t_objectlist *list;      // the target list or the object list (not owned)
    symbol *name;
    symbol *dragrole;        // "attribute"
    long revertcount;
    t_atom *revertvalue;     // null until taken
    symbol *filestyle;
    char classdefault;
    char visible;
    char objectlevel;
    char boxattr;
    char basic;
};

// One category of the current editors.
struct t_inspcategory {
    t_jdv_section *section; // in the current view, or null
    char marked;
    long menuid;
};

// The predicate of the common view (view 1), answered by the controller to
// "getcommontabfiltermethod".
typedef long (*t_inspfilter)(t_jinspector *x, t_attreditor *ed);

struct t_jinspector {
    t_jbox box;
    t_object *dv;
    t_jrgba brgba, frgba, frgba2;
    double name_width, name_minwidth, name_maxwidth;
    double attrname_width, attrname_minwidth, attrname_maxwidth;
    double value_width, value_minwidth, value_maxwidth;
    double rowheight;
    char autosize, boxtarget, attrvisible, cluelookupattr, showsaveable, objtype, modal, savelasttab;
    t_int32 top_inset, bottom_inset;
    symbol *clueclass;
    t_object *controller;   // not owned
    t_objectlist *targets;  // "inspectees"
    t_objectlist *objects;  // inner objects of the target boxes, or null
    std::unordered_map<symbol *, t_attreditor *> *editors;
    std::unordered_map<symbol *, t_inspcategory> *categories;
    symbol *category;       // of the category view
    symbol *filter;         // search text; the empty symbol: none
    long untitled;          // next untitled_attr_ number, from 1
    char editing;           // a value edit runs
    t_object *ownerwindow;  // the one-object window told "inspectorchange"
    uint32_t lastpopup;     // end of the last category popup (ms); 1 while open
    long view;              // the view last selected (0-4)
};

// ---- names, made once by jinspector_syminit ----

struct t_inspsyms {
    symbol *basic, *recent, *all; // translated view names; all ends in " ▼"
    symbol *layout, *common, *color, *parameter;
    symbol *uncategorized;        // translated "Uncategorized"
};
extern t_inspsyms g_insp;
extern t_class *g_inspector_class;
extern t_class *g_attreditor_class;
extern t_class *g_objectlist_class;

void jinspector_syminit();

// ---- object lists (objectlist.cpp) ----

t_objectlist *objectlist_new(long count, t_object **objects);
// Atoms holding object references, or with asintegers integers holding them.
t_objectlist *objectlist_new_fromatoms(long count, t_atom *av, long asintegers);
t_objectlist *objectlist_fromboxobjectlist(t_objectlist *boxes);
void objectlist_free(t_objectlist *x);
long objectlist_same(t_objectlist *a, t_objectlist *b);
long objectlist_matchlist(t_objectlist *x, long count, t_object **objects);
long objectlist_atom_sameobjects(t_objectlist *x, long count, t_atom *av);
void objectlist_remove(t_objectlist *x, t_object *o);
// A new array of object atoms (sysmem); *count set.
t_atom *objectlist_toatoms(t_objectlist *x, long *count);
long objectlist_sameclass(t_objectlist *x);
symbol *objectlist_classname(t_objectlist *x);
// The translated "multiple objects" once two names differ.
symbol *objectlist_objectname(t_objectlist *x);
void objectlist_attach(t_objectlist *x, t_object *client);
void objectlist_detach(t_objectlist *x, t_object *client);
void objectlist_redraw(t_objectlist *x);
void objectlist_notify(t_objectlist *x, symbol *msg, void *data);
// Attribute questions (attribute-attributes of attribute name).
long objectlist_alljboxattr(t_objectlist *x, symbol *name);
long objectlist_allbasic(t_objectlist *x, symbol *name);
long objectlist_anyfrozen(t_objectlist *x, symbol *name);
long objectlist_allfrozen(t_objectlist *x, symbol *name);
long objectlist_allsaveable(t_objectlist *x, symbol *name);
long objectlist_anynameddefaultdiffers(t_objectlist *x, symbol *name);
// The first object's attribute-attribute as a long (0 when absent).
long objectlist_firstattrlong(t_objectlist *x, symbol *name, symbol *attrattr);
// The first object's attribute-attribute atoms (new atoms, caller frees);
// 0 when it has none.
long objectlist_firstattratoms(t_objectlist *x, symbol *name, symbol *attrattr, long *count, t_atom **av);
// Changes of all objects.
void objectlist_setvalue(t_objectlist *x, symbol *name, long count, t_atom *av);
void objectlist_freeze(t_objectlist *x, symbol *name, long freeze);
void objectlist_deleteattr(t_objectlist *x, symbol *name);
// A new instance attribute (type "atom", "instanceattr" 1) with a value.
void objectlist_addinstance(t_objectlist *x, symbol *name, long count, t_atom *av);
void objectlist_setunits(t_objectlist *x, symbol *name, symbol *unit);
// Applies a pasted "attributes" dictionary as one transaction "pasteattr"
// (inspector_recent.cpp).
void objectlist_apply(t_objectlist *x, symbol *name, t_dictionary *attributes);
// Tab choice of the targets (class tab table, "inspector_tab" named object).
void objectlist_savetabpreference(t_objectlist *x, symbol *tabname);
// The class tab table's entry for a class, or null.
symbol *jinspector_classtab(symbol *classname);
// The tab name stored on an object under "inspector_tab", or null.
symbol *jinspector_objecttab(t_object *o);
// Registers "objectlist" and "symobj" (once).
void objectlist_initclass();
// "symobj": a bare object holding one symbol (stored in named-object tables).
t_object *symobj_new(symbol *s);
symbol *symobj_get(t_object *o); // null when o is not a symobj
void symobj_set(t_object *o, symbol *s);

// ---- the inspector box (inspector.cpp) ----

// The editors in byte order of their names (inspector_rows.cpp).
std::vector<t_attreditor *> jinspector_editorsbyname(t_jinspector *x);

// Inspectable: the user can get it, no "alias", "invisible" and
// "dynamicattr" 0.
long object_attr_inspectable(t_object *o, symbol *name);
t_attreditor *attreditor_new(t_jinspector *x, t_objectlist *list, symbol *name, char objectlevel);
symbol *attreditor_category(t_attreditor *ed);
// The first object of the editor's list, or null.
t_object *attreditor_firstobject(t_attreditor *ed);
t_attreditor *jinspector_geteditor(t_jinspector *x, symbol *name);
// A visible editor for name on the target list (objectlevel clear) or the
// object list (set), its row added outside any section ("attr_added").
t_attreditor *jinspector_addvisibleeditor(t_jinspector *x, symbol *name, char objectlevel);
// The editor leaves the table and its row goes ("attr_deleted").
void jinspector_removeeditor(t_jinspector *x, symbol *name);
// Moves an editor to another name in the table (rename).
void jinspector_renameeditor(t_jinspector *x, t_attreditor *ed, symbol *newname);
// Views 0-4 (others are ignored); by name.
void jinspector_selectview(t_jinspector *x, long view);
void jinspector_selectcategory(t_jinspector *x, symbol *name);
// The search text (null: none); the rows follow when a view is chosen next.
void jinspector_setfilter(t_jinspector *x, symbol *text);
// The category popup given to the tab bar as its drag callback.
void jinspector_tabdrag(t_jinspector *x, t_object *tab, symbol *tabname, double offset);
// A purgeable parameter attribute (hidden from the All and category views);
// a parameter attribute (never italic).
long attreditor_ispurgeableparameter(t_attreditor *ed);
long attreditor_isparameter(t_attreditor *ed);
// Redraws the value cell / the whole row of an editor.
void attreditor_redrawvalue(t_attreditor *ed);
void attreditor_redrawrow(t_attreditor *ed);
// Column visibility and widths from the attributes.
void jinspector_show(t_jinspector *x);
// The SVG file's image for a category name ending in ".svg" (cached until
// quit; null when it cannot be found or read).
struct _jsurface *jinspector_svgicon_getcached(symbol *name);
// The row order of columns "attrname" and "name": in order (non-zero) when
// a does not come after b in the direction of the last "sortdata".
long jinspector_name_sort(t_attreditor *a, t_attreditor *b);
// "sortdata": remembers the data view's sort record for name_sort.
void jinspector_sortdata(t_jinspector *x, symbol *colname, void *sortrec);

// ---- cells and styles (inspector_cells.cpp) ----

void jinspector_addcellmethods(t_class *c);
symbol *object_attr_geteditortype(t_object *o, symbol *name);
long object_attr_numeric(t_object *o, symbol *name);
// Value text (new sysmem text, *len its length with the zero); none: empty.
void object_attr_gettext(t_object *o, symbol *name, long *len, char **text);
void object_attr_gettext_frozen(t_object *o, symbol *name, long *len, char **text);
symbol *attreditor_label(t_attreditor *ed);
// The value cell's component kind and options (refreshes the file style).
long jinspector_valuecomponent(t_jinspector *x, t_attreditor *ed, long *options);
void jinspector_updatefonttarget(t_jinspector *x);

// ---- value editing and tools (inspector_edit.cpp) ----

// The patcher a box (or an inner object) lives in, or null.
t_object *inspector_patcherof(t_object *o);

void jinspector_addeditmethods(t_class *c);
void attreditor_initclass(); // makes g_attreditor_class with its messages
void jinspector_value_beginchange(t_jinspector *x, t_attreditor *ed);
void jinspector_value_setvalue(t_jinspector *x, t_attreditor *ed, long count, t_atom *av);
void jinspector_value_endchange(t_jinspector *x, t_attreditor *ed);
void jinspector_tool_revert(t_jinspector *x, t_attreditor *ed);
void jinspector_tool_default(t_jinspector *x, t_attreditor *ed);
void jinspector_tool_settonamedvalue(t_jinspector *x, t_attreditor *ed);
void jinspector_tool_settofrozenvalue(t_jinspector *x, t_attreditor *ed);
void jinspector_tool_freeze(t_jinspector *x, t_attreditor *ed, long freeze);
void jinspector_tool_addinstance(t_jinspector *x);
void jinspector_tool_removeinstance(t_jinspector *x, t_attreditor *ed);
// Availability of the tools (menu enabling).
long jinspector_canrevert(t_jinspector *x, t_attreditor *ed);
long jinspector_candefault(t_jinspector *x, t_attreditor *ed);
long jinspector_cannameddefault(t_jinspector *x, t_attreditor *ed);
long jinspector_canfrozen(t_jinspector *x, t_attreditor *ed);
long jinspector_canfreeze(t_jinspector *x, t_attreditor *ed);
long jinspector_canunfreeze(t_jinspector *x, t_attreditor *ed);
long jinspector_canremove(t_jinspector *x, t_attreditor *ed);
// The selected row's editor, or null.
t_attreditor *jinspector_selectededitor(t_jinspector *x);
// Rename of an instance attribute (the name cell's new value).
void jinspector_name_setvalue(t_jinspector *x, t_attreditor *ed, long count, t_atom *av);
// A dragged row dropped on a patcher or a box (by its "droprole").
void attreditor_dropaction(t_attreditor *ed, t_object *target, t_object *view, t_pt *pt);
// The message box "<name> $1" in patcher (at pt when given), wired to box
// when given; one undo step. Answers the new box or null.
t_object *attreditor_makeobject(t_attreditor *ed, t_object *patcher, t_object *box, const t_pt *pt);
// The end of a box edit asks the controller "getinspector" (no arguments):
// its inspector, or null once it has let it go.

// ---- recent lists and attribute clipboard (inspector_recent.cpp) ----

void jinspector_recent_init(); // lists and the preference client
void jinspector_addrecent(t_jinspector *x, t_object *o, symbol *name, long boxattr);
long jinspector_isrecent(t_jinspector *x, t_object *o, symbol *name, long boxattr);
long jinspector_recentfilter(t_jinspector *x, t_attreditor *ed);
void jinspector_preferences(long kind, short path);
void jinspector_loadrecent(short path);
void jinspector_saverecent(short path);
void jinspector_copy(t_jinspector *x);
void jinspector_paste(t_jinspector *x);
// The same for a given row (the selected one in the windows).
void jinspector_copyeditor(t_jinspector *x, t_attreditor *ed);
void jinspector_pasteeditor(t_jinspector *x, t_attreditor *ed);
// Command availability; cmd is the command's name (its menu text may change).
long jinspector_copy_enabled(t_jinspector *x, symbol *cmd);
long jinspector_paste_enabled(t_jinspector *x, symbol *cmd);

// ---- selection inspector and window-building steps (inspectorcontroller.cpp) ----

void inspectorcontroller_initclass(); // class, single instance, preferences
t_object *inspectorcontroller_single();
t_object *inspector_makepatcher(t_object *owner, const t_rect *rect, symbol *toolbarid);
// Makes the tab bar and the search field (either may be null).
void inspector_maketab(t_object *owner, t_object *patcher, t_jinspector *insp, const char *extra, double barheight,
                       t_object **tab, t_object **search);
t_jinspector *inspector_makeinspector(t_object *owner, t_object *patcher, t_objectlist *targets, const t_jrgba *color,
                                      long boxtarget, double barheight, long tabrow, long attrvisible, long toprow);
void inspector_resized(t_object *patcher, t_jinspector *insp, t_object *tab, t_object *search, double barheight);
// The Layout predicate.
long inspectorcontroller_layoutfilter(t_jinspector *x, t_attreditor *ed);
// Shows or hides the attribute-name column ("showattrs"); the new state.
long inspector_setattrnames(t_jinspector *insp, long visible);
// The patcher view's "inspector" and "nameinspector" (boxes, or none for
// the view's own patcher).
void patcherview_inspector(t_object *view, symbol *s, long ac, t_atom *av);
void patcherview_nameinspector(t_object *view, symbol *s, long ac, t_atom *av);
// The reference page file the attribute reference opens for an object (or
// the object in a box): its class's page, "plus.kivref.xml" for "+".
std::string inspector_refpagefile(t_object *object);

// ---- one-object window (singleinspector.cpp) ----

void singleinspector_initclass();

// ---- the tab bar box "tab" (tabbar.cpp) ----

void tabbar_initclass();
// The callback given by "setdragcallback".
typedef void (*t_tabdragcallback)(void *arg, t_object *tab, symbol *tabname, double offset);
