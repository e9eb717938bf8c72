// Overlay with a line dataset as operand: the overlay analyst's
// EraseLineDatasets and IntersectLineDatasets against GDAL's OGRLayer::Erase
// and OGRLayer::Intersection on memory layers and against GEOS's own overlay
// on the same inputs.
//
// Rows:
//   erase/lines       1e5 random polylines (3 vertices, segments up to 20
//                     long) in 1000 x 1000 (TVCORE_BENCH_LINE_N sets the
//                     count) less 1e4 lines of B: half of them a segment of
//                     one of A's lines (its own two vertices), half random
//                     polylines like A's;
//   intersect/lines   the same polylines as measured lines (measure = distance
//                     along) intersected with the same B.
// Implementations:
//   tvcore  the analyst on the reference engine (an in-memory SQLite data
//           source): reads A through the engine, queries B per feature of A
//           by the feature's bounds, and writes every result record with all
//           fields of A (and of B, for the intersection) into a new dataset;
//           its headless dialog is shown;
//   gdal    OGRLayer::Erase / Intersection from one memory layer into a new
//           memory layer, lower-dimension pieces (crossing points) skipped;
//   geos    an STRtree of B built in the run, then per feature of A its
//           candidates by envelope and GEOSDifference_r (all candidates at
//           once, as one multi-line) or GEOSIntersection_r (one per
//           candidate); the result geometries are made and freed, nothing
//           is stored.
// Checks (once per row): the total length written within 1e-9 relative, and
// the record count against the geos run (one record per feature with
// something left, or per shared stretch and line of B). GDAL's Erase takes
// the lines of B out one after the other: a crossing line noded into a
// feature first moves its stretch off the B line that shares it exactly, so
// that stretch is no longer taken out; its erase row is checked within 1 %
// of the geos run (it keeps about 0.6 % more length here).

#include "BenchReport.h"
#include "OverlayBench.h"
#include "overlay/TvOverlayAnalyst.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace ovbench;

enum class Op { Erase, Intersect };

struct Scene {
    Operand* a = nullptr;        // lines
    CDatasetVector* am = nullptr;  // the same as measured lines
    Operand* b = nullptr;
};

int LineCount()
{
    const char* s = std::getenv("TVCORE_BENCH_LINE_N");
    return s ? std::max(100, std::atoi(s)) : static_cast<int>(tvbench::Size(100000, 5000));
}

Scene& Get()
{
    static Scene* made = [] {
        auto* s = new Scene;
        const int n = LineCount();
        std::vector<Ring> a = Polylines(n, 1000, 49);
        std::vector<Ring> b = Polylines(n / 10, 1000, 50);
        std::mt19937 rng(51);
        std::uniform_int_distribution<int> pick(0, n - 1), seg(0, 1);
        for (size_t i = 0; i < b.size(); i += 2) {
            const Ring& along = a[static_cast<size_t>(pick(rng))];
            const int k = seg(rng);
            b[i] = {along[static_cast<size_t>(k)], along[static_cast<size_t>(k) + 1]};
        }
        s->a = MakeOperand("A", Kind::Line, a, {}, true);
        s->b = MakeOperand("B", Kind::Line, b, {}, false);
        s->am = Source().CreateDatasetVector("AM", CElemDatasetInfo::LineM, 0, CRect2D(0, 1000, 1000, 0));
        s->am->CreateField("NAME", dbText, 16, 0);
        CTvQueryDef none;
        none.m_strFilter = "1<0";
        CTvRecordset* rs = s->am->Query(none);
        Source().BeginTrans();
        for (size_t i = 0; i < a.size(); ++i) {
            std::vector<CPoint3D> pts;
            double m = 0.0;
            for (size_t k = 0; k < a[i].size(); ++k) {
                if (k > 0)
                    m += std::hypot(a[i][k].x - a[i][k - 1].x, a[i][k].y - a[i][k - 1].y);
                pts.emplace_back(a[i][k].x, a[i][k].y, m);
            }
            CGeoLineM line;
            line.MakePolyline(pts.data(), static_cast<long>(pts.size()));
            rs->AddNew(&line, FALSE);
            CString text;
            text.Format("F%zu", i);
            rs->SetFieldValue("NAME", COleVariant(text));
            rs->Update();
        }
        Source().CommitTrans();
        s->am->ReleaseRecordset(rs);
        s->am->SaveInfo();
        return s;
    }();
    return *made;
}

