// The MIDI Setup window without a display: its rows are the MIDI system's
// ports (inputs first), its cells read and write the port records, a switch
// reaches the port's driver, and a port deleted while listed stays safe.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/midisetup.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivapplication.h"
#include "kiv/midisys.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

// A driver that only records what the system tells it.
struct RecordingDriver {
    // Must stay the first member: the result of object_alloc is cast to RecordingDriver, the port
    // is given &d.d_ob, and rd_portenable gets that object back as a RecordingDriver.
    t_mididriver d;
    // Points at the fixture's own list, so a driver must not outlive the test that made it;
    // TearDown frees it in time.
    std::vector<std::string> *heard;
};
// Made once and kept for the whole process, so running the suite again reuses the class and does
// not register a second one.
t_class *s_driverClass = nullptr;

// The port record already holds the new state when this is called, and the old one comes as an
// argument. Switching off a port that was on is therefore logged as "name 1->0".
void rd_portenable(RecordingDriver *x, t_sysmidi_port *p, long previous)
{
    x->heard->push_back(std::string(p->p_name->name) + " " + std::to_string(previous) + "->" +
                        std::to_string(int(p->p_enabled)));
}

// The MIDI system and its virtual ports are shared by all tests here, while the driver and its log
// belong to one test. Whatever a test changes in the virtual ports' letters and offsets is undone
// by the autosetup in TearDown.
class MidiSetup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The first test depends on this: with it set, sysmidi_setup() must open no window.
        kivapp_setheadless(1);
        // Creates JUCE's message manager, which makes the calling thread the message thread.
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        indexmap_initclass();
        jdataview_initclass();
        sysmidi_init();
        sysmidi_openports();
        if (!s_driverClass) {
            // The size is that of the whole struct, so object_alloc also reserves room for the log
            // pointer behind the driver part.
            t_class *c = class_new("kivtest_recmididriver", nullptr, nullptr, sizeof(RecordingDriver), nullptr, 0);
            // A_CANT hands the arguments over as plain C values, matching the port pointer and the
            // long that rd_portenable takes; they do not arrive as atoms.
            class_addmethod(c, as_method(rd_portenable), "portenable", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            s_driverClass = c;
        }
    }
    void TearDown() override
    {
        // A test may have freed the window itself or never opened one, so it is looked up here and
        // not remembered.
        if (t_object *p = kiv::midisetup::windowPatcher())
            object_free(p);
        EXPECT_EQ(kiv::midisetup::windowPatcher(), nullptr) << "the window's controller goes with its patcher";
        if (driver)
            object_free(driver);
        // Back to the virtual driver's letters and offsets.
        object_method(sysmidi_getinstance(), S("autosetup"));
    }

    // midisetup_show() builds the window even when headless. A missing view is only an EXPECT
    // here, so callers still have to ASSERT the result before using it.
    t_object *open()
    {
        midisetup_show();
        t_object *dv = kiv::midisetup::viewerDataView();
        EXPECT_NE(dv, nullptr);
        return dv;
    }
    static std::string text(t_object *dv, const char *col, t_rowref rr)
    {
        // Starts as "?" so that a cell the view never wrote can be told from one that is really
        // empty.
        char buf[64] = "?";
        jdataview_getcelltext(dv, S(col), rr, buf, sizeof buf);
        return buf;
    }
    static long value(t_object *dv, const char *col, t_rowref rr)
    {
        t_atom a;
        // Goes in as the room available (one atom) and comes back as the number of values. The
        // atom is read only if exactly one came back; otherwise the result is -999.
        long n = 1;
        jdataview_getcellvalue(dv, S(col), rr, &n, &a);
        return n == 1 ? long(atom_getlong(&a)) : -999;
    }
    // Writes through the data view, as an edit in the window would. For the two menu columns v is
    // the position in the menu, not the stored value: 5 in "offset" stores 80.
    static void set(t_object *dv, const char *col, t_rowref rr, long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        jdataview_setcellvalue(dv, S(col), rr, 1, &a);
    }
    static std::vector<t_rowref> rows(t_object *dv)
    {
        std::vector<t_rowref> out;
        t_jdv_section *s = jdataview_getnthsection(dv, 0);
        for (long i = 0; i < jdataview_section_getnumrows(dv, s); ++i)
            out.push_back(jdataview_id2row(dv, s, i));
        return out;
    }
    // Both kind and name are needed, since virtual1 and virtual2 exist as an input and as an
    // output. Gives null if no row matches.
    static t_rowref row(t_object *dv, const char *kind, const char *name)
    {
        for (t_rowref rr : rows(dv))
            if (text(dv, "kind", rr) == kind && text(dv, "name", rr) == name)
                return rr;
        return nullptr;
    }
    // An input port of the recording driver (flags: enabled, dynamic).
    t_sysmidi_port *recordingPort(const char *name, t_int64 data2)
    {
        // Made on first use and shared by further ports of the same test.
        if (!driver) {
            driver = static_cast<RecordingDriver *>(object_alloc(s_driverClass));
            driver->d.d_name = S("kivtestrec");
            driver->heard = &heard;
        }
        t_sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), 0, S(name), &driver->d.d_ob, 1, 1 | 2);
        if (p)
            p->p_data2 = data2;
        return p;
    }
    // Sends a three-byte message to the named output and tells whether a packet comes in on the
    // input of the same name. Only the port is compared, not the bytes.
    static bool loopbackArrives(const char *name)
    {
        t_sysmidi_port *p;
        unsigned char *b;
        double t;
        long n;
        // Empties the queue first (0 means a packet was fetched), so a packet left from earlier
        // cannot count as this one.
        while (sysmidi_rcvpacket(&p, &b, &t, &n) == 0) {
        }
        sysmidi_sendbytes(sysmidi_nametoport(S(name), 0), 3, 0x90, 60, 100);
        bool arrived = false;
        // Reads to the end even after a hit, which leaves nothing behind for the next call; the
        // "or" keeps the hit when packets of other ports follow.
        while (sysmidi_rcvpacket(&p, &b, &t, &n) == 0)
            arrived = arrived || p == sysmidi_nametoport(S(name), 1);
        return arrived;
    }

    RecordingDriver *driver = nullptr;
    std::vector<std::string> heard;
};

