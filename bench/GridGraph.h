// The benchmark grid's Boost copy: the directed arcs of the grid as a
// compressed_sparse_row_graph with edge weights, vertex = node ID - 1, which
// the network benchmarks search beside the analyst.
// GridCopy is in bench/support/GridGraph.cpp (library tvbenchsupport).
#pragma once

#include "NetworkGrid.h"

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <boost/graph/dijkstra_shortest_paths_no_color_map.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace tvbench {

using GridGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property,
                                                     boost::property<boost::edge_weight_t, double>,
                                                     boost::no_property, uint32_t, uint32_t>;

// Calls fn(arc ID, from-node ID, to-node ID) for every arc of the grid in ID
// order: along the rows, then along the columns.
template <class Fn>
void ForEachGridArc(const GridIds& ids, Fn fn)
{
    for (long r = 0; r < ids.side; ++r)
        for (long c = 0; c + 1 < ids.side; ++c)
            fn(ids.RowArc(c, r), ids.NodeID(c, r), ids.NodeID(c + 1, r));
    for (long r = 0; r + 1 < ids.side; ++r)
        for (long c = 0; c < ids.side; ++c)
            fn(ids.ColArc(c, r), ids.NodeID(c, r), ids.NodeID(c, r + 1));
}

// Ends a Boost Dijkstra search when it examines the target vertex: the
// search throws FoundTarget, which the caller catches.
struct FoundTarget {};

struct StopAt : boost::default_dijkstra_visitor {
    explicit StopAt(uint32_t t) : target(t) {}
    template <class G>
    void examine_vertex(uint32_t u, const G&) const
    {
        if (u == target)
            throw FoundTarget();
    }
    uint32_t target;
};

// Boost's Dijkstra at its best for searches that stop early: the distance
// and predecessor maps are made once and kept, every distance infinite
// between searches (dijkstra_shortest_paths_no_color_map_no_init tells an
// undiscovered vertex by its infinite distance); a search notes the
// vertices it discovers and Reset makes only those infinite again.
struct KeptMaps {
    explicit KeptMaps(size_t n) : dist(n, Infinity()), pred(n) {}
    static double Infinity() { return std::numeric_limits<double>::max(); }
    void Reset()
    {
        for (uint32_t v : seen)
            dist[v] = Infinity();
        seen.clear();
    }
    std::vector<double> dist;
    std::vector<uint32_t> pred;
    std::vector<uint32_t> seen;  // discovered by the last search
};

// The visitor of a kept-map search: notes every discovered vertex, then
// hands the events a search needs to the caller's visitor.
template <class Vis>
struct NoteDiscovered : boost::default_dijkstra_visitor {
    NoteDiscovered(std::vector<uint32_t>* pSeen, Vis v) : seen(pSeen), vis(v) {}
    template <class G>
    void discover_vertex(uint32_t u, const G&) const
    {
        seen->push_back(u);
    }
    template <class G>
    void examine_vertex(uint32_t u, const G& g) const
    {
        vis.examine_vertex(u, g);
    }
    std::vector<uint32_t>* seen;
    Vis vis;
};

// Searches from the source with the kept maps, after resetting what the
// last search left. The visitor may end the search by throwing; the caller
// catches. The maps hold the search's labels until the next search or
// Reset.
template <class Vis>
void KeptDijkstra(const GridGraph& g, uint32_t source, KeptMaps& m, Vis vis)
{
    m.Reset();
    m.dist[source] = 0.0;
    m.pred[source] = source;
    boost::dijkstra_shortest_paths_no_color_map_no_init(
        g, source, m.pred.data(), m.dist.data(), boost::get(boost::edge_weight, g), boost::get(boost::vertex_index, g),
        std::less<double>(), boost::closed_plus<double>(), KeptMaps::Infinity(), 0.0,
        NoteDiscovered<Vis>(&m.seen, vis));
}

// The grid's directions with the costs of the analyst's model (GetEdgeImp);
// a direction the model cannot run is left out.
std::unique_ptr<GridGraph> GridCopy(CTvNetworkAnalyst& analyst, int side);

}  // namespace tvbench
