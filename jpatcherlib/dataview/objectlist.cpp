// Object lists (the targets of an inspector and their inner objects), the
// attribute questions asked of a whole list, the bare "symobj" holder and the
// class tab table. Main thread only.
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/defaults.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;

// Keeps arrays of borrowed object pointers and answers questions about the whole group, so that
// several targets can be handled as one. The constructors share makeList, and objectlist_free ends
// a list by releasing its array while leaving the objects themselves alone. Between calls the
// array pointer is null whenever the count is 0. The attribute questions read flags object by
// object and combine the answers into one. Tab choices are remembered at two levels: in a table
// keyed by class name, and in a symobj stored on the object itself.
t_class *g_objectlist_class;

namespace {

symbol *S(const char *s) { return gensym(s); }

// The object header comes first, so a t_symobj pointer and a t_object pointer to it are the same
// address and can be cast both ways.
struct t_symobj {
    t_object ob;
    symbol *s;
};

t_class *s_symobjClass = nullptr;

// Class name -> tab name last chosen for objects of that class.
std::unordered_map<symbol *, symbol *> &classTabs()
{
    // Allocated on first use and not deleted, so no destructor empties the table at exit while
    // other code may still ask for a tab.
    static auto *m = new std::unordered_map<symbol *, symbol *>;
    return *m;
}

// Frees the pointer array only; the listed objects belong to others.
void objectlistFree(t_objectlist *x)
{
    if (x->objects)
        sysmem_freeptr(x->objects);
    x->objects = nullptr;
    x->count = 0;
}

t_objectlist *makeList()
{
    // Registers the classes on demand, so a list can be made before anyone has called
    // objectlist_initclass.
    if (!g_objectlist_class)
        objectlist_initclass();
    auto *x = static_cast<t_objectlist *>(object_alloc(g_objectlist_class));
    if (x) {
        x->count = 0;
        x->objects = nullptr;
    }
    return x;
}


// A null object reads as 0, so a null entry makes the "all" questions answer no and leaves the
// "any" questions unaffected.
long attrLong(t_object *o, symbol *name, const char *attrattr)
{
    return o ? long(object_attr_attr_getlong(o, name, S(attrattr))) : 0;
}

bool hasAttrAttr(t_object *o, symbol *name, const char *attrattr)
{
    return o && object_attr_attr_get(o, name, S(attrattr)) != nullptr;
}

// The name of one object: its inner object's unless the box is inspected as
// a box; helpname when answered, else the class name.
std::string nameOf(t_object *o)
{
    t_object *named = o;
    if (o && jbox_isbox(o)) {
        auto *b = reinterpret_cast<t_jbox *>(o);
        // inspectasbox keeps the box itself as the thing to name, even when it has an inner
        // object.
        if (b->object && !b->inspectasbox)
            named = b->object;
    }
    if (!named)
        return "";
    if (zgetfn(named, S("helpname"))) {
        char buf[512];
        // Emptied beforehand, so a helpname method that writes nothing is recognised below and the
        // class name is used instead.
        buf[0] = 0;
        object_method(named, S("helpname"), buf);
        buf[sizeof buf - 1] = 0;
        if (buf[0])
            return buf;
    }
    return object_classname(named)->name;
}

} // namespace

void objectlist_initclass()
{
    // Each class has its own guard, so if one registration fails, a later call tries that one
    // again without registering the other twice.
    if (!g_objectlist_class) {
        if (t_class *c = class_new("objectlist", nullptr, as_method(objectlistFree), sizeof(t_objectlist), nullptr, 0)) {
            class_register(CLASS_NOBOX, c);
            g_objectlist_class = c;
        }
    }
    if (!s_symobjClass) {
        if (t_class *c = class_new("symobj", nullptr, nullptr, sizeof(t_symobj), nullptr, 0)) {
            class_register(CLASS_NOBOX, c);
            s_symobjClass = c;
        }
    }
}

t_object *symobj_new(symbol *s)
{
    if (!s_symobjClass)
        objectlist_initclass();
    auto *x = static_cast<t_symobj *>(object_alloc(s_symobjClass));
    if (x)
        x->s = s;
    return &x->ob;
}

// Checks the class before the cast, so passing null or an object of another class gives null
// rather than a misread field.
symbol *symobj_get(t_object *o)
{
    return o && s_symobjClass && object_class(o) == s_symobjClass ? reinterpret_cast<t_symobj *>(o)->s : nullptr;
}

