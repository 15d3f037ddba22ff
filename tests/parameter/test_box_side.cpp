// The box side of parameters: classes that take parameter mode, wrapped
// messages, the valueof attribute and its mirrors, the value road (setting
// states, speed limit, modulation) and the box-side queries.
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/sched.h"
#include "parameter/param_flow.h"
#include "parameter/param_object.h"
#include "kiv/qelem.h"
#include "kivtest.h"
#include "patcher_json.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// ---- a parameter-capable test box ----

struct ParamBox {
    t_object ob;
    double value;
    double reentry; // set through valueof from inside setvalueof when not NaN
};

// One line for each logged call into the test box's methods, in call order. Tests compare the
// whole log, which checks the order and also that nothing else was called.
std::vector<std::string> g_log;
// The live test boxes in order of creation: pbox_new appends and pbox_free removes, so the back is
// the newest one.
std::vector<ParamBox *> g_boxes;
t_class *g_class = nullptr;

// %g drops trailing zeros, so 20.0 is logged as "20" and 12.5 as "12.5"; expected log lines must
// be written that way.
std::string num(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

void *pbox_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<ParamBox *>(object_alloc(g_class));
    if (x) {
        x->value = 0;
        // Zero would be a value to set, so NaN stands for no re-entry.
        x->reentry = NAN;
        g_boxes.push_back(x);
    }
    return x;
}
void pbox_free(ParamBox *x) { std::erase(g_boxes, x); }

long pbox_getvalueof(ParamBox *x, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE)
        return -1;
    atom_setfloat(*av, x->value);
    *ac = 1;
    return 0;
}
long pbox_setvalueof(ParamBox *x, long ac, t_atom *av)
{
    if (ac < 1)
        return -1;
    x->value = atom_getfloat(av);
    // Logged before the re-entry below, so a nested setting that got through would show as a
    // second line after this one.
    g_log.push_back("setvalueof " + num(x->value));
    if (!std::isnan(x->reentry))
        object_attr_setfloat(x, gensym("valueof"), x->reentry);
    return 0;
}

void pbox_int(ParamBox *, t_atom_long n) { g_log.push_back("int " + num(double(n))); }
// The answer replaces the message's argument: an int 7 goes on to pbox_int and pbox_int_post as 8.
t_atom_long pbox_int_pre(ParamBox *, t_atom_long n)
{
    g_log.push_back("pre " + num(double(n)));
    return n + 1;
}
void pbox_int_post(ParamBox *, t_atom_long n) { g_log.push_back("post " + num(double(n))); }
void pbox_float(ParamBox *, double f) { g_log.push_back("float " + num(f)); }
void pbox_list(ParamBox *, symbol *, long ac, t_atom *av)
{
    g_log.push_back("list " + num(ac ? atom_getfloat(av) : 0));
}

// Registers the class once per process. g_class is set last, and pbox_new allocates from it, so
// this has to run before a patcher with the box is loaded.
void registerParamBox()
{
    if (g_class)
        return;
    t_class *c = class_new("kivparambox", as_method(pbox_new), as_method(pbox_free), sizeof(ParamBox), nullptr,
                           A_GIMME, 0);
    // Of the three wrapped messages int alone has a pre and a post method; float and list go the
    // plain road, so the tests can compare the two.
    class_parameter_addmethod(c, as_method(pbox_int), "int", PARAMETER_METHOD_FLAG_PRE | PARAMETER_METHOD_FLAG_POST,
                              as_method(pbox_int_pre), as_method(pbox_int_post), A_LONG, 0);
    class_parameter_addmethod(c, as_method(pbox_float), "float", 0, A_FLOAT, 0);
    class_parameter_addmethod(c, as_method(pbox_list), "list", 0, A_GIMME, 0);
    // Both value methods are in place before the class is registered. A box class with just one of
    // them does not take parameter mode, as the first test below checks.
    class_addmethod(c, as_method(pbox_getvalueof), "getvalueof", A_CANT, 0);
    class_addmethod(c, as_method(pbox_setvalueof), "setvalueof", A_CANT, 0);
    class_register(CLASS_BOX, c);
    g_class = c;
}

// The record hangs on the object under the key "_parameter". r starts null and stays so when there
// is none, which is why the lookup's own answer is not needed.
t_param_object *recordOf(t_object *x)
{
    t_object *r = nullptr;
    object_obex_lookup(x, gensym("_parameter"), &r);
    return reinterpret_cast<t_param_object *>(r);
}

// Collects the box's attributes whose names start with the 11 characters "_parameter_";
// parameter_enable has no leading underscore and stays out. The name array is the caller's to
// free, while the symbols in it are not. A set makes the comparison independent of attribute
// order.
std::set<std::string> mirrored(t_object *x)
{
    std::set<std::string> out;
    long n = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(x, &n, &names) == KERNEL_ERR_NONE && names) {
        for (long i = 0; i < n; i++)
            if (!std::strncmp(names[i]->name, "_parameter_", 11))
                out.insert(names[i]->name);
        sysmem_freeptr(names);
    }
    return out;
}

