// The depth-first walk of the river analyses (loops, connected pieces,
// pruning, flow directions) over an undirected adjacency of node indexes.
// Internal to the analyses; not exported.
#pragma once

#include "afx/Collections.h"

#include <cstdint>
#include <vector>

namespace tv {
namespace river {

// One passable record of a node: the neighbour's node index and the arc's
// position in the arc table.
struct Step {
    long nNeighbour;
    long nArc;
};

// Per node its passable records in list order (blocked records and records
// of arcs the arc table does not hold left out); a node without a list has
// none.
using Adjacency = std::vector<std::vector<Step>>;

// Adds one walk's direction of an arc (0, 1, 2 or 3: not reached) to the
// arc's total over the walks so far: the first direction a walk gives is
// taken, opposite directions of two walks give 2, and 2 stays.
inline void MergeDirection(long& nTotal, long nWalk)
{
    if (nTotal == 2)
        return;
    if ((nTotal == 1 && nWalk == 0) || (nTotal == 0 && nWalk == 1))
        nTotal = 2;
    else if (nTotal == 3 && nWalk != 3)
        nTotal = nWalk;
}

// A walk's directions before it starts: nArcs arcs, none reached (3).
inline void UnreachedDirections(CDWordArray& directions, long nArcs)
{
    directions.SetSize(nArcs);
    for (long k = 0; k < nArcs; ++k)
        directions[static_cast<int>(k)] = 3;
}

// What the direction builders write: per arc the merged direction of the
// walks from the sources and outlets so far (3 before any), per node its
// start type (0 none, 1 source, 2 outlet).
struct DirectionTotals {
    DirectionTotals(long nNodes, long nArcs)
        : totals(static_cast<size_t>(nArcs), 3), types(static_cast<size_t>(nNodes), 0)
    {
    }
    // A start at node index idx of type nType, with its walk's direction
    // of every arc.
    void Add(long idx, long nType, const CDWordArray& walk)
    {
        types[static_cast<size_t>(idx)] = nType;
        for (size_t k = 0; k < totals.size(); ++k)
            MergeDirection(totals[k], static_cast<long>(walk[static_cast<int>(k)]));
    }

    std::vector<long> totals;
    std::vector<long> types;
};

// The walk keeps, per node, a visited mark, its parent and the arc it was
// entered by. Entering a node it goes on at its first record leading to a
// node not visited yet; a node whose records are used up hands back to its
// parent. Visited marks persist from walk to walk; the arc marks of loop
// marking belong to one walk.
class Walk {
public:
    Walk(const Adjacency& adjacency, long nArcs)
        : m_adj(adjacency),
          m_visited(adjacency.size(), 0),
          m_parent(adjacency.size(), -1),
          m_entry(adjacency.size(), -1),
          m_depth(adjacency.size(), 0),
          m_nodeWalk(adjacency.size(), 0),
          m_walkOf(static_cast<size_t>(nArcs), 0),
          m_walkMark(static_cast<size_t>(nArcs), 0)
    {
        onLoop.assign(static_cast<size_t>(nArcs), 0);
        scanned.assign(static_cast<size_t>(nArcs), 0);
    }

    bool Visited(long n) const { return m_visited[static_cast<size_t>(n)] != 0; }

    // One walk from the node. With bLoops, an arc that leads to a node this
    // walk visited and that the walk has not used closes a loop: it and the
    // walk's arcs from both its ends up to where their branches meet get
    // onLoop 2 (so every arc on a cycle does). Every arc a node of the walk
    // scans gets scanned 1. onEnter(node, neighbour, arc) is called as the
    // walk enters a node.
    template <class OnEnter>
    void Run(long nStart, bool bLoops, OnEnter onEnter)
    {
        ++m_walk;
        const size_t s = static_cast<size_t>(nStart);
        m_visited[s] = 1;
        m_nodeWalk[s] = m_walk;
        m_parent[s] = -1;
        m_entry[s] = -1;
        m_depth[s] = 0;
        struct Frame {
            long node;
            size_t next;
        };
        std::vector<Frame> stack{{nStart, 0}};
        while (!stack.empty()) {
            const long node = stack.back().node;
            const std::vector<Step>& steps = m_adj[static_cast<size_t>(node)];
            bool bEntered = false;
            while (stack.back().next < steps.size()) {
                const Step st = steps[stack.back().next++];
                const size_t k = static_cast<size_t>(st.nArc);
                const size_t nb = static_cast<size_t>(st.nNeighbour);
                scanned[k] = 1;
                if (!m_visited[nb]) {
                    m_visited[nb] = 1;
                    m_nodeWalk[nb] = m_walk;
                    m_parent[nb] = node;
                    m_entry[nb] = st.nArc;
                    m_depth[nb] = m_depth[static_cast<size_t>(node)] + 1;
                    SetMark(k, 1);
                    onEnter(node, st.nNeighbour, st.nArc);
                    stack.push_back({st.nNeighbour, 0});
                    bEntered = true;
                    break;
                }
                if (bLoops && Mark(k) == 0)
                    CloseLoop(node, st.nNeighbour, k);
            }
            if (!bEntered)
                stack.pop_back();
        }
    }
    void Run(long nStart, bool bLoops)
    {
        Run(nStart, bLoops, [](long, long, long) {});
    }

    std::vector<unsigned char> onLoop;   // 2: on a loop
    std::vector<unsigned char> scanned;  // 1: scanned by a walk

private:
    unsigned char Mark(size_t k) const { return m_walkOf[k] == m_walk ? m_walkMark[k] : 0; }
    void SetMark(size_t k, unsigned char m)
    {
        m_walkOf[k] = m_walk;
        m_walkMark[k] = m;
    }
    void Loop(size_t k)
    {
        SetMark(k, 2);
        onLoop[k] = 2;
    }
    // The arc k from node g to the visited node p. p is an ancestor of g
    // unless a record blocked one way let the walk reach p on another
    // branch; then both branches are climbed to where they meet. A node of
    // an earlier walk (reached over such a record) closes no loop this walk
    // can tell.
    void CloseLoop(long g, long p, size_t k)
    {
        if (m_nodeWalk[static_cast<size_t>(p)] != m_walk)
            return;
        Loop(k);
        long a = g;
        long b = p;
        while (a != b) {
            long& up = m_depth[static_cast<size_t>(a)] >= m_depth[static_cast<size_t>(b)] ? a : b;
            const size_t u = static_cast<size_t>(up);
            if (m_parent[u] < 0)
                return;
            Loop(static_cast<size_t>(m_entry[u]));
            up = m_parent[u];
        }
    }

    const Adjacency& m_adj;
    std::vector<unsigned char> m_visited;
    std::vector<long> m_parent;
    std::vector<long> m_entry;
    std::vector<long> m_depth;
    std::vector<long> m_nodeWalk;
    std::vector<long> m_walkOf;
    std::vector<unsigned char> m_walkMark;
    long m_walk = 0;
};

}  // namespace river
}  // namespace tv
