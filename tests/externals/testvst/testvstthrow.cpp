// A VST 2 plug-in in C++ that throws with its own C++ runtime: from its entry
// (TESTVST_THROW_ENTRY) or from its dispatcher, whatever it is asked.
#include <stdexcept>

#include "guilib-ext/hosting/VSTStructs.h"

namespace {

AEffect record;

t_fstPtrInt dispatcher(AEffect *, int, int, t_fstPtrInt, void *, float)
{
    throw std::runtime_error("testvstthrow: the dispatcher refuses");
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect *VSTPluginMain(audioMasterCallback)
{
#ifdef TESTVST_THROW_ENTRY
    throw std::runtime_error("testvstthrow: the entry refuses");
#endif
    record.magic = kEffectMagic;
    record.dispatcher = dispatcher;
    record.numInputs = 2;
    record.numOutputs = 2;
    return &record;
}
