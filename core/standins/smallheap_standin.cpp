// STAND-IN until the small-block heap exists: serves 'SMAL' blocks from the
// system allocator with the heap's header, so that sysmem_freeptr can route
// them back. Replace this file with the real heap.
#include <cstdlib>

#include "core/sysmem_internal.h"

void *sysmem_smallheap_alloc(size_t size)
{
    auto *h = static_cast<sysmem_header *>(std::malloc(size + sizeof(sysmem_header)));
    if (!h)
        return nullptr;
    h->size = size;
    h->tag = SYSMEM_TAG_SMAL;
    return h + 1;
}

void sysmem_smallheap_free(void *p, size_t size)
{
    if (!p)
        return;
    auto *h = static_cast<sysmem_header *>(p) - 1;
    h->tag = 0;
    std::free(h);
}
