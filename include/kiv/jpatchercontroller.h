/* A patcher's editing controller: every change a user can take back goes
   through it. Operations are controller messages taking atoms (the `_imp`
   functions) with typed convenience functions; each opens a transaction,
   records the reverse as the same kind of message with the old values, makes
   the change and ends the transaction; the outermost end files one undo step.
   Boxes and cords in atom lists are objects or monikers. Main thread only. */
#ifndef KIV_JPATCHERCONTROLLER_H
#define KIV_JPATCHERCONTROLLER_H

#include "kiv/jundo.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _linklist;
struct _dictionary;
struct _binbuf;

typedef struct _jpatchercontroller {
    t_object ob;
    void *obex;
    t_object *patcher;                   /* not owned */
    t_jundo *undo;                       /* owned */
    struct _linklist *transactions;      /* open groups, innermost at index 0; owned */
    t_jundo_commandgroup *saveboxgroup;  /* box and cords saved when text entry began */
    t_jundo_commandgroup *savetextgroup; /* its rects and text */
    t_object *view;                      /* not owned */
    double cascade[2];
    t_atom_long disableoffset;
    t_atom_long autoeditnextbox;
    t_atom_long keepnewobjects;
    symbol *protoname;
    double position[2];
} t_jpatchercontroller;

/* Flags of the processing every set of new boxes gets. */
enum {
    NEWBOX_FRONT = 0x1,
    NEWBOX_SCROLL = 0x2,
    NEWBOX_ATOFFSET = 0x4,
    NEWBOX_FIXWIDTH = 0x8,
    NEWBOX_SELECT = 0x10,
    NEWBOX_AVOID = 0x20,
    NEWBOX_VISIBLE = 0x40,
    NEWBOX_PROTONAME = 0x80,
    NEWBOX_POSITION = 0x100
};

#ifdef KIV_INTERNAL
/* The "jpatchercontroller" class in "nobox" (once). */
KIV_EXPORT void jpatchercontroller_initclass(void);
KIV_EXPORT t_object *jpatchercontroller_new(t_object *patcher);
KIV_EXPORT void jpatchercontroller_free(t_object *controller);
#endif

/* ---- Settings ---- */
KIV_EXPORT void jpatchercontroller_setpatcherview(t_object *controller, t_object *view);
#ifdef KIV_INTERNAL
KIV_EXPORT void jpatchercontroller_setautoeditnextbox(t_object *controller);
KIV_EXPORT void jpatchercontroller_setkeepnewobjects(t_object *controller, long flag);
KIV_EXPORT void jpatchercontroller_setprotoname(t_object *controller, symbol *name);
KIV_EXPORT void jpatchercontroller_setposition(t_object *controller, double x, double y);
/* Sets the flag; answers its previous value. */
KIV_EXPORT long jpatchercontroller_disableoffset(t_object *controller, long flag);

/* ---- Transactions ---- */
KIV_EXPORT long jpatchercontroller_begintransaction(t_object *controller, const char *name);
/* 0 or the undo stack's answer; -1 when none is open. */
KIV_EXPORT long jpatchercontroller_endtransaction(t_object *controller);
/* Puts back what the innermost transaction recorded and drops it; -1 when
   none is open. */
KIV_EXPORT long jpatchercontroller_canceltransaction(t_object *controller);
KIV_EXPORT t_jundo_commandgroup *jpatchercontroller_toptransaction(t_object *controller);
KIV_EXPORT long jpatchercontroller_toptransactioncount(t_object *controller);
KIV_EXPORT t_jundo_commandgroup *jpatchercontroller_poptransaction(t_object *controller);
KIV_EXPORT long jpatchercontroller_pushtransaction(t_object *controller, t_jundo_commandgroup *group);
KIV_EXPORT long jpatchercontroller_begintransaction_localized(t_object *controller, const char *key);
KIV_EXPORT long jpatchercontroller_begintransaction_command(t_object *controller, symbol *command);
KIV_EXPORT long jpatchercontroller_begintransaction_submenu_command(t_object *controller, symbol *menu,
                                                                    symbol *command);

