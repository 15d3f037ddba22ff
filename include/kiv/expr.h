/* The expression language of the "expr" and "if" boxes: value cells, the
   compiled prefix sequence, the function library, the compiler (ex_new),
   the evaluator (ex_eval) and the two functions meant for external
   objects (expr_new, expr_eval). */
#ifndef KIV_EXPR_H
#define KIV_EXPR_H

#include "kiv/obj.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Type codes of a value cell. 4, 9 and 16 exist only while compiling. */
enum {
    ET_END = 0,   /* end of a sequence */
    ET_INT = 1,   /* signed 64-bit integer */
    ET_FLT = 2,   /* double */
    ET_OP = 3,    /* operator code */
    ET_STR = 4,   /* bare name (text owned by the compiler) */
    ET_TBL = 5,   /* table reference: the table's symbol */
    ET_FUNC = 6,  /* function call: its entry in g_ex_funcs */
    ET_SYM = 7,   /* symbol */
    ET_VSYM = 8,  /* symbol held by an input ("$sN" in quotes): slot index */
    ET_LP = 9,    /* parenthesised group: position of its ")" */
    ET_LB = 16,   /* bracketed group: position of its "]" */
    ET_II = 17,   /* integer input $iN: slot index */
    ET_FI = 18,   /* float input $fN: slot index */
    ET_SI = 19,   /* symbol input $sN used as a table name: slot index */
    ET_VI = 20    /* signal input $~N: slot index */
};

/* Operator codes: precedence in the upper 16 bits, identity in the lower. */
enum {
    OP_COMMA = 0x20002,
    OP_LOR = 0x30003,
    OP_LAND = 0x40004,
    OP_OR = 0x50005,
    OP_XOR = 0x60006,
    OP_AND = 0x70007,
    OP_NE = 0x80008,
    OP_EQ = 0x80009,
    OP_GE = 0x9000a,
    OP_GT = 0x9000b,
    OP_LE = 0x9000c,
    OP_LT = 0x9000d,
    OP_SR = 0xa000e,
    OP_SL = 0xa000f,
    OP_SUB = 0xb0010,
    OP_ADD = 0xb0011,
    OP_MOD = 0xc0012,
    OP_DIV = 0xc0013,
    OP_MUL = 0xc0014,
    OP_NEG = 0xd0015,
    OP_NOT = 0xd0016,  /* "~" */
    OP_LNOT = 0xd0017, /* "!" */
    OP_RB = 0xe0018,
    OP_LB = 0xe0019,
    OP_RP = 0xe001a,
    OP_LP = 0xe001b
};
#define EX_PREC(op) ((long)(op) >> 16)

struct ex_funcs;

/* Value cell: two 64-bit words. */
typedef struct ex_ex {
    union {
        t_atom_long v_int;
        double v_flt;
        t_symbol *v_sym;
        t_atom_long op;              /* operator code */
        t_atom_long slot;            /* input slot index 0..8 */
        const struct ex_funcs *func; /* function entry */
        char *str;                   /* name text while compiling */
        t_atom_long pos;             /* matching bracket while compiling */
    } ex_cont;
    t_atom_long ex_type;
} t_ex_ex;

#ifdef __cplusplus
static_assert(sizeof(t_ex_ex) == 16, "a value cell is two 64-bit words");
#endif

struct expr;

/* A library function: argument count, arguments, result cell, object. */
typedef void (*t_ex_func)(long argc, t_ex_ex *argv, t_ex_ex *result, struct expr *x);

typedef struct ex_funcs {
    const char *f_name;
    t_ex_func f_func;
    long f_argc;
} t_ex_funcs;

#ifdef KIV_INTERNAL
/* 31 entries followed by one with a null name. */
extern const t_ex_funcs g_ex_funcs[];
#endif

#define EXPR_MAX_VARS 9
#define EXPR_MAX_FUNC_ARGS 10
#define EXPR_ARGSTR_SIZE 256

/* The instance record of the class "expr", also the handle of expr_new.
   exp_var[N].ex_type is the slot's kind: 0 (unused), ET_II, ET_FI, ET_SI or
   ET_VI from the compiler; expr_eval may set ET_INT for slots it was not
   given. */
typedef struct expr {
    t_object exp_ob;
    void *exp_outlet;
    t_ex_ex *exp_stack;
    t_ex_ex exp_var[EXPR_MAX_VARS];
    t_ex_ex exp_res;
} t_expr;

#ifdef KIV_INTERNAL
/* Compiles text into x->exp_stack: 0, or 1 after posting why (the stack is
   then null; a null text gives 1 silently). x must be a real object (errors
   are posted against it); its slots should be zeroed before. Main thread. */
long ex_new(t_expr *x, const char *text);
/* Frees x->exp_stack (the expr box's free method calls it). */
void ex_free(t_expr *x);
/* Evaluates the subtree at cell eptr into *result; the cell after the
   subtree, or null after posting an error. Allocates nothing. */
t_ex_ex *ex_eval(t_expr *x, t_ex_ex *eptr, t_ex_ex *result);
/* Text of atoms for compiling ("%lld ", "%f ", names, ";", ",", "$"). */
void argstostr(long argc, const t_atom *argv, char *buf, long size);
#endif

#ifdef KIV_INTERNAL
/* The class record of "expr" (set up on first use when its set-up function
   is linked); null when the class does not exist. */
KIV_EXPORT t_class *expr_getclass(void);
#endif
/* Makes an expression object from atoms; types (9 atoms) get 0 unused,
   1 long, 2 float, 3 symbol, 4 signal in their type fields. Null (after a
   post) when the text does not compile. Free it with object_free. */
KIV_EXPORT void *expr_new(long argc, t_atom *argv, t_atom *types);
/* Fills the slots from argv, evaluates into *result: 1, or 0 on failure. */
KIV_EXPORT short expr_eval(void *x, long argc, t_atom *argv, t_atom *result);

KIV_END_C

#endif
