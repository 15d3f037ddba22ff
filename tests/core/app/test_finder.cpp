// Class categories: the kiv object's "oblist" and "findertest".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/finder_internal.h"
#include "kiv/atom.h"
#include "kiv/finder.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// The categories outlive a test, so they are cleared before and after each one. The "kiv" symbol
// is read after m_obj_init, and the assertion stops a test that would otherwise send messages to
// nothing.
struct Finder : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        m_obj_init();
        kiv = gensym("kiv")->thing;
        ASSERT_NE(kiv, nullptr);
        kiv::finder::clearForTests();
    }
    void TearDown() override { kiv::finder::clearForTests(); }

    // Goes through the message system as a typed message would. The third atom is counted just
    // when extra is given, so av[2] is not read unset.
    void oblist(const char *category, const char *cls, const char *extra = nullptr)
    {
        t_atom av[3];
        atom_setsym(av, gensym(category));
        atom_setsym(av + 1, gensym(cls));
        if (extra)
            atom_setsym(av + 2, gensym(extra));
        typedmess(static_cast<t_object *>(kiv), gensym("oblist"), extra ? 3 : 2, av);
    }

    void *kiv = nullptr;
};

// Takes over the array v and frees it, after copying the names out. The caller must not use v
// again.
std::vector<std::string> names(long n, t_symbol **v)
{
    std::vector<std::string> out;
    for (long i = 0; i < n; i++)
        out.push_back(v[i]->name);
    sysmem_freeptr(v);
    return out;
}

// When nothing is found, names is not called and nothing is freed.
std::vector<std::string> categories()
{
    long n = 0;
    t_symbol **v = nullptr;
    finder_getcategories(&n, &v);
    return n > 0 ? names(n, v) : std::vector<std::string>{};
}

std::vector<std::string> classes(const char *category)
{
    long n = 0;
    t_symbol **v = nullptr;
    finder_getclasses(gensym(category), &n, &v);
    return n > 0 ? names(n, v) : std::vector<std::string>{};
}

// The count starts at 5 so that a 0 must have been written by the call. Without a place for the
// count the look-up gives -1.
TEST_F(Finder, NothingBeforeTheFirstOblist)
{
    long n = 5;
    t_symbol **v = nullptr;
    finder_getcategories(&n, &v);
    EXPECT_EQ(n, 0);
    n = 5;
    finder_getclasses(gensym("Math"), &n, &v);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v, nullptr);
    n = 5;
    EXPECT_EQ(finder_getcategories_forclassname(gensym("abs"), &n, &v), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(finder_getcategories_forclassname(gensym("abs"), nullptr, &v), -1);
}

// Seven messages make four categories, because "Math" and "math" are separate symbols that merely
// sort as equals; their order is left open. A class entered twice is listed twice, and the third
// argument "ignored" does not become a class.
TEST_F(Finder, CategoriesAndClassesSortWithoutCaseAndFindBySymbol)
{
    oblist("Math", "abs");
    oblist("math", "+", "ignored");
    oblist("Lists", "Zeta");
    oblist("Lists", "alpha");
    oblist("Lists", "Beta");
    oblist("Lists", "alpha");
    oblist("Data", "Beta");
    const auto cats = categories();
    ASSERT_EQ(cats.size(), 4u);
    EXPECT_EQ(cats[0], "Data");
    EXPECT_EQ(cats[1], "Lists");
    EXPECT_TRUE((cats[2] == "Math" && cats[3] == "math") || (cats[2] == "math" && cats[3] == "Math"));
    EXPECT_EQ(classes("Lists"), (std::vector<std::string>{"alpha", "alpha", "Beta", "Zeta"}));
    EXPECT_EQ(classes("math"), std::vector<std::string>{"+"});
    long n = 0;
    t_symbol **v = nullptr;
    ASSERT_EQ(finder_getcategories_forclassname(gensym("Beta"), &n, &v), 0);
    EXPECT_EQ(names(n, v), (std::vector<std::string>{"Data", "Lists"}));
}

// Entered out of order, yet both levels are posted sorted: "a" before "B", and "w" before "x"
// within it.
TEST_F(Finder, FindertestPostsEveryCategoryAndClass)
{
    oblist("B", "y");
    oblist("a", "x");
    oblist("a", "w");
    kivtest::PostCapture cap;
    typedmess(static_cast<t_object *>(kiv), gensym("findertest"), 0, nullptr);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"cat: a", " w", " x", "cat: B", " y"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
