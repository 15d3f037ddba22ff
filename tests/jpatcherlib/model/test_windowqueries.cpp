// What a patcher answers its windows and objects: help names, window titles,
// the "view" message, close permission while debugging, obtrusive errors
// (and their entries forgetting freed objects), the signal chain search,
// collectives headless and the file-change messages.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/collective.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchermethods.h"
#include "kiv/jpatchersyms.h"
#include "kiv/jpatcherwindow.h"
#include "kiv/linklist.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/jbox_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// Most tests here send a message to a real patcher, or call one of its functions, and compare the
// answer with what small recording classes wrote into shared logs. The fixture registers those
// classes once, then gives each of its tests a new patcher, an emptied g_log and emptied dismissal
// records. Names go through K, so equal names are the same symbol and can be compared by pointer.
// Default path, symbol bindings and the debugger's message stack outlive a single patcher, so
// tests that change them put them back. Teardown unlinks subpatchers and views before the patcher
// itself is freed.
symbol *K(const char *s) { return gensym(s); }
using kiv::objsys::as_method;
// The cast is unchecked, so it may only be given a patcher; a box or a Thing would have its fields
// misread.
t_jpatcher *P(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }

// Views, holder boxes and signal chains all append here, in the order they are called. Several
// tests compare the whole vector, so one additional message is enough to fail them.
std::vector<std::string> g_log;

// ---- a view that records what it is told ----

struct View {
    // The header has to stay the first member, because the same pointer is used both as a t_object
    // and as a View.
    t_object ob;
    // Set by addView to the view's position; it starts the view's log lines, so "1 zoomfactor
    // 2.000000" came from the second view.
    long index;
    long frame;
};
void view_record(View *x, const std::string &s) { g_log.push_back(std::to_string(x->index) + " " + s); }
// Serves several messages and takes the logged name from s. Arguments are read as floats, which
// std::to_string prints with six decimals: 2 becomes "2.000000".
void view_anything(View *x, symbol *s, long argc, t_atom *argv)
{
    std::string text = s->name;
    for (long i = 0; i < argc; ++i)
        text += " " + std::to_string(atom_getfloat(argv + i));
    view_record(x, text);
}
// Only the first argument is logged, as a symbol; a notification without arguments leaves no
// entry.
void view_patchernotify(View *x, symbol *, long argc, t_atom *argv)
{
    if (argc > 0)
        view_record(x, std::string("patchernotify ") + atom_getsym(argv)->name);
}
// Answers the view itself when frame is nonzero, merely to give a non-null result. The tests that
// record obtrusive errors use a view set up this way.
void *view_frame(View *x) { return x->frame ? x : nullptr; }

