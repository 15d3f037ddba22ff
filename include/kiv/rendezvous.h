/* Named rendezvous of objects without patch cords: one server and any number
   of clients per name. The clients form an intrusive chain: each keeps the
   pointer to the next client in a field of its own, which only their next
   function knows. Main thread only. */
#ifndef KIV_RENDEZVOUS_H
#define KIV_RENDEZVOUS_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Given a client: returns the next client (null at the end) and stores in
   *where the address of the client's next-client field. */
typedef t_object *(*connection_nextfn)(t_object *client, t_object ***where);

/* connection_client's answer for a server of another class. */
#define CONNECTION_WRONG_SERVER ((t_object *)-1)

/* Makes x the server of name; existing clients get "freeserver" (when a
   server was there) and "newserver", each called as (client, server, 0). */
KIV_EXPORT void connection_server(t_object *x, symbol *name);
/* Adds x as a client: the server (null when none yet), or
   CONNECTION_WRONG_SERVER when the server's class is not classname. */
KIV_EXPORT t_object *connection_client(t_object *x, symbol *name, symbol *classname, connection_nextfn next);
/* When x is name's server, calls the method named msg on every client as
   (client, server, arg). */
KIV_EXPORT void connection_send(t_object *x, symbol *name, symbol *msg, void *arg);
/* Removes x as server or client of name. */
KIV_EXPORT void connection_delete(t_object *x, symbol *name);
#ifdef KIV_INTERNAL
/* An empty record bound to the key symbol (name + ".connect"). */
KIV_EXPORT t_object *connection_new(symbol *key);
#endif

KIV_END_C

#endif
