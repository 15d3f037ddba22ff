/* Inlets, outlets, connections and message delivery, and proxy inlets. */
#ifndef KIV_INOUT_H
#define KIV_INOUT_H

#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;
struct _hashtab;

/* Flag bits of inlets and outlets. */
enum {
    INOUT_FLAG_FLATTEN = 0x1,    /* flattening mode: nothing sets it */
    INLET_FLAG_EXCLUSIVE = 0x4,
    OUTLET_FLAG_DISABLED = 0x10
};

/* Flag bits of a connection node. */
enum {
    DLL_FLAG_MONITOR = 0x1,   /* call the monitor before each delivery */
    DLL_FLAG_BREAKPOINT = 0x2 /* the trace debugger stops here */
};

/* A connection node (class "dll"). Lists are newest first. */
typedef struct dll {
    t_object d_ob;
    struct dll *d_next;
    struct dll *d_prev;
    t_object *d_x1;  /* destination: an inlet object or an object */
    void *d_x2;      /* outlet list: the destination's method for the outlet's type;
                        inlet reverse list: the connected outlet */
    t_int64 d_flags; /* DLL_FLAG_* */
    t_int64 d_dead;  /* removed while its list was walked; freed when the walk ends */
    /* Kernel-private from here on. */
    void *d_link; /* who made the node and where its reverse node is */
} t_dll;

/* Inlet object: short header, then these fields. The obex pointer sits
   where an obex container keeps it (t_obex_container, kiv/obex.h). */
typedef struct inlet {
    messlist *i_messlist;
    int64_t i_magic;
    t_object *i_dest;    /* receives what arrives here */
    t_object *i_owner;   /* whose inlet list holds this inlet */
    symbol *i_type;      /* null: pass everything unchanged */
    method i_fn;         /* the destination's method for the inlet's method name */
    struct inlet *i_next;
    t_dll *i_dll;        /* reverse list: one node per connected outlet */
    char i_flags;
    struct _hashtab *i_obex; /* the owner's obex, carried by the first inlet */
} t_inlet;

/* Outlet object: short header, then these fields. */
typedef struct outlet {
    messlist *o_messlist;
    int64_t o_magic;
    t_dll *o_dll;          /* connection list */
    t_object *o_owner;
    symbol *o_type;        /* "bang", "int", "float", "list", another selector, or null for any */
    t_inlet *o_chained;    /* inlet whose destination is this outlet (subpatcher boundaries) */
    struct outlet *o_next;
    char o_flags;
    uint64_t o_cache[2];   /* cleared whenever the connection list changes */
} t_outlet;

/* ---- Classes ---- */

#ifdef KIV_INTERNAL
/* Makes the inlet, outlet, connection-node and proxy classes; idempotent.
   Each class is also made on first use. */
KIV_EXPORT kernel_err inout_init(void);
KIV_EXPORT struct kivclass *inlet_getclass(void);
KIV_EXPORT struct kivclass *outlet_getclass(void);
KIV_EXPORT struct kivclass *dll_getclass(void);
/* 1 when x is an inlet object / an outlet object. */
KIV_EXPORT long inlet_isinlet(void *x);
KIV_EXPORT long outlet_isoutlet(void *x);
#endif

/* ---- Inlets ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT t_inlet *c_inlet_new(void *owner, void *dest, symbol *type, symbol *methodname);
#endif
KIV_EXPORT t_inlet *inlet4(void *owner, void *dest, const char *type, const char *methodname);
KIV_EXPORT t_inlet *inlet_new(void *owner, const char *msg);
/* Index 1 to 9: an "int" inlet calling "in1".."in9" / a "float" inlet
   calling "ft1".."ft9". Null outside that range. */
