// Finding, describing and loading VST plug-ins: scanning the folders,
// plug-in files and folders, shells, bad records, shared modules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "guilib-ext/hosting/AudioPluginFormatManager.h"
#include "guilib-ext/hosting/ModuleHandle.h"
#include "kivtest.h"
#include "vst_fixture.h"

namespace KIV_TEST_UNIT {

using namespace kiv::host;
using vsttest::plugin;

namespace {

// Runs the VST format over installed plug-ins and specially built ones: what a scan lists, what
// each file describes, what an instance reports and what remains loaded afterwards. describe()
// goes through the format directly, while vsttest::make() gives live instances whose plug-in side
// can be looked at through recordOf(). Which libraries are loaded is state of the whole process,
// so tests that assert nothing is loaded depend on earlier ones having released their instances.
const char *const lspFolder = "/usr/lib/vst/lsp-plugins";
const char *const lspCore = "/usr/lib/vst/lsp-plugins/lsp-plugins-vst2-1.2.5.so";
const char *const kars = "/usr/lib/vst/Kars-vst.so";

juce::OwnedArray<PluginDescription> describe(const std::string &file)
{
    VSTPluginFormat format;
    // The array owns the descriptions, so a reference taken from the result holds only while the
    // result lives.
    juce::OwnedArray<PluginDescription> found;
    format.findAllTypesForFile(found, file);
    return found;
}

} // namespace

TEST(VSTFormat, ScanningListsPluginFilesAndFoldersButNotLibrariesWithoutAnEntry)
{
    // If the core were already loaded, the later checks that scanning and describing leave it
    // unloaded would mean nothing.
    ASSERT_FALSE(vsttest::isLoaded(lspCore));
    VSTPluginFormat format;
    const juce::StringArray found = format.searchPathsForPlugins(juce::FileSearchPath("/usr/lib/vst"), true);

    int lsp = 0, prom = 0;
    for (const juce::String &f : found) {
        // The added slash keeps out a neighbour whose name merely begins with lsp-plugins. The
        // bool adds 0 or 1.
        lsp += f.startsWith(juce::String(lspFolder) + "/");
        // Counts any path that mentions ProM, so a library listed from inside ProM.vst would raise
        // it above 1.
        prom += f.contains("ProM");
    }
    // Every file of the lsp folder but its shared core.
    const int lspFiles = (int)std::distance(std::filesystem::directory_iterator(lspFolder), {});
    EXPECT_EQ(lsp, lspFiles - 1);
    EXPECT_FALSE(found.contains(lspCore));
    EXPECT_EQ(prom, 1);
    EXPECT_TRUE(found.contains("/usr/lib/vst/ProM.vst"));
    EXPECT_TRUE(found.contains(kars));
    // The core was only read, never loaded.
    EXPECT_FALSE(vsttest::isLoaded(lspCore));
    // Describing is stricter to test than scanning, as it loads files that qualify; the core has
    // to be turned down before that.
    EXPECT_TRUE(describe(lspCore).isEmpty());
    EXPECT_FALSE(vsttest::isLoaded(lspCore));

    // Not recursive: the lsp folder is not entered.
    const juce::StringArray flat = format.searchPathsForPlugins(juce::FileSearchPath("/usr/lib/vst"), false);
    // Joined into one text so that a match anywhere counts, whether the folder itself or a file in
    // it.
    EXPECT_FALSE(flat.joinIntoString("\n").contains(lspFolder));
    EXPECT_TRUE(flat.contains("/usr/lib/vst/ProM.vst"));
}

TEST(VSTFormat, WhatMightBeAPlugin)
{
    const std::string dir = kivtest::tempHome() + "/vstkinds";
    std::filesystem::create_directories(dir + "/empty.vst");
    // Gets a real plug-in library whose name matches the folder's, so the folder's ending is what
    // rules it out.
    std::filesystem::create_directories(dir + "/Kars.notvst");
    kivtest::writeFile(dir + "/x.vst", "not a plug-in");
    kivtest::writeFile(dir + "/text.so", "not a library either");
    std::filesystem::copy_file(kars, dir + "/Kars.notvst/Kars.notvst.so", std::filesystem::copy_options::overwrite_existing);
    // The four magic bytes and nothing more, so reading any header field would run past the end.
    // The literal is split because the E would otherwise be taken as a further hex digit of \x7f.
    kivtest::writeFile(dir + "/short.so", "\x7f" "ELF");

    VSTPluginFormat format;
    // The count serves both checks: more than 0 means the quick test must say yes, and describing
    // must find exactly that many. A plain folder, a relative name and a path that does not exist
    // give 0.
    const struct {
        std::string file;
        int plugins;
    } cases[] = {
        {kars, 1},
        {"/usr/lib/vst/ProM.vst", 1},
        {"/usr/lib/lxvst/DragonflyPlateReverb-vst.so", 1},
        {plugin("testvstfolder"), 1},
        {plugin("testvstshell"), 3}, // its entry is called main
        {lspCore, 0},
        {dir + "/x.vst", 0},
        {dir + "/text.so", 0},
        {dir + "/short.so", 0},
        {dir + "/empty.vst", 0},
        {dir + "/Kars.notvst", 0},
        {"/usr/lib/vst", 0},
        {"Kars-vst.so", 0},
        {"/no/such/file.so", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(format.fileMightContainThisPluginType(c.file), c.plugins > 0);
        EXPECT_EQ(describe(c.file).size(), c.plugins);
    }
}

TEST(VSTFormat, DescriptionOfAPluginAndOfKars)
{
    auto found = describe(plugin("testvst"));
    ASSERT_EQ(found.size(), 1);
    // Refers into found, which has to outlive it.
    const PluginDescription &d = *found[0];
    EXPECT_EQ(d.name, "testvst");
    EXPECT_EQ(d.descriptiveName, "Kiv Test Plug-in");
    EXPECT_EQ(d.pluginFormatName, "VST");
    EXPECT_EQ(d.category, "Effect");
    // Longer than the 64 bytes plug-ins are meant to write: read whole.
    EXPECT_EQ(d.manufacturerName, "Kiv" + juce::String::repeatedString("-", TESTVST_LONG_TEXT - 3));
    EXPECT_EQ(d.version, "V1.1.0.0");
    EXPECT_EQ(d.fileOrIdentifier, juce::String(plugin("testvst")));
    // CCONST packs four characters into one number; the cast matches the signed uid.
    EXPECT_EQ(d.uid, (int)CCONST('K', 'v', 'T', 's'));
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.lastFileModTime, juce::File(plugin("testvst")).getLastModificationTime());

    auto karsFound = describe(kars);
    ASSERT_EQ(karsFound.size(), 1);
    EXPECT_TRUE(karsFound[0]->isInstrument);
    // An instrument that takes notes and no audio: no inputs and one output.
    EXPECT_EQ(karsFound[0]->numInputChannels, 0);
    EXPECT_EQ(karsFound[0]->numOutputChannels, 1);
}

TEST(VSTFormat, KarsReadings)
{
    auto k = vsttest::make(kars);
    ASSERT_NE(k, nullptr);
    k->prepareToPlay(44100, 64);
    EXPECT_EQ(k->getNumInputChannels(), 0);
    EXPECT_EQ(k->getNumOutputChannels(), 1);
    EXPECT_FALSE(k->hasEditor());
    EXPECT_EQ(k->getNumParameters(), 3);
    EXPECT_EQ(k->getParameterName(0), "Sustain");
    EXPECT_TRUE(k->acceptsMidi());
    // Masks a single bit, so the plug-in's other flags do not matter here.
    EXPECT_EQ(k->getFlags() & 0x100u, 0x100u);
}

TEST(VSTFormat, AShellGivesEachOfItsPluginsOnce)
{
    auto found = describe(plugin("testvstshell"));
    ASSERT_EQ(found.size(), 3);
    const int ids[] = {(int)CCONST('K', 'v', 'S', 'a'), (int)CCONST('K', 'v', 'S', 'b'), (int)CCONST('K', 'v', 'S', 'c')};
    // "Shell C" has 7 characters, so the dots bring the name to exactly TESTVST_LONG_TEXT and a
    // shortened copy would differ.
    const juce::String names[] = {"Shell A", "Shell B", "Shell C" + juce::String::repeatedString(".", TESTVST_LONG_TEXT - 7)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i]->uid, ids[i]);
        EXPECT_EQ(found[i]->name, names[i]);
        EXPECT_EQ(found[i]->descriptiveName, names[i]);
        // All three share one path, so the uid is what tells them apart and what make() is given
        // below.
        EXPECT_EQ(found[i]->fileOrIdentifier, juce::String(plugin("testvstshell")));
    }
    // Making one of them tells the plug-in which, when it asks.
    auto b = vsttest::make(plugin("testvstshell"), ids[1]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getUID(), ids[1]);
    EXPECT_EQ(vsttest::recordOf("testvstshell")->currentId, ids[1]);
}

