// The ratio table of the benchmark programs (see bench/BenchReport.h).
#include "BenchReport.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tvbench {

namespace {

// Sorts the caller's vector in place and needs at least one value, which holds because ReportRuns
// adds a time to each list it creates. An even count averages the two middle values: {1, 2, 3, 10}
// gives 2.5.
double Median(std::vector<double>& v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Format(double seconds)
{
    // Each unit starts at a tenth of itself, so 0.25 s prints as "0.250 s" and 0.05 s as "50.000
    // ms".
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

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Aggregate runs are left out because Finalize takes its own median of the single
        // repetitions.
        if (run.run_type != Run::RT_Iteration || run.error_occurred)
            continue;
        std::string name = run.benchmark_name();
        // The last slash parts row from implementation: "window/1e6/1%/tvcore-rstar" gives
        // "window/1e6/1%" and "tvcore-rstar".
        size_t slash = name.rfind('/');
        if (slash == std::string::npos)
            continue;
        std::string row = name.substr(0, slash);
        std::string impl = name.substr(slash + 1);
        // This test must come before m_rows[row], which creates the entry; after it the row would
        // never reach m_order.
        if (m_rows.find(row) == m_rows.end())
            m_order.push_back(row);
        auto& impls = m_rows[row];
        auto it = std::find_if(impls.begin(), impls.end(), [&](const auto& e) { return e.first == impl; });
        if (it == impls.end())
            it = impls.insert(impls.end(), {impl, {}});
        // The adjusted time is per iteration in the run's own unit; dividing by the multiplier
        // gives seconds, so 2.5 ms becomes 2.5 / 1e3 = 0.0025.
        it->second.push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %-22s %12s %9s\n", "row", "implementation", "time", "ours/it");
    // Rows in name order (interleaved runs come in random order); within
    // a row, ours first.
    std::sort(m_order.begin(), m_order.end());
    for (auto& [row, impls] : m_rows) {
        std::stable_sort(impls.begin(), impls.end(), [](const auto& a, const auto& b) {
            bool oursA = a.first.rfind("tvcore", 0) == 0, oursB = b.first.rfind("tvcore", 0) == 0;
            return oursA != oursB ? oursA : a.first < b.first;
        });
    }
    for (const std::string& row : m_order) {
        std::vector<std::pair<std::string, double>> impls;
        for (auto& [impl, times] : m_rows[row])
            impls.emplace_back(impl, Median(times));
        std::vector<std::pair<std::string, double>> ours;
        for (const auto& [impl, t] : impls) {
            if (impl.rfind("tvcore", 0) == 0)
                ours.emplace_back(impl, t);
        }
        // Infinity means there is no time of ours to compare with, and the ratio column then stays
        // blank. Without a fixed name the fastest of ours counts; with one, only that
        // implementation does, unless the row has a single one of ours.
        double bestOurs = std::numeric_limits<double>::infinity();
        for (const auto& [impl, t] : ours) {
            if (m_fixedOurs.empty())
                bestOurs = std::min(bestOurs, t);
            else if (impl == m_fixedOurs || ours.size() == 1)
                bestOurs = t;
        }
        for (const auto& [impl, t] : impls) {
            bool isOurs = impl.rfind("tvcore", 0) == 0;
            std::printf("%-44s %-22s %12s", row.c_str(), impl.c_str(), Format(t).c_str());
            // Below 1 ours is faster: 2 ms against 4 ms prints 0.50.
            if (!isOurs && bestOurs < std::numeric_limits<double>::infinity())
                std::printf(" %9.2f", bestOurs / t);
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

int RunWithRatios(int argc, char** argv, const char* pszFixedOurs)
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
