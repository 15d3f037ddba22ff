/* The obex: the keyed store of extras any object may carry (its own
   attributes and methods, the patcher and box it was made in, registration,
   reference count, observers), object attribute access, and registration,
   attachment, subscription and notification of objects by name. */
#ifndef KIV_OBEX_H
#define KIV_OBEX_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _hashtab;
struct kivclass;

/* Bits of the obex record's flags. */
enum {
    OBEX_FLAG_AUTOSTIMULATE = 0x1,   /* attached to itself: notified of its own notifications */
    OBEX_FLAG_REGISTERED = 0x2,
    OBEX_FLAG_HAS_CLIENTS = 0x4,
    OBEX_FLAG_NEEDSCHEDPURGE = 0x10, /* owns clocks: purge them at free */
    OBEX_FLAG_NEEDSQUEUEPURGE = 0x20 /* owns queue elements: purge them at free */
};

/* The notify-method cache before the first lookup. */
#define OBEX_NOTIFY_UNSET ((method)(intptr_t)74)

/* The record behind every obex (kept in the obex hashtab's reserved field).
   External objects read it: keep the field order. */
typedef struct _obexrecord {
    t_int64 flags;
    symbol *name_space;         /* registration namespace */
    symbol *name;               /* registered name */
    method notify;              /* cached "notify" method; OBEX_NOTIFY_UNSET, or null for none */
    struct _hashtab *attributes; /* fast copy of the "attributes" extra */
    t_object *patcher;          /* "#P" */
    t_object *box;              /* "#B" */
    t_object *time;             /* fast copy of the "time" extra */
    t_int32 refcount;           /* 1 when made; atomic add only */
    t_object *scheduler;        /* "#S" */
    t_int64 servercount;        /* registered objects this object is attached to */
    t_object *servers;          /* the one server, or a linklist of them when 2 or more */
} t_obexrecord;

/* The obex container: an object with the short header and an inlet
   record's layout, put at the head of an object's inlet list to carry the
   obex of an object that has no inlet record. An inlet record keeps its
   obex pointer at the same offset. */
typedef struct _obex_container {
    messlist *messlist;
    int64_t magic;
    t_object *destination;
    t_object *owner;
    symbol *type;
    method fn;
    void *next;
    void *reverse;
    char flags;
    struct _hashtab *obex;
} t_obex_container;

/* ---- obex management ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT struct _hashtab *obex_new(void);
KIV_EXPORT void obex_free(struct _hashtab *obex);
#endif
KIV_EXPORT struct _hashtab *object_obex_get(void *x);
/* 0, or -1 when the class cannot hold an obex. */
KIV_EXPORT kernel_err object_obex_set(void *x, struct _hashtab *obex);
#ifdef KIV_INTERNAL
KIV_EXPORT struct _hashtab *object_obex_get_sneaky(void *x);
KIV_EXPORT kernel_err object_obex_set_sneaky(void *x, struct _hashtab *obex);
#endif
/* x's obex, made now when missing and the class can hold one; else null. */
KIV_EXPORT struct _hashtab *object_obex_enforce(void *x);
#ifdef KIV_INTERNAL
/* Called while x is freed: detaches x from its servers, frees its obex. */
KIV_EXPORT void object_obex_free_internal(void *x);
#endif
KIV_EXPORT void object_obex_free(void *x);
#ifdef KIV_INTERNAL
/* The record of x's obex, or null. */
KIV_EXPORT t_obexrecord *object_obex_record(void *x);
KIV_EXPORT t_obexrecord *obex_record(struct _hashtab *obex);

KIV_EXPORT kernel_err obex_container_init(void);
KIV_EXPORT t_obex_container *obex_container_new(t_object *owner);
extern KIV_EXPORT struct kivclass *g_obex_container_class;
#endif

/* ---- Keyed store ---- */

KIV_EXPORT kernel_err object_obex_lookup(void *x, symbol *key, t_object **val);
KIV_EXPORT kernel_err object_obex_lookupsym(void *x, symbol *key, symbol **val);
KIV_EXPORT kernel_err object_obex_lookuplong(void *x, symbol *key, t_atom_long *val);
KIV_EXPORT kernel_err object_obex_storeflags(void *x, symbol *key, t_object *val, long flags);
KIV_EXPORT kernel_err object_obex_store(void *x, symbol *key, t_object *val);
KIV_EXPORT kernel_err object_obex_storesym(void *x, symbol *key, symbol *val);
KIV_EXPORT kernel_err object_obex_storelong(void *x, symbol *key, t_atom_long val);
KIV_EXPORT kernel_err object_obex_chuck(void *x, symbol *key);

/* ---- Flags ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT t_atom_long object_obex_flags_get(void *x);
KIV_EXPORT kernel_err object_obex_flags_set(void *x, t_atom_long flags);
KIV_EXPORT t_atom_long object_obex_registered_get(void *x);
KIV_EXPORT kernel_err object_obex_registered_set(void *x, long on);
KIV_EXPORT kernel_err object_obex_has_clients_set(void *x, long on);
KIV_EXPORT kernel_err object_obex_autostimulate_set(void *x, long on);
KIV_EXPORT kernel_err object_obex_needsschedpurge_set(void *x, long on);
KIV_EXPORT kernel_err object_obex_needsqueuepurge_set(void *x, long on);
#endif

/* ---- Object attributes and methods ---- */

