// Kilometre grids (crosses, full lines with their labels, the adjoining
// zone's ticks) and graticules.
//
// Grid positions are counted from whole multiples of the step, and the tests
// whether a grid line lies on the frame allow a milliardth of the step, so
// that a line computed a rounding error away from an edge counts as on it.
#include "margin/TvMapMargin.h"

#include "datamodel/TvRecordset.h"
#include "margin/TvMarginUtil.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/TvSpatialOperators.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Relative, so it has to be multiplied by the step in map units before a coordinate is compared
// with it. A step of 1000 units gives a tolerance of 0.000001 unit.
const double kStepTolerance = 1e-9;

// The texts of a kilometre value: the whole kilometres km, the last two
// digits T2 (with the tenths at 1:5000), the hundreds Hn, and the hundreds
// digit Hd.
struct KmLabel {
    long km;
    CString strT2;
    CString strHn;
    CString strHd;
};

// Splits a grid coordinate into the parts that the grid labels set in different sizes. With dPerKm
// 1000, the value 3456000 gives km 3456, strT2 "56", strHn "34" and strHd "4".
KmLabel MakeKmLabel(double dValue, double dPerKm, bool bTenths)
{
    // Rounded to a millionth of a kilometre first, so that a grid value a
    // rounding error below a whole kilometre is still that kilometre.
    const double v = std::round(dValue / dPerKm * 1e6) / 1e6;
    KmLabel label;
    label.km = static_cast<long>(std::trunc(v));
    // The absolute value keeps a minus sign out of the two digits, and the zero padding keeps 3405
    // km as "05".
    label.strT2.Format("%02ld", std::labs(label.km % 100));
    if (bTenths) {
        // The tenths lose their leading zero before they are appended: 3456.5 km formats its
        // fraction as "0.5", is cut to ".5" and gives "56.5".
        CString strFraction;
        strFraction.Format("%0.1f", std::fabs(v - static_cast<double>(label.km)));
        if (strFraction.GetLength() > 0 && strFraction[0] == '0')
            strFraction = strFraction.Mid(1);
        label.strT2 += strFraction;
    }
    // strHn keeps every digit above the last two, strHd just the lowest of them: 12345 km gives
    // "123" and "3".
    label.strHn.Format("%ld", label.km / 100);
    label.strHd.Format("%ld", (label.km / 100) % 10);
    return label;
}

// The ends of a clipped piece: its first and its last point.
void PieceEnds(const CGeoLine& piece, CPoint2D& start, CPoint2D& end)
{
    // Which end comes first depends on the direction of the piece, so callers compare the two
    // points and swap them where they need west before east or top before bottom.
    start = piece.GetStartNode();
    end = piece.GetEndNode();
}

// The ring through four corners, each edge in n steps; with bMillion only
// the bottom (sw to se) and the top (ne to nw) edges.
std::vector<CPoint2D> Ring(const CPoint2D& sw, const CPoint2D& se, const CPoint2D& ne, const CPoint2D& nw, long n,
                           bool bMillion)
{
    std::vector<CPoint2D> pts;
    // Both ends of an edge are emitted, so the corner where two edges meet appears twice. The
    // points between are what lets an edge that is straight in degrees bend once it is projected.
    // n is a divisor and must be at least 1; GenerateKMGrid turns smaller values away before it
    // calls.
    auto edge = [&pts, n](const CPoint2D& a, const CPoint2D& b) {
        for (long i = 0; i <= n; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(n);
            pts.emplace_back(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
        }
    };
    edge(sw, se);
    if (!bMillion)
        edge(se, ne);
    edge(ne, nw);
    if (!bMillion)
        edge(nw, sw);
    return pts;
}

// Writes a text when it can be made.
class TextWriter {
public:
    // The write method is passed as a member pointer, so the caller names it and this class does
    // not. The margin is held by reference and the recordset by plain pointer, so a writer must
    // not outlive the call that made it.
    TextWriter(CTvMapMargin& margin, void (CTvMapMargin::*pfnWrite)(CTvRecordset*, CElemGeometry&),
               CTvRecordset* pRecordset, const CString& strFont)
        : m_margin(margin), m_pfnWrite(pfnWrite), m_pRecordset(pRecordset), m_strFont(strFont)
    {
    }
    void Write(const CPoint2D& pnt, const CString& strText, double dHeight, long nAngle, unsigned int nAlign)
    {
        // A text that cannot be made is left out without a report, and the label parts around it
        // are still written.
        if (tv::MakeMarginText(m_text, pnt, strText, dHeight, m_strFont, nAngle, nAlign, 1))
            (m_margin.*m_pfnWrite)(m_pRecordset, m_text);
    }

private:
    CTvMapMargin& m_margin;
    void (CTvMapMargin::*m_pfnWrite)(CTvRecordset*, CElemGeometry&);
    CTvRecordset* m_pRecordset;
    CString m_strFont;
    // Reused for each text, so its content is valid only between making a text and writing it.
    CGeoText m_text;
};

}  // namespace

