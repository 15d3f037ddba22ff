// The editing controller: the object, its transactions, the undo entry points
// and the helpers that record the state a change is about to replace.
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchercontrollergeometry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/jpatchercontroller_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dependencylist.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/jpatchline.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/localize.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace kiv::ctl {

namespace {

// Makes edits of a patcher undoable by recording, before a change, the command that would bring
// the old state back. Beginning a transaction puts a group at the front of a list, the save
// functions push commands into a group, and ending it nests the group in the one below or hands it
// to the undo object. Recorded names such as "setattr" are also messages of this class, so running
// a command goes through the same code, which records the values it replaces in turn. The class
// must be set up before a controller is made, which jpatchercontroller_new sees to itself.
t_class *s_class = nullptr;
std::once_flag s_once;

// Each member is tested because jpatchercontroller_new also frees a controller whose undo or
// transaction list could not be made. The patcher and the view are borrowed and stay untouched.
void controllerFree(t_jpatchercontroller *x)
{
    if (x->transactions) {
        object_free(x->transactions);
        x->transactions = nullptr;
    }
    if (x->undo) {
        object_free(x->undo);
        x->undo = nullptr;
    }
    for (t_jundo_commandgroup **g : {&x->saveboxgroup, &x->savetextgroup})
        if (*g) {
            object_free(*g);
            *g = nullptr;
        }
}

// Internal messages answer through the pointer-sized return.
void *beginM(t_object *x, const char *name)
{
    // Going through intptr_t widens the long with its sign, so -1 is still -1 when the caller
    // reads the pointer-sized answer as a number.
    return reinterpret_cast<void *>(intptr_t(jpatchercontroller_begintransaction(x, name)));
}
void *endM(t_object *x) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_endtransaction(x))); }
void *cancelM(t_object *x) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_canceltransaction(x))); }
void *canundoM(t_object *x) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_canundo(x))); }
void *canredoM(t_object *x) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_canredo(x))); }
void *topundonameM(t_object *x) { return const_cast<char *>(jpatchercontroller_topundoname(x)); }
void *topredonameM(t_object *x) { return const_cast<char *>(jpatchercontroller_topredoname(x)); }
void *topserialM(t_object *x) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_topserialnumber(x))); }
void *undoM(t_object *x) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_undo(x))); }
void *redoM(t_object *x) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_redo(x))); }
void *copyjundoM(t_object *x) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_copyjundo(x))); }
// As a message this answers nothing; code that wants to restore the earlier flag calls
// jpatchercontroller_disableoffset directly.
void disableoffsetM(t_object *x, t_atom_long flag) { jpatchercontroller_disableoffset(x, long(flag)); }

// Runs once per process. s_class is set at the very end, so until then, or after a failed
// class_new, asController refuses every object and jpatchercontroller_new answers null.
void makeClass()
{
    t_class *c = class_new("jpatchercontroller", nullptr, as_method(controllerFree), sizeof(t_jpatchercontroller),
                           nullptr, 0, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(t_jpatchercontroller, obex));
    class_addmethod(c, as_method(beginM), "begintransaction", A_CANT, 0);
    class_addmethod(c, as_method(endM), "endtransaction", A_CANT, 0);
    class_addmethod(c, as_method(cancelM), "canceltransaction", A_CANT, 0);
    class_addmethod(c, as_method(canundoM), "canundo", A_CANT, 0);
    class_addmethod(c, as_method(canredoM), "canredo", A_CANT, 0);
    class_addmethod(c, as_method(topundonameM), "topundoname", A_CANT, 0);
    class_addmethod(c, as_method(topredonameM), "topredoname", A_CANT, 0);
    class_addmethod(c, as_method(topserialM), "topserialnumber", A_CANT, 0);
    class_addmethod(c, as_method(undoM), "undo", A_CANT, 0);
    class_addmethod(c, as_method(redoM), "redo", A_CANT, 0);
    class_addmethod(c, as_method(copyjundoM), "copyjundo", A_CANT, 0);
    addBoxMethods(c);
    class_addmethod(c, as_method(disableoffsetM), "disableoffset", A_LONG, 0);
    addClipboardMethods(c);
    addTextMethods(c);
    jpatchercontroller_geometry_addmethods(c);
    // These four names must stay equal to the ones the save functions record, since a recorded
    // command finds its handler by name. A_GIMME passes the message symbol first, which is why the
    // handlers have an unnamed symbol parameter.
    class_addmethod(c, as_method(jpatchercontroller_setattr_imp), "setattr", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_setobjattr_imp), "setobjattr", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_setpatcherattr_imp), "setpatcherattr", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_setglobalattr_imp), "setglobalattr", A_GIMME, 0);
    jpatchercontroller_dependencies_addmethods(c);
    class_register(sym<"nobox">(), c);
    s_class = c;
}

t_jpatcher *patcherOf(t_jpatchercontroller *x) { return reinterpret_cast<t_jpatcher *>(x->patcher); }

