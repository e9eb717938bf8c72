// The overlay analyst's intersect and identity against GDAL's
// OGRLayer::Intersection / OGRLayer::Identity on memory layers and against
// GEOS's own overlay on the same inputs.
//
// Rows:
//   intersect|identity/grid-hex400|grid-hex600  a 100 x 100 grid of unit
//        squares against 400 or 600 random hexagons (circumradius 1.5, not
//        overlapping), either side of the analyst's 500-object cache
//        threshold;
//   intersect/lines-polys  1e5 random polylines (3 vertices, segments up to
//        20 long) against 1e3 hexagons (circumradius 10) in 1000 x 1000;
//   intersect/points-polys 1e6 random points against the same 1e3 hexagons;
//   intersect/grid-hex600-file|lines-polys-file  the same work between
//        files: the operands and the result in one file data source of the
//        reference engine (tvcore, without a transaction of the caller's:
//        the analyst writes in one of its own), against
//        OGRLayer::Intersection from and into one GeoPackage inside one
//        transaction (gdal-gpkg).
// Implementations:
//   tvcore  the analyst on the reference engine (an in-memory SQLite data
//           source): reads the operands through the engine and writes every
//           result record, with the operands' fields, into a new dataset.
//           Progress goes to a caller's control that is not shown; the
//           analyst's tolerance is 2e-10, so that no snapping changes the
//           results the peers are checked against;
//   gdal    OGRLayer::Intersection / Identity from one memory layer into a
//           new memory layer, lower-dimension pieces skipped;
//   geos    STRtree candidates, prepared geometries for the exact test,
//           GEOSIntersection_r / GEOSDifference_r for the pieces (identity
//           cuts the remainder region by region, as the analyst does); the
//           result geometries are made and freed, nothing is stored.
// Every implementation's output is checked once against the geos run: the
// number of records and the total area (regions) or length (lines) within
// 1e-9 relative; a mismatch ends that row with an error.

#include "BenchReport.h"
#include "OverlayBench.h"
#include "afx/Wnd.h"
#include "engines/sqlite/tvsqlite.h"
#include "overlay/TvOverlayAnalyst.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ovbench;

enum class Scene { GridHex400, GridHex600, LinesPolys, PointsPolys };

// The operands of a scene, made on first use and kept for the process.
std::pair<Operand*, Operand*> Operands(Scene s)
{
    static std::map<Scene, std::pair<Operand*, Operand*>> made;
    auto it = made.find(s);
    if (it != made.end())
        return it->second;
    static Operand* grid = nullptr;
    static Operand* polys = nullptr;
    std::pair<Operand*, Operand*> p;
    switch (s) {
    case Scene::GridHex400:
    case Scene::GridHex600: {
        if (!grid)
            grid = MakeOperand("Grid", Kind::Region, Grid(100), {}, true);
        const int n = s == Scene::GridHex400 ? 400 : 600;
        p = {grid, MakeOperand("Hex" + std::to_string(n), Kind::Region, Hexagons(n, 1.5, 100, 7 + n), {}, false)};
        break;
    }
    case Scene::LinesPolys:
    case Scene::PointsPolys:
        if (!polys)
            polys = MakeOperand("Polys", Kind::Region, Hexagons(1000, 10, 1000, 11), {}, false);
        p = {s == Scene::LinesPolys ? MakeOperand("Lines", Kind::Line, Polylines(static_cast<int>(tvbench::Size(100000, 5000)), 1000, 13), {}, true)
                                    : MakeOperand("Pts", Kind::Point, {}, Points(static_cast<int>(tvbench::Size(1000000, 50000)), 1000, 17), true),
             polys};
        break;
    }
    made[s] = p;
    return p;
}

// The same operands written into the file data source and the GeoPackage of
// Files(); made on first use.
std::pair<Operand*, Operand*> FileOperands(Scene s)
{
    static std::map<Scene, std::pair<Operand*, Operand*>> made;
    auto it = made.find(s);
    if (it != made.end())
        return it->second;
    const auto [src, ops] = Operands(s);
    FileStores& files = Files();
    const std::string tag = std::to_string(static_cast<int>(s));
    std::pair<Operand*, Operand*> p = {
        MakeOperand("S" + tag, src->kind, src->rings, src->points, true, files.tv.get(), files.gpkg.get()),
        MakeOperand("O" + tag, ops->kind, ops->rings, ops->points, false, files.tv.get(), files.gpkg.get())};
    made[s] = p;
    return p;
}

// ---------------------------------------------------------------------------
// Output checks
// ---------------------------------------------------------------------------
std::map<std::pair<Scene, bool>, Output>& References()
{
    static std::map<std::pair<Scene, bool>, Output> refs;
    return refs;
}

