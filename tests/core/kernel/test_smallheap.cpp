#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/kernel/smallheap_internal.h"
#include "core/kernel/sysmem_internal.h"
#include "kiv/objfree.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace kiv::smallheap;

namespace {

class SmallHeap : public ::testing::Test {
protected:
    // The switch that routes sysmem blocks here is process-wide: other
    // tests expect it as they left it.
    void SetUp() override
    {
        obex_init();
        wasInit = g_util_heap_init;
        utils_init();
    }
    void TearDown() override { g_util_heap_init = wasInit; }
    long wasInit = 0;
};

const sysmem_header *headerOf(const void *p)
{
    return static_cast<const sysmem_header *>(p) - 1;
}

TEST_F(SmallHeap, HeadersAndRouting)
{
    EXPECT_EQ(getbytes(0), nullptr);
    struct Case {
        t_getbytes_size size;
        unsigned long long tag;
    } cases[] = {{1, SYSMEM_TAG_SMAL}, {16000, SYSMEM_TAG_SMAL}, {32751, SYSMEM_TAG_SMAL},
                 {32752, SYSMEM_TAG_LARG}, {100000, SYSMEM_TAG_LARG}};
    for (const Case &c : cases) {
        char *p = getbytes(c.size);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(headerOf(p)->size, c.size);
        EXPECT_EQ(headerOf(p)->tag, c.tag) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        std::memset(p, 0xAB, c.size);
        freebytes(p, 0);
    }
    // sysmem blocks are served by the heap too, and go back through it.
    EXPECT_EQ(g_util_heap_init, 1);
    char *s = sysmem_newptr(100);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(headerOf(s)->tag, SYSMEM_TAG_SMAL);
    sysmem_freeptr(s);
    EXPECT_EQ(sysmem_newptr(100), s) << "the freed piece is reused";
    sysmem_freeptr(s);
}

TEST_F(SmallHeap, FreedPieceIsReusedForTheSameSize)
{
    for (t_getbytes_size size : {1ul, 24ul, 1000ul, 16000ul}) {
        char *p = getbytes(size);
        freebytes(p, size);
        char *q = getbytes(size);
        EXPECT_EQ(q, p) << size;
        char *other = getbytes(size);
        EXPECT_NE(other, p) << size;
        freebytes(q, size);
        freebytes(other, size);
    }
    // getbytes(1) takes 17 bytes: size class 3 (24 bytes) of the main heap.
    char *p = getbytes(1);
    t_int64 before = freelist_total();
    freebytes(p, 1);
    EXPECT_EQ(freelist_total() - before, 24);
}

TEST_F(SmallHeap, SixteenByteHeap)
{
    char *p = getbytes16(16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    freebytes16(p, 16);
    EXPECT_EQ(getbytes16(16), p);
    freebytes16(p, 0); // returns nothing
    char *q = getbytes16(16);
    EXPECT_NE(q, p);
    freebytes16(p, 16);
    freebytes16(q, 16);
    for (t_getbytes_size size : {1ul, 48ul, 8191ul, 8192ul, 20000ul}) {
        char *r = getbytes16(size);
        ASSERT_NE(r, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u) << size;
        std::memset(r, 1, size);
        freebytes16(r, size);
    }
    EXPECT_EQ(getbytes16(0), nullptr);
}

TEST_F(SmallHeap, BadBlocksAreRefused)
{
    kivtest::PostCapture cap;
    char *p = getbytes(10);
    auto *h = const_cast<sysmem_header *>(headerOf(p));
    h->tag = 0;
    freebytes(p, 10);
    EXPECT_NE(cap.log().find("freebytes: trying to free bad ptr"), std::string::npos);
    h->tag = SYSMEM_TAG_SMAL;
    freebytes(p, 10);
    EXPECT_NE(getbytes(10), nullptr);

    // A system block made before the heaps existed goes back to the system,
    // not into a size-class list.
    auto *raw = static_cast<sysmem_header *>(std::malloc(sizeof(sysmem_header) + 40));
    raw->size = 40;
    raw->tag = SYSMEM_TAG_LARG;
    t_int64 before = freelist_total();
    freebytes(raw + 1, 40);
    EXPECT_EQ(freelist_total(), before);
}

TEST_F(SmallHeap, CountersAndReport)
{
    kivtest::PostCapture cap;
    utils_resetcount();
    char *p = getbytes(1);
    freebytes(p, 1);
    utils_report();
    auto t = cap.texts();
    ASSERT_GE(t.size(), 2u);
    EXPECT_NE(t[t.size() - 2].find("s_util_heap_kiv_mem: gb 24, fb 24"), std::string::npos) << t[t.size() - 2];
    EXPECT_NE(t.back().find("s_util_heap_kiv_16mem: gb 0, fb 0"), std::string::npos) << t.back();
}

// Every size the thread caches keep, and the first sizes past them: each
// block carries its size, holds its bytes apart from the others', goes back,
// and the given and taken counts agree afterwards (many lists overflow and
// spill on the way back).
TEST_F(SmallHeap, EverySizeClassRoundTrips)
{
    kivtest::PostCapture cap;
    utils_resetcount();
    std::vector<char *> held;
    for (int round = 0; round < 2; round++) {
        for (t_ptr_size size = 1; size <= 1100; size++) {
            char *p = sysmem_newptr(size);
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ(sysmem_ptrsize(p), size);
            EXPECT_EQ(headerOf(p)->tag, SYSMEM_TAG_SMAL) << size;
            std::memset(p, int(size & 0xFF), size);
            held.push_back(p);
        }
    }
    for (char *p : held) {
        const t_ptr_size size = sysmem_ptrsize(p);
        for (t_ptr_size i = 0; i < size; i++)
            ASSERT_EQ(static_cast<unsigned char>(p[i]), size & 0xFF) << "block of " << size << " overwritten";
    }
    for (char *p : held)
        sysmem_freeptr(p);
    utils_report();
    auto t = cap.texts();
    ASSERT_GE(t.size(), 2u);
    const std::string &line = t[t.size() - 2];
    const auto gb = line.find("gb "), fb = line.find(", fb ");
    ASSERT_NE(gb, std::string::npos) << line;
    ASSERT_NE(fb, std::string::npos) << line;
    EXPECT_EQ(line.substr(gb + 3, fb - gb - 3), line.substr(fb + 5)) << line;
    EXPECT_NE(line.substr(gb + 3, fb - gb - 3), "0") << line;
}

// A heap of 4 KB blocks: 16 pieces of 256 bytes each.
TEST_F(SmallHeap, BlocksSwitchToTheSpareAndRunOutHonestly)
{
    Heap *h = heap_new(4096, 8, 64, 3);
    ASSERT_NE(h, nullptr);
    std::vector<char *> a;
    for (int i = 0; i < 16; i++)
        a.push_back(static_cast<char *>(heap_getbytes(h, 256)));
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(a[i], a[0] + 256 * i) << "carved by bumping";
    EXPECT_TRUE(heap_stats(h).hasSpare);

    static bool fail = false;
    set_block_allocator([](size_t n) -> void * { return fail ? nullptr : std::malloc(n); });
    fail = true;
    long wasLow = g_kiv_memislow;
    g_kiv_memislow = 0;
    std::vector<char *> b;
    for (int i = 0; i < 16; i++)
        b.push_back(static_cast<char *>(heap_getbytes(h, 256)));
    for (char *p : b) {
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p + 256 <= a[0] || p >= a[0] + 4096) << "the spare is a new block";
    }
    EXPECT_FALSE(heap_stats(h).hasSpare);
    EXPECT_EQ(g_kiv_memislow, 1) << "low with no spare to come";
    EXPECT_EQ(heap_getbytes(h, 256), nullptr) << "out of memory is null";

    // Freed pieces still serve their own class without a block.
    heap_freebytes(h, b[3], 256);
    EXPECT_EQ(heap_getbytes(h, 256), b[3]);
    EXPECT_EQ(heap_getbytes(h, 8), nullptr);

    fail = false;
    heap_poll(h);
    EXPECT_TRUE(heap_stats(h).hasSpare);
    EXPECT_NE(heap_getbytes(h, 256), nullptr);
    set_block_allocator(nullptr);
    g_kiv_memislow = wasLow;

    HeapStats s = heap_stats(h);
    EXPECT_EQ(s.given, 34u * 256u);
    EXPECT_EQ(s.taken, 256u);
    heap_delete(h);
}

// The memory mapping that holds address a, as /proc/self/smaps lists it:
// its first line and its flags; empty when a is not mapped.
std::pair<std::string, std::string> mappingOf(const void *a)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line, head;
    bool inside = false;
    const auto at = reinterpret_cast<uintptr_t>(a);
    while (std::getline(smaps, line)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
            inside = at >= lo && at < hi;
            head = line;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return {head, line};
        }
    }
    return {};
}

