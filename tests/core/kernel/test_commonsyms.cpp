/*
 * Checks the kernel's record of shared symbols by reading it as one run of COMMON_SYMBOLS_COUNT
 * symbol pointers. slot() turns a 1-based number into one of those pointers, and complete()
 * accepts a record only if its version is 500 and each slot has a symbol with a name. The tests
 * compare chosen slots with gensym of their text, count the distinct symbols, repeat the start-up
 * calls and race the first use from eight threads. They share the process-wide _common_symbols
 * pointer, so the racing test needs a process in which that pointer is still null.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "kiv/commonsyms.h"
#include "kiv/symbol.h"

namespace KIV_TEST_UNIT {

namespace {

// Slot n (1-based) of the record.
symbol *slot(t_common_symbols_table *t, int n)
{
    // Relies on the symbol fields lying directly one after another from s_underscore_preset on:
    // slot 1 is that field itself and slot 812 is 811 pointers further. A field added or moved
    // shifts the numbers of the slots behind it, and the table of cases has to follow.
    return (&t->s_underscore_preset)[n - 1];
}

bool complete(t_common_symbols_table *t)
{
    // A null record has to be ruled out before its version is read, so that a failed lookup gives
    // false and not a crash.
    if (!t || t->version != 500)
        return false;
    for (int n = 1; n <= COMMON_SYMBOLS_COUNT; n++)
        if (!slot(t, n) || !slot(t, n)->name)
            return false;
    return true;
}

} // namespace

TEST(CommonSymbols, SlotsHoldTheirTexts)
{
    t_common_symbols_table *t = common_symbols_gettable();
    ASSERT_TRUE(complete(t));
    // The getter hands out the global record itself and not a copy.
    EXPECT_EQ(_common_symbols, t);

    struct Case {
        int slot;
        const char *text;
    };
    // The first slot of every group of twenty, plus the places that break
    // alphabetical order or that other code names.
    const Case cases[] = {
        {1, "_preset"}, {21, "addfolder"}, {41, "anything"}, {61, "atomarray"}, {81, "autoheightchanged"},
        {101, "bogus"}, {121, "bpastepic"}, {141, "canforward"}, {161, ","}, {181, "clearslots"},
        {201, "colorvalue"}, {221, "containersizechange"}, {241, "days"}, {261, "definecomparison"},
        {281, "devicerects"}, {301, "doublebuffer"}, {321, "dropaction_addapplyprototype"}, {341, "editcell"},
        {361, "enter"}, {381, "fadetinge"}, {401, "findfirst"}, {421, "floating"}, {441, "fontpanelfontname"},
        {461, "frozen"}, {481, "getattrtext"}, {501, "getdata"}, {521, "getinputlist"},
        {541, "getptr_forview"}, {561, "getunitstext"}, {581, "go"}, {601, "hasmenu"}, {621, "history"},
        {641, "inletoutlet"}, {661, "inspector_tabheight"}, {681, "invisaction"}, {701, "jbogus"},
        {721, "jpatcherholder"}, {741, "key_end"}, {761, "keyfocuschanged"}, {781, "lines"},
        {801, "macroman"}, {821, "kivwindow"}, {841, "minus"}, {861, "movelines"}, {881, "navkey"},
        {901, "No"}, {921, ""}, {941, "ob_sym"}, {961, "oksize"}, {981, "outline"}, {1001, "parent"},
        {1021, "patcherview_vis"}, {1041, "position"}, {1061, "prevobject"}, {1081, "querypreview"},
        {1101, "red"}, {1121, "rename"}, {1141, "result"}, {1161, "saveboxprototype"}, {1181, "select"},
        {1201, "set"}, {1221, "setinfo_ex"}, {1241, "showpreview"}, {1261, "sorted"}, {1281, "state"},
        {1301, "tab_bgcolor"}, {1321, "thismonth"}, {1341, "tool_rowcomponent"}, {1361, "type"},
        {1381, "updatecommand"}, {1401, "utf-16"}, {1421, "visiblecanvasrect"}, {1441, "wobjectname"},
        {125, "<default>"}, {137, "ov9object"}, {160, "char"}, {162, "-"}, {163, ";"}, {164, " "},
        {165, "charset_converter"}, {269, "delete"}, {270, "delete"}, {569, "lines"}, {644, "insert"},
        {646, "insert"}, {709, "rvx_attr_offset"}, {725, "JSON"}, {812, "kiv"}, {922, "notify"},
        {1043, "#B"}, {1047, "#X"}, {1453, "zzz"}, {1454, "Sans Serif"},
    };
    for (const Case &c : cases) {
        // Comparing pointers is enough, since gensym gives one symbol for one text. The message
        // prints the name actually held, which shows at once whether the slots have shifted.
        EXPECT_EQ(slot(t, c.slot), gensym(c.text)) << "slot " << c.slot << " \"" << c.text << "\" holds \""
                                                    << slot(t, c.slot)->name << "\"";
    }

    // Named fields reach the same slots.
    EXPECT_EQ(t->s_kiv, slot(t, 812));
    EXPECT_EQ(t->s_empty, ps_);
    EXPECT_EQ(t->s_notify, slot(t, 922));
    EXPECT_EQ(t->s_Sans_Serif, slot(t, 1454));
    EXPECT_EQ(t->s_bang, ps_bang);
    // The word "minus" and the sign "-" are separate texts, in slots 841 and 162; this field has
    // to hold the word.
    EXPECT_EQ(t->s_minus_2, gensym("minus"));
    EXPECT_EQ(t->s_delete_2, t->s_delete);
}

TEST(CommonSymbols, OnlyTheRepeatedTextsShareSymbols)
{
    t_common_symbols_table *t = common_symbols_gettable();
    std::set<symbol *> distinct;
    for (int n = 1; n <= COMMON_SYMBOLS_COUNT; n++)
        distinct.insert(slot(t, n));
    // "delete", "insert" and "lines" appear twice each.
    EXPECT_EQ(distinct.size(), size_t(COMMON_SYMBOLS_COUNT - 3));
}

TEST(CommonSymbols, InitTwiceKeepsTheFirstRecord)
{
    t_common_symbols_table *t = common_symbols_gettable();
    symbol *first = slot(t, 1);
    // Code elsewhere may have kept the record's address or a symbol from it, so repeating either
    // start-up call must leave both as they were.
    common_symbols_init();
    mess_init();
    EXPECT_EQ(_common_symbols, t);
    EXPECT_EQ(common_symbols_gettable(), t);
    EXPECT_EQ(slot(t, 1), first);
}

TEST(CommonSymbolsDeathTest, FirstUseFromManyThreadsBeforeStartUpGivesOneCompleteRecord)
{
    // A fresh process, so nothing has made the record yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, which reports by exit code alone: 2 if the record
    // already existed, 3 if a thread got another pointer or an incomplete record, 0 if all agree.
    // _Exit skips static destructors and exit handlers, so these cannot alter the code.
    EXPECT_EXIT(
        {
            if (_common_symbols)
                std::_Exit(2);
            constexpr int kThreads = 8;
            std::vector<t_common_symbols_table *> got(kThreads);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; i++)
                threads.emplace_back([&, i] { got[i] = common_symbols_gettable(); });
            for (auto &th : threads)
                th.join();
            for (t_common_symbols_table *t : got)
                if (t != got[0] || !complete(t))
                    std::_Exit(3);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace KIV_TEST_UNIT
