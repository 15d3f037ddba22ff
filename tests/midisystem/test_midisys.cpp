// The MIDI system through its kernel API: ports and lookups, the messages of
// the system object, the virtual driver's loopback, the input ring and the
// per-driver settings files.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../internals/internals_probe.h"
#include "kiv/atom.h"
#include "kiv/midisys.h"
#include "kiv/obj.h"
#include "kiv/prefsfolder.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Exercises the MIDI system by sending messages to its system object and calling its kernel
// functions, then compares port fields, received packets and posted text. Set-up initialises the
// system, opens the ports and empties the input ring, so a test reads just the packets it caused
// itself. What is sent to a virtual output comes back through the ring at the input of the same
// name; other tests put packets into the ring directly. Reading goes through take, which copies
// one packet at a time. Tests that count dropped packets or ports compare against a value read
// beforehand.
class MidiSys : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        sysmidi_init();
        sysmidi_openports();
        // The drain comes last because the ring may still hold packets from before this test, and
        // the tests check the first packet they take.
        drain();
    }
    static void drain()
    {
        t_sysmidi_port *p;
        unsigned char *b;
        double t;
        long n;
        // A result of 0 means a packet was handed out, so the loop discards packets until the ring
        // reports that it is empty.
        while (sysmidi_rcvpacket(&p, &b, &t, &n) == 0) {
        }
    }
    static void sm(const char *sel, std::vector<t_atom> args = {})
    {
        send(sysmidi_getinstance(), sel, std::move(args));
    }
    static t_atom S(const char *s) { return kiv::probe::symAtom(s); }
    static t_atom L(long v) { return kiv::probe::longAtom(v); }
    struct Packet {
        t_sysmidi_port *port = nullptr;
        std::vector<unsigned char> bytes;
        double time = -1;
    };
    // Copies the bytes into the Packet, so a test's copy doesn't depend on what the ring does
    // later. On an empty ring it returns false and leaves the bytes of the previous packet in
    // place.
    static bool take(Packet &out)
    {
        unsigned char *b = nullptr;
        long n = 0;
        if (sysmidi_rcvpacket(&out.port, &b, &out.time, &n) != 0)
            return false;
        out.bytes.assign(b, b + n);
        return true;
    }
};

TEST_F(MidiSys, VirtualDriverMakesLetteredPairsAndLookupsFindThem)
{
    ASSERT_TRUE(sysmidi_hasdriver());
    // The system object is bound to this symbol, and the saved settings lines address it by the
    // same name.
    EXPECT_EQ(gensym("#SM")->thing, sysmidi_getinstance());
    t_sysmidi_port *in1 = sysmidi_nametoport(gensym("virtual1"), 1);
    t_sysmidi_port *in2 = sysmidi_nametoport(gensym("virtual2"), 1);
    ASSERT_TRUE(in1 && in2);
    // The second port has index 1, abbreviation 2 and channel offset 16: indexes start at 0,
    // abbreviations at 1, and each port spans sixteen channels. The last argument of these lookups
    // is the direction, 1 for inputs and 0 for outputs.
    EXPECT_EQ(sysmidi_porttoindex(in2, 1), 1);
    EXPECT_EQ(sysmidi_abbrevtoport(2, 1), in2);
    EXPECT_EQ(sysmidi_offsettoport(16, 1), in2);
    EXPECT_EQ(sysmidi_idtoport(in2->p_id, 1), in2);
    EXPECT_EQ(sysmidi_idtooffset(in2->p_id, 1), 16);
    // An unknown id gives offset 0 and not an error value, while an index out of range gives a
    // null name.
    EXPECT_EQ(sysmidi_idtooffset(-5, 1), 0);
    EXPECT_EQ(sysmidi_indextoname(0, 0), gensym("virtual1"));
    EXPECT_EQ(sysmidi_indextoname(99, 0), nullptr);
    // Two inputs of sixteen channels make 32. It is a lower bound, so additional inputs don't
    // break the test.
    EXPECT_GE(sysmidi_inchans(), 32);
    EXPECT_GT(sysmidi_uniqueid(), in2->p_id);

    struct Case {
        const char *name;
        t_int64 id;
        long abbrev, found;
    } cases[] = {
        {"virtual2", in2->p_id, 2, 1},
        {"b", in2->p_id, 2, 1},
        {"z", in1->p_id, 0, 0},  // no such letter: the first port, not found
    };
    for (const Case &c : cases) {
        // Starting at -1 makes a written 0 distinguishable from a variable the parser left alone.
        long abbrev = -1, found = -1;
        EXPECT_EQ(sysmidi_parseport(gensym(c.name), 1, &abbrev, &found), c.id) << c.name;
        EXPECT_EQ(abbrev, c.abbrev) << c.name;
        EXPECT_EQ(found, c.found) << c.name;
    }
}

