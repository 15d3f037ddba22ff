// Message-buffer text throughput: parsing a generated 1 MB script into a
// buffer and writing the buffer back as text, reported in bytes per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "kiv/binbuf.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/sysmem.h"

namespace {

// A script of patcher-like messages: names, numbers, floats, quoted texts,
// placeholders and separators, about 1 MB. The unique texts differ in their
// first characters, as the symbol table hashes only those.
const std::string &script()
{
    static const std::string text = [] {
        std::string s;
        s.reserve(1 << 20);
        for (int i = 0; s.size() < (1u << 20); i++) {
            s += "#P newex " + std::to_string(i % 977) + " " + std::to_string(i * 13 % 4096) + " 76 " +
                 std::to_string(i % 9) + ".25 pack $1 f" + std::to_string(i % 50) + " \"" +
                 std::to_string(i) + " a label\" x\\;y, -" + std::to_string(i) + ";\r";
        }
        return s;
    }();
    return text;
}

t_handle handle_of(const std::string &s)
{
    t_handle h = sysmem_newhandle(s.size());
    std::memcpy(*h, s.data(), s.size());
    return h;
}

void BM_BinbufText(benchmark::State &state)
{
    obex_init();
    const std::string &s = script();
    t_handle h = handle_of(s);
    void *b = binbuf_new();
    for (auto _ : state) {
        if (binbuf_text(b, h, static_cast<long>(s.size())) != 0)
            state.SkipWithError("binbuf_text failed");
        benchmark::DoNotOptimize(binbuf_countatoms(b));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
    freeobject(b);
    sysmem_freehandle(h);
}
BENCHMARK(BM_BinbufText)->Unit(benchmark::kMillisecond);

void BM_BinbufTotext(benchmark::State &state)
{
    obex_init();
    const std::string &s = script();
    t_handle h = handle_of(s);
    void *b = binbuf_new();
    binbuf_text(b, h, static_cast<long>(s.size()));
    t_handle out = sysmem_newhandle(0);
    t_ptr_size size = 0;
    for (auto _ : state) {
        if (binbuf_totext(b, out, &size) != 0)
            state.SkipWithError("binbuf_totext failed");
        benchmark::DoNotOptimize(*out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    sysmem_freehandle(out);
    freeobject(b);
    sysmem_freehandle(h);
}
BENCHMARK(BM_BinbufTotext)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
