/*
 * Offers JUCE's audio devices to the object system through two classes, "jaudiowrapper" and
 * "jaw_typelist". A wrapper settles on one device type when made, owns at most one device of it at
 * a time and answers queries about both. The types live in a single Module, made on first need and
 * shared by the wrappers. Creating a device does not open it: "start" does, with the stored sample
 * rate and vector size, and changing either reopens an open device. Audio blocks and device list
 * changes reach the owner through a WrapperCallback and two function pointers that the owner sets.
 * jaudiowrapper_initclass must run before any object is made.
 */
#include "parameter/hosting/jaudiowrapper.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <new>

#include "core/kernel/objsys_internal.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/hosting/ScriptedAudioDevice.h"

using kiv::objsys::as_method;

namespace kiv::host {

// The device's callback and the type's listener of one wrapper.
class WrapperCallback final : public juce::AudioIODeviceCallback, public juce::AudioIODeviceType::Listener {
public:
    explicit WrapperCallback(t_jaudiowrapper *w) : wrapper(w) {}

    void audioDeviceIOCallbackWithContext(const float *const *ins, int insCount, float *const *outs, int outsCount,
                                          int samples, const juce::AudioIODeviceCallbackContext &) override
    {
        // Loaded once into a local, so a change to null between test and call does no harm. The
        // acquire pairs with the release in setiocallback: what the owner wrote before setting the
        // function is visible here, on the device's thread.
        if (jaw_iocallback f = wrapper->iocallback.load(std::memory_order_acquire))
            f(wrapper->owner, const_cast<const float **>(ins), insCount, const_cast<float **>(outs), outsCount,
              samples);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice *) override {}
    void audioDeviceStopped() override {}
    void audioDeviceListChanged() override
    {
        // Can run in the middle of a query: "getdevicenames" rescans, and a scripted type that
        // finds a changed list calls its listeners before the scan returns.
        if (jaw_hwcallback f = wrapper->hwcallback.load(std::memory_order_acquire))
            f(wrapper->owner);
    }

private:
    t_jaudiowrapper *wrapper;
};

} // namespace kiv::host

namespace {

using kiv::host::WrapperCallback;

// The manager makes the types; the environment may ask for the scripted one
// after the library's own.
class DeviceManager final : public juce::AudioDeviceManager {
public:
    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType> &list) override
    {
        juce::AudioDeviceManager::createAudioDeviceTypes(list);
        // The list takes over ownership of the released type.
        if (auto scripted = kiv::host::makeScriptedAudioDeviceType())
            list.add(scripted.release());
    }
};

// The types sit in this struct's own array; the manager serves only to create them. The names run
// parallel to the types by index, and the array may be null if its allocation failed.
struct Module {
    std::unique_ptr<DeviceManager> manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    symbol **names = nullptr;
};

symbol *nameSymbol(const juce::String &s) { return gensym(s.toRawUTF8()); }

// The manager, the types and their names, made when a wrapper or a type list
// first needs them: making the ALSA type opens the ALSA library, which a
// start-up that never uses audio devices should not pay for.
Module &module()
{
    static Module m;
    // The manager doubles as the "already made" mark, so the types are created once and pointers
    // to them stay valid for the wrappers.
    if (!m.manager) {
        m.manager = std::make_unique<DeviceManager>();
        m.manager->createAudioDeviceTypes(m.types);
        m.names = reinterpret_cast<symbol **>(
            sysmem_newptr(t_ptr_size(sizeof(symbol *) * size_t(m.types.size() + 1))));
        if (m.names)
            for (int i = 0; i < m.types.size(); ++i)
                m.names[i] = nameSymbol(m.types[i]->getTypeName());
    }
    return m;
}

t_class *s_wrapperClass = nullptr;
t_class *s_typelistClass = nullptr;

// A new array (freed by the caller) of the names as symbols.
symbol **symbolArray(const juce::StringArray &names)
{
    // The extra slot keeps an empty list from asking for zero bytes; it is left unfilled and not
    // counted.
    auto **out = reinterpret_cast<symbol **>(sysmem_newptr(t_ptr_size(sizeof(symbol *) * size_t(names.size() + 1))));
    if (out)
        for (int i = 0; i < names.size(); ++i)
            out[i] = nameSymbol(names[i]);
    return out;
}

