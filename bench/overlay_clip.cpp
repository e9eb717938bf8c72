// The overlay analyst's clip, erase and union against GDAL's OGRLayer::Clip,
// OGRLayer::Erase and OGRLayer::Union on memory layers and against GEOS's own
// overlay on the same inputs.
//
// Rows:
//   clip|erase/lines-one|regions-one        1e5 random polylines (3
//        vertices, segments up to 20 long) or 1e5 random hexagons
//        (circumradius 1 to 4, overlapping) in 1000 x 1000, by one region (a
//        64-gon of radius 300 around the centre);
//   clip|erase/lines-rs499|lines-rs600|regions-rs499|regions-rs600  the same
//        sources by a recordset of 499 or 600 hexagons (circumradius 12, not
//        overlapping), either side of the analyst's 500-region cache
//        threshold;
//   union/grid-grid  a 100 x 100 grid of unit squares with the same grid
//        shifted by (0.5, 0.25): 1e4 regions each;
//   clip|erase/lines-one-file|regions-one-file, union/grid-grid-file  the
//        same work between files: the operands and the result in one file
//        data source of the reference engine (tvcore, without a transaction
//        of the caller's: the analyst writes in one of its own), against
//        OGRLayer::Clip / Erase / Union from and into one GeoPackage inside
//        one transaction, the result layer's spatial index built inside the
//        clock as ours is (gdal-gpkg).
// Implementations:
//   tvcore  the analyst on the reference engine (an in-memory SQLite data
//           source): reads the operands through the engine and writes every
//           result record, with the source's fields, into a new dataset. The
//           one-region calls show no dialog, the others their headless one,
//           the union reports to a control that is not shown; the analyst's
//           tolerance is 2e-10, so that no snapping changes the results the
//           peers are checked against;
//   gdal    OGRLayer::Clip / Erase / Union from one memory layer into a new
//           memory layer, lower-dimension pieces skipped;
//   geos    STRtree candidates and prepared geometries, GEOSIntersection_r /
//           GEOSDifference_r for the pieces; the result geometries are made
//           and freed, nothing is stored.
// Every output is checked once against the geos run: the total area or length
// within 1e-9 relative, and the number of records. The analyst's clip by a
// recordset writes one record per region that a feature meets, as geos does
// here; GDAL's Clip writes one per feature, and is checked against that count.

#include "BenchReport.h"
#include "OverlayBench.h"
#include "overlay/TvOverlayAnalyst.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ovbench;

enum class Op { Clip, Erase, Union };
enum class Scene { LinesOne, RegionsOne, LinesRs499, LinesRs600, RegionsRs499, RegionsRs600, GridGrid };

// 1e5 hexagons of circumradius 1 to 4 at random places, overlapping.
std::vector<Ring> SmallHexagons(int n, double extent, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(10, extent - 10), radius(1, 4), turn(0, M_PI / 3);
    std::vector<Ring> out;
    for (int i = 0; i < n; ++i) {
        const double x = pos(rng), y = pos(rng);
        out.push_back(Hexagon(x, y, radius(rng), turn(rng)));
    }
    return out;
}

std::vector<Ring> ShiftedGrid(int n, double dx, double dy)
{
    std::vector<Ring> out = Grid(n);
    for (Ring& r : out)
        for (CPoint2D& p : r)
            p = CPoint2D(p.x + dx, p.y + dy);
    return out;
}

Ring Circle(double cx, double cy, double r, int n)
{
    Ring ring;
    for (int i = 0; i < n; ++i)
        ring.emplace_back(cx + r * std::cos(2 * M_PI * i / n), cy + r * std::sin(2 * M_PI * i / n));
    return ring;
}

const char* SceneName(Scene s);

bool IsLines(Scene s) { return s == Scene::LinesOne || s == Scene::LinesRs499 || s == Scene::LinesRs600; }
bool IsOneRegion(Scene s) { return s == Scene::LinesOne || s == Scene::RegionsOne; }

