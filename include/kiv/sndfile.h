/* Sound-file headers: the format of an AIFF, AIFF-C, NeXT/Sun (".snd") or
   RIFF WAVE file, and the header of a new one. The sample data is not
   touched. */
#ifndef KIV_SNDFILE_H
#define KIV_SNDFILE_H

#include "kiv/filehandle.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Filled by sndfile_info. The layout is shared with external objects. */
typedef struct _sndfileinfo {
    t_int32 sr;             /* sample rate, Hz */
    t_int64 datasize;       /* bytes of sample data */
    t_int64 samplesize;     /* bytes per sample of one channel */
    t_fourcc filetype;      /* as given or as found */
    t_fourcc comptype;      /* SNDFILE_COMP_* */
    t_int32 flags;          /* the caller's: SNDFILE_WANT_* (never written by the readers) */
    char name[128];         /* the name passed in, NUL-terminated */
    t_int32 bigendian;      /* 1 when the samples are big-endian */
    t_int32 nchans;
    t_int64 frames;         /* datasize / framesize */
    char *inst;             /* converted AIFF "INST" chunk (sysmem_newptr, the caller's), or null */
    char *mark;             /* converted AIFF "MARK" chunk (sysmem_newptr, the caller's), or null */
    t_int64 framesize;      /* samplesize * nchans */
    t_int64 dataoffset;     /* file position of the first sample byte */
} t_sndfileinfo;

/* Compression codes (four-character codes). */
#define SNDFILE_COMP_NONE 0x4E4F4E45u    /* 'NONE' integer PCM, byte order as given */
#define SNDFILE_COMP_UNSN 0x554E534Eu    /* 'UNSN' 8-bit unsigned PCM */
#define SNDFILE_COMP_FL32 0x464C3332u    /* 'FL32' */
#define SNDFILE_COMP_FL64 0x464C3634u    /* 'FL64' */
#define SNDFILE_COMP_ULAW 0x554C4157u    /* 'ULAW' */
#define SNDFILE_COMP_ALAW 0x414C4157u    /* 'ALAW' */
#define SNDFILE_COMP_UNKNOWN 0x3F3F3F3Fu /* '????' */

/* Flags a caller sets to have the AIFF reader keep its chunks. The layouts
   kept: INST (at least 28 bytes) with its size word and the gain and sustain
   loop words (offsets 14 to 20) in host order, the release loop's words in
   file order; MARK (at least 272 bytes) with its size, count and each
   marker's identifier and position in host order. */
enum { SNDFILE_WANT_INST = 1, SNDFILE_WANT_MARK = 2 };

/* Reads the header of name in folder path. type 0: the type is found from the
   file. Accepted types: 'WAVE', '.WAV', 'AIFF', 'AIFC', 'NxTS', 'ULAW'.
   0, the error of finding the type or opening the file, or -1 (unknown type,
   bad header, no channels or no sample size). The file is always closed. */
KIV_EXPORT short sndfile_info(const char *name, short path, t_fourcc type, t_sndfileinfo *info);

/* Writes the header of a file of datasize bytes at the handle's position:
   type 'AIFF' (AIFF for compression 'NONE', else AIFF-C), 'WAVE' or 'ULAW'
   (".snd"). samplesize in bytes, sr in Hz. 0, or -1 for another type or a
   failed write. */
KIV_EXPORT short sndfile_writeheader(t_sysfile *f, t_fourcc type, t_int64 datasize, long nchans, long samplesize,
                                     long sr, t_fourcc comptype);

KIV_END_C

#endif