// Hands the array to the caller, who must free it; without a place to put it, it is freed here.
// After a failed allocation the count is 0, so the caller never walks a null array.
void writeNames(const juce::StringArray &names, symbol ***out, long *count)
{
    symbol **a = symbolArray(names);
    if (out)
        *out = a;
    else
        sysmem_freeptr(a);
    if (count)
        *count = a ? names.size() : 0;
}

void openDevice(t_jaudiowrapper *x)
{
    juce::AudioIODevice *d = x->device;
    // An open device is left alone, so "start" after "stop" does not open it again.
    if (!d || d->isOpen())
        return;
    juce::BigInteger ins, outs;
    // Asks for every channel the device has: two inputs set bits 0 and 1.
    ins.setRange(0, d->getInputChannelNames().size(), true);
    outs.setRange(0, d->getOutputChannelNames().size(), true);
    // The device's own words say why it did not open; "start" would
    // otherwise look as if it had worked.
    const juce::String error = d->open(ins, outs, x->samplerate, int(x->vectorsize));
    // The error is posted but not returned, so callers test isOpen afterwards. It goes to the
    // owner, or to the wrapper itself if there is none.
    if (error.isNotEmpty())
        object_error(x->owner ? x->owner : &x->ob, "%s", error.toRawUTF8());
}

// Rate and size are only passed on by open, so a change needs a close and a new open. A device not
// yet open is skipped and gets the new values at "start".
void reopenDevice(t_jaudiowrapper *x)
{
    juce::AudioIODevice *d = x->device;
    if (!d || !d->isOpen())
        return;
    if (d->isPlaying()) {
        d->stop();
        d->close();
        openDevice(x);
        // If the device refuses the new settings it stays closed and silent.
        if (d->isOpen())
            d->start(x->callback);
    } else {
        d->close();
        openDevice(x);
    }
}

void *wrapperNew(t_object *owner, symbol *typeName)
{
    Module &m = module();
    juce::AudioIODeviceType *type = nullptr;
    // A null or empty type name selects the first type.
    const bool first = !typeName || !*typeName->name;
    for (int i = 0; i < m.types.size() && !type; ++i)
        if (first || (m.names && m.names[i] == typeName))
            type = m.types[i];
    if (!type) {
        kiv_error("unknown audio device type %s", typeName ? typeName->name : "");
        return nullptr;
    }
    auto *x = static_cast<t_jaudiowrapper *>(object_alloc(s_wrapperClass));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->type = type;
    x->device = nullptr;
    // object_alloc runs no constructors, so the atomics are built in place.
    new (&x->iocallback) std::atomic<jaw_iocallback>(nullptr);
    new (&x->hwcallback) std::atomic<jaw_hwcallback>(nullptr);
    x->callback = nullptr;
    x->samplerate = 0;
    x->vectorsize = 0;
    x->inputname = nullptr;
    x->outputname = nullptr;
    // JUCE wants a scan before names are asked for. It also comes before addListener, so a change
    // found here does not call back into a wrapper that is half built.
    type->scanForDevices();
    const juce::StringArray ins = type->getDeviceNames(true), outs = type->getDeviceNames(false);
    // A default index outside the list, such as -1, yields an empty name, meaning no device in
    // that direction. The result may be null; the wrapper is still made, and the device queries
    // then leave their outputs untouched.
    x->device = type->createDevice(outs[type->getDefaultDeviceIndex(false)], ins[type->getDefaultDeviceIndex(true)]);
    x->callback = new WrapperCallback(x);
    type->addListener(x->callback);
    return x;
}

void wrapperFree(t_jaudiowrapper *x)
{
    // The device goes first because its audio thread may still be using the callback; deleting a
    // scripted device joins that thread.
    delete x->device;
    x->device = nullptr;
    if (x->callback) {
        // The type outlives the wrapper, so it must drop the listener before the callback is
        // deleted.
        x->type->removeListener(x->callback);
        delete x->callback;
        x->callback = nullptr;
    }
}

