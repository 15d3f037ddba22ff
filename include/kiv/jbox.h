/* The box record that every interface class's instance record begins with,
   its construction and destruction, its dictionary form and the assistance
   texts of its inlets and outlets. */
#ifndef KIV_JBOX_H
#define KIV_JBOX_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _hashtab;
struct _dictionary;
struct atombuf;
struct kivclass;

#ifndef KIV_GEOMETRY_TYPES
#define KIV_GEOMETRY_TYPES
typedef struct _rect {
    double x;
    double y;
    double width;
    double height;
} t_rect;

typedef struct _pt {
    double x;
    double y;
} t_pt;

typedef struct _size {
    double width;
    double height;
} t_size;

typedef struct _jrgba {
    double red;
    double green;
    double blue;
    double alpha;
} t_jrgba;
#endif

/* Bits an interface class passes to jbox_new (per box) and jbox_initclass (per class). */
typedef enum _jbox_flags {
    JBOX_DRAWFIRSTIN = 1 << 0,
    JBOX_NODRAWBOX = 1 << 1,
    JBOX_DRAWINLAST = 1 << 2,
    JBOX_NOGROW = 1 << 4,
    JBOX_GROWY = 1 << 5,
    JBOX_GROWBOTH = 1 << 6,
    JBOX_IGNORELOCKCLICK = 1 << 7,
    JBOX_HILITE = 1 << 8,
    JBOX_BACKGROUND = 1 << 9,
    JBOX_TEXTFIELD = 1 << 11,
    JBOX_MOUSEDRAGDELTA = 1 << 12,
    JBOX_COLOR = 1 << 13,
    JBOX_BINBUF = 1 << 14,
    JBOX_DRAWIOLOCKED = 1 << 15,
    JBOX_DRAWBACKGROUND = 1 << 16,
    JBOX_NOINSPECTFIRSTIN = 1 << 17,
    JBOX_FONTATTR = 1 << 18,
    JBOX_FIXWIDTH = 1 << 19,
    JBOX_TEXTJUSTIFICATIONATTR = 1 << 21
} jbox_flags;

/* boxstate bits */
#define JBOX_STATE_READY 1
#define JBOX_STATE_LAYOUTPENDING 2

/* The box record. External objects read it: keep the field order. The
   header's inlet and outlet lists are those of the wrapped object. */
typedef struct _jbox {
    t_object b_ob;
    struct _hashtab *b_obex;
    t_object *patcher;
    t_rect patching_rect;
    t_rect presentation_rect;
    symbol *varname;
    symbol *id;
    t_object *object;
    t_object *textfield;
    symbol *fontname;
    double fontsize;
    char *hint;
    t_jrgba color;
    struct atombuf *boxtext;
    uint64_t tempmark;
    char redrawpending;
    char hidden;
    char canhilite;
    char background;
    char ignoreclick;
    char bogus;
    char drawfirstin;
    char drawborder;
    char growy;
    char growboth;
    char nogrow;
    char drawinlast;
    char paintoverchildren;
    char mousedragdelta;
    char presentation;
    char drawiolocked;
    char draghover;
    char drawfill;
    char hinttrack;
    char fontface;
    char *annotation;
    char opaque;
    char useimagebuffer;
    char inspectasbox;
    char editactive;
    symbol *prototypename;
    char objectboxtext;
    char boxstate;
    char textjustification;
    t_object *dropview;
} t_jbox;

/* ---- Construction ---- */

/* Makes the class an interface class with the box attributes its flags select. */
KIV_EXPORT void jbox_initclass(struct kivclass *c, long flags);
/* argv: the box dictionary alone (dictionary-argument classes), or the
   patcher and optionally the box dictionary. 0, or an error when no
   patcher could be found (the box is then unusable and must not be readied). */
KIV_EXPORT t_atom_long jbox_new(t_jbox *b, long flags, long argc, t_atom *argv);
KIV_EXPORT void jbox_ready(t_jbox *b);
KIV_EXPORT void jbox_free(t_jbox *b);

