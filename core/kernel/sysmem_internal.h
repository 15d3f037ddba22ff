// Kernel-internal hooks of the sized-block allocator.
#pragma once

#include <cstddef>

// Header in front of every sized block: requested size, then the tag.
struct sysmem_header {
    unsigned long long size;
    unsigned long long tag;
};
static_assert(sizeof(sysmem_header) == 16, "sized-block header is two 64-bit words");

constexpr unsigned long long SYSMEM_TAG_LARG = 0x4C415247; // 'LARG'
constexpr unsigned long long SYSMEM_TAG_SMAL = 0x534D414C; // 'SMAL'
// A record carved from its owner's block: freeing it gives nothing back
// (the memory goes with the owner's block).
constexpr unsigned long long SYSMEM_TAG_PART = 0x50415254; // 'PART'
// Largest request the small-block heap serves.
constexpr size_t SYSMEM_SMALL_MAX = 32751;

// The small-block heap's side of sysmem_newptr / sysmem_freeptr. The heap
// writes the {size, 'SMAL'} header itself and answers the address past it;
// free takes that address and the recorded size. Only reached once
// g_util_heap_init is set.
void *sysmem_smallheap_alloc(size_t size);
void sysmem_smallheap_free(void *p, size_t size);

// sysmem_newptr and sysmem_freeptr take a piece of this thread's cache
// inline and leave every other case to these.
char *sysmem_newptr_system(size_t size);
long sysmem_freeptr_system(void *ptr);

// The kiv object's "mempagealign" message: sets g_kiv_mempagealign and, the
// first time, makes the table of page-end debugging blocks.
void sysmem_mempagealign(long on);
