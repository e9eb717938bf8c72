// The layouts of the 1:250 000, 1:500 000 and 1:1 000 000 sheets: the
// minute graduation of the 1:250 000 frame, the three scale bars and the
// texts around the sheet. The graticule's graduation and labels, the height
// and depth table and the zone letters are in TvMapMarginGraticule.cpp.
//
// Positions are computed in degrees; a paper millimetre is (mx, my) degrees
// at each element's own reference point. Every finished geometry is
// projected into the margin system and written as a record of its own, or
// collected into a compound written as one record (the scale bars).
//
// Alignment codes of the texts: the anchor is the point of the text's box
// that the code names, row by row from the top: 0 top-left, 1 top middle,
// 2 top-right, 3 middle left, 5 middle right, 6 bottom-left, 7 bottom
// middle, 8 bottom-right. A text that ends at its anchor gets 2, 5 or 8, one
// that begins there 0, 3 or 6.
#include "margin/TvMapMargin.h"

#include "datamodel/TvRecordset.h"
#include "margin/TvMarginUtil.h"
#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/TvGeoStyle.h"

#include <memory>
#include <vector>

namespace {

// A tick of a scale bar: mm east of the bar's west end, and whether it is a
// tall one (rising above the base line).
struct BarTick {
    double x;
    bool bTall;
};

// A point of a scale bar's fill: mm east of the west end and mm below the
// base line.
struct BarPoint {
    double x;
    double depth;
};

// A label of a scale bar: mm east of the west end, the text, the alignment
// and the bold flag.
struct BarLabel {
    double x;
    CString text;
    unsigned int nAlign;
    int bBold;
};

const BarTick kTicks250000[] = {{0, true},  {2, false},  {4, false},  {6, false}, {8, false},
                                {10, true}, {20, false}, {30, true},  {40, false}, {50, true},
                                {60, false}, {70, true}, {80, false}, {90, true}};
const BarTick kTicks500000[] = {{0, true},   {2, false},  {4, false},  {6, false}, {8, false},
                                {10, true},  {12, false}, {14, false}, {16, false}, {18, false},
                                {20, true},  {40, true},  {60, true},  {80, true}};
const BarTick kTicks1000000[] = {{0, true},  {2, false}, {4, false}, {6, false}, {8, false}, {10, true},
                                 {20, true}, {30, true}, {40, true}, {50, true}, {60, true}, {70, true},
                                 {80, true}, {90, true}, {100, true}, {110, true}};

// A band along the whole bar, with blocks over every other 2 mm west of
// the zero.
const BarPoint kFill250000[] = {{0, 1.2}, {90, 1.2}, {90, 1.5}, {0, 1.5}};
const BarPoint kFill500000[] = {{0, 0.4},  {2, 0.4},  {2, 0.8},  {4, 0.8},  {4, 0.4},  {6, 0.4},
                                {6, 0.8},  {8, 0.8},  {8, 0.4},  {10, 0.4}, {10, 0.8}, {12, 0.8},
                                {12, 0.4}, {14, 0.4}, {14, 0.8}, {16, 0.8}, {16, 0.4}, {18, 0.4},
                                {18, 0.8}, {80, 0.8}, {80, 1.2}, {0, 1.2}};
const BarPoint kFill1000000[] = {{0, 1.2},  {0, 0.4},  {2, 0.4},  {2, 0.9},  {4, 0.9},   {4, 0.4},   {6, 0.4},
                                 {6, 0.9},  {8, 0.9},  {8, 0.4},  {10, 0.4}, {10, 0.9}, {110, 0.9}, {110, 1.2}};

template <size_t N>
std::vector<BarTick> Ticks(const BarTick (&a)[N])
{
    return std::vector<BarTick>(a, a + N);
}

template <size_t N>
std::vector<BarPoint> Points(const BarPoint (&a)[N])
{
    return std::vector<BarPoint>(a, a + N);
}

// "%d" of a whole value computed in floating point (a product that lands a
// rounding error below a whole number still counts as that number).
CString Whole(double v)
{
    CString s;
    s.Format("%ld", static_cast<long>(v + (v < 0.0 ? -1e-9 : 1e-9)));
    return s;
}

}  // namespace

