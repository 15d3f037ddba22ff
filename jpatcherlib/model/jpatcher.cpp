// The patcher object: record, defaults, box and cord lists, the id table,
// freebang/closebang and the teardown order.
#include "kiv/jpatcher.h"
#include "kiv/project.h"
#include "kiv/jpatcherwindow.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherscript.h"
#include "kiv/jpatcherviews.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jpatchermethods.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherquery.h"
#include "kiv/legacyfonts.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/objbox.h"
#include "kiv/atomtext.h"
#include "kiv/post.h"
#include "kiv/path.h"
#include "kiv/patchercompanions.h"
#include "kiv/patcheriter.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/param_object.h"

#include "kiv/defaults.h"
#include "kiv/legacycompat.h"
#include "kiv/defaults.h"
#include "kiv/attrattr.h"
#include "kiv/loadbang.h"
#include "kiv/loader.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/sched.h"
#include "kiv/pvar.h"
#include "kiv/qelem.h"
#include "jpatcherlib/model/jpatcher_boxindex.h"
#include "jpatcherlib/model/jpatcher_drag.h"
#include "jpatcherlib/model/jpatcher_loadreport.h"
#include "jpatcherlib/model/jpatcher_notify_private.h"
#include "jpatcherlib/model/obtrusive_entries.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {
// Nonzero while a bpatcher builds the patcher it holds.
int s_hideSubpatchers = 0;
} // namespace

namespace kiv::patcher {
HideSubpatchers::HideSubpatchers() { ++s_hideSubpatchers; }
HideSubpatchers::~HideSubpatchers() { --s_hideSubpatchers; }
} // namespace kiv::patcher

// Id -> linked boxes, so finding a cord's ends stays constant time per cord.
// Every linked box is in it (a null id too), so a rename can tell whether the
// box is linked. "broken" (out of memory once) sends lookups back to the list.
// "linked" counts what went through link/unlink: when it differs from the
// list's size the list was edited directly and the index is rebuilt from it.
// The cords of the cord list ride along, so that telling whether a cord
// notification comes from one of this patcher's cords does not walk the list
// for every cord made into an open patcher. "lineslinked" and "linesbroken"
// play the parts of "linked" and "broken".
struct _jpatcher_boxids {
    std::unordered_multimap<symbol *, t_object *> ids;
    t_atom_long linked = 0;
    bool broken = false;
    std::unordered_set<t_object *> lines;
    t_atom_long lineslinked = 0;
    bool linesbroken = false;
};

