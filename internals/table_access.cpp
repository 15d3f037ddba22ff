// Named tables for expressions and external objects, and the entry points of
// older interfaces that only say they are gone.
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/table.h"

namespace {

// The table object bound to s, or null when s names anything else.
t_object *tableOf(t_symbol *s)
{
    // A symbol with nothing bound to it is an ordinary case, not an error.
    if (!s || !s->thing)
        return nullptr;
    auto *o = static_cast<t_object *>(s->thing);
    static symbol *const s_tabledata = gensym("tabledata");
    // A symbol can be bound to something that is not an object, so the magic number is tested
    // before the class name is asked for. Names are interned symbols, so comparing pointers is
    // enough.
    if (o->o_magic != OB_MAGIC || object_classname(o) != s_tabledata)
        return nullptr;
    return o;
}

} // namespace

extern "C" {

// Returns 0 on success, or -1 with both outputs left untouched when the name is not a table.
short table_get(t_symbol *s, t_atom_long ***hp, long *sp)
{
    t_object *t = tableOf(s);
    if (!t)
        return -1;
    // The table answers by writing through these addresses; the starting values are what the
    // caller gets if it writes nothing.
    t_atom_long **h = nullptr;
    long size = 0;
    static symbol *const s_gettabhandle = gensym("gettabhandle");
    static symbol *const s_getsize = gensym("getsize");
    object_method(t, s_gettabhandle, &h);
    object_method(t, s_getsize, &size);
    // Either output pointer may be null when the caller wants only the other value.
    if (hp)
        *hp = h;
    if (sp)
        *sp = size;
    return 0;
}

short table_dirty(t_symbol *s)
{
    t_object *t = tableOf(s);
    if (!t)
        return -1;
    static symbol *const s_modified = gensym("modified");
    // Tells the table object that its contents changed, for callers that wrote through the handle
    // from table_get.
    object_notify(t, s_modified, nullptr);
    return 0;
}

// Like the other stubs here that return a pointer, it ignores its arguments and yields null, so
// callers must be ready for that.
void *patchbox(void *, method, short, t_atom *, short)
{
    kiv_error("patchbox: no longer supported!");
    return nullptr;
}

void *ed_new(t_object *)
{
    kiv_error("ed_new: no longer supported");
    return nullptr;
}

void ed_vis(void *) { kiv_error("ed_vis: no longer supported"); }
void ed_settext(void *, t_handle, long) { kiv_error("ed_settext: no longer supported"); }
void ed_open(void *) { bug("ed_open: need to implement"); }
void ed_binbuf(void *, void *) { bug("ed_binbuf: need to implement"); }
void ed_openfile(void *, const char *, short) { bug("ed_openfile: need to implement"); }

void *off_new(void *)
{
    bug("off_new: not supported");
    return nullptr;
}

void off_size(void *, void *) { bug("off_size: not supported"); }
void off_maxrect(void *, void *) { bug("off_maxrect: not supported"); }
void off_tooff(void *, void *, void *, void *) { bug("off_tooff: not supported"); }
void off_copyrect(void *, void *, void *, void *) { bug("off_copyrect: not supported"); }
void off_copy(void *, void *) { bug("off_copy: not supported"); }
void off_free(void *) { bug("off_free: not supported"); }

// Unlike the stubs above, this one returns null without posting a message.
void *tabfromhandle(t_handle, long) { return nullptr; }

} // extern "C"
