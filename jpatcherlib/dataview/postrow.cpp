// Console rows: one per finished line, with a weak reference to the poster,
// and the viewer's side of adding them to the data view in batches.
//
// A poster may own thousands of rows: rather than each row listening for
// the poster's "free", one listener is attached per poster and a table
// from poster to its rows clears them all at once.
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/kivwindow_private.h"
#include "kiv/jdataview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Turns console lines into row objects and hands them to the data view in batches.
// kivviewer_addrow creates a row, appends it to the viewer's list and queues it in pending;
// kivviewer_flushrows passes the queue on once it is full enough or the caller forces it. Each
// row's poster pointer is backed by s_watched, whose entries exist only while s_listener is
// attached to the poster. Freeing a row has to undo all of this: the table entry, the window's
// open row and the queue.
t_class *s_postrowClass = nullptr;

// Main thread only.
std::unordered_map<t_object *, std::unordered_set<t_postrow *>> s_watched;
// Attached to every poster that has rows; a postrow outside every list.
t_postrow *s_listener = nullptr;

bool isLive(t_object *o) { return o && o->o_magic == OB_MAGIC; }

// Created on first need, and null until postrow_initclass has registered the class. It is a
// postrow so that postrow_notify receives the posters' messages.
t_postrow *listener()
{
    if (!s_listener && s_postrowClass)
        s_listener = static_cast<t_postrow *>(object_alloc(s_postrowClass));
    return s_listener;
}

using Watched = std::unordered_map<t_object *, std::unordered_set<t_postrow *>>;

// The poster's entry, attaching the listener first; none when the poster
// cannot be watched.
Watched::iterator watchPoster(t_object *poster)
{
    auto it = s_watched.find(poster);
    if (it == s_watched.end()) {
        t_postrow *l = listener();
        // Attaches before the entry is made, so a poster that refuses leaves no entry behind.
        // Later rows find the entry and skip this: 1000 rows of one poster need one attachment.
        if (!l || object_attach_byptr_register(l, poster, gensym("nobox")) != KERNEL_ERR_NONE)
            return s_watched.end();
        it = s_watched.emplace(poster, std::unordered_set<t_postrow *>{}).first;
    }
    return it;
}

void watch(t_postrow *row, t_object *poster)
{
    auto it = watchPoster(poster);
    if (it == s_watched.end())
        return; // not watchable: the row keeps no reference
    it->second.insert(row);
    row->object = poster;
}

void unwatch(t_postrow *row)
{
    t_object *poster = row->object;
    row->object = nullptr;
    if (!poster)
        return;
    auto it = s_watched.find(poster);
    if (it == s_watched.end())
        return;
    it->second.erase(row);
    t_jkivwindow *x = jkivwindow_current();
    // The last row normally ends the watch. While the window still has this poster as
    // pendingobject the entry stays, even empty, because the poster's "free" must still clear that
    // pointer.
    if (it->second.empty() && !(x && x->pendingobject == poster)) {
        s_watched.erase(it);
        if (s_listener)
            object_detach_byptr(s_listener, poster);
    }
}

t_kivviewer *viewerOr(t_kivviewer *v)
{
    if (v)
        return v;
    t_jkivwindow *x = jkivwindow_current();
    return x ? x->viewer : nullptr;
}

// Removes every reference the console keeps to the row before its text goes. If the row is the
// listener itself, listener() will make a new one on next use.
void postrow_free(t_postrow *row)
{
    if (row == s_listener)
        s_listener = nullptr;
    unwatch(row);
    if (t_jkivwindow *x = jkivwindow_current()) {
        if (x->openrow == row)
            x->openrow = nullptr;
        // A row freed before it reached the data view must not reach it.
        if (t_kivviewer *v = x->viewer) {
            // Compacts the queue in place and keeps its order: freeing B from {A, B, C} moves C to
            // slot 1 and leaves a count of 2.
            t_int64 n = 0;
            for (t_int64 i = 0; i < v->pendingcount; ++i)
                if (v->pending[i] != row)
                    v->pending[n++] = v->pending[i];
            v->pendingcount = n;
        }
    }
    sysmem_freeptr(row->text);
    row->text = nullptr;
}

// Runs on the shared listener, so it finds the affected rows through the table, with the sender as
// key. Clearing their pointers first means a later unwatch of these rows returns early and doesn't
// touch the freed poster.
void postrow_notify(t_postrow *, symbol *, symbol *msg, void *sender, void *)
{
    static symbol *const s_free = gensym("free");
    if (msg != s_free)
        return;
    auto *poster = static_cast<t_object *>(sender);
    auto it = s_watched.find(poster);
    if (it != s_watched.end()) {
        for (t_postrow *r : it->second)
            r->object = nullptr;
        s_watched.erase(it);
    }
    if (t_jkivwindow *x = jkivwindow_current(); x && x->pendingobject == poster)
        x->pendingobject = nullptr;
}

} // namespace

