// Object box messages (palette colours, notifications, drops, fonts of the
// older text form), the patcher's loadbang link and the loading event of a
// top-level patcher's construction.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/inout.h"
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
#include "tests/jpatcherlib/model/patcher_file_probe.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// A class whose construction records the event context it ran in.
struct Probe {
    t_object ob;
    // The last number probe_in got. The drop test reads 0 as nothing received.
    t_atom_long received;
};

// A copy of the context fields at one construction. Class and variant -1 with a null object mean
// that no context was active.
struct Seen {
    long cls, variant;
    t_object *object;
};
// One entry per probe built, in construction order; SetUp empties it before each test.
std::vector<Seen> g_seen;

t_class *s_probe = nullptr;

// The context is copied here because it may be gone once construction ends. The outlet is needed
// by the notify test, whose cord starts at outlet 0 of a probe.
void *probe_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Probe *>(object_alloc(s_probe));
    if (!x)
        return nullptr;
    t_eventcontext *ec = eventcontext_get();
    g_seen.push_back(ec ? Seen{ec->ec_class, ec->ec_variant, ec->ec_object} : Seen{-1, -1, nullptr});
    outlet_new(x, nullptr);
    return x;
}

void probe_in(Probe *x, t_atom_long n) { x->received = n; }

struct BoxMessages : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        // The class outlives a single test, so it is made and registered once per process.
        if (!s_probe) {
            s_probe = class_new("kivtest_ctxprobe", as_method(probe_new), nullptr, sizeof(Probe), nullptr, A_GIMME, 0);
            ASSERT_NE(s_probe, nullptr);
            class_addmethod(s_probe, as_method(probe_in), "int", A_LONG, 0);
            // The same handler also answers in1, the selector that the drop test passes, so a
            // message delivered that way would show up in received.
            class_addmethod(s_probe, as_method(probe_in), "in1", A_LONG, 0);
            class_register(CLASS_BOX, s_probe);
        }
        g_seen.clear();
    }
    // Tests hand their patchers to this list instead of freeing them, so cleanup also happens when
    // an ASSERT leaves a test early.
    void TearDown() override
    {
        patchers.freeAll();
    }

    t_object *load(const std::string &json) { return patchers.load(json); }

    // The boxes of a patcher, oldest first.
    static std::vector<t_object *> boxes(t_object *patcher)
    {
        std::vector<t_object *> out;
        long n = 0;
        t_atom *av = nullptr;
        if (jpatcher_getboxes(patcher, &n, &av) == 0 && av) {
            // The call lists the newest box first, so the array is read backwards; at(0) is then
            // the first box of the JSON.
            for (long i = n - 1; i >= 0; --i)
                out.push_back(av[i].a_w.w_obj);
            sysmem_freeptr(av);
        }
        return out;
    }

    patcherprobe::Patchers patchers;
};

std::vector<double> rgba(t_object *box)
{
    // Should the attribute be missing, the zeros remain and match no palette colour, since those
    // have alpha 1.
    double c[4] = {};
    object_attr_getdouble_array(box, gensym("color"), 4, c);
    return {c[0], c[1], c[2], c[3]};
}

// Through a volatile float: g++ 12 at -O2 folds double(float(x)) back to x here.
double single(double v)
{
    volatile float f = static_cast<float>(v);
    return f;
}

// The expected channels are rounded to single precision to equal what the box reports exactly: 204
// / 255 is 0.8 as a double but about 0.80000001 after the float.
std::vector<double> palette(long r, long g, long b) { return {single(r / 255.), single(g / 255.), single(b / 255.), 1.}; }

TEST(BoxPalette, NumbersOutsideOneToSixteenGiveWhite)
{
    struct Case {
        long number;
        t_jrgba expect;
    };
    const t_jrgba white{1, 1, 1, 1};
    const std::vector<Case> cases = {
        {1, white},
        {7, {40 / 255., 204 / 255., 140 / 255., 1}},
        {16, {1, 138 / 255., 215 / 255., 1}},
        {0, white},
        {17, white},
        {-1, white},
        {65536 + 7, {40 / 255., 204 / 255., 140 / 255., 1}}, // taken as 16 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        // Starting from transparent black shows that white is really written for a number out of
        // range, alpha included.
        t_jrgba got{0, 0, 0, 0};
        set_jrgba_from_boxcolor_index(c.number, &got);
        EXPECT_DOUBLE_EQ(got.red, c.expect.red);
        EXPECT_DOUBLE_EQ(got.green, c.expect.green);
        EXPECT_DOUBLE_EQ(got.blue, c.expect.blue);
        EXPECT_DOUBLE_EQ(got.alpha, 1.);
    }
    set_jrgba_from_boxcolor_index(3, nullptr); // no colour to fill: nothing happens
}

