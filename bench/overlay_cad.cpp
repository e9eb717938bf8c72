// Clipping and erasing a CAD dataset by one region: the overlay analyst's
// ClipDatasets / EraseDatasets against GDAL's OGRLayer::Clip and
// OGRLayer::Erase on memory layers and against GEOS's own overlay on the same
// inputs.
//
// Rows:
//   clip|erase/cad  1e5 mixed CAD records in 1000 x 1000 (TVCORE_BENCH_CAD_N
//        sets the count): polylines of 3 vertices (25 %), hexagons (20 %),
//        arcs (10 %), points (15 %), texts (10 %) and compounds of 2 to 4
//        elements (lines, hexagons, points; 20 %) whose elements do not
//        overlap, by one region of 1000 vertices (a wavy ring of radius 260
//        to 340 around the centre).
// Implementations:
//   tvcore  the analyst on the reference engine (an in-memory SQLite data
//           source): reads the CAD dataset through the engine and writes
//           every record (the source's fields and user ID) into a new CAD
//           dataset; no dialog;
//   gdal    OGRLayer::Clip / Erase from one memory layer into a new memory
//           layer (arcs as their sampled lines, texts as their anchor
//           points, compounds as geometry collections);
//   geos    the region prepared once; per record its elements (the same
//           sampled forms) tested with the prepared region and cut with
//           GEOSIntersection_r / GEOSDifference_r where they cross the
//           outline; the result geometries are made and freed, nothing is
//           stored.
// Checks (once per row): the total length of the lines and the total area of
// the regions written, within 1e-9 relative, for all three; the record count
// against the geos run, which counts records as the analyst writes them (a
// compound whose bounds the outline crosses gives one record per surviving
// element, any other survivor one record); GDAL writes one feature per
// source feature and is checked against that count.

#include "BenchReport.h"
#include "OverlayBench.h"
#include "overlay/TvOverlayAnalyst.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace ovbench;

enum class Op { Clip, Erase };

// One source record: its geometry for the analyst, and the same as GEOS
// element geometries (a compound's elements one by one) and as one OGR
// geometry.
struct CadRecord {
    std::unique_ptr<CElemGeometry> tv;
    std::vector<GEOSGeometry*> elements;
    int dims = 0;        // the elements' dimension (compounds: -1)
    GEOSGeometry* box = nullptr;  // compounds: their bounds as a polygon
};

struct Scene {
    std::unique_ptr<CGeoRegion> region;
    GEOSGeometry* regionGeos = nullptr;
    std::vector<CadRecord> records;
    CDatasetVector* dataset = nullptr;
    std::unique_ptr<GDALDataset> gdal;
    OGRLayer* layer = nullptr;
    OGRLayer* method = nullptr;
};

int RecordCount()
{
    const char* s = std::getenv("TVCORE_BENCH_CAD_N");
    return s ? std::max(100, std::atoi(s)) : static_cast<int>(tvbench::Size(100000, 5000));
}

GEOSGeometry* GeosLine(const CGeoLine& line)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(Geos(), static_cast<unsigned>(line.GetPointCount()), 2);
    for (long i = 0; i < line.GetPointCount(); ++i)
        GEOSCoordSeq_setXY_r(Geos(), seq, static_cast<unsigned>(i), line.GetPoints()[i].x, line.GetPoints()[i].y);
    return GEOSGeom_createLineString_r(Geos(), seq);
}

OGRGeometry* OgrOfGeos(const GEOSGeometry* g)
{
    OGRGeometry* out = OGRGeometryFactory::createFromGEOS(Geos(), const_cast<GEOSGeometry*>(g));
    return out;
}

