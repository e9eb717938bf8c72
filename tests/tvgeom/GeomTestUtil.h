// What the geometry tests share: geometries from WKT-like text, and
// comparisons with a tolerance.
//
// Accepted text: POINT (x y); LINESTRING (x y, ...); MULTILINESTRING
// ((...), (...)); LINESTRING M (x y m, ...) and MULTILINESTRING M for
// measured lines (a measure written as N is -9999); POLYGON ((ring),
// (ring)) and MULTIPOLYGON (((...)), ((...))), every ring a part; and the
// word EMPTY after a type.
#pragma once

#include "tvgeom/tvgeom.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace geomtest {

struct Parsed {
    std::string type;
    bool measured = false;
    std::vector<std::vector<CPoint3D>> parts;
};

class WktReader {
public:
    explicit WktReader(const std::string& s) : m_s(s) {}

    Parsed Read()
    {
        Parsed p;
        p.type = Word();
        std::string next = Peek();
        if (next == "M") {
            Word();
            p.measured = true;
        }
        if (Peek() == "EMPTY") {
            Word();
            return p;
        }
        const int depth = p.type == "POINT" || p.type == "LINESTRING" ? 1
                          : p.type == "MULTIPOLYGON"                  ? 3
                                                                      : 2;
        ReadNested(depth, p);
        return p;
    }

private:
    void Skip()
    {
        while (m_pos < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_pos])))
            ++m_pos;
    }
    std::string Peek()
    {
        const size_t keep = m_pos;
        std::string w = Word();
        m_pos = keep;
        return w;
    }
    std::string Word()
    {
        Skip();
        size_t b = m_pos;
        while (m_pos < m_s.size() && std::isalpha(static_cast<unsigned char>(m_s[m_pos])))
            ++m_pos;
        return m_s.substr(b, m_pos - b);
    }
    void Expect(char c)
    {
        Skip();
        if (m_pos >= m_s.size() || m_s[m_pos] != c)
            throw std::runtime_error("bad WKT: " + m_s);
        ++m_pos;
    }
    bool Accept(char c)
    {
        Skip();
        if (m_pos < m_s.size() && m_s[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    double Number()
    {
        Skip();
        if (m_s.compare(m_pos, 1, "N") == 0) {
            ++m_pos;
            return TV_NO_MEASURE;
        }
        char* end = nullptr;
        const double v = std::strtod(m_s.c_str() + m_pos, &end);
        m_pos = static_cast<size_t>(end - m_s.c_str());
        return v;
    }
    void ReadNested(int depth, Parsed& p)
    {
        Expect('(');
        if (depth == 1) {
            std::vector<CPoint3D> run;
            do {
                CPoint3D q;
                q.x = Number();
                q.y = Number();
                q.z = p.measured ? Number() : TV_NO_MEASURE;
                run.push_back(q);
            } while (Accept(','));
            p.parts.push_back(run);
        } else {
            do {
                ReadNested(depth - 1, p);
            } while (Accept(','));
        }
        Expect(')');
    }

    std::string m_s;
    size_t m_pos = 0;
};

inline Parsed Parse(const std::string& wkt)
{
    return WktReader(wkt).Read();
}

inline std::vector<CPoint2D> XY(const std::vector<CPoint3D>& run)
{
    std::vector<CPoint2D> out;
    for (const CPoint3D& p : run)
        out.push_back(p.ToPoint2D());
    return out;
}

inline CGeoRegion Region(const std::string& wkt)
{
    CGeoRegion r;
    for (const auto& part : Parse(wkt).parts) {
        const std::vector<CPoint2D> ring = XY(part);
        r.AddSubPolygon(ring.data(), static_cast<long>(ring.size()));
    }
    return r;
}

inline CGeoLine Line(const std::string& wkt)
{
    std::vector<CPoint2D> pts;
    std::vector<long> counts;
    for (const auto& part : Parse(wkt).parts) {
        const std::vector<CPoint2D> run = XY(part);
        pts.insert(pts.end(), run.begin(), run.end());
        counts.push_back(static_cast<long>(run.size()));
    }
    CGeoLine l;
    if (!counts.empty())
        l.MakePolyPolyline(pts.data(), counts.data(), static_cast<long>(counts.size()));
    return l;
}

inline CGeoLineM LineM(const std::string& wkt)
{
    std::vector<CPoint3D> pts;
    std::vector<long> counts;
    for (const auto& part : Parse(wkt).parts) {
        pts.insert(pts.end(), part.begin(), part.end());
        counts.push_back(static_cast<long>(part.size()));
    }
    CGeoLineM l;
    if (!counts.empty())
        l.MakePolyPolyline(pts.data(), counts.data(), static_cast<long>(counts.size()));
    return l;
}

inline CGeoPoint Point(double x, double y)
{
    return CGeoPoint(CPoint2D(x, y));
}

// Area of the parts in exactly one of the two regions.
inline double DifferenceArea(const CGeoRegion& a, const CGeoRegion& b)
{
    CGeoRegion x;
    if (!x.SymDifferenceRegion(a, b))
        return 0.0;
    return x.GetArea();
}

// The region covers the same point set as the WKT, within tol of area.
inline ::testing::AssertionResult SameArea(const CGeoRegion& got, const std::string& wkt, double tol = 1e-9)
{
    const CGeoRegion want = Region(wkt);
    const double a = got.GetArea(), b = want.GetArea(), d = DifferenceArea(got, want);
    if (std::fabs(a - b) <= tol && d <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "area " << a << " vs " << b << ", differing area " << d << " ("
                                         << wkt << "); got " << got.ToGML().GetString();
}

template <class P>
std::string Describe(const P* pts, const long* counts, long parts, bool measured)
{
    std::ostringstream os;
    long start = 0;
    for (long k = 0; k < parts; ++k) {
        os << (k ? ", (" : "(");
        for (long i = 0; i < counts[k]; ++i) {
            const P& p = pts[start + i];
            os << (i ? ", " : "") << p.x << " " << p.y;
            if constexpr (std::is_same_v<P, CPoint3D>) {
                if (measured)
                    os << " " << p.z;
            }
        }
        os << ")";
        start += counts[k];
    }
    return os.str();
}

// The line has the parts and points of the WKT, within tol per value.
inline ::testing::AssertionResult SameLine(const CGeoLine& got, const std::string& wkt, double tol = 1e-9)
{
    const CGeoLine want = Line(wkt);
    const std::string g = Describe(got.GetPoints(), got.GetPolyCounts(), got.GetSubCount(), false);
    const std::string w = Describe(want.GetPoints(), want.GetPolyCounts(), want.GetSubCount(), false);
    if (got.GetSubCount() != want.GetSubCount() || got.GetPointCount() != want.GetPointCount())
        return ::testing::AssertionFailure() << "got " << g << ", want " << w;
    for (long k = 0; k < got.GetSubCount(); ++k) {
        if (got.GetPolyCounts()[k] != want.GetPolyCounts()[k])
            return ::testing::AssertionFailure() << "got " << g << ", want " << w;
    }
    for (long i = 0; i < got.GetPointCount(); ++i) {
        const CPoint2D a = got.GetPoints()[i], b = want.GetPoints()[i];
        if (std::fabs(a.x - b.x) > tol || std::fabs(a.y - b.y) > tol)
            return ::testing::AssertionFailure() << "got " << g << ", want " << w;
    }
    return ::testing::AssertionSuccess();
}

// The measured line has the parts, points and measures of the WKT.
inline ::testing::AssertionResult SameLineM(const CGeoLineM& got, const std::string& wkt, double tol = 1e-9)
{
    const CGeoLineM want = LineM(wkt);
    const std::string g = Describe(got.GetPoints(), got.GetPolyCounts(), got.GetSubCount(), true);
    const std::string w = Describe(want.GetPoints(), want.GetPolyCounts(), want.GetSubCount(), true);
    bool same = got.GetSubCount() == want.GetSubCount() && got.GetPointCount() == want.GetPointCount();
    for (long k = 0; same && k < got.GetSubCount(); ++k)
        same = got.GetPolyCounts()[k] == want.GetPolyCounts()[k];
    for (long i = 0; same && i < got.GetPointCount(); ++i) {
        const CPoint3D a = got.GetPoints()[i], b = want.GetPoints()[i];
        same = std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
    }
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << g << ", want " << w;
}

}  // namespace geomtest