void symobj_set(t_object *o, symbol *s)
{
    if (o && s_symobjClass && object_class(o) == s_symobjClass)
        reinterpret_cast<t_symobj *>(o)->s = s;
}

// Copies the pointers, so the caller keeps its own array. With no objects, or when the array can't
// be allocated, the result is a valid empty list; null means the list itself could not be made.
t_objectlist *objectlist_new(long count, t_object **objects)
{
    t_objectlist *x = makeList();
    if (!x)
        return nullptr;
    if (count > 0 && objects) {
        x->objects = reinterpret_cast<t_object **>(sysmem_newptr(sizeof(t_object *) * count));
        if (x->objects) {
            std::memcpy(x->objects, objects, sizeof(t_object *) * count);
            x->count = count;
        }
    }
    return x;
}

// With asintegers set, each atom carries the object's address as an integer; otherwise it carries
// an object.
t_objectlist *objectlist_new_fromatoms(long count, t_atom *av, long asintegers)
{
    t_objectlist *x = makeList();
    if (!x || count <= 0 || !av)
        return x;
    x->objects = reinterpret_cast<t_object **>(sysmem_newptr(sizeof(t_object *) * count));
    if (!x->objects)
        return x;
    for (long i = 0; i < count; ++i) {
        t_object *o = asintegers ? reinterpret_cast<t_object *>(intptr_t(atom_getlong(av + i)))
                                 : static_cast<t_object *>(atom_getobj(av + i));
        // Null entries are skipped and the rest close up: atoms A, null, B give {A, B} with a
        // count of 2, in an array that has room for 3.
        if (o)
            x->objects[x->count++] = o;
    }
    // Nothing usable was found, so the array is dropped to keep the rule that an empty list has a
    // null array.
    if (!x->count) {
        sysmem_freeptr(x->objects);
        x->objects = nullptr;
    }
    return x;
}

// Builds a new list of the boxes' inner objects. Boxes without one are left out, so the result can
// be shorter than the input and its indices need not match.
t_objectlist *objectlist_fromboxobjectlist(t_objectlist *boxes)
{
    t_objectlist *x = makeList();
    if (!x || !boxes || !boxes->count)
        return x;
    x->objects = reinterpret_cast<t_object **>(sysmem_newptr(sizeof(t_object *) * boxes->count));
    if (!x->objects)
        return x;
    for (long i = 0; i < boxes->count; ++i)
        if (t_object *o = jbox_get_object(boxes->objects[i]))
            x->objects[x->count++] = o;
    if (!x->count) {
        sysmem_freeptr(x->objects);
        x->objects = nullptr;
    }
    return x;
}

void objectlist_free(t_objectlist *x)
{
    if (x)
        object_free(x);
}

// Compares position by position, so {A, B} and {B, A} differ. Two null lists are the same; a null
// list and an empty one are not.
long objectlist_same(t_objectlist *a, t_objectlist *b)
{
    if (!a || !b)
        return a == b;
    if (a->count != b->count)
        return 0;
    for (long i = 0; i < a->count; ++i)
        if (a->objects[i] != b->objects[i])
            return 0;
    return 1;
}

// Order doesn't matter here, unlike in objectlist_same: with equal counts, each given object only
// has to occur somewhere in the list, so {A, B} matches {B, A}.
long objectlist_matchlist(t_objectlist *x, long count, t_object **objects)
{
    if (!x || x->count != count)
        return 0;
    for (long i = 0; i < count; ++i) {
        bool found = false;
        for (long j = 0; j < x->count && !found; ++j)
            found = x->objects[j] == objects[i];
        if (!found)
            return 0;
    }
    return 1;
}

long objectlist_atom_sameobjects(t_objectlist *x, long count, t_atom *av)
{
    if (!x || x->count != count)
        return 0;
    for (long i = 0; i < count; ++i)
        if (x->objects[i] != atom_getobj(av + i))
            return 0;
    return 1;
}

void objectlist_remove(t_objectlist *x, t_object *o)
{
    if (!x)
        return;
    // Searches from the end and stops after one removal, so of two equal entries the later one
    // goes.
    for (long i = x->count - 1; i >= 0; --i) {
        if (x->objects[i] != o)
            continue;
        // Closes the gap: removing B from {A, B, C} finds i = 1 and moves 3 - 1 - 1 = 1 pointer
        // down, leaving {A, C}.
        std::memmove(x->objects + i, x->objects + i + 1, sizeof(t_object *) * (x->count - i - 1));
        if (--x->count == 0) {
            sysmem_freeptr(x->objects);
            x->objects = nullptr;
        }
        return;
    }
}

