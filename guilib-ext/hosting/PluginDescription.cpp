/*
 * Writes a plug-in description as a PLUGIN element, reads it back, and derives the keys that tell
 * descriptions apart. loadFromXml must read the same attribute names and number formats that
 * createXml writes.
 */
#include "guilib-ext/hosting/PluginDescription.h"

namespace kiv::host {

// Both parts are needed, as the plug-ins of a shell share one file and differ by ID.
bool PluginDescription::isDuplicateOf(const PluginDescription &other) const
{
    return fileOrIdentifier == other.fileOrIdentifier && uid == other.uid;
}

std::unique_ptr<juce::XmlElement> PluginDescription::createXml() const
{
    auto e = std::make_unique<juce::XmlElement>("PLUGIN");
    e->setAttribute("name", name);
    // Left out when equal to the name, which loadFromXml uses as the default.
    if (descriptiveName != name)
        e->setAttribute("descriptiveName", descriptiveName);
    e->setAttribute("format", pluginFormatName);
    e->setAttribute("category", category);
    e->setAttribute("manufacturer", manufacturerName);
    e->setAttribute("version", version);
    e->setAttribute("file", fileOrIdentifier);
    // Hexadecimal of the 32-bit pattern, so a negative ID survives: -1 is written as ffffffff and
    // getHexValue32 gives -1 again.
    e->setAttribute("uid", juce::String::toHexString(uid));
    e->setAttribute("isInstrument", isInstrument ? 1 : 0);
    e->setAttribute("fileTime", juce::String::toHexString(lastFileModTime.toMilliseconds()));
    e->setAttribute("numInputs", numInputChannels);
    e->setAttribute("numOutputs", numOutputChannels);
    return e;
}

bool PluginDescription::loadFromXml(const juce::XmlElement &xml)
{
    // Another tag is refused before a field is touched, so the description keeps its values.
    if (!xml.hasTagName("PLUGIN"))
        return false;
    name = xml.getStringAttribute("name");
    descriptiveName = xml.getStringAttribute("descriptiveName", name);
    pluginFormatName = xml.getStringAttribute("format");
    category = xml.getStringAttribute("category");
    manufacturerName = xml.getStringAttribute("manufacturer");
    version = xml.getStringAttribute("version");
    fileOrIdentifier = xml.getStringAttribute("file");
    uid = xml.getStringAttribute("uid").getHexValue32();
    isInstrument = xml.getBoolAttribute("isInstrument", false);
    lastFileModTime = juce::Time(xml.getStringAttribute("fileTime").getHexValue64());
    numInputChannels = xml.getIntAttribute("numInputs");
    numOutputChannels = xml.getIntAttribute("numOutputs");
    return true;
}

juce::String PluginDescription::createIdentifierString() const
{
    // The path enters as a hash, so moving the file changes the identifier.
    return pluginFormatName + "-" + name + "-" + juce::String::toHexString(fileOrIdentifier.hashCode()) + "-" +
           juce::String::toHexString(uid);
}

} // namespace kiv::host
