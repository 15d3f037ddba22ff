#include <gtest/gtest.h>
#include <cstdio>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/symbol_internal.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace symtab = kiv::symtab;

namespace {

class Symbol : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mess_init(); }
};

// Each test makes names no other test makes.
std::string fresh(const char *prefix)
{
    static std::atomic<long> n{0};
    return std::string(prefix) + std::to_string(n++);
}

} // namespace

TEST_F(Symbol, HashOfKnownTexts)
{
    struct Case {
        const char *text;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"bang", 10770455899ull},
        {"int", 143435856ull},
        {"", 1},
        {"\x80", 16256},                          // signed byte: -128 * -127
        {"a\x80", std::uint64_t(-1200384)},       // (97*98 - 128) * -128, wrapped
    };
    for (const Case &c : cases)
        EXPECT_EQ(symtab::hash(c.text), c.hash) << c.text;

    EXPECT_EQ(symtab::hash("bang") % symtab::kStaticSlots, 820u);
    EXPECT_EQ(symtab::hash("bang") % symtab::kChainModulus, 30277u);
    EXPECT_EQ(symtab::hash("int") % symtab::kStaticSlots, 729u);
    EXPECT_EQ(symtab::hash("int") % symtab::kChainModulus, 27985u);
    // Only the first eight characters count.
    EXPECT_EQ(symtab::hash("abcdefgh"), symtab::hash("abcdefghij"));
    // The table's hash is computed as a tree; it must equal the step-by-step
    // definition for every length and for bytes that count as negative.
    auto stepwise = [](const char *t) {
        auto v = [](char ch) { return std::uint64_t(std::int64_t(static_cast<signed char>(ch))); };
        if (!*t)
            return std::uint64_t(1);
        std::uint64_t h = v(t[0]) * (v(t[0]) + 1);
        for (int k = 1; k < 8 && t[k]; k++)
            h = (h + v(t[k])) * v(t[k]);
        return h;
    };
    unsigned seed = 12345;
    for (int i = 0; i < 20000; i++) {
        char text[12];
        int len = i % 12;
        for (int k = 0; k < len; k++) {
            seed = seed * 1103515245u + 12345u;
            text[k] = char(1 + (seed >> 16) % 255);
        }
        text[len] = 0;
        ASSERT_EQ(symtab::hash(text), stepwise(text)) << len;
    }
    EXPECT_NE(symtab::hash("abcdefg"), symtab::hash("abcdefgh"));
}

