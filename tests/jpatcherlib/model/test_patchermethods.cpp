// The patcher class's message table: registration and marks, and the
// messages built beside it (views, colours, errors, scaling, the signal
// chain, disposal and the holding box).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchermethods.h"
#include "kiv/jpatchersyms.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "tests/jpatcherlib/model/jbox_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// gensym gives one pointer for one text, so the tests can compare symbols with EXPECT_EQ on the
// pointers alone.
symbol *K(const char *s) { return gensym(s); }
using kiv::objsys::as_method;

// ---- a box class with "border" and "offset" ----

struct UiBox {
    // Has to stay the first member: box pointers are cast between UiBox and t_object in the tests,
    // and that works only while both start at the same address.
    t_jbox b;
    t_atom_long border;
    // Filled through the two-element "offset" attribute, which is bound to this place with
    // offsetof.
    t_atom_long offset[2];
    // Counts the calls of uibox_editobject, so a test can tell that the message got to the box
    // itself.
    long edited;
};
// Releases the embedded t_jbox and nothing more, since the fields added here hold plain numbers.
void uibox_free(UiBox *x) { jbox_free(&x->b); }
void uibox_editobject(UiBox *x) { x->edited++; }

// ---- a view that records what it is told ----

struct View {
    // The object header comes first because object_alloc's result is cast straight to View.
    t_object ob;
    // Borrowed from the fixture. It is a pointer and not a vector because object_alloc hands out
    // raw object memory and runs no C++ constructor.
    std::vector<std::string> *log;
    // Nonzero makes the view answer "getframecomponent", which is how a test gives a patcher a
    // window without opening one.
    long frame;
    // The patcher whose viewlist holds this view. TearDown needs it to take the view off that list
    // before freeing it.
    t_object *patcher;
};
// A view whose log is null drops the text instead of failing.
void view_record(View *x, const std::string &s)
{
    if (x->log)
        x->log->push_back(s);
}
// Logs the first atom, the name of what changed, and ignores the rest. With no atoms nothing is
// logged and atom_getsym is not reached.
void view_patchernotify(View *x, symbol *, long argc, t_atom *argv)
{
    if (argc > 0)
        view_record(x, std::string("patchernotify ") + atom_getsym(argv)->name);
}
void view_boxnotify(View *x, symbol *, long argc, t_atom *argv)
{
    if (argc > 0)
        view_record(x, std::string("boxnotify ") + atom_getsym(argv)->name);
}
void view_wclose(View *x) { view_record(x, "wclose"); }
// The flag travels in a pointer-sized argument and is turned back into a number, so an incoming 1
// is logged as "fullscreen 1".
void *view_fullscreen(View *x, t_object *, void *flag)
{
    view_record(x, "fullscreen " + std::to_string(reinterpret_cast<long>(flag)));
    return nullptr;
}
void *view_topmost(View *x, t_object *, void *flag)
{
    view_record(x, "topmost " + std::to_string(reinterpret_cast<long>(flag)));
    return nullptr;
}
// The view offers itself as its own frame component. Callers here need just a non-null answer, as
// there is no real window.
void *view_frame(View *x) { return x->frame ? x : nullptr; }
void view_vis(View *x, symbol *, long, t_atom *) { view_record(x, "vis"); }

