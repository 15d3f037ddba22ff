/* Interface objects: commands, menus, menu bars and toolbars read from the
   interface definition file ("kivinterface.json" in the "interfaces"
   folder), their registries, and the carrying out of commands (menu
   choices, key shortcuts, toolbar clicks) with the enabling, check and text
   state of their items. Main thread only.

   Commands, menus, menu bars, toolbars and toolbar items are objects of the
   "nobox" namespace; menu items are plain blocks owned by their menu. The
   platform menu behind each menu is a `_jm` object (kiv/jm.h, reached
   through the sysmenu_ functions of kiv/sysmenu.h). */
#ifndef KIV_JMENU_H
#define KIV_JMENU_H

#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/types.h"

struct _jm;

KIV_BEGIN_C

/* Command flag bits. */
enum {
    JCOMMAND_FLAG_TOGGLE = 1,          /* choosing flips the check mark and sends the new state */
    JCOMMAND_FLAG_NOOPTIONSDIRTY = 2,  /* a toggle sends no "optionsdirty" to the kiv object */
    JCOMMAND_FLAG_ENUMSUBMENU = 8,     /* enumerated items go into a submenu named after the command */
    JCOMMAND_FLAG_CHECKED = 16,        /* starts checked */
    JCOMMAND_FLAG_TOOLBARSTYLE1 = 64,  /* toolbar item styles (read by the toolbar) */
    JCOMMAND_FLAG_TOOLBARSTYLE2 = 128,
    JCOMMAND_FLAG_TOOLBARSTYLE3 = 256,
    JCOMMAND_FLAG_SECTIONHEADER = 512  /* its items are section headers */
};

/* Shortcut kinds and modifier bits. */
enum {
    JSHORTCUT_NONE = 0,
    JSHORTCUT_CHAR = 1,
    JSHORTCUT_FKEY = 2,
    JSHORTCUT_FKEYCODE = 16, /* key code of every function-key shortcut */
    JSHORTCUT_DELGLYPH = 23, /* glyph of the delete key */
    JSHORTCUT_MOD_SHIFT = 1,
    JSHORTCUT_MOD_ALT = 2,
    JSHORTCUT_MOD_CTRL = 4
};

/* Menu item kinds. */
enum { JMENUITEM_COMMAND = 1, JMENUITEM_SUBMENU = 2, JMENUITEM_SEPARATOR = 3 };

/* Menu flag bits. */
enum {
    JMENU_FLAG_ENUMSUBMENU = 1,  /* a generated enumeration submenu: not enumerated into, items not updated */
    JMENU_FLAG_FOLDERSUBMENU = 2 /* a folder submenu of folder enumeration */
};

/* The first id handed to a command item is this plus one; ids are never
   reused. The editing commands keep the GUI library's standard ids. */
#define JMENU_FIRSTID 4352
/* The first platform menu id is this plus one. */
#define JMENU_FIRSTMENUID 256

typedef struct _jmenu t_jmenu;

/* A shortcut as parsed from its text. */
typedef struct _jshortcut {
    t_int64 keycode;
    t_int16 kind;      /* JSHORTCUT_NONE / CHAR / FKEY */
    t_int16 fnum;      /* function key number, 1..35 */
    t_int16 modifiers; /* JSHORTCUT_MOD_ bits */
    t_int16 glyph;     /* 0, or JSHORTCUT_DELGLYPH */
} t_jshortcut;

/* Class "command". */
typedef struct _jcommand {
    t_object ob;
    symbol *message; /* name; also the message sent to the target */
    symbol *label;   /* translated */
    symbol *target;  /* "kiv" (default), "window", "owner" or a bound symbol */
    symbol *invmsg;
    symbol *invlabel; /* translated */
    symbol *enummsg;  /* not empty: an enumerated command */
    symbol *enumtarget;
    symbol *icon;
    symbol *downicon;
    symbol *downcaption; /* translated */
    symbol *caption;     /* translated */
    symbol *extra;       /* null, or passed with enumerated selections */
    symbol *cluename;    /* empty: the message is the clue key */
    long flags;          /* JCOMMAND_FLAG_ bits */
    t_jshortcut shortcut;
    long state;  /* 0 or 1: checked */
    long navkey; /* a character, or 0 */
    long id;     /* the id of the item added last, or the id given by jmenu_command_setid */
    t_linklist *references; /* the menus holding items of this command, each once (not owned) */
    void *obex;             /* its own attributes */
} t_jcommand;

/* A menu item (plain block owned by its menu; separators share one static
   record). */
