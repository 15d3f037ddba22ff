// Small classes for the obex and registry tests: objects that keep their
// obex in a field, on the inlet list, or nowhere; a notify method that logs
// what it receives; and a minimal attribute object over a long field.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace obextest {

// Makes small objects that differ in where their obex is kept and in their class flags, and logs
// the notifications and frees that reach them. thingClass registers the variants and newThing
// allocates from the one asked for. thing_notify and thing_free add to shared lists under one
// mutex, and the reading helpers take the same mutex and return copies. A second class, from
// attrClass, answers the questions put to an attribute object and hands out attr_get and attr_set,
// which work on a field of the owner.
struct Thing {
    t_object ob;
    t_hashtab *obex; // used only by the class that keeps its obex in a field
    t_atom_long value;
    long id;
    bool dead;
};

// The strings are copies and stay readable later. The pointers may outlive what they point to, so
// compare them but do not follow them.
struct Note {
    void *client;
    std::string name; // sender's registered name ("" when none)
    std::string msg;
    void *sender;
    void *data;
};

inline std::mutex &noteLock()
{
    static std::mutex m;
    return m;
}
// Returns the list itself without locking; hold noteLock while using it if another thread may be
// notifying.
inline std::vector<Note> &notes()
{
    static std::vector<Note> v;
    return v;
}
inline std::vector<long> &freedIds()
{
    static std::vector<long> v;
    return v;
}
inline void resetNotes()
{
    std::lock_guard<std::mutex> g(noteLock());
    notes().clear();
    freedIds().clear();
}
inline std::vector<Note> notesFor(void *client)
{
    std::lock_guard<std::mutex> g(noteLock());
    std::vector<Note> out;
    for (const Note &n : notes())
        if (n.client == client)
            out.push_back(n);
    return out;
}
inline std::vector<std::string> msgsFor(void *client)
{
    std::vector<std::string> out;
    // notesFor takes the lock, so this function must not hold it: std::mutex is not recursive and
    // a second lock would hang.
    for (const Note &n : notesFor(client))
        out.push_back(n.msg);
    return out;
}

// Hook a test may set: called from every notify after logging.
inline void (*&notifyHook())(Thing *, symbol *, void *)
{
    // Returned by reference so that a test can assign to notifyHook(). One pointer serves every
    // Thing, so a test that sets it should put it back to null.
    static void (*hook)(Thing *, symbol *, void *) = nullptr;
    return hook;
}

inline void *thing_notify(Thing *x, symbol *name, symbol *msg, void *sender, void *data)
{
    if (x->dead)
        ADD_FAILURE() << "notify reached a freed object";
    {
        // The block ends before the hook is called. A hook may then read the notes or cause
        // another notification, either of which would deadlock if the lock were still held.
        std::lock_guard<std::mutex> g(noteLock());
        notes().push_back({x, name && name->name ? name->name : "", msg ? msg->name : "", sender, data});
    }
    if (notifyHook())
        notifyHook()(x, msg, data);
    return nullptr;
}

inline void thing_free(Thing *x)
{
    std::lock_guard<std::mutex> g(noteLock());
    // The id is 0 unless newThing was given one, so a test that looks for a particular object
    // should pass its own.
    freedIds().push_back(x->id);
}

template <typename To, typename From> To fcast(From f) { return reinterpret_cast<To>(reinterpret_cast<void *>(f)); }

enum class Kind { Field, InletList, None, Other, Box, Ui, NoAttributes, Plain };

// offset selects where the obex lives: the offset of a field, 0 for the inlet list, or -1 for
// nowhere. No field can need 0, as the object header is there.
inline t_class *makeClass(const char *name, long offset, long flags, bool withNotify = true)
{
    t_class *c = class_new(name, nullptr, fcast<method>(thing_free), sizeof(Thing), nullptr, 0);
    if (withNotify)
        class_addmethod(c, fcast<method>(thing_notify), "notify", A_CANT, 0);
    class_obexoffset_set(c, offset);
    // Or-ed in so that flags already set by class_new are kept.
    c->c_flags |= flags;
    class_register(gensym("nobox"), c);
    return c;
}

