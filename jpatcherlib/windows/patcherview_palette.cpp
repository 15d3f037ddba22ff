// The view's messages for making objects from the object palette and the
// object explorer. They change the patcher, so a locked view ignores them.
#include <cmath>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/patcherview_geometry.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherquery.h"
#include "kiv/obj.h"
#include "kiv/objectpalette.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

t_object *controllerOf(t_patcherview *x)
{
    if (!x || x->locked || !x->patcher)
        return nullptr;
    return jpatcher_get_controller(x->patcher);
}

// One dictionary {"box": ...} made into a box through the controller, as
// one undoable step; the new box or null.
t_object *create(t_patcherview *x, t_object *controller, t_dictionary *wrapper, long flags)
{
    if (!controller || !wrapper)
        return nullptr;
    jpatchercontroller_setpatcherview(controller, &x->ob);
    jpatchercontroller_setkeepnewobjects(controller, 1);
    t_atom a;
    atom_setobj(&a, wrapper);
    jpatchercontroller_newobjects(controller, flags, 1, &a);
    long n = 0;
    t_atom *made = nullptr;
    jpatcher_getnewobjects(x->patcher, &n, &made);
    t_object *box = n > 0 && made && atom_gettype(made) == A_OBJ ? static_cast<t_object *>(atom_getobj(made)) : nullptr;
    if (made)
        sysmem_freeptr(made);
    jpatchercontroller_setkeepnewobjects(controller, 0);
    jpatcher_endlognewobjects(x->patcher);
    jpatchercontroller_setpatcherview(controller, nullptr);
    return box;
}

void explorerM(t_patcherview *x, symbol *, long ac, t_atom *av)
{
    if (ac >= 2 && av)
        patcherview_explorer(&x->ob, atom_getfloat(av), atom_getfloat(av + 1));
}

// The palette's choice, at the point the palette was opened at.
void newobjectsM(t_patcherview *x, t_dictionary *wrapper)
{
    t_object *controller = controllerOf(x);
    if (!controller || !wrapper)
        return;
    create(x, controller, wrapper, NEWBOX_FRONT | NEWBOX_SELECT | NEWBOX_POSITION);
}

t_pt visibleCentre(t_patcherview *x)
{
    t_rect r{0, 0, 0, 0};
    object_method(&x->ob, S("getvisiblecanvasrect"), &r);
    return {r.x + r.width / 2, r.y + r.height / 2};
}

// (class name, replace flag[, x, y]): a new box of the class at the point,
// or in the middle of what the view shows; with the flag, the explorer's
// target box gives its place and goes.
void insertincenterM(t_patcherview *x, long ac, t_atom *av)
{
    t_object *controller = controllerOf(x);
    if (!controller || ac < 1 || !av || atom_gettype(av) != A_SYM || !atom_getsym(av) || !*atom_getsym(av)->name)
        return;
    symbol *cls = atom_getsym(av);
    const bool replace = ac > 1 && atom_getlong(av + 1) != 0;
    t_pt at = ac >= 4 ? t_pt{atom_getfloat(av + 2), atom_getfloat(av + 3)} : visibleCentre(x);
    t_object *target = replace ? x->explorertarget : nullptr;
    if (target && jbox_get_patcher(target) != x->patcher)
        target = nullptr;
    if (target) {
        t_rect r{};
        jbox_get_patching_rect(target, &r);
        at = {r.x, r.y};
    }
    t_dictionary *box = dictionary_new();
    t_dictionary *wrapper = dictionary_new();
    if (!box || !wrapper) {
        if (box)
            object_free(box);
        if (wrapper)
            object_free(wrapper);
        return;
    }
    dictionary_appendsym(box, S("kivclass"), cls);
    t_atom pos[2];
    atom_setfloat(pos, at.x);
    atom_setfloat(pos + 1, at.y);
    dictionary_appendatoms(box, S("patching_position"), 2, pos);
    dictionary_appenddictionary(wrapper, S("box"), &box->d_obj);
    jpatchercontroller_begintransaction(controller, "Insert Object");
    if (target) {
        t_atom t;
        atom_setobj(&t, target);
        object_attr_setobj(&x->ob, S("explorertarget"), nullptr);
        jpatchercontroller_removeobjects(controller, 1, &t);
    }
    create(x, controller, wrapper, NEWBOX_FRONT | NEWBOX_SELECT);
    jpatchercontroller_endtransaction(controller);
    object_free(wrapper);
}

// A drag item dropped in the middle of what the view shows, as a drop there
// would be.
void dragincenterM(t_patcherview *x, t_object *drag)
{
    if (!controllerOf(x) || !drag)
        return;
    t_object *patcher = x->patcher;
    jdrag_clearactions(drag);
    if (!object_method(patcher, S("acceptsdrag"), drag, &x->ob))
        return;
    const t_pt c = visibleCentre(x);
    using Drop = void *(*)(t_object *, t_object *, t_object *, void *, double, double);
    if (method m = zgetfn(patcher, S("dragdrop")))
        reinterpret_cast<Drop>(reinterpret_cast<void (*)()>(m))(patcher, drag, &x->ob, nullptr, c.x, c.y);
}

} // namespace

namespace kiv::view {

void addPaletteMethods(t_class *c)
{
    class_addmethod(c, as_method(explorerM), "explorer", A_GIMME, 0);
    class_addmethod(c, as_method(newobjectsM), "newobjects", A_CANT, 0);
    class_addmethod(c, as_method(insertincenterM), "insertincenter", A_CANT, 0);
    class_addmethod(c, as_method(dragincenterM), "dragincenter", A_CANT, 0);
}

} // namespace kiv::view

extern "C" void patcherview_explorer(t_object *view, double x, double y)
{
    t_patcherview *v = kiv::view::asView(view);
    t_object *controller = controllerOf(v);
    if (!controller)
        return;
    jpatchercontroller_setposition(controller, x, y);
    const t_rect pref = kiv::view::paletteRect();
    objectpalette_open(view, x, y, &pref);
}
