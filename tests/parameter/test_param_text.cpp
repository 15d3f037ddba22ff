// A record's values as text and back: every unit style both ways, enum
// entries, note names (also outside 0 .. 127), custom units without a
// formatting box, and the texts the readers must leave alone.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/kivpcre.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "parameter/param_object.h"

namespace KIV_TEST_UNIT {

namespace {

// Records come from record(), which also stores them in made, so a test never frees one itself.
// gtest builds a new fixture object for each test, so made starts empty every time.
class ParamText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the whole suite, before the first record is created.
        obex_init();
        kivpcre_init();
    }
    void TearDown() override
    {
        for (t_param_object *r : made)
            object_free(r);
    }
    // The default range of plus or minus 1e9 lies far outside the finite values used here. It does
    // not bound what is read: "-inf" in the reading table still comes back as minus infinity.
    t_param_object *record(long type, long style, double lo = -1e9, double hi = 1e9)
    {
        auto *r = static_cast<t_param_object *>(object_new(CLASS_NOBOX, gensym("param_object"), nullptr));
        EXPECT_NE(r, nullptr);
        made.push_back(r);
        // The fields are written directly, not through their attributes, so a test can also store
        // a value such as style 11.
        r->type = t_int32(type);
        r->unitstyle = t_int32(style);
        r->mmin = lo;
        r->mmax = hi;
        return r;
    }
    std::string text(t_param_object *r, double v)
    {
        char buf[256];
        // The buffer starts with a known word, so a formatter that returns 0 without writing
        // anything can be told from one that writes an empty text.
        std::strcpy(buf, "untouched");
        EXPECT_EQ(param_object_parameter_valuetostring(r, buf, sizeof buf, v), 0);
        return buf;
    }
    std::vector<t_param_object *> made;
};

TEST_F(ParamText, DisplayTextOfEachStyle)
{
    const long F = PARAMETER_TYPE_FLOAT, I = PARAMETER_TYPE_INT;
    // Decimals are picked from the value before rounding: 9.999 is below 10, keeps two decimals
    // and prints "10.00 ms", while 10 prints "10.0 ms". Decibels turn to "-inf" at exactly -70,
    // though -69.5 already rounds to "-70 dB". The semitone sign also comes from the unrounded
    // value, so 0.4 gives "+0 st". An int record cuts 45.9 percent to 45, but rounds 6.5 to 7 in
    // the native and custom styles.
    struct Case {
        long type, style;
        double v;
        const char *text;
    } cases[] = {
        {F, PARAMETER_UNIT_INT, 2.5, "3"},
        {F, PARAMETER_UNIT_INT, -2.5, "-3"},
        {F, PARAMETER_UNIT_FLOAT, 1.234, "1.23"},
        {F, PARAMETER_UNIT_TIME, 9.999, "10.00 ms"},
        {F, PARAMETER_UNIT_TIME, 10, "10.0 ms"},
        {F, PARAMETER_UNIT_TIME, 250, "250 ms"},
        {F, PARAMETER_UNIT_TIME, 1500, "1.50 s"},
        {F, PARAMETER_UNIT_TIME, 12345, "12.3 s"},
        {F, PARAMETER_UNIT_HERTZ, 2, "2.00 Hz"},
        {F, PARAMETER_UNIT_HERTZ, 440, "440 Hz"},
        {F, PARAMETER_UNIT_HERTZ, 9500, "9.50 kHz"},
        {F, PARAMETER_UNIT_HERTZ, 12000, "12.0 kHz"},
        {F, PARAMETER_UNIT_DECIBEL, -6.02, "-6.0 dB"},
        {F, PARAMETER_UNIT_DECIBEL, -69.5, "-70 dB"},
        {F, PARAMETER_UNIT_DECIBEL, -70, "-inf dB"},
        {F, PARAMETER_UNIT_DECIBEL, 12, "12 dB"},
        {F, PARAMETER_UNIT_PERCENT, 5.5, "5.50 %"},
        {F, PARAMETER_UNIT_PERCENT, 45.9, "45.9 %"},
        {F, PARAMETER_UNIT_PERCENT, 450, "450 %"},
        {I, PARAMETER_UNIT_PERCENT, 45.9, "45 %"},
        {F, PARAMETER_UNIT_PAN, -0.4, "C"},
        {F, PARAMETER_UNIT_PAN, -3, "3L"},
        {F, PARAMETER_UNIT_PAN, 2.6, "3R"},
        {F, PARAMETER_UNIT_SEMITONES, -2.5, "-3 st"},
        {F, PARAMETER_UNIT_SEMITONES, 0, "0 st"},
        {F, PARAMETER_UNIT_SEMITONES, 0.4, "+0 st"},
        {F, PARAMETER_UNIT_MIDI, 60, "C3"},
        {F, PARAMETER_UNIT_MIDI, 61, "C#3"},
        {F, PARAMETER_UNIT_MIDI, 0, "C-2"},
        {F, PARAMETER_UNIT_MIDI, 11, "B-2"},
        {F, PARAMETER_UNIT_MIDI, 127, "G8"},
        {F, PARAMETER_UNIT_MIDI, -1, "-"},
        {F, PARAMETER_UNIT_MIDI, 128, "+"},
        {F, PARAMETER_UNIT_NATIVE, 1.005, "1.00"},
        {I, PARAMETER_UNIT_NATIVE, 6.5, "7"},
        {I, PARAMETER_UNIT_CUSTOM, 6.5, "7"},
    };
    // Each case gets a record of its own, so no style or type carries over to the next.
    for (const Case &c : cases)
        EXPECT_EQ(text(record(c.type, c.style), c.v), c.text) << c.style << " " << c.v;
}

