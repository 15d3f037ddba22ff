// The plug-in wrapper made as an external makes it, over plug-ins of the
// system's VST folders: format names, readings, processing with MIDI, and
// freeing while another thread processes.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/hashtab.h"
#include "parameter/hosting/jpluginwrapper.h"
#include "parameter/hosting/midieventbuf.h"
#include "plugin_fixture.h"
#include "tests/externals/testvst/testvst_record.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace plugtest;

// The same plug-in file goes in with each format name, so the name alone decides whether a wrapper
// is made and which preset types it offers.
TEST(PluginWrapper, FormatNames)
{
    struct Case {
        const char *format;
        bool made;
        short presetTypes;
        const char *error;
    };
    const Case cases[] = {
        {"VST", true, 2, nullptr},
        // Case is ignored for the format, but the preset table wants "VST".
        {"vst", true, 0, nullptr},
        {"AudioUnit", false, 0, "AudioUnit: AudioUnit plug-ins exist only on macOS and are not hosted here"},
        {"audiounit", false, 0, "audiounit: AudioUnit plug-ins exist only on macOS and are not hosted here"},
        {"LADSPA", false, 0, "LADSPA: not a valid plug-in format"},
    };
    init();
    t_object *owner = kivtest::newCountedObject();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        kivtest::PostCapture cap;
        t_object *w = makeWrapper(c.format, kKars, owner);
        // A refused format gives null and a single posted line that carries the owner, so the
        // message can be traced to the object that asked. The rest of the loop needs a wrapper,
        // hence the assertion.
        ASSERT_EQ(w != nullptr, c.made);
        if (c.error) {
            ASSERT_EQ(cap.lines().size(), 1u);
            EXPECT_EQ(cap.lines()[0].text, c.error);
            EXPECT_EQ(cap.lines()[0].object, owner);
            continue;
        }
        unsigned types[2] = {0, 0};
        symbol *suffixes[2] = {nullptr, nullptr};
        // Starts at -1 so that the 0 expected for "vst" shows the method wrote it. The two arrays
        // have room for the two types "VST" reports.
        short count = -1;
        object_method(w, gensym("presetfiletypes"), types, suffixes, &count);
        EXPECT_EQ(count, c.presetTypes);
        if (count == 2) {
            // The type is a four-character code with the first character in the highest byte:
            // 'AFxP' is 0x41467850.
            EXPECT_EQ(types[0], unsigned('AFxP'));
            EXPECT_EQ(suffixes[0], gensym("fxp"));
            EXPECT_EQ(types[1], unsigned('AFxB'));
            EXPECT_EQ(suffixes[1], gensym("fxb"));
        }
        object_free(w);
    }
    object_free(owner);
}

// A missing file gives null, and the message names the file without its folder. The last line is
// checked, so other lines may come before it.
TEST(PluginWrapper, MissingFileIsPosted)
{
    kivtest::PostCapture cap;
    const std::string missing = kivtest::tempHome() + "/nosuch-vst.so";
    EXPECT_EQ(makeWrapper("VST", missing, nullptr), nullptr);
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines().back().text, "nosuch-vst.so: plugin file not found");
}

TEST(PluginWrapper, KarsReadings)
{
    t_object *w = makeWrapper("VST", kKars, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(attr(w, "numinputs"), 0);
    EXPECT_EQ(attr(w, "numoutputs"), 1);
    EXPECT_EQ(attr(w, "issynth"), 1);
    EXPECT_EQ(attr(w, "haseditor"), 0);
    EXPECT_EQ(attr(w, "parametercount"), 3);
    EXPECT_EQ(attr(w, "uniqueid"), 0);
    EXPECT_EQ(object_attr_getsym(w, gensym("title")), gensym("Kars-vst.so"));
    // The index comes back in object_method's pointer-sized result, so it goes through intptr_t,
    // which keeps the sign of the -1 for an unknown name. Names are compared with their case:
    // "Sustain" is 0, "sustain" is not found.
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(w, gensym("getparameterindex"), gensym("Sustain")))), 0);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(w, gensym("getparameterindex"), gensym("sustain")))), -1);
    // A non-null start value, never dereferenced, so that null afterwards shows the method wrote
    // it.
    t_hashtab *table = reinterpret_cast<t_hashtab *>(1);
    object_method(w, gensym("getidtab"), &table);
    EXPECT_EQ(table, nullptr) << "one plug-in in the file";
    // Read-only attributes refuse a value.
    object_attr_setlong(w, gensym("parametercount"), 9);
    EXPECT_EQ(attr(w, "parametercount"), 3);
    EXPECT_EQ(object_attr_setlong(w, gensym("numinputs"), 4), KERNEL_ERR_GENERIC);
    // Without a window: 500 by 200; a rectangle is taken only whole, and moves nothing.
    double rect[4] = {-1, -1, -1, -1};
    EXPECT_EQ(object_attr_getdouble_array(w, gensym("windowrect"), 4, rect), 4);
    EXPECT_EQ(std::vector<double>(rect, rect + 4), (std::vector<double>{0, 0, 500, 200}));
    const double three[3] = {1, 2, 3}, four[4] = {1, 2, 3, 4};
    EXPECT_NE(object_attr_setdouble_array(w, gensym("windowrect"), 3, three), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_setdouble_array(w, gensym("windowrect"), 4, four), KERNEL_ERR_NONE);
    object_attr_getdouble_array(w, gensym("windowrect"), 4, rect);
    // The four values were accepted but changed nothing: the third still reads 500, not the 3 just
    // given.
    EXPECT_EQ(rect[2], 500);
    // Preparation leaves Sustain as it was.
    const double sustain = getParameter(w, 0);
    prepare(w, 44100, 64);
    EXPECT_EQ(getParameter(w, 0), sustain);
    object_free(w);
}

