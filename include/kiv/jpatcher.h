/* The patcher: the document object that owns the boxes of one patcher and
   the cords between them. This runtime only runs patchers, so a patcher is
   always locked and never dirty. */
#ifndef KIV_JPATCHER_H
#define KIV_JPATCHER_H

#include "kiv/types.h"
#include "kiv/jbox.h" /* t_jrgba */

KIV_BEGIN_C

struct _linklist;
struct _hashtab;
struct _dictionary;
struct _qelem;


/* Default drawing parameters handed to every new box, in this order. */
typedef struct _jpatcher_boxdrawdefaults {
    double d[6];
    t_jrgba bordercolor;
    t_jrgba fillcolor;
} t_jpatcher_boxdrawdefaults;

/* Font state of the older text format. fontnum -1: no font set; -100: the
   named font has no legacy number; -200: the name came from the font map. */
typedef struct _jpatcher_fontstate {
    symbol *fontname;
    t_int16 fontnum;
    double fontsize;
} t_jpatcher_fontstate;

typedef struct _jpatcher {
    t_object ob;
    void *obex;
    struct _linklist *boxlist;  /* newest first */
    struct _linklist *linelist; /* newest first */
    struct _linklist *viewlist; /* not owned */
    t_object *box;              /* enclosing box of a subpatcher, else null */
    t_atom_long loadbangserial;
    void *nextloadbang;
    double defrect[4];
    symbol *title;
    symbol *name;
    symbol *filename;
    t_atom_long pathid;
    t_atom_long nextboxid;
    t_jrgba bgcolor;
    t_object *controller;
    struct _qelem *redrawqelem;
    struct _hashtab *boxnames; /* varname -> box, not owning */
    struct _dictionary *namechanges;
    struct _linklist *newobjects;
    t_object *savedpatcher; /* "#P" before construction */
    t_object *savedbox;     /* "#B" before construction */
    t_object *lastcreated;
    t_jpatcher_fontstate *fontstate;
    t_object *lastline;
    t_atom_long hidenewboxes;
    t_atom_long legacylinecount;
    double pasteoffset[2];
    t_object *pendingvis;
    char freeing;
    char locked;
    char noedit;
    char isabstraction;
    char cansave;
    char bglocked;
    char compiled;
    char freed;
    t_object *assocobject;
    double gridsize[2];
    double scalefactors[2];
    double inlettargetwidth;
    double inletscaleratio;
    t_jrgba locked_iocolor;
    t_jrgba unlocked_iocolor;
    t_jpatcher_boxdrawdefaults boxdrawdefaults;
    t_int32 boxanimatetime;
    char presentation;
    char freebangdone;
    char enablehscroll;
    char enablevscroll;
    char openinpresentation;
    char toolbarvisible;
    symbol *toolbarid;
    symbol *default_fontname;
    double default_fontsize;
    t_int32 default_fontface;
    symbol *globalpatchername;
    symbol *patcherid;
    t_object *collective;
    struct _linklist *pvars;
    symbol *defaultfocusbox;
    t_jrgba editing_bgcolor;
    t_jrgba default_plcolor;
    t_jrgba default_sigplcolor;
    t_jrgba default_matrixplcolor;
    t_jrgba edit_framecolor;
    char modificationallowed;
    char dragging;
    char gridonopen;
    char gridsnaponopen;
    char imprint;
    char importing;
    char converted;
    char savingdefault;
    char visited;
    char save_frozen_text;
    char bulkupdate;
    double inletinset;
    symbol *originalfilename;
    struct _linklist *obtrusiveerrors;
    t_object *saveview;
    double openrect[4];
    struct _linklist *boxlisteners;
    t_atom_long fileversion;
    t_atom_long tempmark;
    t_object *dspchain;
    t_object *dependencyentries;
    t_object *dependencylistobject;
    double zoomfactor;
    double devicewidth;
    double deviceheight;
    t_object *filewatcher;
    t_atom_long cleanserial;
    symbol *classnamespace;
    struct _linklist *tablist;
    t_object *tabobject;
    char showrootpatcherontab;
    struct _qelem *mixerqelem;
    char lockededit;
    char statusbarvisible;
    t_object *project;
    char embedproject;
    char showcpuusage;
    symbol *savetoolbarid;
    symbol *readonlytoolbarid;
    symbol *description;
    symbol *digest;
    symbol *tags;
    t_object *saver;
    char ishelpfile;
    char constructing;
    char cordoutline;
    char outletsdisabled; /* set by a stack overflow in this patcher */
    double cordcontrast;
    double cordcurvefactor;
    double cordwidth;
    double cordoutlinewidth;
    struct _jpatcher_boxids *boxids; /* kernel-private: id -> linked boxes, kept by link/unlink and renames */
} t_jpatcher;