void getsamplerates(t_jaudiowrapper *x, double **rates, long *count)
{
    // Without a device neither output is written, so the caller should set them beforehand. The
    // same holds for the other queries that need the device.
    if (!x->device)
        return;
    const juce::Array<double> r = x->device->getAvailableSampleRates();
    auto *a = reinterpret_cast<double *>(sysmem_newptr(t_ptr_size(sizeof(double) * size_t(r.size() + 1))));
    if (a)
        for (int i = 0; i < r.size(); ++i)
            a[i] = r[i];
    if (rates)
        *rates = a;
    else
        sysmem_freeptr(a);
    if (count)
        *count = a ? r.size() : 0;
}

void getvectorsizes(t_jaudiowrapper *x, long **sizes, long *count)
{
    if (!x->device)
        return;
    const juce::Array<int> s = x->device->getAvailableBufferSizes();
    auto *a = reinterpret_cast<long *>(sysmem_newptr(t_ptr_size(sizeof(long) * size_t(s.size() + 1))));
    if (a)
        for (int i = 0; i < s.size(); ++i)
            a[i] = s[i];
    if (sizes)
        *sizes = a;
    else
        sysmem_freeptr(a);
    if (count)
        *count = a ? s.size() : 0;
}

void getdevicenames(t_jaudiowrapper *x, long output, symbol ***names, long *count)
{
    // Scans each time, so devices plugged in since are listed. It asks the type and so works
    // without a device. Output 0 selects the inputs.
    x->type->scanForDevices();
    writeNames(x->type->getDeviceNames(output == 0), names, count);
}

void getnuminputchannels(t_jaudiowrapper *x, long *count)
{
    if (x->device && count)
        *count = x->device->getInputChannelNames().size();
}

void getnumoutputchannels(t_jaudiowrapper *x, long *count)
{
    if (x->device && count)
        *count = x->device->getOutputChannelNames().size();
}

void getinputchannelnames(t_jaudiowrapper *x, symbol ***names, long *count)
{
    if (x->device)
        writeNames(x->device->getInputChannelNames(), names, count);
}

void getoutputchannelnames(t_jaudiowrapper *x, symbol ***names, long *count)
{
    if (x->device)
        writeNames(x->device->getOutputChannelNames(), names, count);
}

void getdefaultdeviceindex(t_jaudiowrapper *x, long output, long *index)
{
    // Answers from the latest scan without making a new one.
    if (index)
        *index = x->type->getDefaultDeviceIndex(output == 0);
}

// Finds the name given to "createdevice" in a fresh list, since positions may have shifted. No
// match gives 0, which cannot be told from the first entry.
long currentIndex(t_jaudiowrapper *x, bool output)
{
    if (!x->device)
        return 0;
    x->type->scanForDevices();
    const juce::StringArray names = x->type->getDeviceNames(!output);
    symbol *want = output ? x->outputname : x->inputname;
    for (int i = 0; i < names.size(); ++i)
        if (nameSymbol(names[i]) == want)
            return i;
    return 0;
}

void getcurrentinputdeviceindex(t_jaudiowrapper *x, long *index)
{
    if (index)
        *index = currentIndex(x, false);
}

void getcurrentoutputdeviceindex(t_jaudiowrapper *x, long *index)
{
    if (index)
        *index = currentIndex(x, true);
}

void getdefaultvectorsize(t_jaudiowrapper *x, long *size)
{
    if (x->device && size)
        *size = x->device->getDefaultBufferSize();
}

// 44100 when the device offers it, else its first rate; a device offering
// none leaves the caller's value alone.
void getdefaultsamplerate(t_jaudiowrapper *x, double *rate)
{
    if (!x->device || !rate)
        return;
    const juce::Array<double> r = x->device->getAvailableSampleRates();
    if (r.isEmpty())
        return;
    *rate = r.contains(44100.0) ? 44100.0 : r[0];
}

void setsamplerate(t_jaudiowrapper *x, long rate)
{
    // An unchanged value returns early, so setting it again does not interrupt the sound.
    if (double(rate) == x->samplerate)
        return;
    x->samplerate = double(rate);
    reopenDevice(x);
}

void setvectorsize(t_jaudiowrapper *x, long size)
{
    if (size == x->vectorsize)
        return;
    x->vectorsize = size;
    reopenDevice(x);
}

