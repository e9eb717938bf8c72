// A rectangle in unsigned 32-bit integer coordinates with y growing upwards
// (top >= bottom). Members in the order left, top, right, bottom.
// Rectangles are closed: a rectangle whose sides coincide still holds a cell.
#pragma once

#include <cstdint>

#include "afx/WinTypes.h"

class CDWRect {
public:
    CDWRect() = default;
    CDWRect(uint32_t l, uint32_t t, uint32_t r, uint32_t b) : left(l), top(t), right(r), bottom(b) {}

    uint32_t Width() const { return right - left; }
    uint32_t Height() const { return top - bottom; }

    void SetRect(uint32_t l, uint32_t t, uint32_t r, uint32_t b) { left = l; top = t; right = r; bottom = b; }
    // The null rectangle: all four values 0.
    void SetNULL() { left = top = right = bottom = 0; }
    BOOL IsNull() const { return (left | top | right | bottom) == 0 ? TRUE : FALSE; }
    // Sides out of order (right < left or top < bottom).
    BOOL IsInvalid() const { return (right < left || top < bottom) ? TRUE : FALSE; }

    BOOL Contain(const CDWRect& rc) const
    {
        return (rc.left >= left && rc.right <= right && rc.bottom >= bottom && rc.top <= top) ? TRUE : FALSE;
    }
    BOOL PtInRect(uint32_t x, uint32_t y) const
    {
        return (x >= left && x <= right && y >= bottom && y <= top) ? TRUE : FALSE;
    }
    BOOL IsIntersect(const CDWRect& rc) const
    {
        return (rc.left <= right && rc.right >= left && rc.bottom <= top && rc.top >= bottom) ? TRUE : FALSE;
    }
    // This becomes a ∩ b; FALSE (and null) when they do not meet.
    BOOL IntersectRect(const CDWRect& a, const CDWRect& b);
    // This becomes the rectangle holding a and b.
    void UnionRect(const CDWRect& a, const CDWRect& b);

    bool operator==(const CDWRect& rc) const
    {
        return left == rc.left && top == rc.top && right == rc.right && bottom == rc.bottom;
    }
    bool operator!=(const CDWRect& rc) const { return !(*this == rc); }

    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
};
