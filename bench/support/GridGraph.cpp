// The benchmark grid's Boost copy (see bench/GridGraph.h).
#include "GridGraph.h"

#include "network/TvNetworkAnalyst.h"

#include <utility>
#include <vector>

namespace tvbench {

// Copies the analyst's grid into a Boost graph, one directed edge for each passable direction of
// an arc, weighted with the impedance the analyst itself reports.
std::unique_ptr<GridGraph> GridCopy(CTvNetworkAnalyst& analyst, int side)
{
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    std::vector<double> weights;
    ForEachGridArc(GridIds{side}, [&](long arc, long from, long to) {
        const double ft = analyst.GetEdgeImp(arc, from, to);
        const double tf = analyst.GetEdgeImp(arc, to, from);
        // A negative impedance leaves this direction out. Ids start at 1 and vertices at 0, so
        // node 1 to node 2 becomes edge 0 to 1.
        if (ft >= 0) {
            edges.emplace_back(static_cast<uint32_t>(from - 1), static_cast<uint32_t>(to - 1));
            weights.push_back(ft);
        }
        if (tf >= 0) {
            edges.emplace_back(static_cast<uint32_t>(to - 1), static_cast<uint32_t>(from - 1));
            weights.push_back(tf);
        }
    });
    const uint32_t nodes = static_cast<uint32_t>(side) * static_cast<uint32_t>(side);
    // The constructor passes over the edges more than once and pairs them with the weights by
    // position, so both vectors must grow together.
    return std::make_unique<GridGraph>(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(),
                                       weights.begin(), nodes);
}

}  // namespace tvbench
