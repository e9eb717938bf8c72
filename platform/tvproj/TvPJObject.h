// The projection of a projected coordinate system, by code.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"

// Projection codes:
//   43005  Gauss-Kruger (transverse Mercator)
//   43007  Albers equal-area conic
//   43020  Lambert conformal conic
// A default-constructed object holds no projection (code 0).
class CTvPJObject {
public:
    CTvPJObject() = default;
    // The projection of that code; an unknown code gives no projection.
    explicit CTvPJObject(long nType);

    // TRUE and the projection of that code; FALSE, unchanged, for an
    // unknown code.
    BOOL Set(long nType);

    // The projection code, 0 for none.
    long GetType() const { return m_nType; }
    // "Gauss_Kruger", "Albers", "Lambert_Conformal_Conic"; "" for none.
    CString GetName() const;

private:
    long m_nType = 0;
};
