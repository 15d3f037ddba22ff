/* The object catalogue: the application's known object classes sorted into
   categories, read once at start-up from "obj-qlookup.json" in the
   interfaces folder and in every package's interfaces folder. It answers
   which objects a category holds, which badge a category carries, and,
   through a filter, which categories and objects match a search (optionally
   with the rows of query kinds). Also the row and section records every
   category list of the documentation boxes shares. Main thread only. */
#ifndef KIV_OBJDATA_H
#define KIV_OBJDATA_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _linklist;
struct _hashtab;
struct _dictionary;

/* Entry flags ("flags" of a catalogue entry or a query row). */
enum {
    OBJDATA_FLAG_PALETTE = 1, /* the entry has a "palette" */
    OBJDATA_FLAG_QUERY = 2,   /* a query row; never set on a catalogue entry */
    OBJDATA_FLAG_AUDIO = 8,   /* a category holds "Hux" or "Audio" */
    OBJDATA_FLAG_RAVLIX = 16  /* a category holds "Ravlix" */
};

/* performfilter's flags: bit 1 takes in the rows of the given query kinds. */
enum { OBJDATA_FILTER_QUERIES = 2 };

/* A category ("objcategory", class of "nobox"): its entries are sorted by
   "name" without regard to case, equal names in arrival order. The
   catalogue's categories never own their entries; a filter result's
   section owns the query rows it was made with. */
typedef struct _objcategory {
    t_object ob;
    symbol *name;
    struct _linklist *entries; /* of entry dictionaries */
    char ownsentries;          /* a filter's query section: the rows go with it */
} t_objcategory;

/* One row of a category list. Rows are instances of "obc_objectinfo" or
   "iconpalette_objectinfo"; see-also rows of the reference list are plain
   records whose header stays zero. */
typedef struct _objectinfo {
    t_object ob;
    symbol *name;
    symbol *classnamespace;     /* only the reference list sets it */
    symbol *dragrole;           /* "object", a file database role name, ... */
    symbol *digest;             /* may be null */
    char marked;                /* passes the box's current text filter */
    struct _dictionary *info;   /* not owned: what the row was made from */
    symbol *pic;                /* icon palette only */
    symbol *palette_caption;
    symbol *palette_action;
} t_objectinfo;

/* One section, array form (objects-by-category box, icon palette). */
typedef struct _catinfo {
    symbol *name;
    t_objectinfo **items; /* owned: the rows go with the section */
    char open;            /* 1 at creation */
    char showsall;        /* 1 at creation */
    t_atom_long filled;   /* rows placed so far while the section is built */
    t_atom_long count;
} t_catinfo;

/* One section, list form (query list box). */
typedef struct _catlistinfo {
    symbol *name;
    t_atom_long markedcount;   /* rows passing the current filter */
    struct _linklist *items;   /* of t_objectinfo, owned */
    char open;
    char showsall;
} t_catlistinfo;

/* One section of the reference list: the list form with a translated title. */
typedef struct _refcatinfo {
    symbol *name;
    symbol *label;
    t_atom_long markedcount;
    struct _linklist *items;
    char open;
    char showsall;
} t_refcatinfo;

/* Keeps an object: (data, name, digest or null, flags, role). */
typedef long (*t_objdata_filterfn)(void *data, symbol *name, symbol *digest, t_atom_long flags, symbol *role);

#ifdef KIV_INTERNAL
/* Loads the catalogue (start-up): 0, or -1 when the file is missing or
   unreadable (the catalogue then stays not loaded). */
KIV_EXPORT long objdata_init(void);
/* 0 and the category list (sorted by name without regard to case; the
   catalogue's), -1 when not loaded. */
KIV_EXPORT long objdata_getcategories(struct _linklist **list);
KIV_EXPORT long objdata_getpalettecategories(struct _linklist **list);
/* 0 and the category, -1 (and *cat null) when there is none or nothing is loaded. */
KIV_EXPORT long objdata_lookupcategory(symbol *name, t_objcategory **cat);
KIV_EXPORT long objdata_lookuppalettecategory(symbol *name, t_objcategory **cat);
/* The first entry of the category named objectname: 0 and *entry, else -1
   with *entry as it was. */
KIV_EXPORT long objdata_getobjectbynameincategory(symbol *category, symbol *objectname,
                                                  struct _dictionary **entry);
/* 1 when the category lists the object, else 0. Published under its name. */
KIV_EXPORT long objdata_ismemberofcategory(symbol *objectname, symbol *category);
/* The badge a category carries (replacing an earlier one): the store's code. */
KIV_EXPORT long objdata_setcategorybadge(symbol *category, symbol *badge);
/* The badge, or null. Published under its name. */
KIV_EXPORT symbol *objdata_getcategorybadge(symbol *category);
/* The badge of the first badge category holding the class, or null. */
KIV_EXPORT symbol *objdata_classcategorybadge(symbol *classname);
/* Adds a known object to a known category (again when already there);
   a palette entry's "category" array gains the name too. */
KIV_EXPORT void objdata_addobjecttocategory(symbol *objectname, symbol *category);
/* A new table from section name to t_objcategory, or null when nothing is
   loaded. The caller frees it with objdata_freefilterresult; the catalogue
   entries in it stay the catalogue's, the query rows go with it. */
KIV_EXPORT struct _hashtab *objdata_performfilter(t_objdata_filterfn fn, void *data, t_atom_long flags,
                                                  long numkinds, t_object **kinds);
KIV_EXPORT void objdata_freefilterresult(struct _hashtab *result);
/* Order of two filter-result entries (t_hashtab_entry) for
   hashtab_funall_sorted and linklist_sort: 1 when a comes first ("Basic"
   leads, the rest in byte order, equal names keep their order). */
KIV_EXPORT long objdata_categoryname_sort(void *a, void *b);
/* "name (U/I)". */
KIV_EXPORT symbol *objdata_appenduitoname(symbol *name);
/* A category with an empty list that does not own its entries. */
KIV_EXPORT t_objcategory *objcategory_new(symbol *name);
#endif

KIV_END_C

#endif
