// Closing and saving a window object's document: the closing rules, closing
// every window, save and save-as.
#include "jpatcherlib/windows/jwind_private.h"

#include <cstdio>
#include <cstring>
#include <set>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/attr.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/recent.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::box::sym;

namespace {

// Window objects whose owner was told to close. The owner frees the window
// object, possibly later (a window must not be freed inside its own
// callback); until then closing it again does nothing.
std::set<t_jwind *> s_closed;

bool isEmpty(symbol *s) { return !s || !*s->name; }

constexpr t_fourcc fourcc(const char (&c)[5])
{
    return t_fourcc(uint8_t(c[0])) << 24 | t_fourcc(uint8_t(c[1])) << 16 | t_fourcc(uint8_t(c[2])) << 8 |
           t_fourcc(uint8_t(c[3]));
}

t_atom_long answer(void *v) { return t_atom_long(reinterpret_cast<intptr_t>(v)); }

// The first of the owner's symbol attributes that is set; null when none.
symbol *firstName(t_object *owner, std::initializer_list<symbol *> names)
{
    for (symbol *n : names) {
        symbol *s = object_attr_getsym(owner, n);
        if (!isEmpty(s))
            return s;
    }
    return nullptr;
}

// The closing rule of an edited descendant: does W's patcher sit at or
// below P?
bool isAtOrBelow(t_object *patcher, t_object *p)
{
    for (t_object *q = patcher; q; q = jpatcher_get_parentpatcher(q))
        if (q == p)
            return true;
    return false;
}

} // namespace

namespace kiv::wind {

bool ownerAnswers(t_object *owner, symbol *s)
{
    if (!owner)
        return false;
    method m = object_getmethod(owner, s);
    return m && m != reinterpret_cast<method>(method_false);
}

bool isClosing(t_jwind *x) { return s_closed.count(x) != 0; }
void forgetClosing(t_jwind *x) { s_closed.erase(x); }

} // namespace kiv::wind

using kiv::wind::ownerAnswers;

