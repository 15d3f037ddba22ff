// What a view passes on to its window object, its owner and its patcher,
// and how closing leaves the view, its window and its patcher alive until
// the low-priority queue runs. A stand-in window class logs what reaches it;
// no display is needed.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "tests/support/kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
symbol *K(const char *s) { return gensym(s); }
// Packs an integer into a pointer-sized argument, the form in which object_method carries untyped
// arguments and answers. Going through intptr_t widens the value with its sign, so L(-1) comes
// back from asLong as -1. The pointer is a number in disguise and is not to be followed.
void *L(long v) { return reinterpret_cast<void *>(intptr_t(v)); }
long asLong(void *p) { return long(reinterpret_cast<intptr_t>(p)); }

// One log shared by all the recording classes below, in order of arrival. Tests clear it just
// before the step they examine, because several compare the whole vector and an older entry would
// break the match.
std::vector<std::string> g_log;

// A window object: what it receives is logged; "assoc" and the answers to
// "getsyswind" and "close" are set by the test.
struct Wind {
    // Has to stay the first member: the object system handles a Wind through a t_object pointer to
    // its start.
    t_object ob;
    // Set once in wind_new and left alone after that, so wind_window can still find the view when
    // a test has changed assoc.
    t_object *owner;
    t_object *assoc;
    void *syswind;
    // wind_new sets neither this nor syswind, retained and commandtarget. The tests count on them
    // starting at zero, as the check that retained is 0 shows.
    long closeanswer;
    char rebuildSeen; // the view's rebuild flags while "window" arrived
    char skipSeen;
    t_object *commandtarget;
    long retained;
    long focusonvis;
};

// The most recently made window object. Making a view with an empty window class leaves it
// unchanged, so a test can create a second view and still reach the first one's window here.
Wind *g_wind = nullptr;

// Constructor for every name windClass registers. The symbol s is the name used for creation, so
// looking the class up by s gives a "hostwind" object its own class and not that of "pvtest_wind".
// The first argument must be the view as an object atom; otherwise nothing is created.
void *wind_new(symbol *s, long ac, t_atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_OBJ)
        return nullptr;
    auto *x = static_cast<Wind *>(object_alloc(class_findbyname(CLASS_NOBOX, s)));
    // Both start at the view, which makes it the main view of its own window until a test points
    // assoc elsewhere.
    x->owner = x->assoc = static_cast<t_object *>(atom_getobj(av));
    x->focusonvis = 1;
    g_wind = x;
    g_log.push_back("new");
    return x;
}
void wind_free(Wind *x)
{
    g_log.push_back("free");
    // Freeing an older window must not clear the pointer to a newer one, hence the comparison.
    if (g_wind == x)
        g_wind = nullptr;
}
void *wind_getwind(Wind *x) { return x; }
void *wind_getsyswind(Wind *x) { return x->syswind; }
void wind_vis(Wind *) { g_log.push_back("vis"); }
// The number tells the two ways of hiding apart: the tests expect "invis 1" when the view is
// closing and "invis 0" when it is merely hidden.
void wind_invis(Wind *, void *freeing) { g_log.push_back("invis " + std::to_string(asLong(freeing))); }
void wind_retain(Wind *x) { ++x->retained; }
void wind_moveifoffdisplay(Wind *) { g_log.push_back("moveifoffdisplay"); }
void *wind_topmost(Wind *, t_object *, void *flag)
{
    g_log.push_back("topmost " + std::to_string(asLong(flag)));
    return nullptr;
}
void *wind_fullscreen(Wind *, t_object *, void *flag)
{
    g_log.push_back("fullscreen " + std::to_string(asLong(flag)));
    return nullptr;
}
void *wind_savewindow(Wind *, void *, symbol *s)
{
    g_log.push_back(std::string("savewindow ") + (s ? s->name : "-"));
    return nullptr;
}
// Logs the words on one line, with "#" for anything that is not a symbol. Were the patcher passed
// along as the first argument, the line would read "window # flags nogrow" and the exact
// comparison with "window flags nogrow" would fail.
void wind_window(Wind *x, symbol *, long ac, t_atom *av)
{
    std::string line = "window";
    for (long i = 0; i < ac; ++i)
        line += std::string(" ") + (atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->name : "#");
    g_log.push_back(line);
    // The flags have to be copied during the call, since the test expects windowrebuild to be back
    // at 0 once the message has returned.
    if (t_patcherview *v = kiv::view::asView(x->owner)) {
        x->rebuildSeen = v->windowrebuild;
        x->skipSeen = v->skipactivation;
    }
}
void *wind_focusonvis(Wind *x)
{
    g_log.push_back("focusonvis");
    return L(x->focusonvis);
}
void wind_getdefaultfocuscomponent(Wind *, void *) { g_log.push_back("getdefaultfocuscomponent"); }
void wind_getcomponentpeer(Wind *, void **peer)
{
    g_log.push_back("getcomponentpeer");
    // Writes an explicit null, so the caller reads a definite "no peer" and not whatever its
    // variable held before.
    if (peer)
        *peer = nullptr;
}
void *wind_close(Wind *x)
{
    g_log.push_back("close");
    return L(x->closeanswer);
}