KIV_EXPORT t_inlet *intin(void *owner, short n);
KIV_EXPORT t_inlet *floatin(void *owner, short n);
KIV_EXPORT t_inlet *inlet_append(void *owner, void *dest, symbol *type, symbol *methodname);
KIV_EXPORT void inlet_to(t_inlet *x, void *dest);
#ifdef KIV_INTERNAL
KIV_EXPORT void inlet_chain(t_inlet *x);
KIV_EXPORT void inlet_exclusive(t_inlet *x);
#endif
/* Deletes the inlet (and, inside a patcher, the cords attached to it). */
KIV_EXPORT void inlet_delete(t_inlet *x);
#ifdef KIV_INTERNAL
KIV_EXPORT void inlet_free(t_inlet *x);
#endif

KIV_EXPORT long inlet_count(void *x);
KIV_EXPORT void *inlet_nth(void *x, long n);
#ifdef KIV_INTERNAL
KIV_EXPORT long inlet_ordinal(void *x);
KIV_EXPORT void inlet_print(t_inlet *x);
#endif

/* ---- Outlets ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT t_outlet *c_outlet_new(void *owner, symbol *type);
#endif
KIV_EXPORT t_outlet *outlet_new(void *owner, const char *type);
KIV_EXPORT t_outlet *intout(void *owner);
KIV_EXPORT t_outlet *floatout(void *owner);
KIV_EXPORT t_outlet *bangout(void *owner);
KIV_EXPORT t_outlet *listout(void *owner);
KIV_EXPORT t_outlet *outlet_append(void *owner, symbol *ignored, symbol *type);
KIV_EXPORT void outlet_delete(t_outlet *x);
#ifdef KIV_INTERNAL
KIV_EXPORT void outlet_free(t_outlet *x);
#endif

KIV_EXPORT long outlet_count(void *x);
KIV_EXPORT t_outlet *outlet_nth(void *x, long n);
#ifdef KIV_INTERNAL
KIV_EXPORT long outlet_ordinal(t_outlet *x);
KIV_EXPORT void *outlet_get(t_outlet *x);
KIV_EXPORT long outlet_connected(t_outlet *x, void *obj);
KIV_EXPORT void outlet_call(t_outlet *x, method fn, void *arg);
KIV_EXPORT char outlet_enable(t_outlet *x, long enable);
#endif

/* ---- Assistance and debugging posts ---- */

