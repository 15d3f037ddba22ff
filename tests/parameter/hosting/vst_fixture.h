// Helpers of the VST hosting tests: the test plug-in's files and what it
// recorded, and whether a library is loaded.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

#include "guilib-ext/hosting/VSTPluginFormat.h"
#include "guilib-ext/hosting/VSTPluginInstance.h"
#include "guilib-ext/hosting/VSTStructs.h"
#include "tests/externals/testvst/testvst_record.h"

namespace vsttest {

inline std::string plugin(const std::string &name)
{
    if (name == "testvstfolder")
        return std::string(KIV_TEST_BUNDLES) + "/vst/testvstfolder.vst";
    return std::string(KIV_TEST_BUNDLES) + "/vst/" + name + ".so";
}

inline std::string library(const std::string &name)
{
    if (name == "testvstfolder")
        return plugin(name) + "/testvstfolder.so";
    return plugin(name);
}

inline bool isLoaded(const std::string &path)
{
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

// What the loaded test plug-in recorded; null when it is not loaded.
inline testvst_record *recordOf(const std::string &name)
{
    void *h = dlopen(library(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr)
        return nullptr;
    auto *r = static_cast<testvst_record *>(dlsym(h, "testvst_record"));
    dlclose(h);
    return r;
}

inline std::unique_ptr<kiv::host::VSTPluginInstance> make(const std::string &file, int uid = 0)
{
    kiv::host::VSTPluginFormat format;
    kiv::host::PluginDescription d;
    d.fileOrIdentifier = file;
    d.uid = uid;
    return std::unique_ptr<kiv::host::VSTPluginInstance>(
        dynamic_cast<kiv::host::VSTPluginInstance *>(format.createInstanceFromDescription(d)));
}

// Index of the n-th dispatcher call with the opcode in the record, or -1.
inline int findOp(const testvst_record &r, int op, int from = 0)
{
    for (int i = from; i < r.nops; ++i)
        if (r.ops[i] == op)
            return i;
    return -1;
}

} // namespace vsttest
