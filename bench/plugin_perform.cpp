// The plug-in wrapper's "perform" against a bare processReplacing call on
// Dragonfly Plate, and allocations during processing.
//
//   kiv_bench_plugin_perform                  timed medians at 32 and 512 samples
//   kiv_bench_plugin_perform --once=perform   1,000 blocks of 64 through "perform"
//   kiv_bench_plugin_perform --once=harness   the same blocks through processReplacing
//       (for callgrind: --toggle-collect=kivbench_measured; scripts/callgrind_gate.sh
//       holds "perform" within 3% of the bare call)
//   kiv_bench_plugin_perform --alloc-check[=TESTVST.so]
//       10,000 performs with MIDI both ways on the test plug-in, counting every
//       allocation made meanwhile; exits 1 when there was one
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "guilib-ext/hosting/VSTStructs.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pluginwrapper.h"
#include "kiv/symbol.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The address and thread sanitizers bring a malloc of their own, which the replacements below
// would displace, so counting is left out under them.
#define KIV_BENCH_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KIV_BENCH_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef KIV_BENCH_COUNTS_ALLOCATIONS
#define KIV_BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace {

// Opens and closes the count. allocCheck sets it around its measured run only, so loading and
// setting up the plug-in are not counted. Relaxed access is enough because no other data is
// ordered by the flag or the tally; calls from other threads inside that window count too.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

} // namespace

#if KIV_BENCH_COUNTS_ALLOCATIONS
// Every allocation of the process passes here (operator new ends in malloc).
extern "C" {
// glibc's own entry points. Forwarding to them avoids the endless recursion of a malloc that calls
// malloc, and free needs no replacement because the blocks still come from glibc.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t n)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n)
{
    // A realloc counts once even when the block shrinks or stays in place: the tally is one of
    // calls, not of new blocks.
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void *aligned_alloc(size_t a, size_t n)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(a, n);
}
int posix_memalign(void **out, size_t a, size_t n)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(a, n);
    return *out ? 0 : ENOMEM;
}
}
#endif

namespace {

const char *kPlate = "/usr/lib/lxvst/DragonflyPlateReverb-vst.so";

// Splits the file at its last slash: for Plate the folder /usr/lib/lxvst becomes a path id and
// DragonflyPlateReverb-vst.so the name given to the new wrapper. Null means the folder did not
// resolve or the object was not made; otherwise the caller releases it with object_free.
t_object *makeWrapper(const std::string &file)
{
    obex_init();
    jpluginwrapper_initclass();
    const size_t slash = file.rfind('/');
    short path = 0;
    char inner[512];
    if (path_frompathname(file.substr(0, slash).c_str(), &path, inner) != 0)
        return nullptr;
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpluginwrapper"), gensym("VST"),
                                              file.substr(slash + 1).c_str(), reinterpret_cast<void *>(long(path)),
                                              nullptr, "", nullptr, nullptr, nullptr));
}

// Has to run before the first perform, with the block length that perform will be given. The rate
// is the one BareHost sets, so both paths process under the same conditions.
void prepare(t_object *w, long block)
{
    object_method(w, gensym("setsamplerateandvectorsize"), reinterpret_cast<void *>(44100L),
                  reinterpret_cast<void *>(block));
}

// A stereo sine, the same for both paths.
void fill(std::vector<std::vector<float>> &ch, long &phase)
{
    for (size_t i = 0; i < ch[0].size(); i++, phase++) {
        // 0.0627 radians a sample is about 440 Hz at 44100 Hz (0.0627 x 44100 / 2 pi). The phase
        // runs on from block to block, so the wave has no jump at a block's edge.
        const float v = 0.5f * float(std::sin(double(phase) * 0.0627));
        ch[0][i] = v;
        ch[1][i] = v;
    }
}

// Plate opened by hand, as a bare host would.
struct BareHost {
    // Stays null when the library, its entry point or the instance could not be had; users of
    // BareHost check it before the first call.
    AEffect *effect = nullptr;

    // Answers the version question with 2400, meaning VST 2.4, and anything else with 0. It is
    // static because the entry point takes a plain function pointer, and the plug-in may call it
    // before that entry has returned.
    static t_fstPtrInt host(AEffect *, int opcode, int, t_fstPtrInt, void *, float)
    {
        return opcode == audioMasterVersion ? 2400 : 0;
    }

