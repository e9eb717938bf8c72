/*
 * Works out which nodes and arcs no path between two nodes can avoid, with Boost's graph
 * algorithms or by leaving out one arc at a time. The four critical functions first return an
 * empty list when the two nodes are the same or not connected. Three of them then test candidates
 * with RefReaches, pair each one found with its step count from Steps, and let FromEndSide order
 * them. The directed node search needs no sorting, because it climbs the dominator tree from the
 * end. No state is kept between calls.
 */
#include "support/TvTestCritical.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/biconnected_components.hpp>
#include <boost/graph/dominator_tree.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace tvtest {

namespace {

// Dense indexes of the node IDs.
std::map<long, int> Index(const std::vector<RefArc>& arcs)
{
    std::map<long, int> index;
    for (const RefArc& a : arcs) {
        // The size is read before the insertion, so a new node gets the next free number and a
        // known one keeps its own: arcs 7-9 and 9-4 give 7=0, 9=1, 4=2.
        index.emplace(a.from, static_cast<int>(index.size()));
        index.emplace(a.to, static_cast<int>(index.size()));
    }
    return index;
}

// Step counts from the start; -1 unreached.
std::map<long, long> Steps(const std::vector<RefArc>& arcs, long nStart, bool bDirected)
{
    // Breadth-first search that scans the whole arc list for each node taken from the queue, which
    // is fine for small test graphs only. The start is in the result even when no arc touches it.
    std::map<long, long> d{{nStart, 0}};
    std::deque<long> q{nStart};
    while (!q.empty()) {
        const long v = q.front();
        q.pop_front();
        for (const RefArc& a : arcs) {
            long w;
            if (a.from == v)
                w = a.to;
            else if (!bDirected && a.to == v)
                w = a.from;
            else
                continue;
            // The insertion succeeds only on the first visit, which in breadth-first order is also
            // the shortest way, so later visits neither change the count nor queue the node again.
            if (d.emplace(w, d[v] + 1).second)
                q.push_back(w);
        }
    }
    return d;
}

// Takes pairs of step count and ID and returns the IDs, farthest from the start first: (1,8),
// (3,5), (2,6) become 5, 6, 8. The sort is stable, so equal counts stay in the order they were
// found.
std::vector<long> FromEndSide(std::vector<std::pair<long, long>> byStep)
{
    std::stable_sort(byStep.begin(), byStep.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<long> out;
    for (const auto& p : byStep)
        out.push_back(p.second);
    return out;
}

}  // namespace

// Filters the arcs first and then searches what is left. As -1 stands for nothing left out, no arc
// or node of the graph may have the ID -1.
bool RefReaches(const std::vector<RefArc>& arcs, long nStart, long nEnd, bool bDirected, long nSkipArc,
                long nSkipNode)
{
    std::vector<RefArc> kept;
    for (const RefArc& a : arcs)
        if (a.id != nSkipArc && a.from != nSkipNode && a.to != nSkipNode)
            kept.push_back(a);
    // The start is always among its own reached nodes, so the plain lookup below would say yes
    // even without a way round. Directed, an arc from a reached node must enter the start, and a
    // self-loop counts; undirected, one arc at the start is enough.
    if (nStart == nEnd) {
        // Some arc must lead back.
        const std::map<long, long> d = Steps(kept, nStart, bDirected);
        for (const RefArc& a : kept)
            if ((a.to == nStart && d.count(a.from)) || (!bDirected && a.from == nStart))
                return true;
        return false;
    }
    return Steps(kept, nStart, bDirected).count(nEnd) > 0;
}

std::vector<long> RefDirectedCriticalNodes(const std::vector<RefArc>& arcs, long nStart, long nEnd)
{
    using G = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;
    using V = boost::graph_traits<G>::vertex_descriptor;
    if (nStart == nEnd || !RefReaches(arcs, nStart, nEnd, true))
        return {};
    // Boost's dominator tree wants every vertex reachable from the root
    // (unreachable ones upset its numbering), so the graph holds only those.
    const std::map<long, long> steps = Steps(arcs, nStart, true);
    // Numbers the reached nodes 0, 1, 2 and so on in order of ID, as vertices of a vecS graph are
    // plain positions; idOf leads back from position to ID.
    std::map<long, int> index;
    for (const auto& [id, d] : steps)
        index.emplace(id, static_cast<int>(index.size()));
    G g(index.size());
    std::vector<long> idOf(index.size());
    for (const auto& [id, i] : index)
        idOf[static_cast<size_t>(i)] = id;
    for (const RefArc& a : arcs)
        if (index.count(a.from) && index.count(a.to))
            boost::add_edge(index.at(a.from), index.at(a.to), g);
    // Vertices that get no dominator, such as the root, keep the null vertex, which the loop below
    // also takes as a stop.
    std::vector<V> idom(index.size(), boost::graph_traits<G>::null_vertex());
    boost::lengauer_tarjan_dominator_tree(g, static_cast<V>(index.at(nStart)),
                                          boost::make_iterator_property_map(idom.begin(), boost::get(boost::vertex_index, g)));
    std::vector<long> out;
    const V root = static_cast<V>(index.at(nStart));
    // Climbs from the end's immediate dominator up to the root, leaving out both ends. With arcs
    // 1-2, 2-3, 2-4, 3-5, 4-5, 5-6 from 1 to 6, the climb passes 5 and 2 and stops at 1, so the
    // result is 5, 2.
    for (V v = idom[static_cast<V>(index.at(nEnd))]; v != root && v != boost::graph_traits<G>::null_vertex(); v = idom[v])
        out.push_back(idOf[v]);
    return out;
}

std::vector<long> RefDirectedCriticalArcs(const std::vector<RefArc>& arcs, long nStart, long nEnd)
{
    if (nStart == nEnd || !RefReaches(arcs, nStart, nEnd, true))
        return {};
    const std::map<long, long> steps = Steps(arcs, nStart, true);
    std::vector<std::pair<long, long>> found;
    // Runs one full search per arc. An arc that cuts the end off lies on every path, so its from
    // node was reached and steps.at cannot throw.
    for (const RefArc& a : arcs)
        if (!RefReaches(arcs, nStart, nEnd, true, a.id))
            found.emplace_back(steps.at(a.from), a.id);
    return FromEndSide(found);
}

namespace {

using UG = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                 boost::property<boost::edge_index_t, std::size_t>>;

// The simple undirected graph of the arcs: no self-loops, and one edge per
// pair of nodes (Boost's biconnected components do not take parallel
// edges); per edge the arcs that join its pair.
struct Simple {
    std::map<long, int> index;
    std::vector<long> idOf;
    // Indexed by the edge_index of the edges in g, so both must grow together.
    std::vector<std::vector<long>> arcsOf;
    UG g;
    // Members are initialized in the order of their declaration: index has to stay first, because
    // idOf and g take their size from it.
    explicit Simple(const std::vector<RefArc>& arcs) : index(Index(arcs)), idOf(index.size()), g(index.size())
    {
        for (const auto& [id, i] : index)
            idOf[static_cast<size_t>(i)] = id;
        std::map<std::pair<long, long>, size_t> edgeOf;
        for (const RefArc& a : arcs) {
            if (a.from == a.to)
                continue;
            // Smaller ID first, so that arcs 3-8 and 8-3 fall on the same edge.
            const std::pair<long, long> key(std::min(a.from, a.to), std::max(a.from, a.to));
            auto it = edgeOf.find(key);
            if (it == edgeOf.end()) {
                it = edgeOf.emplace(key, arcsOf.size()).first;
                // The edge gets the current size of arcsOf as its index, so this has to come
                // before the emplace_back that adds its list.
                boost::add_edge(index.at(a.from), index.at(a.to), arcsOf.size(), g);
                arcsOf.emplace_back();
            }
            arcsOf[it->second].push_back(a.id);
        }
    }
};

}  // namespace

std::vector<long> RefUndirectedCriticalNodes(const std::vector<RefArc>& arcs, long nStart, long nEnd)
{
    if (nStart == nEnd || !RefReaches(arcs, nStart, nEnd, false))
        return {};
    Simple sg(arcs);
    std::vector<boost::graph_traits<UG>::vertex_descriptor> cuts;
    // These are the cut vertices of the whole graph. One that only holds a dead-end branch is
    // among them but does not separate the two nodes, so each is tested again with RefReaches.
    boost::articulation_points(sg.g, std::back_inserter(cuts));
    const std::map<long, long> steps = Steps(arcs, nStart, false);
    std::vector<std::pair<long, long>> found;
    for (auto v : cuts) {
        const long id = sg.idOf[v];
        if (id != nStart && id != nEnd && !RefReaches(arcs, nStart, nEnd, false, -1, id))
            found.emplace_back(steps.at(id), id);
    }
    return FromEndSide(found);
}

std::vector<long> RefUndirectedCriticalArcs(const std::vector<RefArc>& arcs, long nStart, long nEnd)
{
    if (nStart == nEnd || !RefReaches(arcs, nStart, nEnd, false))
        return {};
    Simple sg(arcs);
    std::vector<std::size_t> component(sg.arcsOf.size());
    const std::size_t nComponents = boost::biconnected_components(
        sg.g, boost::make_iterator_property_map(component.begin(), boost::get(boost::edge_index, sg.g)));
    // Every edge belongs to exactly one component, so a component with one edge is a bridge of the
    // simple graph.
    std::vector<int> size(nComponents, 0);
    for (std::size_t c : component)
        ++size[c];
    const std::map<long, long> steps = Steps(arcs, nStart, false);
    std::vector<std::pair<long, long>> found;
    for (std::size_t e = 0; e < sg.arcsOf.size(); ++e) {
        // A bridge of the simple graph joined by one arc only.
        if (size[component[e]] != 1 || sg.arcsOf[e].size() != 1)
            continue;
        // A bridge to a side branch leaves the end reachable and is dropped here.
        const long id = sg.arcsOf[e][0];
        if (RefReaches(arcs, nStart, nEnd, false, id))
            continue;
        const RefArc& a = *std::find_if(arcs.begin(), arcs.end(), [id](const RefArc& r) { return r.id == id; });
        // An undirected arc may be stored in either direction, so the step count of its farther
        // end is the key: ends at 2 and 3 steps give 3.
        found.emplace_back(std::max(steps.at(a.from), steps.at(a.to)), id);
    }
    return FromEndSide(found);
}

}  // namespace tvtest