// Objects in the atoms are given away with this call. With a null group, pushcommand frees them.
long pushValues(t_jundo_commandgroup *group, symbol *message, std::vector<t_atom> &atoms)
{
    return jpatchercontroller_pushcommand(group, message, long(atoms.size()), atoms.data());
}

// The current values of an attribute, kept only when the command can own
// them: an attribute holding an object cannot be recorded without the
// command freeing an object it does not own.
bool readValues(t_object *o, symbol *attribute, std::vector<t_atom> &out)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!o || object_attr_getvalueof(o, attribute, &ac, &av) != KERNEL_ERR_NONE)
        return false;
    // The whole list is checked before out is touched, so a refused attribute leaves out just as
    // the caller filled it.
    bool ok = true;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ)
            ok = false;
    // The count goes in front of the values, behind whatever out already holds. A colour of four
    // floats adds five atoms: 4, then the four parts. The set handlers read this same layout.
    if (ok) {
        t_atom n;
        atom_setlong(&n, ac);
        out.push_back(n);
        out.insert(out.end(), av, av + ac);
    }
    // The value array was allocated for this call and is released even when its values were
    // refused.
    if (av)
        sysmem_freeptr(av);
    return ok;
}

// {"box": the box's dictionary}, written as the patcher writes it.
t_dictionary *boxDictionary(t_object *box)
{
    t_dictionary *outer = dictionary_new();
    t_dictionary *inner = dictionary_new();
    // Either allocation can fail on its own, so each dictionary is tested before it is freed.
    if (!outer || !inner) {
        if (outer)
            object_free(outer);
        if (inner)
            object_free(inner);
        return nullptr;
    }
    kiv::box::writeBox(box, inner);
    dictionary_appenddictionary(outer, sym<"box">(), &inner->d_obj);
    // Neither dictionary is made read-only here, because saveboxes still adds the box's place in
    // the order to the inner one.
    return outer;
}

} // namespace

// The gate for the entry points: null, an object of another class, or a call before the class
// exists gives null. The callers turn that into their own failure value.
t_jpatchercontroller *asController(t_object *o)
{
    return o && s_class && object_class(o) == s_class ? C(o) : nullptr;
}

// Cords count for attributes such as a colour, set on boxes and cords alike.
std::vector<t_object *> boxesNamed(t_jpatchercontroller *x, long argc, t_atom *argv, bool cords)
{
    std::vector<t_object *> out;
    if (!x || !x->patcher || !argv)
        return out;
    t_jpatcher *p = patcherOf(x);
    std::unordered_set<t_object *> seen;
    for (long i = 0; i < argc; ++i) {
        t_object *b = jpatcher_boxfromatom(x->patcher, argv + i);
        // Being found by jpatcher_boxfromatom is not enough: the object must be in this patcher's
        // box list, or in its cord list when cords is set. The result keeps the order of the
        // atoms, and a repeated object appears once.
        const bool known = b && ((p->boxlist && linklist_objptr2index(p->boxlist, b) >= 0) ||
                                 (cords && p->linelist && linklist_objptr2index(p->linelist, b) >= 0));
        if (known && seen.insert(b).second)
            out.push_back(b);
    }
    return out;
}

std::vector<t_atom> boxAtoms(const std::vector<t_object *> &boxes)
{
    std::vector<t_atom> out(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        atom_setobj(&out[i], boxes[i]);
    return out;
}

t_atom monikerAtom(t_jpatchercontroller *x, t_object *object)
{
    t_atom a;
    // A moniker is a dictionary that jpatcher_objectformoniker turns back into the object, so the
    // recorded command holds no direct pointer to a box. Without a controller or an object the
    // atom holds a null object.
    atom_setobj(&a, x && object ? jpatcher_monikerforobject(x->patcher, object) : nullptr);
    return a;
}

// The innermost open transaction is at index 0, because beginning one inserts it there. Null means
// that none is open.
t_jundo_commandgroup *top(t_jpatchercontroller *x)
{
    if (!x || !x->transactions || linklist_getsize(x->transactions) <= 0)
        return nullptr;
    return static_cast<t_jundo_commandgroup *>(linklist_getindex(x->transactions, 0));
}

} // namespace kiv::ctl

using namespace kiv::ctl;

