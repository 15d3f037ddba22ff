// The pooled heap behind getbytes and getbytes16, open to the kernel (and
// its tests) so that heaps of other shapes can be made and inspected.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::smallheap {

struct Heap;

// blocksize bytes per big block; requests rounded to granularity (a power
// of two); sizes below granularity * classes are pooled, the size class
// being size >> shift. Null when the first block cannot be made.
Heap *heap_new(size_t blocksize, size_t granularity, long classes, int shift);
// Frees every block the heap made and the heap.
void heap_delete(Heap *h);

void *heap_getbytes(Heap *h, size_t size);
// size must be the one the piece was asked with.
void heap_freebytes(Heap *h, void *piece, size_t size);
// Makes the spare block when there is none.
void heap_poll(Heap *h);

struct HeapStats {
    uint64_t given;
    uint64_t taken;
    int64_t listed; // bytes lying in the size-class lists, threads' own lists included
    bool hasSpare;
};
HeapStats heap_stats(Heap *h);
void heap_resetcount(Heap *h);

// A block of at least bytes (at most a quarter megabyte) from the pool the
// main heap's blocks come from, for a table that lives as long as the
// process; its contents are not cleared. Null when bytes is larger or a test
// allocator stands in.
void *lasting_block(size_t bytes);

// How blocks are obtained from the system; tests swap it to run out of
// memory. Null restores malloc.
using BlockAllocator = void *(*)(size_t);
void set_block_allocator(BlockAllocator a);

} // namespace kiv::smallheap
