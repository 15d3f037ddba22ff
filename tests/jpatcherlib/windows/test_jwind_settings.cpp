// The `window` words without a window: the word table, what each word
// queues or stores in a window object's fields, argument refusal and
// clamping, the answered rectangles and the written settings script.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/windows/jwind_settings.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/core/kernel/binbuf_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace ws = kiv::wind::settings;
using bbtest::F;
using bbtest::L;
using bbtest::S;

// An object atom holding a null pointer. It stands for a message whose first atom is neither a
// symbol nor a number, which has to be refused.
t_atom O()
{
    t_atom a;
    atom_setobj(&a, nullptr);
    return a;
}

// The queue fields of a window object.
struct Fields {
    symbol *flags[ws::kQueueSize] = {};
    t_atom_long count = 0;
    t_atom geometry[4] = {};
    char kind = 0;
    t_int32 content[4] = {};
    // Gives interpret this struct's own storage rather than a copy, so what a word queues or
    // stores can be read back afterwards. The struct has to outlive the returned value.
    ws::Pending pending() { return {flags, &count, geometry, &kind, content}; }

    // The names in queue order. Reading stops at count because the slots beyond it hold null and
    // have no name.
    std::vector<std::string> queued() const
    {
        std::vector<std::string> out;
        for (t_atom_long i = 0; i < count; ++i)
            out.push_back(flags[i]->name);
        return out;
    }
    // Renders the four atoms with their types, so a test can tell an integer such as L290 from a
    // float such as F10.75.
    std::string geometryText() const { return bbtest::describe(std::vector<t_atom>(geometry, geometry + 4)); }
};

struct Sent {
    ws::Action action;
    std::vector<std::string> posts;
};

Sent send(Fields &f, std::vector<t_atom> atoms)
{
    // Has to exist before interpret runs, or a post made there would be missed.
    kivtest::PostCapture capture;
    Sent r;
    r.action = ws::interpret(f.pending(), long(atoms.size()), atoms.empty() ? nullptr : atoms.data());
    for (const auto &line : capture.lines())
        r.posts.push_back(std::to_string(line.kind) + " " + line.text);
    return r;
}

const std::string kBad = "1 patcher: window: bad arguments";

class WindowWords : public ::testing::Test {
protected:
    static void SetUpTestSuite() { obex_init(); } // message buffers are objects
};

// Lookup goes by exact spelling: a capital, a trailing space or a prefix makes a different word.
// The empty string, 300 characters and a null pointer must give no match without failing.
TEST_F(WindowWords, TableHoldsTheWordsAndNothingElse)
{
    for (const char *w : {"flags", "title", "notitle", "menu", "nomenu", "zoom", "size", "windowrect", "constrain",
                          "constraincontent", "exec", "getflags", "gettitle", "getsize", "getwindowrect",
                          "getvisiblecanvasrect"})
        EXPECT_TRUE(ws::findWord(w)) << w;
    // Flag words are applied by exec, never sent as words of their own.
    for (const char *w : {"", "Exec", "jw_exec", "exec ", "grow", "float", "maximize", "savewindow", "window"})
        EXPECT_FALSE(ws::findWord(w)) << w;
    EXPECT_FALSE(ws::findWord(std::string(300, 'e').c_str()));
    EXPECT_FALSE(ws::findWord(nullptr));
}