TEST(VSTFormat, ARecordWithAnotherMagicOrNoDispatcherMakesNothingAndLeavesNothingLoaded)
{
    for (const char *variant : {"testvstbadmagic", "testvstnodispatcher"}) {
        SCOPED_TRACE(variant);
        // Describing and making are separate ways into the library, and both must let it go after
        // finding the record unusable.
        EXPECT_TRUE(describe(plugin(variant)).isEmpty());
        EXPECT_EQ(vsttest::make(plugin(variant)), nullptr);
        EXPECT_FALSE(vsttest::isLoaded(plugin(variant)));
        EXPECT_TRUE(ModuleHandle::getActiveModules().empty());
    }

    // A library naming an entry that cannot be loaded (its segments point
    // past its end) is let go as well.
    std::string image = kivtest::readFile(std::string(KIV_TEST_SOURCE_DIR) + "/fuzz/corpus/elfentry/entry.so");
    // Guards the overwrite below, which touches bytes 32 to 39 of the header.
    ASSERT_GT(image.size(), 64u);
    const uint64_t farAway = 1u << 30;
    // In a 64-bit ELF header this field gives the file offset of the program headers, which the
    // loader needs in order to map anything.
    memcpy(&image[0x20], &farAway, 8); // e_phoff
    const std::string broken = kivtest::tempHome() + "/broken.so";
    kivtest::writeFile(broken, image);
    VSTPluginFormat format;
    // Answered yes from the file's contents alone, so a yes here does not promise that the library
    // can be loaded.
    EXPECT_TRUE(format.fileMightContainThisPluginType(broken));
    EXPECT_TRUE(describe(broken).isEmpty());
    EXPECT_TRUE(ModuleHandle::getActiveModules().empty());

    // The manager tells the two failures apart.
    AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    PluginDescription d;
    d.fileOrIdentifier = plugin("testvstbadmagic");
    d.pluginFormatName = "VST";
    juce::String error;
    EXPECT_EQ(manager.createPluginInstance(d, error), nullptr);
    EXPECT_EQ(error, "This plug-in failed to load correctly");
    d.fileOrIdentifier = "/no/such/plugin.so";
    EXPECT_EQ(manager.createPluginInstance(d, error), nullptr);
    EXPECT_EQ(error, "This plug-in file no longer exists");
}

