// The codes of geographic coordinate systems and projections that tvproj
// knows, and the PROJ definitions they stand for. Only the sources of tvproj
// include this header.
#pragma once

#include <string>

class CTvPJParams;

namespace tv {

// A geographic coordinate system with its datum and spheroid. The codes are
// those of the EPSG registry, so that PROJ's database can find the datum
// transformations between two systems.
struct GeoCoordSysDef {
    long nCode;
    const char* pszName;
    long nDatumCode;
    const char* pszDatumName;
    long nSpheroidCode;
    const char* pszSpheroidName;
    double dAxis;             // semi-major axis, metres
    double dInverseFlatten;   // 1 / flattening
};

// Parameters that a projection reads from a CTvPJParams record.
enum ProjectionParam : unsigned {
    ppCentralMeridian = 1u,
    ppCentralParallel = 2u,
    ppStandardParallels = 4u,
    ppScaleFactor = 8u,
};

struct ProjectionDef {
    long nCode;
    const char* pszName;
    const char* pszProjName;  // the PROJ operation
    unsigned nParams;         // ProjectionParam bits; false easting and northing always
};

const GeoCoordSysDef* FindGeoCoordSys(long nCode);
const GeoCoordSysDef* FindGeoCoordSysByDatum(long nDatumCode);
const GeoCoordSysDef* FindGeoCoordSysBySpheroid(long nSpheroidCode);
// The first system whose spheroid has this semi-major axis (within 1 mm).
const GeoCoordSysDef* FindGeoCoordSysByAxis(double dAxis);
const ProjectionDef* FindProjection(long nCode);

// The PROJ pipeline that takes longitude and latitude in degrees on the
// spheroid of gcs to plane coordinates in metres. Empty when a parameter the
// projection reads is not finite.
std::string ProjectionPipeline(const ProjectionDef& proj, const CTvPJParams& params, const GeoCoordSysDef& gcs);

// A number in the shortest form that reads back to the same double, in the
// C locale whatever the process locale is.
std::string FormatNumber(double d);
// Reads a whole text as a number in the C locale (blanks around it allowed).
bool ParseNumber(const char* psz, double& d);
bool ParseInteger(const char* psz, long& n);

// Metres in one unit of a unit code (codes count tenths of a millimetre).
inline double MetresPerUnit(long nUnits) { return static_cast<double>(nUnits) / 10000.0; }

}  // namespace tv
