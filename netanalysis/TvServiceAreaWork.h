// Steps the service-area units share. Internal to the analyses; not
// exported.
#pragma once

#include "afx/Collections.h"

class CGeoLineM;
class CPoint2Ds;

namespace tv {
namespace net {

// The package (CTvFlange::PointsPackage) of the vertices of the lines, each
// line sampled as a plain line at 72 points per curve; a line that cannot
// be sampled adds nothing.
void PackageOfLines(const CArray<CGeoLineM, CGeoLineM&>& lines, CPoint2Ds& package);

}  // namespace net
}  // namespace tv
