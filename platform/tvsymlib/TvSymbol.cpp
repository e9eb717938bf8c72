/*
 * Builds strokes and collects them into symbols. The public Make calls pack their arguments into a
 * point array and a value list and pass both to the private Make, which alone checks and stores
 * them. A finished stroke is handed to a symbol, which owns it from then on and lends out
 * read-only pointers.
 */
#include "tvsymlib/TvSymbol.h"

#include <cmath>

namespace {

bool Finite(const CPoint2D& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

// ---- strokes ------------------------------------------------------------------------------

BOOL CTvSymStroke::Make(Kind nKind, const CPoint2D* pPoints, long nCount, long nMinCount, std::vector<long> values,
                        const CString& strText)
{
    // All checks come before the first assignment, so a rejected call leaves the former stroke
    // whole.
    if (!pPoints || nCount < nMinCount)
        return FALSE;
    for (long i = 0; i < nCount; ++i)
        if (!Finite(pPoints[i]))
            return FALSE;
    m_nKind = nKind;
    m_points.assign(pPoints, pPoints + nCount);
    m_strText = strText;
    m_values = std::move(values);
    return TRUE;
}

BOOL CTvSymStroke::MakeStroke_Point(const CPoint2D& pnt, long nSize, long nColor, long nStyle)
{
    return Make(Point, &pnt, 1, 1, {nSize, nColor, nStyle}, CString());
}

// One vertex is enough here: the minimum passed to Make is 1, not 2.
BOOL CTvSymStroke::MakeStroke_PolyLine(const CPoint2D* pPoints, long nCount, long nColor, long nWidth, long nStyle,
                                       long nFlags)
{
    return Make(PolyLine, pPoints, nCount, 1, {nColor, nWidth, nStyle, nFlags}, CString());
}

// The order of the list is what GetValue indexes: 0 is the pen colour, 3 the fill style and 6 the
// fill colour. A colour of the form 0x00BBGGRR has its top byte clear and so fits a long of 32
// bits.
BOOL CTvSymStroke::MakeStroke_Polygon(const CPoint2D* pPoints, long nCount, long nPenColor, long nPenWidth,
                                      long nPenStyle, long nFillStyle, long nHatch, long nFlags,
                                      unsigned long nFillColor)
{
    return Make(Polygon, pPoints, nCount, 1,
                {nPenColor, nPenWidth, nPenStyle, nFillStyle, nHatch, nFlags, static_cast<long>(nFillColor)},
                CString());
}

BOOL CTvSymStroke::MakeStroke_Text(const CPoint2D& pntCorner1, const CPoint2D& pntCorner2, const CString& strText,
                                   long nAngle, unsigned long nColor)
{
    const CPoint2D pts[2] = {pntCorner1, pntCorner2};
    return Make(Text, pts, 2, 2, {nAngle, static_cast<long>(nColor)}, strText);
}

BOOL CTvSymStroke::MakeStroke_Ellipse(const CPoint2D& pntTopLeft, const CPoint2D& pntBottomRight, long nPenColor,
                                      long nPenWidth, long nPenStyle, long nFillStyle, long nHatch, long nFlags,
                                      unsigned long nFillColor)
{
    const CPoint2D pts[2] = {pntTopLeft, pntBottomRight};
    return Make(Ellipse, pts, 2, 2,
                {nPenColor, nPenWidth, nPenStyle, nFillStyle, nHatch, nFlags, static_cast<long>(nFillColor)},
                CString());
}

BOOL CTvSymStroke::MakeStrokeStroke_Arc(const CPoint2D& pntStart, const CPoint2D& pntEnd, const CPoint2D& pntWest,
                                        const CPoint2D& pntNorth, long nColor, long nWidth, long nStyle, long nFlags)
{
    // Readers find the points by position, so the west point must stay at index 2 and the north
    // point at 3.
    const CPoint2D pts[4] = {pntStart, pntEnd, pntWest, pntNorth};
    return Make(Arc, pts, 4, 4, {nColor, nWidth, nStyle, nFlags}, CString());
}

// A stored 0 looks the same as an index outside the list; GetValueCount tells them apart.
long CTvSymStroke::GetValue(long i) const
{
    return i >= 0 && i < GetValueCount() ? m_values[static_cast<size_t>(i)] : 0;
}

// ---- symbols ------------------------------------------------------------------------------

CTvSymbol::CTvSymbol(const CTvSymbol& other)
{
    *this = other;
}

CTvSymbol& CTvSymbol::operator=(const CTvSymbol& other)
{
    if (this == &other)
        return *this;
    // The copies are built in a local list and moved in at the end, so the symbol keeps its old
    // strokes if an allocation throws.
    std::vector<std::unique_ptr<CTvSymStroke>> strokes;
    // With the room reserved, emplace_back need not allocate after new has made a stroke, so no
    // copy can leak there.
    strokes.reserve(other.m_strokes.size());
    for (const auto& s : other.m_strokes)
        strokes.emplace_back(new CTvSymStroke(*s));
    m_strokes = std::move(strokes);
    return *this;
}

// The stroke must come from new and be imported only once, because the list deletes it.
BOOL CTvSymbol::ImportStroke(CTvSymStroke* pStroke)
{
    if (!pStroke)
        return FALSE;
    m_strokes.emplace_back(pStroke);
    return TRUE;
}

// The pointer stays the symbol's own and dies with the stroke, on RemoveAll, assignment to the
// symbol or its destruction.
const CTvSymStroke* CTvSymbol::GetStroke(long i) const
{
    return i >= 0 && i < GetStrokeCount() ? m_strokes[static_cast<size_t>(i)].get() : nullptr;
}
