// Attributes and methods every interface class shares: colour, font face,
// justification, click and annotation, sizes; drawing order; the context
// menu model; descriptions and box paths.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/jbox_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/legacy.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/notify_view.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
// Symbols are interned, so equal names give the same pointer and the tests can compare them with
// ==.
symbol *K(const char *s) { return gensym(s); }

// The object inside the boxes: a context menu of its own and a help name.
struct Probe {
    // The header must stay the first member, as the object system handles a Probe through a
    // t_object pointer.
    t_object ob;
    // Written by both probe_menu and probe_ping, so tests read it to see which number reached the
    // object.
    long chosen;
};
// Set by the first SetUp and kept for the whole process.
t_class *s_probe = nullptr;
const char *g_items[] = {"One", "---", "Three"};

// The single outlet is what the "numoutlets" check expects to find.
void *probe_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Probe *>(object_alloc(s_probe));
    if (x)
        outlet_new(x, nullptr);
    return x;
}
// Serves two calls, told apart by *count. On entry 0 asks for the items, and a positive number
// reports the choice. The item texts stay owned by g_items, so the caller must not free or change
// them.
void probe_menu(Probe *x, long *count, char **items)
{
    if (*count > 0) { // the chosen item's number
        x->chosen = *count;
        return;
    }
    for (int i = 0; i < 3; i++)
        items[i] = const_cast<char *>(g_items[i]);
    *count = 3;
}
void probe_ping(Probe *x, t_atom_long n) { x->chosen = n; }

// A copy of the menu last offered, kept so that a test can inspect it after the popup call has
// returned.
kiv::box::ContextMenu g_menu;
// Stands in for the popup: records the menu and answers at once with a fixed number, where 0 means
// that nothing was chosen.
long choose(long n, t_jbox *, t_object *, const kiv::box::ContextMenu &m)
{
    g_menu = m;
    return n;
}
long chooseThree(t_jbox *b, t_object *v, const kiv::box::ContextMenu &m) { return choose(3, b, v, m); }
long chooseNone(t_jbox *b, t_object *v, const kiv::box::ContextMenu &m) { return choose(0, b, v, m); }

struct BoxAttrs : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        // A class is registered once, while SetUp runs for each test. It has to exist before a
        // patcher is loaded, because the saved box text names it.
        if (!s_probe) {
            s_probe = class_new("kivtest_attrprobe", as_method(probe_new), nullptr, sizeof(Probe), nullptr, A_GIMME, 0);
            ASSERT_NE(s_probe, nullptr);
            class_addmethod(s_probe, as_method(probe_menu), "locked_contextmenu", A_CANT, 0);
            // A_LONG lets "ping" be reached by a typed message with an integer, which the
            // "message" test relies on. The menu method takes raw pointers and is therefore
            // A_CANT.
            class_addmethod(s_probe, as_method(probe_ping), "ping", A_LONG, 0);
            class_register(CLASS_BOX, s_probe);
        }
    }
    // Frees the patchers loaded through the fixture, so box pointers taken from them must not
    // outlive a test.
    void TearDown() override
    {
        patchers.freeAll();
    }
    t_object *load(const std::string &json) { return patchers.load(json); }
    // A patcher of n probe boxes with ids obj-1 .. obj-n.
    t_object *patcherOf(int n, const char *extra = "")
    {
        // extra is pasted as it stands after each id, so it must start with a comma, as in
        // ,"hidden":1, and it goes to every box.
        std::string json = R"({"boxes":[)";
        for (int i = 1; i <= n; i++)
            json += std::string(i > 1 ? "," : "") + R"({"box":{"kivclass":"newobj","text":"kivtest_attrprobe","id":"obj-)" +
                    std::to_string(i) + "\"" + extra + "}}";
        return load(json + "]}");
    }
    static t_linklist *list(t_object *p) { return reinterpret_cast<t_jpatcher *>(p)->boxlist; }
    // Returns null when no box has the id. The ids are symbols, so comparing pointers is enough.
    static t_object *byId(t_object *p, const char *id)
    {
        for (t_atom_long i = 0; i < linklist_getsize(list(p)); i++) {
            auto *b = static_cast<t_jbox *>(linklist_getindex(list(p), i));
            if (b->id == K(id))
                return &b->b_ob;
        }
        return nullptr;
    }
    // Arranges the list in the order given by letters naming obj-1.. (A = obj-1); upper-case ones in background.
    static void arrange(t_object *p, const std::string &order, std::vector<t_object *> &named)
    {
        t_linklist *l = list(p);
        std::vector<t_object *> all;
        // The letter's case makes no difference here: 'a' and 'A' both pick named[0]. Background
        // flags are set apart from this, by setBg in the ordering test.
        for (char ch : order)
            all.push_back(named[size_t(toupper(ch) - 'A')]);
        // Chucking takes a box off the list without freeing it, so the same boxes can be appended
        // again in the new order.
        while (linklist_getsize(l) > 0)
            linklist_chuckindex(l, 0);
        for (t_object *b : all)
            linklist_append(list(p), b);
    }
    // The reverse of arrange: writes the list as letters, first in the list first. A box that is
    // not in named adds no letter.
    static std::string order(t_object *p, std::vector<t_object *> &named)
    {
        std::string s;
        for (t_atom_long i = 0; i < linklist_getsize(list(p)); i++)
            for (size_t k = 0; k < named.size(); k++)
                if (linklist_getindex(list(p), i) == named[k])
                    s += char('A' + k);
        return s;
    }
    patcherprobe::Patchers patchers;
};

