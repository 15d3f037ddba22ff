/* The remote message protocol, the remote-object client and the object
   server, as the rest of the kernel sees them (the exported client functions
   are in kiv/kivremote.h).

   A message is one line, "remote ", optionally "flags N ", optionally
   "content-length N ", then "message ", the selector and, after one blank,
   the atoms as text ending in a zero byte; then CR LF, and when a content
   length was given that many bytes and CR LF. One request and one reply per
   connection. */
#ifndef KIV_KIVREMOTE_REMOTE_H
#define KIV_KIVREMOTE_REMOTE_H

#include "kiv/types.h"

KIV_BEGIN_C

/* What a reader accepts; anything beyond fails the message before anything
   is allocated for it. The selector is cut to its first KIVREMOTE_MAX_SELECTOR
   characters. */
#define KIVREMOTE_MAX_ATOMS 65536L
#define KIVREMOTE_MAX_CONTENT (16L * 1024L * 1024L)
#define KIVREMOTE_MAX_SELECTOR 2047

/* Writes one message to a connection: 0, or -1 when a write fails or the
   line does not fit 2,047 characters before its atoms. */
long kivremote_sendmessage(t_object *connection, t_symbol *selector, long ac, const t_atom *av, t_atom_long flags,
                           t_atom_long contentlength, const char *content);
/* Reads one message on the calling thread. Every output but the selector may
   be null. The atoms (sysmem_newptr) and the content (sysmem_newptr, with one
   zero byte after its last byte that is not counted) are the caller's.
   0, or -1 with every output cleared. */
long kivremote_doreadmessage(t_object *connection, t_symbol **selector, long *ac, t_atom **av, t_atom_long *flags,
                             t_atom_long *contentlength, char **content);
/* As kivremote_doreadmessage; on the main thread the read runs on a reader
   thread while the main thread serves the requests that arrive meanwhile
   (except those flagged with bit 0). -1 when the reader thread cannot start,
   and when the application quits meanwhile (the read is then given up). */
long kivremote_readmessage(t_object *connection, t_symbol **selector, long *ac, t_atom **av, t_atom_long *flags,
                           t_atom_long *contentlength, char **content);

/* Sets up the classes of the client and the server once. */
void kivremote_init(void);
/* A new unbound remote object (class "remoteobject") for the peer address. */
t_object *remoteobject_new(const char *address);
/* A connected "tcpconnection" to the remote object's peer, or null. */
t_object *remoteobject_createconnection(t_object *remote);
/* The id the peer gave the remote object; 0 while unbound. */
t_atom_long remoteobject_getid(t_object *remote);

/* ---- the object server ---- */

/* A new server ("kivserver"), the process's current one. Free with
   object_free (which stops it). */
t_object *kivserver_new(void);
/* Listens on TCP port P of 127.0.0.1 when the first atom is an integer P,
   else on the local socket "kfl64_616". 0 when listening, else -1 with the
   address and the reason posted as an error. */
long kivserver_start(t_object *server, t_symbol *s, long ac, t_atom *av);
/* Answers every queued request -1, stops listening (the connection threads
   have returned when it does) and frees the listener; 0, or -1 when it was
   not listening. */
long kivserver_stop(t_object *server);
/* Serves one accepted connection (a listener's thread); frees it. */
long kivserver_handleconnection(t_object *server, t_object *connection);
/* Executes the queued requests on the main thread; inside a remote read the
   ones flagged with bit 0 stay queued. */
void kivserver_serviceconnections(long fromread);
/* The number of queued requests. */
long kivserver_connectionspending(void);
/* The object a served id names, or null. */
t_object *kivserver_getobjectfromid(t_object *server, t_atom_long id);
/* The process's current server, or null. */
t_object *kivserver_current(void);
/* The kiv object's "startkivserver": without a current server, makes one and
   starts it with the atoms; with one, nothing (0). */
long kivserver_startprocessserver(long ac, t_atom *av);

KIV_END_C

#endif
