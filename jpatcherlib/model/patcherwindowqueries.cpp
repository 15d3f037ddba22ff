// Small requests a patcher answers for its windows, the loader and objects:
// help name, window title, open-file lookup, close permission, obtrusive
// errors and collectives; and the "view" message it passes to its views.
#include "kiv/jpatcherwindow.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/collective.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/locatefile.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "core/standins/windows_standins.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/jpatcher_notify_private.h"

using kiv::box::asPatcher;
using kiv::box::sym;
using kiv::patcher::viewsOf;

namespace {

// The cast drops the parameter list, so the type list given to class_addmethod has to match the
// real signature of F.
template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// A null symbol and the empty symbol count the same, so callers need no null check before using
// this.
bool empty(symbol *s) { return !s || !s->name[0]; }

// jpatcher_helpname writes up to this many bytes, so a caller's buffer must be at least this
// large.
constexpr size_t kHelpBuffer = 512;

// Strips a patcher file suffix in place.
void stripPatcherSuffix(char *name)
{
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_KIVFILES, &count);
    fileformat_stripsuffix(name, types, count);
}

// Tries the base name with each help suffix and stops at the first one the file search finds; a
// zero result from locatefile_extended means found.
bool helpFileExists(const char *base)
{
    for (const char *suffix : {".kivhelp", ".help"}) {
        char name[MAX_PATH_CHARS];
        // A name that does not fit is skipped, since a cut-off name could match some other file.
        if (std::snprintf(name, sizeof name, "%s%s", base, suffix) >= int(sizeof name))
            continue;
        short path = 0;
        t_fourcc type = 0;
        if (locatefile_extended(name, &path, &type, nullptr, 0) == 0)
            return true;
    }
    return false;
}

// ---- messages ----

long viewM(t_jpatcher *x, symbol *s, long argc, t_atom *argv) { return jpatcher_view(&x->ob, s, argc, argv); }
void helpnameM(t_jpatcher *x, char *buffer) { jpatcher_helpname(&x->ob, buffer); }
long forbidcloseM(t_jpatcher *x) { return jpatcher_forbidclose(&x->ob); }
void setcollM(t_jpatcher *x, t_object *collective) { jpatcher_setcoll(&x->ob, collective); }
void frontcollM(t_jpatcher *x, t_object *collective, long noclose) { jpatcher_frontcoll(&x->ob, collective, noclose); }
void pupdateM(t_jpatcher *x, t_object *object, t_object *arg) { jpatcher_pupdate(&x->ob, object, arg); }

// The owner is made later, once the message's sender has returned.
void makemixerpatcherownerM(t_jpatcher *x)
{
    // The qelem is made on the first request and kept in the patcher, so later requests set the
    // same one again. If it can't be made, the request is dropped without an error.
    if (!x->mixerqelem)
        x->mixerqelem = qelem_new(x, asMethod(jpatcher_domakemixerpatcherowner));
    if (x->mixerqelem)
        qelem_set(x->mixerqelem);
}

} // namespace

extern "C" {

// The arguments are an optional view index, a message name and the message's own arguments. "2 foo
// 7" sends foo with 7 to the third view, while "foo 7" sends it to each view in turn. A leading
// number is therefore taken as the index and not as part of the message.
long jpatcher_view(t_object *patcher, symbol *, long argc, t_atom *argv)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || argc < 1 || !argv)
        return -1;
    long first = 0;
    long index = 0;
    if (atom_gettype(argv) == A_LONG) {
        index = long(atom_getlong(argv));
        first = 1;
    }
    if (first >= argc || atom_gettype(argv + first) != A_SYM)
        return -1;
    symbol *message = atom_getsym(argv + first);
    // With "2 foo 7" argc is 3 and first is 1, which leaves one argument starting at argv + 2.
    // With none left the pointer is null, not one past the end.
    long restc = argc - first - 1;
    t_atom *restv = restc > 0 ? argv + first + 1 : nullptr;
    if (first) {
        if (index < 0 || !x->viewlist || index >= linklist_getsize(x->viewlist))
            return -1;
        auto *v = static_cast<t_object *>(linklist_getindex(x->viewlist, index));
        // With an index the caller gets the view's own result; the broadcast below drops the
        // results and answers 0, even when there are no views.
        return v ? long(object_method_typed(v, message, restc, restv, nullptr)) : -1;
    }
    for (t_object *v : viewsOf(x))
        object_method_typed(v, message, restc, restv, nullptr);
    return 0;
}

// An explicit title wins over the patcher's name, and titleflag tells the caller which of the two
// it got. The result is never null: without either one it is the empty symbol.
symbol *jpatcher_get_windowtitle(t_object *patcher, long *titleflag)
{
    t_jpatcher *x = asPatcher(patcher);
    if (x && !empty(x->title)) {
        if (titleflag)
            *titleflag = 1;
        return x->title;
    }
    if (titleflag)
        *titleflag = 0;
    return x && x->name ? x->name : sym<"">();
}

