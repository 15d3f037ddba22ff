// STAND-INS for the patcher-model services that message delivery uses
// (see outlets_standins.h). Replace each when the patcher model arrives.
#include "core/standins/outlets_standins.h"

#include <mutex>

#include "core/kernel/inout_internal.h"
#include "kiv/post.h"

namespace {
std::mutex s_mutex;
t_object *s_lastListener = nullptr;
} // namespace

extern "C" {

// A patcher without a view posts the text as the object's error.
void jpatcher_error_obtrusive_owner(t_object *, t_object *x, const char *text, t_object *listener, void *,
                                    const char *)
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_lastListener = listener;
    }
    object_error(x, "%s", text);
}

t_object *outlets_standin_takelistener(void)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    t_object *l = s_lastListener;
    s_lastListener = nullptr;
    return l;
}

// No string-list resources exist yet: every look-up misses (-1) with an
// empty text.
long sysres_getstring(char *dst, short, short)
{
    if (dst)
        dst[0] = 0;
    return -1;
}

} // extern "C"
