// Probes and watchpoints on patch cords: the probe reaches the object owning
// the real outlet (also through subpatcher and inlet boxes), every started
// probe is ended exactly once however the cord goes, and the watchpoint the
// cord wants is kept, saved, read back and survives a reconnection.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "patcher_json.h"
#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatchlineprobe.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/notify_view.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "tests/jpatcherlib/model/testprobe.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using namespace patcherprobe;
using P = Probe<326>;

// Boxes of these tests stand in one column.
std::string box(const char *id, const char *text, double y = 20.0) { return kivtest::json::box(id, text, 20, y); }
using kivtest::json::cord;
using kivtest::json::patcher;

class CordProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        P::registerAs("probe_add", "probe_rec");
        testprobe::registerClasses();
        testprobe::log().clear();
    }
    void TearDown() override { patchers.freeAll(); }

    // The cord from box `from` to box `to` of the patcher.
    t_jpatchline *cordOf(t_object *p, const char *from, const char *to)
    {
        auto *x = reinterpret_cast<t_jpatcher *>(p);
        for (t_atom_long i = 0; i < linklist_getsize(x->linelist); ++i) {
            auto *c = static_cast<t_jpatchline *>(linklist_getindex(x->linelist, i));
            if (c->box1 == boxWithId(p, from) && c->box2 == boxWithId(p, to))
                return c;
        }
        return nullptr;
    }

    // The messages a canvas sends, through the cord's class.
    static long start(t_jpatchline *c)
    {
        long r = -1;
        object_method(c, gensym("startprobe"), &r);
        return r;
    }
    static std::vector<t_atom> value(t_jpatchline *c, long room = 16)
    {
        std::vector<t_atom> atoms(static_cast<size_t>(room));
        t_atom *av = atoms.data();
        long count = room;
        object_method(c, gensym("getprobevalue"), nullptr, &count, &av);
        atoms.resize(static_cast<size_t>(count));
        return atoms;
    }
    static void end(t_jpatchline *c) { object_method(c, gensym("endprobe")); }

    Patchers patchers;
};

TEST_F(CordProbe, SignalCordProbeStartsReadsAndEndsOnce)
{
    t_object *p = patchers.load(patcher({box("obj-1", "testprobe"), box("obj-2", "testprobe_sink", 80)},
                                        {cord("obj-1", 1, "obj-2", 0)}));
    ASSERT_NE(p, nullptr);
    t_jpatchline *c = cordOf(p, "obj-1", "obj-2");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(jpatchline_gettype(c), gensym("signal"));

    EXPECT_EQ(start(c), 0);
    EXPECT_TRUE(c->probing);
    std::vector<t_atom> v = value(c);
    ASSERT_EQ(v.size(), 2u);
    ASSERT_EQ(atom_gettype(&v[0]), A_FLOAT);
    // What the canvas's bubble shows of it.
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", atom_getfloat(&v[0]));
    EXPECT_STREQ(text, "0.5000");
    EXPECT_DOUBLE_EQ(atom_getfloat(&v[1]), 0.5);
    end(c);
    end(c);
    EXPECT_FALSE(c->probing);
    // -1 first, then the ordinal of the real outlet (the second), the status
    // on entry and the caller's room.
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"start", "value -1 1 -1 16", "end"}));
}