// The word for Flag::floating is float; the enumerator's own name, floating, is no flag word and
// gives none. Case counts too, so Grow gives none.
TEST_F(WindowWords, FlagTable)
{
    const struct {
        const char *word;
        ws::Flag flag;
    } cases[] = {
        {"grow", ws::Flag::grow},         {"nogrow", ws::Flag::nogrow},     {"float", ws::Flag::floating},
        {"nofloat", ws::Flag::nofloat},   {"title", ws::Flag::title},       {"notitle", ws::Flag::notitle},
        {"zoom", ws::Flag::zoom},         {"nozoom", ws::Flag::nozoom},     {"close", ws::Flag::close},
        {"noclose", ws::Flag::noclose},   {"minimize", ws::Flag::minimize}, {"nominimize", ws::Flag::nominimize},
        {"hud", ws::Flag::hud},           {"nohud", ws::Flag::nohud},       {"menu", ws::Flag::menu},
        {"nomenu", ws::Flag::nomenu},     {"maximize", ws::Flag::maximize}, {"restore", ws::Flag::restore},
        {"floating", ws::Flag::none},     {"Grow", ws::Flag::none},         {"", ws::Flag::none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ws::findFlag(gensym(c.word)), c.flag) << c.word;
    EXPECT_EQ(ws::findFlag(nullptr), ws::Flag::none);
}

// Every refused message posts the one error and leaves the fields alone.
TEST_F(WindowWords, RefusedMessagesPostBadArguments)
{
    // The rows cover a missing word, a first atom that is not a symbol, unknown words, and
    // rectangles that are empty, reversed, not numeric or out of range. 4294967296 is 2 to the
    // 32nd and does not fit a 32-bit edge. In the row after it both edges fit, but the width
    // 2147483647 + 2147483648 = 4294967295 does not, so checking the edges alone would not be
    // enough.
    const std::vector<std::vector<t_atom>> cases = {
        {},
        {L(5)},
        {F(1.5), S("exec")},
        {O()},
        {S("jw_exec")},
        {S("frobnicate")},
        {S(std::string(300, 'x')), L(1)},
        {S("grow")},
        {S("size"), L(100), L(100), L(100), L(400)}, // right = left
        {S("size"), L(100), L(100), L(50), L(400)},  // right < left
        {S("windowrect"), L(0), L(10), L(10), L(10)}, // bottom = top
        {S("windowrect"), L(0), L(10), L(10), L(-5)}, // bottom < top
        {S("size"), S("a"), L(0), L(10), L(10)},
        {S("size"), F(std::nan("")), L(0), L(10), L(10)},
        {S("size"), L(0), L(0), F(std::numeric_limits<double>::infinity()), L(10)},
        {S("size"), L(0), L(0), L(4294967296), L(10)},
        {S("size"), L(-2147483648LL), L(0), L(2147483647), L(10)}, // width beyond 32 bits
        {S("size"), F(-1e300), L(0), L(10), L(10)},
    };
    for (const auto &atoms : cases) {
        Fields f;
        const Sent r = send(f, atoms);
        const std::string what = bbtest::describe(atoms);
        EXPECT_EQ(r.action.kind, ws::Action::bad) << what;
        EXPECT_EQ(r.posts, std::vector<std::string>{kBad}) << what;
        EXPECT_EQ(f.count, 0) << what;
        EXPECT_EQ(f.kind, 0) << what;
    }
}

// Words are taken up to the first atom that is not a symbol: here the 5 ends the reading and
// notitle is lost. The names are not checked against the flag table, as w0 to w19 show, so an
// unknown one also uses up a slot.
TEST_F(WindowWords, FlagsQueueLeadingSymbolsUpToTwenty)
{
    Fields f;
    EXPECT_EQ(send(f, {S("flags"), S("nogrow"), S("float"), L(5), S("notitle")}).posts.size(), 0u);
    EXPECT_EQ(f.queued(), (std::vector<std::string>{"nogrow", "float"}));

    Fields g;
    std::vector<t_atom> many{S("flags")};
    // 25 words against 20 places: the first 20 stay in order and the last five are dropped,
    // instead of pushing out older ones.
    for (int i = 0; i < 25; ++i)
        many.push_back(S("w" + std::to_string(i)));
    send(g, many);
    ASSERT_EQ(g.count, 20);
    EXPECT_EQ(g.queued().front(), "w0");
    EXPECT_EQ(g.queued().back(), "w19");
    // A full queue drops further words of any kind.
    EXPECT_EQ(send(g, {S("notitle")}).action.kind, ws::Action::none);
    EXPECT_EQ(send(g, {S("zoom"), L(1)}).action.kind, ws::Action::none);
    EXPECT_EQ(g.count, 20);
    EXPECT_EQ(g.queued().back(), "w19");
}

TEST_F(WindowWords, SingleWordsQueueThemselvesAndZoomPicksMaximizeOrRestore)
{
    Fields f;
    // The messages share one set of fields, so the queue shows their order. 0.5 maximizes, so the
    // number is not cut to an integer first. A missing argument and a symbol count as 0 and
    // restore.
    for (const auto &atoms : std::vector<std::vector<t_atom>>{
             {S("title")}, {S("notitle")}, {S("menu")}, {S("nomenu")}, {S("zoom"), L(1)}, {S("zoom"), F(0.5)},
             {S("zoom"), L(0)}, {S("zoom")}, {S("zoom"), S("yes")}}) {
        const Sent r = send(f, atoms);
        EXPECT_EQ(r.action.kind, ws::Action::none);
        EXPECT_TRUE(r.posts.empty());
    }
    EXPECT_EQ(f.queued(), (std::vector<std::string>{"title", "notitle", "menu", "nomenu", "maximize", "maximize",
                                                    "restore", "restore", "restore"}));
}

TEST_F(WindowWords, SizeAndWindowrectQueueOriginAndIntegerSize)
{
    // The arguments are left, top, right and bottom; what is stored is left, top, width and
    // height. 100 100 500 400 gives 500 - 100 = 400 and 400 - 100 = 300.
    Fields f;
    EXPECT_TRUE(send(f, {S("size"), L(100), L(100), L(500), L(400)}).posts.empty());
    EXPECT_EQ(f.kind, char(ws::GeometryKind::rect));
    EXPECT_EQ(f.geometryText(), "L100 L100 L400 L300");

    // The origin stays as given; the size comes from the integer values.
    EXPECT_TRUE(send(f, {S("windowrect"), F(10.75), F(-20.5), F(300.9), L(200)}).posts.empty());
    EXPECT_EQ(f.kind, char(ws::GeometryKind::windowrect));
    // 300.9 is cut to 300 and 10.75 to 10, giving 290; -20.5 is cut toward zero to -20, giving 200
    // + 20 = 220. This message has replaced the geometry and kind of the one before.
    EXPECT_EQ(f.geometryText(), "F10.75 F-20.5 L290 L220");

    // Another argument count is ignored without a word.
    Fields g;
    for (const auto &atoms : std::vector<std::vector<t_atom>>{
             {S("size")}, {S("size"), L(1), L(2), L(3)}, {S("windowrect"), L(1), L(2), L(30), L(40), L(5)}}) {
        const Sent r = send(g, atoms);
        EXPECT_EQ(r.action.kind, ws::Action::none);
        EXPECT_TRUE(r.posts.empty());
    }
    EXPECT_EQ(g.kind, 0);
}

// The limits are two minimums, then the two matching maximums. Missing values become 50 for a
// minimum and 32768 for a maximum, which are also the bounds. A maximum below its minimum is
// raised to it: 100 200 40000 150 ends as 100 200 32768 200. Fractions are cut, so 640.99 gives
// 640.
TEST_F(WindowWords, ConstrainLimitsAreClamped)
{
    const struct {
        std::vector<t_atom> args;
        ws::Limits limits;
    } cases[] = {
        {{L(10), L(10), L(20)}, {50, 50, 50, 32768}},
        {{}, {50, 50, 32768, 32768}},
        {{L(100), L(200), L(40000), L(150)}, {100, 200, 32768, 200}},
        {{L(40000), L(-7), L(1000), L(1000)}, {32768, 50, 32768, 1000}},
        {{F(99.9), F(120.5), F(640.99), F(480.2)}, {99, 120, 640, 480}},
        // Not numbers count as missing; only four arguments count.
        {{S("wide"), F(std::nan("")), L(300), L(200), L(1)}, {50, 50, 300, 200}},
        {{F(1e300), F(-1e300), F(-1e300), F(std::numeric_limits<double>::infinity())}, {32768, 50, 32768, 32768}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ws::clampLimits(long(c.args.size()), c.args.data()), c.limits) << bbtest::describe(c.args);
        Fields f;
        std::vector<t_atom> msg{S("constrain")};
        msg.insert(msg.end(), c.args.begin(), c.args.end());
        const Sent r = send(f, msg);
        EXPECT_EQ(r.action.kind, ws::Action::constrain);
        EXPECT_EQ(r.action.limits, c.limits);
        EXPECT_TRUE(r.posts.empty());
    }
}

TEST_F(WindowWords, ConstraincontentStoresWhatConstrainClears)
{
    Fields f;
    // 10 and 20 lie below the lower bound and become 50, and 99999 is cut to 32768. The clamped
    // limits are stored in the fields as well as returned in the action.
    const Sent r = send(f, {S("constraincontent"), L(10), L(300), L(20), L(99999)});
    EXPECT_EQ(r.action.kind, ws::Action::constraincontent);
    EXPECT_EQ(r.action.limits, (ws::Limits{50, 300, 50, 32768}));
    EXPECT_EQ(std::vector<t_int32>(f.content, f.content + 4), (std::vector<t_int32>{50, 300, 50, 32768}));
    // Goes to the same fields, since constrain has to take back what the previous message stored:
    // content returns to four zeros.
    EXPECT_EQ(send(f, {S("constrain")}).action.limits, (ws::Limits{50, 50, 32768, 32768}));
    EXPECT_EQ(std::vector<t_int32>(f.content, f.content + 4), (std::vector<t_int32>{0, 0, 0, 0}));
}

TEST_F(WindowWords, ExecAndGetWordsAreLeftToTheWindow)
{
    Fields f;
    EXPECT_EQ(send(f, {S("exec"), L(1)}).action.kind, ws::Action::exec);
    for (const char *w : {"getflags", "gettitle", "getsize", "getwindowrect", "getvisiblecanvasrect"}) {
        const Sent r = send(f, {S(w)});
        EXPECT_EQ(r.action.kind, ws::Action::get) << w;
        // The kind is the same for the five questions, so the window needs action.word to know
        // which one was asked.
        EXPECT_EQ(r.action.word, *ws::findWord(w)) << w;
    }
}

TEST_F(WindowWords, AnsweredAndScriptRectanglesTruncateDifferently)
{
    // Answers add truncated values; the script truncates the sums.
    EXPECT_EQ(ws::answerRect(10.7, 20.2, 100.6, 50.9), (ws::IntRect{10, 20, 110, 70}));
    EXPECT_EQ(ws::scriptRect(10.7, 20.2, 100.6, 50.9), (ws::IntRect{10, 20, 111, 71}));
    EXPECT_EQ(ws::answerRect(-10.5, -0.5, 20.0, 1.0), (ws::IntRect{-10, 0, 10, 1}));
    EXPECT_EQ(ws::scriptRect(-10.5, -0.5, 20.0, 1.0), (ws::IntRect{-10, 0, 9, 0}));
    // Values no screen has stay defined.
    const ws::IntRect nan = ws::answerRect(std::nan(""), 5, std::nan(""), 1e300);
    EXPECT_EQ(nan.left, 0);
    EXPECT_EQ(nan.right, 0);
    // A top of 5 plus a height of 1e300 must not wrap round to a negative number; the exact limit
    // is left open.
    EXPECT_GT(nan.bottom, 5);
}

std::string scriptOf(const ws::ScriptState &s)
{
    void *b = binbuf_new();
    EXPECT_EQ(ws::writeScript(b, gensym("#Q"), s), 0);
    const std::string text = bbtest::listing(b);
    freeobject(b);
    return text;
}

TEST_F(WindowWords, ScriptCarriesFlagsLimitsSizeAndTitle)
{
    // The seven leading bools give the six words of the flags line and the title line. The size
    // line holds edges: 100 + 400.9 is cut to 500 and 100 + 300.5 to 400. No constrainer is
    // installed here, so no constrain line appears.
    ws::ScriptState s{true, true, true, false, true, true, true, {}, false, {}, {100, 100, 400.9, 300.5}};
    const std::string head = "S:#Q S:window S:flags S:grow S:close S:zoom S:nofloat S:menu S:minimize ; ";
    const std::string tail = "S:#Q S:window S:size L100 L100 L500 L400 ; S:#Q S:window S:title ; S:#Q S:window S:exec ;";
    EXPECT_EQ(scriptOf(s), head + tail);

    // An installed constrainer gives a constrain line.
    s.hasConstrainer = true;
    s.constrainer = {50, 60, 1000, 800};
    EXPECT_EQ(scriptOf(s), head + "S:#Q S:window S:constrain L50 L60 L1000 L800 ; " + tail);

    // Content constraints win over it; every flag can be off.
    ws::ScriptState t{false, false, false, true, false, false, false, {100, 80, 640, 480}, true, {50, 60, 1000, 800},
                      {10, 20, 30, 40}};
    // Both kinds of limits are set in t, yet one line is written for them. The size 30 by 40 at
    // 10, 20 appears as the edges 40 and 60.
    EXPECT_EQ(scriptOf(t), "S:#Q S:window S:flags S:nogrow S:noclose S:nozoom S:float S:nomenu S:nominimize ; "
                           "S:#Q S:window S:constraincontent L100 L80 L640 L480 ; "
                           "S:#Q S:window S:size L10 L20 L40 L60 ; S:#Q S:window S:notitle ; "
                           "S:#Q S:window S:exec ;");
}

// A written script replayed through the words queues the same settings.
TEST_F(WindowWords, ScriptReadsBackThroughTheWords)
{
    ws::ScriptState s{false, true, false, true, true, false, false, {100, 80, 640, 480}, true, {}, {10, 20, 30, 40}};
    void *b = binbuf_new();
    ASSERT_EQ(ws::writeScript(b, gensym("#Q"), s), 0);
    // Starts with one empty line for the first command. Each semicolon opens another, so the one
    // that ends the script leaves an empty line over, which pop_back removes.
    std::vector<std::vector<t_atom>> lines(1);
    for (const t_atom &a : bbtest::atoms_of(b)) {
        if (a.a_type == A_SEMI)
            lines.emplace_back();
        else
            lines.back().push_back(a);
    }
    freeobject(b);
    lines.pop_back();
    ASSERT_EQ(lines.size(), 5u);
    Fields f;
    std::vector<ws::Action::Kind> kinds;
    for (auto &line : lines) {
        // Skips the target #Q and the word window, since interpret expects the setting's own word
        // as the first atom.
        const Sent r = send(f, std::vector<t_atom>(line.begin() + 2, line.end()));
        EXPECT_TRUE(r.posts.empty());
        kinds.push_back(r.action.kind);
    }
    EXPECT_EQ(kinds, (std::vector<ws::Action::Kind>{ws::Action::none, ws::Action::constraincontent, ws::Action::none,
                                                     ws::Action::none, ws::Action::exec}));
    EXPECT_EQ(f.queued(),
              (std::vector<std::string>{"nogrow", "close", "nozoom", "float", "menu", "nominimize", "notitle"}));
    // The edges 40 and 60 turn back into the size 30 by 40, so for whole numbers writing and
    // reading undo each other.
    EXPECT_EQ(f.geometryText(), "L10 L20 L30 L40");
    EXPECT_EQ(std::vector<t_int32>(f.content, f.content + 4), (std::vector<t_int32>{100, 80, 640, 480}));
}

} // namespace

} // namespace KIV_TEST_UNIT
