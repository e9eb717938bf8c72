// Coordinate systems (planar, geographic, projected) over PROJ.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"
#include "tvbase/Point2D.h"
#include "tvproj/TvPJGeoCoordSys.h"
#include "tvproj/TvPJObject.h"
#include "tvproj/TvPJParams.h"

#include <memory>

namespace tv {
class PJHandle;
}

// A coordinate system of one of three kinds (GetType):
//   0  planar: plane coordinates not referenced to the earth;
//   1  geographic: longitude (x) and latitude (y) in degrees on the datum of
//      a geographic coordinate system;
//  -1  projected: plane coordinates of a projection (CTvPJObject with its
//      CTvPJParams) of a geographic coordinate system.
//
// Unit codes count tenths of a millimetre per unit: 10000 is the metre, 10
// the millimetre, 3048 the international foot. The coordinate unit
// (GetUnits) is the unit of the plane coordinates of a planar or projected
// system; a geographic system has coordinate unit 0, its coordinates being
// degrees. The distance unit (GetDistUnits) is the unit in which lengths
// measured in the system are given: the coordinate unit of a planar or
// projected system, the unit chosen with SetEarth for a geographic one.
//
// A default-constructed system is planar in metres, named "", with the WGS
// 1984 geographic system, no projection and default parameters.
//
// The system keeps its definition; the PROJ operation that projects points
// is made by Create, or by the first call that needs it, and is not copied
// with the system (a copy makes its own). One object is used by one thread
// at a time; distinct objects may be used on distinct threads.
class CTvPJCoordSys {
public:
    enum CoordSysType { ctProjected = -1, ctPlanar = 0, ctEarth = 1 };

    CTvPJCoordSys();
    CTvPJCoordSys(const CTvPJCoordSys& other);
    CTvPJCoordSys& operator=(const CTvPJCoordSys& other);
    virtual ~CTvPJCoordSys();

    // Makes the system planar in the coordinate unit nUnits (also its
    // distance unit), with the name "" and no projection. FALSE, unchanged,
    // for a unit that is not positive.
    BOOL SetPlanar(long nUnits);
    // Makes the system geographic on gcs, named after it, with the distance
    // unit nDistUnits (0 gives the metre). FALSE, unchanged, for a negative
    // unit.
    BOOL SetEarth(const CTvPJGeoCoordSys& gcs, long nDistUnits);
    // Makes the system projected: its name, geographic system, projection,
    // parameters and coordinate unit (also its distance unit). FALSE,
    // unchanged, when the projection is none or the unit is not positive.
    // Parameters that PROJ refuses are found by Create and IsValid.
    BOOL Set(const CString& strName, const CTvPJGeoCoordSys& gcs, const CTvPJObject& projection,
             const CTvPJParams& params, long nUnits);

    // Builds the PROJ operation of a projected system. TRUE when the system
    // can project points (always for planar and geographic systems).
    BOOL Create();
    // The same answer as Create, building the operation when needed.
    BOOL IsValid() const;

    long GetType() const { return m_nType; }
    CString GetName() const { return m_strName; }
    long GetUnits() const;
    long GetDistUnits() const { return m_nDistUnits; }
    CTvPJGeoCoordSys GetGCS() const { return m_gcs; }
    CTvPJObject GetProjection() const { return m_projection; }
    CTvPJParams GetParams() const { return m_params; }

    // The system as an XML element "tvl:PJCoordSys" (layout in
    // TvPJCoordSys.cpp). Versions below 20050301 give the layout of
    // 20031211, which holds the codes and parameters only; 20050301 and later
    // add the names of the geographic system, datum and projection and the
    // spheroid's axis and flattening. The text is in the process code page;
    // numbers are written in the C locale. The prefix "tvl" is declared by
    // the document that takes the element in.
    CString ToXML(int nVersion) const;
    // Reads an element written by ToXML of either version; it may stand
    // inside a larger document, where the first "PJCoordSys" element counts.
    // FALSE, with the system unchanged, for text that is not XML, a missing
    // element, or a kind, code or unit that the system cannot take.
    BOOL FromXML(const CString& strXml);

    // Projects points given in degrees of the system's geographic coordinate
    // system onto the system's plane, in place. A planar or geographic
    // system leaves them as they are. FALSE when a point cannot be projected.
    BOOL Forward(CPoint2D* pPoints, long nCount) const;
    // The inverse of Forward: plane coordinates back to degrees.
    BOOL Inverse(CPoint2D* pPoints, long nCount) const;

private:
    friend class CTvPJTranslator;

    // Builds the PROJ operation once; false when the system is projected and
    // PROJ refuses it.
    bool Prepare() const;
    // One point through the projection (the system is projected and
    // prepared). False, the point unchanged, when it fails.
    bool ProjectPoint(double& x, double& y, bool bInverse) const;
    BOOL Project(CPoint2D* pPoints, long nCount, bool bInverse) const;
    void ResetOperation();

    long m_nType;
    CString m_strName;
    long m_nUnits;
    long m_nDistUnits;
    CTvPJGeoCoordSys m_gcs;
    CTvPJObject m_projection;
    CTvPJParams m_params;

    // The projection, made on first use. m_nPrepared: 0 not tried yet, 1
    // made, -1 refused by PROJ.
    mutable std::unique_ptr<tv::PJHandle> m_pOperation;
    mutable int m_nPrepared;
};
