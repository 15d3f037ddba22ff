// Enumerated menus. Stub bodies until the menu registries are in.
#include "kiv/jmenu_enum.h"

extern "C" {

void jmenu_enum_initclasses(void) {}
void jmenu_enumerate(struct _jmenu *, struct _jcommand *) {}
long jmenu_addenum(struct _jmenu *, struct _jcommand *, const char *) { return 0; }
long jmenu_addenum2(struct _jmenu *, struct _jcommand *, const char *, struct _jmenuitem **item)
{
    if (item)
        *item = nullptr;
    return 0;
}
long jmenu_enumerate_data(struct _jmenu *, struct _jcommand *, void *, jmenu_enumdata_fn, void *, t_hashtab *)
{
    return 0;
}
long jmenu_enumerate_path(struct _jmenu *, struct _jcommand *, short, long, jmenu_enumfilter_fn, long, t_hashtab *)
{
    return 0;
}
void jmenu_clearenums(struct _jmenu *, struct _jcommand *) {}
void jmenu_clearcommands(struct _jmenu *, struct _jcommand *) {}
void jmenu_command_invalidate(t_symbol *, struct _jmenu *, t_object *) {}
long jmenu_enumerate_getfile(t_hashtab *, long, t_fourcc *, t_symbol **, short *, void **) { return -1; }
long jmenu_enumerate_getfilebyname(t_hashtab *, t_symbol *, t_fourcc *, t_symbol **, short *, void **) { return -1; }
t_object *jenum_new(t_fourcc, const char *, short, void *) { return nullptr; }
void jcommand_watchpath(struct _jcommand *, short, long) {}
long jmenu_proxy_popup(long, t_symbol **, t_object *, long, long) { return -1; }

} // extern "C"