// Reads the colour back through the attribute, so the test sees what other callers would get.
// Values not delivered stay 0.
std::vector<double> colorOf(t_object *b)
{
    double c[4] = {};
    object_attr_getdouble_array(b, K("color"), 4, c);
    return {c[0], c[1], c[2], c[3]};
}

TEST_F(BoxAttrs, ColorTakesPaletteNumbersThreeOrFourValuesAndRefusesTwo)
{
    t_object *p = patcherOf(1);
    ASSERT_NE(p, nullptr);
    t_object *b = byId(p, "obj-1");
    // Palette entries are given in 0 to 255 and compared as fractions with alpha 1: 204 becomes
    // 0.8.
    auto pal = [](double r, double g, double bl) { return std::vector<double>{r / 255, g / 255, bl / 255, 1}; };
    struct Case {
        std::vector<double> in;
        bool ok;
        std::vector<double> expect;
    };
    // The rows run in order on one box. The last row is refused, so it expects the colour left by
    // the row before it. Numbers 16 and -1 both give white.
    const std::vector<Case> cases = {
        {{3}, true, pal(204, 140, 140)},  {{16}, true, pal(255, 255, 255)}, {{-1}, true, pal(255, 255, 255)},
        {{0.2, 0.4, 0.6}, true, {0.2, 0.4, 0.6, 1}}, {{0.1, 0.2, 0.3, 0.5}, true, {0.1, 0.2, 0.3, 0.5}},
        {{1., 0.}, false, {0.1, 0.2, 0.3, 0.5}},
    };
    for (const Case &c : cases) {
        std::vector<t_atom> av(c.in.size());
        // A single value goes in as an integer, which makes it a palette number. Longer lists go
        // in as floats and are read as red, green, blue and, if given, alpha.
        for (size_t i = 0; i < c.in.size(); i++)
            c.in.size() == 1 ? atom_setlong(&av[i], t_atom_long(c.in[i])) : atom_setfloat(&av[i], c.in[i]);
        EXPECT_EQ(jbox_attrsetcolor(b, nullptr, long(av.size()), av.data()) == KERNEL_ERR_NONE, c.ok);
        std::vector<double> got = colorOf(b);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(got[size_t(i)], c.expect[size_t(i)], 1e-6) << "case " << &c - cases.data() << " value " << i;
    }
}