namespace {

symbol *boxIdOf(t_object *box) { return reinterpret_cast<t_jbox *>(box)->id; }

void boxIndexAdd(t_jpatcher *x, t_object *box, symbol *id)
{
    try {
        if (!x->boxids)
            return; // built from the list on the next lookup
        if (!x->boxids->broken)
            x->boxids->ids.emplace(id, box);
    } catch (...) {
        if (x->boxids) {
            x->boxids->ids.clear();
            x->boxids->broken = true;
        }
    }
}

bool boxIndexEnsure(t_jpatcher *x)
{
    if (!x->boxids) {
        try {
            x->boxids = new _jpatcher_boxids;
        } catch (...) {
            return false;
        }
    }
    return true;
}

void boxIndexRebuild(t_jpatcher *x)
{
    if (!boxIndexEnsure(x))
        return;
    _jpatcher_boxids *ix = x->boxids;
    ix->ids.clear();
    ix->broken = false;
    ix->linked = linklist_getsize(x->boxlist);
    struct Collect {
        std::vector<t_object *> items;
        bool failed = false;
    } all;
    linklist_funall(x->boxlist, reinterpret_cast<method>(reinterpret_cast<void (*)()>(+[](void *o, void *arg) {
        auto *c = static_cast<Collect *>(arg);
        try {
            c->items.push_back(static_cast<t_object *>(o));
        } catch (...) {
            c->failed = true;
        }
    })), &all);
    try {
        if (all.failed)
            throw std::bad_alloc();
        for (t_object *o : all.items)
            if (o && class_is_box(object_class(o)))
                ix->ids.emplace(boxIdOf(o), o);
    } catch (...) {
        ix->ids.clear();
        ix->broken = true;
    }
}

void lineIndexRebuild(t_jpatcher *x)
{
    if (!x->linelist || !boxIndexEnsure(x))
        return;
    _jpatcher_boxids *ix = x->boxids;
    ix->lines.clear();
    ix->linesbroken = false;
    ix->lineslinked = linklist_getsize(x->linelist);
    struct Collect {
        std::unordered_set<t_object *> *lines;
        bool failed = false;
    } all{&ix->lines};
    linklist_funall(x->linelist, reinterpret_cast<method>(reinterpret_cast<void (*)()>(+[](void *o, void *arg) {
        auto *c = static_cast<Collect *>(arg);
        try {
            c->lines->insert(static_cast<t_object *>(o));
        } catch (...) {
            c->failed = true;
        }
    })), &all);
    if (all.failed) {
        ix->lines.clear();
        ix->linesbroken = true;
    }
}

// True when the entry was there, i.e. the box was linked.
bool boxIndexRemove(t_jpatcher *x, t_object *box, symbol *id)
{
    if (!x->boxids)
        return false;
    auto [first, last] = x->boxids->ids.equal_range(id);
    for (auto it = first; it != last; ++it) {
        if (it->second == box) {
            x->boxids->ids.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace


namespace {

t_class *s_class = nullptr;
std::once_flag s_classOnce;

std::mutex s_mutex; // guards the tables below
std::unordered_map<symbol *, t_jpatcher *> s_ids;
std::unordered_set<t_object *> s_foreignDisabled; // stand-in patchers of other classes
t_atom_long s_nextId = 1;
double s_defaultGrid[2] = {15., 15.};
std::atomic<t_atom_long> s_instances{0};

template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

t_jpatcher *asPatcher(t_object *x)
{
    static symbol *const s_jpatcher = sym<"jpatcher">();
    if (!x || !s_class || object_classname(x) != s_jpatcher)
        return nullptr;
    return reinterpret_cast<t_jpatcher *>(x);
}

// The object a box wraps, or null when x is not a box or wraps nothing but
// itself.
t_object *wrappedObject(t_object *box)
{
    t_class *c = box ? object_class(box) : nullptr;
    if (!c || !class_is_box(c))
        return nullptr;
    t_object *o = reinterpret_cast<t_jbox *>(box)->object;
    return (o && o != box) ? o : nullptr;
}

void redrawTask(t_jpatcher *x) { jpatcher_redrawqfn(&x->ob); }

// Removes x's current id from the table and registers a new one.
void takeNewId(t_jpatcher *x)
{
    char buf[48];
    std::lock_guard<std::mutex> lock(s_mutex);
    if (x->patcherid) {
        auto it = s_ids.find(x->patcherid);
        if (it != s_ids.end() && it->second == x)
            s_ids.erase(it);
    }
    snprintf(buf, sizeof buf, "pat-%lld", static_cast<long long>(s_nextId++));
    x->patcherid = gensym(buf);
    s_ids[x->patcherid] = x;
}

void dropId(t_jpatcher *x)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!x->patcherid)
        return;
    auto it = s_ids.find(x->patcherid);
    if (it != s_ids.end() && it->second == x)
        s_ids.erase(it);
}

void setColor(t_jrgba &c, double r, double g, double b, double a) { c = t_jrgba{r, g, b, a}; }

// Frees every object of a list from the head; the objects' own unlink
// requests are ignored meanwhile (freeing is set).
void freeListObjects(t_linklist *ll)
{
    if (!ll)
        return;
    while (linklist_getsize(ll) > 0) {
        void *o = linklist_getindex(ll, 0);
        linklist_chuckindex(ll, 0);
        if (o)
            object_free(o);
    }
    linklist_chuck(ll);
}

void freeOwned(t_object *&o)
{
    if (o) {
        object_free(o);
        o = nullptr;
    }
}

void *newMethod(symbol *s, long argc, t_atom *argv) { return jpatcher_new(s, argc, argv); }
void freeMethod(t_jpatcher *x) { jpatcher_free(&x->ob); }
void closebangMethod(t_jpatcher *x) { jpatcher_closebang(&x->ob); }
void dirtyMethod(t_jpatcher *x) { jpatcher_dirty(&x->ob); }
void cleanMethod(t_jpatcher *x) { jpatcher_clean(&x->ob); }
// Answers the patcher: a message-text document's last message is its "pop",
// and the loader takes what that answers as the document.
void *popMethod(t_jpatcher *x, long show)
{
    jpatcher_pop(&x->ob, show);
    return x;
}
void loadbangMethod(t_jpatcher *x) { jpatcher_loadbang(&x->ob); }
void getnextloadbangMethod(t_jpatcher *x, void **next) { jpatcher_getnextloadbang(&x->ob, next); }
void setnextloadbangMethod(t_jpatcher *x, void *next) { jpatcher_setnextloadbang(&x->ob, next); }

bool isHashtab(void *p)
{
    auto *o = static_cast<t_object *>(p);
    return o && o->o_magic == OB_MAGIC && object_classname(o) == sym<"hashtab">();
}

// The prototype table a top-level patcher adopts once: set for a patcher that
// an outside host builds (jpatcher_setobexprototype).
t_hashtab *nextObexPrototype()
{
    void *t = sym<"##nextobexprototype##">()->thing;
    return isHashtab(t) ? static_cast<t_hashtab *>(t) : nullptr;
}

// A patcher built for an outside host runs on a scheduler of its own, which
// it owns (freed with it) and which is current while its boxes are made.
t_scheduler *ownScheduler(t_jpatcher *x, t_hashtab *prototype)
{
    t_scheduler *own = scheduler_new();
    if (!own)
        return nullptr;
    object_attr_setobj(own, sym<"owner">(), x);
    object_obex_storeflags(x, sym<"#S">(), &own->s_ob, OBJ_FLAG_DATA);
    t_object *plug = nullptr;
    if (hashtab_lookup(prototype, sym<"##pluginterface##">(), &plug) == KERNEL_ERR_NONE && plug)
        object_obex_storeflags(plug, sym<"#S">(), &own->s_ob, OBJ_FLAG_DATA);
    // Chained to the global scheduler only when the patcher made its plug
    // interface itself, which needs the host's mixer engine.
    scheduler_chaintoglobal(own, 0);
    return own;
}

// The obex entries every patcher made inside another copies from it, or
// that the next top-level patcher takes from its one-time prototype.
void inheritObexPrototype(t_jpatcher *x)
{
    t_hashtab *table = nextObexPrototype();
    const bool fresh = table != nullptr;
    if (fresh) {
        sym<"##nextobexprototype##">()->thing = nullptr; // used once
    } else if (x->savedpatcher) {
        t_object *inherited = nullptr;
        if (object_obex_lookup(x->savedpatcher, sym<"##obexprototype##">(), &inherited) == KERNEL_ERR_NONE &&
            isHashtab(inherited))
            table = reinterpret_cast<t_hashtab *>(inherited);
    }
    if (!table)
        return;
    long plugcontext = 2;
    t_object *plug = nullptr;
    if (hashtab_lookup(table, sym<"##pluginterface##">(), &plug) == KERNEL_ERR_NONE && plug &&
        object_attr_get(plug, sym<"plugcontext">()))
        plugcontext = long(object_attr_getlong(plug, sym<"plugcontext">()));
    t_hashtab *kept = fresh ? hashtab_new(0) : nullptr;
    long count = 0;
    symbol **keys = nullptr;
    if (hashtab_getkeys(table, &count, &keys) == KERNEL_ERR_NONE) {
        for (long i = 0; i < count; ++i) {
            // Joining a collective waits for the collectives.
            if (keys[i] == sym<"collective">() || (keys[i] == sym<"defaults">() && plugcontext == 2))
                continue;
            t_object *value = nullptr;
            long flags = 0;
            if (hashtab_lookupflags(table, keys[i], &value, &flags) != KERNEL_ERR_NONE)
                continue;
            object_obex_storeflags(x, keys[i], value, flags | OBJ_FLAG_REF);
            if (kept && (flags & 0x200))
                hashtab_storeflags(kept, keys[i], value, flags | OBJ_FLAG_REF);
        }
        sysmem_freeptr(keys);
    }
    if (kept) {
        hashtab_storeflags(kept, sym<"#RP">(), &x->ob, OBJ_FLAG_REF);
        object_obex_storeflags(x, sym<"##obexprototype##">(), reinterpret_cast<t_object *>(kept), OBJ_FLAG_OBJ);
    } else if (!fresh) {
        object_obex_storeflags(x, sym<"##obexprototype##">(), reinterpret_cast<t_object *>(table), OBJ_FLAG_REF);
    }
}

// The object defaults and the patcher's own "defaults" entry: their
// changes of class defaults reach the patcher's notify method.
void attachDefaults(t_jpatcher *x, bool attach)
{
    t_object *own = nullptr;
    object_obex_lookup(x, sym<"defaults">(), &own);
    for (t_object *d : {defaults_getinstance(), own}) {
        if (!d)
            continue;
        if (attach)
            object_attach_byptr_register(x, d, sym<"nobox">());
        else
            object_detach_byptr(x, d);
    }
}
void connectMethod(t_jpatcher *x, symbol *s, long argc, t_atom *argv) { jpatcher_connect(&x->ob, s, argc, argv); }
void disconnectMethod(t_jpatcher *x, symbol *s, long argc, t_atom *argv)
{
    jpatcher_disconnect(&x->ob, s, argc, argv);
}
void *linefromobjectsMethod(t_jpatcher *x, t_object *src, t_object *dst, long outnum, long innum)
{
    return jpatcher_linefromobjects(&x->ob, src, dst, outnum, innum);
}
void *overriddenMethod(t_jpatcher *x, struct kivclass *c) { return jpatcher_getoverriddenprototype(&x->ob, c); }
void patcherMethod(t_jpatcher *x, symbol *s, long argc, t_atom *argv) { jpatcher_patcher(&x->ob, s, argc, argv); }
void imbedMethod(t_jpatcher *x, t_object *box) { jpatcher_imbed(&x->ob, box); }
// Without a GUI no view is made; the message is accepted and nothing fails.
void visMethod(t_jpatcher *x, symbol *, long, t_atom *) { jpatcher_vis_imp(&x->ob, 1); }

bool holdsBox(t_jpatcher *x, t_object *box)
{
    return box && x->boxlist && linklist_objptr2index(x->boxlist, box) >= 0;
}

// Whether `line` (any pointer) is in the cord list.
bool holdsLine(t_jpatcher *x, t_object *line)
{
    if (!line || !x->linelist)
        return false;
    _jpatcher_boxids *ix = x->boxids;
    if (!ix || ix->linesbroken || ix->lineslinked != linklist_getsize(x->linelist)) {
        lineIndexRebuild(x);
        ix = x->boxids;
    }
    if (ix && !ix->linesbroken)
        return ix->lines.count(line) != 0;
    return linklist_objptr2index(x->linelist, line) >= 0;
}

// The patcher observes itself: a box of this patcher being freed reaches
// the box channel here, so its cords go with it.
bool hasDefaultName(t_object *o, symbol *attr)
{
    return object_attr_get(o, attr) && object_attr_attr_get(o, attr, sym<"defaultname">());
}

// The object defaults changed a class attribute's default: the patcher and
// its boxes of that class move with it while they still hold the old value,
// unless the patcher's own defaults object names that default.
void defaultValueChanged(t_jpatcher *x, void *sender, t_defaults_change *ch)
{
    if (!ch || !ch->attrname)
        return;
    t_object *own = nullptr;
    if (object_obex_lookup(x, sym<"defaults">(), &own) == KERNEL_ERR_NONE && own && own != sender && ch->name &&
        object_attr_get(own, ch->name))
        return;
    if (object_classname(x) == ch->classname && hasDefaultName(&x->ob, ch->attrname))
        defaults_setdefaultvalue(&x->ob, ch);
    long n = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(&x->ob, &n, &boxes) != 0 || !boxes)
        return;
    for (long i = 0; i < n; ++i) {
        auto *b = static_cast<t_object *>(atom_getobj(boxes + i));
        if (b && object_classname(b) == ch->classname && hasDefaultName(b, ch->attrname))
            defaults_setdefaultvalue(b, ch);
    }
    sysmem_freeptr(boxes);
}

void notifyMethod(t_jpatcher *x, symbol *, symbol *msg, void *sender, void *data)
{
    static symbol *const s_defaultvaluechanged = sym<"defaultvaluechanged">();
    static symbol *const s_free = sym<"free">();
    static symbol *const s_jpatchline = sym<"jpatchline">();
    if (msg == s_defaultvaluechanged) {
        defaultValueChanged(x, sender, static_cast<t_defaults_change *>(data));
        return;
    }
    // Its project going away: the patcher forgets it.
    if (msg == s_free && sender && sender == x->project) {
        x->project = nullptr;
        x->embedproject = 0;
        return;
    }
    // Selections, drags and moves in one of its views.
    if (jpatcher_viewmessage_notify(&x->ob, msg, static_cast<t_object *>(sender), data))
        return;
    auto *box = static_cast<t_object *>(data);
    if (msg == s_free && !x->freeing && holdsBox(x, box) && class_is_box(object_class(box))) {
        jpatcher_boxnotify(&x->ob, box, msg);
        return;
    }
    // A box that became ready: the views make its component. With no view
    // there is nobody to tell, so loading skips the search.
    static symbol *const s_newobject = sym<"newobject">();
    if (msg == s_newobject && !x->freeing && x->viewlist && linklist_getsize(x->viewlist) > 0 && holdsBox(x, box) &&
        class_is_box(object_class(box))) {
        jpatcher_boxnotify(&x->ob, box, msg);
        return;
    }
    // A cord of this patcher tells the patcher: its views hear it.
    // Membership first: data need not be an object at all.
    if (box && !x->freeing && holdsLine(x, box) && object_classname(box) == s_jpatchline)
        jpatcher_linenotify(&x->ob, box, msg);
}

void makeClass()
{
    t_class *c = class_new("jpatcher", asMethod(newMethod), asMethod(freeMethod),
                           sizeof(t_jpatcher), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, asMethod(closebangMethod), "closebang", 0);
    class_addmethod(c, asMethod(dirtyMethod), "dirty", 0);
    class_addmethod(c, asMethod(cleanMethod), "clean", 0);
    class_addmethod(c, asMethod(popMethod), "pop", A_DEFLONG, 0);
    class_addmethod(c, asMethod(loadbangMethod), "loadbang", 0);
    class_addmethod(c, asMethod(getnextloadbangMethod), "getnextloadbang", A_CANT, 0);
    class_addmethod(c, asMethod(setnextloadbangMethod), "setnextloadbang", A_CANT, 0);
    // Answers the box it made: callers read it from the result atom.
    class_addmethod(c, asMethod(jpatcher_newobject), "newobject", A_GIMMEBACK, 0);
    class_addmethod(c, asMethod(connectMethod), "connect", A_GIMME, 0);
    class_addmethod(c, asMethod(disconnectMethod), "disconnect", A_GIMME, 0);
    class_addmethod(c, asMethod(linefromobjectsMethod), "linefromobjects", A_CANT, 0);
    class_addmethod(c, asMethod(overriddenMethod), "getoverriddenprototype", A_CANT, 0);
    class_addmethod(c, asMethod(patcherMethod), "patcher", A_GIMME, 0);
    class_addmethod(c, asMethod(patcherMethod), "p", A_GIMME, 0);
    class_addmethod(c, asMethod(imbedMethod), "imbed", A_CANT, 0);
    class_addmethod(c, asMethod(visMethod), "vis", A_GIMME, 0);
    class_addmethod(c, asMethod(notifyMethod), "notify", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_newpatchline), "newpatchline", A_GIMMEBACK, 0);
    class_addmethod(c, asMethod(jpatcher_restorelines), "restorelines", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_baglines), "baglines", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_freelinesconnectedto), "freelinesconnectedto", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_lcolor), "lcolor", A_LONG, 0);
    class_addmethod(c, asMethod(jpatcher_hidden), "hidden", A_GIMME, 0);
    jpatcher_registerinternals(c);
    class_addmethod(c, asMethod(jpatcher_addpvar), "addpvar", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_appendtodictionary), "appendtodictionary", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_deletepvar), "deletepvar", A_CANT, 0);
    jpatcher_notify_addmethods(c);
    // Methods kept beside the parts of the model they belong to.
    jpatcher_lookup_addmethods(c);
    jpatcher_arrange_addmethods(c);
    jpatcher_windowqueries_addmethods(c);
    jpatcher_drag_addmethods(c);
    jpatcher_methods_addmethods(c);
    jpatcher_attrs_addattrs(c);
    class_register(sym<"nobox">(), c);
    s_class = c;
    filewatchermanager_initclass();
    filewatcherclient_initclass();
    patchertabimpl_initclass();
}

} // namespace

