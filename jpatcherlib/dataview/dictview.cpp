// The dict.view box and the dvwindow object that opens one in a window.
#include "kiv/dictview.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/DictionaryViewComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/systhread.h"
#include "kiv/translation.h"
#include "jpatcherlib/windows/toolwindow.h"

using kiv::box::sym;
using kiv::dictview::DictionaryViewComponent;
using kiv::objsys::as_method;

namespace {

// ---- dict.view ----

struct t_dictview {
    t_jbox b;
    // The component made last (its view's box component owns it).
    juce::Component::SafePointer<DictionaryViewComponent> *component;
    // Holds one reference while not null. letGo gives it back, and direct decides how.
    t_dictionary *dictionary;
    // The last name that was found. "setdictionary" leaves it alone, so a later bang goes back to
    // the named dictionary.
    symbol *name;
    char direct; // given by "setdictionary" rather than found by name
    // Lookups asked for on other threads run here on the main thread; the
    // box owns the element, so freeing the box cancels a pending one.
    t_qelem *lookup;
    // A single slot in which a later name replaces an earlier one: if "a" and then "b" arrive
    // before the task runs, only "b" is shown.
    symbol *pendingName; // written by any thread, read on the main thread
};

t_class *s_dictview_class = nullptr;

// Null before the first view, and again once the view has deleted its component, so callers must
// test the result each time.
DictionaryViewComponent *componentOf(t_dictview *x)
{
    return x->component ? x->component->getComponent() : nullptr;
}

// Refreshes only the component made last. The dictionary may be null here, after "setdictionary"
// with null.
void rebuild(t_dictview *x)
{
    if (DictionaryViewComponent *c = componentOf(x))
        c->regenerateTree(x->dictionary);
}

// Lets go of the dictionary shown, whichever way it came: the box holds one
// reference to it either way.
void letGo(t_dictview *x)
{
    t_dictionary *d = x->dictionary;
    if (!d)
        return;
    // Cleared before the reference goes, so a notification sent during the release no longer
    // matches the dictionary shown.
    x->dictionary = nullptr;
    if (x->direct) {
        object_release(&d->d_obj);
    } else {
        // Detaching comes first because it needs the dictionary alive, and the release may drop
        // the last reference.
        object_detach_byptr(x, d);
        dictobj_release(d);
    }
}

// Main thread only, as it rebuilds the component. On failure the old dictionary, its name and its
// attachment all stay as they were.
void showNamed(t_dictview *x, symbol *name)
{
    // Null means that an earlier pass has already taken the pending name.
    if (!name)
        return;
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (!d) {
        // The empty name fails silently, since it stands for no name given.
        if (name != sym<"">())
            object_error(&x->b.b_ob, "no dictionary named %s", name->name);
        return;
    }
    // The new reference is already held at this point. If the name leads to the dictionary already
    // shown, letting go of the old reference therefore cannot free it.
    letGo(x);
    x->dictionary = d;
    x->direct = 0;
    rebuild(x);
    x->name = name;
    // Attaching brings the dictionary's "modified" to dictview_notify. It pairs with the detach in
    // letGo, which is why only the named way does it.
    object_attach_byptr_register(x, d, sym<"box">());
}

void lookupTask(t_dictview *x)
{
    // Taking the name and emptying the slot is one atomic step. A name stored just afterwards
    // stays in the slot, and the qelem_set that follows its store asks for another pass.
    symbol *name = __atomic_exchange_n(&x->pendingName, nullptr, __ATOMIC_ACQ_REL);
    showNamed(x, name);
}

// On the main thread at once, else at the main thread's next pass.
void lookupLater(t_dictview *x, symbol *name)
{
    if (systhread_ismainthread()) {
        showNamed(x, name);
        return;
    }
    // The name must be stored before the element is set, or the task could run and find the slot
    // still empty.
    __atomic_store_n(&x->pendingName, name, __ATOMIC_RELEASE);
    qelem_set(x->lookup);
}

void dictview_dictionary(t_dictview *x, symbol *name) { lookupLater(x, name); }

// Looks the name up afresh instead of just redrawing, so a different dictionary since registered
// under that name is picked up. Does nothing until some name has been found.
void dictview_bang(t_dictview *x)
{
    if (x->name && x->name != sym<"">())
        lookupLater(x, x->name);
}

// Takes a dictionary by pointer, without a name or an attachment, so its later changes do not
// redraw the tree. Null empties the view.
void dictview_setdictionary(t_dictview *x, t_dictionary *d)
{
    // Retained before letGo in case d is the one already shown: with a single reference held
    // directly, the count goes 1, 2, 1 instead of reaching 0 in between.
    if (d)
        object_retain(&d->d_obj);
    letGo(x);
    x->dictionary = d;
    x->direct = 1;
    rebuild(x);
}

// A change in the named dictionary leads through the bang to a new lookup and a rebuilt tree;
// everything else goes to the box. Testing sender for null matters because x->dictionary is null
// while nothing is shown.
t_atom_long dictview_notify(t_dictview *x, symbol *s, symbol *msg, void *sender, void *data)
{
    if (msg == sym<"modified">() && sender && sender == x->dictionary) {
        dictview_bang(x);
        return 0;
    }
    jbox_notify(&x->b, s, msg, sender, data);
    return 0;
}

// Makes the component for a view that is opening, hands it over and remembers it for later
// rebuilds. A second view's component replaces the first in x->component without deleting it.
void dictview_newpatcherview(t_dictview *x, t_object *view)
{
    juce::Component *viewComponent = nullptr;
    object_method(view, sym<"getcomponent">(), &viewComponent);
    auto *c = new DictionaryViewComponent(&x->b.b_ob);
    c->setVisible(true);
    object_method(view, sym<"setcontainedcomponent">(), x, c);
    if (!c->getParentComponent()) {
        // No box component took it: nobody else would delete it.
        delete c;
        return;
    }
    *x->component = c;
    // A dictionary set before the view opened found no component to rebuild, so its tree is made
    // now.
    if (x->dictionary)
        c->regenerateTree(x->dictionary);
}

// Closing a view needs no work here: the component goes with its owner and the SafePointer turns
// null by itself.
void dictview_nothing(t_dictview *, t_object *) {}

void *dictview_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_dictview>(s_dictview_class, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH,
                                                 argc, argv, &d);
    if (!x)
        return nullptr;
    x->component = new juce::Component::SafePointer<DictionaryViewComponent>();
    x->dictionary = nullptr;
    x->name = sym<"">();
    x->direct = 0;
    x->pendingName = nullptr;
    x->lookup = qelem_new(x, as_method(lookupTask));
    // Attributes are applied once the fields hold valid values, so that anything they trigger
    // finds a usable box.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// Frees the element first, so that no lookup can start on a box that is partly torn down.
void dictview_free(t_dictview *x)
{
    if (x->lookup)
        qelem_free(x->lookup);
    x->lookup = nullptr;
    jbox_free(&x->b);
    letGo(x);
    // Deletes only the weak pointer, not the component it points to.
    delete x->component;
    x->component = nullptr;
}

// ---- dvwindow ----

struct t_dvwindow {
    t_object ob;
    // Null while no window is open; otherwise this object frees it, unless the window is closed
    // first.
    t_object *patcher;
    // The patcher's first view, watched for changes to its "rect".
    t_object *view;
    // The dict.view box inside the patcher. It belongs to the patcher and is not freed here.
    t_object *box;
    // This object's own reference, separate from the one the window's box takes.
    t_dictionary *dictionary;
};

t_class *s_dvwindow_class = nullptr;
// Where the next window opens, for the whole run; x 200, y 200, 600 × 400
// until a window has been placed.
double s_windowRect[4] = {0, 0, 0, 0};

// Builds nested example data, shown until "read" replaces it. Each inner dictionary is handed to
// the one around it (hockey to lunch, lunch to food, food to d), so the caller frees only the
// result.
t_dictionary *sampleDictionary()
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, sym<"orphan">(), sym<"billy">());
    dictionary_appendlong(d, sym<"height">(), 45);
    t_dictionary *food = dictionary_new();
    dictionary_appendsym(food, sym<"breakfast">(), sym<"eggs">());
    dictionary_appendlong(food, sym<"calories">(), 100);
    dictionary_appendsym(food, sym<"quality">(), sym<"poor">());
    t_dictionary *lunch = dictionary_new();
    dictionary_appendsym(lunch, sym<"special">(), sym<"waffles">());
    dictionary_appendlong(lunch, sym<"ismainmeal">(), 0);
    t_dictionary *hockey = dictionary_new();
    dictionary_appendlong(hockey, sym<"slapshot">(), 100);
    t_dictionary *battleship = dictionary_new();
    dictionary_appendsym(battleship, sym<"battleship">(), sym<"fever">());
    // One entry may mix types: this array holds a dictionary followed by the number 38.
    t_atom exciting[2];
    atom_setobj(exciting, battleship);
    atom_setlong(exciting + 1, 38);
    dictionary_appendatoms(hockey, sym<"exciting">(), 2, exciting);
    dictionary_appenddictionary(lunch, sym<"hockey">(), &hockey->d_obj);
    t_atom bruno[4];
    atom_setlong(bruno, 1);
    atom_setsym(bruno + 1, sym<"foo">());
    atom_setfloat(bruno + 2, 66.5);
    atom_setlong(bruno + 3, -1);
    dictionary_appendatoms(lunch, sym<"bruno">(), 4, bruno);
    dictionary_appenddictionary(food, sym<"lunch">(), &lunch->d_obj);
    dictionary_appendsym(food, sym<"dinner">(), sym<"rice">());
    dictionary_appenddictionary(d, sym<"food">(), &food->d_obj);
    dictionary_appendlong(d, sym<"sports">(), 19);
    return d;
}