// ---- crosses ------------------------------------------------------------------------------------

int CTvMapMargin::GenerateCrossKMGrid(CTvRecordset* pRecordset, double dArm)
{
    // Draws the grid crosses from the west and north edges. The bounds are taken in map units
    // here, with no projection step. The negated comparisons turn away NaN as well as zero steps;
    // with a zero step the loops below would never pass the far edge.
    const long nUnits = m_PJCoordSys.GetUnits();
    if (!(m_dKMGridDist > 1e-10) || !(m_dVertKMGridDist > 1e-10) || m_nScaleType > 2000 ||
        m_rcMapBounds.IsRectEmpty() || nUnits <= 0)
        return 0;
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    // u is the number of map units in a kilometre. With nUnits 10000 it is 1000, so a grid
    // distance of 0.1 km becomes a step of 100 units. Columns are spaced by sv and rows by s.
    const double u = 10000000.0 / nUnits;
    const double s = m_dKMGridDist * u, sv = m_dVertKMGridDist * u;
    // Arm length from paper millimetres to map units: at 1:1000 with nUnits 10000, an arm of 5
    // gives 1000 * 5 * 10 / 10000 = 5 units.
    const double a = static_cast<double>(m_nScaleType) * dArm * 10.0 / nUnits;
    // Each tolerance follows the step of its own axis: ex goes with the column step sv, ey with
    // the row step s.
    const double ex = sv * kStepTolerance, ey = s * kStepTolerance;

    CGeoLine arm;
    auto writeArm = [&](double x0, double y0, double x1, double y1) {
        const CPoint2D pts[2] = {CPoint2D(x0, y0), CPoint2D(x1, y1)};
        if (arm.MakePolyline(pts, 2, 1)) {
            tv::SetPlainStyle(arm);
            WriteGeometry(pRecordset, arm);
        }
    };
    // Positions are multiplied out from the edge and not summed up, so rounding errors do not grow
    // along the sheet. The tolerance at the end keeps a column on the east edge: with L 0, R 500
    // and sv 100 the columns are 0 to 500, six in all.
    for (long i = 0;; ++i) {
        const double x = L + i * sv;
        if (x > R + ex)
            break;
        const bool bInsideX = x > L + ex && x < R - ex;
        for (long j = 0;; ++j) {
            const double y = T - j * s;
            if (y < B - ey)
                break;
            const bool bInsideY = y > B + ey && y < T - ey;
            // The four tests together keep the arms inside the frame and off its lines. An inner
            // crossing gets four arms, a crossing on an edge just the one pointing inwards, and a
            // corner none, since neither bInsideX nor bInsideY holds there.
            if (y > B + ey && bInsideX)
                writeArm(x, y, x, y - a);
            if (y < T - ey && bInsideX)
                writeArm(x, y, x, y + a);
            if (x < R - ex && bInsideY)
                writeArm(x, y, x + a, y);
            if (x > L + ex && bInsideY)
                writeArm(x, y, x - a, y);
        }
    }
    return 1;
}

// ---- full kilometre grid -----------------------------------------------------------------------

