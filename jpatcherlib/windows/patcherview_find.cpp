// Find routing: a view never searches itself (views are locked); the find
// bar of its window talks to the object named by the view's "findmaster",
// and the bar's display calls reach the frame of the window's main view.
#include "jpatcherlib/windows/patcherview_private.h"

#include <cstring>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/FindComponent.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

// The lookup goes through the view's main view, so a secondary view reaches the bar of the same
// window. The frame may be null, and the callers here test it before use.
kiv::PatcherFrameComponent *mainFrame(t_patcherview *x) { return kiv::view::mainView(x)->frame; }

// Null when the main view has no frame and also when that frame has no bar, so one test covers
// both cases for the text, flag and enablement methods below.
kiv::FindComponent *mainFindComponent(t_patcherview *x)
{
    kiv::PatcherFrameComponent *f = mainFrame(x);
    return f ? f->getFindComponent() : nullptr;
}

// The pass of the find queue element. A locked view does not search, and
// every view is locked: nothing to do.
void findPass(t_patcherview *) {}

// Does nothing while there is no queue element, that is before initFind and after freeFind; a find
// message that comes late in the view's life is then harmless.
void setFindQueue(t_patcherview *x)
{
    if (x->findqelem)
        qelem_set(static_cast<t_qelem *>(x->findqelem));
}

// Frees both result arrays and puts the fields back to "no results": null pointers, zero counts
// and -1 as the current index. Because the pointers are cleared after the free, a second call does
// nothing more.
void clearResults(t_patcherview *x)
{
    if (x->findresults)
        sysmem_freeptr(x->findresults);
    x->findresults = nullptr;
    x->findresultcount = 0;
    if (x->findsubresults)
        sysmem_freeptr(x->findsubresults);
    x->findsubresults = nullptr;
    x->findsubresultcount = 0;
    x->findresult = -1;
}

void executefindM(t_patcherview *, const char *) {}

void updatefindM(t_patcherview *x) { setFindQueue(x); }

// The queue is set whether or not there are results; the "tinge" message goes out only with at
// least one. The integers are cast to pointers because object_method passes untyped, pointer-sized
// arguments.
void findreturnkeypressedM(t_patcherview *x)
{
    setFindQueue(x);
    if (x->findresultcount > 0)
        object_method(x, sym<"tinge">(), reinterpret_cast<void *>(intptr_t(x->findresultcount)), x->findresults,
                      nullptr, reinterpret_cast<void *>(0), reinterpret_cast<void *>(1),
                      reinterpret_cast<void *>(0));
}

// JUCE expects a component to be on screen when it asks for the keyboard focus, so a missing or
// hidden canvas is passed over.
void focusCanvas(t_patcherview *x)
{
    if (x->canvas && x->canvas->isShowing())
        x->canvas->grabKeyboardFocus();
}

// Moves the current result by step, wraps at both ends, and selects and reveals that one box.
// Without results it returns before it touches the selection or the focus.
void stepResult(t_patcherview *x, long step)
{
    const t_atom_long n = x->findresultcount;
    if (n <= 0 || !x->findresults)
        return;
    // With three results, stepping on from 2 gives 3 and wraps to 0, and stepping back from 0
    // gives -1 and wraps to 2. From the start value -1, forward lands on 0 and backward on -2,
    // which also becomes 2.
    t_atom_long i = x->findresult + step;
    if (i >= n)
        i = 0;
    if (i < 0)
        i = n - 1;
    x->findresult = i;
    // One atom, starting at the current index, replaces the selection with that single box. This
    // must come before the scroll message, which works on whatever is selected.
    object_attr_setvalueof(x, sym<"selectedboxes">(), 1, x->findresults + i);
    object_method(x, sym<"scrollselectedobjectsintoview">(), reinterpret_cast<void *>(1));
    focusCanvas(x);
}

void findnextclickedM(t_patcherview *x) { stepResult(x, 1); }

void findprevclickedM(t_patcherview *x) { stepResult(x, -1); }

// Hands the whole result array over as the selection. The current index stays as it was, so a
// later next or previous continues from the old position.
void findselectallclickedM(t_patcherview *x)
{
    if (x->findresultcount <= 0 || !x->findresults)
        return;
    object_attr_setvalueof(x, sym<"selectedboxes">(), long(x->findresultcount), x->findresults);
    object_method(x, sym<"scrollselectedobjectsintoview">(), reinterpret_cast<void *>(1));
    focusCanvas(x);
}

// Called directly by the find bar with the screen point under the label.
void findresults1clickedM(t_patcherview *, double, double) {}

// Without subpatcher results there is no menu to open; a locked view has
// none.
void findresults2clickedM(t_patcherview *, double, double) {}

void finddoneclickedM(t_patcherview *x)
{
    if (kiv::PatcherFrameComponent *f = mainFrame(x))
        f->setFindVisible(false, false);
}

t_atom_long find_enableselectallM(t_patcherview *) { return 1; }

// On success the caller owns the returned copy and frees it with sysmem_freeptr. Without a bar, or
// when the allocation fails, *text is left untouched, so the caller must set it beforehand.
void getfindtextM(t_patcherview *x, char **text)
{
    kiv::FindComponent *fc = mainFindComponent(x);
    if (!fc || !text)
        return;
    // The string has to stay alive in a local, because toRawUTF8 returns a pointer into its
    // storage. The length is in bytes with the terminator: a single "é" needs 3.
    const juce::String s = fc->getFindText();
    const char *utf8 = s.toRawUTF8();
    const size_t n = std::strlen(utf8) + 1;
    auto *copy = static_cast<char *>(sysmem_newptr(n));
    if (!copy)
        return;
    std::memcpy(copy, utf8, n);
    *text = copy;
}