TEST_F(MidiSys, LoopbackReturnsOutputAsStampedInput)
{
    t_sysmidi_port *out = sysmidi_nametoport(gensym("virtual2"), 0);
    t_sysmidi_port *in = sysmidi_nametoport(gensym("virtual2"), 1);
    ASSERT_TRUE(out && in);
    // The second argument says how many of the three byte arguments belong to the message; the
    // others are padding. Both valid messages are sent before any read, so the takes below also
    // check their order.
    sysmidi_sendbytes(out, 3, 0x91, 60, 100);
    sysmidi_sendbytes(out, 1, 0xF8, 0, 0);
    sysmidi_sendbytes(out, 4, 1, 2, 3);  // not a count the system knows: dropped
    Packet p;
    ASSERT_TRUE(take(p));
    EXPECT_EQ(p.port, in);
    EXPECT_EQ(p.bytes, (std::vector<unsigned char>{0x91, 60, 100}));
    // Nothing here advances the scheduler between sending and reading the clock, so the packet's
    // stamp and the current time can be compared as equal.
    double now = 0;
    clock_getftime(&now);
    EXPECT_DOUBLE_EQ(p.time, now);
    ASSERT_TRUE(take(p));
    EXPECT_EQ(p.bytes, (std::vector<unsigned char>{0xF8}));
    EXPECT_FALSE(take(p));

    // A disabled port passes nothing.
    sm("portenable", {S("virtual2"), L(0), L(1)});
    // The third argument of portenable is 1 for the output, the reverse of the lookup functions,
    // where 1 means input.
    EXPECT_EQ(out->p_enabled, 0);
    sysmidi_sendbytes(out, 2, 0xC1, 5, 0);
    EXPECT_FALSE(take(p));
    sm("portenable", {S("virtual2"), L(1), L(1)});
    sysmidi_sendbytes(out, 2, 0xC1, 5, 0);
    EXPECT_TRUE(take(p));
}

