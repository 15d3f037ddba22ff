// Symbol table internals shared with the kernel's own tests and tools.
#pragma once

#include <cstdint>

#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv::symtab {

constexpr long kStaticSlots = 1973;
constexpr long kChainHeads = 32768;
constexpr long kChainModulus = 32749;
constexpr long kRecordBlockBytes = 3840;
constexpr long kStringBlockBytes = 32768;
// Longest name kept; longer texts are cut to this before lookup and storage.
constexpr long kMaxNameLength = kStringBlockBytes - 1;

// Hash of at most the first eight characters, taken as signed bytes.
std::uint64_t hash(const char *text);
// The lookup index's hash of the whole text.
std::uint64_t indexHash(const char *text);

// The same hash without the serial chain of multiplications: with c0 to c7
// the characters (those from the end of the text on counted as 1) and Pk
// the product of ck to c7, the step h = (h + ck) * ck unrolls to
// c0 * P1 + (c0 * P0 + c1 * P1 + ... + c7 * P7) - (characters past the end),
// which is computed as a tree. All arithmetic wraps, so it is exact.
inline std::uint64_t hashInline(const char *text)
{
    auto value = [](char c) { return std::uint64_t(std::int64_t(static_cast<signed char>(c))); };
    if (text[0] == '\0')
        return 1;
    std::uint64_t c0 = value(text[0]);
    std::uint64_t h = c0 * (c0 + 1);
    for (int k = 1; k < 8 && text[k] != '\0'; k++) {
        std::uint64_t c = value(text[k]);
        h = (h + c) * c;
    }
    return h;
}

// Block allocator of the tables (sysmem_newptr); tests swap it to make
// allocation fail. Returns the previous one.
using BlockAllocator = t_ptr (*)(t_ptr_size);
BlockAllocator setBlockAllocator(BlockAllocator alloc);

struct Stats {
    long staticCount;     // compiled-in records
    long dynamicCount;    // dynamic records made so far
    long recordBlocks;    // record blocks allocated
    long recordsInBlock;  // records used in the current record block
    long stringBlocks;    // string blocks allocated
};
Stats stats();

// True when s is one of the compiled-in records.
bool isCompiledIn(const symbol *s);

// Number of released unique names waiting for reuse.
long uniquePoolSize();

} // namespace kiv::symtab

extern "C" {
// Guards both tables, the blocks and the context buffer.
extern t_systhread_mutex g_symtab_critical;
}
