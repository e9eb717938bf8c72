// What the connectivity analyses must answer on a network, worked out with
// Boost Graph, so that the benchmarks compare the analysts' results before
// they time them. The network is given as its arcs (arc ID, from-node ID,
// to-node ID) over the node IDs 1..nodes. Every answer is sorted, so that it
// compares with an analyst's result sorted the same way.
// The bodies are in bench/support/ConnectivityCheck.cpp (library
// tvbenchsupport).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tvbench {

// Ends the row when ours differs from what Boost answers (both sorted);
// true when equal.
bool Same(benchmark::State& st, const char* what, const std::vector<long>& ours, const std::vector<long>& boost);

struct CheckArc {
    long id;
    long from;
    long to;
};

// The nodes a downstream walk from the start meets (along the arcs), the
// start itself only when an arc leads back to it.
std::vector<long> ReachableNodes(const std::vector<CheckArc>& arcs, long nodes, long start);

// The nodes other than s and t that every directed walk from s to t passes
// (the dominators of t), and the arcs that every such walk uses. Empty when t
// cannot be reached.
std::vector<long> DominatorNodes(const std::vector<CheckArc>& arcs, long nodes, long s, long t);
std::vector<long> DominatorArcs(const std::vector<CheckArc>& arcs, long nodes, long s, long t);

// The same for walks that take the arcs either way: the cut vertices and the
// bridges that separate s from t. Empty when t cannot be reached or is s.
std::vector<long> SeparatingNodes(const std::vector<CheckArc>& arcs, long nodes, long s, long t);
std::vector<long> SeparatingArcs(const std::vector<CheckArc>& arcs, long nodes, long s, long t);

// A result array of an analyst as a sorted vector of signed 32-bit IDs.
template <class Array>
std::vector<long> SortedIDs(const Array& a)
{
    std::vector<long> v;
    for (int i = 0; i < a.GetSize(); ++i)
        v.push_back(static_cast<long>(static_cast<int32_t>(a[i])));
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace tvbench
