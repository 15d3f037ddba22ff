// Interface objects: classes, registries, menus and their items.
// (Bodies arrive with the reader; these keep the interface linkable.)
#include "jpatcherlib/windows/jmenu_private.h"

extern "C" {

void jmenu_init(void) {}
long jmenu_interface_fromfile(const char *, short) { return -1; }
long jmenu_interface_fromdictionary(t_dictionary *) { return -1; }
t_dictionary *jmenu_interface_getdictionary(void) { return nullptr; }
t_jcommand *jcommand_new(symbol *, symbol *, symbol *, symbol *, symbol *, symbol *, symbol *, symbol *, long, long,
                         symbol *, symbol *, symbol *, symbol *, symbol *, long, t_atom *)
{
    return nullptr;
}
t_jcommand *jcommand_lookup(symbol *) { return nullptr; }
t_jcommand *jcommand_fromid(long) { return nullptr; }
t_jmenuitem *jmenuitem_fromid(long) { return nullptr; }
t_jmenu *jmenu_lookup(symbol *) { return nullptr; }
t_jtoolbar *jtoolbar_lookup(symbol *) { return nullptr; }
t_jmenu *jmenu_new(symbol *, symbol *, symbol *, symbol *, symbol *, symbol *, symbol *, symbol *, long, long,
                   t_atom *)
{
    return nullptr;
}
void jmenu_free(t_jmenu *) {}
t_jmenuitem *jmenu_add(t_jmenu *, t_jcommand *) { return nullptr; }
t_jmenuitem *jmenu_addsubmenu(t_jmenu *, t_jmenu *, t_jcommand *) { return nullptr; }
void jmenu_addseparator(t_jmenu *) {}
void jmenu_appenditem(t_jmenu *, t_jmenuitem *, const char *) {}
t_jmenubar *jmenubar_fromdictionary(t_dictionary *, symbol *, symbol *) { return nullptr; }
void jmenubar_addmenu(t_jmenubar *, t_jmenu *, long) {}
t_jtoolbar *jtoolbar_fromdictionary(t_dictionary *) { return nullptr; }
void jtoolbar_funall(t_jtoolbar *, method, void *) {}
void jmenu_parseshortcut(const char *, t_jshortcut *out)
{
    if (out)
        *out = t_jshortcut{};
}
void jcommand_setshortcut(t_jcommand *, symbol *) {}
long jmenu_command_setid(symbol *, long) { return -1; }
long jmenu_command_getstate(symbol *, long *) { return -1; }

long jmenu_process(long, t_object *) { return -1; }
long jmenu_command_process(t_jcommand *, long, t_object *) { return -1; }
t_object *jmenu_gettargetwind(void) { return nullptr; }
void jmenu_cleartargetwind(t_object *) {}
void jmenu_update(t_jmenu *, t_object *) {}
long jcommand_getenable(t_jcommand *, t_object *) { return -1; }
void jmenu_popup(t_jmenu *, t_object *, long, long, symbol *) {}
void jtoolbaritem_processclick(t_jtoolbaritem *, t_object *, long, long, long) {}
long jtoolbaritem_getstatus(t_jtoolbaritem *, t_object *, long *, long *) { return 0; }
long jmenu_command_settext(symbol *, symbol *) { return -1; }
long jmenu_command_invert(symbol *, long) { return -1; }
long jmenu_command_enableall_fortarget(symbol *, long) { return 0; }
long jcommand_enable(t_jcommand *, long) { return 0; }
void jmenu_enableitem(t_jmenu *, long, long) {}
void jmenu_checkitem(t_jmenu *, long, long) {}
void jmenu_markitem(t_jmenu *, long, long) {}
void jmenuitem_enable(t_jmenuitem *, long) {}
void jmenuitem_setshortcut(t_jmenuitem *) {}
void jmenuitem_getcheck(t_jmenuitem *, long *state)
{
    if (state)
        *state = 0;
}
void jmenu_showcmdclue(long) {}
void jcommand_showclue(t_jcommand *, const char *) {}

} // extern "C"

namespace kiv::jmenu {
t_class *commandClass() { return nullptr; }
t_class *menuClass() { return nullptr; }
t_class *menubarClass() { return nullptr; }
t_class *toolbarClass() { return nullptr; }
t_class *toolbaritemClass() { return nullptr; }
long nextId() { return 0; }
void registerId(long, t_jcommand *, t_jmenuitem *) {}
void unregisterId(long) {}
void registerMenu(t_jmenu *) {}
void unregisterMenu(t_jmenu *) {}
void addReference(t_jcommand *, t_jmenu *) {}
void removeReference(t_jcommand *, t_jmenu *) {}
t_jmenuitem *newItem(long, t_jcommand *, t_jmenu *) { return nullptr; }
t_jmenuitem *separatorItem() { return nullptr; }
void removeItem(t_jmenu *, t_jmenuitem *) {}
void freeItem(t_jmenuitem *) {}
void renumber(t_jmenu *) {}
long itemPosition(t_jmenu *, t_jmenuitem *) { return -1; }
void clearItems(t_jmenu *) {}
t_jcommand *commandFromDictionary(t_dictionary *) { return nullptr; }
t_jmenu *menuFromDictionary(t_dictionary *) { return nullptr; }
t_object *boundObject(symbol *) { return nullptr; }
t_object *popupTarget() { return nullptr; }
} // namespace kiv::jmenu
