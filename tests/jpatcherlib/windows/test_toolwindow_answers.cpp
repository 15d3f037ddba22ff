// The tool windows' preference accessors: where a getter's answer goes
// (the caller's array or a new one, and when it refuses), what it holds,
// and what a setter given too little keeps.
#include <gtest/gtest.h>

#include "jpatcherlib/windows/toolwindow.h"
#include "kiv/atom.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace tw = kiv::toolwindow;
using tw::AtomRoom;

// Each row gives answerFloats a caller array of callerSize atoms and a claimed count, then checks
// where the four values land. An array claimed to hold at least four atoms is used as it is. A
// claim of 2 gives a new array under Fresh and a refusal under Caller. A claim of 0 gives a new
// one under both.
TEST(ToolWindowAnswers, RoomForTheAnswer)
{
    enum class Gets { New, Same, Refused };
    struct Case {
        AtomRoom room;
        // Size and claim are kept apart for the {6, 0} rows: there the array has room for six
        // atoms, but a count of 0 still leads to a new array.
        long callerSize;  // atoms in the caller's array, -1 for none
        long callerCount; // what the caller says it holds
        Gets gets;
    } const cases[] = {
        {AtomRoom::Fresh, -1, 0, Gets::New},   {AtomRoom::Fresh, 6, 6, Gets::Same},
        {AtomRoom::Fresh, 4, 4, Gets::Same},   {AtomRoom::Fresh, 2, 2, Gets::New},
        {AtomRoom::Fresh, 6, 0, Gets::New},    {AtomRoom::Caller, -1, 0, Gets::New},
        {AtomRoom::Caller, 6, 6, Gets::Same},  {AtomRoom::Caller, 4, 4, Gets::Same},
        {AtomRoom::Caller, 2, 2, Gets::Refused}, {AtomRoom::Caller, 6, 0, Gets::New},
    };
    const double v[4] = {10.5, -20, 300, 400.25};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << int(c.room) << ", caller " << c.callerSize << "/"
                                        << c.callerCount);
        t_atom *mine = c.callerSize < 0 ? nullptr
                                        : reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(c.callerSize)));
        // The marker symbol shows later whether the array was written to. With callerSize -1 the
        // loop does not run and mine stays null.
        for (long i = 0; i < c.callerSize; ++i)
            atom_setsym(mine + i, gensym("untouched"));
        long ac = c.callerCount;
        t_atom *av = mine;
        const t_atom_long err = tw::answerFloats(&ac, &av, v, 4, c.room);
        // A refusal must leave the pointer, the count and the atoms as they were passed, so the
        // caller can still free its own array.
        if (c.gets == Gets::Refused) {
            EXPECT_EQ(err, KERNEL_ERR_OUT_OF_MEM);
            EXPECT_EQ(av, mine);
            EXPECT_EQ(ac, c.callerCount);
            EXPECT_EQ(atom_getsym(mine), gensym("untouched"));
        } else {
            ASSERT_EQ(err, KERNEL_ERR_NONE);
            ASSERT_NE(av, nullptr);
            EXPECT_EQ(av == mine, c.gets == Gets::Same);
            ASSERT_EQ(ac, 4);
            for (long i = 0; i < 4; ++i) {
                EXPECT_EQ(atom_gettype(av + i), A_FLOAT);
                EXPECT_DOUBLE_EQ(atom_getfloat(av + i), v[i]);
            }
            // A new array is the caller's to free; its own stays as it was.
            if (av != mine)
                sysmem_freeptr(av);
            if (mine && av != mine)
                EXPECT_EQ(atom_getsym(mine), gensym("untouched"));
        }
        if (mine)
            sysmem_freeptr(mine);
    }
}

// Both out-pointers are needed whatever the room: without the count or without the array pointer
// the answer is a generic error, and av is not given an array that nobody would free.
TEST(ToolWindowAnswers, NoWhereToAnswerIsRefused)
{
    const double v[1] = {1};
    long ac = 0;
    t_atom *av = nullptr;
    for (AtomRoom room : {AtomRoom::Fresh, AtomRoom::Caller}) {
        EXPECT_EQ(tw::answerFloats(nullptr, &av, v, 1, room), KERNEL_ERR_GENERIC);
        EXPECT_EQ(tw::answerFloats(&ac, nullptr, v, 1, room), KERNEL_ERR_GENERIC);
        EXPECT_EQ(av, nullptr);
    }
}

// The outputs start at 9, a value none of the inputs holds, so a 9 afterwards means nothing was
// written. With numbersOnly the symbol at index 2 refuses the whole list, and even out[0] keeps
// its 9 although in[0] is a readable 3.
TEST(ToolWindowAnswers, ReadFloats)
{
    t_atom in[4];
    atom_setlong(in, 3);
    atom_setfloat(in + 1, 4.5);
    atom_setsym(in + 2, gensym("x"));
    atom_setlong(in + 3, -7);
    struct Case {
        long ac;
        bool numbersOnly;
        bool read;
        double first, third;
    } const cases[] = {
        {4, false, true, 3, 0},   // a symbol reads as 0
        {4, true, false, 9, 9},   // refused whole
        {3, false, false, 9, 9},  // too few
        {0, false, false, 9, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ac << " atoms, numbers only " << c.numbersOnly);
        double out[4] = {9, 9, 9, 9};
        EXPECT_EQ(tw::readFloats(c.ac, in, out, 4, c.numbersOnly), c.read);
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(out[2], c.third);
        if (c.read) {
            EXPECT_EQ(out[1], 4.5);
            EXPECT_EQ(out[3], -7);
        }
    }
    double out[1] = {9};
    EXPECT_FALSE(tw::readFloats(4, nullptr, out, 1));
    EXPECT_EQ(out[0], 9);
}

// Its address is a template argument of longSet and longGet, so it must have static storage and
// cannot be a local of the test.
t_atom_long s_value = 5;

// The steps build on each other: an empty list keeps the 5, then 12.75 is cut to 12, and the
// getter must answer that 12.
TEST(ToolWindowAnswers, WholeNumberPreference)
{
    t_atom a;
    EXPECT_EQ((tw::longSet<&s_value>(nullptr, nullptr, 0, &a)), KERNEL_ERR_GENERIC);
    EXPECT_EQ(s_value, 5);
    atom_setfloat(&a, 12.75);
    EXPECT_EQ((tw::longSet<&s_value>(nullptr, nullptr, 1, &a)), KERNEL_ERR_NONE);
    EXPECT_EQ(s_value, 12);

    // A null array with count 0 gets a new one even under AtomRoom::Caller, so the test frees it.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ((tw::longGet<&s_value, AtomRoom::Caller>(nullptr, nullptr, &ac, &av)), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_gettype(av), A_LONG);
    EXPECT_EQ(atom_getlong(av), 12);
    sysmem_freeptr(av);
}

} // namespace

} // namespace KIV_TEST_UNIT
