/* The message trace stack and stepping. While tracing is on, every delivery
   on the main thread is recorded on the thread's stack of message nodes
   (who sent which message with which arguments to whom). A delivery along a
   cord with a breakpoint, or any delivery while stepping, stops inside a
   nested run of the application's event loop until the user steps,
   continues or aborts. Deliveries call the hooks; tracing is switched with
   trace_enable. */
#ifndef KIV_MSGTRACE_H
#define KIV_MSGTRACE_H

#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* A node holds at most this many arguments; more are cut. */
#define MSG_STACK_MAXARGS 256

#ifdef KIV_INTERNAL
/* Process-wide switches, read and written on the main thread. */
extern KIV_EXPORT char g_msg_debug_stepping;      /* stop at every delivery */
extern KIV_EXPORT char g_msg_debug_intraceloop;   /* the nested stepping loop runs */
extern KIV_EXPORT char g_msg_debug_wantabort;     /* deliveries return at once until the stack is empty */
extern KIV_EXPORT char g_msg_debug_ignorebreaks;  /* run on; tracing ends when the stack is next empty */
extern KIV_EXPORT char g_msg_debug_autostep;      /* step automatically */
extern KIV_EXPORT t_atom_long g_msg_debug_autostepinterval; /* ms between automatic steps (2,000) */
extern KIV_EXPORT t_uint32 g_msg_debug_nextsteptime;        /* systime_ms of the next automatic step */
#endif

typedef struct _msg_stack_node {
    t_object ob;
    struct _msg_stack_node *below; /* toward the bottom */
    struct _msg_stack_node *above; /* toward the top */
    t_symbol *message;
    long count;                    /* at most MSG_STACK_MAXARGS */
    t_atom *arguments;             /* a copy, owned by the node */
    t_object *sender;              /* the object whose outlet sent it */
    t_object *target;              /* the receiver (an inlet object's owner) */
    long outletnum;
    long inletnum;                 /* left 0; the patcher finds the cord without it */
    t_atom_long watchpoint;        /* the cord's watchpoint number once highlighted; 0 for none */
    t_symbol *registered;          /* its name in "stack" while registered */
} t_msg_stack_node;

typedef struct _msg_stack {
    t_object ob;
    t_systhread thread;
    long clientcount;              /* observers attached with "addclient" */
    t_msg_stack_node *bottom;
    t_msg_stack_node *top;
    t_systhread_mutex mutex;       /* guards push, pop and reading the top */
} t_msg_stack;

#ifdef KIV_INTERNAL
/* Makes the classes "msg_stack", "msg_stack_node" and "msg_stack_stats",
   the table of stacks and the binding of "__MSG_STACK_CURRENT__". */
KIV_EXPORT void msg_stack_init(void);
/* The calling thread's stack, made and registered on first use. */
KIV_EXPORT t_msg_stack *msg_stack_current(void);
KIV_EXPORT t_msg_stack_node *msg_stack_push(t_msg_stack *x, t_object *target, t_symbol *s, long ac,
                                            const t_atom *av);
KIV_EXPORT void msg_stack_pop(t_msg_stack *x);
KIV_EXPORT void msg_stack_obliterate(t_msg_stack *x);
KIV_EXPORT t_msg_stack_node *msg_stack_top(t_msg_stack *x);
/* Nodes on the calling thread's stack. */
KIV_EXPORT long msg_stack_objectcount(void);
/* 1 when the object sent the bottom node or is the target of any node. */
KIV_EXPORT long msg_stack_contains_object(t_object *o);

/* The delivery hooks. */
KIV_EXPORT t_msg_stack_node *message_debug_push_outlet(t_msg_stack *x, void *outlet, t_symbol *s, long ac,
                                                       const t_atom *av);
KIV_EXPORT void message_debug_outlet_target(t_msg_stack *x, void *outlet, void *connection);
KIV_EXPORT void message_debug_pop_outlet(t_msg_stack *x, void *outlet);
KIV_EXPORT void message_debug_abort_pop_check(t_msg_stack *x, void *outlet);

/* Stepping. */
KIV_EXPORT void msg_debug_step(void);
KIV_EXPORT void msg_debug_continue(void);
KIV_EXPORT void msg_debug_abort(void);
KIV_EXPORT void msg_debug_autocontinue(void);
KIV_EXPORT void msg_debug_setautostep(long flag);
/* Called on every main-loop tick: steps when automatic stepping is due. */
KIV_EXPORT void msg_debug_pollautostep(void);
KIV_EXPORT long msg_debug_canstep(void);
KIV_EXPORT long msg_debug_canpause(void);
KIV_EXPORT void msg_debug_pause(void);
#endif

KIV_END_C

#endif
