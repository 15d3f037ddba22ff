// Whole patcher files read as JSON text: boxes with their objects, cords,
// fan-out order, subpatchers and damaged content.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using namespace patcherprobe;
using P = Probe<0>;

// Fixture whose patcher starts empty: a test calls load() to fill it from a file, then sendInt()
// to push a number into one box, then reads P::received() for what came out and in which order.
// Boxes and cords a test fetches belong to this patcher and are gone after TearDown.
class PatcherFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        P::registerAs("kivft_add", "kivft_rec");
        // The record is reached through a static call, so it outlives a single test. Without the
        // clear, messages from an earlier test would stand in front of this one's.
        P::received().clear();
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, where the patcher may
        // still be null.
        if (patcher)
            object_free(patcher);
    }

    // Reads a fixture through the JSON reader and loads its "patcher".
    void load(const char *fixture)
    {
        // A failed ASSERT in this helper returns from load() alone; the calling test goes on, so
        // the tests check the box or cord counts themselves.
        std::string json = readFixture(fixture);
        ASSERT_FALSE(json.empty()) << fixture;
        t_dictionary *file = dictionary_new();
        ASSERT_EQ(dictionary_deserializeblob(file, static_cast<long>(json.size()), json.c_str()), KERNEL_ERR_NONE);
        // pd is a dictionary inside file, not a copy to release: freeing file at the end covers
        // both.
        t_object *pd = nullptr;
        ASSERT_EQ(dictionary_getdictionary(file, gensym("patcher"), &pd), KERNEL_ERR_NONE);
        EXPECT_EQ(jpatcher_fromdictionary(patcher, reinterpret_cast<t_dictionary *>(pd)), 0);
        object_free(file);
    }

    // Sends to the object inside the box, not to the box itself. The tests read P::received()
    // straight after this returns, so they count on delivery within the call.
    void sendInt(const char *id, t_atom_long v)
    {
        t_object *box = boxWithId(patcher, id);
        ASSERT_NE(box, nullptr) << id;
        t_object *obj = jbox_getobject(box);
        ASSERT_NE(obj, nullptr) << id;
        t_atom a;
        atom_setlong(&a, v);
        typedmess(obj, gensym("int"), 1, &a);
    }

    t_object *patcher = nullptr;
};

TEST_F(PatcherFiles, FanOutReachesTheRightmostDestinationFirst)
{
    load("fanout.kivpat");
    ASSERT_EQ(boxesOf(patcher).size(), 4u);
    auto *x = reinterpret_cast<t_jpatcher *>(patcher);
    // One source box and three receivers make four boxes but three cords.
    EXPECT_EQ(linklist_getsize(x->linelist), 3);
    for (const char *id : {"obj-1", "obj-2", "obj-3", "obj-4"}) {
        t_object *box = boxWithId(patcher, id);
        ASSERT_NE(box, nullptr) << id;
        // Zero here means the box got its real class, not a placeholder for an unknown one.
        EXPECT_EQ(jbox_get_bogus(box), 0) << id;
    }
    // The file lists the cords left, right, middle.
    sendInt("obj-1", 4);
    // The 4 arrives as 5 at all three receivers. File order would give left, right, middle and
    // reversed file order middle, right, left; the expected right, middle, left matches neither,
    // so it must come from where the boxes stand.
    EXPECT_EQ(P::received(), (std::vector<std::string>{"right:5", "middle:5", "left:5"}));
}

// Cords read from a file keep what their entries say beyond their ends:
// a trail longer than the first allocation, hidden with a colour, disabled.
TEST_F(PatcherFiles, CordsKeepTheirMidpointsAndFlagsThroughLoadAndSave)
{
    load("cords_saved.kivpat");
    auto *x = reinterpret_cast<t_jpatcher *>(patcher);
    ASSERT_EQ(linklist_getsize(x->linelist), 3);
    // Twelve x, y pairs laid flat: the first point is 109.5, 60 and the last 19.5, 200.
    const double points[24] = {109.5, 60.0, 109.5, 70.0, 90.0, 70.0, 90.0, 80.0, 70.0, 80.0, 70.0, 90.0,
                               50.0,  90.0, 50.0,  100.0, 30.0, 100.0, 30.0, 110.0, 19.5, 110.0, 19.5, 200.0};
    // The cords are told apart by their destination box, so the checks do not depend on the order
    // in which the list holds them.
    t_jpatchline *toLeft = nullptr, *toRight = nullptr, *toMiddle = nullptr;
    for (t_atom_long i = 0; i < 3; ++i) {
        auto *c = static_cast<t_jpatchline *>(linklist_getindex(x->linelist, i));
        if (c->box2 == boxWithId(patcher, "obj-2"))
            toLeft = c;
        else if (c->box2 == boxWithId(patcher, "obj-3"))
            toRight = c;
        else
            toMiddle = c;
    }
    ASSERT_TRUE(toLeft && toRight && toMiddle);
    // count is in points, not numbers: 12 points fill 24 doubles. The loop below relies on that to
    // stay inside the array.
    ASSERT_EQ(toLeft->trail->count, 12);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(toLeft->trail->points[i], points[i]) << i;
    EXPECT_EQ(toRight->trail->count, 0);
    EXPECT_TRUE(toRight->hidden);
    EXPECT_TRUE(toRight->customcolor);
    EXPECT_TRUE(toMiddle->disabled);
    // Disabled and plugged are separate states: the cord is still joined at its ends although it
    // passes no messages.
    EXPECT_TRUE(toMiddle->plugged);
    sendInt("obj-1", 4);
    EXPECT_EQ(P::received(), (std::vector<std::string>{"right:5", "left:5"})) << "the disabled cord carries nothing";

    // What one cord's saved entry must hold. midpoints and color are checked by whether the key is
    // there, hidden and disabled by their value.
    struct Want {
        t_jpatchline *cord;
        bool midpoints, color;
        long hidden, disabled;
    };
    for (const Want &w : {Want{toLeft, true, false, 0, 0}, Want{toRight, false, true, 1, 0},
                          Want{toMiddle, false, false, 0, 1}}) {
        t_dictionary *d = dictionary_new();
        ASSERT_EQ(jpatchline_appendtodictionary(w.cord, d), 0);
        long ac = 0;
        t_atom *av = nullptr;
        // Comparing the lookup's success with the flag tests both ways: the key must exist for the
        // left cord and must be missing for the other two.
        EXPECT_EQ(dictionary_getatoms(d, gensym("midpoints"), &ac, &av) == KERNEL_ERR_NONE, w.midpoints);
        if (w.midpoints) {
            ASSERT_EQ(ac, 24);
            for (int i = 0; i < 24; ++i)
                EXPECT_EQ(atom_getfloat(av + i), points[i]) << i;
        }
        EXPECT_EQ(dictionary_hasentry(d, gensym("color")) != 0, w.color);
        // Starts at -1 so that a lookup which stores nothing cannot pass for a saved 0 or 1.
        t_atom_long v = -1;
        // Unlike midpoints and color, hidden and disabled are expected in the entry even when they
        // are 0.
        EXPECT_EQ(dictionary_getlong(d, gensym("hidden"), &v), KERNEL_ERR_NONE);
        EXPECT_EQ(v, w.hidden);
        EXPECT_EQ(dictionary_getlong(d, gensym("disabled"), &v), KERNEL_ERR_NONE);
        EXPECT_EQ(v, w.disabled);
        object_free(d);
    }
}

