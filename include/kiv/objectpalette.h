/* The object palette: one per process, a grid of object icons (one
   category of its catalogue at a time, under a bar of category tabs) that
   a patcher view pops up in a palette holder to create objects. Its
   catalogue is read from the JSON patchers of the "object-palettes" folder
   on the search path: every box having "palette_action" and "pic" is an
   entry. Its look comes from "models/palette-model.json". The palette
   object answers the palette holder's questions ("clickaction",
   "keyaction", ...) and creates the chosen object by sending "newobjects"
   to the view it was opened over. Main thread only. */
#ifndef KIV_OBJECTPALETTE_H
#define KIV_OBJECTPALETTE_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;
struct _linklist;

/* A category of the palette ("palettecategory"). */
typedef struct _palettecategory {
    t_object ob;
    symbol *name;
    struct _linklist *entries; /* entry dictionaries, sorted; shared, not owned */
    t_atom_long isproto;       /* 1: the prototypes of one object */
} t_palettecategory;

/* Grid of n icons in a palette of width w and height h with the icon
   spacing's offsets sx, sy. */
typedef struct _palettegrid {
    double iconsize;
    t_atom_long columns;
    double colpitch;
    double rowpitch;
} t_palettegrid;

#ifdef KIV_INTERNAL
/* Makes the classes and the one palette (first call), reads the palette
   files, the model and the prototypes, and builds the palette patcher;
   answers that patcher and *palette the palette object. rect (may be null
   or zero-sized) is the caller's palette rectangle. Later calls answer the
   same palette. */
KIV_EXPORT t_object *objectpalette_startup(t_object **palette, const t_rect *rect);
/* The palette made by objectpalette_startup, or null. */
KIV_EXPORT t_object *objectpalette_get(void);

/* A new, empty palette object (categories "All" and "Recent"), for tests
   and the start-up. Freed with object_free. */
KIV_EXPORT t_object *objectpalette_new(void);
/* "All" answers the All category; otherwise the first of that name; when
   none and create, a new one with the flag is appended; else null. */
KIV_EXPORT t_palettecategory *objectpalette_findcategory(t_object *palette, symbol *name, long isproto,
                                                        long create);
/* Inserts the entries (not copied; the palette keeps them) into their
   categories and into "All", in sorted order. */
KIV_EXPORT void objectpalette_append(t_object *palette, long count, struct _dictionary **entries);
/* The category of the action's prototypes, filled. */
KIV_EXPORT void objectpalette_appendprototypes(t_object *palette, symbol *action);
/* Makes the "All" entry of the action the newest of "Recent". */
KIV_EXPORT void objectpalette_addrecent(t_object *palette, symbol *action);
/* The categories, in order of creation (the palette's list). */
KIV_EXPORT struct _linklist *objectpalette_categories(t_object *palette);
/* Reads the palette files of the folder at that path (0: the
   "object-palettes" folder on the search path) into the catalogue. */
KIV_EXPORT void objectpalette_readfiles(t_object *palette, short path);
/* Reads the model file "palette-model.json" of the folder at that path (0:
   the "models" folder on the search path) and sets the palette's rectangle
   (rect when it has a size), icon spacing and colour. */
KIV_EXPORT void objectpalette_readmodel(t_object *palette, const t_rect *rect, short path);
/* 1 when entry a sorts before entry b. */
KIV_EXPORT long objectpalette_sortsbefore(struct _dictionary *a, struct _dictionary *b);

/* Shows the palette over the view with its top-left corner at the canvas
   point (x, y): one palette view in a palette holder ("jpatcherholder"),
   made again when another view opens it. prefrect: the stored palette
   rectangle (its size is used when not zero). The palette view, or null. */
KIV_EXPORT t_object *objectpalette_open(t_object *view, double x, double y, const t_rect *prefrect);

/* The view's "explorer": opens the object palette at a canvas point; new
   objects are made there. Nothing while the view is locked. */
KIV_EXPORT void patcherview_explorer(t_object *view, double x, double y);

/* The grid for n icons. Cells stop shrinking at 8 pixels; rows that do not
   fit lie below the palette. */
KIV_EXPORT void objectpalette_layout(double w, double h, double sx, double sy, t_atom_long n, t_palettegrid *grid);
/* The index of the caption that best matches the typed text (lower case),
   or -1. Null captions are skipped. */
KIV_EXPORT long objectpalette_bestmatch(const char *typed, long count, const char *const *captions);
#endif

KIV_END_C

#endif
