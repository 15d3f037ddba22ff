// A device type whose devices are described by a small JSON script instead
// of sound hardware, so the device wrapper can be driven where no sound card
// exists. It joins the device types only when the environment variable
// KIV_SCRIPTED_AUDIO names a script file; the file is read again at every
// scan, so a test changes the device list by rewriting it.
//
// Script (every member optional):
//   { "type": "Scripted",
//     "inputs": ["In A", "In B"], "outputs": ["Out A"],
//     "defaultinput": 0, "defaultoutput": 0,
//     "rates": [48000, 44100], "sizes": [64, 256], "defaultsize": 256,
//     "inputchannels": ["L", "R"], "outputchannels": ["L", "R"],
//     "openerror": "text a device's open answers" }
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace kiv::host {

struct AudioScript {
    juce::String type = "Scripted";
    juce::StringArray inputs, outputs;
    int defaultInput = 0, defaultOutput = 0;
    juce::Array<double> rates;
    juce::Array<int> sizes;
    int defaultSize = 0;
    juce::StringArray inputChannels, outputChannels;
    juce::String openError;
};

// Reads a script; what is not JSON, or not of the expected kind, is left at
// its default. Lists are cut at 256 entries, texts at 256 characters, rates
// and sizes outside 1..1,000,000 (sizes 1..65,536) dropped.
AudioScript parseAudioScript(const juce::String &text);

// The environment's script file, or an invalid file when none is asked for.
juce::File scriptedAudioFile();

// The device type (null when the environment asks for none).
std::unique_ptr<juce::AudioIODeviceType> makeScriptedAudioDeviceType();

} // namespace kiv::host