// Kars sounds only after a note-on; event counts beyond the capacity, or
// negative, are not trusted.
TEST(PluginWrapper, MidiInputCountsAreBounded)
{
    // The count is put into a buffer that has room for one event. 1L << 40 is cut down to 1, so
    // the note still sounds; -5 is taken as no events.
    struct Case {
        const char *what;
        long count;
        bool sounds;
    };
    const Case cases[] = {
        {"no events", 0, false},
        {"a note-on", 1, true},
        {"a count far past the capacity", 1L << 40, true},
        {"a negative count", -5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new wrapper for each case, or a note from one case could still ring in the next.
        t_object *w = makeWrapper("VST", kKars, nullptr);
        ASSERT_NE(w, nullptr);
        prepare(w, 44100, 64);
        // Exactly one event of room, so reading past it is caught.
        auto *in = static_cast<t_midieventbuf *>(std::malloc(sizeof(t_midieventbuf) - 4));
        in->capacity = 1;
        // An event takes four bytes: status, two data bytes and a zero. This one is a note-on for
        // key 60 at velocity 100.
        in->events[0] = 0x90;
        in->events[1] = 60;
        in->events[2] = 100;
        in->events[3] = 0;
        double peak = 0;
        // 40 blocks of 64 samples are 2560, about 58 ms at 44100, which gives the note time to
        // rise. The event goes in with the first block; later blocks have a count of 0, so it is
        // not struck again.
        for (int b = 0; b < 40; b++) {
            Channels out(1, 64);
            in->count = b == 0 ? c.count : 0;
            perform(w, out.get(), 1, 64, in);
            peak = std::max(peak, out.peak());
        }
        EXPECT_EQ(peak > 0.001, c.sounds) << peak;
        std::free(in);
        object_free(w);
    }
}

TEST(PluginWrapper, MissingChannelsComeFromScratch)
{
    t_object *w = makeWrapper("VST", kPlate, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(attr(w, "numinputs"), 2);
    // The block size given here also sets the length of the scratch channels: blocks of 64 are
    // processed below, while one of 128 is too long.
    prepare(w, 44100, 64);
    // One channel where the plug-in reads and writes two: the pointer array
    // has exactly one entry.
    auto **one = static_cast<float **>(std::malloc(sizeof(float *)));
    std::vector<float> left(64, 0.f);
    one[0] = left.data();
    double peak = 0;
    // One impulse, then silence, over 200 x 64 = 12800 samples, about 0.29 s. The channel is input
    // and output at once, so it is zeroed before each block; otherwise the last output would be
    // fed back in.
    for (int b = 0; b < 200; b++) {
        std::fill(left.begin(), left.end(), 0.f);
        if (b == 0)
            left[0] = 1.f;
        perform(w, one, 1, 64);
        for (float f : left)
            peak = std::max(peak, double(std::abs(f)));
    }
    EXPECT_GT(peak, 0.0) << "the reverb's tail reached the channel given";
    // A block longer than the scratch is cleared, not processed.
    std::vector<float> longer(128, 0.5f);
    one[0] = longer.data();
    perform(w, one, 1, 128);
    EXPECT_EQ(std::count(longer.begin(), longer.end(), 0.f), 128);
    object_free(w);
    // Nor is anything processed before the wrapper was prepared.
    w = makeWrapper("VST", kPlate, nullptr);
    ASSERT_NE(w, nullptr);
    // Filled with 0.5 so that a cleared block can be told from one left untouched.
    std::fill(left.begin(), left.end(), 0.5f);
    one[0] = left.data();
    perform(w, one, 1, 64);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0.f), 64);
    std::free(one);
    object_free(w);
}