// Reads through the attribute and not from x->value, so a test sees what the parameter side
// answers.
double valueofOf(t_object *x) { return object_attr_getfloat(x, gensym("valueof")); }

// Runs each test with an empty log and its own patchers. The box class and g_boxes outlive a test,
// so load counts boxes relative to what was there before.
class BoxSide : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        registerParamBox();
        g_log.clear();
        // Time goes back to 1000 for each test, so the later times the tests set, such as 2000 or
        // 3000, lie ahead of it whatever ran before.
        scheduler_settime(nullptr, 1000);
    }
    void TearDown() override { patchers.freeAll(); }

    // A patcher holding one kivparambox in parameter mode whose valueof
    // settings are the JSON members given; loaded and named (the load step).
    ParamBox *load(const std::string &settings)
    {
        std::string box = R"({"box":{"kivclass":"newobj","id":"obj-1","text":"kivparambox",)"
                          R"("patching_rect":[10,10,80,22],"saved_object_attributes":{"parameter_enable":1},)"
                          R"("saved_attribute_attributes":{"valueof":{)" +
                          settings + "}}}}";
        // Taken before the load, so that the check below catches both a box that was not made and
        // one too many. After it, the back of g_boxes is this load's box.
        size_t before = g_boxes.size();
        t_object *p = patchers.load(kivtest::json::patcher({box}, {}));
        if (!p || g_boxes.size() != before + 1)
            return nullptr;
        // Starts the load step that names the records; one pass of the queue follows for work put
        // off to it. Tests that read the long name or the initialized flag count on both.
        object_notify(p, gensym("loadbang_parameter"), nullptr);
        sched_dequeue();
        return g_boxes.back();
    }
    // The parameter record of a box loaded as above; null without either.
    t_param_object *loadRecord(const std::string &settings)
    {
        ParamBox *x = load(settings);
        return x ? recordOf(&x->ob) : nullptr;
    }

    patcherprobe::Patchers patchers;
};

// ---- classes ----

TEST(ParameterClasses, OnlyBoxClassesWithBothValueMethodsTakeParameterMode)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    // Each row after the first drops one condition: setvalueof, getvalueof, then the box
    // namespace. Keeping the other two shows that each condition is needed by itself.
    struct Case {
        const char *name;
        symbol *ns;
        bool get, set, capable;
    } cases[] = {
        {"kivpc_both", CLASS_BOX, true, true, true},
        {"kivpc_getonly", CLASS_BOX, true, false, false},
        {"kivpc_setonly", CLASS_BOX, false, true, false},
        {"kivpc_nobox", CLASS_NOBOX, true, true, false},
    };
    for (const Case &k : cases) {
        // These classes are looked at but no object of them is made: pbox_new allocates from
        // g_class and would give a kivparambox.
        t_class *c = class_new(k.name, as_method(pbox_new), nullptr, sizeof(ParamBox), nullptr, A_GIMME, 0);
        if (k.get)
            class_addmethod(c, as_method(pbox_getvalueof), "getvalueof", A_CANT, 0);
        if (k.set)
            class_addmethod(c, as_method(pbox_setvalueof), "setvalueof", A_CANT, 0);
        class_register(k.ns, c);
        // The capability shows in two places that have to agree, the class flag and the
        // parameter_enable attribute.
        EXPECT_EQ((c->c_flags & class_flag_parameter) != 0, k.capable) << k.name;
        EXPECT_EQ(class_attr_get(c, gensym("parameter_enable")) != nullptr, k.capable) << k.name;
    }
    // The dict box has both: a blob parameter when put in parameter mode.
    t_class *dict = class_findbyname(CLASS_BOX, gensym("dict"));
    if (dict)
        EXPECT_TRUE(dict->c_flags & class_flag_parameter);
}

// ---- records and attributes ----

TEST_F(BoxSide, ModeOffAndOnKeepsTheRecordAndItsNameWhileTheMirrorsGoAndCome)
{
    // Type 0 is the float type, which decides the mirrors expected below.
    ParamBox *x = load(R"("parameter_longname":"gain","parameter_type":0)");
    ASSERT_NE(x, nullptr);
    t_param_object *r = recordOf(&x->ob);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->longname->name), "gain");
    EXPECT_TRUE(r->initialized);
    // A float box with the default type choices shows these mirrors.
    const std::set<std::string> floatMirrors = {
        "_parameter_type",      "_parameter_order",   "_parameter_linknames",     "_parameter_longname",
        "_parameter_shortname", "_parameter_range",   "_parameter_modmode",       "_parameter_modrange",
        "_parameter_initial_enable", "_parameter_initial", "_parameter_unitstyle", "_parameter_units",
        "_parameter_exponent",  "_parameter_steps",   "_parameter_speedlim",      "_parameter_defer",
        "_parameter_invisible"};
    // The sets are compared whole, so a mirror too many fails just like a missing one. The limits
    // have no mirrors of their own here; there is one "_parameter_range".
    EXPECT_EQ(mirrored(&x->ob), floatMirrors);

    // r is read again after the switch: the record goes inactive but stays alive. The same pointer
    // has to come back when the mode is turned on, or the settings would have been lost with the
    // old record.
    object_attr_setlong(x, gensym("parameter_enable"), 0);
    EXPECT_EQ(r->state, PARAMETER_STATE_INACTIVE);
    EXPECT_TRUE(mirrored(&x->ob).empty());
    EXPECT_EQ(object_attr_get(x, gensym("valueof")), nullptr);

    object_attr_setlong(x, gensym("parameter_enable"), 1);
    EXPECT_EQ(recordOf(&x->ob), r);
    EXPECT_EQ(r->state, PARAMETER_STATE_ACTIVE);
    EXPECT_EQ(std::string(r->longname->name), "gain");
    EXPECT_EQ(mirrored(&x->ob), floatMirrors);
}

