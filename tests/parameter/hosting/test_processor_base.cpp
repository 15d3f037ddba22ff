// The processor base classes, plug-in descriptions and the format manager.
#include <gtest/gtest.h>

#include "guilib-ext/hosting/AudioPluginFormatManager.h"
#include "guilib-ext/hosting/AudioPluginInstance.h"
#include "guilib-ext/hosting/PluginDescription.h"

namespace KIV_TEST_UNIT {

using namespace kiv::host;

namespace {

// Every pure operation answered with nothing; an editor when asked.
class Processor : public AudioPluginInstance {
public:
    juce::String getName() const override { return "p"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float> &, juce::MidiBuffer &) override {}
    juce::String getInputChannelName(int) override { return {}; }
    juce::String getOutputChannelName(int) override { return {}; }
    bool isInputChannelStereoPair(int) override { return false; }
    bool isOutputChannelStereoPair(int) override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() override { return false; }
    AudioProcessorEditor *createEditor(bool) override
    {
        // The caller owns the editor. The count lets a test tell a newly made editor from one
        // handed out again.
        ++editorsMade;
        return new AudioProcessorEditor(this);
    }
    bool hasEditor() const override { return true; }
    // Has to agree with the size of values, since getParameter and setParameter index it
    // unchecked.
    int getNumParameters() override { return 4; }
    juce::String getParameterName(int) override { return {}; }
    float getParameter(int i) override { return values[i]; }
    juce::String getParameterText(int) override { return {}; }
    void setParameter(int i, float v) override { values[i] = v; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String &) override {}
    void getStateInformation(juce::MemoryBlock &) override {}
    void setStateInformation(const void *, int) override {}
    void fillInPluginDescription(PluginDescription &) override {}

    float values[4] = {};
    int editorsMade = 0;
};

// Notes what it is told; may remove itself or another when told.
struct Listener : AudioProcessorListener {
    // Must be set before the listener is told anything, as the callbacks use it without a null
    // check. Several listeners share one log, which is what records their order.
    std::vector<std::string> *log = nullptr;
    std::string name;
    // Not owned; it may be this listener itself.
    Listener *removeOnChange = nullptr;
    void audioProcessorParameterChanged(AudioProcessor *p, int index, float value) override
    {
        // Logged before the removal, so a listener that removes itself still leaves its entry.
        // std::to_string writes six decimals: 0.5 becomes "0.500000".
        log->push_back(name + " " + std::to_string(index) + "=" + std::to_string(value));
        if (removeOnChange != nullptr)
            p->removeListener(removeOnChange);
    }
    void audioProcessorChanged(AudioProcessor *) override { log->push_back(name + " changed"); }
    void audioProcessorParameterChangeGestureBegin(AudioProcessor *, int i) override
    {
        log->push_back(name + " begin " + std::to_string(i));
    }
};

} // namespace

TEST(AudioProcessorBase, ListenersAreToldFromTheLastAndMayRemoveThemselves)
{
    Processor p;
    std::vector<std::string> log;
    Listener a, b, c;
    a.log = b.log = c.log = &log;
    a.name = "a";
    b.name = "b";
    c.name = "c";
    p.addListener(&a);
    p.addListener(&b);
    p.addListener(&a); // kept once
    p.addListener(&c);
    b.removeOnChange = &c; // one already told
    // The list is a, b, c and is walked from the end. c has been told by the time b removes it, so
    // all three entries appear, and a still gets its turn.
    p.setParameterNotifyingHost(2, 0.5f);
    EXPECT_EQ(p.values[2], 0.5f);
    EXPECT_EQ(log, (std::vector<std::string>{"c 2=0.500000", "b 2=0.500000", "a 2=0.500000"}));

    log.clear();
    b.removeOnChange = &b; // removing itself skips nobody
    // c went in the round before, so b is told first and a after it, although b takes itself out
    // in between.
    p.sendParamChangeMessageToListeners(1, 1.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"b 1=1.000000", "a 1=1.000000"}));
    // b is gone by now, so the list is a, c and the rounds below start with c.
    p.addListener(&c);

    log.clear();
    p.setLatencySamples(0); // unchanged: nobody told
    // A changed latency reaches listeners through audioProcessorChanged, the general callback,
    // which logs "changed" without a number.
    p.setLatencySamples(64);
    p.beginParameterChangeGesture(3);
    EXPECT_EQ(p.getLatencySamples(), 64);
    EXPECT_EQ(log, (std::vector<std::string>{"c changed", "a changed", "c begin 3", "a begin 3"}));

    log.clear();
    p.removeListener(&a);
    p.removeListener(&c);
    // b removed itself earlier and a and c have just gone, so this has nobody to tell.
    p.updateHostDisplay();
    EXPECT_TRUE(log.empty());
}

