// The layouts of the series sheets of 1:5000 to 1:100 000 and the elements
// they share: corner coordinates, corner marks, the publisher down the west
// margin, the scale bars and the graduation of the frame.
//
// Positions are computed in degrees; a paper millimetre is (mx, my) degrees
// at each element's own reference point. Every finished geometry is
// projected into the margin system and written as a record of its own, or
// collected into a compound that is written as one record (scale bars).
//
// Texts made here have width 0, colour 0, angle 0 and no style. Alignment
// codes: 0 hangs the text from its top-left corner, 2 from its top-right,
// 6 stands it on its bottom-left, 8 on its bottom-right, 7 on the middle of
// its bottom edge and 1 hangs it from the middle of its top edge.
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

// ---- shared elements ---------------------------------------------------------------------------

CString CTvMapMargin::GetSpacedScaleText() const
{
    CString str;
    str.Format("%ld", m_nScaleType);
    // A blank before every group of three digits, counted from the right.
    const int nFirst = str[0] == '-' ? 1 : 0;
    for (int i = str.GetLength() - 3; i > nFirst; i -= 3)
        str.Insert(i, ' ');
    return "1:" + str;
}

void CTvMapMargin::WriteCornerLabels(CTvRecordset* pRecordset, int nLonForm, int nLatForm)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    // Each group: its corner, the value, the anchor 6 mm above or below the
    // corner (longitudes) or the corner itself (latitudes), the alignment
    // of the degree text and of the others, and whether the second text
    // precedes the minute (set leftwards from the anchor).
    struct Group {
        CPoint2D corner;
        bool bLongitude;
        double dRise;  // mm from the corner to the anchor, upwards
        unsigned int nDegreeAlign, nRestAlign;
        bool bLeftwards;
    };
    const Group groups[8] = {{CPoint2D(L, T), true, 6.0, 2, 0, false},  {CPoint2D(L, B), true, -6.0, 8, 6, false},
                             {CPoint2D(R, B), true, -6.0, 8, 6, false}, {CPoint2D(R, T), true, 6.0, 2, 0, false},
                             {CPoint2D(L, T), false, 0.0, 8, 2, true},  {CPoint2D(R, T), false, 0.0, 6, 0, false},
                             {CPoint2D(R, B), false, 0.0, 6, 0, false}, {CPoint2D(L, B), false, 0.0, 8, 2, true}};
    CGeoText text;
    // Makes a text; its width in degrees before it is projected and
    // written.
    auto write = [&](const CPoint2D& pnt, const CString& str, const CSize2D& mm, unsigned int nAlign) {
        if (!MakeSeriesText(text, pnt, str, 2.0, mm, m_strBoldFont, nAlign, 1))
            return 0.0;
        const double dWidth = text.GetBounds().Width();
        WriteProjected(pRecordset, text);
        return dWidth;
    };
    for (const Group& group : groups) {
        CSize2D mm;
        if (!GetMillimetre(group.corner, mm))
            continue;
        CString strDegree, strMinute, strSecond;
        DegreeToDMS(group.bLongitude ? group.corner.x : group.corner.y, strDegree, strMinute, strSecond, 1);
        const CPoint2D anchor(group.corner.x, group.corner.y + group.dRise * mm.cy);
        write(anchor, strDegree, mm, group.nDegreeAlign);
        const int nForm = group.bLongitude ? nLonForm : nLatForm;
        if (nForm == 1) {
            write(anchor, strMinute + strSecond, mm, group.nRestAlign);
        } else if (nForm == 2) {
            write(anchor, strMinute, mm, group.nRestAlign);
        } else if (group.bLeftwards) {
            if (MakeSeriesText(text, anchor, strSecond, 2.0, mm, m_strBoldFont, group.nRestAlign, 1)) {
                const double dWidth = text.GetBounds().Width();
                WriteProjected(pRecordset, text);
                write(CPoint2D(anchor.x - dWidth, anchor.y), strMinute, mm, group.nRestAlign);
            }
        } else {
            const double dWidth = write(anchor, strMinute, mm, group.nRestAlign);
            write(CPoint2D(anchor.x + dWidth, anchor.y), strSecond, mm, group.nRestAlign);
        }
    }
}