TEST_F(BoxAttrs, FontFaceJustificationAndSizeSetters)
{
    t_object *p = patcherOf(1);
    ASSERT_NE(p, nullptr);
    t_object *b = byId(p, "obj-1");
    t_jbox *jb = reinterpret_cast<t_jbox *>(b);
    struct Case {
        const char *attr;
        t_atom value;
        int expect;
    };
    auto sym = [](const char *s) { t_atom a; atom_setsym(&a, gensym(s)); return a; };
    auto lng = [](t_atom_long n) { t_atom a; atom_setlong(&a, n); return a; };
    auto flt = [](double f) { t_atom a; atom_setfloat(&a, f); return a; };
    // The order of the rows matters, as they share one box. An unknown face name resets 3 to 0,
    // whereas a float leaves the 2 of the row before. A justification of 5 is out of range and
    // ends as 0.
    for (const Case &c : {Case{"fontface", sym("bold_italic"), 3}, Case{"fontface", sym("heavy"), 0},
                          Case{"fontface", lng(2), 2}, Case{"fontface", flt(1.0), 2},
                          Case{"textjustification", lng(2), 2}, Case{"textjustification", flt(1.0), 2},
                          Case{"textjustification", lng(5), 0}}) {
        // The setter takes a pointer to a writable atom, so it gets a copy of the constant row.
        t_atom v = c.value;
        object_attr_setvalueof(b, K(c.attr), 1, &v);
        EXPECT_EQ(std::string(c.attr) == "fontface" ? jb->fontface : jb->textjustification, c.expect) << c.attr;
    }
    object_attr_setfloat(b, K("fontsize"), 2.);
    EXPECT_GE(jb->fontsize, 4.) << "sizes below 4 are raised";
}

TEST_F(BoxAttrs, IgnoreClickDisablesTheAnnotationOnlyWhenEitherValueIsOn)
{
    t_object *p = patcherOf(1);
    ASSERT_NE(p, nullptr);
    t_object *b = byId(p, "obj-1");
    object_attr_setlong(b, K("ignoreclick"), 0);
    // Asks whether "disabled" exists at all, not for its value: setting ignoreclick from 0 to 0
    // must not create it.
    EXPECT_FALSE(object_attr_attr_get(b, K("annotation"), K("disabled"))) << "never ignored clicks: untouched";
    object_attr_setlong(b, K("ignoreclick"), 1);
    EXPECT_TRUE(object_attr_getdisabled(b, K("annotation")));
    // Clicks were ignored until now, so this time setting 0 does act and enables the annotation
    // again.
    object_attr_setlong(b, K("ignoreclick"), 0);
    EXPECT_FALSE(object_attr_getdisabled(b, K("annotation")));

    // Annotation and hint take a symbol's text; anything else changes nothing.
    object_attr_setsym(b, K("annotation"), K("a note"));
    EXPECT_EQ(object_attr_getsym(b, K("annotation")), K("a note"));
    // An integer is not accepted as text, and the earlier note must survive the attempt.
    object_attr_setlong(b, K("annotation"), 5);
    EXPECT_EQ(object_attr_getsym(b, K("annotation")), K("a note"));
    object_attr_setsym(b, K("hint"), K("tip"));
    EXPECT_EQ(object_attr_getsym(b, K("hint")), K("tip"));
}

