// A scripted audio device type's script: whatever it says, its lists, texts,
// rates and sizes stay within their bounds.
#include "fuzzcases.h"

#include <string>

#include "parameter/hosting/ScriptedAudioDevice.h"

namespace kivfuzz {

int runAudioscript(const uint8_t *data, size_t size)
{
    // The bytes go in unchecked, so the parser also meets text that is no valid script.
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char *>(data), int(size));
    const kiv::host::AudioScript s = kiv::host::parseAudioScript(text);
    for (const juce::StringArray *list : {&s.inputs, &s.outputs, &s.inputChannels, &s.outputChannels}) {
        if (list->size() > 256)
            fail("a script list past 256 entries");
        // length() counts characters, not UTF-8 bytes: 256 three-byte characters still pass.
        for (const juce::String &e : *list)
            if (e.length() > 256)
                fail("a script text past 256 characters");
    }
    if (s.rates.size() > 256 || s.sizes.size() > 256)
        fail("a script list past 256 entries");
    // The range is tested as a negated "and" so that a NaN rate fails: both comparisons are false
    // for it, and r < 1 || r > 1e6 would let it through.
    for (double r : s.rates)
        if (!(r >= 1 && r <= 1e6))
            fail("a rate out of range");
    for (int n : s.sizes)
        if (n < 1 || n > 65536)
            fail("a size out of range");
    // Zero passes here, though a listed size starts at 1.
    if (s.defaultSize < 0 || s.defaultSize > 65536)
        fail("a default size out of range");
    return 0;
}

} // namespace kivfuzz
