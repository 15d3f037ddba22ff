/* The clue window: one small floating window (a locked patcher with two
   comment boxes, owned by the single "jclue" object of the "nobox"
   namespace) that describes what the mouse is over, a headline and a text.
   The last texts are kept while the window is closed, so status bars and a
   later window show them. Descriptions come from "kivclues.json" in the
   "interfaces" folder, read once at class set-up. Main thread only. */
#ifndef KIV_JCLUE_H
#define KIV_JCLUE_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers "jclue", reads the clue file and defines the "cluewindow_*"
   preferences. Later calls do nothing. */
KIV_EXPORT void jclue_initclass(void);

/* The instance, made (hidden, without opening its window) when missing.
   Null when the class is not registered. */
KIV_EXPORT t_object *jclue_getinstance(void);
/* Opens the clue window (making the instance when missing) and shows the
   last texts in it; the active window stays in front. */
KIV_EXPORT void jclue_show(void);
/* Frees the instance when there is one (quit). */
KIV_EXPORT void jclue_shutdown(void);

/* Writes a headline and a text. flag 1: the text is the user's own (box
   annotation; the window takes the annotation colour), 0: the program's,
   negative: keep the last flag. Null strings count as empty. */
KIV_EXPORT void jclue_writetext(long flag, const char *headline, const char *text);
/* jclue_writetext(-1, "", ""). */
KIV_EXPORT void jclue_clear(void);

/* When the clue table has the element `id` of the class `classname`, sets
   *headline and *text to its texts (the empty string for a missing one;
   the strings live for the whole run) and answers 1; otherwise leaves them
   unchanged and answers 0. Either out-argument may be null. */
KIV_EXPORT long jclue_getmessage(const char *classname, const char *id, const char **headline,
                                 const char **text);
/* Writes the element's texts (flag 0) when the table has it; otherwise
   nothing changes. */
KIV_EXPORT void jclue_writemessage(const char *classname, const char *id);
#endif

/* Status-bar listeners ("jcluelistener", "nobox"): each listens to the clue
   object (made hidden when missing) and calls fn(owner, text) with the new
   text whenever the clue text changes. Free with object_free. */
typedef void (*jclue_textfn)(void *owner, const char *text);
#ifdef KIV_INTERNAL
KIV_EXPORT void jcluelistener_initclass(void);
KIV_EXPORT t_object *jcluelistener_new(jclue_textfn fn, void *owner);
#endif

KIV_END_C

#endif
