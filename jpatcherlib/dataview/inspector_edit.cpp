// How the inspector writes values: a value edit (begin, apply, end), the
// tools that set a value from elsewhere (the value before editing, the class
// default, the named default, the frozen value), freezing, instance
// attributes added, renamed and removed by the user, and the "attreditor"
// class whose rows can be dragged onto patchers and boxes. Box edits go
// through the patcher controller so each edit is one undo step.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/defaults.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/jwind.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

// Message replies travel as pointers, so the integer is widened or narrowed to pointer size first
// and then reinterpreted; the caller casts it back the same way.
void *ret(t_atom_long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// Null when the inspector, its target list or the first slot is missing. Callers here test the
// result or hand it to helpers that accept null.
t_object *firstTarget(t_jinspector *x)
{
    return x && x->targets && x->targets->count > 0 ? x->targets->objects[0] : nullptr;
}

bool isPatcher(t_object *o) { return o && object_classname(o) == S("jpatcher"); }

} // namespace

t_object *inspector_patcherof(t_object *o)
{
    if (!o)
        return nullptr;
    if (t_object *p = jbox_get_patcher(o))
        return p;
    // An object inside a box has no patcher of its own, so its box is looked up under "#B" and
    // asked instead. The pointer starts null, which covers a failed lookup.
    t_object *box = nullptr;
    object_obex_lookup(o, S("#B"), &box);
    return box ? jbox_get_patcher(box) : nullptr;
}

namespace {

t_object *controllerOf(t_object *patcher) { return patcher ? jpatcher_get_controller(patcher) : nullptr; }

// A value held by the caller; freed on leaving scope.
struct Atoms {
    long ac = 0;
    t_atom *av = nullptr;
    ~Atoms()
    {
        if (av)
            sysmem_freeptr(av);
    }
    bool empty() const { return ac <= 0 || !av; }
};

// With a null object v stays as it was, so a fresh Atoms remains empty and callers need only test
// empty().
void currentValue(t_object *o, symbol *name, Atoms &v)
{
    if (o)
        object_attr_getvalueof(o, name, &v.ac, &v.av);
}

// Length counts first, then order: 1 2 against 2 1 differs, and so does 1 against 1 1. Two empty
// lists are equal, and their pointers are not read.
bool differ(long ac1, const t_atom *av1, long ac2, const t_atom *av2)
{
    if (ac1 != ac2)
        return true;
    for (long i = 0; i < ac1; ++i)
        if (!atom_equal(av1 + i, av2 + i))
            return true;
    return false;
}

bool userCanSet(t_attreditor *ed)
{
    t_object *o = attreditor_firstobject(ed);
    return o && object_attr_usercanset(o, ed->name);
}

// Answers 0 for a null object, for an object without the attribute, and for a flag that is 0.
// Callers can therefore pass attreditor_firstobject's result unchecked, but cannot tell these
// cases apart.
long attrLong(t_object *o, symbol *name, const char *attrattr)
{
    return o && object_attr_get(o, name) ? long(object_attr_attr_getlong(o, name, S(attrattr))) : 0;
}

// Boxes and patchers show an edit running; patchers go through their
// controller as any other patcher attribute does.
void setEditActive(t_jinspector *x, long flag)
{
    if (!x->targets)
        return;
    for (long i = 0; i < x->targets->count; ++i) {
        t_object *t = x->targets->objects[i];
        // Targets that have no "editactive" attribute are passed over, so a mixed list is fine.
        if (!t || !object_attr_get(t, S("editactive")))
            continue;
        t_atom a;
        atom_setlong(&a, flag);
        if (isPatcher(t)) {
            if (t_object *c = controllerOf(t))
                jpatchercontroller_setpatcherattr(c, S("editactive"), 1, &a);
        } else {
            object_attr_setvalueof(t, S("editactive"), 1, &a);
        }
    }
}

// The controller's answer to "getinspector": its inspector, or null once it
// has lost it.
bool controllerHasInspector(t_jinspector *x)
{
    // Also false when the inspector has no controller at all.
    return x->controller && object_method(x->controller, S("getinspector")) != nullptr;
}

// Keeps the value from before the first edit of this row. Later edits find revertvalue set and
// leave it: a value of 3 changed to 5 and then 7 still reverts to 3. With several objects there is
// no single earlier value, so nothing is taken.
void takeRevertValue(t_attreditor *ed)
{
    if (ed->revertvalue || !ed->list || ed->list->count != 1)
        return;
    Atoms v;
    currentValue(ed->list->objects[0], ed->name, v);
    if (v.empty())
        return;
    ed->revertcount = v.ac;
    ed->revertvalue = v.av;
    // The editor owns the atoms from here on and attreditorFree releases them. Without clearing
    // the pointer, v's destructor would free them on return.
    v.av = nullptr;
}

// A whole-list value from a tool: begin, apply, end, then the cell redraws.
void applyTool(t_jinspector *x, t_attreditor *ed, long ac, t_atom *av)
{
    jinspector_value_beginchange(x, ed);
    if (ac > 0 && av)
        jinspector_value_setvalue(x, ed, ac, av);
    jinspector_value_endchange(x, ed);
    attreditor_redrawvalue(ed);
}

// The attribute names every target of the list has.
bool anyHasAttr(t_objectlist *l, symbol *name)
{
    if (!l)
        return false;
    for (long i = 0; i < l->count; ++i)
        if (l->objects[i] && object_attr_get(l->objects[i], name))
            return true;
    return false;
}

// ---- the "attreditor" class ----

void attreditorFree(t_attreditor *ed)
{
    if (ed->revertvalue) {
        sysmem_freeptr(ed->revertvalue);
        ed->revertvalue = nullptr;
    }
    ed->revertcount = 0;
}

// The answer is the fixed symbol "attribute", whatever the field at the attribute's offset holds.
// atom_alloc prepares the caller's count and atom pointer before they are written.
t_atom_long dragroleGet(t_attreditor *, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    *ac = 1;
    atom_setsym(*av, S("attribute"));
    return KERNEL_ERR_NONE;
}

// Used as the setter of "dragrole": it reports an error and changes nothing, which makes the
// attribute read-only.
t_atom_long refuseSet(void *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

void *getnameM(t_attreditor *ed, symbol **out)
{
    if (out)
        *out = ed->name;
    return ret(0);
}

void *getmsgnameM(t_attreditor *ed, symbol **out)
{
    if (!out)
        return ret(-1);
    *out = ed->name;
    t_object *o = attreditor_firstobject(ed);
    if (o && object_attr_get(o, ed->name)) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_attr_getvalueof(o, ed->name, S("msgattrname"), &ac, &av) == KERNEL_ERR_NONE && ac > 0 &&
            atom_gettype(av) == A_SYM && atom_getsym(av) != gensym(""))
            *out = atom_getsym(av);
        if (av)
            sysmem_freeptr(av);
    }
    return ret(0);
}

