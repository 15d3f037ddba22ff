// Console rows: one per finished line, with a weak reference to the poster.
#include "jpatcherlib/dataview/kivwindow_private.h"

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
        m(x, &name);
        if (name && name->name && name->name[0])
            return name;
    }
    symbol *cls = object_classname(x);
    return cls ? cls : s_empty;
}

void postrow_initclass(void) {}
t_postrow *postrow_new(t_object *, symbol *, const char *, long) { return nullptr; }
void postrow_append(t_postrow *, const char *) {}
t_object *postrow_getobject(t_postrow *) { return nullptr; }
void postrow_invalidate(t_postrow *) {}
t_postrow *kivviewer_addrow(t_kivviewer *, t_object *, symbol *, const char *, long) { return nullptr; }
void kivviewer_appendtorow(t_kivviewer *, t_postrow *, const char *) {}
void kivviewer_flushrows(t_kivviewer *, long) {}

} // extern "C"