// Sources that cannot give a value: the start's answer, the count, and what
// the source object hears. A started probe is ended in every case.
TEST_F(CordProbe, SourcesWithoutAValueGiveNoneAndStillEndOnce)
{
    struct Case {
        const char *text;
        long started;
        std::vector<std::string> heard;
    } cases[] = {
        {"probe_add 1", -1, {}},                        // an untyped outlet reaches no object
        {"testprobe matrix", -1, {}},                   // typed, but nothing answers "matrix_..."
        {"testprobe signal novalue", 0, {"start", "value -1 0 -1 16", "end"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        testprobe::log().clear();
        t_object *p = patchers.load(patcher({box("obj-1", k.text), box("obj-2", "testprobe_sink", 80)},
                                            {cord("obj-1", 0, "obj-2", 0)}));
        ASSERT_NE(p, nullptr);
        t_jpatchline *c = cordOf(p, "obj-1", "obj-2");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(start(c), k.started);
        EXPECT_TRUE(c->probing) << "the probe counts as started";
        EXPECT_TRUE(value(c).empty());
        end(c);
        EXPECT_FALSE(c->probing);
        EXPECT_EQ(testprobe::log(), k.heard);
    }
}

// Through a subpatcher: a cord leaving the subpatcher box reaches the object
// inside that feeds the outlet box, and a cord leaving the inlet box inside
// reaches the object outside that feeds the subpatcher box's inlet.
TEST_F(CordProbe, ProbesFollowSubpatcherPortsToTheRealSource)
{
    const std::string inner = R"({"boxes":[)" + std::string(R"({"box":{"kivclass":"inlet","id":"in","patching_rect":[20,10,30,30]}},)") +
                              box("inner-src", "testprobe signal novalue", 60) + "," + box("inner-rec", "testprobe_sink", 110) +
                              "," + R"({"box":{"kivclass":"outlet","id":"out","patching_rect":[20,160,30,30]}})" +
                              R"(],"lines":[)" + cord("in", 0, "inner-rec", 0) + "," + cord("inner-src", 0, "out", 0) +
                              "]}";
    const std::string sub = R"({"box":{"kivclass":"newobj","id":"sub","text":"p inner","patching_rect":[20,80,80,22],"patcher":)" +
                            inner + "}}";
    t_object *p = patchers.load(patcher({box("outer-src", "testprobe"), sub, box("outer-rec", "testprobe_sink", 140)},
                                        {cord("outer-src", 0, "sub", 0), cord("sub", 0, "outer-rec", 0)}));
    ASSERT_NE(p, nullptr);
    t_object *subpatcher = jbox_getobject(boxWithId(p, "sub"));
    ASSERT_NE(subpatcher, nullptr);
    ASSERT_EQ(object_classname(subpatcher), gensym("jpatcher"));

    // Leaving the subpatcher box: the inner source has no value to give.
    t_jpatchline *leaving = cordOf(p, "sub", "outer-rec");
    ASSERT_NE(leaving, nullptr);
    EXPECT_EQ(start(leaving), 0);
    EXPECT_TRUE(value(leaving).empty());
    end(leaving);
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"start", "value -1 0 -1 16", "end"}));

    // Leaving the inlet box: the outer source answers with its value.
    testprobe::log().clear();
    t_jpatchline *inside = cordOf(subpatcher, "in", "inner-rec");
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(start(inside), 0);
    EXPECT_EQ(value(inside).size(), 2u);
    end(inside);
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"start", "value -1 0 -1 16", "end"}));
}

// Two sources inside feed one outlet box; the one whose type has no probe
// methods is passed over, whichever order the connections were made in.
TEST_F(CordProbe, AFanInPassesOverSourcesWithoutTheMethods)
{
    for (bool answeringFirst : {true, false}) {
        SCOPED_TRACE(answeringFirst ? "answering source connected first" : "answering source connected last");
        testprobe::log().clear();
        std::string a = cord("signal-src", 0, "out", 0), b = cord("matrix-src", 0, "out", 0);
        const std::string inner = R"({"boxes":[)" + box("signal-src", "testprobe", 10) + "," +
                                  box("matrix-src", "testprobe matrix", 40) + "," +
                                  R"({"box":{"kivclass":"outlet","id":"out","patching_rect":[20,160,30,30]}})" +
                                  R"(],"lines":[)" + (answeringFirst ? a + "," + b : b + "," + a) + "]}";
        t_object *p = patchers.load(patcher(
            {R"({"box":{"kivclass":"newobj","id":"sub","text":"p fan","patching_rect":[20,80,80,22],"patcher":)" +
                 inner + "}}",
             box("sink", "testprobe_sink", 140)},
            {cord("sub", 0, "sink", 0)}));
        ASSERT_NE(p, nullptr);
        t_jpatchline *c = cordOf(p, "sub", "sink");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(start(c), 0);
        EXPECT_EQ(value(c).size(), 2u);
        end(c);
        EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"start", "value -1 0 -1 16", "end"}));
    }
}

