/* MIDI formatting boxes that never touch a port: "midiformat" builds MIDI
   bytes from note, pressure, controller, program, after-touch and bend values;
   "midiparse" splits MIDI bytes into those values; "stripnote" passes only
   note-on pairs. And the score follower "follow", built on the seq record. */
#ifndef KIV_MIDIFMT_H
#define KIV_MIDIFMT_H

#include "kiv/seq.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _midiformat {
    t_object m_ob;
    void *m_out;          /* MIDI bytes (ints) */
    t_atom_long m_poly;   /* 0xA0 + channel */
    t_atom_long m_note;   /* 0x90 + channel */
    t_atom_long m_ctl;    /* 0xB0 + channel */
    t_atom_long m_pgm;    /* 0xC0 + channel */
    t_atom_long m_touch;  /* 0xD0 + channel */
    t_atom_long m_bend;   /* 0xE0 + channel */
} t_midiformat;

typedef struct _midiparse {
    t_object p_ob;
    void *p_out[7];       /* note, poly, control, program, touch, bend, channel */
    t_atom_long p_status; /* -1 when none */
    t_atom_long p_data;   /* first data byte, -1 when none */
} t_midiparse;

typedef struct _stripnote {
    t_object s_ob;
    t_atom_long s_velocity;
    void *s_right;        /* velocity outlet */
} t_stripnote;

#define FOLLOW_PASSED 16

typedef struct _followpassed {
    t_int64 fp_time;      /* score time, ms */
    short fp_pitch;       /* 0: empty slot */
} t_followpassed;

typedef struct _follow {
    t_midiseq f_seq;      /* the score; must come first */
    void *f_indexout;     /* note number (left outlet) */
    short f_skip;
    short f_window;       /* ms of score time */
    t_int64 f_index;      /* next expected note, -1 before following */
    double f_scoretime;   /* ms from the start to the current position */
    double f_matchtime;   /* score time of the last matched note */
    void *f_inlet;        /* internal inlet ("in1"), belongs to no box */
    void *f_pitchout;     /* right outlet */
    t_followpassed f_passed[FOLLOW_PASSED];
    t_atom_long f_pitch;  /* note parser: stored pitch */
    char f_octave;        /* 1: an octave above or below also matches */
    char f_parser;        /* 0 idle, 1 after note-on status, 2 after its first data byte */
} t_follow;

#ifdef KIV_INTERNAL
KIV_EXPORT void midiformat_initclass(void);
KIV_EXPORT void midiparse_initclass(void);
KIV_EXPORT void stripnote_initclass(void);
KIV_EXPORT void follow_initclass(void);

/* Creator of the new-object table's "stripnote" (the box class's object). */
KIV_EXPORT void *stripnote_new(void);
#endif

KIV_END_C

#endif