// The function-local static registers the class on the first call, and later calls return the same
// class, so the name is not registered twice.
t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("wqtest_view", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        class_addmethod(k, as_method(view_anything), "zoomfactor", A_GIMME, 0);
        class_addmethod(k, as_method(view_anything), "vis", A_GIMME, 0);
        class_addmethod(k, as_method(view_patchernotify), "patchernotify", A_GIMME, 0);
        class_addmethod(k, as_method(view_frame), "getframecomponent", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// ---- a box that records "pupdate" and the default path it ran under ----

struct HolderBox {
    t_jbox b;
};
void holder_free(HolderBox *x) { jbox_free(&x->b); }
// The default path is read during the call, so the log shows which path was in force while the
// holder reloaded, even if it is put back right afterwards. "box" is logged only when object is
// the very box receiving the message.
void holder_pupdate(HolderBox *x, t_object *object, t_object *arg)
{
    g_log.push_back(std::string("pupdate ") + (object == &x->b.b_ob ? "box" : "?") + " path " +
                    std::to_string(path_getdefault()) + (arg ? " arg" : ""));
}

// ---- an object an obtrusive error is about, or that owns one ----

struct Thing {
    t_object ob;
    // Nonzero makes the object free itself when told of a dismissal; a test must then not free it
    // as well.
    long freeOnDismiss;
};
long g_dismissed = 0;
// Holds the parameters in the order of the calls, so tests can check which owners were told as
// well as how many.
std::vector<long> g_params;
// Counts and records before the possible free, since x is gone after object_free and nothing may
// read it then.
void thing_dismissed(Thing *x, void *param)
{
    ++g_dismissed;
    g_params.push_back(long(reinterpret_cast<t_atom_long>(param)));
    if (x->freeOnDismiss)
        object_free(x);
}
t_class *thingClass()
{
    static t_class *c = [] {
        t_class *k = class_new("wqtest_thing", nullptr, nullptr, sizeof(Thing), nullptr, 0, 0);
        class_addmethod(k, as_method(thing_dismissed), "errordismissed", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}
// The class has no constructor of its own, so the field is set here. The caller frees the result
// unless freeOnDismiss is set and the dismissal has arrived.
t_object *newThing(long freeOnDismiss = 0)
{
    auto *t = static_cast<Thing *>(object_alloc(thingClass()));
    t->freeOnDismiss = freeOnDismiss;
    return &t->ob;
}

// ---- a signal chain and an object that may own one ----

struct Chain {
    t_object ob;
};
// Logs whether a patcher came along and the first extra argument as a number. The fixed result 42
// lets the test see that the answer travels back to whoever asked.
void *chain_cpu(Chain *, t_object *patcher, void *a, void *, void *)
{
    g_log.push_back(std::string("cpu ") + (patcher ? "patcher" : "none") + " " +
                    std::to_string(reinterpret_cast<long>(a)));
    return reinterpret_cast<void *>(42);
}
struct Owner {
    t_object ob;
    t_atom_long ownsdspchain;
};
// Registers the chain class and the owner class together, so it must have run before
// "wqtest_owner" is looked up by name.
t_class *chainClass()
{
    static t_class *c = [] {
        t_class *k = class_new("wqtest_chain", nullptr, nullptr, sizeof(Chain), nullptr, 0, 0);
        class_addmethod(k, as_method(chain_cpu), "getcpuusage_forpatcher", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        t_class *o = class_new("wqtest_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0, 0);
        // The attribute reads the field through its offset, so a test can change the attribute's
        // value by writing the struct member directly.
        class_addattr(o, attr_offset_new("ownsdspchain", K("long"), 0, nullptr, nullptr, offsetof(Owner, ownsdspchain)));
        class_register(CLASS_NOBOX, o);
        return k;
    }();
    return c;
}

// ---- the host's mixer owner: records what it was made with ----

std::vector<std::pair<t_object *, t_object *>> g_mixerOwners;
// Besides recording the pair, it stores the new object in the top-level patcher under a fixed key.
// That entry is what the test later looks up, empties and frees by hand.
void *mixerowner_new(t_object *engine, t_object *top)
{
    auto *x = static_cast<t_object *>(object_alloc(class_findbyname(CLASS_NOBOX, gensym("mixerpatcherowner"))));
    g_mixerOwners.push_back({engine, top});
    object_obex_storeflags(top, gensym("##mixerpatcherowner##"), x, OBJ_FLAG_REF);
    return x;
}

class WindowQueries : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        attr_init();
        jpatcher_syms_init();
        msg_stack_init();
        fileformat_init();
        // Arguments arrive as an atom list, and newBox passes the patcher as the only one. The box
        // setup and the "pupdate" method are added before the class is registered.
        t_class *c = class_new("wqtest_bpatcher", as_method(jboxprobe::readyBox), as_method(holder_free),
                               sizeof(HolderBox), nullptr, A_GIMME, 0);
        jbox_initclass(c, 0);
        class_addmethod(c, as_method(holder_pupdate), "pupdate", A_CANT, 0);
        class_register(CLASS_BOX, c);
        t_class *m = class_new("mixerpatcherowner", as_method(mixerowner_new), nullptr, sizeof(t_object), nullptr,
                               A_CANT, 0);
        class_register(CLASS_NOBOX, m);
    }
    void SetUp() override
    {
        // Runs work still queued by an earlier test before the logs are emptied, so it cannot
        // write into this test's log.
        sched_dequeue();
        g_log.clear();
        g_dismissed = 0;
        g_params.clear();
        patcher = newPatcher();
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // The link to the box is cut first, so the subpatcher is freed without a holder. This
        // comes before the patcher is freed, because the boxes were made in it.
        for (auto &[p, sub] : held) {
            P(sub)->box = nullptr;
            object_free(sub);
        }
        // Each view is taken out of the patcher's list before it is freed, so the list does not
        // keep a pointer to freed memory when the patcher goes.
        for (View *v : views) {
            linklist_chuckobject(P(patcher)->viewlist, v);
            object_free(v);
        }
        object_free(patcher);
    }
    static t_object *newPatcher()
    {
        t_object *p = jpatcher_new(K("jpatcher"), 0, nullptr);
        // Only a patcher that was made is popped; a null result is handed back as it is, and SetUp
        // checks for it.
        if (p)
            jpatcher_pop(p, 0);
        return p;
    }
    t_object *newBox(t_object *p)
    {
        t_atom av[1];
        atom_setobj(av, p);
        return static_cast<t_object *>(object_new_typed(CLASS_BOX, K("wqtest_bpatcher"), 1, av));
    }
    // A subpatcher held by a new box of the patcher (unlinked at the end).
    t_object *subIn(t_object *box)
    {
        t_object *sub = newPatcher();
        // This assignment alone makes the box the holder; the box itself is not told. The pair is
        // remembered so that TearDown can undo the link.
        P(sub)->box = box;
        held.push_back({box, sub});
        return sub;
    }
    // A "p NAME" object box of the patcher; its subpatcher.
    t_object *objectBoxSub(const char *name)
    {
        // For "foo" the text becomes {"box":{"kivclass":"newobj","text":"p foo"}}. The name goes
        // in unescaped, so it must not contain quotes or backslashes.
        std::string json = std::string(R"({"box":{"kivclass":"newobj","text":"p )") + name + R"("}})";
        t_dictionary *d = patcherprobe::dictFromJson(json);
        t_atom a, res;
        atom_setobj(&a, d);
        // Preset to a null object, so a call that leaves the result untouched reads as "nothing
        // made".
        atom_setobj(&res, nullptr);
        jpatcher_newobject(patcher, K("newobject"), 1, &a, &res);
        object_free(d);
        auto *made = res.a_type == A_OBJ ? res.a_w.w_obj : nullptr;
        // The answer may be the box rather than its content; in that case the object inside is
        // taken. Whatever is not a patcher is returned as null.
        if (made && jbox_isbox(made))
            made = jbox_get_object(made);
        return made && object_classname(made) == K("jpatcher") ? made : nullptr;
    }
    View *addView(long frame = 0)
    {
        auto *v = static_cast<View *>(object_alloc(viewClass()));
        // The size is read before the push, so the first view gets 0 and the second 1, matching
        // the order in the patcher's list.
        v->index = long(views.size());
        v->frame = frame;
        linklist_append(P(patcher)->viewlist, v);
        views.push_back(v);
        return v;
    }
    // A patcher without an error list counts as having none; the list pointer is null again after
    // all entries were cleared.
    long errorCount() const
    {
        return P(patcher)->obtrusiveerrors ? long(linklist_getsize(P(patcher)->obtrusiveerrors)) : 0;
    }
    std::string errorText(long i) const
    {
        const char *m = nullptr;
        // A missing entry and an entry without a message both give "-", so comparisons never build
        // a string from null.
        return jpatcher_get_obtrusiveerror(patcher, i, nullptr, &m, nullptr, nullptr, nullptr) == 0 && m ? m : "-";
    }
    t_object *patcher = nullptr;
    std::vector<View *> views;
    std::vector<std::pair<t_object *, t_object *>> held;
};

std::string helpnameOf(t_object *p)
{
    // Filled beforehand, so a "helpname" method that writes nothing shows up as "junk".
    char buf[512] = "junk";
    object_method(p, K("helpname"), buf);
    return buf;
}

} // namespace

TEST_F(WindowQueries, HelpNameComesFromNameTitleOrHoldingBox)
{
    // A top-level patcher names its own help file.
    EXPECT_EQ(helpnameOf(patcher), "patcher");
    P(patcher)->title = K("Mixer");
    EXPECT_EQ(helpnameOf(patcher), "Mixer");
    P(patcher)->name = K("synth.kivpat");
    EXPECT_EQ(helpnameOf(patcher), "synth") << "the name wins, without its patcher suffix";

    // Inside a box without a help file of its name: the box's class decides.
    t_object *objsub = objectBoxSub("foo");
    ASSERT_NE(objsub, nullptr);
    P(objsub)->name = K("foo");
    t_object *bsub = subIn(newBox(patcher));
    P(bsub)->name = K("foo");
    // No help file called foo can be found yet, so the name is passed over: the "p foo" box
    // answers "patcher", the other its class name.
    EXPECT_EQ(helpnameOf(objsub), "patcher");
    EXPECT_EQ(helpnameOf(bsub), "wqtest_bpatcher");

    // With "foo.kivhelp" (or "bar.help") on the search path the name stays.
    std::string dir = kivtest::tempHome() + "/helpnames";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/foo.kivhelp") << "{}";
    std::ofstream(dir + "/bar.help") << "x";
    short id = kivtest::pathIdOf(dir);
    ASSERT_NE(id, 0);
    short before = path_getdefault();
    // Making the new directory the default path is what lets the lookup find the two help files.
    path_setdefault(id, 0);
    EXPECT_EQ(helpnameOf(objsub), "foo");
    EXPECT_EQ(helpnameOf(bsub), "foo");
    // The patcher suffix is dropped before the lookup, so "bar.kivpat" finds bar.help and answers
    // "bar".
    P(bsub)->name = K("bar.kivpat");
    EXPECT_EQ(helpnameOf(bsub), "bar");
    // No help file matches baz, so the answer falls back to the box's class, which shows that the
    // earlier names depended on the files.
    P(bsub)->name = K("baz");
    EXPECT_EQ(helpnameOf(bsub), "wqtest_bpatcher");
    path_setdefault(before, 0);
}

TEST_F(WindowQueries, WindowTitleIsTheTitleElseTheName)
{
    struct Case {
        const char *title, *name, *expect;
        long flag;
    } cases[] = {
        {"Mixer", nullptr, "Mixer", 1},
        {nullptr, nullptr, "", 0},
        {"", "synth.kivpat", "synth.kivpat", 0},
        {"Mixer", "synth.kivpat", "Mixer", 1},
    };
    // An empty title counts as none: with "" and "synth.kivpat" the name is answered and the flag
    // is 0. With neither, the answer is the empty symbol, not null.
    for (const Case &c : cases) {
        P(patcher)->title = c.title ? K(c.title) : nullptr;
        P(patcher)->name = c.name ? K(c.name) : nullptr;
        // Neither 0 nor 1, so the check fails if the function leaves the flag unwritten.
        long flag = -7;
        EXPECT_EQ(jpatcher_get_windowtitle(patcher, &flag), K(c.expect)) << c.expect;
        EXPECT_EQ(flag, c.flag) << c.expect;
        EXPECT_EQ(jpatcher_get_windowtitle(patcher, nullptr), K(c.expect)) << "the flag may be left out";
    }
}

TEST_F(WindowQueries, ViewMessageGoesToTheIndexedViewOrToEvery)
{
    addView();
    addView();
    t_atom av[3];
    atom_setlong(av, 1);
    atom_setsym(av + 1, K("zoomfactor"));
    atom_setfloat(av + 2, 2);
    typedmess(patcher, K("view"), 3, av);
    EXPECT_EQ(g_log, (std::vector<std::string>{"1 zoomfactor 2.000000"}));
    g_log.clear();
    // Starting at av + 1 leaves out the index, so the message begins with its name and reaches
    // both views in list order.
    typedmess(patcher, K("view"), 2, av + 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"0 zoomfactor 2.000000", "1 zoomfactor 2.000000"}));
    g_log.clear();

    EXPECT_EQ(jpatcher_view(patcher, K("view"), 1, av), -1) << "no message name";
    // The views have indices 0 and 1, so 2 is the first one out of range. A refused message must
    // not reach a view, which the empty log confirms.
    atom_setlong(av, 2);
    EXPECT_EQ(jpatcher_view(patcher, K("view"), 3, av), -1) << "no third view";
    atom_setlong(av, -1);
    EXPECT_EQ(jpatcher_view(patcher, K("view"), 3, av), -1);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(WindowQueries, ForbidCloseWhileTheDebuggerHoldsAnObject)
{
    t_object *box = newBox(patcher);
    t_object *other = newPatcher();
    t_object *elsewhere = newBox(other);
    EXPECT_EQ(object_method(patcher, K("forbidclose")), nullptr) << "nothing debugged";

    t_msg_stack *stack = msg_stack_current();
    ASSERT_NE(stack, nullptr);
    // An object of another patcher goes on the stack first, to show that debugging as such does
    // not forbid closing; only an object of this patcher does.
    ASSERT_NE(msg_stack_push(stack, jbox_get_object(elsewhere), K("int"), 0, nullptr), nullptr);
    EXPECT_EQ(jpatcher_forbidclose(patcher), 0) << "the held object is not this patcher's";
    ASSERT_NE(msg_stack_push(stack, jbox_get_object(box), K("bang"), 0, nullptr), nullptr);
    {
        kivtest::PostCapture cap;
        EXPECT_NE(jpatcher_forbidclose(patcher), 0);
        std::vector<std::string> said = cap.texts();
        EXPECT_NE(std::find(said.begin(), said.end(), "patcher cannot be closed because objects are in use by debugger"),
                  said.end());
    }
    // Two pops match the two pushes and must come before the patchers are freed, or the stack
    // would still name their objects.
    msg_stack_pop(stack);
    msg_stack_pop(stack);
    EXPECT_EQ(jpatcher_forbidclose(patcher), 0);
    object_free(other);
}

TEST_F(WindowQueries, ObtrusiveErrorIsReadBackAndAMissingOneAnswersMinusOne)
{
    addView(1);
    t_object *object = newThing();
    t_object *owner = newThing();
    jpatcher_error_obtrusive(patcher, nullptr, "plain", nullptr);
    jpatcher_error_obtrusive_owner(patcher, object, "owned", owner, reinterpret_cast<void *>(7),
                                   "https://example.invalid/why");

    t_object *o = nullptr, *w = nullptr;
    const char *m = nullptr, *link = nullptr;
    t_atom_long param = -1;
    // Entries are numbered in the order they were recorded, so 1 is the "owned" error and 0 the
    // plain one.
    ASSERT_EQ(jpatcher_get_obtrusiveerror(patcher, 1, &o, &m, &w, &param, &link), 0);
    EXPECT_EQ(o, object);
    EXPECT_EQ(w, owner);
    EXPECT_EQ(param, 7);
    EXPECT_STREQ(m, "owned");
    EXPECT_STREQ(link, "https://example.invalid/why");
    // The same variables are reused, so the nulls checked below prove that values from the other
    // entry were overwritten.
    ASSERT_EQ(jpatcher_get_obtrusiveerror(patcher, 0, &o, &m, &w, &param, &link), 0);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(w, nullptr);
    EXPECT_STREQ(m, "plain");
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(jpatcher_get_obtrusiveerror(patcher, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // With two entries, 2 is the first index past the end. The outputs are given non-null values
    // on each pass, so the clearing is visible every time.
    for (long index : {2L, -1L, 100L}) {
        o = object;
        m = "stale";
        EXPECT_EQ(jpatcher_get_obtrusiveerror(patcher, index, &o, &m, nullptr, nullptr, nullptr), -1) << index;
        EXPECT_EQ(o, nullptr) << "cleared even for a missing entry";
        EXPECT_EQ(m, nullptr);
    }
    // A new patcher has had no errors recorded, which covers the case without entries.
    t_object *none = newPatcher();
    EXPECT_EQ(jpatcher_get_obtrusiveerror(none, 0, &o, &m, nullptr, nullptr, nullptr), -1);
    object_free(none);
    object_free(object);
    object_free(owner);
}

TEST_F(WindowQueries, ObtrusiveErrorEntriesForgetFreedObjects)
{
    addView(1);
    t_object *a = newThing(), *b = newThing(), *c = newThing();
    t_object *ownerB = newThing(), *ownerC = newThing();
    jpatcher_error_obtrusive(patcher, a, "a fails", nullptr);
    jpatcher_error_obtrusive_owner(patcher, b, "b fails", ownerB, reinterpret_cast<void *>(2), nullptr);
    jpatcher_error_obtrusive_owner(patcher, c, "c fails", ownerC, reinterpret_cast<void *>(3), nullptr);
    ASSERT_EQ(errorCount(), 3);
    // Recording the errors may have notified the view too; from here on the log holds only what
    // freeing an object causes.
    g_log.clear();

    // The object of an entry nobody waits on is freed: the entry goes.
    object_free(a);
    ASSERT_EQ(errorCount(), 2);
    EXPECT_EQ(errorText(0), "b fails");
    EXPECT_EQ(g_log, (std::vector<std::string>{"0 patchernotify obtrusiveerror"}));

    // An owner still waits: the entry stays, without its object.
    object_free(b);
    ASSERT_EQ(errorCount(), 2);
    // Starts as the freed pointer, so the null check shows that the entry no longer hands it out.
    t_object *o = b, *w = nullptr;
    ASSERT_EQ(jpatcher_get_obtrusiveerror(patcher, 0, &o, nullptr, &w, nullptr, nullptr), 0);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(w, ownerB);

    // The owner is freed: nobody is left to tell, the entry goes.
    object_free(ownerC);
    ASSERT_EQ(errorCount(), 1);
    EXPECT_EQ(errorText(0), "b fails");
    // The entry for c went with its owner, so freeing c itself changes nothing and the count stays
    // 1.
    object_free(c);
    EXPECT_EQ(errorCount(), 1);

    // Only ownerB is told, with its parameter 2, although the object of its entry is already gone.
    // The entries that vanished when objects were freed caused no dismissal.
    jpatcher_clear_obtrusiveerror(patcher, 0);
    EXPECT_EQ(g_dismissed, 1);
    EXPECT_EQ(g_params, std::vector<long>{2});
    EXPECT_EQ(errorCount(), 0);
    object_free(ownerB);
}

TEST_F(WindowQueries, OwnersFreeingThemselvesWhenToldAreToldOnce)
{
    addView(1);
    t_object *object = newThing();
    // All three entries share one object but have separate owners, which free themselves when
    // told; the test therefore keeps no pointer to them. Removing an entry while its owner is
    // being freed must not disturb the others.
    for (long i = 0; i < 3; ++i)
        jpatcher_error_obtrusive_owner(patcher, object, ("error " + std::to_string(i)).c_str(), newThing(1),
                                       reinterpret_cast<void *>(i), nullptr);
    jpatcher_clear_obtrusiveerror(patcher, 1);
    EXPECT_EQ(g_params, std::vector<long>{1});
    ASSERT_EQ(errorCount(), 2);
    EXPECT_EQ(errorText(0), "error 0");
    EXPECT_EQ(errorText(1), "error 2");
    jpatcher_clearall_obtrusiveerrors(patcher);
    // The list was not emptied in between: 1 comes from the single clear, then 0 and 2 from
    // clearing the rest in order.
    EXPECT_EQ(g_params, (std::vector<long>{1, 0, 2}));
    EXPECT_EQ(P(patcher)->obtrusiveerrors, nullptr);

    // A patcher freed with entries tells each owner once, as it goes.
    t_object *p = newPatcher();
    auto *v = static_cast<View *>(object_alloc(viewClass()));
    v->frame = 1;
    linklist_append(P(p)->viewlist, v);
    for (long i = 0; i < 3; ++i)
        jpatcher_error_obtrusive_owner(p, object, ("late " + std::to_string(i)).c_str(), newThing(1),
                                       reinterpret_cast<void *>(10 + i), nullptr);
    // This patcher is not covered by TearDown, so its view is taken out and freed here while the
    // entries stay for the patcher's own free to handle.
    linklist_chuckobject(P(p)->viewlist, v);
    object_free(v);
    g_params.clear();
    object_free(p);
    EXPECT_EQ(g_params, (std::vector<long>{10, 11, 12}));
    object_free(object);
}

TEST_F(WindowQueries, SignalChainIsSearchedThroughHoldersAndBuilders)
{
    auto *chain = static_cast<t_object *>(object_alloc(chainClass()));
    auto *owner = static_cast<Owner *>(object_alloc(class_findbyname(CLASS_NOBOX, K("wqtest_owner"))));
    ASSERT_NE(owner, nullptr);
    t_object *builder = newPatcher();
    // The chain is set on the builder only. From sub, the search has to go through the box to the
    // patcher, and from there through savedpatcher to the builder.
    P(builder)->dspchain = chain;
    t_object *sub = subIn(newBox(patcher));
    P(patcher)->savedpatcher = builder;

    struct Case {
        const char *what;
        t_object *assoc;
        long owns;
        const char *container;
        bool found;
    } cases[] = {
        {"from the patcher being built when it was made", nullptr, 0, nullptr, true},
        {"an associated object that does not own a chain", &owner->ob, 0, nullptr, true},
        {"an associated object owning a chain", &owner->ob, 1, nullptr, false},
        {"a poly~ container being built", nullptr, 0, "__poly~__", false},
        {"a pfft~ container being built", nullptr, 0, "__pfft~__", false},
    };
    for (const Case &c : cases) {
        P(patcher)->assocobject = c.assoc;
        owner->ownsdspchain = c.owns;
        // Binding the container symbol to the patcher marks it as being built inside that
        // container, and the search then no longer reaches the builder's chain.
        if (c.container)
            K(c.container)->thing = patcher;
        // A non-null start value shows that null is really written when no chain is found; the
        // return value is 0 in both cases.
        t_object *got = reinterpret_cast<t_object *>(1);
        EXPECT_EQ(jpatcher_getdspchain(sub, &got), 0) << c.what;
        EXPECT_EQ(got, c.found ? chain : nullptr) << c.what;
        // Symbols are shared by the whole process, so the binding is removed before the next case
        // runs.
        if (c.container)
            K(c.container)->thing = nullptr;
    }
    P(patcher)->assocobject = nullptr;
    EXPECT_EQ(object_method(sub, K("signal_getcpuusage"), reinterpret_cast<void *>(5), nullptr, nullptr),
              reinterpret_cast<void *>(42));
    EXPECT_EQ(g_log, std::vector<std::string>{"cpu patcher 5"});
    P(patcher)->savedpatcher = nullptr;
    EXPECT_EQ(object_method(sub, K("signal_getcpuusage"), nullptr, nullptr, nullptr), nullptr) << "no chain";

    // The pointer is cleared before the builder is freed, since the test still owns the chain and
    // frees it last.
    P(builder)->dspchain = nullptr;
    object_free(builder);
    object_free(owner);
    object_free(chain);
}

TEST_F(WindowQueries, FileChangeReloadsThroughTheHolderUnderItsPath)
{
    t_object *sub = subIn(newBox(patcher));
    std::string dir = kivtest::tempHome() + "/filechange";
    std::filesystem::create_directories(dir);
    short id = kivtest::pathIdOf(dir), home = kivtest::pathIdOf(kivtest::tempHome());
    ASSERT_LT(id, 0);
    ASSERT_LT(home, 0);
    ASSERT_NE(id, home);
    P(sub)->pathid = id;
    // A real dictionary is put in place so that its removal by the file change can be observed.
    P(patcher)->dependencylistobject = reinterpret_cast<t_object *>(dictionary_new());
    short before = path_getdefault();
    // The default is set to a directory other than the subpatcher's, so the path logged by the box
    // proves that it was switched for the reload.
    path_setdefault(home, 0);
    object_method(sub, K("filechanged"));
    EXPECT_EQ(g_log, std::vector<std::string>{"pupdate box path " + std::to_string(id) + " arg"});
    EXPECT_EQ(path_getdefault(), home) << "the default path comes back";
    path_setdefault(before, 0);
    EXPECT_EQ(P(patcher)->dependencylistobject, nullptr) << "the top-level patcher's list is rebuilt later";
    g_log.clear();
    object_method(patcher, K("filechanged"));
    EXPECT_TRUE(g_log.empty()) << "nothing holds the top-level patcher";
}

TEST_F(WindowQueries, HeadlessCollectivesWindowsAndParents)
{
    t_object *sub = subIn(newBox(patcher));
    addView();
    t_object *thing = newThing();
    {
        // Only a collective can be referenced (the collective side is
        // tested with real collectives by the collective writer's tests).
        kivtest::PostCapture cap;
        // The wrong object is offered in three ways, by two messages and by the attribute, and
        // each posts the same complaint, hence the count of 3.
        object_method(patcher, K("setcoll"), thing);
        object_method(patcher, K("frontcoll"), thing, reinterpret_cast<void *>(1));
        t_atom a;
        atom_setobj(&a, thing);
        EXPECT_NE(object_attr_setvalueof(patcher, K("collective"), 1, &a), KERNEL_ERR_NONE);
        std::vector<std::string> said = cap.texts();
        EXPECT_EQ(std::count(said.begin(), said.end(), "setcoll: not a collective"), 3);
    }
    EXPECT_EQ(P(patcher)->collective, nullptr) << "nothing points at what is not a collective";
    EXPECT_EQ(P(patcher)->noedit, 0);
    EXPECT_TRUE(g_log.empty()) << "not shown";
    object_free(thing);
    // The patcher holds a reference to its collective while it points at it.
    t_xpcoll *coll = xpcoll_new(gensym("wq.kvf"), 0, nullptr, 0);
    ASSERT_NE(coll, nullptr);
    // Brings the count to 1, so the patcher's own reference makes it 2 and giving that one up
    // leaves the object alive for the checks.
    xpcoll_reference(coll); // the test's own
    object_method(patcher, K("setcoll"), coll);
    EXPECT_EQ(P(patcher)->collective, &coll->ob);
    EXPECT_EQ(coll->refcount, 2);
    object_method(patcher, K("frontcoll"), coll, reinterpret_cast<void *>(1));
    EXPECT_EQ(coll->refcount, 2) << "the same collective is held once";
    EXPECT_EQ(P(patcher)->noedit, 1) << "a patcher shown from a collective is not edited";
    g_log.clear();
    jpatcher_freecoll(patcher);
    EXPECT_EQ(P(patcher)->collective, nullptr);
    EXPECT_EQ(coll->refcount, 1);
    xpcoll_dereference(coll); // the last release frees it

    EXPECT_EQ(jpatcher_windowalreadyopen("synth.kivpat", 0), nullptr) << "no windows headless";

    // One level up from the subpatcher is this patcher; two levels up is nothing.
    t_atom n;
    // The index counts levels above the direct parent: 0 is the patcher holding sub, whose view is
    // then told, and 1 would be that patcher's own parent, which does not exist.
    atom_setlong(&n, 0);
    jpatcher_openparentindex(sub, nullptr, nullptr, &n);
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "0 patchernotify vis"), g_log.end());
    g_log.clear();
    atom_setlong(&n, 1);
    jpatcher_openparentindex(sub, nullptr, nullptr, &n);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(WindowQueries, AbstractionIsNotEditableUntilAllowed)
{
    P(patcher)->isabstraction = 1;
    P(patcher)->pathid = 3;
    // The noedit field was not set here, so the attribute is worked out from the abstraction state
    // as well as from the field.
    EXPECT_EQ(object_attr_getlong(patcher, K("noedit")), 1);
    object_method(patcher, K("allowmod"));
    EXPECT_EQ(object_attr_getlong(patcher, K("noedit")), 0);
    // After "allowmod" the field still counts: setting it makes the attribute 1 again.
    P(patcher)->noedit = 1;
    EXPECT_EQ(object_attr_getlong(patcher, K("noedit")), 1);
    P(patcher)->noedit = 0;
    P(patcher)->pathid = 0;
}

TEST(WindowQueriesAtoms, AtomReallocSizesTheArray)
{
    long count = -1;
    t_atom *atoms = nullptr;
    EXPECT_EQ(jpatcher_atomrealloc(3, &count, &atoms), 0);
    ASSERT_NE(atoms, nullptr);
    EXPECT_EQ(count, 3);
    t_atom *first = atoms;
    EXPECT_EQ(jpatcher_atomrealloc(3, &count, &atoms), 0);
    EXPECT_EQ(atoms, first) << "same size: kept";
    EXPECT_EQ(jpatcher_atomrealloc(40, &count, &atoms), 0);
    EXPECT_EQ(count, 40);
    // Index 39 is the last of 40 slots, so the write shows that the array grew together with the
    // count.
    atom_setlong(atoms + 39, 5); // the whole array is there
    t_atom *kept = atoms;
    EXPECT_EQ(jpatcher_atomrealloc(0, &count, &atoms), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(atoms, kept) << "0 keeps the array";
    EXPECT_EQ(jpatcher_atomrealloc(2, nullptr, &atoms), -1);
    // Without an array to size, the call fails and still resets the count, from 9 to 0.
    count = 9;
    EXPECT_EQ(jpatcher_atomrealloc(2, &count, nullptr), -1);
    EXPECT_EQ(count, 0);
    sysmem_freeptr(atoms);
}

// The child exits with 0 only if four things hold: the name was accepted before quitting, the
// table is gone afterwards, both a new name and an empty value are refused, and the old name is
// kept.
TEST(WindowQueriesQuit, GlobalPatcherNamesAreFixedOnceQuittingBegan)
{
    // Quitting cannot be undone: it runs in a child process.
    EXPECT_EXIT(
        {
            ASSERT_TRUE(patcherprobe::initPatcherModel());
            t_object *p = jpatcher_new(K("jpatcher"), 0, nullptr);
            t_atom a;
            atom_setsym(&a, K("quit_G"));
            bool named = object_attr_setvalueof(p, K("globalpatchername"), 1, &a) == KERNEL_ERR_NONE;
            quittask_exec();
            bool gone = object_findregistered(CLASS_NOBOX, K("__pattr_marker_tab")) == nullptr;
            atom_setsym(&a, K("quit_H"));
            bool refused = object_attr_setvalueof(p, K("globalpatchername"), 1, &a) != KERNEL_ERR_NONE &&
                           object_attr_setvalueof(p, K("globalpatchername"), 0, nullptr) != KERNEL_ERR_NONE;
            bool kept = object_attr_getsym(p, K("globalpatchername")) == K("quit_G");
            object_free(p); // finds no table to leave
            // _Exit: the child leaves what the parent process made, unreported.
            std::_Exit(named && gone && refused && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowQueries, TextAttributesStoreTheFirstSymbolOrNothing)
{
    for (const char *name : {"tags", "digest", "description"}) {
        t_atom av[2];
        atom_setsym(av, K("first"));
        atom_setsym(av + 1, K("second"));
        // Two symbols are passed to show that the second is ignored rather than refused or joined
        // to the first.
        EXPECT_EQ(object_attr_setvalueof(patcher, K(name), 2, av), KERNEL_ERR_NONE) << name;
        EXPECT_EQ(object_attr_getsym(patcher, K(name)), K("first")) << name;
        EXPECT_EQ(object_attr_setvalueof(patcher, K(name), 0, nullptr), KERNEL_ERR_NONE) << name;
        EXPECT_EQ(object_attr_getsym(patcher, K(name)), K("")) << name << ": emptied without a value";
    }
}

TEST_F(WindowQueries, MixerOwnerIsMadeLaterOnceForTheTopLevelPatcher)
{
    t_object *sub = subIn(newBox(patcher));
    object_method(sub, K("makemixerpatcherowner"));
    // Queued work is run before looking, so an owner made later would be noticed as well.
    sched_dequeue();
    EXPECT_TRUE(g_mixerOwners.empty()) << "no mixer engine: nothing made";

    t_object *engine = newThing();
    K("##mixerengineinstance##")->thing = engine;
    object_method(sub, K("makemixerpatcherowner"));
    EXPECT_TRUE(g_mixerOwners.empty()) << "not at once";
    sched_dequeue();
    ASSERT_EQ(g_mixerOwners.size(), 1u);
    // The request went to the subpatcher, but the owner is made for the patcher at the top.
    EXPECT_EQ(g_mixerOwners[0], std::make_pair(engine, patcher));
    object_method(patcher, K("makemixerpatcherowner"));
    sched_dequeue();
    EXPECT_EQ(g_mixerOwners.size(), 1u) << "the top-level patcher has its owner";

    // Unbinding the engine returns the process to the state without a mixer before the engine is
    // freed.
    K("##mixerengineinstance##")->thing = nullptr;
    t_object *owner = nullptr;
    ASSERT_EQ(object_obex_lookup(patcher, K("##mixerpatcherowner##"), &owner), KERNEL_ERR_NONE);
    // The entry is emptied before the owner is freed, so the patcher does not keep a pointer to a
    // freed object.
    object_obex_storeflags(patcher, K("##mixerpatcherowner##"), nullptr, OBJ_FLAG_REF);
    object_free(owner);
    object_free(engine);
    g_mixerOwners.clear();
}

} // namespace KIV_TEST_UNIT
