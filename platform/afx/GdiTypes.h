// Integer points, sizes and rectangles in device or logical units
// (CPoint, CSize, CRect). A CRect follows screen order: y grows downwards,
// so a normal rectangle has top <= bottom, and it holds the points with
// left <= x < right and top <= y < bottom.
#pragma once

#include "afx/WinTypes.h"

#include <algorithm>

class CSize : public SIZE {
public:
    CSize() { cx = 0; cy = 0; }
    CSize(int x, int y) { cx = x; cy = y; }
    CSize(SIZE s) { cx = s.cx; cy = s.cy; }
    bool operator==(const SIZE& s) const { return cx == s.cx && cy == s.cy; }
    bool operator!=(const SIZE& s) const { return !(*this == s); }
};

// Subtracting two points gives the step from p to this one as a size: (5,7) - (2,3) is (3,4).
// Adding that size to p leads back to this point.
class CPoint : public POINT {
public:
    CPoint() { x = 0; y = 0; }
    CPoint(int ix, int iy) { x = ix; y = iy; }
    CPoint(POINT p) { x = p.x; y = p.y; }
    void Offset(int dx, int dy) { x += dx; y += dy; }
    bool operator==(const POINT& p) const { return x == p.x && y == p.y; }
    bool operator!=(const POINT& p) const { return !(*this == p); }
    CPoint operator+(const SIZE& s) const { return CPoint(x + s.cx, y + s.cy); }
    CPoint operator-(const SIZE& s) const { return CPoint(x - s.cx, y - s.cy); }
    CSize operator-(const POINT& p) const { return CSize(x - p.x, y - p.y); }
};

class CRect : public RECT {
public:
    CRect() { left = top = right = bottom = 0; }
    CRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
    CRect(const RECT& rc) { *static_cast<RECT*>(this) = rc; }
    CRect(POINT topLeft, POINT bottomRight)
    {
        left = topLeft.x;
        top = topLeft.y;
        right = bottomRight.x;
        bottom = bottomRight.y;
    }

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division drops the half towards zero: edges 0 and 5 give 2, edges -5 and 0 give -2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }

    // A rectangle whose edges are swapped has a negative width or height and counts as empty too;
    // call NormalizeRect first if it may be inverted.
    BOOL IsRectEmpty() const { return (Width() <= 0 || Height() <= 0) ? TRUE : FALSE; }
    // Stricter than empty: (5,5,5,5) is empty but not null.
    BOOL IsRectNull() const { return (left == 0 && top == 0 && right == 0 && bottom == 0) ? TRUE : FALSE; }
    BOOL PtInRect(POINT p) const
    {
        return (p.x >= left && p.x < right && p.y >= top && p.y < bottom) ? TRUE : FALSE;
    }
    void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
    void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    // (10,0,2,5) becomes (2,0,10,5). PtInRect, IntersectRect and UnionRect expect this order of
    // the edges.
    void NormalizeRect()
    {
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    }
    // Both opposite edges move, so the width grows by 2 * dx and the height by 2 * dy. Shrinking
    // by more than half the size leaves the edges crossed, which reads as empty.
    void InflateRect(int dx, int dy) { left -= dx; top -= dy; right += dx; bottom += dy; }
    void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
    void OffsetRect(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
    // This becomes a ∩ b; FALSE (and empty) when they share no area.
    BOOL IntersectRect(const RECT& a, const RECT& b)
    {
        // The inner edges win: (0,0,10,10) and (5,5,20,20) give (5,5,10,10). Operands that are
        // apart give crossed edges, caught by the empty test. The result is built aside, so a or b
        // may be this rectangle itself.
        CRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
        if (r.IsRectEmpty()) {
            SetRectEmpty();
            return FALSE;
        }
        *this = r;
        return TRUE;
    }
    // This becomes the rectangle holding a and b; empty operands are passed over.
    BOOL UnionRect(const RECT& a, const RECT& b)
    {
        // An inverted operand is empty by this test, so its edges do not enter the union.
        bool ea = CRect(a).IsRectEmpty(), eb = CRect(b).IsRectEmpty();
        if (ea && eb) {
            SetRectEmpty();
            return FALSE;
        }
        if (ea) {
            *this = b;
            return TRUE;
        }
        if (eb) {
            *this = a;
            return TRUE;
        }
        // The bounding box also covers area that lies in neither operand: (0,0,2,2) and (5,5,6,8)
        // give (0,0,6,8).
        SetRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom));
        return TRUE;
    }
    bool operator==(const RECT& r) const
    {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    bool operator!=(const RECT& r) const { return !(*this == r); }
    // The pointer refers to this object, so writes through it change the rectangle, and it is good
    // only while the object lives.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};
