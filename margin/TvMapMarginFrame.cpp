// Sheet frames and the common frame of every layout.
#include "margin/TvMapMargin.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "margin/TvMarginUtil.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/TvGeoStyle.h"
#include "vector/DatasetVector.h"

#include <vector>

namespace {

// The closed five-point rectangle (L, B), (R, B), (R, T), (L, T), (L, B).
std::vector<CPoint2D> RectangleRing(const CRect2D& rc)
{
    return {CPoint2D(rc.left, rc.bottom), CPoint2D(rc.right, rc.bottom), CPoint2D(rc.right, rc.top),
            CPoint2D(rc.left, rc.top), CPoint2D(rc.left, rc.bottom)};
}

// n + 1 points from a to b in n equal steps (both ends included).
void AppendEdge(std::vector<CPoint2D>& pts, const CPoint2D& a, const CPoint2D& b, long n)
{
    // n must be at least 1, because it is the divisor below; the frame builders check
    // m_nSegmentCount before they get here. With n = 4 the parameter t runs 0, 0.25, 0.5, 0.75, 1,
    // which gives five points. Edges appended one after another therefore hold their shared corner
    // twice.
    for (long i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        pts.emplace_back(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
    }
}

}  // namespace

// ---- frame outlines ------------------------------------------------------------------------

namespace tv {

// Widens the south corners by s2 and the north corners by s1, since a millimetre covers a
// different number of degrees of longitude at each latitude. The ring runs south, east, north,
// west and holds 4(n + 1) points, or 2(n + 1) when bMillion leaves out the two sides. In that case
// the last point is the north-west corner, so whoever uses the result has to close it.
std::vector<CPoint2D> SheetOutline(const CRect2D& rc, const CSize2D& s1, const CSize2D& s2, long n, bool bMillion)
{
    std::vector<CPoint2D> pts;
    const CPoint2D sw(rc.left - s2.cx, rc.bottom - s2.cy), se(rc.right + s2.cx, rc.bottom - s2.cy);
    const CPoint2D ne(rc.right + s1.cx, rc.top + s1.cy), nw(rc.left - s1.cx, rc.top + s1.cy);
    AppendEdge(pts, sw, se, n);
    if (!bMillion)
        AppendEdge(pts, se, ne, n);
    AppendEdge(pts, ne, nw, n);
    if (!bMillion)
        AppendEdge(pts, nw, sw, n);
    return pts;
}

}  // namespace tv

int CTvMapMargin::GenerateInBox(CGeoLine& line)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    // Big scales use the map bounds as they are, with no projection step; the other scales build
    // the outline from the bounds and project it afterwards.
    if (IsBigScale()) {
        const std::vector<CPoint2D> pts = RectangleRing(m_rcMapBounds);
        line.MakePolyline(pts.data(), static_cast<long>(pts.size()), 1);
        tv::SetPlainStyle(line);
        return 1;
    }
    const long n = m_nSegmentCount;
    if (n < 1 || !IsValidPJCoordSys(m_PJCoordSys))
        return 0;
    std::vector<CPoint2D> pts;
    if (m_nScaleType == 1000000) {
        // At this scale only the south and north edges are subdivided. The east side is the single
        // segment from the end of the first edge to the start of the second, and the west side is
        // the closing point.
        AppendEdge(pts, CPoint2D(L, B), CPoint2D(R, B), n);
        AppendEdge(pts, CPoint2D(R, T), CPoint2D(L, T), n);
        pts.push_back(pts.front());
    } else {
        AppendEdge(pts, CPoint2D(L, B), CPoint2D(R, B), n);
        AppendEdge(pts, CPoint2D(R, B), CPoint2D(R, T), n);
        AppendEdge(pts, CPoint2D(R, T), CPoint2D(L, T), n);
        AppendEdge(pts, CPoint2D(L, T), CPoint2D(L, B), n);
    }
    // Built in a local object, so that the caller's line stays untouched when construction or
    // projection fails.
    CGeoLine frame;
    if (!frame.MakePolyline(pts.data(), static_cast<long>(pts.size()), 1))
        return 0;
    tv::SetPlainStyle(frame);
    if (!frame.PJForward(&m_PJCoordSys))
        return 0;
    line = frame;
    return 1;
}

int CTvMapMargin::GenerateOutBox(CGeoLine& line, double dDist)
{
    if (IsBigScale()) {
        if (m_PJCoordSys.GetUnits() <= 0)
            return 0;
        // Coordinate units per paper millimetre. For a scale of 500 and a unit code of 10000, k =
        // 500 x 10 / 10000 = 0.5, so a distance of 12 mm moves the frame out by 6 units.
        const double k = static_cast<double>(m_nScaleType) * 10.0 / m_PJCoordSys.GetUnits();
        CRect2D rc = m_rcMapBounds;
        rc.InflateRect(k * dDist);
        const std::vector<CPoint2D> pts = RectangleRing(rc);
        line.MakePolyline(pts.data(), static_cast<long>(pts.size()), 1);
        tv::SetPlainStyle(line);
        return 1;
    }
    const long n = m_nSegmentCount;
    if (n < 1 || !IsValidPJCoordSys(m_PJCoordSys))
        return 0;
    // Both sizes go in as paper millimetres and are converted in place to degrees, s1 at a
    // northern corner and s2 at a southern one, in the order SheetOutline expects.
    CSize2D s1(dDist, dDist), s2(dDist, dDist);
    if (!ConvertBLSize(m_rcMapBounds.TopLeft(), s1) || !ConvertBLSize(m_rcMapBounds.BottomRight(), s2))
        return 0;
    std::vector<CPoint2D> pts = tv::SheetOutline(m_rcMapBounds, s1, s2, n, m_nScaleType == 1000000);
    // Without its sides the outline stops at the north-west corner, and this point draws the west
    // side. With four edges it already ends where it began, and the point is only a repeat.
    pts.push_back(pts.front());
    CGeoLine frame;
    if (!frame.MakePolyline(pts.data(), static_cast<long>(pts.size()), 1))
        return 0;
    tv::SetPlainStyle(frame);
    if (!frame.PJForward(&m_PJCoordSys))
        return 0;
    line = frame;
    return 1;
}