TEST_F(MidiSys, RingKeepsTimesWrapsWholePacketsAndDropsWhatDoesNotFit)
{
    t_sysmidi_port *in = sysmidi_nametoport(gensym("virtual1"), 1);
    ASSERT_TRUE(in);
    const unsigned char note[3] = {0x90, 1, 2};
    // With the fourth argument 0 the ring keeps the time passed in, so the stamp can be compared
    // exactly.
    sysmidi_enqbigpacket(in, note, 3, 0, 1234.5);
    Packet p;
    ASSERT_TRUE(take(p));
    EXPECT_EQ(p.time, 1234.5);

    // An empty ring leaves the out arguments alone.
    t_sysmidi_port *port = reinterpret_cast<t_sysmidi_port *>(1);
    unsigned char *bytes = reinterpret_cast<unsigned char *>(2);
    double time = 3;
    long n = 4;
    // The 4 and the 3 are markers: if the call wrote its out arguments on an empty ring, they
    // would change.
    EXPECT_EQ(sysmidi_rcvpacket(&port, &bytes, &time, &n), -1);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(time, 3);

    // Fill without reading: the ring takes what fits and counts the rest.
    std::vector<unsigned char> big(1000, 0x42);
    big[0] = 0xF0;
    // The drop count runs on from earlier use, so just the difference from this value is
    // meaningful.
    t_int64 before = sysmidi_ringdropped();
    long sent = 0;
    // 400 packets of 1000 bytes offer 400,000 bytes with no read in between. The ring must hold
    // less than that, or the check for dropped packets below fails; a larger capacity needs a
    // longer loop.
    for (long i = 0; i < 400; i++, sent++) {
        // The second byte serves as a sequence number modulo 128, so packet 130 carries 2.
        big[1] = (unsigned char)(i & 0x7F);
        sysmidi_enqbigpacket(in, big.data(), t_int64(big.size()), 1, 0);
    }
    t_int64 dropped = sysmidi_ringdropped() - before;
    EXPECT_GT(dropped, 0);
    long got = 0;
    while (take(p)) {
        ASSERT_EQ(p.bytes.size(), big.size());
        // Counting from 0 works because a full ring refuses the newest packets and keeps the older
        // ones, so the ones taken are the first ones sent, without gaps.
        EXPECT_EQ(p.bytes[1], (unsigned char)(got & 0x7F)) << "packets come out whole and in order";
        got++;
    }
    // Each packet is either delivered or counted as dropped, never both and never neither.
    EXPECT_EQ(got + dropped, sent);

    // After the reader caught up, packets wrap past the capacity whole.
    for (long round = 0; round < 3; round++)
        for (long i = 0; i < 100; i++) {
            // 300 packets of 1000 bytes pass through with at most one queued at a time, so there
            // is room for each, and comparing all bytes would expose a packet damaged where the
            // ring wraps.
            big[1] = (unsigned char)i;
            sysmidi_enqbigpacket(in, big.data(), t_int64(big.size()), 1, 0);
            ASSERT_TRUE(take(p));
            ASSERT_EQ(p.bytes, big);
        }

    // Longer than the ring: dropped, never written outside it.
    std::vector<unsigned char> huge(SYSMIDI_RING_CAPACITY + 10, 0x11);
    before = sysmidi_ringdropped();
    sysmidi_enqbigpacket(in, huge.data(), t_int64(huge.size()), 1, 0);
    EXPECT_EQ(sysmidi_ringdropped(), before + 1);
    EXPECT_FALSE(take(p));
}

TEST_F(MidiSys, PacketsFromAnotherThreadArriveIntactAndInOrder)
{
    t_sysmidi_port *in = sysmidi_nametoport(gensym("virtual1"), 1);
    ASSERT_TRUE(in);
    constexpr long kCount = 200000;
    std::atomic<bool> done{false};
    t_int64 before = sysmidi_ringdropped();
    std::thread writer([&] {
        for (long i = 0; i < kCount; i++) {
            // The two data bytes hold the low 14 bits of i: 1000 gives 104 and 7. They repeat
            // after 16384 packets, so the full number travels as the time.
            unsigned char b[3] = {0x90, (unsigned char)(i & 0x7F), (unsigned char)((i >> 7) & 0x7F)};
            sysmidi_enqbigpacket(in, b, 3, 0, double(i));
        }
        done = true;
    });
    long got = 0;
    double last = -1;
    Packet p;
    for (;;) {
        // The flag must be read before draining. Read afterwards, it could turn true after packets
        // had been queued behind the last take, and the loop would end with them unread.
        bool finished = done.load();
        while (take(p)) {
            ASSERT_EQ(p.bytes.size(), 3u);
            long i = long(p.time);
            // The test asks for growing numbers and not consecutive ones, because a full ring may
            // drop packets when the reader falls behind.
            ASSERT_GT(i, last);
            ASSERT_EQ(p.bytes[1], (unsigned char)(i & 0x7F));
            ASSERT_EQ(p.bytes[2], (unsigned char)((i >> 7) & 0x7F));
            last = i;
            got++;
        }
        if (finished)
            break;
        std::this_thread::yield();
    }
    writer.join();
    while (take(p))
        got++;
    // The writer has been joined by now, so neither the ring nor the drop count can change while
    // the sum is formed.
    EXPECT_EQ(got + (sysmidi_ringdropped() - before), kCount);
}