// Registers the recording class under the given name, or returns the one already there. Calling it
// with two names gives two separate classes that share the same handlers and therefore the same
// log and g_wind.
t_class *windClass(const char *name = "pvtest_wind")
{
    static t_class *c = nullptr;
    if (class_findbyname(CLASS_NOBOX, K(name)))
        return class_findbyname(CLASS_NOBOX, K(name));
    c = [name] {
        t_class *k = class_new(name, as_method(wind_new), as_method(wind_free), sizeof(Wind), nullptr,
                               A_GIMME, 0);
        class_addmethod(k, as_method(wind_getwind), "getwind", A_CANT, 0);
        class_addmethod(k, as_method(wind_getsyswind), "getsyswind", A_CANT, 0);
        class_addmethod(k, as_method(wind_vis), "vis", A_CANT, 0);
        class_addmethod(k, as_method(wind_invis), "invis", A_CANT, 0);
        class_addmethod(k, as_method(wind_retain), "retain", A_CANT, 0);
        class_addmethod(k, as_method(wind_moveifoffdisplay), "moveifoffdisplay", A_CANT, 0);
        class_addmethod(k, as_method(wind_topmost), "topmost", A_CANT, 0);
        class_addmethod(k, as_method(wind_fullscreen), "fullscreen", A_CANT, 0);
        class_addmethod(k, as_method(wind_savewindow), "savewindow", A_CANT, 0);
        // The only handler here registered with A_GIMME: it receives its arguments as a counted
        // atom list, which is what object_method_parse builds from text. The A_CANT handlers take
        // raw pointer arguments.
        class_addmethod(k, as_method(wind_window), "window", A_GIMME, 0);
        class_addmethod(k, as_method(wind_close), "close", A_CANT, 0);
        class_addmethod(k, as_method(wind_focusonvis), "focusonvis", A_CANT, 0);
        class_addmethod(k, as_method(wind_getdefaultfocuscomponent), "getdefaultfocuscomponent", A_CANT, 0);
        class_addmethod(k, as_method(wind_getcomponentpeer), "getcomponentpeer", A_CANT, 0);
        // The attribute is bound to the field by its offset, so a test that assigns w->assoc
        // directly changes what a reader of the attribute gets. The same holds for commandtarget,
        // which the tests also read back straight from the struct.
        class_addattr(k, attr_offset_new("assoc", K("object"), 0, nullptr, nullptr, long(offsetof(Wind, assoc))));
        class_addattr(k, attr_offset_new("commandtarget", K("object"), 0, nullptr, nullptr,
                                         long(offsetof(Wind, commandtarget))));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// An owner that saves by itself and names its own extension.
struct Owner {
    t_object ob;
    long rawsaves;
};
// The test passes a flag holding 0, so the 1 checked here can only have been written on the way
// through the view. The answer 7 differs from the -1 of a view without an owner, which shows whose
// answer came back.
void *owner_rawsave(Owner *x, t_atom_long *flag)
{
    ++x->rawsaves;
    EXPECT_TRUE(flag && *flag == 1) << "the view sets the flag before asking";
    return L(7);
}
void *owner_getdefext(Owner *, char *ext)
{
    // Copies five bytes, terminator included, so the caller's buffer must have room for at least
    // that many.
    std::strcpy(ext, ".own");
    return nullptr;
}
void *owner_drawsresizer(Owner *) { return L(1); }

// The function-local static registers the class on the first call and hands back the same pointer
// afterwards. There is no constructor, so tests make an Owner with object_alloc.
t_class *ownerClass()
{
    static t_class *c = [] {
        t_class *k = class_new("pvtest_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0, 0);
        class_addmethod(k, as_method(owner_rawsave), "rawsave", A_CANT, 0);
        class_addmethod(k, as_method(owner_getdefext), "getdefext", A_CANT, 0);
        class_addmethod(k, as_method(owner_drawsresizer), "drawsresizer", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Attached to an object, it notes when the object says it is being freed.
struct Watcher {
    t_object ob;
    // Not owned. It is only compared with the sender of a notification, so it may outlive the
    // object it names.
    t_object *watched;
    bool freed;
};
// Receives notifications from the object it is attached to. "free" sets the flag, and
// "attr_modified" adds the attribute's name to the shared log, so attribute changes can be checked
// in order with the window's messages: a change of visibility appears as "modified visible".
void *watcher_notify(Watcher *x, symbol *, symbol *msg, void *sender, void *data)
{
    // Compared by address first, so a message from any other sender leaves both the flag and the
    // log untouched.
    if (sender != x->watched)
        return nullptr;
    if (msg == gensym("free"))
        x->freed = true;
    // The data argument is the attribute object itself, which is asked for its name; without one
    // there is nothing to log.
    if (msg == gensym("attr_modified") && data)
        g_log.push_back(std::string("modified ") + static_cast<symbol *>(object_method(data, K("getname")))->name);
    return nullptr;
}
t_class *watcherClass()
{
    static t_class *c = [] {
        t_class *k = class_new("pvtest_watcher", nullptr, nullptr, sizeof(Watcher), nullptr, 0, 0);
        class_addmethod(k, as_method(watcher_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Makes a watcher and attaches it to the object. The caller owns the result and frees it, in these
// tests after the watched object, so that the final notifications still have a receiver.
Watcher *watch(t_object *o)
{
    auto *w = static_cast<Watcher *>(object_alloc(watcherClass()));
    w->watched = o;
    w->freed = false;
    object_attach_byptr(w, o);
    return w;
}

// Boxes whose objects log "closebang" and, for the class named "active",
// the "int" that activation sends.
struct Banger {
    t_object ob;
};
void banger_closebang(Banger *) { g_log.push_back("closebang"); }
void banger_int(Banger *, t_atom_long n) { g_log.push_back("active " + std::to_string(n)); }
// Shared by both box classes: s is the class name taken from the box text, and it selects which
// class to allocate.
void *banger_new(symbol *s, long, t_atom *)
{
    return object_alloc(class_findbyname(CLASS_BOX, s));
}
// Checks each name before registering, so running the suite setup again in one process does not
// register a class twice.
void registerBangers()
{
    if (!class_findbyname(CLASS_BOX, K("pvtest_closebang"))) {
        t_class *k = class_new("pvtest_closebang", as_method(banger_new), nullptr, sizeof(Banger), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(banger_closebang), "closebang", A_CANT, 0);
        class_register(CLASS_BOX, k);
    }
    if (!class_findbyname(CLASS_BOX, K("active"))) {
        t_class *k = class_new("active", as_method(banger_new), nullptr, sizeof(Banger), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(banger_int), "int", A_LONG, 0);
        class_register(CLASS_BOX, k);
    }
}

// The text of each box names the class to create, which gives the patcher exactly one object of
// each recording class. One hide can thus be matched to one "closebang", and one change of
// activation to one "active" line.
const char *kBangers = R"({"patcher":{"boxes":[
    {"box":{"kivclass":"newobj","id":"obj-1","text":"pvtest_closebang","patching_rect":[30.0,40.0,60.0,22.0]}},
    {"box":{"kivclass":"newobj","id":"obj-2","text":"active","patching_rect":[30.0,140.0,60.0,22.0]}}]}})";

// With no boxes, the log holds only what the window object and the watchers write.
const char *kEmpty = R"({"patcher":{"boxes":[]}})";

// Sets up the classes once for the suite, then gives every test its own message manager, an empty
// log and its own list of patchers.
class ViewDelegation : public ::testing::Test {
protected:
    // The patcher model comes up first and a failure there ends the setup. The box classes must be
    // registered before a test loads kBangers, whose boxes refer to them by name.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        patcherview_initclass();
        windClass();
        windClass("hostwind"); // the device window class is registered only with a display: a recording class takes its name
        ownerClass();
        registerBangers();
    }
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        g_log.clear();
    }
    // The order matters. Patchers go first, while the message manager still exists; the queue is
    // then drained so that no pending work reaches the next test; JUCE's shutdown objects follow,
    // and the message manager they may depend on goes last.
    void TearDown() override
    {
        patchers.freeAll();
        sched_dequeue();
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
    // Creates a view from two arguments, the patcher and the name of the window class. An empty
    // name gives a view without a window object. The result can be null, so callers check it
    // before use.
    t_object *makeView(t_object *patcher, const char *windowclass)
    {
        t_atom av[2];
        atom_setobj(av, patcher);
        atom_setsym(av + 1, K(windowclass));
        return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, K("patcherview"), 2, av));
    }
    // Reinterprets the object pointer as the view's private record, so tests can read and set
    // fields that have no message.
    t_patcherview *rec(t_object *view) { return reinterpret_cast<t_patcherview *>(view); }
    // Matches a whole line anywhere in the log and says nothing about order or repeats; tests that
    // care about those compare g_log itself.
    bool logged(const std::string &line) { return std::find(g_log.begin(), g_log.end(), line) != g_log.end(); }

    patcherprobe::Patchers patchers;
};

TEST_F(ViewDelegation, WindowMessagesReachTheWindowObject)
{
    t_object *patcher = patchers.load(kEmpty);
    t_object *view = makeView(patcher, "pvtest_wind");
    ASSERT_TRUE(view && g_wind);
    Wind *w = g_wind;
    EXPECT_EQ(rec(view)->windowobject, &w->ob);
    EXPECT_EQ(rec(view)->viewownswindow, 1);
    EXPECT_EQ(w->retained, 0) << "a top-level patcher's window is not retained";
    t_object *stored = nullptr;
    // The window object is expected to carry its patcher under "#P" in its obex.
    object_obex_lookup(w, K("#P"), &stored);
    EXPECT_EQ(stored, patcher);

    t_object *out = nullptr;
    // The answer is given twice, as the return value and through the out pointer, and both are
    // checked.
    EXPECT_EQ(object_method(view, K("getwind"), &out), w);
    EXPECT_EQ(out, &w->ob);
    EXPECT_EQ(object_method(view, K("getsyswind")), nullptr);
    // The handle only has to come back unchanged: once as the answer to "getsyswind", once written
    // through the pointer given to "nativewindow".
    w->syswind = L(0x5150);
    EXPECT_EQ(object_method(view, K("getsyswind")), L(0x5150));
    void *handle = L(1);
    object_method(view, K("nativewindow"), &handle);
    EXPECT_EQ(handle, L(0x5150));

    // The patcher's own messages travel through its first view.
    object_method(patcher, K("topmost"), L(1));
    object_method(patcher, K("fullscreen"), L(0));
    object_method(view, K("moveifoffdisplay"));
    object_method(view, K("savewindow"), nullptr, K("#Q"));
    EXPECT_TRUE(logged("topmost 1"));
    EXPECT_TRUE(logged("fullscreen 0"));
    EXPECT_TRUE(logged("moveifoffdisplay"));
    EXPECT_TRUE(logged("savewindow #Q"));

    t_object *root = nullptr;
    EXPECT_EQ(object_method(view, K("rootpatcherview"), &root), view);
    EXPECT_EQ(root, view);
    // Up to here assoc named the view, so the same answer came by way of the window. Clearing it
    // exercises the fallback.
    w->assoc = nullptr; // a window that names no main view: the view is its own
    EXPECT_EQ(object_method(view, K("rootpatcherview")), view);
    EXPECT_EQ(object_method(view, K("currenttabpatcherview")), view);
    object_free(view);
    EXPECT_TRUE(logged("free")) << "the view frees the window it made";
}

TEST_F(ViewDelegation, AViewWithoutAWindowAnswersForItself)
{
    t_object *patcher = patchers.load(kEmpty);
    t_object *view = makeView(patcher, "");
    ASSERT_NE(view, nullptr);
    t_object *out = nullptr;
    EXPECT_EQ(object_method(view, K("getwind"), &out), view);
    EXPECT_EQ(out, view);
    EXPECT_EQ(object_method(view, K("getsyswind")), nullptr);
    // Starts non-null, so the null found afterwards must have been written by the view.
    void *handle = L(1);
    object_method(view, K("nativewindow"), &handle);
    EXPECT_EQ(handle, nullptr) << "no window object and no peer";
    EXPECT_EQ(object_method(view, K("wclose")), nullptr);
    EXPECT_EQ(object_method(view, K("rootpatcherview")), view);
    object_method(view, K("moveifoffdisplay")); // nothing to reach, nothing happens
    object_method(view, K("kivwindow"));
    object_method(view, K("deactivatedrawerview"));
    object_method(view, K("opendrawerwithpatcherview"), nullptr);
    object_free(view);
}

TEST_F(ViewDelegation, WcloseClosesOnlyFromTheMainView)
{
    t_object *patcher = patchers.load(kEmpty);
    t_object *view = makeView(patcher, "pvtest_wind");
    ASSERT_TRUE(view && g_wind);
    // Nonzero, to tell a forwarded answer from the null that the view gives when it does not ask
    // the window at all.
    g_wind->closeanswer = -1;
    EXPECT_EQ(asLong(object_method(view, K("wclose"))), -1) << "the window's answer comes back";
    EXPECT_TRUE(logged("close"));
    // The "close" from the first call would otherwise still be in the log and defeat the check
    // below that no second one arrives.
    g_log.clear();
    t_object *other = makeView(patcher, "");
    g_wind->assoc = other; // the view shows in another view's window
    EXPECT_EQ(object_method(view, K("wclose")), nullptr);
    EXPECT_FALSE(logged("close"));
    object_free(other);
    object_free(view);
}

// The patcher passes "window" on with itself first; the window object gets
// the words alone. "exec" on a shown view marks the rebuild while the window
// works and restores the flag after; on a hidden view nothing is marked.
TEST_F(ViewDelegation, WindowWordsReachTheWindowAndExecMarksARebuild)
{
    t_object *patcher = patchers.load(kEmpty);
    t_object *view = makeView(patcher, "pvtest_wind");
    ASSERT_TRUE(view && g_wind);
    Wind *w = g_wind;
    // The text is split into two symbols, which the window object receives as two atoms and logs
    // as "window flags nogrow".
    object_method_parse(patcher, K("window"), "flags nogrow", nullptr);
    EXPECT_TRUE(logged("window flags nogrow"));
    object_method_parse(patcher, K("window"), "exec", nullptr);
    EXPECT_TRUE(logged("window exec"));
    EXPECT_EQ(w->rebuildSeen, 0) << "hidden: no rebuild marked";
    EXPECT_EQ(rec(view)->skipactivation, 0);

    // From here on the view counts as shown, the condition under which "exec" marks a rebuild.
    object_method(view, K("vis"));
    object_method_parse(patcher, K("window"), "exec", nullptr);
    EXPECT_EQ(w->rebuildSeen, 1);
    EXPECT_EQ(w->skipSeen, 1);
    EXPECT_EQ(rec(view)->windowrebuild, 0) << "restored after the window's work";
    EXPECT_EQ(rec(view)->skipactivation, 1) << "the next activation change is skipped";
    // Uses up the pending skip: the flag goes from 1 to 0 with this activation, so a later one is
    // handled normally.
    object_method(view, K("activate"), L(-1));
    EXPECT_EQ(rec(view)->skipactivation, 0);
    object_free(view);
}

TEST_F(ViewDelegation, SaveQuestionsAnswerForThePatcherOrTheOwner)
{
    t_object *patcher = patchers.load(kEmpty);
    t_object *view = makeView(patcher, "");
    ASSERT_NE(view, nullptr);

    // An arbitrary value that is neither 0 nor the 1 an owner would see, so any write to it would
    // show.
    t_atom_long flag = 5;
    EXPECT_EQ(asLong(object_method(view, K("rawsave"), &flag)), -1) << "no owner";
    EXPECT_EQ(flag, 5) << "the flag is left alone";

    {
        // Collects the posted messages for the length of this block. Two failing saves are made so
        // that the count of 1 proves the message is not repeated.
        kivtest::PostCapture capture;
        EXPECT_EQ(asLong(object_method(view, K("saveto"), const_cast<char *>("a.kivpat"), L(0), L(0))), -1);
        EXPECT_EQ(asLong(object_method(view, K("saveto"), const_cast<char *>("a.kivpat"), L(0), L(0))), -1);
        auto texts = capture.texts();
        long told = std::count_if(texts.begin(), texts.end(),
                                  [](const std::string &t) { return t.find("cannot be saved") != std::string::npos; });
        EXPECT_EQ(told, 1) << "saving fails and says so once";
    }

    t_fourcc type = 0;
    object_method(view, K("getdeftype"), &type);
    EXPECT_EQ(type, jpatcher_filetype(patcher));
    // The view allocates the list and the caller takes it over, releasing it with sysmem_freeptr.
    // Here it holds one entry, equal to the answer of "getdeftype".
    long count = 0;
    t_fourcc *list = nullptr;
    EXPECT_EQ(asLong(object_method(view, K("gettypelist"), &count, &list)), 0);
    ASSERT_EQ(count, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], type);
    sysmem_freeptr(list);
    EXPECT_EQ(asLong(object_method(view, K("gettypelist"), nullptr, nullptr)), -1);

    char ext[kiv::view::kDefExtCapacity] = "x";
    object_method(view, K("getdefext"), ext);
    EXPECT_STREQ(ext, ".kivpat");
    // A patcher converted from a help file is saved as a help patcher.
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    // The file name is changed directly in the patcher's record and put back afterwards, so the
    // checks that follow see the patcher as it was loaded.
    symbol *was = p->originalfilename;
    p->originalfilename = K("old.help");
    object_method(view, K("getdefext"), ext);
    EXPECT_STREQ(ext, ".kivhelp");
    p->originalfilename = was;

    // With an owner set, the same questions that the view answered for the patcher above now go to
    // the owner: -1 becomes 7 and ".kivpat" becomes ".own".
    auto *owner = static_cast<Owner *>(object_alloc(ownerClass()));
    object_attr_setobj(view, K("owner"), owner);
    flag = 0;
    EXPECT_EQ(asLong(object_method(view, K("rawsave"), &flag)), 7);
    EXPECT_EQ(owner->rawsaves, 1);
    object_method(view, K("getdefext"), ext);
    EXPECT_STREQ(ext, ".own");
    EXPECT_EQ(asLong(object_method(view, K("ownerdrawsresizer"))), 1);
    // The view refers to the owner through its attribute, so it is freed first and the owner only
    // after it.
    object_free(view);
    object_free(owner);
}

// Closing hides at once and frees on the low-priority queue, so the
// window's or box's handler that asked returns into live objects.
TEST_F(ViewDelegation, ClosingHidesNowAndFreesOnTheQueue)
{
    t_object *patcher = patchers.load(kEmpty);
    t_object *view = makeView(patcher, "pvtest_wind");
    ASSERT_TRUE(view && g_wind);
    object_method(view, K("vis"));
    g_log.clear();
    object_method(view, K("close"));
    EXPECT_EQ(g_log, std::vector<std::string>{"invis 1"}) << "hidden, nothing freed yet";
    EXPECT_EQ(patcherview_isvisible(view), 0);
    // Still 1 although the view is hidden: the count drops only when the queue runs and the view
    // is really freed.
    EXPECT_EQ(jpatcher_getnumviews(patcher), 1);
    object_method(view, K("close")); // a second close meanwhile does nothing more
    EXPECT_EQ(g_log.size(), 1u);
    // Attached after the close but before the queue runs, in time to hear the patcher being freed.
    auto *watcher = static_cast<Watcher *>(object_alloc(watcherClass()));
    watcher->watched = patcher;
    object_attach_byptr(watcher, patcher);
    // Runs the low-priority queue here and now, so the deferred free happens at a known point in
    // the test.
    sched_dequeue();
    EXPECT_TRUE(logged("free")) << "the window went with the view";
    EXPECT_TRUE(watcher->freed) << "the patcher went with its last view";
    // The patcher is already gone, freed with its view, so the list must forget it before TearDown
    // calls freeAll.
    patchers.clear();
    object_free(watcher);
}

TEST_F(ViewDelegation, APatcherFreedWhileACloseWaitsTakesTheCloseAlong)
{
    t_object *patcher = patchers.load(kEmpty);
    t_object *view = makeView(patcher, "pvtest_wind");
    ASSERT_TRUE(view && g_wind);
    object_method(view, K("vis"));
    object_method(view, K("close"));
    patchers.freeAll(); // frees the view and its window now
    EXPECT_TRUE(logged("free"));
    g_log.clear();
    // An entry left in the queue would act on a view that no longer exists. The log was cleared
    // after the free, so it must stay empty.
    sched_dequeue(); // the waiting close went with the view
    EXPECT_TRUE(g_log.empty());
}

TEST_F(ViewDelegation, HidewindowFreesOneOfTwoViewsOnTheQueueAndHidesTheOnlyOne)
{
    t_object *patcher = patchers.load(kEmpty);
    t_object *first = makeView(patcher, "");
    t_object *second = makeView(patcher, "");
    ASSERT_TRUE(first && second);
    object_method(second, K("hidewindow")); // hidden already: nothing
    EXPECT_EQ(jpatcher_getnumviews(patcher), 2);
    object_method(second, K("vis"));
    // Two views exist, so this one is to be freed. The count goes 2, still 2 after the call, then
    // 1 once the queue has run.
    object_method(second, K("hidewindow"));
    EXPECT_EQ(patcherview_isvisible(second), 0);
    EXPECT_EQ(jpatcher_getnumviews(patcher), 2) << "freed later, not under the caller";
    sched_dequeue();
    EXPECT_EQ(jpatcher_getnumviews(patcher), 1);
    object_method(first, K("vis"));
    object_method(first, K("hidewindow"));
    // Run even though nothing should be waiting: a free queued by mistake would happen here and
    // bring the count from 1 to 0.
    sched_dequeue();
    EXPECT_EQ(jpatcher_getnumviews(patcher), 1) << "the only view is kept, hidden";
    EXPECT_EQ(patcherview_isvisible(first), 0);
    object_free(first);
}

// Showing asks the window for a focus component and whether to focus; a
// window that says no gets no focus and the observers hear nothing.
TEST_F(ViewDelegation, ShowingAsksTheWindowAboutFocus)
{
    t_object *patcher = patchers.load(kEmpty);
    t_object *view = makeView(patcher, "pvtest_wind");
    ASSERT_TRUE(view && g_wind);
    Watcher *watcher = watch(view);
    // Drops what the creation of the view and its window logged, leaving only the effects of
    // showing.
    g_log.clear();
    object_method(view, K("vis"));
    EXPECT_EQ(g_log, (std::vector<std::string>{"vis", "getdefaultfocuscomponent", "focusonvis", "modified visible"}));
    object_method(view, K("invis"));
    // Set while the view is hidden, so the next "vis" is the first to get the refusal. The log
    // then lacks only its last entry, "modified visible", while the view itself still counts as
    // visible.
    g_wind->focusonvis = 0;
    g_log.clear();
    object_method(view, K("vis"));
    EXPECT_EQ(g_log, (std::vector<std::string>{"vis", "getdefaultfocuscomponent", "focusonvis"}));
    EXPECT_EQ(patcherview_isvisible(view), 1);
    g_log.clear();
    object_method(view, K("invis"));
    object_method(view, K("makevisible")); // not to front: no focus questions
    EXPECT_EQ(g_log, (std::vector<std::string>{"invis 0", "modified visible", "vis", "modified visible"}));
    object_free(view);
    object_free(watcher);
}

// Hiding sends the patcher "closebang", except for a device window and
// while the window object rebuilds its desktop window.
TEST_F(ViewDelegation, HidingClosebangsUnlessADeviceWindowOrARebuild)
{
    t_object *patcher = patchers.load(kBangers);
    // One row per reason: no window object, an ordinary window, the device window class, and an
    // ordinary window in the middle of a rebuild. The second and fourth rows differ only in the
    // rebuild flag.
    struct Case {
        const char *windowclass;
        bool rebuilding;
        bool closebang;
    } cases[] = {{"", false, true}, {"pvtest_wind", false, true}, {"hostwind", false, false}, {"pvtest_wind", true, false}};
    for (const Case &c : cases) {
        t_object *view = makeView(patcher, c.windowclass);
        ASSERT_NE(view, nullptr);
        object_method(view, K("vis"));
        g_log.clear();
        // Set directly in the record, which puts the view in the state it has during a rebuild
        // without going through a "window exec" message.
        rec(view)->windowrebuild = c.rebuilding;
        object_method(view, K("invis"));
        EXPECT_EQ(logged("closebang"), c.closebang) << c.windowclass << " rebuilding " << c.rebuilding;
        object_free(view);
    }
}

// Activation makes the view its window's command target (the previous one
// is told it is inactive) and tells the patcher's "active" objects; the same
// state again changes nothing.
TEST_F(ViewDelegation, ActivationMovesTheCommandTargetAndTellsActiveObjects)
{
    t_object *patcher = patchers.load(kBangers);
    t_object *view = makeView(patcher, "pvtest_wind");
    ASSERT_TRUE(view && g_wind);
    Wind *w = g_wind;
    t_object *other = makeView(patcher, "");
    // The other view must be active beforehand, or being told it is inactive would change nothing
    // and log nothing.
    object_method(other, K("activate"), L(-1));
    w->commandtarget = other;
    g_log.clear();
    object_method(view, K("activate"), L(-1));
    EXPECT_EQ(w->commandtarget, view);
    EXPECT_EQ(object_attr_getchar(other, K("active")), 0) << "the previous target was told";
    // Both views show the same patcher, so its single "active" object hears both changes: 0 when
    // the previous target is deactivated, then -1 when the new one takes over.
    EXPECT_EQ(g_log, (std::vector<std::string>{"active 0", "active -1"}));
    // Put back on purpose: if repeating the same state set the target again, it would show here as
    // a change from other to view.
    w->commandtarget = other;
    g_log.clear();
    object_method(view, K("activate"), L(-1));
    EXPECT_EQ(w->commandtarget, other) << "the same state: nothing";
    EXPECT_TRUE(g_log.empty());
    object_method(view, K("activate"), L(0));
    EXPECT_EQ(g_log, std::vector<std::string>{"active 0"});
    object_free(other);
    object_free(view);
}

// The window's peer learns its window object when the view makes the
// window, after full screen and after a rebuild.
TEST_F(ViewDelegation, TheEventContextFollowsTheWindowsPeer)
{
    t_object *patcher = patchers.load(kEmpty);
    // Cleared before the view is made, because the first "getcomponentpeer" is expected during its
    // creation.
    g_log.clear();
    t_object *view = makeView(patcher, "pvtest_wind");
    ASSERT_TRUE(view && g_wind);
    // Skipping leaves the test before its object_free; the view then goes with its patcher when
    // TearDown frees the patchers.
    if (!zgetfn(view, K("seteventcontextparam")))
        GTEST_SKIP() << "no event-context parameter in this build";
    EXPECT_TRUE(logged("getcomponentpeer"));
    g_log.clear();
    object_method(view, K("fullscreen"), patcher, L(1));
    EXPECT_TRUE(logged("getcomponentpeer"));
    // The rebuild is only marked on a shown view, so it has to be visible before "exec". The log
    // is cleared after this, so the peer request found below comes from the rebuild.
    object_method(view, K("vis"));
    g_log.clear();
    object_method_parse(patcher, K("window"), "exec", nullptr);
    EXPECT_TRUE(logged("getcomponentpeer"));
    object_free(view);
}

} // namespace

} // namespace KIV_TEST_UNIT
