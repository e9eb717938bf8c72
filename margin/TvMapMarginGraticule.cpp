// What the 1:500 000 and 1:1 000 000 sheets draw around and along their
// graticule: the graduation of the graticule lines and of the frame edges,
// the degree labels, the zone letters and digits of the 1:1 000 000 sheet,
// and the height and depth table below the south-west corner.
//
// Positions are computed in degrees; a paper millimetre is (mx, my) degrees
// at each element's reference point. Every finished geometry is projected
// into the margin system and written as a record of its own; the height
// and depth table is one compound.
#include "margin/TvMapMargin.h"

#include "datamodel/TvRecordset.h"
#include "margin/TvMarginUtil.h"
#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/TvGeoStyle.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// What a graduation step gets: the length of its tick on a frame edge
// (pointing into the map face), and on an interior graticule line the mm of
// its mark behind the line (south or west) and ahead of it (north or east);
// no mark when both are 0.
struct StepMark {
    double dFrame;
    double dBehind;
    double dAhead;
};

// 1:500 000, steps of 30": 10' (every 20th step) a 3 mm tick and a 6 mm
// cross, 5' a 2 mm tick and a 2 mm mark ahead, the rest a 1 mm tick.
// 1:1 000 000, steps of 5': 10' that is no whole degree a 2 mm tick and a
// 2 mm cross, the rest a 1 mm tick.
StepMark MarkOf(bool bMillion, long nStep)
{
    if (bMillion) {
        if (nStep % 2 == 0 && nStep % 12 != 0)
            return {2.0, 1.0, 1.0};
        return {1.0, 0.0, 0.0};
    }
    if (nStep % 20 == 0)
        return {3.0, 3.0, 3.0};
    if (nStep % 10 == 0)
        return {2.0, 0.0, 2.0};
    return {1.0, 0.0, 0.0};
}

}  // namespace

bool CTvMapMargin::IsGraduationShown() const
{
    return IsShowGrid() && (m_nSegmentCount > 10 || m_PJCoordSys.GetType() != CTvPJCoordSys::ctEarth);
}

// ---- graduation ------------------------------------------------------------------------------

void CTvMapMargin::WriteGraticuleGraduation(CTvRecordset* pRecordset)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    const bool bMillion = m_nScaleType == 1000000;
    // Graticule lines per degree (parallels, meridians) and graduation
    // steps per degree. The steps are counted per degree of the sheet, not
    // per piece of its frame, so that the long ticks stay on their minutes
    // whatever the segment count.
    const double dRowsPerDegree = bMillion ? 1.0 : 3.0, dColumnsPerDegree = bMillion ? 1.0 : 2.0;
    const long nStepsPerDegree = bMillion ? 12 : 120;
    const long nRows = std::lround(dRowsPerDegree * (T - B)), nColumns = std::lround(dColumnsPerDegree * (R - L));
    const long nAlongParallel = nStepsPerDegree * std::lround(R - L);
    const long nAlongMeridian = nStepsPerDegree * std::lround(T - B);
    if (nRows < 1 || nColumns < 1 || nAlongParallel < 1 || nAlongMeridian < 1)
        return;

    CGeoLine line;
    // Parallels from the north; the first is the north edge, the last the
    // south edge.
    for (long r = 0; r <= nRows; ++r) {
        const double y = r == nRows ? B : T - r / dRowsPerDegree;
        for (long i = 0; i <= nAlongParallel; ++i) {
            const double x = L + i * (R - L) / nAlongParallel;
            CSize2D mm;
            if (!GetMillimetre(CPoint2D(x, y), mm))
                continue;
            const StepMark mark = MarkOf(bMillion, i);
            if (r == 0)
                WriteSegment(pRecordset, line, CPoint2D(x, T), CPoint2D(x, T - mark.dFrame * mm.cy));
            else if (r == nRows)
                WriteSegment(pRecordset, line, CPoint2D(x, B), CPoint2D(x, B + mark.dFrame * mm.cy));
            else if (mark.dBehind > 0.0 || mark.dAhead > 0.0)
                WriteSegment(pRecordset, line, CPoint2D(x, y - mark.dBehind * mm.cy),
                             CPoint2D(x, y + mark.dAhead * mm.cy));
        }
    }
    // Meridians from the west; the first is the west edge, the last the
    // east edge.
    for (long c = 0; c <= nColumns; ++c) {
        const double x = c == nColumns ? R : L + c / dColumnsPerDegree;
        for (long j = 0; j <= nAlongMeridian; ++j) {
            const double y = B + j * (T - B) / nAlongMeridian;
            CSize2D mm;
            if (!GetMillimetre(CPoint2D(x, y), mm))
                continue;
            const StepMark mark = MarkOf(bMillion, j);
            if (c == 0)
                WriteSegment(pRecordset, line, CPoint2D(L, y), CPoint2D(L + mark.dFrame * mm.cx, y));
            else if (c == nColumns)
                WriteSegment(pRecordset, line, CPoint2D(R, y), CPoint2D(R - mark.dFrame * mm.cx, y));
            else if (mark.dBehind > 0.0 || mark.dAhead > 0.0)
                WriteSegment(pRecordset, line, CPoint2D(x - mark.dBehind * mm.cx, y),
                             CPoint2D(x + mark.dAhead * mm.cx, y));
        }
    }
}

