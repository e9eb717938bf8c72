// Reaches the workers and members of the multiple service areas from the
// tests, and takes snapshots of the live model to compare after a split.
#pragma once

#include "network/AnalystProbe.h"

#include <vector>

class MServiceProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::AddCostAndLength;
    using CTvNetworkAnalyst::AllotArcService;
    using CTvNetworkAnalyst::BuildVirtualNodes;
    using CTvNetworkAnalyst::CancleVirtualNodes;
    using CTvNetworkAnalyst::DeleteArray;
    using CTvNetworkAnalyst::FindIDByVirtualArcID;
    using CTvNetworkAnalyst::FindMServiceArea;
    using CTvNetworkAnalyst::GetArcCost;
    using CTvNetworkAnalyst::GetCoverRegionByRoutID;
    using CTvNetworkAnalyst::GetRelation;
    using CTvNetworkAnalyst::GetServiceRegion;
    using CTvNetworkAnalyst::StatisticLength;

    using CTvNetworkAnalyst::m_nBaseArcCount;
    using CTvNetworkAnalyst::m_nBaseMaxArcID;
    using CTvNetworkAnalyst::m_nBaseMaxNodeID;
    using CTvNetworkAnalyst::m_nBaseNodeCount;
    using CTvNetworkAnalyst::m_nCenterCount;
    using CTvNetworkAnalyst::m_pRelation;
    using CTvNetworkAnalyst::m_ResultLines;
    using CTvNetworkAnalyst::m_SplitArcs;
    using CTvNetworkAnalyst::m_VirtualArcs;
    using CTvNetworkAnalyst::m_VirtualNodePositions;

    // The per-centre searches of the list form.
    int CoverSigns(const CDWordArray& ids, const CArray<double, double>& maxCosts,
                   CArray<unsigned char*, unsigned char*&>& states, CArray<double*, double*>& costs)
    {
        return CTvNetworkAnalyst::GetCoverSign(ids, maxCosts, states, costs, 0);
    }

    // Notes the sizes of the model as built, as the joint analysis of point
    // centres does before it splits arcs.
    void SaveBase()
    {
        m_nBaseNodeCount = m_NodeIDs.GetSize();
        m_nBaseMaxNodeID = m_NodeIDs[m_NodeIDs.GetSize() - 1];
        m_nBaseArcCount = m_ArcInfos.GetSize();
        m_nBaseMaxArcID = m_ArcInfos[m_ArcInfos.GetSize() - 1].nArcID;
    }

    // Everything of the model that a split changes.
    struct Snapshot {
        std::vector<int32_t> nodes;
        std::vector<int32_t> arcs;  // ID, from, to per arc
        std::vector<std::vector<AdjacencyRecord>> lists;
        std::vector<bool> present;
    };
    Snapshot Take() const
    {
        Snapshot s;
        for (int i = 0; i < m_NodeIDs.GetSize(); ++i)
            s.nodes.push_back(m_NodeIDs[i]);
        for (int i = 0; i < m_ArcInfos.GetSize(); ++i) {
            s.arcs.push_back(m_ArcInfos[i].nArcID);
            s.arcs.push_back(m_ArcInfos[i].nFNodeID);
            s.arcs.push_back(m_ArcInfos[i].nTNodeID);
        }
        for (int i = 0; i < m_AdjLists.GetSize(); ++i) {
            s.lists.push_back(Records(i));
            s.present.push_back(m_AdjLists[i] != nullptr);
        }
        return s;
    }
};

inline bool SameRecords(const std::vector<AdjacencyRecord>& a, const std::vector<AdjacencyRecord>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].nNeighbour != b[i].nNeighbour || a[i].nArcID != b[i].nArcID || a[i].dCost != b[i].dCost ||
            a[i].nArcIndex != b[i].nArcIndex)
            return false;
    return true;
}

inline bool operator==(const MServiceProbe::Snapshot& a, const MServiceProbe::Snapshot& b)
{
    if (a.nodes != b.nodes || a.arcs != b.arcs || a.present != b.present || a.lists.size() != b.lists.size())
        return false;
    for (size_t i = 0; i < a.lists.size(); ++i)
        if (!SameRecords(a.lists[i], b.lists[i]))
            return false;
    return true;
}