// A box is given a made-up name only when its record has no long name to
// give (the name is then the record's); making one searches the patcher.
TEST_F(BoxSide, OnlyARecordWithoutALongNameGivesItsBoxAName)
{
    struct Case {
        const char *settings;
        const char *boxName, *longName;
    } cases[] = {
        {R"("parameter_longname":"gain","parameter_type":0)", "", "gain"},
        {R"("parameter_type":0)", "kivparambox", "kivparambox"},
    };
    for (const Case &k : cases) {
        t_param_object *r = loadRecord(k.settings);
        ASSERT_TRUE(r && r->longname) << k.settings;
        // Each round loads another patcher with an "obj-1" in it, and none is freed before
        // TearDown, so the box is looked up in the newest one.
        t_symbol *boxName = jbox_get_varname(patcherprobe::boxWithId(patchers.back(), "obj-1"));
        EXPECT_STREQ(boxName ? boxName->name : "", k.boxName) << k.settings;
        EXPECT_STREQ(r->longname->name, k.longName) << k.settings;
    }
}

TEST_F(BoxSide, SavedSettingsTakeEffectWithTheirOldForms)
{
    // The middle row shows that a limit other than the old 0 passes through as it is: 25.0 stays
    // 25.
    struct Case {
        const char *settings;
        long type;
        double speedlim;
    } cases[] = {
        // An old speed limit of 0 (an integer) means 1 ms.
        {R"("parameter_type":0,"parameter_speedlim":0)", 0, 1.0},
        {R"("parameter_type":1,"parameter_speedlim":25.0)", 1, 25.0},
        // No type saved and no class type: a blob.
        {R"("parameter_speedlim":3.5)", 3, 3.5},
    };
    for (const Case &k : cases) {
        t_param_object *r = loadRecord(k.settings);
        ASSERT_NE(r, nullptr) << k.settings;
        EXPECT_EQ(r->type, k.type) << k.settings;
        EXPECT_DOUBLE_EQ(r->speedlim, k.speedlim) << k.settings;
    }
}

// Numbers saved as text read as numbers; text that is none reads as 0 with
// the kernel's warning.
TEST_F(BoxSide, SettingsSavedAsTextReadAsNumbers)
{
    // Settings a row leaves out show their defaults: the first row gives no minimum and gets 0,
    // the second gives no limits and gets 0 and 127. In the third, "-2.5" is read as a number
    // while "abc" gives a maximum of 0 and the warning.
    struct Case {
        const char *settings;
        long type, invisible;
        double mmin, mmax;
        const char *warning;
    } cases[] = {
        {R"("parameter_type":"1","parameter_invisible":"2","parameter_mmax":"99")", 1, 2, 0, 99, nullptr},
        {R"("parameter_type":"3","parameter_invisible":"1")", 3, 1, 0, 127, nullptr},
        {R"("parameter_type":0,"parameter_mmin":"-2.5","parameter_mmax":"abc")", 0, 0, -2.5, 0, "abc: bad number"},
    };
    for (const Case &k : cases) {
        // In place before the load, because the text is read, and the warning posted, during it.
        kivtest::PostCapture cap;
        t_param_object *r = loadRecord(k.settings);
        ASSERT_NE(r, nullptr) << k.settings;
        EXPECT_EQ(r->type, k.type) << k.settings;
        EXPECT_EQ(r->invisible, k.invisible) << k.settings;
        EXPECT_DOUBLE_EQ(r->mmin, k.mmin) << k.settings;
        EXPECT_DOUBLE_EQ(r->mmax, k.mmax) << k.settings;
        bool warned = false;
        for (const auto &line : cap.lines()) {
            // Holds for each captured line: a row that expects no warning compares with the empty
            // text, so a posted line with text in it fails the row.
            EXPECT_EQ(line.text, k.warning ? k.warning : "") << k.settings;
            warned = warned || (line.kind == POSTKIND_WARNING && k.warning && line.text == k.warning);
        }
        EXPECT_EQ(warned, k.warning != nullptr) << k.settings;
    }
}