KIV_EXPORT kernel_err object_addattr(void *x, t_object *attr);
KIV_EXPORT kernel_err object_deleteattr(void *x, symbol *attrname);
KIV_EXPORT kernel_err object_chuckattr(void *x, symbol *attrname);
/* Types: atomtype codes, at most seven, ended by 0. */
KIV_EXPORT kernel_err object_addmethod(void *x, method m, const char *name, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err object_addmethod_object(void *x, t_object *mo);
#endif
KIV_EXPORT kernel_err object_deletemethod(void *x, symbol *methodname);
KIV_EXPORT kernel_err object_chuckmethod(void *x, symbol *methodname);
KIV_EXPORT kernel_err object_sticky(void *x, symbol *stickykind, symbol *name, t_object *value);
KIV_EXPORT kernel_err object_sticky_clear(void *x, symbol *stickykind, symbol *name);
KIV_EXPORT kernel_err object_attrhash_apply(void *x, struct _hashtab *attrhash);

/* ---- Attribute access ---- */

KIV_EXPORT void *object_attr_get(void *x, symbol *attrname);
#ifdef KIV_INTERNAL
KIV_EXPORT void *object_attr_gettarget(void *x, symbol *attrname);
#endif
KIV_EXPORT kernel_err object_attr_getnames(void *x, long *argc, symbol ***argv);
/* The accessor behind an attribute message: "getNAME" asks for NAME's
   getter (*get = 1), any other selector for the setter of the attribute of
   that name. Null when there is none. */
KIV_EXPORT method class_attr_method(struct kivclass *c, symbol *methodname, void **attr, long *get);
KIV_EXPORT method object_attr_method(void *x, symbol *methodname, void **attr, long *get);
KIV_EXPORT kernel_err object_attr_getvalueof(void *x, symbol *attrname, long *argc, t_atom **argv);
KIV_EXPORT kernel_err object_attr_setvalueof(void *x, symbol *attrname, long argc, t_atom *argv);
KIV_EXPORT kernel_err object_attr_touch(void *x, symbol *attrname);
KIV_EXPORT kernel_err object_attr_touch_parse(void *x, const char *attrnames);
KIV_EXPORT long object_attr_usercanget(void *x, symbol *attrname);
KIV_EXPORT long object_attr_usercanset(void *x, symbol *attrname);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err object_attr_dumpout(void *x, symbol *s, long argc, t_atom *argv);
#endif
KIV_EXPORT void *object_attr_getdump(void *x, symbol *s, long argc, t_atom *argv);
KIV_EXPORT kernel_err attr_typedfun_set(void *x, void *attr, long argc, t_atom *argv);
#ifdef KIV_INTERNAL
KIV_EXPORT void object_print_attrs(void *x);
KIV_EXPORT void object_print_attr(void *entry, void *x);
#endif

/* ---- Registration, attachment, subscription, notification ---- */

#ifdef KIV_INTERNAL
/* Registration namespace table and pointer map: 0, or -1 (with a console
   error) when they cannot be made. Made on first use when not called. */
KIV_EXPORT kernel_err reg_object_namespace_init(void);
/* The registration classes and their symbols. */
KIV_EXPORT kernel_err reg_object_init(void);
extern KIV_EXPORT symbol *ps_subscribe_attach;
extern KIV_EXPORT symbol *ps_subscribe_detach;
#endif

/* A null namespace means "nobox". */
KIV_EXPORT void *object_register(symbol *name_space, symbol *s, void *x);
#ifdef KIV_INTERNAL
KIV_EXPORT symbol *object_register_unique(symbol *name_space, symbol *s, void *x);
#endif
/* 0 when x is no longer registered (or never was), -1 while registrations
   still hold it. Called from the free path after the last reference went,
   it ends the registration whatever its count. */
KIV_EXPORT kernel_err object_unregister(void *x);
KIV_EXPORT void *object_findregistered(symbol *name_space, symbol *s);
KIV_EXPORT kernel_err object_findregisteredbyptr(symbol **name_space, symbol **s, void *x);
KIV_EXPORT kernel_err object_register_getnames(symbol *name_space, long *namecount, symbol ***names);
KIV_EXPORT struct _hashtab *reg_object_namespace_lookup(symbol *name_space);

KIV_EXPORT void *object_attach(symbol *name_space, symbol *s, void *x);
KIV_EXPORT kernel_err object_detach(symbol *name_space, symbol *s, void *x);
KIV_EXPORT kernel_err object_attach_byptr(void *x, void *registeredobject);
KIV_EXPORT kernel_err object_attach_byptr_register(void *x, void *object_to_attach, symbol *reg_name_space);
KIV_EXPORT kernel_err object_detach_byptr(void *x, void *registeredobject);
KIV_EXPORT void *object_subscribe(symbol *name_space, symbol *s, symbol *classname, void *x);
KIV_EXPORT kernel_err object_unsubscribe(symbol *name_space, symbol *s, symbol *classname, void *x);

/* Calls notify(client, sender's name, msg, sender, data) on each observer,
   on the caller's thread. 0; -1 for an invalid sender. */
KIV_EXPORT kernel_err object_notify(void *x, symbol *s, void *data);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err object_notify_specific(void *x, symbol *s, void *data, void *client);
#endif

KIV_END_C

#ifdef __cplusplus
static_assert(offsetof(t_obex_container, obex) == 72, "obex pointer where an inlet record keeps it");
#endif

#endif
