// Obtrusive-error entries watch the objects they name: when one is freed its
// entry forgets it, and the entry goes when nothing is left to wait on it.
#include "jpatcherlib/model/obtrusive_entries.h"

#include <mutex>

#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

struct ErrorWatch {
    t_object ob;
    t_jpatcher *patcher;
    t_dictionary *entry;
    t_object *object; // null once freed (or never given)
    t_object *owner;
};

template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

void watchFree(ErrorWatch *x)
{
    if (x->object)
        object_detach_byptr(x, x->object);
    if (x->owner && x->owner != x->object)
        object_detach_byptr(x, x->owner);
    x->object = x->owner = nullptr;
}

// The entry of a freed object goes unless an owner still waits for its
// dismissal (the error bar then stays, without the object); the entry of a
// freed owner goes, as nobody is left to tell.
void watchNotify(ErrorWatch *x, symbol *, symbol *msg, void *sender, void *)
{
    if ((msg != sym<"willfree">() && msg != sym<"free">()) || !sender)
        return;
    bool drop = false;
    if (sender == x->object) {
        x->object = nullptr;
        dictionary_chuckentry(x->entry, sym<"object">());
        drop = !x->owner;
    }
    if (sender == x->owner) {
        x->owner = nullptr;
        dictionary_chuckentry(x->entry, sym<"owner">());
        drop = true;
    }
    t_jpatcher *p = x->patcher;
    t_linklist *list = p ? p->obtrusiveerrors : nullptr;
    // An entry already taken out of the list is being freed by whoever took it.
    if (!drop || !list || linklist_objptr2index(list, x->entry) < 0)
        return;
    t_dictionary *entry = x->entry;
    linklist_chuckobject(list, entry);
    object_free(entry); // frees this watcher: nothing of x is touched after this
    jpatcher_patchernotify(&p->ob, sym<"obtrusiveerror">());
}

t_class *watchClass()
{
    static t_class *c = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        t_class *k = class_new("jpatcher_errorwatch", nullptr, asMethod(watchFree), long(sizeof(ErrorWatch)),
                               nullptr, 0);
        if (!k)
            return;
        class_addmethod(k, asMethod(watchNotify), "notify", A_CANT, 0);
        class_register(sym<"nobox">(), k);
        c = k;
    });
    return c;
}

bool watch(ErrorWatch *w, t_object *o)
{
    return o && object_attach_byptr_register(w, o, sym<"nobox">()) == KERNEL_ERR_NONE;
}

} // namespace

namespace kiv::patcher {

void storeErrorObjects(t_jpatcher *x, t_dictionary *entry, t_object *object, t_object *owner)
{
    if (!x || !entry || (!object && !owner))
        return;
    t_class *c = watchClass();
    auto *w = c ? static_cast<ErrorWatch *>(object_alloc(c)) : nullptr;
    if (!w)
        return;
    w->patcher = x;
    w->entry = entry;
    w->object = watch(w, object) ? object : nullptr;
    w->owner = owner == object ? (w->object ? owner : nullptr) : (watch(w, owner) ? owner : nullptr);
    if (w->object)
        dictionary_appendobject_flags(entry, sym<"object">(), w->object, OBJ_FLAG_REF);
    if (w->owner)
        dictionary_appendobject_flags(entry, sym<"owner">(), w->owner, OBJ_FLAG_REF);
    // Owned by the entry: it goes whenever the entry does.
    if (dictionary_appendobject(entry, sym<"watch">(), &w->ob) != KERNEL_ERR_NONE) {
        dictionary_chuckentry(entry, sym<"object">());
        dictionary_chuckentry(entry, sym<"owner">());
        object_free(w);
    }
}

bool dismissErrorEntry(t_jpatcher *x, long index)
{
    if (!x || !x->obtrusiveerrors || index < 0 || index >= linklist_getsize(x->obtrusiveerrors))
        return false;
    auto *d = static_cast<t_dictionary *>(linklist_getindex(x->obtrusiveerrors, index));
    linklist_chuckindex(x->obtrusiveerrors, index);
    if (!d)
        return true;
    t_object *owner = nullptr;
    if (dictionary_getobject(d, sym<"owner">(), &owner) == KERNEL_ERR_NONE && owner) {
        t_atom_long param = 0;
        dictionary_getlong(d, sym<"param">(), &param);
        object_method(owner, sym<"errordismissed">(), reinterpret_cast<void *>(param));
    }
    object_free(d);
    return true;
}

} // namespace kiv::patcher