namespace kiv::console {

// Makes sure the poster has an entry, possibly with no rows, so that its "free" reaches
// postrow_notify and clears the window's pendingobject.
void keepwatch(t_object *poster)
{
    if (isLive(poster))
        watchPoster(poster);
}

} // namespace kiv::console

extern "C" {

// Prefers the name the object gives through "postname", then its class name. An object that isn't
// live gives the empty symbol without being called.
symbol *postrow_refname(t_object *x)
{
    static symbol *const s_empty = gensym("");
    static symbol *const s_postname = gensym("postname");
    if (!isLive(x))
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

void postrow_initclass(void)
{
    if (s_postrowClass)
        return;
    t_class *c = class_new("postrow", nullptr, kiv::objsys::as_method(postrow_free), sizeof(t_postrow), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::objsys::as_method(postrow_notify), "notify", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_postrowClass = c;
}

t_postrow *postrow_new(t_object *obj, symbol *name, const char *text, long kind)
{
    static symbol *const s_empty = gensym("");
    static symbol *const s_jpatcher = gensym("jpatcher");
    static symbol *const s_patcher = gensym("patcher");
    postrow_initclass();
    if (!s_postrowClass)
        return nullptr;
    auto *row = static_cast<t_postrow *>(object_alloc(s_postrowClass));
    if (!row)
        return nullptr;
    const char *t = text ? text : "";
    size_t len = std::strlen(t);
    row->text = sysmem_newptr(static_cast<t_ptr_size>(len + 1));
    if (row->text)
        std::memcpy(row->text, t, len + 1);
    row->name = !name ? s_empty : name == s_jpatcher ? s_patcher : name;
    row->kind = kind;
    row->order = 0;
    // Set before watch, which leaves the field alone when the poster cannot be watched.
    row->object = nullptr;
    if (isLive(obj))
        watch(row, obj);
    return row;
}

// Joins the texts with one space: "ab" and "cd" take 2 + 1 + 2 + 1 = 6 bytes, the last for the
// closing zero. If the allocation fails, the old text stays as it was.
void postrow_append(t_postrow *row, const char *text)
{
    if (!row || !text)
        return;
    size_t old = row->text ? std::strlen(row->text) : 0;
    size_t add = std::strlen(text);
    char *s = sysmem_newptr(static_cast<t_ptr_size>(old + 1 + add + 1));
    if (!s)
        return;
    if (old)
        std::memcpy(s, row->text, old);
    s[old] = ' ';
    std::memcpy(s + old + 1, text, add + 1);
    sysmem_freeptr(row->text);
    row->text = s;
}

t_object *postrow_getobject(t_postrow *row)
{
    return row && isLive(row->object) ? row->object : nullptr;
}

void postrow_invalidate(t_postrow *row)
{
    t_kivviewer *v = viewerOr(nullptr);
    if (row && v && v->dv)
        jdataview_redrawrow(v->dv, row);
}

t_postrow *kivviewer_addrow(t_kivviewer *v, t_object *obj, symbol *name, const char *text, long kind)
{
    v = viewerOr(v);
    if (!v || !v->rows)
        return nullptr;
    t_postrow *row = postrow_new(obj, name, text, kind);
    if (!row)
        return nullptr;
    // Taken before the append, so the first row of an empty list gets 0.
    row->order = static_cast<t_int64>(linklist_getsize(v->rows));
    linklist_append(v->rows, row);
    v->pending[v->pendingcount++] = row;
    // Runs after every row, so the queue is emptied as soon as it reaches KIVWINDOW_BATCH and
    // can't grow beyond that.
    kivviewer_flushrows(v, 0);
    return row;
}

void kivviewer_appendtorow(t_kivviewer *v, t_postrow *row, const char *text)
{
    v = viewerOr(v);
    // Forced, so that a row still waiting in the queue is in the data view before it is redrawn.
    // Without a viewer the text is still extended.
    if (v)
        kivviewer_flushrows(v, 1);
    postrow_append(row, text);
    if (v && v->dv && row)
        jdataview_redrawrow(v->dv, row);
}

void kivviewer_flushrows(t_kivviewer *v, long force)
{
    v = viewerOr(v);
    if (!v || v->pendingcount == 0 || (!force && v->pendingcount < KIVWINDOW_BATCH))
        return;
    if (v->dv) {
        jdataview_addrows(v->dv, static_cast<long>(v->pendingcount), reinterpret_cast<t_rowref *>(v->pending));
        jdataview_showrow(v->dv, v->pending[v->pendingcount - 1]);
    }
    // Reset even when there is no data view; the rows themselves remain in the viewer's list.
    v->pendingcount = 0;
}

} // extern "C"