TEST_F(BoxSide, TypeChoicesFollowTypeEnable)
{
    ParamBox *x = load(R"("parameter_type":0)");
    ASSERT_NE(x, nullptr);
    // The valueof attribute is an object with attributes of its own. The type and its choices are
    // set on it, while the box shows just the mirrors.
    auto *va = static_cast<t_object *>(object_attr_get(x, gensym("valueof")));
    ASSERT_NE(va, nullptr);
    // Joins the names in the type's menu with commas; the result is empty when the query fails.
    // The atoms are the caller's to free.
    auto choices = [&] {
        long ac = 0;
        t_atom *av = nullptr;
        std::string s;
        if (object_attr_attr_getvalueof(va, gensym("parameter_type"), gensym("enumvals"), &ac, &av) == 0) {
            for (long i = 0; i < ac; i++)
                s += std::string(i ? "," : "") + atom_getsym(av + i)->name;
            sysmem_freeptr(av);
        }
        return s;
    };
    // The three levels narrow the choice: 2, the default here, offers all four types, 1 drops
    // Blob, and 0 takes the type's mirror off the box and makes setting the type have no effect.
    EXPECT_EQ(choices(), "Float,Int (0-255),Enum,Blob");
    EXPECT_EQ(object_attr_getlong(va, gensym("parameter_type_enable")), 2);
    object_attr_setlong(va, gensym("parameter_type_enable"), 1);
    EXPECT_EQ(choices(), "Float,Int (0-255),Enum");
    object_attr_setlong(va, gensym("parameter_type_enable"), 0);
    EXPECT_FALSE(object_attr_get(x, gensym("_parameter_type")));
    // Without inspector the type cannot be set from the box side.
    object_attr_setlong(va, gensym("parameter_type"), 1);
    EXPECT_EQ(recordOf(&x->ob)->type, 0);
}

// ---- wrapped messages ----

TEST_F(BoxSide, WrappedMessagesReachTheRealMethodAndTheValue)
{
    ParamBox *x = load(R"("parameter_type":0,"parameter_mmin":0.0,"parameter_mmax":100.0)");
    ASSERT_NE(x, nullptr);
    // The rows build on each other. The int row expects 12.5, the value the float row left,
    // because a message with a post method does not set the value itself. Reordering the rows
    // would change what it finds.
    struct Case {
        const char *sel;
        double arg;
        std::vector<std::string> log;
        double value; // of valueof afterwards
    } cases[] = {
        // No pre method: the float arrives unchanged at the real method and the value.
        {"float", 12.5, {"float 12.5", "setvalueof 12.5"}, 12.5},
        // The pre method's answer goes on; the post method replaces the value setting.
        {"int", 7, {"pre 7", "int 8", "post 8"}, 12.5},
        // A list without post sets valueof to its atoms.
        {"list", 30, {"list 30", "setvalueof 30"}, 30},
    };
    double now = 1000;
    for (const Case &k : cases) {
        // Each past the speed limit of the one before.
        scheduler_settime(nullptr, now += 100);
        g_log.clear();
        t_atom a[2];
        // Two atoms are prepared for the list; the float message passes just the first. The box
        // reads the first atom of what it gets, so the 1 does not show in the log.
        atom_setfloat(a, k.arg);
        atom_setfloat(a + 1, 1);
        // An integer fits into object_method's pointer argument, but a double does not travel that
        // way, so the float goes as a typed message with atoms.
        if (!std::strcmp(k.sel, "int"))
            object_method(x, gensym("int"), reinterpret_cast<void *>(t_atom_long(k.arg)));
        else if (!std::strcmp(k.sel, "float"))
            object_method_typed(x, gensym("float"), 1, a, nullptr);
        else
            object_method_typed(x, gensym("list"), 2, a, nullptr);
        EXPECT_EQ(g_log, k.log) << k.sel;
        EXPECT_DOUBLE_EQ(valueofOf(&x->ob), k.value) << k.sel;
    }
    // Out of parameter mode only the real method runs.
    object_attr_setlong(x, gensym("parameter_enable"), 0);
    g_log.clear();
    // Neither hook runs now: the argument arrives as 3 and not as 4, and no "post" line follows.
    object_method(x, gensym("int"), reinterpret_cast<void *>(t_atom_long(3)));
    EXPECT_EQ(g_log, std::vector<std::string>({"int 3"}));
}

// ---- value road ----

TEST_F(BoxSide, BoxSideSettingRoundsAnIntAndReportsItsDistance)
{
    ParamBox *x = load(R"("parameter_type":1,"parameter_mmin":0.0,"parameter_mmax":10.0)");
    ASSERT_NE(x, nullptr);
    // real is both input and output. 3.7 is rounded to 4 first, and the distance comes from the
    // rounded value: (4 - 0) / (10 - 0) = 0.4, where the unrounded value would give 0.37. The -1
    // shows that the distance was really written.
    double distance = -1, real = 3.7;
    EXPECT_EQ(object_parameter_value_set(&x->ob, PARAMETER_VALUE_SET_REAL, &distance, &real, 0), 0);
    EXPECT_DOUBLE_EQ(x->value, 4);
    EXPECT_DOUBLE_EQ(real, 4);
    EXPECT_DOUBLE_EQ(distance, 0.4);
    // 123 lies outside both the range of 0 to 10 and the distances of 0 to 1, so finding it
    // unchanged means that nothing was written.
    double out = 123;
    object_parameter_value_get(&x->ob, 2, 0, &out);
    EXPECT_EQ(out, 123); // kind 2 writes nothing
    object_parameter_value_get(&x->ob, 0, 0, &out);
    EXPECT_DOUBLE_EQ(out, 0.4);
}

