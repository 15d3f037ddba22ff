// Inlets and outlets: list order, counting and finding, the obex riding on
// the inlet list, removal and the range checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/inout_internal.h"
#include "tests/core/kernel/inout_probe.h"
#include "kiv/legacycompat.h"
#include "kiv/post.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace iotest;

namespace {

// Each test starts with a new object in x. TearDown destroys it, so inlets and outlets that a test
// leaves on x need no clean-up of their own, while further objects a test makes are its own to
// destroy.
class Inlets : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(inout_init(), KERNEL_ERR_NONE);
        trail().clear();
        x = make(probeClass("io_inl", {"int", "float", "in1", "in2", "ft1"}), 1);
    }
    void TearDown() override { destroy(x); }
    // Looks for the text as a part of each captured post, so a check holds whatever comes before
    // or after the fragment.
    bool posted(const kivtest::PostCapture &cap, const std::string &text)
    {
        for (auto &t : cap.texts())
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }
    Probe *x = nullptr;
};

} // namespace

TEST_F(Inlets, PrependedOutletsRunLeftToRightAndAppendedOnesGoLast)
{
    // outlet_new and bangout put the new outlet in front of the list, so code that wants outlets
    // left to right has to create them from the right. Here the order becomes third, second,
    // first, and outlet_append then adds behind first.
    t_outlet *first = outlet_new(x, "int");
    t_outlet *second = outlet_new(x, nullptr);
    t_outlet *third = bangout(x);
    t_outlet *appended = outlet_append(x, nullptr, gensym("float"));
    EXPECT_EQ(outlet_count(x), 4);
    EXPECT_EQ(outlet_nth(x, 0), third);
    EXPECT_EQ(outlet_nth(x, 1), second);
    EXPECT_EQ(outlet_nth(x, 2), first);
    EXPECT_EQ(outlet_nth(x, 3), appended);
    EXPECT_EQ(outlet_nth(x, 4), nullptr);
    EXPECT_EQ(outlet_ordinal(third), 0);
    EXPECT_EQ(outlet_ordinal(appended), 3);
    EXPECT_EQ(first->o_type, gensym("int"));
    EXPECT_EQ(second->o_type, nullptr);

    // Taking an outlet out of the middle closes the gap: first moves from index 2 to index 1.
    outlet_delete(second);
    EXPECT_EQ(outlet_count(x), 3);
    EXPECT_EQ(outlet_nth(x, 1), first);

    // outlet_enable answers with the flags, and the mask keeps other bits out of the check. An
    // argument of 0 sets the disabled bit, 1 clears it.
    EXPECT_EQ(outlet_enable(first, 0) & OUTLET_FLAG_DISABLED, OUTLET_FLAG_DISABLED);
    EXPECT_EQ(outlet_enable(first, 1) & OUTLET_FLAG_DISABLED, 0);
}

TEST_F(Inlets, InletZeroIsTheObjectAndTheCountFollowsTheClass)
{
    // intin prepends like outlet_new, so inlet 2 is made before inlet 1 to end up on its right.
    t_inlet *right = intin(x, 2);
    t_inlet *middle = intin(x, 1);
    t_inlet *appended = inlet_append(x, x, gensym("float"), gensym("ft1"));
    // Index 0 is the object itself, which stands for its leftmost inlet, so the inlet objects
    // start at 1. Three of them plus the default inlet give the count of 4.
    EXPECT_EQ(inlet_nth(x, 0), x);
    EXPECT_EQ(inlet_nth(x, 1), middle);
    EXPECT_EQ(inlet_nth(x, 2), right);
    EXPECT_EQ(inlet_nth(x, 3), appended);
    EXPECT_EQ(inlet_nth(x, 4), nullptr);
    EXPECT_EQ(inlet_count(x), 4);
    // inlet_ordinal counts inlet objects from 0, one less than the index inlet_nth takes: middle
    // is found at 1 but has ordinal 0. The object also answers 0, so an ordinal of 0 does not tell
    // the two apart.
    EXPECT_EQ(inlet_ordinal(middle), 0);
    EXPECT_EQ(inlet_ordinal(appended), 2);
    EXPECT_EQ(inlet_ordinal(x), 0);

    // This class has no default inlet, so the count is 2 and not 3. Two inlets with the same
    // number are still two inlets.
    Probe *noDefault = make(probeClass("io_noinlet", {"int", "in1"}, true), 2);
    intin(noDefault, 1);
    intin(noDefault, 1);
    EXPECT_EQ(inlet_count(noDefault), 2);
    destroy(noDefault);
}

