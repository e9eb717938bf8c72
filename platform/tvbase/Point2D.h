// Plane points and sizes in map units.
#pragma once

#include "afx/WinTypes.h"

// The zero of the library's floating-point comparisons.
#define TV_TOLERANCE 1e-10
// The measure (third value) of a point that has none.
#define TV_NO_MEASURE (-9999.0)

class CPoint2D {
public:
    CPoint2D() = default;
    CPoint2D(double dx, double dy) : x(dx), y(dy) {}

    // Equal when both coordinates differ by at most TV_TOLERANCE.
    bool operator==(const CPoint2D& p) const;
    bool operator!=(const CPoint2D& p) const { return !(*this == p); }
    CPoint2D operator+(const CPoint2D& p) const { return CPoint2D(x + p.x, y + p.y); }
    CPoint2D operator-(const CPoint2D& p) const { return CPoint2D(x - p.x, y - p.y); }
    CPoint2D& operator+=(const CPoint2D& p) { x += p.x; y += p.y; return *this; }
    CPoint2D& operator-=(const CPoint2D& p) { x -= p.x; y -= p.y; return *this; }
    void Offset(double dx, double dy) { x += dx; y += dy; }

    double x = 0.0;
    double y = 0.0;
};

// A point with a third value: a height, or the measure of a measured line
// (TV_NO_MEASURE when it has none).
class CPoint3D {
public:
    CPoint3D() = default;
    CPoint3D(double dx, double dy, double dz) : x(dx), y(dy), z(dz) {}
    explicit CPoint3D(const CPoint2D& p, double dz = TV_NO_MEASURE) : x(p.x), y(p.y), z(dz) {}

    // Equal when all three values differ by at most TV_TOLERANCE.
    bool operator==(const CPoint3D& p) const;
    bool operator!=(const CPoint3D& p) const { return !(*this == p); }
    CPoint2D ToPoint2D() const { return CPoint2D(x, y); }

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

class CSize2D {
public:
    CSize2D() = default;
    CSize2D(double dcx, double dcy) : cx(dcx), cy(dcy) {}

    // Equal when both extents differ by at most TV_TOLERANCE.
    bool operator==(const CSize2D& s) const;
    bool operator!=(const CSize2D& s) const { return !(*this == s); }

    double cx = 0.0;
    double cy = 0.0;
};