// A title as one word of attribute text.
std::string quotedWhenNeeded(const char *text)
{
    // "Dictionary" comes back as it is, while a title with a space is quoted. An empty or null
    // title is quoted too, since otherwise no word would follow @title.
    std::string s = text ? text : "";
    if (!s.empty() && s.find_first_of(" \t\"\\;,{}[]") == std::string::npos)
        return s;
    return kiv::toolwindow::quoted(s);
}

// Detaches and clears, but frees nothing. It therefore serves both when the patcher is already
// being freed and when dvwindow_free is about to free it.
void forgetWindow(t_dvwindow *x)
{
    if (x->view)
        object_detach_byptr(x, x->view);
    if (x->patcher)
        object_detach_byptr(x, x->patcher);
    x->patcher = x->view = x->box = nullptr;
}

// Makes the box fill the window from its top left corner: a 600 × 400 view gives the box 0 0 600
// 400.
void sizeBoxToView(t_dvwindow *x, double width, double height)
{
    if (!x->box)
        return;
    t_rect r{0, 0, width, height};
    jbox_set_patching_rect(x->box, &r);
}

// Builds the patcher, puts the box in it, gives the box its dictionary and only then shows the
// window. The caller checks that no window is open.
void makeWindow(t_dvwindow *x)
{
    double *r = s_windowRect;
    // A width of 0 marks the rectangle as not yet set. That one test picks all four values, so a
    // saved position is not combined with a default size.
    const double rect[4] = {r[2] > 0 ? r[0] : 200, r[2] > 0 ? r[1] : 200, r[2] > 0 ? r[2] : 600,
                            r[2] > 0 ? r[3] : 400};
    const std::string title = quotedWhenNeeded(str_tr("Dictionary"));
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @presentation 0 @toolbarid 0", rect[0],
                                         rect[1], rect[2], rect[3], title.c_str());
    if (!d)
        return;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(sym<"nobox">(), sym<"jpatcher">(), 1, &a));
    // The dictionary only carried the arguments. Freeing it before p is tested covers failure as
    // well.
    object_free(d);
    if (!p)
        return;
    // Locked and without scroll bars, the patcher acts as a plain frame around the one box.
    object_attr_setlong(p, sym<"locked">(), 1);
    object_attr_setlong(p, sym<"enablehscroll">(), 0);
    object_attr_setlong(p, sym<"enablevscroll">(), 0);
    x->patcher = p;
    // Attached so that closing the window reaches dvwindow_notify, which clears the pointers.
    object_attach_byptr_register(x, p, sym<"nobox">());
    // The 100 × 100 size is provisional; sizeBoxToView replaces it once the view's size is known.
    x->box = newobject_sprintf(p, "@kivclass dictionaryview @patching_rect 0 0 100 100");
    // The box retains the dictionary, so "read" may drop this object's reference while the window
    // is open.
    if (x->box)
        object_method(jbox_get_object(x->box), sym<"setdictionary">(), x->dictionary);
    object_method(p, sym<"vis">());
    if ((x->view = jpatcher_get_firstview(p))) {
        object_attach_byptr_register(x, x->view, sym<"nobox">());
        t_rect vr{0, 0, 0, 0};
        // Writes four doubles starting at vr.x, which relies on x, y, width and height lying next
        // to each other in t_rect.
        if (object_attr_getdouble_array(x->view, sym<"rect">(), 4, &vr.x) == 4)
            sizeBoxToView(x, vr.width, vr.height);
    }
}

