// The score follower: following a score read from the text form, skipped,
// wrong and late notes, the time window, the octave option, stepping by hand,
// the note parser behind playing, and the argument errors.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/midifmt.h"
#include "kiv/post.h"
#include "kiv/sched.h"
#include "kiv/seq.h"
#include "internals_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using kiv::probe::atomsOf;

using kiv::probe::Rec;
t_class *s_rec = nullptr;
std::vector<std::string> s_got;

bool s_timed = false;
t_scheduler *s_sched = nullptr;
double s_t0 = 0;
void rec_int(Rec *r, t_atom_long n)
{
    std::string what = std::to_string(n);
    if (s_timed) {
        double now = 0;
        scheduler_gettime(s_sched, &now);
        what += "@" + std::to_string(long(now - s_t0));
    }
    s_got.push_back(kiv::probe::tagged(r->tag, what));
}
void *rec_new(symbol *, long, t_atom *) { return object_alloc(s_rec); }

std::string got()
{
    std::string s = kiv::probe::joined(s_got);
    s_got.clear();
    return s;
}

// Notes 100 ms apart: 60 62 64 65 67 69 71 72, a controller and a velocity-0
// note-on between them that are not notes of the score.
const char *kScore = "0 144 60 100;\n100 144 62 100;\n150 176 7 1;\n200 144 64 100;\n250 144 64 0;\n"
                     "300 144 65 100;\n400 144 67 100;\n500 144 69 100;\n600 144 71 100;\n700 144 72 100;\n";

class Follow : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        if (HasFatalFailure())
            return;
        follow_initclass();
        if (!s_rec)
            s_rec = kiv::probe::recorderClass("kivtest_followrec", as_method(rec_new), sizeof(Rec),
                                              {nullptr, as_method(rec_int)});
        s_got.clear();
        char tmpl[] = "/tmp/kivfollowXXXXXX";
        dir = mkdtemp(tmpl);
        score = dir + "/score.txt";
        std::ofstream(score) << kScore;
    }
    void TearDown() override
    {
        KernelTest::TearDown();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Outlet 0 (note numbers) records as "0:N", outlet 1 (pitches) as "1:N".
    t_follow *make(const std::string &args = "", bool withScore = true)
    {
        std::vector<t_atom> av = atomsOf(args);
        auto *x = static_cast<t_follow *>(
            object_new_typed(CLASS_BOX, gensym("follow"), long(av.size()), av.empty() ? nullptr : av.data()));
        if (!x)
            return nullptr;
        hangRecorders(&x->f_seq.s_ob, "kivtest_followrec");
        if (withScore)
            EXPECT_EQ(midiseq_readfile(&x->f_seq, score.c_str(), SEQ_FILE_TEXT), 0);
        return x;
    }

    static void play(t_follow *x, std::initializer_list<long> pitches)
    {
        for (long p : pitches)
            object_method(x, gensym("int"), (void *)p);
    }
    static void send(t_follow *x, const char *sel, long n = 0)
    {
        t_atom a;
        atom_setlong(&a, n);
        typedmess(&x->f_seq.s_ob, gensym(sel), 1, &a);
    }
    static void send0(t_follow *x, const char *sel) { typedmess(&x->f_seq.s_ob, gensym(sel), 0, nullptr); }

    std::string dir, score;
};

TEST_F(Follow, FollowsSkipsAndAbsorbsLateNotes)
{
    kivtest::PostCapture cap;
    t_follow *x = make();
    ASSERT_NE(x, nullptr);
    send(x, "follow", 0);
    EXPECT_EQ(got(), "0:0");
    play(x, {60});
    EXPECT_EQ(got(), "0:1");
    // Note 3 (65) while note 1 is expected: 62 and 64 are passed over.
    play(x, {65});
    EXPECT_EQ(got(), "0:2 0:3 0:4");
    EXPECT_EQ(x->f_matchtime, 300);
    // The late notes are absorbed once each, then searched for again.
    play(x, {64, 62});
    EXPECT_EQ(got(), "");
    play(x, {99});
    EXPECT_EQ(got(), "");
    EXPECT_EQ(x->f_index, 4);
    play(x, {67, 69});
    EXPECT_EQ(got(), "0:5 0:6");
    // Following from note 6; the last notes, then the end.
    send(x, "follow", 6);
    EXPECT_EQ(got(), "0:6");
    play(x, {71, 72, 72});
    EXPECT_EQ(got(), "0:7 0:8");
    send0(x, "next");
    EXPECT_EQ(got(), "0:8");
    std::string all;
    for (auto &t : cap.texts())
        all += t + "|";
    EXPECT_NE(all.find("end of score"), std::string::npos);
}