// Fills the strip between two outlines: the outer one lies dDist from the map bounds and the inner
// one dWidth closer to them. A distance of 12 and a width of 1 give a band from 11 to 12 mm.
int CTvMapMargin::GenerateOutBox(CGeoRegion& region, double dDist, double dWidth)
{
    CTvGeoStyle style;
    style.SetWord(8, 0);
    if (IsBigScale()) {
        if (m_PJCoordSys.GetUnits() <= 0)
            return 0;
        const double k = static_cast<double>(m_nScaleType) * 10.0 / m_PJCoordSys.GetUnits();
        CRect2D outer = m_rcMapBounds, inner = m_rcMapBounds;
        outer.InflateRect(k * dDist);
        inner.InflateRect(k * dDist - k * dWidth);
        CGeoRegion innerRing;
        region.MakeRectRegion(outer, 1, 0);
        innerRing.MakeRectRegion(inner, 1, 0);
        if (innerRing.GetPoints() && innerRing.GetPolyCounts())
            region.AddSubPolygon(innerRing.GetPoints(), innerRing.GetPolyCounts()[0]);
        region.SetStyle(1, style, "", 0xFFFF);
        return 1;
    }
    const long n = m_nSegmentCount;
    if (n < 1 || !IsValidPJCoordSys(m_PJCoordSys))
        return 0;
    const bool bMillion = m_nScaleType == 1000000;
    CSize2D s1(dDist, dDist), s2(dDist, dDist);
    if (!ConvertBLSize(m_rcMapBounds.TopLeft(), s1) || !ConvertBLSize(m_rcMapBounds.BottomRight(), s2))
        return 0;
    const std::vector<CPoint2D> outer = tv::SheetOutline(m_rcMapBounds, s1, s2, n, bMillion);
    const double dInner = dDist - dWidth;
    CSize2D t1(dInner, dInner), t2(dInner, dInner);
    if (!ConvertBLSize(m_rcMapBounds.TopLeft(), t1) || !ConvertBLSize(m_rcMapBounds.BottomRight(), t2))
        return 0;
    const std::vector<CPoint2D> inner = tv::SheetOutline(m_rcMapBounds, t1, t2, n, bMillion);
    CGeoRegion band;
    if (!band.MakePolygon(outer.data(), static_cast<long>(outer.size()), 1, 1))
        return 0;
    band.AddSubPolygon(inner.data(), static_cast<long>(inner.size()));
    band.SetStyle(1, style, "", 0xFFFF);
    if (!band.PJForward(&m_PJCoordSys))
        return 0;
    region = band;
    return 1;
}

// ---- the common frame -------------------------------------------------------------------------

void CTvMapMargin::WriteGeometry(CTvRecordset* pRecordset, CElemGeometry& geometry)
{
    // Once a write has been refused, every later call returns at once, so callers can write piece
    // after piece and test the flag once at the end.
    if (m_bWriteRefused || !pRecordset)
        return;
    if (pRecordset->AddNew(&geometry, FALSE) < 0 || !pRecordset->Update())
        m_bWriteRefused = true;
}

CTvDataset* CTvMapMargin::GenerateLayout(double dBandDist, double dBandWidth, double dLineDist, int bConvert,
                                         LayoutContent pfnContent)
{
    // The inner frame is computed before the dataset is created, so a sheet that cannot be framed
    // leaves no empty dataset behind.
    CGeoLine inBox;
    if (!GenerateInBox(inBox))
        return nullptr;
    CDatasetVector* pDataset =
        m_pDataSource->CreateDatasetVector(m_strDatasetName, CElemDatasetInfo::CAD, 0, CRect2D(0, 0, 0, 0));
    if (!pDataset)
        return nullptr;
    CTvRecordset* pRecordset = pDataset->Query(CTvQueryDef());
    if (!pRecordset)
        return nullptr;

    // The sheet's records, the conversion and the bounds are written in one
    // transaction of the data source when the caller has none open; it is
    // committed on every way out.
    tv::WriteTransaction trans(pDataset);
    // Cleared here and again before returning, so that a refusal counts only for the layout in
    // which it happened.
    m_bWriteRefused = false;
    WriteGeometry(pRecordset, inBox);
    m_strBoldFont = tv::LoadText(13158);
    m_strPlainFont = tv::LoadText(13159);
    CGeoRegion band;
    // A band or outer line that cannot be built is simply left out; only a refused write or a
    // failed conversion makes the layout return null.
    if (GenerateOutBox(band, dBandDist, dBandWidth))
        WriteGeometry(pRecordset, band);
    if (dLineDist > 0.0) {
        CGeoLine outLine;
        if (GenerateOutBox(outLine, dLineDist))
            WriteGeometry(pRecordset, outLine);
    }
    if (pfnContent && !m_bWriteRefused)
        (this->*pfnContent)(pRecordset);

    // The conversion is skipped after a refused write. Releasing the recordset and computing the
    // bounds happen either way, after the conversion.
    bool ok = !m_bWriteRefused;
    if (ok && bConvert)
        ok = RectifyPJCoordinate(pDataset) != 0;
    pDataset->ReleaseRecordset(pRecordset);
    pDataset->ComputeBounds();
    m_bWriteRefused = false;
    return ok ? pDataset : nullptr;
}
