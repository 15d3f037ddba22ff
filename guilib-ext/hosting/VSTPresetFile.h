// Program ("fxp") and bank ("fxb") files of VST 2 plug-ins: a program holds
// one set of parameter values ("FxCk") or one opaque block ("FPCh"), a bank
// every program ("FxBk") or one opaque block ("FBCh"). All numbers are
// 32-bit big-endian.
//
// Reading checks the whole file before the plug-in sees any of it, so a
// refused file changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include <juce_core/juce_core.h>

namespace kiv::host::fx {

// Files above this size are refused unread.
constexpr std::size_t kMaxFileBytes = std::size_t(128) << 20;

// What the files are read from and written to: one plug-in instance.
class Target {
public:
    virtual ~Target() = default;
    virtual int numParameters() = 0;
    virtual int numPrograms() = 0;
    virtual int currentProgram() = 0;
    virtual void selectProgram(int index) = 0;
    virtual juce::String currentProgramName() = 0;
    virtual void setCurrentProgramName(const juce::String &name) = 0;
    virtual float parameter(int index) = 0;
    virtual void setParameter(int index, float value) = 0;
    // The plug-in keeps its state as opaque data.
    virtual bool usesChunks() = 0;
    // The plug-in's data of the current program or of the bank; false when
    // it gives none or more than maxMegabytes.
    virtual bool getChunk(juce::MemoryBlock &out, bool program, int maxMegabytes) = 0;
    virtual bool setChunk(const void *data, int size, bool program) = 0;
    virtual int32_t uniqueId() = 0;
    virtual int32_t version() = 0;
};

// A bank or the current program as a file image.
void write(Target &t, juce::MemoryBlock &out, bool bank, int maxMegabytes);

// Takes a file image of any of the four kinds. False, with the reason in
// *why when given, when the image is refused; the plug-in is then as it was
// (unless the plug-in itself refused its opaque data half-way).
bool read(Target &t, const void *data, std::size_t size, juce::String *why = nullptr);

} // namespace kiv::host::fx

namespace kiv::host {

class VSTPluginInstance;

// VSTPluginInstance::loadFromFXBFile with the reason for a refusal.
bool loadFxImage(VSTPluginInstance &instance, const void *data, std::size_t size, juce::String *why);

} // namespace kiv::host