TEST(VSTFormat, InstancesOfOneFileShareItsModuleUntilTheLastGoes)
{
    const std::string file = plugin("testvstfolder");
    // Has to start unloaded, or the entry count and the final unloading would not belong to these
    // two instances.
    ASSERT_FALSE(vsttest::isLoaded(vsttest::library("testvstfolder")));
    auto a = vsttest::make(file);
    auto b = vsttest::make(file);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->getModule(), b->getModule());
    EXPECT_EQ(ModuleHandle::getActiveModules().size(), 1u);
    // The module is shared, yet its entry was called once for each instance.
    EXPECT_EQ(vsttest::recordOf("testvstfolder")->entries, 2);
    // Dropping one instance lowers the plug-in's live count to 1 but keeps the library in place
    // for the other.
    a.reset();
    EXPECT_TRUE(vsttest::isLoaded(vsttest::library("testvstfolder")));
    EXPECT_EQ(vsttest::recordOf("testvstfolder")->live, 1);
    // The last instance takes the module with it, both from the process and from the list of
    // active modules.
    b.reset();
    EXPECT_FALSE(vsttest::isLoaded(vsttest::library("testvstfolder")));
    EXPECT_TRUE(ModuleHandle::getActiveModules().empty());
}

TEST(VSTFormat, MakingAnInstanceLeavesTheWorkingFolderAloneAndNamesThePluginsFolder)
{
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    auto a = vsttest::make(plugin("testvstfolder"));
    ASSERT_NE(a, nullptr);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
    const testvst_record *r = vsttest::recordOf("testvstfolder");
    // Recorded by the plug-in while its entry ran, so it also rules out a switch of folder that
    // was undone before make() returned.
    EXPECT_STREQ(r->cwdAtEntry, before);
    // Asked for its directory, the plug-in is told the folder that holds it.
    EXPECT_EQ(std::string(r->directory), std::string(KIV_TEST_BUNDLES) + "/vst");
}

