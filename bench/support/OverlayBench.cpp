// The overlay benchmarks' inputs and output checks (see bench/OverlayBench.h).
#include "OverlayBench.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace ovbench {


// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------
Ring Hexagon(double cx, double cy, double r, double turn)
{
    // Holds the six corners without repeating the first; GeosOf and OgrOf close the ring
    // themselves.
    Ring ring;
    for (int i = 0; i < 6; ++i) {
        const double t = turn + i * M_PI / 3;
        ring.emplace_back(cx + r * std::cos(t), cy + r * std::sin(t));
    }
    return ring;
}

// n hexagons of circumradius r in [0, extent]^2 whose circumcircles do not
// meet, so that no two overlap.
std::vector<Ring> Hexagons(int n, double r, double extent, unsigned seed)
{
    std::mt19937 rng(seed);
    // Centres keep r away from the border so that whole hexagons stay inside. A turn of up to 60
    // degrees covers every orientation, as a hexagon looks the same after that.
    std::uniform_real_distribution<double> pos(r, extent - r), turn(0, M_PI / 3);
    std::vector<CPoint2D> centres;
    std::vector<Ring> out;
    // Draws centres and drops those too near an earlier one. The loop ends only when n are placed,
    // so n and r must leave ample room in the extent.
    while (static_cast<int>(out.size()) < n) {
        const CPoint2D c(pos(rng), pos(rng));
        bool free = true;
        // Compares squared distances and so needs no root. Circles of radius r stay apart when
        // their centres are more than 2r apart; the factor adds a small margin. With r = 10 the
        // limit is 400.04, a distance of about 20.001.
        for (const CPoint2D& o : centres)
            if ((o.x - c.x) * (o.x - c.x) + (o.y - c.y) * (o.y - c.y) < 4 * r * r * 1.0001) {
                free = false;
                break;
            }
        if (!free)
            continue;
        centres.push_back(c);
        out.push_back(Hexagon(c.x, c.y, r, turn(rng)));
    }
    return out;
}

// Gives n * n unit squares, column by column. Corners are whole numbers, so neighbours share their
// edges exactly. With n = 2, entry 2 is the square from (1, 0) to (2, 1).
std::vector<Ring> Grid(int n)
{
    std::vector<Ring> out;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            out.push_back({CPoint2D(i, j), CPoint2D(i + 1, j), CPoint2D(i + 1, j + 1), CPoint2D(i, j + 1)});
    return out;
}

std::vector<Ring> Polylines(int n, double extent, unsigned seed)
{
    std::mt19937 rng(seed);
    // A start 20 inside the border and two steps of at most 10 on each axis keep the line within
    // the extent, which must be larger than 40.
    std::uniform_real_distribution<double> pos(20, extent - 20), step(-10, 10);
    std::vector<Ring> out;
    for (int i = 0; i < n; ++i) {
        CPoint2D p(pos(rng), pos(rng));
        Ring line{p};
        for (int k = 0; k < 2; ++k) {
            p = CPoint2D(p.x + step(rng), p.y + step(rng));
            line.push_back(p);
        }
        out.push_back(line);
    }
    return out;
}

// Points are drawn independently with no least distance, unlike the centres in Hexagons.
std::vector<CPoint2D> Points(int n, double extent, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, extent);
    std::vector<CPoint2D> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(pos(rng), pos(rng));
    return out;
}



// One context, made at the first call, serves all GEOS work here. A GEOS context must not be used
// by two threads at once, so neither may these helpers.
GEOSContextHandle_t Geos()
{
    static GEOSContextHandle_t h = GEOS_init_r();
    return h;
}

// Made at the first call and kept until the process ends, so operands created without a data
// source of their own can share it.
CTvSqliteDataSource& Source()
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    return *src;
}

// Handles regions and lines; MakeOperand makes points itself. The caller owns the result and must
// destroy it with the same context.
GEOSGeometry* GeosOf(Kind kind, const Ring& ring)
{
    GEOSContextHandle_t h = Geos();
    const bool closed = kind == Kind::Region;
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size() + (closed ? 1 : 0)), 2);
    // For a region the index runs one past the last corner and the modulo brings it back to the
    // first: a hexagon gets 7 coordinates, the last equal to ring[0].
    for (size_t i = 0; i < ring.size() + (closed ? 1 : 0); ++i)
        GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), ring[i % ring.size()].x, ring[i % ring.size()].y);
    if (!closed)
        return GEOSGeom_createLineString_r(h, seq);
    // The ring takes over the sequence and the polygon the ring, so neither is freed separately.
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