// The source and the clipping operand of a scene, made on first use and kept
// for the process.
std::pair<Operand*, Operand*> Operands(Scene s)
{
    static std::map<Scene, std::pair<Operand*, Operand*>> made;
    auto it = made.find(s);
    if (it != made.end())
        return it->second;
    static Operand* lines = nullptr;
    static Operand* regions = nullptr;
    static std::map<int, Operand*> zones;
    const auto source = [&](bool bLines) {
        if (bLines && !lines)
            lines = MakeOperand("Lines", Kind::Line, Polylines(static_cast<int>(tvbench::Size(100000, 5000)), 1000, 13), {}, true);
        if (!bLines && !regions)
            regions = MakeOperand("Regions", Kind::Region, SmallHexagons(static_cast<int>(tvbench::Size(100000, 5000)), 1000, 19), {}, true);
        return bLines ? lines : regions;
    };
    const auto zoneSet = [&](int n) {
        Operand*& z = zones[n];
        if (!z)
            z = n == 1 ? MakeOperand("Circle", Kind::Region, {Circle(500, 500, 300, 64)}, {}, false)
                       : MakeOperand("Hex" + std::to_string(n), Kind::Region, Hexagons(n, 12, 1000, 23 + n), {},
                                     false);
        return z;
    };
    std::pair<Operand*, Operand*> p;
    switch (s) {
    case Scene::LinesOne:
    case Scene::RegionsOne:
        p = {source(s == Scene::LinesOne), zoneSet(1)};
        break;
    case Scene::LinesRs499:
    case Scene::RegionsRs499:
        p = {source(IsLines(s)), zoneSet(499)};
        break;
    case Scene::LinesRs600:
    case Scene::RegionsRs600:
        p = {source(IsLines(s)), zoneSet(600)};
        break;
    case Scene::GridGrid:
        p = {MakeOperand("GridA", Kind::Region, Grid(100), {}, true),
             MakeOperand("GridB", Kind::Region, ShiftedGrid(100, 0.5, 0.25), {}, false)};
        break;
    }
    made[s] = p;
    return p;
}

// ---------------------------------------------------------------------------
// GEOS, and the reference outputs
// ---------------------------------------------------------------------------
struct Reference {
    Output out;
    long features = 0;  // source features with something written (clip)
};

// Adds a result geometry to the output when it has a measure; frees it.
bool Take(GEOSGeometry* g, Output& out)
{
    const double m = g ? GeosMeasure(g) : 0.0;
    if (g)
        GEOSGeom_destroy_r(Geos(), g);
    if (!(m > 0))
        return false;
    ++out.records;
    out.measure += m;
    return true;
}

Reference RunGeos(Scene s, Op op)
{
    auto [src, ops] = Operands(s);
    GEOSContextHandle_t h = Geos();
    const GeosIndex tree(ops->geos, true);
    Reference ref;
    std::vector<size_t> candidates;
    for (GEOSGeometry* g : src->geos) {
        tree.Candidates(g, candidates);
        if (op == Op::Clip) {
            bool any = false;
            for (size_t c : candidates)
                if (GEOSPreparedIntersects_r(h, tree.Prepared(c), g))
                    any = Take(GEOSIntersection_r(h, g, ops->geos[c]), ref.out) || any;
            ref.features += any ? 1 : 0;
            continue;
        }
        // Erase, and the first pass of the union: the pieces in each region
        // (union) and what lies outside all of them.
        GEOSGeometry* rest = GEOSGeom_clone_r(h, g);
        for (size_t c : candidates) {
            if (!GEOSPreparedIntersects_r(h, tree.Prepared(c), rest))
                continue;
            if (op == Op::Union)
                Take(GEOSIntersection_r(h, rest, ops->geos[c]), ref.out);
            GEOSGeometry* next = GEOSDifference_r(h, rest, ops->geos[c]);
            GEOSGeom_destroy_r(h, rest);
            rest = next;
        }
        Take(rest, ref.out);
    }
    if (op == Op::Union) {
        // The second pass: what of each operand region no source region
        // covers.
        const GeosIndex srcTree(src->geos, false);
        for (GEOSGeometry* g : ops->geos) {
            srcTree.Candidates(g, candidates);
            GEOSGeometry* rest = GEOSGeom_clone_r(h, g);
            for (size_t c : candidates) {
                GEOSGeometry* next = GEOSDifference_r(h, rest, src->geos[c]);
                GEOSGeom_destroy_r(h, rest);
                rest = next;
            }
            Take(rest, ref.out);
        }
    }
    return ref;
}