TEST_F(BoxAttrs, SizeAndPositionReachBothRectangles)
{
    t_object *p = patcherOf(1);
    ASSERT_NE(p, nullptr);
    t_object *b = byId(p, "obj-1");
    t_jbox *jb = reinterpret_cast<t_jbox *>(b);
    jb->boxstate &= ~JBOX_STATE_LAYOUTPENDING;
    t_atom av[4];
    atom_setfloat(av, 50);
    atom_setfloat(av + 1, 20);
    ASSERT_EQ(object_attr_setvalueof(b, K("size"), 2, av), KERNEL_ERR_NONE);
    EXPECT_EQ(jb->patching_rect.width, 50);
    EXPECT_EQ(jb->presentation_rect.width, 50) << "outside presentation too";
    // Only a lower bound, unlike the exact width: the box may end up taller than asked.
    EXPECT_GE(jb->presentation_rect.height, 20);
    // The atoms are good and just the count of 1 is wrong, so the error comes from the count.
    EXPECT_NE(object_attr_setvalueof(b, K("patching_size"), 1, av), KERNEL_ERR_NONE) << "needs exactly two";
    atom_setfloat(av, 7);
    atom_setfloat(av + 1, 8);
    atom_setfloat(av + 2, 99); // a third atom is ignored
    object_attr_setvalueof(b, K("position"), 3, av);
    EXPECT_EQ(jb->patching_rect.x, 7);
    EXPECT_EQ(jb->presentation_rect.y, 8);
    // Moving the box must leave the width set through "size" alone.
    EXPECT_EQ(jb->patching_rect.width, 50);

    // Read-only attributes answer from the box's state.
    EXPECT_EQ(object_attr_getsym(b, K("kivclass")), K("kivtest_attrprobe"));
    EXPECT_EQ(object_attr_getobj(b, K("object")), jb->object);
    EXPECT_EQ(object_attr_getobj(b, K("patcher")), p);
    // The one outlet made in probe_new.
    EXPECT_EQ(object_attr_getlong(b, K("numoutlets")), 1);
    EXPECT_EQ(object_attr_getsym(b, K("description")), K("kivtest_attrprobe"));
    EXPECT_EQ(object_attr_attr_getlong(b, K("patching_rect"), K("jboxattr")), 1);
}

// The attribute values a box reads from its saved keys, as text.
std::string attrText(t_object *b, const char *name)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(b, K(name), &ac, &av) != KERNEL_ERR_NONE)
        return "?";
    std::string s;
    for (long i = 0; i < ac; i++) {
        char buf[64];
        if (atom_gettype(av + i) == A_SYM)
            s += atom_getsym(av + i)->name;
        else {
            // Integers are read as floats too, and %g drops trailing zeros and small rounding: 1
            // prints as 1, and a stored 0.1 as 0.1 even if held in single precision.
            std::snprintf(buf, sizeof buf, "%g", atom_getfloat(av + i));
            s += buf;
        }
        if (i + 1 < ac)
            s += " ";
    }
    sysmem_freeptr(av);
    return s;
}

TEST_F(BoxAttrs, SavedKeysReachTheBoxAttributesWhateverTheirOrder)
{
    // Each key as saved, and what the box answers for it after loading.
    struct Case {
        // json is pasted unquoted into the file, so string values carry their own quotes, while
        // expect is the plain text attrText returns.
        const char *key, *json, *expect;
    };
    const std::vector<Case> cases = {
        {"patching_rect", "[10,20,70,22]", "10 20 70 22"}, {"hint", "\"a hint\"", "a hint"},
        {"hidden", "1", "1"}, {"fontname", "\"Courier\"", "Courier"}, {"fontface", "1", "1"},
        {"color", "[0.1,0.2,0.3,0.4]", "0.1 0.2 0.3 0.4"},
        {"varname", "\"vv\"", "vv"}, {"background", "1", "1"}, {"ignoreclick", "1", "1"},
        {"annotation", "\"a note\"", "a note"}, {"textjustification", "2", "2"},
        {"presentation", "1", "1"}, {"presentation_rect", "[5,6,30,40]", "5 6 30 40"},
    };
    // Forwards and backwards: the keys are read in construction's order, not the file's.
    for (bool reversed : {false, true}) {
        std::string keys;
        for (size_t i = 0; i < cases.size(); i++) {
            // Counts down from the last row when reversed: with 13 rows, i = 0 takes row 12 and i
            // = 12 takes row 0.
            const Case &c = cases[reversed ? cases.size() - 1 - i : i];
            // The comma goes before each key because patcherOf appends the text right after the
            // id.
            keys += std::string(",\"") + c.key + "\":" + c.json;
        }
        // Drops the patcher of the first round, so the second starts without its boxes.
        patchers.freeAll();
        t_object *p = patcherOf(1, keys.c_str());
        ASSERT_NE(p, nullptr);
        t_object *b = byId(p, "obj-1");
        ASSERT_NE(b, nullptr);
        for (const Case &c : cases)
            EXPECT_EQ(attrText(b, c.key), c.expect) << c.key << (reversed ? " (reversed)" : "");
    }
}

