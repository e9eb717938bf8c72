// Coordinate systems (planar, geographic, projected) over PROJ.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/Point2D.h"

class CTvPJCoordSys {
public:
    CTvPJCoordSys();
    virtual ~CTvPJCoordSys();

    // Projects points given in degrees of the system's geographic coordinate
    // system onto the system's plane, in place. A planar or geographic
    // system leaves them as they are. FALSE when a point cannot be projected.
    BOOL Forward(CPoint2D* pPoints, long nCount) const;
    // The inverse of Forward: plane coordinates back to degrees.
    BOOL Inverse(CPoint2D* pPoints, long nCount) const;
};
