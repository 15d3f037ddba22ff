/* The records every part of the kernel and every external object share.
   Their layouts are part of the plug-in interface: keep them exact. */
#ifndef KIV_TYPES_H
#define KIV_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include "kiv/export.h"

KIV_BEGIN_C

typedef int64_t t_atom_long;
typedef uint64_t t_atom_ulong;
typedef double t_atom_float;
typedef intptr_t t_ptr_int;
typedef uintptr_t t_ptr_uint;
typedef size_t t_ptr_size;
typedef int64_t t_int64;
typedef int32_t t_int32;
typedef uint32_t t_uint32;
typedef int16_t t_int16;
typedef uint8_t t_uint8;
typedef uint32_t t_fourcc;

struct object;

/* An interned name. Dynamic records carry one more pointer (their hash
   chain) after these two fields. */
typedef struct symbol {
    char *name;
    struct object *thing;
} symbol;
typedef symbol t_symbol;

typedef union word {
    t_atom_long w_long;
    t_atom_float w_float;
    struct symbol *w_sym;
    struct object *w_obj;
} word;

/* 16 bytes: type code at 0, value at 8. */
typedef struct atom {
    int16_t a_type;
    word a_w;
} atom;
typedef atom t_atom;

/* Type codes of atoms and method argument lists. */
typedef enum atomtype {
    A_NOTHING = 0,
    A_LONG = 1,
    A_FLOAT = 2,
    A_SYM = 3,
    A_OBJ = 4,
    A_DEFLONG = 5,
    A_DEFFLOAT = 6,
    A_DEFSYM = 7,
    A_GIMME = 8,
    A_CANT = 9,
    A_SEMI = 10,
    A_COMMA = 11,
    A_DOLLAR = 12,
    A_DOLLSYM = 13,
    A_GIMMEBACK = 14,
    A_DEFER = 0x41,
    A_USURP = 0x42,
    A_DEFER_LOW = 0x43,
    A_USURP_LOW = 0x44
} atomtype;

typedef void *(*method)(void *, ...);
typedef t_atom_long (*t_longmethod)(void *, ...);

/* A method-list entry: entry 0 of a class's list holds the class record,
   every object points at entry 1, a null selector ends the list. */
typedef struct messlist {
    struct symbol *m_sym;
    method m_fun;
    char m_type[8];
} messlist;

struct inlet;
struct outlet;

#define OB_MAGIC ((int64_t)0x68CEBD9B)

typedef struct object {
    struct messlist *o_messlist;
    int64_t o_magic;
    struct inlet *o_inlet;
    struct outlet *o_outlet;
} object;
typedef object t_object;

/* Result of the object system, attributes and containers. A method's own
   result may pass through it, so in C++ it holds any int. */
#ifdef __cplusplus
typedef enum kernel_err : int {
#else
typedef enum kernel_err {
#endif
    KERNEL_ERR_NONE = 0,
    KERNEL_ERR_GENERIC = -1,
    KERNEL_ERR_INVALID_PTR = -2,
    KERNEL_ERR_DUPLICATE = -3,
    KERNEL_ERR_OUT_OF_MEM = -4
} kernel_err;

KIV_END_C

#ifdef __cplusplus
static_assert(sizeof(atom) == 16, "atom is 16 bytes");
static_assert(offsetof(atom, a_w) == 8, "atom value at 8");
static_assert(sizeof(symbol) == 2 * sizeof(void *), "symbol is {name, thing}");
static_assert(offsetof(object, o_magic) == 8, "object magic at 8");
static_assert(sizeof(object) == 32, "object header is 32 bytes");
static_assert(sizeof(messlist) == 24, "messlist is {sym, fun, types[8]}");
#endif

#endif
