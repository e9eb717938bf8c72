// Snapped stops made by hand from a test network description, and the
// check of a route's sections.
#pragma once

#include "network/GeoRoute.h"
#include "network/TvNetworkAnalyst.h"
#include "support/TvTestNetwork.h"

#include <gtest/gtest.h>

#include <vector>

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

// A route section as a test expects it: the arc and the positions (percent)
// where the section starts and ends on it.
struct Sec {
    long arc;
    double from, to;
};

// The route holds exactly these sections, in order.
inline void ExpectSections(const CGeoRoute& route, const std::vector<Sec>& want)
{
    ASSERT_EQ(route.GetSectionCount(), static_cast<long>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        const CGeoSection s = route.GetSectionAt(static_cast<long>(i));
        EXPECT_EQ(s.m_nLineID, want[i].arc) << i;
        EXPECT_NEAR(s.m_dFromPos, want[i].from, 1e-9) << i;
        EXPECT_NEAR(s.m_dToPos, want[i].to, 1e-9) << i;
    }
}
