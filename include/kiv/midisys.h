/* The MIDI system: drivers, ports, the settings files, the port menu model
   and the input ring that drivers fill from their own threads. */
#ifndef KIV_MIDISYS_H
#define KIV_MIDISYS_H

#include "kiv/schedpoll.h" /* t_sysmidi_port */
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _mididriver t_mididriver;

/* Sends count (1..3) of the bytes to the port's device, on the caller's thread. */
typedef void (*t_mididriver_output)(t_mididriver *driver, t_sysmidi_port *port, long count, long byte1,
                                    long byte2, long byte3);

/* Every driver object begins with this record; the system reads it at
   fixed places after the object header. */
struct _mididriver {
    t_object d_ob;
    t_symbol *d_name;          /* names the settings file; matched without regard to case */
    char d_available;          /* set by "mididriverinfo" when the driver can run */
    t_mididriver_output d_output;
};

/* Input ring geometry. */
enum {
    SYSMIDI_RING_CAPACITY = 150000,
    SYSMIDI_RING_MARGIN = 300,
    SYSMIDI_PACKET_STAMPED = 0x80 /* stamped on arrival: no time field */
};

/* ---- Functions for drivers ---- */

/* 1, 2, 3 ... */
KIV_EXPORT t_int64 sysmidi_uniqueid(void);
/* flags: bit 0 enabled, bit 1 dynamic, bit 2 persistent. Null without the system. */
KIV_EXPORT t_sysmidi_port *sysmidi_createport(t_int64 id, t_int64 ref, t_symbol *name, t_object *driver,
                                              long isinput, long flags);
/* Removes every port of that direction whose delete mark is set, telling
   the objects ("inportdeleted"/"outportdeleted"). Removed records stay
   readable (never reused) for the rest of the process, since other threads
   and objects may still hold them; their packets still in the ring are
   dropped. */
KIV_EXPORT void sysmidi_deletemarked(long isinput);
typedef void (*t_sysmidi_iterfn)(t_sysmidi_port *port, void *arg);
KIV_EXPORT void sysmidi_iterate(t_sysmidi_iterfn fn, void *arg, long isinput);
KIV_EXPORT long sysmidi_numinports(void);
KIV_EXPORT long sysmidi_numoutports(void);
KIV_EXPORT t_symbol *sysmidi_indextoname(long index, long isinput);
KIV_EXPORT t_sysmidi_port *sysmidi_idtoport(t_int64 id, long isinput);
KIV_EXPORT t_sysmidi_port *sysmidi_data1toport(t_int64 value, long isinput);
/* Any thread. Appends one packet; now nonzero: stamped with the scheduler's
   time when taken. A packet that does not fit (the reader is behind, or it
   is longer than the ring allows) is dropped and counted. */
KIV_EXPORT void sysmidi_enqbigpacket(t_sysmidi_port *port, const unsigned char *bytes, t_int64 length, long now,
                                     double time);

/* ---- Functions for the MIDI objects and the rest of the system ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void sysmidi_sendbytes(t_sysmidi_port *port, long count, long byte1, long byte2, long byte3);
KIV_EXPORT void sysmidi_openports(void);
KIV_EXPORT t_sysmidi_port *sysmidi_indextoport(long index, long isinput);
KIV_EXPORT t_sysmidi_port *sysmidi_abbrevtoport(long abbrev, long isinput);
KIV_EXPORT t_sysmidi_port *sysmidi_offsettoport(long offset, long isinput);
KIV_EXPORT long sysmidi_idtooffset(t_int64 id, long isinput);
KIV_EXPORT t_sysmidi_port *sysmidi_nametoport(t_symbol *name, long isinput);
KIV_EXPORT long sysmidi_porttoindex(t_sysmidi_port *port, long isinput);
/* A port id: by name, then by a one-letter abbreviation (found 1), else the
   first port's id with found 0; -1 with no ports; 0 without the system. */
KIV_EXPORT t_int64 sysmidi_parseport(t_symbol *name, long isinput, long *abbrev, long *found);
KIV_EXPORT long sysmidi_inchans(void);
KIV_EXPORT long sysmidi_outchans(void);
KIV_EXPORT long sysmidi_hasdriver(void);
KIV_EXPORT long sysmidi_usingdriver(void);
KIV_EXPORT t_object *sysmidi_getinstance(void);
/* Opens the MIDI Setup window; nothing headless. */
KIV_EXPORT void sysmidi_setup(void);
KIV_EXPORT void sysmidi_listinfo(void);
KIV_EXPORT void sysmidi_init(void);
KIV_EXPORT void sysmidi_stop(void);
/* Adds a driver object (its "setup", then its settings), as at start-up. */
KIV_EXPORT void sysmidi_adddriver(t_object *driver);
/* The driver that a one-name "createinport" uses: "alsa" when the ALSA
   sequencer exists, else "virtual". */
KIV_EXPORT t_symbol *sysmidi_defaultdrivername(void);
/* The kiv object's "midi" message: forwards to the system object with the
   first atom as selector. */
KIV_EXPORT void sysmidi_kivmessage(t_object *kiv, t_symbol *s, long ac, t_atom *av);
#endif

/* ---- Input ring ---- */

#ifdef KIV_INTERNAL
/* 0 and a packet, or -1 (empty ring, no system; out arguments untouched).
   *bytes is the caller thread's own copy, valid until its next call. */
KIV_EXPORT long sysmidi_rcvpacket(t_sysmidi_port **port, unsigned char **bytes, double *time, long *length);
/* Packets dropped because they did not fit, since start-up. */
KIV_EXPORT t_int64 sysmidi_ringdropped(void);
#endif

/* ---- Settings ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void sysmidi_savedriverprefs(t_object *driver, t_object *system);
KIV_EXPORT void sysmidi_restoreprefs(t_object *system, t_object *driver);
#endif

/* ---- Port menus ---- */

#ifdef KIV_INTERNAL
/* mode bit 0: no "All Devices by Channel" items. Nothing when there are no
   ports (count and items untouched). *items is allocated (sysmem_newptr,
   each string too) and given to the caller. */
KIV_EXPORT void sysmidi_listportitems(long mode, t_sysmidi_port *current, long isinput, long *count, char ***items);
/* The double-click menu's model: its item texts (as above without the
   leading separator), the checked item number and the vertical shift k (the
   menu's top is the mouse position minus 12 * k). 0, or -1 with no system
   or no ports. Items are allocated as for sysmidi_listportitems. */
KIV_EXPORT long sysmidi_portmenu(long mode, t_sysmidi_port *current, long isinput, long *count, char ***items,
                                 long *checked, long *shift);
/* Applies a chosen item number (low 15 bits) to *port: 1 when a choice was
   made, 0 for no choice. */
KIV_EXPORT long sysmidi_portmenu_choose(long mode, long item, long isinput, t_sysmidi_port **port);
/* Pop the port menu. No menus exist headless: 0 (dismissed), port untouched. */
KIV_EXPORT long sysmidi_inputdialog(t_symbol *name, long mode, t_sysmidi_port **port);
KIV_EXPORT long sysmidi_outputdialog(t_symbol *name, long mode, t_sysmidi_port **port);

/* ---- The "virtual" driver ----
   Loopback pairs: an output port and an input port of the same name; bytes
   sent to the output come back as input of its partner once the ports are
   opened and both are enabled. Two pairs exist from start-up, "virtual1"
   (letter a, offset 0) and "virtual2" (letter b, offset 16); "createinport"
   or "createoutport" NAME "virtual" makes another pair. */
KIV_EXPORT t_object *virtualmidi_new(void);
#endif

KIV_END_C

#endif
