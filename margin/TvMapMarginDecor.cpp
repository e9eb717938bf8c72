// Decorations below the south edge of a series sheet: the slope ruler and
// the three-north diagram, with the arrowheads and the angle texts of the
// diagram.
//
// Positions are computed in degrees; a paper millimetre is (mx, my) degrees
// at the decoration's reference point. Each finished piece is projected
// into the margin system and collected in one compound, which is written as
// one record.
//
// The slope ruler turns the spacing of contour lines on the map into a
// slope: for a contour interval E (metres) and k = unit code x 0.1 / scale
// (paper millimetres per coordinate unit), two adjacent contours of a slope
// of a degrees lie E / tan(a) x k mm apart, and six adjacent contours five
// times that.
//
// The three-north diagram draws the true meridian straight down from a
// star, the magnetic meridian and the grid line at fixed directions of the
// spread (a whole or half spread west or east, by the signs and sizes of
// the two angles), the arcs between them with arrowheads and their angles
// as degree and minute texts, and the three names. An angle of exactly 0
// puts its line on the true meridian; an arc between two equal directions
// is left out with its arrowhead and texts (it would close into a circle).
#include "margin/TvMapMargin.h"

#include "datamodel/TvRecordset.h"
#include "margin/TvMarginUtil.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/GeoArc.h"
#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/TvGeoStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

double Radians(double dDegrees)
{
    return dDegrees * kPi / 180.0;
}

// -1, 0 or 1 by the sign; 0 for 0 (and for a value that is not a number),
// so that an angle of 0 gives the direction of the true meridian.
double Sign(double x)
{
    return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

// An angle that can be drawn: a value that is not finite, or beyond a
// million degrees, counts as 0.
double Drawable(double dDegrees)
{
    return std::isfinite(dDegrees) && std::fabs(dDegrees) < 1e6 ? dDegrees : 0.0;
}

// Tenths of a degree of an angle in degrees, cut toward zero.
long Tenths(double dDegrees)
{
    return static_cast<long>(std::trunc(Drawable(dDegrees) * 10.0));
}

// The degree and minute texts of an angle: whole degrees and whole minutes
// of its size, with the degree and minute marks. The minutes are counted
// from the angle's size with a milliardth of a minute of allowance, so that
// an angle such as 1.9 that is held a rounding error below its value still
// reads 54 minutes.
void AngleTexts(double dDegrees, CString& strDegree, CString& strMinute)
{
    const double a = std::fabs(Drawable(dDegrees));
    const long nMinutes = static_cast<long>(std::trunc(a * 60.0 + 1e-9));
    strDegree.Format("%ld", nMinutes / 60);
    strDegree += tv::LoadText(13216);
    strMinute.Format("%02ld", nMinutes % 60);
    strMinute += tv::LoadText(13218);
}

// The style of the diagram's lines, arcs and star.
CTvGeoStyle DiagramStyle()
{
    CTvGeoStyle style;
    style.SetWord(6, 0);
    style.SetWord(8, 0);
    return style;
}

// The point at direction t (degrees clockwise from north) and distance d
// from o.
CPoint2D Along(const CPoint2D& o, double t, double d)
{
    const double r = Radians(90.0 - t);
    return CPoint2D(o.x + d * std::cos(r), o.y + d * std::sin(r));
}

// The point of a circle about o of radius r at angle a (radians
// counter-clockwise from east).
CPoint2D OnCircle(const CPoint2D& o, double r, double a)
{
    return CPoint2D(o.x + r * std::cos(a), o.y + r * std::sin(a));
}

// The gradient in percent printed under the odd tick i of a ruler that
// switches curves at 4 degrees.
int PercentOf(int i)
{
    switch (i) {
    case 3:
        return 7;
    case 5:
        return 11;
    case 7:
        return 14;
    case 9:
        return 18;
    case 11:
        return 21;
    case 15:
        return 29;
    case 19:
        return 36;
    default:
        return 45;
    }
}

}  // namespace

