// Method look-up of classes with many methods: what a message finds stays
// what the list and the method table say, whatever the look-up keeps to go
// faster, including methods added or replaced after registration, alias
// records and look-ups on several threads while methods are added.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kivtest.h"
#include "tests/core/kernel/objsys_testclass.h"

namespace KIV_TEST_UNIT {

using namespace objtest;

namespace {

struct Tally {
    t_object ob;
    t_atom_long seen;
};

void *addOne(Tally *x, symbol *, long, t_atom *) { return reinterpret_cast<void *>(++x->seen); }
void *addTen(Tally *x, symbol *, long, t_atom *)
{
    x->seen += 10;
    return nullptr;
}
void *other(Tally *x) { return x; }

t_class *tallyClass(const char *name, long methods)
{
    t_class *c = class_new(name, nullptr, nullptr, sizeof(Tally), nullptr, 0);
    for (long i = 0; i < methods; i++)
        class_addmethod(c, M(addOne), ("m" + std::to_string(i)).c_str(), A_GIMME, 0);
    return c;
}

kernel_err sendTo(void *x, const std::string &sel) { return object_method_typed(x, gensym(sel.c_str()), 0, nullptr, nullptr); }

// Small, middling and big method lists: scanned, indexed from the list, and
// indexed from the method table.
TEST(MethodIndex, LateAndReplacedMethodsAnswerOnEveryListSize)
{
    setup();
    for (long methods : {4L, 12L, 30L}) {
        SCOPED_TRACE(methods);
        t_class *c = tallyClass(("MethodIndex" + std::to_string(methods)).c_str(), methods);
        ASSERT_EQ(class_register(CLASS_NOBOX, c), 0);
        auto *x = static_cast<Tally *>(object_alloc(c));
        ASSERT_NE(x, nullptr);
        for (long i = 0; i < methods; i++)
            EXPECT_EQ(sendTo(x, "m" + std::to_string(i)), KERNEL_ERR_NONE);
        EXPECT_EQ(x->seen, methods);
        EXPECT_EQ(class_fastmess(c, gensym("late")), nullptr);
        EXPECT_EQ(class_fastmess(c, gensym("classname")), c->c_messlist);
        {
            kivtest::PostCapture cap;
            EXPECT_NE(sendTo(x, "late"), KERNEL_ERR_NONE);
            EXPECT_EQ(cap.texts().size(), 1u) << "doesn't understand";
        }

        // After registration and instances, a method added or replaced is
        // what the next message reaches.
        ASSERT_EQ(class_addmethod(c, M(addTen), "late", A_GIMME, 0), KERNEL_ERR_NONE);
        ASSERT_EQ(class_addmethod(c, M(addTen), "m1", A_GIMME, 0), KERNEL_ERR_NONE);
        x->seen = 0;
        EXPECT_EQ(sendTo(x, "late"), KERNEL_ERR_NONE);
        EXPECT_EQ(sendTo(x, "m1"), KERNEL_ERR_NONE);
        EXPECT_EQ(sendTo(x, "m0"), KERNEL_ERR_NONE);
        EXPECT_EQ(x->seen, 21);
        EXPECT_EQ(object_method(x, gensym("late")), nullptr) << "object_method finds it too";
        EXPECT_EQ(x->seen, 31);

        // Big classes answer with their method objects' entries, others
        // with the list's.
        for (const char *sel : {"m1", "late", "m0"}) {
            messlist *e = class_fastmess(c, gensym(sel));
            ASSERT_NE(e, nullptr) << sel;
            auto *mo = static_cast<t_method_object *>(class_getmethod_object(c, gensym(sel)));
            ASSERT_NE(mo, nullptr);
            if (methods >= 30)
                EXPECT_EQ(e, &mo->messlist) << sel;
            else
                EXPECT_TRUE(e >= c->c_messlist && e < c->c_messlist + c->c_messcount) << sel;
            EXPECT_EQ(e->m_fun, mo->messlist.m_fun) << sel;
        }
        object_free(x);
    }
}

TEST(MethodIndex, AnAliasRecordAnswersAsItsClass)
{
    setup();
    t_class *c = tallyClass("MethodIndexAliased", 14);
    ASSERT_EQ(class_register(CLASS_NOBOX, c), 0);
    auto *x = static_cast<Tally *>(object_alloc(c));
    EXPECT_EQ(sendTo(x, "m13"), KERNEL_ERR_NONE); // the class's index exists now
    ASSERT_EQ(class_alias(c, gensym("MethodIndexAlias")), KERNEL_ERR_NONE);
    t_class *alias = class_findbyname(CLASS_NOBOX, gensym("MethodIndexAlias"));
    ASSERT_NE(alias, nullptr);
    ASSERT_NE(alias, c);
    for (const char *sel : {"m0", "m13", "classname", "nothing"})
        EXPECT_EQ(class_fastmess(alias, gensym(sel)), class_fastmess(c, gensym(sel))) << sel;
    ASSERT_EQ(class_addmethod(c, M(other), "later", A_CANT, 0), KERNEL_ERR_NONE);
    ASSERT_NE(class_fastmess(alias, gensym("later")), nullptr) << "the shared list has it";
    EXPECT_EQ(class_fastmess(alias, gensym("later"))->m_fun, M(other));
    object_free(x);
}

// A class still being defined is often asked whether it has a message just
// before it gets it: each answer is right, and no index is made only to be
// replaced by the next add; once the list rests, look-ups use one.
TEST(MethodIndex, LookUpsBetweenAddsAnswerAndLeaveNoReplacedIndexes)
{
    setup();
    for (long methods : {12L, 30L}) {
        SCOPED_TRACE(methods);
        t_class *c = tallyClass(("MethodIndexDefining" + std::to_string(methods)).c_str(), methods);
        for (int i = 0; i < 40; i++) {
            const std::string sel = "d" + std::to_string(i);
            ASSERT_EQ(class_mess(c, gensym(sel.c_str())), nullptr) << sel;
            ASSERT_NE(class_mess(c, gensym("m3")), nullptr);
            ASSERT_EQ(class_addmethod(c, M(addTen), sel.c_str(), A_GIMME, 0), KERNEL_ERR_NONE);
            ASSERT_NE(class_mess(c, gensym(sel.c_str())), nullptr) << sel;
            EXPECT_EQ(class_mess(c, gensym(sel.c_str()))->m_fun, M(addTen)) << sel;
        }
        EXPECT_EQ(kiv::objsys::prefix_of(c->c_messlist - 1)->retired, nullptr);
        ASSERT_EQ(class_register(CLASS_NOBOX, c), 0);
        auto *x = static_cast<Tally *>(object_alloc(c));
        ASSERT_NE(x, nullptr);
        for (int round = 0; round < 3; round++)
            for (const char *sel : {"m0", "d39", "m0", "d0"})
                EXPECT_EQ(sendTo(x, sel), KERNEL_ERR_NONE) << sel;
        EXPECT_EQ(x->seen, 3 * (1 + 10 + 1 + 10));
        EXPECT_NE(kiv::objsys::prefix_of(c->c_messlist - 1)->index.load(), nullptr) << "made once the list rests";
        EXPECT_EQ(class_mess(c, gensym("nothing")), nullptr);
        object_free(x);
    }
}

// Four threads send messages while methods are added to the class: every
// message finds its method, and each added method is found once it is in.
// (Written to run under the thread checker.)
TEST(MethodIndex, LookUpsOnFourThreadsWhileMethodsAreAdded)
{
    setup();
    t_class *c = tallyClass("MethodIndexThreads", 10);
    ASSERT_EQ(class_register(CLASS_NOBOX, c), 0);
    // An instance pins the list: added entries go into its spare room.
    auto *pin = static_cast<Tally *>(object_alloc(c));
    ASSERT_NE(pin, nullptr);
    constexpr int kLate = 3;
    std::atomic<int> added{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&, t] {
            std::vector<symbol *> known, late;
            for (int i = 0; i < 10; i++)
                known.push_back(gensym(("m" + std::to_string(i)).c_str()));
            for (int i = 0; i < kLate; i++)
                late.push_back(gensym(("late" + std::to_string(i)).c_str()));
            for (int round = 0; round < 20000 || added.load() < kLate; round++) {
                messlist *e = class_fastmess(c, known[size_t(round + t) % known.size()]);
                if (!e || e->m_fun != M(addOne))
                    wrong = true;
                const int seen = added.load(std::memory_order_acquire);
                for (int i = 0; i < seen; i++) {
                    messlist *l = class_fastmess(c, late[size_t(i)]);
                    if (!l || l->m_fun != M(other))
                        wrong = true;
                }
            }
        });
    for (int i = 0; i < kLate; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(class_addmethod(c, M(other), ("late" + std::to_string(i)).c_str(), A_CANT, 0), KERNEL_ERR_NONE);
        added.store(i + 1, std::memory_order_release);
    }
    for (auto &r : readers)
        r.join();
    EXPECT_FALSE(wrong);
    object_free(pin);
}

} // namespace

} // namespace KIV_TEST_UNIT