// Opens the window or brings the open one forward. Once the window is closed patcher is null, so
// the next double click makes a new one.
void dvwindow_dblclick(t_dvwindow *x)
{
    if (!x->patcher)
        makeWindow(x);
    else
        object_method(x->patcher, sym<"front">());
}

// Replaces the dictionary only after a successful read; a cancelled dialog, a missing file or a
// failed read keeps the old one. An open window goes on showing the old dictionary until it is
// closed and opened again.
void dvwindow_read(t_dvwindow *x, symbol *s)
{
    char name[MAX_PATH_CHARS];
    short path = 0;
    t_fourcc type = 0, types[1] = {KIV_FOURCC('J', 'S', 'O', 'N')};
    if (!s || s == sym<"">()) {
        name[0] = 0;
        if (open_dialog(name, &path, &type, types, 1) != 0)
            return;
    } else {
        // Copied because the search gets the name as a writable buffer, and symbol text is shared
        // and must not change.
        std::snprintf(name, sizeof name, "%s", s->name);
        // The file-type table gives ".json" no type of its own, so a file
        // not found as "JSON" is looked for by name, as the dict object does.
        if (locatefile_extended(name, &path, &type, types, 1) != 0 &&
            locatefile_extended(name, &path, &type, nullptr, 0) != 0)
            return;
    }
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != 0 || !d)
        return;
    // A window showing the old dictionary keeps its own reference.
    if (x->dictionary)
        object_free(x->dictionary);
    x->dictionary = d;
}