// Builds the class on the first call and keeps it in a static, so the lambda registers the name
// once per process however many views are made.
t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("pmtest_view", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        class_addmethod(k, as_method(view_patchernotify), "patchernotify", A_GIMME, 0);
        class_addmethod(k, as_method(view_boxnotify), "boxnotify", A_GIMME, 0);
        class_addmethod(k, as_method(view_wclose), "wclose", A_CANT, 0);
        class_addmethod(k, as_method(view_fullscreen), "fullscreen", A_CANT, 0);
        class_addmethod(k, as_method(view_topmost), "topmost", A_CANT, 0);
        class_addmethod(k, as_method(view_frame), "getframecomponent", A_CANT, 0);
        class_addmethod(k, as_method(view_vis), "vis", A_GIMME, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// ---- a signal chain that records references ----

struct Chain {
    t_object ob;
    std::vector<std::string> *log;
};
// Writes through log without a null check, so a chain needs its log set before it is given to a
// patcher. The object itself is not written down, just the order of references.
void chain_ref(Chain *x, t_object *) { x->log->push_back("ref"); }
void chain_deref(Chain *x, t_object *) { x->log->push_back("deref"); }
t_class *chainClass()
{
    static t_class *c = [] {
        t_class *k = class_new("pmtest_chain", nullptr, nullptr, sizeof(Chain), nullptr, 0, 0);
        class_addmethod(k, as_method(chain_ref), "refpatcher", A_CANT, 0);
        class_addmethod(k, as_method(chain_deref), "derefpatcher", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// A plain cast with no check of the class. The argument has to be a patcher, or null, which stays
// null.
t_jpatcher *P(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }

// Gives each test a fresh patcher and an empty log. Boxes come from newBox with the patcher as
// their argument, views from addView, which hangs them straight on the viewlist. What the patcher
// sends to its views ends up in log in the order it was sent, so the tests compare whole
// sequences. The views belong to the fixture, while a box or extra patcher made in a test is dealt
// with by that test.
class PatcherMethods : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        attr_init();
        jpatcher_syms_init();
        // Takes A_GIMME because newBox passes the patcher as an atom. The size is that of UiBox,
        // not t_jbox, so that the added fields have room behind the box.
        t_class *c = class_new("pmtest_ui", as_method(jboxprobe::readyBox), as_method(uibox_free), sizeof(UiBox), nullptr, A_GIMME, 0);
        jbox_initclass(c, JBOX_COLOR | JBOX_FONTATTR);
        class_addattr(c, attr_offset_new("border", K("long"), 0, nullptr, nullptr, offsetof(UiBox, border)));
        class_addattr(c, attr_offset_array_new("offset", K("long"), 2, 0, nullptr, nullptr, 0,
                                               offsetof(UiBox, offset)));
        class_addmethod(c, as_method(uibox_editobject), "editobject", A_CANT, 0);
        class_register(CLASS_BOX, c);
    }
    void SetUp() override
    {
        sched_dequeue(); // leftovers of earlier tests
        patcher = newPatcher();
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // The views come off the viewlists before the patcher is freed, so it is not left with
        // pointers to freed views. linklist_chuckobject unlinks without freeing, which leaves the
        // one object_free to this loop.
        for (View *v : views) {
            if (t_jpatcher *p = P(v->patcher))
                linklist_chuckobject(p->viewlist, v);
            object_free(v);
        }
        views.clear();
        // Null when SetUp stopped at its assertion, since TearDown runs even then.
        if (patcher)
            object_free(patcher);
    }
    // Makes a patcher and finishes it with jpatcher_pop. A failed jpatcher_new is returned as
    // null, without the pop, for the caller to check.
    static t_object *newPatcher()
    {
        t_object *p = jpatcher_new(K("jpatcher"), 0, nullptr);
        if (p)
            jpatcher_pop(p, 0);
        return p;
    }
    // Makes a box through the registered class, with the owning patcher as its single argument.
    // The box then shows up in that patcher's boxlist, which several tests count.
    UiBox *newBox(t_object *p)
    {
        t_atom av[1];
        atom_setobj(av, p);
        return static_cast<UiBox *>(object_new_typed(CLASS_BOX, K("pmtest_ui"), 1, av));
    }
    // Appends the view to the list directly, so no message of the patcher is involved and the log
    // stays as it was.
    View *addView(t_object *p, long frame = 0)
    {
        auto *v = static_cast<View *>(object_alloc(viewClass()));
        // All views of a test share this one log, so a message sent to two views leaves two
        // entries.
        v->log = &log;
        v->frame = frame;
        linklist_append(P(p)->viewlist, v);
        views.push_back(v);
        // Without this TearDown would free the view while it is still linked in the patcher's
        // viewlist.
        v->patcher = p;
        return v;
    }
    t_object *patcher = nullptr;
    std::vector<std::string> log;
    std::vector<View *> views;
};

} // namespace

TEST_F(PatcherMethods, TableIsRegisteredWithKindsAndMarks)
{
    t_class *c = object_class(patcher);
    struct Case {
        const char *name;
        // 0 stands for a message registered without arguments, as for "write".
        char type0; // first argument type as registered
        long undocumented;
    } cases[] = {
        {"noedit", A_CANT, 0},       {"allowedit", A_CANT, 0},     {"assist", A_CANT, 1},
        {"write", 0, 1},             {"writeas", 0, 1},            {"wclose", 0, 1},
        {"brgb", A_GIMME, 1},        {"scalefonts", A_FLOAT, 1},   {"offset", A_LONG, 1},
        {"border", A_LONG, 1},    {"getboxnames", A_CANT, 1},    {"releaseresources", A_CANT, 1},
        {"loadbang", 0, 1},          {"getname", A_CANT, 1},       {"connect", A_GIMME, 1},
    };
    // Looks up each message twice: as a function in the class, and as a method object, which
    // carries the argument types and the "undocumented" mark.
    for (const Case &k : cases) {
        method m = class_method(c, K(k.name));
        ASSERT_NE(m, nullptr) << k.name;
        auto *mo = static_cast<t_method_object *>(class_getmethod_object(c, K(k.name)));
        ASSERT_NE(mo, nullptr) << k.name;
        EXPECT_EQ(method_object_getmesslist(mo)->m_type[0], k.type0) << k.name;
        EXPECT_EQ(object_attr_getlong(mo, K("undocumented")), k.undocumented) << k.name;
    }
    // "editobject" is checked on its own because it also carries a label attribute.
    auto *edit = class_getmethod_object(c, K("editobject"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(object_attr_getsym(edit, K("label")), K("Open"));
}

TEST_F(PatcherMethods, TypedWriteAndWriteasDoNothingAndPostNothing)
{
    // Collects what is posted from here on, so all three messages below are covered.
    kivtest::PostCapture cap;
    typedmess(patcher, K("write"), 0, nullptr);
    typedmess(patcher, K("writeas"), 0, nullptr);
    typedmess(patcher, K("assist"), 0, nullptr); // internal: refused without harm
    // Posting nothing and posting one refusal are both accepted. The loop after it makes sure that
    // such a text is not about "write" or "writeas".
    EXPECT_TRUE(cap.texts().empty() || cap.texts().size() == 1) << "at most the refusal of the internal message";
    for (const std::string &t : cap.texts())
        EXPECT_EQ(t.find("write"), std::string::npos) << t;
}

TEST_F(PatcherMethods, ScalingClampsTheFactorAndIsRelativeToTheLastOne)
{
    UiBox *b = newBox(patcher);
    ASSERT_NE(b, nullptr);
    // Starting values that are easy to follow: x 10 and width 30 scale to 20 and 60 at factor 2.
    const t_rect r0{10, 20, 30, 40};
    jbox_set_patching_rect(&b->b.b_ob, &r0);
    jbox_set_fontsize(&b->b.b_ob, 10);

    // The rows build on one another. 0.5 is raised to 1 and leaves 10; 20 is cut to 10 and gives
    // 100. The next 2 is measured against that 10, so 100 * 2 / 10 = 20. A second 2 changes
    // nothing, and 1 returns to 10. Changing the order of the rows would change the meaning of the
    // expected sizes.
    struct FontCase {
        double factor;
        double size;
    } fonts[] = {{0.5, 10}, {20, 100}, {2, 20}, {2, 20}, {1, 10}};
    for (const FontCase &k : fonts) {
        t_atom a;
        atom_setfloat(&a, k.factor);
        typedmess(patcher, K("scalefonts"), 1, &a);
        EXPECT_DOUBLE_EQ(jbox_get_fontsize(&b->b.b_ob), k.size) << k.factor;
    }

    // "scale" is called through a typed function pointer, so that the factor is passed as a real
    // double in the place where the method expects it.
    auto scale = reinterpret_cast<void (*)(t_object *, double)>(object_getmethod(patcher, K("scale")));
    ASSERT_NE(scale, nullptr);
    // Same clamping and same relative rule for the rectangle: factor 20 acts as 10, so x goes to
    // 100 and width to 300, and the final 1 brings back 10 and 30.
    struct RectCase {
        double factor;
        double x, w;
    } rects[] = {{0.5, 10, 30}, {2, 20, 60}, {2, 20, 60}, {20, 100, 300}, {1, 10, 30}};
    for (const RectCase &k : rects) {
        scale(patcher, k.factor);
        t_rect r;
        ASSERT_EQ(jbox_get_patching_rect(&b->b.b_ob, &r), KERNEL_ERR_NONE);
        EXPECT_DOUBLE_EQ(r.x, k.x) << k.factor;
        EXPECT_DOUBLE_EQ(r.width, k.w) << k.factor;
    }
    EXPECT_EQ(jpatcher_scale(nullptr, 2), -1);
    object_free(b);
}

TEST_F(PatcherMethods, BackgroundColourMessagesStoreAndNotify)
{
    addView(patcher);
    // "brgb" takes whole numbers from 0 to 255 and divides them: 51 / 255 = 0.2. "brgba" takes the
    // fractions as they are. Missing components become 0, but a missing alpha becomes 1, so {255,
    // 0} is opaque red and {0.5} is an opaque dark red.
    struct Case {
        const char *msg;
        std::vector<double> in;
        t_jrgba out;
    } cases[] = {
        {"brgb", {255, 0}, {1, 0, 0, 1}},
        {"brgb", {0, 51, 255}, {0, 0.2, 1, 1}},
        {"brgba", {0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}},
        {"brgba", {0.5}, {0.5, 0, 0, 1}},
    };
    for (const Case &k : cases) {
        // Emptied for each row, since the check at the end compares the whole log.
        log.clear();
        std::vector<t_atom> av(k.in.size());
        // The atom type follows the message: longs for "brgb", floats for "brgba".
        for (size_t i = 0; i < k.in.size(); ++i)
            if (!std::strcmp(k.msg, "brgb"))
                atom_setlong(&av[i], long(k.in[i]));
            else
                atom_setfloat(&av[i], k.in[i]);
        typedmess(patcher, K(k.msg), long(av.size()), av.data());
        const t_jrgba &c = P(patcher)->bgcolor;
        EXPECT_NEAR(c.red, k.out.red, 1e-9) << k.msg;
        EXPECT_NEAR(c.green, k.out.green, 1e-9) << k.msg;
        EXPECT_NEAR(c.blue, k.out.blue, 1e-9) << k.msg;
        EXPECT_NEAR(c.alpha, k.out.alpha, 1e-9) << k.msg;
        // With one view there is exactly one entry per message: a colour is announced as a whole,
        // not component by component.
        EXPECT_EQ(log, std::vector<std::string>{"patchernotify bgcolor"}) << k.msg;
    }
}

TEST_F(PatcherMethods, ViewMessagesReachTheRightViews)
{
    // Two views are needed to tell messages that go to all views from those that go to a single
    // one.
    View *first = addView(patcher);
    View *second = addView(patcher);
    (void)first;
    (void)second;
    typedmess(patcher, K("wclose"), 0, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"wclose", "wclose"})) << "every view";
    log.clear();
    t_atom one;
    atom_setlong(&one, 1);
    typedmess(patcher, K("fullscreen"), 1, &one);
    typedmess(patcher, K("topmost"), 1, &one);
    // One entry per message although two views are listed. The 1 shows that the argument was
    // passed on.
    EXPECT_EQ(log, (std::vector<std::string>{"fullscreen 1", "topmost 1"})) << "the first view only";
    log.clear();

    typedmess(patcher, K("setbglock"), 1, &one);
    EXPECT_EQ(P(patcher)->bglocked, 1);
    object_method(patcher, K("setname"), K("main"));
    EXPECT_EQ(P(patcher)->name, K("main"));
    object_method(patcher, K("settitle"), K("Main window"));
    EXPECT_EQ(P(patcher)->title, K("Main window"));
    object_method(patcher, K("snaptogrid_notify"));
    // Each notification appears twice, once per view. The four "title" entries come from "setname"
    // and "settitle" together: a new name is announced as a title change too.
    EXPECT_EQ(log, (std::vector<std::string>{"patchernotify bglocked", "patchernotify bglocked",
                                             "patchernotify title", "patchernotify title",
                                             "patchernotify title", "patchernotify title",
                                             "patchernotify snaptogrid", "patchernotify snaptogrid"}));
    // The index counts from 0 and is passed as a pointer-sized value. 1 is the second view; 2 is
    // past the end and -1 before the start, and both give null.
    EXPECT_EQ(object_method(patcher, K("getnthview"), reinterpret_cast<void *>(1)), second);
    EXPECT_EQ(object_method(patcher, K("getnthview"), reinterpret_cast<void *>(2)), nullptr);
    EXPECT_EQ(object_method(patcher, K("getnthview"), reinterpret_cast<void *>(-1)), nullptr);
    // Built from the name "main", not from the title "Main window" that was set after it.
    EXPECT_EQ(object_method(patcher, K("inspector_title")), K("main inspector"));

    log.clear();
    UiBox *b = newBox(patcher);
    // Without a box argument the message answers -1.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(typedmess(patcher, K("grabfocus"), 0, nullptr)), -1);
    t_atom a;
    atom_setobj(&a, b);
    typedmess(patcher, K("grabfocus"), 1, &a);
    // Counts this one notification instead of comparing the whole log, because making the box may
    // have told the views other things.
    EXPECT_EQ(std::count(log.begin(), log.end(), "boxnotify grabfocus"), 2);
    object_free(b);
}

TEST_F(PatcherMethods, ErrorsGoToTheConsoleWithoutAWindowAndOnceIntoOne)
{
    t_atom av[3];
    atom_setsym(av, K("no"));
    atom_setsym(av + 1, K("route"));
    atom_setlong(av + 2, 3);
    {
        // Lives in its own block so that it ends before the second capture below starts.
        kivtest::PostCapture cap;
        typedmess(patcher, K("error"), 3, av);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].kind, 1);
        // The atoms are joined with spaces, and the number is written out as text.
        EXPECT_EQ(cap.lines()[0].text, "no route 3");
        cap.clear();
        // With no atoms there is no text, and neither message posts an empty line.
        typedmess(patcher, K("errorwithlink"), 0, nullptr);
        typedmess(patcher, K("error"), 0, nullptr);
        EXPECT_TRUE(cap.lines().empty());
    }
    // A subpatcher without a window shows it in the enclosing patcher's.
    addView(patcher, 1);
    UiBox *holder = newBox(patcher);
    t_object *sub = newPatcher();
    // The link is set by hand. It is what leads from the subpatcher to the patcher around it, and
    // so to the view with a frame.
    P(sub)->box = &holder->b.b_ob;
    kivtest::PostCapture cap;
    typedmess(sub, K("error"), 3, av);
    typedmess(sub, K("error"), 3, av);
    // For "errorwithlink" the last atom is the link and the ones before it the text. So av now
    // yields the text "no route" with a separate link.
    atom_setsym(av + 2, K("https://example.invalid/help"));
    typedmess(sub, K("errorwithlink"), 3, av);
    EXPECT_TRUE(cap.lines().empty()) << "shown in the window, not posted";
    EXPECT_EQ(P(sub)->obtrusiveerrors, nullptr);
    ASSERT_NE(P(patcher)->obtrusiveerrors, nullptr);
    // Three messages were sent but two entries remain: "no route 3", sent twice, and "no route"
    // with its link.
    ASSERT_EQ(linklist_getsize(P(patcher)->obtrusiveerrors), 2) << "the same text is kept once";
    // New entries go to the end, so index 1 is the one with the link.
    auto *d = static_cast<t_dictionary *>(linklist_getindex(P(patcher)->obtrusiveerrors, 1));
    const char *text = nullptr;
    symbol *link = nullptr;
    ASSERT_EQ(dictionary_getstring(d, K("message"), &text), KERNEL_ERR_NONE);
    EXPECT_STREQ(text, "no route");
    ASSERT_EQ(dictionary_getsym(d, K("hyperlink"), &link), KERNEL_ERR_NONE);
    EXPECT_EQ(link, K("https://example.invalid/help"));
    // Two and not three: the repeated text neither adds an entry nor tells the view again.
    EXPECT_EQ(std::count(log.begin(), log.end(), "patchernotify obtrusiveerror"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "vis"), 2);
    // Undone by hand, as it was made by hand, before the subpatcher and then the box are freed.
    P(sub)->box = nullptr;
    object_free(sub);
    object_free(holder);
}

