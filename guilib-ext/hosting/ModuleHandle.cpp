/*
 * Loads each plug-in library once, shares it between instances, and keeps the small state that
 * calls into plug-in code rely on. findOrCreateModule first searches the list of live modules;
 * failing that, it constructs a ModuleHandle, which enters itself in the list, and open() checks
 * the symbol table, loads the library and resolves its entry. The destructor closes the library
 * and leaves the list. activeLock guards the list but is not held during a load. noteFailure and
 * takeFailure carry the text of a plug-in's exception along one thread.
 */
#include "guilib-ext/hosting/ModuleHandle.h"

#include <dlfcn.h>
#include <link.h>
#include <exception>
#include <mutex>
#include <utility>

#include <juce_events/juce_events.h>

#include "guilib-ext/hosting/ElfEntry.h"
#include "guilib-ext/hosting/VSTCallState.h"

namespace kiv::host {

namespace vst {

std::atomic<int> insideCallCount{0};
std::atomic<int> shellSelection{0};

InsidePluginCall::InsidePluginCall() : counted(juce::MessageManager::existsAndIsCurrentThread())
{
    // The answer is kept in counted, so the destructor lowers the count exactly when this raised
    // it.
    if (counted)
        ++insideCallCount;
}

InsidePluginCall::~InsidePluginCall()
{
    if (counted)
        --insideCallCount;
}

namespace {
thread_local std::string failure;
}

void noteFailure(const char *where)
{
    if (!failure.empty())
        return;
    std::string what;
    try {
        // Rethrows the exception now being handled to learn its type. With none being handled this
        // would end the process, hence the need to be called from a catch block.
        throw;
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {
        what = "an exception of unknown type";
    }
    failure = std::string("the plug-in threw an exception from ") + where + ": " + what;
    juce::Logger::writeToLog(juce::String::fromUTF8(failure.c_str()));
}

std::string takeFailure()
{
    return std::exchange(failure, std::string());
}

} // namespace vst

namespace {

std::mutex activeLock;
std::vector<ModuleHandle *> &activeModules()
{
    // Built on first use. The reference outlives the call, so callers hold activeLock for as long
    // as they use it.
    static std::vector<ModuleHandle *> modules;
    return modules;
}

// Plug-in files larger than this are not read to look for an entry.
constexpr juce::int64 maxLibraryBytes = 512 * 1024 * 1024;

} // namespace

juce::File ModuleHandle::libraryOf(const juce::File &pluginFile)
{
    if (pluginFile.isDirectory()) {
        if (!pluginFile.hasFileExtension("vst"))
            return {};
        // For example Synth.vst gives Synth.vst/Synth.so, which may not exist; exportsPluginEntry
        // checks that.
        return pluginFile.getChildFile(pluginFile.getFileNameWithoutExtension() + ".so");
    }
    if (pluginFile.existsAsFile() && pluginFile.hasFileExtension("so"))
        return pluginFile;
    return {};
}

bool ModuleHandle::exportsPluginEntry(const juce::File &library)
{
    if (library == juce::File() || !library.existsAsFile() || library.getSize() > maxLibraryBytes)
        return false;
    juce::MemoryBlock image;
    if (!library.loadFileAsData(image))
        return false;
    // An unknown answer counts as yes, since only loading can settle it; open() then turns away a
    // library without an entry.
    return findElfEntry(static_cast<const uint8_t *>(image.getData()), image.getSize()) != ElfEntry::none;
}

std::vector<ModuleHandle *> ModuleHandle::getActiveModules()
{
    const std::lock_guard<std::mutex> g(activeLock);
    return activeModules();
}

ModuleHandle::Ptr ModuleHandle::findOrCreateModule(const juce::File &file)
{
    {
        // Released before the module is made: the constructor takes the same non-recursive mutex.
        const std::lock_guard<std::mutex> g(activeLock);
        auto &list = activeModules();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if ((*it)->file == file)
                return Ptr(*it);
    }
    const vst::InsidePluginCall inside;
    vst::shellSelection = 0;
    juce::Logger::writeToLog("Attempting to load VST: " + file.getFullPathName());
    // Held by the pointer from the start, so a module that fails to open is
    // deleted on the way out.
    Ptr m(new ModuleHandle(file));
    if (!m->open())
        return nullptr;
    return m;
}

ModuleHandle::ModuleHandle(const juce::File &f) : file(f), parentFolder(f.getParentDirectory().getFullPathName().toStdString())
{
    const std::lock_guard<std::mutex> g(activeLock);
    activeModules().push_back(this);
}

ModuleHandle::~ModuleHandle()
{
    if (library != nullptr)
        dlclose(library);
    const std::lock_guard<std::mutex> g(activeLock);
    auto &list = activeModules();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool ModuleHandle::open()
{
    const juce::File lib = libraryOf(file);
    if (!exportsPluginEntry(lib))
        return false;
    const std::string path = lib.getFullPathName().toStdString();
    // RTLD_NOW makes an unresolved symbol fail here rather than at some later call, and RTLD_LOCAL
    // keeps one plug-in's symbols from serving another's lookups.
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    // The entry must be the library's own: a symbol the library merely
    // reaches through its dependencies is not its entry.
    link_map *map = nullptr;
    const bool haveMap = dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr;
    for (const char *symbol : {"VSTPluginMain", "main"}) {
        void *fn = dlsym(library, symbol);
        Dl_info info{};
        if (fn != nullptr && haveMap && dladdr(fn, &info) != 0 && info.dli_fbase != nullptr &&
            reinterpret_cast<uintptr_t>(info.dli_fbase) == static_cast<uintptr_t>(map->l_addr)) {
            entry = reinterpret_cast<EntryFunction>(fn);
            break;
        }
    }
    if (entry == nullptr) {
        // The null keeps the destructor from closing the library a second time.
        dlclose(library);
        library = nullptr;
        return false;
    }
    pluginName = file.getFileNameWithoutExtension();
    return true;
}

} // namespace kiv::host
