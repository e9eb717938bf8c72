// Snapped stops made by hand from a test network description.
#pragma once

#include "network/TvNetworkAnalyst.h"
#include "support/TvTestNetwork.h"

// A stop part-way along an arc of the network description, its costs those
// of the description (-1 for a direction that cannot be run).
inline tagNodeInfo OnArc(const tvtest::NetSpec& spec, long nArcID, double dPercent)
{
    const tvtest::NetArc& a = spec.arcs[static_cast<size_t>(nArcID - 1)];
    tagNodeInfo r;
    r.m_nArcID = nArcID;
    r.m_nFNodeID = a.from;
    r.m_nTNodeID = a.to;
    r.m_nNodeID = dPercent < 50 ? a.from : a.to;
    r.m_dPercent = dPercent;
    r.m_dFTImp = a.ft >= 0 ? a.ft : -1.0;
    r.m_dTFImp = a.tf >= 0 ? a.tf : -1.0;
    return r;
}
