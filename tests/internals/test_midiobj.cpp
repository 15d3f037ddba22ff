// MIDI port objects: the argument grammar, input dispatch from packets to the
// raw and channel-message inputs, and the bytes the outputs send through the
// virtual driver's loopback ports ("virtual1" letter a, "virtual2" letter b).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "internals_probe.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/midiobj.h"
#include "kiv/midisys.h"
#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/schedpoll.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using kiv::probe::longAtom;
using kiv::probe::symAtom;

// The object header has to stay the first member: object_alloc's storage is used both as a Rec and
// as a plain t_object. The tag is only a pointer, so it must point at text that outlives the box,
// such as the string literals the tests pass.
struct Rec {
    t_object ob;
    const char *tag;
};
t_class *s_rec = nullptr;
// One log shared by every recorder, so entries stand in order of arrival across all outlets and
// boxes. The order checks in the channel input test depend on that.
std::vector<std::string> s_got;

void rec_int(Rec *x, t_atom_long n) { s_got.push_back(std::string(x->tag) + ":" + std::to_string(n)); }
void *rec_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Rec *>(object_alloc(s_rec));
    // The tag must not stay null: rec_int builds a std::string from it, which is undefined for a
    // null pointer. make() puts the real tag in afterwards.
    if (x)
        x->tag = "";
    return x;
}

// What the maker of getmidiargs was called with.
struct MakerCall {
    // No row of the grammar test expects -99, so a field that still holds it shows that the maker
    // was not called.
    t_int64 port = -99;
    long n1 = -99, n2 = -99;
    short rest = -99;
    long abbrev = -99, found = -99;
};
MakerCall s_call;
int s_dummy;
void *recordingMaker(t_int64 port, long n1, long n2, short rest, long abbrev, long found)
{
    s_call = {port, n1, n2, rest, abbrev, found};
    // The address of s_dummy is a non-null result found nowhere else, so the test can tell that
    // getmidiargs hands back exactly what its maker returned.
    return &s_dummy;
}

class MidiObj : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        systhread_init();
        KernelTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be asked for
        // here before going on.
        if (HasFatalFailure())
            return;
        // The fixture is set up once per test within one process, so the scheduler is created only
        // if an earlier test has not left one.
        if (!scheduler_getglobal(0))
            sched_init();
        sysmidi_init();
        sysmidi_openports();
        // Packets still queued from an earlier test would otherwise turn up in the next call of
        // sent().
        drain();
        for (void (*f)() : {midiin_initclass, rtin_initclass, sysexin_initclass, midiout_initclass,
                            notein_initclass, polyin_initclass, ctlin_initclass, pgmin_initclass,
                            touchin_initclass, bendin_initclass, noteout_initclass, polyout_initclass,
                            ctlout_initclass, pgmout_initclass, touchout_initclass, bendout_initclass})
            f();
        if (!s_rec)
            s_rec = kiv::probe::recorderClass("kivtest_midirec", as_method(rec_new), sizeof(Rec),
                                              {nullptr, as_method(rec_int), nullptr, nullptr, nullptr});
        a = sysmidi_nametoport(gensym("virtual1"), 1);
        b = sysmidi_nametoport(gensym("virtual2"), 1);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Ports live for the whole process: start each test with a clean running status.
        for (t_sysmidi_port *p : {a, b}) {
            p->p_state = {0, 0};
            p->p_insysex = 0;
        }
        s_got.clear();
    }

    static void drain()
    {
        t_sysmidi_port *p;
        unsigned char *bytes;
        double t;
        long n;
        // The loop body is empty on purpose: each call takes one packet off the queue, and a
        // result other than 0 ends the loop.
        while (sysmidi_rcvpacket(&p, &bytes, &t, &n) == 0) {
        }
    }

    // The packets the outputs sent, as "port-name:b1 b2 b3".
    static std::vector<std::string> sent()
    {
        // Reading empties the queue, so a second call reports only what was sent since the first.
        // Each packet gives one string, which lets a test tell three packets of one byte from one
        // packet of three.
        std::vector<std::string> out;
        t_sysmidi_port *p;
        unsigned char *bytes;
        double t;
        long n;
        while (sysmidi_rcvpacket(&p, &bytes, &t, &n) == 0) {
            std::string s = std::string(p && p->p_name ? p->p_name->name : "?") + ":";
            for (long i = 0; i < n; ++i)
                s += (i ? " " : "") + std::to_string(bytes[i]);
            out.push_back(s);
        }
        return out;
    }

    // A box of the class; its outlets (left to right) to recorders tagged tags[i].
    t_object *make(const char *cls, std::vector<t_atom> args, std::vector<const char *> tags = {})
    {
        auto *x = static_cast<t_object *>(
            object_new_typed(CLASS_BOX, gensym(cls), long(args.size()), args.empty() ? nullptr : args.data()));
        if (!x)
            return nullptr;
        // Only as many outlets as there are tags get a recorder, counted from the left; what the
        // others send is not logged. The caller must not give more tags than the box has outlets.
        for (size_t i = 0; i < tags.size(); ++i) {
            auto *r = static_cast<Rec *>(object_new(CLASS_NOBOX, gensym("kivtest_midirec")));
            r->tag = tags[i];
            made.push_back(&r->ob);
            outlet_add(outlet_nth(x, long(i)), r);
        }
        // The box goes in front of its recorders, so a walk through the list from the start meets
        // a sender before the objects its outlets point to.
        made.insert(made.begin(), x);
        return x;
    }

    static void packet(t_sysmidi_port *p, std::vector<unsigned char> bytes)
    {
        // This enters at the scheduler's packet handler instead of the driver, so the boxes have
        // answered by the time it returns and a test can read s_got at once. The bytes live only
        // for the duration of the call.
        sched_midipacket_scheduler(p, bytes.data(), long(bytes.size()), nullptr, 0);
    }

    t_sysmidi_port *a = nullptr;
    t_sysmidi_port *b = nullptr;
};