    explicit BareHost(int block)
    {
        // RTLD_NOW resolves the plug-in's symbols here, so that no lazy binding falls into the
        // measured calls.
        void *lib = dlopen(kPlate, RTLD_NOW | RTLD_LOCAL);
        using Entry = AEffect *(*)(t_fstPtrInt (*)(AEffect *, int, int, t_fstPtrInt, void *, float));
        // The test of lib matters: in glibc a null handle means RTLD_DEFAULT, and the search for
        // "main" could then find this program's own.
        auto entry = lib ? reinterpret_cast<Entry>(dlsym(lib, "main")) : nullptr;
        effect = entry ? entry(host) : nullptr;
        if (!effect)
            return;
        // The order counts: the instance is opened first, told its rate and largest block while
        // still switched off, and only then switched on by effMainsChanged with 1.
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.f);
        effect->dispatcher(effect, effSetBlockSize, 0, block, nullptr, 0);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0);
        effect->dispatcher(effect, 71, 0, 0, nullptr, 0); // start process
    }
    ~BareHost()
    {
        if (effect)
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0);
    }
};

void BM_WrapperPerform(benchmark::State &state)
{
    const long block = long(state.range(0));
    t_object *w = makeWrapper(kPlate);
    if (!w) {
        state.SkipWithError("no Dragonfly Plate");
        return;
    }
    prepare(w, block);
    std::vector<std::vector<float>> ch(2, std::vector<float>(size_t(block)));
    float *p[2] = {ch[0].data(), ch[1].data()};
    long phase = 0;
    for (auto _ : state) {
        // Filling is kept out of the time. It is repeated for each block because processing may
        // overwrite the buffers.
        state.PauseTiming();
        fill(ch, phase);
        state.ResumeTiming();
        // The gensym lookup and the method dispatch are inside the timed part, so the figure
        // includes what it costs to send the message. The two nulls stand where allocCheck passes
        // its MIDI buffers.
        object_method(w, gensym("perform"), p, reinterpret_cast<void *>(2L), reinterpret_cast<void *>(block), nullptr,
                      nullptr);
    }
    object_free(w);
}
BENCHMARK(BM_WrapperPerform)->Arg(32)->Arg(512)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BareProcessReplacing(benchmark::State &state)
{
    const int block = int(state.range(0));
    BareHost bare(block);
    if (!bare.effect) {
        state.SkipWithError("no Dragonfly Plate");
        return;
    }
    std::vector<std::vector<float>> ch(2, std::vector<float>(size_t(block)));
    float *p[2] = {ch[0].data(), ch[1].data()};
    long phase = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill(ch, phase);
        state.ResumeTiming();
        // The same pointers serve as input and output, so the plug-in works in place.
        bare.effect->processReplacing(bare.effect, p, p, block);
    }
}
BENCHMARK(BM_BareProcessReplacing)->Arg(32)->Arg(512)->Repetitions(5)->ReportAggregatesOnly(true);

// 1,000 blocks of 64 are 64,000 samples, about 1.45 seconds of sound at 44100 Hz.
constexpr int kOnceBlocks = 1000;
constexpr long kOnceBlock = 64;

// What kivbench_measured needs for one run. Exactly one of wrapper and bare has to be set: a null
// wrapper selects bare, which is then used without a check. Neither is owned here; runOnce
// releases both.
struct Once {
    t_object *wrapper = nullptr;
    BareHost *bare = nullptr;
    // Two channels of 64 samples. An int does not convert implicitly to a vector, so these braces
    // select the constructor taking a count and a value.
    std::vector<std::vector<float>> ch{2, std::vector<float>(kOnceBlock)};
    long phase = 0;
};

} // namespace

// Only this function's instructions count (--toggle-collect=kivbench_measured):
// the same blocks through either path, filling included in both.
extern "C" __attribute__((noinline)) void kivbench_measured(Once *o)
{
    float *p[2] = {o->ch[0].data(), o->ch[1].data()};
    for (int b = 0; b < kOnceBlocks; b++) {
        fill(o->ch, o->phase);
        if (o->wrapper)
            object_method(o->wrapper, gensym("perform"), p, reinterpret_cast<void *>(2L),
                          reinterpret_cast<void *>(kOnceBlock), nullptr, nullptr);
        else
            o->bare->effect->processReplacing(o->bare->effect, p, p, int(kOnceBlock));
    }
}

