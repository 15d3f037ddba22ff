// STAND-INS for the patcher windows and menus subsystem (see
// windows_standins.h).
#include "core/standins/windows_standins.h"

#include <map>
#include <mutex>

#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// The defaults stand for whichever half was never asked for: after only a setstate of 1,
// menuCommand gives state 1 and enabled 1.
struct MenuState {
    long state = 0;
    long enabled = 1;
};

std::mutex s_menuLock;
// Built on first use; callers hold s_menuLock for as long as they use the returned map or an entry
// in it.
std::map<symbol *, MenuState> &menus()
{
    static std::map<symbol *, MenuState> m;
    return m;
}

} // namespace

extern "C" {

void jmenu_startup(void) {}

long jmenu_command_setstate(symbol *command, long state)
{
    // A null command makes no entry but gets the same -1.
    if (command) {
        std::lock_guard<std::mutex> lock(s_menuLock);
        menus()[command].state = state;
    }
    return -1;
}

long jmenu_command_enable(symbol *command, long flag)
{
    if (command) {
        std::lock_guard<std::mutex> lock(s_menuLock);
        menus()[command].enabled = flag;
    }
    return -1;
}

} // extern "C"

namespace kiv::windows_standin {
bool menuCommand(symbol *command, long *state, long *enabled)
{
    std::lock_guard<std::mutex> lock(s_menuLock);
    // Uses find, not [], so that asking about an unknown command does not create an entry.
    auto it = menus().find(command);
    if (it == menus().end())
        return false;
    // Either pointer may be null; neither target is written when the result is false.
    if (state)
        *state = it->second.state;
    if (enabled)
        *enabled = it->second.enabled;
    return true;
}
} // namespace kiv::windows_standin
