// Snapping points to the network: these answer failure until the snapping
// operations are built, so that the path-finding front ends link meanwhile.
#include "network/TvNetworkAnalyst.h"

#include "tvbase/Point2Ds.h"

int CTvNetworkAnalyst::GetAnalyseNode(const CPoint2D&, long&, long&, double&, short&) { return 0; }
int CTvNetworkAnalyst::GetAnalyseNode(const CPoint2D&, tagNodeInfo&) { return 0; }
int CTvNetworkAnalyst::GetAnalyseNodes(const CPoint2Ds&, CArray<tagNodeInfo, tagNodeInfo&>&) { return 0; }
int CTvNetworkAnalyst::GetAnalyseNodes60(const CPoint2Ds&, CArray<tagNodeInfo, tagNodeInfo&>&) { return 0; }
int CTvNetworkAnalyst::GetNodeInfo(CArray<tagNodeInfo, tagNodeInfo&>&) { return 0; }
double CTvNetworkAnalyst::GetDistToStartNode(const CPoint2D&, const CPoint2D*, long) { return 0.0; }
double CTvNetworkAnalyst::GetDist(long, CPoint2D*) { return 0.0; }