// ---- slope ruler -------------------------------------------------------------------------------

struct CTvMapMargin::SlopeRulerPlan {
    CPoint2D H;               // lower-left corner of the graph, degrees
    CSize2D mm;               // degrees per paper millimetre
    int nSwitchSlope = 4;     // slopes of 1 to n degrees tick the two-contour curve
    bool bPercent = false;    // percentage labels under the odd ticks
    CPoint2D pntTitle;        // title anchor
    double dTitleSize = 0.0;  // mm
    CPoint2D pntNoteTwo;      // anchor of the note on two contours
    CPoint2D pntNoteSix;      // anchor of the note on six contours
    double dNoteSize = 0.0;   // mm
    double dLabelSize = 0.0;  // mm
};

int CTvMapMargin::GenerateSlopeRuler(CTvRecordset* pRecordset, double dOffsetX, double dOffsetY, double dNoteSize,
                                     double dLabelSize)
{
    const double E = m_dElevInterval;
    if (!(E <= -1e-10 || E >= 1e-10) || m_nScaleType <= 0)
        return 0;
    const double k = m_PJCoordSys.GetUnits() * 0.1 / static_cast<double>(m_nScaleType);
    const CPoint2D P0((m_rcMapBounds.left + m_rcMapBounds.right) / 2.0, m_rcMapBounds.bottom);
    SlopeRulerPlan plan;
    if (!GetMillimetre(P0, plan.mm))
        return 1;
    const double mx = plan.mm.cx, my = plan.mm.cy;
    const double dHmax = 5.0 * E / std::tan(Radians(5.0)) * k;
    plan.H = CPoint2D(P0.x - (dOffsetX + 58.0) * mx, P0.y - (dOffsetY + 2.5 * dNoteSize + 3.0 + dHmax) * my);
    plan.nSwitchSlope = 4;
    plan.bPercent = false;
    plan.pntTitle = CPoint2D(plan.H.x + 29.0 * mx, P0.y - dOffsetY * my);
    plan.dTitleSize = 1.5 * dNoteSize;
    plan.pntNoteTwo = CPoint2D(plan.H.x + 2.0 * mx, plan.H.y + dHmax * my);
    plan.pntNoteSix = CPoint2D(plan.H.x + 18.0 * mx, plan.H.y + 5.0 * E / std::tan(Radians(10.0)) * k * my);
    plan.dNoteSize = dNoteSize;
    plan.dLabelSize = dLabelSize;
    return DrawSlopeRuler(pRecordset, plan);
}

int CTvMapMargin::GenerateSlopeRuler(CTvRecordset* pRecordset, double dOffsetX, double dOffsetY, double dNoteSize,
                                     double dLabelSize, CPoint2D pntBase, double dShiftX, double dShiftY,
                                     int nSwitchSlope)
{
    const double E = m_dElevInterval;
    if (!(E <= -1e-10 || E >= 1e-10) || m_nScaleType <= 0)
        return 0;
    const double k = m_PJCoordSys.GetUnits() * 0.1 / static_cast<double>(m_nScaleType);
    SlopeRulerPlan plan;
    if (!GetMillimetre(pntBase, plan.mm))
        return 1;
    const double mx = plan.mm.cx, my = plan.mm.cy;
    plan.H = CPoint2D(pntBase.x + (dOffsetX + dShiftX) * mx, pntBase.y + (dOffsetY + dShiftY) * my);
    // The curves of three to six contours start at the slope after the
    // switch; slopes from 1 to 29 degrees keep them on the ruler.
    plan.nSwitchSlope = std::min(std::max(nSwitchSlope, 1), 29);
    plan.bPercent = nSwitchSlope == 4;
    plan.pntTitle = CPoint2D(plan.H.x + 29.0 * mx, pntBase.y + (dShiftY - 3.0) * my);
    plan.dTitleSize = 2.5;
    plan.pntNoteTwo = CPoint2D(plan.H.x + 2.0 * mx, plan.H.y + (5.0 * E / std::tan(Radians(10.0)) * k + 2.0) * my);
    plan.pntNoteSix = CPoint2D(plan.H.x + 24.0 * mx, plan.H.y + 5.0 * E / std::tan(Radians(13.0)) * k * my);
    plan.dNoteSize = dNoteSize;
    plan.dLabelSize = dLabelSize;
    return DrawSlopeRuler(pRecordset, plan);
}

