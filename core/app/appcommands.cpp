// The application's commands: the interface step, routing of menu choices
// and the kiv object's answers to the menu model.
#include "kiv/appcommands.h"

#include "kiv/attr.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

extern "C" {
t_ptr_int g_kiv_snaptogrid = 0;
char g_kiv_optionsdirty = 0;
}

namespace {

symbol *S(const char *name) { return gensym(name); }

t_object *kivAttrObject(const char *name)
{
    t_object *kiv = S("kiv")->thing;
    return kiv ? static_cast<t_object *>(object_attr_getobj(kiv, S(name))) : nullptr;
}

} // namespace

extern "C" {

void interface_linkfunctions(void) {}

void interface_init(void) {}

short interface_process(long, t_object *) { return -1; }

t_object *interface_gettopwindow(void) { return kivAttrObject("activewindow"); }
t_object *interface_gettopnonfloatingwindow(void) { return kivAttrObject("activenonfloatingwindow"); }

void interface_menubar_process(long) {}
void interface_editmenuoverride_enable(long) {}
void interface_setmenus_default(void) {}
void interface_setmenus_forwindow(t_object *, t_object *) {}
void kiv_updatemenu(t_object *, t_object *) {}

void interface_getkeycommands(symbol *, symbol *, long *count, symbol ***, symbol ***)
{
    if (count)
        *count = 0;
}
long interface_keycommand_enabled(t_atom *, symbol *) { return 0; }
t_atom *interface_lookupcommand(symbol *, symbol *) { return nullptr; }

void kiv_appcommands_addmethods(t_class *) {}

} // extern "C"
