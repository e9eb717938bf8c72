// Reaches the path analyst's protected workers and graphs from the tests,
// and builds the small networks they run on.
#pragma once

#include "netanalysis/TvPathAnalyst.h"
#include "support/TvTestNetwork.h"

#include <tuple>
#include <vector>

class PathProbe : public CTvPathAnalyst {
public:
    using CTvPathAnalyst::CTvPathAnalyst;
    using CTvPathAnalyst::CreateAdjMatrix;
    using CTvPathAnalyst::CreateAdjMatrixEx;
    using CTvPathAnalyst::FindAdjacentEdges;
    using CTvPathAnalyst::FindConnectEP;
    using CTvPathAnalyst::FindIDPos;
    using CTvPathAnalyst::FindNodesA;
    using CTvPathAnalyst::FindPoint;
    using CTvPathAnalyst::GetNode;
    using CTvPathAnalyst::IsCritiCalEdge;
    using CTvPathAnalyst::IsCriticalPnt;
    using CTvPathAnalyst::m_BasicGraph;
    using CTvPathAnalyst::m_bBasicFresh;
    using CTvPathAnalyst::m_bFilteredFresh;
    using CTvPathAnalyst::m_FilteredGraph;
    using CTvPathAnalyst::m_nBasicCount;
    using CTvPathAnalyst::m_nFilteredCount;
    using CTvPathAnalyst::Next;
    using CTvPathAnalyst::NextEx;
    using CTvPathAnalyst::shortPath;
    using CTvPathAnalyst::TestPnt;
    using CTvPathAnalyst::TravelAllNode;
    using CTvPathAnalyst::TravelAllNodeEx;

    // The links of a node as (target ID, cost, arc ID); empty for a node the
    // graph lacks.
    static std::vector<std::tuple<long, double, long>> Links(NodeMap& map, long nNodeID)
    {
        std::vector<std::tuple<long, double, long>> out;
        CTvPathNode* p = nullptr;
        if (!map.Lookup(nNodeID, p) || !p)
            return out;
        for (int i = 0; i < p->m_Links.GetSize(); ++i)
            out.emplace_back(p->m_Links[i].m_pNode->m_nNodeID, p->m_Links[i].m_dCost, p->m_Links[i].m_nArcID);
        return out;
    }
    static CTvPathNode* Node(NodeMap& map, long nNodeID)
    {
        CTvPathNode* p = nullptr;
        return map.Lookup(nNodeID, p) ? p : nullptr;
    }
};

namespace tvtest {

inline std::vector<long> Ids(const CDWordArray& a)
{
    std::vector<long> out;
    for (int i = 0; i < a.GetSize(); ++i)
        out.push_back(static_cast<long>(static_cast<int32_t>(a[i])));
    return out;
}

inline std::vector<long> Ids(const CArray<long, long>& a)
{
    std::vector<long> out;
    for (int i = 0; i < a.GetSize(); ++i)
        out.push_back(a[i]);
    return out;
}

// A network of straight arcs between nodes on a plane: arc k joins its
// nodes with FT and TF as given (TF -1: one way); "TvResistanceA" and
// "TvResistanceB" are set so that resistance × length gives FT and TF.
struct PathNet {
    explicit PathNet(const NetSpec& s) : spec(s), net(s)
    {
        rows = ReadArcRows(net.network);
        std::vector<double> a, b;
        for (size_t i = 0; i < rows.size(); ++i) {
            a.push_back(s.arcs[i].ft / rows[i].length);
            b.push_back(s.arcs[i].tf < 0 ? -1.0 : s.arcs[i].tf / rows[i].length);
        }
        SetRecordValues(net.network, "TvResistanceA", dbDouble, a);
        SetRecordValues(net.network, "TvResistanceB", dbDouble, b);
    }
    CDatasetVector* Dataset() const { return net.network; }
    NetSpec spec;
    TestNetwork net;
    std::vector<ArcRow> rows;
};

}  // namespace tvtest