extern "C" {

void jpatcher_initclass(void) { std::call_once(s_classOnce, makeClass); }

t_object *jpatcher_new(symbol *, long argc, t_atom *argv)
{
    jpatcher_initclass();
    if (!s_class)
        return nullptr;
    // Each level of patchers built inside one another holds stack until the
    // outermost is done: a file nesting them without end is stopped here.
    if (!kiv::load::may_nest(sym<"#P">()->thing))
        return nullptr;
    auto *x = static_cast<t_jpatcher *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (object_register(sym<"nobox">(), symbol_unique(), x) != x) {
        // Nothing else is built: the free method sees an already-freed record.
        x->freed = 1;
        object_free(x);
        return nullptr;
    }
    symbol *pp = sym<"#P">(), *pb = sym<"#B">();
    x->savedpatcher = pp->thing;
    x->savedbox = pb->thing;
    x->fontstate = reinterpret_cast<t_jpatcher_fontstate *>(sysmem_newptrclear(sizeof(t_jpatcher_fontstate)));
    pp->thing = &x->ob;
    t_dictionary *d = nullptr;
    if (argc >= 1 && argv && atom_gettype(argv) == A_OBJ) {
        auto *o = static_cast<t_object *>(atom_getobj(argv));
        if (o && object_classname(o) == sym<"dictionary">())
            d = reinterpret_cast<t_dictionary *>(o);
    }
    x->constructing = 1;
    // A top-level patcher's whole construction, subpatchers included, is
    // one loading event naming it.
    bool loadingContext = !x->savedpatcher &&
                          eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_CONSTRUCTION, nullptr, &x->ob);
    // A subpatcher runs in its parent's scheduler; its boxes are made there.
    t_scheduler *prevsched = nullptr;
    bool schedSet = false;
    if (x->savedpatcher && static_cast<t_object *>(x->savedpatcher)->o_magic == OB_MAGIC) {
        if (t_scheduler *sc = scheduler_fromobject(x->savedpatcher)) {
            object_obex_storeflags(x, sym<"#S">(), reinterpret_cast<t_object *>(sc), OBJ_FLAG_DATA);
            prevsched = scheduler_set(sc);
            schedSet = true;
        }
    } else if (!x->savedpatcher) {
        if (t_hashtab *prototype = nextObexPrototype()) {
            if (t_scheduler *own = ownScheduler(x, prototype)) {
                prevsched = scheduler_set(own);
                schedSet = true;
            }
        }
    }
    x->boxids = nullptr;
    x->boxlist = linklist_new();
    x->linelist = linklist_new();
    x->viewlist = linklist_new();
    if (x->viewlist)
        linklist_flags(x->viewlist, OBJ_FLAG_REF);
    x->boxnames = hashtab_new(0);
    if (x->boxnames)
        hashtab_flags(x->boxnames, OBJ_FLAG_REF);
    x->pvars = linklist_new();
    if (x->pvars)
        linklist_flags(x->pvars, OBJ_FLAG_REF);
    x->redrawqelem = qelem_new(x, asMethod(redrawTask));
    x->controller = jpatchercontroller_new(&x->ob);
    x->classnamespace = sym<"box">();
    x->project = nullptr;
    jpatcher_initdefaults(&x->ob);
    // Made while a project is current: the patcher belongs to it.
    if (t_object *project = event_getproject())
        jpatcher_setproject(&x->ob, project);
    ++s_instances;
    if (!x->savedpatcher)
        patcher_toplevel_add(&x->ob);
    inheritObexPrototype(x);
    // A device patcher hosted by the workstation carries its own project
    // (its obex names the device, so after the prototype).
    if (d && !x->project && param_host_is_daw9()) {
        t_dictionary *from = d;
        t_object *inner = nullptr;
        if (dictionary_entryisdictionary(d, sym<"patcher">()) &&
            dictionary_getdictionary(d, sym<"patcher">(), &inner) == KERNEL_ERR_NONE && inner)
            from = reinterpret_cast<t_dictionary *>(inner);
        t_object *proj = nullptr;
        if (dictionary_entryisdictionary(from, sym<"project">()) &&
            dictionary_getdictionary(from, sym<"project">(), &proj) == KERNEL_ERR_NONE && proj)
            project_newfrompatcherdictionary(&x->ob, reinterpret_cast<t_dictionary *>(proj));
    }

    bool textForm = !d && argc > 0 && argv;
    t_atom_long visible = 0;
    if (d) {
        jpatcher_fromdictionary(&x->ob, d);
        dictionary_getlong(d, sym<"visible">(), &visible);
        x->presentation = x->openinpresentation;
        x->converted = 0;
    } else if (textForm) {
        for (long i = 0; i < 4 && i < argc; ++i)
            if (atom_gettype(argv + i) == A_LONG || atom_gettype(argv + i) == A_FLOAT)
                x->defrect[i] = atom_getfloat(argv + i);
        if (argc > 5 && (atom_gettype(argv + 5) == A_LONG || atom_gettype(argv + 5) == A_FLOAT))
            visible = atom_getlong(argv + 5);
        x->importing = 1;
        x->converted = 1;
        if (!x->savedpatcher)
            x->pathid = path_getdefault();
    }
    t_object *definer = nullptr;
    if (object_obex_lookup(x, sym<"##attributedefiner##">(), &definer) == KERNEL_ERR_NONE && definer)
        object_method(definer, sym<"defineattributes">(), x, d);
    x->locked = 1;
    // A subpatcher saved open opens again (headless no view is made).
    if (visible && s_hideSubpatchers == 0)
        jpatcher_vis_imp(&x->ob, 1);
    if (!textForm)
        jpatcher_pop(&x->ob, 0); // the text form pops itself with "pop"
    attachDefaults(x, true);
    // Box notifications sent to the patcher reach its own notify method.
    object_attach_byptr(x, x);
    if (schedSet)
        scheduler_set(prevsched);
    if (loadingContext)
        eventcontext_end();
    x->constructing = 0;
    return &x->ob;
}