// The same source and operand written into the file data source and the
// GeoPackage of Files(), for the one-region and grid scenes; made on first use.
std::pair<Operand*, Operand*> FileOperands(Scene s)
{
    static std::map<Scene, std::pair<Operand*, Operand*>> made;
    auto it = made.find(s);
    if (it != made.end())
        return it->second;
    const auto [src, ops] = Operands(s);
    FileStores& files = Files();
    const std::string tag = SceneName(s);
    std::string srcName = "S-" + tag, opsName = "O-" + tag;
    std::replace(srcName.begin(), srcName.end(), '-', '_');
    std::replace(opsName.begin(), opsName.end(), '-', '_');
    std::pair<Operand*, Operand*> p = {
        MakeOperand(srcName, src->kind, src->rings, src->points, true, files.tv.get(), files.gpkg.get()),
        MakeOperand(opsName, ops->kind, ops->rings, ops->points, false, files.tv.get(), files.gpkg.get())};
    made[s] = p;
    return p;
}

const Reference& ReferenceOf(Scene s, Op op)
{
    static std::map<std::pair<Scene, Op>, Reference> refs;
    auto it = refs.find({s, op});
    if (it == refs.end())
        it = refs.emplace(std::make_pair(s, op), RunGeos(s, op)).first;
    return it->second;
}

void Check(benchmark::State& state, const Output& got, Scene s, Op op, bool perFeature)
{
    Output want = ReferenceOf(s, op).out;
    if (perFeature)
        want.records = ReferenceOf(s, op).features;
    std::string why;
    if (!Matches(got, want, why))
        state.SkipWithError(why.c_str());
    state.counters["records"] = static_cast<double>(got.records);
}

void BM_Geos(benchmark::State& state, Scene s, Op op)
{
    Reference r;
    for (auto _ : state)
        r = RunGeos(s, op);
    Check(state, r.out, s, op, false);
}

// The OGRLayer method of an operation.
OgrOverlay OgrMethod(Op op)
{
    return op == Op::Clip ? &OGRLayer::Clip : op == Op::Erase ? &OGRLayer::Erase : &OGRLayer::Union;
}

void BM_Gdal(benchmark::State& state, Scene s, Op op)
{
    auto [src, ops] = Operands(s);
    const Output out = TimeOgrOverlay(state, src->layer, ops->layer, OgrMethod(op));
    Check(state, out, s, op, op == Op::Clip);
}

void RunTvcore(benchmark::State& state, Scene s, Op op, bool bFile)
{
    auto [src, ops] = bFile ? FileOperands(s) : Operands(s);
    CTvSqliteDataSource& store = bFile ? *Files().tv : Source();
    const CElemDatasetInfo::Type type = src->dataset->GetType();
    std::unique_ptr<CElemGeometry> region;
    if (IsOneRegion(s))
        region = TvOf(Kind::Region, ops->rings[0]);
    Output out;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CString name = CString("Result") + std::to_string(++n).c_str();
        CDatasetVector* dest = store.CreateDatasetVector(name, type, 0, CRect2D(0, 1000, 1000, 0));
        CTvOverlayAnalyst analyst;
        analyst.SetTolerance(2e-10);
        CTvRecordset* regions = IsOneRegion(s) || op == Op::Union ? nullptr : ops->dataset->Query(CTvQueryDef());
        CGeoRegion* pRegion = static_cast<CGeoRegion*>(region.get());
        state.ResumeTiming();
        int r = 0;
        if (op == Op::Union) {
            CProgressCtrl silent;  // not created: the positions go nowhere
            r = analyst.UnionDatasets(src->dataset, ops->dataset, dest, 1, &silent);
        } else if (IsOneRegion(s)) {
            r = op == Op::Clip ? analyst.ClipDatasets(src->dataset, pRegion, dest, 0)
                               : analyst.EraseDatasets(src->dataset, pRegion, dest, 0);
        } else {
            r = op == Op::Clip ? analyst.ClipDatasets(src->dataset, regions, dest)
                               : analyst.EraseDatasets(src->dataset, regions, dest);
        }
        state.PauseTiming();
        if (r != 1)
            state.SkipWithError("the analyst failed");
        if (regions)
            ops->dataset->ReleaseRecordset(regions);
        out = MeasureDataset(dest);
        store.DeleteDataset(name);
        state.ResumeTiming();
    }
    Check(state, out, s, op, false);
}