// The element of a record as GEOS sees it: sampled curves, text anchors.
GEOSGeometry* GeosElement(const CElemGeometry& e)
{
    switch (e.GetType()) {
    case CTvElement::GeoPoint: {
        const CPoint2D p = static_cast<const CGeoPoint&>(e).GetPoint2D();
        return GEOSGeom_createPointFromXY_r(Geos(), p.x, p.y);
    }
    case CTvElement::GeoText: {
        const CPoint2D p = static_cast<const CGeoText&>(e).GetAnchorPoint();
        return GEOSGeom_createPointFromXY_r(Geos(), p.x, p.y);
    }
    case CTvElement::GeoRegion: {
        const CGeoRegion& r = static_cast<const CGeoRegion&>(e);
        Ring ring(r.GetPoints(), r.GetPoints() + r.GetPointCount());
        return GeosOf(Kind::Region, ring);
    }
    default: {
        CGeoLine line;
        e.ConvertToLine(line, 0);
        return GeosLine(line);
    }
    }
}

Ring WavyRing(int n)
{
    Ring ring;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n;
        const double r = 300 + 40 * std::sin(12 * t);
        ring.emplace_back(500 + r * std::cos(t), 500 + r * std::sin(t));
    }
    return ring;
}

CElemGeometry* SmallLine(std::mt19937& rng, double x, double y)
{
    std::uniform_real_distribution<double> step(-5, 5);
    Ring pts{CPoint2D(x, y)};
    for (int k = 0; k < 2; ++k)
        pts.emplace_back(pts.back().x + step(rng), pts.back().y + step(rng));
    auto* l = new CGeoLine;
    l->MakePolyline(pts.data(), 3);
    return l;
}

CElemGeometry* SmallHexagon(std::mt19937& rng, double x, double y)
{
    std::uniform_real_distribution<double> radius(1, 4), turn(0, M_PI / 3);
    const Ring ring = Hexagon(x, y, radius(rng), turn(rng));
    auto* r = new CGeoRegion;
    r->MakePolygon(ring.data(), static_cast<long>(ring.size()));
    return r;
}