void CTvMapMargin::WriteCornerMarks(CTvRecordset* pRecordset, double dLength)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    // Per corner: the two directions (east, north) of its marks.
    struct Corner {
        CPoint2D pnt;
        double dx1, dy1, dx2, dy2;
    };
    const Corner corners[4] = {{CPoint2D(L, T), -1, 0, 0, 1},
                               {CPoint2D(R, T), 1, 0, 0, 1},
                               {CPoint2D(R, B), 1, 0, 0, -1},
                               {CPoint2D(L, B), -1, 0, 0, -1}};
    CGeoLine line;
    for (const Corner& c : corners) {
        CSize2D size(dLength, dLength);
        if (!ConvertBLSize(c.pnt, size))
            continue;
        const CPoint2D ends[2] = {CPoint2D(c.pnt.x + c.dx1 * size.cx, c.pnt.y + c.dy1 * size.cy),
                                  CPoint2D(c.pnt.x + c.dx2 * size.cx, c.pnt.y + c.dy2 * size.cy)};
        for (const CPoint2D& end : ends) {
            const CPoint2D pts[2] = {c.pnt, end};
            if (line.MakePolyline(pts, 2, 1)) {
                tv::SetPlainStyle(line);
                WriteProjected(pRecordset, line);
            }
        }
    }
}

void CTvMapMargin::WritePublisher(CTvRecordset* pRecordset, double dDist, double dStep, double dHeight)
{
    // The characters of the text as a wide string.
    BSTR bstr = m_strPublisher.AllocSysString();
    const long n = static_cast<long>(SysStringLen(bstr));
    SysFreeString(bstr);

    const bool bBig = IsBigScale();
    const CPoint2D SW(m_rcMapBounds.left, m_rcMapBounds.bottom);
    CSize2D mm;
    if (bBig) {
        const double f = GetPaperFactor();
        if (!(f > 0.0))
            return;
        mm = CSize2D(f, f);
    } else if (!GetMillimetre(SW, mm)) {
        return;
    }
    // The guide runs down the west margin and ends level with the south
    // edge. The text is made at the guide's lower end, where a text of one
    // character (whose guide has no length) stays.
    const double x = SW.x - dDist * mm.cx;
    const CPoint2D pts[2] = {CPoint2D(x, SW.y + (n - 1) * dStep * mm.cy), CPoint2D(x, SW.y)};
    CGeoLine guide;
    guide.MakePolyline(pts, 2, 1);
    tv::SetPlainStyle(guide);
    CGeoText text;
    if (!text.MakeText(pts[1], m_strPublisher, 0.0, dHeight * mm.cy, 0, m_strBoldFont, 0, 8, 1, 0, 0, 0, 0, 0))
        return;
    text.ReShape(guide, 1, 0);
    if (bBig)
        WriteGeometry(pRecordset, text);
    else
        WriteProjected(pRecordset, text);
}

