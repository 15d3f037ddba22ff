// Cases of plug-in files: the symbol table reader that decides, without
// loading a library, whether it is a VST plug-in.
#include <cstring>
#include <elf.h>
#include <string>

#include "fuzzcases.h"
#include "guilib-ext/hosting/ElfEntry.h"

namespace kivfuzz {

int runElfentry(const uint8_t *data, size_t size)
{
    const kiv::host::ElfEntry found = kiv::host::findElfEntry(data, size);
    // Only a 64-bit ELF shared object can hold an entry, and only a whole
    // header can say so.
    if (found != kiv::host::ElfEntry::none && (size < sizeof(Elf64_Ehdr) || memcmp(data, ELFMAG, SELFMAG) != 0))
        fail("an entry in something that is no ELF file");
    // Cut short, the same bytes name no entry beyond them (and are read no
    // further: the sanitizer sees every byte past the cut).
    if (size > 0) {
        std::string shorter(reinterpret_cast<const char *>(data), size - 1);
        kiv::host::findElfEntry(reinterpret_cast<const uint8_t *>(shorter.data()), shorter.size());
    }
    return 0;
}

} // namespace kivfuzz