TEST_F(MidiSetup, ListsEveryPortInputsFirstHeadlessOnlyWhenAskedDirectly)
{
    sysmidi_setup();
    EXPECT_EQ(kiv::midisetup::windowPatcher(), nullptr) << "headless: no window";

    t_object *dv = open();
    ASSERT_NE(dv, nullptr);
    t_object *window = kiv::midisetup::windowPatcher();
    EXPECT_EQ(object_attr_getsym(window, S("title")), S("MIDI Setup"));
    EXPECT_EQ(object_attr_getsym(window, S("toolbarid")), S(""));
    EXPECT_EQ(object_attr_getlong(window, S("locked")), 1);
    const long nin = sysmidi_numinports(), nout = sysmidi_numoutports();
    const std::vector<t_rowref> all = rows(dv);
    // Has to stop the test on a mismatch, because the loop below indexes the list by these counts.
    ASSERT_EQ(long(all.size()), nin + nout);
    for (long i = 0; i < nin + nout; ++i) {
        // With 2 inputs, row 1 is input 1 and row 2 is output 0, hence the i - nin below.
        const bool input = i < nin;
        EXPECT_EQ(text(dv, "kind", all[size_t(i)]), input ? "input" : "output") << i;
        EXPECT_EQ(text(dv, "name", all[size_t(i)]), sysmidi_indextoname(input ? i : i - nin, input)->name) << i;
    }
    t_rowref v2 = row(dv, "input", "virtual2");
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(text(dv, "abbrev", v2), "b");
    EXPECT_EQ(text(dv, "offset", v2), "16");
    EXPECT_EQ(value(dv, "enable", v2), 1);
    EXPECT_EQ(value(dv, "name", v2), -999) << "a text column has no value";

    // A second request brings the same window.
    t_object *patcher = kiv::midisetup::windowPatcher();
    midisetup_show();
    EXPECT_EQ(kiv::midisetup::windowPatcher(), patcher);
}