int CTvMapMargin::DrawSlopeRuler(CTvRecordset* pRecordset, const SlopeRulerPlan& plan)
{
    const double E = m_dElevInterval;
    const double k = m_PJCoordSys.GetUnits() * 0.1 / static_cast<double>(m_nScaleType);
    const double mx = plan.mm.cx, my = plan.mm.cy;
    const CPoint2D& H = plan.H;
    const int n = plan.nSwitchSlope;
    // Paper millimetres spanned by m contour intervals at a slope of a
    // degrees.
    auto spacing = [E, k](double m, double a) { return m * E / std::tan(Radians(a)) * k; };

    CTvGeoStyle style;
    style.SetWord(6, 0);
    CGeoCompound compound;
    auto addLine = [&](const std::vector<CPoint2D>& pts) {
        CGeoLine* pLine = new CGeoLine;
        if (!pLine->MakePolyline(pts.data(), static_cast<long>(pts.size()), 1)) {
            delete pLine;
            return;
        }
        pLine->SetStyle(1, style, "", 0xFFFF);
        AddProjected(compound, pLine);
    };
    auto addText = [&](const CPoint2D& pnt, const CString& strText, double dHeight, const CString& strFont,
                       unsigned int nAlign, int bBold) {
        CGeoText* pText = new CGeoText;
        if (!MakeSeriesText(*pText, pnt, strText, dHeight, plan.mm, strFont, nAlign, bBold)) {
            delete pText;
            return;
        }
        AddProjected(compound, pText);
    };

    // Base line, 58 mm.
    addLine({H, CPoint2D(H.x + 58.0 * mx, H.y)});
    // A tick every 2 mm for the slopes of 1 to 30 degrees, up to the curve
    // of two contours for the smaller slopes and of six for the others.
    for (int i = 0; i < 30; ++i) {
        const double x = H.x + 2.0 * i * mx;
        const double h = spacing(i < n ? 1.0 : 5.0, i + 1.0);
        addLine({CPoint2D(x, H.y), CPoint2D(x, H.y + h * my)});
    }
    // The curve of two contours from 1 to 30 degrees.
    std::vector<CPoint2D> pts;
    for (int j = 0; j <= 145; ++j)
        pts.emplace_back(H.x + 0.4 * j * mx, H.y + spacing(1.0, 1.0 + 0.2 * j) * my);
    addLine(pts);
    // The curves of three to six contours from the slope after the switch.
    const int nCount = 146 - 5 * n;
    for (int m = 2; m <= 5; ++m) {
        pts.clear();
        for (int j = 0; j < nCount; ++j)
            pts.emplace_back(H.x + (2.0 * n + 0.4 * j) * mx, H.y + spacing(m, n + 1.0 + 0.2 * j) * my);
        if (pts.size() >= 2)
            addLine(pts);
    }

    // Degree labels: 1 at the origin, then the even slopes under the odd
    // ticks, with the percentages when asked for.
    const CString strBold = tv::LoadText(13158), strPlain = tv::LoadText(13159);
    const CString strDegree = tv::LoadText(13216);
    CString strLabel;
    strLabel.Format("  %d%s", 1, static_cast<const char*>(strDegree));
    addText(H, strLabel, plan.dLabelSize, strBold, 1, 1);
    for (int i = 1; i <= 29; i += 2) {
        const CPoint2D pnt(H.x + 2.0 * i * mx, H.y);
        strLabel.Format("  %d%s", i + 1, static_cast<const char*>(strDegree));
        addText(pnt, strLabel, plan.dLabelSize, strBold, 1, 1);
        if (!plan.bPercent)
            continue;
        CString strPercent;
        switch (i) {
        case 1:
            strPercent.Format("%.1f", 3.5);
            break;
        case 3:
        case 5:
        case 7:
        case 9:
        case 11:
        case 15:
        case 19:
        case 23:
            strPercent.Format("%d", PercentOf(i));
            break;
        case 29:
            strPercent.Format("%d%c", 58, 37);
            break;
        default:
            strPercent.Format("%c", 32);
            break;
        }
        addText(CPoint2D(pnt.x, H.y - 2.16 * my), strPercent, 1.8, strBold, 1, 1);
    }

    // The title is a record of its own, written before the ruler.
    CGeoText title;
    if (MakeSeriesText(title, plan.pntTitle, tv::LoadText(13219), plan.dTitleSize, plan.mm, strPlain, 1, 1))
        WriteProjected(pRecordset, title);
    addText(plan.pntNoteTwo, tv::LoadText(13220), plan.dNoteSize, strPlain, 6, 0);
    addText(plan.pntNoteSix, tv::LoadText(13221), plan.dNoteSize, strPlain, 6, 0);
    WriteGeometry(pRecordset, compound);
    return 1;
}

