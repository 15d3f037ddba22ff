/* JSON reading and writing. A JSON object is a dictionary, an array an
   atomarray, every scalar an atom. Both are nobox classes ("jsonreader",
   "jsonwriter"), made once per use, freed with object_free, used by one
   thread at a time and taking no locks. Number text never depends on the
   process locale. */
#ifndef KIV_JSON_H
#define KIV_JSON_H

#include "kiv/linklist.h"
#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _atomarray;
struct _dictionary;
struct _dictionary_entry;

/* Modes of the reader's stack entries. */
enum {
    JSONREADER_MODE_UNKNOWN = 0,
    JSONREADER_MODE_DONE = 1,      /* bottom entry: the top-level value */
    JSONREADER_MODE_DICTIONARY = 2,
    JSONREADER_MODE_KEY = 3,
    JSONREADER_MODE_STRING = 4,
    JSONREADER_MODE_DICTVALUE = 5, /* atoms: the key symbol, then the value */
    JSONREADER_MODE_VALUE = 6,
    JSONREADER_MODE_NUMBER = 7,
    JSONREADER_MODE_STRING2 = 8,
    JSONREADER_MODE_ARRAY = 9
};

typedef struct _jsonreader {
    t_object ob;
    const char *text;          /* the last text parsed (kept for the error text) */
    t_atom_long length;
    t_atom_long position;      /* after a failure: the byte at which the parse stopped */
    t_int32 state;             /* 0..29 (or 30), or the action code that failed */
    symbol *currentkey;        /* last key read; empty symbol when made */
    t_linklist *stack;         /* open containers, top at index 0; only during a parse */
    t_atom_long error;         /* 0, or the failure code of the last parse */
    t_atom_long line;          /* from 1 */
    t_atom_long charpos;       /* character within the line, from 1 */
    t_atom_long modeatend;     /* mode of the top entry when the parse ended, -1 none */
    char *token;               /* text of the string or number being read */
    t_atom_long tokenlength;
    t_atom_long tokencapacity;
    t_atom_long escaped;       /* the current string held a \u escape */
} t_jsonreader;

typedef struct _jsonreader_stack_entry {
    t_object ob;
    t_jsonreader *reader;
    t_int32 mode;
    t_atom_long count;
    t_atom *atoms;
    t_atom_long capacity;      /* in atoms, 4 when made */
} t_jsonreader_stack_entry;

#ifdef KIV_INTERNAL
/* Makes both reader classes and registers them in nobox (idempotent). */
KIV_EXPORT void jsonreader_initclass(void);
KIV_EXPORT t_jsonreader *jsonreader_new(void);
KIV_EXPORT void jsonreader_free(t_jsonreader *x);

/* Parses a terminated text: 0 with *result set to the top-level value (an
   object atom of a new dictionary, atomarray or string, or a number atom;
   the caller owns the object), else -1 (also for any null argument). A text
   that is empty, truncated or holds no value is a failure, and so is a key
   longer than the longest symbol name (32,767 bytes). Bytes of a string or
   key are kept as they are, control bytes and bytes that are not UTF-8
   among them; a raw tab, line feed or carriage return ends it in an error. */
KIV_EXPORT t_atom_long jsonreader_parse(t_jsonreader *x, const char *text, t_atom *result);
/* As above over length bytes; a last byte 0 is not part of the text, any
   other byte 0 within length is refused. */
KIV_EXPORT t_atom_long jsonreader_parse_len(t_jsonreader *x, const char *text, t_atom_long length,
                                            t_atom *result);
/* The description of the last failure ("error: none" when there is none),
   for the same text, in a new block the caller frees with sysmem_freeptr
   (null when it cannot be had). It always holds the whole key name. 0. */
KIV_EXPORT t_atom_long jsonreader_errorstring(t_jsonreader *x, const char *text, char **destination);

KIV_EXPORT long jsonreader_gettopmode(t_jsonreader *x);
KIV_EXPORT const char *jsonreader_modestring(t_jsonreader *x);
KIV_EXPORT t_atom_long jsonreader_append_atoms(t_jsonreader *x, long count, t_atom *atoms);
KIV_EXPORT t_atom_long jsonreader_push(t_jsonreader *x, long mode);
KIV_EXPORT t_atom_long jsonreader_pop(t_jsonreader *x, long mode);
KIV_EXPORT t_jsonreader_stack_entry *jsonreader_stack_entry_new(t_jsonreader *reader, long mode);
KIV_EXPORT void jsonreader_stack_entry_free(t_jsonreader_stack_entry *x);
KIV_EXPORT t_atom_long jsonreader_stack_entry_appendatoms(t_jsonreader_stack_entry *x, long count, t_atom *atoms);

/* The position just after the section that text begins with (open ... close,
   quotes switching string state, backslashes not looked at); null when text
   is null, empty, does not begin with open, or the section is not closed. */
KIV_EXPORT const char *json_skipsection(const char *text, char open, char close);
KIV_EXPORT const char *json_skipobject(const char *text);
KIV_EXPORT const char *json_skiparray(const char *text);
#endif

typedef struct _jsonwriter {
    t_object ob;
    t_atom_long level;         /* nesting level: tabs an indent writes */
    t_handle output;           /* the text so far, always terminated */
    t_atom_long length;
    t_atom_long entrywritten;  /* an entry has been written in the current dictionary */
    char detached;             /* freeing the writer leaves the output alone */
} t_jsonwriter;

#ifdef KIV_INTERNAL
/* Makes the class and registers it in nobox (idempotent). */
KIV_EXPORT void jsonwriter_initclass(void);
KIV_EXPORT t_jsonwriter *jsonwriter_new(void);
KIV_EXPORT void jsonwriter_free(t_jsonwriter *x);

/* Append the value's text. writeatom answers -1 for values that have no
   JSON form of their own (special atoms, other objects, unknown types),
   which it writes all the same. */
KIV_EXPORT t_atom_long jsonwriter_writedictionary(t_jsonwriter *x, struct _dictionary *dictionary);
KIV_EXPORT t_atom_long jsonwriter_writeatomarray(t_jsonwriter *x, struct _atomarray *array);
KIV_EXPORT t_atom_long jsonwriter_writeatom(t_jsonwriter *x, const t_atom *a);
/* Shrinks the output to the text and its terminator and stores it in *out;
   the writer still owns it unless detached. 0; -1 for null arguments. */
KIV_EXPORT t_atom_long jsonwriter_getoutput(t_jsonwriter *x, t_handle *out);
KIV_EXPORT t_atom_long jsonwriter_detachoutput(t_jsonwriter *x, long flag);

/* The writer's steps. writeentry is a dictionary_funall callback. */
KIV_EXPORT void jsonwriter_write(t_jsonwriter *x, const char *text);
KIV_EXPORT void jsonwriter_writestring(t_jsonwriter *x, const char *text);
KIV_EXPORT void jsonwriter_writeindent(t_jsonwriter *x);
KIV_EXPORT void jsonwriter_writeentry(struct _dictionary_entry *entry, t_jsonwriter *x);
KIV_EXPORT void jsonwriter_writeline(t_jsonwriter *x, const char *text);
#endif

KIV_END_C

#endif