TEST_F(Symbol, EqualTextsShareOneRecord)
{
    std::string a = fresh("sametext_");
    symbol *s = gensym(a.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(gensym(std::string(a).c_str()), s);
    EXPECT_STREQ(s->name, a.c_str());
    EXPECT_EQ(s->thing, nullptr);

    // Same first eight characters: same chain, still two symbols.
    std::string b = a + "x", c = a + "y";
    symbol *sb = gensym(b.c_str()), *sc = gensym(c.c_str());
    EXPECT_NE(sb, sc);
    EXPECT_STREQ(sb->name, b.c_str());
    EXPECT_STREQ(sc->name, c.c_str());
    EXPECT_EQ(gensym(b.c_str()), sb);

    EXPECT_EQ(gensym(nullptr), nullptr);
}

TEST_F(Symbol, CompiledInNamesNeverGetDynamicRecords)
{
    long before = symtab::stats().dynamicCount;
    struct Case {
        const char *text;
        symbol *named;
    };
    const Case cases[] = {{"int", ps_int},       {"float", ps_float},   {"list", ps_list},
                          {"bang", ps_bang},     {"symbol", ps_symbol}, {"anything", ps_anything},
                          {"set", ps_set},       {"assist", ps_assist}, {"click", ps_click},
                          {"dblclick", ps_dblclick}, {"enable", ps_enable}, {"update", ps_update},
                          {"in1", ps_in1},       {"in2", ps_in2},       {"ft1", ps_ft1},
                          {"ft2", ps_ft2},       {"monitor", ps_monitor}, {"", ps_}};
    for (const Case &c : cases) {
        symbol *s = gensym(c.text);
        EXPECT_EQ(s, c.named) << c.text;
        EXPECT_TRUE(symtab::isCompiledIn(s)) << c.text;
        EXPECT_STREQ(s->name, c.text);
    }
    // Every compiled-in name collides with others somewhere in the static
    // table; all must be found there.
    for (const char *t : {"kiv", "#P", "poly~", "shiftright", "+", "||", "Counter", "counter"})
        EXPECT_TRUE(symtab::isCompiledIn(gensym(t))) << t;
    const char *ports = "abcdef";
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(g_kiv_ports[i], gensym(std::string(1, ports[i]).c_str()));
    EXPECT_EQ(symtab::stats().dynamicCount, before);
}

TEST_F(Symbol, ContextRenaming)
{
    struct Case {
        short flag;
        long serial;
        const char *text;
        const char *name;
    };
    const Case cases[] = {
        {1, 7, "---x", "007x"},     {0, 7, "---x", "---x"},     {1, 7, "----x", "----x"},
        {1, 12, "---", "012"},      {1, 12, "--x", "--x"},      {1, 1234, "---y", "234y"},
        {1, 999, "---abc", "999abc"}, {1, 0, "x---", "x---"},
    };
    for (const Case &c : cases) {
        utils_setcontext(nullptr, c.serial);
        utils_usecontext(c.flag);
        symbol *s = gensym(c.text);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name, c.name) << c.text << " flag " << c.flag << " serial " << c.serial;
    }
    // The serial in use is the one at lookup time.
    utils_setcontext(nullptr, 5);
    utils_usecontext(1);
    EXPECT_EQ(gensym("---k"), gensym("005k"));

    EXPECT_EQ(utils_usecontext(0), 1);
    EXPECT_EQ(utils_usecontext(256), 0); // any nonzero value turns it on
    EXPECT_EQ(utils_usecontext(0), 1);
    utils_setcontext(nullptr, 0);
}

// One buffer asked for in turn with other texts (longer, shorter, one
// letter apart, renamed by the context) gives each text's own symbol, on
// this thread and on another.
TEST_F(Symbol, ABufferAskedAgainWithOtherTextGetsThatTextsSymbol)
{
    const std::string base = fresh("reused_");
    const std::vector<std::string> texts = {base, base + "x", base, base.substr(0, base.size() - 1),
                                            base + "y", base + "x", "---" + base, base};
    auto walk = [&] {
        char buf[64];
        for (size_t i = 0; i < texts.size(); i++) {
            std::snprintf(buf, sizeof buf, "%s", texts[i].c_str());
            symbol *asked = gensym(buf);
            ASSERT_NE(asked, nullptr);
            EXPECT_STREQ(asked->name, texts[i].c_str()) << i;
            EXPECT_EQ(asked, gensym(texts[i].c_str())) << i;
            EXPECT_EQ(gensym(buf), asked) << "asked again unchanged, " << i;
        }
        // The same address while the context renames "---" texts.
        std::snprintf(buf, sizeof buf, "---%s", base.c_str());
        utils_setcontext(nullptr, 3);
        utils_usecontext(1);
        symbol *renamed = gensym(buf);
        utils_usecontext(0);
        utils_setcontext(nullptr, 0);
        EXPECT_EQ(renamed->name, "003" + base);
        EXPECT_STREQ(gensym(buf)->name, buf);
    };
    walk();
    std::thread(walk).join();
}

