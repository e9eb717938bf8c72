// Demands and centres of the allocation analyses.
#include "network/TvNetworkAnalyst.h"

#include "network/TvNetworkModel.h"

void CTvNetworkAnalyst::DeleteArcDemand()
{
    for (int i = 0; i < m_ArcDemandLists.GetSize(); ++i)
        delete m_ArcDemandLists[i];
    m_ArcDemandLists.RemoveAll();
    m_ArcDemands.RemoveAll();
}
