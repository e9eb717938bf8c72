// Barriers and road rules of the network model.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "network/TvNetworkModel.h"

BOOL CTvNetworkAnalyst::CancelAllBarrierArcs()
{
    // Newest first, so that a record closed twice gets its first neighbour back.
    for (int i = m_BarrierArcs.GetSize() - 1; i >= 0; --i) {
        const tagBarrierArc& b = m_BarrierArcs[i];
        if (b.nNodeIndex < 0 || b.nNodeIndex >= m_AdjLists.GetSize())
            continue;
        AdjacencyRecordList* pList = m_AdjLists[b.nNodeIndex];
        if (pList && b.nRecord >= 0 && b.nRecord < pList->m_nCount)
            pList->m_pRecords[b.nRecord].nNeighbour = b.nNeighbour;
    }
    m_BarrierArcs.RemoveAll();
    return TRUE;
}

BOOL CTvNetworkAnalyst::CancelAllBarrierNodes()
{
    for (int i = m_BarrierNodes.GetSize() - 1; i >= 0; --i) {
        const tagBarrierNode& b = m_BarrierNodes[i];
        if (b.nNodeIndex >= 0 && b.nNodeIndex < m_AdjLists.GetSize() && !m_AdjLists[b.nNodeIndex])
            m_AdjLists[b.nNodeIndex] = b.pList;
        else
            delete b.pList;
    }
    m_BarrierNodes.RemoveAll();
    return TRUE;
}

void CTvNetworkAnalyst::ApplyRoadRule(const COleVariant& value, double& dFTCost, double& dTFCost)
{
    // Every road is open both ways until road rules are set up.
    (void)value;
    (void)dFTCost;
    (void)dTFCost;
}