TEST_F(MidiObj, ArgumentGrammar)
{
    t_int64 idA = a->p_id, idB = b->p_id;
    struct Case {
        const char *args;
        t_int64 port;
        long n1, n2;
        short rest;
        long abbrev, found;
    } cases[] = {
        {"", 0, 0, 0, 0, 0, 0},
        {"#1 5 6", 1, 5, 6, 2, 0, 0},  // placeholder port with three atoms
        {"#1 5", 0, 1, 5, 2, 0, 0},    // too few: the placeholder is a number
        {"b 3", idB, 3, 0, 1, 2, 1},   // letter
        {"virtual1 7 2", idA, 7, 2, 2, 1, 1},
        {"nosuchport 4", idA, 4, 0, 1, 0, 0}, // unknown name: first port, not found
        {"7 2 9", 0, 7, 2, 3, 0, 0},   // further atoms ignored
        {"a", idA, 0, 0, 0, 1, 1},
    };
    // The rest field counts the numbers given after the port, not those kept: "7 2 9" yields n1 7,
    // n2 2 and rest 3. The abbrev field is 2 for a letter, 1 for a full port name and 0 otherwise;
    // for "nosuchport 4" both abbrev and found are 0 although a port id is still passed.
    for (const Case &c : cases) {
        std::vector<t_atom> av = kiv::probe::atomsOf(c.args);
        // Assigning {} brings back the -99 defaults, so a row cannot pass on values left by the
        // row before.
        s_call = {};
        EXPECT_EQ(getmidiargs(recordingMaker, 1, "midiin", long(av.size()), av.data()), &s_dummy) << c.args;
        EXPECT_EQ(s_call.port, c.port) << c.args;
        EXPECT_EQ(s_call.n1, c.n1) << c.args;
        EXPECT_EQ(s_call.n2, c.n2) << c.args;
        EXPECT_EQ(s_call.rest, c.rest) << c.args;
        EXPECT_EQ(s_call.abbrev, c.abbrev) << c.args;
        EXPECT_EQ(s_call.found, c.found) << c.args;
    }
    // A float is refused in either place, and so is a symbol after the port. The maker is then not
    // called, the result is null and the message starts with the class name passed in.
    for (const char *bad : {"1.5", "a 2 x", "2 2.5"}) {
        kivtest::PostCapture cap;
        std::vector<t_atom> av = kiv::probe::atomsOf(bad);
        s_call = {};
        EXPECT_EQ(getmidiargs(recordingMaker, 0, "noteout", long(av.size()), av.data()), nullptr) << bad;
        EXPECT_EQ(s_call.n1, -99) << bad;
        std::vector<std::string> texts = cap.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "noteout: bad argument"), texts.end()) << bad;
    }
    kivtest::PostCapture cap;
    // The value 2.0 is a whole number but its atom is a float, and the type decides: the box is
    // not made and exactly one message is posted.
    std::vector<t_atom> fl = {kiv::probe::floatAtom(2.0)};
    EXPECT_EQ(object_new_typed(CLASS_BOX, gensym("notein"), 1, fl.data()), nullptr);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"notein: bad argument"});
}