void jpatcher_initdefaults(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return;
    symbol *empty = sym<"">();
    x->box = nullptr;
    x->loadbangserial = 0;
    x->nextloadbang = nullptr;
    x->defrect[0] = 0, x->defrect[1] = 0, x->defrect[2] = 640, x->defrect[3] = 480;
    x->title = x->name = x->filename = empty;
    x->pathid = 0;
    x->nextboxid = 1;
    x->namechanges = nullptr;
    x->newobjects = nullptr;
    x->lastcreated = nullptr;
    if (x->fontstate) {
        x->fontstate->fontname = empty;
        x->fontstate->fontnum = -1;
        x->fontstate->fontsize = 0;
    }
    x->lastline = nullptr;
    x->hidenewboxes = 0;
    x->legacylinecount = 0;
    x->pasteoffset[0] = x->pasteoffset[1] = 0;
    x->pendingvis = nullptr;
    x->freeing = 0;
    x->locked = 1;
    x->noedit = 0;
    x->isabstraction = 0;
    x->cansave = 1;
    x->bglocked = 0;
    x->compiled = 0;
    x->freed = 0;
    x->assocobject = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        x->gridsize[0] = s_defaultGrid[0];
        x->gridsize[1] = s_defaultGrid[1];
    }
    x->scalefactors[0] = x->scalefactors[1] = 1;
    x->inlettargetwidth = 9;
    x->inletscaleratio = 0.85;
    x->boxdrawdefaults.d[0] = 3, x->boxdrawdefaults.d[1] = 0, x->boxdrawdefaults.d[2] = 3;
    x->boxdrawdefaults.d[3] = 0, x->boxdrawdefaults.d[4] = 0, x->boxdrawdefaults.d[5] = 1;
    setColor(x->boxdrawdefaults.bordercolor, 146 / 255., 146 / 255., 146 / 255., 1);
    setColor(x->boxdrawdefaults.fillcolor, 1, 1, 1, 0);
    x->boxanimatetime = 200;
    x->presentation = 0;
    x->freebangdone = 0;
    x->enablehscroll = x->enablevscroll = 1;
    x->openinpresentation = 0;
    x->toolbarvisible = 1;
    x->toolbarid = empty;
    x->default_fontname = empty; // preference defaults are applied by the attribute layer
    x->default_fontsize = 0;
    x->default_fontface = 0;
    x->globalpatchername = empty;
    x->collective = nullptr;
    x->defaultfocusbox = empty;
    x->modificationallowed = 0;
    x->dragging = 0;
    x->gridonopen = x->gridsnaponopen = x->imprint = x->importing = 0;
    x->converted = 0;
    x->savingdefault = 0;
    x->visited = 0;
    x->save_frozen_text = 1;
    x->bulkupdate = 0;
    x->inletinset = 5;
    x->originalfilename = empty;
    x->obtrusiveerrors = nullptr;
    x->saveview = nullptr;
    x->openrect[0] = x->openrect[1] = x->openrect[2] = x->openrect[3] = 0;
    x->boxlisteners = nullptr;
    x->fileversion = 1;
    x->tempmark = 0;
    x->dspchain = nullptr;
    x->dependencyentries = x->dependencylistobject = nullptr;
    x->zoomfactor = 1;
    x->devicewidth = x->deviceheight = 0;
    x->filewatcher = nullptr;
    x->cleanserial = 0;
    x->tablist = nullptr;
    x->tabobject = nullptr;
    x->showrootpatcherontab = 1;
    x->mixerqelem = nullptr;
    x->lockededit = 0;
    x->statusbarvisible = 2;
    x->showcpuusage = 0;
    x->savetoolbarid = empty;
    x->readonlytoolbarid = sym<"readonlypatcher">();
    x->description = x->digest = x->tags = empty;
    x->saver = nullptr;
    x->ishelpfile = 0;
    x->cordoutline = 1;
    x->outletsdisabled = 0;
    x->cordcontrast = 0.3;
    x->cordcurvefactor = 0.3;
    x->cordwidth = 3;
    x->cordoutlinewidth = 0.5;
    // Colours come from object defaults when such defaults exist.
    jpatcher_getdefaultcolor(sym<"bgcolor">(), &x->bgcolor);
    jpatcher_getdefaultcolor(sym<"locked_iocolor">(), &x->locked_iocolor);
    jpatcher_getdefaultcolor(sym<"unlocked_iocolor">(), &x->unlocked_iocolor);
    jpatcher_getdefaultcolor(sym<"editing_bgcolor">(), &x->editing_bgcolor);
    jpatcher_getdefaultcolor(sym<"default_plcolor">(), &x->default_plcolor);
    jpatcher_getdefaultcolor(sym<"default_sigplcolor">(), &x->default_sigplcolor);
    jpatcher_getdefaultcolor(sym<"default_matrixplcolor">(), &x->default_matrixplcolor);
    jpatcher_getdefaultcolor(sym<"edit_framecolor">(), &x->edit_framecolor);
    takeNewId(x);
}

