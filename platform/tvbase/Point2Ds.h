// A growable array of plane points.
#pragma once

#include "afx/Collections.h"
#include "tvbase/Point2D.h"

class CPoint2Ds : public CArray<CPoint2D, CPoint2D&> {
    DECLARE_DYNAMIC(CPoint2Ds)
public:
    CPoint2Ds() = default;
    CPoint2Ds(const CPoint2D* pPoints, int nCount);
    // Declaring Add here hides the base class's overloads by name; the using-declaration below
    // makes them callable again.
    void Add(double x, double y) { CArray::Add(CPoint2D(x, y)); }
    using CArray::Add;
};
