/* The parameter system's colour table ("param_global", one instance), the
   Parameters window of a hub and the parameter tester box.

   The colour table holds the host's named colours (24 names with built-in
   values); attributes registered with class_parameter_register_default_color
   have their named defaults follow it. Everything here runs on the main
   thread. */
#ifndef KIV_PARAMETER_PARAM_GLOBAL_H
#define KIV_PARAMETER_PARAM_GLOBAL_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Number of named colours. */
enum { PARAM_GLOBAL_COLOR_COUNT = 24 };

/* Registers "param_global" ("nobox") and makes its instance. */
void param_global_init(void);
/* The instance, made when there is none. */
t_object *param_global_instance(void);
/* Shut-down: frees the registrations, the colour blocks and table and the
   name list, and clears "host_current_colors" and "host_color_list" (the
   instance stays). Makes the instance first when there is none. */
void param_global_free_tables(void);

/* Registers the box class "param_tester" and the Parameters window classes. */
void param_tester_init(void);
/* Registers "param_hub_window" and "param_hub_windata"; once. */
void param_window_init(void);

KIV_END_C

#endif