// The user's object default for the patcher colour ("jpatcher_" + name)
// wins; the fixed table holds the values the class starts from.
long jpatcher_getdefaultcolor(symbol *name, t_jrgba *c)
{
    static const struct {
        const char *name;
        t_jrgba value;
    } k_defaults[] = {
        {"bgcolor", {1, 1, 1, 1}},
        {"editing_bgcolor", {1, 1, 1, 1}},
        {"edit_framecolor", {0.294, 0, 0.509, 0.15}},
        {"default_plcolor", {.8, .8, .8, .9}},
        {"default_sigplcolor", {0.854, 1, 0.514, 1}},
        {"default_matrixplcolor", {0.5, 0.9, 0.5, 1}},
        {"locked_iocolor", {.45, .45, .45, 1}},
        {"unlocked_iocolor", {.33, .33, .33, 1}},
    };
    if (!name || !c)
        return -1;
    t_atom v;
    if (t_object *defs = defaults_getinstance(); defs && defaults_getatom(defs, sym<"jpatcher">(), name, &v) == 0) {
        long n = 0;
        t_atom *av = nullptr;
        auto *o = atom_gettype(&v) == A_OBJ ? static_cast<t_object *>(atom_getobj(&v)) : nullptr;
        if (o && object_classname(o) == sym<"atomarray">())
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &n, &av);
        // A value that is not four numbers is not a colour: the table answers.
        bool numbers = n >= 4 && av;
        for (long i = 0; numbers && i < 4; ++i)
            numbers = atom_gettype(av + i) == A_LONG || atom_gettype(av + i) == A_FLOAT;
        if (numbers) {
            c->red = atom_getfloat(av);
            c->green = atom_getfloat(av + 1);
            c->blue = atom_getfloat(av + 2);
            c->alpha = atom_getfloat(av + 3);
            return 0;
        }
    }
    for (const auto &d : k_defaults)
        if (name == gensym(d.name)) {
            *c = d.value;
            return 0;
        }
    return -1;
}

