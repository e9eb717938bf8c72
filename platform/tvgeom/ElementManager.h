// Making geometries by kind: deep copies and geometries from their stored
// form.
#pragma once

#include "tvgeom/ElemGeometry.h"

class CElementManager {
public:
    // A deep copy (ID, style and coordinates) that the caller owns and
    // deletes; null for a null argument.
    static CElemGeometry* CloneGeometry(const CElemGeometry* pGeometry);
    // A new empty geometry of an element type (CTvElement::Type); null for
    // a type that is not a geometry kind of this library.
    static CElemGeometry* CreateGeometry(int nType);
    // A new geometry from a stored form (CElemGeometry::GetData); null when
    // the bytes do not describe a geometry.
    static CElemGeometry* CreateGeometryFromData(const BYTE* pData, long nSize);
};
