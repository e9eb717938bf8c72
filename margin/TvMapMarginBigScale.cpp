// The layout of the large-scale sheets (1:500, 1:1000, 1:2000), drawn in the
// plane units of the margin system: f = scale x 10 / unit code units per
// paper millimetre. Nothing is projected.
//
// Corner coordinates are kilometre values split into texts: for a
// coordinate c and m its whole kilometres, the hundreds Hn ("38" of 3810),
// the last two digits with a full stop N ("10." of 3810, "25." of 25), the
// fraction F of the kilometre without its "0." and trailing zeros ("5" of
// .5) and, with coordinate-system type 1, the zone number before the
// hundreds of the x values. A negative coordinate is labelled by its
// magnitude with a minus sign before the first of its texts.
#include "margin/TvMapMargin.h"

#include "datamodel/TvRecordset.h"
#include "margin/TvMarginUtil.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/TvGeoStyle.h"

#include <cmath>
#include <cstdlib>

namespace {

struct KmTexts {
    bool bHundreds = false;  // the coordinate reaches 100 km: Hn is shown
    CString strHn, strN, strF;
};

KmTexts MakeKmTexts(double c, double dPerKm)
{
    KmTexts t;
    const bool bNegative = c < 0.0;
    const double v = std::fabs(c) / dPerKm;
    // Whole kilometres; values beyond a thousand million kilometres are held
    // there (no sheet lies so far out).
    const long m = v < 1e9 ? static_cast<long>(std::trunc(v)) : 1000000000L;
    CString strFraction;
    strFraction.Format("%f", v < 1e9 ? v - static_cast<double>(m) : 0.0);
    const int nDot = strFraction.Find("0.");
    if (nDot >= 0)
        strFraction.Delete(nDot, 2);
    while (strFraction.GetLength() > 1 && strFraction[strFraction.GetLength() - 1] == '0')
        strFraction.Delete(strFraction.GetLength() - 1, 1);
    t.strF = strFraction;
    t.bHundreds = m / 100 >= 1;
    t.strHn.Format("%ld", m / 100);
    if (t.bHundreds)
        t.strN.Format("%02ld.", m % 100);
    else
        t.strN.Format("%ld.", m % 100);
    if (bNegative) {
        if (t.bHundreds)
            t.strHn = "-" + t.strHn;
        else
            t.strN = "-" + t.strN;
    }
    return t;
}

}  // namespace

void CTvMapMargin::WriteBigScaleCornerLabels(CTvRecordset* pRecordset)
{
    const long nUnits = m_PJCoordSys.GetUnits();
    const double f = GetPaperFactor();
    if (nUnits <= 0 || !(f > 0.0))
        return;
    const double dPerKm = 10000000.0 / static_cast<double>(nUnits);
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    const bool bZone = m_nBigScaleCoordSysType == 1;
    CString strZone;
    strZone.Format("%ld", m_nBigScaleZoneNumber);
    const double h = 4.0 * f, hSmall = 3.2 * f, raise = 0.8 * f;
    CGeoText text;
    auto write = [&](const CPoint2D& pnt, const CString& str, double dHeight, unsigned int nAlign) {
        if (text.MakeText(pnt, str, 0.0, dHeight, 0, m_strBoldFont, 0, nAlign, 1, 0, 0, 0, 0, 0))
            WriteGeometry(pRecordset, text);
    };

    // The x value of a corner beside its vertical mark, 11 mm above the top
    // edge or below the bottom edge.
    auto xLabel = [&](double x, bool bTop, double dGap) {
        const KmTexts t = MakeKmTexts(x, dPerKm);
        const double y = bTop ? T + 11.0 * f : B - 11.0 * f;
        const unsigned int nRight = bTop ? 2 : 8, nLeft = bTop ? 0 : 6;
        write(CPoint2D(x, y), t.strN, h, nRight);
        const double xPrefix = x - (tv::TextWidth(t.strN, h) + dGap * f);
        if (bZone) {
            const CString strPrefix = t.bHundreds ? strZone + t.strHn : strZone;
            write(CPoint2D(xPrefix, bTop ? y : y + raise), strPrefix, hSmall, nRight);
        } else if (t.bHundreds) {
            write(CPoint2D(xPrefix, y), t.strHn, h, nRight);
        }
        write(CPoint2D(x + 0.5 * f, y), t.strF, h, nLeft);
    };
    // The y value of a corner on its horizontal mark, 11 mm west of the
    // west edge or east of the east edge.
    auto yLabel = [&](double y, bool bLeft) {
        const KmTexts t = MakeKmTexts(y, dPerKm);
        const double hHn = bZone ? hSmall : h;
        const double yHn = bZone ? y + raise : y;
        if (bLeft) {
            double x = L - 11.0 * f;
            if (t.bHundreds) {
                write(CPoint2D(x, yHn), t.strHn, hHn, 6);
                x += tv::TextWidth(t.strHn, hHn) + 0.5 * f;
            }
            write(CPoint2D(x, y), t.strN + t.strF, h, 6);
        } else {
            const double x = R + 11.0 * f;
            const CString strFirst = t.strN + t.strF;
            write(CPoint2D(x, y), strFirst, h, 8);
            if (t.bHundreds)
                write(CPoint2D(x - (tv::TextWidth(strFirst, h) + 1.0 * f), yHn), t.strHn, hHn, 8);
        }
    };

    xLabel(L, true, 0.5);
    xLabel(L, false, 0.5);
    xLabel(R, false, 1.0);
    xLabel(R, true, 1.0);
    yLabel(T, true);
    yLabel(T, false);
    yLabel(B, false);
    yLabel(B, true);
}

