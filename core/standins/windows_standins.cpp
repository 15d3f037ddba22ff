// STAND-INS for the patcher windows and menus subsystem (see
// windows_standins.h).
#include "core/standins/windows_standins.h"

#include <map>
#include <mutex>

#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

struct MenuState {
    long state = 0;
    long enabled = 1;
};

std::mutex s_menuLock;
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

short jdialog_getfile(char *, short *, t_fourcc *, t_fourcc *, short, short, const char *, const char *)
{
    return 1;
}

short jdialog_savefile(char *, short *, t_fourcc *, t_fourcc *, short, short, const char *, const char *,
                       const char *, short)
{
    return 1;
}

short jdialog_choosefolder(short *, short) { return 1; }

long cocoa_utils_advise(void *, const char *message, const char *explanation, const char *, const char *,
                        const char *)
{
    cpost("alert: %s%s%s\n", message ? message : "", explanation && *explanation ? " -- " : "",
          explanation ? explanation : "");
    return 0;
}

} // extern "C"

namespace kiv::windows_standin {
bool menuCommand(symbol *command, long *state, long *enabled)
{
    std::lock_guard<std::mutex> lock(s_menuLock);
    auto it = menus().find(command);
    if (it == menus().end())
        return false;
    if (state)
        *state = it->second.state;
    if (enabled)
        *enabled = it->second.enabled;
    return true;
}
} // namespace kiv::windows_standin