TEST_F(MidiSetup, MenuCellsWriteThePortAndTickWhatTheyShow)
{
    t_object *dv = open();
    ASSERT_NE(dv, nullptr);
    t_rowref rr = row(dv, "input", "virtual2");
    ASSERT_NE(rr, nullptr);
    t_sysmidi_port *port = sysmidi_nametoport(S("virtual2"), 1);

    struct Case {
        const char *col;
        long index;
        long field;  // abbreviation or offset afterwards
        const char *shown;
    } cases[] = {
        {"abbrev", 3, 3, "c"},
        {"abbrev", 0, 0, "-"},
        {"abbrev", 26, 26, "z"},
        {"abbrev", 27, 26, "z"},   // past the menu: ignored
        {"offset", 5, 80, "80"},
        {"offset", 19, 304, "304"},
        {"offset", 20, 304, "304"}, // past the menu: ignored
        {"offset", 0, 0, "0"},
    };
    // The order matters: an index past the menu is expected to leave the value of the case before
    // it, so 27 still shows the 26 ("z") just set.
    for (const Case &c : cases) {
        set(dv, c.col, rr, c.index);
        const bool abbrev = std::string(c.col) == "abbrev";
        EXPECT_EQ(abbrev ? port->p_abbrev : port->p_offset, c.field) << c.col << " " << c.index;
        EXPECT_EQ(text(dv, c.col, rr), c.shown) << c.col << " " << c.index;
        t_atom items[64];
        long count = 64, ticked = -1;
        // A non-null start value proves that the call itself set the pointer to null.
        char *enabled = reinterpret_cast<char *>(1);
        jdataview_getcellmenu(dv, S(c.col), rr, &count, items, &enabled, &ticked);
        EXPECT_EQ(enabled, nullptr) << "all items enabled";
        // Offsets go in steps of 16, so a stored 304 ticks item 304 / 16 = 19.
        EXPECT_EQ(ticked, abbrev ? c.field : c.field / 16) << c.col << " " << c.index;
        EXPECT_EQ(value(dv, c.col, rr), abbrev ? c.field : c.field / 16);
        // 27 is "_" plus a to z, and 20 covers the offsets 0 to 304. It is an ASSERT because the
        // last item is read next.
        ASSERT_EQ(count, abbrev ? 27 : 20);
        if (abbrev) {
            // The menu names the empty abbreviation "_", while the cell shows it as "-".
            EXPECT_EQ(atom_getsym(items)->name, std::string("_"));
            EXPECT_EQ(atom_getsym(items + 26)->name, std::string("z"));
        } else {
            EXPECT_EQ(atom_getlong(items + 19), 304);
        }
    }
    struct Kind {
        const char *col;
        long kind, options;
    } kinds[] = {{"enable", 1, 0}, {"abbrev", 5, 9}, {"offset", 5, 9}, {"name", 0, 0}};
    for (const Kind &k : kinds) {
        // Starts at -1 so that an expected 0 must have been written by the call.
        long options = -1;
        EXPECT_EQ(jdataview_getcellcomponent(dv, S(k.col), rr, &options), k.kind) << k.col;
        EXPECT_EQ(options, k.options) << k.col;
    }
}

TEST_F(MidiSetup, SwitchingAPortGoesThroughItsDriver)
{
    // Created before the window opens, so that its row is in the list from the start.
    t_sysmidi_port *rec = recordingPort("kivtest switch", 0);
    ASSERT_NE(rec, nullptr);
    t_object *dv = open();
    ASSERT_NE(dv, nullptr);
    t_rowref rr = row(dv, "input", "kivtest switch");
    ASSERT_NE(rr, nullptr);
    set(dv, "enable", rr, 0);
    set(dv, "enable", rr, 5);
    // The whole log is compared, so each switch must reach the driver exactly once. The 5 written
    // above counts as on and is stored as 1.
    EXPECT_EQ(heard, (std::vector<std::string>{"kivtest switch 1->0", "kivtest switch 0->1"}))
        << "the driver opens and closes its device";

    // The loopback stops while its input is off, and starts again.
    t_rowref v2 = row(dv, "input", "virtual2");
    // Shows first that the loopback works; without this the EXPECT_FALSE below could pass for the
    // wrong reason.
    ASSERT_TRUE(loopbackArrives("virtual2"));
    set(dv, "enable", v2, 0);
    EXPECT_EQ(value(dv, "enable", v2), 0);
    EXPECT_FALSE(loopbackArrives("virtual2"));
    set(dv, "enable", v2, 1);
    EXPECT_TRUE(loopbackArrives("virtual2"));

    // Removes the port before TearDown frees the driver it points to, and keeps it out of the
    // later tests' lists.
    rec->p_deletemark = 1;
    sysmidi_deletemarked(1);
}