TEST_F(Symbol, LongTextsAreCutBeforeLookup)
{
    const size_t max = size_t(symtab::kMaxNameLength);
    std::string head = fresh("longname_");
    std::string text = head + std::string(40000, 'q');
    long before = symtab::stats().dynamicCount;
    symbol *s = gensym(text.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::strlen(s->name), max);
    EXPECT_EQ(std::string(s->name), text.substr(0, max));
    // Asking again, with the same or another tail past the cut, finds it.
    EXPECT_EQ(gensym(text.c_str()), s);
    EXPECT_EQ(gensym(text.substr(0, max).c_str()), s);
    EXPECT_EQ(gensym((text.substr(0, max) + "different tail").c_str()), s);
    EXPECT_EQ(symtab::stats().dynamicCount, before + 1);
    // One character shorter is another name.
    EXPECT_NE(gensym(text.substr(0, max - 1).c_str()), s);

    // Renamed texts keep within the same bound.
    utils_setcontext(nullptr, 42);
    utils_usecontext(1);
    std::string dashed = "---" + head + std::string(40000, 'r');
    symbol *r = gensym(dashed.c_str());
    utils_usecontext(0);
    utils_setcontext(nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::strlen(r->name), max);
    EXPECT_EQ(std::string(r->name, 3 + head.size()), "042" + head);
}

TEST_F(Symbol, RecordsFillBlocksAndStayPut)
{
    symtab::Stats st = symtab::stats();
    long left = 160 - st.recordsInBlock;
    std::vector<std::pair<std::string, symbol *>> made;
    for (long i = 0; i <= left; i++) {
        std::string t = fresh("block_");
        made.emplace_back(t, gensym(t.c_str()));
    }
    symtab::Stats after = symtab::stats();
    EXPECT_EQ(after.recordBlocks, st.recordBlocks + 1);
    EXPECT_EQ(after.recordsInBlock, 1);
    for (auto &[t, s] : made) {
        EXPECT_EQ(gensym(t.c_str()), s);
        EXPECT_STREQ(s->name, t.c_str());
    }
}

namespace {
t_ptr failAll(t_ptr_size)
{
    return nullptr;
}
t_ptr failStringBlocks(t_ptr_size size)
{
    return size == t_ptr_size(symtab::kStringBlockBytes) ? nullptr : sysmem_newptr(size);
}
} // namespace

TEST_F(Symbol, NoSpaceForNewRecord)
{
    // Fill the current record block so the next new name needs a new one.
    symtab::Stats st = symtab::stats();
    for (long i = st.recordsInBlock; i < 160; i++)
        gensym(fresh("fill_").c_str());
    std::string known = fresh("known_");
    symbol *k = nullptr;
    {
        kivtest::PostCapture cap;
        symtab::BlockAllocator old = symtab::setBlockAllocator(failAll);
        symbol *s = gensym(fresh("nospace_").c_str());
        k = gensym("bang");
        symtab::setBlockAllocator(old);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(k, ps_bang);
        EXPECT_NE(cap.log().find("no space for new symbol"), std::string::npos) << cap.log();
    }
    ASSERT_NE(gensym(known.c_str()), nullptr);
}

TEST_F(Symbol, NoSpaceForNewStringLeavesNoNamelessRecord)
{
    // A name that needs a whole string block of its own.
    std::string head = fresh("nostr_");
    head.resize(8, '_');
    std::string huge = head + std::string(40000, 'w');
    long before;
    {
        kivtest::PostCapture cap;
        symtab::BlockAllocator old = symtab::setBlockAllocator(failStringBlocks);
        before = symtab::stats().dynamicCount;
        symbol *s = gensym(huge.c_str());
        symtab::setBlockAllocator(old);
        EXPECT_EQ(s, nullptr);
        EXPECT_NE(cap.log().find("no space for new string"), std::string::npos) << cap.log();
    }
    EXPECT_EQ(symtab::stats().dynamicCount, before);
    // Same chain: walking it must meet only named records.
    std::string neighbour = head + "short";
    symbol *n = gensym(neighbour.c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, neighbour.c_str());
    symbol *s = gensym(huge.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->name), huge.substr(0, size_t(symtab::kMaxNameLength)));
}

