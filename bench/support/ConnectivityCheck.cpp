/*
 * Works out reachability, dominators and separating nodes or arcs of an arc list with the Boost
 * Graph Library, as reference answers for other results. Each query builds its own graph from the
 * arcs, so no state is shared between calls. The directed queries use a breadth-first search or a
 * dominator tree; the undirected ones take candidates from Boost's biconnected components and
 * confirm each with a plain search that leaves the candidate out. Node numbers start at 1 outside
 * and at 0 inside the graphs. Results come back in ascending order, which the comparison in Same
 * relies on.
 */
#include "ConnectivityCheck.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/biconnected_components.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/dominator_tree.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>

namespace tvbench {

// Compares position by position, so both lists must be in the same order; equal sets in different
// orders count as a mismatch. A mismatch also marks the benchmark as failed.
bool Same(benchmark::State& st, const char* what, const std::vector<long>& ours, const std::vector<long>& boost)
{
    if (ours == boost)
        return true;
    char text[200];
    std::snprintf(text, sizeof text, "%s: ours %zu elements, Boost %zu, or other elements", what, ours.size(),
                  boost.size());
    std::fprintf(stderr, "%s\n", text);
    st.SkipWithError(text);
    return false;
}

namespace {

using DGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;
using UGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                     boost::property<boost::edge_index_t, std::size_t>>;

// Node 1 is vertex 0. IDs must be at least 1, as 0 would wrap round to a huge index; results add
// the 1 back.
size_t V(long id) { return static_cast<size_t>(id - 1); }

// The immediate dominators of a directed graph from s (null_vertex where
// there is none).
std::vector<size_t> Dominators(const DGraph& g, size_t s)
{
    using Vertex = boost::graph_traits<DGraph>::vertex_descriptor;
    // Vertices that get no dominator, such as s and those out of its reach, keep this null value,
    // which ends the callers' walks up the tree.
    std::vector<Vertex> idom(boost::num_vertices(g), boost::graph_traits<DGraph>::null_vertex());
    boost::lengauer_tarjan_dominator_tree(g, s, boost::make_iterator_property_map(idom.begin(), boost::get(boost::vertex_index, g)));
    return std::vector<size_t>(idom.begin(), idom.end());
}

// Whether t is reached from s over the arcs taken either way, without the
// node skipNode and the arc at index skipArc (-1: none).
bool ReachesUndirected(const std::vector<std::vector<std::pair<size_t, size_t>>>& adj, size_t s, size_t t, size_t skipNode, long skipArc)
{
    // Nodes are marked when queued, so each is queued at most once. skipNode is tested only on
    // nodes about to be entered, so it does not exclude s itself.
    std::vector<char> seen(adj.size(), 0);
    std::deque<size_t> q{s};
    seen[s] = 1;
    while (!q.empty()) {
        const size_t u = q.front();
        q.pop_front();
        if (u == t)
            return true;
        for (const auto& [v, k] : adj[u]) {
            // The arc is skipped by its index, not by its ends, so a parallel arc between the same
            // two nodes still connects them.
            if (v == skipNode || static_cast<long>(k) == skipArc || seen[v])
                continue;
            seen[v] = 1;
            q.push_back(v);
        }
    }
    return false;
}

std::vector<std::vector<std::pair<size_t, size_t>>> UndirectedLists(const std::vector<CheckArc>& arcs, long nodes)
{
    std::vector<std::vector<std::pair<size_t, size_t>>> adj(static_cast<size_t>(nodes));
    for (size_t k = 0; k < arcs.size(); ++k) {
        adj[V(arcs[k].from)].emplace_back(V(arcs[k].to), k);
        adj[V(arcs[k].to)].emplace_back(V(arcs[k].from), k);
    }
    return adj;
}

}  // namespace

// Lists the nodes reached from start, with start itself only if an arc leads back to it. Arcs 1→2,
// 2→3 and 2→1 from node 1 give 1, 2, 3; without 2→1 they give 2, 3.
std::vector<long> ReachableNodes(const std::vector<CheckArc>& arcs, long nodes, long start)
{
    DGraph g(static_cast<size_t>(nodes));
    for (const CheckArc& a : arcs)
        boost::add_edge(V(a.from), V(a.to), g);
    struct Visitor : boost::default_bfs_visitor {
        std::vector<size_t>* out;
        void discover_vertex(size_t v, const DGraph&) const { out->push_back(v); }
    } vis;
    std::vector<size_t> order;
    // Boost takes the visitor by value, so it carries a pointer to the list; a list held inside it
    // would be filled in a copy.
    vis.out = &order;
    boost::breadth_first_search(g, V(start), boost::visitor(vis));
    std::vector<long> out;
    bool bBack = false;
    for (size_t v : order) {
        if (v != V(start))
            out.push_back(static_cast<long>(v) + 1);
        for (auto e : boost::make_iterator_range(boost::out_edges(v, g)))
            bBack = bBack || boost::target(e, g) == V(start);
    }
    if (bBack)
        out.push_back(start);
    std::sort(out.begin(), out.end());
    return out;
}

// Climbs from t's immediate dominator towards s, and each node met lies on every directed path
// from s to t. With 1→2, 1→3, 2→4, 3→4 and 4→5, the walk from 5 to 1 meets only 4. The result is
// empty when t cannot be reached.
std::vector<long> DominatorNodes(const std::vector<CheckArc>& arcs, long nodes, long s, long t)
{
    DGraph g(static_cast<size_t>(nodes));
    for (const CheckArc& a : arcs)
        boost::add_edge(V(a.from), V(a.to), g);
    const std::vector<size_t> idom = Dominators(g, V(s));
    const size_t none = boost::graph_traits<DGraph>::null_vertex();
    std::vector<long> out;
    for (size_t v = idom[V(t)]; v != none && v != V(s); v = idom[v])
        out.push_back(static_cast<long>(v) + 1);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<long> DominatorArcs(const std::vector<CheckArc>& arcs, long nodes, long s, long t)
{
    // Every arc is a vertex of its own between its two ends.
    const size_t n = static_cast<size_t>(nodes);
    // Vertices below n are nodes and n + k is the arc at position k: with 4 nodes, arc 2 is vertex
    // 6. An arc that every path must take then shows up as a dominator like a node.
    DGraph g(n + arcs.size());
    for (size_t k = 0; k < arcs.size(); ++k) {
        boost::add_edge(V(arcs[k].from), n + k, g);
        boost::add_edge(n + k, V(arcs[k].to), g);
    }
    const std::vector<size_t> idom = Dominators(g, V(s));
    const size_t none = boost::graph_traits<DGraph>::null_vertex();
    std::vector<long> out;
    for (size_t v = idom[V(t)]; v != none && v != V(s); v = idom[v])
        if (v >= n)
            out.push_back(arcs[v - n].id);
    std::sort(out.begin(), out.end());
    return out;
}

// The undirected graph of the arcs (edge index = arc position) when the
// two nodes are distinct and joined at all; false when nothing can separate
// them.
static bool SeparationGraph(const std::vector<CheckArc>& arcs, long s, long t,
                            const std::vector<std::vector<std::pair<size_t, size_t>>>& adj, UGraph& g)
{
    if (s == t || !ReachesUndirected(adj, V(s), V(t), static_cast<size_t>(-1), -1))
        return false;
    // The edge index must equal the arc's position, because SeparatingArcs uses it to address its
    // component numbers.
    for (size_t k = 0; k < arcs.size(); ++k)
        boost::add_edge(V(arcs[k].from), V(arcs[k].to), k, g);
    return true;
}

std::vector<long> SeparatingNodes(const std::vector<CheckArc>& arcs, long nodes, long s, long t)
{
    std::vector<long> out;
    const auto adj = UndirectedLists(arcs, nodes);
    UGraph g(static_cast<size_t>(nodes));
    if (!SeparationGraph(arcs, s, t, adj, g))
        return out;
    std::vector<size_t> cuts;
    boost::articulation_points(g, std::back_inserter(cuts));
    // An articulation point splits the graph somewhere, not necessarily between s and t. On the
    // chain 1-2-3-4-5 with s = 1 and t = 3 the cuts are 2, 3 and 4: 3 is t, and without 4 node 3
    // is still reached, so only 2 remains.
    for (size_t c : cuts)
        if (c != V(s) && c != V(t) && !ReachesUndirected(adj, V(s), V(t), c, -1))
            out.push_back(static_cast<long>(c) + 1);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<long> SeparatingArcs(const std::vector<CheckArc>& arcs, long nodes, long s, long t)
{
    std::vector<long> out;
    const auto adj = UndirectedLists(arcs, nodes);
    const size_t none = static_cast<size_t>(-1);
    UGraph g(static_cast<size_t>(nodes));
    if (!SeparationGraph(arcs, s, t, adj, g))
        return out;
    std::vector<size_t> comp(arcs.size());
    // comp receives one component number per arc. Parallel arcs fall into the same component, so
    // neither is taken for a bridge.
    const size_t nComps =
        boost::biconnected_components(g, boost::make_iterator_property_map(comp.begin(), boost::get(boost::edge_index, g)));
    std::vector<size_t> size(nComps, 0);
    for (size_t c : comp)
        ++size[c];
    // A bridge is a component of one arc.
    for (size_t k = 0; k < arcs.size(); ++k)
        if (size[comp[k]] == 1 && !ReachesUndirected(adj, V(s), V(t), none, static_cast<long>(k)))
            out.push_back(arcs[k].id);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tvbench
