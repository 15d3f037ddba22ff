// The whole process: start the headless application, load a patcher, run its
// loadbang and quit. One patcher is a chain of 10,000 boxes (a loadbang, 9,998
// "+ 1" and a print at the end, which must report 9998); the other is empty.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kChainBoxes = 10000;

// The application beside the benchmarks in the build tree: bin/kiv.
std::string kivBinary()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "bin" / "kiv").string();
}

// One temporary folder per process, holding the patchers and the home folder.
const fs::path &workDir()
{
    static fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "kivbench-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        const char *made = mkdtemp(buf.data());
        return fs::path(made ? made : "/tmp");
    }();
    return dir;
}

std::string box(int n, const std::string &text)
{
    return "{\"box\":{\"kivclass\":\"newobj\",\"id\":\"obj-" + std::to_string(n) + "\",\"text\":\"" + text +
           "\",\"patching_rect\":[20.0," + std::to_string(20 + 30 * n) + ".0,60.0,22.0]}}";
}

std::string writePatcher(const char *name, int boxes)
{
    std::string json = "{\"patcher\":{\"fileversion\":1,\"rect\":[40.0,60.0,640.0,480.0],\"boxes\":[";
    for (int i = 1; i <= boxes; ++i) {
        const char *text = i == 1 ? "loadbang" : i == boxes ? "print chain" : "+ 1";
        json += (i > 1 ? "," : "") + box(i, text);
    }
    json += "],\"lines\":[";
    for (int i = 1; i < boxes; ++i)
        json += std::string(i > 1 ? "," : "") + "{\"patchline\":{\"source\":[\"obj-" + std::to_string(i) +
                "\",0],\"destination\":[\"obj-" + std::to_string(i + 1) + "\",0]}}";
    json += "]}}\n";
    fs::path file = workDir() / name;
    std::ofstream(file) << json;
    return file.string();
}

// Runs kiv headless on the file until it quits; its standard output, or
// nothing with ok false when it could not be run or did not exit with 0.
// Headless by "-nogui", or (nogui false) by having no display at all.
std::string runKiv(const std::string &file, bool &ok, bool nogui = true)
{
    ok = false;
    static const std::string home = (workDir() / "home").string();
    fs::create_directories(home);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0)
            continue;
        if (!nogui && (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0))
            continue;
        env.push_back(v);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string bin = kivBinary();
    std::vector<std::string> args = {bin, "-time=0", file};
    if (nogui)
        args.insert(args.begin() + 1, "-nogui");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(out[0]);
    return text;
}

void runProcess(benchmark::State &state, const std::string &file, const std::string &expected, bool nogui = true)
{
    for (auto _ : state) {
        bool ok = false;
        std::string out = runKiv(file, ok, nogui);
        if (!ok) {
            state.SkipWithError("kiv did not run or did not exit with status 0");
            return;
        }
        if (out.find(expected) == std::string::npos) {
            state.SkipWithError(("the loadbang did not reach the end of the chain; output: " + out.substr(0, 200))
                                    .c_str());
            return;
        }
    }
}

void BM_ProcessChain10000(benchmark::State &state)
{
    static const std::string file = writePatcher("chain.kivpat", kChainBoxes);
    // The value matters, not how the console names the print box.
    runProcess(state, file, ": " + std::to_string(kChainBoxes - 2) + "\n");
}

void BM_ProcessEmptyPatcher(benchmark::State &state)
{
    static const std::string file = writePatcher("empty.kivpat", 0);
    runProcess(state, file, "");
}

// Headless because there is no display: the same start-up as "-nogui".
void BM_ProcessEmptyPatcherNoDisplay(benchmark::State &state)
{
    static const std::string file = writePatcher("empty.kivpat", 0);
    runProcess(state, file, "", false);
}

} // namespace

BENCHMARK(BM_ProcessChain10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessEmptyPatcher)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessEmptyPatcherNoDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(workDir(), ec);
    return 0;
}