// ---- three-north diagram -----------------------------------------------------------------------

int CTvMapMargin::GenerateArrow(CGeoCompound* pCompound, CPoint2D pntTip, CPoint2D pntTail, double dAngle)
{
    if (!pCompound)
        return 1;
    const CTvGeoStyle style = DiagramStyle();
    const double a = Radians(Drawable(dAngle));
    for (double sign : {1.0, -1.0}) {
        CPoint2D barb = pntTail;
        CTvOperator::RotatePoint(barb, pntTip, std::cos(a), sign * std::sin(a));
        const CPoint2D pts[2] = {pntTip, barb};
        CGeoLine* pLine = new CGeoLine;
        if (!pLine->MakePolyline(pts, 2, 1)) {
            delete pLine;
            continue;
        }
        pLine->SetStyle(1, style, "", 0xFFFF);
        AddProjected(*pCompound, pLine);
    }
    return 1;
}

int CTvMapMargin::GenerateArcText(CGeoCompound* pCompound, CString strDegree, CString strMinute, CPoint2D pnt1,
                                  CPoint2D pnt2, CPoint2D pnt3, double dHeight)
{
    if (!pCompound)
        return 1;
    const CString strFont = tv::LoadText(13158);
    const struct {
        const CString& text;
        CPoint2D from, to;
    } parts[2] = {{strDegree, pnt1, pnt2}, {strMinute, pnt2, pnt3}};
    for (const auto& part : parts) {
        CGeoText* pText = new CGeoText;
        if (!pText->MakeText(part.from, part.text, 0.0, dHeight, 0, strFont, 0, 6, 1, 0, 0, 0, 0, 0)) {
            delete pText;
            continue;
        }
        const CPoint2D pts[2] = {part.from, part.to};
        CGeoLine guide;
        if (guide.MakePolyline(pts, 2, 1)) {
            const double dAngle = std::atan2(part.to.y - part.from.y, part.to.x - part.from.x) * 1800.0 / kPi;
            pText->ReShape(guide, 1, static_cast<long>(std::trunc(dAngle)));
        }
        AddProjected(*pCompound, pText);
    }
    return 1;
}