// A range of no width gives distance 0, never a NaN.
TEST_F(BoxSide, ARangeOfNoWidthHasDistanceZero)
{
    ParamBox *x = load(R"("parameter_type":0,"parameter_mmin":5.0,"parameter_mmax":5.0)");
    ASSERT_NE(x, nullptr);
    // With both limits at 5 the plain formula divides by 5 - 5 = 0: a value of 9 would give
    // infinity and a value of 5 a NaN. Both results start at -1, so the zeros are known to be
    // written.
    double distance = -1, real = 9;
    object_parameter_value_set(&x->ob, PARAMETER_VALUE_SET_REAL, &distance, &real, 0);
    EXPECT_EQ(distance, 0);
    double out = -1;
    object_parameter_value_get(&x->ob, 0, 0, &out);
    EXPECT_EQ(out, 0);
}

TEST_F(BoxSide, AValueSetWhileTheBoxSetsItsOwnIsIgnored)
{
    ParamBox *x = load(R"("parameter_type":0,"parameter_mmin":0.0,"parameter_mmax":100.0)");
    ASSERT_NE(x, nullptr);
    // From here the box answers each setvalueof by setting valueof to 99. Were the inner setting
    // let through, it would call setvalueof again, and so on without end; one log line and a value
    // of 20 show that it was dropped.
    x->reentry = 99;
    object_attr_setfloat(x, gensym("valueof"), 20);
    // Turned off again, so that a later setting of this box does not re-enter.
    x->reentry = NAN;
    EXPECT_EQ(g_log, std::vector<std::string>({"setvalueof 20"}));
    EXPECT_DOUBLE_EQ(x->value, 20);
}

// Writing the linear value leaves the thread's event contexts as they were,
// also when the value never reaches the box.
TEST_F(BoxSide, WritingTheLinearValueEndsItsSettingState)
{
    ParamBox *x = load(R"("parameter_type":0,"parameter_mmin":0.0,"parameter_mmax":100.0)");
    ASSERT_NE(x, nullptr);
    t_param_object *r = recordOf(&x->ob);
    ASSERT_NE(r, nullptr);
    // Contexts nest, so a setting state that was begun and not ended would leave another context
    // on top. Comparing the current one before and after each write shows it.
    t_eventcontext *before = eventcontext_get();
    param_object_parameter_lval_setter(r, 40);
    EXPECT_EQ(eventcontext_get(), before);
    EXPECT_DOUBLE_EQ(x->value, 40);
    // The box no longer leads to the record: its value setter returns early.
    object_obex_storeflags(x, gensym("_parameter"), nullptr, OBJ_FLAG_REF);
    param_object_parameter_lval_setter(r, 50);
    EXPECT_EQ(eventcontext_get(), before);
    EXPECT_EQ(param_get_setting_state(r), 0);
    // Puts the record back under its key, so the box is whole again before TearDown frees it.
    object_obex_storeflags(x, gensym("_parameter"), &r->ob, OBJ_FLAG_REF);
}

TEST_F(BoxSide, OutputsKeepTheSpeedLimitApart)
{
    ParamBox *x = load(R"("parameter_type":0,"parameter_mmin":0.0,"parameter_mmax":100.0,"parameter_speedlim":10.0)");
    ASSERT_NE(x, nullptr);
    // 1000 ms past the time of the load and far beyond the limit of 10 ms, so the first setting
    // goes out at once and starts the interval.
    scheduler_settime(nullptr, 2000);
    object_attr_setfloat(x, gensym("valueof"), 10);
    EXPECT_DOUBLE_EQ(x->value, 10);
    // 4 ms later: too early, the speed-limit clock makes it 6 ms on with
    // the value current then.
    scheduler_settime(nullptr, 2004);
    // The last output was at 2000, so the next is due at 2010. Both settings wait for it and the
    // second replaces the first: 30 comes out at 2010, and 20 does not reach the box.
    object_attr_setfloat(x, gensym("valueof"), 20);
    object_attr_setfloat(x, gensym("valueof"), 30);
    EXPECT_DOUBLE_EQ(x->value, 10);
    scheduler_run(nullptr, 2009);
    EXPECT_DOUBLE_EQ(x->value, 10);
    scheduler_run(nullptr, 2010);
    EXPECT_DOUBLE_EQ(x->value, 30);
}

