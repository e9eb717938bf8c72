// Reaches the analyst's protected workers and model tables from the tests.
#pragma once

#include "network/NodeHeap.h"
#include "network/TvNetworkAnalyst.h"
#include "network/TvNetworkModel.h"

#include <vector>

// Lifts protected members of the network analyst into public view with using-declarations, so a
// test calls the workers and reads or sets the tables on the same object the public interface runs
// on. The two added readers turn a node's counted record array into a vector: an ID goes through
// FindIndex to a slot of m_AdjLists, whose records are then copied out.
class AnalystProbe : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::AssignIniMemory;
    using CTvNetworkAnalyst::FindIndex;
    using CTvNetworkAnalyst::LeastArcsPath;
    using CTvNetworkAnalyst::q_Sort;
    using CTvNetworkAnalyst::ReleaseMemory;
    using CTvNetworkAnalyst::ShortestPath;
    using CTvNetworkAnalyst::ShortestPathGroup;
    using CTvNetworkAnalyst::ShortestPathP;
    using CTvNetworkAnalyst::ShortestPathWithTRN;
    using CTvNetworkAnalyst::SetDemandNodesToBarrier;
    using CTvNetworkAnalyst::SortArcIDs;
    using CTvNetworkAnalyst::SortNodeIDs;

    using CTvNetworkAnalyst::m_AdjLists;
    using CTvNetworkAnalyst::m_BarrierArcs;
    using CTvNetworkAnalyst::m_BarrierNodes;
    using CTvNetworkAnalyst::m_ArcIDs;
    using CTvNetworkAnalyst::m_ArcInfos;
    using CTvNetworkAnalyst::m_bNetEnvModified;
    using CTvNetworkAnalyst::m_bReBuildDMatrix;
    using CTvNetworkAnalyst::m_bReverse;
    using CTvNetworkAnalyst::m_bTraceEnvModified;
    using CTvNetworkAnalyst::m_bTRNModified;
    using CTvNetworkAnalyst::m_bTRNOpen;
    using CTvNetworkAnalyst::m_TurnTables;
    using CTvNetworkAnalyst::m_bWeightExpress;
    using CTvNetworkAnalyst::m_NodeIDs;
    using CTvNetworkAnalyst::m_nWorkSize;
    using CTvNetworkAnalyst::m_pNodeCost;
    using CTvNetworkAnalyst::m_pNodeState;
    using CTvNetworkAnalyst::m_pPrevArc;

    // The records of a node's adjacency list (empty for a null slot).
    std::vector<AdjacencyRecord> Records(long nNodeIndex) const
    {
        std::vector<AdjacencyRecord> out;
        // An index outside the table gives the same empty vector as a null slot, so the result
        // alone does not tell the two apart.
        if (nNodeIndex < 0 || nNodeIndex >= m_AdjLists.GetSize() || !m_AdjLists[nNodeIndex])
            return out;
        const AdjacencyRecordList* list = m_AdjLists[nNodeIndex];
        // The vector holds its own copies of the records, so it outlives a rebuild of the lists.
        out.assign(list->m_pRecords, list->m_pRecords + list->m_nCount);
        return out;
    }
    std::vector<AdjacencyRecord> RecordsOfNode(long nNodeID) const { return Records(FindIndex(nNodeID)); }
};