#ifdef KIV_INTERNAL
KIV_EXPORT t_object *jbox_getobject(t_object *b);
KIV_EXPORT symbol *jbox_getclassname(t_object *b);
KIV_EXPORT symbol *jbox_getclassfilename(t_object *b);
KIV_EXPORT t_atom_long jbox_get_bogus(t_object *b);
#endif
KIV_EXPORT t_object *jbox_get_patcher(t_object *b);
KIV_EXPORT symbol *jbox_get_varname(t_object *b);
#ifdef KIV_INTERNAL
/* Sets the box's scripting name; a name another box of the patcher holds
   becomes NAME[n] (first free n), logged as a name change. The patcher
   hears "varname_unset" for the old name and "varname_set" for the new. */
KIV_EXPORT void jbox_setname(t_object *b, symbol *name);
#endif
KIV_EXPORT symbol *jbox_get_id(t_object *b);
#ifdef KIV_INTERNAL
/* True when the object's class was made an interface class by jbox_initclass. */
KIV_EXPORT long jbox_isbox(t_object *x);

/* Live boxes (debug counter "jbox_instances"). */
KIV_EXPORT t_atom_long jbox_instancecount(void);
#endif

/* The box's "notify": handles only what the box sends itself. A changed
   attribute marked "paint" asks for a repaint; "free" goes to the patcher
   as the box notification "free". Everything else is ignored. */
KIV_EXPORT void jbox_notify(t_jbox *b, symbol *s, symbol *msg, void *sender, void *data);

/* ---- Shared box attributes and methods ---- */

#ifdef KIV_INTERNAL
/* Sets the rectangle named which ("patching_rect" or "presentation_rect")
   from up to four atoms (x, y, width, height); missing ones keep their value. */
KIV_EXPORT t_atom_long jbox_setrect_fromatoms(t_object *b, symbol *which, long ac, t_atom *av);
/* "color": one atom k picks palette entry k + 1 (white outside 0..15), three
   are RGB with alpha 1, four or more RGBA; none or two is an error. */
KIV_EXPORT t_atom_long jbox_attrsetcolor(t_object *b, void *attr, long ac, t_atom *av);
KIV_EXPORT void jbox_setignoreclick(t_object *b, long flag);
/* Setters that store the field and notify the patcher with the attribute name. */
KIV_EXPORT void jbox_sethidden(t_object *b, long flag);
KIV_EXPORT void jbox_setcolor(t_object *b, const t_jrgba *c);
KIV_EXPORT void jbox_setopaque(t_object *b, long value);
KIV_EXPORT void jbox_setuseimagebuffer(t_object *b, long value);
KIV_EXPORT void jbox_setfontname(t_object *b, symbol *name);
KIV_EXPORT void jbox_setfontface(t_object *b, long face);
/* A unique scripting name based on the class name of the box's object. */
KIV_EXPORT symbol *jbox_uniqueboxname(t_object *b);
/* "droprole": the object's "droprole_locked" in a locked view (or locked
   patcher), else "box" followed by its "droprole_unlocked". */
KIV_EXPORT t_atom_long jbox_attrgetdroprole(t_object *b, void *attr, long *ac, t_atom **av);
#endif

/* ---- Drawing order (the box list runs back to front) ---- */

#ifdef KIV_INTERNAL
/* Each answers 0, or -1 when the box is not in its patcher's list. */
KIV_EXPORT t_atom_long jbox_bringtofront(t_object *b);
KIV_EXPORT t_atom_long jbox_sendtoback(t_object *b);
KIV_EXPORT t_atom_long jbox_bringforward(t_object *b);
KIV_EXPORT t_atom_long jbox_sendbackward(t_object *b);
KIV_EXPORT t_atom_long jbox_orderbefore(t_object *b, t_object *other);
KIV_EXPORT t_atom_long jbox_orderafter(t_object *b, t_object *other);
KIV_EXPORT t_atom_long jbox_orderincrement(t_object *b);
KIV_EXPORT t_atom_long jbox_orderdecrement(t_object *b);
KIV_EXPORT long jbox_canmoveforward(t_object *b);
KIV_EXPORT long jbox_canmovebackward(t_object *b);
/* Moves the box into or out of the background layer. */
KIV_EXPORT void jbox_setbackground(t_object *b, long flag);
#endif

