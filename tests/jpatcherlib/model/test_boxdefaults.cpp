// Patchers and boxes following the object defaults: a changed default moves
// the boxes that still hold the old one, a patcher's own defaults win, the
// box dictionary leaves out values equal to their default, and patcher
// colours start from the user's defaults.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/defaults_internal.h"
#include "core/kernel/objsys_internal.h"
#include "core/files/packages_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/defaults.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/jbox_probe.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

symbol *K(const char *s) { return gensym(s); }
using kiv::objsys::as_method;

const char *k_class = "kivtest_dbox";
const char *k_named = "kivtest_dbox_mode";

struct DBox {
    t_jbox b;
    t_atom_long mode;
};

void *dbox_new(symbol *s, long argc, t_atom *argv)
{
    auto *x = reinterpret_cast<DBox *>(jboxprobe::newBox(s, 0, argc, argv));
    if (!x)
        return nullptr;
    // A stored "mode" wins; a new box starts from the object default.
    long ac = 0;
    t_atom *av = nullptr;
    char alloc = 0;
    auto *d = argc >= 2 && atom_gettype(argv + 1) == A_OBJ ? static_cast<t_dictionary *>(atom_getobj(argv + 1)) : nullptr;
    if (d && dictionary_getatoms(d, K("mode"), &ac, &av) == KERNEL_ERR_NONE && ac > 0) {
        object_attr_setvalueof(x, K("mode"), ac, av);
    } else if (defaults_attr_getvalueof(&x->b.b_ob, K("mode"), &ac, &av, &alloc) == 0) {
        object_attr_setvalueof(x, K("mode"), ac, av);
        if (alloc)
            sysmem_freeptr(av);
    }
    jbox_ready(&x->b);
    return x;
}
void dbox_free(DBox *x) { jbox_free(&x->b); }

void makeBoxClass()
{
    t_class *c = class_new(k_class, as_method(dbox_new), as_method(dbox_free), sizeof(DBox), nullptr, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addattr(c, attr_offset_new("mode", K("long"), 0, nullptr, nullptr, offsetof(DBox, mode)));
    class_attr_addattr_parse(c, "mode", "defaultname", K("long"), 0, "3");
    class_attr_addattr_parse(c, "mode", "save", K("long"), 0, "1");
    class_register(CLASS_BOX, c);
}

void setNamed(t_object *defaults, const char *name, long ac, const double *v)
{
    std::vector<t_atom> a(static_cast<size_t>(ac));
    for (long i = 0; i < ac; i++)
        atom_setfloat(&a[static_cast<size_t>(i)], v[i]);
    ASSERT_EQ(object_attr_setvalueof(defaults, K(name), ac, a.data()), KERNEL_ERR_NONE);
}

void setMode(t_object *defaults, t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    ASSERT_EQ(object_attr_setvalueof(defaults, K(k_named), 1, &a), KERNEL_ERR_NONE);
}

class BoxDefaults : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        obex_init();
        attr_init();
        fileformat_init();
        jsonreader_initclass();
        jpatcher_initclass();
        makeBoxClass();
    }
    void SetUp() override
    {
        defs = defaults_getinstance();
        ASSERT_NE(defs, nullptr);
        setMode(defs, 3);
        kiv::defaults::resetForTest();
    }
    void TearDown() override
    {
        for (t_jbox *b : boxes)
            object_free(b);
        for (t_object *p : patchers)
            object_free(p);
        setMode(defs, 3);
        kiv::defaults::resetForTest();
    }
    t_object *newPatcher()
    {
        t_object *p = jpatcher_new(K("jpatcher"), 0, nullptr);
        EXPECT_NE(p, nullptr);
        if (p) {
            jpatcher_pop(p, 0);
            patchers.push_back(p);
        }
        return p;
    }
    // A box in the patcher; mode < 0 leaves it to the default.
    t_jbox *box(t_object *patcher, t_atom_long mode)
    {
        t_dictionary *d = dictionary_new();
        if (mode >= 0)
            dictionary_appendlong(d, K("mode"), mode);
        t_atom av[2];
        atom_setobj(av, patcher);
        atom_setobj(av + 1, d);
        auto *b = static_cast<t_jbox *>(object_new_typed(CLASS_BOX, K(k_class), 2, av));
        object_free(d);
        EXPECT_NE(b, nullptr);
        if (b)
            boxes.push_back(b);
        return b;
    }
    static t_atom_long modeOf(t_jbox *b) { return reinterpret_cast<DBox *>(b)->mode; }
    // The "mode" a box writes, or -1 when it leaves it out.
    static t_atom_long written(t_jbox *b)
    {
        t_dictionary *d = dictionary_new();
        jbox_appendtodictionary(&b->b_ob, d);
        t_atom_long v = -1;
        if (dictionary_getlong(d, K("mode"), &v) != KERNEL_ERR_NONE)
            v = -1;
        object_free(d);
        return v;
    }
    t_object *defs = nullptr;
    std::vector<t_object *> patchers;
    std::vector<t_jbox *> boxes;
};

