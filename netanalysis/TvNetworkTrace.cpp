// The trace model of the river analyses.
#include "network/TvNetworkAnalyst.h"

#include "network/TvNetworkModel.h"

void CTvNetworkAnalyst::DeleteTraceAdjMatrix()
{
    // Lists parked by trace barriers go back first, so each is freed once.
    for (int i = 0; i < m_TraceBarrierNodes.GetSize(); ++i) {
        const tagTraceBarrierNode& b = m_TraceBarrierNodes[i];
        if (b.nNodeIndex >= 0 && b.nNodeIndex < m_TraceAdjLists.GetSize() && !m_TraceAdjLists[b.nNodeIndex])
            m_TraceAdjLists[b.nNodeIndex] = b.pList;
        else
            delete b.pList;
    }
    m_TraceBarrierNodes.RemoveAll();
    m_TraceBarrierArcs.RemoveAll();
    for (int i = 0; i < m_TraceAdjLists.GetSize(); ++i)
        delete m_TraceAdjLists[i];
    m_TraceAdjLists.RemoveAll();
}