#ifdef KIV_INTERNAL
/* Makes the "jpatcher" class in "nobox" (once; later calls do nothing). */
KIV_EXPORT void jpatcher_initclass(void);
/* Every class of the patcher model, once at start-up. */
KIV_EXPORT void jpatcher_api_init(void);

/* The class constructor: a bare patcher, "#P" bound to it until
   jpatcher_pop. Null when registration fails. */
KIV_EXPORT t_object *jpatcher_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jpatcher_free(t_object *x);
/* Resets every field to its default and takes a fresh patcher id; the
   replaced id leaves the id table. */
KIV_EXPORT void jpatcher_initdefaults(t_object *x);
/* Puts "#P"/"#B" back, optionally shows the patcher, ends construction. */
KIV_EXPORT void jpatcher_pop(t_object *x, long show);
/* An empty top-level patcher, shown (no view without a GUI). */
KIV_EXPORT t_object *jpatcher_newdefault(void);

KIV_EXPORT void jpatcher_linkbox(t_object *x, t_object *box);
KIV_EXPORT void jpatcher_linkline(t_object *x, t_object *line);
/* Remove when present; nothing while the patcher is being freed. */
KIV_EXPORT void jpatcher_unlinkbox(t_object *x, t_object *box);
KIV_EXPORT void jpatcher_unlinkline(t_object *x, t_object *line);
KIV_EXPORT void jpatcher_unlinkview(t_object *x, t_object *view);

/* Boxes in list order as a new array of object atoms (sysmem_freeptr);
   -1 without touching the outputs when one is missing. */
KIV_EXPORT long jpatcher_getboxes(t_object *x, long *count, t_atom **boxes);
/* Keys of the scripting-name table (sysmem_freeptr the array). */
KIV_EXPORT long jpatcher_getboxnames(t_object *x, long *count, symbol ***keys);
KIV_EXPORT t_object *jpatcher_getfirstobject(t_object *x);
KIV_EXPORT t_object *jpatcher_getlastobject(t_object *x);
#endif
KIV_EXPORT void jpatcher_addboxlistener(t_object *x, t_object *listener);
KIV_EXPORT void jpatcher_removeboxlistener(t_object *x, t_object *listener);
#ifdef KIV_INTERNAL
KIV_EXPORT void jpatcher_imbedboxes(t_object *box, t_object *enclosingbox);
KIV_EXPORT void jpatcher_embedproject(t_object *x, t_object *project);
#endif

/* Both ignore their value: a patcher is never dirty here. */
KIV_EXPORT void jpatcher_set_dirty(t_object *x, char dirty);
#ifdef KIV_INTERNAL
KIV_EXPORT void jpatcher_clean(t_object *x);
KIV_EXPORT void jpatcher_dirty(t_object *x);

/* "freebang" to every object, subpatchers first; once per patcher. */
KIV_EXPORT void jpatcher_freebang(t_object *x);
/* "closebang" (with "bang") to every object that has the method. */
KIV_EXPORT void jpatcher_closebang(t_object *x);

