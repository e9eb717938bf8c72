// The benchmark grid's Boost copy: the directed arcs of the grid as a
// compressed_sparse_row_graph with edge weights, vertex = node ID - 1, which
// the network benchmarks search beside the analyst.
// GridCopy is in bench/support/GridGraph.cpp (library tvbenchsupport).
#pragma once

#include "NetworkGrid.h"

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <cstdint>
#include <memory>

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

// The grid's directions with the costs of the analyst's model (GetEdgeImp);
// a direction the model cannot run is left out.
std::unique_ptr<GridGraph> GridCopy(CTvNetworkAnalyst& analyst, int side);

}  // namespace tvbench