typedef struct _jmenuitem {
    long kind; /* JMENUITEM_ */
    t_jmenu *menu;
    t_jmenu *submenu; /* submenu items, and command items hosting an enumeration submenu */
    t_jcommand *command;
    long id;
    long enabled;
    t_jshortcut shortcut; /* copied from the command */
    t_int16 index;        /* 1-based position in the owning platform menu */
    t_int16 textchanged;  /* the platform item shows a text other than the label */
    long keep;            /* survives clearing of enumerated items */
    t_atom_long data;     /* handed to the target with enumerated selections */
} t_jmenuitem;

/* Class "menu". */
struct _jmenu {
    t_object ob;
    symbol *name;
    symbol *label;
    symbol *enabler;
    symbol *icon;
    symbol *downicon;
    symbol *downcaption;
    symbol *caption;
    symbol *defaultcommand; /* null until set */
    long navkey;
    t_linklist *items; /* of t_jmenuitem *, in order */
    long flags;        /* JMENU_FLAG_ bits */
    struct _jm *jm;    /* platform menu; its reference points back here */
    long building;     /* 1 while its entries are being read */
};

/* Class "jmenubar": freeing it frees the list, not the menus. */
typedef struct _jmenubar {
    t_object ob;
    symbol *name;
    t_linklist *menus;
} t_jmenubar;

/* Class "toolbar". */
typedef struct _jtoolbar {
    t_object ob;
    symbol *name;
    t_linklist *items; /* of t_jtoolbaritem *, in order */
    long flags;
} t_jtoolbar;

/* Class "toolbaritem": the command named, or the menu named and the command
   of its default command. */
typedef struct _jtoolbaritem {
    t_object ob;
    symbol *name;
    t_jcommand *command;
    t_jmenu *menu;
} t_jtoolbaritem;

/* ---- Reading and the registries ---- */

/* Registers the classes and makes the registries (once). */
KIV_EXPORT void jmenu_init(void);
/* Reads an interface definition file: -1 not found, 0 read (or not a JSON
   or TEXT file, then nothing is read), else the reader's error code. */
KIV_EXPORT long jmenu_interface_fromfile(const char *filename, short path);
#ifdef KIV_INTERNAL
/* Builds the objects of an "interface" dictionary (commands, menus, the
   "menus_runtime" bar, toolbars) and keeps it. 0, or an error code. */
KIV_EXPORT long jmenu_interface_fromdictionary(t_dictionary *interface);
/* The kept "interface" dictionary, null before a read. */
KIV_EXPORT t_dictionary *jmenu_interface_getdictionary(void);

/* A command. attrc/attrv: attrc pairs of symbols (name, type) in attrv
   (2 * attrc atoms); types "name", "number" and "index" move check marks. */
KIV_EXPORT t_jcommand *jcommand_new(symbol *message, symbol *label, symbol *target, symbol *enumtarget,
                                    symbol *enummsg, symbol *invmsg, symbol *invlabel, symbol *shortcut, long flags,
                                    long navkey, symbol *icon, symbol *downicon, symbol *caption, symbol *downcaption,
                                    symbol *cluename, long attrc, t_atom *attrv);
#endif

KIV_EXPORT t_jcommand *jcommand_lookup(symbol *name);
#ifdef KIV_INTERNAL
KIV_EXPORT t_jcommand *jcommand_fromid(long id);
KIV_EXPORT t_jmenuitem *jmenuitem_fromid(long id);
#endif
KIV_EXPORT t_jmenu *jmenu_lookup(symbol *name);
#ifdef KIV_INTERNAL
KIV_EXPORT t_jtoolbar *jtoolbar_lookup(symbol *name);
#endif

/* A menu with its entries: "-", command names and earlier menu names
   (entries naming nothing, the menu itself or a menu still being built post
   the undefined-reference error). */
KIV_EXPORT t_jmenu *jmenu_new(symbol *name, symbol *label, symbol *enabler, symbol *icon, symbol *downicon,
                              symbol *caption, symbol *downcaption, symbol *defaultcommand, long navkey, long argc,
                              t_atom *argv);
#ifdef KIV_INTERNAL
/* The class's free method. */
KIV_EXPORT void jmenu_free(t_jmenu *x);

/* Adds an item of the command (null for an enumerated command, whose items
   come from its enumeration). */
KIV_EXPORT t_jmenuitem *jmenu_add(t_jmenu *x, t_jcommand *c);
#endif
KIV_EXPORT t_jmenuitem *jmenu_addsubmenu(t_jmenu *x, t_jmenu *submenu, t_jcommand *enabler);
KIV_EXPORT void jmenu_addseparator(t_jmenu *x);
/* The primitive every append goes through. */
KIV_EXPORT void jmenu_appenditem(t_jmenu *x, t_jmenuitem *item, const char *text);

