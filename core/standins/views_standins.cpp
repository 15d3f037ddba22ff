// STAND-INS for the patcher view's drawing bridge (see views_standins.h).
#include "core/standins/views_standins.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Views that are painting right now: a handful at most, each for the length
// of one paint call. Main thread only, as painting is.
std::vector<std::pair<t_object *, t_jgraphics *>> &painting()
{
    static std::vector<std::pair<t_object *, t_jgraphics *>> v;
    return v;
}

} // namespace

extern "C" {

long patcherview_set_jgraphics(t_object *view, t_jgraphics *g)
{
    if (!view)
        return -1;
    auto &v = painting();
    auto it = std::find_if(v.begin(), v.end(), [view](const auto &e) { return e.first == view; });
    if (!g) {
        if (it != v.end())
            v.erase(it);
    } else if (it != v.end()) {
        it->second = g;
    } else {
        try {
            v.emplace_back(view, g);
        } catch (...) {
            return -1;
        }
    }
    return 0;
}

t_jgraphics *patcherview_get_jgraphics(t_object *view)
{
    if (!view)
        return nullptr;
    for (const auto &e : painting())
        if (e.first == view)
            return e.second;
    return nullptr;
}

} // extern "C"
