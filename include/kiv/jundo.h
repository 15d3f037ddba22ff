/* The undo stack of a patcher's editing controller: steps are named groups of
   recorded messages; undoing a step sends them to the owner, which records
   the reverse, and the stack files that reverse as the step redo runs.
   Main thread only. */
#ifndef KIV_JUNDO_H
#define KIV_JUNDO_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _linklist;
struct _dictionary;

/* One recorded message. It owns its name, its atoms and every object an
   object atom holds. */
typedef struct _jundo_command {
    t_object ob;
    char *name;
    symbol *message;
    t_atom_long argc;
    t_atom *argv;
    t_atom_long serialnumber;
} t_jundo_command;

/* A named list of commands and groups, run head first; recording inserts at
   the head. Owns its elements. */
typedef struct _jundo_commandgroup {
    t_object ob;
    char *name;
    struct _linklist *commands;
    t_atom_long serialnumber;
} t_jundo_commandgroup;

typedef struct _jundo {
    t_object ob;
    t_object *owner;                   /* target of every replayed command */
    t_jundo_commandgroup *undostack;   /* top at the head */
    t_jundo_commandgroup *redostack;   /* top at the head */
    t_int32 context;                   /* 1 while an undo runs */
    t_atom_long insideredo;
    t_atom_long insideundo;
    t_atom_long nextserial;
} t_jundo;

#ifdef KIV_INTERNAL
/* The three classes in "nobox" (once; later calls do nothing). */
KIV_EXPORT void jundo_initclass(void);
KIV_EXPORT void jundo_command_initclass(void);
KIV_EXPORT void jundo_commandgroup_initclass(void);

KIV_EXPORT t_jundo *jundo_new(t_object *owner);
KIV_EXPORT void jundo_free(t_jundo *x);
/* Copies the name and the atoms; the command takes over the objects the
   atoms hold (also when it cannot be made: they are freed then). */
KIV_EXPORT t_jundo_command *jundo_command_new(const char *name, symbol *message, long argc, t_atom *argv);
KIV_EXPORT t_jundo_commandgroup *jundo_commandgroup_new(const char *name);

/* ---- Commands ---- */
/* Sends the message with the atoms to target; answers the send's result. */
KIV_EXPORT long jundo_command_execute(t_jundo_command *x, t_object *target);
KIV_EXPORT const char *jundo_command_getname(t_jundo_command *x);
KIV_EXPORT void jundo_command_setname(t_jundo_command *x, const char *name);
KIV_EXPORT symbol *jundo_command_getmessage(t_jundo_command *x);
/* The atoms, not copied; -1 when an argument is missing. */
KIV_EXPORT long jundo_command_getargs(t_jundo_command *x, long *argc, t_atom **argv);
KIV_EXPORT long jundo_command_appendtodictionary(t_jundo_command *x, struct _dictionary *d);

/* ---- Groups ---- */
/* Every element, head first (nested groups run in place). 0. */
KIV_EXPORT long jundo_commandgroup_execute(t_jundo_commandgroup *x, t_object *target);
KIV_EXPORT const char *jundo_commandgroup_getname(t_jundo_commandgroup *x);
KIV_EXPORT void jundo_commandgroup_setname(t_jundo_commandgroup *x, const char *name);
/* Inserts a command or group at the head; the group owns it. 0, or -1. */
KIV_EXPORT long jundo_commandgroup_push(t_jundo_commandgroup *x, t_object *element);
/* Appends at the tail. 0, or -1 when the list refuses. */
KIV_EXPORT long jundo_commandgroup_append(t_jundo_commandgroup *x, t_object *element);
/* Removes the head without freeing it; -1 (element null) when empty. */
KIV_EXPORT long jundo_commandgroup_pop(t_jundo_commandgroup *x, t_object **element);
KIV_EXPORT long jundo_commandgroup_getsize(t_jundo_commandgroup *x);
KIV_EXPORT long jundo_commandgroup_numcommands(t_jundo_commandgroup *x);
/* The element at index (0 the head); -1 when there is none. */
KIV_EXPORT long jundo_commandgroup_getindex(t_jundo_commandgroup *x, long index, t_object **element);
KIV_EXPORT long jundo_commandgroup_getcommand(t_jundo_commandgroup *x, long index, t_object **element);
/* When the tail is a command sending `message`, its atoms (not copied), 0. */
KIV_EXPORT long jundo_commandgroup_getargsiftopmatches(t_jundo_commandgroup *x, symbol *message, long *argc,
                                                       t_atom **argv);
/* fn(command, data) for every command, nested groups included; stops at a
   nonzero answer and then answers 1. */
KIV_EXPORT long jundo_commandgroup_funall_break(t_jundo_commandgroup *x, long (*fn)(t_jundo_command *, void *),
                                                void *data);
KIV_EXPORT long jundo_commandgroup_appendtodictionary(t_jundo_commandgroup *x, struct _dictionary *d);

/* ---- The stack ---- */
/* Files a finished step: context 0 the undo list (a new step clears redo and
   takes the next serial number unless a redo runs), 1 the redo list. */
KIV_EXPORT long jundo_pushcommand(t_jundo *x, long context, t_jundo_commandgroup *group);
KIV_EXPORT long jundo_popcommand(t_jundo *x, long context, t_jundo_commandgroup **group);
KIV_EXPORT long jundo_undo(t_jundo *x);
KIV_EXPORT long jundo_redo(t_jundo *x);
KIV_EXPORT long jundo_canundo(t_jundo *x);
KIV_EXPORT long jundo_canredo(t_jundo *x);
KIV_EXPORT t_jundo_commandgroup *jundo_topcommand(t_jundo *x, long context);
KIV_EXPORT const char *jundo_topname(t_jundo *x, long context);
KIV_EXPORT t_atom_long jundo_topserialnumber(t_jundo *x, long context);
KIV_EXPORT t_jundo_commandgroup *jundo_getundostack(t_jundo *x, long context);
KIV_EXPORT long jundo_getcurrentcontext(t_jundo *x);
KIV_EXPORT long jundo_insideundo(t_jundo *x);
KIV_EXPORT long jundo_insideredo(t_jundo *x);
/* "undo": {"undostack": …, "redostack": …} into d. */
KIV_EXPORT long jundo_appendtodictionary(t_jundo *x, struct _dictionary *d);
#endif

KIV_END_C

#endif