TEST_F(ParamText, ReadingTextInEachStyle)
{
    const long F = PARAMETER_TYPE_FLOAT, I = PARAMETER_TYPE_INT;
    const double inf = std::numeric_limits<double>::infinity();
    // Reading to an integer cuts towards zero, 7.9 to 7 and -7.9 to -7, where display rounds.
    // Units scale to the base unit: "1.5 s" is 1500 ms, and a bare "250" is taken as ms. Flats are
    // not understood: in "Db3" the D counts and the octave falls to 0, so the result is 24 + 2 =
    // 26. "B-3" is (-3 + 2) * 12 + 11 = -1, the same number that the unknown name "H" gives.
    struct Case {
        long type, style;
        const char *text;
        double v;
    } cases[] = {
        {F, PARAMETER_UNIT_INT, "7.9", 7},
        {F, PARAMETER_UNIT_FLOAT, "-2.25", -2.25},
        {F, PARAMETER_UNIT_TIME, "1.5 s", 1500},
        {F, PARAMETER_UNIT_TIME, "250 ms", 250},
        {F, PARAMETER_UNIT_TIME, "250", 250},
        {F, PARAMETER_UNIT_HERTZ, "2 kHz", 2000},
        {F, PARAMETER_UNIT_HERTZ, "440hz", 440},
        {F, PARAMETER_UNIT_DECIBEL, "-inf", -inf},
        {F, PARAMETER_UNIT_DECIBEL, "-3 dB", -3},
        {F, PARAMETER_UNIT_PERCENT, "12.5 %", 12.5},
        {F, PARAMETER_UNIT_PAN, "3L", -3},
        {F, PARAMETER_UNIT_PAN, "3R", 3},
        {F, PARAMETER_UNIT_PAN, "2.6", 2.6},
        {F, PARAMETER_UNIT_SEMITONES, "+4 st", 4},
        {F, PARAMETER_UNIT_MIDI, "c#3", 61},
        {F, PARAMETER_UNIT_MIDI, "C-2", 0},
        {F, PARAMETER_UNIT_MIDI, "64", 64},
        {F, PARAMETER_UNIT_MIDI, "Db3", 26},
        {F, PARAMETER_UNIT_MIDI, "B-3", -1},
        {F, PARAMETER_UNIT_MIDI, "H", -1},
        {F, PARAMETER_UNIT_NATIVE, "0.75", 0.75},
        {I, PARAMETER_UNIT_NATIVE, "-7.9", -7},
        {I, PARAMETER_UNIT_CUSTOM, "8.2 apples", 8},
    };
    for (const Case &c : cases) {
        // No case has 12345 as its result, so a reader that returns 0 but leaves the value alone
        // fails the check below.
        double v = 12345;
        EXPECT_EQ(param_object_parameter_stringtovalue(record(c.type, c.style), &v, c.text), 0) << c.text;
        EXPECT_DOUBLE_EQ(v, c.v) << c.style << " " << c.text;
    }
}