// Blocks of a quarter megabyte come from 2 MB regions that ask for huge
// pages; a heap's end gives them back for the next heap. Lasting tables take
// such blocks too; smaller blocks and a test allocator's stay as they were.
TEST_F(SmallHeap, QuarterMegabyteBlocksComeFromHugePageRegions)
{
    constexpr uintptr_t kRegion = uintptr_t(2) << 20;
    auto advised = [](const void *p) { return (mappingOf(p).second + " ").find(" hg ") != std::string::npos; };
    Heap *h = heap_new(262144, 8, 2048, 3);
    ASSERT_NE(h, nullptr);
    // Pieces of 16,000 bytes: sixteen fill a block, so every sixteenth
    // starts the next one.
    std::vector<char *> firsts;
    for (int i = 0; i < 16 * 10; i++) {
        auto *p = static_cast<char *>(heap_getbytes(h, 16000));
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, 16000);
        if (i % 16 == 0)
            firsts.push_back(p);
    }
    for (char *b : firsts) {
        const auto a = reinterpret_cast<uintptr_t>(b);
        EXPECT_EQ(a & ~(kRegion - 1), (a + 262143) & ~(kRegion - 1)) << "a block within one region";
        EXPECT_EQ(a % 4096, 0u);
        EXPECT_TRUE(advised(b)) << mappingOf(b).second;
    }
    heap_delete(h);
    Heap *again = heap_new(262144, 8, 2048, 3);
    ASSERT_NE(again, nullptr);
    auto *p = static_cast<char *>(heap_getbytes(again, 16000));
    EXPECT_NE(std::find(firsts.begin(), firsts.end(), p), firsts.end()) << "a block given back is taken again";
    heap_delete(again);

    void *table = lasting_block(262144);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(advised(table));
    EXPECT_EQ(lasting_block(262145), nullptr);

    Heap *small = heap_new(32768, 16, 512, 4);
    ASSERT_NE(small, nullptr);
    void *piece = heap_getbytes(small, 64);
    ASSERT_NE(piece, nullptr);
    EXPECT_FALSE(advised(piece));
    heap_delete(small);
    set_block_allocator([](size_t n) { return std::malloc(n); });
    EXPECT_EQ(lasting_block(4096), nullptr);
    Heap *swapped = heap_new(262144, 8, 2048, 3);
    ASSERT_NE(swapped, nullptr);
    EXPECT_FALSE(advised(heap_getbytes(swapped, 64)));
    heap_delete(swapped);
    set_block_allocator(nullptr);
}