inline t_class *thingClass(Kind k)
{
    obex_init();
    // The first call makes all eight classes, whichever kind it asks for; later calls reuse them.
    static t_class *field = makeClass("obextest_field", offsetof(Thing, obex), 0);
    static t_class *inlet = makeClass("obextest_inlet", 0, 0);
    static t_class *none = makeClass("obextest_none", -1, 0);
    // Has the same layout and flags as the field class and differs only in name, which gives tests
    // a second, distinct class.
    static t_class *other = makeClass("obextest_other", offsetof(Thing, obex), 0);
    static t_class *box = makeClass("obextest_box", offsetof(Thing, obex), class_flag_box);
    static t_class *ui = makeClass("obextest_ui", offsetof(Thing, obex), class_flag_box | class_flag_ui);
    static t_class *noattr = makeClass("obextest_noattr", offsetof(Thing, obex), class_flag_no_attributes);
    static t_class *plain = makeClass("obextest_plain", offsetof(Thing, obex), 0, false);
    switch (k) {
    case Kind::Field: return field;
    case Kind::InletList: return inlet;
    case Kind::None: return none;
    case Kind::Other: return other;
    case Kind::Box: return box;
    case Kind::Ui: return ui;
    case Kind::NoAttributes: return noattr;
    case Kind::Plain: return plain;
    }
    // Reached only when k holds a value outside the enum.
    return nullptr;
}

inline Thing *newThing(Kind k = Kind::Field, long id = 0)
{
    auto *x = static_cast<Thing *>(object_alloc(thingClass(k)));
    if (x)
        x->id = id;
    return x;
}

// The least attribute: a name and a long field of the owner at an offset,
// with its user-access flags.
struct Attr {
    t_object ob;
    symbol *name;
    long offset;
    long usercanget;
    long usercanset;
};

// Declared ahead because attr_getmethod needs their addresses, while the bodies use the atom and
// memory headers included further down.
inline t_atom_long attr_get(Thing *owner, Attr *a, long *ac, t_atom **av);
inline t_atom_long attr_set(Thing *owner, Attr *a, long ac, t_atom *av);

inline void *attr_getname(Attr *a) { return a->name; }
inline void *attr_gettype(Attr *) { return gensym("long"); }
inline void *attr_getmethod(Attr *, symbol *which)
{
    // gensym returns the same symbol for the same text, so comparing pointers is enough. Any
    // selector other than get and set yields null.
    if (which == gensym("get"))
        return reinterpret_cast<void *>(&attr_get);
    if (which == gensym("set"))
        return reinterpret_cast<void *>(&attr_set);
    return nullptr;
}
// The flag travels inside the pointer return value: a usercanget of 1 comes back as the pointer
// value 1, to be read as a number and not followed.
inline void *attr_usercanget(Attr *a) { return reinterpret_cast<void *>(a->usercanget); }
inline void *attr_usercanset(Attr *a) { return reinterpret_cast<void *>(a->usercanset); }

inline t_class *attrClass()
{
    obex_init();
    static t_class *c = [] {
        t_class *k = class_new("obextest_attr", nullptr, nullptr, sizeof(Attr), nullptr, 0);
        class_addmethod(k, fcast<method>(attr_getname), "getname", A_CANT, 0);
        class_addmethod(k, fcast<method>(attr_gettype), "gettype", A_CANT, 0);
        class_addmethod(k, fcast<method>(attr_getmethod), "getmethod", A_CANT, 0);
        class_addmethod(k, fcast<method>(attr_usercanget), "usercanget", A_CANT, 0);
        class_addmethod(k, fcast<method>(attr_usercanset), "usercanset", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// offset must name a t_atom_long field of the owner, as attr_get and attr_set read and write that
// type there without checking.
inline Attr *newAttr(const char *name, long offset = offsetof(Thing, value), long canget = 1, long canset = 1)
{
    auto *a = static_cast<Attr *>(object_alloc(attrClass()));
    a->name = gensym(name);
    a->offset = offset;
    a->usercanget = canget;
    a->usercanset = canset;
    return a;
}

} // namespace obextest

#include "kiv/atom.h"
#include "kiv/sysmem.h"

namespace obextest {

inline t_atom_long attr_get(Thing *owner, Attr *a, long *ac, t_atom **av)
{
    // A zero count or a null array means the caller brought no room, so one atom is allocated,
    // which the caller then has to free. Otherwise the value goes into the caller's first atom.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return -4;
    }
    *ac = 1;
    // The offset is in bytes, hence the step through char * before the cast to the field's type.
    atom_setlong(*av, *reinterpret_cast<t_atom_long *>(reinterpret_cast<char *>(owner) + a->offset));
    return 0;
}

inline t_atom_long attr_set(Thing *owner, Attr *a, long ac, t_atom *av)
{
    // With no atoms the field keeps its old value. Only the first atom counts: 5 6 stores 5.
    if (!ac || !av)
        return -2;
    *reinterpret_cast<t_atom_long *>(reinterpret_cast<char *>(owner) + a->offset) = atom_getlong(av);
    return 0;
}

} // namespace obextest
