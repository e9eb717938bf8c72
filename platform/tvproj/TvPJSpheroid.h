// The spheroid of a geodetic datum, and measures on it.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"
#include "tvbase/Point2D.h"

// Spheroid codes (EPSG): 7024 Krasovsky 1940, 7030 WGS 84, 1024 CGCS2000,
// 7049 IAG 1975. A default-constructed spheroid is WGS 84.
class CTvPJSpheroid {
public:
    CTvPJSpheroid();

    // TRUE and the spheroid of that code; FALSE, unchanged, for an unknown
    // code.
    BOOL Set(long nType);
    // The known spheroid with this semi-major axis (metres, within 1 mm);
    // for any other positive axis a sphere of that radius (code 0, flattening
    // 0). FALSE, unchanged, for an axis that is not positive and finite.
    BOOL SetAxis(double dAxis);

    long GetType() const { return m_nType; }
    CString GetName() const { return m_strName; }
    // Semi-major axis in metres.
    double GetAxis() const { return m_dAxis; }
    // Flattening (a - b) / a.
    double GetFlatten() const { return m_dFlatten; }

    // Length of the geodesic polyline through the points, given as longitude
    // (x) and latitude (y) in degrees, in the distance unit nDistUnits
    // (tenths of a millimetre per unit; 10000 is the metre). Fewer than two
    // points give 0. -1 for a null array, a negative count, a unit that is
    // not positive, or a point that is not a longitude and latitude
    // (latitude beyond 90 degrees, a value that is not finite).
    double GetGeodesicLength(const CPoint2D* pPoints, long nCount, long nDistUnits) const;
    // Area of the geodesic polygon through the points (closed implicitly; a
    // repeated last point equal to the first is allowed), in square distance
    // units: positive when the points run counter-clockwise, negative when
    // they run clockwise. Fewer than three points give 0. FALSE, with dArea
    // unchanged, for the bad input that makes the length -1.
    BOOL GetGeodesicArea(const CPoint2D* pPoints, long nCount, long nDistUnits, double& dArea) const;

private:
    long m_nType;
    CString m_strName;
    double m_dAxis;
    double m_dFlatten;
};
