/* The list shaping boxes: "trigger" (alias "t") fans one message out right
   to left, each outlet converting it to its own kind; "pack" (alias "list")
   keeps one value per inlet and sends them together; "unpack" splits a list
   into one value per outlet, right to left. */
#ifndef KIV_LISTS_H
#define KIV_LISTS_H

#include "kiv/inout.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Item kinds of a trigger. Any other code acts as TRIG_BANG. */
enum {
    TRIG_BANG = -1,
    TRIG_PASS = 0, /* "#" followed by a digit */
    TRIG_CONSTINT = 1,
    TRIG_CONSTFLOAT = 2,
    TRIG_CONSTSYM = 3,
    TRIG_INT = 5,
    TRIG_FLOAT = 6,
    TRIG_SYMBOL = 7,
    TRIG_LIST = 8
};

typedef struct trigitem {
    short t_kind;
    union {
        t_atom_long i;
        double f;
        symbol *s;
    } t_value; /* the constant of constant items */
    t_outlet *t_out;
} t_trigitem;

typedef struct trigger {
    t_object t_ob;
    t_atom_long t_count;
    t_trigitem *t_items; /* item k feeds outlet k */
} t_trigger;

typedef struct pack {
    t_object p_ob;
    t_atom_long p_count;
    t_atom *p_elems;  /* types fixed at creation: A_LONG, A_FLOAT or A_SYM */
    void **p_proxies; /* inlets 1 to count-1 */
    long p_in;        /* proxy-number cell */
} t_pack;

/* Kinds of an unpack outlet. */
enum { UNPACK_INT = 1, UNPACK_FLOAT = 2, UNPACK_SYM = 3 };

typedef struct unpackitem {
    t_atom u_last; /* the value last delivered (or the creation value) */
    short u_kind;
    t_outlet *u_out;
} t_unpackitem;

typedef struct unpack {
    t_object u_ob;
    t_atom_long u_count;
    t_unpackitem *u_items; /* item k feeds outlet k */
} t_unpack;

#ifdef KIV_INTERNAL
KIV_EXPORT void trigger_initclass(void);
KIV_EXPORT void pack_initclass(void);
KIV_EXPORT void unpack_initclass(void);

/* Makes an unpack; also the new-object table's creator for "unpack".
   Null when the class is not set up or memory runs out. */
KIV_EXPORT void *unpack_new(symbol *s, long argc, t_atom *argv);
#endif

KIV_END_C

#endif