// ---- the layouts -----------------------------------------------------------------------------

void CTvMapMargin::Write250000Content(CTvRecordset* pRecordset)
{
    const CPoint2D NE(m_rcMapBounds.right, m_rcMapBounds.top);
    if (IsShowGrid())
        GenerateKMGrid(pRecordset, 3.0, 9.0, 0.0);
    if (IsShowNeighborTable())
        GenerateNeighborTable(pRecordset, NE, 15.0, -6.7, 16.0, 13.3, m_strBoldFont, 2.5);
    if (IsShowThreeNorthGraph())
        GenerateThreeNorthGraph(pRecordset, m_dMagnetAngle, m_dMeridianAngle, 150.0, 13.0, 60.0, 30.0, 2.0);
    WriteMinuteGraduation(pRecordset);
    GenerateText(pRecordset, 5, 0.0, -15.0, GetSpacedScaleText(), 2.0, 6.0, m_strPlainFont, 0, 0, 1, 1, 0);
    if (IsShowScale())
        WriteSmallScaleBar(pRecordset);
    WriteSmallScaleTexts(pRecordset);
}

void CTvMapMargin::Write500000Content(CTvRecordset* pRecordset)
{
    const CPoint2D NE(m_rcMapBounds.right, m_rcMapBounds.top);
    if (IsShowGrid())
        GenerateBLGrid(pRecordset, 0.5, 1.0 / 3.0);
    if (IsShowNeighborTable())
        GenerateNeighborTable(pRecordset, NE, 15.0, -6.7, 16.0, 13.3, m_strBoldFont, 2.5);
    if (IsShowThreeNorthGraph())
        GenerateThreeNorthGraph(pRecordset, m_dMagnetAngle, m_dMeridianAngle, 150.0, 11.0, 60.0, 30.0, 2.0);
    if (IsGraduationShown())
        WriteGraticuleGraduation(pRecordset);
    if (IsShowAltimeter())
        WriteAltimeter(pRecordset);
    GenerateText(pRecordset, 5, 0.0, -15.0, GetSpacedScaleText(), 0.0, 6.0, m_strPlainFont, 0, 0, 1, 1, 0);
    if (IsShowScale())
        WriteSmallScaleBar(pRecordset);
    WriteCornerMarks(pRecordset, 10.0);
    if (IsShowGrid())
        WriteGraticuleLabels(pRecordset);
    WriteSmallScaleTexts(pRecordset);
}

void CTvMapMargin::Write1000000Content(CTvRecordset* pRecordset)
{
    const CPoint2D NE(m_rcMapBounds.right, m_rcMapBounds.top);
    if (IsShowGrid())
        GenerateBLGrid(pRecordset, 1.0, 1.0);
    if (IsShowNeighborTable())
        GenerateNeighborTable(pRecordset, NE, 15.0, -6.7, 16.0, 13.3, m_strBoldFont, 2.5);
    if (IsShowThreeNorthGraph())
        GenerateThreeNorthGraph(pRecordset, m_dMagnetAngle, m_dMeridianAngle, 155.0, 13.0, 60.0, 30.0, 2.0);
    if (IsGraduationShown())
        WriteGraticuleGraduation(pRecordset);
    if (IsShowAltimeter())
        WriteAltimeter(pRecordset);
    GenerateText(pRecordset, 5, 0.0, -15.0, GetSpacedScaleText(), 0.0, 6.0, m_strPlainFont, 0, 0, 1, 1, 0);
    if (IsShowScale()) {
        WriteSmallScaleBar(pRecordset);
        // The name of the sheet's projection under the scale bar.
        CString strName = m_PJCoordSys.GetName();
        if (strName.IsEmpty())
            strName = tv::LoadText(13215);
        GenerateText(pRecordset, 5, 0.0, -31.8, strName, 1.7, 2.75, m_strPlainFont, 0, 0, 1, 1, 0);
    }
    if (IsShowGrid())
        WriteDegreeLabels(pRecordset);
    WriteSmallScaleTexts(pRecordset);
    if (IsShowGrid())
        WriteZoneLetters(pRecordset);
}

