// A collective written from a patcher's dependency list: the list object's
// "buildcollective" and the patcher's "dependency build".
#include <cstring>
#include <string>

#include "kiv/attr.h"
#include "kiv/collectivewrite.h"
#include "kiv/datetime.h"
#include "kiv/dependencylist.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Writes a patcher and the files it depends on into one collective. jpatcher_builddependencies
// makes the dependency list, asks for a file name and begins the writing;
// dependencylist_buildcollective then adds the patcher's own text first and the usable
// dependencies after it. The collective must already be open for writing when it is handed to the
// list, and finishing and freeing it stay with whoever began it. A dependency that can't be added
// is posted and passed over, so one bad file doesn't stop the build.
constexpr t_fourcc kJson = KIV_FOURCC('J', 'S', 'O', 'N');
constexpr t_fourcc kFolder = KIV_FOURCC('f', 'o', 'l', 'd');
constexpr t_fourcc kFake = KIV_FOURCC('b', 'J', 'A', 'M');

bool nonEmpty(t_symbol *s) { return s && s->name[0]; }

bool isExternType(t_fourcc type)
{
    t_fourcc types[TYPELIST_MAX];
    short n = 0;
    typelist_make(types, TYPELIST_EXTERNS, &n);
    for (short i = 0; i < n; ++i)
        if (types[i] == type)
            return true;
    return false;
}

// The patcher's saved text. Patchers here are never edited after they are
// loaded and give no text of their own ("savetohandle" answers nothing), so
// the text is the file the patcher was loaded from. Null without one.
t_handle patcherText(t_object *patcher)
{
    if (auto h = reinterpret_cast<t_handle>(object_method(patcher, gensym("savetohandle"))))
        return h;
    t_symbol *file = jpatcher_get_filename(patcher);
    const short path = short(object_attr_getlong(patcher, gensym("vol")));
    t_sysfile *f = nullptr;
    if (!nonEmpty(file) || path_opensysfile(file->name, path, &f, PATH_READ_PERM) || !f)
        return nullptr;
    t_handle h = nullptr;
    if (sysfile_readtohandle(f, &h))
        h = nullptr;
    sysfile_close(f);
    return h;
}

// Takes the first nonempty attribute in this order, so a patcher with a file name is stored under
// it and one that has only a title under the title. Null when all three are empty.
t_symbol *patcherEntryName(t_object *patcher)
{
    for (const char *attr : {"filename", "name", "title"}) {
        t_symbol *s = object_attr_getsym(patcher, gensym(attr));
        if (nonEmpty(s))
            return s;
    }
    return nullptr;
}

// The class name is compared before writing and file are read, because those fields mean nothing
// in an object of another class. A collective opened for reading gives null too.
t_xpcoll *asWriter(t_object *o)
{
    auto *x = reinterpret_cast<t_xpcoll *>(o);
    return o && object_classname(o) == gensym("xpcoll") && x->writing && x->file ? x : nullptr;
}

} // namespace

extern "C" {

long dependencylist_buildcollective(t_dependencylist *x, t_object *collective, long flags)
{
    if (!x || object_classname(&x->ob) != gensym("dependencylist"))
        return -1;
    t_xpcoll *c = asWriter(collective);
    if (!c) {
        object_error(&x->ob, "buildcollective: no collective being written");
        return -1;
    }
    if (x->patcher) {
        t_symbol *name = patcherEntryName(x->patcher);
        // Without a name the text isn't read, and without text there is no main entry; the
        // dependencies are added either way. The handle is this function's to free after the add.
        if (t_handle h = name ? patcherText(x->patcher) : nullptr) {
            xpcoll_addhandle(c, h, name->name, kJson, 0, 0,
                             XPCENTRY_FLAG_LOADATOPEN | XPCENTRY_FLAG_MAINPATCHER, systime_seconds());
            sysmem_freehandle(h);
        }
    }
    const long entryFlags = (flags & DEPENDENCYLIST_BUILD_LOWPRIORITY) ? XPCENTRY_FLAG_LOWPRIORITY : 0;
    for (t_llelem *n = x->dependencies ? x->dependencies->head : nullptr; n; n = n->next) {
        auto *d = static_cast<t_dependency *>(n->thing);
        if (!d || !nonEmpty(d->name))
            continue;
        const t_fourcc type = t_fourcc(d->type);
        // An extern is left out only when the flag is set, its type is an extern type and
        // dependencylist_excludedextern accepts its name.
        if ((flags & DEPENDENCYLIST_BUILD_NOFACTORY) && isExternType(type) && dependencylist_excludedextern(d->name))
            continue;
        // Tested before the folder type, so a folder without a path is still reported while one
        // with a path is passed over silently.
        if (!d->path) {
            post("Unable to add %s!", d->name->name);
            continue;
        }
        if (type == kFolder)
            continue;
        post("Adding file %s", d->name->name);
        if (xpcoll_addfile(c, d->name->name, d->name->name, d->path, type, d->diskdate, entryFlags))
            post("Unable to add %s!", d->name->name);
    }
    if ((flags & DEPENDENCYLIST_BUILD_LOWPRIORITY) && !xpcoll_haslowpriority(c)) {
        // Every low-priority build holds at least one low-priority entry.
        static t_handle fake = sysmem_newhandleclear(16);
        // The handle is static: made by the first build that needs it, then used again and not
        // freed, unlike the patcher's text above.
        if (fake) {
            xpcoll_addhandle(c, fake, "fff888aaakkkeee", kFake, 0, 0, XPCENTRY_FLAG_LOWPRIORITY, systime_seconds());
            cpost("adding the fake data thingie\n");
        }
    }
    return 0;
}

void jpatcher_builddependencies(t_object *patcher)
{
    if (!patcher || object_classname(patcher) != gensym("jpatcher"))
        return;
    t_dependencylist *list = dependencylist_new(patcher);
    if (!list)
        return;
    char name[MAX_FILENAME_CHARS] = "";
    if (t_symbol *n = patcherEntryName(patcher)) {
        std::snprintf(name, sizeof name, "%s", n->name);
        t_fourcc patchers[TYPELIST_MAX];
        short count = 0;
        typelist_make(patchers, TYPELIST_KIVFILES, &count);
        fileformat_stripsuffix(name, patchers, count);
    }
    t_fourcc types[2] = {XPCOLL_TYPE_COLLECTIVE, KIV_FOURCC('A', 'P', 'P', 'L')};
    t_fourcc chosen = XPCOLL_TYPE_COLLECTIVE;
    short path = 0;
    dialog_setkey(KIV_FOURCC('c', 'b', 'l', 'd'));
    saveas_autoextension(1);
    saveas_setselectedtype(XPCOLL_TYPE_COLLECTIVE);
    // Any result but 0, such as a cancelled dialog, skips the writing and goes straight to freeing
    // the list.
    if (saveasdialog_extended(name, &path, &chosen, types, 2) == 0) {
        t_xpcoll *c = nullptr;
        if (xpcoll_beginwrite(name, path, &c) == 0 && c) {
            dependencylist_buildcollective(list, &c->ob, 0);
            // A failed finish leaves no file (an older one stays): say so.
            if (short err = xpcoll_endwrite(c))
                kiv_error("%s: error %d writing collective", name, int(err));
            xpcoll_free(c);
        }
    }
    object_free(list);
}

} // extern "C"