/* ---- Undo ---- */
KIV_EXPORT long jpatchercontroller_undo(t_object *controller);
KIV_EXPORT long jpatchercontroller_redo(t_object *controller);
KIV_EXPORT long jpatchercontroller_canundo(t_object *controller);
KIV_EXPORT long jpatchercontroller_canredo(t_object *controller);
KIV_EXPORT const char *jpatchercontroller_topundoname(t_object *controller);
KIV_EXPORT const char *jpatchercontroller_topredoname(t_object *controller);
KIV_EXPORT t_atom_long jpatchercontroller_topserialnumber(t_object *controller);
KIV_EXPORT long jpatchercontroller_copyjundo(t_object *controller);
KIV_EXPORT t_jundo *jpatchercontroller_getundo(t_object *controller);

/* ---- Recording the state before a change (onto `group`) ---- */
KIV_EXPORT long jpatchercontroller_saveattr(t_object *controller, t_jundo_commandgroup *group, long count,
                                            t_atom *boxes, symbol *attribute);
KIV_EXPORT long jpatchercontroller_savepatcherattr(t_object *controller, t_jundo_commandgroup *group,
                                                   symbol *attribute);
KIV_EXPORT long jpatchercontroller_saveglobalattr(t_object *controller, t_jundo_commandgroup *group,
                                                  symbol *classname, symbol *attribute);
KIV_EXPORT long jpatchercontroller_savelines(t_object *controller, t_jundo_commandgroup *group, long count,
                                             t_atom *cords);
KIV_EXPORT long jpatchercontroller_saveboxes(t_object *controller, t_jundo_commandgroup *group, long count,
                                             t_atom *boxes);
KIV_EXPORT long jpatchercontroller_savetext(t_object *controller, t_jundo_commandgroup *group, t_object *box);
KIV_EXPORT long jpatchercontroller_savezorders(t_object *controller, t_jundo_commandgroup *group, long count,
                                               t_atom *boxes);
