// Peer ÷ ours for named pairs of Google Benchmark runs, printed after the runs with the
// goal in the label.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace BenchSupport {

// Keeps each benchmark's real and CPU time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    // Real time, and CPU time beside it: on a loaded machine the CPU times of these
    // single-threaded loops are the steadier figure.
    void printRatio(const char *what, const std::string &ours, const std::string &peer,
                    const char *peerName = "libsndfile") const
    {
        const auto o = m_times.find(ours), p = m_times.find(peer);
        if (o == m_times.end() || p == m_times.end() || !(o->second.first > 0) || !(o->second.second > 0))
            return;
        std::printf("%-44s %s %9.2f ms / ours %9.2f ms = %.2fx (CPU %.2fx)\n", what, peerName,
                    p->second.first, o->second.first, p->second.first / o->second.first,
                    p->second.second / o->second.second);
    }

private:
    std::map<std::string, std::pair<double, double>> m_times; // real, CPU
};

} // namespace BenchSupport