TEST_F(SmallHeap, ThreadsKeepTheirBlocksApart)
{
    auto work = [](int seed, bool *ok) {
        std::vector<std::pair<char *, size_t>> held;
        unsigned r = unsigned(seed) * 2654435761u;
        for (int i = 0; i < 20000; i++) {
            r = r * 1103515245u + 12345u;
            if (held.size() < 64 && (r & 1)) {
                size_t n = 1 + (r >> 8) % 600;
                char *p = getbytes(n);
                if (!p) {
                    *ok = false;
                    return;
                }
                std::memset(p, seed, n);
                held.push_back({p, n});
            } else if (!held.empty()) {
                auto [p, n] = held.back();
                held.pop_back();
                for (size_t k = 0; k < n; k++)
                    if (p[k] != char(seed))
                        *ok = false;
                freebytes(p, n);
            }
        }
        for (auto [p, n] : held)
            freebytes(p, n);
    };
    bool ok[4] = {true, true, true, true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(work, t + 1, &ok[t]);
    for (auto &t : threads)
        t.join();
    for (bool k : ok)
        EXPECT_TRUE(k) << "a piece was handed to two threads";
}

// Pieces a thread frees stay its own for reuse, yet count as listed and
// given back, and go back to the heap's lists when the thread ends.
TEST_F(SmallHeap, PiecesKeptByAThreadStillCount)
{
    kivtest::PostCapture cap;
    utils_resetcount();
    t_int64 whileRunning = 0;
    std::thread t([&] {
        std::vector<char *> held;
        for (int i = 0; i < 300; i++)
            held.push_back(getbytes(40)); // 56-byte pieces
        char *last = held.back();
        for (char *p : held)
            freebytes(p, 40);
        EXPECT_EQ(getbytes(40), last) << "the newest freed piece comes back first";
        freebytes(last, 40);
        whileRunning = freelist_total();
    });
    t.join();
    EXPECT_EQ(freelist_total(), whileRunning) << "the ended thread's pieces are in the lists";
    utils_report();
    auto texts = cap.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts[texts.size() - 2].find("gb 16856, fb 16856"), std::string::npos) << texts[texts.size() - 2];

    // A piece made on one thread and freed on another is reused there.
    char *p = getbytes(100);
    char *again = nullptr;
    std::thread u([&] {
        freebytes(p, 100);
        again = getbytes(100);
        freebytes(again, 100);
    });
    u.join();
    EXPECT_EQ(again, p);
}

TEST_F(SmallHeap, AfterTheHeapsAreFreedBlocksComeFromTheSystem)
{
    EXPECT_EXIT(
        {
            utils_free();
            char *p = getbytes(40);
            char *s = sysmem_newptr(40);
            bool good = p && s && headerOf(p)->tag == SYSMEM_TAG_LARG && headerOf(s)->tag == SYSMEM_TAG_LARG;
            freebytes(p, 40);
            sysmem_freeptr(s);
            std::_Exit(good && g_util_heap_init == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

} // namespace KIV_TEST_UNIT
