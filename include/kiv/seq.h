/* The sequencer "seq": records MIDI bytes with their timing, plays them back,
   reads and writes single-track MIDI files and a text form. The record and
   its operations are public so that the score follower can embed the record
   first in its own and reuse the messages. */
#ifndef KIV_SEQ_H
#define KIV_SEQ_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Event bytes: byte 0 the status (or a system-exclusive byte), then up to
   three data bytes. A filler (byte 0 SEQ_FILLER) only carries time. */
#define SEQ_FILLER 0xFE
#define SEQ_BLOCKSIZE 16
#define SEQ_MAXDELAY 65535

#pragma pack(push, 1)
typedef struct _seqevent {
    unsigned short e_delay; /* ms since the previous event */
    unsigned char e_bytes[4];
} t_seqevent;
#pragma pack(pop)

typedef struct _seqblock {
    struct _seqblock *b_next;
    t_seqevent b_events[SEQ_BLOCKSIZE];
} t_seqblock;

typedef struct _midiseq {
    t_object s_ob;
    t_seqblock s_first;      /* first block, part of the record */
    long s_count;            /* events in the last block (0 in the first: empty) */
    void *s_midiout;         /* MIDI bytes (ints) */
    void *s_doneout;         /* bang when done; null in the score follower */
    t_seqblock *s_curblock;
    t_seqevent *s_curend;    /* end of the current block's events */
    t_seqevent *s_cur;       /* next to play, or next free slot while recording */
    t_int64 s_seqtime;       /* sequence time played so far, ms */
    long s_tickcount;
    double s_lasttick;       /* time of the last tick, ms */
    double s_synclimit;      /* 0 own clock; -1 or last tick + 40 outside sync */
    t_int64 s_factor;        /* speed factor, 1024 is normal speed */
    void *s_clock;
    unsigned char s_msg[4];  /* message being recorded */
    double s_lastrec;        /* time of the last recorded event, ms */
    t_symbol *s_filename;
    char s_playing;
    char s_recording;
    char s_following;        /* used by the score follower */
    char s_insysex;
    unsigned char s_bytes;   /* bytes of the current message */
    unsigned char s_explen;  /* expected length of the current message */
    unsigned char s_writemode;
} t_midiseq;

#ifdef KIV_INTERNAL
/* Creator of the new-object table's "seq": optional file name. The class is
   set up on first use; null when the box is refused. */
KIV_EXPORT void *midiseq_new(t_symbol *s, long argc, t_atom *argv);

/* For records that embed t_midiseq first (the score follower): set up the
   fields, clock and the given outlets (doneout may be null), and undo it.
   midiseq_setup does not make outlets. */
KIV_EXPORT void midiseq_setup(t_midiseq *x, void *midiout, void *doneout);
KIV_EXPORT void midiseq_cleanup(t_midiseq *x);

/* The messages of seq (each usable as a method of an embedding class). */
KIV_EXPORT void midiseq_int(t_midiseq *x, t_atom_long b);
KIV_EXPORT void midiseq_float(t_midiseq *x, double f);
KIV_EXPORT void midiseq_bang(t_midiseq *x);
KIV_EXPORT void midiseq_start(t_midiseq *x, t_atom_long speed);
KIV_EXPORT void midiseq_stop(t_midiseq *x);
KIV_EXPORT void midiseq_tick(t_midiseq *x);
KIV_EXPORT void midiseq_record(t_midiseq *x);
KIV_EXPORT void midiseq_append(t_midiseq *x);
KIV_EXPORT void midiseq_delay(t_midiseq *x, t_atom_long d);
KIV_EXPORT void midiseq_hook(t_midiseq *x, double factor);
KIV_EXPORT void midiseq_print(t_midiseq *x);
KIV_EXPORT void midiseq_read(t_midiseq *x, t_symbol *s);
KIV_EXPORT void midiseq_write(t_midiseq *x, t_symbol *s);
/* "dump": a chosen file's bytes as decimal numbers, eight a line, in a new
   text editor window. */
KIV_EXPORT void midiseq_dump(t_midiseq *x);

/* Records one byte (the "int" message while recording). */
KIV_EXPORT void midiseq_recordbyte(t_midiseq *x, long b);
/* Frees every block but the first and empties the sequence. */
KIV_EXPORT void midiseq_empty(t_midiseq *x);
/* Number of stored events, fillers included. */
KIV_EXPORT long midiseq_eventcount(const t_midiseq *x);
/* The event after *ev in *block (both updated); start with *block null to get
   the first. Null at the end. */
KIV_EXPORT t_seqevent *midiseq_nextevent(const t_midiseq *x, t_seqblock **block, t_seqevent *ev);
#endif

/* Reading and writing a file named by a full path on the spot (the "read" and
   "write" messages defer these to the main thread). kind: 0 by the name and
   contents, 1 MIDI file, 2 text. 0 on success, else an error was posted. */
enum { SEQ_FILE_AUTO = 0, SEQ_FILE_MIDI = 1, SEQ_FILE_TEXT = 2 };
#ifdef KIV_INTERNAL
KIV_EXPORT short midiseq_readfile(t_midiseq *x, const char *fullpath, long kind);
KIV_EXPORT short midiseq_writefile(t_midiseq *x, const char *fullpath, long kind);
/* Looks the name up on the search path (or takes a full path) and reads it
   without dialogs; nonzero when not found or not read. */
KIV_EXPORT short midiseq_readnamed(t_midiseq *x, const char *name);
#endif

KIV_END_C

#endif