TEST_F(ParamText, ExponentShowsTheRealValue)
{
    t_param_object *r = record(PARAMETER_TYPE_FLOAT, PARAMETER_UNIT_FLOAT, 0, 100);
    // With range 0 to 100, the value 50 is 0.5 of the way; raised to the exponent 2 that is 0.25,
    // shown as 25.00.
    r->exponent = 2;
    EXPECT_EQ(text(r, 50), "25.00");
}

TEST_F(ParamText, EnumIgnoresTheStyleButTakesACustomUnit)
{
    // The time style is set on purpose: if it were applied to an enum, the text for 1 would be a
    // number with "ms" and not an entry's name.
    t_param_object *r = record(PARAMETER_TYPE_ENUM, PARAMETER_UNIT_TIME);
    t_atom e[3];
    atom_setsym(e, gensym("low"));
    atom_setsym(e + 1, gensym("mid"));
    atom_setsym(e + 2, gensym("high"));
    // The entries go in through the attribute, as one list of three symbols. An entry's value is
    // its place in that list, counted from 0.
    object_attr_setvalueof(r, gensym("parameter_enum"), 3, e);
    EXPECT_EQ(text(r, 1), "mid");
    // A fractional value still picks an entry: 2.2 lands on index 2.
    EXPECT_EQ(text(r, 2.2), "high");
    double v = 0;
    param_object_parameter_stringtovalue(r, &v, "high");
    EXPECT_DOUBLE_EQ(v, 2);
    // The match is case-sensitive, and a text that is no entry yields -1, which is not a valid
    // index. The return value is not looked at here.
    param_object_parameter_stringtovalue(r, &v, "HIGH");
    EXPECT_DOUBLE_EQ(v, -1);
    // Custom is the one style shown here that changes an enum's text: the unit follows the entry's
    // name after a space.
    r->unitstyle = PARAMETER_UNIT_CUSTOM;
    r->units = gensym("mode");
    EXPECT_EQ(text(r, 0), "low mode");
}

TEST_F(ParamText, CustomUnitWithoutFormatterAppendsWithinTheBuffer)
{
    t_param_object *r = record(PARAMETER_TYPE_FLOAT, PARAMETER_UNIT_CUSTOM);
    r->units = gensym("Hz");
    EXPECT_EQ(text(r, 440), "440.00 Hz");
    // The unit goes only into the room left after the number.
    r->units = gensym("a-long-unit-name-well-past-the-room");
    // The buffer has 24 bytes but the call is told 12. The second half is a guard area filled with
    // '#', where a write past the given size becomes visible.
    char buf[24];
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(param_object_parameter_valuetostring(r, buf, 12, 440), 0);
    // "440.00 " takes 7 characters, which leaves 4 for the unit and 1 for the closing zero: 7 + 4
    // + 1 = 12.
    EXPECT_EQ(std::string(buf), std::string("440.00 a-lo"));
    for (size_t i = 12; i < sizeof buf; i++)
        EXPECT_EQ(buf[i], '#') << "byte " << i << " written past the buffer";
}

