// Projection of geometries in memory and lengths on the sphere.
//
// Rows:
//  - gk20-roundtrip-1e4x100: 1e4 lines of 100 vertices, geographic (Beijing
//    1954) to Gauss-Kruger zone 20 and back, in place: our CElemGeometry
//    PJForward / PJInverse against GDAL/OGR OGRGeometry::transform on the
//    same PROJ pipeline; PROJ's proj_trans_generic on the bare coordinates
//    is the floor.
//  - sphere-length-1e5x100: the length of 1e5 lines of 100 vertices on the
//    sphere of the Krasovsky semi-major axis: GetLengthBL against a loop of
//    PROJ's geod_inverse on the same sphere (flattening 0).
// Items are vertices (segments for the lengths).

#include "BenchReport.h"
#include "tvgeom/GeoLine.h"
#include "tvproj/tvproj.h"

#include <benchmark/benchmark.h>
#include <geodesic.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <proj.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kLines = 10000;
constexpr int kVertices = 100;
// Not constexpr because the count comes from a call; the length rows compute their item totals
// from this same value, so the rates hold whatever count it returns.
const int kLengthLines = static_cast<int>(tvbench::Size(100000, 5000));
constexpr double kAxis = 6378245.0;  // Krasovsky 1940

// The pipeline our Gauss-Kruger zone 20 system builds.
const char* const kPipeline =
    "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=tmerc +lat_0=0 +lon_0=117 +k_0=1 "
    "+x_0=20500000 +y_0=0 +a=6378245 +rf=298.3";

// Random walks of vertices around the zone's central meridian.
std::vector<std::vector<CPoint2D>> MakeLines(int n)
{
    // The fixed seed makes each call draw the same sequence, so all rows see equal data and a
    // longer set begins with the very lines of a shorter one.
    std::mt19937_64 rng(7);
    // Degrees. A line starts at most 2.5 from 117 E, 35 N, and its 99 steps add at most 0.99, so
    // longitudes stay within 113.51 to 120.49 and latitudes within 31.51 to 38.49.
    std::uniform_real_distribution<double> start(-2.5, 2.5), step(-0.01, 0.01);
    std::vector<std::vector<CPoint2D>> lines(static_cast<size_t>(n));
    for (auto& line : lines) {
        double x = 117 + start(rng), y = 35 + start(rng);
        line.resize(kVertices);
        for (auto& p : line) {
            // Stored before stepping, so the first vertex is the start point itself and the step
            // drawn after the last vertex goes unused.
            p = CPoint2D(x, y);
            x += step(rng);
            y += step(rng);
        }
    }
    return lines;
}

const std::vector<std::vector<CPoint2D>>& Lines()
{
    // Built on the first call and then shared. The round-trip rows call this ahead of their timed
    // loops, so generation is not measured.
    static const auto lines = MakeLines(kLines);
    return lines;
}

// Must describe the same projection as kPipeline, or the rows would no longer do equal work:
// change the meridian, easting or ellipsoid in both places.
CTvPJCoordSys GaussKruger20()
{
    CTvPJGeoCoordSys gcs;
    gcs.Set(4214);
    CTvPJParams params;
    params.m_dCentralMeridian = 117.0;
    // The zone number is put in front of the usual 500 km: 20 * 1000000 + 500000. Its meridian
    // follows from 6 * 20 - 3 = 117.
    params.m_dFalseEasting = 20500000.0;
    CTvPJCoordSys cs;
    cs.Set("", gcs, CTvPJObject(43005), params, 10000);
    cs.Create();
    return cs;
}

void RoundTripTvcore(benchmark::State& state)
{
    CTvPJCoordSys cs = GaussKruger20();
    std::vector<std::unique_ptr<CGeoLine>> geos;
    for (const auto& l : Lines()) {
        geos.emplace_back(new CGeoLine);
        geos.back()->MakePolyline(l.data(), kVertices);
    }
    for (auto _ : state) {
        for (auto& g : geos) {
            // The inverse runs only if the forward step succeeded. It brings the vertices back to
            // degrees, which the next iteration needs as its input.
            if (!g->PJForward(&cs) || !g->PJInverse(&cs))
                state.SkipWithError("projection failed");
        }
        benchmark::ClobberMemory();
    }
    // A round trip counts each vertex once, not once per direction: 10000 * 100 = 1000000 items
    // per iteration.
    state.SetItemsProcessed(state.iterations() * kLines * kVertices);
}

