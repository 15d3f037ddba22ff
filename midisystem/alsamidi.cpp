// The "alsa" MIDI driver: one port per ALSA sequencer device JUCE lists.
// Input arrives on JUCE's thread and goes into the ring stamped on arrival;
// output is sent on the sending thread.
#include "midisystem/alsamidi.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include <juce_audio_devices/juce_audio_devices.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "midisystem/midisys_internal.h"

using kiv::objsys::as_method;

namespace kiv::midisys::alsa {

// A single driver object is made by install, and the methods registered in initClass then run it:
// setup makes a port and an AlsaPort for each listed device, openports and stop open and close
// them, and portenable follows a change to one port while the driver is open. Incoming messages
// pass from the JUCE callback through forEachInputPacket into the ring. Outgoing bytes pass
// through am_output into the port's assembler, which sends a message once it is whole. The
// driver's open flag and each AlsaPort's lock keep output and closing apart.
std::vector<PortPlan> planPorts(const std::vector<Device> &devices, const std::set<std::string> &taken)
{
    std::set<std::string> used = taken;
    std::vector<PortPlan> out;
    out.reserve(devices.size());
    for (const Device &d : devices) {
        auto clean = [](const std::string &s) {
            std::string r;
            for (char c : s)
                r.push_back(std::iscntrl(static_cast<unsigned char>(c)) ? ' ' : c);
            auto b = r.find_first_not_of(' ');
            // A string of nothing but spaces, control characters included by now, counts as empty,
            // so the caller goes on to its next fallback.
            if (b == std::string::npos)
                return std::string();
            return r.substr(b, r.find_last_not_of(' ') - b + 1);
        };
        std::string base = clean(d.name);
        if (base.empty())
            base = clean(d.identifier);
        if (base.empty())
            base = "alsa";
        std::string name = base;
        // The number goes on the base, not on the last try: with "Synth" and "Synth 2" taken, n =
        // 2 fails and n = 3 gives "Synth 3".
        for (int n = 2; used.count(name); ++n)
            name = base + " " + std::to_string(n);
        // Later devices in the same list must see this name as taken too.
        used.insert(name);
        out.push_back({name, d.identifier});
    }
    return out;
}

bool present(const char *seqPath) { return seqPath && access(seqPath, F_OK) == 0; }

namespace {

// Driver-side state of one port, kept in the port's first data word. Never
// freed: port records stay readable for the whole process.
struct AlsaPort final : juce::MidiInputCallback {
    t_sysmidi_port *port = nullptr;
    juce::String identifier;
    bool isInput = false;
    std::mutex lock;  // the device and the assembler: output threads against enable and stop
    // isInput decides which of in and out is ever set; null means closed.
    std::unique_ptr<juce::MidiInput> in;
    std::unique_ptr<juce::MidiOutput> out;
    OutputAssembler assembler;

    void handleIncomingMidiMessage(juce::MidiInput *, const juce::MidiMessage &m) override
    {
        if (!port || !port->p_enabled)
            return;
        // A 600-byte system-exclusive message becomes packets of 256, 256 and 88 bytes. The max
        // keeps a negative size from turning into a huge unsigned one.
        forEachInputPacket(m.getRawData(), std::size_t(std::max(0, m.getRawDataSize())),
                           [this](const unsigned char *b, std::size_t n) {
                               sysmidi_enqbigpacket(port, b, t_int64(n), 1, 0);
                           });
    }
    // Only whole messages go into the ring.
    void handlePartialSysexMessage(juce::MidiInput *, const juce::uint8 *, int, double) override {}

    void open()
    {
        std::lock_guard<std::mutex> g(lock);
        if (isInput) {
            if (in)
                return;
            in = juce::MidiInput::openDevice(identifier, this);
            if (!in) {
                kiv_error("alsa: can't open input %s", port->p_name->name);
                return;
            }
            // JUCE hands over an opened input stopped; no callback comes until start.
            in->start();
        } else {
            if (out)
                return;
            out = juce::MidiOutput::openDevice(identifier);
            // On failure out stays null, so am_output drops the bytes and a later open tries
            // again.
            if (!out)
                kiv_error("alsa: can't open output %s", port->p_name->name);
            assembler.reset();
        }
    }