int CTvMapMargin::GenerateThreeNorthGraph(CTvRecordset* pRecordset, double dMagnetAngle, double dMeridianAngle,
                                          double dOffsetX, double dOffsetY, double dSpread, double dLength,
                                          double dTextSize)
{
    const double am = Drawable(dMagnetAngle), ag = Drawable(dMeridianAngle), e = Drawable(dSpread);
    CString strMagnetDeg, strMagnetMin, strGridDeg, strGridMin, strDiffDeg, strDiffMin;
    AngleTexts(am, strMagnetDeg, strMagnetMin);
    AngleTexts(ag, strGridDeg, strGridMin);
    AngleTexts(std::fabs(am - ag), strDiffDeg, strDiffMin);

    const CPoint2D P0((m_rcMapBounds.left + m_rcMapBounds.right) / 2.0, m_rcMapBounds.bottom);
    CSize2D mm;
    if (!GetMillimetre(P0, mm))
        return 1;
    const double u = mm.cy;  // every length and radius: millimetres of latitude
    const CPoint2D Q(P0.x + dOffsetX * mm.cx, P0.y - dOffsetY * mm.cy);
    const double L = dLength * u;
    const CTvGeoStyle style = DiagramStyle();
    CGeoCompound compound;
    auto addLine = [&](const CPoint2D& a, const CPoint2D& b) {
        const CPoint2D pts[2] = {a, b};
        CGeoLine* pLine = new CGeoLine;
        if (!pLine->MakePolyline(pts, 2, 1)) {
            delete pLine;
            return;
        }
        pLine->SetStyle(1, style, "", 0xFFFF);
        AddProjected(compound, pLine);
    };

    // The star: five points on a circle of 1 mm, the top one first, and
    // between each two neighbours the crossing of the two chords that run
    // from them across the star.
    const CPoint2D C(Q.x, Q.y - u);
    CPoint2D outer[5], inner[5];
    for (int i = 0; i < 5; ++i)
        outer[i] = OnCircle(C, u, Radians(90.0 - 72.0 * i));
    for (int i = 0; i < 5; ++i) {
        inner[i] = C;
        CTvOperator::IntersectLine(outer[i], outer[(i + 2) % 5], outer[(i + 1) % 5], outer[(i + 4) % 5], inner[i]);
    }
    CPoint2D ring[10];
    for (int i = 0; i < 5; ++i) {
        ring[2 * i] = outer[i];
        ring[2 * i + 1] = inner[i];
    }
    CGeoRegion* pStar = new CGeoRegion;
    if (pStar->MakePolygon(ring, 10, 1, 1)) {
        pStar->SetStyle(1, style, "", 0xFFFF);
        AddProjected(compound, pStar);
    } else {
        delete pStar;
    }

    // The true meridian, from the star's lowest inner point down to O.
    const CPoint2D top = inner[2];
    const CPoint2D O(top.x, top.y - L);
    addLine(top, O);

    // Directions, lengths, radii and arrowhead offsets by the case.
    double tg = 0.0, tm = 0.0, lenGrid = 1.02 * L, lenMagnet = 1.02 * L;
    double rGrid = 0.75 * L, rMagnet = 0.75 * L, rBetween = 0.5 * L;
    double offGrid = 0.0, offMagnet = 0.0, offBetween = 0.0;
    const bool bSameSide = am * ag > 0.0;
    if (bSameSide && std::fabs(ag) > std::fabs(am)) {
        tg = Sign(ag) * e;
        tm = Sign(am) * e / 2.0;
        lenGrid = 1.12 * L;
        rGrid = 0.5 * L;
        rBetween = 0.75 * L;
        offGrid = 4.0 * Sign(tg);
        offMagnet = 3.0 * Sign(tm);
        offBetween = 3.0 * Sign(tm - tg);
    } else if (bSameSide) {
        tg = Sign(ag) * e / 2.0;
        tm = Sign(am) * e;
        lenMagnet = 1.12 * L;
        rMagnet = 0.5 * L;
        rBetween = 0.75 * L;
        offGrid = 3.0 * Sign(tg);
        offMagnet = 4.0 * Sign(tm);
        offBetween = 3.0 * Sign(tm - tg);
    } else {
        tg = Sign(ag) * e / 2.0;
        tm = Sign(am) * e / 2.0;
        offGrid = 3.0 * Sign(tg);
        offMagnet = 3.0 * Sign(tm);
        offBetween = 4.0 * Sign(tm - tg);
    }

    // The magnetic line and the grid line with their arrowheads.
    const CPoint2D endMagnet = Along(O, tm, lenMagnet);
    addLine(O, endMagnet);
    GenerateArrow(&compound, endMagnet, Along(O, tm, 0.95 * lenMagnet), 30.0);
    const CPoint2D endGrid = Along(O, tg, lenGrid);
    addLine(O, endGrid);
    GenerateArrow(&compound, endGrid, Along(O, tg, 0.95 * lenGrid), 150.0);

    // The arcs, each with its arrowhead and its angle texts.
    struct Arc {
        double t1, t2;       // bounding directions
        double r;            // radius
        double tArrow;       // direction of the arrowhead's tip
        double dOffset;      // the tail turned from the tip, degrees
        const CString* pDegree;
        const CString* pMinute;
    };
    const Arc arcs[3] = {{tg, 0.0, rGrid, tg, offGrid, &strGridDeg, &strGridMin},
                         {tm, 0.0, rMagnet, tm, offMagnet, &strMagnetDeg, &strMagnetMin},
                         {tg, tm, rBetween, tm, offBetween, &strDiffDeg, &strDiffMin}};
    for (const Arc& arc : arcs) {
        const double b1 = Radians(90.0 - arc.t1), b2 = Radians(90.0 - arc.t2);
        const double a1 = std::min(b1, b2), a2 = std::max(b1, b2);
        if (!(a2 - a1 > 1e-12))
            continue;
        CGeoArc* pArc = new CGeoArc;
        if (!pArc->MakeArc(O, arc.r, a1, a2)) {
            delete pArc;
            continue;
        }
        pArc->SetStyle(1, style, "", 0xFFFF);
        AddProjected(compound, pArc);
        const double ua = Radians(90.0 - arc.tArrow);
        const double va = ua + Radians(arc.dOffset);
        GenerateArrow(&compound, OnCircle(O, arc.r, ua), OnCircle(O, arc.r, va), 30.0);
        const double s = (a2 - a1) / 4.0;
        GenerateArcText(&compound, *arc.pDegree, *arc.pMinute, OnCircle(O, arc.r, a2 - s),
                        OnCircle(O, arc.r, (a1 + a2) / 2.0), OnCircle(O, arc.r, a1 + s), dTextSize * u);
    }

    // The names; the one that stands west of its line hangs from its
    // anchor's right end (alignment 2).
    enum { kGrid, kMagnet, kTrue };
    int nRightAligned = -1;
    if (bSameSide) {
        if (std::fabs(ag) > std::fabs(am) && ag < 0.0)
            nRightAligned = kGrid;
        else if (!(std::fabs(ag) > std::fabs(am)) && am < 0.0)
            nRightAligned = kMagnet;
        if (am > 0.0)
            nRightAligned = kTrue;
    } else {
        nRightAligned = am >= 0.0 ? kGrid : kMagnet;
    }
    const struct {
        UINT nId;
        double t;
    } names[3] = {{13243, tg}, {13244, tm}, {13242, 0.0}};
    const CString strFont = tv::LoadText(13158);
    for (int i = 0; i < 3; ++i) {
        const CPoint2D from = Along(O, names[i].t, 0.5 * L), to = Along(O, names[i].t, 0.25 * L);
        CGeoText* pText = new CGeoText;
        if (!pText->MakeText(from, tv::LoadText(names[i].nId), 0.0, dTextSize * u, 0, strFont, 0,
                             i == nRightAligned ? 2 : 0, 1, 0, 0, 0, 0, 0)) {
            delete pText;
            continue;
        }
        const CPoint2D pts[2] = {from, to};
        CGeoLine guide;
        if (guide.MakePolyline(pts, 2, 1))
            pText->ReShape(guide, 1, Tenths(-names[i].t));
        AddProjected(compound, pText);
    }

    WriteGeometry(pRecordset, compound);
    return 1;
}