TEST_F(BoxSide, ModulationModesShapeTheOutput)
{
    ParamBox *x = load(R"("parameter_type":0,"parameter_mmin":0.0,"parameter_mmax":100.0)");
    ASSERT_NE(x, nullptr);
    t_param_object *r = recordOf(&x->ob);
    ASSERT_NE(r, nullptr);
    // With a range of 0 to 100 the rows work out like this. Unipolar 1 leaves 40 and -1 brings it
    // to the minimum. Bipolar moves by a share of the way to the nearer end: 20 + 0.5 * 20 = 30
    // and 80 + 0.5 * 20 = 90. Additive moves by a share of half the range: 20 + 0.5 * 50 = 45.
    // Absolute adds the number itself and stops at the limits: 90 + 30 gives 100, 10 - 30 gives 0.
    // None ignores the modulation.
    struct Case {
        long mode;
        double value, mod, out;
    } cases[] = {
        {PARAMETER_MOD_UNIPOLAR, 40, 1.0, 40},  {PARAMETER_MOD_UNIPOLAR, 40, -1.0, 0},
        {PARAMETER_MOD_BIPOLAR, 20, 0.5, 30},   {PARAMETER_MOD_BIPOLAR, 80, 0.5, 90},
        {PARAMETER_MOD_ADDITIVE, 20, 0.5, 45},  {PARAMETER_MOD_ABSOLUTE, 90, 30, 100},
        {PARAMETER_MOD_ABSOLUTE, 10, -30, 0},   {PARAMETER_MOD_NONE, 33, 0.7, 33},
    };
    double t = 3000;
    for (const Case &k : cases) {
        // The fields are written directly, past the attribute setters, so the output below comes
        // from param_object_tick_finish alone.
        r->modmode = t_int32(k.mode);
        r->automation_value = k.value;
        r->modulation_value = k.mod;
        // Steps of 100 ms keep each output clear of the speed limit of the one before.
        t += 100;
        param_object_tick_finish(r, t);
        EXPECT_DOUBLE_EQ(x->value, k.out) << k.mode << " " << k.value << " " << k.mod;
    }
}

// ---- queries ----

TEST_F(BoxSide, InfoCodesReadAndWriteTheRecord)
{
    ParamBox *x = load(R"("parameter_longname":"cutoff","parameter_type":0)");
    ASSERT_NE(x, nullptr);
    // A count of 0 and a null pointer ask the query to allocate the atoms, which the test then
    // frees.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_parameter_getinfo(&x->ob, PARAMETER_INFO_LONGNAME, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_STREQ(atom_getsym(av)->name, "cutoff");
    sysmem_freeptr(av);
    // Codes without an answer. av was freed just above, so it is set to null in each round;
    // otherwise the call could take the old pointer for the caller's own array. Code 19 has no
    // name either, as the empty symbol below shows.
    for (long code : {19L, 40L, -1L}) {
        ac = 0;
        av = nullptr;
        EXPECT_EQ(object_parameter_getinfo(&x->ob, code, &ac, &av), -1) << code;
    }
    EXPECT_STREQ(object_parameter_type2symbol(19)->name, "");
    EXPECT_STREQ(object_parameter_type2symbol(23)->name, "parameter_invisible");
    // The focus is read-only: set answers 0 and changes nothing.
    t_atom one;
    atom_setlong(&one, 1);
    EXPECT_EQ(object_parameter_setinfo(&x->ob, PARAMETER_INFO_FOCUS, 1, &one), 0);
    EXPECT_EQ(recordOf(&x->ob)->focus, 0);
    // Unlike the focus, the device state refuses a setting with -1.
    EXPECT_EQ(object_parameter_setinfo(&x->ob, PARAMETER_INFO_DEVICESTATE, 1, &one), -1);
    atom_setlong(&one, 7);
    EXPECT_EQ(object_parameter_setinfo(&x->ob, PARAMETER_INFO_STEPS, 1, &one), 0);
    EXPECT_EQ(recordOf(&x->ob)->steps, 7);
}

TEST_F(BoxSide, RecordNotificationsBecomeNumberedChanges)
{
    ParamBox *x = load(R"("parameter_longname":"q","parameter_type":0)");
    ASSERT_NE(x, nullptr);
    t_param_object *r = recordOf(&x->ob);
    ASSERT_NE(r, nullptr);
    // result is what the call returns and code the number of the change. The linear value is not
    // passed on (0 and -1), while the other three are reported as 0, 4 and 17.
    struct Case {
        const char *attr;
        long result, code;
    } cases[] = {{"parameter_lval", 0, -1}, {"parameter_mval", 1, 0}, {"parameter_longname", 1, 4},
                 {"parameter_steps", 1, 17}};
    for (const Case &k : cases) {
        // Zeroed for each row, so the -1 expected for the linear value must have been written by
        // the call, even though it returns 0.
        t_parameter_notify_data d = {};
        void *attr = object_attr_get(r, gensym(k.attr));
        ASSERT_NE(attr, nullptr) << k.attr;
        EXPECT_EQ(object_parameter_notify(&x->ob, gensym("x"), gensym("attr_modified"), r, attr, &d), k.result)
            << k.attr;
        EXPECT_EQ(d.code, k.code) << k.attr;
        // When the change carries a value, its atoms are the caller's to free.
        if (d.argv)
            sysmem_freeptr(d.argv);
    }
    // Not from a record: nothing.
    t_parameter_notify_data d = {};
    // The attribute is a real one of the record, but the sender is the box itself, so the sender
    // alone decides the answer of 0.
    EXPECT_EQ(object_parameter_notify(&x->ob, gensym("x"), gensym("attr_modified"), x,
                                      object_attr_get(r, gensym("parameter_steps")), &d),
              0);
}