int CTvMapMargin::GenerateKMGrid(CTvRecordset* pRecordset, double dTextSize, double dMargin, double dOffset)
{
    // The vertical distance is required at big scales only; the other branch uses m_dKMGridDist in
    // both directions. Each return of 0 in this method comes before the first record is written,
    // so a refused grid leaves nothing half drawn.
    const long nUnits = m_PJCoordSys.GetUnits();
    if (!(m_dKMGridDist > 1e-10) || (IsBigScale() && !(m_dVertKMGridDist > 1e-10)) ||
        m_rcMapBounds.IsRectEmpty() || nUnits <= 0)
        return 0;
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    const double u = 10000000.0 / nUnits;
    const double s = m_dKMGridDist * u;
    CGeoLine line;
    auto writeLine = [&](const CPoint2D& p, const CPoint2D& q) {
        const CPoint2D pts[2] = {p, q};
        if (line.MakePolyline(pts, 2, 1)) {
            tv::SetPlainStyle(line);
            WriteGeometry(pRecordset, line);
        }
    };

    // At big scales the bounds are already map units, so the lines run straight across the frame
    // and carry no labels. Counting starts at 1 and stops short of the far edge so that no line
    // covers the frame: with L 0, R 500 and sv 100 the lines are at 100, 200, 300 and 400.
    if (IsBigScale()) {
        const double sv = m_dVertKMGridDist * u;
        for (long i = 1;; ++i) {
            const double x = L + i * sv;
            if (!(x < R - sv * kStepTolerance))
                break;
            writeLine(CPoint2D(x, T), CPoint2D(x, B));
        }
        for (long j = 1;; ++j) {
            const double y = T - j * s;
            if (!(y > B + s * kStepTolerance))
                break;
            writeLine(CPoint2D(L, y), CPoint2D(R, y));
        }
        return 1;
    }

    // From here on the bounds are degrees and have to be projected. The segment count divides the
    // band edges, hence the lower limit of 1.
    const long n = m_nSegmentCount;
    if (n < 1 || !IsValidPJCoordSys(m_PJCoordSys))
        return 0;
    // k is one paper millimetre in map units: at 1:50000 with nUnits 10000 it is 50.
    const double k = static_cast<double>(m_nScaleType) * 10.0 / nUnits;
    // The sizes go in as millimetres and come back as degrees at the given corner. s1, from the
    // north-west corner, serves the west and north margins; s2, from the south-east corner, the
    // east and south margins.
    CSize2D s1(dMargin, dMargin), s2(dMargin, dMargin);
    if (!ConvertBLSize(m_rcMapBounds.TopLeft(), s1) || !ConvertBLSize(m_rcMapBounds.BottomRight(), s2))
        return 0;
    const bool bMillion = m_nScaleType == 1000000;

    // The clip bands in degrees, then in the margin system.
    const std::vector<CPoint2D> ringH = Ring(CPoint2D(L - s1.cx, B), CPoint2D(R + s2.cx, B), CPoint2D(R + s2.cx, T),
                                             CPoint2D(L - s1.cx, T), n, bMillion);
    // The two bands differ in where they reach past the frame: the first into the side margins,
    // for the horizontal lines, this one into the top and bottom margins, for the vertical lines.
    // A line therefore runs on into the margin where its label stands.
    const std::vector<CPoint2D> ringV = Ring(CPoint2D(L, B - s2.cy), CPoint2D(R, B - s2.cy), CPoint2D(R, T + s1.cy),
                                             CPoint2D(L, T + s1.cy), n, bMillion);
    CGeoRegion bandH, bandV;
    if (!bandH.MakePolygon(ringH.data(), static_cast<long>(ringH.size()), 1, 1) ||
        !bandV.MakePolygon(ringV.data(), static_cast<long>(ringV.size()), 1, 1))
        return 0;
    // The bounds have to be read before the next statement projects the bands in place. The label
    // tests below compare line ends, turned back into degrees, with these values.
    const CRect2D degH = bandH.GetBounds(), degV = bandV.GetBounds();
    if (!bandH.PJForward(&m_PJCoordSys) || !bandV.PJForward(&m_PJCoordSys))
        return 0;

    // The projection overwrites the array, so the four names bound below stand for projected
    // corners. The order here, north-west, south-east, south-west, north-east, must match those
    // names.
    CPoint2D corners[4] = {m_rcMapBounds.TopLeft(), m_rcMapBounds.BottomRight(), m_rcMapBounds.BottomLeft(),
                           m_rcMapBounds.TopRight()};
    if (!m_PJCoordSys.Forward(corners, 4))
        return 0;
    const CPoint2D& pNW = corners[0];
    const CPoint2D& pSE = corners[1];
    const CPoint2D& pSW = corners[2];
    const CPoint2D& pNE = corners[3];

    // The line numbers are rounded outwards from the box around both bands, so that no line is
    // missed. With s 1000, a bottom of 3456200 gives b 3456 and a top of 3493700 gives t 3494.
    // Lines that miss their band are dropped by the clipping.
    CRect2D U;
    U.UnionRect(bandH.GetBounds(), bandV.GetBounds(), FALSE);
    const long t = static_cast<long>(std::ceil(U.top / s));
    const long l = static_cast<long>(std::floor(U.left / s));
    const long b = static_cast<long>(std::floor(U.bottom / s));
    const long r = static_cast<long>(std::ceil(U.right / s));

    // The zone comes from the west edge: three-degree zones start at 1.5 degrees, six-degree zones
    // at 0. L = 114 gives floor(37.5) + 1 = 38 in the first case and 19 + 1 = 20 in the second.
    // The small addend keeps an edge a rounding error below a zone limit in the zone that begins
    // there.
    const bool b3Degree = m_nScaleType == 5000 || m_nScaleType == 10000;
    const long zone = b3Degree ? static_cast<long>(std::floor((L - 1.5 + 1e-10) / 3.0)) + 1
                               : static_cast<long>(std::floor((L + 1e-10) / 6.0)) + 1;
    const bool bTenths = m_nScaleType == 5000;
    const double dm = dMargin * k;
    const double h = dTextSize * k;
    TextWriter texts(*this, &CTvMapMargin::WriteGeometry, pRecordset, tv::LoadText(13158));
    CGeoLine piece;

    // The longitude or latitude of a point of the margin system.
    auto toDegrees = [this](CPoint2D p) {
        // The point is a copy, so turning it into degrees leaves the caller's projected point
        // usable for placing text.
        m_PJCoordSys.Inverse(&p, 1);
        return p;
    };

    // Horizontal lines, from the top down.
    for (long i = t - 1; i >= b; --i) {
        // The line is drawn longer than the band, from l to r, and the clipping alone decides
        // where it ends. t itself is skipped, because t * s lies on or above the top of the box.
        const double y = i * s;
        const CPoint2D pts[2] = {CPoint2D(l * s, y), CPoint2D(r * s, y)};
        if (!line.MakePolyline(pts, 2, 1) || !CTvSpatialOperators::ClipLine(line, bandH, piece, 1, 0.0))
            continue;
        tv::SetPlainStyle(piece);
        WriteGeometry(pRecordset, piece);
        CPoint2D start, end;
        PieceEnds(piece, start, end);
        if (start.x > end.x)
            std::swap(start, end);
        const KmLabel label = MakeKmLabel(y, u, bTenths);
        const bool bHundred = label.km % 100 == 0;

        // West end.
        if (std::fabs(y + s - pNW.y) < dm || std::fabs(y - s - pSW.y) < dm) {
            // The hundreds are set at 0.8 of the height and raised by 0.2 of it, so their tops are
            // level with those of the two large digits that follow 1.25 text widths on.
            const CPoint2D hn(start.x - dOffset * k, start.y + 0.2 * dTextSize * k);
            texts.Write(hn, label.strHn, 0.8 * h, 0, 6);
            texts.Write(CPoint2D(hn.x + 1.25 * tv::TextWidth(label.strHn, 0.8 * h), start.y), label.strT2, h, 0, 6);
        } else if (std::fabs(y - pNW.y) > dm && std::fabs(y - pSW.y) > dm &&
                   std::fabs(toDegrees(start).x - degH.left) < s1.cx) {
            if (bHundred || (y < pNW.y && pNW.y < y + s) || (y > pSW.y && pSW.y > y - s)) {
                const CPoint2D hn(start.x - dOffset * k, start.y + 0.2 * dTextSize * k);
                texts.Write(hn, label.strHn, 0.8 * h, 0, 6);
                texts.Write(CPoint2D(hn.x + 1.25 * tv::TextWidth(label.strHn, 0.8 * h), start.y), label.strT2, h, 0,
                            6);
            } else {
                texts.Write(start, label.strT2, h, 0, 6);
            }
        }

        // East end.
        const CPoint2D t2(end.x + dOffset * k, end.y);
        // The east end mirrors the west: the two large digits end at t2 and the hundreds are
        // placed to their left by the width of those digits. The corners tested are now the
        // eastern ones, as a grid line may meet the two sides at different heights.
        if (std::fabs(y + s - pNE.y) < dm || std::fabs(y - s - pSE.y) < dm) {
            texts.Write(t2, label.strT2, h, 0, 8);
            texts.Write(CPoint2D(t2.x - 1.25 * tv::TextWidth(label.strT2, h), end.y + 0.2 * dTextSize * k),
                        label.strHn, 0.8 * h, 0, 8);
        } else if (std::fabs(y - pNE.y) > dm && std::fabs(y - pSE.y) > dm &&
                   std::fabs(toDegrees(end).x - degH.right) < s2.cx) {
            if (bHundred || (y < pNE.y && pNE.y < y + s) || (y > pSE.y && pSE.y > y - s)) {
                texts.Write(t2, label.strT2, h, 0, 8);
                texts.Write(CPoint2D(t2.x - 10.0 / 9.0 * tv::TextWidth(label.strT2, h), end.y + 0.2 * dTextSize * k),
                            label.strHn, 0.8 * h, 0, 8);
            } else {
                texts.Write(end, label.strT2, h, 0, 8);
            }
        }
    }

    // Vertical lines, from the west.
    CString strZone;
    strZone.Format("%ld", zone);
    // l is left out because l * s lies on or west of the box, and the extra line at r + 1 is
    // dropped by the clipping when it misses the band.
    for (long i = l + 1; i <= r + 1; ++i) {
        const double x = i * s;
        const CPoint2D pts[2] = {CPoint2D(x, t * s), CPoint2D(x, b * s)};
        if (!line.MakePolyline(pts, 2, 1) || !CTvSpatialOperators::ClipLine(line, bandV, piece, 1, 0.0))
            continue;
        tv::SetPlainStyle(piece);
        WriteGeometry(pRecordset, piece);
        CPoint2D top, bottom;
        PieceEnds(piece, top, bottom);
        if (top.y < bottom.y)
            std::swap(top, bottom);
        const KmLabel label = MakeKmLabel(x, u, bTenths);
        CString strHd = label.strHd, strZ = strZone;
        // At the three-degree scales the hundreds digit is joined to the zone number, so zone 38
        // with digit 4 is written as one text "384". Elsewhere the two are separate texts at
        // different heights.
        if (b3Degree) {
            strZ += strHd;
            strHd.Empty();
        }
        const bool bHundred = label.km % 100 == 0;
        const double wHd = tv::TextWidth(strHd, 0.8 * h);

        // Top end.
        auto fullTop = [&]() {
            // The two large digits start on the grid line; the hundreds digit ends on it and the
            // zone ends one digit width farther west. For x 456000 with u 1000 in zone 20 the
            // label reads 20, 4, 56. The digit is lowered by 0.2 of the height, which puts its
            // foot level with that of the large digits.
            texts.Write(top, label.strT2, h, 0, 0);
            if (!strHd.IsEmpty())
                texts.Write(CPoint2D(top.x, top.y - 0.2 * dTextSize * k), strHd, 0.8 * h, 0, 2);
            texts.Write(CPoint2D(top.x - wHd, top.y), strZ, 0.8 * h, 0, 2);
        };
        // The same corner rules as for the horizontal lines, with the distance along x widened to
        // 1.5 dm.
        if (std::fabs(x - s - pNW.x) < 1.5 * dm || std::fabs(x + s - pNE.x) < 1.5 * dm) {
            fullTop();
        } else if (std::fabs(x - pNW.x) > 1.5 * dm && std::fabs(x - pNE.x) > 1.5 * dm &&
                   std::fabs(toDegrees(top).y - degV.top) < s1.cy) {
            if (bHundred || (x > pNW.x && pNW.x > x - s) || (x < pNE.x && pNE.x < x + s))
                fullTop();
            else
                texts.Write(top, label.strT2, h, 0, 0);
        }

        // Bottom end.
        auto fullBottom = [&]() {
            // Here the texts stand on the end of the line, so it is the zone that is raised, and
            // the small digit keeps the foot of the large ones.
            texts.Write(bottom, label.strT2, h, 0, 6);
            if (!strHd.IsEmpty())
                texts.Write(bottom, strHd, 0.8 * h, 0, 8);
            texts.Write(CPoint2D(bottom.x - wHd, bottom.y + 0.2 * dTextSize * k), strZ, 0.8 * h, 0, 8);
        };
        if (std::fabs(x - s - pSW.x) < 1.5 * dm || std::fabs(x + s - pSE.x) < 1.5 * dm) {
            fullBottom();
        } else if (std::fabs(x - pSW.x) > 1.5 * dm && std::fabs(x - pSE.x) > 1.5 * dm &&
                   std::fabs(toDegrees(bottom).y - degV.bottom) < s2.cy) {
            if (bHundred || (x > pSW.x && pSW.x > x - s) || (x < pSE.x && pSE.x < x + s))
                fullBottom();
            else
                texts.Write(bottom, label.strT2, h, 0, 6);
        }
    }
    return 1;
}