void jpatcher_pop(t_object *ob, long)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return;
    symbol *pp = sym<"#P">(), *pb = sym<"#B">();
    pp->thing = x->savedpatcher;
    pb->thing = x->savedbox;
    // Showing makes no view without a GUI; nothing else to do for "show".
    x->importing = 0;
    if (x->fontstate)
        x->fontstate->fontnum = -1;
    loadbang_queueobject(&x->ob);
    g_kiv_newest = x;
}

void jpatcher_getnextloadbang(t_object *ob, void **next)
{
    t_jpatcher *x = asPatcher(ob);
    if (x && next)
        *next = x->nextloadbang;
}

void jpatcher_setnextloadbang(t_object *ob, void *next)
{
    if (t_jpatcher *x = asPatcher(ob))
        x->nextloadbang = next;
}

// The empty form is popped by its constructor; showing makes no view
// without a GUI.
t_object *jpatcher_newdefault(void) { return jpatcher_new(sym<"jpatcher">(), 0, nullptr); }

void jpatcher_free(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || x->freed)
        return;
    // Boxes taken out while their frees were held go while the patcher
    // they still refer to lives.
    jpatcher_freeheldboxes(ob);
    jpatcher_freebang(ob);
    loadbang_deleteobject(ob);
    x->freed = 1;
    if (x->assocobject)
        object_method(x->assocobject, sym<"pclose">(), x);
    patcher_toplevel_remove(ob);
    // A freed patcher must not stay findable by its global name.
    if (x->globalpatchername && x->globalpatchername != sym<"">()) {
        if (auto *names = static_cast<t_hashtab *>(object_findregistered(sym<"nobox">(), sym<"__pattr_marker_tab">()))) {
            t_object *held = nullptr;
            if (hashtab_lookup(names, x->globalpatchername, &held) == KERNEL_ERR_NONE && held == ob)
                hashtab_chuckkey(names, x->globalpatchername);
        }
        x->globalpatchername = sym<"">();
    }
    freeOwned(x->tabobject);
    freeOwned(x->filewatcher);
    // The collective it came from goes when its last patcher does.
    jpatcher_freecoll(ob);
    attachDefaults(x, false);
    // Each view lets go of the patcher and frees itself.
    jpatcher_patchernotify(ob, sym<"free">());
    if (x->viewlist) {
        linklist_chuck(x->viewlist);
        x->viewlist = nullptr;
    }
    x->freeing = 1;
    freeListObjects(x->linelist);
    x->linelist = nullptr;
    freeListObjects(x->boxlist);
    x->boxlist = nullptr;
    delete x->boxids;
    x->boxids = nullptr;
    if (x->boxnames) {
        hashtab_chuck(x->boxnames);
        x->boxnames = nullptr;
    }
    if (x->pvars) {
        linklist_chuck(x->pvars);
        x->pvars = nullptr;
    }
    x->freeing = 0;
    freeOwned(x->controller);
    if (x->boxlisteners) {
        linklist_chuck(x->boxlisteners);
        x->boxlisteners = nullptr;
    }
    if (x->redrawqelem) {
        qelem_free(x->redrawqelem);
        x->redrawqelem = nullptr;
    }
    if (x->mixerqelem) {
        qelem_free(x->mixerqelem);
        x->mixerqelem = nullptr;
    }
    symbol *pp = sym<"#P">();
    if (pp->thing == ob)
        pp->thing = nullptr;
    if (x->fontstate) {
        sysmem_freeptr(x->fontstate);
        x->fontstate = nullptr;
    }
    dropId(x);
    jpatcher_dropvismessages(x);
    if (x->obtrusiveerrors) {
        // Owners still waiting are told, as on dismissal: a silenced
        // patcher's listener gives back its count instead of keeping a
        // freed patcher. An owner told may free itself: each entry leaves
        // the list before its owner hears.
        while (x->obtrusiveerrors && linklist_getsize(x->obtrusiveerrors) > 0)
            kiv::patcher::dismissErrorEntry(x, 0);
        object_free(x->obtrusiveerrors); // owns its dictionaries; linklist_free alone would keep the list
        x->obtrusiveerrors = nullptr;
    }
    if (x->tablist) {
        linklist_chuck(x->tablist);
        x->tablist = nullptr;
    }
    if (x->newobjects) {
        linklist_chuck(x->newobjects);
        x->newobjects = nullptr;
    }
    if (x->project && x->embedproject)
        object_free(x->project);
    x->project = nullptr;
    freeOwned(x->dependencyentries);
    freeOwned(x->dependencylistobject);
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_foreignDisabled.erase(ob);
    }
    --s_instances;
}

void jpatcher_linkbox(t_object *ob, t_object *box)
{
    t_jpatcher *x = asPatcher(ob);
    if (x && box && x->boxlist) {
        linklist_insertindex(x->boxlist, box, 0);
        if (class_is_box(object_class(box)))
            boxIndexAdd(x, box, boxIdOf(box));
        if (x->boxids)
            ++x->boxids->linked;
    }
}

} // extern "C"

void jpatcher_reserveindex(t_object *ob, long boxes, long lines)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || (boxes <= 0 && lines <= 0) || !boxIndexEnsure(x))
        return;
    _jpatcher_boxids *ix = x->boxids;
    try {
        if (boxes > 0 && !ix->broken)
            ix->ids.reserve(ix->ids.size() + size_t(boxes));
        if (lines > 0 && !ix->linesbroken)
            ix->lines.reserve(ix->lines.size() + size_t(lines));
    } catch (...) {
        // Only a hint: the indexes grow as they go.
    }
}

extern "C" {

void jpatcher_linkline(t_object *ob, t_object *line)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !line || !x->linelist)
        return;
    linklist_insertindex(x->linelist, line, 0);
    if (_jpatcher_boxids *ix = x->boxids; ix && !ix->linesbroken) {
        try {
            if (ix->lines.insert(line).second)
                ++ix->lineslinked;
        } catch (...) {
            ix->lines.clear();
            ix->linesbroken = true;
        }
    }
}

namespace {
t_atom_long s_unlinkserial = 0; // main thread only, like every box edit
}

t_atom_long jpatcher_unlinkserial(void) { return s_unlinkserial; }

void jpatcher_unlinkbox(t_object *ob, t_object *box)
{
    ++s_unlinkserial;
    t_jpatcher *x = asPatcher(ob);
    if (x && !x->freeing && x->boxlist)
        linklist_chuckobject(x->boxlist, box);
    // Even while the patcher frees: a freed box must not stay findable.
    if (x && box && x->boxids) {
        if (class_is_box(object_class(box)))
            boxIndexRemove(x, box, boxIdOf(box));
        if (!x->freeing)
            --x->boxids->linked;
    }
}

void jpatcher_boxidchanged(t_object *ob, t_object *box, symbol *oldid)
{
    t_jpatcher *x = asPatcher(ob);
    if (x && box && boxIndexRemove(x, box, oldid))
        boxIndexAdd(x, box, boxIdOf(box));
}

