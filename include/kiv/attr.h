/* Attribute objects: named, typed properties of a class or of one object,
   stored at an offset in the owner, in an array in the owner, inside the
   attribute, or per thread; typed accessors over attribute values; and the
   clip/scale and function filters an attribute can carry. */
#ifndef KIV_ATTR_H
#define KIV_ATTR_H

#include "kiv/obj.h"
#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;

/* Bits of an attribute's flags. */
typedef enum attr_flags {
    attr_flag_get_opaque = 0x1,
    attr_flag_set_opaque = 0x2,
    attr_flag_get_opaque_user = 0x100,
    attr_flag_set_opaque_user = 0x200,
    attr_flag_get_defer = 0x10000,
    attr_flag_get_usurp = 0x20000,
    attr_flag_get_defer_low = 0x40000,
    attr_flag_get_usurp_low = 0x80000,
    attr_flag_set_defer = 0x1000000,
    attr_flag_set_usurp = 0x2000000,
    attr_flag_set_defer_low = 0x4000000,
    attr_flag_set_usurp_low = 0x8000000,
    attr_flag_skip_dictionary = 0x10000000
} attr_flags;

/* Accessors: getters follow the count-and-pointer convention of atom
   vectors (a caller's array when *ac and *av are both set, else a block the
   caller frees with sysmem_freeptr). Results are kernel_err codes. */
typedef t_atom_long (*attr_getter)(void *owner, void *attr, long *ac, t_atom **av);
typedef t_atom_long (*attr_setter)(void *owner, void *attr, long ac, t_atom *av);
/* A filter function: changes the atoms in place. */
typedef t_atom_long (*attr_filter_fn)(void *owner, void *attr, long ac, t_atom *av);

/* The record every attribute class starts with. External objects read it:
   keep the field order. */
typedef struct _attr {
    t_object ob;
    symbol *name;
    symbol *type;
    t_int64 flags;
    method get;          /* attr_getter */
    method set;          /* attr_setter */
    t_object *filterget; /* answers "filter"; applied after each get */
    t_object *filterset; /* answers "filter"; applied before each set */
    void *reserved;
} t_attr;

/* Value at a byte offset of the owner. */
typedef struct _attr_offset {
    t_attr attr;
    t_int64 offset;
} t_attr_offset;

/* Array at a byte offset of the owner, with an optional count beside it. */
typedef struct _attr_offset_array {
    t_attr attr;
    t_int64 offset;      /* first element */
    t_int64 size;        /* maximum element count */
    t_int64 offsetcount; /* 64-bit current count in the owner; 0 when the owner keeps none */
} t_attr_offset_array;

/* Value kept inside the attribute itself. */
typedef struct _attribute {
    t_attr attr;
    void *data;   /* size elements of the type, contiguous */
    t_int64 size; /* element count */
    t_systhread_mutex mutex;
} t_attribute;

/* One value per thread. */
typedef struct _attribute_threadspecific {
    t_attr attr;
    t_systhread_key key;
} t_attribute_threadspecific;

/* Clip-and-scale filter. Every field is an attribute of the filter class. */
typedef struct _attr_filter_clip {
    t_object ob;
    symbol *type; /* "type" */
    double scale; /* "scale" */
    double min;   /* "min" */
    double max;   /* "max" */
    char usescale;
    char usemin;
    char usemax;
} t_attr_filter_clip;

/* Filter that calls a plain function. */
typedef struct _attr_filter_proc {
    t_object ob;
    method proc; /* attr_filter_fn */
} t_attr_filter_proc;

/* ---- Start-up ---- */

#ifdef KIV_INTERNAL
/* Registers the attribute and filter classes in "nobox". 0, or -1 when a
   class cannot be made; later calls change nothing. */
KIV_EXPORT kernel_err attr_init(void);
/* Adds the methods every attribute class answers. */
KIV_EXPORT void attr_setup_class(struct kivclass *c);
#endif

/* ---- Creation ---- */

/* A null get or set selects the class's default accessor. Null when the
   attribute cannot be made. */
KIV_EXPORT t_object *attribute_new(const char *name, symbol *type, long flags, method mget, method mset);
#ifdef KIV_INTERNAL
KIV_EXPORT t_object *attribute_threadspecific_new(const char *name, symbol *type, long flags, method mget,
                                                   method mset);
#endif
KIV_EXPORT t_object *attr_offset_new(const char *name, symbol *type, long flags, method mget, method mset,
                                     long offset);
/* offsetcount 0: the owner keeps no count (the array is always size long). */
KIV_EXPORT t_object *attr_offset_array_new(const char *name, symbol *type, long size, long flags, method mget,
                                           method mset, long offsetcount, long offset);
#ifdef KIV_INTERNAL
/* Element size of a storage type; 0 (with a console post) for an unknown type. */
KIV_EXPORT long attribute_sizeof(symbol *type);
#endif