// Hands over the corners as they are, without the repeated first one that GeosOf adds for a
// region.
std::unique_ptr<CElemGeometry> TvOf(Kind kind, const Ring& ring)
{
    if (kind == Kind::Region) {
        auto g = std::make_unique<CGeoRegion>();
        g->MakePolygon(ring.data(), static_cast<long>(ring.size()));
        return g;
    }
    auto g = std::make_unique<CGeoLine>();
    g->MakePolyline(ring.data(), static_cast<long>(ring.size()));
    return g;
}

OGRGeometry* OgrOf(Kind kind, const Ring& ring)
{
    if (kind == Kind::Line) {
        auto* l = new OGRLineString;
        for (const CPoint2D& p : ring)
            l->addPoint(p.x, p.y);
        return l;
    }
    auto* r = new OGRLinearRing;
    for (const CPoint2D& p : ring)
        r->addPoint(p.x, p.y);
    // Adds the first corner again at the end, as OGR expects of a polygon's ring. The polygon then
    // owns the ring, and the caller owns the polygon.
    r->closeRings();
    auto* poly = new OGRPolygon;
    poly->addRingDirectly(r);
    return poly;
}

// Both stores are made together at the first call, in a folder that carries the process id so that
// parallel runs keep apart. GDAL's drivers must be registered before that call.
FileStores& Files()
{
    // Static because the exit handler below captures nothing. It is constructed before the handler
    // is registered, so at exit the handler runs first and still finds the path.
    static std::string dir;
    static FileStores* stores = [] {
        auto* f = new FileStores;
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tvbench-overlay-" + std::to_string(getpid());
        // Clears what an earlier process with the same id may have left, so both files start new.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        f->dir = dir;
        f->tv = std::make_unique<CTvSqliteDataSource>();
        if (!f->tv->Create((dir + "/overlay.tvdb").c_str(), 0, CString()))
            std::fprintf(stderr, "cannot make %s/overlay.tvdb\n", dir.c_str());
        GDALDriver* gpkg = GetGDALDriverManager()->GetDriverByName("GPKG");
        f->gpkg.reset(gpkg->Create((dir + "/overlay.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        std::atexit([] {
            // With an error code remove_all reports failure instead of throwing; an exception
            // leaving an exit handler would terminate the process.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return f;
    }();
    return *stores;
}

// Stores the same features three ways, as a dataset, an OGR layer and GEOS geometries, so that
// each engine works on equal input. Entry i is the same feature in each. Points are read from
// points, the other kinds from rings.
Operand* MakeOperand(const std::string& name, Kind kind, std::vector<Ring> rings, std::vector<CPoint2D> points,
                     bool bSource, CTvSqliteDataSource* pTv, GDALDataset* pGpkg)
{
    auto* o = new Operand;
    o->kind = kind;
    o->rings = std::move(rings);
    o->points = std::move(points);
    const CElemDatasetInfo::Type type = kind == Kind::Region ? CElemDatasetInfo::Region
                                        : kind == Kind::Line ? CElemDatasetInfo::Line
                                                             : CElemDatasetInfo::Point;
    // The two sides differ in field name and type, so a result can carry both fields without a
    // clash.
    const char* field = bSource ? "NAME" : "CODE";
    CTvSqliteDataSource& tv = pTv ? *pTv : Source();
    o->dataset = tv.CreateDatasetVector(name.c_str(), type, 0, CRect2D(0, 1000, 1000, 0));
    o->dataset->CreateField(field, bSource ? dbText : dbLong, bSource ? 16 : 4, 0);
    CTvQueryDef none;
    none.m_strFilter = "1<0";
    CTvRecordset* rs = o->dataset->Query(none);

    GDALDataset* target = pGpkg;
    // Without a GeoPackage the operand owns a memory dataset, which must live as long as the layer
    // made in it; otherwise the layer belongs to the caller's dataset.
    if (!target) {
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("Memory");
        o->gdal.reset(mem->Create(name.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        target = o->gdal.get();
    }
    const OGRwkbGeometryType ogrType = kind == Kind::Region ? wkbPolygon : kind == Kind::Line ? wkbLineString : wkbPoint;
    o->layer = target->CreateLayer(name.c_str(), nullptr, ogrType, nullptr);
    OGRFieldDefn defn(field, bSource ? OFTString : OFTInteger);
    o->layer->CreateField(&defn);
    // Stores passed in get one transaction around all features instead of a commit for each; the
    // shared in-memory source goes without.
    if (pTv)
        pTv->BeginTrans();
    if (pGpkg)
        pGpkg->StartTransaction();

    for (size_t i = 0; i < o->Count(); ++i) {
        std::unique_ptr<CElemGeometry> g;
        OGRGeometry* og;
        if (kind == Kind::Point) {
            g = std::make_unique<CGeoPoint>(o->points[i]);
            og = new OGRPoint(o->points[i].x, o->points[i].y);
            o->geos.push_back(GEOSGeom_createPointFromXY_r(Geos(), o->points[i].x, o->points[i].y));
        } else {
            g = TvOf(kind, o->rings[i]);
            og = OgrOf(kind, o->rings[i]);
            o->geos.push_back(GeosOf(kind, o->rings[i]));
        }
        rs->AddNew(g.get(), FALSE);
        CString text;
        // The value holds the feature's position, so a result can be traced to its input: feature
        // 7 is "F7" in a source and 7 otherwise.
        text.Format("F%zu", i);
        if (bSource)
            rs->SetFieldValue(field, COleVariant(text));
        else
            rs->SetFieldValue(field, COleVariant(static_cast<long>(i)));
        rs->Update();

        OGRFeature f(o->layer->GetLayerDefn());
        // The feature takes ownership of og and frees it at the end of each pass.
        f.SetGeometryDirectly(og);
        if (bSource)
            f.SetField(0, text.GetString());
        else
            f.SetField(0, static_cast<int>(i));
        if (o->layer->CreateFeature(&f) != OGRERR_NONE)
            std::fprintf(stderr, "cannot add a feature to the OGR layer %s\n", name.c_str());
    }
    // The recordset is released and the info saved before the commit, so both fall inside the
    // transaction.
    o->dataset->ReleaseRecordset(rs);
    o->dataset->SaveInfo();
    if (pTv)
        pTv->CommitTrans();
    if (pGpkg)
        pGpkg->CommitTransaction();
    return o;
}


// Item i of the tree is geoms[i], and so is m_prepared[i] if bPrepare is set; otherwise m_prepared
// stays empty. Prepared geometries refer to their originals, so geoms' geometries must outlive the
// index.
GeosIndex::GeosIndex(const std::vector<GEOSGeometry*>& geoms, bool bPrepare)
    : m_tree(GEOSSTRtree_create_r(Geos(), 10))
{
    GEOSContextHandle_t h = Geos();
    for (size_t i = 0; i < geoms.size(); ++i) {
        // The pointer carries the position itself, not an address; Candidates turns it back into a
        // number and nothing may dereference it.
        GEOSSTRtree_insert_r(h, m_tree, geoms[i], reinterpret_cast<void*>(i));
        if (bPrepare)
            m_prepared.push_back(GEOSPrepare_r(h, geoms[i]));
    }
}

// Frees the prepared forms and the tree but not the geometries, which the index does not own.
GeosIndex::~GeosIndex()
{
    for (const GEOSPreparedGeometry* p : m_prepared)
        GEOSPreparedGeom_destroy_r(Geos(), p);
    GEOSSTRtree_destroy_r(Geos(), m_tree);
}

// Finds geometries whose bounding boxes meet that of g, so callers still need an exact test.
// Earlier contents of out are dropped, so one vector can serve many calls.
void GeosIndex::Candidates(const GEOSGeometry* g, std::vector<size_t>& out) const
{
    out.clear();
    GEOSSTRtree_query_r(
        Geos(), m_tree, g,
        [](void* item, void* data) { static_cast<std::vector<size_t>*>(data)->push_back(reinterpret_cast<size_t>(item)); },
        &out);
    // The tree reports hits in an order that follows its own layout; sorting gives ascending
    // positions.
    std::sort(out.begin(), out.end());
}

// Gives area for polygons, length for lines and 0 for points. A mixed collection counts by its
// highest dimension: a polygon with a line yields the polygon's area alone.
double GeosMeasure(const GEOSGeometry* g)
{
    double d = 0.0;
    const int dim = GEOSGeom_getDimensions_r(Geos(), g);
    if (dim == 2)
        GEOSArea_r(Geos(), g, &d);
    else if (dim == 1)
        GEOSLength_r(Geos(), g, &d);
    return d;
}

bool Matches(const Output& got, const Output& ref, std::string& why)
{
    // The record count must agree exactly, the measure to one part in 1e9. Below 1 the tolerance
    // stays at 1e-9: a reference of 1,000,000 allows 0.001, one of 0.5 allows 1e-9.
    const double tol = 1e-9 * std::max(1.0, std::fabs(ref.measure));
    if (got.records == ref.records && std::fabs(got.measure - ref.measure) <= tol)
        return true;
    why = "records " + std::to_string(got.records) + " vs " + std::to_string(ref.records) + ", measure " +
          std::to_string(got.measure) + " vs " + std::to_string(ref.measure);
    return false;
}

// Counts every feature, even one without geometry, and adds up areas and lengths. Points and other
// types add to the count only.
Output Measure(OGRLayer* layer)
{
    Output out;
    layer->ResetReading();
    for (auto& f : *layer) {
        ++out.records;
        const OGRGeometry* g = f->GetGeometryRef();
        if (!g)
            continue;
        // Flattening drops the Z and M variants, so a polygon with heights is still measured as a
        // polygon.
        const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
        if (t == wkbPolygon || t == wkbMultiPolygon)
            out.measure += OGR_G_Area(OGRGeometry::ToHandle(const_cast<OGRGeometry*>(g)));
        else if (t == wkbLineString)
            out.measure += g->toLineString()->get_Length();
        else if (t == wkbMultiLineString)
            out.measure += g->toMultiLineString()->get_Length();
    }
    return out;
}

// Reads all records and measures by dimension as GeosMeasure does, so that Matches can set the
// outcome against another engine's.
Output MeasureDataset(CDatasetVector* ds)
{
    Output out;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    CElemGeometry* g = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ++out.records;
        if (rs->GetGeometry(g) && g)
            out.measure += g->GetDimension() == 2 ? g->GetArea() : g->GetDimension() == 1 ? g->GetLength() : 0.0;
    }
    delete g;
    ds->ReleaseRecordset(rs);
    return out;
}

// Times one OGR overlay method, passed as a member pointer, into a new layer on each pass. Making,
// measuring and dropping the result happen with the clock stopped. The returned figures are those
// of the last pass.
Output TimeOgrOverlay(benchmark::State& state, OGRLayer* src, OGRLayer* ops, OgrOverlay method, GDALDataset* pGpkg)
{
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("Memory");
    char** options = nullptr;
    // Polygons that merely touch would otherwise leave points or lines in the result and change
    // the record count. SKIP_FAILURES lets GDAL go on past a feature it cannot process.
    options = CSLSetNameValue(options, "KEEP_LOWER_DIMENSION_GEOMETRIES", "NO");
    options = CSLSetNameValue(options, "SKIP_FAILURES", "YES");
    // The GeoPackage's spatial index of the result is part of the peer's
    // work: built on the benchmark's thread (not in a thread of GDAL's own,
    // whose time the thread's clock would miss) and before the clock stops
    // (GDAL otherwise defers it to the first read, outside the clock).
    if (pGpkg)
        CPLSetConfigOption("OGR_GPKG_ALLOW_THREADED_RTREE", "NO");
    Output out;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<GDALDataset> ds;
        OGRLayer* result = nullptr;
        if (pGpkg) {
            const std::string name = "result_" + std::to_string(++n);
            result = pGpkg->CreateLayer(name.c_str(), nullptr, wkbUnknown, nullptr);
        } else {
            ds.reset(mem->Create("result", 0, 0, 0, GDT_Unknown, nullptr));
            result = ds->CreateLayer("result", nullptr, wkbUnknown, nullptr);
        }
        state.ResumeTiming();
        OGRErr err = pGpkg ? pGpkg->StartTransaction() : OGRERR_NONE;
        // Each step runs only if the one before succeeded, so a failed overlay is not committed.
        if (err == OGRERR_NONE)
            err = (src->*method)(ops, result, options, nullptr, nullptr);
        if (pGpkg && err == OGRERR_NONE)
            err = result->SyncToDisk();
        if (pGpkg && err == OGRERR_NONE)
            err = pGpkg->CommitTransaction();
        state.PauseTiming();
        if (err != OGRERR_NONE)
            state.SkipWithError("GDAL failed");
        // Must come before the layer is deleted or its dataset reset, since result points into
        // them.
        out = Measure(result);
        if (pGpkg) {
            // DeleteLayer wants an index, so the layer is looked up by its pointer. Without this
            // the GeoPackage would grow with every pass.
            for (int i = 0; i < pGpkg->GetLayerCount(); ++i) {
                if (pGpkg->GetLayer(i) == result) {
                    pGpkg->DeleteLayer(i);
                    break;
                }
            }
        }
        // Frees the memory dataset while the clock stands still; left to the end of the scope,
        // that would happen after ResumeTiming and be counted.
        ds.reset();
        state.ResumeTiming();
    }
    CSLDestroy(options);
    return out;
}

}  // namespace ovbench
