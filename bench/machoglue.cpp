// Binding the plug-in interface framework, in one run: machoglue_init (load,
// 1,931 look-ups and calls) as the median of 20, against a headless start-up
// of the application; and one API call made from an external through the
// framework, against the same call made directly.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/pathtable_internal.h"
#include "kiv/atom.h"
#include "system/macho/machoglue_internal.h"

extern "C" void kivbench_direct_loop(t_atom *a, long n);

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path buildDir()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One headless run of the application that quits after a millisecond; -1
// when it could not be run or failed.
double startupMs(const fs::path &home)
{
    std::string bin = (buildDir() / "bin" / "kiv").string();
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0 && v.rfind("KIV_APP_DIR=", 0) != 0)
            env.push_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {bin, "-nogui", "-time=1"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    auto t0 = Clock::now();
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return msSince(t0);
}

// Nanoseconds per call of the loop, the best of five runs.
double nsPerCall(void (*loop)(t_atom *, long))
{
    constexpr long kCalls = 20000000;
    t_atom a;
    double best = 1e30;
    for (int r = 0; r < 5; ++r) {
        auto t0 = Clock::now();
        loop(&a, kCalls);
        best = std::min(best, msSince(t0) * 1e6 / double(kCalls));
    }
    return best;
}

} // namespace

int main()
{
    // The build tree's framework in its private place: bin/ is the application folder.
    fs::path bin = buildDir() / "bin";
    setenv("KIV_APP_DIR", bin.c_str(), 1);
    kiv::pathtable::forgetAppFolder();
    kiv::macho::setSystemPlace((buildDir() / "no-system-place").string());

    std::vector<double> inits;
    for (int i = 0; i < 20; ++i) {
        auto t0 = Clock::now();
        machoglue_init();
        inits.push_back(msSince(t0));
        if (!kiv::macho::bound()) {
            std::fprintf(stderr, "the framework did not bind (is %s/Contents/Frameworks built?)\n", bin.c_str());
            return 1;
        }
        machoglue_close();
    }

    char home[] = "/tmp/kivbench-glue-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i) {
        double ms = startupMs(home);
        if (ms < 0) {
            std::fprintf(stderr, "kiv -nogui -time=1 did not run\n");
            return 1;
        }
        starts.push_back(ms);
    }
    std::error_code ec;
    fs::remove_all(home, ec);

    // The external is loaded while the framework is bound, as at run time.
    machoglue_init();
    void *caller = dlopen(KIVBENCH_CALLER, RTLD_NOW | RTLD_LOCAL);
    auto through = caller ? reinterpret_cast<void (*)(t_atom *, long)>(dlsym(caller, "kivbench_setlong_loop")) : nullptr;
    if (!through) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    double direct = nsPerCall(kivbench_direct_loop), viaFramework = nsPerCall(through);
    dlclose(caller);
    machoglue_close();

    double init = median(inits), start = median(starts);
    std::printf("machoglue_init, median of 20:     %.3f ms (goal <= 3 ms)\n", init);
    std::printf("headless start-up, median of 5:   %.1f ms; binding %.2f%% of it (goal <= 5%%)\n", start,
                100.0 * init / start);
    std::printf("atom_setlong direct:              %.2f ns\n", direct);
    std::printf("atom_setlong through framework:   %.2f ns; %+.2f ns (goal <= 2 ns)\n", viaFramework,
                viaFramework - direct);
    bool ok = init <= 3.0 && init <= 0.05 * start && viaFramework - direct <= 2.0;
    std::printf("%s\n", ok ? "within the goals" : "OVER A GOAL");
    return ok ? 0 : 2;
}
