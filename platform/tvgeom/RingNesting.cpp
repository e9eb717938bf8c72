#include "tvgeom/RingNesting.h"

#include "tvgeom/GeomUtil.h"

#include <algorithm>
#include <iterator>
#include <numeric>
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
    RingSweep(const std::vector<std::vector<CPoint2D>>& rings, std::vector<std::vector<int>>* pTouches)
        : m_rings(rings), m_pTouches(pTouches)
    {
    }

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

    // Two edges that share the end s meet elsewhere only by running along
    // each other.
    static bool RunAlong(const Edge& e, const Edge& f, const CPoint2D& s)
    {
        const CPoint2D& u = Same(e.lo, s) ? e.hi : e.lo;
        const CPoint2D& v = Same(f.lo, s) ? f.hi : f.lo;
        return Orient(s, u, v) == 0 && (u.x - s.x) * (v.x - s.x) + (u.y - s.y) * (v.y - s.y) > 0;
    }

    // The two edges meet other than at the shared end of consecutive edges
    // (or, where touches are allowed, at an end that edges of two rings
    // share).
    bool Meet(size_t a, size_t b) const
    {
        const Edge& e = m_edges[a];
        const Edge& f = m_edges[b];
        if (Adjacent(e, f))
            return RunAlong(e, f, Same(e.lo, f.lo) || Same(e.lo, f.hi) ? e.lo : e.hi);
        if (m_pTouches && e.ring != f.ring) {
            for (const CPoint2D* s : {&e.lo, &e.hi}) {
                if (Same(*s, f.lo) || Same(*s, f.hi))
                    return RunAlong(e, f, *s);
            }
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

    struct Vertex {
        CPoint2D p;
        int ring;
        long index;
    };
    bool TouchWithoutCrossing(const Vertex* group, size_t n) const;

    const std::vector<std::vector<CPoint2D>>& m_rings;
    std::vector<std::vector<int>>* m_pTouches;
    std::vector<Edge> m_edges;
    bool m_touch = false;
};

// Rings that pass through one vertex each once, touching there: around the
// vertex the two edges of each ring must not interleave with another
// ring's two (that would be a crossing), and no two edges may leave along
// one ray (they would run along each other).
bool RingSweep::TouchWithoutCrossing(const Vertex* group, size_t n) const
{
    struct Ray {
        CPoint2D to;
        int ring;
        bool upper;  // in the upper half-plane (or along the positive x axis)
    };
    const CPoint2D& v = group[0].p;
    std::vector<Ray> rays;
    for (size_t k = 0; k < n; ++k) {
        const int r = group[k].ring;
        for (size_t j = 0; j < k; ++j) {
            if (group[j].ring == r)
                return false;  // a ring through this point twice
        }
        const std::vector<CPoint2D>& ring = m_rings[static_cast<size_t>(r)];
        const long m = static_cast<long>(ring.size()) - 1;
        for (const CPoint2D& to : {ring[static_cast<size_t>((group[k].index + m - 1) % m)],
                                   ring[static_cast<size_t>(group[k].index + 1)]}) {
            const bool upper = to.y > v.y || (to.y == v.y && to.x > v.x);
            rays.push_back(Ray{to, r, upper});
        }
    }
    // Counter-clockwise from the positive x axis.
    bool along = false;
    std::sort(rays.begin(), rays.end(), [&](const Ray& a, const Ray& b) {
        if (a.upper != b.upper)
            return a.upper;
        const int o = Orient(v, a.to, b.to);
        if (o == 0)
            along = true;
        return o > 0;
    });
    if (along)
        return false;
    for (size_t k = 1; k < rays.size(); ++k) {
        if (rays[k - 1].upper == rays[k].upper && Orient(v, rays[k - 1].to, rays[k].to) == 0)
            return false;
    }
    // The pairs of rays of one ring nest like brackets unless two rings
    // cross here.
    std::vector<int> open;
    for (const Ray& r : rays) {
        if (!open.empty() && open.back() == r.ring)
            open.pop_back();
        else
            open.push_back(r.ring);
    }
    return open.empty();
}

bool RingSweep::Run(std::vector<int>& depth, std::vector<long>& parent)
{
    const size_t n = m_rings.size();
    std::vector<size_t> first(n);
    std::vector<bool> ccw(n);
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
    std::sort(vertices.begin(), vertices.end(), [](const Vertex& a, const Vertex& b) {
        return Before(a.p, b.p) || (Same(a.p, b.p) && (a.ring < b.ring || (a.ring == b.ring && a.index < b.index)));
    });

    depth.assign(n, 0);
    parent.assign(n, -1);
    std::vector<bool> seen(n, false);
    Status status(Less{this});
    std::vector<Status::iterator> where(m_edges.size(), status.end());
    const auto incident = [&](const Vertex& v, size_t out[2]) {
        const size_t r = static_cast<size_t>(v.ring);
        const long m = static_cast<long>(m_rings[r].size()) - 1;
        out[0] = first[r] + static_cast<size_t>((v.index + m - 1) % m);
        out[1] = first[r] + static_cast<size_t>(v.index);
    };
    // The rings whose lowest vertex is the current point, with the leftmost
    // of the two edges they start there.
    struct Lowest {
        size_t ring;
        Status::iterator left;
        bool placed;
    };
    std::vector<Lowest> lowest;
    for (size_t g = 0; g < vertices.size();) {
        // The vertices at one point: one, or (touches allowed) one of each
        // ring that touches others there.
        size_t end = g + 1;
        while (end < vertices.size() && Same(vertices[end].p, vertices[g].p))
            ++end;
        if (end - g > 1) {
            if (!m_pTouches || !TouchWithoutCrossing(&vertices[g], end - g))
                return false;  // two rings, or one ring twice, through one point
            std::vector<int> through;
            for (size_t k = g; k < end; ++k)
                through.push_back(vertices[k].ring);
            m_pTouches->push_back(std::move(through));
        }
        const CPoint2D p = vertices[g].p;
        // Edges that end here leave; their neighbours become adjacent.
        for (size_t k = g; k < end; ++k) {
            size_t edges[2];
            incident(vertices[k], edges);
            for (size_t e : edges) {
                if (!Same(m_edges[e].hi, p))
                    continue;
                auto it = where[e];
                if (it == status.end())
                    return false;
                auto next = status.erase(it);
                where[e] = status.end();
                if (next != status.begin() && next != status.end() && Meet(*std::prev(next), *next))
                    return false;
            }
        }
        // Edges that start here enter.
        lowest.clear();
        for (size_t k = g; k < end; ++k) {
            size_t edges[2];
            incident(vertices[k], edges);
            Status::iterator entered[2];
            int count = 0;
            for (size_t e : edges) {
                if (!Same(m_edges[e].lo, p))
                    continue;
                auto res = status.insert(e);
                if (m_touch || !res.second)
                    return false;
                where[e] = res.first;
                entered[count++] = res.first;
                if (MeetNeighbours(status, res.first))
                    return false;
            }
            const size_t r = static_cast<size_t>(vertices[k].ring);
            if (seen[r])
                continue;
            // The lowest vertex of its ring: both its edges start here.
            seen[r] = true;
            if (count != 2)
                return false;
            lowest.push_back(Lowest{r, std::next(entered[0]) == entered[1] ? entered[0] : entered[1], false});
        }
        // The nearest edge to the left of a ring's lowest vertex tells where
        // the ring lies. Where rings touch at their lowest vertices, that
        // edge can belong to another of them: rings are placed once the
        // ring of their left neighbour is placed.
        for (size_t todo = lowest.size(); todo > 0;) {
            const size_t before = todo;
            for (Lowest& entry : lowest) {
                const size_t r = entry.ring;
                if (entry.placed)
                    continue;
                const Status::iterator left = entry.left;
                if (left != status.begin()) {
                    const Edge& l = m_edges[*std::prev(left)];
                    if (l.lo.y == l.hi.y)
                        return false;
                    const size_t other = static_cast<size_t>(l.ring);
                    const bool waiting = std::any_of(lowest.begin(), lowest.end(), [&](const Lowest& e) {
                        return e.ring == other && !e.placed;
                    });
                    if (waiting)
                        continue;
                    // Left of a ring's edge lies its inside when the ring
                    // runs anticlockwise and the edge upwards, or clockwise
                    // and downwards; a point right of the edge is inside in
                    // the other two cases.
                    if (l.up != ccw[other]) {
                        parent[r] = static_cast<long>(other);
                        depth[r] = depth[other] + 1;
                    } else {
                        parent[r] = parent[other];
                        depth[r] = depth[other];
                    }
                }
                entry.placed = true;
                --todo;
            }
            if (todo == before)
                return false;
        }
        g = end;
    }
    return !m_touch;
}

}  // namespace