TEST_F(BoxAttrs, AViewSeesTheSavedKeysSetInConstructionsOrder)
{
    // A view of the patcher hears each setter that tells the patcher, in the
    // order construction sets the keys, whatever the file's order.
    t_object *p = load(R"({"boxes":[]})");
    ASSERT_NE(p, nullptr);
    // The view writes into this vector, so the vector must outlive it; the view is freed at the
    // end of the test.
    std::vector<std::string> log;
    notifytest::View *v = notifytest::addView(p, &log);
    // Six keys are saved, yet only four are heard: fontface and patching_rect add no "boxnotify"
    // line. ignoreclick stands first here but is reported last of the four.
    const char *keys = R"("ignoreclick":1,"hidden":1,"color":[0.1,0.2,0.3,1.0],"background":1,)"
                       R"("patching_rect":[1,2,60,22],"fontface":1)";
    std::vector<std::string> first;
    for (bool reversed : {false, true}) {
        std::string json = reversed ? R"({"box":{"fontface":1,"patching_rect":[1,2,60,22],"background":1,)"
                                      R"("color":[0.1,0.2,0.3,1.0],"hidden":1,"ignoreclick":1,)"
                                    : std::string(R"({"box":{)") + keys + ",";
        // The two boxes share one patcher and get the ids obj-1 and obj-2. The keys that make the
        // box follow the listed ones, so both texts end alike.
        json += R"("kivclass":"newobj","text":"kivtest_attrprobe","id":"obj-)" + std::to_string(reversed ? 2 : 1) + "\"}}";
        t_dictionary *d = dictionary_new();
        ASSERT_EQ(dictionary_deserializeblob(d, long(json.size()), json.c_str()), KERNEL_ERR_NONE);
        // Forgets what was logged before, so the list holds the notices of this one box.
        log.clear();
        t_atom arg, result;
        atom_setobj(&arg, d);
        jpatcher_newobject(p, gensym("newobject"), 1, &arg, &result);
        // The dictionary still belongs to the caller after the box is built, so it is freed here,
        // before the ASSERT could return early.
        object_free(d);
        ASSERT_NE(atom_getobj(&result), nullptr);
        std::vector<std::string> boxnotes;
        // Keeps the lines that begin with "boxnotify:"; rfind with position 0 can match only at
        // the start.
        for (const std::string &line : log)
            if (line.rfind("boxnotify:", 0) == 0)
                boxnotes.push_back(line);
        EXPECT_FALSE(boxnotes.empty());
        if (!reversed)
            first = boxnotes;
        else
            EXPECT_EQ(boxnotes, first) << "the file's order does not matter";
    }
    // The saved keys, then the box is ready ("newobject").
    EXPECT_EQ(first, (std::vector<std::string>{"boxnotify:hidden:other", "boxnotify:color:other",
                                                "boxnotify:background:other", "boxnotify:ignoreclick:other",
                                                "boxnotify:newobject:other"}));
    // The view goes before TearDown frees the patcher it is watching, and before log is destroyed.
    object_free(&v->ob);
}

