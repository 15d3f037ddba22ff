/* The text editor window: class "jed" in the "nobox" namespace, one object
   per editor window, made with (owner, flags) where owner is the object that
   asked for it (null for a free editor) and flag bit 1 keeps it hidden.
   Main thread only. Headless there are no editors: jed_new answers null. */
#ifndef KIV_JED_H
#define KIV_JED_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers "jed" and the code box class (once; later calls do nothing). */
KIV_EXPORT void jed_initclass(void);

/* A new editor, shown unless flags has bit 1; null headless or on failure. */
KIV_EXPORT t_object *jed_new(t_object *owner, long flags);
/* Opens a file as text in a new shown editor. */
KIV_EXPORT void jed_openfile(const char *name, short path);
/* Asks for a file with the open dialog and opens it with jed_openfile. */
KIV_EXPORT void jed_open(void);
/* Shows a message buffer's text form in a new untitled editor. */
KIV_EXPORT void jed_binbuf(void *buffer);

/* The syntax a file name's suffix chooses (".cpp", ".js", ".lua",
   ".zunexpr"), the empty symbol for none. Suffixes match letters as they are. */
KIV_EXPORT symbol *jed_syntaxforfilename(const char *name);
#endif

KIV_END_C

#endif
