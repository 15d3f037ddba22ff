// The view's commands: the clipboard commands and their enablers, the
// dispatcher that lets the owner answer first, the enabling question of the
// menus, and the view's menu helpers (context popup, toolbar click, parent
// list). Views are locked in this application; the canvas's operations and
// the enablers also answer for a canvas unlocked through its own switch.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/app/dependencieswindow.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictfiles.h"
#include "kiv/docwindows.h"
#include "kiv/globalsymbol.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherwindow.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/startup.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/param_object.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

// Commands with nonzero flags (bit 0: run on the window's main view).
std::unordered_map<symbol *, long> &commandFlags()
{
    // The map is made on first use and not deleted here, so a registration cannot come too early
    // for it and a lookup during static destruction still finds it.
    static auto *t = new std::unordered_map<symbol *, long>;
    return *t;
}

constexpr long kOnMainView = 1;

// The tick of the last transaction warning.
t_int64 s_warnedSerial = -1;

// Picks the view a command runs on. A name without an entry, or a view without a window object,
// keeps the view that was asked; updatecommandM and patcherview_command both come through here, so
// enabling and running agree on the target.
t_patcherview *commandTarget(t_patcherview *x, symbol *name)
{
    auto &flags = commandFlags();
    auto it = flags.find(name);
    if (it != flags.end() && (it->second & kOnMainView) && x->windowobject)
        return kiv::view::mainView(x);
    return x;
}

bool hasMethod(t_object *o, symbol *s) { return o && my_object_getmethod(o, s); }

// The owner sees which view asks while it answers.
void setActiveView(t_patcherview *target, t_object *view)
{
    // An owner without the attribute is skipped. Callers set the view just before the question and
    // null just after it, so the pairs must stay together around the call.
    if (target->owner && object_attr_get(target->owner, sym<"activeview">()))
        object_attr_setobj(target->owner, sym<"activeview">(), view);
}

kiv::BoxComponent *editBox(t_patcherview *x) { return x->canvas ? x->canvas->getCurrentEditBox() : nullptr; }

// Any missing link (canvas, focused box, model box) gives null, which hasMethod accepts, so
// lockedBoxTest then answers 0.
t_object *focusedObject(t_patcherview *x)
{
    kiv::BoxComponent *box = x->canvas ? x->canvas->getFocusedChildBoxComponent() : nullptr;
    return box && box->getBox() ? jbox_get_object(box->getBox()) : nullptr;
}

bool tracePaused() { return g_msg_debug_intraceloop != 0; }

// Locked-box test: the focused box's object answers the message.
long lockedBoxTest(t_patcherview *x, const char *message)
{
    return hasMethod(focusedObject(x), gensym(message)) ? 1 : 0;
}

// ---- the clipboard commands: the canvas's operations, which look at the
// edit box first, then (locked) at the focused box, else at the selection ----

void *cutCommand(t_patcherview *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->canvas)
        x->canvas->menu_cut();
    return nullptr;
}

void *copyCommand(t_patcherview *x, symbol *name, long, t_atom *, t_atom *)
{
    // One handler serves two names: "copy" passes false and "copycompressed" passes true.
    if (x->canvas)
        x->canvas->menu_copy(name == sym<"copycompressed">());
    return nullptr;
}

void *pasteCommand(t_patcherview *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->canvas)
        x->canvas->menu_paste(false);
    return nullptr;
}

void *clearCommand(t_patcherview *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->canvas)
        x->canvas->menu_clear();
    return nullptr;
}

// Nothing in a locked view: the canvas knows.
void *dupCommand(t_patcherview *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->canvas)
        x->canvas->menu_dup();
    return nullptr;
}

void *dependenciesCommand(t_patcherview *x, symbol *, long, t_atom *, t_atom *)
{
    dependencies_show(x->patcher);
    return nullptr;
}
long dependenciesEnabler(t_patcherview *x, symbol *) { return x->patcher ? 1 : 0; }

// The hub of the view's top-level patcher, when it has one.
t_object *parameterHub(t_patcherview *x)
{
    // The hub is looked up anew for the enabler and again for the command, so the command still
    // has to cope with null when the hub has gone in between.
    t_object *top = x->patcher ? jpatcher_get_toppatcher(x->patcher) : nullptr;
    return top ? parameter_get_hub_for_patcher(top, 0) : nullptr;
}

