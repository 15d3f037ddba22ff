/* Connection objects of the object server and its client.

   "tcpconnection" (nobox namespace) connects to a peer address, listens on a
   TCP port of 127.0.0.1 or on a private local socket, and reads and writes
   bytes and lines. "namedpipeconnection" answers the same messages over a
   pair of FIFOs in the private socket folder; nothing makes one yet.

   Messages (internal, called by name; object_method answers the long result):
     "connect" (symbol *address): 0 when connected, else -1
     "disconnect" (): closes the socket; 0, or -1 without socket
     "startlistening" (symbol *, long ac, t_atom *av): av[0] the port (integer)
         or local socket name (symbol), av[1] the owner (object); starts the
         listener thread; 0, or -1 (the reason in tcpconnection_lasterror)
     "stoplistening" (): stops accepting, shuts the accepted connections still
         open down and waits until their threads have returned; 0
     "isconnected" (): 1 or 0
     "write" (const void *bytes, long count): count written, or -1; 0 without socket
     "read" (void *buffer, long count): waits until count bytes have arrived;
         the number read, or -1 (count below 0, time limit, peer closed early)
     "readline" (char **text, long *length): one line without its CR and LF; 0,
         or -1 (peer closed, time limit, more than KIVREMOTE_MAX_LINE bytes:
         the connection is then closed). The text (zero-terminated, possibly
         empty) is the caller's in both outcomes: free it with sysmem_freeptr.
     "waitforclientdisconnect" (): reads and drops bytes until the peer closes
     "lasterror" (): const char *, why the last connect or listen failed

   "connect" talks only to a server of this process's effective user: after
   connecting it asks who listens at the other end (the peer credentials of a
   local socket, the kernel's socket table for TCP) and closes a connection to
   a server of another user, or one whose user cannot be told, with the reason
   in "lasterror", before anything is written.

   Peer addresses: "kivremote://HOST:PORT" or "HOST:PORT" for TCP; any other
   text (after "://" when present) is a local socket name, whose path is
   $TMPDIR/com.orvanel.EUID/NAME ("/tmp" when TMPDIR is unset or not absolute).

   A listener checks every accepted connection before anything is read: a peer
   of another user (or one whose user cannot be told) is closed at once, and so
   is every connection beyond KIVREMOTE_MAX_CONNECTIONS. Each accepted
   connection is handed to the owner's "handleconnection" (t_object *owner,
   t_object *connection: the owner frees the connection with object_free) on a
   thread of its own. Its reads have time limits: all lines within
   KIVREMOTE_LINE_MS of the accept, each "read" within KIVREMOTE_CONTENT_MS,
   "waitforclientdisconnect" gives up after KIVREMOTE_CLOSE_MS. Connections made
   by "connect" have no time limits unless set. The owner's "handleconnection"
   must not wait for the thread that calls "stoplistening" (or frees the
   listener), which waits for it. */
#ifndef KIV_KIVREMOTE_CONNECTION_H
#define KIV_KIVREMOTE_CONNECTION_H

#include <stddef.h>
#include <stdint.h>

#include "kiv/types.h"

KIV_BEGIN_C

#define KIVREMOTE_MAX_LINE (1024L * 1024L)
#define KIVREMOTE_MAX_CONNECTIONS 32
#define KIVREMOTE_LINE_MS 5000
#define KIVREMOTE_CONTENT_MS 30000
#define KIVREMOTE_CLOSE_MS 1000

/* Registers both classes; later calls do nothing. */
void kivremote_connection_initclasses(void);

/* A connection with a fresh unconnected socket (null when the classes cannot
   be made). Free with object_free. */
t_object *tcpconnection_new(void);
t_object *namedpipeconnection_new(void);
/* A connection reading the given bytes and keeping what is written
   (tcpconnection_written): for tests and the fuzzer. The bytes are copied. */
t_object *tcpconnection_newwithbytes(const void *bytes, size_t count);

/* The messages above as direct calls on a tcpconnection. */
long tcpconnection_connect(t_object *x, t_symbol *address);
long tcpconnection_disconnect(t_object *x);
long tcpconnection_startlistening(t_object *x, t_symbol *s, long ac, t_atom *av);
long tcpconnection_stoplistening(t_object *x);
long tcpconnection_isconnected(t_object *x);
long tcpconnection_write(t_object *x, const void *bytes, long count);
long tcpconnection_read(t_object *x, void *buffer, long count);
long tcpconnection_readline(t_object *x, char **text, long *length);
long tcpconnection_waitforclientdisconnect(t_object *x);
/* Shuts a connected socket down from any thread: a read waiting on it ends
   (the descriptor stays open until the connection is freed). */
void tcpconnection_shutdown(t_object *x);
/* 1 when the connection reached the listener (the same TCP address and port,
   or the same local socket path), else 0. */
long tcpconnection_leadsto(t_object *x, t_object *listener);
const char *tcpconnection_lasterror(t_object *x);
/* Time limits of the connection's reads in ms (below 0: none): all lines
   together (from now), each content read, the wait for the peer's close. */
void tcpconnection_settimelimits(t_object *x, long lineMs, long contentMs, long closeMs);

/* The number of accepted connections of this listener whose threads are still
   running. */
long tcpconnection_activeconnections(t_object *listener);

/* The path of a local socket name (see above) into out (size bytes); 0, or -1
   when it does not fit. */
long kivremote_localsocketpath(const char *name, char *out, size_t size);

/* The trace switch of the inter-process channel is g_kivremote_cpost_enable
   (kiv/kivdiag.h). While it is on, writes "KIV (SECONDS.MICROSECONDS): ",
   two blanks per level and the formatted line to the system log. */
void kivremote_cpost(long level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

KIV_END_C

#ifdef __cplusplus
#include <memory>
#include <string>

namespace kiv {
class StreamingSocket;
}

/* Wraps an accepted socket (no thread, no owner, no time limits). */
t_object *tcpconnection_newwithstreamingsocket(std::unique_ptr<kiv::StreamingSocket> socket);
/* What was written to a connection made by tcpconnection_newwithbytes (empty
   for any other). */
std::string tcpconnection_written(t_object *x);

namespace kiv::remote {

// A peer address read as "connect" reads it: host and port, or a local
// socket name. At most 2,047 characters after the scheme are considered.
struct PeerAddress {
    bool isLocal = false;
    std::string host;   // TCP
    int port = 0;       // TCP, 1..65535
    std::string name;   // local socket name
};
// False for an address that names nothing usable (empty name, a port that
// is not a number in 1..65535, a local name with '/' or "..").
bool parsePeerAddress(const char *address, PeerAddress &out);

} // namespace kiv::remote
#endif

#endif
