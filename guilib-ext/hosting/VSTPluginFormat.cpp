/*
 * Finds VST 2 plug-ins on disk, describes them and makes instances of them. The search and both
 * loading paths first pass fileMightContainThisPluginType, which reads the symbol table without
 * loading the library. makeInstance then gets the shared module, sets the shell selection,
 * constructs the instance and initialises it; describing a file goes through the same steps as
 * creating a plug-in for use. The static chunk and bank functions at the end forward to the
 * instance when it is a VST one.
 */
#include "guilib-ext/hosting/VSTPluginFormat.h"

#include "guilib-ext/hosting/VSTStructs.h"

#include "guilib-ext/hosting/ModuleHandle.h"
#include "guilib-ext/hosting/VSTCallState.h"
#include "guilib-ext/hosting/VSTPluginInstance.h"

namespace kiv::host {

namespace {

constexpr int shellCategory = 10;
// Names a shell gives are read from a buffer this large, terminated by us.
constexpr size_t shellNameBytes = 256;

std::unique_ptr<VSTPluginInstance> makeInstance(const PluginDescription &description)
{
    const juce::File file(description.fileOrIdentifier);
    ModuleHandle::Ptr module = ModuleHandle::findOrCreateModule(file);
    if (module == nullptr)
        return nullptr;
    // Set after the module is found, because loading one resets the selection to 0, and before the
    // constructor, because the plug-in's entry may ask for the ID while it runs.
    vst::shellSelection = description.uid;
    auto instance = std::make_unique<VSTPluginInstance>(module);
    if (!instance->hasPluginRecord())
        return nullptr;
    instance->initialise();
    // A plug-in that throws while it is opened is not used.
    if (instance->hasThrown())
        return nullptr;
    return instance;
}

// Null for an instance of another format and for a null pointer, which the callers turn into
// false.
VSTPluginInstance *asVST(AudioPluginInstance *instance)
{
    return dynamic_cast<VSTPluginInstance *>(instance);
}

} // namespace

bool VSTPluginFormat::fileMightContainThisPluginType(const juce::String &fileOrIdentifier)
{
    // juce::File expects an absolute path, so other identifiers are refused before one is built.
    if (!juce::File::isAbsolutePath(fileOrIdentifier))
        return false;
    const juce::File file(fileOrIdentifier);
    if (file.isDirectory() && !file.hasFileExtension("vst"))
        return false;
    return ModuleHandle::exportsPluginEntry(ModuleHandle::libraryOf(file));
}

juce::String VSTPluginFormat::getNameOfPluginFromIdentifier(const juce::String &fileOrIdentifier)
{
    return fileOrIdentifier;
}

bool VSTPluginFormat::doesPluginStillExist(const PluginDescription &description)
{
    return juce::File::isAbsolutePath(description.fileOrIdentifier) && juce::File(description.fileOrIdentifier).exists();
}

juce::FileSearchPath VSTPluginFormat::getDefaultLocationsToSearch()
{
    const char *env = getenv("VST_PATH");
    // An empty variable counts as unset. FileSearchPath separates folders by semicolons, so /a:/b
    // becomes /a;/b.
    if (env != nullptr && *env != 0)
        return juce::FileSearchPath(juce::String::fromUTF8(env).replaceCharacter(':', ';'));
    return juce::FileSearchPath("~/.vst;~/.lxvst;/usr/local/lib/vst;/usr/lib/vst;/usr/local/lib/lxvst;/usr/lib/lxvst");
}

juce::StringArray VSTPluginFormat::searchPathsForPlugins(const juce::FileSearchPath &path, bool recursive)
{
    juce::StringArray results;
    // A std::function rather than a plain lambda, so that it can call itself for subfolders.
    std::function<void(const juce::File &)> search = [&](const juce::File &folder) {
        juce::Array<juce::File> entries =
            folder.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
        // Sorted so the order of results does not depend on the order the file system lists
        // entries.
        entries.sort();
        for (const juce::File &f : entries) {
            // A match is not searched further, so a NAME.vst folder counts as one plug-in. Linked
            // folders are not entered, since a link to a parent would recurse without end.
            if (fileMightContainThisPluginType(f.getFullPathName()))
                results.add(f.getFullPathName());
            else if (recursive && f.isDirectory() && !f.isSymbolicLink())
                search(f);
        }
    };
    for (int i = 0; i < path.getNumPaths(); ++i)
        search(path[i]);
    return results;
}

AudioPluginInstance *VSTPluginFormat::createInstanceFromDescription(const PluginDescription &description)
{
    if (!fileMightContainThisPluginType(description.fileOrIdentifier))
        return nullptr;
    try {
        // The caller takes ownership of the released instance; a null stays null.
        return makeInstance(description).release();
    } catch (...) {
        return nullptr;
    }
}

void VSTPluginFormat::findAllTypesForFile(juce::OwnedArray<PluginDescription> &results,
                                          const juce::String &fileOrIdentifier)
{
    if (!fileMightContainThisPluginType(fileOrIdentifier))
        return;
    try {
        PluginDescription desc;
        desc.fileOrIdentifier = fileOrIdentifier;
        // With ID 0 as the selection, a shell that asks which plug-in to be is given none of its
        // own.
        desc.uid = 0;
        std::unique_ptr<VSTPluginInstance> instance = makeInstance(desc);
        if (instance == nullptr)
            return;
        // Fills desc in full. For a shell it then serves as a template: the loop replaces the ID
        // and the names, while file, vendor and version stay those of the shell.
        instance->fillInPluginDescription(desc);
        if (instance->dispatch(effGetPlugCategory, 0, 0, nullptr, 0) == shellCategory) {
            for (;;) {
                char shellName[shellNameBytes] = {};
                // Each call yields the next plug-in's ID and writes its name; an ID of 0 ends the
                // list.
                const intptr_t uid = instance->dispatch(effShellGetNextPlugin, 0, 0, shellName, 0);
                if (uid == 0)
                    break;
                shellName[shellNameBytes - 1] = 0;
                desc.uid = (int)uid;
                desc.name = juce::String::fromUTF8(shellName).trim();
                desc.descriptiveName = desc.name;
                bool duplicate = false;
                // Compares with the caller's earlier results too, so scanning a shell again into
                // the same array adds nothing twice.
                for (const PluginDescription *d : results)
                    duplicate = duplicate || d->isDuplicateOf(desc);
                if (!duplicate)
                    results.add(new PluginDescription(desc));
            }
        } else {
            results.add(new PluginDescription(desc));
        }
    } catch (...) {
    }
}

bool VSTPluginFormat::setChunkData(AudioPluginInstance *instance, const void *data, int size, bool isPreset)
{
    VSTPluginInstance *v = asVST(instance);
    return v != nullptr && v->setChunkData(data, size, isPreset);
}

bool VSTPluginFormat::getChunkData(AudioPluginInstance *instance, juce::MemoryBlock &dest, bool isPreset)
{
    VSTPluginInstance *v = asVST(instance);
    // The limit is in megabytes; a larger chunk leaves dest empty.
    return v != nullptr && v->getChunkData(dest, isPreset, 128);
}

bool VSTPluginFormat::saveToFXBFile(AudioPluginInstance *instance, juce::MemoryBlock &dest, bool asBank)
{
    VSTPluginInstance *v = asVST(instance);
    return v != nullptr && v->saveToFXBFile(dest, asBank, 128);
}

bool VSTPluginFormat::loadFromFXBFile(AudioPluginInstance *instance, const void *data, size_t dataSize)
{
    VSTPluginInstance *v = asVST(instance);
    return v != nullptr && v->loadFromFXBFile(data, dataSize);
}

} // namespace kiv::host