TEST_F(PatcherMethods, DisposeFreesLaterAndOnlyOnce)
{
    // Other patchers may be alive, the fixture's among them, so the test compares with this count
    // and not with fixed numbers.
    t_atom_long before = jpatcher_instancecount();
    t_object *p = newPatcher();
    ASSERT_EQ(jpatcher_instancecount(), before + 1);
    typedmess(p, K("dispose"), 0, nullptr);
    typedmess(p, K("dispose"), 0, nullptr);
    EXPECT_EQ(jpatcher_instancecount(), before + 1) << "queued, not at once";
    // Runs the queued work. Until then p is still a valid object, which is why the second
    // "dispose" above may be sent at all.
    sched_dequeue();
    EXPECT_EQ(jpatcher_instancecount(), before) << "freed once; the second call went with it";

    // In a box: the box goes (its patcher is unlinked from the box first).
    UiBox *holder = newBox(patcher);
    t_object *sub = newPatcher();
    P(sub)->box = &holder->b.b_ob;
    ASSERT_EQ(linklist_getsize(P(patcher)->boxlist), 1);
    typedmess(sub, K("dispose"), 0, nullptr);
    sched_dequeue();
    // Disposing of a patcher in a box removes the box from the patcher around it, so holder is
    // gone here and must not be freed again.
    EXPECT_EQ(linklist_getsize(P(patcher)->boxlist), 0);
    // The box pointer was set by hand and now refers to a freed box, so it is cleared before sub
    // is freed.
    P(sub)->box = nullptr;
    object_free(sub);
}

