/* Objects of the peer process, reached through its object server, and what a
   method run by this process's object server may ask about its request.

   Every call opens one connection to the peer, sends one request, reads one
   reply and closes. Any thread may call; a call from the main thread keeps
   serving the peer's requests while it waits. Content is an optional block
   of bytes sent with the request (none when the pointer is null or the
   length 0). The _flags forms send flags with the request: bit 0 asks the
   peer not to serve it while its main thread waits inside a call of its own.

   A call fails (-1 or null) with an error posted when the peer's server runs
   as another user than this process (or its user cannot be told), when the
   reply does not come in time (5 s for a lookup, a free or an attribute, 30 s
   for a constructor or a method), when the application quits while the main
   thread waits, and for a call with flags bit 0 from the main thread to this
   process's own server, which would never be answered. */
#ifndef KIV_KIVREMOTE_H
#define KIV_KIVREMOTE_H

#include "kiv/types.h"

KIV_BEGIN_C

/* A handle (class "remoteobject", freed with object_free, which frees the
   peer's object) of the object bound to name in the peer, or null. */
KIV_EXPORT t_object *remote_object_get(const char *address, t_symbol *name, t_atom_long contentlength,
                                       const char *content);
KIV_EXPORT t_object *remote_object_get_flags(const char *address, t_symbol *name, t_atom_long flags,
                                             t_atom_long contentlength, const char *content);
/* A handle of a new object of the class in the peer's namespace, or null. */
KIV_EXPORT t_object *remote_object_new_typed(const char *address, t_symbol *name_space, t_symbol *classname,
                                             long ac, t_atom *av, t_atom_long contentlength, const char *content);
KIV_EXPORT t_object *remote_object_new_typed_flags(const char *address, t_symbol *name_space, t_symbol *classname,
                                                   long ac, t_atom *av, t_atom_long flags, t_atom_long contentlength,
                                                   const char *content);
/* Calls a method of the remote object: the peer's error code, or -1 when
   the call could not be made or the reply was not the expected one. rv (may
   be null) receives the result: an object result is rebuilt here only for a
   "nobox" class that answers "deserializeblob" (any other class: -1). */
KIV_EXPORT kernel_err remote_object_method_typed(t_object *x, t_symbol *s, long ac, t_atom *av, t_atom *rv,
                                                 t_atom_long contentlength, const char *content);
KIV_EXPORT kernel_err remote_object_method_typed_flags(t_object *x, t_symbol *s, long ac, t_atom *av, t_atom *rv,
                                                       t_atom_long flags, t_atom_long contentlength,
                                                       const char *content);
/* The attribute's values in a new array (sysmem_newptr, the caller frees;
   null when there are none). */
KIV_EXPORT kernel_err remote_object_attr_getvalueof(t_object *x, t_symbol *attrname, long *ac, t_atom **av,
                                                    t_atom_long contentlength, const char *content);
KIV_EXPORT kernel_err remote_object_attr_getvalueof_flags(t_object *x, t_symbol *attrname, long *ac, t_atom **av,
                                                          t_atom_long flags, t_atom_long contentlength,
                                                          const char *content);
KIV_EXPORT kernel_err remote_object_attr_setvalueof(t_object *x, t_symbol *attrname, long ac, t_atom *av,
                                                    t_atom_long contentlength, const char *content);
KIV_EXPORT kernel_err remote_object_attr_setvalueof_flags(t_object *x, t_symbol *attrname, long ac, t_atom *av,
                                                          t_atom_long flags, t_atom_long contentlength,
                                                          const char *content);

/* The content sent with the request being executed (length 0 and null when
   it has none): 0, or -1 when an output is null or no request is being
   executed. The block stays the server's. */
KIV_EXPORT kernel_err kivserver_getcontent(t_atom_long *contentlength, char **content);
/* The address of the peer's object server: "kivremote://127.0.0.1:" and
   P + 1 for a server listening on TCP port P, "kfl64_616_LS" for one on the
   local socket. Without a server, one is started first when the command
   line holds "/sms " and a port or a word; otherwise null. */
KIV_EXPORT t_symbol *kivserver_getremoteurl(void);

KIV_END_C

#endif
