// Sheet set-up of the map series: all 576 sheets of 1:50 000 in J50.
//
// Rows:
//  - j50-50000-setup-576/tvcore: per sheet, the number from the sheet's
//    corner, the number read back into bounds (which chooses the default
//    sheet projection for a geographic data source and fills the adjoining
//    numbers) and the number of those bounds; MakeRightPrj; the inner frame
//    with 72 pieces per edge (292 points) projected; ConvertBLSize of 8 mm
//    at the four corners.
//  - j50-50000-setup-576/proj-floor: PROJ's proj_trans_generic projecting
//    the same 292 frame points of every sheet on the same Gauss-Kruger zone
//    20 definition, the operation made once.
//  - j50-50000-setup-576/proj-floor-create: the same with the operation made
//    twice per sheet, as a set-up that made its system anew would (the
//    default projection, then the re-centred one).
//    In a geographic data source the sheets of one zone share one sheet
//    system, which the set-up keeps prepared from sheet to sheet.
//  - j50-50000-gk19-source-576: the same set-up in a data source whose own
//    projected system (Gauss-Kruger zone 19, false easting 500 000) is kept
//    and re-centred for every sheet, against proj-floor-create.
// Items are sheets.

#include "BenchReport.h"
#include "engines/sqlite/tvsqlite.h"
#include "margin/TvMapMargin.h"
#include "tvgeom/GeoLine.h"
#include "tvproj/tvproj.h"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <vector>

namespace tvtest {

// The generator's own steps that the set-up runs.
class MarginAccess {
public:
    static CString NameFromPos(CTvMapMargin& m, double x, double y) { return m.GetBreadthNameFromPos(x, y); }
    static int InBox(CTvMapMargin& m, CGeoLine& line) { return m.GenerateInBox(line); }
    static int ConvertBLSize(CTvMapMargin& m, const CPoint2D& p, CSize2D& s) { return m.ConvertBLSize(p, s); }
};

}  // namespace tvtest

namespace {

constexpr int kRows = 24;
constexpr int kColumns = 24;
constexpr int kSheets = kRows * kColumns;
constexpr long kSegments = 72;

const char* const kPipeline =
    "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=tmerc +lat_0=0 +lon_0=117 +k_0=1 "
    "+x_0=20500000 +y_0=0 +a=6378245 +rf=298.3";

CPoint2D Corner(int k)
{
    return CPoint2D(114.0 + (k % kColumns) * 0.25, 40.0 - (k / kColumns + 1) / 6.0);
}

// The inner frame of a sheet in degrees: each edge in 72 pieces.
std::vector<CPoint2D> FramePoints(int k)
{
    const CPoint2D sw = Corner(k);
    const double L = sw.x, B = sw.y, R = L + 0.25, T = B + 1.0 / 6.0;
    std::vector<CPoint2D> pts;
    auto edge = [&pts](CPoint2D a, CPoint2D b) {
        for (long i = 0; i <= kSegments; ++i) {
            const double t = static_cast<double>(i) / kSegments;
            pts.emplace_back(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
        }
    };
    edge({L, B}, {R, B});
    edge({R, B}, {R, T});
    edge({R, T}, {L, T});
    edge({L, T}, {L, B});
    return pts;
}

void Setup(benchmark::State& state, bool bProjectedSource)
{
    CTvSqliteDataSource src;
    if (!src.Create(":memory:", 0, CString())) {
        state.SkipWithError("no data source");
        return;
    }
    CTvPJGeoCoordSys gcs;
    gcs.Set(4214);
    CTvPJCoordSys system;
    if (bProjectedSource) {
        CTvPJParams params;
        params.m_dCentralMeridian = 111.0;
        params.m_dFalseEasting = 500000.0;
        system.Set("", gcs, CTvPJObject(43005), params, 10000);
    } else {
        system.SetEarth(gcs, 0);
    }
    src.SetProjection(system);

    CTvMapMargin margin;
    margin.SetScaleType(50000);
    CGeoLine frame;
    for (auto _ : state) {
        for (int k = 0; k < kSheets; ++k) {
            const CPoint2D sw = Corner(k);
            const CString number = tvtest::MarginAccess::NameFromPos(margin, sw.x, sw.y);
            if (!margin.ParseBreadthName(&src, number, 1) || margin.GetBreadthName() != number) {
                state.SkipWithError("number did not round-trip");
                return;
            }
            margin.MakeRightPrj();
            margin.SetSegmentCount(kSegments);
            if (!tvtest::MarginAccess::InBox(margin, frame) || frame.GetPointCount() != 4 * kSegments + 4) {
                state.SkipWithError("no frame");
                return;
            }
            const CRect2D rc = margin.GetMapBounds();
            const CPoint2D corners[4] = {rc.TopLeft(), rc.TopRight(), rc.BottomLeft(), rc.BottomRight()};
            for (const CPoint2D& c : corners) {
                CSize2D size(8.0, 8.0);
                tvtest::MarginAccess::ConvertBLSize(margin, c, size);
                benchmark::DoNotOptimize(size);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSheets);
}

void SetupTvcore(benchmark::State& state)
{
    Setup(state, false);
}

void SetupTvcoreProjectedSource(benchmark::State& state)
{
    Setup(state, true);
}

void ProjectFrames(benchmark::State& state, bool bCreateEach)
{
    std::vector<std::vector<double>> xs(kSheets), ys(kSheets);
    for (int k = 0; k < kSheets; ++k) {
        for (const CPoint2D& p : FramePoints(k)) {
            xs[k].push_back(p.x);
            ys[k].push_back(p.y);
        }
    }
    std::vector<double> x, y;
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, kPipeline);
    for (auto _ : state) {
        for (int k = 0; k < kSheets; ++k) {
            if (bCreateEach) {
                proj_destroy(pj);
                proj_destroy(proj_create(ctx, kPipeline));
                pj = proj_create(ctx, kPipeline);
            }
            x = xs[k];
            y = ys[k];
            proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(), sizeof(double), y.size(),
                               nullptr, 0, 0, nullptr, 0, 0);
            benchmark::DoNotOptimize(x.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSheets);
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

void SetupProjFloor(benchmark::State& state)
{
    ProjectFrames(state, false);
}

void SetupProjCreate(benchmark::State& state)
{
    ProjectFrames(state, true);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("j50-50000-setup-576/tvcore", SetupTvcore)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("j50-50000-setup-576/proj-floor", SetupProjFloor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("j50-50000-setup-576/proj-floor-create", SetupProjCreate)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("j50-50000-gk19-source-576/tvcore", SetupTvcoreProjectedSource)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("j50-50000-gk19-source-576/proj-floor-create", SetupProjCreate)
        ->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