TEST_F(ParamText, NoteNamesOutsideTheMidiRange)
{
    // The octave is the note divided by 12, rounded down, minus 2. Rounding down matters below
    // zero: -13 is -2 * 12 + 11, so it is B in octave -4. Upwards, 1200 / 12 - 2 = 98 gives "C98".
    // Unlike the display text, which shows "-" and "+" outside 0 to 127, this function names every
    // note listed.
    struct Case {
        long note;
        const char *name;
    } cases[] = {{60, "C3"}, {0, "C-2"}, {23, "B-1"}, {24, "C0"}, {127, "G8"},
                 {-1, "B-3"}, {-12, "C-3"}, {-13, "B-4"}, {131, "B8"}, {1200, "C98"}};
    for (const Case &c : cases) {
        char buf[16];
        param_object_parameter_num2note(c.note, buf, sizeof buf);
        EXPECT_STREQ(buf, c.name) << c.note;
    }
    // Names read back to their notes in and just below the range.
    for (long n : {-1L, 0L, 11L, 61L, 127L}) {
        char buf[16];
        param_object_parameter_num2note(n, buf, sizeof buf);
        EXPECT_EQ(param_object_parameter_note2num(buf), n) << buf;
    }
    // "C#3" needs four bytes with its closing zero. With three, the octave is dropped and the text
    // is still terminated.
    char cut[3];
    param_object_parameter_num2note(61, cut, sizeof cut);
    EXPECT_STREQ(cut, "C#");
    char oct[8];
    // The last argument moves the octave number: note 60 is C3 through num2note and C4 with a 1
    // here.
    param_object_parameter_cnote2str(60, oct, sizeof oct, 1);
    EXPECT_STREQ(oct, "C4");
}

TEST_F(ParamText, ReadersLeaveTheCallersTextAlone)
{
    // A constant text (read-only memory) is read, not upper-cased in place.
    static const char *const constant = "2 khz";
    double v = 0;
    // Room for three letters and the closing zero, just enough for "KHZ".
    char unit[4] = {};
    param_object_get_value_and_unit(constant, &v, unit);
    EXPECT_DOUBLE_EQ(v, 2);
    // The unit comes back in upper case, although the text had "khz". The conversion therefore has
    // to happen in the reader's own copy.
    EXPECT_STREQ(unit, "KHZ");
    char mine[] = "3 ms";
    param_object_get_value_and_unit(mine, &v, unit);
    EXPECT_STREQ(mine, "3 ms");
    // Nothing matched: the value stays.
    v = 8;
    param_object_get_value_and_unit("", &v, unit);
    EXPECT_DOUBLE_EQ(v, 8);
}

TEST_F(ParamText, BlobAndFileHaveNoNativeText)
{
    for (long type : {PARAMETER_TYPE_BLOB, PARAMETER_TYPE_FILE}) {
        t_param_object *r = record(type, PARAMETER_UNIT_NATIVE);
        // A new capture for each type, so the count of two lines below is not disturbed by the
        // other type's messages.
        kivtest::PostCapture cap;
        // text() has already checked that the call returned 0, so a missing native text is
        // reported by a message and not by the result.
        EXPECT_EQ(text(r, 3), "untouched");
        double v = 5;
        EXPECT_EQ(param_object_parameter_stringtovalue(r, &v, "9"), 0);
        EXPECT_DOUBLE_EQ(v, 5);
        auto lines = cap.texts();
        // One line comes from formatting and one from reading. The lines are fetched before the
        // style changes, so the time style below is not part of the count.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("error in native unit style resolution"), std::string::npos) << lines[0];
        // Another style still formats the number.
        r->unitstyle = PARAMETER_UNIT_TIME;
        EXPECT_EQ(text(r, 3), "3.00 ms");
    }
}

TEST_F(ParamText, StyleAboveTheTableFails)
{
    // An unknown style is a real failure with -1 in both directions, in contrast to a blob's
    // native style, which returns 0.
    t_param_object *r = record(PARAMETER_TYPE_FLOAT, 11);
    char buf[16] = "x";
    EXPECT_EQ(param_object_parameter_valuetostring(r, buf, sizeof buf, 1), -1);
    double v = 0;
    EXPECT_EQ(param_object_parameter_stringtovalue(r, &v, "1"), -1);
}

TEST_F(ParamText, TextOfARecordWithoutBoxIsEmpty)
{
    t_param_object *r = record(PARAMETER_TYPE_FLOAT, PARAMETER_UNIT_FLOAT);
    // The record was created on its own and belongs to no box. The answer is an empty string and
    // not a null pointer, so callers can use it directly.
    EXPECT_STREQ(param_object_parameter_string_get(r, nullptr, 1), "");
    // Without a box the text is not turned into its number: "4" gives 0.
    EXPECT_DOUBLE_EQ(param_object_parameter_value_get(r, "4"), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
