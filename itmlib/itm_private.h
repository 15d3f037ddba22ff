// Transport and task records shared by the transport, task and text code.
#pragma once

#include "kiv/hashtab.h"
#include "kiv/itm.h"
#include "kiv/linklist.h"
#include "kiv/sched.h"
#include "kiv/smallcontainers.h"

struct _itm {
    t_object ob;
    symbol *name;
    t_linklist *regular;   // one-shot tasks, tick order
    t_linklist *permanent; // default event list, tick order
    t_linklist *samename;  // shared by every transport of this name
    t_scheduler *sched;
    double synctime;
    double syncticks;
    double curtasktick;
    t_clock *regclock;
    t_clock *permclock;
    t_atom_long running;
    t_atom_long taskspass;
    t_itmclock *lastperm;
    double tempo;
    double ticksperms;
    double mspertick;
    t_atom_long num;
    t_atom_long denom;
    t_hashtab *eventlists;
    t_linklist *curevents;
    char seekflag;
    void *plugsync;
    t_atom_long refcount;
    double permclocktick;
    t_itm_clocksource *source;
    symbol *sourcename;
    double origticks;
    t_atom_long origbar;
    t_atom_long origbeat;
    double origunits;
    char resetbarcount;
    double lasttempo;
    char timesigchanged;
};

struct _itmclock {
    t_object ob;
    double tick;
    method fn;
    void *data;
    t_object *owner;
    t_atom_long permanent;
    t_atom_long period;
    symbol *eventlist;
    t_itm *transport;
    t_object *timeobj;
    t_atom_long installedrunning;
};

// The note-value map (name <-> ticks at 480 per quarter), made on first use.
t_quickmap *itm_notevalues();
// Moves the time-signature origin for a move from oldticks to newticks.
void itm_setoriginfrommove(t_itm *x, double oldticks, double newticks);

// Sets up the task-side classes (time objects and time interfaces).
void itm_timeclasses_init();
// A time object follows a time-signature change of its transport.
void itm_timeobj_followsig(t_object *timeobj);