/* ---- Drops ---- */

#ifdef KIV_INTERNAL
/* Registers the box's drag actions with the drag; true when it takes it. */
KIV_EXPORT long jbox_acceptsdrag(t_object *b, t_object *drag, t_object *view);
KIV_EXPORT void jbox_dragenter(t_object *b, t_object *drag, t_object *view);
KIV_EXPORT void jbox_dragexit(t_object *b, t_object *drag, t_object *view);
KIV_EXPORT void jbox_dragmove(t_object *b, t_object *drag, t_object *view);
KIV_EXPORT long jbox_dragdrop(t_object *b, t_object *drag, t_object *view, void *reserved, double x, double y);
#endif

/* ---- Context menu, names, messages to the patcher ---- */

#ifdef KIV_INTERNAL
/* The context menu of a box in a locked view; answers the number of items. */
KIV_EXPORT long jbox_boxcontextmenu(t_object *b, t_object *view);
KIV_EXPORT symbol *jbox_getdescription(t_object *b);
#endif
/* Ids of the enclosing boxes, outermost first, joined by "::". */
KIV_EXPORT symbol *jbox_get_boxpath(t_object *b);
#ifdef KIV_INTERNAL
KIV_EXPORT void jbox_get_helpname_for_namespace(t_object *b, symbol *ns, char *buffer, long size);
/* The interface menu bar whose menus the box's circle menu offers. */
KIV_EXPORT symbol *jbox_wonderwheel_barname(t_object *b);
KIV_EXPORT long jbox_is_empty_newobj(t_object *b);
#endif
KIV_EXPORT void jbox_show_caption(t_object *b);
KIV_EXPORT void jbox_hide_caption(t_object *b);
KIV_EXPORT void jbox_grabfocus(t_object *b);
#ifdef KIV_INTERNAL
KIV_EXPORT void jbox_swapme(t_object *b, t_object *object);
#endif

/* ---- Box colours ---- */

/* Copies entry number (1 to 16) of the 16-colour box palette into c; any
   other number, taken as 16 bits, gives entry 1 (white). */
KIV_EXPORT void set_jrgba_from_boxcolor_index(long number, t_jrgba *c);

/* ---- Dictionary ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void jbox_appendtodictionary(t_object *b, struct _dictionary *d);
KIV_EXPORT void jbox_appendattributes(t_object *b, struct _dictionary *d);
KIV_EXPORT long jbox_isdefaultattribute(t_object *x, symbol *name);
KIV_EXPORT void jbox_removedefaultattributes(t_object *x, struct _dictionary *d);
KIV_EXPORT void jbox_appendparameters(t_object *b, struct _dictionary *d);
KIV_EXPORT void jbox_appendattrattributes(t_object *b, struct _dictionary *d);
KIV_EXPORT void jbox_appendobjectattributes(t_object *attr, struct _dictionary *d, symbol *selector, long frozen,
                                            symbol *key);
KIV_EXPORT void jbox_getinstanceattributes(t_object *b, struct _dictionary *d);
KIV_EXPORT void jbox_markfrozenattributes(t_object *b, struct _dictionary *d);
KIV_EXPORT void jbox_cacheattrattributes(t_object *b, struct _dictionary *d);
KIV_EXPORT void jbox_process_frozen_pendingattrs(t_object *b);
KIV_EXPORT void jbox_getattrattributes(t_object *b);
#endif

/* ---- Assistance ---- */

/* Size the caller's text and info buffers must have. */
#define ASSIST_STRING_MAX 512
#define ASSIST_INLET 1
#define ASSIST_OUTLET 2

#ifdef KIV_INTERNAL
/* Writes the assistance text of inlet (io 1) or outlet (io 2) n into text
   and the inlet information into info, both ASSIST_STRING_MAX bytes. */
KIV_EXPORT void assist_getstring(t_object *b, long io, long n, char *text, char *info);
KIV_EXPORT void jpatcher_assist(t_object *p, void *b, long io, long n, char *s);
#endif

KIV_END_C

#ifdef __cplusplus
static_assert(offsetof(t_jbox, b_obex) == sizeof(t_object), "obex pointer right after the header");
#endif

#endif