TEST_F(MidiObj, RawInputsChooseTheirPortAndSplitRealtimeAndSysex)
{
    make("midiin", {}, {"in"});
    make("midiin", {longAtom(1)}, {"in1"});
    make("midiin", {symAtom("b")}, {"inb"});
    make("midiin", {symAtom("nosuchport")}, {"inx"});
    make("rtin", {}, {"rt"});
    make("sysexin", {}, {"sx"});
    // Note, sysex with a clock byte inside, then bytes on port b.
    packet(a, {0x90, 60, 100});
    packet(a, {0xF0, 0x43});
    // The clock byte arrives while the sysex is still open. It must reach rtin alone and must not
    // end the sysex, so 0x01 and 0xF7 in the next packet still go to sysexin.
    packet(a, {0xF8});
    packet(a, {0x01, 0xF7});
    // No entry is expected for this byte: rtin listens on port a, and the midiin boxes on port b
    // do not pass realtime bytes.
    packet(b, {0xFA});
    packet(b, {0xB0, 7, 1});
    std::vector<std::string> want = {
        "in:144", "inx:144", "in:60", "inx:60", "in:100", "inx:100", // port a listeners
        "in:240", "inx:240", "sx:240", "in:67", "inx:67", "sx:67",   // sysex start
        "rt:248",                                                    // realtime only to rtin
        "in:1", "inx:1", "sx:1", "in:247", "inx:247", "sx:247",      // sysexin includes 0xF7
        "in1:176", "inb:176", "in1:7", "inb:7", "in1:1", "inb:1",    // port b
    };
    std::vector<std::string> got = s_got;
    // Receivers of one bus may be served in any fixed order: compare per tag.
    auto only = [](const std::vector<std::string> &v, const std::string &tag) {
        std::vector<std::string> r;
        // The comparison takes in the colon, so the tag "in" does not also pick up entries of
        // "in1", "inb" or "inx".
        for (const std::string &s : v)
            if (s.compare(0, tag.size() + 1, tag + ":") == 0)
                r.push_back(s);
        return r;
    };
    for (const char *tag : {"in", "in1", "inb", "inx", "rt", "sx"})
        EXPECT_EQ(only(got, tag), only(want, tag)) << tag;
}