void *showparametersCommand(t_patcherview *x, symbol *, long, t_atom *, t_atom *)
{
    if (t_object *hub = parameterHub(x))
        object_method(hub, sym<"show_window">());
    return nullptr;
}
long showparametersEnabler(t_patcherview *x, symbol *) { return parameterHub(x) ? 1 : 0; }

// ---- enablers ----

bool unlocked(t_patcherview *x) { return x->canvas && !x->canvas->getLocked(); }

// The first case that applies decides: edit box, then unlocked canvas, then locked view. In a
// locked view just "copy" and "cut" reach the focused box; "copycompressed", and the "dup" that
// dupEnabler passes in, fall through to 0.
long copyEnabler(t_patcherview *x, symbol *name)
{
    // While text is being edited the box selection does not count, even on an unlocked canvas.
    if (kiv::BoxComponent *e = editBox(x))
        return e->canCutOrCopyTextEditing() ? 1 : 0;
    if (unlocked(x))
        return x->canvas->boxselectcount() > 0 ? 1 : 0;
    if (name == sym<"copy">())
        return lockedBoxTest(x, "bcopy");
    if (name == sym<"cut">())
        return lockedBoxTest(x, "bcut");
    return 0;
}

// A pause in the message trace turns cut off while copy stays available, which is why the test
// sits here and not in copyEnabler.
long cutEnabler(t_patcherview *x, symbol *name) { return tracePaused() ? 0 : copyEnabler(x, name); }

long pasteEnabler(t_patcherview *x, symbol *)
{
    if (editBox(x)) {
        // Plain text, and no patcher text in its JSON form.
        long types = jclipboard_datatypes();
        // Clipboard types 1 gives 1, but 5 (1 and 4 together) gives 0, as does 4 alone.
        return (types & 1) && !(types & 4) ? 1 : 0;
    }
    // The reverse of the edit box case: bit 4 alone decides, so types 5 can be pasted here and
    // types 1 cannot.
    if (unlocked(x))
        return (jclipboard_datatypes() & 4) ? 1 : 0;
    return lockedBoxTest(x, "bpaste");
}

long clearEnabler(t_patcherview *x, symbol *)
{
    if (tracePaused())
        return 0;
    if (editBox(x))
        return 1;
    // Selected lines count too, unlike in copyEnabler: with no box and one line selected, clear is
    // enabled while cut and copy are not.
    if (unlocked(x))
        return x->canvas->boxselectcount() > 0 || x->canvas->lineselectcount() > 0 ? 1 : 0;
    return lockedBoxTest(x, "bclear");
}

// An edit box enables this without looking at its text selection. Otherwise the fixed name "dup"
// makes copyEnabler answer from the box selection when unlocked and 0 when locked.
long dupEnabler(t_patcherview *x, symbol *)
{
    if (editBox(x))
        return 1;
    return copyEnabler(x, sym<"dup">());
}

// ---- messages ----

// The method each registered command answers as.
void *commandMethod(t_object *view, symbol *name, long argc, t_atom *argv, t_atom *rv)
{
    // Goes through the dispatcher, so a command sent by name also lets the owner answer first. The
    // result leaves through rv, which may be null; the return value carries nothing.
    t_atom_long answer = patcherview_command(view, name, argc, argv);
    if (rv)
        atom_setlong(rv, answer);
    return nullptr;
}

void *commandM(t_patcherview *x, symbol *s, long ac, t_atom *av)
{
    // The integer answer travels in the pointer return value; a caller must read it as a number
    // and not follow it.
    return reinterpret_cast<void *>(t_ptr_int(patcherview_command(&x->ob, s, ac, av)));
}

