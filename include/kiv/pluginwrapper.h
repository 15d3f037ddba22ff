/* The plug-in wrapper ("jpluginwrapper", "nobox"): an external object hosts
   one VST 2 plug-in through it. Make one with
       object_new(gensym("nobox"), gensym("jpluginwrapper"), format, filename,
                  (long)path, owner, pluginname, (long)uniqueid)
   (format "VST", any case; pluginname "" or a plug-in of a shell file;
   uniqueid 0 or the plug-in of a shell file) and free it with object_free.
   Null after an error, posted for the owner.

   Its messages take plain arguments (call them with object_method, or, for
   the two that take a double, "setparameter" (long, double) and nothing
   else, through object_getmethod with that signature):
       "setsamplerateandvectorsize" (long rate, long vectorsize)
       "perform" (float **channels, long nchannels, long nsamples,
                  t_midieventbuf *in, t_midieventbuf *out)
           processes in place. Channels beyond nchannels the plug-in needs
           are scratch; out is rewritten only when the plug-in sent MIDI, so
           clear it before each call.
       "setparameter" (long index, double value)
       "getparameter" (long index, double *value)
       "getparametername" / "getprogramname" / "getpresetname"
           (long index, char **name): text to copy at once, or null
       "getparameterindex" (t_symbol *name): index, or -1
       "setprogram" (long), "setprogramname" (t_symbol *), "setlatency" (long)
       "presetfiletypes" (unsigned *types, t_symbol **suffixes, short *count)
           (room for two)
       "savepresetfile" / "loadpresetfile" (char *name, short path, long bank)
       "getidtab" (t_hashtab **): plug-in name to unique ID, or null
       "openeditor", "closeeditor", "getcomponent", ... the editor window.
   The owner may answer "timeupdate" and "parameterchanged". */
#ifndef KIV_PLUGINWRAPPER_H
#define KIV_PLUGINWRAPPER_H

#include "kiv/types.h"

KIV_BEGIN_C

/* MIDI events of one "perform" call, in the caller's memory: a buffer made
   for n events takes 24 + 4 * n bytes. Each event is a status byte, two
   data bytes and one more byte (0 when the wrapper writes it); only channel
   messages fit. The wrapper reads at most capacity events and none when the
   count is negative. */
typedef struct _midieventbuf {
    t_int64 count;
    t_int64 capacity;
    unsigned char events[8]; /* capacity * 4 bytes in truth */
} t_midieventbuf;

#ifdef KIV_INTERNAL
/* Registers the class and fills the format tables. Once. */
KIV_EXPORT void jpluginwrapper_initclass(void);
#endif

KIV_END_C

#endif