// An owner that, asked for the transport inside the plug-in's processing,
// holds that processing until freeing has begun.
struct HoldingOwner {
    // Must stay the first member: the object system and the casts in the test treat a pointer to
    // the owner as a pointer to this header.
    t_object ob;
};
// Null while the wrapper is made and prepared, so a transport request in that time returns at
// once. It is written before the audio thread starts and again after it is joined, so it needs no
// atomic.
t_jpluginwrapper *s_held = nullptr;
std::atomic<bool> s_holding{false}, s_released{false};

void holdingTimeupdate(HoldingOwner *, void **record)
{
    *record = nullptr;
    // The first request after s_held is set holds its thread; the exchange lets later ones
    // through. While s_held is null the exchange is not reached, so an early request does not use
    // up the hold.
    if (!s_held || s_holding.exchange(true))
        return;
    // Freeing clears the instance first, then waits for this call to end.
    while (s_held->instance.load() != nullptr)
        std::this_thread::yield();
    // Gives object_free time to return too early if it did not wait. In that case s_released would
    // still be false when the test checks it.
    for (int i = 0; i < 1000; i++)
        std::this_thread::yield();
    s_released.store(true);
}

TEST(PluginWrapper, FreeWaitsForARunningPerform)
{
    static t_class *c = [] {
        t_class *k = class_new("plugtestholder", nullptr, nullptr, sizeof(HoldingOwner), nullptr, 0, 0);
        // A_CANT passes the arguments through unchecked, which the pointer to the record needs.
        class_addmethod(k, reinterpret_cast<method>(holdingTimeupdate), "timeupdate", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    s_holding.store(false);
    s_released.store(false);
    auto *owner = static_cast<t_object *>(object_alloc(c));
    t_object *w = makeWrapper("VST", kPlate, owner);
    ASSERT_NE(w, nullptr);
    prepare(w, 44100, 64);
    s_held = reinterpret_cast<t_jpluginwrapper *>(w);
    std::thread audio([&] {
        Channels ch(2, 64);
        perform(w, ch.get(), 2, 64);
    });
    // Freeing must not start until the audio thread is inside the plug-in's processing, or there
    // would be no running call to wait for.
    while (!s_holding.load())
        std::this_thread::yield();
    object_free(w);
    EXPECT_TRUE(s_released.load()) << "freeing returned while the plug-in was processing";
    // Joined before s_held is cleared and the owner freed, since the audio thread uses both until
    // perform returns.
    audio.join();
    s_held = nullptr;
    object_free(owner);
}

// The test plug-in notes the events it gets and sends them back as it
// processes: what "perform" hands over and what it gives back, by status.
struct TestVst {
    explicit TestVst(const char *variant = "testvst") : file(std::string(KIV_TEST_BUNDLES) + "/vst/" + variant + ".so") {}
    // The plug-in's record of what it saw, once the wrapper loaded it.
    testvst_record *record()
    {
        // RTLD_NOLOAD gives a handle only if the library is already loaded, so this returns null
        // until a wrapper has opened the file.
        void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            return nullptr;
        auto *r = static_cast<testvst_record *>(dlsym(lib, "testvst_record"));
        // Drops just the reference taken above. The record lives in the library, so the pointer is
        // good only while a wrapper keeps that library loaded.
        dlclose(lib);
        return r;
    }
    std::string file;
};

TEST(PluginWrapper, MidiBothWays)
{
    using Bytes = std::vector<unsigned char>;
    // Data bytes a status has no use for are dropped on the way in and come back as zeros: C3 5 77
    // is seen as C3 5 and returned as C3 5 0 0. In the last case the plug-in sees three events,
    // but the output has room for two.
    struct Case {
        std::vector<Bytes> in;  // events given
        std::vector<Bytes> seen; // leading bytes the plug-in got, each at sample 0
        long capacity;           // of the output buffer
        std::vector<Bytes> out; // events given back
    };
    const Case cases[] = {
        {{{0x90, 60, 100}}, {{0x90, 60, 100}}, 4, {{0x90, 60, 100, 0}}},
        {{{0xC3, 5, 77}}, {{0xC3, 5}}, 4, {{0xC3, 5, 0, 0}}},
        {{{0xD0, 64, 77}}, {{0xD0, 64}}, 4, {{0xD0, 64, 0, 0}}},
        {{{0xF8, 1, 2}}, {{0xF8}}, 4, {{0xF8, 0, 0, 0}}},
        {{{0x90, 1, 2}, {0x80, 3, 4}, {0xB0, 5, 6}}, {{0x90, 1, 2}, {0x80, 3, 4}, {0xB0, 5, 6}}, 2,
         {{0x90, 1, 2, 0}, {0x80, 3, 4, 0}}},
    };
    TestVst vst;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.in[0][0]));
        t_object *w = makeWrapper("VST", vst.file, nullptr);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(attr(w, "acceptsmidi"), 1);
        prepare(w, 44100, 32);
        // Fetched again for each wrapper, because freeing the one before may have unloaded the
        // library.
        testvst_record *rec = vst.record();
        ASSERT_NE(rec, nullptr);
        EventBuffer in(4);
        for (const Bytes &e : c.in)
            in.add(e[0], e[1], e[2]);
        EventBuffer out(c.capacity);
        Channels ch(2, 32);
        perform(w, ch.get(), 2, 32, in.get(), out.get());
        ASSERT_EQ(rec->eventsIn, int(c.seen.size()));
        for (size_t i = 0; i < c.seen.size(); i++) {
            EXPECT_EQ(Bytes(rec->eventBytes[i], rec->eventBytes[i] + c.seen[i].size()), c.seen[i]);
            EXPECT_EQ(rec->eventOffsets[i], 0);
        }
        ASSERT_EQ(out.get()->count, long(c.out.size()));
        for (size_t i = 0; i < c.out.size(); i++)
            EXPECT_EQ(out.event(long(i)), c.out[i]);
        object_free(w);
    }
}