// The caller owns the returned atoms and frees them with sysmem_freeptr. An empty list or a failed
// allocation gives null with the count at 0.
t_atom *objectlist_toatoms(t_objectlist *x, long *count)
{
    if (count)
        *count = 0;
    if (!x || !x->count)
        return nullptr;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * x->count));
    if (!av)
        return nullptr;
    for (long i = 0; i < x->count; ++i)
        atom_setobj(av + i, x->objects[i]);
    if (count)
        *count = x->count;
    return av;
}

// An empty list, or one whose first entry is null, has no common class and answers 0. Class name
// symbols are unique, so comparing pointers is enough.
long objectlist_sameclass(t_objectlist *x)
{
    if (!x || !x->count || !x->objects[0])
        return 0;
    symbol *first = object_classname(x->objects[0]);
    for (long i = 1; i < x->count; ++i)
        if (object_classname(x->objects[i]) != first)
            return 0;
    return 1;
}

symbol *objectlist_classname(t_objectlist *x) { return objectlist_sameclass(x) ? object_classname(x->objects[0]) : nullptr; }

// Compares the names as text, so objects of different classes that answer the same helpname still
// show that one name. Differing names give the translated "multiple objects", and an empty list
// gives the empty symbol.
symbol *objectlist_objectname(t_objectlist *x)
{
    if (!x || !x->count)
        return gensym("");
    const std::string first = nameOf(x->objects[0]);
    for (long i = 1; i < x->count; ++i)
        if (nameOf(x->objects[i]) != first)
            return gensym_tr("multiple objects");
    return gensym(first.c_str());
}

void objectlist_attach(t_objectlist *x, t_object *client)
{
    if (x)
        for (long i = 0; i < x->count; ++i)
            object_attach_byptr_register(client, x->objects[i], CLASS_BOX);
}

// Walks the list as it is now, so an object taken out with objectlist_remove after attaching is no
// longer detached here.
void objectlist_detach(t_objectlist *x, t_object *client)
{
    if (x)
        for (long i = 0; i < x->count; ++i)
            object_detach_byptr(client, x->objects[i]);
}

void objectlist_redraw(t_objectlist *x)
{
    if (x)
        for (long i = 0; i < x->count; ++i)
            if (jbox_isbox(x->objects[i]))
                jbox_redraw(reinterpret_cast<t_jbox *>(x->objects[i]));
}

void objectlist_notify(t_objectlist *x, symbol *msg, void *data)
{
    if (x)
        for (long i = 0; i < x->count; ++i)
            object_notify(x->objects[i], msg, data);
}

// An empty list answers 0, not the "true of all" that a bare loop would give; the other "all"
// questions do the same.
long objectlist_alljboxattr(t_objectlist *x, symbol *name)
{
    if (!x || !x->count)
        return 0;
    for (long i = 0; i < x->count; ++i)
        if (!attrLong(x->objects[i], name, "jboxattr"))
            return 0;
    return 1;
}

long objectlist_allbasic(t_objectlist *x, symbol *name)
{
    if (!x || !x->count)
        return 0;
    for (long i = 0; i < x->count; ++i)
        if (!attrLong(x->objects[i], name, "basic"))
            return 0;
    return 1;
}

// With three objects of which one is frozen, this answers 1 and objectlist_allfrozen answers 0.
long objectlist_anyfrozen(t_objectlist *x, symbol *name)
{
    if (x)
        for (long i = 0; i < x->count; ++i)
            if (attrLong(x->objects[i], name, "frozen"))
                return 1;
    return 0;
}

long objectlist_allfrozen(t_objectlist *x, symbol *name)
{
    if (!x || !x->count)
        return 0;
    for (long i = 0; i < x->count; ++i)
        if (!attrLong(x->objects[i], name, "frozen"))
            return 0;
    return 1;
}

long objectlist_allsaveable(t_objectlist *x, symbol *name)
{
    if (!x || !x->count)
        return 0;
    for (long i = 0; i < x->count; ++i) {
        t_object *o = x->objects[i];
        // Any one of the three flags is enough, and different objects may qualify through
        // different flags.
        if (!attrLong(o, name, "save") && !attrLong(o, name, "jboxattr") && !attrLong(o, name, "selfsave"))
            return 0;
    }
    return 1;
}

