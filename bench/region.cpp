// Region area on the two inputs that used to take seconds: 8000 concentric
// square rings (a 672 KB stored region) and a 12,800-point ring that
// crosses its own way back 6,400 times. Ours is CGeoRegion::GetArea (the
// even-odd area, which the evaluator and the engine's area field use); the
// peer is GEOS at its best for the same even-odd area of arbitrary rings:
// the rings' lines noded and polygonized with alternating faces.

#include "BenchReport.h"
#include "tvgeom/GeoRegion.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <vector>

namespace {

struct Rings {
    std::vector<CPoint2D> points;
    std::vector<long> counts;
};

Rings Concentric()
{
    Rings r;
    for (int k = 1; k <= 8000; ++k) {
        const double s = k;
        const CPoint2D sq[5] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}, {-s, -s}};
        r.points.insert(r.points.end(), sq, sq + 5);
        r.counts.push_back(5);
    }
    return r;
}

Rings Zigzag()
{
    Rings r;
    const int m = 12800;
    for (int i = 0; i < m / 2; ++i)
        r.points.emplace_back(i, (i % 2) ? 10.0 : -10.0);
    for (int i = m / 2 - 1; i >= 0; --i)
        r.points.emplace_back(i + 0.5, (i % 2) ? -5.0 : 5.0);
    r.counts.push_back(m);
    return r;
}

void Ours(benchmark::State& state, Rings (*make)())
{
    const Rings rings = make();
    CGeoRegion region;
    region.MakePolyPolygon(rings.points.data(), rings.counts.data(), static_cast<long>(rings.counts.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(region.GetArea());
}

void Geos(benchmark::State& state, Rings (*make)())
{
    const Rings rings = make();
    GEOSContextHandle_t h = GEOS_init_r();
    for (auto _ : state) {
        std::vector<GEOSGeometry*> lines;
        size_t start = 0;
        for (long n : rings.counts) {
            std::vector<double> xy;
            for (long i = 0; i <= n; ++i) {
                const CPoint2D& p = rings.points[start + static_cast<size_t>(i % n)];
                xy.push_back(p.x);
                xy.push_back(p.y);
            }
            start += static_cast<size_t>(n);
            lines.push_back(GEOSGeom_createLineString_r(
                h, GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), static_cast<unsigned>(n + 1), 0, 0)));
        }
        GEOSGeometry* all =
            GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, lines.data(), static_cast<unsigned>(lines.size()));
        GEOSGeometry* noded = GEOSNode_r(h, all);
        const GEOSGeometry* parts[1] = {noded};
        GEOSGeometry* area = GEOSPolygonize_valid_r(h, parts, 1);
        double a = 0;
        GEOSArea_r(h, area, &a);
        benchmark::DoNotOptimize(a);
        GEOSGeom_destroy_r(h, area);
        GEOSGeom_destroy_r(h, noded);
        GEOSGeom_destroy_r(h, all);
    }
    GEOS_finish_r(h);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("area/8000-concentric-rings/tvcore", Ours, Concentric)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("area/8000-concentric-rings/geos", Geos, Concentric)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("area/12800-point-zigzag/tvcore", Ours, Zigzag)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("area/12800-point-zigzag/geos", Geos, Zigzag)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