void CTvMapMargin::WriteFrameGraduation(CTvRecordset* pRecordset)
{
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    // The step and the ticks per edge (corners included).
    double g = 1.0 / 60.0;
    long nAcross = 16, nDown = 11;
    if (m_nScaleType == 25000)
        g = 1.0 / 120.0;
    else if (m_nScaleType == 100000)
        nAcross = 31, nDown = 21;
    CGeoLine line;
    auto tick = [&](const CPoint2D& at, double dx0, double dy0, double dx1, double dy1) {
        CSize2D mm;
        if (!GetMillimetre(at, mm))
            return;
        const CPoint2D pts[2] = {CPoint2D(at.x + dx0 * mm.cx, at.y + dy0 * mm.cy),
                                 CPoint2D(at.x + dx1 * mm.cx, at.y + dy1 * mm.cy)};
        if (line.MakePolyline(pts, 2, 1)) {
            tv::SetPlainStyle(line);
            WriteProjected(pRecordset, line);
        }
    };
    // Short ticks between 6 and 7.5 mm outside the frame.
    for (long i = 0; i < nAcross; ++i) {
        const double x = L + i * g;
        tick(CPoint2D(x, T), 0.0, 6.0, 0.0, 7.5);
        tick(CPoint2D(x, B), 0.0, -6.0, 0.0, -7.5);
    }
    for (long i = 0; i < nDown; ++i) {
        const double y = T - i * g;
        tick(CPoint2D(L, y), -6.0, 0.0, -7.5, 0.0);
        tick(CPoint2D(R, y), 6.0, 0.0, 7.5, 0.0);
    }
}

void CTvMapMargin::WriteLinedScaleBar(CTvRecordset* pRecordset)
{
    const CPoint2D S((m_rcMapBounds.left + m_rcMapBounds.right) / 2.0, m_rcMapBounds.bottom);
    CSize2D mm;
    if (!GetMillimetre(S, mm))
        return;
    const double mx = mm.cx, my = mm.cy;
    const double X0 = S.x - 50.0 * mx, Y = S.y - 23.5 * my;
    CTvGeoStyle style;
    style.SetWord(6, 0);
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
    // The base line, 100 mm; then 19 ticks: every 2 mm over the 20 mm west
    // of the zero, every 10 mm east of it.
    addLine(CPoint2D(X0, Y), CPoint2D(S.x + 50.0 * mx, Y));
    long k = 0;
    for (long v = -100; v < 90; v += 10, ++k) {
        double x = 0.0, h = 0.0;
        if (v <= 0) {
            x = X0 + 2.0 * k * mx;
            h = (v == -100 || v == -50 || v == 0) ? 2.0 : 1.0;
        } else {
            x = X0 + (v + 20.0) * mx;
            h = k % 2 == 0 ? 2.0 : 1.5;
        }
        addLine(CPoint2D(x, Y + h * my), CPoint2D(x, Y));
    }
    // Seven labels; 1 mm of the bar is 5 m of ground at 1:5000 and 10 m at
    // 1:10 000.
    const bool b10000 = m_nScaleType == 10000;
    for (int i = 0; i <= 6; ++i) {
        double x = 0.0;
        CString str;
        if (i == 0) {
            str = b10000 ? "m200 " : "m100 ";
        } else if (i == 1) {
            x = 10.0;
            str = b10000 ? "100" : "50";
        } else if (i <= 5) {
            x = 20.0 * i - 20.0;
            str.Format("%d", b10000 ? 200 * i - 400 : 100 * i - 200);
        } else {
            x = 100.0;
            str = b10000 ? " 800m" : " 400m";
        }
        CGeoText* pText = new CGeoText;
        if (MakeSeriesText(*pText, CPoint2D(X0 + x * mx, Y + 2.0 * my), str, 2.5, mm, m_strBoldFont, 7, 1))
            AddProjected(compound, pText);
        else
            delete pText;
    }
    WriteGeometry(pRecordset, compound);
}