TEST_F(MidiSys, CreatingAndDeletingPortsThroughMessages)
{
    kivtest::PostCapture cap;
    // Six messages that must fail: no arguments, a number where a name belongs, a name in use, an
    // unknown driver, a port that wasn't made by message, and an unknown port. Comparing the whole
    // list also proves that each posts exactly one line.
    sm("createinport", {});
    sm("createinport", {L(3)});
    sm("createinport", {S("virtual1")});
    sm("createoutport", {S("extra"), S("nodriver")});
    sm("deleteoutport", {S("virtual1")});
    sm("deleteoutport", {S("nosuch")});
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{
                               "sysmidi: createinport: missing arguments",
                               "sysmidi: createinport: bad arguments",
                               "sysmidi: createinport: port virtual1 already exists",
                               "sysmidi: createoutport: no driver nodriver",
                               "sysmidi: deleteoutport: port virtual1 cannot be deleted",
                               "sysmidi: deleteoutport: no port nosuch",
                           }));
    cap.clear();

    long ins = sysmidi_numinports();
    sm("createinport", {S("loop3")});  // the default driver
    t_sysmidi_port *in = sysmidi_nametoport(gensym("loop3"), 1);
    // One createinport on this driver makes an output of the same name as well, which the loopback
    // below uses.
    t_sysmidi_port *out = sysmidi_nametoport(gensym("loop3"), 0);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->p_dynamic, 1);
    EXPECT_EQ(sysmidi_numinports(), ins + 1);

    // Removing the input drops its packets still in the ring; the record stays readable.
    sysmidi_sendbytes(out, 3, 0x90, 1, 1);
    // The packet sent just before is still unread at this point, so this deletion happens with
    // data queued for the port.
    sm("deleteinport", {S("loop3")});
    EXPECT_TRUE(cap.texts().empty());
    EXPECT_EQ(sysmidi_nametoport(gensym("loop3"), 1), nullptr);
    EXPECT_EQ(sysmidi_numinports(), ins);
    Packet p;
    EXPECT_FALSE(take(p));
    // The output outlives its input. Sending to it is still allowed, but there is no longer an
    // input to receive the bytes.
    sysmidi_sendbytes(out, 3, 0x90, 1, 1);
    EXPECT_FALSE(take(p));
    EXPECT_EQ(in->p_name, gensym("loop3"));
    // Each direction has to be deleted by its own message, even though one message created both.
    sm("deleteoutport", {S("loop3")});
    EXPECT_EQ(sysmidi_nametoport(gensym("loop3"), 0), nullptr);
}

TEST_F(MidiSys, AutosetupInfoAndListing)
{
    sm("autosetup");
    long n = sysmidi_numinports();
    // Autosetup numbers inputs by position: index 2 would get abbreviation 3 and offset 32.
    for (long i = 0; i < n; i++) {
        EXPECT_EQ(sysmidi_indextoport(i, 1)->p_abbrev, i + 1);
        EXPECT_EQ(sysmidi_indextoport(i, 1)->p_offset, 16 * i);
    }
    kivtest::PostCapture cap;
    sm("inportinfo", {S("nosuch"), S("reply")});
    sysmidi_listinfo();
    std::vector<std::string> t = cap.texts();
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(t[0], "sysmidi: inportinfo: no port nosuch");
    EXPECT_EQ(t[1], "input ports");
    t_sysmidi_port *p = sysmidi_indextoport(0, 1);
    // The id is assigned at run time, so it's taken from the port instead of being written into
    // the expected text.
    EXPECT_EQ(t[2], " 1 -- virtual1 (virtual) a 0 " + std::to_string(p->p_id) + " 0");
}

