// Shared by the benchmarks that print comparisons after the usual table.
#pragma once

#include <cstring>

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kivbench {

// The console table, keeping as well each run's adjusted real time per
// iteration, in nanoseconds, by run name.
class TimeKeeper : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred && r.iterations)
                ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of the run called name, or of one named name plus a suffix
    // such as "/iterations:N"; -1 when there is none.
    double timeOf(const std::string &name) const
    {
        for (const auto &[run, t] : ns)
            if (run == name || run.rfind(name + "/", 0) == 0)
                return t;
        return -1;
    }
};

// Keeps each run's CPU time per iteration by run name.
class CpuKeeper : public TimeKeeper {
public:
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred && r.iterations)
                cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        TimeKeeper::ReportRuns(runs);
    }
    // The median of repeated runs when there is one.
    double cpuOf(const std::string &name) const
    {
        double any = -1;
        for (const auto &[run, t] : cpu) {
            if (run != name && run.rfind(name + "/", 0) != 0)
                continue;
            if (run.size() > 7 && run.compare(run.size() - 7, 7, "_median") == 0)
                return t;
            auto endsWith = [&run](const char *tail) {
                size_t n = std::strlen(tail);
                return run.size() > n && run.compare(run.size() - n, n, tail) == 0;
            };
            if (any < 0 && !endsWith("_mean") && !endsWith("_stddev") && !endsWith("_cv"))
                any = t;
        }
        return any;
    }
};

// Runs the benchmarks the command line selects into reporter; false when the
// command line holds arguments the library does not know.
inline bool runSelected(int &argc, char **argv, TimeKeeper &reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

// The median CPU time of each repeated run, in the benchmark's unit, by the
// name it was registered under: CPU time is what other work on the machine
// disturbs least.
class MedianKeeper : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred && r.aggregate_name == "median")
                ms[r.run_name.str()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double of(const std::string &name) const
    {
        for (const auto &[run, t] : ms)
            if (run == name || run.rfind(name + "/", 0) == 0)
                return t;
        return -1;
    }
};

} // namespace kivbench
