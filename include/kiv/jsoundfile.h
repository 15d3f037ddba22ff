/* The sound file object: the "nobox" class "jsoundfile" reads, writes and
   plays sound files (WAV, AIFF, FLAC, Ogg Vorbis and headerless big-endian
   32-bit files named .raw or .data). Its messages are internal (sent with
   object_method; "sr" takes a float) and carry the names of the functions
   below without the prefix. One thread at a time: a caller rendering with
   jsoundfile_playsamples on another thread keeps the calls apart. */
#ifndef KIV_JSOUNDFILE_H
#define KIV_JSOUNDFILE_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _jsoundfile t_jsoundfile;
typedef void (*t_jsoundfile_callback)(t_object *owner);

#ifdef KIV_INTERNAL
/* Registers the class (once). */
KIV_EXPORT void jsoundfile_initclass(void);
/* A new object: format 'FLAC', nothing open. Freed with object_free. */
KIV_EXPORT t_jsoundfile *jsoundfile_new(void);
KIV_EXPORT void jsoundfile_free(t_jsoundfile *x);

/* Opens name in folder path (a negative ID: by its full path, else read into
   memory). buffersize nonzero makes the playback chain with a sample buffer
   of channels x buffersize. 0, the path error, or -1 without a reader (a
   file named by full path stays set, so writefloats can make it). */
KIV_EXPORT long jsoundfile_open(t_jsoundfile *x, short path, const char *name, long channels, long buffersize);
KIV_EXPORT void jsoundfile_close(t_jsoundfile *x);
/* frames frames from start into dest: interleaved channels, or the file's
   channels averaged when one is asked of a file with more. 0, or -1 with
   dest untouched. */
KIV_EXPORT long jsoundfile_readfloats(t_jsoundfile *x, float *dest, t_atom_long start, t_atom_long frames,
                                      long channels);
/* Writes the interleaved samples as a new file in the set format ('AIFF',
   'WAVE', 'FLAC') at the set rate: bits 0 means 24; integer samples are
   clamped to +-1. The file is written aside and then put in place. 0 or -1. */
KIV_EXPORT long jsoundfile_writefloats(t_jsoundfile *x, const float *samples, t_atom_long frames, long channels,
                                       long bits, long isfloat);
KIV_EXPORT void jsoundfile_sr(t_jsoundfile *x, double sr);
KIV_EXPORT void jsoundfile_format(t_jsoundfile *x, t_fourcc format);
KIV_EXPORT t_fourcc jsoundfile_getformat(t_jsoundfile *x);
/* The getters answer 0 without an open file. */
KIV_EXPORT long jsoundfile_getsr(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getchannelcount(t_jsoundfile *x);
KIV_EXPORT t_atom_long jsoundfile_getlength(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getsustainloopmode(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getsustainloopstart(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getsustainloopend(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getreleaseloopmode(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getreleaseloopstart(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getreleaseloopend(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getbasepitch(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getdetune(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getlowpitch(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_gethighpitch(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getlowvelocity(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_gethighvelocity(t_jsoundfile *x);
KIV_EXPORT long jsoundfile_getgain(t_jsoundfile *x);
/* The position of the first marker with the identifier, or 0. */
KIV_EXPORT long jsoundfile_searchmarkers(t_jsoundfile *x, long identifier);

KIV_EXPORT void jsoundfile_start(t_jsoundfile *x);
KIV_EXPORT void jsoundfile_stop(t_jsoundfile *x);
KIV_EXPORT void jsoundfile_pause(t_jsoundfile *x);
KIV_EXPORT void jsoundfile_resume(t_jsoundfile *x);
KIV_EXPORT void jsoundfile_loop(t_jsoundfile *x, long flag);
/* A negative ratio plays backwards; the magnitude is the speed. */
KIV_EXPORT void jsoundfile_speed(t_jsoundfile *x, const double *ratio);
KIV_EXPORT void jsoundfile_preparetoplay(t_jsoundfile *x, long blocksize, const double *sr);
/* Renders frames frames into the output vectors (one per channel given). */
KIV_EXPORT void jsoundfile_playsamples(t_jsoundfile *x, long channels, long frames, double **outputs);
/* Called with owner once when playback started with jsoundfile_start ends. */
KIV_EXPORT void jsoundfile_setcallback(t_jsoundfile *x, t_object *owner, t_jsoundfile_callback fn);
#endif

KIV_END_C

#endif
