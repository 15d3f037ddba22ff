/* The object system: class records and their method lists, class
   namespaces, object creation, reference counts, message dispatch, calls by
   name and typed function calls. */
#ifndef KIV_OBJ_H
#define KIV_OBJ_H

#include "kiv/symbol.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _hashtab;

/* Bits of a class record's flags. Other bits are kept and copied. */
typedef enum class_flags {
    class_flag_box = 0x1,
    class_flag_dictionary_args = 0x4,
    class_flag_no_method_list = 0x8,
    class_flag_ui = 0x10,
    class_flag_alias = 0x20,
    class_flag_stdargs_all = 0x80,
    class_flag_no_zero = 0x100,
    class_flag_no_attributes = 0x10000,
    class_flag_parameter = 0x40000,
    class_flag_retypeable = 0x80000
} class_flags;

/* Tag in the type bytes of a kernel class's method-list header: "xebo". */
#define CLASS_OBEX_TAG ((uint64_t)0x6F626578)
/* Tag of objects of the matrix extension: "!XVR". */
#define CLASS_RVX_TAG ((uint64_t)0x52565821)

/* The class record. External objects read it: keep the field order. */
typedef struct kivclass {
    symbol *c_sym;               /* class name */
    method c_freefun;            /* free method, may be null */
    t_int64 c_size;              /* instance size, header included */
    char c_tiny;                 /* 1: short header (method list and magic only) */
    char c_noinlet;              /* 1: no built-in first inlet */
    symbol *c_filename;          /* file that defined the class */
    messlist *c_newmess;         /* constructor entry: name, new method, up to 6 types */
    method c_menufun;
    t_int64 c_flags;             /* class_flags */
    t_int64 c_messcount;         /* entries in c_messlist, header and terminator included */
    messlist *c_messlist;        /* header, entries, null-selector terminator */
    struct _hashtab *c_attributes; /* attribute name -> attribute object */
    struct _hashtab *c_extra;      /* named extras, made on first store */
    t_int64 c_obexoffset;        /* >0 byte offset of the obex pointer; 0 on the inlet list; <0 none */
    struct _hashtab *c_methods;  /* selector -> method object, set at registration */
    method c_attr_get;           /* hooks: 0 not looked up yet, (method)-1 none */
    method c_attr_gettarget;
    method c_attr_getnames;
    struct kivclass *c_superclass;
} t_class;

/* A method in object form: the object header, then one method-list entry.
   Method tables hold these; the embedded entry is interchangeable with a
   list entry. */
typedef struct method_object {
    t_object ob;
    messlist messlist;
} t_method_object;

/* Objects with the short header. */
typedef struct tinyobject {
    messlist *t_messlist;
    int64_t t_magic;
} t_tinyobject;

/* Class namespaces. A null namespace means "nobox". */
#define CLASS_BOX gensym("box")
#define CLASS_NOBOX gensym("nobox")

/* ---- Class records ---- */

/* Types: atomtype codes, at most six, ended by 0. */
KIV_EXPORT t_class *class_new(const char *name, method mnew, method mfree, long size, method mmenu,
                              short type, ...);
/* -2 for a null class; -1 when the method list cannot grow (instances of
   the class already exist and its list has no room left). */
KIV_EXPORT kernel_err class_addmethod(t_class *c, method m, const char *name, ...);
KIV_EXPORT kernel_err class_addattr(t_class *c, t_object *attr);
/* 0; -2 null class; -1 no namespace table yet; -3 a class of that name is
   already in the namespace (the first is kept). */
KIV_EXPORT kernel_err class_register(symbol *name_space, t_class *c);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err class_doregister(symbol *name_space, t_class *c);
#endif
KIV_EXPORT kernel_err class_alias(t_class *c, symbol *aliasname);
KIV_EXPORT kernel_err class_copy(symbol *src_name_space, symbol *src_classname, symbol *dst_name_space,
                                 symbol *dst_classname);
KIV_EXPORT kernel_err class_subclass(t_class *superclass, t_class *subclass);
KIV_EXPORT kernel_err class_free(t_class *c);

