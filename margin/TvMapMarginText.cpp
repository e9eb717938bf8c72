// Texts anchored to the sheet, the adjoining-sheet chart, the adjoining
// numbers outside the frame edges and the zone label in its circle; and the
// paper-millimetre and writing helpers that every layout uses.
//
// Series sheets are drawn in degrees: a paper size becomes degrees at a
// reference point (GetMillimetre), and each finished geometry is projected
// into the margin system before it is written. Large-scale sheets are drawn
// in the plane units of the margin system directly, one millimetre being
// scale x 10 / unit code units.
#include "margin/TvMapMargin.h"

#include "datamodel/TvRecordset.h"
#include "margin/TvMarginUtil.h"
#include "tvgeom/GeoCircle.h"
#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/TvGeoStyle.h"
#include "tvgeom/TvTextStyle.h"

#include <memory>

namespace {

// The point of the sheet bounds that an anchor code names: 1 NW, 2 the
// middle of the north edge, 3 NE, 4 SW, 5 the middle of the south edge,
// 6 SE; (0, 0) for any other code.
CPoint2D AnchorPoint(const CRect2D& rc, int nAnchor)
{
    const double midX = (rc.left + rc.right) / 2.0;
    switch (nAnchor) {
    case 1:
        return CPoint2D(rc.left, rc.top);
    case 2:
        return CPoint2D(midX, rc.top);
    case 3:
        return CPoint2D(rc.right, rc.top);
    case 4:
        return CPoint2D(rc.left, rc.bottom);
    case 5:
        return CPoint2D(midX, rc.bottom);
    case 6:
        return CPoint2D(rc.right, rc.bottom);
    default:
        return CPoint2D(0.0, 0.0);
    }
}

}  // namespace

// ---- paper millimetres and writing ----------------------------------------------------------

double CTvMapMargin::GetPaperFactor() const
{
    const long nUnits = m_PJCoordSys.GetUnits();
    return nUnits > 0 ? static_cast<double>(m_nScaleType) * 10.0 / static_cast<double>(nUnits) : 0.0;
}

BOOL CTvMapMargin::GetMillimetre(const CPoint2D& pnt, CSize2D& mm)
{
    CSize2D size(1.0, 1.0);
    if (!ConvertBLSize(pnt, size) || !(size.cx > 0.0) || !(size.cy > 0.0))
        return FALSE;
    mm = size;
    return TRUE;
}

void CTvMapMargin::WriteProjected(CTvRecordset* pRecordset, CElemGeometry& geometry)
{
    if (geometry.PJForward(&m_PJCoordSys))
        WriteGeometry(pRecordset, geometry);
}

void CTvMapMargin::AddProjected(CGeoCompound& compound, CElemGeometry* pGeometry)
{
    std::unique_ptr<CElemGeometry> owned(pGeometry);
    if (owned && owned->PJForward(&m_PJCoordSys) && compound.AddCompound(owned.get()))
        owned.release();
}

BOOL CTvMapMargin::MakeSeriesText(CGeoText& text, const CPoint2D& pnt, const CString& strText, double dHeight,
                                  const CSize2D& mm, const CString& strFont, unsigned int nAlign, int bBold)
{
    return text.MakeText(pnt, strText, 0.0, dHeight * mm.cy, 0, strFont, 0, nAlign, bBold, 0, 0, 0, 0, 0);
}

void CTvMapMargin::WriteSegment(CTvRecordset* pRecordset, CGeoLine& line, const CPoint2D& a, const CPoint2D& b)
{
    const CPoint2D pts[2] = {a, b};
    if (!line.MakePolyline(pts, 2, 1))
        return;
    tv::SetPlainStyle(line);
    WriteProjected(pRecordset, line);
}

void CTvMapMargin::WriteSeriesText(CTvRecordset* pRecordset, CGeoText& text, const CPoint2D& pnt,
                                   const CString& strText, double dHeight, const CSize2D& mm, const CString& strFont,
                                   unsigned int nAlign, int bBold)
{
    if (MakeSeriesText(text, pnt, strText, dHeight, mm, strFont, nAlign, bBold))
        WriteProjected(pRecordset, text);
}

