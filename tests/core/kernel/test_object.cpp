// Objects: the header of new instances, creation by name with raw and typed
// arguments, reference counts and the free path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kivtest.h"
#include "tests/core/kernel/objsys_testclass.h"

namespace KIV_TEST_UNIT {

using namespace objtest;

namespace {

// Builds throwaway classes beside the shared objtest class, creates instances by allocation, by
// name and through a superclass constructor, and checks header fields, return codes and logged
// calls. Big's two free methods append to a log shared by the tests, which is cleared before the
// frees to be counted, so its contents show both how often and in what order free methods ran.
// Every test calls setup() before it touches a class. Refused calls are checked by their return
// value or by capturing posts.
struct Big {
    t_object ob;
    char fields[40];
};

void big_free_super(Big *x) { log().frees.push_back("super"); }
void big_free_sub(Big *x) { log().frees.push_back("sub"); }

bool allZero(const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

} // namespace

TEST(Object, NewInstancesHaveACleanHeader)
{
    setup();
    t_class *c = class_new("objtestbig", nullptr, nullptr, sizeof(Big), nullptr, 0);
    class_register(CLASS_NOBOX, c);
    // Only from the second round on can the allocator hand back the block that the round before
    // filled with 0xAB, so a single round would not test the zeroing.
    for (int round = 0; round < 3; round++) {
        auto *x = static_cast<Big *>(object_alloc(c));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->ob.o_magic, OB_MAGIC);
        EXPECT_EQ(x->ob.o_inlet, nullptr);
        EXPECT_EQ(x->ob.o_outlet, nullptr);
        EXPECT_TRUE(allZero(x->fields, sizeof x->fields));
        EXPECT_EQ(object_class(x), c);
        std::memset(x->fields, 0xAB, sizeof x->fields); // a reused block must come back zeroed
        object_free(x);
    }
    EXPECT_EQ(object_classname(nullptr), gensym(""));
    EXPECT_EQ(object_class(nullptr), nullptr);
    EXPECT_TRUE(object_classname_compare(nullptr, gensym("")));
    EXPECT_EQ(object_alloc(nullptr), nullptr);
}

TEST(Object, CreatedByNameWithCheckedArguments)
{
    setup();
    t_atom five = L(5);
    auto *x = static_cast<Rec *>(object_new_typed(CLASS_NOBOX, gensym("objtest"), 1, &five));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->l, 5);
    // One atom was given for two fields, so s falls back to the empty symbol rather than null.
    EXPECT_EQ(x->s, gensym(""));
    EXPECT_EQ(g_kiv_newest, x);
    object_free(x);

    kivtest::PostCapture cap;
    t_atom sym = S("x");
    // A symbol in the place of the long makes creation fail with null and a single post.
    EXPECT_EQ(object_new_typed(CLASS_NOBOX, gensym("objtest"), 1, &sym), nullptr);
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_EQ(cap.texts()[0], "bad arguments for message \"objtest\"");

    // Raw arguments go to the constructor unchanged.
    x = static_cast<Rec *>(object_new(CLASS_NOBOX, gensym("objtest"), (void *)42, gensym("raw")));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->l, 42);
    EXPECT_EQ(x->s, gensym("raw"));
    object_free(x);
    EXPECT_EQ(object_new(CLASS_NOBOX, gensym("objtest_missing")), nullptr);
}

TEST(Object, RetainedObjectsSurviveOneFree)
{
    setup();
    Rec *x = make();
    log().frees.clear();
    // Makes two frees necessary: the first answers 0 yet logs nothing and leaves the magic in
    // place, the second runs the free method.
    ASSERT_EQ(object_retain(&x->ob), 0);
    EXPECT_FALSE(object_canfree(&x->ob));
    EXPECT_EQ(object_free(x), 0);
    EXPECT_TRUE(log().frees.empty());
    EXPECT_EQ(x->ob.o_magic, OB_MAGIC);
    EXPECT_EQ(object_free(x), 0);
    ASSERT_EQ(log().frees.size(), 1u);
    EXPECT_EQ(object_free(nullptr), -2);
}

TEST(Object, FreeRunsFreeMethodsUpTheChainOnce)
{
    setup();
    t_class *super = class_new("objtestfreesuper", nullptr, M(big_free_super), sizeof(Big), nullptr, 0);
    t_class *sub = class_new("objtestfreesub", nullptr, M(big_free_sub), sizeof(Big), nullptr, 0);
    class_subclass(super, sub);
    t_class *inherits = class_new("objtestfreeinherit", nullptr, nullptr, sizeof(Big), nullptr, 0);
    class_subclass(super, inherits);
    for (t_class *c : {super, sub, inherits})
        class_register(CLASS_NOBOX, c);
    struct Case {
        t_class *c;
        std::vector<std::string> frees;
    } cases[] = {{sub, {"sub", "super"}}, {inherits, {"super"}}, {super, {"super"}}};
    for (auto &k : cases) {
        log().frees.clear();
        void *x = object_alloc(k.c);
        // Frees by message, not by object_free; x is gone afterwards, so only the log and the
        // class are read.
        object_method(x, gensym("free"));
        EXPECT_EQ(log().frees, k.frees) << k.c->c_sym->name;
    }
    kivtest::PostCapture cap;
    // A header without OB_MAGIC has to be refused before anything is released, since this one lies
    // on the stack.
    t_object fake = {nullptr, 0, nullptr, nullptr};
    freeobject(&fake);
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_NE(cap.texts()[0].find("bad object"), std::string::npos);
}

TEST(Object, BoxObjectsRecordTheirPatcher)
{
    setup();
    t_class *c = class_new("objtestboxed", nullptr, nullptr, sizeof(Big), nullptr, 0);
    class_register(CLASS_BOX, c);
    Rec *patcher = make();
    gensym("#P")->thing = &patcher->ob;
    void *x = object_alloc(c);
    // Cleared before the lookup, so the answer below can only come from what was recorded when x
    // was allocated.
    gensym("#P")->thing = nullptr;
    t_object *p = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("#P"), &p), 0);
    EXPECT_EQ(p, &patcher->ob);
    object_free(x);
    object_free(patcher);
}

TEST(Object, SuperConstructionBuildsTheSubclassInstance)
{
    setup();
    t_class *super = class_findbyname(CLASS_NOBOX, gensym("objtest"));
    // Larger than a Rec, so the super constructor has to build an instance of sub and not one of
    // its own class.
    t_class *sub = class_new("objtestsub", nullptr, nullptr, sizeof(Rec) + 8, nullptr, 0);
    class_subclass(super, sub);
    class_register(CLASS_NOBOX, sub);
    auto *x = static_cast<Rec *>(class_super_construct(sub, (void *)9, gensym("s")));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_class(x), sub);
    EXPECT_EQ(x->l, 9);
    EXPECT_EQ(class_inheritance_stack_get(), nullptr);
    t_atom a = L(3);
    typedmess(&x->ob, gensym("one"), 1, &a);
    EXPECT_EQ(x->l, 3) << "inherited methods answer";
    object_free(x);
}

} // namespace KIV_TEST_UNIT