TEST_F(MidiSys, SettingsRoundTripThroughTheDriversFile)
{
    // Settings are saved and restored per driver, so the test needs the object that owns the
    // virtual ports.
    t_object *driver = sysmidi_nametoport(gensym("virtual1"), 1)->p_driver;
    sm("createinport", {S("dyn"), S("virtual")});
    ASSERT_TRUE(sysmidi_nametoport(gensym("dyn"), 1));
    sm("portabbrev", {S("innum"), S("virtual1"), L(3)});
    sm("portoffset", {S("innum"), S("virtual1"), L(32)});
    sm("portenable", {S("virtual1"), L(0), L(0)});
    // This message names the port by its index from 0, so 1 is virtual2. The file must still store
    // it by name, as checked below.
    sm("abbrev", {S("outnum"), L(1), L(7)});  // virtual2's output
    sm("portabbrev", {S("outnum"), S("dyn"), L(5)});

    sysmidi_savedriverprefs(driver, sysmidi_getinstance());
    std::string path = std::string(getenv("XDG_CONFIG_HOME")) + "/Orvanel/midi@virtual.txt";
    std::string text = kivtest::readFile(path);
    ASSERT_FALSE(text.empty()) << path;
    EXPECT_NE(text.find("kiv midi driverselect"), std::string::npos) << text;
    EXPECT_NE(text.find("#SM portabbrev innum virtual1 3;"), std::string::npos) << text;
    EXPECT_NE(text.find("#SM portoffset innum virtual1 32;"), std::string::npos) << text;
    EXPECT_NE(text.find("#SM portenable virtual1 0 0;"), std::string::npos) << text;
    EXPECT_NE(text.find("#SM portabbrev outnum virtual2 7;"), std::string::npos) << text;
    EXPECT_NE(text.find("#SM createport innum dyn;"), std::string::npos) << text;
    // The file is replayed from top to bottom, so the port has to be created before a line can set
    // its abbreviation.
    EXPECT_LT(text.find("createport innum dyn"), text.find("portabbrev innum dyn"));

    // Change everything, remove the dynamic pair, and read the file back.
    sm("portabbrev", {S("innum"), S("virtual1"), L(1)});
    // Each setting moves away from its saved value, so the checks after the restore can pass just
    // if the file supplied the values.
    sm("portoffset", {S("innum"), S("virtual1"), L(0)});
    sm("portenable", {S("virtual1"), L(1), L(0)});
    sm("abbrev", {S("outnum"), L(1), L(2)});
    sm("deleteinport", {S("dyn")});
    sm("deleteoutport", {S("dyn")});
    ASSERT_FALSE(sysmidi_nametoport(gensym("dyn"), 1));
    // Stands in for the kiv object, which forwards "midi" to the system.
    static std::vector<std::string> kivGot;
    t_class *kc = class_new("midisys_fakekiv", nullptr, nullptr, long(sizeof(t_object)), nullptr, 0);
    // The unary plus turns the lambda into a plain function pointer, which works only without
    // captures; that is why the received texts are kept in a static. Each atom's name is followed
    // by a bar, which makes the number of atoms visible.
    class_addmethod(kc, kiv::objsys::as_method(+[](t_object *, symbol *, long ac, t_atom *av) {
                        std::string t;
                        for (long i = 0; i < ac; i++)
                            t += std::string(atom_getsym(av + i)->name) + "|";
                        kivGot.push_back(t);
                    }),
                    "midi", A_GIMME, 0);
    class_register(CLASS_NOBOX, kc);
    auto *fakekiv = static_cast<t_object *>(object_alloc(kc));
    t_object *oldkiv = gensym("kiv")->thing;
    gensym("kiv")->thing = fakekiv;
    kivtest::PostCapture cap;
    sysmidi_restoreprefs(sysmidi_getinstance(), driver);
    gensym("kiv")->thing = oldkiv;
    object_free(fakekiv);
    // The text after the check is evaluated only when it fails, so indexing the list is valid
    // there: it isn't empty in that case.
    EXPECT_TRUE(cap.texts().empty()) << cap.texts()[0];
    EXPECT_EQ(kivGot, (std::vector<std::string>{"driverselect||"}));
    EXPECT_EQ(gensym("#MD")->thing, nullptr);
    t_sysmidi_port *v1 = sysmidi_nametoport(gensym("virtual1"), 1);
    EXPECT_EQ(v1->p_abbrev, 3);
    EXPECT_EQ(v1->p_offset, 32);
    EXPECT_EQ(v1->p_enabled, 0);
    EXPECT_EQ(sysmidi_nametoport(gensym("virtual2"), 0)->p_abbrev, 7);
    t_sysmidi_port *dyn = sysmidi_nametoport(gensym("dyn"), 0);
    ASSERT_TRUE(dyn) << "the dynamic port is made again";
    EXPECT_EQ(dyn->p_abbrev, 5);
    // The restored port is marked as dynamic again, the mark that message-created ports carry.
    EXPECT_EQ(dyn->p_dynamic, 1);
}

