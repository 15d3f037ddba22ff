/* The web box "jweb" and its browsing history: a history of distinct
   addresses (most recent first) and a back stack for "back" and "forward".
   box is a jweb box throughout; any other object is ignored. */
#ifndef KIV_JWEB_H
#define KIV_JWEB_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers "jweb" (box) and, through jweb_history_init, "jweb_history"
   (nobox: attributes "url", "title", "views", "last_access"). */
KIV_EXPORT void jweb_initclass(void);
KIV_EXPORT void jweb_history_init(void);

/* Records a visit (a bare "scheme://host" gets its final '/') and pushes it
   onto the back stack. Revisiting the most recent address answers its entry
   unchanged, without counting. Null for an empty address. */
KIV_EXPORT t_object *jweb_history_add(t_object *box, const char *address, t_symbol *title);
KIV_EXPORT void jweb_history_pushtostack(t_object *box, t_object *entry);
/* The address one step back or forward, or null (the position stays). */
KIV_EXPORT t_symbol *jweb_history_back(t_object *box);
KIV_EXPORT t_symbol *jweb_history_forward(t_object *box);
/* 1 when there is somewhere to go (also stored in *out when out is given). */
KIV_EXPORT long jweb_history_canback(t_object *box, long *out);
KIV_EXPORT long jweb_history_canforward(t_object *box, long *out);
/* "history URL TITLE VIEWS LAST_ACCESS" per entry, then "history done". */
KIV_EXPORT void jweb_history_get(t_object *box);
/* No argument: save dialog; "_default", "_documentation" or a plain file
   name (no separators, no "..") in the maker's folder. */
KIV_EXPORT void jweb_history_write(t_object *box, t_symbol *s, long argc, t_atom *argv);
/* The maker's folder ("Orvanel" in the user's support folder), made when
   missing; 0 on failure. */
KIV_EXPORT short jweb_history_getpath(void);
#endif

KIV_END_C

#endif