/* Named extras. */
KIV_EXPORT kernel_err class_extra_store(t_class *c, symbol *key, t_object *value);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err class_extra_storeflags(t_class *c, symbol *key, t_object *value, long flags);
#endif
KIV_EXPORT void *class_extra_lookup(t_class *c, symbol *key);
KIV_EXPORT kernel_err class_sticky(t_class *c, symbol *stickyname, symbol *s, t_object *o);
KIV_EXPORT kernel_err class_sticky_clear(t_class *c, symbol *stickyname, symbol *s);
KIV_EXPORT kernel_err class_addtypedwrapper(t_class *c, method m, const char *name, ...);
KIV_EXPORT messlist *class_typedwrapper_get(t_class *c, symbol *s);
KIV_EXPORT kernel_err class_addadornment(t_class *c, t_object *o);
KIV_EXPORT void *class_adornment_get(t_class *c, symbol *classname);
#ifdef KIV_INTERNAL
KIV_EXPORT void class_setpath(t_class *c, short vol);
KIV_EXPORT short class_getpath(t_class *c);
KIV_EXPORT long class_isexternal(t_class *c);
KIV_EXPORT long classname_isexternal(symbol *name);
KIV_EXPORT short classname_getpath(symbol *name);
#endif

/* Queries. */
KIV_EXPORT symbol *class_nameget(t_class *c);
#ifdef KIV_INTERNAL
KIV_EXPORT long class_is_box(t_class *c);
#endif
KIV_EXPORT long class_is_ui(t_class *c);
#ifdef KIV_INTERNAL
KIV_EXPORT void class_set_ui(t_class *c);
#endif
KIV_EXPORT long class_obexoffset_get(t_class *c);
KIV_EXPORT void class_obexoffset_set(t_class *c, long offset);
#ifdef KIV_INTERNAL
KIV_EXPORT method class_menufun_get(t_class *c);
#endif
KIV_EXPORT void *class_attr_get(t_class *c, symbol *attrname);
KIV_EXPORT void *class_getmethod_object(t_class *c, symbol *s);
#ifdef KIV_INTERNAL
KIV_EXPORT symbol *class_namespace(t_class *c);
KIV_EXPORT symbol *object_namespace(t_object *x);
/* The names in a namespace as a block the caller frees with sysmem_freeptr. */
KIV_EXPORT kernel_err class_namespace_getclassnames(symbol *name_space, long *kc, symbol ***kv);

/* Method access. */
KIV_EXPORT messlist *class_fastmess(t_class *c, symbol *s);
#endif
KIV_EXPORT messlist *class_mess(t_class *c, symbol *s);
KIV_EXPORT method class_method(t_class *c, symbol *s);
KIV_EXPORT long class_clonable(t_class *c);
KIV_EXPORT kernel_err class_dumpout_wrap(t_class *c);
#ifdef KIV_INTERNAL
KIV_EXPORT void class_print_attrs(t_class *c);
#endif

/* Finding classes. */
KIV_EXPORT t_class *class_findbyname(symbol *name_space, symbol *classname);
#ifdef KIV_INTERNAL
KIV_EXPORT t_class *class_findbyname_casefree(symbol *name_space, symbol *classname);
KIV_EXPORT t_class *class_getifloaded(symbol *name_space, symbol *classname);
KIV_EXPORT t_class *class_getifloaded_casefree(symbol *name_space, symbol *classname);
KIV_EXPORT long class_load(symbol *classname);
/* The class table of a namespace, made on first use. */
KIV_EXPORT struct _hashtab *class_namespace_fromsym(symbol *name_space);