void CTvMapMargin::WriteFilledScaleBar(CTvRecordset* pRecordset)
{
    const CPoint2D S((m_rcMapBounds.left + m_rcMapBounds.right) / 2.0, m_rcMapBounds.bottom);
    CSize2D mm;
    if (!GetMillimetre(S, mm))
        return;
    const double mx = mm.cx, my = mm.cy;
    const bool b25000 = m_nScaleType == 25000, b100000 = m_nScaleType == 100000;
    const double W = b100000 ? 70.0 : 50.0;
    const double X0 = S.x - W / 2.0 * mx, Y = S.y - 23.0 * my;
    CGeoCompound compound;
    auto addLine = [&](const CPoint2D& a, const CPoint2D& b) {
        const CPoint2D pts[2] = {a, b};
        CGeoLine* pLine = new CGeoLine;
        if (!pLine->MakePolyline(pts, 2, 1)) {
            delete pLine;
            return;
        }
        tv::SetPlainStyle(*pLine);
        AddProjected(compound, pLine);
    };

    // The base line, then the ticks hanging 2 mm below it (the tall ones
    // rising 0.5 mm above it).
    addLine(CPoint2D(X0, Y), CPoint2D(X0 + W * mx, Y));
    const long nStart = b25000 ? -50 : -100, nLimit = b100000 ? 70 : 50;
    long k = 0;
    for (long v = nStart; v < nLimit; v += 10, ++k) {
        double x = 0.0;
        if (v <= 0)
            x = b25000 ? 2.0 * k : static_cast<double>(k);
        else
            x = v + 10.0;
        bool bTall = false;
        if (b25000)
            bTall = v == -50 || v == 0 || v == 40;
        else if (b100000)
            bTall = v == -100 || v == -50 || v >= 0;
        else
            bTall = k % 2 == 0;
        addLine(CPoint2D(X0 + x * mx, Y + (bTall ? 0.5 : 0.0) * my), CPoint2D(X0 + x * mx, Y - 2.0 * my));
    }

    // The filled part: a band from 1.5 to 2 mm below the base line along
    // the whole bar, with blocks from 0.5 to 1.5 mm below it west of the
    // zero, every other step of s mm.
    const int n = b100000 ? 22 : 14;
    const double s = b100000 ? 1.0 : 2.0;
    std::vector<CPoint2D> pts;
    double x = 0.0;
    for (int i = 0; i < n; ++i) {
        double depth = 0.0;
        if (i >= n - 2)
            depth = 2.0;
        else
            depth = (i % 4 == 0 || i % 4 == 1) ? 0.5 : 1.5;
        if (i == 0 || i == n - 1)
            x = 0.0;
        else if (i >= n - 3)
            x = W;
        else if (i % 4 == 1 || i % 4 == 3)
            x += s;
        pts.emplace_back(X0 + x * mx, Y - depth * my);
    }
    CGeoRegion* pFill = new CGeoRegion;
    if (pFill->MakePolygon(pts.data(), n, 1, 1)) {
        CTvGeoStyle fill;
        fill.SetWord(8, 0);
        pFill->SetStyle(1, fill, "", 0xFFFF);
        AddProjected(compound, pFill);
    } else {
        delete pFill;
    }

    // Labels: the ground west of the zero in metres, the zero and the whole
    // kilometres, the last with the kilometre word.
    const CString strMetre = tv::LoadText(31311), strKilometre = tv::LoadText(31312);
    struct Label {
        double x;
        CString text;
    };
    std::vector<Label> labels;
    CString str;
    if (b25000) {
        str.Format("%s 250  ", static_cast<const char*>(strMetre));
        labels.push_back({0.0, str});
        labels.push_back({10.0, "0"});
        str.Format("    1 %s", static_cast<const char*>(strKilometre));
        labels.push_back({50.0, str});
    } else if (!b100000) {
        str.Format("%s 500  ", static_cast<const char*>(strMetre));
        labels.push_back({0.0, str});
        labels.push_back({10.0, "0"});
        labels.push_back({30.0, "1"});
        str.Format("    2 %s", static_cast<const char*>(strKilometre));
        labels.push_back({50.0, str});
    } else {
        str.Format("%s 1000  ", static_cast<const char*>(strMetre));
        labels.push_back({0.0, str});
        for (int i = 1; i <= 6; ++i) {
            str.Format("%d", i - 1);
            labels.push_back({10.0 * i, str});
        }
        str.Format("    6 %s", static_cast<const char*>(strKilometre));
        labels.push_back({70.0, str});
    }
    for (const Label& label : labels) {
        CGeoText* pText = new CGeoText;
        if (MakeSeriesText(*pText, CPoint2D(X0 + label.x * mx, Y + 1.0 * my), label.text, 3.0, mm, m_strBoldFont, 7,
                           1))
            AddProjected(compound, pText);
        else
            delete pText;
    }
    WriteGeometry(pRecordset, compound);
}

