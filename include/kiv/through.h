/* Named message buses: the object of class "through" bound as the thing of
   its name symbol. Receivers are connections of the bus's outlet, or of the
   outlet of a peer bus, one peer per scheduler. A message sent from one
   scheduler's thread to receivers of another scheduler is copied and
   delivered by a clock in the receivers' scheduler. Users: send, receive,
   value, grab, the MIDI inputs and the kiv object's remote send. */
#ifndef KIV_THROUGH_H
#define KIV_THROUGH_H

#include "kiv/sched.h"
#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* A bus or a peer. The receivers are the connections of b_ob.o_outlet. */
typedef struct _through {
    t_object b_ob;
    void *b_obex;
    symbol *b_name;
    t_int32 b_refcount;            /* atomic: users of a bus / receivers of a peer */
    t_atom *b_av;                  /* stored message (value boxes) */
    t_int64 b_ac;
    t_scheduler *b_scheduler;      /* null for the bus, the peer's scheduler */
    t_clock *b_clock;              /* runs through_sendpending */
    t_systhread_rwlock b_peerslock; /* made with the first peer */
    void *b_private;               /* kernel-private: peers list, pending copies */
} t_through;

/* Flag bits of through_scheduler_sendit. */
enum {
    THROUGH_FLAG_NOQUEUE = 1 /* skip receivers of another scheduler instead of queueing */
};

typedef void (*through_freefn)(void *arg);

#ifdef KIV_INTERNAL
/* Makes the class "through"; idempotent, also run on first use. */
KIV_EXPORT void through_initclass(void);

/* The bus of name (made and bound when the name's thing is null), with one
   more reference; null with the error "NAME: already exists" when the
   name's thing is another kind of object. */
KIV_EXPORT t_through *through_new(symbol *name);
KIV_EXPORT t_through *through_alloc(t_scheduler *s, symbol *name);
/* One reference fewer; the bus is freed (and its name unbound) at 0. */
KIV_EXPORT void through_detach(t_through *x);

/* Connects / disconnects a receiver: any object that answers the messages
   (a receive passes its outlet). A null scheduler uses the bus's own outlet,
   else the peer of that scheduler. Never waits for a send in progress (on
   this thread or another); a peer made meanwhile is served from the next
   send on. */
KIV_EXPORT void through_add(t_through *x, t_scheduler *s, t_object *receiver);
KIV_EXPORT void through_rm(t_through *x, t_scheduler *s, t_object *receiver);
KIV_EXPORT t_through *through_findpeer(t_through *x, t_scheduler *s);

/* Sends a message to every receiver; s is the sender's scheduler; notify
   (or null) receives "handlesend" afterwards. */
KIV_EXPORT void through_scheduler_sendit(t_through *x, t_scheduler *s, t_object *notify, long flags, symbol *sel,
                                         long ac, t_atom *av);
/* The same; freefn(freearg) is called exactly once after the last delivery. */
KIV_EXPORT void through_scheduler_sendit_extended(t_through *x, t_scheduler *s, t_object *notify, long flags,
                                                  symbol *sel, long ac, t_atom *av, through_freefn freefn,
                                                  void *freearg);
KIV_EXPORT void through_scheduler_bang(t_through *x, t_scheduler *s, t_object *notify, long flags);
KIV_EXPORT void through_scheduler_int(t_through *x, t_scheduler *s, t_object *notify, long flags, t_atom_long n);
KIV_EXPORT void through_scheduler_float(t_through *x, t_scheduler *s, t_object *notify, long flags, double f);
KIV_EXPORT void through_scheduler_list(t_through *x, t_scheduler *s, t_object *notify, long flags, long ac,
                                       t_atom *av);
KIV_EXPORT void through_scheduler_anything(t_through *x, t_scheduler *s, t_object *notify, long flags, symbol *sel,
                                           long ac, t_atom *av);
/* Sends the message out of the bus's or peer's outlet, on this thread. */
KIV_EXPORT void through_sendit(t_through *x, symbol *sel, long ac, t_atom *av);
/* Clock function: delivers the queued copies in order. */
KIV_EXPORT void through_sendpending(t_through *x);

/* The stored message (value boxes): storing n atoms replaces it. */
KIV_EXPORT void through_store(t_through *x, long ac, t_atom *av);
KIV_EXPORT void through_getstored(t_through *x, long *ac, t_atom **av);

/* Does nothing in this application (a menu of the bus's boxes). */
KIV_EXPORT void through_dblclick(t_through *x);
KIV_EXPORT void through_sendit_data_initclass(void);

KIV_EXPORT void send_initclass(void);
KIV_EXPORT void receive_initclass(void);
KIV_EXPORT void value_initclass(void);
KIV_EXPORT struct kivclass *value_getclass(void);
#endif

KIV_END_C

#endif
