// The audio device wrapper: external objects make "jaudiowrapper" (owner,
// device type name) in the "nobox" namespace to list and open the machine's
// audio devices and be called with every block; "jaw_typelist" hands out the
// device type names. Every message takes raw arguments (pointers, integers).
#pragma once

#include <atomic>
#include <memory>

#include "kiv/obj.h"

namespace juce {
class AudioIODeviceType;
class AudioIODevice;
} // namespace juce

namespace kiv::host {
class WrapperCallback;
}

typedef void (*jaw_iocallback)(t_object *owner, const float **ins, int insCount, float **outs, int outsCount,
                               int samples);
typedef void (*jaw_hwcallback)(t_object *owner);

struct t_jaudiowrapper {
    t_object ob;
    t_object *owner;
    juce::AudioIODeviceType *type;
    juce::AudioIODevice *device;
    // Read on the device's and the type's threads while the owner may set
    // them on the main thread.
    std::atomic<jaw_iocallback> iocallback;
    std::atomic<jaw_hwcallback> hwcallback;
    kiv::host::WrapperCallback *callback;
    double samplerate;
    long vectorsize;
    symbol *inputname;
    symbol *outputname;
};

KIV_BEGIN_C
// Registers "jaudiowrapper" and "jaw_typelist"; the device types are made
// when the first of them is.
void jaudiowrapper_initclass(void);
KIV_END_C
