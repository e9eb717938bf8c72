// Bounded searches from a centre and the covered pieces of arcs.
#include "network/TvNetworkAnalyst.h"

#include "network/GeoRoute.h"

int CTvNetworkAnalyst::GetCoverSign(long, unsigned char*&, double*&, double, long, double, double) { return 0; }

double CTvNetworkAnalyst::GetCoverRoute(unsigned char*, double*, double, CGeoRoute&, long) { return 0.0; }