TEST_F(MidiObj, RawInputMessagesAndDeletedPort)
{
    t_object *x = make("midiin", {}, {"in"});
    send(x, "enable", {longAtom(0)});
    packet(a, {0x90, 1, 2});
    EXPECT_TRUE(s_got.empty());
    send(x, "enable", {longAtom(1)});
    send(x, "port", {symAtom("nosuchport")}); // unchanged
    packet(a, {0xC0, 5});
    EXPECT_EQ(s_got, (std::vector<std::string>{"in:192", "in:5"}));
    s_got.clear();
    send(x, "b"); // "anything": a port name
    // The box has moved to port b, so this packet must leave no trace in the log.
    packet(a, {0xC0, 5});
    packet(b, {0xC1, 6});
    EXPECT_EQ(s_got, (std::vector<std::string>{"in:193", "in:6"}));
    s_got.clear();
    // Its port gone, an object with a letter takes the first port with that letter.
    object_method(x, gensym("inportdeleted"), b);
    packet(b, {0xC1, 7});
    EXPECT_EQ(s_got, (std::vector<std::string>{"in:193", "in:7"}));
    s_got.clear();
    // Without a letter (made by offset): the first input port.
    t_object *y = make("midiin", {longAtom(1)}, {"y"});
    object_method(y, gensym("inportdeleted"), b);
    packet(a, {0xC0, 8});
    EXPECT_NE(std::find(s_got.begin(), s_got.end(), "y:8"), s_got.end());
    // A system-exclusive packet longer than 16 bits can count comes out whole.
    s_got.clear();
    // 70000 is above 65535, the largest 16-bit count. By now x is the only box listening on port
    // b, so the last entry in the log is its closing 247.
    std::vector<unsigned char> big(70000, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    packet(b, big);
    EXPECT_EQ(std::count_if(s_got.begin(), s_got.end(), [](const std::string &s) { return s.rfind("in:", 0) == 0; }),
              70000);
    EXPECT_EQ(s_got.back(), "in:247");
}

TEST_F(MidiObj, ChannelInputsDecodeRunningStatusAndFilter)
{
    // A number fixed by an argument takes its outlet away, so the tags differ in count: "ctlin"
    // has value, controller and channel, "ctlin 7" only value and channel.
    make("notein", {}, {"np", "nv", "nc"});
    make("notein", {symAtom("b"), longAtom(1)}, {"bp", "bv"});
    make("ctlin", {longAtom(7)}, {"c7v", "c7c"});
    make("ctlin", {}, {"cv", "cn", "cc"});
    make("ctlin", {longAtom(0)}, {"c0v", "c0c"});
    make("pgmin", {longAtom(2)}, {"pg"});
    make("bendin", {}, {"bend", "bendc"});
    make("touchin", {}, {"t", "tc"});
    make("polyin", {longAtom(60), longAtom(1)}, {"pp"});
    packet(a, {0x80, 0x3C, 0x40}); // note-off: velocity 0
    packet(a, {0x91, 62, 90});
    packet(a, {64, 91});          // running status
    // Channels of port b continue after the 16 of port a, so the unbound notein reports 16 + 1 =
    // 17, while the box made with "b 1" accepts the same note as channel 1.
    packet(b, {0x90, 10, 20});    // port b channel 1 (global 17)
    packet(a, {0xB0, 7, 99});
    packet(a, {0xB0, 0, 5});
    packet(a, {0xC1, 0});         // program 0 on channel 2 comes out as 1
    packet(a, {0xE0, 0x12, 0x40}); // the least significant byte is ignored
    packet(a, {0xD3, 44});
    packet(a, {0xA0, 60, 33});
    packet(a, {0xA0, 61, 34});    // other key: filtered
    packet(a, {0x90});            // a lone status: no message
    // The 70 counts as a first data byte under the running status 0x90, but its velocity is not in
    // the packet, so "np:70" must not appear.
    packet(a, {70});              // half a message: not read past the packet
    auto has = [](const char *s) { return std::find(s_got.begin(), s_got.end(), s) != s_got.end(); };
    for (const char *s : {"np:60", "nv:0", "nc:1", "np:62", "nv:90", "nc:2", "np:64", "nv:91", "np:10", "nc:17",
                          "bp:10", "bv:20", "c7v:99", "c7c:1", "cv:99", "cn:7", "cc:1", "c0v:5", "pg:1", "bend:64",
                          "bendc:1", "t:44", "tc:4", "pp:33"})
        EXPECT_TRUE(has(s)) << s;
    // These must be absent: 34 belongs to key 61, 99 to controller 7 and not 0, and the notes 60
    // and 62 came in on port a, not b.
    for (const char *s : {"pp:34", "c0v:99", "np:70", "bp:60", "bp:62"})
        EXPECT_FALSE(has(s)) << s;
    // Outlets fire right to left: the channel before the values.
    auto pos = [](const char *s) { return std::find(s_got.begin(), s_got.end(), s) - s_got.begin(); };
    // pos gives the first match, and the first "nc:2" belongs to the note 62, so the three entries
    // compared come from one message.
    EXPECT_LT(pos("nc:2"), pos("nv:90"));
    EXPECT_LT(pos("nv:90"), pos("np:62"));
    EXPECT_LT(pos("cn:7"), pos("cv:99"));
}

TEST_F(MidiObj, ChannelOutputsBuildBytesAndClamp)
{
    struct Case {
        const char *cls;
        const char *args;
        long value;
        const char *want;
    } cases[] = {
        {"noteout", "", 60, "virtual1:144 60 0"},
        {"noteout", "18", 60, "virtual2:145 60 0"}, // channel group picks port b
        {"ctlout", "7 2", 200, "virtual1:177 7 127"},
        {"ctlout", "7 2", -5, "virtual1:177 7 0"},
        {"ctlout", "", 3, "virtual1:176 1 3"},      // no numbers: controller 1
        {"ctlout", "0", 3, "virtual1:176 0 3"},     // 0 given: controller 0
        {"pgmout", "", 1, "virtual1:192 0"},
        {"pgmout", "", 0, "virtual1:192 0"},
        {"pgmout", "3", 128, "virtual1:194 127"},
        {"touchout", "1", 44, "virtual1:208 44"},
        {"bendout", "", 64, "virtual1:224 0 64"},
        {"polyout", "60 1", 33, "virtual1:160 60 33"},
        {"noteout", "b 1", 61, "virtual2:144 61 0"},
    };
    // The status byte is the message kind plus the channel less one: "ctlout 7 2" gives 176 + 1 =
    // 177. For "noteout 18", 18 - 16 = 2 on the second port, hence 144 + 1 = 145. Programs count
    // from 1, so 128 is sent as 127, and both 1 and 0 are sent as 0.
    for (const Case &c : cases) {
        drain();
        std::vector<t_atom> av = kiv::probe::atomsOf(c.args);
        t_object *x = make(c.cls, av);
        ASSERT_NE(x, nullptr) << c.cls << " " << c.args;
        send(x, "int", {longAtom(c.value)});
        EXPECT_EQ(sent(), std::vector<std::string>{c.want}) << c.cls << " " << c.args;
    }
    // Inlets: noteout's velocity and channel; the channel moves an unbound object's port.
    t_object *n = make("noteout", {});
    drain();
    object_method(n, gensym("in1"), (void *)100);
    // Neither of these two inlets sends anything by itself. Channel 17 selects the second port and
    // leaves channel 1 there, hence status 144 on virtual2.
    object_method(n, gensym("in2"), (void *)17);
    send(n, "int", {longAtom(62)});
    send(n, "enable", {longAtom(0)});
    send(n, "int", {longAtom(63)});
    // A single packet is expected, since the note 63 came after the box was disabled.
    EXPECT_EQ(sent(), std::vector<std::string>{"virtual2:144 62 100"});
}

TEST_F(MidiObj, MidioutSendsBytesAndFallsBackToFirstPort)
{
    t_object *x = make("midiout", {symAtom("nosuchport")});
    drain();
    // The symbol inside the list is passed over without ending it, and each number goes out as a
    // packet of its own.
    std::vector<t_atom> av = {longAtom(0x90), symAtom("skip"), longAtom(60), longAtom(100)};
    send(x, "list", av);
    send(x, "float", {kiv::probe::floatAtom(250.7)});
    EXPECT_EQ(sent(), (std::vector<std::string>{"virtual1:144", "virtual1:60", "virtual1:100", "virtual1:250"}));
    t_object *y = make("midiout", {symAtom("b")});
    drain();
    send(y, "int", {longAtom(0xFC)});
    send(y, "port", {symAtom("nosuchport")}); // unchanged
    send(y, "int", {longAtom(0xFB)});
    EXPECT_EQ(sent(), (std::vector<std::string>{"virtual2:252", "virtual2:251"}));
}

TEST_F(MidiObj, AssistanceTexts)
{
    char buf[512];
    struct Case {
        const char *cls;
        const char *args;
        long msg, index;
        const char *want;
    } cases[] = {
        {"notein", "", 2, 1, " Velocity"},        {"notein", "", 2, 2, " MIDI Channel"},
        {"ctlin", "7", 2, 1, " MIDI Channel"},    {"ctlin", "", 2, 1, " Controller Number"},
        {"polyin", "60", 2, 1, " MIDI Channel"},  {"pgmin", "", 2, 0, " Program Change"},
        {"midiin", "", 1, 0, " port Message Sets MIDI Input Port/Device"},
        {"rtin", "", 2, 0, " Incoming MIDI Clock Messages"},
        {"sysexin", "", 2, 0, " System-Exclusive Messages"},
        {"midiout", "", 1, 0, " Raw MIDI Messages"},
        {"noteout", "", 1, 1, " Velocity (0 for Note-off)"},
        {"bendout", "", 1, 1, " MIDI Channel"},
    };
    for (const Case &c : cases) {
        std::vector<t_atom> av = kiv::probe::atomsOf(c.args);
        t_object *x = make(c.cls, av);
        ASSERT_NE(x, nullptr);
        // Clearing the buffer keeps a box that writes nothing from passing with the text of the
        // row before.
        buf[0] = 0;
        object_method(x, gensym("assist"), nullptr, (void *)c.msg, (void *)c.index, buf);
        EXPECT_STREQ(buf, c.want) << c.cls << " " << c.args << " " << c.index;
    }
    // SetUp has registered the port classes by now, and neither of these two names may be among
    // the boxes.
    EXPECT_EQ(class_findbyname(CLASS_BOX, gensym("mtcin")), nullptr);
    EXPECT_EQ(class_findbyname(CLASS_BOX, gensym("sustain")), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