TEST_F(PatcherMethods, DeleteobjFreesOnlyItsOwnBoxes)
{
    t_object *other = newPatcher();
    UiBox *mine = newBox(patcher);
    UiBox *theirs = newBox(other);
    addView(patcher);
    // The box belongs to the other patcher, so the message leaves it where it is. Both patchers
    // are needed to show that the list is checked.
    object_method(patcher, K("deleteobj"), theirs);
    EXPECT_EQ(linklist_getsize(P(other)->boxlist), 1);
    object_method(patcher, K("deleteobj"), mine);
    EXPECT_EQ(linklist_getsize(P(patcher)->boxlist), 0);
    // Searches for the entry instead of comparing the whole log, so other notifications around the
    // removal do not matter.
    EXPECT_NE(std::find(log.begin(), log.end(), "boxnotify free"), log.end()) << "the views hear of it";
    object_free(other);
}

TEST_F(PatcherMethods, SignalChainIsInheritedAndReferenced)
{
    std::vector<std::string> chainlog;
    auto *a = static_cast<Chain *>(object_alloc(chainClass()));
    auto *b = static_cast<Chain *>(object_alloc(chainClass()));
    a->log = b->log = &chainlog;
    UiBox *holder = newBox(patcher);
    t_object *sub = newPatcher();
    P(sub)->box = &holder->b.b_ob;

    // Neither the subpatcher nor the one around it has a chain yet, so the search ends with null.
    EXPECT_EQ(object_method(sub, K("getdspchain")), nullptr);
    object_method(patcher, K("setdspchain"), a);
    // Setting the same chain again takes no second reference, which would show up as an extra
    // "ref" in the log.
    object_method(patcher, K("setdspchain"), a);
    EXPECT_EQ(object_method(sub, K("getdspchain")), a) << "from the enclosing patcher";
    object_method(patcher, K("setdspchain"), b);
    object_method(patcher, K("setdspchain"), nullptr);
    // Read in order: a is referenced once, a is released before b is referenced, and null releases
    // b. References and releases balance, so the chains can be freed at the end.
    EXPECT_EQ(chainlog, (std::vector<std::string>{"ref", "deref", "ref", "deref"}));
    // A pointer that is not null to begin with. That shows the call writes null into it and does
    // not just leave it alone.
    t_object *none = reinterpret_cast<t_object *>(1);
    // Finding no chain still counts as success and gives 0; -1 is for a missing place to put the
    // result.
    EXPECT_EQ(jpatcher_getdspchain(sub, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(jpatcher_getdspchain(sub, nullptr), -1);

    P(sub)->box = nullptr;
    object_free(sub);
    object_free(holder);
    object_free(a);
    object_free(b);
}

TEST_F(PatcherMethods, HoldingBoxAttributesAndEditobject)
{
    UiBox *holder = newBox(patcher);
    t_object *sub = newPatcher();
    t_atom av[2];
    atom_setlong(av, 7);
    atom_setlong(av + 1, -3);
    typedmess(sub, K("border"), 1, av); // no box: nothing
    P(sub)->box = &holder->b.b_ob;
    typedmess(sub, K("border"), 1, av);
    // Takes two values from the same atoms, so offset becomes {7, -3}, while "border" above used
    // the first one alone.
    typedmess(sub, K("offset"), 2, av);
    EXPECT_EQ(holder->border, 7);
    EXPECT_EQ(holder->offset[0], 7);
    EXPECT_EQ(holder->offset[1], -3);
    // The message goes to the subpatcher, which hands it on to the box that holds it, and that
    // box's counter goes up.
    object_method(sub, K("editobject"));
    EXPECT_EQ(holder->edited, 1) << "the box's own editobject";
    P(sub)->box = nullptr;
    object_free(sub);
    object_free(holder);
}

TEST_F(PatcherMethods, AllowmodReachesTheFilePatcherAndItsFilelessSubpatchers)
{
    UiBox *holder = newBox(patcher);
    t_object *sub = newPatcher();
    P(sub)->box = &holder->b.b_ob;
    // sub gets no pathid here, so "allowmod" sent to it climbs through its box to this patcher.
    P(patcher)->pathid = -5; // a patcher with a file of its own
    object_method(sub, K("allowmod"));
    EXPECT_EQ(P(patcher)->modificationallowed, 1);
    // Put back before the fixture frees the patcher, which has no file in truth.
    P(patcher)->pathid = 0;

    t_object *lone = newPatcher();
    object_method(lone, K("allowmod"));
    EXPECT_EQ(P(lone)->modificationallowed, 0) << "no patcher with a file: nothing";
    object_free(lone);
    P(sub)->box = nullptr;
    object_free(sub);
    object_free(holder);
}

TEST_F(PatcherMethods, TextFormatHelpersNameAndQuietTheNewestBox)
{
    UiBox *b = newBox(patcher); // the newest box made
    t_atom a;
    atom_setsym(&a, K("dial"));
    // Names the box without being told which one; it settles on the newest.
    typedmess(patcher, K("objectname"), 1, &a);
    EXPECT_EQ(jbox_get_varname(&b->b.b_ob), K("dial"));
    long count = 0;
    symbol **names = nullptr;
    // Fetched with its real signature because the count and the array come back through pointers.
    auto getboxnames =
        reinterpret_cast<t_atom_long (*)(t_object *, long *, symbol ***)>(object_getmethod(patcher, K("getboxnames")));
    ASSERT_NE(getboxnames, nullptr);
    ASSERT_EQ(getboxnames(patcher, &count, &names), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(names[0], K("dial"));
    // The array is the caller's to free. The symbols in it are not.
    sysmem_freeptr(names);

    // Unlike "objectname" above, "noclick" goes by lastcreated, so the existing box is left alone
    // until that field points to it.
    typedmess(patcher, K("noclick"), 0, nullptr); // no box made in the text format: nothing
    EXPECT_EQ(jbox_get_ignoreclick(&b->b.b_ob), 0);
    P(patcher)->lastcreated = &b->b.b_ob;
    typedmess(patcher, K("noclick"), 0, nullptr);
    EXPECT_EQ(jbox_get_ignoreclick(&b->b.b_ob), 1);
    // Cleared before the box is freed, so the patcher keeps no pointer to it.
    P(patcher)->lastcreated = nullptr;
    object_free(b);

    // A watcher the patcher owns goes with "releaseresources".
    t_atom_long before = jpatcher_instancecount();
    // A patcher serves as the watcher because the instance count then shows whether it was really
    // freed, not just forgotten.
    P(patcher)->filewatcher = newPatcher(); // any object the patcher owns
    ASSERT_EQ(jpatcher_instancecount(), before + 1);
    object_method(patcher, K("releaseresources"));
    EXPECT_EQ(P(patcher)->filewatcher, nullptr);
    EXPECT_EQ(jpatcher_instancecount(), before);
}

TEST_F(PatcherMethods, GroupOrderLayersMovesAndRemoval)
{
    UiBox *a = newBox(patcher), *b = newBox(patcher), *c = newBox(patcher), *d = newBox(patcher);
    // Returns a copy of the boxlist, so start keeps the first order while the list itself is
    // rearranged.
    auto order = [&] {
        std::vector<t_object *> out;
        for (t_atom_long i = 0; i < linklist_getsize(P(patcher)->boxlist); ++i)
            out.push_back(static_cast<t_object *>(linklist_getindex(P(patcher)->boxlist, i)));
        return out;
    };
    auto atoms = [](std::initializer_list<UiBox *> boxes) {
        std::vector<t_atom> out(boxes.size());
        size_t i = 0;
        for (UiBox *x : boxes)
            atom_setobj(&out[i++], x);
        return out;
    };
    std::vector<t_object *> start = order();
    ASSERT_EQ(start.size(), 4u);
    // The roles are read from the list, not from the order in which a to d were made. The list
    // runs from back to front, so the first two entries are the backmost. The casts back rely on
    // t_jbox being the first member of UiBox.
    auto *back0 = reinterpret_cast<UiBox *>(start[0]), *back1 = reinterpret_cast<UiBox *>(start[1]);
    auto *front0 = reinterpret_cast<UiBox *>(start[2]), *front1 = reinterpret_cast<UiBox *>(start[3]);

    auto two = atoms({back0, back1});
    typedmess(patcher, K("bringtofront"), 2, two.data());
    // From {0, 1, 2, 3} to {2, 3, 0, 1}: the moved pair goes to the end of the list without being
    // reversed.
    EXPECT_EQ(order(), (std::vector<t_object *>{start[2], start[3], start[0], start[1]}))
        << "the two backmost become the two frontmost, in their order";
    auto again = atoms({back0, back1});
    typedmess(patcher, K("sendtoback"), 2, again.data());
    EXPECT_EQ(order(), start);

    auto one = atoms({front1});
    typedmess(patcher, K("includebg"), 1, one.data());
    EXPECT_EQ(jbox_get_background(&front1->b.b_ob), 1);
    typedmess(patcher, K("excludebg"), 1, one.data());
    EXPECT_EQ(jbox_get_background(&front1->b.b_ob), 0);

    // moveboxes / sizeboxes: rect name, two offsets, boxes.
    const t_rect r0{10, 10, 20, 20};
    jbox_set_patching_rect(&front0->b.b_ob, &r0);
    // One argument list serves both messages. "moveboxes" adds the offsets to the position: 10 + 5
    // = 15 and 10 - 2 = 8. "sizeboxes" adds them to the size: 20 + 5 = 25 and 20 - 2 = 18.
    t_atom mv[4];
    atom_setsym(mv, K("patching_rect"));
    atom_setfloat(mv + 1, 5);
    atom_setfloat(mv + 2, -2);
    atom_setobj(mv + 3, front0);
    typedmess(patcher, K("moveboxes"), 4, mv);
    typedmess(patcher, K("sizeboxes"), 4, mv);
    // Passes three atoms, which leaves out the box. Had it moved front0 again, x would be 20.
    typedmess(patcher, K("moveboxes"), 3, mv); // no box: nothing
    t_rect r;
    ASSERT_EQ(jbox_get_patching_rect(&front0->b.b_ob, &r), KERNEL_ERR_NONE);
    EXPECT_DOUBLE_EQ(r.x, 15);
    EXPECT_DOUBLE_EQ(r.y, 8);
    EXPECT_DOUBLE_EQ(r.width, 25);
    EXPECT_DOUBLE_EQ(r.height, 18);

    // a and c are freed by "remove", so the test frees just b and d itself.
    auto gone = atoms({a, c});
    EXPECT_EQ(reinterpret_cast<t_atom_long>(typedmess(patcher, K("remove"), 0, nullptr)), -1);
    typedmess(patcher, K("remove"), 2, gone.data());
    EXPECT_EQ(order().size(), 2u);
    object_free(b);
    object_free(d);
}

} // namespace KIV_TEST_UNIT