TEST(AudioProcessorBase, OneEditorAtATime)
{
    Processor p;
    // Declared after p and so destroyed before it: the editor goes while its processor still
    // exists.
    std::unique_ptr<AudioProcessorEditor> e(p.createEditorIfNeeded(false));
    ASSERT_NE(e, nullptr);
    // Returns the editor that e already owns. Putting this pointer in a second unique_ptr would
    // delete it twice.
    EXPECT_EQ(p.createEditorIfNeeded(true), e.get());
    EXPECT_EQ(p.editorsMade, 1);
    // Deleting the editor is enough to clear the processor's active editor; the test makes no
    // other call for it.
    e.reset();
    EXPECT_EQ(p.getActiveEditor(), nullptr);
    e.reset(p.createEditorIfNeeded(false));
    EXPECT_EQ(p.editorsMade, 2);
    EXPECT_EQ(p.getActiveEditor(), e.get());
}

TEST(AudioProcessorBase, PositionRecords)
{
    AudioPlayHead::CurrentPositionInfo a, b;
    a.bpm = 99;
    a.timeInSamples = 5;
    a.isLooping = true;
    EXPECT_NE(a, b);
    // b is left as constructed, so the equality below also shows that a new record and a reset one
    // agree in the fields compared.
    a.resetToDefault();
    EXPECT_EQ(a.bpm, 120.0);
    EXPECT_EQ(a.timeSigNumerator, 4);
    EXPECT_EQ(a.frameRate, AudioPlayHead::fps24);
    // Sample position and loop fields take no part.
    a.timeInSamples = 99;
    a.ppqLoopStart = 1;
    a.ppqLoopEnd = 2;
    a.isLooping = true;
    EXPECT_EQ(a, b);
    // Each function changes one field of a fresh record, so an inequality can be put down to that
    // field alone.
    for (auto change : std::vector<std::function<void(AudioPlayHead::CurrentPositionInfo &)>>{
             [](auto &i) { i.timeInSeconds = 1; }, [](auto &i) { i.isRecording = true; },
             [](auto &i) { i.timeSigDenominator = 8; }, [](auto &i) { i.frameRate = AudioPlayHead::fpsUnknown; }}) {
        AudioPlayHead::CurrentPositionInfo c;
        change(c);
        EXPECT_NE(c, b);
    }
}

TEST(AudioProcessorBase, XmlInBinary)
{
    juce::XmlElement xml("STATE");
    xml.setAttribute("gain", 0.25);
    // The accented letters take two bytes each in UTF-8, so the text has more bytes than
    // characters and a length counted in characters would not match.
    xml.setAttribute("name", juce::String::fromUTF8("\xc3\xa9t\xc3\xa9"));
    juce::MemoryBlock block;
    AudioProcessor::copyXmlToBinary(xml, block);
    const auto *d = static_cast<const char *>(block.getData());
    ASSERT_GE(block.getSize(), 10u);
    EXPECT_EQ(memcmp(d, "VC2!", 4), 0);
    uint32_t n;
    // Copied out in the machine's own byte order, which also avoids reading a number through a
    // possibly unaligned pointer.
    memcpy(&n, d + 4, 4);
    // Eight bytes of magic and length, n bytes of text, then two more, the first of which is the
    // zero checked next.
    EXPECT_EQ(block.getSize(), n + 10u);
    EXPECT_EQ(d[8 + n], 0);
    auto back = AudioProcessor::getXmlFromBinary(block.getData(), (int)block.getSize());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEquivalentTo(&xml, false));

    const std::string text = "<A x=\"1\"/>";
    // Takes the stored length and the real amount of text separately, so that the two can
    // disagree. No terminator is added after the text.
    auto image = [&](const char *magic, int32_t stored, size_t textBytes) {
        std::string s(magic, 4);
        s.append(reinterpret_cast<const char *>(&stored), 4);
        s += text.substr(0, textBytes);
        return s;
    };
    // The text is 10 bytes long, so a full image has 18. A length of 1000 is cut to what is there,
    // but -4 is refused; read as unsigned it would also lie past the end and be cut the same way.
    const struct {
        std::string data;
        bool parses;
    } cases[] = {
        {image("VC2!", (int32_t)text.size(), text.size()), true},
        {image("VC2!", 1000, text.size()), true}, // stored length past the end: what is there
        {image("VC2!", 0, text.size()), false},
        {image("VC2!", -4, text.size()), false},
        {image("VC3!", (int32_t)text.size(), text.size()), false},
        {image("VC2!", 4, 0), false}, // 8 bytes
        {image("VC2!", 4, text.size()), false}, // "<A x" is no document
    };
    for (const auto &c : cases)
        EXPECT_EQ(AudioProcessor::getXmlFromBinary(c.data.data(), (int)c.data.size()) != nullptr, c.parses) << c.data;
    // The size claims 20 bytes, so the null pointer has to be noticed before the magic is
    // compared.
    EXPECT_EQ(AudioProcessor::getXmlFromBinary(nullptr, 20), nullptr);
}