TEST_F(MidiSys, PortMenuItemsMarkTheCurrentChoice)
{
    long count = 0;
    char **items = nullptr;
    // The first argument 0 includes the entry for all devices, and with no port given that entry
    // has the mark "!". A dash is a separator.
    sysmidi_listportitems(0, nullptr, 1, &count, &items);
    ASSERT_GE(count, 5);
    std::vector<std::string> got(items, items + count);
    EXPECT_EQ(got[0], "-");
    EXPECT_EQ(got[1], "!All Devices by Channel");
    EXPECT_EQ(got[2], "-");
    EXPECT_EQ(got[3], "virtual1");
    // The caller owns both the array and each string in it, so the strings are freed first and the
    // array last. The vector above already holds copies.
    for (long i = 0; i < count; i++)
        sysmem_freeptr(items[i]);
    sysmem_freeptr(items);

    t_sysmidi_port *v2 = sysmidi_nametoport(gensym("virtual2"), 0);
    sysmidi_listportitems(1, v2, 0, &count, &items);
    got.assign(items, items + count);
    EXPECT_EQ(got[0], "-");
    EXPECT_EQ(got[1], "virtual1");
    EXPECT_EQ(got[2], "!virtual2");
    for (long i = 0; i < count; i++)
        sysmem_freeptr(items[i]);
    sysmem_freeptr(items);

    long checked = 0, shift = 0;
    ASSERT_EQ(sysmidi_portmenu(0, v2, 0, nullptr, nullptr, &checked, &shift), 0);
    // Positions count from 0 and include separators: dash, all devices, dash, virtual1, virtual2,
    // so virtual2 is item 4.
    EXPECT_EQ(checked, 4);
    EXPECT_EQ(shift, 2);
    ASSERT_EQ(sysmidi_portmenu(1, nullptr, 0, nullptr, nullptr, &checked, &shift), 0);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(shift, -1);

    t_sysmidi_port *port = v2;
    // Choosing a separator returns 0 and keeps the port. A real choice returns 1, and the
    // all-devices item sets the port to null.
    EXPECT_EQ(sysmidi_portmenu_choose(0, 0, 0, &port), 0);
    EXPECT_EQ(port, v2);
    EXPECT_EQ(sysmidi_portmenu_choose(0, 1, 0, &port), 1);
    EXPECT_EQ(port, nullptr);
    // The extra high bit doesn't affect the choice: 0x8003 still selects item 3, the first output.
    EXPECT_EQ(sysmidi_portmenu_choose(0, 3 | 0x8000, 0, &port), 1);
    EXPECT_EQ(port, sysmidi_indextoport(0, 0));
}

} // namespace

} // namespace KIV_TEST_UNIT
