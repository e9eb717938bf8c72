// Result writers of path finding: these write nothing and answer 0 until the
// result datasets, route lines, guides and path tables are built.
#include "network/TvNetworkAnalyst.h"

#include "network/GeoRoute.h"

int CTvNetworkAnalyst::GetPathTable(CDWordArray&, CDWordArray&) { return 0; }