// ---------------------------------------------------------------------------
// GEOS, and the reference output
// ---------------------------------------------------------------------------
Output RunGeos(Op op)
{
    Scene& s = Get();
    GEOSContextHandle_t h = Geos();
    const GeosIndex tree(s.b->geos, false);
    std::vector<size_t> candidates;
    Output out;
    for (GEOSGeometry* g : s.a->geos) {
        tree.Candidates(g, candidates);
        if (op == Op::Intersect) {
            for (size_t c : candidates) {
                GEOSGeometry* piece = GEOSIntersection_r(h, g, s.b->geos[c]);
                double d = 0.0;
                if (piece && GEOSGeom_getDimensions_r(h, piece) == 1)
                    GEOSLength_r(h, piece, &d);
                if (piece)
                    GEOSGeom_destroy_r(h, piece);
                if (d > 0) {
                    ++out.records;
                    out.measure += d;
                }
            }
            continue;
        }
        // All candidates taken out in one difference: one noding of the
        // feature with all of them, so that a stretch shared exactly is
        // still shared exactly after a crossing line has been noded in.
        double d = 0.0;
        if (candidates.empty()) {
            GEOSLength_r(h, g, &d);
        } else {
            std::vector<GEOSGeometry*> parts;
            for (size_t c : candidates)
                parts.push_back(GEOSGeom_clone_r(h, s.b->geos[c]));
            GEOSGeometry* cover = GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts.data(),
                                                              static_cast<unsigned>(parts.size()));
            GEOSGeometry* rest = GEOSDifference_r(h, g, cover);
            GEOSLength_r(h, rest, &d);
            GEOSGeom_destroy_r(h, rest);
            GEOSGeom_destroy_r(h, cover);
        }
        if (d > 0) {
            ++out.records;
            out.measure += d;
        }
    }
    return out;
}

const Output& ReferenceOf(Op op)
{
    static std::map<Op, Output> refs;
    auto it = refs.find(op);
    if (it == refs.end())
        it = refs.emplace(op, RunGeos(op)).first;
    return it->second;
}

void Check(benchmark::State& state, const Output& got, Op op, double relative = 0.0)
{
    std::string why;
    const Output& want = ReferenceOf(op);
    const bool near = std::fabs(got.measure - want.measure) <= relative * want.measure &&
                      std::labs(got.records - want.records) <= static_cast<long>(relative * want.records);
    if (!(relative > 0 ? near : Matches(got, want, why)))
        state.SkipWithError(why.empty() ? "not within 1 % of the geos run" : why.c_str());
    state.counters["records"] = static_cast<double>(got.records);
}

void BM_Geos(benchmark::State& state, Op op)
{
    Get();
    Output r;
    for (auto _ : state)
        r = RunGeos(op);
    Check(state, r, op);
}

void BM_Gdal(benchmark::State& state, Op op)
{
    Scene& s = Get();
    const Output out = TimeOgrOverlay(state, s.a->layer, s.b->layer,
                                      op == Op::Erase ? &OGRLayer::Erase : &OGRLayer::Intersection);
    Check(state, out, op, op == Op::Erase ? 0.01 : 0.0);
}

void BM_Tvcore(benchmark::State& state, Op op)
{
    Scene& s = Get();
    Output out;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CString name = CString("Result") + std::to_string(++n).c_str();
        const CElemDatasetInfo::Type type = op == Op::Erase ? CElemDatasetInfo::Line : CElemDatasetInfo::LineM;
        CDatasetVector* dest = Source().CreateDatasetVector(name, type, 0, CRect2D(0, 1000, 1000, 0));
        CTvOverlayAnalyst analyst;
        analyst.SetTolerance(2e-10);
        state.ResumeTiming();
        const int r = op == Op::Erase ? analyst.EraseLineDatasets(s.a->dataset, s.b->dataset, dest)
                                      : analyst.IntersectLineDatasets(s.am, s.b->dataset, dest, 1);
        state.PauseTiming();
        if (r != 1)
            state.SkipWithError("the analyst failed");
        out = MeasureDataset(dest);
        Source().DeleteDataset(name);
        state.ResumeTiming();
    }
    Check(state, out, op);
}

void Register()
{
    GDALAllRegister();
    for (Op op : {Op::Erase, Op::Intersect}) {
        const std::string row = op == Op::Erase ? "erase/lines" : "intersect/lines";
        for (auto [impl, fn] : {std::pair<const char*, void (*)(benchmark::State&, Op)>{"tvcore", BM_Tvcore},
                                {"gdal", BM_Gdal},
                                {"geos", BM_Geos}}) {
            benchmark::RegisterBenchmark((row + "/" + impl).c_str(), fn, op)->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    return tvbench::RunWithRatios(argc, argv);
}
