// The journeys of path finding, shared by FindPath and its time-dependent
// form FindPathTimeSensitive: how a journey runs its legs, and the sections
// of a leg searched between two snapped stops. Internal to the analyst.
#pragma once

#include "network/GeoRoute.h"
#include "network/TvNetworkAnalyst.h"

// How a journey runs its legs.
struct CTvNetworkAnalyst::JourneyLegs {
    virtual ~JourneyLegs() = default;
    // One leg between stops given as node IDs; its cost, negative when it
    // cannot be run.
    virtual double NodeLeg(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs) = 0;
    // One leg between snapped stops, its sections appended to the route.
    virtual double PointLeg(tagNodeInfo& start, tagNodeInfo& end, CGeoRoute& route, CDWordArray& arcIDs,
                            CDWordArray& nodeIDs) = 0;
    // After each leg that could be run, with its cost.
    virtual void LegDone(double) {}

    // The time-dependent journey: its points are snapped with
    // GetAnalyseNodes and searched over node labels; a leg's first arc that
    // repeats the journey's last one is dropped; the path guide is made by
    // MakePathGuide (partial arcs corrected in cost).
    bool bTimeDependent = false;
    // Path finding between points: its legs run over node labels (fewest
    // arcs) rather than arc states.
    bool bNodeWork = true;
};

namespace tv {
namespace net {

// The sections and cost of a leg searched between the two stops' chosen
// nodes with cost m over at least one arc: the partial arcs at both ends are
// put on or cut from the path, and the path's arc and node lists follow.
// Positions are percent from each arc's from-node; partial costs are shares
// of the stops' whole-arc costs (m_dFTImp, m_dTFImp).
double LegSections(const tagNodeInfo& S, const tagNodeInfo& T, double m, CDWordArray& arcIDs, CDWordArray& nodeIDs,
                   CArray<CGeoSection, CGeoSection&>& out);

}  // namespace net
}  // namespace tv
