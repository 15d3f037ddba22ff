/* Event contexts: what each thread is handling right now (start-up, a user
   interface event, a queue element, a clock, MIDI input, loading, ...), and
   user gestures spanning a mouse press on a box. */
#ifndef KIV_EVENTCONTEXT_H
#define KIV_EVENTCONTEXT_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Kinds of work (ec_class). */
enum {
    EVENTCONTEXT_CLASS_UNKNOWN = 0,
    EVENTCONTEXT_CLASS_STARTUP = 1,
    EVENTCONTEXT_CLASS_UI = 2,
    EVENTCONTEXT_CLASS_QUEUE = 3,
    EVENTCONTEXT_CLASS_SCHEDULER = 4,
    EVENTCONTEXT_CLASS_SYSQUEUE = 5,
    EVENTCONTEXT_CLASS_AUDIO = 6,
    EVENTCONTEXT_CLASS_MIDI = 7,
    EVENTCONTEXT_CLASS_LOADING = 8
};

/* Which event of that kind (ec_variant). */
enum {
    EVENTCONTEXT_VARIANT_NONE = 0,
    EVENTCONTEXT_VARIANT_COMMAND = 256,
    EVENTCONTEXT_VARIANT_MOUSE = 512,
    EVENTCONTEXT_VARIANT_KEYBOARD = 768,
    EVENTCONTEXT_VARIANT_ENTERTEXT = 769,
    EVENTCONTEXT_VARIANT_PAINT = 770,
    EVENTCONTEXT_VARIANT_WINDOW = 771,
    EVENTCONTEXT_VARIANT_CONSTRUCTION = 1024,
    EVENTCONTEXT_VARIANT_LOADBANG = 1025
};

typedef struct _eventcontext {
    long ec_class;
    long ec_variant;
    void *ec_data;                   /* the beginner's extra data */
    t_object *ec_object;             /* the object concerned */
    struct _eventcontext *ec_previous; /* current when this one began */
    t_int32 ec_claimed;              /* 1 while a pool record is in use */
} t_eventcontext;

/* Makes a record the calling thread's current context; answers it. */
KIV_EXPORT t_eventcontext *eventcontext_begin(long cls, long variant, void *data, t_object *object);
/* Makes the previous context current and releases the record. */
KIV_EXPORT void eventcontext_end(void);
KIV_EXPORT t_eventcontext *eventcontext_get(void);
/* Makes ec (or none) current; answers the old current one. */
KIV_EXPORT t_eventcontext *eventcontext_set(t_eventcontext *ec);
#ifdef KIV_INTERNAL
/* Clears the record pool (start-up, before the first context). */
KIV_EXPORT void eventcontext_startup(void);

/* The names the event reporter gives a class and a variant. */
KIV_EXPORT const char *eventcontext_classname(long cls);
KIV_EXPORT const char *eventcontext_variantname(long variant);
#endif

/* ---- User gestures ---- */

typedef void (*t_usergesture_fn)(void *data);

typedef struct _usergesture_subscriber {
    t_usergesture_fn fn;
    void *data;
    struct _usergesture_subscriber *next;
} t_usergesture_subscriber;

typedef struct _usergesture {
    long kind;                            /* box mouse gestures use 1 */
    t_usergesture_subscriber *subscribers; /* null until the first one */
} t_usergesture;

/* A new gesture becomes current (a current one is replaced, not ended). */
KIV_EXPORT t_usergesture *usergesture_begin(long kind);
/* Calls the subscribers in the order added, then frees the gesture. */
KIV_EXPORT void usergesture_end(void);
#ifdef KIV_INTERNAL
KIV_EXPORT t_usergesture *usergesture_get(void);
#endif
/* 1 when the pair was added; 0 with no gesture or when already there. */
KIV_EXPORT long usergesture_add_host_undo_subscriber(t_usergesture_fn fn, void *data);

#ifdef KIV_INTERNAL
/* Registers the box class "eventreporter". */
KIV_EXPORT void eventreporter_init(void);
#endif

KIV_END_C

#endif