// Goes from each window to its view through "assoc" and from there to the view's patcher, and
// returns the first patcher whose file matches. Null means that none is open.
t_object *jpatcher_windowalreadyopen(const char *filename, short path)
{
    if (!filename)
        return nullptr;
    // Symbols are unique per string, so the file names can be compared by pointer below.
    symbol *file = gensym(filename);
    // Window objects belong to the windows subsystem; headless there are none.
    long n = jwind_getcount();
    for (long i = 0; i < n; ++i) {
        t_object *w = jwind_getat(i);
        auto *view = w ? static_cast<t_object *>(object_attr_getobj(w, sym<"assoc">())) : nullptr;
        auto *p = view ? static_cast<t_object *>(object_attr_getobj(view, sym<"patcher">())) : nullptr;
        t_jpatcher *x = asPatcher(p);
        // A patcher inside a box is passed over even if its file matches, because only a top-level
        // one counts as the open file. A path of 0 accepts any folder.
        if (x && !x->box && x->filename == file && (path == 0 || x->pathid == path))
            return p;
    }
    return nullptr;
}

// Answers 1 when an object in one of this patcher's boxes is on the message stack held by the
// debugger, and reports the error on that object. An empty stack allows closing at once, without
// walking the boxes.
long jpatcher_forbidclose(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || msg_stack_objectcount() == 0)
        return 0;
    for (t_object *box : kiv::box::snapshot(x->boxlist, true)) {
        t_object *o = jbox_get_object(box);
        if (o && msg_stack_contains_object(o)) {
            object_error_obtrusive(o, "%s", str_tr("patcher cannot be closed because objects are in use by debugger"));
            return 1;
        }
    }
    return 0;
}

// Index 0 shows the direct parent, 1 the parent of that, and so on: the loop takes n + 1 steps up.
// Climbing past the top gives null and nothing is shown. A negative index takes no step, so the
// patcher itself is shown.
void jpatcher_openparentindex(t_object *patcher, void *, void *, t_atom *a)
{
    t_object *p = asPatcher(patcher) ? patcher : nullptr;
    t_atom_long n = a ? atom_getlong(a) : 0;
    for (t_atom_long up = 0; p && up <= n; ++up)
        p = jpatcher_get_parentpatcher(p);
    if (p)
        object_method_typed(p, sym<"vis">(), 0, nullptr, nullptr);
}

// Fills in the parts of one stored error that the caller asks for; output pointers may be null.
// owner and param are read only together with object. A bad index returns -1 with object and
// message cleared but the other outputs untouched, so check the result before using them.
long jpatcher_get_obtrusiveerror(t_object *patcher, long index, t_object **object, const char **message,
                                 t_object **owner, t_atom_long *param, const char **hyperlink)
{
    if (object)
        *object = nullptr;
    if (message)
        *message = nullptr;
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !x->obtrusiveerrors || index < 0 || index >= linklist_getsize(x->obtrusiveerrors))
        return -1;
    auto *d = static_cast<t_dictionary *>(linklist_getindex(x->obtrusiveerrors, index));
    if (!d)
        return -1;
    // The entry forgets an object when it is freed, so what it holds is alive.
    if (object) {
        t_object *o = nullptr;
        if (dictionary_getobject(d, sym<"object">(), &o) == KERNEL_ERR_NONE)
            *object = o;
        // Both values get a default first, because an entry may lack either key and the lookup
        // result is not passed on.
        if (owner) {
            *owner = nullptr;
            if (dictionary_getobject(d, sym<"owner">(), &o) == KERNEL_ERR_NONE)
                *owner = o;
        }
        if (param) {
            *param = 0;
            dictionary_getlong(d, sym<"param">(), param);
        }
    }
    if (message)
        dictionary_getstring(d, sym<"message">(), message);
    if (hyperlink) {
        symbol *link = nullptr;
        *hyperlink = dictionary_getsym(d, sym<"hyperlink">(), &link) == KERNEL_ERR_NONE && link ? link->name
                                                                                                 : nullptr;
    }
    return 0;
}

// A patcher keeps one reference to the collective it came from, so the
// collective stays open while the patcher lives and goes with it.
long jpatcher_setcoll(t_object *patcher, t_object *collective)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return -1;
    // Only a collective can be referenced: anything else would be counted
    // through the wrong record.
    if (collective && object_classname(collective) != sym<"xpcoll">()) {
        object_error(patcher, "setcoll: not a collective");
        return -1;
    }
    if (x->collective == collective)
        return 0; // dropping the only reference first could free it
    if (x->collective)
        xpcoll_dereference(reinterpret_cast<t_xpcoll *>(x->collective));
    // The new pointer is stored before its reference is taken. A null collective is allowed and
    // just leaves the patcher without one, after the old reference was given up above.
    x->collective = collective;
    if (collective)
        xpcoll_reference(reinterpret_cast<t_xpcoll *>(collective));
    return 0;
}

// Gives up the reference taken by jpatcher_setcoll. A second call finds no collective and does
// nothing, so the reference can't be dropped twice.
void jpatcher_freecoll(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !x->collective)
        return;
    t_object *c = x->collective;
    // The field is cleared first, so code that runs during the release does not find a pointer to
    // a collective that may be going away.
    x->collective = nullptr;
    xpcoll_dereference(reinterpret_cast<t_xpcoll *>(c));
}

