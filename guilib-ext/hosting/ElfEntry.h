// Whether an ELF shared object exports a VST entry function, read from its
// dynamic symbol table without loading it (so a library that is no plug-in,
// like a plug-in family's shared core, is never opened while scanning).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::host {

enum class ElfEntry {
    none,    // not an ELF shared object of this machine, or no entry
    found,   // exports a function VSTPluginMain or main
    unknown, // an ELF shared object without section headers: only loading tells
};

// The image of a whole file; every offset and size in it is checked.
ElfEntry findElfEntry(const uint8_t *data, size_t size);

} // namespace kiv::host