TEST(PluginWrapper, ShellFilesAndBadMagic)
{
    init();
    t_object *owner = kivtest::newCountedObject();
    TestVst shell("testvstshell");
    t_object *w = makeWrapper("VST", shell.file, owner);
    ASSERT_NE(w, nullptr);
    t_hashtab *table = nullptr;
    object_method(w, gensym("getidtab"), &table);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(hashtab_getsize(table), 3);
    t_atom_long id = 0;
    EXPECT_EQ(hashtab_lookuplong(table, gensym("Shell B"), &id), KERNEL_ERR_NONE);
    EXPECT_EQ(id, t_atom_long('KvSb'));
    object_free(w);

    // Which plug-in of the shell is made: by unique ID, else by name, else the first.
    struct Pick {
        const char *name;
        long uid;
        intptr_t made;
        const char *title;
    };
    // The title follows the name asked for, not the plug-in made: "Shell B" with the ID 'KvSc'
    // makes 'KvSc' but is titled "Shell B", and "no such" makes the first one under that title. An
    // empty name gives the file's name.
    const Pick picks[] = {
        {"", 0, 'KvSa', "testvstshell.so"},
        {"", 'KvSc', 'KvSc', "testvstshell.so"},
        {"", 'none', 'KvSa', "testvstshell.so"},
        {"Shell B", 0, 'KvSb', "Shell B"},
        {"Shell B", 'KvSc', 'KvSc', "Shell B"},
        {"no such", 0, 'KvSa', "no such"},
    };
    for (const Pick &p : picks) {
        SCOPED_TRACE(std::string(p.name) + " " + std::to_string(p.uid));
        t_object *pw = makeWrapper("VST", shell.file, owner, p.name, p.uid);
        ASSERT_NE(pw, nullptr);
        ASSERT_NE(shell.record(), nullptr);
        EXPECT_EQ(shell.record()->currentId, p.made);
        EXPECT_EQ(object_attr_getsym(pw, gensym("title")), gensym(p.title));
        object_free(pw);
    }

    // The capture starts after the picks above, so the one line expected can only come from the
    // file opened next.
    kivtest::PostCapture cap;
    EXPECT_EQ(makeWrapper("VST", TestVst("testvstbadmagic").file, owner), nullptr);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "testvstbadmagic.so: no format VST exists");
    object_free(owner);
}