extern "C" {

void jpatchercontroller_initclass(void)
{
    // The undo classes come first because jpatchercontroller_new creates an undo object right
    // after this. Calling again costs little: call_once lets makeClass run a single time.
    jundo_initclass();
    std::call_once(s_once, makeClass);
}

t_object *jpatchercontroller_new(t_object *patcher)
{
    jpatchercontroller_initclass();
    auto *x = s_class ? static_cast<t_jpatchercontroller *>(object_alloc(s_class)) : nullptr;
    if (!x)
        return nullptr;
    x->patcher = patcher;
    x->undo = jundo_new(&x->ob);
    x->transactions = linklist_new();
    // A controller is of no use without both parts. object_free runs controllerFree, which
    // releases the one that was made.
    if (!x->undo || !x->transactions) {
        object_free(x);
        return nullptr;
    }
    return &x->ob;
}

void jpatchercontroller_free(t_object *controller)
{
    // An object of another class, or null, is ignored and not freed.
    if (asController(controller))
        object_free(controller);
}

// ---- settings ----

void jpatchercontroller_setpatcherview(t_object *controller, t_object *view)
{
    if (t_jpatchercontroller *x = asController(controller))
        x->view = view;
}

void jpatchercontroller_setautoeditnextbox(t_object *controller)
{
    if (t_jpatchercontroller *x = asController(controller))
        x->autoeditnextbox = 1;
}

void jpatchercontroller_setkeepnewobjects(t_object *controller, long flag)
{
    if (t_jpatchercontroller *x = asController(controller))
        x->keepnewobjects = flag;
}

void jpatchercontroller_setprotoname(t_object *controller, symbol *name)
{
    if (t_jpatchercontroller *x = asController(controller))
        x->protoname = name;
}

void jpatchercontroller_setposition(t_object *controller, double px, double py)
{
    if (t_jpatchercontroller *x = asController(controller)) {
        x->position[0] = px;
        x->position[1] = py;
    }
}

// Answers the previous flag so that a caller can switch the offset off and later put the old value
// back. An object that is not a controller also gives 0.
long jpatchercontroller_disableoffset(t_object *controller, long flag)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return 0;
    long previous = long(x->disableoffset);
    x->disableoffset = flag;
    return previous;
}

// ---- transactions ----

long jpatchercontroller_begintransaction(t_object *controller, const char *name)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !x->transactions)
        return -1;
    // Read before the insertion, because the begin notice is for the outermost transaction. A
    // nested one opens without a notice.
    bool wasOpen = linklist_getsize(x->transactions) > 0;
    t_jundo_commandgroup *g = jundo_commandgroup_new(name);
    if (g)
        linklist_insertindex(x->transactions, g, 0);
    if (!wasOpen)
        jpatcher_notifybegintransaction(x->patcher, x->view);
    return g ? 0 : -1;
}

// The innermost group is popped first, and then one of three things happens to it: an empty one is
// dropped, a nested one joins the group around it, and an outermost one becomes a single undo
// step.
long jpatchercontroller_endtransaction(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    t_jundo_commandgroup *g = jpatchercontroller_poptransaction(controller);
    if (!x || !g)
        return -1;
    // Nothing was recorded, so no undo step is made and the call still counts as a success.
    if (jundo_commandgroup_getsize(g) == 0) {
        object_free(g);
        return 0;
    }
    // With the group popped, top gives the one around it. If A holds B, ending B puts it into A,
    // and ending A later makes one undo step that takes back both. A group that could not be
    // pushed has no owner and is freed.
    if (t_jundo_commandgroup *outer = top(x))
        return jundo_commandgroup_push(outer, &g->ob) == 0 ? 0 : (object_free(g), -1);
    long r = jundo_pushcommand(x->undo, jundo_getcurrentcontext(x->undo), g);
    if (r != 0)
        object_free(g);
    // Comes after the push, because the dirty state is found by comparing the undo object's top
    // serial number with the one of the clean state.
    jpatcher_updatedirty(x->patcher);
    jpatcher_notifyendtransaction(x->patcher, x->view);
    return r;
}

long jpatchercontroller_canceltransaction(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    t_jundo_commandgroup *g = top(x);
    if (!g)
        return -1;
    // While the recorded commands run the group stays open, so what they
    // record lands in it and goes with it.
    jundo_commandgroup_execute(g, controller);
    // The group is taken out by pointer and not by index, so it is this group that goes even if
    // the commands it ran changed the list. Chucking removes it without freeing it, hence the
    // object_free that follows.
    linklist_chuckobject(x->transactions, g);
    object_free(g);
    return 0;
}

t_jundo_commandgroup *jpatchercontroller_toptransaction(t_object *controller) { return top(asController(controller)); }

long jpatchercontroller_toptransactioncount(t_object *controller)
{
    return jundo_commandgroup_getsize(top(asController(controller)));
}

// Takes the innermost group off the list without freeing it. The caller owns it from then on and
// must push it somewhere or free it.
t_jundo_commandgroup *jpatchercontroller_poptransaction(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    t_jundo_commandgroup *g = top(x);
    if (g)
        linklist_chuckindex(x->transactions, 0);
    return g;
}

// Puts a group back as the innermost transaction, the counterpart of poptransaction. The list
// holds it afterwards, and no begin notice is sent.
long jpatchercontroller_pushtransaction(t_object *controller, t_jundo_commandgroup *group)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !group || !x->transactions)
        return -1;
    linklist_insertindex(x->transactions, group, 0);
    return 0;
}

long jpatchercontroller_begintransaction_localized(t_object *controller, const char *key)
{
    // The key itself when the "transactions" group has no label for it.
    const char *name = "";
    localize_lookupstring(gensym("transactions"), gensym(key ? key : ""), &name);
    return jpatchercontroller_begintransaction(controller, name);
}

long jpatchercontroller_begintransaction_command(t_object *controller, symbol *command)
{
    // The command table belongs to the patcher windows, not built in this
    // runtime: no command has a label.
    (void)command;
    return jpatchercontroller_begintransaction(controller, "");
}