TEST(VSTFormat, DefaultLocations)
{
    VSTPluginFormat format;
    const char *old = getenv("VST_PATH");
    // Copied before the environment changes, since the text getenv points to may not survive
    // unsetenv or setenv. After that old is used just to tell whether the variable was set.
    const std::string saved = old != nullptr ? old : "";
    unsetenv("VST_PATH");
    const juce::FileSearchPath defaults = format.getDefaultLocationsToSearch();
    const juce::String home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    // The order is part of the check: the two folders under home come first, and local ones
    // precede the system's of the same kind.
    const juce::StringArray expected = {home + "/.vst", home + "/.lxvst", "/usr/local/lib/vst", "/usr/lib/vst",
                                        "/usr/local/lib/lxvst", "/usr/lib/lxvst"};
    ASSERT_EQ(defaults.getNumPaths(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(defaults[i].getFullPathName(), expected[i]);

    // The variable replaces the defaults and does not add to them: two entries, split at the
    // colon, give exactly two paths.
    setenv("VST_PATH", "/usr/lib/lxvst:/opt/vst", 1);
    const juce::FileSearchPath fromEnv = format.getDefaultLocationsToSearch();
    ASSERT_EQ(fromEnv.getNumPaths(), 2);
    EXPECT_EQ(fromEnv[0].getFullPathName(), "/usr/lib/lxvst");
    EXPECT_EQ(fromEnv[1].getFullPathName(), "/opt/vst");
    // Puts the environment back for later tests in this process. A variable that was unset is
    // unset again, as an empty one would not be the same.
    if (old != nullptr)
        setenv("VST_PATH", saved.c_str(), 1);
    else
        unsetenv("VST_PATH");
}

TEST(VSTFormat, StaticHelpersRefuseOtherInstances)
{
    juce::MemoryBlock block;
    // Given no instance at all, each of the four answers false instead of reaching through the
    // pointer.
    EXPECT_FALSE(VSTPluginFormat::getChunkData(nullptr, block, false));
    EXPECT_FALSE(VSTPluginFormat::setChunkData(nullptr, "x", 1, false));
    EXPECT_FALSE(VSTPluginFormat::saveToFXBFile(nullptr, block, true));
    EXPECT_FALSE(VSTPluginFormat::loadFromFXBFile(nullptr, "x", 1));
}

} // namespace KIV_TEST_UNIT
