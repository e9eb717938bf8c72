// A geographic coordinate system: longitude and latitude on a datum.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"
#include "tvproj/TvPJDatum.h"

// Geographic coordinate system codes (EPSG):
//   4214  Beijing 1954 (Krasovsky 1940)
//   4326  WGS 1984
//   4490  China Geodetic Coordinate System 2000
//   4610  Xian 1980 (IAG 1975)
// A default-constructed system is WGS 1984. Coordinates are longitude (x)
// and latitude (y) in degrees, east and north positive, Greenwich meridian.
class CTvPJGeoCoordSys {
public:
    CTvPJGeoCoordSys();

    // TRUE and the system of that code; FALSE, unchanged, for an unknown
    // code.
    BOOL Set(long nType);

    long GetType() const { return m_nType; }
    CString GetName() const;
    CTvPJDatum GetDatum() const;

    bool operator==(const CTvPJGeoCoordSys& other) const { return m_nType == other.m_nType; }
    bool operator!=(const CTvPJGeoCoordSys& other) const { return m_nType != other.m_nType; }

private:
    long m_nType;
};