void *getformatM(t_attreditor *ed, long *ac, t_atom **av)
{
    t_object *o = attreditor_firstobject(ed);
    t_object *attr = o ? static_cast<t_object *>(object_attr_get(o, ed->name)) : nullptr;
    if (!attr || !ac || !av)
        return ret(-1);
    // The attribute object formats the value itself, so it is handed the object whose value is
    // wanted along with the caller's output pointers.
    return object_method(attr, S("getformat"), o, ac, av);
}

void *getcurrentvalueM(t_attreditor *ed, long *ac, t_atom **av)
{
    t_object *o = attreditor_firstobject(ed);
    if (!o || !ac || !av)
        return ret(-1);
    // The atoms go to the caller, who has to free them.
    return ret(object_attr_getvalueof(o, ed->name, ac, av));
}

void *getrevertvaluesM(t_attreditor *ed, long *ac, t_atom **av)
{
    if (!ac || !av)
        return ret(-1);
    // Having no saved value is not an error: the count is 0 and the result is still success, so
    // callers must look at the count.
    if (!ed->revertvalue || ed->revertcount <= 0) {
        *ac = 0;
        return ret(0);
    }
    // A copy is given out because the editor keeps its saved atoms for later reverts.
    return ret(copyatoms(ed->revertcount, ed->revertvalue, ac, av));
}

void *getfirstobjectM(t_attreditor *ed, t_object **out)
{
    if (out)
        *out = attreditor_firstobject(ed);
    return ret(0);
}

