/*
 * Looks up coordinate systems and projections in two constant tables and turns them into PROJ
 * text. The lookups hand out pointers to static rows, which stay valid for the whole run and are
 * not to be freed. A projection row's parameter bits decide which members of the parameter record
 * go into the pipeline text, and the numbers are written and read without regard to the process
 * locale.
 */
#include "tvproj/TvPJTables.h"

#include "tvproj/TvPJParams.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace tv {

namespace {

// Geographic coordinate systems: EPSG codes, datums and spheroids.
const GeoCoordSysDef kGeoCoordSys[] = {
    {4214, "GCS_Beijing_1954", 6214, "D_Beijing_1954", 7024, "Krasovsky_1940", 6378245.0, 298.3},
    {4326, "GCS_WGS_1984", 6326, "D_WGS_1984", 7030, "WGS_1984", 6378137.0, 298.257223563},
    {4490, "GCS_China_Geodetic_Coordinate_System_2000", 1043, "D_China_2000", 1024, "CGCS2000", 6378137.0, 298.257222101},
    {4610, "GCS_Xian_1980", 6610, "D_Xian_1980", 7049, "IAG_1975", 6378140.0, 298.257},
};

// Projections.
const ProjectionDef kProjections[] = {
    {43005, "Gauss_Kruger", "tmerc", ppCentralMeridian | ppCentralParallel | ppScaleFactor},
    {43007, "Albers", "aea", ppCentralMeridian | ppCentralParallel | ppStandardParallels},
    {43020, "Lambert_Conformal_Conic", "lcc", ppCentralMeridian | ppCentralParallel | ppStandardParallels},
};

// Returns the first match, so table order decides between rows that share a value; null when none
// fits.
template <typename T, typename Pred>
const T* FindIn(const T* first, const T* last, Pred pred)
{
    for (const T* p = first; p != last; ++p)
        if (pred(*p))
            return p;
    return nullptr;
}

bool Append(std::string& s, const char* pszKey, double d)
{
    if (!std::isfinite(d))
        return false;
    s += " +";
    s += pszKey;
    s += '=';
    s += FormatNumber(d);
    return true;
}

}  // namespace

const GeoCoordSysDef* FindGeoCoordSys(long nCode)
{
    return FindIn(std::begin(kGeoCoordSys), std::end(kGeoCoordSys),
                  [nCode](const GeoCoordSysDef& d) { return d.nCode == nCode; });
}

const GeoCoordSysDef* FindGeoCoordSysByDatum(long nDatumCode)
{
    return FindIn(std::begin(kGeoCoordSys), std::end(kGeoCoordSys),
                  [nDatumCode](const GeoCoordSysDef& d) { return d.nDatumCode == nDatumCode; });
}

const GeoCoordSysDef* FindGeoCoordSysBySpheroid(long nSpheroidCode)
{
    return FindIn(std::begin(kGeoCoordSys), std::end(kGeoCoordSys),
                  [nSpheroidCode](const GeoCoordSysDef& d) { return d.nSpheroidCode == nSpheroidCode; });
}

// Two rows have the axis 6378137.0; WGS_1984 stands first and is the one found. A NaN axis matches
// no row, since its comparison is false.
const GeoCoordSysDef* FindGeoCoordSysByAxis(double dAxis)
{
    return FindIn(std::begin(kGeoCoordSys), std::end(kGeoCoordSys),
                  [dAxis](const GeoCoordSysDef& d) { return std::fabs(d.dAxis - dAxis) < 1e-3; });
}

const ProjectionDef* FindProjection(long nCode)
{
    return FindIn(std::begin(kProjections), std::end(kProjections),
                  [nCode](const ProjectionDef& d) { return d.nCode == nCode; });
}

std::string ProjectionPipeline(const ProjectionDef& proj, const CTvPJParams& params, const GeoCoordSysDef& gcs)
{
    // The projection step takes radians, so the degrees are converted first.
    std::string s = "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=";
    s += proj.pszProjName;
    // Once an Append fails, && skips the ones after it, and the partial text is dropped at the
    // end.
    bool ok = true;
    if (proj.nParams & ppCentralParallel)
        ok = ok && Append(s, "lat_0", params.m_dCentralParallel);
    if (proj.nParams & ppCentralMeridian)
        ok = ok && Append(s, "lon_0", params.m_dCentralMeridian);
    if (proj.nParams & ppStandardParallels) {
        ok = ok && Append(s, "lat_1", params.m_dStandardParallel1);
        ok = ok && Append(s, "lat_2", params.m_dStandardParallel2);
    }
    if (proj.nParams & ppScaleFactor)
        ok = ok && Append(s, "k_0", params.m_dScaleFactor);
    ok = ok && Append(s, "x_0", params.m_dFalseEasting);
    ok = ok && Append(s, "y_0", params.m_dFalseNorthing);
    ok = ok && Append(s, "a", gcs.dAxis);
    ok = ok && Append(s, "rf", gcs.dInverseFlatten);
    if (!ok)
        return std::string();
    return s;
}

std::string FormatNumber(double d)
{
    // The shortest form of a double needs at most 24 characters, so the buffer suffices and r.ec
    // needs no test. The scientific form is chosen when it is shorter: 500000 becomes 5e+05, while
    // 117 stays 117.
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

namespace {

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    return p;
}

const char* TrimBlanks(const char* begin, const char* end)
{
    // Testing end > begin first keeps end[-1] inside the text; a text of blanks ends up empty.
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
        --end;
    return end;
}

}  // namespace

bool ParseNumber(const char* psz, double& d)
{
    if (!psz)
        return false;
    const char* end = psz + std::strlen(psz);
    const char* p = SkipBlanks(psz, end);
    end = TrimBlanks(p, end);
    // from_chars accepts a minus sign but no plus, so one leading plus is skipped here. In +-5 it
    // stays, and the parse fails instead of giving -5.
    if (p < end && *p == '+' && p + 1 < end && p[1] != '-')
        ++p;
    double v = 0.0;
    std::from_chars_result r = std::from_chars(p, end, v);
    // r.ptr must reach the end, so 1.5x fails although 1.5 was read. d is written only after this
    // test and keeps its value on failure.
    if (r.ec != std::errc() || r.ptr != end || p == end)
        return false;
    d = v;
    return true;
}

bool ParseInteger(const char* psz, long& n)
{
    if (!psz)
        return false;
    const char* end = psz + std::strlen(psz);
    const char* p = SkipBlanks(psz, end);
    end = TrimBlanks(p, end);
    if (p < end && *p == '+' && p + 1 < end && p[1] != '-')
        ++p;
    long v = 0;
    // 2.5 stops at the point and fails the whole-text test; a value too large for long sets r.ec
    // and fails too.
    std::from_chars_result r = std::from_chars(p, end, v);
    if (r.ec != std::errc() || r.ptr != end || p == end)
        return false;
    n = v;
    return true;
}

}  // namespace tv
