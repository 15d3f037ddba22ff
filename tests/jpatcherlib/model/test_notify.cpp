// The patcher's notification channels, its views, the redraw queue, kept
// vis messages and the window messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

#include "tests/jpatcherlib/model/lookup_fixture.h"
#include "tests/jpatcherlib/model/notify_view.h"
#include "jpatcherlib/model/jpatcher_notify_private.h"

namespace KIV_TEST_UNIT {

using namespace lookuptest;
using notifytest::addView;
using notifytest::View;

namespace {

using Log = std::vector<std::string>;

// Sets an attribute from plain numbers. They are passed as float atoms even for whole-number
// attributes, and the setter's result is returned, 0 meaning success.
long setNumbers(t_object *p, const char *name, std::vector<double> vals)
{
    std::vector<t_atom> av(vals.size());
    for (size_t i = 0; i < vals.size(); ++i)
        atom_setfloat(&av[i], vals[i]);
    return long(object_attr_setvalueof(p, gensym(name), long(av.size()), av.data()));
}

// Records notifications an observer gets, and "errordismissed".
struct Listener {
    t_object ob;
    // Not owned, and null for a listener that is only asked about dismissed.
    Log *log;
    // Keeps the last param received, so a test has to check it before the next dismissal.
    t_atom_long dismissed;
};

void listener_notify(Listener *x, symbol *, symbol *msg, void *, void *)
{
    if (x->log)
        x->log->push_back(msg->name);
}
void listener_dismissed(Listener *x, t_atom_long param) { x->dismissed = param; }

t_class *listenerClass()
{
    static t_class *c = [] {
        t_class *k = class_new("notifytest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0, 0);
        // A_CANT methods are called with plain C arguments instead of atoms, which is why the
        // handlers take pointers and a t_atom_long directly.
        class_addmethod(k, notifytest::as_method(listener_notify), "notify", A_CANT, 0);
        class_addmethod(k, notifytest::as_method(listener_dismissed), "errordismissed", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

Listener *newListener(Log *log)
{
    auto *l = static_cast<Listener *>(object_alloc(listenerClass()));
    l->log = log;
    return l;
}

} // namespace

TEST(PatcherNotify, ChannelsReachEveryViewInOrder)
{
    t_object *p = newPatcher();
    Log log;
    View *a = addView(p, &log);
    View *b = addView(p, &log);
    jpatcher_patchernotify(p, gensym("redraw"));
    t_object *box = addBox(p, "obj-1");
    jpatcher_boxnotify(p, box, gensym("hidden"));
    jpatcher_linenotify(p, box, gensym("color"));
    // Each message reaches both views before the next is sent, hence the pairs. Adding the box
    // told the views nothing, or there would be an entry after the two redraws.
    EXPECT_EQ(log, (Log{"patchernotify:redraw:patcher", "patchernotify:redraw:patcher", "boxnotify:hidden:other",
                        "boxnotify:hidden:other", "linenotify:color:other", "linenotify:color:other"}));
    EXPECT_EQ(jpatcher_getnumviews(p), 2);
    EXPECT_EQ(jpatcher_getfirstview(p), &a->ob);
    EXPECT_EQ(jpatcher_getnthview(p, 1), &b->ob);
    // An index past the last view or below zero gives null.
    EXPECT_EQ(jpatcher_getnthview(p, 2), nullptr);
    EXPECT_EQ(jpatcher_getnthview(p, -1), nullptr);
    object_free(a);
    object_free(b);
    object_free(p);
}

TEST(PatcherNotify, AttributeSettersNotifyTheViews)
{
    t_object *p = newPatcher();
    Log log;
    View *v = addView(p, &log);
    struct Case {
        const char *attr;
        std::vector<double> value;
        // The word the views get is often not the attribute's name: editing_bgcolor is reported as
        // "bgcolor", gridsize as "snaptogrid", and several others as a plain "redraw".
        const char *note;
    } cases[] = {
        {"enablehscroll", {0}, "enablehscroll"}, {"enablevscroll", {0}, "enablevscroll"},
        {"bgcolor", {1, 0, 0, 1}, "bgcolor"},     {"editing_bgcolor", {1, 1, 0}, "bgcolor"},
        {"bglocked", {1}, "bglocked"},           {"openinpresentation", {1}, "redraw"},
        {"devicewidth", {100}, "redraw"},        {"openrect", {0, 0, 10, 10}, "redraw"},
        {"edit_framecolor", {0, 0, 0}, "redraw"}, {"locked_iocolor", {0, 0, 0}, "redraw"},
        {"unlocked_iocolor", {0, 0, 0}, "redraw"}, {"boguscolor", {0.73, 0.62, 0.52, 0.35}, "redraw"},
        {"gridsize", {40, 40}, "snaptogrid"},    {"title", {5}, "title"},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(setNumbers(p, c.attr, c.value), 0) << c.attr;
        // Comparing the whole log also shows that one set sends exactly one notification.
        EXPECT_EQ(log, Log{std::string("patchernotify:") + c.note + ":patcher"}) << c.attr;
    }
    // The grid notifies only when the sizes differ, even when nothing is stored.
    log.clear();
    // The table above already set 40 by 40, so this changes nothing and stays silent.
    setNumbers(p, "gridsize", {40, 40});
    EXPECT_TRUE(log.empty());
    setNumbers(p, "gridsize", {0.5, 0.5});
    EXPECT_EQ(log, Log{"patchernotify:snaptogrid:patcher"});

    // Small messages of the patcher.
    log.clear();
    object_method(p, gensym("settitle"), gensym("T"));
    object_method(p, gensym("setname"), gensym("N"));
    object_method(p, gensym("snaptogrid_notify"));
    t_atom one;
    atom_setlong(&one, 5);
    object_method_typed(p, gensym("setbglock"), 1, &one, nullptr);
    // Both settitle and setname are reported as "title", which accounts for the first two entries.
    EXPECT_EQ(log, (Log{"patchernotify:title:patcher", "patchernotify:title:patcher",
                        "patchernotify:snaptogrid:patcher", "patchernotify:bglocked:patcher"}));
    EXPECT_EQ(P(p)->title, gensym("T"));
    EXPECT_EQ(P(p)->name, gensym("N"));
    EXPECT_EQ(P(p)->bglocked, 5) << "setbglock stores the value as given";
    object_free(v);
    object_free(p);
}

TEST(PatcherNotify, RedrawQueueCoalescesByTheLaterRequest)
{
    t_object *p = newPatcher();
    Log log;
    View *v = addView(p, &log);
    auto *a = reinterpret_cast<t_jbox *>(addBox(p, "obj-1"));
    auto *b = reinterpret_cast<t_jbox *>(addBox(p, "obj-2"));
    auto *c = reinterpret_cast<t_jbox *>(addBox(p, "obj-3"));
    // The field holds one request, and the last write stands: a ends at 2, a whole redraw, and b
    // at 1, contents only.
    a->redrawpending = 1; // contents, then whole box
    a->redrawpending = 2;
    b->redrawpending = 2; // whole box, then contents
    b->redrawpending = 1;
    (void)c;
    jpatcher_redrawpendingnow(p);
    // The box added second comes first: b sends "redrawcontents", then a sends "redraw". The third
    // box asked for nothing and is skipped.
    EXPECT_EQ(log, (Log{"boxnotify:redrawcontents:other", "boxnotify:redraw:other"})) << "back to front, one each";
    EXPECT_EQ(a->redrawpending, 0);
    EXPECT_EQ(b->redrawpending, 0);
    log.clear();
    jpatcher_redrawpendingnow(p);
    EXPECT_TRUE(log.empty()) << "nothing pending any more";
    object_free(v);
    object_free(p);
}

TEST(PatcherNotify, DirtyClimbsToTheFirstPatcherWithAFile)
{
    t_object *top = newPatcher(), *mid = newPatcher(), *sub = newPatcher();
    // The chain is top, mid, sub, each patcher sitting in a box of the one above.
    addBox(top, "obj-1", nullptr, mid);
    addBox(mid, "obj-1", nullptr, sub);
    P(mid)->pathid = -5; // mid has a file of its own
    Log lt, lm, ls;
    View *vt = addView(top, &lt), *vm = addView(mid, &lm), *vs = addView(sub, &ls);
    jpatcher_updatedirty(sub);
    EXPECT_EQ(ls, Log{"patchernotify:dirty:patcher"});
    // The climb tells sub and goes on, tells mid and stops there, because mid has a nonzero
    // pathid. The outer patcher keeps its state, as its own file has not changed.
    EXPECT_EQ(lm, Log{"patchernotify:dirty:patcher"});
    EXPECT_TRUE(lt.empty());
    object_free(vt);
    object_free(vm);
    object_free(vs);
    // Only the outer patcher is freed by the test, since mid and sub sit in boxes below it.
    object_free(top);
}

TEST(PatcherNotify, WindowMessagesWithoutAView)
{
    t_object *p = newPatcher();
    // Sends "window" with any number of atoms, including none, as a typed message to the patcher.
    auto window = [&](std::vector<t_atom> av) { object_method_typed(p, gensym("window"), long(av.size()), av.data(), nullptr); };
    auto S = [](const char *s) { t_atom a; atom_setsym(&a, gensym(s)); return a; };
    auto L = [](t_atom_long n) { t_atom a; atom_setlong(&a, n); return a; };

    window({S("linecount"), L(7)});
    EXPECT_EQ(P(p)->legacylinecount, 7);
    P(p)->default_fontname = gensym("Helvetica Neue");
    window({S("setfont"), S("Sans Serif"), L(10)});
    // "Sans Serif" is not taken literally: it selects the patcher's default font, marked by
    // fontnum -200. A name that is not found gives -100 below.
    EXPECT_EQ(P(p)->fontstate->fontname, gensym("Helvetica Neue"));
    EXPECT_EQ(P(p)->fontstate->fontnum, -200);
    EXPECT_DOUBLE_EQ(P(p)->fontstate->fontsize, 10);
    window({S("setfont"), S("No Such Face Anywhere")});
    EXPECT_EQ(P(p)->fontstate->fontnum, -100);
    EXPECT_DOUBLE_EQ(P(p)->fontstate->fontsize, 10) << "no size given: kept";
    // "linecount" and "setfont" are dealt with by the patcher itself, so neither is kept for a
    // view.
    EXPECT_EQ(jpatcher_getnumvismessages(p), 0);

    // Other words wait for the view; "nogrow" on an imported patcher hides the bars.
    window({S("flags"), S("grow")});
    EXPECT_EQ(P(p)->statusbarvisible, 2);
    // Marks the patcher as imported; "nogrow" then clears both bars, where "grow" before it had
    // set the status bar to 2.
    P(p)->converted = 1;
    window({S("flags"), S("nogrow")});
    EXPECT_EQ(P(p)->statusbarvisible, 0);
    EXPECT_EQ(P(p)->toolbarvisible, 0);
    // Acting on the flags does not use them up: both messages are kept for the view as well.
    EXPECT_EQ(jpatcher_getnumvismessages(p), 2);
    // Ignored: no arguments, or a first argument that is not a word.
    window({});
    window({L(1)});
    EXPECT_EQ(jpatcher_getnumvismessages(p), 2);
    // "selectbox" before the view exists is kept for it; an unknown id is not.
    addBox(p, "obj-9");
    t_atom name = S("obj-9"), missing = S("obj-404");
    object_method_typed(p, gensym("selectbox"), 1, &missing, nullptr);
    EXPECT_EQ(jpatcher_getnumvismessages(p), 2);
    object_method_typed(p, gensym("selectbox"), 1, &name, nullptr);
    EXPECT_EQ(jpatcher_getnumvismessages(p), 3);
    // Discards the three kept messages, so that the replay below shows just the two sent next.
    jpatcher_dropvismessages(P(p));
    window({S("flags"), S("grow")});
    window({S("flags"), S("nogrow")});

    // With a view, the view gets "window" (nothing is kept).
    Log log;
    View *v = addView(p, &log);
    // Replays the kept messages in one go and empties the list, so a second run would send
    // nothing.
    jpatcher_runvismessages(p);
    EXPECT_EQ(jpatcher_getnumvismessages(p), 0);
    EXPECT_EQ(log, (Log{"window:flags", "window:flags"})) << "kept messages replayed to the view";
    log.clear();
    window({S("flags"), S("zoom")});
    EXPECT_EQ(jpatcher_getnumvismessages(p), 0);
    EXPECT_EQ(log, Log{"window:flags"});
    object_free(v);
    object_free(p);
}

TEST(PatcherNotify, ObtrusiveErrorsAndTransactions)
{
    t_object *p = newPatcher();
    Log log, heard;
    View *v = addView(p, &log);
    Listener *owner = newListener(nullptr);
    P(p)->obtrusiveerrors = linklist_new();
    for (t_atom_long param : {11, 22}) {
        t_dictionary *d = dictionary_new();
        // Both entries name the same owner. Stored as a reference, it is left alone when a
        // dictionary is deleted; otherwise clearing one error would free an object the other still
        // uses.
        dictionary_appendobject_flags(d, gensym("owner"), &owner->ob, OBJ_FLAG_REF); // not owned
        dictionary_appendlong(d, gensym("param"), param);
        linklist_append(P(p)->obtrusiveerrors, d);
    }
    // The index counts from 0, so this dismisses the second entry, param 22, and leaves 11 for the
    // later clear.
    jpatcher_clear_obtrusiveerror(p, 1);
    EXPECT_EQ(owner->dismissed, 22);
    EXPECT_EQ(linklist_getsize(P(p)->obtrusiveerrors), 1);
    jpatcher_clear_obtrusiveerror(p, 5); // past the end: nothing deleted, still notified
    EXPECT_EQ(linklist_getsize(P(p)->obtrusiveerrors), 1);
    jpatcher_clearall_obtrusiveerrors(p);
    EXPECT_EQ(owner->dismissed, 11);
    // Clearing all drops the list itself, not just its entries, so code that reads it afterwards
    // must expect null.
    EXPECT_EQ(P(p)->obtrusiveerrors, nullptr);
    // One notification for each of the three calls, including the one whose index was out of
    // range.
    EXPECT_EQ(log, Log(3, "patchernotify:obtrusiveerror:patcher"));

    // Transactions: from the target, else from each view, to their observers.
    Listener *l = newListener(&heard);
    // The listener watches the view, not the patcher. With a null target the transaction messages
    // are sent from each view, and this is how they are heard.
    object_attach_byptr_register(l, v, CLASS_NOBOX);
    jpatcher_notifybegintransaction(p, nullptr);
    jpatcher_notifyendtransaction(p, nullptr);
    EXPECT_EQ(heard, (Log{"begintransaction", "endtransaction"}));
    // Detached while both are alive, so the view is not left with a freed observer.
    object_detach_byptr(l, v);
    object_free(l);
    object_free(owner);
    object_free(v);
    object_free(p);
}

TEST(PatcherNotify, FreedPatcherTellsItsViews)
{
    t_object *p = newPatcher();
    Log log;
    View *v = addView(p, &log);
    // Cleared before the patcher is freed, so the view keeps no pointer to it when it is freed
    // last.
    v->patcher = nullptr; // the view outlives the patcher here
    object_free(p);
    EXPECT_EQ(log, Log{"patchernotify:free:other"});
    object_free(v);
}

TEST(PatcherNotify, ScriptingNameFreedWithItsBox)
{
    t_object *p = newPatcher();
    Log heard;
    Listener *l = newListener(&heard);
    object_attach_byptr(l, p);
    t_object *a = addBox(p, "obj-1", "shared");
    // The notice is sent by hand ahead of object_free. It makes the patcher give up the scripting
    // name and tell its own observers "varname_unset".
    jpatcher_boxnotify(p, a, gensym("free"));
    object_free(a);
    // Searched for rather than compared as a whole log, since the listener may hear other messages
    // too.
    EXPECT_NE(std::find(heard.begin(), heard.end(), "varname_unset"), heard.end());
    t_object *b = addBox(p, "obj-2", "shared");
    t_object *held = nullptr;
    // Had the old entry stayed, "shared" would still lead to the freed box or be refused to the
    // new one.
    EXPECT_EQ(hashtab_lookup(P(p)->boxnames, gensym("shared"), &held), KERNEL_ERR_NONE);
    EXPECT_EQ(held, b) << "the name is free at once";
    object_detach_byptr(l, p);
    object_free(l);
    object_free(p);
}

TEST(PatcherNotify, OtherThreadsAreQueuedForTheMainThreadInOrder)
{
    sched_dequeue(); // leftovers of earlier tests
    t_object *p = newPatcher();
    Log log;
    View *v = addView(p, &log);
    t_object *box = addBox(p, "obj-1");
    std::thread worker([&] {
        jpatcher_patchernotify(p, gensym("redraw"));
        jpatcher_boxnotify(p, box, gensym("hidden"));
        jpatcher_linenotify(p, box, gensym("color"));
    });
    // Waiting here means all three calls have been made before the log is read, and that no other
    // thread touches it during the checks.
    worker.join();
    EXPECT_TRUE(log.empty()) << "nothing reaches a view off the main thread";
    // Run on the main thread, this delivers the queued calls in the order they were made. The
    // patcher and the box have to stay alive until then, as the queued calls refer to them.
    sched_dequeue();
    EXPECT_EQ(log, (Log{"patchernotify:redraw:patcher", "boxnotify:hidden:other", "linenotify:color:other"}));
    object_free(v);
    object_free(p);
}

} // namespace KIV_TEST_UNIT