void BM_Tvcore(benchmark::State& state, Scene s, Op op) { RunTvcore(state, s, op, false); }
void BM_TvcoreFile(benchmark::State& state, Scene s, Op op) { RunTvcore(state, s, op, true); }

// OGRLayer::Clip / Erase / Union from the GeoPackage's layers into a new
// layer of the same GeoPackage, inside one transaction.
void BM_GdalFile(benchmark::State& state, Scene s, Op op)
{
    auto [src, ops] = FileOperands(s);
    const Output out = TimeOgrOverlay(state, src->layer, ops->layer, OgrMethod(op), Files().gpkg.get());
    Check(state, out, s, op, op == Op::Clip);
}

const char* SceneName(Scene s)
{
    switch (s) {
    case Scene::LinesOne:
        return "lines-one";
    case Scene::RegionsOne:
        return "regions-one";
    case Scene::LinesRs499:
        return "lines-rs499";
    case Scene::LinesRs600:
        return "lines-rs600";
    case Scene::RegionsRs499:
        return "regions-rs499";
    case Scene::RegionsRs600:
        return "regions-rs600";
    case Scene::GridGrid:
        return "grid-grid";
    }
    return "?";
}

void Register()
{
    GDALAllRegister();
    std::vector<std::pair<Scene, Op>> rows;
    for (Op op : {Op::Clip, Op::Erase})
        for (Scene s : {Scene::LinesOne, Scene::RegionsOne, Scene::LinesRs499, Scene::LinesRs600,
                        Scene::RegionsRs499, Scene::RegionsRs600})
            rows.emplace_back(s, op);
    rows.emplace_back(Scene::GridGrid, Op::Union);
    for (const auto& [scene, op] : rows) {
        const char* opName = op == Op::Clip ? "clip/" : op == Op::Erase ? "erase/" : "union/";
        const std::string row = std::string(opName) + SceneName(scene);
        auto reg = [&, scene = scene, op = op](const char* impl, void (*fn)(benchmark::State&, Scene, Op)) {
            auto* b = benchmark::RegisterBenchmark((row + "/" + impl).c_str(), fn, scene, op);
            b->Unit(benchmark::kMillisecond);
        };
        reg("tvcore", BM_Tvcore);
        reg("gdal", BM_Gdal);
        reg("geos", BM_Geos);
    }
    // The same work between files: the reference engine's file data source
    // against a GeoPackage.
    for (const auto& [scene, op] : {std::make_pair(Scene::LinesOne, Op::Clip), std::make_pair(Scene::LinesOne, Op::Erase),
                                    std::make_pair(Scene::RegionsOne, Op::Clip),
                                    std::make_pair(Scene::RegionsOne, Op::Erase),
                                    std::make_pair(Scene::GridGrid, Op::Union)}) {
        const char* opName = op == Op::Clip ? "clip/" : op == Op::Erase ? "erase/" : "union/";
        const std::string row = std::string(opName) + SceneName(scene) + "-file";
        benchmark::RegisterBenchmark((row + "/tvcore").c_str(), BM_TvcoreFile, scene, op)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/gdal-gpkg").c_str(), BM_GdalFile, scene, op)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    return tvbench::RunWithRatios(argc, argv);
}
