// Platform glue. Stub bodies first; the real ones follow.
#include "kiv/cocoa_utils.h"
#include "kiv/jdialog.h"

#include "kiv/post.h"

extern "C" {

void cocoa_utils_outputdebugstring(const char *text) { cpost("%s", text ? text : ""); }

long cocoa_utils_advise(void *, const char *message, const char *explanation, const char *, const char *,
                        const char *)
{
    cpost("alert: %s%s%s\n", message ? message : "", explanation && *explanation ? " -- " : "",
          explanation ? explanation : "");
    return 0;
}

long cocoa_utils_textdialog(const char *, const char *, long, char **text)
{
    if (text)
        *text = nullptr;
    return 0;
}

short cocoa_utils_openfiledialog(const char *, short, char *, short *, t_fourcc *, t_fourcc *, long, long)
{
    return 1;
}

short cocoa_utils_savedialog(void *, char *, short *, t_fourcc *, t_fourcc *, long, short, const char *)
{
    return -1;
}

void cocoa_utils_popup(void *, void *, long, long, long *index, long *cmdid, long)
{
    if (index)
        *index = 0;
    if (cmdid)
        *cmdid = 0;
}

void *cocoa_utils_topwindow(void) { return nullptr; }
void *cocoa_utils_bottomwindow(void) { return nullptr; }
void *cocoa_utils_nextwindow(void *) { return nullptr; }
void *cocoa_utils_prevwindow(void *) { return nullptr; }
void cocoa_utils_miniaturizeall(void) {}
void cocoa_utils_zoom(void *) {}
void cocoa_utils_updatewindowsmenu(void) {}

static long s_menubarShown = 1;
static cocoa_utils_menubar_hook s_menubarHook = nullptr;
void cocoa_utils_showmenubar(long flag)
{
    s_menubarShown = flag ? 1 : 0;
    if (s_menubarHook)
        s_menubarHook(s_menubarShown);
}
long cocoa_utils_menubarshown(void) { return s_menubarShown; }
void cocoa_utils_setmenubarhook(cocoa_utils_menubar_hook hook) { s_menubarHook = hook; }

long cocoa_utils_leftmousebuttondown(void) { return 0; }
long cocoa_utils_keydown(long) { return 0; }
long cocoa_utils_cmddown(void) { return 0; }
long cocoa_utils_shiftdown(void) { return 0; }
long cocoa_utils_alphalockdown(void) { return 0; }
long cocoa_utils_optiondown(void) { return 0; }
long cocoa_utils_ctrldown(void) { return 0; }
long cocoa_utils_cmdperioddown(void) { return 0; }
void cocoa_utils_hidecursor(void) {}
void cocoa_utils_showcursor(void) {}

void cocoa_utils_getpreferredlanguage(char **code, char **name)
{
    if (code)
        *code = nullptr;
    if (name)
        *name = nullptr;
}
void cocoa_utils_getnameforlanguagecode(const char *, char **name)
{
    if (name)
        *name = nullptr;
}

short jdialog_getfile(char *, short *, t_fourcc *, t_fourcc *, short, short, const char *, const char *)
{
    return 1;
}

short jdialog_savefile(char *, short *, t_fourcc *, t_fourcc *, short, short, const char *, const char *,
                       const char *, short)
{
    return -1;
}

short jdialog_choosefolder(short *, short) { return 1; }

} // extern "C"