Scene& Get()
{
    static Scene* made = [] {
        auto* s = new Scene;
        const Ring ring = WavyRing(1000);
        s->region = std::make_unique<CGeoRegion>();
        s->region->MakePolygon(ring.data(), static_cast<long>(ring.size()));
        s->regionGeos = GeosOf(Kind::Region, ring);

        std::mt19937 rng(48);
        std::uniform_real_distribution<double> pos(20, 980), unit(0, 1), angle(0, 2 * M_PI), sweep(M_PI / 2, 1.5 * M_PI);
        std::uniform_int_distribution<int> parts(2, 4), kind3(0, 2);
        const int n = RecordCount();
        for (int i = 0; i < n; ++i) {
            const double x = pos(rng), y = pos(rng), u = unit(rng);
            CadRecord rec;
            if (u < 0.25) {
                rec.tv.reset(SmallLine(rng, x, y));
            } else if (u < 0.45) {
                rec.tv.reset(SmallHexagon(rng, x, y));
            } else if (u < 0.55) {
                auto* arc = new CGeoArc;
                const double a0 = angle(rng);
                arc->MakeArc(CPoint2D(x, y), 1 + 4 * unit(rng), a0, a0 + sweep(rng));
                rec.tv.reset(arc);
            } else if (u < 0.70) {
                rec.tv = std::make_unique<CGeoPoint>(CPoint2D(x, y));
            } else if (u < 0.80) {
                auto* t = new CGeoText;
                t->MakeText(CPoint2D(x, y), "T123", 1, 2, 0, "Arial", 0, 0, 0, 0, 0, 0, 0, 0);
                rec.tv.reset(t);
            } else {
                // Elements in separate cells 12 apart, so that none overlaps
                // another.
                auto* c = new CGeoCompound;
                const int m = parts(rng);
                for (int k = 0; k < m; ++k) {
                    const double ex = x + 12 * (k % 2), ey = y + 12 * (k / 2);
                    const int kind = kind3(rng);
                    c->AddCompound(kind == 0   ? SmallLine(rng, ex, ey)
                                   : kind == 1 ? SmallHexagon(rng, ex, ey)
                                               : static_cast<CElemGeometry*>(new CGeoPoint(CPoint2D(ex, ey))));
                }
                rec.tv.reset(c);
            }
            if (rec.tv->GetType() == CTvElement::GeoCompound) {
                auto* c = static_cast<CGeoCompound*>(rec.tv.get());
                for (long k = 0; k < c->GetElementCount(); ++k)
                    rec.elements.push_back(GeosElement(*c->GetElement(k)));
                rec.dims = -1;
                const CRect2D rc = c->GetBounds();
                rec.box = GEOSGeom_createRectangle_r(Geos(), rc.left, rc.bottom, rc.right, rc.top);
            } else {
                rec.elements.push_back(GeosElement(*rec.tv));
                rec.dims = rec.tv->GetDimension();
            }
            s->records.push_back(std::move(rec));
        }

        // The analyst's dataset.
        s->dataset = Source().CreateDatasetVector("Cad", CElemDatasetInfo::CAD, 0, CRect2D(0, 1000, 1000, 0));
        s->dataset->CreateField("NAME", dbText, 16, 0);
        s->dataset->CreateField("TvUserID", dbLong, 4, 0);
        CTvQueryDef none;
        none.m_strFilter = "1<0";
        CTvRecordset* rs = s->dataset->Query(none);
        Source().BeginTrans();
        for (size_t i = 0; i < s->records.size(); ++i) {
            rs->AddNew(s->records[i].tv.get(), FALSE);
            CString text;
            text.Format("F%zu", i);
            rs->SetFieldValue("NAME", COleVariant(text));
            rs->SetFieldValue("TvUserID", COleVariant(static_cast<long>(i)));
            rs->Update();
        }
        Source().CommitTrans();
        s->dataset->ReleaseRecordset(rs);
        s->dataset->SaveInfo();

        // The OGR layers: the source, and the region as the method layer.
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("Memory");
        s->gdal.reset(mem->Create("cad", 0, 0, 0, GDT_Unknown, nullptr));
        s->layer = s->gdal->CreateLayer("cad", nullptr, wkbUnknown, nullptr);
        OGRFieldDefn defn("NAME", OFTString);
        s->layer->CreateField(&defn);
        for (size_t i = 0; i < s->records.size(); ++i) {
            const CadRecord& rec = s->records[i];
            OGRGeometry* g;
            if (rec.dims == -1) {
                auto* gc = new OGRGeometryCollection;
                for (GEOSGeometry* e : rec.elements)
                    gc->addGeometryDirectly(OgrOfGeos(e));
                g = gc;
            } else {
                g = OgrOfGeos(rec.elements[0]);
            }
            OGRFeature f(s->layer->GetLayerDefn());
            f.SetGeometryDirectly(g);
            f.SetField(0, ("F" + std::to_string(i)).c_str());
            if (s->layer->CreateFeature(&f) != OGRERR_NONE)
                std::fprintf(stderr, "cannot add a feature to the OGR layer\n");
        }
        s->method = s->gdal->CreateLayer("region", nullptr, wkbPolygon, nullptr);
        OGRFeature f(s->method->GetLayerDefn());
        f.SetGeometryDirectly(OgrOfGeos(s->regionGeos));
        if (s->method->CreateFeature(&f) != OGRERR_NONE)
            std::fprintf(stderr, "cannot add the region to the OGR layer\n");
        return s;
    }();
    return *made;
}

// ---------------------------------------------------------------------------
// Measures
// ---------------------------------------------------------------------------
struct CadOutput {
    long records = 0;
    double length = 0.0;
    double area = 0.0;
};

void AddGeos(const GEOSGeometry* g, CadOutput& out)
{
    const int type = GEOSGeomTypeId_r(Geos(), g);
    if (type == GEOS_GEOMETRYCOLLECTION || type == GEOS_MULTILINESTRING || type == GEOS_MULTIPOLYGON) {
        for (int i = 0; i < GEOSGetNumGeometries_r(Geos(), g); ++i)
            AddGeos(GEOSGetGeometryN_r(Geos(), g, i), out);
        return;
    }
    double d = 0.0;
    if (type == GEOS_POLYGON) {
        GEOSArea_r(Geos(), g, &d);
        out.area += d;
    } else if (type == GEOS_LINESTRING) {
        GEOSLength_r(Geos(), g, &d);
        out.length += d;
    }
}