void jpatcher_unlinkline(t_object *ob, t_object *line)
{
    t_jpatcher *x = asPatcher(ob);
    if (x && !x->freeing && x->linelist) {
        linklist_chuckobject(x->linelist, line);
        if (_jpatcher_boxids *ix = x->boxids; ix && ix->lines.erase(line))
            --ix->lineslinked;
    }
}

void jpatcher_unlinkview(t_object *ob, t_object *view)
{
    t_jpatcher *x = asPatcher(ob);
    if (x && !x->freeing && x->viewlist)
        linklist_chuckobject(x->viewlist, view);
}

long jpatcher_getboxes(t_object *ob, long *count, t_atom **boxes)
{
    if (!count || !boxes)
        return -1;
    t_jpatcher *x = asPatcher(ob);
    *count = 0;
    *boxes = nullptr;
    t_atom_long n = (x && x->boxlist) ? linklist_getsize(x->boxlist) : 0;
    if (n <= 0)
        return 0;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptrclear(sizeof(t_atom) * size_t(n)));
    if (!av)
        return -1;
    t_atom_long got = linklist_makeatomarray(x->boxlist, n, av);
    *count = long(got < 0 ? 0 : got);
    *boxes = av;
    return 0;
}

long jpatcher_getboxnames(t_object *ob, long *count, symbol ***keys)
{
    if (!count || !keys)
        return -1;
    t_jpatcher *x = asPatcher(ob);
    *count = 0;
    *keys = nullptr;
    if (!x || !x->boxnames)
        return 0;
    return hashtab_getkeys(x->boxnames, count, keys) == KERNEL_ERR_NONE ? 0 : -1;
}

t_object *jpatcher_getfirstobject(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !x->boxlist || linklist_getsize(x->boxlist) == 0)
        return nullptr;
    return static_cast<t_object *>(linklist_getindex(x->boxlist, 0));
}

t_object *jpatcher_getlastobject(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    void *last = nullptr;
    if (!x || !x->boxlist || linklist_last(x->boxlist, &last) < 0)
        return nullptr;
    return static_cast<t_object *>(last);
}

void jpatcher_addboxlistener(t_object *ob, t_object *listener)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !listener)
        return;
    if (!x->boxlisteners) {
        x->boxlisteners = linklist_new();
        if (!x->boxlisteners)
            return;
        linklist_flags(x->boxlisteners, OBJ_FLAG_REF);
    }
    linklist_append_unique(x->boxlisteners, listener);
}

void jpatcher_removeboxlistener(t_object *ob, t_object *listener)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !x->boxlisteners)
        return;
    linklist_chuckobject(x->boxlisteners, listener);
    if (linklist_getsize(x->boxlisteners) == 0) {
        linklist_chuck(x->boxlisteners);
        x->boxlisteners = nullptr;
    }
}

void jpatcher_imbedboxes(t_object *box, t_object *enclosingbox)
{
    if (box && object_getmethod(box, sym<"imbed">()))
        object_method(box, sym<"imbed">(), enclosingbox);
}

void jpatcher_embedproject(t_object *ob, t_object *project)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return;
    if (x->project && x->embedproject && x->project != project)
        object_free(x->project);
    x->project = project;
    x->embedproject = 1;
}

void jpatcher_set_dirty(t_object *, char) {}
void jpatcher_clean(t_object *ob) { jpatcher_set_dirty(ob, 0); }
void jpatcher_dirty(t_object *ob) { jpatcher_set_dirty(ob, 1); }

void jpatcher_freebang(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || x->freebangdone || !x->boxlist)
        return;
    // Set first so that a cycle back to this patcher cannot recurse.
    x->freebangdone = 1;
    // One snapshot of the objects (indexing the list per box is quadratic),
    // each held so that a freebang freeing another box cannot free it under us.
    std::vector<void *> boxes(size_t(std::max<t_atom_long>(linklist_getsize(x->boxlist), 0)));
    t_atom_long n = boxes.empty() ? 0 : linklist_makearray(x->boxlist, boxes.data(), t_atom_long(boxes.size()));
    std::vector<t_object *> objects, held;
    for (t_atom_long i = 0; i < n; ++i)
        if (t_object *o = wrappedObject(static_cast<t_object *>(boxes[size_t(i)]))) {
            if (object_retain(o) == KERNEL_ERR_NONE)
                held.push_back(o);
            objects.push_back(o);
        }
    for (t_object *o : objects) {
        long index = 0;
        while (void *sub = object_subpatcher(o, &index, nullptr))
            jpatcher_freebang(static_cast<t_object *>(sub));
    }
    symbol *fb = sym<"freebang">();
    for (t_object *o : objects)
        if (object_getmethod(o, fb))
            object_method(o, fb);
    for (t_object *o : held)
        object_release(o);
}

void jpatcher_closebang(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !x->boxlist)
        return;
    symbol *cb = sym<"closebang">(), *bang = sym<"bang">();
    t_atom_long n = linklist_getsize(x->boxlist);
    for (t_atom_long i = 0; i < n; ++i) {
        t_object *o = wrappedObject(static_cast<t_object *>(linklist_getindex(x->boxlist, i)));
        if (o && object_getmethod(o, cb))
            object_method(o, cb, bang);
    }
}

t_object *jpatcher_findbyid(symbol *patcherid)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    auto it = s_ids.find(patcherid);
    return it == s_ids.end() ? nullptr : &it->second->ob;
}

void jpatcher_setdefaultgridsize(double x, double y)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (x > 1)
        s_defaultGrid[0] = x;
    if (y > 1)
        s_defaultGrid[1] = y;
}

void jpatcher_getdefaultgridsize(double *x, double *y)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (x)
        *x = s_defaultGrid[0];
    if (y)
        *y = s_defaultGrid[1];
}

t_atom_long jpatcher_instancecount(void) { return s_instances.load(); }

t_object *jpatcher_get_box(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    return x ? x->box : nullptr;
}

// The patcher of the enclosing box; without a box, what the associated
// object answers to "parentpatcher" (it writes its out-argument); else null.
t_object *jpatcher_get_parentpatcher(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return nullptr;
    if (x->box) {
        if (class_is_box(object_class(x->box)))
            return reinterpret_cast<t_jbox *>(x->box)->patcher;
        t_obexrecord *r = object_obex_record(x->box);
        return r ? r->patcher : nullptr;
    }
    if (x->assocobject && object_getmethod(x->assocobject, sym<"parentpatcher">())) {
        t_object *p = nullptr;
        object_method(x->assocobject, sym<"parentpatcher">(), &p);
        return p;
    }
    return nullptr;
}