void createdevice(t_jaudiowrapper *x, symbol *input, symbol *output)
{
    // The old device goes first, which ends its audio and lets go of the hardware. The new one is
    // neither opened nor started, so a caller that was playing must send "start" again.
    delete x->device;
    x->device = nullptr;
    const char *in = input ? input->name : "";
    const char *out = output ? output->name : "";
    cpost("jaudiowrapper_createdevice %s %s\n", in, out);
    x->inputname = input;
    x->outputname = output;
    // JUCE takes the output name first, the reverse of this method's order. An unknown name can
    // give null, but the stored names stay.
    x->device = x->type->createDevice(juce::String::fromUTF8(out), juce::String::fromUTF8(in));
}

// Null turns the forwarding off. A block already under way may still call the former function
// once.
void setiocallback(t_jaudiowrapper *x, jaw_iocallback f) { x->iocallback.store(f, std::memory_order_release); }

void sethardwarecallback(t_jaudiowrapper *x, jaw_hwcallback f) { x->hwcallback.store(f, std::memory_order_release); }

void start(t_jaudiowrapper *x)
{
    if (!x->device)
        return;
    // Opens the device if needed and reports a refusal itself; the test below then keeps a closed
    // device from being started.
    openDevice(x);
    if (x->device->isOpen())
        x->device->start(x->callback);
}

void stop(t_jaudiowrapper *x)
{
    // The device stays open, so the next "start" goes ahead without reopening it.
    if (x->device)
        x->device->stop();
}

void *typelistNew() { return object_alloc(s_typelistClass); }

void gettypes(t_object *, symbol ***names, long *count)
{
    if (names)
        *names = module().names;
    if (count)
        *count = module().types.size();
}

} // namespace

KIV_BEGIN_C

void jaudiowrapper_initclass(void)
{
    if (s_wrapperClass)
        return;
    t_class *c = class_new("jaudiowrapper", as_method(wrapperNew), as_method(wrapperFree), sizeof(t_jaudiowrapper),
                           nullptr, A_CANT, 0);
    t_class *t = class_new("jaw_typelist", as_method(typelistNew), nullptr, sizeof(t_object), nullptr, 0);
    // Nothing is registered unless both classes could be made.
    if (!c || !t)
        return;
    class_addmethod(c, as_method(getsamplerates), "getsamplerates", A_CANT, 0);
    class_addmethod(c, as_method(getvectorsizes), "getvectorsizes", A_CANT, 0);
    class_addmethod(c, as_method(getdevicenames), "getdevicenames", A_CANT, 0);
    class_addmethod(c, as_method(getnuminputchannels), "getnuminputchannels", A_CANT, 0);
    class_addmethod(c, as_method(getnumoutputchannels), "getnumoutputchannels", A_CANT, 0);
    class_addmethod(c, as_method(getinputchannelnames), "getinputchannelnames", A_CANT, 0);
    class_addmethod(c, as_method(getoutputchannelnames), "getoutputchannelnames", A_CANT, 0);
    class_addmethod(c, as_method(getdefaultdeviceindex), "getdefaultdeviceindex", A_CANT, 0);
    class_addmethod(c, as_method(getcurrentinputdeviceindex), "getcurrentinputdeviceindex", A_CANT, 0);
    class_addmethod(c, as_method(getcurrentoutputdeviceindex), "getcurrentoutputdeviceindex", A_CANT, 0);
    class_addmethod(c, as_method(getdefaultvectorsize), "getdefaultvectorsize", A_CANT, 0);
    class_addmethod(c, as_method(getdefaultsamplerate), "getdefaultsamplerate", A_CANT, 0);
    class_addmethod(c, as_method(setsamplerate), "setsamplerate", A_CANT, 0);
    class_addmethod(c, as_method(setvectorsize), "setvectorsize", A_CANT, 0);
    class_addmethod(c, as_method(createdevice), "createdevice", A_CANT, 0);
    class_addmethod(c, as_method(setiocallback), "setiocallback", A_CANT, 0);
    class_addmethod(c, as_method(sethardwarecallback), "sethardwarecallback", A_CANT, 0);
    class_addmethod(c, as_method(start), "start", A_CANT, 0);
    class_addmethod(c, as_method(stop), "stop", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    class_addmethod(t, as_method(gettypes), "gettypes", A_CANT, 0);
    class_register(CLASS_NOBOX, t);
    // Set last, as the mark that registration is complete; wrapperNew and typelistNew allocate
    // from these two.
    s_wrapperClass = c;
    s_typelistClass = t;
}

KIV_END_C