TEST_F(BoxAttrs, OrderOperationsKeepTheBackgroundLayerFirst)
{
    t_object *p = patcherOf(4);
    ASSERT_NE(p, nullptr);
    std::vector<t_object *> n = {byId(p, "obj-1"), byId(p, "obj-2"), byId(p, "obj-3"), byId(p, "obj-4")};
    // Writes the field directly. Setting the "background" attribute would also move the box, as
    // the end of this test shows, and spoil the arrangement.
    auto setBg = [&](const std::vector<int> &bg) {
        for (t_object *b : n)
            reinterpret_cast<t_jbox *>(b)->background = 0;
        for (int i : bg)
            reinterpret_cast<t_jbox *>(n[size_t(i)])->background = 1;
    };
    using Op = t_atom_long (*)(t_object *);
    struct Case {
        const char *start;
        std::vector<int> bg;
        Op op;
        // An index into n, so 0 is obj-1, wherever the box stands in the list at the time.
        int box;
        const char *expect;
        // Tells two kinds of standing still apart. With A and B in the background, sending C
        // backward leaves ABCD and answers 0, as the layer edge holds it. With no background
        // boxes, sending A backward answers -1, as it is already at the end of the list.
        t_atom_long answer;
    };
    // A, B are background boxes in the X Y A B cases of the description (here A B C D).
    const std::vector<Case> cases = {
        {"ABC", {}, jbox_bringtofront, 0, "BCA", 0},
        {"ABC", {}, jbox_sendtoback, 2, "CAB", 0},
        {"ABCD", {0, 1}, jbox_sendtoback, 3, "ABDC", 0},
        {"ABCD", {0, 1}, jbox_bringtofront, 0, "BACD", 0},
        {"ABCD", {0, 1}, jbox_sendbackward, 2, "ABCD", 0},
        {"ABCD", {0, 1}, jbox_bringforward, 1, "ABCD", 0},
        {"ABCD", {0, 1}, jbox_bringforward, 0, "BACD", 0},
        {"ABCD", {}, jbox_sendbackward, 0, "ABCD", -1},
        {"ABCD", {}, jbox_orderincrement, 1, "ACBD", 0},
        {"ABCD", {}, jbox_orderdecrement, 2, "ACBD", 0},
        {"ABCD", {}, jbox_orderdecrement, 0, "ABCD", -1},
        {"ABCD", {}, jbox_orderincrement, 3, "ABCD", -1},
    };
    for (const Case &c : cases) {
        // Names the row in the failure output, such as "ABC box A -> BCA".
        SCOPED_TRACE(std::string(c.start) + " box " + char('A' + c.box) + " -> " + c.expect);
        // The same four boxes serve all rows, so both the flags and the order are set anew for
        // each.
        setBg(c.bg);
        arrange(p, c.start, n);
        EXPECT_EQ(c.op(n[size_t(c.box)]), c.answer);
        EXPECT_EQ(order(p, n), c.expect);
    }
    setBg({0, 1});
    arrange(p, "ABCD", n);
    // C is the first box above the background, so it cannot go further back, while D can pass C.
    // In the same way B is the last background box and cannot come forward, while A can pass B.
    EXPECT_FALSE(jbox_canmovebackward(n[2]));
    EXPECT_TRUE(jbox_canmovebackward(n[3]));
    EXPECT_FALSE(jbox_canmoveforward(n[1]));
    EXPECT_TRUE(jbox_canmoveforward(n[0]));
    // "background" 1 on the frontmost box sends it to the very back.
    object_attr_setlong(n[3], K("background"), 1);
    EXPECT_EQ(order(p, n), "DABC");
    EXPECT_EQ(reinterpret_cast<t_jbox *>(n[3])->background, 1);
    // A direct placement is not held to the layers: C is not a background box, yet it lands
    // between D and A, which are.
    EXPECT_EQ(jbox_orderbefore(n[2], n[0]), 0);
    EXPECT_EQ(order(p, n), "DCAB");
    EXPECT_EQ(jbox_orderafter(n[3], n[1]), 0);
    EXPECT_EQ(order(p, n), "CABD");
}