CadOutput MeasureCad(CDatasetVector* ds)
{
    CadOutput out;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    CElemGeometry* g = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ++out.records;
        if (!rs->GetGeometry(g) || !g)
            continue;
        if (g->GetType() == CTvElement::GeoCompound) {
            auto* c = static_cast<CGeoCompound*>(g);
            for (long k = 0; k < c->GetElementCount(); ++k) {
                const CElemGeometry* e = c->GetElement(k);
                out.length += e->GetDimension() == 1 ? e->GetLength() : 0.0;
                out.area += e->GetDimension() == 2 ? e->GetArea() : 0.0;
            }
            continue;
        }
        if (g->GetDimension() == 1) {
            CGeoLine line;  // arcs as their sampled lines
            if (g->ConvertToLine(line, 0))
                out.length += line.GetLength();
        } else if (g->GetDimension() == 2) {
            out.area += g->GetArea();
        }
    }
    delete g;
    ds->ReleaseRecordset(rs);
    return out;
}

CadOutput MeasureOgr(OGRLayer* layer)
{
    CadOutput out;
    layer->ResetReading();
    for (auto& f : *layer) {
        ++out.records;
        const OGRGeometry* g = f->GetGeometryRef();
        if (!g)
            continue;
        GEOSGeometry* geos = g->exportToGEOS(Geos());
        if (geos) {
            AddGeos(geos, out);
            GEOSGeom_destroy_r(Geos(), geos);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// GEOS, and the reference output
// ---------------------------------------------------------------------------
struct Reference {
    CadOutput out;
    long features = 0;  // source records with something written
};

// Cuts one element by the prepared region; adds what is kept. True when
// something was kept.
bool CutElement(const GEOSPreparedGeometry* prep, GEOSGeometry* region, GEOSGeometry* e, Op op, CadOutput& out)
{
    GEOSContextHandle_t h = Geos();
    const int dim = GEOSGeom_getDimensions_r(h, e);
    if (dim == 0) {
        const bool inside = GEOSPreparedCovers_r(h, prep, e) == 1;
        if (inside != (op == Op::Clip))
            return false;
        return true;
    }
    if (!GEOSPreparedIntersects_r(h, prep, e)) {
        if (op == Op::Clip)
            return false;
        AddGeos(e, out);
        return true;
    }
    if (GEOSPreparedCovers_r(h, prep, e)) {
        if (op == Op::Erase)
            return false;
        AddGeos(e, out);
        return true;
    }
    GEOSGeometry* cut = op == Op::Clip ? GEOSIntersection_r(h, e, region) : GEOSDifference_r(h, e, region);
    CadOutput piece;
    if (cut) {
        AddGeos(cut, piece);
        GEOSGeom_destroy_r(h, cut);
    }
    if (!(piece.length > 0 || piece.area > 0))
        return false;
    out.length += piece.length;
    out.area += piece.area;
    return true;
}

Reference RunGeos(Op op)
{
    Scene& s = Get();
    GEOSContextHandle_t h = Geos();
    const GEOSPreparedGeometry* prep = GEOSPrepare_r(h, s.regionGeos);
    Reference ref;
    for (CadRecord& rec : s.records) {
        if (rec.dims != -1) {
            const bool kept = CutElement(prep, s.regionGeos, rec.elements[0], op, ref.out);
            ref.out.records += kept ? 1 : 0;
            ref.features += kept ? 1 : 0;
            continue;
        }
        // A compound: whole when its bounds lie wholly on the kept side,
        // else element by element, one record each.
        const bool boxIn = GEOSPreparedCovers_r(h, prep, rec.box) == 1;
        const bool boxApart = !boxIn && GEOSPreparedIntersects_r(h, prep, rec.box) == 0;
        if (boxIn || boxApart) {
            if (boxIn == (op == Op::Clip)) {
                for (GEOSGeometry* e : rec.elements)
                    AddGeos(e, ref.out);
                ++ref.out.records;
                ++ref.features;
            }
            continue;
        }
        long kept = 0;
        for (GEOSGeometry* e : rec.elements)
            kept += CutElement(prep, s.regionGeos, e, op, ref.out) ? 1 : 0;
        ref.out.records += kept;
        ref.features += kept > 0 ? 1 : 0;
    }
    GEOSPreparedGeom_destroy_r(h, prep);
    return ref;
}

const Reference& ReferenceOf(Op op)
{
    static std::map<Op, Reference> refs;
    auto it = refs.find(op);
    if (it == refs.end())
        it = refs.emplace(op, RunGeos(op)).first;
    return it->second;
}

void Check(benchmark::State& state, const CadOutput& got, Op op, bool perFeature)
{
    const Reference& ref = ReferenceOf(op);
    const long want = perFeature ? ref.features : ref.out.records;
    const auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); };
    if (got.records != want || !near(got.length, ref.out.length) || !near(got.area, ref.out.area)) {
        const std::string why = "records " + std::to_string(got.records) + " vs " + std::to_string(want) + ", length " +
                                std::to_string(got.length) + " vs " + std::to_string(ref.out.length) + ", area " +
                                std::to_string(got.area) + " vs " + std::to_string(ref.out.area);
        state.SkipWithError(why.c_str());
    }
    state.counters["records"] = static_cast<double>(got.records);
}

void BM_Geos(benchmark::State& state, Op op)
{
    Get();
    Reference r;
    for (auto _ : state)
        r = RunGeos(op);
    Check(state, r.out, op, false);
}

void BM_Gdal(benchmark::State& state, Op op)
{
    Scene& s = Get();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("Memory");
    char** options = CSLSetNameValue(nullptr, "SKIP_FAILURES", "YES");
    CadOutput out;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<GDALDataset> ds(mem->Create("result", 0, 0, 0, GDT_Unknown, nullptr));
        OGRLayer* result = ds->CreateLayer("result", nullptr, wkbUnknown, nullptr);
        state.ResumeTiming();
        const OGRErr err = op == Op::Clip ? s.layer->Clip(s.method, result, options) : s.layer->Erase(s.method, result, options);
        state.PauseTiming();
        if (err != OGRERR_NONE)
            state.SkipWithError("GDAL failed");
        out = MeasureOgr(result);
        ds.reset();
        state.ResumeTiming();
    }
    CSLDestroy(options);
    Check(state, out, op, true);
}

void BM_Tvcore(benchmark::State& state, Op op)
{
    Scene& s = Get();
    CadOutput out;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CString name = CString("Result") + std::to_string(++n).c_str();
        CDatasetVector* dest = Source().CreateDatasetVector(name, CElemDatasetInfo::CAD, 0, CRect2D(0, 1000, 1000, 0));
        dest->CreateField("NAME", dbText, 16, 0);
        dest->CreateField("TvUserID", dbLong, 4, 0);
        CTvOverlayAnalyst analyst;
        state.ResumeTiming();
        const int r = op == Op::Clip ? analyst.ClipDatasets(s.dataset, s.region.get(), dest, 0)
                                     : analyst.EraseDatasets(s.dataset, s.region.get(), dest, 0);
        state.PauseTiming();
        if (r != 1)
            state.SkipWithError("the analyst failed");
        out = MeasureCad(dest);
        Source().DeleteDataset(name);
        state.ResumeTiming();
    }
    Check(state, out, op, false);
}

void Register()
{
    GDALAllRegister();
    for (Op op : {Op::Clip, Op::Erase}) {
        const std::string row = op == Op::Clip ? "clip/cad" : "erase/cad";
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