// Handles the window's closing and its view's moves or resizes. Sender is tested for null because
// patcher and view are null while no window is open.
t_atom_long dvwindow_notify(t_dvwindow *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == sym<"free">() && sender && sender == x->patcher) {
        forgetWindow(x);
    } else if (msg == sym<"attr_modified">() && sender && sender == x->view && data) {
        if (static_cast<symbol *>(object_method(data, sym<"getname">())) == sym<"rect">()) {
            double r[4] = {0, 0, 0, 0};
            if (object_attr_getdouble_array(x->view, sym<"rect">(), 4, r) == 4) {
                // Kept for the next window of any dvwindow: after a move to 50 80 700 500 the next
                // one opens there, and this box becomes 700 × 500.
                std::memcpy(s_windowRect, r, sizeof r);
                sizeBoxToView(x, r[2], r[3]);
            }
        }
    }
    return 0;
}

void *dvwindow_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<t_dvwindow *>(object_alloc(s_dvwindow_class));
    if (!x)
        return nullptr;
    x->patcher = x->view = x->box = nullptr;
    x->dictionary = sampleDictionary();
    return x;
}

// The patcher is remembered before forgetWindow clears the field. Detaching first also keeps its
// "free" from coming back to an object that is going away.
void dvwindow_free(t_dvwindow *x)
{
    t_object *p = x->patcher;
    forgetWindow(x);
    if (p)
        object_free(p);
    if (x->dictionary)
        object_free(x->dictionary);
    x->dictionary = nullptr;
}

} // namespace

extern "C" void dictionaryview_initclass(void)
{
    // Makes a second call harmless once dict.view is registered.
    if (s_dictview_class)
        return;
    t_class *c = class_new("dict.view", as_method(dictview_new), as_method(dictview_free), sizeof(t_dictview),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    kiv::toolboxes::attrAttr(c, "patching_rect", "default", "float64", "0. 0. 100. 100.");
    class_addmethod(c, as_method(dictview_dictionary), "dictionary", A_DEFSYM, 0);
    class_addmethod(c, as_method(dictview_bang), "bang", 0);
    class_addmethod(c, as_method(dictview_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(dictview_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(dictview_nothing), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(dictview_nothing), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, as_method(dictview_nothing), "patcherview_invis", A_CANT, 0);
    // Takes a raw pointer, hence A_CANT: it is for calls from code such as makeWindow, not for
    // messages typed in a patcher.
    class_addmethod(c, as_method(dictview_setdictionary), "setdictionary", A_CANT, 0);
    s_dictview_class = kiv::toolboxes::registerBox(c);
    // makeWindow creates its box under this second name.
    class_alias(c, gensym("dictionaryview"));

    t_class *w = class_new("dvwindow", as_method(dvwindow_new), as_method(dvwindow_free), sizeof(t_dvwindow),
                           nullptr, A_GIMME, 0);
    if (!w)
        return;
    class_addmethod(w, as_method(dvwindow_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(w, as_method(dvwindow_read), "read", A_DEFSYM, 0);
    class_addmethod(w, as_method(dvwindow_notify), "notify", A_CANT, 0);
    s_dvwindow_class = kiv::toolboxes::registerBox(w);
}