TEST(PluginDescriptions, XmlDuplicatesAndIdentifiers)
{
    PluginDescription d;
    d.name = "Plate";
    // Equal to the name, so the XML leaves the attribute out and loading fills it from the name
    // again. The different text set further down is written.
    d.descriptiveName = "Plate";
    d.pluginFormatName = "VST";
    d.category = "Reverb";
    d.manufacturerName = "Someone";
    d.version = "V1.0";
    d.fileOrIdentifier = "/usr/lib/lxvst/Plate.so";
    d.lastFileModTime = juce::Time(1234567890123);
    // Too large for a positive int, so the value is negative; the XML and the identifier still
    // show its eight hex digits without a sign.
    d.uid = (int)0xDF123456;
    d.isInstrument = true;
    d.numInputChannels = 2;
    d.numOutputChannels = 4;

    auto xml = d.createXml();
    EXPECT_EQ(xml->getTagName(), "PLUGIN");
    EXPECT_FALSE(xml->hasAttribute("descriptiveName"));
    EXPECT_EQ(xml->getStringAttribute("uid"), "df123456");
    EXPECT_EQ(xml->getStringAttribute("fileTime"), juce::String::toHexString((juce::int64)1234567890123));
    // The order counts as well as the names, since the XML text of a reloaded description is
    // compared as a whole below.
    const char *order[] = {"name", "format", "category", "manufacturer", "version", "file",
                           "uid",  "isInstrument", "fileTime", "numInputs", "numOutputs"};
    ASSERT_EQ(xml->getNumAttributes(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(xml->getAttributeName(i), order[i]);

    PluginDescription back;
    ASSERT_TRUE(back.loadFromXml(*xml));
    EXPECT_EQ(back.descriptiveName, "Plate");
    EXPECT_EQ(back.uid, d.uid);
    EXPECT_EQ(back.lastFileModTime, d.lastFileModTime);
    EXPECT_TRUE(back.isInstrument);
    EXPECT_EQ(back.numOutputChannels, 4);
    EXPECT_EQ(back.createXml()->toString(), xml->toString());
    EXPECT_FALSE(back.loadFromXml(juce::XmlElement("OTHER")));

    d.descriptiveName = "Plate Reverb";
    EXPECT_EQ(d.createXml()->getStringAttribute("descriptiveName"), "Plate Reverb");

    PluginDescription other = d;
    // A different name does not stop two descriptions from being duplicates, but a different uid
    // does.
    other.name = "Another";
    EXPECT_TRUE(other.isDuplicateOf(d));
    other.uid = 1;
    EXPECT_FALSE(other.isDuplicateOf(d));
    // Built from the format, the name, a hash of the file path and the uid. It uses the name
    // "Plate", though the descriptive name is now "Plate Reverb".
    EXPECT_EQ(d.createIdentifierString(),
              "VST-Plate-" + juce::String::toHexString(d.fileOrIdentifier.hashCode()) + "-df123456");
}

TEST(PluginFormatManager, ListsVSTOnlyAndExplainsFailures)
{
    // A plain pointer to the process-wide manager, deleted by hand at the end of this test. The
    // manager below is a separate object with its own formats.
    AudioPluginFormatManager *m = AudioPluginFormatManager::getInstance();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(AudioPluginFormatManager::getInstance(), m);
    AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    ASSERT_EQ(manager.getNumFormats(), 1);
    EXPECT_EQ(manager.getFormat(0)->getName(), "VST");
    // An index outside the list gives null at either end.
    EXPECT_EQ(manager.getFormat(1), nullptr);
    EXPECT_EQ(manager.getFormat(-1), nullptr);

    // No format of that name: counted as missing.
    PluginDescription d;
    d.fileOrIdentifier = "/usr/lib/vst/Kars-vst.so";
    EXPECT_FALSE(manager.doesPluginStillExist(d));
    d.pluginFormatName = "VST";
    EXPECT_TRUE(manager.doesPluginStillExist(d));
    // Format names are compared with case, so "vst" counts as no known format.
    d.pluginFormatName = "vst";
    EXPECT_FALSE(manager.doesPluginStillExist(d));

    // Every format is asked whatever the description names.
    d.pluginFormatName = "";
    juce::String error;
    // The empty format name that made doesPluginStillExist fail above does not hinder creation.
    std::unique_ptr<AudioPluginInstance> kars(manager.createPluginInstance(d, error));
    ASSERT_NE(kars, nullptr);
    EXPECT_EQ(kars->getName(), "Kars-vst");
    d.fileOrIdentifier = "/usr/lib/vst/README";
    EXPECT_EQ(manager.createPluginInstance(d, error), nullptr);
    EXPECT_EQ(error, "This plug-in file no longer exists");
    // Deleting the process-wide manager lets the next request make another.
    delete m;
    // Compared with null and not with m, because a new manager may be given the address just
    // freed.
    EXPECT_NE(AudioPluginFormatManager::getInstance(), nullptr);
}

} // namespace KIV_TEST_UNIT
