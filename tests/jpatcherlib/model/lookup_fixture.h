// Hand-built patchers for the lookup, traversal and query tests: plain boxes
// with ids and scripting names, objects with a "gain" attribute, subpatchers,
// a stand-in "poly~" with numbered instances, and bare cords.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace lookuptest {

using kiv::objsys::as_method;

// An object with an obex (for "#B"), a "gain" attribute and an optional
// subpatcher it does not own.
struct Obj {
    t_object ob;
    // The slot class_obexoffset_set points the class at; addBox stores the box here under "#B".
    void *obex;
    t_atom_long gain;
    // The class has no free function, so this patcher must be freed by whoever made it.
    t_object *sub;
};

// Only index 0 answers, so a caller counting up gets one subpatcher and then null.
inline void *obj_subpatcher(Obj *x, long index, void *) { return index == 0 ? x->sub : nullptr; }
// One log for the whole process. Nothing here empties it, so a test that reads it should clear it
// first.
inline std::vector<t_object *> &pupdates()
{
    static std::vector<t_object *> log;
    return log;
}
inline void *obj_pupdate(Obj *, t_object *box, t_object *sub)
{
    // Each call adds two entries, the box and then the subpatcher, so call k (from 0) sits at 2k
    // and 2k + 1.
    pupdates().push_back(box);
    pupdates().push_back(sub);
    return nullptr;
}

inline t_class *objClass()
{
    static t_class *c = [] {
        t_class *k = class_new("lookuptest_obj", nullptr, nullptr, sizeof(Obj), nullptr, 0, 0);
        class_obexoffset_set(k, offsetof(Obj, obex));
        class_addattr(k, attr_offset_new("gain", gensym("long"), 0, nullptr, nullptr, offsetof(Obj, gain)));
        class_addmethod(k, as_method(obj_subpatcher), "subpatcher", A_CANT, 0);
        // The same function under a second message name, so both messages give the same answer.
        class_addmethod(k, as_method(obj_subpatcher), "lookuptest_ping", A_CANT, 0);
        class_addmethod(k, as_method(obj_pupdate), "pupdate", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// A "poly~" owning numbered instance patchers.
struct Poly {
    t_object ob;
    // Slots without an instance must be null, since poly_free frees whatever is not.
    t_object *subs[4];
};

// An index outside 0 to 3 gives null instead of reading past the array.
inline void *poly_subpatcher(Poly *x, long index, void *) { return index >= 0 && index < 4 ? x->subs[index] : nullptr; }
inline void poly_free(Poly *x)
{
    for (t_object *s : x->subs)
        if (s)
            object_free(s);
}

inline t_class *polyClass()
{
    static t_class *c = [] {
        t_class *k = class_new("poly~", nullptr, as_method(poly_free), sizeof(Poly), nullptr, 0, 0);
        class_addmethod(k, as_method(poly_subpatcher), "subpatcher", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

inline void box_free(t_jbox *b)
{
    // The box leaves its patcher's list first, while it is still whole, and its object is freed
    // afterwards.
    jpatcher_unlinkbox(b->patcher, &b->b_ob);
    // A box may be its own object, as newBox in jbox_probe.h sets it up; freeing that here would
    // free the same memory twice.
    if (b->object && b->object != &b->b_ob)
        object_free(b->object);
}

inline t_class *boxClass()
{
    static t_class *c = [] {
        t_class *k = class_new("lookuptest_box", nullptr, as_method(box_free), sizeof(t_jbox), nullptr, 0, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

inline t_class *cordClass()
{
    // The class has no free function, so freeing a cord does not unlink it; Cords::release does
    // that beforehand.
    static t_class *c = [] {
        t_class *k = class_new("lookuptest_cord", nullptr, nullptr, sizeof(t_jpatchline), nullptr, 0, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

inline t_object *newPatcher() { return jpatcher_new(gensym("jpatcher"), 0, nullptr); }
inline t_jpatcher *P(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }

// A box owning `object` (may be null). A patcher object becomes its subpatcher.
inline t_object *addBox(t_object *p, const char *id, const char *varname = nullptr, t_object *object = nullptr,
                        t_rect rect = {0, 0, 20, 20})
{
    // The box is filled in by hand, without jbox_new, so only the fields set here carry values of
    // the test's choosing.
    auto *b = static_cast<t_jbox *>(object_alloc(boxClass()));
    b->patcher = p;
    b->id = gensym(id);
    b->object = object;
    b->patching_rect = rect;
    // This gives the way back from object to box: a patcher keeps it in its box field, a
    // lookuptest_obj in its obex. Other classes, the "poly~" among them, get no link back.
    if (object && object_classname(object) == gensym("jpatcher"))
        P(object)->box = &b->b_ob;
    else if (object && object_classname(object) == gensym("lookuptest_obj"))
        object_obex_store(object, gensym("#B"), &b->b_ob);
    // Linked only once id, object and rectangle are set, so the patcher takes in a finished box.
    jpatcher_linkbox(p, &b->b_ob);
    if (varname) {
        b->varname = gensym(varname);
        // The name is written straight into the field, so the patcher has to be told of it; it
        // must already hold the box by then.
        jpatcher_boxnotify(p, &b->b_ob, gensym("varname_set"));
    }
    return &b->b_ob;
}

// Once given to addBox the object is freed with its box, but sub is not.
inline Obj *newObj(t_atom_long gain = 0, t_object *sub = nullptr)
{
    auto *o = static_cast<Obj *>(object_alloc(objClass()));
    o->gain = gain;
    o->sub = sub;
    return o;
}

// At most four instances are made: asking for 6 gives 4.
inline Poly *newPoly(int instances)
{
    auto *x = static_cast<Poly *>(object_alloc(polyClass()));
    for (int i = 0; i < instances && i < 4; ++i)
        x->subs[i] = newPatcher();
    return x;
}

// Bare cords for the walks that only read their ends; unlinked and freed
// before the patcher goes.
struct Cords {
    t_object *patcher;
    std::vector<t_jpatchline *> made;
    explicit Cords(t_object *p) : patcher(p) {}
    // Nothing checks that the boxes have such ports; the numbers are stored as given.
    void add(t_object *from, long outlet, t_object *to, long inlet)
    {
        auto *l = static_cast<t_jpatchline *>(object_alloc(cordClass()));
        l->patcher = patcher;
        l->box1 = from;
        l->outletnum = outlet;
        l->box2 = to;
        l->inletnum = inlet;
        jpatcher_linkline(patcher, &l->ob);
        made.push_back(l);
    }
    // Call before the patcher is freed.
    void release()
    {
        // Each cord is unlinked before it is freed, so the patcher's line list never keeps a dead
        // pointer.
        for (t_jpatchline *l : made) {
            jpatcher_unlinkline(patcher, &l->ob);
            object_free(l);
        }
        // Emptying the list makes a second call do nothing, so the destructor is harmless after an
        // explicit release.
        made.clear();
    }
    ~Cords() { release(); }
};

// The atoms are only read; the array stays the caller's to free.
inline std::vector<t_object *> objectsOf(long n, t_atom *a)
{
    std::vector<t_object *> out;
    for (long i = 0; i < n; ++i)
        out.push_back(static_cast<t_object *>(atom_getobj(a + i)));
    return out;
}

class Fixture : public ::testing::Test {
protected:
    // Runs once for the suite, not before each test, and makes no patcher; tests build and free
    // their own.
    static void SetUpTestSuite()
    {
        obex_init();
        jpatcher_initclass();
    }
};

} // namespace lookuptest