// An object box's attribute goes to the box ("sendbox") when the attribute
// is a box attribute, or when only the box has it.
void *sendboxattrM(t_attreditor *ed, long *flag)
{
    if (!flag)
        return ret(-1);
    *flag = 0;
    t_object *o = attreditor_firstobject(ed);
    if (!o || object_classname(o) != S("newobj"))
        return ret(0);
    if (attrLong(o, ed->name, "jboxattr")) {
        *flag = 1;
    } else if (object_attr_get(o, ed->name)) {
        // If the box and its inner object both have the attribute, the flag stays 0 and the
        // message is meant for the inner object. It also stays 0 when the box holds no object.
        t_object *inner = jbox_get_object(o);
        if (inner && !object_attr_get(inner, ed->name))
            *flag = 1;
    }
    return ret(0);
}

void *candragM(t_attreditor *ed)
{
    // Dragging is allowed unless the attribute sets "dragdisabled". A row without an object counts
    // as draggable, because attrLong then answers 0.
    return ret(attrLong(attreditor_firstobject(ed), ed->name, "dragdisabled") ? 0 : 1);
}

void *selectdroppedM(t_attreditor *, long *flag)
{
    if (flag)
        *flag = 0;
    return ret(0);
}

void *dropactionM(t_attreditor *ed, t_object *target, t_object *view, t_pt *pt)
{
    attreditor_dropaction(ed, target, view, pt);
    return ret(0);
}

// ---- the inspector's messages from the data view ----

void beginchangeM(t_jinspector *x, symbol *, t_attreditor *ed)
{
    if (ed)
        jinspector_value_beginchange(x, ed);
}

void setvalueM(t_jinspector *x, symbol *, t_attreditor *ed, long count, t_atom *av)
{
    if (ed)
        jinspector_value_setvalue(x, ed, count, av);
}

void endchangeM(t_jinspector *x, symbol *, t_attreditor *ed)
{
    if (ed)
        jinspector_value_endchange(x, ed);
}

void namesetvalueM(t_jinspector *x, symbol *, t_attreditor *ed, long count, t_atom *av)
{
    if (ed)
        jinspector_name_setvalue(x, ed, count, av);
}

} // namespace

// ---- class set-up ----

void jinspector_addeditmethods(t_class *c)
{
    class_addmethod(c, as_method(beginchangeM), "value_beginchange", A_CANT, 0);
    class_addmethod(c, as_method(setvalueM), "value_setvalue", A_CANT, 0);
    class_addmethod(c, as_method(endchangeM), "value_endchange", A_CANT, 0);
    class_addmethod(c, as_method(namesetvalueM), "name_setvalue", A_CANT, 0);
}

void attreditor_initclass()
{
    // Makes repeated calls harmless. The global is set only after registration, so a failed
    // class_new leaves it null and a later call can try again.
    if (g_attreditor_class)
        return;
    t_class *c = class_new("attreditor", nullptr, as_method(attreditorFree), sizeof(t_attreditor), nullptr, 0, 0);
    if (!c)
        return;
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, as_method(dragroleGet), as_method(refuseSet),
                                     offsetof(t_attreditor, dragrole)));
    class_addmethod(c, as_method(getnameM), "getname", A_CANT, 0);
    class_addmethod(c, as_method(getmsgnameM), "getmsgname", A_CANT, 0);
    class_addmethod(c, as_method(getformatM), "getformat", A_CANT, 0);
    class_addmethod(c, as_method(getcurrentvalueM), "getcurrentvalue", A_CANT, 0);
    class_addmethod(c, as_method(getrevertvaluesM), "getrevertvalues", A_CANT, 0);
    class_addmethod(c, as_method(getfirstobjectM), "getfirstobject", A_CANT, 0);
    class_addmethod(c, as_method(sendboxattrM), "sendboxattr", A_CANT, 0);
    class_addmethod(c, as_method(candragM), "candrag", A_CANT, 0);
    class_addmethod(c, as_method(selectdroppedM), "selectdropped", A_CANT, 0);
    class_addmethod(c, as_method(dropactionM), "dropaction", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    g_attreditor_class = c;
}

// ---- a value edit ----