// ---- 1:5000 and 1:10 000 -----------------------------------------------------------------------

void CTvMapMargin::WriteLargeSeriesContent(CTvRecordset* pRecordset)
{
    const bool b5000 = m_nScaleType == 5000;
    const double L = m_rcMapBounds.left, B = m_rcMapBounds.bottom, R = m_rcMapBounds.right, T = m_rcMapBounds.top;
    if (IsShowGrid())
        GenerateKMGrid(pRecordset, b5000 ? 2.5 : 3.5, 8.0, 0.0);
    if (IsShowNeighborKMGrid())
        GenerateNeighborKMGrid(pRecordset, 8.0, 2.8, 15.0);
    if (IsShowSlopeRuler())
        GenerateSlopeRuler(pRecordset, -128.0, -25.0, 3.0, 2.0, CPoint2D((L + R) / 2.0, B), 0.0, -10.0, 9);
    if (IsShowNeighborTable())
        GenerateNeighborTable(pRecordset, CPoint2D(L, T), 0.0, 33.0, 13.0, 7.0, m_strBoldFont, 2.0);
    if (IsShowGrid())
        WriteCornerLabels(pRecordset, b5000 ? 0 : 1, b5000 ? 0 : 1);
    GenerateText(pRecordset, 5, 0.0, -15.5, GetSpacedScaleText(), 0.0, 5.0, m_strPlainFont, 0, 0, 7, 1, 0);
    if (IsShowScale())
        WriteLinedScaleBar(pRecordset);
    WriteCornerMarks(pRecordset, 8.0);
    GenerateText(pRecordset, 2, 0.0, 15.0, m_strBreadthName, 3.0, 7.0, m_strBoldFont, 0, 0, 7, 1, 0);
    GenerateText(pRecordset, 4, 0.0, -43.5, m_strBreadthName, 2.0, 5.0, m_strBoldFont, 0, 0, 0, 1, 0);
    GenerateText(pRecordset, 3, 39.0, 10.0, m_strBreadthName, 2.0, 5.0, m_strBoldFont, 0, 0, 7, 1, 0);
    if (IsShowMapName()) {
        GenerateText(pRecordset, 2, 0.0, 25.5, m_strMapName, 4.0, 7.0, m_strBoldFont, 0, 0, 7, 1, 0);
        // The lower copy stands level, like every other title of the sheet.
        GenerateText(pRecordset, 4, 5.0, -36.5, m_strMapName, 0.0, 5.0, m_strBoldFont, 0, 0, 0, 1, 0);
        GenerateText(pRecordset, 3, 39.0, 20.5, m_strMapName, 0.0, 5.0, m_strBoldFont, 0, 0, 7, 1, 0);
    }
    if (IsShowPublisher())
        WritePublisher(pRecordset, 13.0, 5.5, 4.0);
    if (IsShowAuthor())
        GenerateText(pRecordset, 6, 0.0, -15.0, m_strAuthor, 0.0, 2.75, m_strPlainFont, 0, 0, 0, 1, 1);
    if (IsShowInformation())
        GenerateText(pRecordset, 4, 0.0, -11.5, m_strInformation, 0.0, 2.75, m_strPlainFont, 0, 0, 0, 0, 0);
}

void CTvMapMargin::Write5000Content(CTvRecordset* pRecordset)
{
    WriteLargeSeriesContent(pRecordset);
}

void CTvMapMargin::Write10000Content(CTvRecordset* pRecordset)
{
    WriteLargeSeriesContent(pRecordset);
}

// ---- 1:25 000 to 1:100 000 ---------------------------------------------------------------------

