// Reference answers for the connectivity tests, computed by Boost Graph on
// plain in-memory graphs: the nodes and arcs that every path between two
// nodes uses.
#pragma once

#include <vector>

namespace tvtest {

struct RefArc {
    long id;
    long from;
    long to;
};

// Directed: the dominators of the end on the paths from the start (Boost's
// dominator tree), from the end's side; the ends are not listed.
std::vector<long> RefDirectedCriticalNodes(const std::vector<RefArc>& arcs, long nStart, long nEnd);
// Directed: the arcs whose removal cuts the end off from the start (by
// brute force), from the end's side.
std::vector<long> RefDirectedCriticalArcs(const std::vector<RefArc>& arcs, long nStart, long nEnd);
// Undirected: the cut vertices (Boost's articulation points) that separate
// the two nodes, from the end's side.
std::vector<long> RefUndirectedCriticalNodes(const std::vector<RefArc>& arcs, long nStart, long nEnd);
// Undirected: the bridges (one-arc biconnected components, Boost) that
// separate the two nodes, from the end's side.
std::vector<long> RefUndirectedCriticalArcs(const std::vector<RefArc>& arcs, long nStart, long nEnd);
// Whether the end can be reached from the start (one arc left out when
// nSkipArc is not -1, one node when nSkipNode is not -1).
bool RefReaches(const std::vector<RefArc>& arcs, long nStart, long nEnd, bool bDirected, long nSkipArc = -1,
                long nSkipNode = -1);

}  // namespace tvtest
