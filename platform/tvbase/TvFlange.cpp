#include "tvbase/TvFlange.h"

#include "tvbase/TvOperator.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Whether b is a corner of the walk a -> b -> c that turns left: the walk
// turns left at b, and b stands further than TV_TOLERANCE off the chord a-c.
bool TurnsLeft(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c)
{
    const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (!(cross > 0.0))
        return false;
    return CTvOperator::DistPointToLinesect(a, c, b) > TV_TOLERANCE;
}

}  // namespace

BOOL CTvFlange::PointsPackage(const CPoint2Ds& points, CPoint2Ds& ring)
{
    std::vector<CPoint2D> p;
    p.reserve(static_cast<size_t>(points.GetSize()));
    for (int i = 0; i < points.GetSize(); ++i)
        p.push_back(points[i]);
    std::sort(p.begin(), p.end(), [](const CPoint2D& a, const CPoint2D& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    p.erase(std::unique(p.begin(), p.end(),
                        [](const CPoint2D& a, const CPoint2D& b) { return a.x == b.x && a.y == b.y; }),
            p.end());

    CPoint2Ds out;
    if (p.empty()) {
        ring = std::move(out);
        return FALSE;
    }

    // Monotone chain: the lower hull left to right, then the upper hull
    // right to left, each keeping only corners that turn left.
    std::vector<CPoint2D> hull;
    hull.reserve(p.size() * 2);
    for (const CPoint2D& q : p) {
        while (hull.size() >= 2 && !TurnsLeft(hull[hull.size() - 2], hull.back(), q))
            hull.pop_back();
        hull.push_back(q);
    }
    const size_t lowerSize = hull.size();
    for (size_t i = p.size() - 1; i-- > 0;) {
        const CPoint2D& q = p[i];
        while (hull.size() > lowerSize && !TurnsLeft(hull[hull.size() - 2], hull.back(), q))
            hull.pop_back();
        hull.push_back(q);
    }
    // hull now ends with p[0] again: a closed ring.
    // (Corners within TV_TOLERANCE of each other fail the chord test above,
    // so no two consecutive corners nearly coincide.)

    if (hull.size() < 4) {
        // No area: one point, or the extremes of a line.
        if (hull.size() < 3 || CTvOperator::Distance(hull[0], hull[1]) <= TV_TOLERANCE) {
            out.Add(p.front());
            out.Add(p.front());
        } else {
            out.Add(hull[0]);
            out.Add(hull[1]);
            out.Add(hull[0]);
        }
        ring = std::move(out);
        return FALSE;
    }
    for (const CPoint2D& q : hull)
        out.Add(q);
    ring = std::move(out);
    return TRUE;
}
