// Result writers of path finding: these write nothing and answer 0 until the
// result datasets, route lines, guides and path tables are built.
#include "network/TvNetworkAnalyst.h"

#include "network/GeoRoute.h"

int CTvNetworkAnalyst::MakePathGuide(CDWordArray&, CDWordArray&, const CDWordArray&) { return 0; }
int CTvNetworkAnalyst::MakePathGuide60(CArray<tagNodeInfo, tagNodeInfo&>&, CDWordArray&, CDWordArray&, long) { return 0; }
int CTvNetworkAnalyst::GetPathTable(CDWordArray&, CDWordArray&) { return 0; }