// ---- the host's context menu ----

struct MenuDevice {
    t_object ob;
    long offered; // items the device tries to fill
};
t_class *g_menuDevice = nullptr;

void *menu_items(MenuDevice *x, long, long *count, char **items, void *, char *checks)
{
    // Static, because the pointers put into items are still held by the caller after this returns.
    static char name[] = "Map";
    // A careless device: fills what it has, whatever the room.
    long room = *count;
    // Stays within the caller's arrays but reports all that it has: with 9 offered and room for 4,
    // it writes 4 entries and answers 9. Capping that count is left to the caller, which is what
    // the test checks.
    for (long i = 0; i < x->offered && i < room; i++) {
        items[i] = name;
        checks[i] = 1;
    }
    *count = x->offered;
    return nullptr;
}

TEST_F(BoxSide, TheContextMenuCountIsTheRoomAndTheAnswerIsCapped)
{
    // A class is registered once per process, also when the test is repeated.
    if (!g_menuDevice) {
        g_menuDevice = class_new("kivmenudevice", nullptr, nullptr, sizeof(MenuDevice), nullptr, 0);
        class_addmethod(g_menuDevice, as_method(menu_items), "contextmenu_items", A_CANT, 0);
        class_register(CLASS_NOBOX, g_menuDevice);
    }
    auto *dev = static_cast<MenuDevice *>(object_alloc(g_menuDevice));
    ASSERT_NE(dev, nullptr);
    ParamBox *x = load(R"("parameter_type":0)");
    ASSERT_NE(x, nullptr);
    t_object *top = jpatcher_get_toppatcher(patchers.back());
    // The device is looked up on the top patcher under this key. It is stored as a reference, so
    // the patcher does not own it and the test frees it itself.
    object_obex_storeflags(top, gensym("##plugdevice##"), &dev->ob, OBJ_FLAG_REF);
    recordOf(&x->ob)->index = 0; // as the hub numbers an automatable record
    char *items[4] = {};
    char checks[4] = {};
    char block[2048] = {};
    // Fewer items than room, more items than room, and no room at all, where the answer has to be
    // 0 although the device reports 3.
    struct Case {
        long offered, room, got;
    } cases[] = {{2, 4, 2}, {9, 4, 4}, {3, 0, 0}};
    for (const Case &k : cases) {
        dev->offered = k.offered;
        long count = k.room;
        object_parameter_getcontextmenuitems(&x->ob, &count, items, block, checks);
        EXPECT_EQ(count, k.got) << k.offered << " in " << k.room;
    }
    // Taken off before the device is freed, or the patcher would hold a dangling pointer until
    // TearDown.
    object_obex_chuck(top, gensym("##plugdevice##"));
    object_free(dev);
}

} // namespace

namespace {

// The settings of a box in parameter mode are written with it, so they
// come back with the file.
TEST_F(BoxSide, SettingsAreWrittenWithTheBoxAndComeBack)
{
    ParamBox *x = load(R"("parameter_longname":"width","parameter_type":1,"parameter_mmax":64.0,"parameter_steps":9)");
    ASSERT_NE(x, nullptr);
    std::string text = patcherprobe::patcherJson(patchers.back());
    // The search for the settings starts here, so the same words earlier in the text do not count.
    size_t at = text.find("\"saved_attribute_attributes\"");
    ASSERT_NE(at, std::string::npos) << text;
    for (const char *entry : {"\"parameter_longname\"", "\"width\"", "\"parameter_steps\"", "\"parameter_mmax\""})
        EXPECT_NE(text.find(entry, at), std::string::npos) << entry << " in " << text;
    // Loaded again, the record has them.
    size_t before = g_boxes.size();
    // Loads the written text and not the settings string above, so the values below have made the
    // whole round trip. The first patcher is still alive, which is why the box count grows by one.
    t_object *p = patchers.load(text);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(g_boxes.size(), before + 1);
    object_notify(p, gensym("loadbang_parameter"), nullptr);
    t_param_object *r = recordOf(&g_boxes.back()->ob);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, 1);
    EXPECT_EQ(r->steps, 9);
    EXPECT_DOUBLE_EQ(r->mmax, 64);
}

TEST_F(BoxSide, AFileParameterTakesOnlyASymbol)
{
    ParamBox *x = load(R"("parameter_type":4)");
    ASSERT_NE(x, nullptr);
    t_param_object *r = recordOf(&x->ob);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->type, 4);
    t_atom a[2];
    atom_setlong(a, 3);
    object_attr_setvalueof(x, gensym("valueof"), 1, a);
    // The number was refused before it reached the box. An empty log here also shows that the load
    // itself set no value.
    EXPECT_TRUE(g_log.empty());
    atom_setsym(a, gensym("/tmp/a.wav"));
    atom_setlong(a + 1, 8);
    g_log.clear();
    object_attr_setvalueof(x, gensym("valueof"), 2, a);
    // The box keeps a number: the symbol reached it alone (as 0).
    EXPECT_EQ(g_log, std::vector<std::string>({"setvalueof 0"}));
}