TEST_F(PatcherFiles, MessagesCrossNestedSubpatchers)
{
    load("nested.kivpat");
    ASSERT_EQ(boxesOf(patcher).size(), 3u);
    t_object *outerbox = boxWithId(patcher, "obj-2");
    ASSERT_NE(outerbox, nullptr);
    // For a subpatcher the object in the box is itself a patcher, so its own boxes can be searched
    // the same way.
    t_object *outer = jbox_getobject(outerbox);
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(object_classname(outer), gensym("jpatcher"));
    EXPECT_EQ(jpatcher_get_parentpatcher(outer), patcher);
    EXPECT_EQ(boxesOf(outer).size(), 4u);
    t_object *inner = jbox_getobject(boxWithId(outer, "obj-3"));
    ASSERT_NE(inner, nullptr);
    // The inner patcher sits two levels down; its top patcher is the outermost one, not the one in
    // between.
    EXPECT_EQ(jpatcher_get_toppatcher(inner), patcher);
    // Each box holding a patcher has one inlet and one outlet from its port boxes.
    EXPECT_EQ(jbox_numinlets(outerbox), 1);
    EXPECT_EQ(jbox_numoutlets(outerbox), 1);

    sendInt("obj-1", 1);
    // A single message comes back out: the 1 has gone down through both levels and returned as
    // 112.
    EXPECT_EQ(P::received(), (std::vector<std::string>{"out:112"}));
}

TEST_F(PatcherFiles, DamagedContentIsPostedAndTheRestWorks)
{
    // Must exist before load(), because the messages checked below are posted while the file is
    // being read.
    kivtest::PostCapture cap;
    load("damaged_chain.kivpat");
    // The class-less box is skipped without a word; the unknown class keeps a
    // placeholder box when the placeholder class is there.
    bool placeholders = class_findbyname(CLASS_BOX, gensym("juibogus")) != nullptr;
    EXPECT_EQ(boxesOf(patcher).size(), placeholders ? 4u : 3u);
    std::string all;
    for (const auto &t : cap.texts())
        all += t + "\n";
    // A complaint about the missing class key would contain its name, so the absence of that word
    // shows the skip was silent.
    EXPECT_EQ(all.find("kivclass"), std::string::npos) << all;
    EXPECT_NE(all.find("kivft_nosuchbox"), std::string::npos) << all;
    // Two cords name a box that is not there: they join nothing.
    sendInt("obj-1", 10);
    // The 10 still arrives once, as 13, through the boxes and cords that did load.
    EXPECT_EQ(P::received(), (std::vector<std::string>{"out:13"}));
}

TEST_F(PatcherFiles, UnknownClassPlaceholderKeepsItsDictionary)
{
    if (!class_findbyname(CLASS_BOX, gensym("juibogus")))
        GTEST_SKIP() << "no placeholder box class in this build";
    kivtest::PostCapture cap;
    load("damaged_chain.kivpat");
    t_object *box = boxWithId(patcher, "obj-5");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(jbox_get_bogus(box), 1);
    t_dictionary *saved = dictionary_new();
    jbox_appendtodictionary(box, saved);
    long ac = 0;
    t_atom *av = nullptr;
    // The key means nothing to the placeholder, yet it must come back out with its three values,
    // so that saving a patcher does not lose the settings of a class that is not installed.
    ASSERT_EQ(dictionary_getatoms(saved, gensym("kivft_setting"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getlong(av + 2), 3);
    object_free(saved);
}

} // namespace

} // namespace KIV_TEST_UNIT
