// One loaded VST plug-in library, shared by every instance made from it and
// closed with the last reference. A plug-in file is an ELF shared object
// (NAME.so) or a folder NAME.vst holding NAME.so.
#pragma once

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

struct _fstEffect;

namespace kiv::host {

class ModuleHandle : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ModuleHandle>;
    using HostCallback = intptr_t (*)(_fstEffect *, int, int, intptr_t, void *, float);
    using EntryFunction = _fstEffect *(*)(HostCallback);

    // The loaded module of the file (shared), or null when it is no plug-in.
    static Ptr findOrCreateModule(const juce::File &file);
    // The modules loaded now, in the order they were made.
    static std::vector<ModuleHandle *> getActiveModules();

    // The shared object a plug-in file names: the file itself, or NAME.so
    // inside a NAME.vst folder; a nonexistent file when it is neither.
    static juce::File libraryOf(const juce::File &pluginFile);
    // Whether the file is an ELF shared object exporting a function named
    // VSTPluginMain or main, read from its symbol table without loading it.
    static bool exportsPluginEntry(const juce::File &library);

    ~ModuleHandle() override;

    const juce::File &getFile() const noexcept { return file; }
    const juce::String &getPluginName() const noexcept { return pluginName; }
    EntryFunction getEntryFunction() const noexcept { return entry; }
    // The folder holding the plug-in file, as a zero-terminated path that
    // stays put while the module lives (what plug-ins asking for their
    // directory are given).
    const char *getParentFolderPath() const noexcept { return parentFolder.c_str(); }
    void *getLibraryHandle() const noexcept { return library; }

private:
    explicit ModuleHandle(const juce::File &file);
    bool open();

    juce::File file;
    EntryFunction entry = nullptr;
    juce::String pluginName;
    void *library = nullptr;
    std::string parentFolder;

    JUCE_DECLARE_NON_COPYABLE(ModuleHandle)
};

} // namespace kiv::host
