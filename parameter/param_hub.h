/* The parameter hub ("param_hub", "nobox"): one per top-level patcher that
   holds parameter records. It collects the records of the patcher and its
   sub-patchers, numbers the automatable ones for a host, carries the host's
   automation and ramps, and keeps the saved forms (the patcher's
   "parameters" entry, device states as dictionaries, JSON and blobs, file
   references and remotes).

   Everything is reached by message name (object_method with plain
   arguments; messages answer 0 or -1 and write outputs through pointers).
   The functions below are the direct entry points other parts of the
   parameter system call; the hub and records (param_object) are passed as
   t_object *.

   Threads: the host's "setautomationvalue", "setmodulationvalue" and "tick"
   may arrive on any thread; they and every other touch of the ramps and
   `pending` hold the hub's `lock`. Everything else runs on the main thread. */
#ifndef KIV_PARAMETER_PARAM_HUB_H
#define KIV_PARAMETER_PARAM_HUB_H

#include "kiv/types.h"

struct _hashtab;
struct _linklist;
struct _dictionary;
struct _systhread_mutex;

KIV_BEGIN_C

/* Which table is current. */
enum {
    PARAM_HUB_CURRENT_NONE = -1,
    PARAM_HUB_CURRENT_A = 0,
    PARAM_HUB_CURRENT_B = 1
};

/* Index of a gesture in an automation event. */
enum { PARAM_HUB_GESTURE_INDEX = 999999 };

/* One parameter table. Both start as {null, null, -1, null, -1, null, null, -1, 0}. */
typedef struct _param_hub_data {
    struct _linklist *list;     /* every record of the registry, sorted */
    t_object **table;           /* the automatable records; position = parameter index */
    t_atom_long count;          /* entries of table; -1 until gathered */
    t_object **remotes;         /* "host.remote~" objects, by position */
    t_atom_long remotecount;    /* -1 until gathered */
    struct _hashtab *filerefs;  /* long name -> file record (held by reference) */
    struct _linklist *filereflist;
    t_atom_long filerefcount;   /* -1 until gathered */
    char attached;
} t_param_hub_data;

typedef struct _param_hub {
    t_object ob;
    t_object *owner;            /* the top-level patcher; null once freed */
    t_object *window;           /* the Parameters window object, or null */
    t_param_hub_data data[2];   /* tables A and B */
    long current;               /* PARAM_HUB_CURRENT_* */
    t_object *pluginterface;
    t_object *plugdevice;
    struct _hashtab *restoretable;
    struct _hashtab *inrestoretable;
    char *blobbuffer;           /* last block handed out by "getblob" */
    long blobbufferlen;
    char *restoreblob;          /* bytes given to "setblob" during a restore */
    long restoreblobsize;
    float samplerate;
    struct _dictionary *namestable;
    t_object *selected;
    char insetblob;
    t_uint32 devicestate;
    char ownerfreed;
    struct _linklist *pending;  /* records with a running ramp */
    char highlanderpending;
    struct _systhread_mutex *lock; /* ramps and pending (host threads) */
    void *listindex;            /* the current list by long name (private) */
} t_param_hub;

/* Registers the class "param_hub" ("nobox"). Run by the parameter start-up. */
void param_hub_init(void);
/* The registered class (null before param_hub_init). The Parameters window
   adds its "show_window" message to it. */
struct kivclass *param_hub_class(void);

/* The current table, or null when none. */
t_param_hub_data *param_hub_current(t_object *hub);

/* Record a before b: lower parameter_order, then long name by strcmp. */
long param_hub_param_sort_byorder(void *a, void *b);

/* Fills the back table (prune, list, count, remotes, file references). */
void param_hub_gather(t_object *hub, long toplevel);
/* Numbers the back table and makes it current. */
void param_hub_swap_data(t_object *hub);
/* Adds a record that entered the registry (its name may take a bogus one's place). */
void param_hub_add_parameter(t_object *hub, t_object *record);
/* Posts the current list and index table ("print" of the tester). */
void param_hub_print(t_object *hub);
/* Removes the hubs sub-patchers made while they were top-level. */
void param_hub_highlander(t_object *hub);
/* Deletes the owner's registry (the records are not freed). */
void param_hub_delete_hash(t_object *hub);

/* Host link. */
/* Writes an automation event {sched time, index, value}; 0, or -1 when
   there is no output or it is full. */
long param_hub_write_param_automation(t_object *hub, t_atom_long index, float value);
/* Sends the record's automation value to the host when it has an index. */
long param_hub_create_param_automation(t_object *hub, t_object *record);
/* "setautomationvalue": the host's (or a record's own) value with a ramp. */
long param_hub_set_automation_value(t_object *hub, t_atom_long index, double value, double time, double duration,
                                    double extra);
/* The hub's lock (recursive): a record's own automation set and its tick on
   the main thread hold it, so that they do not overlap a host thread's.
   Taken inside the global region (entered first), then a record's lock. */
void param_hub_lock(t_object *hub);
void param_hub_unlock(t_object *hub);
/* 1 while a restore is in progress (automation sets are then stored). */
long param_hub_is_restoring(t_object *hub);

/* A record's file path changed: tells the plug device. */
void param_hub_fileref_changed(t_object *hub, symbol *longname, symbol *path);

/* Stored as a blob: type <= 2 with visibility 1, or type 3 not hidden. */
long param_hub_is_blobstored(t_object *record);
/* Automatable: type <= 2, state 0, visibility 0. */
long param_hub_is_automatable(t_object *record);

KIV_END_C

#endif