bool NestRings(const std::vector<std::vector<CPoint2D>>& rings, std::vector<int>& depth, std::vector<long>& parent,
               std::vector<std::vector<int>>* pTouches)
{
    if (pTouches)
        pTouches->clear();
    RingSweep sweep(rings, pTouches);
    return sweep.Run(depth, parent);
}

bool TouchesKeepInteriorsWhole(const std::vector<int>& depth, const std::vector<long>& parent,
                               const std::vector<std::vector<int>>& touches)
{
    // A graph of the rings and the touch points: a polygon's interior falls
    // apart exactly when its rings and their touch points close a cycle.
    // Touches between rings of different polygons do not count.
    std::vector<size_t> up(depth.size());
    std::iota(up.begin(), up.end(), size_t(0));
    const auto find = [&up](size_t i) {
        while (up[i] != i) {
            up[i] = up[up[i]];
            i = up[i];
        }
        return i;
    };
    const auto owner = [&](int r) -> long {
        const size_t i = static_cast<size_t>(r);
        return depth[i] % 2 == 0 ? static_cast<long>(i) : parent[i];
    };
    for (const std::vector<int>& rings : touches) {
        std::vector<bool> done(rings.size(), false);
        for (size_t a = 0; a < rings.size(); ++a) {
            if (done[a])
                continue;
            // The rings of one polygon through this point: a new node joined
            // to each of them.
            const size_t point = up.size();
            up.push_back(point);
            for (size_t b = a; b < rings.size(); ++b) {
                if (done[b] || owner(rings[b]) != owner(rings[a]))
                    continue;
                done[b] = true;
                const size_t x = find(point), y = find(static_cast<size_t>(rings[b]));
                if (x == y)
                    return false;
                up[y] = x;
            }
        }
    }
    return true;
}

}  // namespace tv