// Ties the patcher to the collective before showing it; if that fails, the window is not touched.
long jpatcher_frontcoll(t_object *patcher, t_object *collective, long noclose)
{
    if (jpatcher_setcoll(patcher, collective))
        return -1;
    // The window flags are set and applied with "exec" before "vis" brings the window up.
    if (noclose) {
        object_method_parse(patcher, sym<"window">(), "flags noclose", nullptr);
        object_method_parse(patcher, sym<"window">(), "exec", nullptr);
    }
    object_method(patcher, sym<"vis">());
    object_attr_setlong(patcher, sym<"noedit">(), 1);
    return 0;
}

// Takes the patcher's name without its suffix, or else the title, or else "patcher". For a patcher
// inside a box that choice stands only if a help file exists for it; otherwise the box's class
// name replaces it. A top-level patcher returns before any file search.
void jpatcher_helpname(t_object *patcher, char *buffer)
{
    if (!buffer)
        return;
    buffer[0] = 0;
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return;
    symbol *name = nullptr;
    if (object_attr_get(patcher, sym<"name">()))
        name = object_attr_getsym(patcher, sym<"name">());
    if (!empty(name)) {
        std::snprintf(buffer, kHelpBuffer, "%s", name->name);
        stripPatcherSuffix(buffer);
    } else {
        std::snprintf(buffer, kHelpBuffer, "%s", !empty(x->title) ? x->title->name : "patcher");
    }
    if (!x->box)
        return;
    // The search uses a stripped copy, because a title placed in the buffer above still has any
    // suffix it came with, and the buffer should keep it.
    char work[kHelpBuffer];
    std::snprintf(work, sizeof work, "%s", buffer);
    stripPatcherSuffix(work);
    if (work[0] && helpFileExists(work))
        return;
    // A box of class newobj says nothing about its content, so "patcher" is given instead, as it
    // is when the class is unknown.
    symbol *cls = object_classname(x->box);
    std::snprintf(buffer, kHelpBuffer, "%s", !cls || cls == sym<"newobj">() ? "patcher" : cls->name);
}

// Runs from the qelem set by makemixerpatcherownerM, so the state is checked again here: the
// engine must exist, and a top-level patcher that already has an owner is left alone. Repeated
// requests thus make no second owner.
void jpatcher_domakemixerpatcherowner(t_object *patcher)
{
    auto *engine = static_cast<t_object *>(sym<"##mixerengineinstance##">()->thing);
    if (!engine || !asPatcher(patcher))
        return;
    t_object *top = jpatcher_gettoppatcher(patcher);
    if (!top)
        return;
    t_object *owner = nullptr;
    if (object_obex_lookup(top, sym<"##mixerpatcherowner##">(), &owner) == KERNEL_ERR_NONE && owner)
        return;
    // The owner registers itself with the top-level patcher; without the
    // host's class nothing is made.
    object_new(sym<"nobox">(), sym<"mixerpatcherowner">(), engine, top);
}

// Makes *atoms hold n atoms and sets *count to match. The pair must start out consistent, since an
// equal count is taken to mean that the block already has the right size. On failure *count
// becomes 0 and the result is -1.
long jpatcher_atomrealloc(long n, long *count, t_atom **atoms)
{
    if (!count || !atoms || n < 0) {
        if (count)
            *count = 0;
        return -1;
    }
    // The block stays in *atoms with a count of 0, so it still has to be freed or passed in again;
    // a later n above 0 differs from the count and resizes it.
    if (n == 0) {
        *count = 0;
        return 0;
    }
    if (!*atoms || *count != n) {
        auto bytes = t_ptr_size(n) * sizeof(t_atom);
        auto *fresh = reinterpret_cast<t_atom *>(*atoms ? sysmem_resizeptr(*atoms, bytes) : sysmem_newptr(bytes));
        if (!fresh) {
            *count = 0;
            return -1;
        }
        *atoms = fresh;
    }
    *count = n;
    return 0;
}

void jpatcher_windowqueries_addmethods(t_class *c)
{
    if (!c)
        return;
    // "view" is declared with A_GIMME because viewM takes a symbol, a count and atoms; the others
    // take plain C arguments, which A_CANT leaves unchecked.
    class_addmethod(c, asMethod(viewM), "view", A_GIMME, 0);
    class_addmethod(c, asMethod(helpnameM), "helpname", A_CANT, 0);
    class_addmethod(c, asMethod(forbidcloseM), "forbidclose", A_CANT, 0);
    class_addmethod(c, asMethod(setcollM), "setcoll", A_CANT, 0);
    class_addmethod(c, asMethod(frontcollM), "frontcoll", A_CANT, 0);
    class_addmethod(c, asMethod(pupdateM), "pupdate", A_CANT, 0);
    class_addmethod(c, asMethod(makemixerpatcherownerM), "makemixerpatcherowner", A_CANT, 0);
}

} // extern "C"