namespace {

// Returns 1 when the plug-in cannot be opened and 2 for an unknown case. Loading and freeing stay
// outside kivbench_measured, so they do not enter its instruction count.
int runOnce(const std::string &which)
{
    Once o;
    std::unique_ptr<BareHost> bare;
    if (which == "perform") {
        o.wrapper = makeWrapper(kPlate);
        if (!o.wrapper)
            return 1;
        prepare(o.wrapper, kOnceBlock);
    } else if (which == "harness") {
        bare = std::make_unique<BareHost>(int(kOnceBlock));
        if (!bare->effect)
            return 1;
        o.bare = bare.get();
    } else {
        std::fprintf(stderr, "unknown case %s\n", which.c_str());
        return 2;
    }
    kivbench_measured(&o);
    if (o.wrapper)
        object_free(o.wrapper);
    return 0;
}

std::string testVst(const char *given)
{
    if (given && *given)
        return given;
    char self[PATH_MAX] = "";
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // program in /b/bench thus looks for /b/bench/../tests/bundles/vst/testvst.so.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tests/bundles/vst/testvst.so";
}

int allocCheck(const std::string &file)
{
#if !KIV_BENCH_COUNTS_ALLOCATIONS
    std::printf("allocations are not counted under a sanitizer\n");
    return 0;
#else
    t_object *w = makeWrapper(file);
    if (!w) {
        std::fprintf(stderr, "no test plug-in at %s\n", file.c_str());
        return 1;
    }
    prepare(w, 64);
    std::vector<std::vector<float>> ch(2, std::vector<float>(64, 0.25f));
    float *p[2] = {ch[0].data(), ch[1].data()};
    // Raw bytes hold a header followed by room for 8 events of 4 bytes, 32 bytes in all; capacity
    // below has to agree with that room.
    std::vector<unsigned char> inBytes(sizeof(t_midieventbuf) + 4 * 8), outBytes(sizeof(t_midieventbuf) + 4 * 8);
    auto *in = reinterpret_cast<t_midieventbuf *>(inBytes.data());
    auto *out = reinterpret_cast<t_midieventbuf *>(outBytes.data());
    in->capacity = out->capacity = 8;
    // A note-on for key 60, controller 7 set to 90, and the note-off for the same key.
    const unsigned char events[3][4] = {{0x90, 60, 100, 0}, {0xB0, 7, 90, 0}, {0x80, 60, 0, 0}};
    std::memcpy(in->events, events, sizeof events);
    // Looked up once here, so that interning the name is not part of the counted run.
    symbol *perform = gensym("perform");
    auto run = [&](int n) {
        for (int i = 0; i < n; i++) {
            // The counts are set again for each block; with out starting from 0, its final value
            // tells how many events the last block gave back.
            in->count = 3;
            out->count = 0;
            object_method(w, perform, p, reinterpret_cast<void *>(2L), reinterpret_cast<void *>(64L), in, out);
        }
    };
    // Buffers that swap between the wrapper and the instance reach their
    // size in the first blocks.
    run(8);
    // The tally is cleared before the gate opens and read after it closes, because printf below
    // may allocate as well.
    g_allocations.store(0);
    g_counting.store(true);
    run(10000);
    g_counting.store(false);
    const long made = g_allocations.load();
    std::printf("allocations in 10000 performs with MIDI both ways: %ld (events back in the last: %lld)\n", made,
                (long long)out->count);
    object_free(w);
    // Passing needs the three events back as well as a zero tally; without that, a plug-in that
    // dropped its MIDI would pass by doing less work.
    return made == 0 && out->count == 3 ? 0 : 1;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    // These two options are handled before the benchmark library sees the arguments, and the first
    // one found decides the run.
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--once=", 7) == 0)
            return runOnce(argv[i] + 7);
        // The prefix is 13 characters long, so argv[i][13] is either the equals sign, with the
        // file name from 14 on, or the end of the string, which selects the default file.
        if (std::strncmp(argv[i], "--alloc-check", 13) == 0)
            return allocCheck(testVst(argv[i][13] == '=' ? argv[i] + 14 : nullptr));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
