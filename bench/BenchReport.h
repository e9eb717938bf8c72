// Prints, after the usual console output, one line per compared row: the
// time of each implementation and the ratio of ours to each peer.
//
// Benchmarks are named "<row>/<implementation>"; implementations whose name
// starts with "tvcore" are ours, the others are peers. With repetitions the
// median of the repetitions is used. A ratio below 1 means ours is faster.
// The ratio is that of our fastest implementation in the row, or, when the
// program names one (RunWithRatios' third argument), always that one's (in a
// row without it, that of our only implementation there).
// On a busy machine run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true.
// The bodies are in bench/support/BenchReport.cpp (library tvbenchsupport,
// which every benchmark program links).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tvbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(const char* pszFixedOurs = nullptr) : m_fixedOurs(pszFixedOurs ? pszFixedOurs : "") {}

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    std::string m_fixedOurs;
    std::vector<std::string> m_order;
    std::map<std::string, std::vector<std::pair<std::string, std::vector<double>>>> m_rows;
};

// The program's main: runs the registered benchmarks with the ratio table.
// pszFixedOurs names the implementation of ours the ratios use.
int RunWithRatios(int argc, char** argv, const char* pszFixedOurs = nullptr);

}  // namespace tvbench