// The message counts from 0 and the palette from 1. So 6 gives entry 7 (40, 204, 140) and 15 gives
// entry 16, the last one. 16 becomes 17 and -1 becomes 0, both outside the range, hence white.
TEST_F(BoxMessages, ColorMessageTakesThePaletteEntryOneHigher)
{
    t_object *p = load(R"({"boxes":[{"box":{"kivclass":"newobj","text":"kivtest_ctxprobe"}}]})");
    ASSERT_NE(p, nullptr);
    t_object *box = boxes(p).at(0);
    struct Case {
        long n;
        std::vector<double> expect;
    };
    for (const Case &c : {Case{3, palette(204, 140, 140)}, Case{0, palette(255, 255, 255)},
                          Case{15, palette(255, 138, 215)}, Case{16, palette(255, 255, 255)},
                          Case{-1, palette(255, 255, 255)}, Case{6, palette(40, 204, 140)}}) {
        SCOPED_TRACE(c.n);
        t_atom a;
        atom_setlong(&a, c.n);
        object_method_typed(box, gensym("color"), 1, &a, nullptr);
        EXPECT_EQ(rgba(box), c.expect);
    }
}

// The method is fetched and called directly so that the test can choose the sender. Of the three
// calls, only the one whose sender is the box itself and whose message is free may remove the
// cord.
TEST_F(BoxMessages, NotifyPassesOnlyTheBoxsOwnFreeToItsPatcher)
{
    t_object *p = load(R"({"boxes":[{"box":{"kivclass":"newobj","text":"kivtest_ctxprobe","id":"obj-1"}},
                                      {"box":{"kivclass":"newobj","text":"kivtest_ctxprobe","id":"obj-2"}}],
                           "lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]})");
    ASSERT_NE(p, nullptr);
    auto bs = boxes(p);
    ASSERT_EQ(bs.size(), 2u);
    // The list is taken once and asked again after the notices: its cords go, the list stays.
    t_linklist *lines = reinterpret_cast<t_jpatcher *>(p)->linelist;
    ASSERT_EQ(linklist_getsize(lines), 1);
    method notify = object_getmethod(bs[0], gensym("notify"));
    ASSERT_NE(notify, nullptr);
    // The raw pointer is called without any argument checking, so this signature has to match the
    // method's own: box, two symbols, sender, data.
    auto call = reinterpret_cast<void (*)(t_object *, symbol *, symbol *, void *, void *)>(notify);

    call(bs[0], gensym("box"), gensym("free"), bs[1], nullptr); // another sender: ignored
    call(bs[0], gensym("box"), gensym("willfree"), bs[0], nullptr); // not handled
    EXPECT_EQ(linklist_getsize(lines), 1);
    call(bs[0], gensym("box"), gensym("free"), bs[0], nullptr);
    EXPECT_EQ(linklist_getsize(lines), 0) << "the patcher let go of the box's cords";

    // An attribute change marked "paint" asks the views to repaint: none here.
    object_attr_setdouble_array(bs[1], gensym("bgcolor"), 4, std::vector<double>{0, 0, 0, 1}.data());
}

TEST_F(BoxMessages, DropMessageNeedsTheCanvasToReadTheItem)
{
    t_object *p = load(R"({"boxes":[{"box":{"kivclass":"newobj","text":"kivtest_ctxprobe"}}]})");
    ASSERT_NE(p, nullptr);
    t_object *box = boxes(p).at(0);
    // The message would go to the object inside the box, so that is where the test looks for its
    // effect.
    auto *probe = reinterpret_cast<Probe *>(jbox_getobject(box));
    method drop = object_getmethod(box, gensym("drag_newobj_message"));
    ASSERT_NE(drop, nullptr);
    reinterpret_cast<void (*)(t_object *, t_object *, t_object *, void *, symbol *)>(drop)(box, nullptr, nullptr,
                                                                                           nullptr, gensym("in1"));
    // Without the drag services no item text exists: the object hears nothing.
    EXPECT_EQ(probe->received, 0);
}

