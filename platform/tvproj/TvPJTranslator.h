// Conversion of coordinates between two coordinate systems.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/Point2D.h"

class CTvPJCoordSys;

class CTvPJTranslator {
public:
    CTvPJTranslator();
    virtual ~CTvPJTranslator();

    // Converts points in place from the source system to the destination
    // system (bInverse 0) or back (non-zero). FALSE when a point fails.
    BOOL Convert(CPoint2D* pPoints, long nCount, int bInverse = 0) const;
};