TEST_F(BoxAttrs, OrderAcrossPatchersIsRefusedAndMovesDuringIterationWait)
{
    t_object *p = patcherOf(2);
    t_object *q = patcherOf(1);
    ASSERT_TRUE(p && q);
    std::vector<t_object *> n = {byId(p, "obj-1"), byId(p, "obj-2")};
    arrange(p, "AB", n);
    // The reference box lives in another patcher, so the call answers -1 and leaves the list as it
    // was.
    EXPECT_EQ(jbox_orderbefore(n[1], byId(q, "obj-1")), -1);
    EXPECT_EQ(order(p, n), "AB");

    struct Ctx {
        t_object *box;
        // -5 marks that the call has not been made yet; it is neither of the answers, 0 and -1,
        // seen from the order operations.
        t_atom_long answer;
    } ctx{n[0], -5};
    auto visit = [](void *, void *arg) -> t_atom_long {
        auto *c = static_cast<Ctx *>(arg);
        // The visitor runs for each box on the list, but the move is asked for just once.
        if (c->answer == -5)
            c->answer = jbox_bringtofront(c->box);
        return 0;
    };
    // The + turns the lambda into a plain function pointer, which works only while it captures
    // nothing; the state travels through ctx instead.
    linklist_funall(list(p), reinterpret_cast<method>(+visit), &ctx);
    // The request is accepted with 0 although the box has not moved yet, so 0 does not mean that
    // the new order is in place.
    EXPECT_EQ(ctx.answer, 0);
    EXPECT_EQ(order(p, n), "AB") << "not while the list is iterated";
    // The queue may need more than one pass. The bound of 5 makes a move that never comes a
    // failure instead of a hang.
    for (int i = 0; i < 5 && order(p, n) == "AB"; i++)
        sched_dequeue();
    EXPECT_EQ(order(p, n), "BA") << "from the low-priority queue afterwards";
}

TEST_F(BoxAttrs, ContextMenuListsTheClassItemsAndCallsBackWithTheChoice)
{
    t_object *p = patcherOf(1);
    ASSERT_NE(p, nullptr);
    t_object *b = byId(p, "obj-1");
    auto *probe = reinterpret_cast<Probe *>(reinterpret_cast<t_jbox *>(b)->object);
    // The popup handler is global, so the previous one is kept and put back at the end for other
    // tests.
    auto old = kiv::box::setContextMenuPopup(chooseThree);
    EXPECT_EQ(jbox_boxcontextmenu(b, nullptr), 3);
    ASSERT_EQ(g_menu.items.size(), 3u);
    EXPECT_EQ(g_menu.items[0].name, "One");
    EXPECT_TRUE(g_menu.items[1].separator);
    // The separator takes a number of its own, so "Three" has id 3, not 2. That is also the number
    // handed back to the object.
    EXPECT_EQ(g_menu.items[2].id, 3);
    EXPECT_DOUBLE_EQ(g_menu.fontsize, 10.5);
    EXPECT_NEAR(g_menu.hilite.green, 210 / 255., 1e-9);
    EXPECT_EQ(probe->chosen, 3);

    // Cleared so that a leftover 3 cannot be mistaken for a call back.
    probe->chosen = 0;
    kiv::box::setContextMenuPopup(chooseNone);
    // Still 3 although nothing was chosen: the answer is the number of items, not the choice.
    EXPECT_EQ(jbox_boxcontextmenu(b, nullptr), 3);
    EXPECT_EQ(probe->chosen, 0) << "nothing chosen, no call back";
    kiv::box::setContextMenuPopup(old);
}

TEST_F(BoxAttrs, MessagesToTheObjectAndWhatItUnderstands)
{
    t_object *p = patcherOf(1);
    ASSERT_NE(p, nullptr);
    t_object *b = byId(p, "obj-1");
    auto *probe = reinterpret_cast<Probe *>(reinterpret_cast<t_jbox *>(b)->object);
    t_atom av[2];
    // The first atom is the message name and the rest are its arguments, so this sends "ping 42"
    // to the object inside the box.
    atom_setsym(av, K("ping"));
    atom_setlong(av + 1, 42);
    object_method_typed(b, K("message"), 2, av, nullptr);
    EXPECT_EQ(probe->chosen, 42);

    t_atom rv;
    for (auto [name, expect] : {std::pair{"ping", 1}, std::pair{"pong", 0}}) {
        atom_setsym(av, K(name));
        // Starts at -1, so a method that leaves the result untouched fails for both names.
        atom_setlong(&rv, -1);
        object_method_typed(b, K("understands"), 1, av, &rv);
        EXPECT_EQ(atom_getlong(&rv), expect) << name;
    }
    // Captures console posts from here on, so that the line from boxdump can be compared.
    kivtest::PostCapture posts;
    object_method(b, K("boxdump"));
    std::vector<std::string> texts = posts.texts();
    // Must be an ASSERT, as the next line reads texts[0].
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "jbox: varname=[] kivclass=[kivtest_attrprobe] background=[0]");
}