KIV_EXPORT void stdinletinfo(void *x, void *box, long index, char *result);
KIV_EXPORT void assist_string(short rsrc, long msg, long arg, short firstin, short firstout, char *dst, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT void stdassist(void *x, void *box, long msg, long arg, char *dst);
KIV_EXPORT void assist_text(void *x, void *box, long msg, long arg, char *dst);
KIV_EXPORT void assist_sprintf(void *x, void *box, long msg, long arg, char *dst);
KIV_EXPORT void printobject(void *x);
KIV_EXPORT void outlet_printout(t_outlet *x);
#endif

/* ---- Connections ---- */

/* 0 when connected, 1 when refused. */
KIV_EXPORT long outlet_add(t_outlet *x, void *dest);
KIV_EXPORT long outlet_rm(t_outlet *x, void *dest);
/* 1 when outlet_add would succeed; posts nothing about the test. */
KIV_EXPORT long outlet_canadd(t_outlet *x, void *dest);
KIV_EXPORT void outlet_notify(t_outlet *x);
KIV_EXPORT void *outlet_addmonitor(t_outlet *x, t_object *monitor, void *dest, symbol *name, long flags);
KIV_EXPORT void outlet_removemonitor(t_outlet *x, void *dest, symbol *name, long flags);
#ifdef KIV_INTERNAL
/* A node whose next is head (whose previous then points back at it). */
KIV_EXPORT t_dll *dll_new(t_dll *head);
KIV_EXPORT void dll_relink(t_dll *x, t_dll *before);
#endif

/* ---- Delivery: 1 when delivered, 0 when stopped by the overflow guard ---- */

KIV_EXPORT void *outlet_bang(t_outlet *x);
KIV_EXPORT void *outlet_int(t_outlet *x, t_atom_long n);
KIV_EXPORT void *outlet_float(t_outlet *x, double f);
KIV_EXPORT void *outlet_list(t_outlet *x, symbol *s, short ac, t_atom *av);
KIV_EXPORT void *outlet_anything(t_outlet *x, symbol *s, short ac, t_atom *av);
#ifdef KIV_INTERNAL
KIV_EXPORT void *outlet_anything_exact(t_outlet *x, symbol *s, short ac, t_atom *av);
#endif
KIV_EXPORT void *outlet_msg(t_outlet *x, symbol *classname, symbol *s, void *a, void *b);
/* 0 when sent; the first atom's type code when it cannot be sent. */
KIV_EXPORT long outlet_atoms(t_outlet *x, short ac, t_atom *av);
#ifdef KIV_INTERNAL
KIV_EXPORT void *outlet_substmess(t_outlet *x, t_outlet *grabber, symbol *s, short ac, t_atom *av);
KIV_EXPORT void *outlet_fanmess(t_outlet *x, t_outlet *grabber, symbol *s, short ac, t_atom *av);
KIV_EXPORT void *outlet_disint(t_outlet *x, t_atom_long n);
KIV_EXPORT void *outlet_fixfix(t_outlet *x, t_atom_long a, t_atom_long b);
KIV_EXPORT long outlet_s2(t_outlet *x, symbol *type);
#endif

/* Conversions at a destination. */
KIV_EXPORT void stdlist(void *x, symbol *s, short ac, t_atom *av);
#ifdef KIV_INTERNAL
KIV_EXPORT void stdfloat(void *x, double f);
KIV_EXPORT void nomess(void *x, symbol *s);
KIV_EXPORT void *varmess(void *x, symbol *s, short ac, void *a, void *b, void *c);
#endif

/* ---- Overflow guard ---- */

#ifdef KIV_INTERNAL
/* The object that overflowed last. */
extern KIV_EXPORT t_object *g_kiv_overflow_owner;
/* After the stack-overflow alert: clears the overflow state and lets every
   silenced top-level patcher deliver again. */
KIV_EXPORT void outlet_resume(void);
KIV_EXPORT void outlet_insideoverflow_increment(void);
KIV_EXPORT void outlet_insideoverflow_decrement(void);
KIV_EXPORT t_int32 outlet_insideoverflow_get(void);
KIV_EXPORT t_object *object_top_patcher(void *x);
KIV_EXPORT t_object *object_top_patcher_with_fallback(void *x);
KIV_EXPORT void object_patcher_disableoutlets(void *overflowowner);
KIV_EXPORT long object_patcher_outletsdisabled(void *x);
/* Drops the calling thread's delivery depth record. */
KIV_EXPORT void outlet_thread_destroy(void);
#endif

/* ---- Proxy inlets ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err proxy_initclass(void);
#endif
KIV_EXPORT void *proxy_new(void *owner, long id, long *stuffloc);
KIV_EXPORT void *proxy_append(void *owner, long id, long *stuffloc);
KIV_EXPORT void *proxy_new_forinlet(void *owner, long id, long *stuffloc, t_inlet *inlet);
KIV_EXPORT void proxy_setinletptr(void *proxy, t_inlet *inlet);
KIV_EXPORT t_inlet *proxy_getinletptr(void *proxy);
KIV_EXPORT void proxy_delete(void *proxy);
/* The inlet number of the message being handled on this thread when it came
   through one of owner's proxies; else 0. */
KIV_EXPORT long proxy_getinlet(t_object *owner);
#ifdef KIV_INTERNAL
KIV_EXPORT void noentenderr(void *x, symbol **s);
#endif

KIV_END_C

#ifdef __cplusplus
static_assert(offsetof(t_inlet, i_obex) == 72, "obex pointer where an obex container keeps it");
static_assert(offsetof(t_outlet, o_cache) == 64, "outlet cache words");
static_assert(offsetof(t_dll, d_next) == sizeof(t_object), "node fields after the object header");
#endif

#endif
