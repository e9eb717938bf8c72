#include "tvgeom/RingNesting.h"

#include "tvgeom/GeomUtil.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace tv {

namespace {

// Sweep order: bottom to top, left to right along a row.
bool Before(const CPoint2D& a, const CPoint2D& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }
bool Same(const CPoint2D& a, const CPoint2D& b) { return a.x == b.x && a.y == b.y; }

// Twice the signed area of a, b, c: positive when c lies left of a -> b.
int Orient(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c)
{
    const long double d = static_cast<long double>(b.x - a.x) * (c.y - a.y) -
                          static_cast<long double>(b.y - a.y) * (c.x - a.x);
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

// c, on the line through a and b, lies within their box.
bool Within(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c)
{
    return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
           c.y <= std::max(a.y, b.y);
}

struct Edge {
    CPoint2D lo, hi;  // lo comes first in sweep order
    int ring;
    long index;       // edge i runs from point i to point i + 1 of its ring
    bool up;          // the ring runs from lo to hi along this edge
};

class RingSweep {
public:
    explicit RingSweep(const std::vector<std::vector<CPoint2D>>& rings) : m_rings(rings) {}

    bool Run(std::vector<int>& depth, std::vector<long>& parent);

private:
    struct Less {
        RingSweep* s;
        bool operator()(size_t a, size_t b) const { return s->Left(a, b); }
    };
    using Status = std::set<size_t, Less>;

    // a lies left of b where both cross the sweep line. Ties that only a
    // touch can give set the touch flag (the sweep then stops).
    bool Left(size_t a, size_t b)
    {
        const Edge& ea = m_edges[a];
        const Edge& eb = m_edges[b];
        int o;
        if (Same(ea.lo, eb.lo)) {
            o = Orient(eb.lo, eb.hi, ea.hi);
        } else if (Before(eb.lo, ea.lo)) {
            o = Orient(eb.lo, eb.hi, ea.lo);
        } else {
            o = -Orient(ea.lo, ea.hi, eb.lo);
        }
        if (o == 0) {
            m_touch = true;
            return a < b;
        }
        return o > 0;
    }

    bool Adjacent(const Edge& a, const Edge& b) const
    {
        if (a.ring != b.ring)
            return false;
        const long m = static_cast<long>(m_rings[static_cast<size_t>(a.ring)].size()) - 1;
        return (a.index + 1) % m == b.index || (b.index + 1) % m == a.index;
    }

    // The two edges meet other than at the shared end of consecutive edges.
    bool Meet(size_t a, size_t b) const
    {
        const Edge& e = m_edges[a];
        const Edge& f = m_edges[b];
        if (Adjacent(e, f)) {
            // They share one end; they meet elsewhere only by running back
            // along each other.
            const CPoint2D& s = Same(e.lo, f.lo) || Same(e.lo, f.hi) ? e.lo : e.hi;
            const CPoint2D& u = Same(e.lo, s) ? e.hi : e.lo;
            const CPoint2D& v = Same(f.lo, s) ? f.hi : f.lo;
            return Orient(s, u, v) == 0 && (u.x - s.x) * (v.x - s.x) + (u.y - s.y) * (v.y - s.y) > 0;
        }
        const int o1 = Orient(e.lo, e.hi, f.lo), o2 = Orient(e.lo, e.hi, f.hi);
        const int o3 = Orient(f.lo, f.hi, e.lo), o4 = Orient(f.lo, f.hi, e.hi);
        if (o1 * o2 < 0 && o3 * o4 < 0)
            return true;
        return (o1 == 0 && Within(e.lo, e.hi, f.lo)) || (o2 == 0 && Within(e.lo, e.hi, f.hi)) ||
               (o3 == 0 && Within(f.lo, f.hi, e.lo)) || (o4 == 0 && Within(f.lo, f.hi, e.hi));
    }

    bool MeetNeighbours(Status& status, Status::iterator it) const
    {
        if (it != status.begin() && Meet(*std::prev(it), *it))
            return true;
        auto next = std::next(it);
        return next != status.end() && Meet(*it, *next);
    }

    const std::vector<std::vector<CPoint2D>>& m_rings;
    std::vector<Edge> m_edges;
    bool m_touch = false;
};

bool RingSweep::Run(std::vector<int>& depth, std::vector<long>& parent)
{
    const size_t n = m_rings.size();
    std::vector<size_t> first(n);
    std::vector<bool> ccw(n);
    struct Vertex {
        CPoint2D p;
        int ring;
        long index;
    };
    std::vector<Vertex> vertices;
    for (size_t r = 0; r < n; ++r) {
        const std::vector<CPoint2D>& ring = m_rings[r];
        const long m = static_cast<long>(ring.size()) - 1;
        if (m < 3)
            return false;
        first[r] = m_edges.size();
        ccw[r] = RingSignedArea(ring.data(), static_cast<long>(ring.size())) > 0;
        for (long i = 0; i < m; ++i) {
            const CPoint2D& a = ring[static_cast<size_t>(i)];
            const CPoint2D& b = ring[static_cast<size_t>(i + 1)];
            const bool up = Before(a, b);
            m_edges.push_back(Edge{up ? a : b, up ? b : a, static_cast<int>(r), i, up});
            vertices.push_back(Vertex{a, static_cast<int>(r), i});
        }
    }
    std::sort(vertices.begin(), vertices.end(),
              [](const Vertex& a, const Vertex& b) { return Before(a.p, b.p); });
    for (size_t k = 1; k < vertices.size(); ++k) {
        if (Same(vertices[k - 1].p, vertices[k].p))
            return false;  // two rings, or one ring twice, through one point
    }

    depth.assign(n, 0);
    parent.assign(n, -1);
    std::vector<bool> seen(n, false);
    Status status(Less{this});
    std::vector<Status::iterator> where(m_edges.size(), status.end());
    for (const Vertex& v : vertices) {
        const size_t r = static_cast<size_t>(v.ring);
        const long m = static_cast<long>(m_rings[r].size()) - 1;
        const size_t incident[2] = {first[r] + static_cast<size_t>((v.index + m - 1) % m),
                                    first[r] + static_cast<size_t>(v.index)};
        // Edges that end here leave; their neighbours become adjacent.
        for (size_t e : incident) {
            if (!Same(m_edges[e].hi, v.p))
                continue;
            auto it = where[e];
            if (it == status.end())
                return false;
            auto next = status.erase(it);
            where[e] = status.end();
            if (next != status.begin() && next != status.end() && Meet(*std::prev(next), *next))
                return false;
        }
        // Edges that start here enter.
        Status::iterator entered[2];
        int count = 0;
        for (size_t e : incident) {
            if (!Same(m_edges[e].lo, v.p))
                continue;
            auto res = status.insert(e);
            if (m_touch || !res.second)
                return false;
            where[e] = res.first;
            entered[count++] = res.first;
            if (MeetNeighbours(status, res.first))
                return false;
        }
        if (seen[r])
            continue;
        // The lowest vertex of its ring: both its edges start here. The
        // nearest edge to their left tells where the ring lies.
        seen[r] = true;
        if (count != 2)
            return false;
        Status::iterator left = std::next(entered[0]) == entered[1] ? entered[0] : entered[1];
        if (left == status.begin())
            continue;
        const Edge& l = m_edges[*std::prev(left)];
        if (l.lo.y == l.hi.y)
            return false;
        const size_t other = static_cast<size_t>(l.ring);
        // Left of a ring's edge lies its inside when the ring runs
        // anticlockwise and the edge upwards, or clockwise and downwards; a
        // point right of the edge is inside in the other two cases.
        if (l.up != ccw[other]) {
            parent[r] = static_cast<long>(other);
            depth[r] = depth[other] + 1;
        } else {
            parent[r] = parent[other];
            depth[r] = depth[other];
        }
    }
    return !m_touch;
}

}  // namespace

bool NestRings(const std::vector<std::vector<CPoint2D>>& rings, std::vector<int>& depth, std::vector<long>& parent)
{
    RingSweep sweep(rings);
    return sweep.Run(depth, parent);
}

}  // namespace tv