// ---- minute graduation of the 1:250 000 frame -------------------------------------------------

void CTvMapMargin::WriteMinuteGraduation(CTvRecordset* pRecordset)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    CGeoLine line;
    CGeoText text;
    CString strDegree, strMinute, strSecond;
    // North and south edges: every minute of longitude, 2 mm at every fifth.
    for (long i = 0; i <= 90; ++i) {
        const double x = L + i / 60.0;
        CSize2D mmT, mmB;
        const BOOL bTop = GetMillimetre(CPoint2D(x, T), mmT), bBottom = GetMillimetre(CPoint2D(x, B), mmB);
        const double d = i % 5 == 0 ? 2.0 : 1.0;
        if (bTop)
            WriteSegment(pRecordset, line, CPoint2D(x, T), CPoint2D(x, T - d * mmT.cy));
        if (bBottom)
            WriteSegment(pRecordset, line, CPoint2D(x, B), CPoint2D(x, B + d * mmB.cy));
        if (i % 15 != 0)
            continue;
        DegreeToDMS(x, strDegree, strMinute, strSecond, 1);
        const CString strLabel = i % 30 == 0 ? strDegree + strMinute : strMinute;
        if (bTop)
            WriteSeriesText(pRecordset, text, CPoint2D(x, T), strLabel, 2.0, mmT, m_strPlainFont, 7, 1);
        if (bBottom)
            WriteSeriesText(pRecordset, text, CPoint2D(x, B), strLabel, 2.0, mmB, m_strPlainFont, 1, 1);
    }
    // West and east edges: every minute of latitude from the south; the
    // corner labels turn away from the corners along the edges.
    for (long i = 0; i <= 60; ++i) {
        const double y = B + i / 60.0;
        CSize2D mmL, mmR;
        const BOOL bLeft = GetMillimetre(CPoint2D(L, y), mmL), bRight = GetMillimetre(CPoint2D(R, y), mmR);
        const double d = i % 5 == 0 ? 2.0 : 1.0;
        if (bLeft)
            WriteSegment(pRecordset, line, CPoint2D(L, y), CPoint2D(L + d * mmL.cx, y));
        if (bRight)
            WriteSegment(pRecordset, line, CPoint2D(R, y), CPoint2D(R - d * mmR.cx, y));
        if (i % 10 != 0)
            continue;
        DegreeToDMS(y, strDegree, strMinute, strSecond, 1);
        const bool bCorner = i == 0 || i == 60;
        const CString strLabel = bCorner ? strDegree + strMinute : strMinute;
        const unsigned int nWest = i == 0 ? 8 : (i == 60 ? 2 : 5), nEast = i == 0 ? 6 : (i == 60 ? 0 : 3);
        if (bLeft)
            WriteSeriesText(pRecordset, text, CPoint2D(L, y), strLabel, 2.0, mmL, m_strPlainFont, nWest, 1);
        if (bRight)
            WriteSeriesText(pRecordset, text, CPoint2D(R, y), strLabel, 2.0, mmR, m_strPlainFont, nEast, 1);
    }
}

// ---- scale bars ------------------------------------------------------------------------------