TEST_F(BoxAttrs, BoxPathClimbsThroughEnclosingBoxes)
{
    t_object *p = load(R"({"boxes":[{"box":{"kivclass":"newobj","text":"p inner","id":"obj-2",
        "patcher":{"boxes":[{"box":{"kivclass":"newobj","text":"kivtest_attrprobe","id":"obj-5"}}]}}}]})");
    ASSERT_NE(p, nullptr);
    t_object *outer = byId(p, "obj-2");
    ASSERT_NE(outer, nullptr);
    // The object inside a "p" box is the inner patcher itself, so byId can search it like the
    // outer one.
    auto *sub = reinterpret_cast<t_object *>(reinterpret_cast<t_jbox *>(outer)->object);
    ASSERT_NE(sub, nullptr);
    t_object *inner = byId(sub, "obj-5");
    ASSERT_NE(inner, nullptr);
    // The ids run from the outermost box inwards, joined by "::". The box in the top patcher has
    // just its own id.
    EXPECT_EQ(jbox_get_boxpath(inner), K("obj-2::obj-5"));
    EXPECT_EQ(jbox_get_boxpath(outer), K("obj-2"));
    EXPECT_EQ(jbox_get_boxpath(nullptr), K(""));
    // Checks the beginning alone, so whatever follows "patcher - " is left open.
    EXPECT_EQ(std::string(jbox_getdescription(outer)->name).rfind("patcher - ", 0), 0u);

    char buf[64];
    jbox_get_helpname_for_namespace(inner, K("box"), buf, sizeof buf);
    EXPECT_STREQ(buf, "kivtest_attrprobe");
}

} // namespace

namespace {

TEST_F(BoxAttrs, HoverAndDropLeaveNoViewBehindAndNamesFallBackToTheClass)
{
    t_object *p = patcherOf(1);
    ASSERT_NE(p, nullptr);
    t_object *b = byId(p, "obj-1");
    t_jbox *jb = reinterpret_cast<t_jbox *>(b);
    jbox_dragenter(b, nullptr, nullptr);
    EXPECT_EQ(jb->draghover, 1);
    jbox_dragexit(b, nullptr, nullptr);
    EXPECT_EQ(jb->draghover, 0);
    // Hovers again, so the drop starts with the flag at 1 and has to clear it without a dragexit.
    jbox_dragenter(b, nullptr, nullptr);
    jbox_dragdrop(b, nullptr, p, nullptr, 1, 2);
    EXPECT_EQ(jb->draghover, 0);
    EXPECT_EQ(jb->dropview, nullptr) << "only set while the drop runs";
    EXPECT_EQ(jbox_acceptsdrag(b, nullptr, nullptr), 0) << "no drag, nothing taken";

    // Room for 7 characters and the terminator: "kivtest_attrprobe" is cut to "kivtest". The x
    // filling shows whether the name and its terminator were really written.
    char buf[8] = "xxxxxxx";
    jbox_get_helpname_for_namespace(b, K("other"), buf, sizeof buf);
    EXPECT_STREQ(buf, "kivtest") << "class name, cut to the buffer";
    EXPECT_EQ(jbox_is_empty_newobj(b), 0) << "no text field: not an empty object box";
    EXPECT_EQ(jbox_getdescription(nullptr), K(""));
}

} // namespace

} // namespace KIV_TEST_UNIT