long jpatchercontroller_begintransaction_submenu_command(t_object *controller, symbol *menu, symbol *command)
{
    // Menus and commands come with the patcher windows; without them both
    // parts of the name are empty.
    (void)menu;
    (void)command;
    return jpatchercontroller_begintransaction(controller, "");
}

// ---- undo ----

long jpatchercontroller_undo(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    long r = jundo_undo(x->undo);
    // The top of the undo history may have moved, so the dirty state is worked out again, whatever
    // the result was.
    jpatcher_updatedirty(x->patcher);
    return r;
}

long jpatchercontroller_redo(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    long r = jundo_redo(x->undo);
    jpatcher_updatedirty(x->patcher);
    return r;
}

long jpatchercontroller_canundo(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    return x ? jundo_canundo(x->undo) : 0;
}

long jpatchercontroller_canredo(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    return x ? jundo_canredo(x->undo) : 0;
}

const char *jpatchercontroller_topundoname(t_object *controller)
{
    // The second argument of jundo_topname picks the side: 0 for undo, 1 for redo.
    t_jpatchercontroller *x = asController(controller);
    return x ? jundo_topname(x->undo, 0) : nullptr;
}

const char *jpatchercontroller_topredoname(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    return x ? jundo_topname(x->undo, 1) : nullptr;
}

// Identifies the newest undo step. jpatcher_getdirty_fun compares it with the patcher's
// cleanserial.
t_atom_long jpatchercontroller_topserialnumber(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    return x ? jundo_topserialnumber(x->undo, 0) : 0;
}

// The undo object is borrowed: the controller owns it and frees it along with itself.
t_jundo *jpatchercontroller_getundo(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    return x ? x->undo : nullptr;
}

long jpatchercontroller_copyjundo(t_object *controller)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !x->undo)
        return -1;
    t_dictionary *d = dictionary_new();
    if (!d)
        return -1;
    jundo_appendtodictionary(x->undo, d);
    // Stays -1 unless a clipboard object could be made. The dictionary is freed on both paths once
    // the clipboard object has been given it.
    long r = -1;
    auto *clip = static_cast<t_object *>(object_new_typed(sym<"nobox">(), sym<"clipboard">(), 0, nullptr));
    if (clip) {
        object_method(clip, sym<"fromdictionary">(), d);
        object_free(clip);
        r = 0;
    }
    object_free(d);
    return r;
}

// ---- recording ----

long jpatchercontroller_pushcommand(t_jundo_commandgroup *group, symbol *message, long argc, t_atom *argv)
{
    // Object atoms belong to this function from the moment it is called. When there is nowhere to
    // record them they are freed here, so callers can hand over fresh monikers, dictionaries or
    // strings without checking the group first.
    if (!group || !message) {
        for (long i = 0; argv && i < argc; ++i)
            if (atom_gettype(argv + i) == A_OBJ && atom_getobj(argv + i))
                object_free(atom_getobj(argv + i));
        return -1;
    }
    t_jundo_command *c = jundo_command_new(nullptr, message, argc, argv);
    if (!c)
        return -1;
    // A command the group did not take has no owner, so it is freed here.
    if (jundo_commandgroup_push(group, &c->ob) != 0) {
        object_free(c);
        return -1;
    }
    return 0;
}

// Records one command per box or cord, laid out as attribute, count, values, moniker. A four-part
// colour gives seven atoms, the form parseSetAttr accepts. Objects whose value cannot be read are
// skipped; the answer is that of the last push, or -1 when nothing was recorded.
long jpatchercontroller_saveattr(t_object *controller, t_jundo_commandgroup *group, long count, t_atom *boxes,
                                 symbol *attribute)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !group || !attribute || count <= 0 || !boxes)
        return -1;
    long r = -1;
    for (t_object *b : boxesNamed(x, count, boxes, true)) {
        std::vector<t_atom> atoms(1);
        atom_setsym(&atoms[0], attribute);
        if (!readValues(b, attribute, atoms))
            continue;
        atoms.push_back(monikerAtom(x, b));
        r = pushValues(group, sym<"setattr">(), atoms);
    }
    return r;
}

long jpatchercontroller_savepatcherattr(t_object *controller, t_jundo_commandgroup *group, symbol *attribute)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !group || !attribute)
        return -1;
    // The layout is attribute, count, values. No moniker follows, because the target is the
    // controller's own patcher.
    std::vector<t_atom> atoms(1);
    atom_setsym(&atoms[0], attribute);
    if (!readValues(x->patcher, attribute, atoms))
        return -1;
    return pushValues(group, sym<"setpatcherattr">(), atoms);
}

