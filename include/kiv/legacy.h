/* The older class interface (classes described by setup, addmess and
   c_install), the older object entry points, the new-object table "#N",
   symbol lists, and the typed method-call adapters. */
#ifndef KIV_LEGACY_H
#define KIV_LEGACY_H

#include <stdarg.h>

#include "kiv/obj.h"

KIV_BEGIN_C

struct kivclass;

/* ---- Installing a class ---- */

/* A class being installed. Records stack up; the newest is current. */
typedef struct _install t_install;

#ifdef KIV_INTERNAL
/* Opens an install: the loader's constructor entry (may be null), the class
   name, the path ID of the file being loaded (0: none) and its file name. */
KIV_EXPORT void c_setup(messlist *newmess, symbol *name, short path, symbol *filename);
KIV_EXPORT void c_new(symbol *name, method freefun, long size, short noheader, short noinlet);
#endif
/* Types: constructor argument types, at most six, ended by 0. */
KIV_EXPORT void setup(messlist **location, method makefun, method freefun, long size, method menufun, short type,
                      ...);
KIV_EXPORT void class_setname(const char *name, const char *filename);
#ifdef KIV_INTERNAL
/* Types: at most eight, ended by 0. */
KIV_EXPORT void c_addmess(method f, symbol *s, short type, ...);
#endif
KIV_EXPORT void addmess(method f, const char *s, short type, ...);
KIV_EXPORT void addbang(method f);
KIV_EXPORT void addint(method f);
KIV_EXPORT void addfloat(method f);
KIV_EXPORT void addinx(method f, short n);
KIV_EXPORT void addftx(method f, short n);
#ifdef KIV_INTERNAL
KIV_EXPORT void addanything(method f);
KIV_EXPORT void addlist(method f);
#endif
KIV_EXPORT void alias(const char *name);
#ifdef KIV_INTERNAL
/* Finishes the current install and stores the method list (a pointer to its
   header entry) at the location, or the one given to setup. Null when the
   install was refused or failed (its record is dropped all the same). */
KIV_EXPORT method c_install(messlist **location);
KIV_EXPORT void class_setnoinlet(struct kivclass *c);
#endif
/* header: entry 0 of a method list. */
KIV_EXPORT void class_noinlet(messlist *header);
#ifdef KIV_INTERNAL
KIV_EXPORT short install_loadingpath(void);
KIV_EXPORT kernel_err box_class_register(struct kivclass *c);
KIV_EXPORT t_install *install_new(void);
KIV_EXPORT void alias_install(t_install *record);
KIV_EXPORT void check_alias(const char *filename, const char *classname);

/* The install stack (newest first). */
extern KIV_EXPORT t_install *s_util_kiv_install;
#endif

/* ---- Objects of legacy classes ---- */

#ifdef KIV_INTERNAL
/* setupfn is called with 0 when the location is still empty. */
KIV_EXPORT void *obj_new(messlist **location, method setupfn);
KIV_EXPORT void *box_obj_new(messlist **location, method setupfn);
KIV_EXPORT void *c_newobject(messlist *header);
#endif
KIV_EXPORT void *newobject(messlist *header);
KIV_EXPORT void *newinstance(symbol *s, short argc, t_atom *argv);

/* ---- Older entry points ---- */

KIV_EXPORT t_int64 evnum_get(void);
KIV_EXPORT void evnum_incr(void);
KIV_EXPORT long gettime(void);
KIV_EXPORT long getschedtime(void);
KIV_EXPORT void clock_xset(void *clock, long time);
KIV_EXPORT void clock_xdelay(void *clock, long delay);
KIV_EXPORT void clock_xunset(void *clock);
KIV_EXPORT long getexttime(void);
KIV_EXPORT long clock_getextfmt(void);
KIV_EXPORT short lockout_set(short n);
KIV_EXPORT short kivversion(void);
#ifdef KIV_INTERNAL
KIV_EXPORT long tempfile(void);
#endif
KIV_EXPORT short defvolume(void);
KIV_EXPORT short *wind_noworrymove(short flag);
#ifdef KIV_INTERNAL
KIV_EXPORT void exterror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
KIV_EXPORT void c_notyet(void);
KIV_EXPORT void SIOUXclrscr(void);
#endif
KIV_EXPORT void helpstring(const char *text);

#ifdef KIV_INTERNAL
/* Event serial numbers: the main thread's from 0, other threads' from
   100,000. */
extern KIV_EXPORT t_int64 s_support_event_serialno;
extern KIV_EXPORT t_int64 s_support_event_hipri_serialno;
#endif

/* ---- The new-object table "#N" ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT messlist **qnew_getclass(void);
KIV_EXPORT void c_qnew(void);
/* Makes the table once (g_kiv_qnewobj, bound to "#N"); 0, or -1 when its
   class cannot be installed. Part of the kiv object's start-up step. */
KIV_EXPORT kernel_err qnew_init(void);
KIV_EXPORT void *vtable_new(symbol *s, long argc, t_atom *argv);
#endif

/* ---- Symbol lists: most recent first ---- */

typedef struct _symlist {
    symbol *s;
    struct _symlist *next;
} t_symlist;

#ifdef KIV_INTERNAL
KIV_EXPORT void symlist_insert(t_symlist **head, symbol *s, long maxlen);
KIV_EXPORT symbol *symlist_get(t_symlist *first, long n);
#endif