TEST_F(Symbol, ConcurrentInterningAgrees)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; i++)
        texts.push_back(fresh("conc_"));
    constexpr int kThreads = 8;
    std::vector<std::vector<symbol *>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            got[t].resize(texts.size());
            for (size_t i = 0; i < texts.size(); i++) {
                size_t j = (i + size_t(t) * 250) % texts.size(); // different orders
                got[t][j] = gensym(texts[j].c_str());
            }
        });
    for (auto &th : threads)
        th.join();
    for (size_t i = 0; i < texts.size(); i++) {
        ASSERT_NE(got[0][i], nullptr);
        EXPECT_STREQ(got[0][i]->name, texts[i].c_str());
        for (int t = 1; t < kThreads; t++)
            ASSERT_EQ(got[t][i], got[0][i]) << texts[i];
    }
}

// Lookups run without the lock while another thread makes new names: first
// many that share one chain (texts that share their first eight characters
// do), then enough others for the lookup index to grow several times over.
TEST_F(Symbol, LookupsWhileTheSameChainGrows)
{
    const std::string stem = fresh("grw") + "________"; // first eight characters shared
    const std::string tail = fresh("_grw");
    symbol *old = gensym((stem + "old").c_str());
    constexpr int kShared = 2000, kNew = 20000;
    auto text = [&](int i) { return i < kShared ? stem + std::to_string(i) : std::to_string(i) + tail; };
    std::vector<symbol *> made(kNew, nullptr);
    std::atomic<int> published{0};
    std::atomic<bool> wrong{false};
    std::thread writer([&] {
        for (int i = 0; i < kNew; i++) {
            made[i] = gensym(text(i).c_str());
            published.store(i + 1, std::memory_order_release);
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&] {
            int seen = 0;
            while (seen < kNew) {
                if (gensym((stem + "old").c_str()) != old)
                    wrong = true;
                int upto = published.load(std::memory_order_acquire);
                for (; seen < upto; seen++)
                    if (gensym(text(seen).c_str()) != made[seen])
                        wrong = true;
            }
        });
    writer.join();
    for (auto &r : readers)
        r.join();
    EXPECT_FALSE(wrong.load());
    for (int i = 0; i < kNew; i += 997)
        EXPECT_STREQ(made[i]->name, text(i).c_str());
}

// The index hash takes every byte of a text and reads none past it: texts
// in blocks of their own size (a memory checker sees any byte beyond), of
// every length over several words and at every alignment, hash as the same
// text elsewhere does, and a change to any one byte changes the hash.
TEST_F(Symbol, IndexHashReadsTheWholeTextAndNoMore)
{
    for (size_t n = 0; n <= 40; n++) {
        std::string text;
        for (size_t i = 0; i < n; i++)
            text += char('a' + (i * 7 + n) % 26);
        const std::uint64_t expected = symtab::indexHash(text.c_str());
        symbol *const sym = gensym(text.c_str());
        for (size_t align = 0; align < 8; align++) {
            std::vector<char> block(align + n + 1);
            char *at = block.data() + align;
            std::memcpy(at, text.c_str(), n + 1);
            EXPECT_EQ(symtab::indexHash(at), expected) << n << " bytes at " << align;
            EXPECT_EQ(gensym(at), sym) << n << " bytes at " << align;
            for (size_t i = 0; i < n; i++) {
                at[i] ^= 1;
                EXPECT_NE(symtab::indexHash(at), expected) << "byte " << i << " of " << n << " at " << align;
                at[i] ^= 1;
            }
        }
    }
}

// A text that ends just before an unreadable page is compared without
// reading past it.
TEST_F(Symbol, TextEndingAtAPageEnd)
{
    const long page = sysconf(_SC_PAGESIZE);
    char *area = static_cast<char *>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, size_t(page), PROT_NONE), 0);
    const std::string name = fresh("pageend_name_");
    for (size_t cut = 0; cut <= name.size(); cut++) {
        const std::string text = name.substr(0, name.size() - cut);
        char *at = area + page - long(text.size()) - 1;
        std::memcpy(at, text.c_str(), text.size() + 1);
        symbol *first = gensym(text.c_str());
        EXPECT_EQ(gensym(at), first) << text;
    }
    munmap(area, size_t(page) * 2);
}