long objectlist_anynameddefaultdiffers(t_objectlist *x, symbol *name)
{
    // The comparison runs only for objects whose attribute has a "defaultname"; the first one that
    // differs settles the answer.
    if (x)
        for (long i = 0; i < x->count; ++i)
            if (hasAttrAttr(x->objects[i], name, "defaultname") && defaults_comparevalue(x->objects[i], name))
                return 1;
    return 0;
}

long objectlist_firstattrlong(t_objectlist *x, symbol *name, symbol *attrattr)
{
    if (!x || !x->count || !attrattr)
        return 0;
    return long(object_attr_attr_getlong(x->objects[0], name, attrattr));
}

// Returns 1 with atoms that the caller must free with sysmem_freeptr. In all other cases it
// returns 0, and the outputs that were given are left at 0 and null, so nothing remains to be
// freed.
long objectlist_firstattratoms(t_objectlist *x, symbol *name, symbol *attrattr, long *count, t_atom **av)
{
    if (count)
        *count = 0;
    if (av)
        *av = nullptr;
    if (!x || !x->count || !count || !av || !object_attr_attr_get(x->objects[0], name, attrattr))
        return 0;
    if (object_attr_attr_getvalueof(x->objects[0], name, attrattr, count, av) != 0 || !*count) {
        // The call can fail or report no atoms after it has already allocated, so the buffer is
        // released before the outputs are cleared.
        if (*av)
            sysmem_freeptr(*av);
        *av = nullptr;
        *count = 0;
        return 0;
    }
    return 1;
}

void objectlist_setvalue(t_objectlist *x, symbol *name, long count, t_atom *av)
{
    if (x)
        for (long i = 0; i < x->count; ++i)
            object_attr_setvalueof(x->objects[i], name, count, av);
}

void objectlist_freeze(t_objectlist *x, symbol *name, long freeze)
{
    if (x)
        for (long i = 0; i < x->count; ++i)
            object_attr_freeze(x->objects[i], name, freeze);
}

void objectlist_deleteattr(t_objectlist *x, symbol *name)
{
    if (x)
        for (long i = 0; i < x->count; ++i)
            object_deleteattr(x->objects[i], name);
}

void objectlist_addinstance(t_objectlist *x, symbol *name, long count, t_atom *av)
{
    if (!x || !name)
        return;
    for (long i = 0; i < x->count; ++i) {
        // Each object gets an attribute of its own, because object_addattr hands it over to that
        // object.
        t_object *a = attribute_new_atoms(name->name, S("atom"), 0, count, av);
        if (!a)
            continue;
        t_atom one;
        atom_setlong(&one, 1);
        object_addattr(x->objects[i], a);
        // Must follow object_addattr: the attribute is looked up on the object by name, so it has
        // to be there already.
        object_attr_addattr_atoms(x->objects[i], name->name, "instanceattr", S("long"), 0, 1, &one);
    }
}

void objectlist_setunits(t_objectlist *x, symbol *name, symbol *unit)
{
    if (!x || !unit)
        return;
    t_atom a;
    atom_setsym(&a, unit);
    for (long i = 0; i < x->count; ++i)
        object_attr_attr_setvalueof(x->objects[i], name, S("units"), 1, &a);
}

void objectlist_savetabpreference(t_objectlist *x, symbol *tabname)
{
    if (!x || !x->count || !tabname)
        return;
    // A shared class records the choice for the class, whatever the count. Three objects of one
    // class update this table, but none of them gets an entry of its own below.
    if (objectlist_sameclass(x))
        classTabs()[object_classname(x->objects[0])] = tabname;
    if (x->count == 1) {
        t_object *target = x->objects[0];
        t_object *held = nullptr;
        // A symobj already stored on the object is changed in place; a new one is stored only when
        // there is none or it holds no symbol.
        if (object_obex_lookup(target, S("inspector_tab"), &held) == 0 && symobj_get(held))
            symobj_set(held, tabname);
        else if (t_object *o = symobj_new(tabname))
            object_obex_store(target, S("inspector_tab"), o);
    }
}

symbol *jinspector_classtab(symbol *classname)
{
    // Uses find rather than the index operator, which would add an empty entry for every class
    // asked about.
    auto it = classTabs().find(classname);
    return it == classTabs().end() ? nullptr : it->second;
}

symbol *jinspector_objecttab(t_object *o)
{
    t_object *held = nullptr;
    if (!o || object_obex_lookup(o, S("inspector_tab"), &held) != 0)
        return nullptr;
    // Gives null when the stored entry is not a symobj, so callers see the same answer as for no
    // entry.
    return symobj_get(held);
}