void RoundTripOgr(benchmark::State& state)
{
    OGRCoordinateTransformationOptions fwdOptions, invOptions;
    fwdOptions.SetCoordinateOperation(kPipeline, false);
    // The flag true reverses the operation, so both directions come from one pipeline string.
    invOptions.SetCoordinateOperation(kPipeline, true);
    // No source or target system is needed, since the options already give the whole operation.
    std::unique_ptr<OGRCoordinateTransformation> fwd(OGRCreateCoordinateTransformation(nullptr, nullptr, fwdOptions));
    std::unique_ptr<OGRCoordinateTransformation> inv(OGRCreateCoordinateTransformation(nullptr, nullptr, invOptions));
    if (!fwd || !inv) {
        state.SkipWithError("no OGR transformation");
        return;
    }
    std::vector<std::unique_ptr<OGRLineString>> geos;
    for (const auto& l : Lines()) {
        geos.emplace_back(new OGRLineString);
        // FALSE skips zeroing the new points; the loop below sets every one of them.
        geos.back()->setNumPoints(kVertices, FALSE);
        for (int i = 0; i < kVertices; ++i)
            geos.back()->setPoint(i, l[static_cast<size_t>(i)].x, l[static_cast<size_t>(i)].y);
    }
    for (auto _ : state) {
        for (auto& g : geos) {
            if (g->transform(fwd.get()) != OGRERR_NONE || g->transform(inv.get()) != OGRERR_NONE)
                state.SkipWithError("projection failed");
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLines * kVertices);
}

void RoundTripProj(benchmark::State& state)
{
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, kPipeline);
    // One x and one y array per line, so the stride passed to PROJ is a single double.
    std::vector<std::vector<double>> xs, ys;
    for (const auto& l : Lines()) {
        xs.emplace_back();
        ys.emplace_back();
        for (const auto& p : l) {
            xs.back().push_back(p.x);
            ys.back().push_back(p.y);
        }
    }
    for (auto _ : state) {
        for (size_t k = 0; k < xs.size(); ++k) {
            // Overwrites the arrays with metres, which the inverse call then turns back into
            // degrees. Null pointers with zero counts mean there is no height or time.
            proj_trans_generic(pj, PJ_FWD, xs[k].data(), sizeof(double), kVertices, ys[k].data(), sizeof(double),
                               kVertices, nullptr, 0, 0, nullptr, 0, 0);
            proj_trans_generic(pj, PJ_INV, xs[k].data(), sizeof(double), kVertices, ys[k].data(), sizeof(double),
                               kVertices, nullptr, 0, 0, nullptr, 0, 0);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLines * kVertices);
    // The transformation goes before the context it was created in.
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

// Both length rows walk these same objects, built once by the lambda, so their totals cover
// identical vertices.
const std::vector<std::unique_ptr<CGeoLine>>& LengthLines()
{
    static std::vector<std::unique_ptr<CGeoLine>> lines = [] {
        std::vector<std::unique_ptr<CGeoLine>> out;
        const auto base = MakeLines(kLengthLines);
        for (const auto& l : base) {
            out.emplace_back(new CGeoLine);
            out.back()->MakePolyline(l.data(), kVertices);
        }
        return out;
    }();
    return lines;
}

void LengthTvcore(benchmark::State& state)
{
    const auto& lines = LengthLines();
    for (auto _ : state) {
        double total = 0;
        for (const auto& l : lines)
            total += l->GetLengthBL(kAxis, 10000);
        // Marks the sum as used, otherwise the compiler could drop the loop that computes it.
        benchmark::DoNotOptimize(total);
    }
    // A line of 100 vertices has 99 segments, so 100000 lines would give 9900000 items per
    // iteration.
    state.SetItemsProcessed(state.iterations() * kLengthLines * (kVertices - 1));
}

void LengthGeod(benchmark::State& state)
{
    const auto& lines = LengthLines();
    geod_geodesic g;
    // Flattening 0 turns the ellipsoid into a sphere of radius kAxis, and distances come out in
    // the unit of the axis, metres.
    geod_init(&g, kAxis, 0.0);
    for (auto _ : state) {
        double total = 0;
        for (const auto& l : lines) {
            const CPoint2D* p = l->GetPoints();
            for (int i = 1; i < kVertices; ++i) {
                double s12, azi1, azi2;
                // geod_inverse expects latitude before longitude, in degrees, hence y ahead of x.
                geod_inverse(&g, p[i - 1].y, p[i - 1].x, p[i].y, p[i].x, &s12, &azi1, &azi2);
                total += s12;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kLengthLines * (kVertices - 1));
}

}  // namespace

int main(int argc, char** argv)
{
    // Registering runs nothing: the line sets are built when a row first asks for them. The name
    // up to the slash is the case, shared by the rows to be compared.
    benchmark::RegisterBenchmark("gk20-roundtrip-1e4x100/tvcore", RoundTripTvcore)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("gk20-roundtrip-1e4x100/gdal-ogr", RoundTripOgr)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("gk20-roundtrip-1e4x100/proj-floor", RoundTripProj)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sphere-length-1e5x100/tvcore", LengthTvcore)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sphere-length-1e5x100/proj-geod", LengthGeod)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