// Asks in a fixed order: an open transaction disables the command outright, then the owner may
// decide, and last the class's own enabler answers.
t_ptr_int updatecommandM(t_patcherview *x, symbol *name, long *)
{
    t_patcherview *target = commandTarget(x, name);
    if (t_object *controller = target->patcher ? jpatcher_get_controller(target->patcher) : nullptr) {
        if (jpatchercontroller_toptransaction(controller)) {
            // Warns once per serial number: if a menu asks about twenty commands while the serial
            // stays at 40, one line is posted, not twenty.
            if (g_kiv_serialno != s_warnedSerial) {
                cpost("patcherview_updatecommand: called while inside a transaction\n");
                s_warnedSerial = g_kiv_serialno;
            }
            return 0;
        }
    }
    // The owner's answer counts only if it sets handled. Handled 1 with answer 0 disables the
    // command; handled left at 0 drops the answer and the question goes on to the view's enabler.
    if (hasMethod(target->owner, sym<"updatecommand">())) {
        long handled = 0;
        setActiveView(target, &target->ob);
        auto answer = t_ptr_int(object_method(target->owner, sym<"updatecommand">(), name, &handled));
        setActiveView(target, nullptr);
        if (handled)
            return answer;
    }
    return object_commandenabled(&target->ob, name);
}

void popupmenuM(t_patcherview *x, t_jmenu *menu, long xpos, long ypos)
{
    t_object *wind = nullptr;
    // The view's own "getwind" writes the result; for a view without a window object that is the
    // view itself.
    object_method(&x->ob, sym<"getwind">(), &wind);
    if (wind && menu)
        jmenu_popup(menu, wind, xpos, ypos, nullptr);
}

void toolbarclickM(t_patcherview *x, t_jtoolbaritem *item)
{
    if (!item || !item->menu)
        return;
    symbol *name = item->menu->name;
    // A click on the toolbar's other menus needs nothing here; these two have their "openparents"
    // command invalidated for this view.
    if (name == sym<"patchernavmenu">() || name == sym<"genpatchernavmenu">())
        jmenu_command_invalidate(sym<"openparents">(), item->menu, &x->ob);
}

// Collects the parents from the nearest outwards, then adds them in reverse, so the outermost
// comes first in the menu. For a patcher inside B inside C the chain is {B, C}: C is added with
// data 1, then B with data 0.
void listparentsM(t_patcherview *x, t_jmenu *menu, t_jcommand *command)
{
    if (!x->patcher || !menu)
        return;
    std::vector<t_object *> chain;
    for (t_object *p = jpatcher_get_parentpatcher(x->patcher); p; p = jpatcher_get_parentpatcher(p)) {
        // A patcher nested in itself would never end the walk.
        if (std::find(chain.begin(), chain.end(), p) != chain.end())
            break;
        chain.push_back(p);
    }
    // A top-level patcher adds nothing, not even the separator.
    if (chain.empty())
        return;
    const auto n = long(chain.size());
    for (long i = n - 1; i >= 0; --i) {
        t_object *p = chain[size_t(i)];
        symbol *name = jpatcher_get_name(p);
        // A patcher with a null or empty name is listed by its window title; the title flag is not
        // used.
        if (!name || !name->name[0]) {
            long titleflag = 0;
            name = jpatcher_get_windowtitle(p, &titleflag);
        }
        // debracket works on this local copy, since a symbol's text is shared by all who hold the
        // symbol. Text beyond 511 characters is cut off.
        char text[512];
        std::snprintf(text, sizeof text, "%s", name ? name->name : "");
        debracket(text);
        t_jmenuitem *item = nullptr;
        jmenu_addenum2(menu, command, text, &item);
        // The index counts steps outwards, 0 being the direct parent, and not the position in the
        // menu. Whoever reads it back must walk the parents in the same way.
        if (item)
            item->data = i;
    }
    jmenu_addseparator(menu);
}

// The "?" tab's action menu at the screen point (the tab text is not used).
void tabmenuM(t_patcherview *x, const char *, long sx, long sy) { tabmenu_popup(&x->ob, nullptr, sx, sy); }
// The reference pages of the selected boxes, or of the edited box's class.
void triggerreferenceM(t_patcherview *x)
{
    if (x->canvas)
        x->canvas->menu_reference();
}

void invalidatetoolbarM(t_patcherview *x)
{
    // A view without a frame gives null from the cast, and the message does nothing.
    if (auto *frame = dynamic_cast<kiv::PatcherFrameComponent *>(x->frame))
        frame->invalidateToolbar();
}