extern "C" {

long jwind_close(t_object *w)
{
    // A "no cancel" request lasts for one close, whatever its answer.
    struct ClearNoCancel {
        ~ClearNoCancel() { g_kiv_advise_nocancel = 0; }
    } clearNoCancel;
    t_jwind *x = kiv::wind::asWind(w);
    if (!x)
        return 0;
    if (kiv::wind::isClosing(x))
        return 0;
    if (x->window && x->window->isCurrentlyBlockedByAnotherModalComponent()) {
        if (juce::Component *modal = juce::Component::getCurrentlyModalComponent()) {
            // A modal text editor window would pass on silently; there is none
            // in this application, so every modal component is told.
            modal->inputAttemptWhenModal();
            return -1;
        }
    }
    t_object *owner = x->owner;
    if (!owner)
        return 0;
    if (!answer(object_method(owner, sym<"refcountoverride">())) && x->refcount != 0) {
        // Retained (a subpatcher's window): hidden, not closed.
        if (!x->window)
            return 0;
        if (ownerAnswers(owner, sym<"hidewindow">()))
            object_method(owner, sym<"hidewindow">());
        else
            x->window->makeInvisible(0);
        return 0;
    }
    if (answer(object_method(owner, sym<"forbidclose">())))
        return -1;

    // "Don't Save" is remembered and the edited state cleared only when the
    // window really closes: an edited descendant may still refuse.
    bool discard = false;
    bool skipDescendants = false;
    if (object_attr_getchar(owner, sym<"dirty">())) {
        if (x->window && x->window->isVisible())
            kiv::wind::bringToFront(x);
        symbol *name = firstName(owner, {sym<"filename">(), sym<"name">(), sym<"title">()});
        char message[MAX_FILENAME_CHARS + 128];
        snprintf_tr(message, sizeof message, "Save changes to %s before closing?", name ? name->name : "");
        short result = 0;
        bool ask = true;
        if (ownerAnswers(owner, sym<"okclose">())) {
            object_method(owner, sym<"okclose">(), message, &result);
            if (result == 4)
                return -1;
            if (result == 3 || result == 2) {
                discard = result == 2;
                skipDescendants = true;
                ask = false;
            }
        }
        if (ask) {
            switch (wind_advise(&x->ob, "%s", message)) {
            case 2: discard = true; break; // Don't Save
            case 1:
                if (jwind_save(&x->ob) != 0)
                    return -1;
                break;
            default: return -1; // Cancel, or no one answered: the changes stay
            }
        }
    }

    if (!skipDescendants) {
        t_object *p = patcherview_get_patcher(owner);
        for (long i = jwind_getcount() - 1; p && i >= 0; --i) {
            t_jwind *d = kiv::wind::asWind(jwind_getat(i));
            if (!d || d == x || !d->owner || kiv::wind::isClosing(d))
                continue;
            if (!object_attr_getchar(d->owner, sym<"dirty">()))
                continue;
            if (isAtOrBelow(patcherview_get_patcher(d->owner), p) && jwind_close(&d->ob) == -1)
                return -1;
        }
    }

    if (discard)
        object_attr_setchar(owner, sym<"dirty">(), 0);
    s_closed.insert(x);
    // The owner tears itself down and frees this window object with it:
    // nothing of x is touched after this.
    object_method(owner, sym<"close">());
    return 0;
}

long jwind_save(t_object *w)
{
    t_jwind *x = kiv::wind::asWind(w);
    if (!x || !x->owner)
        return -1;
    t_object *owner = x->owner;
    if (ownerAnswers(owner, sym<"rawsave">())) {
        t_atom_long done = 0;
        t_atom_long result = answer(object_method(owner, sym<"rawsave">(), &done));
        if (done)
            return long(result);
    }
    t_atom_long usedSaveFilePath = 0;
    symbol *path = object_attr_getsym(owner, sym<"filepath">());
    if (isEmpty(path)) {
        path = object_attr_getsym(owner, sym<"savefilepath">());
        usedSaveFilePath = 1;
    }
    if (!isEmpty(path)) {
        short id = 0;
        char name[MAX_FILENAME_CHARS] = "";
        if (path_frompathname(path->name, &id, name) == 0 && *name &&
            answer(object_method(owner, sym<"saveto">(), name, reinterpret_cast<void *>(intptr_t(id)),
                                 reinterpret_cast<void *>(intptr_t(usedSaveFilePath)))) == 0)
            return 0;
    }
    return jwind_saveas(w);
}

long jwind_saveas(t_object *w)
{
    t_jwind *x = kiv::wind::asWind(w);
    if (!x || !x->owner)
        return -1;
    t_object *owner = x->owner;
    dialog_setkey(fourcc("msav"));
    t_fourcc type = 0;
    object_method(owner, sym<"getdeftype">(), &type);
    // The count is read as a long whatever width the owner writes: the
    // value stays right for a short written into a zeroed long.
    long count = 0;
    t_fourcc *types = nullptr;
    object_method(owner, sym<"gettypelist">(), &count, &types);
    if (!types || count < 0)
        count = 0;
    char ext[MAX_FILENAME_CHARS] = "";
    object_method(owner, sym<"getdefext">(), ext);
    ext[sizeof ext - 1] = 0;

    char name[MAX_FILENAME_CHARS] = "";
    short pathid = 0;
    symbol *filepath = object_attr_getsym(owner, sym<"filepath">());
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    if (!isEmpty(filepath) && path_frompathname(filepath->name, &id, file) == 0 && *file) {
        saveasdialog_pathset(id, 1);
        std::snprintf(name, sizeof name, "%s", file);
        pathid = id;
    } else if (symbol *s = firstName(owner, {sym<"filename">(), sym<"name">()})) {
        char suffix[MAX_FILENAME_CHARS] = "";
        fileformat_typesuffix(s->name, suffix, types, count);
        std::snprintf(name, sizeof name, "%s%s", s->name, *suffix ? "" : ext);
    } else {
        std::snprintf(name, sizeof name, "Untitled%.*s", int(sizeof name - 9), ext);
    }

    long result = -1;
    if (saveasdialog_extended(name, &pathid, &type, types, short(count)) == 0) {
        result = long(answer(object_method(owner, sym<"saveto">(), name, reinterpret_cast<void *>(intptr_t(pathid)),
                                           reinterpret_cast<void *>(intptr_t(0)))));
        if (result == 0)
            recent_add(name, pathid, type);
    }
    if (types)
        sysmem_freeptr(types);
    return result;
}

} // extern "C"

namespace kiv::wind {

// Closes every window: the edited ones first, then those with a close
// button, then all. -1 as soon as one stays open. The edited ones ask
// before anything else closes: a window closed earlier frees its patcher
// from the queue, which the question's loop serves, and with it objects
// whose editors were still to ask (or were asking).
void *closeAll(void *)
{
    for (int pass = 0; pass <= 2; ++pass) {
        for (long i = jwind_getcount() - 1; i >= 0; --i) {
            t_jwind *w = asWind(jwind_getat(i));
            if (!w)
                continue;
            if (pass == 0 && !(w->owner && object_attr_getchar(w->owner, sym<"dirty">())))
                continue;
            if (pass == 1 && !(w->window && w->window->hasClose))
                continue;
            if (jwind_close(&w->ob) == -1)
                return reinterpret_cast<void *>(intptr_t(-1));
        }
    }
    return nullptr;
}

} // namespace kiv::wind
