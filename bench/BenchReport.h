// Prints, after the usual console output, one line per compared row: the
// wall and processor time of each implementation and the ratios of ours to
// each peer, with the load average of the machine before and after the run.
//
// Benchmarks are named "<row>/<implementation>". Implementations whose name
// starts with "tvcore" are ours, those starting with "own-" are ours but no
// peer (our own transaction row, the engine's plain read, a share of a
// larger run): they are printed without a ratio and never stand for ours.
// All others are peers.
//
// Every row compares one fixed implementation of ours, chosen before the
// run, never the faster of several: the one the program names
// (RunWithRatios' third argument) when the row has it, else the row's only
// one, else the one named "tvcore", else the first one registered. It is
// marked with '*'.
//
// The processor time is that of the benchmark's thread, or of the whole
// process for benchmarks registered with MeasureProcessCPUTime (rows that
// run several threads). With repetitions the median of the repetitions is
// used. A ratio below 1 means ours is faster.
//
// On a busy machine run with --benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true.
//
// Quick mode: with TVBENCH_QUICK=1 in the environment, programs shrink
// their inputs (tvbench::Size) so that the whole suite runs in minutes; the
// figures of a quick run are for checking the programs, not for reporting.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tvbench {

// True when TVBENCH_QUICK asks for the quick sizes.
inline bool Quick()
{
    const char* q = std::getenv("TVBENCH_QUICK");
    return q && *q && std::string(q) != "0";
}

// The size of an input: full normally, quick in quick mode.
inline long Size(long full, long quick) { return Quick() ? quick : full; }

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline std::string LoadAverage()
{
    std::string out = "?";
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        double a = 0, b = 0, c = 0;
        if (std::fscanf(f, "%lf %lf %lf", &a, &b, &c) == 3) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", a, b, c);
            out = buf;
        }
        std::fclose(f);
    }
    return out;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The median of the times (0 for none).
    static double Median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    explicit RatioReporter(const char* pszFixedOurs = nullptr)
        : m_fixedOurs(pszFixedOurs ? pszFixedOurs : ""), m_loadBefore(LoadAverage())
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // The registered name, without the suffixes Google Benchmark
            // adds for iterations, repetitions or the processor-time kind.
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            size_t slash = name.rfind('/');
            if (slash == std::string::npos)
                continue;
            std::string row = name.substr(0, slash);
            std::string impl = name.substr(slash + 1);
            if (m_rows.find(row) == m_rows.end())
                m_order.push_back(row);
            auto& impls = m_rows[row];
            auto it = std::find_if(impls.begin(), impls.end(), [&](const Impl& e) { return e.name == impl; });
            if (it == impls.end()) {
                it = impls.insert(impls.end(), Impl{impl, run.family_index, {}, {}});
            }
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            it->wall.push_back(run.GetAdjustedRealTime() / unit);
            it->cpu.push_back(run.GetAdjustedCPUTime() / unit);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nload average before: %s, after: %s (%s build of the benchmarks)\n", m_loadBefore.c_str(),
                    LoadAverage().c_str(),
#ifdef NDEBUG
                    "optimised"
#else
                    "UNOPTIMISED"
#endif
        );
        std::printf("%-44s %-30s %12s %12s %10s %10s\n", "row", "implementation", "wall", "cpu", "cpu ratio",
                    "wall ratio");
        // Rows in name order (interleaved runs come in random order); within
        // a row, ours first.
        std::sort(m_order.begin(), m_order.end());
        for (const std::string& row : m_order) {
            std::vector<Impl>& impls = m_rows[row];
            std::stable_sort(impls.begin(), impls.end(), [](const Impl& a, const Impl& b) {
                const int ka = Kind(a.name), kb = Kind(b.name);
                return ka != kb ? ka < kb : a.family < b.family;
            });
            const Impl* fixed = FixedOurs(impls);
            double oursWall = 0, oursCpu = 0;
            if (fixed) {
                oursWall = Median(fixed->wall);
                oursCpu = Median(fixed->cpu);
            }
            for (const Impl& impl : impls) {
                const double wall = Median(impl.wall), cpu = Median(impl.cpu);
                std::string label = impl.name;
                if (&impl == fixed)
                    label += " *";
                std::printf("%-44s %-30s %12s %12s", row.c_str(), label.c_str(), Format(wall).c_str(),
                            Format(cpu).c_str());
                if (Kind(impl.name) == kPeer && fixed && wall > 0 && cpu > 0)
                    std::printf(" %10.2f %10.2f", oursCpu / cpu, oursWall / wall);
                std::printf("\n");
            }
        }
        std::fflush(stdout);
    }

protected:
    // An implementation of a row and its times, in seconds, one per run.
    struct Impl {
        std::string name;
        int64_t family;
        std::vector<double> wall, cpu;
    };

    // The implementation of that name in a row; null when none ran.
    const Impl* Find(const std::string& row, const std::string& impl) const
    {
        const auto it = m_rows.find(row);
        if (it == m_rows.end())
            return nullptr;
        for (const Impl& e : it->second)
            if (e.name == impl)
                return &e;
        return nullptr;
    }

private:
    enum { kOurs = 0, kOwn = 1, kPeer = 2 };

    static int Kind(const std::string& name)
    {
        if (name.rfind("tvcore", 0) == 0)
            return kOurs;
        if (name.rfind("own-", 0) == 0)
            return kOwn;
        return kPeer;
    }

    // The implementation of ours the row's ratios use (impls sorted, ours
    // first in registration order).
    const Impl* FixedOurs(const std::vector<Impl>& impls) const
    {
        std::vector<const Impl*> ours;
        for (const Impl& impl : impls) {
            if (Kind(impl.name) == kOurs)
                ours.push_back(&impl);
        }
        if (ours.empty())
            return nullptr;
        for (const char* want : {m_fixedOurs.c_str(), "tvcore"}) {
            for (const Impl* impl : ours) {
                if (*want && impl->name == want)
                    return impl;
            }
            if (ours.size() == 1)
                return ours.front();
        }
        return ours.front();
    }

    static std::string Format(double seconds)
    {
        char buf[32];
        if (seconds >= 1e-1)
            std::snprintf(buf, sizeof buf, "%.3f s", seconds);
        else if (seconds >= 1e-4)
            std::snprintf(buf, sizeof buf, "%.3f ms", seconds * 1e3);
        else if (seconds >= 1e-7)
            std::snprintf(buf, sizeof buf, "%.3f us", seconds * 1e6);
        else
            std::snprintf(buf, sizeof buf, "%.1f ns", seconds * 1e9);
        return buf;
    }

    std::string m_fixedOurs;
    std::string m_loadBefore;
    std::vector<std::string> m_order;
    std::map<std::string, std::vector<Impl>> m_rows;
};

// The program's main: runs the registered benchmarks with the ratio table.
// pszFixedOurs names the implementation of ours the ratios use where a row
// has it.
inline int RunWithRatios(int argc, char** argv, const char* pszFixedOurs = nullptr)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(pszFixedOurs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace tvbench