// Registered for the editor, which this application does not have.
void ignoredM(t_patcherview *) {}

} // namespace

namespace kiv::view {

// Registers the commands with their enablers, then the plain messages. The flags are 0 throughout,
// so these commands run on the view that was asked and are not moved to the main view.
void addCommandMethods(::kivclass *c)
{
    patcherview_addcommand(c, as_method(cutCommand), as_method(cutEnabler), "cut", 0);
    patcherview_addcommand(c, as_method(copyCommand), as_method(copyEnabler), "copy", 0);
    patcherview_addcommand(c, as_method(copyCommand), as_method(copyEnabler), "copycompressed", 0);
    patcherview_addcommand(c, as_method(pasteCommand), as_method(pasteEnabler), "paste", 0);
    patcherview_addcommand(c, as_method(clearCommand), as_method(clearEnabler), "clr", 0);
    patcherview_addcommand(c, as_method(dupCommand), as_method(dupEnabler), "dup", 0);
    patcherview_addcommand(c, as_method(dependenciesCommand), as_method(dependenciesEnabler), "dependencies", 0);
    patcherview_addcommand(c, as_method(showparametersCommand), as_method(showparametersEnabler), "showparameters",
                           0);
    class_addmethod(c, as_method(commandM), "command", A_GIMME, 0);
    // Shares commandM with "command": the selector that arrives is taken as the command's name.
    class_addmethod(c, as_method(commandM), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(updatecommandM), "updatecommand", A_CANT, 0);
    class_addmethod(c, as_method(popupmenuM), "popupmenu", A_CANT, 0);
    class_addmethod(c, as_method(toolbarclickM), "toolbarclick", A_CANT, 0);
    class_addmethod(c, as_method(listparentsM), "listparents", A_CANT, 0);
    class_addmethod(c, as_method(tabmenuM), "tabmenu", A_CANT, 0);
    class_addmethod(c, as_method(triggerreferenceM), "triggerreference", A_CANT, 0);
    class_addmethod(c, as_method(invalidatetoolbarM), "invalidatetoolbar", A_CANT, 0);
    for (const char *name : {"saveboxprototype", "listprototypes", "listboxprototype", "applyboxprototype",
                             "listboxcontextitems", "boxcontextitems"})
        class_addmethod(c, as_method(ignoredM), name, A_CANT, 0);
}

} // namespace kiv::view

extern "C" {

void patcherview_addcommand(::kivclass *c, method handler, method enabler, const char *name, long flags)
{
    if (!c || !name)
        return;
    // Flags are kept by name alone, not by class, so two classes that register the same name share
    // them. Registering again with 0 leaves an earlier entry as it was.
    if (flags)
        commandFlags()[gensym(name)] = flags;
    class_addcommand(c, handler, enabler, as_method(commandMethod), name);
}

// Offers the command to the target's owner first, as a method of the command's own name, and falls
// back to the view's registered handler. A null name, or an object that is not a view, answers 0.
t_atom_long patcherview_command(t_object *view, symbol *name, long argc, t_atom *argv)
{
    t_patcherview *x = kiv::view::asView(view);
    if (!x || !name)
        return 0;
    t_patcherview *target = commandTarget(x, name);
    if (hasMethod(target->owner, name)) {
        t_atom answer;
        atom_setlong(&answer, 0);
        setActiveView(target, &target->ob);
        kernel_err err = object_method_typed(target->owner, name, argc, argv, &answer);
        setActiveView(target, nullptr);
        // Only a nonzero long from the owner ends the dispatch. If the owner has a "copy" method
        // that returns 0, returns another type or fails, the view's own copy runs as well.
        if (err == KERNEL_ERR_NONE && answer.a_type == A_LONG && answer.a_w.w_long)
            return answer.a_w.w_long;
    }
    t_atom answer;
    // Preset, so a handler that writes no result reads as 0.
    atom_setlong(&answer, 0);
    object_handlecommand(&target->ob, name, argc, argv, &answer);
    return answer.a_type == A_LONG ? answer.a_w.w_long : 0;
}

} // extern "C"