void CTvMapMargin::AddSeriesText(CGeoCompound& compound, const CPoint2D& pnt, const CString& strText,
                                 double dHeight, const CSize2D& mm, const CString& strFont, unsigned int nAlign,
                                 int bBold)
{
    std::unique_ptr<CGeoText> text(new CGeoText);
    if (MakeSeriesText(*text, pnt, strText, dHeight, mm, strFont, nAlign, bBold))
        AddProjected(compound, text.release());
}

// ---- anchored text -------------------------------------------------------------------------

int CTvMapMargin::GenerateText(CTvRecordset* pRecordset, int nAnchor, double dOffsetX, double dOffsetY,
                               const CString& strText, double dWidth, double dHeight, const CString& strFontName,
                               unsigned long nColor, long nAngle, unsigned int nAlign, int bBold, int bShiftLeft)
{
    const CPoint2D anchor = AnchorPoint(m_rcMapBounds, nAnchor);
    CGeoText text;
    if (IsBigScale()) {
        const double f = GetPaperFactor();
        if (f > 0.0 && text.MakeText(CPoint2D(anchor.x + dOffsetX * f, anchor.y + dOffsetY * f), strText,
                                     dWidth * f, dHeight * f, nColor, strFontName, nAngle, nAlign, bBold, 0, 0, 0,
                                     0, 0))
            WriteGeometry(pRecordset, text);
        return 1;
    }
    CSize2D mm;
    if (!GetMillimetre(anchor, mm))
        return 1;
    if (!text.MakeText(CPoint2D(anchor.x + dOffsetX * mm.cx, anchor.y + dOffsetY * mm.cy), strText, dWidth * mm.cx,
                       dHeight * mm.cy, nColor, strFontName, nAngle, nAlign, bBold, 0, 0, 0, 0, 0))
        return 1;
    // A text anchored at the south-east corner may be pushed left of it by
    // a little more than its own width.
    if (nAnchor == 6 && bShiftLeft)
        text.Offset(-1.25 * text.GetBounds().Width(), 0.0);
    WriteProjected(pRecordset, text);
    return 1;
}

// ---- adjoining-sheet chart -------------------------------------------------------------------

