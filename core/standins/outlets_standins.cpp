// STAND-INS for the patcher-model services that message delivery uses
// (see outlets_standins.h). Replace each when the patcher model arrives.
#include "core/standins/outlets_standins.h"

#include <mutex>
#include <unordered_set>

#include "core/inout_internal.h"
#include "kiv/post.h"

namespace {
std::mutex s_mutex;
// Patchers have no record yet to hold their outlets-disabled byte.
std::unordered_set<t_object *> s_disabled;
t_object *s_lastListener = nullptr;
} // namespace

extern "C" {

// No patcher hierarchy exists yet: every patcher is its own top.
t_object *jpatcher_get_toppatcher(t_object *patcher) { return patcher; }

char jpatcher_get_outletsdisabled(t_object *patcher)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_disabled.count(patcher) ? 1 : 0;
}

void jpatcher_set_outletsdisabled(t_object *patcher, char disabled)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (disabled)
        s_disabled.insert(patcher);
    else
        s_disabled.erase(patcher);
}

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

// No string-list resources exist yet.
long sysres_getstring(char *, short, short) { return 0; }

} // extern "C"
