// Cost matrices between stop lists and their orderings.
#include "network/TvNetworkAnalyst.h"

#include "tvbase/Point2Ds.h"

int CTvNetworkAnalyst::GetCostMtx(CDWordArray&, double*) { return FALSE; }
int CTvNetworkAnalyst::GetCostMtx(CDWordArray&, tagMTSP*) { return FALSE; }
int CTvNetworkAnalyst::GetCostMtx(CDWordArray&, CDWordArray&, tagMTSP*) { return FALSE; }
int CTvNetworkAnalyst::GetCostMtx(CPoint2Ds&, tagMTSP*) { return FALSE; }
int CTvNetworkAnalyst::GetCostMtx(CPoint2Ds&, CPoint2Ds&, tagMTSP*) { return FALSE; }

void CTvNetworkAnalyst::q_SortSCost(tagMTSP*, long) {}
void CTvNetworkAnalyst::q_SortNCost(tagMTSP*, long) {}
void CTvNetworkAnalyst::q_SortSNIndex(tagMTSP*, long) {}
void CTvNetworkAnalyst::q_SortNSIndex(tagMTSP*, long) {}
void CTvNetworkAnalyst::q_SortCost(tagMTSP*, long) {}