TEST_F(BoxDefaults, BoxesHoldingTheOldDefaultFollowAChange)
{
    t_object *p = newPatcher();
    t_jbox *fresh = box(p, -1), *same = box(p, 3), *own = box(p, 7);
    ASSERT_TRUE(fresh && same && own);
    EXPECT_EQ(modeOf(fresh), 3);

    setMode(defs, 5);
    EXPECT_EQ(modeOf(fresh), 5);
    EXPECT_EQ(modeOf(same), 5);
    EXPECT_EQ(modeOf(own), 7);

    // A box that left the default keeps its value through later changes,
    // even when a change lands on it.
    setMode(defs, 7);
    EXPECT_EQ(modeOf(fresh), 7);
    EXPECT_EQ(modeOf(own), 7);
    setMode(defs, 2);
    EXPECT_EQ(modeOf(fresh), 2);
    EXPECT_EQ(modeOf(own), 2) << "a value equal to the old default is the default";
}

TEST_F(BoxDefaults, APatchersOwnDefaultsKeepItsBoxesPut)
{
    t_object *plain = newPatcher(), *overriding = newPatcher();
    t_jbox *follower = box(plain, 3), *kept = box(overriding, 3);
    ASSERT_TRUE(follower && kept);
    t_object *own = static_cast<t_object *>(object_new(CLASS_NOBOX, K("defaults")));
    ASSERT_NE(own, nullptr);
    object_method(own, K("initnameddefault"), K(k_named));
    ASSERT_NE(object_attr_get(own, K(k_named)), nullptr);
    object_obex_store(overriding, K("defaults"), own);

    setMode(defs, 6);
    EXPECT_EQ(modeOf(follower), 6);
    EXPECT_EQ(modeOf(kept), 3);

    // The patcher's own defaults object announcing the change is obeyed.
    t_atom olda, newa;
    atom_setlong(&olda, 3);
    atom_setlong(&newa, 9);
    t_defaults_change rec{own, 1, &olda, K("mode"), K(k_class), 1, &newa, K(k_named)};
    object_method(overriding, K("notify"), K("defaults"), K("defaultvaluechanged"), own, &rec);
    EXPECT_EQ(modeOf(kept), 9);

    // A change for another class or attribute touches nothing.
    atom_setlong(&olda, 9);
    atom_setlong(&newa, 1);
    for (auto [cls, attr] : {std::pair{K("otherclass"), K("mode")}, std::pair{K(k_class), K("othermode")}}) {
        t_defaults_change r{own, 1, &olda, attr, cls, 1, &newa, K(k_named)};
        object_method(overriding, K("notify"), K("defaults"), K("defaultvaluechanged"), own, &r);
        EXPECT_EQ(modeOf(kept), 9);
    }
    object_obex_chuck(overriding, K("defaults"));
    object_free(own);
}