int CTvMapMargin::GenerateNeighborTable(CTvRecordset* pRecordset, CPoint2D pntCorner, double dOffsetX,
                                        double dOffsetY, double dCellWidth, double dCellHeight, CString strFontName,
                                        double dTextSize)
{
    const bool bBig = IsBigScale();
    CSize2D s;
    if (bBig) {
        const double f = GetPaperFactor();
        if (!(f > 0.0))
            return 1;
        s = CSize2D(f, f);
    } else if (!GetMillimetre(pntCorner, s)) {
        return 1;
    }
    const CPoint2D O(pntCorner.x + dOffsetX * s.cx, pntCorner.y + dOffsetY * s.cy);
    const double cw = dCellWidth * s.cx, ch = dCellHeight * s.cy;
    auto write = [&](CElemGeometry& geometry) {
        if (bBig)
            WriteGeometry(pRecordset, geometry);
        else
            WriteProjected(pRecordset, geometry);
    };

    // The eight numbers in reading order; the centre cell is the sheet.
    static const int kCells[8][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    const long nNames = static_cast<long>(m_aNeighborTableName.GetSize());
    CGeoText text;
    for (int i = 0; i < 8; ++i) {
        const int c = kCells[i][0], r = kCells[i][1];
        const CString strName = i < nNames ? m_aNeighborTableName[i] : CString();
        if (text.MakeText(CPoint2D(O.x + (c + 0.5) * cw, O.y - (r + 0.5) * ch), strName, 0.4 * dTextSize * s.cx,
                          dTextSize * s.cy, 0, strFontName, 0, 4, 0, 0, 0, 0, 0, 0))
            write(text);
    }

    // Four horizontal lines from the top, then four vertical ones from the
    // west.
    CGeoLine line;
    for (int r = 0; r <= 3; ++r) {
        CPoint2D pts[4];
        for (int c = 0; c <= 3; ++c)
            pts[c] = CPoint2D(O.x + c * cw, O.y - r * ch);
        if (line.MakePolyline(pts, 4, 1)) {
            tv::SetPlainStyle(line);
            write(line);
        }
    }
    for (int c = 0; c <= 3; ++c) {
        const CPoint2D pts[2] = {CPoint2D(O.x + c * cw, O.y), CPoint2D(O.x + c * cw, O.y - 3 * ch)};
        if (line.MakePolyline(pts, 2, 1)) {
            tv::SetPlainStyle(line);
            write(line);
        }
    }

    // The centre cell, filled.
    CTvGeoStyle style;
    style.SetWord(7, 2);
    style.SetWord(8, 0);
    CGeoRegion centre;
    if (centre.MakeRectRegion(CRect2D(O.x + cw, O.y - ch, O.x + 2 * cw, O.y - 2 * ch), 1, 0)) {
        centre.SetStyle(1, style, "", 0xFFFF);
        write(centre);
    }
    return 1;
}

// ---- adjoining numbers outside the frame -----------------------------------------------------

int CTvMapMargin::GenerateNeighborName(CTvRecordset* pRecordset, double dTextSize, double dDistance,
                                       double dAdjust)
{
    const CString strFont = tv::LoadText(13158);
    const double L = m_rcMapBounds.left, T = m_rcMapBounds.top, R = m_rcMapBounds.right, B = m_rcMapBounds.bottom;
    const double midX = (L + R) / 2.0, midY = (T + B) / 2.0;
    struct Side {
        CPoint2D edge;  // the middle of the edge
        int nName;      // index of the adjoining number
        long nAngle;
    };
    const Side sides[4] = {{CPoint2D(midX, T), 1, 0},
                           {CPoint2D(midX, B), 6, 0},
                           {CPoint2D(L, midY), 3, 900},
                           {CPoint2D(R, midY), 4, 900}};
    const long nNames = static_cast<long>(m_aNeighborTableName.GetSize());
    CGeoText text;
    for (int k = 0; k < 4; ++k) {
        const Side& side = sides[k];
        CSize2D mm;
        if (!GetMillimetre(side.edge, mm))
            continue;
        CPoint2D pnt = side.edge;
        switch (k) {
        case 0:
            pnt.y += (dDistance - 2.5 * dAdjust) * mm.cy;
            break;
        case 1:
            pnt.y -= (dDistance + 1.5 * dAdjust) * mm.cy;
            break;
        case 2:
            pnt.x -= (dDistance - 2.5 * dAdjust) * mm.cx;
            break;
        default:
            pnt.x += (dDistance + 1.5 * dAdjust) * mm.cx;
            break;
        }
        const CString strName = side.nName < nNames ? m_aNeighborTableName[side.nName] : CString();
        if (!text.MakeText(pnt, strName, 0.0, dTextSize * mm.cy, 0, strFont, side.nAngle, 4, 1, 0, 0, 0, 0, 0))
            continue;
        // The numbers are lettered on an opaque white ground, so that lines
        // of the margin under them do not show through. Each keeps its own
        // height and angle (the west and east numbers stand upright along
        // their edges).
        CTvTextStyle style;
        text.GetTextStyle(style);
        style.SetOpaque(1);
        style.SetBackColor(0xFFFFFF);
        text.SetTextStyle(style);
        WriteProjected(pRecordset, text);
    }
    return 1;
}

// ---- zone label in a circle ------------------------------------------------------------------

int CTvMapMargin::GenerateStripText(CTvRecordset* pRecordset, CPoint2D pntCentre, double dWidth, double dHeight,
                                    const CString& strText)
{
    // The circle is made in the margin system directly: 2.5 mm of paper.
    CPoint2D centre = pntCentre;
    const double f = GetPaperFactor();
    if (f > 0.0 && m_PJCoordSys.Forward(&centre, 1)) {
        CTvGeoStyle style;
        style.SetWord(7, 1);
        CGeoCircle circle;
        if (circle.MakeCircle(centre, 2.5 * f)) {
            circle.SetStyle(1, style, "", 0xFFFF);
            WriteGeometry(pRecordset, circle);
        }
    }
    // The letter hangs from the top of the circle.
    CSize2D mm;
    if (!GetMillimetre(pntCentre, mm))
        return 1;
    CGeoText text;
    if (text.MakeText(CPoint2D(pntCentre.x, pntCentre.y + 2.5 * mm.cy), strText, dWidth, dHeight, 0,
                      tv::LoadText(13159), 0, 1, 1, 0, 0, 0, 0, 0))
        WriteProjected(pRecordset, text);
    return 1;
}