// ---- the adjoining zone's ticks ---------------------------------------------------------------

int CTvMapMargin::GenerateNeighborKMGrid(CTvRecordset* pRecordset, double dDist, double dTextSize, double dMidGap)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    // z is the six-degree zone holding the west edge, W and E its limits: L = 114.25 gives z 20, W
    // 114 and E 120.
    const long z = static_cast<long>(std::floor(L / 6.0 + 1e-10)) + 1;
    const double W = 6.0 * z - 6.0, E = 6.0 * z;
    // Decides which neighbour applies, the western limit being tested first. With W 114, a 1:50000
    // sheet at L 114.25 lies within half a degree of the limit and takes zone 19. At 1:100000 only
    // the western neighbour is considered. A sheet away from the limits returns 0 with nothing
    // drawn.
    long zn = 0;
    if ((m_nScaleType == 25000 || m_nScaleType == 50000 || m_nScaleType == 100000) && L < W + 0.5)
        zn = z - 1;
    else if ((m_nScaleType == 25000 && E - 0.125 < R) || (m_nScaleType == 50000 && E - 0.25 < R))
        zn = z + 1;
    else
        return 0;
    const long nUnits = m_PJCoordSys.GetUnits();
    const long n = m_nSegmentCount;
    if (!(m_dKMGridDist > 1e-10) || m_rcMapBounds.IsRectEmpty() || !IsValidPJCoordSys(m_PJCoordSys) ||
        nUnits <= 0 || n < 1)
        return 0;

    // The adjoining zone's system.
    CTvPJParams params = m_PJCoordSys.GetParams();
    // Zone 19 gets the central meridian 111 and the false easting 19500000, so the zone number
    // leads the eastings. The rest of the parameters stay those of the sheet, which keeps the two
    // grids comparable.
    params.m_dCentralMeridian = 6.0 * zn - 3.0;
    params.m_dFalseEasting = zn * 1000000.0 + 500000.0;
    CTvPJCoordSys neighbor;
    if (!neighbor.Set(m_PJCoordSys.GetName(), m_PJCoordSys.GetGCS(), m_PJCoordSys.GetProjection(), params,
                      nUnits) ||
        !neighbor.Create())
        return 0;

    const double u = 10000000.0 / nUnits;
    const double s = m_dKMGridDist * u;
    const double k = static_cast<double>(m_nScaleType) * 10.0 / nUnits;
    const double h = dTextSize * k;

    // The outline dDist mm outside the inner frame, in degrees.
    CSize2D s1(dDist, dDist), s2(dDist, dDist), q1(dDist / 4, dDist / 4), q2(dDist / 4, dDist / 4);
    if (!ConvertBLSize(m_rcMapBounds.TopLeft(), s1) || !ConvertBLSize(m_rcMapBounds.BottomRight(), s2) ||
        !ConvertBLSize(m_rcMapBounds.TopLeft(), q1) || !ConvertBLSize(m_rcMapBounds.BottomRight(), q2))
        return 0;
    const std::vector<CPoint2D> ring = tv::SheetOutline(m_rcMapBounds, s1, s2, n, false);
    CGeoRegion outline;
    if (!outline.MakePolygon(ring.data(), static_cast<long>(ring.size()), 1, 1))
        return 0;

    // The range of the adjoining grid's lines.
    CRect2D inner = outline.GetBounds();
    // The range is drawn in by a quarter of dDist, which leaves three quarters outside the frame,
    // the same limit that writeTick applies to its line ends.
    inner.left += q1.cx;
    inner.top -= q1.cy;
    inner.right -= q2.cx;
    inner.bottom += q2.cy;
    CPoint2D range[2] = {inner.TopLeft(), inner.BottomRight()};
    CPoint2D corners[4] = {m_rcMapBounds.TopLeft(), m_rcMapBounds.BottomLeft(), m_rcMapBounds.TopRight(),
                           m_rcMapBounds.BottomRight()};
    if (!neighbor.Forward(range, 2) || !neighbor.Forward(corners, 4))
        return 0;
    const CPoint2D& nNW = corners[0];
    const CPoint2D& nSW = corners[1];
    const CPoint2D& nNE = corners[2];
    const CPoint2D& nSE = corners[3];
    // Only two opposite corners of the range are projected, and the adjoining grid lies askew to
    // the sheet, so two more steps are taken on each side. Surplus lines are removed by the
    // clipping.
    const long top = static_cast<long>(std::ceil(range[0].y / s)) + 2;
    const long left = static_cast<long>(std::floor(range[0].x / s)) - 2;
    const long bottom = static_cast<long>(std::floor(range[1].y / s)) - 2;
    const long right = static_cast<long>(std::ceil(range[1].x / s)) + 2;
    if (top < bottom || right < left)
        return 1;

    TextWriter texts(*this, &CTvMapMargin::WriteGeometry, pRecordset, tv::LoadText(13158));
    CString strZone;
    strZone.Format("%ld", zn);
    const double midLat = (B + T) / 2.0, midLon = (L + R) / 2.0;
    CGeoLine line, piece, tick;
    std::vector<CPoint2D> pts;

    // A tick from an end of a clipped line outwards by (dx, dy) mm, and the
    // end projected into the margin system. False when the end is skipped.
    auto writeTick = [&](const CPoint2D& pnt, double dx, double dy, bool bSide, CPoint2D& anchor) {
        // One millimetre each way, turned into degrees at this very point, so the gaps and tick
        // lengths below can be given in millimetres.
        CSize2D m(1.0, 1.0);
        if (!ConvertBLSize(pnt, m))
            return false;
        if (bSide) {
            // Skips ends near the middle of the side, within dMidGap, and ends too far past the
            // corners: with dDist 12 the limit is 9 mm beyond the frame. bSide picks latitude for
            // the west and east sides, longitude for the others.
            if (std::fabs(pnt.y - midLat) < dMidGap * m.cy || pnt.y < B - 0.75 * dDist * m.cy ||
                pnt.y > T + 0.75 * dDist * m.cy)
                return false;
        } else {
            if (std::fabs(pnt.x - midLon) < dMidGap * m.cx || pnt.x < L - 0.75 * dDist * m.cx ||
                pnt.x > R + 0.75 * dDist * m.cx)
                return false;
        }
        const CPoint2D tickPts[2] = {pnt, CPoint2D(pnt.x + dx * m.cx, pnt.y + dy * m.cy)};
        if (!tick.MakePolyline(tickPts, 2, 1))
            return false;
        tv::SetPlainStyle(tick);
        if (!tick.PJForward(&m_PJCoordSys))
            return false;
        WriteGeometry(pRecordset, tick);
        // Read after the projection, so the anchor is in the margin system like the texts placed
        // on it. It is set only when true is returned.
        anchor = tick.GetStartNode();
        return true;
    };
    // One grid line of the adjoining zone, densified at every grid step,
    // in degrees and clipped to the outline.
    auto clipLine = [&](const CPoint2D& a, const CPoint2D& b2, long nSteps) {
        // The points are spaced evenly in the adjoining grid and then turned into degrees, where
        // the line is curved. The clipping has to follow that step because the outline is in
        // degrees too. The result is left in piece, which the next call overwrites.
        pts.clear();
        for (long i = 0; i <= nSteps; ++i) {
            const double f = static_cast<double>(i) / static_cast<double>(nSteps);
            pts.emplace_back(a.x + (b2.x - a.x) * f, a.y + (b2.y - a.y) * f);
        }
        if (!neighbor.Inverse(pts.data(), static_cast<long>(pts.size())))
            return false;
        return line.MakePolyline(pts.data(), static_cast<long>(pts.size()), 1) &&
               CTvSpatialOperators::ClipLine(line, outline, piece, 1, 0.0);
    };

    // Lines of constant northing: ticks on the west and east sides.
    for (long j = bottom; j <= top; ++j) {
        const double yN = j * s;
        if (!clipLine(CPoint2D(left * s, yN), CPoint2D(right * s, yN), right - left))
            continue;
        CPoint2D west, east;
        PieceEnds(piece, west, east);
        if (west.x > east.x)
            std::swap(west, east);
        const long km = std::lround(yN / u);
        CString strT2, strHn;
        strT2.Format("%02ld", std::labs(km % 100));
        strHn.Format("%ld", km / 100);
        const bool bHundred = km % 100 == 0;
        CPoint2D anchor;
        // Both texts share the anchor: the hundreds end there and the larger two digits begin
        // there, so the number is centred on the tick without measuring any width.
        if (writeTick(west, -1.2, 0.0, true, anchor)) {
            // The corners compared are those in the adjoining zone's system, as yN is counted
            // there; the sheet's own projected corners would pick the wrong lines.
            if (bHundred || (yN < nNW.y && nNW.y < yN + s) || (yN > nSW.y && nSW.y > yN - s))
                texts.Write(anchor, strHn, h, 900, 8);
            texts.Write(anchor, strT2, 1.15 * h, 900, 6);
        }
        if (writeTick(east, 1.2, 0.0, true, anchor)) {
            if (bHundred || (yN < nNE.y && nNE.y < yN + s) || (yN > nSE.y && nSE.y > yN - s))
                texts.Write(anchor, strHn, h, 900, 2);
            texts.Write(anchor, strT2, 1.15 * h, 900, 0);
        }
    }

    // Lines of constant easting: ticks on the top and bottom sides.
    for (long i = left; i <= right; ++i) {
        const double xN = i * s;
        if (!clipLine(CPoint2D(xN, top * s), CPoint2D(xN, bottom * s), top - bottom))
            continue;
        CPoint2D north, south;
        PieceEnds(piece, north, south);
        if (north.y < south.y)
            std::swap(north, south);
        const long km = std::lround(xN / u);
        CString strT2, strHd;
        strT2.Format("%02ld", std::labs(km % 100));
        // The remainder drops the leading zone number: 19456 km gives 194, then 4. The zone is
        // written separately, from zn.
        strHd.Format("%ld", (km / 100) % 10);
        const bool bHundred = km % 100 == 0;
        const double wHd = tv::TextWidth(strHd, h);
        CPoint2D anchor;
        if (writeTick(north, 0.0, 1.2, false, anchor)) {
            texts.Write(anchor, strT2, 1.15 * h, 0, 6);
            // As in the sheet's own grid, the zone and hundreds digit appear at whole hundreds and
            // next to the corners, while the two digits are written at every tick drawn.
            if (bHundred || (xN > nNW.x && nNW.x > xN - s) || (xN < nNE.x && nNE.x < xN + s)) {
                texts.Write(anchor, strHd, h, 0, 8);
                texts.Write(CPoint2D(anchor.x - wHd, anchor.y + 0.15 * h), strZone, h, 0, 8);
            }
        }
        if (writeTick(south, 0.0, -1.2, false, anchor)) {
            texts.Write(anchor, strT2, 1.15 * h, 0, 0);
            if (bHundred || (xN > nSW.x && nSW.x > xN - s) || (xN < nSE.x && nSE.x < xN + s)) {
                texts.Write(CPoint2D(anchor.x, anchor.y - 0.15 * h), strHd, h, 0, 2);
                texts.Write(CPoint2D(anchor.x - wHd, anchor.y), strZone, h, 0, 2);
            }
        }
    }
    return 1;
}