TEST_F(BoxDefaults, TheBoxDictionaryLeavesOutTheCurrentDefault)
{
    t_object *p = newPatcher();
    t_jbox *atDefault = box(p, 3), *other = box(p, 7);
    ASSERT_TRUE(atDefault && other);
    EXPECT_EQ(written(atDefault), -1);
    EXPECT_EQ(written(other), 7);
    EXPECT_TRUE(jbox_isdefaultattribute(&atDefault->b_ob, K("mode")));
    EXPECT_FALSE(jbox_isdefaultattribute(&other->b_ob, K("mode")));

    // A box that stays at the old value once the default moved is written,
    // so the patcher reads back what it showed.
    object_attr_setlong(atDefault, K("mode"), 4);
    setMode(defs, 5);
    EXPECT_EQ(written(atDefault), 4);
    object_attr_setlong(atDefault, K("mode"), 5);
    EXPECT_EQ(written(atDefault), -1);
}

// The patcher colours start from the user's defaults; a default that is not
// four numbers is ignored in favour of the built-in colour.
class PatcherColorDefaults : public BoxDefaults {
protected:
    std::string pkg() const { return kivtest::tempHome() + "/Documents/Kiv/Packages/kivtest_colors"; }
    void SetUp() override
    {
        BoxDefaults::SetUp();
        fs::create_directories(pkg() + "/default-definitions");
        std::ofstream(pkg() + "/default-definitions/colors.json", std::ios::trunc) << R"({"definitions": [
            {"class": "jpatcher", "attr": "bgcolor", "default": [0.1, 0.2, 0.3, 0.4]},
            {"class": "jpatcher", "attr": "edit_framecolor", "default": 2}
        ]})";
        kiv::packages::resetForTest();
        kiv::defaults::resetForTest();
        defaults_startup();
    }
    void TearDown() override
    {
        // The built-in colours again, for whatever runs next in this process.
        const double white[4] = {1, 1, 1, 1};
        setNamed(defs, "jpatcher_bgcolor", 4, white);
        fs::remove_all(pkg());
        kiv::packages::resetForTest();
        BoxDefaults::TearDown();
    }
};

TEST_F(PatcherColorDefaults, ColoursComeFromTheDefaultsThenTheTable)
{
    t_jrgba c{};
    ASSERT_EQ(jpatcher_getdefaultcolor(K("bgcolor"), &c), 0);
    EXPECT_DOUBLE_EQ(c.red, 0.1);
    EXPECT_DOUBLE_EQ(c.alpha, 0.4);
    t_object *p = newPatcher();
    EXPECT_DOUBLE_EQ(reinterpret_cast<t_jpatcher *>(p)->bgcolor.blue, 0.3);

    const double changed[4] = {0.5, 0.6, 0.7, 1};
    setNamed(defs, "jpatcher_bgcolor", 4, changed);
    ASSERT_EQ(jpatcher_getdefaultcolor(K("bgcolor"), &c), 0);
    EXPECT_DOUBLE_EQ(c.green, 0.6);

    // Not a colour, or no default at all: the built-in table.
    struct {
        const char *name;
        long err;
        t_jrgba want;
    } cases[] = {
        {"edit_framecolor", 0, {0.294, 0, 0.509, 0.15}},
        {"default_plcolor", 0, {.8, .8, .8, .9}},
        {"nosuchcolor", -1, {9, 9, 9, 9}},
    };
    for (const auto &k : cases) {
        t_jrgba got{9, 9, 9, 9};
        EXPECT_EQ(jpatcher_getdefaultcolor(K(k.name), &got), k.err) << k.name;
        EXPECT_DOUBLE_EQ(got.red, k.want.red) << k.name;
        EXPECT_DOUBLE_EQ(got.alpha, k.want.alpha) << k.name;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