void jinspector_value_beginchange(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed)
        return;
    x->editing = 1;
    // Must come before any value is written, or the edited value would be saved as the one to go
    // back to.
    takeRevertValue(ed);
    t_object *first = firstTarget(x);
    if (x->boxtarget) {
        // The flag is raised before the transaction opens and lowered after it closes, so
        // switching it is not recorded within the edit's own transaction.
        setEditActive(x, 1);
        if (t_object *c = controllerOf(inspector_patcherof(first)))
            jpatchercontroller_begintransaction_localized(c, "attrchange");
    } else if (isPatcher(first)) {
        // A target that is neither a box nor a patcher gets no transaction here; the edit is only
        // marked as running.
        if (t_object *c = controllerOf(first))
            jpatchercontroller_begintransaction_localized(c, "patcherattrchange");
    }
}

void jinspector_value_setvalue(t_jinspector *x, t_attreditor *ed, long count, t_atom *av)
{
    // A count of 0 with null atoms is accepted and passed on as an empty value; null atoms with a
    // positive count are refused.
    if (!x || !ed || !ed->list || count < 0 || (count > 0 && !av))
        return;
    // Held for the whole write and released on the last line. No path returns in between, and a
    // new early return would have to release it too.
    jwind_setlockactivewindow(1);
    long options = 0;
    // Called for its effect of refreshing the row's file style; the options it fills in are not
    // used here.
    jinspector_valuecomponent(x, ed, &options);
    t_objectlist *l = ed->list;
    t_object *first = firstTarget(x);
    t_object *patcher = inspector_patcherof(first);
    t_object *ctl = controllerOf(patcher);
    // All boxes go to the controller in one call: with three boxes selected, objs holds three
    // atoms and setattr runs once. Box targets whose patcher has no controller take the branch
    // below.
    if (x->boxtarget && ctl) {
        long n = 0;
        t_atom *objs = objectlist_toatoms(l, &n);
        if (objs && n > 0) {
            eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_NONE, nullptr,
                               jpatcher_gettoppatcher(patcher));
            jpatchercontroller_setattr(ctl, n, objs, ed->name, count, av);
            eventcontext_end();
        }
        // Only the array is freed; the objects its atoms refer to belong to others.
        if (objs)
            sysmem_freeptr(objs);
    } else {
        // Patchers through their own controller (one undo step each); other
        // objects directly.
        for (long i = 0; i < l->count; ++i) {
            t_object *o = l->objects[i];
            if (!o)
                continue;
            // Each object gets its own event context because the targets may sit under different
            // top patchers. It stays null for an object that lives in no patcher.
            t_object *top = nullptr;
            if (isPatcher(o))
                top = jpatcher_gettoppatcher(o);
            else if (t_object *p = inspector_patcherof(o))
                top = jpatcher_gettoppatcher(p);
            eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_NONE, nullptr, top);
            t_object *pc = isPatcher(o) ? controllerOf(o) : nullptr;
            if (pc)
                jpatchercontroller_setpatcherattr(pc, ed->name, count, av);
            else
                object_attr_setvalueof(o, ed->name, count, av);
            eventcontext_end();
        }
        // Sent once after the loop, not once per object, so the window hears of it when all values
        // are in place.
        if (x->ownerwindow)
            object_notify(x->ownerwindow, S("inspectorchange"), ed->name);
    }
    jwind_setlockactivewindow(0);
}

void jinspector_value_endchange(t_jinspector *x, t_attreditor *ed)
{
    // An end without a begin does nothing, so a transaction opened by someone else is not closed
    // by mistake.
    if (!x || !x->editing)
        return;
    t_object *first = firstTarget(x);
    if (x->boxtarget) {
        t_object *c = controllerOf(inspector_patcherof(first));
        // Read while the transaction is still open, because closing it would lose the count. It
        // decides further down whether the boxes need a redraw: an edit that recorded nothing
        // skips it.
        long n = c ? jpatchercontroller_toptransactioncount(c) : 0;
        if (c)
            jpatchercontroller_endtransaction(c);
        // An inspector whose controller let it go is on its way out: the edit
        // stays marked so nothing else follows from it.
        if (!controllerHasInspector(x))
            return;
        setEditActive(x, 0);
        if (n > 0 && x->targets)
            for (long i = 0; i < x->targets->count; ++i)
                if (t_object *t = x->targets->objects[i]; t && !isPatcher(t))
                    jbox_redraw(reinterpret_cast<t_jbox *>(t));
    } else if (isPatcher(first)) {
        if (t_object *c = controllerOf(first))
            jpatchercontroller_endtransaction(c);
    }
    x->editing = 0;
    (void)ed;
}

