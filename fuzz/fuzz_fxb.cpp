// Program and bank files from anywhere, read into a plug-in stand-in of
// programs and parameters and into one of opaque data: a refused file
// changes nothing, and what was taken writes and reads back.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "guilib-ext/hosting/VSTPresetFile.h"

namespace {

// Feeds each input to the preset reader twice, once with a plug-in that holds only parameter
// values and once with one that also takes opaque chunks. The reader drives the plug-in through
// the Target calls, and each call that alters it raises a shared counter. A refusal must leave
// that counter at zero and give a reason. An accepted file is written out again and must load into
// a fresh plug-in; a broken rule aborts the run.
class Stand : public kiv::host::fx::Target {
public:
    explicit Stand(bool opaque) : chunks(opaque), values(4, std::vector<float>(3, 0.5f)), names(4, "p") {}
    int numParameters() override { return 3; }
    int numPrograms() override { return 4; }
    int currentProgram() override { return current; }
    void selectProgram(int i) override
    {
        // Indices 0 to 3 match the four rows of values and names; stopping here keeps current
        // valid for the unchecked lookups elsewhere.
        if (i < 0 || i > 3)
            std::abort();
        current = i;
        changes++;
    }
    juce::String currentProgramName() override { return names[size_t(current)]; }
    void setCurrentProgramName(const juce::String &n) override
    {
        names[size_t(current)] = n;
        changes++;
    }
    float parameter(int i) override { return values[size_t(current)][size_t(i)]; }
    void setParameter(int i, float v) override
    {
        if (i < 0 || i > 2)
            std::abort();
        values[size_t(current)][size_t(i)] = v;
        changes++;
    }
    bool usesChunks() override { return chunks; }
    bool getChunk(juce::MemoryBlock &out, bool program, int) override
    {
        out = data;
        return chunks;
    }
    bool setChunk(const void *d, int size, bool) override
    {
        // Refusing before the counter moves means data is non-empty only after a chunk was really
        // taken.
        if (!chunks || size <= 0)
            return false;
        data = juce::MemoryBlock(d, size_t(size));
        changes++;
        return true;
    }
    int32_t uniqueId() override { return 1; }
    int32_t version() override { return 1; }

    bool chunks;
    int current = 1;
    int changes = 0;
    // Four programs of three parameters: these sizes must agree with numPrograms, numParameters
    // and both index checks.
    std::vector<std::vector<float>> values;
    std::vector<juce::String> names;
    juce::MemoryBlock data;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (bool opaque : {false, true}) {
        Stand s(opaque);
        juce::String why;
        if (!kiv::host::fx::read(s, data, size, &why)) {
            // Setting an equal value or reselecting program 1 counts too, so a refusal must come
            // before the first setter call.
            if (s.changes != 0 || why.isEmpty()) {
                std::fprintf(stderr, "a refused file changed the plug-in\n");
                std::abort();
            }
            continue;
        }
        // An opaque plug-in that took values has no data to write.
        if (opaque && s.data.isEmpty())
            continue;
        juce::MemoryBlock again;
        kiv::host::fx::write(s, again, true, 128);
        Stand t(opaque);
        if (!kiv::host::fx::read(t, again.getData(), again.getSize(), &why)) {
            std::fprintf(stderr, "a bank written from a taken file was refused: %s\n", why.toRawUTF8());
            std::abort();
        }
    }
    return 0;
}