// ---- graticule ----------------------------------------------------------------------------------

int CTvMapMargin::GenerateBLGrid(CTvRecordset* pRecordset, double dLonStep, double dLatStep)
{
    const long n = m_nSegmentCount;
    if (n < 1 || m_rcMapBounds.IsRectEmpty() || !IsValidPJCoordSys(m_PJCoordSys) || !(dLonStep > 1e-10) ||
        !(dLatStep > 1e-10))
        return 0;
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    const double W = R - L, H = T - B;
    CGeoLine line;
    std::vector<CPoint2D> pts;
    // Works on whatever pts holds at the time, in degrees. The projection changes the line in
    // place, so it is rebuilt from pts on each call.
    auto writeLine = [&]() {
        if (line.MakePolyline(pts.data(), static_cast<long>(pts.size()), 1)) {
            tv::SetPlainStyle(line);
            if (line.PJForward(&m_PJCoordSys))
                WriteGeometry(pRecordset, line);
        }
    };
    // Rounding to the nearest count keeps a quotient such as 3.9999999 from losing a line. The
    // loop leaves out both edges: four degrees of height with a step of one degree give three
    // parallels.
    const long nParallels = std::lround(H / dLatStep);
    for (long j = 1; j < nParallels; ++j) {
        pts.clear();
        // A parallel is cut into n pieces so that it can follow its curve after projection.
        for (long i = 0; i <= n; ++i)
            pts.emplace_back(L + i * W / n, T - j * dLatStep);
        writeLine();
    }
    const long nMeridians = std::lround(W / dLonStep);
    for (long j = 1; j < nMeridians; ++j) {
        // A meridian has just its two end points and so comes out straight, whatever the segment
        // count.
        pts.assign({CPoint2D(L + j * dLonStep, T), CPoint2D(L + j * dLonStep, B)});
        writeLine();
    }
    return 1;
}
