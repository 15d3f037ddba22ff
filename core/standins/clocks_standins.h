// STAND-INS for the event context of a thread and for the scheduler poll,
// which clocks and queue elements use but whose own parts are not built yet.
// Replace each with its real owner.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// What a thread is handling now: the kind of work and the object concerned.
typedef struct _eventcontext {
    long ec_class;
    long ec_variant;
    void *ec_data;
    t_object *ec_object;
    struct _eventcontext *ec_previous;
    t_int32 ec_claimed;
} t_eventcontext;

KIV_EXPORT t_eventcontext *eventcontext_begin(long cls, long variant, void *data, t_object *object);
KIV_EXPORT void eventcontext_end(void);
KIV_EXPORT t_eventcontext *eventcontext_get(void);

// The clock half of the global poll: fires the global scheduler's due clocks
// up to *t (flag 1 on the main thread, 0 on the timer task). MIDI input
// joins it with the poll's own part.
KIV_EXPORT void sched_takepoll(long flag, double *t);
// Polls up to the timer's current time.
KIV_EXPORT void sched_poll(long flag);

KIV_END_C