// However the cord, its boxes or its patcher go while a probe runs, the
// source object hears exactly one end for each start, before its own free
// (the patcher is freed last when still there).
TEST_F(CordProbe, EveryStartedProbeIsEndedOnceWhateverGoes)
{
    struct Case {
        const char *what;
        std::function<void(t_object *, t_jpatchline *)> act;
        bool patcherGone;
        std::vector<std::string> heard;
    } cases[] = {
        {"the cord is freed", [](t_object *, t_jpatchline *c) { object_free(c); }, false, {"start", "end", "free"}},
        {"the destination box is freed", [](t_object *p, t_jpatchline *) { object_free(boxWithId(p, "obj-2")); },
         false, {"start", "end", "free"}},
        {"the cord is unplugged", [](t_object *, t_jpatchline *c) { jpatchline_unplug(c); }, false,
         {"start", "end", "free"}},
        {"the cord is started again", [](t_object *, t_jpatchline *c) { start(c); }, false,
         {"start", "end", "start", "end", "free"}},
        {"the patcher is freed", [](t_object *p, t_jpatchline *) { object_free(p); }, true,
         {"start", "end", "free"}},
        {"the source box is freed", [](t_object *p, t_jpatchline *) { object_free(boxWithId(p, "obj-1")); }, false,
         {"start", "end", "free"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        testprobe::log().clear();
        t_object *p = patcherFromJson(patcher({box("obj-1", "testprobe"), box("obj-2", "testprobe_sink", 80)},
                                              {cord("obj-1", 0, "obj-2", 0)}));
        ASSERT_NE(p, nullptr);
        t_jpatchline *c = cordOf(p, "obj-1", "obj-2");
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(start(c), 0);
        k.act(p, c);
        if (!k.patcherGone)
            object_free(p);
        EXPECT_EQ(testprobe::log(), k.heard);
    }
}

// ---- Watchpoints ----

std::vector<std::string> wiretapInfo(t_jpatchline *c)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<std::string> out;
    if (object_attr_getvalueof(c, gensym("wiretap_info"), &ac, &av) == KERNEL_ERR_NONE) {
        for (long i = 0; i < ac; ++i)
            out.push_back(std::to_string(atom_getlong(av + i)));
        sysmem_freeptr(av);
    }
    return out;
}

void setWiretapInfo(t_jpatchline *c, t_atom_long id, t_atom_long flags)
{
    t_atom av[2];
    atom_setlong(av, id);
    atom_setlong(av + 1, flags);
    object_attr_setvalueof(c, gensym("wiretap_info"), 2, av);
}

// The watchpoint keys the cord writes, as "id flags", or "" without them.
std::string savedWatchpoint(t_jpatchline *c)
{
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(jpatchline_appendtodictionary(c, d), 0);
    t_atom_long id = 0, flags = 0;
    bool hasId = dictionary_getlong(d, gensym("watchpoint_id"), &id) == KERNEL_ERR_NONE;
    bool hasFlags = dictionary_getlong(d, gensym("watchpoint_flags"), &flags) == KERNEL_ERR_NONE;
    object_free(d);
    EXPECT_EQ(hasId, hasFlags);
    return hasId ? std::to_string(id) + " " + std::to_string(flags) : "";
}

// Without watchpoint objects (they come with the console) the cord keeps
// the pair it is given, saves it and keeps it through a reconnection.
TEST_F(CordProbe, WiretapInfoIsKeptSavedAndSurvivesReconnection)
{
    t_object *p = patchers.load(patcher({box("obj-1", "probe_add 1"), box("obj-2", "testprobe_sink", 80)},
                                        {cord("obj-1", 0, "obj-2", 0)}));
    ASSERT_NE(p, nullptr);
    t_jpatchline *c = cordOf(p, "obj-1", "obj-2");
    ASSERT_NE(c, nullptr);
    std::vector<std::string> views;
    notifytest::View *v = notifytest::addView(p, &views);

    EXPECT_EQ(wiretapInfo(c), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(savedWatchpoint(c), "");
    struct Step {
        t_atom_long id, flags;
        std::vector<std::string> info;
        std::string saved;
        std::vector<std::string> heard;
    } steps[] = {
        {5, 1, {"5", "1"}, "5 1", {}},
        {5, 0, {"5", "0"}, "5 0", {}},                            // disabled, kept
        {7, 3, {"7", "3"}, "7 3", {}},
        {0, 0, {"0", "0"}, "", {"linenotify:removewiretap:other"}}, // removed
        {2, 1, {"2", "1"}, "2 1", {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.id) + " " + std::to_string(s.flags));
        views.clear();
        setWiretapInfo(c, s.id, s.flags);
        EXPECT_EQ(wiretapInfo(c), s.info);
        EXPECT_EQ(savedWatchpoint(c), s.saved);
        EXPECT_EQ(views, s.heard);
        EXPECT_EQ(c->wiretap, nullptr) << "no watchpoint is made before the console provides it";
    }
    // Fewer than two values change nothing.
    t_atom one;
    atom_setlong(&one, 9);
    object_attr_setvalueof(c, gensym("wiretap_info"), 1, &one);
    EXPECT_EQ(wiretapInfo(c), (std::vector<std::string>{"2", "1"}));

    jpatchline_unplug(c);
    EXPECT_EQ(jpatchline_plugin(c), 0);
    EXPECT_EQ(wiretapInfo(c), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(savedWatchpoint(c), "2 1");

    // Disabling clears the wanted flags and keeps the id.
    views.clear();
    object_method(c, gensym("disablewiretap"));
    EXPECT_EQ(wiretapInfo(c), (std::vector<std::string>{"2", "0"}));
    EXPECT_EQ(views, (std::vector<std::string>{"linenotify:linechanged:other"}));
    object_free(v);
}

// A patcher file's watchpoint keys come back when it is saved again.
TEST_F(CordProbe, FileWatchpointsComeBackWhenSaved)
{
    t_object *p = patchers.load(readFixture("cords_wiretap.kivpat"));
    ASSERT_NE(p, nullptr);
    t_jpatchline *watched = cordOf(p, "obj-1", "obj-2");
    t_jpatchline *disabled = cordOf(p, "obj-1", "obj-3");
    t_jpatchline *plain = cordOf(p, "obj-1", "obj-4");
    ASSERT_TRUE(watched && disabled && plain);
    EXPECT_EQ(wiretapInfo(watched), (std::vector<std::string>{"5", "1"}));
    EXPECT_EQ(wiretapInfo(disabled), (std::vector<std::string>{"4", "0"}));
    EXPECT_EQ(wiretapInfo(plain), (std::vector<std::string>{"0", "0"}));
    const std::string json = patcherJson(p);
    t_object *again = patchers.load(json);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(savedWatchpoint(cordOf(again, "obj-1", "obj-2")), "5 1");
    EXPECT_EQ(savedWatchpoint(cordOf(again, "obj-1", "obj-3")), "4 0");
    EXPECT_EQ(savedWatchpoint(cordOf(again, "obj-1", "obj-4")), "");
}

// The console's watchpoint object, stood in for by a small class with the
// attributes the cord reads and sets.
struct Tap {
    t_object ob;
    void *obex;
    t_atom_long id;
    t_atom_long flags;
    t_atom_long lastmessage;
    t_atom_long other;
};

std::vector<std::string> &tapLog()
{
    static std::vector<std::string> l;
    return l;
}

t_class *tapClass()
{
    static t_class *c = [] {
        using kiv::objsys::as_method;
        t_class *k = class_new("cordprobe_tap", nullptr,
                               as_method(+[](Tap *) { tapLog().push_back("free"); }), sizeof(Tap), nullptr, 0);
        class_obexoffset_set(k, long(offsetof(Tap, obex)));
        for (auto [name, offset] : {std::pair{"id", offsetof(Tap, id)}, std::pair{"flags", offsetof(Tap, flags)},
                                    std::pair{"lastmessage", offsetof(Tap, lastmessage)},
                                    std::pair{"other", offsetof(Tap, other)}})
            class_addattr(k, attr_offset_new(name, gensym("long"), 0, nullptr, nullptr, long(offset)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST_F(CordProbe, AnAttachedWatchpointIsSetSavedHeardAndFreed)
{
    t_object *p = patchers.load(patcher({box("obj-1", "probe_add 1"), box("obj-2", "testprobe_sink", 80)},
                                        {cord("obj-1", 0, "obj-2", 0)}));
    ASSERT_NE(p, nullptr);
    t_jpatchline *c = cordOf(p, "obj-1", "obj-2");
    ASSERT_NE(c, nullptr);
    tapLog().clear();
    auto *tap = static_cast<Tap *>(object_alloc(tapClass()));
    ASSERT_NE(tap, nullptr);
    tap->id = 9;
    tap->flags = 1;
    c->wiretap = &tap->ob;
    ASSERT_EQ(object_attach_byptr_register(c, tap, CLASS_NOBOX), KERNEL_ERR_NONE);
    std::vector<std::string> views;
    notifytest::View *v = notifytest::addView(p, &views);

    setWiretapInfo(c, 9, 3);
    EXPECT_EQ(tap->flags, 3);
    EXPECT_EQ(views, (std::vector<std::string>{"linenotify:linechanged:other"}));
    // The watchpoint's own id and flags are saved.
    tap->id = 12;
    EXPECT_EQ(savedWatchpoint(c), "12 3");

    // Only "lastmessage" changes of the cord's own watchpoint reach the views.
    views.clear();
    object_notify(tap, gensym("attr_modified"), object_attr_get(tap, gensym("other")));
    object_notify(tap, gensym("attr_modified"), object_attr_get(tap, gensym("lastmessage")));
    jpatchline_notify(c, CLASS_NOBOX, gensym("attr_modified"), p, object_attr_get(tap, gensym("lastmessage")));
    EXPECT_EQ(views, (std::vector<std::string>{"linenotify:watchpoint_gotmessage:other"}));

    views.clear();
    setWiretapInfo(c, 12, 0);
    EXPECT_EQ(tap->flags, 0) << "disabled, kept";
    EXPECT_EQ(c->wiretap, &tap->ob);
    EXPECT_EQ(views, (std::vector<std::string>{"linenotify:linechanged:other"}));

    views.clear();
    setWiretapInfo(c, 0, 0);
    EXPECT_EQ(c->wiretap, nullptr);
    EXPECT_EQ(tapLog(), (std::vector<std::string>{"free"}));
    EXPECT_EQ(views, (std::vector<std::string>{"linenotify:removewiretap:other"}));
    EXPECT_EQ(savedWatchpoint(c), "");

    // A cord freed with its watchpoint frees it.
    tapLog().clear();
    auto *second = static_cast<Tap *>(object_alloc(tapClass()));
    c->wiretap = &second->ob;
    object_attach_byptr_register(c, second, CLASS_NOBOX);
    object_free(v);
    object_free(c);
    EXPECT_EQ(tapLog(), (std::vector<std::string>{"free"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