    void close()
    {
        // Declared outside the locked block so that the devices are destroyed after the lock is
        // released, when senders already find out null.
        std::unique_ptr<juce::MidiInput> goneIn;
        std::unique_ptr<juce::MidiOutput> goneOut;
        {
            std::lock_guard<std::mutex> g(lock);
            goneIn = std::move(in);
            goneOut = std::move(out);
            assembler.reset();
        }
        // Stopped outside the lock: the input thread may be delivering.
        if (goneIn)
            goneIn->stop();
    }
};

// The memory comes from object_alloc, which runs no C++ constructors, so am_new builds the atomic
// in place and allocates the vector. d must stay first because pointers are cast between
// AlsaDriver and t_mididriver.
struct AlsaDriver {
    t_mididriver d;
    std::atomic<bool> open;
    std::vector<AlsaPort *> *ports;
};

t_class *s_class = nullptr;

AlsaPort *portState(AlsaDriver *x, t_sysmidi_port *port)
{
    // p_data1 holds an AlsaPort pointer only for ports of this driver, so the owner is checked
    // before the cast.
    if (!port || port->p_driver != &x->d.d_ob)
        return nullptr;
    return reinterpret_cast<AlsaPort *>(port->p_data1);
}

void am_output(t_mididriver *d, t_sysmidi_port *port, long count, long b1, long b2, long b3)
{
    auto *x = reinterpret_cast<AlsaDriver *>(d);
    AlsaPort *ap = portState(x, port);
    if (!x->open.load() || !ap || !port->p_enabled || count < 1)
        return;
    const long bytes[3] = {b1, b2, b3};
    std::lock_guard<std::mutex> g(ap->lock);
    // The earlier tests ran without the lock, and close may have taken the device since.
    if (!ap->out)
        return;
    // At most three bytes are used, whatever count says. 0x90, 60, 100 in one call sends one
    // note-on; the same bytes in three calls of one send it on the third.
    for (long i = 0; i < count && i < 3; ++i)
        ap->assembler.feed(static_cast<unsigned char>(bytes[i]), [ap](const unsigned char *m, std::size_t n) {
            ap->out->sendMessageNow(juce::MidiMessage(m, int(n)));
        });
}

void am_info(AlsaDriver *x) { x->d.d_available = present() ? 1 : 0; }

void addPorts(AlsaDriver *x, const juce::Array<juce::MidiDeviceInfo> &list, long isinput)
{
    std::vector<Device> devices;
    for (const auto &info : list)
        devices.push_back({info.name.toStdString(), info.identifier.toStdString()});
    std::set<std::string> taken;
    sysmidi_iterate([](t_sysmidi_port *p, void *arg) {
        if (p->p_name)
            static_cast<std::set<std::string> *>(arg)->insert(p->p_name->name);
    }, &taken, isinput);
    // Counts devices, not ports made: a failed creation still uses its number, so ref stays the
    // place in the listing.
    long ref = 0;
    for (const PortPlan &plan : planPorts(devices, taken)) {
        // Enabled and persistent, so that their letters and offsets are kept.
        t_sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), ref++, gensym(plan.name.c_str()), &x->d.d_ob,
                                               isinput, 1 | 4);
        if (!p)
            continue;
        auto *ap = new AlsaPort;
        ap->port = p;
        ap->identifier = juce::String(plan.identifier);
        ap->isInput = isinput != 0;
        x->ports->push_back(ap);
        // Set once ap is filled in, since portState hands it out from here.
        p->p_data1 = reinterpret_cast<t_int64>(ap);
    }
}

void am_setup(AlsaDriver *x, t_object *)
{
    addPorts(x, juce::MidiInput::getAvailableDevices(), 1);
    addPorts(x, juce::MidiOutput::getAvailableDevices(), 0);
}

void am_openports(AlsaDriver *x)
{
    // A repeated openports without a stop between does nothing.
    if (x->open.exchange(true))
        return;
    for (AlsaPort *ap : *x->ports)
        if (ap->port->p_enabled)
            ap->open();
}

void am_stop(AlsaDriver *x)
{
    // Cleared before closing so that am_output turns new bytes away; a call already past that test
    // is held off by the port's lock.
    x->open.store(false);
    for (AlsaPort *ap : *x->ports)
        ap->close();
}

void am_portenable(AlsaDriver *x, t_sysmidi_port *port, long)
{
    AlsaPort *ap = portState(x, port);
    if (!ap || !x->open.load())
        return;
    // The last argument is ignored, so p_enabled must already hold the new state.
    if (port->p_enabled)
        ap->open();
    else
        ap->close();
}

// There is no setup window of its own; the system writes the port settings.
void am_setupdialog(AlsaDriver *) {}
void am_saveprefs(AlsaDriver *, symbol *, void *) {}

void *am_new()
{
    auto *x = static_cast<AlsaDriver *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->d.d_name = gensym("alsa");
    x->d.d_available = 0;
    x->d.d_output = am_output;
    new (&x->open) std::atomic<bool>(false);
    x->ports = new std::vector<AlsaPort *>();
    return x;
}

void initClass()
{
    if (s_class)
        return;
    t_class *c = class_new("alsamididriver", nullptr, nullptr, long(sizeof(AlsaDriver)), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(am_info), "mididriverinfo", 0);
    class_addmethod(c, as_method(am_setup), "setup", A_CANT, 0);
    class_addmethod(c, as_method(am_openports), "openports", 0);
    class_addmethod(c, as_method(am_stop), "stop", 0);
    class_addmethod(c, as_method(am_portenable), "portenable", A_CANT, 0);
    class_addmethod(c, as_method(am_setupdialog), "setupdialog", 0);
    class_addmethod(c, as_method(am_saveprefs), "saveprefs", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Set only after registration; while it is null, install gives up.
    s_class = c;
}

} // namespace

void install()
{
    t_object *system = sysmidi_getinstance();
    if (!system || !present())
        return;
    initClass();
    if (!s_class)
        return;
    symbol *di = gensym("#SM_DI");
    // Bound only while am_new runs, so the symbol doesn't go on pointing at the system.
    di->thing = system;
    auto *d = static_cast<t_object *>(am_new());
    di->thing = nullptr;
    if (!d)
        return;
    // Runs am_info, which sets the d_available tested next.
    object_method(d, gensym("mididriverinfo"));
    if (reinterpret_cast<t_mididriver *>(d)->d_available)
        sysmidi_adddriver(d);
    else
        object_free(d);
}

} // namespace kiv::midisys::alsa
