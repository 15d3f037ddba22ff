/* Enumerated and folder menus: menus whose items exist only at run time
   (the window list, folder contents, recent files, a box's context list).
   An enumerated command has no fixed item; where a menu names it, the object
   bound to its enumtarget is sent its enummsg (menu, command) and appends
   items with the functions below. Main thread only. */
#ifndef KIV_JMENU_ENUM_H
#define KIV_JMENU_ENUM_H

#include "kiv/hashtab.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _jmenu;
struct _jmenuitem;
struct _jcommand;

/* Item function of jmenu_enumerate_data: fills text (512 bytes) for the
   index and answers nonzero while there is an item; may set *data. */
typedef long (*jmenu_enumdata_fn)(long index, void *arg, char *text, void **data);
/* Filter of jmenu_enumerate_path: nonzero skips the entry. */
typedef long (*jmenu_enumfilter_fn)(t_fourcc type, const char *name, short path);

/* jmenu_enumerate_path flags. */
enum {
    JMENU_ENUM_SUBFOLDERS = 1, /* sub-folders become submenus (with a type list) */
    JMENU_ENUM_STRIPSUFFIX = 2, /* the listed types' suffixes are removed */
    JMENU_ENUM_ELLIPSIS = 4,   /* "..." is appended to every text */
    JMENU_ENUM_ADD = 8         /* add to the menu's items instead of replacing them */
};

#ifdef KIV_INTERNAL
/* Registers the classes "jenum", "jmenu_pathwatcher" and "menu_proxy" (once;
   jmenu_init calls it). */
KIV_EXPORT void jmenu_enum_initclasses(void);

/* Fills the command's items into the menu (or into its "_submenu" with
   command flags bit 3): jmenu_add calls it for an enumerated command. */
KIV_EXPORT void jmenu_enumerate(struct _jmenu *menu, struct _jcommand *cmd);

/* Appends one enabled enumerated item with a new id; answers the id. The
   second also hands out the item so its data can be set. */
KIV_EXPORT long jmenu_addenum(struct _jmenu *menu, struct _jcommand *cmd, const char *text);
KIV_EXPORT long jmenu_addenum2(struct _jmenu *menu, struct _jcommand *cmd, const char *text,
                               struct _jmenuitem **item);
#endif

/* Clears the command's items from the menu, then calls fn(index, arg, text,
   &data) for 0, 1, 2 ... while it answers nonzero, appending one item each;
   with a table, a data pointer the function set is stored under the item's
   id. `unused` is not read. Answers 0. */
KIV_EXPORT long jmenu_enumerate_data(struct _jmenu *menu, struct _jcommand *cmd, void *unused, jmenu_enumdata_fn fn,
                                     void *arg, t_hashtab *table);

/* One item per entry of the folder (flags above; typeselector: typelist_make
   flags, 0 for no type list); with a table, a file record per item under its
   id. Names beginning with "." are skipped; a folder already on the walk
   (same device and inode) is never entered again. Answers 0. */
KIV_EXPORT long jmenu_enumerate_path(struct _jmenu *menu, struct _jcommand *cmd, short path, long flags,
                                     jmenu_enumfilter_fn filter, long typeselector, t_hashtab *table);

/* Removes the command's items from the menu, or from every menu that holds
   them when menu is null. jmenu_clearcommands: the same for one menu. */
KIV_EXPORT void jmenu_clearenums(struct _jmenu *menu, struct _jcommand *cmd);
#ifdef KIV_INTERNAL
KIV_EXPORT void jmenu_clearcommands(struct _jmenu *menu, struct _jcommand *cmd);
#endif

/* Repeats the named command's enumeration into the menu, or into every menu
   that holds it when menu is null; with an owner, the symbol "owner" is
   bound to it meanwhile (when the command's enumtarget is "owner"). Nothing
   for an unknown or non-enumerated command. */
KIV_EXPORT void jmenu_command_invalidate(t_symbol *name, struct _jmenu *menu, t_object *owner);

/* The file record under id in the table: 0, or the table's lookup error
   (nothing written). The by-name lookup answers -1 for no such record. Any
   out pointer may be null. */
KIV_EXPORT long jmenu_enumerate_getfile(t_hashtab *table, long id, t_fourcc *type, t_symbol **name, short *path,
                                        void **data);
#ifdef KIV_INTERNAL
KIV_EXPORT long jmenu_enumerate_getfilebyname(t_hashtab *table, t_symbol *name, t_fourcc *type, t_symbol **outname,
                                              short *path, void **data);
/* A new file record (class "jenum"); freed with object_free (a table made
   with hashtab_new frees its values when it is freed or cleared). */
KIV_EXPORT t_object *jenum_new(t_fourcc type, const char *name, short path, void *data);

/* Re-enumerates the command in all its menus whenever the folder changes.
   The watcher lives to the end of the run. */
KIV_EXPORT void jcommand_watchpath(struct _jcommand *cmd, short path, long value);
#endif

/* A one-shot popup of the strings in the object's window at (x, y): "-" is a
   separator, "(text" a disabled "text". Answers the index of the first string
   equal to the chosen item's text, or -1 (nothing chosen, no window). */
KIV_EXPORT long jmenu_proxy_popup(long count, t_symbol **strings, t_object *obj, long x, long y);

KIV_END_C

#endif