#ifdef KIV_INTERNAL
/* Menu bars: built from the list key (with its variants) of a menu-bar
   dictionary; name null: the dictionary's "id". position: 0 appends, -1
   keeps the menu out of the visible bar. */
KIV_EXPORT t_jmenubar *jmenubar_fromdictionary(t_dictionary *d, symbol *name, symbol *listkey);
KIV_EXPORT void jmenubar_addmenu(t_jmenubar *x, t_jmenu *menu, long position);

/* Toolbars: null when it has no entries. */
KIV_EXPORT t_jtoolbar *jtoolbar_fromdictionary(t_dictionary *d);
KIV_EXPORT void jtoolbar_funall(t_jtoolbar *x, method fn, void *arg);

/* Installs the menu bar model as the application's (first tick). */
KIV_EXPORT void jmenu_startup(void);

/* Shortcut text to fields (empty or null text: none). Function keys outside
   1..35 give none. */
KIV_EXPORT void jmenu_parseshortcut(const char *text, t_jshortcut *out);
KIV_EXPORT void jcommand_setshortcut(t_jcommand *c, symbol *text);
#endif

/* A fixed id for a command, only when the id is unused: 0, else -1. */
KIV_EXPORT long jmenu_command_setid(symbol *name, long id);
/* 0, or -1 for an unknown name. */
KIV_EXPORT long jmenu_command_getstate(symbol *name, long *state);

/* ---- Carrying out commands ---- */

/* Carries out the command of the id for the window: 0, -1 unknown id. */
KIV_EXPORT long jmenu_process(long id, t_object *window);
#ifdef KIV_INTERNAL
/* 0, or -1 when the target resolves to nothing. */
KIV_EXPORT long jmenu_command_process(t_jcommand *c, long id, t_object *window);
KIV_EXPORT t_object *jmenu_gettargetwind(void);
KIV_EXPORT void jmenu_cleartargetwind(t_object *window);
#endif

/* The menu's "update": enabling and texts of its items for the target. */
KIV_EXPORT void jmenu_update(t_jmenu *x, t_object *target);
#ifdef KIV_INTERNAL
/* Nonzero enabled, 0 disabled, -1 cannot tell. */
KIV_EXPORT long jcommand_getenable(t_jcommand *c, t_object *target);

/* Pops the menu up for the window and carries out the chosen command.
   current: the name of the current command, or null. */
KIV_EXPORT void jmenu_popup(t_jmenu *x, t_object *window, long xpos, long ypos, symbol *current);

KIV_EXPORT void jtoolbaritem_processclick(t_jtoolbaritem *x, t_object *window, long popup, long xpos, long ypos);
KIV_EXPORT long jtoolbaritem_getstatus(t_jtoolbaritem *x, t_object *target, long *checked, long *enabled);
#endif

/* Setters by command name: 0, or -1 for an unknown name. */
KIV_EXPORT long jmenu_command_enable(symbol *name, long flag);
KIV_EXPORT long jmenu_command_setstate(symbol *name, long state);
KIV_EXPORT long jmenu_command_settext(symbol *name, symbol *text);
KIV_EXPORT long jmenu_command_invert(symbol *name, long flag);
KIV_EXPORT long jmenu_command_enableall_fortarget(symbol *target, long flag);
#ifdef KIV_INTERNAL
KIV_EXPORT long jcommand_enable(t_jcommand *c, long flag);

/* Per item, by 1-based index (the first item with that index). */
KIV_EXPORT void jmenu_enableitem(t_jmenu *x, long index, long flag);
KIV_EXPORT void jmenu_checkitem(t_jmenu *x, long index, long flag);
KIV_EXPORT void jmenu_markitem(t_jmenu *x, long index, long mark);
KIV_EXPORT void jmenuitem_enable(t_jmenuitem *item, long flag);
KIV_EXPORT void jmenuitem_setshortcut(t_jmenuitem *item);
KIV_EXPORT void jmenuitem_getcheck(t_jmenuitem *item, long *state);

/* Clue texts of commands. */
KIV_EXPORT void jmenu_showcmdclue(long id);
KIV_EXPORT void jcommand_showclue(t_jcommand *c, const char *head);
#endif

KIV_END_C

/* Enumerated and folder menus. */
#if __has_include("kiv/jmenu_enum.h")
#include "kiv/jmenu_enum.h"
#endif

#endif