KIV_EXPORT long jpatchercontroller_dosaveboxrects(t_object *controller, t_jundo_commandgroup *group,
                                                  symbol *rectname, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_saveboxrect(t_object *controller, t_jundo_commandgroup *group, long count,
                                               t_atom *atoms);
KIV_EXPORT long jpatchercontroller_savebothboxrects(t_object *controller, t_jundo_commandgroup *group, long count,
                                                    t_atom *boxes);
KIV_EXPORT long jpatchercontroller_beginentertext(t_object *controller, t_object *box);
/* Pushes `message` with the atoms (whose objects the command takes over)
   onto the group. */
KIV_EXPORT long jpatchercontroller_pushcommand(t_jundo_commandgroup *group, symbol *message, long argc,
                                               t_atom *argv);

/* ---- Other helpers ---- */
KIV_EXPORT long jpatchercontroller_checkdebugstack(t_object *controller, long count, t_atom *boxes,
                                                   const char *name);
#endif
KIV_EXPORT long jpatchercontroller_connectobjects(t_object *controller, t_object *src, long outlet, t_object *dst,
                                                  long inlet);
#ifdef KIV_INTERNAL
KIV_EXPORT t_object *jpatchercontroller_boxfromatom(t_object *controller, t_atom *a);
KIV_EXPORT struct _dictionary *jpatchercontroller_monikerforobject(t_object *controller, t_object *object);
KIV_EXPORT t_object *jpatchercontroller_objectformoniker(t_object *controller, t_object *moniker);

/* ---- Attribute operations ---- */
KIV_EXPORT long jpatchercontroller_setattr_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
/* Sets an attribute of the inner objects of the boxes named after the values
   (undo's form of setting an inner object's attribute through "setattr",
   which also takes inner objects themselves). */
KIV_EXPORT long jpatchercontroller_setobjattr_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_setattr(t_object *controller, long count, t_atom *boxes, symbol *attribute,
                                           long n, t_atom *values);
KIV_EXPORT long jpatchercontroller_setpatcherattr_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_setpatcherattr(t_object *controller, symbol *attribute, long n, t_atom *values);
KIV_EXPORT long jpatchercontroller_setglobalattr_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_setglobalattr(t_object *controller, symbol *classname, symbol *attribute, long n,
                                                 t_atom *values);

/* ---- Box operations ---- */
KIV_EXPORT long jpatchercontroller_newobjects_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
/* The dictionaries are {"box": …}; they stay the caller's. */
KIV_EXPORT long jpatchercontroller_newobjects(t_object *controller, long flags, long count, t_atom *dictionaries);
#endif
/* Takes the box dictionary over; answers the new box or null. */
KIV_EXPORT t_object *jpatchercontroller_createobject(t_object *controller, struct _dictionary *box, long flags);
#ifdef KIV_INTERNAL
KIV_EXPORT long jpatchercontroller_removeobjects_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_removeobjects(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_replace_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_replaceboxes(t_object *controller, struct _dictionary *d, long count,
                                                t_atom *boxes, long flags);
/* 0 when the prototype was applied, -1 when there is none or it failed. */
KIV_EXPORT long jpatchercontroller_applyboxprototype(t_object *controller, t_object *box, symbol *name, long flags);
KIV_EXPORT long jpatchercontroller_processnewobjects(t_object *controller, t_jundo_commandgroup *group,
                                                     t_object *view, long flags);
KIV_EXPORT long jpatchercontroller_assignboxposition(t_object *controller, long count, t_atom *boxes,
                                                     symbol *rectname, double x, double y);

/* ---- Cord operations ---- */
KIV_EXPORT long jpatchercontroller_newlines_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_newlines(t_object *controller, long count, t_atom *dictionaries);
KIV_EXPORT long jpatchercontroller_removelines_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_removelines(t_object *controller, long count, t_atom *cords);
KIV_EXPORT long jpatchercontroller_completeconnection_imp(t_object *controller, symbol *s, long argc,
                                                          t_atom *argv);
KIV_EXPORT long jpatchercontroller_completeconnection(t_object *controller, t_object *cord, t_object *box,
                                                      long inlet);

/* ---- Text entry ---- */
KIV_EXPORT long jpatchercontroller_entertext_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_entertext(t_object *controller, t_object *box, long fixwidth,
                                             const char *text);

/* ---- Clipboard ---- */
KIV_EXPORT long jpatchercontroller_copyboxes_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_copyboxes(t_object *controller, long count, t_atom *boxes, long compressed);
KIV_EXPORT long jpatchercontroller_cutboxes_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_cutboxes(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_paste_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_paste(t_object *controller);
KIV_EXPORT long jpatchercontroller_pasteat(t_object *controller, double x, double y);
KIV_EXPORT long jpatchercontroller_pastereplace_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_pastereplaceboxes(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_duplicate_imp(t_object *controller, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatchercontroller_duplicateboxes(t_object *controller, long count, t_atom *boxes);
KIV_EXPORT long jpatchercontroller_pastefromdictionary(t_object *controller, struct _dictionary *d, long flags);
KIV_EXPORT long jpatchercontroller_pastefrombinbuf(t_object *controller, void *binbuf, long wrap, long flags);
#endif
KIV_EXPORT void *jpatchercontroller_pastefileat(t_object *controller, symbol *name, long ignored, double x,
                                                double y);
KIV_EXPORT void jpatchercontroller_pastefileintoobject(t_object *controller, t_object *object, symbol *name,
                                                       long ignored);
#ifdef KIV_INTERNAL
KIV_EXPORT long jpatchercontroller_replaceboxeswithfile(t_object *controller, symbol **name, long count,
                                                        t_atom *boxes, long flags);
/* A new dictionary of the boxes and the cords among them; -1 for no boxes. */
KIV_EXPORT long jpatchercontroller_copytodictionary(t_object *controller, long count, t_atom *boxes,
                                                    struct _dictionary **d);
#endif

KIV_END_C

#endif
