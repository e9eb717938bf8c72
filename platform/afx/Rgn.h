// A region of the device plane bounded by polygons (the subset of the GDI
// region that clipping and painting use).
//
// Boundary rule: pixel (x, y) is the unit square whose upper-left corner is
// (x, y); it belongs to the region when its centre (x + 0.5, y + 0.5) lies
// inside the polygons by the fill rule. A centre exactly on an edge is
// decided by a half-open crossing test: it is inside on a left or upper
// boundary and outside on a right or lower one, so two regions that share an
// edge never both hold a pixel, and a w × h rectangle from (x, y) holds
// exactly w × h pixels.
//
// A region made by CombineRgn with RGN_AND holds the pixels that all its
// operands hold; the same boundary rule applies to each operand.
//
// Fill rules: ALTERNATE (even-odd: a point is inside when a ray from it
// crosses the boundary an odd number of times, so a ring inside a ring is a
// hole) and WINDING (inside when the signed crossings do not sum to zero).
#pragma once

#include "afx/WinTypes.h"

#include <utility>
#include <vector>

#ifndef ALTERNATE
#define ALTERNATE 1
#endif
#ifndef WINDING
#define WINDING 2
#endif

class CRgn {
public:
    CRgn() = default;
    ~CRgn() = default;
    CRgn(const CRgn&) = default;
    CRgn& operator=(const CRgn&) = default;

    // A region of nCount polygons; lpPolyCounts holds the vertex count of
    // each, the polygons close themselves. FALSE (and an empty region) for a
    // polygon of fewer than 3 vertices or an unknown fill mode.
    BOOL CreatePolyPolygonRgn(const POINT* lpPoints, const int* lpPolyCounts, int nCount, int nPolyFillMode);
    BOOL CreatePolygonRgn(const POINT* lpPoints, int nCount, int nPolyFillMode);
    // The pixels x1 <= x < x2, y1 <= y < y2.
    BOOL CreateRectRgn(int x1, int y1, int x2, int y2);
    // Empties the region.
    BOOL DeleteObject();
    // TRUE when the region holds no pixel.
    BOOL IsEmpty() const;

    // This becomes src1 (RGN_COPY) or the pixels both hold (RGN_AND).
    // Answers NULLREGION, SIMPLEREGION or COMPLEXREGION (1, 2, 3), or 0
    // (RGN_ERROR) for another mode or a missing operand.
    int CombineRgn(const CRgn* pRgn1, const CRgn* pRgn2, int nCombineMode);
    BOOL CopyRgn(const CRgn* pRgnSrc);
    // Moves the region by (x, y) pixels.
    int OffsetRgn(int x, int y);

    BOOL PtInRegion(int x, int y) const;
    BOOL PtInRegion(POINT pt) const { return PtInRegion(pt.x, pt.y); }

    // The runs of pixels of row y that lie in the region, as [first, end)
    // pairs in ascending order. Rows asked in ascending order cost only the
    // edges that meet them.
    void GetRowSpans(int y, std::vector<std::pair<int, int>>& spans) const;
    // The smallest rectangle of pixels holding the region (empty: all 0).
    void GetRgnBox(RECT* pRect) const;
    // NULLREGION, SIMPLEREGION (one rectangle) or COMPLEXREGION.
    int RegionKind() const;

private:
    struct Edge {
        double x0, y0, x1, y1;  // y0 < y1
        int dir;                // +1 downward in the input order, -1 upward
    };
    void Prepare();
    void SpansOf(double yc, std::vector<std::pair<int, int>>& spans) const;
    const std::vector<std::pair<int, int>>& RowSpans(int y) const;
    const std::vector<std::pair<int, int>>& OwnRowSpans(int y) const;

    std::vector<Edge> m_edges;  // sorted by y0
    int m_nMode = ALTERNATE;
    int m_box[4] = {0, 0, 0, 0};

    // Active-edge state of the last row asked for.
    mutable int m_nLastRow = 0;
    mutable bool m_bHaveRow = false;
    mutable size_t m_nNext = 0;
    mutable std::vector<size_t> m_active;
    mutable std::vector<std::pair<int, int>> m_rowSpans;
    mutable std::vector<std::pair<int, int>> m_andSpans;

    // Further operands of an RGN_AND combination (each without operands).
    std::vector<CRgn> m_and;
};