long jpatchercontroller_saveglobalattr(t_object *controller, t_jundo_commandgroup *group, symbol *classname,
                                       symbol *attribute)
{
    t_jpatchercontroller *x = asController(controller);
    // The object that holds the attribute is the one bound to the class name symbol, so an unbound
    // name has no state to save.
    if (!x || !group || !classname || !attribute || !classname->thing)
        return -1;
    // Two leading atoms, class name and attribute, then the count and values from readValues,
    // which is the order setglobalattr_imp reads.
    std::vector<t_atom> atoms(2);
    atom_setsym(&atoms[0], classname);
    atom_setsym(&atoms[1], attribute);
    if (!readValues(static_cast<t_object *>(classname->thing), attribute, atoms))
        return -1;
    return pushValues(group, sym<"setglobalattr">(), atoms);
}

long jpatchercontroller_savelines(t_object *controller, t_jundo_commandgroup *group, long count, t_atom *cords)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !group || count <= 0 || !cords)
        return -1;
    t_atom *dicts = nullptr;
    if (jpatcher_linestodictionaries(x->patcher, count, cords, &dicts) != 0 || !dicts)
        return -1;
    std::vector<t_atom> atoms;
    // Slots for atoms that named no cord hold null and are left out. The dictionaries move into
    // the command, so just the array is freed.
    for (long i = 0; i < count; ++i)
        if (atom_getobj(dicts + i))
            atoms.push_back(dicts[i]);
    sysmem_freeptr(dicts);
    if (atoms.empty())
        return -1;
    return pushValues(group, sym<"newlines">(), atoms);
}

// Records what is needed to make the boxes again: their cords as a "newlines" command, then the
// boxes as one "newobjects" command. Call it while the boxes still exist, since both are written
// from the live objects.
long jpatchercontroller_saveboxes(t_object *controller, t_jundo_commandgroup *group, long count, t_atom *boxes)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !group || count <= 0 || !boxes)
        return -1;
    std::vector<t_object *> listed = boxesNamed(x, count, boxes);
    if (listed.empty())
        return -1;
    std::vector<t_atom> bx = boxAtoms(listed);
    long n = 0;
    t_atom *cords = nullptr;
    long r = jpatcher_getsemiconnectedlines(x->patcher, long(bx.size()), bx.data(), &n, &cords);
    if (cords) {
        // savelines makes dictionaries from these cords, so the array of cord atoms can be
        // released right after it.
        if (n > 0)
            jpatchercontroller_savelines(controller, group, n, cords);
        sysmem_freeptr(cords);
    }
    // Front to back, each naming the box in front of it, so that making them
    // again in this order puts every box back in its place in the list.
    std::unordered_set<t_object *> marked(listed.begin(), listed.end());
    std::vector<t_atom> atoms(1);
    atom_setlong(&atoms[0], NEWBOX_FRONT | NEWBOX_SELECT);
    t_jpatcher *p = reinterpret_cast<t_jpatcher *>(x->patcher);
    t_atom_long size = linklist_getsize(p->boxlist);
    std::vector<void *> order(size_t(size > 0 ? size : 0));
    // Works on a copy of the whole list, because a box's place is described by its neighbour even
    // when that neighbour is not among the saved boxes.
    size = linklist_makearray(p->boxlist, order.data(), size);
    for (t_atom_long i = size - 1; i >= 0; --i) {
        auto *b = static_cast<t_object *>(order[size_t(i)]);
        if (!marked.count(b))
            continue;
        t_dictionary *d = boxDictionary(b);
        if (!d)
            continue;
        t_object *inner = nullptr;
        dictionary_getdictionary(d, sym<"box">(), &inner);
        auto *id = reinterpret_cast<t_dictionary *>(inner);
        // The last box in the list is marked "orderfront"; any other names the box one index up.
        // In a list A, B, C with A and B saved, B comes first and names C, then A names B, so each
        // neighbour exists by the time it is needed.
        if (i + 1 < size)
            dictionary_appendsym(id, sym<"orderbefore">(), jbox_get_id(static_cast<t_object *>(order[size_t(i + 1)])));
        else
            dictionary_appendlong(id, sym<"orderfront">(), 1);
        t_atom a;
        atom_setobj(&a, d);
        atoms.push_back(a);
    }
    pushValues(group, sym<"newobjects">(), atoms);
    return r;
}

long jpatchercontroller_savetext(t_object *controller, t_jundo_commandgroup *group, t_object *box)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !group || !box)
        return -1;
    const char *text = nullptr;
    if (t_object *tf = jbox_get_textfield(box))
        text = static_cast<const char *>(object_method(tf, sym<"getptr">()));
    // A box without a text field, or one whose field gives no pointer, is recorded with empty
    // text, so the command has its three atoms either way.
    if (!text)
        text = "";
    std::vector<t_atom> atoms(3);
    atoms[0] = monikerAtom(x, box);
    atom_setlong(&atoms[1], 0);
    // The string object is a fresh copy of the text, and it goes to the command together with the
    // moniker.
    atom_setobj(&atoms[2], string_new(text));
    return pushValues(group, sym<"entertext">(), atoms);
}