/* ---- Typed method calls ---- */

/* binbuf: a message buffer object. */
KIV_EXPORT kernel_err object_method_long(void *x, symbol *s, t_atom_long v, t_atom *rv);
KIV_EXPORT kernel_err object_method_char(void *x, symbol *s, unsigned char v, t_atom *rv);
KIV_EXPORT kernel_err object_method_float(void *x, symbol *s, float v, t_atom *rv);
KIV_EXPORT kernel_err object_method_double(void *x, symbol *s, double v, t_atom *rv);
KIV_EXPORT kernel_err object_method_sym(void *x, symbol *s, symbol *v, t_atom *rv);
KIV_EXPORT kernel_err object_method_obj(void *x, symbol *s, void *v, t_atom *rv);
KIV_EXPORT kernel_err object_method_long_array(void *x, symbol *s, long ac, const t_atom_long *v, t_atom *rv);
KIV_EXPORT kernel_err object_method_char_array(void *x, symbol *s, long ac, const unsigned char *v, t_atom *rv);
KIV_EXPORT kernel_err object_method_float_array(void *x, symbol *s, long ac, const float *v, t_atom *rv);
KIV_EXPORT kernel_err object_method_double_array(void *x, symbol *s, long ac, const double *v, t_atom *rv);
KIV_EXPORT kernel_err object_method_sym_array(void *x, symbol *s, long ac, symbol *const *v, t_atom *rv);
KIV_EXPORT kernel_err object_method_obj_array(void *x, symbol *s, long ac, void *const *v, t_atom *rv);
KIV_EXPORT kernel_err object_method_format(void *x, symbol *s, t_atom *rv, const char *fmt, ...);
KIV_EXPORT kernel_err object_method_parse(void *x, symbol *s, const char *text, t_atom *rv);
KIV_EXPORT kernel_err object_method_objval(void *x, symbol *s, void *src, t_atom *rv);
KIV_EXPORT kernel_err object_method_attrval(void *x, symbol *s, symbol *attrname, void *src, t_atom *rv);
KIV_EXPORT kernel_err object_method_binbuf(void *x, symbol *s, void *binbuf, t_atom *rv);

/* -2 when fn is null (nothing is called). */
KIV_EXPORT t_atom_long call_method_typed(method fn, void *x, symbol *s, long ac, t_atom *av, t_atom *rv);
KIV_EXPORT t_atom_long call_method_long(method fn, void *x, symbol *s, t_atom_long v, t_atom *rv);
KIV_EXPORT t_atom_long call_method_char(method fn, void *x, symbol *s, unsigned char v, t_atom *rv);
KIV_EXPORT t_atom_long call_method_float(method fn, void *x, symbol *s, float v, t_atom *rv);
KIV_EXPORT t_atom_long call_method_double(method fn, void *x, symbol *s, double v, t_atom *rv);
KIV_EXPORT t_atom_long call_method_sym(method fn, void *x, symbol *s, symbol *v, t_atom *rv);
KIV_EXPORT t_atom_long call_method_obj(method fn, void *x, symbol *s, void *v, t_atom *rv);
KIV_EXPORT t_atom_long call_method_long_array(method fn, void *x, symbol *s, long ac, const t_atom_long *v,
                                              t_atom *rv);
KIV_EXPORT t_atom_long call_method_char_array(method fn, void *x, symbol *s, long ac, const unsigned char *v,
                                              t_atom *rv);
KIV_EXPORT t_atom_long call_method_float_array(method fn, void *x, symbol *s, long ac, const float *v,
                                               t_atom *rv);
KIV_EXPORT t_atom_long call_method_double_array(method fn, void *x, symbol *s, long ac, const double *v,
                                                t_atom *rv);
KIV_EXPORT t_atom_long call_method_sym_array(method fn, void *x, symbol *s, long ac, symbol *const *v,
                                             t_atom *rv);
KIV_EXPORT t_atom_long call_method_obj_array(method fn, void *x, symbol *s, long ac, void *const *v, t_atom *rv);
KIV_EXPORT t_atom_long call_method_format(method fn, void *x, symbol *s, t_atom *rv, const char *fmt, ...);
KIV_EXPORT t_atom_long call_method_parse(method fn, void *x, symbol *s, const char *text, t_atom *rv);
KIV_EXPORT t_atom_long call_method_objval(method fn, void *x, symbol *s, void *src, t_atom *rv);
KIV_EXPORT t_atom_long call_method_attrval(method fn, void *x, symbol *s, symbol *attrname, void *src,
                                           t_atom *rv);
KIV_EXPORT t_atom_long call_method_binbuf(method fn, void *x, symbol *s, void *binbuf, t_atom *rv);

KIV_EXPORT void *object_new_format(symbol *name_space, symbol *classname, const char *fmt, ...);
KIV_EXPORT void *object_new_parse(symbol *name_space, symbol *classname, const char *text);
KIV_EXPORT void *object_new_objval(symbol *name_space, symbol *classname, void *src);
KIV_EXPORT void *object_new_attrval(symbol *name_space, symbol *classname, symbol *attrname, void *src);
KIV_EXPORT void *object_new_binbuf(symbol *name_space, symbol *classname, void *binbuf);

KIV_END_C

#endif