// ---------------------------------------------------------------------------
// The implementations
// ---------------------------------------------------------------------------
Output RunGeos(Scene s, bool identity)
{
    auto [src, ops] = Operands(s);
    GEOSContextHandle_t h = Geos();
    const GeosIndex tree(ops->geos, true);
    Output out;
    std::vector<size_t> candidates;
    for (GEOSGeometry* g : src->geos) {
        tree.Candidates(g, candidates);
        GEOSGeometry* rest = identity ? GEOSGeom_clone_r(h, g) : nullptr;
        bool hit = false;
        for (size_t c : candidates) {
            if (!GEOSPreparedIntersects_r(h, tree.Prepared(c), identity ? rest : g))
                continue;
            if (src->kind == Kind::Point) {
                ++out.records;
                hit = true;
                break;
            }
            GEOSGeometry* piece = GEOSIntersection_r(h, identity ? rest : g, ops->geos[c]);
            const double m = GeosMeasure(piece);
            if (m > 0) {
                ++out.records;
                out.measure += m;
            }
            GEOSGeom_destroy_r(h, piece);
            if (identity) {
                GEOSGeometry* next = GEOSDifference_r(h, rest, ops->geos[c]);
                GEOSGeom_destroy_r(h, rest);
                rest = next;
            }
        }
        if (identity) {
            const double m = src->kind == Kind::Point ? (hit ? 0 : 1) : GeosMeasure(rest);
            if (m > 0) {
                ++out.records;
                out.measure += src->kind == Kind::Point ? 0 : m;
            }
            GEOSGeom_destroy_r(h, rest);
        }
    }
    return out;
}

const char* SceneName(Scene s)
{
    switch (s) {
    case Scene::GridHex400:
        return "grid-hex400";
    case Scene::GridHex600:
        return "grid-hex600";
    case Scene::LinesPolys:
        return "lines-polys";
    case Scene::PointsPolys:
        return "points-polys";
    }
    return "?";
}

const Output& Reference(Scene s, bool identity)
{
    auto& refs = References();
    auto it = refs.find({s, identity});
    if (it == refs.end())
        it = refs.emplace(std::make_pair(s, identity), RunGeos(s, identity)).first;
    return it->second;
}

void Check(benchmark::State& state, const Output& got, Scene s, bool identity)
{
    std::string why;
    if (!Matches(got, Reference(s, identity), why))
        state.SkipWithError(why.c_str());
    state.counters["records"] = static_cast<double>(got.records);
}

void BM_Geos(benchmark::State& state, Scene s, bool identity)
{
    Output out;
    for (auto _ : state)
        out = RunGeos(s, identity);
    Check(state, out, s, identity);
}

void BM_Gdal(benchmark::State& state, Scene s, bool identity)
{
    auto [src, ops] = Operands(s);
    const Output out = TimeOgrOverlay(state, src->layer, ops->layer,
                                      identity ? &OGRLayer::Identity : &OGRLayer::Intersection);
    Check(state, out, s, identity);
}

void RunTvcore(benchmark::State& state, Scene s, bool identity, bool bFile)
{
    auto [src, ops] = bFile ? FileOperands(s) : Operands(s);
    CTvSqliteDataSource& store = bFile ? *Files().tv : Source();
    const CElemDatasetInfo::Type type = src->dataset->GetType();
    Output out;
    CProgressCtrl silent;  // not created: the positions go nowhere
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CString name = CString("Result") + std::to_string(++n).c_str();
        CDatasetVector* dest = store.CreateDatasetVector(name, type, 0, CRect2D(0, 1000, 1000, 0));
        CTvOverlayAnalyst analyst;
        analyst.SetTolerance(2e-10);
        state.ResumeTiming();
        const int r = identity ? analyst.IdentityDatasets(src->dataset, ops->dataset, dest, 1, &silent)
                               : analyst.IntersectDatasets(src->dataset, ops->dataset, dest, 1, &silent);
        state.PauseTiming();
        if (r != 1)
            state.SkipWithError("the analyst failed");
        out = MeasureDataset(dest);
        store.DeleteDataset(name);
        state.ResumeTiming();
    }
    Check(state, out, s, identity);
}

void BM_Tvcore(benchmark::State& state, Scene s, bool identity) { RunTvcore(state, s, identity, false); }
void BM_TvcoreFile(benchmark::State& state, Scene s, bool identity) { RunTvcore(state, s, identity, true); }

// OGRLayer::Intersection / Identity from the GeoPackage's layers into a new
// layer of the same GeoPackage, inside one transaction.
void BM_GdalFile(benchmark::State& state, Scene s, bool identity)
{
    auto [src, ops] = FileOperands(s);
    const Output out = TimeOgrOverlay(state, src->layer, ops->layer,
                                      identity ? &OGRLayer::Identity : &OGRLayer::Intersection, Files().gpkg.get());
    Check(state, out, s, identity);
}

void Register()
{
    GDALAllRegister();
    struct Row {
        Scene scene;
        bool identity;
    };
    const Row rows[] = {{Scene::GridHex400, false}, {Scene::GridHex600, false}, {Scene::GridHex400, true},
                        {Scene::GridHex600, true},  {Scene::LinesPolys, false}, {Scene::PointsPolys, false}};
    for (const Row& r : rows) {
        const std::string row = std::string(r.identity ? "identity/" : "intersect/") + SceneName(r.scene);
        auto reg = [&](const char* impl, void (*fn)(benchmark::State&, Scene, bool)) {
            auto* b = benchmark::RegisterBenchmark((row + "/" + impl).c_str(), fn, r.scene, r.identity);
            b->Unit(benchmark::kMillisecond);
        };
        reg("tvcore", BM_Tvcore);
        reg("gdal", BM_Gdal);
        reg("geos", BM_Geos);
    }
    // The same work between files: the reference engine's file data source
    // against a GeoPackage.
    for (Scene scene : {Scene::GridHex600, Scene::LinesPolys}) {
        const std::string row = std::string("intersect/") + SceneName(scene) + "-file";
        benchmark::RegisterBenchmark((row + "/tvcore").c_str(), BM_TvcoreFile, scene, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/gdal-gpkg").c_str(), BM_GdalFile, scene, false)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    return tvbench::RunWithRatios(argc, argv);
}