TEST(MidiEventBuffer, Operations)
{
    t_midieventbuf *b = midieventbuf_new(2);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(midieventbuf_isempty(b));
    EXPECT_EQ(midieventbuf_append(b, 0x90, 1, 2, 0), 0);
    EXPECT_EQ(midieventbuf_append(b, 0x80, 3, 4, 0), 0);
    EXPECT_EQ(midieventbuf_append(b, 0xB0, 5, 6, 0), -1) << "full";
    EXPECT_EQ(b->count, 2);
    EXPECT_EQ(midieventbuf_nth(b, 1)[0], 0x80);
    EXPECT_EQ(midieventbuf_nth(b, 2), nullptr);
    EXPECT_EQ(midieventbuf_nth(b, -1), nullptr);
    // getnext reads the event at i and moves i on, so it has to start at 0; after the two events
    // it returns -1.
    long i = 0;
    unsigned char *e = nullptr;
    EXPECT_EQ(midieventbuf_getnext(b, &i, &e), 0);
    EXPECT_EQ(e[0], 0x90);
    EXPECT_EQ(midieventbuf_getnext(b, &i, &e), 0);
    EXPECT_EQ(midieventbuf_getnext(b, &i, &e), -1);
    // A count the buffer cannot hold is read as its capacity.
    b->count = 1000;
    EXPECT_EQ(midieventbuf_nth(b, 5), nullptr);
    t_midieventbuf *small = midieventbuf_new(1);
    // With 1 as the last argument the source is emptied after the copy. One event fits the target,
    // so its count is 1 although the source claimed 1000.
    midieventbuf_copy(b, small, 1);
    EXPECT_EQ(small->count, 1);
    EXPECT_EQ(b->count, 0);
    midieventbuf_clear(small);
    EXPECT_TRUE(midieventbuf_isempty(small));
    midieventbuf_free(small);
    midieventbuf_free(b);
}

// What reaches the plug-in from the caller's events: the bytes each status
// calls for, at sample 0.
TEST(MidiEventBuffer, ToTheLibraryBuffer)
{
    struct Case {
        std::vector<unsigned char> event;
        std::vector<unsigned char> kept;
    };
    // 0x40 has its high bit clear and so is no status byte: that event is dropped and nothing
    // reaches the library's buffer.
    const Case cases[] = {
        {{0x90, 60, 100}, {0x90, 60, 100}},
        {{0xC3, 5, 77}, {0xC3, 5}},
        {{0xD0, 64, 77}, {0xD0, 64}},
        {{0xF8, 1, 2}, {0xF8}},
        {{0x40, 1, 2}, {}},
    };
    for (const Case &c : cases) {
        EventBuffer in(1);
        in.add(c.event[0], c.event[1], c.event[2]);
        juce::MidiBuffer midi;
        kiv::pluginwrap::midieventbuf_tojucemidibuffer(in.get(), midi);
        std::vector<unsigned char> got;
        for (const auto meta : midi) {
            EXPECT_EQ(meta.samplePosition, 0);
            got.assign(meta.data, meta.data + meta.numBytes);
        }
        EXPECT_EQ(got, c.kept) << int(c.event[0]);
    }
}

// What the caller gets from the plug-in's MIDI: three bytes and a zero per
// event, until the buffer is full.
TEST(MidiEventBuffer, FromTheLibraryBuffer)
{
    juce::MidiBuffer midi;
    const unsigned char clock = 0xF8, on[3] = {0x91, 61, 101}, pc[2] = {0xC2, 9};
    // The positions 3, 5 and 7 set the order of the events but are not handed on: the fourth byte
    // of each event given back is 0.
    midi.addEvent(&clock, 1, 3);
    midi.addEvent(on, 3, 5);
    midi.addEvent(pc, 2, 7);
    EventBuffer two(2);
    // A leftover count must not matter: the buffer is filled from its start, not appended to, and
    // the third event is dropped because there is room for two.
    two.get()->count = 77;
    kiv::pluginwrap::midieventbuf_fromjucemidibuffer(two.get(), midi);
    EXPECT_EQ(two.get()->count, 2);
    EXPECT_EQ(two.event(0), (std::vector<unsigned char>{0xF8, 0, 0, 0}));
    EXPECT_EQ(two.event(1), (std::vector<unsigned char>{0x91, 61, 101, 0}));
    EventBuffer three(3);
    kiv::pluginwrap::midieventbuf_fromjucemidibuffer(three.get(), midi);
    EXPECT_EQ(three.event(2), (std::vector<unsigned char>{0xC2, 9, 0, 0}));
}

} // namespace

} // namespace KIV_TEST_UNIT