long jpatchercontroller_savezorders(t_object *controller, t_jundo_commandgroup *group, long count, t_atom *boxes)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !group || count <= 0 || !boxes)
        return -1;
    // One command covers all the boxes, with two atoms for each: the box's id and the id of its
    // next object. A box with no next object gets an empty symbol, so two boxes give four atoms.
    std::vector<t_atom> atoms;
    for (t_object *b : boxesNamed(x, count, boxes)) {
        t_atom a[2];
        atom_setsym(a, jbox_get_id(b));
        t_object *next = jbox_get_nextobject(b);
        atom_setsym(a + 1, next ? jbox_get_id(next) : sym<"">());
        atoms.push_back(a[0]);
        atoms.push_back(a[1]);
    }
    if (atoms.empty())
        return -1;
    return pushValues(group, sym<"setzorder">(), atoms);
}

// Records one command per box: the rect's name, a 1, the box's moniker, then x, y, width and
// height. A box that has no rect by that name is skipped. The answer is that of the last push, or
// -1 when none was made.
long jpatchercontroller_dosaveboxrects(t_object *controller, t_jundo_commandgroup *group, symbol *rectname,
                                       long count, t_atom *boxes)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !group || !rectname || count <= 0 || !boxes)
        return -1;
    long r = -1;
    for (t_object *b : boxesNamed(x, count, boxes)) {
        t_rect rect;
        if (jbox_get_rect_for_sym(b, rectname, &rect) != KERNEL_ERR_NONE)
            continue;
        std::vector<t_atom> atoms(7);
        atom_setsym(&atoms[0], rectname);
        atom_setlong(&atoms[1], 1);
        atoms[2] = monikerAtom(x, b);
        atom_setfloat(&atoms[3], rect.x);
        atom_setfloat(&atoms[4], rect.y);
        atom_setfloat(&atoms[5], rect.width);
        atom_setfloat(&atoms[6], rect.height);
        r = pushValues(group, sym<"setboxrect">(), atoms);
    }
    return r;
}

long jpatchercontroller_saveboxrect(t_object *controller, t_jundo_commandgroup *group, long count, t_atom *atoms)
{
    // The first atom chooses the rect and the others are boxes, so at least two are needed. A
    // count of 3 records two boxes.
    if (count < 2 || !atoms)
        return -1;
    symbol *name = nullptr;
    if (atom_gettype(atoms) == A_SYM) {
        name = atom_getsym(atoms);
    } else if (atom_gettype(atoms) == A_OBJ && atom_getobj(atoms)) {
        // A view in place of a name stands for the rect it is showing: the presentation rect when
        // its "presentation" attribute is on, else the patching rect.
        auto *view = static_cast<t_object *>(atom_getobj(atoms));
        name = object_attr_getlong(view, sym<"presentation">()) ? sym<"presentation_rect">() : sym<"patching_rect">();
    }
    if (!name)
        return -1;
    return jpatchercontroller_dosaveboxrects(controller, group, name, count - 1, atoms + 1);
}

long jpatchercontroller_savebothboxrects(t_object *controller, t_jundo_commandgroup *group, long count,
                                         t_atom *boxes)
{
    jpatchercontroller_dosaveboxrects(controller, group, sym<"patching_rect">(), count, boxes);
    // The answer is that of the presentation rects alone.
    return jpatchercontroller_dosaveboxrects(controller, group, sym<"presentation_rect">(), count, boxes);
}

long jpatchercontroller_beginentertext(t_object *controller, t_object *box)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !box)
        return -1;
    // Groups left from an earlier edit describe another state, so they are dropped before new ones
    // are taken.
    for (t_jundo_commandgroup **g : {&x->saveboxgroup, &x->savetextgroup})
        if (*g) {
            object_free(*g);
            *g = nullptr;
        }
    t_atom a;
    atom_setobj(&a, box);
    // Two records are taken before the text changes: one can make the whole box again, the other
    // puts back its two rects and its text. Both are kept on the controller and not on the
    // transaction list, and controllerFree releases them if they are still there.
    x->saveboxgroup = jundo_commandgroup_new("savebox");
    jpatchercontroller_saveboxes(controller, x->saveboxgroup, 1, &a);
    x->savetextgroup = jundo_commandgroup_new("savetext");
    jpatchercontroller_dosaveboxrects(controller, x->savetextgroup, sym<"patching_rect">(), 1, &a);
    jpatchercontroller_dosaveboxrects(controller, x->savetextgroup, sym<"presentation_rect">(), 1, &a);
    jpatchercontroller_savetext(controller, x->savetextgroup, box);
    return x->saveboxgroup && x->savetextgroup ? 0 : -1;
}

// ---- other helpers ----

long jpatchercontroller_checkdebugstack(t_object *controller, long count, t_atom *boxes, const char *name)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !boxes)
        return 0;
    // Stops at the first box whose object the message trace holds, after posting an error on that
    // object. Atoms that name no box are passed over.
    for (long i = 0; i < count; ++i) {
        t_object *b = jpatcher_boxfromatom(x->patcher, boxes + i);
        t_object *o = b ? jbox_getobject(b) : nullptr;
        if (o && msg_stack_contains_object(o)) {
            object_error(o, "%s: object in use by debugger", name ? name : "");
            return -1;
        }
    }
    return 0;
}

