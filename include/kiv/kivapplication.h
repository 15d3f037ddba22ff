/* The application object: owns the event timer, runs nested message loops
   on request and quits the application. */
#ifndef KIV_KIVAPPLICATION_H
#define KIV_KIVAPPLICATION_H

#include <stdbool.h>
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _kivapplication {
    t_object ob;
    t_int64 level; /* depth of nested loops started by "run" */
    void *timer;   /* KivApplicationTimer, made on first use, never deleted */
    void *app;     /* the KivApplication */
} t_kivapplication;

#ifdef KIV_INTERNAL
/* All command-line arguments joined by single blanks, for the object
   server; null when there were none. Never freed. */
extern KIV_EXPORT char *g_kivapp_commandline;
/* True when the command line is not kept; never on this platform. */
extern KIV_EXPORT bool g_kivapp_nocmdline;

void kivapplication_initclass(void);
/* Makes the one instance (bound to the symbol "kivapplication"), stores app
   in it and starts the event timer. */
t_kivapplication *kivapplication_init(void *app);
t_kivapplication *kivapplication_new(void);
void kivapplication_free(t_kivapplication *x);
/* "run": one nested level of the message loop; returns when "quit" leaves it. */
void kivapplication_run(t_kivapplication *x);
/* "quit": leaves the innermost nested level; at level 0 quits the
   application when force is nonzero, else does nothing. */
void kivapplication_quit(t_kivapplication *x, t_atom_long force);
/* "notify": follows the kiv object's "eventinterval". */
void kivapplication_notify(t_kivapplication *x, t_symbol *s, t_symbol *msg, void *sender, void *data);
void kivapplication_setupeventtimer(t_kivapplication *x);
void kivapplication_destroyeventtimer(t_kivapplication *x);
/* Period in ms the event timer runs at; 0 when it is not running. */
long kivapplication_timerinterval(t_kivapplication *x);

/* Headless: no display, or "-nogui". No window, view or menu is made. */
long kivapp_headless(void);
void kivapp_setheadless(long headless);
#endif

KIV_END_C

#endif