/* The patcher registered under an id "pat-N", or null. */
KIV_EXPORT t_object *jpatcher_findbyid(symbol *patcherid);
/* Process-wide default grid step for new patchers; only values above 1. */
KIV_EXPORT void jpatcher_setdefaultgridsize(double x, double y);
KIV_EXPORT void jpatcher_getdefaultgridsize(double *x, double *y);
/* Reads the object default colour `name` into *c; 0, or -1 (c unchanged). */
KIV_EXPORT long jpatcher_getdefaultcolor(symbol *name, t_jrgba *c);
/* Number of live patchers. */
KIV_EXPORT t_atom_long jpatcher_instancecount(void);
#endif

/* Accessors other parts of the runtime need. */
KIV_EXPORT t_object *jpatcher_get_box(t_object *x);
KIV_EXPORT t_object *jpatcher_get_parentpatcher(t_object *x);
KIV_EXPORT t_object *jpatcher_get_toppatcher(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT char jpatcher_get_outletsdisabled(t_object *x);
KIV_EXPORT void jpatcher_set_outletsdisabled(t_object *x, char disabled);


/* Box ids, the rename log and the box notification channel. */
/* A fresh "obj-N" id from nextboxid, skipping ids already in use. */
KIV_EXPORT symbol *jpatcher_newobjid(t_object *x);
/* The box of the patcher whose id is `id`, or null. */
KIV_EXPORT t_object *jpatcher_findboxfromid(t_object *x, symbol *id);
/* Logs oldid -> newid while a rename log exists; answers 0. */
KIV_EXPORT long jpatcher_appendnamechange(t_object *x, symbol *oldid, symbol *newid);
/* Box channel: keeps the name table and the new-object log, tells the
   views, and frees ("free") or updates ("patching_rect") the box's cords. */
KIV_EXPORT void jpatcher_boxnotify(t_object *x, t_object *box, symbol *message);
/* Places the patcher into `box` and hands the box to every box of the
   patcher that answers "imbed". */
KIV_EXPORT void jpatcher_imbed(t_object *x, t_object *box);
/* "p"/"patcher": the arguments become the patcher's name. */
KIV_EXPORT void jpatcher_patcher(t_object *x, symbol *s, long argc, t_atom *argv);
#endif
/* Font of an older text-format box: with no font set in fontstate, name is
   that of `fontnumber` and the answer fontnumber; else 0, with *size the
   whole-number fontstate size when size is given. */
KIV_EXPORT long jpatcher_getboxfont(t_object *x, long fontnumber, long *size, symbol **name);

#ifdef KIV_INTERNAL
/* The loadbang queue's link through the patcher (methods "getnextloadbang"
   and "setnextloadbang"): writes the stored next reference into *next
   (nothing when next is null), or stores it. */
/* The patcher's pvar boxes ("addpvar"/"deletepvar"), told when a scripting
   name is set (connect), goes away (disconnect). */
KIV_EXPORT void jpatcher_addpvar(t_object *x, t_object *pvar);
KIV_EXPORT void jpatcher_deletepvar(t_object *x, t_object *pvar);
KIV_EXPORT void jpatcher_connectpvars(t_object *x, symbol *name);
KIV_EXPORT void jpatcher_disconnectpvars(t_object *x, symbol *name);
/* The deferred step of a box's scripting name being set: the pvars join the
   name, then the patcher's observers hear "varname_set". */
KIV_EXPORT void jpatcher_deferredboxnamecrap(t_object *x, symbol *name, long argc, t_atom *argv);
KIV_EXPORT void jpatcher_getnextloadbang(t_object *x, void **next);
KIV_EXPORT void jpatcher_setnextloadbang(t_object *x, void *next);

/* ---- Notifications, views and redraw ---- */
/* The three channels: the message and its subject (the patcher, a box or a
   cord) reach every view as "patchernotify", "boxnotify" or "linenotify" with
   two atoms; at once on the main thread, else queued for it. */
KIV_EXPORT void jpatcher_patchernotify(t_object *x, symbol *message);
KIV_EXPORT void jpatcher_linenotify(t_object *x, t_object *line, symbol *message);
/* "begintransaction"/"endtransaction" from target to its observers, or from
   each view to the view's observers when target is null. */
KIV_EXPORT void jpatcher_notifybegintransaction(t_object *x, t_object *target);
KIV_EXPORT void jpatcher_notifyendtransaction(t_object *x, t_object *target);
/* "redraw" on the patcher channel. */
KIV_EXPORT void jpatcher_redraw(t_object *x);
/* Runs the redraw queue's pass now: one "redraw" or "redrawcontents" per
   box with a pending request. */
KIV_EXPORT void jpatcher_redrawpendingnow(t_object *x);
KIV_EXPORT void jpatcher_redrawqfn(t_object *x);
/* "dirty" on this patcher and its parents up to the first with a file. */
KIV_EXPORT void jpatcher_updatedirty(t_object *x);
/* 1 (and *dirty set) when the controller's top undo serial number is not the
   one the patcher was last clean at, else 0. */
KIV_EXPORT long jpatcher_getdirty_fun(t_object *x, long *dirty);
KIV_EXPORT void jpatcher_viewnotify(t_object *x, t_object *view, symbol *message);
/* Sends each view of (view, answer) pairs "fadetinge"; frees the list only. */
KIV_EXPORT void jpatcher_fadetinges(struct _linklist *list);
/* Nonzero while the patcher is built as part of loading a top-level patcher. */
KIV_EXPORT long jpatcher_is_tlp_loading(t_object *x);

KIV_EXPORT void jpatcher_linkview(t_object *x, t_object *view);
/* A "patcherview" of "nobox" for the patcher (null when no such class). */
KIV_EXPORT t_object *jpatcher_makeview(t_object *x, t_object *owner);
KIV_EXPORT long jpatcher_getnumviews(t_object *x);
KIV_EXPORT t_object *jpatcher_getfirstview(t_object *x);
KIV_EXPORT t_object *jpatcher_getnthview(t_object *x, long n);
KIV_EXPORT long jpatcher_getnumwindowviews(t_object *x);
/* With views every view changes and the patcher's own value stays. */
KIV_EXPORT void jpatcher_setzoomfactor(t_object *x, double z);
KIV_EXPORT void jpatcher_setpresentation(t_object *x, long on);

KIV_EXPORT void jpatcher_window(t_object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jpatcher_selectbox(t_object *x, symbol *s, long argc, t_atom *argv);
/* -1 without arguments. */
KIV_EXPORT long jpatcher_grabfocus(t_object *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jpatcher_setgridsize(t_object *x, double gx, double gy);
KIV_EXPORT void jpatcher_setbgcolor(t_object *x, t_jrgba *c);
KIV_EXPORT long jpatcher_setopenrect(t_object *x, long argc, t_atom *argv);
KIV_EXPORT void jpatcher_setbglocked(t_object *x, char locked);
KIV_EXPORT void jpatcher_clear_obtrusiveerror(t_object *x, long index);
KIV_EXPORT void jpatcher_clearall_obtrusiveerrors(t_object *x);
/* Keeps `message` with a copy of the atoms until the patcher has a view. */
KIV_EXPORT void jpatcher_appendvismessage(t_object *x, symbol *message, long count, t_atom *atoms);
/* Number of kept vis messages (0 when none). */
KIV_EXPORT long jpatcher_getnumvismessages(t_object *x);
/* Sends the kept vis messages to the patcher, then drops them. */
KIV_EXPORT void jpatcher_runvismessages(t_object *x);

/* The colour shared by every patcher's "boguscolor". */
KIV_EXPORT void jpatcher_getboguscolor(t_jrgba *c);
/* The same, after taking the user's object default "jpatcher_boguscolor"
   into it on the first call of the process. */
KIV_EXPORT void jpatcher_get_boguscolor(t_jrgba *c);
#endif

KIV_END_C

#endif