t_object *jpatcher_get_toppatcher(t_object *ob)
{
    t_object *p = ob;
    // Bounded: a corrupt parent chain must not hang delivery.
    for (int depth = 0; p && depth < 4096; ++depth) {
        if (!asPatcher(p))
            return p;
        t_object *parent = jpatcher_get_parentpatcher(p);
        if (!parent || parent == p)
            return p;
        p = parent;
    }
    return p;
}

char jpatcher_get_outletsdisabled(t_object *ob)
{
    if (t_jpatcher *x = asPatcher(ob))
        return reinterpret_cast<std::atomic<char> *>(&x->outletsdisabled)->load();
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_foreignDisabled.count(ob) ? 1 : 0;
}

void jpatcher_set_outletsdisabled(t_object *ob, char disabled)
{
    if (t_jpatcher *x = asPatcher(ob)) {
        reinterpret_cast<std::atomic<char> *>(&x->outletsdisabled)->store(disabled ? 1 : 0);
        return;
    }
    // Objects of other classes standing as patchers keep the flag here.
    std::lock_guard<std::mutex> lock(s_mutex);
    if (disabled)
        s_foreignDisabled.insert(ob);
    else
        s_foreignDisabled.erase(ob);
}

symbol *jpatcher_newobjid(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return nullptr;
    char buf[48];
    for (;;) {
        snprintf(buf, sizeof buf, "obj-%lld", static_cast<long long>(x->nextboxid++));
        symbol *id = gensym(buf);
        if (!jpatcher_findboxfromid(ob, id))
            return id;
    }
}

t_object *jpatcher_findboxfromid(t_object *ob, symbol *id)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !id || !x->boxlist)
        return nullptr;
    if (!x->freeing && (!x->boxids || x->boxids->linked != linklist_getsize(x->boxlist)))
        boxIndexRebuild(x);
    if (x->boxids && !x->boxids->broken) {
        auto [first, last] = x->boxids->ids.equal_range(id);
        if (first == last)
            return nullptr;
        if (std::next(first) == last)
            return first->second;
        // Several boxes share the id: the first in list order wins, as it always has.
    }
    void *found = nullptr;
    linklist_findfirst(x->boxlist, &found, [](void *b, void *key) -> long {
        auto *o = static_cast<t_object *>(b);
        return class_is_box(object_class(o)) && reinterpret_cast<t_jbox *>(o)->id == static_cast<symbol *>(key);
    }, id);
    return static_cast<t_object *>(found);
}

long jpatcher_appendnamechange(t_object *ob, symbol *oldid, symbol *newid)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !x->namechanges || !oldid || !newid)
        return 0;
    dictionary_deleteentry(x->namechanges, oldid); // the latest renaming wins
    return long(dictionary_appendsym(x->namechanges, oldid, newid));
}

void jpatcher_addpvar(t_object *ob, t_object *pvar)
{
    t_jpatcher *x = asPatcher(ob);
    if (x && pvar && x->pvars)
        linklist_append(x->pvars, pvar);
}

void jpatcher_deletepvar(t_object *ob, t_object *pvar)
{
    t_jpatcher *x = asPatcher(ob);
    if (x && pvar && x->pvars)
        linklist_chuckobject(x->pvars, pvar);
}

namespace {

// Snapshot: a pvar may leave the list while it is told.
void eachPvar(t_jpatcher *x, void (*fn)(t_object *, symbol *), symbol *name)
{
    if (!x || !x->pvars)
        return;
    for (t_object *pv : kiv::box::snapshot(x->pvars, true))
        fn(pv, name);
}

} // namespace

bool jpatcher_toplevel_loading(t_jpatcher *x)
{
    if (g_loader_inlowload)
        return true;
    for (t_object *p = &x->ob; p; p = jpatcher_get_parentpatcher(p))
        if (asPatcher(p) && asPatcher(p)->importing)
            return true;
    return false;
}

void jpatcher_connectpvars(t_object *ob, symbol *name)
{
    eachPvar(asPatcher(ob), pvar_connectsym, name);
}

void jpatcher_disconnectpvars(t_object *ob, symbol *name)
{
    eachPvar(asPatcher(ob), pvar_disconnectsym, name);
}

void jpatcher_deferredboxnamecrap(t_object *ob, symbol *name, long, t_atom *)
{
    jpatcher_connectpvars(ob, name);
    object_notify(ob, sym<"varname_set">(), name);
}

void jpatcher_imbed(t_object *ob, t_object *box)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return;
    // Handing the same box again only refreshes its ports.
    if (x->box && box != x->box && !x->modificationallowed) {
        object_error(ob, "patcher: already in a box");
        return;
    }
    x->box = box;
    if (x->boxlist) {
        t_atom_long n = linklist_getsize(x->boxlist);
        for (t_atom_long i = 0; i < n; ++i)
            jpatcher_imbedboxes(static_cast<t_object *>(linklist_getindex(x->boxlist, i)), box);
    }
    jpatcher_patchernotify(ob, sym<"imbed">());
    object_notify(x, sym<"imbed">(), box);
    t_jpatcher *parent = asPatcher(jpatcher_get_parentpatcher(ob));
    if (box && parent) {
        if (!x->noedit)
            x->noedit = parent->noedit;
        if (!x->isabstraction)
            x->isabstraction = parent->isabstraction;
        if (!x->modificationallowed)
            x->modificationallowed = parent->modificationallowed;
    }
    if (x->tabobject && box && parent)
        patchertabimpl_addtab(x->tabobject, &parent->ob);
}

void jpatcher_patcher(t_object *ob, symbol *, long argc, t_atom *argv)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return;
    if (argc == 1 && atom_gettype(argv) == A_SYM) {
        x->name = atom_getsym(argv);
    } else if (argc > 0 && argv) {
        long size = 0;
        char *text = nullptr;
        if (atom_gettext(argc, argv, &size, &text, 0) == KERNEL_ERR_NONE && text) {
            x->name = gensym(text);
            sysmem_freeptr(text);
        }
    } else {
        x->name = sym<"">();
    }
    jpatcher_patchernotify(ob, sym<"title">());
}

long jpatcher_getboxfont(t_object *ob, long fontnumber, long *size, symbol **name)
{
    t_jpatcher *x = asPatcher(ob);
    t_jpatcher_fontstate *f = x ? x->fontstate : nullptr;
    auto legacyName = [](long n) -> symbol * {
        symbol *s = fontinfo_getname(n);
        return (s && s != sym<"">()) ? s : sym<"Arial">();
    };
    if (!f || f->fontnum == -1) {
        if (name)
            *name = legacyName(fontnumber);
        return fontnumber;
    }
    if (size)
        *size = long(f->fontsize);
    if (name) {
        bool numbered = f->fontnum == -100 || f->fontnum == 0;
        bool emptyName = !f->fontname || f->fontname == sym<"">();
        *name = (numbered && emptyName) ? legacyName(fontnumber) : f->fontname;
    }
    return 0;
}

} // extern "C"