/* ---- Default accessors ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT t_atom_long attr_offset_get(void *owner, void *attr, long *ac, t_atom **av);
KIV_EXPORT t_atom_long attr_offset_set(void *owner, void *attr, long ac, t_atom *av);
KIV_EXPORT t_atom_long attr_offset_array_get(void *owner, void *attr, long *ac, t_atom **av);
KIV_EXPORT t_atom_long attr_offset_array_set(void *owner, void *attr, long ac, t_atom *av);
KIV_EXPORT t_atom_long attribute_method_get(void *owner, void *attr, long *ac, t_atom **av);
KIV_EXPORT t_atom_long attribute_method_set(void *owner, void *attr, long ac, t_atom *av);
#endif

/* ---- Typed access by attribute name ---- */

/* Setters: -1 for a null object or name, else object_attr_setvalueof's result. */
KIV_EXPORT kernel_err object_attr_setlong(void *x, symbol *s, t_atom_long c);
KIV_EXPORT kernel_err object_attr_setfloat(void *x, symbol *s, double c);
KIV_EXPORT kernel_err object_attr_setchar(void *x, symbol *s, char c);
KIV_EXPORT kernel_err object_attr_setsym(void *x, symbol *s, symbol *c);
KIV_EXPORT kernel_err object_attr_setobj(void *x, symbol *s, void *o);
/* Getters: 0, 0.0, null when there is no value. */
KIV_EXPORT t_atom_long object_attr_getlong(void *x, symbol *s);
KIV_EXPORT double object_attr_getfloat(void *x, symbol *s);
KIV_EXPORT char object_attr_getchar(void *x, symbol *s);
KIV_EXPORT symbol *object_attr_getsym(void *x, symbol *s);
KIV_EXPORT void *object_attr_getobj(void *x, symbol *s);

/* Array setters: -1 for a null object, name or array. */
KIV_EXPORT kernel_err object_attr_setlong_array(void *x, symbol *s, long count, const t_atom_long *vals);
KIV_EXPORT kernel_err object_attr_setchar_array(void *x, symbol *s, long count, const unsigned char *vals);
KIV_EXPORT kernel_err object_attr_setfloat_array(void *x, symbol *s, long count, const float *vals);
KIV_EXPORT kernel_err object_attr_setdouble_array(void *x, symbol *s, long count, const double *vals);
KIV_EXPORT kernel_err object_attr_setsym_array(void *x, symbol *s, long count, symbol *const *vals);
/* Array getters write min(max, count) values and return the attribute's
   full count. */
KIV_EXPORT long object_attr_getlong_array(void *x, symbol *s, long max, t_atom_long *vals);
KIV_EXPORT long object_attr_getchar_array(void *x, symbol *s, long max, unsigned char *vals);
KIV_EXPORT long object_attr_getfloat_array(void *x, symbol *s, long max, float *vals);
KIV_EXPORT long object_attr_getdouble_array(void *x, symbol *s, long max, double *vals);
KIV_EXPORT long object_attr_getsym_array(void *x, symbol *s, long max, symbol **vals);

/* Values from other sources. */
KIV_EXPORT kernel_err object_attr_setattrval(void *x, symbol *s, symbol *srcattr, void *src);
KIV_EXPORT kernel_err object_attr_setobjval(void *x, symbol *s, void *src);
KIV_EXPORT kernel_err object_attr_setbinbuf(void *x, symbol *s, void *binbuf);
KIV_EXPORT kernel_err object_attr_setparse(void *x, symbol *s, const char *text);
KIV_EXPORT kernel_err object_attr_setformat(void *x, symbol *s, const char *fmt, ...);

/* ---- Filters ---- */

/* A clip filter with the defaults: type "float64", scale 1 (unused),
   clipping to 0..1. */
KIV_EXPORT t_object *attr_filter_clip_new(void);
KIV_EXPORT t_object *attr_filter_proc_new(method proc);

/* 0, or -1 when the attribute is null or the filter cannot be made. */
KIV_EXPORT kernel_err attr_addfilterset_clip(void *attr, long usemin, long usemax, double min, double max);
KIV_EXPORT kernel_err attr_addfilterget_clip(void *attr, long usemin, long usemax, double min, double max);
KIV_EXPORT kernel_err attr_addfilterset_clip_scale(void *attr, long usemin, long usemax, double scale, double min,
                                                   double max);
KIV_EXPORT kernel_err attr_addfilterget_clip_scale(void *attr, long usemin, long usemax, double scale, double min,
                                                   double max);
KIV_EXPORT kernel_err attr_addfilter_clip(void *attr, long usemin, long usemax, double min, double max);
KIV_EXPORT kernel_err attr_addfilter_clip_scale(void *attr, long usemin, long usemax, double scale, double min,
                                                double max);
KIV_EXPORT kernel_err attr_addfilterset_proc(void *attr, method proc);
KIV_EXPORT kernel_err attr_addfilterget_proc(void *attr, method proc);

KIV_END_C

#ifdef __cplusplus
static_assert(offsetof(t_attr, name) == sizeof(t_object), "attribute fields follow the object header");
static_assert(sizeof(t_attr) == sizeof(t_object) + 8 * sizeof(void *), "attribute record layout");
#endif

#endif
