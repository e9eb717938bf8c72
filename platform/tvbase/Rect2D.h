// A rectangle in map units with y growing upwards: left <= right and
// top >= bottom when normalised.
//
// A rectangle is empty when it has no area (right <= left or top <= bottom,
// or a side that is not a number)
// and null when all four values are 0. Intersection and containment treat
// rectangles as closed, so a degenerate rectangle (the bounds of a point or
// of a horizontal line) still meets what it touches.
#pragma once

#include "tvbase/Point2D.h"

class CRect2D {
public:
    CRect2D() = default;
    CRect2D(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}
    // The rectangle spanned by two corners, normalised.
    CRect2D(const CPoint2D& p, const CPoint2D& q) { SetRect(p, q); }

    double Width() const { return right - left; }
    double Height() const { return top - bottom; }
    CSize2D Size() const { return CSize2D(Width(), Height()); }
    CPoint2D CenterPoint() const { return CPoint2D((left + right) / 2.0, (top + bottom) / 2.0); }
    CPoint2D TopLeft() const { return CPoint2D(left, top); }
    CPoint2D BottomRight() const { return CPoint2D(right, bottom); }
    CPoint2D TopRight() const { return CPoint2D(right, top); }
    CPoint2D BottomLeft() const { return CPoint2D(left, bottom); }

    void SetRect(double l, double t, double r, double b) { left = l; top = t; right = r; bottom = b; }
    // The rectangle spanned by two corners, normalised.
    void SetRect(const CPoint2D& p, const CPoint2D& q);
    void SetRectEmpty() { left = top = right = bottom = 0.0; }
    void SetNULL() { SetRectEmpty(); }

    BOOL IsRectEmpty() const { return (right > left && top > bottom) ? FALSE : TRUE; }
    BOOL IsRectNull() const { return (left == 0.0 && top == 0.0 && right == 0.0 && bottom == 0.0) ? TRUE : FALSE; }

    // Orders the sides: left <= right, bottom <= top.
    void NormalizeRect();
    void NormalizeGeoRect() { NormalizeRect(); }

    // Inclusive of the edges.
    BOOL PtInRect(const CPoint2D& p) const;
    BOOL PtInRect(double x, double y) const { return PtInRect(CPoint2D(x, y)); }
    // The closed rectangles meet (touching counts).
    BOOL IsIntersect(const CRect2D& rc) const;
    // This rectangle holds rc whole (edges included).
    BOOL Contain(const CRect2D& rc) const;
    BOOL Contain(const CPoint2D& p) const { return PtInRect(p); }

    // This becomes a ∩ b. TRUE when the closed rectangles meet (the result
    // may then be degenerate); otherwise this becomes the null rectangle.
    BOOL IntersectRect(const CRect2D& a, const CRect2D& b);
    // This becomes the smallest rectangle holding a and b. With
    // bIgnoreEmpty, an empty operand is passed over (both empty: the null
    // rectangle, FALSE); with 0, every operand counts, so the bounds of
    // points add up. TRUE when the result is not empty.
    BOOL UnionRect(const CRect2D& a, const CRect2D& b, BOOL bIgnoreEmpty = TRUE);
    // Grows the rectangle to hold the point.
    void UnionPoint(const CPoint2D& p);
    // This becomes the bounding rectangle of itself turned by dAngle
    // radians counter-clockwise about ptCenter (normalised).
    void UnionRotate(const CPoint2D& ptCenter, double dAngle);

    // Grows each side outwards by dx (left, right) and dy (top, bottom).
    void InflateRect(double dx, double dy);
    void InflateRect(double d) { InflateRect(d, d); }
    void DeflateRect(double dx, double dy) { InflateRect(-dx, -dy); }
    void OffsetRect(double dx, double dy);

    // Exact comparison of the four values.
    bool operator==(const CRect2D& rc) const;
    bool operator!=(const CRect2D& rc) const { return !(*this == rc); }
    // Tolerant comparison (TV_TOLERANCE on each value).
    BOOL EqualRect(const CRect2D& rc) const;

    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};
