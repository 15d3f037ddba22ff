// The event context open right now, as a test sees it.
#pragma once

#include "kiv/eventcontext.h"

namespace kivtest {

struct Seen {
    long cls = -1, variant = -1;
    void *object = nullptr;
};

inline Seen currentEventContext()
{
    Seen s;
    if (t_eventcontext *ec = eventcontext_get()) {
        s.cls = ec->ec_class;
        s.variant = ec->ec_variant;
        s.object = ec->ec_object;
    }
    return s;
}

} // namespace kivtest