TEST_F(MidiSetup, RowsColourByDirectionAndItalicComesFromTheDriver)
{
    t_sysmidi_port *rec = recordingPort("kivtest italic", 4);
    ASSERT_NE(rec, nullptr);
    t_object *dv = open();
    ASSERT_NE(dv, nullptr);
    t_rowref italic = row(dv, "input", "kivtest italic");
    t_rowref in = row(dv, "input", "virtual1");
    t_rowref out = row(dv, "output", "virtual1");
    ASSERT_TRUE(italic && in && out);

    struct Case {
        t_rowref rr;
        long odd;
        t_jrgba expected;
    } cases[] = {
        {in, 1, {.96, .97, .835, 1.}},
        {in, 0, {0.99, 0.99, 0.878, 1.}},
        {out, 1, {.90, .95, .937, 1.}},
        {out, 0, {.933, 1., 1., 1.}},
    };
    for (const Case &c : cases) {
        t_jrgba got{};
        jdataview_getrowcolor(dv, c.rr, c.odd, &got);
        EXPECT_DOUBLE_EQ(got.red, c.expected.red);
        EXPECT_DOUBLE_EQ(got.green, c.expected.green);
        EXPECT_DOUBLE_EQ(got.blue, c.expected.blue);
    }
    for (const char *col : {"kind", "name", "abbrev", "offset"}) {
        long style = -1;
        // The same call on a row of the recording driver and on a virtual one: 2 is italic, 0 is
        // plain.
        jdataview_getcelltextstyle(dv, S(col), italic, &style, nullptr);
        EXPECT_EQ(style, 2) << col;
        jdataview_getcelltextstyle(dv, S(col), in, &style, nullptr);
        EXPECT_EQ(style, 0) << col;
    }

    // Deleted while listed: the row still reads and edits its record safely.
    rec->p_deletemark = 1;
    // The row reference taken before the deletion is deliberately kept in use below.
    sysmidi_deletemarked(1);
    EXPECT_EQ(text(dv, "name", italic), "kivtest italic");
    set(dv, "enable", italic, 0);
    set(dv, "abbrev", italic, 4);
    EXPECT_EQ(text(dv, "abbrev", italic), "d");
}

TEST_F(MidiSetup, AutosetupNumbersThePortsTheWindowShows)
{
    // The window stays open throughout: the same row references must show the new numbering
    // without a reload. Both cells are first set to other values (no letter, offset 160), so
    // autosetup has something to change.
    t_object *dv = open();
    ASSERT_NE(dv, nullptr);
    t_rowref v1 = row(dv, "output", "virtual1"), v2 = row(dv, "output", "virtual2");
    ASSERT_TRUE(v1 && v2);
    set(dv, "abbrev", v1, 0);
    set(dv, "offset", v2, 10);
    object_method(sysmidi_getinstance(), S("autosetup"));
    // The expected values are worked out from the ports' positions: index 0 gives "a" and offset
    // 0, index 1 gives "b" and offset 16.
    const long i1 = sysmidi_porttoindex(sysmidi_nametoport(S("virtual1"), 0), 0);
    const long i2 = sysmidi_porttoindex(sysmidi_nametoport(S("virtual2"), 0), 0);
    EXPECT_EQ(text(dv, "abbrev", v1), std::string(1, char('a' + i1)));
    EXPECT_EQ(text(dv, "offset", v2), std::to_string(16 * i2));
}

TEST_F(MidiSetup, ReopeningUsesTheLastRectangle)
{
    ASSERT_NE(open(), nullptr);
    t_object *p = kiv::midisetup::windowPatcher();
    const t_rect r{50, 60, 500, 300};
    jpatcher_set_defrect(p, &r);
    // Closing the window must not lose the rectangle, so the patcher is freed here and a new one
    // is opened; TearDown frees the second.
    object_free(p);
    ASSERT_EQ(kiv::midisetup::windowPatcher(), nullptr);
    ASSERT_NE(open(), nullptr);
    t_rect again{};
    jpatcher_get_defrect(kiv::midisetup::windowPatcher(), &again);
    EXPECT_EQ(again.x, 50);
    EXPECT_EQ(again.y, 60);
    EXPECT_EQ(again.width, 500);
    EXPECT_EQ(again.height, 300);
    t_rect box{};
    jbox_get_patching_rect(kiv::midisetup::viewerBox(), &box);
    EXPECT_EQ(box.width, 500) << "the list fills the window";
}

} // namespace

} // namespace KIV_TEST_UNIT