// ---- tools ----

void jinspector_tool_revert(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->revertvalue || ed->revertcount <= 0)
        return;
    std::vector<t_atom> v(ed->revertvalue, ed->revertvalue + ed->revertcount);
    applyTool(x, ed, long(v.size()), v.data());
}

void jinspector_tool_default(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->classdefault)
        return;
    t_object *o = attreditor_firstobject(ed);
    // The class's prototype dictionary holds the default. The class of the first object decides,
    // and the value found is applied to the whole list.
    t_dictionary *proto = o ? dictionary_prototypefromclass(object_class(o)) : nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (!proto || dictionary_getatoms(proto, ed->name, &ac, &av) != KERNEL_ERR_NONE || ac <= 0)
        return;
    std::vector<t_atom> v(av, av + ac); // the prototype's own atoms: copied before anything changes
    applyTool(x, ed, long(v.size()), v.data());
}

void jinspector_tool_settonamedvalue(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->list)
        return;
    std::vector<t_atom> v;
    // The search stops at the first object that yields a named default, and that one value then
    // goes to all objects of the list.
    for (long i = 0; i < ed->list->count && v.empty(); ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        char allocated = 0;
        if (ed->list->objects[i] &&
            defaults_attr_getvalueof(ed->list->objects[i], ed->name, &ac, &av, &allocated) == 0 && ac > 0 && av)
            v.assign(av, av + ac);
        // Freed in the same pass that got them, and only when the call says it allocated them; v
        // already has its own copy.
        if (allocated && av)
            sysmem_freeptr(av);
    }
    applyTool(x, ed, long(v.size()), v.data());
}

void jinspector_tool_settofrozenvalue(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->list)
        return;
    Atoms v;
    for (long i = 0; i < ed->list->count; ++i) {
        t_object *o = ed->list->objects[i];
        if (o && attrLong(o, ed->name, "frozen")) {
            object_attr_getvalueof_frozen(o, ed->name, 1, &v.ac, &v.av);
            // The first frozen object supplies the value for the whole list. Going on would also
            // overwrite v's pointer with a second value and lose the first.
            break;
        }
    }
    std::vector<t_atom> copy;
    if (!v.empty())
        copy.assign(v.av, v.av + v.ac);
    applyTool(x, ed, long(copy.size()), copy.data());
}

void jinspector_tool_freeze(t_jinspector *x, t_attreditor *ed, long freeze)
{
    // Freezing does not alter the value, so it runs outside begin and end. The whole row is
    // redrawn, not only its value cell.
    if (!x || !ed || !ed->list)
        return;
    objectlist_freeze(ed->list, ed->name, freeze ? 1 : 0);
    attreditor_redrawrow(ed);
}

void jinspector_tool_addinstance(t_jinspector *x)
{
    if (!x || !x->targets)
        return;
    char name[64];
    // With the counter at 1 the name is "untitled_attr_1". The prefix takes 14 characters and a
    // 64-bit number at most 20, so 64 bytes are ample.
    std::snprintf(name, sizeof name, "untitled_attr_%ld", x->untitled);
    // The counter only moves forward, so removing an attribute does not make its number free
    // again.
    x->untitled++;
    symbol *s = gensym(name);
    objectlist_addinstance(x->targets, s, 0, nullptr);
    jinspector_addvisibleeditor(x, s, 0);
}