TEST_F(BoxSide, ADictInParameterModeIsABlobParameter)
{
    // The box text gives the dictionary a name, and no type is saved with it, so the type found
    // below was chosen without a setting.
    t_object *p = patchers.load(kivtest::json::patcher(
        {R"({"box":{"kivclass":"newobj","id":"obj-1","text":"dict kivparamdict","patching_rect":[10,10,80,22],)"
         R"("saved_object_attributes":{"parameter_enable":1}}})"},
        {}));
    ASSERT_NE(p, nullptr);
    object_notify(p, gensym("loadbang_parameter"), nullptr);
    long n = 0;
    t_atom *boxes = nullptr;
    // The array is allocated for the caller and freed below; the boxes in it still belong to the
    // patcher.
    ASSERT_EQ(jpatcher_getboxes(p, &n, &boxes), 0);
    ASSERT_EQ(n, 1);
    // The record hangs on the object inside the box and not on the box, so the object is what
    // recordOf and the queries get.
    t_object *dict = jbox_getobject(static_cast<t_object *>(atom_getobj(boxes)));
    sysmem_freeptr(boxes);
    ASSERT_NE(dict, nullptr);
    t_param_object *r = recordOf(dict);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, 3);
    EXPECT_EQ(object_parameter_is_parameter(dict), 1);
    // Its value is its dictionary.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(dict, gensym("valueof"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(object_classname(atom_getobj(av)), gensym("dictionary"));
    sysmem_freeptr(av);
}

} // namespace

namespace {

TEST_F(BoxSide, AskingForTheFocusGoesThroughTheHub)
{
    ParamBox *x = load(R"("parameter_type":0)");
    ASSERT_NE(x, nullptr);
    t_param_object *r = recordOf(&x->ob);
    ASSERT_NE(r, nullptr);
    // Loading has initialized the record, yet it is not plugged: no device was put on this
    // patcher.
    EXPECT_EQ(object_parameter_is_initialized(&x->ob), 1);
    EXPECT_EQ(object_parameter_is_plugged(&x->ob), 0);
    // An answer of 0 means that the request was taken; its effect shows in the record's focus,
    // which goes to 1.
    EXPECT_EQ(object_parameter_wants_focus(&x->ob), 0);
    EXPECT_EQ(r->focus, 1);
    // Without parameter mode the request fails with -1 and the box no longer counts as
    // initialized, though its record is kept. A null object answers 0 as well.
    object_attr_setlong(x, gensym("parameter_enable"), 0);
    EXPECT_EQ(object_parameter_wants_focus(&x->ob), -1);
    EXPECT_EQ(object_parameter_is_initialized(&x->ob), 0);
    EXPECT_EQ(object_parameter_is_initialized(nullptr), 0);
}

TEST_F(BoxSide, TheEndOfARestoreIsSeenThroughNestedContexts)
{
    ParamBox *x = load(R"("parameter_type":0)");
    ASSERT_NE(x, nullptr);
    t_object dev = {};
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(&dev), 0);
    // The restore context is begun first and the mouse context on top of it, so a query that
    // looked just at the current context would miss the restore.
    eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, PARAM_SETTING_STATE_ENDRESTORE, nullptr, &dev);
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_MOUSE, nullptr, nullptr);
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(&dev), 1);
    // Not a setting state of the record.
    EXPECT_EQ(param_get_setting_state(recordOf(&x->ob)), 0);
    // Two ends for the two begins. One left open would stay on this thread and be seen by the
    // tests that follow.
    eventcontext_end();
    eventcontext_end();
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(&dev), 0);
}

} // namespace

namespace {

TEST_F(BoxSide, MirroredAttributesEditTheRecord)
{
    ParamBox *x = load(R"("parameter_type":0,"parameter_mmax":100.0)");
    ASSERT_NE(x, nullptr);
    t_param_object *r = recordOf(&x->ob);
    ASSERT_NE(r, nullptr);
    object_attr_setlong(x, gensym("_parameter_steps"), 11);
    EXPECT_EQ(r->steps, 11);
    EXPECT_EQ(r->dirty, 0); // no host index: nothing to tell the host
    // An index of 0 is already a host index. The same kind of edit as above now also marks the
    // record dirty.
    r->index = 0;
    object_attr_setlong(x, gensym("_parameter_steps"), 3);
    EXPECT_EQ(r->steps, 3);
    EXPECT_EQ(r->dirty, 1);
    // Reads back through the mirror, which gives the record's 3; the box keeps no number of its
    // own that could differ.
    EXPECT_EQ(object_attr_getlong(x, gensym("_parameter_steps")), 3);
    // The box's annotation is the record's.
    object_attr_setsym(x, gensym("annotation_name"), gensym("Cutoff"));
    EXPECT_EQ(r->annotation, gensym("Cutoff"));
    EXPECT_EQ(object_attr_getsym(x, gensym("annotation_name")), gensym("Cutoff"));
}

} // namespace

} // namespace KIV_TEST_UNIT