// ---- height and depth table ------------------------------------------------------------------

void CTvMapMargin::WriteAltimeter(CTvRecordset* pRecordset)
{
    const bool bDepth = IsShowDepthGauge() != 0;
    GenerateText(pRecordset, 4, 18.0, -15.0, tv::LoadText(13196), 0.0, 2.75, m_strPlainFont, 0, 0, 1, 0, 0);
    if (bDepth)
        GenerateText(pRecordset, 4, 42.0, -15.0, tv::LoadText(13212), 0.0, 2.75, m_strPlainFont, 0, 0, 1, 0, 0);

    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom;
    CSize2D mm;
    if (!GetMillimetre(CPoint2D(L, B), mm))
        return;
    const double mx = mm.cx, my = mm.cy;
    // Cells of 4 mm by 6 mm; the height part (1 mm for 50 m, 1800 m at the
    // west end, 0 m at 36 mm) and, with the depth flag, three cells more.
    const double Y0 = B - 22.75 * my, Y1 = Y0 - 6.0 * my;
    const long N = bDepth ? 12 : 9;

    // The gauge style changes as the table is drawn, each piece taking it
    // as it stands then.
    CTvGeoStyle gauge;
    CGeoCompound compound;
    auto addLine = [&](const std::vector<CPoint2D>& pts) {
        std::unique_ptr<CGeoLine> line(new CGeoLine);
        if (!line->MakePolyline(pts.data(), static_cast<long>(pts.size()), 1))
            return;
        line->SetStyle(1, gauge, "", 0xFFFF);
        AddProjected(compound, line.release());
    };
    auto addDivider = [&](double d) { addLine({CPoint2D(L + d * mx, Y0), CPoint2D(L + d * mx, Y1)}); };
    auto addLabel = [&](double d, bool bAbove, const CString& str) {
        AddSeriesText(compound, CPoint2D(L + d * mx, bAbove ? Y0 : Y1), str, 1.6, mm, m_strBoldFont, bAbove ? 7 : 1,
                      0);
    };

    gauge.SetWord(6, 0);
    const double dLength = 4.0 * N;
    addLine({CPoint2D(L, Y0), CPoint2D(L + dLength * mx, Y0), CPoint2D(L + dLength * mx, Y1), CPoint2D(L, Y1),
             CPoint2D(L, Y0)});
    CString str;
    for (long k = 0; k <= N; ++k) {
        gauge.SetWord(4, 0);
        addDivider(4.0 * k);
        if (k == 1) {
            gauge.SetWord(4, 2);
            addDivider(6.0);
            addLabel(6.0, true, "1500");
        }
        if (k == 6) {
            gauge.SetWord(4, 2);
            gauge.SetWord(6, 0);
            addDivider(26.0);
            addLabel(26.0, true, "500");
        }
        if (k % 2 == 0 && k <= 8) {
            str.Format("%ld", 1800 - 200 * k);
            addLabel(4.0 * k, false, str);
        }
        if (k == 9) {
            addDivider(35.0);
            addLabel(35.0, true, "50");
            addLabel(36.0, false, "0");
        }
        if (k == 10 || k == 11) {
            str.Format("%ld", 10 * k - 90);
            addLabel(4.0 * k, false, str);
        }
        if (k == 12)
            addLabel(48.0, false, "50");
    }
    WriteGeometry(pRecordset, compound);
}

// ---- labels ----------------------------------------------------------------------------------

