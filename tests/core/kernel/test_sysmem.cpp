/*
 * Exercises the sysmem layer from the caller's side: plain blocks, handles, guarded blocks and the
 * debug allocator. The plain-block tests also look at the header in front of the pointer, whose
 * tag tells which source served the block. Handle tests go through a master pointer, so a resize
 * may replace the block while the handle value stays the same. Failure cases compare the return
 * value, the surviving content and the captured log.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/sysmem_internal.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// A size no allocator can serve.
constexpr t_ptr_size kHuge = SIZE_MAX / 2;

// Steps back one header from the user pointer. p must come from the plain allocator and must not
// be freed yet.
unsigned long long tagOf(void *p)
{
    return (static_cast<sysmem_header *>(p) - 1)->tag;
}

// The length comes from the handle, not from a terminator, so zeros take part in comparisons:
// "ab\0" is three bytes and differs from "ab".
std::string bytes(t_handle h)
{
    return std::string(*h, sysmem_handlesize(h));
}

t_handle handleWith(const std::string &content)
{
    t_handle h = sysmem_newhandle(content.size());
    // For size 0 the handle is returned as made and *h is not touched. A null handle goes back to
    // the caller.
    if (h && !content.empty())
        std::memcpy(*h, content.data(), content.size());
    return h;
}

// Sets g_util_heap_init for one scope. The destructor restores it even when an ASSERT leaves the
// test early.
struct HeapSwitch {
    // Initialised before the constructor body runs, so it holds the old value and not the new one.
    long saved = g_util_heap_init;
    explicit HeapSwitch(long on) { g_util_heap_init = on; }
    ~HeapSwitch() { g_util_heap_init = saved; }
};

} // namespace

TEST(Sysmem, EmptyAndNullArguments)
{
    // Size 0 answers null, not an empty block, and the calls below accept null in turn.
    EXPECT_EQ(sysmem_newptr(0), nullptr);
    EXPECT_EQ(sysmem_newptrclear(0), nullptr);
    EXPECT_EQ(sysmem_ptrsize(nullptr), 0u);
    EXPECT_EQ(sysmem_freeptr(nullptr), 0);
    EXPECT_EQ(sysmem_handlesize(nullptr), 0u);
    sysmem_freehandle(nullptr);
}

// With the heap on, 32751 bytes is the last size that gets the small tag and 32752 the first that
// gets the large one. With it off, even 16 bytes are tagged large.
TEST(Sysmem, BlocksCarryTheirSourceTag)
{
    struct Case {
        long heapReady;
        t_ptr_size size;
        unsigned long long tag;
    } cases[] = {
        {0, 16, SYSMEM_TAG_LARG},    {0, 32751, SYSMEM_TAG_LARG}, {1, 1, SYSMEM_TAG_SMAL},
        {1, 32751, SYSMEM_TAG_SMAL}, {1, 32752, SYSMEM_TAG_LARG}, {1, 100000, SYSMEM_TAG_LARG},
    };
    for (const Case &c : cases) {
        // Lives for one pass of the loop, so each block is freed under the same heap setting it
        // was allocated under.
        HeapSwitch heap(c.heapReady);
        t_ptr p = sysmem_newptrclear(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(tagOf(p), c.tag) << c.size << " heap " << c.heapReady;
        EXPECT_EQ(sysmem_ptrsize(p), c.size);
        EXPECT_EQ(p[0], 0);
        // The two end bytes stand for the whole block. Every case has a size of at least 1, so the
        // index cannot wrap.
        EXPECT_EQ(p[c.size - 1], 0);
        EXPECT_EQ(sysmem_freeptr(p), 0);
    }
}

TEST(Sysmem, FreedOrForeignBlocksAreRefusedAndLogged)
{
    kivtest::PostCapture cap;
    t_ptr p = sysmem_newptr(40);
    ASSERT_NE(p, nullptr);
    // A freed block's tag is 0: freeing it again must be recognised.
    auto *h = static_cast<sysmem_header *>(static_cast<void *>(p)) - 1;
    const auto tag = h->tag; // small blocks come from the heap, large ones from the system
    // Clearing the tag by hand imitates a freed block while the memory is still owned, so the
    // refusal can be tested without reading released memory.
    h->tag = 0;
    // A refusal also answers 0, so the log is the only sign of it.
    EXPECT_EQ(sysmem_freeptr(p), 0);
    char expect[96];
    std::snprintf(expect, sizeof expect, "sysmem_freeptr: trying to free bad ptr %p\n", static_cast<void *>(p));
    EXPECT_EQ(cap.log(), expect);
    EXPECT_TRUE(cap.lines().empty());
    // With its tag back the block is recognised again and can really be freed.
    h->tag = tag;
    sysmem_freeptr(p);

    // A block that never came from here (on the stack: a free would abort).
    alignas(16) unsigned char fake[64] = {};
    // Without this the first message would satisfy the search below.
    cap.clear();
    sysmem_freeptr(fake + 16);
    EXPECT_NE(cap.log().find("trying to free bad ptr"), std::string::npos);
}

TEST(Sysmem, ResizeKeepsContent)
{
    t_ptr p = sysmem_newptr(10);
    // Ten digits fill the block with no terminator, which is why the comparisons pass an explicit
    // length.
    std::memcpy(p, "0123456789", 10);
    // A resize may move the block, so the result has to replace p. The smaller of the two sizes
    // survives: ten bytes here, three after the shrink.
    p = sysmem_resizeptr(p, 4000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sysmem_ptrsize(p), 4000u);
    EXPECT_EQ(std::string(p, 10), "0123456789");
    p = sysmem_resizeptr(p, 3);
    EXPECT_EQ(sysmem_ptrsize(p), 3u);
    EXPECT_EQ(std::string(p, 3), "012");
    EXPECT_EQ(sysmem_resizeptr(p, 0), nullptr); // frees

    // A null block makes the resize a plain allocation.
    t_ptr fresh = sysmem_resizeptr(nullptr, 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(sysmem_ptrsize(fresh), 8u);
    sysmem_freeptr(fresh);
}

TEST(Sysmem, ResizeClearZeroesOnlyTheGrownPart)
{
    t_ptr p = sysmem_newptr(10);
    // A nonzero fill, so a clear that reached back into bytes 0 to 9 would show.
    std::memset(p, 0x5A, 10);
    p = sysmem_resizeptrclear(p, 20);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(p[i], 0x5A) << i;
    for (int i = 10; i < 20; i++)
        EXPECT_EQ(p[i], 0) << i;
    sysmem_freeptr(p);
}

// A failed resize leaves the caller's block alive and intact.
TEST(Sysmem, FailedResizeKeepsTheOldBlock)
{
    kivtest::PostCapture cap;
    for (auto resize : {sysmem_resizeptr, sysmem_resizeptrclear}) {
        t_ptr p = sysmem_newptr(6);
        std::memcpy(p, "abcdef", 6);
        // The result is not stored in p: null means the old block still belongs to the caller, who
        // must free it.
        EXPECT_EQ(resize(p, kHuge), nullptr);
        // A tag that is still set shows the block was not released. Six bytes carry the large tag
        // when the small heap is off.
        EXPECT_EQ(tagOf(p), SYSMEM_TAG_LARG);
        EXPECT_EQ(sysmem_ptrsize(p), 6u);
        EXPECT_EQ(std::string(p, 6), "abcdef");
        sysmem_freeptr(p);
    }
    EXPECT_NE(cap.log().find("sysmem_newptr: unable to allocate block of size"), std::string::npos);
    EXPECT_TRUE(cap.lines().empty());
}

TEST(Sysmem, CopyTakesSourceFirstAndAllowsOverlap)
{
    char buf[] = "abcdefgh";
    // The source comes first, unlike memcpy. Five bytes move from offset 0 to 2, so "abcde" lands
    // after "ab". A plain ascending byte copy would read bytes it had just written and give
    // "abababah".
    sysmem_copyptr(buf, buf + 2, 5);
    EXPECT_STREQ(buf, "ababcdeh");
    sysmem_copyptr(buf + 2, buf, 5);
    EXPECT_STREQ(buf, "abcdedeh");
}

TEST(SysmemHandle, CreateClearResizeFree)
{
    t_handle h = sysmem_newhandleclear(64);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sysmem_handlesize(h), 64u);
    EXPECT_EQ(bytes(h), std::string(64, '\0'));
    // The lock call answers the state before it, so asking for 0 also reads the state.
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0) << "left unlocked";
    std::memcpy(*h, "handle", 6);
    EXPECT_EQ(sysmem_resizehandle(h, 100000), 0);
    EXPECT_EQ(sysmem_handlesize(h), 100000u);
    // *h is read afresh after each resize, because the block may have moved.
    EXPECT_EQ(std::string(*h, 6), "handle");
    EXPECT_EQ(sysmem_resizehandle(h, 2), 0);
    EXPECT_EQ(bytes(h), "ha");
    // Unlike a pointer block, a handle resized to 0 stays valid and still has to be freed.
    EXPECT_EQ(sysmem_resizehandle(h, 0), 0);
    EXPECT_EQ(sysmem_handlesize(h), 0u);
    sysmem_freehandle(h);
    EXPECT_NE(sysmem_resizehandle(nullptr, 4), 0);
}

// The state is a flag, 0 or 0x80, and not a count: after two locks a single unlock is enough.
TEST(SysmemHandle, LockStateAnswersThePreviousState)
{
    t_handle h = sysmem_newhandle(8);
    EXPECT_EQ(sysmem_lockhandle(h, 1), 0);
    EXPECT_EQ(sysmem_lockhandle(h, 1), 0x80);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0x80);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);
    sysmem_hlock(h);
    EXPECT_EQ(sysmem_lockhandle(h, 1), 0x80);
    sysmem_hunlock(h);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);
    sysmem_freehandle(h);
}

TEST(SysmemHandle, LockedBlockNeverMoves)
{
    t_handle h = handleWith("locked");
    sysmem_hlock(h);
    char *block = *h;
    // Shrinking works in place, so the lock does not prevent it.
    EXPECT_EQ(sysmem_resizehandle(h, 3), 0);
    EXPECT_EQ(*h, block);
    kivtest::PostCapture cap;
    // Growth is refused while locked. The log reports the size in force, 3 after the shrink,
    // against the 1048576 asked for.
    EXPECT_NE(sysmem_resizehandle(h, 1 << 20), 0);
    EXPECT_EQ(*h, block);
    EXPECT_EQ(bytes(h), "loc");
    EXPECT_EQ(cap.log(), "sysmem_resizehandle: allocsize 3 is not equal to requested size 1048576\n");
    sysmem_hunlock(h);
    EXPECT_EQ(sysmem_resizehandle(h, 1 << 20), 0);
    EXPECT_EQ(std::string(*h, 3), "loc");
    sysmem_freehandle(h);
}

TEST(SysmemHandle, FailedGrowthKeepsContentAndLogs)
{
    t_handle h = handleWith("keep");
    kivtest::PostCapture cap;
    EXPECT_NE(sysmem_resizehandle(h, kHuge), 0);
    EXPECT_EQ(bytes(h), "keep");
    EXPECT_EQ(cap.log(), "sysmem_resizehandle: allocsize 4 is not equal to requested size " +
                             std::to_string(kHuge) + "\n");
    EXPECT_EQ(growhandle(h, -1), -1);
    EXPECT_EQ(growhandle(h, 9), 0);
    EXPECT_EQ(sysmem_handlesize(h), 9u);
    // The source is a single character, so the handle must fail to grow before anything is copied.
    // 9 + kHuge does not wrap, so the sum itself stays a huge request.
    EXPECT_NE(sysmem_ptrandhand("x", h, kHuge), 0);
    EXPECT_EQ(sysmem_handlesize(h), 9u);
    disposhandle(h);
    EXPECT_EQ(newhandle(-1), nullptr);
    // The calls above may have logged too, and the next comparison is for the exact text.
    cap.clear();
    EXPECT_EQ(sysmem_newhandle(kHuge), nullptr);
    EXPECT_EQ(cap.log(), "sysmem_newhandle: allocsize 0 is not equal to requested size " + std::to_string(kHuge) +
                             "\n");
}

TEST(SysmemHandle, AppendTextAndNullTerminate)
{
    // Contents are built with explicit lengths, since a plain literal would stop at its first
    // zero.
    struct Case {
        std::string before;
        std::string after;
    } appends[] = {
        {std::string("xy\0", 3), std::string("xyabc\0", 6)},
        {"xy", std::string("xyabc\0", 6)},
        {"", std::string("abc\0", 4)},
        {std::string("\0", 1), std::string("abc\0", 4)},
    };
    for (const Case &c : appends) {
        t_handle h = handleWith(c.before);
        // A trailing zero is overwritten, not kept: "xy\0" and "xy" both end as the six bytes
        // "xyabc\0".
        EXPECT_EQ(sysmem_appendtextptrtohand("abc", h), 0);
        EXPECT_EQ(bytes(h), c.after) << c.before.size();
        sysmem_freehandle(h);
    }
    Case terminates[] = {
        {"", std::string("\0", 1)},
        {"ab", std::string("ab\0", 3)},
        {std::string("ab\0", 3), std::string("ab\0", 3)},
    };
    // A zero is added only if the last byte is not one already, so "ab\0" stays at three bytes.
    for (const Case &c : terminates) {
        t_handle h = handleWith(c.before);
        EXPECT_EQ(sysmem_nullterminatehandle(h), 0);
        EXPECT_EQ(bytes(h), c.after);
        sysmem_freehandle(h);
    }
    t_handle h = handleWith("q");
    EXPECT_EQ(sysmem_appendtextptrtohand(nullptr, h), -1);
    EXPECT_EQ(sysmem_appendtextptrtohand("a", nullptr), -1);
    EXPECT_EQ(sysmem_nullterminatehandle(nullptr), -1);
    sysmem_freehandle(h);
}

TEST(SysmemHandle, BytesAfterAndBefore)
{
    t_handle h = handleWith("mid");
    sysmem_hlock(h); // the copies leave it unlocked whatever it was
    EXPECT_EQ(sysmem_ptrandhand("END", h, 3), 0);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);
    EXPECT_EQ(sysmem_ptrbeforehand("start-", h, 6), 0);
    EXPECT_EQ(bytes(h), "start-midEND");
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);

    // Size 0 counts as an error here, like a null argument, and a refused call leaves the twelve
    // bytes as they were.
    for (auto fn : {sysmem_ptrandhand, sysmem_ptrbeforehand}) {
        EXPECT_EQ(fn(nullptr, h, 1), -1);
        EXPECT_EQ(fn("a", nullptr, 1), -1);
        EXPECT_EQ(fn("a", h, 0), -1);
    }
    EXPECT_EQ(bytes(h), "start-midEND");
    sysmem_freehandle(h);
}

TEST(SysmemGuarded, BlockWorksAndReportsItsSize)
{
    EXPECT_EQ(sysmem_newptr_protecttail(0), nullptr);
    EXPECT_EQ(sysmem_getpagesize(), sysconf(_SC_PAGESIZE));
    t_ptr p = sysmem_newptrclear_protecttail(300);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % sysmem_getpagesize(), 0u);
    EXPECT_EQ(sysmem_ptrsize_protecttail(p), 300u);
    EXPECT_EQ(p[299], 0);
    std::memset(p, 'g', 300);
    p = sysmem_resizeptrclear_protecttail(p, 5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sysmem_ptrsize_protecttail(p), 5000u);
    EXPECT_EQ(std::string(p, 300), std::string(300, 'g'));
    // The first and last bytes of the grown part, 300 to 4999, must be zero.
    EXPECT_EQ(p[300], 0);
    EXPECT_EQ(p[4999], 0);
    p = sysmem_resizeptr_protecttail(p, 10);
    EXPECT_EQ(std::string(p, 10), "gggggggggg");
    EXPECT_EQ(sysmem_freeptr_protecttail(p), 0);

    // Ordinary blocks pass through the guarded operations.
    t_ptr plain = sysmem_newptr(12);
    EXPECT_EQ(sysmem_ptrsize_protecttail(plain), 12u);
    EXPECT_EQ(sysmem_freeptr_protecttail(plain), 0);
    // A plain block has no guard to change, so the call is refused.
    EXPECT_EQ(sysmem_protect(plain, 3), -1);
}

TEST(SysmemGuardedDeathTest, WritingInFrontOfTheBlockFaults)
{
    t_ptr p = sysmem_newptr_protecttail(64);
    ASSERT_NE(p, nullptr);
    // Both ends are written first, so the fault below can only come from the address in front.
    p[0] = 1;
    p[63] = 1;
    // The statement runs in a child process, so the parent's block survives and is freed below.
    // The volatile access keeps the store from being optimised away.
    EXPECT_DEATH(
        {
            volatile char *in_front = p - 1;
            *in_front = 1;
        },
        "");
    sysmem_freeptr_protecttail(p);
}

TEST(SysmemDebugAlloc, FooterBlocksDetectOverruns)
{
    long saved = g_kiv_mempagealign;
    // With page alignment off, blocks carry a footer behind the user bytes.
    g_kiv_mempagealign = 0;
    kivtest::PostCapture cap;
    char *p = static_cast<char *>(ov9_debug_malloc(50));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 50);
    EXPECT_EQ(ov9_debug_malloc_footer_test(p), 50u);
    EXPECT_GE(ov9_debug_malloc_size(p), 50u);
    EXPECT_EQ(cap.log(), "");
    // XOR with a nonzero mask changes the byte whatever it held, where a fixed value might match
    // it.
    p[50] ^= 0x7F; // one byte past the end
    // The size is still answered; the damage shows only in the log.
    EXPECT_EQ(ov9_debug_malloc_footer_test(p), 50u);
    char expect[96];
    std::snprintf(expect, sizeof expect, "sysmem_ptrsize: seems like pointer %p has corrupted footer\n",
                  static_cast<void *>(p));
    EXPECT_EQ(cap.log(), expect);
    ov9_debug_free(p);
    g_kiv_mempagealign = saved;
}

TEST(SysmemDebugAlloc, PageEndBlocksEndWithTheirAllocation)
{
    long saved = g_kiv_mempagealign;
    sysmem_mempagealign(1);
    char *p = static_cast<char *>(ov9_debug_malloc(100));
    ASSERT_NE(p, nullptr);
    std::memset(p, 2, 100);
    EXPECT_EQ(ov9_debug_malloc_footer_test(p), 100u); // nothing after the block
    EXPECT_GE(ov9_debug_malloc_size(p), 100u);
    // Allocated while the switch is on and freed after it is off, so the free cannot rely on the
    // current setting.
    char *q = static_cast<char *>(ov9_debug_malloc(10));
    ov9_debug_free(p);
    // A page-end block outliving the switch is still freed by its real address.
    sysmem_mempagealign(0);
    ov9_debug_free(q);
    g_kiv_mempagealign = saved;
}

} // namespace KIV_TEST_UNIT
