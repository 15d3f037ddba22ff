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