TEST_F(Inlets, NumberedInletsOutsideOneToNineAreRefused)
{
    kivtest::PostCapture cap;
    EXPECT_EQ(intin(x, 0), nullptr);
    EXPECT_TRUE(posted(cap, "- external object error:"));
    EXPECT_TRUE(posted(cap, "inlet 0 out of range"));
    EXPECT_EQ(floatin(x, 10), nullptr);
    EXPECT_TRUE(posted(cap, "inlet 10 out of range"));
    // The refused calls returned null and added nothing; the 1 left is the default inlet.
    EXPECT_EQ(inlet_count(x), 1);
}

TEST_F(Inlets, ObexContainerIsNeverCountedAsAnInlet)
{
    t_object *tag = static_cast<t_object *>(object_alloc(probeClass("io_tag", {})));
    // Only the container: the object keeps its own leftmost inlet.
    ASSERT_EQ(object_obex_storeflags(x, gensym("tag"), tag, 1), KERNEL_ERR_NONE);
    // The container sits in o_inlet, the field that also heads the inlet list. A non-null head
    // therefore does not mean that the object has an inlet, and code walking the list must test
    // for the container.
    ASSERT_NE(x->ob.o_inlet, nullptr);
    EXPECT_EQ(inlet_count(x), 1);
    EXPECT_EQ(inlet_nth(x, 0), x);
    EXPECT_EQ(inlet_nth(x, 1), nullptr);

    // A new inlet takes the obex over and the container goes.
    t_inlet *in = intin(x, 1);
    EXPECT_EQ(reinterpret_cast<t_inlet *>(x->ob.o_inlet), in);
    // Were the container still in the list, it would follow the new inlet here.
    EXPECT_EQ(in->i_next, nullptr);
    t_object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("tag"), &found), KERNEL_ERR_NONE);
    EXPECT_EQ(found, tag);

    // Deleting the only inlet leaves a container carrying the obex.
    inlet_delete(in);
    ASSERT_NE(x->ob.o_inlet, nullptr);
    EXPECT_FALSE(inlet_isinlet(x->ob.o_inlet));
    EXPECT_EQ(inlet_count(x), 1);
    found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("tag"), &found), KERNEL_ERR_NONE);
    EXPECT_EQ(found, tag);

    // A container in front of real inlets hides none of them.
    t_inlet *a = inlet_append(x, x, gensym("int"), gensym("in1"));
    // Appending to a list that holds just the container also replaces it, so a becomes the head
    // and not the second entry.
    EXPECT_EQ(reinterpret_cast<t_inlet *>(x->ob.o_inlet), a);
    t_inlet *b = intin(x, 2);
    // The list is now container, b, a. Counting skips the container: two inlets and the default
    // one make 3, and a has ordinal 1 although two entries precede it.
    obex_container_new(&x->ob);
    EXPECT_EQ(inlet_count(x), 3);
    EXPECT_EQ(inlet_nth(x, 1), b);
    EXPECT_EQ(inlet_nth(x, 2), a);
    EXPECT_EQ(inlet_ordinal(a), 1);
    // The head is the container added above by hand, and freeing it leaves b and a for TearDown.
    // The tag is freed by the test itself.
    freeobject(x->ob.o_inlet);
    freeobject(tag);
}

TEST_F(Inlets, ConnectedQueriesAndCalls)
{
    Probe *other = make(probeClass("io_inl", {}), 2);
    t_inlet *i1 = intin(other, 1);
    t_inlet *i2 = intin(other, 2);
    (void)i1;
    t_outlet *o = intout(x);
    EXPECT_EQ(outlet_connected(o, other), 0);
    // The connection goes to the inlet i2, yet outlet_connected is asked about the object that
    // owns it. The connected inlet also records the outlet in i_dll, so both ends know of the
    // link.
    ASSERT_EQ(outlet_add(o, i2), 0);
    EXPECT_EQ(outlet_connected(o, other), 1);
    EXPECT_EQ(outlet_connected(o, x), 0);
    EXPECT_EQ(outlet_connected(o, nullptr), 0);
    EXPECT_EQ(outlet_get(o), i2);
    EXPECT_EQ(i2->i_dll != nullptr, true);

    std::vector<void *> seen;
    // The function gets the extra argument first and then the destination, which is the inlet and
    // not its owner. The plus sign turns the lambda into a plain function pointer, as M needs one
    // to cast.
    outlet_call(o, M(+[](std::vector<void *> *v, void *dest) { v->push_back(dest); }), &seen);
    EXPECT_EQ(seen, std::vector<void *>{i2});

    // Freeing the outlet removes the inlet's record of it too.
    outlet_delete(o);
    EXPECT_EQ(i2->i_dll, nullptr);
    destroy(other);
}

