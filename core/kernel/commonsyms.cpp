// The common symbols record: a fixed set of names interned once and read by
// slot, by the kernel and by external objects alike.
#include <atomic>

#include "core/kernel/posting_internal.h"
#include "kiv/commonsyms.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

extern "C" {
t_common_symbols_table *_common_symbols = nullptr;
}

namespace {

const char *const kTexts[COMMON_SYMBOLS_COUNT] = {
#include "core/kernel/commonsyms_names.inc"
};
static_assert(sizeof kTexts / sizeof kTexts[0] == COMMON_SYMBOLS_COUNT, "one text per slot");

// Used only when no block can be had: nothing can run without the record.
t_common_symbols_table s_fallback;

std::atomic_ref<t_common_symbols_table *> published()
{
    return std::atomic_ref<t_common_symbols_table *>(_common_symbols);
}

} // namespace

extern "C" {

void common_symbols_init(void)
{
    if (published().load(std::memory_order_acquire))
        return;
    // One builder however many threads ask first.
    static const bool built = [] {
        auto *table = reinterpret_cast<t_common_symbols_table *>(sysmem_newptr(sizeof(t_common_symbols_table)));
        if (!table) {
            kiv::posting::cpostError("no space for common symbols\n");
            table = &s_fallback;
        }
        table->version = 500;
        symbol **slots = &table->s_underscore_preset; // slots 1 to 1,454, end to end
        for (long i = 0; i < COMMON_SYMBOLS_COUNT; i++)
            slots[i] = gensym(kTexts[i]);
        // Published only when complete, so a reader on another thread never
        // sees empty slots.
        published().store(table, std::memory_order_release);
        return true;
    }();
    (void)built;
}

t_common_symbols_table *common_symbols_gettable(void)
{
    common_symbols_init();
    return published().load(std::memory_order_acquire);
}

} // extern "C"
