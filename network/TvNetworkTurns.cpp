// Turn tables of the network model.
#include "network/TvNetworkAnalyst.h"

void CTvNetworkAnalyst::DeleteTRN()
{
    // No turn table is ever made yet: the slots are all null.
    m_TurnTables.RemoveAll();
}

double CTvNetworkAnalyst::GetTurnCostAt(long nNodeIndex, long nFromArcID, long nToArcID)
{
    (void)nNodeIndex;
    (void)nFromArcID;
    (void)nToArcID;
    return 0.0;
}