void jinspector_name_setvalue(t_jinspector *x, t_attreditor *ed, long count, t_atom *av)
{
    if (!x || !ed || !ed->list || count <= 0 || !av || atom_gettype(av) != A_SYM)
        return;
    symbol *oldname = ed->name;
    symbol *newname = atom_getsym(av);
    if (!newname || newname == oldname || newname == gensym(""))
        return;
    // Only the user's own attributes can be renamed (the name cell is
    // editable for nothing else).
    if (!attrLong(attreditor_firstobject(ed), oldname, "instanceattr"))
        return;
    // A name the objects already carry would shadow or replace that
    // attribute and lose its value: such a rename changes nothing.
    if (anyHasAttr(ed->list, newname) || anyHasAttr(x->targets, newname) || jinspector_geteditor(x, newname))
        return;
    t_atom names[2];
    atom_setsym(names, oldname);
    atom_setsym(names + 1, newname);
    // Objects hear of the rename before anything changes, while the old attribute still exists.
    // The data is the old name followed by the new one; it lives on this stack frame and is valid
    // only during the call.
    for (long i = 0; i < ed->list->count; ++i)
        if (ed->list->objects[i])
            object_notify(ed->list->objects[i], S("attr_renamed"), names);
    Atoms v;
    // From here the order matters: the value is read while the old attribute exists, the new
    // attribute is created with it, and only then is the old one deleted. Deleting first would
    // lose the value.
    currentValue(attreditor_firstobject(ed), oldname, v);
    objectlist_addinstance(x->targets, newname, v.ac, v.av);
    t_object *first = firstTarget(x);
    // Pointed at the new attribute before the old one is deleted, so the editor does not keep a
    // pointer to a removed attribute.
    ed->attr = first ? static_cast<t_object *>(object_attr_get(first, newname)) : nullptr;
    objectlist_deleteattr(ed->list, oldname);
    // The table entry is moved while ed->name still holds the old name; the field follows
    // afterwards.
    jinspector_renameeditor(x, ed, newname);
    ed->name = newname;
    attreditor_redrawrow(ed);
}

void jinspector_tool_removeinstance(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed)
        return;
    t_object *first = firstTarget(x);
    // Taken out first because the editor leaves the table below, and ed is not touched after that.
    symbol *name = ed->name;
    if (!first || !attrLong(first, name, "instanceattr"))
        return;
    objectlist_deleteattr(x->targets, name);
    jinspector_removeeditor(x, name);
}

// ---- availability ----

long jinspector_canrevert(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->revertvalue || ed->revertcount <= 0 || !userCanSet(ed))
        return 0;
    Atoms v;
    currentValue(attreditor_firstobject(ed), ed->name, v);
    if (v.empty())
        return 0;
    return differ(v.ac, v.av, ed->revertcount, ed->revertvalue) ? 1 : 0;
}

long jinspector_candefault(t_jinspector *x, t_attreditor *ed)
{
    return x && ed && ed->classdefault && userCanSet(ed) ? 1 : 0;
}

long jinspector_cannameddefault(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->list || !userCanSet(ed))
        return 0;
    for (long i = 0; i < ed->list->count; ++i) {
        t_object *o = ed->list->objects[i];
        if (!o || !object_attr_get(o, ed->name))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        bool named = object_attr_attr_getvalueof(o, ed->name, S("defaultname"), &ac, &av) == KERNEL_ERR_NONE &&
                     ac > 0;
        if (av)
            sysmem_freeptr(av);
        // A zero from defaults_comparevalue counts as differing from the named default. One such
        // object is enough to offer the tool.
        if (named && !defaults_comparevalue(o, ed->name))
            return 1;
    }
    return 0;
}

long jinspector_canfrozen(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->list || !userCanSet(ed))
        return 0;
    for (long i = 0; i < ed->list->count; ++i) {
        t_object *o = ed->list->objects[i];
        if (!o || !attrLong(o, ed->name, "frozen"))
            continue;
        // Declared inside the loop so that each pass frees its own atoms before the next object is
        // read.
        Atoms frozen, now;
        object_attr_getvalueof_frozen(o, ed->name, 1, &frozen.ac, &frozen.av);
        currentValue(o, ed->name, now);
        // Offered once a frozen object has moved away from its frozen value, for example frozen at
        // 12 and now 14.
        if (differ(frozen.ac, frozen.av, now.ac, now.av))
            return 1;
    }
    return 0;
}

// One frozen object rules freezing out, and the same object makes jinspector_canunfreeze answer 1.
// A mixed list therefore offers only unfreezing.
long jinspector_canfreeze(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->list)
        return 0;
    if (attrLong(attreditor_firstobject(ed), ed->name, "nofreeze") || !userCanSet(ed))
        return 0;
    for (long i = 0; i < ed->list->count; ++i)
        if (attrLong(ed->list->objects[i], ed->name, "frozen"))
            return 0;
    return 1;
}

long jinspector_canunfreeze(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->list)
        return 0;
    for (long i = 0; i < ed->list->count; ++i)
        if (attrLong(ed->list->objects[i], ed->name, "frozen"))
            return 1;
    return 0;
}