TEST_F(Inlets, DebugPostsNameTypes)
{
    // The typed outlet is made first and the untyped one goes in front of it, so printobject names
    // "(nil)" before "int". Outlets are posted before inlets.
    intout(x);
    outlet_new(x, nullptr);
    floatin(x, 1);
    kivtest::PostCapture cap;
    printobject(x);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"outlet (nil)", "outlet int", "inlet float"}));
    cap.clear();
    // A zeroed object lacks the magic number, so the corruption message is all that gets posted.
    t_object notAnObject = {};
    printobject(&notAnObject);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"corrupt object -- bad magic number"});
    char info = 0;
    stdinletinfo(x, nullptr, 0, &info);
    EXPECT_EQ(info, 0);
    // x has indexes 0 and 1 here, yet index 2 is answered with 1: the index is not checked against
    // the inlets that exist.
    stdinletinfo(x, nullptr, 2, &info);
    EXPECT_EQ(info, 1);
}

TEST_F(Inlets, AssistanceWithoutAStringResourceIsEmpty)
{
    // No string-list resource exists: the look-up misses with -1 and an
    // empty text, and the assistance text stays empty rather than formatted.
    char text[64] = "stale";
    EXPECT_EQ(sysres_getstring(text, 1000, 1), -1);
    EXPECT_STREQ(text, "");
    for (long kind : {1L, 2L}) {
        // The old text holds a "%s" so that formatting the leftover buffer would show up as "stale
        // x".
        char dst[512] = "stale %s";
        assist_string(1000, kind, 0, 1, 2, dst, "x");
        EXPECT_STREQ(dst, "") << kind;
    }
}

TEST_F(Inlets, AssistanceFormatsTheStoredStringOfItsIndex)
{
    // Count 2 (native order), then "in %s" and "out" as Pascal strings.
    static const unsigned char list[] = {2, 0, 5, 'i', 'n', ' ', '%', 's', 3, 'o', 'u', 't'};
    sysres_addstring(list, 1001);
    struct Case {
        short index;
        long answer;
        const char *text;
    };
    // Strings are numbered from 1, and index 0 gives the first one too. Index 3 is past the count
    // of 2 and gives -1 with the text emptied.
    for (const Case &c : {Case{0, 0, "in %s"}, Case{1, 0, "in %s"}, Case{2, 0, "out"}, Case{3, -1, ""}}) {
        char text[256] = "stale";
        EXPECT_EQ(sysres_getstring(text, 1001, c.index), c.answer) << c.index;
        EXPECT_STREQ(text, c.text) << c.index;
    }
    char dst[512] = "";
    assist_string(1001, 1, 0, 1, 2, dst, "x"); // an inlet: string 0 + 1
    EXPECT_STREQ(dst, "in x");
    assist_string(1001, 2, 0, 1, 2, dst, "x"); // an outlet: string 0 + 2
    EXPECT_STREQ(dst, "out");
}

TEST_F(Inlets, WithoutADefaultInletTheNumberingOfInletObjectsStaysTheSame)
{
    // Callers find the k-th inlet object at k whatever the class; only the
    // count leaves out the first inlet such a class does not have.
    Probe *noDefault = make(probeClass("io_noinlet", {"int", "in1"}, true), 2);
    t_inlet *second = intin(noDefault, 1);
    // inlet_new also prepends, so the inlet made last is found at 1.
    t_inlet *first = inlet_new(noDefault, nullptr);
    EXPECT_EQ(inlet_count(noDefault), 2);
    EXPECT_EQ(inlet_nth(noDefault, 0), noDefault);
    EXPECT_EQ(inlet_nth(noDefault, 1), first);
    EXPECT_EQ(inlet_nth(noDefault, 2), second);
    // For this class the last valid index equals the count, 2. A loop that stops below inlet_count
    // would miss the second inlet.
    EXPECT_EQ(inlet_nth(noDefault, 3), nullptr);
    destroy(noDefault);
}

} // namespace KIV_TEST_UNIT