long jpatchercontroller_connectobjects(t_object *controller, t_object *src, long outlet, t_object *dst, long inlet)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    return jpatcher_connectobj(x->patcher, src, outlet, dst, inlet, 1, 0);
}

t_object *jpatchercontroller_boxfromatom(t_object *controller, t_atom *a)
{
    t_jpatchercontroller *x = asController(controller);
    return x ? jpatcher_boxfromatom(x->patcher, a) : nullptr;
}

t_dictionary *jpatchercontroller_monikerforobject(t_object *controller, t_object *object)
{
    t_jpatchercontroller *x = asController(controller);
    return x ? jpatcher_monikerforobject(x->patcher, object) : nullptr;
}

t_object *jpatchercontroller_objectformoniker(t_object *controller, t_object *moniker)
{
    t_jpatchercontroller *x = asController(controller);
    return x ? jpatcher_objectformoniker(x->patcher, moniker) : nullptr;
}

// ---- attribute operations ----

} // extern "C"

// Helpers of C++ types, outside the C interface.
namespace {

// The boxes of this patcher whose inner objects the atoms name (an inner
// object itself, as the inspector passes it), each once.
std::vector<t_object *> innerNamed(t_jpatchercontroller *x, long argc, t_atom *argv)
{
    std::vector<t_object *> out;
    t_jpatcher *p = x && x->patcher ? patcherOf(x) : nullptr;
    if (!p || !p->boxlist || !argv)
        return out;
    std::unordered_set<t_object *> seen;
    for (long i = 0; i < argc; ++i) {
        if (atom_gettype(argv + i) != A_OBJ)
            continue;
        t_object *o = static_cast<t_object *>(atom_getobj(argv + i));
        // Boxes are left to boxesNamed. Skipping them here keeps one atom from being handled as
        // both a box and an inner object.
        if (!o || linklist_objptr2index(p->boxlist, o) >= 0)
            continue;
        t_object *box = nullptr;
        object_obex_lookup(o, sym<"#B">(), &box);
        // The link is checked from both sides: the object names its box under "#B", the box must
        // hold that same object, and the box must be in this patcher. An object living in another
        // patcher is thus refused.
        if (box && jbox_get_object(box) == o && linklist_objptr2index(p->boxlist, box) >= 0 &&
            seen.insert(box).second)
            out.push_back(box);
    }
    return out;
}

// Records the inner objects' current values under "setobjattr", which names
// their boxes so that undo finds them again.
void saveInner(t_jpatchercontroller *x, const std::vector<t_object *> &boxes, symbol *attribute)
{
    // Without an open transaction nothing is recorded, so the callers begin one first.
    t_jundo_commandgroup *group = top(x);
    if (!group)
        return;
    for (t_object *b : boxes) {
        std::vector<t_atom> atoms(1);
        atom_setsym(&atoms[0], attribute);
        if (!readValues(jbox_get_object(b), attribute, atoms))
            continue;
        atoms.push_back(monikerAtom(x, b));
        pushValues(group, sym<"setobjattr">(), atoms);
    }
}

// The attribute, the count of values and where the named objects start, of
// "setattr" and "setobjattr"; false when the atoms are not of that form.
bool parseSetAttr(long argc, t_atom *argv, symbol **attribute, long *n)
{
    if (argc <= 2 || !argv || atom_gettype(argv) != A_SYM || atom_gettype(argv + 1) != A_LONG)
        return false;
    const t_atom_long count = atom_getlong(argv + 1);
    // Two atoms go to the attribute and the count, and at least one must be left to name an
    // object, hence argc - 3. With seven atoms the count may be at most 4; with three atoms just 0
    // fits.
    if (count < 0 || count > argc - 3)
        return false;
    *attribute = atom_getsym(argv);
    *n = long(count);
    return true;
}

} // namespace

extern "C" {

long jpatchercontroller_setattr_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    symbol *attribute = nullptr;
    long n = 0;
    if (!x || !parseSetAttr(argc, argv, &attribute, &n))
        return -1;
    long nboxes = argc - 2 - n;
    t_atom *boxes = argv + 2 + n;
    if (nboxes < 1)
        return -1;
    // Resolved before anything is set, so the same boxes are used for recording and for changing.
    const std::vector<t_object *> inner = innerNamed(x, nboxes, boxes);
    jpatchercontroller_begintransaction(controller, "setattr");
    // The old values have to be recorded before the loops below overwrite them. If the atoms name
    // nothing in this patcher, the group stays empty and endtransaction drops it.
    jpatchercontroller_saveattr(controller, top(x), nboxes, boxes, attribute);
    saveInner(x, inner, attribute);
    long r = 0;
    // Each object gets the same n values, starting behind the attribute and the count. The answer
    // is the result of the last one set.
    for (t_object *b : boxesNamed(x, nboxes, boxes, true))
        r = object_attr_setvalueof(b, attribute, n, argv + 2);
    for (t_object *b : inner)
        r = object_attr_setvalueof(jbox_get_object(b), attribute, n, argv + 2);
    jpatchercontroller_endtransaction(controller);
    return r;
}

