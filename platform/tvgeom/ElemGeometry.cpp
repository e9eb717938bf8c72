/*
 * Supplies what the geometry kinds share: fallback answers for conversions and measures, length on
 * a sphere, coordinate changes in place, style and the stored byte form. Offset and the projection
 * calls each wrap their work in a converter and pass it through TransformGeometry to the kind's
 * own TransformPoints. GetSize and GetData both run WriteData, and SetData reads the fields back
 * in the same order, so a change to one side needs the same change in the other.
 */
#include "tvgeom/ElemGeometry.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeomUtil.h"
#include "tvproj/TvPJCoordSys.h"
#include "tvproj/TvPJTranslator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tv {

BOOL TransformGeometry(CElemGeometry& geometry, const PointConverter& convert)
{
    // Calling an empty std::function throws, so it is answered with FALSE before any kind can run
    // it.
    if (!convert)
        return FALSE;
    // The converter sees copies; a failure leaves the geometry as it was.
    return geometry.TransformPoints(convert);
}

}  // namespace tv

BOOL CElemGeometry::ConvertToLine(CGeoLine& /*line*/, long /*nSegments*/) const
{
    return FALSE;
}

BOOL CElemGeometry::ConvertToRegion(CGeoRegion& /*region*/, long /*nSegments*/) const
{
    return FALSE;
}

BOOL CElemGeometry::GetCenterPoint(CPoint2D& /*pt*/) const
{
    return FALSE;
}

double CElemGeometry::GetLength() const
{
    return 0.0;
}

double CElemGeometry::GetArea() const
{
    return 0.0;
}

double CElemGeometry::GetPerimeter() const
{
    return 0.0;
}

double CElemGeometry::GetLengthBL(double dAxis, long nUnits) const
{
    // Written as a negated comparison so that a NaN axis is refused along with zero and negative
    // ones.
    if (!(dAxis > 0.0) || (GetDimension() != 1 && GetDimension() != 2))
        return 0.0;
    CGeoLine line;
    // A kind that keeps the base ConvertToLine ends here with length 0.
    if (!ConvertToLine(line))
        return 0.0;
    const double rad = tv::kPi / 180.0;
    const CPoint2D* p = line.GetPoints();
    const long* counts = line.GetPolyCounts();
    double metres = 0.0;
    long start = 0;
    // The sub-lines lie one after another in a single point array, and start is the index of the
    // current one's first point. Beginning at start + 1 keeps the gap between two sub-lines out of
    // the sum: counts 3 and 2 measure the pairs 0-1, 1-2 and 3-4, not 2-3.
    for (long k = 0; k < line.GetSubCount(); ++k) {
        for (long i = start + 1; i < start + counts[k]; ++i) {
            // Haversine distance on the sphere of the semi-major axis.
            const double lat1 = p[i - 1].y * rad, lat2 = p[i].y * rad;
            const double dlat = lat2 - lat1, dlon = (p[i].x - p[i - 1].x) * rad;
            const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                             std::cos(lat1) * std::cos(lat2) * std::sin(dlon / 2) * std::sin(dlon / 2);
            // Rounding can lift the root slightly above 1 for nearly opposite points, where asin
            // would give NaN.
            metres += 2.0 * dAxis * std::asin(std::min(1.0, std::sqrt(h)));
        }
        start += counts[k];
    }
    // Linear units are counted in 0.1 mm; metres is 10000.
    if (nUnits > 0 && nUnits < 1000000000L)
        return metres * 10000.0 / static_cast<double>(nUnits);
    return metres;
}

BOOL CElemGeometry::Offset(double dx, double dy)
{
    return tv::TransformGeometry(*this, [dx, dy](CPoint2D* p, long n) {
        for (long i = 0; i < n; ++i)
            p[i].Offset(dx, dy);
        return TRUE;
    });
}

BOOL CElemGeometry::PJForward(CTvPJCoordSys* pCoordSys)
{
    if (!pCoordSys)
        return FALSE;
    return tv::TransformGeometry(*this, [pCoordSys](CPoint2D* p, long n) { return pCoordSys->Forward(p, n); });
}