void CTvMapMargin::WriteMiddleSeriesContent(CTvRecordset* pRecordset)
{
    const bool b100000 = m_nScaleType == 100000;
    const CPoint2D NW(m_rcMapBounds.left, m_rcMapBounds.top);
    if (IsShowGrid())
        GenerateKMGrid(pRecordset, 3.5, 6.0, 1.5);
    if (IsShowNeighborKMGrid())
        GenerateNeighborKMGrid(pRecordset, 8.0, 2.8, 15.0);
    if (b100000) {
        if (IsShowNeighborTable())
            GenerateNeighborTable(pRecordset, NW, 0.0, 33.0, 13.0, 7.0, m_strBoldFont, 2.0);
        if (IsShowSlopeRuler())
            GenerateSlopeRuler(pRecordset, 70.0, 11.0, 2.0, 1.5);
        if (IsShowThreeNorthGraph())
            GenerateThreeNorthGraph(pRecordset, m_dMagnetAngle, m_dMeridianAngle, 135.0, 11.0, 60.0, 30.0, 2.0);
    } else {
        if (IsShowSlopeRuler())
            GenerateSlopeRuler(pRecordset, 70.0, 11.0, 1.8, 1.5);
        if (IsShowNeighborTable())
            GenerateNeighborTable(pRecordset, NW, 0.0, 33.0, 13.0, 7.0, m_strBoldFont, 2.0);
    }
    WriteFrameGraduation(pRecordset);
    if (IsShowGrid())
        WriteCornerLabels(pRecordset, m_nScaleType == 25000 ? 0 : 2, 2);
    GenerateNeighborName(pRecordset, 2.8, 8.0, 0.5);
    GenerateText(pRecordset, 5, 0.0, -17.0, GetSpacedScaleText(), 0.0, 6.0, m_strPlainFont, 0, 0, 7, 1, 0);
    if (IsShowScale())
        WriteFilledScaleBar(pRecordset);
    WriteCornerMarks(pRecordset, 7.5);
    GenerateText(pRecordset, 2, 0.0, 15.0, m_strBreadthName, 2.0, 7.0, m_strBoldFont, 0, 0, 7, 1, 0);
    GenerateText(pRecordset, 4, -25.0, -23.5, m_strBreadthName, 0.0, 5.0, m_strBoldFont, 0, 0, 1, 1, 0);
    GenerateText(pRecordset, 3, 39.0, 10.0, m_strBreadthName, 0.0, 5.0, m_strBoldFont, 0, 0, 7, 1, 0);
    if (IsShowMapName()) {
        GenerateText(pRecordset, 2, 0.0, 25.5, m_strMapName, 0.0, 7.0, m_strBoldFont, 0, 0, 7, 1, 0);
        GenerateText(pRecordset, 4, -25.0, -15.0, m_strMapName, 0.0, 6.0, m_strBoldFont, 0, 0, 1, 1, 0);
        GenerateText(pRecordset, 3, 39.0, 20.5, m_strMapName, 0.0, 6.0, m_strBoldFont, 0, 0, 7, 1, 0);
    }
    if (IsShowPublisher())
        WritePublisher(pRecordset, 13.0, 5.5, 4.0);
    if (IsShowAuthor())
        GenerateText(pRecordset, 6, 0.0, -15.0, m_strAuthor, 0.0, 2.75, m_strPlainFont, 0, 0, 0, 1, 1);
    if (IsShowInformation())
        GenerateText(pRecordset, 4, 0.0, -15.0, m_strInformation, 0.0, 2.75, m_strPlainFont, 0, 0, 0, 0, 0);
}

void CTvMapMargin::Write25000Content(CTvRecordset* pRecordset)
{
    WriteMiddleSeriesContent(pRecordset);
}

void CTvMapMargin::Write50000Content(CTvRecordset* pRecordset)
{
    WriteMiddleSeriesContent(pRecordset);
}

void CTvMapMargin::Write100000Content(CTvRecordset* pRecordset)
{
    WriteMiddleSeriesContent(pRecordset);
}