void CTvMapMargin::WriteSmallScaleBar(CTvRecordset* pRecordset)
{
    const CPoint2D S((m_rcMapBounds.left + m_rcMapBounds.right) / 2.0, m_rcMapBounds.bottom);
    CSize2D mm;
    if (!GetMillimetre(S, mm))
        return;
    const double mx = mm.cx, my = mm.cy;
    const CString strMetre = tv::LoadText(31311), strKilometre = tv::LoadText(31312);

    // The bar of the scale: length, rise of the tall ticks, ticks from the
    // west, fill, height of the labels above the base line, labels.
    double W = 0.0, dRise = 0.0, dLabelRise = 0.0;
    std::vector<BarTick> ticks;
    std::vector<BarPoint> fill;
    std::vector<BarLabel> labels;
    CString str;
    if (m_nScaleType == 250000) {
        // 1 mm is 250 m; the 10 mm west of the zero are 2500 m.
        W = 90.0, dRise = 0.5, dLabelRise = 1.0;
        ticks = Ticks(kTicks250000);
        fill = Points(kFill250000);
        str.Format("%s 2500", static_cast<const char*>(strMetre));
        labels.push_back({0.0, str, 7, 0});
        for (int q = 1; q <= 4; ++q) {
            str.Format("%d", 5 * q - 5);
            labels.push_back({20.0 * q - 10.0, str, 7, 0});
        }
        str.Format("20 %s", static_cast<const char*>(strKilometre));
        labels.push_back({90.0, str, 7, 0});
    } else if (m_nScaleType == 500000) {
        // 1 mm is 500 m; the zero stands 20 mm east of the west end.
        W = 80.0, dRise = 1.0, dLabelRise = 1.5;
        ticks = Ticks(kTicks500000);
        fill = Points(kFill500000);
        str.Format("%s10    ", static_cast<const char*>(strKilometre));
        labels.push_back({0.0, str, 7, 0});
        for (int q = 1; q <= 2; ++q) {
            str.Format("%d", 10 - 5 * q);
            labels.push_back({10.0 * q, str, 7, 0});
        }
        for (int q = 3; q <= 4; ++q) {
            str.Format("%d", 10 * q - 20);
            labels.push_back({20.0 * q - 20.0, str, 7, 0});
        }
        str.Format("    30%s", static_cast<const char*>(strKilometre));
        labels.push_back({80.0, str, 7, 0});
    } else {
        // 1 mm is 1 km; the 10 mm west of the zero are 10 km.
        W = 110.0, dRise = 0.5, dLabelRise = 0.5;
        ticks = Ticks(kTicks1000000);
        fill = Points(kFill1000000);
        const double dScale = static_cast<double>(m_nScaleType);
        for (int q = 0; q <= 11; ++q) {
            const double x = 10.0 * q;
            if (q == 0) {
                str.Format("%s ", static_cast<const char*>(strKilometre));
                labels.push_back({x, str, 8, 0});
                labels.push_back({x, " " + Whole(dScale * 0.00001), 7, 1});
            } else if (q <= 10) {
                labels.push_back({x, Whole((q - 1) * dScale * 0.00001), 7, 1});
            } else {
                str.Format("  %s", static_cast<const char*>(strKilometre));
                labels.push_back({x, str, 6, 0});
                labels.push_back({x, Whole(dScale * 0.0001), 7, 1});
            }
        }
    }
    const double X0 = S.x - W / 2.0 * mx, Y = S.y - 27.6 * my;

    CGeoCompound compound;
    const CTvGeoStyle plain;
    auto addLine = [&](const CPoint2D& a, const CPoint2D& b) {
        const CPoint2D pts[2] = {a, b};
        std::unique_ptr<CGeoLine> line(new CGeoLine);
        if (!line->MakePolyline(pts, 2, 1))
            return;
        line->SetStyle(1, plain, "", 0xFFFF);
        AddProjected(compound, line.release());
    };
    addLine(CPoint2D(X0, Y), CPoint2D(X0 + W * mx, Y));
    for (const BarTick& tick : ticks) {
        const double x = X0 + tick.x * mx;
        addLine(CPoint2D(x, Y + (tick.bTall ? dRise : 0.0) * my), CPoint2D(x, Y - 1.2 * my));
    }
    std::vector<CPoint2D> pts;
    for (const BarPoint& p : fill)
        pts.emplace_back(X0 + p.x * mx, Y - p.depth * my);
    std::unique_ptr<CGeoRegion> region(new CGeoRegion);
    if (region->MakePolygon(pts.data(), static_cast<long>(pts.size()), 1, 1)) {
        // The fill has its own style, whatever the height table drew
        // before it.
        CTvGeoStyle style;
        style.SetWord(8, 0);
        region->SetStyle(1, style, "", 0xFFFF);
        AddProjected(compound, region.release());
    }
    for (const BarLabel& label : labels)
        AddSeriesText(compound, CPoint2D(X0 + label.x * mx, Y + dLabelRise * my), label.text, 2.1, mm, m_strBoldFont,
                      label.nAlign, label.bBold);
    WriteGeometry(pRecordset, compound);
}