TEST_F(Symbol, UniqueNameForm)
{
    struct Case {
        const char *text;
        long unique;
    };
    const Case cases[] = {{"u123456789", 1}, {"u000000000", 1}, {"u12345678", 0},  {"u1234567890", 0},
                          {"x123456789", 0}, {"u12345678a", 0}, {"U123456789", 0}, {"", 0},
                          {"u", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(symbol_is_unique(gensym(c.text)), c.unique) << c.text;
    EXPECT_EQ(symbol_is_unique(nullptr), 0);
}

TEST_F(Symbol, UniqueNamesAreDistinctAcrossThreads)
{
    constexpr int kThreads = 8, kEach = 1500;
    std::vector<std::vector<symbol *>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++)
                got[t].push_back(symbol_unique());
        });
    for (auto &th : threads)
        th.join();
    std::set<symbol *> all;
    for (auto &v : got)
        for (symbol *s : v) {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(symbol_is_unique(s), 1) << s->name;
            all.insert(s);
        }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

TEST_F(Symbol, ReleasedUniqueNamesAreReusedOldestFirst)
{
    // Earlier tests may have left any number of names waiting (each name
    // held at once past the threshold adds one when released): taking the
    // surplus, oldest first, brings the pool back to 10,000 at most.
    while (symtab::uniquePoolSize() > 10000)
        ASSERT_EQ(symbol_is_unique(symbol_unique()), 1);
    long start = symtab::uniquePoolSize();
    symbol_unique_release(gensym("notunique"));
    symbol_unique_release(nullptr);
    EXPECT_EQ(symtab::uniquePoolSize(), start);

    // Up to 10,000 waiting names, fresh ones are still made.
    std::vector<symbol *> released;
    while (symtab::uniquePoolSize() < 10000) {
        released.push_back(symbol_unique());
        symbol_unique_release(released.back());
    }
    symbol *s = symbol_unique();
    EXPECT_EQ(std::find(released.begin(), released.end(), s), released.end());
    EXPECT_EQ(symtab::uniquePoolSize(), 10000);

    // From 10,001 on, the oldest is handed out again.
    symbol_unique_release(s);
    symbol *again = symbol_unique();
    EXPECT_EQ(symtab::uniquePoolSize(), 10000);
    if (start == 0) {
        EXPECT_EQ(again, released.front());
    }
    EXPECT_EQ(symbol_is_unique(again), 1);
}

TEST_F(Symbol, TotalPostsStaticCount)
{
    kivtest::PostCapture cap;
    symtab::Stats st = symtab::stats();
    t_int64 total = symtab_total();
    EXPECT_EQ(total, st.staticCount + st.dynamicCount);
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_EQ(cap.texts()[0], std::to_string(st.staticCount) + " static symbols");
    EXPECT_EQ(st.staticCount, 532); // "kiv" to "f", then the empty name
}

TEST_F(Symbol, ArraySortByUnsignedBytes)
{
    const char *texts[] = {"zeta", "\xc3\xa9t\xc3\xa9", "Alpha", "", "alpha", "al", "~"};
    const char *sorted[] = {"", "Alpha", "al", "alpha", "zeta", "~", "\xc3\xa9t\xc3\xa9"};
    symbol *syms[7];
    for (int i = 0; i < 7; i++)
        syms[i] = gensym(texts[i]);
    EXPECT_EQ(symbolarray_sort(7, syms), KERNEL_ERR_NONE);
    for (int i = 0; i < 7; i++)
        EXPECT_STREQ(syms[i]->name, sorted[i]) << i;
    EXPECT_EQ(symbolarray_sort(0, nullptr), KERNEL_ERR_NONE);
}

} // namespace KIV_TEST_UNIT