// Undo's form for inner objects: the attribute, the count, the values, then
// the boxes holding the objects.
long jpatchercontroller_setobjattr_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    symbol *attribute = nullptr;
    long n = 0;
    if (!x || !parseSetAttr(argc, argv, &attribute, &n))
        return -1;
    // The atoms name boxes, never cords, since the attribute belongs to the object inside. No
    // known box means failure before a transaction is opened.
    const std::vector<t_object *> boxes = boxesNamed(x, argc - 2 - n, argv + 2 + n, false);
    if (boxes.empty())
        return -1;
    jpatchercontroller_begintransaction(controller, "setattr");
    // Records under "setobjattr" again, so running this command leaves behind the one that
    // reverses it.
    saveInner(x, boxes, attribute);
    long r = 0;
    for (t_object *b : boxes)
        if (t_object *o = jbox_get_object(b))
            r = object_attr_setvalueof(o, attribute, n, argv + 2);
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_setattr(t_object *controller, long count, t_atom *boxes, symbol *attribute, long n,
                                t_atom *values)
{
    if (!attribute || count <= 0 || !boxes || n < 0 || (n > 0 && !values))
        return -1;
    // Packs the arguments into the message's own layout of attribute, count, values, boxes, so
    // that direct calls and recorded commands take one path.
    std::vector<t_atom> atoms(2);
    atom_setsym(&atoms[0], attribute);
    atom_setlong(&atoms[1], n);
    atoms.insert(atoms.end(), values, values + n);
    atoms.insert(atoms.end(), boxes, boxes + count);
    return jpatchercontroller_setattr_imp(controller, sym<"setattr">(), long(atoms.size()), atoms.data());
}

long jpatchercontroller_setpatcherattr_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 2 || !argv || atom_gettype(argv) != A_SYM || atom_gettype(argv + 1) != A_LONG)
        return -1;
    symbol *attribute = atom_getsym(argv);
    t_atom_long n = atom_getlong(argv + 1);
    // No object follows the values, so they may fill everything behind the first two atoms: argc 2
    // with a count of 0 is accepted.
    if (n < 0 || n > argc - 2)
        return -1;
    jpatchercontroller_begintransaction_localized(controller, "patcherattrchange");
    // Has to run between the begin and the set: top(x) is the group just opened, and the patcher
    // still holds the old value.
    jpatchercontroller_savepatcherattr(controller, top(x), attribute);
    long r = object_attr_setvalueof(x->patcher, attribute, long(n), argv + 2);
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_setpatcherattr(t_object *controller, symbol *attribute, long n, t_atom *values)
{
    if (!attribute || n < 0 || (n > 0 && !values))
        return -1;
    std::vector<t_atom> atoms(2);
    atom_setsym(&atoms[0], attribute);
    atom_setlong(&atoms[1], n);
    atoms.insert(atoms.end(), values, values + n);
    return jpatchercontroller_setpatcherattr_imp(controller, sym<"setpatcherattr">(), long(atoms.size()),
                                                 atoms.data());
}

long jpatchercontroller_setglobalattr_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc <= 2 || !argv || atom_gettype(argv) != A_SYM || atom_gettype(argv + 1) != A_SYM)
        return -1;
    symbol *classname = atom_getsym(argv);
    symbol *attribute = atom_getsym(argv + 1);
    t_atom_long n = atom_getlong(argv + 2);
    // The count must be a number and may cover at most the atoms behind the first three. The class
    // name has to be bound to an object, because that object is what gets read and set.
    if (atom_gettype(argv + 2) != A_LONG || n < 0 || n > argc - 3 || !*classname->name || !classname->thing)
        return -1;
    jpatchercontroller_begintransaction(controller, "setglobalattr");
    jpatchercontroller_saveglobalattr(controller, top(x), classname, attribute);
    long r = object_attr_setvalueof(classname->thing, attribute, long(n), argv + 3);
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_setglobalattr(t_object *controller, symbol *classname, symbol *attribute, long n,
                                      t_atom *values)
{
    if (!classname || !attribute || n < 0 || (n > 0 && !values))
        return -1;
    // Three leading atoms here, because the class name comes before the attribute and the count.
    std::vector<t_atom> atoms(3);
    atom_setsym(&atoms[0], classname);
    atom_setsym(&atoms[1], attribute);
    atom_setlong(&atoms[2], n);
    atoms.insert(atoms.end(), values, values + n);
    return jpatchercontroller_setglobalattr_imp(controller, sym<"setglobalattr">(), long(atoms.size()),
                                                atoms.data());
}

// ---- the patcher's changed state ----

long jpatcher_getdirty_fun(t_object *patcher, long *dirty)
{
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    if (!p || !p->controller)
        return 0;
    // With a cleanserial of 5, an edit that makes the top serial 6 counts as a change, and an undo
    // that brings the top back to 5 counts as none. *dirty is written just when there is a change,
    // so the caller must set it to 0 beforehand or use the return value.
    if (jpatchercontroller_topserialnumber(p->controller) != p->cleanserial) {
        if (dirty)
            *dirty = 1;
        return 1;
    }
    return 0;
}

} // extern "C"
