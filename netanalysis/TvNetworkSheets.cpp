// The multi-sheet network model.
#include "network/TvNetworkAnalyst.h"

int CTvNetworkAnalyst::DMDeleteAdjMatrix()
{
    // No multi-sheet model is built yet, so its lists are all null.
    m_DMNodeIDs.RemoveAll();
    m_DMNodeStarts.RemoveAll();
    m_DMAdjLists.RemoveAll();
    m_DMPartners.RemoveAll();
    m_DMArcInfos.RemoveAll();
    m_DMArcStarts.RemoveAll();
    m_DMArcDirections.RemoveAll();
    m_bReBuildDMatrix = 1;
    return 1;
}
