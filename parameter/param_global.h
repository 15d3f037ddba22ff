/* The parameter system's colour table ("param_global", one instance), the
   Parameters window of a hub and the parameter tester box.

   The colour table holds the host's named colours (24 names with built-in
   values); attributes registered with class_parameter_register_default_color
   have their named defaults follow it. Everything here runs on the main
   thread. */
#ifndef KIV_PARAMETER_PARAM_GLOBAL_H
#define KIV_PARAMETER_PARAM_GLOBAL_H

#include "kiv/types.h"

struct _hashtab;
struct _linklist;

KIV_BEGIN_C

/* Number of named colours. */
enum { PARAM_GLOBAL_COLOR_COUNT = 24 };

/* The colour object (one per application). */
typedef struct _param_global {
    t_object ob;
    struct _hashtab *colors;         /* colour name -> 4 doubles (plain blocks) */
    struct _linklist *registrations; /* t_param_color_registration blocks */
    struct _linklist *colornames;    /* the 24 names; position = colour index */
    t_object *defaults;              /* named defaults ("defaults") */
} t_param_global;

/* One attribute following a colour. */
typedef struct _param_color_registration {
    struct kivclass *c;
    t_symbol *attrname;
    t_symbol *colorname;
} t_param_color_registration;

/* The instance, made when there is none (as the class's new method). */
t_param_global *param_global_new(void);

/* Registers "param_global" ("nobox") and makes its instance. */
void param_global_init(void);
/* The instance, made when there is none. */
t_object *param_global_instance(void);

/* Shut-down (parameter_free): frees the registrations, the colour blocks,
   the table and the name list, and clears "host_current_colors" and
   "host_color_list"; the instance stays (made first when there is none). */
void param_global_free_tables(void);

/* Registers the box class "param_tester" and the Parameters window classes. */
void param_tester_init(void);
/* Registers "param_hub_window" and "param_hub_windata"; once. */
void param_window_init(void);

KIV_END_C

#endif