TEST_F(Follow, TimeWindowAfterSkipBoundsTheSearch)
{
    t_follow *x = make();
    ASSERT_NE(x, nullptr);
    send(x, "follow", 0);
    got();
    // Three notes examined (0..200 ms) exceed skip 2: the limit is 200 + 150.
    play(x, {67}); // note 4 at 400 ms: out of reach
    EXPECT_EQ(got(), "");
    EXPECT_EQ(x->f_index, 0);
    play(x, {65}); // note 3 at 300 ms
    EXPECT_EQ(got(), "0:1 0:2 0:3 0:4");

    // With skip 0 and window 100 only the next note and one more are in reach.
    t_follow *y = make("nofile 0 100", false);
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(midiseq_readfile(&y->f_seq, score.c_str(), SEQ_FILE_TEXT), 0);
    send(y, "follow", 0);
    got();
    play(y, {64});
    EXPECT_EQ(got(), "");
    play(y, {62});
    EXPECT_EQ(got(), "0:1 0:2");
}

TEST_F(Follow, OctaveOptionAndOldPassedNotesExpire)
{
    t_follow *x = make("-o");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->f_octave, 1);
    send(x, "follow", 0);
    got();
    play(x, {72});
    EXPECT_EQ(got(), "0:1");
    play(x, {52}); // 64 an octave down
    EXPECT_EQ(got(), "0:2 0:3");
    // 62 (passed at 100 ms) is still within the window of the match at 200 ms.
    play(x, {50});
    EXPECT_EQ(got(), "");

    t_follow *y = make();
    send(y, "follow", 0);
    play(y, {64}); // passes 60 and 62, match time 200
    got();
    play(y, {65, 67, 69}); // match time 500: the passed notes expire
    got();
    play(y, {60});
    EXPECT_EQ(got(), "");
    EXPECT_EQ(y->f_index, 6);
}

TEST_F(Follow, NextStepsByHandThroughTheNoteParser)
{
    kivtest::PostCapture cap;
    t_follow *x = make();
    ASSERT_NE(x, nullptr);
    send0(x, "next");
    EXPECT_EQ(got(), "");
    ASSERT_FALSE(cap.texts().empty());
    EXPECT_NE(cap.texts().back().find("next: need to turn on follow"), std::string::npos);
    send(x, "follow", 0);
    send0(x, "next");
    send0(x, "next");
    EXPECT_EQ(got(), "0:0 1:60 0:1 1:62 0:2");
    EXPECT_EQ(x->f_matchtime, 0);
    // "stop" ends following.
    send0(x, "stop");
    play(x, {64});
    EXPECT_EQ(got(), "");

    // The parser: running status, other statuses silence data bytes.
    for (long b : {0x91, 40, 1, 41, 0, 0xB0, 7, 9, 0x90, 42, 5})
        object_method(x, gensym("in1"), (void *)b);
    EXPECT_EQ(got(), "1:40 1:41 1:42");
}

TEST_F(Follow, RecordsPitchesAsNotesAndRefusesBadArguments)
{
    t_follow *x = make("", false);
    ASSERT_NE(x, nullptr);
    send(x, "follow", 0); // empty score
    EXPECT_EQ(got(), "0:0");
    send0(x, "record");
    EXPECT_EQ(x->f_seq.s_following, 0);
    play(x, {60, 190});
    send0(x, "stop");
    t_seqblock *b = nullptr;
    t_seqevent *e = midiseq_nextevent(&x->f_seq, &b, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->e_bytes[0], 0x90);
    EXPECT_EQ(e->e_bytes[1], 60);
    EXPECT_EQ(e->e_bytes[2], 60);
    e = midiseq_nextevent(&x->f_seq, &b, e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->e_bytes[1], 190 & 0x7F);

    kivtest::PostCapture cap;
    t_follow *y = make("-o 5 foo bar", false);
    ASSERT_NE(y, nullptr); // the box is made; the defaults stay
    EXPECT_EQ(y->f_skip, 2);
    EXPECT_EQ(y->f_window, 150);
    t_follow *z = make("kivtest_no_such_score.mid -4 300", false);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->f_skip, 0);
    EXPECT_EQ(z->f_window, 300);
    std::string all;
    for (auto &t : cap.texts())
        all += t + "|";
    for (const char *m : {"bad filename", "third arg needs an integer", "fourth arg needs an integer",
                          "couldn't read kivtest_no_such_score.mid"})
        EXPECT_NE(all.find(m), std::string::npos) << m;
}

// Playing sends the pitch of every note-on, velocity 0 ones included, at the
// recorded times, through the note parser; no note numbers go out.
TEST_F(Follow, PlayingSendsPitchesAtTheRecordedTimes)
{
    t_follow *x = make();
    ASSERT_NE(x, nullptr);
    s_sched = scheduler_fromobject(&x->f_seq.s_ob);
    ASSERT_NE(s_sched, nullptr);
    scheduler_gettime(s_sched, &s_t0);
    send(x, "follow", 0);
    got();
    s_timed = true;
    send(x, "start", 0);
    EXPECT_EQ(x->f_seq.s_following, 0);
    scheduler_run(s_sched, s_t0 + 2000);
    s_timed = false;
    EXPECT_EQ(got(), "1:60@0 1:62@100 1:64@200 1:64@250 1:65@300 1:67@400 1:69@500 1:71@600 1:72@700");
    EXPECT_EQ(x->f_seq.s_playing, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