/* Construction through a class. */
KIV_EXPORT void *object_new_menufun(symbol *name_space, symbol *classname, void *w, long x, long y, long z);
#endif
KIV_EXPORT void *class_super_construct(t_class *c, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT void *class_super_construct_imp(t_class *c, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6,
                                           void *p7, void *p8);
KIV_EXPORT t_class *class_inheritance_stack_get(void);
KIV_EXPORT void class_inheritance_stack_set(t_class *c);
#endif

/* ---- Objects ---- */

KIV_EXPORT void *object_alloc(t_class *c);
KIV_EXPORT void *object_new(symbol *name_space, symbol *classname, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT void *object_new_imp(void *p1, void *p2, void *p3, void *p4, void *p5, void *p6, void *p7, void *p8,
                                void *p9, void *p10);
#endif
KIV_EXPORT void *object_new_typed(symbol *name_space, symbol *classname, long ac, t_atom *av);
#ifdef KIV_INTERNAL
KIV_EXPORT void *object_new_typed_flags(symbol *name_space, symbol *classname, long ac, t_atom *av, long flags);
#endif
KIV_EXPORT t_object *object_dictionaryarg(long ac, t_atom *av);
KIV_EXPORT kernel_err object_free(void *x);
KIV_EXPORT kernel_err object_release(t_object *x);
KIV_EXPORT kernel_err object_retain(t_object *x);
#ifdef KIV_INTERNAL
KIV_EXPORT long object_release_canfree(t_object *x);
KIV_EXPORT long object_canfree(t_object *x);
#endif
KIV_EXPORT t_class *object_class(void *x);
#ifdef KIV_INTERNAL
KIV_EXPORT t_class *object_class_internal(void *x);
#endif
KIV_EXPORT symbol *object_classname(void *x);
KIV_EXPORT long object_classname_compare(void *x, symbol *name);
KIV_EXPORT void *object_clone(t_object *x);
KIV_EXPORT long object_clonable(t_object *x);
KIV_EXPORT void *object_clone_generic(t_object *x);
KIV_EXPORT void object_zero(t_object *x);

#ifdef KIV_INTERNAL
/* Set by the object box just before it creates its object. */
extern KIV_EXPORT long g_jnewobj_fresh_poundb;
#endif

/* The general free path: reference drop, "willfree", unregistration, free
   methods up the superclass chain, obex, outlets and inlets, memory. */
KIV_EXPORT void freeobject(void *x);
#ifdef KIV_INTERNAL
KIV_EXPORT void obj_free(void *x);
#endif

/* ---- Message dispatch ---- */

KIV_EXPORT method getfn(t_object *x, symbol *s);
KIV_EXPORT method egetfn(t_object *x, symbol *s);
KIV_EXPORT method zgetfn(t_object *x, symbol *s);
#ifdef KIV_INTERNAL
KIV_EXPORT void *nullfn(void);
KIV_EXPORT messlist *getml(t_object *x, symbol *s);
#endif
KIV_EXPORT void *typedmess(t_object *x, symbol *s, long ac, t_atom *av);
#ifdef KIV_INTERNAL
KIV_EXPORT messlist *typedmess_lookup(t_object *x, symbol *s, long exact);
KIV_EXPORT void *typedmess_fun(t_object *x, messlist *m, symbol *s, long ac, t_atom *av);
/* Checks atoms against an entry's types and converts them into at most 8
   output atoms: 0 ready, -1 bad arguments, -2 extra arguments (*outac is
   the number used), -3 missing arguments. */
KIV_EXPORT long typedmess_checkandconverttypes(messlist *m, long ac, t_atom *av, long *outac, t_atom *outav);
KIV_EXPORT void *aeval(long n, t_atom *atoms, long argc, t_atom *argv, t_object *receiver);
KIV_EXPORT symbol *getdollsym(symbol *s, long argc, t_atom *argv);
KIV_EXPORT long ispound(t_atom *a);

/* The object most recently returned by a constructor called by message. */
extern KIV_EXPORT void *g_kiv_newest;
/* Constructor marker: as a receiver it means "call without a receiver". The
   new-object table fills it; until then it is a plain marker object. */
extern KIV_EXPORT t_object *g_kiv_qnewobj;
/* Static entries answered for attribute messages, filled by obex_init. */
extern KIV_EXPORT messlist g_mess_attr_getdump;
extern KIV_EXPORT messlist g_mess_attr_set;
extern KIV_EXPORT messlist mess_nonmethod;
extern KIV_EXPORT messlist mess_freemethod;
#endif

/* ---- Calls by name ---- */

KIV_EXPORT void *object_method(void *x, symbol *s, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT void *object_method_imp(void *x, void *sym, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6,
                                   void *p7, void *p8);
#endif
KIV_EXPORT kernel_err object_method_typed(void *x, symbol *s, long ac, t_atom *av, t_atom *rv);
KIV_EXPORT kernel_err object_method_typedfun(void *x, messlist *m, symbol *s, long ac, t_atom *av, t_atom *rv);
KIV_EXPORT method object_getmethod(void *x, symbol *s);
#ifdef KIV_INTERNAL
KIV_EXPORT method object_method_direct_getmethod(t_object *x, symbol *s);
KIV_EXPORT void *object_method_direct_getobject(t_object *x, symbol *s);
#endif
KIV_EXPORT void *object_getmethod_object(t_object *x, symbol *s);
KIV_EXPORT void *object_this_method(t_object *x, symbol *s, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT void *object_this_method_imp(void *x, void *sym, void *p1, void *p2, void *p3, void *p4, void *p5,
                                        void *p6, void *p7, void *p8);
#endif
KIV_EXPORT void *object_super_method(t_object *x, symbol *s, ...);
#ifdef KIV_INTERNAL
KIV_EXPORT void *object_super_method_imp(void *x, void *sym, void *p1, void *p2, void *p3, void *p4, void *p5,
                                         void *p6, void *p7, void *p8);
#endif
/* The variadic calls read eight pointer arguments whatever the caller passed:
   callers compiled against this header always pass eight more null pointers,
   so nothing is read beyond what was passed. The exported functions stay for
   callers that cannot use the macros. */
#define KIV_METHOD_PAD8 (void *)0, (void *)0, (void *)0, (void *)0, (void *)0, (void *)0, (void *)0, (void *)0
#define object_method(...) (object_method)(__VA_ARGS__, KIV_METHOD_PAD8)
#define object_this_method(...) (object_this_method)(__VA_ARGS__, KIV_METHOD_PAD8)
#define object_super_method(...) (object_super_method)(__VA_ARGS__, KIV_METHOD_PAD8)
#ifdef KIV_INTERNAL
KIV_EXPORT void object_class_stack_set(t_object *x, t_class *c);
KIV_EXPORT t_class *object_class_stack_get(t_object *x);
#endif
KIV_EXPORT kernel_err object_getvalueof(void *x, long *ac, t_atom **av);
KIV_EXPORT kernel_err object_getvalueof_ext(void *x, long *ac, t_atom **av, void *extra);
KIV_EXPORT kernel_err object_setvalueof(void *x, long ac, t_atom *av);
KIV_EXPORT kernel_err object_setvalueof_ext(void *x, long ac, t_atom *av, void *extra);
#ifdef KIV_INTERNAL
KIV_EXPORT kernel_err object_getvalueof_default(void *x, long *ac, t_atom **av);
KIV_EXPORT kernel_err object_sendbox(t_object *x, symbol *s, long ac, t_atom *av);
#endif
KIV_EXPORT void *object_obex_dumpout(void *x, symbol *s, long ac, t_atom *av);
#ifdef KIV_INTERNAL
KIV_EXPORT void *method_true(void *x);
KIV_EXPORT void *method_false(void *x);
#endif

/* ---- Typed function calls ---- */

#ifdef KIV_INTERNAL
/* Calls fn with the argument words of av (type 2: a double, else an
   integer word); ob_funcall passes x first. Null, with a console error,
   for an unsupported pattern. */
KIV_EXPORT void *funcall(method fn, symbol *s, long ac, t_atom *av);
KIV_EXPORT void *ob_funcall(method fn, void *x, symbol *s, long ac, t_atom *av);
#endif

/* ---- Method objects and the object system's start-up ---- */

KIV_EXPORT t_method_object *method_object_new(method m, const char *name, ...);
KIV_EXPORT t_method_object *method_object_new_messlist(messlist *m);
/* The class's free method (object_free frees the object): nothing is owned. */
KIV_EXPORT void method_object_free(t_method_object *mo);
KIV_EXPORT symbol *method_object_getname(t_method_object *mo);
KIV_EXPORT void method_object_setname(t_method_object *mo, symbol *s);
KIV_EXPORT method method_object_getmethod(t_method_object *mo);
KIV_EXPORT void method_object_setmethod(t_method_object *mo, method m);
KIV_EXPORT messlist *method_object_getmesslist(t_method_object *mo);
KIV_EXPORT void method_object_setmesslist(t_method_object *mo, messlist *m);

#ifdef KIV_INTERNAL
/* 0, or -1 when a namespace table cannot be made; later calls change
   nothing. */
KIV_EXPORT kernel_err obex_init(void);
/* 1 once obex_init has run. */
KIV_EXPORT long obex_isinit(void);
#endif

KIV_END_C

#ifdef __cplusplus
static_assert(sizeof(t_method_object) == sizeof(t_object) + sizeof(messlist), "method object layout");
static_assert(offsetof(t_class, c_sym) == 0, "class name first");
#endif

#endif
