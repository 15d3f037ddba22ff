// STAND-INS for the console window (see console_standins.h).
#include "core/standins/console_standins.h"

#include "kiv/obj.h"
#include "kiv/symbol.h"

extern "C" {

symbol *postrow_refname(t_object *x)
{
    static symbol *const s_empty = gensym("");
    static symbol *const s_postname = gensym("postname");
    if (!x || x->o_magic != OB_MAGIC)
        return s_empty;
    if (method m = object_getmethod(x, s_postname)) {
        symbol *name = nullptr;
        // The method answers through the pointer. As name starts null, a method that leaves it
        // alone, or gives an empty symbol, falls through to the class name.
        m(x, &name);
        if (name && name->name && name->name[0])
            return name;
    }
    symbol *cls = object_classname(x);
    return cls ? cls : s_empty;
}

void jkivwindow_show(void) {}

} // extern "C"