void CTvMapMargin::WriteBigScaleContent(CTvRecordset* pRecordset)
{
    const double f = GetPaperFactor();
    if (!(f > 0.0))
        return;
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;

    // Grid: crosses or full lines.
    if (IsShowGrid()) {
        if (m_nBigScaleKMGridType == 0)
            GenerateCrossKMGrid(pRecordset, 5.0);
        else if (m_nBigScaleKMGridType == 1)
            GenerateKMGrid(pRecordset, 2.5, 8.0, 0.0);
    }

    if (IsShowNeighborTable())
        GenerateNeighborTable(pRecordset, CPoint2D(L, T), 0.0, 39.5, 15.0, 8.0, m_strBoldFont, 2.0);

    // Corner marks: the frame's edges continued 12 mm out of each corner.
    const double d = 12.0 * f;
    const CPoint2D marks[8][2] = {{CPoint2D(L, T), CPoint2D(L - d, T)}, {CPoint2D(L, T), CPoint2D(L, T + d)},
                                  {CPoint2D(R, T), CPoint2D(R + d, T)}, {CPoint2D(R, T), CPoint2D(R, T + d)},
                                  {CPoint2D(R, B), CPoint2D(R + d, B)}, {CPoint2D(R, B), CPoint2D(R, B - d)},
                                  {CPoint2D(L, B), CPoint2D(L - d, B)}, {CPoint2D(L, B), CPoint2D(L, B - d)}};
    CGeoLine line;
    for (const auto& mark : marks) {
        if (line.MakePolyline(mark, 2, 1)) {
            tv::SetPlainStyle(line);
            WriteGeometry(pRecordset, line);
        }
    }

    if (IsShowGrid())
        WriteBigScaleCornerLabels(pRecordset);

    CString strScale;
    strScale.Format("1:%ld", m_nScaleType);
    GenerateText(pRecordset, 5, 0.0, -21.5, strScale, 0.0, 5.0, m_strPlainFont, 0, 0, 2, 1, 0);

    // The sheet number: the canonical number is split at its first "-" and
    // set either side of a dash centred above the sheet; any other text is
    // drawn whole.
    const int nDash = m_strBreadthName.Find('-');
    if (nDash >= 0 && m_strBreadthName.CompareNoCase(GetDefaultBreadthName()) == 0) {
        const CString strX = m_strBreadthName.Left(nDash);
        CString strY = m_strBreadthName.Mid(nDash + 1);
        strY.Remove('-');
        const double cx = L + (R - L) / 2.0;
        const CPoint2D dash[2] = {CPoint2D(cx - 2.5 * f, T + 21.5 * f), CPoint2D(cx + 2.5 * f, T + 21.5 * f)};
        if (line.MakePolyline(dash, 2, 1)) {
            CTvGeoStyle style;
            style.SetWord(5, 5);
            line.SetStyle(1, style, "", 0xFFFF);
            WriteGeometry(pRecordset, line);
        }
        CGeoText text;
        if (text.MakeText(CPoint2D(cx - 3.5 * f, T + 17.5 * f), strX, 3.0 * f, 8.0 * f, 0, m_strBoldFont, 0, 8, 1,
                          0, 0, 0, 0, 0))
            WriteGeometry(pRecordset, text);
        if (text.MakeText(CPoint2D(cx + 3.5 * f, T + 17.5 * f), strY, 3.0 * f, 8.0 * f, 0, m_strBoldFont, 0, 6, 1,
                          0, 0, 0, 0, 0))
            WriteGeometry(pRecordset, text);
    } else {
        GenerateText(pRecordset, 2, 0.0, 17.5, m_strBreadthName, 3.0, 8.0, m_strBoldFont, 0, 0, 7, 1, 0);
    }

    if (IsShowMapName())
        GenerateText(pRecordset, 2, 0.0, 28.5, m_strMapName, 4.0, 7.0, m_strBoldFont, 0, 0, 7, 1, 0);
    if (IsShowPublisher())
        WritePublisher(pRecordset, 15.5, 6.0, 5.0);
    if (IsShowAuthor())
        GenerateText(pRecordset, 6, -50.0, -17.5, m_strAuthor, 0.0, 3.0, m_strPlainFont, 0, 0, 0, 1, 1);
    if (IsShowInformation())
        GenerateText(pRecordset, 4, 0.0, -15.5, m_strInformation, 0.0, 3.0, m_strBoldFont, 0, 0, 0, 0, 0);
}
