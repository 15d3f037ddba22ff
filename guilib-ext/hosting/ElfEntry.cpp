/*
 * Tells from a library's bytes, without loading it, whether it exports a plug-in entry function.
 * The file header is checked first, then each dynamic symbol table is walked together with its
 * string table. Every offset comes from the file, so it is checked against the size before use,
 * and records are copied out because the data may not be aligned for them.
 */
#include "guilib-ext/hosting/ElfEntry.h"

#include <cstring>
#include <elf.h>

namespace kiv::host {

namespace {

// Libraries of another machine cannot be loaded here.
#if defined(__x86_64__)
constexpr unsigned thisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned thisMachine = EM_AARCH64;
#else
constexpr unsigned thisMachine = EM_NONE; // any: loading tells
#endif

// [offset, offset + length) lies inside size, without overflow.
bool inside(uint64_t offset, uint64_t length, size_t size)
{
    // Subtracting avoids a sum that could wrap: with size 100, offset 90 and length 20, 20 exceeds
    // the 10 left and the test fails.
    return offset <= size && length <= size - offset;
}

bool isEntryName(const char *strings, uint64_t stringsSize, uint32_t nameOffset)
{
    if (nameOffset >= stringsSize)
        return false;
    const char *name = strings + nameOffset;
    const size_t room = (size_t)(stringsSize - nameOffset);
    // The terminator must lie within the table, or strcmp could run past its end.
    const void *end = memchr(name, 0, room);
    if (end == nullptr)
        return false;
    return strcmp(name, "VSTPluginMain") == 0 || strcmp(name, "main") == 0;
}

} // namespace

ElfEntry findElfEntry(const uint8_t *data, size_t size)
{
    Elf64_Ehdr eh;
    if (data == nullptr || size < sizeof eh)
        return ElfEntry::none;
    memcpy(&eh, data, sizeof eh);
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN || (thisMachine != EM_NONE && eh.e_machine != thisMachine))
        return ElfEntry::none;
    // Without section headers the symbols cannot be found this way, so the answer stays open
    // rather than negative.
    if (eh.e_shnum == 0 || eh.e_shoff == 0)
        return ElfEntry::unknown;
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !inside(eh.e_shoff, (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr), size))
        return ElfEntry::none;

    // Callers must keep i below e_shnum; the range check above covers just that many headers.
    auto section = [&](unsigned i) {
        Elf64_Shdr sh;
        memcpy(&sh, data + eh.e_shoff + (uint64_t)i * sizeof sh, sizeof sh);
        return sh;
    };
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM)
            continue;
        // A malformed table is skipped, and a later one may still supply the entry.
        if (symtab.sh_link >= eh.e_shnum || symtab.sh_entsize != sizeof(Elf64_Sym) ||
            !inside(symtab.sh_offset, symtab.sh_size, size))
            continue;
        const Elf64_Shdr strtab = section(symtab.sh_link);
        if (strtab.sh_type != SHT_STRTAB || !inside(strtab.sh_offset, strtab.sh_size, size))
            continue;
        const char *strings = reinterpret_cast<const char *>(data + strtab.sh_offset);
        // Division drops an incomplete last record.
        const uint64_t count = symtab.sh_size / sizeof(Elf64_Sym);
        for (uint64_t k = 0; k < count; ++k) {
            Elf64_Sym sym;
            memcpy(&sym, data + symtab.sh_offset + k * sizeof sym, sizeof sym);
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            // Undefined symbols are imports and local ones are not visible to a loader, so neither
            // can serve as the entry.
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC ||
                (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            if (isEntryName(strings, strtab.sh_size, sym.st_name))
                return ElfEntry::found;
        }
    }
    return ElfEntry::none;
}

} // namespace kiv::host