// A null text counts as the empty string and so clears the field.
void setfindtextM(t_patcherview *x, const char *text)
{
    if (kiv::FindComponent *fc = mainFindComponent(x))
        fc->setFindText(juce::String::fromUTF8(text ? text : ""));
}

// Without a bar *flags keeps the caller's value; it is not set to zero.
void getfindflagsM(t_patcherview *x, unsigned long *flags)
{
    kiv::FindComponent *fc = mainFindComponent(x);
    if (fc && flags)
        *flags = fc->getFindFlags();
}

void setfindflagsM(t_patcherview *x, unsigned long flags)
{
    if (kiv::FindComponent *fc = mainFindComponent(x))
        fc->setFindFlags(flags);
}

void setfindresult1textM(t_patcherview *x, const char *text)
{
    if (kiv::FindComponent *fc = mainFindComponent(x))
        fc->setFindResult1Text(juce::String::fromUTF8(text ? text : ""));
}

void setfindresult2textM(t_patcherview *x, const char *text)
{
    if (kiv::FindComponent *fc = mainFindComponent(x))
        fc->setFindResult2Text(juce::String::fromUTF8(text ? text : ""));
}

void setfindenablementM(t_patcherview *x, long enable)
{
    if (kiv::FindComponent *fc = mainFindComponent(x))
        fc->setFindEnablement(enable != 0);
}

} // namespace

namespace kiv::view {

// The index starts at -1, meaning no current result, so that the first step forward lands on
// result 0.
void initFind(t_patcherview *x)
{
    x->findresult = -1;
    x->findqelem = qelem_new(x, as_method(findPass));
}

// The queue element goes first, so no pass is left pending for a view whose results are being
// freed. Its pointer is cleared so that setFindQueue turns into a no-op.
void freeFind(t_patcherview *x)
{
    if (x->findqelem)
        qelem_free(static_cast<t_qelem *>(x->findqelem));
    x->findqelem = nullptr;
    clearResults(x);
}

// Opens the bar in the main view's frame and binds it to the find master. A missing frame, master
// or component ends the call before anything becomes visible.
void find(t_patcherview *x)
{
    PatcherFrameComponent *f = mainFrame(x);
    if (!f)
        return;
    t_object *master = x->findmaster;
    if (!master)
        return;
    juce::Component *component = nullptr;
    // The master answers through the pointer argument. If it leaves the pointer null, it offers
    // nothing to search and the bar stays as it is.
    object_method(master, sym<"showfind">(), &component);
    if (!component)
        return;
    // The answer comes back as a pointer-sized value, so non-null means yes; a view used as master
    // answers 1.
    const bool selectAll = object_method(master, sym<"find_enableselectall">()) != nullptr;
    f->setFindVisible(true, selectAll);
    if (FindComponent *fc = f->getFindComponent())
        fc->setFindMaster(master);
}

// Runs find again when the bar is already open, so that it talks to the master of the view just
// activated. A closed bar is not opened by activation.
void activatedForFind(t_patcherview *x)
{
    PatcherFrameComponent *f = mainFrame(x);
    if (!f || !f->isFindVisible())
        return;
    find(x);
    setFindQueue(x);
}

void noteFindContentChanged(t_patcherview *x) { setFindQueue(x); }

// The find command of a window whose content is not the patcher (a web
// page) arrives here: the bar opens for the view's find master.
namespace {
void rawfindM(t_patcherview *x, t_symbol *, long, t_atom *) { find(x); }
} // namespace

// The names must match the messages sent by the find bar and by find above. "updatefind" and
// "findtextchanged" share one handler, since both merely ask for a new pass.
void addFindMethods(::kivclass *c)
{
    auto M = [](auto f) { return as_method(f); };
    class_addmethod(c, M(executefindM), "executefind", A_CANT, 0);
    class_addmethod(c, M(updatefindM), "updatefind", A_CANT, 0);
    class_addmethod(c, M(updatefindM), "findtextchanged", A_CANT, 0);
    class_addmethod(c, M(findreturnkeypressedM), "findreturnkeypressed", A_CANT, 0);
    class_addmethod(c, M(findnextclickedM), "findnextclicked", A_CANT, 0);
    class_addmethod(c, M(findprevclickedM), "findprevclicked", A_CANT, 0);
    class_addmethod(c, M(findselectallclickedM), "findselectallclicked", A_CANT, 0);
    class_addmethod(c, M(findresults1clickedM), "findresults1clicked", A_CANT, 0);
    class_addmethod(c, M(findresults2clickedM), "findresults2clicked", A_CANT, 0);
    class_addmethod(c, M(finddoneclickedM), "finddoneclicked", A_CANT, 0);
    class_addmethod(c, M(find_enableselectallM), "find_enableselectall", A_CANT, 0);
    class_addmethod(c, M(getfindtextM), "getfindtext", A_CANT, 0);
    class_addmethod(c, M(setfindtextM), "setfindtext", A_CANT, 0);
    class_addmethod(c, M(getfindflagsM), "getfindflags", A_CANT, 0);
    class_addmethod(c, M(setfindflagsM), "setfindflags", A_CANT, 0);
    class_addmethod(c, M(setfindresult1textM), "setfindresult1text", A_CANT, 0);
    class_addmethod(c, M(setfindresult2textM), "setfindresult2text", A_CANT, 0);
    class_addmethod(c, M(setfindenablementM), "setfindenablement", A_CANT, 0);
    class_addmethod(c, M(rawfindM), "rawfind", A_GIMME, 0);
}

} // namespace kiv::view