// ---- texts -----------------------------------------------------------------------------------

void CTvMapMargin::WriteSmallScaleTexts(CTvRecordset* pRecordset)
{
    const bool bMillion = m_nScaleType == 1000000, b250000 = m_nScaleType == 250000;
    // At 1:500 000 the height table takes the south-west margin: the notes
    // move to the north-west and south-east corners, where they always
    // stand at 1:1 000 000.
    const bool bNotesMoved = bMillion || (m_nScaleType == 500000 && IsShowAltimeter());
    const CString& bold = m_strBoldFont;
    const CString& plain = m_strPlainFont;

    GenerateText(pRecordset, 2, 0.0, 15.0, m_strBreadthName, 2.5, 7.0, bold, 0, 0, 7, 1, 0);
    if (bMillion)
        GenerateText(pRecordset, 4, -25.0, -15.0, m_strBreadthName, 2.0, 6.0, bold, 255, 0, 1, 1, 0);
    else
        GenerateText(pRecordset, 4, -25.0, -23.5, m_strBreadthName, 2.0, 6.0, bold, 0, 0, 1, 1, 0);
    GenerateText(pRecordset, 3, 39.0, 10.0, m_strBreadthName, 2.5, 8.0, bold, bMillion ? 250 : 0, 0, 7, 1, 0);
    if (bMillion)
        GenerateText(pRecordset, 6, 40.0, -35.0, m_strBreadthName, 0.0, 3.64, bold, 250, 0, 8, 1, 0);

    if (IsShowMapName()) {
        GenerateText(pRecordset, 2, 0.0, 25.5, m_strMapName, 3.5, 8.5, bold, 0, 0, 7, 1, 0);
        if (bMillion) {
            GenerateText(pRecordset, 4, -25.0, -23.5, m_strMapName, 2.0, 6.0, bold, 255, 0, 1, 1, 0);
        } else {
            GenerateText(pRecordset, 4, -25.0, -15.0, m_strMapName, 2.0, 6.0, bold, 0, 0, 1, 1, 0);
            GenerateText(pRecordset, 3, 39.0, 20.5, m_strMapName, 2.5, 8.0, bold, 0, 0, 7, 1, 0);
        }
    }
    if (IsShowPublisher())
        WritePublisher(pRecordset, 15.0, 7.5, 5.5);

    auto writeAuthor = [&]() {
        if (!IsShowAuthor())
            return;
        if (bNotesMoved)
            GenerateText(pRecordset, 1, 0.0, 15.0, m_strAuthor, 0.0, 2.75, plain, 0, 0, 6, 1, 0);
        else
            GenerateText(pRecordset, 6, 0.0, -15.0, m_strAuthor, 0.0, 2.75, plain, 0, 0, 0, 1, 1);
    };
    auto writeTitle = [&]() {
        if (IsShowNeighborTable())
            GenerateText(pRecordset, 3, 39.0, -3.75, tv::LoadText(13214), 2.0, 3.7, bold, 0, 0, 7, 1, 0);
    };
    auto writeInformation = [&]() {
        if (!IsShowInformation())
            return;
        if (bMillion)
            GenerateText(pRecordset, 6, 0.0, -15.0, m_strInformation, 0.0, 2.75, plain, 0, 0, 0, 0, 1);
        else if (bNotesMoved)
            GenerateText(pRecordset, 6, 0.0, -15.0, m_strInformation, 0.0, 2.75, plain, 0, 0, 0, 1, 1);
        else
            GenerateText(pRecordset, 4, 0.0, -15.0, m_strInformation, 0.0, 2.75, plain, 0, 0, 0, 0, 0);
    };
    if (b250000 || bMillion) {
        writeAuthor();
        writeTitle();
    } else {
        writeTitle();
        writeAuthor();
    }
    writeInformation();
}