// Judged by the first object of the row's list alone, and without asking whether the user can set
// the value.
long jinspector_canremove(t_jinspector *x, t_attreditor *ed)
{
    return x && ed && attrLong(attreditor_firstobject(ed), ed->name, "instanceattr") ? 1 : 0;
}

t_attreditor *jinspector_selectededitor(t_jinspector *x)
{
    if (!x || !x->dv)
        return nullptr;
    t_rowref *rows = jdataview_getselectedrows(x->dv);
    if (!rows)
        return nullptr;
    // Row references in this data view are the editors themselves. With several rows selected the
    // first is used; freeing the array leaves the editor alone.
    auto *ed = static_cast<t_attreditor *>(rows[0]);
    sysmem_freeptr(rows);
    return ed;
}

// ---- dropping a row ----

void attreditor_dropaction(t_attreditor *ed, t_object *target, t_object *view, t_pt *pt)
{
    if (!ed || !target)
        return;
    (void)view;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(target, S("droprole"), &ac, &av);
    // Null when the target has no "droprole" or it is not a symbol; neither comparison below then
    // matches and the drop does nothing. The symbol stays usable after its atom is freed.
    symbol *role = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (av)
        sysmem_freeptr(av);
    if (role == S("patcher")) {
        attreditor_makeobject(ed, target, nullptr, pt);
    } else if (role == S("box")) {
        // The message box goes 35 above the box it feeds.
        t_rect r{};
        jbox_get_patching_rect(target, &r);
        // Same left edge, smaller y: a box at 40, 100 gets its message box at 40, 65.
        t_pt above{r.x, r.y - 35.};
        attreditor_makeobject(ed, jbox_get_patcher(target), target, &above);
    }
}

t_object *attreditor_makeobject(t_attreditor *ed, t_object *patcher, t_object *box, const t_pt *pt)
{
    t_object *ctl = controllerOf(patcher);
    if (!ed || !ed->name || !ctl)
        return nullptr;
    // An attribute named "color" gives the text "color $1", so the message box puts whatever it
    // receives after the attribute name.
    std::string text = std::string(ed->name->name) + " $1";
    t_dictionary *boxd = dictionary_new();
    if (!boxd)
        return nullptr;
    // Built from atoms, not parsed text, so an attribute name can never add
    // keys of its own.
    std::vector<t_atom> args(8);
    atom_setsym(&args[0], S("@kivclass"));
    atom_setsym(&args[1], S("message"));
    atom_setsym(&args[2], S("@text"));
    atom_setsym(&args[3], gensym(text.c_str()));
    atom_setsym(&args[4], S("@fixwidth"));
    atom_setlong(&args[5], 1);
    // With a position all nine atoms are used, the last key taking two values, x and y. Without
    // one the list is cut to the first six, leaving the position key out entirely.
    if (pt) {
        args.resize(9);
        atom_setsym(&args[6], S("@patching_position"));
        atom_setfloat(&args[7], pt->x);
        atom_setfloat(&args[8], pt->y);
    } else {
        args.resize(6);
    }
    attr_args_dictionary(reinterpret_cast<t_object *>(boxd), short(args.size()), args.data());
    t_dictionary *outer = dictionary_new();
    dictionary_appenddictionary(outer, S("box"), reinterpret_cast<t_object *>(boxd));
    t_atom d;
    atom_setobj(&d, outer);
    // Has to be on before the box is created, so that jpatcher_getnewobjects can report it
    // afterwards, and is switched off once the result has been read.
    jpatchercontroller_setkeepnewobjects(ctl, 1);
    jpatchercontroller_newobjects(ctl, 1, 1, &d);
    t_object *made = nullptr;
    long n = 0;
    t_atom *news = nullptr;
    jpatcher_getnewobjects(patcher, &n, &news);
    if (n > 0 && news)
        made = static_cast<t_object *>(atom_getobj(news));
    // Outlet 0 of the message box goes to inlet 0 of the target box. A drop on a patcher passes no
    // box and makes no connection.
    if (box && made)
        jpatcher_connectobj(patcher, made, 0, box, 0, 0, 0);
    if (news)
        sysmem_freeptr(news);
    jpatchercontroller_setkeepnewobjects(ctl, 0);
    // Freed only after creation is finished, since the atom given to jpatchercontroller_newobjects
    // refers to this dictionary.
    object_free(outer);
    return made;
}