void CTvMapMargin::WriteGraticuleLabels(CTvRecordset* pRecordset)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    CSize2D mm;
    if (!GetMillimetre(m_rcMapBounds.CenterPoint(), mm))
        return;
    const double mx = mm.cx, my = mm.cy;
    CGeoText text;
    CString strDegree, strMinute, strSecond;
    auto write = [&](const CPoint2D& pnt, const CString& str, unsigned int nAlign) {
        WriteSeriesText(pRecordset, text, pnt, str, 2.5, mm, m_strBoldFont, nAlign, 1);
    };
    // Parallels every 20': the degrees above the line, the minutes below,
    // on both sides.
    const long nRows = std::lround(3.0 * (T - B));
    for (long r = 0; r <= nRows; ++r) {
        const double y = T - r / 3.0;
        DegreeToDMS(y, strDegree, strMinute, strSecond, 1);
        write(CPoint2D(L - 4.0 * mx, y), strDegree, 7);
        write(CPoint2D(R + 4.5 * mx, y), strDegree, 7);
        write(CPoint2D(L - 4.0 * mx, y), strMinute, 1);
        write(CPoint2D(R + 4.5 * mx, y), strMinute, 1);
    }
    // Meridians every 30': the degrees end on the meridian and the minutes
    // begin on it (1 mm east of it at a whole degree); the corner meridians'
    // labels stand farther out.
    const long n = std::lround(2.0 * (R - L));
    for (long c = 0; c <= n; ++c) {
        double x = L + c / 2.0;
        const double dOut = c == 0 || c == n ? 4.0 : 1.0;
        const double yNorth = T + dOut * my, ySouth = B - dOut * my;
        DegreeToDMS(x, strDegree, strMinute, strSecond, 1);
        write(CPoint2D(x, yNorth), strDegree, 8);
        if (std::fabs(x - std::trunc(x)) <= 1e-10)
            x += mx;
        write(CPoint2D(x, yNorth), strMinute, 6);
        DegreeToDMS(x, strDegree, strMinute, strSecond, 1);
        write(CPoint2D(x, ySouth), strDegree, 2);
        write(CPoint2D(x, ySouth), strMinute, 0);
    }
}

void CTvMapMargin::WriteDegreeLabels(CTvRecordset* pRecordset)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    CSize2D mm;
    if (!GetMillimetre(m_rcMapBounds.CenterPoint(), mm))
        return;
    const CString strMark = tv::LoadText(13216);
    CGeoText text;
    CString str;
    auto write = [&](const CPoint2D& pnt, double v, unsigned int nAlign) {
        str.Format("%ld%s", std::lround(v), static_cast<const char*>(strMark));
        WriteSeriesText(pRecordset, text, pnt, str, 3.0, mm, m_strPlainFont, nAlign, 1);
    };
    // The labels at the corners turn away from them along the edges.
    const long nRows = std::lround(T - B);
    for (long i = 0; i <= nRows; ++i) {
        const double v = T - i;
        const bool bFirst = i == 0, bLast = i == nRows;
        write(CPoint2D(L, v), v, bFirst ? 2 : (bLast ? 8 : 5));
        write(CPoint2D(R + mm.cx, v), v, bFirst ? 0 : (bLast ? 6 : 3));
    }
    const long nColumns = std::lround(R - L);
    for (long i = 0; i <= nColumns; ++i) {
        const double v = L + i;
        const bool bFirst = i == 0, bLast = i == nColumns;
        write(CPoint2D(v, T), v, bFirst ? 6 : (bLast ? 8 : 7));
        write(CPoint2D(v, B), v, bFirst ? 0 : (bLast ? 2 : 1));
    }
}

// ---- zone letters and digits -----------------------------------------------------------------

void CTvMapMargin::WriteZoneLetters(CTvRecordset* pRecordset)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    // One letter per degree of latitude from the north (A to Z at most),
    // one digit per degree of longitude from the west (1 to 9 at most),
    // each in the middle of its degree, 5 mm outside the frame.
    const long nRows = std::min(std::lround(T - B), 26L), nColumns = std::min(std::lround(R - L), 9L);
    CSize2D mm;
    bool bHave = false;
    for (long i = 0; i < nRows; ++i) {
        const double y = T - i - 0.5;
        if (!GetMillimetre(CPoint2D(L, y), mm))
            continue;
        bHave = true;
        const CString str(static_cast<char>('A' + i));
        GenerateStripText(pRecordset, CPoint2D(L - 5.0 * mm.cx, y), 0.0, 4.0 * mm.cy, str);
        GenerateStripText(pRecordset, CPoint2D(R + 5.0 * mm.cx, y), 0.0, 4.0 * mm.cy, str);
    }
    if (!bHave)
        return;
    // The digits take the paper millimetre of the last row.
    for (long j = 0; j < nColumns; ++j) {
        const double x = L + j + 0.5;
        const CString str(static_cast<char>('1' + j));
        GenerateStripText(pRecordset, CPoint2D(x, T + 5.0 * mm.cy), 0.0, 4.0 * mm.cy, str);
        GenerateStripText(pRecordset, CPoint2D(x, B - 5.0 * mm.cy), 0.0, 4.0 * mm.cy, str);
    }
}