TEST_F(BoxMessages, OlderTextFontWordGivesFontNameAndSize)
{
    t_object *p = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    ASSERT_NE(p, nullptr);
    // From here the fixture frees the patcher, also if the next assert fails.
    patchers.push_back(p);
    t_jpatcher_fontstate *fs = reinterpret_cast<t_jpatcher *>(p)->fontstate;
    ASSERT_NE(fs, nullptr);

    // Runs the argument parser on a fresh dictionary so that no entry is left over from an earlier
    // run. The fourth atom is the font word. The name stays valid after the dictionary is freed
    // because symbols are interned.
    auto run = [&](t_atom_long word, symbol **name, double *size) {
        t_dictionary *d = dictionary_new();
        // Stored by reference, since the dictionary is freed at the end of each run and must not
        // take the patcher with it.
        dictionary_appendobject_flags(d, gensym("#P"), p, DICTIONARY_FLAG_REF);
        t_atom av[5];
        atom_setlong(av, 10);
        atom_setlong(av + 1, 20);
        atom_setlong(av + 2, 50);
        atom_setlong(av + 3, word);
        atom_setsym(av + 4, gensym("kivtest_ctxprobe"));
        EXPECT_EQ(jnewobj_stdargs(d, gensym("newex"), 5, av), 0);
        EXPECT_EQ(dictionary_getsym(d, gensym("fontname"), name), KERNEL_ERR_NONE);
        EXPECT_EQ(dictionary_getfloat(d, gensym("fontsize"), size), KERNEL_ERR_NONE);
        object_free(d);
    };

    // No font set by the text form: the legacy font number names the font.
    symbol *legacy3 = nullptr;
    // The expected name is asked from the patcher rather than written down, so the test does not
    // depend on which font number 3 stands for.
    jpatcher_getboxfont(p, 3, nullptr, &legacy3);
    symbol *name = nullptr;
    double size = 0;
    // The word packs two numbers: the upper half holds font number 3, the lower 16 bits size 10.
    // With no font name set in the patcher's font state, both reach the dictionary.
    run((3 << 16) | 10, &name, &size);
    EXPECT_EQ(name, legacy3);
    EXPECT_EQ(size, 10.);

    // A font named by the text form wins over the number and the size code.
    fs->fontname = gensym("Courier");
    fs->fontnum = -100;
    fs->fontsize = 14;
    // The same word as before now yields Courier and 14: with a name set, neither the 3 nor the 10
    // is used.
    run((3 << 16) | 10, &name, &size);
    EXPECT_EQ(name, gensym("Courier"));
    EXPECT_EQ(size, 14.);

    // Fewer than four arguments: no font word, no font entries.
    t_dictionary *d = dictionary_new();
    t_atom three[3];
    for (int i = 0; i < 3; ++i)
        atom_setlong(three + i, i);
    // Only the count matters here; the values 0, 1 and 2 carry no font word.
    jnewobj_stdargs(d, gensym("newex"), 3, three);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("fontname")));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("fontsize")));
    object_free(d);
}

// The links are written and read by message, while the saved ones are handled through the direct
// calls. Both ways have to reach the same field, or the final check against savedA would fail.
TEST_F(BoxMessages, NextLoadbangIsStoredAndAnsweredThroughTheMessages)
{
    t_object *a = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    t_object *b = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    patchers.push_back(a);
    patchers.push_back(b);

    // Both joined the loadbang queue when built: keep its links to restore.
    void *savedA = nullptr, *savedB = nullptr;
    jpatcher_getnextloadbang(a, &savedA);
    jpatcher_getnextloadbang(b, &savedB);

    object_method(a, gensym("setnextloadbang"), b);
    object_method(b, gensym("setnextloadbang"), nullptr);
    void *next = nullptr;
    object_method(a, gensym("getnextloadbang"), &next);
    EXPECT_EQ(next, b);
    // Starts as a non-null pointer, so the check passes only if the message writes the null link.
    void *fromB = a;
    object_method(b, gensym("getnextloadbang"), &fromB);
    EXPECT_EQ(fromB, nullptr) << "each patcher keeps its own link";

    jpatcher_getnextloadbang(a, nullptr); // nowhere to write: nothing happens
    jpatcher_setnextloadbang(nullptr, b);
    // The real links go back before TearDown frees the patchers; otherwise the queue would keep
    // the test's own a to b chain.
    jpatcher_setnextloadbang(a, savedA);
    jpatcher_setnextloadbang(b, savedB);
    jpatcher_getnextloadbang(a, &next);
    EXPECT_EQ(next, savedA);
}

TEST_F(BoxMessages, TopLevelConstructionIsOneLoadingEventNamingThePatcher)
{
    t_eventcontext *before = eventcontext_get();
    t_object *p = load(R"({"boxes":[
        {"box":{"kivclass":"newobj","text":"kivtest_ctxprobe"}},
        {"box":{"kivclass":"newobj","text":"p inner","patcher":{"boxes":[
            {"box":{"kivclass":"newobj","text":"kivtest_ctxprobe"}}]}}}]})");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(eventcontext_get(), before) << "the context ends with the construction";
    // Two entries: one probe at the top level and one in the subpatcher. The box around the
    // subpatcher is no probe and records nothing.
    ASSERT_EQ(g_seen.size(), 2u);
    for (const Seen &s : g_seen) {
        EXPECT_EQ(s.cls, EVENTCONTEXT_CLASS_LOADING);
        EXPECT_EQ(s.variant, EVENTCONTEXT_VARIANT_CONSTRUCTION);
        EXPECT_EQ(s.object, p) << "the subpatcher's boxes run inside the top patcher's event";
    }

    // A patcher made while another is being built opens no event of its own.
    g_seen.clear();
    symbol *pp = gensym("#P");
    t_object *saved = pp->thing;
    // The thing of #P names the patcher under construction. Setting it by hand makes the next load
    // look like one nested inside p.
    pp->thing = p;
    t_object *child = load(R"({"boxes":[{"box":{"kivclass":"newobj","text":"kivtest_ctxprobe"}}]})");
    // Restored before the asserts, so that a failure cannot leave #P pointing at p, which TearDown
    // frees.
    pp->thing = saved;
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(g_seen.size(), 1u);
    // Without an event of its own the child runs in whatever context surrounded the test: the one
    // seen at the start, or none, which the probe records as -1.
    EXPECT_TRUE(before ? g_seen[0].object == before->ec_object : g_seen[0].cls == -1);
}

} // namespace

} // namespace KIV_TEST_UNIT