BOOL CElemGeometry::PJInverse(CTvPJCoordSys* pCoordSys)
{
    if (!pCoordSys)
        return FALSE;
    return tv::TransformGeometry(*this, [pCoordSys](CPoint2D* p, long n) { return pCoordSys->Inverse(p, n); });
}

BOOL CElemGeometry::PJConvert(CTvPJTranslator* pTranslator, int bInverse)
{
    if (!pTranslator)
        return FALSE;
    return tv::TransformGeometry(
        *this, [pTranslator, bInverse](CPoint2D* p, long n) { return pTranslator->Convert(p, n, bInverse); });
}

BOOL CElemGeometry::SetStyle(int bHasStyle, const CTvGeoStyle& style, const CString& strStyleName, DWORD dwMask)
{
    // Clearing the flag also resets the words and the name, so a later masked call starts from a
    // default style.
    if (!bHasStyle) {
        m_bHasStyle = FALSE;
        m_style = CTvGeoStyle();
        m_strStyleName.Empty();
        return TRUE;
    }
    // Words outside the mask keep the value already held: mask 0x5 takes words 1 and 3 only. The
    // name and the flag are replaced whatever the mask is.
    for (int k = 1; k <= CTvGeoStyle::kWordCount; ++k) {
        if (dwMask & (1u << (k - 1)))
            m_style.SetWord(k, style.GetWord(k));
    }
    m_strStyleName = strStyleName;
    m_bHasStyle = TRUE;
    return TRUE;
}

BOOL CElemGeometry::GetStyle(CTvGeoStyle& style, CString* pStyleName) const
{
    style = m_style;
    if (pStyleName)
        *pStyleName = m_strStyleName;
    return m_bHasStyle;
}

void CElemGeometry::WriteData(tv::ByteWriter& writer) const
{
    // Style words and name are written only behind a set flag, so the reader must test that flag
    // before it knows where the payload starts.
    writer.I32(GetType());
    writer.I64(m_nID);
    writer.U8(m_bHasStyle ? 1 : 0);
    if (m_bHasStyle) {
        for (int k = 1; k <= CTvGeoStyle::kWordCount; ++k)
            writer.I32(m_style.GetWord(k));
        writer.Text(m_strStyleName);
    }
    WritePayload(writer);
}

long CElemGeometry::GetSize() const
{
    tv::ByteWriter counter(true);
    WriteData(counter);
    return static_cast<long>(counter.Size());
}

BOOL CElemGeometry::GetData(BYTE* pBuffer, long nBufferSize) const
{
    tv::ByteWriter writer;
    WriteData(writer);
    const std::vector<BYTE>& data = writer.Data();
    // The whole form is built before this test, so a buffer that is too small is left untouched.
    if (!pBuffer || nBufferSize < static_cast<long>(data.size()))
        return FALSE;
    std::memcpy(pBuffer, data.data(), data.size());
    return TRUE;
}

BOOL CElemGeometry::SetData(const BYTE* pData, long nSize)
{
    tv::ByteReader reader(pData, nSize);
    // The leading fields go into locals, because the type or the payload may still be refused.
    const int32_t type = reader.I32();
    const long id = static_cast<long>(reader.I64());
    const bool hasStyle = reader.U8() != 0;
    CTvGeoStyle style;
    CString name;
    if (hasStyle) {
        for (int k = 1; k <= CTvGeoStyle::kWordCount; ++k)
            style.SetWord(k, reader.I32());
        name = reader.Text();
    }
    // The type must match this object's own kind, since ReadPayload understands only that kind's
    // values.
    if (!reader.Ok() || type != GetType())
        return FALSE;
    // The payload is read only when it fills the rest of the bytes exactly;
    // otherwise the geometry stays as it was.
    if (!ReadPayload(reader))
        return FALSE;
    // ReadPayload has already changed the coordinates by now, so nothing from here on may fail, or
    // the geometry would be left half replaced.
    m_nID = id;
    m_bHasStyle = hasStyle ? TRUE : FALSE;
    m_style = hasStyle ? style : CTvGeoStyle();
    m_strStyleName = name;
    return TRUE;
}
