// The records of the console object, its viewer and its rows.
#pragma once

#include <cstdint>

#include "kiv/dictionary.h"
#include "kiv/kivwindow.h"
#include "kiv/linklist.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/systhread.h"
#include "kiv/workers.h"

// One waiting post.
struct _postentry {
    t_object *object; // checked for life before use
    symbol *name;     // computed on the posting thread
    char *text;       // owned
    int8_t kind;
    int8_t flags;
};
typedef struct _postentry t_postentry;

// One post made before the console existed.
struct _prepost {
    struct _prepost *next;
    t_object *object;
    t_int64 kind;
    t_int64 flags;
    char *text; // owned
};
typedef struct _prepost t_prepost;

struct _jkivwindow {
    t_object ob;
    t_kivviewer *viewer;
    t_object *patcher;
    t_postentry *ring;
    t_int64 capacity;   // KIVWINDOW_RINGSIZE
    t_int64 readindex;  // oldest waiting entry
    t_int64 writeindex; // next free entry
    t_int64 count;      // waiting entries
    t_postrow *openrow; // the row a later post may still extend
    char *linebuf;      // KIVWINDOW_LINEMAX + 1 bytes, the line under assembly
    t_object *pendingobject;
    t_int64 pendingkind;
    symbol *pendingname;
    t_qelem *qelem;
    t_dictionary *columnlayout;
    char embedded;
    t_sysqelem *sysqelem; // drains while a message trace holds the main loop
    t_clock *clock;
    // Read and written by posting threads without the mutex: touch only
    // through std::atomic_ref.
    double nextupdate;    // scheduler milliseconds
    t_int64 clockpending; // an update is armed or owed
    char overflow;
    t_systhread_mutex mutex; // ring, indices, count, overflow
};

struct _kivviewer {
    t_object ob;
    double brgba[4];  // even plain rows
    double frgba[4];  // odd plain rows
    double frgba3[4]; // errors
    double frgba4[4]; // warnings
    double frgba5[4]; // bugs
    double frgba2[4]; // selection
    double darkening; // odd tinted rows are divided by 1 + this
    t_object *dv;
    t_linklist *rows; // every row, in the order added
    double rowheight;
    t_postrow *pending[KIVWINDOW_BATCH]; // rows not yet in the data view
    t_int64 pendingcount;
};

struct _postrow {
    t_object ob;
    t_object *object; // weak: cleared when the poster is freed
    symbol *name;     // "patcher" for "jpatcher"
    char *text;       // owned
    t_int64 kind;
    t_int64 order; // size of the row list when the row was added
};

namespace kiv::console {
// The console's part of a post (object_poststring): into the ring once the
// console exists, before that into the early list; nothing headless or
// after the console is freed.
void post(void *obj, long kind, long flags, const char *text);
// Posts waiting in the early list; emptying it drops them.
long earlycount(void);
void earlyclear(void);
// An object is being freed: waiting posts stop naming it (any thread).
void forget(t_object *o);
// Keeps the pending poster watched, so that its freeing is heard (main
// thread).
void keepwatch(t_object *poster);
} // namespace kiv::console
